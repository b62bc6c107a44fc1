// Windows: what is reached beneath a root, the roots, listings, the
// module's own name and the identity of the configuration file. A path beneath a root is
// first made whole by the system's own rules (to_system_path, the one
// parser of spellings), refused by its text where it names no plain file
// beneath the root (a stream, a device, another drive or namespace), then
// opened one level at a time relative to the handle of the level before
// (NtCreateFile with a RootDirectory), every level held without delete
// sharing so that it cannot be moved away meanwhile, and the final path of
// every handle opened checked against the root's: a link that leads out
// is refused before anything is read, written or made through it.
#include "platform/win32_path.h"

#include <winternl.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/system.h"

namespace blobdepot::platform {

// A held folder: its handle and, for a root, its final path (the literal
// form, no closing separator), against which everything opened beneath it
// is checked.
struct folder {
  HANDLE handle;
  wchar_t* final;  // system heap; null but for a root
  std::size_t final_length;
  // The root it lies beneath (itself for a root), against which what is
  // opened in it is checked; it outlives the folder (the policy holds it).
  const folder* root;
};

// A listing: by name the system's search of the folder; beneath a root
// the folder's handle, the root, and a buffer of the system's directory
// records.
struct enumeration {
  HANDLE search;         // by name, else INVALID_HANDLE_VALUE
  const wchar_t* named;  // by name: the folder as given (the caller's)
  HANDLE dir;            // beneath a root
  folder* root;
  unsigned char* buffer;
  std::size_t at;  // the next record's offset, or `none`
  bool exhausted;
};

namespace os {
namespace {

constexpr std::size_t none = ~std::size_t{0};
constexpr DWORD listing_bytes = 64 * 1024;

// ntdll is in every process; found by name, it adds no import.
using create_fn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                   ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using status_to_error_fn = ULONG(NTAPI*)(NTSTATUS);
using set_information_fn = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
constinit std::atomic<create_fn> nt_create{nullptr};
constinit std::atomic<set_information_fn> nt_set_information{nullptr};
constinit std::atomic<status_to_error_fn> nt_error{nullptr};

template <class F>
F ntdll_function(std::atomic<F>& slot, const char* name) noexcept {
  F f = slot.load(std::memory_order_acquire);
  if (f != nullptr) return f;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
  f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
  if (f != nullptr) slot.store(f, std::memory_order_release);
  return f;
}

// A handle owned until the end of the scope.
class unique_handle {
 public:
  unique_handle() noexcept = default;
  explicit unique_handle(HANDLE h) noexcept : h_(h) {}
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(nullptr); }
  HANDLE get() const noexcept { return h_; }
  HANDLE release() noexcept {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h) noexcept {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Reading and writing shared, never deletion: a level held cannot be
// renamed or removed, nor can a folder above it.
constexpr ULONG held_share = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens `name` (`length` units, one level) relative to `dir`. `created`,
// when asked, says whether the open made it.
int open_at(HANDLE dir, const wchar_t* name, std::size_t length, ACCESS_MASK access, ULONG share,
            ULONG disposition, ULONG options, HANDLE& out, bool* created = nullptr) noexcept {
  out = nullptr;
  const create_fn create = ntdll_function(nt_create, "NtCreateFile");
  const status_to_error_fn to_error = ntdll_function(nt_error, "RtlNtStatusToDosError");
  if (create == nullptr || to_error == nullptr) return ENOSYS;
  if (length * sizeof(wchar_t) > 0xFFFF) return ENAMETOOLONG;
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name);
  text.Length = static_cast<USHORT>(length * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, dir, nullptr);
  // Anonymous impersonation, as every open of the module: a pipe at the
  // other end learns nothing of the server's account.
  SECURITY_QUALITY_OF_SERVICE quality{};
  quality.Length = sizeof quality;
  quality.ImpersonationLevel = SecurityAnonymous;
  quality.ContextTrackingMode = SECURITY_STATIC_TRACKING;
  quality.EffectiveOnly = TRUE;
  attributes.SecurityQualityOfService = &quality;
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS status = create(&h, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                                 disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) return error_number(to_error(status));
  if (created != nullptr) *created = io.Information == FILE_CREATED;
  out = h;
  return 0;
}

// The final path of what `h` holds (the literal form), on the system heap.
int final_path(HANDLE h, wide_text& out, std::size_t& length) noexcept {
  DWORD room = GetFinalPathNameByHandleW(h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  for (int attempt = 0; attempt < 4 && room != 0; ++attempt) {
    out = wide_text(room);
    if (!out) return ENOMEM;
    const DWORD got = GetFinalPathNameByHandleW(h, out.get(), room, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (got == 0) break;
    if (got < room) {
      length = got;
      return 0;
    }
    room = got + 1;
  }
  return GetLastError() == ERROR_SUCCESS ? EIO : error_number(GetLastError());
}

// Whether `text` (`length` units) is `root`'s final path or lies under it,
// without regard to case and on a level's boundary.
bool lies_under(const folder* root, const wchar_t* text, std::size_t length) noexcept {
  const std::size_t n = root->final_length;
  if (length < n) return false;
  if (CompareStringOrdinal(text, static_cast<int>(n), root->final, static_cast<int>(n), TRUE) != CSTR_EQUAL)
    return false;
  return length == n || text[n] == L'\\';
}

// What `h` holds lies beneath `root` by its final path: else EPERM, and
// nothing of it is used.
int check_beneath(const folder* root, HANDLE h) noexcept {
  wide_text path;
  std::size_t length = 0;
  if (const int error = final_path(h, path, length)) return error;
  return lies_under(root, path.get(), length) ? 0 : EPERM;
}

// `a` (`n` units) is the ASCII word `b`, without regard to case.
bool equal_folded(const wchar_t* a, std::size_t n, const char* b) noexcept {
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] == 0 || ascii_lower(a[i]) != static_cast<wchar_t>(ascii_lower(b[i]))) return false;
  }
  return b[n] == 0;
}

// A level that names no plain file: a device name (CON, NUL, COM1, ...,
// with or without an extension, as the system reads "nul.txt"), a stream
// ("name:stream"), an empty level, "." or "..".
bool names_no_plain_file(const wchar_t* name, std::size_t length) noexcept {
  if (length == 0) return true;
  for (std::size_t i = 0; i < length; ++i) {
    const wchar_t c = name[i];
    if (c == L':' || c == L'\\' || c == L'/' || c < 32) return true;
  }
  if (dot_level(name, length) != 0) return true;
  std::size_t base = 0;
  while (base < length && name[base] != L'.') ++base;
  while (base > 0 && name[base - 1] == L' ') --base;
  static constexpr const char* devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char* device : devices)
    if (equal_folded(name, base, device)) return true;
  if (base == 4 && (equal_folded(name, 3, "COM") || equal_folded(name, 3, "LPT"))) {
    const wchar_t d = name[3];
    // COM0 to COM9, and the superscript digits the system reads alike.
    if ((d >= L'0' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3) return true;
  }
  return false;
}

// `rest` beneath `root`, made whole: the root's own literal path, a
// separator and `rest` (`length` units), by the system's rules ("." and
// ".." read from the text, as the system reads them; '/' as '\\'). Then
// the part beneath the root (`at`, up to the end), or EPERM where the
// whole lies elsewhere or names a device.
int whole_beneath(const folder* root, const wchar_t* rest, std::size_t length, system_path& out,
                  std::size_t& at) noexcept {
  // An absolute path, a drive ("C:x") or a stream is no rest beneath a root.
  if (length > 0 && (rest[0] == L'\\' || rest[0] == L'/')) return EPERM;
  for (std::size_t i = 0; i < length; ++i)
    if (rest[i] == L':') return EPERM;
  // The root in the form the system's rules still apply to: "C:\\root",
  // or "\\\\server\\share\\root" for \\?\UNC\...
  const wchar_t* base = root->final + 4;
  std::size_t base_length = root->final_length - 4;
  const bool unc = base_length >= 4 && std::memcmp(base, L"UNC\\", 4 * sizeof(wchar_t)) == 0;
  const std::size_t lead = unc ? 2 : 0;
  if (unc) {
    base += 3;
    base_length -= 3;
  }
  wide_text joined(lead + base_length + 1 + length + 1);
  if (!joined) return ENOMEM;
  std::size_t n = 0;
  if (unc) {
    joined[n++] = L'\\';
    joined[n++] = L'\\';
    ++base;
    --base_length;
  }
  for (std::size_t i = 0; i < base_length; ++i) joined[n++] = base[i];
  joined[n++] = L'\\';
  for (std::size_t i = 0; i < length; ++i) joined[n++] = rest[i];
  joined[n] = L'\0';
  if (const int error = to_system_path(joined.get(), spelled::whole, out)) return error;
  if (out.device || !lies_under(root, out.get(), out.length)) return EPERM;
  at = root->final_length;
  while (at < out.length && out.text[at] == L'\\') ++at;
  return 0;
}

// The levels of `path` from `at` to `end`, each opened relative to the
// one before from the root, held, and checked by its final path. `out`
// is the last one (a new handle of the root where there is none).
int walk_levels(const folder* root, const system_path& path, std::size_t at, std::size_t end,
                unique_handle& out) noexcept {
  HANDLE current = root->handle;
  unique_handle held;
  while (at < end) {
    std::size_t stop = at;
    while (stop < end && path.text[stop] != L'\\') ++stop;
    if (names_no_plain_file(path.get() + at, stop - at)) return EPERM;
    HANDLE next = nullptr;
    if (const int error = open_at(current, path.get() + at, stop - at,
                                  FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, held_share, FILE_OPEN,
                                  FILE_DIRECTORY_FILE, next))
      return error;
    unique_handle level(next);
    if (const int error = check_beneath(root, next)) return error;
    held.reset(level.release());
    current = held.get();
    at = stop;
    while (at < end && path.text[at] == L'\\') ++at;
  }
  if (held.get() == nullptr) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), root->handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      return error_number(GetLastError());
    held.reset(copy);
  }
  out.reset(held.release());
  return 0;
}

// Where the last level of `path` starts (from `at`), `path.length` where
// there is none (the root itself).
std::size_t last_level(const system_path& path, std::size_t at) noexcept {
  std::size_t leaf = path.length;
  while (leaf > at && path.text[leaf - 1] != L'\\') --leaf;
  return leaf;
}

folder* new_folder(HANDLE h) noexcept {
  void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(folder));
  if (block == nullptr) return nullptr;
  return new (block) folder{h, nullptr, 0, nullptr};
}

// A folder `rest` (`length` units) beneath `root`, held.
int open_folder(folder* root, const wchar_t* rest, std::size_t length, unique_handle& out) noexcept {
  system_path path;
  std::size_t at = 0;
  if (const int error = whole_beneath(root, rest, length, path, at)) return error;
  return walk_levels(root, path, at, path.length, out);
}

// The parent of `rest`'s last level, held, and that level's name in `path`.
int open_parent(folder* root, const wchar_t* rest, system_path& path, unique_handle& parent,
                std::size_t& leaf) noexcept {
  std::size_t at = 0;
  if (const int error = whole_beneath(root, rest, text_length(rest), path, at)) return error;
  leaf = last_level(path, at);
  if (names_no_plain_file(path.get() + leaf, path.length - leaf)) return leaf == path.length ? EISDIR : EPERM;
  std::size_t end = leaf;
  while (end > at && path.text[end - 1] == L'\\') --end;
  return walk_levels(root, path, at, end, parent);
}

}  // namespace

int module_file_name(const void* address, heap_array<path_char>& out, std::size_t& length) noexcept {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module))
    return last_error_number();
  // The name may be longer than MAX_PATH: grow until it fits.
  for (DWORD size = 512; size <= 65536; size *= 2) {
    heap_array<path_char> name(size);
    if (!name) return ENOMEM;
    const DWORD n = GetModuleFileNameW(module, name.get(), size);
    if (n == 0) return last_error_number();
    if (n < size) {
      out = static_cast<heap_array<path_char>&&>(name);
      length = n;
      return 0;
    }
  }
  return ENAMETOOLONG;
}

std::int64_t steady_milliseconds() noexcept { return static_cast<std::int64_t>(GetTickCount64()); }

namespace {
// A slot of the system's, taken at the first value set (a module that
// never sets one never takes it) and kept for the process.
constinit std::atomic<DWORD> value_slot{TLS_OUT_OF_INDEXES};
}  // namespace

void* thread_value() noexcept {
  const DWORD slot = value_slot.load(std::memory_order_acquire);
  return slot == TLS_OUT_OF_INDEXES ? nullptr : TlsGetValue(slot);
}

bool set_thread_value(void* value) noexcept {
  DWORD slot = value_slot.load(std::memory_order_acquire);
  if (slot == TLS_OUT_OF_INDEXES) {
    if (value == nullptr) return true;
    const DWORD taken = TlsAlloc();
    if (taken == TLS_OUT_OF_INDEXES) return false;
    if (!value_slot.compare_exchange_strong(slot, taken, std::memory_order_acq_rel)) TlsFree(taken);
    slot = value_slot.load(std::memory_order_acquire);
  }
  return TlsSetValue(slot, value) != 0;
}

int query_identity(const path_char* path, file_identity& out) noexcept {
  HANDLE h = CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error_number();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  const int error = ok ? 0 : last_error_number();
  CloseHandle(h);
  if (!ok) return error;
  out.device = info.dwVolumeSerialNumber;
  out.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  out.mtime = static_cast<std::int64_t>(ticks / 10000000);
  out.mtime_ns = static_cast<std::uint32_t>(ticks % 10000000 * 100);
  return 0;
}

namespace {

// Whether the final path `final` (`length` units, closing separators cut)
// is `path` made whole by the system's rules, without regard to the case of
// ASCII letters. A link or junction at any level of `path` makes them
// differ; so does a short 8.3 level ("PROGRA~1") or a substituted drive,
// which a final path spells long and on its real volume: those roots are
// refused too, and must be written as the folder's own path.
bool spelled_as_final(const path_char* path, const wchar_t* final, std::size_t length, int& error) noexcept {
  system_path whole;
  error = to_system_path(path, spelled::whole, whole);
  if (error != 0) return false;
  std::size_t n = whole.length;
  while (n > 0 && whole.text[n - 1] == L'\\') --n;
  if (n != length) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (ascii_lower(whole.text[i]) != ascii_lower(final[i])) return false;
  return true;
}

}  // namespace

int folder_open_root(const path_char* path, folder*& out, heap_array<path_char>& real,
                     std::size_t& real_length) noexcept {
  // Without delete sharing: the root cannot be moved away while held.
  unique_handle h(CreateFileW(path, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) {
    h.release();
    return last_error_number();
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return ENOTDIR;
  wide_text final;
  std::size_t length = 0;
  if (const int error = final_path(h.get(), final, length)) return error;
  // A drive's root keeps no closing separator: "\\?\C:" is what lies under.
  while (length > 0 && final[length - 1] == L'\\') --length;
  if (length < 6 || final[0] != L'\\' || final[1] != L'\\' || final[2] != L'?' || final[3] != L'\\') return EINVAL;
  // The folder named, not where a link on the way points.
  int error = 0;
  if (!spelled_as_final(path, final.get(), length, error)) return error != 0 ? error : ELOOP;
  heap_array<path_char> copy(length + 1);
  if (!copy) return ENOMEM;
  for (std::size_t i = 0; i < length; ++i) copy[i] = final[i];
  copy[length] = L'\0';
  folder* f = new_folder(h.get());
  if (f == nullptr) return ENOMEM;
  f->final = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t)));
  if (f->final == nullptr) {
    HeapFree(GetProcessHeap(), 0, f);
    return ENOMEM;
  }
  std::memcpy(f->final, copy.get(), (length + 1) * sizeof(wchar_t));
  f->final_length = length;
  f->root = f;
  f->handle = h.release();
  real = static_cast<heap_array<path_char>&&>(copy);
  real_length = length;
  out = f;
  return 0;
}

// Which folder it is; size and time are left 0 (a folder's change with its
// entries).
int folder_identity(folder* f, file_identity& out) noexcept {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(f->handle, &info)) return last_error_number();
  out = file_identity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0, 0, 0};
  return 0;
}

void folder_close(folder* f) noexcept {
  CloseHandle(f->handle);
  if (f->final != nullptr) HeapFree(GetProcessHeap(), 0, f->final);
  HeapFree(GetProcessHeap(), 0, f);
}

namespace {

// The file `name` (`length` units, one level) of the held folder `dir`,
// beneath `root`, with the rules of file_open. An existing file is opened,
// followed where it is a link, and checked before it is emptied or written;
// a missing one is made with FILE_CREATE, which follows nothing. A link
// whose target is missing is refused: where it would lead is not known.
int open_leaf(const folder* root, HANDLE dir, const wchar_t* name, std::size_t length, open_mode mode,
              file*& out, opened_status* seen) noexcept {
  HANDLE h = nullptr;
  if (mode == open_mode::read) {
    if (const int error = open_at(dir, name, length, GENERIC_READ, held_share, FILE_OPEN,
                                  FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, h))
      return error;
  } else if (mode == open_mode::create) {
    // A new file only: FILE_CREATE fails on any entry at the name, a link
    // included, and follows none.
    if (const int error = open_at(dir, name, length, GENERIC_WRITE | FILE_READ_ATTRIBUTES, held_share, FILE_CREATE,
                                  FILE_NON_DIRECTORY_FILE, h))
      return error;
  } else {
    // Appends: FILE_APPEND_DATA without FILE_WRITE_DATA, so that every
    // write lands at the end, and GENERIC_READ, which LockFileEx asks of
    // the handle; never emptied.
    const ACCESS_MASK access = mode == open_mode::append ? GENERIC_READ | FILE_APPEND_DATA
                                                         : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    int error = open_at(dir, name, length, access, held_share, FILE_OPEN, FILE_NON_DIRECTORY_FILE, h);
    if (error == ENOENT) {
      HANDLE entry = nullptr;
      if (open_at(dir, name, length, FILE_READ_ATTRIBUTES, held_share | FILE_SHARE_DELETE, FILE_OPEN,
                  FILE_OPEN_REPARSE_POINT, entry) == 0) {
        CloseHandle(entry);
        return EPERM;
      }
      error = open_at(dir, name, length, access, held_share, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    }
    if (error != 0) return error;
  }
  unique_handle held(h);
  if (const int error = check_beneath(root, h)) return error;
  std::uint64_t size = 0;
  if (!is_regular_file(h, &size)) return refused_kind_error();
  if (mode == open_mode::write) {
    if (!SetEndOfFile(h)) return error_number(GetLastError());
    size = 0;
  }
  if (seen != nullptr) *seen = opened_status{file_kind::regular, size};
  out = reinterpret_cast<file*>(held.release());
  return 0;
}

}  // namespace

int open_beneath(folder* root, const path_char* rest, open_mode mode, file*& out, opened_status* seen) noexcept {
  out = nullptr;
  system_path path;
  unique_handle parent;
  std::size_t leaf = 0;
  if (const int error = open_parent(root, rest, path, parent, leaf)) return error;
  return open_leaf(root, parent.get(), path.get() + leaf, path.length - leaf, mode, out, seen);
}

int parent_open_beneath(folder* root, const path_char* rest, folder*& parent, std::size_t& leaf_at) noexcept {
  // The last level as the caller wrote it is the name made or removed.
  const std::size_t n = text_length(rest);
  std::size_t leaf = n;
  while (leaf > 0 && !is_separator(rest[leaf - 1])) --leaf;
  const std::size_t leaf_length = n - leaf;
  if (leaf_length == 0 || dot_level(rest + leaf, leaf_length) != 0) return EINVAL;
  unique_handle h;
  if (const int error = open_folder(root, rest, leaf, h)) return error;
  folder* f = new_folder(h.get());
  if (f == nullptr) return ENOMEM;
  f->root = root;
  h.release();
  parent = f;
  leaf_at = leaf;
  return 0;
}

int status_beneath(folder* root, const path_char* rest, file_status& out) noexcept {
  system_path path;
  std::size_t at = 0;
  if (const int error = whole_beneath(root, rest, text_length(rest), path, at)) return error;
  const std::size_t leaf = last_level(path, at);
  if (leaf == path.length) {
    if (const int error = check_beneath(root, root->handle)) return error;
    return handle_status(root->handle, out);
  }
  if (names_no_plain_file(path.get() + leaf, path.length - leaf)) return EPERM;
  std::size_t end = leaf;
  while (end > at && path.text[end - 1] == L'\\') --end;
  unique_handle parent;
  if (const int error = walk_levels(root, path, at, end, parent)) return error;
  HANDLE h = nullptr;
  if (const int error = open_at(parent.get(), path.get() + leaf, path.length - leaf, FILE_READ_ATTRIBUTES,
                                held_share | FILE_SHARE_DELETE, FILE_OPEN, 0, h))
    return error;
  unique_handle held(h);
  if (const int error = check_beneath(root, h)) return error;
  return handle_status(h, out);
}

int refused_by_text(folder* root, const path_char* rest, std::size_t length) noexcept {
  system_path path;
  std::size_t at = 0;
  if (const int error = whole_beneath(root, rest, length, path, at)) return error;
  while (at < path.length) {
    std::size_t stop = at;
    while (stop < path.length && path.text[stop] != L'\\') ++stop;
    if (names_no_plain_file(path.get() + at, stop - at)) return EPERM;
    at = stop;
    while (at < path.length && path.text[at] == L'\\') ++at;
  }
  return 0;
}

// `..` is read from the text (whole_beneath), as the system reads it, so
// that the chain is the one lexical path whatever a level made on the way
// would be: its levels that exist are opened and checked as every open is,
// and past the first missing one nothing stands.
int chain_dry_run(folder* root, const path_char* rest, std::size_t length) noexcept {
  system_path path;
  std::size_t at = 0;
  if (const int error = whole_beneath(root, rest, length, path, at)) return error;
  unique_handle last;
  return walk_levels(root, path, at, path.length, last);
}

namespace {

// A name made or removed in a held folder: one plain level. A file's name
// is the last level of its path, whose trailing dots and spaces the
// system's rules drop; a folder of a chain is a level that a longer path
// passes through, which keeps them ("dir \f.txt" is in "dir ").
int plain_name(const path_char* name, spelled use, std::size_t& length) noexcept {
  length = text_length(name);
  if (names_no_plain_file(name, length)) return EPERM;
  if (use == spelled::whole)
    while (length > 0 && (name[length - 1] == L'.' || name[length - 1] == L' ')) --length;
  return length == 0 ? EINVAL : 0;
}

}  // namespace

int make_folder_in(folder* parent, const path_char* name) noexcept {
  std::size_t length = 0;
  if (const int error = plain_name(name, spelled::level, length)) return error;
  HANDLE h = nullptr;
  if (const int error = open_at(parent->handle, name, length, FILE_LIST_DIRECTORY, held_share, FILE_CREATE,
                                FILE_DIRECTORY_FILE, h))
    return error;
  CloseHandle(h);
  return 0;
}

int remove_file_in(folder* parent, const path_char* name) noexcept {
  std::size_t length = 0;
  if (const int error = plain_name(name, spelled::whole, length)) return error;
  // The entry itself, a link not followed; never a folder.
  HANDLE h = nullptr;
  if (const int error = open_at(parent->handle, name, length, DELETE | FILE_READ_ATTRIBUTES, held_share | FILE_SHARE_DELETE,
                                FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, h))
    return error;
  unique_handle held(h);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_READONLY))
    return EACCES;  // as DeleteFileW: a read-only file is not removed
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone)) return error_number(GetLastError());
  return 0;
}

namespace {

// The listing's own numbers where it has them; a link's status through
// the folder's handle, followed, and refused where it leads out of the
// root.
int link_status(enumeration* l, const enum_entry& entry, file_status& status) noexcept {
  if (entry.status_known) {
    status = entry.status;
    return 0;
  }
  const std::size_t length = text_length(entry.name);
  if (names_no_plain_file(entry.name, length)) return EPERM;
  HANDLE h = nullptr;
  if (const int error = open_at(l->dir, entry.name, length, FILE_READ_ATTRIBUTES, held_share | FILE_SHARE_DELETE,
                                FILE_OPEN, 0, h))
    return error == ENOENT ? EPERM : error;
  unique_handle held(h);
  if (const int error = check_beneath(l->root, h)) return error;
  return handle_status(h, status);
}

// The next record of the listing's buffer, fetched when it is used up.
// 1 entry, 0 end, or -error.
int next_listed(enumeration* l, enum_entry& out) noexcept {
  if (l->at == none) {
    if (l->exhausted) return 0;
    if (!GetFileInformationByHandleEx(l->dir, FileIdBothDirectoryInfo, l->buffer, listing_bytes)) {
      const DWORD error = GetLastError();
      l->exhausted = true;
      return error == ERROR_NO_MORE_FILES ? 0 : -error_number(error);
    }
    l->at = 0;
  }
  const auto* record = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(l->buffer + l->at);
  l->at = record->NextEntryOffset == 0 ? none : l->at + record->NextEntryOffset;
  std::size_t n = record->FileNameLength / sizeof(wchar_t);
  if (n > entry_name_units - 1) n = entry_name_units - 1;
  std::memcpy(out.name, record->FileName, n * sizeof(wchar_t));
  out.name[n] = L'\0';
  out.is_dir = (record->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link's own numbers describe the link: its status is resolved beneath
  // the root when it is asked for.
  out.status_known = (record->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  out.status = {};
  if (out.status_known) {
    out.status.kind = out.is_dir ? file_kind::folder : file_kind::regular;
    out.status.size = static_cast<std::uint64_t>(record->EndOfFile.QuadPart);
    FILETIME time;
    time.dwLowDateTime = record->LastWriteTime.LowPart;
    time.dwHighDateTime = static_cast<DWORD>(record->LastWriteTime.HighPart);
    set_time(time, out.status);
  } else {
    file_status status;
    out.is_dir = link_status(l, out, status) == 0 && status.kind == file_kind::folder;
  }
  return 1;
}

void close_listing(enumeration* l) noexcept {
  if (l->search != INVALID_HANDLE_VALUE) FindClose(l->search);
  if (l->dir != nullptr) CloseHandle(l->dir);
  heap_free(l->buffer);
  heap_free(l);
}

}  // namespace

int enum_start(const spot& at, enumeration*& out, enum_entry& first) noexcept {
  void* block = heap_alloc(sizeof(enumeration));
  if (block == nullptr) return ENOMEM;
  auto* l = new (block) enumeration{INVALID_HANDLE_VALUE, at.path, nullptr, at.root, nullptr, none, false};
  if (at.root == nullptr) {
    if (const int error = search_start(at.path, l->search, first)) {
      close_listing(l);
      return error;
    }
    out = l;
    return 0;
  }
  unique_handle h;
  if (const int error = open_folder(at.root, at.path, text_length(at.path), h)) {
    close_listing(l);
    return error;
  }
  l->dir = h.release();
  l->buffer = static_cast<unsigned char*>(heap_alloc(listing_bytes));
  if (l->buffer == nullptr) {
    close_listing(l);
    return ENOMEM;
  }
  const int got = next_listed(l, first);
  if (got != 1) {
    close_listing(l);
    return got == 0 ? ENOENT : -got;
  }
  out = l;
  return 0;
}

int enum_advance(enumeration* l, enum_entry& next, bool& more) noexcept {
  if (l->search != INVALID_HANDLE_VALUE) return search_advance(l->search, next, more);
  const int got = next_listed(l, next);
  if (got < 0) return -got;
  more = got == 1;
  return 0;
}

void enum_stop(enumeration* l) noexcept { close_listing(l); }

int entry_status(enumeration* l, const enum_entry& entry, file_status& status) noexcept {
  if (l->search != INVALID_HANDLE_VALUE) return search_status(l->named, entry, status);
  return link_status(l, entry, status);
}

// One resolver on Windows: the walk of held handles.
beneath_resolver resolver_in_use() noexcept { return beneath_resolver::walk; }
void resolver_force(beneath_resolver) noexcept {}

namespace {

// FILE_RENAME_INFORMATION, as NtSetInformationFile reads it.
struct rename_information {
  BOOLEAN replace_if_exists;
  HANDLE root_directory;
  ULONG file_name_length;
  WCHAR file_name[1];
};
constexpr auto file_rename_information = static_cast<FILE_INFORMATION_CLASS>(10);

}  // namespace

// One rename relative to the held folders: the source entry opened itself
// (a link moves itself, never its target), then renamed into `to_parent`
// by NtSetInformationFile, whose RootDirectory kernel32's form does not
// keep. The system never replaces a folder at the target.
int move_in(folder* from_parent, const path_char* from_name, folder* to_parent, const path_char* to_name,
            move_how how) noexcept {
  std::size_t from_length = 0, to_length = 0;
  if (const int error = plain_name(from_name, spelled::whole, from_length)) return error;
  if (const int error = plain_name(to_name, spelled::whole, to_length)) return error;
  const set_information_fn set_information = ntdll_function(nt_set_information, "NtSetInformationFile");
  const status_to_error_fn to_error = ntdll_function(nt_error, "RtlNtStatusToDosError");
  if (set_information == nullptr || to_error == nullptr) return ENOSYS;
  // A durable move flushes the moved file, which asks for write access.
  const bool durably = how == move_how::replace_durably;
  HANDLE h = nullptr;
  if (const int error = open_at(from_parent->handle, from_name, from_length,
                                DELETE | FILE_READ_ATTRIBUTES | (durably ? FILE_WRITE_DATA : 0),
                                held_share | FILE_SHARE_DELETE, FILE_OPEN, FILE_OPEN_REPARSE_POINT, h))
    return error;
  unique_handle held(h);
  // Never shorter than the structure itself, which the system asks of a
  // short name too.
  std::size_t bytes = offsetof(rename_information, file_name) + to_length * sizeof(wchar_t);
  if (bytes < sizeof(rename_information)) bytes = sizeof(rename_information);
  void* block = heap_alloc(bytes);
  if (block == nullptr) return ENOMEM;
  std::memset(block, 0, bytes);
  auto* info = static_cast<rename_information*>(block);
  info->replace_if_exists = how == move_how::keep ? FALSE : TRUE;
  info->root_directory = to_parent->handle;
  info->file_name_length = static_cast<ULONG>(to_length * sizeof(wchar_t));
  std::memcpy(info->file_name, to_name, to_length * sizeof(wchar_t));
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = set_information(h, &io, info, static_cast<ULONG>(bytes), file_rename_information);
  heap_free(block);
  if (status < 0) return error_number(to_error(status));
  if (durably && !FlushFileBuffers(h)) return error_number(GetLastError());
  return 0;
}

}  // namespace os
}  // namespace blobdepot::platform
