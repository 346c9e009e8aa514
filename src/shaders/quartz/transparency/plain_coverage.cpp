/*
** "plain coverage" transparency: one coverage (opacity) for the whole
** surface, as the shading global "alpha".
**
** Registration: main thread, start-up. Uniforms on the thread that
** changes the instance; shading on any render thread (it only reads it).
*/
#include <iterator>

#include "ki/quartz_ids.h"
#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki_quartz_gpu_texts.h"

namespace {

constexpr KtNat32 kCoverageLoaded = 0x40u;  // flag word 7
constexpr KtNat32 kGpuUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;

// The default of 1 leaves the surface fully opaque. No code below clamps the value, so the 0 to 1
// range declared here is the only bound this file sets.
constexpr ParamSpec kCoverageParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "coverage", Float(1), KI_VERSION_KERO56, 58).with_range(Limits(0, 1)),
};
constexpr ParamIndices kArg{kCoverageParams};
// Slots index the rows of kCoverageUniforms, so both must keep the same order; count stays last to
// give the number of slots.
enum class Slot { coverage, count };

// Assigns the whole word, so bits already set in it are replaced rather than merged.
KtStatus coverage_load(KtShaderData &d) noexcept {
  d.flags[7] = kCoverageLoaded;
  return KI_STATUS_OK;
}

// Copies the argument into the uniform slot, which coverage_shade does not read; after a change of
// coverage the slot keeps the old value until this runs again.
KtStatus coverage_uniforms(KtShaderData &d) noexcept {
  KtData &cell = UniformCell(d, Slot::coverage);
  SetFloat(cell, ArgFloat(d, kArg("coverage")));
  return KI_STATUS_OK;
}

// Takes the argument itself, not the slot, and overwrites alpha without blending: a coverage of
// 0.25 gives alpha 0.25 whatever it held before.
KtStatus coverage_shade(ShadeContext &c) noexcept {
  static_cast<KtShaderGlobals *>(c.globals)->alpha = ArgFloat(c.data, kArg("coverage"));
  return KI_STATUS_OK;
}

constexpr UniformSpec kCoverageUniforms[] = {{kGpuUniform, KI_TYPE_FLOAT, "Coverage", {}}};
// Catches a slot added without its row, or the reverse, but not two rows swapped.
static_assert(ArgCount<Slot>() == std::size(kCoverageUniforms));
constexpr const char *kCoverageGlobals[] = {"alpha"};

constexpr ShaderSpec kCoverage =
    ShaderRow("plain coverage", KI_SHADER_CLASS_TRANSPARENCY, KI_VERSION_KERO56, {0, 1, 4, 35, 0, 0, 0, 0, 0, 0},
              kCoverageParams, {}, kCoverageUniforms, kCoverageGlobals,
              {.shade = ShadeEntry<coverage_shade>,
               .uniforms = DataEntry<coverage_uniforms>,
               .load = DataEntry<coverage_load>,
               .unload = NothingToDo},
              {GpuKind::kShader, cgki_shader_function_plain_coverage_transparency,
               openglki_shader_function_plain_coverage_transparency});

}  // namespace

KV_SHADER_ENTRIES(plain_coverage, kCoverage)
KtStatus kvs_plain_coverage_transparency() noexcept { return RegisterShader(KV_SHADER(plain_coverage)); }
