/* The five functions, four more, and the procedures of the blobdepot_udr module (Firebird's UDR engine,
   Firebird 3, 4 and 5).

   The same names, argument order and results as the legacy declarations of
   sql/declare.sql: run on a database that has those, CREATE OR ALTER
   replaces each in place, and the procedures, triggers and grants that use
   them keep working.

   Paths are VARCHAR(32765) CHARACTER SET NONE: the caller's bytes arrive
   unchanged whatever the connection's or the database's character set, and
   name the file as the legacy module's do (on Linux the bytes are the
   name; see docs/reference.md, Paths). A UTF8 declaration would have the
   engine convert, and refuse, bytes that are not UTF-8.

   What changes with the switch: the UDR engine converts every argument to
   the declared type before the module sees it (tests/sql/udr/differences.sql).
   - A number, date or boolean given as the path becomes text that names a
     file (file_load(123) reads the file 123); the legacy module takes it
     for no path (NULL, -1).
   - Any value given as file_store's data is converted to a blob and
     stored; the legacy declaration refuses it.
   - A path longer than 32765 bytes fails the whole statement with "string
     right truncation"; the legacy module answers NULL, -1 or ENAMETOOLONG.
   - The procedures' names are UTF8: in a connection whose character set
     cannot hold a file's name, selecting it fails with "Cannot
     transliterate character between character sets".
   - A cancelled statement stops a running load or store at its next blob
     call (the legacy functions cannot be cancelled).
   Both modules load at most the size a file had at the open, and give NULL
   for a file of 4 GiB or more (a blob's length is 32 bits).

   Nothing is granted here: grant EXECUTE to the roles that may use them. */

CREATE OR ALTER FUNCTION version
  RETURNS INTEGER
  EXTERNAL NAME 'blobdepot_udr!version' ENGINE UDR;

CREATE OR ALTER FUNCTION file_store (
    data BLOB,
    path VARCHAR(32765) CHARACTER SET NONE)
  RETURNS INTEGER
  EXTERNAL NAME 'blobdepot_udr!file_store' ENGINE UDR;

CREATE OR ALTER FUNCTION file_load (
    path VARCHAR(32765) CHARACTER SET NONE)
  RETURNS BLOB
  EXTERNAL NAME 'blobdepot_udr!file_load' ENGINE UDR;

CREATE OR ALTER FUNCTION file_remove (
    path VARCHAR(32765) CHARACTER SET NONE)
  RETURNS INTEGER
  EXTERNAL NAME 'blobdepot_udr!file_remove' ENGINE UDR;

CREATE OR ALTER FUNCTION file_list (
    path VARCHAR(32765) CHARACTER SET NONE)
  RETURNS BLOB
  EXTERNAL NAME 'blobdepot_udr!file_list' ENGINE UDR;

/* Four functions of the UDR module only (docs/reference.md). Each returns
   0 or the error number, -1 for a NULL or empty path or a NULL blob;
   file_load_part returns NULL where it cannot read, or for a NULL or
   negative offset or a negative length.
   file_move: one rename, within one file system (EXDEV across: load,
     store and remove instead); REPLACE true replaces a file at the target,
     never a folder. The target's missing folders are made.
   file_append: appends the blob, under a lock that keeps appends through
     the module from interleaving (EAGAIN after 30 s of waiting).
   file_load_part: the bytes from OFFSET, at most LENGTH (NULL: to the end).
   file_replace: a new file, flushed, renamed over the path: readers see
     the old file or the new one, whole. */
CREATE OR ALTER FUNCTION file_move (
    source VARCHAR(32765) CHARACTER SET NONE,
    target VARCHAR(32765) CHARACTER SET NONE,
    replace BOOLEAN)
  RETURNS INTEGER
  EXTERNAL NAME 'blobdepot_udr!file_move' ENGINE UDR;

CREATE OR ALTER FUNCTION file_append (
    data BLOB,
    path VARCHAR(32765) CHARACTER SET NONE)
  RETURNS INTEGER
  EXTERNAL NAME 'blobdepot_udr!file_append' ENGINE UDR;

CREATE OR ALTER FUNCTION file_load_part (
    path VARCHAR(32765) CHARACTER SET NONE,
    "OFFSET" BIGINT,
    length BIGINT)
  RETURNS BLOB
  EXTERNAL NAME 'blobdepot_udr!file_load_part' ENGINE UDR;

CREATE OR ALTER FUNCTION file_replace (
    data BLOB,
    path VARCHAR(32765) CHARACTER SET NONE)
  RETURNS INTEGER
  EXTERNAL NAME 'blobdepot_udr!file_replace' ENGINE UDR;

/* Rows with 64-bit sizes and real times, for the UDR module only.
   file_entries(dir): one row per entry of the folder; file_info(path): one
   row for the path itself, links followed, none when it names nothing.
   MODIFIED is the UTC time; SIZE and MODIFIED are NULL where the entry's
   status cannot be read. KIND: f file, d folder, p FIFO, s socket,
   c character device, b block device, ? other or unknown, l a link that
   leads nowhere (or, under blobdepot.conf, out of the allowed folders).
   KIND is a one-byte type so that isql shows it one column wide. */
CREATE OR ALTER PROCEDURE file_entries (
    dir VARCHAR(32765) CHARACTER SET NONE)
  RETURNS (
    name VARCHAR(255) CHARACTER SET UTF8,
    kind CHAR(1) CHARACTER SET ASCII,
    size BIGINT,
    modified TIMESTAMP)
  EXTERNAL NAME 'blobdepot_udr!file_entries' ENGINE UDR;

CREATE OR ALTER PROCEDURE file_info (
    path VARCHAR(32765) CHARACTER SET NONE)
  RETURNS (
    name VARCHAR(255) CHARACTER SET UTF8,
    kind CHAR(1) CHARACTER SET ASCII,
    size BIGINT,
    modified TIMESTAMP)
  EXTERNAL NAME 'blobdepot_udr!file_info' ENGINE UDR;

COMMIT;

/* The access policy of blobdepot.conf (beside the module) in force for
   this database: one row per folder of FileAccess and FileReadAccess, and
   one for a FileAccess that names no folder. STATE is "in force",
   "missing" (a folder that cannot be opened: skipped), "refused: reached
   through a link" or "not parsed" (the file is wrong: None until it is
   mended); REASON says why; ACCESS "read-write" or "read-only"; SECTION the
   Database section that applies (NULL: the top level).
   Granted to nobody: it shows the server's folders to whom may run it. */
CREATE OR ALTER PROCEDURE file_access
  RETURNS (
    setting VARCHAR(255) CHARACTER SET UTF8,
    folder VARCHAR(255) CHARACTER SET UTF8,
    state VARCHAR(255) CHARACTER SET UTF8,
    reason VARCHAR(255) CHARACTER SET UTF8,
    access VARCHAR(255) CHARACTER SET UTF8,
    section VARCHAR(255) CHARACTER SET UTF8)
  EXTERNAL NAME 'blobdepot_udr!file_access' ENGINE UDR;
