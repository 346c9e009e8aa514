/*
** Polygons, edges, vertices and corner lists in the tagged archive: the
** elements "Vert", "Poly" and "Edge" (one child per stored property, in
** index order, less what ring members keep in bulk with their list),
** "Vref" (a whole corner ring of vertex references, or one node with its
** successor when edges name single corners), "EdgePolys" and "EdgeEdges"
** (an edge's two neighbours), and the archive forms of the reference
** properties.
**
** Elements are read only inside a "Prim" read in the element form, into
** the primitive being read. Every reference read must name a record made
** for that primitive (a primitive reference may name any primitive); a
** record whose element is left unread is released again, unless a list
** took it (the primitive's rings release it then); so is a corner list,
** unless a polygon took it by reference first (a damaged archive can leave
** its own element unread inside an element of an unknown tag). References
** to the primitive being written are stored as "NoProp", since its own
** element is not finished and could not be named: they read back as the
** primitive. A ring "Vref" whose children are all vertex references, and
** an "EdgePolys" or "EdgeEdges" of two references, are read whole by the
** binary reader (the objects in order, no child records), through the
** same piece as their children's pop.
**
** A reference to a record not yet written writes that record in full in
** its place, so neighbours nest inside each other (an edge's next edges
** inside it, their polygons inside them). The nesting is bounded:
** kv_pg_kva_nests_within walks the records in the writer's order
** beforehand, so that a primitive whose records would nest too deep is
** written in the embedded form instead, and a write that still goes deeper
** than kDeepest records fails with KI_STATUS_FAIL instead of running out
** of stack.
*/
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "geometry/model/io/archive_private.h"
#include "ki/memory.h"

namespace {

constexpr KtVersion kVersion = 0x7040000u;
constexpr KtNat32 kLongestCornerRing = 1u << 20;
constexpr KtNat32 kDeepest = 1000;

thread_local KtNat32 t_depth = 0;  // record elements being written on this thread, one inside the other

// Counts one nested record write for its lifetime.
class Deeper {
 public:
  Deeper() noexcept { ++t_depth; }
  ~Deeper() { --t_depth; }
  Deeper(const Deeper &) = delete;
  Deeper &operator=(const Deeper &) = delete;
  bool too_deep() const noexcept { return t_depth > kDeepest; }
};

KvPgIoState &state() noexcept { return kv_pg_io_state(); }

constexpr KtNat32 element_tag(KtNat32 kind) noexcept {
  switch (kind) {
    case KI_PROP_KIND_POLYGON: return KI_TAG_GEOMETRY_POLYGON;
    case KI_PROP_KIND_EDGE: return KI_TAG_GEOMETRY_EDGE;
    default: return KI_TAG_GEOMETRY_VERTEX;
  }
}
constexpr KtNat32 next_of(KtNat32 kind) noexcept {
  switch (kind) {
    case KI_PROP_KIND_POLYGON: return KI_PROP_POLY_NEXT;
    case KI_PROP_KIND_EDGE: return KI_PROP_EDGE_NEXT;
    default: return KI_PROP_VERT_NEXT;
  }
}

// What a record element leaves out: "next" always; bulk values of ring members.
bool left_out(KtNat32 id, bool ring_member) noexcept {
  return id == next_of(kv_pg_kind_of(id)) || (ring_member && kv_pg_kva_in_bulk(id));
}

// ---- "Vert", "Poly", "Edge" ----

template <KtNat32 Kind>
KtStatus record_write(KcWriter *writer, void *record, KcTagAttributes *attributes) noexcept {
  KtPrim p = state().writing;
  if (!record) return kKvPgNullRecord;
  const Deeper deeper;
  if (!p || !kv_pg_kva().start || !kv_pg_kva().end || deeper.too_deep()) return KI_STATUS_FAIL;
  KtStatus status = kv_pg_kva().start(writer, element_tag(Kind), attributes);
  if (KI_FAILED(status)) return status;
  const KtEntityContents *l = p->contents->entities[Kind - 1];
  const KtEntityContents *filter = kv_pg_layout(state().output, Kind);
  const bool ring_member = kv_pg_layout_stores(l, kv_pg_index_of(next_of(Kind)));
  for (KtNat32 i = 0; i < l->present_count; ++i) {
    const KtNat32 index = l->present[i];
    if (left_out(Kind << 8 | index, ring_member) || (filter && !kv_pg_layout_stores(filter, index))) continue;
    status |= kv_pg_kva_write_property(Kind - 1, index, p, record, writer);
  }
  return status | kv_pg_kva().end();
}

template <KtNat32 Kind>
KtStatus record_push(KcTagStackElement *element) noexcept {
  if (!state().full || !state().reading) return KI_STATUS_OK;
  void *record = kv_pg_io_make(Kind);
  if (!record) return KI_STATUS_NO_MEMORY;
  KtStatus status = kv_pg_io_open(record) ? kv_pg_kva().set_data(element, record) : KI_STATUS_NO_MEMORY;
  if (!KI_FAILED(status)) status = kv_pg_kva().hand_up(element, record);
  if (KI_FAILED(status)) {
    kv_pg_io_close(record);
    kv_pg_io_unmake(Kind, record);
  }
  return status;
}

// Children in order against the file's ids of the kind, less what the writer left out.
template <KtNat32 Kind>
KtStatus record_pop(KcTagStackElement *element, KtStatus status) noexcept {
  if (!state().full) return status;
  void *record = kv_pg_kva().get_data(element);
  kv_pg_io_close(record);
  if (KI_FAILED(status)) return status;
  KtPrim p = state().reading;
  const KtEntityContents *file = kv_pg_layout(state().file, Kind);
  if (!record || !p || !file) return KI_STATUS_FAIL;
  const bool ring_member = kv_pg_mask_has(file->mask, kv_pg_index_of(next_of(Kind)));
  KtNat32 at = 0;
  kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
    while (at < state().id_count &&
           (kv_pg_kind_of(state().ids[at]) != Kind || left_out(state().ids[at], ring_member)))
      ++at;
    if (at == state().id_count) {
      status |= KI_STATUS_FAIL;  // more children than stored properties
      return false;
    }
    KtData cell = kv_pg_kva_child_cell(child);
    status |= kv_pg_kva_read_property(Kind - 1, kv_pg_index_of(state().ids[at++]), p, record, &cell);
    kv_pg_kva_consume(child, true);
    return !KI_FAILED(status);
  });
  if (Kind == KI_PROP_KIND_POLYGON)
    for (KtNat32 id : {KI_PROP_POLY_VREFS, KI_PROP_POLY_CLIPPED})
      if (kv_pg_io_offset(p, id) >= 0 && (!kv_pg_io_corners_sound(kv_pg_io_link(p, record, id)) ||
                                          !kv_pg_io_take_corners(kv_pg_io_link(p, record, id)))) {
        kv_pg_io_set_link(p, record, id, nullptr);  // its nodes stay with the corner free list
        status |= KI_STATUS_FAIL;
      }
  return status;
}

// A record a list has taken is the primitive's: its rings release it.
template <KtNat32 Kind>
KtStatus record_destroy(_KtKVAObject *record) noexcept {
  if (record && kv_pg_io_made_here(record->object) && !kv_pg_io_listed(Kind, record->object))
    kv_pg_io_unmake(Kind, record->object);
  return KI_STATUS_OK;
}

// ---- children read as records or as a run of references read whole ----

// One child of an element being read; consuming it marks its record.
struct Child {
  KtNat32 tag;
  void *object;
  KtKVAChild *record;  // null in a run read whole
};
void consume(const Child &c) noexcept {
  if (c.record) kv_pg_kva_consume(c.record, false);
}
// The element's child records, for a pop.
auto records_of(KcTagStackElement *element) noexcept {
  return [element](auto visit) {
    kv_pg_kva_each_child(element, [&](KtKVAChild *c) { return visit(Child{c->tag & KI_KVA_TAG_MASK, c->object, c}); });
  };
}
// The objects of a run of references of one tag, for a reference read.
auto run_of(KtNat32 tag, void *const *objects, KtNat32 count) noexcept {
  return [=](auto visit) {
    for (KtNat32 i = 0; i < count && visit(Child{tag, objects[i], nullptr}); ++i) {
    }
  };
}

// ---- "Vref" ----

KtStatus vref_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto *node = static_cast<KtVref>(object);
  if (!node) return kKvPgNullRecord;
  const Deeper deeper;
  if (deeper.too_deep()) return KI_STATUS_FAIL;
  KtStatus status = kv_pg_kva().start ? kv_pg_kva().start(writer, KI_TAG_GEOMETRY_CORNER_LIST, attributes)
                                      : KI_STATUS_FAIL;
  if (KI_FAILED(status)) return status;
  if (kv_pg_io_single_corners_written(state().writing)) {
    status |= kv_pg_kva_write(KI_TAG_GEOMETRY_CORNER_LIST | kKvPgTagRef, writer, node->next);
    status |= kv_pg_kva_write(KI_TAG_GEOMETRY_VERTEX | kKvPgTagRef, writer, node->vertex);
  } else {
    KtVref n = node;
    KtNat32 count = 0;
    do {
      status |= kv_pg_kva_write(KI_TAG_GEOMETRY_VERTEX | kKvPgTagRef, writer, n->vertex);
      n = n->next;
    } while (n && n != node && ++count < kLongestCornerRing && !KI_FAILED(status));
  }
  return status | kv_pg_kva().end();
}

KtStatus vref_push(KcTagStackElement *element) noexcept {
  if (!state().full || !state().reading) return KI_STATUS_OK;
  void *node = kv_pg_io_make(0);
  if (!node) return KI_STATUS_NO_MEMORY;
  KtStatus status = kv_pg_kva().set_data(element, node);
  if (!KI_FAILED(status)) status = kv_pg_kva().hand_up(element, node);
  if (KI_FAILED(status)) kv_pg_io_unmake(0, node);
  return status;
}

// The node from its children, in either form.
template <class Each>
KtStatus vref_read(KcTagStackElement *element, KtStatus status, Each each) noexcept {
  if (KI_FAILED(status)) return status;
  if (!state().full) return KI_STATUS_OK;
  auto *node = static_cast<KtVref>(kv_pg_kva().get_data(element));
  if (!node) return KI_STATUS_FAIL;
  if (kv_pg_io_single_corners_read()) {
    Child next{}, vertex{};
    bool has_next = false, has_vertex = false;
    each([&](const Child &c) {
      if (!has_next && c.tag == KI_TAG_GEOMETRY_CORNER_LIST) next = c, has_next = true;
      else if (!has_vertex && c.tag == KI_TAG_GEOMETRY_VERTEX) vertex = c, has_vertex = true;
      return !(has_next && has_vertex);
    });
    if (!has_next || !has_vertex || !kv_pg_io_made_here(next.object) || !kv_pg_io_made_here(vertex.object))
      return KI_STATUS_FAIL;
    node->next = static_cast<KtVref>(next.object);
    node->vertex = static_cast<KtVert>(vertex.object);
    consume(next);
    consume(vertex);
    return KI_STATUS_OK;
  }
  // The ring stays closed at every step, so a failure leaves it whole.
  KtVref tail = node;
  bool first = true;
  each([&](const Child &c) {
    if (c.tag != KI_TAG_GEOMETRY_VERTEX) return true;
    if (!kv_pg_io_made_here(c.object)) {
      status |= KI_STATUS_FAIL;
      return false;
    }
    auto *vertex = static_cast<KtVert>(c.object);
    consume(c);
    if (first) {
      node->vertex = vertex;
      first = false;
      return true;
    }
    auto *more = static_cast<KtVref>(kv_pg_io_make(0));
    if (!more) {
      status |= KI_STATUS_NO_MEMORY;
      return false;
    }
    more->vertex = vertex;
    more->next = node;
    tail->next = more;
    tail = more;
    return true;
  });
  return first ? status | KI_STATUS_FAIL : status;  // a corner list names one vertex at least
}

KtStatus vref_pop(KcTagStackElement *element, KtStatus status) noexcept {
  return vref_read(element, status, records_of(element));
}

// The common corner list: vertex references only, read whole.
KtStatus vref_pop_vertices(KcTagStackElement *element, KtStatus status, void *const *vertices, KtNat32 count) noexcept {
  return vref_read(element, status, run_of(KI_TAG_GEOMETRY_VERTEX, vertices, count));
}

// An unread node goes, with the ring it heads when it holds one; a node a
// polygon took stays with the polygon's ring.
KtStatus vref_destroy(_KtKVAObject *record) noexcept {
  auto *node = record ? static_cast<KtVref>(record->object) : nullptr;
  if (!node || !kv_pg_io_made_here(node) || kv_pg_io_corner_taken(node)) return KI_STATUS_OK;
  if (!kv_pg_io_single_corners_read()) {
    KtVref n = node->next;
    for (KtNat32 count = 0; n && n != node && count < kLongestCornerRing; ++count) {
      KtVref after = n->next;
      if (kv_pg_io_made_here(n) && !kv_pg_io_corner_taken(n)) kv_pg_io_unmake(0, n);
      n = after;
    }
  }
  kv_pg_io_unmake(0, node);
  return KI_STATUS_OK;
}

// ---- "EdgePolys", "EdgeEdges" ----

struct PairForm {
  KtNat32 element, id, child;
};
constexpr PairForm kEdgePolys{KI_TAG_GEOMETRY_EDGE_POLYS, 772, KI_TAG_GEOMETRY_POLYGON};
constexpr PairForm kEdgeEdges{KI_TAG_GEOMETRY_EDGE_EDGES, 775, KI_TAG_GEOMETRY_EDGE};

template <const PairForm &F>
KtStatus pair_write(KcWriter *writer, void *edge, KcTagAttributes *attributes) noexcept {
  KtPrim p = state().writing;
  if (!edge) return kKvPgNullRecord;
  const KtInt32 at = p ? kv_pg_io_offset(p, F.id) : -1;
  if (at < 0 || !kv_pg_kva().start) return KI_STATUS_FAIL;
  KtStatus status = kv_pg_kva().start(writer, F.element, attributes);
  if (KI_FAILED(status)) return status;
  for (int i = 0; i < 2; ++i)
    status |= kv_pg_kva_write(F.child | kKvPgTagRef, writer, kv_rec_load<void *>(edge, at + i * KtInt32(sizeof(void *))));
  return status | kv_pg_kva().end();
}

template <const PairForm &F, class Each>
KtStatus pair_read(KcTagStackElement *element, KtStatus status, Each each) noexcept {
  if (KI_FAILED(status)) return status;
  if (!state().full) return KI_STATUS_OK;
  auto *pair = static_cast<void **>(KiAllocate(2 * sizeof(void *)));
  if (!pair) return KI_STATUS_NO_MEMORY;
  pair[0] = pair[1] = nullptr;  // a word no child arrives for reads as null
  int n = 0;
  each([&](const Child &c) {
    if (c.tag != F.child) return true;
    pair[n++] = c.object;
    consume(c);
    return n < 2;
  });
  status = kv_pg_kva().hand_up(element, pair);
  if (KI_FAILED(status)) KiDeallocate(pair);
  return status;
}

template <const PairForm &F>
KtStatus pair_pop(KcTagStackElement *element, KtStatus status) noexcept {
  return pair_read<F>(element, status, records_of(element));
}

template <const PairForm &F>
KtStatus pair_pop_references(KcTagStackElement *element, KtStatus status, void *const *objects, KtNat32 count) noexcept {
  return pair_read<F>(element, status, run_of(F.child, objects, count));
}

KtStatus pair_destroy(_KtKVAObject *record) noexcept {
  if (record) KiDeallocate(record->object);
  return KI_STATUS_OK;
}

// ---- reference properties ----

struct RefForm {
  KtNat32 id, tag;  // a pair element's tag for the two-word links
};
constexpr RefForm kRefForms[] = {
    {KI_PROP_PRIM_NEXT, KI_TAG_GEOMETRY_PRIMITIVE},      {KI_PROP_PRIM_PARENT, KI_TAG_GEOMETRY_PRIMITIVE},
    {520, KI_TAG_GEOMETRY_POLYGON},                      {KI_PROP_POLY_VREFS, KI_TAG_GEOMETRY_CORNER_LIST},
    {KI_PROP_POLY_CLIPPED, KI_TAG_GEOMETRY_CORNER_LIST}, {513, KI_TAG_GEOMETRY_PRIMITIVE},
    {529, KI_TAG_GEOMETRY_EDGE},                         {771, KI_TAG_GEOMETRY_CORNER_LIST},
    {776, KI_TAG_GEOMETRY_CORNER_LIST},                  {772, KI_TAG_GEOMETRY_EDGE_POLYS},
    {775, KI_TAG_GEOMETRY_EDGE_EDGES},                   {1029, KI_TAG_GEOMETRY_VERTEX},
    {KI_PROP_PRIM_PREFS, KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE}, {KI_PROP_PRIM_ANCESTORS, KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE},
};

const RefForm *ref_form() noexcept { return kv_pg_io_current_row(kRefForms); }

bool is_pair(const RefForm &f) noexcept {
  return f.tag == KI_TAG_GEOMETRY_EDGE_POLYS || f.tag == KI_TAG_GEOMETRY_EDGE_EDGES;
}

KtStatus refs_write(KtPrim p, void *record, void *writer) noexcept {
  const RefForm *f = ref_form();
  const KtInt32 at = f ? kv_pg_io_offset(p, f->id) : -1;
  if (at < 0) return KI_STATUS_FAIL;
  if (is_pair(*f)) return kv_pg_kva_write(f->tag, writer, record);
  void *to = kv_rec_load<void *>(record, at);
  if (f->tag == KI_TAG_GEOMETRY_PRIMITIVE && to == p) return kv_pg_kva_write(KI_TAG_GEOMETRY_NO_PROPERTY, writer, p);
  return kv_pg_kva_write(f->tag | kKvPgTagRef, writer, to);
}

// References are kept only when each names a record of this primitive.
KtStatus refs_read(KtPrim p, void *record, const KtData *cell) noexcept {
  const RefForm *f = ref_form();
  const KtInt32 at = f ? kv_pg_io_offset(p, f->id) : -1;
  if (at < 0 || !cell) return KI_STATUS_FAIL;
  if (f->tag == KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE) {  // a list of any primitives
    if (cell->type != KI_TYPE_GENERIC_PTR || (cell->reserved & ~kKvPgSharedList) != f->tag) return KI_STATUS_FAIL;
    void *list = cell->value.ptr;
    if (list && (cell->reserved & kKvPgSharedList)) {  // named again: nodes of its own, the first place keeps the list
      if (kv_pg_kva_list_open(list)) return KI_STATUS_FAIL;  // inside itself: a member cycle
      if (!(list = KiPrimitiveReferenceCopy(static_cast<KtPrimRef>(list), 0))) return KI_STATUS_NO_MEMORY;
    }
    kv_rec_store<void *>(record, at, list);
    return KI_STATUS_OK;
  }
  if (f->tag == KI_TAG_GEOMETRY_PRIMITIVE) {
    if (cell->type == KI_TYPE_NULL) return kv_rec_store<void *>(record, at, p), KI_STATUS_OK;  // itself
    if (cell->type != KI_TYPE_GENERIC_PTR || cell->reserved != f->tag) return KI_STATUS_FAIL;
    kv_rec_store<void *>(record, at, f->id == 513 ? p : cell->value.ptr);  // a polygon's owner is its reader
    return KI_STATUS_OK;
  }
  if (cell->type != KI_TYPE_GENERIC_PTR || cell->reserved != f->tag) return KI_STATUS_FAIL;
  void *words[2] = {cell->value.ptr, nullptr};
  const int n = is_pair(*f) ? 2 : 1;
  if (n == 2) {
    if (!cell->value.ptr) return KI_STATUS_FAIL;
    words[0] = static_cast<void **>(cell->value.ptr)[0];
    words[1] = static_cast<void **>(cell->value.ptr)[1];
  }
  for (int i = 0; i < n; ++i)
    if (words[i] && !kv_pg_io_made_here(words[i])) return KI_STATUS_FAIL;
  for (int i = 0; i < n; ++i) kv_rec_store<void *>(record, at + i * KtInt32(sizeof(void *)), words[i]);
  return KI_STATUS_OK;
}

KtStatus prim_refs_write(KtPrim p, void *writer, void *) noexcept { return refs_write(p, p->record, writer); }
KtStatus prim_refs_read(KtPrim p, KtData *cell) noexcept { return refs_read(p, p->record, cell); }
KtStatus entity_refs_write(KtPrim p, void *record, void *writer, void *) noexcept {
  return refs_write(p, record, writer);
}
KtStatus entity_refs_read(KtPrim p, void *record, KtData *cell, KtNat32) noexcept { return refs_read(p, record, cell); }

// ---- nesting ----

bool is_record_tag(KtNat32 tag) noexcept {
  return tag == KI_TAG_GEOMETRY_VERTEX || tag == KI_TAG_GEOMETRY_POLYGON || tag == KI_TAG_GEOMETRY_EDGE ||
         tag == KI_TAG_GEOMETRY_CORNER_LIST || is_pair(RefForm{0, tag});
}

// The records a record's element names, in the order its writer names them:
// corner nodes as kind 0.
void named_by(KtPrim p, void *record, KtNat32 kind, std::vector<std::pair<void *, KtNat32>> *out) {
  out->clear();
  if (kind == 0) {
    auto *node = static_cast<KtVref>(record);
    if (kv_pg_io_single_corners_written(p)) out->push_back({node->next, 0});
    return;  // vertices are all written by the vertex list before any corner
  }
  const KtEntityContents *l = p->contents->entities[kind - 1];
  const KtEntityContents *filter = kv_pg_layout(state().output, kind);
  const bool ring_member = kv_pg_layout_stores(l, kv_pg_index_of(next_of(kind)));
  for (KtNat32 i = 0; i < l->present_count; ++i) {
    const KtNat32 index = l->present[i], id = kind << 8 | index;
    if (left_out(id, ring_member) || (filter && !kv_pg_layout_stores(filter, index))) continue;
    for (const RefForm &f : kRefForms) {
      if (f.id != id || !is_record_tag(f.tag)) continue;
      const KtInt32 at = l->entries[index].offset;
      const KtNat32 target = f.tag == KI_TAG_GEOMETRY_EDGE_POLYS  ? KI_PROP_KIND_POLYGON
                             : f.tag == KI_TAG_GEOMETRY_EDGE_EDGES ? KI_PROP_KIND_EDGE
                             : f.tag == KI_TAG_GEOMETRY_POLYGON    ? KI_PROP_KIND_POLYGON
                             : f.tag == KI_TAG_GEOMETRY_EDGE       ? KI_PROP_KIND_EDGE
                             : f.tag == KI_TAG_GEOMETRY_VERTEX     ? KI_PROP_KIND_VERTEX
                                                                   : 0;
      for (int w = 0; w < (is_pair(f) ? 2 : 1); ++w)
        if (void *to = kv_rec_load<void *>(record, at + w * KtInt32(sizeof(void *)))) out->push_back({to, target});
    }
  }
}

}  // namespace

bool kv_pg_kva_nests_within(KtPrim p, const std::vector<void *> *lists, KtNat32 limit) noexcept {
  const KtNat32 room = t_depth >= kDeepest ? 0 : std::min(limit, kDeepest - t_depth);
  try {
    std::unordered_set<void *> written;
    struct Frame {
      std::vector<std::pair<void *, KtNat32>> names;
      size_t next;
    };
    std::vector<Frame> stack;
    const KtNat32 kinds[3] = {KI_PROP_KIND_VERTEX, KI_PROP_KIND_POLYGON, KI_PROP_KIND_EDGE};
    for (int k = 0; k < 3; ++k)
      for (void *member : lists[k]) {
        if (!written.insert(member).second) continue;
        stack.push_back({{}, 0});
        named_by(p, member, kinds[k], &stack.back().names);
        while (!stack.empty()) {
          if (stack.size() > room) return false;
          Frame &top = stack.back();
          if (top.next == top.names.size()) {
            stack.pop_back();
            continue;
          }
          const auto [to, kind] = top.names[top.next++];
          if (!written.insert(to).second) continue;
          Frame inner{{}, 0};
          named_by(p, to, kind, &inner.names);
          stack.push_back(std::move(inner));
        }
      }
  } catch (...) {
    return false;  // out of memory: the embedded form needs none of this
  }
  return true;
}

namespace {

// ---- declaration ----

struct Element {
  KtNat32 word;
  const char *name;
  KtKVAReadPushFunc push;
  KtKVAReadPopFunc pop;
  KtKVAWriteFunc write;
  KtKVADestroyFunc destroy;
  KtNat32 object;  // the legacy object type the tag maps to, 0 for none
  KtKVAReadReferencesFunc references = nullptr;  // the pop of children that are all references of one tag
  KtNat32 reference_tag = 0, most_references = 0;  // that tag, and how many the pop takes at most
};

template <KtNat32 K>
constexpr Element record_element(const char *name, KtNat32 object) {
  return {element_tag(K) | KI_KVA_TAG_OWN_MAP, name, record_push<K>, record_pop<K>, record_write<K>,
          record_destroy<K>, object};
}

const Element kElements[] = {
    record_element<KI_PROP_KIND_VERTEX>("Vert", KI_OBJECT_GEOMETRY_VERTEX),
    record_element<KI_PROP_KIND_POLYGON>("Poly", KI_OBJECT_GEOMETRY_POLYGON),
    record_element<KI_PROP_KIND_EDGE>("Edge", KI_OBJECT_GEOMETRY_EDGE),
    {KI_TAG_GEOMETRY_EDGE_POLYS, "EdgePolys", nullptr, pair_pop<kEdgePolys>, pair_write<kEdgePolys>, pair_destroy, 0,
     pair_pop_references<kEdgePolys>, kEdgePolys.child, 2},
    {KI_TAG_GEOMETRY_EDGE_EDGES, "EdgeEdges", nullptr, pair_pop<kEdgeEdges>, pair_write<kEdgeEdges>, pair_destroy, 0,
     pair_pop_references<kEdgeEdges>, kEdgeEdges.child, 2},
    {KI_TAG_GEOMETRY_CORNER_LIST, "Vref", vref_push, vref_pop, vref_write, vref_destroy,
     KI_OBJECT_GEOMETRY_CORNER_LIST, vref_pop_vertices, KI_TAG_GEOMETRY_VERTEX, kLongestCornerRing},
};

}  // namespace

KtStatus kv_pg_entity_elements_declare() noexcept {
  const KvPgKva &k = kv_pg_kva();
  KtStatus status = KI_STATUS_OK;
  for (const Element &e : kElements) {
    KcTagIntUser *interpreter =
        k.declare(e.word, e.name, kVersion, e.push, e.pop, e.write, e.destroy, nullptr, nullptr, nullptr);
    if (!interpreter) status |= KI_STATUS_FAIL;
    else if (e.references) interpreter->SetReferenceRead(e.reference_tag, e.references, e.most_references);
    if (e.object) status |= k.map(e.word & KI_KVA_TAG_MASK, e.object);
  }
  for (const RefForm &f : kRefForms) {
    const bool prim = kv_pg_kind_of(f.id) == KI_PROP_KIND_PRIMITIVE;
    KiPropertySetCallBack(f.id, kv_pg_io_value_slot(KI_PROPERTY_SLOT_ARCHIVE_READ, f.id),
                          prim ? reinterpret_cast<KtFunc>(prim_refs_read) : reinterpret_cast<KtFunc>(entity_refs_read));
    KiPropertySetCallBack(f.id, kv_pg_io_value_slot(KI_PROPERTY_SLOT_ARCHIVE_WRITE, f.id),
                          prim ? reinterpret_cast<KtFunc>(prim_refs_write)
                               : reinterpret_cast<KtFunc>(entity_refs_write));
  }
  return KI_FAILED(status) ? KI_STATUS_FAIL : KI_STATUS_OK;
}
