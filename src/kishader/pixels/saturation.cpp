/*
** How bright a pixel of this render can become (its saturation value) and
** below which a contribution no longer matters (its vanishing value,
** 1/256 of it): the value set by hand, or automatically the limit of the
** tone mapping in force, the vertex clamp, the value the thread set-up
** cached, or a guess from the scene: the lights probed at 2 x 11 points
** across the scene's bounds, and the background and foreground scales.
**
** A failed automatic method falls back to white (or 1/256) with a warning
** and passes its status on. Runs on the calling thread between or during
** renders; the probing pushes and pops the thread's shading environment.
*/
#include "kishader/pixels/pixels_private.h"
#include "kishader/lights/light_state.h"
#include "ki/diagnostics.h"
#include "ki/geometry_services.h"
#include "ki/shader.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/shading_pixels.h"
#include "ki/shading_tone.h"
#include "ki/status.h"

namespace {

constexpr KtFloat kVanishing = 1.0f / 256.0f;
constexpr int kProbes = 11;
constexpr int kSourceLine = 5118;  // where the vanishing guess reports from

using Colour = KtFloat[3];

KtFloat total(const KtFloat c[3]) noexcept { return c[0] + c[1] + c[2]; }
void set3(KtFloat out[3], KtFloat r, KtFloat g, KtFloat b) noexcept { out[0] = r, out[1] = g, out[2] = b; }

bool clamps(const KtShadingModuleContext *c) noexcept { return c->clamp_vertex_shade && !c->tone_clamp_active; }

template <class F>
void each_light(KtShaderRef list, F f) noexcept {
  if (!list) return;
  KtShaderRef node = list;
  do {
    node = node->next;
    f(node->shader);
  } while (node != list);
}

// The colours of every sample one light gives at p; false when it gave none.
bool light_at(KtShader light, const KtFloat p[3], KtFloat sum[3], KtStatus *status) noexcept {
  KtLightSample *samples = nullptr;
  *status |= KiLightIlluminatePoint(light, 0, nullptr, nullptr, p, nullptr, 1.0f, 1.0f, 0.0f, &samples);
  if (!samples) return false;
  KtLightSample *s = samples;
  do {
    s = s->next;
    for (int i = 0; i < 3; ++i) sum[i] += s->colour[i];
  } while (s != samples);
  return true;
}

bool probed(KtShader light) noexcept {
  const KtGenericLight *g = KiLightAliasGetLight(light);
  return g && g->kind != KI_LIGHT_KIND_AMBIENT;
}

KtStatus si_tone_mapping_limit_value(KtShadingModuleContext *c, KtFloat out[3], bool full) noexcept {
  KtFloat x = clamps(c) ? static_cast<KtFloat>(c->clamp_vertex_max) : 1.0f;
  if (!full) x /= 256.0f;
  if (KtStatus s = kv_si_push_environment(c)) return s;
  KtStatus status = 0;
  each_light(c->inverse_tone_list, [&](KtShader s) {
    if (!status) status = KiShaderReset(s);
  });
  if (KI_FAILED(status)) {
    kv_si_pop_environment(c);
    return status;
  }
  KtShaderGlobals *g = c->current_block;
  set3(g->Co, x, x, x);
  status = KiInverseToneShade();
  set3(out, g->Co[0], g->Co[1], g->Co[2]);
  kv_si_pop_environment(c);
  return status;
}

KtStatus si_guess_saturation_value(KtShadingModuleContext *c, KtFloat out[3]) noexcept {
  KtStatus bounds_status = 0, lit = 0;
  Colour best = {-1e-20f, -1e-20f, -1e-20f};
  bool found = false;
  KtShaderRef lights = KiLightListGet();
  if (KiPrimitiveListGet() && lights) {
    KtFloat b[6] = {};
    bounds_status = KiBoundsGet(b);
    if (!KI_FAILED(bounds_status) && !kv_si_push_environment(c)) {
      const KtFloat step[3] = {(b[1] - b[0]) * 0.1f, (b[3] - b[2]) * 0.1f, (b[5] - b[4]) * 0.1f};
      // Lights the thread has prepared are used as they stand: preparing
      // them again over their render data leaked it, and the guess's own
      // end then left the thread's lights without any for the render.
      const KvSiLights *prepared = kv_si_lights(c);
      const bool own_lights = !(prepared && prepared->lights_initialised);
      if (own_lights)
        each_light(lights, [&](KtShader s) {
          KtGenericLight *record = KiLightAliasGetLight(s);
          if (record) KiLightGenericLightInitialise(record);
          KiShaderAliasPrerender(s, record);
        });
      for (int k = 0; k < kProbes; ++k) {  // from the origin along the bounds' diagonal
        const KtFloat p[3] = {k * step[0], k * step[1], k * step[2]};
        Colour sum = {0, 0, 0};
        each_light(lights, [&](KtShader s) {
          if (probed(s)) light_at(s, p, sum, &lit);
        });
        if (total(sum) > total(best)) set3(best, sum[0], sum[1], sum[2]), found = true;
      }
      Colour sum = {0, 0, 0};  // the last light that gave samples, kept from point to point
      for (int k = 0; k < kProbes; ++k) {
        const KtFloat p[3] = {b[1] - k * step[0], k * step[1], b[5] - k * step[2]};
        each_light(lights, [&](KtShader s) {
          if (!probed(s)) return;
          Colour one = {0, 0, 0};
          if (light_at(s, p, one, &lit)) set3(sum, one[0], one[1], one[2]);
        });
        if (total(sum) > total(best)) set3(best, 3 * sum[0], 3 * sum[1], 3 * sum[2]), found = true;
      }
      if (own_lights) each_light(lights, [&](KtShader s) { KiShaderAliasPostrender(s, KiLightAliasGetLight(s)); });
      kv_si_pop_environment(c);
    }
  }
  if (c->foreground || c->background) {
    const KtFloat a = static_cast<KtFloat>((c->foreground ? c->foreground_scale : 0.0) +
                                           (c->background ? c->background_scale : 0.0));
    if (!found || 3 * a > total(best)) set3(best, a, a, a);
    found = true;
  }
  if (!found) return bounds_status | lit | KI_STATUS_SHADING_NO_SATURATION;
  set3(out, best[0], best[1], best[2]);
  return KI_FAILED(bounds_status) ? bounds_status : KI_STATUS_OK;
}

// The automatic choice; full 0 gives the vanishing value.
KtStatus automatic(KtShadingModuleContext *c, KtFloat out[3], bool full) noexcept {
  const KtFloat f = full ? 1.0f : kVanishing;
  KtStatus status = 0;
  if (c->inverse_tone_list) {
    status = si_tone_mapping_limit_value(c, out, full);
  } else if (clamps(c)) {
    const KtFloat m = static_cast<KtFloat>(c->clamp_vertex_max) * f;
    set3(out, m, m, m);
    return KI_STATUS_OK;
  } else if (c->saturation_in_use) {
    const KtFloat *u = c->saturation_in_use_colour;
    set3(out, u[0] * f, u[1] * f, u[2] * f);
    return KI_STATUS_OK;
  } else {
    status = si_guess_saturation_value(c, out);
    if (!full) set3(out, out[0] * f, out[1] * f, out[2] * f);
  }
  if (!KI_FAILED(status)) return status;
  set3(out, f, f, f);
  if (full) {
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_SI_MSG_SATURATION_GUESS, KI_MODULE_SHADING);
  } else {
    KiDiagnosticBegin(KI_STATUS_WARNING, KV_SI_MSG_VANISHING_GUESS, KI_MODULE_SHADING);
    KiDiagnosticString("si_shade");
    KiDiagnosticNat32(kSourceLine);
  }
  KiDiagnosticEnd();
  return status;
}

KtStatus value(KtFloat *out, bool full) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  if (!c || !out) return KI_STATUS_BAD_ARGUMENT;
  if (!c->auto_saturation) {
    const KtFloat f = full ? 1.0f : kVanishing;
    set3(out, c->saturation[0] * f, c->saturation[1] * f, c->saturation[2] * f);
    return KI_STATUS_OK;
  }
  return automatic(c, out, full);
}

}  // namespace

extern "C" {

KtStatus KiPixelSaturationValue(KtFloat *colour) noexcept { return value(colour, true); }

KtStatus KvPixelVanishingValue(KtFloat *colour) noexcept { return value(colour, false); }

}  // extern "C"
