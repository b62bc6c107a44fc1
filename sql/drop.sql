/* Removes the blobdepot functions and procedures from a database, in
   whichever state it is: what sql/declare.sql declared (legacy module), what
   sql/udr/declare.sql declared (UDR module, also after a switch from the
   legacy declarations), part of either, or nothing. Every routine declared
   from the module blobdepot or blobdepot_udr goes, whatever its name, so
   routines added to a declaring script need no line here.
   One script for both modules: installed as drop.sql and as udr/drop.sql.

   Run uninstall-helpers.sql first: the server refuses to drop a routine
   that a PSQL routine or a trigger still calls. Grants on the dropped
   routines go with them. */

/* A fresh transaction: isql's own began at the connect, before any DDL
   committed since, which its drops would conflict with. */
COMMIT;

SET TERM ^;
EXECUTE BLOCK
AS
  DECLARE name VARCHAR(63) CHARACTER SET UNICODE_FSS;
  DECLARE legacy SMALLINT;
BEGIN
  FOR SELECT TRIM(rdb$procedure_name) FROM rdb$procedures
      WHERE rdb$package_name IS NULL AND rdb$engine_name = 'UDR'
        AND rdb$entrypoint STARTING WITH 'blobdepot_udr!'
      INTO :name DO
    EXECUTE STATEMENT 'DROP PROCEDURE "' || REPLACE(name, '"', '""') || '"';
  FOR SELECT TRIM(rdb$function_name), COALESCE(rdb$legacy_flag, 0) FROM rdb$functions
      WHERE rdb$package_name IS NULL
        AND ((rdb$engine_name = 'UDR' AND rdb$entrypoint STARTING WITH 'blobdepot_udr!')
          OR (rdb$legacy_flag = 1 AND TRIM(rdb$module_name) = 'blobdepot'))
      INTO :name, :legacy DO
    EXECUTE STATEMENT 'DROP ' || IIF(legacy = 1, 'EXTERNAL FUNCTION', 'FUNCTION')
      || ' "' || REPLACE(name, '"', '""') || '"';
END^
SET TERM ;^

COMMIT;
