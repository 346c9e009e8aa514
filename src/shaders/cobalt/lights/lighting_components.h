// C++ only.
/*
** The "lighting components" argument of the Cobalt area-type lights (the
** environment, simple environment, sky, simple sky, area and goniometric
** lights): its three definitions with their masks of allowed bits, the two
** adaptors that bring a value stored by an older version forward (_78r,
** _79r) and the on-set step that turns the current value into the light's
** component flags through the shading core's one bit map (the one the
** Quartz and Amber lights use). Each light lists the definitions it has,
** with its own uids, and names their data indices.
**
** The adaptors run while an instance's arguments are brought up to date;
** the on-set step on the thread that changes or loads the instance.
*/
#ifndef KV_CO_LIGHTING_COMPONENTS_H
#define KV_CO_LIGHTING_COMPONENTS_H

#include "ki/api.h"
#include "ki/cobalt_ids.h"
#include "ki/light_kit.h"
#include "ki/shader_kit.h"
#include "ki/shading_lights.h"

namespace cobalt_components {

constexpr KtNat32 kMask76[] = {KI_COBALT_COMPONENTS_MASK_7_6};
constexpr KtNat32 kMask78[] = {KI_COBALT_COMPONENTS_MASK_7_8};
constexpr KtNat32 kMask79[] = {KI_COBALT_COMPONENTS_MASK_7_9};
// The old "all lighting" bit, which later versions split into its parts.
constexpr KtNat32 kAllLighting = 0x2u;

// The definition at one of its versions; the current one carries the on-set step.
constexpr ParamSpec Definition(KtVersion version, KtNat32 uid, ParamHook on_set = nullptr) {
  const std::span<const KtNat32> mask = version == KI_VERSION_KERO76   ? kMask76
                                        : version == KI_VERSION_KERO78 ? kMask78
                                                                       : kMask79;
  return Local(KI_PARAM_TYPE_LOCAL, "lighting components", light_params::Bits(0x10000), version, uid)
      .with_enum({mask, {}})
      .with_hook(on_set);
}

}  // namespace cobalt_components

// The two forward steps on the values at data indices `from` (older) and
// `to` (newer): _78r splits the old bit 0x2 into 0x70, _79r adds 0x200
// where 0x10 is set. 0.
KI_API KtStatus kv_co_lighting_components_78r(KtShaderData &d, KtNat32 from, KtNat32 to) noexcept;
KI_API KtStatus kv_co_lighting_components_79r(KtShaderData &d, KtNat32 from, KtNat32 to) noexcept;

// The adaptor entries of a light whose three definitions sit at the data
// indices V76, V78 and V79 (registered with versions KI_VERSION_KERO78 and KI_VERSION_KERO79).
template <KtNat32 V76, KtNat32 V78>
KtStatus ki_adaptor_lighting_components_78r(KtShaderData *d) noexcept {
  return d ? kv_co_lighting_components_78r(*d, V76, V78) : KI_STATUS_OK;
}
template <KtNat32 V78, KtNat32 V79>
KtStatus ki_adaptor_lighting_components_79r(KtShaderData *d) noexcept {
  return d ? kv_co_lighting_components_79r(*d, V78, V79) : KI_STATUS_OK;
}

// A light's adaptors are handed its generic light (the instance's data
// field as stored), like its other entries: F adapts the argument data
// the generic light holds. Every light adaptor is registered through it.
template <KtStatus (*F)(KtShaderData *)>
KtStatus kv_co_light_adaptor(KtShaderData *data) noexcept {
  auto *light = reinterpret_cast<KtGenericLight *>(data);
  return light && light->shader_data ? F(light->shader_data) : KI_STATUS_OK;
}

// The on-set step on the current value at data index `current`: an old
// bit 0x2 rewritten in the argument as its parts 0x270 (unless
// `keep_all_bit`, the goniometric light's form), then the component flags
// set from the argument. 0.
KI_API KtStatus ki_on_set_lighting_components(KtGenericLight &light, KtNat32 current, bool keep_all_bit = false) noexcept;

#endif
