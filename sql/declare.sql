/* The five functions of the blobdepot module.

   Paths are passed by descriptor: the function receives the argument as it
   is (CHAR, VARCHAR or CSTRING, in any character set) and reads its bytes as
   UTF-8 itself. The declared type only has to admit any text up to the
   argument limit; CHARACTER SET NONE keeps that independent of the
   database's default character set.

   file_load and file_list return their second parameter, a blob filled by
   the function: in SQL they take the path alone. */

DECLARE EXTERNAL FUNCTION version
  RETURNS INTEGER BY VALUE
  ENTRY_POINT 'version' MODULE_NAME 'blobdepot';

DECLARE EXTERNAL FUNCTION file_store
  BLOB,
  VARCHAR(32765) CHARACTER SET NONE BY DESCRIPTOR
  RETURNS INTEGER BY VALUE
  ENTRY_POINT 'file_store' MODULE_NAME 'blobdepot';

DECLARE EXTERNAL FUNCTION file_load
  VARCHAR(32765) CHARACTER SET NONE BY DESCRIPTOR,
  BLOB
  RETURNS PARAMETER 2
  ENTRY_POINT 'file_load' MODULE_NAME 'blobdepot';

DECLARE EXTERNAL FUNCTION file_remove
  VARCHAR(32765) CHARACTER SET NONE BY DESCRIPTOR
  RETURNS INTEGER BY VALUE
  ENTRY_POINT 'file_remove' MODULE_NAME 'blobdepot';

DECLARE EXTERNAL FUNCTION file_list
  VARCHAR(32765) CHARACTER SET NONE BY DESCRIPTOR,
  BLOB
  RETURNS PARAMETER 2
  ENTRY_POINT 'file_list' MODULE_NAME 'blobdepot';

COMMIT;
