// The fake geometry model: the services persistence calls, over interned
// layouts of declared properties (see fake_geometry.h for its limits).
#include "support/fakes/fake_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ki/data.h"
#include "ki/ids.h"
#include "ki/material.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace fake_geometry {

// Keeps an in-memory geometry model behind the Ki services: declared properties give interned
// layouts, and a layout tells where each field sits in the raw records of a primitive.
// Declarations must come first (DeclareStandard, then KiPrimitiveDeclareProperty), since Intern
// refuses a set that holds an undeclared id. Creation then takes a layout, makes records in it and
// links them into rings, which the copy, reset and inspection functions walk. All of this lives in
// globals shared by the services and the helpers of the fake_geometry namespace, so a test starts
// from Reset.
std::map<KtNat32, FakeDeclaration> g_declared;
// A deque, because a contents handle is the address of an element: push_back leaves the addresses
// of earlier layouts valid, which a vector would not.
std::deque<FakeLayout> g_layouts;
// The live primitives. Several services look a handle up here before they read through it, so a
// destroyed or foreign handle is refused by address.
std::set<FakePrim *> g_prims;
// What KiPrimitiveGetProperty points at when the layout lacks the property. It is shared by all
// primitives, so nothing may write through that pointer.
unsigned char g_default_value[64];
KtMaterial g_default_material = nullptr;
// Keyed by property id and slot; a second function for the same pair replaces the first.
std::map<std::pair<KtNat32, KtNat32>, KtFunc> g_call_backs;
ModuleControls g_controls;

namespace {

FakeLayout *g_default_contents = nullptr;

// One geometry state: the head of its current primitive list. The state does not own the nodes, so
// deleting it leaves them alone.
struct FakeState {
  KtPrimRef list = nullptr;
};
// Holds the states made by KiGeometryStateCreate. The first state is static and stays out of the
// set, so KiGeometryStateDestroy refuses it and Reset does not delete it.
std::set<FakeState *> g_states;
FakeState g_first_state;
FakeState *g_current_state = &g_first_state;

FakeLayout *LayoutOf(KtContents c) { return reinterpret_cast<FakeLayout *>(c); }
KtContents ContentsOf(FakeLayout *l) { return reinterpret_cast<KtContents>(l); }

// The id must be declared: at() throws otherwise. Ids taken from a layout's offsets passed that
// check in Intern.
bool IsPointer(KtNat32 id) { return g_declared.at(id).type == KI_TYPE_GENERIC_PTR; }

// The ids every mesh made here carries: rings, counts, bounds and planes.
const std::set<KtNat32> kMeshIds = {KI_PROP_PRIM_POLYS, KI_PROP_PRIM_NPOLYS, KI_PROP_PRIM_VERTS,
                                    KI_PROP_PRIM_BOUNDS, KI_PROP_PRIM_EDGES, KI_PROP_PRIM_NVERTS,
                                    KI_PROP_PRIM_NEDGES, KI_PROP_POLY_VREFS, KI_PROP_POLY_NEXT,
                                    KI_PROP_POLY_PLANE, KI_PROP_EDGE_NEXT, KI_PROP_VERT_NEXT};

void *EntityCreate(KtPrim p, KtNat32 kind) {
  // The new record belongs to the primitive but is in no ring and no count yet; the caller links
  // it.
  if (!p) return nullptr;
  return Of(p)->Make(Of(p)->layout->size[kind]);
}

// Links the records into a ring headed by the primitive's list field.
void Link(KtPrim p, KtNat32 list, KtNat32 next, const std::vector<unsigned char *> &es) {
  FakeLayout *l = Of(p)->layout;
  // A layout without the list or the link field is left as it is, so the records exist but cannot
  // be reached by Ring.
  if (!l->offsets.count(list) || !l->offsets.count(next)) return;
  At<unsigned char *>(Of(p)->record, l->offsets[list]) = es.empty() ? nullptr : es[0];
  // The modulo closes the ring: of three records the last points to record 0, and a single record
  // points to itself.
  for (size_t i = 0; i < es.size(); ++i) At<unsigned char *>(es[i], l->offsets[next]) = es[(i + 1) % es.size()];
}

void SetCount(KtPrim p, KtNat32 id, size_t n) {
  const KtInt32 o = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
  if (o >= 0) At<KtInt32>(Of(p)->record, o) = KtInt32(n);
}

// Copies the plain (non-pointer) fields that both layouts hold, of one kind.
void CopyFields(FakeLayout *from, const unsigned char *src, FakeLayout *to, unsigned char *dst, KtNat32 kind) {
  for (auto [id, offset] : to->offsets) {
    // Pointers are skipped because they name records of the source; the caller rebuilds rings and
    // corner references with the copy's own records.
    if (KI_PROP_KIND(id) != kind || IsPointer(id)) continue;
    auto at = from->offsets.find(id);
    if (at != from->offsets.end()) std::memcpy(dst + offset, src + at->second, FieldSize(id));
  }
}

// A mesh of faces over the vertices the indices name, the vertex
// properties from per-vertex arrays.
KtPrim BuildFaces(KtNat32 kind, KtNat32 face_count, const KtNat32 *face_sizes, const KtNat32 *indices,
                  KtNat32 property_count, const KtNat32 *ids, const KtData *values) {
  if (!face_count || !face_sizes || !indices || (property_count && (!ids || !values))) return nullptr;
  size_t corner_count = 0;
  KtNat32 vertex_count = 0;
  for (KtNat32 f = 0; f < face_count; ++f) corner_count += face_sizes[f];
  // The highest index decides the number of vertices, so indices 0, 2, 5 make six, three of them
  // used by no corner. The property arrays must hold values for all six.
  for (size_t i = 0; i < corner_count; ++i) vertex_count = std::max(vertex_count, indices[i] + 1);
  std::set<KtNat32> all = kMeshIds;
  for (KtNat32 i = 0; i < property_count; ++i) {
    // Only vertex properties with an array are accepted. This is checked before anything is
    // created, so a refusal leaves no half-built primitive behind.
    if (KI_PROP_KIND(ids[i]) != KI_PROP_KIND_VERTEX || !values[i].value.ptr) return nullptr;
    all.insert(ids[i]);
  }
  FakeLayout *l = Intern(all);
  if (!l) return nullptr;
  KtPrim p = KiPrimitiveCreate(ContentsOf(l), kind);
  std::vector<unsigned char *> verts, polys;
  for (KtNat32 v = 0; v < vertex_count; ++v) {
    auto *record = reinterpret_cast<unsigned char *>(KiVertexCreate(p));
    for (KtNat32 i = 0; i < property_count; ++i) {
      const KtNat32 size = FieldSize(ids[i]);
      // The source arrays are packed by field size, without the rounding to 8 bytes that records
      // use: the position of vertex 2, at 12 bytes each, is read from byte 24.
      std::memcpy(record + l->offsets[ids[i]], static_cast<const unsigned char *>(values[i].value.ptr) + v * size,
                  size);
    }
    verts.push_back(record);
  }
  size_t at = 0;
  for (KtNat32 f = 0; f < face_count; ++f) {
    auto *poly = reinterpret_cast<unsigned char *>(KiPolygonCreate(p));
    KtVref ring = nullptr;
    for (KtNat32 c = 0; c < face_sizes[f]; ++c) {
      KtVref r = KiVertexReferenceCreate(reinterpret_cast<KtVert>(verts[indices[at++]]));
      // Append returns the node just added, so after the loop ring is the last corner and its
      // successor is the first. A face of size 0 keeps a null ring.
      ring = ring ? KiVertexReferenceAppend(ring, r) : r;
    }
    At<KtVref>(poly, l->offsets[KI_PROP_POLY_VREFS]) = ring;
    polys.push_back(poly);
  }
  Link(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, verts);
  Link(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, polys);
  SetCount(p, KI_PROP_PRIM_NVERTS, verts.size());
  SetCount(p, KI_PROP_PRIM_NPOLYS, polys.size());
  // Bounds and planes come after the linking, because both resets find their vertices and polygons
  // by walking the rings.
  KiPrimitiveResetProperty(p, KI_PROP_PRIM_BOUNDS);
  KiPolygonResetProperty(p, nullptr, KI_PROP_POLY_PLANE);
  return p;
}

}  // namespace

KtNat32 FieldSize(KtNat32 id) {
  // The size in bytes of the whole field, all elements together. Pointers are counted at the
  // host's pointer size rather than the declared one; an undeclared id throws.
  const FakeDeclaration &d = g_declared.at(id);
  return d.type == KI_TYPE_GENERIC_PTR ? d.count * KtNat32(sizeof(void *)) : d.size;
}

FakeLayout *Intern(const std::set<KtNat32> &ids) {
  // One undeclared id refuses the whole set, so FieldSize below cannot throw.
  for (KtNat32 id : ids)
    if (!g_declared.count(id)) return nullptr;
  // Equal sets share one layout, so two contents handles can be compared by address to learn
  // whether they hold the same properties.
  for (FakeLayout &l : g_layouts)
    if (l.ids == ids) return &l;
  FakeLayout l;
  l.ids = ids;
  for (KtNat32 id : ids) {
    const KtNat32 kind = KI_PROP_KIND(id);
    // Flags get no offset, because they are kept in the primitive itself; ids of a kind outside 1
    // to 4 have no record to live in. Both still count as part of the set.
    if (id == KI_PROP_PRIM_FLAGS || kind < 1 || kind > 4) continue;
    l.offsets[id] = KtInt32(l.size[kind]);
    // Each field is rounded up to 8 bytes so that a pointer after it stays aligned. Vertex fields
    // of 12, 8 and 16 bytes land at 0, 16 and 24 and make a record of 40. The set is sorted, so
    // the order in which ids were asked for does not matter.
    l.size[kind] += (FieldSize(id) + 7) / 8 * 8;
  }
  g_layouts.push_back(l);
  return &g_layouts.back();
}

void DeclareStandard() {
  const KtNat32 ptr = KI_TYPE_GENERIC_PTR, f = KI_TYPE_FLOAT, i = KI_TYPE_INT32;
  // Assigning the whole map drops the properties declared since the last call. Each entry is id,
  // then name, type, element count and size in bytes, so the plane is 4 floats in 16 bytes.
  g_declared = {
      {258, {"flags", KI_TYPE_NAT32, 1, 4}}, {262, {"polys", ptr, 1, 8}},       {265, {"npolys", i, 1, 4}},
      {266, {"verts", ptr, 1, 8}},           {267, {"bounds", f, 6, 24}},       {268, {"edges", ptr, 1, 8}},
      {269, {"nverts", i, 1, 4}},            {270, {"nedges", i, 1, 4}},        {271, {"material", ptr, 1, 8}},
      {291, {"transform", ptr, 1, 8}},       {292, {"prefs", ptr, 1, 8}},       {514, {"vrefs", ptr, 1, 8}},
      {515, {"clipped", ptr, 1, 8}},
      {516, {"next", ptr, 1, 8}},            {518, {"plane", f, 4, 16}},        {769, {"next", ptr, 1, 8}},
      {1025, {"world", f, 3, 12}},           {1026, {"next", ptr, 1, 8}},       {1027, {"screen", f, 4, 16}},
      {1030, {"normal", f, 3, 12}},          {1034, {"texcoords", f, 2, 8}},
  };
}

void Reset() {
  // Layouts and live primitives are kept; layouts have their own ForgetLayouts. Handles to created
  // states are invalid afterwards.
  DeclareStandard();
  g_call_backs.clear();
  g_render_holds = 0;
  g_default_contents = nullptr;
  g_default_material = nullptr;
  for (FakeState *s : g_states) delete s;
  g_states.clear();
  g_first_state = FakeState{};
  g_current_state = &g_first_state;
  g_controls = ModuleControls{};
}

void ForgetLayouts() {
  // Each contents handle dangles after this, including those inside primitives still alive. The
  // default is cleared too, since it points into the deque.
  g_layouts.clear();
  g_default_contents = nullptr;
}

std::vector<unsigned char *> Ring(KtPrim p, KtNat32 list, KtNat32 link) {
  std::vector<unsigned char *> out;
  const KtInt32 lo = KiContentsFindOffset(KiPrimitiveGetContents(p), list);
  const KtInt32 ko = KiContentsFindOffset(KiPrimitiveGetContents(p), link);
  // An absent property, or a null primitive, gives an empty ring.
  if (lo < 0 || ko < 0) return out;
  auto *first = At<unsigned char *>(Of(p)->record, lo);
  // Three things end the walk: a null link, the return to the first record, and the cap of 100000,
  // which stops a chain that closes on some later record instead of the first.
  for (unsigned char *e = first; e && out.size() < 100000; e = At<unsigned char *>(e, ko)) {
    out.push_back(e);
    if (At<unsigned char *>(e, ko) == first) break;
  }
  return out;
}

std::vector<float> World(KtPrim p, unsigned char *v) {
  // The layout must hold the world position: the offset is used unchecked, and a missing property
  // would give -1.
  const float *f = &At<float>(v, KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_WORLD));
  return {f[0], f[1], f[2]};
}

std::vector<std::vector<int>> Corners(KtPrim p) {
  std::vector<std::vector<int>> out;
  const auto verts = Ring(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  const KtInt32 ro = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_POLY_VREFS);
  for (unsigned char *poly : Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT)) {
    std::vector<int> idx;
    // The polygon holds its last corner, so the walk begins at the successor to list corners in
    // the order they were appended.
    KtVref held = At<KtVref>(poly, ro), first = held ? held->next : nullptr;
    // Corners come out as positions in the vertex ring, so tests can compare plain numbers. A
    // vertex that is not in the ring gives the ring's size.
    for (KtVref r = first; r; r = r->next == first ? nullptr : r->next)
      idx.push_back(int(std::find(verts.begin(), verts.end(), reinterpret_cast<unsigned char *>(r->vertex)) -
                        verts.begin()));
    out.push_back(idx);
  }
  return out;
}

std::vector<KtPrim> Primitives(KtPrimRef list) {
  std::vector<KtPrim> out;
  if (!list) return out;
  KtPrimRef r = list;
  // The body runs before the test because the ring starts at the list head, which is also the end
  // mark.
  do out.push_back(r->primitive), r = r->next;
  while (r != list && out.size() < 100000);
  return out;
}

KtPrimRef CurrentList() { return g_current_state->list; }
int g_render_holds = 0;

namespace {

KtStatus ControlGet(KtNat32 id, KtData *cell) {
  switch (id) {
    case KI_CONTROL_GEOMETRY_LENGTH_SCALE: *cell = kv_cell_float(g_controls.length_scale); break;
    case KI_CONTROL_GEOMETRY_UNITS: *cell = kv_cell_enum(g_controls.units); break;
    case KI_CONTROL_GEOMETRY_WRITE_CONTENTS: *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g_controls.write_contents); break;
    default: return KI_STATUS_UNKNOWN_ID;
  }
  return 0;
}

KtStatus ControlSet(KtNat32 id, KtData *cell) {
  switch (id) {
    case KI_CONTROL_GEOMETRY_LENGTH_SCALE:
      g_controls.length_scale = cell->value.f32;
      // A scale set by hand no longer matches a named unit, so the units turn to custom. Setting
      // the units, in turn, leaves the scale alone.
      g_controls.units = KI_GEOMETRY_UNITS_CUSTOM;
      break;
    case KI_CONTROL_GEOMETRY_UNITS: g_controls.units = cell->value.n32; break;
    case KI_CONTROL_GEOMETRY_WRITE_CONTENTS: g_controls.write_contents = cell->value.ptr; break;
    default: return KI_STATUS_UNKNOWN_ID;
  }
  return 0;
}

KtStatus Initialise() { return 0; }  // the kernel serves the controls of initialised modules

}  // namespace

KtStatus EntryGeometry(KtNat32 query, KtData *a) {
  *a = kv_cell(KI_TYPE_NULL);
  // Wraps a function of any signature in a function cell. Queries not listed below keep the null
  // cell set above and still return 0.
  auto func = [a](auto f) { *a = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(f)); };
  switch (query) {
    case KI_QUERY_PROTOCOL: *a = kv_cell_int32(KI_ENTRY_PROTOCOL); break;
    case KI_QUERY_ID: *a = kv_cell_nat32(KI_MODULE_GEOMETRY); break;
    case KI_QUERY_NAME: *a = kv_cell_string("kigeom"); break;
    case KI_QUERY_MULTITHREADED: *a = kv_cell_boolean(KI_TRUE); break;
    case KI_QUERY_INITIALISE: func(&Initialise); break;
    case KI_QUERY_CONTROL_GET: func(&ControlGet); break;
    case KI_QUERY_CONTROL_SET: func(&ControlSet); break;
    default: break;
  }
  return 0;
}

}  // namespace fake_geometry

using namespace fake_geometry;

// ---- the services, by the names the engine binds ----

extern "C" {

KI_API KtStatus KiPropertyEnquire(KtNat32 id, const char **name, KtNat32 *type, KtNat32 *count,
                                  KtNat16 *size) noexcept {
  // The outputs are cleared first, so an unknown id leaves an empty name and zeros besides the
  // status 2. Each output may be null.
  if (name) *name = "";
  if (type) *type = 0;
  if (count) *count = 0;
  if (size) *size = 0;
  auto at = g_declared.find(id);
  if (at == g_declared.end()) return 2;
  // Points into the declaration itself, so the text is valid until the declarations are replaced.
  if (name) *name = at->second.name.c_str();
  if (type) *type = at->second.type;
  if (count) *count = at->second.count;
  if (size) *size = KtNat16(at->second.size);
  return 0;
}

KI_API KtInt32 KiContentsFindOffset(KtContents c, KtNat32 id) noexcept {
  FakeLayout *l = LayoutOf(c);
  // The answer -1 covers both null contents and a property outside the layout; callers test for a
  // negative offset.
  if (!l) return -1;
  auto at = l->offsets.find(id);
  return at != l->offsets.end() ? at->second : -1;
}

KI_API KtContents KiContentsMatch(KtNat32 count, const KtNat32 *ids) noexcept {
  // The default contents are merged in, so the result may hold more than was asked for. An
  // undeclared id makes the result null.
  std::set<KtNat32> all = g_default_contents ? g_default_contents->ids : std::set<KtNat32>{};
  for (KtNat32 i = 0; i < count; ++i) all.insert(ids[i]);
  return ContentsOf(Intern(all));
}

KI_API KtContents KiContentsUnion(KtContents c, KtNat32 count, const KtNat32 *ids) noexcept {
  if (!c) return nullptr;
  std::set<KtNat32> all = LayoutOf(c)->ids;
  for (KtNat32 i = 0; i < count; ++i) all.insert(ids[i]);
  return ContentsOf(Intern(all));
}

KI_API KtContents KiContentsSubtract(KtContents c, KtNat32 count, const KtNat32 *ids) noexcept {
  if (!c) return nullptr;
  std::set<KtNat32> all = LayoutOf(c)->ids;
  // Removing an id that is not in the set changes nothing, and the same handle comes back.
  for (KtNat32 i = 0; i < count; ++i) all.erase(ids[i]);
  return ContentsOf(Intern(all));
}

KI_API KtContents KiContentsGetDefault(void) noexcept { return ContentsOf(g_default_contents); }
KI_API KtStatus KiContentsSetDefault(KtContents c) noexcept {
  g_default_contents = LayoutOf(c);
  return 0;
}

KI_API KtPrim KiPrimitiveCreate(KtContents c, KtNat32 flags) noexcept {
  if (!c) return nullptr;
  auto *p = new FakePrim{LayoutOf(c), flags, {}, nullptr, g_default_material, nullptr};
  // The primitive record is made after the object because Make belongs to it; kind 1 is the
  // primitive's own record size. The rings are not built here.
  p->record = p->Make(p->layout->size[1]);
  g_prims.insert(p);
  return reinterpret_cast<KtPrim>(p);
}

KI_API KtStatus KiPrimitiveDestroy(KtPrim p) noexcept {
  // Erasing first makes a second destroy of the same handle answer 2 instead of freeing twice.
  if (!g_prims.erase(Of(p))) return 2;
  // The zero frees the reference nodes and leaves the ancestor primitives alive.
  KiPrimitiveReferenceDestroy(Of(p)->ancestors, 0);
  delete Of(p);
  return 0;
}

// Every record again, in the copy's layout; links are the copy's own.
KI_API KtPrim KiPrimitiveCopy(KtPrim p, KtContents c) noexcept {
  if (!g_prims.count(Of(p))) return nullptr;
  // Null contents mean the source's own layout. Flags, material and transform are carried over
  // below; the tag and the ancestors are not.
  FakeLayout *from = Of(p)->layout, *to = c ? LayoutOf(c) : from;
  KtPrim copy = KiPrimitiveCreate(ContentsOf(to), Of(p)->flags);
  Of(copy)->material = Of(p)->material;
  Of(copy)->transform = Of(p)->transform;
  CopyFields(from, Of(p)->record, to, Of(copy)->record, KI_PROP_KIND_PRIMITIVE);
  // Maps each source record to its copy, so the corner references below can name the copy's
  // vertices and go to the copy's polygons.
  std::map<unsigned char *, unsigned char *> twin;
  const struct {
    KtNat32 list, link, kind;
  } rings[] = {{KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT, KI_PROP_KIND_VERTEX},
               {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_KIND_EDGE},
               {KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT, KI_PROP_KIND_POLYGON}};
  for (const auto &ring : rings) {
    std::vector<unsigned char *> made;
    for (unsigned char *e : Ring(p, ring.list, ring.link)) {
      unsigned char *n = static_cast<unsigned char *>(EntityCreate(copy, ring.kind));
      CopyFields(from, e, to, n, ring.kind);
      twin[e] = n;
      made.push_back(n);
    }
    Link(copy, ring.list, ring.link, made);
  }
  const KtInt32 from_refs = KiContentsFindOffset(ContentsOf(from), KI_PROP_POLY_VREFS);
  const KtInt32 to_refs = KiContentsFindOffset(ContentsOf(to), KI_PROP_POLY_VREFS);
  // This needs the finished twin map, hence a second pass over the polygons after all three rings
  // are copied.
  if (from_refs >= 0 && to_refs >= 0)
    for (unsigned char *poly : Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT)) {
      KtVref held = At<KtVref>(poly, from_refs), first = held ? held->next : nullptr, ring = nullptr;
      for (KtVref r = first; r; r = r->next == first ? nullptr : r->next) {
        KtVref node = KiVertexReferenceCreate(reinterpret_cast<KtVert>(twin[reinterpret_cast<unsigned char *>(r->vertex)]));
        ring = ring ? KiVertexReferenceAppend(ring, node) : node;
      }
      At<KtVref>(twin[poly], to_refs) = ring;
    }
  return copy;
}

// As the model: the primitive keeps its identity, its records are laid out
// anew (a copy's records taken over), the values of shared properties stay.
KI_API KtStatus KiPrimitiveSetContents(KtPrim p, KtContents c) noexcept {
  if (!g_prims.count(Of(p)) || !c) return 2;
  KtPrim copy = KiPrimitiveCopy(p, c);
  if (!copy) return 2;
  // Layout, blocks and record must change hands together: the record lies in the blocks and is
  // read by the layout's offsets. The copy then takes the old blocks with it when destroyed, so
  // record pointers fetched earlier are invalid.
  std::swap(Of(p)->layout, Of(copy)->layout);
  std::swap(Of(p)->blocks, Of(copy)->blocks);
  std::swap(Of(p)->record, Of(copy)->record);
  KiPrimitiveDestroy(copy);
  return 0;
}

KI_API KtPrim KiPrimitiveCreateMesh(KtNat32 face_count, const KtNat32 *, const KtNat32 *face_sizes, const KtNat32 *indices,
                                    KtNat32 property_count, const KtNat32 *ids, const KtData *values) noexcept {
  return BuildFaces(KI_PRIM_KIND_MESH, face_count, face_sizes, indices, property_count, ids, values);
}

KI_API KtPrim KiPrimitiveCreatePolygon(KtNat32 vertex_count, KtNat32 property_count, const KtNat32 *ids,
                                       const KtData *values) noexcept {
  std::vector<KtNat32> indices(vertex_count);
  // One face that uses the vertices in array order: four vertices give the indices 0 1 2 3.
  for (KtNat32 i = 0; i < vertex_count; ++i) indices[i] = i;
  return BuildFaces(1, 1, &vertex_count, indices.data(), property_count, ids, values);
}

KI_API KtContents KiPrimitiveGetContents(KtPrim p) noexcept {
  return p ? ContentsOf(Of(p)->layout) : nullptr;
}

KI_API KtMaterial KiPrimitiveGetMaterial(KtPrim p) noexcept { return p ? Of(p)->material : nullptr; }
KI_API KtStatus KiPrimitiveSetMaterial(KtPrim p, KtMaterial m) noexcept {
  if (!p || !m) return KI_STATUS_BAD_ARGUMENT;  // clearing is the reset of the property
  Of(p)->material = m;
  return 0;
}
KI_API KtTransform KiPrimitiveGetTransform(KtPrim p) noexcept { return p ? Of(p)->transform : nullptr; }
KI_API KtStatus KiPrimitiveSetTransform(KtPrim p, KtTransform t) noexcept {
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Of(p)->transform = t;
  return 0;
}

KI_API KtStatus KiPrimitiveGetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
  // The cell receives the address of the field, not its value, so callers read through it. A null
  // primitive has no contents and reads the default value too.
  const KtInt32 offset = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
  *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, offset < 0 ? g_default_value : Of(p)->record + offset);
  return 0;
}

// Copies the pointer into the record, as the model does: the uses of what
// it names are the owner's business. A property the layout lacks is refused.
KI_API KtStatus KiPrimitiveSetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
  if (!p) return 0;
  if (id == KI_PROP_PRIM_MATERIAL && !cell->value.ptr) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // Not into the default value every absent property reads.
  if (KiContentsFindOffset(KiPrimitiveGetContents(p), id) < 0) return KI_STATUS_BAD_ARGUMENT;
  KtData at{};
  KiPrimitiveGetProperty(p, id, &at);
  // The field is treated as one pointer whatever the cell's type says, so this suits pointer
  // properties.
  void *&value = *static_cast<void **>(at.value.ptr);
  value = cell->value.ptr;
  return 0;
}

// As the model: a "module:name:number" name asks for the primitive index
// of the number and is stored without it; any other takes the next free
// index. A taken index is refused with 0, except for the same name, type
// and count: the fake outlives engine restarts, which give the model a
// fresh table, and its standard declarations stand in for the modules
// declaring them.
KI_API KtNat32 KiPrimitiveDeclareProperty(const char *name, KtNat32 type, KtNat32 count) noexcept {
  if (!name || !count) return 0;
  std::string stored = name, short_name = name;
  KtNat32 id = 0;
  const size_t first = stored.find(':'), second = first == std::string::npos ? first : stored.find(':', first + 1);
  // With "kit:facets:40" the colons are at 3 and 10, the number is 40, the short name "facets" and
  // the stored name "kit:facets"; the id becomes 0x128. A name that ends in its second colon is
  // not numbered.
  if (second != std::string::npos && second + 1 < stored.size()) {
    id = KtNat32(std::strtoul(name + second + 1, nullptr, 10)) & 0xFF;
    short_name = stored.substr(first + 1, second - first - 1);
    stored.resize(second);
  }
  // Zero means that no number was given, or that its low 8 bits are 0; both take the search for a
  // free index from 0x164 up.
  if (id) {
    id |= 0x100;
  } else {
    for (id = 0x164; g_declared.count(id); ++id) {
    }
  }
  if (auto at = g_declared.find(id); at != g_declared.end())
    return (at->second.name == short_name || at->second.name == stored) && at->second.type == type &&
                   at->second.count == count
               ? id
               : 0;
  // Doubles and pointers take 8 bytes an element and other types 4, so three doubles make 24.
  const KtNat32 element = type == KI_TYPE_DOUBLE || type == KI_TYPE_GENERIC_PTR ? 8 : 4;
  g_declared[id] = {stored, type, count, element * count};
  return id;
}

KI_API KtStatus KiPropertySetCallBack(KtNat32 id, KtNat32 slot, KtFunc function) noexcept {
  if (!g_declared.count(id)) return 2;
  g_call_backs[{id, slot}] = function;
  return 0;
}

// Bounds from the vertices' world positions.
KI_API KtStatus KiPrimitiveResetProperty(KtPrim p, KtNat32 id) noexcept {
  // Material is handled before the bounds because it is kept in the primitive and needs no layout
  // field.
  if (p && id == KI_PROP_PRIM_MATERIAL) {
    Of(p)->material = nullptr;
    return 0;
  }
  const KtInt32 bo = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_PRIM_BOUNDS);
  if (id != KI_PROP_PRIM_BOUNDS || bo < 0) return 2;
  float *b = &At<float>(Of(p)->record, bo);
  // Bounds are stored as a minimum and maximum pair per axis. They start inverted so that the
  // first vertex sets both; a primitive without vertices keeps the infinities.
  for (int a = 0; a < 3; ++a) b[2 * a] = INFINITY, b[2 * a + 1] = -INFINITY;
  for (unsigned char *v : Ring(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT)) {
    std::vector<float> w = World(p, v);
    for (int a = 0; a < 3; ++a) b[2 * a] = std::min(b[2 * a], w[a]), b[2 * a + 1] = std::max(b[2 * a + 1], w[a]);
  }
  return 0;
}

KI_API void *KiPrimitiveGetTag(KtPrim p) noexcept { return p ? Of(p)->tag : nullptr; }
KI_API KtStatus KiPrimitiveSetTag(KtPrim p, void *tag) noexcept {
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  Of(p)->tag = tag;
  return 0;
}

KI_API KtNat32 KiPrimitiveGetFlags(KtPrim p) noexcept { return p ? Of(p)->flags : 0; }
KI_API KtInt32 KiPrimitiveGetShadowCast(KtPrim p) noexcept {
  return p && !(Of(p)->flags & KI_PRIM_FLAG_NO_SHADOW_CAST) ? 1 : 0;
}
KI_API KtStatus KiPrimitiveSetFlags(KtPrim p, KtNat32 flags) noexcept {
  if (!p) return KI_SEVERITY_ERROR;
  Of(p)->flags = flags;
  return 0;
}

KI_API KtVert KiVertexCreate(KtPrim p) noexcept { return static_cast<KtVert>(EntityCreate(p, 4)); }
KI_API KtEdge KiEdgeCreate(KtPrim p) noexcept { return static_cast<KtEdge>(EntityCreate(p, 3)); }
KI_API KtPoly KiPolygonCreate(KtPrim p) noexcept { return static_cast<KtPoly>(EntityCreate(p, 2)); }

// The plane's normal from the first three corners (not normalised).
KI_API KtStatus KiPolygonResetProperty(KtPrim p, KtPoly, KtNat32 id) noexcept {
  // The polygon argument is unused: the planes of all polygons in the ring are computed again.
  const KtInt32 po = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_POLY_PLANE);
  const KtInt32 ro = KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_POLY_VREFS);
  if (id != KI_PROP_POLY_PLANE || po < 0 || ro < 0) return 2;
  KtStatus status = 0;
  for (unsigned char *poly : Ring(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT)) {
    KtVref r = At<KtVref>(poly, ro);
    if (r) r = r->next;  // the first corner
    // One or two corners span no plane. Such a polygon keeps its old plane and adds 2 to the
    // status, while the others are still computed.
    if (!r || r->next == r || r->next->next == r) {
      status |= 2;
      continue;
    }
    auto a = World(p, reinterpret_cast<unsigned char *>(r->vertex));
    auto b = World(p, reinterpret_cast<unsigned char *>(r->next->vertex));
    auto c = World(p, reinterpret_cast<unsigned char *>(r->next->next->vertex));
    float u[3], v[3];
    for (int i = 0; i < 3; ++i) u[i] = b[i] - a[i], v[i] = c[i] - a[i];
    float *n = &At<float>(poly, po);
    // The cross product of the edges from the first corner: (0,0,0), (1,0,0), (0,1,0) give the
    // normal (0,0,1). The fourth value is set to 0, not to a distance.
    n[0] = u[1] * v[2] - u[2] * v[1];
    n[1] = u[2] * v[0] - u[0] * v[2];
    n[2] = u[0] * v[1] - u[1] * v[0];
    n[3] = 0;
  }
  return status;
}

KI_API KtVref KiVertexReferenceCreate(KtVert v) noexcept {
  // Owned by whichever fake primitive made the vertex: found by address.
  for (FakePrim *p : g_prims)
    for (auto &b : p->blocks)
      if (reinterpret_cast<void *>(b.get()) == v) {
        // The node is made in the primitive that owns the vertex, so it is freed with it. The
        // return must follow at once, as Make may grow the blocks being walked. An address that
        // starts no live block gives null.
        auto *r = reinterpret_cast<KtVref>(p->Make(sizeof(_KtVref)));
        r->next = r;
        r->vertex = v;
        return r;
      }
  return nullptr;
}

// A ring is held by its last node, whose successor is the first: joining
// exchanges the two successors and the appended node holds the whole.
KI_API KtVref KiVertexReferenceAppend(KtVref ring, KtVref node) noexcept {
  if (!ring) return node;
  if (!node) return ring;
  // With a ring held by b (a to b to a) and a new node c, the swap makes b point to c and c to a,
  // and c is returned. The same swap joins two whole rings.
  std::swap(ring->next, node->next);
  return node;
}

KI_API KtPrimRef KiPrimitiveReferenceCreate(KtPrim p) noexcept {
  auto *r = new _pref{nullptr, p};
  r->next = r;
  return r;
}

KI_API KtPrimRef KiPrimitiveReferenceAppend(KtPrimRef list, KtPrimRef node) noexcept {
  if (!list) return node;
  // Unlike corner references, this ring is held by its first node, so both ends are searched for
  // and the head stays the same. The node must not be null when a list is given.
  KtPrimRef last = list;
  while (last->next != list) last = last->next;
  KtPrimRef node_last = node;
  while (node_last->next != node) node_last = node_last->next;
  last->next = node;
  node_last->next = list;
  return list;
}

KI_API KtStatus KiPrimitiveReferenceDestroy(KtPrimRef list, KtNat32 destroy) noexcept {
  if (!list) return 0;
  KtPrimRef r = list;
  do {
    // The successor is read before the node is freed. The loop ends by comparing addresses with
    // the head, which is the first node to go.
    KtPrimRef next = r->next;
    if (destroy) KiPrimitiveDestroy(r->primitive);
    delete r;
    r = next;
  } while (r != list);
  return 0;
}

// The render primitive list is the current list; holds are counted.
KI_API KtPrimRef KiRenderPrimitiveListGet(void) noexcept {
  // A hold is counted even when the list is null, so each call needs its release.
  ++g_render_holds;
  return g_current_state->list;
}
// The count drops even when the answer is 2, so a surplus release shows as a negative number.
KI_API KtStatus KiRenderPrimitiveListRelease(void) noexcept { return g_render_holds-- > 0 ? 0 : 2; }

KI_API KtStatus KiPropertiesMatch(KtContents c, KtNat32 *count, KtNat32 **ids) noexcept {
  // The ids returned point into this buffer and are valid until the next call on the same thread;
  // a caller that keeps them must copy them.
  static thread_local std::vector<KtNat32> matched;
  if (!c || !count || !ids) return 2;
  matched.assign(LayoutOf(c)->ids.begin(), LayoutOf(c)->ids.end());
  *count = static_cast<KtNat32>(matched.size());
  *ids = matched.data();
  return 0;
}

// Hands out the ring the primitive owns, not a copy, so the caller must not free it.
KI_API KtPrimRef KiPrimitiveGetAncestors(KtPrim p, KtNat32) noexcept { return g_prims.count(Of(p)) ? Of(p)->ancestors : nullptr; }

KI_API KtPrimRef KiPrimitiveReferenceCopy(KtPrimRef list, KtNat32 deep) noexcept {
  KtPrimRef out = nullptr;
  // The order of the list is kept. A deep copy makes new primitives in their own layouts; a
  // shallow one makes new nodes for the same primitives.
  for (KtPrim p : Primitives(list)) out = KiPrimitiveReferenceAppend(out, KiPrimitiveReferenceCreate(deep ? KiPrimitiveCopy(p, nullptr) : p));
  return out;
}

KI_API KtStatus KvPrimitiveSetAncestors(KtPrim p, const KtData *cell, KtNat32) noexcept {
  if (!g_prims.count(Of(p)) || !cell) return 2;
  // The old nodes are freed before the new ring is taken over, so the cell must not name the ring
  // already held. From here on the primitive owns the nodes and frees them when destroyed.
  KiPrimitiveReferenceDestroy(Of(p)->ancestors, 0);
  Of(p)->ancestors = static_cast<KtPrimRef>(cell->value.ptr);
  return 0;
}

KI_API KtStatus KiPrimitiveListSet(KtPrimRef list) noexcept {
  // Stores the head alone: the nodes of the former list are not freed and remain the caller's.
  g_current_state->list = list;
  return 0;
}

KI_API KtGeometryState KiGeometryStateGet(void) noexcept {
  return reinterpret_cast<KtGeometryState>(g_current_state);
}
KI_API KtGeometryState KiGeometryStateCreate(void) noexcept {
  auto *s = new FakeState;
  g_states.insert(s);
  return reinterpret_cast<KtGeometryState>(s);
}
KI_API KtStatus KiGeometryStateSet(KtGeometryState state) noexcept {
  auto *s = reinterpret_cast<FakeState *>(state);
  // Null and destroyed states are refused with 2, and the current state stays as it was.
  if (s != &g_first_state && !g_states.count(s)) return 2;
  g_current_state = s;
  return 0;
}
KI_API KtStatus KiGeometryStateDestroy(KtGeometryState state) noexcept {
  auto *s = reinterpret_cast<FakeState *>(state);
  if (!g_states.erase(s)) return 2;
  // The current state must point at something live, so destroying it falls back to the first state
  // and that state's list.
  if (g_current_state == s) g_current_state = &g_first_state;
  delete s;
  return 0;
}

}  // extern "C"
