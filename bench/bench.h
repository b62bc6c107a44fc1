// What the benchmark programs share: the built module loaded as the server
// loads it, a fake server that only counts bytes, fixtures on disk, clocks
// and medians. Benchmarks print figures; nothing here is a test.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/records.h"
#include "support/module.h"

namespace bench {

using blobdepot::BLOBCALLBACK;
using blobdepot::PARAMDSC;

[[noreturn]] inline void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(2);
}

// The module's exports, found by name in the built library.
using module = support::module_exports;

inline module load_module(const char* path) {
  module m{};
  std::string error;
  if (!support::load_module(path, m, error)) die(error);
  return m;
}

// A zero-terminated text argument, as the server passes a CSTRING.
struct text_arg {
  std::string text;
  PARAMDSC dsc{};
  explicit text_arg(std::string t) : text(std::move(t)) {
    dsc.dsc_dtype = blobdepot::dtype_cstring;
    dsc.dsc_length = static_cast<std::uint16_t>(text.size() + 1);
    dsc.dsc_address = reinterpret_cast<unsigned char*>(text.data());
  }
};

// ---- fake server: result blobs that only count ---------------------------
struct sink {
  std::uint64_t bytes = 0;
  std::uint64_t segments = 0;
};

inline void count_put(void* handle, const unsigned char*, std::uint16_t length) {
  auto* s = static_cast<sink*>(handle);
  s->bytes += length;
  ++s->segments;
}

inline BLOBCALLBACK result_blob(sink& s) {
  BLOBCALLBACK b{};
  b.blob_handle = &s;
  b.blob_put_segment = count_put;
  return b;
}

// Calls an export that answers a path with a result blob (file_load,
// file_list) into `s`; false when it answered NULL.
inline bool fill_sink(void (*call)(PARAMDSC*, BLOBCALLBACK*), const std::string& path, sink& s) {
  BLOBCALLBACK b = result_blob(s);
  text_arg arg(path);
  call(&arg.dsc, &b);
  return b.blob_handle != nullptr;
}

// ---- fake server: input blobs served from one pattern segment ------------
inline const unsigned char* pattern() {
  static unsigned char bytes[65536];
  static const bool filled = [] {
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 131u + 7u);
    return true;
  }();
  (void)filled;
  return bytes;
}

struct source {
  std::uint64_t left;
  std::uint16_t segment;
};

// Copies each segment into the caller's buffer, as the server does.
inline std::int16_t serve_get(void* handle, unsigned char* buffer, std::uint16_t size,
                              std::uint16_t* length) {
  auto* s = static_cast<source*>(handle);
  if (s->left == 0) {
    *length = 0;
    return 0;
  }
  std::uint64_t n = std::min<std::uint64_t>({s->left, s->segment, size});
  std::memcpy(buffer, pattern(), n);
  s->left -= n;
  *length = static_cast<std::uint16_t>(n);
  return 1;
}

inline BLOBCALLBACK input_blob(source& s) {
  BLOBCALLBACK b{};
  b.blob_handle = &s;
  b.blob_get_segment = serve_get;
  b.blob_max_segment = s.segment;
  return b;
}

// ---- fixtures -----------------------------------------------------------
inline void make_file(const std::string& path, std::uint64_t size) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die("cannot create " + path);
  std::vector<unsigned char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 29u + 3u);
  for (std::uint64_t done = 0; done < size;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - done));
    if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("cannot write " + path);
    done += n;
  }
  close(fd);
}

// Reads the file once so that the page cache holds it.
inline void warm(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) die("cannot open " + path);
  std::vector<char> block(1 << 20);
  while (read(fd, block.data(), block.size()) > 0) {
  }
  close(fd);
}

// A directory holding `entries` empty files (names like those users keep).
inline void make_listing_dir(const std::string& dir, unsigned entries) {
  mkdir(dir.c_str(), 0755);
  std::string stamp = dir + "/.complete";
  char expect[32];
  std::snprintf(expect, sizeof expect, "%u", entries);
  if (FILE* f = std::fopen(stamp.c_str(), "r")) {
    char got[32] = {};
    bool same = std::fgets(got, sizeof got, f) != nullptr && std::strcmp(got, expect) == 0;
    std::fclose(f);
    if (same) return;
  }
  for (unsigned i = 0; i < entries - 1; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/scan_%06u.dat", i);
    int fd = open((dir + name).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) die("cannot create entries in " + dir);
    close(fd);
  }
  // The stamp is the last of the entries.
  FILE* f = std::fopen(stamp.c_str(), "w");
  if (f == nullptr) die("cannot write " + stamp);
  std::fputs(expect, f);
  std::fclose(f);
}

inline void remove_tree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      std::string child = path + "/" + e->d_name;
      if (e->d_type == DT_DIR)
        remove_tree(child);
      else
        unlink(child.c_str());
    }
    closedir(d);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// ---- clocks and medians ---------------------------------------------------
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
