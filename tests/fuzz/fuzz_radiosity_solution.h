// The scene a radiosity solution image is restored into, shared by the
// solution target and the seed maker so seeds fit it: a floor and a wall
// of eight triangles each under a point light, made the active and light
// lists while an input runs and put back after; the mesh-file byte
// call-backs served from memory around it.
#ifndef VELUM_FUZZ_RADIOSITY_SOLUTION_H
#define VELUM_FUZZ_RADIOSITY_SOLUTION_H

#include <cstring>
#include <string>

#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/mesh.h"
#include "ki/radiosity.h"
#include "ki/shader.h"
#include "ki/shading_light_groups.h"
#include "support/triangle_soup.h"

namespace velum_fuzz {

struct SolutionScene {
  KtPrim floor = nullptr, wall = nullptr;
  KtPrimRef list = nullptr, was_list = nullptr;
  KtShader light = nullptr;
  KtShaderRef lights = nullptr, was_lights = nullptr;
  void *was_reader = nullptr, *was_writer = nullptr;
  KtData was_format{};

  static velum_test::Soup Quad(velum_test::V3 o, velum_test::V3 u, velum_test::V3 v) {
    velum_test::Soup s;
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i) {
        velum_test::V3 p;
        for (int c = 0; c < 3; ++c) p[c] = o[c] + u[c] * KtFloat(i) / 2 + v[c] * KtFloat(j) / 2;
        s.vertices.push_back(p);
      }
    for (KtNat32 j = 0; j < 2; ++j)
      for (KtNat32 i = 0; i < 2; ++i) {
        const KtNat32 a = j * 3 + i;
        s.indices.insert(s.indices.end(), {a, a + 1, a + 4, a, a + 4, a + 3});
      }
    return s;
  }

  // The scene and the byte call-backs in place; false when it cannot be made.
  bool Up(KtMeshReadFunc read, KtMeshWriteFunc write) {
    floor = velum_test::MeshOf(Quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), false);
    wall = velum_test::MeshOf(Quad({0, 0, 0}, {0, 0, 1}, {1, 0, 0}), false);
    light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    if (!floor || !wall || !light) return Down(), false;
    KtData at{};
    at.type = KI_TYPE_POINT, at.value.f[0] = 0.7f, at.value.f[1] = 0.6f, at.value.f[2] = 0.8f;
    KiShaderSetArg(light, "location", &at);
    list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(floor), KiPrimitiveReferenceCreate(wall));
    lights = KiShaderListCreate(1, &light);
    was_list = KiPrimitiveListGet(), was_lights = KiLightListGet();
    KiPrimitiveListSet(list);
    KiLightListSet(lights);
    was_reader = KiCallBackGet(KI_CALL_BACK_MESH_READER), was_writer = KiCallBackGet(KI_CALL_BACK_MESH_WRITER);
    KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(read));
    KiCallBackSet(KI_CALL_BACK_MESH_WRITER, reinterpret_cast<void *>(write));
    KiControlGet(KI_CONTROL_MESH_FORMAT, &was_format);
    KtData binary{};
    binary.type = KI_TYPE_ENUM, binary.value.n32 = KI_MESH_FORMAT_BINARY;
    KiControlSet(KI_CONTROL_MESH_FORMAT, &binary);
    Settings();
    return true;
  }
  // The solver as the tests run it: no shadows, elements as patches (a
  // reset brings the defaults back).
  static void Settings() {
    for (KtNat32 id : {KI_CONTROL_RADIOS_SHADOWS, KI_CONTROL_RADIOS_ADAP_MESHING, KI_CONTROL_RADIOS_MESH_POINTS}) {
      KtData c{};
      c.type = KI_TYPE_BOOLEAN, c.value.n32 = KI_FALSE;
      KiControlSet(id, &c);
    }
  }
  void Down() {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    if (list) {
      KiPrimitiveListSet(was_list);
      KiLightListSet(was_lights);
      KiCallBackSet(KI_CALL_BACK_MESH_READER, was_reader);
      KiCallBackSet(KI_CALL_BACK_MESH_WRITER, was_writer);
      KiControlSet(KI_CONTROL_MESH_FORMAT, &was_format);
    }
    if (lights) KiShaderReferenceDestroy(lights, 1);
    else if (light) KiShaderDestroy(light);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    for (KtPrim p : {floor, wall})
      if (p) KiPrimitiveDestroy(p);
    *this = SolutionScene{};
  }
};

}  // namespace velum_fuzz

#endif
