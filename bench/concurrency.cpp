// Server throughput under concurrency: N connections at once to a running
// Firebird server, each running one case's statement over and over for a
// bounded time, with its transaction (start, execute, fetch, commit):
// file_load into a table and file_store from a table through each module,
// against the engine's own blob copy (insert ... select) under the same
// concurrency. Operations per second, latency percentiles of one statement,
// and the server's CPU (from /proc/PID/stat) while the case ran.
//
// Two layouts: every connection in one database per module (where Firebird
// 3's page allocation makes new pages wait for one another: the engine's
// own copy stops scaling there), and a database per connection, where the
// engine scales and the modules can be told apart from it. For each case,
// the server's CPU per statement too, against the copy's.
//
// Each round runs every case once at each connection count, in a random
// order drawn anew each round from the printed seed, after one round that
// is not timed. The engine's copy runs twice under two names: their ratio
// must come out at 1.00 (the order check). Ratios of throughput against
// the copy are taken per round: median [quartiles] n=rounds.
//
//   blobdepot_bench_concurrency DATABASE UDR_DATABASE USER PASSWORD WORKDIR SERVER_PID
//       [--connections 1,2,4,8,16] [--each 1,2,4,8] [--sizes 1024,1048576] [--seconds S]
//       [--rounds N] [--loads-only 1] [--seed N]
//
// DATABASE holds the legacy module's declarations, UDR_DATABASE ("-" for
// none) the UDR module's; both hold tables src(id, data) and dst(data).
// --connections: the counts with every connection in those two; --each:
// the counts with a database per connection, connection i in DATABASE and
// UDR_DATABASE with "_i" before their ".fdb" (made beforehand, as those).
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
  double cpu_per_statement = 0;  // seconds
  std::vector<double> latencies;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7)
    die("usage: blobdepot_bench_concurrency DATABASE UDR_DATABASE USER PASSWORD WORKDIR SERVER_PID [options]");
  const std::string database = argv[1], udr_database = argv[2], user = argv[3], password = argv[4],
                    workdir = argv[5];
  const long server_pid = std::atol(argv[6]);
  std::vector<std::uint64_t> connections{1, 2, 4, 8, 16}, each, sizes{1024, 1 << 20};
  double seconds = 1.0;
  int reps = 5;
  bool loads_only = false;
  for (int i = 7; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) die("missing value for " + a);
    const char* v = argv[++i];
    if (a == "--connections") connections = std::string(v) == "-" ? std::vector<std::uint64_t>{} : parse_list(v);
    else if (a == "--each") each = parse_list(v);
    else if (a == "--loads-only") loads_only = std::string(v) == "1";
    else if (a == "--sizes") sizes = parse_list(v);
    else if (a == "--seconds") seconds = std::atof(v);
    else if (a == "--rounds") reps = std::atoi(v);
    else if (a == "--seed") continue;  // read by seed_from
    else die("unknown option " + a);
  }
  if ((connections.empty() && each.empty()) || sizes.empty() || seconds <= 0 || reps < 1) die("bad options");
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
              "vs copy: throughput over the engine's copy's, per round: median [quartiles] n=rounds;\n"
              "CPU/st: the server's CPU per statement (us), and over the copy's, per round\n");

  // Connection i's database in the layout with one per connection.
  auto own = [](const std::string& db, std::size_t i) {
    const std::size_t dot = db.rfind(".fdb");
    if (dot == std::string::npos) die("a database name without .fdb: " + db);
    return db.substr(0, dot) + "_" + std::to_string(i) + db.substr(dot);
  };
  std::vector<std::string> goals;

  for (std::uint64_t size : sizes) {
    const std::string in = workdir + "/in_" + std::to_string(size) + ".bin";
    make_file(in, size);
    auto out_of = [&](const char* which, int i) {
      return workdir + "/out_" + which + "_" + std::to_string(i) + ".bin";
    };
    // Every database in use holds the file as its src row 1.
    std::size_t most_each = 0;
    for (std::uint64_t n : each) most_each = std::max<std::size_t>(most_each, n);
    std::vector<std::string> names{database};
    if (udr) names.push_back(udr_database);
    for (std::size_t i = 0; i < most_each; ++i) {
      names.push_back(own(database, i));
      if (udr) names.push_back(own(udr_database, i));
    }
    for (const std::string& name : names) {
      connection c(name, user, password);
      c.exec("delete from src");
      c.exec("delete from dst");
      c.exec("insert into src(id, data) values (1, file_load(" + quoted(in) + "))");
    }
    const std::string load_sql = "insert into dst(data) values (file_load(" + quoted(in) + "))";
    const std::string copy_sql = "insert into dst(data) select data from src where id = 1";
    std::vector<kind> kinds{
        {"engine blob copy (insert..select)", false, false, [&](int) { return copy_sql; }},
        {"file_load into a table (legacy)", false, false, [&](int) { return load_sql; }},
        {"file_store from a table (legacy)", false, true,
         [&](int i) { return "select file_store(data, " + quoted(out_of("legacy", i)) + ") from src where id = 1"; }},
    };
    if (loads_only) kinds.pop_back();
    if (udr) {
      kinds.push_back({"file_load into a table (UDR)", true, false, [&](int) { return load_sql; }});
      if (!loads_only)
      kinds.push_back({"file_store from a table (UDR)", true, true, [&](int i) {
                         return "select file_store(data, " + quoted(out_of("udr", i)) + ") from src where id = 1";
                       }});
    }
    kinds.push_back({"engine blob copy, again", false, false, [&](int) { return copy_sql; }});
    const std::size_t count = kinds.size();
    // The plot's column of each case: its place among all six, whichever run.
    auto column_of = [&](std::size_t at) -> std::size_t {
      static const char* const all[] = {"engine blob copy (insert..select)", "file_load into a table (legacy)",
                                        "file_store from a table (legacy)", "file_load into a table (UDR)",
                                        "file_store from a table (UDR)", "engine blob copy, again"};
      for (std::size_t k = 0; k < 6; ++k)
        if (kinds[at].name == all[k]) return k;
      return at;
    };

    struct group {
      std::uint64_t n;
      bool own;  // a database per connection
    };
    std::vector<group> groups;
    for (std::uint64_t n : connections) groups.push_back({n, false});
    for (std::uint64_t n : each) groups.push_back({n, true});
    std::vector<double> single(count, 0), single_each(count, 0);
    for (const group& g : groups) {
      const std::uint64_t n = g.n;
      if (&g == groups.data() || (g.own && !groups[&g - groups.data() - 1].own)) {
        std::ifstream loadavg("/proc/loadavg");
        std::string load1, load5, load15;
        loadavg >> load1 >> load5 >> load15;
        std::printf("\n%llu-byte files, %s (load average %s %s %s)\n", static_cast<unsigned long long>(size),
                    g.own ? "a database per connection" : "every connection in one database per module",
                    load1.c_str(), load5.c_str(), load15.c_str());
        std::printf("  %-36s %5s %10s %9s %9s %7s %8s   %-34s %s\n", "case", "conns", "ops/s", "p50 ms", "p99 ms",
                    "CPU %", "scaling", "vs copy", "CPU/st us, vs copy");
      }
      // Each connection attaches to both databases and prepares its
      // statements before any timing.
      struct worker {
        std::unique_ptr<connection> legacy, plugin;
        std::vector<std::unique_ptr<statement>> statements;  // by case
      };
      std::vector<worker> workers(n);
      for (std::size_t i = 0; i < n; ++i) {
        worker& w = workers[i];
        w.legacy = std::make_unique<connection>(g.own ? own(database, i) : database, user, password);
        if (udr) w.plugin = std::make_unique<connection>(g.own ? own(udr_database, i) : udr_database, user, password);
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
          result.cpu_per_statement = result.latencies.empty() ? 0 : cpu / static_cast<double>(result.latencies.size());
          // Untimed: what the case wrote is whole, and the table is
          // emptied (its garbage collected) before the next case.
          if (k.store)
            for (std::size_t i = 0; i < n; ++i)
              if (size_of(out_of(k.udr ? "udr" : "legacy", static_cast<int>(i))) != size)
                die(k.name + " wrote a wrong length");
          if (!k.store) {
            for (std::size_t i = 0; i < (g.own ? n : 1); ++i) {
              connection& c = k.udr ? *workers[i].plugin : *workers[i].legacy;
              c.exec("delete from dst where octet_length(data) = " + std::to_string(size));
              statement left(c, "select count(*) from dst");
              if (left.run() != 0) die(k.name + " inserted a blob of a wrong length");
            }
          }
          if (r >= 0) results[at].push_back(std::move(result));
        }
      }
      auto ops_of = [&](std::size_t at) {
        std::vector<double> v;
        for (const run_result& x : results[at]) v.push_back(x.ops_per_second);
        return v;
      };
      auto cpu_of = [&](std::size_t at) {
        std::vector<double> v;
        for (const run_result& x : results[at]) v.push_back(x.cpu_per_statement);
        return v;
      };
      for (std::size_t at = 0; at < count; ++at) {
        std::vector<double> all, cpu;
        for (const run_result& x : results[at]) {
          all.insert(all.end(), x.latencies.begin(), x.latencies.end());
          cpu.push_back(x.cpu_percent);
        }
        const double ops = bench::quantile(ops_of(at), 0.5);
        std::vector<double>& first = g.own ? single_each : single;
        if (&g == groups.data() || (g.own && !groups[&g - groups.data() - 1].own)) first[at] = ops / static_cast<double>(n);
        const bench::spread vs_copy = bench::ratio_spread(ops_of(at), ops_of(0));
        const bench::spread cpu_vs_copy = bench::ratio_spread(cpu_of(at), cpu_of(0));
        char cpu_text[96];
        std::snprintf(cpu_text, sizeof cpu_text, "%.0f %s", bench::quantile(cpu_of(at), 0.5) * 1e6,
                      at == 0 ? "" : cpu_vs_copy.text().c_str());
        std::printf("  %-36s %5llu %10.1f %9.3f %9.3f %7.0f %8.3f   %-34s %s\n", kinds[at].name.c_str(),
                    static_cast<unsigned long long>(n), ops, bench::quantile(all, 0.5) * 1e3,
                    bench::quantile(all, 0.99) * 1e3, bench::quantile(cpu, 0.5),
                    ops / (static_cast<double>(n) * first[at]),
                    at == 0 ? "" : at + 1 == count ? bench::order_check(vs_copy).c_str() : vs_copy.text().c_str(),
                    cpu_text);
        std::printf("%s %llu %llu %zu %.3f %.6f %.6f %.1f %.3f\n", g.own ? "CONCEACH" : "CONC",
                    static_cast<unsigned long long>(size), static_cast<unsigned long long>(n), column_of(at), ops,
                    bench::quantile(all, 0.5), bench::quantile(all, 0.99), bench::quantile(cpu, 0.5),
                    bench::quantile(cpu_of(at), 0.5) * 1e6);
        // Loads through either module: with a database per connection, at
        // least 0.90 of the copy's throughput at 8 connections; in every
        // case, at most 1.10 of its CPU per statement.
        const bool load = kinds[at].name.rfind("file_load", 0) == 0;
        const std::string where = std::to_string(n) + (g.own ? " connections, a database each, " : " connections, one database, ") +
                                  std::to_string(size) + " bytes, " + kinds[at].name;
        if (load && g.own && n == 8)
          goals.push_back("  " + where + " / copy, throughput: " + vs_copy.text() +
                          (vs_copy.median >= 0.9 ? "  goal >= 0.90 met" : "  goal >= 0.90 NOT met"));
        if (load)
          goals.push_back("  " + where + " / copy, CPU per statement: " + cpu_vs_copy.text() +
                          (cpu_vs_copy.median <= 1.10 ? "  goal <= 1.10 met" : "  goal <= 1.10 NOT met"));
      }
      std::fflush(stdout);
    }
    for (const kind& k : kinds)
      if (k.store)
        for (const group& g : groups)
          for (std::uint64_t i = 0; i < g.n; ++i) unlink(out_of(k.udr ? "udr" : "legacy", static_cast<int>(i)).c_str());
    unlink(in.c_str());
  }
  if (!goals.empty()) {
    std::printf("\nloads against the engine's copy\n");
    for (const std::string& g : goals) std::printf("%s\n", g.c_str());
  }
  return 0;
}
