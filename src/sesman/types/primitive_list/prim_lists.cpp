/*
** Primitive reference lists as the session manager hands them around:
** their bounds, their comparison and the destruction of primitives with
** everything they hold (the members of groups and instances), each
** primitive once however often it is reachable.
**
** Lists are circular _gref lists whose handle is the last node. The
** protection flag is the visit mark: a primitive protected already is
** neither collected nor destroyed. Runs inside the session manager's
** serialised operations.
*/
#include <algorithm>
#include <vector>

#include "ki/transform.h"
#include "sesman/types/primitive/primitive.h"

namespace {

bool protect(KtPrim p, bool on) noexcept {
  const KtNat32 flags = KiPrimitiveGetFlags(p);
  const KtNat32 want = on ? flags | KI_PRIM_FLAG_PROTECTED : flags & ~KI_PRIM_FLAG_PROTECTED;
  if (want == flags) return false;
  KiPrimitiveSetFlags(p, want);
  return true;
}

bool is_composite(KtPrim p) noexcept {
  const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
  return kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE;
}

KtPrimRef members_of(KtPrim p) noexcept {
  KtData cell{};
  if (!is_composite(p) || KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell)) || !cell.value.ptr)
    return nullptr;
  return *static_cast<KtPrimRef *>(cell.value.ptr);
}

// Marks p and what it holds, unless marked already, into collected.
void collect(KtPrim p, std::vector<KtPrim> &collected) {
  if (!p || !protect(p, true)) return;
  collected.push_back(p);
  kv_sn_prim_each(members_of(p), [&](KtPrimRef n) { collect(n->primitive, collected); });
}

KtStatus destroy_collected(const std::vector<KtPrim> &collected) noexcept {
  KtStatus s = KI_STATUS_OK;
  for (KtPrim p : collected) {
    protect(p, false);
    s |= KiPrimitiveDestroy(p);
  }
  return s;
}

}  // namespace

KtStatus kv_sn_prim_get_bounds(KtPrim primitive, KtBounds *out) noexcept {
  if (!primitive || !out) return KI_STATUS_BAD_ARGUMENT;
  if (!(KiPrimitiveGetFlags(primitive) & KI_PRIM_FLAG_TRANSFORMED)) return KiPrimitiveGetBounds(primitive, out->v);
  KtBounds own{};
  KtStatus s = KiPrimitiveGetBounds(primitive, own.v);
  s |= KiTransformBounds(out->v, own.v, KiPrimitiveGetTransform(primitive));
  return s;
}

KtStatus kv_sn_prim_list_get_bounds(KtPrimRef list, KtBounds *out) noexcept {
  if (!list || !out) return KI_STATUS_BAD_ARGUMENT;
  KtStatus failures = KI_STATUS_OK;
  bool any = false;
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    KtBounds b{};
    const KtStatus s = n->primitive ? kv_sn_prim_get_bounds(n->primitive, &b) : KtStatus(KI_STATUS_BAD_ARGUMENT);
    if (KI_FAILED(s)) {
      failures |= s;
      return;
    }
    if (!any) {
      *out = b;
      any = true;
      return;
    }
    for (int axis = 0; axis < 3; ++axis) {
      out->v[2 * axis] = std::min(out->v[2 * axis], b.v[2 * axis]);
      out->v[2 * axis + 1] = std::max(out->v[2 * axis + 1], b.v[2 * axis + 1]);
    }
  });
  return any ? KtStatus(KI_STATUS_OK) : failures | KI_STATUS_BAD_ARGUMENT;
}

KtInt32 kv_sn_prim_lists_are_equal(KtPrimRef a, KtPrimRef b) noexcept {
  if (!a || !b) return a == b;
  KtPrimRef x = a, y = b;
  do {
    if (x->primitive != y->primitive) return 0;
    x = x->next;
    y = y->next;
  } while (x != a && y != b);
  return x == a && y == b;
}

KtStatus kv_sn_prim_destroy_all(KtPrim primitive) noexcept {
  try {
    std::vector<KtPrim> collected;
    collect(primitive, collected);
    return destroy_collected(collected);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
}

KtStatus kv_sn_prim_list_destroy_all(KtPrimRef list) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus s = KI_STATUS_OK;
  try {
    std::vector<KtPrim> collected;
    kv_sn_prim_each(list, [&](KtPrimRef n) { collect(n->primitive, collected); });
    s = destroy_collected(collected);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return s | KiPrimitiveReferenceDestroy(list, 0);
}

KtStatus kv_sn_prim_list_protect(KtPrimRef list, bool on) noexcept {
  // Marks the list's primitives and, for those whose mark changed, what they hold.
  kv_sn_prim_each(list, [&](KtPrimRef n) {
    if (n->primitive && protect(n->primitive, on)) kv_sn_prim_list_protect(members_of(n->primitive), on);
  });
  return KI_STATUS_OK;
}
