// The Cobalt area light at work on the soft-shadow scene (a 1 x 1 panel
// over a floor with a ball between, tests/support/area_light_scene.h): the
// light reaching a 64 x 64 grid of floor points through its samples with
// shadow tests, at lods 0.5, 1 and 2, against POV-Ray 3.7 rendering the
// same floor at the same size with an adaptive 17 x 17 area light (a
// separate process per frame, its start-up included). The ball's shadow is
// an exact segment test on both sides' behalf on ours and POV-Ray's own
// ray tracing on its side, so the ratio measures sampling more than rays.
// Shadow tests per point are printed; target: ratio >= 1.0 (velum no
// slower). Peak memory of the process is printed at the end.
#include <sys/resource.h>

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
  static std::string PovScene() { return scene::PovScene(true, kHalf, 17, true); }
  Floor(int, KtFloat lod) {
    light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA);
    if (!light) return;
    light->fall_off_type = 5;
    light->fall_off = &KiLightFallOff;
    light->shadow_type = 2;
    light->shadows_on = 1;
    light->shadow_method = reinterpret_cast<KtFunc>(&scene::BallShadow);
    std::array<std::array<KtFloat, 3>, 4> v = {{{-0.5f, -0.5f, 2}, {-0.5f, 0.5f, 2}, {0.5f, 0.5f, 2}, {0.5f, -0.5f, 2}}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, v.data());
    panel = KiPrimitiveCreatePolygon(4, 1, &id, &cell);
    data = KiLightAreaRenderDataCreate();
    auto set = [&](KtNat32 n, KtData c) { KiLightAreaRenderDataSetArg(data, n, &c); };
    set(KI_AREA_LIGHT_ARG_MIN_LOD, kv_cell_float(lod < 1 ? lod : 0.5f));
    set(KI_AREA_LIGHT_ARG_MAX_LOD, kv_cell_float(lod));
    set(KI_AREA_LIGHT_ARG_ERROR_BOUND, kv_cell_float(0.05f));
    set(KI_AREA_LIGHT_ARG_PRIMITIVE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, panel));
    set(KI_AREA_LIGHT_ARG_INTENSITY, kv_cell_float(1));
    set(KI_AREA_LIGHT_ARG_COLOUR, kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1));
    if (KiLightAreaRenderDataPrerender(data, light)) return;
    light->render_data = data;
    ok = true;
  }
  ~Floor() {
    KiLightAreaRenderDataDestroy(data);
    if (panel) KiPrimitiveDestroy(panel);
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
        KtLightContext *cell = &ctx;
        if (KiLightAreaSamplesInitialise(&ctx, &cell, data) || !cell) continue;
        if (ctx.refinement == KI_LIGHT_CONTEXT_REFINE) {
          KtInt32 more = 0;
          KiLightAreaRefineSolution(&ctx, nullptr, nullptr, nullptr, 0, &more);
        }
        sum += scene::SampledLight(ctx.sample);
      }
    return sum;
  }
  KtGenericLight *light = nullptr;
  KtPrim panel = nullptr;
  KtLightAreaRenderData *data = nullptr;
  bool ok = false;
  double work = double(kSize) * kSize;  // points
};

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const int status = velum_bench::area_floor::Run<Floor>(argc, argv, "cobalt.area.soft_shadow_frame", "shaders_cobalt_area");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory (one thread): %ld MB\n", usage.ru_maxrss / 1024);
  return status;
}
