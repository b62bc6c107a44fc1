-- A load reads at most the size the file had at the open: the database's
-- own file, which takes the blob as it is read, gives the size it had
-- before the case, and the load ends (shown as 0: the length less that
-- size).
set list on;
select octet_length(file_load(rdb$get_context('SYSTEM', 'DB_NAME')))
         - cast(cast(file_load('@FILES@/db_before') as varchar(20)) as bigint) as own_file
  from rdb$database;
-- Past the engine's blob length (4 GiB - 1 bytes): NULL, before a byte is
-- read.
select iif(file_load('@FILES@/big4') is null, 'NULL', 'blob') as four_gib,
       iif(file_load('@FILES@/big5') is null, 'NULL', 'blob') as five_gib
  from rdb$database;
