/*
** Property 285 of a surface primitive: the refinement that steers its
** faceting. The property holds one use of its record: a new primitive
** holds none, a copy takes a use of its own, a destroyed primitive gives
** its use back. KiPrimitiveSetFacetRefinement sets it on a surface or on
** every surface of a group.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/geometry.h"
#include "ki/status.h"

namespace {

constexpr char kName[] = "kifacet:facet_ref:285";

// The property's cell in a record of the primitive's layout, or null.
KtFacetRefinement **cell_in(KtPrim primitive, void *record) noexcept {
  if (!primitive || !record) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(KiPrimitiveGetContents(primitive), KI_PROP_PRIM_FACET_REFINEMENT);
  return offset < 0 ? nullptr : reinterpret_cast<KtFacetRefinement **>(static_cast<char *>(record) + offset);
}

KtStatus set_surface(KtPrim primitive, KtFacetRefinement *refinement) noexcept {
  KtData cell{};
  const KtStatus read = KiPrimitiveGetProperty(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &cell);
  if (read != KI_STATUS_OK) return read;
  KtFacetRefinement *const held = cell.value.ptr ? *static_cast<KtFacetRefinement **>(cell.value.ptr) : nullptr;
  if (held == refinement) return KI_STATUS_OK;
  kv_fa_refinement_use(refinement);
  KtData value{};
  value.type = KI_TYPE_GENERIC_PTR;
  value.value.ptr = &refinement;
  const KtStatus status = KiPrimitiveSetProperty(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &value);
  // The old use goes only once the new value is in; a refused set keeps both as they were.
  kv_fa_refinement_delete(KI_FAILED(status) ? refinement : held);
  return status;
}

// Members in ring order; groups on the way down are kept to refuse a
// group that holds itself instead of walking it without end.
KtStatus set_group(KtPrim group, KtFacetRefinement *refinement, std::vector<KtPrim> &path) noexcept {
  if (std::find(path.begin(), path.end(), group) != path.end()) return KI_STATUS_BAD_ARGUMENT;
  KtData cell{};
  if (KiPrimitiveGetProperty(group, KI_PROP_PRIM_PREFS, &cell) != KI_STATUS_OK || !cell.value.ptr)
    return KI_STATUS_OK;
  const KtPrimRef ring = *static_cast<KtPrimRef *>(cell.value.ptr);
  if (!ring) return KI_STATUS_OK;
  try {
    path.push_back(group);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = KI_STATUS_OK;
  KtPrimRef r = ring;
  do {
    if (KtPrim m = r->primitive) {
      const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(m));
      if (kind == KI_PRIM_KIND_SURFACE) status = set_surface(m, refinement);
      else if (kind == KI_PRIM_KIND_GROUP) status = set_group(m, refinement, path);
    }
    r = r->next;
  } while (status == KI_STATUS_OK && r && r != ring);
  path.pop_back();
  return status;
}

// The call-backs, each in exactly the form the geometry model calls its slot with.
extern "C" {
KtStatus fa_init_facet_refinement(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  if (KtFacetRefinement **value = cell_in(primitive, record)) *value = nullptr;
  return KI_STATUS_OK;
}

KtStatus fa_default_null(KtPrim, KtData *cell) noexcept {
  // Reset at every call: a caller may have written through the last one.
  thread_local void *null_cell;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  null_cell = nullptr;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = &null_cell;
  return KI_STATUS_OK;
}

KtStatus fa_copy_facet_refinement(KtPrim, KtPrim, KtPrim, KtPrim, void *from, void *to, KtInt32 from_at,
                                  KtInt32 to_at) noexcept {
  if (!from || !to || from_at < 0 || to_at < 0) return KI_STATUS_BAD_ARGUMENT;
  KtFacetRefinement *value = nullptr;
  std::memcpy(&value, static_cast<char *>(from) + from_at, sizeof value);
  kv_fa_refinement_use(value);
  std::memcpy(static_cast<char *>(to) + to_at, &value, sizeof value);
  return KI_STATUS_OK;
}

KtStatus fa_destroy_facet_refinement(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  KtFacetRefinement **value = cell_in(primitive, record);
  if (!value) return KI_STATUS_OK;
  kv_fa_refinement_delete(*value);
  *value = nullptr;
  return KI_STATUS_OK;
}
}

}  // namespace

KtStatus kv_fa_declare_properties() noexcept {
  const KtNat32 id = KiPrimitiveDeclareProperty(kName, KI_TYPE_GENERIC_PTR, 1);
  if (id != KI_PROP_PRIM_FACET_REFINEMENT) return KI_STATUS_FAIL;
  const struct {
    KiPropertyCallBackSlot slot;
    KtFunc function;
  } rows[] = {
      {KI_PROPERTY_SLOT_COPY, reinterpret_cast<KtFunc>(&fa_copy_facet_refinement)},
      {KI_PROPERTY_SLOT_CREATE, reinterpret_cast<KtFunc>(&fa_init_facet_refinement)},
      {KI_PROPERTY_SLOT_DEFAULT, reinterpret_cast<KtFunc>(&fa_default_null)},
      {KI_PROPERTY_SLOT_DESTROY, reinterpret_cast<KtFunc>(&fa_destroy_facet_refinement)},
  };
  KtStatus status = KI_STATUS_OK;
  for (const auto &row : rows) status |= KiPropertySetCallBack(id, row.slot, row.function);
  return status;
}

KtStatus KiPrimitiveSetFacetRefinement(KtPrim primitive, KtFacetRefinement *refinement) noexcept {
  if (!primitive) return KI_STATUS_BAD_ARGUMENT;
  switch (KI_PRIM_KIND(KiPrimitiveGetFlags(primitive))) {
    case KI_PRIM_KIND_SURFACE: return set_surface(primitive, refinement);
    case KI_PRIM_KIND_GROUP: {
      std::vector<KtPrim> path;
      return set_group(primitive, refinement, path);
    }
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}
