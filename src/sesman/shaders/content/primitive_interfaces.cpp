/*
** The per-primitive interfaces. "primitive attributes" holds a material, a
** texture space and a radiosity refinement for primitives and the session
** view whose selection it mirrors: run with "reflect selection" on, it
** sets its own entity's three arguments to the entities every selected
** primitive shares (null when they differ or nothing is selected). Values
** given to its first four arguments move into the uniform slot of the same
** position, so those arguments always read back null. "primitive flags"
** holds one bit field and computes nothing.
**
** The shading entry changes its entity through the interface shaders'
** argument actions on the thread that runs it; no lock of its own.
*/
#include <iterator>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/geometry_services.h"
#include "ki/sesman_ids.h"
#include "ki/session.h"
#include "ki/shader_table_indices.h"
#include "ki/shader_table_operations.h"
#include "sesman/shaders/arguments/entity_arguments.h"
#include "sesman/shaders/interface_common.h"
#include "sesman/shaders/sesman_shaders.h"
#include "system/kit/cells.h"

using namespace kv_sn_shaders;

// The attributes' on-set callbacks (below the attributes they keep).
KtStatus ki_on_set_session_view(KtShaderData *d) noexcept;
KtStatus ki_on_set_material(KtShaderData *d) noexcept;
KtStatus ki_on_set_texture_space(KtShaderData *d) noexcept;
KtStatus ki_on_set_radiosity_refinement(KtShaderData *d) noexcept;

// Brings one argument of the entity to a reference to the wanted entity
// (or null); nothing when its current target already is the wanted one.
KtStatus update_prim_atts_arg(KtEntity entity, KtNat32 index, KtEntity wanted) noexcept {
  KtEntity current = nullptr;
  if (KtEntity held = kv_sn_argument_entity(entity, index)) {
    KtData target{};
    if (KiEntityGetVariable(held, KI_ENTITY_VAR_FOLLOW_ONCE, &target) == KI_STATUS_OK)
      current = static_cast<KtEntity>(target.value.ptr);
  }
  if (current == wanted) return KI_STATUS_OK;
  KtEntity value = wanted ? KiEntityCreateReference(nullptr, wanted) : nullptr;
  return kv_sn_argument_set(entity, index, kv_cell_pointer(KI_TYPE_SHADER, value));
}

namespace {

constexpr KtNat32 kMaterialIf[] = {16, 103}, kTextureSpaceClass[] = {4}, kRefinementIf[] = {16, 116};

constexpr ParamSpec kAttributes[] = {
    ShaderArg(kTracked, "session view", KI_TYPE_INTERFACE, kV706, 58, {}).with_hook(&ki_on_set_session_view),
    ShaderArg(kUser, "material", KI_TYPE_INTERFACE, kV706, 59, kMaterialIf).with_hook(&ki_on_set_material),
    ShaderArg(kUser, "texture space", KI_TYPE_SHADER, kV706, 60, kTextureSpaceClass).with_hook(&ki_on_set_texture_space),
    ShaderArg(kUser, "radiosity refinement", KI_TYPE_INTERFACE, kV706, 61, kRefinementIf)
        .with_hook(&ki_on_set_radiosity_refinement),
    Local(kTracked, "reflect selection", Bool(true), kV706, 62),
};
constexpr ParamIndices kAttribute{kAttributes};
constexpr UniformSpec kAttributeSlots[] = {Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_GENERIC_PTR),
                                           Internal(KI_TYPE_GENERIC_PTR), Internal(KI_TYPE_GENERIC_PTR)};

// An on-set callback: the value moves to the uniform slot of its position.
template <KtNat32 A>
KtStatus keep_in_slot(KtShaderData &d) noexcept {
  if (A < d.uniform_count) d.uniforms[A].value.ptr = ArgCell(d, A).value.ptr;
  ArgCell(d, A).value.ptr = nullptr;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus ki_on_set_session_view(KtShaderData *d) noexcept {
  return DataEntry<keep_in_slot<kAttribute("session view")>>(d);
}
KtStatus ki_on_set_material(KtShaderData *d) noexcept { return DataEntry<keep_in_slot<kAttribute("material")>>(d); }
KtStatus ki_on_set_texture_space(KtShaderData *d) noexcept {
  return DataEntry<keep_in_slot<kAttribute("texture space")>>(d);
}
KtStatus ki_on_set_radiosity_refinement(KtShaderData *d) noexcept {
  return DataEntry<keep_in_slot<kAttribute("radiosity refinement")>>(d);
}

namespace {

// The entity all primitives of a selection share, per kind: empty (null)
// until a primitive has one, then mixed at the first that differs. A
// primitive without one before it leaves the result empty, so (none, M)
// shares M.
struct Shared {
  KtEntity entity = nullptr;
  bool mixed = false;
  void fold(KtEntity e) noexcept {
    if (!entity) entity = e;
    else if (e != entity) mixed = true;
  }
  KtEntity result() const noexcept { return mixed ? nullptr : entity; }
};

KtStatus attributes_shade(ShadeContext &c) noexcept {
  if (!ArgBool(c.data, kAttribute("reflect selection"))) return KI_STATUS_OK;
  KtData selection{};
  if (KiEntityGetVariable(ArgPointer<_KtEntity>(c.data, kAttribute("session view")), KI_ENTITY_VAR_SESSION_SELECTION,
                          &selection) != KI_STATUS_OK)
    return KI_STATUS_OK;
  Shared material, space, refinement;
  if (auto last = static_cast<KtPrimRef>(selection.value.ptr)) {
    KtPrimRef node = last->next;  // a circular list named by its last node
    for (;;) {
      if (node->primitive) {
        material.fold(KiPrimitiveGetEntity(node->primitive, KI_ENTITY_TYPE_MATERIAL));
        space.fold(KiPrimitiveGetEntity(node->primitive, KI_ENTITY_TYPE_TEXTURE_SPACE));
        refinement.fold(KiPrimitiveGetEntity(node->primitive, KI_ENTITY_TYPE_RADIOSITY_REF));
      }
      if (node == last) break;
      node = node->next;
    }
  }
  const KtEntity self = kv_sn_shade_get_entity(KvShaderDataGetShader(&c.data));
  update_prim_atts_arg(self, KI_SHADER_INDEX_PRIM_ATTS_MATERIAL, material.result());
  update_prim_atts_arg(self, KI_SHADER_INDEX_PRIM_ATTS_TEXTURE_SPACE, space.result());
  update_prim_atts_arg(self, KI_SHADER_INDEX_PRIM_ATTS_RADIOSITY_REFINEMENT, refinement.result());
  return KI_STATUS_OK;
}

KtStatus attributes_load(KtShaderData &d) noexcept {
  clear_loaded_bit(d);
  return KI_STATUS_OK;
}

// "primitive flags": one bit field; every bit is the user's.
constexpr KtNat32 kFlagsMask[] = {0xFFFFFFFFu};
constexpr ParamSpec kFlagParams[] = {
    Local(kUser, "flags", {KI_TYPE_BITFIELD, {0, 0, 0}, nullptr}, kV706, 58).with_enum({kFlagsMask, {}}),
};

}  // namespace

namespace {

constexpr KtNat32 kAttributeFeatures[] = {kControlInterface, 309}, kFlagFeatures[] = {kControlInterface, 310};

constexpr ShaderSpec kAttributesSpec = {
    .user_name = "primitive attributes",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV706,
    .params = kAttributes,
    .uniforms = kAttributeSlots,
    .default_flags = kFlagsLoaded,
    .entries = {.shade = ShadeEntry<attributes_shade>,
                .uniforms = data_nothing,
                .load = DataEntry<attributes_load>,
                .unload = data_nothing},
    .features = kAttributeFeatures,
};

constexpr ShaderSpec kFlagsSpec = {
    .user_name = "primitive flags",
    .class_id = KI_SHADER_CLASS_INTERFACE,
    .version = kV706,
    .params = kFlagParams,
    .default_flags = kFlagsPlain,
    .entries = {.shade = shade_nothing,
                .uniforms = data_nothing},
    .features = kFlagFeatures,
};

}  // namespace

KV_SHADER_ENTRIES(primitive_attributes_interface, kAttributesSpec)
KtStatus kvs_primitive_attributes_interf() noexcept { return RegisterShader(KV_SHADER(primitive_attributes_interface)); }
KV_SHADER_ENTRIES(primitive_flags_interface, kFlagsSpec)
KtStatus kvs_primitive_flags_interface() noexcept { return RegisterShader(KV_SHADER(primitive_flags_interface)); }
