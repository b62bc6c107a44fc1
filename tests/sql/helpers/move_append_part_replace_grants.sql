-- The checked forms of the UDR module's four likewise: one grant each is
-- all a user of the role needs, also where the call fails.
create role r_move;
create role r_append;
create role r_replace;
create role r_part;
grant execute on function file_move_checked to role r_move;
grant execute on function file_append_checked to role r_append;
grant execute on function file_replace_checked to role r_replace;
grant execute on function file_load_part_checked to role r_part;
grant r_move to user u_move;
grant r_append to user u_append;
grant r_replace to user u_replace;
grant r_part to user u_part;
commit;

connect '@FILES@/../case.fdb' user 'U_APPEND' role 'R_APPEND';
select file_append_checked('first line', '@FILES@/docs/log.txt') as appended from rdb$database;
select file_append_checked('x', '@FILES@/docs/a.txt/below') from rdb$database;

connect '@FILES@/../case.fdb' user 'U_REPLACE' role 'R_REPLACE';
select file_replace_checked('replaced', '@FILES@/docs/a.txt') as replaced from rdb$database;
select file_replace_checked('x', '@FILES@/docs/a.txt/below') from rdb$database;

connect '@FILES@/../case.fdb' user 'U_MOVE' role 'R_MOVE';
select file_move_checked('@FILES@/docs/log.txt', '@FILES@/archive/log.txt', false) as moved from rdb$database;
select file_move_checked('@FILES@/docs/missing.txt', '@FILES@/archive/x.txt', false) from rdb$database;
select file_move('@FILES@/docs/a.txt', '@FILES@/archive/a.txt', false) from rdb$database;

connect '@FILES@/../case.fdb' user 'U_PART' role 'R_PART';
select cast(file_load_part_checked('@FILES@/docs/a.txt', 2, 4) as varchar(10)) as part from rdb$database;
select file_load_part_checked('@FILES@/docs/missing.txt', 0, 1) from rdb$database;
select file_load('@FILES@/docs/a.txt') from rdb$database;
