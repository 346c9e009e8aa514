/*
** The entity types' least layers: every type sub-module creates its
** classes (type index and class name) and their type-data free lists, and
** destroys them at shut-down. The behaviour of a type arrives with its own
** layer; only the directory type, which keeps its children, is complete
** enough here for "$Root" and trees. The geometry, property-list,
** orientation, light-primitive and radiosity sub-modules keep their slots.
**
** Runs on the thread that starts and stops the engine.
*/
#include <cstring>

#include "ki/memory.h"
#include "system/kit/cells.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/tree.h"
#include "sesman/types/types_archive.h"
#include "sesman/types/types_private.h"

namespace {

// Type-data free lists are numbered from here by type index.
constexpr KtNat32 kTypeDataListBase = 0x1700C0u;
constexpr size_t kPendingRecord = 8 * sizeof(void *);  // until the type's own record arrives
constexpr KtNat32 kPropertyBuckets = 11;

struct KvSnClassRow {
  KtNat32 type;
  const char *name;
  size_t data_size;
};

struct KvSnTypeRow {
  KvSnTypeSlot *KtSesmanVars::*slot;
  KvSnClassRow classes[2];
};

KtStatus type_terminate(const KvSnTypeRow &row) noexcept;

// The class owns its type-data list: the tree's shut-down, which runs
// after every type's, destroys the classes with the entities still using
// them. A start that fails gives its slot back (a class already made stays
// with the tree).
KtStatus type_initialise(const KvSnTypeRow &row) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->*row.slot) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<KvSnTypeSlot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  v->*row.slot = s;
  for (int k = 0; k < 2 && row.classes[k].name; ++k) {
    const KvSnClassRow &c = row.classes[k];
    KtFreeList data = KiFreeListCreate(kTypeDataListBase + c.type, KtNat32(c.data_size));
    s->classes[k] = data ? kv_sn_entity_class_create(c.name, c.type) : nullptr;
    if (!s->classes[k]) {
      if (data) KiFreeListDestroy(data);
      type_terminate(row);
      return KI_STATUS_NO_MEMORY;
    }
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, data);
    kv_sn_entity_class_set_attrib(s->classes[k], KI_ENTITY_CLASS_ATTR_FREE_LIST, &cell);
  }
  return KI_STATUS_OK;
}

KtStatus type_terminate(const KvSnTypeRow &row) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return KI_STATUS_OK;
  KiDeallocate(v->*row.slot);
  v->*row.slot = nullptr;
  return KI_STATUS_OK;
}

KtStatus type_purge(const KvSnTypeRow &row) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnTypeSlot *s = v ? v->*row.slot : nullptr;
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtEntityClassRecord *c : s->classes)
    if (c && c->type_data) status |= KiFreeListPurge(c->type_data);
  return status;
}

// ---- the directory type ----

KvSnDirectory *directory_of(void *data) noexcept { return static_cast<KvSnDirectory *>(data); }

KtStatus directory_destroy(KtEntity self, void *data, KtNat32) noexcept {
  return KiFreeListDeallocate(self->item->entity_class->type_data, data);
}

// Children in order: the list is built from the last one back.
KtInt32 directory_expand(KtEntity, void *data, KtNat32, KtNat32 flags, KtEntityRef *list) noexcept {
  KtInt32 count = 0;
  for (KtEntity c = directory_of(data)->last; c; c = c->previous)
    if (KI_FAILED(kv_sn_entity_expand_prepend(list, c, static_cast<const _KtMask *>(directory_of(data)->mask), flags,
                                              &count)))
      break;
  return count;
}

bool is_child(const KvSnDirectory *d, KtEntity e) noexcept {
  for (KtEntity c = d->first; c; c = c->next)
    if (c == e) return true;
  return false;
}

// The exchange protocol: a probe (0x1) answers 0 (can do) or 1 (refused)
// and changes nothing; 0x10000 takes the child out, 0x100000 moves it
// among the children, any other mode inserts it, after the neighbour with
// 0x8, else before it (no neighbour: at the end, or the front).
KtStatus directory_exchange(KtEntity self, void *data, KtEntity child, KtEntity neighbour, KtNat32 mode) noexcept {
  constexpr KtNat32 kProbe = 0x1, kReorder = 0x100000, kRefused = 1;
  KvSnDirectory *d = directory_of(data);
  if (!child) return KI_STATUS_BAD_ARGUMENT;
  const bool member = is_child(d, child);
  const bool inserting = !(mode & (KI_ENTITY_EXCHANGE_REMOVE | kReorder));
  const bool admitted = !inserting || (!member && kv_sn_entity_in_mask(child, static_cast<const _KtMask *>(d->mask)));
  if (mode & kProbe) return (inserting ? admitted : member) ? KI_STATUS_OK : kRefused;
  if (neighbour && (neighbour == child || !is_child(d, neighbour))) return KI_STATUS_BAD_ARGUMENT;
  if (inserting) {
    if (!admitted) return kRefused;
    if (child->parent) return KI_STATUS_BAD_ARGUMENT;
  } else {
    if (!member) return KI_STATUS_BAD_ARGUMENT;
    (child->previous ? child->previous->next : d->first) = child->next;
    (child->next ? child->next->previous : d->last) = child->previous;
    child->previous = child->next = nullptr;
    child->parent = nullptr;
    if (mode & KI_ENTITY_EXCHANGE_REMOVE) return KI_STATUS_OK;
  }
  const bool after = (mode & KI_ENTITY_EXCHANGE_AFTER) != 0;
  KtEntity before = after ? (neighbour ? neighbour->next : nullptr) : (neighbour ? neighbour : d->first);
  child->next = before;
  child->previous = before ? before->previous : d->last;
  (child->previous ? child->previous->next : d->first) = child;
  (before ? before->previous : d->last) = child;
  child->parent = self;
  return KI_STATUS_OK;
}

#define KV_SN_CLASS(type, name) KvSnClassRow{type, name, kPendingRecord}
#define KV_SN_NO_CLASS KvSnClassRow{0, nullptr, 0}

// Type sub-modules: slot and classes (type index, class name).
const KvSnTypeRow kDir = {&KtSesmanVars::dir, {KvSnClassRow{1, "directory", sizeof(KvSnDirectory)}, KV_SN_NO_CLASS}};
const KvSnTypeRow kPrim = {&KtSesmanVars::prim, {KV_SN_CLASS(10, "primitive"), KV_SN_NO_CLASS}};
const KvSnTypeRow kRef = {&KtSesmanVars::ref, {KV_SN_CLASS(2, "reference"), KV_SN_NO_CLASS}};
const KvSnTypeRow kSess = {&KtSesmanVars::sess, {KV_SN_CLASS(12, "session"), KV_SN_NO_CLASS}};
const KvSnTypeRow kSchem = {&KtSesmanVars::schem, {KV_SN_CLASS(21, "scheme"), KV_SN_NO_CLASS}};
const KvSnTypeRow kMat = {&KtSesmanVars::mat, {KV_SN_CLASS(3, "material"), KV_SN_CLASS(4, "shader")}};
const KvSnTypeRow kLight = {&KtSesmanVars::light, {KV_SN_CLASS(6, "light-studio"), KV_SN_CLASS(7, "light")}};
const KvSnTypeRow kFgbg = {&KtSesmanVars::fgbg, {KV_SN_CLASS(18, "foreground"), KV_SN_CLASS(19, "background")}};
const KvSnTypeRow kScene = {&KtSesmanVars::scene, {KV_SN_CLASS(8, "scene"), KV_SN_CLASS(9, "scenery")}};
const KvSnTypeRow kTexsp = {&KtSesmanVars::texsp, {KV_SN_CLASS(13, "texture-space"), KV_SN_NO_CLASS}};
const KvSnTypeRow kEnvmp = {&KtSesmanVars::envmp, {KV_SN_CLASS(14, "environment"), KV_SN_NO_CLASS}};
const KvSnTypeRow kStyle = {&KtSesmanVars::style, {KV_SN_CLASS(17, "render-style"), KV_SN_NO_CLASS}};
const KvSnTypeRow kRadrc = {&KtSesmanVars::radrc,
                            {KV_SN_CLASS(16, "radiosity-ref"), KV_SN_CLASS(20, "radiosity-control")}};
const KvSnTypeRow kDecal = {&KtSesmanVars::decal, {KV_SN_CLASS(15, "decal"), KV_SN_NO_CLASS}};
const KvSnTypeRow kUnknw = {&KtSesmanVars::unknw, {KV_SN_CLASS(29, "unknown"), KV_SN_NO_CLASS}};
const KvSnTypeRow kRpcnt = {&KtSesmanVars::rpcnt, {KV_SN_CLASS(22, "rpc-object"), KV_SN_NO_CLASS}};
const KvSnTypeRow kVwcfg = {&KtSesmanVars::vwcfg, {KV_SN_CLASS(23, "view-config"), KV_SN_NO_CLASS}};
const KvSnTypeRow kPlug = {&KtSesmanVars::plug, {KV_SN_CLASS(24, "plug-in"), KV_SN_NO_CLASS}};
const KvSnTypeRow kPgeom = {&KtSesmanVars::pgeom, {KV_SN_CLASS(25, "procedural-geometry"), KV_SN_NO_CLASS}};
const KvSnTypeRow kPost = {&KtSesmanVars::post, {KV_SN_CLASS(26, "post-process"), KV_SN_NO_CLASS}};
const KvSnTypeRow kTone = {&KtSesmanVars::tone, {KV_SN_CLASS(27, "tone-map"), KV_SN_NO_CLASS}};
const KvSnTypeRow kControlIf = {&KtSesmanVars::control_if, {KV_SN_CLASS(28, "control-interface"), KV_SN_NO_CLASS}};
// Slots without a class of their own.
const KvSnTypeRow kGeom = {&KtSesmanVars::geom, {KV_SN_NO_CLASS, KV_SN_NO_CLASS}};
const KvSnTypeRow kOrien = {&KtSesmanVars::orien, {KV_SN_NO_CLASS, KV_SN_NO_CLASS}};

}  // namespace

#define KV_SN_TYPE_SUB_MODULE(sub, row)                                       \
  KtStatus kv_sn_##sub##_initialise() noexcept { return type_initialise(row); } \
  KtStatus kv_sn_##sub##_purge() noexcept { return type_purge(row); }           \
  KtStatus kv_sn_##sub##_terminate() noexcept { return type_terminate(row); }
KV_SN_TYPE_SUB_MODULE(geom, kGeom)
KV_SN_TYPE_SUB_MODULE(orien, kOrien)
KV_SN_TYPE_SUB_MODULE(prim, kPrim)
KV_SN_TYPE_SUB_MODULE(ref, kRef)
KV_SN_TYPE_SUB_MODULE(sess, kSess)
KV_SN_TYPE_SUB_MODULE(schem, kSchem)
KV_SN_TYPE_SUB_MODULE(mat, kMat)
KV_SN_TYPE_SUB_MODULE(light, kLight)
KV_SN_TYPE_SUB_MODULE(fgbg, kFgbg)
KV_SN_TYPE_SUB_MODULE(scene, kScene)
KV_SN_TYPE_SUB_MODULE(texsp, kTexsp)
KV_SN_TYPE_SUB_MODULE(envmp, kEnvmp)
KV_SN_TYPE_SUB_MODULE(style, kStyle)
KV_SN_TYPE_SUB_MODULE(radrc, kRadrc)
KV_SN_TYPE_SUB_MODULE(decal, kDecal)
KV_SN_TYPE_SUB_MODULE(unknw, kUnknw)
KV_SN_TYPE_SUB_MODULE(rpcnt, kRpcnt)
KV_SN_TYPE_SUB_MODULE(vwcfg, kVwcfg)
KV_SN_TYPE_SUB_MODULE(plug, kPlug)
KV_SN_TYPE_SUB_MODULE(pgeom, kPgeom)
KV_SN_TYPE_SUB_MODULE(post, kPost)
KV_SN_TYPE_SUB_MODULE(tone, kTone)
KV_SN_TYPE_SUB_MODULE(control_if, kControlIf)

KtStatus kv_sn_dir_initialise() noexcept {
  const KtStatus status = type_initialise(kDir);
  if (KI_FAILED(status)) return status;
  KtEntityClassRecord *c = kv_sn_vars()->dir->classes[0];
  kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&directory_destroy));
  kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_EXPAND, reinterpret_cast<void *>(&directory_expand));
  kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_EXCHANGE, reinterpret_cast<void *>(&directory_exchange));
  return kv_sn_dir_archive_initialise(c);
}
KtStatus kv_sn_dir_purge() noexcept { return type_purge(kDir); }
KtStatus kv_sn_dir_terminate() noexcept { return type_terminate(kDir); }

KtEntity kv_sn_directory_create(const char *name, void *mask) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || !v->dir || !v->dir->classes[0]) return nullptr;
  KtFreeList list = v->dir->classes[0]->type_data;
  auto *d = static_cast<KvSnDirectory *>(KiFreeListAllocate(list));
  if (!d) return nullptr;
  *d = {nullptr, nullptr, mask, 0};
  KtEntity e = kv_sn_entity_create(name, v->dir->classes[0], d);
  if (!e) KiFreeListDeallocate(list, d);
  return e;
}

// No primitive carries an entity before the primitive type's own layer.
KtStatus kv_sn_primitive_get_material_name_from_entity(void *primitive, void *, char **name) noexcept {
  if (name) *name = nullptr;
  return primitive ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_OK;
}

// ---- property lists, light primitives, radiosity ----

KtStatus kv_sn_plist_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->plist) return KI_STATUS_BAD_ARGUMENT;
  v->plist = KiHashTableCreate(kPropertyBuckets);
  return v->plist ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}
KtStatus kv_sn_plist_purge() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_plist_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (v && v->plist) KiHashTableDestroy(v->plist);
  if (v) v->plist = nullptr;
  return KI_STATUS_OK;
}

namespace {

template <class Slot>
KtStatus slot_initialise(Slot *KtSesmanVars::*member) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->*member) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<Slot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  v->*member = s;
  return KI_STATUS_OK;
}

template <class Slot>
void slot_terminate(Slot *KtSesmanVars::*member) noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v) return;
  KiDeallocate(v->*member);
  v->*member = nullptr;
}

}  // namespace

KtStatus kv_sn_lprim_initialise() noexcept {
  KtStatus status = slot_initialise(&KtSesmanVars::lprim);
  if (KI_FAILED(status)) return status;
  KvSnLprimSlot *s = kv_sn_vars()->lprim;
  s->view_scale = 1.0;
  s->lights = KiFreeListCreate(KI_FREE_LIST_SESMAN_LIGHT_PRIMS, kPendingRecord);
  if (s->lights) return KI_STATUS_OK;
  slot_terminate(&KtSesmanVars::lprim);
  return KI_STATUS_NO_MEMORY;
}
KtStatus kv_sn_lprim_purge() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v && v->lprim && v->lprim->lights ? KiFreeListPurge(v->lprim->lights) : KI_STATUS_OK;
}
KtStatus kv_sn_lprim_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (v && v->lprim && v->lprim->lights) KiFreeListDestroy(v->lprim->lights);
  slot_terminate(&KtSesmanVars::lprim);
  return KI_STATUS_OK;
}

KtStatus kv_sn_radio_initialise() noexcept { return slot_initialise(&KtSesmanVars::radio); }
KtStatus kv_sn_radio_purge() noexcept { return KI_STATUS_OK; }
KtStatus kv_sn_radio_terminate() noexcept {
  slot_terminate(&KtSesmanVars::radio);
  return KI_STATUS_OK;
}
