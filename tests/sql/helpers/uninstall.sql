-- sql/uninstall-helpers.sql removes every helper and leaves the five
-- declarations; sql/helpers.sql installs again after it.
set list on;
set echo off;
input '@SRC@/sql/uninstall-helpers.sql';
set echo on;
select (select count(*) from rdb$functions
          where rdb$function_name in ('FILE_ERROR_NAME', 'FILE_ERROR_TEXT', 'FILE_LIST_TEXT',
            'FILE_STORE_CHECKED', 'FILE_LOAD_CHECKED', 'FILE_REMOVE_CHECKED')) as helper_functions,
       (select count(*) from rdb$procedures
          where rdb$procedure_name = 'FILE_LIST_ROWS') as helper_procedures,
       (select count(*) from rdb$exceptions
          where rdb$exception_name = 'FILE_ERROR') as helper_exceptions,
       (select count(*) from rdb$functions
          where rdb$function_name in ('VERSION', 'FILE_STORE', 'FILE_LOAD', 'FILE_REMOVE',
            'FILE_LIST')) as declarations
  from rdb$database;
set echo off;
input '@SRC@/sql/helpers.sql';
set echo on;
select count(*) as rows_again from file_list_rows('@FILES@/mixed');
