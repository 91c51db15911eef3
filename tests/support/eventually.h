// Waiting for something another process or thread does, without a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace zv::test_support {

// Asks `f` every 20 ms until it says yes or `limit` has passed; its last answer.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

}  // namespace zv::test_support
