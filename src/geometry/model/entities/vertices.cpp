/*
** Vertices: the call-backs of the standard vertex properties and the
** vertex calls. A vertex is a record of the primitive's vertex layout; the
** ring runs through "next" from the primitive's "verts". Defaults of an
** absent "colour", "screen" or "normal" are answered from the calling
** thread's context, so readers on several threads share nothing.
*/
#include <cstddef>
#include <utility>

#include "geometry/model/entities/entities_private.h"
#include "geometry/model/interp/interp_private.h"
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

struct CallBacks {
  KtNat32 id;
  KvPgCreateFunc create;
  KvPgEntityDefaultFunc default_value;
  uintptr_t interpolation;  // slot 21: 0 none, 1 copy, 2 sum, 3 sum and normalise
};

// The standard vertex properties in declaration order.
constexpr CallBacks kVertex[] = {
    {kScreen, create_screen, default_screen, 2}, {kColour, create_colour, default_colour, 2},
    {1035, nullptr, nullptr, 2},                 {1036, nullptr, nullptr, 1},
    {kCovert, create_covert, nullptr, 0},        {kNormal, create_normal, default_normal, 3},
    {1025, nullptr, nullptr, 2},                 {1026, nullptr, nullptr, 0},
    {1032, nullptr, nullptr, 2},                 {1031, nullptr, nullptr, 2},
    {1033, nullptr, nullptr, 3},                 {1043, nullptr, nullptr, 2},
    {1044, nullptr, nullptr, 2},                 {1045, nullptr, nullptr, 2},
    {1046, nullptr, nullptr, 2},                 {1047, nullptr, nullptr, 2},
    {1048, nullptr, nullptr, 2},                 {1034, nullptr, nullptr, 2},
};

constexpr KtNat32 kSlotCreate = 17, kSlotDefault = 19, kSlotInterpolation = 21;

}  // namespace

KtStatus kv_pg_vertices_start() noexcept {
  KtStatus status = KI_STATUS_OK;
  for (const CallBacks &c : kVertex) {
    if (c.create) status |= KiPropertySetCallBack(c.id, kSlotCreate, reinterpret_cast<KtFunc>(c.create));
    if (c.default_value)
      status |= KiPropertySetCallBack(c.id, kSlotDefault, reinterpret_cast<KtFunc>(c.default_value));
    status |= KiPropertySetCallBack(c.id, kSlotInterpolation, reinterpret_cast<KtFunc>(c.interpolation));
  }
  return status | kv_pg_interpolation_start();  // the two parametric properties have functions of their own
}

// ---- the interface ----

KtVert KiVertexCreate(KtPrim p) noexcept {
  return p ? static_cast<KtVert>(kv_pg_entity_create(p, kKvPgVertex)) : nullptr;
}

KtStatus KiVertexDestroy(KtPrim p, KtVert vertex) noexcept {
  if (!p) return KI_STATUS_OK;
  return vertex ? kv_pg_entity_destroy(p, kKvPgVertex, vertex) : kv_pg_entity_destroy_ring(p, kKvPgVertex);
}

KtStatus KiVertexGetProperty(KtPrim p, KtVert vertex, KtNat32 id, KtData *out) noexcept {
  return p ? kv_pg_entity_get(p, kKvPgVertex, vertex, id, out) : KI_STATUS_OK;
}

KtStatus KiVertexSetProperty(KtPrim p, KtVert vertex, KtNat32 id, const KtData *value) noexcept {
  if (!p) return KI_STATUS_OK;
  void *record = vertex;
  return kv_pg_entity_set(p, kKvPgVertex, &record, id, value);
}

KtStatus KiVertexResetProperty(KtPrim p, KtVert vertex, KtNat32 id) noexcept {
  if (!p) return KI_STATUS_OK;
  // Recomputing the normals of a whole primitive belongs to the normals
  // builder; resetting them to (0, 0, 1) instead would lose them.
  if (!vertex && id == kNormal) return KI_STATUS_NOT_SUPPORTED;
  return kv_pg_entity_reset(p, kKvPgVertex, vertex, id);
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
  if (!list) return other;
  if (!other) return list;
  std::swap(list->next, other->next);
  return other;
}

KtVref KiVertexReferenceRemove(KtVref list, KtVref *removed) noexcept {
  if (!list) {
    if (removed) *removed = nullptr;
    return nullptr;
  }
  KtVref first = list->next;
  if (first == list) {
    if (removed) *removed = list;
    return nullptr;
  }
  list->next = first->next;
  first->next = first;
  if (removed) *removed = first;
  return list;
}

KtStatus KiVertexReferenceDestroy(KtPrim p, KtVref list, KtNat32 flag) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (flag)
    for (KtVref n = list;;) {
      // A vertex named twice is destroyed once: the second would free a freed block.
      bool seen = false;
      for (KtVref m = list; m != n && !seen; m = m->next) seen = m->vertex == n->vertex;
      if (n->vertex && !seen) status |= KiVertexDestroy(p, n->vertex);
      n = n->next;
      if (n == list) break;
    }
  return status | KiGenericReferenceDestroy(reinterpret_cast<_gref *>(list), nullptr);
}
