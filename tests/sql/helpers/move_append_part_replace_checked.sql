-- The checked forms of the UDR module's four: 0 or the blob, else
-- FILE_ERROR naming the function, the error and the path.
set list on;
select file_append_checked('one;', '@FILES@/log/a.log') as appended from rdb$database;
select file_replace_checked('whole', '@FILES@/doc.txt') as replaced from rdb$database;
select file_move_checked('@FILES@/doc.txt', '@FILES@/kept/doc.txt', false) as moved from rdb$database;
select cast(file_load_part_checked('@FILES@/kept/doc.txt', 1, 3) as varchar(10)) as part from rdb$database;
select file_move_checked('@FILES@/missing.txt', '@FILES@/kept/doc.txt', true) from rdb$database;
select file_move_checked('@FILES@/log/a.log', '@FILES@/kept/doc.txt', false) from rdb$database;
select file_append_checked('x', '@FILES@/log') from rdb$database;
select file_replace_checked(null, '@FILES@/doc.txt') from rdb$database;
select file_load_part_checked('@FILES@/kept/doc.txt', -1, 3) from rdb$database;
select file_load_part_checked('@FILES@/missing.txt', 0, null) from rdb$database;
