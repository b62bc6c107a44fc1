// The built DLL as Windows loads it: its numbered exports, and raw paths read
// in the code page of the process's file functions.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../unit/fake_server.h"
#include "module.h"

namespace {

namespace fs = std::filesystem;

TEST(Win32Module, OrdinalsNameTheExportsAlphabetically) {
  module::get();
  const HMODULE dll = GetModuleHandleA(module::module_path.c_str());
  ASSERT_NE(dll, nullptr);
  const char* names[] = {"file_list", "file_load", "file_remove", "file_store", "version"};
  for (WORD ordinal = 1; ordinal <= 5; ++ordinal) {
    const FARPROC by_number = GetProcAddress(dll, MAKEINTRESOURCEA(ordinal));
    EXPECT_NE(by_number, nullptr) << ordinal;
    EXPECT_EQ(by_number, GetProcAddress(dll, names[ordinal - 1])) << ordinal;
  }
  EXPECT_EQ(GetProcAddress(dll, MAKEINTRESOURCEA(6)), nullptr);
  EXPECT_EQ(GetProcAddress(dll, "DllMain"), nullptr);
}

// SetFileApisToOEM made by the server's process reaches the module: the
// same bytes then name another file.
TEST(Win32Module, RawPathFollowsTheFileApisCodePage) {
  fake::scratch_dir dir;
  const std::wstring name = L"\u00e9t\u00e9.txt";
  std::ofstream(dir.path / name, std::ios::binary) << "summer";
  const std::string base = dir.path.string() + "\\";
  const std::string ansi = base + "\xE9t\xE9.txt";  // code page 1252
  const std::string oem = base + "\x82t\x82.txt";   // code page 437
  if (GetACP() != 1252 || GetOEMCP() != 437) GTEST_SKIP() << "written for code pages 1252 and 437";

  auto load = [](const std::string& path) {
    fake::text_arg arg = fake::text_arg::varying(path);
    fake::result_blob blob;
    module::get().file_load(arg.get(), blob.get());
    return blob.is_null() ? std::string("NULL") : blob.content();
  };
  EXPECT_EQ(load(ansi), "summer");
  EXPECT_EQ(load(oem), "NULL");
  SetFileApisToOEM();
  EXPECT_EQ(load(ansi), "NULL");
  EXPECT_EQ(load(oem), "summer");
  fake::text_arg arg = fake::text_arg::varying(oem);
  EXPECT_EQ(module::get().file_remove(arg.get()), 0);
  SetFileApisToANSI();
  EXPECT_FALSE(fs::exists(dir.path / name));
}

}  // namespace

#endif  // _WIN32
