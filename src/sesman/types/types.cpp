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

// A type whose own layer has not arrived: its class and list alone.
constexpr TypeModuleSpec pending(const char *name, KtNat32 type) noexcept {
  return TypeModuleSpec{.class_name = name, .type_index = type, .free_list = kTypeDataListBase + type,
                        .data_size = kPendingRecord};
}

// ---- the directory type ----

KvSnDirectory *directory_of(void *data) noexcept { return static_cast<KvSnDirectory *>(data); }

KtStatus directory_destroy(KtEntity, void *data, KtNat32) noexcept {
  return kv_sn_type_data_free(kv_sn_entity_type_get_class(KI_ENTITY_TYPE_DIRECTORY), data);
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

KtStatus directory_start(KvSnTypeSlot *, KtEntityClassRecord *c) noexcept { return kv_sn_dir_archive_initialise(c); }

constexpr TypeModuleSpec kDirectory{
    .class_name = "directory", .type_index = KI_ENTITY_TYPE_DIRECTORY, .free_list = kTypeDataListBase + KI_ENTITY_TYPE_DIRECTORY,
    .data_size = sizeof(KvSnDirectory),
    .callbacks = {.destroy = directory_destroy, .exchange = directory_exchange, .expand = directory_expand},
    .start = directory_start};

// Types whose own layer has not arrived (type index, class name).
constexpr TypeModuleSpec kPrimitive = pending("primitive", KI_ENTITY_TYPE_PRIMITIVE);
constexpr TypeModuleSpec kReference = pending("reference", KI_ENTITY_TYPE_REFERENCE);
constexpr TypeModuleSpec kSession = pending("session", KI_ENTITY_TYPE_SESSION);
constexpr TypeModuleSpec kScheme = pending("scheme", KI_ENTITY_TYPE_SCHEME);
constexpr TypeModuleSpec kMaterial = pending("material", 3);
constexpr TypeModuleSpec kShader = pending("shader", KI_ENTITY_TYPE_SHADER);
constexpr TypeModuleSpec kLightStudio = pending("light-studio", KI_ENTITY_TYPE_LIGHT_STUDIO);
constexpr TypeModuleSpec kLight = pending("light", KI_ENTITY_TYPE_LIGHT);
constexpr TypeModuleSpec kForeground = pending("foreground", KI_ENTITY_TYPE_FOREGROUND);
constexpr TypeModuleSpec kBackground = pending("background", KI_ENTITY_TYPE_BACKGROUND);
constexpr TypeModuleSpec kScene = pending("scene", KI_ENTITY_TYPE_SCENE);
constexpr TypeModuleSpec kScenery = pending("scenery", KI_ENTITY_TYPE_SCENERY);
constexpr TypeModuleSpec kTextureSpace = pending("texture-space", KI_ENTITY_TYPE_TEXTURE_SPACE);
constexpr TypeModuleSpec kEnvironment = pending("environment", KI_ENTITY_TYPE_ENVIRONMENT);
constexpr TypeModuleSpec kRenderStyle = pending("render-style", KI_ENTITY_TYPE_RENDER_STYLE);
constexpr TypeModuleSpec kRadiosityRef = pending("radiosity-ref", KI_ENTITY_TYPE_RADIOSITY_REF);
constexpr TypeModuleSpec kRadiosityControl = pending("radiosity-control", KI_ENTITY_TYPE_RADIOSITY_CONTROL);
constexpr TypeModuleSpec kDecal = pending("decal", KI_ENTITY_TYPE_DECAL);
constexpr TypeModuleSpec kUnknown = pending("unknown", KI_ENTITY_TYPE_UNKNOWN);
constexpr TypeModuleSpec kRpcObject = pending("rpc-object", KI_ENTITY_TYPE_RPC_OBJECT);
constexpr TypeModuleSpec kViewConfig = pending("view-config", KI_ENTITY_TYPE_VIEW_CONFIG);
constexpr TypeModuleSpec kPlugIn = pending("plug-in", KI_ENTITY_TYPE_PLUG_IN);
constexpr TypeModuleSpec kProceduralGeometry = pending("procedural-geometry", KI_ENTITY_TYPE_PROCEDURAL_GEOMETRY);
constexpr TypeModuleSpec kPostProcess = pending("post-process", KI_ENTITY_TYPE_POST_PROCESS);
constexpr TypeModuleSpec kToneMap = pending("tone-map", KI_ENTITY_TYPE_TONE_MAP);
constexpr TypeModuleSpec kControlInterface = pending("control-interface", KI_ENTITY_TYPE_CONTROL_INTERFACE);

// The sub-modules: slot and classes.
constexpr KvSnTypeModule kDirModule{&KtSesmanVars::dir, {&kDirectory, nullptr}};
constexpr KvSnTypeModule kPrimModule{&KtSesmanVars::prim, {&kPrimitive, nullptr}};
constexpr KvSnTypeModule kRefModule{&KtSesmanVars::ref, {&kReference, nullptr}};
constexpr KvSnTypeModule kSessModule{&KtSesmanVars::sess, {&kSession, nullptr}};
constexpr KvSnTypeModule kSchemModule{&KtSesmanVars::schem, {&kScheme, nullptr}};
constexpr KvSnTypeModule kMatModule{&KtSesmanVars::mat, {&kMaterial, &kShader}};
constexpr KvSnTypeModule kLightModule{&KtSesmanVars::light, {&kLightStudio, &kLight}};
constexpr KvSnTypeModule kFgbgModule{&KtSesmanVars::fgbg, {&kForeground, &kBackground}};
constexpr KvSnTypeModule kSceneModule{&KtSesmanVars::scene, {&kScene, &kScenery}};
constexpr KvSnTypeModule kTexspModule{&KtSesmanVars::texsp, {&kTextureSpace, nullptr}};
constexpr KvSnTypeModule kEnvmpModule{&KtSesmanVars::envmp, {&kEnvironment, nullptr}};
constexpr KvSnTypeModule kStyleModule{&KtSesmanVars::style, {&kRenderStyle, nullptr}};
constexpr KvSnTypeModule kRadrcModule{&KtSesmanVars::radrc, {&kRadiosityRef, &kRadiosityControl}};
constexpr KvSnTypeModule kDecalModule{&KtSesmanVars::decal, {&kDecal, nullptr}};
constexpr KvSnTypeModule kUnknwModule{&KtSesmanVars::unknw, {&kUnknown, nullptr}};
constexpr KvSnTypeModule kRpcntModule{&KtSesmanVars::rpcnt, {&kRpcObject, nullptr}};
constexpr KvSnTypeModule kVwcfgModule{&KtSesmanVars::vwcfg, {&kViewConfig, nullptr}};
constexpr KvSnTypeModule kPlugModule{&KtSesmanVars::plug, {&kPlugIn, nullptr}};
constexpr KvSnTypeModule kPgeomModule{&KtSesmanVars::pgeom, {&kProceduralGeometry, nullptr}};
constexpr KvSnTypeModule kPostModule{&KtSesmanVars::post, {&kPostProcess, nullptr}};
constexpr KvSnTypeModule kToneModule{&KtSesmanVars::tone, {&kToneMap, nullptr}};
constexpr KvSnTypeModule kControlIfModule{&KtSesmanVars::control_if, {&kControlInterface, nullptr}};
// Slots without a class of their own.
constexpr KvSnTypeModule kGeomModule{&KtSesmanVars::geom, {nullptr, nullptr}};
constexpr KvSnTypeModule kOrienModule{&KtSesmanVars::orien, {nullptr, nullptr}};

}  // namespace

#define KV_SN_TYPE_SUB_MODULE(sub, module)                                                          \
  KtStatus kv_sn_##sub##_initialise() noexcept { return kv_sn_type_module_initialise(module); } \
  KtStatus kv_sn_##sub##_purge() noexcept { return kv_sn_type_module_purge(module); }           \
  KtStatus kv_sn_##sub##_terminate() noexcept { return kv_sn_type_module_terminate(module); }
KV_SN_TYPE_SUB_MODULE(geom, kGeomModule)
KV_SN_TYPE_SUB_MODULE(orien, kOrienModule)
KV_SN_TYPE_SUB_MODULE(dir, kDirModule)
KV_SN_TYPE_SUB_MODULE(prim, kPrimModule)
KV_SN_TYPE_SUB_MODULE(ref, kRefModule)
KV_SN_TYPE_SUB_MODULE(sess, kSessModule)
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
KV_SN_TYPE_SUB_MODULE(post, kPostModule)
KV_SN_TYPE_SUB_MODULE(tone, kToneModule)
KV_SN_TYPE_SUB_MODULE(control_if, kControlIfModule)

KtEntity kv_sn_directory_create(const char *name, void *mask) noexcept {
  KtEntityClassRecord *c = kv_sn_type_class(kDirModule);
  auto *d = kv_sn_type_data_new<KvSnDirectory>(c);
  if (!d) return nullptr;
  d->mask = mask;
  return kv_sn_type_entity_create(name, c, d);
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
