/* Removes the declarations made by declare.sql. */

DROP EXTERNAL FUNCTION file_list;
DROP EXTERNAL FUNCTION file_remove;
DROP EXTERNAL FUNCTION file_load;
DROP EXTERNAL FUNCTION file_store;
DROP EXTERNAL FUNCTION version;

COMMIT;
