/* Lists what in this database calls blobdepot's routines, directly or
   through other callers (a wrapper, a helper, a procedure calling a
   wrapper): each trigger, procedure, function, view and package, by name,
   with what it calls, from rdb$dependencies. Run it before removing
   blobdepot: what it lists must be dropped (or changed) first, callers
   before what they call; then uninstall-helpers.sql drops the helpers
   (which it leaves out), and drop.sql the routines. An empty list means
   nothing of yours stands in the way. Either module's routines count; the
   script changes nothing. */

/* A fresh transaction, that sees what was committed since the connect. */
COMMIT;

WITH RECURSIVE callers (name, type, calls, depth) AS (
  SELECT d.rdb$dependent_name, d.rdb$dependent_type, d.rdb$depended_on_name, 1
    FROM rdb$dependencies d
   WHERE d.rdb$depended_on_type IN (5, 15)
     AND d.rdb$depended_on_name IN ('VERSION', 'FILE_STORE', 'FILE_LOAD', 'FILE_REMOVE',
       'FILE_LIST', 'FILE_MOVE', 'FILE_APPEND', 'FILE_LOAD_PART', 'FILE_REPLACE',
       'FILE_ENTRIES', 'FILE_INFO', 'FILE_ACCESS')
     AND d.rdb$dependent_type IN (1, 2, 5, 15, 18, 19)
  UNION ALL
  SELECT d.rdb$dependent_name, d.rdb$dependent_type, c.name, c.depth + 1
    FROM callers c
    JOIN rdb$dependencies d
      ON d.rdb$depended_on_name = c.name
     AND (d.rdb$depended_on_type = c.type
          OR (c.type = 1 AND d.rdb$depended_on_type = 0)
          OR (c.type IN (18, 19) AND d.rdb$depended_on_type IN (18, 19)))
   WHERE d.rdb$dependent_type IN (1, 2, 5, 15, 18, 19)
     AND d.rdb$dependent_name <> c.name
     AND c.depth < 32
)
SELECT CAST(CASE type WHEN 1 THEN 'view' WHEN 2 THEN 'trigger' WHEN 5 THEN 'procedure'
                      WHEN 15 THEN 'function' ELSE 'package' END AS VARCHAR(9)) AS kind,
       CAST(TRIM(name) AS VARCHAR(63)) AS name,
       CAST(LIST(DISTINCT TRIM(calls), ', ') AS VARCHAR(250)) AS calls
  FROM callers
 WHERE NOT (type IN (5, 15) AND name IN ('FILE_LOAD_PART_CHECKED', 'FILE_REPLACE_CHECKED',
         'FILE_APPEND_CHECKED', 'FILE_MOVE_CHECKED', 'FILE_REMOVE_CHECKED', 'FILE_LOAD_CHECKED',
         'FILE_STORE_CHECKED', 'FILE_LIST_ROWS', 'FILE_LIST_TEXT', 'FILE_ERROR_TEXT',
         'FILE_ERROR_NAME'))
 GROUP BY type, name
 ORDER BY 2;
