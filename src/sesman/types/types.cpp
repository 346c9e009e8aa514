/*
** The entity types' least layers: every type sub-module creates its
** classes (type index and class name) and their type-data free lists, and
** destroys them at shut-down. The behaviour of a type arrives with its own
** layer (the directory and reference types have theirs in their own
** folders; the orientation's is in orientation/). The light-primitive and
** radiosity sub-modules keep their slots; the geometry factory's is in geometry/.
**
** Runs on the thread that starts and stops the engine.
*/
#include <cstring>

#include "ki/memory.h"
#include "system/kit/cells.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "sesman/types/control_interface/control_interface.h"
#include "sesman/types/decal/decal.h"
#include "sesman/types/environment/environment.h"
#include "sesman/types/fgbg/fgbg.h"
#include "sesman/types/interface_records.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/material/material.h"
#include "sesman/types/plugin/plugin_entity.h"
#include "sesman/types/postprocess/postprocess.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/procedural_geometry/procedural_geometry.h"
#include "sesman/types/render_style/render_style.h"
#include "sesman/types/rpc_object/rpc_object.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/scene/scenery.h"
#include "sesman/types/scheme/scheme.h"
#include "sesman/types/session/session.h"
#include "sesman/types/shader/shader_type.h"
#include "sesman/types/texture_space/texture_space.h"
#include "sesman/types/tone_map/tone_map.h"
#include "sesman/types/types_private.h"
#include "sesman/types/unknown/unknown_type.h"
#include "sesman/types/view_config/view_config.h"

namespace {

// The sub-modules: slot and classes.
constexpr KvSnTypeModule kPrimModule{&KtSesmanVars::prim, {&kv_sn_primitive_type, nullptr}};
// Each entry pairs a slot member of the engine's variables with one or two type descriptions. A
// null second description means the sub-module has a single class, and code that walks specs has
// to skip it.
constexpr KvSnTypeModule kSessModule{&KtSesmanVars::sess, {&kv_sn_session_type, nullptr}};
constexpr KvSnTypeModule kSchemModule{&KtSesmanVars::schem, {&kv_sn_scheme_type, nullptr}};
// The order inside the braces gives the index that kv_sn_type_class takes: here index 0 is the
// material class and index 1 the shader class. Swapping them would hand callers the other class.
constexpr KvSnTypeModule kMatModule{&KtSesmanVars::mat, {&kv_sn_material_type, &kv_sn_shader_type}};
constexpr KvSnTypeModule kLightModule{&KtSesmanVars::light, {&kv_sn_light_studio_type, &kv_sn_light_type}};
constexpr KvSnTypeModule kFgbgModule{&KtSesmanVars::fgbg, {&kv_sn_foreground_type, &kv_sn_background_type}};
constexpr KvSnTypeModule kSceneModule{&KtSesmanVars::scene, {&kv_sn_scene_type, &kv_sn_scenery_type}};
constexpr KvSnTypeModule kTexspModule{&KtSesmanVars::texsp, {&kv_sn_texture_space_type, nullptr}};
constexpr KvSnTypeModule kEnvmpModule{&KtSesmanVars::envmp, {&kv_sn_environment_type, nullptr}};
constexpr KvSnTypeModule kStyleModule{&KtSesmanVars::style, {&kv_sn_render_style_type, nullptr}};
constexpr KvSnTypeModule kRadrcModule{&KtSesmanVars::radrc, {&kv_sn_radiosity_ref_type, &kv_sn_radiosity_control_type}};
constexpr KvSnTypeModule kDecalModule{&KtSesmanVars::decal, {&kv_sn_decal_type, nullptr}};
constexpr KvSnTypeModule kUnknwModule{&KtSesmanVars::unknw, {&kv_sn_unknown_type, nullptr}};
constexpr KvSnTypeModule kRpcntModule{&KtSesmanVars::rpcnt, {&kv_sn_rpc_object_type, nullptr}};
constexpr KvSnTypeModule kVwcfgModule{&KtSesmanVars::vwcfg, {&kv_sn_view_config_type, nullptr}};
constexpr KvSnTypeModule kPlugModule{&KtSesmanVars::plug, {&kv_sn_plugin_type, nullptr}};
constexpr KvSnTypeModule kPgeomModule{&KtSesmanVars::pgeom, {&kv_sn_procedural_geometry_type, nullptr}};
constexpr KvSnTypeModule kPostModule{&KtSesmanVars::post, {&kv_sn_postprocess_type, nullptr}};
constexpr KvSnTypeModule kToneModule{&KtSesmanVars::tone, {&kv_sn_tone_map_type, nullptr}};
constexpr KvSnTypeModule kControlIfModule{&KtSesmanVars::control_if, {&kv_sn_control_interface_type, nullptr}};

// Serves the variable lookup below, not the start or stop, which go through the functions
// generated per sub-module. A module left out here would still start, but its variable rows would
// not be found.
constexpr const KvSnTypeModule *kModules[] = {
    &kPrimModule,  &kSessModule,  &kSchemModule, &kMatModule,   &kLightModule, &kFgbgModule,  &kSceneModule,
    &kTexspModule, &kEnvmpModule, &kStyleModule, &kRadrcModule, &kDecalModule, &kUnknwModule, &kRpcntModule,
    &kVwcfgModule, &kPlugModule,  &kPgeomModule, &kPostModule,  &kToneModule,  &kControlIfModule};

}  // namespace

// Searches the constexpr type descriptions and not the started slots, so the answer does not
// depend on whether a module has been initialised.
KtNat32 kv_sn_type_variable_rows(KtNat32 type_index, const KvVariableKey **rows) noexcept {
  std::span<const KvVariableKey> found;
  // Does not stop at a match: a later description with the same type index would replace an
  // earlier one, so the result relies on type indices being unique among the modules.
  auto look = [&](const KvSnTypeModule &m) {
    for (const TypeModuleSpec *spec : m.specs)
      if (spec && spec->type_index == type_index) found = spec->variables;
  };
  for (const KvSnTypeModule *m : kModules) look(*m);
  // These two modules are defined in their own folders and reached through accessors, so they
  // cannot stand in the constexpr table above and are looked at separately.
  look(kv_sn_reference_module());
  look(kv_sn_directory_module());
  // Written on a miss too: the default span gives a null pointer and the function returns 0, so a
  // caller that loops up to the count needs no extra test. A null rows asks for the number alone.
  if (rows) *rows = found.data();
  return KtNat32(found.size());
}

// Pastes the sub-module's short name into three function names, so KV_SN_TYPE_SUB_MODULE(prim,
// kPrimModule) defines kv_sn_prim_initialise, kv_sn_prim_purge and kv_sn_prim_terminate. The names
// have to match the declarations in types_private.h.
#define KV_SN_TYPE_SUB_MODULE(sub, module)                                                          \
  KtStatus kv_sn_##sub##_initialise() noexcept { return kv_sn_type_module_initialise(module); } \
  KtStatus kv_sn_##sub##_purge() noexcept { return kv_sn_type_module_purge(module); }           \
  KtStatus kv_sn_##sub##_terminate() noexcept { return kv_sn_type_module_terminate(module); }
// The macro makes no update function. A sub-module that needs one defines it by hand, as the
// session does two lines below.
KV_SN_TYPE_SUB_MODULE(prim, kPrimModule)
KV_SN_TYPE_SUB_MODULE(sess, kSessModule)
KtStatus kv_sn_sess_update() noexcept { return kv_sn_type_module_update(kSessModule); }
KV_SN_TYPE_SUB_MODULE(schem, kSchemModule)
KV_SN_TYPE_SUB_MODULE(mat, kMatModule)
KV_SN_TYPE_SUB_MODULE(light, kLightModule)
KV_SN_TYPE_SUB_MODULE(fgbg, kFgbgModule)
KV_SN_TYPE_SUB_MODULE(scene, kSceneModule)
KV_SN_TYPE_SUB_MODULE(texsp, kTexspModule)
KV_SN_TYPE_SUB_MODULE(envmp, kEnvmpModule)
KV_SN_TYPE_SUB_MODULE(style, kStyleModule)
KV_SN_TYPE_SUB_MODULE(radrc, kRadrcModule)
KV_SN_TYPE_SUB_MODULE(decal, kDecalModule)
KV_SN_TYPE_SUB_MODULE(unknw, kUnknwModule)
KV_SN_TYPE_SUB_MODULE(rpcnt, kRpcntModule)
KV_SN_TYPE_SUB_MODULE(vwcfg, kVwcfgModule)
KV_SN_TYPE_SUB_MODULE(plug, kPlugModule)
KV_SN_TYPE_SUB_MODULE(pgeom, kPgeomModule)
KtStatus kv_sn_pgeom_update() noexcept { return kv_sn_type_module_update(kPgeomModule); }
KV_SN_TYPE_SUB_MODULE(post, kPostModule)
KV_SN_TYPE_SUB_MODULE(tone, kToneModule)
KV_SN_TYPE_SUB_MODULE(control_if, kControlIfModule)
KtStatus kv_sn_rpcnt_update() noexcept { return kv_sn_type_module_update(kRpcntModule); }
// One call covers both classes of the sub-module, scene and scenery, because the update step works
// on the module and its descriptions, not on one class.
KtStatus kv_sn_scene_update() noexcept { return kv_sn_type_module_update(kSceneModule); }
// Resolves the material interface's table indices and makes its callback pair, once.
KtStatus kv_sn_mat_update() noexcept { return kv_sn_type_module_update(kMatModule); }
// The scheme type has nothing to update: this tells whether it is started.
KtStatus kv_sn_schem_update() noexcept { return kv_sn_type_module_update(kSchemModule); }

// Binds the transforms module's call-backs (the primitive type's update).
KtStatus kv_sn_prim_update() noexcept { return kv_sn_type_module_update(kPrimModule); }

// ---- light primitives, radiosity ----

namespace {

// For a sub-module whose slot is a struct of its own instead of a KvSnTypeSlot. The pointer to
// member chooses the variable and also fixes the slot type, so the two cannot disagree.
template <class Slot>
KtStatus slot_initialise(Slot *KtSesmanVars::*member) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  // A second start is refused before anything is allocated; otherwise the new record would replace
  // the pointer to the running one and its contents would be lost.
  if (!v || v->*member) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<Slot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  // Stored last, so a failed allocation leaves the member null and the sub-module can be started
  // again later.
  v->*member = s;
  return KI_STATUS_OK;
}

// Counterpart of slot_initialise. It gives back the slot record alone: whatever the record owns
// has to be released before this call, since the pointers to it go with the record.
template <class Slot>
void slot_terminate(Slot *KtSesmanVars::*member) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return;
  KiDeallocate(v->*member);
  // Null is the mark of a sub-module that is not started; without this reset slot_initialise would
  // refuse the next start and readers would follow a freed pointer.
  v->*member = nullptr;
}

}  // namespace


