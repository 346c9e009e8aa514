// The buffer and field post-process shaders against OpenCV (a peer only,
// never linked into the engine) on the same RGB float images of 2 and 8
// megapixels, and the field render against the plain renders it makes:
//   "linear scale" against cv::Mat::convertTo(alpha, beta) (target >= 1);
//   "matrix" with a 5 x 3 kernel against cv::filter2D (target >= 0.5);
//   field rendering (0x440005, half-height fields filtered and interlaced)
//     of the main job's scene at 512 x 512 with the A-buffer, against the
//     two A-buffer renders of its fields (at most 1.15 times slower: >= 0.87).
// Times are per pixel.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"
#include "first_image_scene.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/view.h"
#include "postprocess_image.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::PostprocessImage;
using velum_bench::RunList;
using velum_bench::Unit;

KtData Cell(KtNat32 type, KtNat32 word) {
  KtData c{};
  c.type = type;
  c.value.n32 = word;
  return c;
}

void VelumScale(benchmark::State &state, PostprocessImage &im) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "linear scale");
  KtData hi{};
  hi.type = KI_TYPE_FLOAT;
  hi.value.f32 = 2.0f;
  if (!s || KiShaderSetArg(s, "max intensity", &hi) != 0) return state.SkipWithError("no shader");
  RunList(state, im, "linear scale", s);
  KiShaderDestroy(s);
}
void PeerScale(benchmark::State &state, PostprocessImage &im) {
  for (auto _ : state) im.mat.convertTo(im.out, -1, 0.5, 0.0);
}

const float kFive[15] = {1, 2, 0, 2, 1, 0, 3, 5, 3, 0, 1, 0, 4, 0, 1};
const KtPostprocessMatrix kMatrix = {3, 5, kFive};
void VelumMatrix(benchmark::State &state, PostprocessImage &im) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "matrix");
  KtData rows = Cell(KI_TYPE_INT32, 3), columns = Cell(KI_TYPE_INT32, 5), m{};
  m.type = KI_TYPE_GENERIC_PTR;
  m.value.ptr = const_cast<KtPostprocessMatrix *>(&kMatrix);
  if (!s || KiShaderSetArg(s, "rows", &rows) || KiShaderSetArg(s, "columns", &columns) || KiShaderSetArg(s, "matrix", &m))
    return state.SkipWithError("no shader");
  RunList(state, im, "matrix", s);
  KiShaderDestroy(s);
}
void PeerMatrix(benchmark::State &state, PostprocessImage &im) {
  cv::Mat k = cv::Mat(3, 5, CV_32F, const_cast<float *>(kFive)).clone();
  k /= cv::sum(k)[0];
  for (auto _ : state) cv::filter2D(im.mat, im.out, -1, k, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
}

// The main job's scene at 512 x 512, a frame buffer and a field buffer.
struct Fields {
  explicit Fields(int) {
    const char *step = "";
    ok = first_image_scene::Build(kSize, kSize, scene, &step) == 0;
    frame = Make(kSize), field = Make(kSize / 2);
    view = KiViewCopy(KiViewGet());
    const KtNat32 sub[4] = {0, kSize - 1, 0, kSize / 2 - 1};
    ok = ok && frame && field && view && KiViewSetResolution(view, kSize, kSize / 2, 0.5) == 0 &&
         KiViewSetSubImage(view, sub) == 0;
    work = double(kSize) * kSize;
  }
  ~Fields() {
    KiScreenBufferSet(nullptr);
    for (KtScreenBuffer b : {frame, field})
      if (b) KiScreenBufferDestroy(b);
    if (view) KiViewDestroy(view);
    first_image_scene::Release(scene);
  }
  static KtScreenBuffer Make(KtNat32 height) {
    KtScreenBuffer b = KiScreenBufferCreate();
    KtNat32 size[2] = {kSize, height};
    KtData cell{};
    cell.type = KI_TYPE_NAT32_PTR;
    cell.value.ptr = size;
    if (b && (KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell) ||
              KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB))) {
      KiScreenBufferDestroy(b);
      return nullptr;
    }
    return b;
  }
  static constexpr KtNat32 kSize = 512;
  first_image_scene::Scene scene;
  KtScreenBuffer frame = nullptr, field = nullptr;
  KtView view = nullptr;
  bool ok = false;
  double work = 1;
};

void VelumField(benchmark::State &state, Fields &f) {
  if (!f.ok) return state.SkipWithError("no scene");
  KtData render = Cell(KI_TYPE_ENUM, KI_EXECUTE_ADVANCED_FULL), mode = Cell(KI_TYPE_ENUM, KI_POSTPROCESS_FIELD_MODE_HALF);
  KiControlSet(KI_CONTROL_POSTPROCESS_RENDER_EXECUTE, &render);
  KiControlSet(KI_CONTROL_POSTPROCESS_FIELD_MODE, &mode);
  KiScreenBufferSet(f.frame);
  for (auto _ : state)
    if (KiExecute(KI_EXECUTE_POSTPROCESS_FIELD) != 0) state.SkipWithError("field render failed");
  KiScreenBufferSet(nullptr);
}
void PeerField(benchmark::State &state, Fields &f) {
  if (!f.ok) return state.SkipWithError("no scene");
  KtView original = KiViewGet();
  KiViewSet(f.view);
  KiScreenBufferSet(f.field);
  for (auto _ : state)
    for (int i = 0; i < 2; ++i)
      if (KiExecute(KI_EXECUTE_ADVANCED_FULL) != 0) state.SkipWithError("render failed");
  KiScreenBufferSet(nullptr);
  KiViewSet(original);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  cv::setNumThreads(1);  // the list run's shaders work on one thread
  // Nothing reaches a driver: the runs' display is off.
  KtData off = Cell(KI_TYPE_BOOLEAN, 1);
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);
  const Measure scale{"postprocess.linear_scale", Unit::kItems, "pixel", ">= 1"};
  const Measure matrix{"postprocess.matrix5x3", Unit::kItems, "pixel", ">= 0.5"};
  const Measure field{"postprocess.field_render", Unit::kItems, "pixel", ">= 0.87"};
  for (int size : {4, 16}) {
    auto image = MakeData<PostprocessImage>(size);
    Compare(scale, image, size, VelumScale, PeerScale);
    Compare(matrix, image, size, VelumMatrix, PeerMatrix);
  }
  Compare(field, MakeData<Fields>(1), 1, VelumField, PeerField);
  return velum_bench::Run(argc, argv, "postprocess_buffer_shaders");
}
