-- file_list_rows: a folder's listing as rows.
set list on;

-- Every line of a listing of 2500 entries, whole: 2500 distinct names of
-- the form n-NNNNN-€€€.bin, numbered 1 to 2500, each with its status.
select count(*) as entries,
       count(distinct name) as distinct_names,
       min(cast(substring(name from 3 for 5) as integer)) as first_number,
       max(cast(substring(name from 3 for 5) as integer)) as last_number,
       sum(iif(kind = 'f' and size = 0 and modified = timestamp '2001-09-09 01:46:40'
               and name = 'n-' || substring(name from 3 for 5) || '-€€€.bin', 1, 0)) as whole_lines
  from file_list_rows('@FILES@/bulk');

-- Kinds, sizes, UTC times (2040 too), dot files, a link, UTF-8 names, and
-- a file of 2 GiB whose status cannot be read (NULL, not 0).
select name, kind,
       iif(kind = 'd' and size = (select cast(cast(file_load('@FILES@/dirsize') as varchar(20))
                                               as integer) from rdb$database),
           'as stat', size) as size,
       modified
  from file_list_rows('@FILES@/mixed') order by name;

-- No rows for an empty, missing or non-folder, a NULL or an empty path.
select (select count(*) from file_list_rows('@FILES@/empty')) as empty_folder,
       (select count(*) from file_list_rows('@FILES@/missing')) as missing_folder,
       (select count(*) from file_list_rows('@FILES@/mixed/a.txt')) as regular_file,
       (select count(*) from file_list_rows(null)) as null_path,
       (select count(*) from file_list_rows('')) as empty_path
  from rdb$database;

-- A path made of spaces is a path: here a folder named by three spaces,
-- in the engine's working folder.
select name from file_list_rows('   ');

-- Filtering a folder like a table; a file whose time is unknown is never
-- taken for an old one.
select count(*) as old_files, sum(size) as their_bytes
  from file_list_rows('@FILES@/mixed')
  where kind = 'f' and modified < timestamp '2000-01-01';
