-- The checked helpers (sql/helpers.sql) say that a path lies outside.
select file_store_checked('x', '@OUTSIDE@/checked/new') from rdb$database;
select file_load_checked('@OUTSIDE@/checked/file') from rdb$database;
select file_remove_checked('@OUTSIDE@/checked/file') from rdb$database;
set list on;
select file_store_checked('x', '@ROOT@/checked/inside') as inside from rdb$database;
