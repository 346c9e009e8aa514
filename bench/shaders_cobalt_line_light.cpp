// The Cobalt line-goniometric light at work on the tube scene (a line 1
// long at height 2 over a floor with a ball between, the soft-shadow
// scene of tests/support/area_light_scene.h with the panel narrowed to a
// line): the light reaching a 64 x 64 grid of floor points through its
// samples with shadow tests, at lods 0.5, 1 and 2, against POV-Ray 3.7
// rendering the same floor at the same size with a one-dimensional area
// light of 33 x 1 lights (a separate process per frame, its start-up
// included). The ball's shadow is an exact segment test on ours and
// POV-Ray's own ray tracing on its side, so the ratio measures sampling
// more than rays. Shadow tests per point are printed; target: ratio >= 1.0
// (velum no slower).
#include <cstdio>
#include <string>

#include "area_floor_bench.h"
#include "bench_support.h"
#include "ki/cobalt_calls.h"
#include "ki/poly.h"
#include "support/area_light_scene.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

namespace scene = velum_test::area_scene;

constexpr unsigned kSize = 64;
constexpr KtFloat kHalf = 2;

struct Floor {
  static constexpr unsigned kSize = ::kSize;
  static std::string PovScene() { return scene::PovScene(true, kHalf, 33, false, 1); }
  Floor(int, KtFloat lod) {
    light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_ENVIRONMENT);
    if (!light) return;
    light->fall_off_type = 5;
    light->fall_off = &KiLightFallOff;
    light->shadow_type = 2;
    light->shadows_on = 1;
    light->shadow_method = reinterpret_cast<KtFunc>(&scene::BallShadow);
    std::array<std::array<KtFloat, 3>, 2> v = {{{-0.5f, 0, 2}, {0.5f, 0, 2}}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v.data());
    tube = KiPrimitiveCreatePolyLine(2, 1, &id, &cell);
    data = KiLightLineGonioRenderDataCreate();
    auto set = [&](KtNat32 n, KtData c) { KiLightLineGonioRenderDataSetArg(data, n, &c); };
    set(KI_LINE_GONIO_ARG_MIN_LOD, kv_cell_float(lod < 1 ? lod : 0.5f));
    set(KI_LINE_GONIO_ARG_MAX_LOD, kv_cell_float(lod));
    set(KI_LINE_GONIO_ARG_ERROR_BOUND, kv_cell_float(0.05f));
    set(KI_LINE_GONIO_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, tube));
    if (KiLightLineGonioRenderDataPrerender(data)) return;
    light->render_data = data;
    ok = true;
  }
  ~Floor() {
    KiLightLineGonioRenderDataDestroy(data);
    if (tube) KiPrimitiveDestroy(tube);
    if (light) KiLightGenericLightDestroy(light);
  }
  // The light at every grid point; the sum, so nothing is optimised away.
  double Frame() {
    double sum = 0;
    for (unsigned r = 0; r < kSize; ++r)
      for (unsigned c = 0; c < kSize; ++c) {
        const auto P = scene::FloorPoint(r, c, kSize, kHalf);
        const KtFloat N[3] = {0, 0, 1};
        KtLightContext ctx{};
        KiLightContextFill(light, nullptr, nullptr, P.data(), N, 1, &ctx);
        ctx.shadows_wanted = 1, ctx.shadow_type = 0, ctx.shadow_cache = 0;
        KtLightContext *cell = &ctx;
        if (KiLightLineGonioSamplesInitialise(&ctx, &cell, data) || !cell) continue;
        if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE) {
          KtFloat out = 0;
          KiLightLineGonioRefineSolution(&ctx, nullptr, nullptr, nullptr, 0, &out, nullptr);
        }
        sum += scene::SampledLight(ctx.sample);
      }
    return sum;
  }
  KtGenericLight *light = nullptr;
  KtPrim tube = nullptr;
  KtLightLineGonioRenderData *data = nullptr;
  bool ok = false;
  double work = double(kSize) * kSize;  // points
};

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  return velum_bench::area_floor::Run<Floor>(argc, argv, "cobalt.line_gonio.tube_frame", "shaders_cobalt_line_light");
}
