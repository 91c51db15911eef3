// The run time of the command tasks: a pool of workers for the tasks themselves and a separate pool for
// their blocking jobs (network requests, downloads, installer checks, requests to the helper), so long
// waits never hold up the short steps of other commands. Work that waits longer still (the sign-in's
// listener, a restart's delay) gets a thread of its own from here too, so that every thread the
// application starts is one the run time waits for.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <functional>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

namespace zv::app {

// Why a blocking job gave no result.
enum class JobErrorKind : std::uint8_t {
  Stopped,  // the run time stopped before the job ran
  Failed,   // the job ended with an exception (running out of memory, in practice)
};
struct JobError {
  JobErrorKind kind;
  std::string detail;  // the exception's text for Failed
};

template <class R>
using JobResult = std::expected<R, JobError>;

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
    idle_->begin(&Idle::tasks);
    // What the task captured is released before it counts as ended (see `wait_idle`).
    asio::post(*tasks_, [this, task = std::optional<F>(std::move(task))]() mutable {
      (*task)();
      task.reset();
      idle_->end(&Idle::tasks);
    });
  }

  // Runs `job` on the pool for blocking work and returns its result to the caller, which waits. A job
  // started from a blocking job runs in place, so nested jobs can never exhaust the pool. When the run time
  // stops before the job has run, the result is a Stopped error; a job that throws gives a Failed error.
  template <class F>
  [[nodiscard]] JobResult<std::invoke_result_t<F&>> blocking(F job) {
    using R = std::invoke_result_t<F&>;
    if (on_blocking_thread()) return run_job(job);
    auto promise = std::make_shared<std::promise<JobResult<R>>>();
    std::future<JobResult<R>> result = promise->get_future();
    std::shared_lock lock(post_mutex_);
    if (stopping_) return std::unexpected(JobError{JobErrorKind::Stopped, {}});
    // The job and what it captured are released before the waiting task wakes, so a task never outlives
    // the last copy of something only its job still holds.
    asio::post(*blocking_, [promise, job = std::optional<F>(std::move(job))]() mutable {
      JobResult<R> value = run_job(*job);
      job.reset();
      promise->set_value(std::move(value));
    });
    lock.unlock();
    try {
      return result.get();
    } catch (const std::future_error&) {
      // The run time stopped and dropped the job before it ran: its promise was destroyed unset.
      return std::unexpected(JobError{JobErrorKind::Stopped, {}});
    }
  }

  // Starts `body` on a thread of its own, for work that may wait for minutes and so must not hold a worker.
  // It counts as a task: `wait_idle` waits for it, and so does stopping the run time. False when the run
  // time is stopping or the system gives no thread; the caller decides what that costs.
  template <class F>
  [[nodiscard]] bool thread(F body) {
    std::shared_lock lock(post_mutex_);
    if (stopping_) return false;
    idle_->begin(&Idle::threads);
    try {
      // What the body captured (a handle, perhaps the last one) is released before the thread counts as
      // ended, and the thread then touches only the shared count: the run time may be gone by then.
      std::thread([idle = idle_, body = std::optional<F>(std::move(body))]() mutable {
        t_own_thread = true;
        (*body)();
        body.reset();
        idle->end(&Idle::threads);
      }).detach();
    } catch (const std::system_error&) {
      idle_->end(&Idle::threads);
      return false;
    }
    return true;
  }

  // Waits until every task and thread started so far has ended, its captures released (tests).
  void wait_idle();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  static bool on_blocking_thread();
  template <class F>
  static JobResult<std::invoke_result_t<F&>> run_job(F& job) {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        job();
        return {};
      } else {
        return job();
      }
    } catch (const std::exception& e) {
      return std::unexpected(JobError{JobErrorKind::Failed, e.what()});
    } catch (...) {
      return std::unexpected(JobError{JobErrorKind::Failed, "unknown exception"});
    }
  }
  void start(asio::io_context& context, std::size_t count, bool blocking, std::vector<std::thread>& threads);
  // Tasks and threads still running, shared with the threads of `thread`, which may end after the run time.
  // Counted apart: a task the stopping run time drops never ends.
  struct Idle {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t tasks = 0;
    std::size_t threads = 0;
    void begin(std::size_t Idle::*count);
    void end(std::size_t Idle::*count);
    void wait_until(std::size_t tasks_left, std::size_t threads_left);
  };
  static thread_local bool t_own_thread;

  std::unique_ptr<asio::io_context> tasks_ = std::make_unique<asio::io_context>();
  std::unique_ptr<asio::io_context> blocking_ = std::make_unique<asio::io_context>();
  Guard tasks_guard_;
  Guard blocking_guard_;
  std::vector<std::thread> task_threads_;
  std::vector<std::thread> blocking_threads_;
  std::shared_mutex post_mutex_;  // held to post; taken alone to stop
  bool stopping_ = false;
  std::shared_ptr<Idle> idle_ = std::make_shared<Idle>();
};

}  // namespace zv::app
