// Pixel filters against hand loops on the same work in one run, printing
// ratios: a 4 x 4 lattice with the box reconstructor over a pixel with a
// trivial sampler against 16 sampler calls summed by hand; the adaptive
// generator on a uniform pixel (its four corners) against 4 direct calls.
// The A-buffer renderer is stood in for so every pixel counts as covered.
#include "bench_support.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/filter.h"
#include "support/fakes/fake_modules.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

KtFloat WholePixel() noexcept { return 1.0f; }
using RendererStandIn = fake_modules::FakeModule<KI_MODULE_ADVANCED_RENDERER>;

KtStatus Trivial(KtShadeContext c, void *) noexcept {
  const KtFloat Co[3] = {0.25f, 0.5f, 0.75f};
  KiShadeContextSetCo(c, Co);
  KiShadeContextSetAlpha(c, 1.0f);
  return 0;
}
KtStatus Inside(KtShadeContext, KtSCref) noexcept { return 0; }

struct Pixel {
  explicit Pixel(int) {
    context = KiShadeContextCreate();
    if (context) context->point_present = 1;
    lattice_g = KiPulseGeneratorCreate(KiPulseLatticeRect);
    adaptive_g = KiPulseGeneratorCreate(KiPulseAdaptiveRect);
    box = KiReconstructorCreate(KiReconstructorBox);
    KtData four{};
    four.type = KI_TYPE_INT32;
    four.value.i32 = 4;
    KiPulseGeneratorSetArg(lattice_g, KI_PULSE_ARG_COLUMNS, &four);
    KiPulseGeneratorSetArg(lattice_g, KI_PULSE_ARG_ROWS, &four);
    lattice = KiFilterCreate(lattice_g, box);
    adaptive = KiFilterCreate(adaptive_g, box);
    ok = context && lattice && adaptive;
  }
  ~Pixel() {
    KiFilterDestroy(lattice);
    KiFilterDestroy(adaptive);
    KiPulseGeneratorDestroy(lattice_g);
    KiPulseGeneratorDestroy(adaptive_g);
    KiReconstructorDestroy(box);
    KiShadeContextDestroy(context);
  }
  KtShadeContext context = nullptr;
  KtPulseGenerator *lattice_g = nullptr, *adaptive_g = nullptr;
  KtReconstructor *box = nullptr;
  KtFilter *lattice = nullptr, *adaptive = nullptr;
  bool ok = false;
  double work = 1;  // pixels
};

template <KtFilter *Pixel::*Which>
void VelumFilter(benchmark::State &state, Pixel &p) {
  if (!p.ok) return state.SkipWithError("no filter");
  for (auto _ : state) {
    if (KiFilterExecute(p.*Which, Inside, nullptr, Trivial, p.context, nullptr)) return state.SkipWithError("failed");
    benchmark::DoNotOptimize(p.context->Co[0]);
  }
}

// n x n sampler calls at the lattice's positions, summed and averaged.
template <int N>
void HandLoop(benchmark::State &state, Pixel &p) {
  if (!p.ok) return state.SkipWithError("no context");
  KtShadeContext c = p.context;
  for (auto _ : state) {
    KtFloat sum[3] = {0, 0, 0};
    for (int j = 1; j <= N; ++j)
      for (int i = 1; i <= N; ++i) {
        KiShadeContextSetXo(c, KtFloat(i) / (N + 1));
        KiShadeContextSetYo(c, KtFloat(j) / (N + 1));
        Trivial(c, nullptr);
        for (int k = 0; k < 3; ++k) sum[k] += c->Co[k];
      }
    for (KtFloat &s : sum) s /= N * N;
    KiShadeContextSetCo(c, sum);
    benchmark::DoNotOptimize(c->Co[0]);
  }
}

}  // namespace

int main(int argc, char **argv) {
  RendererStandIn::Record().call_backs[KI_CALL_BACK_ADVANCED_PIXEL_AREA] = reinterpret_cast<void *>(&WholePixel);
  velum_bench::Engine engine(KI_MODULE_FILTER, {{KI_MODULE_ADVANCED_RENDERER, RendererStandIn::Entry}});
  if (!engine.ok()) return 1;
  const Measure lattice{"render.filter.lattice4x4_box_vs_16_calls", Unit::kItems, "pixel", ">= 0.67"};
  const Measure adaptive{"render.filter.adaptive_uniform_vs_4_calls", Unit::kItems, "pixel", ">= 0.5"};
  Compare(lattice, MakeData<Pixel>(1), 1, VelumFilter<&Pixel::lattice>, HandLoop<4>);
  Compare(adaptive, MakeData<Pixel>(1), 1, VelumFilter<&Pixel::adaptive>, HandLoop<2>);
  return velum_bench::Run(argc, argv, "pixel filters");
}
