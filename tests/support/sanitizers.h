// C++ only. Which sanitizer a test is built under, for g++ (its
// __SANITIZE_*__ macros) and clang (__has_feature) alike: tests that a
// sanitizer's allocator or interceptors change ask VELUM_TEST_ASAN and
// VELUM_TEST_TSAN.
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

#endif
