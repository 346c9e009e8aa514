// Projection and clipping of primitives against a plain clipper:
//   KiPrimitiveProjectAndClip of a triangle mesh (10^4, 10^5 and 10^6
//     triangles, a quarter straddling the window's edges) against the same
//     triangles projected through the same matrix and cut plane by plane
//     (Sutherland-Hodgman over homogeneous points, fixed buffers, no
//     allocation) in std::vector storage: at most 4 times slower (ratio
//     >= 0.25), and the time per triangle growing at most 1.2 times per
//     tenfold (x1, x10, x100: 10^4 .. 10^6 triangles);
//   the same with every triangle inside the window: at most 3 times slower.
// Times are per triangle.
#include <array>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/view.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

using HPoint = std::array<float, 4>;

// An orthographic view 2 wide looking along +z, so world x, y in [-1, 1]
// cover the image, current on the thread that runs the benchmarks.
bool SetView() {
  const KtPoint from = {0, 0, -10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  return KiViewSetResolution(nullptr, 400, 400, 1.0) == 0 &&
         KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 2.0) == 0 &&
         !KI_FAILED(KiViewEvaluate(nullptr));
}

template <bool Straddling>
struct Mesh {
  explicit Mesh(int scale) : n(size_t(10000) * scale) {
    std::mt19937 rng(61);
    std::uniform_real_distribution<float> inside(-0.95f, 0.95f), jitter(-0.004f, 0.004f);
    std::uniform_int_distribution<int> edge(0, 3);
    world.reserve(3 * n);
    for (size_t i = 0; i < n; ++i) {
      float cx = inside(rng), cy = inside(rng);
      if (Straddling && i % 4 == 0) {  // centred on one of the four window edges
        const int e = edge(rng);
        (e < 2 ? cx : cy) = e % 2 ? 1.0f : -1.0f;
      }
      for (int k = 0; k < 3; ++k) world.push_back({cx + jitter(rng), cy + jitter(rng), 0});
    }
    ok = SetView() && KiViewGetMatrices(nullptr, matrix, nullptr) == 0;
    std::vector<KtNat32> sizes(n, 3), indices(3 * n);
    for (size_t i = 0; i < 3 * n; ++i) indices[i] = KtNat32(i);
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = world.data();
    mesh = KiPrimitiveCreateMesh(KtNat32(n), nullptr, sizes.data(), indices.data(), 1, &id, &cell);
    ok = ok && mesh && KiPrimitiveSetSidedness(mesh, 1) == 0;
    screen.resize(3 * n);
    work = double(n);
  }
  ~Mesh() {
    if (mesh) KiPrimitiveDestroy(mesh);
  }
  size_t n;
  std::vector<std::array<float, 3>> world;
  std::vector<HPoint> screen;
  KtMatrix matrix = {};
  KtPrim mesh = nullptr;
  bool ok = false;
  double work;
};

template <bool S>
void VelumClip(benchmark::State &state, Mesh<S> &m) {
  if (!m.ok) return state.SkipWithError("the mesh or the view could not be set up");
  for (auto _ : state) benchmark::DoNotOptimize(KiPrimitiveProjectAndClip(m.mesh));
}

// The six planes in the engine's order: signed distances, positive inside.
inline float Plane(int i, const HPoint &p) {
  switch (i) {
    case 0: return p[3] - p[0];
    case 1: return p[0];
    case 2: return p[1];
    case 3: return p[3] - p[1];
    case 4: return p[2];
    default: return p[3] - p[2];
  }
}

// Cuts a convex polygon by the six planes; a point on a plane is outside.
size_t ClipPolygon(HPoint *in, size_t count, HPoint *scratch) {
  HPoint *a = in, *b = scratch;
  for (int plane = 0; plane < 6 && count; ++plane) {
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
      const HPoint &p = a[i], &q = a[(i + 1) % count];
      const float dp = Plane(plane, p), dq = Plane(plane, q);
      if (dp > 0) b[out++] = p;
      if ((dp > 0) != (dq > 0)) {
        const float t = dp / (dp - dq);
        for (int k = 0; k < 4; ++k) b[out][k] = p[k] + t * (q[k] - p[k]);
        ++out;
      }
    }
    std::swap(a, b);
    count = out;
  }
  if (a != in)
    for (size_t i = 0; i < count; ++i) in[i] = a[i];
  return count;
}

template <bool S>
void PlainClip(benchmark::State &state, Mesh<S> &m) {
  if (!m.ok) return state.SkipWithError("the mesh or the view could not be set up");
  float w[16];
  for (int i = 0; i < 16; ++i) w[i] = float(m.matrix[i]);
  std::array<HPoint, 16> ring, scratch;
  for (auto _ : state) {
    for (size_t i = 0; i < 3 * m.n; ++i) {  // row vectors: p' = (x y z 1) W
      const auto &p = m.world[i];
      for (int c = 0; c < 4; ++c) m.screen[i][c] = p[0] * w[c] + p[1] * w[4 + c] + p[2] * w[8 + c] + w[12 + c];
    }
    size_t kept = 0;
    for (size_t t = 0; t < m.n; ++t) {
      for (int k = 0; k < 3; ++k) ring[k] = m.screen[3 * t + k];
      kept += ClipPolygon(ring.data(), 3, scratch.data()) != 0;
    }
    benchmark::DoNotOptimize(kept);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure straddling{"view.clip.project_and_clip_vs_plain", Unit::kItems, "triangle", ">= 0.25"};
  const Measure inside{"view.clip.project_and_clip_inside_vs_plain", Unit::kItems, "triangle", ">= 0.33"};
  for (int scale : {1, 10, 100})
    Compare(straddling, MakeData<Mesh<true>>(scale), scale, VelumClip<true>, PlainClip<true>);
  for (int scale : {1, 10, 100})
    Compare(inside, MakeData<Mesh<false>>(scale), scale, VelumClip<false>, PlainClip<false>);
  return velum_bench::Run(argc, argv, "views");
}
