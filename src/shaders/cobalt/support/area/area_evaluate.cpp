/*
** One area-light sample against a shading point: its geometry (direction,
** distance, cosines), its visibility and colour (emission of the light's
** kind, the light's shadow functions, fall-off) and, for a patch's
** midpoint sample, the splat that turns the patch's corner and midpoint
** samples into one estimate of the patch's light with an error measure.
** Also the colour filter a patch may apply to its emission.
**
** Writes only into the samples of the render data being sampled; no lock.
** Jittered shadow tests draw from the calling thread's shading generator.
*/
#include <algorithm>
#include <cstring>

#include "ki/geometry.h"
#include "ki/photo.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_antialias.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "shaders/cobalt/support/area/area_private.h"

namespace {

using Data = KtLightAreaRenderData;

// Three corners and the midpoint give 27/46 + 19/46 = 1, four corners give 4/6 + 1/3 = 1, so a
// wholly visible patch gets weight 1. A change to one table needs the matching change in the
// other.
constexpr KtFloat kCornerWeight[2] = {0.19565217f, 1.0f / 6.0f};    // triangle (9/46), quadrilateral
constexpr KtFloat kMidpointWeight[2] = {0.41304348f, 1.0f / 3.0f};  // 19/46, 1/3

// Answers 4 for a corner. A hidden midpoint still goes to the splat, since visible corners can
// light the patch; the zeroes must be set first because the splat reads them.
int hidden(KtLightSample *s, int vertex) {
  s->colour[0] = s->colour[1] = s->colour[2] = 0;
  s->visibility = 0;
  return vertex ? 4 : co_area_samples_splat(s);
}

bool positive(KtFloat c) { return c > KV_CO_POSITIVE_COSINE; }

void shadow_functions(KtGenericLight *light, KtLightContext *ctx, KtLightSample *s) { kv_co_shadow_test(light, ctx, s, 0); }

// A jittered shadow test toward a random point of the patch: false when
// the point cannot see that point (the sample is then hidden).
bool jittered_test(KtGenericLight *light, KtLightContext *ctx, KtLightSample *s) {
  const KtAreaSample *r = kv_co_record(s);
  const KtFloat *P = ctx->point;
  // Only a point that almost coincides with P uses up a try; the inner loop redraws weights whose
  // sum is too small to divide by.
  for (int tries = 0; tries < 64; ++tries) {
    KtFloat w[4], f = 0;
    do {
      f = 0;
      for (KtNat32 k = 0; k < r->corner_count; ++k) f += w[k] = KiShadeRandomFloat();
    } while (f < 1e-6f);
    KtFloat v[3] = {0, 0, 0};
    for (KtNat32 k = 0; k < r->corner_count; ++k)
      for (int j = 0; j < 3; ++j) v[j] += w[k] * kv_co_vertex(r->corners[k])->position[j];
    for (int j = 0; j < 3; ++j) v[j] = v[j] / f - P[j];
    KtFloat cosine = ctx->no_normal ? 1.0f : kv_co_dot(v, ctx->normal);
    if (!(cosine > 0)) return s->visibility = 0, s->distance = 1, false;
    const KtFloat d2 = kv_co_dot(v, v), d = std::sqrt(d2);
    if (d < 1e-6f) continue;  // a new point
    // The shadow functions see the random point through a copy. The sample keeps its midpoint
    // distance and direction, which the fall-off reads later; only visibility and colour come
    // back.
    KtLightSample t = *s;
    t.distance = d, t.squared_distance = d2, t.inverse_distance = 1 / d;
    for (int j = 0; j < 3; ++j) t.direction[j] = v[j] / d;
    if (!(cosine / d > 0)) return s->visibility = 0, false;
    shadow_functions(light, ctx, &t);
    s->visibility = t.visibility;
    std::memcpy(s->colour, t.colour, sizeof s->colour);
    return true;
  }
  s->visibility = 0;
  return false;
}

void multiply(KtFloat *c, const KtFloat *f) {
  for (int k = 0; k < 3; ++k) c[k] *= f[k];
}

}  // namespace

// Colour starts at 1 for the shadow functions to filter. The approximate function fills two words,
// and a 1 in the one picked by skip_word stops the full shadow method from running; visibility
// then stays as it was left. With neither function set, the sample is fully visible.
void kv_co_shadow_test(KtGenericLight *light, KtLightContext *ctx, KtLightSample *s, int skip_word) noexcept {
  s->colour[0] = s->colour[1] = s->colour[2] = 1;
  const KtFloat distance = s->distance;
  // Shortened so that the test ends before the emitter's own surface; the true distance is put
  // back below because the fall-off needs it.
  s->distance -= KV_CO_SHADOW_SHORTEN;
  KtInt32 words[2] = {0, 0};
  if (light->approximate_shadow)
    reinterpret_cast<KtLightApproximateShadowFunc>(light->approximate_shadow)(light, ctx, s, &words[0], &words[1]);
  if (words[skip_word] != 1) {
    if (light->shadow_method)
      reinterpret_cast<KtLightSampleShadowFunc>(light->shadow_method)(light, ctx, s, &words[1]);
    else
      s->visibility = 1;
  }
  s->distance = distance;
}

// Scales local copies of the distance and its square, each by its own unit rule, so the sample's
// geometry stays in scene units.
KtDouble kv_co_fall_off(const KtGenericLight *light, const KtLightSample *s) noexcept {
  KtFloat d = s->distance, d2 = s->squared_distance;
  KiUnitsLinearScale(&d);
  KiUnitsSquareScale(&d2);
  // The default law until the record is completed for a render.
  const KtLightFallOffFunc law = light->fall_off ? light->fall_off : &KiLightFallOff;
  return law(light->fall_off_type, light->fall_off_data, d, d2);
}

// Must run before co_area_sample_visibility, which reads the cosines set here. For a target 2
// units above P, v = (0,0,2) gives squared distance 4, inverse 0.5 and direction (0,0,1). A null N
// gives cosine 1, so the horizon never hides the sample.
void co_area_eval_sample(KtLightSample *s, const KtFloat *P, const KtFloat *N, int vertex) noexcept {
  const KtFloat *target = vertex ? kv_co_vertex(s)->position : kv_co_record(s)->midpoint;
  KtFloat v[3];
  kv_co_sub(target, P, v);
  s->squared_distance = kv_co_dot(v, v);
  s->distance = std::sqrt(s->squared_distance);
  if (s->distance > 1e-6f) {
    s->inverse_distance = 1 / s->distance;
    for (int k = 0; k < 3; ++k) s->direction[k] = v[k] * s->inverse_distance;
    s->cosine = N ? kv_co_dot(s->direction, N) : 1.0f;
    if (vertex) {
      const KtFloat *n = kv_co_vertex(s)->normal;
      // Negated because the direction runs from the point to the light: a normal facing the point
      // gives a positive value. A corner without a normal gets 0.
      kv_co_vertex(s)->emitter_cosine = n ? -kv_co_dot(s->direction, n) : 0;
    } else {
      kv_co_record(s)->emitter_cosine = -kv_co_dot(s->direction, kv_co_record(s)->plane);
    }
  } else {
    // Too close for a direction: the zero cosine and the large finite inverse avoid a division by
    // zero.
    s->direction[0] = s->direction[1] = s->direction[2] = 0;
    s->distance = s->squared_distance = s->cosine = 0;
    s->inverse_distance = 1e20f;
  }
}

// Answers 1 for fully visible, 2 for partly visible and 4 for hidden. A midpoint's answer is that
// of the whole patch, through the splat, so all its corners must have been through this function
// first.
int co_area_sample_visibility(Data *data, KtLightContext *ctx, KtLightSample *s, int vertex,
                              const KtFloat *noise) noexcept {
  KtGenericLight *light = ctx->light;
  // Horizon: a patch may still be seen past its midpoint's horizon when
  // jittered.
  if (!positive(s->cosine)) {
    bool corner_up = false;
    if (!vertex && noise)
      for (KtNat32 k = 0; k < kv_co_record(s)->corner_count; ++k)
        corner_up |= positive(kv_co_record(s)->corners[k]->cosine);
    if (!corner_up) return hidden(s, vertex);
  }
  // Without type data the light is plain. Each kind below fills E before any shadow test, so a
  // sample that emits nothing toward the point costs no shadow work.
  const KtInt32 kind = data->type_data ? data->type_data->kind : KI_AREA_LIGHT_TYPE_PLAIN;
  const KtFloat c = vertex ? kv_co_vertex(s)->emitter_cosine : kv_co_record(s)->emitter_cosine;
  KtFloat E[3];
  switch (kind) {
    case KI_AREA_LIGHT_TYPE_PLAIN:
      if (!positive(c)) return hidden(s, vertex);
      // The receiver's cosine is not multiplied in; it stays apart in s->cosine. The patch's area
      // comes in later, in the splat.
      for (int k = 0; k < 3; ++k) E[k] = c * KV_CO_INV_PI * data->power[k];
      break;
    case KI_AREA_LIGHT_TYPE_GONIOMETRIC: {
      const KtFloat *n = vertex ? kv_co_vertex(s)->normal : kv_co_record(s)->plane;
      const KtFloat f = n ? kv_co_gonio_scale(data, ctx, s, n) : 0;
      if (!(f > 1e-6f)) return hidden(s, vertex);
      for (int k = 0; k < 3; ++k) E[k] = f * data->power[k];
      break;
    }
    case KI_AREA_LIGHT_TYPE_SKY: {
      KtFloat L[3];
      if (!positive(c) || !kv_co_sky_radiance(data->type_data, s, L)) return hidden(s, vertex);
      for (int k = 0; k < 3; ++k) E[k] = c * L[k];
      break;
    }
    default:
      return hidden(s, vertex);
  }

  int visible = 1;
  if (ctx->shadows_wanted && light) {
    // A larger *noise sends more midpoints to the jittered test. The order of the conditions
    // matters: corners and calls without noise draw no random number.
    if (!vertex && noise && KiShadeRandomFloat() < *noise) {
      if (!jittered_test(light, ctx, s)) return hidden(s, vertex);
    } else {
      // A midpoint let past the horizon for the sake of a corner is of use only to the jittered
      // test; here the test aims at the midpoint itself, which is below the horizon.
      if (!vertex && !positive(s->cosine)) return hidden(s, vertex);
      shadow_functions(light, ctx, s);
    }
    if (s->visibility >= 1)
      visible = 1;
    else if (s->visibility > 0)
      visible = 2;
    else
      return hidden(s, vertex);
  } else {
    if (!positive(s->cosine)) return hidden(s, vertex);
    s->visibility = 1;
  }

  const bool coloured = ctx->transparent_mode & 0x1;
  const bool fall_off = light && light->fall_off_type != 1;
  const KtDouble f = fall_off ? kv_co_fall_off(light, s) : 1.0;
  // The shadow's colour counts only in coloured mode and for a partly visible sample; otherwise
  // visibility or 1 scales the emission. With E = 0.5, f = 0.25 and visibility 0.6, plain mode
  // gives 0.075; coloured mode with a transmitted 0.8 gives 0.1.
  for (int k = 0; k < 3; ++k) {
    const KtDouble transmitted = s->colour[k], w = s->visibility;
    KtDouble v = E[k] * f;
    if (!fall_off)
      v *= visible == 2 ? (coloured ? transmitted : w) : 1.0;
    else
      v *= coloured ? (visible == 2 ? transmitted : 1.0) : w;
    s->colour[k] = KtFloat(v);
  }
  return vertex ? visible : co_area_samples_splat(s);
}

// Replaces the midpoint sample's colour and visibility with the patch's estimate, so a second call
// on the same sample would weigh an already combined value.
int co_area_samples_splat(KtLightSample *s) noexcept {
  KtAreaSample *r = kv_co_record(s);
  const bool quad = r->corner_count == 4;
  const bool filter = r->filter_polygon != nullptr;
  KtFloat sum[3] = {0, 0, 0}, lum = 0, weight = 0, hi = 0, lo = 0, up = 0;
  for (KtNat32 k = 0; k < r->corner_count; ++k) {
    KtLightSample *c = r->corners[k];
    up = k == 0 ? c->cosine : std::max(up, c->cosine);
    // A hidden corner adds nothing to the sums but pulls the minimum to 0, so a shadow edge across
    // the patch raises the error.
    if (c->visibility == 0) {
      lo = 0;
      continue;
    }
    // The filter works on a copy, so the corner's own sample stays unfiltered.
    KtFloat col[3] = {c->colour[0], c->colour[1], c->colour[2]};
    if (filter) multiply(col, r->filter_colour);
    const KtFloat y = KiPhotoConvertToPhoto(col);
    if (k == 0)
      hi = lo = y;
    else if (y > hi)
      hi = y;
    else if (y < lo)
      lo = y;
    for (int j = 0; j < 3; ++j) sum[j] += col[j];
    lum += y;
    weight += c->visibility;
  }
  const KtFloat cw = kCornerWeight[quad], mw = kMidpointWeight[quad];
  if (weight > 0) {
    for (KtFloat &v : sum) v *= cw;
    lum *= cw, weight *= cw;
  }
  if (s->visibility != 0) {
    KtFloat col[3] = {s->colour[0], s->colour[1], s->colour[2]};
    if (filter) multiply(col, r->filter_colour);
    const KtFloat y = KiPhotoConvertToPhoto(col);
    if (y > hi)
      hi = y;
    else if (y < lo)
      lo = y;
    for (int j = 0; j < 3; ++j) sum[j] += mw * col[j];
    lum += mw * y;
    weight += mw * s->visibility;
  } else {
    lo = 0;
  }
  if (!(weight > 0)) {
    r->error = 0;
    s->colour[0] = s->colour[1] = s->colour[2] = 0;
    s->visibility = 0;
    return 4;
  }
  // When the midpoint is near or below the horizon but a corner stands higher, the cosine is
  // worked out afresh from the highest corner, in place of the midpoint's small or negative one.
  if (s->cosine < KV_CO_COS_85 && up > s->cosine)
    s->cosine = KV_CO_COS_85 * KiSmoothStep(0, up - s->cosine + KV_CO_COS_85, up);
  // The error is the larger gap between the mean and the extremes, times the area. A quadrilateral
  // with corner values 1, 1, 1, 3 and midpoint 2 has mean 1 + 2/3 = 1.667, so the gap is 3 - 1.667
  // = 1.333.
  r->error = std::max(hi - lum, lum - lo) * r->area;
  for (int j = 0; j < 3; ++j) s->colour[j] = sum[j] * r->area;
  s->visibility = weight;
  // The tolerance, 3e-5 at weight 1, absorbs rounding in the weighted sum. Four visible corners
  // around a hidden midpoint weigh 2/3 and answer 2.
  return std::fabs(weight - 1) < (weight + 2) * 1e-5f ? 1 : 2;
}

// Sets the filter colour that the splat applies, so it has to run before the splat. With vertex
// colours (flag 0x400), mode bit 0x1 clear keeps them alone, both low bits set multiply them by
// the material's colour, and bit 0x1 alone lets the material replace them. Without vertex colours
// the material's colour is used.
KtStatus co_ams_colour_filtering(KtAreaSample *r, KtAreaPolygon *polygon, void *filter_polygon, KtNat32 mode,
                                 int corners) noexcept {
  r->polygon = polygon;
  r->filter_polygon = filter_polygon;
  if (!filter_polygon || !polygon) return KI_STATUS_OK;
  r->filter_colour[0] = r->filter_colour[1] = r->filter_colour[2] = 0;
  auto *prim = static_cast<KtPrim>(polygon->primitive);
  if (polygon->flags & 0x400u) {
    for (int k = 0; k < corners; ++k) {
      KtData cell{};
      if (KiVertexGetProperty(prim, static_cast<KtVert>(kv_co_vertex(r->corners[k])->vertex), KI_PROP_VERT_COLOUR,
                              &cell) ||
          !cell.value.ptr)
        continue;
      const auto *c = static_cast<const KtFloat *>(cell.value.ptr);
      // The divisor stays the full corner count, so a vertex without a colour counts as black:
      // three corners at 0.8 and one without give 0.6.
      for (int j = 0; j < 3; ++j) r->filter_colour[j] += c[j] / KtFloat(corners);
    }
    if (!(mode & 0x1)) return KI_STATUS_OK;
  }
  // The material's colour over the patch. The shaders it goes through
  // start afresh once for each polygon record, before its first patch.
  KtStatus status = KI_STATUS_OK;
  if (!(polygon->flags & 0x2u)) {
    KtData space{};
    if (!KiPrimitiveGetProperty(prim, KI_PROP_PRIM_TEXTURE_SPACE, &space) && space.value.ptr)
      if (KtShader shader = *static_cast<KtShader *>(space.value.ptr)) status |= KiShaderReset(shader);
    // Set even when the reset fails or there is no texture space, so the step is tried once for
    // each polygon record.
    polygon->flags |= 0x2u;
  }
  KtData cell{};
  if (KiPrimitiveGetProperty(prim, KI_PROP_PRIM_MATERIAL, &cell) || !cell.value.ptr) return status;
  auto *material = *static_cast<KtMaterial *>(cell.value.ptr);
  if (!material) return status;
  if (!(polygon->flags & 0x4u)) {
    if (KtShader shader = KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR))
      status |= KiShaderReset(shader);
    else
      status |= KI_STATUS_INVALID;
    if (KtShader shader = KiMaterialGetTextureSpace(material)) status |= KiShaderReset(shader);
    polygon->flags |= 0x4u;
  }
  // Room for four, so corners must not exceed 4.
  KtVert vertices[4];
  for (int k = 0; k < corners; ++k) vertices[k] = static_cast<KtVert>(kv_co_vertex(r->corners[k])->vertex);
  // Starts at white, so an evaluation that writes nothing leaves the light unfiltered by the
  // material.
  KtFloat colour[3] = {1, 1, 1};
  status |= KiShadingEvalPatchColour(material, prim, KtNat32(corners), vertices, r->plane, colour);
  if ((mode & 0x3) == 0x3 && (polygon->flags & 0x400u))
    multiply(r->filter_colour, colour);
  else
    std::memcpy(r->filter_colour, colour, sizeof colour);
  return status;
}
