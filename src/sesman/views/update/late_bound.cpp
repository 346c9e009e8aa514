/*
** The call-backs of the optional modules the session views use, fetched
** anew at every module update into the module record: a module that is
** not initialised leaves its slots empty and its feature is skipped. The
** OpenGL modules count only together; the overlays' annotations and the
** spatial scene graph come with them.
**
** Runs on the engine's thread at module update.
*/
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/postprocess_ids.h"
#include "sesman/views/update/update_private.h"

namespace {

// Modules bound late (they are not part of this engine yet).
constexpr KtNat32 kOpenGL = 111, kOpenGLDevice = 116, kIIR = 114, kSketch = 130, kSceneGraph = 133;
constexpr const char *kEpxDriver = "kidrvepx";

KtFunc fetch(KtNat32 module, KtNat32 n) noexcept {
  return reinterpret_cast<KtFunc>(KiCallBackGet(KI_ID(module, n)));
}

bool present(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == KI_STATUS_OK; }

}  // namespace

KtStatus kv_sn_sview_update() noexcept {
  KtSessionViewModuleData *m = kv_sn_sview_data();
  if (!m) return KI_STATUS_BAD_ARGUMENT;
  KvSnOptionalCalls c{};
  if (present(KI_MODULE_POSTPROCESS)) {
    c.postprocess_set = reinterpret_cast<KtFunc>(KiCallBackGet(KI_CALL_BACK_POSTPROCESS_LIST_SET));
    c.postprocess_get = reinterpret_cast<KtFunc>(KiCallBackGet(KI_CALL_BACK_POSTPROCESS_LIST_GET));
  }
  if (present(kSketch)) c.sketch_set = fetch(kSketch, 1), c.sketch_get = fetch(kSketch, 0);
  if (present(kIIR)) {
    constexpr KtNat32 kIIRCalls[6] = {2, 3, 7, 8, 4, 5};
    for (int i = 0; i < 6; ++i) c.iir[i] = fetch(kIIR, kIIRCalls[i]);
  }
  if (present(kSceneGraph))
    for (KtNat32 i = 0; i < 6; ++i) c.traversable[i] = fetch(kSceneGraph, i + 1);
  c.opengl = present(kOpenGL) && present(kOpenGLDevice);
  c.epx = KiDriverFindFromName(kEpxDriver);
  m->calls = c;
  return KI_STATUS_OK;
}
