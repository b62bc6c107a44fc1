// What a careless or hostile caller can point the real module at on Linux:
// FIFOs, sockets and devices, a callback that throws, a process out of
// descriptors, many threads making one new chain. Calls that could block or
// raise a signal run in a child process with a watchdog, so that a fault
// shows as a failed test rather than a hung or killed suite.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

namespace fs = std::filesystem;
using blobdepot::BLOBCALLBACK;
using fake::input_blob;
using fake::result_blob;
using fake::scratch_dir;
using fake::text_arg;

const support::module_exports& m() { return support::built_module(); }

// Seconds a child may take before it counts as blocked: far beyond any
// call here, which returns at once or not at all.
constexpr unsigned watchdog_seconds = 20;

// Runs `body` in a child process whose SIGPIPE and SIGALRM keep their
// default action (ending it). Returns what the body reported ("" for
// success), or how the child ended otherwise.
std::string in_child(const std::function<std::string()>& body) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(report[0]);
    ::signal(SIGPIPE, SIG_DFL);
    ::alarm(watchdog_seconds);
    const std::string failure = body();
    if (!failure.empty() && ::write(report[1], failure.data(), failure.size()) < 0) ::_exit(3);
    ::_exit(failure.empty() ? 0 : 1);
  }
  ::close(report[1]);
  std::string failure;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    failure.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return sig == SIGALRM ? "blocked (ended by the watchdog)" : std::string("killed by ") + ::strsignal(sig);
  }
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && failure.empty())) return "failed in the child";
  return failure;
}

// A bound Unix socket at `path`, with nobody accepting on it.
struct bound_socket {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  explicit bound_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (fd < 0 || path.size() >= sizeof address.sun_path) std::abort();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
  }
  ~bound_socket() { ::close(fd); }
  bound_socket(const bound_socket&) = delete;
  bound_socket& operator=(const bound_socket&) = delete;
};

std::string make_fifo(const scratch_dir& dir, const std::string& name) {
  const std::string path = dir / name;
  if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
  return path;
}

// Opens one end of a FIFO without waiting for the other.
int open_end(const std::string& fifo, int flags) { return ::open(fifo.c_str(), flags | O_NONBLOCK | O_CLOEXEC); }

std::string load_result(const std::string& path) {
  auto arg = text_arg::varying(path);
  result_blob blob;
  m().file_load(arg.get(), blob.get());
  if (!blob.is_null()) return "not NULL, " + std::to_string(blob.content().size()) + " bytes";
  if (blob.calls != 0) return "NULL after " + std::to_string(blob.calls) + " segments";
  return "";
}

// ---- what a load reads -------------------------------------------------------

TEST(ModuleReliability, LoadRefusesWhatIsNotARegularFile) {
  scratch_dir dir;
  const std::string lonely = make_fifo(dir, "lonely");
  const std::string fed = make_fifo(dir, "fed");
  const bound_socket sock(dir / "sock");
  fs::create_directory(dir / "folder");
  struct refused_case {
    const char* name;
    std::string path;
    std::function<void()> set_up;  // in the child, before the call
  };
  const refused_case cases[] = {
      {"FIFO without a writer", lonely, {}},
      // A writer that stays: a read would wait for more bytes for ever.
      {"FIFO with a writer",
       fed,
       [&] {
         const int reader = open_end(fed, O_RDONLY);
         const int writer = open_end(fed, O_WRONLY);
         if (reader < 0 || writer < 0 || ::write(writer, "bytes", 5) != 5) std::abort();
       }},
      {"endless character device", "/dev/zero", {}},
      {"random device", "/dev/urandom", {}},
      {"socket", dir / "sock", {}},
      {"directory", dir / "folder", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_child([&] {
                if (c.set_up) c.set_up();
                return load_result(c.path);
              }),
              "")
        << c.name;
  }
  // Nothing was read out of the FIFOs: they are what they were.
  EXPECT_TRUE(fs::is_fifo(lonely));
  EXPECT_TRUE(fs::is_fifo(fed));
}

TEST(ModuleReliability, FilesReportingSizeZeroStillLoadWhole) {
  for (const char* path : {"/proc/version", "/proc/self/cmdline", "/proc/self/maps"}) {
    if (!fs::exists(path)) continue;
    ASSERT_EQ(fs::file_size(path), 0u) << path;  // what makes these a case
    const std::string expected = fake::read_file(path);
    ASSERT_FALSE(expected.empty()) << path;
    auto arg = text_arg::varying(path);
    result_blob blob;
    m().file_load(arg.get(), blob.get());
    ASSERT_FALSE(blob.is_null()) << path;
    // /proc/self/maps changes as the process allocates: only its start.
    const std::string got = blob.content();
    if (std::string(path) == "/proc/self/maps") {
      EXPECT_GT(got.size(), 4096u) << path;  // more than one page, whatever it holds
      EXPECT_EQ(got.substr(0, 64), expected.substr(0, 64)) << path;
    } else {
      EXPECT_EQ(got, expected) << path;
    }
  }
}

// A file that reports size 0 is read to its end, but no further than
// 64 MiB: /proc/self/pagemap holds 8 bytes for every page of the address
// space, gigabytes. Counted, not kept.
TEST(ModuleReliability, FilesReportingSizeZeroArePastThe64MiBNull) {
  const char* path = "/proc/self/pagemap";
  if (!fs::exists(path)) GTEST_SKIP() << "no " << path;
  ASSERT_EQ(fs::file_size(path), 0u);
  struct counted {
    BLOBCALLBACK cb{};
    std::uint64_t bytes = 0;
  } blob;
  blob.cb.blob_handle = &blob;
  blob.cb.blob_put_segment = [](void* h, const unsigned char*, std::uint16_t len) {
    static_cast<counted*>(h)->bytes += len;
  };
  auto arg = text_arg::varying(path);
  m().file_load(arg.get(), &blob.cb);
  EXPECT_EQ(blob.cb.blob_handle, nullptr);
  EXPECT_EQ(blob.bytes, std::uint64_t{64} << 20);  // read to the limit, then refused
}

// ---- where a store writes ----------------------------------------------------

TEST(ModuleReliability, StoreRefusesFifosAndSocketsWithoutBlockingOrSignal) {
  scratch_dir dir;
  const std::string lonely = make_fifo(dir, "lonely");
  const std::string heard = make_fifo(dir, "heard");
  const bound_socket sock(dir / "sock");
  struct refused_case {
    const char* name;
    std::string path;
    bool with_reader;
  };
  const refused_case cases[] = {
      {"FIFO without a reader", lonely, false},
      {"FIFO with a reader", heard, true},
      {"socket", dir / "sock", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_child([&]() -> std::string {
                const int reader = c.with_reader ? open_end(c.path, O_RDONLY) : -1;
                if (c.with_reader && reader < 0) return "no reader";
                input_blob in({"never to be written"});
                auto arg = text_arg::varying(c.path);
                const int result = m().file_store(in.get(), arg.get());
                if (result != ENXIO) return "result " + std::to_string(result);
                if (in.calls != 0) return "the blob was read";
                if (reader >= 0) {
                  char byte;
                  // 0: no writer is left; -1 with EAGAIN: one is, with nothing written.
                  if (::read(reader, &byte, 1) > 0) return "bytes reached the reader";
                }
                return "";
              }),
              "")
        << c.name;
  }
  EXPECT_TRUE(fs::is_fifo(lonely));
  EXPECT_TRUE(fs::is_fifo(heard));
  EXPECT_TRUE(fs::is_socket(dir / "sock"));
}

TEST(ModuleReliability, StoreToCharacterDevicesAsBefore) {
  struct device_case {
    const char* path;
    int result;
  };
  const device_case cases[] = {{"/dev/null", 0}, {"/dev/full", ENOSPC}};
  for (const auto& c : cases) {
    if (!fs::exists(c.path)) continue;
    const std::size_t held = fake::open_descriptors();
    input_blob in({"some", "bytes"});
    auto arg = text_arg::varying(c.path);
    EXPECT_EQ(m().file_store(in.get(), arg.get()), c.result) << c.path;
    EXPECT_TRUE(fs::is_character_file(c.path)) << c.path;
    EXPECT_EQ(fake::open_descriptors(), held) << c.path;
  }
}

// ---- what the module holds during a callback -----------------------------------

// The descriptors open now, without the one that listed them.
std::set<int> descriptors() {
  std::set<int> listed, open;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) listed.insert(std::stoi(e.path().filename().string()));
  for (int fd : listed) {
    if (::fcntl(fd, F_GETFD) >= 0) open.insert(fd);
  }
  return open;
}

// Called from inside a callback: the descriptors opened since `before`
// (the module's own, for the call under way), and how many of them would
// pass to a program started now.
struct inheritance {
  std::set<int> before;
  int opened = 0;
  int inheritable = 0;
  void look() {
    const std::set<int> now = descriptors();
    for (int fd : now) {
      if (before.count(fd) != 0) continue;
      const int flags = ::fcntl(fd, F_GETFD);
      ++opened;
      if ((flags & FD_CLOEXEC) == 0) ++inheritable;
    }
  }
};

TEST(ModuleReliability, FilesHeldDuringACallAreNotInherited) {
  scratch_dir dir;
  // Larger than any one read of the module's: still open at the first segment.
  fake::write_file(dir / "file", std::string(3 << 20, 'x'));
  fake::write_file(dir / "entry", "y");

  struct looking_blob {
    BLOBCALLBACK cb{};
    inheritance seen;
    bool looked = false;
    int served = 0;
  };
  BLOBCALLBACK* (*const as_result)(looking_blob&) = [](looking_blob& b) {
    b.cb.blob_handle = &b;
    b.cb.blob_put_segment = [](void* h, const unsigned char*, std::uint16_t) {
      auto* self = static_cast<looking_blob*>(h);
      if (!self->looked) self->seen.look();
      self->looked = true;
    };
    return &b.cb;
  };

  {
    looking_blob blob;
    blob.seen.before = descriptors();
    auto arg = text_arg::varying(dir / "file");
    m().file_load(arg.get(), as_result(blob));
    ASSERT_TRUE(blob.looked);
    EXPECT_GE(blob.seen.opened, 1) << "load: the file was not seen open";
    EXPECT_EQ(blob.seen.inheritable, 0) << "load";
  }
  {
    looking_blob blob;
    blob.seen.before = descriptors();
    auto arg = text_arg::varying(dir.path.string());
    m().file_list(arg.get(), as_result(blob));
    ASSERT_TRUE(blob.looked);
    EXPECT_GE(blob.seen.opened, 1) << "list: the folder was not seen open";
    EXPECT_EQ(blob.seen.inheritable, 0) << "list";
  }
  {
    looking_blob blob;
    blob.seen.before = descriptors();
    blob.cb.blob_handle = &blob;
    blob.cb.blob_max_segment = 100;
    blob.cb.blob_get_segment = [](void* h, unsigned char* buffer, std::uint16_t size,
                                  std::uint16_t* got) -> std::int16_t {
      auto* self = static_cast<looking_blob*>(h);
      if (self->served == 2) {
        *got = 0;
        return 0;
      }
      // The second segment: the file is open by now.
      if (++self->served == 2 && !self->looked) {
        self->seen.look();
        self->looked = true;
      }
      std::memset(buffer, 'z', size);
      *got = size;
      return 1;
    };
    auto arg = text_arg::varying(dir / "stored/out.bin");
    EXPECT_EQ(m().file_store(&blob.cb, arg.get()), 0);
    ASSERT_TRUE(blob.looked);
    EXPECT_GE(blob.seen.opened, 1) << "store: the file was not seen open";
    EXPECT_EQ(blob.seen.inheritable, 0) << "store";
  }
}

// ---- a callback that throws ----------------------------------------------------

struct host_error {
  int code;
};

// A blob whose callback throws once `throw_at` calls have been served.
struct throwing_blob {
  BLOBCALLBACK cb{};
  int calls = 0;
  int throw_at;
  explicit throwing_blob(int at) : throw_at(at) {
    cb.blob_handle = this;
    cb.blob_max_segment = 1000;
    cb.blob_put_segment = [](void* h, const unsigned char*, std::uint16_t) {
      auto* self = static_cast<throwing_blob*>(h);
      if (++self->calls == self->throw_at) throw host_error{self->calls};
    };
    cb.blob_get_segment = [](void* h, unsigned char* buffer, std::uint16_t size,
                             std::uint16_t* got) -> std::int16_t {
      auto* self = static_cast<throwing_blob*>(h);
      if (++self->calls == self->throw_at) throw host_error{self->calls};
      std::memset(buffer, 'q', size);
      *got = size;
      return 1;
    };
  }
  throwing_blob(const throwing_blob&) = delete;
};

TEST(ModuleReliability, ExceptionFromACallbackReachesTheCallerReleasingAll) {
  scratch_dir dir;
  fake::write_file(dir / "big", std::string(50000, 'b'));  // 13 segments
  for (int i = 0; i < 5; ++i) fake::write_file(dir / ("e" + std::to_string(i)), "x");
  auto file = text_arg::varying(dir / "big");
  auto folder = text_arg::varying(dir.path.string());
  auto target = text_arg::varying(dir / "made/below/out.bin");

  struct throw_case {
    const char* name;
    std::function<void(BLOBCALLBACK*)> call;
    int throw_at;
  };
  const throw_case cases[] = {
      {"load, first segment", [&](BLOBCALLBACK* b) { m().file_load(file.get(), b); }, 1},
      {"load, later segment", [&](BLOBCALLBACK* b) { m().file_load(file.get(), b); }, 9},
      {"list, first line", [&](BLOBCALLBACK* b) { m().file_list(folder.get(), b); }, 1},
      {"list, later line", [&](BLOBCALLBACK* b) { m().file_list(folder.get(), b); }, 4},
      {"store, first segment", [&](BLOBCALLBACK* b) { m().file_store(b, target.get()); }, 1},
      {"store, later segment", [&](BLOBCALLBACK* b) { m().file_store(b, target.get()); }, 30},
  };
  for (const auto& c : cases) {
    // Twice: the first throw sets up what the unwinder keeps for good.
    for (int round = 0; round < 2; ++round) {
      const std::size_t fds = fake::open_descriptors();
      const std::size_t heap = fake::heap_in_use();
      int caught = 0;
      {
        throwing_blob blob(c.throw_at);
        try {
          c.call(&blob.cb);
        } catch (const host_error& e) {
          caught = e.code;
        }
      }
      EXPECT_EQ(caught, c.throw_at) << c.name;
      EXPECT_EQ(fake::open_descriptors(), fds) << c.name << ": a descriptor was left open";
      if (round == 1) {
        EXPECT_EQ(fake::heap_in_use(), heap) << c.name << ": heap blocks were left behind";
      }
    }
  }
}

// ---- a process out of descriptors ------------------------------------------------

TEST(ModuleReliability, ListingWithoutADescriptorLeftIsNull) {
  // valgrind keeps descriptors of its own under a limit it virtualises.
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) GTEST_SKIP() << "under valgrind";
  scratch_dir dir;
  fake::write_file(dir / "a", "x");
  EXPECT_EQ(in_child([&]() -> std::string {
              // Lower the limit to just above the highest descriptor in use,
              // then take every free one below it. (Descriptors at or above
              // the limit are a tool's own, valgrind's for one.)
              rlimit limit{};
              if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return "getrlimit failed";
              int highest = 2;
              for (int fd : descriptors()) {
                if (static_cast<rlim_t>(fd) < limit.rlim_cur && fd > highest) highest = fd;
              }
              limit.rlim_cur = static_cast<rlim_t>(highest + 1);
              if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "setrlimit failed";
              while (::open("/dev/null", O_RDONLY) >= 0) {
              }
              if (errno != EMFILE) return "not EMFILE but " + std::to_string(errno);
              auto arg = text_arg::varying(dir.path.string());
              result_blob blob;
              m().file_list(arg.get(), blob.get());
              if (!blob.is_null()) return "an empty folder was reported, not NULL";
              if (blob.calls != 0) return "lines were appended";
              return "";
            }),
            "");
}

TEST(ModuleReliability, FoldersThatCannotBeListedGiveAnEmptyBlob) {
  scratch_dir dir;
  fake::write_file(dir / "file", "x");
  fs::create_directory(dir / "empty");
  fs::create_directory(dir / "closed");
  fake::write_file(dir / "closed/hidden", "x");
  fs::permissions(dir / "closed", fs::perms::none);
  std::vector<std::string> paths = {dir / "missing", dir / "file", dir / "empty"};
  // The superuser reads any folder.
  if (::geteuid() != 0) paths.push_back(dir / "closed");
  for (const auto& path : paths) {
    auto arg = text_arg::varying(path);
    result_blob blob;
    m().file_list(arg.get(), blob.get());
    EXPECT_FALSE(blob.is_null()) << path;
    EXPECT_EQ(blob.calls, 0) << path;
  }
}

// ---- one new chain, many threads ---------------------------------------------------

TEST(ModuleReliability, ThreadsStoringIntoOneNewChainAllSucceed) {
  constexpr int threads = 16;
  constexpr int rounds = 10;
  scratch_dir dir;
  for (int round = 0; round < rounds; ++round) {
    const std::string chain = dir / ("r" + std::to_string(round) + "/a/b/c/d/e/f");
    std::atomic<bool> go{false};
    std::vector<int> results(threads, -2);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        input_blob in({"thread " + std::to_string(t)});
        auto arg = text_arg::varying(chain + "/t" + std::to_string(t) + ".bin");
        while (!go.load()) std::this_thread::yield();
        results[t] = m().file_store(in.get(), arg.get());
      });
    }
    go = true;
    for (auto& th : pool) th.join();
    for (int t = 0; t < threads; ++t) {
      EXPECT_EQ(results[t], 0) << "round " << round << ", thread " << t;
      EXPECT_EQ(fake::read_file(chain + "/t" + std::to_string(t) + ".bin"), "thread " + std::to_string(t));
    }
  }
}

}  // namespace

#endif
