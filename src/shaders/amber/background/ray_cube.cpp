/*
** "ray cube" background: one background for the camera, others for the
** rays reflections and refractions send out. Of its four background
** sub-shaders it runs the one the current sample's ray kind chooses
** (KvRayPathGetContext): primary for image samples and rays traced without
** a kind, reflected for reflected rays, refracted for refracted rays and
** rays through transparent surfaces, secondary for the rest and where the
** reflected or refracted one is missing.
**
** Registration: main thread, start-up. Uniforms outside rendering;
** prerender once per shading thread; shading on any render thread.
*/
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_params.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_utilities.h"
#include "shaders/amber/background/background_private.h"

namespace {

constexpr KtNat32 kBackgroundCapability[] = {6};

constexpr ParamSpec kParams[] = {
    ShaderParam("primary shader", KI_VERSION_KERO60, 58, kBackgroundCapability),
    ShaderParam("secondary shader", KI_VERSION_KERO60, 59, kBackgroundCapability),
    ShaderParam("reflected shader", KI_VERSION_KERO60, 60, kBackgroundCapability),
    ShaderParam("refracted shader", KI_VERSION_KERO60, 61, kBackgroundCapability),
    // Older versions, reached through the histories.
    ShaderParam("refracted shader", KI_VERSION_KERO56, 65),
    ShaderParam("primary shader", KI_VERSION_KERO56, 62),
    ShaderParam("secondary shader", KI_VERSION_KERO56, 63),
    ShaderParam("reflected shader", KI_VERSION_KERO56, 64),
};

KtShader sub(const KtShaderData &d, const char *name) noexcept { return static_cast<KtShader>(d.args[FindParam(kParams, name)].value.ptr); }

// The sub-shader for a ray kind.
KtShader choice(const KtShaderData &d, KtInt32 kind) noexcept {
  KtShader s = sub(d, kind == 0 || kind == 5 ? "primary shader" : "secondary shader");
  if (KtShader r = sub(d, "reflected shader"); r && kind == 1) s = r;
  if (KtShader r = sub(d, "refracted shader"); r && (kind == 2 || kind == 3)) s = r;
  return s;
}

KtStatus cube_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  if (KtShader s = choice(c.data, KvRayPathGetContext())) return kv_ab_run_background(s, g.Cb);
  g.Cb[0] = g.Cb[1] = g.Cb[2] = 0;
  return KI_STATUS_OK;
}

KtStatus cube_prerender(KtShaderData &d) noexcept {
  if (KtShader s = sub(d, "secondary shader")) KiShaderPrerender(s);
  KtShader primary = sub(d, "primary shader");
  return primary ? KiShaderPrerender(primary) : KI_STATUS_OK;
}

KtStatus cube_uniforms(KtShaderData &d) noexcept {
  kv_ab_follow_tone_bits(d, sub(d, "primary shader"));
  return KI_STATUS_OK;
}

constexpr KtNat32 kPrimary[] = {0, 5}, kSecondary[] = {1, 6}, kReflected[] = {2, 7}, kRefracted[] = {3, 4};
constexpr HistorySpec kHistories[] = {{kPrimary}, {kSecondary}, {kReflected}, {kRefracted}};
constexpr const char *kGlobals[] = {"Cb", "unitI"};

const ShaderSpec kRayCube = ShaderRow(
    "ray cube", KI_SHADER_CLASS_BACKGROUND, KI_VERSION_KERO56, {3, 0, 4, 35, 16, 0, 0, 0, 0, 0}, kParams, kHistories,
    {}, kGlobals,
    {.shade = ShadeEntry<cube_shade>, .uniforms = DataEntry<cube_uniforms>, .prerender = DataEntry<cube_prerender>});

}  // namespace

KV_SHADER_ENTRIES(ray_cube_background, kRayCube)
KtStatus kvs_ray_cube_background() noexcept { return RegisterShader(KV_SHADER(ray_cube_background)); }
