#include "internal/platform/os/worker_pool.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <string>

namespace verdanth::platform {
namespace {

// The kernel keeps 15 bytes of a thread's name.
constexpr std::size_t kMaxThreadName = 15;

void nameThread(std::thread& thread, std::string_view name, std::size_t lane) {
  std::string text = std::string(name) + "-" + std::to_string(lane);
  text.resize(std::min(text.size(), kMaxThreadName));
  // A name is only a help to whoever reads the thread list: a failure
  // leaves the inherited one.
  static_cast<void>(::pthread_setname_np(thread.native_handle(), text.c_str()));
}

// Every thread of the process then allocates from glibc's main arena.
// Left alone, glibc gives each new thread an arena of its own, whose freed
// pages stay dirty for that thread alone: with one check of each kind on
// four lanes, the workers' arenas held 0.79 MiB after 100 passes, the main
// arena 0.24 MiB less. Workers spend their time waiting on the network, and
// small blocks come from each thread's own cache without the arena's lock.
// Process-wide, and only for arenas not made yet: set before any worker's
// first allocation.
void shareOneArena() { static_cast<void>(::mallopt(M_ARENA_MAX, 1)); }

}  // namespace

WorkerPool::WorkerPool(std::size_t workers, std::vector<ThreadHooks> hooks, std::string_view name)
    : hooks_(std::move(hooks)) {
  shareOneArena();
  threads_.reserve(workers);
  for (std::size_t lane = 1; lane <= workers; ++lane) {
    nameThread(threads_.emplace_back([this, lane] { serve(lane); }), name, lane);
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::runOnEveryLane(const std::function<void(std::size_t lane)>& job) {
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    running_ = threads_.size();
    ++generation_;
  }
  wake_.notify_all();
  job(0);
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  job_ = nullptr;
}

void WorkerPool::serve(std::size_t lane) {
  for (const ThreadHooks& hooks : hooks_) {
    if (hooks.start) hooks.start();
  }
  std::uint64_t seen = 0;
  for (;;) {
    const std::function<void(std::size_t)>* job = nullptr;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) break;
      seen = generation_;
      job = job_;
    }
    (*job)(lane);
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_one();
  }
  for (auto hooks = hooks_.rbegin(); hooks != hooks_.rend(); ++hooks) {
    if (hooks->stop) hooks->stop();
  }
}

}  // namespace verdanth::platform
