/*
** Environment lookups by direction: the face or coordinates of each map
** type, fixed-distance boxes, spheres and domes, sphere maps through the
** view's model-view matrix, and the filtered read of the map's texture at
** (u, v). Textures hold one level, so every spread reads it bilinearly;
** the level of a spread is computed on each lookup (no cache is shared
** between threads).
**
** Called on every render thread at once; reads maps and textures only and
** allocates nothing but the sphere lookup's eye-space transform.
*/
#include <algorithm>
#include <cmath>

#include "ki/texture.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "kishader/environment/environment_map.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_private.h"

namespace {

constexpr KtFloat kByte = 0.003921569f;

KtFloat dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// Bilinear read of the texture's one level at (u, v); the spread cannot
// choose a coarser level than the one there is.
void kv_si_environment_texture(const KtTexture *t, KtFloat u, KtFloat v, KtFloat colour[3]) noexcept {
  if (!t || !t->texels) {
    colour[0] = colour[1] = colour[2] = 0;
    return;
  }
  const KtNat32 w = t->width, h = t->height, n = t->components;
  const KtFloat x = std::clamp(u, 0.0f, 1.0f) * KtFloat(w > 1 ? w - 2 : 0);
  const KtFloat y = std::clamp(v, 0.0f, 1.0f) * KtFloat(h > 1 ? h - 2 : 0);
  const KtNat32 i = KtNat32(x), j = KtNat32(y);
  const KtFloat fx = x - KtFloat(i), fy = y - KtFloat(j);
  const KtNat32 i1 = std::min(i + 1, w - 1), j1 = std::min(j + 1, h - 1);
  auto at = [&](KtNat32 a, KtNat32 b, int k) {
    const KtNat8 *p = t->texels + (size_t(b) * w + a) * n;
    return KtFloat(p[n >= 3 ? k : 0]);
  };
  for (int k = 0; k < 3; ++k)
    colour[k] = ((at(i, j, k) * (1 - fx) + at(i1, j, k) * fx) * (1 - fy) +
                 (at(i, j1, k) * (1 - fx) + at(i1, j1, k) * fx) * fy) * kByte;
  const double p = t->power;
  if (std::fabs(p - 1.0) >= (std::fabs(p) + 2) * 1e-4)
    for (int k = 0; k < 3; ++k) colour[k] = KtFloat(std::pow(double(colour[k]), p));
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
  constexpr double kPi = 3.14159265358979323846;
  const double z = std::clamp(double(d[2]), -1.0, 1.0);
  double vv = 1 - (std::asin(z) + kPi / 2) / kPi;
  *u = KtFloat(1 - (std::atan2(double(d[1]), double(d[0])) + kPi) / (2 * kPi));
  if (e.flags & KI_ENVIRONMENT_HEMISPHERE) vv = vv <= 0.5 ? vv * 2 * e.horizon : e.horizon + (vv - 0.5) * 2 * (1 - e.horizon);
  *v = KtFloat(vv);
}

void angular(const KtFloat d[3], KtFloat *u, KtFloat *v) noexcept {
  constexpr double kPi = 3.14159265358979323846;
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
                         KtDouble) noexcept {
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
      kv_si_environment_texture(e->textures[face], u, v, colour);
      return;
    }
    case KI_ENVIRONMENT_TYPE_LATITUDE_LONGITUDE:
    case KI_ENVIRONMENT_TYPE_ANGULAR: {
      KtFloat d[3] = {D[0], D[1], D[2]};
      if (fixed && !sphere_direction(*e, P, D, d, &factor)) return;
      if (!normalise(d)) return;
      if (e->type == KI_ENVIRONMENT_TYPE_ANGULAR) angular(d, &u, &v);
      else latitude_longitude(*e, d, &u, &v);
      kv_si_environment_texture(e->textures[0], u, v, colour);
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
