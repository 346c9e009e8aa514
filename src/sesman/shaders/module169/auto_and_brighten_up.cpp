/*
** "auto and brighten up": a tone-map controller (capability 307) with
** brightness and contrast. It keeps the render phases' tone list in
** "kitonelist" (references to the shaders of its primary tone map, when
** "auto adjust" is on, and of its secondary tone map; the list owns no
** shader), sends brightness and contrast to the secondary tone map's
** entity once either has been set, and sets the shading module's
** background tone mode at every uniforms run. That mode is process-wide:
** the last controller to run sets it for every view.
**
** Registration: main thread, start-up. Entries: the thread that changes
** the instance; no lock.
*/
#include <iterator>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/shader_table_indices.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "sesman/shaders/arguments/entity_arguments.h"
#include "sesman/shaders/interface_common.h"
#include "sesman/shaders/module169/module169_private.h"
#include "system/kit/cells.h"

// The entries the description gives, defined below.
static KtStatus auto_and_brighten_up_interface_load(KtShaderData *d) noexcept;
static KtStatus auto_and_brighten_up_interface_unload(KtShaderData *d) noexcept;
static KtStatus auto_and_brighten_up_interface_uniforms(KtShaderData *d) noexcept;

namespace {

using namespace kv_sn_shaders;

constexpr KtNat32 kToneController = 307;

enum class Slot : KtNat32 { adjusted, brightness_gain, contrast_gain, count };

constexpr KtNat32 kPrimaryCaps[] = {255}, kSecondaryCaps[] = {256}, kBackground[] = {0, 1, 2};

constexpr ParamSpec kParams[] = {
    Local(kUser, "auto adjust", Bool(true), kV708, 58).with_hook(&ki_on_set_auto_adjust),
    Local(kUser, "brightness", Float(0.0), kV708, 59).with_range(Limits(-10, 10)).with_hook(&ki_on_set_normal_parameter),
    Local(kUser, "contrast", Float(0.0), kV708, 60).with_range(Limits(-10, 10)).with_hook(&ki_on_set_normal_parameter),
    ShaderArg(kListed, "primary tone map", KI_TYPE_INTERFACE, kV708, 61, kPrimaryCaps),
    ShaderArg(kListed, "secondary tone map", KI_TYPE_INTERFACE, kV708, 62, kSecondaryCaps),
    Local(kUser, "apply to background", Enum(2), kV708, 63).with_enum({kBackground, {}}),
    Local(kReserved, "kitonelist", Null(KI_TYPE_GENERIC_PTR), kV708, 49),
};
constexpr ParamIndices kArg{kParams};

constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_BOOLEAN, Bool(false)), Internal(KI_TYPE_FLOAT, Float(1.0)),
                                     Internal(KI_TYPE_FLOAT, Float(1.0))};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

constexpr KtNat32 kFeatures[] = {kControlInterface, kToneController};

constexpr ShaderSpec kSpec = {
    .user_name = "auto and brighten up",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV708,
    .params = kParams,
    .uniforms = kUniforms,
    .default_flags = kFlagsLoaded,
    .shading = ShadingSlots::kBoth,
    .entries = {.shade = shade_nothing,
                .uniforms = auto_and_brighten_up_interface_uniforms,
                .load = auto_and_brighten_up_interface_load,
                .unload = auto_and_brighten_up_interface_unload},
    .features = kFeatures,
};

bool complete(const KtShaderData *d) noexcept {
  return d && d->arg_count >= std::size(kParams) && d->uniform_count >= ArgCount<Slot>();
}

KtShader held(const KtShaderData &d, KtNat32 a) noexcept { return ArgPointer<_KtShader>(d, a); }

// The working shader of the entity that owns the tone map; null when the read fails.
KtShader working_shader(KtShader tone_map) noexcept {
  KtData cell{};
  KtEntity owner = KvShaderGetEntity(tone_map);
  if (!owner || KI_FAILED(KiEntityGetVariable(owner, KI_ENTITY_VAR_WORKING_SHADER, &cell))) return nullptr;
  return static_cast<KtShader>(cell.value.ptr);
}

void drop_tone_list(KtShaderData &d) noexcept {
  KtData &list = ArgCell(d, kArg("kitonelist"));
  if (list.value.ptr) KiShaderReferenceDestroy(static_cast<KtShaderRef>(list.value.ptr), 0);  // the shaders stay
  list.value.ptr = nullptr;
}

}  // namespace

KV_SHADER_ENTRIES(auto_and_brighten_up_interface, kSpec)
KtStatus kvs_auto_and_brighten_up_interf() noexcept { return RegisterShader(KV_SHADER(auto_and_brighten_up_interface)); }

static KtStatus auto_and_brighten_up_interface_load(KtShaderData *d) noexcept {
  if (d) clear_loaded_bit(*d);
  return KI_STATUS_OK;
}

static KtStatus auto_and_brighten_up_interface_unload(KtShaderData *d) noexcept {
  if (complete(d)) drop_tone_list(*d);
  return KI_STATUS_OK;
}

static KtStatus auto_and_brighten_up_interface_uniforms(KtShaderData *d) noexcept {
  if (!complete(d)) return KI_STATUS_OK;
  KtShader secondary = held(*d, kArg("secondary tone map")), primary = held(*d, kArg("primary tone map"));
  if (UniformBool(*d, Slot::adjusted) && secondary) {
    const double b = ArgFloat(*d, kArg("brightness")), c = ArgFloat(*d, kArg("contrast"));
    KtEntity e = KvShaderGetEntity(secondary);
    const double bright = (b + c) * (UniformFloat(*d, Slot::brightness_gain) - 0.5) / 20 + 0.5;
    const double contrast = (c - b) * (UniformFloat(*d, Slot::contrast_gain) - 0.5) / 20 + 0.5;
    kv_sn_argument_set_float(e, KI_SHADER_INDEX_TONE_BRIGHTNESS, static_cast<KtFloat>(bright));
    kv_sn_argument_set_float(e, KI_SHADER_INDEX_TONE_CONTRAST, static_cast<KtFloat>(contrast));
  }
  drop_tone_list(*d);
  KtShaderRef list = nullptr;
  if (primary && ArgBool(*d, kArg("auto adjust")))
    if (KtShader s = working_shader(primary)) list = KiShaderReferenceCreate(s);
  if (secondary)
    if (KtShader s = working_shader(secondary)) list = KiShaderReferenceAppend(list, KiShaderReferenceCreate(s));
  ArgCell(*d, kArg("kitonelist")).value.ptr = list;
  KtData mode = kv_cell_enum(ArgNat(*d, kArg("apply to background")));
  KiControlSet(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, &mode);
  return KI_STATUS_OK;
}

KtStatus ki_on_set_auto_adjust(KtShaderData *d) noexcept {
  if (!complete(d)) return KI_STATUS_OK;
  if (KtShader primary = held(*d, kArg("primary tone map")))
    kv_sn_argument_enable(KvShaderGetEntity(primary), ArgBool(*d, kArg("auto adjust")));
  return KI_STATUS_OK;
}

KtStatus ki_on_set_normal_parameter(KtShaderData *d) noexcept {
  if (complete(d)) UniformCell(*d, Slot::adjusted).value.boolean = KI_TRUE;
  return KI_STATUS_OK;
}
