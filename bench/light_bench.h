// What the light benchmarks share: the shading points a light reaches, one
// light instance completed as a render completes it, and the frame of a
// box over a ground rendered on this thread alone.
// C++ only; included by the bench/ programs.
#ifndef VELUM_BENCH_LIGHT_BENCH_H
#define VELUM_BENCH_LIGHT_BENCH_H

#include <cstddef>
#include <ostream>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/full_tracer_ids.h"
#include "ki/image.h"
#include "ki/multi_thread_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace velum_bench::lights {

inline constexpr KtFloat kNormal[3] = {0, 0, 1};
inline constexpr KtFloat kLightAt[3] = {0.3f, -0.2f, 4};

// Point i of a 1000 x 1000 grid over the unit square at z = 0.
inline void Point(size_t i, KtFloat P[3]) {
  P[0] = 0.001f * KtFloat(i % 1000) - 0.5f;
  P[1] = 0.001f * KtFloat(i / 1000 % 1000) - 0.5f;
  P[2] = 0;
}

inline void Set(KtShader s, const char *name, KtData v) { KiShaderSetArg(s, name, &v); }

// One light instance, its arguments set by `configure(shader)`, reset and
// completed as a render completes it, the eye at the light's location.
struct Lamp {
  template <class Configure>
  Lamp(const char *name, Configure configure) {
    shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    if (!shader) return;
    configure(shader);
    KiShaderReset(shader);
    light = static_cast<KtGenericLight *>(KiShaderGetData(shader));
    if (!light) return;
    KiLightGenericLightInitialise(light);
    globals.E[0] = kLightAt[0], globals.E[1] = kLightAt[1], globals.E[2] = kLightAt[2];
    light->globals = &globals;
    KiShaderAliasPrerender(shader, light);
    illuminate = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  }
  ~Lamp() {
    if (light) {
      KiShaderAliasPostrender(shader, light);
      light->globals = nullptr;
    }
    if (shader) KiShaderDestroy(shader);
  }
  Lamp(const Lamp &) = delete;
  Lamp &operator=(const Lamp &) = delete;
  bool ok() const { return illuminate != nullptr; }
  // The light reaching the first `count` points, summed so nothing is optimised away.
  KtFloat Run(size_t count) const {
    KtFloat sum = 0;
    for (size_t i = 0; i < count; ++i) {
      KtFloat P[3];
      Point(i, P);
      KtLightSample *s = nullptr;
      illuminate(light, 0, nullptr, nullptr, P, kNormal, 0, 1, 0.1f, &s, nullptr);
      if (s) sum += s->colour[0] * s->cosine;
    }
    return sum;
  }
  KtShader shader = nullptr;
  KtGenericLight *light = nullptr;
  KtLightIlluminatePointFunc illuminate = nullptr;
  KtShaderGlobals globals{};
};

inline const velum_test::povray::Camera kBoxCamera = {{0, 6, 5}, {0, 0, 0}, 45, 640, 480};

// A grey ground and a red box over it ("plain" colours, "matte"), the
// primitive list set, seen from kBoxCamera's eye at width x height into an
// image through the image driver, on this thread alone and without adaptive
// anti-aliasing (as POV-Ray's +WT1 -A). `pov`, where given, receives the
// same meshes with their colours.
struct BoxOverGround {
  BoxOverGround(unsigned width, unsigned height, std::ostream *pov = nullptr) {
    namespace p = velum_test::povray;
    const float grey[3] = {0.8f, 0.8f, 0.8f}, red[3] = {0.8f, 0.1f, 0.1f};
    const float lo[3] = {-0.7f, 0.5f, -0.7f}, hi[3] = {0.7f, 1.3f, 0.7f};
    for (const p::Mesh &mesh : {p::Ground(3, 5), p::Box(lo, hi)}) {
      const float *colour = primitives ? red : grey;
      if (pov) p::WriteMesh(*pov, mesh, colour, "finish { ambient 0 diffuse 1 }");
      KtPrim prim = p::MeshPrimitive(mesh);
      KtMaterial m = KiMaterialCreate();
      if (!prim || !m) return;
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
      KiMaterialSetColour(m, colour);
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
      KiPrimitiveSetMaterial(prim, m);
      KiMaterialDestroy(m);
      primitives = KiPrimitiveReferenceAppend(primitives, KiPrimitiveReferenceCreate(prim));
    }
    KiPrimitiveListSet(primitives);
    const KtPoint eye = {kBoxCamera.eye[0], kBoxCamera.eye[1], kBoxCamera.eye[2]}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(KiViewGet(), eye, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, kBoxCamera.field_of_view);
    KiViewSetResolution(KiViewGet(), width, height, 1.0);
    image = KiImageCreate();
    if (!image) return;
    image->Width = width, image->Height = height;
    KiImageSetDepth(image, 24);
    KiImageAllocateData(image);
    KiDriverSet(KiDriverFindFromName("kidrvimg"));
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, image);
    KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell);
    cell = kv_cell_int32(-2);
    KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &cell);
    cell = kv_cell_float(1e30f);
    KiControlSet(KI_CONTROL_FULL_TRACER_THRESHOLD, &cell);
  }
  ~BoxOverGround() {
    KiPrimitiveListSet(nullptr);
    if (primitives) KiPrimitiveReferenceDestroy(primitives, 1);
    if (image) KiImageDestroy(image);
  }
  BoxOverGround(const BoxOverGround &) = delete;
  BoxOverGround &operator=(const BoxOverGround &) = delete;
  bool ok() const { return image && image->Data; }
  KtPrimRef primitives = nullptr;
  KtImage *image = nullptr;
};

}  // namespace velum_bench::lights

#endif
