// The paving pattern's cell search against libnoise's Voronoi module (a
// peer only, never linked into the engine) on the same 1,000 points per
// iteration at x1: libnoise looks at the 5 x 5 x 5 cells about a point, as
// the search does at range 2 (a shape variation from 1 to 3), so that pair
// is per cell lookup too (at most 1.5 times slower: ratio >= 0.67); ranges
// 1 (27 cells, the default) and 3 (343, the most) are for the record.
// The roof shingles' height (the tile lookup, its edge profile and one
// noise of grain) runs on (s, t) points against one octave of libnoise's
// Perlin noise at the same points: the grain's noise is the one lookup
// both make. The wrapped leather's grain alone (its F2 - F1 over a 4 x 4
// block of jittered corners, no rough, curve or fold noise) and the paint
// splat's hard splats (3 x 3 cells, each up to five 2-D noises) run on the
// same (s, t) against the Voronoi module's cells at the same points. Times
// are per point. When POV-Ray 3.7 is installed, last a 640 x 480 frame of
// a brick wall in Flemish bond, its bricks varied by a random image, on 8
// workers against POV-Ray's frame of a wall with its brick pattern, then
// the wall on 1, 2, 4 and 8 workers (target: at least 7 times faster on 8),
// each beside the same frame of a plain wall (the renderer's own scaling
// on the machine as it is loaded then).
#include <libnoise/noise.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench_support.h"
#ifdef VELUM_POVRAY
#include <chrono>
#include <cstdio>
#include <fstream>

#include "povray_frame.h"
#include "support/povray_scene.h"
#endif
#include "ki/ids.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "shaders/cobalt/displacement/leather.h"
#include "shaders/cobalt/pattern/paving.h"
#include "shaders/cobalt/pattern/roof_shingles.h"
#include "system/kit/cells.h"

namespace {

struct Points {
  explicit Points(int scale) : count(size_t(1000) * scale), work(double(count)), p(3 * count), table(paving::kJitterCount) {
    srand48(23);
    for (KtFloat &c : p) c = KtFloat((drand48() - 0.5) * 200.0);
    paving::BuildJitter(1.0f, table.data());
  }
  size_t count;
  double work;
  std::vector<KtFloat> p, table;
};

template <KtInt32 kRange>
void VelumPaving(benchmark::State &state, Points &d) {
  paving::Cells c{};
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      paving::FindNearestCells(&d.p[3 * i], kRange, d.table.data(), c);
      benchmark::DoNotOptimize(c.d2);
    }
}

void PeerVoronoi(benchmark::State &state, Points &d) {
  noise::module::Voronoi voronoi;
  voronoi.EnableDistance(true);
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i)
      benchmark::DoNotOptimize(voronoi.GetValue(d.p[3 * i], d.p[3 * i + 1], d.p[3 * i + 2]));
}

// "wrapped roof shingles" at its defaults but the saw-tooth edge, its record
// from its own uniforms entry (the data outlive the engine, whose end takes
// the instance with it).
struct Roof : Points {
  explicit Roof(int scale) : Points(scale) {
    shader = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
    const KtData saw = kv_cell_word(KI_TYPE_ENUM, 3);
    if (shader && KiShaderSetArg(shader, "pattern", &saw) == 0 && KiShaderReset(shader) == 0)
      record = KvShaderGetData(shader)->uniforms[0].value.ptr;
  }
  KtShader shader = nullptr;
  void *record = nullptr;
};

void VelumShingles(benchmark::State &state, Roof &d) {
  if (!d.record) return state.SkipWithError("no shingles record");
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) benchmark::DoNotOptimize(kawara_st_func(d.p[3 * i], d.p[3 * i + 1], d.record));
}

void PeerPerlin(benchmark::State &state, Roof &d) {
  noise::module::Perlin perlin;
  perlin.SetOctaveCount(1);
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) benchmark::DoNotOptimize(perlin.GetValue(d.p[3 * i], d.p[3 * i + 1], 0));
}

// "wrapped leather" with only its cells, its record from its own uniforms.
struct Leather : Points {
  explicit Leather(int scale) : Points(scale) {
    shader = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped leather");
    KtStatus s = shader ? KI_STATUS_OK : KI_STATUS_FAIL;
    for (const char *name : {"rough amplitude", "curve amplitude", "fold amplitude"}) {
      const KtData zero = kv_cell_float(0);
      if (!s) s = KiShaderSetArg(shader, name, &zero);
    }
    if (!s && KiShaderReset(shader) == 0) record = KvShaderGetData(shader)->uniforms[0].value.ptr;
  }
  KtShader shader = nullptr;
  void *record = nullptr;
};

void VelumLeather(benchmark::State &state, Leather &d) {
  if (!d.record) return state.SkipWithError("no leather record");
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i)
      benchmark::DoNotOptimize(wrapped_leather_func(d.p[3 * i], d.p[3 * i + 1], d.record));
}

template <class P>
void PeerVoronoi2(benchmark::State &state, P &d) {
  noise::module::Voronoi voronoi;
  voronoi.EnableDistance(true);
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) benchmark::DoNotOptimize(voronoi.GetValue(d.p[3 * i], d.p[3 * i + 1], 0));
}

// "wrapped paint splat" with round splats, run through the database on
// the thread's globals (its preview: hard edges, no footprint).
struct Splats : Points {
  explicit Splats(int scale) : Points(scale) {
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped paint splat");
    const KtData detail = kv_cell_float(0), density = kv_cell_float(0.4f), size = kv_cell_float(0.9f);
    ok = shader && !KiShaderSetArg(shader, "shape detail", &detail) && !KiShaderSetArg(shader, "density", &density) &&
         !KiShaderSetArg(shader, "scale", &size) && !KiShaderReset(shader);
    g = KiShaderGetGlobals();
    if (g) g->Ci = g->Ci_storage;
  }
  KtShader shader = nullptr;
  KtShaderGlobals *g = nullptr;
  bool ok = false;
};

void VelumSplats(benchmark::State &state, Splats &d) {
  if (!d.ok || !d.g) return state.SkipWithError("no splat shader");
  for (auto _ : state)
    for (size_t i = 0; i < d.count; ++i) {
      d.g->s = d.p[3 * i], d.g->t = d.p[3 * i + 1];
      KvShaderPerformExecution(d.shader, d.g, KI_SHADER_ENTRY_PREVIEW);
      benchmark::DoNotOptimize(d.g->Co[0]);
    }
}

#ifdef VELUM_POVRAY
// The brick wall's frame beside POV-Ray's brick pattern, then on 1 to 8 workers.
bool BrickWallFrames(int argc, char **argv) {
  namespace pov = velum_test::povray;
  const std::string dir = velum_bench::PictureFolder(argc, argv, "velum_bench_brick_formation");
  if (dir.empty()) return false;
  const pov::Camera camera{{0, 0, 5}, {0, 0, 0}, 40, 640, 480};
  KtShader images = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped random image");
  KtShader wall = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped brick formation");
  KtShader headers = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
  KtShader reds[3] = {KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain"), KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain"),
                      KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain")};
  KtStatus s = images && wall && headers && space && reds[0] && reds[1] && reds[2] ? KI_STATUS_OK : KI_STATUS_FAIL;
  const float red[3][3] = {{0.62f, 0.2f, 0.12f}, {0.5f, 0.25f, 0.16f}, {0.72f, 0.38f, 0.22f}};
  for (int i = 0; !s && i < 3; ++i) {
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, red[i][0], red[i][1], red[i][2]);
    const KtData held = kv_cell_pointer(KI_TYPE_SHADER, reds[i]);
    s |= KiShaderSetArg(reds[i], "colour", &colour);
    s |= KiShaderSetArg(images, ("image " + std::to_string(i + 1) + " shader").c_str(), &held);
  }
  if (!s) {
    const KtData dark = kv_cell_triple(KI_TYPE_COLOUR, 0.3f, 0.14f, 0.1f), bond = kv_cell_enum(3),
                 scale = kv_cell_float(0.25f), side = kv_cell_pointer(KI_TYPE_SHADER, images),
                 end = kv_cell_pointer(KI_TYPE_SHADER, headers), normal = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1),
                 up = kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0);
    s |= KiShaderSetArg(headers, "colour", &dark) | KiShaderSetArg(wall, "bond", &bond) |
         KiShaderSetArg(wall, "scale", &scale) | KiShaderSetArg(wall, "brick side shader", &side) |
         KiShaderSetArg(wall, "brick end shader", &end) | KiShaderSetArg(space, "normal vector", &normal) |
         KiShaderSetArg(space, "up", &up);
  }
  pov::MatteScene scene;
  const float low[3] = {-2.5f, -2, -0.01f}, high[3] = {2.5f, 2, 0}, lamp[3] = {1, 2, 6};
  if (!s) s = scene.Add(pov::Box(low, high), wall, "", space);
  s |= scene.Light(lamp, 1, 0x10000, low, high);
  s |= scene.View(camera);
  double ours = -1, theirs = -1;
  if (s == KI_STATUS_OK) ours = velum_bench::FullTracerFrame(camera, dir + "/brick_wall.ppm");
  if (ours > 0) {
    std::ofstream out(dir + "/brick_wall.pov");
    out << "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n";
    pov::WriteCamera(out, camera);
    out << "light_source { <1,2,6> color rgb 1 }\nbackground { rgb 0 }\n";
    pov::WriteMesh(out, pov::Box(low, high),
                   "pigment { brick color rgb <0.3,0.14,0.1> color rgb <0.62,0.2,0.12> brick_size <0.25,0.125,0.25> "
                   "mortar 0.01 }",
                   "finish { ambient 0 diffuse 1 }");
    out.close();
    theirs = velum_bench::PovFrame(dir, "brick_wall", "+W640 +H480 +WT8 -A File_Gamma=1.0 -D");
  }
  if (ours > 0 && theirs > 0)
    std::printf("cobalt.brick_formation.frame 640x480, 8 threads: ours %.3f s, povray brick %.3f s, ratio %.2f (time, "
                "ours / povray); pictures in %s\n",
                ours, theirs, ours / theirs, dir.c_str());
  // Then the same frame of a plain wall on as many workers: what the
  // renderer alone scales to on this machine as it is loaded now.
  constexpr KtInt32 kWorkers[] = {1, 2, 4, 8};
  double times[2][4] = {};
  auto frames = [&](double *out) {
    for (int i = 0; i < 4; ++i) {
      pov::Picture picture;
      const auto t0 = std::chrono::steady_clock::now();
      if (pov::RenderFullTracer(camera, kWorkers[i], &picture) != KI_STATUS_OK) return false;
      out[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    return true;
  };
  bool timed = s == KI_STATUS_OK && frames(times[0]);
  scene.Release();
  pov::MatteScene plain;
  if (timed) {
    KtStatus p = plain.Add(pov::Box(low, high), headers, "", space);
    p |= plain.Light(lamp, 1, 0x10000, low, high);
    p |= plain.View(camera);
    timed = p == KI_STATUS_OK && frames(times[1]);
  }
  plain.Release();
  for (int i = 0; timed && i < 4; ++i)
    std::printf("cobalt.brick_formation.frame on %d workers: %.3f s, %.2f times one worker's speed%s; a plain wall "
                "%.3f s, %.2f times; ratio %.2f (plain / formation)\n",
                int(kWorkers[i]), times[0][i], times[0][0] / times[0][i], kWorkers[i] == 8 ? " (target >= 7)" : "",
                times[1][i], times[1][0] / times[1][i], times[1][i] / times[0][i]);
  for (KtShader x : {images, wall, headers, space, reds[0], reds[1], reds[2]})
    if (x) KiShaderDestroy(x);
  return s == KI_STATUS_OK;
}
#endif

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);  // the whole engine: the shingles come from the shader database
  if (!engine.ok()) return 1;
  namespace vb = velum_bench;
  const vb::Measure one{"cobalt.paving.cells.27", vb::Unit::kItems, "point"};
  const vb::Measure two{"cobalt.paving.cells.125", vb::Unit::kItems, "point", ">= 0.67"};
  const vb::Measure three{"cobalt.paving.cells.343", vb::Unit::kItems, "point"};
  const vb::Measure roof{"cobalt.shingles.height", vb::Unit::kItems, "point"};
  const vb::Measure leather{"cobalt.leather.cells", vb::Unit::kItems, "point"};
  const vb::Measure splat{"cobalt.paint_splat.preview", vb::Unit::kItems, "point"};
  for (int scale : vb::kScales) {
    auto points = vb::MakeData<Points>(scale);
    vb::Compare(one, points, scale, VelumPaving<1>, PeerVoronoi);
    vb::Compare(two, points, scale, VelumPaving<2>, PeerVoronoi);
    vb::Compare(three, points, scale, VelumPaving<3>, PeerVoronoi);
    auto roofs = vb::MakeData<Roof>(scale);
    vb::Compare(roof, roofs, scale, VelumShingles, PeerPerlin);
    vb::Compare(leather, vb::MakeData<Leather>(scale), scale, VelumLeather, PeerVoronoi2<Leather>);
    vb::Compare(splat, vb::MakeData<Splats>(scale), scale, VelumSplats, PeerVoronoi2<Splats>);
  }
#ifdef VELUM_POVRAY
  if (!BrickWallFrames(argc, argv)) std::fprintf(stderr, "the brick wall's frames could not be made\n");
#endif
  return velum_bench::Run(argc, argv, "shaders_cobalt_patterns");
}
