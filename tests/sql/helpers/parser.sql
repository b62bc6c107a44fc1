-- The parser of file_list_rows over listings written by hand: file_list
-- stands in as a PSQL function that returns a file's content.
set term ^;
create or alter function file_list (dir varchar(32765) character set none)
returns blob
as
begin
  return file_load(:dir);
end^
set term ;^
commit;

-- 32-bit sizes, times read as unsigned, unknown status as NULL, names whole.
select kind, size, modified, name from file_list_rows('@FILES@/listing.txt');

-- A listing that ends without a line feed yields nothing for that part.
select name from file_list_rows('@FILES@/cut.txt');

-- A NULL listing (it broke off) is an error, not an empty folder.
select name from file_list_rows('@FILES@');
