/*
** Deep-image layers: their keys, their plane masks, and how they are made,
** found, linked and destroyed.
**
** A layer key names what a layer's pixels share: material, texture space
** and contents. The three ids are kept whole: the low 32 bits are the
** material id (the scene manager compares it with a material), the high
** bits the object's own index of the (texture space, contents) pair, so
** no two different triples share a key however large the ids grow. A
** layer without a primitive has KV_IR_NO_TAG. Layer records come from the
** free list of the calling thread's module record and remember it, so a
** layer goes back to the list it came from. Single thread per object.
*/
#include <cassert>
#include <cstring>

#include "ki/geometry.h"
#include "ki/incremental_ids.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "render/iir/deep/sample.h"
#include "render/iir/iir_private.h"

namespace {

// Vertex properties and the plane bits they bring.
struct MaskRow {
  KtNat32 property, bits;
};
// Each property found in the contents ORs its row's bits into the mask, so rows may be reordered
// freely. Contents with 1025 and 1031, for example, add 0x8014 | 0x80 = 0x8094.
constexpr MaskRow kMaskRows[] = {
    {1025, 0x4u | 0x8010u}, {1028, 0x4000u}, {1030, 0x8u},   {1034, 0x60u},   {1031, 0x80u},  {1033, 0x100u},
    {1044, 0x400u},         {1045, 0x800u},  {1046, 0x200u}, {1047, 0x1000u}, {1048, 0x2000u},
};
constexpr KtNat32 kWorldPosition = 1025;

constexpr KtNat32 kLinkEmpty = 0;

// The pair's tree key: never 0, which the trees keep for none.
uintptr_t pair_key(KtNat32 texture_space, KtInt32 contents) noexcept {
  static_assert(sizeof(uintptr_t) >= 8, "a pair key holds both ids");
  // Contents is cast to unsigned first, otherwise a negative id would sign-extend over the texture
  // space half. Ids 2 and 5 give 0x200000006, and 0 and 0 give 1.
  return (static_cast<uintptr_t>(texture_space) << 32 | static_cast<KtNat32>(contents)) + 1;
}

// The object's index of a pair, entered on first sight.
KtStatus pair_index(KtIIRObject *o, KtNat32 texture_space, KtInt32 contents, KtNat32 *index) noexcept {
  if (!o->key_pairs && !(o->key_pairs = KiBinaryTreeCreate(nullptr))) return KI_STATUS_NO_MEMORY;
  const uintptr_t key = pair_key(texture_space, contents);
  if (key == 0) return KI_STATUS_UNKNOWN_ID;  // both ids all ones: cannot be keyed
  void *found = nullptr;
  // The tree stores index + 1, so the first pair's index 0 is held as 1 and never as a null
  // pointer. The insert below adds the one that is taken off here.
  if (KiBinaryTreeGetData(o->key_pairs, key, &found) == KI_STATUS_OK) {
    *index = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(found)) - 1;
    return KI_STATUS_OK;
  }
  // The last index handed out is 0x7FFFFFFE, so the top bit of a finished tag stays clear.
  if (o->key_pair_count >= 0x7FFFFFFFu) return KI_STATUS_NO_MEMORY;  // keys stay below KV_IR_NO_TAG
  const KtNat32 n = o->key_pair_count;
  if (const KtStatus s = KiBinaryTreeInsert(o->key_pairs, key, reinterpret_cast<void *>(uintptr_t{n} + 1))) return s;
  // Counted only after the insert succeeded: a failed insert leaves the number free for the next
  // pair.
  ++o->key_pair_count;
  *index = n;
  return KI_STATUS_OK;
}

void clear_tracker(KvIrSpanTracker &t) noexcept {
  t = KvIrSpanTracker{};
}

// Returns the slot by reference, so callers can create or clear the set in place. The assert
// vanishes under NDEBUG, so callers check the range of index first.
KtIIRLayerSet *&linked_set(KtIIRLayer *layer, KtInt32 index) noexcept {
  assert(index >= 0 && index < static_cast<KtInt32>(KV_IR_LINKS));
  return layer->linked[index];
}

}  // namespace

// An extension's own extension first, then its planes and itself.
KtStatus ir_di_ext_destroy(KtIIRObject *o, KtIIRLayer *layer) noexcept {
  KtIIRLayer *ext = layer ? layer->extension : nullptr;
  if (!ext) return KI_STATUS_OK;
  // The layer lets go of its extension before the extension dies, so it never points at a freed
  // record. The destroy call comes back here for the extension's own extension and so walks the
  // whole chain.
  layer->extension = nullptr, layer->listed_flag = 0;
  return kv_ir_layer_destroy(o, ext, 1);
}

// ---- module start and end: the layer free list of this record ----

KtStatus kv_ir_init_layers() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  // A second start on the same record is refused, since it would overwrite the pointer to the list
  // in use.
  if (!v || v->layer_free_list) return KI_STATUS_UNKNOWN_ID;
  v->layer_free_list = KiFreeListCreate(KI_FREE_LIST_INCREMENTAL_LAYERS, sizeof(KtIIRLayer));
  return v->layer_free_list ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus kv_ir_term_layers() noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!v || !v->layer_free_list) return KI_STATUS_UNKNOWN_ID;
  const KtStatus s = KiFreeListDestroy(v->layer_free_list);
  // With the pointer null, kv_ir_di_layer_create refuses to make layers and a later
  // kv_ir_init_layers is accepted again.
  v->layer_free_list = nullptr;
  return s;
}

// ---- keys and plane masks ----

KtStatus kv_ir_di_get_layer_tag(KtIIRObject *o, KtPrim primitive, std::uint64_t *tag) noexcept {
  if (!o || !tag) return KI_STATUS_UNKNOWN_ID;
  *tag = KV_IR_NO_TAG;
  // No primitive is a valid request, not an error: the caller gets KV_IR_NO_TAG and OK, and can
  // build an empty layer from it.
  if (!primitive) return KI_STATUS_OK;
  const KtNat32 material = KiMaterialGetId(KiPrimitiveGetMaterial(primitive));
  KtShader space = KiPrimitiveGetTextureSpace(primitive);
  // A missing texture space or contents counts as id 0, so primitives without either share the
  // pair (0, 0).
  const KtNat32 space_id = space ? KiShaderGetId(space) : 0;
  KtContents contents = KiPrimitiveGetContents(primitive);
  const KtInt32 contents_id = contents ? KiContentsGetId(contents) : 0;
  KtNat32 index = 0;
  // The first query for a pair also enters it in the object's tree. The third new pair gets index
  // 2, and with material 7 the tag becomes 0x0000000200000007.
  if (const KtStatus s = pair_index(o, space_id, contents_id, &index)) return s;
  *tag = std::uint64_t{index} << 32 | material;
  return KI_STATUS_OK;
}

KtNat32 kv_ir_tag_material_id(std::uint64_t tag) noexcept {
  return tag == KV_IR_NO_TAG ? 0 : static_cast<KtNat32>(tag);
}

// Numbering restarts at 0 afterwards, so a new pair can get the index an old one had. Layers
// tagged before the call must not be looked up beside layers tagged after it.
void kv_ir_layer_keys_forget(KtIIRObject *o) noexcept {
  if (!o || !o->key_pairs) return;
  KiBinaryTreeDestroy(o->key_pairs);
  o->key_pairs = nullptr, o->key_pair_count = 0;
}

KtNat32 kv_ir_di_layer_plane_mask(KtPrim primitive) noexcept {
  KtNat32 mask = KV_IR_MASK_ALWAYS;
  if (!primitive) return mask;
  KtContents contents = KiPrimitiveGetContents(primitive);
  if (contents)
    for (const MaskRow &r : kMaskRows) {
      // A negative offset means the contents do not carry this property.
      if (KiContentsFindOffset(contents, r.property) < 0) continue;
      mask |= r.bits;
      if (r.property == kWorldPosition && KiPrimitiveGetTransform(primitive)) mask |= 0x2u;
    }
  // Tested outside the contents check, so a primitive without contents can still bring these bits.
  if (KiPrimitiveGetFlags(primitive) & KI_PRIM_FLAG_SIDEDNESS) mask |= 0xC0000u;
  return mask;
}

// ---- life ----

KtIIRLayer *kv_ir_di_layer_create(KtIIRObject *o, KtPrim primitive, KtInt32 link_index) noexcept {
  KtIIRModuleState *v = kv_ir_vars();
  if (!o || !v || !v->layer_free_list) return nullptr;
  std::uint64_t tag = KV_IR_NO_TAG;
  if (kv_ir_di_get_layer_tag(o, primitive, &tag) != KI_STATUS_OK) return nullptr;
  KtScreenBufferRegion samples = KiScreenBufferRegionCreate();
  // Only a layer with a primitive gets a reflectance region, so later code must accept a null one.
  KtScreenBufferRegion reflectance = primitive && samples ? KiScreenBufferRegionCreate() : nullptr;
  if (!samples || (primitive && !reflectance)) {
    if (samples) KiScreenBufferRegionDestroy(samples);
    return nullptr;
  }
  auto *layer = static_cast<KtIIRLayer *>(kv_ir_obj_free_list_allocate(o, v->layer_free_list, sizeof(KtIIRLayer)));
  if (!layer) {
    KiScreenBufferRegionDestroy(samples);
    if (reflectance) KiScreenBufferRegionDestroy(reflectance);
    return nullptr;
  }
  // The destroy path tests extension and the linked slots for null, so whatever is not set below
  // has to start as zero.
  std::memset(layer, 0, sizeof *layer);
  layer->home = v->layer_free_list, layer->owner = o;
  layer->tag = tag;
  layer->link_index = link_index;
  layer->sample_region = samples, layer->reflectance_region = reflectance;
  layer->flags = KV_IR_LAYER_UNCHECKED;
  layer->primitive = primitive;
  layer->action = 1;
  // Done after the memset, because the tracker type's own initial values need not be all zero.
  clear_tracker(layer->sample_tracker), clear_tracker(layer->reflectance_tracker);
  layer->state = kv_ir_lstat_layer_state_create(o, tag);
  if (!layer->state) {
    kv_ir_obj_free_list_deallocate(o, layer->home, layer, sizeof *layer);
    KiScreenBufferRegionDestroy(samples);
    if (reflectance) KiScreenBufferRegionDestroy(reflectance);
    return nullptr;
  }
  KtIIRLayerState *state = layer->state;
  if (!primitive) {
    state->flags |= KV_IR_STATE_EMPTY_LAYER;
    state->primitive = nullptr, state->primitive_tag = 0, state->material = nullptr;
    layer->plane_mask = KV_IR_MASK_ALWAYS;
  } else {
    state->primitive = primitive;
    state->primitive_tag = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(primitive)));
    state->material = nullptr;
    layer->plane_mask = kv_ir_di_layer_plane_mask(primitive);
  }
  return layer;
}

// A null layer drops the memo whatever it holds; otherwise it goes only if it names this layer.
void kv_ir_layer_forget_memo(KtIIRObject *o, const KtIIRLayer *layer) noexcept {
  if (o && (!layer || o->memo_layer == layer)) o->memo_primitive = nullptr, o->memo_layer = nullptr;
}

// Does not take the layer out of the set that holds it: callers remove it first, or the set keeps
// a dangling pointer. Statuses are ORed together, so one failing step does not stop the rest from
// being released.
KtStatus kv_ir_layer_destroy(KtIIRObject *o, KtIIRLayer *layer, KtInt32 with_links) noexcept {
  if (!layer) return KI_STATUS_OK;
  if (!o) return KI_STATUS_UNKNOWN_ID;
  // Must come before the record is freed, or the next primary lookup of the same primitive would
  // return the dead layer.
  kv_ir_layer_forget_memo(o, layer);
  // Planes are the screen-buffer module's: they go with the layer.
  KtStatus status = ir_di_planes_destroy(o->screen_buffer, layer, 1) | ir_di_ext_destroy(o, layer);
  status |= kv_ir_lstat_layer_state_destroy(o, layer->state);
  layer->state = nullptr;
  if (layer->sample_region) status |= KiScreenBufferRegionDestroy(layer->sample_region);
  if (layer->reflectance_region) status |= KiScreenBufferRegionDestroy(layer->reflectance_region);
  // Each linked set destroys its layers with their own links, so this recursion frees the whole
  // tree below the layer.
  if (with_links)
    for (KtInt32 i = 0; i < static_cast<KtInt32>(KV_IR_LINKS); ++i)
      if (layer->linked[i]) status |= kv_ir_di_layer_linked_destroy(o, layer, i);
  // Uses the list remembered at creation, not the calling thread's, which may be a different one.
  return status | kv_ir_obj_free_list_deallocate(o, layer->home, layer, sizeof *layer);
}

// ---- finding and linking ----

KtStatus kv_ir_di_layer_linked_add(KtIIRObject *o, KtIIRLayer *parent, KtInt32 index, KtIIRLayer *layer) noexcept {
  if (!o || !parent || !layer || index < 0 || index >= static_cast<KtInt32>(KV_IR_LINKS))
    return KI_STATUS_UNKNOWN_ID;
  KtIIRLayerSet *&set = linked_set(parent, index);
  // The set is made on first use. If the add below fails, it stays on the parent and the layer
  // still belongs to the caller.
  if (!set && !(set = kv_ir_lset_create(o))) return KI_STATUS_NO_MEMORY;
  if (const KtStatus s = kv_ir_lset_add_layer(set, layer)) return s;
  // Written only once the set has accepted the layer, so a refused layer keeps its old parent and
  // index.
  layer->parent = parent, layer->link_index = index;
  return KI_STATUS_OK;
}

KtStatus kv_ir_di_layer_linked_destroy(KtIIRObject *o, KtIIRLayer *parent, KtInt32 index) noexcept {
  if (!o || !parent || index < 0 || index >= static_cast<KtInt32>(KV_IR_LINKS)) return KI_STATUS_UNKNOWN_ID;
  KtIIRLayerSet *&set = linked_set(parent, index);
  if (!set) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  while (KtIIRLayer *layer = set->first) {
    status |= kv_ir_lset_remove_layer(set, layer);
    // Without this the loop would meet the same layer again after its destruction. It has to run
    // before the destroy, as next is read from the record.
    if (set->first == layer) set->first = layer->next;  // a tree that lost the key still lets go of it
    status |= kv_ir_layer_destroy(o, layer, 1);
  }
  status |= kv_ir_lset_destroy(o, set);
  set = nullptr;
  return status;
}

KtStatus kv_ir_layer_get_layer_by_prim(KtIIRModuleState *, KtIIRObject *o, KtIIRLayer *parent, KtInt32 index,
                                       KtPrim primitive, KtIIRLayer **out) noexcept {
  if (!out) return KI_STATUS_UNKNOWN_ID;
  *out = nullptr;
  if (!o || !parent || index < 0 || index >= static_cast<KtInt32>(KV_IR_LINKS)) return KI_STATUS_UNKNOWN_ID;
  std::uint64_t tag = KV_IR_NO_TAG;
  if (const KtStatus s = kv_ir_di_get_layer_tag(o, primitive, &tag)) return s;
  KtIIRLayer *found = nullptr;
  KtStatus status = kv_ir_lset_find_layer_by_id(parent->linked[index], tag, &found);
  // Only found decides here: a layer that was not found is created and linked, so a successful
  // call always yields one.
  if (!found) {
    found = kv_ir_di_layer_create(o, primitive, index);
    if (!found) return KI_STATUS_NO_MEMORY;
    status = kv_ir_di_layer_linked_add(o, parent, index, found);
    if (status != KI_STATUS_OK) {
      kv_ir_layer_destroy(o, found, 1);
      return status;
    }
  }
  *out = found;
  return KI_STATUS_OK;
}

KtStatus kv_ir_layer_get_primary_layer(KtIIRModuleState *, KtIIRObject *o, KtPrim primitive,
                                       KtIIRLayer **out) noexcept {
  if (!out) return KI_STATUS_UNKNOWN_ID;
  *out = nullptr;
  if (!o || !o->primary_set) return KI_STATUS_UNKNOWN_ID;
  // A hit skips the tag, so a primitive whose material, texture space or contents changed keeps
  // its former layer until the memo is forgotten. Null is excluded because a null memo_primitive
  // means the memo is empty.
  if (primitive && primitive == o->memo_primitive) {  // neighbouring samples are mostly of one primitive
    *out = o->memo_layer;
    return KI_STATUS_OK;
  }
  std::uint64_t tag = KV_IR_NO_TAG;
  if (const KtStatus s = kv_ir_di_get_layer_tag(o, primitive, &tag)) return s;
  KtIIRLayer *found = nullptr;
  kv_ir_lset_find_layer_by_id(o->primary_set, tag, &found);
  if (!found) {
    found = kv_ir_di_layer_create(o, primitive, primitive ? KV_IR_LINK_PRIMARY : kLinkEmpty);
    if (!found) return KI_STATUS_NO_MEMORY;
    // A primary layer hangs under no other layer; primary_set alone holds it.
    found->parent = nullptr;
    if (const KtStatus s = kv_ir_lset_add_layer(o->primary_set, found)) {
      kv_ir_layer_destroy(o, found, 1);
      return s;
    }
  }
  *out = found;
  if (primitive) o->memo_primitive = primitive, o->memo_layer = found;
  return KI_STATUS_OK;
}

KtStatus kv_ir_di_layer_add_to_primaries(KtIIRObject *o, KtIIRLayer *layer) noexcept {
  return o ? kv_ir_lset_add_layer(o->primary_set, layer) : KI_STATUS_UNKNOWN_ID;
}

// Only unlinks: the layer stays alive and the caller must destroy it or link it elsewhere. The
// memo goes too, so that later lookups search the set again.
KtStatus kv_ir_di_layer_remove_from_primaries(KtIIRObject *o, KtIIRLayer *layer) noexcept {
  kv_ir_layer_forget_memo(o, layer);
  return o ? kv_ir_lset_remove_layer(o->primary_set, layer) : KI_STATUS_UNKNOWN_ID;
}

// Empties the primary set but keeps the set itself and the pair index, so the object can take new
// layers and equal triples get the same tags as before.
KtStatus kv_ir_di_destroy_layers(KtIIRObject *o) noexcept {
  if (!o || !o->primary_set) return KI_STATUS_OK;
  KtStatus status = kv_ir_layer_list_destroy(o->primary_list);
  o->primary_list = nullptr;
  while (KtIIRLayer *layer = o->primary_set->first) {
    status |= kv_ir_lset_remove_layer(o->primary_set, layer);
    // Same guard as in kv_ir_di_layer_linked_destroy: the head moves on even if the removal
    // failed, so the loop ends.
    if (o->primary_set->first == layer) o->primary_set->first = layer->next;
    status |= kv_ir_layer_destroy(o, layer, 1);
  }
  return status;
}
