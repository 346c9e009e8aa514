/*
** The session layer's wrappers of the engine's bring-up and its version
** text. The build texts are stamped by the build (five characters,
** "00000" unless it says otherwise).
*/
#include "velum/vl_bringup.h"

#include <cstdio>
#include <cstring>

#include "ki/bringup.h"
#include "ki/sesman.h"

#ifndef VL_BUILD_TEXT
#define VL_BUILD_TEXT "00000"
#endif
#ifndef VL_ENGINE_BUILD_TEXT
#define VL_ENGINE_BUILD_TEXT "00000"
#endif

namespace {

constexpr int kVersion[2] = {2, 4};        // the session layer's
constexpr int kEngineVersion[2] = {8, 3};  // the engine's
constexpr size_t kVersionSize = 1024;

}  // namespace

KtStatus VLInitialisePassive() { return KiInitialisePassive(nullptr, nullptr); }

KtStatus VLInitialiseSessionManager(KtNat32 flags, const char *folder) { return KiInitialiseSesMan(flags, folder); }

KtStatus VLTerminatePassive() { return KiTerminate(); }

KtStatus VLTerminateSessionManager() {
  const KtStatus sesman = KiSessionManagerTerminate();
  return sesman | KiTerminate();
}

int VLInitialisePlugins() { return 1; }

const char *VLGetVersion(int flag) {
  thread_local char text[kVersionSize];
  thread_local char engine[kVersionSize];
  std::snprintf(text, sizeof text, "%d.%d.%s", kVersion[0], kVersion[1], VL_BUILD_TEXT);
  if (flag) {
    std::snprintf(engine, sizeof engine, "-%d.%d.%s", kEngineVersion[0], kEngineVersion[1], VL_ENGINE_BUILD_TEXT);
    const size_t used = std::strlen(text);
    std::snprintf(text + used, sizeof text - used, "%s", engine);
  }
  return text;
}
