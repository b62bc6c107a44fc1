-- sql/declare.sql declares five functions named like their entry points;
-- sql/drop.sql removes them, and declare.sql declares them again.
set list on;
select count(*) as declared from rdb$functions
  where trim(rdb$module_name) = 'blobdepot'
    and upper(trim(rdb$entrypoint)) = trim(rdb$function_name);
set echo off;
input '@SRC@/sql/drop.sql';
set echo on;
select count(*) as after_drop from rdb$functions where rdb$module_name is not null;
set echo off;
input '@SRC@/sql/declare.sql';
set echo on;
select version() as declared_again from rdb$database;
