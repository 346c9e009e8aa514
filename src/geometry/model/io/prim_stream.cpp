/*
** Primitives in the legacy object stream (object type 0x20001) with their
** polygons (0x20003), vertices (0x20004), edges (0x20005) and corner lists
** (0x20006). A primitive is its flags, the mask word count 4 and the four
** 128-bit presence masks (primitive, polygon, edge, vertex), then its
** vertex, polygon and edge lists and every other stored primitive property
** in index order. Ring members' positions and normals travel in bulk with
** the vertex list; every other value travels with its record.
**
** Reading trusts nothing stored: masks are refused unless they name
** declared properties of their own kind, lists must hold records made for
** the primitive being read (a reference into another primitive is refused),
** rings must close, bulk arrays must hold exactly what the list needs, and
** a failure leaves the primitive's lists as they were before that list, so
** destroying it never walks a broken ring. The state of one primitive's
** read or write is the thread's and is saved around each nested primitive.
*/
#include <algorithm>
#include <iterator>
#include <vector>

#include "geometry/model/io/io_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/module.h"
#include "ki/object_io_types.h"

namespace {

constexpr KtNat32 kMaskWords = 4;
constexpr KtNat32 kPrimKinds = 4;  // primitive, polygon, edge, vertex
constexpr KtNat32 kLongestCornerRing = 1u << 20;
// Flags about this process's hold on a primitive, never taken from a file:
// a stored "protected" would make the primitive read impossible to destroy.
constexpr KtNat32 kNotFromFiles = KI_PRIM_FLAG_PROTECTED | KI_PRIM_FLAG_BOUNDS_VALID;

// Read in place from the thread pointer (initial-exec): every record read asks for it.
constinit thread_local KvPgIoState t_state __attribute__((tls_model("initial-exec"))){};

// Saves the enclosing primitive's state, and so its made records, around a nested one.
using Nested = KvPgIoScope;

bool made_here(void *record) noexcept { return record && t_state.made && t_state.made->records.contains(record); }
void note_made(void *record) noexcept {
  if (!record || !t_state.made) return;
  try {
    t_state.made->records.insert(record);
  } catch (...) {
    // out of memory: the record is refused where it is named
  }
}
void forget_made(void *record) noexcept {
  if (t_state.made) t_state.made->records.erase(record);
}

KtEntityContents *layout_of(KtPrim p, KtNat32 kind) noexcept { return p->contents->entities[kind - 1]; }
KtInt32 offset_of(KtPrim p, KtNat32 id) noexcept {
  const KtEntityContents *l = layout_of(p, kv_pg_kind_of(id));
  return l->entries[kv_pg_index_of(id)].offset;
}
void *link(KtPrim p, void *record, KtNat32 id) noexcept {
  const KtInt32 at = offset_of(p, id);
  return at < 0 || !record ? nullptr : kv_rec_load<void *>(record, at);
}
void set_link(KtPrim p, void *record, KtNat32 id, void *to) noexcept {
  const KtInt32 at = offset_of(p, id);
  if (at >= 0 && record) kv_rec_store<void *>(record, at, to);
}

// ---- reference properties ----

// The object type of each pointer property that is stored as references, and how many.
struct RefForm {
  KtNat32 id, type_word, count;
};
constexpr RefForm kRefForms[] = {
    {KI_PROP_PRIM_NEXT, kKvPgPrimRef, 1}, {KI_PROP_PRIM_PARENT, kKvPgPrimRef, 1},
    {520, kKvPgPolyRef, 1},  {KI_PROP_POLY_VREFS, kKvPgVrefRef, 1}, {KI_PROP_POLY_CLIPPED, kKvPgVrefRef, 1},
    {513, kKvPgPrimRef, 1},  {529, kKvPgEdgeRef, 1},
    {771, kKvPgVrefRef, 1},  {776, kKvPgVrefRef, 1},  {772, kKvPgPolyRef, 2}, {775, kKvPgEdgeRef, 2},
    {1029, kKvPgVertRef, 1},
    {KI_PROP_PRIM_PREFS, kKvPgListRef, 1}, {KI_PROP_PRIM_ANCESTORS, kKvPgListRef, 1},
};

const RefForm *ref_form() noexcept { return kv_pg_io_current_row(kRefForms); }

KtStatus refs_write(KtPrim p, void *record, void *stream) noexcept {
  const RefForm *f = ref_form();
  const KvPgCurrentProperty c = kv_pg_current_property();  // nested records overwrite the thread's
  const KtEntityContents *l = p->contents->entities[c.kind_index];
  if (!f || !kv_pg_layout_stores(l, c.index)) return KI_STATUS_OK;
  const KtInt32 at = l->entries[c.index].offset;
  for (KtNat32 i = 0; i < f->count; ++i) {
    void *to = kv_rec_load<void *>(record, at + KtInt32(i * sizeof(void *)));
    const KtStatus status = kv_pg_io_put(f->type_word, &to, stream);
    if (KI_FAILED(status)) return status;
  }
  return KI_STATUS_OK;
}

// References read are kept only when every one names a record of this
// primitive (a primitive reference may name any primitive but is checked
// by its own read).
KtStatus refs_read(KtPrim p, void *record, void *stream) noexcept {
  const RefForm *f = ref_form();
  const KvPgCurrentProperty c = kv_pg_current_property();  // nested records overwrite the thread's
  const KtEntityContents *l = p->contents->entities[c.kind_index];
  if (!f || !kv_pg_layout_stores(l, c.index)) return KI_STATUS_OK;
  void *to[2] = {nullptr, nullptr};
  for (KtNat32 i = 0; i < f->count; ++i) {
    const KtStatus status = kv_pg_io_get(f->type_word, &to[i], stream);
    if (KI_FAILED(status)) return status;
    if (to[i] && f->type_word != kKvPgPrimRef && f->type_word != kKvPgListRef && !made_here(to[i]))
      return KI_STATUS_FAIL;
  }
  if (f->id == 513) to[0] = p;  // a polygon's owner is the primitive it is read into
  for (KtNat32 i = 0; i < f->count; ++i)
    kv_rec_store<void *>(record, l->entries[c.index].offset + KtInt32(i * sizeof(void *)), to[i]);
  return KI_STATUS_OK;
}

KtStatus prim_refs_write(KtPrim p, void *stream) noexcept { return refs_write(p, p->record, stream); }
KtStatus prim_refs_read(KtPrim p, void *stream) noexcept { return refs_read(p, p->record, stream); }
KtStatus entity_refs_write(KtPrim p, void *record, void *stream, KtNat32) noexcept {
  return refs_write(p, record, stream);
}
KtStatus entity_refs_read(KtPrim p, void *record, void *stream, KtNat32) noexcept {
  return refs_read(p, record, stream);
}

// ---- lists ----

// The records of a ring from its head along next, at most limit of them;
// false when the walk does not come back to the head.
bool ring(KtPrim p, void *head, KtNat32 next, std::vector<void *> *out, size_t limit = SIZE_MAX) noexcept {
  out->clear();
  if (!head) return true;
  if (offset_of(p, next) < 0) {
    out->push_back(head);
    return true;
  }
  void *r = head;
  do {
    if (!r || out->size() >= limit) return false;
    out->push_back(r);
    r = link(p, r, next);
  } while (r != head);
  return true;
}

struct ListForm {
  KtNat32 list, next, kind, ref;
};
constexpr ListForm kVerts{KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, KI_PROP_KIND_VERTEX, kKvPgVertRef};
constexpr ListForm kPolys{KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, KI_PROP_KIND_POLYGON, kKvPgPolyRef};
constexpr ListForm kEdges{KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_KIND_EDGE, kKvPgEdgeRef};

bool both_hold(KtPrim p, KtNat32 id) noexcept { return kv_pg_io_written(p->contents, t_state.output, id); }

KtStatus list_write(const ListForm &f, KtPrim p, void *stream) noexcept {
  void *head = link(p, p->record, f.list);
  if (offset_of(p, f.next) < 0) return kv_pg_io_put(f.ref, &head, stream);
  std::vector<void *> members;
  try {
    if (!ring(p, head, f.next, &members)) return KI_STATUS_FAIL;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtDataObjectArray a{KtNat32(members.size()), f.ref, members.data()};
  KtStatus status = kv_pg_io_put(KI_DATA_OBJECT_ARRAY, &a, stream);
  if (KI_FAILED(status) || members.empty() || f.kind != KI_PROP_KIND_VERTEX) return status;
  // Positions and normals of the ring, then the (vertex, covert) pairs.
  const KtInt32 world = both_hold(p, KI_PROP_VERT_WORLD) ? offset_of(p, KI_PROP_VERT_WORLD) : -1;
  const KtInt32 normal = both_hold(p, KI_PROP_VERT_NORMAL) ? offset_of(p, KI_PROP_VERT_NORMAL) : -1;
  const KtInt32 covert = both_hold(p, 1029) ? offset_of(p, 1029) : -1;
  try {
    if (world >= 0 || normal >= 0) {
      std::vector<KtFloat> values;
      values.reserve(members.size() * 6);
      for (void *v : members)
        for (KtInt32 at : {world, normal})
          if (at >= 0)
            for (int k = 0; k < 3; ++k) values.push_back(kv_rec_load<KtFloat>(v, at + 4 * k));
      KtDataObjectArray fa{KtNat32(values.size()), KI_DATA_OBJECT_FLOAT, values.data()};
      status |= kv_pg_io_put(KI_DATA_OBJECT_ARRAY, &fa, stream);
      if (KI_FAILED(status)) return status;
    }
    if (covert >= 0) {
      std::vector<void *> pairs;
      for (void *v : members)
        if (void *c = kv_rec_load<void *>(v, covert); c != v) pairs.push_back(v), pairs.push_back(c);
      KtDataObjectArray pa{KtNat32(pairs.size()), kKvPgVertRef, pairs.data()};
      status |= kv_pg_io_put(KI_DATA_OBJECT_ARRAY, &pa, stream);
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  return status;
}

// A read array released on every exit.
struct ReadArray {
  KtDataObjectArray a{};
  ~ReadArray() { kv_pg_io_release(&a); }
  void *at(KtNat32 i) const noexcept { return static_cast<void **>(a.elements)[i]; }
  // Elements of exactly the type word (references stay references). Plain
  // values are asked for as such, so elements stored by reference are
  // refused before any is made: the release frees the block alone, never
  // what an element by reference points at.
  KtStatus get(KtNat32 element, void *stream) noexcept {
    const KtNat32 plain = (element & KI_DATA_OBJECT_BY_REFERENCE) ? 0 : KI_DATA_OBJECT_BY_VALUE;
    const KtStatus status =
        kv_pg_io_get(KI_DATA_OBJECT_ARRAY | plain | (element & KI_DATA_OBJECT_ID_MASK), &a, stream);
    if (KI_FAILED(status)) return status;
    return a.type_word == element && (a.count == 0 || a.elements) ? status : KI_STATUS_FAIL;
  }
};

KtStatus list_read(const ListForm &f, KtPrim p, void *stream) noexcept {
  const bool file_has = [&] {
    const KtEntityContents *l = kv_pg_layout(t_state.file, KI_PROP_KIND_PRIMITIVE);
    return l && kv_pg_mask_has(l->mask, kv_pg_index_of(f.list));
  }();
  if (!file_has) return KI_STATUS_OK;
  if (offset_of(p, f.next) < 0) {
    void *head = nullptr;
    const KtStatus status = kv_pg_io_get(f.ref, &head, stream);
    if (KI_FAILED(status)) return status;
    if (head && !made_here(head)) return KI_STATUS_FAIL;
    set_link(p, p->record, f.list, head);
    return status;
  }
  ReadArray members;
  KtStatus status = members.get(f.ref, stream);
  if (KI_FAILED(status)) return status;
  const KtNat32 n = members.a.count;
  if (n && !members.a.elements) return KI_STATUS_FAIL;
  for (KtNat32 i = 0; i < n; ++i)
    if (!made_here(members.at(i))) return KI_STATUS_FAIL;
  ReadArray values, pairs;
  if (f.kind == KI_PROP_KIND_VERTEX && n) {
    const KtEntityContents *fv = kv_pg_layout(t_state.file, KI_PROP_KIND_VERTEX);
    const bool world = kv_pg_mask_has(fv->mask, kv_pg_index_of(KI_PROP_VERT_WORLD));
    const bool normal = kv_pg_mask_has(fv->mask, kv_pg_index_of(KI_PROP_VERT_NORMAL));
    if (world || normal) {
      status |= values.get(KI_DATA_OBJECT_FLOAT, stream);
      if (KI_FAILED(status)) return status;
      if (values.a.count != uint64_t(n) * 3 * (world + normal) || !values.a.elements) return KI_STATUS_FAIL;
      const auto *x = static_cast<const KtFloat *>(values.a.elements);
      for (KtNat32 i = 0; i < n; ++i)
        for (KtNat32 id : {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL}) {
          if (!(id == KI_PROP_VERT_WORLD ? world : normal)) continue;
          const KtInt32 at = offset_of(p, id);
          for (int k = 0; k < 3; ++k, ++x)
            if (at >= 0) kv_rec_store<KtFloat>(members.at(i), at + 4 * k, *x);
        }
    }
    if (kv_pg_mask_has(fv->mask, kv_pg_index_of(1029))) {
      status |= pairs.get(kKvPgVertRef, stream);
      if (KI_FAILED(status)) return status;
      if (pairs.a.count % 2 || (pairs.a.count && !pairs.a.elements)) return KI_STATUS_FAIL;
      for (KtNat32 i = 0; i < pairs.a.count; ++i)
        if (!made_here(pairs.at(i))) return KI_STATUS_FAIL;
    }
  }
  // Link in array order; a record named twice would leave the ring short.
  for (KtNat32 i = 0; i < n; ++i) set_link(p, members.at(i), f.next, members.at((i + 1) % n));
  std::vector<void *> check;
  try {
    if (n && (!ring(p, members.at(0), f.next, &check, n) || check.size() != n)) return KI_STATUS_FAIL;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const KtInt32 covert = offset_of(p, 1029);
  for (KtNat32 i = 0, k = 0; f.kind == KI_PROP_KIND_VERTEX && covert >= 0 && i < n && k < pairs.a.count; ++i)
    if (members.at(i) == pairs.at(k)) {
      kv_rec_store<void *>(members.at(i), covert, pairs.at(k + 1));
      k += 2;
    }
  set_link(p, p->record, f.list, n ? members.at(0) : nullptr);
  return status;
}

KtStatus verts_write(KtPrim p, void *s) noexcept { return list_write(kVerts, p, s); }
KtStatus polys_write(KtPrim p, void *s) noexcept { return list_write(kPolys, p, s); }
KtStatus edges_write(KtPrim p, void *s) noexcept { return list_write(kEdges, p, s); }
KtStatus verts_read(KtPrim p, void *s) noexcept { return list_read(kVerts, p, s); }
KtStatus polys_read(KtPrim p, void *s) noexcept { return list_read(kPolys, p, s); }
KtStatus edges_read(KtPrim p, void *s) noexcept { return list_read(kEdges, p, s); }

// ---- entity records ----

// Ring members keep their standard values in the lists' bulk arrays.
bool excluded(KtNat32 kind, KtNat32 index, bool ring_member) noexcept {
  const KtNat32 id = kind << 8 | index;
  if (kind == KI_PROP_KIND_VERTEX)
    return id == KI_PROP_VERT_NEXT ||
           (ring_member && (id == KI_PROP_VERT_WORLD || id == 1029 || id == KI_PROP_VERT_NORMAL));
  if (kind == KI_PROP_KIND_POLYGON) return id == KI_PROP_POLY_NEXT;
  return id == KI_PROP_EDGE_NEXT;
}

KtStatus record_write(KtNat32 kind, void *record, _KtStream *s) noexcept {
  KtPrim p = t_state.writing;
  if (!p || !record) return KI_STATUS_FAIL;
  const KtEntityContents *l = layout_of(p, kind);
  const KtEntityContents *filter = kv_pg_layout(t_state.output, kind);
  const bool ring_member = kv_pg_layout_stores(l, kv_pg_index_of(kind == KI_PROP_KIND_VERTEX ? KI_PROP_VERT_NEXT : 0));
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < l->present_count; ++i) {
    const KtNat32 index = l->present[i];
    if (excluded(kind, index, ring_member) || (filter && !kv_pg_layout_stores(filter, index))) continue;
    status |= kv_pg_io_write_property(kind - 1, index, p, record, s);
    if (KI_FAILED(status)) return status;
  }
  return status;
}

// The same walk over the file's layout of the kind.
KtStatus record_read(KtNat32 kind, void *record, _KtStream *s) noexcept {
  KtPrim p = t_state.reading;
  const KtEntityContents *file = kv_pg_layout(t_state.file, kind);
  if (!p || !record || !file) return KI_STATUS_FAIL;
  const bool ring_member = kind == KI_PROP_KIND_VERTEX && kv_pg_mask_has(file->mask, kv_pg_index_of(KI_PROP_VERT_NEXT));
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 i = 0; i < file->present_count; ++i) {
    const KtNat32 index = file->present[i];
    if (excluded(kind, index, ring_member)) continue;
    status |= kv_pg_io_read_property(kind - 1, index, p, record, s);
    if (KI_FAILED(status)) return status;
  }
  return status;
}

// A corner ring may not run off or name anything but this primitive's vertices.
bool corners_sound(void *head) noexcept {
  auto *node = static_cast<KtVref>(head);
  for (KtNat32 n = 0; node && n < kLongestCornerRing; ++n) {
    if (!node->vertex || !made_here(node->vertex)) return false;
    node = node->next;
    if (node == head) return true;
  }
  return !head;
}

KtStatus vert_encode(void *o, _KtStream *s) noexcept { return record_write(KI_PROP_KIND_VERTEX, o, s); }
KtStatus vert_decode(void *o, _KtStream *s) noexcept { return record_read(KI_PROP_KIND_VERTEX, o, s); }
KtStatus edge_encode(void *o, _KtStream *s) noexcept { return record_write(KI_PROP_KIND_EDGE, o, s); }
KtStatus edge_decode(void *o, _KtStream *s) noexcept { return record_read(KI_PROP_KIND_EDGE, o, s); }
KtStatus poly_encode(void *o, _KtStream *s) noexcept { return record_write(KI_PROP_KIND_POLYGON, o, s); }
KtStatus poly_decode(void *o, _KtStream *s) noexcept {
  const KtStatus status = record_read(KI_PROP_KIND_POLYGON, o, s);
  KtPrim p = t_state.reading;
  for (KtNat32 id : {KI_PROP_POLY_VREFS, KI_PROP_POLY_CLIPPED}) {
    if (!p || offset_of(p, id) < 0) continue;
    if (!corners_sound(link(p, o, id))) {
      set_link(p, o, id, nullptr);  // its nodes stay with the corner free list
      return status | KI_STATUS_FAIL;
    }
  }
  return status;
}

void *vert_allocate(KtNat32) noexcept {
  void *v = t_state.reading ? KiVertexCreate(t_state.reading) : nullptr;
  note_made(v);
  return v;
}
void *poly_allocate(KtNat32) noexcept {
  void *q = t_state.reading ? KiPolygonCreate(t_state.reading) : nullptr;
  note_made(q);
  return q;
}
void *edge_allocate(KtNat32) noexcept {
  void *e = t_state.reading ? KiEdgeCreate(t_state.reading) : nullptr;
  note_made(e);
  return e;
}
// Records of a failed read are not yet on any ring; their links are dropped
// so that destroying them frees nothing they do not own.
void vert_free(void *v) noexcept {
  forget_made(v);
  if (t_state.reading) KiVertexDestroy(t_state.reading, static_cast<KtVert>(v));
}
void poly_free(void *q) noexcept {
  forget_made(q);
  if (!t_state.reading) return;
  for (KtNat32 id : {KI_PROP_POLY_VREFS, KI_PROP_POLY_CLIPPED}) set_link(t_state.reading, q, id, nullptr);
  KiPolygonDestroy(t_state.reading, static_cast<KtPoly>(q));
}
void edge_free(void *e) noexcept {
  forget_made(e);
  if (!t_state.reading) return;
  for (KtNat32 id : {771u, 776u}) set_link(t_state.reading, e, id, nullptr);
  KiEdgeDestroy(t_state.reading, static_cast<KtEdge>(e));
}

// Corner lists: the whole ring as one array of vertices, or, when edges
// name single corners, each node with its successor.
bool single_corners_written(KtPrim p) noexcept {
  return p && kv_pg_io_written(p->contents, t_state.output, KI_PROP_PRIM_EDGES) &&
         kv_pg_io_written(p->contents, t_state.output, 771);
}
bool single_corners_read() noexcept {
  const KtEntityContents *prim = kv_pg_layout(t_state.file, KI_PROP_KIND_PRIMITIVE);
  const KtEntityContents *edge = kv_pg_layout(t_state.file, KI_PROP_KIND_EDGE);
  return prim && edge && kv_pg_mask_has(prim->mask, kv_pg_index_of(KI_PROP_PRIM_EDGES)) &&
         kv_pg_mask_has(edge->mask, kv_pg_index_of(771));
}

KtStatus vref_encode(void *o, _KtStream *s) noexcept {
  auto *node = static_cast<KtVref>(o);
  if (!node) return KI_STATUS_OK;
  if (single_corners_written(t_state.writing)) {
    KtStatus status = kv_pg_io_put(kKvPgVrefRef, &node->next, s);
    return KI_FAILED(status) ? status : status | kv_pg_io_put(kKvPgVertRef, &node->vertex, s);
  }
  std::vector<void *> vertices;
  try {
    KtVref r = node;
    do {
      vertices.push_back(r->vertex);
      r = r->next;
    } while (r && r != node && vertices.size() < kLongestCornerRing);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtDataObjectArray a{KtNat32(vertices.size()), kKvPgVertRef, vertices.data()};
  return kv_pg_io_put(KI_DATA_OBJECT_ARRAY, &a, s);
}

KtStatus vref_decode(void *o, _KtStream *s) noexcept {
  auto *node = static_cast<KtVref>(o);
  if (!node) return KI_STATUS_FAIL;
  node->next = node;
  if (single_corners_read()) {
    KtVref next = nullptr;
    KtVert vertex = nullptr;
    KtStatus status = kv_pg_io_get(kKvPgVrefRef, &next, s);
    if (KI_FAILED(status)) return status;
    status |= kv_pg_io_get(kKvPgVertRef, &vertex, s);
    if (KI_FAILED(status)) return status;
    if (!next || !made_here(next) || !made_here(vertex)) return KI_STATUS_FAIL;
    node->next = next, node->vertex = vertex;
    return status;
  }
  // A ring of a few corners, all named before, comes without a block of its own.
  void *room[16];
  KtNat32 element = 0, n = 0;
  ReadArray vertices;
  KtStatus status = kv_pg_io_get_into(KI_DATA_OBJECT_ARRAY | KI_OBJECT_GEOMETRY_VERTEX, room, KtNat32(std::size(room)),
                                      &element, &n, s);
  void *const *named = room;
  if (status == KI_STATUS_OK) {
    if (element != kKvPgVertRef) return KI_STATUS_FAIL;  // as ReadArray::get refuses it
  } else {
    status = vertices.get(kKvPgVertRef, s);
    if (KI_FAILED(status)) return status;
    n = vertices.a.count;
    named = static_cast<void *const *>(vertices.a.elements);
  }
  if (!n || !named) return KI_STATUS_FAIL;
  node->vertex = static_cast<KtVert>(named[0]);
  KtVref tail = node;
  for (KtNat32 i = 1; i < n; ++i) {
    // No number names these nodes, so no reference can reach them: they stay out of the made set.
    KtVref more = KiVertexReferenceCreate(static_cast<KtVert>(named[i]));
    if (!more) return KI_STATUS_NO_MEMORY;  // the ring read so far stays closed, for its release
    more->next = node;  // in stored order, the ring closed at every step
    tail->next = more;
    tail = more;
  }
  return status;
}

void *vref_allocate(KtNat32) noexcept {
  void *node = KiVertexReferenceCreate(nullptr);
  note_made(node);
  return node;
}
void vref_free(void *node) noexcept {
  forget_made(node);
  auto *n = static_cast<KtVref>(node);
  n->next = n;  // this node alone: its successor may belong to a ring read well
  KiVertexReferenceDestroy(nullptr, n, 0);
}

// ---- primitive reference lists ----

// The primitives in list order, as one array of primitive references.
KtStatus list_encode(void *o, _KtStream *s) noexcept {
  auto list = static_cast<KtPrimRef>(o);
  if (!list) return KI_STATUS_OK;
  std::vector<void *> members;
  try {
    kv_pg_each_ref(list, [&](KtPrimRef n) { members.push_back(n->primitive); });
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  KtDataObjectArray a{KtNat32(members.size()), kKvPgPrimRef, members.data()};
  return kv_pg_io_put(KI_DATA_OBJECT_ARRAY, &a, s);
}

// The allocated node is the list's handle, its last node: it takes the
// last primitive and the others go before it in stored order. A node that
// cannot be had fails the read, the list made so far closed for its release.
KtStatus list_decode(void *o, _KtStream *s) noexcept {
  auto handle = static_cast<KtPrimRef>(o);
  if (!handle) return KI_STATUS_FAIL;
  handle->next = handle;
  ReadArray members;
  const KtStatus status = members.get(kKvPgPrimRef, s);
  if (KI_FAILED(status)) return status;
  const KtNat32 n = members.a.count;
  if (!n) return KI_STATUS_FAIL;  // an empty list is stored as a null reference
  for (KtNat32 i = 0; i < n; ++i)
    if (!members.at(i)) return KI_STATUS_FAIL;
  handle->primitive = static_cast<KtPrim>(members.at(n - 1));
  KtPrimRef tail = handle;  // the node before the handle
  for (KtNat32 i = 0; i + 1 < n; ++i) {
    KtPrimRef node = KiPrimitiveReferenceCreate(static_cast<KtPrim>(members.at(i)));
    if (!node) return KI_STATUS_NO_MEMORY;
    node->next = handle;
    if (tail == handle) handle->next = node;
    else tail->next = node;
    tail = node;
  }
  return status;
}

void *list_allocate(KtNat32) noexcept {
  KtPrimRef node = KiPrimitiveReferenceCreate(nullptr);
  if (node) node->next = node;
  return node;
}
// References only: the primitives named belong to their own reads.
void list_free(void *o) noexcept { KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(o), 0); }

// ---- the primitive ----

KtContents output_contents() noexcept {
  kv_pg_vars *v = kv_pg_module();
  return v ? static_cast<KtContents>(v->write_contents) : nullptr;
}

// The top-level primitive of a tree starts its members' references afresh,
// so nothing can name a record of another primitive. A writer sizes the
// tables for its lists; a reader's numbers live in its stream's own array,
// so its tables are only emptied.
void reset_member_tables(KtPrim p, uint64_t expected) noexcept {
  if (t_state.top || KI_PRIM_KIND(p->flags) > 8) return;
  t_state.top = p;
  for (KtNat32 type : {KI_OBJECT_GEOMETRY_POLYGON, KI_OBJECT_GEOMETRY_EDGE, KI_OBJECT_GEOMETRY_VERTEX,
                       KI_OBJECT_GEOMETRY_CORNER_LIST})
    kv_pg_io_reset_pointer_table(type, expected);
}

// The longest list a primitive holds, by its counts.
uint64_t largest_list(KtPrim p) noexcept {
  uint64_t most = 0;
  std::vector<void *> members;
  for (const ListForm *f : {&kVerts, &kPolys, &kEdges}) {
    try {
      if (ring(p, link(p, p->record, f->list), f->next, &members)) most = std::max<uint64_t>(most, members.size());
    } catch (...) {
      break;
    }
  }
  return 4 * most;  // corners: a few per polygon
}

KtNat32 stored_flags(KtPrim p) noexcept {
  KtNat32 flags = p->flags;
  if (!kv_pg_io_written(p->contents, t_state.output, KI_PROP_PRIM_RETAINED)) flags &= ~KI_PRIM_FLAG_RETAINED;
  if (!kv_pg_io_written(p->contents, t_state.output, KI_PROP_PRIM_EDGES)) flags &= ~KI_PRIM_FLAG_EDGES;
  return flags;
}

constexpr KtNat32 kLists[] = {KI_PROP_PRIM_VERTS, KI_PROP_PRIM_POLYS, KI_PROP_PRIM_EDGES};
bool is_list(KtNat32 index) noexcept {
  for (KtNat32 id : kLists)
    if (kv_pg_index_of(id) == index) return true;
  return false;
}

KtStatus prim_encode(void *o, _KtStream *s) noexcept {
  auto p = static_cast<KtPrim>(o);
  if (!p || !kv_pg_module() || kv_pg_io_is_shell(p)) return KI_STATUS_FAIL;
  if (kv_pg_primitive_is_proxy(p)) {  // the stream holds what it stands for
    KtPrimRef real = kv_pg_primitive_proxy_get_primitive(p);
    KtStatus status = KI_STATUS_OK;
    kv_pg_each_ref(real, [&](KtPrimRef n) {
      if (n->primitive && !KI_FAILED(status)) status |= prim_encode(n->primitive, s);
    });
    if (real) KiPrimitiveReferenceDestroy(real, 0);
    return status;
  }
  Nested nested;
  t_state.writing = p;
  t_state.output = output_contents();
  reset_member_tables(p, t_state.top ? 0 : largest_list(p));
  KtNat32 words[2] = {stored_flags(p), kMaskWords};
  KtStatus status = KI_STATUS_OK;
  for (KtNat32 &w : words)
    if (KI_FAILED(status |= kv_pg_io_put(KI_DATA_OBJECT_NAT32, &w, s))) return status;
  for (KtNat32 kind = 1; kind <= kPrimKinds; ++kind) {
    const KtEntityContents *l = layout_of(p, kind), *filter = kv_pg_layout(t_state.output, kind);
    for (KtNat32 k = 0; k < kMaskWords; ++k) {
      KtNat32 w = l->mask[k] & (filter ? filter->mask[k] : ~0u);
      if (KI_FAILED(status |= kv_pg_io_put(KI_DATA_OBJECT_NAT32, &w, s))) return status;
    }
  }
  for (KtNat32 id : kLists)
    if (both_hold(p, id) && KI_FAILED(status |= kv_pg_io_write_property(0, kv_pg_index_of(id), p, p->record, s)))
      return status;
  const KtEntityContents *l = layout_of(p, KI_PROP_KIND_PRIMITIVE);
  for (KtNat32 i = 0; i < l->present_count; ++i) {
    const KtNat32 index = l->present[i];
    if (is_list(index) || !both_hold(p, KI_PROP_KIND_PRIMITIVE << 8 | index)) continue;
    if (KI_FAILED(status |= kv_pg_io_write_property(0, index, p, p->record, s))) return status;
  }
  return status;
}

// The stored masks, refused unless each names only declared properties of its kind.
KtContents file_contents(const KtNat32 masks[kPrimKinds][kMaskWords]) noexcept {
  for (KtNat32 kind = 1; kind <= kPrimKinds; ++kind)
    for (KtNat32 index = 0; index < kv_pg_max_props(); ++index) {
      if (!kv_pg_mask_has(masks[kind - 1], index)) continue;
      const KtPropertyDescriptor *d = kv_pg_descriptor(kind - 1, index);
      if (!d || !d->declared) return nullptr;
    }
  return kv_pg_contents_of_masks(masks);
}

KtStatus prim_decode(void *o, _KtStream *s) noexcept {
  auto p = static_cast<KtPrim>(o);
  if (!p || !kv_pg_module()) return KI_STATUS_FAIL;
  KtNat32 flags = 0, n = 0;
  KtStatus status = kv_pg_io_get(KI_DATA_OBJECT_NAT32, &flags, s);
  if (KI_FAILED(status) || KI_FAILED(status |= kv_pg_io_get(KI_DATA_OBJECT_NAT32, &n, s))) return status;
  if (n > kMaskWords) return KI_STATUS_FAIL;  // beyond the four words a mask has
  KtNat32 masks[kPrimKinds][kMaskWords];
  kv_pg_default_property_masks(masks);
  for (KtNat32 kind = 0; kind < kPrimKinds; ++kind)
    for (KtNat32 k = 0; k < n; ++k)
      if (KI_FAILED(status |= kv_pg_io_get(KI_DATA_OBJECT_NAT32, &masks[kind][k], s))) return status;
  const KtContents file = file_contents(masks);
  if (KI_FAILED(status |= kv_pg_io_lay_out(p, flags, file))) return status;
  Nested nested;
  KvPgMade made;
  t_state.made = &made;
  t_state.full = false;
  t_state.reading = p;
  t_state.file = file;
  reset_member_tables(p, 0);
  const KtEntityContents *fl = layout_of(p, KI_PROP_KIND_PRIMITIVE);
  for (KtNat32 id : kLists)
    if (KI_FAILED(status |= kv_pg_io_read_property(0, kv_pg_index_of(id), p, p->record, s))) return status;
  const KtEntityContents *stored = file->entities[0];
  for (KtNat32 i = 0; i < stored->present_count; ++i) {
    const KtNat32 index = stored->present[i];
    if (is_list(index) || !kv_pg_layout_stores(fl, index)) continue;
    if (KI_FAILED(status |= kv_pg_io_read_property(0, index, p, p->record, s))) return status;
  }
  return status | kv_pg_io_finish_read(p, file, "KiObjectRead");
}

void *prim_allocate(KtNat32) noexcept {
  kv_pg_vars *v = kv_pg_module();
  if (!v || !v->primitives) return nullptr;
  auto *p = static_cast<_KtPrim *>(KiFreeListAllocate(v->primitives));
  if (p) *p = {v->default_contents, nullptr, 0, 0, nullptr};
  kv_pg_live_add(p);
  return p;
}

// A primitive whose read failed: its lists were set only once sound.
void prim_free(void *o) noexcept {
  auto p = static_cast<KtPrim>(o);
  if (!p) return;
  if (!p->record) {
    kv_pg_live_remove(p);
    KiFreeListDeallocate(kv_pg_module()->primitives, p);
    return;
  }
  KiPrimitiveDestroy(p);
}

// ---- declaration ----

const KvObjectTypeRow kTypes[] = {
    {KI_OBJECT_GEOMETRY_PRIMITIVE, prim_encode, prim_decode, prim_allocate, prim_free, false},
    {KI_OBJECT_GEOMETRY_POLYGON, poly_encode, poly_decode, poly_allocate, poly_free, true},
    {KI_OBJECT_GEOMETRY_VERTEX, vert_encode, vert_decode, vert_allocate, vert_free, true},
    {KI_OBJECT_GEOMETRY_EDGE, edge_encode, edge_decode, edge_allocate, edge_free, true},
    {KI_OBJECT_GEOMETRY_CORNER_LIST, vref_encode, vref_decode, vref_allocate, vref_free, false},
    {KI_OBJECT_GEOMETRY_REFERENCE_LIST, list_encode, list_decode, list_allocate, list_free, false},
};

KtStatus declare_types() noexcept { return kv_object_types_declare(kTypes); }

void install_property_call_backs() noexcept {
  struct Row {
    KtNat32 id;
    KtFunc read, write;
  };
  const Row prim[] = {
      {KI_PROP_PRIM_VERTS, reinterpret_cast<KtFunc>(verts_read), reinterpret_cast<KtFunc>(verts_write)},
      {KI_PROP_PRIM_POLYS, reinterpret_cast<KtFunc>(polys_read), reinterpret_cast<KtFunc>(polys_write)},
      {KI_PROP_PRIM_EDGES, reinterpret_cast<KtFunc>(edges_read), reinterpret_cast<KtFunc>(edges_write)},
      {KI_PROP_PRIM_PROCCLASS, reinterpret_cast<KtFunc>(kv_pg_procclass_stream_read),
       reinterpret_cast<KtFunc>(kv_pg_procclass_stream_write)},
  };
  for (const Row &r : prim) {
    KiPropertySetCallBack(r.id, KI_PROPERTY_SLOT_STREAM_READ, r.read);
    KiPropertySetCallBack(r.id, KI_PROPERTY_SLOT_STREAM_WRITE, r.write);
  }
  for (const RefForm &f : kRefForms) {
    const bool is_prim = kv_pg_kind_of(f.id) == KI_PROP_KIND_PRIMITIVE;
    KiPropertySetCallBack(f.id, kv_pg_io_value_slot(KI_PROPERTY_SLOT_STREAM_READ, f.id),
                          is_prim ? reinterpret_cast<KtFunc>(prim_refs_read) : reinterpret_cast<KtFunc>(entity_refs_read));
    KiPropertySetCallBack(f.id, kv_pg_io_value_slot(KI_PROPERTY_SLOT_STREAM_WRITE, f.id),
                          is_prim ? reinterpret_cast<KtFunc>(prim_refs_write) : reinterpret_cast<KtFunc>(entity_refs_write));
  }
}

void report_missing(const char *operation) noexcept {
  KiDiagnosticBegin(KI_STATUS_FAIL, KI_GEOMETRY_MSG_NO_OBJECT_MODULE, KI_MODULE_GEOMETRY);
  KiDiagnosticString(operation);
  KiDiagnosticEnd();
}

bool g_declared = false;

}  // namespace

KvPgIoState &kv_pg_io_state() noexcept { return t_state; }

bool kv_pg_io_made_here(void *record) noexcept { return made_here(record); }
bool kv_pg_io_take_corners(void *head) noexcept {
  if (!t_state.made) return true;
  auto *node = static_cast<KtVref>(head);
  try {
    for (KtNat32 n = 0; node && n < kLongestCornerRing; ++n) {  // sound: the walk comes back to head
      t_state.made->corners.insert(node);
      if ((node = node->next) == head) break;
    }
  } catch (...) {
    return false;
  }
  return true;
}
bool kv_pg_io_corner_taken(void *node) noexcept { return node && t_state.made && t_state.made->corners.contains(node); }
bool kv_pg_io_closed_here(void *record) noexcept {
  return made_here(record) && std::find(t_state.made->open.begin(), t_state.made->open.end(), record) == t_state.made->open.end();
}
bool kv_pg_io_listed(KtNat32 kind, void *record) noexcept {
  KtPrim p = t_state.reading;
  if (!p || !record) return false;
  const KtNat32 next = kind == KI_PROP_KIND_POLYGON ? KI_PROP_POLY_NEXT : kind == KI_PROP_KIND_EDGE ? KI_PROP_EDGE_NEXT
                                                                                                     : KI_PROP_VERT_NEXT;
  const KtNat32 list = kind == KI_PROP_KIND_POLYGON ? KI_PROP_PRIM_POLYS : kind == KI_PROP_KIND_EDGE ? KI_PROP_PRIM_EDGES
                                                                                                     : KI_PROP_PRIM_VERTS;
  if (offset_of(p, list) < 0) return false;
  return offset_of(p, next) >= 0 ? link(p, record, next) != nullptr : link(p, p->record, list) == record;
}
bool kv_pg_io_inside_record() noexcept { return t_state.made && !t_state.made->open.empty(); }
bool kv_pg_io_open(void *record) noexcept {
  if (!t_state.made) return true;
  try {
    t_state.made->open.push_back(record);
  } catch (...) {
    return false;
  }
  return true;
}
void kv_pg_io_close(void *record) noexcept {
  if (!t_state.made) return;
  std::vector<void *> &open = t_state.made->open;
  if (auto at = std::find(open.rbegin(), open.rend(), record); at != open.rend()) open.erase(std::next(at).base());
}

void *kv_pg_io_make(KtNat32 kind) noexcept {
  switch (kind) {
    case KI_PROP_KIND_POLYGON: return poly_allocate(0);
    case KI_PROP_KIND_EDGE: return edge_allocate(0);
    case KI_PROP_KIND_VERTEX: return vert_allocate(0);
    default: return vref_allocate(0);
  }
}

void kv_pg_io_unmake(KtNat32 kind, void *record) noexcept {
  if (!record) return;
  switch (kind) {
    case KI_PROP_KIND_POLYGON: return poly_free(record);
    case KI_PROP_KIND_EDGE: return edge_free(record);
    case KI_PROP_KIND_VERTEX: return vert_free(record);
    default: return vref_free(record);
  }
}

KtInt32 kv_pg_io_offset(KtPrim p, KtNat32 id) noexcept { return offset_of(p, id); }
void *kv_pg_io_link(KtPrim p, void *record, KtNat32 id) noexcept { return link(p, record, id); }
void kv_pg_io_set_link(KtPrim p, void *record, KtNat32 id, void *to) noexcept { set_link(p, record, id, to); }
bool kv_pg_io_ring(KtPrim p, void *head, KtNat32 next, std::vector<void *> *out, size_t limit) {
  return ring(p, head, next, out, limit);
}
bool kv_pg_io_corners_sound(void *head) noexcept { return corners_sound(head); }
bool kv_pg_io_single_corners_written(KtPrim p) noexcept { return single_corners_written(p); }
bool kv_pg_io_single_corners_read() noexcept { return single_corners_read(); }
KtContents kv_pg_io_output_contents() noexcept { return output_contents(); }
KtNat32 kv_pg_io_stored_flags(KtPrim p) noexcept { return stored_flags(p); }
KtContents kv_pg_io_file_contents(const KtNat32 masks[4][4]) noexcept { return file_contents(masks); }
KtPrim kv_pg_io_allocate_primitive() noexcept { return static_cast<KtPrim>(prim_allocate(0)); }

KtStatus kv_pg_io_lay_out(KtPrim p, KtNat32 flags, KtContents file) noexcept {
  const KtContents kind_default = KiPrimTypeGetDefaultContents(KI_PRIM_KIND(flags));
  const KtContents both = file && kind_default ? KiContentsUnionContents(file, kind_default, 0xF) : file;
  if (!p || !file || !both) return KI_STATUS_FAIL;
  // The allocated primitive takes the stored layout: nothing is on it yet.
  if (p->record) kv_pg_deallocate_geom(p, 0, p->contents->entities[0], p->record);
  p->record = nullptr;
  p->contents = both;
  p->flags = flags & ~kNotFromFiles;
  return kv_pg_allocate_geom(p, 0, both->entities[0], &p->record);
}

KtStatus kv_pg_io_finish_read(KtPrim p, KtContents file, const char *reader) noexcept {
  // Members named by reference may lead back to the group itself.
  const KtNat32 kind = KI_PRIM_KIND(p->flags);
  if ((kind == KI_PRIM_KIND_GROUP || kind == KI_PRIM_KIND_INSTANCE) && kv_pg_composite_cycles(p))
    return KI_STATUS_FAIL;
  if (KvPrimitiveRefuseNonFinite(p, reader) != KI_STATUS_OK) return KI_STATUS_BAD_ARGUMENT;
  KiPolygonResetProperty(p, nullptr, KI_PROP_POLY_PLANE);
  const KtNat32 bounds = kv_pg_index_of(KI_PROP_PRIM_BOUNDS);
  if (kv_pg_layout_stores(layout_of(p, KI_PROP_KIND_PRIMITIVE), bounds) &&
      !kv_pg_layout_stores(file->entities[0], bounds))
    KiPrimitiveResetProperty(p, KI_PROP_PRIM_BOUNDS);
  return KI_STATUS_OK;
}

KtStatus kv_pg_io_update() noexcept {
  const KtStatus archive = kv_pg_archive_update();
  const bool present = KiModuleIsInitialised(KI_MODULE_OBJECT, 0) == KI_STATUS_OK &&
                       KiModuleIsInitialised(KI_MODULE_IOMGR, 0) == KI_STATUS_OK;
  kv_pg_io_fetch(present);
  if (!present) {
    g_declared = false;
    return archive;
  }
  if (g_declared) return archive;
  install_property_call_backs();
  const KtStatus status = declare_types();
  g_declared = !KI_FAILED(status);
  return KI_FAILED(status | archive) ? KI_STATUS_FAIL : KI_STATUS_OK;
}

void kv_pg_io_stop() noexcept {
  kv_pg_archive_stop();
  kv_pg_io_fetch(false);
  g_declared = false;
}

// The object I/O manager's write and read of one object, as it answers them.
using ObjectWrite = KtStatus (*)(void *handle, KtObjectRecord *record) noexcept;
using ObjectReadSpecific = KtStatus (*)(void *handle, KtNat32 type, KtObjectRecord *record) noexcept;

KtStatus KiPrimitiveWrite(KtPrim primitive, void *stream) noexcept {
  if (!primitive || !stream) return KI_STATUS_BAD_ARGUMENT;
  auto write = reinterpret_cast<ObjectWrite>(KiCallBackGet(KI_CALL_BACK_IOMGR_OBJECT_WRITE));
  if (!write) {
    report_missing("KiPrimitiveWrite");
    return KI_STATUS_FAIL;
  }
  if (KtContents out = output_contents()) (void)KiContentsIsSubset(out, primitive->contents, 0xF);
  KtObjectRecord record{};
  record.type = kKvPgPrimRef;
  record.payload.pointer = primitive;
  record.by_reference = 1;
  return write(stream, &record);
}

// Only a primitive is taken: an object of any other type stays for the caller to read.
KtPrim KiPrimitiveRead(void *stream) noexcept {
  auto read = reinterpret_cast<ObjectReadSpecific>(KiCallBackGet(KI_CALL_BACK_IOMGR_OBJECT_READ_SPECIFIC));
  if (!read) {
    report_missing("KiPrimitiveRead");
    return nullptr;
  }
  KtObjectRecord record{};
  const KtStatus status = read(stream, KI_OBJECT_GEOMETRY_PRIMITIVE, &record);
  if (KI_FAILED(status) || (record.type & KI_DATA_OBJECT_ID_MASK) != KI_OBJECT_GEOMETRY_PRIMITIVE) return nullptr;
  return static_cast<KtPrim>(record.payload.pointer);
}
