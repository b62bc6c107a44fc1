// The legacy module loaded and unloaded again and again, as Firebird (Super)
// does at each database's last detach: every cycle must give back all it
// took, heap and descriptors (handles on Windows), with or without a
// blobdepot.conf (whose policy holds its folders open while the module is
// loaded).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::result_blob;
using fake::text_arg;

#if defined(_WIN32)
using library = HMODULE;
library load_library(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* symbol(library l, const char* name) { return reinterpret_cast<void*>(GetProcAddress(l, name)); }
bool unload_library(library l) { return FreeLibrary(l) != 0; }
const char* const module_file = "blobdepot.dll";
constexpr int slower = 20;
const char* const resources_name = "handles";
// The C runtime's heap in use, the one the DLL allocates from (msvcrt).
std::size_t heap_bytes() {
  std::size_t used = 0;
  _HEAPINFO entry{};
  while (_heapwalk(&entry) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += entry._size;
  }
  return used;
}
// Wine counts none (0 always): the handles are checked on a real Windows;
// under Wine the heap shows a policy left behind (64 KiB of it a cycle).
std::size_t held_resources() {
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  return handles;
}
#else
using library = void*;
library load_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* symbol(library l, const char* name) { return dlsym(l, name); }
bool unload_library(library l) { return dlclose(l) == 0; }
const char* const module_file = "blobdepot.so";
constexpr int slower = 1;
const char* const resources_name = "descriptors";
std::size_t heap_bytes() { return fake::heap_in_use(); }
std::size_t held_resources() { return fake::open_descriptors(); }
#endif

// One connection's life: load, the calls it makes, unload. The number of
// calls that did not answer as they should.
int connect_call_detach(const std::string& module, const fs::path& files) {
  const library handle = load_library(module);
  if (handle == nullptr) return 1000;
  const auto find = [&](const char* name) { return symbol(handle, name); };
  const auto version = reinterpret_cast<int (*)()>(find("version"));
  const auto store = reinterpret_cast<int (*)(blobdepot::BLOBCALLBACK*, blobdepot::PARAMDSC*)>(find("file_store"));
  const auto load = reinterpret_cast<void (*)(blobdepot::PARAMDSC*, blobdepot::BLOBCALLBACK*)>(find("file_load"));
  const auto list = reinterpret_cast<void (*)(blobdepot::PARAMDSC*, blobdepot::BLOBCALLBACK*)>(find("file_list"));
  const auto remove = reinterpret_cast<int (*)(blobdepot::PARAMDSC*)>(find("file_remove"));
  int wrong = 0;
  if (version == nullptr || store == nullptr || load == nullptr || list == nullptr || remove == nullptr) {
    wrong = 100;
  } else {
    wrong += version() != 2;
    const std::string path = (files / "made" / "x.txt").string();
    input_blob in({"one ", "cycle"});
    auto store_path = text_arg::varying(path);
    wrong += store(in.get(), store_path.get()) != 0;
    auto load_path = text_arg::varying(path);
    result_blob loaded;
    load(load_path.get(), loaded.get());
    wrong += loaded.content() != "one cycle";
    auto folder = text_arg::varying((files / "made").string());
    result_blob listed;
    list(folder.get(), listed.get());
    wrong += listed.content().find("x.txt") == std::string::npos;
    auto remove_path = text_arg::varying(path);
    wrong += remove(remove_path.get()) != 0;
  }
  if (!unload_library(handle)) ++wrong;
  return wrong;
}

// Where the heap is counted exactly (glibc's per-thread cache off, as CTest
// runs this suite; msvcrt's heap walked on Windows) a thousand cycles with
// the fullest policy, a hundred with the others (a leak of 16 bytes a cycle
// shows as 1,600); under Wine, where a cycle costs a hundred times more, a
// twentieth of that; elsewhere (valgrind, sanitizers, which count leaks
// themselves) a few.
TEST(ModuleUnload, CyclesOfLoadCallsAndUnloadLeaveHeapAndDescriptorsFlat) {
  const bool exact = heap_bytes() != 0;
  struct conf_case {
    const char* name;
    const char* text;  // blobdepot.conf beside the module, "@FILES@" the files' folder; null: none
    int cycles;
  };
  const conf_case cases[] = {
      {"no blobdepot.conf", nullptr, 100},
      {"Restrict to one folder", "FileAccess = Restrict @FILES@\n", 100},
      {"Restrict, and a read-only folder", "FileAccess = Restrict @FILES@\nFileReadAccess = Restrict @READ@\n", 1000},
  };
  for (const conf_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int cycles = exact ? std::max(10, c.cycles / slower) : 10;
    fake::scratch_dir dir;
    const fs::path folder = dir.path / "module", files = dir.path / "files", read = dir.path / "read";
    fs::create_directories(folder);
    fs::create_directories(files);
    fs::create_directories(read);
    // A copy of its own: the suite keeps the built module loaded.
    const std::string module = (folder / module_file).string();
    fs::copy_file(fs::absolute(support::module_path), module);
    if (c.text != nullptr) {
      std::string text = c.text;
      for (const auto& [mark, value] : {std::pair{std::string("@FILES@"), files.string()},
                                        std::pair{std::string("@READ@"), read.string()}}) {
        if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), value);
      }
      fake::write_file((folder / "blobdepot.conf").string(), text);
    }
    // The first cycles settle what the loader keeps for good (its object
    // lookup table, the thread's TLS slots).
    for (int i = 0; i < 3; ++i) ASSERT_EQ(connect_call_detach(module, files), 0);
    const std::size_t heap_before = heap_bytes();
    const std::size_t descriptors_before = held_resources();
    int wrong = 0;
    for (int i = 0; i < cycles; ++i) wrong += connect_call_detach(module, files);
    const std::size_t heap_after = heap_bytes();
    const std::size_t descriptors_after = held_resources();
    EXPECT_EQ(wrong, 0) << "calls that answered wrongly over " << cycles << " cycles";
    EXPECT_EQ(descriptors_after, descriptors_before);
    if (exact) {
      const double per_cycle =
          (static_cast<double>(heap_after) - static_cast<double>(heap_before)) / static_cast<double>(cycles);
      std::printf("  %s: %d cycles, heap %zu -> %zu bytes (%.1f per cycle), %s %zu -> %zu\n", c.name, cycles,
                  heap_before, heap_after, per_cycle, resources_name, descriptors_before, descriptors_after);
      EXPECT_EQ(heap_after, heap_before) << per_cycle << " bytes per cycle";
    }
  }
}

}  // namespace
