/*
** Property 314 in tagged archives ("TriMesh" and "TriStrip") and on
** data-object streams.
**
** In an archive the strips of a mesh nest, each "TriStrip" inside the one
** before it. The nesting is written by a loop: each strip's element is
** started and its corners written, and left open for the next strip; once
** the last is written the open elements are ended, innermost first. So a
** mesh of 10^5 strips needs no deeper stack than a mesh of one. Reading is
** event-driven (each element's start and end), so it does not nest calls
** either. On object streams the strip type is deferrable: the stream cuts
** long chains of next-strip references and writes their tails after.
**
** A mesh is counted: its element named again by reference hands out a use
** of its own, as every counted record's element does, and the primitive
** that takes it adds its own. Strips and their corner lists have one
** owner, so an archive naming one by reference is refused. A strip named
** so is handed out as nothing: wherever the reference lands (a polygon's
** element, the primitive's properties), the read's clean-up of it frees
** nothing the mesh holds.
**
** The archive and stream functions are the persistence modules', fetched
** by id at update (KvGoOutside); the writers' element events are reached
** through the writer object itself.
*/
#include "geometry/geomops/geomops_private.h"
#include "geometry/geomops/strips/strips_private.h"
#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "ki/kva_ids.h"
#include "ki/object_io_types.h"
#include "ki/object_stream_ids.h"
#include "system/kit/cells.h"
#include "ki/kva_children.h"

namespace {

constexpr KtNat32 kMeshRef = KI_KVA_TAG_AS_REFERENCE | KI_TAG_GEOMOPS_TRI_MESH;
constexpr KtNat32 kStripRef = KI_KVA_TAG_AS_REFERENCE | KI_TAG_GEOMOPS_TRI_STRIP;
constexpr KtNat32 kCornersRef = KI_KVA_TAG_AS_REFERENCE | KI_TAG_GEOMETRY_CORNER_LIST;

const KvKvaElementCalls *outside() noexcept {
  KtGeopsVars *v = kv_go_vars();
  return v && v->outside.archive.declare ? &v->outside.archive : nullptr;
}

// The strips a mesh writer has left open on this thread (null: a strip
// written on its own ends its element as usual).
thread_local KtNat32 *t_open_strips = nullptr;

// ---- archive: writing ----

KtStatus strip_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvKvaElementCalls *o = outside();
  auto *s = static_cast<KtTriStrip *>(object);
  if (!o || !s || !writer) return KI_STATUS_BAD_ARGUMENT;
  KtData flags = kv_cell_nat32(s->flags);
  KtStatus status = o->attribute_add(attributes, KI_TAG_GEOMOPS_TRI_STRIP_FLAGS, &flags, 0);
  const KtStatus started = o->start(writer, KI_TAG_GEOMOPS_TRI_STRIP, attributes);
  if (KI_FAILED(started)) return status | started;
  status |= started | o->write(kCornersRef, writer, 0, 0, s->vertices);
  if (t_open_strips) {
    writer->SetElementId(-1);  // the mesh writer ends it, after the strips nested inside
    ++*t_open_strips;
  }
  return status;
}

KtStatus mesh_write(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  const KvKvaElementCalls *o = outside();
  auto *m = static_cast<KtTriMesh *>(object);
  if (!o || !m || !writer) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = o->start(writer, KI_TAG_GEOMOPS_TRI_MESH, attributes);
  const KtInt32 element = writer->GetElementId();
  KtNat32 open = 0;
  KtNat32 *outer = t_open_strips;
  t_open_strips = &open;
  for (KtTriStrip *s = m->first; s && !KI_FAILED(status); s = s->next) status |= o->write(kStripRef, writer, 0, 0, s);
  t_open_strips = outer;
  for (; open; --open) status |= writer->SAX2EndElement(KI_TAG_GEOMOPS_TRI_STRIP);
  writer->SetElementId(element);  // the interpreter ends the mesh's own element
  return status;
}

// ---- archive: reading ----

// Whether an element names a child of the tag by reference: a strip's
// reference has no object (strip_reference), so every record is looked at.
bool named_by_reference(_gref *list, KtNat32 tag) noexcept {
  if (!list) return false;
  _gref *node = list;
  do {
    node = node->next;
    const auto *child = static_cast<const KtKVAChild *>(node->item);
    if (child && child->tag != KI_KVA_TAG_NONE && (child->tag & KI_KVA_TAG_MASK) == tag &&
        (child->flags & KI_KVA_CHILD_REFERENCE))
      return true;
  } while (node != list);
  return false;
}

KtStatus strip_push(KcTagStackElement *element) noexcept {
  const KvKvaElementCalls *o = outside();
  if (!o) return KI_STATUS_FAIL;
  KtTriStrip *s = kv_go_tri_strip_new();
  if (!s) return KI_STATUS_FATAL_NO_MEMORY;
  s->flags = KI_TRI_FAN;
  o->set_data(element, s);
  return o->hand_up(element, s);
}

KtStatus strip_pop(KcTagStackElement *element, KtStatus status) noexcept {
  const KvKvaElementCalls *o = outside();
  if (status & KI_STATUS_FAIL) return status;
  auto *s = o ? static_cast<KtTriStrip *>(o->get_data(element)) : nullptr;
  if (!s) return KI_STATUS_FAIL;
  const KtData *flags = o->attribute(element, KI_TAG_GEOMOPS_TRI_STRIP_FLAGS, 1);
  s->flags = flags && flags->type == KI_TYPE_NAT32 ? flags->value.n32 : KI_TRI_FAN;
  // Another strip's strip or corners: two owners would free them twice.
  if (named_by_reference(o->children(element), KI_TAG_GEOMETRY_CORNER_LIST) ||
      named_by_reference(o->children(element), KI_TAG_GEOMOPS_TRI_STRIP))
    return KI_STATUS_FAIL;
  kv_kva_each_child_in(o->children(element), [&](KtKVAChild *child) {
    const KtNat32 tag = child->tag & KI_KVA_TAG_MASK;
    if (tag == KI_TAG_GEOMETRY_CORNER_LIST && !s->vertices) s->vertices = static_cast<KtVref>(kv_kva_take(child));
    else if (tag == KI_TAG_GEOMOPS_TRI_STRIP && !s->next) s->next = static_cast<KtTriStrip *>(kv_kva_take(child));
  });
  return KI_STATUS_OK;
}

KtStatus mesh_pop(KcTagStackElement *element, KtStatus status) noexcept {
  const KvKvaElementCalls *o = outside();
  if (status & KI_STATUS_FAIL) return status;
  if (!o) return KI_STATUS_FAIL;
  if (named_by_reference(o->children(element), KI_TAG_GEOMOPS_TRI_STRIP)) return KI_STATUS_FAIL;  // another mesh's
  KtTriStrip *first = nullptr;
  kv_kva_each_child_in(o->children(element), [&](KtKVAChild *child) {
    if ((child->tag & KI_KVA_TAG_MASK) == KI_TAG_GEOMOPS_TRI_STRIP && !first)
      first = static_cast<KtTriStrip *>(kv_kva_take(child));
  });
  if (!first) return KI_STATUS_FAIL;
  KtTriMesh *m = kv_go_tri_mesh_new();
  if (!m) return KI_STATUS_FATAL_NO_MEMORY;
  m->first = first;
  return o->hand_up(element, m);
}

// An element's object that nobody took: the record alone. A header the
// primitive's reader hands back after the property took it loses the
// element's reference only.
KtStatus strip_destroy(_KtKVAObject *record) noexcept {
  if (record) kv_go_tri_strip_free(static_cast<KtTriStrip *>(record->object));
  return KI_STATUS_OK;
}
// A strip named again by reference: nothing, since its one owner is the
// mesh (or the strip before it) that takes its element's object.
void *strip_reference(_KtKVAObject *) noexcept { return nullptr; }
// A mesh named again by reference: the referrer's use, which its child
// record gives back unless a primitive takes the mesh (with a use of its own).
void *mesh_reference(_KtKVAObject *record) noexcept {
  auto *m = record ? static_cast<KtTriMesh *>(record->object) : nullptr;
  if (m) ++m->references;
  return m;
}
KtStatus mesh_destroy(_KtKVAObject *record) noexcept {
  auto *m = record ? static_cast<KtTriMesh *>(record->object) : nullptr;
  if (m && m->references > 1) --m->references;
  else if (m) kv_go_tri_mesh_free(m);
  return KI_STATUS_OK;
}

// ---- the property's slots ----

// Replaces the primitive's mesh with one read (its reference handed over).
KtStatus store(KtPrim primitive, KtTriMesh *mesh) noexcept {
  KtTriMesh *old = nullptr;
  kv_go_tri_mesh_held(primitive, &old);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &mesh);
  const KtStatus status = KiPrimitiveSetProperty(primitive, KI_PROP_PRIM_TRI_MESH, &cell);
  if (KI_FAILED(status)) return status | kv_go_tri_mesh_release(primitive, mesh);
  return status | (old != mesh ? kv_go_tri_mesh_release(primitive, old) : KI_STATUS_OK);
}

extern "C" {
KtStatus go_tri_mesh_kva_write(KtPrim primitive, void *writer, void *) noexcept {
  const KvKvaElementCalls *o = outside();
  if (!o) return KI_STATUS_NOT_SUPPORTED;
  KtTriMesh *mesh = nullptr;
  kv_go_tri_mesh_held(primitive, &mesh);
  return o->write(kMeshRef, static_cast<KcWriter *>(writer), 0, 0, mesh);
}
KtStatus go_tri_mesh_kva_read(KtPrim primitive, KtData *value) noexcept {
  if (!value || value->type == KI_TYPE_NULL || !value->value.ptr) return KI_STATUS_OK;  // none stored
  if (value->type != KI_TYPE_GENERIC_PTR || (value->reserved & KI_KVA_TAG_MASK) != KI_TAG_GEOMOPS_TRI_MESH)
    return KI_STATUS_FAIL;
  auto *mesh = static_cast<KtTriMesh *>(value->value.ptr);
  ++mesh->references;  // the property's own: the reader gives the element's back
  return store(primitive, mesh);
}
KtStatus go_tri_mesh_stream_write(KtPrim primitive, void *stream) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->outside.data_write) return KI_STATUS_NOT_SUPPORTED;
  KtTriMesh *mesh = nullptr;
  kv_go_tri_mesh_held(primitive, &mesh);
  return v->outside.data_write(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMOPS_TRI_MESH, &mesh, static_cast<_KtStream *>(stream));
}
KtStatus go_tri_mesh_stream_read(KtPrim primitive, void *stream) noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (!v || !v->outside.data_read) return KI_STATUS_NOT_SUPPORTED;
  KtTriMesh *mesh = nullptr;
  const KtStatus status = v->outside.data_read(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMOPS_TRI_MESH, &mesh, static_cast<_KtStream *>(stream));
  if (KI_FAILED(status) || !mesh) return status;
  return status | store(primitive, mesh);
}

// ---- object codecs ----

KtStatus mesh_encode(void *object, _KtStream *stream) noexcept {
  KtGeopsVars *v = kv_go_vars();
  auto *m = static_cast<KtTriMesh *>(object);
  if (!v || !m || !v->outside.data_write) return KI_STATUS_BAD_ARGUMENT;
  return v->outside.data_write(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMOPS_TRI_STRIP, &m->first, stream);
}
KtStatus mesh_decode(void *destination, _KtStream *stream) noexcept {
  KtGeopsVars *v = kv_go_vars();
  auto *m = static_cast<KtTriMesh *>(destination);
  if (!v || !m || !v->outside.data_read) return KI_STATUS_BAD_ARGUMENT;
  *m = KtTriMesh{nullptr, 1};
  return v->outside.data_read(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMOPS_TRI_STRIP, &m->first, stream);
}
KtStatus strip_encode(void *object, _KtStream *stream) noexcept {
  KtGeopsVars *v = kv_go_vars();
  auto *s = static_cast<KtTriStrip *>(object);
  if (!v || !s || !v->outside.data_write) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = v->outside.data_write(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_CORNER_LIST, &s->vertices, stream);
  status |= v->outside.data_write(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMOPS_TRI_STRIP, &s->next, stream);
  return status | v->outside.data_write(KI_DATA_OBJECT_NAT32, &s->flags, stream);
}
KtStatus strip_decode(void *destination, _KtStream *stream) noexcept {
  KtGeopsVars *v = kv_go_vars();
  auto *s = static_cast<KtTriStrip *>(destination);
  if (!v || !s || !v->outside.data_read) return KI_STATUS_BAD_ARGUMENT;
  *s = KtTriStrip{nullptr, nullptr, KI_TRI_FAN};
  KtStatus status = v->outside.data_read(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_CORNER_LIST, &s->vertices, stream);
  status |= v->outside.data_read(KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMOPS_TRI_STRIP, &s->next, stream);
  return status | v->outside.data_read(KI_DATA_OBJECT_NAT32, &s->flags, stream);
}
void *mesh_allocate(KtNat32) noexcept { return kv_go_tri_mesh_new(); }
void mesh_free(void *block) noexcept { kv_go_tri_mesh_free(static_cast<KtTriMesh *>(block)); }
void *strip_allocate(KtNat32) noexcept { return kv_go_tri_strip_new(); }
void strip_free(void *block) noexcept { kv_go_tri_strip_free(static_cast<KtTriStrip *>(block)); }
}

}  // namespace

KtStatus kv_go_tri_mesh_declare_io_slots() noexcept {
  const struct {
    KiPropertyCallBackSlot slot;
    KtFunc function;
  } rows[] = {
      {KI_PROPERTY_SLOT_ARCHIVE_WRITE, reinterpret_cast<KtFunc>(&go_tri_mesh_kva_write)},
      {KI_PROPERTY_SLOT_ARCHIVE_READ, reinterpret_cast<KtFunc>(&go_tri_mesh_kva_read)},
      {KI_PROPERTY_SLOT_STREAM_WRITE, reinterpret_cast<KtFunc>(&go_tri_mesh_stream_write)},
      {KI_PROPERTY_SLOT_STREAM_READ, reinterpret_cast<KtFunc>(&go_tri_mesh_stream_read)},
  };
  KtStatus status = KI_STATUS_OK;
  for (const auto &row : rows) status |= KiPropertySetCallBack(KI_PROP_PRIM_TRI_MESH, row.slot, row.function);
  return status;
}

// Long chains of next strips wait instead of nesting.
KtStatus kv_go_declare_tri_mesh_codecs(KtGeopsVars &) noexcept {
  static constexpr KvObjectTypeRow kTypes[] = {
      {KI_OBJECT_GEOMOPS_TRI_MESH, mesh_encode, mesh_decode, mesh_allocate, mesh_free, false},
      {KI_OBJECT_GEOMOPS_TRI_STRIP, strip_encode, strip_decode, strip_allocate, strip_free, true},
  };
  return kv_object_types_declare(kTypes);
}

KtStatus kv_go_declare_tri_mesh_interpreters(KtGeopsVars &v) noexcept {
  const KvKvaElementCalls &o = v.outside.archive;
  if (!o.declare || !o.declare_attribute || !o.map_tag) return KI_STATUS_OK;
  KcTagIntUser *mesh = o.declare(KI_TAG_GEOMOPS_TRI_MESH, "TriMesh", KI_TAG_GEOMOPS_VERSION, nullptr, mesh_pop, mesh_write,
                                 mesh_destroy, mesh_reference, nullptr, nullptr);
  KcTagIntUser *strip = o.declare(KI_TAG_GEOMOPS_TRI_STRIP, "TriStrip", KI_TAG_GEOMOPS_VERSION, strip_push, strip_pop,
                                  strip_write, strip_destroy, strip_reference, nullptr, nullptr);
  if (!mesh || !strip) return KI_STATUS_FAIL;
  KtStatus status = o.declare_attribute(strip, KI_TAG_GEOMOPS_TRI_STRIP_FLAGS, "flags", KI_TYPE_NAT32);
  status |= o.map_tag(KI_TAG_GEOMOPS_TRI_MESH, KI_OBJECT_GEOMOPS_TRI_MESH);
  return status | o.map_tag(KI_TAG_GEOMOPS_TRI_STRIP, KI_OBJECT_GEOMOPS_TRI_STRIP);
}
