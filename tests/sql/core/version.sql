-- version() is 2, on every call.
set list on;
select version() as first_call, version() as second_call from rdb$database;
