-- file_list_rows of sql/helpers.sql, installed where the UDR module is
-- declared: its rows come from file_entries, in the same columns. The
-- cases of helpers/rows.sql run through it too (sql_helpers_udr); here,
-- what only file_entries lists.
set echo off;
input '@SRC@/sql/helpers.sql';
set echo on;
set list on;

-- Kinds 'd' and 'f' only, 32-bit sizes (NULL from 2 GiB on), times in
-- whole seconds on both sides of 1970 and 2038, a name with a TAB.
select replace(name, ascii_char(9), '\t') as name, kind,
       iif(kind = 'd' and size = (select cast(cast(file_load('@FILES@/dirsize') as varchar(20))
                                               as integer) from rdb$database),
           'as stat', size) as size,
       modified
  from file_list_rows('@FILES@/mixed') order by name;

-- The columns are those of the legacy helper.
select trim(rdb$parameter_name) as param, rdb$parameter_type as output,
       (select rdb$field_type from rdb$fields f where f.rdb$field_name = p.rdb$field_source) as field_type
  from rdb$procedure_parameters p
  where rdb$procedure_name = 'FILE_LIST_ROWS' order by rdb$parameter_type, rdb$parameter_number;

-- It calls file_entries itself: a grant to the helper is enough.
select distinct trim(rdb$depended_on_name) as depends_on from rdb$dependencies
  where rdb$dependent_name = 'FILE_LIST_ROWS' and rdb$depended_on_name starting with 'FILE_'
  order by 1;
