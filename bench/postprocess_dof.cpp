// "depth of field" against two peers (never linked into the engine):
//   a 1024 x 1024 RGB float image at one distance, every pixel blurred by
//     the disc of radius 5, against cv::filter2D with the same normalised
//     Gaussian disc, which the shader's own response to one bright pixel
//     gives (target >= 0.5, per pixel);
//   the slanted checkerboard at 320 x 240 (tests/render/postprocess/dof/
//     slanted_checkerboard.h): POV-Ray traces it sharp and the shader
//     blurs it, against POV-Ray's focal blur of the same lens at the
//     fewest samples (8 to 256) whose edge-width error is no larger than
//     ours (time ours / POV-Ray's, target <= 1). The error is the RMS over
//     the measured rows of the 10-90 % edge width against each renderer's
//     line through the thin-lens circle (ours its disc's, POV-Ray's the
//     slope of its 256-sample picture). POV-Ray's times are its bounding
//     plus trace times as it reports them, on one thread as the shader runs.
//
//   velum_bench_postprocess_dof [directory for the scenes and pictures;
//   a fresh one under /tmp by default]
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "bench_support.h"
#include "ki/postprocess.h"
#include "ki/screen_buffer.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/view.h"
#include "render/postprocess/dof/slanted_checkerboard.h"
#include "support/povray_scene.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

KtData Float(float v) {
  KtData c{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = v;
  return c;
}

// A colour-and-depth buffer of w x h from rows of RGB and squared distances.
KtScreenBuffer MakeBuffer(KtNat32 w, KtNat32 h, const float *rgb, const float *depth) {
  KtScreenBuffer b = KiScreenBufferCreate();
  KtNat32 size[2] = {w, h};
  KtData cell{};
  cell.type = KI_TYPE_NAT32_PTR;
  cell.value.ptr = size;
  if (!b || KiScreenBufferSetControl(b, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell) ||
      KiScreenBufferAllocateData(b, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH)) {
    if (b) KiScreenBufferDestroy(b);
    return nullptr;
  }
  std::vector<float> row(size_t(w) * 4);
  for (KtNat32 y = 0; y < h; ++y) {
    for (KtNat32 x = 0; x < w; ++x) {
      std::copy_n(rgb + (size_t(y) * w + x) * 3, 3, &row[x * 4]);
      row[x * 4 + 3] = depth[size_t(y) * w + x];
    }
    KiScreenBufferSetScanRGBZFloat(b, y, row.data());
  }
  return b;
}

// One list of one "depth of field" with these arguments, run over b.
struct Lens {
  Lens(std::initializer_list<std::pair<const char *, float>> args) {
    shader = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "depth of field");
    for (const auto &[name, value] : args) {
      KtData cell = Float(value);
      if (shader && KiShaderSetArg(shader, name, &cell)) ok = false;
    }
    list = shader ? KiShaderReferenceCreate(shader) : nullptr;
    ok = ok && list;
  }
  ~Lens() {
    KiPostprocessListSet(nullptr);
    if (list) KiShaderReferenceDestroy(list, 0);
    if (shader) KiShaderDestroy(shader);
  }
  bool Run(KtScreenBuffer b) const {
    return ok && KiScreenBufferSet(b) == 0 && KiPostprocessListSet(list) == 0 && KiExecute(KI_EXECUTE_POSTPROCESS) == 0;
  }
  KtShader shader = nullptr;
  KtShaderRef list = nullptr;
  bool ok = true;
};

// A field of view over n pixels with the pixel scale of fov over 1024.
double SameScale(double fov, KtNat32 n) { return 2 * std::atan(std::tan(fov / 2 * M_PI / 180) * n / 1024) * 180 / M_PI; }

void View(KtNat32 w, KtNat32 h, double fov) {
  const KtPoint from = {0, 0, 0}, to = {0, 0, -1};
  const KtVector up = {0, 1, 0};
  KiViewSetPinhole(nullptr, from, to, up, 2, fov);
  KiViewSetResolution(nullptr, w, h, 1.0);
  KiViewSetClipping(nullptr, 0.1, 100);
}

// ---- a plane at one distance against cv::filter2D ----

// 50 mm at f/1 focused at 9, seen at 5.8 with a field of view of 40
// degrees over 1024 pixels: a circle of 4.3 pixels, the disc of radius 5.
constexpr KtNat32 kSize = 1024;
constexpr float kDistance = 5.8f;
const std::initializer_list<std::pair<const char *, float>> kWide = {{"aperture", 1}};

struct Plane {
  explicit Plane(int) {
    View(kSize, kSize, 40);
    mat.create(kSize, kSize, CV_32FC3);
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) mat.at<cv::Vec3f>(int(y), int(x)) = cv::Vec3f(float(x % 97) / 97, float(y % 89) / 89, 0.5f);
    out.create(kSize, kSize, CV_32FC3);
    const std::vector<float> depth(size_t(kSize) * kSize, kDistance * kDistance);
    buffer = MakeBuffer(kSize, kSize, mat.ptr<float>(0), depth.data());
    // The disc: the shader's response to one bright pixel in the middle of
    // a black 33 x 33 plane is the normalised kernel.
    const KtNat32 n = 33;
    std::vector<float> dot(size_t(n) * n * 3, 0.0f), near(size_t(n) * n, kDistance * kDistance);
    std::fill_n(&dot[(size_t(n / 2) * n + n / 2) * 3], 3, 1.0f);
    View(n, n, SameScale(40, n));
    KtScreenBuffer probe = MakeBuffer(n, n, dot.data(), near.data());
    Lens lens(kWide);
    ok = buffer && probe && lens.Run(probe);
    kernel = cv::Mat::zeros(int(n), int(n), CV_32F);
    std::vector<float> row(size_t(n) * 3);
    for (KtNat32 y = 0; ok && y < n; ++y) {
      KiScreenBufferGetScanRGBFloat(probe, y, row.data());
      for (KtNat32 x = 0; x < n; ++x) kernel.at<float>(int(y), int(x)) = row[x * 3];
    }
    KiScreenBufferSet(nullptr);
    if (probe) KiScreenBufferDestroy(probe);
    const cv::Rect box = cv::boundingRect(kernel > 1e-7f);
    kernel = kernel(box).clone();
    kernel /= cv::sum(kernel)[0];
    ok = ok && box.width == 11 && box.height == 11;
    if (!ok) std::fprintf(stderr, "the disc probe gave a %d x %d kernel\n", box.width, box.height);
    View(kSize, kSize, 40);
    work = double(kSize) * kSize;
  }
  ~Plane() {
    KiScreenBufferSet(nullptr);
    if (buffer) KiScreenBufferDestroy(buffer);
  }
  cv::Mat mat, out, kernel;
  KtScreenBuffer buffer = nullptr;
  bool ok = false;
  double work = 1;
};

void VelumPlane(benchmark::State &state, Plane &p) {
  Lens lens(kWide);
  if (!p.ok || !lens.ok) return state.SkipWithError("no plane");
  for (auto _ : state)
    if (!lens.Run(p.buffer)) state.SkipWithError("run failed");
  KiScreenBufferSet(nullptr);
}
void PeerPlane(benchmark::State &state, Plane &p) {
  for (auto _ : state) cv::filter2D(p.mat, p.out, -1, p.kernel, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
}

// ---- the slanted checkerboard against POV-Ray's focal blur ----

constexpr double kAperture = 0.4;  // 100 mm at f/2.5 in tenths of a metre

// POV-Ray's picture (green channel) of the board with samples (0: sharp); its seconds, or -1.
double Pov(const std::string &dir, const velum_test::SlantedCheckerboard &board, int samples, std::vector<float> *grey,
           std::vector<float> *rgb = nullptr) {
  const std::string name = dir + "/board" + std::to_string(samples);
  std::ofstream(name + ".pov") << board.Pov(kAperture, samples);
  std::ostringstream command;
  command << VELUM_POVRAY << " +I" << name << ".pov +O" << name << ".ppm +FP +W" << board.width << " +H" << board.height
          << " -A -D +WT1 File_Gamma=1.0 > " << name << ".log 2>&1";
  velum_test::povray::Picture picture;
  if (std::system(command.str().c_str()) != 0 || !velum_test::povray::ReadPpm(name + ".ppm", &picture)) {
    std::fprintf(stderr, "povray failed: %s\n", command.str().c_str());
    return -1;
  }
  grey->resize(size_t(board.width) * board.height);
  if (rgb) rgb->resize(grey->size() * 3);
  for (size_t i = 0; i < grey->size(); ++i) {
    (*grey)[i] = float(picture.rgb[3 * i + 1]) / 255;
    for (int c = 0; rgb && c < 3; ++c) (*rgb)[3 * i + size_t(c)] = float(picture.rgb[3 * i + size_t(c)]) / 255;
  }
  std::ifstream in(name + ".log");
  std::stringstream report;
  report << in.rdbuf();
  return velum_test::povray::ReportSeconds(report.str(), "Bounding") + velum_test::povray::ReportSeconds(report.str(), "Trace");
}

// The measured rows' edge widths and circles.
struct Widths {
  std::vector<double> circle, width;
};
Widths MeasureWidths(const velum_test::SlantedCheckerboard &board, const std::vector<float> &grey) {
  Widths m;
  for (unsigned y = 0; y < board.height; ++y)
    if (board.Clear(y, board.height / 12.0)) {
      m.circle.push_back(velum_test::ThinLensCircle(kAperture, board.Distance(y), board.kFocus, board.Pixels()));
      m.width.push_back(board.EdgeWidth(grey, y, y));
    }
  return m;
}
double Rms(const Widths &m, double (*expect)(double, double), double slope) {
  double sum = 0;
  for (size_t i = 0; i < m.width.size(); ++i) sum += std::pow(m.width[i] - expect(m.circle[i], slope), 2);
  return std::sqrt(sum / double(m.width.size()));
}

void Frame(const std::string &dir) {
  const velum_test::SlantedCheckerboard board{320, 240};
  const KtNat32 w = board.width, h = board.height;
  std::vector<float> sharp_rgb, depth, grey;
  board.Sharp(&sharp_rgb, &depth);
  const double pov_sharp = Pov(dir, board, 0, &grey, &sharp_rgb);
  View(w, h, board.kFov);
  KtScreenBuffer b = MakeBuffer(w, h, sharp_rgb.data(), depth.data());
  Lens lens({{"focal length", 100}, {"aperture", 2.5f}, {"focus plane", float(board.kFocus)}, {"units", 0.1f}});
  if (pov_sharp < 0 || !b || !lens.ok) return;
  const auto t0 = std::chrono::steady_clock::now();
  const bool ran = lens.Run(b);
  const double shader = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<float> rgb(size_t(w) * h * 3), ours(size_t(w) * h);
  for (KtNat32 y = 0; ran && y < h; ++y) KiScreenBufferGetScanRGBFloat(b, y, &rgb[size_t(y) * w * 3]);
  for (size_t i = 0; i < ours.size(); ++i) ours[i] = rgb[3 * i + 1];
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(b);
  if (!ran) return (void)std::fprintf(stderr, "the shader failed on the board\n");
  const double ours_error = Rms(MeasureWidths(board, ours), [](double c, double) { return velum_test::ShaderEdgeWidth(c); }, 0);

  const int counts[] = {8, 16, 32, 64, 128, 256};
  std::vector<double> seconds, errors;
  std::vector<Widths> widths;
  for (int s : counts) {
    seconds.push_back(Pov(dir, board, s, &grey));
    widths.push_back(MeasureWidths(board, grey));
  }
  double sxy = 0, sxx = 0;
  for (size_t i = 0; i < widths.back().width.size(); ++i)
    if (widths.back().circle[i] >= 2)
      sxy += widths.back().circle[i] * widths.back().width[i], sxx += widths.back().circle[i] * widths.back().circle[i];
  const double slope = sxy / sxx;
  int chosen = -1;
  for (size_t i = 0; i < std::size(counts); ++i) {
    errors.push_back(Rms(widths[i], [](double c, double k) { return std::max(0.8, k * c); }, slope));
    std::printf("povray    %3d blur samples: %.3f s, edge-width error %.3f px\n", counts[i], seconds[i], errors[i]);
    if (chosen < 0 && errors[i] <= ours_error && seconds[i] >= 0) chosen = int(i);
  }
  const bool matched = chosen >= 0;
  if (!matched) chosen = int(std::size(counts)) - 1;
  const double ours_time = pov_sharp + shader;
  std::printf("dof.board %ux%u: ours %.3f s (sharp trace %.3f + shader %.3f), error %.3f px; povray %d samples %.3f s, "
              "error %.3f px%s; ratio %.3f (time, ours / povray; target <= 1)\n",
              w, h, ours_time, pov_sharp, shader, ours_error, counts[chosen], seconds[size_t(chosen)],
              errors[size_t(chosen)], matched ? "" : " (its error stays above ours)", ours_time / seconds[size_t(chosen)]);
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = velum_bench::TakeLeadingArgument(argc, argv);
  if (dir.empty()) {
    char name[] = "/tmp/velum_bench_dof.XXXXXX";
    if (!mkdtemp(name)) return std::perror("mkdtemp"), 1;
    dir = name;
  }
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  cv::setNumThreads(1);  // the shader works on one thread
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  off.value.boolean = KI_TRUE;
  KiControlSet(KI_CONTROL_SCRBUF_NO_DRIVER, &off);  // nothing reaches a driver
  Frame(dir);
  const Measure plane{"postprocess.dof_plane_r5", Unit::kItems, "pixel", ">= 0.5"};
  Compare(plane, MakeData<Plane>(1), 1, VelumPlane, PeerPlane);
  std::printf("postprocess.dof_plane_r5: the peer is a stand-in, cv::filter2D with the shader's own disc: one "
              "distance's blur, not a depth of field\n");
  return velum_bench::Run(argc, argv, "postprocess_dof");
}
