/*
** "horizon" background: a 1024-texel RGBA ramp from the sky colour through
** the two horizon colours to the ground colour, sampled at four texel
** centres along a quad strip of at most eight vertices laid over the view
** window half-way between the clipping planes, so that the horizon plane
** through the eye cuts the window where the strip changes colour. The
** colours are read at every call but the ramp keeps those of the call
** that made it; parallel views and views straight up or down only clear.
** Runs on the thread of the current GL context.
*/
#include <GL/gl.h>

#include <cmath>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "opengl/core/backgrounds/gl_background.h"

namespace {

// The ramp's length; the sampling points below and the index ranges in fill_ramp are tied to it
// and must change together.
constexpr KtInt32 kTexels = 1024;
// Half-texel offsets hit texel centres, where linear filtering gives one pure colour: texels 1,
// 342, 681 and 1022 hold exactly the sky, the two horizon colours and the ground.
constexpr KtFloat kSky = 1.5f / kTexels, kHorizonSky = 342.5f / kTexels, kHorizonGround = 681.5f / kTexels,
                  kGround = 1022.5f / kTexels;

struct V {
  double x = 0, y = 0, z = 0;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// A zero vector comes back unchanged instead of being divided by its length.
V unit(V a) {
  const double l = std::sqrt(dot(a, a));
  return l > 0 ? a * (1 / l) : a;
}

V view_vector(KtView view, KtNat32 kind) noexcept {
  double v[3];
  kv_gl_view_doubles(view, kind, v, 3);
  return {v[0], v[1], v[2]};
}

// Mixes linear colours and encodes only the result, so f of 0 gives a and f of 1 gives b. Alpha is
// always opaque.
void lerp_into(KtNat8 *texel, const KtFloat *a, const KtFloat *b, KtFloat f) noexcept {
  KtFloat c[3];
  for (int k = 0; k < 3; ++k) c[k] = a[k] + (b[k] - a[k]) * f;
  KvGLApplyGamma(c);
  for (int k = 0; k < 3; ++k) texel[k] = kv_gl_channel_byte(c[k]);
  texel[3] = 255;
}

// The ramp's four regions, from linear colours.
void fill_ramp(KtNat8 *t, const KtFloat *sky, const KtFloat *hsky, const KtFloat *hground,
               const KtFloat *ground) noexcept {
  // Texels 0 and 1 are plain sky, 2 to 342 run to the sky side of the horizon, 343 to 680 cross to
  // its ground side, 681 to 1021 run to the ground, and 1022 and 1023 are plain ground. The
  // crossing divides by 339 but stops at 338, as the next region's first texel is its end point.
  for (int i = 0; i < 2; ++i) lerp_into(t + 4 * i, sky, sky, 0);
  for (int k = 0; k <= 340; ++k) lerp_into(t + 4 * (2 + k), sky, hsky, KtFloat(k) / 340);
  for (int k = 1; k <= 338; ++k) lerp_into(t + 4 * (342 + k), hsky, hground, KtFloat(k) / 339);
  for (int k = 0; k <= 340; ++k) lerp_into(t + 4 * (681 + k), hground, ground, KtFloat(k) / 340);
  for (int i = 1022; i < kTexels; ++i) lerp_into(t + 4 * i, ground, ground, 0);
}

void clear_to(const KtFloat *c) noexcept {
  glClearColor(c[0], c[1], c[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

// One rung of the quad strip at signed height h above the horizon. The end corners p and q, at
// heights rp and rq, slide along b to that height: a corner at 3 moves by 2 to reach 5. The order
// q then p must be the same in every rung, or the strip twists.
void pair(KtFloat s, V p, V q, V b, double h, double rp, double rq) noexcept {
  const V qh = q + b * (h - rq), ph = p + b * (h - rp);
  glTexCoord1f(s);
  glVertex3d(qh.x, qh.y, qh.z);
  glVertex3d(ph.x, ph.y, ph.z);
}

}  // namespace

KtStatus handle_horizon_shader(KtShader shader) noexcept {
  KtGLModule *g = kv_gl();
  KtGLBackground *r = kv_gl_background_find(g, shader);
  KtFloat sky[3], hsky[3], hground[3], ground[3];
  KtStatus s = kv_gl_background_colour(shader, "sky colour", sky) |
               kv_gl_background_colour(shader, "horizon sky colour", hsky) |
               kv_gl_background_colour(shader, "horizon ground colour", hground) |
               kv_gl_background_colour(shader, "ground colour", ground);
  KtData up{}, blend{};
  s |= KiShaderGetArg(shader, "horizon up", &up);
  s |= KiShaderGetArg(shader, "horizon blend", &blend);
  // The ramp is interpolated in linear light, so the colours are decoded before fill_ramp sees
  // them.
  for (KtFloat *c : {sky, hsky, hground, ground}) KvGLApplyInverseGamma(c);
  if (!r) {
    if (!(r = kv_gl_background_new(g, shader))) return KI_STATUS_FAIL;
    auto *bytes = static_cast<KtNat8 *>(KiAllocate(4 * kTexels));
    if (!bytes) {
      kv_gl_background_delete(r);
      return KI_STATUS_FAIL;
    }
    fill_ramp(bytes, sky, hsky, hground, ground);
    r->ramp_texture = kv_gl_background_texture_1d(bytes, kTexels, 4);
    KiDeallocate(bytes);
    // A record the cache refused is still ours to delete.
    if (const KtStatus added = kv_gl_cache_add_element(g->background_cache, shader, r)) {
      kv_gl_background_delete(r);
      return s | added;
    }
  }
  // glClearColor takes the encoded values, so the two colours that clear_to may use are encoded
  // again.
  KvGLApplyGamma(sky), KvGLApplyGamma(ground);
  V u{up.value.f[0], up.value.f[1], up.value.f[2]};
  // An up vector near zero, as when the argument could not be read and the data stayed zeroed,
  // falls back to the z axis.
  if (std::fabs(u.x) < 0.0001 && std::fabs(u.y) < 0.0001 && std::fabs(u.z) < 0.0001) u = {0, 0, 1};
  u = unit(u);
  KtView view = g->view ? g->view : KiViewGet();
  const V v = view_vector(view, 23), w = view_vector(view, 18);
  const double d = dot(u, v);
  if (g->projection == 1) {
    clear_to(d >= 0 ? sky : ground);
    return KI_STATUS_OK;
  }
  // With u and v almost parallel their cross product has no usable direction for the horizon line.
  // Near d of 1 the tolerance is about 0.003, so a view within some 4 degrees of straight up or
  // down gets one colour. These returns come before the screen set-up and need no restore.
  const double tolerance = 0.001 * (2 + std::fabs(d));
  if (std::fabs(1 + d) < tolerance) {
    clear_to(ground);
    return KI_STATUS_OK;
  }
  if (std::fabs(d - 1) < tolerance) {
    clear_to(sky);
    return KI_STATUS_OK;
  }
  // The camera's matrices are kept because the strip's vertices are world positions.
  kv_gl_background_screen_begin(false);
  // a runs along the horizon and b is the up direction as seen in the window plane. The length and
  // sign of forward do not matter, since t below divides by its dot product with v.
  const V a = unit(cross(u, v)), b = unit(cross(v, a)), n = unit(cross(w, v)), forward = cross(n, u);
  double edges[6], q = 0, near = 0, far = 0;
  kv_gl_view_doubles(view, 14, edges, 6);
  kv_gl_view_doubles(view, 34, &q, 1);
  kv_gl_view_doubles(view, 20, &near, 1);
  kv_gl_view_doubles(view, 21, &far, 1);
  if (std::fabs(q) < 0.001) q = 1;
  const V e = view_vector(view, 4), x_edge{edges[0], edges[1], edges[2]}, y_edge{edges[3], edges[4], edges[5]};
  const V c0 = view_vector(view, 15);
  V corner[4] = {c0, c0 + x_edge, c0 + y_edge, c0 + x_edge + y_edge};
  // Pushes the window away from the eye to midway between the clipping planes, so that they do not
  // cut the strip. With near 1, far 9 and q of 2 the scale is 2.5.
  const double scale = ((near + far) / 2) / q;
  for (V &c : corner) c = e + (c - e) * scale;
  // h is where the level ray from the eye meets the window's plane; the horizon line runs through
  // it along a.
  const double t = dot(corner[0] - e, v) / dot(forward, v);
  const V h = e + forward * t;
  double rr[4];
  for (int i = 0; i < 4; ++i) {
    const V to = h - corner[i];
    // The length of the cross product with the unit vector a is the corner's distance from the
    // horizon line. The sign is then set so that corners above it are positive and those below
    // negative.
    rr[i] = std::sqrt(dot(cross(a, to), cross(a, to)));
    if (dot(to, b) > 0) rr[i] = -rr[i];
  }
  // Both start at 0, so a window wholly below the horizon leaves top at 0 and draws no sky, and
  // likewise for the ground.
  double top = 0, bottom = 0;
  int p = 2, qc = 1;  // the end corners' indices
  if (rr[0] > 0) top = rr[0], p = 2, qc = 1;
  else if (rr[0] < 0) bottom = rr[0], p = 1, qc = 2;
  // Each later extreme's two neighbours become the end corners, in this order.
  constexpr int kEnds[4][2][2] = {{{2, 1}, {1, 2}}, {{0, 3}, {3, 0}}, {{3, 0}, {0, 3}}, {{1, 2}, {2, 1}}};
  // The neighbours of an extreme corner lie furthest apart along the horizon, so they span the
  // full width even of a rolled window. The top and bottom corners are opposite, and their table
  // rows name the same pair in the same order.
  for (int i = 1; i < 4; ++i) {
    if (rr[i] > top) top = rr[i], p = kEnds[i][0][0], qc = kEnds[i][0][1];
    if (rr[i] < bottom) bottom = rr[i], p = kEnds[i][1][0], qc = kEnds[i][1][1];
  }
  const bool has_sky = top > 0, has_ground = bottom < 0;
  const bool band = blend.value.f32 > 0.001f;
  // Half the blend band's height: with top 6, bottom -4 and a blend of 1 it is 0.05, so the band
  // covers one hundredth of the window's extent. Without a band it is 0.
  const double hw = band ? (top - bottom) * 0.005 * double(blend.value.f32) : 0;
  const V pp = corner[p], qq = corner[qc];
  const double rp = rr[p], rq = rr[qc];
  glEnable(GL_TEXTURE_1D);
  glDisable(GL_TEXTURE_GEN_S);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glBindTexture(GL_TEXTURE_1D, r->ramp_texture);
  glBegin(GL_QUAD_STRIP);
  if (has_sky) {
    // The outer rungs lie a tenth beyond the extreme corners so that the strip covers the window's
    // edge.
    pair(kSky, pp, qq, b, 1.1 * top, rp, rq);
    pair(kHorizonSky, pp, qq, b, hw, rp, rq);
    if (band) pair(kHorizonGround, pp, qq, b, -hw, rp, rq);
  } else if (band) {
    pair(kHorizonSky, pp, qq, b, hw, rp, rq);
    pair(kHorizonGround, pp, qq, b, -hw, rp, rq);
  }
  if (has_ground) {
    // Without a band this rung falls on the sky's last one at height 0. The quad between them has
    // no area, which gives a hard edge.
    if (!band) pair(kHorizonGround, pp, qq, b, 0, rp, rq);
    pair(kGround, pp, qq, b, 1.1 * bottom, rp, rq);
  }
  glEnd();
  glBindTexture(GL_TEXTURE_1D, 0);
  glDisable(GL_TEXTURE_1D);
  kv_gl_background_screen_end();
  return s;
}
