// Cancelled calls of the UDR module on a running Firebird server end where
// the engine reports the cancel, on the module's next blob call: a load and
// a store are each started on one connection and cancelled from another
// (`delete from mon$statements`) once they are seen under way. Each call
// must end with the engine's "operation was cancelled", the server must
// hold the file no longer, and nothing may pass for a whole result: the
// load gives no blob, the store's new file is removed, an append is cut
// back to the record before it. An append waiting for the file's lock ends
// within a second of its cancel. Prints the figures; disk use stays small (a sparse file,
// a few tens of MiB of database and file).
//
//   server_cancel DATABASE FOLDER SERVER_PID
//
// DATABASE is "host/port:/path.fdb" with sql/udr/declare.sql run in it and
// the path local to this machine (its growth is measured); FOLDER is where
// the files go; user and password come from ISC_USER and ISC_PASSWORD.
#include <fcntl.h>
#include <ibase.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "isc.h"

namespace {

using server_client::sqlda;
using server_client::status_text;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::string database;
std::string database_file;  // the path after "host/port:"
std::string folder;
long server_pid = 0;
int failures = 0;

void fail(const std::string& what) {
  ++failures;
  std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// Whether the status holds `code` anywhere among its arguments.
bool holds(const ISC_STATUS* status, ISC_STATUS code) {
  for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
    const ISC_STATUS kind = *p++;
    if (kind == isc_arg_gds && *p == code) return true;
    if (kind == isc_arg_cstring) ++p;
    ++p;
  }
  return false;
}

// Whether the server process holds `path` open.
bool server_holds(const fs::path& path) {
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(path, ec);
  for (fs::directory_iterator it("/proc/" + std::to_string(server_pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == wanted) return true;
  }
  return false;
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void set_text(XSQLVAR& var, const std::string& text, short& present) {
  var.sqltype = SQL_TEXT + 1;
  var.sqllen = static_cast<ISC_SHORT>(text.size());
  var.sqldata = const_cast<ISC_SCHAR*>(text.data());
  var.sqlind = &present;
}

class connection {
 public:
  ~connection() {
    ISC_STATUS_ARRAY st;
    if (tr_ != 0) isc_rollback_transaction(st, &tr_);
    if (db_ != 0) isc_detach_database(st, &db_);
  }

  bool attach() {
    const std::string dpb = server_client::user_dpb();
    return ok(isc_attach_database(st, 0, database.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data()),
              "attach") &&
           begin();
  }
  bool begin() { return ok(isc_start_transaction(st, &tr_, 1, &db_, 0, nullptr), "start"); }
  bool commit() { return ok(isc_commit_transaction(st, &tr_), "commit") && begin(); }
  bool rollback() { return ok(isc_rollback_transaction(st, &tr_), "rollback") && begin(); }

  // Runs `sql` with `in`, fetching its one row into `out` when there is one.
  // False with the error in `st` when the statement failed.
  bool run(const char* sql, XSQLDA* in, XSQLDA* out) {
    isc_stmt_handle stmt = 0;
    if (isc_dsql_allocate_statement(st, &db_, &stmt) != 0) return false;
    bool done = isc_dsql_prepare(st, &tr_, &stmt, 0, sql, SQL_DIALECT_V6, nullptr) == 0 &&
                isc_dsql_execute(st, &tr_, &stmt, SQL_DIALECT_V6, in) == 0;
    if (done && out != nullptr) done = isc_dsql_fetch(st, &stmt, SQL_DIALECT_V6, out) == 0;
    ISC_STATUS_ARRAY ignored;
    isc_dsql_free_statement(done ? st : ignored, &stmt, DSQL_drop);
    return done;
  }

  bool integer(const char* sql, ISC_INT64& value) {
    sqlda out(1);
    short indicator = 0;
    out[0].sqltype = SQL_INT64 + 1;
    out[0].sqllen = sizeof value;
    out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
    out[0].sqlind = &indicator;
    return ok(run(sql, nullptr, out.da) ? 0 : 1, sql);
  }

  // A new blob of the bytes given, in segments of `piece` bytes.
  bool blob(const std::string& content, std::size_t piece, ISC_QUAD& id) {
    isc_blob_handle handle = 0;
    if (!ok(isc_create_blob2(st, &db_, &tr_, &handle, &id, 0, nullptr), "create blob")) return false;
    for (std::size_t at = 0; at < content.size(); at += piece) {
      const auto n = static_cast<unsigned short>(std::min(piece, content.size() - at));
      if (!ok(isc_put_segment(st, &handle, n, content.data() + at), "put segment")) return false;
    }
    return ok(isc_close_blob(st, &handle), "close blob");
  }

  bool ok(ISC_STATUS result, const char* what) {
    if (result == 0 && !failed(st)) return true;
    fail(std::string(what) + ": " + status_text(st));
    return false;
  }

  ISC_STATUS_ARRAY st{};

 private:
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
};

// Runs `call` on `worker` in a thread; once `under_way()` holds, cancels
// the worker's statements from `canceller`. Reports the call's end and
// what it ended with.
struct cancelled_call {
  bool ended_with_cancel = false;
  std::string error;
  double ms_after_cancel = 0;
  bool seen_under_way = false;
};

cancelled_call cancel_when(connection& worker, ISC_INT64 worker_id, connection& canceller,
                           const std::function<bool()>& call, const std::function<bool()>& under_way) {
  cancelled_call result;
  std::atomic<bool> over{false};
  bool succeeded = false;
  std::thread runner([&] {
    succeeded = call();
    over = true;
  });
  // At most a minute to be seen under way: a call that ended first, or
  // never started, is a failure of its own.
  const auto give_up = clock_type::now() + std::chrono::seconds(60);
  while (!over && clock_type::now() < give_up) {
    if (under_way()) {
      result.seen_under_way = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto cancelled_at = clock_type::now();
  const std::string sql =
      "delete from mon$statements where mon$attachment_id = " + std::to_string(worker_id);
  if (!canceller.run(sql.c_str(), nullptr, nullptr)) fail("cancel: " + status_text(canceller.st));
  canceller.commit();
  runner.join();
  result.ms_after_cancel =
      std::chrono::duration<double, std::milli>(clock_type::now() - cancelled_at).count();
  if (!succeeded) {
    result.error = status_text(worker.st);
    result.ended_with_cancel = holds(worker.st, isc_cancelled);
  }
  worker.rollback();
  return result;
}

void judge(const char* what, const cancelled_call& c) {
  if (!c.seen_under_way) fail(std::string(what) + ": never seen under way");
  if (!c.ended_with_cancel)
    fail(std::string(what) + ": did not end with the cancel: " + (c.error.empty() ? "it succeeded" : c.error));
}

// A load of a sparse file of 3 GiB, below the engine's blob length: without
// the cancel it would fill the database with 3 GiB.
void cancelled_load(connection& worker, ISC_INT64 worker_id, connection& canceller) {
  const fs::path file = fs::path(folder) / "sparse-3g.bin";
  { std::ofstream(file, std::ios::binary); }
  fs::resize_file(file, std::uintmax_t{3} << 30);
  const std::uintmax_t before = size_of(database_file);
  std::uintmax_t at_cancel = 0;
  const cancelled_call c = cancel_when(
      worker, worker_id, canceller,
      [&] {
        sqlda in(1);
        short present = 0;
        const std::string path = file.string();
        set_text(in[0], path, present);
        sqlda out(1);
        ISC_INT64 length = 0;
        short indicator = 0;
        out[0].sqltype = SQL_INT64 + 1;
        out[0].sqllen = sizeof length;
        out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&length);
        out[0].sqlind = &indicator;
        return worker.run("select octet_length(file_load(cast(? as varchar(1000)))) from rdb$database", in.da,
                          out.da);
      },
      [&] {
        // Open in the server, and the blob taking pages.
        at_cancel = size_of(database_file);
        return at_cancel >= before + (std::uintmax_t{8} << 20) && server_holds(file);
      });
  judge("load", c);
  const std::uintmax_t after = size_of(database_file);
  if (server_holds(file)) fail("load: the server still holds the file");
  std::printf("load of a 3 GiB file: cancelled after the database grew by %.1f MiB; it ended %.0f ms after the "
              "cancel, the database %.1f MiB larger than at the cancel\n",
              mib(at_cancel - before), c.ms_after_cancel, mib(after > at_cancel ? after - at_cancel : 0));
  // Stopped midway: far from the 3 GiB the load would have written.
  if (after - before > (std::uintmax_t{512} << 20)) fail("load: the database grew by " + std::to_string(after - before));
  fs::remove(file);
}

// A store of a blob sent in segments of one byte each, so that the module
// makes millions of blob calls: cancelled once its file is open and has
// taken its first MiB.
void cancelled_store(connection& worker, ISC_INT64 worker_id, connection& canceller) {
  const fs::path file = fs::path(folder) / "stored.bin";
  std::string content(8u << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23 + i / 4099 % 3);
  ISC_QUAD id{};
  if (!worker.blob(content, 1, id)) return;
  std::uintmax_t at_cancel = 0;
  const cancelled_call c = cancel_when(
      worker, worker_id, canceller,
      [&] {
        sqlda in(2);
        short present = 0;
        in[0].sqltype = SQL_BLOB + 1;
        in[0].sqllen = sizeof id;
        in[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
        in[0].sqlind = &present;
        const std::string path = file.string();
        set_text(in[1], path, present);
        sqlda out(1);
        ISC_LONG result = 0;
        short indicator = 0;
        out[0].sqltype = SQL_LONG + 1;
        out[0].sqllen = sizeof result;
        out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&result);
        out[0].sqlind = &indicator;
        return worker.run("select file_store(?, cast(? as varchar(1000))) from rdb$database", in.da, out.da);
      },
      [&] {
        at_cancel = size_of(file);
        return at_cancel >= (std::uintmax_t{1} << 20) && server_holds(file);
      });
  judge("store", c);
  if (server_holds(file)) fail("store: the server still holds the file");
  std::ifstream in(file, std::ios::binary);
  const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("store of an 8 MiB blob in 1-byte segments: cancelled with %.1f MiB written; it ended %.0f ms after "
              "the cancel, the new file removed (%.1f MiB left)\n",
              mib(at_cancel), c.ms_after_cancel, mib(kept.size()));
  // A file the store made is not left cut short, to pass for a document.
  if (fs::exists(file)) fail("store: the partial new file was left: " + std::to_string(kept.size()) + " bytes");
  fs::remove(file);
}

// The store's call for `sql` (a blob, then a path; an INTEGER result).
bool written(connection& worker, const char* sql, ISC_QUAD& id, const fs::path& file, ISC_LONG& result) {
  sqlda in(2);
  short present = 0;
  in[0].sqltype = SQL_BLOB + 1;
  in[0].sqllen = sizeof id;
  in[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
  in[0].sqlind = &present;
  const std::string path = file.string();
  set_text(in[1], path, present);
  sqlda out(1);
  short indicator = 0;
  out[0].sqltype = SQL_LONG + 1;
  out[0].sqllen = sizeof result;
  out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&result);
  out[0].sqlind = &indicator;
  return worker.run(sql, in.da, out.da);
}

// An append of an 8 MiB blob in 1-byte segments after a whole record,
// cancelled once 1 MiB of it reached the file: the file is cut back to the
// record, so that the next append follows it.
void cancelled_append(connection& worker, ISC_INT64 worker_id, connection& canceller) {
  const fs::path file = fs::path(folder) / "records.log";
  const std::string record = "record 1: whole\n";
  { std::ofstream(file, std::ios::binary) << record; }
  std::string content(8u << 20, 'x');
  ISC_QUAD id{};
  if (!worker.blob(content, 1, id)) return;
  std::uintmax_t at_cancel = 0;
  const cancelled_call c = cancel_when(
      worker, worker_id, canceller,
      [&] {
        ISC_LONG result = 0;
        return written(worker, "select file_append(?, cast(? as varchar(1000))) from rdb$database", id, file, result);
      },
      [&] {
        at_cancel = size_of(file);
        return at_cancel >= record.size() + (std::uintmax_t{1} << 20) && server_holds(file);
      });
  judge("append", c);
  if (server_holds(file)) fail("append: the server still holds the file");
  std::ifstream in(file, std::ios::binary);
  const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::printf("append of an 8 MiB blob in 1-byte segments: cancelled with %.1f MiB at the end; it ended %.0f ms "
              "after the cancel, the file cut back to %zu bytes\n",
              mib(at_cancel - record.size()), c.ms_after_cancel, kept.size());
  if (kept != record) fail("append: the file is not the record it held: " + std::to_string(kept.size()) + " bytes");
  fs::remove(file);
}

// An append waiting for the file's lock (held here, as another append would
// hold it) ends within a second of the cancel, not at the end of its 30 s.
void cancelled_lock_wait(connection& worker, ISC_INT64 worker_id, connection& canceller) {
  const fs::path file = fs::path(folder) / "locked.log";
  { std::ofstream(file, std::ios::binary) << "held\n"; }
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = INT64_MAX - 1;  // the byte the module locks
  lock.l_len = 1;
  if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    fail("lock wait: cannot hold the lock");
    return;
  }
  ISC_QUAD id{};
  if (!worker.blob("never\n", 100, id)) return;
  const auto started = clock_type::now();
  const cancelled_call c = cancel_when(
      worker, worker_id, canceller,
      [&] {
        ISC_LONG result = 0;
        return written(worker, "select file_append(?, cast(? as varchar(1000))) from rdb$database", id, file, result);
      },
      // Waiting: the server holds the file, and a moment has passed.
      [&] { return server_holds(file) && clock_type::now() - started > std::chrono::milliseconds(1500); });
  ::close(fd);
  judge("lock wait", c);
  std::printf("append waiting for the lock: it ended %.0f ms after the cancel\n", c.ms_after_cancel);
  if (c.ms_after_cancel > 1500) fail("lock wait: the cancel was met only after " + std::to_string(c.ms_after_cancel));
  std::ifstream in(file, std::ios::binary);
  const std::string kept{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (kept != "held\n") fail("lock wait: the file changed");
  fs::remove(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DATABASE FOLDER SERVER_PID\n", argv[0]);
    return 2;
  }
  database = argv[1];
  const std::size_t colon = database.find(':');
  database_file = colon == std::string::npos ? database : database.substr(colon + 1);
  folder = argv[2];
  server_pid = std::atol(argv[3]);
  connection worker, canceller;
  if (!worker.attach() || !canceller.attach()) return 1;
  ISC_INT64 worker_id = 0;
  if (!worker.integer("select cast(current_connection as bigint) from rdb$database", worker_id)) return 1;
  cancelled_load(worker, worker_id, canceller);
  cancelled_store(worker, worker_id, canceller);
  cancelled_append(worker, worker_id, canceller);
  cancelled_lock_wait(worker, worker_id, canceller);
  // The connection that was cancelled goes on working.
  ISC_INT64 again = 0;
  if (!worker.integer("select cast(version() as bigint) from rdb$database", again) || again != 2)
    fail("the cancelled connection no longer works");
  std::printf("cancelled calls: %s\n", failures == 0 ? "every one ended at the cancel" : "FAILED");
  return failures == 0 ? 0 : 1;
}
