// The engine with the geometry, polygons and transforms modules started,
// and small scenes to expand: closed meshes, transforms from Eigen
// matrices, and the primitives of a result list.
#ifndef VELUM_TEST_EXPANSION_FIXTURE_H
#define VELUM_TEST_EXPANSION_FIXTURE_H

#include <Eigen/Dense>
#include <array>
#include <vector>

#include "geometry/poly/poly_fixture.h"
#include "ki/control.h"
#include "ki/transform.h"

namespace velum_test {

class ExpansionTest : public PolyTest {
 protected:
  void InstallModules() override {
    PolyTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);
  }
};

// A unit cube about the origin, each face wound counter-clockwise seen
// from outside, with per-vertex normals pointing away from the centre.
inline KtPrim Cube(bool with_normals = true) {
  std::vector<Point> p, n;
  for (int i = 0; i < 8; ++i) {
    p.push_back({KtFloat(i & 1 ? 0.5 : -0.5), KtFloat(i & 2 ? 0.5 : -0.5), KtFloat(i & 4 ? 0.5 : -0.5)});
    const Eigen::Vector3f d = Eigen::Vector3f(p[i][0], p[i][1], p[i][2]).normalized();
    n.push_back({d.x(), d.y(), d.z()});
  }
  const KtNat32 sizes[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 idx[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2]{};
  cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = p.data();
  cells[1].value.ptr = n.data();
  return KiPrimitiveCreateMesh(6, nullptr, sizes, idx, with_normals ? 2 : 1, ids, cells);
}

// A transform of the column-vector matrix m (the engine maps row vectors).
inline KtTransform Define(const Eigen::Matrix4d &m) {
  KtMatrix rows;
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> view(rows);
  view = m.transpose();
  return KiTransformDefine(rows);
}

inline Eigen::Matrix4d Affine(const Eigen::Matrix3d &linear, const Eigen::Vector3d &move) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = linear;
  m.topRightCorner<3, 1>() = move;
  return m;
}

inline std::vector<KtPrim> Prims(KtPrimRef list) {
  std::vector<KtPrim> out;
  if (!list) return out;
  KtPrimRef n = list->next;
  for (;;) {
    out.push_back(n->primitive);
    if (n == list) break;
    n = n->next;
  }
  return out;
}

inline KtPrimRef List(std::initializer_list<KtPrim> prims) {
  KtPrimRef list = nullptr;
  for (KtPrim p : prims) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  return list;
}

// A vertex property of three floats.
inline Eigen::Vector3f Vec(KtPrim p, KtVert v, KtNat32 id) {
  KtData c{};
  KiVertexGetProperty(p, v, id, &c);
  const auto *f = static_cast<const KtFloat *>(c.value.ptr);
  return {f[0], f[1], f[2]};
}

inline KtStatus SetSwitch(KtNat32 control, KtNat32 on) {
  KtData c{KI_TYPE_BOOLEAN, 0, {}};
  c.value.n32 = on;
  return KiControlSet(control, &c);
}

}  // namespace velum_test

#endif
