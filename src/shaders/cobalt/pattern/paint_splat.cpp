/*
** "wrapped paint splat": round, ragged splats of paint on (s, t). The
** plane is cut into square cells; a cell may hold one splat whose centre,
** radius, outline and colour (between two colours) come from noise of the
** cell, so the pattern is fixed by the arguments. Outside the splats the
** point keeps the colour it arrives with ("Ci"). The full entry softens
** the edges by the pixel's footprint and fades into the mean colour where
** splats grow too small to see. No GPU text.
**
** Cell coordinates stay floats (floor taken as a float), so far-off
** texture coordinates need no integer conversion.
**
** Registration: main thread, start-up. Uniforms outside rendering; shading
** on any render thread (it reads the instance and writes the thread's "Co").
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/parameter.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_antialias.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr LimitSpec kUnit = Limits(0, 1);

// "shape detail" and the scale each appear twice, the current row above the older one. Lookups
// without an index rely on that order.
constexpr ParamSpec kParams[] = {
    StandardTemplate(KI_PARAM_SCALE_ID, 58, Float(0.02), KI_VERSION_KERO76),
    FloatParam(kLocal, "density", 0.2, KI_VERSION_KERO75, 59, kUnit),
    FloatParam(kLocal, "size variance", 0.1, KI_VERSION_KERO75, 60, kUnit),
    ColourParam("colour 1", Colour(1, 1, 1), KI_VERSION_KERO75, 61),
    ColourParam("colour 2", Colour(1, 1, 1), KI_VERSION_KERO75, 62),
    FloatParam(kLocal, "shape detail", 1, KI_VERSION_KERO76, 63, Limits(0, 10), kUnit),
    FloatParam(kLocal, "shape detail", 1, KI_VERSION_KERO75, 65, Limits(0, kUnbounded, true, false), kUnit),
    StandardTemplate(KI_PARAM_SCALE_ID, 64, Float(1), KI_VERSION_KERO75),
};
constexpr ParamIndices kArg{kParams};
// Row number of the older scale, written by hand: it is the last of the eight rows, so adding or
// removing a row above it means changing this number too.
constexpr KtNat32 kOldScale = 7;
constexpr KtNat32 kScaleVersions[] = {kArg(KI_PARAM_SCALE_ID), kOldScale};
constexpr KtNat32 kDetailVersions[] = {kArg("shape detail"), kArg("shape detail", 1)};
constexpr HistorySpec kHistories[] = {{kScaleVersions}, {kDetailVersions}};

// Entry by entry, the order must follow the types in kUniforms. The assertion below compares the
// counts only.
enum class Slot { cells, cell_size, offset, mean_colour, coverage, frequency, smallest, largest, colour1, colour2, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_INT32), Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),  Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR), Internal(KI_TYPE_COLOUR),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

KtFloat uf(const KtShaderData &d, Slot s) noexcept { return UniformFloat(d, s); }
const KtFloat *ut(const KtShaderData &d, Slot s) noexcept { return UniformTriple(d, s); }
// y and z are stored for colours alone; for a float the two defaults are ignored and the rest of
// the cell stays as it was.
void put(KtShaderData &d, Slot s, KtNat32 type, KtFloat x, KtFloat y = 0, KtFloat z = 0) noexcept {
  KtData &c = UniformCell(d, s);
  c.type = type, c.value.f[0] = x;
  if (type == KI_TYPE_COLOUR) c.value.f[1] = y, c.value.f[2] = z;
}

// Keeps a radius between 0.00001 and 2. The lower end doubles as "no splat": splat_of rejects a
// radius that is not above it.
KtFloat radius_limit(KtFloat r) noexcept { return r < 0.00001f ? 0.00001f : r > 2 ? 2.0f : r; }

// Works out everything that does not depend on the shaded point. The colours come first, since the
// mean further down is taken from their cells after gamma.
KtStatus splat_uniforms(KtShaderData &d) noexcept {
  for (auto [slot, arg] : {std::pair{Slot::colour1, kArg("colour 1")}, std::pair{Slot::colour2, kArg("colour 2")}}) {
    const KtFloat *c = ArgTriple(d, arg);
    put(d, slot, KI_TYPE_COLOUR, c[0], c[1], c[2]);
    KiShadeApplyGlobalGamma(UniformCell(d, slot).value.f);
  }
  KtData &cells = UniformCell(d, Slot::cells);
  cells.type = KI_TYPE_INT32, cells.value.i32 = 1;
  put(d, Slot::cell_size, KI_TYPE_FLOAT, 1);
  const KtFloat density = ArgFloat(d, kArg("density"));
  // "size variance" lowers the small end only. A density of 0.2 with a variance of 0.1 gives radii
  // from 0.18 to 0.22 of a cell.
  const KtFloat smallest = radius_limit((1 - ArgFloat(d, kArg("size variance"))) * density);
  const KtFloat largest = radius_limit(1.1f * density);
  put(d, Slot::smallest, KI_TYPE_FLOAT, smallest);
  put(d, Slot::largest, KI_TYPE_FLOAT, largest);
  const double detail = ArgFloat(d, kArg("shape detail"));
  // Shifts the noise that places the splats. It depends on the detail and both radii, so changing
  // density, variance or detail rearranges the splats, while changing colours or scale does not.
  put(d, Slot::offset, KI_TYPE_FLOAT,
      14.71f * KiTurbulence2(detail * 41.5 + 0.13, smallest * 113.1 + largest * 171.7, 10));
  const KtFloat *a = ut(d, Slot::colour1), *b = ut(d, Slot::colour2);
  put(d, Slot::mean_colour, KI_TYPE_COLOUR, b[0] + (a[0] - b[0]) * 0.5f, b[1] + (a[1] - b[1]) * 0.5f,
      b[2] + (a[2] - b[2]) * 0.5f);
  const KtFloat h = smallest + (largest - smallest) * 0.5f;
  // A quarter of the area of a disc with the middle radius, in cells of area 1. A middle radius of
  // 0.2 gives about 0.031.
  put(d, Slot::coverage, KI_TYPE_FLOAT, static_cast<KtFloat>((h * 3.141592653589793) * h * 0.25));
  const double scale = ArgFloat(d, kArg(KI_PARAM_SCALE_ID));
  // The second branch uses the divisor the first one has at its limit, so a density of zero does
  // not divide by zero.
  const double m = static_cast<double>(density) > 0.000001 ? scale / (density * 1.1) : scale / 0.0000011000000238418578;
  const double x = 0.5 * m;
  // Cells per unit of s and t. Scale 0.02 and density 0.2 give m 0.0909, x 0.04545 and a frequency
  // of 22. The largest radius, 0.22 of a cell, is then 0.01 in texture units, half the scale, so
  // density changes the spacing and not the largest size. A scale of zero ends at the cap.
  put(d, Slot::frequency, KI_TYPE_FLOAT, x < 0.000001 ? 1000000.0f : static_cast<KtFloat>(1 / x));
  return KI_STATUS_OK;
}

// One cell's splat about the point (d, b) in cell units.
struct Splat {
  double A, B;
  // Already bent by the outline noise at the shaded point, so the same splat has different radii
  // for different points.
  KtFloat r;
  KtFloat colour[3];
};

// Placing, base radius and colour depend only on the cell and the uniforms, so every point that
// looks at a cell finds the same splat there; the outline alone depends on the point. False means
// an empty cell, with out left unwritten.
bool splat_of(const KtShaderData &s, KtFloat X, KtFloat Y, KtFloat d, KtFloat b, Splat &out) noexcept {
  const double o = uf(s, Slot::offset), x = X, y = Y, size = uf(s, Slot::cell_size);
  if (!(KiNoise2(o + 3 * x, 2.4 * y) > 0.2f)) return false;
  double A = (x + 0.5) * size, B = size * (y + 0.5);
  const KtFloat lo = uf(s, Slot::smallest), hi = uf(s, Slot::largest);
  KtFloat r = lo + (hi - lo) * KiNoise2(A * 22.1 + o, B * 23.7);
  // With a density of zero both radii sit at the lower limit, so every cell ends here and no splat
  // is drawn.
  if (!(r > 0.00001f)) return false;
  // Room for moving the centre off the middle of its cell; it shrinks as the splat grows. A radius
  // of 0.5 gives 0.9, and from a radius of 1 upwards the centre stays put.
  const KtFloat q = (static_cast<KtFloat>(size) - r) * 1.8f;
  if (q > 0) {
    A += (2 * KiNoise2(o + (x + 0.5), y + 0.5) - 1) * q;
    B += (2 * KiNoise2(x + 1.5, (y + 4) + o) - 1) * q;
  }
  const KtFloat detail = ArgFloat(s, kArg("shape detail"));
  if (detail > 0) {
    // Dividing by the radius ties the size of the bumps to the size of the splat, so small splats
    // are as ragged as large ones. With detail 1, a noise of 0.75 makes the radius 1.25 times as
    // large; a detail of 0 leaves true circles.
    const double k = 2 * detail / r;
    r = (1 + detail * (KiNoise2(k * d, k * b) - 0.5f)) * r;
  }
  const KtFloat n = KiNoise2(x + 3.2, y + 0.3);
  const KtFloat *c1 = ut(s, Slot::colour1), *c2 = ut(s, Slot::colour2);
  for (int i = 0; i < 3; ++i) out.colour[i] = c2[i] + (c1[i] - c2[i]) * n;
  out.A = A, out.B = B, out.r = r;
  return true;
}

struct Cell {
  KtFloat d, b, cx, cy;
};
// Position in cell units and the cell it falls in. At frequency 22 an s of 0.1 gives 2.2 and cell
// 2, and an s of -0.1 gives -2.2 and cell -3; truncating instead would make the cells on both
// sides of zero share a number.
Cell cell_of(const KtShaderData &s, const KtShaderGlobals &g) noexcept {
  const KtFloat f = uf(s, Slot::frequency), per = static_cast<KtFloat>(s.uniforms[DataIndex(Slot::cells)].value.i32);
  const KtFloat d = f * g.s, b = f * g.t;
  return {d, b, std::floor(d * per), std::floor(per * b)};
}

// Without an incoming colour the ground is black.
void incoming(const KtShaderGlobals &g, KtFloat C[3]) noexcept {
  for (int i = 0; i < 3; ++i) C[i] = g.Ci ? g.Ci[i] : 0.0f;
}

KtStatus splat_preview(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const Cell p = cell_of(c.data, g);
  KtFloat C[3];
  incoming(g, C);
  // Centres are moved out of the middle of their cells, so splats of neighbouring cells can cover
  // this point. Where splats overlap, the later cell lies on top; splat_full walks the cells in
  // the same order, so both entries stack them alike.
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) {
      Splat s;
      if (!splat_of(c.data, static_cast<KtFloat>(i) + p.cx, static_cast<KtFloat>(j) + p.cy, p.d, p.b, s)) continue;
      const double e = (p.d - s.A) * (p.d - s.A) + (p.b - s.B) * (p.b - s.B);
      if (static_cast<double>(s.r) * s.r > e) std::copy(s.colour, s.colour + 3, C);
    }
  std::copy(C, C + 3, g.Co);
  return KI_STATUS_OK;
}

KtStatus splat_full(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const Cell p = cell_of(d, g);
  // Stays zero when the footprint cannot be had, which leaves the narrowest edge and no fading.
  KtFloat F = 0;
  if (KtDouble range[4]; KiShadingSTRange(range) == KI_STATUS_OK)
    F = static_cast<KtFloat>(std::max(range[1] - range[0], range[3] - range[2]));
  F *= uf(d, Slot::frequency);
  // Half the width of the soft edge, in cells: 0.625 of the footprint and at least 0.01. A
  // footprint of 0.2 gives 0.125.
  const KtFloat w = F * 1.25f > 0.02f ? F * 1.25f * 0.5f : 0.01f;
  KtFloat C[3], M[3];
  incoming(g, C);
  const KtFloat *mean = ut(d, Slot::mean_colour), coverage = uf(d, Slot::coverage);
  for (int i = 0; i < 3; ++i) M[i] = C[i] + (mean[i] - C[i]) * coverage;
  // From four cells per pixel on, the mean is returned without visiting any cell. Written as a
  // negation so that a footprint that is not a number ends here too.
  if (!(F < 4)) {
    std::copy(M, M + 3, g.Co);
    return KI_STATUS_OK;
  }
  // k2 rises from 0 at a footprint of 0.5 to 1 at 4, where the early return above takes over, so
  // the fade meets the plain mean without a jump.
  const auto k1 = static_cast<KtFloat>(F * 1.6), k2 = (F - 0.5f) / 3.5f;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) {
      Splat s;
      if (splat_of(d, static_cast<KtFloat>(i) + p.cx, static_cast<KtFloat>(j) + p.cy, p.d, p.b, s)) {
        const KtFloat edge = s.r + w;
        const double e = (p.d - s.A) * (p.d - s.A) + (p.b - s.B) * (p.b - s.B);
        if (static_cast<double>(edge) * edge > e) {
          if (edge > F) {
            // Zero inside the splat, where its colour replaces C, and one at the outer edge, where
            // C is kept.
            const KtFloat a = KiSmoothStep(std::max(s.r - w, 0.0f), std::min(edge, 1.0f), std::sqrt(e));
            for (int k = 0; k < 3; ++k) C[k] = s.colour[k] + (C[k] - s.colour[k]) * a;
          } else {
            // A splat no wider than the pixel has no edge worth tracing, so it adds a flat share
            // instead: radius 0.2 at footprint 1 weighs 0.2 / 1.6, or 0.125.
            for (int k = 0; k < 3; ++k) C[k] = C[k] + (s.colour[k] - C[k]) * (s.r / k1);
          }
        }
      }
      if (F > 0.5f)
        for (int k = 0; k < 3; ++k) C[k] = C[k] + (M[k] - C[k]) * k2;
    }
  std::copy(C, C + 3, g.Co);
  return KI_STATUS_OK;
}

// The globals the entries touch: cell_of reads s and t, incoming reads Ci, and both entries write
// Co.
constexpr const char *kGlobals[] = {"Ci", "Co", "s", "t"};
constexpr KtNat32 kFeatures[] = {KI_COBALT_CAPABILITY_OVERPAINT};

constexpr ShaderSpec kSpec = ShaderRow(
    "wrapped paint splat", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO75, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0}, kParams,
    kHistories, kUniforms, kGlobals,
    {.preview = ShadeEntry<splat_preview>, .full = ShadeEntry<splat_full>, .uniforms = DataEntry<splat_uniforms>}, {},
    kFeatures);

}  // namespace

KV_SHADER_ENTRIES(wrapped_paint_splat_colour, kSpec)
KtStatus kvs_wrapped_paint_splat_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_paint_splat_colour)); }
