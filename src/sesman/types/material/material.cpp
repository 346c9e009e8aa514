/*
** The material entity type: its module steps (the material class beside
** the shader class, the default material, the names and table indices the
** first update resolves), the record and its create function, and the
** callbacks other than update and the stream and archive forms: variables,
** actions, copy, merge, exchange, expand, purge, debug and destroy.
**
** A component entity is a child of the material and, when the material has
** an interface descriptor, that descriptor's entity argument too (not
** owned: the slots own the components). Components are taken out only while
** they are held as entities, or while the material or the component is
** being destroyed.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include <cstdarg>
#include <cstring>

#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/journal.h"
#include "ki/memory.h"
#include "ki/sesman_messages.h"
#include "ki/sesman_shader_types.h"
#include "ki/sesman_shader_types_ids.h"
#include "ki/sesman_strings.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/material/material_private.h"
#include "sesman/types/render_style/render_style.h"
#include "sesman/types/type_archive.h"
#include "sesman/views/views_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kType = KV_SN_MAT_TYPE;
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
// Covers the bits above the entity number, so `action & ~kTypeBits` in sn_material_action leaves
// the number without the type it was given for.
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kMaterialVar = KI_ENTITY_VARIABLE_MATERIAL;
constexpr KtNat32 kPartVars = kOwn | 0x0004u;  // + component
constexpr KtNat32 kKindVar = kOwn | 0x000Fu, kScaleVar = kOwn | 0x8002u, kNeedsVar = kOwn | 0x8003u;
constexpr KtNat32 kInterfaceClass = KI_SHADER_CLASS_INTERFACE;
constexpr KtNat32 kMaterialKind = 103;  // the interface class the material serves
constexpr KtNat32 kNeedsCoords = 0x10000u, kScalesBit = 0x20000u;  // the bits of variable 0x308003
constexpr KtNat32 kDescriptorRefused = KI_STATUS_BAD_ARGUMENT;
constexpr KtNat32 kPictureAction = 0x8001u, kLinkAction = 0x800Cu;
// The low bit chooses between linking and unlinking, and the bits from 0x10000 up choose the
// components. The word 0x20001 links component 1, while 0x20000 unlinks it.
constexpr KtNat32 kLinkOn = 0x1u, kLinkSelect = 0x10000u;  // << i
constexpr KtNat32 kManagerPictures = 0x1u;  // manager flag: pictures through kv_sn_material_create_image
constexpr KtNat32 kMergeRename = 0x10000u;
// Indexed by component. A zero means the component has no such exception, which is why
// sn_material_merge tests the entry before it compares it with a shader index.
constexpr KtNat32 kKeepNamedIndices[KV_SN_MAT_PARTS] = {0, 0, 47, 50, 0};  // "none" keeps its component name
constexpr KtNat32 kCopyNoChildren = KI_SHADER_DESC_COPY_NO_CHILDREN, kCopyInherited = KI_ENTITY_COPY_INHERITED;
constexpr KtNat32 kCopyForParent = KI_ENTITY_COPY_REFERENCE_AWARE;
constexpr KtNat32 kExpandNoUpdate = 0x2000000u;
// The order is the component index itself: entry i is the mask item for parts[i].
// sn_material_expand relies on this when it filters the parts, so a reordering here must match the
// order of the record's slots.
constexpr KtNat32 kMaskItems[KV_SN_MAT_PARTS] = {192, 193, 194, 195, KI_ENTITY_TYPE_TEXTURE_SPACE};
constexpr KtNat32 kMessageNames = 960;  // + component
constexpr KtNat32 kDone = KI_ENTITY_EXCHANGE_DONE, kRefused = KI_ENTITY_EXCHANGE_REFUSED;
constexpr KtNat32 kForceUpdate = 0x80000000u;

// Pairs a number within the type with the shared variable it stands for. shared_id consults the
// table, so one row in kRows serves both spellings.
constexpr KvSnSharedId kSharedIds[] = {
    {0x000Bu, KI_ENTITY_VAR_WORKING_SHADER}, {0x0001u, kMaterialVar}, {0x000Du, KI_ENTITY_VAR_CLASS_DEFINED},
    {0x800Cu, KI_ENTITY_VAR_SHADER_INDEX},   {0x800Eu, KI_ENTITY_VAR_SHADER_STATE},
};

KvSnMatState *state() noexcept { return kv_sn_mat_state(); }

// Answers false when there are no session variables, so a picture is then never rendered on
// demand.
bool thumbnails_on() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->update_for_image;
}

// The record's flag and the entity's own state are both asked, because sn_material_merge raises
// the flag on materials that are not being destroyed, and because e may be null.
bool being_destroyed(KtEntity e, const KvSnMaterialData *t) noexcept {
  return (t->flags & KV_SN_MAT_DESTROYING) || (e && kv_sn_entity_is_being_destroyed(e));
}

// KV_SN_MAT_LINKED is the bit of component 0. Multiplying it by 0x1F spreads it over five
// neighbouring bits, one for each component, so the mask has to grow if the number of components
// does.
KtNat32 any_linked(const KvSnMaterialData *t) noexcept { return t->flags & (0x1Fu * KV_SN_MAT_LINKED); }

// ---- module steps ----

void *material_mask() noexcept {
  return kv_sn_mask_operation(nullptr, KI_MASK_KEEP, KV_SN_MAT_PARTS, kMaskItems);
}

// The state is put into the slot as the last step, so a failing start leaves nothing behind to
// free.
KtStatus sn_mat_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  if (KI_FAILED(kv_sn_mask_status())) return KI_STATUS_NO_MEMORY;  // the class data could not be made
  auto *st = kv_sn_record_new<KvSnMatState>();
  if (!st) return KI_STATUS_NO_MEMORY;
  std::memcpy(st->items, kMaskItems, sizeof st->items);
  slot->own = st;
  return KI_STATUS_OK;
}

// Statuses are gathered rather than returned at once, so one failing destroy does not keep the
// rest of the state from being released. The slot is emptied last, which lets kv_sn_mat_state
// still find the state while the picture entity is being destroyed.
KtStatus sn_mat_stop(KvSnTypeSlot *slot) noexcept {
  auto *st = static_cast<KvSnMatState *>(slot->own);
  if (!st) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  // This destroy also takes the engine material, which the picture entity has owned since
  // kv_sn_mat_component_picture created it.
  if (st->component_picture) s |= kv_sn_entity_destroy(st->component_picture, KV_SN_DESTROY_DISCARD);
  kv_sn_mat_studio_destroy(st);
  if (st->defaults) s |= KiMaterialDestroy(st->defaults);
  for (char *&name : st->names) {
    KiDeallocate(name);
    name = nullptr;
  }
  if (st->funcs) kv_sn_shader_desc_destroy_funcs(st->funcs);
  KiDeallocate(st);
  slot->own = nullptr;
  return s;
}

// The on-set function of the interface descriptors: the argument's entity
// is the component the argument stands for.
KtStatus sn_material_set_arg(KtEntity owner, KtShaderDescriptor *, KtNat32 index, KtNat32, KtData *value) noexcept {
  KvSnMatState *st = state();
  KvSnMaterialData *t = kv_sn_mat_record(owner);
  // The components occupy KV_SN_MAT_PARTS consecutive argument indices starting at the colour.
  // With colour_index 7, index 9 writes parts[2], while 6 and 12 fall outside and are accepted
  // without effect, as the scale argument is.
  if (!st || !t || !value || index < st->colour_index || index >= st->colour_index + KV_SN_MAT_PARTS)
    return KI_STATUS_OK;
  // A null pointer is stored as well, which is how clearing an argument empties the slot.
  t->parts[index - st->colour_index] = static_cast<KtEntity>(value->value.ptr);
  return KI_STATUS_OK;
}

// Nothing has to be fetched on a read, but the function table is created from a pair of functions,
// so this one simply agrees.
KtStatus sn_material_get_arg(KtEntity, KtShaderDescriptor *, KtNat32, KtNat32, KtData *) noexcept {
  return KI_STATUS_OK;
}

// The result belongs to the caller and is released with KiDeallocate, as sn_mat_stop does for the
// names. Null comes back both for a null text and when memory runs out.
char *copy_text(const char *text) noexcept {
  if (!text) return nullptr;
  const size_t n = std::strlen(text) + 1;
  auto *out = static_cast<char *>(KiAllocate(n));
  if (out) std::memcpy(out, text, n);
  return out;
}

// Once, at the session manager's first update.
KtStatus sn_mat_update(KvSnTypeSlot *slot) noexcept {
  auto *st = static_cast<KvSnMatState *>(slot->own);
  if (!st) return KI_STATUS_BAD_ARGUMENT;
  // The flag is set after the last step that can fail. A run that ended for lack of memory is
  // therefore repeated in full by the next call, except for the names and functions it already
  // obtained.
  if (st->resolved) return KI_STATUS_OK;
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i)
    if (!st->names[i]) st->names[i] = copy_text(kv_sn_messages_get_std_name(kMessageNames + KtNat32(i)));
  // A path of names in the shader table. The first lookup uses two of them and finds the interface
  // shader; the next two put an argument name in the third place and find that shader's scale and
  // colour arguments.
  const char *entry[3] = {"interface", "material", nullptr};
  st->interface_index = kv_sn_shade_get_index(2, entry);
  entry[2] = "scale";
  st->scale_index = kv_sn_shade_get_index(3, entry);
  entry[2] = "colour";
  st->colour_index = kv_sn_shade_get_index(3, entry);
  if (!st->funcs && !(st->funcs = kv_sn_shader_desc_create_funcs(sn_material_set_arg, sn_material_get_arg)))
    return KI_STATUS_NO_MEMORY;
  st->resolved = 1;
  return KI_STATUS_OK;
}

// ---- the default material ----

KtStatus set_default_part(KtMaterial m, KtNat32 shader_class, const char *prototype,
                          std::initializer_list<std::pair<const char *, KtData>> arguments) noexcept {
  KtShader s = KiShaderCreate(shader_class, prototype);
  if (!s) return KI_STATUS_FAIL;  // the engine material's own shader stays
  KtStatus status = KI_STATUS_OK;
  // A refused argument is noted in the status but does not stop the others, so the shader is still
  // placed with whatever values it accepted.
  for (const auto &[name, value] : arguments) status |= KiShaderSetArg(s, name, &value);
  status |= KiMaterialSetShader(m, s);
  // The local shader is destroyed even after a successful set, so this depends on
  // KiMaterialSetShader leaving the material with its own copy. kv_sn_mat_restore_default depends
  // on the same when it passes on a shader that belongs to the default material.
  KiShaderDestroy(s);
  return status;
}

}  // namespace

// Null before sn_mat_start and after sn_mat_stop, as well as without session variables. Callers
// have to expect that.
KvSnMatState *kv_sn_mat_state() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->mat ? static_cast<KvSnMatState *>(v->mat->own) : nullptr;
}

// Made on the first request and kept in the state until sn_mat_stop. The result is shared: callers
// copy it or take single shaders from it, and must neither change nor destroy it.
KtMaterial sn_get_default_material() noexcept {
  KvSnMatState *st = state();
  if (!st) return nullptr;
  if (st->defaults) return st->defaults;
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  const KtData white = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
  // The statuses of these calls are not looked at. If a part cannot be built, the new engine
  // material keeps the shader it came with and the default is still usable.
  set_default_part(m, KI_SHADER_CLASS_COLOUR, "plain", {{"colour", white}});
  set_default_part(m, KI_SHADER_CLASS_REFLECTANCE, "plastic",
                   {{"ambient factor", kv_cell_float(1.0f)}, {"diffuse factor", kv_cell_float(0.75f)},
                    {"specular factor", kv_cell_float(0.5f)}, {"roughness", kv_cell_float(0.01f)},
                    {"specular colour", white}});
  set_default_part(m, KI_SHADER_CLASS_TRANSPARENCY, "none", {});
  set_default_part(m, KI_SHADER_CLASS_DISPLACEMENT, "none", {});
  st->defaults = m;
  return m;
}

// Built on the first request and then reused. After a failure the state still holds null, so the
// next request tries again.
KtEntity kv_sn_mat_component_picture() noexcept {
  KvSnMatState *st = state();
  if (!st) return nullptr;
  if (st->component_picture) return st->component_picture;
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  set_default_part(m, KI_SHADER_CLASS_COLOUR, "plain", {});
  set_default_part(m, KI_SHADER_CLASS_REFLECTANCE, "matte", {});
  set_default_part(m, KI_SHADER_CLASS_TRANSPARENCY, "none", {});
  set_default_part(m, KI_SHADER_CLASS_DISPLACEMENT, "none", {});
  st->component_picture = kv_sn_material_create("$Comp material", m);
  // kv_sn_material_create leaves a given material with its caller when it fails, so it has to be
  // destroyed here. After success the entity owns it.
  if (!st->component_picture) KiMaterialDestroy(m);
  return st->component_picture;
}

KtEntityClassRecord *kv_sn_mat_class_record() noexcept { return kv_sn_entity_type_get_class(kType); }

KvSnMaterialData *kv_sn_mat_record(KtEntity e) noexcept {
  void *data = nullptr;
  // Comparing the class guards the cast below: the data of an entity of another type must never be
  // read as a material record.
  if (!e || !e->item || e->item->entity_class != kv_sn_mat_class_record()) return nullptr;
  return kv_sn_entity_get_data(e, &data) == KI_STATUS_OK ? kv_sn_mat_of(data) : nullptr;
}

// The tolerance grows with the size of the values, and the added 1 keeps it from vanishing near
// zero. For 1 and 1.00002 the difference 0.00002 is under about 0.00003, so they count as equal; 1
// and 1.0001 differ. Since the scale is stored as a float, writing back a double that was read
// from it is not taken for a change. An infinity or a NaN never counts as different.
bool kv_sn_mat_scale_differs(KtDouble a, KtDouble b) noexcept {
  const KtDouble d = a > b ? a - b : b - a;
  return d > 1e-5 * ((a < 0 ? -a : a) + (b < 0 ? -b : b) + 1);
}

int kv_sn_mat_part_of_class(KtNat32 class_id) noexcept {
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i)
    if (class_id == kv_sn_mat_class(i)) return i;
  return -1;
}

// Empty slots hold null, so a null entity would match the first of them; the loop condition makes
// it answer -1 instead.
int kv_sn_mat_part_holding(const KvSnMaterialData *t, KtEntity e) noexcept {
  for (int i = 0; e && i < KV_SN_MAT_PARTS; ++i)
    if (t->parts[i] == e) return i;
  return -1;
}

// Puts the default's content for component i back into the engine material. The component entity
// and the flags are left alone, so the caller adjusts those itself.
KtStatus kv_sn_mat_restore_default(KvSnMaterialData *t, int i) noexcept {
  KtMaterial d = sn_get_default_material();
  if (!t->material || !d) return KI_STATUS_NO_MEMORY;
  if (i == KV_SN_MAT_TEXTURE_SPACE) return KiMaterialSetTextureSpace(t->material, KiMaterialGetTextureSpace(d));
  KtShader s = KiMaterialGetShader(d, kv_sn_mat_class(i));
  // A default without a shader of this class is not an error: the engine material then keeps what
  // it has.
  return s ? KiMaterialSetShader(t->material, s) : KtStatus(KI_STATUS_OK);
}

// The record takes the material pointer as it is, without copying. When null is returned the
// material is untouched and still the caller's.
KvSnMaterialData *sn_material_data_create(KtMaterial material) noexcept {
  KvSnMatState *st = state();
  auto *t = kv_sn_type_data_new<KvSnMaterialData>(kv_sn_mat_class_record());
  if (!t) return nullptr;
  t->material = material;
  t->image_state = KV_SN_IMAGE_RENDERED;
  t->scale = 1.0f;
  // The index is zero until sn_mat_update has resolved it. A material made before that has no
  // descriptor and keeps its components in the record's slots alone, which is why the other
  // functions test t->descriptor.
  if (st && st->interface_index) {
    KtShaderDescriptor *d = kv_sn_shader_desc_create(nullptr, nullptr, st->interface_index);
    // The descriptor has to lead back to this record before it is put to use. A descriptor that
    // cannot be bound is thrown away rather than failing the whole material.
    if (d && !KI_FAILED(kv_sn_shader_desc_set_data(d, t))) {
      kv_sn_shader_desc_set_funcs(d, st->funcs);
      t->descriptor = d;
    } else if (d) {
      kv_sn_shader_desc_destroy(d, KV_SN_DESTROY_DISCARD);  // a material without a descriptor
    }
  }
  return t;
}

// The entity is not used, so a half-built record can be taken apart with a null entity, as the
// failure paths of sn_material_copy and kv_sn_material_create do.
KtStatus sn_material_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t) return KI_STATUS_OK;
  // Has to come first, while the engine material still exists and can be named in the
  // invalidation.
  if (t->material) kv_sn_material_invalidate(t->material, KV_SN_MAT_CHANGE_ALL);
  // With this flag up, sn_material_exchange agrees to give up its components and skips both the
  // restoring of defaults and the forced update, which would be work on a material that is going
  // away.
  t->flags |= KV_SN_MAT_DESTROYING;
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
    KtEntity c = t->parts[i];
    if (!c) continue;
    if (flags == KV_SN_DESTROY_DISCARD || !c->parent) {  // a failed read's or an unplaced one: taken apart whole
      // The slot and the parent link are cut before the discard, so that neither side still refers
      // to the other while the component is taken apart.
      t->parts[i] = nullptr;
      c->parent = nullptr;
      kv_sn_entity_discard(c);
      continue;
    }
    const KtStatus s = kv_sn_entity_destroy(c, flags);
    if (KI_FAILED(s)) {
      // A component that refuses keeps the material alive, so the flag is taken back and normal
      // behaviour returns. Components destroyed earlier in the loop stay gone.
      t->flags &= ~KV_SN_MAT_DESTROYING;
      return s;
    }
    // The removal may already have emptied the slot through sn_material_exchange. The comparison
    // clears it if that did not happen and leaves a changed slot as it is.
    if (t->parts[i] == c) t->parts[i] = nullptr;
  }
  // Past the parts nothing is taken back: the record goes, so a failing end
  // is not answered (the entity would be kept naming a freed record).
  if (t->material) KiMaterialDestroy(t->material);
  if (t->descriptor) kv_sn_shader_desc_destroy(t->descriptor, flags);
  if (t->image) KiImageDestroy(t->image);
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  *t = {};
  return kv_sn_type_data_free(kv_sn_mat_class_record(), t);
}

KtStatus sn_material_set_component(KtEntity material, KvSnMaterialData *t, int i, KtEntity entity) noexcept {
  KvSnMatState *st = state();
  KtStatus s = KI_STATUS_OK;
  if (t->descriptor && st && st->colour_index) {
    const KtNat32 index = st->colour_index + KtNat32(i);
    // A null is passed on to the descriptor when an entity is set there. Clearing an argument that
    // is already empty would be a needless write.
    if (entity || kv_sn_shader_desc_get_entity_arg(t->descriptor, index))
      s = kv_sn_shader_desc_set_entity_arg(material, t->descriptor, index, entity);
  }
  // After a failure the slot keeps its former entity, so the record and the descriptor do not
  // drift apart. A caller that must have the slot empty, as the removal in sn_material_exchange,
  // clears it itself.
  if (!KI_FAILED(s)) t->parts[i] = entity;
  return s;
}

KtStatus sn_material_update_shader_desc(KtEntity e, KvSnMaterialData *t) noexcept {
  KvSnMatState *st = state();
  // Without a descriptor or a resolved scale argument there is nowhere to write the scale, and
  // that counts as success.
  if (!t->descriptor || !st || !st->scale_index) return KI_STATUS_OK;
  KtData scale = kv_cell_double(t->scale);
  const KtStatus s = kv_sn_shader_entity_set_attrib(e, t->descriptor, st->scale_index, KI_SHADER_ARG_QUERY_VALUE,
                                                    0x27u, &scale);
  // A bare INFO is turned into OK so that callers which combine this status with their own do not
  // report it. INFO together with other bits passes through unchanged.
  return s == KI_STATUS_INFO ? KtStatus(KI_STATUS_OK) : s;
}

// Gives three answers: 1 and 0 for the switch on and off, and -1 when there is no descriptor or
// the argument gives no value. Used as a plain condition, -1 would pass for on.
int kv_sn_mat_units_switch(KtEntity e, KvSnMaterialData *t) noexcept {
  KtData value{};
  if (!t->descriptor || kv_sn_shader_entity_get_predef_arg(e, t->descriptor, "kimaterialunitsscale", &value) != 0)
    return -1;
  return value.value.n32 ? 1 : 0;
}

namespace {

// ---- the create function's record, variables, actions ----

KtNat32 shared_id(KtNat32 variable) noexcept {
  return kv_sn_type_shared_id(variable, kType, kSharedIds, true);
}

using Data = KvSnMaterialData;

// Makes a variable's presence depend on the descriptor: without one it is reported as not served
// rather than as an error.
KtStatus descriptor_known(const Data *t, KtNat32) noexcept {
  return t->descriptor ? KtStatus(KI_STATUS_OK) : KV_SN_NOT_SERVED;
}
KtStatus read_image(KtEntity e, Data *t, KtNat32 variable, KtData *value) noexcept {
  // Renders the picture on the first read. The action call comes back through sn_material_action
  // to make_picture, which fills t->image; if that fails, a null pointer is what the reader gets.
  if (!t->image && thumbnails_on() && !KI_FAILED(kv_sn_entity_action_call(e, kPictureAction)))
    t->image_state = KV_SN_IMAGE_RENDERED;
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->image));
}
// The descriptor's state while no component is linked.
KtStatus read_state(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  // While a component is linked the descriptor's state is refused both here and in write_state, so
  // reading and writing follow the same condition.
  if (!t->descriptor || any_linked(t)) return kDescriptorRefused;
  return kv_sn_type_answer(variable, value, kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(t->descriptor)));
}
template <int Part>
KtStatus read_part(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->parts[Part]));
}

// Every write goes back into the descriptor.
KtStatus write_image(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  auto *image = static_cast<KtImage *>(value->value.ptr);
  // The material takes over the image it is given and releases the one it had. Writing back the
  // same pointer must not destroy it, hence the comparison; writing null just drops the old image.
  if (t->image && image != t->image) KiImageDestroy(t->image);
  t->image = image;
  // Marks the picture as supplied, in contrast to one rendered on demand by read_image.
  t->image_state = KV_SN_IMAGE_GIVEN;
  return sn_material_update_shader_desc(e, t);
}
KtStatus write_state(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  if (!t->descriptor || any_linked(t)) return kDescriptorRefused;
  const KtStatus s = kv_sn_shader_desc_set_state(e, t->descriptor, value->value.n32);
  if (KI_FAILED(s)) return s;
  return s | sn_material_update_shader_desc(e, t);
}
KtStatus write_scale(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  // Only a real change stores the value and raises the flag. Writing 1.00001 over 1 leaves both
  // alone, though the descriptor is refreshed in either case.
  if (kv_sn_mat_scale_differs(t->scale, value->value.f64)) {
    t->scale = KtFloat(value->value.f64);
    t->flags |= KV_SN_MAT_SCALE_CHANGED;
  }
  return sn_material_update_shader_desc(e, t);
}

template <int Part>
constexpr KvVariableRow<Data> part_row() noexcept {
  return kv_var<Data>(kPartVars + Part, KI_TYPE_GENERIC_PTR, read_part<Part>);
}

constexpr KvVariableRow<Data> kRows[] = {
    // The class data is never set, not even refused.
    kv_var_set_unserved(kv_var_served(
        kv_var<Data>(KI_ENTITY_VAR_CLASS_DATA, KI_TYPE_GENERIC_PTR, kv_sn_read<Data, [](const Data *) noexcept {
                       // The value 1 is a marker and not an address: it can be tested against null
                       // but must not be followed.
                       return kv_cell_pointer(KI_TYPE_GENERIC_PTR, reinterpret_cast<void *>(1));
                     }>),
        descriptor_known)),
    kv_var<Data>(KI_ENTITY_VAR_WORKING_SHADER, KI_TYPE_SHADER, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_pointer(KI_TYPE_SHADER, t->descriptor ? t->descriptor->shader : nullptr);
                 }>),
    kv_var<Data>(kMaterialVar, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->material); }>),
    kv_var<Data>(KI_ENTITY_VAR_CLASS_DEFINED, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, kInterfaceClass); }>),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR, read_image, write_image),
    kv_var<Data>(KI_ENTITY_VAR_SHADER_INDEX, KI_TYPE_NAT32, kv_sn_read<Data, [](const Data *t) noexcept {
                   const KvSnMatState *st = state();
                   // Zero stands for no interface shader, the same meaning the unresolved index
                   // has in the state.
                   return kv_cell_nat32(t->descriptor && st ? st->interface_index : 0);
                 }>),
    kv_var<Data>(KI_ENTITY_VAR_SHADER_STATE, KI_TYPE_BITFIELD, read_state, write_state),
    kv_var<Data>(kKindVar, KI_TYPE_ENUM,
                 kv_sn_read<Data, [](const Data *) noexcept { return kv_cell_enum(kMaterialKind); }>),
    kv_var<Data>(kScaleVar, KI_TYPE_DOUBLE,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_double(t->scale); }>, write_scale),
    kv_var<Data>(kNeedsVar, KI_TYPE_BITFIELD, kv_sn_read<Data, [](const Data *t) noexcept {
                   // Translates the record's private flags into the variable's own bits, so the
                   // flag layout can change without affecting readers. With both flags set the
                   // value is 0x30000.
                   return kv_cell_word(KI_TYPE_BITFIELD, ((t->flags & KV_SN_MAT_NEEDS_COORDS) ? kNeedsCoords : 0) |
                                                             ((t->flags & KV_SN_MAT_SCALES) ? kScalesBit : 0));
                 }>),
    part_row<0>(), part_row<1>(), part_row<2>(), part_row<3>(), part_row<4>(),
};
// The rows above are written out one by one, and the five-bit mask in any_linked assumes the same
// number, so a change of the count stops the build here.
static_assert(KV_SN_MAT_PARTS == 5, "a row per component");
// A set of a read-only variable is refused outright (a probe of one is not served).
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id, nullptr, nullptr, KI_STATUS_BAD_ARGUMENT);

KtStatus sn_material_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  return t ? kv_variable_get(kVariables, e, t, variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_material_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  return t ? kv_variable_set(kVariables, e, t, variable, value) : KV_SN_NOT_SERVED;
}

// Fills t->image by one of two routes, chosen by a manager flag. Both the picture action and,
// through that action, read_image end up here.
KtStatus make_picture(KtEntity e, KvSnMaterialData *t) noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  const KtStatus s = v && (v->flags & kManagerPictures) ? kv_sn_material_create_image(e, &t->image)
                                                        : kv_sn_thumbnail_create(e, 1, &t->image);
  // With thumbnails off the picture exists because it was asked for, so it is marked as supplied.
  // With them on the state is left for read_image to set.
  if (!KI_FAILED(s) && !thumbnails_on()) t->image_state = KV_SN_IMAGE_GIVEN;
  return s;
}

// Links (on) or unlinks the components in the bits 0x10000 << i.
KtStatus link_components(KtEntity e, KvSnMaterialData *t, KtNat32 selected, bool on) noexcept {
  // Linking puts the default's content in place of the component's in the engine material, while
  // the component entity stays in its slot. Unlinking clears the flag and leaves the material's
  // content to a later update.
  KtStatus s = KI_STATUS_OK;
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
    // A selection of 0x50000 has the bits of i = 0 and i = 2, so components 0 and 2 are treated.
    // Components already in the wanted state are passed over, which makes a repeated call harmless
    // to them.
    if (!(selected & (kLinkSelect << i))) continue;
    const bool linked = t->flags & (KV_SN_MAT_LINKED << i);
    if (on && !linked) {
      s |= kv_sn_mat_restore_default(t, i);
      t->flags |= KV_SN_MAT_LINKED << i;
    } else if (!on && linked) {
      KtEntity c = t->parts[i];  // a component linked in the tree gets its own content
      if (c && (kv_sn_entity_is_reference(c) || (c->item->flags & KI_ENTITY_INHERITED)))
        s |= kv_sn_entity_assign(c, nullptr, 0);
      t->flags &= ~(KV_SN_MAT_LINKED << i);
    }
  }
  kv_sn_entity_set_modified(e);
  return s;
}

KtStatus picture_action(KtEntity e, Data *t, KtNat32 action, va_list) noexcept {
  // A probe asks whether the action exists, so it has to return before a picture is rendered.
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  return make_picture(e, t);
}
KtStatus link_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  // The probe is answered before va_arg is reached, since a probe need not bring the arguments
  // along.
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  // The two arguments must be taken in this order and with these types, matching the link row in
  // kActionRows.
  KtEntity part = va_arg(args, KtEntity);
  const KtNat32 bits = va_arg(args, KtNat32);
  if (action & KI_ENTITY_ID_JOURNAL) {
    KiJournalGenericPtr(part);
    KiJournalBitfield(bits);
    KiJournalEnd();
  }
  KtNat32 selected = bits;
  if (part) {
    // A given part overrides the selection bits. If it sits in slot 3, the selection becomes
    // 0x80000 and just the low bit of the word still counts.
    const int i = kv_sn_mat_part_holding(t, part);
    if (i < 0) return KI_STATUS_BAD_ARGUMENT;
    selected = kLinkSelect << i;
  }
  return link_components(e, t, selected, bits & kLinkOn);
}
KtStatus embed_action(KtEntity, Data *t, KtNat32 action, va_list args) noexcept {
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  const KtNat32 flags = va_arg(args, KtNat32);
  if (action & KI_ENTITY_ID_JOURNAL) {
    KiJournalBitfield(flags);
    KiJournalEnd();
  }
  KtStatus s = KI_STATUS_OK;
  // The bound stops before the texture space, so the action reaches the shader components alone.
  for (int i = 0; i < KV_SN_MAT_TEXTURE_SPACE; ++i)
    if (t->parts[i]) s |= kv_sn_entity_action_call(t->parts[i], KI_ENTITY_ACTION_EMBED_TEXTURE, flags);
  return s;
}
KtStatus shader_action(KtEntity e, Data *t, KtNat32 action, va_list args) noexcept {
  return kv_sn_shader_entity_action(e, t->descriptor, action, args);
}

constexpr KvActionRow<Data> kActionRows[] = {
    {kPictureAction, picture_action, {}, true},
    {kLinkAction, link_action, {KI_TYPE_GENERIC_PTR, KI_TYPE_BITFIELD}, true},
    {KI_ENTITY_ACTION_EMBED_TEXTURE, embed_action, {KI_TYPE_BITFIELD}, false},
};
// shader_action is the fallback, so actions without a row here go to the shared shader set.
constexpr auto kActions = kv_sn_actions<Data>(kActionRows, shader_action);

// An action of the type's own number or a shared one; the own type bits go
// before the rows are asked (the shared set sees the action as given).
KtStatus sn_material_action(KtEntity e, void *data, KtNat32 action, va_list args) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t) return KV_SN_NOT_SERVED;
  // Zero type bits mean a plain number and are accepted alongside the material's own type. An
  // action numbered for another type is not served.
  const KtNat32 type = action & kTypeBits;
  if (type && type != kOwn) return KV_SN_NOT_SERVED;
  if (!kv_action_find(kActions, action & ~kTypeBits)) return shader_action(e, t, action, args);
  return kv_action_dispatch(kActions, e, t, action & ~kTypeBits, args);
}

// ---- copy, merge ----

KtStatus sn_material_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtMaterial base = nullptr;
  KtStatus s = sn_material_get_base_material(t, false, &base);
  if (KI_FAILED(s)) return s;
  KtNat32 copied_flags = t->flags & KV_SN_MAT_STORED;
  // The automatic texture space flag is carried over only with a base material that really has a
  // texture space; otherwise the copy would claim one that is missing.
  if (!base || !KiMaterialGetTextureSpace(base)) copied_flags &= ~KV_SN_MAT_AUTO_SPACE;
  // The base material, when there is one, is already this function's to keep and becomes the
  // copy's. If there is none, the engine material is copied as it stands.
  KtMaterial m = base ? base : KiMaterialCopy(t->material);
  if (!m) return KI_STATUS_NO_MEMORY;
  KvSnMaterialData *copy = kv_sn_type_data_new<KvSnMaterialData>(kv_sn_mat_class_record());
  if (!copy) {
    KiMaterialDestroy(m);
    return KI_STATUS_NO_MEMORY;
  }
  // From here on the new record owns the engine material, so the failure paths below release
  // everything through sn_material_destroy instead of freeing it piece by piece.
  copy->material = m;
  if (t->descriptor) {
    // The descriptor is copied without its children, whatever the flags say, because the loop
    // below copies the components and sets them as the new descriptor's arguments.
    if (KI_FAILED(kv_sn_shader_desc_copy(t->descriptor, flags | kCopyNoChildren, &copy->descriptor)) ||
        KI_FAILED(kv_sn_shader_desc_set_data(copy->descriptor, copy))) {
      sn_material_destroy(nullptr, copy, KV_SN_DESTROY_DISCARD);
      return KI_STATUS_NO_MEMORY;
    }
  }
  copy->image_state = t->image_state;
  copy->flags = copied_flags;
  copy->scale = t->scale;
  // The picture can be made again, so failing to duplicate it does not fail the copy.
  if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image))) copy->image = nullptr;
  KvSnMatState *st = state();
  if (!(flags & kCopyNoChildren)) {
    for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
      KtEntity c = t->parts[i];
      // Components without the held flag, such as those added while the material was creating its
      // own shaders, are left out.
      if (!c || !(t->flags & (KV_SN_MAT_HELD << i))) continue;
      const bool linked = t->flags & (KV_SN_MAT_LINKED << i);
      // In an inherited copy a linked component is skipped, so its slot in the copy stays empty.
      if (linked && (flags & kCopyInherited)) continue;
      KtEntity made = kv_sn_entity_copy(c, nullptr, linked ? 0 : kCopyForParent);  // its parent is the copy being made
      if (!made) {
        // The discard also takes apart the components already copied into the new record, so
        // nothing made so far is leaked.
        sn_material_destroy(nullptr, copy, KV_SN_DESTROY_DISCARD);
        return KI_STATUS_NO_MEMORY;
      }
      copy->parts[i] = made;
      if (copy->descriptor && st && st->colour_index)
        kv_sn_shader_desc_set_entity_arg(nullptr, copy->descriptor, st->colour_index + KtNat32(i), made);
    }
  }
  const KvSnTreeSlot *tree = kv_sn_tree();
  // The copy's entity is not known to this function, so the tree's current copy target is passed,
  // or null without a tree.
  sn_material_update_shader_desc(tree ? tree->copy_target : nullptr, copy);
  *out = copy;
  return s;
}

KtStatus sn_material_merge(KtEntity e, void *data, KtEntity other, void *other_data, const _KtMask *types,
                           KtNat32 flags) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data), *o = kv_sn_mat_of(other_data);
  KvSnMatState *st = state();
  if (!t || !o || !st) return KI_STATUS_BAD_ARGUMENT;
  // The earlier state of the flag is remembered for both materials, so a merge that runs while one
  // is already being destroyed does not clear its mark.
  const KtNat32 kept = t->flags & KV_SN_MAT_DESTROYING, other_kept = o->flags & KV_SN_MAT_DESTROYING;
  // Raised although nothing is being destroyed: it makes sn_material_exchange let components go,
  // and keeps it from restoring defaults or forcing an update for each one that moves.
  t->flags |= KV_SN_MAT_DESTROYING;
  o->flags |= KV_SN_MAT_DESTROYING;
  t->scale = o->scale;
  KtStatus s = KI_STATUS_OK;
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
    KtEntity theirs = o->parts[i];
    KtInt32 take = 1;
    s |= kv_sn_entity_do_merge(e, nullptr, 0, t->parts[i], theirs, types, flags, 1, &take);
    // Leaves the loop instead of returning, because the flags of both records still have to be put
    // back below.
    if (KI_FAILED(s)) break;
    // Renaming applies to components that really changed hands, recognised by the slot now holding
    // the entity that belonged to the other material.
    if (!(flags & kMergeRename) || !take || !theirs || t->parts[i] != theirs) continue;
    if (kv_sn_entity_compare_name(theirs, st->names[i]) == 2) continue;  // renamed by the user
    KtData index{};
    // For component 2 the entry is 47, so a component whose shader index is 47 keeps its name. For
    // components 0, 1 and 4 the zero entry skips the question.
    if (kKeepNamedIndices[i] && !KI_FAILED(kv_sn_entity_get_variable(theirs, KI_ENTITY_VAR_SHADER_INDEX, &index)) &&
        index.value.n32 == kKeepNamedIndices[i])
      continue;
    char name[KI_SESMAN_NAME_BUFFER];
    // The new name is that of the material the component came from.
    if (KI_FAILED(kv_sn_entity_get_raw_name(other, name, sizeof name))) continue;
    KtData cell = kv_cell_string(name);
    kv_sn_entity_set_variable(theirs, KI_ENTITY_VAR_NAME, &cell);
  }
  t->flags = (t->flags & ~KV_SN_MAT_DESTROYING) | kept;
  o->flags = (o->flags & ~KV_SN_MAT_DESTROYING) | other_kept;
  // The descriptor is brought up to date with the scale taken from the other material, also after
  // a merge that broke off early.
  return s | sn_material_update_shader_desc(e, t);
}

// ---- children ----

KtStatus sn_material_exchange(KtEntity e, void *data, KtEntity other, KtEntity, KtNat32 flags) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t || !other) return kRefused;
  const bool remove = flags & KI_ENTITY_EXCHANGE_REMOVE, add = flags & KI_ENTITY_MOVE_ADD;
  const int held_at = kv_sn_mat_part_holding(t, other);
  // A probe answers whether the exchange would be accepted and must not change the record; the
  // real removal and addition follow further down.
  if (flags & KI_ENTITY_EXCHANGE_PROBE) {
    if (remove) {
      // A removal is agreed to for a component held as an entity, or while the material or the
      // component being replaced is going away. Otherwise the component has to stay.
      const bool held = held_at >= 0 && (t->flags & (KV_SN_MAT_HELD << held_at));
      return held || being_destroyed(e, t) || (t->flags & KV_SN_MAT_PART_DYING) ? kDone : kRefused;
    }
    if (!add) return kRefused;
    // A texture space is accepted before the shader test, which it would not pass.
    if (kv_sn_entity_is_type(other, KI_ENTITY_TYPE_TEXTURE_SPACE)) return kDone;
    if (!kv_sn_entity_is_type(other, KI_ENTITY_TYPE_SHADER)) return kRefused;
    // With a descriptor the decision rests on whether it has an argument for the entity; without
    // one, on whether the shader class belongs to a component.
    if (t->descriptor) return kv_sn_shader_desc_get_arg_index(t->descriptor, other) ? kDone : kRefused;
    return kv_sn_mat_part_of_class(kv_sn_shader_entity_get_class(other)) >= 0 ? kDone : kRefused;
  }
  if (remove) {
    if (held_at < 0) return kRefused;
    const int i = held_at;
    sn_material_set_component(e, t, i, nullptr);
    // Cleared without regard to the status above, because the entity is leaving and the slot must
    // not go on naming it.
    t->parts[i] = nullptr;
    t->flags &= ~(KV_SN_MAT_HELD << i);
    const bool dying = being_destroyed(e, t);
    if (t->flags & (KV_SN_MAT_LINKED << i)) {
      // A linked component's place in the engine material is filled from the default again, unless
      // the material is on its way out.
      if (!dying) kv_sn_mat_restore_default(t, i);
      t->flags &= ~(KV_SN_MAT_LINKED << i);
    }
    if (i == KV_SN_MAT_TEXTURE_SPACE) {
      t->flags &= ~KV_SN_MAT_AUTO_SPACE;
      if (!dying && t->material) KiMaterialSetTextureSpace(t->material, nullptr);
    } else if (!dying && !(t->flags & KV_SN_MAT_PART_DYING)) {
      // Skipped while an old component makes way for a new one, since the addition forces its own
      // update once the new component is in place.
      kv_sn_entity_update_state(e, KtInt32(kForceUpdate), nullptr);
    }
    return kDone;
  }
  if (!add) return kRefused;
  const int i = kv_sn_mat_part_of_class(kv_sn_shader_entity_get_class(other));
  if (i < 0) return kRefused;
  // Adding the component that is already there must not destroy it, hence the second test.
  if (KtEntity old = t->parts[i]; old && old != other) {
    // Tells the nested removal that this is a replacement: the probe then agrees even for a
    // component that is not held, and no update runs on the half-changed material.
    t->flags |= KV_SN_MAT_PART_DYING;
    const KtStatus s = kv_sn_entity_destroy(old, 1);
    t->flags &= ~KV_SN_MAT_PART_DYING;
    if (KI_FAILED(s)) return kRefused;
    if (t->parts[i] == old) t->parts[i] = nullptr;
  }
  if (KI_FAILED(sn_material_set_component(e, t, i, other))) return kRefused;
  // While the material creates its own components they are recorded but not marked as held, so
  // sn_material_copy passes over them.
  if (!(t->flags & KV_SN_MAT_CREATING)) t->flags |= KV_SN_MAT_HELD << i;
  if (i == KV_SN_MAT_TEXTURE_SPACE) {
    // A texture space that is put in or taken out by an exchange ends the automatic one, so the
    // flag falls in both directions.
    t->flags &= ~KV_SN_MAT_AUTO_SPACE;
    return kDone;
  }
  if (!(t->flags & KV_SN_MAT_CREATING)) kv_sn_entity_update_state(e, KtInt32(kForceUpdate), nullptr);
  return kDone;
}

KtInt32 sn_material_expand(KtEntity e, void *data, KtNat32 kind, KtNat32 flags, KtEntityRef *list) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t) return -1;
  // The callback's kind word carries a mask pointer for this type, and is turned back into one
  // here.
  const auto *mask = reinterpret_cast<const _KtMask *>(uintptr_t{kind});
  // Components may not exist until they are asked for, so they are made before the listing unless
  // the caller forbids it or the material is being destroyed.
  if (!(flags & kExpandNoUpdate) && !being_destroyed(e, t)) {
    KtStatus s;
    // A listing that includes the texture space needs the full update; one for shaders alone gets
    // by with creating those the mask asks for.
    if (kv_sn_mask_flag_in_mask(mask, KI_ENTITY_TYPE_TEXTURE_SPACE)) {
      KtNat32 f = 0;
      kv_sn_entity_update_state(e, 0, &f);
      s = (f & KI_ENTITY_UPDATE_FAILED) ? KtStatus(KI_STATUS_FAIL) : KtStatus(KI_STATUS_OK);
    } else {
      s = sn_material_create_shaders(e, t, mask);
    }
    // A failure that also carries the bit 0x400 is let through and what exists is listed. A plain
    // failure gives -1, which differs from 0 for a material with nothing to list.
    if ((s & KI_STATUS_FAIL) && !(s & 0x400u)) return -1;
  }
  KtInt32 count = 0;
  for (int i = KV_SN_MAT_PARTS - 1; i >= 0; --i)  // prepended: the list runs colour first
    if (t->parts[i] && kv_sn_mask_flag_in_mask(mask, kMaskItems[i]))
      kv_sn_entity_expand_prepend(list, t->parts[i], nullptr, flags, &count);
  return count;
}

KtStatus sn_material_purge(KtEntity, void *data, KtNat32 flags) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t) return (flags & KV_SN_PURGE_ASK) ? KV_SN_NOT_SERVED : KtStatus(KI_STATUS_INFO);
  if (flags & KV_SN_PURGE_ASK) {
    // When asked, the material answers for its components: one that can be purged is enough for
    // OK, and the search stops there.
    for (KtEntity c : t->parts)
      if (c && kv_sn_entity_purge(c, KV_SN_PURGE_ASK) == KI_STATUS_OK) return KI_STATUS_OK;
    return KV_SN_NOT_SERVED;
  }
  KtStatus s = KI_STATUS_INFO;
  for (int i = 0; i < KV_SN_MAT_PARTS; ++i) {
    if (!t->parts[i]) continue;
    s |= kv_sn_entity_purge(t->parts[i], flags);
    // The engine material must not keep content of a purged component, so the default takes its
    // place.
    kv_sn_mat_restore_default(t, i);
  }
  bool any = false;
  // The slots are counted again because purging may have emptied some of them.
  for (KtEntity c : t->parts) any |= c != nullptr;
  if (!any || s == KI_STATUS_INFO) return s;
  // With components left and a status beyond plain INFO, the INFO bit is dropped so the remaining
  // bits decide the answer.
  return s & ~KtStatus(KI_STATUS_INFO);
}

KtStatus sn_material_debug(void *data, KtNat32 flags) noexcept {
  KvSnMaterialData *t = kv_sn_mat_of(data);
  if (!t) return KI_STATUS_OK;
  kv_sn_session_output_message(nullptr, "Flags: 0x%08x\n", t->flags);
  kv_sn_session_output_message(nullptr, "Scale: %g\n", double(t->scale));
  for (KtEntity c : t->parts)
    if (c) kv_sn_entity_debug(c, nullptr, kv_sn_type_child_print_flags(flags));
  return KI_STATUS_OK;
}

constexpr auto &sn_material_kva_destructor =
    kv_sn_type_kva_destructor<KI_TAG_SESMAN_MATERIAL_ENTITY, sn_material_destroy>;

// A false boolean, used as the default of the user_image attribute; the other two attributes state
// none.
constexpr KtData kNoUserImage{KI_TYPE_BOOLEAN, 0, {}};
constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = 1, .name = "scale", .data_type = KI_TYPE_FLOAT},
    {.id = 2, .name = "mat_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = 3, .name = "user_image", .data_type = KI_TYPE_BOOLEAN, .default_value = &kNoUserImage},
};

}  // namespace

// The module steps depend on their order: start puts the state into the slot, update resolves
// names and indices into it, and stop releases it. The mask made by material_mask comes before
// start, which checks whether it succeeded.
const TypeModuleSpec kv_sn_material_type{
    .class_name = "material",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_MATERIAL_ENTITY, .name = "MaterialEntity", .version = 0x07050000u,
                .read = sn_material_kva_read,
                .write = sn_material_kva_write,
                .destructor = sn_material_kva_destructor,
                .unknown = kv_sn_type_kva_unknown<KvSnMaterialData>},
    .free_list = KI_FREE_LIST_SESMAN_MATERIALS,
    .data_size = sizeof(KvSnMaterialData),
    .callbacks = {.destroy = sn_material_destroy,
                  .copy = sn_material_copy,
                  .merge = sn_material_merge,
                  .exchange = sn_material_exchange,
                  .expand = sn_material_expand,
                  .set_var = sn_material_set_var,
                  .get_var = sn_material_get_var,
                  .update = sn_material_update,
                  .purge = sn_material_purge,
                  .action = sn_material_action,
                  .save = sn_material_save,
                  .restore = sn_material_restore,
                  .debug = sn_material_debug},
    .class_data = material_mask,
    .class_flags = KI_ENTITY_ADD_FLAGS | KI_ENTITY_CLASS_UPDATES_CHILDREN,
    .attributes = kAttributes,
    .start = sn_mat_start,
    .stop = sn_mat_stop,
    .update = sn_mat_update,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_material_create(const char *name, KtMaterial material) noexcept {
  KtEntityClassRecord *c = kv_sn_mat_class_record();
  if (!c) return nullptr;
  // Remembers whether the engine material was copied here, because after a failure that copy is
  // destroyed while a given one goes back to the caller.
  const bool made = !material;
  if (made && !(material = KiMaterialCopy(sn_get_default_material()))) return nullptr;
  KvSnMaterialData *t = sn_material_data_create(material);
  KtEntity e = t ? kv_sn_entity_create(name, c, t) : nullptr;
  if (!e) {
    if (t) {
      t->material = nullptr;  // a given material stays the caller's
      sn_material_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    }
    if (made) KiMaterialDestroy(material);
    return nullptr;
  }
  // The descriptor was made with the record, before there was an entity, so it learns its owner
  // here, ahead of the scale being written through it.
  if (t->descriptor) kv_sn_shader_desc_set_entity(t->descriptor, e);
  sn_material_update_shader_desc(e, t);
  return e;
}
