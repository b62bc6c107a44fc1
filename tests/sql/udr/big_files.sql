-- Files past the engine's blob length load as NULL (core/load_limits) and
-- keep their true size in the rows.
set list on;
select name, kind, size from file_entries('@FILES@') order by name;
select name, kind, size from file_info('@FILES@/big5');
select iif(file_load(f.name) is null, 'NULL', 'blob') as loaded, f.size
  from file_entries('@FILES@') f order by f.name;
