// The first-image scene over the real engine: a red matte sphere and a
// mirror sphere on a grey matte ground under a point light with ray-traced
// shadows, a plain sky and a pinhole camera, at the given resolution. For
// the progressive scene tests and the progressive scene benchmark.
#ifndef VELUM_TEST_PROGRESSIVE_FIRST_IMAGE_SCENE_H
#define VELUM_TEST_PROGRESSIVE_FIRST_IMAGE_SCENE_H

#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/material.h"
#include "ki/module.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/view.h"

namespace first_image_scene {

using Point = std::array<KtFloat, 3>;

// Builds a small scene by hand and makes it the engine's current one. Mesh gathers points, normals
// and polygon corners in plain vectors, and Make turns them into an engine primitive; UvSphere and
// Ground fill it with corners running counter-clockwise as seen from the side the normals point
// to. The engine has to be up before Build is called, which is what Start does: initialise,
// install the modules, start. Build pairs three meshes with three materials, then sets the
// primitive list, the light list, the background and the view in that order, returning at the
// first stage that fails.
struct Mesh {
  std::vector<Point> points, normals;
  std::vector<KtNat32> sizes, indices;
  // Polygons share one flat index list, split by sizes: a triangle and then a quad leave sizes 3,
  // 4 and seven indices.
  void Add(std::initializer_list<KtNat32> corners) {
    sizes.push_back(KtNat32(corners.size()));
    indices.insert(indices.end(), corners);
  }
  KtPrim Make() const {
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData cells[2]{};
    // Both properties go over as bare float pointers, so points and normals must have one entry
    // per vertex, in the same order.
    cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
    cells[0].value.ptr = const_cast<Point *>(points.data());
    cells[1].value.ptr = const_cast<Point *>(normals.data());
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 2, ids, cells);
  }
};

// A UV sphere of slices x stacks quads (triangles at the poles).
inline Mesh UvSphere(Point centre, KtFloat radius, KtNat32 slices, KtNat32 stacks) {
  Mesh m;
  const double pi = std::acos(-1.0);
  // Both loops run to their end value inclusive, so the seam column and the pole points are stored
  // repeatedly: 64 x 32 gives 65 x 33 = 2145 vertices.
  for (KtNat32 j = 0; j <= stacks; ++j)
    for (KtNat32 i = 0; i <= slices; ++i) {
      const double theta = pi * j / stacks, phi = 2 * pi * i / slices;
      const Point n{KtFloat(std::sin(theta) * std::cos(phi)), KtFloat(std::cos(theta)),
                    KtFloat(-std::sin(theta) * std::sin(phi))};
      m.normals.push_back(n);
      m.points.push_back({centre[0] + radius * n[0], centre[1] + radius * n[1], centre[2] + radius * n[2]});
    }
  const KtNat32 row = slices + 1;
  for (KtNat32 j = 0; j < stacks; ++j)
    for (KtNat32 i = 0; i < slices; ++i) {
      // a and b lie on the upper row, d and c under them. With 64 slices, j = 1 and i = 0 give a =
      // 65, b = 66, c = 131, d = 130.
      const KtNat32 a = j * row + i, b = a + 1, c = a + row + 1, d = a + row;
      // In the first row a and b coincide at the pole, and in the last row c and d do, so one of
      // the pair is dropped to avoid a quad with a zero-length side.
      if (j == 0) m.Add({a, d, c});
      else if (j == stacks - 1) m.Add({a, d, b});
      else m.Add({a, d, c, b});
    }
  return m;
}

inline Mesh Ground(KtFloat half) {
  Mesh m;
  // This order turns counter-clockwise seen from above, which agrees with the +y normals.
  m.points = {{-half, 0, -half}, {-half, 0, half}, {half, 0, half}, {half, 0, -half}};
  m.normals.assign(4, {0, 1, 0});
  m.Add({0, 1, 2, 3});
  return m;
}

inline KtData Cell(KtNat32 type) {
  KtData c{};
  c.type = type;
  return c;
}

// The engine up with every built module, only errors and warnings reported.
inline KtStatus Start() {
  KtStatus s = KiSystemInitialise();
  if (KI_FAILED(s)) return s;
  // The mask is set before the modules go in, so it already holds while they install and start.
  KtData mask = Cell(KI_TYPE_NAT32);
  mask.value.n32 = KI_SEVERITY_ERROR | KI_SEVERITY_WARNING;
  if (KI_FAILED(s = KiControlSet(KI_CONTROL_SYSTEM_SEVERITY_MASK, &mask))) return s;
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  for (KtNat32 i = 0; i < count; ++i)
    if (KI_FAILED(s = KiInstallModule(modules[i].entry))) return s;
  return KiSystemStart();
}

inline KtMaterial Material(const char *reflectance, KtFloat r, KtFloat g, KtFloat b) {
  KtMaterial m = KiMaterialCreate();
  const KtFloat colour[3] = {r, g, b};
  // The chain stops at the first failure and the half-made material is destroyed; a null from the
  // create call skips it and is returned as null.
  if (m && (KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain")) ||
            KI_FAILED(KiMaterialSetColour(m, colour)) ||
            KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance)))) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

// The scene made current; 0 or the first failing step's status.
inline KtStatus Build(KtNat32 width, KtNat32 height) {
  const Mesh meshes[3] = {UvSphere({0, 1, 0}, 1, 64, 32), Ground(10), UvSphere({2.2f, 0.7f, -0.5f}, 0.7f, 32, 16)};
  KtMaterial materials[3] = {Material("matte", 0.8f, 0.2f, 0.2f), Material("matte", 0.7f, 0.7f, 0.7f),
                             Material("mirror", 1, 1, 1)};
  KtPrimRef list = nullptr;
  KtStatus s = 0;
  // A failure does not leave the loop, so the remaining materials are still released.
  for (int i = 0; i < 3; ++i) {
    // A missing material gives a null primitive, so both failures are reported by the same status
    // below.
    KtPrim prim = materials[i] ? meshes[i].Make() : nullptr;
    if (!prim) s = KI_STATUS_NO_MEMORY;
    else if (!KI_FAILED(s)) s = KiPrimitiveSetMaterial(prim, materials[i]);
    if (materials[i]) KiMaterialDestroy(materials[i]);  // the primitive holds its own use
    if (prim) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prim));
  }
  if (KI_FAILED(s) || KI_FAILED(s = KiPrimitiveListSet(list))) return s;
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  if (!light) return KI_STATUS_FAIL;
  KtData c = Cell(KI_TYPE_POINT);
  c.value.f[0] = 4, c.value.f[1] = 6, c.value.f[2] = 5;
  s = KiShaderSetArg(light, "location", &c);
  c = Cell(KI_TYPE_FLOAT), c.value.f32 = 1;
  // The results of the four argument calls are or-ed together and tested once, after the last.
  s |= KiShaderSetArg(light, "intensity", &c);
  c = Cell(KI_TYPE_BOOLEAN), c.value.boolean = KI_TRUE;
  s |= KiShaderSetArg(light, "shadows", &c);
  c = Cell(KI_TYPE_INT32), c.value.i32 = 0;  // no shadow map: shadow rays
  s |= KiShaderSetArg(light, "shadow resolution", &c);
  if (KI_FAILED(s) || KI_FAILED(s = KiLightListSet(KiShaderListCreate(1, &light)))) return s;
  KtShader sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!sky) return KI_STATUS_FAIL;
  c = Cell(KI_TYPE_COLOUR), c.value.f[0] = 0.2f, c.value.f[1] = 0.3f, c.value.f[2] = 0.5f;
  if (KI_FAILED(s = KiShaderSetArg(sky, "colour", &c)) || KI_FAILED(s = KiBackgroundSet(sky))) return s;
  KtView view = KiViewCreate();
  if (!view) return KI_STATUS_NO_MEMORY;
  const KtPoint from = {0, 2, 7}, to = {0, 0.8f, 0};
  const KtVector up = {0, 1, 0};
  s = KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0);
  if (!KI_FAILED(s)) s = KiViewSetResolution(view, width, height, 1.0);
  // The view becomes current only once its camera and resolution are both set.
  if (!KI_FAILED(s)) s = KiViewSet(view);
  return s;
}

}  // namespace first_image_scene

#endif
