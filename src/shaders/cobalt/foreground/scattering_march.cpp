/*
** The shading entry of the "light scattering" foreground: for one pixel,
** the fog's dimming of the surface colour and, for every participating
** light, the single scattering inside its cone along the eye ray up to
** the surface. Each beam segment is integrated by the trapezoid rule over
** samples spaced uniformly in the light's perspective (dense near the
** light); intervals whose ends differ too much in colour or shadow are
** refined by midpoint insertion into the free slots between them, at most
** "AA level" deep.
**
** Workload: samples + 1 light evaluations per light and pixel, one more
** per refined interval. Runs on every render thread at once, each on its
** own state, light list and march (light_scattering.h); lights, arguments
** and uniform slots are only read.
*/
#include <cmath>
#include <cstdint>
#include <utility>

#include "ki/matrix.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "shaders/cobalt/foreground/light_scattering.h"
#include "system/kit/never.h"

// One march sample: the light scattered toward the eye per unit length at
// the point at distance t along the ray, and the light's shadow
// transmission there; observation holds t_c and p2 of the pixel.
KtStatus co_shade_volume_pt(const KtFloat *point, const KtScatterLight &light, KtFloat *colour, KtFloat t,
                            KtFloat *weight, const KtFloat *observation) noexcept;

namespace {

constexpr KtFloat kOpen = 1e20f;

float dot(const KtFloat a[3], const KtFloat b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The pixel and light a march works on.
struct Walk {
  KtScatterState &state;
  KtScatterMarch &march;
  const KtScatterLight &light;
  KtFloat tc, p2;            // the ray parameter nearest the light, and the light's squared distance from the ray
  KtFloat w0, w1;            // the light view's w at the segment's ends
  KtInt32 samples, level;
  KtNat32 highest;           // the highest slot written, emptied at the end
  KtFloat running[3];
  bool refined;
};

// The offset of perspective fraction f: uniform in the light's view. An
// end not in front of the light (w not positive) has no perspective: the
// spacing is uniform then.
KtFloat offset_of(const Walk &w, KtFloat f) noexcept {
  const KtFloat len = w.march.length;
  if (!(w.w0 > 0) || !(w.w1 > 0)) return f * len;
  return (f * w.w0) / (w.w1 - w.march.w_span * f) * len;
}

// Shades the point at distance t along the ray, or 0 outside the box.
void shade_at(Walk &w, KtFloat s, KtScatterSample &out) noexcept {
  KtFloat point[3];
  for (int i = 0; i < 3; ++i) point[i] = w.march.entry[i] + w.march.direction[i] * s;
  const KtFloat t = w.march.near + s;
  KtFloat observation[2] = {w.tc, w.p2};
  if (co_pt_chk_bounds(point, &w.state)) {
    co_shade_volume_pt(point, w.light, out.colour, t, &out.weight, observation);
  } else {
    out.colour[0] = out.colour[1] = out.colour[2] = 0;
    out.weight = 0;
  }
}

void trapezoid(KtFloat out[3], const KtScatterSample &a, const KtScatterSample &b, KtFloat h) noexcept {
  const auto k = KtFloat(double(h) * 0.5);
  for (int i = 0; i < 3; ++i) out[i] = (a.colour[i] + b.colour[i]) * k;
}
void add_trapezoid(KtFloat sum[3], const KtScatterSample &a, const KtScatterSample &b, KtFloat h) noexcept {
  KtFloat t[3];
  trapezoid(t, a, b, h);
  for (int i = 0; i < 3; ++i) sum[i] += t[i];
}

bool needs_refining(const Walk &w, const KtScatterSample &a, const KtScatterSample &b, KtFloat h) noexcept {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a.colour[i] - b.colour[i]) * h > w.march.thresholds[i]) return true;
  return std::fabs(a.weight - b.weight) > 0.1f;
}

void empty(KtScatterSample &s) noexcept {
  s.colour[0] = s.colour[1] = s.colour[2] = 0;
  s.offset = 0;
  s.step = -1;
  s.fraction = 0;
}

// The partner of slot x toward y, and the width between them: y itself,
// or the end sample when y lies past it.
const KtScatterSample &partner(const Walk &w, const KtScatterSample &x, const KtScatterSample &y, bool strict,
                               KtFloat &h) noexcept {
  const KtScatterSample &end = w.march.end;
  if (strict ? y.offset < end.offset : !(y.offset > end.offset)) {
    h = x.step;
    return y;
  }
  h = end.offset - x.offset;
  return end;
}

}  // namespace

KtStatus co_adapt_supersample(KtScatterSample &x, KtScatterSample &y, KtInt32 depth, Walk &w) noexcept;

KtStatus co_adapt_supersample(KtScatterSample &x, KtScatterSample &y, KtInt32 depth, Walk &w) noexcept {
  KtScatterMarch &m = w.march;
  KtFloat h = 0;
  const KtScatterSample &p = partner(w, x, y, false, h);
  const KtFloat fm = (x.fraction + y.fraction) * 0.5f;
  const KtFloat sm = offset_of(w, fm);
  if (depth == 0 || y.index - x.index <= 1 || !(sm < m.end.offset)) {
    add_trapezoid(w.running, x, p, h);
    return KI_STATUS_OK;
  }
  w.refined = true;
  KtScatterSample &mid = m.samples[KtNat32(x.index + y.index) / 2u];
  KV_HOT_ASSERT(mid.step < 0);  // a free slot: x and y are the filled ones about it
  shade_at(w, sm, mid);
  mid.step = y.offset - sm;
  mid.offset = sm;
  mid.fraction = fm;
  x.step = sm - x.offset;
  if (needs_refining(w, x, mid, x.step))
    co_adapt_supersample(x, mid, depth - 1, w);
  else
    add_trapezoid(w.running, x, mid, x.step);
  KtFloat hr = 0;
  const KtScatterSample &pr = partner(w, mid, y, true, hr);
  if (needs_refining(w, mid, pr, hr))
    co_adapt_supersample(mid, y, depth - 1, w);
  else
    add_trapezoid(w.running, mid, pr, hr);
  return KI_STATUS_OK;
}

KtInt32 co_pt_inside_plane(const KtFloat point[3], const KtFloat normal[3], const KtFloat plane_point[3]) noexcept {
  const double d = double(dot(normal, point)) - double(dot(normal, plane_point));
  return d >= 0 || d != d ? 1 : 0;
}

KtInt32 co_pt_chk_bounds(const KtFloat p[3], const KtScatterState *s) noexcept {
  if (!s->box_flag) return 1;
  const KtFloat *b = s->box;
  return b[0] <= p[0] && p[0] <= b[1] && b[2] <= p[1] && p[1] <= b[3] && b[4] <= p[2] && p[2] <= b[5];
}

// Henyey-Greenstein is taken here with |cos| and (1 - |g|)^3 in place of
// 1 - g^2, as this shader always did: the beam looks alike seen from
// either side and a forward lobe peaks at 1. Pictures made with it keep
// their look.
KtFloat co_scatter_phase(KtInt32 model, KtFloat c2, KtFloat delta, KtFloat g) noexcept {
  switch (model) {
    case 1: return (c2 + 1) * 0.5f;
    case 2: return delta < 0 ? 0.09090909f : KtFloat((KiIntPower(c2, 2) + 0.1) / 1.1);
    case 3: return delta < 0 ? 0.024390243f : KtFloat((KiIntPower(c2, 8) + 0.025) / 1.025);
    case 4: {
      const KtFloat base = g > 0 ? g - 1 : -1 - g, g2 = g * g;
      const auto scale = KtFloat(-KiIntPower(base, 3) / (1 - g2));
      return KtFloat(scale * (1 - g2) / std::pow(double(g2 + 1 - 2 * g * std::sqrt(c2)), 1.5));
    }
    default: return 1;
  }
}

KtFloat co_scatter_bias(KtFloat v, KtFloat b) noexcept {
  if (b == 0.5f) return v;
  if (v < 0.5f) return v / ((1 / b - 2) * (1 - v) + 1);
  const KtFloat c = 1 - b;
  if (c == 0.5f) return v;
  return v / ((c - 2) * (1 - v) + 1);  // c - 2, not 1 / c - 2: kept as the shader always had it
}

KtStatus co_shade_volume_pt(const KtFloat *point, const KtScatterLight &light, KtFloat *colour, KtFloat t,
                            KtFloat *weight, const KtFloat *observation) noexcept {
  const KtScatterState *s = kv_co_scatter_state();
  colour[0] = colour[1] = colour[2] = 0;
  *weight = 0;
  if (!s) return KI_STATUS_OK;
  KiShaderPushEnvironment();
  KtLightSample *list = nullptr;
  KiLightIlluminatePoint(light.light, 1, nullptr, nullptr, point, nullptr, 0, 1.0f, 1.0f, &list);
  const KtLightSample *first = list ? list->next : nullptr;
  if (!first) return KiShaderPopEnvironment(), KI_STATUS_OK;
  KtFloat Cl[3] = {first->colour[0], first->colour[1], first->colour[2]};
  // A light without shadows runs no shadow test and leaves the sample's
  // transmission at 0, which would read as full shadow: it is clear.
  const KtGenericLight *record = KiLightAliasGetLight(light.light);
  *weight = record && record->shadows_on ? first->visibility : 1.0f;
  if (!(*weight > 0)) return KiShaderPopEnvironment(), KI_STATUS_OK;
  const KtFloat tc = observation[0], p2 = observation[1];
  const KtFloat d2 = p2 + (t - tc) * (t - tc), delta = tc - t;
  const KtFloat c2 = d2 > 0 ? delta * delta / d2 : 1;
  const KtFloat p = co_scatter_phase(s->model, c2, delta, s->eccentricity->value.f32);
  KtFloat nf = 1;
  const KtFloat A = s->noise_amplitude->value.f32;
  if (A != 0) {
    KtFloat q[3];
    for (int i = 0; i < 3; ++i) q[i] = (s->eye[i] + s->direction[i] * t) * s->noise_frequency;
    const KtInt32 octaves = s->noise_octaves->value.i32;
    nf = A * co_scatter_bias(KiTurbulence3(q, KtNat32(octaves < 1 ? 1 : octaves)), s->noise_bias);
  }
  const KtFloat sigma = s->fog_density->value.f32;
  if (const KtFloat a_src = s->source_attenuation->value.f32; a_src > 0) {
    const KtFloat k = std::exp(-a_src * std::sqrt(d2) * sigma);
    for (KtFloat &c : Cl) c *= k;
  }
  const KtFloat a_vol = s->volume_attenuation->value.f32;
  const double e = a_vol > 0 ? std::exp(-double(sigma) * a_vol * t) : 1.0;
  const auto k = KtFloat(sigma * nf * p * e);
  for (int i = 0; i < 3; ++i) colour[i] = Cl[i] * k;
  KiShaderPopEnvironment();
  return KI_STATUS_OK;
}

bool co_scatter_cone_segment(const KtScatterLight &L, const KtFloat E[3], const KtFloat D[3], KtFloat *near,
                             KtFloat *far) noexcept {
  const KtFloat *b = L.back_axis;
  const KtFloat k = L.target_radius / L.distance;
  KtFloat w[3];
  for (int i = 0; i < 3; ++i) w[i] = E[i] - L.target[i];
  const KtFloat d1 = dot(w, b), dd = dot(D, b);
  KtFloat Dp[3], wp[3];
  for (int i = 0; i < 3; ++i) Dp[i] = D[i] - b[i] * dd, wp[i] = w[i] - b[i] * d1;
  const KtFloat m = -(dd * k), r0 = L.target_radius - d1 * k;
  const KtFloat A = dot(Dp, Dp) - m * m, B = 2 * (dot(Dp, wp) - m * r0), C = dot(wp, wp) - r0 * r0;
  const KtFloat disc = B * B - 4 * A * C;
  if (disc < 0 || A == 0 || disc != disc) return false;
  const KtFloat root = std::sqrt(disc);
  KtFloat t1 = (-B - root) / (2 * A), t2 = (root - B) / (2 * A);
  if (t1 > t2) std::swap(t1, t2);
  const auto behind = [&](KtFloat t) {
    KtFloat p[3];
    for (int i = 0; i < 3; ++i) p[i] = E[i] + D[i] * t;
    return co_pt_inside_plane(p, b, L.location) == 1;
  };
  const bool b1 = behind(t1), b2 = behind(t2);
  if (b1 && b2) return false;
  const bool single = b1 || b2;
  const KtFloat h = b1 ? t2 : t1;
  KtFloat ap[3];
  const KtFloat s = dot(b, E) - dot(b, L.location);
  for (int i = 0; i < 3; ++i) ap[i] = E[i] - (L.location[i] + b[i] * s);
  const bool inside = !co_pt_inside_plane(E, b, L.location) && (s * L.cone_tangent) * (s * L.cone_tangent) > dot(ap, ap);
  // Where the rules leave a case open (a hit exactly at the eye, roots
  // of both signs with the eye outside, a first root ahead with the eye
  // inside), the ray is taken in the cone from the eye to the far root.
  if (!inside) {
    if (single) {
      if (!(h > 0)) return false;
      *near = h, *far = kOpen;
      return true;
    }
    if (t2 <= 0) return false;
    *near = t1 > 0 ? t1 : 0, *far = t2;
    return true;
  }
  if (single) {
    *near = 0, *far = h > 0 ? h : kOpen;
    return true;
  }
  if (!(t2 > 0)) return false;
  *near = 0, *far = t2;
  return true;
}

namespace {

// Steps 5 to 12 for one light: its contribution in out, or false.
bool beam(KtScatterState &st, KtScatterMarch &m, const KtScatterLight &L, KtFloat out[3]) noexcept {
  const KtFloat *E = st.eye, *D = st.direction;
  const KtFloat smax = st.surface_distance;
  KtFloat near = 0, far = 0;
  if (!co_scatter_cone_segment(L, E, D, &near, &far)) return false;
  const KtFloat max_depth = st.max_depth->value.f32;
  if (far > max_depth) far = max_depth;
  if (double(near) > double(max_depth)) return false;
  if (L.fall_off_radius < 1e10f) {
    KtFloat v[3];
    for (int i = 0; i < 3; ++i) v[i] = L.location[i] - E[i];
    const KtFloat c2 = dot(v, v), bb = dot(v, D), r2 = L.fall_off_radius * L.fall_off_radius;
    if (c2 >= r2 && bb < 1e-6f) return false;
    const KtFloat disc = r2 - c2 + bb * bb;
    if (!(disc >= 1e-6f)) return false;
    const KtFloat t0 = bb - std::sqrt(disc), t1 = bb + std::sqrt(disc);
    if (!(t0 <= far && near <= t1)) return false;
    near = std::fmax(t0, near), far = std::fmin(t1, far);
  }
  near = KtFloat(double(near) + 1e-6), far = KtFloat(double(far) - 1e-6);
  if (near > far) std::swap(near, far);
  if (smax < near) return false;
  m.near = near, m.far = far;
  KtFloat span[3];
  for (int i = 0; i < 3; ++i) {
    m.entry[i] = E[i] + D[i] * near, m.exit[i] = E[i] + D[i] * far;
    span[i] = m.exit[i] - m.entry[i];
  }
  m.length = std::sqrt(dot(span, span));
  if (!(m.length > 0) || !std::isfinite(m.length)) return false;
  for (int i = 0; i < 3; ++i) m.direction[i] = span[i] / m.length;
  const auto w_of = [&](const KtFloat p[3]) {
    return KtFloat(L.w_row[3] + L.w_row[0] * p[0] + L.w_row[1] * p[1] + L.w_row[2] * p[2]);
  };
  m.entry_projection[3] = w_of(m.entry), m.exit_projection[3] = w_of(m.exit);
  m.w_span = m.exit_projection[3] - m.entry_projection[3];
  for (int i = 0; i < 3; ++i) m.thresholds[i] = m.sum[i] = 0;

  KtFloat LE[3];
  for (int i = 0; i < 3; ++i) LE[i] = E[i] - L.location[i];
  const KtFloat tc = -dot(LE, D);
  KtFloat q[3];
  for (int i = 0; i < 3; ++i) q[i] = E[i] + D[i] * tc - L.location[i];
  Walk w{st, m, L, tc, dot(q, q), m.entry_projection[3], m.exit_projection[3], st.samples->value.i32, m.level, 0,
         {0, 0, 0}, false};
  const KtInt32 S = w.samples < KtInt32(m.fraction_count) - 1 ? w.samples : KtInt32(m.fraction_count) - 1;
  const KtNat32 g = 1u << w.level;

  // The march: slot a holds each sample behind the newest, until one lies
  // at or past the surface.
  KtScatterSample prev{};
  shade_at(w, 0, prev);
  prev.offset = 0, prev.fraction = m.fractions[0];
  KtNat32 a = 0;
  KtFloat s = 0;
  for (KtInt32 i = 1; i <= S; ++i) {
    s = offset_of(w, m.fractions[i]);
    KtScatterSample next{};
    shade_at(w, s, next);
    next.offset = s, next.fraction = m.fractions[i];
    KtScatterSample &slot = m.samples[a];
    const KtInt32 index = slot.index;
    slot = prev;
    slot.index = index;
    slot.step = s - prev.offset;
    if (near + s < smax) add_trapezoid(m.sum, prev, next, s - prev.offset);
    prev = next;
    a += g;
    if (!(near + s < smax)) break;
  }
  {
    KtScatterSample &slot = m.samples[a];
    const KtInt32 index = slot.index;
    slot = prev;
    slot.index = index;
    slot.step = 0;
  }
  w.highest = a;
  if (near + s > smax) {
    const KtFloat s_end = KtFloat(double(smax) - 1e-6) - near;
    shade_at(w, s_end, m.end);
    m.end.step = 0, m.end.offset = s_end, m.end.fraction = -1;
    const KtScatterSample &before = m.samples[a - g];
    add_trapezoid(m.sum, before, m.end, s_end - before.offset);
  } else {
    m.end = {{0, 0, 0}, 1, -1, 1e20f, -1, 0};
  }

  // Refinement passes, each at most as deep as the one before.
  for (KtInt32 depth = w.level; depth > 0; --depth) {
    for (int i = 0; i < 3; ++i) m.thresholds[i] = st.threshold_fraction->value.f32 * m.sum[i], w.running[i] = 0;
    w.refined = false;
    KtScatterSample *x = &m.samples[0];
    for (KtNat32 j = 1; j <= a; ++j) {
      KtScatterSample &y = m.samples[j];
      if (y.step < 0) continue;
      KtFloat h = 0;
      const bool last = !(y.offset < m.end.offset);
      const KtScatterSample &p = partner(w, *x, y, true, h);
      if (needs_refining(w, *x, p, h))
        co_adapt_supersample(*x, y, depth, w);
      else
        add_trapezoid(w.running, *x, p, h);
      x = &y;
      if (last) break;
    }
    for (int i = 0; i < 3; ++i) m.sum[i] = w.running[i];
    if (!w.refined) break;
  }

  // The final sum over the filled slots, emptying them for the next light.
  for (int i = 0; i < 3; ++i) out[i] = 0;
  if (m.count >= 2) {
    KtScatterSample *x = &m.samples[0];
    for (KtNat32 j = 1; j <= a; ++j) {
      KtScatterSample &y = m.samples[j];
      if (y.step < 0) continue;
      KtFloat h = 0;
      const bool last = !(y.offset < m.end.offset);
      const KtScatterSample &p = partner(w, *x, y, true, h);
      add_trapezoid(out, *x, p, h);
      x = &y;
      if (last) break;
    }
  }
  for (KtNat32 j = 0; j <= w.highest && j < m.count; ++j) empty(m.samples[j]);
  return true;
}

}  // namespace

KtStatus kv_co_scatter_shade(void *globals) noexcept {
  KtScatterState *st = kv_co_scatter_state();
  auto *g = static_cast<KtShaderGlobals *>(globals);
  if (!st || !g || !st->march || !st->march->samples || !st->march->fractions || !st->samples) return KI_STATUS_OK;
  if (st->samples->value.i32 <= 2) return KI_STATUS_OK;
  KtScatterMarch &m = *st->march;
  for (int i = 0; i < 3; ++i) st->eye[i] = g->E[i], st->direction[i] = g->unitI[i];
  st->surface_distance = g->modI;
  const KtFloat sigma = st->fog_density->value.f32;
  if (const KtFloat a_s = st->surface_attenuation->value.f32; a_s > 0) {
    const KtFloat k = std::exp(-a_s * st->surface_distance * sigma);
    for (KtFloat &c : g->Co) c *= k;
  }
  // The slots were made for this many samples and level: a later uniforms
  // entry changing either waits for the next render.
  if ((uint64_t(st->samples->value.i32) << m.level) + 1 != m.count) return KI_STATUS_OK;
  for (const KtScatterLight *L = st->lights; L; L = L->next) {
    KtFloat add[3];
    if (!beam(*st, m, *L, add)) continue;
    for (int i = 0; i < 3; ++i) g->Co[i] += add[i];
  }
  return KI_STATUS_OK;
}
