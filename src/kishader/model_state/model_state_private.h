/*
** Private records of the model state: the state, class instance and
** object records, the class registry, and the module-wide record that
** holds the registry, the state counter, the item free lists and the
** buffers of the material probe.
**
** The module-wide record is one per process (made by the model-state
** start-up step, freed at shut-down) and reached through
** kv_si_model_state_module(); every render thread's context copy points
** at the same record. No lock: model states are used from one thread at
** a time, between renders. Included by src/kishader/model_state/ only.
*/
#ifndef KV_SI_MODEL_STATE_PRIVATE_H
#define KV_SI_MODEL_STATE_PRIVATE_H

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/geometry_services.h"
#include "ki/memory.h"
#include "ki/shading_model_state.h"
#include "ki/status.h"

// Diagnostics of the model state (module 5).
#define KV_SI_MSG_MODEL_STATE_STORE_FAILED 1167   // warning: the class word
#define KV_SI_MSG_MODEL_STATE_NO_CLASS_ID 1168    // object id without class id: the function
#define KV_SI_MSG_MODEL_STATE_WHOLE_ENQUIRY 1169  // error: enquiry of a whole state
#define KV_SI_MSG_MODEL_STATE_EMPTY_CLASS 1170    // warning: the class id
#define KV_SI_MSG_MODEL_STATE_CLASS_MISSING 1171  // error: the function, the class id
#define KV_SI_MSG_MODEL_STATE_REMOVE_FAILED 1172  // error: the function, class id, object id
#define KV_SI_MSG_MODEL_STATE_CALL_FAILED 1173    // warning: the function

// The five callback slots, in table order.
struct KtModelStateCallBacks {
  KtModelStateCompareFunc compare;
  KtModelStateUpdateFunc update;
  KtModelStateStoreFunc store;
  KtModelStateEnquireFunc enquire;
  KtModelStateDestroyFunc destroy;
};

struct KtModelStateClass {
  KtNat32 class_id;
  KtNat32 instance_counter;
  KtNat32 object_size;
  KtModelStateCallBacks *class_call_backs;   // owned
  KtModelStateCallBacks *object_call_backs;  // owned
};

struct _KtModelState {
  KtNat32 id;
  KtNat32 status;
  _gref *list_cache;
  KtModelStateCallBacks *call_backs;  // owned
  std::vector<KtModelStateClassInstance> *classes;  // in the order added
};

// Object index key: the id read unsigned, id 0 filed where 2000000000 is
// and sorting just before it, so a real id 2000000000 is filed beside it.
using KvSiObjectIndex = std::map<uint64_t, KtModelStateObject>;
constexpr KtNat32 kKvSiZeroIdKey = 2000000000u;
inline uint64_t kv_si_object_key(KtNat32 id) noexcept {
  return id == 0 ? uint64_t{kKvSiZeroIdKey} << 1 : (uint64_t{id} << 1) | 1u;
}

struct _KtModelStateClassInstance {
  KtNat32 class_id;
  KtNat32 instance_id;
  KtNat32 status;
  KtModelStateCallBacks *call_backs;  // the registration's, shared
  void *class_data;
  KvSiObjectIndex *objects;
  KtModelState owner;
};

struct _KtModelStateObject {
  KtNat32 id;
  KtNat32 class_id;
  KtNat32 status;
  KtModelStateCallBacks *call_backs;  // the registration's, shared
  void *item;
  KtModelStateClassInstance owner;
};

// ---- Stored items of the built-in classes ----

// A stored shader: its copy, flat child copies of its shader-valued
// arguments, or (backgrounds) nested records of them.
struct KtModelStateShaderCopy {
  KtShader copy;
  _gref *children;  // KtShader copies
  _gref *nested;    // KtModelStateShaderCopy records
};

struct KvSiControlItem {
  KtNat32 id;
  KtData value;
};

struct KvSiLightGroupItem {
  KtNat32 intensity;
  KtNat32 colour[3];
  KtModelState nested;  // holds the group's lights in its light class
};

struct KvSiGeometryItem {
  KtPrim copy;
  KtShader texture_space;
};

// Material and texture-space objects: the shared record's key, the tag,
// the class instance holding the shared-record index.
struct KvSiSharedItem {
  KtNat32 id;
  KtNat32 tag;
  KtModelStateClassInstance instance;
};

struct KtModelStateShaderContainer;
constexpr KtNat32 kKvSiMaterialParts = 5;  // transparency, displacement, colour, texture space, reflectance

struct KtModelStateMaterialRecord {
  KtNat32 id;
  KtNat32 uses;
  KtMaterial copy;
  KtModelStateShaderContainer *containers[kKvSiMaterialParts];
};

struct KvSiTextureSpaceRecord {
  KtNat32 id;
  KtNat32 uses;
  KtShader copy;
};

// Present shaders among a material object's five filter shaders and its
// texture-space shader (memory accounting).
KtNat32 kv_si_material_item_shaders(void *item) noexcept;

// One probe record per material side: what its reflectance shader traced
// and which reflectance classes it evaluated, with their data copies.
constexpr KtNat32 kKvSiRayKinds = 6;
constexpr KtNat32 kKvSiProbeClasses = 13;
struct KtReflectanceProbeRecord {
  KtDouble reflected_parameter, refracted_parameter, plain_parameter;
  KtNat32 traced[kKvSiRayKinds];
  KtFloat refracted_direction[3], reflected_direction[3], plain_direction[3];
  void *copies[kKvSiProbeClasses];
  KtNat32 light_evaluations;
  KtNat32 used[kKvSiProbeClasses];
};

// The fourteen-word id list of material list answers: up to 13 ids and
// the terminator.
constexpr KtNat32 kKvSiListWords = 14;

enum KvSiItemList : KtNat32 {
  kKvSiListControl, kKvSiListShaderCopy, kKvSiListLightGroup, kKvSiListTextureSpace,
  kKvSiListMaterial, kKvSiListGeometry, kKvSiListMaterialRecord, kKvSiListTextureSpaceRecord,
  kKvSiItemLists
};

struct KvSiModelStateModule {
  KtNat32 counter;
  std::map<KtNat32, KtModelStateClass *> registry;
  KtFreeList lists[kKvSiItemLists];
  KtNat32 *list_buffer;           // kKvSiListWords words
  KtReflectanceProbeRecord *probe;  // two records: left, right
  KtNat32 probe_slot;             // 1 left, 2 right, 0 idle
  void *storing_light_group;      // the light group the nested store reads
};

// The process-wide record, null outside start-up and shut-down.
KvSiModelStateModule *kv_si_model_state_module() noexcept;
KtModelStateClass *kv_si_model_state_class(KtNat32 class_id) noexcept;

// Instances in walk order: most recently added first, then the rest as added.
std::vector<KtModelStateClassInstance> kv_si_state_classes(KtModelState state) noexcept;
// Objects in ascending key order.
std::vector<KtModelStateObject> kv_si_class_objects(KtModelStateClassInstance instance) noexcept;

// Walks a ring identified by its last node (first = last->next) while f
// answers true.
template <class Node, class F>
void kv_si_ring(Node *list, F f) noexcept {
  if (!list) return;
  for (Node *n = list->next;; n = n->next) {
    if (!f(n) || n == list) return;
  }
}

// Cells.
inline void kv_si_set_enum(KtData *cell, KtNat32 value) noexcept {
  if (!cell) return;
  *cell = KtData{};
  cell->type = KI_TYPE_ENUM;
  cell->value.n32 = value;
}
inline void kv_si_set_pointer(KtData *cell, KtNat32 type, void *pointer) noexcept {
  if (!cell) return;
  *cell = KtData{};
  cell->type = type;
  cell->value.ptr = pointer;
}
inline void kv_si_set_mask(KtData *cell, KtNat32 mask) noexcept {
  if (!cell) return;
  *cell = KtData{};
  cell->type = KI_TYPE_BITFIELD;
  cell->value.n32 = mask;
}
inline KtNat32 kv_si_request_of(const KtData *request) noexcept { return request ? request->value.n32 : 0; }

// Replaces the state's list cache (releasing the old one).
void kv_si_state_set_list_cache(KtModelState state, _gref *list) noexcept;
// Reports a model-state diagnostic: severity status, number, then texts
// (non-null) and numbers in the order given.
void kv_si_model_state_report(KtStatus severity, KtInt32 number, const char *text, const KtNat32 *numbers,
                              KtNat32 count) noexcept;

// Default callbacks (the registration's starting table).
extern "C" {
KtStatus kv_si_def_model_state_class_compare(void *, void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_def_model_state_class_update(void *, KtNat32, KtNat32, KtData *) noexcept;
KtStatus kv_si_def_model_state_class_store(void *, KtNat32, KtData *) noexcept;
KtStatus kv_si_def_model_state_class_enquire(void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_def_model_state_class_destroy(void *) noexcept;
KtStatus kv_si_def_model_state_object_compare(void *, void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_def_model_state_object_update(void *, KtNat32, KtNat32, KtData *) noexcept;
KtStatus kv_si_def_model_state_object_store(void *, KtNat32, KtData *) noexcept;
KtStatus kv_si_def_model_state_object_enquire(void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_def_model_state_object_destroy(void *) noexcept;
KtStatus kv_si_def_model_state_compare(void *, void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_def_model_state_update(void *, KtNat32, KtNat32, KtData *) noexcept;
KtStatus kv_si_def_model_state_store(void *, KtNat32, KtData *) noexcept;
KtStatus kv_si_def_model_state_enquire(void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_def_model_state_destroy(void *) noexcept;
KtStatus kv_si_KERO_model_state_store(void *, KtNat32, KtData *) noexcept;
}

// The geometry model's render-list hold for a scope: get on entry, release
// once, at release() or at the scope's end.
class KvSiRenderListHold {
 public:
  KvSiRenderListHold() noexcept
      : list_(KiRenderPrimitiveListGet()), held_(true) {}
  ~KvSiRenderListHold() { release(); }
  KtPrimRef list() const noexcept { return list_; }
  KtStatus release() noexcept {
    if (!held_) return KI_STATUS_OK;
    held_ = false;
    return KiRenderPrimitiveListRelease();
  }
  KvSiRenderListHold(const KvSiRenderListHold &) = delete;
  KvSiRenderListHold &operator=(const KvSiRenderListHold &) = delete;

 private:
  KtPrimRef list_;
  bool held_;
};

// Scene classes (scene_classes.cpp).
extern "C" {
KtStatus kv_si_material_class_store(void *, KtNat32, KtData *) noexcept;
KtStatus kv_si_material_class_destroy(void *) noexcept;
KtStatus kv_si_material_object_compare(void *, void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_material_object_enquire(void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_material_object_update(void *, KtNat32, KtNat32, KtData *) noexcept;
KtStatus kv_si_material_object_destroy(void *) noexcept;
KtStatus kv_si_tspace_class_store(void *, KtNat32, KtData *) noexcept;
KtStatus kv_si_tspace_class_destroy(void *) noexcept;
KtStatus kv_si_tspace_object_compare(void *, void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_tspace_object_enquire(void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_tspace_object_update(void *, KtNat32, KtNat32, KtData *) noexcept;
KtStatus kv_si_tspace_object_destroy(void *) noexcept;
KtStatus kv_si_geometry_class_store(void *, KtNat32, KtData *) noexcept;
KtStatus kv_si_geometry_object_compare(void *, void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_geometry_object_enquire(void *, KtNat32, KtNat32, KtData *, KtData *) noexcept;
KtStatus kv_si_geometry_object_destroy(void *) noexcept;
}

// Drop one use of a shared material or texture-space record of the
// instance; the last use releases it.
KtStatus kv_si_material_release(KtModelStateClassInstance instance, KtNat32 id) noexcept;
KtStatus kv_si_tspace_release(KtModelStateClassInstance instance, KtNat32 id) noexcept;

// Registration of the built-in classes (classes.cpp).
KtStatus kv_si_register_model_state_classes() noexcept;
KtStatus kv_si_unregister_model_state_classes() noexcept;
// A zeroed block of the engine allocator, null when memory is short.
inline void *kv_si_zeroed(size_t size) noexcept {
  void *p = KiAllocate(size);
  if (p) std::memset(p, 0, size);
  return p;
}
// The block size of an item free list: sizeof its record (classes.cpp).
KtNat32 kv_si_item_size(KvSiItemList which) noexcept;
// The item free list of a kind.
inline KtFreeList kv_si_item_list(KvSiItemList which) noexcept {
  KvSiModelStateModule *m = kv_si_model_state_module();
  return m ? m->lists[which] : nullptr;
}

#endif
