// The Amber fogs per shaded point against a 64-step ray march of the same
// integral written here: "fog light" with 1, 8 and 64 point lights (its
// closed form is two arc tangents a light, so the ratio should hold as the
// lights grow; target >= 10) and "ground fog" over height fog seen along
// rays that climb, fall and run level (target >= 10). The march is the
// midpoint rule over the same segment; its error at 64 steps is printed
// once beside the figures. Then a 640 x 480 frame of a lamp's glow by the
// full ray tracer on 8 workers against POV-Ray 3.7's frame of the same
// lamp in a scattering medium (a peer program run beside it; its own
// report's times), ratio of times printed (target <= 0.5).
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "support/povray_scene.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kSteps = 64;
constexpr float kRho = 0.05f;

struct Ray {
  KtFloat E[3], u[3], m;
};

std::vector<Ray> Rays(size_t n, double height) {
  velum_bench::Lcg r;
  std::vector<Ray> rays(n);
  for (Ray &ray : rays) {
    const double a = 6.2831853 * r.next(), e = 0.6 * (r.next() - 0.5);
    ray = {{KtFloat(4 * r.next() - 2), KtFloat(4 * r.next() - 2), KtFloat(height * (0.2 + r.next()))},
           {KtFloat(std::cos(e) * std::cos(a)), KtFloat(std::cos(e) * std::sin(a)), KtFloat(std::sin(e))},
           KtFloat(5 + 20 * r.next())};
  }
  return rays;
}

void Aim(KtShaderGlobals *g, const Ray &ray) {
  for (int k = 0; k < 3; ++k) g->E[k] = g->ray_origin[k] = ray.E[k], g->unitI[k] = g->I[k] = ray.u[k], g->Co[k] = 0;
  for (int k = 0; k < 3; ++k) g->Pw[k] = ray.E[k] + ray.m * ray.u[k];
  g->modI = ray.m;
  g->ray_length_book = 0;
}

// N point lights with scattering on, current, and a prerendered fog light.
template <int N>
struct Lights {
  explicit Lights(int scale) : rays(Rays(size_t(2000) * scale, 2)) {
    work = double(rays.size());
    velum_bench::Lcg r;
    for (int i = 0; i < N; ++i) {
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
      KtData at = kv_cell_triple(KI_TYPE_POINT, KtFloat(10 * r.next() - 5), KtFloat(10 * r.next() - 5),
                                 KtFloat(3 * r.next() + 0.5)),
             on = kv_cell_boolean(KI_TRUE);
      KiShaderSetArg(s, "location", &at);
      KiShaderSetArg(s, "scattering", &on);
      KiShaderReset(s);
      lights.push_back(s);
      const KtGenericLight *l = KiLightAliasGetLight(s);
      positions.push_back({at.value.f[0], at.value.f[1], at.value.f[2], l ? l->colour[0] : 0});
    }
    list = KiShaderListCreate(N, lights.data());
    KiLightListSet(list);
    fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
    KtData rho = kv_cell_float(kRho);
    KiShaderSetArg(fog, "fog density", &rho);
    KiShaderReset(fog);
    KiShaderPrerender(fog);
  }
  ~Lights() {
    KiShaderPostrender(fog);
    KiShaderDestroy(fog);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(list, 0);
    for (KtShader s : lights) KiShaderDestroy(s);
  }
  // rho times the sum over the lights of the midpoint rule of 1 / r^2, red.
  double March(const Ray &ray) const {
    const double ds = ray.m / kSteps;
    double sum = 0;
    for (int k = 0; k < kSteps; ++k) {
      const double s = (k + 0.5) * ds;
      const double x = ray.E[0] + s * ray.u[0], y = ray.E[1] + s * ray.u[1], z = ray.E[2] + s * ray.u[2];
      for (const auto &p : positions) {
        const double dx = x - p[0], dy = y - p[1], dz = z - p[2];
        sum += p[3] / (dx * dx + dy * dy + dz * dz);
      }
    }
    return kRho * sum * ds;
  }
  std::vector<Ray> rays;
  std::vector<KtShader> lights;
  std::vector<std::array<KtFloat, 4>> positions;  // and the light's red
  KtShaderRef list = nullptr;
  KtShader fog = nullptr;
  double work = 0;
};

template <int N>
void FogLight(benchmark::State &state, Lights<N> &f) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state)
    for (const Ray &ray : f.rays) {
      Aim(g, ray);
      KvShaderPerformExecution(f.fog, g, 3);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}

template <int N>
void FogLightMarch(benchmark::State &state, Lights<N> &f) {
  for (auto _ : state)
    for (const Ray &ray : f.rays) benchmark::DoNotOptimize(f.March(ray));
}

// Height fog of distance 50 and height 2 over the plane z = 0.
struct Ground {
  explicit Ground(int scale) : rays(Rays(size_t(2000) * scale, 4)) {
    work = double(rays.size());
    fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "ground fog");
    KtData d = kv_cell_float(50), h = kv_cell_float(2), off = kv_cell_boolean(KI_FALSE);
    KiShaderSetArg(fog, "fog distance", &d);
    KiShaderSetArg(fog, "fog height", &h);
    KiShaderSetArg(fog, "ignore background", &off);
    KiShaderReset(fog);
  }
  ~Ground() { KiShaderDestroy(fog); }
  static double March(const Ray &ray) {
    const double ds = ray.m / kSteps;
    double tau = 0;
    for (int k = 0; k < kSteps; ++k) {
      const double z = ray.E[2] + (k + 0.5) * ds * ray.u[2];
      if (z > 0) tau += std::exp(-z / 2) / 50 * ds;
    }
    return std::exp(-tau);
  }
  std::vector<Ray> rays;
  KtShader fog = nullptr;
  double work = 0;
};

void GroundFog(benchmark::State &state, Ground &f) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state)
    for (const Ray &ray : f.rays) {
      Aim(g, ray);
      KvShaderPerformExecution(f.fog, g, 3);
      benchmark::DoNotOptimize(g->Co[0]);
    }
}

void GroundFogMarch(benchmark::State &state, Ground &f) {
  for (auto _ : state)
    for (const Ray &ray : f.rays) benchmark::DoNotOptimize(Ground::March(ray));
}

// The march's largest relative error against the closed form over the rays.
template <class F>
void PrintMarchError(const char *what, F &f, double (*closed)(KtShaderGlobals *, F &, const Ray &)) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  double worst = 0;
  for (const Ray &ray : f.rays) {
    const double a = closed(g, f, ray), b = f.March(ray);
    if (a > 0) worst = std::fmax(worst, std::fabs(a - b) / a);
  }
  std::printf("%s: the %d-step march's largest relative error %.2g\n", what, kSteps, worst);
}

#ifdef VELUM_POVRAY
namespace pov = velum_test::povray;

// The glow frame by ours and by POV-Ray; seconds of each, or -1.
void GlowFrames() {
  const pov::Camera camera{{0, 0, 6}, {0, 0, 0}, 40, 640, 480};
  const float lamp[3] = {0, 0, 0}, grey[3] = {0.5f, 0.5f, 0.5f}, low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
  double ours = -1, theirs = -1;
  {
    pov::MatteScene scene;
    KtStatus s = scene.Add(pov::Sphere(0, 0, 40, 0.1f, 8, 4), grey);  // behind the eye
    s |= scene.Light(lamp, 1, 0x10000u, low, high);
    s |= scene.View(camera);
    KtShader light = KiLightListGet() ? KiLightListGet()->shader : nullptr;
    KtData on = kv_cell_boolean(KI_TRUE), rho = kv_cell_float(0.08f);
    if (light) s |= KiShaderSetArg(light, "scattering", &on);
    KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
    if (fog) s |= KiShaderSetArg(fog, "fog density", &rho) | KiForegroundSet(fog);
    pov::Picture picture;
    const auto t0 = std::chrono::steady_clock::now();
    if (s == KI_STATUS_OK && fog && pov::RenderFullTracer(camera, 8, &picture) == KI_STATUS_OK)
      ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    KiForegroundSet(nullptr);
    KiShaderDestroy(fog);
  }
  char name[] = "/tmp/velum_bench_glow.XXXXXX";
  if (!mkdtemp(name)) return;
  const std::string dir = name;
  std::ostringstream p;
  p << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\nbackground { rgb 0 }\n";
  pov::WriteCamera(p, camera);
  p << "light_source { <0,0,0> color rgb 5000 fade_distance 0.01 fade_power 2 media_interaction on }\n"
       "sphere { 0, 60 hollow pigment { rgbt 1 } interior { media { scattering { 1, rgb 0.08 extinction 0 } "
       "method 3 intervals 40 samples 40, 40 } } }\n";
  std::ofstream(dir + "/glow.pov") << p.str();
  const std::string log = dir + "/glow.log";
  const std::string command = std::string(VELUM_POVRAY) + " +I" + dir + "/glow.pov +O" + dir + "/glow.ppm +FP +W640 +H480" +
                              " +WT8 -A -D File_Gamma=1.0 > " + log + " 2>&1";
  if (std::system(command.c_str()) == 0) {
    std::ifstream in(log);
    std::stringstream report;
    report << in.rdbuf();
    theirs = pov::ReportSeconds(report.str(), "Parse") + pov::ReportSeconds(report.str(), "Bounding") +
             pov::ReportSeconds(report.str(), "Trace");
  }
  for (const char *f : {"/glow.pov", "/glow.ppm", "/glow.log"}) std::remove((dir + f).c_str());
  rmdir(dir.c_str());
  if (ours > 0 && theirs > 0)
    std::printf("amber.fog_light.glow_frame 640x480, 8 threads: ours %.3f s, povray scattering medium %.3f s, ratio "
                "%.4f (time, ours / povray; target <= 0.5)\n",
                ours, theirs, ours / theirs);
  else
    std::printf("amber.fog_light.glow_frame: not measured (ours %.3f s, povray %.3f s)\n", ours, theirs);
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;
  {
    Lights<8> eight(1);
    PrintMarchError<Lights<8>>("amber.fog_light.8_lights", eight, [](KtShaderGlobals *g, Lights<8> &f, const Ray &r) {
      Aim(g, r);
      KvShaderPerformExecution(f.fog, g, 3);
      return double(g->Co[0]);
    });
    Ground ground(1);
    PrintMarchError<Ground>("amber.ground_fog", ground, [](KtShaderGlobals *g, Ground &f, const Ray &r) {
      Aim(g, r);
      for (int k = 0; k < 3; ++k) g->Co[k] = 0;
      KvShaderPerformExecution(f.fog, g, 3);
      return 1.0 - g->Co[0];  // white fog over black: T
    });
  }
#ifdef VELUM_POVRAY
  GlowFrames();
#endif
  const Measure one{"amber.fog_light.1_light_over_march", Unit::kItems, "point", ">= 10"};
  const Measure eight{"amber.fog_light.8_lights_over_march", Unit::kItems, "point", ">= 10"};
  const Measure many{"amber.fog_light.64_lights_over_march", Unit::kItems, "point", ">= 10"};
  const Measure ground{"amber.ground_fog_over_march", Unit::kItems, "point", ">= 10"};
  Compare(one, MakeData<Lights<1>>(1), 1, FogLight<1>, FogLightMarch<1>);
  Compare(eight, MakeData<Lights<8>>(1), 1, FogLight<8>, FogLightMarch<8>);
  Compare(many, MakeData<Lights<64>>(1), 1, FogLight<64>, FogLightMarch<64>);
  Compare(ground, MakeData<Ground>(1), 1, GroundFog, GroundFogMarch);
  return velum_bench::Run(argc, argv, "shaders_amber_fog");
}
