#include "internal/platform/os/worker_pool.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace verdanth::platform {
namespace {

TEST(WorkerPool, EveryJobRunsOnceOnEachLaneTheCallerBeingLaneZero) {
  std::mutex mutex;
  std::multiset<std::thread::id> started, stopped;
  {
    WorkerPool pool(3, {{.start =
                             [&] {
                               std::lock_guard lock(mutex);
                               started.insert(std::this_thread::get_id());
                             },
                         .stop =
                             [&] {
                               std::lock_guard lock(mutex);
                               stopped.insert(std::this_thread::get_id());
                             }}});
    ASSERT_EQ(pool.lanes(), 4u);
    for (int job = 0; job < 50; ++job) {
      std::vector<std::thread::id> ranOn(pool.lanes());  // written without a lock: one slot per lane
      pool.runOnEveryLane([&](std::size_t lane) { ranOn[lane] = std::this_thread::get_id(); });
      EXPECT_EQ(ranOn[0], std::this_thread::get_id());
      std::set<std::thread::id> distinct(ranOn.begin(), ranOn.end());
      EXPECT_EQ(distinct.size(), 4u) << "job " << job;
      std::lock_guard lock(mutex);
      for (std::size_t lane = 1; lane < ranOn.size(); ++lane) EXPECT_EQ(started.count(ranOn[lane]), 1u);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(started.size(), 3u);
    EXPECT_TRUE(stopped.empty()) << "workers sign off only when the pool goes";
  }
  EXPECT_EQ(stopped, started);
}

TEST(WorkerPool, AWorkerStartsItsHooksInOrderAndStopsThemInReverse) {
  std::vector<std::string> calls;  // one worker: no lock needed once it is joined
  auto hooks = [&](const std::string& name) {
    return ThreadHooks{.start = [&calls, name] { calls.push_back("start " + name); },
                       .stop = [&calls, name] { calls.push_back("stop " + name); }};
  };
  { WorkerPool pool(1, {hooks("a"), hooks("b")}); }
  EXPECT_EQ(calls, (std::vector<std::string>{"start a", "start b", "stop b", "stop a"}));
}

// The names of this process's threads, as a thread list shows them.
std::multiset<std::string> threadNames() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST(WorkerPool, WorkersAreNamedByTheirLane) {
  struct Case {
    const char* name;
    std::multiset<std::string> workers;
  };
  const Case cases[] = {
      {"check", {"check-1", "check-2", "check-3"}},
      {"a-name-too-long", {"a-name-too-long", "a-name-too-long"}},  // the kernel keeps 15 bytes
  };
  // Only the names looked for are counted: a sanitizer may start a thread
  // of its own beside the pool's.
  for (const Case& c : cases) {
    const std::multiset<std::string> before = threadNames();
    WorkerPool pool(c.workers.size(), {}, c.name);
    const std::multiset<std::string> after = threadNames();
    for (const std::string& name : c.workers) {
      EXPECT_EQ(after.count(name) - before.count(name), c.workers.count(name)) << name;
    }
  }
}

// glibc's own account of its arenas, one "<heap nr=" each.
std::size_t mallocArenas() {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return 0;
  ::malloc_info(0, out);
  std::fclose(out);
  std::size_t arenas = 0;
  for (std::string_view rest(text, size); rest.find("<heap nr=") != std::string_view::npos; ++arenas) {
    rest.remove_prefix(rest.find("<heap nr=") + 1);
  }
  std::free(text);
  return arenas;
}

// An arena per worker would keep the blocks each worker freed dirty for it
// alone.
TEST(WorkerPool, WorkersAllocateFromTheOneArena) {
  WorkerPool pool(3);
  std::vector<std::string> blocks(pool.lanes());
  for (int job = 0; job < 5; ++job) {
    pool.runOnEveryLane([&](std::size_t lane) { blocks[lane].assign(100'000 + lane, 'x'); });
  }
  EXPECT_EQ(mallocArenas(), 1u);
}

TEST(WorkerPool, WithoutWorkersTheCallerRunsAlone) {
  WorkerPool pool(0);
  EXPECT_EQ(pool.lanes(), 1u);
  std::vector<std::size_t> lanes;
  pool.runOnEveryLane([&](std::size_t lane) { lanes.push_back(lane); });
  EXPECT_EQ(lanes, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace verdanth::platform
