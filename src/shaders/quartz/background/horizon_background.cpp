/*
** "horizon" background: sky above the horizon, ground below, each blended
** into a horizon colour across a band. For the image's own samples the
** horizon is a straight line across the image plane, where the camera sees
** it: the distance of the sample's image-plane point from that line picks
** the colour. Other samples (secondary rays) go by the angle between their
** direction and the up direction.
**
** The record that holds the horizon line (HorizonViewData) is the
** instance's, made zeroed by LOAD and freed by UNLOAD; UNIFORMS fills it
** from the view current when the instance is reset and marks the instance
** out of date, so every reset before a render follows the view of that
** moment. The record keeps its own copies of the view's vectors: the view
** may be evaluated again, on any thread, while a render reads the record.
** Without a record (no memory) every sample gets the sky colour. Shading
** only reads, from any number of sampling threads.
*/
#include <cmath>
#include <cstring>

#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/view.h"
#include "ki/shader_kit.h"
#include "shaders/quartz/background/background_frame.h"

namespace {

constexpr KtNat32 kUniformsMade = 2;  // flag word 4
constexpr float kHalfPi = 1.5707964f;

// Evaluated quantities of the current view, by kind.
constexpr KtNat32 kViewEye = 4, kViewProjection = 11, kViewEdges = 14, kViewCorner = 15, kViewUp = 18,
                  kViewPlaneNormal = 23, kViewAngle = 24;

enum class Slot { sky, horizon_sky, ground, horizon_ground, record, count };

struct HorizonViewData {
  KtFloat up[3];
  KtInt32 sky_only, ground_only;
  KtFloat corner[3], x_edge[3], y_edge[3], plane_normal[3], camera_up[3];  // copied from the view
  KtInt32 has_plane;  // the view gave its image plane
  KtFloat horizon_direction[3];  // along up x plane normal
  KtFloat image_up[3];           // along plane normal x horizon direction
  KtFloat horizon_point[3];      // a point of the image plane on the horizon line
  KtFloat d_max, sky_band, d_min, ground_band, band;
  KtFloat s_sky, s_ground, s_band;
  KtInt32 projection;
  KtFloat theta_max, theta_min, half_angle, theta_lo, theta_hi;
  KtFloat k_sky, k_band, k_ground;
};

using V3 = KtFloat[3];

inline float dot(const float *a, const float *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross(const float *a, const float *b, float *out) {
  const float x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}
// Scales v to unit length by a reciprocal taken in double precision.
inline void normalise(float *v) {
  const double r = 1.0 / std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  for (int i = 0; i < 3; ++i) v[i] = float(v[i] * r);
}
inline bool tiny(const float *v, float limit) {
  return std::fabs(v[0]) < limit && std::fabs(v[1]) < limit && std::fabs(v[2]) < limit;
}

const KtFloat *view_floats(KtNat32 kind) noexcept {
  KtData cell{};
  return KiViewParamGet(kind, &cell) == KI_STATUS_OK ? static_cast<const KtFloat *>(cell.value.ptr) : nullptr;
}

void corrected_slot(KtShaderData &d, Slot s, KtNat32 a) noexcept {
  KtData &cell = UniformCell(d, s);
  cell.type = KI_TYPE_COLOUR;
  std::memcpy(cell.value.f, ArgTriple(d, a), 3 * sizeof(KtFloat));
  KiShadeApplyGlobalGamma(cell.value.f);
}

// The angular field covered by the view, and the blend band around the horizon.
void angles(HorizonViewData &h, KtFloat blend) noexcept {
  double d = 0;
  if (h.projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    const KtFloat *fov = view_floats(kViewAngle);
    const float a = fov ? *fov : 0.0f;
    if (a < 0.001f) {
      h.theta_min = 1.0707964f, h.theta_max = 2.0707965f, d = 1;
    } else {
      h.theta_min = kHalfPi - a / 2, h.theta_max = kHalfPi + a / 2, d = a;
    }
  } else {
    h.theta_min = 1.0471976f, h.theta_max = 2.0943952f, d = 1.0471976;
  }
  h.half_angle = float(d * blend * 0.005);
  h.theta_lo = kHalfPi - h.half_angle;
  h.theta_hi = kHalfPi + h.half_angle;
  h.k_sky = h.theta_lo - h.theta_min > 0.001f ? 1 / (h.theta_lo - h.theta_min) : 1;
  h.k_ground = h.theta_max - h.theta_hi > 0.001f ? 1 / (h.theta_max - h.theta_hi) : 1;
  h.k_band = h.half_angle > 0.001f ? 1 / (2 * h.half_angle) : 1;
}

// The horizon line on the image plane and the bands on either side of it.
void line(HorizonViewData &h, KtFloat blend) noexcept {
  const KtFloat *E = view_floats(kViewEye), *edges = view_floats(kViewEdges), *C0 = view_floats(kViewCorner),
                *Cu = view_floats(kViewUp);
  if (!E || !edges || !C0 || !Cu) {
    h.sky_only = 1;  // no image plane to draw on
    return;
  }
  std::memcpy(h.corner, C0, sizeof h.corner);
  std::memcpy(h.x_edge, edges, sizeof h.x_edge);
  std::memcpy(h.y_edge, edges + 3, sizeof h.y_edge);
  std::memcpy(h.camera_up, Cu, sizeof h.camera_up);
  h.has_plane = 1;
  const float *V = h.plane_normal;
  normalise(h.horizon_direction);
  cross(V, h.horizon_direction, h.image_up);
  normalise(h.image_up);
  V3 n, w;
  cross(Cu, V, n);
  normalise(n);
  cross(n, h.up, w);
  if (tiny(w, 1e-4f)) std::memcpy(w, V, sizeof w);
  const V3 from_eye = {C0[0] - E[0], C0[1] - E[1], C0[2] - E[2]};
  const float t = dot(from_eye, V) / dot(V, w);
  for (int i = 0; i < 3; ++i) h.horizon_point[i] = E[i] + t * w[i];
  // Signed distances of the corners from the line: positive on the sky side.
  h.d_max = h.d_min = 0;
  for (int k = 0; k < 4; ++k) {
    V3 a;
    for (int i = 0; i < 3; ++i)
      a[i] = h.horizon_point[i] - (C0[i] + ((k & 1) ? h.x_edge[i] : 0) + ((k & 2) ? h.y_edge[i] : 0));
    V3 c;
    cross(a, h.horizon_direction, c);
    float distance = std::sqrt(dot(c, c));
    if (dot(a, h.image_up) > 0) distance = -distance;
    if (distance > h.d_max) h.d_max = distance;
    if (distance < h.d_min) h.d_min = distance;
  }
  h.band = h.sky_band = h.ground_band = 0;
  if (blend > 0.001f) h.band = h.sky_band = h.ground_band = blend * 0.005f * (h.d_max - h.d_min);
  const float b = h.band;
  if (h.d_max - b > 0.001f) h.s_sky = 1 / (1.1f * h.d_max - b);
  if (h.d_min + b < -0.001f) h.s_ground = 1 / (-1.1f * h.d_min - b);
  if (b > 0.001f) h.s_band = 1 / (2 * b);
}

constexpr ParamSpec Paint(const char *name, ValueSpec fallback, KtNat32 uid) {
  return kv_quartz_background::Paint(name, fallback, KI_VERSION_KERO78, uid);
}

constexpr ParamSpec kParams[] = {
    Paint("sky colour", Colour(0, 0, 1), 58),
    Paint("horizon sky colour", Colour(0.8, 0.8, 1), 59),
    Paint("horizon ground colour", Colour(0.6, 1, 1), 60),
    Paint("ground colour", Colour(0.2, 0.6, 0.6), 61),
    Local(KI_PARAM_TYPE_LOCAL, "horizon blend", Float(0), KI_VERSION_KERO78, 62)
        .with_range(Limits(0, 100))
        .with_hint(Limits(0, 10)),
    Local(KI_PARAM_TYPE_LOCAL, "horizon up", Vector(0, 0, 1), KI_VERSION_KERO78, 63)
        .with_range(Limits3(-kUnbounded, kUnbounded, false, false))
        .with_hint(Limits3(-1, 1)),
};
constexpr ParamIndices kArg{kParams};

KtStatus horizon_uniforms(KtShaderData &d) noexcept {
  KvShaderDataMarkInvalid(&d);  // the next reset follows the view again
  corrected_slot(d, Slot::sky, kArg("sky colour"));
  corrected_slot(d, Slot::horizon_sky, kArg("horizon sky colour"));
  corrected_slot(d, Slot::ground, kArg("ground colour"));
  corrected_slot(d, Slot::horizon_ground, kArg("horizon ground colour"));
  d.flags[4] = kUniformsMade;
  auto *h = UniformPointer<HorizonViewData>(d, Slot::record);
  if (!h) return KI_STATUS_OK;
  const KtFloat *up = ArgTriple(d, kArg("horizon up"));
  if (tiny(up, 1e-4f)) {
    h->up[0] = h->up[1] = 0, h->up[2] = 1;
  } else {
    std::memcpy(h->up, up, sizeof h->up);
    normalise(h->up);
  }
  const KtFloat blend = ArgFloat(d, kArg("horizon blend"));
  static const KtFloat kAlongZ[3] = {0, 0, 1};
  const KtFloat *V = view_floats(kViewPlaneNormal);
  std::memcpy(h->plane_normal, V ? V : kAlongZ, sizeof h->plane_normal);
  h->has_plane = 0;
  KtData cell{};
  h->projection = KiViewParamGet(kViewProjection, &cell) == KI_STATUS_OK && cell.value.ptr
                      ? *static_cast<const KtInt32 *>(cell.value.ptr)
                      : KI_VIEW_PROJECTION_PERSPECTIVE;
  angles(*h, blend);
  cross(h->up, h->plane_normal, h->horizon_direction);
  h->sky_only = h->ground_only = 0;
  if (std::sqrt(dot(h->horizon_direction, h->horizon_direction)) < 0.001f ||
      h->projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC) {
    (dot(h->up, h->plane_normal) >= 0 ? h->sky_only : h->ground_only) = 1;
    return KI_STATUS_OK;
  }
  line(*h, blend);
  return KI_STATUS_OK;
}

KtStatus horizon_load(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::record);
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = KiAllocate(sizeof(HorizonViewData));  // null when memory runs out: the sky alone
  if (cell.value.ptr) std::memset(cell.value.ptr, 0, sizeof(HorizonViewData));
  return KI_STATUS_OK;
}

KtStatus horizon_unload(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::record);
  KiDeallocate(cell.value.ptr);
  cell.value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

// Cb = from + t (to - from), per component.
void blend_into(KtFloat *Cb, const KtFloat *from, float t, const KtFloat *to) noexcept {
  for (int i = 0; i < 3; ++i) Cb[i] = from[i] + t * (to[i] - from[i]);
}

KtStatus horizon_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtFloat *S = UniformTriple(d, Slot::sky), *HS = UniformTriple(d, Slot::horizon_sky),
                *G = UniformTriple(d, Slot::ground), *HG = UniformTriple(d, Slot::horizon_ground);
  const auto *h = UniformPointer<const HorizonViewData>(d, Slot::record);
  if (!h) {
    std::memcpy(g.Cb, S, sizeof g.Cb);
    return KI_STATUS_OK;
  }
  // The ray tracer cannot yet say which of its samples are primary eye
  // rays, so its samples (type 3) go by direction.
  if (g.sample_type == 0 || g.sample_type == 5) {
    if (h->sky_only || h->ground_only || !h->has_plane) {
      std::memcpy(g.Cb, h->ground_only ? G : S, sizeof g.Cb);
      return KI_STATUS_OK;
    }
    float xi, yi;
    std::memcpy(&xi, &g.xi, sizeof xi);
    std::memcpy(&yi, &g.yi, sizeof yi);
    V3 a, c3;
    for (int i = 0; i < 3; ++i) a[i] = h->horizon_point[i] - (h->corner[i] + xi * h->x_edge[i] + yi * h->y_edge[i]);
    cross(a, h->horizon_direction, c3);
    const float v = std::sqrt(dot(c3, c3)), side = dot(a, h->image_up), b = h->band;
    if (side > 0 || std::isnan(side)) {  // the ground side
      if (v < b) blend_into(g.Cb, HS, v * h->s_band + 0.5f, HG);
      else blend_into(g.Cb, HG, (v - b) * h->s_ground, G);
    } else {
      if (v < b) blend_into(g.Cb, HG, v * h->s_band + 0.5f, HS);
      else blend_into(g.Cb, HS, (v - b) * h->s_sky, S);
    }
    return KI_STATUS_OK;
  }
  const float theta = std::acos(dot(g.unitI, h->up));
  if (theta < h->theta_min) std::memcpy(g.Cb, S, sizeof g.Cb);
  else if (theta > h->theta_max) std::memcpy(g.Cb, G, sizeof g.Cb);
  else if (theta < h->theta_lo) blend_into(g.Cb, HS, (h->theta_lo - theta) * h->k_sky, S);
  else if (theta > h->theta_hi) blend_into(g.Cb, HG, (theta - h->theta_hi) * h->k_ground, G);
  else blend_into(g.Cb, HG, (h->theta_hi - theta) * h->k_band, HS);
  return KI_STATUS_OK;
}

}  // namespace

namespace {
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
                                     Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_POINTER)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));
constexpr const char *kGlobals[] = {"Cb", "xi", "yi", "unitI", "sample_type"};

constexpr ShaderSpec kHorizonBackground = ShaderRow("horizon", KI_SHADER_CLASS_BACKGROUND, KI_VERSION_KERO78,
                                                    {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                                    {.shade = ShadeEntry<horizon_shade>,
                                                     .uniforms = DataEntry<horizon_uniforms>,
                                                     .prerender = DataEntry<nothing>,
                                                     .postrender = DataEntry<nothing>,
                                                     .load = DataEntry<horizon_load>,
                                                     .unload = DataEntry<horizon_unload>});

}  // namespace

KV_SHADER_ENTRIES(horizon_background, kHorizonBackground)
KtStatus kvs_horizon_background() noexcept { return RegisterShader(KV_SHADER(horizon_background)); }
