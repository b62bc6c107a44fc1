-- The UDR module's four functions that the legacy module lacks, in the engine:
-- a move (and its refusals), an append, parts of a file, a replacement.
set list on;
select file_move('@FILES@/inbox/a.txt', '@FILES@/archive/2026/a.txt', false) as moved from rdb$database;
select file_move('@FILES@/inbox/b.txt', '@FILES@/archive/2026/a.txt', false) as not_replaced from rdb$database;
select file_move('@FILES@/inbox/b.txt', '@FILES@/archive/2026/a.txt', true) as replaced from rdb$database;
select file_move('@FILES@/inbox', '@FILES@/archive', true) as folder_over_folder from rdb$database;
select file_move('@FILES@/missing', '@FILES@/elsewhere', null) as missing, file_move(null, 'x', true) as no_path
  from rdb$database;
select file_append('first line; ', '@FILES@/logs/app.log') as appended from rdb$database;
select file_append('second line.', '@FILES@/logs/app.log') as appended from rdb$database;
select cast(file_load('@FILES@/logs/app.log') as varchar(100)) as log from rdb$database;
select cast(file_load_part('@FILES@/digits', 3, 4) as varchar(20)) as middle,
       cast(file_load_part('@FILES@/digits', 7, null) as varchar(20)) as tail,
       octet_length(file_load_part('@FILES@/digits', 100, 1)) as past_end,
       iif(file_load_part('@FILES@/digits', -1, 1) is null, 'NULL', 'blob') as negative
  from rdb$database;
select octet_length(file_load_part('@FILES@/big5', 4294967296, 1048576)) as past_4_gib from rdb$database;
select file_replace('new content', '@FILES@/digits') as replaced from rdb$database;
select cast(file_load('@FILES@/digits') as varchar(20)) as now from rdb$database;
select file_replace(null, '@FILES@/digits') as null_blob, file_replace('x', '@FILES@/logs') as onto_a_folder
  from rdb$database;
