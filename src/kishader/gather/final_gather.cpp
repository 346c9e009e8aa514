/*
** The final-gather pipelines (class pipeline): "final gather" and "final
** gather translucency". Instead of the material's reflectance and
** foreground they estimate cheaply the light a gather ray's hit sends back
** along the ray: the colour times kd times the diffuse term, plus, where
** the surface lets light through (kt, a transparency shader, or a
** primitive that casts no shadow), the light found by continuing the ray
** past the point. The translucency variant adds the material's translucent
** term and continues the ray along the normalised incoming vector. The
** reflectance shader never runs: only its numeric arguments are read.
**
** Two results are kept as the shaders that use them expect, though they
** are not physical: with a transparency shader the weight of the diffuse
** part is 2 - kt - To, not 1 - kt - To (the surface gains energy), and the
** translucency variant takes a negative kd as it is (negative light).
**
** The loops that step the ray's start past the point itself stop after
** kSelfHitRetries retries, and a start point that is no longer finite
** stops them too: the ray then counts as blocked and sees black.
**
** Registered by the engine's built-in shader list at start-up (main
** thread). The entries run on the irradiance cache's worker threads, each
** on its own globals block and module context; no lock, no state kept.
*/
#include "kishader/gather/final_gather.h"

#include <cmath>
#include <iterator>

#include "kishader/pipeline/pipeline_steps.h"
#include "kishader/rays/rays_private.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_vertex.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtVersion kVersion = 0x7060300u;
constexpr KtVersion kParameterVersion = 0x7090300u;
constexpr KtNat32 kComponentsUid = 58;
constexpr KtNat32 kDefaultComponents = 0x210u;  // what a gather ray that escapes is lit by
constexpr KtNat32 kAllowedComponents[] = {0x270u};  // the light-component bits that may be set

constexpr KtFloat kPi = 3.14159274f;
constexpr KtDouble kFar = 1e20;
constexpr int kSelfHitRetries = 64;
constexpr KtFloat kFirstEpsilon = 1e-8f;     // plain: the first offset, relative to the point's size
constexpr KtFloat kStep = 0.0001f;           // translucency: the absolute step per retry
constexpr KtFloat kShortestIncoming = 0.0001f;
constexpr KtDouble kSameRelative = 0.00001;  // plain: a hit this close is the point itself
constexpr KtNat32 kTranslucencyFlagWord = 8, kTranslucencyFlag = 0x2u;
constexpr KtNat32 kTranslucencyContext = 3;  // light-source context of the translucent term

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "reflection components", {KI_TYPE_BITFIELD, {double(kDefaultComponents), 0, 0}, nullptr},
          kParameterVersion, kComponentsUid, KI_TYPE_BITFIELD)
        .with_enum({kAllowedComponents, {}}),
};
constexpr ParamIndices kArg{kParams};

enum class Variant { kPlain, kTranslucency };

// ---- the light the point sends back ----

// A numeric argument of the reflectance shader; false when it has none.
bool predefined(KtShader shader, const char *name, KtFloat *out) noexcept {
  if (!shader) return false;
  KtData cell{};
  KtBoolean found = KI_FALSE;
  if (KI_FAILED(KiShaderGetPredefinedArg(shader, name, &cell, &found)) || !found) return false;
  *out = cell.value.f32;
  return true;
}

// The translucency variant's D + factor x translucent term, for a
// reflectance shader that declares itself translucent.
void add_translucent_term(KtShader reflectance, KtFloat D[3]) noexcept {
  KtNat32 word = 0;
  KtData factor{};
  if (!reflectance || KI_FAILED(KiShaderGetFlags(reflectance, kTranslucencyFlagWord, &word)) ||
      !(word & kTranslucencyFlag) || KI_FAILED(KiShaderGetArg(reflectance, "translucency factor", &factor)) ||
      factor.value.f32 == 0.0f)
    return;
  // Popping a level this call did not push would end the caller's.
  if (KI_FAILED(KvLightSourceContextPush(kTranslucencyContext))) return;
  KtFloat T[3] = {0, 0, 0};
  KiTranslucentTerm(T);
  KvLightSourceContextPop();
  for (int i = 0; i < 3; ++i) D[i] += factor.value.f32 * T[i];
}

// How L and D mix into "Co": (1 - a) L + W L + V D.
struct Weights {
  KtFloat a = 1;
  KtFloat W[3] = {0, 0, 0};
  KtFloat V[3] = {0, 0, 0};
};

// The weights of a point that lets light through; false when it lets none
// through, "Co" then being the colour times D and no ray needed.
bool see_through(KtShaderGlobals *g, KtFloat kt, const KtFloat D[3], Weights &w) noexcept {
  const bool casts = KiPrimitiveGetShadowCast(static_cast<KtPrim>(g->prim)) != 0;
  if (!casts) {
    kv_si_set3(w.W, 1, 1, 1);
    return true;
  }
  const KtShaderSlot &transparency = g->slots[KV_SI_SLOT_TRANSPARENCY];
  if (!transparency.entry) {
    if (kt > 0) {
      for (int i = 0; i < 3; ++i) w.W[i] = kt * g->Co[i], w.V[i] = (1 - kt) * g->Co[i];
      return true;
    }
  } else {
    kv_si_pipeline_initialise_transparency(g);
    kv_si_run_slot(g, transparency);
    const KtFloat a = g->alpha;
    bool through = false;
    for (int i = 0; i < 3; ++i) {
      w.W[i] = a * g->Co[i] * (g->To[i] + kt);
      through |= w.W[i] > a - 1;
    }
    if (through) {
      for (int i = 0; i < 3; ++i) w.V[i] = a * g->Co[i] * (2 - kt - g->To[i]);  // 2, not 1: kept as the shaders expect
      w.a = a;
      return true;
    }
  }
  for (int i = 0; i < 3; ++i) g->Co[i] *= D[i];
  return false;
}

// ---- the gather ray ----

struct Trace {
  enum Kind { kEscaped, kHit, kBlocked } kind;
  KtFloat origin[3];  // what the hit is shaded from
};

void along(KtFloat out[3], const KtFloat O[3], KtFloat t, const KtFloat direction[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = O[i] + t * direction[i];
}

bool finite(const KtFloat v[3]) noexcept { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// The hit point is the point itself when it lies within a small relative
// distance of it on every axis.
bool same_point(const KtFloat H[3], const KtFloat O[3]) noexcept {
  for (int i = 0; i < 3; ++i) {
    const KtDouble h = H[i], o = O[i];
    if (!((std::fabs(h) + 1 + std::fabs(o)) * kSameRelative > std::fabs(h - o))) return false;
  }
  return true;
}

// Plain: the current polygon is skipped; a hit on the point itself starts
// the ray again ten times further along.
Trace trace_plain(const KtShadingModuleContext *c, const KtFloat O[3], const KtFloat direction[3],
                  KtPoly current) noexcept {
  Trace t{Trace::kEscaped, {O[0], O[1], O[2]}};
  KtFloat epsilon = kFirstEpsilon, largest = 0;
  for (int i = 0; i < 3; ++i) largest = std::fmax(largest, std::fabs(O[i]));
  if (largest >= 1) epsilon *= largest;
  KtFloat S[3] = {O[0], O[1], O[2]};
  for (int retry = 0;; ++retry) {
    if (!kv_si_ray_visibility(c, S, direction, 0, kFar, current)) return t;
    KtPrim primitive = nullptr;
    KtPoly polygon = nullptr;
    KtFloat H[3] = {0, 0, 0};
    kv_si_ray_intersect(c, &primitive, &polygon, H);
    if (!same_point(H, O)) {
      t.kind = Trace::kHit;
      return t;
    }
    epsilon *= 10;
    along(S, O, epsilon, direction);
    if (retry == kSelfHitRetries || !finite(S)) break;
  }
  t.kind = Trace::kBlocked;
  return t;
}

// Translucency: nothing is skipped; a hit on the current polygon moves the
// start a fixed step further along. The hit is shaded from the last start.
Trace trace_translucent(const KtShadingModuleContext *c, const KtFloat O[3], const KtFloat direction[3],
                        KtPoly current) noexcept {
  Trace t{Trace::kEscaped, {O[0], O[1], O[2]}};
  KtFloat step = 0;
  for (int retry = 0;; ++retry) {
    KtPoly hit = kv_si_ray_visibility(c, t.origin, direction, 0, kFar, nullptr);
    if (!hit) return t;
    if (hit != current) {
      t.kind = Trace::kHit;
      return t;
    }
    step += kStep;
    along(t.origin, O, step, direction);
    if (retry == kSelfHitRetries || !finite(t.origin)) break;
  }
  t.kind = Trace::kBlocked;
  return t;
}

// L, the radiance arriving against the ray's direction, with the globals
// saved around the ray. Black when no ray is cast.
void gather(KtShadingModuleContext *c, KtShaderGlobals *g, KtNat32 components, Variant variant,
            KtFloat L[3]) noexcept {
  if (!g->Pw || !c) return;
  const KtFloat O[3] = {g->Pw[0], g->Pw[1], g->Pw[2]};
  KtFloat direction[3];
  if (variant == Variant::kPlain) {
    kv_si_set3(direction, g->unitI[0], g->unitI[1], g->unitI[2]);
  } else {
    const KtDouble x = g->I[0], y = g->I[1], z = g->I[2];
    const KtDouble length = std::sqrt(x * x + y * y + z * z);
    if (!(length > KtDouble(kShortestIncoming))) return;
    kv_si_set3(direction, KtFloat(x / length), KtFloat(y / length), KtFloat(z / length));
  }
  // Without a saved copy the hit's shading would overwrite this point's globals.
  if (KI_FAILED(KiShaderPushEnvironment())) return;
  const auto current = static_cast<KtPoly>(g->poly);
  const Trace t = variant == Variant::kPlain ? trace_plain(c, O, direction, current)
                                             : trace_translucent(c, O, direction, current);
  if (t.kind == Trace::kEscaped) {
    KtFloat radiance[3] = {0, 0, 0};  // unwritten when a light fails
    KvShadingSampleExtendedLightRadiance(direction, components, 1, g->owner, radiance);
    for (int i = 0; i < 3; ++i) L[i] = kPi * radiance[i];
  } else if (t.kind == Trace::kHit) {
    KvRayShadePipeline(t.origin, direction, nullptr, L);
  }
  KiShaderPopEnvironment();
}

// ---- one point ----

void shade(KtShaderGlobals *g, const KtShaderData *data, Variant variant) noexcept {
  KtShadingModuleContext *c = kv_si_owner(g);
  const KtNat32 components = data ? ArgNat(*data, kArg("reflection components")) : kDefaultComponents;
  if (KtFloat *N = g->N; N && N[0] * g->I[0] + N[1] * g->I[1] + N[2] * g->I[2] > 0)
    kv_si_set3(N, -N[0], -N[1], -N[2]);  // toward the ray's origin
  kv_si_end_point_lights(c);
  KtPipelineSave save;
  kv_si_pipeline_begin(g, &save);
  kv_si_pipeline_texture_space(g);
  kv_si_pipeline_material_texture_space(g);
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_DISPLACEMENT]);
  kv_si_run_slot(g, g->slots[KV_SI_SLOT_COLOUR]);  // empty only when the material's colour copy failed

  kv_si_plug_in_light_point_begin(c);
  KtShader reflectance = g->material ? KiMaterialGetShader(g->material, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  KtFloat D[3] = {0, 0, 0}, kd = 0, kt = 0;
  if (predefined(reflectance, "reflectance kd", &kd) && (variant == Variant::kPlain ? kd > 0 : kd != 0)) {
    KiDiffuseTerm(D);
    for (KtFloat &d : D) d *= kd;
  }
  if (!predefined(reflectance, "reflectance kt", &kt) || !(kt > 0))
    kt = 0;
  else if (kt > 1)
    kt = 1;
  if (variant == Variant::kTranslucency) add_translucent_term(reflectance, D);
  kv_si_plug_in_light_point_end(c);

  Weights w;
  if (see_through(g, kt, D, w)) {
    KtFloat L[3] = {0, 0, 0};
    gather(c, g, components, variant, L);
    for (int i = 0; i < 3; ++i) g->Co[i] = (1 - w.a) * L[i] + w.W[i] * L[i] + w.V[i] * D[i];
  }
  kv_si_pipeline_end(g, save);
}

// The shading entries; the prototype is not used, the data supplies
// "reflection components"; the status means nothing.
KtStatus final_gather_pipeline_shade(KtShaderPrototype, void *globals, KtShaderData *data, void *) noexcept {
  if (auto *g = static_cast<KtShaderGlobals *>(globals)) shade(g, data, Variant::kPlain);
  return KI_STATUS_OK;
}

KtStatus final_gather_translucency_pipeline_shade(KtShaderPrototype, void *globals, KtShaderData *data,
                                                  void *) noexcept {
  if (auto *g = static_cast<KtShaderGlobals *>(globals)) shade(g, data, Variant::kTranslucency);
  return KI_STATUS_OK;
}

constexpr const char *const kPlainGlobals[] = {"Co", "To", "Pw", "N", "I", "unitI", "alpha"};
constexpr const char *const kTranslucencyGlobals[] = {"Co", "To", "Pw", "N", "I", "alpha"};
constexpr DefaultFlagWords kFlags = {3, 3, 4, 35, 0, 1, 0, 0, 0, 0};

constexpr ShaderSpec kPlainSpec = {
    .user_name = "final gather",
    .class_id = KI_SHADER_CLASS_PIPELINE,
    .version = kVersion,
    .params = kParams,
    .globals = kPlainGlobals,
    .default_flags = kFlags,
    .entries = {.shade = final_gather_pipeline_shade,
                .uniforms = NothingToDo},
};

constexpr ShaderSpec kTranslucencySpec = {
    .user_name = "final gather translucency",
    .class_id = KI_SHADER_CLASS_PIPELINE,
    .version = kVersion,
    .params = kParams,
    .globals = kTranslucencyGlobals,
    .default_flags = kFlags,
    .entries = {.shade = final_gather_translucency_pipeline_shade,
                .uniforms = NothingToDo},
};

}  // namespace

KV_SHADER_ENTRIES(final_gather_pipeline, kPlainSpec)
KtStatus kvs_final_gather_pipeline() noexcept { return RegisterShader(KV_SHADER(final_gather_pipeline)); }
KV_SHADER_ENTRIES(final_gather_translucency_pipeline, kTranslucencySpec)
KtStatus kvs_final_gather_translucency_p() noexcept { return RegisterShader(KV_SHADER(final_gather_translucency_pipeline)); }
