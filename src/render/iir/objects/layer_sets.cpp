/*
** Layer sets, layer lists and layer states of an IIR object.
**
** A set is a list of layers through each layer's next link plus a tree
** from tag to layer. A state is one record per distinct tag, shared by the
** layers of that tag through a use count, kept in a tree by tag and in a
** ring. Both trees take a 64-bit key that is never 0: a tag t is key
** t + 2 and "no tag" is key 1. Records come from the object's own free
** lists and count in its bytes in use. Layer lists are rings of generic
** references from the module's generator, handed between the scene
** manager and the regeneration.
*/
#include <cassert>
#include <cstring>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/incremental_ids.h"
#include "render/iir/iir_private.h"

namespace {

static_assert(sizeof(uintptr_t) >= sizeof(std::uint64_t), "tree keys hold a whole layer key");

uintptr_t tree_key(std::uint64_t tag) noexcept {
  if (tag == KV_IR_NO_TAG) return 1;
  assert(tag < KV_IR_NO_TAG - 1);  // layer keys are built from ids far below this
  return static_cast<uintptr_t>(tag + 2);
}

constexpr KtStatus kAbsent = 2;  // the trees' answer for a key they do not hold

}  // namespace

// ---- layer states ----

KtStatus kv_ir_lstat_init_layer_states(KtIIRObject *o) noexcept {
  if (!o) return KI_STATUS_OK;
  o->state_ring = nullptr;
  o->state_tree = KiBinaryTreeCreate(nullptr);
  if (!o->state_tree) return KI_STATUS_NO_MEMORY;
  o->state_free_list = KiFreeListCreate(KI_FREE_LIST_INCREMENTAL_STATES, sizeof(KtIIRLayerState));
  if (!o->state_free_list) {
    KiBinaryTreeDestroy(o->state_tree);
    o->state_tree = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_ir_lstat_term_layer_states(KtIIRObject *o) noexcept {
  if (!o) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (o->state_ring) {  // counted out before the free list takes them back
    KtIIRLayerState *s = o->state_ring;
    do {
      o->bytes_in_use -= sizeof(KtIIRLayerState);
      s = s->next;
    } while (s != o->state_ring);
  }
  if (o->state_tree) status |= KiBinaryTreeDestroy(o->state_tree);
  if (o->state_free_list) status |= KiFreeListDestroy(o->state_free_list);  // gives back every state
  o->state_tree = nullptr, o->state_free_list = nullptr, o->state_ring = nullptr;
  return status;
}

void kv_ir_lstat_layer_state_clear(KtIIRLayerState *s) noexcept {
  if (!s) return;
  s->flags = 0;
  for (KtNat32 &link : s->links) link = KV_IR_LINK_UNKNOWN;
}

KtIIRLayerState *kv_ir_lstat_layer_state_create(KtIIRObject *o, std::uint64_t tag) noexcept {
  if (!o || !o->state_tree) return nullptr;
  void *found = nullptr;
  if (KiBinaryTreeGetData(o->state_tree, tree_key(tag), &found) == KI_STATUS_OK && found) {
    auto *s = static_cast<KtIIRLayerState *>(found);
    ++s->use_count;
    return s;
  }
  auto *s = static_cast<KtIIRLayerState *>(
      kv_ir_obj_free_list_allocate(o, o->state_free_list, sizeof(KtIIRLayerState)));
  if (!s) return nullptr;
  std::memset(s, 0, sizeof *s);
  s->use_count = 1;
  s->tag = tag;
  kv_ir_lstat_layer_state_clear(s);
  if (KiBinaryTreeInsert(o->state_tree, tree_key(tag), s) != KI_STATUS_OK) {
    kv_ir_obj_free_list_deallocate(o, o->state_free_list, s, sizeof *s);
    return nullptr;
  }
  if (!o->state_ring) {
    o->state_ring = s->next = s->previous = s;
  } else {  // just after the head
    KtIIRLayerState *head = o->state_ring;
    s->previous = head, s->next = head->next;
    head->next->previous = s, head->next = s;
  }
  return s;
}

KtStatus kv_ir_lstat_layer_state_destroy(KtIIRObject *o, KtIIRLayerState *s) noexcept {
  if (!o || !s) return KI_STATUS_OK;
  assert(s->use_count > 0);
  if (--s->use_count) return KI_STATUS_OK;
  KtStatus status = KiBinaryTreeRemove(o->state_tree, tree_key(s->tag));
  if (s->next == s) {
    o->state_ring = nullptr;
  } else {
    s->previous->next = s->next, s->next->previous = s->previous;
    if (o->state_ring == s) o->state_ring = s->next;
  }
  status |= kv_ir_obj_free_list_deallocate(o, o->state_free_list, s, sizeof *s);
  return status;
}

KtStatus kv_ir_lstat_image_begin() noexcept { return kv_ir_vars() ? KI_STATUS_OK : KI_STATUS_UNKNOWN_ID; }
KtStatus kv_ir_lstat_image_end() noexcept { return KI_STATUS_OK; }

// ---- layer sets ----

KtStatus kv_ir_lset_init_object_sets(KtIIRObject *o) noexcept {
  if (!o) return KI_STATUS_OK;
  o->set_free_list = KiFreeListCreate(KI_FREE_LIST_INCREMENTAL_SET_NODES, sizeof(KtIIRLayerSet));
  if (!o->set_free_list) return KI_STATUS_NO_MEMORY;
  o->primary_set = kv_ir_lset_create(o);
  if (!o->primary_set) {
    KiFreeListDestroy(o->set_free_list);
    o->set_free_list = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_ir_lset_term_object_sets(KtIIRObject *o) noexcept {
  if (!o) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (o->primary_set) status |= kv_ir_lset_destroy(o, o->primary_set);
  if (o->set_free_list) status |= KiFreeListDestroy(o->set_free_list);
  o->primary_set = nullptr, o->set_free_list = nullptr;
  return status;
}

KtIIRLayerSet *kv_ir_lset_create(KtIIRObject *o) noexcept {
  if (!o || !o->set_free_list) return nullptr;
  auto *set = static_cast<KtIIRLayerSet *>(kv_ir_obj_free_list_allocate(o, o->set_free_list, sizeof(KtIIRLayerSet)));
  if (!set) return nullptr;
  set->first = nullptr;
  set->by_tag = KiBinaryTreeCreate(nullptr);
  if (!set->by_tag) {
    kv_ir_obj_free_list_deallocate(o, o->set_free_list, set, sizeof *set);
    return nullptr;
  }
  return set;
}

KtStatus kv_ir_lset_destroy(KtIIRObject *o, KtIIRLayerSet *set) noexcept {
  if (!o || !set) return KI_STATUS_OK;
  const KtStatus status = KiBinaryTreeDestroy(set->by_tag);
  return status | kv_ir_obj_free_list_deallocate(o, o->set_free_list, set, sizeof *set);
}

KtStatus kv_ir_lset_add_layer(KtIIRLayerSet *set, KtIIRLayer *layer) noexcept {
  if (!set || !layer) return KI_STATUS_UNKNOWN_ID;
  const KtStatus status = KiBinaryTreeInsert(set->by_tag, tree_key(layer->tag), layer);
  if (status == KI_STATUS_OK) layer->next = set->first, set->first = layer;
  return status;
}

KtStatus kv_ir_lset_remove_layer(KtIIRLayerSet *set, KtIIRLayer *layer) noexcept {
  if (!set || !layer) return KI_STATUS_UNKNOWN_ID;
  if (const KtStatus s = KiBinaryTreeRemove(set->by_tag, tree_key(layer->tag))) return s;
  for (KtIIRLayer **at = &set->first; *at; at = &(*at)->next)
    if (*at == layer) {
      *at = layer->next;
      break;
    }
  layer->next = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_ir_lset_find_layer_by_id(KtIIRLayerSet *set, std::uint64_t tag, KtIIRLayer **out) noexcept {
  if (!out) return KI_STATUS_UNKNOWN_ID;
  *out = nullptr;
  if (!set || !set->first) return kAbsent;
  void *found = nullptr;
  const KtStatus status = KiBinaryTreeGetData(set->by_tag, tree_key(tag), &found);
  if (status == KI_STATUS_OK) *out = static_cast<KtIIRLayer *>(found);
  return status;
}

// The most recently found layer moves to the head: a pixel's neighbours
// are most likely in it.
KtStatus kv_ir_lset_find_layer_by_xy(KtIIRLayerSet *set, KtInt32 x, KtInt32 y, KtIIRLayer **out) noexcept {
  if (!out) return KI_STATUS_UNKNOWN_ID;
  *out = nullptr;
  if (!set || !set->first) return kAbsent;
  KtStatus last = kAbsent;
  for (KtIIRLayer **at = &set->first; *at; at = &(*at)->next) {
    KtIIRLayer *l = *at;
    const KtIIRRunBuffer *b = l->sample_buffer;
    bool holds = b && b->valid && b->row == y && b->x0 <= x && x <= b->x1;
    if (!holds && l->sample_region) {
      KtInt32 start = 0, end = 0;
      last = KiScreenBufferRegionGetSpanByPixel(l->sample_region, x, y, &start, &end);
      holds = last == KI_STATUS_OK;
    }
    if (!holds) continue;
    *at = l->next;
    l->next = set->first, set->first = l;
    *out = l;
    return KI_STATUS_OK;
  }
  return last;
}

// ---- layer lists ----

namespace {

KtFreeList generator() noexcept {
  const KtIIRModuleState *v = kv_ir_vars();
  return v ? v->layer_lists : nullptr;
}

}  // namespace

_gref *kv_ir_layer_list_create(KtIIRLayer *layer) noexcept {
  KtFreeList g = generator();
  return g ? KiGenericReferenceGeneratorAllocate(layer, g) : nullptr;
}

_gref *kv_ir_layer_list_append(_gref *list, _gref *node) noexcept { return KiGenericReferenceAppend(list, node); }

_gref *kv_ir_layer_list_remove(_gref *list, _gref **node) noexcept { return KiGenericReferenceRemove(list, node); }

_gref *kv_ir_layer_list_copy(_gref *list) noexcept {
  KtFreeList g = generator();
  return g && list ? KiGenericReferenceGeneratorCopy(list, nullptr, g) : nullptr;
}

KtStatus kv_ir_layer_list_destroy(_gref *list) noexcept {
  KtFreeList g = generator();
  if (!list) return KI_STATUS_OK;
  return g ? KiGenericReferenceGeneratorDeallocate(list, nullptr, g) : KI_STATUS_UNKNOWN_ID;
}
