// The texture-space entity's update with a layout in force against the
// reset of a bare "st layout" shader, on texture spaces over a "uv layout"
// mapping whose s offset is set (the working shader is a "concatenate" of
// the mapping and an "st layout") and as many bare "st layout" shaders,
// 100, 1,000 and 10,000 of each (x1, x10, x100), each once per iteration:
//   unchanged: KiEntityUpdate of the texture space as a client calls it
//   against KiShaderReset of the st layout. Target: within 3 times the
//   reset (ratio >= 0.33), flat in size.
//   after a write: the s offset written (0.5 and 0.25 in turn) and the
//   texture space updated, so that the type's update runs, against the
//   st layout's "s offset" written and the shader reset. For reading: the
//   update copies the mapping's arguments from its definition.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sesman_start.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_variables.h"
#include "ki/sesman.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/shader_table_start.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr KtNat32 kOffsetS = 0xD0800Au;  // the texture space's s offset
constexpr KtFloat kOffset = 0.5f;
constexpr KtFloat kOther = 0.25f;

KtData Float(KtFloat f) {
  KtData cell{};
  cell.type = KI_TYPE_FLOAT;
  cell.value.f32 = f;
  return cell;
}

// 100 x scale texture spaces with a layout, and as many bare st layouts.
struct Spaces {
  explicit Spaces(int scale) {
    const size_t n = 100 * size_t(scale);
    KtData offset = Float(kOffset);
    for (size_t i = 0; i < n; ++i) {
      KtEntity e = KiEntityCreateTextureSpace(("space " + std::to_string(i)).c_str(),
                                              KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout"));
      if (!e) break;
      entities.push_back(e);
      if (KiEntityUpdate(e, 0) == 0 || KI_FAILED(KiEntitySetVariable(e, kOffsetS, &offset))) break;
      KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "st layout");
      if (!s) break;
      layouts.push_back(s);
      KtData cell{};
      if (KI_FAILED(KiEntityGetVariable(e, kOffsetS, &cell)) || cell.value.f32 != kOffset ||
          KiEntityUpdate(e, 0) == 0 || KI_FAILED(KiShaderSetArg(s, "s offset", &offset)) ||
          KI_FAILED(KiShaderReset(s)))
        break;
      ++ready;
    }
    work = double(n);
    complete = ready == n;
  }
  ~Spaces() {
    for (KtEntity e : entities) kv_sn_entity_handle_destroy(e, 0);
    for (KtShader s : layouts) KiShaderDestroy(s);
  }
  std::vector<KtEntity> entities;
  std::vector<KtShader> layouts;
  size_t ready = 0;
  bool complete = false;
  double work = 0;
};

void VelumUpdate(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the texture spaces with a layout cannot be made");
  for (auto _ : state)
    for (KtEntity e : s.entities) {
      KtNat32 updated = KiEntityUpdate(e, 0);
      benchmark::DoNotOptimize(updated);
    }
}

void PeerReset(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the st layouts cannot be made");
  for (auto _ : state)
    for (KtShader layout : s.layouts) {
      KtStatus reset = KiShaderReset(layout);
      benchmark::DoNotOptimize(reset);
    }
}

void VelumWriteUpdate(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the texture spaces with a layout cannot be made");
  KtData values[2] = {Float(kOther), Float(kOffset)};
  size_t turn = 0;
  for (auto _ : state) {
    KtData &value = values[turn++ & 1];
    for (KtEntity e : s.entities) {
      if (KI_FAILED(KiEntitySetVariable(e, kOffsetS, &value))) return state.SkipWithError("the offset is refused");
      KtNat32 updated = KiEntityUpdate(e, 0);
      benchmark::DoNotOptimize(updated);
    }
  }
}

void PeerWriteReset(benchmark::State &state, Spaces &s) {
  if (!s.complete) return state.SkipWithError("the st layouts cannot be made");
  const KtData values[2] = {Float(kOther), Float(kOffset)};
  size_t turn = 0;
  for (auto _ : state) {
    const KtData &value = values[turn++ & 1];
    for (KtShader layout : s.layouts) {
      if (KI_FAILED(KiShaderSetArg(layout, "s offset", &value))) return state.SkipWithError("the offset is refused");
      KtStatus reset = KiShaderReset(layout);
      benchmark::DoNotOptimize(reset);
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(0);
  if (!engine.ok() || !velum_bench::StartSessionManager())
    return 1;
  const Measure update{"sesman.texture_space.update.layout_vs_st_layout_reset", Unit::kItems, "update",
                       ">= 0.33, flat in size"};
  const Measure written{"sesman.texture_space.write_update.layout_vs_st_layout_write_reset", Unit::kItems, "update"};
  for (int scale : velum_bench::kScales) {
    auto spaces = MakeData<Spaces>(scale);
    Compare(update, spaces, scale, VelumUpdate, PeerReset);
    Compare(written, spaces, scale, VelumWriteUpdate, PeerWriteReset);
  }
  return velum_bench::Run(argc, argv, "texture spaces");
}
