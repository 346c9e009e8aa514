// Meshes that carry their surfaces' curvatures in closed form as vertex
// properties (the Gaussian, mean and absolute curvature, which the
// shading core hands the curvature colours), for the curvature picture:
// a sphere (K = 1/r^2 everywhere), an open cylinder (K = 0) and a torus,
// whose K = cos v / (r (R + r cos v)) is positive on its outer half and
// negative on its inner half, 0 on the top and bottom circles. The
// faceter fills no curvatures yet, and a session file keeps no vertex
// curvatures, so the meshes bring their own to an in-process render.
#ifndef VELUM_TESTS_COBALT_CURVATURE_MESHES_H
#define VELUM_TESTS_COBALT_CURVATURE_MESHES_H

#include <cmath>
#include <vector>

#include "first_image_scene.h"
#include "ki/geometry.h"

namespace curvature_scene {

using first_image_scene::Mesh;
using first_image_scene::Point;

struct CurvedMesh {
  Mesh mesh;
  std::vector<KtFloat> gauss, mean, absolute;  // one per point
  void Curvatures(double k1, double k2) {
    gauss.push_back(KtFloat(k1 * k2));
    mean.push_back(KtFloat((k1 + k2) / 2));
    absolute.push_back(KtFloat(std::fabs(k1) + std::fabs(k2)));
  }
  // A mesh primitive with its vertex normals and curvatures.
  KtPrim Make() const {
    const KtNat32 ids[5] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_CURVATURE_1,
                            KI_PROP_VERT_CURVATURE_2, KI_PROP_VERT_CURVATURE_3};
    const void *fields[5] = {mesh.points.data(), mesh.normals.data(), gauss.data(), mean.data(), absolute.data()};
    KtData cells[5]{};
    for (int i = 0; i < 5; ++i) {
      cells[i].type = KI_TYPE_FLOAT_PTR;
      cells[i].value.ptr = const_cast<void *>(fields[i]);
    }
    return KiPrimitiveCreateMesh(KtNat32(mesh.sizes.size()), nullptr, mesh.sizes.data(), mesh.indices.data(), 5, ids,
                                 cells);
  }
};

inline CurvedMesh Sphere(Point centre, KtFloat radius, KtNat32 slices, KtNat32 stacks) {
  CurvedMesh m{first_image_scene::UvSphere(centre, radius, slices, stacks), {}, {}, {}};
  for (size_t i = 0; i < m.mesh.points.size(); ++i) m.Curvatures(1.0 / radius, 1.0 / radius);
  return m;
}

// Around the y axis from y = base to base + height, without caps.
inline CurvedMesh Cylinder(Point base, KtFloat radius, KtFloat height, KtNat32 slices) {
  CurvedMesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 j = 0; j <= 1; ++j)
    for (KtNat32 i = 0; i <= slices; ++i) {
      const double phi = 2 * pi * i / slices;
      const Point n{KtFloat(std::cos(phi)), 0, KtFloat(-std::sin(phi))};
      m.mesh.normals.push_back(n);
      m.mesh.points.push_back({base[0] + radius * n[0], base[1] + height * KtFloat(j), base[2] + radius * n[2]});
      m.Curvatures(1.0 / radius, 0);
    }
  const KtNat32 row = slices + 1;
  for (KtNat32 i = 0; i < slices; ++i) m.mesh.Add({i, i + row, i + row + 1, i + 1});
  return m;
}

// Around the y axis through `centre`: tube radius `minor` about a circle of radius `major`.
inline CurvedMesh Torus(Point centre, KtFloat major, KtFloat minor, KtNat32 rings, KtNat32 sides) {
  CurvedMesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 i = 0; i < rings; ++i)
    for (KtNat32 j = 0; j < sides; ++j) {
      const double u = 2 * pi * i / rings, v = 2 * pi * j / sides;
      const Point n{KtFloat(std::cos(v) * std::cos(u)), KtFloat(std::sin(v)), KtFloat(-std::cos(v) * std::sin(u))};
      const double r = major + minor * std::cos(v);
      m.mesh.normals.push_back(n);
      m.mesh.points.push_back({KtFloat(centre[0] + r * std::cos(u)), KtFloat(centre[1] + minor * std::sin(v)),
                               KtFloat(centre[2] - r * std::sin(u))});
      m.Curvatures(1.0 / minor, std::cos(v) / r);
    }
  for (KtNat32 i = 0; i < rings; ++i)
    for (KtNat32 j = 0; j < sides; ++j) {
      const KtNat32 a = i * sides + j, b = i * sides + (j + 1) % sides;
      const KtNat32 d = (i + 1) % rings * sides + j, e = (i + 1) % rings * sides + (j + 1) % sides;
      m.mesh.Add({a, d, e, b});
    }
  return m;
}

// The Gaussian curvature of the torus at tube angle v (0 outside, pi inside).
inline double TorusGauss(double major, double minor, double v) {
  return std::cos(v) / (minor * (major + minor * std::cos(v)));
}

// A material showing the Gaussian curvature between lo and hi, unlit.
inline KtMaterial GaussianMaterial(KtFloat lo, KtFloat hi) {
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  if (KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "gaussian curvature")) ||
      KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant"))) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  KtShader colour = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  KtData cell = first_image_scene::Cell(KI_TYPE_FLOAT);
  cell.value.f32 = lo;
  KtStatus s = KiShaderSetArg(colour, "min curvature", &cell);
  cell.value.f32 = hi;
  s |= KiShaderSetArg(colour, "max curvature", &cell);
  if (KI_FAILED(s)) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

}  // namespace curvature_scene

#endif
