/*
** The decal entity type: four child slots (base, decal material, selector,
** texture space) composed by the update into one engine material whose
** reflectance is a "decal" shader A, alone (the single-shader form) or
** inside a wrapper W that limits it to the "wrapped square" of its texture
** space. The composed material holds one use of its reflectance; the
** wrapper's "decal reflectance" holds the update's use of A until the next
** update cleans it. Every other shader an update hands A or W is borrowed
** from the slots, whose entities outlive the composed material's use of
** them only until that next update.
**
** Material-like slot entities give their engine material through the
** generic material variable and are brought up to date through the core;
** a nested decal's change bits stay its own. Stacks are taken apart one
** decal at a time (kv_sn_decal_destroy), its inner decal taking its place.
**
** Runs inside the session manager's guard and on the thread of an archive
** read or write.
*/
#include "sesman/types/decal/decal.h"

#include <cstdarg>
#include <iterator>

#include "ki/data_object.h"
#include "ki/entity_masks.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_shader_types_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_private.h"
#include "sesman/types/render_style/render_style.h"
#include "sesman/types/type_archive.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kType = KI_ENTITY_TYPE_DECAL;
constexpr KtNat32 kOwn = kType << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kTypeBits = ~KtNat32(0) << KI_ENTITY_ID_TYPE_SHIFT;
constexpr KtNat32 kShaderVar = 0x41u, kMaterialVar = 0x42u, kTextureSpaceVar = 0x43u;  // the generic ones
constexpr KtNat32 kSlotVars[KV_SN_DECAL_SLOTS] = {kOwn | 0x8003u, kOwn | 0x8004u, kOwn | 0x8005u, kOwn | 0x8006u};
constexpr KtNat32 kFlagsVar = kOwn | 0xC007u;
constexpr KtNat32 kPictureAction = 0x8001u;
constexpr KtNat32 kPlace = KI_ENTITY_MOVE_QUIET | KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT;
constexpr KtNat32 kMove = KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT;
constexpr KtNat32 kDone = KI_ENTITY_EXCHANGE_DONE, kRefused = KI_ENTITY_EXCHANGE_REFUSED;
constexpr KtNat32 kFlagsAttribute = 1, kUserImageAttribute = 2;
constexpr KtNat32 kSlotWord = KI_TAG_SESMAN_ENTITY | KI_KVA_TAG_AS_REFERENCE;
constexpr KtNat32 kImageObject = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kOldest = 3;              // legacy revision that first holds decals
constexpr KtNat32 kParentsUnlinkedUpTo = 8; // stored formats whose slot entities come without their parent
constexpr KtNat32 kChangeBits = 0x7FFFu, kTextureSpaceChange = 0x10u, kOtherChange = 0x2u;
constexpr KtNat32 kModifiedBit = 0x400u;
constexpr KtNat32 kChangedState = 0x6u;  // update flags that say an entity changed
// Texture spaces whose decals cover the whole square (by table index).
constexpr KtNat32 kFullSquareIndices[] = {71, 980, 1012, 1209};
constexpr KtNat32 kDecalMask[] = {KI_ENTITY_TYPE_MATERIAL, 194, KI_ENTITY_TYPE_TEXTURE_SPACE};
constexpr const char *kBaseArgs[] = {"base colour", "base reflectance", "base transparency", "base displacement"};
constexpr const char *kDecalArgs[] = {"decal colour", "decal reflectance", "decal transparency",
                                      "decal displacement"};
constexpr KtNat32 kComponentClasses[] = {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_REFLECTANCE,
                                         KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT};
// "decal reflectance" of the wrapper: the one argument that holds a use.
constexpr const char *kWrapped = "decal reflectance";

KtDecalData *of(void *data) noexcept { return static_cast<KtDecalData *>(data); }
KtEntityClassRecord *decal_class() noexcept { return kv_sn_entity_type_get_class(kType); }
KvSnDecalState *state() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->decal ? static_cast<KvSnDecalState *>(v->decal->own) : nullptr;
}

bool serves(KtEntity e, KtNat32 variable) noexcept {
  return e && kv_sn_entity_get_variable(e, KI_ENTITY_ID_PROBE | variable, nullptr) == KI_STATUS_OK;
}
bool material_like(KtEntity e) noexcept { return serves(e, kMaterialVar); }
bool is_decal(KtEntity e) noexcept { return e && kv_sn_entity_is_type(e, kType); }
KtDecalData *record_of(KtEntity e) noexcept {
  void *data = nullptr;
  return is_decal(e) && kv_sn_entity_get_data(e, &data) == KI_STATUS_OK ? of(data) : nullptr;
}

void *pointer_var(KtEntity e, KtNat32 variable, KtStatus *status) noexcept {
  KtData cell{};
  const KtStatus s = kv_sn_entity_get_variable(e, variable, &cell);
  if (status) *status |= s;
  return KI_FAILED(s) ? nullptr : cell.value.ptr;
}

KtStatus set_shader(KtShader shader, const char *name, KtShader value) noexcept {
  if (!shader) return KI_STATUS_OK;
  const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, value);
  return KiShaderSetArg(shader, name, &cell);
}

// ---- module steps ----

KtShader sn_create_square_transparency(bool full) noexcept {
  if (!KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square")) return nullptr;
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square");
  if (!s) return nullptr;
  const KtData zero = kv_cell_float(0), minus_one = kv_cell_float(-1);
  KtStatus status = KiShaderSetArg(s, "s fuzz", &zero) | KiShaderSetArg(s, "t fuzz", &zero);
  if (!full) status |= KiShaderSetArg(s, "t max", &zero) | KiShaderSetArg(s, "t min", &minus_one);
  if (KI_FAILED(status)) {
    KiShaderDestroy(s);
    return nullptr;
  }
  return s;
}

// The square shaders and the "decal" prototype; what is missing is looked
// for again on the next call, since the libraries that bring them may
// register after the session manager has started, and the prototype is
// asked for every time, since it may also go.
void sn_decal_find_shaders(KvSnDecalState *st) noexcept {
  if (!st->full_square) st->full_square = sn_create_square_transparency(true);
  if (!st->half_square) st->half_square = sn_create_square_transparency(false);
  st->unavailable = !st->full_square || !st->half_square || !KvShaderExists(KI_SHADER_CLASS_REFLECTANCE, "decal");
}

KtStatus sn_decal_start(KvSnTypeSlot *slot, KtEntityClassRecord *) noexcept {
  if (KI_FAILED(kv_sn_mask_status())) return KI_STATUS_NO_MEMORY;  // the class data could not be made
  auto *st = kv_sn_record_new<KvSnDecalState>();
  if (!st) return KI_STATUS_NO_MEMORY;
  st->unavailable = 1;
  sn_decal_find_shaders(st);
  // A registered square that could not be made ran out of memory: the start fails and keeps nothing.
  if ((!st->full_square || !st->half_square) && KvShaderExists(KI_SHADER_CLASS_TRANSPARENCY, "wrapped square")) {
    if (st->full_square) KiShaderDestroy(st->full_square);
    if (st->half_square) KiShaderDestroy(st->half_square);
    KiDeallocate(st);
    return KI_STATUS_NO_MEMORY;
  }
  slot->own = st;
  return KI_STATUS_OK;
}

KtStatus sn_decal_stop(KvSnTypeSlot *slot) noexcept {
  auto *st = static_cast<KvSnDecalState *>(slot->own);
  if (!st) return KI_STATUS_BAD_ARGUMENT;
  if (st->full_square) KiShaderDestroy(st->full_square);
  if (st->half_square) KiShaderDestroy(st->half_square);
  if (st->defaults) KiMaterialDestroy(st->defaults);
  KiDeallocate(st);
  slot->own = nullptr;
  return KI_STATUS_OK;
}

void *decal_mask() noexcept { return kv_sn_mask_operation(nullptr, KI_MASK_KEEP, 3, kDecalMask); }

// ---- records ----

KtDecalData *sn_decal_record_create() noexcept {
  auto *t = kv_sn_type_data_new<KtDecalData>(decal_class());
  if (t) t->image_state = KV_SN_IMAGE_RENDERED;
  return t;
}

// Releases the use the last update left in the wrapper's "decal reflectance".
KtStatus sn_decal_clean_update(KtDecalData *t) noexcept {
  if (t->flags & KV_SN_DECAL_USED_SINGLE) {
    t->flags &= ~KV_SN_DECAL_USED_SINGLE;
    return KI_STATUS_OK;
  }
  KtShader w = t->composed ? KiMaterialGetShader(t->composed, KI_SHADER_CLASS_REFLECTANCE) : nullptr;
  KtData held{};
  if (!w || KI_FAILED(KiShaderGetArg(w, kWrapped, &held)) || held.type != KI_TYPE_SHADER || !held.value.ptr)
    return KI_STATUS_OK;
  KiShaderDestroy(static_cast<KtShader>(held.value.ptr));
  set_shader(w, kWrapped, nullptr);
  return KI_STATUS_OK;
}

// Slot entities go first (a failure keeps the record), then the composed
// material, the picture and the record.
KtStatus sn_decal_destroy(KtEntity, void *data, KtNat32 flags) noexcept {
  KtDecalData *t = of(data);
  if (!t) return KI_STATUS_OK;
  if (t->unknown) kv_sn_kva_unknown_elems_handle(&t->unknown, nullptr, 1);
  for (KtEntity &slot : t->slots) {
    KtEntity c = slot;
    if (!c) continue;
    if (flags == KV_SN_DESTROY_DISCARD || !c->parent) {  // a failed read's or an unplaced one: taken apart whole
      slot = nullptr;
      c->parent = nullptr;
      kv_sn_entity_discard(c);
      continue;
    }
    const KtStatus s = kv_sn_entity_destroy(c, flags);
    if (KI_FAILED(s)) return s;
    if (slot == c) slot = nullptr;  // its parent did not list it any more
  }
  sn_decal_clean_update(t);
  if (t->composed) KiMaterialDestroy(t->composed);
  if (t->image) KiImageDestroy(t->image);
  *t = {};
  return kv_sn_type_data_free(decal_class(), t);
}

KtStatus sn_decal_copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) noexcept {
  KtDecalData *t = of(data);
  if (!t || !out) return KI_STATUS_BAD_ARGUMENT;
  KtDecalData *copy = sn_decal_record_create();
  if (!copy) return KI_STATUS_NO_MEMORY;
  if (!(flags & KI_SHADER_DESC_COPY_NO_CHILDREN)) {
    for (int k = 0; k < KV_SN_DECAL_SLOTS; ++k) {
      if (!t->slots[k]) continue;
      copy->slots[k] = kv_sn_entity_copy(t->slots[k], nullptr, 4);  // its parent is the copy being made
      if (!copy->slots[k]) {
        sn_decal_destroy(nullptr, copy, KV_SN_DESTROY_DISCARD);
        return KV_SN_NOT_SERVED;
      }
    }
  }
  if (t->image && KI_FAILED(KiImageDup(t->image, &copy->image))) copy->image = nullptr;
  copy->image_state = t->image_state;
  copy->flags = t->flags & KV_SN_DECAL_STORED;  // the form and the transparency mode; never the transient bits
  *out = copy;
  return KI_STATUS_OK;
}

// ---- children ----

int slot_holding(const KtDecalData *t, KtEntity e) noexcept {
  for (int k = 0; k < KV_SN_DECAL_SLOTS; ++k)
    if (e && t->slots[k] == e) return k;
  return -1;
}

// The slot an added entity takes (-1: none); replaced: the entity it pushes out.
int slot_for(const KtDecalData *t, KtEntity e, KtEntity *replaced) noexcept {
  *replaced = nullptr;
  int k;
  if (!material_like(e)) {
    if (serves(e, kTextureSpaceVar)) k = KV_SN_DECAL_TEXTURE_SPACE;
    else if (serves(e, kShaderVar)) k = KV_SN_DECAL_SELECTOR;
    else return -1;
  } else if (t->flags & KV_SN_DECAL_TO_MATERIAL) {
    k = KV_SN_DECAL_MATERIAL;
  } else if ((t->flags & KV_SN_DECAL_TO_BASE) || !t->slots[KV_SN_DECAL_BASE]) {
    k = KV_SN_DECAL_BASE;
  } else if (!t->slots[KV_SN_DECAL_MATERIAL]) {
    k = KV_SN_DECAL_MATERIAL;
  } else {
    k = KV_SN_DECAL_BASE;
  }
  if (t->slots[k] != e) *replaced = t->slots[k];
  return k;
}

KtStatus sn_decal_exchange(KtEntity, void *data, KtEntity child, KtEntity, KtNat32 flags) noexcept {
  KtDecalData *t = of(data);
  if (!t || !child) return kRefused;
  const bool remove = flags & KI_ENTITY_EXCHANGE_REMOVE, add = flags & KI_ENTITY_MOVE_ADD;
  if (flags & KI_ENTITY_EXCHANGE_PROBE) {
    if (remove) return slot_holding(t, child) >= 0 ? kDone : kRefused;
    if (add) return material_like(child) || serves(child, kTextureSpaceVar) || serves(child, kShaderVar) ? kDone : kRefused;
    return kRefused;
  }
  if (remove) {
    const int k = slot_holding(t, child);
    if (k < 0) return kRefused;
    t->slots[k] = nullptr;
    return kDone;
  }
  if (!add) return kRefused;
  KtEntity replaced = nullptr;
  const int k = slot_for(t, child, &replaced);
  if (k < 0) return kRefused;
  if (replaced) {
    if (KI_FAILED(kv_sn_entity_destroy(replaced, 1))) return kRefused;
    if (t->slots[k] == replaced) t->slots[k] = nullptr;
  }
  t->slots[k] = child;
  return kDone;
}

KtInt32 sn_decal_expand(KtEntity, void *data, KtNat32 mask, KtNat32 flags, KtEntityRef *list) noexcept {
  KtDecalData *t = of(data);
  if (!t) return -1;
  KtInt32 count = 0;
  const auto *m = reinterpret_cast<const _KtMask *>(uintptr_t{mask});
  for (int k = KV_SN_DECAL_SLOTS - 1; k >= 0; --k)  // prepended: the list runs base first
    if (t->slots[k]) kv_sn_entity_expand_prepend(list, t->slots[k], m, flags, &count);
  return count;
}

// Moves the entity into the decal, the routing bit held around the move.
KtStatus place(KtEntity decal, KtDecalData *t, KtEntity e, KtNat32 routing, KtNat32 how) noexcept {
  t->flags |= routing;
  const KtStatus s = kv_sn_entity_exchange(e, decal, nullptr, how);
  t->flags &= ~routing;
  return s;
}

KtNat32 routing_of(int k) noexcept {
  return k == KV_SN_DECAL_MATERIAL ? KV_SN_DECAL_TO_MATERIAL : k == KV_SN_DECAL_BASE ? KV_SN_DECAL_TO_BASE : 0;
}

// ---- update ----

// A material-like entity brought up to date, and its engine material (null
// when it has none or either step fails; the failure goes into *status).
KtMaterial material_of(KtEntity e, KtStatus *status) noexcept {
  KtNat32 flags = 0;
  kv_sn_entity_update_state(e, 0, &flags);
  if (flags & KI_ENTITY_UPDATE_FAILED) {
    *status |= KI_STATUS_FAIL;
    return nullptr;
  }
  KvSnDecalState *st = state();
  if (st && (flags & kChangedState)) st->change |= kOtherChange;
  return static_cast<KtMaterial>(pointer_var(e, kMaterialVar, status));
}

KtStatus set_components(KtShader shader, const char *const names[4], KtMaterial m) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (int c = 0; c < 4; ++c) s |= set_shader(shader, names[c], m ? KiMaterialGetShader(m, kComponentClasses[c]) : nullptr);
  return s;
}

// The walk down partial decals: selector and texture space from the
// highest decal that has them, the decal material from the first decal
// with a base or the last material-like entity.
KtStatus sn_decal_get_partial_decal(KtEntity decal, KtEntity *material, KtEntity *selector,
                                    KtEntity *space) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (int depth = 0; decal && depth < 1024; ++depth) {  // a ring of decals cannot be built, but stays bounded
    if (!*selector) *selector = static_cast<KtEntity>(pointer_var(decal, kSlotVars[KV_SN_DECAL_SELECTOR], &s));
    if (!*space) *space = static_cast<KtEntity>(pointer_var(decal, kSlotVars[KV_SN_DECAL_TEXTURE_SPACE], &s));
    *material = static_cast<KtEntity>(pointer_var(decal, kSlotVars[KV_SN_DECAL_MATERIAL], &s));
    if (!is_decal(*material) || pointer_var(*material, kSlotVars[KV_SN_DECAL_BASE], &s)) break;
    decal = *material;
  }
  return s;
}

bool full_square_space(KtEntity space) noexcept {
  KtData index{};
  if (KI_FAILED(kv_sn_entity_get_variable(space, (KI_ENTITY_TYPE_TEXTURE_SPACE << KI_ENTITY_ID_TYPE_SHIFT) | 0x8001u,
                                          &index)))
    return true;  // unreadable: the full square
  for (KtNat32 i : kFullSquareIndices)
    if (index.value.n32 == i) return true;
  return false;
}

// A slot entity brought up to date; its shader (variable 65) or null.
KtShader shader_of(KtEntity e, KtNat32 change, KtStatus *status) noexcept {
  KtNat32 flags = 0;
  kv_sn_entity_update_state(e, 0, &flags);
  KvSnDecalState *st = state();
  if (st && (flags & kChangedState)) st->change |= change;
  return static_cast<KtShader>(pointer_var(e, kShaderVar, status));
}

KtStatus sn_decal_update(KtEntity e, void *data, KtInt32, KtNat32 *out_state) noexcept {
  KtDecalData *t = of(data);
  KvSnDecalState *st = state();
  if (!t || !st) return KI_STATUS_BAD_ARGUMENT;
  st->change &= ~kChangeBits;
  KtShader a = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "decal");
  if (!a) return KI_STATUS_NO_MEMORY;
  if (t->composed) {
    sn_decal_clean_update(t);
  } else {
    if (!st->defaults && (st->defaults = KiMaterialCreate()))
      KiMaterialSetShaderByPrototype(st->defaults, KI_SHADER_CLASS_REFLECTANCE, "constant");
    t->composed = st->defaults ? KiMaterialCopy(st->defaults) : nullptr;
    if (!t->composed) {
      KiShaderDestroy(a);
      return KI_STATUS_NO_MEMORY;
    }
  }
  KtShader w = nullptr;
  KtStatus s = KI_STATUS_OK;
  if (t->flags & KV_SN_DECAL_SINGLE) {
    s |= KiMaterialSetShader(t->composed, a);
    KiShaderDestroy(a);  // the material holds its use
  } else {
    if (!(w = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "decal"))) {
      KiShaderDestroy(a);
      return KI_STATUS_NO_MEMORY;
    }
    s |= set_shader(w, kWrapped, a);  // the wrapper keeps the update's use of A
    s |= KiMaterialSetShader(t->composed, w);
    KiShaderDestroy(w);
  }
  const KtData mode = kv_cell_enum((t->flags & KV_SN_DECAL_TRANSPARENCY_1) ? 1 : 2);
  s |= KiShaderSetArg(a, "transparency mode", &mode);
  if (w) s |= KiShaderSetArg(w, "transparency mode", &mode);
  if (out_state) *out_state = 1;

  // Base: a nested decal's own change bits are not this one's.
  KtEntity base = t->slots[KV_SN_DECAL_BASE];
  KtMaterial base_material = nullptr;
  if (base) {
    const KtNat32 saved = st->change;
    KtStatus read = KI_STATUS_OK;
    base_material = material_of(base, &read);
    if (is_decal(base)) st->change = saved;
    if (!base_material) s |= read ? read : KtStatus(KI_STATUS_FAIL);
  }
  s |= set_components(a, kBaseArgs, base_material);
  s |= set_components(w, kBaseArgs, base_material);

  // Decal material, with what a partial decal lends.
  KtEntity material = t->slots[KV_SN_DECAL_MATERIAL], selector = t->slots[KV_SN_DECAL_SELECTOR],
           space = t->slots[KV_SN_DECAL_TEXTURE_SPACE];
  if (is_decal(material) && !pointer_var(material, kSlotVars[KV_SN_DECAL_BASE], nullptr))
    s |= sn_decal_get_partial_decal(material, &material, &selector, &space);
  KtMaterial decal_material = nullptr;
  if (material) {
    KtStatus read = KI_STATUS_OK;
    decal_material = material_of(material, &read);
    if (!decal_material) s |= read ? read : KtStatus(KI_STATUS_FAIL);
  }
  s |= set_components(a, kDecalArgs, decal_material);

  s |= set_shader(a, "selector", selector ? shader_of(selector, kOtherChange, &s) : nullptr);
  if (space) {
    s |= set_shader(w ? w : a, "decal texture space", shader_of(space, kTextureSpaceChange, &s));
    if (w) s |= set_shader(w, "selector", full_square_space(space) ? st->full_square : st->half_square);
  } else {
    s |= set_shader(a, "decal texture space", nullptr);
    s |= set_shader(w, "selector", st->full_square);
  }

  if (kv_sn_entity_is_modified(e, kModifiedBit)) st->change |= kChangeBits;
  if (st->change & kChangeBits) {
    const KtNat32 bits = st->change & kChangeBits;
    // What the shading module is told: the texture space apart, everything else as one change.
    st->change = (st->change & ~kChangeBits) | (bits & kTextureSpaceChange) |
                 ((bits & ~kTextureSpaceChange) ? kOtherChange : 0);
  }
  if (t->flags & KV_SN_DECAL_SINGLE) t->flags |= KV_SN_DECAL_USED_SINGLE;
  if (s == KI_STATUS_OK && out_state) *out_state = 4;
  return s;
}

// ---- variables and actions ----

// The type's own numbers of the shared variables; its other own ids stay its own.
constexpr KvSnSharedId kSharedIds[] = {{0x0002u, kShaderVar}, {0x0001u, kMaterialVar}};
KtNat32 shared_id(KtNat32 variable) noexcept { return kv_sn_type_shared_id(variable, kType, kSharedIds, true); }

bool thumbnails_on() noexcept {
  const KtSesmanVars *v = kv_sn_vars();
  return v && v->update_for_image;
}

// The picture of the composed material, through a temporary material entity.
KtStatus make_picture(KtDecalData *t) noexcept {
  if (!t->composed) return KV_SN_NOT_SERVED;
  KtMaterial copy = KiMaterialCopy(t->composed);
  KtEntity temporary = copy ? kv_sn_material_create("$Decal material", copy) : nullptr;
  if (!temporary) {
    if (copy) KiMaterialDestroy(copy);
    return KV_SN_NOT_SERVED;
  }
  const KtStatus s = kv_sn_thumbnail_create(temporary, 1, &t->image);
  kv_sn_entity_destroy(temporary, 1);
  if (!KI_FAILED(s)) t->image_state = thumbnails_on() ? KV_SN_IMAGE_RENDERED : KV_SN_IMAGE_GIVEN;
  return s;
}

using Data = KtDecalData;

KtStatus read_image(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  if (!t->image && thumbnails_on()) make_picture(t);
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->image));
}
KtStatus write_image(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  auto *image = static_cast<KtImage *>(value->value.ptr);
  if (t->image && image != t->image) KiImageDestroy(t->image);
  t->image = image;
  t->image_state = KV_SN_IMAGE_GIVEN;
  return KI_STATUS_OK;
}
KtStatus write_flags(KtEntity, Data *t, KtNat32, KtData *value) noexcept {
  t->flags = (value->value.n32 & ~KV_SN_DECAL_TRANSIENT) | (t->flags & KV_SN_DECAL_TRANSIENT);
  return KI_STATUS_OK;
}
template <int Slot>
KtStatus read_slot(KtEntity, Data *t, KtNat32 variable, KtData *value) noexcept {
  return kv_sn_type_answer(variable, value, kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->slots[Slot]));
}
// A null entity empties the slot; another moves in.
template <int Slot>
KtStatus write_slot(KtEntity e, Data *t, KtNat32, KtData *value) noexcept {
  auto *entity = static_cast<KtEntity>(value->value.ptr);
  if (!entity) return t->slots[Slot] ? kv_sn_entity_destroy(t->slots[Slot], 1) : KtStatus(KI_STATUS_OK);
  if (entity == t->slots[Slot]) return KI_STATUS_OK;
  return place(e, t, entity, routing_of(Slot), kMove);
}
template <int Slot>
constexpr KvVariableRow<Data> slot_row() noexcept {
  return kv_var<Data>(kSlotVars[Slot], KI_TYPE_GENERIC_PTR, read_slot<Slot>, write_slot<Slot>);
}

constexpr KvVariableRow<Data> kRows[] = {
    kv_var<Data>(kShaderVar, KI_TYPE_SHADER, kv_sn_read<Data, [](const Data *t) noexcept {
                   return kv_cell_pointer(KI_TYPE_SHADER, t->composed ? KiMaterialGetShader(t->composed,
                                                                                            KI_SHADER_CLASS_REFLECTANCE)
                                                                      : nullptr);
                 }>),
    kv_var<Data>(kMaterialVar, KI_TYPE_GENERIC_PTR,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->composed); }>),
    kv_var<Data>(kFlagsVar, KI_TYPE_BITFIELD,
                 kv_sn_read<Data, [](const Data *t) noexcept { return kv_cell_word(KI_TYPE_BITFIELD, t->flags); }>,
                 write_flags),
    kv_var<Data>(KI_ENTITY_VAR_IMAGE, KI_TYPE_GENERIC_PTR, read_image, write_image),
    slot_row<0>(), slot_row<1>(), slot_row<2>(), slot_row<3>(),
};
static_assert(KV_SN_DECAL_SLOTS == 4, "a row per slot");
// A set of the shader or the material is refused outright (a probe of one is not served).
constexpr auto kVariables = kv_sn_variables<Data>(kRows, shared_id, nullptr, nullptr, KI_STATUS_BAD_ARGUMENT);

KtStatus sn_decal_get_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_get(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_decal_set_var(KtEntity e, void *data, KtNat32 variable, KtData *value) noexcept {
  return data ? kv_variable_set(kVariables, e, of(data), variable, value) : KV_SN_NOT_SERVED;
}

KtStatus sn_decal_action(KtEntity, void *data, KtNat32 action, va_list) noexcept {
  KtDecalData *t = of(data);
  const KtNat32 type = action & kTypeBits;
  if (!t || (type && type != kOwn) || (action & ~(kTypeBits | KI_ENTITY_ID_MODIFIERS)) != kPictureAction)
    return KV_SN_NOT_SERVED;
  if ((action & KI_ENTITY_ID_OWNER) || !t->composed) return KV_SN_NOT_SERVED;  // no write access, or nothing to show
  if (action & KI_ENTITY_ID_PROBE) return KI_STATUS_OK;
  return make_picture(t);
}

KtStatus sn_decal_debug(void *, KtNat32) noexcept { return KI_STATUS_OK; }

// ---- legacy object streams ----

KtStatus sn_decal_save(KtEntity, void *data, _KtStream *stream) noexcept {
  KtDecalData *t = of(data);
  if (!t || !stream || kv_sn_entity_encode_revision() < kOldest) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KI_STATUS_OK;
  for (KtEntity slot : t->slots) s |= kv_sn_entity_encode(slot, stream);
  s |= KvDataObjectWrite(nullptr, kImageObject, &t->image, stream);
  KtNat32 flags = t->flags & ~KV_SN_DECAL_TRANSIENT;
  return s | KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
}

KtStatus sn_decal_restore(KtEntity e, void *, _KtStream *stream, void **out) noexcept {
  if (!stream || !out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtDecalData *t = sn_decal_record_create();
  if (!t) return KI_STATUS_NO_MEMORY;
  const KtNat32 stored = KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  KtStatus s = KI_STATUS_OK;
  for (KtEntity &slot : t->slots) {
    if (KI_FAILED(s |= kv_sn_entity_decode(&slot, stream))) break;
    if (slot && stored && stored <= kParentsUnlinkedUpTo) slot->parent = e;
  }
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, kImageObject, &t->image, stream);
  KtNat32 flags = 0;
  if (!KI_FAILED(s)) s |= KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &flags, stream);
  if (KI_FAILED(s)) {
    kv_sn_entity_discard_slots(e, t->slots, std::size(t->slots));  // those read as the decal's own go with it
    sn_decal_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
    return s;
  }
  t->flags = flags & ~KV_SN_DECAL_TRANSIENT;
  if (t->image) t->image_state = KV_SN_IMAGE_ARCHIVED;
  *out = t;
  return s;
}

// ---- tagged archives ----

KtStatus sn_decal_kva_write(KcWriter *writer, void *data, KcTagAttributes *attributes) noexcept {
  KtDecalData *t = of(data);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  const KtData flags = kv_cell_word(KI_TYPE_BITFIELD, t->flags & ~KV_SN_DECAL_TRANSIENT);
  KtStatus s = KvKVAAttributeAdd(attributes, kFlagsAttribute, &flags, 0);
  if (t->image && (t->image_state & KV_SN_IMAGE_GIVEN)) {
    const KtData given = kv_cell_word(KI_TYPE_BOOLEAN, 1);
    s |= KvKVAAttributeAdd(attributes, kUserImageAttribute, &given, 0);
  }
  s |= KvKVAWriteStartElement(writer, KI_TAG_SESMAN_DECAL_ENTITY, attributes);
  const KtSesmanVars *v = kv_sn_vars();
  if (t->image && v && (v->write_options & t->image_state))
    s |= KvKVAInterpreterWrite(KI_TAG_IMAGE, writer, 0, 0, t->image);
  // An empty slot is the null element, so every slot keeps its position.
  for (KtEntity slot : t->slots)
    if (!KI_FAILED(s)) s |= KvKVAInterpreterWrite(kSlotWord, writer, 0, 0, slot);
  return s | KvKVAWriteEndElement();
}

KtStatus sn_decal_kva_read(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  KtDecalData *t = sn_decal_record_create();
  if (!t) return KI_STATUS_NO_MEMORY;
  bool image_taken = false;
  int filled = 0;
  if (_gref *list = KvKVAReadStackGetSubElements(element)) {
    _gref *node = list;
    do {  // empty "Entity" elements count: they hold their slot's place
      node = node->next;
      auto *child = static_cast<KtKVAChild *>(node->item);
      if (!child || (child->group & 0xFF)) continue;
      if (child->tag == KI_TAG_IMAGE && child->object && !image_taken) {
        t->image = static_cast<KtImage *>(child->object);
        image_taken = true;
      } else if (child->tag == KI_TAG_SESMAN_ENTITY && filled < KV_SN_DECAL_SLOTS &&
                 !(child->flags & KI_KVA_CHILD_REFERENCE)) {
        t->slots[filled++] = static_cast<KtEntity>(child->object);
      } else {
        continue;
      }
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
    } while (node != list);
  }
  if (t->image) t->image_state = KV_SN_IMAGE_ARCHIVED;
  if (const KtData *flags = KvKVAReadStackGetAttribute(element, kFlagsAttribute, 1))
    t->flags = flags->value.n32 & ~KV_SN_DECAL_TRANSIENT;
  const KtData *given = KvKVAReadStackGetAttribute(element, kUserImageAttribute, 1);
  if (given && given->value.n32) t->image_state = KV_SN_IMAGE_GIVEN;
  const KtStatus returned = KvKVAReadStackReturn(element, t);
  if (KI_FAILED(returned)) sn_decal_destroy(nullptr, t, KV_SN_DESTROY_DISCARD);
  return returned;
}

constexpr auto &sn_decal_kva_destructor = kv_sn_type_kva_destructor<KI_TAG_SESMAN_DECAL_ENTITY, sn_decal_destroy>;

constexpr KvSnTypeAttribute kAttributes[] = {
    {.id = kFlagsAttribute, .name = "decal_flags", .data_type = KI_TYPE_BITFIELD},
    {.id = kUserImageAttribute, .name = "user_image", .data_type = KI_TYPE_BOOLEAN},
};

}  // namespace

const TypeModuleSpec kv_sn_decal_type{
    .class_name = "decal",
    .type_index = kType,
    .element = {.tag = KI_TAG_SESMAN_DECAL_ENTITY, .name = "DecalEntity", .version = 0x07050000u,
                .read = sn_decal_kva_read,
                .write = sn_decal_kva_write,
                .destructor = sn_decal_kva_destructor,
                .unknown = kv_sn_type_kva_unknown<KtDecalData>},
    .free_list = KI_FREE_LIST_SESMAN_DECALS,
    .data_size = sizeof(KtDecalData),
    .callbacks = {.destroy = sn_decal_destroy,
                  .copy = sn_decal_copy,
                  .exchange = sn_decal_exchange,
                  .expand = sn_decal_expand,
                  .set_var = sn_decal_set_var,
                  .get_var = sn_decal_get_var,
                  .update = sn_decal_update,
                  .action = sn_decal_action,
                  .save = sn_decal_save,
                  .restore = sn_decal_restore,
                  .debug = sn_decal_debug},
    .class_data = decal_mask,
    .class_flags = KI_ENTITY_ADD_FLAGS | KI_ENTITY_CLASS_UPDATES_CHILDREN,
    .attributes = kAttributes,
    .start = sn_decal_start,
    .stop = sn_decal_stop,
    .variables = KvVariableKeys<kVariables>::list};

KtEntity kv_sn_decal_create(const char *name, KtEntity base, KtEntity material, KtEntity selector,
                            KtEntity space) noexcept {
  KvSnDecalState *st = state();
  KtEntityClassRecord *c = decal_class();
  if (st) sn_decal_find_shaders(st);
  if (!st || st->unavailable || !c) return nullptr;
  KtDecalData *t = sn_decal_record_create();
  KtEntity e = t ? kv_sn_type_entity_create(name, c, t) : nullptr;
  if (!e) return nullptr;
  const KtEntity parts[KV_SN_DECAL_SLOTS] = {base, material, selector, space};
  for (int k = 0; k < KV_SN_DECAL_SLOTS; ++k)  // what a part refuses leaves its slot empty
    if (parts[k]) place(e, t, parts[k], k == KV_SN_DECAL_MATERIAL ? KV_SN_DECAL_TO_MATERIAL : 0, kPlace);
  return e;
}

KtStatus kv_sn_decal_destroy(KtEntity decal) noexcept {
  if (!decal) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  KtEntity self = KI_FAILED(kv_sn_entity_get_variable(decal, KI_ENTITY_VAR_FINAL_TARGET, &cell)) || !cell.value.ptr
                      ? decal
                      : static_cast<KtEntity>(cell.value.ptr);  // a reference stands for its decal
  KtDecalData *t = record_of(self);
  if (!t) return KI_STATUS_BAD_ARGUMENT;
  KtEntity parent = kv_sn_entity_get_parent(self);
  if (!parent) return KV_SN_NOT_SERVED;
  if (KtDecalData *outer = record_of(parent)) {
    // The parent's slot that holds this decal takes what this one covers.
    const bool as_base = outer->slots[KV_SN_DECAL_BASE] == self;
    KtData inner = kv_cell_pointer(KI_TYPE_GENERIC_PTR, t->slots[as_base ? KV_SN_DECAL_BASE : KV_SN_DECAL_MATERIAL]);
    return kv_sn_entity_set_variable(parent, kSlotVars[as_base ? KV_SN_DECAL_BASE : KV_SN_DECAL_MATERIAL], &inner);
  }
  KtEntity inner = t->slots[KV_SN_DECAL_BASE] ? t->slots[KV_SN_DECAL_BASE] : t->slots[KV_SN_DECAL_MATERIAL];
  if (!inner) return KV_SN_NOT_SERVED;
  const KtStatus s = kv_sn_entity_exchange(inner, parent, nullptr, kMove);
  return KI_FAILED(s) ? s : kv_sn_entity_destroy(self, 1);
}
