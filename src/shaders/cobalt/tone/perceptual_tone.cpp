/*
** "perceptual" tone: every point's colour mapped to display range by the
** post-process module's perceptual tone-mapping operator, which the
** instance owns (uniform slot 0, with its parameter record in slot 1,
** both from load to unload). The operator's tables come from the
** automatic set-up: the view rendered into a set-up buffer and the
** "perceptual setup" post-process run over it with the operator handed
** to it. Until then the operator only scales a colour whose largest
** component passes 1 down to 1. Arguments changed later are staged in
** the operator and take effect at its next set-up.
**
** The operator is reached through module 68's call-backs. Registration:
** main thread, start-up. UNIFORMS and AUTOSETUP on the thread that
** prepares the render (they write the operator); shading and INVERSE on
** the render threads, reading it only.
*/
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/memory.h"
#include "ki/postprocess_calls.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kSetsUp[] = {15, 265};     // a post-process that sets up a perceptual operator
constexpr KtNat32 kFeatures[] = {KI_SHADER_CAPABILITY_TONE, 264};  // after the ordinal: the ordinal again

constexpr ParamSpec kParams[] = {
    Local(kLocal, "exposure", Float(0), KI_VERSION_KERO82, 58).with_range(Limits(-8, 8)).with_hint(Limits(-2, 2)),
    Local(kLocal, "saturation", Float(1), KI_VERSION_KERO82, 59).with_range(Limits(0, 2)).with_hint(Limits(0.8, 1)),
    Local(kLocal, "contrast", Float(0), KI_VERSION_KERO82, 60).with_range(Limits(-2, 2)).with_hint(Limits(-0.5, 0.5)),
    Local(kLocal, "shift", Float(0), KI_VERSION_KERO82, 61).with_range(Limits(-1, 1)).with_hint(Limits(-0.2, 0.2)),
    Local(kLocal, "brightness", Float(0.15), KI_VERSION_KERO82, 62).with_range(Limits(0, 1)).with_hint(Limits(0, 0.35)),
    ToneSetupShaderName("perceptual setup", KI_VERSION_KERO82, 63),
    ToneSetupShader(kSetsUp, KI_VERSION_KERO82, 64),
};
constexpr ParamIndices kArg{kParams};

enum class Slot { op, record, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_POINTER), Internal(KI_TYPE_POINTER)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// The operator's parameters in the order its SetParameters reads them
// (not the arguments' order).
struct PerceptualRecord {
  KtFloat exposure, contrast, saturation, shift, brightness;
};
static_assert(sizeof(PerceptualRecord) == 20, "the operator reads five floats");

KtPerceptualToneMappingOperator *Operator(const KtShaderData &d) noexcept {
  return UniformPointer<KtPerceptualToneMappingOperator>(d, Slot::op);
}

KtStatus perceptual_load(KtShaderData &d) noexcept {
  const auto pp = KvPostprocessCalls::fetch();
  UniformCell(d, Slot::op) = kv_cell_pointer(KI_TYPE_POINTER, pp.create ? pp.create() : nullptr);
  UniformCell(d, Slot::record) = kv_cell_pointer(KI_TYPE_POINTER, KiAllocate(sizeof(PerceptualRecord)));
  return KI_STATUS_OK;  // without either the other entries do nothing
}

KtStatus perceptual_unload(KtShaderData &d) noexcept {
  if (KtPerceptualToneMappingOperator *op = Operator(d)) {
    if (const auto destroy = KvPostprocessCalls::fetch().destroy) destroy(op);
    UniformCell(d, Slot::op) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  }
  if (void *record = UniformPointer<void>(d, Slot::record)) {
    KiDeallocate(record);
    UniformCell(d, Slot::record) = kv_cell_pointer(KI_TYPE_POINTER, nullptr);
  }
  return KI_STATUS_OK;
}

// Stages the arguments in the operator; its next set-up takes them.
KtStatus perceptual_uniforms(KtShaderData &d) noexcept {
  auto *record = UniformPointer<PerceptualRecord>(d, Slot::record);
  KtPerceptualToneMappingOperator *op = Operator(d);
  if (!op || !record) return KI_STATUS_OK;
  *record = {ArgFloat(d, kArg("exposure")), ArgFloat(d, kArg("contrast")), ArgFloat(d, kArg("saturation")),
             ArgFloat(d, kArg("shift")) * 0.2f, ArgFloat(d, kArg("brightness")) * 0.5f};
  const auto set = KvPostprocessCalls::fetch().set_parameters;
  return set ? set(op, reinterpret_cast<const KtPerceptualToneMappingParameters *>(record)) : KI_STATUS_OK;
}

KtStatus perceptual_shade(ShadeContext &c) noexcept {
  const KtPerceptualToneMappingOperator *op = Operator(c.data);
  const auto apply = KvPostprocessCalls::fetch().apply;
  if (!op || !apply) return KI_STATUS_OK;
  KtFloat *Co = static_cast<KtShaderGlobals *>(c.globals)->Co;
  return apply(op, Co, Co);
}

KtStatus perceptual_inverse(KtShaderData &d) noexcept {
  KtShaderGlobals *g = KiShaderGetGlobals();
  const KtPerceptualToneMappingOperator *op = Operator(d);
  const auto inverse = KvPostprocessCalls::fetch().apply_inverse;
  if (g && op && inverse) inverse(op, g->Co, g->Co);
  return KI_STATUS_OK;
}

// The operator handed to the set-up post-process through its "setup data",
// which builds the tables from a render of the view; nothing is rendered
// when no such post-process can be had.
KtStatus perceptual_autosetup(KtShaderData &d) noexcept {
  perceptual_uniforms(d);
  const ToneValue handed[] = {{"setup data", kv_cell_pointer(KI_TYPE_POINTER, Operator(d))}};
  KtStatus ran_out = KI_STATUS_OK;
  SetUpThroughPostProcess(ArgPointer<_KtShader>(d, kArg("auto setup shader")),
                          ArgCell(d, kArg("auto setup shader name")).value.str, handed, {}, nullptr, false, &ran_out);
  return ran_out;
}

const ShaderSpec kPerceptual = ShaderRow("perceptual", KI_SHADER_CLASS_TONE, KI_VERSION_KERO82,
                                         {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kToneGlobals,
                                         {.shade = ShadeEntry<perceptual_shade>,
                                          .inverse = DataEntry<perceptual_inverse>,
                                          .autosetup = DataEntry<perceptual_autosetup>,
                                          .uniforms = DataEntry<perceptual_uniforms>,
                                          .load = DataEntry<perceptual_load>,
                                          .unload = DataEntry<perceptual_unload>},
                                         {}, kFeatures);

}  // namespace

KV_SHADER_ENTRIES(perceptual_tone, kPerceptual)
KtStatus kvs_perceptual_tone() noexcept { return RegisterShader(KV_SHADER(perceptual_tone)); }
