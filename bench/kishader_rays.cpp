// Ray shading against the pipeline run it wraps:
//   KvRayShadePipeline on the hit of a traced ray (the fake ray-trace
//     core reports a hit on a square; the polygon set-up finds it current,
//     the hit is weighted among the corners and interpolated into the
//     scratch record, then the vertex pipeline and the "default" pipeline
//     run in preview), against the same work done directly: the ray's
//     globals set, the hit weighted among the corners by the public
//     point-in-polygon weights and a vertex record interpolated at it by
//     the layout's interpolation function for every hit (each hit of a
//     real ray is a new point), then the same two pipeline runs and the
//     clamp (at most 2 times slower: ratio >= 0.5).
// The geometry is the engine's model. 1,000 hits per iteration at x1.
// Times are per hit.
#include <cmath>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "ki/geometry_services.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_pipeline.h"
#include "ki/shading_rays.h"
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
    std::memcpy(hit, h.point, sizeof hit);
    record = KiVertexCreate(square);  // the peer's record, interpolated at every hit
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
  KtFloat hit[3] = {};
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
  const KtFloat normal[3] = {g->Ng[0], g->Ng[1], g->Ng[2]};
  const KtVertexInterpolateFunc interpolate = KiContentsGetVertexInterpolateFunc(KiPrimitiveGetContents(h.square));
  if (!interpolate) return state.SkipWithError("no interpolation");
  KtFloat colour[3];
  for (auto _ : state)
    for (size_t i = 0; i < h.count; ++i) {
      std::memcpy(g->unitI, kDown, sizeof g->unitI);
      std::memcpy(g->E, kOrigin, sizeof g->E);
      for (int k = 0; k < 3; ++k) g->I[k] = h.hit[k] - kOrigin[k];
      g->modI = std::sqrt(g->I[0] * g->I[0] + g->I[1] * g->I[1] + g->I[2] * g->I[2]);
      KtVert corners[4];
      KtFloat across[2], left[2], right[2];
      KvPointWeightPolygon(h.hit, h.square, h.polygon, normal, corners, across, left, right);
      const KtFloat weights[4] = {across[0] * left[0], across[0] * left[1], across[1] * right[0],
                                  across[1] * right[1]};
      interpolate(h.square, nullptr, 4, weights, corners, h.record);
      run_vertex(vertex.prototype, g, static_cast<KtShaderData *>(vertex.data), h.record);
      run_pipeline(pipeline.prototype, g, static_cast<KtShaderData *>(pipeline.data), nullptr);
      for (KtFloat &v : g->Co) v = v < 0.0f ? 0.0f : v;
      std::memcpy(colour, g->Co, sizeof colour);
      benchmark::ClobberMemory();
    }
  benchmark::DoNotOptimize(colour[0]);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING, {{KI_MODULE_RAY_CORE, fake_ray_core::EntryRayCore}});
  if (!engine.ok()) return 1;
  if (KiShadingInitialiseImage(2)) return 1;
  const Measure shade{"kishader.rays.ray_shade_pipeline", Unit::kItems, "hit", ">= 0.5"};
  for (int scale : velum_bench::kScales) {
    auto hits = MakeData<Hits>(scale);
    Compare(shade, hits, scale, VelumRayShade, DirectPipeline);
  }
  const int result = velum_bench::Run(argc, argv, "kishader_rays");
  KiShadingTerminateImage();
  return result;
}
