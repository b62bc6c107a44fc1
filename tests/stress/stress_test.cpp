// Many threads calling the real module's exports at once, as the server's
// worker threads do: stores, loads, listings and removals of their own files
// and of one shared folder, racing on directory chains, each thread checking
// its own results and error numbers. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.h"
#include "support/files.h"
#include "support/module.h"

namespace {

namespace fs = std::filesystem;
using fake::input_blob;
using fake::result_blob;
using fake::text_arg;

constexpr int thread_count = 8;
constexpr int rounds = 100;

// A cheap generator per thread; the content differs by thread and round.
struct generator {
  std::uint64_t state;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state >> 33);
  }
  std::vector<std::string> segments(std::size_t max_total) {
    std::vector<std::string> segs(next() % 6);
    std::size_t left = max_total;
    for (auto& s : segs) {
      s.resize(std::min<std::size_t>(left, next() % 9000));
      for (char& c : s) c = static_cast<char>(next());
      left -= s.size();
    }
    return segs;
  }
};

std::string joined(const std::vector<std::string>& segs) {
  std::string all;
  for (const auto& s : segs) all += s;
  return all;
}

// Every line of a listing: kind, two signed numbers, a name, tabs and one
// line feed, whatever happened to the entry meanwhile.
bool well_formed(const result_blob& blob) {
  for (const std::string& line : blob.segments) {
    if (line.size() < 8 || (line[0] != 'd' && line[0] != 'f') || line[1] != '\t') return false;
    if (line.back() != '\n' || std::count(line.begin(), line.end(), '\n') != 1) return false;
    if (std::count(line.begin(), line.end(), '\t') != 3) return false;
  }
  return true;
}

bool lists(const result_blob& blob, const std::string& name, std::size_t size) {
  const std::string tail = "\t" + name + "\n";
  for (const std::string& line : blob.segments) {
    if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return line.compare(0, 2 + std::to_string(size).size() + 1,
                          "f\t" + std::to_string(size) + "\t") == 0;
  }
  return false;
}

struct failures {
  std::atomic<int> count{0};
  std::vector<std::string> first;  // written by the thread that counted 1
  void add(const std::string& what) {
    if (count.fetch_add(1) == 0) first.push_back(what);
  }
};

void worker(int id, const std::string& root, failures& failed, std::atomic<long>& calls) {
  const support::module_exports& m = support::built_module();
  generator gen{0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(id + 1)};
  const std::string own = root + "/t" + std::to_string(id);
  const std::string shared = root + "/shared";
  const auto fail = [&](int round, const std::string& what) {
    failed.add("thread " + std::to_string(id) + " round " + std::to_string(round) + ": " + what);
  };
  for (int round = 0; round < rounds && failed.count.load() == 0; ++round) {
    // A fresh chain of its own, a few levels deep.
    const std::string file = own + "/r" + std::to_string(round % 5) + "/x/y/data.bin";
    const auto segs = gen.segments(40000);
    const std::string content = joined(segs);
    auto path = text_arg::varying(file);
    input_blob in(segs, round % 3 == 0 ? 9000 : -1);
    if (int r = m.file_store(in.get(), path.get()); r != 0) fail(round, "store " + std::to_string(r));
    result_blob loaded;
    m.file_load(path.get(), loaded.get());
    if (loaded.is_null() || loaded.content() != content) fail(round, "load differs");
    result_blob listing;
    auto folder = text_arg::cstring(fs::path(file).parent_path().string());
    m.file_list(folder.get(), listing.get());
    if (listing.is_null() || !lists(listing, "data.bin", content.size())) fail(round, "own listing");

    // Errors of its own kind while the others get theirs: errno is per thread.
    auto under_file = text_arg::varying(file + "/below.bin");
    input_blob one({"z"});
    if (int r = m.file_store(one.get(), under_file.get()); r != ENOTDIR)
      fail(round, "store under a file gave " + std::to_string(r));
    auto at_dir = text_arg::varying(own);
    input_blob two({"z"});
    if (int r = m.file_store(two.get(), at_dir.get()); r != EISDIR)
      fail(round, "store over a folder gave " + std::to_string(r));

    // The shared folder changes under every listing of it.
    const std::string name = "t" + std::to_string(id) + "-" + std::to_string(round) + ".bin";
    auto in_shared = text_arg::varying(shared + "/" + name);
    input_blob small({content.substr(0, 100)});
    if (int r = m.file_store(small.get(), in_shared.get()); r != 0)
      fail(round, "shared store " + std::to_string(r));
    result_blob all;
    auto shared_arg = text_arg::varying(shared);
    m.file_list(shared_arg.get(), all.get());
    if (all.is_null() || !well_formed(all) || !lists(all, name, std::min<std::size_t>(100, content.size())))
      fail(round, "shared listing");
    if (m.file_remove(in_shared.get()) != 0) fail(round, "shared remove");

    // Every thread makes the same chain at once: each level either made here
    // or found made, also when another thread made it between this one's
    // two attempts.
    auto raced = text_arg::varying(root + "/race/" + std::to_string(round) + "/a/b/t" +
                                   std::to_string(id) + ".bin");
    input_blob three({content.substr(0, 10)});
    if (int r = m.file_store(three.get(), raced.get()); r != 0) fail(round, "raced store " + std::to_string(r));

    if (m.file_remove(path.get()) != 0) fail(round, "remove");
    if (m.file_remove(path.get()) != -1) fail(round, "second remove");
    result_blob gone;
    m.file_load(path.get(), gone.get());
    if (!gone.is_null()) fail(round, "load after remove");
    if (m.version() != 2) fail(round, "version");
    calls.fetch_add(15);
  }
}

TEST(Stress, ExportsFromManyThreadsAtOnce) {
  fake::scratch_dir dir;
  fs::create_directory(dir / "shared");
  failures failed;
  std::atomic<long> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < thread_count; ++i) {
    threads.emplace_back(worker, i, dir.path.string(), std::ref(failed), std::ref(calls));
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.count.load(), 0) << (failed.first.empty() ? "" : failed.first[0]);
  EXPECT_TRUE(fs::is_empty(dir / "shared"));
  std::printf("stress: %d threads, %ld calls\n", thread_count, calls.load());
}

}  // namespace
