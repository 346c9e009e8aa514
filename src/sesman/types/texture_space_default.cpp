/*
** The texture-space type's own state: the default shader, an instance of
** the "auto axis" mapping, and the layout target with its "st layout",
** kept in the type's slot from its start to its stop. A "concatenate"
** without a mapping of its own runs the default. When no library had
** registered the mapping by the type's start, the first ask makes it
** (once: a mapping still missing then stays missing, without a diagnostic
** on every ask). Start, stop and the asks run on the thread that owns the
** session manager.
*/
#include "sesman/types/texture_space_default.h"

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/texture_space/texture_space.h"

namespace {

constexpr const char *kDefaultMapping = "auto axis";

// None when no library offers the mapping: asked quietly, as that is no event.
KtShader make_default() noexcept {
  return KvShaderExists(KI_SHADER_CLASS_TEXTURE_SPACE, kDefaultMapping) ? KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, kDefaultMapping)
                                                                         : nullptr;
}

}  // namespace

KtStatus kv_sn_texture_space_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  auto *state = static_cast<KvSnTexspState *>(KiAllocate(sizeof(KvSnTexspState)));
  if (!state) return KI_STATUS_NO_MEMORY;
  KtShader mapping = make_default();
  if (!mapping && KvShaderExists(KI_SHADER_CLASS_TEXTURE_SPACE, kDefaultMapping)) {
    KiDeallocate(state);  // offered but not made: out of memory, not a missing mapping
    return KI_STATUS_NO_MEMORY;
  }
  *state = KvSnTexspState{mapping, 0, nullptr, nullptr, 0};
  slot->own = state;
  return KI_STATUS_OK;
}

KtStatus kv_sn_texture_space_stop(KvSnTypeSlot *slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  auto *state = static_cast<KvSnTexspState *>(slot->own);
  KtStatus status = KI_STATUS_OK;
  if (state) {
    if (state->default_shader) status |= KiShaderDestroy(state->default_shader);
    // A layout in use goes with its entity; a spare is nobody's.
    if (state->layout && !state->layout_in_use) status |= KiShaderDestroy(state->layout);
  }
  KiDeallocate(state);
  slot->own = nullptr;
  return status;
}

KvSnTexspState *kv_sn_texsp_state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->texsp ? static_cast<KvSnTexspState *>(v->texsp->own) : nullptr;
}

KtShader kv_sn_texture_space_get_default() noexcept {
  KvSnTexspState *state = kv_sn_texsp_state();
  if (!state) return nullptr;
  if (!state->default_shader && !state->default_tried) {
    state->default_tried = 1;
    state->default_shader = make_default();
  }
  return state->default_shader;
}
