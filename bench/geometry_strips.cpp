// Triangle strips against meshoptimizer's stripifier on the same meshes:
//   KiPrimitiveTriMesh of a latitude-longitude sphere and of a grid whose
//     quads are cut along a diagonal chosen at random (2,000, 20,000 and
//     200,000 triangles), against meshopt_stripify of the same index list
//     (strips separated by restarts). Printed first: the number of strips
//     each makes and their ratio (target: at most 1.3 times as many; the
//     default three-direction search and the search with swaps); then the
//     time per triangle of both as a ratio (informative).
#include <meshoptimizer.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.h"
#include "geometry/geomops/strip_support.h"
#include "ki/control.h"
#include "ki/geomops.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_test::TriangleMesh;

// A grid of w x h quads, each cut along a diagonal chosen at random.
TriangleMesh RandomGrid(KtNat32 w, KtNat32 h) {
  TriangleMesh m = velum_test::Grid(w, h);
  std::mt19937 random(7);
  auto at = [w](KtNat32 x, KtNat32 y) { return y * (w + 1) + x; };
  for (KtNat32 y = 0, q = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x, ++q)
      if (random() & 1) {
        m.triangles[2 * q] = {at(x, y), at(x + 1, y), at(x, y + 1)};
        m.triangles[2 * q + 1] = {at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
      }
  return m;
}

struct Meshes {
  explicit Meshes(int scale, bool sphere)
      : mesh(sphere ? velum_test::Sphere(10 * scale, 100) : RandomGrid(10 * scale, 100)) {
    prim = velum_test::MakeMesh(mesh);
    for (const auto &t : mesh.triangles) indices.insert(indices.end(), t.begin(), t.end());
    out.resize(meshopt_stripifyBound(indices.size()));
    work = double(mesh.triangles.size());
  }
  ~Meshes() {
    if (prim) KiPrimitiveDestroy(prim);
  }
  TriangleMesh mesh;
  KtPrim prim = nullptr;
  std::vector<unsigned int> indices, out;
  double work;
};
struct Spheres : Meshes {
  explicit Spheres(int scale) : Meshes(scale, true) {}
};
struct Grids : Meshes {
  explicit Grids(int scale) : Meshes(scale, false) {}
};

void Settings(bool swaps) {
  KtData s = kv_cell_boolean(swaps);
  KiControlSet(KI_CONTROL_GEOMOPS_STRIP_SWAPS, &s);
}

size_t VelumStrips(KtPrim p) {
  KtData cell = kv_cell(KI_TYPE_NULL);
  if (KiPrimitiveTriMesh(p) != 0 || KiPrimitiveGetProperty(p, KI_PROP_PRIM_TRI_MESH, &cell) != 0 || !cell.value.ptr)
    return 0;
  size_t n = 0;
  for (KtTriStrip *s = KiTriMeshGetTriStrip(*static_cast<KtTriMesh **>(cell.value.ptr)); s; s = KiTriStripGetNext(s)) ++n;
  return n;
}

size_t MeshoptStrips(Meshes &m) {
  const size_t length = meshopt_stripify(m.out.data(), m.indices.data(), m.indices.size(), m.mesh.points.size(), ~0u);
  size_t n = length ? 1 : 0;
  for (size_t i = 0; i < length; ++i) n += m.out[i] == ~0u;
  return n;
}

template <class M>
void VelumRun(benchmark::State &state, M &m) {
  if (!m.prim) return state.SkipWithError("no mesh");
  for (auto _ : state) benchmark::DoNotOptimize(VelumStrips(m.prim));
}
template <class M>
void MeshoptRun(benchmark::State &state, M &m) {
  for (auto _ : state) benchmark::DoNotOptimize(MeshoptStrips(m));
}

template <class M>
void PrintCounts(const char *name) {
  for (int scale : velum_bench::kScales) {
    M m(scale);
    const size_t peer = MeshoptStrips(m);
    for (bool swaps : {false, true}) {
      Settings(swaps);
      const size_t ours = VelumStrips(m.prim);
      std::printf("geometry.strips.%s%s x%d: %zu triangles, velum %zu strips, meshopt %zu strips, ratio %.2f (target <= 1.3)\n",
                  name, swaps ? ".swaps" : "", scale, m.mesh.triangles.size(), ours, peer,
                  peer ? double(ours) / double(peer) : 0.0);
    }
    Settings(false);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_GEOMOPS);
  if (!engine.ok()) return 1;
  PrintCounts<Spheres>("sphere");
  PrintCounts<Grids>("random_grid");
  const Measure sphere{"geometry.strips.sphere.time", Unit::kItems, "triangle", "informative"};
  const Measure grid{"geometry.strips.random_grid.time", Unit::kItems, "triangle", "informative"};
  for (int scale : velum_bench::kScales) {
    Compare(sphere, MakeData<Spheres>(scale), scale, VelumRun<Spheres>, MeshoptRun<Spheres>);
    Compare(grid, MakeData<Grids>(scale), scale, VelumRun<Grids>, MeshoptRun<Grids>);
  }
  return velum_bench::Run(argc, argv, "triangle strips");
}
