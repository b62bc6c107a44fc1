-- A legacy function trusts its declaration: one declared with the wrong
-- types can crash the server. The UDR module checks each declaration
-- against the routine's shape at CREATE: a wrong result type, a wrong
-- count of arguments, a BLOB where text goes or the reverse, a function
-- where a procedure goes: refused with its message, nothing declared.
-- A path of another text or number type is no fault: the engine converts
-- the value to text before the module reads it through the declared
-- metadata, so those two are accepted and their calls answer as usual.
set list on;
create function w_remove_octets (path char(16) character set octets) returns integer
  external name 'blobdepot_udr!file_remove' engine udr;
create function w_load_integer (path varchar(100)) returns integer
  external name 'blobdepot_udr!file_load' engine udr;
create function w_list_integer (path varchar(100)) returns integer
  external name 'blobdepot_udr!file_list' engine udr;
create function w_remove_two (path varchar(100), extra varchar(100)) returns integer
  external name 'blobdepot_udr!file_remove' engine udr;
create function w_remove_none returns integer
  external name 'blobdepot_udr!file_remove' engine udr;
create function w_store_one (data blob) returns integer
  external name 'blobdepot_udr!file_store' engine udr;
create function w_store_swapped (path varchar(100), data blob) returns integer
  external name 'blobdepot_udr!file_store' engine udr;
create function w_store_integer_path (data blob, path integer) returns integer
  external name 'blobdepot_udr!file_store' engine udr;
create function w_version_argument (x integer) returns integer
  external name 'blobdepot_udr!version' engine udr;
create function w_move_two (source varchar(100), target varchar(100)) returns integer
  external name 'blobdepot_udr!file_move' engine udr;
create function w_part_char_offset (path varchar(100), "OFFSET" char(8) character set octets, length bigint)
  returns blob
  external name 'blobdepot_udr!file_load_part' engine udr;
create procedure w_entries_function (dir varchar(100)) returns (name varchar(255) character set utf8)
  external name 'blobdepot_udr!file_entries' engine udr;
create function w_entries_as_function (dir varchar(100)) returns integer
  external name 'blobdepot_udr!file_entries' engine udr;
commit;
select count(*) as declared from rdb$functions where rdb$function_name starting with 'W_';
select count(*) as declared from rdb$procedures where rdb$procedure_name starting with 'W_';
select w_remove_octets('/nonexistent') as removed from rdb$database;
select w_store_integer_path(cast('x' as blob), 123) as stored from rdb$database;
select version() as still_running from rdb$database;
