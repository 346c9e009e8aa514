/*
** The light-studio entity type: type data and class callbacks, variables
** and actions, the interface push and the settings written back into the
** standard interface, fixing and freeing the lights. A fixed studio's
** lights were moved once by the orientation transform, which the studio
** keeps as its fix transform; freeing moves them back by the inverse of
** the orientation transform now in force. The stored forms are in
** light_studio_io.cpp.
**
** Runs inside the session manager's guard, on the thread that owns it.
*/
#include "sesman/types/light_studio/light_studio.h"

#include <cmath>
#include <cstdarg>

#include "ki/entity_directory.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/interfaces.h"
#include "ki/iomgr_ids.h"
#include "ki/journal.h"
#include "ki/kva_module.h"
#include "ki/notify.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shader_table_indices.h"
#include "ki/sesman_ids.h"
#include "ki/transform.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/directory/directory_private.h"
#include "sesman/types/light/light.h"
#include "sesman/types/light_studio/light_lists.h"
#include "sesman/types/type_archive.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

// Implements the light-studio entity: a container for lights and nested studios that carries
// shared shadow, intensity, usage and orientation settings. Variables and actions enter through
// tables of rows; most setters change the data record and then push the settings into the shader
// descriptor through sn_light_studio_update_shader_desc. Values coming from the interface travel
// the other way, through kv_sn_light_studio_update_from_interface, which does not push them back.
// Children come from two places, the directory and the descriptor, and
// sn_light_studio_get_children joins them. Fixing moves the lights themselves, so the transform
// applied is kept in fix_transform until it is undone or replaced.
constexpr KtNat32 kType = KI_ENTITY_TYPE_LIGHT_STUDIO;
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kStandard = KI_SHADER_INDEX_LIGHT_STUDIO;
constexpr KtNat32 kInterfaceClass = 106;
// Passed with each argument that sn_light_studio_update_shader_desc writes into the standard
// interface.
constexpr KtNat32 kUpdateRights = 0x27u;
constexpr KtNat32 kDefaultResolution = 256;
constexpr KtNat32 kChildrenOfLights = 0x1000001u;
// Intensities written through the variable that fall below this become exactly zero; see
// write_intensity.
constexpr KtFloat kLeastIntensity = 0.01f;

// The flag pairs whose second clears the first.
constexpr struct {
  // Read by sn_light_studio_update_flags: while the wins bit is set, the loses bit of the same
  // pair is cleared, so a caller that sets both ends with wins alone.
  KtNat32 wins, loses;
} kConflicts[] = {{KI_LIGHT_STUDIO_SHADOWS_ON, KI_LIGHT_STUDIO_SHADOWS_OFF},
                  {KI_LIGHT_STUDIO_HARD_SHADOWS, KI_LIGHT_STUDIO_SOFT_SHADOWS},
                  {KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON, KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF}};

KtLightStudioEntityData *of(void *data) noexcept { return static_cast<KtLightStudioEntityData *>(data); }
KtEntityClassRecord *studio_class() noexcept { return kv_sn_entity_type_get_class(kType); }
// Lights and light studios: what a studio holds (interned, never freed).
_KtMask *child_mask() noexcept {
  // The same two types are used for each directory made here, for new studios and copies alike, so
  // what a studio accepts does not depend on how it came to be.
  const KtNat32 both[] = {KI_ENTITY_TYPE_LIGHT, kType};
  return kv_sn_mask_operation(nullptr, KI_MASK_KEEP, 2, both);
}

// The studio's settings written into the standard interface's arguments.
struct Setting {
  // One interface argument: its index and a function that makes the cell from the studio's data.
  // The functions hold no state, so the table can be constexpr.
  KtNat32 index;
  KtData (*value)(const KtLightStudioEntityData &);
};
// Hands the masked bits on in their place, without shifting them down, so the enum values seen by
// the interface are the flag bits themselves.
KtData flag_enum(KtNat32 bits) noexcept { return kv_cell_enum(bits); }
// Folds a masked bit of any position to 0 or 1; for example 0x80000 becomes 1.
KtData flag_bool(KtNat32 bits) noexcept { return kv_cell_boolean(bits ? 1 : 0); }
KtData dvector(const KtFloat *f) noexcept {
  KtData c = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  for (int i = 0; i < 3; ++i) c.value.d[i] = f[i];
  return c;
}
// The flag word is split over several arguments. With flags 0x10041, argument 1546 gets 0x1, 1547
// gets 0x40, 1553 gets 0, 1550 gets false and 1548 gets 1, as that one is shifted down from bit
// 16. A mask changed here must still agree with the meaning of the bits in the flag word.
constexpr Setting kSettings[] = {
    {1555, [](const KtLightStudioEntityData &s) { return kv_cell_enum(s.orientation.alignment); }},
    {1556, [](const KtLightStudioEntityData &s) { return kv_cell_enum(s.orientation.scale_mode); }},
    {1551, [](const KtLightStudioEntityData &s) { return kv_cell_nat32(s.resolution); }},
    {1549, [](const KtLightStudioEntityData &s) {
       KtData c = kv_cell(KI_TYPE_DOUBLE);
       c.value.f64 = s.intensity;
       return c;
     }},
    {1563, [](const KtLightStudioEntityData &s) { return kv_cell_word(KI_TYPE_BITFIELD, s.usage & 0xFu); }},
    {1557, [](const KtLightStudioEntityData &s) { return dvector(s.orientation.user_scale); }},
    {1558, [](const KtLightStudioEntityData &s) { return dvector(s.orientation.user_rotation); }},
    {1559, [](const KtLightStudioEntityData &s) { return dvector(s.orientation.user_offset); }},
    {1546, [](const KtLightStudioEntityData &s) { return flag_enum(s.flags & 0x3u); }},
    {1547, [](const KtLightStudioEntityData &s) { return flag_enum(s.flags & 0xC0u); }},
    {1553, [](const KtLightStudioEntityData &s) { return flag_enum(s.flags & 0x40020u); }},
    {1550, [](const KtLightStudioEntityData &s) { return flag_bool(s.flags & 0x4u); }},
    {1548, [](const KtLightStudioEntityData &s) { return flag_enum((s.flags >> 16) & 1u); }},
    {1554, [](const KtLightStudioEntityData &s) { return flag_bool(s.flags & 0x8u); }},
    {1560, [](const KtLightStudioEntityData &s) { return flag_bool(s.flags & 0x20000u); }},
    {1552, [](const KtLightStudioEntityData &s) { return flag_bool(s.flags & 0x10u); }},
    {1562, [](const KtLightStudioEntityData &s) { return flag_bool(s.flags & 0x80000u); }},
};

// Every light among the studio's children moved by the transform.
void sn_light_studio_transform_lights(KtLightStudioEntityData *t, KtTransform transform) noexcept {
  // Without the light state there is no mask to pick out lights by, so nothing is moved. The mask
  // matters because the children can also be studios, which sn_light_transform is not meant to be
  // given here.
  KvSnLightState *s = kv_sn_light_state();
  KtEntityRef list = nullptr;
  if (s && sn_light_studio_get_children(t, s->light_mask, kChildrenOfLights, &list) > 0)
    for (KtEntityRef r = list; r; r = r->next) sn_light_transform(r->entity, transform);
  // Freed outside the count test, so a list that came back with a count of zero or less is
  // released too.
  if (list) kv_sn_entity_ref_destroy(list);
}

// Gives the caller a transform of its own in both cases: a copy of the stored orient_transform if
// there is one, else one worked out from the orientation. sn_light_studio_fix relies on this,
// since it keeps the result as fix_transform and later inverts and destroys it.
KtTransform orientation_transform(KtLightStudioEntityData *t) noexcept {
  return t->orient_transform ? KiTransformCopy(t->orient_transform)
                             : kv_sn_orient_get_transform(&t->orientation, nullptr, nullptr);
}

// ---- class callbacks ----

KtStatus sn_light_studio_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  // Duplicates the settings and the owned objects, but not the working shader, the light group or
  // its references, which belong to the source and are freed with it.
  KtLightStudioEntityData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtShaderDescriptor *d = nullptr;
  if (t->descriptor) {
    const KtStatus s = kv_sn_shader_desc_copy(t->descriptor, flags, &d);
    if (KI_FAILED(s)) return s;
  }
  // When the source has no descriptor, d is null and this call makes a standard one, so a copy has
  // a descriptor even where its source had none.
  KtLightStudioEntityData *copy = sn_light_studio_create(d, true);
  if (!copy) {
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  // Failures are gathered instead of returned at once, so that a half-filled copy has a single way
  // out: sn_light_studio_destroy, which skips the fields still null.
  bool failed = false;
  if (t->fix_transform) failed |= !(copy->fix_transform = KiTransformCopy(t->fix_transform));
  if (t->orient_transform) failed |= !(copy->orient_transform = KiTransformCopy(t->orient_transform));
  copy->resolution = t->resolution;
  copy->intensity = t->intensity;
  copy->flags = t->flags;
  copy->usage = t->usage;
  copy->image_state = t->image_state;
  // A source without a directory still gives a copy with an empty one, because a standard studio
  // without a directory refuses each exchange.
  if (t->directory) failed |= KI_FAILED(kv_sn_dir_copy(t->directory, flags, &copy->directory));
  else failed |= !(copy->directory = kv_sn_dir_create(0, child_mask()));
  kv_sn_orient_copy(&copy->orientation, &t->orientation);
  // Destroying a studio also disposes of its orientation's unknown content. Were the pointer
  // shared with the source, the same content would be disposed of twice.
  copy->orientation.unknown = nullptr;
  if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image))) failed = true;
  if (failed) {
    // The entity is passed as null because the record does not belong to one yet.
    sn_light_studio_destroy(nullptr, copy, KV_SN_DESTROY_DISCARD);
    return KI_STATUS_NO_MEMORY;
  }
  *out = copy;
  return KI_STATUS_OK;
}

// Adds or removes a child. A standard studio holds its children in the directory; one with its own
// interface holds them as shader arguments, so the request goes to the descriptor instead.
KtStatus sn_light_studio_exchange(KtEntity e, void *data, KtEntity other, KtEntity neighbour, KtNat32 flags) noexcept {
  KtLightStudioEntityData *t = of(data);
  if (!t) return KI_ENTITY_EXCHANGE_REFUSED;
  if (!kv_sn_light_studio_is_standard(t)) {
    KtNat32 code = 1;
    const KtStatus s = kv_sn_shader_entity_exchange(e, t->descriptor, other, neighbour, flags, &code);
    // An informational status becomes 1 and a failure is passed on as it is; otherwise the code
    // filled in by the descriptor is the answer, which is 1 unless the call changed it.
    return s == KI_STATUS_INFO ? KtStatus(1) : KI_FAILED(s) ? s : code;
  }
  if (!t->directory) return KI_ENTITY_EXCHANGE_REFUSED;
  // The finer answer below is worked out just for a request to add; one that carries the remove
  // flag does not count as adding, even if the add flag is set too.
  const bool adding = (flags & KI_ENTITY_EXCHANGE_ADD_ASKED) && !(flags & KI_ENTITY_EXCHANGE_REMOVE);
  const KtStatus code = kv_sn_dir_exchange(e, t->directory, other, neighbour, flags);
  // A studio the directory refuses is told apart from anything else refused.
  if (code != KI_ENTITY_EXCHANGE_DONE && adding && other && kv_sn_entity_get_type(other, nullptr) == kType &&
      !kv_sn_dir_accept_child(t->directory, other, neighbour, flags))
    return 4;
  return code;
}

KtInt32 sn_light_studio_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  return sn_light_studio_get_children(of(data), reinterpret_cast<const _KtMask *>(uintptr_t{mask}), flags, list);
}

KtStatus sn_light_studio_update(KtEntity, void *data, KtInt32, KtNat32 *state) noexcept {
  KtLightStudioEntityData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  // Reset on each update, before the descriptor is looked at, so it happens for studios without a
  // descriptor as well.
  t->list_state = 0;
  // The working shader is reset just when the descriptor reports plain success and a shader
  // exists; any other status leaves it as it was. The descriptor's status is not passed on, and
  // the update itself reports success.
  if (t->descriptor && kv_sn_shader_desc_update(t->descriptor, &t->working, state) == KI_STATUS_OK && t->working)
    KiShaderReset(t->working);
  return KI_STATUS_OK;
}

KtStatus sn_light_studio_purge(KtEntity, void *data, KtNat32 flags) noexcept {
  KtLightStudioEntityData *t = of(data);
  if (!t || !t->directory) return KI_STATUS_OK;
  const KtStatus s = kv_sn_dir_purge_entities(t->directory, flags & KV_SN_PURGE_ASK ? 0 : 0);
  // A purely informational status is kept whole for the caller. From a mixed status the
  // informational bits are stripped, so that what remains is the outcome proper.
  return s == KI_STATUS_INFO ? s : KtStatus(s & ~KI_STATUS_INFO);
}

KtStatus sn_light_studio_debug(void *data, KtNat32) noexcept {
  KtLightStudioEntityData *t = of(data);
  if (!t) return KI_STATUS_OK;
  // Statuses are joined with OR, so a line that fails to print does not stop the ones after it and
  // its bits still reach the caller.
  KtStatus s = kv_sn_session_output_message(nullptr, "Lights: 0x%x\n", unsigned(uintptr_t(t->directory)));
  s |= kv_sn_session_output_message(nullptr, "Shadow Resolution: %d\n", int(t->resolution));
  s |= kv_sn_session_output_message(nullptr, "Intensity Scale: %g\n", double(t->intensity));
  s |= kv_sn_session_output_message(nullptr, "Flags: 0x%x\n", t->flags);
  s |= kv_sn_session_output_message(nullptr, "Usage: 0x%x\n", t->usage);
  return s | kv_sn_orient_debug();
}

// ---- variables ----

enum : KtNat32 {
  // Ids built from kOwn carry the studio type above the id shift and belong to this type. The
  // others are numbers that shared_id can map older or common ids onto.
  kClassDataVar = 25,
  kWorkingVar = KI_ENTITY_VARIABLE_SHADER,
  kClassVar = KI_ENTITY_VAR_CLASS_DEFINED,
  kInterfaceVar = 79,
  kImageVar = KI_ENTITY_VAR_IMAGE,
  kIndexVar = KI_ENTITY_VAR_SHADER_INDEX,
  kStateVar = KI_ENTITY_VAR_SHADER_STATE,
  kResolution = kOwn | 0x8004u,
  kIntensity = kOwn | 0x8005u,
  kAlignment = kOwn | 0x800Au,
  kScaleMode = kOwn | 0x800Bu,
  kUserScale = kOwn | 0x800Cu,
  kUserRotation = kOwn | 0x800Du,
  kUserOffset = kOwn | 0x800Eu,
  kBounds = kOwn | 0x8014u,
  kFlags = KI_LIGHT_STUDIO_VAR_FLAGS,
  kUsage = kOwn | 0xC007u,
  kLightLists = KI_LIGHT_STUDIO_VAR_LIGHT_LISTS,
  kLightGeometry = KI_LIGHT_STUDIO_VAR_LIGHT_GEOMETRY,
  kLightGroups = KI_LIGHT_STUDIO_VAR_LIGHT_GROUPS,
};
// The scenery's number of the working shader, which studios were once asked by.
constexpr KtNat32 kSceneryWorking = 0x90001Du;
constexpr KvSnSharedId kSharedIds[] = {
    {0x001Du, kWorkingVar}, {0x001Fu, kClassVar}, {0x0021u, kInterfaceVar}, {0x801Eu, kIndexVar}, {0x8020u, kStateVar},
};

// The scenery's number is tested first, because it carries another type's number and is not in
// kSharedIds. Anything else goes through the table.
KtNat32 shared_id(KtNat32 variable) noexcept {
  if (kv_sn_type_variable(variable) == kSceneryWorking) return kWorkingVar;
  return kv_sn_type_shared_id(variable, kType, kSharedIds, true);
}

KtData bounds_cell(KvSnOrientation &r) noexcept {
  static thread_local KtFloat bounds[6];  // read before the next call, as the cell's pointer says
  // The cell's type tells the two cases apart: a null float pointer for a studio that is not
  // fitted, a bounds cell for one that is. This is why the bounds row accepts any type.
  if (!(r.flags & KV_SN_ORIENT_FIXED_BOUNDS)) return kv_cell_pointer(KI_TYPE_FLOAT_PTR, nullptr);
  kv_sn_orient_get_bounds(&r, nullptr, bounds);
  return kv_cell_pointer(KI_TYPE_BOUNDS, bounds);
}

using Data = KtLightStudioEntityData;

// The words the shader descriptor holds answer only while there is one.
KtStatus described(const Data *t, KtNat32) noexcept {
  // A missing descriptor is an error here, unlike in own_interface, where an unsuitable studio
  // merely leaves the variable unserved.
  return t->descriptor ? KtStatus(KI_STATUS_OK) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
// Only a studio of its own interface tells its class data.
KtStatus own_interface(const Data *t, KtNat32) noexcept {
  return t->descriptor && !kv_sn_light_studio_is_standard(t) ? KtStatus(KI_STATUS_OK) : KV_SN_NOT_SERVED;
}
KtStatus read_image(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  // The thumbnail is made on the first read that finds no image, and only if the session asks for
  // images to be kept up. It is then stored in the studio, so later reads return the same one. The
  // reader gets the studio's pointer and must not free it, as the studio destroys it with itself.
  if (!t->image && v && v->update_for_image && kv_sn_thumbnail_create(e, 0, &t->image) == KI_STATUS_OK)
    t->image_state = KV_SN_STUDIO_IMAGE_THUMBNAIL;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->image));
}
// The lists the studio makes for its reader.
template <KtNat32 Id>
KtStatus read_list(KtEntity e, Data *, KtNat32 variable, KtData *value) noexcept {
  // Id is fixed when the template is instantiated, so each list variable gets its own reader with
  // one of the three builders. The cast lets one untyped pointer receive whichever list type is
  // built.
  void *list = nullptr;  // the reader's
  const KtStatus s = Id == kLightLists      ? kv_sn_light_studio_light_lists(e, reinterpret_cast<KtShaderRef *>(&list))
                     : Id == kLightGeometry ? kv_sn_light_studio_light_geometry(e, reinterpret_cast<KtPrimRef *>(&list))
                                            : kv_sn_light_studio_light_groups(e, reinterpret_cast<KtLightGroupRef *>(&list));
  const KtStatus answered = kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, list));
  // The cell is filled whatever the builder reported. A failure to answer takes precedence;
  // otherwise the builder's own status is returned.
  return KI_FAILED(answered) ? answered : s;
}
KtStatus read_bounds(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, bounds_cell(t->orientation));
}

void take_vector(KtFloat *to, const KtData &value) noexcept {
  for (int i = 0; i < 3; ++i) to[i] = static_cast<KtFloat>(value.value.d[i]);
}

// Every write but the descriptor's own words goes back into the descriptor.
KtStatus written(KtEntity e, Data *t) noexcept { return sn_light_studio_update_shader_desc(e, t); }
// The studio takes the image over: it is destroyed when another replaces it or when the studio
// goes. Writing null drops the present image, and read_image may then make a thumbnail anew.
KtStatus write_image(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // Writing back the pointer just read must not destroy the image, since the studio would go on
  // holding freed memory.
  if (t->image && t->image != value->value.ptr) KiImageDestroy(t->image);
  t->image = static_cast<KtImage *>(value->value.ptr);
  t->image_state = KV_SN_STUDIO_IMAGE_USER;
  return written(e, t);
}
// An index other than the standard one makes kv_sn_light_studio_is_standard false. From then on
// the settings are no longer pushed into the descriptor, and child exchanges go to the descriptor
// instead of the directory.
KtStatus write_index(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  const KtStatus s = kv_sn_shader_desc_set_index(e, t->descriptor, value->value.n32 & 0xFFFFu);
  return s == KI_STATUS_INFO || KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
}
KtStatus write_state(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  return kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32);
}
KtStatus write_resolution(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  t->resolution = value->value.n32;
  return written(e, t);
}
KtStatus write_intensity(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  const KtFloat f = static_cast<KtFloat>(value->value.f64);
  // Snaps very small and negative values to zero: 0.005 and -2 both give 0, while 0.01 and 0.5 are
  // kept. The comparison is made after narrowing to float, so that 0.01 given as a double meets
  // the same float constant and is not cut off.
  t->intensity = f < kLeastIntensity ? 0.0f : f;
  return written(e, t);
}
template <KtNat32 KvSnOrientation::*Word>
KtStatus write_mode(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // Modes are kept in the low byte: 0x103 is stored as 3.
  t->orientation.*Word = value->value.n32 & 0xFFu;
  return written(e, t);
}
// One body serves scale, rotation and offset: the member and its flag are template arguments. The
// flag records that the triple was set, so the two must be paired correctly in kRows.
template <KtFloat (KvSnOrientation::*Triple)[3], KtNat16 SetFlag>
KtStatus write_triple(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  take_vector(t->orientation.*Triple, *value);
  t->orientation.flags |= SetFlag;
  return written(e, t);
}
// Bounds to fit to, or none to end the fit; any pointer cell.
KtStatus write_bounds(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  if (!value) return KI_STATUS_BAD_ARGUMENT;
  KvSnOrientation &r = t->orientation;
  // A non-null pointer is read as floats, whereas the fix action takes its bounds as doubles. Null
  // clears the fitted flag alone and leaves the other orientation flags as they are.
  if (value->value.ptr) kv_sn_orient_fix(&r, static_cast<const KtFloat *>(value->value.ptr), 0, nullptr);
  else r.flags &= KtNat16(~KV_SN_ORIENT_FIXED_BOUNDS);
  return written(e, t);
}
KtStatus write_flags(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  sn_light_studio_update_flags(e, value->value.n32);
  return written(e, t);
}
KtStatus write_usage(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // Just the low four bits can be written; the higher ones stay. With usage 0x35, writing 0x1A
  // gives 0x3A.
  t->usage = (t->usage & ~0xFu) | (value->value.n32 & 0xFu);
  return written(e, t);
}

using O = KvSnOrientation;
// Each row ties an id and cell type to its reader and, where it can be written, a writer. A guard
// given through kv_var_served decides whether the row answers: the class, index and state readers
// use the descriptor without testing it, so they need described. The reader lambdas are template
// arguments and therefore cannot capture anything.
constexpr KvVariableRow<Data> kRows[] = {
    kv_var_served(kv_var<Data>(kClassDataVar, KI_TYPE_GENERIC_PTR, kv_sn_read<Data, [](const Data *) noexcept {
                                 return kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(1));
                               }>),
                  own_interface),
    kv_var<Data>(kWorkingVar, KI_TYPE_SHADER,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_SHADER, t->working); }>),
    kv_var_served(kv_var<Data>(kClassVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                                 return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_class(t->descriptor));
                               }>),
                  described),
    kv_var_served(kv_var<Data>(kInterfaceVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *) noexcept {
                                 return kv_cell_word(KI_TYPE_BITFIELD, kInterfaceClass);
                               }>),
                  described),
    kv_var<Data>(kImageVar, KI_TYPE_GENERIC_PTR, read_image, write_image),
    kv_var_served(kv_var<Data>(kIndexVar, KI_TYPE_NAT32, kv_sn_read<Data, [](const Data *t) noexcept {
                                 return kv_cell_nat32(kv_sn_shader_desc_get_index(t->descriptor));
                               }>,
                               write_index),
                  described),
    kv_var_served(kv_var<Data>(kStateVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                                 return kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor));
                               }>,
                               write_state),
                  described),
    kv_var<Data>(kResolution, KI_TYPE_NAT32,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_nat32(t->resolution); }>, write_resolution),
    kv_var<Data>(kIntensity, KI_TYPE_DOUBLE, kv_sn_read<Data, [](const Data *t) noexcept {
                   KtData c = kv_cell(KI_TYPE_DOUBLE);
                   c.value.f64 = t->intensity;
                   return c;
                 }>,
                 write_intensity),
    kv_var<Data>(kAlignment, KI_TYPE_ENUM,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_enum(t->orientation.alignment); }>,
                 write_mode<&O::alignment>),
    kv_var<Data>(kScaleMode, KI_TYPE_ENUM,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_enum(t->orientation.scale_mode); }>,
                 write_mode<&O::scale_mode>),
    kv_var<Data>(kUserScale, KI_TYPE_DOUBLE_VECTOR,
                 kv_sn_read<Data, [](const Data *t) noexcept { return dvector(t->orientation.user_scale); }>,
                 write_triple<&O::user_scale, KV_SN_ORIENT_SCALE_SET>),
    kv_var<Data>(kUserRotation, KI_TYPE_DOUBLE_VECTOR,
                 kv_sn_read<Data, [](const Data *t) noexcept { return dvector(t->orientation.user_rotation); }>,
                 write_triple<&O::user_rotation, KV_SN_ORIENT_ROTATION_SET>),
    kv_var<Data>(kUserOffset, KI_TYPE_DOUBLE_VECTOR,
                 kv_sn_read<Data, [](const Data *t) noexcept { return dvector(t->orientation.user_offset); }>,
                 write_triple<&O::user_offset, KV_SN_ORIENT_OFFSET_SET>),
    // A null pointer until the studio is fitted; then its bounds (KI_TYPE_BOUNDS).
    kv_var_any_type(kv_var<Data>(kBounds, KI_TYPE_FLOAT_PTR, read_bounds, write_bounds)),
    kv_var<Data>(kFlags, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, t->flags); }>,
                 write_flags),
    kv_var<Data>(kUsage, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, t->usage & 0xFu); }>,
                 write_usage),
    kv_var<Data>(kLightLists, KI_TYPE_GENERIC_PTR, read_list<kLightLists>),
    kv_var<Data>(kLightGeometry, KI_TYPE_GENERIC_PTR, read_list<kLightGeometry>),
    kv_var<Data>(kLightGroups, KI_TYPE_GENERIC_PTR, read_list<kLightGroups>),
};
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id);

KtStatus sn_light_studio_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  // A studio without data serves no variable; the readers and writers can thus use the record
  // without a null test.
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_light_studio_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

// ---- actions ----

constexpr KtNat32 kThumbnail = 0x8001u, kThumbnailOwn = kOwn | 0x8001u, kEnable = 0x8010u, kFix = kOwn | 0x8002u;

// Makes a new thumbnail on request. A probe must leave first, because it asks only whether the
// action exists and may neither journal nor change the studio.
KtStatus thumbnail_action(KtEntity e, Data *t, KtNat32 action, va_list) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_JOURNAL) KiJournalEnd();
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;
  const KtStatus s = kv_sn_thumbnail_create(e, 0, &t->image);
  const KtSesmanVars *v = kv_sn_vars();
  // A thumbnail made on request counts as the user's image unless the session keeps images up to
  // date. On failure the state stays as it was.
  if (!KI_FAILED(s)) t->image_state = v && v->update_for_image ? KV_SN_STUDIO_IMAGE_THUMBNAIL : KV_SN_STUDIO_IMAGE_USER;
  return s;
}
KtStatus enable_action(KtEntity, Data *, KtNat32 action, va_list args) noexcept {
  // Arguments are taken in the order and type that kActionRows declares; changing one side without
  // the other would misread the argument list.
  const KtNat32 level = va_arg(args, KtNat32);
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // The comma keeps both calls under the one condition; as separate statements the second would
  // run without journaling.
  if (action & KI_ENTITY_ID_JOURNAL) KiJournalBitfield(level), KiJournalEnd();
  // Changes nothing in the studio. Asked as an owner, it answers only if bit 0x2 is set: level 0x3
  // gives success and 0x1 leaves the action unserved. Without the owner bit any level succeeds.
  return (action & KI_ENTITY_ID_OWNER) && !(level & 0x2u) ? KV_SN_NOT_SERVED : KtStatus(KI_STATUS_OK);
}
KtStatus fix_action(KtEntity e, Data *, KtNat32 action, va_list args) noexcept {
  // Both pointers may be null, in which case sn_light_studio_fix uses the studio's present
  // orientation.
  const KtDouble *bounds = va_arg(args, const KtDouble *);
  KtEntity entity = va_arg(args, KtEntity);
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  if (action & KI_ENTITY_ID_JOURNAL) KiJournalGenericPtr(bounds), KiJournalGenericPtr(entity), KiJournalEnd();
  if (action & KI_ENTITY_ID_OWNER) return KV_SN_NOT_SERVED;
  return sn_light_studio_fix(e, bounds, entity);
}
// Passes on the action with its arguments unread. Reading any of them here first would shift what
// the descriptor's handler takes from the list.
KtStatus shader_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  return kv_sn_shader_entity_action(e, t->descriptor, action, args);
}

// Each writing action answers a probe and journals before it looks at the right to write.
constexpr KvActionRow<Data> kActionRows[] = {
    {kThumbnail, thumbnail_action, {}, false},
    {kThumbnailOwn, thumbnail_action, {}, false},
    {kEnable, enable_action, {KI_TYPE_BITFIELD}, false},
    {kFix, fix_action, {KI_TYPE_GENERIC_PTR, KI_TYPE_GENERIC_PTR}, false},
};
constexpr auto kActions = kv_sn_actions<Data>(kActionRows, shader_action);

KtStatus sn_light_studio_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  return data ? kv_action_dispatch(kActions, e, of(data), action, args) : KV_SN_NOT_SERVED;
}

constexpr KtData kDefaultUsage = {KI_TYPE_BITFIELD, 0, {.n32 = 15}};
constexpr KtData kDefaultResolutionCell = {KI_TYPE_NAT32, 0, {.n32 = kDefaultResolution}};
constexpr KtData kDefaultIntensity = {KI_TYPE_FLOAT, 0, {.f32 = 1.0f}};
// The default resolution shares its constant with sn_light_studio_create, and the default
// intensity repeats the 1.0 set there; change them together, or a default read from here would
// differ from that of a new studio.
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = 1, .name = "light_studio_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = 4, .name = "light_studio_usage", .data_type = KI_TYPE_BITFIELD, .default_value = &kDefaultUsage},
    {.id = 2, .name = "shadow_res", .data_type = KI_TYPE_NAT32, .default_value = &kDefaultResolutionCell},
    {.id = 3, .name = "intensity_scale", .data_type = KI_TYPE_FLOAT, .default_value = &kDefaultIntensity},
    {.id = 5, .name = "user_image", .data_type = KI_TYPE_BOOLEAN},
};

// A mask that could not be interned fails the start.
void *class_mask() noexcept {
  _KtMask *mask = child_mask();
  return kv_sn_mask_status() == KI_STATUS_OK ? mask : nullptr;
}

KtStatus studio_start(KvSnTypeSlot *, KtEntityClassRecord *) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KtNat32 child : {KI_TAG_IMAGE, KI_TAG_TRANSFORM, KI_TAG_SESMAN_DIRECTORY, KI_TAG_SESMAN_ORIENTATION})
    s |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY, child);
  // A schema without the children still reads; one whose memory ran out is
  // no start.
  return (s & KI_REASON_NO_MEMORY) == KI_REASON_NO_MEMORY || !KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
}

constexpr auto &sn_light_studio_kva_destructor = kv_sn_type_kva_destructor<KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY, sn_light_studio_destroy>;
constexpr auto &sn_light_studio_kva_handle_unknown = kv_sn_type_kva_unknown<KtLightStudioEntityData>;

}  // namespace

// The list of variables is derived from kVariables, so a row added to kRows appears here without a
// second entry.
const TypeModuleSpec kv_sn_light_studio_type{
    .class_name = "light-studio",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_LIGHT_STUDIO_ENTITY, .name = "LightStudioEntity", .version = 0x7050000u,
                .read_push = sn_light_studio_kva_pre_read, .read = sn_light_studio_kva_read,
                .write = sn_light_studio_kva_write,
                .destructor = sn_light_studio_kva_destructor,
                .unknown = sn_light_studio_kva_handle_unknown},
    .free_list = KI_FREE_LIST_SESMAN_LIGHT_STUDIOS,
    .data_size = sizeof(KtLightStudioEntityData),
    .callbacks = {.destroy = sn_light_studio_destroy, .copy = sn_light_studio_copy, .exchange = sn_light_studio_exchange,
                  .expand = sn_light_studio_expand, .set_var = sn_light_studio_set_var, .get_var = sn_light_studio_get_var,
                  .update = sn_light_studio_update, .purge = sn_light_studio_purge, .action = sn_light_studio_action,
                  .save = sn_light_studio_save, .restore = sn_light_studio_restore, .debug = sn_light_studio_debug},
    .class_data = class_mask,
    .class_flags = KI_ENTITY_REMOVE_FLAGS | 0x20u,
    .attributes = kAttributes,
    .start = studio_start,
    .variables = KvVariableKeys<kVariables>::list};

// Makes the bare record. With make_default set, a null descriptor is replaced by a new standard
// one; without it, the studio starts with none. The directory is left unset:
// kv_sn_light_studio_create and sn_light_studio_copy add it afterwards, and until then the studio
// has no place for children of its own.
KtLightStudioEntityData *sn_light_studio_create(KtShaderDescriptor *d, bool make_default) noexcept {
  if (!d && make_default && !(d = sn_light_studio_create_shader_desc())) return nullptr;
  auto *t = kv_sn_type_data_new<KtLightStudioEntityData>(studio_class());
  if (!t) {
    if (make_default && d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  t->descriptor = d;
  kv_sn_orient_initialise(&t->orientation, 3, 3);
  t->image_state = KV_SN_STUDIO_IMAGE_THUMBNAIL;
  t->resolution = kDefaultResolution;
  t->intensity = 1.0f;
  t->usage = KI_LIGHT_USAGE_DEFAULT;
  return t;
}

// Also cleans up partly built records, so each owned field is tested before it is freed. A new
// owned field needs its step here.
KtStatus sn_light_studio_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtLightStudioEntityData *t = of(data);
  if (!t) return KI_STATUS_OK;
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  if (t->orientation.unknown) kv_sn_kva_unknown_elems_handle(&t->orientation.unknown, nullptr, 1);
  // A directory that keeps its children keeps the studio whole; past it,
  // every step runs and the record goes, whatever the ends report (the
  // descriptor is freed either way, and a record kept would name it).
  KtStatus s = KI_STATUS_OK;
  if (t->directory && KI_FAILED(s = kv_sn_dir_destroy(t->directory, flags))) return s;
  t->directory = nullptr;
  if (t->descriptor) kv_sn_shader_desc_destroy(t->descriptor, flags);
  // An entity kept in the transforms' unknown content asks, as it goes,
  // whether the studio holds it: the freed descriptor must not answer.
  t->descriptor = nullptr;
  if (t->working) KiShaderDestroy(t->working);
  if (t->group_refs) KiLightGroupReferenceDestroy(t->group_refs, 0);
  if (t->group) KiLightGroupDestroy(t->group);
  if (t->fix_transform) KiTransformDestroy(t->fix_transform);
  if (t->orient_transform) KiTransformDestroy(t->orient_transform);
  if (t->image) KiImageDestroy(t->image);
  *t = {};
  return kv_sn_type_data_free(studio_class(), t);
}

KtShaderDescriptor *sn_light_studio_create_shader_desc() noexcept {
  KtShader shader = KiInterfaceCreate("light studio");
  if (!shader) return nullptr;
  KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, shader, 0);
  // The descriptor takes the shader over once it exists, so the shader is destroyed here just when
  // no descriptor was made.
  if (!d) KiShaderDestroy(shader);
  return d;
}

// The type is compared before the data is fetched, because the cast that follows cannot check what
// it is given. Null, an entity of another type and a failed fetch all give null, so callers need
// one test.
KtLightStudioEntityData *kv_sn_light_studio_data(KtEntity e) noexcept {
  if (!e || kv_sn_entity_get_type(e, nullptr) != kType) return nullptr;
  void *data = nullptr;
  return kv_sn_entity_get_data(e, &data) == KI_STATUS_OK ? of(data) : nullptr;
}

KvSnOrientation *kv_sn_light_studio_get_orientation(void *data) noexcept {
  return data ? &of(data)->orientation : nullptr;
}

bool kv_sn_light_studio_is_standard(const KtLightStudioEntityData *t) noexcept {
  // A studio without a descriptor counts as standard and so works with its directory. Code that
  // goes on to use the descriptor must still test it separately.
  return !t->descriptor || kv_sn_shader_desc_get_index(t->descriptor) == kStandard;
}

// Prepends or appends nothing of its own: it lets the directory and then the descriptor fill the
// same list, and adds their counts, so 3 from the one and 2 from the other give 5. A null studio
// or list gives -1.
KtInt32 sn_light_studio_get_children(KtLightStudioEntityData *t, const _KtMask *mask, KtNat32 flags,
                                     KtEntityRef *list) noexcept {
  if (!t || !list) return -1;
  // Remembered because after a failure the list may be freed only if it was empty on entry;
  // otherwise it also holds the references the caller had gathered before. Such a caller keeps its
  // list, with whatever was added, and must go by the negative count.
  const bool was_empty = !*list;
  KtInt32 count = t->directory ? kv_sn_dir_expand(t->directory, mask, flags, list) : 0;
  if (count >= 0 && t->descriptor) {
    const KtInt32 more = kv_sn_shader_desc_expand(t->descriptor, mask, flags, list);
    // A failure of the second source replaces the count of the first, so a partial result is not
    // taken for a complete one.
    count = more < 0 ? more : count + more;
  }
  if (count < 0 && was_empty && *list) {
    kv_sn_entity_ref_destroy(*list);
    *list = nullptr;
  }
  return count;
}

// Takes the shader over from the start: it is destroyed if the class or the descriptor is missing,
// and later belongs to the descriptor. A null shader gives a studio with the standard interface.
KtEntity kv_sn_light_studio_create(const char *name, KtShader shader) noexcept {
  KtEntityClassRecord *c = studio_class();
  if (!c) {
    if (shader) KiShaderDestroy(shader);
    return nullptr;
  }
  KtShaderDescriptor *d = nullptr;
  if (shader && !(d = kv_sn_shader_desc_create(nullptr, shader, 0))) {
    KiShaderDestroy(shader);
    return nullptr;
  }
  KtLightStudioEntityData *t = sn_light_studio_create(d, true);
  if (!t) {
    if (d) kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  KtEntity e = kv_sn_type_entity_create(name, c, t);
  if (!e) return nullptr;
  // The directory comes after the entity, so if it cannot be made, the ordinary entity destruction
  // clears up everything built so far.
  if (!(t->directory = kv_sn_dir_create(0, child_mask()))) {
    kv_sn_entity_destroy(e, KV_SN_DESTROY_DISCARD);
    return nullptr;
  }
  return e;
}

KtStatus sn_light_studio_update_shader_desc(KtEntity e, KtLightStudioEntityData *t) noexcept {
  // Studios with their own interface do not have the standard argument indices of kSettings, so
  // there is nothing to write and that is a success.
  if (!t || !t->descriptor || kv_sn_shader_desc_get_index(t->descriptor) != kStandard) return KI_STATUS_OK;
  // Must run before the loop, since the alignment, scale mode and user triples written there are
  // read from the orientation.
  sn_orient_update(&t->orientation);
  KtStatus all = KI_STATUS_OK;
  for (const Setting &s : kSettings) {
    KtData value = s.value(*t);
    // An argument that cannot be set does not keep the rest from being written; the statuses are
    // joined and judged after the loop.
    all |= kv_sn_shader_entity_set_attrib(e, t->descriptor, s.index, KI_SHADER_ARG_QUERY_VALUE, kUpdateRights, &value);
  }
  // Informational results alone count as success. If a real failure is among them, it is returned
  // with the informational bits removed.
  if (!(all & KI_STATUS_FAIL) || all == KI_STATUS_INFO) return KI_STATUS_OK;
  return all & ~KI_STATUS_INFO;
}

// Takes over settings that come from the interface. They are not written back to the descriptor,
// and the intensity is stored as given, without the snap to zero that write_intensity applies.
// Usage bits above the low four survive.
KtStatus kv_sn_light_studio_update_from_interface(KtEntity studio, const KvSnOrientation *orientation,
                                                  KtDouble intensity, KtNat32 resolution, KtNat32, KtNat32 usage,
                                                  KtNat32 flags) noexcept {
  KtLightStudioEntityData *t = kv_sn_light_studio_data(studio);
  if (!studio || !t) return KI_STATUS_BAD_ARGUMENT;
  // Saved because the copy or initialisation below works on the whole orientation, and the pointer
  // would otherwise be lost or replaced by that of the source.
  void *unknown = t->orientation.unknown;
  if (orientation) kv_sn_orient_copy(&t->orientation, orientation);
  else kv_sn_orient_initialise(&t->orientation, 0, 0);
  t->orientation.unknown = unknown;  // the element's kept data stays with the studio
  t->intensity = static_cast<KtFloat>(intensity);
  t->resolution = resolution;
  t->usage = (t->usage & ~0xFu) | (usage & 0xFu);
  // Flags go last: if they turn fixing on, the lights are moved by a transform that may be worked
  // out from the orientation, which must already be the new one.
  return sn_light_studio_update_flags(studio, flags);
}

// Moves the lights by the orientation transform and remembers it. Bounds or an entity ask for a
// transform fitted to them; with neither, the stored orient_transform or the present orientation
// is used. Nothing has been changed yet when a missing transform makes it return an error.
KtStatus sn_light_studio_fix(KtEntity studio, const KtDouble *bounds, KtEntity entity) noexcept {
  KtLightStudioEntityData *t = kv_sn_light_studio_data(studio);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtTransform next = nullptr;
  if (bounds || entity) {
    KtFloat b[6];
    if (bounds)
      for (int i = 0; i < 6; ++i) b[i] = static_cast<KtFloat>(bounds[i]);
    next = kv_sn_orient_get_transform(&t->orientation, bounds ? b : nullptr, entity);
  } else {
    next = orientation_transform(t);
  }
  if (!next) return KI_STATUS_BAD_ARGUMENT;
  if (KtTransform previous = t->fix_transform) {
    // Undo the old placement and apply the new one in one move.
    KiTransformInvert(previous);
    // The previous transform now holds the inverse followed by the new placement. If the lights
    // had been shifted by 2 along x and the new shift is 5, they move by 3 and end at 5. Applying
    // the new transform alone would leave them at 7.
    KiTransformConcatenate(previous, next);
    // Keeps the full new transform, not the combined move, because a later undo must go back to
    // where the lights stood before the first fixing.
    t->fix_transform = next;
    sn_light_studio_transform_lights(t, previous);
    KiTransformDestroy(previous);
  } else {
    t->fix_transform = next;
    sn_light_studio_transform_lights(t, next);
  }
  // Set here too, as the fix action arrives without going through sn_light_studio_update_flags; a
  // later write that clears the bit is then seen as a change and frees the lights.
  t->flags |= KI_LIGHT_STUDIO_FIXED;
  return KI_STATUS_OK;
}

// Stores the new flag word and carries out what a change of the fixed bit implies. Lights are
// moved just when that bit differs from before, so writing the same flags twice does not move them
// twice.
KtStatus sn_light_studio_update_flags(KtEntity studio, KtNat32 flags) noexcept {
  KtLightStudioEntityData *t = kv_sn_light_studio_data(studio);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 before = t->flags;
  t->flags = flags;
  if ((before ^ flags) & KI_LIGHT_STUDIO_FIXED) {
    if (flags & KI_LIGHT_STUDIO_FIXED) {
      sn_light_studio_fix(studio, nullptr, nullptr);
    } else if (t->fix_transform) {
      // Back by what fixing moved them by: the orientation may have changed
      // since (the interface pushes a new one before the flags), and its
      // inverse would leave the lights elsewhere.
      if (KtTransform back = KiTransformCopy(t->fix_transform)) {
        // A shift of 5 along x becomes one of -5, which returns the lights to their unfixed
        // places. If the transform cannot be inverted, the lights are not moved.
        if (KiTransformInvert(back) == KI_STATUS_OK) sn_light_studio_transform_lights(t, back);
        KiTransformDestroy(back);
      }
      KiTransformDestroy(t->fix_transform);
      // Cleared so that the next fixing takes its plain branch; a transform left here would be
      // undone a second time.
      t->fix_transform = nullptr;
    }
  }
  // Runs after the fixing step and on the stored word, so conflicting bits are settled before the
  // flags are next read or written to the interface.
  for (const auto &c : kConflicts)
    if (t->flags & c.wins) t->flags &= ~c.loses;
  return KI_STATUS_OK;
}
