-- The removal scripts (sql/uninstall-helpers.sql, then sql/drop.sql, which
-- is installed as drop.sql and udr/drop.sql) run clean on a database in any
-- state, and leave nothing of blobdepot: with the helpers and the mode's
-- declarations; run again and a third time on what is left; the legacy
-- declarations with one already dropped by hand.
set list on;
set echo off;
input '@SRC@/sql/uninstall-helpers.sql';
input '@SRC@/sql/uninstall-helpers.sql';
input '@SRC@/sql/drop.sql';
input '@SRC@/sql/drop.sql';
input '@SRC@/sql/drop.sql';
set echo on;
select (select count(*) from rdb$functions where coalesce(rdb$system_flag, 0) = 0) as functions,
       (select count(*) from rdb$procedures where coalesce(rdb$system_flag, 0) = 0) as procedures,
       (select count(*) from rdb$exceptions where coalesce(rdb$system_flag, 0) = 0) as exceptions
  from rdb$database;
set echo off;
input '@SRC@/sql/declare.sql';
drop external function file_list;
commit;
input '@SRC@/sql/drop.sql';
set echo on;
select (select count(*) from rdb$functions where coalesce(rdb$system_flag, 0) = 0) as functions
  from rdb$database;
