-- Where the UDR declarations differ from the legacy ones: the same
-- statements through both (legacy/differences.sql is this file), each
-- module's answers in its own transcript. The UDR engine converts every
-- argument to the declared type before the module sees it.
set list on;
-- A number, a date or a boolean as the path: the legacy module takes it
-- for no path (NULL); the engine turns it into text that names a file.
select cast(file_load(123) as varchar(10)) as number_path,
       cast(file_load(date '2024-01-02') as varchar(10)) as date_path,
       cast(file_load(true) as varchar(10)) as boolean_path
  from rdb$database;
-- A value that is not a blob as the data: the legacy declaration refuses
-- it; the engine converts it to a blob, which is stored.
select file_store('text', '@FILES@/from_text.txt') as text_data from rdb$database;
select file_store(42, '@FILES@/from_number.txt') as number_data from rdb$database;
-- A path longer than 32765 bytes (CHAR holds 32767): the legacy module
-- answers NULL, -1 or the system's ENAMETOOLONG; the engine fails the
-- whole statement with a string right truncation.
select iif(file_load(cast(rpad(_octets '', 32767, _octets 'a') as char(32767) character set octets)) is null,
           'NULL', 'blob') as long_load
  from rdb$database;
select file_remove(cast(rpad(_octets '', 32767, _octets 'a') as char(32767) character set octets)) as long_remove
  from rdb$database;
select file_store(cast('x' as blob), cast(rpad(_octets '', 32767, _octets 'a') as char(32767) character set octets))
         as long_store
  from rdb$database;
