-- sql/dependents.sql lists what calls blobdepot's routines before a
-- removal: a trigger calling a routine, a wrapper, a procedure calling the
-- wrapper, a view over a helper, each by name once; the helpers (for
-- uninstall-helpers.sql), a table and a procedure calling nothing of
-- blobdepot left out. The drops it asks for, then the removal, run clean.
create table docs (name varchar(100), content blob);
set term ^;
create trigger docs_store_file for docs after insert as
begin
  if (file_store(new.content, '@FILES@/' || new.name) <> 0) then
    exception file_error 'store failed';
end^
create function docs_load (name varchar(100)) returns blob as
begin
  return file_load('@FILES@/' || name);
end^
create procedure docs_size (name varchar(100)) returns (bytes integer) as
begin
  bytes = octet_length(docs_load(name));
  suspend;
end^
create procedure unrelated returns (n integer) as
begin
  n = 1;
  suspend;
end^
set term ;^
create view docs_listing as select name, kind from file_list_rows('@FILES@');
commit;
set echo off;
input '@SRC@/sql/dependents.sql';
set echo on;
drop view docs_listing;
drop procedure docs_size;
drop function docs_load;
drop trigger docs_store_file;
commit;
set echo off;
input '@SRC@/sql/dependents.sql';
input '@SRC@/sql/uninstall-helpers.sql';
input '@SRC@/sql/drop.sql';
set echo on;
select count(*) as routines_left from rdb$functions where coalesce(rdb$system_flag, 0) = 0;
