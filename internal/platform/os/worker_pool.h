#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace verdanth::platform {

// What each worker thread runs once before its first job and once after its
// last, on that thread (a client library's per-thread set-up). A worker
// starts several in order and stops them in the reverse.
struct ThreadHooks {
  std::function<void()> start{};
  std::function<void()> stop{};
};

// A fixed set of worker threads, started once by the constructor and joined
// by the destructor, that run one job at a time together with the thread
// that hands it over. Between jobs the workers sleep; nothing is started or
// ended per job. Each worker carries the name "<name>-<lane>" ("check-1"),
// cut to the system's 15 bytes, so a thread list or a core dump tells them
// apart. Making a pool limits the whole process to glibc's one main malloc
// arena, so that no worker keeps freed pages of its own.
//
// Owned and driven by one thread: runOnEveryLane must not be called from two
// threads at once, nor from a worker. It cannot move.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t workers, std::vector<ThreadHooks> hooks = {}, std::string_view name = "worker");
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs job(lane) on every lane at once: the calling thread is lane 0, the
  // workers lanes 1 to workers. Returns once every lane has returned, so
  // everything the job wrote is visible to the caller. The job must not
  // throw.
  void runOnEveryLane(const std::function<void(std::size_t lane)>& job);

  [[nodiscard]] std::size_t lanes() const { return threads_.size() + 1; }

 private:
  void serve(std::size_t lane);

  std::vector<ThreadHooks> hooks_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a new job, or the end
  std::condition_variable idle_;  // the last worker finished the job
  const std::function<void(std::size_t)>* job_ = nullptr;
  std::uint64_t generation_ = 0;  // counts jobs handed out
  std::size_t running_ = 0;       // workers still in the current job
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace verdanth::platform
