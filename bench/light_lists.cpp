// The light list a session view reads from a studio tree against copying as
// many shader references, on trees of 10, 100 and 1,000 positional lights
// (x1, x10, x100) in three levels: a top studio, branch studios of up to
// ten leaf studios, leaf studios of ten lights each.
//   velum: the top studio's light-list variable read as a view reads it
//   (each light's working shader brought up to date and placed, its shadow
//   settings applied, intensities scaled) and the list released.
//   peer: a shader-reference list of as many light shaders copied and
//   released. Target: per-light time flat across sizes (the ratio within
//   1.5 times of the x1 ratio).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/sesman.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "support/shader_prototypes.h"
#include "support/shader_table_start.h"
#include "system/kit/cells.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr int kPerStudio = 10;

KtEntity Studio(const std::string &name, KtEntity parent) {
  KtEntity s = KiEntityCreateLightStudio(name.c_str(), KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  if (s && parent && KI_FAILED(KiEntitySetEntity(parent, s, nullptr, 0))) return nullptr;
  return s;
}

struct Tree {
  explicit Tree(int scale) {
    const int lights = kPerStudio * scale;
    top = Studio("top", nullptr);
    KtEntity branch = nullptr, leaf = nullptr;
    for (int i = 0; top && i < lights; ++i) {
      if (i % (kPerStudio * kPerStudio) == 0 && !(branch = Studio("branch " + std::to_string(i), top))) break;
      if (i % kPerStudio == 0 && !(leaf = Studio("leaf " + std::to_string(i), branch))) break;
      KtEntity l = KiEntityCreateLight(("light " + std::to_string(i)).c_str(), KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point"));
      if (!l || KI_FAILED(KiEntitySetEntity(leaf, l, nullptr, 0))) break;
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
      if (!s) break;
      shaders.push_back(s);
    }
    peer = KiShaderListCreate(static_cast<KtInt32>(shaders.size()), shaders.data());
    KtData cell{};
    complete = shaders.size() == size_t(lights) && peer &&
               KiEntityGetVariable(top, KI_LIGHT_STUDIO_VAR_LIGHT_LISTS, &cell) == KI_STATUS_OK && cell.value.ptr;
    if (cell.value.ptr) KiShaderReferenceDestroy(static_cast<KtShaderRef>(cell.value.ptr), 0);
    work = double(lights);
  }
  ~Tree() {
    if (top) KiEntityDestroy(top);
    KiShaderReferenceDestroy(peer, 0);
    for (KtShader s : shaders) KiShaderDestroy(s);
  }
  KtEntity top = nullptr;
  std::vector<KtShader> shaders;
  KtShaderRef peer = nullptr;
  bool complete = false;
  double work = 0;
};

void VelumLists(benchmark::State &state, Tree &t) {
  if (!t.complete) return state.SkipWithError("the studio tree cannot be made or read");
  for (auto _ : state) {
    KtData cell{};
    if (KiEntityGetVariable(t.top, KI_LIGHT_STUDIO_VAR_LIGHT_LISTS, &cell) != KI_STATUS_OK)
      return state.SkipWithError("the light list is refused");
    KiShaderReferenceDestroy(static_cast<KtShaderRef>(cell.value.ptr), 0);
  }
}

void PeerCopy(benchmark::State &state, Tree &t) {
  if (!t.complete) return state.SkipWithError("the shader list cannot be made");
  for (auto _ : state) {
    KtShaderRef copy = KiShaderReferenceCopy(t.peer, 0);
    benchmark::DoNotOptimize(copy);
    KiShaderReferenceDestroy(copy, 0);
  }
}

// The positional light, registered between the engine's start and the
// session manager's so that the table's entry of it is in force.
bool RegisterPoint() {
  const KtData point = kv_cell(KI_TYPE_POINT), colour = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
  return velum_test::RegisterPrototype(KI_SHADER_CLASS_LIGHT, "point", {0x5060300u, 0x8030300u},
                                       {{"intensity", kv_cell_float(1)},
                                        {"colour", colour},
                                        {"location", point},
                                        {"shadows", kv_cell_boolean(0)},
                                        {"shadow resolution", kv_cell_int32(128)}}) == KI_STATUS_OK;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !RegisterPoint() || !velum_bench::StartSessionManager())
    return 1;
  const Measure lists{"sesman.light_lists.three_levels_vs_reference_copy", Unit::kItems, "light",
                      "flat in size: within 1.5x of the x1 ratio"};
  for (int scale : velum_bench::kScales) Compare(lists, MakeData<Tree>(scale), scale, VelumLists, PeerCopy);
  return velum_bench::Run(argc, argv, "light lists");
}
