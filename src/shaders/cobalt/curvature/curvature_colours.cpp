/*
** The curvature colours: false colour by one of the curvature globals the
** shading core fills at the point ("kgauss" Gaussian, "kmean" mean, "kabs"
** absolute curvature), for judging how smooth a modelled surface is.
** "absolute curvature", "gaussian curvature" and "mean curvature" put
** their curvature on a hue scale, red at the minimum through yellow,
** green, cyan and blue to magenta at the maximum. "geometric curvature" lets the user choose the
** curvature, the colours below and above the range, and a continuous
** blend or a number of bands, from a colour array or between the two
** colours.
**
** Everything an instance shades with is in its own uniform slots (the
** curvature type in effect and its one-colour table included), so two
** instances never see each other's settings. A table of more than one
** colour belongs to its instance from one uniforms call to the next or to
** its unload.
**
** Registration: main thread, start-up. UNIFORMS, LOAD, UNLOAD and the
** adaptor on the thread that changes, resets or loads the instance;
** shading on any render thread, reading the slots only.
*/
#include <cmath>
#include <cstring>

#include "ki/cobalt_ids.h"
#include "ki/colour.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr KtInt32 kMostDivisions = 10000000;  // "curvature division"'s range

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr LimitSpec kOpen = Limits(-kUnbounded, kUnbounded, false, false);
constexpr LimitSpec kAtLeastZero = Limits(0, kUnbounded, true, false);
constexpr DefaultFlagWords kFlags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0};
constexpr KtFloat kRed[3] = {1, 0, 0}, kMagenta[3] = {1, 0, 1};

void set_colour(KtFloat *out, const KtFloat *c) noexcept { std::memcpy(out, c, 3 * sizeof(KtFloat)); }
KtData colour_cell(const KtFloat *c) noexcept { return kv_cell_triple(KI_TYPE_COLOUR, c[0], c[1], c[2]); }

// K of the hue scale: 1 / |max - min|, 1 for an empty range.
KtFloat scale_of(double lo, double hi) noexcept { return lo == hi ? 1.0f : KtFloat(1 / std::fabs(hi - lo)); }

// The hue scale from red at `lo` to magenta at `hi`; in an empty range a
// point at the limit is above it, or below it when `red_first`.
void hue_scale(KtFloat *Co, double c, double lo, double hi, double k, bool red_first = false) noexcept {
  if (red_first && c <= lo) return set_colour(Co, kRed);
  if (c >= hi) return set_colour(Co, kMagenta);
  if (c <= lo) return set_colour(Co, kRed);
  const KtFloat hls[3] = {KtFloat((c - lo) * k * 300), 0.5f, 1.0f};
  KiColourHLSToRGBFloat(hls, Co);
}

enum class HueSlot { scale, count };
constexpr UniformSpec kHueUniforms[] = {Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<HueSlot>() == std::size(kHueUniforms));

// Both hue-scale shaders keep their current range at data indices 0 and 1.
enum class HueArg { min, max };

KtStatus hue_uniforms(KtShaderData &d) noexcept {
  UniformCell(d, HueSlot::scale) = kv_cell_float(scale_of(ArgFloat(d, HueArg::min), ArgFloat(d, HueArg::max)));
  return KI_STATUS_OK;
}

// The scale of the curvature global K.
template <KtFloat KtShaderGlobals::*K, bool kRedFirst = false>
KtStatus hue_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  hue_scale(g.Co, g.*K, ArgFloat(c.data, HueArg::min), ArgFloat(c.data, HueArg::max),
            UniformFloat(c.data, HueSlot::scale), kRedFirst);
  return KI_STATUS_OK;
}

// ---- "absolute curvature" ----

constexpr ParamSpec kAbsoluteParams[] = {
    FloatParam(kLocal, "min curvature", 0, KI_VERSION_KERO60, 58, kAtLeastZero, Limits(0, 10)),
    FloatParam(kLocal, "max curvature", 0.01, KI_VERSION_KERO60, 59, kAtLeastZero, Limits(0, 10)),
    FloatParam(kLocal, "max curvature", 0.01, KI_VERSION_KERO56, 61, kAtLeastZero),
    FloatParam(kLocal, "min curvature", -0.0001, KI_VERSION_KERO56, 60, kAtLeastZero),
};
constexpr ParamIndices kAbs{kAbsoluteParams};
static_assert(kAbs("min curvature") == DataIndex(HueArg::min) && kAbs("max curvature") == DataIndex(HueArg::max));
constexpr KtNat32 kAbsMin[] = {kAbs("min curvature"), kAbs("min curvature", 1)};
constexpr KtNat32 kAbsMax[] = {kAbs("max curvature"), kAbs("max curvature", 1)};
constexpr HistorySpec kAbsoluteHistories[] = {{kAbsMin}, {kAbsMax}};
constexpr const char *kAbsoluteGlobals[] = {"Co", "kabs"};

constexpr ShaderSpec kAbsolute = ShaderRow("absolute curvature", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56, kFlags,
                                           kAbsoluteParams, kAbsoluteHistories, kHueUniforms, kAbsoluteGlobals,
                                           Shading<hue_shade<&KtShaderGlobals::kabs>, hue_uniforms>());

// ---- "gaussian curvature" ----

constexpr ParamSpec kGaussianParams[] = {
    FloatParam(kLocal, "min curvature", -0.0001, KI_VERSION_KERO56, 58, kOpen, Limits(-10, 10)),
    FloatParam(kLocal, "max curvature", 0.01, KI_VERSION_KERO56, 59, kOpen, Limits(-10, 10)),
};
constexpr ParamIndices kGauss{kGaussianParams};
static_assert(kGauss("min curvature") == DataIndex(HueArg::min) && kGauss("max curvature") == DataIndex(HueArg::max));
constexpr const char *kGaussianGlobals[] = {"Co", "kgauss"};

constexpr ShaderSpec kGaussian =
    ShaderRow("gaussian curvature", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56, kFlags, kGaussianParams, {},
              kHueUniforms, kGaussianGlobals, Shading<hue_shade<&KtShaderGlobals::kgauss>, hue_uniforms>());

// ---- "mean curvature" ----

// The current range accepts any value; the first release's only values of
// at least 0, for all its negative default.
constexpr ParamSpec kMeanParams[] = {
    FloatParam(kLocal, "min curvature", -0.0015, KI_VERSION_KERO60, 58, kOpen, Limits(-10, 10)),
    FloatParam(kLocal, "max curvature", 3, KI_VERSION_KERO60, 59, kOpen, Limits(-10, 10)),
    FloatParam(kLocal, "max curvature", 3, KI_VERSION_KERO56, 61, kAtLeastZero, Limits(0, 10)),
    FloatParam(kLocal, "min curvature", -0.0015, KI_VERSION_KERO56, 60, kAtLeastZero, Limits(0, 10)),
};
constexpr ParamIndices kMean{kMeanParams};
static_assert(kMean("min curvature") == DataIndex(HueArg::min) && kMean("max curvature") == DataIndex(HueArg::max));
constexpr KtNat32 kMeanMin[] = {kMean("min curvature"), kMean("min curvature", 1)};
constexpr KtNat32 kMeanMax[] = {kMean("max curvature"), kMean("max curvature", 1)};
constexpr HistorySpec kMeanHistories[] = {{kMeanMin}, {kMeanMax}};
constexpr const char *kMeanGlobals[] = {"Co", "kmean"};

// The span in single precision.
KtStatus mean_uniforms(KtShaderData &d) noexcept {
  const KtFloat span = std::fabs(ArgFloat(d, HueArg::max) - ArgFloat(d, HueArg::min));
  UniformCell(d, HueSlot::scale) = kv_cell_float(span != 0 ? 1 / span : 1.0f);
  return KI_STATUS_OK;
}

constexpr ShaderSpec kMeanCurvature =
    ShaderRow("mean curvature", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56, kFlags, kMeanParams, kMeanHistories,
              kHueUniforms, kMeanGlobals,
              {.shade = ShadeEntry<hue_shade<&KtShaderGlobals::kmean, true>>, .uniforms = DataEntry<mean_uniforms>});

// ---- "geometric curvature" ----

constexpr KtNat32 kCurvatureTypes[] = {0, 1, 2};  // Gaussian, absolute, mean
constexpr const char *kTypeNames[] = {"gaussian", "absolute", "mean"};

// "colour array" is a float array cell: its count of floats bounds what may
// be read, three to a colour.
constexpr ParamSpec kGeometricParams[] = {
    Local(kLocal, "curvature type", Enum(0), KI_VERSION_KERO70, 58).with_enum({kCurvatureTypes, {}}),
    FloatParam(kLocal, "min cut off", -0.0001, KI_VERSION_KERO56, 59, kOpen, Limits(-10, 10)),
    FloatParam(kLocal, "max cut off", 0.0001, KI_VERSION_KERO56, 60, kOpen, Limits(-10, 10)),
    ColourParam("min cut off colour", Colour(0, 0, 0), KI_VERSION_KERO56, 61),
    ColourParam("max cut off colour", Colour(1, 1, 1), KI_VERSION_KERO56, 62),
    RangedParam(kLocal, "curvature division", Int(0), KI_VERSION_KERO60, 63,
                Limits(-kMostDivisions, kMostDivisions, false, false), Limits(0, 20)),
    Local(kLocal, "colour array", Null(KI_TYPE_FLOAT_ARRAY), KI_VERSION_KERO56, 64),
    Local(kLocal, "curvature division", Int(0), KI_VERSION_KERO56, 66),
    Local(kLocal, "curvature type", Text("gaussian"), KI_VERSION_KERO56, 65),
};
constexpr ParamIndices kGeo{kGeometricParams};
constexpr KtNat32 kTypeVersions[] = {kGeo("curvature type"), kGeo("curvature type", 1)};
constexpr KtNat32 kDivisionVersions[] = {kGeo("curvature division"), kGeo("curvature division", 1)};
constexpr HistorySpec kGeometricHistories[] = {{kTypeVersions}, {kDivisionVersions}};
constexpr const char *kGeometricGlobals[] = {"Co", "kgauss", "kmean", "kabs"};

enum class Geo { lo, hi, width, division, table, table_count, lo_colour, hi_colour, type, single, count };
constexpr UniformSpec kGeometricUniforms[] = {
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT, Float(1e-5)),
    Internal(KI_TYPE_INT32, Int(1)),
    Internal(KI_TYPE_GENERIC_PTR),
    Internal(KI_TYPE_INT32, Int(0)),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_INT32, Int(0)),  // the curvature type in effect
    Internal(KI_TYPE_COLOUR),         // the table's colour when it has one
};
static_assert(ArgCount<Geo>() == std::size(kGeometricUniforms));

void release_table(KtShaderData &d) noexcept {
  if (UniformCell(d, Geo::table_count).value.i32 > 1) KiDeallocate(UniformPointer<void>(d, Geo::table));
  UniformCell(d, Geo::table) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  UniformCell(d, Geo::table_count) = kv_cell_int32(0);
}

KtStatus geometric_uniforms(KtShaderData &d) noexcept {
  KtFloat lo_colour[3], hi_colour[3];
  set_colour(lo_colour, ArgTriple(d, kGeo("min cut off colour")));
  set_colour(hi_colour, ArgTriple(d, kGeo("max cut off colour")));
  KiShadeApplyGlobalGamma(lo_colour);
  KiShadeApplyGlobalGamma(hi_colour);
  UniformCell(d, Geo::lo_colour) = colour_cell(lo_colour);
  UniformCell(d, Geo::hi_colour) = colour_cell(hi_colour);
  const double lo = ArgFloat(d, kGeo("min cut off")), hi = ArgFloat(d, kGeo("max cut off"));
  const KtInt32 n = ArgInt(d, kGeo("curvature division"));
  const double span = std::fabs(hi - lo);
  UniformCell(d, Geo::lo) = kv_cell_float(KtFloat(lo));
  UniformCell(d, Geo::hi) = kv_cell_float(KtFloat(hi));
  UniformCell(d, Geo::width) = kv_cell_float(KtFloat(n > 0 ? span / n : lo == hi ? 1 : 1 / span));
  UniformCell(d, Geo::division) = kv_cell_int32(n);
  UniformCell(d, Geo::type) = kv_cell_int32(ArgInt(d, kGeo("curvature type")));
  release_table(d);

  const KtData &array = ArgCell(d, kGeo("colour array"));
  const KtFloat *given = array.type == KI_TYPE_FLOAT_ARRAY ? static_cast<const KtFloat *>(array.value.array.data) : nullptr;
  if (given && n > 0 && uint64_t(n) * 3 > array.value.array.count) return KI_STATUS_BAD_ARGUMENT;  // more colours than it holds
  KtFloat single[3];
  if (n == 1) {
    for (int i = 0; i < 3; ++i) single[i] = given ? given[i] : (lo_colour[i] + hi_colour[i]) / 2;
    UniformCell(d, Geo::single) = colour_cell(single);
    UniformCell(d, Geo::table_count) = kv_cell_int32(1);
    return KI_STATUS_OK;
  }
  if (n <= 1) return KI_STATUS_OK;
  // Past its range (an old version's or an unchecked value) no table is made: plain bands, not gigabytes.
  if (n > kMostDivisions) return KI_STATUS_BAD_ARGUMENT;
  auto *table = static_cast<KtFloat *>(KiAllocate(size_t(n) * 3 * sizeof(KtFloat)));
  if (!table) return KI_STATUS_OK;  // no table: the shading takes the plain bands
  for (KtInt32 k = 0; k < n; ++k)
    for (int i = 0; i < 3; ++i)
      table[3 * k + i] = given ? given[3 * k + i] : lo_colour[i] + (hi_colour[i] - lo_colour[i]) * KtFloat(k + 1) / n;
  UniformCell(d, Geo::table) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, table);
  UniformCell(d, Geo::table_count) = kv_cell_int32(n);
  return KI_STATUS_OK;
}

KtStatus geometric_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const KtInt32 type = d.uniforms[DataIndex(Geo::type)].value.i32;
  const double curvature = type == 1 ? g.kabs : type == 2 ? g.kmean : g.kgauss;
  const double lo = UniformFloat(d, Geo::lo), hi = UniformFloat(d, Geo::hi);
  const KtFloat *c6 = UniformTriple(d, Geo::lo_colour), *c7 = UniformTriple(d, Geo::hi_colour);
  if (curvature <= lo) return set_colour(g.Co, c6), KI_STATUS_OK;
  if (curvature >= hi) return set_colour(g.Co, c7), KI_STATUS_OK;
  const double w = UniformFloat(d, Geo::width);
  const KtInt32 n = d.uniforms[DataIndex(Geo::division)].value.i32;
  if (n <= 0) {  // a continuous blend
    for (int i = 0; i < 3; ++i) g.Co[i] = KtFloat(c6[i] + (curvature - lo) * w * (c7[i] - c6[i]));
    return KI_STATUS_OK;
  }
  // Band k holds (lo + k w, lo + (k + 1) w].
  // Clamped in double, so a NaN or a huge quotient (a zero width) is never turned into an int.
  const double band = std::ceil((curvature - lo) / w);
  const KtInt32 k = !(band >= 1) ? 0 : band >= double(n) ? n - 1 : KtInt32(band) - 1;
  const KtInt32 count = d.uniforms[DataIndex(Geo::table_count)].value.i32;
  if (count == 1) return set_colour(g.Co, UniformTriple(d, Geo::single)), KI_STATUS_OK;
  if (const KtFloat *table = UniformPointer<const KtFloat>(d, Geo::table); table && count == n)
    return set_colour(g.Co, table + 3 * k), KI_STATUS_OK;
  for (int i = 0; i < 3; ++i) g.Co[i] = c6[i] + (c7[i] - c6[i]) * KtFloat(k + 1) / n;
  return KI_STATUS_OK;
}

KtStatus geometric_load(KtShaderData &d) noexcept {
  UniformCell(d, Geo::table) = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  UniformCell(d, Geo::table_count) = kv_cell_int32(0);
  return KI_STATUS_OK;
}

KtStatus geometric_unload(KtShaderData &d) noexcept {
  release_table(d);
  return KI_STATUS_OK;
}

// The first release named the curvature type by a text; a text it did not
// know leaves the type as it is.
KtStatus geometric_adaptor(KtShaderData &d) noexcept {
  const char *old = ArgCell(d, kGeo("curvature type", 1)).value.str;
  for (KtNat32 i = 0; old && i < std::size(kTypeNames); ++i)
    if (std::strcmp(old, kTypeNames[i]) == 0) ArgCell(d, kGeo("curvature type")).value.n32 = kCurvatureTypes[i];
  return KI_STATUS_OK;
}

}  // namespace

// The adaptor of the first release's arguments, under the name the database journals.
inline KtStatus ki_adaptor_function_geometric_curvature_colour_56r(KtShaderData *d) noexcept {
  return DataEntry<geometric_adaptor>(d);
}

namespace {

constexpr AdaptorSpec kGeometricAdaptors[] = {{ki_adaptor_function_geometric_curvature_colour_56r, KI_VERSION_KERO56}};

const ShaderSpec kGeometric = {
    .user_name = "geometric curvature",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = KI_VERSION_KERO56,
    .params = kGeometricParams,
    .histories = kGeometricHistories,
    .uniforms = kGeometricUniforms,
    .globals = kGeometricGlobals,
    .default_flags = kFlags,
    .entries = {.shade = ShadeEntry<geometric_shade>,
                .uniforms = DataEntry<geometric_uniforms>,
                .load = DataEntry<geometric_load>,
                .unload = DataEntry<geometric_unload>},
    .adaptors = kGeometricAdaptors,
};

}  // namespace

KV_SHADER_ENTRIES(absolute_curvature_colour, kAbsolute)
KV_SHADER_ENTRIES(gaussian_curvature_colour, kGaussian)
KV_SHADER_ENTRIES(geometric_curvature_colour, kGeometric)
KV_SHADER_ENTRIES(mean_curvature_colour, kMeanCurvature)
KtStatus kvs_absolute_curvature_colour() noexcept { return RegisterShader(KV_SHADER(absolute_curvature_colour)); }
KtStatus kvs_gaussian_curvature_colour() noexcept { return RegisterShader(KV_SHADER(gaussian_curvature_colour)); }
KtStatus kvs_geometric_curvature_colour() noexcept { return RegisterShader(KV_SHADER(geometric_curvature_colour)); }
KtStatus kvs_mean_curvature_colour() noexcept { return RegisterShader(KV_SHADER(mean_curvature_colour)); }
