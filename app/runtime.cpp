#include "app/runtime.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zv::app {

namespace {
thread_local bool t_blocking_thread = false;
}

Runtime::Size Runtime::default_size() {
  // Task bodies wait for their blocking jobs on a worker, so workers are sized for commands in flight (a
  // download, a batch, a refresh and the page's reads side by side), not for processor count alone.
  const std::size_t cpus = std::max<std::size_t>(1, std::thread::hardware_concurrency());
  return Size{std::max<std::size_t>(8, cpus), 32};
}

Runtime::Runtime(Size size)
    : tasks_guard_(asio::make_work_guard(*tasks_)), blocking_guard_(asio::make_work_guard(*blocking_)) {
  start(*tasks_, std::max<std::size_t>(1, size.task_threads), false, task_threads_);
  start(*blocking_, std::max<std::size_t>(1, size.blocking_threads), true, blocking_threads_);
}

void Runtime::start(asio::io_context& context, std::size_t count, bool blocking, std::vector<std::thread>& threads) {
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&context, blocking]() {
      t_blocking_thread = blocking;
      context.run();
    });
  }
}

bool Runtime::on_blocking_thread() { return t_blocking_thread; }

Runtime::~Runtime() {
  {
    std::unique_lock lock(post_mutex_);
    stopping_ = true;
  }
  tasks_guard_.reset();
  blocking_guard_.reset();
  tasks_->stop();
  blocking_->stop();
  const auto self = std::this_thread::get_id();
  auto join_all = [self](std::vector<std::thread>& threads) {
    for (std::thread& t : threads) {
      if (t.get_id() == self) {
        // A thread cannot wait for itself, and the run time's memory is about to go.
        std::fprintf(stderr, "the run time was ended from one of its own threads\n");
        std::abort();
      }
      if (t.joinable()) t.join();
    }
  };
  // Jobs first: dropping the ones that never started wakes the tasks waiting for them.
  join_all(blocking_threads_);
  blocking_.reset();
  join_all(task_threads_);
  tasks_.reset();
  // The threads of `thread`: the last handle may have gone with one of them, which then runs this and
  // must not wait for itself.
  idle_->wait_until(std::numeric_limits<std::size_t>::max(), t_own_thread ? 1 : 0);
}

thread_local bool Runtime::t_own_thread = false;

void Runtime::Idle::begin(std::size_t Idle::*count) {
  std::lock_guard lock(mutex);
  ++(this->*count);
}

void Runtime::Idle::end(std::size_t Idle::*count) {
  std::lock_guard lock(mutex);
  --(this->*count);
  changed.notify_all();
}

void Runtime::Idle::wait_until(std::size_t tasks_left, std::size_t threads_left) {
  std::unique_lock lock(mutex);
  changed.wait(lock, [&]() { return tasks <= tasks_left && threads <= threads_left; });
}

void Runtime::wait_idle() { idle_->wait_until(0, 0); }

}  // namespace zv::app
