-- Names are UTF8 columns: in a connection whose character set cannot hold
-- a file's name, selecting the name fails ("Cannot transliterate"); the
-- row itself, and the other columns, are there. (The legacy listing is a
-- blob of bytes, which no connection converts: helpers/names_charset.)
set list on;
commit;
set names win1252;
connect '@FILES@/../case.fdb' user SYSDBA;
select count(*) as entries, min(size) as size from file_entries('@FILES@/names');
select name from file_entries('@FILES@/names');
select name from file_info('@FILES@/names/日本.txt');
