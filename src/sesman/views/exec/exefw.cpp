/*
** The execution framework's sub-module (exefw): its record lives from the
** session manager's start to its stop. Its first module update, once the
** session views are up, makes the render phases the views' execute and
** gives the whole render and post-processing their default weights; a test
** or application that binds another execute later keeps it.
**
** The same update gives the radiosity runs the phases' hooks.
**
** Each update binds the final-gather module's irradiance-cache call-backs
** while that module runs, and forgets them once it is gone.
**
** The record holds the default post-process shaders, each of the first
** post-process prototype with its capability, and the "tone" post-process
** shader. They are made on first need rather than at start: the shader
** libraries that bring their prototypes may come later; one not there yet
** is looked for again at the next need.
**
** Runs on the thread that starts, updates and stops the engine.
*/
#include "ki/control.h"
#include "ki/final_gather_ids.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shader_table_operations.h"
#include "ki/shaderdb_ids.h"
#include "sesman/core/sesman_private.h"
#include "sesman/views/exec/execute.h"
#include "sesman/views/update/update_private.h"

namespace {

struct ExefwRecord {
  bool bound;  // the phases were made the views' execute once
  bool gather_bound;
  KvSnFinalGatherCalls gather;
  KtSessionViewData *iir_owner;  // the view whose layer cache is current; cleared when it goes
  KtShader post_defaults[3];     // "render depth", "render lights", "ffaa seed", or null
  KtShader tone;                 // "tone", or null until first needed
};

// The capability of each default post-process shader, in needed-bit order (0x100, 0x200, 0x400).
constexpr KtNat32 kDefaultCapabilities[3] = {251, 252, 253};

// A shader of the first post-process prototype with the capability, or null.
KtShader first_with_capability(KtNat32 capability) noexcept {
  KtNat32 count = 0;
  const char *const *names = nullptr;
  if (KiShaderGetPrototypes(KI_SHADER_CLASS_POSTPROCESS, &count, &names) != KI_STATUS_OK) return nullptr;
  for (KtNat32 i = 0; i < count; ++i) {
    KtBoolean has = 0;
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_POSTPROCESS, names[i]);
    if (p && kv_sn_shade_prototype_has_capability(p, capability, &has) == KI_STATUS_OK && has)
      return KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, names[i]);
  }
  return nullptr;
}

ExefwRecord *record() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<ExefwRecord *>(v->exefw) : nullptr;
}

constexpr KtDouble kWholeRenderWeight = 0.2, kPostprocessWeight = 0.0;

}  // namespace

KtStatus kv_sn_exefw_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->exefw) return KI_STATUS_BAD_ARGUMENT;
  v->exefw = kv_sn_record_new<ExefwRecord>();
  return v->exefw ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_sn_exefw_purge() noexcept { return record() ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_exefw_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->exefw) return KI_STATUS_BAD_ARGUMENT;
  auto *r = static_cast<ExefwRecord *>(v->exefw);
  for (KtShader shader : r->post_defaults)
    if (shader) KiShaderDestroy(shader);
  if (r->tone) KiShaderDestroy(r->tone);
  KiDeallocate(v->exefw);
  v->exefw = nullptr;
  return KI_STATUS_OK;
}

namespace {

template <class F>
bool bind(F &slot, KtNat32 id) noexcept {
  KvCallBackInto(slot, id);
  return slot != nullptr;
}

// All six or none: a half-bound cache would be built and never shown or reset.
void bind_final_gather(ExefwRecord *r) noexcept {
  const bool running = KiModuleIsInitialised(KI_MODULE_FINAL_GATHER, 0) == KI_STATUS_OK;
  if (running == r->gather_bound) return;
  KvSnFinalGatherCalls &g = r->gather;
  r->gather_bound = running && bind(g.image_begin, KI_CALL_BACK_FINAL_GATHER_IMAGE_BEGIN) &&
                    bind(g.image_end, KI_CALL_BACK_FINAL_GATHER_IMAGE_END) &&
                    bind(g.reset_cache, KI_CALL_BACK_FINAL_GATHER_RESET_CACHE) &&
                    bind(g.initialise_cache, KI_CALL_BACK_FINAL_GATHER_INITIALISE_CACHE) &&
                    bind(g.initialise_show, KI_CALL_BACK_FINAL_GATHER_INITIALISE_SHOW) &&
                    bind(g.has_cache, KI_CALL_BACK_FINAL_GATHER_HAS_CACHE);
  if (!r->gather_bound) g = KvSnFinalGatherCalls{};
}

}  // namespace

KtSessionViewData **kv_sn_exefw_iir_owner() noexcept {
  ExefwRecord *r = record();
  return r ? &r->iir_owner : nullptr;
}

KtShader kv_sn_exefw_default_post(KtNat32 bit) noexcept {
  ExefwRecord *r = record();
  const int i = bit == 0x100u ? 0 : bit == 0x200u ? 1 : bit == 0x400u ? 2 : -1;
  if (!r || i < 0) return nullptr;
  if (!r->post_defaults[i]) r->post_defaults[i] = first_with_capability(kDefaultCapabilities[i]);
  return r->post_defaults[i];
}

KtShader kv_sn_exefw_tone_post() noexcept {
  ExefwRecord *r = record();
  if (r && !r->tone && KvShaderExists(KI_SHADER_CLASS_POSTPROCESS, "tone"))
    r->tone = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "tone");
  return r ? r->tone : nullptr;
}

const KvSnFinalGatherCalls *kv_sn_exefw_final_gather() noexcept {
  const ExefwRecord *r = record();
  return r && r->gather_bound ? &r->gather : nullptr;
}

KtStatus kv_sn_exefw_update() noexcept {
  ExefwRecord *r = record();
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  bind_final_gather(r);
  if (r->bound || !kv_sn_sview_data()) return KI_STATUS_OK;
  r->bound = true;
  kv_sn_phase_weight_set(-1, kWholeRenderWeight);
  kv_sn_phase_weight_set(6, kPostprocessWeight);
  const KvSnViewExecuteFunc bound = kv_sn_session_view_bind_execute(nullptr);
  kv_sn_session_view_bind_execute(bound ? bound : kv_sn_session_view_execute_phases);
  return kv_sn_execute_install_radiosity_hooks();
}
