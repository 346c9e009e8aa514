// Fuzz target for mesh files: the input is served through the mesh module's
// reader call-back and loaded with KiMeshLoad, in whichever form (binary or
// text) its header names. The geometry services that loading calls are a
// small stand-in model here: property declarations in a table, layouts
// interned by property set, primitives as owned blocks. Every primitive
// the load makes must come back in its list or be destroyed by the loader;
// one left over is a leak and stops the run.
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "fuzz_engine.h"
#include "ki/control.h"
#include "ki/geometry_services.h"

namespace {

struct StubDeclaration {
  const char *name;
  KtNat32 type, count, size;
};
const std::map<KtNat32, StubDeclaration> kStubDeclared = {
    {258, {"flags", KI_TYPE_NAT32, 1, 4}},       {262, {"polys", KI_TYPE_GENERIC_PTR, 1, 8}},
    {265, {"npolys", KI_TYPE_INT32, 1, 4}},      {266, {"verts", KI_TYPE_GENERIC_PTR, 1, 8}},
    {267, {"bounds", KI_TYPE_FLOAT, 6, 24}},     {268, {"edges", KI_TYPE_GENERIC_PTR, 1, 8}},
    {269, {"nverts", KI_TYPE_INT32, 1, 4}},      {270, {"nedges", KI_TYPE_INT32, 1, 4}},
    {315, {"kiradios:save_state", KI_TYPE_NAT32, 69, 276}},
    {514, {"vrefs", KI_TYPE_GENERIC_PTR, 1, 8}}, {515, {"clipped", KI_TYPE_GENERIC_PTR, 1, 8}},
    {516, {"next", KI_TYPE_GENERIC_PTR, 1, 8}},  {518, {"plane", KI_TYPE_FLOAT, 4, 16}},
    {530, {"pcolour", KI_TYPE_FLOAT, 3, 12}},    {769, {"next", KI_TYPE_GENERIC_PTR, 1, 8}},
    {770, {"flags", KI_TYPE_NAT32, 1, 4}},       {1025, {"world", KI_TYPE_FLOAT, 3, 12}},
    {1026, {"next", KI_TYPE_GENERIC_PTR, 1, 8}}, {1027, {"screen", KI_TYPE_FLOAT, 4, 16}},
    {1028, {"colour", KI_TYPE_FLOAT, 3, 12}},
};

KtNat32 StubFieldSize(KtNat32 id) {
  const StubDeclaration &d = kStubDeclared.at(id);
  return d.type == KI_TYPE_GENERIC_PTR ? d.count * KtNat32(sizeof(void *)) : d.size;
}

struct StubLayout {
  std::set<KtNat32> ids;
  std::map<KtNat32, KtInt32> offsets;
  KtNat32 size[5] = {};  // per kind, 8-aligned
};
std::deque<StubLayout> g_stub_layouts;  // interned; addresses stay

StubLayout *StubIntern(const std::set<KtNat32> &ids) {
  for (StubLayout &l : g_stub_layouts)
    if (l.ids == ids) return &l;
  StubLayout l;
  l.ids = ids;
  for (KtNat32 id : ids) {
    const KtNat32 kind = KI_PROP_KIND(id);
    if (id == KI_PROP_PRIM_FLAGS || kind < 1 || kind > 4 || !kStubDeclared.count(id)) continue;
    l.offsets[id] = KtInt32(l.size[kind]);
    l.size[kind] += (StubFieldSize(id) + 7) / 8 * 8;
  }
  g_stub_layouts.push_back(l);
  return &g_stub_layouts.back();
}

struct StubPrim {
  StubLayout *layout;
  KtNat32 flags;
  std::vector<std::unique_ptr<uint64_t[]>> blocks;  // the record and every entity
  unsigned char *record;
  unsigned char *Make(KtNat32 bytes) {
    blocks.emplace_back(new uint64_t[bytes / 8 + 1]());
    return reinterpret_cast<unsigned char *>(blocks.back().get());
  }
};
std::set<StubPrim *> g_stub_prims;
StubPrim *StubOf(KtPrim p) { return reinterpret_cast<StubPrim *>(p); }
unsigned char g_stub_default[64];

void *StubEntity(KtPrim p, KtNat32 kind) { return p ? StubOf(p)->Make(StubOf(p)->layout->size[kind]) : nullptr; }

// The input being loaded.
const uint8_t *g_mesh_in = nullptr;
size_t g_mesh_size = 0, g_mesh_at = 0;

KtStatus StubRead(KtNat32 *n, void *destination) noexcept {
  if (g_mesh_size - g_mesh_at < *n) return KI_STATUS_FAIL;
  if (*n) std::memcpy(destination, g_mesh_in + g_mesh_at, *n);
  g_mesh_at += *n;
  return 0;
}

void MeshUp() {
  static bool up = false;
  velum_fuzz::EngineUp();
  if (up) return;
  up = true;
  if (KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&StubRead)) != 0) std::abort();
}

}  // namespace

extern "C" {
KI_API KtStatus KiPropertyEnquire(KtNat32 id, const char **name, KtNat32 *type, KtNat32 *count,
                                  KtNat16 *size) noexcept {
  if (name) *name = "";
  if (type) *type = 0;
  if (count) *count = 0;
  if (size) *size = 0;
  auto at = kStubDeclared.find(id);
  if (at == kStubDeclared.end()) return 2;
  if (name) *name = at->second.name;
  if (type) *type = at->second.type;
  if (count) *count = at->second.count;
  if (size) *size = KtNat16(at->second.size);
  return 0;
}
KI_API KtInt32 KiContentsFindOffset(KtContents c, KtNat32 id) noexcept {
  auto *l = reinterpret_cast<StubLayout *>(c);
  if (!l) return -1;
  auto at = l->offsets.find(id);
  return at != l->offsets.end() ? at->second : -1;
}
KI_API KtContents KiContentsMatch(KtNat32 count, const KtNat32 *ids) noexcept {
  for (KtNat32 i = 0; i < count; ++i)
    if (!kStubDeclared.count(ids[i])) return nullptr;
  return reinterpret_cast<KtContents>(StubIntern(std::set<KtNat32>(ids, ids + count)));
}
KI_API KtContents KiContentsUnion(KtContents c, KtNat32 count, const KtNat32 *ids) noexcept {
  if (!c) return nullptr;
  std::set<KtNat32> all = reinterpret_cast<StubLayout *>(c)->ids;
  for (KtNat32 i = 0; i < count; ++i)
    if (!kStubDeclared.count(ids[i])) return nullptr;
    else all.insert(ids[i]);
  return reinterpret_cast<KtContents>(StubIntern(all));
}
KI_API KtPrim KiPrimitiveCreate(KtContents c, KtNat32 flags) noexcept {
  if (!c) return nullptr;
  auto *p = new StubPrim{reinterpret_cast<StubLayout *>(c), flags, {}, nullptr};
  p->record = p->Make(p->layout->size[1]);
  g_stub_prims.insert(p);
  return reinterpret_cast<KtPrim>(p);
}
KI_API KtStatus KiPrimitiveDestroy(KtPrim p) noexcept {
  if (!g_stub_prims.erase(StubOf(p))) return 2;
  delete StubOf(p);
  return 0;
}
KI_API KtContents KiPrimitiveGetContents(KtPrim p) noexcept {
  return p ? reinterpret_cast<KtContents>(StubOf(p)->layout) : nullptr;
}
KI_API KtStatus KiPrimitiveGetProperty(KtPrim p, KtNat32 id, KtData *cell) noexcept {
  const KtInt32 offset = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
  cell->type = KI_TYPE_GENERIC_PTR;
  cell->value.ptr = offset < 0 ? g_stub_default : StubOf(p)->record + offset;
  return 0;
}
KI_API KtNat32 KiPrimitiveGetFlags(KtPrim p) noexcept { return p ? StubOf(p)->flags : 0; }
KI_API KtStatus KiPrimitiveSetFlags(KtPrim p, KtNat32 flags) noexcept {
  if (!p) return 0x40000000u;
  StubOf(p)->flags = flags;
  return 0;
}
KI_API KtVert KiVertexCreate(KtPrim p) noexcept { return static_cast<KtVert>(StubEntity(p, 4)); }
KI_API KtEdge KiEdgeCreate(KtPrim p) noexcept { return static_cast<KtEdge>(StubEntity(p, 3)); }
KI_API KtPoly KiPolygonCreate(KtPrim p) noexcept { return static_cast<KtPoly>(StubEntity(p, 2)); }
KI_API KtVref KiVertexReferenceCreate(KtVert v) noexcept {
  for (StubPrim *p : g_stub_prims)  // owned by whichever primitive made the vertex
    for (auto &b : p->blocks)
      if (reinterpret_cast<void *>(b.get()) == v) {
        auto *r = reinterpret_cast<KtVref>(p->Make(sizeof(_KtVref)));
        r->next = r;
        r->vertex = v;
        return r;
      }
  return nullptr;
}
KI_API KtVref KiVertexReferenceAppend(KtVref ring, KtVref node) noexcept {
  KtVref last = ring;
  while (last->next != ring) last = last->next;
  last->next = node;
  node->next = ring;
  return ring;
}
KI_API KtPrimRef KiPrimitiveReferenceCreate(KtPrim p) noexcept {
  auto *r = new _pref{nullptr, p};
  r->next = r;
  return r;
}
KI_API KtPrimRef KiPrimitiveReferenceAppend(KtPrimRef list, KtPrimRef node) noexcept {
  KtPrimRef last = list;
  while (last->next != list) last = last->next;
  last->next = node;
  node->next = list;
  return list;
}
// Recomputed properties are not checked here; the loader may ask for them.
KI_API KtStatus KiPrimitiveResetProperty(KtPrim p, KtNat32 id) noexcept { return p ? 0 : 2; }
KI_API KtStatus KiPolygonResetProperty(KtPrim p, KtPoly poly, KtNat32 id) noexcept { return p && poly ? 0 : 2; }
}

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  MeshUp();
  g_mesh_in = data;
  g_mesh_size = size;
  g_mesh_at = 0;
  KtPrimRef list = KiMeshLoad();
  if (list) {
    KtPrimRef r = list;
    do {
      KtPrimRef next = r->next;
      if (KiPrimitiveDestroy(r->primitive) != 0) std::abort();  // a primitive listed twice or not made
      delete r;
      r = next;
    } while (r != list);
  }
  if (!g_stub_prims.empty()) std::abort();  // the loader dropped a primitive it made
  g_mesh_in = nullptr;
  return 0;
}
