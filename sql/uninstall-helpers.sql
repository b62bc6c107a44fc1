/* Removes what helpers.sql created, callers first; what is not there is
   skipped, so the script runs clean on a database with all, some or none of
   the helpers. A new helper is one more line, above what it calls.
   Grants made by or on the helpers go with them. */

/* A fresh transaction: isql's own began at the connect, before any DDL
   committed since, which its drops would conflict with. */
COMMIT;

SET TERM ^;
EXECUTE BLOCK
AS
  DECLARE PROCEDURE drop_if_there (kind VARCHAR(9), name VARCHAR(63))
  AS
  BEGIN
    IF ((kind = 'FUNCTION' AND EXISTS (SELECT 1 FROM rdb$functions
           WHERE rdb$function_name = :name AND rdb$package_name IS NULL))
        OR (kind = 'PROCEDURE' AND EXISTS (SELECT 1 FROM rdb$procedures
           WHERE rdb$procedure_name = :name AND rdb$package_name IS NULL))
        OR (kind = 'EXCEPTION' AND EXISTS (SELECT 1 FROM rdb$exceptions
           WHERE rdb$exception_name = :name))) THEN
      EXECUTE STATEMENT 'DROP ' || kind || ' ' || name;
  END
BEGIN
  EXECUTE PROCEDURE drop_if_there('FUNCTION', 'FILE_REMOVE_CHECKED');
  EXECUTE PROCEDURE drop_if_there('FUNCTION', 'FILE_LOAD_CHECKED');
  EXECUTE PROCEDURE drop_if_there('FUNCTION', 'FILE_STORE_CHECKED');
  EXECUTE PROCEDURE drop_if_there('PROCEDURE', 'FILE_LIST_ROWS');
  EXECUTE PROCEDURE drop_if_there('FUNCTION', 'FILE_LIST_TEXT');
  EXECUTE PROCEDURE drop_if_there('FUNCTION', 'FILE_ERROR_TEXT');
  EXECUTE PROCEDURE drop_if_there('FUNCTION', 'FILE_ERROR_NAME');
  EXECUTE PROCEDURE drop_if_there('EXCEPTION', 'FILE_ERROR');
END^
SET TERM ;^

COMMIT;
