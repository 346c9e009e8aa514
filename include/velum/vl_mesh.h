// C++ only. Geometry built by applications: a mesh defined polygon by
// polygon through the engine's polygonal builder (one definition at a time
// per process), and an instance referring to other prims' primitives,
// which stay owned by those prims.
#ifndef VELUM_VL_MESH_H
#define VELUM_VL_MESH_H

#include "velum/vl_prim.h"

namespace velum {

class VL_API Mesh : public Prim {
 public:
  Mesh() noexcept = default;
  ~Mesh() override;

  // Each answers the builder's status. Vertices carry texture coordinates when textureCoords is non-zero.
  KtStatus BeginMesh(int normals, int textureCoords) noexcept;
  KtStatus BeginVertices() noexcept;
  // The index is the caller's key of the vertex; normal and textureCoord may be null.
  KtStatus AddVertex(void *index, float *point, float *normal, float *textureCoord) noexcept;
  KtStatus EndVertices() noexcept;
  KtStatus BeginPolygon() noexcept;
  KtStatus BeginLoop() noexcept;
  KtStatus AddVertexRef(void *index) noexcept;
  KtStatus EndLoop() noexcept;
  KtStatus EndPolygon() noexcept;
  // The built primitive replaces (and destroys) the one held; VL_FAIL when the builder made none.
  KtStatus EndMesh() noexcept;

  // Recompute every vertex normal, flat or smoothed up to the angle (degrees);
  // the engine-wide normal controls stay set. VL_INVALID without a primitive.
  KtStatus ResetNormals() noexcept;
  KtStatus ResetNormalsMedium(float smoothingAngle) noexcept;
  // Turns each corner's vertex normal to the side of its polygon's plane
  // normal; VL_INVALID without a primitive, normals or planes.
  KtStatus CheckNormalsVsPlaneNormal() noexcept;

  // A double-sided box spanning -2..2 in x and y and 0..4 in z, six quads; owned by the caller.
  static Mesh *CreateTestGeometry() noexcept;
};

class PrimList;

class VL_API Instance : public Prim {
 public:
  Instance() noexcept = default;
  ~Instance() override;
  // VL_INVALID when this instance already has a primitive or there is nothing to refer to.
  KtStatus Create(Prim *prim) noexcept;
  KtStatus Create(PrimList *list) noexcept;
};

}  // namespace velum

#endif
