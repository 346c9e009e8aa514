// Model states over scenes of 10^3, 10^4 and 10^5 primitives (the
// geometry model's) sharing 100 materials:
//   kishader.model_state.compare_vs_store: comparing two stored states of
//     the scene against storing one (compare time over store time at most
//     1: ratio >= 1);
//   kishader.model_state.growth: storing and comparing two states of the
//     scene against doing the same ten times on a scene a tenth its size
//     (growth per 10x at most 12 times: ratio >= 0.83; the growth is 10 /
//     ratio).
// Times are per primitive.
#include <vector>

#include "bench_support.h"
#include "ki/geometry_services.h"
#include "ki/shading_material.h"
#include "ki/shading_model_state.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kMaterials = 100;

// A scene of count primitives tagged 1..count, materials shared round robin.
struct Scene {
  explicit Scene(size_t count) {
    const KtNat32 ids[] = {KI_PROP_PRIM_MATERIAL};
    KtContents contents = KiContentsMatch(1, ids);
    for (size_t m = 0; m < kMaterials; ++m) {
      materials.push_back(KiMaterialCreate());
      KtFloat c[3] = {KtFloat(m) / kMaterials, 0.5f, 0.25f};
      KiMaterialSetColour(materials.back(), c);
    }
    for (size_t i = 0; i < count; ++i) {
      KtPrim p = KiPrimitiveCreate(contents, KI_PRIM_KIND_MESH);
      KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(i + 1)));
      KiPrimitiveSetMaterial(p, materials[i % kMaterials]);
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    }
  }
  ~Scene() {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 1);
    for (KtMaterial m : materials) KiMaterialDestroy(m);
  }
  KtModelState Store() const {
    KiPrimitiveListSet(list);
    KtModelState s = KiModelStateCreate();
    if (s && KiModelStateStore(s, KI_MODEL_STATE_STORE_ALL, nullptr)) {
      KiModelStateDestroy(s);
      return nullptr;
    }
    return s;
  }
  std::vector<KtMaterial> materials;
  KtPrimRef list = nullptr;
};

bool StoreAndCompare(const Scene &scene) {
  KtModelState a = scene.Store(), b = scene.Store();
  KtData result{};
  const bool ok = a && b && KiModelStateCompare(a, b, 0, 0, nullptr, &result) == 0 &&
                  result.value.n32 == KI_MODEL_STATE_SAME;
  if (a) KiModelStateDestroy(a);
  if (b) KiModelStateDestroy(b);
  return ok;
}

struct Stored {
  explicit Stored(int scale) : scene(size_t(1000) * scale), work(1000.0 * scale) {
    left = scene.Store();
    right = scene.Store();
  }
  ~Stored() {
    if (left) KiModelStateDestroy(left);
    if (right) KiModelStateDestroy(right);
  }
  Scene scene;
  double work;
  KtModelState left = nullptr, right = nullptr;
};

void VelumCompare(benchmark::State &state, Stored &s) {
  if (!s.left || !s.right) return state.SkipWithError("store failed");
  for (auto _ : state) {
    KtData result{};
    if (KiModelStateCompare(s.left, s.right, 0, 0, nullptr, &result) || result.value.n32 != KI_MODEL_STATE_SAME)
      return state.SkipWithError("states differ");
  }
}

void PeerStore(benchmark::State &state, Stored &s) {
  for (auto _ : state) {
    KtModelState one = s.scene.Store();
    if (!one) return state.SkipWithError("store failed");
    KiModelStateDestroy(one);
  }
}

struct Sizes {
  explicit Sizes(int scale) : big(size_t(1000) * scale), small(size_t(100) * scale), work(1000.0 * scale) {}
  Scene big, small;
  double work;
};

void VelumBig(benchmark::State &state, Sizes &s) {
  for (auto _ : state)
    if (!StoreAndCompare(s.big)) return state.SkipWithError("store or compare failed");
}

void TenSmall(benchmark::State &state, Sizes &s) {
  for (auto _ : state)
    for (int round = 0; round < 10; ++round)
      if (!StoreAndCompare(s.small)) return state.SkipWithError("store or compare failed");
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SHADING);
  if (!engine.ok()) return 1;
  const Measure compare{"kishader.model_state.compare_vs_store.self", Unit::kItems, "primitive", ">= 1"};
  const Measure growth{"kishader.model_state.growth.self", Unit::kItems, "primitive", ">= 0.83, growth 10 / ratio <= 12"};
  for (int scale : velum_bench::kScales) {
    Compare(compare, MakeData<Stored>(scale), scale, VelumCompare, PeerStore);
    if (scale > 1) Compare(growth, MakeData<Sizes>(scale), scale, VelumBig, TenSmall);
  }
  return velum_bench::Run(argc, argv, "kishader_model_state");
}
