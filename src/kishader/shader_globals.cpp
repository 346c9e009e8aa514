/*
** Shading globals: the per-thread block that shaders read and write, its
** creation and reset values, the render-thread hooks that share the main
** block, and KiShaderExecute, which hands a shader's shading entry the
** calling thread's block through the shader database.
**
** The block keeps the fixed positions compiled shaders rely on; the pointer
** globals (P, Pw, N, Ci, dPds, dPdt, dPdu, dPdv) live as host pointers
** behind the fixed part and point at the block's own storage or at the
** module context's constant vectors. Texture-space shaders update s and t
** themselves; derivative rescaling and shading events are not offered.
*/
#include <cstddef>
#include <cstring>

#include "kishader/shading_private.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/status.h"

namespace {

// The positions compiled shaders use.
static_assert(offsetof(KtShaderGlobals, prim_word) == 32);
static_assert(offsetof(KtShaderGlobals, Ci_word) == 40);
static_assert(offsetof(KtShaderGlobals, P_word) == 64);
static_assert(offsetof(KtShaderGlobals, Pw_word) == 68);
static_assert(offsetof(KtShaderGlobals, material_word) == 84);
static_assert(offsetof(KtShaderGlobals, alpha) == 88);
static_assert(offsetof(KtShaderGlobals, Cb) == 92);
static_assert(offsetof(KtShaderGlobals, Co) == 104);
static_assert(offsetof(KtShaderGlobals, ds) == 116);
static_assert(offsetof(KtShaderGlobals, E) == 132);
static_assert(offsetof(KtShaderGlobals, Ng) == 160);
static_assert(offsetof(KtShaderGlobals, s) == 172);
static_assert(offsetof(KtShaderGlobals, t) == 176);
static_assert(offsetof(KtShaderGlobals, To) == 180);
static_assert(offsetof(KtShaderGlobals, u) == 192);
static_assert(offsetof(KtShaderGlobals, v) == 208);
static_assert(offsetof(KtShaderGlobals, global34) == 228);
static_assert(offsetof(KtShaderGlobals, kgauss) == 252);
static_assert(offsetof(KtShaderGlobals, Pm) == 272);
static_assert(offsetof(KtShaderGlobals, xp) == 292);
static_assert(offsetof(KtShaderGlobals, sample_type) == 316);
static_assert(offsetof(KtShaderGlobals, global55) == 336);
static_assert(offsetof(KtShaderGlobals, Ni) == 340);
static_assert(offsetof(KtShaderGlobals, texture_space_done) == 352);
static_assert(offsetof(KtShaderGlobals, ray_length) == 620);
static_assert(offsetof(KtShaderGlobals, alpha_depth) == 632);
static_assert(offsetof(KtShaderGlobals, weight) == 640);
static_assert(offsetof(KtShaderGlobals, weight_only) == 644);
static_assert(offsetof(KtShaderGlobals, ray_origin) == 744);
static_assert(offsetof(KtShaderGlobals, nested) == 756);
static_assert(offsetof(KtShaderGlobals, transmission) == 760);
static_assert(offsetof(KtShaderGlobals, prim) == KI_SHADER_GLOBALS_FIXED_SIZE);

void set3(KtFloat *v, KtFloat x, KtFloat y, KtFloat z) noexcept {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// Points the pointer globals at the block's own storage (P and Pw share
// theirs until a reset) and at the context's constants.
void point_globals(KvShadingContext *c, KtShaderGlobals *g) noexcept {
  g->owner = c;
  g->N = g->N_storage;
  g->P = g->Pw = g->P_storage;
  g->Ci = g->Ci_storage;
  g->dPds = g->dPds_storage;
  g->dPdt = g->dPdt_storage;
  g->dPdu = c->dPdu;
  g->dPdv = c->dPdv;
}

}  // namespace

KtShaderGlobals *kv_si_globals_create(KvShadingContext *c) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(KiAllocate(sizeof(KtShaderGlobals)));
  if (!g) return nullptr;
  std::memset(g, 0, sizeof *g);
  point_globals(c, g);
  g->image_setup[0] = 1.0f;
  g->weight = 1.0f;
  return g;
}

KtShaderGlobals *kv_si_globals_copy(KvShadingContext *c, const KtShaderGlobals *source) noexcept {
  auto *g = static_cast<KtShaderGlobals *>(KiAllocate(sizeof(KtShaderGlobals)));
  if (!g) return nullptr;
  std::memcpy(g, source, sizeof *g);
  point_globals(c, g);
  return g;
}

KtStatus kv_si_shader_globals_reset(KvShadingContext *c, KtShaderGlobals *g) noexcept {
  if (!c || !g) return KI_STATUS_OK;
  g->prim = g->poly = nullptr;
  g->Ci = g->Ci_storage;
  set3(g->Ci, 0.0f, 0.0f, 0.0f);
  g->dPds = g->dPds_storage;
  std::memcpy(g->dPds, c->dPdu, sizeof g->dPds_storage);  // (1, 0, 0)
  g->dPdt = g->dPdt_storage;
  set3(g->dPdt, 0.0f, -1.0f, 0.0f);
  g->dPdu = c->dPdu;
  g->dPdv = c->dPdv;
  g->N = g->N_storage;
  set3(g->N, 0.0f, 0.0f, 1.0f);
  g->P = g->P_storage;
  set3(g->P, 0.0f, 0.0f, 0.0f);
  g->Pw = g->Pw_storage;
  set3(g->Pw, 0.0f, 0.0f, 0.0f);
  g->alpha = 1.0f;
  set3(g->Co, 0.0f, 0.0f, 0.0f);
  g->du = g->dv = 1.0f;
  g->s = g->t = 0.0f;
  set3(g->To, 0.0f, 0.0f, 0.0f);
  g->u = g->v = 0.0f;
  g->kgauss = g->kmean = g->kabs = g->kmin = g->kmax = 0.0f;
  set3(g->Pm, 0.0f, 0.0f, 0.0f);
  g->reverse = 0;
  set3(g->Ni, 0.0f, 0.0f, 1.0f);
  g->weight = 1.0f;
  g->weight_only = 0;
  g->nested = 0;
  g->transmission = 1.0f;
  return KI_STATUS_OK;
}

extern "C" {

KtShaderGlobals *KiShaderGetGlobals(void) noexcept {
  KvShadingContext *c = kv_si_context();
  if (!c) return nullptr;
  return static_cast<KtShaderGlobals *>(KiThreadDebugTSDGet(c->globals_key));
}

KtStatus KiShaderGlobalsReset(void) noexcept {
  KvShadingContext *c = kv_si_context();
  return c ? kv_si_shader_globals_reset(c, c->current_block) : KI_STATUS_OK;
}

KtStatus KiShaderExecute(KtShader shader) noexcept {
  if (!shader) return KI_STATUS_OK;
  KvShadingContext *c = kv_si_context();
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!c || !g) return KI_STATUS_BAD_ARGUMENT;  // the module is not running on this thread
  g->dPds = g->dPds_storage;
  g->dPdt = g->dPdt_storage;
  const KtNat32 class_id = kv_si_shader_class(shader);
  if (class_id == KI_SHADER_CLASS_VERTEX) return KI_STATUS_SHADING_VERTEX_NOT_RUN;
  KtStatus status = KvShaderPerformExecution(shader, g, c->execution_mode);
  if (class_id == KI_SHADER_CLASS_TEXTURE_SPACE) g->texture_space_done = 1;
  return status;
}

KtStatus KvThreadInitialiseShaderGlobals(void) noexcept {
  KvShadingContext *c = kv_si_context();
  if (c) KiThreadDebugTSDSet(c->globals_key, c->first_block);
  return KI_STATUS_OK;
}

KtStatus KvThreadTerminateShaderGlobals(void) noexcept {
  KvShadingContext *c = kv_si_context();
  if (c) KiThreadDebugTSDSet(c->globals_key, nullptr);
  return KI_STATUS_OK;
}

}  // extern "C"
