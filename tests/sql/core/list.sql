-- file_list: one line per entry, "kind TAB size TAB time TAB name LF".
set list on;

-- A filled folder, stored by file_store (the check below prints its lines
-- sorted): kinds, 32-bit sizes and times (2040 wraps), dot files, UTF-8
-- and Latin-1 names, links followed, names with a TAB or LF left out.
select file_store(file_list('@FILES@/listed'), '@FILES@/stored.list') as stored
  from rdb$database;
-- The listing as stored is the listing as returned; trailing separators
-- name the same folder.
select iif(cast(file_list('@FILES@/listed') as varchar(8000) character set octets)
           = cast(file_load('@FILES@/stored.list') as varchar(8000) character set octets),
           'same', 'differs') as stored_bytes,
       iif(cast(file_list('@FILES@/listed') as varchar(8000) character set octets)
           = cast(file_list('@FILES@/listed///') as varchar(8000) character set octets),
           'same', 'differs') as trailing_separators
  from rdb$database;

-- An empty blob for an empty, missing or non-folder, or a folder path over
-- 257 bytes; NULL for a NULL or empty path.
select iif(b is null, 'NULL', octet_length(b) || ' bytes') as empty_folder
  from (select file_list('@FILES@/listed/empty dir') as b from rdb$database);
select iif(b is null, 'NULL', octet_length(b) || ' bytes') as missing_folder
  from (select file_list('@FILES@/missing') as b from rdb$database);
select iif(b is null, 'NULL', octet_length(b) || ' bytes') as regular_file
  from (select file_list('@FILES@/listed/a.txt') as b from rdb$database);
select iif(b is null, 'NULL', octet_length(b) || ' bytes') as path_over_257_bytes
  from (select file_list(rpad('@FILES@/', char_length('@FILES@/') + 260, 'd')) as b
        from rdb$database);
select iif(b is null, 'NULL', octet_length(b) || ' bytes') as null_path
  from (select file_list(null) as b from rdb$database);
select iif(b is null, 'NULL', octet_length(b) || ' bytes') as empty_path
  from (select file_list('') as b from rdb$database);

-- A listing reads as UTF-8 text once cast.
select cast(file_list('@FILES@/one') as varchar(100) character set utf8) as one_file
  from rdb$database;
