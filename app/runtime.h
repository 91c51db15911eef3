// The run time of the command tasks: a pool of workers for the tasks themselves and a separate pool for
// their blocking jobs (network requests, downloads, installer checks, requests to the helper), so long
// waits never hold up the short steps of other commands.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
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
    begin_task();
    asio::post(tasks_, [this, task = std::move(task)]() mutable {
      {
        F local = std::move(task);
        local();
      }
      end_task();
    });
  }

  // Runs `job` on the pool for blocking work and returns its result to the caller, which waits. A job
  // started from a blocking job runs in place, so nested jobs can never exhaust the pool.
  template <class F>
  std::invoke_result_t<F&> blocking(F job) {
    using R = std::invoke_result_t<F&>;
    if (on_blocking_thread()) return job();
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> result = promise->get_future();
    // The job and what it captured are released before the waiting task wakes, so a task never outlives
    // the last copy of something only its job still holds.
    asio::post(blocking_, [promise, job = std::move(job)]() mutable {
      if constexpr (std::is_void_v<R>) {
        run_and_release(std::move(job));
        promise->set_value();
      } else {
        R value = run_and_release(std::move(job));
        promise->set_value(std::move(value));
      }
    });
    return result.get();
  }

  // Waits until every task started so far has ended, its captures released (tests).
  void wait_idle();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  template <class F>
  static std::invoke_result_t<F&> run_and_release(F&& job) {
    F local = std::move(job);
    return local();
  }
  static bool on_blocking_thread();
  void start(asio::io_context& context, std::size_t count, bool blocking);
  void begin_task();
  void end_task();

  asio::io_context tasks_;
  asio::io_context blocking_;
  Guard tasks_guard_;
  Guard blocking_guard_;
  std::vector<std::thread> threads_;
  std::mutex idle_mutex_;
  std::condition_variable idle_;
  std::size_t running_tasks_ = 0;
};

}  // namespace zv::app
