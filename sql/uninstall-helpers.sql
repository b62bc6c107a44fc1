/* Removes what helpers.sql created, callers first. */

DROP FUNCTION file_remove_checked;
DROP FUNCTION file_load_checked;
DROP FUNCTION file_store_checked;
DROP PROCEDURE file_list_rows;
DROP FUNCTION file_list_text;
DROP FUNCTION file_error_text;
DROP FUNCTION file_error_name;
DROP EXCEPTION file_error;

COMMIT;
