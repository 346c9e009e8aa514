// Merging meshes for real-time display: PrimList::MergeMeshes over n
// strips of 10 quads (10^3-10^5 polygons) against a plain copy of the same
// primitives' vertices (their positions read record by record from the
// vertex rings into one array), on freshly built primitives each round
// (building is not timed). Target <= 3x; the ratio should stay level as
// the count grows. Prints ours over the peer's, medians of the rounds.
//   velum_bench_vl_session [rounds]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/poly.h"
#include "ki/sesman.h"
#include "support/shader_table_start.h"
#include "velum/vl_prim.h"

namespace {

constexpr KtNat32 kQuads = 10;

KtPrim Strip(float z) {
  std::vector<float> points;
  for (KtNat32 i = 0; i <= kQuads; ++i)
    for (float y : {0.0f, 1.0f}) points.insert(points.end(), {float(i), y, z});
  std::vector<KtNat32> sizes(kQuads, 4), faces;
  for (KtNat32 i = 0; i < kQuads; ++i) faces.insert(faces.end(), {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = points.data();
  return KiPrimitiveCreateMesh(kQuads, nullptr, sizes.data(), faces.data(), 1, ids, &cell);
}

void CopyVertices(KtPrim p, std::vector<float> &out) {
  KtData cell{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell) != 0 || !cell.value.ptr) return;
  KtVert first;
  std::memcpy(&first, cell.value.ptr, sizeof first);
  for (KtVert v = first; v;) {
    KtData world{}, next{};
    if (KiVertexGetProperty(p, v, KI_PROP_VERT_WORLD, &world) != 0) return;
    const float *f = static_cast<const float *>(world.value.ptr);
    out.insert(out.end(), f, f + 3);
    if (KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &next) != 0 || !next.value.ptr) return;
    std::memcpy(&v, next.value.ptr, sizeof v);
    if (v == first) return;
  }
}

double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round of each; false when the merge did not come down to one primitive.
bool Round(int strips, double &ours, double &theirs) {
  std::vector<KtPrim> prims;
  for (int i = 0; i < strips; ++i) prims.push_back(Strip(float(i)));
  std::vector<float> copy;
  auto start = std::chrono::steady_clock::now();
  for (KtPrim p : prims) CopyVertices(p, copy);
  theirs = Seconds(start);
  velum::PrimList list;
  for (KtPrim p : prims) list.AddPrim(new velum::Prim(p));
  start = std::chrono::steady_clock::now();
  list.MergeMeshes(0);
  ours = Seconds(start);
  const bool one = list.Length() == 1 && copy.size() == size_t(strips) * 2 * (kQuads + 1) * 3;
  for (KtPrim p : prims)
    if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED)) KiPrimitiveDestroy(p);  // the emptied ones
  return one;
}

}  // namespace

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  velum_bench::Engine engine(0);
  if (!engine.ok() || KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)) != 0) {
    std::printf("vl session: the engine did not start\n");
    return 1;
  }
  bool merged = true;
  for (int strips : {100, 1000, 10000}) {
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
      double a = 0, b = 0;
      merged &= Round(strips, a, b);
      ours.push_back(a), theirs.push_back(b);
    }
    std::printf("MergeMeshes / vertex copy, %d polygons: %.3f (target <= 3)\n", strips * int(kQuads),
                Median(ours) / Median(theirs));
  }
  if (!merged) std::printf("vl session: a merge did not give one primitive\n");
  return 0;
}
