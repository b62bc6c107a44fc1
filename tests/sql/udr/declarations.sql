-- Declarations that cannot work are refused at CREATE, naming what the
-- parameter or column must be; those that can hold every value work.
set list on;
create function bad_version returns boolean
  external name 'blobdepot_udr!version' engine udr;
create function bad_version_date returns date
  external name 'blobdepot_udr!version' engine udr;
create function bad_version_smallint returns smallint
  external name 'blobdepot_udr!version' engine udr;
create function bad_remove (path varchar(100)) returns blob
  external name 'blobdepot_udr!file_remove' engine udr;
create function bad_store (data varchar(100), path varchar(100)) returns integer
  external name 'blobdepot_udr!file_store' engine udr;
create procedure bad_reordered (dir varchar(100))
  returns (kind char(1), name varchar(255) character set utf8, size bigint, modified timestamp)
  external name 'blobdepot_udr!file_entries' engine udr;
create procedure bad_size (dir varchar(100))
  returns (name varchar(255) character set utf8, kind char(1), size integer, modified timestamp)
  external name 'blobdepot_udr!file_entries' engine udr;
create procedure bad_name (dir varchar(100))
  returns (name varchar(3), kind char(1), size bigint, modified timestamp)
  external name 'blobdepot_udr!file_entries' engine udr;
create procedure bad_kind (path varchar(100))
  returns (name varchar(255) character set utf8, kind boolean, size bigint, modified timestamp)
  external name 'blobdepot_udr!file_info' engine udr;
create procedure bad_time (path varchar(100))
  returns (name varchar(255) character set utf8, kind char(1), size bigint, modified time)
  external name 'blobdepot_udr!file_info' engine udr;
create function good_version returns bigint
  external name 'blobdepot_udr!version' engine udr;
create function good_remove (path varchar(100)) returns numeric(18, 0)
  external name 'blobdepot_udr!file_remove' engine udr;
create procedure good_info (path varchar(100))
  returns (name char(300) character set utf8, kind varchar(5), size numeric(18, 0), modified timestamp)
  external name 'blobdepot_udr!file_info' engine udr;
commit;
select good_version() as version, good_remove('@FILES@/missing') as removed from rdb$database;
select file_store(cast('abc' as blob), '@FILES@/a.txt') as stored from rdb$database;
select trim(name) as name, kind, size from good_info('@FILES@/a.txt');
select count(*) as refused from rdb$functions where rdb$function_name starting with 'BAD_';
