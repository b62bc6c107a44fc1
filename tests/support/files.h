// File-system fixtures shared by the suites: scratch folders, the working
// directory, whole trees as one comparable value, and the counts of what a
// process holds (descriptors, heap bytes) to show that a call gave back all
// it took.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fake {

// A fresh folder for one test, removed afterwards.
struct scratch_dir {
  std::filesystem::path path;
  scratch_dir() {
#if defined(_WIN32)
    // No mkdtemp here: try fresh names until one can be created.
    static unsigned serial = 0;
    const auto seed = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 1000; ++attempt) {
      path = std::filesystem::temp_directory_path() /
             ("blobdepot-" + std::to_string(seed % 1000000007ULL) + "-" + std::to_string(++serial));
      std::error_code ec;
      if (std::filesystem::create_directory(path, ec)) return;
    }
    std::abort();
#else
    std::string tmpl = (std::filesystem::temp_directory_path() / "blobdepot-XXXXXX").string();
    path = mkdtemp(tmpl.data());
#endif
  }
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  ~scratch_dir() {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Makes `dir` the working directory (the server's, for relative paths)
// until the end of the scope.
struct working_dir {
  std::filesystem::path saved = std::filesystem::current_path();
  explicit working_dir(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }
  ~working_dir() {
    std::error_code ec;
    std::filesystem::current_path(saved, ec);
  }
  working_dir(const working_dir&) = delete;
  working_dir& operator=(const working_dir&) = delete;
};

// Every entry below `root`, relative and sorted, directories marked by a
// trailing '/': what a call left behind, in one comparable value.
inline std::vector<std::string> tree(const std::filesystem::path& root) {
  const std::size_t prefix = root.generic_string().size() + 1;
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = e.path().generic_string().substr(prefix);
    if (e.is_directory()) name += '/';
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Creates entries relative to the working directory: those ending in '/'
// as directories, the others as files holding "keep".
inline void make_tree(const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    if (e.back() == '/') {
      std::filesystem::create_directories(e);
    } else {
      std::ofstream(e, std::ios::binary) << "keep";
    }
  }
}

// Removes everything inside `root`, keeping `root`.
inline void clear(const std::filesystem::path& root) {
  for (const auto& e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
}

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// Times the suites give their files, in seconds since 1970 (UTC).
inline constexpr std::int64_t file_time = 1700000000;  // 2023-11-14 22:13:20
inline constexpr std::int64_t time_2040 = 2208988800;  // 2040-01-01 00:00:00
inline constexpr std::int64_t time_1960 = -315619200;  // 1960-01-01 00:00:00

// A file holding `content`, last modified at `mtime`.
void make_file(const std::filesystem::path& path, const std::string& content, std::int64_t mtime = file_time);

// What opening a file for writing reports when a directory stands at its
// path: Windows has no EISDIR for it, but no access to a directory. (A
// regular file in the path is ENOTDIR on both: the folder chain says so.)
#if defined(_WIN32)
inline constexpr int directory_at_path_error = EACCES;
#else
inline constexpr int directory_at_path_error = EISDIR;
#endif

// Sets a file's (or directory's) modification time, in seconds since 1970.
#if defined(_WIN32)
// The C library's setter cannot open a directory there: fake_server.cpp
// goes to the system instead.
void set_mtime(const std::filesystem::path& path, std::int64_t seconds);
#else
inline void set_mtime(const std::filesystem::path& path, std::int64_t seconds) {
  using namespace std::chrono;
  std::filesystem::last_write_time(path, file_clock::from_sys(sys_seconds(duration<std::int64_t>(seconds))));
}
#endif

// Sets a file's length (sparse where the file system can), 2 GiB and more
// included, which the C library's resize cannot reach on Windows.
#if defined(_WIN32)
void set_size(const std::filesystem::path& path, std::uintmax_t size);
#else
inline void set_size(const std::filesystem::path& path, std::uintmax_t size) {
  std::filesystem::resize_file(path, size);
}
#endif

// Creates nested directories below `base` so that the deepest one's path has
// exactly `length` characters, and returns that path. `base` must be at least
// two characters shorter.
inline std::string nested_dir(const std::filesystem::path& base, std::size_t length) {
  std::string path = base.string();
  if (path.size() + 2 > length) std::abort();
  while (path.size() < length) {
    std::size_t room = length - path.size() - 1;  // after the next separator
    std::size_t take = room < 200 ? room : 200;
    if (room - take == 1) --take;  // the next level needs a separator and a name
    path += '/';
    path.append(take, 'n');
    std::filesystem::create_directory(path);
  }
  return path;
}


// Descriptors this process holds open, where the system lists them
// (/proc/self/fd), or on Windows its handles (GetProcessHandleCount); 0
// elsewhere, which makes a comparison of two counts void.
std::size_t open_descriptors();

// Bytes the C library's heap has handed out and not taken back. Blocks
// parked in glibc's per-thread cache count as in use, so the figure is exact
// only with that cache off (GLIBC_TUNABLES=glibc.malloc.tcache_count=0, as
// CTest runs the suites that compare it); otherwise, and under a sanitizer,
// valgrind or another C library, 0, and their own leak checks rule.
std::size_t heap_in_use();

}  // namespace fake
