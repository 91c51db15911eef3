// A fixed set of threads taking jobs in the order they were posted: the server's checks of new callers
// and its requests each run on one.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zv::ipc {

class ThreadPool {
 public:
  // At least one thread, however few are asked for.
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void post(std::move_only_function<void()> job);
  // Lets the queued jobs finish, then joins the threads. Later posts are kept and never run.
  void close();

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace zv::ipc
