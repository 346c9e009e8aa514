/*
** CPU lighting of one vertex: the lights GL cannot take (mode 1: those
** not bound to a GL light) or every light (mode 2), by the fixed-function
** lighting equation with the spot cone, the beam exponent and the fall-off
** kinds, against the module's current GL material. The view direction is
** computed per vertex and forgotten after it. CPU lighting keeps a light's
** true cone and exponent, which GL's own would refuse. Runs on the thread
** of the current GL context.
*/
#include <cmath>

#include "ki/geometry.h"
#include "ki/matrix.h"
#include "ki/transform.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/materials/gl_material.h"

namespace {

double dot(const KtFloat a[3], const KtFloat b[3]) noexcept {
  return double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2];
}

// Gives the unit vector from one point to another. Coincident points give (0, 0, 0), which makes
// N.L zero, so kv_gl_calc_lighting skips a light lying exactly on the vertex.
void unit_to(const KtFloat from[3], const KtFloat to[3], KtFloat out[3]) noexcept {
  double v[3] = {double(to[0]) - from[0], double(to[1]) - from[1], double(to[2]) - from[2]};
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i) out[i] = l > 0 ? KtFloat(v[i] / l) : 0.0f;
}

// The instances' concatenated transform taken to world: row vectors, innermost first.
bool to_world(const KtGLModule *g, KtFloat P[3], KtFloat N[3]) noexcept {
  // On false, P and N are left as they came, and the caller ignores the result: with no instance
  // open the vertex counts as world space already, and its normal is used at the length given.
  if (!g->instance_depth || kv_gl_calc_current_transform() != KI_STATUS_OK) return false;
  const KtDouble *m = g->concatenated[g->instance_depth - 1];
  const double p[3] = {P[0], P[1], P[2]}, n[3] = {N[0], N[1], N[2]};
  const double q[3] = {p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12], p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
                       p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]};
  // Normals by the inverse transpose: the cofactors of the upper 3 x 3.
  const double c[3][3] = {{m[5] * m[10] - m[6] * m[9], m[6] * m[8] - m[4] * m[10], m[4] * m[9] - m[5] * m[8]},
                          {m[2] * m[9] - m[1] * m[10], m[0] * m[10] - m[2] * m[8], m[1] * m[8] - m[0] * m[9]},
                          {m[1] * m[6] - m[2] * m[5], m[2] * m[4] - m[0] * m[6], m[0] * m[5] - m[1] * m[4]}};
  // The determinant is not divided out, since the normal is brought to unit length below. A scale
  // of (2, 1, 1) has cofactors (1, 2, 2), so the normal (1, 1, 0) becomes (1, 2, 0) before that,
  // tilted as the stretched surface needs.
  const double r[3] = {n[0] * c[0][0] + n[1] * c[1][0] + n[2] * c[2][0], n[0] * c[0][1] + n[1] * c[1][1] + n[2] * c[2][1],
                       n[0] * c[0][2] + n[1] * c[1][2] + n[2] * c[2][2]};
  const double l = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  for (int i = 0; i < 3; ++i) P[i] = KtFloat(q[i]), N[i] = l > 0 ? KtFloat(r[i] / l) : 0.0f;
  return true;
}

}  // namespace

KtStatus kv_gl_calc_view_dir(const KtFloat P[3]) noexcept {
  KtGLModule *g = kv_gl();
  KtFloat *v = g->view_scratch;
  const double d[3] = {double(g->eye[0]) - P[0], double(g->eye[1]) - P[1], double(g->eye[2]) - P[2]};
  const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // Closer to the eye than 0.001 the direction has no dependable value, so +Z stands in rather
  // than a division by almost nothing.
  if (l >= 0.001) {
    for (int i = 0; i < 3; ++i) v[i] = KtFloat(d[i] / l);
  } else {
    v[0] = v[1] = 0, v[2] = 1;
  }
  g->light_view_direction = v;
  return KI_STATUS_OK;
}

KtStatus kv_gl_calc_lighting(const KtFloat point[3], const KtFloat normal[3], KtInt32 mode, KtInt32 two_sided,
                             KtFloat A[3], KtFloat D[3], KtFloat S[3]) noexcept {
  KtGLModule *g = kv_gl();
  const auto *M = static_cast<const KtOpenGLMaterial *>(g->current_material);
  KtFloat P[3] = {point[0], point[1], point[2]}, N[3] = {normal[0], normal[1], normal[2]};
  to_world(g, P, N);
  // The pointer doubles as the "already computed" mark. P must be in world space by now, since the
  // eye it is measured from is.
  if (!g->light_view_direction) kv_gl_calc_view_dir(P);
  const KtFloat *V = g->light_view_direction;
  if (two_sided && dot(N, V) < 0)
    for (KtFloat &c : N) c = -c;
  const KtEnum q = g->colour_quality;
  const bool specular = q != 1 && q != 4;
  for (int i = 0; i < 3; ++i) {
    A[i] = D[i] = S[i] = 0;
    // With an ambient sum of 0.2, a factor of 0.5 and an emission of 0.1, mode 2 gives 0.2 and
    // mode 1 gives 0.1. Mode 0 leaves all three outputs at zero.
    if (M && mode == 2) A[i] = g->light_scratch[i] * M->ambient_factor + M->emission[i];
    else if (M && mode == 1) A[i] = M->emission[i];
  }
  const double exponent = M ? M->raw_exponent : 0.0;
  for (KtNat32 k = 0; k < g->cached_light_count; ++k) {
    const KtGLCachedLight *r = kv_gl_active_lights(g)[k];
    if (!r->on || (mode == 1 && r->bound) || mode == 0) continue;
    KtFloat L[3];
    switch (r->kind) {
      // For these two kinds the stored direction already points from the surface to the light; a
      // spot's points away from the light, hence the minus sign in the cone test below.
      case kGLLightDistant: case kGLLightSun: L[0] = r->direction[0], L[1] = r->direction[1], L[2] = r->direction[2]; break;
      case kGLLightEye: unit_to(P, g->eye, L); break;
      case kGLLightPoint: case kGLLightSpot: case kGLLightProjector: unit_to(P, r->location, L); break;
      default: continue;
    }
    const double ndl = dot(N, L);
    if (ndl <= 0) continue;
    double f = 1;
    if (r->kind == kGLLightSpot || r->kind == kGLLightProjector) {
      // s is the cosine of the angle off the beam's axis, so a smaller s lies further out. A half
      // angle of 30 has cosine 0.866: a vertex 40 degrees off (0.766) is dark, one 20 degrees off
      // (0.940) is lit, and an exponent of 2 dims it to 0.883.
      const double s = -dot(L, r->direction);
      if (s < r->cos_half_angle) continue;
      f = std::pow(s, double(r->beam_exponent));
    }
    double sp = 0;
    if (specular) {
      if (r->kind == kGLLightEye) {
        // L and V both run from the vertex to the eye here, so their half vector is L itself and
        // N.H equals N.L.
        sp = std::pow(ndl, exponent);
      } else {
        const double H[3] = {double(L[0]) + V[0], double(L[1]) + V[1], double(L[2]) + V[2]};
        const double h = std::sqrt(H[0] * H[0] + H[1] * H[1] + H[2] * H[2]);
        // When L and V are nearly opposite, H almost vanishes; the highlight is then zero instead
        // of a division by a tiny length.
        const double nh = h > 0.001 ? (N[0] * H[0] + N[1] * H[1] + N[2] * H[2]) / h : 0;
        if (nh > 0) sp = std::pow(nh, exponent);
      }
    }
    double att = 1;
    const bool falls = r->kind == kGLLightPoint || r->kind == kGLLightSpot || r->kind == kGLLightProjector;
    if (falls && r->fall_off != 1) {
      const double x = double(r->location[0]) - P[0], y = double(r->location[1]) - P[1], z = double(r->location[2]) - P[2];
      KtFloat q2 = KtFloat(x * x + y * y + z * z);
      KiUnitsSquareScale(&q2);
      // At a scaled squared distance of 9, kinds 2 to 5 give about 1/4, 1/10, 1/3 and 1/9, the
      // same curves as kv_gl_attenuation hands to GL. Other kinds do not fade.
      switch (r->fall_off) {
        case 2: att = 1 / (KiSqrtFast(q2) + 1); break;
        case 3: att = 1 / (double(q2) + 1); break;
        case 4: att = 1 / KiSqrtFast(q2); break;
        case 5: att = 1 / double(q2); break;
        default: break;
      }
    }
    for (int i = 0; i < 3; ++i) {
      // The full colour is used, not unit_colour, so a light brighter than 1 keeps its strength;
      // the sums are not clamped here and can pass 1.
      D[i] += KtFloat(r->colour[i] * ndl * f * att);
      S[i] += KtFloat(r->colour[i] * sp * f * att);
    }
  }
  // Left set, the pointer would make the next vertex reuse this one's view direction.
  g->light_view_direction = nullptr;
  if (specular && M)
    for (int i = 0; i < 3; ++i) D[i] *= M->diffuse_factor, S[i] *= M->specular[i];
  return KI_STATUS_OK;
}
