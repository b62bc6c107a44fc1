-- The rows under blobdepot.conf: what file_access shows, links out listed
-- without their target, and a path outside refused by name.
set list on;
select setting, folder, state, reason from file_access;
select name, kind, size, modified is null as no_time
  from file_entries('@ROOT@/rows') order by name;
select name, kind, size from file_info('@ROOT@/rows/link_in');
select name from file_entries('@OUTSIDE@/rows');
select name from file_info('@OUTSIDE@/rows/secret');
select name from file_info('@ROOT@/rows/abs_out');
select name from file_entries('@ROOT@/rows/link_out');
