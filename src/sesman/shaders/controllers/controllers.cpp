/*
** The six controller interfaces that describe how a session view renders:
** "rendering controller" names a render controller, a GI controller, a
** tone-map and a post-process controller; "render controller" holds the
** three render styles; "GI controller" the radiosity, photon-map and
** final-gather controllers; "radiosity controller" the radiosity control,
** refinement and progress render style. Their arguments are all they
** hold: the session view reads them by name or shader-table index.
**
** Only two compute anything. The tone-map controller's uniforms turn its
** tone shaders into the list "kitonelist" and set the shading module's
** background tone mode (control KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, one
** setting for the process, so the last controller brought up to date
** wins). The post-process controller turns its effects into
** "kipostprocesslist". Each list is the controller's own: a new uniforms
** run or the unload destroys it, never the shaders it references.
**
** Entries run on the thread that resets, loads or unloads the instance.
*/
#include <iterator>

#include "ki/control.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "sesman/shaders/interface_common.h"
#include "sesman/shaders/sesman_shaders.h"
#include "system/kit/cells.h"

using namespace kv_sn_shaders;

namespace {

constexpr KtNat32 kI = KI_TYPE_INTERFACE, kS = KI_TYPE_SHADER;

// Capability lists of the arguments.
constexpr KtNat32 kRenderCtl[] = {16, 128, 302}, kGiCtl[] = {16, 128, 303}, kToneCtl[] = {16, 128, 307},
                  kPostCtl[] = {16, 128, 308}, kRadiosityCtl[] = {16, 128, 304}, kPhotonCtl[] = {16, 128, 305},
                  kGatherCtl[] = {16, 128, 306};
constexpr KtNat32 kRadControl[] = {16, 222}, kRadRefinement[] = {16, 116}, kStyle[] = {16, 117};
constexpr KtNat32 kStandardStyle[] = {16, 117, 243}, kAutoStyle[] = {16, 117, 244}, kActiveStyle[] = {16, 117, 245};
constexpr KtNat32 kToneClass[] = {11}, kEffect[] = {15, 254};
constexpr KtNat32 kBackgroundModes[] = {0, 1, 2};

constexpr ParamSpec kRendering[] = {
    ShaderArg(kFirstControl, "render control", kI, kV706, 58, kRenderCtl),
    ShaderArg(kListed, "GI control", kI, kV706, 59, kGiCtl),
    ShaderArg(kListed, "tone map control", kI, kV706, 60, kToneCtl),
    ShaderArg(kListed, "post process control", kI, kV706, 61, kPostCtl),
};
constexpr ParamSpec kGi[] = {
    ShaderArg(kListed, "radiosity control", kI, kV706, 58, kRadiosityCtl),
    ShaderArg(kListed, "photon map control", kI, kV706, 59, kPhotonCtl),
    ShaderArg(kListed, "final gather control", kI, kV706, 60, kGatherCtl),
};
constexpr ParamSpec kRadiosity[] = {
    ShaderArg(kUser, "radiosity control", kI, kV706, 58, kRadControl),
    ShaderArg(kUser, "radiosity refinement", kI, kV706, 59, kRadRefinement),
    ShaderArg(kListed, "progress render", kI, kV706, 60, kStyle).with_hint_enum({kAutoStyle, {}}),
};
constexpr ParamSpec kRender[] = {
    ShaderArg(kUser, "standard render", kI, kV706, 58, kStyle).with_hint_enum({kStandardStyle, {}}),
    ShaderArg(kUser, "auto render", kI, kV706, 59, kStyle).with_hint_enum({kAutoStyle, {}}),
    ShaderArg(kUser, "active render", kI, kV706, 60, kStyle).with_hint_enum({kActiveStyle, {}}),
};

constexpr ParamSpec kTone[] = {
    ShaderArg(kListed, "primary tone map", kS, kV706, 58, kToneClass),
    ShaderArg(kListed, "secondary tone map", kS, kV706, 59, kToneClass),
    Local(kUser, "apply to background", Enum(2), kV708, 60).with_enum({kBackgroundModes, {}}),
    Local(kReserved, "kitonelist", Null(KI_TYPE_GENERIC_PTR), kV706, 49),
};
constexpr ParamIndices kToneArg{kTone};

constexpr ParamSpec kPost[] = {
    ShaderArg(kListed, "primary effect", kS, kV706, 58, kEffect),
    ShaderArg(kListed, "secondary effect", kS, kV706, 59, kEffect),
    ShaderArg(kListed, "tertiary effect", kS, kV706, 60, kEffect),
    ShaderArg(kListed, "quaternary effect", kS, kV706, 61, kEffect),
    Local(kReserved, "kitonelist", Null(KI_TYPE_GENERIC_PTR), kV706, 49),  // declared, never written here
    Local(kReserved, "kipostprocesslist", Null(KI_TYPE_GENERIC_PTR), kV706, 50),
};
constexpr ParamIndices kPostArg{kPost};

// ---- reference lists ----

// Destroys the list held in the cell (its nodes only) and empties the cell.
template <class E>
void drop_list(KtShaderData &d, E cell) noexcept {
  if (auto list = ArgPointer<_KtShaderRef>(d, cell)) KiShaderReferenceDestroy(list, 0);
  ArgCell(d, cell).value.ptr = nullptr;
}

// A list of references to the non-null shaders of the cells, in order; a
// reference that cannot be made is left out. Stored in `into` (null for none).
template <class E, std::size_t N>
void build_list(KtShaderData &d, const E (&cells)[N], E into) noexcept {
  drop_list(d, into);
  KtShaderRef list = nullptr;
  for (E c : cells)
    if (KtShader s = ArgPointer<_KtShader>(d, c))
      if (KtShaderRef node = KiShaderReferenceCreate(s)) list = KiShaderReferenceAppend(list, node);
  ArgCell(d, into).value.ptr = list;
}

KtStatus tone_uniforms(KtShaderData &d) noexcept {
  build_list(d, {kToneArg("primary tone map"), kToneArg("secondary tone map")}, kToneArg("kitonelist"));
  KtData mode = kv_cell_enum(ArgNat(d, kToneArg("apply to background")));
  return KiControlSet(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, &mode);
}

KtStatus tone_load(KtShaderData &d) noexcept {
  clear_loaded_bit(d);
  ArgCell(d, kToneArg("kitonelist")).value.ptr = nullptr;  // a copy's list is its original's
  return KI_STATUS_OK;
}

KtStatus tone_unload(KtShaderData &d) noexcept {
  drop_list(d, kToneArg("kitonelist"));
  return KI_STATUS_OK;
}

KtStatus post_uniforms(KtShaderData &d) noexcept {
  build_list(d,
             {kPostArg("primary effect"), kPostArg("secondary effect"), kPostArg("tertiary effect"),
              kPostArg("quaternary effect")},
             kPostArg("kipostprocesslist"));
  return KI_STATUS_OK;
}

KtStatus post_load(KtShaderData &d) noexcept {
  clear_loaded_bit(d);
  ArgCell(d, kPostArg("kipostprocesslist")).value.ptr = nullptr;
  return KI_STATUS_OK;
}

KtStatus post_unload(KtShaderData &d) noexcept {
  drop_list(d, kPostArg("kipostprocesslist"));
  return KI_STATUS_OK;
}

KtStatus plain_load(KtShaderData &d) noexcept {
  clear_loaded_bit(d);
  return KI_STATUS_OK;
}

// The four plain controllers shade, update and unload nothing; their load
// clears the loaded bit.
constexpr EntryTable kPlainEntries{
    .shade = shade_nothing, .uniforms = data_nothing, .load = DataEntry<plain_load>, .unload = data_nothing};
constexpr EntryTable kToneEntries{.shade = shade_nothing,
                                  .uniforms = DataEntry<tone_uniforms>,
                                  .load = DataEntry<tone_load>,
                                  .unload = DataEntry<tone_unload>};
constexpr EntryTable kPostEntries{.shade = shade_nothing,
                                  .uniforms = DataEntry<post_uniforms>,
                                  .load = DataEntry<post_load>,
                                  .unload = DataEntry<post_unload>};

constexpr KtNat32 kRenderingFeatures[] = {kControlInterface, 301}, kRenderFeatures[] = {kControlInterface, 302},
                  kGiFeatures[] = {kControlInterface, 303}, kRadiosityFeatures[] = {kControlInterface, 304},
                  kToneFeatures[] = {kControlInterface, 307}, kPostFeatures[] = {kControlInterface, 308};

constexpr ShaderSpec Controller(const char *name, std::span<const ParamSpec> params, EntryTable entries,
                                std::span<const KtNat32> features) {
  return ShaderSpec{.user_name = name,
                    .class_id = KI_SHADER_CLASS_INTERFACE,
                    .version = kV706,
                    .params = params,
                    .default_flags = kFlagsLoaded,
                    .entries = entries,
                    .features = features};
}

constexpr ShaderSpec kRenderingSpec = Controller("rendering controller", kRendering, kPlainEntries, kRenderingFeatures);
constexpr ShaderSpec kRenderSpec = Controller("render controller", kRender, kPlainEntries, kRenderFeatures);
constexpr ShaderSpec kGiSpec = Controller("GI controller", kGi, kPlainEntries, kGiFeatures);
constexpr ShaderSpec kRadiositySpec = Controller("radiosity controller", kRadiosity, kPlainEntries, kRadiosityFeatures);
constexpr ShaderSpec kToneSpec = Controller("tone map controller", kTone, kToneEntries, kToneFeatures);
constexpr ShaderSpec kPostSpec = Controller("post process controller", kPost, kPostEntries, kPostFeatures);

}  // namespace

KV_SHADER_ENTRIES(rendering_controller_interface, kRenderingSpec)
KtStatus kvs_rendering_controller_interf() noexcept { return RegisterShader(KV_SHADER(rendering_controller_interface)); }
KV_SHADER_ENTRIES(render_controller_interface, kRenderSpec)
KtStatus kvs_render_controller_interface() noexcept { return RegisterShader(KV_SHADER(render_controller_interface)); }
KV_SHADER_ENTRIES(GI_controller_interface, kGiSpec)
KtStatus kvs_GI_controller_interface() noexcept { return RegisterShader(KV_SHADER(GI_controller_interface)); }
KV_SHADER_ENTRIES(radiosity_controller_interface, kRadiositySpec)
KtStatus kvs_radiosity_controller_interf() noexcept { return RegisterShader(KV_SHADER(radiosity_controller_interface)); }
KV_SHADER_ENTRIES(tone_map_controller_interface, kToneSpec)
KtStatus kvs_tone_map_controller_interfa() noexcept { return RegisterShader(KV_SHADER(tone_map_controller_interface)); }
KV_SHADER_ENTRIES(post_process_controller_interface, kPostSpec)
KtStatus kvs_post_process_controller_int() noexcept { return RegisterShader(KV_SHADER(post_process_controller_interface)); }
