/*
 * Runs posted jobs on a fixed set of threads that share one locked queue, each taking the oldest
 * job. close sets the flag, wakes every worker and joins them, and the workers empty the queue
 * before they exit.
 */
#include "platform/ipc/thread_pool.h"

#include <algorithm>

namespace zv::ipc {

ThreadPool::ThreadPool(std::size_t threads) {
  for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
    threads_.emplace_back([this] { work(); });
  }
}

ThreadPool::~ThreadPool() { close(); }

void ThreadPool::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
}

void ThreadPool::close() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::work() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return closing_ || !jobs_.empty(); });
      // The queue can be empty here only once closing_ is set, so jobs queued before close still
      // run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs outside the lock, so post and the other workers are not held up by a long job.
    job();
  }
}

}  // namespace zv::ipc
