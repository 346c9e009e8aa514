/*
** Pixels no primitive covers: the image's background and foreground
** shaders, the empty-pixel routine chosen for them per image (blank, back,
** fore or both) and the tone each colour gets. The background writes
** "Cb", the foreground works on "Co"; each is scaled by its factor after
** its shader runs. A colour that is toned here stays toned; one the
** renderer tones later (the deferred tone clamp) or that a toned
** background already carries is brought back by the inverse tone list.
**
** The module holds the two shaders by reference only; set them between
** renders. Routines run on the calling thread's globals, no lock. A
** failing shader or tone step ends a routine with its status, which the
** empty-pixel function passes on.
*/
#include "kishader/pixels/pixels_private.h"
#include "kishader/tone/tone_private.h"
#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/shader.h"
#include "ki/shading_pixels.h"
#include "ki/shading_tone.h"
#include "ki/status.h"

namespace {

KtShaderGlobals *globals_of(KtShadingModuleContext *c) noexcept { return c ? c->current_block : nullptr; }

void scale(KtFloat out[3], const KtFloat in[3], KtDouble factor) noexcept {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<KtFloat>(in[i] * factor);
}
void clear(KtFloat v[3]) noexcept { v[0] = v[1] = v[2] = 0.0f; }

// B: the background's colour, scaled, in "Co" whatever the shader answered.
KtStatus run_background(KtShadingModuleContext *c) noexcept {
  KtShaderGlobals *g = globals_of(c);
  const KtStatus s = KiShaderExecute(c->background);
  scale(g->Co, g->Cb, c->background_scale);
  return s;
}

// F: the foreground over "Co", scaled.
KtStatus run_foreground(KtShadingModuleContext *c) noexcept {
  KtShaderGlobals *g = globals_of(c);
  const KtStatus s = KiShaderExecute(c->foreground);
  scale(g->Co, g->Co, c->foreground_scale);
  return s;
}

// The steps of the both routine with a tone list, by tone_here, nb (the
// background is not toned already) and tf (the foreground is toned): B, F,
// T tone and clamp, I inverse tone; t is T unless the tone is deferred, i
// is I only when it is.
constexpr const char *kBothSteps[2][2][2] = {
    {{"BIF", "BFI"}, {"BF", "BTFI"}},
    {{"BIFt", "BFi"}, {"BFt", "BtF"}},
};

KtStatus run_steps(KtShadingModuleContext *c, const char *steps) noexcept {
  const bool deferred = c->tone_clamp_active != 0;
  for (const char *p = steps; *p; ++p) {
    KtStatus s = 0;
    switch (*p) {
      case 'B': s = run_background(c); break;
      case 'F': s = run_foreground(c); break;
      case 'T': s = kv_si_tone_and_clamp(c); break;
      case 't': s = deferred ? 0 : kv_si_tone_and_clamp(c); break;
      case 'I': s = KiInverseToneShade(); break;
      case 'i': s = deferred ? KiInverseToneShade() : 0; break;
    }
    if (s) return s;
  }
  return KI_STATUS_OK;
}

KtStatus ground_set(KtShader &slot, KtShader shader, KtNat32 class_id, KtInt32 message) noexcept {
  const KtNat32 actual = kv_si_shader_class(shader);
  if (shader && actual != class_id) {
    KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, message, KI_MODULE_SHADING);
    KiDiagnosticGenericPtr(shader);
    KiDiagnosticInt32(static_cast<KtInt32>(actual));
    KiDiagnosticEnd();
    return KI_STATUS_BAD_ARGUMENT;  // the stored shader stays
  }
  slot = shader;
  return KI_STATUS_OK;
}

bool uses_unit_i(KtShader shader) noexcept { return shader && KiShaderGetGlobalUse(shader, "unitI"); }

}  // namespace

KtStatus kv_si_pixel_shade_blank(KtShadingModuleContext *c, KtNat32, KtNat32 keep_colour) noexcept {
  KtShaderGlobals *g = globals_of(c);
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  if (!keep_colour) clear(g->Co);
  g->alpha = 0.0f;
  clear(g->Cb);
  clear(g->To);
  return KI_STATUS_OK;
}

KtStatus kv_si_pixel_shade_back(KtShadingModuleContext *c, KtNat32 tone_here, KtNat32) noexcept {
  if (!globals_of(c)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = run_background(c);
  if (c->tone_list) s |= kv_si_background_tone(c->tone_setup[0], tone_here);
  return s;
}

KtStatus kv_si_pixel_shade_fore(KtShadingModuleContext *c, KtNat32 tone_here, KtNat32 keep_colour) noexcept {
  KtShaderGlobals *g = globals_of(c);
  if (!g) return KI_STATUS_BAD_ARGUMENT;
  clear(g->Cb);
  if (!keep_colour) clear(g->Co);
  run_foreground(c);
  return c->tone_list ? kv_si_foreground_tone(c->tone_setup[1], tone_here) : KI_STATUS_OK;
}

KtStatus kv_si_pixel_shade_both(KtShadingModuleContext *c, KtNat32 tone_here, KtNat32) noexcept {
  if (!globals_of(c)) return KI_STATUS_BAD_ARGUMENT;
  if (!c->tone_list) return run_steps(c, "BF");
  const KtNat32 mode = c->background_tone_mode;
  const bool nb = mode == 0 || (mode == 2 && c->tone_setup[0] == 0);
  return run_steps(c, kBothSteps[tone_here ? 1 : 0][nb ? 1 : 0][c->tone_setup[1] ? 1 : 0]);
}

KtStatus kv_si_background_tone(KtNat32 flag, KtNat32 tone_here) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtData mode{};
  if (KtStatus s = KiControlGet(KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, &mode)) return s;
  const bool deferred = c->tone_clamp_active != 0;
  if (mode.value.n32 == 0 || (mode.value.n32 == 2 && !flag))
    return tone_here && !deferred ? kv_si_tone_and_clamp(c) : KI_STATUS_OK;
  return !tone_here || deferred ? KiInverseToneShade() : KI_STATUS_OK;
}

KtStatus kv_si_foreground_tone(KtNat32 flag, KtNat32 tone_here) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  const bool deferred = c && c->tone_clamp_active != 0;
  if (flag) return !tone_here || deferred ? KiInverseToneShade() : KI_STATUS_OK;
  return tone_here && !deferred ? kv_si_tone_and_clamp(c) : KI_STATUS_OK;
}

KtStatus kv_si_setup_empty_pixel_shade(KtShadingModuleContext *c) noexcept {
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  c->background_shading = uses_unit_i(c->background) || uses_unit_i(c->foreground) ? 1 : 0;
  KvSiPixelShade routine = c->background ? (c->foreground ? kv_si_pixel_shade_both : kv_si_pixel_shade_back)
                                         : (c->foreground ? kv_si_pixel_shade_fore : kv_si_pixel_shade_blank);
  c->background_pixel_shade = reinterpret_cast<KtFunc>(routine);
  return KI_STATUS_OK;
}

extern "C" KtStatus kv_si_empty_pixel_shade(KtShaderGlobals *g, void *module, KtNat32 flags) noexcept {
  auto *c = static_cast<KtShadingModuleContext *>(module);
  if (!g || !c) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = (flags & 0x1u) ? kv_si_shader_globals_reset(c, g) : KI_STATUS_OK;
  if (flags & 0x8u) kv_si_setup_empty_pixel_shade(c);
  if ((flags & 0x2u) && (c->background_shading || (flags & 0x40u)) && c->pixel_ray) {
    const KtFloat modI = g->modI;
    reinterpret_cast<KtStatus (*)(void *, void *)>(c->pixel_ray)(nullptr, nullptr);
    if (flags & 0x10u) g->modI = modI;
  }
  if (c->background_pixel_shade)  // the routine's failure is the pixel's, not lost
    status |= reinterpret_cast<KvSiPixelShade>(c->background_pixel_shade)(c, flags & 0x4u, flags & 0x20u);
  g->alpha = 0.0f;
  return status;
}

KtStatus kv_si_init_backgrounds() noexcept {
  if (KtShadingModuleContext *c = kv_si_context()) {
    c->background = nullptr;
    c->background_shading = 0;
    c->background_pixel_shade = reinterpret_cast<KtFunc>(&kv_si_pixel_shade_blank);
    c->empty_pixel_shade = reinterpret_cast<KtFunc>(&kv_si_empty_pixel_shade);
  }
  return KI_STATUS_OK;
}

KtStatus kv_si_init_foregrounds() noexcept {
  if (KtShadingModuleContext *c = kv_si_context()) c->foreground = nullptr;
  return KI_STATUS_OK;
}

KtStatus kv_si_term_backgrounds() noexcept { return KI_STATUS_OK; }
KtStatus kv_si_term_foregrounds() noexcept { return KI_STATUS_OK; }

extern "C" {

KtShader KiBackgroundGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->background : nullptr;
}

KtStatus KiBackgroundSet(KtShader shader) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  return ground_set(c->background, shader, KI_SHADER_CLASS_BACKGROUND, KV_SI_MSG_BAD_BACKGROUND);
}

KtShader KiForegroundGet(void) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  return c ? c->foreground : nullptr;
}

KtStatus KiForegroundSet(KtShader shader) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  return ground_set(c->foreground, shader, KI_SHADER_CLASS_FOREGROUND, KV_SI_MSG_BAD_FOREGROUND);
}

KtStatus KiEmptyPixelShade(KtNat32 flags) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !c->empty_pixel_shade) return KI_STATUS_BAD_ARGUMENT;
  return reinterpret_cast<KtEmptyPixelShadeFunc>(c->empty_pixel_shade)(kv_si_thread_block(), c, flags);
}

}  // extern "C"
