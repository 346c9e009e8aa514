/*
** Properties 285-290 of a surface primitive, declared in this order at the
** module's place in the engine's start-up, so that they come out as exactly
** these ids: the refinement that steers its faceting (285), the facets and
** generators built from it (286, 287), the generator line counts (288, 289)
** and the output texture range (290).
**
** Property 285 holds one use of its record: a new primitive holds none, a
** copy takes a use of its own, a destroyed primitive gives its use back.
** KiPrimitiveSetFacetRefinement sets it on a surface or on every surface of
** a group; streams and archives carry it by reference (refinement_io.cpp),
** so a record shared by primitives is stored once and read back shared.
** Facets and generators are never copied or streamed: a copy or a
** restored primitive has none until they are built again.
**
** Default cells are thread_local and rewritten at every call, so a caller
** that wrote through the last one gets the true default again.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "ki/geometry.h"
#include "ki/faceter_surface_data.h"
#include "ki/geometry_ids.h"
#include "ki/kva_calls.h"
#include "ki/status.h"
#include "ki/surfaces_ids.h"

namespace {

constexpr KtNat32 kGenerators = 2;  // lines at constant u and at constant v
constexpr KtDouble kNoRange[4] = {0, -1, 0, -1};

// The slot of property id in a record of the primitive's layout, or null.
template <typename T>
T *slot_in(KtPrim primitive, void *record, KtNat32 id) noexcept {
  if (!primitive || !record) return nullptr;
  const KtInt32 offset = KiContentsFindOffset(KiPrimitiveGetContents(primitive), id);
  return offset < 0 ? nullptr : reinterpret_cast<T *>(static_cast<char *>(record) + offset);
}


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
  KvFacetRefinementDelete(KI_FAILED(status) ? refinement : held);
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
KtStatus fa_init_facet_refinement(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  if (KtFacetRefinement **value = cell_in(primitive, record)) *value = nullptr;
  return KI_STATUS_OK;
}

KtStatus fa_default_null(KtPrim, KtData *cell) noexcept {
  thread_local void *null_cell;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  null_cell = nullptr;
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = &null_cell;
  return KI_STATUS_OK;
}

KtStatus fa_default_nat32(KtPrim, KtData *cell) noexcept {
  thread_local KtNat32 count_cell;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  count_cell = kGenerators;
  cell->type = KI_TYPE_NAT32_PTR;
  cell->value.ptr = &count_cell;
  return KI_STATUS_OK;
}

KtStatus fa_default_uv_bound(KtPrim, KtData *cell) noexcept {
  thread_local KtDouble range_cell[4];
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(range_cell, kNoRange, sizeof range_cell);
  cell->type = KI_TYPE_DOUBLE_PTR;
  cell->value.ptr = range_cell;
  return KI_STATUS_OK;
}

template <KtNat32 Id>
KtStatus fa_init_null(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  if (void **value = slot_in<void *>(primitive, record, Id)) *value = nullptr;
  return KI_STATUS_OK;
}

template <KtNat32 Id>
KtStatus fa_init_count(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  if (KtNat32 *value = slot_in<KtNat32>(primitive, record, Id)) *value = kGenerators;
  return KI_STATUS_OK;
}

KtStatus fa_init_uv_bound(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  if (KtDouble *value = slot_in<KtDouble>(primitive, record, KI_PROP_PRIM_UV_BOUND))
    std::memcpy(value, kNoRange, sizeof kNoRange);
  return KI_STATUS_OK;
}

// Facets and generators are not copied: the copy builds its own.
KtStatus fa_copy_none(KtPrim, KtPrim, KtPrim, KtPrim, void *, void *to, KtInt32, KtInt32 to_at) noexcept {
  if (!to || to_at < 0) return KI_STATUS_BAD_ARGUMENT;
  void *none = nullptr;
  std::memcpy(static_cast<char *>(to) + to_at, &none, sizeof none);
  return KI_STATUS_OK;
}

KtStatus fa_destroy_facets(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  void **value = slot_in<void *>(primitive, record, KI_PROP_PRIM_FACETS);
  if (value && *value) KvDestroyFacetsProperty(primitive);
  return KI_STATUS_OK;
}


KtStatus fa_destroy_generators(KtPrim primitive, void *record, KtNat32, KtNat32) noexcept {
  void **value = slot_in<void *>(primitive, record, KI_PROP_PRIM_GENERATORS);
  if (!value || !*value) return KI_STATUS_OK;
  auto *generators = static_cast<KtPrim>(*value);
  *value = nullptr;
  KiPrimitiveDestroy(kv_fa_unprotected(generators));
  return KI_STATUS_OK;
}

KtStatus fa_null_stream(KtPrim, void *) noexcept { return KI_STATUS_OK; }
KtStatus fa_null_kva_read(KtPrim, KtData *) noexcept { return KI_STATUS_OK; }

// Archives carry the geometry model's empty "NoProp" in place of the value.
KtStatus fa_null_kva_write(KtPrim primitive, void *writer, void *) noexcept {
  const auto write = KvCallBackAs<kv_kva_call::InterpreterWrite::Type>(kv_kva_call::InterpreterWrite::id);
  return write ? write(KI_TAG_GEOMETRY_NO_PROPERTY, static_cast<KcWriter *>(writer), 0, 0, primitive)
               : KI_STATUS_ERROR_BAD_ARGUMENT;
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
  KvFacetRefinementDelete(*value);
  *value = nullptr;
  return KI_STATUS_OK;
}

}  // namespace

KtStatus KvInitialiseFacetProperties() noexcept {
  using Slot = KiPropertyCallBackSlot;
  struct Call {
    Slot slot;
    KtFunc function;
  };
  const auto F = [](auto f) { return reinterpret_cast<KtFunc>(f); };
  const Call pointer_default = {KI_PROPERTY_SLOT_DEFAULT, F(&fa_default_null)};
  const Call never_saved[] = {{KI_PROPERTY_SLOT_STREAM_READ, F(&fa_null_stream)},
                              {KI_PROPERTY_SLOT_STREAM_WRITE, F(&fa_null_stream)},
                              {KI_PROPERTY_SLOT_ARCHIVE_READ, F(&fa_null_kva_read)},
                              {KI_PROPERTY_SLOT_ARCHIVE_WRITE, F(&fa_null_kva_write)}};
  const Call stored[] = {{KI_PROPERTY_SLOT_STREAM_READ, F(&kv_fa_refinement_stream_read)},
                         {KI_PROPERTY_SLOT_STREAM_WRITE, F(&kv_fa_refinement_stream_write)},
                         {KI_PROPERTY_SLOT_ARCHIVE_READ, F(&kv_fa_refinement_kva_read)},
                         {KI_PROPERTY_SLOT_ARCHIVE_WRITE, F(&kv_fa_refinement_kva_write)}};
  const struct {
    const char *name;
    KtNat32 id, type, count;
    Call calls[4];
  } rows[] = {
      {"facet_ref", KI_PROP_PRIM_FACET_REFINEMENT, KI_TYPE_GENERIC_PTR, 1,
       {{KI_PROPERTY_SLOT_COPY, F(&fa_copy_facet_refinement)},
        {KI_PROPERTY_SLOT_CREATE, F(&fa_init_facet_refinement)},
        pointer_default,
        {KI_PROPERTY_SLOT_DESTROY, F(&fa_destroy_facet_refinement)}}},
      {"facets", KI_PROP_PRIM_FACETS, KI_TYPE_GENERIC_PTR, 1,
       {{KI_PROPERTY_SLOT_COPY, F(&fa_copy_none)},
        {KI_PROPERTY_SLOT_CREATE, F(&fa_init_null<KI_PROP_PRIM_FACETS>)},
        pointer_default, {KI_PROPERTY_SLOT_DESTROY, F(&fa_destroy_facets)}}},
      {"generators", KI_PROP_PRIM_GENERATORS, KI_TYPE_GENERIC_PTR, 1,
       {{KI_PROPERTY_SLOT_COPY, F(&fa_copy_none)},
        {KI_PROPERTY_SLOT_CREATE, F(&fa_init_null<KI_PROP_PRIM_GENERATORS>)},
        pointer_default, {KI_PROPERTY_SLOT_DESTROY, F(&fa_destroy_generators)}}},
      {"nu", KI_PROP_PRIM_NU, KI_TYPE_NAT32, 1,
       {{KI_PROPERTY_SLOT_CREATE, F(&fa_init_count<KI_PROP_PRIM_NU>)}, {KI_PROPERTY_SLOT_DEFAULT, F(&fa_default_nat32)}}},
      {"nv", KI_PROP_PRIM_NV, KI_TYPE_NAT32, 1,
       {{KI_PROPERTY_SLOT_CREATE, F(&fa_init_count<KI_PROP_PRIM_NV>)}, {KI_PROPERTY_SLOT_DEFAULT, F(&fa_default_nat32)}}},
      {"uv_bound", KI_PROP_PRIM_UV_BOUND, KI_TYPE_DOUBLE, 4,
       {{KI_PROPERTY_SLOT_CREATE, F(&fa_init_uv_bound)}, {KI_PROPERTY_SLOT_DEFAULT, F(&fa_default_uv_bound)}}},
  };
  KtStatus status = KI_STATUS_OK;
  for (const auto &row : rows) {
    char name[48];
    std::snprintf(name, sizeof name, "kifacet:%s:%d", row.name, int(row.id));
    const KtNat32 id = KiPrimitiveDeclareProperty(name, row.type, row.count);
    if (id != row.id) {
      status = KI_STATUS_FAIL;  // another id would mislead every faceter part
      continue;
    }
    for (const Call &c : row.calls)
      if (c.function) status |= KiPropertySetCallBack(id, c.slot, c.function);
    if (id == KI_PROP_PRIM_FACETS || id == KI_PROP_PRIM_GENERATORS)
      for (const Call &c : never_saved) status |= KiPropertySetCallBack(id, c.slot, c.function);
    if (id == KI_PROP_PRIM_FACET_REFINEMENT)
      for (const Call &c : stored) status |= KiPropertySetCallBack(id, c.slot, c.function);
  }
  return status;
}

KtStatus KvPurgeFacetProperties() noexcept { return KI_STATUS_OK; }
KtStatus KvTerminateFacetProperties() noexcept { return KI_STATUS_OK; }

KtStatus kv_fa_held_pointer(KtPrim primitive, KtNat32 id, void **out) noexcept {
  KtData cell{};
  const KtStatus status = KiPrimitiveGetProperty(primitive, id, &cell);
  *out = status == KI_STATUS_OK && cell.value.ptr ? *static_cast<void **>(cell.value.ptr) : nullptr;
  return status;
}

KtStatus kv_fa_set_pointer(KtPrim primitive, KtNat32 id, void *value) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = &value;
  return KiPrimitiveSetProperty(primitive, id, &cell);
}

KtPrim kv_fa_unprotected(KtPrim held) noexcept {
  if (held) KiPrimitiveSetFlags(held, KiPrimitiveGetFlags(held) & ~KI_PRIM_FLAG_PROTECTED);
  return held;
}

KtStatus KvDestroyFacetsProperty(KtPrim primitive) noexcept {
  void *face = nullptr, *facets = nullptr;
  const KtStatus face_read = kv_fa_held_pointer(primitive, KI_PROP_PRIM_SURF_FACE, &face);
  if (!face) return face_read;
  const KtStatus facets_read = kv_fa_held_pointer(primitive, KI_PROP_PRIM_FACETS, &facets);
  KtStatus status = face_read | facets_read;
  if (!facets) return status;  // setting an absent property would regrow the record the caller is destroying
  // Kept edge data goes with the facets: retention is off while they go.
  const KtNat32 retain = KvRetainDataForEdgeSharing();
  KvSetRetainDataForEdgeSharing(0);
  status |= KvPrimFaceDestroyFacets(face, static_cast<KtPrim>(facets));  // protected: cleaned first
  KvSetRetainDataForEdgeSharing(retain);
  return status | kv_fa_set_pointer(primitive, KI_PROP_PRIM_FACETS, nullptr);
}

KtFacetRefinement *KiPrimitiveGetFacetRefinement(KtPrim primitive) noexcept {
  void *held = nullptr;
  return primitive && KI_PRIM_KIND(KiPrimitiveGetFlags(primitive)) == KI_PRIM_KIND_SURFACE &&
                 kv_fa_held_pointer(primitive, KI_PROP_PRIM_FACET_REFINEMENT, &held) == KI_STATUS_OK
             ? static_cast<KtFacetRefinement *>(held)
             : nullptr;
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
