// The draw-render sketch styles on the main job's scene at 1024 x 1024:
//   each style's whole render (KiSketchStyleRender) against one A-buffer
//     "Full" render of the same scene into the same buffer; a style makes
//     N renders (stipple and pen-and-ink 2, oil painting 3), so the target
//     is at most 1.2 N times one render: velum/peer >= 1 / (1.2 N);
//   where OpenCV is found, "pen" drawing one-pixel dots over a grey ramp
//     against cv::circle drawing the same accepted dots (the pen's own
//     random sequence replayed) on a cv::Mat (target >= 0.5).
// Times are per pixel of the image.
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "first_image_scene.h"
#include "sketch_scene.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/postprocess.h"
#include "ki/random.h"
#include "ki/screen_buffer.h"
#include "ki/shading.h"
#include "ki/sketch.h"
#include "ki/standard_renderer_ids.h"
#ifdef VELUM_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using sketch_bench::MakeBuffer;
using sketch_bench::PeerRender;
using sketch_bench::StyleScene;
using sketch_bench::VelumStyle;

#ifdef VELUM_BENCH_OPENCV
// A grey ramp and the dots "pen" accepts on it.
struct Dots {
  explicit Dots(int size) : n(KtNat32(size)) {
    buffer = MakeBuffer(n, n, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
    pen = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "pen");
    ok = buffer && pen;
    if (!ok) return;
    std::vector<KtFloat> row(size_t(n) * 4);
    for (KtNat32 x = 0; x < n; ++x) row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = KtFloat(x) / KtFloat(n), row[4 * x + 3] = 1;
    for (KtNat32 y = 0; y < n; ++y) KiScreenBufferSetScanRGBAFloat(buffer, y, row.data());
    const KtInt32 samples = KtInt32(n * n / 2);
    Arg("count", KI_TYPE_INT32, KtNat32(samples));
    Arg("stroke length", KI_TYPE_FLOAT, 1.0f);
    Arg("stroke width", KI_TYPE_FLOAT, 1.0f);
    Arg("stroke quality", KI_TYPE_INT32, 1u);
    Arg("mask intensity", KI_TYPE_BOOLEAN, 0u);
    Arg("use object colours", KI_TYPE_BOOLEAN, 0u);
    list = KiShaderListCreate(1, &pen);
    // The pen's sequence: four draws for its one template, then per sample
    // two for the place, one for the test when the pixel may start one,
    // one for the template when it does.
    KtRandomGenerator g = KiRandomGeneratorCreate();
    KiRandomGeneratorInitialise(1, g);
    for (int i = 0; i < 4; ++i) KiRandomGeneratorFloat(g);
    for (KtInt32 k = 0; k < samples; ++k) {
      const KtNat32 x = std::min(KtNat32(KtFloat(n) * KiRandomGeneratorFloat(g)), n - 1);
      const KtNat32 y = std::min(KtNat32(KtFloat(n) * KiRandomGeneratorFloat(g)), n - 1);
      const KtFloat I = KtFloat(x) / KtFloat(n);
      if (!(1.0f > I)) continue;
      if (KiRandomGeneratorFloat(g) < KtFloat(std::pow(I, 1.0f))) continue;
      KiRandomGeneratorFloat(g);
      points.emplace_back(int(x), int(y));
    }
    KiRandomGeneratorDestroy(g);
    mat = cv::Mat(int(n), int(n), CV_32FC4, cv::Scalar(1, 1, 1, 0));
    work = double(n) * n;
  }
  template <class T>
  void Arg(const char *name, KtNat32 type, T v) {
    KtData c{};
    c.type = type;
    if constexpr (sizeof(T) == 4 && std::is_floating_point_v<T>) c.value.f32 = v;
    else c.value.n32 = v;
    ok = ok && KiShaderSetArg(pen, name, &c) == 0;
  }
  ~Dots() {
    KiPostprocessListSet(nullptr);
    KiScreenBufferSet(nullptr);
    if (list) KiShaderReferenceDestroy(list, 1);
    else if (pen) KiShaderDestroy(pen);
    if (buffer) KiScreenBufferDestroy(buffer);
  }
  KtNat32 n;
  KtScreenBuffer buffer = nullptr;
  KtShader pen = nullptr;
  KtShaderRef list = nullptr;
  std::vector<cv::Point> points;
  cv::Mat mat;
  bool ok = false;
  double work = 1;
};

void VelumPen(benchmark::State &state, Dots &d) {
  if (!d.ok) return state.SkipWithError("no pen");
  KiScreenBufferSet(d.buffer);
  KiPostprocessListSet(d.list);
  for (auto _ : state)
    if (KiExecute(KI_EXECUTE_POSTPROCESS_FULL) != 0) state.SkipWithError("pen failed");
  KiPostprocessListSet(nullptr);
  KiScreenBufferSet(nullptr);
}
void PeerCircles(benchmark::State &state, Dots &d) {
  for (auto _ : state) {
    d.mat.setTo(cv::Scalar(1, 1, 1, 0));
    for (const cv::Point &p : d.points) cv::circle(d.mat, p, 0, cv::Scalar(0, 0, 0, 1), cv::FILLED);
    benchmark::DoNotOptimize(d.mat.data);
  }
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  sketch_bench::NothingToDrivers();
  constexpr int kSize = 1024;
  using Stipple = StyleScene<KiSketchStyleCreateStipple>;
  using PenInk = StyleScene<KiSketchStyleCreatePenInk>;
  using Oil = StyleScene<KiSketchStyleCreateOilPainting>;
  Compare(Measure{"sketch.stipple_vs_one_render", Unit::kItems, "pixel", ">= 0.42 (2 renders)"}, MakeData<Stipple>(kSize),
          kSize, VelumStyle<Stipple>, PeerRender<Stipple>);
  Compare(Measure{"sketch.pen_ink_vs_one_render", Unit::kItems, "pixel", ">= 0.42 (2 renders)"}, MakeData<PenInk>(kSize),
          kSize, VelumStyle<PenInk>, PeerRender<PenInk>);
  Compare(Measure{"sketch.oil_vs_one_render", Unit::kItems, "pixel", ">= 0.28 (3 renders)"}, MakeData<Oil>(kSize), kSize,
          VelumStyle<Oil>, PeerRender<Oil>);
#ifdef VELUM_BENCH_OPENCV
  cv::setNumThreads(1);
  Compare(Measure{"sketch.pen_dots", Unit::kItems, "pixel", ">= 0.5"}, MakeData<Dots>(kSize), kSize, VelumPen, PeerCircles);
#else
  std::printf("sketch.pen_dots: peer absent (OpenCV, built with VELUM_PEERS=ON)\n");
#endif
  return velum_bench::Run(argc, argv, "sketch_draw_styles");
}
