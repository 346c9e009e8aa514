/*
** Primitives in the tagged archive: the "Prim" element and its children
** "PrimProps", "PrimVerts", "PrimPolys", "PrimEdges" and "NoProp".
**
** Control KI_CONTROL_GEOMETRY_WRITE_MODE picks the form written: the
** element form (a "Prim" with "prim_flags" and "props", the primitive's
** own values under "PrimProps", the three lists, each record referenced by
** its list and ring members' standard values in one array per property),
** the embedded form (an "EmbeddedLOB" child holding the legacy object of
** prim_stream.cpp), or both; with the deferred bit each top-level
** primitive is written inside a proxy (proxy.cpp).
**
** Reading trusts nothing stored: "props" must name declared properties of
** the four kinds, counts must match the children, arrays must hold exactly
** what the list needs, and references must name records made for the
** primitive being read; a list is refused inside a record's element and
** takes only records whose elements are read to their end (the unwind of
** an element left open frees its records, and one on a ring would be read
** after that); a list naming by reference a primitive that a face keeps
** as its own copy is refused. A list is set only once it is sound, so destroying
** a partly read primitive never walks a broken ring. The reader's state is
** the thread's, saved at each "Prim" element's start and restored at its
** end.
**
** The archive module is reached through its call-backs, fetched at module
** update while it is initialised; the elements are declared once per start.
*/
#include <algorithm>
#include <iterator>
#include <new>
#include <vector>

#include "geometry/model/io/archive_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/kva_object_io.h"
#include "ki/module.h"
#include "ki/object_io_types.h"

namespace {

constexpr KtVersion kVersion = 0x7040000u;
constexpr KtNat32 kFlagsAttribute = 1, kPropsAttribute = 2;
constexpr KtNat32 kCountAttribute = 1, kCovertsAttribute = 2;
constexpr KtNat32 kShallow = 500;  // records nested inside one another, well within a thread's stack

KvPgIoState &state() noexcept { return kv_pg_io_state(); }

KtNat32 write_mode() noexcept {
  kv_pg_vars *v = kv_pg_module();
  const KtNat32 mode = v ? v->write_mode : KI_GEOMETRY_WRITE_ELEMENTS;
  return mode & (KI_GEOMETRY_WRITE_EMBEDDED | KI_GEOMETRY_WRITE_ELEMENTS) ? mode : mode | KI_GEOMETRY_WRITE_ELEMENTS;
}

bool both_hold(KtPrim p, KtNat32 id) noexcept { return kv_pg_io_written(p->contents, state().output, id); }

bool is_list(KtNat32 id) noexcept {
  return id == KI_PROP_PRIM_VERTS || id == KI_PROP_PRIM_POLYS || id == KI_PROP_PRIM_EDGES;
}

bool in_file_ids(KtNat32 id) noexcept {
  return std::find(state().ids, state().ids + state().id_count, id) != state().ids + state().id_count;
}

// ---- the lists ----

struct ListForm {
  KtNat32 element, list, next, child;
  const KtNat32 *bulk;
  KtNat32 bulk_count;
  bool coverts;
};
constexpr KtNat32 kVertexBulk[] = {1025, 1027, 1028, 1030, 1031, 1032, 1033, 1034,
                                   1035, 1036, 1043, 1044, 1045, 1046, 1047, 1048};
constexpr KtNat32 kPolygonBulk[] = {517, 518, 521, 522, 523, 533, 534};
constexpr KtNat32 kEdgeBulk[] = {770, 773, 774};
constexpr ListForm kVerts{KI_TAG_GEOMETRY_PRIM_VERTS, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, KI_TAG_GEOMETRY_VERTEX,
                          kVertexBulk, 16, true};
constexpr ListForm kPolys{KI_TAG_GEOMETRY_PRIM_POLYS, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, KI_TAG_GEOMETRY_POLYGON,
                          kPolygonBulk, 7, false};
constexpr ListForm kEdges{KI_TAG_GEOMETRY_PRIM_EDGES, KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_TAG_GEOMETRY_EDGE,
                          kEdgeBulk, 3, false};

// The array tag of a bulk property, 0 for a type that does not travel in bulk.
KtNat32 bulk_tag(const KtPropertyDescriptor *d) noexcept {
  if (!d || !d->declared || !d->count) return 0;
  if (d->type == KI_TYPE_NAT32 || d->type == KI_TYPE_BITFIELD) return KI_TAG_NAT32_ARRAY;
  return d->type == KI_TYPE_FLOAT ? KI_TAG_FLOAT_ARRAY : 0;
}

template <const ListForm &F>
KtStatus list_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto p = static_cast<KtPrim>(object);
  if (!p) return kKvPgNullToWriter;
  if (!kv_pg_kva().end) return KI_STATUS_FAIL;
  void *head = kv_pg_io_link(p, p->record, F.list);
  std::vector<void *> members, pairs;
  std::vector<KtNat32> values;
  try {
    if (!kv_pg_io_ring(p, head, F.next, &members)) return KI_STATUS_FAIL;
    const KtInt32 covert = F.coverts && both_hold(p, 1029) ? kv_pg_io_offset(p, 1029) : -1;
    for (void *v : members)
      if (void *c = covert >= 0 ? kv_rec_load<void *>(v, covert) : v; c != v) pairs.push_back(v), pairs.push_back(c);
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const KtNat32 counts[2][2] = {{kCountAttribute, KtNat32(members.size())}, {kCovertsAttribute, KtNat32(pairs.size())}};
  KtStatus status = kv_pg_kva_start(writer, F.element, attributes, counts, F.coverts ? 2 : 1);
  if (KI_FAILED(status)) return status;
  for (void *m : members) status |= kv_pg_kva_write(F.child | kKvPgTagRef, writer, m);
  for (void *m : pairs) status |= kv_pg_kva_write(KI_TAG_GEOMETRY_VERTEX | kKvPgTagRef, writer, m);
  const bool ring = kv_pg_io_offset(p, F.next) >= 0;
  for (KtNat32 i = 0; ring && !members.empty() && i < F.bulk_count && !KI_FAILED(status); ++i) {
    const KtPropertyDescriptor *d = kv_pg_descriptor_of(F.bulk[i]);
    const KtNat32 tag = bulk_tag(d);
    if (!tag || !both_hold(p, F.bulk[i])) continue;
    const KtInt32 at = kv_pg_io_offset(p, F.bulk[i]);
    try {
      values.resize(members.size() * d->count);
    } catch (...) {
      return status | KI_STATUS_NO_MEMORY;
    }
    for (size_t m = 0; m < members.size(); ++m)
      std::memcpy(&values[m * d->count], kv_rec_ptr(members[m], at, 4), d->count * sizeof(KtNat32));
    KtData cell{};
    cell.type = tag == KI_TAG_NAT32_ARRAY ? KI_TYPE_NAT32_ARRAY : KI_TYPE_FLOAT_ARRAY;
    cell.value.array.count = KtNat32(values.size());
    cell.value.array.data = values.data();
    status |= kv_pg_kva_write(tag, writer, &cell);
  }
  return status | kv_pg_kva().end();
}

// The children: first the members, then covert pairs, then one array per
// bulk property the file holds, in table order. Nothing is taken unless
// all of it is sound.
template <const ListForm &F>
KtStatus list_pop(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  if (!state().full) return KI_STATUS_OK;
  KtPrim p = state().reading;
  if (!p) return KI_STATUS_FAIL;
  KtNat32 n = 0, c = 0;
  if (!kv_pg_kva_nat32(element, kCountAttribute, &n) || (F.coverts && !kv_pg_kva_nat32(element, kCovertsAttribute, &c)))
    return KI_STATUS_FAIL;
  // One list of each kind: a second would leave the first ring's records to nobody.
  if (c % 2 || kv_pg_io_inside_record() || kv_pg_io_link(p, p->record, F.list)) return KI_STATUS_FAIL;
  std::vector<KtKVAChild *> taken, arrays;
  std::vector<void *> members, pairs;
  try {
    if (kv_pg_io_offset(p, F.next) < 0) {  // one record stands for the list
      KtKVAChild *only = nullptr;
      kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
        if ((child->tag & KI_KVA_TAG_MASK) == F.child) only = child;
        return !only;
      });
      if (!only || !kv_pg_io_closed_here(only->object)) return KI_STATUS_FAIL;
      kv_pg_io_set_link(p, p->record, F.list, only->object);
      kv_pg_kva_consume(only, false);
      return KI_STATUS_OK;
    }
    bool sound = true;
    kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
      if ((child->tag & KI_KVA_TAG_MASK) == F.child) {
        const bool member = members.size() < n;
        if (!arrays.empty() || (!member && pairs.size() >= c) || !kv_pg_io_closed_here(child->object)) {
          sound = false;
          return false;
        }
        (member ? members : pairs).push_back(child->object);
        taken.push_back(child);
      } else if (members.size() < n || pairs.size() < c) {
        sound = false;  // an array before the records are complete
        return false;
      } else {
        arrays.push_back(child);
      }
      return true;
    });
    if (!sound || members.size() != n || pairs.size() != c) return KI_STATUS_FAIL;
    // Each array is the next bulk property of the table that the file holds.
    KtNat32 next = 0;
    for (KtKVAChild *a : arrays) {
      const KtPropertyDescriptor *d = nullptr;
      while (next < F.bulk_count && !d) {
        const KtNat32 id = F.bulk[next++];
        if (in_file_ids(id) && bulk_tag(kv_pg_descriptor_of(id))) d = kv_pg_descriptor_of(id);
      }
      const KtData cell = kv_pg_kva_child_cell(a);
      const KtNat32 tag = d ? bulk_tag(d) : 0;
      if (!d || (a->tag & KI_KVA_TAG_MASK) != tag ||
          cell.type != (tag == KI_TAG_NAT32_ARRAY ? KI_TYPE_NAT32_ARRAY : KI_TYPE_FLOAT_ARRAY) ||
          cell.value.array.count != uint64_t(n) * d->count || (n && !cell.value.array.data))
        return KI_STATUS_FAIL;
      const KtInt32 at = kv_pg_io_offset(p, d->id);
      const auto *words = static_cast<const KtNat32 *>(cell.value.array.data);
      for (KtNat32 m = 0; at >= 0 && m < n; ++m)
        std::memcpy(kv_rec_ptr(members[m], at, 4), words + size_t(m) * d->count, d->count * sizeof(KtNat32));
    }
    // Link in child order; a record named twice would leave the ring short.
    for (KtNat32 i = 0; i < n; ++i) kv_pg_io_set_link(p, members[i], F.next, members[(i + 1) % n]);
    std::vector<void *> check;
    if (n && (!kv_pg_io_ring(p, members[0], F.next, &check, n) || check.size() != n)) return KI_STATUS_FAIL;
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const KtInt32 covert = kv_pg_io_offset(p, 1029);
  for (KtNat32 i = 0, k = 0; F.coverts && covert >= 0 && i < n && k < c; ++i)
    if (members[i] == pairs[k]) {
      kv_rec_store<void *>(members[i], covert, pairs[k + 1]);
      k += 2;
    }
  kv_pg_io_set_link(p, p->record, F.list, n ? members[0] : nullptr);
  for (KtKVAChild *child : taken) kv_pg_kva_consume(child, false);
  for (KtKVAChild *child : arrays) kv_pg_kva_consume(child, true);
  return KI_STATUS_OK;
}

// The archive writes of "verts", "polys" and "edges": their list elements.
template <const ListForm &F>
KtStatus list_property_write(KtPrim p, void *writer, void *) noexcept {
  return kv_pg_kva_write(F.element, writer, p);
}

// ---- "PrimProps", "NoProp" ----

KtStatus props_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto p = static_cast<KtPrim>(object);
  if (!p) return kKvPgNullToWriter;
  if (!kv_pg_kva().start || !kv_pg_kva().end) return KI_STATUS_FAIL;
  KtStatus status = kv_pg_kva().start(writer, KI_TAG_GEOMETRY_PRIM_PROPS, attributes);
  if (KI_FAILED(status)) return status;
  const KtEntityContents *l = p->contents->entities[0];
  for (KtNat32 i = 0; i < l->present_count; ++i) {
    const KtNat32 id = KI_PROP_KIND_PRIMITIVE << 8 | l->present[i];
    if (!is_list(id) && both_hold(p, id)) status |= kv_pg_kva_write_property(0, l->present[i], p, p->record, writer);
  }
  return status | kv_pg_kva().end();
}

// Children in order against the file's primitive ids less the lists.
KtStatus props_pop(KcTagStackElement *element, KtStatus status) noexcept {
  if (KI_FAILED(status)) return status;
  if (!state().full) return KI_STATUS_OK;
  KtPrim p = state().reading;
  if (!p) return KI_STATUS_FAIL;
  KtNat32 at = 0;
  kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
    while (at < state().id_count &&
           (kv_pg_kind_of(state().ids[at]) != KI_PROP_KIND_PRIMITIVE || is_list(state().ids[at])))
      ++at;
    if (at == state().id_count) {
      status |= KI_STATUS_FAIL;
      return false;
    }
    KtData cell = kv_pg_kva_child_cell(child);
    status |= kv_pg_kva_read_property(0, kv_pg_index_of(state().ids[at++]), p, p->record, &cell);
    kv_pg_kva_consume(child, true);
    return !KI_FAILED(status);
  });
  return status;
}

KtStatus no_prop_write(KcWriter *writer, void *, KcTagAttributes *attributes) noexcept {
  if (!kv_pg_kva().start || !kv_pg_kva().end) return KI_STATUS_FAIL;
  const KtStatus status = kv_pg_kva().start(writer, KI_TAG_GEOMETRY_NO_PROPERTY, attributes);
  return KI_FAILED(status) ? status : status | kv_pg_kva().end();
}

KtStatus no_prop_pop(KcTagStackElement *element, KtStatus status) noexcept {
  return KI_FAILED(status) ? status : kv_pg_kva().hand_up(element, nullptr);
}

// ---- "PrimRef" ----

constexpr KtNat32 kEmbeddedList = 254;  // the group byte of a list's own legacy copy

KtStatus ref_list_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto list = static_cast<KtPrimRef>(object);
  if (!list) return kKvPgNullRecord;
  if (!kv_pg_kva_present()) return KI_STATUS_FAIL;
  const KvPgKva &k = kv_pg_kva();
  const KtNat32 mode = write_mode();
  KtStatus status = k.start(writer, KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, attributes);
  if (KI_FAILED(status)) return status;
  if (mode & KI_GEOMETRY_WRITE_ELEMENTS)
    kv_pg_each_ref(list, [&](KtPrimRef n) {
      status |= kv_pg_kva_write(KI_TAG_GEOMETRY_PRIMITIVE | kKvPgTagRef, writer, n->primitive);
    });
  if ((mode & KI_GEOMETRY_WRITE_EMBEDDED) && !KI_FAILED(status)) {
    KtObjectRecord record{};
    record.type = kKvPgListRef;
    record.payload.pointer = list;
    record.by_reference = 1;
    status |= k.write(KI_TAG_EMBEDDED_OBJECT, writer, kEmbeddedList, 0, &record);
  }
  return status | k.end();
}

// The lists whose elements are being read on this thread, innermost last:
// one named by reference inside itself is not whole yet.
thread_local std::vector<KtPrimRef> t_open_lists;

void list_closed(KtPrimRef list) noexcept {
  if (auto at = std::find(t_open_lists.rbegin(), t_open_lists.rend(), list); at != t_open_lists.rend())
    t_open_lists.erase(std::next(at).base());
}

KtStatus ref_list_push(KcTagStackElement *element) noexcept {
  KtPrimRef node = KiPrimitiveReferenceCreate(nullptr);
  if (!node) return KI_STATUS_NO_MEMORY;
  node->next = node;
  try {
    t_open_lists.push_back(node);
  } catch (...) {
    KiPrimitiveReferenceDestroy(node, 0);
    return KI_STATUS_NO_MEMORY;
  }
  KtStatus status = kv_pg_kva().set_data(element, node);
  if (!KI_FAILED(status)) status = kv_pg_kva().hand_up(element, node);
  if (KI_FAILED(status)) {
    kv_pg_kva().set_data(element, nullptr);
    list_closed(node);
    KiPrimitiveReferenceDestroy(node, 0);
  }
  return status;
}

// The element's node is the list's handle, its last node (see the stream
// form); the ring is closed at every step, so a failure leaves it whole.
KtStatus ref_list_pop(KcTagStackElement *element, KtStatus status) noexcept {
  auto handle = static_cast<KtPrimRef>(kv_pg_kva().get_data(element));
  list_closed(handle);
  if (KI_FAILED(status)) return status;
  if (!handle) return KI_STATUS_FAIL;
  // A primitive a record keeps as its own (a face's copy of its primitive)
  // named again here would have two owners: the list is refused whole,
  // before it takes anything, so the unwind frees each child once.
  bool second_owner = false;
  kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
    if ((child->tag & KI_KVA_TAG_MASK) == KI_TAG_GEOMETRY_PRIMITIVE && child->object &&
        (child->flags & KI_KVA_CHILD_REFERENCE))
      second_owner |= kv_pg_live_kept(static_cast<KtPrim>(child->object));
    return true;
  });
  if (second_owner) return KI_STATUS_FAIL;
  std::vector<KtPrim> members;
  KtPrimRef embedded = nullptr;
  try {
    kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
      const KtNat32 tag = child->tag & KI_KVA_TAG_MASK;
      if ((child->group & 0xFFu) == kEmbeddedList && tag == KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE) {
        if (!embedded) embedded = static_cast<KtPrimRef>(child->object);
        else KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(child->object), 1);
        kv_pg_kva_consume(child, false);
      } else if (tag == KI_TAG_GEOMETRY_PRIMITIVE && child->object) {
        members.push_back(static_cast<KtPrim>(child->object));
        kv_pg_kva_consume(child, false);
      }
      return true;
    });
  } catch (...) {
    status = KI_STATUS_NO_MEMORY;
  }
  if (!members.empty()) {
    if (embedded) KiPrimitiveReferenceDestroy(embedded, 1);  // a second copy of what the references name
    handle->primitive = members.back();
    KtPrimRef tail = handle;
    for (size_t i = 0; i + 1 < members.size(); ++i) {
      KtPrimRef node = KiPrimitiveReferenceCreate(members[i]);
      if (!node) return KI_STATUS_NO_MEMORY;
      node->next = handle;
      (tail == handle ? handle->next : tail->next) = node;
      tail = node;
    }
    return status;
  }
  if (!embedded) return KI_FAILED(status) ? status : KI_STATUS_FAIL;  // a list names one primitive at least
  // The element's node stands in for the embedded list's handle.
  KtPrimRef before = embedded;
  while (before->next != embedded) before = before->next;
  handle->primitive = embedded->primitive;
  handle->next = embedded->next == embedded ? handle : embedded->next;
  if (before != embedded) before->next = handle;
  embedded->next = embedded;
  embedded->primitive = nullptr;
  KiPrimitiveReferenceDestroy(embedded, 0);
  return status;
}

// References only: the primitives named belong to their own elements.
KtStatus ref_list_destroy(_KtKVAObject *record) noexcept {
  if (record) list_closed(static_cast<KtPrimRef>(record->object));
  return record ? KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(record->object), 0) : KI_STATUS_OK;
}

// ---- "Prim" ----

// What a "Prim" read keeps from its start to its end: the enclosing
// primitive's state, and this one's ids and made records.
struct PrimRead {
  KvPgIoState outer;
  KvPgMade made;
  std::vector<KtNat32> ids;
};

KtStatus embedded_write(KcWriter *writer, KtPrim p) noexcept {
  KtObjectRecord record{};
  record.type = kKvPgPrimRef;
  record.payload.pointer = p;
  record.by_reference = 1;
  return kv_pg_kva_write(KI_TAG_EMBEDDED_OBJECT, writer, &record);
}

// Whether the element form of p stays within the nesting bound of its records.
bool nests_shallow(KtPrim p) noexcept {
  KvPgIoScope scope;
  state().writing = p;
  state().output = kv_pg_io_output_contents();
  std::vector<void *> lists[3];
  const ListForm *forms[3] = {&kVerts, &kPolys, &kEdges};
  try {
    for (int k = 0; k < 3; ++k)
      if (both_hold(p, forms[k]->list) &&
          !kv_pg_io_ring(p, kv_pg_io_link(p, p->record, forms[k]->list), forms[k]->next, &lists[k]))
        return false;
  } catch (...) {
    return false;
  }
  return kv_pg_kva_nests_within(p, lists, kShallow);
}

KtStatus prim_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept;

void report_pointers(KtInt32 number, KtPrim a, KtPrim b) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_INFO, number, KI_MODULE_GEOMETRY);
  KiDiagnosticGenericPtr(a);
  if (b) KiDiagnosticGenericPtr(b);
  KiDiagnosticEnd();
}

// The deferred form: a top-level primitive goes out inside a proxy, which
// a reader can load on demand. A proxy the caller made is written as it
// is; one made here lets go of the caller's primitive before it goes.
KtStatus deferred_write(KcWriter *writer, KtPrim p, KcTagAttributes *attributes) noexcept {
  if (kv_pg_primitive_is_proxy(p)) {
    KvPgIoScope scope;
    KtPrimRef real = kv_pg_primitive_proxy_get_primitive(p);
    state().inside = real && real->primitive ? real->primitive : p;  // an empty proxy marks itself
    if (real) KiPrimitiveReferenceDestroy(real, 0);
    KtFloat box[6];
    KiPrimitiveGetBounds(p, box);  // stored with it, so that an unloaded proxy has its contents' bounds
    return prim_write(writer, p, attributes);
  }
  KtPrim proxy = kv_pg_primitive_create_proxy(p);
  if (!proxy) return KI_STATUS_NO_MEMORY;
  report_pointers(KI_GEOMETRY_MSG_PROXY_WRAPPED, p, proxy);
  const KtStatus status = deferred_write(writer, proxy, attributes);
  if (KtPrimRef list = kv_pg_primitive_proxy_detach_primitive(proxy)) KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(proxy);
  report_pointers(KI_GEOMETRY_MSG_PROXY_UNWRAPPED, proxy, nullptr);
  return status;
}

KtStatus prim_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  auto p = static_cast<KtPrim>(object);
  if (!p) return kKvPgNullToWriter;
  if (!kv_pg_kva_present() || kv_pg_io_is_shell(p)) return KI_STATUS_FAIL;
  const KvPgKva &k = kv_pg_kva();
  KtNat32 mode = write_mode();
  if ((mode & KI_GEOMETRY_WRITE_DEFERRED) && !state().writing && !state().inside)
    return deferred_write(writer, p, attributes);
  KtStatus status = KI_STATUS_OK;
  if ((mode & KI_GEOMETRY_WRITE_ELEMENTS) && !nests_shallow(p))  // neighbours would nest past the stack
    mode = KI_GEOMETRY_WRITE_EMBEDDED;
  if (mode & KI_GEOMETRY_WRITE_ELEMENTS) {
    KvPgIoScope scope;
    state().writing = p;
    state().output = kv_pg_io_output_contents();
    if (!state().top && KI_PRIM_KIND(p->flags) <= 8) state().top = p;
    std::vector<KtNat32> ids;
    try {
      for (KtNat32 kind = 1; kind <= kKvPgKinds; ++kind) {
        const KtEntityContents *l = p->contents->entities[kind - 1];
        for (KtNat32 i = 0; i < l->present_count; ++i)
          if (both_hold(p, kind << 8 | l->present[i])) ids.push_back(kind << 8 | l->present[i]);
      }
    } catch (...) {
      return KI_STATUS_NO_MEMORY;
    }
    KtData flags{}, props{};
    flags.type = KI_TYPE_BITFIELD;
    flags.value.n32 = kv_pg_io_stored_flags(p);
    props.type = KI_TYPE_NAT32_ARRAY;
    props.value.array.count = KtNat32(ids.size());
    props.value.array.data = ids.data();
    status = k.attribute_add(attributes, kFlagsAttribute, &flags, 0) |
             k.attribute_add(attributes, kPropsAttribute, &props, 0);
    if (KI_FAILED(status) || KI_FAILED(status |= k.start(writer, KI_TAG_GEOMETRY_PRIMITIVE, attributes)))
      return status;
    status |= kv_pg_kva_write(KI_TAG_GEOMETRY_PRIM_PROPS, writer, p);
    for (KtNat32 id : {KI_PROP_PRIM_VERTS, KI_PROP_PRIM_POLYS, KI_PROP_PRIM_EDGES})
      if (both_hold(p, id)) status |= kv_pg_kva_write_property(0, kv_pg_index_of(id), p, p->record, writer);
  } else {
    status = k.start(writer, KI_TAG_GEOMETRY_PRIMITIVE, attributes);
    if (KI_FAILED(status)) return status;
  }
  if (mode & KI_GEOMETRY_WRITE_EMBEDDED) status |= embedded_write(writer, p);
  return status | k.end();
}

// The ids of "props", refused unless each names a declared property of its kind.
bool take_ids(const KtData *props, PrimRead *r, KtNat32 masks[kKvPgKinds][4]) {
  if (props->type != KI_TYPE_NAT32_ARRAY || (props->value.array.count && !props->value.array.data)) return false;
  const auto *ids = static_cast<const KtNat32 *>(props->value.array.data);
  r->ids.assign(ids, ids + props->value.array.count);
  for (KtNat32 id : r->ids) {
    const KtNat32 kind = kv_pg_kind_of(id);
    if (id >> 11 || kind < 1 || kind > kKvPgKinds || kv_pg_index_of(id) >= kv_pg_max_props()) return false;
    masks[kind - 1][kv_pg_index_of(id) >> 5] |= 1u << (id & 31);
  }
  return true;
}

KtStatus prim_push(KcTagStackElement *element) noexcept {
  if (!kv_pg_kva_present()) return KI_STATUS_FAIL;
  const KvPgKva &k = kv_pg_kva();
  auto *r = new (std::nothrow) PrimRead{state(), {}, {}};
  if (!r) return KI_STATUS_NO_MEMORY;
  const KtData *props = k.attribute(element, kPropsAttribute, 1);
  KtNat32 flags = 0;
  const bool has_flags = kv_pg_kva_nat32(element, kFlagsAttribute, &flags);
  if (!props) {  // the embedded form; flags without the property list are malformed
    state().full = false;
    if (has_flags || KI_FAILED(k.set_data(element, r))) {
      delete r;
      return KI_STATUS_FAIL;
    }
    return KI_STATUS_OK;
  }
  KtNat32 masks[kKvPgKinds][4] = {};
  KtContents file = nullptr;
  try {
    if (take_ids(props, r, masks)) file = kv_pg_io_file_contents(masks);
  } catch (...) {
    delete r;
    return KI_STATUS_NO_MEMORY;
  }
  KtPrim p = file ? kv_pg_io_allocate_primitive() : nullptr;
  KtStatus status = !file ? KI_STATUS_FAIL : !p ? KI_STATUS_NO_MEMORY : kv_pg_io_lay_out(p, flags, file);
  if (!KI_FAILED(status)) status = k.set_data(element, r);
  if (!KI_FAILED(status)) status = k.hand_up(element, p);  // the parent holds it from here on
  if (KI_FAILED(status)) {
    k.set_data(element, nullptr);
    if (p) KiPrimitiveDestroy(p);
    delete r;
    return status;
  }
  KvPgIoState &s = state();
  s.reading = p;
  s.file = file;
  s.made = &r->made;
  s.full = true;
  s.ids = r->ids.data();
  s.id_count = KtNat32(r->ids.size());
  if (!s.top && KI_PRIM_KIND(p->flags) <= 8) s.top = p;
  return KI_STATUS_OK;
}

// The first primitive an embedded legacy object delivered, taken over.
KtPrim take_embedded(KcTagStackElement *element) noexcept {
  KtPrim p = nullptr;
  kv_pg_kva_each_child(element, [&](KtKVAChild *child) {
    if ((child->tag & KI_DATA_OBJECT_ID_MASK) != KI_TAG_GEOMETRY_PRIMITIVE) return true;
    p = static_cast<KtPrim>(child->object);
    kv_pg_kva_consume(child, false);
    return false;
  });
  return p;
}

KtStatus prim_pop(KcTagStackElement *element, KtStatus status) noexcept {
  const KvPgKva &k = kv_pg_kva();
  auto *r = static_cast<PrimRead *>(k.get_data ? k.get_data(element) : nullptr);
  if (!r) return KI_FAILED(status) ? status : KI_STATUS_FAIL;
  if (state().full) {
    // A primitive stored in both forms keeps the element form. A damaged
    // archive may name the primitive being read as its own embedded copy:
    // that one is not a copy to destroy, and the read fails.
    if (KtPrim copy = take_embedded(element)) {
      if (copy != state().reading) KiPrimitiveDestroy(copy);
      else status |= KI_STATUS_FAIL;
    }
    if (!KI_FAILED(status)) status |= kv_pg_io_finish_read(state().reading, state().file, "Prim");
  } else if (!KI_FAILED(status)) {
    KtPrim p = take_embedded(element);
    status = p ? k.hand_up(element, p) : KI_STATUS_FAIL;
    if (KI_FAILED(status) && p) KiPrimitiveDestroy(p);
  }
  state() = r->outer;
  delete r;
  return status;
}

KtStatus prim_destroy(_KtKVAObject *record) noexcept {
  return record ? KiPrimitiveDestroy(static_cast<KtPrim>(record->object)) : KI_STATUS_OK;
}

// Children this engine did not recognise stay with the primitive, released when replaced.
KtStatus prim_unknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  auto p = record ? static_cast<KtPrim>(record->object) : nullptr;
  if (!p || !data) return KI_STATUS_OK;
  if (mode == KI_KVA_UNKNOWN_READ) {
    if (p->unknown && p->unknown != *data && kv_pg_kva().destroy_unknown) kv_pg_kva().destroy_unknown(p->unknown);
    p->unknown = *data;
  } else {
    *data = p->unknown;
  }
  return KI_STATUS_OK;
}

bool g_declared = false;

KtStatus declare() noexcept {
  const KvPgKva &k = kv_pg_kva();
  KcTagIntUser *prim = k.declare(KI_TAG_GEOMETRY_PRIMITIVE, "Prim", kVersion, prim_push, prim_pop, prim_write,
                                 prim_destroy, nullptr, prim_unknown, nullptr);
  if (!prim) return KI_STATUS_FAIL;
  KtStatus s = k.declare_attribute(prim, kFlagsAttribute, "prim_flags", KI_TYPE_BITFIELD) |
               k.declare_attribute(prim, kPropsAttribute, "props", KI_TYPE_NAT32_ARRAY);
  s |= k.map(KI_TAG_GEOMETRY_PRIMITIVE, KI_OBJECT_GEOMETRY_PRIMITIVE);
  if (!k.declare(KI_TAG_GEOMETRY_PRIM_PROPS, "PrimProps", kVersion, nullptr, props_pop, props_write, nullptr,
                 nullptr, nullptr, nullptr))
    s |= KI_STATUS_FAIL;
  struct List {
    const char *name, *count_name;
    KtKVAReadPopFunc pop;
    KtKVAWriteFunc write;
    const ListForm &form;
  };
  const List lists[] = {
      {"PrimVerts", "verts", list_pop<kVerts>, list_write<kVerts>, kVerts},
      {"PrimEdges", "edges", list_pop<kEdges>, list_write<kEdges>, kEdges},
      {"PrimPolys", "polys", list_pop<kPolys>, list_write<kPolys>, kPolys},
  };
  for (const List &l : lists) {
    KcTagIntUser *i = k.declare(l.form.element, l.name, kVersion, nullptr, l.pop, l.write, nullptr, nullptr,
                                nullptr, nullptr);
    if (!i) {
      s |= KI_STATUS_FAIL;
      continue;
    }
    s |= k.declare_attribute(i, kCountAttribute, l.count_name, KI_TYPE_NAT32);
    if (l.form.coverts) s |= k.declare_attribute(i, kCovertsAttribute, "coverts", KI_TYPE_NAT32);
  }
  if (!k.declare(KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, "PrimRef", 0, ref_list_push, ref_list_pop, ref_list_write,
                 ref_list_destroy, nullptr, nullptr, nullptr))
    s |= KI_STATUS_FAIL;
  s |= k.map(KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, KI_OBJECT_GEOMETRY_REFERENCE_LIST);
  if (!k.declare(KI_TAG_GEOMETRY_NO_PROPERTY, "NoProp", kVersion, nullptr, no_prop_pop, no_prop_write, nullptr,
                 nullptr, nullptr, nullptr))
    s |= KI_STATUS_FAIL;
  s |= kv_pg_entity_elements_declare();
  s |= kv_pg_proc_class_declare();
  const struct {
    KtNat32 id;
    KvPgPrimKvaWriteFunc write;
  } list_props[] = {{KI_PROP_PRIM_VERTS, list_property_write<kVerts>},
                    {KI_PROP_PRIM_POLYS, list_property_write<kPolys>},
                    {KI_PROP_PRIM_EDGES, list_property_write<kEdges>}};
  for (const auto &l : list_props)
    KiPropertySetCallBack(l.id, KI_PROPERTY_SLOT_ARCHIVE_WRITE, reinterpret_cast<KtFunc>(l.write));
  return KI_FAILED(s) ? KI_STATUS_FAIL : KI_STATUS_OK;
}

}  // namespace

bool kv_pg_kva_list_open(const void *list) noexcept {
  return std::find(t_open_lists.begin(), t_open_lists.end(), list) != t_open_lists.end();
}

KtStatus kv_pg_archive_update() noexcept {
  if (KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK) {
    kv_pg_kva_fetch(false);
    g_declared = false;
    return KI_STATUS_OK;
  }
  kv_pg_kva_fetch(true);
  if (g_declared || !kv_pg_kva_present()) return KI_STATUS_OK;
  const KtStatus status = declare();
  g_declared = !KI_FAILED(status);
  return status;
}

void kv_pg_archive_stop() noexcept {
  kv_pg_kva_fetch(false);
  g_declared = false;
}

void kv_pg_archive_release_unknown(KtPrim p) noexcept {
  if (!p || !p->unknown) return;
  if (kv_pg_kva().destroy_unknown) kv_pg_kva().destroy_unknown(p->unknown);
  p->unknown = nullptr;
}
