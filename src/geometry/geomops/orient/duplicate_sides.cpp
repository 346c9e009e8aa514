/*
** Duplicate sides: a two-sided polygon or mesh primitive becomes a
** one-sided mesh carrying each polygon twice, the original and a copy
** facing the other way over copies of its vertices (normals negated).
**
** Every copy is made aside first, without touching the primitive; only
** when all were had are the kind, flags and rings changed. So a failure at
** any point (a vertex, polygon or corner that cannot be made) gives the
** copies back and leaves the primitive as it was. One primitive at a time,
** on the calling thread; no module state is shared.
*/
#include <unordered_map>
#include <vector>

#include "geometry/geomops/orient/orient_private.h"
#include "geometry/geomops/utils/utils_private.h"
#include "ki/diagnostics.h"
#include "ki/geomops.h"

namespace {

constexpr KtInt32 kMsgOneSided = 1323;  // warning: duplicating a primitive that is not two-sided

// The properties copied byte for byte: every polygon property but the ring
// link, every vertex property but the vertex ring link.
struct Copied {
  std::vector<KvFieldRef> polygon, vertex;
};

Copied copied_fields(KtContents c) {
  Copied out;
  KtNat32 count = 0, *ids = nullptr;  // the model's own array
  if (KI_FAILED(KiPropertiesMatch(c, &count, &ids))) return out;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 id = ids[i], kind = KI_PROP_KIND(id);
    if ((kind != KI_PROP_KIND_POLYGON || id == KI_PROP_POLY_NEXT) && (kind != KI_PROP_KIND_VERTEX || id == KI_PROP_VERT_NEXT))
      continue;
    const KvFieldRef ref = KvContentsFieldRef(c, id);
    if (ref.offset >= 0 && ref.size) (kind == KI_PROP_KIND_POLYGON ? out.polygon : out.vertex).push_back(ref);
  }
  return out;
}

void copy_fields(void *to, const void *from, const std::vector<KvFieldRef> &fields) noexcept {
  for (const KvFieldRef &r : fields)
    std::memcpy(static_cast<unsigned char *>(to) + r.offset, static_cast<const unsigned char *>(from) + r.offset, r.size);
}

void negate(void *record, const KvFieldRef &ref, int n) noexcept {
  if (ref.offset < 0) return;
  auto *v = reinterpret_cast<KtFloat *>(static_cast<unsigned char *>(record) + ref.offset);
  for (int i = 0; i < n; ++i) v[i] = -v[i];
}

template <class T>
std::vector<T> ring_of(KtPrim p, KtNat32 ring, const KvFieldRef &link, KtNat32 count) {
  std::vector<T> out;
  auto *first = static_cast<T>(kv_go_ring_head(p, ring));
  for (T r = first; r && link.offset >= 0 && out.size() < count;) {
    out.push_back(r);
    r = kv_field_load<T>(r, link);
    if (r == first) break;
  }
  return out;
}

KtNat32 count_of(KtPrim p, KtNat32 id) noexcept {
  KtData c{};
  KtNat32 n = 0;
  if (!KI_FAILED(KiPrimitiveGetProperty(p, id, &c)) && c.value.ptr) std::memcpy(&n, c.value.ptr, sizeof n);
  return n;
}

// The copies made aside, given back unless committed.
struct Aside {
  KtPrim p;
  std::vector<KtVert> vertices;  // the copies, in the order of their originals
  std::vector<KtPoly> polygons;
  bool committed = false;
  ~Aside() {
    if (committed) return;
    for (KtPoly q : polygons) KiPolygonDestroy(p, q);  // with its own corners
    for (KtVert v : vertices) KiVertexDestroy(p, v);
  }
};

KtStatus duplicate_laid_out(KtPrim p, KtNat32 flags);

KtStatus duplicate(KtPrim p) {
  const KtNat32 flags = KiPrimitiveGetFlags(p);
  const KtNat32 kind = KI_PRIM_KIND(flags);
  if (!(flags & KI_PRIM_FLAG_SIDEDNESS)) {
    KiDiagnosticBegin(KI_STATUS_WARNING, kMsgOneSided, KI_MODULE_GEOMOPS);
    KiDiagnosticGenericPtr(p);
    KiDiagnosticEnd();
  }
  if (kind == 0 || kind > 4) return KI_STATUS_OK;
  const KtContents original = KiPrimitiveGetContents(p);
  if ((kind == 1 || kind == 2) && KiContentsFindOffset(original, KI_PROP_POLY_NEXT) < 0) {
    const KtNat32 id = KI_PROP_POLY_NEXT;
    const KtContents wide = KiContentsUnion(original, 1, &id);
    if (!wide) return KI_STATUS_NO_MEMORY;
    if (const KtStatus s = KiPrimitiveSetContents(p, wide); KI_FAILED(s)) return s;
    const KtStatus s = duplicate_laid_out(p, flags);
    if (KI_FAILED(s)) KiPrimitiveSetContents(p, original);  // as it was
    return s;
  }
  return duplicate_laid_out(p, flags);
}

// The copies made aside, then committed.
KtStatus duplicate_laid_out(KtPrim p, KtNat32 flags) {
  KvGoOrientFields f;
  f.bind(p);
  if (f.corners.offset < 0 || f.next.offset < 0 || f.vert_next.offset < 0) return KI_STATUS_ERROR_BAD_ARGUMENT;
  const Copied fields = copied_fields(f.contents);
  const auto verts = ring_of<KtVert>(p, KI_PROP_PRIM_VERTS, f.vert_next, count_of(p, KI_PROP_PRIM_NVERTS));
  const auto polys = ring_of<KtPoly>(p, KI_PROP_PRIM_POLYS, f.next, count_of(p, KI_PROP_PRIM_NPOLYS));

  Aside aside{p, {}, {}};
  std::unordered_map<KtVert, KtVert> copy_of;
  for (KtVert v : verts) {
    KtVert c = KiVertexCreate(p);
    if (!c) return KI_STATUS_NO_MEMORY;
    aside.vertices.push_back(c);
    copy_fields(c, v, fields.vertex);
    negate(c, f.normal, 3);
    copy_of.emplace(v, c);
  }
  const KvFieldRef clipped = f.clipped;
  for (KtPoly q : polys) {
    KtPoly c = KiPolygonCreate(p);
    if (!c) return KI_STATUS_NO_MEMORY;
    copy_fields(c, q, fields.polygon);
    kv_field_store<KtVref>(c, f.corners, nullptr);  // not the original's rings
    if (clipped.offset >= 0) kv_field_store<KtVref>(c, clipped, nullptr);
    aside.polygons.push_back(c);
    negate(c, f.plane, 4);
    // The copies of the corners: the first, then the others backwards.
    const KtVref handle = kv_field_load<KtVref>(q, f.corners);
    if (!handle) continue;
    std::vector<KtVert> corners;
    for (KtVref r = handle->next;; r = r->next) {
      corners.push_back(r->vertex);
      if (r == handle) break;
    }
    KtVref ring = nullptr;
    for (size_t i = 0; i < corners.size(); ++i) {
      auto it = copy_of.find(corners[i == 0 ? 0 : corners.size() - i]);
      KtVref node = it == copy_of.end() ? nullptr : KiVertexReferenceCreate(it->second);
      if (!node) {
        if (ring) KiVertexReferenceDestroy(p, ring, 0);
        return KI_STATUS_NO_MEMORY;
      }
      ring = ring ? KiVertexReferenceAppend(ring, node) : node;
    }
    kv_field_store(c, f.corners, ring);
  }

  // Everything is had: the primitive changes now.
  aside.committed = true;
  KiPrimitiveSetFlags(p, (flags & ~(0xFu | KI_PRIM_FLAG_SIDEDNESS)) | KI_PRIM_KIND_MESH);
  if (!verts.empty()) {  // after the last original, the copies backwards, then the first original
    KtVert tail = verts.back();
    for (size_t i = aside.vertices.size(); i-- > 0;) {
      kv_field_store(tail, f.vert_next, aside.vertices[i]);
      tail = aside.vertices[i];
    }
    kv_field_store(tail, f.vert_next, verts.front());
  }
  if (!polys.empty()) {  // after the first original, the copies backwards
    KtPoly at = polys.front();
    const KtPoly after = kv_field_load<KtPoly>(at, f.next);
    for (size_t i = aside.polygons.size(); i-- > 0;) {
      kv_field_store(at, f.next, aside.polygons[i]);
      at = aside.polygons[i];
    }
    kv_field_store(at, f.next, after);
  }
  KtStatus status = KI_STATUS_OK;
  if (KiContentsFindOffset(f.contents, KI_PROP_POLY_EDGES) >= 0) status |= KiPolygonResetProperty(p, nullptr, KI_PROP_POLY_EDGES);
  if (KiContentsFindOffset(f.contents, KI_PROP_PRIM_NVERTS) >= 0) status |= KiPrimitiveResetProperty(p, KI_PROP_PRIM_NVERTS);
  if (KiContentsFindOffset(f.contents, KI_PROP_PRIM_NPOLYS) >= 0) status |= KiPrimitiveResetProperty(p, KI_PROP_PRIM_NPOLYS);
  return status;
}

}  // namespace

extern "C" KtStatus KiPrimitiveDuplicateSides(KtPrim primitive) noexcept {
  if (!primitive) return KI_STATUS_OK;
  try {
    return duplicate(primitive);
  } catch (...) {  // no room for the working tables: nothing was changed
    return KI_STATUS_NO_MEMORY;
  }
}

extern "C" KtStatus KiPrimitiveReferenceDuplicateSides(KtPrimRef list, KtNat32 all) noexcept {
  if (!list) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtPrimRef r = list;;) {  // from the head
    if (r->primitive && (all || KiPrimitiveGetSidedness(r->primitive))) status |= KiPrimitiveDuplicateSides(r->primitive);
    r = r->next;
    if (!r || r == list) break;
  }
  return status;
}
