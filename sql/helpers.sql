/* PSQL helpers over the blobdepot functions. Run after declare.sql;
   uninstall-helpers.sql removes them again (before drop.sql, which cannot
   drop functions that these still use).

     file_list_text(dir)           the listing as a UTF-8 text blob
     file_list_rows(dir)           the listing as rows: kind, size, modified, name
                                   (from file_entries where the UDR module is declared)
     file_store_checked(data, path)  file_store, raising FILE_ERROR on failure
     file_load_checked(path)       file_load, raising FILE_ERROR on NULL
     file_remove_checked(path)     file_remove, raising FILE_ERROR on -1
     file_error_name(code)         the symbolic name of an error number
   Where the UDR module is declared (sql/udr/declare.sql), also:
     file_move_checked(source, target, replace)  file_move, raising FILE_ERROR
     file_append_checked(data, path)   file_append, raising FILE_ERROR
     file_replace_checked(data, path)  file_replace, raising FILE_ERROR
     file_load_part_checked(path, offset, length)  file_load_part, raising on NULL

   Paths are UTF-8 parameters: the server converts the caller's text from
   its own character set, so the module always receives UTF-8. A file name
   that is not valid UTF-8 can only be reached through the bare functions.

   "No path" is NULL or a path of length 0. Comparison pads with spaces
   ('   ' = '' holds), yet a path made only of spaces names a file. */

SET TERM ^;

/* The message starts with the function and the error, then the path:
   the server cuts a long message at about 1000 bytes, and only the end of
   a long path should be lost. */
CREATE EXCEPTION file_error '@1: @2: "@3"'^

/* Error numbers are those of the server's C library. Linux and Windows
   agree up to 34 and differ above: WINDOWS defaults to a guess from the
   database's file name (a drive letter or a UNC path). */
CREATE FUNCTION file_error_name (
  code INTEGER,
  windows BOOLEAN = NULL)
RETURNS VARCHAR(16)
AS
BEGIN
  IF (code IS NULL) THEN RETURN NULL;
  IF (windows IS NULL) THEN
    windows = (rdb$get_context('SYSTEM', 'DB_NAME') SIMILAR TO '([A-Za-z]:|\\\\)%' ESCAPE '\');
  IF (code BETWEEN 1 AND 34) THEN
    RETURN CASE code
      WHEN 1 THEN 'EPERM'   WHEN 2 THEN 'ENOENT'  WHEN 3 THEN 'ESRCH'
      WHEN 4 THEN 'EINTR'   WHEN 5 THEN 'EIO'     WHEN 6 THEN 'ENXIO'
      WHEN 7 THEN 'E2BIG'   WHEN 8 THEN 'ENOEXEC' WHEN 9 THEN 'EBADF'
      WHEN 10 THEN 'ECHILD' WHEN 11 THEN 'EAGAIN' WHEN 12 THEN 'ENOMEM'
      WHEN 13 THEN 'EACCES' WHEN 14 THEN 'EFAULT'
      WHEN 15 THEN IIF(windows, NULL, 'ENOTBLK')
      WHEN 16 THEN 'EBUSY'  WHEN 17 THEN 'EEXIST' WHEN 18 THEN 'EXDEV'
      WHEN 19 THEN 'ENODEV' WHEN 20 THEN 'ENOTDIR' WHEN 21 THEN 'EISDIR'
      WHEN 22 THEN 'EINVAL' WHEN 23 THEN 'ENFILE' WHEN 24 THEN 'EMFILE'
      WHEN 25 THEN 'ENOTTY'
      WHEN 26 THEN IIF(windows, NULL, 'ETXTBSY')
      WHEN 27 THEN 'EFBIG'  WHEN 28 THEN 'ENOSPC' WHEN 29 THEN 'ESPIPE'
      WHEN 30 THEN 'EROFS'  WHEN 31 THEN 'EMLINK' WHEN 32 THEN 'EPIPE'
      WHEN 33 THEN 'EDOM'   WHEN 34 THEN 'ERANGE'
    END;
  IF (windows) THEN
    RETURN CASE code
      WHEN 36 THEN 'EDEADLK'   WHEN 38 THEN 'ENAMETOOLONG'
      WHEN 39 THEN 'ENOLCK'    WHEN 40 THEN 'ENOSYS'
      WHEN 41 THEN 'ENOTEMPTY' WHEN 42 THEN 'EILSEQ'
      WHEN 114 THEN 'ELOOP'    WHEN 129 THEN 'ENOTSUP'
      WHEN 132 THEN 'EOVERFLOW' WHEN 139 THEN 'ETXTBSY'
    END;
  RETURN CASE code
    WHEN 35 THEN 'EDEADLK'   WHEN 36 THEN 'ENAMETOOLONG'
    WHEN 37 THEN 'ENOLCK'    WHEN 38 THEN 'ENOSYS'
    WHEN 39 THEN 'ENOTEMPTY' WHEN 40 THEN 'ELOOP'
    WHEN 75 THEN 'EOVERFLOW' WHEN 84 THEN 'EILSEQ'
    WHEN 95 THEN 'ENOTSUP'   WHEN 116 THEN 'ESTALE'
    WHEN 121 THEN 'EREMOTEIO' WHEN 122 THEN 'EDQUOT'
  END;
END^

/* A short reading of the names a file operation can meet, for messages. */
CREATE FUNCTION file_error_text (
  code INTEGER,
  windows BOOLEAN = NULL)
RETURNS VARCHAR(80)
AS
  DECLARE name VARCHAR(16);
BEGIN
  IF (code IS NULL) THEN RETURN NULL;
  name = file_error_name(code, windows);
  IF (name IS NULL) THEN RETURN 'error ' || code;
  RETURN name || ' (' || code || ', ' || CASE name
    WHEN 'EPERM' THEN 'operation not permitted, or a path outside blobdepot.conf'
    WHEN 'ENOENT' THEN 'no such file or directory'
    WHEN 'EINTR' THEN 'interrupted'
    WHEN 'EIO' THEN 'input/output error'
    WHEN 'ENXIO' THEN 'no such device or address'
    WHEN 'EBADF' THEN 'bad file descriptor'
    WHEN 'EAGAIN' THEN 'resource temporarily unavailable'
    WHEN 'ENOMEM' THEN 'out of memory'
    WHEN 'EACCES' THEN 'permission denied'
    WHEN 'EBUSY' THEN 'device or resource busy'
    WHEN 'EEXIST' THEN 'file exists'
    WHEN 'EXDEV' THEN 'cross-device link'
    WHEN 'ENODEV' THEN 'no such device'
    WHEN 'ENOTDIR' THEN 'not a directory'
    WHEN 'EISDIR' THEN 'is a directory'
    WHEN 'EINVAL' THEN 'invalid argument'
    WHEN 'ENFILE' THEN 'too many open files in system'
    WHEN 'EMFILE' THEN 'too many open files'
    WHEN 'ETXTBSY' THEN 'text file busy'
    WHEN 'EFBIG' THEN 'file too large'
    WHEN 'ENOSPC' THEN 'no space left on device'
    WHEN 'EROFS' THEN 'read-only file system'
    WHEN 'EMLINK' THEN 'too many links'
    WHEN 'ENAMETOOLONG' THEN 'file name too long'
    WHEN 'ENOSYS' THEN 'function not implemented'
    WHEN 'ENOTEMPTY' THEN 'directory not empty'
    WHEN 'ELOOP' THEN 'too many levels of symbolic links'
    WHEN 'EOVERFLOW' THEN 'value too large'
    WHEN 'EILSEQ' THEN 'invalid multibyte sequence'
    WHEN 'ENOTSUP' THEN 'operation not supported'
    WHEN 'ESTALE' THEN 'stale file handle'
    WHEN 'EREMOTEIO' THEN 'remote input/output error'
    WHEN 'EDQUOT' THEN 'disk quota exceeded'
    ELSE 'see the system''s error list'
  END || ')';
END^

/* file_list is declared with a plain blob result, which clients show as
   bytes; its content is UTF-8 text. */
CREATE FUNCTION file_list_text (
  dir VARCHAR(8191) CHARACTER SET UTF8)
RETURNS BLOB SUB_TYPE TEXT CHARACTER SET UTF8
AS
BEGIN
  RETURN CAST(file_list(:dir) AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8);
END^

/* One row for each line of file_list: "kind TAB size TAB time TAB name LF".
   The time column holds the low 32 bits of the seconds since 1970; read as
   unsigned they give the right UTC time for every file dated 1970 to 2106.
   SIZE and MODIFIED are NULL where the module could not read the entry's
   status (it writes 0 and 0 then).
   A directory that cannot be opened gives no rows, as does a NULL or empty
   DIR; a listing that broke off (file_list gives NULL) raises FILE_ERROR. */
CREATE PROCEDURE file_list_rows (
  dir VARCHAR(8191) CHARACTER SET UTF8)
RETURNS (
  kind CHAR(1) CHARACTER SET ASCII,
  size INTEGER,
  modified TIMESTAMP,
  name VARCHAR(255) CHARACTER SET UTF8)
AS
  DECLARE listing BLOB SUB_TYPE BINARY;
  DECLARE total BIGINT;
  DECLARE next_byte BIGINT = 1;
  -- A chunk and the unfinished line before it; a line has at most 792 bytes.
  DECLARE buffer VARCHAR(32765) CHARACTER SET OCTETS = '';
  DECLARE line VARCHAR(1024) CHARACTER SET OCTETS;
  DECLARE line_start INTEGER;
  DECLARE line_end INTEGER;
  DECLARE tab1 INTEGER;
  DECLARE tab2 INTEGER;
  DECLARE tab3 INTEGER;
  DECLARE seconds BIGINT;
BEGIN
  IF (dir IS NULL OR CHAR_LENGTH(dir) = 0) THEN EXIT;
  listing = file_list(:dir);
  IF (listing IS NULL) THEN
    EXCEPTION file_error USING ('file_list', 'the listing broke off', dir);
  total = OCTET_LENGTH(listing);
  WHILE (next_byte <= total) DO
  BEGIN
    buffer = buffer || CAST(SUBSTRING(listing FROM next_byte FOR 30000)
      AS VARCHAR(30000) CHARACTER SET OCTETS);
    next_byte = next_byte + 30000;
    line_start = 1;
    line_end = POSITION(ASCII_CHAR(10), buffer, line_start);
    WHILE (line_end > 0) DO
    BEGIN
      line = SUBSTRING(buffer FROM line_start FOR line_end - line_start);
      tab1 = POSITION(ASCII_CHAR(9), line);
      tab2 = POSITION(ASCII_CHAR(9), line, tab1 + 1);
      tab3 = POSITION(ASCII_CHAR(9), line, tab2 + 1);
      kind = SUBSTRING(line FROM 1 FOR 1);
      size = CAST(SUBSTRING(line FROM tab1 + 1 FOR tab2 - tab1 - 1) AS INTEGER);
      seconds = CAST(SUBSTRING(line FROM tab2 + 1 FOR tab3 - tab2 - 1) AS BIGINT);
      IF (seconds < 0) THEN seconds = seconds + 4294967296;
      modified = DATEADD(seconds SECOND TO TIMESTAMP '1970-01-01 00:00:00');
      -- 0 and 0: the entry's status could not be read (it vanished, no
      -- access, 2 GiB or more). Unknown, so that no filter takes it for old.
      IF (size = 0 AND seconds = 0) THEN
      BEGIN
        size = NULL;
        modified = NULL;
      END
      name = CAST(SUBSTRING(line FROM tab3 + 1) AS VARCHAR(1020) CHARACTER SET UTF8);
      SUSPEND;
      line_start = line_end + 1;
      line_end = POSITION(ASCII_CHAR(10), buffer, line_start);
    END
    buffer = SUBSTRING(buffer FROM line_start);
  END
END^

/* Where the UDR module is declared (sql/udr/declare.sql ran before this
   script), file_list_rows reads its rows from file_entries instead, with the
   same columns and values: KIND 'd' for folders and 'f' for everything
   else, times in whole seconds, SIZE and MODIFIED NULL together where the
   status is unknown or the size needs more than 32 bits (file_entries has
   64-bit sizes). What differs: times are right before 1970 and after 2106,
   names holding a TAB or LF are listed too, and a listing that breaks off
   raises the module's own error rather than FILE_ERROR. The helper calls file_entries directly, so a
   GRANT EXECUTE ON PROCEDURE file_entries TO PROCEDURE file_list_rows
   works as for the functions. The parser above is committed first: the
   engine alters only a committed procedure. */
SET TERM ;^
COMMIT;
SET TERM ^;

EXECUTE BLOCK
AS
BEGIN
  IF (EXISTS (SELECT 1 FROM rdb$procedures
              WHERE rdb$procedure_name = 'FILE_ENTRIES' AND rdb$engine_name = 'UDR')) THEN
    EXECUTE STATEMENT '
CREATE OR ALTER PROCEDURE file_list_rows (
  dir VARCHAR(8191) CHARACTER SET UTF8)
RETURNS (
  kind CHAR(1) CHARACTER SET ASCII,
  size INTEGER,
  modified TIMESTAMP,
  name VARCHAR(255) CHARACTER SET UTF8)
AS
  DECLARE entry_kind CHAR(1) CHARACTER SET ASCII;
  DECLARE entry_size BIGINT;
BEGIN
  IF (dir IS NULL OR CHAR_LENGTH(dir) = 0) THEN EXIT;
  FOR SELECT name, kind, size, modified FROM file_entries(:dir)
    INTO :name, :entry_kind, :entry_size, :modified DO
  BEGIN
    kind = IIF(entry_kind = ''d'', ''d'', ''f'');
    size = IIF(entry_size <= 2147483647, entry_size, NULL);
    -- Unknown together, as in the listing: a size that does not fit too.
    modified = IIF(size IS NULL, NULL,
      DATEADD(DATEDIFF(SECOND FROM TIMESTAMP ''1970-01-01 00:00:00'' TO modified)
        SECOND TO TIMESTAMP ''1970-01-01 00:00:00''));
    SUSPEND;
  END
END';
END^

CREATE FUNCTION file_store_checked (
  data BLOB,
  path VARCHAR(8191) CHARACTER SET UTF8)
RETURNS INTEGER
AS
  DECLARE result INTEGER;
BEGIN
  result = file_store(:data, :path);
  IF (result = -1) THEN
    EXCEPTION file_error USING ('file_store',
      TRIM(IIF(path IS NULL OR CHAR_LENGTH(path) = 0, 'no path given', 'no blob to store (NULL)')), path);
  IF (result <> 0) THEN
    EXCEPTION file_error USING ('file_store', file_error_text(result), path);
  RETURN 0;
END^

/* file_load tells no error number: the message names what NULL can mean. */
CREATE FUNCTION file_load_checked (
  path VARCHAR(8191) CHARACTER SET UTF8)
RETURNS BLOB
AS
  DECLARE content BLOB;
BEGIN
  content = file_load(:path);
  IF (content IS NULL) THEN
    EXCEPTION file_error USING ('file_load',
      TRIM(IIF(path IS NULL OR CHAR_LENGTH(path) = 0, 'no path given',
        'cannot read the file (missing, a directory, no access, a read error, or outside the folders blobdepot.conf allows)')), path);
  RETURN content;
END^

CREATE FUNCTION file_remove_checked (
  path VARCHAR(8191) CHARACTER SET UTF8)
RETURNS INTEGER
AS
BEGIN
  IF (file_remove(:path) <> 0) THEN
    EXCEPTION file_error USING ('file_remove',
      TRIM(IIF(path IS NULL OR CHAR_LENGTH(path) = 0, 'no path given',
        'cannot remove the file (missing, a directory, no access, or outside the folders blobdepot.conf allows)')), path);
  RETURN 0;
END^

/* The checked forms of the UDR module's four functions that the legacy
   module lacks, made only where sql/udr/declare.sql declared them. */
EXECUTE BLOCK
AS
BEGIN
  IF (EXISTS (SELECT 1 FROM rdb$functions
              WHERE rdb$function_name = 'FILE_MOVE' AND rdb$engine_name = 'UDR')) THEN
  BEGIN
    EXECUTE STATEMENT '
CREATE OR ALTER FUNCTION file_move_checked (
  source VARCHAR(8191) CHARACTER SET UTF8,
  target VARCHAR(8191) CHARACTER SET UTF8,
  replace BOOLEAN)
RETURNS INTEGER
AS
  DECLARE result INTEGER;
BEGIN
  result = file_move(:source, :target, :replace);
  IF (result = -1) THEN
    EXCEPTION file_error USING (''file_move'', ''no path given'', COALESCE(source, '''') || '' -> '' || COALESCE(target, ''''));
  IF (result <> 0) THEN
    EXCEPTION file_error USING (''file_move'', file_error_text(result), source || '' -> '' || target);
  RETURN 0;
END';
    EXECUTE STATEMENT '
CREATE OR ALTER FUNCTION file_append_checked (
  data BLOB,
  path VARCHAR(8191) CHARACTER SET UTF8)
RETURNS INTEGER
AS
  DECLARE result INTEGER;
BEGIN
  result = file_append(:data, :path);
  IF (result = -1) THEN
    EXCEPTION file_error USING (''file_append'',
      TRIM(IIF(path IS NULL OR CHAR_LENGTH(path) = 0, ''no path given'', ''no blob to append (NULL)'')), path);
  IF (result <> 0) THEN
    EXCEPTION file_error USING (''file_append'', file_error_text(result), path);
  RETURN 0;
END';
    EXECUTE STATEMENT '
CREATE OR ALTER FUNCTION file_replace_checked (
  data BLOB,
  path VARCHAR(8191) CHARACTER SET UTF8)
RETURNS INTEGER
AS
  DECLARE result INTEGER;
BEGIN
  result = file_replace(:data, :path);
  IF (result = -1) THEN
    EXCEPTION file_error USING (''file_replace'',
      TRIM(IIF(path IS NULL OR CHAR_LENGTH(path) = 0, ''no path given'', ''no blob to write (NULL)'')), path);
  IF (result <> 0) THEN
    EXCEPTION file_error USING (''file_replace'', file_error_text(result), path);
  RETURN 0;
END';
    EXECUTE STATEMENT '
CREATE OR ALTER FUNCTION file_load_part_checked (
  path VARCHAR(8191) CHARACTER SET UTF8,
  "OFFSET" BIGINT,
  length BIGINT)
RETURNS BLOB
AS
  DECLARE content BLOB;
BEGIN
  content = file_load_part(:path, :"OFFSET", :length);
  IF (content IS NULL) THEN
    EXCEPTION file_error USING (''file_load_part'',
      TRIM(IIF(path IS NULL OR CHAR_LENGTH(path) = 0, ''no path given'',
        IIF("OFFSET" IS NULL OR "OFFSET" < 0 OR length < 0, ''a negative or NULL offset, or a negative length'',
          ''cannot read the file (missing, a directory, no access, a read error, a part of 4 GiB or more, or outside the folders blobdepot.conf allows)''))), path);
  RETURN content;
END';
  END
END^

SET TERM ;^
COMMIT;

/* Each helper's own plumbing, so that granting EXECUTE on one helper to a
   user or role is all it takes to use it: the routines and the exception it
   uses are granted to the helper, not to its callers. A helper reaches what
   the function it wraps reaches: grant it as you would that function. */
GRANT EXECUTE ON FUNCTION file_error_name TO FUNCTION file_error_text;
GRANT EXECUTE ON FUNCTION file_list TO FUNCTION file_list_text;
GRANT EXECUTE ON FUNCTION file_list TO PROCEDURE file_list_rows;
GRANT USAGE ON EXCEPTION file_error TO PROCEDURE file_list_rows;
GRANT EXECUTE ON FUNCTION file_store TO FUNCTION file_store_checked;
GRANT EXECUTE ON FUNCTION file_error_text TO FUNCTION file_store_checked;
GRANT USAGE ON EXCEPTION file_error TO FUNCTION file_store_checked;
GRANT EXECUTE ON FUNCTION file_load TO FUNCTION file_load_checked;
GRANT USAGE ON EXCEPTION file_error TO FUNCTION file_load_checked;
GRANT EXECUTE ON FUNCTION file_remove TO FUNCTION file_remove_checked;
GRANT USAGE ON EXCEPTION file_error TO FUNCTION file_remove_checked;
COMMIT;

/* The rows of file_list_rows come from file_entries where the UDR module is
   declared (granted apart: the procedure was altered in a transaction of
   its own). */
SET TERM ^;
EXECUTE BLOCK
AS
BEGIN
  IF (EXISTS (SELECT 1 FROM rdb$procedures
              WHERE rdb$procedure_name = 'FILE_ENTRIES' AND rdb$engine_name = 'UDR')) THEN
    EXECUTE STATEMENT 'GRANT EXECUTE ON PROCEDURE file_entries TO PROCEDURE file_list_rows';
  /* The checked forms of the four, where they were made. */
  IF (EXISTS (SELECT 1 FROM rdb$functions WHERE rdb$function_name = 'FILE_MOVE_CHECKED')) THEN
  BEGIN
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION file_move TO FUNCTION file_move_checked';
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION file_error_text TO FUNCTION file_move_checked';
    EXECUTE STATEMENT 'GRANT USAGE ON EXCEPTION file_error TO FUNCTION file_move_checked';
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION file_append TO FUNCTION file_append_checked';
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION file_error_text TO FUNCTION file_append_checked';
    EXECUTE STATEMENT 'GRANT USAGE ON EXCEPTION file_error TO FUNCTION file_append_checked';
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION file_replace TO FUNCTION file_replace_checked';
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION file_error_text TO FUNCTION file_replace_checked';
    EXECUTE STATEMENT 'GRANT USAGE ON EXCEPTION file_error TO FUNCTION file_replace_checked';
    EXECUTE STATEMENT 'GRANT EXECUTE ON FUNCTION file_load_part TO FUNCTION file_load_part_checked';
    EXECUTE STATEMENT 'GRANT USAGE ON EXCEPTION file_error TO FUNCTION file_load_part_checked';
  END
END^
SET TERM ;^
COMMIT;
