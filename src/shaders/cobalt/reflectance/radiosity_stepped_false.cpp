/*
** "radiosity stepped false": light levels shown as false colour. The
** photometric luminance (179 Y) of the diffuse light at a point, or of the
** light the surface reflects, falls into one of up to nine equal steps
** between a minimum and a maximum, on a linear or a logarithmic scale, each
** step with its colour; below and above the range two colours of their own.
**
** Each instance owns its colour table and the texels the real-time
** renderer reads (9 for the Cg rectangle texture, 16 for the GLSL
** one-dimensional texture, padded with white), in one block made by load
** and freed by unload, so two instances never show each other's colours;
** the texture descriptors point into it and are made again at every
** uniforms run.
**
** Registration: main thread, start-up. Load, uniforms and unload outside
** rendering; shading on any render thread (it only reads the instance).
*/
#include <algorithm>
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/lookup_texture_kit.h"
#include "ki/memory.h"
#include "ki/parameter.h"
#include "ki/photo.h"
#include "ki/quartz_param_ids.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_texture.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki_cobalt_gpu_texts.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtNat32 kSteps = 9, kGlslTexels = 16;

constexpr ParamSpec kParams[] = {
    RangedParam(kLocal, "steps", Int(9), KI_VERSION_KERO56, 58, Limits(1, 9)),
    FloatParam(kLocal, "min", 0, KI_VERSION_KERO56, 59, FromZero()),
    FloatParam(kLocal, "max", 1, KI_VERSION_KERO56, 60, FromZero()),
    ColourParam("min colour", Colour(0, 0, 1), KI_VERSION_KERO56, 61),
    ColourParam("max colour", Colour(1, 0, 0), KI_VERSION_KERO56, 62),
    ColourParam("colour 1", Colour(0, 0.2, 0.8), KI_VERSION_KERO56, 63),
    ColourParam("colour 2", Colour(0, 0.4, 0.6), KI_VERSION_KERO56, 64),
    ColourParam("colour 3", Colour(0, 0.6, 0.4), KI_VERSION_KERO56, 65),
    ColourParam("colour 4", Colour(0, 0.8, 0.2), KI_VERSION_KERO56, 66),
    ColourParam("colour 5", Colour(0, 1, 0), KI_VERSION_KERO56, 67),
    ColourParam("colour 6", Colour(0.2, 0.8, 0), KI_VERSION_KERO56, 68),
    ColourParam("colour 7", Colour(0.4, 0.6, 0), KI_VERSION_KERO56, 69),
    ColourParam("colour 8", Colour(0.6, 0.4, 0), KI_VERSION_KERO56, 70),
    ColourParam("colour 9", Colour(0.8, 0.2, 0), KI_VERSION_KERO56, 71),
    Local(kLocal, "incident", Bool(false), KI_VERSION_KERO56, 72),
    Local(kLocal, "logarithmic", Bool(false), KI_VERSION_KERO60, 73),
    StandardTemplate(KI_PARAM_DIFFUSE_FACTOR_ID, 74, Float(1), KI_VERSION_KERO60),
    ReflectanceKd(),
    ReflectanceKt(),
    FloatParam(kLocal, "diffuse factor", 1, KI_VERSION_KERO56, 75, Limits(0, 1)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kDiffuseVersions[] = {kArg(KI_PARAM_DIFFUSE_FACTOR_ID), kArg("diffuse factor")};
constexpr HistorySpec kHistories[] = {{kDiffuseVersions}};

enum class Slot { table, scale, offset, min_colour, max_colour, cg_texture, glsl_texture, data_set1, min_max,
                  gpu_min_colour, gpu_max_colour, count };
constexpr UniformSpec kUniforms[] = {
    Internal(KI_TYPE_POINTER),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_FLOAT),
    Internal(KI_TYPE_COLOUR),
    Internal(KI_TYPE_COLOUR),
    {KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_TEXTURE, KI_TYPE_POINTER, "ColoursLookUpTable", {}},
    {KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2 | KI_PARAM_TYPE_TEXTURE, KI_TYPE_POINTER, "ColoursLookUpTable", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "data_set1", {}},
    {kGpuUniform, KI_TYPE_HPOINT, "MinMaxData", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "MinColour", {}},
    {kGpuUniform, KI_TYPE_COLOUR, "MaxColour", {}},
};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The instance's colours: the table (the first 108 bytes, what slot 0
// points at) and the two texel runs the texture descriptors read.
struct Colours {
  KtFloat table[kSteps][3];
  KtFloat cg_colours[kSteps][3];
  KtFloat glsl_colours[kGlslTexels][3];
};
static_assert(offsetof(Colours, table) == 0 && sizeof(Colours::table) == 108);

// The real-time requirements: "Co" and "Diffuse".
constexpr KtNat32 kLoadedFlags = KI_COBALT_STEPPED_FALSE_LOADED_FLAGS;

void drop_textures(KtShaderData &d) noexcept {
  for (Slot s : {Slot::cg_texture, Slot::glsl_texture}) {
    KtData &c = UniformCell(d, s);
    if (c.value.ptr) KiTextureInfoDestroy(static_cast<KtTextureInfo *>(c.value.ptr), 0);  // the data are the block's
    c.type = KI_TYPE_POINTER, c.value.ptr = nullptr;
  }
}

KtStatus stepped_load(KtShaderData &d) noexcept {
  KtData &table = UniformCell(d, Slot::table);
  table.type = KI_TYPE_POINTER;
  table.value.ptr = KiAllocate(sizeof(Colours));
  for (Slot s : {Slot::cg_texture, Slot::glsl_texture}) UniformCell(d, s).type = KI_TYPE_POINTER, UniformCell(d, s).value.ptr = nullptr;
  d.flags[7] = kLoadedFlags;
  return KI_STATUS_OK;
}

KtStatus stepped_unload(KtShaderData &d) noexcept {
  drop_textures(d);
  KtData &table = UniformCell(d, Slot::table);
  KiDeallocate(table.value.ptr);
  table.value.ptr = nullptr;
  return KI_STATUS_OK;
}

void gamma_colour(const KtData &arg, KtFloat out[3]) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = arg.value.f[i];
  KiShadeApplyGlobalGamma(out);
}
void put_colour(KtData &cell, const KtFloat c[3]) noexcept {
  cell.type = KI_TYPE_COLOUR;
  for (int i = 0; i < 3; ++i) cell.value.f[i] = c[i];
}

KtNat32 steps_of(const KtShaderData &d) noexcept {
  return static_cast<KtNat32>(std::clamp(ArgInt(d, kArg("steps")), 1, static_cast<KtInt32>(kSteps)));
}

KtStatus stepped_uniforms(KtShaderData &d) noexcept {
  const KtFloat diffuse = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID));
  SetArgFloat(d, kArg(kReflectanceKd), diffuse);
  auto *colours = UniformPointer<Colours>(d, Slot::table);
  if (!colours) return KI_STATUS_OK;
  KtFloat c[3];
  gamma_colour(ArgCell(d, kArg("min colour")), c);
  put_colour(UniformCell(d, Slot::min_colour), c);
  gamma_colour(ArgCell(d, kArg("max colour")), c);
  put_colour(UniformCell(d, Slot::max_colour), c);
  for (KtNat32 i = 0; i < kSteps; ++i) gamma_colour(d.args[kArg("colour 1") + i], colours->table[i]);
  const KtNat32 n = steps_of(d);
  // A range given upside down is put right in the instance itself.
  KtFloat &lo = ArgCell(d, kArg("min")).value.f32, &hi = ArgCell(d, kArg("max")).value.f32;
  if (lo > hi) std::swap(lo, hi);
  const bool logarithmic = ArgBool(d, kArg("logarithmic"));
  double offset = 0, scale = n;
  if (hi > lo) {
    double span = static_cast<double>(hi) - lo;
    if (logarithmic) {
      offset = std::log(static_cast<double>(lo) + 1);
      span = std::log(static_cast<double>(hi) + 1) - offset;
    }
    scale = n / span;
  }
  SetUniformFloat(d, Slot::scale, static_cast<KtFloat>(scale));
  SetUniformFloat(d, Slot::offset, static_cast<KtFloat>(offset));
  for (KtNat32 i = 0; i < kGlslTexels; ++i)
    for (int k = 0; k < 3; ++k) {
      if (i < kSteps) colours->cg_colours[i][k] = colours->table[i][k];
      colours->glsl_colours[i][k] = i < kSteps ? colours->table[i][k] : 1.0f;
    }
  KtData &set1 = UniformCell(d, Slot::data_set1);
  set1.type = KI_TYPE_HPOINT;
  set1.value.f[0] = ArgBool(d, kArg("incident")) ? 1.0f : -1.0f, set1.value.f[1] = logarithmic ? 1.0f : -1.0f;
  set1.value.f[2] = diffuse, set1.value.f[3] = UniformFloat(d, Slot::scale);
  KtData &range = UniformCell(d, Slot::min_max);
  range.type = KI_TYPE_HPOINT;
  range.value.f[0] = lo, range.value.f[1] = hi, range.value.f[2] = UniformFloat(d, Slot::offset), range.value.f[3] = 0;
  put_colour(UniformCell(d, Slot::gpu_min_colour), UniformTriple(d, Slot::min_colour));
  put_colour(UniformCell(d, Slot::gpu_max_colour), UniformTriple(d, Slot::max_colour));
  drop_textures(d);
  UniformCell(d, Slot::cg_texture).value.ptr = LookupTextureInfo(colours->cg_colours, 4, 1, kSteps, 1);
  UniformCell(d, Slot::glsl_texture).value.ptr = LookupTextureInfo(colours->glsl_colours, 0, 1, kGlslTexels, 1);
  return KI_STATUS_OK;
}

KtStatus stepped_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const auto *colours = UniformPointer<const Colours>(d, Slot::table);
  if (!colours) return KI_STATUS_OK;
  KtFloat D[3] = {0, 0, 0};
  KiDiffuseTerm(D);
  if (ArgBool(d, kArg("incident"))) {
    for (int i = 0; i < 3; ++i) g.Co[i] = D[i];
  } else {
    const KtFloat k = ArgFloat(d, kArg(KI_PARAM_DIFFUSE_FACTOR_ID));
    for (int i = 0; i < 3; ++i) g.Co[i] = k * D[i] * g.Co[i];
  }
  const KtFloat L = KiPhotoConvertToPhoto(g.Co), lo = ArgFloat(d, kArg("min")), hi = ArgFloat(d, kArg("max"));
  const KtFloat *out;
  if (L <= lo) {
    out = UniformTriple(d, Slot::min_colour);
  } else if (L >= hi) {
    out = UniformTriple(d, Slot::max_colour);
  } else {
    const double u = ArgBool(d, kArg("logarithmic")) ? std::log(static_cast<double>(L) + 1) - UniformFloat(d, Slot::offset)
                                                      : static_cast<double>(L) - lo;
    const double step = u * UniformFloat(d, Slot::scale);
    const KtNat32 last = steps_of(d) - 1;
    // A luminance that is no number shows the first step.
    const KtNat32 i = step >= 0 ? static_cast<KtNat32>(std::min(step, static_cast<double>(last))) : 0;
    out = colours->table[i];
  }
  for (int i = 0; i < 3; ++i) g.Co[i] = out[i];
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co"};

constexpr ShaderSpec kStepped = ShaderRow("radiosity stepped false", KI_SHADER_CLASS_REFLECTANCE, KI_VERSION_KERO56,
                                          {0, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, kHistories, kUniforms, kGlobals,
                                          Shading<stepped_shade, stepped_uniforms, stepped_load, stepped_unload>(),
                                          KV_GPU(radiosity_stepped_false_reflectance));

}  // namespace

KV_SHADER_ENTRIES(radiosity_stepped_false_reflectance, kStepped)
KtStatus kvs_radiosity_stepped_false_ref() noexcept { return RegisterShader(KV_SHADER(radiosity_stepped_false_reflectance)); }
