-- Load reads regular files only, and neither load nor store waits at the
-- open: a device that never ends and a FIFO give NULL at once, a store to
-- a FIFO gives ENXIO (6) and writes nothing, with or without a reader.
-- The engine runs in this isql process: it lives on to the last statement.
set list on;
select iif(file_load('/dev/zero') is null, 'NULL', 'blob') as endless_device,
       iif(file_load('/dev/null') is null, 'NULL', 'blob') as null_device,
       iif(file_load('@FILES@/no-writer') is null, 'NULL', 'blob') as fifo_without_writer
  from rdb$database;
select file_store(cast('x' as blob), '@FILES@/no-reader') as fifo_without_reader,
       file_store(cast('x' as blob), '@FILES@/with-reader') as fifo_with_reader
  from rdb$database;
-- A character device still takes a store.
select file_store(cast('x' as blob), '/dev/null') as null_device,
       file_store(cast('x' as blob), '/dev/full') as full_device
  from rdb$database;
select version() as still_running from rdb$database;
