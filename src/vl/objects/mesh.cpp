/*
** Meshes through the polygonal builder, their normals, and instances.
*/
#include <cstdint>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/poly.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "velum/vl_mesh.h"

namespace velum {

// Passes each building step to a polygonal builder whose state lives in the library, not in Mesh,
// so the order of calls is the contract. BeginMesh comes first, then the vertices between
// BeginVertices and EndVertices, then the polygons, which name those vertices by key, and last
// EndMesh, which collects the finished primitive and hands it to SetPrim. The normal methods work
// on that primitive afterwards and refuse to run without one. Instance gathers references to
// primitives that already exist and makes one new primitive over them.
Mesh::~Mesh() = default;

// The first argument is ignored. The texture property is declared before a vertex is added, so
// that AddVertex can attach coordinates under it. If the begin fails, its status is returned and
// nothing is declared.
KtStatus Mesh::BeginMesh(int, int textureCoords) noexcept {
  const KtStatus status = KiPrimitiveBeginPolygonal(0);
  if (status == VL_OK && textureCoords) {
    const KtNat32 ids[] = {KI_PROP_VERT_TEXTURE};
    return KiPolygonalSetProperties(1, ids);
  }
  return status;
}

KtStatus Mesh::BeginVertices() noexcept { return KiPolygonalBeginAddVertices(); }

// The index is an opaque key: AddVertexRef must later be given the same value to name this vertex.
// The two statuses are ORed, so compare the result with VL_OK rather than with a particular error.
KtStatus Mesh::AddVertex(void *index, float *point, float *normal, float *textureCoord) noexcept {
  KtStatus status = KiPolygonalAddNewVertex(index, point, normal);
  if (textureCoord) {
    const KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, textureCoord);
    status |= KiPolygonalAddVertexData(index, KI_PROP_VERT_TEXTURE, &cell);
  }
  return status;
}

KtStatus Mesh::EndVertices() noexcept { return KiPolygonalEndAddVertices(); }
KtStatus Mesh::BeginPolygon() noexcept { return KiPolygonalBeginPolygon(); }
KtStatus Mesh::BeginLoop() noexcept { return KiPolygonalBeginLoop(); }
KtStatus Mesh::AddVertexRef(void *index) noexcept { return KiPolygonalAddVertexRef(index); }
KtStatus Mesh::EndLoop() noexcept { return KiPolygonalEndLoop(); }
KtStatus Mesh::EndPolygon() noexcept { return KiPolygonalEndPolygon(); }

// SetPrim is reached only with a real primitive, so a failed build leaves the mesh's current one
// as it was.
KtStatus Mesh::EndMesh() noexcept {
  KtPrim built = KiPrimitiveEndPolygonal();
  if (!built) return VL_FAIL;
  SetPrim(built, 1);
  return VL_OK;
}

namespace {

KtStatus Normals(KtPrim prim, KtNat32 flags, const double *angle) noexcept {
  if (!prim) return VL_INVALID;
  // The controls take no primitive, so they have to be set before the reset below. The angle is
  // sent only once the flags were accepted, and the caller sees only the status of the reset.
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, flags);
  if (KiControlSet(KI_CONTROL_GEOMETRY_NORMAL_FLAGS, &cell) == VL_OK && angle) {
    KtData smoothing = kv_cell_double(*angle);
    KiControlSet(KI_CONTROL_GEOMETRY_NORMAL_ANGLE, &smoothing);
  }
  return KiVertexResetProperty(prim, nullptr, KI_PROP_VERT_NORMAL);
}

// The record value a property cell points at.
template <class T>
T *At(const KtData &cell) noexcept {
  return static_cast<T *>(cell.value.ptr);
}

}  // namespace

KtStatus Mesh::ResetNormals() noexcept { return Normals(mPrim, 1, nullptr); }

KtStatus Mesh::ResetNormalsMedium(float smoothingAngle) noexcept {
  const double angle = smoothingAngle;
  return Normals(mPrim, 2, &angle);
}

// Turns vertex normals to the side their polygon's plane faces, in place through the property
// pointers. A vertex shared by several polygons ends up agreeing with the last one visited.
KtStatus Mesh::CheckNormalsVsPlaneNormal() noexcept {
  if (!mPrim) return VL_INVALID;
  KtContents contents = KiPrimitiveGetContents(mPrim);
  // A property at offset 0 is present: only -1 means missing.
  if (!contents || KiContentsFindOffset(contents, KI_PROP_VERT_NORMAL) < 0 ||
      KiContentsFindOffset(contents, KI_PROP_POLY_PLANE) < 0)
    return VL_INVALID;
  KtData cell{};
  KtStatus status = KiPrimitiveGetProperty(mPrim, KI_PROP_PRIM_POLYS, &cell);
  if (status != VL_OK) return status;
  KtPoly first = *At<KtPoly>(cell);
  if (!first) return KI_STATUS_BAD_ARGUMENT;  // no polygon
  KtPoly polygon = first;
  // Stops at a null link or on coming back to the first polygon, so both an open list and a closed
  // ring end.
  do {
    KtData plane{}, corners{}, next{};
    if ((status = KiPolygonGetProperty(mPrim, polygon, KI_PROP_POLY_PLANE, &plane)) != VL_OK ||
        (status = KiPolygonGetProperty(mPrim, polygon, KI_PROP_POLY_VREFS, &corners)) != VL_OK)
      return status;
    const float *p = At<float>(plane);
    KtVref ring = *At<KtVref>(corners);
    KtVref corner = ring;
    while (corner) {
      KtData normal{};
      if ((status = KiVertexGetProperty(mPrim, corner->vertex, KI_PROP_VERT_NORMAL, &normal)) != VL_OK)
        return status;
      float *n = At<float>(normal);
      // With plane normal (0, 0, 1) and vertex normal (0, 0, -1) the dot product is -1, so the
      // normal becomes (0, 0, 1). A normal lying in the plane gives 0 and is kept.
      if (n[0] * p[0] + n[1] * p[1] + n[2] * p[2] < 0)
        for (int i = 0; i < 3; ++i) n[i] = -n[i];
      corner = corner->next;
      if (corner == ring) break;
    }
    if ((status = KiPolygonGetProperty(mPrim, polygon, KI_PROP_POLY_NEXT, &next)) != VL_OK) return status;
    polygon = *At<KtPoly>(next);
  } while (polygon && polygon != first);
  return VL_OK;
}

Mesh *Mesh::CreateTestGeometry() noexcept {
  static const float kCorners[8][3] = {{-2, 2, 0}, {-2, -2, 0}, {2, -2, 0}, {2, 2, 0},
                                       {-2, 2, 4}, {2, 2, 4},   {2, -2, 4}, {-2, -2, 4}};
  // Keys count from 1, so key 8 is kCorners[7], and no key turns into a null pointer. The six
  // faces wind the same way round the box; keep that if a face is edited.
  static const int kQuads[6][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {6, 5, 1, 4}, {3, 7, 6, 4}, {7, 3, 2, 8}, {2, 1, 5, 8}};
  Mesh *mesh = new Mesh();
  if (!mesh) return nullptr;
  mesh->BeginMesh(0, 0);
  KiPolygonalBeginAddVertices();
  for (intptr_t key = 1; key <= 8; ++key)
    KiPolygonalAddNewVertex(reinterpret_cast<void *>(key), kCorners[key - 1], nullptr);
  KiPolygonalEndAddVertices();
  for (const auto &quad : kQuads) {
    KiPolygonalBeginPolygon();
    for (int key : quad) KiPolygonalAddVertexRef(reinterpret_cast<void *>(static_cast<intptr_t>(key)));
    KiPolygonalEndPolygon();
  }
  if (mesh->EndMesh() == VL_OK) mesh->SetSidedness(1);
  // The caller gets the mesh even when the build failed; it then has no sidedness set.
  return mesh;
}

Instance::~Instance() = default;

namespace {

// An instance over the reference list, which is then freed without its primitives.
KtPrim Over(KtPrimRef list) noexcept {
  KtPrim instance = list ? KiPrimitiveCreateInstance(list) : nullptr;
  if (list) KiPrimitiveReferenceDestroy(list, 0);
  return instance;
}

}  // namespace

KtStatus Instance::Create(Prim *prim) noexcept {
  // An instance is filled once: with a primitive already held, both Create methods refuse.
  if (mPrim || !prim || !prim->GetPrim()) return VL_INVALID;
  KtPrim instance = Over(KiPrimitiveReferenceCreate(prim->GetPrim()));
  if (!instance) return VL_INVALID;
  SetPrim(instance, 1);
  return VL_OK;
}

KtStatus Instance::Create(PrimList *list) noexcept {
  if (mPrim || !list) return VL_INVALID;
  KtPrimRef refs = nullptr;
  bool failed = false;
  // This moves the list's own cursor, so a caller in the middle of walking the same list loses its
  // place.
  for (Prim *p = list->GetFirst(); p; p = list->GetNext()) {
    if (!p->GetPrim()) continue;
    KtPrimRef node = KiPrimitiveReferenceCreate(p->GetPrim());
    if (!node) {
      failed = true;
      break;
    }
    refs = refs ? KiPrimitiveReferenceAppend(refs, node) : node;
  }
  if (failed) {
    // The part of the chain built so far must be freed here, since it never reaches Over.
    if (refs) KiPrimitiveReferenceDestroy(refs, 0);
    return VL_INVALID;
  }
  // When no entry had a primitive, refs is still null, Over returns null and the call is refused.
  KtPrim instance = Over(refs);
  if (!instance) return VL_INVALID;
  SetPrim(instance, 1);
  return VL_OK;
}

}  // namespace velum
