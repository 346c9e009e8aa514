/*
** The tone list of OpenGL rendering: set for the image by the render
** flow (none at all with the tone option on: no tone mapping in GL), set
** up once (KiToneListAutoSetup over the image's view and list, when the
** tone auto set-up control allows) before the first list is drawn, and
** given back to the engine at image end.
*/
#include "ki/shader.h"
#include "ki/shading_tone.h"
#include "ki/view.h"
#include "opengl/core/gl_module.h"

KtStatus kv_gl_autosetup_tone_list(KtShaderRef tones, KtView view, KtPrimRef list) noexcept {
  const KtGLModule *g = kv_gl();
  if (!tones || !g) return KI_STATUS_OK;
  if (g->tone_autosetup) {
    const KtView saved_view = KiViewGet();
    const KtPrimRef saved_list = KiPrimitiveListGet();
    if (view) KiViewSet(view);
    KiPrimitiveListSet(list);
    KiToneListAutoSetup(tones);
    if (view) KiViewSet(saved_view);
    KiPrimitiveListSet(saved_list);
  }
  KtStatus s = KI_STATUS_OK;
  KtShaderRef r = tones;
  do {  // the handle is the last node: its next is the first
    r = r->next;
    if (r->shader) s |= KiShaderReset(r->shader);
  } while (r != tones);
  return s;
}

extern "C" KtStatus KiOpenGLToneListSet(KtShaderRef tones) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (g->tone_option) {
    g->tone_list = nullptr;
    return KI_STATUS_OK;
  }
  g->tone_list = tones;
  return KiToneListSet(tones);
}

extern "C" KtStatus KiOpenGLToneListInvalidate(KtShaderRef, KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  if (g && (flags & 0x1u)) g->tone_checked = 0;
  return KI_STATUS_OK;
}
