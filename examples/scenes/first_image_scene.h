// The main job's scene: a red sphere, a grey ground and a mirror icosphere
// under a point light with ray-traced hard shadows, a plain sky and a
// pinhole camera. Its meshes and materials are velum_make_scenes' parts of
// the first-image session; Build sets the whole scene up in the engine's
// current state, as the ray tracer's and the progressive renderer's scene
// tests and benchmarks render it.
#ifndef VELUM_EXAMPLES_FIRST_IMAGE_SCENE_H
#define VELUM_EXAMPLES_FIRST_IMAGE_SCENE_H

#include <array>
#include <cmath>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/shading_material.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/view.h"

namespace first_image_scene {

using Point = std::array<KtFloat, 3>;

struct Mesh {
  std::vector<Point> points, normals;
  std::vector<KtNat32> sizes, indices;
  void Add(std::initializer_list<KtNat32> corners) {
    sizes.push_back(KtNat32(corners.size()));
    indices.insert(indices.end(), corners);
  }
  // A mesh primitive with its vertex normals.
  KtPrim Make() const {
    const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
    KtData cells[2]{};
    cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
    cells[0].value.ptr = const_cast<Point *>(points.data());
    cells[1].value.ptr = const_cast<Point *>(normals.data());
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 2, ids, cells);
  }
};

// A UV sphere of slices x stacks quads (triangles at the poles), smooth
// all over: its seam and each pole are one vertex, so no edge of it is a
// border (a hidden-line picture draws its outline alone).
inline Mesh UvSphere(Point centre, KtFloat radius, KtNat32 slices, KtNat32 stacks) {
  Mesh m;
  const double pi = std::acos(-1.0);
  const auto put = [&](double theta, double phi) {
    const Point n{KtFloat(std::sin(theta) * std::cos(phi)), KtFloat(std::cos(theta)),
                  KtFloat(-std::sin(theta) * std::sin(phi))};
    m.normals.push_back(n);
    m.points.push_back({centre[0] + radius * n[0], centre[1] + radius * n[1], centre[2] + radius * n[2]});
  };
  put(0, 0);
  for (KtNat32 j = 1; j < stacks; ++j)
    for (KtNat32 i = 0; i < slices; ++i) put(pi * j / stacks, 2 * pi * i / slices);
  put(pi, 0);
  const KtNat32 bottom = KtNat32(m.points.size() - 1);
  const auto at = [&](KtNat32 i, KtNat32 j) { return j == 0 ? 0 : j == stacks ? bottom : 1 + (j - 1) * slices + i % slices; };
  for (KtNat32 j = 0; j < stacks; ++j)
    for (KtNat32 i = 0; i < slices; ++i) {
      const KtNat32 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if (j == 0) m.Add({a, d, c});
      else if (j == stacks - 1) m.Add({a, d, b});
      else m.Add({a, d, c, b});
    }
  return m;
}

// An icosahedron split twice, its points pushed onto the sphere.
inline Mesh IcoSphere(Point centre, KtFloat radius) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<KtNat32, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                           {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                           {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                           {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int level = 0; level < 2; ++level) {
    std::vector<std::array<KtNat32, 3>> next;
    std::map<std::pair<KtNat32, KtNat32>, KtNat32> midpoints;  // one per edge: the faces around it share it
    for (const auto &tri : f) {
      KtNat32 mid[3];
      for (int k = 0; k < 3; ++k) {
        const KtNat32 s = tri[k], t = tri[(k + 1) % 3];
        const auto [it, fresh] = midpoints.emplace(std::minmax(s, t), KtNat32(p.size()));
        mid[k] = it->second;
        if (!fresh) continue;
        const auto &u = p[s], &v = p[t];
        p.push_back({(u[0] + v[0]) / 2, (u[1] + v[1]) / 2, (u[2] + v[2]) / 2});
      }
      next.push_back({tri[0], mid[0], mid[2]});
      next.push_back({tri[1], mid[1], mid[0]});
      next.push_back({tri[2], mid[2], mid[1]});
      next.push_back({mid[0], mid[1], mid[2]});
    }
    f = std::move(next);
  }
  Mesh m;
  for (const auto &q : p) {
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    const Point n{KtFloat(q[0] / l), KtFloat(q[1] / l), KtFloat(q[2] / l)};
    m.normals.push_back(n);
    m.points.push_back({centre[0] + radius * n[0], centre[1] + radius * n[1], centre[2] + radius * n[2]});
  }
  for (const auto &tri : f) m.Add({tri[0], tri[1], tri[2]});  // counter-clockwise seen from outside
  return m;
}

inline Mesh Ground(KtFloat half) {
  Mesh m;
  m.points = {{-half, 0, -half}, {-half, 0, half}, {half, 0, half}, {half, 0, -half}};
  m.normals.assign(4, {0, 1, 0});
  m.Add({0, 1, 2, 3});
  return m;
}
// A flat grid o + s u + t v (s, t in 0..1) of n x n quads, facing u x v.
inline Mesh GridQuad(Point o, Point u, Point v, KtNat32 n) {
  Mesh m;
  Point normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const KtFloat length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  for (KtFloat &x : normal) x /= length;
  for (KtNat32 j = 0; j <= n; ++j)
    for (KtNat32 i = 0; i <= n; ++i) {
      Point p;
      for (int c = 0; c < 3; ++c) p[c] = o[c] + u[c] * KtFloat(i) / KtFloat(n) + v[c] * KtFloat(j) / KtFloat(n);
      m.points.push_back(p);
      m.normals.push_back(normal);
    }
  for (KtNat32 j = 0; j < n; ++j)
    for (KtNat32 i = 0; i < n; ++i) {
      const KtNat32 a = j * (n + 1) + i;
      m.Add({a, a + 1, a + n + 2, a + n + 1});
    }
  return m;
}

// A material of a "plain" colour and the named reflectance.
inline KtMaterial Material(const char *reflectance, KtFloat r, KtFloat g, KtFloat b) {
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  const KtFloat colour[3] = {r, g, b};
  if (KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain")) ||
      KI_FAILED(KiMaterialSetColour(m, colour)) ||
      KI_FAILED(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance))) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}


// What the scene made; the caller's until Release gives it back.
struct Scene {
  KtPrimRef list = nullptr;
  KtShaderRef lights = nullptr;
  KtShader sky = nullptr;
  KtShader ball = nullptr;  // the small ball's reflectance, the primitive's
};

inline KtData Cell(KtNat32 type) {
  KtData c{};
  c.type = type;
  return c;
}

// Builds the scene at width x height and makes it current: 0, or the
// failing step's status with *step naming it. The small ball's reflectance
// is `ball` ("mirror" in the main job's picture).
inline KtStatus Build(KtNat32 width, KtNat32 height, Scene &scene, const char **step, const char *ball = "mirror") {
  const Mesh meshes[3] = {UvSphere({0, 1, 0}, 1, 64, 32), Ground(10), IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f)};
  KtMaterial materials[3] = {Material("matte", 0.8f, 0.2f, 0.2f), Material("matte", 0.7f, 0.7f, 0.7f),
                             Material(ball, 1, 1, 1)};
  if (materials[2]) scene.ball = KiMaterialGetShader(materials[2], KI_SHADER_CLASS_REFLECTANCE);
  KtStatus status = 0;
  for (int i = 0; i < 3; ++i) {
    KtPrim prim = materials[i] && !status ? meshes[i].Make() : nullptr;
    if (!materials[i]) *step = "KiMaterialCreate", status = KI_STATUS_NO_MEMORY;
    else if (!status && !prim) *step = "KiPrimitiveCreateMesh", status = KI_STATUS_NO_MEMORY;
    else if (!status && KI_FAILED(status = KiPrimitiveSetMaterial(prim, materials[i]))) *step = "KiPrimitiveSetMaterial";
    if (materials[i]) KiMaterialDestroy(materials[i]);  // the primitive holds its own use
    if (prim) scene.list = KiPrimitiveReferenceAppend(scene.list, KiPrimitiveReferenceCreate(prim));
  }
  if (status) return status;
  if (KI_FAILED(status = KiPrimitiveListSet(scene.list))) return *step = "KiPrimitiveListSet", status;

  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  if (!light) return *step = "KiShaderCreate(point)", KI_STATUS_FAIL;
  scene.lights = KiShaderListCreate(1, &light);
  KtData c = Cell(KI_TYPE_POINT);
  c.value.f[0] = 4, c.value.f[1] = 6, c.value.f[2] = 5;
  status = KiShaderSetArg(light, "location", &c);
  c = Cell(KI_TYPE_FLOAT), c.value.f32 = 1;
  status |= KiShaderSetArg(light, "intensity", &c);
  c = Cell(KI_TYPE_BOOLEAN), c.value.boolean = KI_TRUE;
  status |= KiShaderSetArg(light, "shadows", &c);
  c = Cell(KI_TYPE_INT32), c.value.i32 = 0;  // no shadow map: shadow rays
  status |= KiShaderSetArg(light, "shadow resolution", &c);
  if (KI_FAILED(status)) return *step = "KiShaderSetArg(point)", status;
  if (KI_FAILED(status = KiLightListSet(scene.lights))) return *step = "KiLightListSet", status;
  scene.sky = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!scene.sky) return *step = "KiShaderCreate(plain background)", KI_STATUS_FAIL;
  c = Cell(KI_TYPE_COLOUR), c.value.f[0] = 0.2f, c.value.f[1] = 0.3f, c.value.f[2] = 0.5f;
  if (KI_FAILED(status = KiShaderSetArg(scene.sky, "colour", &c))) return *step = "KiShaderSetArg(plain background)", status;
  if (KI_FAILED(status = KiBackgroundSet(scene.sky))) return *step = "KiBackgroundSet", status;

  KtView view = KiViewCreate();
  if (!view) return *step = "KiViewCreate", KI_STATUS_NO_MEMORY;
  const KtPoint from = {0, 2, 7}, to = {0, 0.8f, 0};
  const KtVector up = {0, 1, 0};
  status = KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0);
  status |= KiViewSetResolution(view, width, height, 1.0);
  if (!KI_FAILED(status)) status |= KiViewSet(view);
  if (KI_FAILED(status)) *step = "the view";
  return status;
}

// Unsets the scene, then destroys it (the primitives give back their materials).
inline void Release(Scene &scene) {
  KiPrimitiveListSet(nullptr);
  if (scene.list) KiPrimitiveReferenceDestroy(scene.list, 1);
  KiLightListSet(nullptr);
  if (scene.lights) KiShaderReferenceDestroy(scene.lights, 1);
  KiBackgroundSet(nullptr);
  if (scene.sky) KiShaderDestroy(scene.sky);
  scene = Scene{};
}

// An axis-aligned box of the given half sizes standing on y = 0, centred
// over x = at[0], z = at[2], each face with its own normals.
inline Mesh Box(Point half, Point at = {0, 0, 0}) {
  Mesh m;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = -1; side <= 1; side += 2) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      Point n{0, 0, 0};
      n[axis] = KtFloat(side);
      const KtNat32 first = KtNat32(m.points.size());
      for (auto [a, b] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
        Point p{0, 0, 0};
        p[axis] = side * half[axis], p[u] = a * half[u], p[v] = b * half[v];
        p[1] += half[1];
        for (int c = 0; c < 3; ++c) p[c] += at[c];
        m.points.push_back(p);
        m.normals.push_back(n);
      }
      // counter-clockwise seen from outside: (u, v, axis) is right-handed
      if (side > 0) m.Add({first, first + 1, first + 2, first + 3});
      else m.Add({first, first + 3, first + 2, first + 1});
    }
  return m;
}

// An upright cylinder of `sides` quads around the y axis through (x, z),
// from y = 0 to height, with its top closed by a fan.
inline Mesh Cylinder(KtFloat x, KtFloat z, KtFloat radius, KtFloat height, KtNat32 sides) {
  Mesh m;
  const double pi = std::acos(-1.0);
  for (KtNat32 i = 0; i < sides; ++i) {  // the side's seam is one pair of vertices
    const double a = 2 * pi * i / sides;
    const KtFloat c = KtFloat(std::cos(a)), s = KtFloat(-std::sin(a));
    for (KtFloat y : {0.0f, height}) {
      m.points.push_back({x + radius * c, y, z + radius * s});
      m.normals.push_back({c, 0, s});
    }
  }
  for (KtNat32 i = 0; i < sides; ++i) {
    const KtNat32 j = (i + 1) % sides;
    m.Add({2 * i, 2 * j, 2 * j + 1, 2 * i + 1});
  }
  // The top's own vertices: its rim is a sharp edge.
  const KtNat32 centre = KtNat32(m.points.size());
  m.points.push_back({x, height, z});
  m.normals.push_back({0, 1, 0});
  for (KtNat32 i = 0; i < sides; ++i) {
    m.points.push_back(m.points[2 * i + 1]);
    m.normals.push_back({0, 1, 0});
  }
  for (KtNat32 i = 0; i < sides; ++i) m.Add({centre, centre + 1 + i, centre + 1 + (i + 1) % sides});  // counter-clockwise from above
  return m;
}

}  // namespace first_image_scene

#endif
