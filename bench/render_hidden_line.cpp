// Hidden-line removal against Open CASCADE's polygonal hidden-line
// algorithm HLRBRep_PolyAlgo (a peer only, linked into the benchmarks alone)
// on the same triangles: a faceted sphere and a CAD-like ribbed grid,
// each triangle its own face (three edges of its own on both sides), seen
// orthographically from the same direction. One iteration is one whole
// drawing. Single-shot: the engine's execute 0x190001 to the null driver
// with visible and hidden lines, against HLRBRep_PolyAlgo::Update with
// the visible and hidden compounds made by HLRBRep_PolyHLRToShape (target
// ratio >= 1). Continuous: execute 0x190002 with visible lines, against
// the same update with the visible compound alone (target >= 0.67, time
// within 1.5 times), and against single-shot on the same scene and kinds
// (target >= 0.67), with the EPS bytes of both printed once per scene
// (continuous expected within 0.6 of single-shot). Sizes of about 10^4
// and 10^5 edges (x1, x10), time per edge printed (near n log n
// expected); 10^6 edges take the peer minutes, so that size is left to a
// hand run of x100.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "occt_hidden_line.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/ps_ids.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/vector_ids.h"
#include "ki/view.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Triangles as 9 floats each.
using Triangles = std::vector<float>;

void Sphere(Triangles &t, size_t triangles) {
  const int segs = std::max(4, int(std::sqrt(double(triangles))));
  const int rings = std::max(2, segs / 2);
  const double pi = std::acos(-1.0);
  const auto at = [&](int i, int j, float *p) {
    const double th = pi * i / rings, ph = 2 * pi * j / segs;
    p[0] = float(2 * std::sin(th) * std::cos(ph)), p[1] = float(2 * std::cos(th)), p[2] = float(2 * std::sin(th) * std::sin(ph));
  };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segs; ++j) {
      float a[3], b[3], c[3], d[3];
      at(i, j, a), at(i, j + 1, b), at(i + 1, j + 1, c), at(i + 1, j, d);
      if (i > 0) t.insert(t.end(), {a[0], a[1], a[2], d[0], d[1], d[2], b[0], b[1], b[2]});
      if (i + 1 < rings) t.insert(t.end(), {b[0], b[1], b[2], d[0], d[1], d[2], c[0], c[1], c[2]});
    }
}

// A plate with ribs: a height field of square steps, two triangles a cell.
void Grid(Triangles &t, size_t triangles) {
  const int n = std::max(2, int(std::sqrt(double(triangles) / 2)));
  const auto h = [&](int i, int j) { return float(((i / 4 + j / 4) % 2) * 0.3); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const float x0 = -3 + 6.f * i / n, x1 = -3 + 6.f * (i + 1) / n, y0 = -3 + 6.f * j / n, y1 = -3 + 6.f * (j + 1) / n;
      const float z = h(i, j);
      t.insert(t.end(), {x0, y0, z, x1, y0, z, x1, y1, z, x0, y0, z, x1, y1, z, x0, y1, z});
    }
}

template <void (*Make)(Triangles &, size_t)>
struct Scene {
  double work = 0;  // edges
  KtPrim mesh = nullptr;
  TopoDS_Compound shape;
  bool ok = false;
  bool eps_printed = false;
  explicit Scene(int scale) {
    Triangles t;
    Make(t, size_t(3334) * size_t(scale));
    const KtNat32 count = KtNat32(t.size() / 9);
    std::vector<KtNat32> sizes(count, 3), corners(3 * size_t(count));
    for (size_t i = 0; i < corners.size(); ++i) corners[i] = KtNat32(i);
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = t.data();
    mesh = KiPrimitiveCreateMesh(count, nullptr, sizes.data(), corners.data(), 1, ids, &cell);
    shape = velum_bench::occt::PolygonFaces(t.data(), sizes.data(), corners.data(), count);
    work = double(3 * count);
    ok = mesh != nullptr;
  }
  ~Scene() {
    if (mesh) KiPrimitiveDestroy(mesh);
  }
};

// Orthographic from (1, 2, 10) toward the origin, on both sides.
void VelumView() {
  const KtPoint from = {1, 2, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8);
  KiViewSetResolution(nullptr, 512, 512, 1.0);
  KiViewEvaluate(nullptr);
}

void Kinds(KtNat32 kinds) {
  KtData cell{};
  cell.type = KI_TYPE_BITFIELD;
  cell.value.n32 = kinds;
  KiControlSet(KI_CONTROL_VECTOR_VISIBLE_EDGES, &cell);
}

// Renders of one execute with the piece kinds drawn (0x9 visible and
// hidden, 0x8 visible).
template <class S>
void Render(benchmark::State &state, S &s, KtNat32 execute, KtNat32 kinds) {
  if (!s.ok) return state.SkipWithError("the scene could not be made");
  VelumView();
  KtPrimRef list = KiPrimitiveReferenceCreate(s.mesh);
  KiPrimitiveListSet(list);
  Kinds(kinds);
  for (auto _ : state)
    if (const KtStatus st = KiExecute(execute); KI_FAILED(st)) {
      const std::string why = "the render failed: " + std::to_string(st);
      return state.SkipWithError(why.c_str());
    }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
}

// The bytes of one render of the scene through the PostScript driver as
// EPS; 0 when the driver is missing.
template <class S>
long EpsBytes(S &s, KtNat32 execute) {
  KtDriver ps = KiDriverFindFromName("kidrvps");
  FILE *file = ps ? std::tmpfile() : nullptr;
  if (!file) return 0;
  KtData f{}, on{};
  f.type = KI_TYPE_GENERIC_PTR, f.value.ptr = file;
  on.type = KI_TYPE_BOOLEAN, on.value.boolean = KI_TRUE;
  KiDriverSetControl(ps, KI_CONTROL_DRIVER_FILE, &f);
  KiDriverSetControl(ps, KI_CONTROL_PS_ENCAPSULATED, &on);
  const KtDriver kept = KiDriverGet();
  KiDriverSet(ps);
  VelumView();
  KtPrimRef list = KiPrimitiveReferenceCreate(s.mesh);
  KiPrimitiveListSet(list);
  Kinds(0x8);
  KiDriverDisplayBegin(ps);
  const KtStatus status = KiExecute(execute);
  KiDriverDisplayEnd(ps);
  KiDriverSet(kept);
  f.value.ptr = nullptr;
  KiDriverSetControl(ps, KI_CONTROL_DRIVER_FILE, &f);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  const long bytes = KI_FAILED(status) || std::fseek(file, 0, SEEK_END) ? 0 : std::ftell(file);
  std::fclose(file);
  return bytes;
}

template <class S>
void Velum(benchmark::State &state, S &s) {
  Render(state, s, KI_EXECUTE_VECTOR, 0x9);  // visible and hidden lines, as the peer makes both
}

template <class S>
void Continuous(benchmark::State &state, S &s) {
  if (!s.eps_printed && s.ok) {  // once per scene, outside the timing
    s.eps_printed = true;
    const long single = EpsBytes(s, KI_EXECUTE_VECTOR), continuous = EpsBytes(s, KI_EXECUTE_VECTOR_CONTINUOUS);
    std::printf("  EPS bytes for %.0f edges: single-shot %ld, continuous %ld, ratio %.2f (target <= 0.6)\n", s.work,
                single, continuous, single ? double(continuous) / double(single) : 0.0);
  }
  Render(state, s, KI_EXECUTE_VECTOR_CONTINUOUS, 0x8);
}

template <class S>
void SingleVisible(benchmark::State &state, S &s) {
  Render(state, s, KI_EXECUTE_VECTOR, 0x8);
}

// The peer's hidden-line pass, then its visible compound and, unless
// visible_only (as continuous mode draws), its hidden one.
template <class S>
void PeerPass(benchmark::State &state, S &s, bool visible_only) {
  const double eye[3] = {1, 2, 10};
  velum_bench::occt::HiddenLinePasses(state, s.shape, eye, visible_only);
}
template <class S>
void Peer(benchmark::State &state, S &s) {
  PeerPass(state, s, false);
}
template <class S>
void PeerVisible(benchmark::State &state, S &s) {
  PeerPass(state, s, true);
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_PS);  // through the PostScript driver, which writes the EPS sizes
  if (!engine.ok()) return 1;
  const Measure sphere{"render.hidden_line.sphere_vs_occt_polyalgo", Unit::kItems, "edge", ">= 1.0"};
  const Measure grid{"render.hidden_line.ribbed_grid_vs_occt_polyalgo", Unit::kItems, "edge", ">= 1.0"};
  const Measure sphere_c{"render.hidden_line.continuous.sphere_vs_occt_polyalgo", Unit::kItems, "edge", ">= 0.67"};
  const Measure grid_c{"render.hidden_line.continuous.ribbed_grid_vs_occt_polyalgo", Unit::kItems, "edge", ">= 0.67"};
  const Measure sphere_s{"render.hidden_line.continuous.sphere_vs_single_shot", Unit::kItems, "edge", ">= 0.67"};
  const Measure grid_s{"render.hidden_line.continuous.ribbed_grid_vs_single_shot", Unit::kItems, "edge", ">= 0.67"};
  for (int scale : {1, 10}) {
    const auto spheres = MakeData<Scene<Sphere>>(scale);
    const auto grids = MakeData<Scene<Grid>>(scale);
    Compare(sphere, spheres, scale, Velum<Scene<Sphere>>, Peer<Scene<Sphere>>);
    Compare(grid, grids, scale, Velum<Scene<Grid>>, Peer<Scene<Grid>>);
    Compare(sphere_c, spheres, scale, Continuous<Scene<Sphere>>, PeerVisible<Scene<Sphere>>);
    Compare(grid_c, grids, scale, Continuous<Scene<Grid>>, PeerVisible<Scene<Grid>>);
    Compare(sphere_s, spheres, scale, Continuous<Scene<Sphere>>, SingleVisible<Scene<Sphere>>);
    Compare(grid_s, grids, scale, Continuous<Scene<Grid>>, SingleVisible<Scene<Grid>>);
  }
  return velum_bench::Run(argc, argv, "Hidden-line removal");
}
