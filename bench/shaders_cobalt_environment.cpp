// Shading points per second of an "environment" light (shadows on) at 64,
// 256 and 1024 sub-lights, against Embree 3 casting the same occlusion
// rays per point on the same triangles in the same run: every sub-light's
// shadow test is rtcOccluded1 on a 2000-triangle cloud above a ground grid
// of points, every ray recorded, and the peer replays those rays alone.
// The ratio (the peer's points/s over velum's) is what walking the
// sub-lights and collecting their samples costs beside the rays (target
// <= 1.5). Also printed: the population time of a 2048 x 1024 map, and
// the peak resident memory after one and after eight render copies of the
// 1024-sample light (one per render thread).
//
//   velum_bench_shaders_cobalt_environment [points = 1024]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_support.h"
#include "ki/cobalt_environment.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "support/triangle_soup.h"
#include "system/kit/cells.h"

namespace {

using Clock = std::chrono::steady_clock;

// One occlusion ray as EmbreeShadow saw it, origin then direction, kept so that the peer can cast
// the same ray again.
struct Ray {
  float o[3], d[3];
};

// The shadow callback has no parameter for user data, so the scene and the recording reach it
// through these globals. g_scene must be set before any shadow test runs; a null g_record means
// rays are cast but not kept.
const velum_test::EmbreeScene *g_scene = nullptr;
std::vector<Ray> *g_record = nullptr;

// Installed through a cast to KtFunc, so the compiler does not check this signature against the
// caller's. The result is the inverse of Occluded: a blocked ray gives 0, in both *visible and the
// sample's visibility.
KtStatus EmbreeShadow(KtGenericLight *, KtLightContext *context, KtLightSample *sample, KtInt32 *visible) {
  if (g_record)
    g_record->push_back({{context->point[0], context->point[1], context->point[2]},
                         {sample->direction[0], sample->direction[1], sample->direction[2]}});
  *visible = g_scene->Occluded(context->point, sample->direction, 1e-4f, 1e20f) ? 0 : 1;  // distant sub-lights
  sample->visibility = KtFloat(*visible);
  return KI_STATUS_OK;
}

// Each sub-light of the render copy tests its shadows through Embree.
void ShadowsThroughEmbree(KtLightBaseEnvironment *copy) {
  // The sub-lights form a ring. The walk steps to next before it works and stops after handling
  // the node it started from, so each node is visited once, even in a ring of one. An empty list
  // has to be turned away first, because the loop follows the pointer before testing it.
  KtShaderRef node = copy->sub_lights;
  if (!node) return;
  do {
    node = node->next;
    if (auto *sub = static_cast<KtGenericLight *>(KvShaderGetShaderData(node->shader))) {
      sub->shadow_method = reinterpret_cast<KtFunc>(&EmbreeShadow);
      sub->approximate_shadow = nullptr;
    }
  } while (node != copy->sub_lights);
}

// Sums green times cosine over the samples that the light's own create-context method collects at
// p, facing up. It returns -1 when no context can be made.
double Irradiance(KtGenericLight *l, const KtFloat p[3]) {
  KtLightContext *context = nullptr;
  if (KiLightContextCreate(l, &context) || !context) return -1;
  const KtFloat up[3] = {0, 0, 1};
  KiLightContextFill(l, nullptr, nullptr, p, up, 1, context);
  context->shadows_wanted = 1;
  auto create = reinterpret_cast<KtLightCreateContextFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
  // The method may change the cell, even to null, so the context keeps its own pointer for the
  // destroy call below.
  KtLightContext *cell = context;
  create(l, &cell);
  double e = 0;
  if (cell && cell->sample) {
    // The samples are a ring too: starting at last->next and ending on last counts each one once.
    KtLightSample *last = cell->sample, *s = last;
    do {
      s = s->next;
      e += s->colour[1] * s->cosine;
    } while (s != last);
  }
  KiLightContextDestroy(context);
  return e;
}

// Takes its vector by value because sorting reorders it. The vector must not be empty; with three
// rounds the result is v[1].
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The figure is a high-water mark and never falls, so a smaller case has to be read before a
// larger one runs.
long PeakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A sky-like lat-long map: a bright disc over a graded sky and a dark ground.
KtEnvironment SkyMap(KtNat32 width, KtImage **image) {
  *image = KiHDRIImageCreate();
  if (!*image) return nullptr;
  (*image)->Width = width, (*image)->Height = width / 2;
  if (KI_FAILED(KiImageAllocateData(*image))) return nullptr;
  for (KtNat32 y = 0; y < width / 2; ++y)
    for (KtNat32 x = 0; x < width; ++x) {
      // e is the elevation and a the azimuth of the pixel's centre. At width 512, row 0 gives e of
      // about 1.565, almost straight up, and row 128 about -0.006, just below the horizon.
      const double e = 1.5707963 * (1 - 4.0 * (y + 0.5) / width), a = 6.2831853 * (x + 0.5) / width;
      // c is the cosine of the angle between the pixel and the disc's centre, which has elevation
      // sine 0.6 and azimuth 2 radians. The test c > 0.996 below takes in about 5.1 degrees around
      // it, and comes last so that the disc overwrites the sky.
      const double c = std::sin(e) * 0.6 + std::cos(e) * 0.8 * std::cos(a - 2.0);
      KtFloat v[3] = {0.2f, 0.15f, 0.1f};
      if (e > 0) v[0] = KtFloat(0.4 + 0.3 * e), v[1] = KtFloat(0.5 + 0.3 * e), v[2] = KtFloat(0.9 + 0.1 * e);
      if (c > 0.996) v[0] = v[1] = v[2] = 200;
      KiImageSetPixelRGBFloatFast(*image, KtInt32(x), KtInt32(y), v);
    }
  return KiEnvironmentCreateLatitudeLongitude(*image);
}

}  // namespace

int main(int argc, char **argv) {
  // The floor of 16 gives a side of at least 4, so side - 1 never divides by zero; text that is
  // not a number also ends up as 16. Other counts round down to a square: 1000 becomes 31 x 31 =
  // 961, and the rates use that grid size.
  const int points = argc > 1 ? std::max(16, std::atoi(argv[1])) : 1024;
  velum_bench::Engine engine(0);
  if (!engine.ok()) return 1;

  velum_test::Soup cloud = velum_test::RandomSoup(2000, 7, 0.08f);
  // The cloud is raised before the mesh and the Embree scene are built from it, so both hold the
  // same triangles above the grid at z = 0.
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

  KtImage *image = nullptr;
  KtEnvironment map = SkyMap(512, &image);
  if (!map || KI_FAILED(KiEnvironmentSet(map))) return std::fprintf(stderr, "no map\n"), 1;

  for (const KtNat32 n : {64u, 256u, 1024u}) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "environment");
    if (!light) return std::fprintf(stderr, "no environment light\n"), 1;
    const KtData count = kv_cell_nat32(n), shadows = kv_cell_boolean(1), resolution = kv_cell_int32(0);
    KiShaderSetArg(light, "number of samples", &count);
    KiShaderSetArg(light, "shadows", &shadows);
    KiShaderSetArg(light, "shadow resolution", &resolution);
    KiShaderReset(light);
    KtGenericLight *l = KiLightAliasGetLight(light);
    KiLightGenericLightInitialise(l);
    KiShaderAliasPrerender(light, l);
    auto *copy = static_cast<KtLightBaseEnvironment *>(l->render_data);
    if (!copy) return std::fprintf(stderr, "the environment light was not prepared\n"), 1;
    // This has to follow the prerender call, which is what leaves the render copy in render_data,
    // and precede the first Irradiance call.
    ShadowsThroughEmbree(copy);

    std::vector<Ray> rays;
    std::vector<double> ours, theirs;
    for (int round = 0; round < 3; ++round) {
      // Clearing keeps the capacity, so growth of the vector falls mainly on the first round and
      // the median can leave it out. It also makes the count printed later that of a single round.
      rays.clear();
      g_record = &rays;
      auto a = Clock::now();
      double sink = 0;
      for (const auto &p : grid) sink += Irradiance(l, p.data());
      ours.push_back(std::chrono::duration<double>(Clock::now() - a).count());
      g_record = nullptr;
      a = Clock::now();
      int blocked = 0;
      for (const Ray &r : rays) {
        blocked += peer.Occluded(r.o, r.d, 1e-4f, 1e20f);
      }
      theirs.push_back(std::chrono::duration<double>(Clock::now() - a).count());
      // Reading both totals keeps the compiler from removing the timed work.
      if (sink < 0 || blocked < 0) std::printf("?");
    }
    // From here peer is a rate and hides the Embree scene of that name. Over 1024 points, 3 ms for
    // ours and 2 ms for the rays give about 341,000 and 512,000 points/s, a ratio of 1.5.
    const double velum = grid.size() / median(ours), peer = grid.size() / median(theirs);
    std::printf("shaders.cobalt.environment.samples_%u: velum %.0f points/s, peer %.0f points/s (%.1f occlusion rays a "
                "point), ratio %.2f (peer over velum, target <= 1.5)\n",
                n, velum, peer, double(rays.size()) / grid.size(), peer / velum);
    if (n == 1024) {
      const long one = PeakKilobytes();
      std::vector<KtLightBaseEnvironment *> copies;
      for (int t = 1; t < 8; ++t) copies.push_back(KvLightBaseEnvironmentRenderCopy(copy));  // as 7 more threads
      std::printf("shaders.cobalt.environment.memory: peak %ld kB with one render copy, %ld kB with eight\n", one,
                  PeakKilobytes());
      for (KtLightBaseEnvironment *c : copies) KvLightBaseEnvironmentDestroy(c);
    }
    KiShaderAliasPostrender(light, l);
    KiShaderDestroy(light);
  }

  // Population of a 2048 x 1024 map (its importance sampling and the ring).
  KiEnvironmentSet(nullptr);
  // The map is taken out of use before it is destroyed, and its image goes after it; both
  // variables are then used again for the large map.
  KiEnvironmentDestroy(map);
  KiImageDestroy(image);
  map = SkyMap(2048, &image);
  if (!map || KI_FAILED(KiEnvironmentSet(map))) return std::fprintf(stderr, "no large map\n"), 1;
  KtLightBaseEnvironment *r = KvLightBaseEnvironmentCreate();
  KtGenericLight owner{};
  // The calls run left to right and stop at the first failure, where a null record or a non-zero
  // status counts as one.
  if (!r || KvLightEnvironmentSetup(r) || KvLightBaseEnvironmentCreateExtension(r))
    return std::fprintf(stderr, "no record\n"), 1;
  const struct {
    KtNat32 number;
    KtData v;
  } args[] = {{1, kv_cell_float(1)}, {4, kv_cell_enum(2)}, {7, kv_cell_int32(0)}, {8, kv_cell_int32(4)},
              {9, kv_cell_float(1)}, {12, kv_cell_nat32(1024)}, {14, kv_cell_nat32(2048)}};
  for (const auto &a : args) KvLightEnvironmentSetArg(&owner, r, a.number, &a.v);
  // The clock starts once the arguments are set, so only the population is timed. A failure does
  // not stop the run but shows in the printed status.
  const auto a = Clock::now();
  const KtStatus populated = KvLightBaseEnvironmentPopulate(r, &owner);
  std::printf("shaders.cobalt.environment.population: a 2048 x 1024 map into 1024 sub-lights in %.3f s (status 0x%x)\n",
              std::chrono::duration<double>(Clock::now() - a).count(), unsigned(populated));
  KvLightBaseEnvironmentDestroy(r);
  KiEnvironmentSet(nullptr);
  KiEnvironmentDestroy(map);
  KiImageDestroy(image);
  g_scene = nullptr;
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
  return 0;
}
