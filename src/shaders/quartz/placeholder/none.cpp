/*
** The six "none" shaders: what a slot of class background, displacement,
** foreground, tone, transparency or texture space holds when no effect of
** that kind is wanted. Other parts of the engine know them by the name
** "none". They have no parameters, histories or uniform slots, shade
** nothing (the background leaves "Cb" and the tone "Co" as they are) and
** carry one capability, their class ordinal. Their uniforms do only what
** lets the rest of the engine see the slot as empty:
**
**   background    state flag 2, the resetting thread's "Cb" black, and the
**                 data out of date, so every reset blackens "Cb" again;
**   foreground    state flag 2;
**   texture space texture-space flag 8, "no texture space active".
**
** Registration: main thread, start-up. UNIFORMS on the thread that resets
** the instance; shading on any render thread.
*/
#include <cassert>

#include "ki/quartz_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"

namespace {

constexpr KtNat32 kUniformsMade = 2;      // flag word 4: the state flag
constexpr KtNat32 kNoTextureSpace = 8;    // flag word 5, as the material state reads it
constexpr DefaultFlagWords kFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};

KtStatus nothing_to_shade(ShadeContext &) noexcept { return KI_STATUS_OK; }
KtStatus nothing(KtShaderData &) noexcept { return KI_STATUS_OK; }

KtStatus background_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = kUniformsMade;
  KtShaderGlobals *g = KiShaderGetGlobals();
  assert(g && "the resetting thread has shader globals");
  if (g) g->Cb[0] = g->Cb[1] = g->Cb[2] = 0;
  return KvShaderDataMarkInvalid(&d);
}

KtStatus foreground_uniforms(KtShaderData &d) noexcept {
  d.flags[4] = kUniformsMade;
  return KI_STATUS_OK;
}

KtStatus texture_space_uniforms(KtShaderData &d) noexcept {
  d.flags[5] = kNoTextureSpace;
  return KI_STATUS_OK;
}

constexpr const char *kBackgroundGlobals[] = {"Cb"};

constexpr ShaderSpec None(KtNat32 class_id, KtVersion version, DataFn uniforms) {
  return {.user_name = "none",
          .class_id = class_id,
          .version = version,
          .default_flags = kFlags,
          .entries = {.shade = ShadeEntry<nothing_to_shade>, .uniforms = uniforms}};
}

constexpr ShaderSpec WithGlobals(ShaderSpec s, std::span<const char *const> globals) {
  s.globals = globals;
  return s;
}

constexpr ShaderSpec kNoneBackground = WithGlobals(
    None(KI_SHADER_CLASS_BACKGROUND, KI_VERSION_KERO56, DataEntry<background_uniforms>), kBackgroundGlobals);
constexpr ShaderSpec kNoneDisplacement = None(KI_SHADER_CLASS_DISPLACEMENT, KI_VERSION_KERO56, DataEntry<nothing>);
constexpr ShaderSpec kNoneForeground =
    None(KI_SHADER_CLASS_FOREGROUND, KI_VERSION_KERO56, DataEntry<foreground_uniforms>);
constexpr ShaderSpec kNoneTone = None(KI_SHADER_CLASS_TONE, KI_VERSION_KERO75, DataEntry<nothing>);
constexpr ShaderSpec kNoneTransparency = None(KI_SHADER_CLASS_TRANSPARENCY, KI_VERSION_KERO56, DataEntry<nothing>);
constexpr ShaderSpec kNoneTextureSpace =
    None(KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO75, DataEntry<texture_space_uniforms>);

}  // namespace

KV_SHADER_ENTRIES(none_background, kNoneBackground)
KtStatus kvs_none_background() noexcept { return RegisterShader(KV_SHADER(none_background)); }
KV_SHADER_ENTRIES(none_displacement, kNoneDisplacement)
KtStatus kvs_none_displacement() noexcept { return RegisterShader(KV_SHADER(none_displacement)); }
KV_SHADER_ENTRIES(none_foreground, kNoneForeground)
KtStatus kvs_none_foreground() noexcept { return RegisterShader(KV_SHADER(none_foreground)); }
KV_SHADER_ENTRIES(none_tone, kNoneTone)
KtStatus kvs_none_tone() noexcept { return RegisterShader(KV_SHADER(none_tone)); }
KV_SHADER_ENTRIES(none_transparency, kNoneTransparency)
KtStatus kvs_none_transparency() noexcept { return RegisterShader(KV_SHADER(none_transparency)); }
KV_SHADER_ENTRIES(none_texture_space, kNoneTextureSpace)
KtStatus kvs_none_texture_space() noexcept { return RegisterShader(KV_SHADER(none_texture_space)); }
