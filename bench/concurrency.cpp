// Server throughput under concurrency: N connections at once to a running
// Firebird server, each running one case's statement over and over for a
// bounded time, with its transaction (start, execute, fetch, commit):
// file_load into a table and file_store from a table through each module,
// against the engine's own blob copy (insert ... select) under the same
// concurrency. Operations per second, latency percentiles of one statement,
// and the server's CPU (from /proc/PID/stat) while the case ran.
//
// Each round runs every case once at each connection count, in a random
// order drawn anew each round from the printed seed, after one round that
// is not timed. The engine's copy runs twice under two names: their ratio
// must come out at 1.00 (the order check). Ratios of throughput against
// the copy are taken per round: median [quartiles] n=rounds.
//
//   blobdepot_bench_concurrency DATABASE UDR_DATABASE USER PASSWORD WORKDIR SERVER_PID
//       [--connections 1,2,4,8,16] [--sizes 1024,1048576] [--seconds S] [--rounds N] [--seed N]
//
// DATABASE holds the legacy module's declarations, UDR_DATABASE ("-" for
// none) the UDR module's; both hold tables src(id, data) and dst(data).
// WORKDIR is where the server reads and writes the files.
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dpb.h"
#include "stats.h"

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "concurrency: %s\n", what.c_str());
  std::exit(2);
}

void check(const ISC_STATUS* status, const std::string& what) {
  if (status[0] == 1 && status[1] != 0) {
    std::fprintf(stderr, "concurrency: %s failed\n", what.c_str());
    isc_print_status(status);
    std::exit(2);
  }
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// One attachment with its own status vector: one per thread.
struct connection {
  ISC_STATUS_ARRAY status{};
  isc_db_handle db = 0;

  connection(const std::string& database, const std::string& user, const std::string& password) {
    const std::string dpb = loopback_dpb(user, password);
    isc_attach_database(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
    check(status, "attach " + database);
  }
  connection(const connection&) = delete;
  ~connection() {
    if (db != 0) isc_detach_database(status, &db);
  }

  isc_tr_handle begin() {
    isc_tr_handle tr = 0;
    isc_start_transaction(status, &tr, 1, &db, 0, nullptr);
    check(status, "start transaction");
    return tr;
  }
  void commit(isc_tr_handle& tr) {
    isc_commit_transaction(status, &tr);
    check(status, "commit");
  }
  // A statement without result and parameter, with its own transaction.
  void exec(const std::string& sql) {
    isc_tr_handle tr = begin();
    isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    check(status, sql);
    commit(tr);
  }
};

// A prepared statement with at most one integer column.
struct statement {
  connection& c;
  isc_stmt_handle handle = 0;
  XSQLDA* out = nullptr;
  ISC_LONG value = 0;
  short null_flag = 0;
  std::string sql;

  statement(connection& on, const std::string& text) : c(on), sql(text) {
    isc_dsql_allocate_statement(c.status, &c.db, &handle);
    check(c.status, "allocate statement");
    out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
    out->version = SQLDA_VERSION1;
    out->sqln = 1;
    isc_tr_handle tr = c.begin();
    isc_dsql_prepare(c.status, &tr, &handle, 0, sql.c_str(), SQL_DIALECT_V6, out);
    check(c.status, sql);
    c.commit(tr);
    if (out->sqld > 1) die("one column at most: " + sql);
    if (out->sqld == 1) {
      out->sqlvar[0].sqltype = SQL_LONG + 1;
      out->sqlvar[0].sqllen = sizeof value;
      out->sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
      out->sqlvar[0].sqlind = &null_flag;
    }
  }
  statement(const statement&) = delete;
  ~statement() {
    isc_dsql_free_statement(c.status, &handle, DSQL_drop);
    std::free(out);
  }

  // One statement with its transaction; for a query, its single value.
  ISC_LONG run() {
    isc_tr_handle tr = c.begin();
    isc_dsql_execute(c.status, &tr, &handle, SQL_DIALECT_V6, nullptr);
    check(c.status, sql);
    value = -1;
    if (out->sqld == 1) {
      if (isc_dsql_fetch(c.status, &handle, SQL_DIALECT_V6, out) != 0) die("no row: " + sql);
      isc_dsql_free_statement(c.status, &handle, DSQL_close);
      check(c.status, "close cursor");
    }
    c.commit(tr);
    return value;
  }
};

// The server's CPU time so far, in seconds (user and system).
double server_cpu(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) die("cannot read the server's CPU time (pid " + std::to_string(pid) + ")");
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Fields 3 (state) to 13, then utime (14) and stime (15).
  for (int k = 3; k <= 15 && fields >> field; ++k) {
    if (k == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (k == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<std::uint64_t> parse_list(const char* text) {
  std::vector<std::uint64_t> v;
  for (const char* p = text; *p;) {
    v.push_back(std::strtoull(p, nullptr, 10));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return v;
}

void make_file(const std::string& path, std::uint64_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot create " + path);
  std::vector<unsigned char> block(1 << 16);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 37u + 11u);
  for (std::uint64_t done = 0; done < size; done += block.size())
    std::fwrite(block.data(), std::min<std::uint64_t>(block.size(), size - done), 1, f);
  std::fclose(f);
}

std::uint64_t size_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : ~0ull;
}

// One case: which database, and the statement each connection runs.
struct kind {
  std::string name;
  bool udr;
  bool store;  // file_store: each connection writes its own file
  std::function<std::string(int)> sql;  // by connection number
};

// What one timed run of a case gave.
struct run_result {
  double ops_per_second = 0;
  double cpu_percent = 0;  // the server's, 100 = one core
  std::vector<double> latencies;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7)
    die("usage: blobdepot_bench_concurrency DATABASE UDR_DATABASE USER PASSWORD WORKDIR SERVER_PID [options]");
  const std::string database = argv[1], udr_database = argv[2], user = argv[3], password = argv[4],
                    workdir = argv[5];
  const long server_pid = std::atol(argv[6]);
  std::vector<std::uint64_t> connections{1, 2, 4, 8, 16}, sizes{1024, 1 << 20};
  double seconds = 1.0;
  int reps = 5;
  for (int i = 7; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) die("missing value for " + a);
    const char* v = argv[++i];
    if (a == "--connections") connections = parse_list(v);
    else if (a == "--sizes") sizes = parse_list(v);
    else if (a == "--seconds") seconds = std::atof(v);
    else if (a == "--rounds") reps = std::atoi(v);
    else if (a == "--seed") continue;  // read by seed_from
    else die("unknown option " + a);
  }
  if (connections.empty() || sizes.empty() || seconds <= 0 || reps < 1) die("bad options");
  const bool udr = udr_database != "-";
  const std::uint64_t seed = bench::seed_from(argc, argv);
  bench::shuffler order(seed);
  server_cpu(server_pid);  // fails early on a wrong pid

  std::printf("CONCURRENCY  N connections at once, each running one case for %.2f s per round; %d rounds\n",
              seconds, reps);
  std::printf("seed %llu (--seed %llu repeats this run's orders)\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed));
  std::printf("ops/s: statements with their transactions per second, all connections together (median of\n"
              "rounds); p50/p99: one statement's latency over all rounds; CPU: the server's, 100 %% = one core;\n"
              "vs copy: throughput over the engine's copy's, per round: median [quartiles] n=rounds\n");

  connection setup_legacy(database, user, password);
  std::unique_ptr<connection> setup_udr;
  if (udr) setup_udr = std::make_unique<connection>(udr_database, user, password);
  std::vector<std::string> goals;

  for (std::uint64_t size : sizes) {
    const std::string in = workdir + "/in_" + std::to_string(size) + ".bin";
    make_file(in, size);
    auto out_of = [&](const char* which, int i) {
      return workdir + "/out_" + which + "_" + std::to_string(i) + ".bin";
    };
    for (connection* c : {&setup_legacy, setup_udr.get()}) {
      if (c == nullptr) continue;
      c->exec("delete from src");
      c->exec("delete from dst");
      c->exec("insert into src(id, data) values (1, file_load(" + quoted(in) + "))");
    }
    const std::string load_sql = "insert into dst(data) values (file_load(" + quoted(in) + "))";
    const std::string copy_sql = "insert into dst(data) select data from src where id = 1";
    std::vector<kind> kinds{
        {"engine blob copy (insert..select)", false, false, [&](int) { return copy_sql; }},
        {"file_load into a table (legacy)", false, false, [&](int) { return load_sql; }},
        {"file_store from a table (legacy)", false, true,
         [&](int i) { return "select file_store(data, " + quoted(out_of("legacy", i)) + ") from src where id = 1"; }},
    };
    if (udr) {
      kinds.push_back({"file_load into a table (UDR)", true, false, [&](int) { return load_sql; }});
      kinds.push_back({"file_store from a table (UDR)", true, true, [&](int i) {
                         return "select file_store(data, " + quoted(out_of("udr", i)) + ") from src where id = 1";
                       }});
    }
    kinds.push_back({"engine blob copy, again", false, false, [&](int) { return copy_sql; }});
    const std::size_t count = kinds.size();

    std::printf("\n%llu-byte files\n", static_cast<unsigned long long>(size));
    std::printf("  %-36s %5s %10s %9s %9s %7s %8s   %s\n", "case", "conns", "ops/s", "p50 ms", "p99 ms", "CPU %",
                "scaling", "vs copy");
    std::vector<double> single(count, 0);
    for (std::uint64_t n : connections) {
      // Each connection attaches to both databases and prepares its
      // statements before any timing.
      struct worker {
        std::unique_ptr<connection> legacy, plugin;
        std::vector<std::unique_ptr<statement>> statements;  // by case
      };
      std::vector<worker> workers(n);
      for (std::size_t i = 0; i < n; ++i) {
        worker& w = workers[i];
        w.legacy = std::make_unique<connection>(database, user, password);
        if (udr) w.plugin = std::make_unique<connection>(udr_database, user, password);
        for (const kind& k : kinds)
          w.statements.push_back(
              std::make_unique<statement>(k.udr ? *w.plugin : *w.legacy, k.sql(static_cast<int>(i))));
      }
      std::vector<std::vector<run_result>> results(count);
      for (int r = -1; r < reps; ++r) {
        for (std::size_t at : order.order(count)) {
          const kind& k = kinds[at];
          std::vector<std::vector<double>> latencies(n);
          std::atomic<std::uint64_t> ready{0};
          std::atomic<bool> go{false};
          std::vector<double> ends(n, 0);
          double start = 0;
          std::vector<std::thread> pool;
          for (std::size_t i = 0; i < n; ++i) {
            pool.emplace_back([&, i] {
              statement& s = *workers[i].statements[at];
              ready.fetch_add(1);
              while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
              const double deadline = start + seconds;
              double t = now();
              while (t < deadline) {
                const ISC_LONG rc = s.run();
                const double t1 = now();
                latencies[i].push_back(t1 - t);
                t = t1;
                if (k.store && rc != 0) die(k.name + " returned " + std::to_string(rc));
              }
              ends[i] = t;
            });
          }
          while (ready.load() < n) std::this_thread::yield();
          const double cpu0 = server_cpu(server_pid);
          start = now();
          go.store(true, std::memory_order_release);
          for (auto& t : pool) t.join();
          const double wall = *std::max_element(ends.begin(), ends.end()) - start;
          const double cpu = server_cpu(server_pid) - cpu0;
          run_result result;
          for (auto& l : latencies) result.latencies.insert(result.latencies.end(), l.begin(), l.end());
          result.ops_per_second = static_cast<double>(result.latencies.size()) / wall;
          result.cpu_percent = 100 * cpu / wall;
          // Untimed: what the case wrote is whole, and the table is
          // emptied (its garbage collected) before the next case.
          if (k.store)
            for (std::size_t i = 0; i < n; ++i)
              if (size_of(out_of(k.udr ? "udr" : "legacy", static_cast<int>(i))) != size)
                die(k.name + " wrote a wrong length");
          connection& c = k.udr ? *setup_udr : setup_legacy;
          if (!k.store) {
            c.exec("delete from dst where octet_length(data) = " + std::to_string(size));
            statement left(c, "select count(*) from dst");
            if (left.run() != 0) die(k.name + " inserted a blob of a wrong length");
          }
          if (r >= 0) results[at].push_back(std::move(result));
        }
      }
      auto ops_of = [&](std::size_t at) {
        std::vector<double> v;
        for (const run_result& x : results[at]) v.push_back(x.ops_per_second);
        return v;
      };
      for (std::size_t at = 0; at < count; ++at) {
        std::vector<double> all, cpu;
        for (const run_result& x : results[at]) {
          all.insert(all.end(), x.latencies.begin(), x.latencies.end());
          cpu.push_back(x.cpu_percent);
        }
        const double ops = bench::quantile(ops_of(at), 0.5);
        if (n == connections.front()) single[at] = ops / static_cast<double>(n);
        const bench::spread vs_copy = bench::ratio_spread(ops_of(at), ops_of(0));
        std::printf("  %-36s %5llu %10.1f %9.3f %9.3f %7.0f %8.3f   %s\n", kinds[at].name.c_str(),
                    static_cast<unsigned long long>(n), ops, bench::quantile(all, 0.5) * 1e3,
                    bench::quantile(all, 0.99) * 1e3, bench::quantile(cpu, 0.5),
                    ops / (static_cast<double>(n) * single[at]),
                    at == 0 ? "" : at + 1 == count ? bench::order_check(vs_copy).c_str() : vs_copy.text().c_str());
        std::printf("CONC %llu %llu %zu %.3f %.6f %.6f %.1f\n", static_cast<unsigned long long>(size),
                    static_cast<unsigned long long>(n), at, ops, bench::quantile(all, 0.5),
                    bench::quantile(all, 0.99), bench::quantile(cpu, 0.5));
        // Throughput through either module at least 0.9 of the copy's, at
        // 8 connections and 1 MiB.
        if (n == 8 && size == (1u << 20) && at != 0 && at + 1 != count) {
          goals.push_back("  8 connections, 1 MiB, " + kinds[at].name + " / copy: " + vs_copy.text() +
                          (vs_copy.median >= 0.9 ? "  goal >= 0.90 met" : "  goal >= 0.90 NOT met"));
        }
      }
      std::fflush(stdout);
    }
    for (const kind& k : kinds)
      if (k.store)
        for (std::uint64_t i = 0; i < *std::max_element(connections.begin(), connections.end()); ++i) unlink(out_of(k.udr ? "udr" : "legacy", static_cast<int>(i)).c_str());
    unlink(in.c_str());
  }
  if (!goals.empty()) {
    std::printf("\nthroughput against the engine's copy at 8 connections, 1 MiB\n");
    for (const std::string& g : goals) std::printf("%s\n", g.c_str());
  }
  return 0;
}
