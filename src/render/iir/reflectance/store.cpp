/*
** Stored reflectance: the light each light group delivered at a pixel of a
** layer, per reflectance kind (the shading core's classes 0-12), kept in
** one reflectance plane per slot and moved through run buffers.
**
** A layer's layout (which kinds, in which order) is fixed once any slot
** moves on to its second pixel; a kind first met later goes to the
** layer's extension layer, which keeps its own layout and planes and is
** read through whenever the kind lives there. Only the first store of a
** kind per slot and pixel context counts, and a value just retrieved from
** the same place is not written back. Every slot is checked against the
** slots the object's tables were made for before a table or mask is
** touched. One thread per object; no lock.
*/
#include <algorithm>
#include <cstring>

#include "ki/memory.h"
#include "ki/screen_buffer_plane.h"
#include "render/iir/deep/sample.h"
#include "render/iir/iir_private.h"

namespace {

// Kinds double as bit numbers in 32-bit masks, and this count bounds the layout position as well.
// The two public entries refuse a kind of 13 or more before they shift by it; the helpers below
// them do not test it again.
constexpr KtNat32 kKinds = 13;
constexpr KtNat32 kColourBytes = 12;
constexpr KtNat32 kReflectanceName = 17;

KtScreenBuffer screen(const KvIrDeep &d) noexcept { return d.object ? d.object->screen_buffer : nullptr; }

// Bytes one pixel takes in a run of this layer: three kinds give 36. The figure grows with each
// kind added, so a run holding several pixels can be read only with the layout it was written
// with.
KtNat32 element(const KtIIRLayer *layer) noexcept { return kColourBytes * layer->layout.count; }

// Descriptors depend on the number of kinds alone, so layers with equally many share the handle
// cached at n - 1. A layer without a kind fails here, which also keeps the callers from dividing
// by an element size of zero.
KtStatus descriptor(KvIrDeep &d, KtIIRLayer *layer, KtNat32 *out) noexcept {
  const KtNat32 n = layer->layout.count;
  if (!n || n > kKinds) return KI_STATUS_FAIL;
  if (!layer->layout.descriptor) {
    KtNat32 &cached = d.reflectance_descriptors[n - 1];
    if (!cached) {
      const KtNat32 name = kReflectanceName, type = KI_TYPE_COLOUR, count = n, attribute = 0;
      cached = KiScreenBufferDataDescCreate(1, &name, &type, &count, &attribute);
      if (!cached) return KI_STATUS_FAIL;
    }
    layer->layout.descriptor = cached;
  }
  *out = layer->layout.descriptor;
  return KI_STATUS_OK;
}

// The state after a flush: empty, clean, and placed at the thread's current pixel. restart below
// leaves row, empty and dirty alone, because its caller writes a colour straight away and sets
// them itself.
void restart_at_pixel(const KvIrDeep &d, KtIIRRunBuffer *b) noexcept {
  b->x0 = b->x1 = d.pixel_x, b->row = d.pixel_row;
  b->offset = 0, b->empty = 1, b->dirty = 0, b->loaded = 0;
}

void restart(KtIIRRunBuffer *b, KtInt32 x) noexcept {
  b->x0 = b->x1 = x;
  b->offset = 0, b->loaded = 0;
}

// A new buffer is tied to its layer and entry, since flush and extract are handed nothing else to
// find the plane by. A buffer the entry already has comes back as it stands, possibly at another
// pixel, so the position arguments count just for a new one.
KtStatus buffer_for(KtIIRModuleState *v, KtIIRLayer *layer, KtNat32 slot, KvIrSlotEntry &e, KtInt32 x, KtInt32 y,
                    KtIIRRunBuffer **out) noexcept {
  if (!e.buffer) {
    KtIIRRunBuffer *b = nullptr;
    if (const KtStatus s = ir_di_buffer_get(v, &b)) return s;
    b->kind = KV_IR_RUN_KIND_REFLECTANCE, b->layer = layer, b->entry = &e, b->slot = slot;
    b->row = y, b->x0 = b->x1 = x;
    e.buffer = b;
  }
  *out = e.buffer;
  return KI_STATUS_OK;
}

// Settles where the kind lives, in this layer's layout or in the extension, then places the colour
// in the slot's run. Nothing reaches the plane here unless the run has to be flushed to make room.
KtStatus ir_di_buffer_store_refl_data(KtIIRModuleState *v, KtIIRLayer *layer, KtNat32 slot, KtNat32 kind, KtInt32 x, KtInt32 y,
                      const KtFloat colour[3]) noexcept {
  KvIrDeep &d = v->deep;
  KtIIRObject *o = d.object;
  if (!d.stored) d.first_x = x, d.first_row = y, d.stored = 1;
  const KtNat32 *r = layer->retrieval;
  // The record left by the last successful retrieval on this layer. After kind 2 of slot 1 was
  // read at (40, 7), a store of the same kind, slot and pixel ends here, before it can touch a
  // table or buffer.
  if (r[0] && r[1] == kind && r[2] == slot && KtInt32(r[3]) == x && KtInt32(r[4]) == y) return KI_STATUS_OK;
  if (!layer->table) {
    const std::size_t bytes = std::size_t{o->allocated_slots} * sizeof(KvIrSlotEntry);
    layer->table = static_cast<KvIrSlotEntry *>(kv_ir_obj_allocate(o, bytes));
    if (!layer->table) return KI_STATUS_NO_MEMORY;  // the value is not stored
    std::memset(layer->table, 0, bytes);
    layer->table_size = o->allocated_slots;
  }
  KvIrSlotEntry *entry = ir_di_plane_table_get_refl_entry(layer, slot);
  if (!entry) return KI_STATUS_OK;  // a table made for fewer slots
  KvIrSlotEntry &e = *entry;
  const KtNat32 bit = 1u << kind;
  KvIrReflectanceLayout &l = layer->layout;
  // The first time this slot sees the kind. While the layout is open the kind gets the next
  // position, counted from 1 so that 0 can mean absent: kind 5 then kind 2 get positions 1 and 2.
  // Once it is fixed the kind goes to the extension, even if another slot already gave it a
  // position here.
  if (!(e.known & bit) && !(e.in_extension & bit)) {
    if (!l.fixed) {
      if (!l.position[kind]) l.kinds[l.count] = KtInt16(kind), l.position[kind] = KtInt16(++l.count);
    } else {
      // The flag keeps a layer from being listed twice. An extension is not listed itself, though
      // it can get an extension of its own by this same path.
      if (!layer->extension_flag && !layer->listed_flag) {
        _gref *node = kv_ir_layer_list_create(layer);
        if (!node) return KI_STATUS_NO_MEMORY;
        d.extensions = kv_ir_layer_list_append(d.extensions, node);
        layer->listed_flag = 1;
      }
      if (!layer->extension) {
        KtIIRLayer *ext = kv_ir_di_layer_create(o, layer->state ? layer->state->primitive : nullptr, layer->link_index);
        if (!ext) return KI_STATUS_FAIL;
        ext->extension_flag = 1, ext->parent = layer->parent;
        layer->extension = ext;
      }
      // Marked after the extension exists: a failed creation returns with neither this bit nor the
      // known bit set, so the next store of the kind tries again.
      e.in_extension |= bit;
    }
  }
  e.known |= bit;
  if (layer->extension && (e.in_extension & bit)) return ir_di_buffer_store_refl_data(v, layer->extension, slot, kind, x, y, colour);
  e.stored_here |= bit;
  KtIIRRunBuffer *b = nullptr;
  if (const KtStatus s = buffer_for(v, layer, slot, e, x, y, &b)) return s;
  // For the slot's first colour the last pixel is made equal to this one, so the step to a next
  // pixel below is skipped and the layout stays open for more kinds.
  if (!e.last_set) e.last_x = x, e.last_row = y, e.last_set = 1;
  KtStatus status = ir_span_manager(v, layer, b, x, y, KV_IR_RUN_KIND_REFLECTANCE);
  if (x != e.last_x || y != e.last_row) {
    status |= ir_di_buffer_flush_event(v, b, x, y);
    const KtNat32 n = element(layer);
    if (b->empty || b->loaded) restart(b, x);
    else if (n + kColourBytes < b->capacity - b->offset) b->offset += n;
    else {
      status |= ir_di_buffer_refl_flush(v, b, 0, nullptr);
      // The flush left the run at the thread's pixel, but the colour about to be copied belongs at
      // x.
      restart(b, x);
    }
    b->row = y, b->x1 = x, b->valid = 1;
    // From the second pixel on, the element size is the stride between pixels. Another kind would
    // change it and shift the colours already laid down.
    l.fixed = 1;
    e.stored_here = bit;
  }
  d.last_x = x, d.last_row = y;
  e.last_x = x, e.last_row = y;
  // Positions start at 1: the kind at position 2 lies 12 bytes past the start of its pixel.
  std::memcpy(b->data + b->offset + (l.position[kind] - 1) * kColourBytes, colour, kColourBytes);
  b->empty = 0, b->dirty = 1;
  return status;
}

// Answers from the run if it covers the pixel, otherwise loads the span around the pixel from the
// plane over the buffer's contents. The caller must have flushed pending colours first. A pixel
// outside the region is no error; it is just not found.
KtStatus ir_di_buffer_refl_extract(KvIrDeep &d, KtIIRRunBuffer *b, KtNat32 kind, KtInt32 x, KtInt32 y, KtFloat colour[3],
                 KtNat32 *found) noexcept {
  KtIIRLayer *layer = b->layer;
  const KtNat32 n = element(layer), position = KtNat32(layer->layout.position[kind]);
  *found = 0;
  if (!n || !position) return KI_STATUS_OK;
  if (b->empty || b->row != y || x < b->x0 || x > b->x1) {
    KtInt32 x0 = 0, x1 = 0;
    if (KiScreenBufferRegionGetSpanByPixel(layer->reflectance_region, x, y, &x0, &x1) != KI_STATUS_OK)
      return KI_STATUS_OK;
    // A span too long for the buffer is cut to start at x, so the wanted pixel is sure to be in
    // it. With room for 100 pixels, span 10 to 300 and x = 50 load 50 to 149.
    if (std::size_t(x1 - x0 + 1) * n > KV_IR_RUN_BYTES) x0 = x, x1 = std::min<KtInt32>(x1, x + KtInt32(KV_IR_RUN_BYTES / n) - 1);
    KtNat32 desc = 0;
    if (const KtStatus s = descriptor(d, layer, &desc)) return s;
    if (const KtStatus s = KiScreenBufferPlaneGetSpan(screen(d), layer->reflectance_region, b->entry->plane, desc, y,
                                                      x0, x1, b->data))
      return s;
    b->row = y, b->x0 = x0, b->x1 = x1, b->empty = 0, b->loaded = 1, b->dirty = 0;
    // The offset names the last pixel, as in a run built by stores, so a flush finds the same end
    // again: span 10 to 14 at 24 bytes gives 96, and 10 + 96 / 24 is 14.
    b->offset = KtNat32(x1 - x0) * n;
  }
  std::memcpy(colour, b->data + KtNat32(x - b->x0) * n + (position - 1) * kColourBytes, kColourBytes);
  *found = 1;
  return KI_STATUS_OK;
}

KtStatus ir_di_buffer_retrieve_refl_data(KtIIRModuleState *v, KtIIRLayer *layer, KtNat32 slot, KtNat32 kind, KtInt32 x, KtInt32 y,
                         KtFloat colour[3], KtNat32 *found) noexcept {
  *found = 0;
  KvIrSlotEntry *entry = ir_di_plane_table_get_refl_entry(layer, slot);
  if (!entry) return KI_STATUS_OK;
  KvIrSlotEntry &e = *entry;
  const KtNat32 bit = 1u << kind;
  if ((e.in_extension & bit) && layer->extension)
    return ir_di_buffer_retrieve_refl_data(v, layer->extension, slot, kind, x, y, colour, found);
  if (!e.plane || !(e.known & bit)) return KI_STATUS_OK;
  KtIIRRunBuffer *b = nullptr;
  if (const KtStatus s = buffer_for(v, layer, slot, e, x, y, &b)) return s;
  KtStatus status = KI_STATUS_OK;
  // Loading a span would overwrite colours still waiting in the run, so they go to the plane
  // first. For a pixel outside the region there is nothing to load, and the run is left pending.
  if (b->dirty) {
    if (!KiScreenBufferRegionContainsPixel(layer->reflectance_region, x, y)) return KI_STATUS_OK;
    status = ir_di_buffer_refl_flush(v, b, 0, nullptr);
    if (KI_FAILED(status)) return status;
  }
  status |= ir_di_buffer_refl_extract(v->deep, b, kind, x, y, colour, found);
  if (*found) {
    KtNat32 *r = layer->retrieval;
    r[0] = 1, r[1] = kind, r[2] = slot, r[3] = KtNat32(x), r[4] = KtNat32(y);
  }
  return status;
}

}  // namespace

// Writes the run to the slot's plane, which is made on the first flush. A failure returns before
// the run is reset, so its colours stay in the buffer. With release set the buffer is destroyed
// and *out becomes 1: the caller must not use b afterwards.
KtStatus ir_di_buffer_refl_flush(KtIIRModuleState *v, KtIIRRunBuffer *b, KtNat32 release, KtNat32 *out) noexcept {
  if (out) *out = 0;
  if (!b || b->empty) return KI_STATUS_OK;
  KvIrDeep &d = v->deep;
  KtIIRLayer *layer = b->layer;
  KvIrSlotEntry *e = b->entry;
  if (!layer || !e) return KI_STATUS_FAIL;
  KtNat32 desc = 0;
  if (const KtStatus s = descriptor(d, layer, &desc)) return s;
  if (!e->plane)
    if (const KtStatus s = ir_di_plane_register(screen(d), desc, layer->tag, &e->plane)) return s;
  const KtNat32 n = element(layer);
  // The offset is that of the last pixel, not the length: x0 = 10, offset 72 and 24 bytes a pixel
  // end the span at 13.
  const KtInt32 x1 = b->x0 + KtInt32(b->offset / n);
  if (const KtStatus s = KiScreenBufferPlaneSetSpan(screen(d), layer->reflectance_region, e->plane, desc, b->row,
                                                    b->x0, x1, b->data))
    return s;
  if (release) {
    // Released: the entry and the layer forget it.
    const KtStatus s = ir_di_buffer_destroy(v, b);
    if (out) *out = 1;
    return s;
  }
  restart_at_pixel(d, b);
  return KI_STATUS_OK;
}

KtStatus kv_ir_di_store_reflectance(KtIIRModuleState *v, KtNat32 kind, KtNat32 group, const KtFloat colour[3]) noexcept {
  if (!v || !colour) return KI_STATUS_UNKNOWN_ID;
  KvIrDeep &d = v->deep;
  KtIIRObject *o = d.object;
  if (!o || !d.layer || o->memory_state >= 2) return KI_STATUS_OK;
  if (kind >= kKinds) return KI_STATUS_UNKNOWN_ID;
  KtNat32 slot = 0;
  if (!kv_ir_di_light_group_slot(v, o, group, &slot)) return KI_STATUS_OK;
  // The masks come in two halves, retrieved kinds first and stored kinds after them. With 8 slots,
  // slot 3 uses word 3 for retrieval and word 11 here. The bit is set before the store, so a
  // failed store is not repeated in this context.
  KtNat32 &here = o->slot_masks[o->allocated_slots + slot];
  if (here & (1u << kind)) return KI_STATUS_OK;
  here |= 1u << kind;
  return ir_di_buffer_store_refl_data(v, d.layer, slot, kind, d.sample_x, d.sample_row, colour);
}

KtStatus kv_ir_di_retrieve_reflectance(KtIIRModuleState *v, KtNat32 kind, KtNat32 group, KtFloat colour[3],
                                       KtNat32 *found) noexcept {
  if (!v || !colour || !found) return KI_STATUS_UNKNOWN_ID;
  *found = 0;
  KvIrDeep &d = v->deep;
  KtIIRObject *o = d.object;
  if (!o || !d.layer) return KI_STATUS_OK;
  if (kind >= kKinds) return KI_STATUS_UNKNOWN_ID;
  KtNat32 slot = 0;
  if (!kv_ir_di_light_group_slot(v, o, group, &slot)) return KI_STATUS_OK;
  KtNat32 &got = o->slot_masks[slot];
  // A kind is looked up once per slot and context. A second request returns OK with found at 0,
  // even if the first one found a colour.
  if (got & (1u << kind)) return KI_STATUS_OK;
  got |= 1u << kind;
  return ir_di_buffer_retrieve_refl_data(v, d.layer, slot, kind, d.sample_x, d.sample_row, colour, found);
}

KtStatus kv_ir_di_push_context(KtIIRModuleState *v, KtInt32) noexcept {
  KtIIRObject *o = v ? v->deep.object : nullptr;
  if (o && o->slot_masks) std::memset(o->slot_masks, 0, std::size_t{o->allocated_slots} * 2 * sizeof(KtNat32));
  return KI_STATUS_OK;
}

KtStatus kv_ir_di_pop_context(KtIIRModuleState *) noexcept { return KI_STATUS_OK; }

// Extension layers are kept beside their layers and read through: the
// fold into one layout is not made.
KtStatus kv_ir_di_consolidate(KtIIRModuleState *v) noexcept {
  if (!v || !v->deep.extensions) return KI_STATUS_OK;
  // The list is circular and the record points to its last node, so the walk starts at next and
  // tests for the end after the work; a single node is visited once. Clearing the flag lets the
  // layer be listed again.
  for (_gref *n = v->deep.extensions->next;; n = n->next) {
    static_cast<KtIIRLayer *>(n->item)->listed_flag = 0;
    if (n == v->deep.extensions) break;
  }
  const KtStatus s = kv_ir_layer_list_destroy(v->deep.extensions);
  v->deep.extensions = nullptr;
  return s;
}

// Layouts hold copies of these handles, so this belongs after the last flush or read of the
// layers.
void kv_ir_di_reflectance_descriptors_destroy(KtIIRModuleState *v) noexcept {
  for (KtNat32 &desc : v->deep.reflectance_descriptors)
    if (desc) KiScreenBufferDataDescDestroy(desc), desc = 0;
}
