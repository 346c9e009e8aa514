/*
** The deep-image layer buffer: the samples of a layer's pixels kept in
** planes of the IIR object's screen buffer, the regions that say which
** pixels a layer holds and where their records lie, and the run buffers
** through which every write and read of consecutive pixels of one scan
** line passes, so the plane services are called once a run.
**
** Workload: one sample a shaded point in a cache render, one read a pixel
** in a regeneration. The plane data index of a pixel is fixed when its
** span closes into the region: spans close in the order their pixels were
** written, so a run flushed before its span closed lands where the closed
** span says. Planes are the screen-buffer module's, not the buffer's: a
** layer's planes go with the layer. Run buffers live from access begin to
** access end. At a memory limit the call-back's answer 2 or 3 only marks
** the object: later samples go to a discard record and stores are
** ignored, and the cache render ends the hooks once after its renderer
** returned (never from inside a renderer hook). One thread per object.
*/
#include <cassert>
#include <cstring>

#include "ki/data.h"
#include "ki/incremental_ids.h"
#include "ki/memory.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/screen_buffer_plane.h"
#include "render/iir/deep/sample.h"
#include "render/iir/iir_private.h"

namespace {

// A mask with the low 31 bits set, so a flush that passes it is limited only by the layer's own
// plane mask.
constexpr KtNat32 kAllPlanes = 0x7FFFFFFFu;
constexpr KtNat32 kColourPlane = 0x20000u;
// Status bit that reports a reached memory limit. It travels in the same word as the error bits,
// so access end masks it off the final flush and decides from the object's memory state instead.
constexpr KtNat32 kInterrupted = 0x40u;
constexpr KtNat32 kRunsPerPage = 40;
// Added to the object's bytes in use when a run buffer is made and taken off again when it is
// destroyed. Both places must use the same figure, or the total that the memory check compares
// with the limit drifts.
constexpr std::size_t kRunCost = sizeof(KtIIRRunBuffer) + KV_IR_RUN_BYTES;  // counted per run buffer

KvIrSample *at(KtIIRRunBuffer *b, KtNat32 offset) noexcept {
  return reinterpret_cast<KvIrSample *>(b->data + offset);
}

KtScreenBuffer screen(const KvIrDeep &d) noexcept { return d.object ? d.object->screen_buffer : nullptr; }

// The free lists and scratch of a record, made on first use by a copy.
KtStatus lists(KvIrDeep &d) noexcept {
  // Each piece is made only if it is absent, so after a partial failure a later call retries just
  // what is still null, and once all three exist the call costs one test.
  if (d.run_records && d.run_blocks && d.scratch) return KI_STATUS_OK;
  if (!d.run_records) d.run_records = KiFreeListCreate(KI_FREE_LIST_INCREMENTAL_RUNS, sizeof(KtIIRRunBuffer));
  if (!d.run_blocks)
    d.run_blocks = KiFreeListCreateVariable(KI_FREE_LIST_INCREMENTAL_RUN_PAGES, KV_IR_RUN_BYTES, kRunsPerPage);
  if (!d.scratch) {
    d.scratch = static_cast<unsigned char *>(KiAllocate(KV_IR_RUN_BYTES));
    d.scratch_size = d.scratch ? KV_IR_RUN_BYTES : 0;
  }
  return d.run_records && d.run_blocks && d.scratch ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

// List state 1 means on the free list, 2 on the used list and 3 on neither. A buffer in any state
// but 1 or 2 is left untouched, so calling this twice does not disturb the counts or the
// neighbours.
void unlink(KvIrDeep &d, KtIIRRunBuffer *b) noexcept {
  KtIIRRunBuffer *&head = b->list_state == 1 ? d.free_buffers : d.used_buffers;
  if (b->list_state != 1 && b->list_state != 2) return;
  if (b->previous) b->previous->next = b->next;
  else head = b->next;
  if (b->next) b->next->previous = b->previous;
  b->previous = b->next = nullptr;
  (b->list_state == 1 ? d.buffers_free : d.buffers_used)--;
  b->list_state = 3;
}

// Does not look at the buffer's present state: the caller must have unlinked it or just made it,
// otherwise the old neighbours keep pointing at it.
void push(KvIrDeep &d, KtIIRRunBuffer *b, KtNat32 state) noexcept {
  KtIIRRunBuffer *&head = state == 1 ? d.free_buffers : d.used_buffers;
  b->previous = nullptr, b->next = head;
  if (head) head->previous = b;
  head = b;
  b->list_state = state;
  (state == 1 ? d.buffers_free : d.buffers_used)++;
}

// Begins a one-pixel run at x. It leaves the empty flag alone, since the advance step tests that
// flag and its callers clear it only afterwards.
void restart(KtIIRRunBuffer *b, KtInt32 x) noexcept {
  b->x0 = b->x1 = x;
  b->offset = 0;
  b->loaded = 0;
}

// One plane's words of n samples, packed at the plane's element size, or back.
void pack(const KvIrPlane &p, const KtIIRRunBuffer *b, KtNat32 n, unsigned char *out, bool to_samples) noexcept {
  const bool bytes = p.type == KI_TYPE_NAT8;
  // A plane element is one byte, or two groups of 4-byte words gathered from separate places in
  // the sample. With 3 words and 1 more, an element takes 16 bytes and sample 5 starts at byte 80
  // of the packed block.
  const std::size_t element = bytes ? 1 : std::size_t{p.words + p.words2} * 4;
  for (KtNat32 i = 0; i < n; ++i) {
    auto *words = reinterpret_cast<unsigned char *>(b->data + std::size_t{i} * sizeof(KvIrSample));
    unsigned char *e = out + i * element;
    // Byte planes use only the first byte of their word, so loading one leaves the other three
    // bytes of that word as they were.
    if (bytes) {
      if (to_samples) words[p.first * 4] = *e;
      else *e = words[p.first * 4];
      continue;
    }
    unsigned char *first = words + p.first * 4, *second = words + p.first2 * 4;
    if (to_samples) {
      std::memcpy(first, e, p.words * 4);
      if (p.words2) std::memcpy(second, e + p.words * 4, p.words2 * 4);
    } else {
      std::memcpy(e, first, p.words * 4);
      if (p.words2) std::memcpy(e + p.words * 4, second, p.words2 * 4);
    }
  }
}

// Writes the run to every plane selected by the plane table, the layer's mask and the caller's
// mask together. Each plane is packed into the one shared scratch block and handed over before the
// next is packed. The run is marked empty only after all planes succeeded; an error returns early
// with the samples still counted as pending.
KtStatus ir_di_buffer_sample_flush(KtIIRModuleState *v, KtIIRRunBuffer *b, KtNat32 mask) noexcept {
  KvIrDeep &d = v->deep;
  if (b->empty || !b->layer) return KI_STATUS_OK;
  KtIIRLayer *layer = b->layer;
  // The offset is that of the last sample in use, not a byte count: an offset of two records means
  // three samples, written to x0 through x0 + 2.
  const KtNat32 n = b->offset / sizeof(KvIrSample) + 1;
  assert(n <= KV_IR_RUN_SAMPLES && std::size_t{n} * 32 <= d.scratch_size);
  // A colour-only run narrows its own flush to the colour plane, whatever mask the caller gave, so
  // the layer's other stored planes keep their data. The flag is dropped here, and the next load
  // has to set it again.
  if (d.mode == KV_IR_RAY_MODE_REGENERATION && layer->parent && b->colour_only) b->colour_only = 0, mask = kColourPlane;
  for (KtNat32 k = 0; k < KV_IR_SAMPLE_PLANES; ++k) {
    const KvIrPlane &p = kKvIrPlanes[k];
    if (!(p.mask & layer->plane_mask & mask)) continue;
    pack(p, b, n, d.scratch, false);
    // A plane comes into being at the first flush that has data for it; id 0 stands for not made
    // yet.
    if (!layer->plane_ids[k])
      if (const KtStatus s = ir_di_plane_register(screen(d), d.descriptors[k], layer->tag, &layer->plane_ids[k]))
        return s;
    if (const KtStatus s = KiScreenBufferPlaneSetSpan(screen(d), layer->sample_region, layer->plane_ids[k],
                                                      d.descriptors[k], b->row, b->x0, b->x0 + KtInt32(n) - 1,
                                                      d.scratch))
      return s;
  }
  b->offset = 0, b->empty = 1;
  return KI_STATUS_OK;
}

// Makes the record for pixel x current. It assumes the pixel follows the run, so a caller that may
// jump must let the flush event run first. For a block of three records the offset goes 0, 1, 2
// records; at 2 the remaining space equals one record, the strict comparison fails, and the full
// run is flushed and restarted at x.
void ir_di_buffer_sample_advance_index(KtIIRModuleState *v, KtIIRRunBuffer *b, KtInt32 x, KtInt32 y, KtStatus *status) noexcept {
  if (b->empty || b->loaded) restart(b, x);
  else if (sizeof(KvIrSample) < b->capacity - b->offset) b->offset += sizeof(KvIrSample);
  else {
    *status |= ir_di_buffer_sample_flush(v, b, kAllPlanes);
    restart(b, x);
  }
  b->row = y, b->x1 = x, b->valid = 1;
}

// Adds a span to a region, unless it is there already.
KtStatus add_new(KtScreenBufferRegion r, KtInt32 row, KtInt32 x0, KtInt32 x1, KtInt32 index) noexcept {
  return KiScreenBufferRegionContainsSpan(r, row, x0, x1) ? KI_STATUS_OK
                                                          : KiScreenBufferRegionAddSpan(r, row, x0, x1, index);
}

KtStatus close_span(KtIIRModuleState *v, KtIIRLayer *layer, KvIrSpanTracker &t, KtScreenBufferRegion r,
                    KtNat32 kind) noexcept {
  // After a close that added a span, closed_index equals next_index, so closing the same span
  // again at once is recognised here and neither adds it twice nor uses up plane indices.
  if (t.closed_valid && t.closed_row == t.open_row && t.closed_x0 == t.open_x0 && t.closed_x1 == t.open_x1 &&
      t.closed_index == t.next_index)
    return KI_STATUS_OK;
  t.closed_row = t.open_row, t.closed_x0 = t.open_x0, t.closed_x1 = t.open_x1, t.closed_valid = 1;
  // Pixels already in the region keep the plane index they were given, so next_index stays where
  // it is.
  if (KiScreenBufferRegionContainsSpan(r, t.open_row, t.open_x0, t.open_x1)) {
    t.closed_index = 0;
    return KI_STATUS_OK;
  }
  if (const KtStatus s = KiScreenBufferRegionAddSpan(r, t.open_row, t.open_x0, t.open_x1, KtInt32(t.next_index)))
    return s;
  // Indices are handed out by span length: with next_index 10, a span from x 4 to 7 takes 10 to 13
  // and the next one starts at 14.
  t.next_index += KtNat32(t.open_x1 - t.open_x0 + 1);
  KtStatus status = KI_STATUS_OK;
  KtIIRObject *o = v->deep.object;
  // Sample spans of layers without a parent are also entered in the empty layer's region, which so
  // gathers the pixels covered by these layers together. The containment test keeps a pixel run
  // shared by two layers from being added twice.
  if (kind == KV_IR_RUN_KIND_SAMPLES && !layer->parent && o && o->empty_layer && o->empty_layer != layer)
    status = add_new(o->empty_layer->sample_region, t.open_row, t.open_x0, t.open_x1, 0);
  t.closed_index = t.next_index;
  return status;
}

// Compares plane memory plus the object's own bytes with the limit, in cache mode only; a limit of
// 0 means none. Once the state is above 1 the call-back is not asked again.
KtStatus memory_check(KtIIRModuleState *v) noexcept {
  KvIrDeep &d = v->deep;
  KtIIRObject *o = d.object;
  if (!o || !o->memory_limit || d.mode != KV_IR_RAY_MODE_CACHE || !o->screen_buffer) return KI_STATUS_OK;
  KtData use{};
  if (KiScreenBufferGetControl(o->screen_buffer, KI_CONTROL_SCREEN_BUFFER_PLANE_MEMORY, &use) != KI_STATUS_OK)
    use.value.n32 = 0;
  // The sum is taken in 64 bits, since two large 32-bit counts could wrap round and appear to be
  // under the limit.
  if (std::uint64_t{o->memory_limit} >= std::uint64_t{use.value.n32} + o->bytes_in_use || o->memory_state > 1)
    return KI_STATUS_OK;
  KtNat32 limit = o->memory_limit, state = o->memory_state;
  // The call-back receives the current limit and state by address and may change both. Answering
  // state 0 or 1 with a higher limit lets caching go on until the new limit is passed.
  const KtStatus asked = v->memory_limit ? v->memory_limit(o, &limit, &state) : KI_STATUS_OK;
  o->memory_limit = limit;
  o->memory_state = state;
  switch (state) {
    case 0: case 1: return asked;
    case 2:
      if (v->status_cell) *v->status_cell |= kInterrupted;
      return asked | kInterrupted;
    case 3: return asked | kInterrupted;  // the cache render ends its hooks after the renderer
    default: return KI_STATUS_NOT_SUPPORTED;
  }
}

KtStatus ir_di_free_lists_destroy(KvIrDeep &d) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (d.run_records) status |= KiFreeListDestroy(d.run_records);
  if (d.run_blocks) status |= KiFreeListDestroy(d.run_blocks);
  d.run_records = d.run_blocks = nullptr;
  return status;
}

}  // namespace

// ---- module start and end ----

KtStatus kv_ir_di_init_data() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v) return KI_STATUS_UNKNOWN_ID;
  v->deep = KvIrDeep{};
  // With no current pixel the first sample skips the row-change flush, even though the zeroed row
  // number might differ from or equal its own.
  v->deep.no_pixel = 1;
  const KtStatus s = lists(v->deep);
  if (s) kv_ir_di_term_data();
  return s;
}

KtStatus kv_ir_di_term_data_of(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_OK;
  KvIrDeep &d = v->deep;
  KtStatus status = kv_ir_di_light_group_map_destroy(v);
  // Run buffers go back to their free lists, so this has to come before the lists themselves are
  // destroyed.
  status |= ir_di_buffer_destroy_all(v);
  status |= ir_di_free_lists_destroy(d);
  kv_ir_di_reflectance_descriptors_destroy(v);
  // A descriptor that could not be destroyed keeps its id, and the made flag then stays set, so a
  // later call tries those again and passes over the ones already zeroed.
  if (d.descriptors_made) {
    bool all = true;
    for (KtNat32 &desc : d.descriptors)
      if (desc && KiScreenBufferDataDescDestroy(desc) != KI_STATUS_OK) all = false;
      else desc = 0;
    if (all) d.descriptors_made = 0;
  }
  KiDeallocate(d.scratch);
  d.scratch = nullptr, d.scratch_size = 0;
  return status;
}

KtStatus kv_ir_di_term_data() noexcept { return kv_ir_di_term_data_of(kv_ir_vars()); }

// ---- run buffers ----

KtStatus ir_di_buffer_get(KtIIRModuleState *v, KtIIRRunBuffer **out) noexcept {
  KvIrDeep &d = v->deep;
  *out = nullptr;
  // A buffer on the free list is reused with its data block as it is; only a newly made one is
  // charged to the object. Either way it leaves here on the used list, marked empty and not valid,
  // and the caller sets its kind and its layer.
  KtIIRRunBuffer *b = d.free_buffers;
  if (b) {
    unlink(d, b);
  } else {
    if (const KtStatus s = lists(d)) return s;
    b = static_cast<KtIIRRunBuffer *>(KiFreeListAllocate(d.run_records));
    if (!b) return KI_STATUS_NO_MEMORY;
    auto *data = static_cast<unsigned char *>(KiFreeListAllocate(d.run_blocks));
    if (!data) {
      KiFreeListDeallocate(d.run_records, b);
      return KI_STATUS_NO_MEMORY;
    }
    ++d.buffers_made;
    *b = KtIIRRunBuffer{};
    b->data = data, b->capacity = KV_IR_RUN_BYTES, b->list_state = 3;
    if (d.object) d.object->bytes_in_use += kRunCost;
  }
  push(d, b, 2);
  b->valid = 0, b->empty = 1;
  *out = b;
  return KI_STATUS_OK;
}

// Frees the buffer without flushing it, so pending samples are lost unless the caller flushed
// first. The layer's and the table entry's pointers are cleared before the record goes, or they
// would be left dangling.
KtStatus ir_di_buffer_destroy(KtIIRModuleState *v, KtIIRRunBuffer *b) noexcept {
  if (!b) return KI_STATUS_OK;
  KvIrDeep &d = v->deep;
  if (b->layer && b->layer->sample_buffer == b) b->layer->sample_buffer = nullptr;
  if (b->entry && b->entry->buffer == b) b->entry->buffer = nullptr;
  unlink(d, b);
  KtStatus s = KiFreeListDeallocate(d.run_blocks, b->data);
  if (d.object) d.object->bytes_in_use -= kRunCost;
  return s | KiFreeListDeallocate(d.run_records, b);
}

// Each pass destroys the head of a list; the loops end because destroying a buffer unlinks it and
// moves the head on.
KtStatus ir_di_buffer_destroy_all(KtIIRModuleState *v) noexcept {
  if (!v) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  while (KtIIRRunBuffer *b = v->deep.free_buffers) status |= ir_di_buffer_destroy(v, b);
  while (KtIIRRunBuffer *b = v->deep.used_buffers) status |= ir_di_buffer_destroy(v, b);
  return status;
}

KtStatus ir_di_buffer_flush_event(KtIIRModuleState *v, KtIIRRunBuffer *b, KtInt32 x, KtInt32 y) noexcept {
  // A run at row 2 whose last pixel is 7 goes on with pixel 8 of row 2. Pixel 9, pixel 7 again or
  // another row flushes it. Empty runs have nothing to write, and loaded ones hold data that came
  // from the planes.
  if ((y == b->row && x == b->x1 + 1) || b->empty || b->loaded) return KI_STATUS_OK;
  const KtStatus s = b->kind == KV_IR_RUN_KIND_SAMPLES ? ir_di_buffer_sample_flush(v, b, kAllPlanes)
                                                       : ir_di_buffer_refl_flush(v, b, 0, nullptr);
  return KI_FAILED(s) ? s : KI_STATUS_OK;
}

KtStatus ir_di_buffer_flush_open(KtIIRModuleState *v) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtIIRRunBuffer *b = v->deep.used_buffers, *next = nullptr; b; b = next) {
    next = b->next;
    if (b->empty || b->loaded) continue;
    if (b->kind == KV_IR_RUN_KIND_SAMPLES) status |= ir_di_buffer_sample_flush(v, b, kAllPlanes);
    else status |= ir_di_buffer_refl_flush(v, b, 1, nullptr);
  }
  return status | memory_check(v);
}

// ---- spans ----

KtStatus ir_span_manager(KtIIRModuleState *v, KtIIRLayer *layer, KtIIRRunBuffer *b, KtInt32 x, KtInt32 y,
                               KtNat32 kind) noexcept {
  const bool samples = kind == KV_IR_RUN_KIND_SAMPLES;
  KvIrSpanTracker &t = samples ? layer->sample_tracker : layer->reflectance_tracker;
  KtScreenBufferRegion r = samples ? layer->sample_region : layer->reflectance_region;
  KtStatus status = KI_STATUS_OK;
  if (samples && b && b->colour_only && x > b->x_limit) status |= ir_di_buffer_sample_flush(v, b, kAllPlanes);
  // Pixels 3, 4, 4, 5, 9 of one row give an open span 3 to 5, the repeated 4 changing nothing; the
  // 9 closes that span and opens 9 to 9. The last span therefore stays open until a later pixel or
  // the end of the access closes it.
  if (!t.open) {
    t.open_row = y, t.open_x0 = t.open_x1 = x, t.open = 1;
  } else if (x == t.last_x && y == t.last_row) {
  } else if (y == t.open_row && x == t.open_x1 + 1) {
    t.open_x1 = x;
  } else {
    status |= close_span(v, layer, t, r, kind);
    t.open_row = y, t.open_x0 = t.open_x1 = x;
  }
  t.last_x = x, t.last_row = y;
  return status;
}

// Closes what the span manager left open, then does the same for the extension and the layers of
// the linked sets. Clearing the open flag makes a second visit to a layer harmless, as when it is
// reached through two sets.
KtStatus ir_di_close_last_spans(KtIIRLayer *layer) noexcept {
  if (!layer) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (int k = 0; k < 2; ++k) {
    KvIrSpanTracker &t = k ? layer->reflectance_tracker : layer->sample_tracker;
    KtScreenBufferRegion r = k ? layer->reflectance_region : layer->sample_region;
    if (!t.open || !r) continue;
    status |= KiScreenBufferRegionAddSpan(r, t.open_row, t.open_x0, t.open_x1, KtInt32(t.next_index));
    t.next_index += KtNat32(t.open_x1 - t.open_x0 + 1);
    t.open = 0;
  }
  if (status) return status;
  if (const KtStatus s = ir_di_close_last_spans(layer->extension)) return s;
  for (KtIIRLayerSet *set : layer->linked)
    for (KtIIRLayer *l = set ? set->first : nullptr; l; l = l->next)
      if (const KtStatus s = ir_di_close_last_spans(l)) return s;
  return KI_STATUS_OK;
}

// ---- planes ----

KtStatus ir_di_plane_register(KtScreenBuffer buffer, KtNat32 descriptor, std::uint64_t tag, KtNat32 *id) noexcept {
  // The id is given to the caller only once the plane has its data; if the allocation fails the
  // new plane is destroyed again and the caller's id stays as it was.
  KtNat32 next = 0;
  if (const KtStatus s = KiScreenBufferPlaneGetNextId(buffer, &next)) return s;
  const KtNat32 kind = kv_ir_tag_material_id(tag);  // a label: planes are found by id
  if (const KtStatus s = KiScreenBufferPlaneCreate(buffer, kind, next, descriptor)) return s;
  if (const KtStatus s = KiScreenBufferPlaneAllocateData(buffer, kind, next)) {
    KiScreenBufferPlaneDestroy(buffer, kind, next);
    return s;
  }
  *id = next;
  return KI_STATUS_OK;
}

KtStatus ir_di_plane_unregister(KtScreenBuffer buffer, KtNat32 id) noexcept {
  return KiScreenBufferPlaneDestroy(buffer, 0, id);  // planes are found by id
}

KvIrSlotEntry *ir_di_plane_table_get_refl_entry(KtIIRLayer *layer, KtNat32 slot) noexcept {
  return layer && layer->table && slot < layer->table_size ? &layer->table[slot] : nullptr;
}

void ir_di_plane_table_reset_refl_entry(KvIrSlotEntry *e) noexcept {
  if (e) *e = KvIrSlotEntry{};
}

// Kind 1 drops everything, 2 only the reflectance side and 3 only the samples. Trackers are reset
// along with the planes, so plane indices start from 0 again, in step with the regions renewed by
// the layer data call.
KtStatus ir_di_planes_destroy(KtScreenBuffer buffer, KtIIRLayer *layer, KtNat32 kind) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  KtStatus status = KI_STATUS_OK;
  if ((kind == 1 || kind == 2) && layer->table) {
    for (KtNat32 i = 0; i < layer->table_size; ++i) {
      KvIrSlotEntry &e = layer->table[i];
      if (e.plane) status |= ir_di_plane_unregister(buffer, e.plane);
      if (e.buffer && v) status |= ir_di_buffer_destroy(v, e.buffer);
      ir_di_plane_table_reset_refl_entry(&e);
    }
    layer->reflectance_tracker = KvIrSpanTracker{};
    layer->layout = KvIrReflectanceLayout{};
    layer->retrieval[0] = 0;
    kv_ir_obj_deallocate(layer->owner, layer->table, std::size_t{layer->table_size} * sizeof(KvIrSlotEntry));
    layer->table = nullptr, layer->table_size = 0;
  }
  if (kind == 1 || kind == 3) {
    for (KtNat32 &id : layer->plane_ids)
      if (id) status |= ir_di_plane_unregister(buffer, id), id = 0;
    layer->sample_tracker = KvIrSpanTracker{};
    if (layer->sample_buffer && v) status |= ir_di_buffer_destroy(v, layer->sample_buffer);
  }
  return status;
}

KtStatus kv_ir_di_layer_data_destroy(KtIIRLayer *layer, KtNat32 kind) noexcept {
  if (!layer || kind < 1 || kind > 3) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = KI_STATUS_OK;
  // The new region is made before the old one is destroyed, so when memory runs out the layer
  // still has a region to work with.
  auto renew = [&](KtScreenBufferRegion &r) {
    KtScreenBufferRegion fresh = KiScreenBufferRegionCreate();
    if (!fresh) return void(status |= KI_STATUS_NO_MEMORY);
    if (r) KiScreenBufferRegionDestroy(r);
    r = fresh;
  };
  if ((kind == 1 || kind == 2) && layer->reflectance_region) renew(layer->reflectance_region);
  if (kind == 1 || kind == 3) renew(layer->sample_region);
  return status | ir_di_planes_destroy(layer->owner ? layer->owner->screen_buffer : nullptr, layer, kind);
}

// ---- samples ----

KtStatus kv_ir_di_store_sample() noexcept { return KI_STATUS_OK; }

KtStatus kv_ir_di_new_layer_sample(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y,
                                   KvIrSample **out) noexcept {
  if (!v || !layer || !out) return KI_STATUS_UNKNOWN_ID;
  KvIrDeep &d = v->deep;
  // The discard record is handed out before anything can fail, so from here on a caller has
  // somewhere to write even when the sample is not kept.
  static_assert(sizeof d.discard == sizeof(KvIrSample), "a discard record holds one sample");
  *out = reinterpret_cast<KvIrSample *>(d.discard);
  if (d.object && d.object->memory_state >= 2) return KI_STATUS_OK;  // caching abandoned
  // A new scan line flushes the open runs of all layers, not just this one's. This is also where
  // the memory limit is checked, so the state is read again before the sample is placed.
  if (y != d.pixel_row && !d.no_pixel)
    if (const KtStatus s = ir_di_buffer_flush_open(v); KI_FAILED(s) || (d.object && d.object->memory_state >= 2))
      return s;
  d.pixel_x = x, d.pixel_row = y, d.no_pixel = 0;
  d.sample_x = x, d.sample_row = y;
  KtIIRRunBuffer *b = layer->sample_buffer;
  if (!b) {
    if (const KtStatus s = ir_di_buffer_get(v, &b)) return s;
    b->kind = KV_IR_RUN_KIND_SAMPLES, b->layer = layer;
    layer->sample_buffer = b;
  }
  // Within a row the order matters: when x breaks the run, the span manager puts the old span in
  // the region first, then the flush event writes the old samples, and only then does the advance
  // restart the buffer at x.
  KtStatus status = ir_span_manager(v, layer, b, x, y, KV_IR_RUN_KIND_SAMPLES);
  status |= ir_di_buffer_flush_event(v, b, x, y);
  ir_di_buffer_sample_advance_index(v, b, x, y, &status);
  *out = at(b, b->offset);
  b->empty = 0;
  return status;
}

KtStatus kv_ir_di_get_layer_sample(KtIIRModuleState *v, KtIIRLayer *layer, KtInt32 x, KtInt32 y, KvIrSample **out,
                                   KtNat32 *is_new) noexcept {
  if (!v || !layer || !out || !is_new) return KI_STATUS_UNKNOWN_ID;
  KvIrDeep &d = v->deep;
  *out = nullptr, *is_new = 0;
  if (y != d.pixel_row || d.no_pixel) {
    if (!d.no_pixel) ir_di_buffer_flush_open(v);
    d.pixel_x = x, d.pixel_row = y, d.no_pixel = 0;
  }
  d.sample_x = x, d.sample_row = y;
  KtIIRRunBuffer *b = layer->sample_buffer;
  if (!b) {
    if (const KtStatus s = ir_di_buffer_get(v, &b)) return s;
    b->kind = KV_IR_RUN_KIND_SAMPLES, b->layer = layer;
    layer->sample_buffer = b;
  }
  // A colour-only run grows pixel by pixel, so x1 is just its latest pixel; the end of what was
  // loaded is kept in x_limit.
  const KtInt32 last = b->colour_only ? b->x_limit : b->x1;
  if (b->valid && b->row == y && b->x0 <= x && x <= last) {
    KtStatus status = KI_STATUS_OK;
    if (b->colour_only) ir_di_buffer_sample_advance_index(v, b, x, y, &status);
    *out = at(b, b->colour_only ? b->offset : KtNat32(x - b->x0) * sizeof(KvIrSample));
    return status;
  }
  KtStatus status = b->empty ? KI_STATUS_OK : ir_di_buffer_sample_flush(v, b, kAllPlanes);
  if (KI_FAILED(status)) return status;
  KtInt32 x0 = 0, x1 = 0;
  // The layer has no stored sample at this pixel. Marking the run empty makes the advance restart
  // it at x, and is_new tells the caller that the record was not read from the planes.
  if (KiScreenBufferRegionGetSpanByPixel(layer->sample_region, x, y, &x0, &x1) != KI_STATUS_OK) {
    b->loaded = 0, b->empty = 1;
    ir_di_buffer_sample_advance_index(v, b, x, y, &status);
    *out = at(b, b->offset), *is_new = 1;
    b->empty = 0;
    return status;
  }
  // A span too long for one block is read in windows that begin at the asked pixel. If a block
  // held 64 samples, pixel 100 of a span 0 to 199 would load 100 to 163, and pixel 164 would then
  // load 164 to 199.
  if (std::size_t(x1 - x0 + 1) * sizeof(KvIrSample) > KV_IR_RUN_BYTES) {
    x0 = x;
    x1 = std::min<KtInt32>(x1, x + KtInt32(KV_IR_RUN_SAMPLES) - 1);
  }
  b->row = y, b->x0 = x0, b->x1 = x1, b->valid = 1, b->loaded = 1, b->empty = 0, b->colour_only = 0;
  // Points at the last loaded record, so that a flush of this run counts the whole span: for x 5
  // to 9 the offset is 4 records and the flush writes 5.
  b->offset = KtNat32(x1 - x0) * sizeof(KvIrSample);
  const KtNat32 n = KtNat32(x1 - x0 + 1);
  for (KtNat32 k = 0; k < KV_IR_SAMPLE_PLANES; ++k) {
    if (!layer->plane_ids[k]) continue;
    if (const KtStatus s = KiScreenBufferPlaneGetSpan(screen(d), layer->sample_region, layer->plane_ids[k],
                                                      d.descriptors[k], y, x0, x1, d.scratch))
      return s;
    pack(kKvIrPlanes[k], b, n, d.scratch, true);
  }
  if (d.mode == KV_IR_RAY_MODE_REGENERATION && layer->parent && layer->action == 2) {
    // Must be saved before the advance, which sees a loaded run, restarts it and sets x1 back to
    // x.
    b->x_limit = x1;
    ir_di_buffer_sample_advance_index(v, b, x, y, &status);  // restarts the run at x
    *out = at(b, 0);
    b->empty = 0, b->colour_only = 1;
    return status;
  }
  *out = at(b, KtNat32(x - x0) * sizeof(KvIrSample));
  return status;
}

// ---- accesses ----

KtStatus kv_ir_di_initialise_layers(KtIIRObject *o) noexcept {
  if (!o) return KI_STATUS_UNKNOWN_ID;
  KtStatus status = KI_STATUS_OK;
  KtNat32 groups = 0;
  if (KtLightGroupRef list = KiLightGroupListGet()) {
    // The list is a ring: the walk starts after the given node and ends on it, so every group is
    // counted once, also when there is only one.
    KtLightGroupRef r = list;
    do {
      r = r->next;
      ++groups;
      KtData intensity{};
      // Intensities below 1e-12, zero and negative ones included, are raised to 1e-12, and the
      // groups changed are noted on the object.
      if (KiLightGroupGetArg(r->group, 0, &intensity) == KI_STATUS_OK && intensity.value.f32 < 1e-12f) {
        KtData raised{};
        raised.type = KI_TYPE_FLOAT, raised.value.f32 = 1e-12f;
        status |= KiLightGroupSetArg(r->group, 0, &raised);
        if (KtLightGroupRef node = KiLightGroupReferenceCreate(r->group))
          o->raised_groups = KiLightGroupReferenceAppend(o->raised_groups, node);
        else status |= KI_STATUS_NO_MEMORY;
      }
    } while (r != list);
  }
  // One slot more than there are groups: three groups give four slots, and no groups still give
  // one.
  o->light_group_slots = groups + 1;
  return status | kv_ir_di_slots_resize(o, o->light_group_slots);
}

KtStatus kv_ir_di_reset_layers(KtIIRObject *o) noexcept {
  return kv_ir_di_destroy_layers(o) | kv_ir_di_initialise_layers(o);
}

KtStatus kv_ir_di_access_begin(KtIIRObject *o, KtNat32 mode) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !o) return KI_STATUS_UNKNOWN_ID;
  KvIrDeep &d = v->deep;
  o->memory_state = 0;
  d.pixel_x = d.pixel_row = 0, d.no_pixel = 1;
  d.first_x = d.first_row = 0, d.stored = 0;
  d.layer = nullptr;
  v->ray_mode = mode;
  // Set before the layers are reset and created below, since the buffer code finds the object, its
  // screen buffer and its byte count through this record.
  d.mode = mode, d.object = o;
  kv_ir_layer_forget_memo(o, nullptr);  // primitives and their materials may have changed since
  KtStatus status = KI_STATUS_OK;
  if (mode == KV_IR_RAY_MODE_CACHE) {
    status |= kv_ir_di_reset_layers(o);
    kv_ir_di_light_group_map_destroy(v);
  }
  if (!o->empty_layer && !(o->empty_layer = kv_ir_di_layer_create(o, nullptr, 0))) status |= KI_STATUS_NO_MEMORY;
  status |= kv_ir_di_light_group_init(v);
  if (!d.descriptors_made) {
    d.descriptors_made = 1;
    for (KtNat32 k = 0; k < KV_IR_SAMPLE_PLANES; ++k) {
      const KtNat32 desc = KiScreenBufferDataDescCreateFromName(kKvIrPlanes[k].name);
      if (!desc) break;
      d.descriptors[k] = desc;
      const KvIrPlane &p = kKvIrPlanes[k];
      d.element_sizes[k] = p.type == KI_TYPE_NAT8 ? 1 : (p.words + p.words2) * 4;
    }
  }
  return status;
}

KtStatus kv_ir_di_access_end(KtIIRObject *o, KtNat32 mode) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !o) return KI_STATUS_UNKNOWN_ID;
  KvIrDeep &d = v->deep;
  KtStatus status = KI_STATUS_OK;
  // State 3 skips the flush and the consolidation, as the layers are thrown away below anyway.
  if (o->memory_state != 3) {
    status = ir_di_buffer_flush_open(v) & ~kInterrupted;  // a limit met here is handled below
    if (!KI_FAILED(status)) status |= kv_ir_di_consolidate(v);
  }
  if (!KI_FAILED(status) && mode == KV_IR_RAY_MODE_CACHE) {
    if (o->memory_state == 2 || o->memory_state == 3) {
      status |= kv_ir_di_destroy_layers(o);
      status |= kv_ir_di_slots_resize(o, 0);
    } else if (_gref *list = kv_ir_di_get_primary_layers()) {
      for (_gref *n = list->next;; n = n->next) {
        auto *l = static_cast<KtIIRLayer *>(n->item);
        const KvIrSpanTracker &t = l->sample_tracker;
        // Has to precede the closing of the last spans, which clears the open flag; this layer's
        // final span would otherwise be missing from the empty layer's region.
        if (t.open && o->empty_layer)
          status |= add_new(o->empty_layer->sample_region, t.open_row, t.open_x0, t.open_x1, 0);
        status |= ir_di_close_last_spans(l);
        if (n == list || KI_FAILED(status)) break;
      }
    } else if (o->primary_set && o->primary_set->first) {
      // A null list is normal for an object without primary layers; with layers present it means
      // that a list node could not be made.
      status |= KI_STATUS_NO_MEMORY;
    }
  }
  // Comes before the object is cleared below, because each destroyed buffer takes its cost off the
  // object's byte count.
  status |= ir_di_buffer_destroy_all(v);
  if (d.run_records) KiFreeListPurge(d.run_records);
  if (d.run_blocks) KiFreeListPurge(d.run_blocks);
  kv_ir_layer_forget_memo(o, nullptr);
  d.mode = 0, d.object = nullptr, d.layer = nullptr, d.no_pixel = 1;
  return status;
}

// ---- the object's layers ----

KtStatus kv_ir_di_layer_destroy(KtIIRObject *o, KtIIRLayer *layer, KtInt32 with_links) noexcept {
  if (!layer) return KI_STATUS_OK;
  KtStatus status = kv_ir_di_layer_data_destroy(layer, 1);
  KtIIRLayer *found = nullptr;
  // The layer leaves the primary set only if a lookup by its tag returns this very layer; another
  // layer with the same tag stays in place.
  if (!layer->parent && !layer->extension_flag && o && o->primary_set &&
      kv_ir_lset_find_layer_by_id(o->primary_set, layer->tag, &found) == KI_STATUS_OK && found == layer)
    status |= kv_ir_di_layer_remove_from_primaries(o, layer);
  return status | kv_ir_layer_destroy(o, layer, with_links);
}

_gref *kv_ir_di_get_primary_layers() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  KtIIRObject *o = v ? (v->deep.object ? v->deep.object : KiIIRObjectGet()) : nullptr;
  if (!o) return nullptr;
  // The list is rebuilt at each call and belongs to the object, so a list returned earlier is no
  // longer valid after this. If a node cannot be made, the partial list is freed and the object is
  // left with none.
  kv_ir_layer_list_destroy(o->primary_list);
  o->primary_list = nullptr;
  _gref *list = nullptr;
  for (KtIIRLayer *l = o->primary_set ? o->primary_set->first : nullptr; l; l = l->next) {
    _gref *node = kv_ir_layer_list_create(l);
    if (!node) {
      kv_ir_layer_list_destroy(list);
      return nullptr;
    }
    list = kv_ir_layer_list_append(list, node);
  }
  return o->primary_list = list;
}
