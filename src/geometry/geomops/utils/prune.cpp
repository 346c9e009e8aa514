/*
** The reduction of an input list to the polygon and mesh primitives that
** intersection works on: groups give their members, depth first; other
** kinds give nothing. The result is a new circular reference list whose
** pointer names its last node; the primitives are the input's own.
*/
#include "geometry/geomops/utils/utils_private.h"

namespace {

// Appends one node for primitive to *list.
KtStatus append(KtPrim primitive, KtPrimRef *list) noexcept {
  KtPrimRef node = KiPrimitiveReferenceCreate(primitive);
  if (!node) return kKvGoNoRecord;
  *list = *list ? KiPrimitiveReferenceAppend(*list, node) : node;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus go_build_poly_mesh_pref(KtPrim primitive, KtPrimRef *list) noexcept {
  if (!primitive || !list) return KI_STATUS_ERROR_BAD_ARGUMENT;
  switch (KI_PRIM_KIND(KiPrimitiveGetFlags(primitive))) {
    case KI_PRIM_KIND_POLYGON:
    case KI_PRIM_KIND_MESH: return append(primitive, list);
    case KI_PRIM_KIND_GROUP: {
      KtData c{};
      if (const KtStatus s = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_PREFS, &c); KI_FAILED(s)) return s;
      KtPrimRef members = nullptr;
      if (c.value.ptr) std::memcpy(&members, c.value.ptr, sizeof members);
      if (!members) return KI_STATUS_OK;
      KtPrimRef r = members;
      do {
        if (r->primitive)
          if (const KtStatus s = go_build_poly_mesh_pref(r->primitive, list)) return s;
        r = r->next;
      } while (r && r != members);
      return KI_STATUS_OK;
    }
    default: return KI_STATUS_OK;
  }
}

extern "C" KtStatus kv_go_prune_input(KtPrimRef list, KtPrimRef *out) noexcept {
  kv_go_reset_offsets();
  if (!out) return KI_STATUS_ERROR_BAD_ARGUMENT;
  *out = nullptr;
  if (!list) return kKvGoNoList;
  KtPrimRef result = nullptr;
  KtPrimRef r = list->next;
  for (;;) {
    if (const KtStatus s = r && r->primitive ? go_build_poly_mesh_pref(r->primitive, &result) : KI_STATUS_OK) {
      KiPrimitiveReferenceDestroy(result, 0);  // nothing half-made is handed out
      return s;
    }
    if (!r || r == list) break;
    r = r->next;
  }
  *out = result;
  return KI_STATUS_OK;
}
