// A server told to stop (SIGTERM) while a UDR write streams a blob: the
// routine must end at its next blob read, where the engine reports the
// shutdown, so that the server exits within 10 seconds, and leave what the
// reference documents for a write whose blob could not be read. One routine
// a run, on a server this run may stop:
//
//   server_sigterm ROUTINE DATABASE FOLDER SERVER_PID [--whole-or-absent]
//
// ROUTINE is file_store (a new file), file_append (onto a file holding
// records) or file_replace (over a file); the blob is 4 MiB sent in
// segments of one byte, so that the routine makes millions of blob reads
// and is seen under way with its file open and its first MiB written.
// DATABASE is "host/port:/path.fdb" with sql/udr/declare.sql run in it and
// a table sigterm_blob (b blob), empty before the first run;
// FOLDER the files' folder; SERVER_PID the server process the caller
// started. What is left:
//   file_store    the new file absent, or (without --whole-or-absent) a
//                 start of the blob, never all of it
//   file_append   the records before, then nothing or the whole blob, or
//                 (without --whole-or-absent) a start of the blob
//   file_replace  the old file untouched, no .blobdepot-* file
// Prints what it saw; exit 0 when all holds.
#include <ibase.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
fs::path folder;
long server_pid = 0;
int failures = 0;

void fail(const std::string& what) {
  ++failures;
  std::fprintf(stderr, "FAIL %s\n", what.c_str());
}

bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

// The server process still runs (a zombie has ended).
bool server_runs() {
  std::ifstream stat("/proc/" + std::to_string(server_pid) + "/stat");
  std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

// What the server holds open in `folder` other than `except`: the size of
// the largest, 0 if none. A replacement's new file may have no name
// (O_TMPFILE: "folder/#123 (deleted)") or a temporary one.
std::uintmax_t server_writes_beside(const fs::path& except) {
  std::uintmax_t largest = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(server_pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec, size_ec;
    const fs::path held = fs::read_symlink(it->path(), link_ec);
    if (link_ec || held == except || held.parent_path() != folder) continue;
    const std::uintmax_t n = fs::file_size(it->path(), size_ec);  // the open file, named or not
    if (!size_ec) largest = std::max(largest, n);
  }
  return largest;
}

// Whether the server holds `path` open.
bool server_holds(const fs::path& path) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(server_pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(it->path(), link_ec) == path) return true;
  }
  return false;
}

std::uintmax_t size_of(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file the server's account owns, as the folder is.
void write_file(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  struct stat owner{};
  if (stat(path.parent_path().c_str(), &owner) != 0 || chown(path.c_str(), owner.st_uid, owner.st_gid) != 0)
    fail("cannot give " + path.string() + " to the folder's owner");
}

// The replacement's temporary files in `folder`.
std::vector<fs::path> temporaries() {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().rfind(".blobdepot-", 0) == 0) found.push_back(e.path());
  }
  return found;
}

// Ends the run with the call still in the client library, whose exit
// handlers would wait for it.
[[noreturn]] void abandon(std::thread& runner) {
  runner.detach();
  std::fflush(nullptr);
  std::_Exit(1);
}

double mib(std::uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

class connection {
 public:
  ~connection() {
    // The server is gone: nothing to give back but the client's handles.
    ISC_STATUS_ARRAY st;
    if (tr_ != 0) isc_rollback_transaction(st, &tr_);
    if (db_ != 0) isc_detach_database(st, &db_);
  }

  bool attach() {
    const std::string dpb = server_client::user_dpb();
    return ok(isc_attach_database(st, 0, database.c_str(), &db_, static_cast<short>(dpb.size()), dpb.data()),
              "attach") &&
           ok(isc_start_transaction(st, &tr_, 1, &db_, 0, nullptr), "start");
  }

  // A new blob of `content` in segments of one byte.
  bool blob(const std::string& content, ISC_QUAD& id) {
    isc_blob_handle handle = 0;
    if (!ok(isc_create_blob2(st, &db_, &tr_, &handle, &id, 0, nullptr), "create blob")) return false;
    for (char c : content) {
      if (!ok(isc_put_segment(st, &handle, 1, &c), "put segment")) return false;
    }
    return ok(isc_close_blob(st, &handle), "close blob");
  }

  // Runs `sql` with `in`, fetching its one row into `out` when given; false
  // with the error in `st`.
  bool run(const std::string& sql, XSQLDA* in, XSQLDA* out) {
    isc_stmt_handle stmt = 0;
    if (isc_dsql_allocate_statement(st, &db_, &stmt) != 0) return false;
    bool done = isc_dsql_prepare(st, &tr_, &stmt, 0, sql.c_str(), SQL_DIALECT_V6, nullptr) == 0 &&
                isc_dsql_execute(st, &tr_, &stmt, SQL_DIALECT_V6, in) == 0;
    if (done && out != nullptr) done = isc_dsql_fetch(st, &stmt, SQL_DIALECT_V6, out) == 0;
    ISC_STATUS_ARRAY ignored;
    isc_dsql_free_statement(ignored, &stmt, DSQL_drop);
    return done;
  }

  // The blob of sigterm_blob's one row, stored by the first run: sent once,
  // it serves every routine (its one-byte segments kept).
  bool stored_blob(const std::string& content) {
    sqlda out(1);
    ISC_LONG rows = 0;
    short indicator = 0;
    out[0].sqltype = SQL_LONG + 1;
    out[0].sqllen = sizeof rows;
    out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&rows);
    out[0].sqlind = &indicator;
    if (!ok(run("select count(*) from sigterm_blob", nullptr, out.da) ? 0 : 1, "count")) return false;
    if (rows == 1) return true;
    ISC_QUAD id{};
    if (!blob(content, id)) return false;
    sqlda in(1);
    short present = 0;
    in[0].sqltype = SQL_BLOB + 1;
    in[0].sqllen = sizeof id;
    in[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
    in[0].sqlind = &present;
    return ok(run("insert into sigterm_blob (b) values (?)", in.da, nullptr) ? 0 : 1, "insert") &&
           ok(isc_commit_retaining(st, &tr_), "commit");
  }

  // `routine`(the stored blob, path); false with the error in `st`.
  bool call(const std::string& routine, const std::string& path) {
    sqlda in(1);
    short present = 0;
    in[0].sqltype = SQL_TEXT + 1;
    in[0].sqllen = static_cast<ISC_SHORT>(path.size());
    in[0].sqldata = const_cast<ISC_SCHAR*>(path.data());
    in[0].sqlind = &present;
    sqlda out(1);
    ISC_LONG result = 0;
    short indicator = 0;
    out[0].sqltype = SQL_LONG + 1;
    out[0].sqllen = sizeof result;
    out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&result);
    out[0].sqlind = &indicator;
    const bool done = run("select " + routine + "(b, cast(? as varchar(1000))) from sigterm_blob", in.da, out.da);
    if (done) returned = result;
    return done;
  }

  bool ok(ISC_STATUS result, const char* what) {
    if (result == 0 && !failed(st)) return true;
    fail(std::string(what) + ": " + status_text(st));
    return false;
  }

  ISC_STATUS_ARRAY st{};
  ISC_LONG returned = 0;

 private:
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 6 || (argc == 6 && std::strcmp(argv[5], "--whole-or-absent") != 0)) {
    std::fprintf(stderr, "usage: %s ROUTINE DATABASE FOLDER SERVER_PID [--whole-or-absent]\n", argv[0]);
    return 2;
  }
  const std::string routine = argv[1];
  database = argv[2];
  folder = fs::weakly_canonical(argv[3]);
  server_pid = std::atol(argv[4]);
  const bool whole_or_absent = argc == 6;
  if (routine != "file_store" && routine != "file_append" && routine != "file_replace") {
    std::fprintf(stderr, "ROUTINE: file_store, file_append or file_replace\n");
    return 2;
  }

  std::string content(4u << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 23 + i / 4099 % 3);
  const fs::path target = folder / (routine == "file_store" ? "stored.bin" : routine == "file_append" ? "log.bin" : "replaced.bin");
  std::string before;
  if (routine == "file_append") before = "record 1\nrecord 2\n";
  if (routine == "file_replace") before = "the old content\n";
  if (routine != "file_store") write_file(target, before);

  connection worker;
  if (!worker.attach() || !worker.stored_blob(content)) return 1;

  std::atomic<bool> over{false};
  bool succeeded = false;
  std::thread runner([&] {
    succeeded = worker.call(routine, target.string());
    over = true;
  });
  // Under way: its file open in the server with a first MiB written (for a
  // replacement, the new file beside the target).
  std::uintmax_t at_signal = 0;
  bool under_way = false;
  const auto give_up = clock_type::now() + std::chrono::seconds(60);
  while (!over && clock_type::now() < give_up && !under_way) {
    if (routine == "file_replace") {
      at_signal = server_writes_beside(target);
      under_way = at_signal >= (std::uintmax_t{1} << 20);
    } else {
      at_signal = size_of(target);
      under_way = at_signal >= before.size() + (std::uintmax_t{1} << 20) && server_holds(target);
    }
    if (!under_way) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!under_way) {
    fail(routine + ": never seen under way" + (over ? " (the call ended first)" : ""));
    abandon(runner);
  }

  const auto signalled = clock_type::now();
  if (kill(static_cast<pid_t>(server_pid), SIGTERM) != 0) {
    fail("SIGTERM: " + std::string(std::strerror(errno)));
    abandon(runner);
  }
  const auto limit = signalled + std::chrono::seconds(10);
  while (server_runs() && clock_type::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double seconds = std::chrono::duration<double>(clock_type::now() - signalled).count();
  if (server_runs()) {
    // The caller kills it; the file is still being written.
    fail(routine + ": the server still runs 10 s after SIGTERM");
    abandon(runner);
  }
  runner.join();
  if (succeeded) fail(routine + ": the call reported success (" + std::to_string(worker.returned) + ")");

  const std::string after = read_file(target);
  const bool exists = fs::exists(target);
  std::string left;
  if (routine == "file_store") {
    // A start of the blob is what the in-place write received; all of it
    // would pass for a stored file.
    if (!exists) {
      left = "no file";
    } else if (after.size() < content.size() && content.compare(0, after.size(), after) == 0) {
      left = "a start of the blob, " + std::to_string(after.size()) + " bytes";
      if (whole_or_absent) fail("file_store: a new file left with " + std::to_string(after.size()) + " bytes");
    } else {
      fail("file_store: the file is " + std::to_string(after.size()) + " bytes, not a start of the blob");
    }
  } else if (routine == "file_append") {
    if (after.compare(0, before.size(), before) != 0) {
      fail("file_append: the records before are not intact");
    } else {
      const std::string tail = after.substr(before.size());
      if (tail.empty()) {
        left = "the records before, cut back";
      } else if (tail == content) {
        left = "the records before and the whole blob";
      } else if (tail.size() < content.size() && content.compare(0, tail.size(), tail) == 0) {
        left = "the records before and a start of the blob, " + std::to_string(tail.size()) + " bytes";
        if (whole_or_absent) fail("file_append: a torn record of " + std::to_string(tail.size()) + " bytes");
      } else {
        fail("file_append: " + std::to_string(tail.size()) + " bytes after the records are not the blob");
      }
    }
  } else {
    if (after != before) fail("file_replace: the old file changed");
    left = after == before ? "the old file" : "";
  }
  for (const fs::path& t : temporaries()) fail(routine + ": " + t.filename().string() + " left beside the target");

  std::printf("%s: SIGTERM with %.1f MiB written, the server exited %.2f s later; the call failed (%s); left: %s\n",
              routine.c_str(), mib(at_signal), seconds, succeeded ? "no" : status_text(worker.st).c_str(),
              left.c_str());
  return failures == 0 ? 0 : 1;
}
