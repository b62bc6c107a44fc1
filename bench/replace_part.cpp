// The UDR module's file_replace against file_store (1 KiB, 1 MiB,
// 256 MiB), and file_load_part of 1 MiB from the middle of a 1 GiB file
// against a raw pread loop (goal: at most 1.10). The operations are timed
// through the core the module runs them on, with a source and a sink that
// only serve and count bytes (the engine's blob calls cost both sides the
// same). The cases of a round run in a seeded random order, the reference
// entered twice: a comparison is trusted only where its second entry comes
// out at 1.00. Medians of the per-round ratios, with their spread.
//
//   blobdepot_bench_replace_part [--dir DIR] [--rounds N] [--scale K] [--seed S] [--only writes|reads]
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench.h"
#include "files/files.h"

namespace {

using namespace bench;

struct options {
  std::string dir = "/tmp/blobdepot-bench-replace-part";
  int rounds = 9;
  double scale = 1;
  unsigned seed = std::random_device{}();
  std::string only;  // "writes", "reads", or both
} opt;

// A blob of `left` bytes, served in 32 KiB segments of a pattern.
class pattern_source final : public blobdepot::segment_source {
 public:
  explicit pattern_source(std::uint64_t bytes) : left_(bytes) {}
  std::size_t room() const noexcept override { return 65535; }
  pull next(unsigned char* buffer, std::size_t& length) override {
    if (left_ == 0) return pull::end;
    length = static_cast<std::size_t>(std::min<std::uint64_t>(left_, 32768));
    std::memcpy(buffer, pattern(), length);
    left_ -= length;
    return pull::segment;
  }

 private:
  std::uint64_t left_;
};

class counting_sink final : public blobdepot::segment_sink {
 public:
  void append(const unsigned char*, std::size_t length) override { bytes += length; }
  std::uint64_t most_bytes() const noexcept override { return 0xFFFFFFFF; }
  std::uint64_t bytes = 0;
};

// The path in the shape the operations take.
struct path_arg {
  std::string text;
  blobdepot::path_names names() { return {text.data(), text.size(), nullptr}; }
};

struct case_t {
  const char* name;
  bool (*run)(const std::string& path, std::uint64_t bytes);
};

bool store(const std::string& path, std::uint64_t bytes) {
  pattern_source s(bytes);
  path_arg p{path};
  return blobdepot::store_file(p.names(), s) == 0;
}
bool replace(const std::string& path, std::uint64_t bytes) {
  pattern_source s(bytes);
  path_arg p{path};
  return blobdepot::replace_file(p.names(), s) == 0;
}
bool part(const std::string& path, std::uint64_t bytes) {
  counting_sink s;
  path_arg p{path};
  // From the middle of the file, unaligned as callers ask.
  const std::uint64_t middle = (std::uint64_t{1} << 29) * opt.scale + 12345;
  return blobdepot::load_file_part(p.names(), middle, bytes, s) == 0 && s.bytes == bytes;
}
// What a hand-written reader does: open, pread the range in 256 KiB
// blocks, close.
bool raw_pread(const std::string& path, std::uint64_t bytes) {
  static std::vector<unsigned char> block(256 * 1024);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::uint64_t middle = (std::uint64_t{1} << 29) * opt.scale + 12345;
  std::uint64_t done = 0;
  while (done < bytes) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
    const ssize_t got = ::pread(fd, block.data(), n, static_cast<off_t>(middle + done));
    if (got <= 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  return done == bytes;
}

// Runs `cases` (the first is the reference, entered twice) `calls` times
// each per round in a seeded random order; prints each case's median time
// per call, and its median ratio to the reference with the spread.
void compare(const char* title, const std::vector<case_t>& cases, const std::string& path, std::uint64_t bytes,
             int calls, std::mt19937& order) {
  std::vector<int> entries;
  for (std::size_t i = 0; i < cases.size(); ++i) entries.push_back(static_cast<int>(i));
  entries.push_back(0);  // the reference again
  std::vector<std::vector<double>> seconds(entries.size());
  for (int round = 0; round < opt.rounds; ++round) {
    std::vector<std::size_t> at(entries.size());
    for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
    std::shuffle(at.begin(), at.end(), order);
    for (const std::size_t e : at) {
      const case_t& c = cases[static_cast<std::size_t>(entries[e])];
      const double start = now();
      for (int i = 0; i < calls; ++i) {
        if (!c.run(path, bytes)) die(std::string(c.name) + " failed on " + path);
      }
      seconds[e].push_back((now() - start) / calls);
    }
  }
  std::printf("%s (%d rounds x %d calls)\n", title, opt.rounds, calls);
  for (std::size_t e = 0; e < entries.size(); ++e) {
    std::vector<double> ratios;
    for (int r = 0; r < opt.rounds; ++r) ratios.push_back(seconds[e][r] / seconds[0][r]);
    std::sort(ratios.begin(), ratios.end());
    const bool again = e + 1 == entries.size();
    std::printf("  %-24s %12.1f us/call   ratio %6.2f  (spread %.2f .. %.2f)%s\n",
                cases[static_cast<std::size_t>(entries[e])].name, median(seconds[e]) * 1e6, median(ratios),
                ratios.front(), ratios.back(), again ? "   <- reference again: trusted at 1.00" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--dir" && v) opt.dir = argv[++i];
    else if (a == "--rounds" && v) opt.rounds = std::atoi(argv[++i]);
    else if (a == "--scale" && v) opt.scale = std::atof(argv[++i]);
    else if (a == "--seed" && v) opt.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    else if (a == "--only" && v) opt.only = argv[++i];
    else die("usage: blobdepot_bench_replace_part [--dir DIR] [--rounds N] [--scale K] [--seed S] [--only writes|reads]");
  }
  std::printf("seed %u (order of the cases; --seed repeats it), scale %g\n", opt.seed, opt.scale);
  std::mt19937 order(opt.seed);
  ::mkdir(opt.dir.c_str(), 0755);

  const std::vector<case_t> writes = {{"file_store", store}, {"file_replace", replace}};
  struct size_t_case {
    const char* title;
    std::uint64_t bytes;
    int calls;
  };
  const size_t_case sizes[] = {{"write 1 KiB", 1024, 200}, {"write 1 MiB", 1 << 20, 20}, {"write 256 MiB", 256u << 20, 1}};
  for (const size_t_case& s : sizes) {
    if (opt.only == "reads") break;
    const auto bytes = static_cast<std::uint64_t>(static_cast<double>(s.bytes) * (s.bytes > (1u << 20) ? opt.scale : 1));
    compare(s.title, writes, opt.dir + "/written.bin", bytes, s.calls, order);
  }

  if (opt.only == "writes") {
    remove_tree(opt.dir);
    return 0;
  }
  const std::string big = opt.dir + "/1g.bin";
  make_file(big, static_cast<std::uint64_t>((std::uint64_t{1} << 30) * opt.scale) + (1 << 21));
  warm(big);
  const std::vector<case_t> reads = {{"pread loop", raw_pread}, {"file_load_part", part}};
  compare("1 MiB from the middle of a 1 GiB file (goal: file_load_part at most 1.10)", reads, big, 1 << 20, 200,
          order);
  remove_tree(opt.dir);
  return 0;
}
