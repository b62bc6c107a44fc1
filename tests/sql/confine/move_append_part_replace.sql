-- The UDR module's four under FileAccess = Restrict: inside as anywhere,
-- outside (or through a link out) EPERM or NULL with nothing made; a move
-- needs both paths inside.
set list on;
select file_append('a;', '@ROOT@/inside/log/a.log') as append_inside,
       file_append('x', '@OUTSIDE@/new.log') as append_outside,
       file_append('x', '@ROOT@/inside/link_out/new.log') as append_through_link
  from rdb$database;
select file_replace('whole', '@ROOT@/inside/doc.txt') as replace_inside,
       file_replace('x', '@OUTSIDE@/file') as replace_outside,
       file_replace('x', '@ROOT@/inside/link_out/file') as replace_through_link
  from rdb$database;
select file_move('@ROOT@/inside/doc.txt', '@ROOT@/inside/archive/doc.txt', false) as move_inside
  from rdb$database;
select file_move('@ROOT@/inside/archive/doc.txt', '@OUTSIDE@/doc.txt', true) as move_out,
       file_move('@OUTSIDE@/file', '@ROOT@/inside/stolen', true) as move_in,
       file_move('@ROOT@/inside/archive/doc.txt', '@ROOT@/inside/link_out/doc.txt', true) as move_through_link,
       file_move('@ROOT@/inside/archive/doc.txt', '@ROOT@/../confined-outside/doc.txt', true) as move_dotdot_out
  from rdb$database;
select cast(file_load_part('@ROOT@/inside/archive/doc.txt', 1, 3) as varchar(10)) as part_inside,
       iif(file_load_part('@OUTSIDE@/file', 0, null) is null, 'NULL', 'blob') as part_outside,
       iif(file_load_part('@ROOT@/inside/link_out/file', 0, null) is null, 'NULL', 'blob') as part_through_link
  from rdb$database;
