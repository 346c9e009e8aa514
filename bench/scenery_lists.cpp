// The scenery's lazily rebuilt primitive list against doing the same work
// by hand:
//   reading the primitives (variable 0x900003) of unchanged sceneries of
//   three parts, which only checks that nothing changed and hands out a
//   shallow copy, against copying a list kept in a variable;
//   the read after a change of the user scale (the change and the
//   shader's renewal not timed), for sceneries of 1, 3 and 30 parts, which
//   gathers the parts' primitives again and gives each the new transform,
//   against reading each part's primitive and setting a new transform on it.
// Every iteration handles 30 parts (30 sceneries of 1 part, 10 of 3, one of
// 30), so the harness's cost of pausing the clock around the change is
// spread alike over every size and the per-part figures compare the
// rebuilds alone.
// Targets: the unchanged read at most 5 times the copy; the rebuild's
// per-part time within 1.5 times across the three sizes.
#include <memory>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/geometry.h"
#include "ki/sesman.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/transform.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kPrimitives = 0x900003u, kUserScale = 0x90800Cu;

KtPrimRef ReadList(KtEntity scenery) {
  KtData cell{};
  return KiEntityGetVariable(scenery, kPrimitives, &cell) == 0 ? static_cast<KtPrimRef>(cell.value.ptr) : nullptr;
}

KtData Scale(double s) {
  KtData cell = kv_cell(KI_TYPE_DOUBLE_VECTOR);
  cell.value.d[0] = cell.value.d[1] = cell.value.d[2] = s;
  return cell;
}

constexpr int kPartsPerIteration = 30;

// A scenery of kind 0 holding n spheres as its parts, read once.
struct Scenery {
  explicit Scenery(int n) {
    scenery = KiEntityCreateScenery("bench scenery", 0);
    for (int i = 0; scenery && i < n; ++i) {
      KtEntity part = KiEntityCreatePrimitive("part", KI_PRIMITIVE_ENTITY_PREDEFINED,
                                              reinterpret_cast<void *>(uintptr_t{KI_PREDEFINED_SPHERE}));
      if (part && KiEntitySetEntity(scenery, part, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_AFTER) == 0)
        parts.push_back(part);
      else if (part)
        KiEntityDestroy(part);
    }
    stored = ReadList(scenery);
  }
  ~Scenery() {
    if (stored) KiPrimitiveReferenceDestroy(stored, 0);
    if (scenery) KiEntityDestroy(scenery);
  }
  Scenery(const Scenery &) = delete;
  Scenery &operator=(const Scenery &) = delete;
  KtEntity scenery = nullptr;
  KtPrimRef stored = nullptr;
  std::vector<KtEntity> parts;
};

// As many sceneries of n parts as make kPartsPerIteration parts.
struct Sceneries {
  explicit Sceneries(int n) {
    for (int i = 0; i < kPartsPerIteration / n; ++i) all.push_back(std::make_unique<Scenery>(n));
    work = double(all.size()) * n;
  }
  double work;
  std::vector<std::unique_ptr<Scenery>> all;
};

void VelumUnchanged(benchmark::State &state, Sceneries &s) {
  for (auto _ : state) {
    for (const auto &one : s.all) {
      KtPrimRef list = ReadList(one->scenery);
      if (!list) return state.SkipWithError("no primitives");
      KiPrimitiveReferenceDestroy(list, 0);
    }
  }
}

void PeerUnchanged(benchmark::State &state, Sceneries &s) {
  for (auto _ : state) {
    for (const auto &one : s.all) {
      KtPrimRef list = KiPrimitiveReferenceCopy(one->stored, 0);
      benchmark::DoNotOptimize(list);
      KiPrimitiveReferenceDestroy(list, 0);
    }
  }
}

void VelumRebuild(benchmark::State &state, Sceneries &s) {
  double scale = 1;
  for (auto _ : state) {
    // The change is not the rebuild: its push into the shader and the
    // shader's renewal at the next update are left out.
    state.PauseTiming();
    scale = scale == 1 ? 2 : 1;
    KtData cell = Scale(scale);
    KtStatus changed = 0;
    for (const auto &one : s.all) {
      changed |= KiEntitySetVariable(one->scenery, kUserScale, &cell);
      KiEntityUpdate(one->scenery, 0);
    }
    state.ResumeTiming();
    if (changed != 0) return state.SkipWithError("no scale");
    for (const auto &one : s.all) {
      KtPrimRef list = ReadList(one->scenery);
      if (!list) return state.SkipWithError("no primitives");
      KiPrimitiveReferenceDestroy(list, 0);
    }
  }
}

void PeerRebuild(benchmark::State &state, Sceneries &s) {
  double scale = 1;
  std::vector<KtPrim> prims;
  for (auto _ : state) {
    state.PauseTiming();  // as velum's side pauses for its change
    scale = scale == 1 ? 2 : 1;
    state.ResumeTiming();
    for (const auto &one : s.all) {
      KtTransform t = KiTransformCreate();
      KiTransformScale(t, scale, scale, scale);
      prims.clear();
      for (KtEntity part : one->parts) {
        KtData cell{};
        if (KiEntityGetVariable(part, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &cell) != 0) continue;
        auto p = static_cast<KtPrim>(cell.value.ptr);
        KiPrimitiveSetTransform(p, t);
        prims.push_back(p);
      }
      KiTransformDestroy(t);
      benchmark::DoNotOptimize(prims.data());
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager(velum_bench::Notices::kQuiet))
    return 1;
  const Measure unchanged{"sesman.scenery.read_unchanged", Unit::kItems, "part", "at most 5x the list copy"};
  Compare(unchanged, MakeData<Sceneries>(3), 3, VelumUnchanged, PeerUnchanged);
  const Measure rebuild{"sesman.scenery.rebuild", Unit::kItems, "part", "per part within 1.5x across sizes"};
  for (int parts : {1, 3, 30}) Compare(rebuild, MakeData<Sceneries>(parts), parts, VelumRebuild, PeerRebuild);
  return velum_bench::Run(argc, argv, "scenery lists");
}
