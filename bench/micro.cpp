// Micro benchmarks: the module's exports, called through the built library
// with a fake server that only counts bytes, against the loops a programmer
// would write by hand. Each round runs every case of a group once, in a
// random order drawn anew each round from the printed seed; each group also
// runs the module's case a second time under another name, whose ratio to
// the first must come out at 1.00 (the order check). Times are medians;
// ratios are medians of the per-round quotients, with their quartiles.
//
//   blobdepot_bench MODULE [--dir D] [--size BYTES] [--entries N] [--reps R] [--seed N]
//                   [--threads 1,2,4,8] [--only load,store,list,blocks,threads] [--keep]
//                   [--profile load|store|list]   (only the module's case, for a profiler)
//                   [--no-sync]   (stores start without flushing the system's dirty pages)
#include <atomic>
#include <functional>
#include <thread>

#include "bench.h"
#include "stats.h"

namespace {

using namespace bench;

constexpr std::size_t block = 4096;
constexpr std::size_t big_block = 1 << 20;
// The block sizes the "blocks" group tries in the raw loops.
constexpr std::size_t block_sizes[] = {64 << 10, 128 << 10, 256 << 10, 512 << 10, 1 << 20, 4 << 20};
constexpr std::size_t largest_block = 4 << 20;

struct options {
  std::string module_path;
  std::string dir = "/tmp/blobdepot-bench";
  std::uint64_t size = 256ull << 20;
  unsigned entries = 50000;
  int reps = 11;
  std::vector<int> threads{1, 2, 4, 8};
  std::string only = "load,store,list,blocks,threads";
  bool keep = false;
  std::string profile;
  bool sync = true;
  std::uint64_t seed = 0;
};

module mod;
options opt;
std::vector<std::string> summary;
shuffler* order = nullptr;

// One line of the closing summary; without a goal, only the figure.
void note(const std::string& what, const std::string& value, const std::string& goal, bool met) {
  char line[320];
  std::snprintf(line, sizeof line, "  %-62s %-28s %s%-9s %s", what.c_str(), value.c_str(), goal.empty() ? "" : "goal ",
                goal.c_str(), goal.empty() ? "" : (met ? "met" : "NOT met"));
  summary.push_back(line);
}

bool wanted(const char* group) {
  std::string list = "," + opt.only + ",";
  return list.find(std::string(",") + group + ",") != std::string::npos;
}

// ---- the cases -----------------------------------------------------------
std::uint64_t load_module(const std::string& path) {
  sink s;
  if (!fill_sink(mod.file_load, path, s)) die("file_load gave NULL for " + path);
  return s.bytes;
}

std::uint64_t load_fread(const std::string& path) {
  sink s;
  BLOBCALLBACK b = result_blob(s);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) die("cannot open " + path);
  unsigned char buffer[block];
  std::size_t n;
  while ((n = std::fread(buffer, 1, block, f)) > 0) b.blob_put_segment(b.blob_handle, buffer, static_cast<std::uint16_t>(n));
  std::fclose(f);
  return s.bytes;
}

// The raw loops' buffer, one per thread, on a page boundary as a careful
// programmer would place it: the kernel copies to and from a misaligned
// buffer measurably slower, which would flatter the module.
unsigned char* raw_buffer() {
  struct owned {
    unsigned char* at = static_cast<unsigned char*>(std::aligned_alloc(4096, largest_block));
    ~owned() { std::free(at); }
  };
  static thread_local owned buffer;
  if (buffer.at == nullptr) die("no memory for the raw loops");
  return buffer.at;
}

// One read() per MiB (or per `size`); the callbacks still see 4096-byte
// segments.
std::uint64_t load_read(const std::string& path, std::size_t size = big_block) {
  sink s;
  BLOBCALLBACK b = result_blob(s);
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) die("cannot open " + path);
  unsigned char* buffer = raw_buffer();
  ssize_t got;
  while ((got = read(fd, buffer, size)) > 0) {
    for (ssize_t at = 0; at < got; at += block) {
      std::size_t n = std::min<std::size_t>(block, static_cast<std::size_t>(got - at));
      b.blob_put_segment(b.blob_handle, buffer + at, static_cast<std::uint16_t>(n));
    }
  }
  close(fd);
  return s.bytes;
}

std::uint64_t file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) die("missing " + path);
  return static_cast<std::uint64_t>(st.st_size);
}

std::uint64_t store_module(const std::string& path, std::uint16_t segment) {
  source src{opt.size, segment};
  BLOBCALLBACK b = input_blob(src);
  text_arg arg(path);
  int rc = mod.file_store(&b, &arg.dsc);
  if (rc != 0) die("file_store gave " + std::to_string(rc) + " for " + path);
  return opt.size;
}

std::uint64_t store_fwrite(const std::string& path, std::uint16_t segment) {
  source src{opt.size, segment};
  BLOBCALLBACK b = input_blob(src);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot create " + path);
  std::vector<unsigned char> buffer(segment);
  std::uint16_t got = 0;
  while (b.blob_get_segment(b.blob_handle, buffer.data(), segment, &got) != 0)
    if (std::fwrite(buffer.data(), got, 1, f) != 1) die("fwrite failed");
  std::fclose(f);
  return opt.size;
}

// Segments gathered into 1 MiB (or `size`), one write() per MiB.
std::uint64_t store_write(const std::string& path, std::uint16_t segment, std::size_t size = big_block) {
  source src{opt.size, segment};
  BLOBCALLBACK b = input_blob(src);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot create " + path);
  unsigned char* buffer = raw_buffer();
  std::size_t fill = 0;
  std::uint16_t got = 0;
  auto flush = [&] {
    if (fill != 0 && write(fd, buffer, fill) != static_cast<ssize_t>(fill)) die("write failed");
    fill = 0;
  };
  for (;;) {
    if (size - fill < segment) flush();
    if (b.blob_get_segment(b.blob_handle, buffer + fill, segment, &got) == 0) break;
    fill += got;
  }
  flush();
  close(fd);
  return opt.size;
}

std::uint64_t list_module(const std::string& dir) {
  sink s;
  if (!fill_sink(mod.file_list, dir, s)) die("file_list gave NULL for " + dir);
  return s.segments;
}

std::uint64_t list_plain(const std::string& dir) {
  sink s;
  BLOBCALLBACK b = result_blob(s);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) die("cannot open " + dir);
  char path[4096];
  char line[1024];
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), e->d_name);
    struct stat st {};
    stat(path, &st);
    int n = std::snprintf(line, sizeof line, "%c\t%d\t%d\t%s\n", S_ISDIR(st.st_mode) ? 'd' : 'f',
                          static_cast<int>(st.st_size), static_cast<int>(st.st_mtime), e->d_name);
    b.blob_put_segment(b.blob_handle, reinterpret_cast<unsigned char*>(line), static_cast<std::uint16_t>(n));
  }
  closedir(d);
  return s.segments;
}

// ---- harness -------------------------------------------------------------
struct measured {
  std::string name;
  std::function<void()> before;  // untimed, e.g. removing the last output
  std::function<std::uint64_t()> run;
  std::uint64_t expect;
  std::vector<double> seconds;
};

// The module's case (the first) entered again at the end under another
// name: the order check.
void add_twin(std::vector<measured>& cases) {
  measured twin = cases.front();
  twin.name += ", again";
  cases.push_back(twin);
}

// Runs every case once per round, in a new random order each round, and
// checks what each case delivered. Round -1 is not timed: the first call of
// each case (its code, its buffers) is not the case.
void rounds(std::vector<measured>& cases, int reps) {
  for (int r = -1; r < reps; ++r) {
    for (std::size_t k : order->order(cases.size())) {
      measured& c = cases[k];
      if (c.before) c.before();
      double t0 = now();
      std::uint64_t got = c.run();
      double t1 = now();
      if (got != c.expect)
        die(c.name + ": delivered " + std::to_string(got) + ", expected " + std::to_string(c.expect));
      if (r >= 0) c.seconds.push_back(t1 - t0);
    }
  }
}

// The module's time over case k's, round by round.
spread against(const std::vector<measured>& cases, std::size_t k) {
  return ratio_spread(cases[0].seconds, cases[k].seconds);
}

// `unit` per second is `amount / seconds`. The last case is the module's
// twin: its line is the order check.
void report(const std::string& title, const std::vector<measured>& cases, double amount, const char* unit) {
  std::printf("\n%s\n", title.c_str());
  std::printf("  %-44s %10s %12s   %s\n", "case", "median ms", unit, "module / case per round [quartiles] rounds");
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const measured& c = cases[k];
    double m = median(c.seconds);
    std::printf("  %-44s %10.2f %12.1f   %s\n", c.name.c_str(), m * 1e3, amount / m,
                k == 0 ? "" : k + 1 == cases.size() ? order_check(against(cases, k)).c_str() : against(cases, k).text().c_str());
  }
  std::fflush(stdout);
}

// The order check of a group into the summary.
void note_check(const std::string& group, const std::vector<measured>& cases) {
  const spread s = against(cases, cases.size() - 1);
  note(group + ": module / the same case entered again", s.text(), "1.00", s.covers(1.0) || std::abs(s.median - 1) < 0.03);
}

std::string file_for(int i) { return opt.dir + "/load_" + std::to_string(i) + ".bin"; }
std::string out_for(int i) { return opt.dir + "/store_" + std::to_string(i) + ".bin"; }
std::string dir_for(int i) { return opt.dir + "/list_" + std::to_string(i); }

void bench_load() {
  std::string path = file_for(0);
  std::vector<measured> cases{
      {"file_load (module)", {}, [&] { return load_module(path); }, opt.size, {}},
      {"fopen/fread(4096)/callback/fclose", {}, [&] { return load_fread(path); }, opt.size, {}},
      {"open/read(1 MiB)/callback per 4096/close", {}, [&] { return load_read(path); }, opt.size, {}},
  };
  add_twin(cases);
  rounds(cases, opt.reps);
  report("LOAD  file of " + std::to_string(opt.size) + " bytes, warm cache, into a counting blob", cases,
         static_cast<double>(opt.size) / (1 << 20), "MiB/s");
  // The stdio loop is shown for reference; the goal is the raw loop's time.
  for (int k : {1, 2}) {
    const spread r = against(cases, k);
    note("load time / " + cases[k].name, r.text(), k == 2 ? "<= 1.05" : "", r.median <= 1.05);
  }
  note_check("load", cases);
}

void bench_store(std::uint16_t segment) {
  std::string path = out_for(0);
  // Every case starts from the same state: no old file, nothing dirty.
  auto fresh = [&] {
    unlink(path.c_str());
    if (opt.sync) sync();
  };
  auto check = [&](std::uint64_t) { return file_size(path); };
  std::vector<measured> cases{
      {"file_store (module)", fresh, [&] { return check(store_module(path, segment)); }, opt.size, {}},
      {"fopen/fwrite(segment)/fclose", fresh, [&] { return check(store_fwrite(path, segment)); }, opt.size, {}},
      {"open/write(1 MiB)/close", fresh, [&] { return check(store_write(path, segment)); }, opt.size, {}},
  };
  add_twin(cases);
  rounds(cases, opt.reps);
  unlink(path.c_str());
  report("STORE blob of " + std::to_string(opt.size) + " bytes in segments of " + std::to_string(segment) +
             ", new file",
         cases, static_cast<double>(opt.size) / (1 << 20), "MiB/s");
  for (int k : {1, 2}) {
    const spread r = against(cases, k);
    note("store " + std::to_string(segment) + " time / " + cases[k].name, r.text(), k == 2 ? "<= 1.05" : "",
         r.median <= 1.05);
  }
  note_check("store " + std::to_string(segment), cases);
}

void bench_list() {
  std::string dir = dir_for(0);
  std::vector<measured> cases{
      {"file_list (module)", {}, [&] { return list_module(dir); }, opt.entries, {}},
      {"opendir/readdir/stat/snprintf/callback", {}, [&] { return list_plain(dir); }, opt.entries, {}},
  };
  add_twin(cases);
  rounds(cases, opt.reps);
  report("LIST  directory of " + std::to_string(opt.entries) + " entries", cases, opt.entries, "entries/s");
  const spread r = against(cases, 1);
  note("list time / " + cases[1].name, r.text(), "< 1.00", r.median < 1.0);
  note_check("list", cases);
}

// The raw loops at several block sizes: which size the module's reads and
// writes should take. Segments stay 4096 bytes both ways.
void bench_blocks() {
  std::string in = file_for(0), out = out_for(0);
  auto label = [](const char* what, std::size_t size) {
    return std::string(what) + std::to_string(size >> 10) + " KiB)";
  };
  std::vector<measured> loads{{"file_load (module)", {}, [&] { return load_module(in); }, opt.size, {}}};
  for (std::size_t size : block_sizes)
    loads.push_back({label("read(", size), {}, [&, size] { return load_read(in, size); }, opt.size, {}});
  add_twin(loads);
  rounds(loads, opt.reps);
  report("BLOCKS  loads: raw read() loops by block size", loads, static_cast<double>(opt.size) / (1 << 20),
         "MiB/s");
  auto fresh = [&] {
    unlink(out.c_str());
    if (opt.sync) sync();
  };
  auto check = [&](std::uint64_t) { return file_size(out); };
  std::vector<measured> stores{
      {"file_store (module), 4 KiB segments", fresh, [&] { return check(store_module(out, 4096)); }, opt.size, {}}};
  for (std::size_t size : block_sizes)
    stores.push_back({label("write(", size), fresh, [&, size] { return check(store_write(out, 4096, size)); },
                      opt.size, {}});
  add_twin(stores);
  rounds(stores, opt.reps);
  unlink(out.c_str());
  report("BLOCKS  stores of 4 KiB segments: raw write() loops by block size", stores,
         static_cast<double>(opt.size) / (1 << 20), "MiB/s");
}

// Runs op(i) on n threads released together; wall time until the last ends.
double on_threads(int n, const std::function<void(int)>& op) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<double> ends(n);
  std::vector<std::thread> pool;
  for (int i = 0; i < n; ++i) {
    pool.emplace_back([&, i] {
      ready.fetch_add(1);
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      op(i);
      ends[i] = now();
    });
  }
  while (ready.load() < n) std::this_thread::yield();
  double start = now();
  go.store(true, std::memory_order_release);
  for (auto& t : pool) t.join();
  return *std::max_element(ends.begin(), ends.end()) - start;
}

void fresh_output(int i) { unlink(out_for(i).c_str()); }

void bench_threads() {
  struct kind {
    const char* name;
    std::function<std::uint64_t(int)> run;
    std::function<void(int)> before;  // untimed, per thread
  };
  struct group {
    const char* what;
    std::size_t raw;  // the raw loop, whose scaling the module's must reach
    double amount;  // per thread
    std::uint64_t expect;
    const char* unit;
    std::vector<kind> kinds;  // the module first
  };
  auto stored = [](std::uint64_t (*store)(const std::string&, std::uint16_t)) {
    return [store](int i) {
      store(out_for(i), 4096);
      return file_size(out_for(i));
    };
  };
  std::vector<group> groups{
      {"load", 2, double(opt.size) / (1 << 20), opt.size, "M/s",
       {{"load  file_load (module)", [](int i) { return load_module(file_for(i)); }, {}},
        {"load  fopen/fread(4096) loop", [](int i) { return load_fread(file_for(i)); }, {}},
        {"load  read(1 MiB) loop", [](int i) { return load_read(file_for(i)); }, {}}}},
      {"store", 2, double(opt.size) / (1 << 20), opt.size, "M/s",
       {{"store file_store (module), 4 KiB segments", stored(store_module), fresh_output},
        {"store fopen/fwrite(4096) loop", stored(store_fwrite), fresh_output},
        {"store write(1 MiB) loop", stored([](const std::string& p, std::uint16_t n) { return store_write(p, n); }), fresh_output}}},
      {"list", 1, double(opt.entries), opt.entries, "e/s",
       {{"list  file_list (module)", [](int i) { return list_module(dir_for(i)); }, {}},
        {"list  opendir/readdir/stat loop", [](int i) { return list_plain(dir_for(i)); }, {}}}},
  };
  std::printf("\nTHREADS  each thread on its own file or directory; aggregate throughput,\n"
              "         scaling = throughput(n) / (n * throughput(1))\n");
  std::printf("  %-44s %7s %10s %14s %9s\n", "case", "threads", "median ms", "aggregate", "scaling");
  for (const group& g : groups) {
    // "--only threads" runs every group; "--only load,threads" only the loads.
    if (!wanted(g.what) && opt.only != "threads") continue;
    // The module's case again, last: the order check at each thread count.
    std::vector<kind> kinds = g.kinds;
    kinds.push_back(kinds.front());
    const std::string twin_name = std::string(kinds.front().name) + ", again";
    kinds.back().name = twin_name.c_str();
    const std::size_t count = kinds.size();
    std::vector<double> single(count, 0);
    std::vector<double> scaled(count, 0);
    for (int n : opt.threads) {
      std::vector<std::vector<double>> times(count);
      for (int r = 0; r < opt.reps; ++r) {
        for (std::size_t at : order->order(count)) {
          const kind& c = kinds[at];
          std::vector<std::uint64_t> got(n);
          if (c.before) {
            for (int i = 0; i < n; ++i) c.before(i);
            if (opt.sync) sync();
          }
          double t = on_threads(n, [&](int i) { got[i] = c.run(i); });
          for (int i = 0; i < n; ++i)
            if (got[i] != g.expect) die(std::string(c.name) + ": wrong amount on a thread");
          times[at].push_back(t);
        }
      }
      for (std::size_t j = 0; j < count; ++j) {
        const kind& c = kinds[j];
        double m = median(times[j]);
        double agg = g.amount * n / m;
        if (n == opt.threads.front()) single[j] = agg / n;
        double scaling = agg / (n * single[j]);
        std::printf("  %-44s %7d %10.2f %10.1f %-3s %9.3f   %s\n", c.name, n, m * 1e3, agg, g.unit, scaling,
                    j == 0 ? "module / case per round:"
                           : (j + 1 == count ? order_check(ratio_spread(times[0], times[j]))
                                             : ratio_spread(times[0], times[j]).text()).c_str());
        scaled[j] = scaling;
      }
      if (n == opt.threads.back() && n > 1) {
        // The module's scaling against that of the raw loop, same run.
        char goal[32];
        std::snprintf(goal, sizeof goal, ">= %.3f", scaled[g.raw]);
        char value[32];
        for (std::size_t j = 0; j + 1 < count; ++j) {
          std::snprintf(value, sizeof value, "%.3f", scaled[j]);
          note(std::string("scaling at ") + std::to_string(n) + " threads, " + kinds[j].name, value,
               j == 0 ? goal : "", scaled[0] >= scaled[g.raw]);
        }
        const spread check = ratio_spread(times[0], times[count - 1]);
        note(std::string(g.what) + " at " + std::to_string(n) + " threads: module / the same entered again",
             check.text(), "1.00", check.covers(1.0) || std::abs(check.median - 1) < 0.03);
      }
      std::fflush(stdout);
    }
    for (int i = 0; i < opt.threads.back(); ++i) unlink(out_for(i).c_str());
  }
}

std::vector<int> parse_list(const char* text) {
  std::vector<int> v;
  for (const char* p = text; *p;) {
    v.push_back(std::atoi(p));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: blobdepot_bench MODULE [--dir D] [--size BYTES] [--entries N] [--reps R] "
                    "[--seed N] [--threads 1,2,4,8] [--only load,store,list,blocks,threads] [--keep]");
  opt.module_path = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) die("missing value for " + a);
      return argv[++i];
    };
    if (a == "--dir") opt.dir = value();
    else if (a == "--size") opt.size = std::strtoull(value(), nullptr, 10);
    else if (a == "--entries") opt.entries = static_cast<unsigned>(std::atoi(value()));
    else if (a == "--reps") opt.reps = std::atoi(value());
    else if (a == "--threads") opt.threads = parse_list(value());
    else if (a == "--only") opt.only = value();
    else if (a == "--keep") opt.keep = true;
    else if (a == "--no-sync") opt.sync = false;
    else if (a == "--seed") opt.seed = std::strtoull(value(), nullptr, 10);
    else if (a == "--profile") opt.profile = opt.only = value();
    else die("unknown option " + a);
  }
  if (opt.reps < 1 || opt.entries < 2 || opt.threads.empty()) die("bad options");
  mod = load_module(opt.module_path.c_str());
  opt.seed = seed_from(argc, argv);
  shuffler orders(opt.seed);
  order = &orders;

  mkdir(opt.dir.c_str(), 0755);
  int most = wanted("threads") ? *std::max_element(opt.threads.begin(), opt.threads.end()) : 1;
  for (int i = 0; i < most; ++i) {
    if (wanted("load") || wanted("blocks") || wanted("threads")) {
      make_file(file_for(i), opt.size);
      warm(file_for(i));
    }
    if (wanted("list") || wanted("threads")) make_listing_dir(dir_for(i), opt.entries);
  }
  std::printf("module %s, %d rounds, files in %s\n", opt.module_path.c_str(), opt.reps, opt.dir.c_str());
  std::printf("seed %llu (--seed %llu repeats this run's orders): each round runs its cases in a new random order\n",
              static_cast<unsigned long long>(opt.seed), static_cast<unsigned long long>(opt.seed));
  std::printf("module / case = the module's time over the case's, taken round by round: median [first-third\n"
              "quartile] n=rounds; above 1: the module is slower. The last case of each group is the module's\n"
              "again: 1 must lie within its quartiles (the order check)\n");

  if (!opt.profile.empty()) {
    for (int r = 0; r < opt.reps; ++r) {
      if (opt.profile == "load") load_module(file_for(0));
      else if (opt.profile == "store") store_module(out_for(0), 4096);
      else if (opt.profile == "list") list_module(dir_for(0));
      else die("unknown profile " + opt.profile);
    }
    if (!opt.keep) remove_tree(opt.dir);
    return 0;
  }
  if (wanted("load")) bench_load();
  if (wanted("store")) {
    bench_store(4096);
    bench_store(32768);
  }
  if (wanted("list")) bench_list();
  if (wanted("blocks")) bench_blocks();
  if (wanted("threads")) bench_threads();

  if (!summary.empty()) {
    std::printf("\nSUMMARY (time ratios: median of per-round quotients [quartiles] rounds; above 1 the module is slower)\n");
    for (const std::string& line : summary) std::printf("%s\n", line.c_str());
  }
  if (!opt.keep) remove_tree(opt.dir);
  return 0;
}
