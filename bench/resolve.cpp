// Opens beneath a root against plain opens by path, at the platform layer:
// a load of 1 KiB and of 1 MiB (open, read, close) and a store of 1 KiB
// (open, write, close), three levels below the root, through openat2 and
// through the walk of one level at a time. The cases of a round run in a
// seeded random order; the plain open is entered twice, and the figures are
// trusted only where those two come out at 1.00.
//
//   blobdepot_bench_resolve [--dir DIR] [--rounds N] [--scale K] [--seed S]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/owned.h"
#include "platform/platform.h"
#include "platform/fault.h"
#include "stats.h"

namespace {

namespace fs = std::filesystem;
namespace p = blobdepot::platform;

// Times opening a file three folders below a root, for a 1 KiB load, a 1 MiB load and a 1 KiB
// store. It compares a plain open by full path with opens beneath a root handle, made either
// through the kernel resolver (only when a probe finds it) or through the walk. main builds the
// tree, probes for the resolver, then for each workload writes the file once and runs rounds in
// which every case makes its calls in a shuffled order. call does one open, transfer and close.
// Per-call times and per-round ratios to the plain open are gathered, then printed as medians,
// with the second plain case put through the order check.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_resolve: %s\n", what.c_str());
  std::exit(2);
}

enum class how { plain, plain_again, kernel, walk };
const char* name_of(how h) {
  switch (h) {
    case how::plain:
      return "plain open";
    case how::plain_again:
      return "plain open, again";
    case how::kernel:
      return "beneath, openat2";
    case how::walk:
      return "beneath, walk";
  }
  return "?";
}

struct workload {
  const char* name;
  std::size_t bytes;
  bool store;
  int calls;  // per case and round, before --scale
};

// 256 KiB shared by every call, so a 1 MiB load moves in four chunks and a 1 KiB one in a single
// chunk; its contents are never checked.
std::vector<unsigned char> buffer(1 << 18);

// One call: open, move the bytes, close. False on any failure.
bool call(how h, p::folder* root, const std::string& full, const char* rest, const workload& w) {
  p::unique_file f;
  const p::open_mode mode = w.store ? p::open_mode::write : p::open_mode::read;
  // The plain cases pass no folder and the full path; the beneath cases pass the root handle and
  // the path relative to it.
  const p::spot at = h == how::plain || h == how::plain_again ? p::spot{nullptr, full.c_str()} : p::spot{root, rest};
  const int error = p::file_open(at, mode, f.out());
  if (error != 0) return false;
  std::size_t left = w.bytes;
  while (left > 0) {
    const std::size_t n = std::min(left, buffer.size());
    if (w.store) {
      if (p::file_write(f.get(), buffer.data(), n) != 0) return false;
    } else {
      std::size_t got = 0;
      // A short read counts as a failure, so the file must hold at least w.bytes.
      if (p::file_read(f.get(), buffer.data(), n, got) != 0 || got != n) return false;
    }
    left -= n;
  }
  // A failed close also fails the call, which makes main stop the run.
  return f.close() == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // With 3 values this gives v[1]; with 4 it gives the mean of v[1] and v[2].
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/tmp/blobdepot-bench-resolve";
  int rounds = 15;
  double scale = 1;
  unsigned seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Every option takes a value, so any argument in the last position, known or not, ends the run
    // with the usage text.
    if (i + 1 >= argc) die("usage: [--dir DIR] [--rounds N] [--scale K] [--seed S]");
    if (a == "--dir") dir = argv[++i];
    else if (a == "--rounds") rounds = std::atoi(argv[++i]);
    else if (a == "--scale") scale = std::atof(argv[++i]);
    else if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else die("unknown argument " + a);
  }
  const fs::path root_path = fs::path(dir) / "root";
  // The whole directory is removed first, so each run starts from an empty tree.
  fs::remove_all(dir);
  fs::create_directories(root_path / "one" / "two" / "three");
  p::unique_folder root;
  p::heap_array<p::path_char> real;
  std::size_t real_length = 0;
  if (p::folder_open_root(root_path.c_str(), root.out(), real, real_length) != 0) die("cannot open the root");

  // Is the kernel's resolver there at all?
  p::resolver_force(p::beneath_resolver::unknown);
  {
    p::file_status probe;
    p::query_status({root.get(), ""}, probe);
  }
  const bool kernel = p::resolver_in_use() == p::beneath_resolver::kernel;

  const workload loads[] = {
      {"load 1 KiB", 1024, false, 4000},
      {"load 1 MiB", 1 << 20, false, 200},
      {"store 1 KiB", 1024, true, 500},
  };
  // The plain open comes first because index 0 is the denominator of every ratio.
  std::vector<how> cases = {how::plain, how::plain_again, how::walk};
  if (kernel) cases.push_back(how::kernel);
  std::mt19937 random(seed);
  std::printf("opens beneath a root, 3 levels down; seed %u, %d rounds, median of the rounds; ratio to the plain open "
              "taken round by round: median [quartiles] n=rounds; the plain open's twin must come out at 1.00\n",
              seed, rounds);
  if (!kernel) std::printf("(no openat2 here: the walk only)\n");
  for (const workload& w : loads) {
    const std::string rest = "one/two/three/file";
    const std::string full = (root_path / rest).string();
    {
      std::FILE* f = std::fopen(full.c_str(), "wb");
      if (f == nullptr) die("cannot write " + full);
      std::vector<char> bytes(w.bytes, 'x');
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    // For example, 4000 calls with --scale 0.1 gives 400; a scale of 0 still gives 1 call.
    const int calls = std::max(1, static_cast<int>(w.calls * scale));
    std::vector<std::vector<double>> per_call(cases.size());
    std::vector<std::vector<double>> ratio(cases.size());
    for (int r = 0; r < rounds; ++r) {
      std::vector<std::size_t> order(cases.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      std::vector<double> round(cases.size());
      for (std::size_t i : order) {
        const how h = cases[i];
        // The resolver is a global setting, so it is forced again before each beneath case; the
        // plain cases leave it as it was.
        if (h == how::kernel) p::resolver_force(p::beneath_resolver::kernel);
        if (h == how::walk) p::resolver_force(p::beneath_resolver::walk);
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c)
          if (!call(h, root.get(), full, rest.c_str(), w)) die(std::string("a call failed: ") + name_of(h));
        const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
        // The value is microseconds per call: 4000 calls taking 12000 us give 3.00.
        round[i] = took.count() / calls;
        per_call[i].push_back(round[i]);
      }
      // Each case is divided by the plain open of the same round, so case 0's own ratios are all
      // 1.
      for (std::size_t i = 0; i < cases.size(); ++i) ratio[i].push_back(round[i] / round[0]);
    }
    std::printf("%s (%d calls a case and round)\n", w.name, calls);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const bench::spread s = bench::spread_of(ratio[i]);
      // The plain open prints no ratio, its twin prints the order check, and every other case
      // prints its spread.
      std::printf("  %-20s %9.2f us a call   %s\n", name_of(cases[i]), median(per_call[i]),
                  i == 0                          ? ""
                  : cases[i] == how::plain_again ? bench::order_check(s).c_str()
                                                  : s.text().c_str());
    }
  }
  // The root handle is closed before the tree under it is removed.
  root.reset();
  fs::remove_all(dir);
  return 0;
}
