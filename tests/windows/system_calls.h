// What a loaded DLL hands to the system's file functions, recorded: the
// DLL's import table is pointed at recorders that note the path and call
// the system on. Wine forgives malformed paths that Windows refuses, so a
// test checks the text itself. Only the calls of the hooked DLL are seen,
// never the test's own.
#pragma once

#include <windows.h>
#include <winternl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace system_calls {

// The flags are those the system reads and Wine forgives: CreateFileW's
// access, sharing, disposition and flags; NtCreateFile's access, sharing,
// disposition and options (its path is the name relative to its
// RootDirectory); NtSetInformationFile's class in `disposition` and, for a
// rename, its flags (or ReplaceIfExists) in `options` and its name.
struct call {
  std::string function;
  std::wstring path;
  unsigned long access = 0, share = 0, disposition = 0, options = 0;
  bool operator==(const call&) const = default;
};

inline std::mutex guard;
inline std::vector<call> seen;

inline void note(const char* function, const wchar_t* path, unsigned long access = 0, unsigned long share = 0,
                 unsigned long disposition = 0, unsigned long options = 0) {
  std::lock_guard lock(guard);
  seen.push_back({function, path != nullptr ? path : L"(null)", access, share, disposition, options});
}

// The calls noted since the last take, in order; the list starts again.
inline std::vector<call> take() {
  std::lock_guard lock(guard);
  std::vector<call> calls;
  calls.swap(seen);
  return calls;
}

inline decltype(&CreateFileW) real_create_file = nullptr;
inline decltype(&FindFirstFileExW) real_find_first = nullptr;
inline decltype(&CreateDirectoryW) real_create_directory = nullptr;
inline decltype(&DeleteFileW) real_delete_file = nullptr;
inline decltype(&GetFileAttributesW) real_get_attributes = nullptr;
inline decltype(&GetProcAddress) real_get_proc_address = nullptr;

using nt_create_file_fn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                           ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using nt_set_information_fn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
inline nt_create_file_fn real_nt_create_file = nullptr;
inline nt_set_information_fn real_nt_set_information = nullptr;

inline HANDLE WINAPI create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD disposition, DWORD flags, HANDLE model) {
  note("CreateFileW", path, access, share, disposition, flags);
  return real_create_file(path, access, share, security, disposition, flags, model);
}
inline HANDLE WINAPI find_first(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                                LPVOID filter, DWORD flags) {
  note("FindFirstFileExW", pattern);
  return real_find_first(pattern, level, data, op, filter, flags);
}
inline BOOL WINAPI create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  note("CreateDirectoryW", path);
  return real_create_directory(path, security);
}
inline BOOL WINAPI delete_file(LPCWSTR path) {
  note("DeleteFileW", path);
  return real_delete_file(path);
}
inline DWORD WINAPI get_attributes(LPCWSTR path) {
  note("GetFileAttributesW", path);
  return real_get_attributes(path);
}

inline NTSTATUS NTAPI nt_create_file(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                                     PIO_STATUS_BLOCK io, PLARGE_INTEGER size, ULONG file_attributes, ULONG share,
                                     ULONG disposition, ULONG options, PVOID ea, ULONG ea_length) {
  const UNICODE_STRING* name = attributes != nullptr ? attributes->ObjectName : nullptr;
  note("NtCreateFile", name != nullptr ? std::wstring(name->Buffer, name->Length / sizeof(wchar_t)).c_str() : nullptr,
       access, share, disposition, options);
  return real_nt_create_file(handle, access, attributes, io, size, file_attributes, share, disposition, options, ea,
                             ea_length);
}

// FILE_RENAME_INFORMATION's layout, for the name and flags of a rename.
struct rename_record {
  ULONG flags;  // FileRenameInformationEx's flags, or ReplaceIfExists in the first byte
  HANDLE root;
  ULONG length;
  WCHAR name[1];
};

inline NTSTATUS NTAPI nt_set_information(HANDLE h, PIO_STATUS_BLOCK io, PVOID info, ULONG length,
                                         FILE_INFORMATION_CLASS kind) {
  const unsigned long k = static_cast<unsigned long>(kind);
  if (k == 10 || k == 65) {
    const auto* r = static_cast<const rename_record*>(info);
    const unsigned long flags = k == 10 ? (r->flags & 0xFF) : r->flags;
    note("NtSetInformationFile", std::wstring(r->name, r->length / sizeof(wchar_t)).c_str(), 0, 0, k, flags);
  } else {
    note("NtSetInformationFile", nullptr, 0, 0, k, 0);
  }
  return real_nt_set_information(h, io, info, length, kind);
}

// ntdll's functions that the DLL finds by name are handed their recorders.
inline FARPROC WINAPI get_proc_address(HMODULE module, LPCSTR name) {
  const FARPROC real = real_get_proc_address(module, name);
  if (real == nullptr || reinterpret_cast<ULONG_PTR>(name) <= 0xFFFF) return real;
  if (std::strcmp(name, "NtCreateFile") == 0) {
    real_nt_create_file = reinterpret_cast<nt_create_file_fn>(reinterpret_cast<void (*)()>(real));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&nt_create_file));
  }
  if (std::strcmp(name, "NtSetInformationFile") == 0) {
    real_nt_set_information = reinterpret_cast<nt_set_information_fn>(reinterpret_cast<void (*)()>(real));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&nt_set_information));
  }
  return real;
}

// Points the file functions that `module` imports at the recorders (and
// its GetProcAddress, which finds ntdll's, at one that hands out
// recorders: hook before the DLL's first call, which keeps what it finds).
// True when at least CreateFileW was found.
inline bool hook(HMODULE module) {
  if (module == nullptr) return false;
  struct target {
    const char* name;
    void** real;
    void* recorder;
  };
  const target targets[] = {
      {"CreateFileW", reinterpret_cast<void**>(&real_create_file), reinterpret_cast<void*>(&create_file)},
      {"FindFirstFileExW", reinterpret_cast<void**>(&real_find_first), reinterpret_cast<void*>(&find_first)},
      {"CreateDirectoryW", reinterpret_cast<void**>(&real_create_directory), reinterpret_cast<void*>(&create_directory)},
      {"DeleteFileW", reinterpret_cast<void**>(&real_delete_file), reinterpret_cast<void*>(&delete_file)},
      {"GetFileAttributesW", reinterpret_cast<void**>(&real_get_attributes), reinterpret_cast<void*>(&get_attributes)},
      {"GetProcAddress", reinterpret_cast<void**>(&real_get_proc_address), reinterpret_cast<void*>(&get_proc_address)},
  };
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  bool found = false;
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + (d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      for (const target& t : targets) {
        if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), t.name) != 0) continue;
        if (reinterpret_cast<void*>(slots->u1.Function) == t.recorder) continue;  // hooked already
        DWORD old = 0;
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
        *t.real = reinterpret_cast<void*>(slots->u1.Function);
        slots->u1.Function = reinterpret_cast<ULONG_PTR>(t.recorder);
        VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        found = found || std::strcmp(t.name, "CreateFileW") == 0;
      }
    }
  }
  return found || real_create_file != nullptr;
}

// The calls to `function` among `calls`.
inline std::vector<call> calls_of(const std::vector<call>& calls, const char* function) {
  std::vector<call> found;
  for (const call& c : calls) {
    if (c.function == function) found.push_back(c);
  }
  return found;
}

// The paths handed to `function` among `calls`.
inline std::vector<std::wstring> paths_of(const std::vector<call>& calls, const char* function) {
  std::vector<std::wstring> paths;
  for (const call& c : calls) {
    if (c.function == function) paths.push_back(c.path);
  }
  return paths;
}

}  // namespace system_calls
