-- The checked wrappers raise FILE_ERROR, naming the function, the error
-- and the path, where the bare functions return NULL, -1 or a number.
select file_store_checked(cast('x' as blob), '@FILES@/plain/x.bin') from rdb$database;
select file_store_checked(cast('x' as blob), '@FILES@') from rdb$database;
select file_store_checked(cast('x' as blob), '/dev/full') from rdb$database;
select file_store_checked(cast('x' as blob),
  '@FILES@/nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn')
  from rdb$database;
select file_store_checked(null, '@FILES@/null.bin') from rdb$database;
select file_store_checked(cast('x' as blob), '') from rdb$database;
select file_store_checked(cast('x' as blob), null) from rdb$database;
select file_load_checked('@FILES@/missing') from rdb$database;
select file_load_checked('@FILES@') from rdb$database;
select file_load_checked(null) from rdb$database;
select file_load_checked('') from rdb$database;
select file_remove_checked('@FILES@/missing') from rdb$database;
select file_remove_checked('@FILES@/empty') from rdb$database;
select file_remove_checked(null) from rdb$database;

-- A path made of spaces is a path, not "no path given": "   " is a
-- folder in the engine's working folder, "    " is missing.
select file_store_checked(cast('x' as blob), '   ') from rdb$database;
select file_store_checked(null, '   ') from rdb$database;
select file_load_checked('    ') from rdb$database;
select file_remove_checked('    ') from rdb$database;

-- Success: the wrappers give what the bare functions give, for a path of
-- spaces too.
set list on;
select file_store_checked(cast('checked' as blob sub_type text), '@FILES@/deep/er/ok.txt') as stored
  from rdb$database;
select cast(file_load_checked('@FILES@/deep/er/ok.txt') as varchar(20)) as loaded,
       octet_length(file_load_checked('@FILES@/empty.txt')) as empty_file
  from rdb$database;
select file_remove_checked('@FILES@/deep/er/ok.txt') as removed from rdb$database;
select file_store_checked(cast('spaces' as blob sub_type text), '  ') as stored from rdb$database;
select cast(file_load_checked('  ') as varchar(20)) as loaded from rdb$database;
select file_remove_checked('  ') as removed from rdb$database;

-- Callers catch the failure by the exception's name.
set term ^;
execute block returns (outcome varchar(20)) as
  declare r integer;
begin
  outcome = 'not raised';
  begin
    r = file_remove_checked('@FILES@/missing');
    when exception file_error do outcome = 'caught FILE_ERROR';
  end
  suspend;
end^
set term ;^
