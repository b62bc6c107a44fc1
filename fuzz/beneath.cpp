// Any path opened beneath a root full of links (relative, absolute, up,
// into a loop, into /proc) by both resolvers: nothing outside the root is
// ever read or listed; both open, both refuse or both fail, and where both
// open a file they read the same. A refusal is EPERM (out, or a magic
// link), ELOOP (a loop of links, or too many) or EACCES (a link that
// fs.protected_symlinks keeps from being followed).
//
// Input: the path's bytes (up to the first zero).
#include <unistd.h>

#include <cerrno>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fault.h"
#include "platform/owned.h"

namespace {

namespace fs = std::filesystem;
namespace p = blobdepot::platform;

void check(bool ok) {
  if (!ok) std::abort();
}

// The world, made once: files inside hold "in", the one outside "OUTSIDE".
struct world {
  fs::path top;
  p::unique_folder root;
  world() {
    char name[] = "/tmp/blobdepot-fuzz-beneath-XXXXXX";
    top = ::mkdtemp(name);
    const fs::path r = top / "root";
    fs::create_directories(r / "a" / "b");
    fs::create_directories(top / "outside");
    std::ofstream(r / "file") << "in";
    std::ofstream(r / "a" / "b" / "file") << "in";
    std::ofstream(top / "outside" / "secret") << "OUTSIDE";
    fs::create_directory_symlink("a", r / "in");
    fs::create_directory_symlink("..", r / "up");
    fs::create_directory_symlink("../outside", r / "out");
    fs::create_directory_symlink("a/b/../..", r / "here");
    fs::create_directory_symlink("/", r / "abs");
    fs::create_directory_symlink(".", r / "a" / "self");
    fs::create_symlink("loop", r / "loop");
    fs::create_symlink("ping", r / "pong");
    fs::create_symlink("pong/x", r / "ping");
    fs::create_directory_symlink("self/self/self/self/self/self/self/self/self/self", r / "a" / "ten");
    fs::create_symlink("../../file", r / "a" / "b" / "back");
    fs::create_directory_symlink("../b/../../../outside", r / "a" / "b" / "far");
    p::heap_array<p::path_char> real;
    std::size_t n = 0;
    check(p::folder_open_root(r.c_str(), root.out(), real, n) == 0);
  }
  ~world() {
    std::error_code ec;
    fs::remove_all(top, ec);
  }
};

world& the_world() {
  static world w;
  return w;
}

// What an answer means: opened, refused, or failed otherwise.
enum class meaning { opened, refused, failed };
meaning meaning_of(int error) {
  if (error == 0) return meaning::opened;
  return error == EPERM || error == ELOOP || error == EACCES ? meaning::refused : meaning::failed;
}

// What a read open gives: "<error N>" or the file's bytes.
std::string load(p::folder* root, const char* rest, meaning& what) {
  p::unique_file f;
  const int error = p::file_open({root, rest}, p::open_mode::read, f.out());
  what = meaning_of(error);
  if (error != 0) return "<error " + std::to_string(error) + ">";
  char buffer[64];
  std::size_t got = 0;
  p::file_read(f.get(), buffer, sizeof buffer, got);
  return std::string(buffer, got);
}

// Whether the listing beneath shows the outside folder's entry.
bool lists_outside(p::folder* root, const char* rest) {
  p::enumeration* l = nullptr;
  p::enum_entry entry;
  if (p::enum_start({root, rest}, l, entry) != 0) return false;
  bool seen = false;
  for (bool more = true; more;) {
    if (std::strcmp(entry.name, "secret") == 0) seen = true;
    if (p::enum_advance(l, entry, more) != 0) break;
  }
  p::enum_stop(l);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  world& w = the_world();
  std::string rest(reinterpret_cast<const char*>(data), size < 1024 ? size : 1024);
  rest = rest.c_str();  // up to the first zero
  std::string seen[2];
  meaning loaded[2], queried[2];
  int i = 0;
  for (const auto r : {p::beneath_resolver::kernel, p::beneath_resolver::walk}) {
    p::resolver_force(r);
    seen[i] = load(w.root.get(), rest.c_str(), loaded[i]);
    check(seen[i] != "OUTSIDE");
    check(!lists_outside(w.root.get(), rest.c_str()));
    p::file_status st;
    const int error = p::query_status({w.root.get(), rest.c_str()}, st);
    queried[i] = meaning_of(error);
    if (error == 0) check(st.size != 7 || st.kind != p::file_kind::regular);
    ++i;
  }
  check(loaded[0] == loaded[1]);
  check(queried[0] == queried[1]);
  if (loaded[0] == meaning::opened) check(seen[0] == seen[1]);
  return 0;
}
