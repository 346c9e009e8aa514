/*
** The texture-space type's default shader: an instance of the "auto
** axis" mapping, kept in the type's slot from its start to its stop. A
** "concatenate" without a mapping of its own runs it. When no library had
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

namespace {

constexpr const char *kDefaultMapping = "auto axis";

struct DefaultState {
  KtShader shader;
  bool late_tried;
};

KtShader make_default() noexcept { return KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, kDefaultMapping); }

}  // namespace

KtStatus kv_sn_texture_space_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  auto *state = static_cast<DefaultState *>(KiAllocate(sizeof(DefaultState)));
  if (!state) return KI_STATUS_NO_MEMORY;
  *state = DefaultState{make_default(), false};
  slot->own = state;
  return KI_STATUS_OK;
}

KtStatus kv_sn_texture_space_stop(KvSnTypeSlot *slot) noexcept {
  if (!slot) return KI_STATUS_BAD_ARGUMENT;
  auto *state = static_cast<DefaultState *>(slot->own);
  const KtStatus status = state && state->shader ? KiShaderDestroy(state->shader) : KI_STATUS_OK;
  KiDeallocate(state);
  slot->own = nullptr;
  return status;
}

KtShader kv_sn_texture_space_get_default() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  auto *state = v && v->texsp ? static_cast<DefaultState *>(v->texsp->own) : nullptr;
  if (!state) return nullptr;
  if (!state->shader && !state->late_tried) {
    state->late_tried = true;
    state->shader = make_default();
  }
  return state->shader;
}
