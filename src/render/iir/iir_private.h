/*
** The incremental re-shader's private records: the per-thread module
** record (context 114), the IIR object with its six object controls, the
** layer states and sets, and the progress counters. C++ only; included
** by the module's own files and its tests.
**
** The master record is made at initialise; each render thread gets a copy
** that takes the controls, the call-backs and the current object and
** starts every list of its own empty, so no two records own one list.
** Objects are known to the module by a live-object set: every entry point
** checks an object against it, so a destroyed or foreign pointer (from
** bytecode or a stale caller) is refused instead of followed. Each object
** carries a generation number, unique per module life, that compares in
** place of its address.
*/
#ifndef KV_IR_IIR_PRIVATE_H
#define KV_IR_IIR_PRIVATE_H

#include <cstddef>
#include <cstdint>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/iir.h"
#include "ki/status.h"
#include "ki/types.h"

#pragma GCC visibility push(default)


struct KtIIRLayer;

using KvIrPriorityFunc = KtStatus (*)(void *material, KtDouble share, KtDouble share_again, KtNat32 flags,
                                      KtNat32 *priority) noexcept;
using KvIrMemoryLimitFunc = KtStatus (*)(void *object, KtNat32 *limit, KtNat32 *state) noexcept;
using KvIrCheckInterrupt = KtStatus (*)();  // the driver's check-interrupt operation

// Progress and interrupt counters of one phase, in scan lines.
struct KvIrProgress {
  KtNat32 phase;
  KtNat32 total;
  KtNat32 done;
  KtNat32 interrupt_count, interrupt_next;  // next: the first interval, then the frequency
  KtNat32 progress_count, progress_next;
  KtNat32 interrupt_interval, progress_interval;
};

struct KtIIRModuleState {
  // controls, in the table's order
  KtNat32 progress_frequency;
  KtNat32 initial_progress;
  KtNat32 interrupt_frequency;
  KtNat32 initial_interrupt;
  KtNat32 output_mode;
  KtNat32 variant;
  void *edited_material;
  KtFloat ray_contribution;
  KtNat32 regenerate_flags;
  KvIrPriorityFunc priority;
  KvIrMemoryLimitFunc memory_limit;
  KvIrProgress progress;
  KvIrCheckInterrupt check_interrupt;
  KtIIRObject *current;
  std::uint64_t current_generation;  // the current object's, so a new object at its address is not it
  KtNat32 *status_cell;
  KtFreeList layer_free_list;  // per record: a copy starts without one
  KtFreeList layer_lists;      // the generic-reference generator of layer lists
  KtNat32 bindings_registered;
};

// One record per distinct layer tag of an object; shared by its layers.
struct KtIIRLayerState {
  std::uint64_t tag;  // the layer key; KV_IR_NO_TAG for none
  KtNat32 primitive_tag;
  KtPrim primitive;
  KtMaterial material;
  KtNat32 flags;
  KtNat32 links[4];   // per secondary-ray kind: 0 valid, 3 re-trace, 4 not yet known
  KtNat32 use_count;
  KtIIRLayerState *next, *previous;
};

constexpr std::uint64_t KV_IR_NO_TAG = ~std::uint64_t{0};
constexpr KtNat32 KV_IR_STATE_EMPTY_LAYER = 0x1u;
constexpr KtNat32 KV_IR_LINK_UNKNOWN = 4;

// A set of layers: a list through each layer's next link and a tree by tag.
struct KtIIRLayerSet {
  KtIIRLayer *first;
  KtBinaryTree by_tag;
};

// The part of a layer the sets rely on; the rest is the layers' own.
struct KtIIRLayer {
  KtIIRLayer *next;
  std::uint64_t tag;
};

struct _KtIIRObject {
  char *disk_cache_path;
  KtNat32 cache_valid;
  void *cached_state, *current_state;  // model states, made by the cache render
  KtNat32 cache_renderer;
  KtNat32 contract_geometry, geometry_groups;
  KtNat32 control0, fixed_paths, bounces, light_groups, control4;
  std::uint64_t bytes_in_use;  // 64-bit inside; saturated in the 32-bit answers
  KtIIRLayerSet *primary_set;
  KtBinaryTree state_tree;
  KtIIRLayerState *state_ring;
  KtFreeList state_free_list;
  KtFreeList set_free_list;
  KtScreenBuffer screen_buffer;
  KtNat32 memory_limit;
  KtNat32 image_width, image_height;
  std::uint64_t generation;  // unique per module life: compared in place of the address
  KtIIRObject *live_next, *live_previous;  // the module's ring of live objects
};

// The calling thread's module record; null while the module is down.
KtIIRModuleState *kv_ir_vars() noexcept;
// Whether object is one the module made and has not destroyed.
bool kv_ir_object_live(const KtIIRObject *object) noexcept;

// Allocation on behalf of an object, counted in its bytes in use.
void *kv_ir_obj_allocate(KtIIRObject *object, size_t size) noexcept;
void kv_ir_obj_deallocate(KtIIRObject *object, void *block, size_t size) noexcept;
void *kv_ir_obj_free_list_allocate(KtIIRObject *object, KtFreeList list, size_t size) noexcept;
KtStatus kv_ir_obj_free_list_deallocate(KtIIRObject *object, KtFreeList list, void *block, size_t size) noexcept;
void kv_ir_object_clear_session(KtIIRObject *object) noexcept;
// Destroys every object still live (module end), so none outlives its free lists.
void kv_ir_objects_forget() noexcept;

// Layer states.
KtStatus kv_ir_lstat_init_layer_states(KtIIRObject *object) noexcept;
KtStatus kv_ir_lstat_term_layer_states(KtIIRObject *object) noexcept;
KtIIRLayerState *kv_ir_lstat_layer_state_create(KtIIRObject *object, std::uint64_t tag) noexcept;
KtStatus kv_ir_lstat_layer_state_destroy(KtIIRObject *object, KtIIRLayerState *state) noexcept;
void kv_ir_lstat_layer_state_clear(KtIIRLayerState *state) noexcept;
KtStatus kv_ir_lstat_image_begin() noexcept;
KtStatus kv_ir_lstat_image_end() noexcept;

// Layer sets.
KtStatus kv_ir_lset_init_object_sets(KtIIRObject *object) noexcept;
KtStatus kv_ir_lset_term_object_sets(KtIIRObject *object) noexcept;
KtIIRLayerSet *kv_ir_lset_create(KtIIRObject *object) noexcept;
KtStatus kv_ir_lset_destroy(KtIIRObject *object, KtIIRLayerSet *set) noexcept;
KtStatus kv_ir_lset_add_layer(KtIIRLayerSet *set, KtIIRLayer *layer) noexcept;
KtStatus kv_ir_lset_remove_layer(KtIIRLayerSet *set, KtIIRLayer *layer) noexcept;
KtStatus kv_ir_lset_find_layer_by_id(KtIIRLayerSet *set, std::uint64_t tag, KtIIRLayer **out) noexcept;

// Layer lists: circular generic references from the module's generator.
KtStatus kv_ir_init_layer_list() noexcept;
KtStatus kv_ir_term_layer_list() noexcept;
_gref *kv_ir_layer_list_create(KtIIRLayer *layer) noexcept;
_gref *kv_ir_layer_list_append(_gref *list, _gref *node) noexcept;
_gref *kv_ir_layer_list_remove(_gref *list, _gref **node) noexcept;  // the head into *node; the rest
_gref *kv_ir_layer_list_copy(_gref *list) noexcept;
KtStatus kv_ir_layer_list_destroy(_gref *list) noexcept;

// Progress and interrupts of one phase.
KtStatus kv_ir_pint_image_begin(KtIIRModuleState *v, KtNat32 phase, KtNat32 scale, KtNat32 total) noexcept;
KtStatus kv_ir_pint_image_end(KtIIRModuleState *v) noexcept;
KtStatus kv_ir_pint_notify(KtIIRModuleState *v, KtNat32 units, KtStatus status) noexcept;
KtStatus kv_ir_pint_check_interrupt(KtIIRModuleState *v) noexcept;
KtStatus kv_ir_pint_report_progress(KtIIRModuleState *v) noexcept;

// The renders behind the executes; not built yet.
KtStatus kv_ir_cache(KtNat32 execute) noexcept;
KtStatus kv_ir_regenerate(KtIIRObject *object) noexcept;

// The default priority of a layer in a regeneration.
KtStatus kv_ir_standard_priority_fun(void *material, KtDouble share, KtDouble share_again, KtNat32 flags,
                                     KtNat32 *priority) noexcept;

#pragma GCC visibility pop

#endif
