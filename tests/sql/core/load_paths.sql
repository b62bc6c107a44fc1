-- file_load: the forms a path can take. Blobs show as hex (a cast to
-- OCTETS), so NULL, an empty blob and every byte stay distinguishable.
set list on;

-- A literal path loads every byte.
select cast(file_load('@FILES@/bytes.bin') as varchar(100) character set octets) as hex
  from rdb$database;

-- A path from a VARCHAR column, and from a CHAR column, whose padding
-- spaces belong to the path ("pad     " is another file than "pad").
create table paths (id integer, v varchar(8191));
commit;
set term ^;
execute block as
begin
  execute statement 'alter table paths add c char('
    || char_length('@FILES@/pad     ') || ')';
end^
set term ;^
commit;
insert into paths (id, v, c) values (1, '@FILES@/pad', '@FILES@/pad');
select cast(file_load(v) as varchar(100)) as from_varchar,
       cast(file_load(c) as varchar(100)) as from_char
  from paths where id = 1;

-- A path made by an expression; a path ends at a zero character.
select cast(file_load('@FILES@' || '/' || 'pad') as varchar(100)) as expression,
       cast(file_load('@FILES@/pad' || ascii_char(0) || 'ignored') as varchar(100)) as zero_ends
  from rdb$database;

-- A UTF-8 name.
select cast(file_load('@FILES@/grüße €.txt') as varchar(100)) as utf8_name from rdb$database;

-- A WIN1252 text reaches the module as Latin-1 bytes, not UTF-8: only the
-- raw path finds the file named by those bytes.
create table latin (id integer, p varchar(200) character set win1252);
commit;
insert into latin values (1, '@FILES@/café');
select cast(file_load(p) as varchar(100)) as latin1_name from latin where id = 1;

-- A path of some 3800 bytes, literal and from a VARCHAR column.
insert into paths (id, v)
  values (2, rpad('@FILES@/deep', char_length('@FILES@/deep') + 3800, '/d') || '/leaf');
select octet_length(v) - octet_length('@FILES@') as bytes_past_scratch,
       cast(file_load(v) as varchar(100)) as from_column
  from paths where id = 2;
select cast(file_load(rpad('@FILES@/deep', char_length('@FILES@/deep') + 3800, '/d') || '/leaf')
         as varchar(100)) as literal
  from rdb$database;
