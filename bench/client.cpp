// End to end in a running Firebird server: the modules' functions called from
// SQL against the engine's own blob copy, and against what users do without
// the modules: a client that reads the file and sends it as a blob
// parameter, and one that reads the blob and writes the file. One connection
// per database; each round runs every case once, in a random order drawn
// anew each round from the printed seed (--seed repeats it), after one round
// that is not timed; each time is that of one statement with its
// transaction (start, execute, fetch, commit), as a client sees it. Ratios
// are medians of per-round quotients with their quartiles. The legacy load
// runs twice under two names: their ratio must come out at 1.00 (the order
// check).
//
//   blobdepot_bench_client DATABASE USER PASSWORD WORKDIR [--sizes a,b,...]
//       [--udr-database DATABASE] [--reps N] [--small-reps N] [--big-reps N]
//       [--list-dir DIR --entries N] [--segment BYTES] [--only CASES] [--seed N] [--batch N]
// --only runs just the named cases (load, copy, upload, store, download,
// udr-load, udr-store, loads, udr-loads, again), for a profiler attached to
// the server:
//   perf record -g -p SERVER_PID & blobdepot_bench_client ... --only udr-load --sizes 1024 --small-reps 300
// Files under 1 MiB get --small-reps rounds (their times are short and move
// most), each turn of a case --batch statements (default 10); files of
// 64 MiB and more --big-reps, the others --reps, one statement a turn.
//
// DATABASE holds the legacy module's declarations, the one named by
// --udr-database the UDR module's (the same names, so each needs its own
// database); both hold tables src(id, data) and dst(data). WORKDIR is where
// the server can read and write files.
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dpb.h"
#include "stats.h"

namespace {

using bench::ratio_spread;
using bench::spread;

ISC_STATUS_ARRAY status;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "client: %s\n", what.c_str());
  std::exit(2);
}

void check(const char* what) {
  if (status[0] == 1 && status[1] != 0) {
    std::fprintf(stderr, "client: %s failed\n", what);
    isc_print_status(status);
    std::exit(2);
  }
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

isc_tr_handle begin(isc_db_handle& db) {
  isc_tr_handle tr = 0;
  isc_start_transaction(status, &tr, 1, &db, 0, nullptr);
  check("start transaction");
  return tr;
}

void commit(isc_tr_handle& tr) {
  isc_commit_transaction(status, &tr);
  check("commit");
}

// A prepared statement with at most one output column and one parameter.
struct statement {
  isc_db_handle& db;
  isc_stmt_handle handle = 0;
  XSQLDA* out = nullptr;
  XSQLDA* in = nullptr;
  short null_flag = 0;
  alignas(8) char scratch[64];

  statement(isc_db_handle& database, const std::string& sql) : db(database) {
    isc_dsql_allocate_statement(status, &db, &handle);
    check("allocate statement");
    out = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
    out->version = SQLDA_VERSION1;
    out->sqln = 1;
    in = static_cast<XSQLDA*>(std::calloc(1, XSQLDA_LENGTH(1)));
    in->version = SQLDA_VERSION1;
    in->sqln = 1;
    isc_tr_handle tr = begin(db);
    isc_dsql_prepare(status, &tr, &handle, 0, sql.c_str(), SQL_DIALECT_V6, out);
    check(sql.c_str());
    isc_dsql_describe_bind(status, &handle, SQL_DIALECT_V6, in);
    check("describe bind");
    commit(tr);
    for (XSQLDA* d : {out, in})
      if (d->sqld > 1) die("one column and one parameter at most: " + sql);
  }
  statement(const statement&) = delete;
  ~statement() {
    isc_dsql_free_statement(status, &handle, DSQL_drop);
    std::free(out);
    std::free(in);
  }

  // Runs the statement; for a query, fetches its single row into `value`.
  void run(isc_tr_handle& tr, void* value = nullptr, void* parameter = nullptr) {
    if (in->sqld == 1) {
      in->sqlvar[0].sqldata = static_cast<char*>(parameter);
      in->sqlvar[0].sqlind = &null_flag;
    }
    if (out->sqld == 1) {
      // A value nobody asked for still needs room to arrive in.
      if (value == nullptr && out->sqlvar[0].sqllen > static_cast<short>(sizeof scratch)) die("no room for a value");
      out->sqlvar[0].sqldata = static_cast<char*>(value != nullptr ? value : scratch);
      out->sqlvar[0].sqlind = &null_flag;
    }
    isc_dsql_execute(status, &tr, &handle, SQL_DIALECT_V6, in->sqld == 1 ? in : nullptr);
    check("execute");
    if (out->sqld == 1) {
      if (isc_dsql_fetch(status, &handle, SQL_DIALECT_V6, out) != 0) die("no row");
      isc_dsql_free_statement(status, &handle, DSQL_close);
      check("close cursor");
    }
  }
};

void exec(isc_db_handle& db, const std::string& sql) {
  statement s(db, sql);
  isc_tr_handle tr = begin(db);
  s.run(tr);
  commit(tr);
}

std::string file_of(const std::string& workdir, std::uint64_t size) {
  return workdir + "/in_" + std::to_string(size) + ".bin";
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

// What users do without the module: the file read here, sent as a blob.
void client_upload(statement& insert, const std::string& path, std::size_t segment) {
  std::vector<char> buffer(segment);
  isc_tr_handle tr = begin(insert.db);
  isc_blob_handle blob = 0;
  ISC_QUAD id;
  isc_create_blob2(status, &insert.db, &tr, &blob, &id, 0, nullptr);
  check("create blob");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) die("cannot open " + path);
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
    isc_put_segment(status, &blob, static_cast<unsigned short>(n), buffer.data());
    check("put segment");
  }
  std::fclose(f);
  isc_close_blob(status, &blob);
  check("close blob");
  insert.run(tr, nullptr, &id);
  commit(tr);
}

// ... and the blob read here, written to the file.
void client_download(statement& select, const std::string& path, std::size_t segment) {
  std::vector<char> buffer(segment);
  isc_tr_handle tr = begin(select.db);
  ISC_QUAD id;
  select.run(tr, &id);
  isc_blob_handle blob = 0;
  isc_open_blob2(status, &select.db, &tr, &blob, &id, 0, nullptr);
  check("open blob");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot create " + path);
  for (;;) {
    unsigned short got = 0;
    ISC_STATUS rc = isc_get_segment(status, &blob, &got, static_cast<unsigned short>(buffer.size()), buffer.data());
    if (rc != 0 && rc != isc_segment) {
      if (rc == isc_segstr_eof) break;
      check("get segment");
    }
    if (got != 0 && std::fwrite(buffer.data(), got, 1, f) != 1) die("cannot write " + path);
  }
  std::fclose(f);
  isc_close_blob(status, &blob);
  check("close blob");
  commit(tr);
}

// Reads a whole blob in the client; returns its length.
std::uint64_t drain(isc_db_handle& db, isc_tr_handle& tr, ISC_QUAD& id) {
  static char buffer[65535];
  isc_blob_handle blob = 0;
  isc_open_blob2(status, &db, &tr, &blob, &id, 0, nullptr);
  check("open blob");
  std::uint64_t total = 0;
  for (;;) {
    unsigned short got = 0;
    ISC_STATUS rc = isc_get_segment(status, &blob, &got, sizeof buffer, buffer);
    total += got;
    if (rc == isc_segstr_eof) break;
    if (rc != 0 && rc != isc_segment) check("get segment");
  }
  isc_close_blob(status, &blob);
  return total;
}

struct timed {
  const char* name;
  std::function<void()> run;
  std::function<void()> verify;  // untimed
  std::vector<double> seconds;
};

bench::shuffler* order = nullptr;

// Every case once per round, in a new random order each round; round -1 is
// not timed (a statement's first run prepares what later ones reuse). A
// case's turn runs `batch` statements back to back and counts their mean:
// short statements vary more than the differences sought.
void rounds(std::vector<timed>& cases, int reps, int batch = 1) {
  for (int r = -1; r < reps; ++r) {
    for (std::size_t k : order->order(cases.size())) {
      timed& c = cases[k];
      double t0 = now();
      for (int b = 0; b < batch; ++b) c.run();
      if (r >= 0) c.seconds.push_back((now() - t0) / batch);
      if (c.verify) c.verify();
    }
  }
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

std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

isc_db_handle attach(const std::string& database, const std::string& user, const std::string& password) {
  const std::string dpb = loopback_dpb(user, password);
  isc_db_handle db = 0;
  isc_attach_database(status, 0, database.c_str(), &db, static_cast<short>(dpb.size()), dpb.data());
  check("attach");
  return db;
}

ISC_INT64 single_number(isc_db_handle& db, const std::string& sql) {
  statement s(db, sql);
  isc_tr_handle tr = begin(db);
  ISC_INT64 value = -1;
  s.out->sqlvar[0].sqltype = SQL_INT64;
  s.out->sqlvar[0].sqllen = 8;
  s.run(tr, &value);
  commit(tr);
  return value;
}

// The database's src row 1 holds the file, loaded by its own module.
void seed(isc_db_handle& db, const std::string& in, std::uint64_t size) {
  exec(db, "delete from src");
  exec(db, "insert into src(id, data) values (1, file_load(" + quoted(in) + "))");
  if (static_cast<std::uint64_t>(single_number(db, "select octet_length(data) from src where id = 1")) != size)
    die("the seed blob has a wrong length");
}

// Loads per statement in the "calls" cases: the cost of one call, without
// that of a statement and its transaction around each.
constexpr int calls_per_statement = 1000;

// One module's statements on its own database.
struct module_cases {
  statement load;
  statement store;
  statement loads;  // calls_per_statement loads in one statement
  module_cases(isc_db_handle& db, const std::string& in, const std::string& out)
      : load(db, "insert into dst(data) values (file_load(" + quoted(in) + "))"),
        store(db, "select file_store(data, " + quoted(out) + ") from src where id = 1"),
        loads(db, "execute block as declare i integer = 0; begin while (i < " +
                      std::to_string(calls_per_statement) + ") do begin insert into dst(data) values (file_load(" +
                      quoted(in) + ")); i = i + 1; end end") {
    store.out->sqlvar[0].sqltype = SQL_LONG;
    store.out->sqlvar[0].sqllen = 4;
  }
};

// `calls_per_statement` times `body` in one statement.
std::string calls_of(const std::string& declare, const std::string& body) {
  return "execute block as declare i integer = 0; " + declare + " begin while (i < " +
         std::to_string(calls_per_statement) + ") do begin " + body + " i = i + 1; end end";
}

void run_one(statement& s) {
  isc_tr_handle tr = begin(s.db);
  s.run(tr);
  commit(tr);
}

void run_store(statement& s) {
  isc_tr_handle tr = begin(s.db);
  ISC_LONG rc = -99;
  s.run(tr, &rc);
  commit(tr);
  if (rc != 0) die("file_store returned " + std::to_string(rc));
}

// "0.123 [0.100-0.150] n=9", with a goal on the median "... goal <= 1.1 met"
std::string figure(const spread& ratio, const char* goal = nullptr, double most = 0) {
  std::string text = ratio.text();
  if (goal != nullptr) text += std::string("  goal ") + goal + (ratio.median <= most ? " met" : " NOT met");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) die("usage: blobdepot_bench_client DATABASE USER PASSWORD WORKDIR [options]");
  std::string database = argv[1], user = argv[2], password = argv[3], workdir = argv[4];
  std::vector<std::uint64_t> sizes{1 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 16 << 20, 64 << 20, 256 << 20};
  int reps = 9, small_reps = 41, big_reps = 5, batch = 10;
  std::string list_dir, udr_database, quiet_database, only;
  bool probe = false;
  unsigned entries = 0;
  std::size_t segment = 32768;
  for (int i = 5; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) die("missing value for " + a);
    const char* v = argv[++i];
    if (a == "--sizes") sizes = parse_list(v);
    else if (a == "--udr-database") udr_database = v;
    else if (a == "--quiet-database") quiet_database = v;
    else if (a == "--probe") probe = std::string(v) == "1";
    else if (a == "--reps") reps = std::atoi(v);
    else if (a == "--small-reps") small_reps = std::atoi(v);
    else if (a == "--batch") batch = std::atoi(v);
    else if (a == "--big-reps") big_reps = std::atoi(v);
    else if (a == "--list-dir") list_dir = v;
    else if (a == "--entries") entries = static_cast<unsigned>(std::atoi(v));
    else if (a == "--segment") segment = static_cast<std::size_t>(std::atoi(v));
    else if (a == "--only") only = "," + std::string(v) + ",";
    else if (a == "--seed") continue;  // read by seed_from
    else die("unknown option " + a);
  }
  if (segment < 1 || segment > 65535) die("segment out of range");

  const std::uint64_t order_seed = bench::seed_from(argc, argv);
  bench::shuffler orders(order_seed);
  order = &orders;
  isc_db_handle legacy_db = attach(database, user, password);
  isc_db_handle udr_db = udr_database.empty() ? 0 : attach(udr_database, user, password);
  const bool udr = udr_db != 0;
  // The legacy module's database on a server with BugcheckAbort = 1, where
  // the engine makes no signal-mask calls around an external function.
  isc_db_handle quiet_db = quiet_database.empty() ? 0 : attach(quiet_database, user, password);

  std::printf("seed %llu (--seed %llu repeats this run's orders)\n", static_cast<unsigned long long>(order_seed),
              static_cast<unsigned long long>(order_seed));
  std::printf("END TO END  median seconds of one statement with its transaction, and MiB/s\n");
  std::printf("  client segments of %zu bytes; the engine copy and the client paths run on the legacy\n"
              "  module's database\n", segment);
  std::printf("  %-10s %-38s %12s %10s\n", "size", "case", "median s", "MiB/s");
  std::vector<std::string> data_lines;
  std::vector<std::string> ratio_lines;
  std::vector<std::string> udr_lines;
  const std::string out_module = workdir + "/out_module.bin", out_udr = workdir + "/out_udr.bin",
                    out_client = workdir + "/out_client.bin";
  for (std::uint64_t size : sizes) {
    const std::string in = file_of(workdir, size);
    make_file(in, size);
    seed(legacy_db, in, size);
    if (udr) seed(udr_db, in, size);
    module_cases legacy(legacy_db, in, out_module);
    statement copy(legacy_db, "insert into dst(data) select data from src where id = 1");
    statement upload(legacy_db, "insert into dst(data) values (?)");
    statement download(legacy_db, "select data from src where id = 1");
    upload.in->sqlvar[0].sqltype = SQL_BLOB;
    upload.in->sqlvar[0].sqllen = sizeof(ISC_QUAD);
    download.out->sqlvar[0].sqltype = SQL_BLOB;

    auto written = [size](const std::string& path, const char* what) {
      return [path, size, what] {
        if (size_of(path) != size) die(std::string(what) + " wrote a wrong length");
      };
    };
    // Fixed places: the ratios below name them. The legacy load's twin, last,
    // is the order check.
    enum { load_at, copy_at, upload_at, store_at, download_at, udr_load_at, udr_store_at, loads_at, udr_loads_at };
    std::vector<timed> cases{
        {"file_load into a table (legacy)", [&] { run_one(legacy.load); }, {}, {}},
        {"engine blob copy (insert..select)", [&] { run_one(copy); }, {}, {}},
        {"client upload (read file, blob param)", [&] { client_upload(upload, in, segment); }, {}, {}},
        {"file_store from a table (legacy)", [&] { run_store(legacy.store); }, written(out_module, "file_store"),
         {}},
        {"client download (read blob, write file)", [&] { client_download(download, out_client, segment); },
         written(out_client, "the download"), {}},
    };
    std::vector<std::string> keys{"load", "copy", "upload", "store", "download"};
    std::unique_ptr<module_cases> plugin, quiet;
    std::vector<std::unique_ptr<statement>> probes;
    constexpr std::size_t none = ~std::size_t{0};
    std::size_t udr_loads_twin_at = none, quiet_loads_at = none, p4095_at = none, p8191_at = none,
                empty_blob_at = none, call_only_at = none;
    if (udr) {
      plugin = std::make_unique<module_cases>(udr_db, in, out_udr);
      cases.push_back({"file_load into a table (UDR)", [&] { run_one(plugin->load); }, {}, {}});
      cases.push_back({"file_store from a table (UDR)", [&] { run_store(plugin->store); },
                       written(out_udr, "the UDR file_store"), {}});
      keys.insert(keys.end(), {"udr-load", "udr-store"});
      // What one call costs, apart from its statement: small files only.
      if (size == 1024) {
        cases.push_back({"1000 file_load in one statement (legacy)", [&] { run_one(legacy.loads); }, {}, {}});
        cases.push_back({"1000 file_load in one statement (UDR)", [&] { run_one(plugin->loads); }, {}, {}});
        keys.insert(keys.end(), {"loads", "udr-loads"});
        auto add_case = [&](std::size_t& at, const char* name, const char* key, statement& st) {
          at = cases.size();
          cases.push_back({name, [&st] { run_one(st); }, {}, {}});
          keys.push_back(key);
        };
        add_case(udr_loads_twin_at, "1000 file_load (UDR, again)", "udr-loads-again", plugin->loads);
        if (quiet_db != 0) {
          quiet = std::make_unique<module_cases>(quiet_db, in, out_module);
          add_case(quiet_loads_at, "1000 file_load (legacy, BugcheckAbort)", "quiet-loads", quiet->loads);
        }
        if (probe) {
          probes.clear();
          for (const char* bytes : {"4095", "8191"})
            probes.push_back(std::make_unique<statement>(
                udr_db, calls_of("", "insert into dst(data) values (file_load_" + std::string(bytes) + "(" +
                                         quoted(in) + "));")));
          probes.push_back(std::make_unique<statement>(udr_db, calls_of("declare b blob;", "b = empty_blob();")));
          probes.push_back(std::make_unique<statement>(udr_db, calls_of("declare v integer;", "v = call_only();")));
          add_case(p4095_at, "1000 file_load (UDR, path 4,095)", "p4095", *probes[0]);
          add_case(p8191_at, "1000 file_load (UDR, path 8,191)", "p8191", *probes[1]);
          add_case(empty_blob_at, "1000 empty_blob() (UDR probe)", "empty-blob", *probes[2]);
          add_case(call_only_at, "1000 call_only() (UDR probe)", "call-only", *probes[3]);
        }
      }
    }
    cases.push_back({"file_load into a table (legacy, again)", [&] { run_one(legacy.load); }, {}, {}});
    keys.push_back("again");
    const std::size_t twin_at = cases.size() - 1;
    const int case_reps = size >= (64u << 20) ? big_reps : size < (1u << 20) ? small_reps : reps;
    const int case_batch = size < (1u << 20) ? batch : 1;
    if (!only.empty()) {
      std::vector<timed> chosen;
      for (std::size_t k = 0; k < cases.size(); ++k)
        if (only.find("," + keys[k] + ",") != std::string::npos) chosen.push_back(cases[k]);
      rounds(chosen, case_reps, case_batch);
      for (const timed& c : chosen)
        std::printf("  %-10llu %-38s %12.6f\n", static_cast<unsigned long long>(size), c.name, median(c.seconds));
      for (isc_db_handle* db : {&legacy_db, &udr_db, &quiet_db})
        if (*db != 0) exec(*db, "delete from dst");
      continue;
    }
    rounds(cases, case_reps, case_batch);
    // Every blob inserted holds the whole file.
    for (isc_db_handle* db : {&legacy_db, &udr_db, &quiet_db}) {
      if (*db == 0) continue;
      if (single_number(*db, "select count(*) from dst where octet_length(data) <> " + std::to_string(size)) != 0)
        die("a blob in dst has a wrong length");
    }
    const double mib = static_cast<double>(size) / (1 << 20);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const timed& c = cases[k];
      double m = median(c.seconds);
      const bool many = k == loads_at || k == udr_loads_at || (k > udr_loads_at && k != twin_at);
      std::printf("  %-10llu %-38s %12.6f %10.1f\n", static_cast<unsigned long long>(size), c.name, m,
                  mib * (many && k != twin_at ? calls_per_statement : 1) / m);
    }
    auto time_of = [&](std::size_t at) { return median(cases[at].seconds); };
    // The plot's columns: size, then load copy upload store download udr-load udr-store.
    std::string line = "DATA " + std::to_string(size);
    for (std::size_t at = load_at; at <= udr_store_at; ++at) {
      char field[64];
      std::snprintf(field, sizeof field, " %.6f", time_of(at));
      line += udr || at < udr_load_at ? field : " nan";
    }
    data_lines.push_back(line);
    auto per_round = [&](std::size_t a, std::size_t b) { return ratio_spread(cases[a].seconds, cases[b].seconds); };
    const unsigned long long n = size;
    auto add = [&](std::vector<std::string>& to, const char* what, const std::string& text) {
      char head[96];
      std::snprintf(head, sizeof head, "  %-10llu %-28s ", n, what);
      to.push_back(head + text);
    };
    add(ratio_lines, "legacy load / copy", figure(per_round(load_at, copy_at)));
    add(ratio_lines, "legacy load / upload", figure(per_round(load_at, upload_at)));
    add(ratio_lines, "legacy store / download", figure(per_round(store_at, download_at)));
    add(ratio_lines, "order check: load / again", bench::order_check(per_round(load_at, twin_at)));
    if (udr) {
      add(udr_lines, "UDR load / copy",
          size >= (64u << 10) ? figure(per_round(udr_load_at, copy_at), "<= 1.10", 1.10)
                              : figure(per_round(udr_load_at, copy_at)));
      add(udr_lines, "UDR load / legacy load",
          size == 1024 ? figure(per_round(udr_load_at, load_at), "<= 1.00 per statement", 1.00)
                       : figure(per_round(udr_load_at, load_at)));
      add(udr_lines, "UDR store / legacy store", figure(per_round(udr_store_at, store_at)));
      if (twin_at > udr_loads_at) {
        char calls[96];
        std::snprintf(calls, sizeof calls, "   (%.1f against %.1f us per call)",
                      time_of(udr_loads_at) * 1e6 / calls_per_statement, time_of(loads_at) * 1e6 / calls_per_statement);
        add(udr_lines, "UDR / legacy, 1000 loads", figure(per_round(udr_loads_at, loads_at), "<= 0.65 per call", 0.65) + calls);
        add(udr_lines, "order check: UDR 1000 loads / again", bench::order_check(per_round(udr_loads_at, udr_loads_twin_at)));
        auto per_call = [&](std::size_t at) { return time_of(at) * 1e6 / calls_per_statement; };
        if (quiet_loads_at != none) {
          std::snprintf(calls, sizeof calls, "   (%.1f against %.1f us per call)", per_call(udr_loads_at),
                        per_call(quiet_loads_at));
          add(udr_lines, "UDR / legacy w/o signal work",
              figure(per_round(udr_loads_at, quiet_loads_at), "<= 1.20 per call", 1.20) + calls);
          add(udr_lines, "legacy BugcheckAbort / default", figure(per_round(quiet_loads_at, loads_at)));
        }
        if (p4095_at != none) {
          add(udr_lines, "UDR path 4,095 / 32,765", figure(per_round(p4095_at, udr_loads_at)));
          add(udr_lines, "UDR path 8,191 / 32,765", figure(per_round(p8191_at, udr_loads_at)));
          char pieces[256];
          std::snprintf(pieces, sizeof pieces,
                        "per call: path 32,765 %.2f, 8,191 %.2f, 4,095 %.2f us; engine's empty result blob %.2f us"
                        " (empty_blob %.2f - call_only %.2f)",
                        per_call(udr_loads_at), per_call(p8191_at), per_call(p4095_at),
                        per_call(empty_blob_at) - per_call(call_only_at), per_call(empty_blob_at),
                        per_call(call_only_at));
          add(udr_lines, "UDR call, piece by piece", pieces);
          if (quiet_loads_at != none) {
            std::snprintf(pieces, sizeof pieces,
                          "%.2f us per call over the legacy load without signal work, of which the engine's"
                          " result blob %.2f us",
                          per_call(udr_loads_at) - per_call(quiet_loads_at),
                          per_call(empty_blob_at) - per_call(call_only_at));
            add(udr_lines, "UDR overhead per call", pieces);
          }
        }
      }
    }
    std::fflush(stdout);
    for (isc_db_handle* db : {&legacy_db, &udr_db, &quiet_db}) {
      if (*db == 0) continue;
      exec(*db, "delete from dst");
      exec(*db, "select count(*) from dst");  // collects the garbage before the next size
    }
    unlink(in.c_str());
    unlink(out_module.c_str());
    unlink(out_udr.c_str());
    unlink(out_client.c_str());
  }
  // The cost of a call itself: 100,000 calls of version() in one statement,
  // through each module.
  if (only.empty()) {
    constexpr int version_calls = 100000;
    const std::string loop = "execute block as declare i integer = 0; declare v integer; begin while (i < " +
                             std::to_string(version_calls) + ") do begin v = version(); i = i + 1; end end";
    statement legacy_versions(legacy_db, loop);
    std::vector<timed> calls{{"100,000 version() (legacy)", [&] { run_one(legacy_versions); }, {}, {}}};
    std::unique_ptr<statement> udr_versions;
    if (udr) {
      udr_versions = std::make_unique<statement>(udr_db, loop);
      calls.push_back({"100,000 version() (UDR)", [&] { run_one(*udr_versions); }, {}, {}});
    }
    rounds(calls, 5);
    std::printf("\ncalls of version() in one statement (median of 5 rounds)\n");
    for (const timed& c : calls) {
      const double m = median(c.seconds);
      std::printf("  %-38s %10.3f s %8.2f us per call\n", c.name, m, m * 1e6 / version_calls);
    }
    if (udr)
      std::printf("  UDR / legacy, 100,000 version() %s\n", figure(ratio_spread(calls[1].seconds, calls[0].seconds)).c_str());
  }

  std::printf("\nratios of times, taken round by round: median [quartiles] n=rounds\n");
  for (const std::string& r : ratio_lines) std::printf("%s\n", r.c_str());
  if (udr) {
    std::printf("UDR module against the engine's copy and the legacy module\n");
    for (const std::string& r : udr_lines) std::printf("%s\n", r.c_str());
  }
  std::printf("\n# size load copy upload store download udr-load udr-store (median seconds)\n");
  for (const std::string& l : data_lines) std::printf("%s\n", l.c_str());

  if (!list_dir.empty() && only.empty()) {
    std::printf("\nLISTING from SQL, %u entries (median of %d rounds)\n", entries, reps);
    struct listing {
      const char* which;
      isc_db_handle* db;
      std::unique_ptr<statement> list, keep;
      std::uint64_t bytes = 0;
    };
    std::vector<listing> modules;
    for (isc_db_handle* db : {&legacy_db, &udr_db}) {
      if (*db == 0) continue;
      listing l{db == &legacy_db ? "legacy" : "UDR", db, {}, {}};
      l.list = std::make_unique<statement>(*db, "select file_list(" + quoted(list_dir) + ") from rdb$database");
      l.list->out->sqlvar[0].sqltype = SQL_BLOB;
      l.keep = std::make_unique<statement>(
          *db, "insert into dst(data) select file_list(" + quoted(list_dir) + ") from rdb$database");
      modules.push_back(std::move(l));
    }
    // Both modules' cases in one shuffled set: their ratio is per round.
    std::vector<timed> cases;
    for (listing& l : modules) {
      cases.push_back({"file_list, blob read by the client",
                       [&l] {
                         isc_tr_handle tr = begin(*l.db);
                         ISC_QUAD id;
                         l.list->run(tr, &id);
                         l.bytes = drain(*l.db, tr, id);
                         commit(tr);
                       },
                       {}, {}});
      cases.push_back({"file_list into a table", [&l] { run_one(*l.keep); }, {}, {}});
    }
    rounds(cases, reps);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const listing& l = modules[k / 2];
      double m = median(cases[k].seconds);
      std::printf("  %-6s %-38s %12.6f s %12.0f entries/s  (%llu bytes)\n", l.which, cases[k].name, m, entries / m,
                  static_cast<unsigned long long>(l.bytes));
      std::printf("LISTDATA %s %s %.6f\n", l.which, k % 2 == 0 ? "read" : "table", m);
    }
    if (modules.size() == 2)
      for (std::size_t k : {0, 1})
        std::printf("  UDR / legacy, %-30s %s\n", cases[k].name,
                    figure(ratio_spread(cases[k + 2].seconds, cases[k].seconds)).c_str());
    for (listing& l : modules) exec(*l.db, "delete from dst");
  }
  for (isc_db_handle* db : {&legacy_db, &udr_db, &quiet_db})
    if (*db != 0) isc_detach_database(status, db);
  return 0;
}

