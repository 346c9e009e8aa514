/*
** "fleck" colour: flecks of a fleck colour on a base colour in solid
** space, where a fine noise falls below a coverage level (with a soft band
** "fuzz" wide). With "analytic anti aliasing" on, and a polygon under the
** pixel offered by the renderer, the shader measures the world area one
** pixel covers there (the polygon's world area over its screen area in
** pixels) and, as that grows, fades both colours towards two pre-blended
** averages, so flecks far below a pixel become an even tint, not noise.
**
** A view whose resolution was never set counts as 1 x 1 pixels (its pixel
** area was 1/0), and a polygon with no world and no screen area takes no
** fade (0/0 was a NaN weight).
**
** Registration: main thread, start-up. UNIFORMS and PRERENDER outside
** rendering; shading on any render thread (its polygon buffers and
** transform are its own; only "Co" of the point is written).
*/
#include <algorithm>
#include <cmath>

#include "ki/shading.h"
#include "ki/shading_context.h"
#include "ki/shading_pixels.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "ki_slate_gpu_texts.h"
#include "shaders/slate/slate_frame.h"

namespace {

using namespace slate;

constexpr int kMostVertices = 10;               // a larger polygon is cut to its first ten
constexpr int kRoom = kMostVertices + 2;        // the area sums append the first two again

constexpr ParamSpec kParams[] = {
    Standard(KI_PARAM_SCALE_ID, 0),
    FloatParam(kLocal, "coverage", 0.3, KI_VERSION_KERO78, 59, Limits(0, 1)),
    FloatParam(kLocal, "fuzz", 0.1, KI_VERSION_KERO78, 60, Limits(0, 1)),
    ColourParam("base colour", Colour(1, 1, 1), KI_VERSION_KERO78, 61),
    ColourParam("fleck colour", Colour(0, 0, 0), KI_VERSION_KERO78, 62),
    Local(kLocal, "analytic anti aliasing", Bool(false), KI_VERSION_KERO78, 63),
    FloatParam(kLocal, "analytic anti aliasing noise", 0.2, KI_VERSION_KERO78, 64, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};

enum class Uni {
  frequency, lower, upper, pixel_area, fade_start, fade_end, far_base, far_fleck, base, fleck, size, start_factor,
  end_factor, gpu_param, gpu_base, gpu_fleck, count
};
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT, Float(0.05)),
    Internal(KI_TYPE_FLOAT, Float(1.0)),
    {kGpuUniform, KI_TYPE_HPOINT, "Param", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "rt_base_colour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "rt_speckle_colour", {}},
};
static_assert(ArgCount<Uni>() == std::size(kUniforms));

using V3 = KtFloat[3];

KtStatus fleck_load(KtShaderData &d) noexcept {
  d.flags[7] |= kUsesCo | kUsesP;
  d.flags[4] = 1;
  return KI_STATUS_OK;
}

KtStatus fleck_prerender(KtShaderData &d) noexcept {
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(nullptr, &w, &h, &aspect);
  SetUniformFloat(d, Uni::pixel_area, KtFloat((1.0 / (w ? w : 1)) * (1.0 / (h ? h : 1))));  // never set: one pixel
  return KI_STATUS_OK;
}

KtStatus fleck_uniforms(KtShaderData &d) noexcept {
  const KtFloat S = ArgFloat(d, kArg(KI_PARAM_SCALE_ID)), c = ArgFloat(d, kArg("coverage")),
                z = ArgFloat(d, kArg("fuzz")), q = ArgFloat(d, kArg("analytic anti aliasing noise"));
  const KtFloat k = KtFloat(double(S) * 0.00047);
  SetUniformFloat(d, Uni::size, k);
  SetUniformFloat(d, Uni::frequency, GuardedReciprocal(k, 0.0001, 10000.0f));
  SetUniformFloat(d, Uni::lower, c - 0.5f * z);
  SetUniformFloat(d, Uni::upper, c + 0.5f * z);
  SetUniformFloat(d, Uni::fade_start, k * k * UniformFloat(d, Uni::start_factor));
  SetUniformFloat(d, Uni::fade_end,
                  KtFloat(double(UniformFloat(d, Uni::end_factor)) * k * 0.0047 * std::pow(double(S), 0.75)));
  SetCorrectedColour(d, kArg("base colour"), Uni::base, Uni::gpu_base);
  SetCorrectedColour(d, kArg("fleck colour"), Uni::fleck, Uni::gpu_fleck);
  const KtFloat *b = UniformTriple(d, Uni::base), *f = UniformTriple(d, Uni::fleck);
  const KtFloat hn = KtFloat(double(c) * (1 - double(q))), ht = std::min(1.0f, KtFloat(double(c) * (1 + double(q))));
  KtFloat far_base[3], far_fleck[3];
  Blend(far_base, b, f, hn);
  Blend(far_fleck, b, f, ht);
  SetColour(d, Uni::far_base, far_base);
  SetColour(d, Uni::far_fleck, far_fleck);
  SetHPoint(d, Uni::gpu_param, UniformFloat(d, Uni::frequency), UniformFloat(d, Uni::lower), UniformFloat(d, Uni::upper),
            UniformTriple(d, Uni::gpu_param)[3]);
  return KI_STATUS_OK;
}

// a below the noise's lower threshold, b above the upper one.
void calc_colour(KtFloat out[3], const KtFloat P[3], KtFloat frequency, KtFloat lower, KtFloat upper, const KtFloat a[3],
                 const KtFloat b[3]) noexcept {
  const KtFloat at[3] = {P[0] * frequency, P[1] * frequency, P[2] * frequency};
  const KtFloat f = KiSmoothStep(lower, upper, KiNoise3(at));
  for (int i = 0; i < 3; ++i) out[i] = b[i] + (a[i] - b[i]) * (1 - f);
}

// The area of a planar polygon of n vertices in space, measured in the
// coordinate plane that drops the normal's largest component.
double spekl_area3D_Polygon(int n, V3 *V, const KtFloat *Nn) noexcept {
  if (n <= 0) return 0;
  std::copy(V[0], V[0] + 3, V[n]);
  std::copy(V[1], V[1] + 3, V[n + 1]);
  const KtFloat ax = std::fabs(Nn[0]), ay = std::fabs(Nn[1]), az = std::fabs(Nn[2]);
  const int drop = ax > ay && ax > az ? 0 : ay > az ? 1 : 2;
  const int u = drop == 0 ? 1 : 0, v = drop == 2 ? 1 : 2;
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += KtFloat(V[i + 1][u] * (V[i + 2][v] - V[i][v]));
  const KtFloat length = std::sqrt(ax * ax + ay * ay + az * az);
  const KtFloat dropped = drop == 0 ? ax : drop == 1 ? ay : az;
  return std::fabs(sum * (length / (2 * dropped)));
}

// The area of a polygon in the plane (x and y of each point).
double spekl_area2D_Polygon(int n, V3 *V) noexcept {
  if (n <= 0) return 0;
  for (int k = 0; k < 2; ++k) V[n][k] = V[0][k], V[n + 1][k] = V[1][k];
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += KtFloat(V[i + 1][0] * (V[i + 2][1] - V[i][1]));
  return std::fabs(0.5 * sum);
}

// Turns the polygon about its bounding box's centre so that it faces
// along the shading normal Ns instead of the geometric normal Ng.
void spekl_align_poly_with_normal(int n, V3 *V, const KtFloat *Ns, const KtFloat *Ng) noexcept {
  KtFloat axis[3] = {Ns[1] * Ng[2] - Ns[2] * Ng[1], Ns[2] * Ng[0] - Ns[0] * Ng[2], Ns[0] * Ng[1] - Ns[1] * Ng[0]};
  const double length = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] + double(axis[2]) * axis[2]);
  if (length == 0 || n <= 0) return;
  for (KtFloat &a : axis) a = KtFloat(a / length);
  KtDouble centre[3] = {V[0][0], V[0][1], V[0][2]}, turn_axis[3] = {axis[0], axis[1], axis[2]};
  if (n > 1) {
    for (int k = 0; k < 3; ++k) {
      double lo = V[0][k], hi = V[0][k];
      for (int i = 1; i < n; ++i) lo = std::min(lo, double(V[i][k])), hi = std::max(hi, double(V[i][k]));
      centre[k] = (lo + hi) * 0.5;
    }
  }
  KtTransform t = KiTransformCreate();
  if (!t) return;
  KtFloat c[3] = {Ns[1] * axis[2] - Ns[2] * axis[1], Ns[2] * axis[0] - Ns[0] * axis[2], Ns[0] * axis[1] - Ns[1] * axis[0]};
  const double cl = std::sqrt(double(c[0]) * c[0] + double(c[1]) * c[1] + double(c[2]) * c[2]);
  if (cl > 0)
    for (KtFloat &x : c) x = KtFloat(x / cl);
  const KtFloat cg = c[0] * Ng[0] + c[1] * Ng[1] + c[2] * Ng[2], sg = Ns[0] * Ng[0] + Ns[1] * Ng[1] + Ns[2] * Ng[2];
  const double angle = std::atan2(double(cg), double(sg));
  KiTransformRotateAxis(t, centre, turn_axis, angle * 57.29577951308232);
  for (int i = 0; i < n; ++i) {
    KtFloat p[3] = {V[i][0], V[i][1], V[i][2]};
    KiTransformPoint(V[i], p, t);
  }
  KiTransformDestroy(t);
}

// The world area one pixel covers on the polygon under the pixel, by the
// ratio of its world area to its screen area in pixels; false when the
// renderer offers no polygon or its ring cannot be made (*made false).
bool pixel_footprint(const KtShaderGlobals &g, const KtShaderData &d, double &ratio, bool &made) noexcept {
  made = false;
  KtPoly polygon = KiPixelPolygonGet();
  if (!polygon) return false;
  KtFloat Ns[3] = {g.N[0], g.N[1], g.N[2]};
  const double inverse = 1.0 / std::sqrt(double(Ns[0] * Ns[0] + Ns[1] * Ns[1] + Ns[2] * Ns[2]));
  for (KtFloat &x : Ns) x = KtFloat(x * inverse);
  KtSCref ring = KiShadeContextPolygonCreate(KiPixelPrimitiveGet(), polygon);
  if (!ring) return true;
  made = true;
  V3 world[kRoom] = {}, screen[kRoom] = {};
  int n = 0;
  KtSCref r = ring;
  do {
    KiShadeContextGetPw(KiShadeContextReferenceGetShade(r), world[n++]);
    r = KiShadeContextReferenceGetNext(r);
  } while (r && r != ring && n < kMostVertices);
  KiShadeContextPolygonDestroy(ring);
  const double a3 = spekl_area3D_Polygon(n, world, g.Ng);
  spekl_align_poly_with_normal(n, world, Ns, g.Ng);
  for (int i = 0; i < n; ++i) {
    KtFloat h[4] = {0, 0, 0, 1};
    KiViewProjectWorldToScreen(world[i], h);
    screen[i][0] = h[0] / h[3], screen[i][1] = h[1] / h[3];
  }
  const double a2 = spekl_area2D_Polygon(n, screen);
  ratio = a3 == 0 && a2 == 0 ? 0 : KtFloat(a3 / (a2 / double(UniformFloat(d, Uni::pixel_area))));  // 0/0: no fade
  return true;
}

KtStatus fleck_shade(ShadeContext &c) noexcept {
  KtShaderGlobals &g = Globals(c);
  const KtShaderData &d = c.data;
  const KtFloat freq = UniformFloat(d, Uni::frequency), lo = UniformFloat(d, Uni::lower), hi = UniformFloat(d, Uni::upper);
  const KtFloat *b = UniformTriple(d, Uni::base), *f = UniformTriple(d, Uni::fleck);
  double ratio = 0;
  bool made = false;
  if (!ArgBool(d, kArg("analytic anti aliasing")) || !pixel_footprint(g, d, ratio, made)) {
    calc_colour(g.Co, g.P, freq, lo, hi, f, b);
    return KI_STATUS_OK;
  }
  const KtFloat *far_base = UniformTriple(d, Uni::far_base), *far_fleck = UniformTriple(d, Uni::far_fleck);
  if (!made) {
    calc_colour(g.Co, g.P, freq, lo, hi, far_fleck, far_base);
    return KI_STATUS_OK;
  }
  const KtFloat l = KiSmoothStep(UniformFloat(d, Uni::fade_start), UniformFloat(d, Uni::fade_end), KtFloat(ratio));
  KtFloat A[3], B[3];
  Blend(A, f, far_fleck, l);
  Blend(B, b, far_base, l);
  calc_colour(g.Co, g.P, freq, lo, hi, A, B);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "P", "Ng", "N"};
constexpr const char *kLibraries[] = {"KVD noise"};

constexpr ShaderSpec kFleck =
    SlateShader("fleck", KI_SHADER_CLASS_COLOUR, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                {.shade = ShadeEntry<fleck_shade>,
                 .uniforms = DataEntry<fleck_uniforms>,
                 .prerender = DataEntry<fleck_prerender>,
                 .load = DataEntry<fleck_load>,
                 .unload = NothingToDo},
                KV_GPU(fleck_colour, kLibraries), KI_VERSION_KERO78);

}  // namespace

KV_SHADER_ENTRIES(fleck_colour, kFleck)
KtStatus kvs_fleck_colour() noexcept { return RegisterShader(KV_SHADER(fleck_colour)); }
