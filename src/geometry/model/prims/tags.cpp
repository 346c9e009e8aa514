/*
** Primitive tags: a module-wide atomic counter and three maps
** (instances, groups, procedurals) from the tag of an expanded primitive to
** a tree from an expansion key to the tag handed out for it, so the same
** expansion always yields the same tags until the maps are reset. The maps
** themselves are not locked: expansion is serialised.
*/
#include "geometry/model/model_private.h"
#include "ki/containers.h"

namespace {

// One element belongs to one expanded primitive's tag. The inner tree stores tags directly in its
// data pointers, so it is created without a destroy function.
struct TagElement {
  KtBinaryTree inner;  // key -> tag
};

// Given to the outer maps as their destroy function, so destroying a map frees its elements too.
// It needs the element free list to exist still.
void destroy_element(void *data) {
  auto *e = static_cast<TagElement *>(data);
  if (!e) return;
  KiBinaryTreeDestroy(e->inner);
  if (kv_pg_vars *v = kv_pg_module()) KiFreeListDeallocate(v->tag_elements, e);
}

// Tries all the maps before checking any; on failure those that were made stay in place for
// destroy_maps.
KtStatus make_maps(kv_pg_vars *v) noexcept {
  for (KtTagCategory &m : v->tag_maps) m.map = KiBinaryTreeCreate(destroy_element);
  for (const KtTagCategory &m : v->tag_maps)
    if (!m.map) return KI_STATUS_FATAL_NO_MEMORY;
  return KI_STATUS_OK;
}

void destroy_maps(kv_pg_vars *v) noexcept {
  for (KtTagCategory &m : v->tag_maps) {
    if (m.map) KiBinaryTreeDestroy(m.map);
    // Cleared so that the maps can be made again, or destroyed a second time without effect.
    m.map = nullptr;
  }
}

// Zero means "no tag": a null primitive, or a layout without the property.
KtNat32 tag_of(KtPrim p) noexcept {
  const KtInt32 offset = p ? kv_pg_prim_offset(p, KI_PROP_PRIM_TAG) : -1;
  return offset < 0 ? 0 : kv_rec_load<KtNat32>(p->record, offset);
}

// A layout without the tag property is not widened; the tag is simply not stored.
void store_tag(KtPrim p, KtNat32 tag) noexcept {
  const KtInt32 offset = kv_pg_prim_offset(p, KI_PROP_PRIM_TAG);
  if (offset >= 0) kv_rec_store(p->record, offset, tag);
}

// With outer tag 7 and key 3, a first call might draw tag 12 and remember 7 -> {3 -> 12}; later
// calls with the same pair give 12 again. Key 4 under 7 then adds a second entry to the same
// element. An outer primitive without a tag, or a zero key, is refused.
KtStatus pg_set_expansion_tag(KtPrim outer, KtPrim result, KtNat32 map, KtNat32 key) noexcept {
  kv_pg_vars *v = kv_pg_module();
  const KtNat32 outer_tag = tag_of(outer);
  if (!v || !outer_tag || !key) return KI_SEVERITY_ERROR | KI_STATUS_FAIL;
  auto tree = v->tag_maps[map].map;
  void *data = nullptr;
  if (KiBinaryTreeGetData(tree, outer_tag, &data) == KI_STATUS_OK && data) {
    auto *e = static_cast<TagElement *>(data);
    void *found = nullptr;
    if (KiBinaryTreeGetData(e->inner, key, &found) == KI_STATUS_OK) {
      store_tag(result, KtNat32(reinterpret_cast<uintptr_t>(found)));
      return KI_STATUS_OK;
    }
    const KtNat32 tag = KiPrimitiveTagGenerate();
    // If the insertion fails, the result still gets its tag, but the pair is not remembered.
    const KtStatus status = KiBinaryTreeInsert(e->inner, key, reinterpret_cast<void *>(uintptr_t(tag)));
    store_tag(result, tag);
    return status;
  }
  const KtNat32 tag = KiPrimitiveTagGenerate();
  auto *e = static_cast<TagElement *>(KiFreeListAllocate(v->tag_elements));
  if (!e) return KI_STATUS_FATAL_NO_MEMORY;
  e->inner = KiBinaryTreeCreate(nullptr);
  if (!e->inner) {
    KiFreeListDeallocate(v->tag_elements, e);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  KtStatus status = KiBinaryTreeInsert(e->inner, key, reinterpret_cast<void *>(uintptr_t(tag)));
  // The element joins the map only once its own entry is in, so on failure the map does not own it
  // and it can be destroyed here directly.
  if (status == KI_STATUS_OK) status = KiBinaryTreeInsert(tree, outer_tag, e);
  if (status != KI_STATUS_OK) {
    destroy_element(e);
    return status;
  }
  store_tag(result, tag);
  return KI_STATUS_OK;
}

}  // namespace

KtStatus kv_pg_tags_start() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  // Starts at 1 because 0 stands for "no tag".
  v->tag_counter = 1;
  v->tag_elements = kv_pg_free_list_create(KI_FREE_LIST_GEOMETRY_TAG_ELEMENTS, sizeof(TagElement));
  if (!v->tag_elements || make_maps(v) != KI_STATUS_OK) {
    kv_pg_tags_stop();
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  return KI_STATUS_OK;
}

KtStatus kv_pg_tags_stop() noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return KI_STATUS_OK;
  // The maps go before the free list, since destroy_element returns each element to it.
  destroy_maps(v);
  KtStatus status = KI_STATUS_OK;
  if (v->tag_elements) status = KiFreeListDestroy(v->tag_elements);
  v->tag_elements = nullptr;
  return status;
}

KtStatus kv_pg_set_instance_expansion_tag(KtPrim instance, KtPrim copy) noexcept {
  KtNat32 key = tag_of(copy);
  // A copy without a tag is given a fresh number as key instead of being refused, as a group
  // member would be.
  if (!key) key = KiPrimitiveTagGenerate();
  return pg_set_expansion_tag(instance, copy, 0, key);
}

// The member's present tag is the key and is then overwritten by the expansion tag. A second call
// on the same member would therefore look up the new tag, not the first one.
KtStatus kv_pg_set_group_expansion_tag(KtPrim group, KtPrim member) noexcept {
  return pg_set_expansion_tag(group, member, 1, tag_of(member));
}

KtStatus kv_pg_set_procedural_expansion_tag(KtPrim procedural, KtPrim generated, KtNat32 key, KtInt32 reset) noexcept {
  kv_pg_vars *v = kv_pg_module();
  // Forgets only this key, so the call below draws a new tag for it; the procedural's other keys
  // keep theirs.
  if (v && reset) {
    void *data = nullptr;
    if (KiBinaryTreeGetData(v->tag_maps[2].map, tag_of(procedural), &data) == KI_STATUS_OK && data)
      KiBinaryTreeRemove(static_cast<TagElement *>(data)->inner, key);
  }
  return pg_set_expansion_tag(procedural, generated, 2, key);
}

KtNat32 KiPrimitiveTagGenerate(void) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return 0;
  // Returns the value before the increment, so the first tag after a start is 1. Relaxed order is
  // enough, as only the number has to be distinct and no other data is published with it.
  return v->tag_counter.fetch_add(1, std::memory_order_relaxed);
}

// The seed is itself the next tag handed out. The maps are left as they are.
KtStatus KiPrimitiveTagSetSeed(KtNat32 seed) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!seed || !v) return KI_STATUS_UNKNOWN_ID;
  v->tag_counter.store(seed, std::memory_order_relaxed);
  return KI_STATUS_OK;
}

void *KiPrimitiveTagReset(void) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v) return nullptr;
  // Maps and counter are reset together: remembered tags would otherwise collide with the numbers
  // handed out again from 1.
  destroy_maps(v);
  make_maps(v);
  v->tag_counter = 1;
  return nullptr;
}

// The tag travels in a pointer-sized word at the interface; it is a 32-bit value.
KtStatus KiPrimitiveSetTag(KtPrim p, void *tag) noexcept {
  const uintptr_t value = reinterpret_cast<uintptr_t>(tag);
  // On a 64-bit platform 0x100000000 is refused here rather than cut down to 0. OK does not
  // promise storage, because store_tag does nothing on a layout without a tag.
  if (!p || !value || value > 0xFFFFFFFFu) return KI_STATUS_UNKNOWN_ID;
  store_tag(p, KtNat32(value));
  return KI_STATUS_OK;
}

void *KiPrimitiveGetTag(KtPrim p) noexcept { return reinterpret_cast<void *>(uintptr_t(tag_of(p))); }
