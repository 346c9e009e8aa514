/*
** What makes a light usable by shading: the completion of its record
** before a render (default methods, shadow and fall-off methods in
** effect, the default context reset), the light transfer that applies
** shadow and fall-off to one sample, and the default illuminate-point
** methods of point-like, extended and other lights.
**
** A record is illuminated by one thread at a time (each thread its own
** aliases); point-like lights use the context and sample embedded in the
** record, so a point costs no allocation. No lock.
*/
#include <cstddef>
#include <cstring>

#include "kishader/lights/fall_off_law.h"
#include "kishader/lights/light_state.h"
#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "ki/status.h"

namespace {

using ScaleFunc = struct _KtUnits *(*)(KtFloat *);

KtShaderGlobals *globals_of(const KtGenericLight *light) noexcept {
  return light->globals ? static_cast<KtShaderGlobals *>(light->globals) : kv_si_thread_block();
}

bool shadow_rays_possible() noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  return c && c->ray_trace_support && c->ray_tracer_connected;
}

KtNat32 module_transparent_shadow() noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  return c ? c->transparent_shadow : 0;
}

// Distances of the sample in the current units, by the scales taken when
// the lights were initialised (units are chosen while the scene is set
// up, never during a render), then the fall-off in effect: the default
// law in line, any other through the record.
[[gnu::always_inline]] inline KtDouble fall_off_factor(const KtGenericLight *light, const KtLightSample *s) noexcept {
  KtFloat d = s->distance, d2 = s->squared_distance;
  const KtShaderGlobals *g = static_cast<const KtShaderGlobals *>(light->globals);
  const auto *c = g && g->owner ? static_cast<const KtShadingModuleContext *>(g->owner) : kv_si_context();
  if (const KvSiLights *l = kv_si_lights(c)) {
    d *= l->units_linear;
    d2 *= l->units_square;
  }
  const KtLightFallOffFunc f = light->fall_off;
  if (!f || f == &KiLightFallOff) return kv_si_fall_off_law(light->fall_off_type, 1.0, d, d2);
  return f(light->fall_off_type, light->fall_off_data, d, d2);
}

}  // namespace

KtDouble kv_si_light_fall_off_factor(const KtGenericLight *light, const KtLightSample *s) noexcept {
  return fall_off_factor(light, s);
}

namespace {

void scale(KtFloat colour[3], KtDouble f) noexcept {
  for (int i = 0; i < 3; ++i) colour[i] = static_cast<KtFloat>(colour[i] * f);
}

// The shadow step: the approximate method first where one is in effect,
// the exact one unless the estimate is final. Without a shadow method the
// sample is unshadowed.
KtStatus shadow(KtGenericLight *light, KtLightContext *context, KtLightSample *s, KtInt32 *visible) noexcept {
  KtStatus status = 0;
  KtInt32 state = 0;
  if (auto approximate = reinterpret_cast<KtLightApproximateShadowFunc>(light->approximate_shadow))
    status |= approximate(light, context, s, visible, &state);
  if (state == 1) return status;
  if (auto exact = reinterpret_cast<KtLightSampleShadowFunc>(light->shadow_method)) {
    status |= exact(light, context, s, visible);
  } else {
    *visible = 1;
    s->visibility = 1.0f;
  }
  return status;
}

// The point, the normal and their two flags: 32 contiguous bytes.
static_assert(offsetof(KtLightContext, normal) == offsetof(KtLightContext, point) + 3 * sizeof(KtFloat) &&
              offsetof(KtLightContext, light_pass) == offsetof(KtLightContext, point) + 7 * sizeof(KtFloat));
typedef KtFloat Quad __attribute__((vector_size(16)));
typedef KtFloat Pair __attribute__((vector_size(8)));

// Three floats and a fourth as one vector, read as a pair and a single.
Quad three_and(const KtFloat *v, KtFloat w) noexcept {
  Pair low, high = {v[2], w};
  std::memcpy(&low, v, sizeof low);
  return __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

KtFloat as_float(KtInt32 i) noexcept {
  KtFloat f;
  std::memcpy(&f, &i, sizeof f);
  return f;
}

void fill_default_context(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon,
                          const KtFloat *point, const KtFloat *normal, void *word, bool light_pass) noexcept {
  KtLightContext &c = light->context;
  c.shadows_wanted = shadows;
  c.primitive = primitive;
  c.polygon = polygon;
  // Method 0 reads the point and normal back at once, and a load is
  // forwarded from a store only when the youngest store it overlaps holds
  // it whole. So the two vectors go out as two wide stores, the normal's
  // overlapping the point's last word: any two-word read of either (and
  // any one-word read) then finds one store holding it, where a read of
  // the normal's first two words across two stores would wait for both to
  // reach the cache, and with them for every light before this one.
  const KtFloat *p = point ? point : c.point, *n = normal ? normal : c.normal;
  const KtShaderGlobals *g = light_pass ? globals_of(light) : nullptr;
  const Quad at = three_and(p, n[0]), facing = three_and(n, as_float(normal ? 0 : 1));
  auto *words = reinterpret_cast<unsigned char *>(&c);  // eight words in a row from the point
  std::memcpy(words + offsetof(KtLightContext, point), &at, sizeof at);
  std::memcpy(words + offsetof(KtLightContext, normal), &facing, sizeof facing);
  c.light_pass = g && g->sample_type == 5 ? 1 : 0;
  c.per_point = 0;
  c.shadow_cache = 0;
  c.illuminate_out = word;
}

// What the light transfer of a sample answers: a status and whether the
// sample is visible (in registers, as callers test both at once).
struct Transferred {
  KtStatus status;
  KtInt32 visible;
};

// The light transfer of a sample with shadows: the shadow step, then the
// fall-off times the shadow factor.
[[gnu::noinline]] Transferred shadowed_transfer(KtGenericLight *light, KtLightContext *context,
                                                KtLightSample *s) noexcept {
  const bool transparent = context && (context->transparent_mode & 0x1);
  KtShaderGlobals *g = globals_of(light);
  if (g) g->inside_shadow = 1;
  KtInt32 visible = 0;
  const KtStatus status = shadow(light, context, s, &visible);
  if (g) g->inside_shadow = 0;
  if (!visible) return {status, 0};
  if (light->fall_off_type == 1) {
    if (!transparent) scale(s->colour, s->visibility);
  } else {
    KtDouble f = fall_off_factor(light, s);
    if (!transparent) f *= s->visibility;  // transparent shadows filtered the colour themselves
    scale(s->colour, f);
  }
  return {status, visible};
}

// The light transfer of one sample; the callers checked the arguments.
// Without shadows it is the fall-off alone, in line in every caller: that
// is the per-light work of every shading point of a scene without shadows.
[[gnu::always_inline]] inline Transferred transfer(KtGenericLight *light, KtLightContext *context,
                                                   KtLightSample *s, KtInt32 shadows) noexcept {
  s->visibility = 0.0f;
  if (shadows) return shadowed_transfer(light, context, s);
  if (light->fall_off_type != 1) scale(s->colour, fall_off_factor(light, s));
  return {KI_STATUS_OK, 1};
}

// Steps shared by the default illuminate methods: no samples yet, the
// default context filled for the point, and method 0 run on it (the
// context pointer null when the light does not reach the point).
KtStatus start(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon, const KtFloat *point,
               const KtFloat *normal, void *word, bool light_pass, KtLightSample **out,
               KtLightContext **context) noexcept {
  *out = nullptr;
  fill_default_context(light, shadows && light->shadows_on, primitive, polygon, point, normal, word, light_pass);
  auto create = kv_si_light_method<KtLightCreateContextFunc, KI_LIGHT_METHOD_CREATE_CONTEXT>(light);
  if (!create) return KI_STATUS_NOT_SUPPORTED;
  *context = &light->context;
  return create(light, context);
}

}  // namespace

extern "C" {

KtStatus KiLightGenericLightInitialise(KtGenericLight *light) noexcept {
  if (!light) return KI_STATUS_BAD_ARGUMENT;
  if (KvSiLights *l = kv_si_lights(kv_si_context())) {
    // Each scale of a unit length: what the sample's distances are multiplied by.
    KtFloat linear = 1, square = 1;
    if (auto f = reinterpret_cast<ScaleFunc>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_UNITS_LINEAR_SCALE))) f(&linear);
    if (auto f = reinterpret_cast<ScaleFunc>(KiCallBackGet(KI_CALL_BACK_GEOMETRY_UNITS_SQUARE_SCALE))) f(&square);
    l->units_linear = linear;
    l->units_square = square;
  }
  // The shadow methods of this module fill the slots a light left empty.
  if (!KiLightGetMethod(light, KI_LIGHT_METHOD_SOFT_SHADOW))
    KiLightSetMethod(light, KI_LIGHT_METHOD_SOFT_SHADOW, reinterpret_cast<KtFunc>(&KiLightEvaluateSoftShadow));
  if (!KiLightGetMethod(light, KI_LIGHT_METHOD_APPROXIMATE_HARD_SHADOW))
    KiLightSetMethod(light, KI_LIGHT_METHOD_APPROXIMATE_HARD_SHADOW,
                     reinterpret_cast<KtFunc>(&KiLightApproximateHardShadow));
  if (!KiLightGetMethod(light, KI_LIGHT_METHOD_HARD_SHADOW))
    KiLightSetMethod(light, KI_LIGHT_METHOD_HARD_SHADOW, reinterpret_cast<KtFunc>(&KiLightEvaluateHardShadow));
  if (!KiLightGetMethod(light, KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW))
    KiLightSetMethod(light, KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW,
                     reinterpret_cast<KtFunc>(&KiLightEvaluateTransparentHardShadow));
  if (!KiLightGetMethod(light, KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW))
    KiLightSetMethod(light, KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW,
                     reinterpret_cast<KtFunc>(&KiLightEvaluateTransparentSoftShadow));
  KtStatus status = 0;
  if (!KiLightGetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_POINT)) {
    KtLightIlluminatePointFunc f = &KvLightDummyIlluminate;
    if (light->kind == KI_LIGHT_KIND_POINT) f = &KvLightPointIlluminate;
    else if (light->kind == KI_LIGHT_KIND_EXTENDED) f = &KvLightExtendedIlluminate;
    else if (light->kind != KI_LIGHT_KIND_AMBIENT) status = KI_STATUS_BAD_ARGUMENT;
    KiLightSetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_POINT, reinterpret_cast<KtFunc>(f));
  }
  if (light->flags & KI_LIGHT_FLAG_MEDIA) {  // the media defaults
    if (!KiLightGetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY))
      KiLightSetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY, reinterpret_cast<KtFunc>(&KiLightGenericIlluminateRay));
    if (!KiLightGetMethod(light, KI_LIGHT_METHOD_RAY_DATA_CREATE))
      KiLightSetMethod(light, KI_LIGHT_METHOD_RAY_DATA_CREATE, reinterpret_cast<KtFunc>(&KiLightGenericRayDataCreate));
    if (!KiLightGetMethod(light, KI_LIGHT_METHOD_RAY_DATA_DESTROY))
      KiLightSetMethod(light, KI_LIGHT_METHOD_RAY_DATA_DESTROY, reinterpret_cast<KtFunc>(&KiLightGenericRayDataDestroy));
  }
  light->illuminate_ray = (light->flags & KI_LIGHT_FLAG_MEDIA) ? KiLightGetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY)
                                                                 : nullptr;

  KtLightContext &c = light->context;
  c.shadow_type = light->shadow_type;
  c.shadow_flags = light->shadow_flags & (light->shadow_map ? ~0u : ~0x2u);  // no valid map: no estimate from it
  c.transparent_mode = (light->transparent_shadow & 0x8) ? module_transparent_shadow() : light->transparent_shadow;
  c.shadows_wanted = light->shadows_on;
  if (c.shadow_type == 2 && !shadow_rays_possible()) c.shadow_type = 1;

  const bool hard = c.shadow_type == 2, transparent = c.transparent_mode & 0x1;
  light->shadow_method = KiLightGetMethod(
      light, hard ? (transparent ? KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW : KI_LIGHT_METHOD_HARD_SHADOW)
                  : (transparent ? KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW : KI_LIGHT_METHOD_SOFT_SHADOW));
  light->approximate_shadow =
      (c.shadow_flags & 0x2)
          ? KiLightGetMethod(light, hard ? KI_LIGHT_METHOD_APPROXIMATE_HARD_SHADOW : KI_LIGHT_METHOD_APPROXIMATE_SOFT_SHADOW)
          : nullptr;
  light->extra_shadow =
      (c.shadow_flags & 0x10)
          ? KiLightGetMethod(light, hard ? KI_LIGHT_METHOD_EXTRA_HARD_SHADOW : KI_LIGHT_METHOD_EXTRA_SOFT_SHADOW)
          : nullptr;

  auto fall_off = kv_si_light_method<KtLightFallOffFunc, KI_LIGHT_METHOD_FALL_OFF>(light);
  auto inverse = kv_si_light_method<KtLightInverseFallOffFunc, KI_LIGHT_METHOD_INVERSE_FALL_OFF>(light);
  if (fall_off && inverse) {
    light->fall_off = fall_off;
    light->inverse_fall_off = inverse;
  } else {
    light->fall_off = &KiLightFallOff;
    light->inverse_fall_off = &KiLightInverseFallOff;
    light->fall_off_data = nullptr;
  }

  c.light = light;
  c.refinement = KI_LIGHT_CONTEXT_EMBEDDED;
  c.sample = &c.embedded;
  c.embedded.next = nullptr;
  c.embedded.context = &c;
  c.light_data = nullptr;
  return status;
}

KtStatus KvLightTransfer(KtGenericLight *light, KtLightContext *context, KtLightSample *s, KtInt32 shadows,
                         KtInt32 *visible) noexcept {
  if (!light || !s || !visible) return KI_STATUS_BAD_ARGUMENT;
  const Transferred t = transfer(light, context, s, shadows);
  *visible = t.visible;
  return t.status;
}

KtStatus KvLightPointIlluminate(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon,
                                const KtFloat *point, const KtFloat *normal, KtFloat, KtFloat, KtFloat,
                                KtLightSample **out, void *word) noexcept {
  if (!light || !out) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext *context = nullptr;
  KtStatus status = start(light, shadows, primitive, polygon, point, normal, word, true, out, &context);
  if (!context) return status;
  KtLightSample *s = context->sample;
  Transferred t{0, 0};
  if (s) t = transfer(light, context, s, light->context.shadows_wanted);
  if (auto release = kv_si_light_method<KtLightReleaseContextFunc, KI_LIGHT_METHOD_RELEASE_CONTEXT>(light)) release(context);
  if (t.visible) {
    s->next = s;
    *out = s;
  }
  return status | t.status;
}

KtStatus KvLightExtendedIlluminate(KtGenericLight *light, KtInt32 shadows, void *primitive, void *polygon,
                                   const KtFloat *point, const KtFloat *normal, KtFloat a, KtFloat b, KtFloat c,
                                   KtLightSample **out, void *word) noexcept {
  if (!light || !out) return KI_STATUS_BAD_ARGUMENT;
  KtLightContext *context = nullptr;
  KtStatus status = start(light, shadows, primitive, polygon, point, normal, word, false, out, &context);
  if (!context) return status;
  shadows = light->context.shadows_wanted;  // as the default context took it
  auto release = kv_si_light_method<KtLightReleaseContextFunc, KI_LIGHT_METHOD_RELEASE_CONTEXT>(light);
  auto finish = [&](KtLightSample *list) {
    *out = list;
    if (release) release(context);
    return status;
  };
  if (status) return finish(nullptr);
  if (context->refinement == KI_LIGHT_CONTEXT_REFINE) {
    auto refine = kv_si_light_method<KtLightRefineFunc, KI_LIGHT_METHOD_REFINE>(light);
    KtInt32 more = refine ? 1 : 0;
    while (more) {
      more = 0;
      KtNat32 scratch = 0;
      status |= refine(context, a, b, c, 0, &more, &scratch);
      if (!context->sample || KI_FAILED(status)) break;
    }
    if (KI_FAILED(status)) return finish(nullptr);
  }
  KtLightSample *list = context->sample;
  if (!list || light->transfer_mode != KI_LIGHT_TRANSFER_APPLY) return finish(list);
  KtLightSample *kept = nullptr;
  KtStatus transfers = 0;
  while (list) {
    KtLightSample *s = nullptr;
    list = KiLightSampleVisibleRemove(list, &s);
    const Transferred t = transfer(light, context, s, shadows);
    transfers |= t.status;
    if (t.visible) kept = KiLightSampleVisibleAppend(kept, s);
  }
  status |= transfers;
  return finish(transfers ? nullptr : kept);
}

KtStatus KvLightDummyIlluminate(KtGenericLight *, KtInt32, void *, void *, const KtFloat *, const KtFloat *, KtFloat,
                                KtFloat, KtFloat, KtLightSample **out, void *) noexcept {
  if (out) *out = nullptr;
  return KI_STATUS_NOT_SUPPORTED;
}

}  // extern "C"
