-- file_store: -1 for a NULL argument, else the error number.
set list on;
select file_store(null, '@FILES@/nullblob/x') as null_blob,
       file_store(cast('x' as blob), null) as null_path,
       file_store(cast('x' as blob), '') as empty_path
  from rdb$database;
select file_store(cast('x' as blob), '@FILES@/plain/child') as parent_is_a_file_enotdir,
       file_store(cast('x' as blob), '@FILES@/adir') as a_directory_eisdir,
       file_store(cast('x' as blob), '@FILES@/trailing/') as trailing_separator_eisdir,
       file_store(cast('x' as blob), '/dev/full') as full_device_enospc
  from rdb$database;
-- 30000 bytes of "a/" pairs, longer than a UTF8 literal may be.
select file_store(cast('x' as blob),
         rpad(cast('@FILES@/' as varchar(200) character set octets),
              octet_length('@FILES@/') + 30000, 'a/')) as too_long_enametoolong
  from rdb$database;
