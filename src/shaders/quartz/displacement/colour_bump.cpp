/*
** What "colour displacement" and "link to colour" share: bumps read from a
** colour shader. The colour's luminance is a height field; three evaluations per
** point (at the point and one step along each tangent) give its slope,
** and "N" is tilted by it. The geometry does not move. "colour
** displacement" takes its colour shader as an argument; "link to colour"
** follows the colour shader of the material being shaded.
**
** The step is fixed, or a pixel's footprint at the point (from the view,
** in the uniforms entry), or one texel of a wrapped image. Each sample
** runs between a push and a pop of the thread's globals, so the nested
** colour shader may write what it likes.
**
** Registration: main thread, start-up. Uniforms on the thread that
** changes the instance; shading on any render thread, on its own globals:
** the eye-path length comes from the point's globals, never from the
** uniforms (another thread's would be read). "link to colour" keeps what
** it learns of a colour shader per thread, keyed by the shader, its
** prototype and its change stamp, so it never writes the instance.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "shaders/quartz/displacement/colour_bump.h"

namespace qz_bump {

namespace {

bool starts_with(const char *s, const char *prefix) noexcept {
  return s && std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}
bool is_image(const char *name) noexcept {
  return name && (!std::strcmp(name, "wrapped image") || !std::strcmp(name, "wrapped filtered image"));
}
// A cell's number whatever its type (the resolutions are integers).
double number(const KtData &cell) noexcept {
  switch (cell.type) {
    case KI_TYPE_INT32: return cell.value.i32;
    case KI_TYPE_NAT32: return cell.value.n32;
    case KI_TYPE_DOUBLE: return cell.value.f64;
    default: return cell.value.f32;
  }
}
double reciprocal(double x) noexcept { return x == 0.0 ? 1.0 : 1.0 / x; }

KtFloat luminance(const KtFloat c[3]) noexcept {
  return static_cast<KtFloat>(0.299 * double(c[0]) + 0.587 * double(c[1]) + 0.114 * double(c[2]));
}

// The colour at the point after `place` moved it, the globals put back.
template <class Place>
KtFloat sample(KtShader colour, bool full, KtShaderGlobals &g, Place place) noexcept {
  if (KiShaderPushEnvironment() != KI_STATUS_OK) return 0.0f;
  place();
  if (full)
    KiShaderExecute(colour);
  else
    KiShaderExecuteEntry(colour, KI_SHADER_ENTRY_PREVIEW, nullptr);
  const KtFloat h = luminance(g.Co);
  KiShaderPopEnvironment();
  return h;
}

void cross(const double a[3], const double b[3], double out[3]) noexcept {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

}  // namespace

Footprint ViewFootprint() noexcept {
  ViewFrame v;
  if (!CurrentViewFrame(&v)) return {};
  Footprint f{.factor = 1.0f, .orthographic = v.projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC, .known = true};
  if (v.projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    const KtFloat q = static_cast<KtFloat>(v.angle) / static_cast<KtFloat>(std::max({v.width, v.height, 1u}));
    f.factor = static_cast<KtFloat>(2.0 * std::tan(double(q)) * 0.9);
  } else if (v.projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC) {
    const KtFloat q = static_cast<KtFloat>(v.angle) / static_cast<KtFloat>(std::max(std::min(v.width, v.height), 1u));
    f.factor = static_cast<KtFloat>(double(q) * 1.4);
  }
  return f;
}

bool Inspect(KtShader colour, ScaleRule rule, ColourFacts *out) noexcept {
  ColourFacts f{};
  f.scale = 1.0f;
  KtData cell{};
  if (rule == ScaleRule::kAskFirst) {
    KtData type{};
    if (KiShaderParameterEnquire(colour, "scale", KI_SHADER_PARAM_DATA_TYPE, &type) == KI_STATUS_OK) {
      if (KiShaderGetArg(colour, "scale", &cell) != KI_STATUS_OK) return false;
      f.scale = cell.value.f32;
    }
  } else if (KiShaderGetArg(colour, "scale", &cell) == KI_STATUS_OK) {
    f.scale = cell.value.f32;
  }
  const char *name = nullptr;
  if (KiShaderEnquire(colour, nullptr, &name, nullptr, nullptr) != KI_STATUS_OK || !name) {
    if (rule == ScaleRule::kAskFirst) return false;
    name = nullptr;
  }
  KtNat32 f0 = 0;
  KiShaderGetFlags(colour, 0, &f0);
  f.wrapped = f0 == 1 || (f0 == 3 && starts_with(name, "wrapped"));
  if (f.wrapped) {
    f.texel_known = false;
    if (is_image(name)) {
      KtData xr{}, yr{}, ar{};
      KtBoolean has_x = 0, has_y = 0;
      if (KiShaderGetPredefinedArg(colour, "wrapped x resolution", &xr, &has_x) == KI_STATUS_OK &&
          KiShaderGetPredefinedArg(colour, "wrapped y resolution", &yr, &has_y) == KI_STATUS_OK &&
          KiShaderGetArg(colour, "aspect ratio", &ar) == KI_STATUS_OK && has_x && has_y) {
        f.texel_s = static_cast<KtFloat>(number(ar) * double(f.scale) * reciprocal(number(xr)));
        f.texel_t = static_cast<KtFloat>(double(f.scale) * reciprocal(number(yr)));
        f.texel_known = true;
      }
    }
  }
  *out = f;
  return true;
}

void Bump(KtShader colour, const BumpInputs &in, KtShaderGlobals &g) noexcept {
  if (!colour || !g.N || !g.P) return;
  KtFloat *N = g.N;
  const KtFloat s0 = g.s, t0 = g.t, ds0 = g.ds, dt0 = g.dt;
  const KtFloat P0[3] = {g.P[0], g.P[1], g.P[2]};
  double a[3], b[3];
  KtFloat h[3];
  if (in.facts.wrapped) {
    KtFloat ks = in.step, kt = in.step;
    if (in.view_dependent) {
      ks = in.step / std::max(g.ds, 0.000001f);
      kt = in.step / std::max(g.dt, 0.000001f);
    }
    if (in.facts.texel_known) ks = in.facts.texel_s, kt = in.facts.texel_t;
    const KtFloat *dPds = g.dPds, *dPdt = g.dPdt;
    for (int i = 0; i < 3; ++i) a[i] = dPds ? double(dPds[i] * ks) : 0.0, b[i] = dPdt ? double(dPdt[i] * kt) : 0.0;
    const bool full = in.facts.texel_known;
    h[0] = sample(colour, full, g, [&] { g.s = s0, g.t = t0; });
    h[1] = sample(colour, full, g, [&] { g.s = s0 + ks, g.t = t0; });
    h[2] = sample(colour, full, g, [&] { g.s = s0, g.t = t0 + kt; });
  } else {
    double T[3] = {-double(N[1]), double(N[0]), 0.0};
    if (std::fabs(N[0]) < 0.001f && std::fabs(N[1]) < 0.001f) T[0] = -double(N[2]), T[1] = 0.0, T[2] = double(N[0]);
    const double length = std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]);
    if (length > 0.0)
      for (double &x : T) x /= length;
    const double B[3] = {T[2] * N[1] - T[1] * N[2], T[0] * N[2] - T[2] * N[0], T[1] * N[0] - T[0] * N[1]};
    const double k = in.step;
    for (int i = 0; i < 3; ++i) a[i] = T[i] * k, b[i] = B[i] * k;
    KtFloat oa[3] = {KtFloat(a[0]), KtFloat(a[1]), KtFloat(a[2])}, ob[3] = {KtFloat(b[0]), KtFloat(b[1]), KtFloat(b[2])};
    KtTransform transform = in.transform_adjust ? KiPrimitiveGetTransform(static_cast<KtPrim>(g.prim)) : nullptr;
    if (transform) {
      const KtFloat va[3] = {oa[0], oa[1], oa[2]}, vb[3] = {ob[0], ob[1], ob[2]};
      KiTransformInverseVector(oa, va, transform);
      KiTransformInverseVector(ob, vb, transform);
      const double la = std::sqrt(double(oa[0]) * oa[0] + double(oa[1]) * oa[1] + double(oa[2]) * oa[2]);
      const double lb = std::sqrt(double(ob[0]) * ob[0] + double(ob[1]) * ob[1] + double(ob[2]) * ob[2]);
      for (int i = 0; i < 3; ++i) a[i] = a[i] * la / k, b[i] = b[i] * lb / k;
    }
    KtFloat *P = g.P;
    h[0] = sample(colour, false, g, [&] { std::copy(std::begin(P0), std::end(P0), P); });
    h[1] = sample(colour, false, g, [&] { for (int i = 0; i < 3; ++i) P[i] = P0[i] + oa[i]; });
    h[2] = sample(colour, false, g, [&] { for (int i = 0; i < 3; ++i) P[i] = P0[i] + ob[i]; });
  }
  g.s = s0, g.t = t0, g.ds = ds0, g.dt = dt0;
  std::copy(std::begin(P0), std::end(P0), g.P);
  N = g.N;  // the pop may have put back another block's pointer: the point's own
  const KtFloat d1 = in.amplitude * h[1] - in.amplitude * h[0], d2 = in.amplitude * h[2] - in.amplitude * h[0];
  double V1[3], V2[3], c[3];
  for (int i = 0; i < 3; ++i) V1[i] = a[i] + double(N[i] * d1), V2[i] = b[i] + double(N[i] * d2);
  cross(V1, V2, c);
  const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (length <= 1e-10) return;
  double n[3] = {c[0] / length, c[1] / length, c[2] / length};
  if (double(N[0]) * n[0] + double(N[1]) * n[1] + double(N[2]) * n[2] < 0.0)
    for (double &x : n) x = -x;
  for (int i = 0; i < 3; ++i) N[i] = static_cast<KtFloat>(n[i]);
}

KtFloat Step(const Footprint &view, bool view_dependent, KtFloat distance) noexcept {
  // A point with no eye-path length has no footprint to scale: a zero step
  // would flatten the bump (and divide by itself through a transform).
  if (!view_dependent || !view.known || (!view.orthographic && !(distance > 0))) return kFixedStep;
  return view.orthographic ? view.factor : distance * view.factor;
}

}  // namespace qz_bump
