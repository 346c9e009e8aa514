/*
** The incremental re-shader's private records: the per-thread module
** record (context 114), the IIR object with its six object controls, the
** layers with their run buffers, spans and light-group slots, the layer
** states and sets, the regeneration state stack and the progress
** counters. C++ only; included by the module's own files and its tests.
**
** The master record is made at initialise; each render thread gets a copy
** that takes the controls, the call-backs and the current object and
** starts every list of its own empty, so no two records own one list;
** its deep-image access, light-group map and state stack are its own,
** and it shares the master's light source and collector.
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
#include "ki/screen_buffer_region.h"
#include "ki/geometry.h"
#include "ki/shading_light_sources.h"
#include "ki/shading_light_groups.h"
#include "ki/shader_globals.h"
#include "ki/shading_events.h"
#include "ki/status.h"
#include "ki/types.h"

#pragma GCC visibility push(default)


struct KtIIRLayer;
struct KtIIRRunBuffer;
struct KvIrSlotEntry;
struct KvIrSample;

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

// The light-group map: light-group ids to slots, kept across accesses so
// a group keeps its slot.
struct KvIrLightGroupEntry {
  KtNat32 slot, id, in_use;
};
struct KvIrLightGroupMap {
  KvIrLightGroupEntry *entries;
  KtNat32 count, capacity;
  KtNat32 mode;  // 0 direct, 1 sorted
  KvIrLightGroupEntry **table;
  KtNat32 base, table_size;
  KtNat32 smallest, largest, matched, stale;
};

// A run of consecutive pixels of one scan line on its way to or from a
// layer's planes: ten samples, or reflectance of 1440 / (12 n) pixels.
struct KtIIRRunBuffer {
  KtIIRRunBuffer *previous, *next;  // in the free or the in-use list
  KvIrSlotEntry *entry;            // the light-group entry served (reflectance)
  KtIIRLayer *layer;
  KtNat32 list_state;  // 1 free, 2 in use, 3 not yet listed
  KtNat32 kind;        // 2 samples, 3 reflectance
  KtInt32 row, x0, x1, x_limit;
  KtNat32 slot;
  KtNat32 valid, empty, loaded, colour_only, dirty;
  KtNat32 capacity, offset;  // offset: of the current (last) element
  unsigned char *data;
};

// One light-group slot of a layer's reflectance.
struct KvIrSlotEntry {
  KtNat32 plane;  // 0 none
  KtInt32 last_x, last_row;
  KtNat32 last_set;
  KtNat32 known;         // kinds held for this slot (here or in the extension)
  KtNat32 stored_here;   // kinds stored at the current pixel
  KtNat32 in_extension;  // kinds that live in the extension layer
  KtIIRRunBuffer *buffer;
};

// The deep-image access of one thread: the pixel being written or read,
// the plane descriptors and the run buffers.
struct KvIrDeep {
  KtNat32 mode;  // 2 cache render, 4 regeneration, 0 none
  KtIIRObject *object;
  KtInt32 pixel_x, pixel_row;
  KtNat32 no_pixel;
  KtNat32 descriptors[17], element_sizes[17];
  KtNat32 descriptors_made;
  KtIIRRunBuffer *free_buffers, *used_buffers;
  KtNat32 buffers_made, buffers_free, buffers_used;
  KtFreeList run_records, run_blocks;
  unsigned char *scratch;
  KtNat32 scratch_size;
  // the reflectance's words
  KtIIRLayer *layer;  // the current layer
  KtInt32 sample_x, sample_row;  // the current sample pixel
  KtInt32 first_x, first_row;
  KtNat32 stored;
  KtInt32 last_x, last_row;
  _gref *extensions;
  KtNat32 reflectance_descriptors[13];  // by kind count n, at n - 1
  alignas(8) unsigned char discard[144];  // where samples go once caching is abandoned
};

// One frame of the regeneration state stack: what a ray replaced.
struct KvIrStateFrame {
  KvIrSample *sample;
  KtNat32 ray_mode;
  KtIIRLayer *layer, *parent;
  KtInt32 link_index;
};

// The regeneration state of the pixel being shaded and its rays.
struct KvIrRegenState {
  KvIrSample *sample;  // the current sample
  KtIIRLayer *parent;  // the layer the current ray started from (the current layer is deep.layer)
  KtInt32 link_index;  // 0-3 a secondary ray, 5 a pixel, -1 none
  KtNat32 depth, max_depth_plus_1;
  KtFloat threshold, weight;
  KtNat32 found_depth;  // the ray depth at image begin
  KtData saved_depth, saved_self_hit;
  KtNat32 depth_saved, self_hit_saved;
  KvIrStateFrame *frames;
  KtNat32 capacity, top;  // frames from index 1
  KtFloat dPdu[3], dPdv[3];  // the globals' parametric derivatives point here, not into a run buffer
};

struct KtIIRModuleState;
// The shading core's hooks while an IIR image is rendered or regenerated.
using KvIrVertexInit = KtStatus (*)(KtIIRModuleState *v, KtShaderGlobals *g, void *vertex) noexcept;
using KvIrAction = KtInt32 (*)(KtIIRModuleState *v, KvIrSample *sample, KtInt32 ray, const KtFloat *origin,
                               const KtFloat *direction, KtDouble weight) noexcept;
struct KvIrHooks {
  void *saved_polygon_setup, *saved_trace, *saved_connect;
  KtShader saved_vertex;
  KtNat32 vertex_saved, installed;
  KvIrVertexInit vertex_init;
  KvIrAction actions[6];
  KtEventHandler eye_samples;
  KtFloat inv_width, inv_height;
  KtShader shader;  // this record's instance of the "IIR" vertex shader
  KtStatus status;  // what the hooks met that their callers cannot return
};

// Material-editing mode: the edited material found changed, for the cached snapshot.
struct KvIrPendingMaterial {
  KtNat32 id, primitive_tag;
  KtMaterial material;
};

struct KtIIRModuleState {
  KvIrHooks hooks;  // per record: a copy starts without
  KvIrPendingMaterial pending;
  KvIrDeep deep;  // per record: a copy starts without one
  KvIrRegenState regen;  // per record: a copy starts without one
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
  KtNat32 ray_mode;  // 2 cache render or a ray traced anew, 4 regeneration
  KtLightSource *plug_source;  // the master's, shared by the copies
  KtLightCollector *plug_collector;
  KvIrLightGroupMap groups;  // per record: a copy starts without one
  KtFreeList layer_free_list;  // per record: a copy starts without one
  KtFreeList layer_lists;      // the generic-reference generator of layer lists
  KtFreeList sample_free_list;  // the master's single samples, shared by the copies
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

// Which pixels of a region a layer has written: the open span, the last
// span closed into the region and the next free element index of the
// region's planes.
struct KvIrSpanTracker {
  KtInt32 open_row, open_x0, open_x1;
  KtNat32 open;
  KtInt32 closed_row, closed_x0, closed_x1;
  KtNat32 closed_index, closed_valid;
  KtNat32 next_index;
  KtInt32 last_x, last_row;
};

// The reflectance kinds of a layer's pixels, in layout order.
struct KvIrReflectanceLayout {
  KtNat32 count;
  KtNat32 fixed;
  KtNat32 descriptor;
  KtInt16 kinds[13];
  KtInt16 position[13];  // + 1; 0 = not in the layout
};

// One deep-image layer: the pixels of one primitive (or none) seen by the
// eye or through one kind of secondary ray of its parent.
struct KtIIRLayer {
  KtIIRLayer *parent;  // null for a primary layer
  KtIIRLayer *next;    // in the set that holds it
  KtNat32 extension_flag, listed_flag;
  KtIIRLayer *extension;
  KtPrim primitive;
  KtNat32 retrieval[5];  // valid, kind, slot, x, row of the last retrieval
  KtNat32 plane_mask;
  std::uint64_t tag;  // the layer key; KV_IR_NO_TAG without a primitive
  KtNat32 flags;
  KtNat32 action;  // regeneration action 0-5
  KtScreenBufferRegion sample_region, reflectance_region;
  KtIIRLayerState *state;
  KtInt32 link_index;  // 0-3 linked, 5 primary with a primitive, 0 empty or background
  KtIIRLayerSet *linked[4];
  KtNat32 plane_ids[17];
  KtIIRRunBuffer *sample_buffer;
  KvIrSpanTracker sample_tracker, reflectance_tracker;
  KtNat32 table_size;
  KvIrSlotEntry *table;
  KvIrReflectanceLayout layout;
  KtFreeList home;  // the record's free list: a thread's copy has its own
  KtIIRObject *owner;  // whose bytes in use its blocks count in
};

constexpr KtNat32 KV_IR_LAYER_UNCHECKED = 0x8u;
constexpr KtInt32 KV_IR_LINK_PRIMARY = 5;
constexpr KtNat32 KV_IR_LINKS = 4;


struct _KtIIRObject {
  char *disk_cache_path;
  KtNat32 cache_valid;
  void *cached_state, *current_state;  // model states, made by the cache render
  KtNat32 cache_renderer;
  KtNat32 contract_geometry, geometry_groups;
  KtNat32 control0, fixed_paths, bounces, light_groups, control4;
  std::uint64_t bytes_in_use;  // 64-bit inside; saturated in the 32-bit answers
  KtIIRLayerSet *primary_set;
  _gref *primary_list;  // the primaries as a layer list, rebuilt on demand
  KtBinaryTree state_tree;
  KtIIRLayerState *state_ring;
  KtFreeList state_free_list;
  KtFreeList set_free_list;
  KtScreenBuffer screen_buffer;
  KtNat32 memory_limit;
  KtNat32 memory_state;  // 0, 1 normal; 2 abandoned and interrupted; 3 abandoned
  KtLightGroupRef raised_groups;  // raised from zero intensity for the cache render
  KtIIRLayer *empty_layer;  // collects every pixel a primary layer covers
  KtPrim memo_primitive;    // the last primitive of an eye sample and its primary layer, for one access
  KtIIRLayer *memo_layer;
  KtNat32 light_group_slots, allocated_slots;  // light groups + 1; the slots the tables were made for
  KtNat32 *slot_masks;  // 2 x allocated slots: retrieved, then stored, kinds at the pixel context
  KtBinaryTree key_pairs;  // (texture space, contents) pairs of layer keys to their index
  KtNat32 key_pair_count;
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
// The first layer holding the pixel, moved to the head; 2 when none does.
KtStatus kv_ir_lset_find_layer_by_xy(KtIIRLayerSet *set, KtInt32 x, KtInt32 y, KtIIRLayer **out) noexcept;

// Layer lists: circular generic references from the module's generator.
KtStatus kv_ir_init_layer_list() noexcept;
KtStatus kv_ir_term_layer_list() noexcept;
_gref *kv_ir_layer_list_create(KtIIRLayer *layer) noexcept;
_gref *kv_ir_layer_list_append(_gref *list, _gref *node) noexcept;
_gref *kv_ir_layer_list_remove(_gref *list, _gref **node) noexcept;  // the head into *node; the rest
_gref *kv_ir_layer_list_copy(_gref *list) noexcept;
KtStatus kv_ir_layer_list_destroy(_gref *list) noexcept;

// Layers.
KtStatus kv_ir_init_layers() noexcept;
KtStatus kv_ir_term_layers() noexcept;
KtStatus kv_ir_di_get_layer_tag(KtIIRObject *object, KtPrim primitive, std::uint64_t *tag) noexcept;
KtNat32 kv_ir_tag_material_id(std::uint64_t tag) noexcept;
KtNat32 kv_ir_di_layer_plane_mask(KtPrim primitive) noexcept;
KtIIRLayer *kv_ir_di_layer_create(KtIIRObject *object, KtPrim primitive, KtInt32 link_index) noexcept;
KtStatus kv_ir_layer_destroy(KtIIRObject *object, KtIIRLayer *layer, KtInt32 with_links) noexcept;
// Forgets the object's last primary look-up (all of it for a null layer).
void kv_ir_layer_forget_memo(KtIIRObject *object, const KtIIRLayer *layer) noexcept;
KtStatus kv_ir_layer_get_layer_by_prim(KtIIRModuleState *v, KtIIRObject *object, KtIIRLayer *parent, KtInt32 index,
                                       KtPrim primitive, KtIIRLayer **out) noexcept;
KtStatus kv_ir_layer_get_primary_layer(KtIIRModuleState *v, KtIIRObject *object, KtPrim primitive,
                                       KtIIRLayer **out) noexcept;
KtStatus kv_ir_di_layer_add_to_primaries(KtIIRObject *object, KtIIRLayer *layer) noexcept;
KtStatus kv_ir_di_layer_remove_from_primaries(KtIIRObject *object, KtIIRLayer *layer) noexcept;
KtStatus kv_ir_di_layer_linked_add(KtIIRObject *object, KtIIRLayer *parent, KtInt32 index, KtIIRLayer *layer) noexcept;
KtStatus kv_ir_di_layer_linked_destroy(KtIIRObject *object, KtIIRLayer *parent, KtInt32 index) noexcept;
void kv_ir_layer_keys_forget(KtIIRObject *object) noexcept;
KtStatus ir_di_ext_destroy(KtIIRObject *object, KtIIRLayer *layer) noexcept;
// Destroys every primary layer of the object with the layers linked from it.
KtStatus kv_ir_di_destroy_layers(KtIIRObject *object) noexcept;

// The deep-image layer buffer.
KtStatus kv_ir_di_init_data() noexcept;
KtStatus kv_ir_di_term_data() noexcept;
KtStatus kv_ir_di_term_data_of(KtIIRModuleState *v) noexcept;  // a thread copy's, at its delete
KtStatus kv_ir_di_access_begin(KtIIRObject *object, KtNat32 mode) noexcept;
KtStatus kv_ir_di_access_end(KtIIRObject *object, KtNat32 mode) noexcept;
KtStatus kv_ir_di_new_layer_sample(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y,
                                   struct KvIrSample **out) noexcept;
KtStatus kv_ir_di_get_layer_sample(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y,
                                   struct KvIrSample **out, KtNat32 *is_new) noexcept;
KtStatus kv_ir_di_store_sample() noexcept;
KtStatus kv_ir_di_layer_data_destroy(KtIIRLayer *layer, KtNat32 kind) noexcept;
KtStatus kv_ir_di_initialise_layers(KtIIRObject *object) noexcept;
KtStatus kv_ir_di_reset_layers(KtIIRObject *object) noexcept;
// Internal to the buffer and the reflectance store.
KtStatus ir_di_buffer_get(KtIIRModuleState *v, KtIIRRunBuffer **out) noexcept;
KtStatus ir_di_buffer_destroy(KtIIRModuleState *v, KtIIRRunBuffer *buffer) noexcept;
KtStatus ir_di_buffer_destroy_all(KtIIRModuleState *v) noexcept;
KtStatus ir_di_buffer_flush_event(KtIIRModuleState *v, KtIIRRunBuffer *buffer, KtInt32 x, KtInt32 y) noexcept;
KtStatus ir_di_buffer_flush_open(KtIIRModuleState *v) noexcept;
KtStatus ir_span_manager(KtIIRModuleState *v, KtIIRLayer *layer, KtIIRRunBuffer *buffer, KtInt32 x, KtInt32 y,
                               KtNat32 kind) noexcept;
KtStatus ir_di_plane_register(KtScreenBuffer buffer, KtNat32 descriptor, std::uint64_t tag, KtNat32 *id) noexcept;
KtStatus ir_di_planes_destroy(KtScreenBuffer buffer, KtIIRLayer *layer, KtNat32 kind) noexcept;
KtStatus ir_di_close_last_spans(KtIIRLayer *layer) noexcept;
KtStatus ir_di_plane_unregister(KtScreenBuffer buffer, KtNat32 id) noexcept;
// The layer's entry of a slot; null past the slots its table was made for.
KvIrSlotEntry *ir_di_plane_table_get_refl_entry(KtIIRLayer *layer, KtNat32 slot) noexcept;
void ir_di_plane_table_reset_refl_entry(KvIrSlotEntry *entry) noexcept;
// Drops all data of a layer, takes it out of the primaries when it is one, destroys it.
KtStatus kv_ir_di_layer_destroy(KtIIRObject *object, KtIIRLayer *layer, KtInt32 with_links) noexcept;
// The current object's primary layers as a new layer list (the previous one goes).
_gref *kv_ir_di_get_primary_layers() noexcept;
KtStatus ir_di_buffer_refl_flush(KtIIRModuleState *v, KtIIRRunBuffer *buffer, KtNat32 release, KtNat32 *out) noexcept;
KtStatus kv_ir_di_consolidate(KtIIRModuleState *v) noexcept;
// Opens and closes the pixel context of one ray: the per-slot masks restart.
KtStatus kv_ir_di_push_context(KtIIRModuleState *v, KtInt32 link_index) noexcept;
KtStatus kv_ir_di_pop_context(KtIIRModuleState *v) noexcept;
void kv_ir_di_reflectance_descriptors_destroy(KtIIRModuleState *v) noexcept;
constexpr KtNat32 KV_IR_RUN_KIND_SAMPLES = 2;
constexpr KtNat32 KV_IR_RUN_KIND_REFLECTANCE = 3;

// The regeneration state stack and the sample <-> globals copies.
KtStatus kv_ir_state_image_begin(KtIIRObject *object, KtNat32 mode) noexcept;
KtStatus kv_ir_state_image_end() noexcept;
// Refused (KI_STATUS_BAD_ARGUMENT, nothing pushed) once the stack is full.
KtStatus kv_ir_state_push(KtIIRModuleState *v) noexcept;
KtStatus kv_ir_state_pop(KtIIRModuleState *v) noexcept;
KtStatus kv_ir_sample_get_globals(KtIIRModuleState *v, const KtIIRLayer *layer, KvIrSample *sample) noexcept;
KtStatus kv_ir_sample_set_globals(KtIIRModuleState *v, const KtIIRLayer *layer, KvIrSample *sample) noexcept;
// Single samples, one block each, counted in the bytes in use of counter
// (an object; none when null). Create answers null when no block can be had.
KtStatus kv_ir_init_samples() noexcept;
KtStatus kv_ir_term_samples() noexcept;
KvIrSample *kv_ir_sample_create(KtIIRModuleState *v, KtIIRObject *counter) noexcept;
KtStatus kv_ir_sample_destroy(KtIIRModuleState *v, KtIIRObject *counter, KvIrSample *sample) noexcept;
KtStatus kv_ir_sample_purge(KtIIRModuleState *v) noexcept;

// The background layer of a cache render: the sub-image's pixels that no
// primary layer covers; none when every pixel is covered.
KtStatus kv_ir_cache_background_layer(KtIIRObject *object) noexcept;

// Orders a regeneration list by the priority function, highest first; the
// layers answered 0 go to not_done. rows: the rows the layers span.
KtStatus kv_ir_regen_order(KtIIRModuleState *v, const KtNat32 rect[4], _gref **list, _gref **not_done,
                           KtNat32 *rows) noexcept;

// Screen regeneration: the hooks of an image (flags bit 2: a cache render),
// the pixel functions and the regeneration of one primary layer.
KtStatus kv_ir_sreg_image_begin(KtIIRObject *object, KtNat32 flags) noexcept;
KtStatus kv_ir_sreg_image_end(KtIIRObject *object, KtNat32 mode) noexcept;
KtStatus kv_ir_sreg_update_vars(KtIIRModuleState *v) noexcept;  // the record's "IIR" vertex shader
KtStatus kv_ir_sreg_term_vars(KtIIRModuleState *v) noexcept;
KtStatus kv_ir_init_sample_regen(KtIIRModuleState *v) noexcept;  // the eye-sample event handler
KtStatus kv_ir_term_sample_regen(KtIIRModuleState *v) noexcept;
using KvIrPixelFunc = KtStatus (*)(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y,
                                   KtFloat colour[3]) noexcept;
using KvIrRowOutput = KtStatus (*)(KtIIRModuleState *v, const KtNat32 rect[4], KtNat32 row,
                                   const KtFloat *pixels) noexcept;
KtStatus kv_ir_sreg_process_empty_pixel(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y,
                                        KtFloat colour[3]) noexcept;
KtStatus kv_ir_sreg_process_object_pixel(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y,
                                         KtFloat colour[3]) noexcept;
KtStatus kv_ir_lreg_regen_primary(KtIIRModuleState *v, KtIIRObject *object, KtIIRLayer *layer, KtFloat *row,
                                  KvIrPixelFunc pixel, KvIrRowOutput output) noexcept;
// What the "IIR" vertex shader's entry hands each vertex to.
KtStatus kv_ir_vertex_forward(void *globals, void *vertex) noexcept;
// The "IIR" vertex shader: registered at module start, gone at its end.
KtStatus kvs_IIR_vertex() noexcept;
void kv_ir_unregister_vertex() noexcept;

// Scene snapshots.
// A snapshot of the whole scene with the lighting controls, or null with the status.
void *kv_ir_sman_snapshot(KtStatus *status) noexcept;
KtStatus kv_ir_sman_check_basic(const KtIIRObject *object, void *cached, void *current) noexcept;
KtStatus kv_ir_sman_image_begin(KtIIRObject *object, KtNat32 mode) noexcept;
KtStatus kv_ir_sman_image_end() noexcept;
// The primary layers a regeneration re-shades, with their actions set.
KtStatus kv_ir_sman_get_layers_for_regeneration(_gref **list, KtNat32 *lighting, KtNat32 *empty) noexcept;
KtStatus kv_ir_sman_update_state(KtIIRObject *object, _gref **done, _gref **not_done, KtStatus status) noexcept;
KtStatus kv_ir_sman_destroy_model_state(KtIIRObject *object) noexcept;
// A new cached snapshot of the whole scene (the cache render's).
KtStatus kv_ir_sman_cache_snapshot(KtIIRObject *object) noexcept;
KtStatus kv_ir_sman_query_cached_state(KtIIRObject *object, KtNat32 class_id, KtData *out) noexcept;

// The light-source plug: the IIR light source and collector.
KtStatus kv_ir_init_plug() noexcept;
KtStatus kv_ir_term_plug() noexcept;
KtStatus kv_ir_plug_image_begin(KtIIRObject *object) noexcept;
KtStatus kv_ir_plug_image_end() noexcept;
constexpr KtNat32 KV_IR_RAY_MODE_CACHE = 2;
constexpr KtNat32 KV_IR_RAY_MODE_REGENERATION = 4;

// Stored reflectance of the current layer at the current sample pixel.
KtStatus kv_ir_di_store_reflectance(KtIIRModuleState *v, KtNat32 kind, KtNat32 group, const KtFloat colour[3]) noexcept;
KtStatus kv_ir_di_retrieve_reflectance(KtIIRModuleState *v, KtNat32 kind, KtNat32 group, KtFloat colour[3],
                                       KtNat32 *found) noexcept;

// The light-group map and the object's slots.
KtStatus kv_ir_di_light_group_init(KtIIRModuleState *v) noexcept;
KtNat32 kv_ir_di_light_group_map_external(KtIIRModuleState *v, KtNat32 id, KtNat32 *slot) noexcept;
KtStatus kv_ir_di_light_group_map_destroy(KtIIRModuleState *v) noexcept;
// The slot of a light-group id (0 for an id the map does not know),
// false when it lies past the slots the object's tables were made for (a
// map rebuilt before the tables grew): no table or mask is touched then.
bool kv_ir_di_light_group_slot(KtIIRModuleState *v, const KtIIRObject *object, KtNat32 id, KtNat32 *slot) noexcept;
KtStatus kv_ir_di_slots_resize(KtIIRObject *object, KtNat32 slots) noexcept;

// Progress and interrupts of one phase.
KtStatus kv_ir_pint_image_begin(KtIIRModuleState *v, KtNat32 phase, KtNat32 scale, KtNat32 total) noexcept;
KtStatus kv_ir_pint_image_end(KtIIRModuleState *v) noexcept;
KtStatus kv_ir_pint_notify(KtIIRModuleState *v, KtNat32 units, KtStatus status) noexcept;
KtStatus kv_ir_pint_check_interrupt(KtIIRModuleState *v) noexcept;
KtStatus kv_ir_pint_report_progress(KtIIRModuleState *v) noexcept;

// One stage of an IIR image: what opens it and what takes it back.
struct KvIrStage {
  const char *name;
  KtStatus (*open)(KtIIRObject *object, KtNat32 mode) noexcept;
  KtStatus (*close)(KtIIRObject *object, KtNat32 mode) noexcept;
};
// The five stages of every IIR image, in their opening order.
const KvIrStage *kv_ir_stages(std::size_t *count) noexcept;

// Opens stages in order up to the first that fails (whose close takes back
// what it did); closes what it opened, in reverse, when closed or destroyed.
class KvIrStageGuard {
 public:
  KvIrStageGuard(const KvIrStage *stages, std::size_t count, KtIIRObject *object, KtNat32 mode,
                 std::size_t upto) noexcept;
  ~KvIrStageGuard() { close(); }
  KvIrStageGuard(const KvIrStageGuard &) = delete;
  KvIrStageGuard &operator=(const KvIrStageGuard &) = delete;
  KtStatus open(std::size_t upto) noexcept;
  KtStatus close() noexcept;
  KtStatus status() const noexcept { return status_; }

 private:
  const KvIrStage *stages_;
  std::size_t count_;
  KtIIRObject *object_;
  KtNat32 mode_;
  std::size_t opened_ = 0;
  KtStatus status_ = KI_STATUS_OK;
};

// The renders behind the executes: the cache render and the regeneration.
KtStatus kv_ir_cache(KtNat32 execute) noexcept;
KtStatus kv_ir_regenerate(KtIIRObject *object) noexcept;

// The default priority of a layer in a regeneration.
KtStatus kv_ir_standard_priority_fun(void *material, KtDouble share, KtDouble share_again, KtNat32 flags,
                                     KtNat32 *priority) noexcept;

#pragma GCC visibility pop

#endif
