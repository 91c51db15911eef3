// The run time of the command tasks: a pool of workers for the tasks themselves and a separate pool for
// their blocking jobs (network requests, downloads, installer checks, requests to the helper), so long
// waits never hold up the short steps of other commands.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace zv::app {

class Runtime {
 public:
  struct Size {
    std::size_t task_threads;
    std::size_t blocking_threads;
  };
  static Size default_size();

  explicit Runtime(Size size = default_size());
  // Stops both pools. Work not yet started is dropped (its responders still answer). Must not be reached
  // from one of the run time's own threads.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task; nobody waits for it.
  template <class F>
  void spawn(F task) {
    std::shared_lock lock(post_mutex_);
    if (stopping_) return;  // dropped: what it captured (a responder) answers as it goes
    begin_task();
    // What the task captured is released before it counts as ended (see `wait_idle`).
    asio::post(*tasks_, [this, task = std::optional<F>(std::move(task))]() mutable {
      (*task)();
      task.reset();
      end_task();
    });
  }

  // Runs `job` on the pool for blocking work and returns its result to the caller, which waits. A job
  // started from a blocking job runs in place, so nested jobs can never exhaust the pool. When the run time
  // stops before the job has run, the caller gets std::future_error (broken promise) instead of a result.
  template <class F>
  std::invoke_result_t<F&> blocking(F job) {
    using R = std::invoke_result_t<F&>;
    if (on_blocking_thread()) return job();
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    std::shared_lock lock(post_mutex_);
    if (stopping_) throw std::future_error(std::future_errc::broken_promise);
    // The job and what it captured are released before the waiting task wakes, so a task never outlives
    // the last copy of something only its job still holds.
    asio::post(*blocking_, [promise, job = std::optional<F>(std::move(job))]() mutable {
      if constexpr (std::is_void_v<R>) {
        (*job)();
        job.reset();
        promise->set_value();
      } else {
        R value = (*job)();
        job.reset();
        promise->set_value(std::move(value));
      }
    });
    lock.unlock();
    return result.get();
  }

  // Waits until every task started so far has ended, its captures released (tests).
  void wait_idle();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  static bool on_blocking_thread();
  void start(asio::io_context& context, std::size_t count, bool blocking, std::vector<std::thread>& threads);
  void begin_task();
  void end_task();

  std::unique_ptr<asio::io_context> tasks_ = std::make_unique<asio::io_context>();
  std::unique_ptr<asio::io_context> blocking_ = std::make_unique<asio::io_context>();
  Guard tasks_guard_;
  Guard blocking_guard_;
  std::vector<std::thread> task_threads_;
  std::vector<std::thread> blocking_threads_;
  std::shared_mutex post_mutex_;  // held to post; taken alone to stop
  bool stopping_ = false;
  std::mutex idle_mutex_;
  std::condition_variable idle_;
  std::size_t running_tasks_ = 0;
};

}  // namespace zv::app
