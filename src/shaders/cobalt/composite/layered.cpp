/*
** "layered": a base colour shader and up to five layers over it, each
** layer given the colour built so far as its "Ci" and its "Co" taken as
** the new colour. The layers take only overpainting colours ("wrapped
** paint splat"). Its flag word 0 (whether texture coordinates are needed)
** combines the sub-shaders' own.
**
** A sub-shader whose arguments lead back to this instance is refused at
** reset (its reset and execution would never end) and is neither reset
** nor run; a chain of composites nested too deep is not shaded.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading on any render thread (it runs the sub-shaders on the thread's
** own globals).
*/
#include <algorithm>

#include "ki/cobalt_ids.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shader_kit_params.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "shaders/cobalt/composite/shader_nesting.h"
#include "shaders/cobalt/support/cobalt_private.h"

namespace {

constexpr KtNat32 kAnyColour[] = {KI_SHADER_CAPABILITY_COLOUR};
constexpr KtNat32 kOverpaint[] = {KI_COBALT_CAPABILITY_OVERPAINT};

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "base shader", Null(KI_TYPE_SHADER), KI_VERSION_KERO75, 58).with_enum({kAnyColour, {}}),
    ShaderParam("layer 1 shader", KI_VERSION_KERO75, 59, kOverpaint),
    ShaderParam("layer 2 shader", KI_VERSION_KERO75, 60, kOverpaint),
    ShaderParam("layer 3 shader", KI_VERSION_KERO75, 61, kOverpaint),
    ShaderParam("layer 4 shader", KI_VERSION_KERO75, 62, kOverpaint),
    ShaderParam("layer 5 shader", KI_VERSION_KERO75, 63, kOverpaint),
};
constexpr int kShaders = 6;

// The sub-shaders in order, null where unset or refused.
KtShader sub_shader(const KtShaderData &d, int i) noexcept {
  if (d.args[i].type != KI_TYPE_SHADER) return nullptr;
  return static_cast<KtShader>(d.args[i].value.ptr);
}

KtStatus layered_uniforms(KtShaderData &d) noexcept {
  KtNat32 combined = 3;
  bool seen = false, settled = false;
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i < kShaders; ++i) {
    KtShader s = sub_shader(d, i);
    if (!s) continue;
    if (!cobalt_nesting::HoldsNoCycle(s, d.owner, kParams[i].name, "layered")) {
      status |= KI_STATUS_ERROR_BAD_ARGUMENT;
      continue;
    }
    KiShaderReset(s);  // every sub-shader is reset, also past a settled flag word
    if (settled) continue;
    KtNat32 f = 0;
    KiShaderGetFlags(s, 0, &f);
    if (seen && f != combined && combined != 0 && f != 0) {
      combined = 3, settled = true;
    } else {
      combined = f, seen = true;
    }
  }
  d.flags[0] = combined;
  return status;
}

KtStatus layered_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat colour[3] = {0, 0, 0};
  if (g.Ci) std::copy(g.Ci, g.Ci + 3, colour);
  const cobalt_nesting::Nesting nesting;
  if (nesting.allowed) {
    for (int i = 0; i < kShaders; ++i) {
      KtShader s = sub_shader(c.data, i);
      if (!s) continue;
      if (i > 0 && g.Ci) std::copy(colour, colour + 3, g.Ci);
      KiShaderExecute(s);
      std::copy(g.Co, g.Co + 3, colour);
    }
  }
  std::copy(colour, colour + 3, g.Co);
  return KI_STATUS_OK;
}

constexpr const char *kGlobals[] = {"Ci", "Co"};

constexpr ShaderSpec kSpec =
    ShaderRow("layered", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO75, {0, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, {}, {},
              kGlobals, Shading<layered_shade, layered_uniforms>());

}  // namespace

KV_SHADER_ENTRIES(layered_colour, kSpec)
KtStatus kvs_layered_colour() noexcept { return RegisterShader(KV_SHADER(layered_colour)); }
