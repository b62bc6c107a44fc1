-- Granting EXECUTE on one helper to a role is all that a user of that role
-- needs: helpers.sql grants each helper the routines and the exception it
-- uses. Each user below holds one role, and each role one helper; the user
-- calls it, also where it fails (the exception is the helper's to raise),
-- and is refused every other routine. A role not named at connect grants
-- nothing.
create role r_error_name;
create role r_error_text;
create role r_list_text;
create role r_list_rows;
create role r_store;
create role r_load;
create role r_remove;
grant execute on function file_error_name to role r_error_name;
grant execute on function file_error_text to role r_error_text;
grant execute on function file_list_text to role r_list_text;
grant execute on procedure file_list_rows to role r_list_rows;
grant execute on function file_store_checked to role r_store;
grant execute on function file_load_checked to role r_load;
grant execute on function file_remove_checked to role r_remove;
grant r_error_name to user u_error_name;
grant r_error_text to user u_error_text;
grant r_list_text to user u_list_text;
grant r_list_rows to user u_list_rows;
grant r_store to user u_store;
grant r_load to user u_load;
grant r_remove to user u_remove;
commit;

connect '@FILES@/../case.fdb' user 'U_ERROR_NAME' role 'R_ERROR_NAME';
select file_error_name(2, false) as name from rdb$database;
select file_error_text(2, false) as text from rdb$database;

connect '@FILES@/../case.fdb' user 'U_ERROR_TEXT' role 'R_ERROR_TEXT';
select file_error_text(13, false) as text from rdb$database;

connect '@FILES@/../case.fdb' user 'U_LIST_TEXT' role 'R_LIST_TEXT';
select cast(file_list_text('@FILES@/docs') as varchar(100)) as listing from rdb$database;
select file_list('@FILES@/docs') from rdb$database;

connect '@FILES@/../case.fdb' user 'U_LIST_ROWS' role 'R_LIST_ROWS';
select kind, name from file_list_rows('@FILES@/docs');
select kind, name from file_list_rows('@FILES@/docs/a.txt');

connect '@FILES@/../case.fdb' user 'U_STORE' role 'R_STORE';
select file_store_checked('stored by a clerk', '@FILES@/docs/b.txt') as stored from rdb$database;
select file_store_checked('nowhere', '@FILES@/docs/a.txt/c.txt') from rdb$database;
select file_store(cast('x' as blob), '@FILES@/docs/d.txt') from rdb$database;

connect '@FILES@/../case.fdb' user 'U_LOAD' role 'R_LOAD';
select cast(file_load_checked('@FILES@/docs/b.txt') as varchar(40)) as loaded from rdb$database;
select file_load_checked('@FILES@/docs/missing.txt') from rdb$database;
select file_load('@FILES@/docs/b.txt') from rdb$database;

connect '@FILES@/../case.fdb' user 'U_REMOVE' role 'R_REMOVE';
select file_remove_checked('@FILES@/docs/b.txt') as removed from rdb$database;
select file_remove_checked('@FILES@/docs/b.txt') from rdb$database;

-- The role granted but not named at connect: nothing.
connect '@FILES@/../case.fdb' user 'U_LOAD';
select file_load_checked('@FILES@/docs/a.txt') from rdb$database;
