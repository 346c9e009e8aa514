// The material entity's update after one component argument changed,
// against the reset of that component's shader alone, on 100, 1,000 and
// 10,000 materials of the engine's default engine material (x1, x10, x100)
// and as many bare "plain" colour shaders, each once per iteration:
//   velum: the colour component's "colour" written (two values in turn)
//   through the entity action and the material updated as a client calls
//   it (KiEntityUpdate), so that the component's working shader is rebuilt
//   and set into the engine material with its change bits;
//   peer: the bare shader's "colour" written and the shader reset.
// Target: within twice the reset (ratio >= 0.5).
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/shading_material.h"
#include "ki/sesman.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/shader_prototypes.h"
#include "support/shader_table_start.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kColourPart = 0x300004u;  // the material's colour component

KtData Colour(KtFloat red) {
  KtData cell{};
  cell.type = KI_TYPE_COLOUR;
  cell.value.f[0] = red;
  cell.value.f[1] = cell.value.f[2] = 0.5f;
  return cell;
}

// 100 x scale materials, their colour components, and as many bare colours.
struct Materials {
  explicit Materials(int scale) {
    const size_t n = 100 * size_t(scale);
    index = KiShaderStringGetIndex("colour", "plain", "colour");
    for (size_t i = 0; index && i < n; ++i) {
      KtEntity e = KiEntityCreateMaterial(("material " + std::to_string(i)).c_str(), KiMaterialCreate());
      if (!e) break;
      materials.push_back(e);
      KtData part{};
      if (KiEntityUpdate(e, 0) == 0 || KI_FAILED(KiEntityGetVariable(e, kColourPart, &part)) || !part.value.ptr) break;
      parts.push_back(static_cast<KtEntity>(part.value.ptr));
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
      if (!s) break;
      shaders.push_back(s);
      KtData value = Colour(0.25f);
      if (KI_FAILED(KiShaderSetArg(s, "colour", &value)) || KI_FAILED(KiShaderReset(s))) break;
    }
    work = double(n);
    complete = shaders.size() == n;
  }
  ~Materials() {
    for (KtEntity e : materials) KiEntityDestroy(e);
    for (KtShader s : shaders) KiShaderDestroy(s);
  }
  KtNat32 index = 0;  // the "colour" argument of "plain"
  std::vector<KtEntity> materials, parts;
  std::vector<KtShader> shaders;
  bool complete = false;
  double work = 0;
};

void VelumUpdate(benchmark::State &state, Materials &m) {
  if (!m.complete) return state.SkipWithError("the materials and their colour components cannot be made");
  KtData values[2] = {Colour(0.75f), Colour(0.25f)};
  size_t turn = 0;
  for (auto _ : state) {
    KtData &value = values[turn++ & 1];
    for (size_t i = 0; i < m.materials.size(); ++i) {
      if (KI_FAILED(KiEntityAction(m.parts[i], KI_ENTITY_ACTION_ARGUMENT_SET, m.index, &value)))
        return state.SkipWithError("the colour is refused");
      KtNat32 updated = KiEntityUpdate(m.materials[i], 0);
      benchmark::DoNotOptimize(updated);
    }
  }
}

void PeerReset(benchmark::State &state, Materials &m) {
  if (!m.complete) return state.SkipWithError("the colour shaders cannot be made");
  const KtData values[2] = {Colour(0.75f), Colour(0.25f)};
  size_t turn = 0;
  for (auto _ : state) {
    const KtData &value = values[turn++ & 1];
    for (KtShader s : m.shaders) {
      if (KI_FAILED(KiShaderSetArg(s, "colour", &value))) return state.SkipWithError("the colour is refused");
      KtStatus reset = KiShaderReset(s);
      benchmark::DoNotOptimize(reset);
    }
  }
}

// The transparency and displacement a default engine material holds,
// standing in until their library lands, so that every component exists
// and an update completes.
bool RegisterNones() {
  for (KtNat32 shader_class : {KI_SHADER_CLASS_TRANSPARENCY, KI_SHADER_CLASS_DISPLACEMENT}) {
    if (KiShaderPrototypeFindFromName(shader_class, "none")) continue;
    if (velum_test::RegisterPrototype(shader_class, "none", {0x5060300u, 0x8030300u}, {}) != 0) return false;
    // The interface takes a component by the ordinal of its class.
    if (KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(shader_class, "none"),
                                       shader_class - KI_SHADER_CLASS_COLOUR) != 0)
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !RegisterNones() || !velum_bench::StartSessionManager()) return 1;
  const Measure update{"sesman.material.update_after_argument.vs_component_reset", Unit::kItems, "material",
                       ">= 0.5"};
  for (int scale : velum_bench::kScales) Compare(update, MakeData<Materials>(scale), scale, VelumUpdate, PeerReset);
  return velum_bench::Run(argc, argv, "material updates");
}
