/*
** Vertices: the call-backs of the standard vertex properties and the
** vertex calls. A vertex is a record of the primitive's vertex layout; the
** ring runs through "next" from the primitive's "verts". Defaults of an
** absent "colour", "screen" or "normal" are answered from the calling
** thread's context, so readers on several threads share nothing.
*/
#include <cstddef>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/interp/interp_private.h"
#include "geometry/model/topology/topology_private.h"
#include "ki/containers.h"

namespace {

constexpr KtNat32 kScreen = 1027, kColour = 1028, kCovert = 1029, kNormal = 1030;

KtInt32 offset_in(KtNat32 index, KtPrim p) noexcept {
  return kv_pg_layout(p, kKvPgVertex)->entries[index].offset;
}

template <size_t N>
KtStatus store_floats(KtPrim p, void *record, KtNat32 index, const KtFloat (&values)[N]) noexcept {
  const KtInt32 offset = offset_in(index, p);
  if (offset >= 0) std::memcpy(kv_rec_ptr(record, offset, alignof(KtFloat)), values, sizeof values);
  return KI_STATUS_OK;
}

KtStatus create_screen(KtPrim p, void *record, KtNat32, KtNat32 index) {
  return store_floats(p, record, index, {0.0f, 0.0f, 0.0f, 0.0f});
}
KtStatus create_colour(KtPrim p, void *record, KtNat32, KtNat32 index) {
  return store_floats(p, record, index, {0.0f, 0.0f, 0.0f});
}
KtStatus create_normal(KtPrim p, void *record, KtNat32, KtNat32 index) {
  return store_floats(p, record, index, {0.0f, 0.0f, 1.0f});
}
KtStatus create_covert(KtPrim p, void *record, KtNat32, KtNat32 index) {
  const KtInt32 offset = offset_in(index, p);
  if (offset >= 0) kv_rec_store<void *>(record, offset, record);  // a new vertex is its own original
  return KI_STATUS_OK;
}

KtStatus context_default(KtData *cell, KtFloat *values, size_t count, const KtFloat *initial) noexcept {
  std::memcpy(values, initial, count * sizeof(KtFloat));  // a caller may have written through the last answer
  cell->type = KI_TYPE_FLOAT_PTR;
  cell->value.ptr = values;
  return KI_STATUS_OK;
}

KtStatus default_screen(KtPrim, void *, KtData *cell, KtNat32) {
  static constexpr KtFloat kInitial[4] = {0, 0, 0, 0};
  return context_default(cell, kv_pg_context()->default_screen, 4, kInitial);
}
KtStatus default_colour(KtPrim, void *, KtData *cell, KtNat32) {
  static constexpr KtFloat kInitial[3] = {0, 0, 0};
  return context_default(cell, kv_pg_context()->default_colour, 3, kInitial);
}
KtStatus default_normal(KtPrim, void *, KtData *cell, KtNat32) {
  static constexpr KtFloat kInitial[3] = {0, 0, 1};
  return context_default(cell, kv_pg_context()->default_normal, 3, kInitial);
}

constexpr KvPgEntityCallBacks kVertex[] = {
    {kScreen, create_screen, nullptr, default_screen, nullptr},
    {kColour, create_colour, nullptr, default_colour, nullptr},
    {kCovert, create_covert, nullptr, nullptr, nullptr},
    {kNormal, create_normal, nullptr, default_normal, nullptr},
};

// Slot 21 of the standard vertex properties in declaration order: 0 none,
// 1 copy, 2 sum, 3 sum and normalise (the parametric ones get functions).
constexpr struct {
  KtNat32 id;
  uintptr_t kind;
} kInterpolation[] = {
    {kScreen, 2}, {kColour, 2}, {1035, 2}, {1036, 1}, {kCovert, 0}, {kNormal, 3}, {1025, 2}, {1026, 0}, {1032, 2},
    {1031, 2},    {1033, 3},    {1043, 2}, {1044, 2}, {1045, 2},    {1046, 2},    {1047, 2}, {1048, 2}, {1034, 2},
};

constexpr KtNat32 kSlotInterpolation = 21;

}  // namespace

KtStatus kv_pg_vertices_start() noexcept {
  KtStatus status = kv_pg_install_call_backs(kKvPgVertex, kVertex);
  for (const auto &c : kInterpolation)
    status |= KiPropertySetCallBack(c.id, kSlotInterpolation, reinterpret_cast<KtFunc>(c.kind));
  return status | kv_pg_interpolation_start();  // the two parametric properties have functions of their own
}

// ---- the interface ----

KtVert KiVertexCreate(KtPrim p) noexcept { return kv_pg_entity_create_call<kKvPgVertex, KtVert>(p); }
KtStatus KiVertexDestroy(KtPrim p, KtVert vertex) noexcept { return kv_pg_entity_destroy_call<kKvPgVertex>(p, vertex); }
KtStatus KiVertexGetProperty(KtPrim p, KtVert vertex, KtNat32 id, KtData *out) noexcept {
  return kv_pg_entity_get_call<kKvPgVertex>(p, vertex, id, out);
}
KtStatus KiVertexSetProperty(KtPrim p, KtVert vertex, KtNat32 id, const KtData *value) noexcept {
  return kv_pg_entity_set_call<kKvPgVertex>(p, vertex, id, value);
}

KtStatus KiVertexResetProperty(KtPrim p, KtVert vertex, KtNat32 id) noexcept {
  // The normals of a whole primitive come from its polygons, not the default.
  if (p && !vertex && id == kNormal) return kv_pg_reset_vertex_normals(p);
  return kv_pg_entity_reset_call<kKvPgVertex>(p, vertex, id);
}

void *KiVertexAssign(KtPrim p, KtVert destination, KtVert source) noexcept {
  if (p && destination && source && destination != source)
    std::memcpy(destination, source, kv_pg_layout(p, kKvPgVertex)->record_size);
  return nullptr;
}

void *KiVertexDebug(void) noexcept { return nullptr; }

// ---- corner rings: generic references of the system's free list ----

static_assert(sizeof(_KtVref) == sizeof(_gref) && sizeof(_KtVref) == 2 * sizeof(void *), "a corner is a _gref");
static_assert(offsetof(_KtVref, next) == offsetof(_gref, next) && offsetof(_KtVref, vertex) == offsetof(_gref, item),
              "corner words in _gref order");

KtVref KiVertexReferenceCreate(KtVert vertex) noexcept {
  return reinterpret_cast<KtVref>(KiGenericReferenceCreate(vertex));
}

KtVref KiVertexReferenceAppend(KtVref list, KtVref other) noexcept {
  return reinterpret_cast<KtVref>(kv_pg_node_join(reinterpret_cast<_gref *>(list), reinterpret_cast<_gref *>(other)));
}

KtVref KiVertexReferenceRemove(KtVref list, KtVref *removed) noexcept {
  return reinterpret_cast<KtVref>(
      kv_pg_node_take_first(reinterpret_cast<_gref *>(list), reinterpret_cast<_gref **>(removed)));
}

KtStatus KiVertexReferenceDestroy(KtPrim p, KtVref list, KtNat32 flag) noexcept {
  if (!list) return KI_STATUS_OK;
  auto *ring = reinterpret_cast<_gref *>(list);
  const KtStatus status =
      flag ? kv_pg_each_distinct_item(ring, [&](void *v) { return KiVertexDestroy(p, static_cast<KtVert>(v)); })
           : KI_STATUS_OK;
  return status | KiGenericReferenceDestroy(ring, nullptr);
}
