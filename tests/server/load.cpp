// A mixed load of all five functions against a running Firebird server:
// several connections at once, each storing blobs of varied sizes and
// segmentations into files of its own, checking the files on disk, loading
// them back, listing and removing them, for a fixed time. The server must
// stay up, every file and blob must be exact, and the server's open
// descriptors must not grow. Prints the figures.
//
//   server_load DATABASE FOLDER SERVER_PID [CLIENTS] [SECONDS]
//
// DATABASE is "host/port:/path.fdb" with the functions declared; FOLDER is
// where the files go (the server must be able to write there); user and
// password come from ISC_USER and ISC_PASSWORD.
#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "isc.h"

namespace {

using server_client::sqlda;
using server_client::status_text;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Connection string and target folder from argv, set once in main before any thread starts and
// then read by every client.
std::string database;
std::string folder;

// Set by the first failure only; every client thread and the main timing loop poll it to stop
// early.
std::atomic<bool> failed{false};
std::mutex report_lock;

// Records the first failure; false, for the caller to return.
bool fail(const std::string& what) {
  // The exchange lets only the first failure print; the lock keeps that message from interleaving
  // with another thread's report.
  std::lock_guard<std::mutex> lock(report_lock);
  if (!failed.exchange(true)) std::fprintf(stderr, "server load: %s\n", what.c_str());
  return false;
}

// Throws nothing: records the failure and reports whether the call worked.
bool ok(const ISC_STATUS* status, const char* what) {
  // An error is status[0] == 1 with a nonzero status[1]; only then is fail called, which records
  // it and yields false. A status of {1, 0, ...} counts as success.
  return status[0] != 1 || status[1] == 0 || fail(std::string(what) + ": " + status_text(status));
}

// For a call written inside: ok(st, isc_call(st, ...), "what").
bool ok(const ISC_STATUS* status, ISC_STATUS, const char* what) { return ok(status, what); }

// Counts the entries of /proc/PID/fd; -1 when the directory cannot be read, for instance once the
// process is gone.
int open_descriptors(long pid) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  // An error part-way through the iteration also gives -1, so a partial count is never returned.
  return ec ? -1 : n;
}

// One connection with the five functions' statements prepared.
class client {
 public:
  client() = default;
  ~client() { detach(); }

  // Attaches, then prepares the five statements inside a transaction that is committed at the end;
  // each round later starts its own transaction with begin().
  bool attach() {
    const std::string dpb = server_client::user_dpb();
    if (!ok(st_, isc_attach_database(st_, 0, database.c_str(), &db_, static_cast<short>(dpb.size()),
                                     dpb.data()),
            "attach"))
      return false;
    if (!begin()) return false;
    // The order fixes the stmt_ indices used below: 0 file_store, 1 file_load, 2 file_list, 3
    // file_remove, 4 version.
    const char* sql[] = {"select file_store(?, ?) from rdb$database",
                         "select file_load(?) from rdb$database",
                         "select file_list(?) from rdb$database",
                         "select file_remove(?) from rdb$database",
                         "select version() from rdb$database"};
    for (int i = 0; i < 5; ++i) {
      if (!ok(st_, isc_dsql_allocate_statement(st_, &db_, &stmt_[i]), "allocate")) return false;
      if (!ok(st_, isc_dsql_prepare(st_, &tr_, &stmt_[i], 0, sql[i], SQL_DIALECT_V6, nullptr),
              sql[i]))
        return false;
    }
    return commit();
  }

  // Statement and database handles are zeroed here, so the destructor's second call skips them.
  void detach() {
    ISC_STATUS_ARRAY st;
    for (auto& s : stmt_) {
      if (s != 0) isc_dsql_free_statement(st, &s, DSQL_drop);
      s = 0;
    }
    // A transaction still open, such as one from a round cut short, is rolled back rather than
    // committed.
    if (tr_ != 0) isc_rollback_transaction(st, &tr_);
    if (db_ != 0) isc_detach_database(st, &db_);
    db_ = 0;
  }

  bool begin() { return ok(st_, isc_start_transaction(st_, &tr_, 1, &db_, 0, nullptr), "start"); }
  bool commit() { return ok(st_, isc_commit_transaction(st_, &tr_), "commit"); }

  // file_store of `content` sent in pieces of `piece` bytes; its result.
  bool store(const std::string& content, std::size_t piece, const std::string& path, int& result) {
    // create_blob2 fills this id, which is then passed to file_store as its blob argument.
    ISC_QUAD blob{};
    isc_blob_handle handle = 0;
    if (!ok(st_, isc_create_blob2(st_, &db_, &tr_, &handle, &blob, 0, nullptr), "create blob"))
      return false;
    // piece is 1..65535, so the cast keeps its value; for example, 100000 bytes in pieces of 40000
    // gives segments of 40000, 40000 and 20000. Empty content puts no segment at all.
    for (std::size_t at = 0; at < content.size(); at += piece) {
      const auto n = static_cast<unsigned short>(std::min(piece, content.size() - at));
      if (!ok(st_, isc_put_segment(st_, &handle, n, content.data() + at), "put segment")) return false;
    }
    if (!ok(st_, isc_close_blob(st_, &handle), "close blob")) return false;
    // One indicator serves both parameters; at 0, neither is NULL.
    sqlda in(2);
    short present = 0;
    // The +1 marks the variable as nullable, which makes the client read sqlind.
    in[0].sqltype = SQL_BLOB + 1;
    in[0].sqllen = sizeof blob;
    in[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&blob);
    in[0].sqlind = &present;
    set_text(in[1], path, present);
    return integer_call(0, in.da, result);
  }

  // file_load or file_list: the blob's content, or `null`.
  bool blob_call(int which, const std::string& path, std::string& content, bool& null) {
    sqlda in(1);
    short present = 0;
    set_text(in[0], path, present);
    sqlda out(1);
    ISC_QUAD blob{};
    short indicator = 0;
    out[0].sqltype = SQL_BLOB + 1;
    out[0].sqllen = sizeof blob;
    out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&blob);
    out[0].sqlind = &indicator;
    if (!row(which, in.da, out.da)) return false;
    // A negative indicator is SQL NULL: there is no blob to open, and content is left empty.
    null = indicator < 0;
    content.clear();
    if (null) return true;
    isc_blob_handle handle = 0;
    if (!ok(st_, isc_open_blob2(st_, &db_, &tr_, &handle, &blob, 0, nullptr), "open blob")) return false;
    // 65535 is the most one segment read can return, since its length is an unsigned short.
    std::vector<char> buffer(65535);
    for (;;) {
      unsigned short got = 0;
      const ISC_STATUS s =
          isc_get_segment(st_, &handle, &got, static_cast<unsigned short>(buffer.size()), buffer.data());
      // isc_segment means the segment was longer than the buffer; the part read is kept and the
      // loop reads the rest, ending only at isc_segstr_eof.
      if (s == isc_segstr_eof) break;
      if (s != 0 && s != isc_segment) {
        ok(st_, "get segment");  // records why
        return false;
      }
      content.append(buffer.data(), got);
    }
    return ok(st_, isc_close_blob(st_, &handle), "close blob");
  }

  bool load(const std::string& path, std::string& content, bool& null) {
    return blob_call(1, path, content, null);
  }
  bool list(const std::string& path, std::string& content, bool& null) {
    return blob_call(2, path, content, null);
  }
  bool remove(const std::string& path, int& result) {
    sqlda in(1);
    short present = 0;
    set_text(in[0], path, present);
    return integer_call(3, in.da, result);
  }
  bool version(int& result) { return integer_call(4, nullptr, result); }

 private:
  // The variable points straight into `text`, so the string must stay alive until row() returns.
  static void set_text(XSQLVAR& var, const std::string& text, short& present) {
    var.sqltype = SQL_TEXT + 1;
    var.sqllen = static_cast<ISC_SHORT>(text.size());
    var.sqldata = const_cast<ISC_SCHAR*>(text.data());
    var.sqlind = &present;
    var.sqlsubtype = 0;
  }

  // Executes, requires exactly one row (fetch status 100 means none), then closes only the cursor,
  // so the prepared statement is reused next round.
  bool row(int which, XSQLDA* in, XSQLDA* out) {
    if (!ok(st_, isc_dsql_execute(st_, &tr_, &stmt_[which], SQL_DIALECT_V6, in), "execute"))
      return false;
    const ISC_STATUS fetched = isc_dsql_fetch(st_, &stmt_[which], SQL_DIALECT_V6, out);
    if (fetched != 0) return fail("fetch: " + (fetched == 100 ? std::string("no row") : status_text(st_)));
    return ok(st_, isc_dsql_free_statement(st_, &stmt_[which], DSQL_close), "close cursor");
  }

  bool integer_call(int which, XSQLDA* in, int& result) {
    sqlda out(1);
    ISC_LONG value = 0;
    short indicator = 0;
    out[0].sqltype = SQL_LONG + 1;
    out[0].sqllen = sizeof value;
    out[0].sqlscale = 0;
    out[0].sqldata = reinterpret_cast<ISC_SCHAR*>(&value);
    out[0].sqlind = &indicator;
    if (!row(which, in, out.da)) return false;
    // A NULL result becomes -9999, which none of the checks in round_trip accepts.
    result = indicator < 0 ? -9999 : static_cast<int>(value);
    return true;
  }

  // One status vector per connection; each client is used by a single thread.
  ISC_STATUS_ARRAY st_{};
  isc_db_handle db_ = 0;
  isc_tr_handle tr_ = 0;
  isc_stmt_handle stmt_[5] = {};
};

// A xorshift64 generator; state must start nonzero, or it stays zero.
struct generator {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t size() {
    // Sizes are 0 in one case out of 8, up to 100 bytes, 4–16 KiB pages, 65535–65537 bytes around
    // the segment limit, under 1 MiB, and, in three cases out of 8, under 256 KiB.
    switch (next() % 8) {
      case 0: return 0;
      case 1: return 1 + next() % 100;
      case 2: return 4096 * (1 + next() % 4);
      case 3: return 65535 + next() % 3;
      case 4: return next() % (1 << 20);
      default: return next() % (256 << 10);
    }
  }
  std::string content(std::size_t n) {
    std::string s(n, '\0');
    // Each draw fills 8 bytes; the last copy is shorter, so n = 10 uses 8 bytes and then 2.
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t v = next();
      std::memcpy(&s[i], &v, std::min<std::size_t>(8, n - i));
    }
    return s;
  }
};

// Shared by every client thread, so each field is atomic.
struct totals {
  std::atomic<long> calls{0};
  std::atomic<long long> stored{0};
  std::atomic<long long> loaded{0};
  std::atomic<long> rounds{0};
};

// Both phases of the run meet here: every client has done its first round
// (or has finished), then the main thread lets them go on.
class gate {
 public:
  explicit gate(int parties) : waiting_for_(parties) {}
  // Remembers the current round, so only open() bumping round_ releases the caller, not a spurious
  // wake. The last arrival wakes wait_all_arrived.
  void arrive_and_wait() {
    std::unique_lock<std::mutex> lock(m_);
    const int round = round_;
    if (--waiting_for_ == 0) cv_.notify_all();
    cv_.wait(lock, [&] { return round_ != round; });
  }
  // Returns once every party has arrived; the parties stay held until open().
  void wait_all_arrived() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return waiting_for_ == 0; });
  }
  // Resets the count so the same gate can be used again, then releases everyone waiting in the
  // current round.
  void open(int parties) {
    std::lock_guard<std::mutex> lock(m_);
    waiting_for_ = parties;
    ++round_;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_for_;
  int round_ = 0;
};

std::string read_file(const std::string& path, bool& present) {
  std::ifstream in(path, std::ios::binary);
  // An unopenable file sets present to false and returns an empty string.
  present = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One round of all five functions on this client's own file.
bool round_trip(client& c, generator& gen, int id, long round, totals& t) {
  const std::string own = folder + "/c" + std::to_string(id);
  // File names are unique per round, but folders recycle among seven r* chains; round 9 writes
  // c<id>/r2/sub/blob-9.bin.
  const std::string dir = own + "/r" + std::to_string(round % 7) + "/sub";
  const std::string path = dir + "/blob-" + std::to_string(round) + ".bin";
  const std::string content = gen.content(gen.size());
  const std::size_t piece = 1 + gen.next() % 65535;
  if (!c.begin()) return false;
  int result = 0;
  if (!c.store(content, piece, path, result)) return false;
  if (result != 0) return fail("file_store gave " + std::to_string(result) + " for " + path);
  bool present = false;
  if (read_file(path, present) != content || !present)
    return fail("the stored file differs: " + path);
  std::string loaded;
  bool null = true;
  if (!c.load(path, loaded, null)) return false;
  if (null || loaded != content) return fail("file_load differs: " + path);
  std::string listing;
  if (!c.list(dir, listing, null)) return false;
  // A matching line looks like "f\t300\t...\tblob-4.bin\n"; its head and tail are searched
  // separately.
  const std::string line_tail = "\t" + path.substr(dir.size() + 1) + "\n";
  const std::string line_head = "f\t" + std::to_string(content.size()) + "\t";
  if (null || listing.find(line_tail) == std::string::npos ||
      listing.find(line_head) == std::string::npos)
    return fail("file_list lacks the file: " + dir + "\n" + listing);
  if (!c.remove(path, result)) return false;
  // Success is both result 0 and the file gone from disk.
  if (result != 0 || fs::exists(path)) return fail("file_remove gave " + std::to_string(result));
  // Loading the removed path must now give NULL.
  if (!c.load(path, loaded, null)) return false;
  if (!null) return fail("file_load of a removed file is not NULL");
  if (!c.version(result)) return false;
  if (result != 2) return fail("version gave " + std::to_string(result));
  if (!c.commit()) return false;
  // Six calls per round: store, load, list, remove, the second load and version.
  t.calls += 6;
  t.stored += static_cast<long long>(content.size());
  t.loaded += static_cast<long long>(content.size());
  ++t.rounds;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s DATABASE FOLDER SERVER_PID [CLIENTS] [SECONDS]\n", argv[0]);
    return 2;
  }
  database = argv[1];
  folder = argv[2];
  // A non-numeric pid parses as 0; counting then gives -1 and is reported as a failure.
  const long server_pid = std::atol(argv[3]);
  const int clients = argc > 4 ? std::atoi(argv[4]) : 8;
  const int seconds = argc > 5 ? std::atoi(argv[5]) : 60;
  if (clients < 1 || clients > 64 || seconds < 1 || seconds > 3600) {
    std::fprintf(stderr, "server load: 1-64 clients, 1-3600 seconds\n");
    return 2;
  }

  totals t;
  // Round 0 runs before warm, so the server's baseline descriptors include every connection and
  // its first files.
  gate warm(clients);
  gate done(clients);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int id = 0; id < clients; ++id) {
    threads.emplace_back([&, id] {
      client c;
      generator gen{0x2545F4914F6CDD1DULL * static_cast<std::uint64_t>(id + 1)};
      // A thread whose attach or first round failed still arrives at both gates, so main never
      // waits forever.
      bool alive = c.attach() && round_trip(c, gen, id, 0, t);
      warm.arrive_and_wait();
      // Stops on this thread's own failure, the main thread's stop, or any other thread's failure.
      for (long round = 1; alive && !stop.load() && !failed.load(); ++round)
        alive = round_trip(c, gen, id, round, t);
      // Still connected while the server's descriptors are counted.
      done.arrive_and_wait();
      c.detach();
    });
  }

  warm.wait_all_arrived();
  // The baseline is counted before the timed phase starts, with every client attached and idle at
  // the gate.
  const int fds_before = open_descriptors(server_pid);
  const auto start = clock_type::now();
  warm.open(clients);
  int fds_peak = fds_before;
  while (clock_type::now() - start < std::chrono::seconds(seconds) && !failed.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Sampled every 250 ms while the load runs; the peak is only printed, never checked.
    fds_peak = std::max(fds_peak, open_descriptors(server_pid));
  }
  stop = true;
  // Waits until every thread has left its loop but is still attached, so the count after is taken
  // under the same conditions as the one before.
  done.wait_all_arrived();
  const double elapsed = std::chrono::duration<double>(clock_type::now() - start).count();
  const int fds_after = open_descriptors(server_pid);
  // Only now may the threads detach.
  done.open(clients);
  for (auto& th : threads) th.join();

  // The server is still there and still answers.
  bool answers = false;
  // A readable /proc fd directory shows the process still exists before a new connection is tried.
  if (open_descriptors(server_pid) >= 0) {
    client probe;
    int v = 0;
    // The probe must attach, run version inside a transaction, get 2 and commit.
    answers = probe.attach() && probe.begin() && probe.version(v) && v == 2 && probe.commit();
  }
  if (!answers) fail("the server does not answer after the load");
  if (fds_before < 0 || fds_after < 0) fail("cannot count the server's descriptors");
  // Any growth fails; an equal or smaller count passes.
  if (fds_after > fds_before)
    fail("the server's descriptors grew from " + std::to_string(fds_before) + " to " +
         std::to_string(fds_after));

  std::printf("server load: %d connections, %.1f s, %ld rounds, %ld calls, %lld bytes stored, "
              "%lld bytes loaded\n",
              clients, elapsed, t.rounds.load(), t.calls.load(), t.stored.load(), t.loaded.load());
  std::printf("server load: server descriptors %d before, %d at most, %d after\n", fds_before,
              fds_peak, fds_after);
  if (failed.load()) {
    std::printf("server load: FAILED\n");
    return 1;
  }
  std::printf("server load: every file and blob exact, nothing lost, server up\n");
  return 0;
}
