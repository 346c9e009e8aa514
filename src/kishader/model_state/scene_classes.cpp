/*
** The model-state classes read from the render primitive list: materials
** and texture spaces (one object per primitive tag, sharing one copy per
** material or shader id through a tree kept as class data) and geometry
** (a reduced copy of each primitive with its ancestor chain).
**
** Every store holds the geometry model's render-list hold for its whole
** run. Primitive tags are object ids: a tag that does not fit 32 bits is
** refused rather than truncated into another primitive's id. Between
** renders, one thread.
*/
#include <cmath>
#include <limits>

#include "kishader/model_state/model_state_private.h"
#include "kishader/model_state/model_state_shaders.h"
#include "kishader/model_state/model_state_trees.h"
#include "kishader/shading_private.h"
#include "ki/geometry_services.h"
#include "ki/transform.h"
#include "ki/shading_material.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

// The callback tables hand objects and instances over as void pointers; these two restore the
// handle types.
KtModelStateObject O(void *t) noexcept { return static_cast<KtModelStateObject>(t); }
KtModelStateClassInstance I(void *t) noexcept { return static_cast<KtModelStateClassInstance>(t); }

// The shared-record tree of a class instance, made on first use. Keys are
// the id plus one: the tree holds no key 0.
KtBinaryTree tree_of(KtModelStateClassInstance i, bool make) noexcept {
  // Look-ups pass make as false so that a mere query does not create a tree. The result can be
  // null even with make set, when creation fails.
  if (!i->class_data && make) i->class_data = KiBinaryTreeCreate(nullptr);
  return static_cast<KtBinaryTree>(i->class_data);
}
// Id 0 becomes key 1. The id is widened before the addition, so with 64-bit pointers id 4294967295
// becomes 4294967296 instead of wrapping to the forbidden 0.
uintptr_t tree_key(KtNat32 id) noexcept { return uintptr_t{id} + 1; }

// Null covers both an instance without a tree and an id that is not in it. The use count is not
// touched.
template <class R>
R *shared_record(KtModelStateClassInstance i, KtNat32 id) noexcept {
  KtBinaryTree t = tree_of(i, false);
  void *r = nullptr;
  return t && KiBinaryTreeGetData(t, tree_key(id), &r) == KI_STATUS_OK ? static_cast<R *>(r) : nullptr;
}

// The tag's pointer value is itself the number: 4294967295 still passes, 4294967296 is refused. On
// refusal *id is left as it was, so callers preset it.
bool tag_id(KtPrim p, KtNat32 *id) noexcept {
  const auto v = reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(p));
  if (v > std::numeric_limits<KtNat32>::max()) return false;
  *id = static_cast<KtNat32>(v);
  return true;
}

// A primitive list from its handle round to it, while f answers true.
template <class F>
void walk_primitives(KtPrimRef list, F f) noexcept {
  if (!list) return;
  KtPrimRef n = list;
  // The list is circular and its handle is a member, so the test has to come after the step;
  // tested first, the loop would end at once. f must leave n linked, because n->next is read after
  // the call.
  do {
    if (!f(n)) return;
    n = n->next;
  } while (n != list);
}

// The frame of a scene store: empty the instance, walk the hold's list
// calling per(primitive, tag) for primitives whose tag has no object yet,
// check for an interrupt after each, and finish the status.
template <class F>
KtStatus scene_store(KtModelStateClassInstance i, const char *word, F per) noexcept {
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Taken after the null check and before fail is defined, so that the exits below can all release
  // it and fold its status into their own.
  KvSiRenderListHold hold;
  auto fail = [&](KtStatus s) {
    kv_si_model_state_report(KI_STATUS_WARNING, KV_SI_MSG_MODEL_STATE_STORE_FAILED, word, nullptr, 0);
    i->status = KI_MODEL_STATE_FAILED;
    return s | hold.release();
  };
  // Only a fresh instance is known to be empty. One that was stored, or failed half way, is
  // emptied through its own destroy callback, and a null callback counts as success.
  if (i->status != KI_MODEL_STATE_CREATED) {
    KtModelStateDestroyFunc d = i->call_backs->destroy;
    if (KtStatus s = d ? d(i) : KI_STATUS_OK) return fail(s);
  }
  i->status = KI_MODEL_STATE_CREATED;
  KtStatus status = KI_STATUS_OK;
  walk_primitives(hold.list(), [&](KtPrimRef n) {
    KtNat32 tag = 0;
    if (!n->primitive) return true;
    if (!tag_id(n->primitive, &tag)) {
      status = KI_STATUS_ERROR_BAD_ARGUMENT;
      return false;
    }
    // A primitive can be met more than once in the list; only the first meeting stores it.
    if (KiModelStateClassGetObject(i, tag)) return true;
    // The assignment is the test: a non-zero status is kept for fail and stops the walk.
    if ((status = per(n->primitive, tag))) return false;
    status = kv_si_check_interrupt();
    return status == KI_STATUS_OK;
  });
  if (status) return fail(status);
  i->status = KI_MODEL_STATE_STORED;
  return hold.release();
}

// Files a shared item {id, tag, instance} under tag.
KtStatus file_shared(KtModelStateClassInstance i, KvSiItemList list, KtNat32 id, KtNat32 tag) noexcept {
  auto *item = static_cast<KvSiSharedItem *>(KiFreeListAllocate(kv_si_item_list(list)));
  KtModelStateObject o = item ? KiModelStateObjectCreateInstance(i, tag) : nullptr;
  if (!o) {
    if (item) KiFreeListDeallocate(kv_si_item_list(list), item);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *item = KvSiSharedItem{id, tag, i};
  o->item = item;
  if (KtStatus s = KiModelStateClassAddObject(i, o)) {
    KiFreeListDeallocate(kv_si_item_list(list), item);
    KiModelStateObjectDestroyInstance(o);
    return s;
  }
  return KI_STATUS_OK;
}

// ---- Materials ----

KtStatus material_record_fill(KtModelStateMaterialRecord *r, KtMaterial source, KtNat32 id) noexcept {
  r->copy = KiMaterialCopy(source);
  if (!r->copy) return KI_STATUS_FATAL_NO_MEMORY;
  KiMaterialSetId(r->copy, id);
  return si_material_recursively_store_shaders(r);
}

// The id and the use count stay, so an update can refill the same record while its objects go on
// referring to it. If the material cannot be destroyed, the record is left as it was.
KtStatus material_record_empty(KtModelStateMaterialRecord *r) noexcept {
  KtStatus s = r->copy ? KiMaterialDestroy(r->copy) : KI_STATUS_OK;
  if (s) return s;
  for (auto &c : r->containers) {
    si_recursively_destroy_shader_container(c, false);  // their top shaders were the copy's
    c = nullptr;
  }
  r->copy = nullptr;
  return KI_STATUS_OK;
}

// The use count equals the number of objects sharing the record. Tags 10 and 11 with material id 5
// give two objects but one record, under key 6 with uses 2. Only the first material met with an id
// is copied; later ones are taken to be the same.
KtStatus store_material(KtModelStateClassInstance i, KtPrim p, KtNat32 tag) noexcept {
  KtMaterial m = KiPrimitiveGetMaterial(p);
  const KtNat32 id = KiMaterialGetId(m);
  KtBinaryTree tree = tree_of(i, true);
  if (!tree) return KI_STATUS_FATAL_NO_MEMORY;
  if (auto *r = shared_record<KtModelStateMaterialRecord>(i, id)) {
    ++r->uses;
  } else {
    KtFreeList fl = kv_si_item_list(kKvSiListMaterialRecord);
    // Value-initialised next, because material_record_empty reads the copy and the containers even
    // when the fill stopped at its first step.
    r = static_cast<KtModelStateMaterialRecord *>(KiFreeListAllocate(fl));
    if (!r) return KI_STATUS_FATAL_NO_MEMORY;
    *r = KtModelStateMaterialRecord{};
    r->id = id;
    r->uses = 1;
    KtStatus s = material_record_fill(r, m, id);
    if (!s) s = KiBinaryTreeInsert(tree, tree_key(id), r);
    // The record did not get into the tree, so it is taken apart here directly;
    // kv_si_material_release would not find it.
    if (s) {
      material_record_empty(r);
      KiFreeListDeallocate(fl, r);
      return s ? s : KI_STATUS_FATAL_NO_MEMORY;
    }
  }
  // Gives back the use counted above. A record made in this call drops from 1 to 0 and disappears,
  // while an older one just loses a use.
  if (KtStatus s = file_shared(i, kKvSiListMaterial, id, tag)) {
    kv_si_material_release(i, id);
    return s;
  }
  return KI_STATUS_OK;
}

// The item holds the id and not the record's address, so each call looks the record up and gets
// null once it has been released.
KtModelStateMaterialRecord *material_of(KtModelStateObject o) noexcept {
  auto *item = o ? static_cast<KvSiSharedItem *>(o->item) : nullptr;
  return item ? shared_record<KtModelStateMaterialRecord>(item->instance, item->id) : nullptr;
}

// The last test is a range, so the list requests between its two ends must keep consecutive
// values.
bool material_request(KtNat32 r) noexcept {
  return r == 0 || r == KI_MODEL_STATE_REQUEST_FULL || r == KI_MODEL_STATE_REQUEST_COMMON ||
         r == KI_MODEL_STATE_REQUEST_PART_MASK ||
         (r >= KI_MODEL_STATE_REQUEST_CLASSES_RIGHT && r <= KI_MODEL_STATE_REQUEST_RAYS_LEFT_CHANGED);
}

// ---- Texture spaces ----

KtStatus store_tspace(KtModelStateClassInstance i, KtPrim p, KtNat32 tag) noexcept {
  KtShader shader = KiPrimitiveGetTextureSpace(p);
  // A primitive without a texture space gets no object and is no failure, so a later look-up of
  // its tag finds nothing.
  if (!shader) return KI_STATUS_OK;
  const KtNat32 id = KiShaderGetId(shader);
  KtBinaryTree tree = tree_of(i, true);
  if (!tree) return KI_STATUS_FATAL_NO_MEMORY;
  if (auto *r = shared_record<KvSiTextureSpaceRecord>(i, id)) {
    ++r->uses;
  } else {
    KtFreeList fl = kv_si_item_list(kKvSiListTextureSpaceRecord);
    r = static_cast<KvSiTextureSpaceRecord *>(KiFreeListAllocate(fl));
    // The three steps are chained: without a record no copy is tried, and without a copy no
    // insertion. One status then covers them, and the branch below frees whichever parts exist.
    KtShader copy = r ? kv_si_copy_with_id(shader, id) : nullptr;
    KtStatus s = copy ? KiBinaryTreeInsert(tree, tree_key(id), r) : KI_STATUS_FATAL_NO_MEMORY;
    if (s) {
      if (copy) KiShaderDestroy(copy);
      if (r) KiFreeListDeallocate(fl, r);
      return s;
    }
    *r = KvSiTextureSpaceRecord{id, 1, copy};
  }
  // As for materials, the use counted above is given back, which also removes a record made in
  // this call.
  if (KtStatus s = file_shared(i, kKvSiListTextureSpace, id, tag)) {
    kv_si_tspace_release(i, id);
    return s;
  }
  return KI_STATUS_OK;
}

KvSiTextureSpaceRecord *tspace_of(KtModelStateObject o) noexcept {
  auto *item = o ? static_cast<KvSiSharedItem *>(o->item) : nullptr;
  return item ? shared_record<KvSiTextureSpaceRecord>(item->instance, item->id) : nullptr;
}

// Releases a shared-item object's item; release drops the record's use.
template <class Release>
KtStatus shared_object_destroy(KtModelStateObject o, KvSiItemList list, Release release) noexcept {
  if (!o) return KI_STATUS_ERROR_BAD_ARGUMENT;
  auto *item = static_cast<KvSiSharedItem *>(o->item);
  if (!item) return KI_STATUS_OK;
  KtStatus s = release(item->instance, item->id);
  KiFreeListDeallocate(kv_si_item_list(list), item);
  o->item = nullptr;
  return s;
}

// The tree goes last: releasing an object's item looks its record up there and removes it at the
// last use. Clearing class_data lets the next store start a new tree.
KtStatus class_destroy_with_tree(KtModelStateClassInstance i) noexcept {
  if (!i) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtStatus s = kv_si_def_model_state_class_destroy(i);
  if (i->class_data) s |= KiBinaryTreeDestroy(static_cast<KtBinaryTree>(i->class_data));
  i->class_data = nullptr;
  return s;
}

// ---- Geometry ----

// Properties a stored polygon or mesh copy drops: its polygons, vertices,
// edges and the per-vertex fields.
constexpr KtNat32 kReducedAway[] = {262, 265, 266, 268, 272, 529, 1029, 1025, 1027};
constexpr KtNat32 kKindPolygon = 1;

// Polygons and meshes are copied with a narrowed set of properties, other kinds with null
// contents. Null is returned for each way this can fail, and store_geometry reports it as
// NO_OBJECT.
KtPrim reduced_copy(KtPrim p) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  if (kind != kKindPolygon && kind != KI_PRIM_KIND_MESH) return KiPrimitiveCopy(p, nullptr);
  KtNat32 count = 0;
  KtNat32 *ids = nullptr;
  if (KiPropertiesMatch(KiPrimitiveGetContents(p), &count, &ids)) return nullptr;
  // Starts from the properties the primitive really has and takes the list away from them, so
  // properties not named in the list are kept.
  KtContents full = KiContentsMatch(count, ids);
  KtContents reduced = full ? KiContentsSubtract(full, std::size(kReducedAway), kReducedAway) : nullptr;
  return reduced ? KiPrimitiveCopy(p, reduced) : nullptr;
}

// P's ancestor chain with P's own reference at its end. An ancestor list
// is walked from its handle, which holds the root, so P goes in just
// before the handle: appended last, the handle would be P itself and the
// copy's root parent its source.
KtPrimRef ancestor_chain(KtPrim p) noexcept {
  const KtPrimRef ancestors = KiPrimitiveGetAncestors(p, 0);
  KtPrimRef chain = nullptr;
  bool failed = false;
  auto add = [&](KtPrim q) {
    // Once a reference cannot be made, failed stays set and later calls add nothing; the partial
    // chain is destroyed at the end.
    KtPrimRef n = failed ? nullptr : KiPrimitiveReferenceCreate(q);
    failed = !n;
    if (n) chain = KiPrimitiveReferenceAppend(chain, n);
  };
  if (ancestors)
    for (KtPrimRef n = ancestors->next; n != ancestors; n = n->next) add(n->primitive);
  add(p);
  if (ancestors) add(ancestors->primitive);  // the node appended last is the handle
  if (!failed) return chain;
  KiPrimitiveReferenceDestroy(chain, 0);
  return nullptr;
}

// Releases both copies and the item record, but not the object pointing to it, whose item pointer
// the caller has to clear or abandon.
void geometry_item_destroy(KvSiGeometryItem *g) noexcept {
  if (g->texture_space) KiShaderDestroy(g->texture_space);
  if (g->copy) KiPrimitiveDestroy(g->copy);
  KiFreeListDeallocate(kv_si_item_list(kKvSiListGeometry), g);
}

// The steps after the item is set up run only while s is zero, so a failure falls through to the
// single clean-up at the end. By then the item holds the copies made so far, and freeing it frees
// them.
KtStatus store_geometry(KtModelStateClassInstance i, KtPrim p, KtNat32 tag) noexcept {
  KtPrim copy = reduced_copy(p);
  if (!copy) return KI_STATUS_MODEL_STATE_NO_OBJECT;
  auto *g = static_cast<KvSiGeometryItem *>(KiFreeListAllocate(kv_si_item_list(kKvSiListGeometry)));
  if (!g) {
    KiPrimitiveDestroy(copy);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *g = KvSiGeometryItem{copy, nullptr};
  // The chain is separate from the item until it is set on the copy. If setting it fails, it has
  // to be destroyed here.
  KtPrimRef chain = ancestor_chain(p);
  KtStatus s = chain ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
  if (!s) {
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = chain;
    s = KvPrimitiveSetAncestors(copy, &cell, 1);
    if (s) KiPrimitiveReferenceDestroy(chain, 0);
  }
  KtShader ts = KiPrimitiveGetTextureSpace(p);
  // The item keeps its own copy of the shader because the primitive copy is given the source's
  // shader below. Comparisons read the item's copy, which does not follow later edits of the
  // source.
  if (!s && ts && !(g->texture_space = kv_si_copy_with_id(ts, KiShaderGetId(ts)))) s = KI_STATUS_FATAL_NO_MEMORY;
  // kv_si_primitive_compare reads this tag back from the copy to find the material in both states.
  if (!s) s = KiPrimitiveSetTag(copy, KiPrimitiveGetTag(p));
  if (!s && ts) s = KiPrimitiveSetTextureSpace(copy, ts);  // the reduced copy holds none of its own
  if (!s) s = KiPrimitiveSetTransform(copy, KiPrimitiveGetTransform(p));
  if (!s) {  // the material stored for the tag in the same state
    KtData cell{};
    KtModelState state = i->owner;
    // Asks the owning state by tag, so the copy ends up with the material copy stored there
    // instead of the scene's live material. Geometry therefore depends on the material class of
    // its state.
    s = KiModelStateEnquire(state, KI_MODEL_STATE_CLASS_MATERIAL, tag, nullptr, &cell);
    auto *stored = static_cast<KtMaterial>(cell.value.ptr);
    if (!s && stored != KiPrimitiveGetMaterial(copy)) s = KiPrimitiveSetMaterial(copy, stored);
  }
  if (!s) {
    KtModelStateObject o = KiModelStateObjectCreateInstance(i, tag);
    s = o ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
    if (o) {
      o->item = g;
      // Only the object is destroyed here. That does not touch its item, which the clean-up below
      // frees once.
      if ((s = KiModelStateClassAddObject(i, o))) KiModelStateObjectDestroyInstance(o);
    }
  }
  if (s) geometry_item_destroy(g);
  return s;
}

// Both transforms present: equal only when every element of their
// matrices is (a moved primitive must be seen).
bool kv_si_transform_compare(KtTransform a, KtTransform b) noexcept {
  if (!a || !b) return a != b;
  if (a == b) return false;
  KtMatrix ma, mb;
  if (KiTransformGetMatrix(a, ma) || KiTransformGetMatrix(b, mb)) return true;
  for (int n = 0; n < 16; ++n)
    if (ma[n] != mb[n]) return true;
  return false;
}

}  // namespace

// Drops one use: from 2 to 1 nothing more happens, from 1 to 0 the record goes. An id without a
// record is no error. The record leaves the tree and is freed even when emptying it failed, and
// that status is returned.
KtStatus kv_si_material_release(KtModelStateClassInstance i, KtNat32 id) noexcept {
  auto *r = shared_record<KtModelStateMaterialRecord>(i, id);
  if (!r || --r->uses) return KI_STATUS_OK;
  KtStatus s = material_record_empty(r);
  KiBinaryTreeRemove(tree_of(i, false), tree_key(id));
  KiFreeListDeallocate(kv_si_item_list(kKvSiListMaterialRecord), r);
  return s;
}

// Counts down like the material release, with one shader copy to destroy in place of a material
// and its containers.
KtStatus kv_si_tspace_release(KtModelStateClassInstance i, KtNat32 id) noexcept {
  auto *r = shared_record<KvSiTextureSpaceRecord>(i, id);
  if (!r || --r->uses) return KI_STATUS_OK;
  KtStatus s = r->copy ? KiShaderDestroy(r->copy) : KI_STATUS_OK;
  KiBinaryTreeRemove(tree_of(i, false), tree_key(id));
  KiFreeListDeallocate(kv_si_item_list(kKvSiListTextureSpaceRecord), r);
  return s;
}

// Counts the shaders set directly on the stored copy, from 0 to 6; shaders nested below them are
// not counted. A missing item, record or copy gives 0.
KtNat32 kv_si_material_item_shaders(void *item) noexcept {
  auto *it = static_cast<KvSiSharedItem *>(item);
  auto *r = it ? shared_record<KtModelStateMaterialRecord>(it->instance, it->id) : nullptr;
  if (!r || !r->copy) return 0;
  const _KtMaterial *m = r->copy;
  KtNat32 n = 0;
  for (KtShader s : {m->all_filter, m->colour_filter, m->displacement_filter, m->reflectance_filter,
                     m->transparency_filter, m->texture_space})
    n += s != nullptr;
  return n;
}

// A null instance needs no check here: scene_store refuses it before the callback can run.
KtStatus kv_si_material_class_store(void *t, KtNat32, KtData *) noexcept {
  KtModelStateClassInstance i = I(t);
  return scene_store(i, "MATERIALS", [&](KtPrim p, KtNat32 tag) { return store_material(i, p, tag); });
}
KtStatus kv_si_material_class_destroy(void *t) noexcept { return class_destroy_with_tree(I(t)); }
KtStatus kv_si_material_object_destroy(void *t) noexcept {
  return shared_object_destroy(O(t), kKvSiListMaterial, kv_si_material_release);
}

// The pointer handed out still belongs to the shared record and lasts until the record is updated
// or its last use is released. A missing object or record gives a null pointer with OK.
KtStatus kv_si_material_object_enquire(void *t, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  KtModelStateMaterialRecord *r = material_of(O(t));
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, r ? r->copy : nullptr);
  return KI_STATUS_OK;
}

// The record is shared, so an update through one tag changes the material of each tag stored with
// the same id. A null value leaves the record in place without a copy.
KtStatus kv_si_material_object_update(void *t, KtNat32, KtNat32, KtData *value) noexcept {
  KtModelStateMaterialRecord *r = material_of(O(t));
  if (!r) return O(t) ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (KtStatus s = material_record_empty(r)) return s;
  auto *m = value ? static_cast<KtMaterial>(value->value.ptr) : nullptr;
  if (!m) return KI_STATUS_OK;
  // The tree still finds the record under its old id, even when the new copy carries another one.
  r->copy = KiMaterialCopy(m);  // keeps the copy's own id
  return r->copy ? si_material_recursively_store_shaders(r) : KI_STATUS_FATAL_NO_MEMORY;
}

// Compares the materials first and the nested shader trees only if that found no difference. How
// "no difference" looks depends on the request: SAME, a zero mask or an empty list.
KtStatus kv_si_material_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *request,
                                       KtData *result) noexcept {
  KtNat32 req = kv_si_request_of(request);
  // Requests that materials do not know are answered as request 0, which stops after the plain
  // material comparison.
  if (!material_request(req)) req = 0;
  KtModelStateMaterialRecord *l = material_of(O(lt)), *r = material_of(O(rt));
  KtData cell{};
  cell.type = KI_TYPE_ENUM;
  cell.value.n32 = req;
  if (KtStatus s = KiMaterialCompare(l ? l->copy : nullptr, r ? r->copy : nullptr, &cell, result)) return s;
  if (!l || !r || req == 0) return KI_STATUS_OK;
  if (req == KI_MODEL_STATE_REQUEST_FULL || req == KI_MODEL_STATE_REQUEST_COMMON) {
    if (result->value.n32 != KI_MODEL_STATE_SAME) return KI_STATUS_OK;
    // The trees get a result cell of their own, so that the outcome can be turned into SAME,
    // DIFFERENT or, when the comparison fails, UNDECIDED.
    KtData trees{};
    KtStatus s = si_recursively_compare_materials(l, r, &cell, &trees);
    kv_si_set_enum(result, s ? KI_MODEL_STATE_UNDECIDED
                             : trees.value.n32 ? KI_MODEL_STATE_DIFFERENT : KI_MODEL_STATE_SAME);
    return s;
  }
  if (req == KI_MODEL_STATE_REQUEST_PART_MASK) {
    if (result->value.n32 != 0) return KI_STATUS_OK;
    return si_recursively_compare_materials(l, r, &cell, result);
  }
  // Only the list requests are left. A null list, or one that begins with the end mark, is empty;
  // a list with entries already answers the request.
  const auto *ids = static_cast<const KtNat32 *>(result->value.ptr);
  if (ids && ids[0] != KI_MODEL_STATE_LIST_END) return KI_STATUS_OK;
  return si_recursively_compare_materials(l, r, &cell, result);
}

KtStatus kv_si_tspace_class_store(void *t, KtNat32, KtData *) noexcept {
  KtModelStateClassInstance i = I(t);
  return scene_store(i, "TEXTURE SPACES", [&](KtPrim p, KtNat32 tag) { return store_tspace(i, p, tag); });
}
KtStatus kv_si_tspace_class_destroy(void *t) noexcept { return class_destroy_with_tree(I(t)); }
KtStatus kv_si_tspace_object_destroy(void *t) noexcept {
  return shared_object_destroy(O(t), kKvSiListTextureSpace, kv_si_tspace_release);
}

KtStatus kv_si_tspace_object_enquire(void *t, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  KvSiTextureSpaceRecord *r = tspace_of(O(t));
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, r ? r->copy : nullptr);
  return KI_STATUS_OK;
}

// Affects each tag that shares the record. The old copy is destroyed first, so a null value or a
// failed copy leaves the record without one, and it then compares as absent.
KtStatus kv_si_tspace_object_update(void *t, KtNat32, KtNat32, KtData *value) noexcept {
  KvSiTextureSpaceRecord *r = tspace_of(O(t));
  if (!r) return O(t) ? KI_STATUS_OK : KI_STATUS_ERROR_BAD_ARGUMENT;
  if (r->copy) {
    if (KtStatus s = KiShaderDestroy(r->copy)) return s;
    r->copy = nullptr;
  }
  auto *shader = value ? static_cast<KtShader>(value->value.ptr) : nullptr;
  if (shader && !(r->copy = KiShaderCopy(shader))) return KI_STATUS_FATAL_NO_MEMORY;
  return KI_STATUS_OK;
}

// Absence is judged at two levels, first the object and then its stored copy. At both, two missing
// sides are SAME and one missing side is DIFFERENT; shaders are compared only when both exist.
KtStatus kv_si_tspace_object_compare(void *lt, void *rt, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  if (!O(lt) || !O(rt)) {
    kv_si_set_enum(result, !O(lt) && !O(rt) ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
    return KI_STATUS_OK;
  }
  KvSiTextureSpaceRecord *l = tspace_of(O(lt)), *r = tspace_of(O(rt));
  KtShader ls = l ? l->copy : nullptr, rs = r ? r->copy : nullptr;
  if (!ls || !rs) {
    kv_si_set_enum(result, !ls && !rs ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
    return KI_STATUS_OK;
  }
  KtNat32 differs = 0;
  if (KtStatus s = KiShaderCompare(ls, rs, &differs, nullptr)) {
    kv_si_set_enum(result, KI_MODEL_STATE_UNDECIDED);
    return s;
  }
  kv_si_set_enum(result, differs ? KI_MODEL_STATE_DIFFERENT : KI_MODEL_STATE_SAME);
  return KI_STATUS_OK;
}

KtStatus kv_si_geometry_class_store(void *t, KtNat32, KtData *) noexcept {
  KtModelStateClassInstance i = I(t);
  return scene_store(i, "GEOMETRY", [&](KtPrim p, KtNat32 tag) { return store_geometry(i, p, tag); });
}

// The copy still belongs to the geometry item and is valid until the object's destroy callback
// runs.
KtStatus kv_si_geometry_object_enquire(void *t, KtNat32, KtNat32, KtData *, KtData *result) noexcept {
  auto *g = O(t) ? static_cast<KvSiGeometryItem *>(O(t)->item) : nullptr;
  kv_si_set_pointer(result, KI_TYPE_GENERIC_PTR, g ? g->copy : nullptr);
  return KI_STATUS_OK;
}

// Clearing the item afterwards keeps a second call from freeing it again. The object stays for the
// caller to destroy.
KtStatus kv_si_geometry_object_destroy(void *t) noexcept {
  if (!O(t)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (O(t)->item) geometry_item_destroy(static_cast<KvSiGeometryItem *>(O(t)->item));
  O(t)->item = nullptr;
  return KI_STATUS_OK;
}

namespace {

// The model state owning a stored primitive's object, null when detached.
KtModelState si_get_state_from_prim_object(KtModelStateObject o) noexcept {
  return o && o->owner ? o->owner->owner : nullptr;
}

// Two stored primitives: material (through the states' material class),
// then transform, then texture space; a mask of the parts for request
// 0x50090, else an enumeration.
KtStatus kv_si_primitive_compare(KtModelStateObject lo, KtModelStateObject ro, KtNat32 object_id, KtNat32 req,
                                 KtData *result) noexcept {
  auto *l = static_cast<KvSiGeometryItem *>(lo->item);
  auto *r = static_cast<KvSiGeometryItem *>(ro->item);
  const bool mask_wanted = req == KI_MODEL_STATE_REQUEST_GEOMETRY_MASK;
  KtModelState ls = si_get_state_from_prim_object(lo), rs = si_get_state_from_prim_object(ro);
  if (!ls || !rs || !l || !r) {
    if (mask_wanted) kv_si_set_mask(result, 0);
    else kv_si_set_enum(result, !ls || !l ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
    return KI_STATUS_ERROR_BAD_ARGUMENT;
  }
  KtNat32 mask = 0, value = KI_MODEL_STATE_SAME;
  KtData same{}, cell{};
  // Asks for the full comparison, so a difference deep in the materials' shader trees counts as
  // well.
  same.type = KI_TYPE_ENUM;
  same.value.n32 = KI_MODEL_STATE_REQUEST_FULL;
  KtNat32 tag = 0;
  // The left copy's tag selects the material in both states. A tag that is 0 or does not fit
  // leaves 0 here, and the object id is used instead.
  tag_id(l->copy, &tag);
  KtStatus s = KiModelStateCompare(ls, rs, KI_MODEL_STATE_CLASS_MATERIAL, tag ? tag : object_id, &same, &cell);
  // With a mask wanted, a material comparison that fails sets the material bit and the walk goes
  // on.
  if (s || cell.value.n32 != KI_MODEL_STATE_SAME) {
    if (!mask_wanted) {
      kv_si_set_enum(result, s ? KI_MODEL_STATE_UNDECIDED : cell.value.n32);
      return s;
    }
    mask |= KI_MODEL_STATE_GEOMETRY_MATERIAL;
  }
  KtTransform lt_ = KiPrimitiveGetTransform(l->copy);
  KtTransform rt_ = KiPrimitiveGetTransform(r->copy);
  if (kv_si_transform_compare(lt_, rt_)) {
    mask |= KI_MODEL_STATE_GEOMETRY_TRANSFORM;
    if (!mask_wanted) {
      kv_si_set_enum(result, KI_MODEL_STATE_DIFFERENT);
      return KI_STATUS_OK;
    }
  }
  // Kept apart from the material status, because this one is returned at the end: a failed shader
  // comparison sets the bit or UNDECIDED and also reaches the caller.
  KtStatus ts = KI_STATUS_OK;
  if (l->texture_space && r->texture_space) {
    KtNat32 differs = 0;
    if ((ts = KiShaderCompare(l->texture_space, r->texture_space, &differs, nullptr))) {
      value = KI_MODEL_STATE_UNDECIDED;
      mask |= KI_MODEL_STATE_GEOMETRY_TEXTURE_SPACE;
    } else if (differs) {
      value = KI_MODEL_STATE_DIFFERENT;
      mask |= KI_MODEL_STATE_GEOMETRY_TEXTURE_SPACE;
    }
  } else if (l->texture_space || r->texture_space) {
    value = KI_MODEL_STATE_DIFFERENT;
    mask |= KI_MODEL_STATE_GEOMETRY_TEXTURE_SPACE;
  }
  if (mask_wanted) kv_si_set_mask(result, mask);
  else kv_si_set_enum(result, value);
  return ts;
}

}  // namespace

KtStatus kv_si_geometry_object_compare(void *lt, void *rt, KtNat32, KtNat32 object_id, KtData *request,
                                       KtData *result) noexcept {
  // Unknown requests are answered as FULL. COMMON gives the same answer as FULL here, since the
  // comparison below only asks whether a mask is wanted.
  KtNat32 req = kv_si_request_of(request);
  if (req != KI_MODEL_STATE_REQUEST_FULL && req != KI_MODEL_STATE_REQUEST_COMMON &&
      req != KI_MODEL_STATE_REQUEST_GEOMETRY_MASK)
    req = KI_MODEL_STATE_REQUEST_FULL;
  // Settled before the call below, which reads both objects at once. For a mask, one missing
  // object sets all the geometry bits and two missing ones give 0.
  if (!O(lt) || !O(rt)) {
    const bool both = !O(lt) && !O(rt);
    if (req == KI_MODEL_STATE_REQUEST_GEOMETRY_MASK) kv_si_set_mask(result, both ? 0 : KI_MODEL_STATE_GEOMETRY_ALL);
    else kv_si_set_enum(result, both ? KI_MODEL_STATE_SAME : KI_MODEL_STATE_DIFFERENT);
    return KI_STATUS_OK;
  }
  return kv_si_primitive_compare(O(lt), O(rt), object_id, req, result);
}
