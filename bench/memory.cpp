// Peak memory of each export against the size of its work: a small and a
// large file, a short and a long directory. Two measures: the heap's peak
// above its level before the call (every malloc of the process, the module's
// and the C library's, is counted here) and the growth of the resident set's
// high-water mark.
//
//   blobdepot_bench_memory MODULE [--dir D] [--size BYTES] [--entries N] [--keep]
#include <malloc.h>

#include <atomic>

#include "bench.h"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> live{0};
std::atomic<long long> peak{0};

void grew(void* p) {
  if (p == nullptr) return;
  long long now = live.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                  static_cast<long long>(malloc_usable_size(p));
  long long seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}

void shrank(void* p) {
  if (p != nullptr) live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

// Every allocation of the process passes here, the module's included (it
// takes malloc from the C library like everyone else).
extern "C" void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  grew(p);
  return p;
}
extern "C" void* calloc(std::size_t n, std::size_t m) {
  void* p = __libc_calloc(n, m);
  grew(p);
  return p;
}
extern "C" void* realloc(void* old, std::size_t n) {
  shrank(old);
  void* p = __libc_realloc(old, n);
  grew(p != nullptr ? p : (n != 0 ? old : nullptr));
  return p;
}
extern "C" void free(void* p) {
  shrank(p);
  __libc_free(p);
}

namespace {

using namespace bench;

long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  std::size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, len) == 0) value = std::atol(line + len + 1);
  std::fclose(f);
  return value;
}

bool reset_high_water() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

struct usage {
  long long heap_peak;  // bytes above the level before the call
  long long heap_left;  // bytes still held after it
  long rss_growth;      // KiB of resident high-water above the start
};

template <typename F>
usage measure(F&& call) {
  call();  // first use of stdio, the loader and the like are not the call's
  bool hwm = reset_high_water();
  long rss0 = status_kib("VmRSS:");
  long long before = live.load();
  peak.store(before);
  call();
  usage u{peak.load() - before, live.load() - before, hwm ? status_kib("VmHWM:") - rss0 : -1};
  return u;
}

void print(const char* what, const std::string& size, const usage& u) {
  std::printf("  %-34s %14s %14lld %12lld %14ld\n", what, size.c_str(), u.heap_peak, u.heap_left, u.rss_growth);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: blobdepot_bench_memory MODULE [--dir D] [--size BYTES] [--entries N] [--keep]");
  std::string dir = "/tmp/blobdepot-bench-memory";
  std::uint64_t size = 256ull << 20;
  unsigned entries = 50000;
  bool keep = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
      continue;
    }
    if (i + 1 >= argc) die("missing value for " + a);
    if (a == "--dir") dir = argv[++i];
    else if (a == "--size") size = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--entries") entries = static_cast<unsigned>(std::atoi(argv[++i]));
    else die("unknown option " + a);
  }
  module mod = load_module(argv[1]);
  mkdir(dir.c_str(), 0755);

  const std::uint64_t small = 1 << 20;
  const unsigned few = 100;
  std::string small_file = dir + "/small.bin", large_file = dir + "/large.bin";
  make_file(small_file, small);
  make_file(large_file, size);
  warm(large_file);
  std::string short_dir = dir + "/short", long_dir = dir + "/long";
  make_listing_dir(short_dir, few);
  make_listing_dir(long_dir, entries);

  std::printf("memory used by one call (heap: all mallocs of the process during the call)\n");
  std::printf("  %-34s %14s %14s %12s %14s\n", "call", "size", "heap peak B", "heap left B", "RSS growth KiB");
  usage load[2], store4[2], store64[2], list[2];
  for (int k = 0; k < 2; ++k) {
    const std::string& path = k == 0 ? small_file : large_file;
    std::uint64_t n = k == 0 ? small : size;
    load[k] = measure([&] {
      sink s;
      if (!fill_sink(mod.file_load, path, s) || s.bytes != n) die("file_load delivered a wrong length");
    });
    print("file_load", std::to_string(n) + " B", load[k]);
  }
  std::string out = dir + "/out.bin";
  for (std::uint16_t segment : {std::uint16_t(4096), std::uint16_t(65535)}) {
    for (int k = 0; k < 2; ++k) {
      std::uint64_t n = k == 0 ? small : size;
      usage u = measure([&] {
        unlink(out.c_str());
        source src{n, segment};
        BLOBCALLBACK b = input_blob(src);
        text_arg arg(out);
        if (mod.file_store(&b, &arg.dsc) != 0) die("file_store failed");
      });
      (segment == 4096 ? store4 : store64)[k] = u;
      print(segment == 4096 ? "file_store, 4096-byte segments" : "file_store, 65535-byte segments",
            std::to_string(n) + " B", u);
    }
  }
  unlink(out.c_str());
  for (int k = 0; k < 2; ++k) {
    const std::string& d = k == 0 ? short_dir : long_dir;
    unsigned n = k == 0 ? few : entries;
    list[k] = measure([&] {
      sink s;
      if (!fill_sink(mod.file_list, d, s) || s.segments != n) die("file_list gave a wrong number of lines");
    });
    print("file_list", std::to_string(n) + " entries", list[k]);
  }

  std::printf("\ngrowth from the small to the large case (goal: under 1 MiB)\n");
  auto growth = [](const char* what, const usage* u) {
    long long heap = u[1].heap_peak - u[0].heap_peak;
    long rss = u[1].rss_growth - u[0].rss_growth;
    std::printf("  %-34s heap peak %+lld B, RSS high-water %+ld KiB   goal %s\n", what, heap, rss,
                heap < (1 << 20) && rss < 1024 ? "met" : "NOT met");
  };
  growth("file_load", load);
  growth("file_store, 4096-byte segments", store4);
  growth("file_store, 65535-byte segments", store64);
  growth("file_list", list);

  if (!keep) remove_tree(dir);
  return 0;
}
