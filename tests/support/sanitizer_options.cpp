// What every module's test program tells the sanitizers (linked whole, with
// the temporary folders' listener). Mesa's software rasterizer loses a few
// blocks of its own (a display list of GLU quadrics leaves 480 bytes in
// its driver); a leak allocated inside the driver is the driver's, so
// LeakSanitizer passes over those and still reports every one of ours.
// Coin, the VRML files' reader, keeps its database's fields until exit.
// gcc's Objective-C runtime keeps a registered class's method and variable
// records until exit (a class is never unregistered). Embree's task
// library is not built with ThreadSanitizer: its workers' hand-offs (the
// ray core's accelerator builds and releases scenes through it) are
// invisible to it, so races it reports inside that library are its own.
#include "support/sanitizers.h"

#if VELUM_TEST_ASAN
extern "C" const char *__lsan_default_suppressions() { return "leak:swrast_dri.so\nleak:libCoin.so\nleak:libobjc.so\n"; }
#endif

#if VELUM_TEST_TSAN
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_suppressions() { return "race:libtbb.so\n"; }
#endif
