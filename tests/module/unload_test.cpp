// The legacy module loaded and unloaded again and again, as Firebird (Super)
// does at each database's last detach: every cycle must give back all it
// took, heap and descriptors, with or without a blobdepot.conf (whose
// policy holds its folders open while the module is loaded).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

#if !defined(_WIN32)
#include <dlfcn.h>

namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::result_blob;
using fake::text_arg;

// One connection's life: load, the calls it makes, unload. The number of
// calls that did not answer as they should.
int connect_call_detach(const std::string& module, const fs::path& files) {
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 1000;
  const auto find = [&](const char* name) { return dlsym(handle, name); };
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
  if (dlclose(handle) != 0) ++wrong;
  return wrong;
}

// Where the heap is counted exactly (glibc's per-thread cache off, as CTest
// runs this suite) a thousand cycles with the fullest policy, a hundred with
// the others (a leak of 16 bytes a cycle shows as 1,600); elsewhere
// (valgrind, sanitizers, which count leaks themselves) a few.
TEST(ModuleUnload, CyclesOfLoadCallsAndUnloadLeaveHeapAndDescriptorsFlat) {
  const bool exact = fake::heap_in_use() != 0;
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
    const int cycles = exact ? c.cycles : 10;
    fake::scratch_dir dir;
    const fs::path folder = dir.path / "module", files = dir.path / "files", read = dir.path / "read";
    fs::create_directories(folder);
    fs::create_directories(files);
    fs::create_directories(read);
    // A copy of its own: the suite keeps the built module loaded.
    const std::string module = (folder / "blobdepot.so").string();
    fs::copy_file(support::module_path, module);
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
    const std::size_t heap_before = fake::heap_in_use();
    const std::size_t descriptors_before = fake::open_descriptors();
    int wrong = 0;
    for (int i = 0; i < cycles; ++i) wrong += connect_call_detach(module, files);
    const std::size_t heap_after = fake::heap_in_use();
    const std::size_t descriptors_after = fake::open_descriptors();
    EXPECT_EQ(wrong, 0) << "calls that answered wrongly over " << cycles << " cycles";
    EXPECT_EQ(descriptors_after, descriptors_before);
    if (exact) {
      const double per_cycle =
          (static_cast<double>(heap_after) - static_cast<double>(heap_before)) / static_cast<double>(cycles);
      std::printf("  %s: %d cycles, heap %zu -> %zu bytes (%.1f per cycle)\n", c.name, cycles, heap_before,
                  heap_after, per_cycle);
      EXPECT_EQ(heap_after, heap_before) << per_cycle << " bytes per cycle";
    }
  }
}

}  // namespace

#endif
