-- Firebird 4's own types and syntax around the module's results (a suite
-- run in Firebird 4 only, by tests/fb4/run.sh).
set list on;

-- A sum of the BIGINT sizes is an INT128 in Firebird 4 (a BIGINT in 3).
set sqlda_display on;
select sum(size) as total from file_entries('@FILES@/a');
-- For a client that knows no INT128, as the README says.
set bind of int128 to bigint;
select sum(size) as total from file_entries('@FILES@/a');
set bind of int128 to native;
set sqlda_display off;

-- modified is a TIMESTAMP without zone, in UTC: the session's time zone
-- does not move it; a zoned value is made in a UTC session.
set time zone 'UTC';
select modified, cast(modified as timestamp with time zone) as zoned from file_info('@FILES@/a/1.txt');
set time zone 'Asia/Kolkata';
select modified, cast(modified as timestamp with time zone) as zoned from file_info('@FILES@/a/1.txt');
set time zone local;

-- A BINARY value round-trips through a file as VARBINARY.
select file_store(cast(x'00FF0D0A41' as blob), '@FILES@/bin') as stored from rdb$database;
select cast(file_load('@FILES@/bin') as varbinary(8)) as loaded,
       cast(file_load('@FILES@/bin') as varbinary(8)) = x'00FF0D0A41' as same_bytes
  from rdb$database;

-- A row procedure per row of a table, through LATERAL.
create table dirs (path varchar(200));
commit;
insert into dirs values ('@FILES@/a');
insert into dirs values ('@FILES@/b');
select d.path, e.files, e.bytes
  from dirs d
  cross join lateral (select count(*) as files, sum(size) as bytes
                        from file_entries(d.path) where kind = 'f') e
  order by d.path;
