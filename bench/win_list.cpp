// The Windows listing, measured under Wine or on Windows: file_list of the
// built blobdepot.dll against the loop a programmer would write, which
// enumerates with FindFirstFileW/FindNextFileW and opens each entry to query
// its size and time. Each round runs each case once, in a random order drawn
// anew each round from the printed seed; the module's listing runs twice
// under two names, whose ratio must come out at 1.00 (the order check).
// Times are medians; ratios medians of per-round quotients with quartiles.
//
//   blobdepot_bench_win_list MODULE.dll [--dir D] [--entries N] [--reps R] [--seed N] [--keep]
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/records.h"
#include "stats.h"

namespace {

using blobdepot::BLOBCALLBACK;
using blobdepot::PARAMDSC;
using list_fn = void (*)(PARAMDSC*, BLOBCALLBACK*);

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "win_list: %s (error %lu)\n", what.c_str(), GetLastError());
  std::exit(2);
}

struct sink {
  std::uint64_t bytes = 0;
  std::uint64_t segments = 0;
};

void count_put(void* handle, const unsigned char*, std::uint16_t length) {
  auto* s = static_cast<sink*>(handle);
  s->bytes += length;
  ++s->segments;
}

std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

double now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A folder of `entries` empty files, made once and kept between runs with --keep.
void make_folder(const std::wstring& dir, unsigned entries) {
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring last = dir + L"\\scan_" + std::to_wstring(entries - 1) + L".dat";
  if (GetFileAttributesW(last.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  for (unsigned i = 0; i < entries; ++i) {
    std::wstring name = dir + L"\\scan_" + std::to_wstring(i) + L".dat";
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) die("cannot create an entry");
    CloseHandle(h);
  }
}

void remove_folder(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0)
        DeleteFileW((dir + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(dir.c_str());
}

std::uint64_t list_module(list_fn file_list, const std::string& dir) {
  sink s;
  BLOBCALLBACK b{};
  b.blob_handle = &s;
  b.blob_put_segment = count_put;
  std::string text = dir;
  PARAMDSC arg{};
  arg.dsc_dtype = blobdepot::dtype_cstring;
  arg.dsc_length = static_cast<std::uint16_t>(text.size() + 1);
  arg.dsc_address = reinterpret_cast<unsigned char*>(text.data());
  file_list(&arg, &b);
  if (b.blob_handle == nullptr) die("file_list gave NULL");
  return s.segments;
}

// What the listing did before it took the numbers from the search itself:
// every entry opened by its full path for its size and time.
std::uint64_t list_plain(const std::wstring& dir) {
  sink s;
  BLOBCALLBACK b{};
  b.blob_handle = &s;
  b.blob_put_segment = count_put;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) die("cannot list the folder");
  wchar_t path[MAX_PATH * 2];
  char name[MAX_PATH * 3];
  char line[1024];
  do {
    if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
    std::swprintf(path, sizeof path / sizeof path[0], L"%ls\\%ls", dir.c_str(), found.cFileName);
    BY_HANDLE_FILE_INFORMATION info{};
    HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      GetFileInformationByHandle(h, &info);
      CloseHandle(h);
    }
    ULARGE_INTEGER t;
    t.LowPart = info.ftLastWriteTime.dwLowDateTime;
    t.HighPart = info.ftLastWriteTime.dwHighDateTime;
    long long seconds = static_cast<long long>(t.QuadPart / 10000000ull) - 11644473600ll;
    WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, sizeof name, nullptr, nullptr);
    int n = std::snprintf(line, sizeof line, "%c\t%d\t%d\t%s\n",
                          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 'd' : 'f',
                          static_cast<int>(info.nFileSizeLow), static_cast<int>(seconds), name);
    b.blob_put_segment(b.blob_handle, reinterpret_cast<unsigned char*>(line), static_cast<std::uint16_t>(n));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return s.segments;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: blobdepot_bench_win_list MODULE.dll [--dir D] [--entries N] [--reps R] [--seed N] [--keep]");
  std::string dir = "win-list-bench";
  unsigned entries = 50000;
  int reps = 11;
  bool keep = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
      continue;
    }
    if (i + 1 >= argc) die("missing value for " + a);
    if (a == "--dir") dir = argv[++i];
    else if (a == "--entries") entries = static_cast<unsigned>(std::atoi(argv[++i]));
    else if (a == "--reps") reps = std::atoi(argv[++i]);
    else if (a == "--seed") ++i;  // read by seed_from
    else die("unknown option " + a);
  }
  if (entries < 1 || reps < 1) die("bad options");
  HMODULE module = LoadLibraryW(wide(argv[1]).c_str());
  if (module == nullptr) die(std::string("cannot load ") + argv[1]);
  auto file_list = reinterpret_cast<list_fn>(reinterpret_cast<void*>(GetProcAddress(module, "file_list")));
  if (file_list == nullptr) die("no file_list export");

  char full[MAX_PATH * 3];
  if (GetFullPathNameA(dir.c_str(), sizeof full, full, nullptr) == 0) die("no full path for " + dir);
  dir = full;
  const std::wstring wdir = wide(dir);
  make_folder(wdir, entries);

  const std::uint64_t seed = bench::seed_from(argc, argv);
  bench::shuffler order(seed);
  // 0: the module, 1: the plain loop, 2: the module again (the order check).
  std::vector<double> times[3];
  for (int r = -1; r < reps; ++r) {  // round -1 is not timed
    for (std::size_t which : order.order(3)) {
      double t0 = now();
      std::uint64_t lines = which == 1 ? list_plain(wdir) : list_module(file_list, dir);
      const double t = now() - t0;
      if (lines != entries) die("a listing gave " + std::to_string(lines) + " lines");
      if (r >= 0) times[which].push_back(t);
    }
  }
  double m = median(times[0]), p = median(times[1]), again = median(times[2]);
  std::printf("WINDOWS LIST  folder of %u entries at %s, %d rounds, seed %llu\n", entries, dir.c_str(), reps,
              static_cast<unsigned long long>(seed));
  std::printf("  %-56s %10.2f ms %12.0f entries/s\n", "file_list (module)", m * 1e3, entries / m);
  std::printf("  %-56s %10.2f ms %12.0f entries/s\n", "FindFirstFileW/FindNextFileW, CreateFileW per entry", p * 1e3,
              entries / p);
  std::printf("  %-56s %10.2f ms %12.0f entries/s\n", "file_list (module), again", again * 1e3, entries / again);
  std::printf("  list time / per-entry open loop: %s\n", bench::ratio_spread(times[0], times[1]).text().c_str());
  std::printf("  order check, module / module again: %s\n",
              bench::order_check(bench::ratio_spread(times[0], times[2])).c_str());
  if (!keep) remove_folder(wdir);
  FreeLibrary(module);
  return 0;
}
