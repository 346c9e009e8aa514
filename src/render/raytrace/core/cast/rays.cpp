/*
** The ray interface on top of the caster: visibility, shadow and
** shadow-next rays, tracing and shading a ray (with the depth and weight
** gating in front of it), the record of the last hit, ray-depth
** bookkeeping, the Phong-lobe sampler and the small hooks. Every call acts
** on the calling thread's context; a thread without one (the module not
** started) hits nothing.
*/
#include <cmath>
#include <numbers>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/shading.h"
#include "ki/shading_pixels.h"
#include "ki/shading_rays.h"
#include "ki/shading_vertex.h"
#include "ki/standard_renderer_ids.h"
#include "render/raytrace/core/raycore_private.h"
#include "system/kit/cells.h"

namespace {

// Copies the arguments in unchanged: the direction is not normalised here, so distances along the
// ray are in units of its length. The caller picks skip, reject and stamp; those three are what
// tell view, alternative and shadow rays apart.
KtTraceRay make_ray(KtRayTraceContext *c, const KtFloat o[3], const KtFloat d[3], KtDouble nearest, KtDouble farthest,
                    KtPrim skip_primitive, KtPoly skip, KvRtRejectFunc reject, KtNat32 stamp) noexcept {
  KtTraceRay r;  // the caster sets the rest (the pre-test's lanes, the integer set-up) before reading it
  for (int a = 0; a < 3; ++a) r.origin[a] = o[a], r.direction[a] = d[a], r.D[a] = 0, r.exit[a] = 0;
  r.nearest = nearest, r.farthest = farthest;
  r.skip_primitive = skip_primitive, r.skip_polygon = skip;
  r.reject = reject;
  r.context = c;
  r.stamp = stamp;
  r.flags = 0;
  r.reach = 0;
  r.pretest = false;
  return r;
}

// Index 0 means the cast found nothing, so it must not reach kv_rt_stamp. A hit marks its entry
// with the ray's stamp and counts as fully blocked.
KtFloat rt_finish_shadow(KtRayTraceContext *c, KtNat32 index, KtNat32 stamp) noexcept {
  if (!index) return 0.0f;
  kv_rt_stamp(c, index) = stamp;
  return 1.0f;
}

// Returns 1 when something blocks the segment and 0 when it is clear, which is also the answer
// without a context.
KtFloat shadow(const KtFloat o[3], const KtFloat d[3], KtDouble nearest, KtDouble farthest, KtPoly skip,
               bool next) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  if (!c) return 0.0f;
  // A shadow ray can be cast while another ray is being shaded, so the outer ray's kind is kept
  // and put back before returning.
  const KtInt32 kind = c->kind;
  c->kind = KI_RAY_CORE_KIND_SHADOW;
  // A first shadow ray starts epsilon further out, clear of the surface it leaves; a next ray
  // resumes at exactly the distance given. With nearest 0 and epsilon 0.001 the first starts at
  // 0.001, while a next ray given 5 starts at 5. Both limits are rounded to float.
  const KtDouble lo = KtFloat(next ? nearest : nearest + c->epsilon), hi = KtFloat(farthest);
  KtTraceRay ray = make_ray(c, o, d, lo, hi, nullptr, skip, poly_rejected_for_shadow, next ? c->stamp : 0);
  const KtNat32 index = kv_rt_raytrace_vis(&ray);
  c->kind = kind;
  // Reads the stamp back from the ray, not from the value passed to make_ray, so the hit is marked
  // with what the ray carries after the cast.
  return rt_finish_shadow(c, index, ray.stamp);
}

// Sets the globals up as a ray that ends at 1e20 on no primitive, before the empty-pixel shading
// runs, and takes the colour from Co afterwards. Without globals colour is left untouched.
void shade_miss(KtRayTraceContext *, KtShaderGlobals *g, const KtFloat o[3], const KtFloat d[3], KtPoly skip,
                bool eye, KtFloat colour[3]) noexcept {
  if (g) {
    g->modI = 1e20f;
    g->prim = nullptr;
    g->poly = skip;
    for (int a = 0; a < 3; ++a) g->unitI[a] = d[a], g->E[a] = o[a];
  }
  KiEmptyPixelShade(eye ? 5 : 0);
  if (g) {
    for (int a = 0; a < 3; ++a) colour[a] = g->Co[a];
    g->alpha = 0;
  }
}

void ray_limit(KtRayTraceContext *c, KtInt32 kind, KtInt32 depth, KtFloat w, KtFloat colour[3]) noexcept {
  // The standard renderer's ray ambient colour: (kind, depth, weight, out colour) -> status.
  using Limit = KtStatus (*)(KtInt32, KtInt32, KtDouble, KtFloat *);
  auto f = c->limit_call_back ? reinterpret_cast<Limit>(c->limit_call_back) : nullptr;
  if (f) f(kind, depth, w, colour);
  else colour[0] = colour[1] = colour[2] = 0;  // no renderer to ask: the ray adds nothing
}

// Decides whether a ray counts as an eye sample. A visibility ray does, with the alternative
// filter; a transparency ray does only while no ray of kind 1 or 2 is open, since beyond one of
// those it no longer continues the eye ray. Other kinds keep the zeroed sample and get ordinary
// ray shading.
KtRayTraceEyeSample sample_for(KtRayTraceContext *c, KtInt32 kind) noexcept {
  KtRayTraceEyeSample s{};
  if (kind == KtInt32(KI_RAY_CORE_KIND_VISIBILITY)) s.eye_sample = 1, s.alternative = 1;
  else if (kind == KtInt32(KI_RAY_CORE_KIND_TRANSPARENCY) && !c->depth[1] && !c->depth[2]) {
    s.eye_sample = 1;
    // Hands on the eye distance still left, as kv_rt_ray_trace stored it at the previous eye hit.
    if (c->render_begun) s.footprint[0] = c->eye_distance;
  }
  return s;
}

// Casts one ray and shades what it meets, returning 1 for a hit and 0 for a miss. Nothing here
// checks depth limits or weight; rt_raytrace_shade does that before calling.
KtInt32 kv_rt_ray_trace(KtFloat colour[3], const KtFloat o[3], const KtFloat d[3], KtDouble nearest, KtDouble farthest,
                        KtPrim skip_primitive, KtPoly skip, KtDouble weight, const KtRayTraceEyeSample *sample,
                        KtRayTraceContext *c) noexcept {
  const bool eye = sample && sample->eye_sample;
  const bool alt = eye && sample->alternative;
  // The changed kind is not put back here; shade restores it for the rays that come through it.
  if (alt) c->kind = KI_RAY_CORE_KIND_VISIBILITY;
  KtTraceRay ray = make_ray(c, o, d, nearest, farthest, skip_primitive, skip,
                            alt ? c->alternative_filter : kv_rt_poly_rejected_for_view, 0);
  // Raised across both the cast and the shading, so rays traced by a shader see themselves one
  // level deeper. Both exits below must lower it again.
  ++c->depth[0];
  const KtNat32 index = kv_rt_raytrace_vis(&ray);
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!index) {
    shade_miss(c, g, o, d, skip, eye, colour);
    --c->depth[0];
    return 0;
  }
  // The context holds only the last hit, and a ray traced during shading replaces it. The
  // see-through step below still needs this primitive and polygon, so they are kept in locals.
  const KtPrim hit_primitive = c->hit_primitive;
  const KtPoly hit_polygon = c->hit_polygon;
  if (g) {
    // The hit distance can be negative, so its size is taken before it serves as a length.
    const KtFloat t = KtFloat(std::fabs(c->hit_distance));
    if (t >= 1e-20f) {
      g->modI = t;
      KtFloat len = 0;
      for (int a = 0; a < 3; ++a) g->I[a] = c->hit_point[a] - o[a];
      for (int a = 0; a < 3; ++a) g->unitI[a] = g->I[a] / t;
      (void)len;
    } else {
      g->modI = 1e-10f;
      for (int a = 0; a < 3; ++a) g->I[a] = g->unitI[a] * 1e-10f;
    }
    g->Pw = c->hit_point;
  }
  if (!eye) KiRayShade(o, d, hit_primitive, hit_polygon);
  else {
    // Keeps the distance left along the eye ray. With farthest 100, an alternative hit at 30
    // stores 70; a transparency ray then receives 70 as its footprint, and its own hit at 20
    // leaves 50. A negative hit distance adds to farthest instead of reducing it.
    if (c->render_begun) {
      const KtDouble t = std::fabs(c->hit_distance);
      if (!alt) c->eye_distance -= t;
      else if (c->hit_distance < 0) c->eye_distance = std::fabs(c->hit_distance + 2 * c->epsilon) + farthest;
      else c->eye_distance = farthest - t;
    }
    KiEyeRayShade(o, d, hit_primitive, hit_polygon, sample->alternative, sample->footprint[0], sample->footprint[1]);
  }
  if (g) {
    // A surface lets the ray through if its alpha is below 1 or a component of To is positive;
    // either is enough.
    const bool through = g->alpha < 1 || g->To[0] > 0 || g->To[1] > 0 || g->To[2] > 0;
    if (through) {
      KtFloat from[3], unit[3];
      // Steps two epsilons past the hit so that the continued ray starts behind this surface: a
      // hit at 5 with epsilon 0.001 gives an origin 5.002 along the ray.
      const KtDouble step = c->hit_distance + 2 * c->epsilon;
      for (int a = 0; a < 3; ++a) unit[a] = g->unitI[a], from[a] = KtFloat(o[a] + step * unit[a]);
      // Put back because rt_raytrace_shade takes the next ray's skip primitive and polygon from
      // these globals; shading may have left others there.
      g->prim = hit_primitive;
      g->poly = hit_polygon;
      KiRayTraceAlpha(colour, unit, from);  // the data is the new origin
    } else {
      for (int a = 0; a < 3; ++a) colour[a] = g->Co[a];
    }
  }
  --c->depth[0];
  return 1;
}

// Chooses between tracing the ray, shading it as background and asking the limit call back.
// Returns 1 only when a traced ray hit something.
KtInt32 rt_raytrace_shade(KtFloat colour[3], const KtFloat o[3], const KtFloat d[3], KtDouble weight, KtDouble nearest,
                          KtDouble farthest, const KtRayTraceEyeSample *sample, KtRayTraceContext *c) noexcept {
  // A kind out of range is counted as kind 0, which keeps the array accesses below in bounds.
  const KtInt32 k = c->kind < 0 || c->kind >= KtInt32(KI_RAY_CORE_KIND_COUNT) ? 0 : c->kind;
  // Weights multiply down the ray tree: a 0.4 ray inside a 0.5 ray carries 0.2. The test below
  // uses <=, so a weight equal to the threshold is already cut off.
  const KtFloat w = KtFloat(c->weight * weight);
  // The limit call back gets the depth before this ray was counted, while the limit test uses the
  // raised one. For a kind other than 0, a maximum of 3 therefore admits two nested rays and
  // refuses the third.
  const KtInt32 before = c->depth[k]++;
  KtInt32 result = 0;
  if (!c->enabled || c->sticky || w <= c->threshold[k]) {
    ray_limit(c, k, before, w, colour);
  } else if (c->depth[k] < c->max_depth[k] && c->depth[0] < c->max_depth[0]) {
    // Rays traced while this one is shaded multiply onto c->weight, so it holds the product only
    // for the duration of the trace.
    const KtFloat saved = c->weight;
    c->weight = w;
    KtShaderGlobals *g = KiShaderGetGlobals();
    result = kv_rt_ray_trace(colour, o, d, nearest, farthest, g ? static_cast<KtPrim>(g->prim) : nullptr,
                             g ? static_cast<KtPoly>(g->poly) : nullptr, weight, sample, c);
    c->weight = saved;
  } else if (c->limit_background == 1 && (k == 1 || k == 2)) {
    const bool eye = sample && sample->eye_sample;
    if (eye && sample->alternative) c->kind = KI_RAY_CORE_KIND_VISIBILITY;
    // Past the depth limit, kinds 1 and 2 can show the background instead of a limit colour. The
    // total depth is raised around the shading just as for a traced miss.
    ++c->depth[0];
    KtShaderGlobals *g = KiShaderGetGlobals();
    if (g) {
      g->modI = 1e20f;
      g->prim = nullptr;
      for (int a = 0; a < 3; ++a) g->I[a] = d[a];
    }
    KiEmptyPixelShade(eye ? 5 : 0);
    if (g) {
      for (int a = 0; a < 3; ++a) colour[a] = g->Co[a];
      g->alpha = 0;
    }
    --c->depth[0];
  } else {
    ray_limit(c, k, before, w, colour);
  }
  // Lowers the counter by the saved k; c->kind may have been changed to visibility in the meantime
  // and would pick the wrong one.
  --c->depth[k];
  return result;
}

KtInt32 shade(KtFloat colour[3], KtInt32 kind, const KtFloat o[3], const KtFloat d[3], KtDouble nearest,
              KtDouble farthest, KtDouble weight) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  if (!c || !o || !d || !colour) return 0;
  const KtInt32 saved_kind = c->kind;
  const KtFloat saved_factor = c->self_hit_factor;
  c->kind = kind;
  // Must come before rt_raytrace_shade, which raises the depth counters that sample_for tests.
  KtRayTraceEyeSample sample = sample_for(c, kind);
  // The shading self-hit factor applies to this ray and whatever is traced beneath it; the
  // caller's factor returns afterwards.
  c->self_hit_factor = c->shade_self_hit_factor;
  const KtInt32 hit = rt_raytrace_shade(colour, o, d, weight, nearest, farthest, &sample, c);
  c->self_hit_factor = saved_factor;
  c->kind = saved_kind;
  return hit;
}

}  // namespace

extern "C" {

// Returns the polygon hit, or null for a miss, a null argument or a core that cannot start. It
// shades nothing, and the ray kind it sets stays set.
KtPoly KvRayTraceVisibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest, KtDouble farthest,
                            KtPoly skip, KtInt32 flag) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  if (!c || !origin || !direction) return nullptr;
  c->kind = flag == 1 ? KI_RAY_CORE_KIND_VISIBILITY : KI_RAY_CORE_KIND_GENERAL;
  // Starts the core on first use. The flag is tested again because a success status alone does not
  // show that this context became ready.
  if (!c->initialised && (KI_FAILED(KiRayTraceInitialise()) || !c->initialised)) return nullptr;
  KtTraceRay ray = make_ray(c, origin, direction, KtFloat(nearest), KtFloat(farthest), nullptr, skip,
                            flag == 1 ? c->alternative_filter : kv_rt_poly_rejected_for_view, 0);
  const KtNat32 index = kv_rt_raytrace_vis(&ray);
  return index ? c->hit_polygon : nullptr;
}

KtPoly KiRayTraceVisibility(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest, KtDouble farthest,
                            KtPoly skip) noexcept {
  return KvRayTraceVisibility(origin, direction, nearest, farthest, skip, 0);
}

KtFloat KvRayTraceShadow(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest, KtDouble farthest,
                         KtPoly skip) noexcept {
  return origin && direction ? shadow(origin, direction, nearest, farthest, skip, false) : 0.0f;
}

KtFloat KvRayTraceShadowNext(const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest, KtDouble farthest,
                             KtPoly skip) noexcept {
  return origin && direction ? shadow(origin, direction, nearest, farthest, skip, true) : 0.0f;
}

// Starts the ray a little off the surface: epsilon 0.001 gives 0.00201. The fallback epsilon never
// reaches a cast, as shade returns 0 without a context.
KtInt32 KiRayTraceShade(KtFloat colour[3], KtInt32 kind, const KtFloat origin[3], const KtFloat direction[3],
                        KtDouble weight) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  const KtDouble eps = c ? c->epsilon : 1e-5;
  return shade(colour, kind, origin, direction, 2 * eps + 1e-5, 1e20, weight);
}

KtInt32 KvRayTraceShade(KtFloat colour[3], KtInt32 kind, const KtFloat origin[3], const KtFloat direction[3],
                        KtDouble nearest, KtDouble farthest, KtDouble weight) noexcept {
  return shade(colour, kind, origin, direction, nearest, farthest, weight);
}

// Goes straight to the trace, past the weight and depth gates. The sample may be null, which means
// an ordinary ray.
KtInt32 KvRayTrace(KtFloat colour[3], const KtFloat origin[3], const KtFloat direction[3], KtDouble nearest,
                   KtDouble farthest, KtPrim skip_primitive, KtPoly skip_polygon, KtDouble weight,
                   const KtRayTraceEyeSample *sample) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  if (!c || !colour || !origin || !direction) return 0;
  return kv_rt_ray_trace(colour, origin, direction, nearest, farthest, skip_primitive, skip_polygon, weight, sample, c);
}

KtStatus KiRayTraceIntersect(KtPrim *primitive, KtPoly *polygon, KtFloat point[3]) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  // The record counts only while the octree still has its pages; after a release the primitive and
  // polygon are reported as null. The point is copied even when there was no hit.
  const bool hit = c && c->hit_index && c->tree->pages;
  if (primitive) *primitive = hit ? c->hit_primitive : nullptr;
  if (polygon) *polygon = hit ? c->hit_polygon : nullptr;
  if (point && c)
    for (int a = 0; a < 3; ++a) point[a] = c->hit_point[a];
  return 0;
}

KtPoly KiRayTraceIntersectPolygon(void) noexcept {
  KtPoly p = nullptr;
  KiRayTraceIntersect(nullptr, &p, nullptr);
  return p;
}

KtPrim KiRayTraceIntersectPrimitive(void) noexcept {
  KtPrim p = nullptr;
  KiRayTraceIntersect(&p, nullptr, nullptr);
  return p;
}

// The distance keeps its sign, so it can be negative.
KtDouble KiRayTraceIntersectDistance(void) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  return c ? c->hit_distance : 0;
}

KtInt32 KvRayTraceGetRayDepth(KtInt32 kind) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  return c && kind >= 0 && kind < KtInt32(KI_RAY_CORE_KIND_COUNT) ? c->depth[kind] : 0;
}

// Overwrites one depth counter and the running weight, without saving the old values. A bad kind
// is refused before anything is written.
KtStatus kv_rt_set_render_data(KtInt32 kind, KtInt32 depth, KtDouble weight) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  if (!c || kind < 0 || kind >= KtInt32(KI_RAY_CORE_KIND_COUNT)) return KI_STATUS_BAD_ARGUMENT;
  c->depth[kind] = depth;
  c->weight = KtFloat(weight);
  return 0;
}

KtInt32 KvRayTraceShadingEyeSample(void) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  return c && !c->depth[1] && !c->depth[2] ? 1 : 0;
}

// Draws a direction around axis, which should have unit length, and returns the cosine of its
// angle to it. With u2 at 0.25, exponent 1 gives cosine 0.5, or 60 degrees; exponent 99 gives
// about 0.986, or 9.5 degrees.
KtDouble KvRayTracePhongDirection(const KtFloat axis[3], KtDouble exponent, KtFloat direction[3]) noexcept {
  if (!axis || !direction) return 0;
  const KtDouble u1 = KiShadeRandomFloat(), u2 = KiShadeRandomDouble();
  const KtDouble cos_t = std::pow(u2, 1.0 / (exponent + 1)), sin_t = std::sin(std::acos(cos_t));
  const KtDouble phi = 2 * std::numbers::pi * u1;
  const KtDouble A[3] = {axis[0], axis[1], axis[2]};
  KtDouble E[3] = {0, 0, 0};
  // Crossing the axis with the coordinate axis it leans towards least keeps the product well away
  // from zero. For axis (0, 0, 1) the choice is y, giving T = (-1, 0, 0) and B = (0, 1, 0).
  const KtDouble ax = std::fabs(A[0]), ay = std::fabs(A[1]), az = std::fabs(A[2]);
  int smallest = ay <= ax ? 1 : 0;
  if (az <= (smallest == 1 ? ay : ax)) smallest = 2;
  E[smallest] = 1;
  KtDouble T[3] = {A[1] * E[2] - A[2] * E[1], A[2] * E[0] - A[0] * E[2], A[0] * E[1] - A[1] * E[0]};
  const KtDouble len = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
  // Only a zero axis gives zero length here; the direction then comes out as zero too.
  for (KtDouble &t : T) t = len > 0 ? t / len : 0;
  const KtDouble B[3] = {T[1] * A[2] - T[2] * A[1], T[2] * A[0] - T[0] * A[2], T[0] * A[1] - T[1] * A[0]};
  for (int a = 0; a < 3; ++a)
    direction[a] = KtFloat(cos_t * A[a] + std::cos(phi) * sin_t * T[a] + std::sin(phi) * sin_t * B[a]);
  return cos_t;
}

KtInt32 KvRayTraceCheckInterrupt(void) noexcept {
  KtRayTraceContext *c = kv_rt_context();
  // With no check installed, the render counts as not interrupted.
  auto check = reinterpret_cast<KtStatus (*)()>(KiCallBackGet(KI_DRIVER_OP_CHECK_INTERRUPT));
  if (!check || !check()) return 0;
  kv_rt_status_or(c, KI_DRIVER_INTERRUPTED);
  return KtInt32(KI_DRIVER_INTERRUPTED);
}

// Packs module, process and the low byte into one word: module 2 and process 3 give 0x20305. A
// process above 255 would run into the module bits.
void KvRayTraceProgress(KtNat32 module, KtNat32 process, KtDouble fraction) noexcept {
  KtData cell = kv_cell_double(fraction);
  (void)KiProgress((module << 16) | (process << 8) | 5, &cell);  // a progress handler's answer changes nothing here
}

}  // extern "C"
