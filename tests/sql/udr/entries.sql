-- file_entries and file_info: a folder's entries and one path's status as
-- rows, with 64-bit sizes, UTC times and NULL for an unknown status.
set list on;

-- Every entry once, "." and ".." never; TAB and LF shown as \t and \n.
select replace(replace(name, ascii_char(9), '\t'), ascii_char(10), '\n') as name, kind,
       iif(kind = 'd' and size = (select cast(cast(file_load('@FILES@/dirsize') as varchar(20))
                                               as bigint) from rdb$database),
           'as stat', size) as size,
       modified
  from file_entries('@FILES@/rows') order by name;

-- Names come as they are: a TAB or LF needs no escaping in a row.
select count(*) as names_with_tab_or_lf
  from file_entries('@FILES@/rows')
  where name in ('tab' || ascii_char(9) || 'here', 'line' || ascii_char(10) || 'feed');

-- A table like any other: filtered, summed, sorted by time.
select sum(size) as bytes_in_files, count(*) as files
  from file_entries('@FILES@/rows') where kind = 'f';
select first 1 name as oldest from file_entries('@FILES@/rows')
  where modified is not null order by modified;

-- No rows for an empty, missing or non-folder, a NULL or an empty path.
select (select count(*) from file_entries('@FILES@/empty')) as empty_folder,
       (select count(*) from file_entries('@FILES@/missing')) as missing_folder,
       (select count(*) from file_entries('@FILES@/rows/a.txt')) as regular_file,
       (select count(*) from file_entries(null)) as null_path,
       (select count(*) from file_entries('')) as empty_path
  from rdb$database;

-- 100,000 entries, each once.
select count(*) as entries, count(distinct name) as distinct_names,
       min(name) as first_name, max(name) as last_name
  from file_entries('@FILES@/many');

-- One path: the row of the path itself, links followed; the name is its
-- last component.
select name, kind, size, modified from file_info('@FILES@/rows/sparse');
select name, kind, size, modified from file_info('@FILES@/rows/y2040');
select name, kind, size, modified from file_info('@FILES@/rows/y1960');
select name, kind, size, modified from file_info('@FILES@/rows/link-to-file');
select name, kind, size, modified from file_info('@FILES@/rows/fifo');
select name, kind, modified from file_info('@FILES@/rows/sub///');
-- No row for what names nothing: a dangling link, a missing path, NULL, ''.
select (select count(*) from file_info('@FILES@/rows/dangling')) as dangling_link,
       (select count(*) from file_info('@FILES@/rows/missing')) as missing,
       (select count(*) from file_info(null)) as null_path,
       (select count(*) from file_info('')) as empty_path
  from rdb$database;

-- A declaration that does not fit is refused when it is made.
create procedure wrong_entries (dir varchar(100)) returns (name varchar(255))
  external name 'blobdepot_udr!file_entries' engine udr;
-- The transaction goes on.
select count(*) as still_usable from file_entries('@FILES@/rows');
