/* Removes what helpers.sql created, callers first. */

/* The checked forms of the UDR module's four, where they were made. */
SET TERM ^;
EXECUTE BLOCK
AS
BEGIN
  IF (EXISTS (SELECT 1 FROM rdb$functions WHERE rdb$function_name = 'FILE_LOAD_PART_CHECKED')) THEN
    EXECUTE STATEMENT 'DROP FUNCTION file_load_part_checked';
  IF (EXISTS (SELECT 1 FROM rdb$functions WHERE rdb$function_name = 'FILE_REPLACE_CHECKED')) THEN
    EXECUTE STATEMENT 'DROP FUNCTION file_replace_checked';
  IF (EXISTS (SELECT 1 FROM rdb$functions WHERE rdb$function_name = 'FILE_APPEND_CHECKED')) THEN
    EXECUTE STATEMENT 'DROP FUNCTION file_append_checked';
  IF (EXISTS (SELECT 1 FROM rdb$functions WHERE rdb$function_name = 'FILE_MOVE_CHECKED')) THEN
    EXECUTE STATEMENT 'DROP FUNCTION file_move_checked';
END^
SET TERM ;^
COMMIT;

DROP FUNCTION file_remove_checked;
DROP FUNCTION file_load_checked;
DROP FUNCTION file_store_checked;
DROP PROCEDURE file_list_rows;
DROP FUNCTION file_list_text;
DROP FUNCTION file_error_text;
DROP FUNCTION file_error_name;
DROP EXCEPTION file_error;

COMMIT;
