/*
** "polynomial approximation" tone: the world luminance of a point mapped to
** display luminance through a piecewise-polynomial curve, its chromaticity
** kept. The curve is the instance's table of "interval count" rows of
** ("coefficient count" + 1) doubles, (breakpoint, coefficients), which the
** automatic set-up makes and has a tone post-process fill ("tone linear
** ceiling" by default: straight pieces over ln luminance). The uniforms
** entry keeps the curve's ends and an inverse table for INVERSE.
**
** The tone owns and sizes its table: it records the doubles it allocated
** in the pointer cell's spare word and reads no further, however the
** counts change later (a table some other native code gives has no such
** record and is taken at its counts). Row width is capped: a getter's
** coefficient count past the cap, or a size past memory, is refused.
**
** Registration: main thread, start-up. UNIFORMS, AUTOSETUP and UNLOAD on
** the thread that prepares the render; shading and INVERSE on the render
** threads, reading only.
*/
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>

#include "ki/cobalt_ids.h"
#include "ki/colour.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_setup.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "shaders/cobalt/tone/polynomial_curve.h"
#include "system/kit/cells.h"
#include "system/kit/never.h"

namespace {

using namespace kv_cb_poly;

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kCurveMakers[] = {15, 241};  // a post-process that fills a curve table
constexpr KtNat32 kFeatures[] = {KI_SHADER_CAPABILITY_TONE, 255};  // after the ordinal: the ordinal again
constexpr double kEfficacy = 56.977469626898532;  // 179 / pi
constexpr KtNat32 kDefaultIntervals = 100;

constexpr ParamSpec kParams[] = {
    Local(kLocal, "interval count", Nat(100), KI_VERSION_KERO65, 58)
        .with_range(Limits(1, 1e7, true, false))
        .with_hint(Limits(16, 256)),
    Local(kLocal, "coefficient count", Nat(2), KI_VERSION_KERO65, 59).with_range(Limits(1, 1e7, true, false)),
    Local(kLocal, "polynomial function", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 60),
    Local(kLocal, "logarithm", Bool(true), KI_VERSION_KERO56, 61),
    ToneSetupShaderName("tone linear ceiling", KI_VERSION_KERO56, 62),
    ToneSetupShader(kCurveMakers, KI_VERSION_KERO60, 63),
    OlderToneSetupShader(66),
    Local(kLocal, "interval count", Int(0), KI_VERSION_KERO56, 64),
    Local(kLocal, "coefficient count", Int(0), KI_VERSION_KERO56, 65),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kIntervalVersions[] = {kArg("interval count"), kArg("interval count", 1)};
constexpr KtNat32 kCoefficientVersions[] = {kArg("coefficient count"), kArg("coefficient count", 1)};
constexpr KtNat32 kSetupVersions[] = {kArg("auto setup shader"), kArg("auto setup shader", 1)};
constexpr HistorySpec kHistories[] = {{kIntervalVersions}, {kCoefficientVersions}, {kSetupVersions}};

enum class Slot { x_low, x_last, value_low, value_last, value_high, inverse, unbounded, luminance_out, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_DOUBLE),  Internal(KI_TYPE_DOUBLE),  Internal(KI_TYPE_DOUBLE), Internal(KI_TYPE_DOUBLE),
    Internal(KI_TYPE_DOUBLE),  Internal(KI_TYPE_POINTER), Internal(KI_TYPE_BOOLEAN), Internal(KI_TYPE_BOOLEAN),
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

double SlotDouble(const KtShaderData &d, Slot s) noexcept { return d.uniforms[DataIndex(s)].value.f64; }
void SetDouble(KtShaderData &d, Slot s, double v) noexcept {
  KtData &c = UniformCell(d, s);
  c = KtData{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = v;
}

// The forward table as the arguments give it, or an empty curve when it
// is missing, too wide or larger than what was allocated for it.
Curve Forward(const KtShaderData &d) noexcept {
  const KtData &cell = d.args[kArg("polynomial function")];
  return CurveOf(static_cast<const double *>(cell.value.ptr), ArgNat(d, kArg("interval count")),
                 ArgNat(d, kArg("coefficient count")), cell.reserved);
}
Curve Inverse(const KtShaderData &d, const Curve &f) noexcept {
  return {f.table ? UniformPointer<const double>(d, Slot::inverse) : nullptr, f.rows, f.k};
}

bool ControlOn(KtNat32 id) noexcept {
  KtData c{};
  return KiControlGet(id, &c) == KI_STATUS_OK && c.value.boolean != 0;
}

void FreeInverse(KtShaderData &d) noexcept {
  KiDeallocate(UniformPointer<void>(d, Slot::inverse));
  UniformCell(d, Slot::inverse) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
}

KtStatus poly_load(KtShaderData &d) noexcept {
  UniformCell(d, Slot::inverse) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  UniformCell(d, Slot::unbounded) = kv_cell_boolean(0);
  return KI_STATUS_OK;
}

KtStatus poly_unload(KtShaderData &d) noexcept {
  FreeInverse(d);
  KtData &table = ArgCell(d, kArg("polynomial function"));
  KiDeallocate(table.value.ptr);
  table = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  return KI_STATUS_OK;
}

KtStatus poly_uniforms(KtShaderData &d) noexcept {
  const Curve f = Forward(d);
  if (!f.table) return KI_STATUS_OK;
  const CurveEnds e = EndsOf(f);
  SetDouble(d, Slot::x_low, e.x_low);
  SetDouble(d, Slot::x_last, e.x_last);
  SetDouble(d, Slot::value_low, e.value_low);
  SetDouble(d, Slot::value_last, e.value_last);
  SetDouble(d, Slot::value_high, e.value_high);
  FreeInverse(d);
  UniformCell(d, Slot::inverse) = kv_cell_pointer(KI_TYPE_POINTER, MakeInverse(f));  // null for other widths or memory
  UniformCell(d, Slot::unbounded) = kv_cell_boolean(ControlOn(KI_CONTROL_SHADING_TONE_OPTION));
  UniformCell(d, Slot::luminance_out) = kv_cell_boolean(ControlOn(KI_CONTROL_SHADING_TONE_POLYNOMIAL_OPTION));
  return KI_STATUS_OK;
}

// Co replaced by luminance `Y` at chromaticity (x, y).
void WithLuminance(KtFloat *Co, double x, double y, double Y) noexcept {
  const KtFloat xyz[3] = {KtFloat(x / y * Y), KtFloat(Y), KtFloat((1 - x - y) / y * Y)};
  KiColourXYZToRGBFloatClampNonNegative(xyz, Co);
}

KtStatus poly_shade(ShadeContext &c) noexcept {
  const KtShaderData &d = c.data;
  const Curve f = Forward(d);
  if (!f.table) return KI_STATUS_OK;
  KtFloat *Co = static_cast<KtShaderGlobals *>(c.globals)->Co;
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(Co, xyz);
  const double s = double(xyz[0]) + xyz[1] + xyz[2];
  if (!(s > 1e-7)) return KI_STATUS_OK;
  const double x = xyz[0] / s, y = xyz[1] / s;
  if (!(y > 1e-7)) return KI_STATUS_OK;
  const bool logarithm = ArgBool(d, kArg("logarithm"));
  double L = xyz[1] * kEfficacy;
  if (logarithm) L = std::log(L);
  const KtNat32 row = L < SlotDouble(d, Slot::x_low)     ? 0
                      : L >= SlotDouble(d, Slot::x_last) ? f.rows - 1
                                                         : binary_search(f, L);
  KV_HOT_ASSERT(row < f.rows);  // a row of the table's "interval count"
  double v = apply_expression(f, row, L, UniformPointer<const double>(d, Slot::inverse));
  double low = SlotDouble(d, Slot::value_low), high = SlotDouble(d, Slot::value_high);
  if (logarithm) v = std::exp(v), low = std::exp(low), high = std::exp(high);
  double out;
  if (UniformBool(d, Slot::unbounded))
    out = v;
  else if (UniformBool(d, Slot::luminance_out))
    out = low < 100 ? std::fmin(std::fmax(v, low), high) * 0.01 : high;
  else
    out = Normalised(v, low, high);
  WithLuminance(Co, x, y, out);
  return KI_STATUS_OK;
}

KtStatus poly_inverse(KtShaderData &d) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  const Curve f = Forward(d), inv = Inverse(d, f);
  if (!g || !inv.table) return KI_STATUS_OK;
  KtFloat xyz[3];
  KiColourRGBFloatToXYZ(g->Co, xyz);
  const double s = double(xyz[0]) + xyz[1] + xyz[2];
  if (!(std::fabs(s) >= 0.0001)) return KI_STATUS_OK;
  const double x = xyz[0] / s, y = xyz[1] / s;
  if (!(std::fabs(y) >= 0.0001)) return KI_STATUS_OK;
  const bool unbounded = UniformBool(d, Slot::unbounded);
  double D = xyz[1];
  if (!unbounded) D = std::fmin(std::fmax(D, 0.0), 1.0);
  const double low = SlotDouble(d, Slot::value_low), high = SlotDouble(d, Slot::value_high);
  if (ArgBool(d, kArg("logarithm"))) {
    if (!unbounded) D = D * (std::exp(high) - std::exp(low)) + std::exp(low);
    D = std::log(D);
  } else if (!unbounded) {
    D = D * (high - low) + low;
  }
  const KtNat32 row = D < low                                   ? 0
                      : D >= SlotDouble(d, Slot::value_last)    ? inv.rows - 1
                                                                : binary_search(inv, D);
  KV_HOT_ASSERT(row < inv.rows);
  double w = apply_expression(inv, row, D, f.table);
  if (ArgBool(d, kArg("logarithm"))) w = std::exp(w);
  WithLuminance(g->Co, x, y, w / kEfficacy);
  return KI_STATUS_OK;
}

using ToneParameterFn = KtStatus (*)(KtShader shader, const char *name, KtData *value);
ToneParameterFn Predefined(KtShader pp, const char *name) noexcept {
  KtData cell{};
  KtBoolean found = 0;
  if (KiShaderGetPredefinedArg(pp, name, &cell, &found) != KI_STATUS_OK || !found) return nullptr;
  return reinterpret_cast<ToneParameterFn>(cell.value.ptr);
}

// A new table for the post-process to fill, recorded as the tone's own in
// place of the old one; false when its size cannot be had (the old table
// stays when memory ran out, so the tone keeps mapping by it).
bool NewTable(KtShaderData &d, KtNat32 n, KtNat32 k) noexcept {
  KtData &table = ArgCell(d, kArg("polynomial function"));
  const std::size_t doubles = TableDoubles(n, k);
  void *block = doubles ? KiAllocate(doubles * sizeof(double)) : nullptr;
  if (!block && doubles) return false;
  KiDeallocate(table.value.ptr);
  table = kv_cell_pointer(KI_TYPE_POINTER, block);
  if (!block) return false;
  table.reserved = KtNat32(doubles);  // TableDoubles keeps it within 32 bits
  return true;
}

// The curve made by the set-up post-process over a render of the view. The
// counts and the table go straight into the tone's own arguments.
KtStatus poly_autosetup(KtShaderData &d) noexcept {
  KtAutoSetupContext setup = KiShaderAutoSetupGet();
  KtShader given = ArgPointer<_KtShader>(d, kArg("auto setup shader"));
  const char *name = ArgCell(d, kArg("auto setup shader name")).value.str;
  KtShader pp = given ? given : KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name ? name : "");
  if (!pp)  // the database reported a missing one; no render for nothing to run
    return name && KvShaderExists(KI_SHADER_CLASS_POSTPROCESS, name) ? KI_STATUS_NO_MEMORY : KI_STATUS_OK;
  KtStatus status = KvMemoryPart(KiShaderAutoSetup(pp, setup));
  const KtStatus bound = KiShaderAutoSetupSetBuffer(setup);
  status |= KvMemoryPart(bound);
  if (bound == KI_STATUS_OK) {
    KtData &intervals = ArgCell(d, kArg("interval count"));
    if (intervals.value.n32 == 0) intervals.value.n32 = kDefaultIntervals;
    const KtNat32 n = intervals.value.n32;
    bool run = true;
    if (const ToneParameterFn set = Predefined(pp, "tone parameter set")) {
      if (const ToneParameterFn get = Predefined(pp, "tone parameter get")) {
        KtData k{};
        if (!KI_FAILED(get(pp, "coeff count", &k))) ArgCell(d, kArg("coefficient count")).value.n32 = k.value.n32;
      }
      run = NewTable(d, n, ArgNat(d, kArg("coefficient count")));
      if (run) {
        KtData table = kv_cell_pointer(KI_TYPE_POINTER, ArgPointer<void>(d, kArg("polynomial function")));
        KtData count = kv_cell_nat32(n);
        set(pp, "polynomial function", &table);
        set(pp, "interval count", &count);
      } else {
        status = KI_STATUS_NO_MEMORY;  // a post-process never gets a table that is not there
      }
    }
    if (run) status |= KvMemoryPart(KiShaderAutoSetupPostProcess(pp));
  }
  KiShaderAutoSetupResetBuffer(setup);
  if (!given) KiShaderDestroy(pp);
  return status;
}

const ShaderSpec kPolynomial = ShaderRow("polynomial approximation", KI_SHADER_CLASS_TONE, KI_VERSION_KERO56,
                                         {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kToneGlobals,
                                         {.shade = ShadeEntry<poly_shade>,
                                          .inverse = DataEntry<poly_inverse>,
                                          .autosetup = DataEntry<poly_autosetup>,
                                          .uniforms = DataEntry<poly_uniforms>,
                                          .load = DataEntry<poly_load>,
                                          .unload = DataEntry<poly_unload>},
                                         {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(polynomial_approximation_tone, kPolynomial)
KtStatus kvs_polynomial_approximation_to() noexcept { return RegisterShader(KV_SHADER(polynomial_approximation_tone)); }
