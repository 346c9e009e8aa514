// The session manager's two general containers against the standard
// library doing the same bookkeeping:
//   appending 1,000 x scale children to a directory (kv_sn_entity_place,
//   which links after the last child), per child, against std::list
//   push_back of as many pointers;
//   destroying 1,000 x scale targets that one reference each holds (the
//   reference is told, forgets its target and stays), per target, against
//   std::unordered_map::find of as many keys.
// Targets: the per-element cost of the x100 line within 1.5 times the x1
// line (the directory keeps its last child, the references are indexed by
// target, so neither walk grows with the container). The entities are made
// and the containers emptied outside the timed part.
#include <cstdio>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_reference.h"
#include "ki/sesman.h"
#include "support/shader_table_start.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

struct Sizes {
  explicit Sizes(int scale) : n(1000 * size_t(scale)), work(double(n)) {}
  size_t n;
  double work;
};

std::vector<KtEntity> Loose(size_t n, const char *stem) {
  std::vector<KtEntity> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = KiEntityCreateDirectory((stem + std::to_string(i)).c_str(), 0);
  return out;
}

void VelumAppend(benchmark::State &state, Sizes &s) {
  for (auto _ : state) {
    state.PauseTiming();
    KtEntity top = KiEntityCreateDirectory("top", 0);
    const std::vector<KtEntity> children = Loose(s.n, "child ");
    state.ResumeTiming();
    for (KtEntity c : children)
      if (kv_sn_entity_place(top, c) != KI_STATUS_OK) return state.SkipWithError("a place failed");
    state.PauseTiming();
    KiEntityDestroy(top);
    state.ResumeTiming();
  }
}

void PeerAppend(benchmark::State &state, Sizes &s) {
  std::vector<int> items(s.n);
  for (auto _ : state) {
    std::list<int *> list;
    for (int &i : items) list.push_back(&i);
    benchmark::DoNotOptimize(list.back());
    state.PauseTiming();
    list.clear();
    state.ResumeTiming();
  }
}

void VelumDestroyTargets(benchmark::State &state, Sizes &s) {
  for (auto _ : state) {
    state.PauseTiming();
    KtEntity top = KiEntityCreateDirectory("top", 0);
    KtEntity refs = KiEntityCreateDirectory("references", 0);
    kv_sn_entity_place(top, refs);
    const std::vector<KtEntity> targets = Loose(s.n, "target ");
    for (KtEntity t : targets) {
      kv_sn_entity_place(top, t);
      kv_sn_entity_place(refs, kv_sn_reference_create(nullptr, 0, t));
    }
    state.ResumeTiming();
    for (KtEntity t : targets)
      if (KI_FAILED(KiEntityDestroy(t))) return state.SkipWithError("a destroy failed");
    state.PauseTiming();
    KiEntityDestroy(top);
    state.ResumeTiming();
  }
}

void PeerDestroyTargets(benchmark::State &state, Sizes &s) {
  std::vector<int> keys(s.n);
  std::unordered_map<const int *, int> index;
  for (int &k : keys) index.emplace(&k, 1);
  for (auto _ : state)
    for (const int &k : keys) benchmark::DoNotOptimize(index.find(&k));
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager())
    return 1;
  const Measure append{"sesman.directory.append", Unit::kItems, "child", "per child flat in size within 1.5x"};
  const Measure destroy{"sesman.reference.destroy_target", Unit::kItems, "target", "per target flat in size within 1.5x"};
  for (int scale : velum_bench::kScales) {
    auto sizes = MakeData<Sizes>(scale);
    Compare(append, sizes, scale, VelumAppend, PeerAppend);
    Compare(destroy, sizes, scale, VelumDestroyTargets, PeerDestroyTargets);
  }
  return velum_bench::Run(argc, argv, "entity containers");
}
