-- A round trip through a table: file_load into a row, file_store back out.
set list on;
create table docs (id integer primary key, body blob sub_type binary);
commit;
insert into docs values (2, file_load('@FILES@/big.bin'));
commit;
select octet_length(body) as loaded_bytes,
       file_store(body, '@FILES@/copy/big.bin') as stored
  from docs where id = 2;
-- A path of some 3800 bytes, stored into a new folder.
select file_store(cast('stored deep' as blob),
         rpad('@FILES@/deep', char_length('@FILES@/deep') + 3800, '/d') || '/x/stored') as deep_store
  from rdb$database;
