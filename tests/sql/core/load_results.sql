-- file_load: empty and NULL results.
set list on;
select iif(b is null, 'NULL', 'blob of ' || octet_length(b) || ' bytes') as empty_file
  from (select file_load('@FILES@/empty') as b from rdb$database);
select iif(file_load('@FILES@/missing') is null, 'NULL', 'blob') as missing_file,
       iif(file_load('@FILES@/adir') is null, 'NULL', 'blob') as directory,
       iif(file_load(null) is null, 'NULL', 'blob') as null_path,
       iif(file_load('') is null, 'NULL', 'blob') as empty_path,
       iif(file_load(42) is null, 'NULL', 'blob') as an_integer
  from rdb$database;
-- A read error gives NULL, not a short blob.
select iif(file_load('/proc/self/mem') is null, 'NULL', 'blob') as read_error from rdb$database;
