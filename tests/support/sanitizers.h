// C++ only. Which sanitizer a test is built under, for g++ (its
// __SANITIZE_*__ macros) and clang (__has_feature) alike: tests that a
// sanitizer's allocator or interceptors change ask VELUM_TEST_ASAN and
// VELUM_TEST_TSAN; sweeps over every byte of a stream ask SweepTakes.
#ifndef VELUM_TESTS_SUPPORT_SANITIZERS_H
#define VELUM_TESTS_SUPPORT_SANITIZERS_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELUM_TEST_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define VELUM_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VELUM_TEST_ASAN)
#define VELUM_TEST_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(VELUM_TEST_TSAN)
#define VELUM_TEST_TSAN 1
#endif
#ifndef VELUM_TEST_ASAN
#define VELUM_TEST_ASAN 0
#endif
#ifndef VELUM_TEST_TSAN
#define VELUM_TEST_TSAN 0
#endif

// Whether a test program may replace the global operator new and delete:
// clang's ThreadSanitizer links its own into every program, not weakly.
#if VELUM_TEST_TSAN && defined(__clang__)
#define VELUM_TEST_REPLACEABLE_NEW 0
#else
#define VELUM_TEST_REPLACEABLE_NEW 1
#endif

#include <stddef.h>

namespace velum_test {

// Whether a sweep that cuts or damages a stream of size bytes at every
// offset (each a read of its own) takes offset at. A plain build takes
// every one; under the sanitizers, where a read costs some milliseconds,
// every offset of the first and last 64 (headers, counts, end markers)
// and every fifth between: the same paths at a fraction of the time,
// the plain build keeping the rest.
inline bool SweepTakes(size_t at, size_t size) {
#if VELUM_TEST_ASAN || VELUM_TEST_TSAN
  return at < 64 || at + 64 >= size || at % 5 == 0;
#else
  (void)size;
  (void)at;
  return true;
#endif
}

}  // namespace velum_test

#endif
