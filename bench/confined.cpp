// Confined calls against unconfined ones, through the built module: two
// copies of it, one with a blobdepot.conf beside it (Restrict the data
// folder), one without. Load of 1 KiB and 1 MiB, store of 1 KiB, listing of
// a folder of N entries. The cases of a round run in a seeded random order,
// the unconfined one entered twice (trusted only where it comes out at
// 1.00). First in a child process whose seccomp filter answers openat2
// with ENOSYS (the walk), then in this one (openat2).
//
//   blobdepot_bench_confined MODULE [--dir DIR] [--rounds N] [--entries N] [--scale K] [--seed S]
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstddef>
#include <random>

#include "bench.h"
#include "stats.h"

namespace {

using namespace bench;

struct options {
  std::string module;
  std::string dir = "/tmp/blobdepot-bench-confined";
  int rounds = 11;
  unsigned entries = 50000;
  double scale = 1;
  unsigned seed = std::random_device{}();
} opt;

struct workload {
  const char* name;
  int calls;  // per case and round, before --scale
  // One call through `m`; false when it failed.
  bool (*run)(const module& m);
};

std::string data() { return opt.dir + "/data"; }

bool load_of(const module& m, const std::string& path) {
  sink s;
  return fill_sink(m.file_load, path, s) && s.bytes > 0;
}
bool load_1k(const module& m) { return load_of(m, data() + "/one/two/1k.bin"); }
bool load_1m(const module& m) { return load_of(m, data() + "/one/two/1m.bin"); }
bool store_1k(const module& m) {
  source src{1024, 1024};
  BLOBCALLBACK b = input_blob(src);
  text_arg arg(data() + "/one/two/stored.bin");
  return m.file_store(&b, &arg.dsc) == 0;
}
bool list_n(const module& m) {
  sink s;
  return fill_sink(m.file_list, data() + "/listing", s) && s.bytes > 0;
}

const workload workloads[] = {
    {"load 1 KiB", 4000, load_1k},
    {"load 1 MiB", 200, load_1m},
    {"store 1 KiB", 400, store_1k},
    {"listing", 3, list_n},
};

// Loads a copy of the module from `folder`, with `conf` beside it (none
// when empty).
module copy_module(const std::string& folder, const std::string& conf) {
  remove_tree(folder);
  mkdir(folder.c_str(), 0755);
  const std::string target = folder + "/blobdepot.so";
  {
    std::FILE* in = std::fopen(opt.module.c_str(), "rb");
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (in == nullptr || out == nullptr) die("cannot copy the module into " + folder);
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0) std::fwrite(block, 1, n, out);
    std::fclose(in);
    std::fclose(out);
  }
  if (!conf.empty()) {
    std::FILE* f = std::fopen((folder + "/blobdepot.conf").c_str(), "w");
    if (f == nullptr) die("cannot write the configuration");
    std::fputs(conf.c_str(), f);
    std::fclose(f);
  }
  return load_module(target.c_str());
}

void measure(const char* resolver) {
  const module plain = copy_module(opt.dir + "/plain-" + resolver, "");
  const module confined = copy_module(opt.dir + "/confined-" + resolver, "FileAccess = Restrict " + data() + "\n");
  const module* cases[] = {&plain, &plain, &confined};
  const char* names[] = {"unconfined", "unconfined, again", "confined"};
  std::mt19937 random(opt.seed);
  std::printf("%s: seed %u, %d rounds; median per call, ratio to unconfined taken round by round: median "
              "[quartiles] n=rounds; the unconfined case's twin must come out at 1.00\n",
              resolver, opt.seed, opt.rounds);
  for (const workload& w : workloads) {
    const int calls = std::max(1, static_cast<int>(w.calls * opt.scale));
    for (const module* m : cases)
      if (!w.run(*m)) die(std::string("a call failed: ") + w.name);
    std::vector<std::vector<double>> per_call(3), ratio(3);
    for (int r = 0; r < opt.rounds; ++r) {
      std::size_t order[] = {0, 1, 2};
      std::shuffle(std::begin(order), std::end(order), random);
      double round[3];
      for (std::size_t i : order) {
        const double start = now();
        for (int c = 0; c < calls; ++c) w.run(*cases[i]);
        round[i] = (now() - start) / calls * 1e6;
        per_call[i].push_back(round[i]);
      }
      for (int i = 0; i < 3; ++i) ratio[i].push_back(round[i] / round[0]);
    }
    std::printf("  %s (%d calls a case and round)\n", w.name, calls);
    for (int i = 0; i < 3; ++i) {
      const bench::spread s = bench::spread_of(ratio[i]);
      std::printf("    %-18s %10.2f us   %s\n", names[i], median(per_call[i]),
                  i == 0 ? "" : i == 1 ? bench::order_check(s).c_str() : s.text().c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: blobdepot_bench_confined MODULE [--dir DIR] [--rounds N] [--entries N] [--scale K] [--seed S]");
  opt.module = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) die("missing value for " + a);
    const char* v = argv[++i];
    if (a == "--dir") opt.dir = v;
    else if (a == "--rounds") opt.rounds = std::atoi(v);
    else if (a == "--entries") opt.entries = static_cast<unsigned>(std::atoi(v));
    else if (a == "--scale") opt.scale = std::atof(v);
    else if (a == "--seed") opt.seed = static_cast<unsigned>(std::strtoul(v, nullptr, 10));
    else die("unknown option " + a);
  }
  mkdir(opt.dir.c_str(), 0755);
  mkdir(data().c_str(), 0755);
  mkdir((data() + "/one").c_str(), 0755);
  mkdir((data() + "/one/two").c_str(), 0755);
  make_file(data() + "/one/two/1k.bin", 1024);
  make_file(data() + "/one/two/1m.bin", 1 << 20);
  warm(data() + "/one/two/1m.bin");
  make_listing_dir(data() + "/listing", opt.entries);
  std::fflush(stdout);

  // The walk first, in a child whose filter takes openat2 away.
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
      die("seccomp");
    measure("walk (openat2 refused by seccomp)");
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("the walk's run failed");
  measure("openat2");
  remove_tree(opt.dir);
  return 0;
}
