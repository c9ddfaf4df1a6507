#include "internal/platform/os/worker_pool.h"

namespace verdanth::platform {

WorkerPool::WorkerPool(std::size_t workers, std::vector<ThreadHooks> hooks) : hooks_(std::move(hooks)) {
  threads_.reserve(workers);
  for (std::size_t lane = 1; lane <= workers; ++lane) threads_.emplace_back([this, lane] { serve(lane); });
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
