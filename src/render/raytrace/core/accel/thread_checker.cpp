/*
** What the ray core's accelerator tells ThreadSanitizer, in every program
** that links the engine (the test programs say the same for themselves):
** Embree's task library is not built with the thread checker, so the
** hand-offs between its workers, which build and release the accelerator's
** scenes, are invisible to it, and races it reports inside that library
** are that library's own. Our code's races are still reported: a report
** is passed over only when that library's frames are in it. Compiled to
** nothing outside a thread-sanitizer build.
*/
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_RT_THREAD_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(KV_RT_THREAD_CHECKER)
#define KV_RT_THREAD_CHECKER 1
#endif

#if KV_RT_THREAD_CHECKER
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() {
  return "race:libtbb.so\n";
}
#endif
