-- In a connection whose character set cannot hold a file's name: the
-- listing, a blob of bytes, is given as it is; file_list_rows, whose NAME
-- is UTF8, fails when the name is selected, through either module.
set list on;
commit;
set names win1252;
connect '@FILES@/../case.fdb' user SYSDBA;
select iif(file_list('@FILES@/names') is null, 'NULL', 'the listing') as listing from rdb$database;
select count(*) as rows_listed from file_list_rows('@FILES@/names');
select name from file_list_rows('@FILES@/names');
