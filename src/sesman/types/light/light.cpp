/*
** The light entity type: the light module's state, the light's type data
** and class callbacks, its variables and actions. A light is a light-class
** shader in a descriptor; the kinds the light code knows are the shader-
** table indices of their descriptors, with the location and to arguments
** each kind places. World-space access and the spot light's control
** points are in light_args.cpp, the stored forms in light_io.cpp.
**
** Runs inside the session manager's guard, on the thread that owns it.
*/
#include "sesman/types/light/light.h"

#include <cmath>
#include <cstdarg>

#include "ki/entity_variables.h"
#include "ki/journal.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/shading_ids.h"
#include "ki/shading_lights.h"
#include "ki/transform.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/light_studio/light_studio.h"
#include "sesman/types/type_archive.h"
#include "sesman/types/light_primitive/light_primitive.h"
#include "sesman/views/update/update_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_LIGHT;
constexpr KtNat32 kRayTraceModule = 136;
constexpr KtNat32 kExchangeTaken = KI_STATUS_INFO;  // the shared exchange's "taken"
constexpr KtNat32 kMoveIntoStudio = 0x40030000u;
constexpr KtNat32 kEnableAction = 0x8010u;
constexpr KtNat32 kActionModifiers = 0xF0000u;

// A zero argument means the kind does not place that point. A point light has a location but a
// zero "to", so its location variable is served while its target and both directions are refused.
// An index with no row here, such as the sun's, serves none of the world-space variables.
constexpr KvSnLightKind kKinds[] = {
    {KI_SHADER_INDEX_DISTANT, KI_SHADER_INDEX_DISTANT_LOCATION, KI_SHADER_INDEX_DISTANT_TO},
    {KI_SHADER_INDEX_POINT, KI_SHADER_INDEX_POINT_LOCATION, 0},
    {KI_SHADER_INDEX_SPOT, KI_SHADER_INDEX_SPOT_LOCATION, KI_SHADER_INDEX_SPOT_TO},
    {KI_SHADER_INDEX_PROJECTOR, KI_SHADER_INDEX_PROJECTOR_LOCATION, KI_SHADER_INDEX_PROJECTOR_TO},
    {KI_SHADER_INDEX_GONIOMETRIC, KI_SHADER_INDEX_GONIOMETRIC_LOCATION, KI_SHADER_INDEX_GONIOMETRIC_TO},
};

KtLightEntityData *of(void *data) noexcept { return static_cast<KtLightEntityData *>(data); }
KtEntityClassRecord *light_class() noexcept { return kv_sn_entity_type_get_class(kType); }

// The light type's own numbers of the shared variables.
enum : KtNat32 {
  kQueryShader = KI_ENTITY_VARIABLE_SHADER,
  kClassVar = KI_ENTITY_VAR_CLASS_DEFINED,
  kPrimitive = 78,
  kControlCount = KI_LIGHT_GENERIC_CONTROL_POINTS,
  kIndex = KI_ENTITY_VAR_SHADER_INDEX,
  kState = KI_ENTITY_VAR_SHADER_STATE,
  kLocation = KI_LIGHT_GENERIC_LOCATION,
  kTo = KI_LIGHT_GENERIC_TO,
  kDirection = KI_LIGHT_GENERIC_DIRECTION,
  kPrimTransform = KI_LIGHT_GENERIC_PRIM_TRANSFORM,
  kUnitDirection = KI_LIGHT_GENERIC_UNIT_DIRECTION,
  kControl0 = KI_LIGHT_GENERIC_CONTROL_POINT_0,
  kControl3 = KI_LIGHT_GENERIC_CONTROL_POINT_0 + 3,
  kFlags = KI_LIGHT_VAR_FLAGS,
  kUsage = KI_LIGHT_VAR_USAGE,
};
// Keeps the bits below the entity type field. With a shift of 16, for example, the mask would be
// 0xFFFF, leaving an id's number within its type.
constexpr KtNat32 kOwnBits = ~(~0u << KI_ENTITY_ID_TYPE_SHIFT);
// Each pair leads from the light's own number to the shared one, so kRows needs one row for both
// ids. The light's primitive id has no pair, because its row can write while the shared one only
// reads, and folding the two would lose that difference.
constexpr KvSnSharedId kSharedIds[] = {
    {KI_LIGHT_VAR_QUERY_SHADER & kOwnBits, kQueryShader},
    {KI_LIGHT_VAR_CLASS & kOwnBits, kClassVar},
    {KI_LIGHT_VAR_INDEX & kOwnBits, kIndex},
    {KI_LIGHT_VAR_STATE & kOwnBits, kState},
    {KI_LIGHT_VAR_LOCATION & kOwnBits, kLocation},
    {KI_LIGHT_VAR_TO & kOwnBits, kTo},
    {KI_LIGHT_VAR_DIRECTION & kOwnBits, kDirection},
    {KI_LIGHT_VAR_PRIM_TRANSFORM & kOwnBits, kPrimTransform},
    {KI_LIGHT_VAR_UNIT_DIRECTION & kOwnBits, kUnitDirection},
    {(KI_LIGHT_VAR_CONTROL_POINT_0 & kOwnBits) + 0, kControl0 + 0},
    {(KI_LIGHT_VAR_CONTROL_POINT_0 & kOwnBits) + 1, kControl0 + 1},
    {(KI_LIGHT_VAR_CONTROL_POINT_0 & kOwnBits) + 2, kControl0 + 2},
    {(KI_LIGHT_VAR_CONTROL_POINT_0 & kOwnBits) + 3, kControl0 + 3},
};

// World-space query flags of the location, to and direction variables.
constexpr KtNat32 kWorld = KI_LIGHT_ARG_WORLD;
constexpr KtNat32 kLocationFlags = kWorld | KI_LIGHT_ARG_LOCATION, kToFlags = kWorld | KI_LIGHT_ARG_TO;
// A direction needs both ends, so it asks for the location and the target together; the unit form
// adds one bit to that. world_row hands the same flags to the read and the write, which keeps the
// two sides of a variable in step.
constexpr KtNat32 kDirectionFlags = kLocationFlags | KI_LIGHT_ARG_TO;
constexpr KtNat32 kUnitFlags = kDirectionFlags | KI_LIGHT_ARG_UNIT;

KtData double_cell(KtNat32 type, const KtFloat *f) noexcept {
  KtData c = kv_cell(type);
  for (int i = 0; i < 3; ++i) c.value.d[i] = f[i];
  return c;
}
// Variables carry doubles while the argument code works in floats, so a written position is
// narrowed here and widened again by double_cell. Reading back a written 0.1 therefore gives the
// nearest float, about 0.1000000015, and callers must not compare for equality.
KtData float_cell(KtNat32 type, const KtDouble *d) noexcept {
  KtData c = kv_cell(type);
  for (int i = 0; i < 3; ++i) c.value.f[i] = static_cast<KtFloat>(d[i]);
  return c;
}

// The world-space variables a kind serves: 0 served, else the status.
KtStatus kind_serves(const KtLightEntityData *t, KtNat32 id) noexcept {
  // Any id other than location and target counts as a direction and needs both arguments. A new
  // world-space row with other needs must get its own case here, or it is refused for every kind
  // that lacks one of the two.
  const KvSnLightKind *k = kv_sn_light_kind(kv_sn_light_get_index(t));
  const bool location = k && k->location, to = k && k->to;
  const bool served = id == kLocation ? location : id == kTo ? to : location && to;
  return served ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

bool is_spot(const KtLightEntityData *t) noexcept { return kv_sn_light_get_index(t) == KI_SHADER_INDEX_SPOT; }

// ---- type data ----

KtStatus sn_light_data_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  // Only the descriptor, flags and usage cross over. The working and query shaders, the group and
  // the primitive stay with the source, since each record destroys its own on the way out; sharing
  // one pointer would free it twice.
  KtLightEntityData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_desc_copy(t->descriptor, flags, &d);
  if (KI_FAILED(s)) return s;
  KtLightEntityData *copy = sn_light_data_create(d);
  if (!copy) {
    // The new descriptor has no owner until a record takes it, so it must be dropped here.
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // sn_light_data_create has just set the default usage, so these two assignments must follow it
  // to carry the source's values.
  copy->flags = t->flags;
  copy->usage = t->usage;
  *out = copy;
  return KI_STATUS_OK;
}

KtStatus sn_light_data_exchange(KtEntity e, void *data, KtEntity other, KtEntity neighbour, KtNat32 flags) noexcept {
  // The code starts at 1, so a shared exchange that succeeds without setting it still answers 1.
  // The "taken" status is tested first and also answers 1; a failure passes through, and otherwise
  // the code itself is the result.
  KtNat32 code = 1;
  const KtStatus s = kv_sn_shader_entity_exchange(e, of(data)->descriptor, other, neighbour, flags, &code);
  if (s == kExchangeTaken) return 1;
  return KI_FAILED(s) ? s : code;
}

KtInt32 sn_light_data_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  // The mask arrives as a 32-bit number and the descriptor code takes a pointer type. Widening it
  // through uintptr_t first carries the number over unchanged; it is not an address and must not
  // be followed here.
  return kv_sn_shader_desc_expand(of(data)->descriptor, reinterpret_cast<const _KtMask *>(uintptr_t{mask}), flags,
                                  list);
}

KtStatus sn_light_data_update(KtEntity e, void *data, KtInt32, KtNat32 *state) noexcept {
  KtLightEntityData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // The primitive is made on the first update that finds none. A failed creation is not reported:
  // the update still answers OK and the next one tries again, so code that uses t->primitive must
  // allow for null.
  if (!t->primitive) t->primitive = kv_sn_light_prim_create(e, t);
  if (t->primitive) kv_sn_light_prim_update(t->primitive);
  // The reset goes to the descriptor's shader, not to the working one, and happens on every update
  // of a sun light.
  if (kv_sn_light_get_index(t) == KI_SHADER_INDEX_SUN) KiShaderReset(kv_sn_shader_desc_get_shader(t->descriptor));
  if (state) *state = 4;
  return KI_STATUS_OK;
}

KtStatus sn_light_data_purge(KtEntity, void *data, KtNat32 flags) noexcept {
  KtLightEntityData *t = of(data);
  // A question is answered OK without freeing anything, and so is a light that has no working
  // shader yet.
  if ((flags & KV_SN_PURGE_ASK) || !t || !t->working) return KI_STATUS_OK;
  return KiLightDestroyShadow(t->working);  // the working shader itself stays
}

KtStatus sn_light_data_debug(void *data, KtNat32 flags) noexcept {
  return data ? kv_sn_shader_desc_debug(of(data)->descriptor, flags) : KtStatus(KI_STATUS_OK);
}

// ---- variables ----

KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, true); }

using Data = KtLightEntityData;

// The controls serve a spot light only.
KtStatus spot_only(const Data *t, KtNat32) noexcept { return is_spot(t) ? KtStatus(KI_STATUS_OK) : KV_SN_NOT_SERVED; }

KtStatus read_query_shader(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  // The query shader is kept in the record and brought up to date from the descriptor on each
  // read. The record owns it and sn_light_data_destroy frees it, so whoever reads the variable
  // must not destroy it.
  const KtStatus s = kv_sn_shader_desc_update(t->descriptor, &t->query, nullptr);
  if (KI_FAILED(s)) return s;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_SHADER, t->query));
}
KtStatus read_prim_transform(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  // A light without a primitive answers a null transform with success; only the write treats the
  // missing primitive as an error.
  KtTransform transform = t->primitive ? KiPrimitiveGetTransform(t->primitive) : nullptr;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, transform));
}
// World-space location, target and directions, through the reference view.
template <KtNat32 Flags, bool Point>
KtStatus read_world(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // The query works in the space of the view being updated, or with a null view outside an update.
  // It runs even when value is null, so a caller can learn from the status alone whether the
  // variable can be read.
  KtData cell{};
  const KtStatus s = kv_sn_light_action_query_arg(e, t, 0, KI_SHADER_ARG_QUERY_VALUE, Flags,
                                                  kv_sn_light_reference_view(), &cell);
  if (KI_FAILED(s)) return s;
  if (value) *value = double_cell(Point ? KI_TYPE_DOUBLE_POINT : KI_TYPE_DOUBLE_VECTOR, cell.value.f);
  return KI_STATUS_OK;
}
template <KtNat32 Flags, bool Point>
KtStatus write_world(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  KtData cell = float_cell(Point ? KI_TYPE_POINT : KI_TYPE_VECTOR, value->value.d);
  return sn_light_action_set_arg(e, t, 0, Flags, kv_sn_light_reference_view(), &cell);
}
template <KtNat32 Control>
KtStatus read_control(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  KtData cell{};
  const KtStatus s = sn_light_get_control(e, t, Control, &cell);
  if (!KI_FAILED(s) && value) *value = cell;
  return s;
}
template <KtNat32 Control>
KtStatus write_control(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  return sn_light_set_control(e, t, Control, value);
}
KtStatus read_primitive(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->primitive));
}
// User geometry, taken.
KtStatus write_primitive(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // The geometry goes into the light's own primitive, which is made first if no update has done
  // so. A later read answers that light primitive, not the pointer written here.
  if (!t->primitive) t->primitive = kv_sn_light_prim_create(e, t);
  if (!t->primitive) return KI_STATUS_NO_MEMORY;
  return kv_sn_light_prim_set_prim(t->primitive, static_cast<KtPrim>(value->value.ptr));
}
KtStatus write_prim_transform(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  auto *transform = static_cast<KtTransform>(value->value.ptr);
  // The transform passed in is consumed on every path, including this refusal, so the caller must
  // not use or free it afterwards.
  if (!t->primitive) {
    if (transform) KiTransformDestroy(transform);
    return KI_STATUS_BAD_ARGUMENT;
  }
  // The set must come before the destroy, as it reads the transform that the next line frees. A
  // null transform is handed on as it is and skips the destroy.
  const KtStatus s = KiPrimitiveSetTransform(t->primitive, transform);
  if (transform) KiTransformDestroy(transform);
  return s;
}
KtStatus write_flags(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  const KtNat32 flags = value->value.n32;
  // The XOR finds a change of the off bit, so the entity is told only when the light really turns
  // on or off. Going from 0 to KI_LIGHT_OFF calls enable with 0; writing the same flags again
  // calls nothing. The whole word is stored afterwards, so the written value stands whatever the
  // call did to the flags.
  if ((flags ^ t->flags) & KI_LIGHT_OFF) kv_sn_entity_enable(e, (flags & KI_LIGHT_OFF) ? 0 : 1);
  t->flags = flags;
  return KI_STATUS_OK;
}

template <KtNat32 Id, KtNat32 Flags, bool Point>
constexpr KvVariableRow<Data> world_row() noexcept {
  return kv_var_served(kv_var<Data>(Id, Point ? KI_TYPE_DOUBLE_POINT : KI_TYPE_DOUBLE_VECTOR, read_world<Flags, Point>,
                                    write_world<Flags, Point>),
                       kind_serves);
}
// The id is computed from the same template argument that picks the control, so a row cannot read
// one point and write another.
template <KtNat32 Control>
constexpr KvVariableRow<Data> control_row() noexcept {
  return kv_var_served(kv_var<Data>(kControl0 + Control, KI_TYPE_DOUBLE_POINT, read_control<Control>,
                                    write_control<Control>),
                       spot_only);
}

constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(kQueryShader, KI_TYPE_SHADER, read_query_shader),
    kv_var<Data>(kClassVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor));
                 }>),
    // The shared 78 only reads the primitive; the light's own id writes it too.
    kv_var<Data>(kPrimitive, KI_TYPE_GENERIC_PTR, read_primitive),
    kv_var<Data>(KI_LIGHT_VAR_PRIMITIVE, KI_TYPE_GENERIC_PTR, read_primitive, write_primitive),
    kv_var<Data>(kIndex, KI_TYPE_NAT32,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_nat32(kv_sn_light_get_index(t)); }>,
                 [](KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
                   // Only the low 16 bits count as the index: 0x30005 sets index 5.
                   return kv_sn_shader_desc_set_index(e, t->descriptor, value->value.n32 & 0xFFFFu);
                 }),
    kv_var<Data>(kState, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor));
                 }>,
                 [](KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
                   // The state setter's result is not used, so this write answers OK.
                   kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32);
                   return KtStatus(KI_STATUS_OK);
                 }),
    kv_var<Data>(kPrimTransform, KI_TYPE_GENERIC_PTR, read_prim_transform, write_prim_transform),
    kv_var<Data>(kFlags, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, t->flags); }>,
                 write_flags),
    kv_var<Data>(kUsage, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_word(KI_TYPE_BITFIELD, t->usage & KI_LIGHT_USAGE_BITS);
                 }>,
                 [](KtEntity, Data *t, KtNat32, KtData *value) noexcept {
                   // Bits outside the usage mask survive a write, and the read hides them. If the
                   // mask were 0x7, writing 0xA over a stored 0x15 would keep 0x10, take 0x2 and
                   // store 0x12.
                   t->usage = (t->usage & ~KI_LIGHT_USAGE_BITS) | (value->value.n32 & KI_LIGHT_USAGE_BITS);
                   return KtStatus(KI_STATUS_OK);
                 }),
    kv_var_served(kv_var<Data>(kControlCount, KI_TYPE_NAT32,
                               kv_sn_read<Data, [](const Data *) noexcept { return kv_cell_nat32(4); }>),
                  spot_only),
    world_row<kLocation, kLocationFlags, true>(),
    world_row<kTo, kToFlags, true>(),
    world_row<kDirection, kDirectionFlags, false>(),
    world_row<kUnitDirection, kUnitFlags, false>(),
    control_row<0>(), control_row<1>(), control_row<2>(), control_row<3>(),
};
// The rows and kSharedIds reach the points by adding 0 to 3 to the first id, so the four ids must
// stay consecutive.
static_assert(kControl3 == kControl0 + 3, "four control points");
// Built at compile time and used three times: by the get and set callbacks and by the key list in
// kv_sn_light_type. A row added to kRows reaches all of them.
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id);

KtStatus sn_light_data_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_light_data_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

// ---- actions ----

KtStatus enable_action(KtEntity, Data *t, KtNat32 action, va_list args) noexcept {
  const KtNat32 level = va_arg(args, KtNat32);
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_JOURNAL) KiJournalBitfield(level), KiJournalEnd();
  // Bit 1 leaves the flags alone and answers OK, even to a caller without the right to write, as
  // the owner test comes after it. Level 0 turns the light off, level 1 turns it on, and levels 2
  // and 3 change nothing.
  if (level & 0x2u) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;
  t->flags = (level & 0x1u) ? t->flags & ~KI_LIGHT_OFF : t->flags | KI_LIGHT_OFF;
  return KI_STATUS_OK;
}
KtStatus look_through_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  // The arguments are read in separate initialisers, which run from left to right. Reading them
  // inside one call's argument list would leave the order open and could swap the view and the
  // target.
  KtEntity view = va_arg(args, KtEntity), target = va_arg(args, KtEntity);
  const KtNat32 update = va_arg(args, KtNat32);
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_JOURNAL)
    KiJournalGenericPtr(view), KiJournalGenericPtr(target), KiJournalBitfield(update), KiJournalEnd();
  return sn_light_look_through(e, t, view, target, update);
}
KtStatus query_arg_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  const KtNat32 index = va_arg(args, KtNat32) & 0xFFFFu, kind = va_arg(args, KtNat32);
  const KtNat32 flags = va_arg(args, KtNat32);
  KtEntity view = va_arg(args, KtEntity);
  KtData *out = va_arg(args, KtData *);
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // The query runs before the journal entry so that the output cell can be recorded with its
  // result. It is journalled even when the query fails, and the query's status is still the
  // answer.
  const KtStatus s = sn_light_action_query_arg(e, t, index, kind, flags, view, out);
  if (action & KI_ENTITY_ID_JOURNAL) {
    KiJournalNat32(index), KiJournalEnum(kind), KiJournalBitfield(flags);
    KiJournalGenericPtr(view), KiJournalDataPtrForOutput(out), KiJournalEnd();
  }
  return s;
}
KtStatus aim_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  KtEntity view = va_arg(args, KtEntity), session_view = va_arg(args, KtEntity);
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_JOURNAL) KiJournalGenericPtr(view), KiJournalGenericPtr(session_view), KiJournalEnd();
  // The refusal comes after the journal entry, so an attempt without the right to write is
  // recorded too; sn_light_aim is not reached.
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;
  return sn_light_aim(e, t, view, session_view);
}
KtStatus set_arg_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  const KtNat32 index = va_arg(args, KtNat32) & 0xFFFFu, flags = va_arg(args, KtNat32);
  KtEntity view = va_arg(args, KtEntity);
  KtData *value = va_arg(args, KtData *);
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_JOURNAL)
    KiJournalNat32(index), KiJournalBitfield(flags), KiJournalGenericPtr(view), KiJournalDataPtr(value), KiJournalEnd();
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;
  return sn_light_action_set_arg(e, t, index, flags, view, value);
}
KtStatus shader_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  // Passes on the action with its argument list unread. Taking a va_arg here first would shift
  // each argument the shared code then reads.
  return kv_sn_shader_entity_action(e, t->descriptor, action, args);
}

// Each writing action answers a probe and journals before it looks at the right to write.
constexpr KvActionRow<Data> kActionRows[] = {
    {kEnableAction, enable_action, {KI_TYPE_BITFIELD}, false},
    {KI_LIGHT_ACTION_LOOK_THROUGH, look_through_action, {KI_TYPE_GENERIC_PTR, KI_TYPE_GENERIC_PTR, KI_TYPE_BITFIELD}, false},
    {KI_LIGHT_ACTION_QUERY_ARG, query_arg_action,
     {KI_TYPE_NAT32, KI_TYPE_ENUM, KI_TYPE_BITFIELD, KI_TYPE_GENERIC_PTR, KI_TYPE_DATA_PTR}, false},
    {KI_LIGHT_ACTION_AIM, aim_action, {KI_TYPE_GENERIC_PTR, KI_TYPE_GENERIC_PTR}, false},
    {KI_LIGHT_ACTION_SET_ARG, set_arg_action, {KI_TYPE_NAT32, KI_TYPE_BITFIELD, KI_TYPE_GENERIC_PTR, KI_TYPE_DATA_PTR},
     false},
};
// shader_action belongs to no row; it stands in the table for the shader actions that lights share
// with other shader entities.
constexpr KvActionTable<Data> kActions{kActionRows, kActionModifiers, KI_ENTITY_ID_OWNER, KV_SN_NOT_SERVED, shader_action};

KtStatus sn_light_data_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  return data ? kv_action_dispatch(kActions, e, of(data), action, args) : KV_SN_NOT_SERVED;
}

// ---- the module ----

KvSnTypeSlot *light_slot() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? v->light : nullptr;
}

KtStatus light_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  auto *s = kv_sn_record_new<KvSnLightState>();
  if (!s) return KI_STATUS_NO_MEMORY;
  // Full intensity and white are neutral factors, so the group settings start out changing
  // nothing.
  s->group_intensity = 1.0f;
  s->group_colour[0] = s->group_colour[1] = s->group_colour[2] = 1.0f;
  const KtNat32 both[] = {kType, KI_ENTITY_TYPE_LIGHT_STUDIO};
  // A mask's value cannot show the failure, so the status is read straight after each call, before
  // the next one can replace it, and the results are gathered in this flag.
  bool interned = true;  // a mask that cannot be interned answers "None"
  s->light_mask = kv_sn_mask(kType);
  interned &= !KI_FAILED(kv_sn_mask_status());
  s->studio_mask = kv_sn_mask(KI_ENTITY_TYPE_LIGHT_STUDIO);
  interned &= !KI_FAILED(kv_sn_mask_status());
  s->both_mask = kv_sn_mask_operation(nullptr, KI_MASK_KEEP, 2, both);
  interned &= !KI_FAILED(kv_sn_mask_status());
  if (!interned) {
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  // The slot gets the state only once it is complete. After a failed start kv_sn_light_state goes
  // on answering null.
  slot->own = s;
  return KI_STATUS_OK;
}

KtStatus light_stop(KvSnTypeSlot *slot) noexcept {
  auto *s = static_cast<KvSnLightState *>(slot->own);
  if (!s) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // The studio goes while slot->own still points at the state, so code run by its destruction can
  // still reach it. Clearing the slot at the end makes a second stop find nothing and answer OK.
  if (s->default_studio) status |= kv_sn_entity_destroy(s->default_studio, KV_SN_DESTROY_DISCARD);
  KiDeallocate(s->shadows);
  KiDeallocate(s);
  slot->own = nullptr;
  return status;
}

// Has static storage because kAttributes keeps its address. A new record takes its usage from
// KI_LIGHT_USAGE_DEFAULT in sn_light_data_create instead, so a change of default has to consider
// both places.
constexpr KtData kDefaultUsage = {KI_TYPE_BITFIELD, 0, {.n32 = KI_LIGHT_USAGE_BITS}};
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = 1, .name = "light_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = 2, .name = "light_usage", .data_type = KI_TYPE_BITFIELD, .default_value = &kDefaultUsage},
};

constexpr auto &sn_light_data_kva_destructor = kv_sn_type_kva_destructor<KI_TAG_SESMAN_LIGHT_ENTITY, sn_light_data_destroy>;
constexpr auto &sn_light_data_kva_handle_unknown = kv_sn_type_kva_unknown<KtLightEntityData>;

}  // namespace

// The callbacks above are local to this unit and reach the entity core only through this record,
// so a new callback has no effect until it is named here.
const TypeModuleSpec kv_sn_light_type{
    .class_name = "light",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_LIGHT_ENTITY, .name = "LightEntity", .version = 0,
                .read = sn_light_data_kva_read, .write = sn_light_data_kva_write,
                .destructor = sn_light_data_kva_destructor,
                .unknown = sn_light_data_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_LIGHTS,
    .data_size = sizeof(KtLightEntityData),
    .callbacks = {.destroy = sn_light_data_destroy, .copy = sn_light_data_copy, .exchange = sn_light_data_exchange,
                  .expand = sn_light_data_expand, .set_var = sn_light_data_set_var, .get_var = sn_light_data_get_var,
                  .update = sn_light_data_update, .purge = sn_light_data_purge, .action = sn_light_data_action,
                  .save = sn_light_data_save, .restore = sn_light_data_restore, .debug = sn_light_data_debug},
    .class_flags = KI_ENTITY_ADD_FLAGS | 0x10u,
    .attributes = kAttributes,
    .start = light_start,
    .stop = light_stop,
    .variables = KvVariableKeys<kVariables>::list};

// Null before light_start has succeeded and again after light_stop, so each caller has to test it.
KvSnLightState *kv_sn_light_state() noexcept {
  KvSnTypeSlot *slot = light_slot();
  return slot ? static_cast<KvSnLightState *>(slot->own) : nullptr;
}

const KvSnLightKind *kv_sn_light_kind(KtNat32 index) noexcept {
  for (const KvSnLightKind &k : kKinds)
    if (k.index == index) return &k;
  return nullptr;
}

// The record takes the descriptor only on success. On null it still belongs to the caller, and
// both callers here then destroy it.
KtLightEntityData *sn_light_data_create(KtShaderDescriptor *d) noexcept {
  auto *t = kv_sn_type_data_new<KtLightEntityData>(light_class());
  if (!t) return nullptr;
  t->descriptor = d;
  t->usage = KI_LIGHT_USAGE_DEFAULT;
  return t;
}

// The descriptor, the shaders and the rest go whatever their ends report
// (none of those destroys can be taken back), so the record goes too: a
// failure kept the entity with a record naming its freed descriptor, which
// a second destroy freed again.
KtStatus sn_light_data_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtLightEntityData *t = of(data);
  if (!t) return KI_STATUS_OK;
  if (t->descriptor) kv_sn_shader_desc_destroy(t->descriptor, flags);
  // An entity kept in the unknown content asks, as it goes, whether the
  // light holds it: the freed descriptor must not answer.
  t->descriptor = nullptr;
  if (t->working) KiShaderDestroy(t->working);
  if (t->query) KiShaderDestroy(t->query);
  if (t->group) KiLightGroupDestroy(t->group);
  if (t->primitive) kv_sn_light_prim_destroy(t->primitive);
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  *t = {};
  // The record was cleared just before, so no stale pointer goes back with its memory. The answer
  // is the status of this release alone.
  return kv_sn_type_data_free(light_class(), t);
}

KtLightEntityData *kv_sn_light_data(KtEntity e) noexcept {
  // The type is checked before the data is cast, so an entity of another type answers null instead
  // of a misread record.
  if (!e || kv_sn_entity_get_type(e, nullptr) != kType) return nullptr;
  void *data = nullptr;
  return kv_sn_entity_get_data(e, &data) == KI_STATUS_OK ? of(data) : nullptr;
}

KtNat32 kv_sn_light_get_index(const KtLightEntityData *t) noexcept {
  return t ? kv_sn_shader_desc_get_index(t->descriptor) : 0;
}

KtShader kv_sn_light_get_shader(const KtLightEntityData *t) noexcept {
  if (!t) return nullptr;
  // During a view update the answer is the working shader, which may still be null; at other times
  // it is the descriptor's. The result therefore must not be kept from one situation to the other.
  return kv_sn_view_update_current() ? t->working : kv_sn_shader_desc_get_shader(t->descriptor);
}

KtEntity kv_sn_light_reference_view() noexcept {
  KvSnViewUpdate *u = kv_sn_view_update_current();
  return u ? u->entity : nullptr;
}

KtEntity kv_sn_light_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = light_class();
  if (!c || !shader) return nullptr;
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, shader, 0);
  if (!d) {
    // A shader passed in is used up even on failure: freed here when no descriptor could be made,
    // and let go through the descriptor when the record fails below.
    KiShaderDestroy(shader);
    return nullptr;
  }
  KtLightEntityData *t = sn_light_data_create(d);
  if (!t) {
    kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return kv_sn_type_entity_create(name, c, t);
}

KtEntity kv_sn_light_get_default_studio() noexcept {
  const KvSnLightState *s = kv_sn_light_state();
  return s ? s->default_studio : nullptr;
}

KtStatus kv_sn_light_update() noexcept {
  KvSnLightState *s = kv_sn_light_state();
  // The work is done once. If the studio cannot be made, the call still answers OK and leaves
  // default_studio null, so the next call tries again.
  if (!s || s->default_studio) return KI_STATUS_OK;
  KtEntity studio = kv_sn_light_studio_create(kv_sn_ascii_convert("Default light studio"), nullptr);
  if (!studio) return KI_STATUS_OK;
  // Stored before the eye light is tried, so a failure with the light leaves an empty studio and
  // does not lead to a second one.
  s->default_studio = studio;
  // No library may offer an "eye" light: the studio then starts empty.
  KtShader eye = KvShaderExists(KI_SHADER_CLASS_LIGHT, "eye") ? KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye") : nullptr;
  if (eye) {
    // kv_sn_light_create takes over the eye shader, so it is not freed here. A light that cannot
    // be moved into the studio has no other holder and is destroyed.
    if (KtEntity light = kv_sn_light_create(kv_sn_ascii_convert("Eye"), eye))
      if (KI_FAILED(kv_sn_entity_exchange(light, studio, nullptr, kMoveIntoStudio)))
        kv_sn_entity_destroy(light, KV_SN_DESTROY_DISCARD);
  }
  // Sampled only in the call that makes the studio, because later calls return at the top. A ray
  // trace module initialised afterwards does not change the value.
  s->no_ray_trace = KI_FAILED(KiModuleIsInitialised(kRayTraceModule, 0)) ? 1 : 0;
  return KI_STATUS_OK;
}
