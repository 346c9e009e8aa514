// The session manager's primitive lists and predefined geometry against
// the standard library doing the same work:
//   adding, removing and toggling 1,000 x scale primitives against a list
//   of as many (kv_sn_prim_list_edit_list, hash-set membership, order
//   kept), per primitive, against a std::vector edited through a
//   std::unordered_set;
//   a level-4 sphere from kv_sn_geometry_create (512 vertices with
//   positions, normals, parametric values, 930 polygons), against filling
//   the same positions and normals into a std::vector.
// Targets: the edits' per-primitive cost at most 12 times per tenfold
// (linear in size, not quadratic); the sphere within 5 times the fill.
// Primitives are made and the lists built outside the timed part.
#include <cmath>
#include <numbers>
#include <unordered_set>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/sesman.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive_list/plist_sets.h"
#include "support/shader_table_start.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

KtPrim Square() { return kv_sn_geometry_create(KI_GEOMETRY_KIND_RECTANGLE, 0, 1, 1, 0, 0, nullptr); }

// 2n primitives: the list's n, then n others.
struct Sizes {
  explicit Sizes(int scale) : n(1000 * size_t(scale)), work(double(n)) {
    for (size_t i = 0; i < 2 * n; ++i) prims.push_back(Square());
  }
  ~Sizes() {
    for (KtPrim p : prims) KiPrimitiveDestroy(p);
  }
  size_t n;
  double work;
  std::vector<KtPrim> prims;
};

KtPrimRef List(const std::vector<KtPrim> &prims, size_t from, size_t count) {
  KtPrimRef list = nullptr;
  for (size_t i = from; i < from + count; ++i) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prims[i]));
  return list;
}

// What each operation is given: add the others, remove the list's own,
// toggle half of each.
size_t GivenFrom(KtNat32 operation, size_t n) {
  return operation == KV_SN_EDIT_ADD ? n : operation == KV_SN_EDIT_REMOVE ? 0 : n / 2;
}

void VelumEdit(benchmark::State &state, Sizes &s, KtNat32 operation) {
  for (auto _ : state) {
    state.PauseTiming();
    KtPrimRef cell = List(s.prims, 0, s.n), given = List(s.prims, GivenFrom(operation, s.n), s.n);
    state.ResumeTiming();
    if (KI_FAILED(kv_sn_prim_list_edit_list(&cell, operation, given, nullptr, nullptr)))
      return state.SkipWithError("an edit failed");
    state.PauseTiming();
    KiPrimitiveReferenceDestroy(cell, 0);
    state.ResumeTiming();
  }
}

void PeerEdit(benchmark::State &state, Sizes &s, KtNat32 operation) {
  const size_t from = GivenFrom(operation, s.n);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<KtPrim> cell(s.prims.begin(), s.prims.begin() + long(s.n));
    std::vector<KtPrim> given(s.prims.begin() + long(from), s.prims.begin() + long(from + s.n));
    state.ResumeTiming();
    std::unordered_set<KtPrim> held(cell.begin(), cell.end()), out;
    std::vector<KtPrim> added;
    for (KtPrim p : given) {
      if (!held.count(p)) added.push_back(p);
      else if (operation != KV_SN_EDIT_ADD) out.insert(p);
    }
    if (operation != KV_SN_EDIT_ADD) std::erase_if(cell, [&](KtPrim p) { return out.count(p) != 0; });
    if (operation != KV_SN_EDIT_REMOVE) cell.insert(cell.end(), added.begin(), added.end());
    benchmark::DoNotOptimize(cell.data());
  }
}

template <KtNat32 Operation>
void VelumEditOf(benchmark::State &state, Sizes &s) { VelumEdit(state, s, Operation); }
template <KtNat32 Operation>
void PeerEditOf(benchmark::State &state, Sizes &s) { PeerEdit(state, s, Operation); }

struct Sphere {
  explicit Sphere(int) {}
  double work = 1;
};

void VelumSphere(benchmark::State &state, Sphere &) {
  for (auto _ : state) {
    KtPrim p = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1, 0, 0, 0, nullptr);
    if (!p) return state.SkipWithError("no sphere");
    state.PauseTiming();
    KiPrimitiveDestroy(p);
    state.ResumeTiming();
  }
}

void PeerSphere(benchmark::State &state, Sphere &) {
  for (auto _ : state) {
    std::vector<float> positions, normals;
    for (int i = 0; i < 16; ++i)
      for (int k = 0; k < 32; ++k) {
        const double th = 2 * std::numbers::pi * k / 31, ph = std::numbers::pi * i / 15;
        const float n[3] = {float(std::sin(ph) * std::cos(th)), float(std::sin(ph) * std::sin(th)), float(-std::cos(ph))};
        positions.insert(positions.end(), n, n + 3);
        normals.insert(normals.end(), n, n + 3);
      }
    benchmark::DoNotOptimize(positions.data());
    benchmark::DoNotOptimize(normals.data());
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager(velum_bench::Notices::kQuiet))
    return 1;
  const char *target = "per primitive at most 12x per tenfold";
  const Measure add{"sesman.prim_list.add", Unit::kItems, "primitive", target};
  const Measure remove{"sesman.prim_list.remove", Unit::kItems, "primitive", target};
  const Measure toggle{"sesman.prim_list.toggle", Unit::kItems, "primitive", target};
  for (int scale : velum_bench::kScales) {
    auto sizes = MakeData<Sizes>(scale);
    Compare(add, sizes, scale, VelumEditOf<KV_SN_EDIT_ADD>, PeerEditOf<KV_SN_EDIT_ADD>);
    Compare(remove, sizes, scale, VelumEditOf<KV_SN_EDIT_REMOVE>, PeerEditOf<KV_SN_EDIT_REMOVE>);
    Compare(toggle, sizes, scale, VelumEditOf<KV_SN_EDIT_TOGGLE>, PeerEditOf<KV_SN_EDIT_TOGGLE>);
  }
  const Measure sphere{"sesman.geometry.sphere", Unit::kItems, "sphere", "within 5x of filling the arrays"};
  Compare(sphere, MakeData<Sphere>(1), 1, VelumSphere, PeerSphere);
  return velum_bench::Run(argc, argv, "primitive lists");
}
