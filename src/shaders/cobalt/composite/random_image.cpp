/*
** "wrapped random image": one of up to five colour shaders, under one of
** four mirrorings of (s, t), chosen by "selector" alone. A pattern that
** sets the selector per tile (and runs this shader's uniforms) shows one
** image per tile, mirrored one of four ways. With n shaders set, v =
** floor(4 n selector) picks image v mod n and mirroring v / n (none, s, t,
** both); "variants count" reads 4 n.
**
** Registration: main thread, start-up. Uniforms outside rendering, or under
** the lock of the parent that sets the selector; shading on any render
** thread (it mirrors the thread's own (s, t) between a push and a pop).
*/
#include <cmath>
#include <iterator>

#include "ki/cobalt_ids.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "shaders/cobalt/composite/shader_nesting.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kAnyColour[] = {KI_SHADER_CAPABILITY_COLOUR};

constexpr ParamSpec kParams[] = {
    FloatParam(kLocal, "selector", 0, KI_VERSION_KERO75, 58, Limits(0, 1)),
    ShaderParam("image 1 shader", KI_VERSION_KERO75, 59, kAnyColour),
    ShaderParam("image 2 shader", KI_VERSION_KERO75, 60, kAnyColour),
    ShaderParam("image 3 shader", KI_VERSION_KERO75, 61, kAnyColour),
    ShaderParam("image 4 shader", KI_VERSION_KERO75, 62, kAnyColour),
    ShaderParam("image 5 shader", KI_VERSION_KERO75, 63, kAnyColour),
    Local(kLocal, "variants count", NoValue(), KI_VERSION_KERO75, 64, KI_TYPE_NAT32).with_range(Limits(0, 20)),
};
constexpr ParamIndices kArg{kParams};
constexpr KtNat32 kFirstImage = kArg("image 1 shader");
constexpr int kImages = 5;

enum class Slot { chosen, s_factor, t_factor, count };
constexpr UniformSpec kUniforms[] = {Internal(KI_TYPE_SHADER), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<Slot>() == std::size(kUniforms));

// An output the uniforms write: the cell itself, with no change recorded.
void put_variants(KtShaderData &d, KtNat32 n) noexcept {
  KtData &c = ArgCell(d, kArg("variants count"));
  c.type = KI_TYPE_NAT32, c.value.n32 = n;
}

KtStatus random_image_uniforms(KtShaderData &d) noexcept {
  KtShader set[kImages];
  KtNat32 n = 0;
  for (int i = 0; i < kImages; ++i) {
    const KtData &c = d.args[kFirstImage + i];
    if (c.type == KI_TYPE_SHADER && c.value.ptr) set[n++] = static_cast<KtShader>(c.value.ptr);
  }
  KtData &chosen = UniformCell(d, Slot::chosen);
  chosen.type = KI_TYPE_SHADER;
  if (n == 0) {
    chosen.value.ptr = nullptr;
    put_variants(d, 0);
    return KI_STATUS_OK;
  }
  put_variants(d, 4 * n);
  // The selector is 0 to 1 by its range; anything else is held there
  // before the conversion.
  const KtFloat scaled = std::floor(static_cast<KtFloat>(4 * n) * ArgFloat(d, kArg("selector")));
  const KtNat32 v = scaled >= 0 && scaled <= 4.0f * n ? static_cast<KtNat32>(scaled) : 0;
  chosen.value.ptr = set[v % n];
  const KtNat32 k = v / n;
  for (auto [slot, mirrored] : {std::pair{Slot::s_factor, k % 2 == 1}, std::pair{Slot::t_factor, k == 2 || k == 3}}) {
    KtData &f = UniformCell(d, slot);
    f.type = KI_TYPE_FLOAT, f.value.f32 = mirrored ? -1.0f : 1.0f;
  }
  return KI_STATUS_OK;
}

KtStatus random_image_shade(ShadeContext &c) noexcept {
  auto *chosen = UniformPointer<struct _KtShader>(c.data, Slot::chosen);
  const cobalt_nesting::Nesting nesting;
  if (!chosen || !nesting.allowed) return KI_STATUS_OK;
  const KtFloat fs = UniformFloat(c.data, Slot::s_factor), ft = UniformFloat(c.data, Slot::t_factor);
  KiShaderPushEnvironment();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtFloat kept[3] = {0, 0, 0};
  if (g) {
    g->t *= ft, g->s *= fs;
    KiShaderExecute(chosen);
    for (int i = 0; i < 3; ++i) kept[i] = g->Co[i];
  }
  KiShaderPopEnvironment();
  if (g) {
    auto &out = *static_cast<KtShaderGlobals *>(c.globals);
    for (int i = 0; i < 3; ++i) out.Co[i] = kept[i];
  }
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Co", "s", "t"};

constexpr ShaderSpec kSpec = ShaderRow("wrapped random image", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO75,
                                       {1, 0, 3, 35, 16, 0, 0, 0, 0, 0}, kParams, {}, kUniforms, kGlobals,
                                       {.shade = ShadeEntry<random_image_shade>,
                                        .uniforms = DataEntry<random_image_uniforms>,
                                        .load = NothingToDo,
                                        .unload = NothingToDo});

}  // namespace

KV_SHADER_ENTRIES(wrapped_random_image_colour, kSpec)
KtStatus kvs_wrapped_random_image_colour() noexcept { return RegisterShader(KV_SHADER(wrapped_random_image_colour)); }
