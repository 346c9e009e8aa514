/*
** Primitive reference lists: rings of generic references whose items are
** primitives, handed around by one node whose successor is the first. A
** list owns its nodes, never its primitives, unless a destroy or contract
** says so. No locks: the reference free list is the system's.
*/
#include <cstddef>

#include "geometry/model/entities/entities_private.h"

static_assert(sizeof(_pref) == sizeof(_gref) && offsetof(_pref, next) == offsetof(_gref, next) &&
                  offsetof(_pref, primitive) == offsetof(_gref, item),
              "a primitive reference is a _gref");

namespace {

_gref *as_gref(KtPrimRef r) noexcept { return reinterpret_cast<_gref *>(r); }

}  // namespace

KtPrimRef KiPrimitiveReferenceCreate(KtPrim p) noexcept {
  return reinterpret_cast<KtPrimRef>(KiGenericReferenceCreate(p));
}

KtPrimRef KiPrimitiveReferenceAppend(KtPrimRef list, KtPrimRef other) noexcept {
  return reinterpret_cast<KtPrimRef>(kv_pg_node_join(as_gref(list), as_gref(other)));
}

KtPrimRef KiPrimitiveReferenceRemove(KtPrimRef list, KtPrimRef *removed) noexcept {
  return reinterpret_cast<KtPrimRef>(kv_pg_node_take_first(as_gref(list), reinterpret_cast<_gref **>(removed)));
}

KtStatus KiPrimitiveReferenceDestroy(KtPrimRef list, KtNat32 destroy_primitives) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (destroy_primitives)
    kv_pg_each_ref(list, [&](KtPrimRef n) {
      if (n->primitive) status |= KiPrimitiveDestroy(n->primitive);
    });
  return status | KiGenericReferenceDestroy(as_gref(list), nullptr);
}

KtPrimRef KiPrimitiveReferenceCopy(KtPrimRef list, KtNat32 deep) noexcept {
  KtPrimRef copy = nullptr;
  bool failed = false;
  kv_pg_each_ref(list, [&](KtPrimRef n) {
    if (failed) return;
    KtPrim p = n->primitive;
    if (deep && p && !(p = KiPrimitiveCopy(p, nullptr))) {
      failed = true;
      return;
    }
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    if (!node) {
      if (deep) KiPrimitiveDestroy(p);
      failed = true;
      return;
    }
    copy = KiPrimitiveReferenceAppend(copy, node);
  });
  if (failed) {  // nothing half-made is handed back
    KiPrimitiveReferenceDestroy(copy, deep);
    return nullptr;
  }
  return copy;
}

KtStatus KiPrimitiveReferenceContract(KtPrimRef list) noexcept {
  while (list) {
    KtPrimRef node = nullptr;
    list = KiPrimitiveReferenceRemove(list, &node);
    const bool temporary = node->primitive && (node->primitive->flags & KI_PRIM_FLAG_TEMPORARY);
    KiPrimitiveReferenceDestroy(node, temporary);
  }
  return KI_STATUS_OK;
}

// Both walk from the given node itself, then along the ring.
KtPrimRef KiPrimitiveReferenceExpand(KtPrimRef list, KtNat32 flags) noexcept {
  if (!list) return nullptr;
  KtPrimRef out = nullptr;
  for (KtPrimRef n = list;;) {
    KtPrimRef r = KiPrimitiveExpand(n->primitive, nullptr, flags);
    if (!r) r = KiPrimitiveReferenceCreate(n->primitive);
    out = KiPrimitiveReferenceAppend(out, r);
    n = n->next;
    if (n == list) break;
  }
  return out;
}

KtStatus KiPrimitiveReferenceContractRetained(KtPrimRef list) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtPrimRef n = list; n;) {
    status |= KiPrimitiveContractRetained(n->primitive);
    n = n->next;
    if (n == list) break;
  }
  return status;
}
