-- file_store: what it writes and returns.
set list on;
create table docs (id integer primary key, body blob sub_type binary);
create table texts (id integer primary key, body blob sub_type text);
commit;
insert into docs values (1, x'00FF0D0A41');
insert into texts values (1, 'grüße €');
commit;

-- A table's binary blob, into a new folder chain; a text blob, as UTF-8.
select file_store(body, '@FILES@/new/a/b/doc.bin') as binary_blob from docs where id = 1;
select file_store(body, '@FILES@/new/text.txt') as text_blob from texts where id = 1;

-- An empty blob creates an empty file.
select file_store(cast('' as blob), '@FILES@/new/empty') as empty_blob from rdb$database;

-- Storing over a longer file replaces it.
select file_store(cast('short' as blob), '@FILES@/over') as over_longer from rdb$database;

-- A blob built in SQL, 30000 bytes.
select file_store(rpad(cast('' as blob), 30000, 'xyz'), '@FILES@/long') as built from rdb$database;
