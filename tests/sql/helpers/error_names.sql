-- file_error_name: Linux and Windows numbers; without the second argument,
-- Linux is guessed from a database at /...
set heading off;
select c.code || ' ' || c.platform || ' '
       || coalesce(file_error_name(c.code, case c.platform when 'linux' then false
                                                           when 'windows' then true end),
                   '<null>')
  from (
    select 2 as code, cast('guess' as varchar(7)) as platform from rdb$database
    union all select 13, 'guess' from rdb$database
    union all select 15, 'linux' from rdb$database
    union all select 15, 'windows' from rdb$database
    union all select 26, 'linux' from rdb$database
    union all select 26, 'windows' from rdb$database
    union all select 36, 'guess' from rdb$database
    union all select 36, 'windows' from rdb$database
    union all select 38, 'linux' from rdb$database
    union all select 38, 'windows' from rdb$database
    union all select 39, 'linux' from rdb$database
    union all select 41, 'windows' from rdb$database
    union all select 75, 'linux' from rdb$database
    union all select 132, 'windows' from rdb$database
    union all select 84, 'linux' from rdb$database
    union all select 42, 'windows' from rdb$database
    union all select 122, 'linux' from rdb$database
    union all select 139, 'windows' from rdb$database
    union all select 0, 'guess' from rdb$database
    union all select -1, 'guess' from rdb$database
    union all select 9999, 'linux' from rdb$database
  ) c;
-- file_error_text: name, number and meaning; the number alone when unknown.
set heading on;
set list on;
select file_error_text(36) as known_code, file_error_text(9999) as unknown_code from rdb$database;
