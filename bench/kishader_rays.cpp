// Ray shading against the pipeline run it wraps:
//   KvRayShadePipeline on the hit of a traced ray (the fake ray-trace
//     core reports a hit on a square; the polygon set-up finds it current,
//     the hit is weighted among the corners and interpolated into the
//     scratch record, then the vertex pipeline and the "default" pipeline
//     run in preview), against the same two pipeline runs made directly
//     on a vertex record interpolated once (at most 3 times slower:
//     ratio >= 0.33).
// The geometry is the engine's model. 1,000 hits per iteration at x1.
// Times are per hit.
#include <vector>

#include "bench_support.h"
#include "ki/geometry_services.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_vertex.h"
#include "support/model_records.h"
#include "support/fakes/fake_ray_core.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

enum Slot { kPipelineSlot = 6, kVertexSlot = 7 };

const KtFloat kOrigin[3] = {0.25f, 0.5f, 5}, kDown[3] = {0, 0, -1};

struct Hits {
  explicit Hits(int scale) : count(size_t(1000) * scale), work(double(count)) {
    std::vector<float> world = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = world.data();
    square = KiPrimitiveCreatePolygon(4, 1, &id, &cell);
    if (!square) return;
    KiPrimitiveSetTag(square, reinterpret_cast<void *>(uintptr_t(KiPrimitiveTagGenerate())));
    polygon = reinterpret_cast<KtPoly>(velum_test::Ring(square, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).at(0));
    fake_ray_core::Hit h;
    h.primitive = square, h.polygon = polygon;
    h.point[0] = 0.25f, h.point[1] = 0.5f;
    fake_ray_core::g_script = {h};
    fake_ray_core::Visibility(kOrigin, kDown, 0, 1e20, nullptr);  // the caller's trace
    // The peer's record: the hit interpolated once.
    const auto corners = velum_test::Ring(square, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
    record = KiVertexCreate(square);
    const KtVert from[4] = {reinterpret_cast<KtVert>(corners[0]), reinterpret_cast<KtVert>(corners[1]),
                            reinterpret_cast<KtVert>(corners[2]), reinterpret_cast<KtVert>(corners[3])};
    const KtFloat weights[4] = {0.375f, 0.125f, 0.125f, 0.375f};
    KiVertexInterpolate(square, nullptr, 4, from, weights, record);
  }
  ~Hits() {
    fake_ray_core::Reset();
    if (square) KiPrimitiveDestroy(square);
  }
  size_t count;
  double work;
  KtPrim square = nullptr;
  KtPoly polygon = nullptr;
  KtVert record = nullptr;
};

void VelumRayShade(benchmark::State &state, Hits &h) {
  if (!h.record) return state.SkipWithError("no hit");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) KvRayShadePipeline(kOrigin, kDown, nullptr, colour);
  benchmark::DoNotOptimize(colour[0]);
}

void DirectPipeline(benchmark::State &state, Hits &h) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!h.record || !g || KiShadingInitialisePolygon(h.square, h.polygon)) return state.SkipWithError("no set-up");
  const KtShaderSlot vertex = g->slots[kVertexSlot], pipeline = g->slots[kPipelineSlot];
  if (!vertex.entry || !pipeline.entry) return state.SkipWithError("no pipelines");
  auto run_vertex = reinterpret_cast<KtShaderShadingFunc>(vertex.entry);
  auto run_pipeline = reinterpret_cast<KtShaderShadingFunc>(pipeline.entry);
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      run_vertex(vertex.prototype, g, static_cast<KtShaderData *>(vertex.data), h.record);
      run_pipeline(pipeline.prototype, g, static_cast<KtShaderData *>(pipeline.data), nullptr);
      for (KtFloat &v : g->Co) v = v < 0.0f ? 0.0f : v;
      benchmark::ClobberMemory();
    }
  benchmark::DoNotOptimize(g->Co[0]);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING, {{KI_MODULE_RAY_CORE, fake_ray_core::EntryRayCore}});
  if (!engine.ok()) return 1;
  if (KiShadingInitialiseImage(2)) return 1;
  const Measure shade{"kishader.rays.ray_shade_pipeline", Unit::kItems, "hit", ">= 0.33"};
  for (int scale : velum_bench::kScales) {
    auto hits = MakeData<Hits>(scale);
    Compare(shade, hits, scale, VelumRayShade, DirectPipeline);
  }
  const int result = velum_bench::Run(argc, argv, "kishader_rays");
  KiShadingTerminateImage();
  return result;
}
