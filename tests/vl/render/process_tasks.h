// The threads this process has now, as the kernel lists them.
#ifndef VELUM_TEST_VL_RENDER_PROCESS_TASKS_H
#define VELUM_TEST_VL_RENDER_PROCESS_TASKS_H

#include <cstddef>
#include <filesystem>

namespace velum_test {

inline std::size_t Tasks() {
  std::size_t n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) (void)entry, ++n;
  return n;
}

}  // namespace velum_test

#endif
