/*
** Environment lookups by direction: the face or coordinates of each map
** type, fixed-distance boxes, spheres and domes, sphere maps through the
** view's model-view matrix, and the filtered read of the map's texture at
** (u, v) over the spread: the finest level or two levels of the
** texture's pyramid blended, or the mean over a rectangle of its
** summed-area table; the level of a spread is computed on each lookup
** (no cache is shared between threads).
**
** Called on every render thread at once; reads maps and textures only and
** allocates nothing but the sphere lookup's eye-space transform.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/shading_texture.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "kishader/antialias/aa_context_private.h"
#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"

namespace {

constexpr KtFloat kByte = 0.003921569f;
constexpr double kPi = 3.14159265358979323846;

KtFloat dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Bilinear read of level k at (u, v): the finest level (the texels, no
// border) maps [0, 1] to [0, side - 2], a reduced one to its cells past
// the border. Float textures keep plain reduced levels of their own sides,
// without border; their values are returned as stored.
void bilinear(const KtTexture *t, KtNat32 k, KtFloat u, KtFloat v, KtFloat colour[3]) noexcept {
  const bool finest = k >= t->level_count, floats = kv_si_float_kind(t->kind);
  KtNat32 w = finest ? t->top_width : (1u << k) + 2, h = finest ? t->top_height : w;
  if (floats && !finest) w = t->level_widths[k], h = t->level_heights[k];
  const KtNat32 n = t->components;
  u = std::clamp(u, 0.0f, 1.0f), v = std::clamp(v, 0.0f, 1.0f);
  KtFloat x = finest ? u * KtFloat(w > 1 ? w - 2 : 0) : u * KtFloat(w - 2) + 0.5f;
  KtFloat y = finest ? v * KtFloat(h > 1 ? h - 2 : 0) : v * KtFloat(h - 2) + 0.5f;
  if (floats && !finest)  // texel centres, clamped to the edge cells
    x = std::clamp(u * KtFloat(w) - 0.5f, 0.0f, KtFloat(w - 1)), y = std::clamp(v * KtFloat(h) - 0.5f, 0.0f, KtFloat(h - 1));
  const KtNat32 i = KtNat32(x), j = KtNat32(y);
  const KtFloat fx = x - KtFloat(i), fy = y - KtFloat(j);
  const KtNat32 i1 = std::min(i + 1, w - 1), j1 = std::min(j + 1, h - 1);
  const KtNat8 *cells = kv_si_texture_level(t, k);
  auto at = [&](KtNat32 a, KtNat32 b, int c) {
    const size_t cell = (size_t(b) * w + a) * n + (n >= 3 ? c : 0);
    if (floats) {
      KtFloat f;
      std::memcpy(&f, cells + cell * sizeof f, sizeof f);
      return f;
    }
    return KtFloat(cells[cell]);
  };
  const KtFloat scale = floats ? 1.0f : kByte;
  for (int c = 0; c < 3; ++c)
    colour[c] = ((at(i, j, c) * (1 - fx) + at(i1, j, c) * fx) * (1 - fy) +
                 (at(i, j1, c) * (1 - fx) + at(i1, j1, c) * fx) * fy) * scale;
}

// Only 8-bit kinds take the texture's power.
void power(const KtTexture *t, KtFloat colour[3]) noexcept {
  const double p = t->power;
  if (!kv_si_float_kind(t->kind) && std::fabs(p - 1.0) >= (std::fabs(p) + 2) * 1e-4)
    for (int c = 0; c < 3; ++c) colour[c] = KtFloat(std::pow(double(colour[c]), p));
}

// The mean over the rectangle of a summed-area texture (0..1 for 8-bit).
void sat_mean(const KtTexture *t, KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1, KtInt32 threshold,
              KtFloat colour[3]) noexcept {
  const KtFloat rectangle[4] = {std::clamp(s0, 0.0f, 1.0f), std::clamp(s1, 0.0f, 1.0f), std::clamp(t0, 0.0f, 1.0f),
                                std::clamp(t1, 0.0f, 1.0f)};
  KtFloat area = 0;
  t->area_colour_3(t, rectangle, threshold, colour, &area);
  const KtFloat scale = kv_si_float_kind(t->kind) ? 1.0f : kByte;
  if (area != 0)
    for (int c = 0; c < 3; ++c) colour[c] *= scale / area;
}

// Twice the anti-aliasing set's third decomposition count: the wide
// lookups' threshold of whole texels.
KtInt32 wide_threshold() noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  const auto *set = c ? static_cast<const KtAAContextSet *>(c->aa_contexts) : nullptr;
  return 2 * (set ? set->third_count : 2);
}

// Mip-maps: up to the map's minimum spread the finest level; wider spreads
// the blend of the two levels about L = log2((pi/2) / spread), computed
// here for each lookup (render threads share the map).
void mip(const _KtEnvironment &e, const KtTexture *t, KtFloat u, KtFloat v, KtDouble spread, KtFloat colour[3]) noexcept {
  if (!(spread > e.minimum_spread) || t->level_count == 0) return bilinear(t, t->level_count, u, v, colour);
  const KtFloat L = std::max(kv_si_environment_level(KtFloat(spread)), 0.0f);
  const KtNat32 i = std::min(KtNat32(L), t->level_count);
  const KtFloat f = L - KtFloat(i);
  bilinear(t, i, u, v, colour);
  if (f >= 0.001f && i < t->level_count) {
    KtFloat finer[3];
    bilinear(t, i + 1, u, v, finer);
    for (int c = 0; c < 3; ++c) colour[c] = colour[c] * (1 - f) + finer[c] * f;
  }
}

bool usable(const KtTexture *t, KtFloat colour[3]) noexcept {
  if (t && (t->pixels || t->sat)) return true;
  colour[0] = colour[1] = colour[2] = 0;
  return false;
}

}  // namespace

void kv_si_environment_texture(const _KtEnvironment &e, const KtTexture *t, KtFloat u, KtFloat v, KtDouble spread,
                               KtFloat colour[3]) noexcept {
  if (!usable(t, colour)) return;
  if (!t->sat) {
    mip(e, t, u, v, spread, colour);
  } else if (!(spread > e.minimum_spread)) {
    const KtFloat hx = 0.5f / KtFloat(t->sat_width), hy = 0.5f / KtFloat(t->sat_height);
    sat_mean(t, u - hx, u + hx, v - hy, v + hy, 3, colour);
  } else {
    const KtFloat h = KtFloat(spread / kPi);
    sat_mean(t, u - h, u + h, v - h, v + h, wide_threshold(), colour);
  }
  power(t, colour);
}

void kv_si_environment_footprint(const _KtEnvironment &e, const KtTexture *t, KtFloat u, KtFloat v, KtFloat hu,
                                 KtFloat hv, KtFloat colour[3]) noexcept {
  if (!usable(t, colour)) return;
  if (t->sat) sat_mean(t, u - hu, u + hu, v - hv, v + hv, wide_threshold(), colour);
  else mip(e, t, u, v, KtDouble(std::max(2 * hu, 2 * hv)) * (kPi / 2), colour);
  power(t, colour);
}

namespace {

// The exit of the ray p + t d from the sphere of radius r at the origin: the larger root.
bool sphere_exit(const KtFloat p[3], const KtFloat d[3], KtFloat r, KtFloat *t) noexcept {
  const KtFloat a = dot(d, d), b = 2 * dot(d, p), c = dot(p, p) - r * r;
  const KtFloat disc = b * b - 4 * a * c;
  if (disc < 0 || a <= 0) return false;
  *t = (std::sqrt(disc) - b) / (2 * a);
  return true;
}

}  // namespace

bool kv_si_environment_box_exit(const _KtEnvironment &e, const KtFloat P[3], const KtFloat D[3], int *face, KtFloat *u,
                                KtFloat *v, KtFloat *factor) noexcept {
  KtFloat p[3];
  for (int a = 0; a < 3; ++a) p[a] = (P[a] - e.centre[a]) * e.inverse_size;
  for (int a = 0; a < 3; ++a) {
    KtFloat t;
    int f;
    if (D[a] > 0 && p[a] < 0.5f) t = (0.5f - p[a]) / D[a], f = 2 * a;
    else if (D[a] < 0 && p[a] > -0.5f) t = (-0.5f - p[a]) / D[a], f = 2 * a + 1;
    else continue;
    const KtFloat h[3] = {p[0] + t * D[0], p[1] + t * D[1], p[2] + t * D[2]};
    kv_si_cube_point_uv(f, h, u, v);
    if (*u < 0 || *u > 1 || *v < 0 || *v > 1) continue;
    *face = f;
    *factor = 2 * t / std::fabs(D[a]);
    return true;
  }
  return false;
}

namespace {

// Fixed spheres and domes: the lookup direction and spread factor; false for black.
bool sphere_direction(const _KtEnvironment &e, const KtFloat P[3], const KtFloat D[3], KtFloat d[3],
                      KtFloat *factor) noexcept {
  const KtFloat r = KtFloat(e.size / 2);
  const KtFloat p[3] = {P[0] - e.centre[0], P[1] - e.centre[1], P[2] - e.centre[2]};
  const KtFloat length = std::sqrt(dot(D, D));
  auto scale = [&](KtFloat t) { return r > 1e-6f ? std::fabs(t) * length / r : 1.0f; };
  if (e.flags & KI_ENVIRONMENT_HEMISPHERE && p[2] > 0 && D[2] < 0) {
    const KtFloat t = -p[2] / D[2];
    const KtFloat g[3] = {p[0] + t * D[0], p[1] + t * D[1], 0};
    const KtFloat gl = std::sqrt(dot(g, g));
    if (t > 0 && gl <= r) {
      d[0] = g[0], d[1] = g[1], d[2] = gl - r;
      *factor = scale(t);
      return true;
    }
  }
  KtFloat t;
  if (!sphere_exit(p, D, r, &t)) return false;
  for (int a = 0; a < 3; ++a) d[a] = p[a] + t * D[a];
  if (e.flags & KI_ENVIRONMENT_HEMISPHERE && (t <= 0 || d[2] < 0)) return false;
  *factor = scale(t);
  return true;
}

bool normalise(KtFloat d[3]) noexcept {
  const KtFloat l = std::sqrt(dot(d, d));
  if (!(l > 0)) return false;
  for (int a = 0; a < 3; ++a) d[a] /= l;
  return true;
}

void latitude_longitude(const _KtEnvironment &e, const KtFloat d[3], KtFloat *u, KtFloat *v) noexcept {
  const double z = std::clamp(double(d[2]), -1.0, 1.0);
  double vv = 1 - (std::asin(z) + kPi / 2) / kPi;
  *u = KtFloat(1 - (std::atan2(double(d[1]), double(d[0])) + kPi) / (2 * kPi));
  if (e.flags & KI_ENVIRONMENT_HEMISPHERE) vv = vv <= 0.5 ? vv * 2 * e.horizon : e.horizon + (vv - 0.5) * 2 * (1 - e.horizon);
  *v = KtFloat(vv);
}

void angular(const KtFloat d[3], KtFloat *u, KtFloat *v) noexcept {
  const double s = std::sqrt(double(d[1]) * d[1] + double(d[2]) * d[2]);
  if (s == 0) {
    *u = *v = 0.5f;
    return;
  }
  const double r = std::acos(std::clamp(double(d[0]), -1.0, 1.0)) / (2 * kPi * s);
  *u = KtFloat(0.5 - d[1] * r), *v = KtFloat(0.5 - d[2] * r);
}

// Sphere maps: the mirror-ball coordinates of the direction seen from the
// position in the current view's eye space, point-sampled at them.
void sphere_lookup(const _KtEnvironment &e, const KtFloat P[3], const KtFloat D[3], KtFloat colour[3]) noexcept {
  KtFloat d[3] = {D[0], D[1], D[2]};
  if (std::sqrt(dot(d, d)) < 1e-6f || !normalise(d)) return;
  KtShaderGlobals *g = kv_si_thread_block();
  KtMatrix model;
  if (!g || KI_FAILED(KiViewGetOpenGLMatrices(nullptr, model, nullptr))) return;
  KtTransform eye = KiTransformDefine(model);
  if (!eye) return;
  KtFloat p[3], R[3];
  const bool mapped = !KI_FAILED(KiTransformPoint(p, P, eye)) && !KI_FAILED(KiTransformNormal(R, p, d, eye));
  KiTransformDestroy(eye);
  if (!mapped) return;
  const KtFloat m = 2 * std::sqrt(R[0] * R[0] + R[1] * R[1] + (R[2] + 1) * (R[2] + 1));
  const KtFloat s = g->s, t = g->t;
  g->s = m < 1e-6f ? 0.0f : R[0] / m + 0.5f;
  g->t = m < 1e-6f ? -0.0f : -(R[1] / m + 0.5f);
  KiTextureSamplePoint(colour, 3, e.textures[0]);
  g->s = s, g->t = t;
}

}  // namespace

extern "C" {

void KiEnvironmentSample(KtFloat *colour, KtEnvironment map, const KtFloat *position, const KtFloat *direction,
                         KtDouble spread) noexcept {
  if (!colour) return;
  KtEnvironment e = map ? map : kv_si_environment_global();
  colour[0] = colour[1] = colour[2] = 0;
  if (!e || !e->textures[0] || !direction) return;
  const KtFloat origin[3] = {0, 0, 0};
  KtFloat P[3], D[3] = {direction[0], direction[1], direction[2]};
  for (int a = 0; a < 3; ++a) P[a] = position ? position[a] : origin[a];
  if (e->flags & KI_ENVIRONMENT_ORIENTED && e->orientation) {
    KtFloat t[3];
    if (!KI_FAILED(KiTransformVector(t, D, e->orientation))) std::copy(t, t + 3, D);
    if (e->flags & KI_ENVIRONMENT_FINITE && !KI_FAILED(KiTransformPoint(t, P, e->orientation))) std::copy(t, t + 3, P);
  }
  const bool fixed = e->flags & KI_ENVIRONMENT_FINITE;
  KtFloat u, v, factor = 1;
  switch (e->type) {
    case KI_ENVIRONMENT_TYPE_CUBE: {
      int face;
      if (fixed) {
        if (!kv_si_environment_box_exit(*e, P, D, &face, &u, &v, &factor)) return;
      } else {
        if (D[0] == 0 && D[1] == 0 && D[2] == 0) return;
        face = kv_si_direction_face(D);
        kv_si_face_uv(face, D, &u, &v);
      }
      kv_si_environment_texture(*e, e->textures[face], u, v, spread * factor, colour);
      return;
    }
    case KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE:
    case KI_ENVIRONMENT_TYPE_ANGULAR: {
      KtFloat d[3] = {D[0], D[1], D[2]};
      if (fixed && !sphere_direction(*e, P, D, d, &factor)) return;
      if (!normalise(d)) return;
      if (e->type == KI_ENVIRONMENT_TYPE_ANGULAR) angular(d, &u, &v);
      else latitude_longitude(*e, d, &u, &v);
      kv_si_environment_texture(*e, e->textures[0], u, v, spread * factor, colour);
      return;
    }
    case KI_ENVIRONMENT_TYPE_SPHERE: sphere_lookup(*e, P, D, colour); return;
    default: return;
  }
}

void KiSampleGlobalEnvironment(KtFloat *colour, const KtFloat *direction, KtDouble spread) noexcept {
  const KtShaderGlobals *g = kv_si_thread_block();
  KiEnvironmentSample(colour, nullptr, g && g->Pw ? g->Pw : nullptr, direction, spread);
}

}  // extern "C"
