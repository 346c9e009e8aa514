/*
** "decal" colour: one colour pattern laid over another like a transfer.
** Inside the decal its "decal colour", evaluated in the decal's own texture
** space and cut out by its "decal transparency", covers the "base colour",
** evaluated in the surface's own coordinates. The four parts are shader
** arguments; this shader orders them, moves the texture coordinates
** between them and mixes their results. Decals nest: the outermost keeps
** the coordinates it was entered with (its state record, which the thread's
** library context points at while it runs) for every decal inside it.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** shading on any render thread, each with its own context record and
** globals.
*/
#include <cstring>

#include "ki/control.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "shaders/amber/decals/decal_private.h"
#include "shaders/amber/module/amber_private.h"

namespace {

constexpr KtNat32 kColourClass[] = {0}, kTransparencyClass[] = {2}, kTextureSpaceClass[] = {4};

constexpr ParamSpec kParams[] = {
    ShaderParam("decal texture space", KI_VERSION_KERO60, 58, kTextureSpaceClass),
    ShaderParam("decal transparency", KI_VERSION_KERO60, 59, kTransparencyClass),
    ShaderParam("decal colour", KI_VERSION_KERO60, 60, kColourClass),
    ShaderParam("base colour", KI_VERSION_KERO60, 61, kColourClass),
    // Older versions, reached through the histories.
    ShaderParam("base colour", KI_VERSION_KERO56, 65),
    ShaderParam("decal texture space", KI_VERSION_KERO56, 62),
    ShaderParam("decal transparency", KI_VERSION_KERO56, 63),
    ShaderParam("decal colour", KI_VERSION_KERO56, 64),
};
constexpr ParamIndices kArg{kParams};

KtShader shader_arg(const KtShaderData &d, KtNat32 i) noexcept { return static_cast<KtShader>(d.args[i].value.ptr); }

// The colour state of the outermost decal colour at a point.
struct ColourState {
  KvAbTexCoords entry;
  KtBoolean pixel_queries;
};

KtStatus decal_uniforms(KtShaderData &d) noexcept {
  for (const char *name : {"decal texture space", "decal transparency", "decal colour", "base colour"})
    if (KtShader s = shader_arg(d, FindParam(kParams, name))) KiShaderReset(s);
  if (KtAmberShadersContext *c = kv_ab_vars()) c->colour_state = nullptr;
  return KI_STATUS_OK;
}

KtStatus decal_shade(ShadeContext &sc) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(sc.globals);
  const KtShaderData &d = sc.data;
  KtAmberShadersContext *c = kv_ab_vars();
  if (!c) return KI_STATUS_OK;
  auto *const outer = static_cast<ColourState *>(c->colour_state);
  ColourState own;
  ColourState &r = outer ? *outer : own;
  if (!outer) {
    c->colour_state = &own;
    kv_ab_save_coords(g, own.entry);
    own.pixel_queries = kv_ab_pixel_queries();
  }
  const KtShader space = shader_arg(d, kArg("decal texture space")), cut = shader_arg(d, kArg("decal transparency"));
  const KtShader decal_colour = shader_arg(d, kArg("decal colour")), base_colour = shader_arg(d, kArg("base colour"));
  if (cut) {
    KiShaderPushEnvironment();
    if (space) {
      kv_ab_set_pixel_queries(0);
      KiShaderExecute(space);
    }
    KiShaderExecute(cut);
    const KtFloat a = g.alpha;
    KtFloat decal[3] = {0, 0, 0};
    if (a > 0) {
      KiShaderExecute(decal_colour);
      for (int i = 0; i < 3; ++i) decal[i] = a * g.Co[i];
    }
    const KtFloat T[3] = {g.To[0], g.To[1], g.To[2]}, k = 1 - a;
    KiShaderPopEnvironment();
    if (space) KiEventSignal(KI_SHADING_EVENT_ST_RESET, nullptr);
    if (k > 0 || T[0] > 0 || T[1] > 0 || T[2] > 0) {  // the base shows through
      if (outer) kv_ab_put_coords(g, r.entry);
      kv_ab_set_pixel_queries(r.pixel_queries);
      KiShaderExecute(base_colour);
      for (int i = 0; i < 3; ++i) g.Co[i] = g.Co[i] * (k + a * T[i]) + decal[i];
    } else {
      std::memcpy(g.Co, decal, sizeof decal);
    }
  } else if (space || decal_colour) {  // the decal covers everything
    KiShaderPushEnvironment();
    KiShaderExecute(space);
    KiShaderExecute(decal_colour);
    const KtFloat kept[3] = {g.Co[0], g.Co[1], g.Co[2]};
    KiShaderPopEnvironment();
    if (space) KiEventSignal(KI_SHADING_EVENT_ST_RESET, nullptr);
    std::memcpy(g.Co, kept, sizeof kept);
  }
  if (!outer) kv_ab_set_pixel_queries(own.pixel_queries);
  c->colour_state = outer;
  return KI_STATUS_OK;
}

constexpr KtNat32 kBase[] = {3, 4}, kSpace[] = {0, 5}, kCut[] = {1, 6}, kColour[] = {2, 7};
constexpr HistorySpec kHistories[] = {{kSpace}, {kCut}, {kColour}, {kBase}};
constexpr const char *kGlobals[] = {"Co", "To", "s", "t", "dPds", "dPdt", "alpha", "ds", "dt"};

const ShaderSpec kDecalColour =
    ShaderRow("decal", KI_SHADER_CLASS_COLOUR, KI_VERSION_KERO56, {1, 3, 3, 35, 16, 0, 0, 0, 0, 0}, kParams, kHistories,
              {}, kGlobals, {.shade = ShadeEntry<decal_shade>, .uniforms = DataEntry<decal_uniforms>});

}  // namespace

KV_SHADER_ENTRIES(decal_colour, kDecalColour)
KtStatus kvs_decal_colour() noexcept { return RegisterShader(KV_SHADER(decal_colour)); }
