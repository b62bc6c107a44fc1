-- file_remove: 0 when removed, -1 otherwise.
set list on;
select file_remove('@FILES@/gone') as a_file from rdb$database;
select file_remove('@FILES@/gone') as again from rdb$database;
select file_remove('@FILES@/adir') as a_directory,
       file_remove(null) as null_path,
       file_remove('') as empty_path
  from rdb$database;
-- A Latin-1 name, through the raw path.
create table latin (id integer, p varchar(200) character set win1252);
commit;
insert into latin values (1, '@FILES@/café');
select file_remove(p) as latin1_name from latin where id = 1;
