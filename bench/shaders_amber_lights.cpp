// The Amber lights at work. The light reaching fixed shading points through
// the light's record (context, the light's create-context method, its
// illumination) by "sun" and by "projector" (its image looked up at every
// point), each against the Quartz "point" light on the same points
// (targets: the sun at most 1.2 times slower, ratio >= 0.83; the
// projector at most 2 times, ratio >= 0.5); 10,000 points per iteration
// at x1, 10^6 at x100. Then a 640 x 480 frame of a box over a ground lit
// by the sun with ray-traced shadows, on one thread, against POV-Ray 3.7
// rendering the same meshes under a parallel light of the same direction
// and colour in the same run (its report's bounding and trace seconds;
// target: ratio >= 1.0).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "bench_support.h"
#include "light_bench.h"

namespace {

namespace pov = velum_test::povray;
using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_bench::lights::kLightAt;
using velum_bench::lights::Lamp;
using velum_bench::lights::Set;

// A light of that name as the benchmark sets it: the sun straight over the
// points' plane, tilted toward the point light; the projector toward the
// plane's middle, its image over the points.
std::unique_ptr<Lamp> MakeLamp(const char *name, KtImage *image) {
  const std::string kind = name;
  return std::make_unique<Lamp>(name, [&](KtShader shader) {
    if (kind == "sun") {
      Set(shader, "north", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0));
      Set(shader, "up", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1));
      Set(shader, "altitude", kv_cell_float(80));
      Set(shader, "azimuth", kv_cell_float(120));
      return;
    }
    Set(shader, "location", kv_cell_triple(KI_TYPE_POINT, kLightAt[0], kLightAt[1], kLightAt[2]));
    Set(shader, "fall off", kv_cell_word(KI_TYPE_ENUM, 5));
    if (kind == "projector") {
      Set(shader, "to", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0));
      Set(shader, "image", kv_cell_pointer(KI_TYPE_POINTER, image));
    }
  });
}

// A 64 x 64 checker of 8-texel squares, for the projector to look up.
KtImage *Checker() {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = image->Height = 64;
  if (KiImageSetDepth(image, 24) || KiImageAllocateData(image)) {
    KiImageDestroy(image);
    return nullptr;
  }
  for (KtNat32 y = 0; y < 64; ++y)
    for (KtNat32 x = 0; x < 64; ++x) {
      auto *p = static_cast<unsigned char *>(image->Data) + size_t(y) * image->RowOffset + 3 * x;
      std::memset(p, ((x / 8 + y / 8) % 2) ? 255 : 40, 3);
    }
  return image;
}

// An Amber light and the point light on the same points.
template <const char *Name>
struct Pair {
  explicit Pair(int scale) : count(size_t(10000) * scale), work(double(count)) {
    image = Checker();
    ours = MakeLamp(Name, image);
    point = MakeLamp("point", nullptr);
  }
  ~Pair() {
    ours.reset();
    point.reset();
    if (image) KiImageDestroy(image);
  }
  size_t count;
  double work;
  KtImage *image = nullptr;
  std::unique_ptr<Lamp> ours, point;
};
constexpr char kSunName[] = "sun", kProjectorName[] = "projector";

template <class P>
void AmberLight(benchmark::State &state, P &p) {
  if (!p.ours->ok()) return state.SkipWithError("no light");
  for (auto _ : state) benchmark::DoNotOptimize(p.ours->Run(p.count));
}
template <class P>
void PointLight(benchmark::State &state, P &p) {
  if (!p.point->ok()) return state.SkipWithError("no point light");
  for (auto _ : state) benchmark::DoNotOptimize(p.point->Run(p.count));
}

// ---- a frame against POV-Ray ----

const pov::Camera &kCamera = velum_bench::lights::kBoxCamera;
const float kToSun[3] = {8, 14, 6};  // the direction toward the sun, scaled
constexpr double kDegrees = 57.29577951308232;

// POV-Ray's scene written beside the engine's, both over the same meshes.
struct Frame {
  explicit Frame(int) {
    char name[] = "/tmp/velum_bench_amber_lights.XXXXXX";
    if (!mkdtemp(name)) return;
    dir = name;
    std::ostringstream scene;
    scene << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
    pov::WriteCamera(scene, kCamera);
    scene << "light_source { <" << kToSun[0] * 1000 << "," << kToSun[1] * 1000 << "," << kToSun[2] * 1000
          << "> color rgb 1 parallel point_at <0,0,0> }\nbackground { rgb 0 }\n";
    box = std::make_unique<velum_bench::lights::BoxOverGround>(kCamera.width, kCamera.height, &scene);
    std::ofstream(dir + "/scene.pov") << scene.str();
    sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
    if (!sun) return;
    const double n = std::sqrt(double(kToSun[0]) * kToSun[0] + kToSun[1] * kToSun[1] + kToSun[2] * kToSun[2]);
    Set(sun, "north", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1));
    Set(sun, "up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0));
    Set(sun, "altitude", kv_cell_float(KtFloat(std::asin(kToSun[1] / n) * kDegrees)));
    Set(sun, "azimuth", kv_cell_float(KtFloat(std::atan2(double(kToSun[0]), -double(kToSun[2])) * kDegrees)));
    Set(sun, "shadows", kv_cell_boolean(1));
    Set(sun, "shadow resolution", kv_cell_int32(0));  // shadow rays
    lights = KiShaderListCreate(1, &sun);
    KiLightListSet(lights);
  }
  ~Frame() {
    box.reset();
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 1);
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  bool ok() const { return sun && box && box->ok() && !dir.empty(); }
  // POV-Ray's seconds for the frame, or -1.
  double Pov() const {
    const std::string log = dir + "/pov.log";
    const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/scene.pov +O" + dir + "/pov.ppm +FP +W" +
                                std::to_string(kCamera.width) + " +H" + std::to_string(kCamera.height) +
                                " +WT1 -A File_Gamma=1.0 -D > " + log + " 2>&1";
    if (std::system(command.c_str()) != 0) return -1;
    std::ifstream in(log);
    std::stringstream report;
    report << in.rdbuf();
    return pov::ReportSeconds(report.str(), "Bounding") + pov::ReportSeconds(report.str(), "Trace");
  }
  double work = 1;
  std::string dir;
  std::unique_ptr<velum_bench::lights::BoxOverGround> box;
  KtShader sun = nullptr;
  KtShaderRef lights = nullptr;
};

void SunFrame(benchmark::State &state, Frame &f) {
  if (!f.ok()) return state.SkipWithError("no scene");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (KI_FAILED(KiExecute(KI_EXECUTE_FULL_TRACER))) return state.SkipWithError("the frame failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
void PovFrame(benchmark::State &state, Frame &f) {
  if (!f.ok()) return state.SkipWithError("no scene");
  for (auto _ : state) {
    const double seconds = f.Pov();
    if (seconds <= 0) return state.SkipWithError("povray failed or reported no time");
    state.SetIterationTime(seconds);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  const Measure sun{"amber.lights.sun_over_point", Unit::kItems, "point", ">= 0.83"};
  const Measure projector{"amber.lights.projector_over_point", Unit::kItems, "point", ">= 0.5"};
  for (int scale : velum_bench::kScales) {
    Compare(sun, MakeData<Pair<kSunName>>(scale), scale, AmberLight, PointLight);
    Compare(projector, MakeData<Pair<kProjectorName>>(scale), scale, AmberLight, PointLight);
  }
  Measure frame{"amber.lights.sun_frame_over_povray_parallel", Unit::kItems, "frame", ">= 1.0"};
  frame.manual_time = true;
  Compare(frame, MakeData<Frame>(1), 1, SunFrame, PovFrame);
  return velum_bench::Run(argc, argv, "shaders_amber_lights");
}
