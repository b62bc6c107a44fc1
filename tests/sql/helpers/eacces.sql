-- The checked store names EACCES.
select file_store_checked(cast('x' as blob), '@FILES@/denied') from rdb$database;
