-- The removal scripts run clean on a database in any state, and leave
-- nothing of blobdepot: with the helpers and the mode's declarations; run
-- twice; the other module's drop script; the legacy declarations with one
-- already dropped by hand.
set list on;
set echo off;
input '@SRC@/sql/uninstall-helpers.sql';
input '@SRC@/sql/uninstall-helpers.sql';
input '@SRC@/sql/udr/drop.sql';
input '@SRC@/sql/drop.sql';
input '@SRC@/sql/udr/drop.sql';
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
