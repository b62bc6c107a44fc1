-- Outside the folders of blobdepot.conf: the legacy results, nothing made.
set list on;
create table t (body blob sub_type text);
commit;
insert into t values ('x');
commit;
select file_load('@OUTSIDE@/file') is null as load_outside,
       file_load('@ROOT@/outside/link_out/file') is null as load_through_link,
       file_load('@ROOT@/outside/abs_out/file') is null as load_through_absolute_link,
       file_load('@ROOT@/outside/../../confined-outside/file') is null as load_dotdot_out,
       file_load('/proc/self/root@OUTSIDE@/file') is null as load_magic_link,
       file_load('@ROOT@X/file') is null as load_root_as_prefix
  from rdb$database;
select file_store(body, '@OUTSIDE@/new') as store_outside,
       file_store(body, '@OUTSIDE@/new/deep/file') as store_outside_chain,
       file_store(body, '@ROOT@/outside/link_out/new/deep/file') as store_chain_through_link,
       file_store(body, '@ROOT@/outside/dangling') as store_dangling_link,
       file_store(body, '@ROOT@/../confined-outside/new') as store_dotdot_out
  from t;
select file_remove('@OUTSIDE@/file') as remove_outside,
       file_remove('@ROOT@/outside/link_out/file') as remove_through_link
  from rdb$database;
select octet_length(file_list('@OUTSIDE@')) as list_outside,
       octet_length(file_list('@ROOT@/outside/link_out')) as list_through_link
  from rdb$database;
-- A link out is listed without anything of its target (the check prints the
-- lines stored here); removed, it is the link that goes.
select file_store(file_list('@ROOT@/outside'), '@ROOT@/outside.list') as stored_listing from rdb$database;
select file_remove('@ROOT@/outside/link_out') as remove_the_link from rdb$database;
-- Inside, as before; a relative path lies beneath the first folder.
select file_store(body, '@ROOT@/outside/made/deep/file') as store_inside from t;
select cast(file_load('@ROOT@/outside/made/deep/file') as varchar(10)) as load_inside from rdb$database;
select file_store(body, 'outside-relative.txt') as store_relative from t;
select cast(file_load('@ROOT@/outside-relative.txt') as varchar(10)) as relative_lands_in_root from rdb$database;
select file_remove('outside-relative.txt') as remove_relative from rdb$database;
