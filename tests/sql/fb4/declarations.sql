-- Firebird 4's types in the declarations: a time WITH TIME ZONE is given
-- in UTC with the zone UTC, whatever the session's zone; whole numbers of
-- 128 bits and decimal floats hold every result; what cannot hold them is
-- refused at CREATE.
set list on;
create procedure info_zoned (path varchar(100))
  returns (name varchar(255) character set utf8, kind char(1), size int128, modified timestamp with time zone)
  external name 'blobdepot_udr!file_info' engine udr;
create procedure entries_zoned (dir varchar(100))
  returns (name varchar(255) character set utf8, kind char(1), size decfloat(34), modified timestamp with time zone)
  external name 'blobdepot_udr!file_entries' engine udr;
create function version_128 returns int128
  external name 'blobdepot_udr!version' engine udr;
create function remove_decfloat (path varchar(100)) returns decfloat(16)
  external name 'blobdepot_udr!file_remove' engine udr;
create procedure bad_size (dir varchar(100))
  returns (name varchar(255) character set utf8, kind char(1), size decfloat(16), modified timestamp)
  external name 'blobdepot_udr!file_entries' engine udr;
create procedure bad_time (dir varchar(100))
  returns (name varchar(255) character set utf8, kind char(1), size bigint, modified time with time zone)
  external name 'blobdepot_udr!file_entries' engine udr;
commit;
set time zone 'Asia/Kolkata';
select name, kind, size, modified from info_zoned('@FILES@/a/1.txt');
select name, size, modified from entries_zoned('@FILES@/a') order by name;
set time zone 'UTC';
select name, modified from info_zoned('@FILES@/a/1.txt');
set time zone local;
select version_128() as version, remove_decfloat('@FILES@/missing') as removed from rdb$database;
