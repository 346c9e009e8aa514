// The threads this process has now, as the kernel lists them.
#ifndef VELUM_TEST_VL_RENDER_PROCESS_TASKS_H
#define VELUM_TEST_VL_RENDER_PROCESS_TASKS_H

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <thread>

namespace velum_test {

inline std::size_t Tasks() {
  std::size_t n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) (void)entry, ++n;
  return n;
}

// The thread count once it has come down to `expected`, or what it still is
// after a few seconds: a joined thread leaves the kernel's list a moment
// after its join returns, longer on a loaded machine.
inline std::size_t TasksSettledTo(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t n = Tasks();
  while (n > expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = Tasks();
  }
  return n;
}

}  // namespace velum_test

#endif
