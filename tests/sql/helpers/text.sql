-- file_list_text: the listing's bytes as a UTF-8 text blob.
set list on;
-- A folder with names of 60 three-byte characters and of two two-byte
-- ones: 122 bytes more than characters, and the bytes of file_list.
select octet_length(t) - char_length(t) as bytes_past_characters,
       iif(octet_length(t) = octet_length(file_list('@FILES@/mixed')), 'same', 'differs')
         as bytes_as_file_list
  from (select file_list_text('@FILES@/mixed') as t from rdb$database);
-- NULL for no path, empty for a missing folder.
select iif(file_list_text(null) is null, 'NULL', 'blob') as null_path,
       octet_length(file_list_text('@FILES@/missing')) as missing_folder
  from rdb$database;
-- Declared as a UTF8 text blob.
select f.rdb$field_sub_type as sub_type, trim(c.rdb$character_set_name) as character_set
  from rdb$function_arguments a
  join rdb$fields f on f.rdb$field_name = a.rdb$field_source
  join rdb$character_sets c on c.rdb$character_set_id = f.rdb$character_set_id
  where a.rdb$function_name = 'FILE_LIST_TEXT' and a.rdb$argument_position = 0;
