/*
** IIR objects: create, destroy, the six object controls, the current
** object of the calling thread, the memory query and the allocation
** helpers that keep an object's bytes in use.
**
** The module knows its objects by a ring of the live ones. Every entry
** point compares its argument against the ring before it reads through
** it, so a destroyed, foreign or forged pointer gives KI_STATUS_UNKNOWN_ID
** and is never followed; destroying an object twice is refused. Objects
** are made and used on the thread that executes the module (no lock).
** Bytes in use are 64-bit; the 32-bit answers saturate.
*/
#include <cstring>
#include <new>

#include "ki/control.h"
#include "ki/iir.h"
#include "ki/incremental_ids.h"
#include "ki/memory.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shading_model_state.h"
#include "render/iir/iir_private.h"
#include "system/kit/cells.h"

namespace {

KtIIRObject *g_live = nullptr;       // the ring of live objects; emptied at module end
std::uint64_t g_generation = 0;      // the last generation handed out

void live_link(KtIIRObject *o) noexcept {
  if (!g_live) {
    o->live_next = o->live_previous = o;
  } else {
    o->live_next = g_live, o->live_previous = g_live->live_previous;
    g_live->live_previous->live_next = o, g_live->live_previous = o;
  }
  g_live = o;
}

void live_unlink(KtIIRObject *o) noexcept {
  if (o->live_next == o) {
    g_live = nullptr;
  } else {
    o->live_previous->live_next = o->live_next, o->live_next->live_previous = o->live_previous;
    if (g_live == o) g_live = o->live_next;
  }
  o->live_next = o->live_previous = nullptr;
}

KtNat32 saturate(std::uint64_t n) noexcept { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<KtNat32>(n); }

// The object controls: field and the one type a set takes.
struct ObjectControl {
  KtNat32 type;
  KtNat32 KtIIRObject::*field;
};
constexpr ObjectControl kObjectControls[] = {
    {KI_TYPE_ENUM, &KtIIRObject::control0},      {KI_TYPE_BOOLEAN, &KtIIRObject::fixed_paths},
    {KI_TYPE_NAT32, &KtIIRObject::bounces},      {KI_TYPE_BOOLEAN, &KtIIRObject::light_groups},
    {KI_TYPE_BITFIELD, &KtIIRObject::control4},  {KI_TYPE_NAT32, &KtIIRObject::memory_limit},
};
constexpr KtNat32 kObjectControlCount = sizeof kObjectControls / sizeof kObjectControls[0];
static_assert(kObjectControlCount == KI_IIR_CONTROL_MEMORY_LIMIT + 1, "one row per object control");

void release_object(KtIIRObject *o) noexcept {
  kv_ir_object_clear_session(o);
  kv_ir_layer_keys_forget(o);
  kv_ir_lstat_term_layer_states(o);
  kv_ir_lset_term_object_sets(o);
  if (o->disk_cache_path) kv_ir_obj_deallocate(o, o->disk_cache_path, std::strlen(o->disk_cache_path) + 1);
  KiDeallocate(o);
}

}  // namespace

bool kv_ir_object_live(const KtIIRObject *object) noexcept {
  if (!object || !g_live) return false;
  const KtIIRObject *o = g_live;
  do {
    if (o == object) return true;
    o = o->live_next;
  } while (o != g_live);
  return false;
}

void kv_ir_objects_forget() noexcept {
  while (g_live) {
    KtIIRObject *o = g_live;
    live_unlink(o);
    release_object(o);
  }
  g_generation = 0;
}

void *kv_ir_obj_allocate(KtIIRObject *object, size_t size) noexcept {
  void *block = KiAllocate(size);
  if (block) object->bytes_in_use += size;
  return block;
}

void kv_ir_obj_deallocate(KtIIRObject *object, void *block, size_t size) noexcept {
  if (!block) return;
  object->bytes_in_use -= size;
  KiDeallocate(block);
}

void *kv_ir_obj_free_list_allocate(KtIIRObject *object, KtFreeList list, size_t size) noexcept {
  void *block = KiFreeListAllocate(list);
  if (block) object->bytes_in_use += size;
  return block;
}

KtStatus kv_ir_obj_free_list_deallocate(KtIIRObject *object, KtFreeList list, void *block, size_t size) noexcept {
  if (!block) return KI_STATUS_OK;
  object->bytes_in_use -= size;
  return KiFreeListDeallocate(list, block);
}

// What one cache render built; the controls and the path stay.
void kv_ir_object_clear_session(KtIIRObject *o) noexcept {
  if (!o) return;
  kv_ir_sman_destroy_model_state(o);
  kv_ir_di_destroy_layers(o);
  kv_ir_layer_destroy(o, o->empty_layer, 1);
  o->empty_layer = nullptr;
  if (o->screen_buffer) KiScreenBufferDestroy(o->screen_buffer);
  o->screen_buffer = nullptr;
  kv_ir_di_slots_resize(o, 0);
  o->cache_valid = 0;
}

extern "C" KtIIRObject *KiIIRObjectCreate(void) noexcept {
  if (!kv_ir_vars()) return nullptr;
  void *block = KiAllocate(sizeof(KtIIRObject));
  if (!block) return nullptr;
  auto *o = new (block) KtIIRObject{};
  o->control0 = 2, o->fixed_paths = 0, o->bounces = 5, o->light_groups = 1, o->control4 = 0xFFFFu;
  o->memory_limit = 0;
  o->bytes_in_use = sizeof(KtIIRObject);
  if (kv_ir_lstat_init_layer_states(o) || kv_ir_lset_init_object_sets(o)) {
    kv_ir_lstat_term_layer_states(o);
    kv_ir_lset_term_object_sets(o);
    KiDeallocate(o);
    return nullptr;
  }
  o->generation = ++g_generation;
  live_link(o);
  return o;
}

extern "C" KtStatus KiIIRObjectDestroy(KtIIRObject *object) noexcept {
  if (!object) return KI_STATUS_OK;
  if (!kv_ir_object_live(object)) return KI_STATUS_UNKNOWN_ID;
  // The thread's current object goes with it: never left dangling.
  if (KtIIRModuleState *v = kv_ir_vars(); v && v->current == object) v->current = nullptr, v->current_generation = 0;
  live_unlink(object);
  release_object(object);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiIIRObjectSetControl(KtIIRObject *object, KtNat32 id, KtData *value) noexcept {
  if (!kv_ir_object_live(object) || !value || id >= kObjectControlCount) return KI_STATUS_UNKNOWN_ID;
  const ObjectControl &c = kObjectControls[id];
  if (value->type != c.type) return KI_STATUS_UNKNOWN_ID;
  object->*c.field = value->value.n32;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiIIRObjectGetControl(KtIIRObject *object, KtNat32 id, KtData *out) noexcept {
  if (!kv_ir_object_live(object) || !out || id >= kObjectControlCount) return KI_STATUS_UNKNOWN_ID;
  const ObjectControl &c = kObjectControls[id];
  *out = kv_cell_word(c.type, object->*c.field);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiIIRObjectSet(KtIIRObject *object) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_UNKNOWN_ID;
  if (object && !kv_ir_object_live(object)) return KI_STATUS_UNKNOWN_ID;
  v->current = object;
  v->current_generation = object ? object->generation : 0;
  return KI_STATUS_OK;
}

// A current object destroyed on another thread, or replaced by a new one
// at its address, is no longer this thread's.
extern "C" KtIIRObject *KiIIRObjectGet(void) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !v->current) return nullptr;
  if (!kv_ir_object_live(v->current) || v->current->generation != v->current_generation) {
    v->current = nullptr, v->current_generation = 0;
    return nullptr;
  }
  return v->current;
}

extern "C" KtStatus KiIIRObjectRegenerate(KtIIRObject *object) noexcept {
  if (!kv_ir_object_live(object)) return KI_STATUS_UNKNOWN_ID;
  KtIIRObject *previous = KiIIRObjectGet();
  KiIIRObjectSet(object);
  const KtStatus status = KiExecute(KI_EXECUTE_INCREMENTAL_4);
  // The previous object may have gone meanwhile: then none is current.
  KiIIRObjectSet(kv_ir_object_live(previous) ? previous : nullptr);
  return status;
}

extern "C" KtStatus KiIIRObjectQuery(KtIIRObject *object, KtNat32 what, KtData *out) noexcept {
  if (!kv_ir_object_live(object) || !out) return KI_STATUS_UNKNOWN_ID;
  if (what != 0) return kv_ir_sman_query_cached_state(object, what, out);
  std::uint64_t bytes = object->bytes_in_use;
  if (object->screen_buffer) {
    KtData report{};
    if (KiScreenBufferGetControl(object->screen_buffer, KI_CONTROL_SCREEN_BUFFER_MEMORY, &report) == KI_STATUS_OK)
      bytes += report.value.n32;  // the cell's value word
  }
  for (void *state : {object->cached_state, object->current_state})
    if (state) bytes += KiModelStateMemory(static_cast<KtModelState>(state));
  *out = kv_cell_nat32(saturate(bytes));
  return KI_STATUS_OK;
}

extern "C" KtStatus KiIIRObjectDiskCache(KtIIRObject *object, const char *path) noexcept {
  if (!kv_ir_object_live(object) || !path) return KI_STATUS_UNKNOWN_ID;
  const size_t size = std::strlen(path) + 1;
  auto *copy = static_cast<char *>(kv_ir_obj_allocate(object, size));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, path, size);
  if (object->disk_cache_path) kv_ir_obj_deallocate(object, object->disk_cache_path, std::strlen(object->disk_cache_path) + 1);
  object->disk_cache_path = copy;
  return KI_STATUS_OK;
}

// A load that loads nothing is not a success.
extern "C" KtStatus KiIIRObjectSave(KtIIRObject *, void *) noexcept { return KI_STATUS_NOT_SUPPORTED; }
extern "C" KtStatus KiIIRObjectLoad(void *) noexcept { return KI_STATUS_NOT_SUPPORTED; }
extern "C" KtStatus KiPrimitiveSetIIRObject(KtPrim, KtIIRObject *) noexcept { return KI_STATUS_NOT_SUPPORTED; }
