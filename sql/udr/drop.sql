/* Removes the functions and procedures that sql/udr/declare.sql made.
   Procedures and triggers that call them must be dropped or changed first. */

DROP PROCEDURE file_access;
DROP PROCEDURE file_info;
DROP PROCEDURE file_entries;
DROP FUNCTION file_replace;
DROP FUNCTION file_load_part;
DROP FUNCTION file_append;
DROP FUNCTION file_move;
DROP FUNCTION file_list;
DROP FUNCTION file_remove;
DROP FUNCTION file_load;
DROP FUNCTION file_store;
DROP FUNCTION version;

COMMIT;
