// The environment entity's cube fetched as a variable against copying a
// plain list of shared handles:
//   KiEntityGetVariable of the cube variable of a fixed cube map whose cube
//   is already built, each answer a fresh list of the six squares that the
//   caller destroys again, against copying (and dropping) a six-entry
//   std::vector of std::shared_ptr handles.
// Target: a fetch within 20 times the copy (ratio >= 0.05). 10,000 fetches
// per iteration; the scales only repeat the work on the one cube.
#include <memory>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "support/shader_table_start.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kFetches = 10000;
constexpr KtNat32 kCubeVar = 0xE0000Fu;  // the environment's cube list

// The squares of a list from its first node (the list names its last).
size_t Count(KtPrimRef list) {
  size_t n = 0;
  for (KtPrimRef r = list; r;) {
    r = r->next;
    ++n;
    if (r == list) break;
  }
  return n;
}

struct Cube {
  explicit Cube(int scale) {
    // The faces name no image files, which the build reports: quietly.
    kv_sn_notify_set_handler(nullptr, &velum_bench::QuietNotices);
    entity = KiEntityCreateEnvironment("bench environment", KiInterfaceCreate("fixed cube map"));
    KtData cell{};
    // The first fetch builds the cube; later fetches copy the built list.
    if (entity && !KI_FAILED(KiEntityGetVariable(entity, kCubeVar, &cell)) && cell.value.ptr) {
      squares = Count(static_cast<KtPrimRef>(cell.value.ptr));
      KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(cell.value.ptr), 0);
    }
    kv_sn_notify_set_handler(nullptr, nullptr);
    for (int i = 0; i < 6; ++i) handles.push_back(std::make_shared<int>(i));
    work = double(kFetches) * scale;
    fetches = kFetches * size_t(scale);
  }
  ~Cube() {
    if (entity) KiEntityDestroy(entity);
  }
  KtEntity entity = nullptr;
  size_t squares = 0;
  std::vector<std::shared_ptr<int>> handles;
  size_t fetches = 0;
  double work = 0;
};

void VelumFetch(benchmark::State &state, Cube &c) {
  if (c.squares != 6) return state.SkipWithError("the cube is not six squares");
  KtData cell{};
  for (auto _ : state)
    for (size_t i = 0; i < c.fetches; ++i) {
      KiEntityGetVariable(c.entity, kCubeVar, &cell);
      benchmark::DoNotOptimize(cell.value.ptr);
      KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(cell.value.ptr), 0);
    }
}

void PeerCopy(benchmark::State &state, Cube &c) {
  for (auto _ : state)
    for (size_t i = 0; i < c.fetches; ++i) {
      std::vector<std::shared_ptr<int>> copy = c.handles;
      benchmark::DoNotOptimize(copy.data());
    }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);  // every module: the cube's squares need geometry and materials
  if (!engine.ok() || !velum_bench::StartSessionManager())
    return 1;
  const Measure fetch{"sesman.environment.cube.fetch", Unit::kItems, "fetch", ">= 0.05"};
  for (int scale : velum_bench::kScales) Compare(fetch, MakeData<Cube>(scale), scale, VelumFetch, PeerCopy);
  return velum_bench::Run(argc, argv, "environment cube");
}
