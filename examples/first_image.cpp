// velum_first_image [file [width height]]: the engine's first picture. A
// red sphere, a grey ground and a mirror icosphere under a point light with
// ray-traced shadows, ray traced into an image in memory by the full ray
// tracer and written as a PNG (first-image.png, 640 x 480, by default).
// Prints the size, the seconds taken, the pixels a second and the file's path;
// a failing step prints its status and the program exits non-zero.
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "example_start.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/material.h"
#include "ki/poly.h"
#include "ki/geometry_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/view.h"

namespace {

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

// A UV sphere of slices x stacks quads (triangles at the poles).
Mesh UvSphere(Point centre, KtFloat radius, KtNat32 slices, KtNat32 stacks) {
  Mesh m;
  const double pi = std::acos(-1.0);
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
      const KtNat32 a = j * row + i, b = a + 1, c = a + row + 1, d = a + row;
      if (j == 0) m.Add({a, d, c});
      else if (j == stacks - 1) m.Add({a, d, b});
      else m.Add({a, d, c, b});
    }
  return m;
}

// An icosahedron split twice, its points pushed onto the sphere.
Mesh IcoSphere(Point centre, KtFloat radius) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> p = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                                          {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<KtNat32, 3>> f = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                           {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                           {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                           {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
  for (int level = 0; level < 2; ++level) {
    std::vector<std::array<KtNat32, 3>> next;
    for (const auto &tri : f) {
      KtNat32 mid[3];
      for (int k = 0; k < 3; ++k) {
        const auto &u = p[tri[k]], &v = p[tri[(k + 1) % 3]];
        mid[k] = KtNat32(p.size());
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

Mesh Ground(KtFloat half) {
  Mesh m;
  m.points = {{-half, 0, -half}, {-half, 0, half}, {half, 0, half}, {half, 0, -half}};
  m.normals.assign(4, {0, 1, 0});
  m.Add({0, 1, 2, 3});
  return m;
}
}  // namespace

namespace {

constexpr const char *kProgram = "velum_first_image";

struct Failure {
  const char *step;
  KtStatus status;
};

KtShader Shader(KtNat32 class_id, const char *name) { return KiShaderCreate(class_id, name); }

KtStatus SetColour(KtShader s, const char *name, KtFloat r, KtFloat g, KtFloat b) {
  KtData c{};
  c.type = KI_TYPE_COLOUR;
  c.value.f[0] = r, c.value.f[1] = g, c.value.f[2] = b;
  return KiShaderSetArg(s, name, &c);
}

// A material of a "plain" colour and the named reflectance.
KtMaterial Material(const char *reflectance, KtFloat r, KtFloat g, KtFloat b) {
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

}  // namespace

int main(int argc, char **argv) {
  const std::string path = argc > 1 ? argv[1] : "first-image.png";
  KtNat32 width = 640, height = 480;
  if (argc > 3) {
    const long w = std::strtol(argv[2], nullptr, 10), h = std::strtol(argv[3], nullptr, 10);
    if (w < 1 || h < 1 || w > 16384 || h > 16384) {
      std::fprintf(stderr, "%s: width and height must be 1 to 16384\n", kProgram);
      return 2;
    }
    width = KtNat32(w), height = KtNat32(h);
  } else if (argc == 3) {
    std::fprintf(stderr, "usage: %s [file [width height]]\n", kProgram);
    return 2;
  }
  if (const int failed = velum_example::Start(kProgram)) return failed;
  const auto fail = [](const char *step, KtStatus status) {
    const int code = velum_example::Fail(kProgram, step, status);
    KiSystemTerminate();
    return code;
  };

  // The scene: three meshes, each with its material.
  const Mesh meshes[3] = {UvSphere({0, 1, 0}, 1, 64, 32), Ground(10), IcoSphere({2.2f, 0.7f, -0.5f}, 0.7f)};
  KtMaterial materials[3] = {Material("matte", 0.8f, 0.2f, 0.2f), Material("matte", 0.7f, 0.7f, 0.7f),
                             Material("mirror", 1, 1, 1)};
  KtPrimRef list = nullptr;
  for (int i = 0; i < 3; ++i) {
    if (!materials[i]) return fail("KiMaterialCreate", KI_STATUS_NO_MEMORY);
    KtPrim prim = meshes[i].Make();
    if (!prim) return fail("KiPrimitiveCreateMesh", KI_STATUS_NO_MEMORY);
    KtStatus status = KiPrimitiveSetMaterial(prim, materials[i]);
    KiMaterialDestroy(materials[i]);  // the primitive holds its own use
    if (KI_FAILED(status)) return fail("KiPrimitiveSetMaterial", status);
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prim));
  }
  KtStatus status = KiPrimitiveListSet(list);
  if (KI_FAILED(status)) return fail("KiPrimitiveListSet", status);

  // A point light with ray-traced hard shadows, and a plain sky.
  KtShader light = Shader(KI_SHADER_CLASS_LIGHT, "point");
  if (!light) return fail("KiShaderCreate(point)", KI_STATUS_FAIL);
  KtData cell{};
  cell.type = KI_TYPE_POINT;
  cell.value.f[0] = 4, cell.value.f[1] = 6, cell.value.f[2] = 5;
  status = KiShaderSetArg(light, "location", &cell);
  cell = KtData{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = 1;
  status |= KiShaderSetArg(light, "intensity", &cell);
  cell = KtData{};
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = KI_TRUE;
  status |= KiShaderSetArg(light, "shadows", &cell);
  cell = KtData{};
  cell.type = KI_TYPE_INT32;
  cell.value.i32 = 0;  // no shadow map: shadow rays
  status |= KiShaderSetArg(light, "shadow resolution", &cell);
  if (KI_FAILED(status)) return fail("KiShaderSetArg(point)", status);
  const KtShaderRef lights = KiShaderListCreate(1, &light);  // ours to destroy once another is set
  status = KiLightListSet(lights);
  if (KI_FAILED(status)) return fail("KiLightListSet", status);
  KtShader sky = Shader(KI_SHADER_CLASS_BACKGROUND, "plain");
  if (!sky) return fail("KiShaderCreate(plain background)", KI_STATUS_FAIL);
  status = SetColour(sky, "colour", 0.2f, 0.3f, 0.5f);
  if (KI_FAILED(status)) return fail("KiShaderSetArg(plain background)", status);
  status = KiBackgroundSet(sky);
  if (KI_FAILED(status)) return fail("KiBackgroundSet", status);

  // The camera.
  KtView view = KiViewCreate();
  if (!view) return fail("KiViewCreate", KI_STATUS_NO_MEMORY);
  const KtPoint from = {0, 2, 7}, to = {0, 0.8f, 0};
  const KtVector up = {0, 1, 0};
  status = KiViewSetPinhole(view, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0);
  status |= KiViewSetResolution(view, width, height, 1.0);
  if (!KI_FAILED(status)) status |= KiViewSet(view);
  if (KI_FAILED(status)) return fail("the view", status);

  // Rendered into an image in memory, then written as PNG.
  KtImage *image = KiImageCreate();
  if (!image) return fail("KiImageCreate", KI_STATUS_NO_MEMORY);
  image->Width = width, image->Height = height;
  status = KiImageSetDepth(image, 24);
  if (!KI_FAILED(status)) status = KiImageAllocateData(image);
  if (KI_FAILED(status)) return fail("the image", status);
  KtDriver memory = KiDriverFindFromName("kidrvimg"), png = KiDriverFindFromName("kidrvpng");
  if (!memory || !png) return fail("KiDriverFindFromName", KI_STATUS_UNKNOWN_ID);
  cell = KtData{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = image;
  status = KiDriverSet(memory);  // a driver's controls are set while it is current
  if (!KI_FAILED(status)) status = KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
  if (KI_FAILED(status)) return fail("the in-memory driver", status);

  const auto start = std::chrono::steady_clock::now();
  status = KiExecute(KI_EXECUTE_FULL_TRACER);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (KI_FAILED(status)) return fail("KiExecute(full ray tracer)", status);

  FILE *out = std::fopen(path.c_str(), "wb");
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", kProgram, path.c_str());
    KiSystemTerminate();
    return 1;
  }
  cell = KtData{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = out;
  status = KiDriverSet(png);
  if (!KI_FAILED(status)) status = KiControlSet(KI_CONTROL_DRIVER_FILE, &cell);
  if (!KI_FAILED(status)) status = KiDriverCopyImage(png, image);
  const KtStatus back = KiDriverSet(KiDriverFindFromName("kidrvnul"));
  if (std::fclose(out) != 0 && !KI_FAILED(status)) status = KI_STATUS_FAIL;
  if (KI_FAILED(status)) return fail("writing the PNG", status);
  if (KI_FAILED(back)) return fail("KiDriverSet(null driver)", back);

  std::printf("%" PRIu32 " x %" PRIu32 " pixels ray traced in %.2f s (%.2f million pixels a second)\n", width,
              height, seconds, seconds > 0 ? double(width) * height / seconds / 1e6 : 0.0);
  std::printf("wrote %s\n", path.c_str());
  KiImageDestroy(image);
  // The scene stays ours: unset, then destroyed (the primitives give back
  // their materials).
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiBackgroundSet(nullptr);
  KiShaderDestroy(sky);
  status = KiSystemTerminate();
  if (KI_FAILED(status)) {
    std::fprintf(stderr, "%s: KiSystemTerminate failed with status 0x%08" PRIx32 "\n", kProgram, status);
    return 1;
  }
  return 0;
}
