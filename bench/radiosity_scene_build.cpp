// The radiosity scene build against the geometry model copying the same
// meshes: a grid mesh of 10^3, 10^4 and 10^5 triangles on the active list
// (with one point light) built into the radiosity scene (an entity over
// the mesh copy in the module's layout, the occluder and solution lists,
// the light's source; meshing comes after, in the run) against
// KiPrimitiveCopy of the mesh. Targets: a ratio of at least 0.5 (within 2x
// of the copy) at every size, and a per-triangle cost within 1.3x across
// sizes (linear growth). The scene is deleted, untimed, after each build.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "render/radiosity/module/radiosity_private.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// A grid of side x side squares, two triangles each, as the active list.
struct SceneData {
  explicit SceneData(int scale) {
    const int triangles = 1000 * scale;
    const int side = int(std::lround(std::sqrt(triangles / 2.0))), n = side + 1;
    std::vector<KtFloat> world;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) world.insert(world.end(), {KtFloat(x), KtFloat(y), 0});
    std::vector<KtNat32> indices;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const KtNat32 a = KtNat32(y * n + x), b = a + 1, c = a + KtNat32(n), d = c + 1;
        indices.insert(indices.end(), {a, b, d, a, d, c});
      }
    count = indices.size() / 3;
    std::vector<KtNat32> corners(count, 3);
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = world.data();
    prim = KiPrimitiveCreateMesh(KtNat32(count), nullptr, corners.data(), indices.data(), 1, &id, &cell);
    list = KiPrimitiveReferenceCreate(prim);
    KiPrimitiveListSet(list);
    light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    lights = KiShaderListCreate(1, &light);
    KiLightListSet(lights);
    work = double(count);
  }
  ~SceneData() {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 1);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  KtPrim prim = nullptr;
  KtPrimRef list = nullptr;
  KtShader light = nullptr;
  KtShaderRef lights = nullptr;
  size_t count = 0;
  double work = 0;
};

void VelumBuild(benchmark::State &state, SceneData &d) {
  for (auto _ : state) {
    const KtStatus status = kv_rp_create_scene();
    if (KI_FAILED(status) || kv_rp_state()->mesh.entity_count != 1) {
      state.SkipWithError("the scene build failed");
      break;
    }
    state.PauseTiming();
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    state.ResumeTiming();
  }
}

void PeerCopy(benchmark::State &state, SceneData &d) {
  for (auto _ : state) {
    KtPrim copy = KiPrimitiveCopy(d.prim, nullptr);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    KiPrimitiveDestroy(copy);
    state.ResumeTiming();
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_RADIOSITY);
  if (!engine.ok()) return 1;
  const Measure build{"radiosity.scene.build", Unit::kItems, "triangle",
                      ">= 0.5, within 2x of the model's copy; ns/triangle within 1.3x across sizes"};
  for (int scale : velum_bench::kScales) Compare(build, MakeData<SceneData>(scale), scale, VelumBuild, PeerCopy);
  return velum_bench::Run(argc, argv, "radiosity_scene_build");
}
