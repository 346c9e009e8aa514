// Shading points per second of a "sky" light ("CIE clear", shadows on) at
// min lods 0.2, 0.4 and 0.6 (max lod 0.6), against Embree 3 casting the
// same occlusion rays per point on the same triangles in the same run: the
// sky's shadow test is rtcOccluded1 on a 2000-triangle cloud above a ground
// grid of points, every ray it casts recorded, and the peer replays those
// rays alone. The ratio (velum points/s over the peer's) is what the
// quadtree, the splatting and the refinement cost beside the rays they
// cast (target >= 0.5: at most as much again). The occluder cache needs the
// engine's own tracer's last hit and is idle here. Also printed for each
// lod: the error of an open point's illuminance against a quadrature of the
// CIE standard general sky of type 12 (ISO 15469), which "CIE clear" is.
//
//   velum_bench_shaders_cobalt_sky [points = 2000]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/photo.h"
#include "ki/shader.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "support/triangle_soup.h"
#include "system/kit/cells.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;

struct Ray {
  float o[3], d[3], far;
};

const velum_test::EmbreeScene *g_scene = nullptr;
std::vector<Ray> *g_record = nullptr;

// The light's shadow test: one occlusion ray toward the sample.
KtStatus EmbreeShadow(KtGenericLight *, KtLightContext *context, KtLightSample *sample, KtInt32 *visible) {
  if (g_record)
    g_record->push_back({{context->point[0], context->point[1], context->point[2]},
                         {sample->direction[0], sample->direction[1], sample->direction[2]}, sample->distance});
  *visible = g_scene->Occluded(context->point, sample->direction, 1e-4f, sample->distance) ? 0 : 1;
  sample->visibility = KtFloat(*visible);
  return KI_STATUS_OK;
}

// The CIE standard general sky of type 12 over its zenith value.
double ClearSky(double elevation, double sun_altitude, double to_sun) {
  const auto grad = [](double z) { return 1 - std::exp(-0.32 / std::cos(z)); };
  const auto ind = [](double x) { return 1 + 10 * (std::exp(-3 * x) - std::exp(-3 * kPi / 2)) + 0.45 * std::cos(x) * std::cos(x); };
  return ind(to_sun) * grad(kPi / 2 - elevation) / (ind(kPi / 2 - sun_altitude) * grad(0));
}

double ClearIlluminance(double Lz, double altitude, double azimuth) {
  const double sun[3] = {std::cos(altitude) * std::sin(azimuth), std::cos(altitude) * std::cos(azimuth), std::sin(altitude)};
  constexpr int kE = 600, kA = 1200;
  double sum = 0;
  for (int i = 0; i < kE; ++i) {
    const double e = (i + 0.5) * (kPi / 2) / kE;
    for (int j = 0; j < kA; ++j) {
      const double a = (j + 0.5) * 2 * kPi / kA;
      const double d[3] = {std::cos(e) * std::sin(a), std::cos(e) * std::cos(a), std::sin(e)};
      const double g = std::acos(std::fmin(1.0, d[0] * sun[0] + d[1] * sun[1] + d[2] * sun[2]));
      sum += ClearSky(e, altitude, g) * std::sin(e) * std::cos(e);
    }
  }
  return Lz * sum * (kPi / 2 / kE) * (2 * kPi / kA);
}

// The photometric illuminance the light's samples bring to a point.
double Illuminance(KtGenericLight *l, const KtFloat p[3], bool shadows) {
  KtLightContext *context = nullptr;
  if (KiLightContextCreate(l, &context) || !context) return -1;
  const KtFloat up[3] = {0, 0, 1};
  KiLightContextFill(l, nullptr, nullptr, p, up, shadows, context);
  context->shadows_wanted = shadows;
  auto create = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
  auto refine = reinterpret_cast<KtLightRefineFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_REFINE));
  KtLightContext *cell = context;
  create(l, &cell);
  KtFloat sum[3] = {0, 0, 0};
  if (cell) {
    KtInt32 more = 0;
    if (cell->refinement == KI_LIGHT_CONTEXT_REFINE) refine(cell, 0, 0, 0, 0, &more, nullptr);
    if (KtLightSample *last = cell->sample) {
      KtLightSample *s = last;
      do {
        s = s->next;
        for (int i = 0; i < 3; ++i) sum[i] += s->colour[i] * s->cosine;
      } while (s != last);
    }
  }
  KiLightContextDestroy(context);
  return KiPhotoConvertToPhoto(sum);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int points = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;

  // A cloud of small triangles over the ground points, in both tracers' hands.
  velum_test::Soup cloud = velum_test::RandomSoup(2000, 7, 0.08f);
  for (auto &v : cloud.vertices) v[2] += 1.2f;
  KtPrim mesh = velum_test::MeshOf(cloud, true);
  KtPrimRef list = mesh ? KiPrimitiveReferenceCreate(mesh) : nullptr;
  if (!list || KI_FAILED(KiPrimitiveListSet(list))) return std::fprintf(stderr, "no scene\n"), 1;
  const velum_test::EmbreeScene peer(cloud);
  g_scene = &peer;
  std::vector<std::array<KtFloat, 3>> grid;
  const int side = int(std::sqrt(double(points)));
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) grid.push_back({-1.5f + 3.0f * i / (side - 1), -1.5f + 3.0f * j / (side - 1), 0});

  for (const KtFloat lod : {0.2f, 0.4f, 0.6f}) {
    KtShader sky = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
    if (!sky) return std::fprintf(stderr, "no sky light\n"), 1;
    const struct {
      const char *name;
      KtData v;
    } args[] = {{"type", kv_cell_enum(3)},        {"sun altitude", kv_cell_float(35)}, {"sun azimuth", kv_cell_float(20)},
                {"shadows", kv_cell_boolean(1)},  {"min lod", kv_cell_float(lod)},     {"max lod", kv_cell_float(0.6f)},
                {"intensity", kv_cell_float(1000)}, {"intensity units", kv_cell_enum(7)}};
    for (const auto &a : args) KiShaderSetArg(sky, a.name, &a.v);
    KiShaderReset(sky);
    KtGenericLight *l = KiLightAliasGetLight(sky);
    KiLightGenericLightInitialise(l);
    KiShaderAliasPrerender(sky, l);
    if (!l->render_data) return std::fprintf(stderr, "the sky was not prepared\n"), 1;
    l->shadow_method = reinterpret_cast<KtFunc>(&EmbreeShadow);
    l->approximate_shadow = nullptr;

    std::vector<Ray> rays;
    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
      rays.clear();
      g_record = &rays;
      auto a = Clock::now();
      double sink = 0;
      for (const auto &p : grid) sink += Illuminance(l, p.data(), true);
      ours.push_back(std::chrono::duration<double>(Clock::now() - a).count());
      g_record = nullptr;
      a = Clock::now();
      int blocked = 0;
      for (const Ray &r : rays) {
        blocked += peer.Occluded(r.o, r.d, 1e-4f, r.far);
      }
      theirs.push_back(std::chrono::duration<double>(Clock::now() - a).count());
      if (sink < 0 || blocked < 0) std::printf("?");
    }
    const double velum = grid.size() / median(ours), peer = grid.size() / median(theirs);
    const KtFloat open[3] = {0, 0, 0};
    const double E = Illuminance(l, open, false), Q = ClearIlluminance(1000, 35 * kPi / 180, 20 * kPi / 180);
    std::printf("shaders.cobalt.sky.min_lod_%.1f: velum %.0f points/s, peer %.0f points/s (%.1f occlusion rays a point), "
                "ratio %.2f (target >= 0.5); open illuminance %.6g against the quadrature's %.6g, error %.2f%%\n",
                double(lod), velum, peer, double(rays.size()) / grid.size(), velum / peer, E, Q, 100 * (E / Q - 1));
    KiShaderAliasPostrender(sky, l);
    KiShaderDestroy(sky);
  }
  g_scene = nullptr;
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  return 0;
}
