/*
** The texture and anti-aliasing settings of the calling thread's module
** context, as the control table and the texture code set and read them:
** the analytical anti-aliasing mode, wrapped softness and image quality,
** the two texture search paths and the detach-textures word.
**
** Texture caches, summed-area tables and the anti-aliasing context set
** themselves belong to the texture part of the module; these are only the
** words of the context they read.
*/
#include <cstring>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/shading_private.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

KtShadingModuleContext *here() noexcept { return kv_si_context(); }

}  // namespace

KtStatus kv_si_set_antialiasing_mode(KtNat32 mode) noexcept {
  KtShadingModuleContext *c = here();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  if (c->aa_mode != mode) KvShaderAdvanceTime();  // derived shading properties are stale
  c->aa_mode = mode;
  return kv_si_init_image_aa_methods(c);
}

KtFloat kv_si_get_wrapped_softness() noexcept {
  const KtShadingModuleContext *c = here();
  return c ? c->softness : 1.0f;
}

KtNat32 kv_si_get_wrapped_image_quality() noexcept {
  const KtShadingModuleContext *c = here();
  return c ? c->wrapped_quality : 2u;
}

KtStatus kv_si_set_wrapped_softness(KtFloat value) noexcept {
  KtShadingModuleContext *c = here();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->softness = value < 0.0f ? 0.0f : value;
  return KI_STATUS_OK;
}

KtStatus kv_si_set_wrapped_image_quality(KtNat32 value) noexcept {
  KtShadingModuleContext *c = here();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->wrapped_quality = value;
  if (KtAAContextSet *set = kv_si_aa_set(c)) {  // the decomposition level, with its counts
    set->decomposition_level = KtInt32(value);
    kv_si_aa_level_counts(set, set->decomposition_level);
  }
  return KI_STATUS_OK;
}

KtStatus kv_si_set_path(KtNat32 control, const char *path) noexcept {
  KtShadingModuleContext *c = here();
  if (!c || (control != KI_CONTROL_SHADING_TEXTURE_PATH && control != KI_CONTROL_SHADING_TEXTURE_PATH_2))
    return KI_STATUS_BAD_ARGUMENT;
  char *&kept = c->texture_path[control == KI_CONTROL_SHADING_TEXTURE_PATH ? 0 : 1];
  KiDeallocate(kept);
  kept = nullptr;
  if (!path) return KI_STATUS_OK;
  kept = kv_si_new_string(path);
  return kept ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtBoolean kv_si_get_detach_textures() noexcept {
  KtShadingModuleContext *c = here();
  return c ? c->detach_textures : 0;
}

KtStatus kv_si_set_detach_textures(KtBoolean value) noexcept {
  KtShadingModuleContext *c = here();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->detach_textures = value;
  return KI_STATUS_OK;
}
