/*
** The light render for flares (execute 0x440003): every point-like light
** that takes part in post-processing is projected onto the screen, classed
** visible (1), hidden behind geometry (2) or off screen (4), and stored as a
** flare source when its class meets the light-selection mask. Also the
** flare constant and the pinhole query the depth of field shares.
**
** A light behind a perspective eye (q <= 0) is off screen: its projection
** would come out mirrored onto the picture. Positions are clamped before
** they become pixel indices. Runs on the thread executing the module; the
** pixel buffer is complete before any flare worker reads it.
*/
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/shader_light.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "render/postprocess/flares/flare_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kPostProcessFlag = 0x2u;  // the light's flag word: it takes part in post-processing

void normalise(KtFloat v[3]) noexcept {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  if (l > 0)
    for (int i = 0; i < 3; ++i) v[i] = KtFloat(v[i] / l);
}

// The first sample of a light at the point, or null.
const KtLightSample *sample_at(KtShader light, KtInt32 shadows, const KtFloat *point, const KtFloat *dir,
                               KtStatus *s) noexcept {
  KtLightSample *list = nullptr;
  *s |= KiLightIlluminatePoint(light, shadows, nullptr, nullptr, point, dir, 0, 1.0f, 1.0f, &list);
  return list ? list->next : nullptr;
}

void put_float(KtNat32 &word, float v) noexcept { std::memcpy(&word, &v, sizeof v); }

KtInt32 pixel_of(double v) noexcept {
  constexpr double kLimit = 1e9;  // far outside any picture, inside an int
  return KtInt32(std::trunc(v < -kLimit ? -kLimit : v > kLimit ? kLimit : v));
}

}  // namespace

KtStatus kv_sp_get_pinhole(KtView view, KtPoint from, KtPoint to, KtVector up, KtEnum *projection,
                           KtDouble *dimension) noexcept {
  KiViewEvaluate(nullptr);
  KiViewGetPinhole(view, from, to, up, projection, dimension);
  return KI_STATUS_OK;
}

KtStatus kv_sp_light_get_flare_const(KtDouble *value) noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_FAIL | KI_STATUS_WARNING;
  *value = c->flare_constant;
  return KI_STATUS_OK;
}

KtStatus kv_sp_light_set_flare_const(KtDouble value) noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_FAIL | KI_STATUS_WARNING;
  c->flare_constant = KtFloat(value);
  return KI_STATUS_OK;
}

const KtFlarePixelBuffer *kv_sp_flare_pixels() noexcept {
  const KtPostprocessContext *c = kv_sp_context();
  return c ? c->flare_pixels : nullptr;
}

KtStatus kv_sp_light_init() noexcept { return KI_STATUS_OK; }
KtStatus kv_sp_light_term() noexcept { return KI_STATUS_OK; }

KtStatus kv_sp_light_render() noexcept {
  KtPostprocessContext *c = kv_sp_context();
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 mask = c->light_selection;
  KtScreenBuffer buffer = KiScreenBufferGet();
  KtStatus s = KiViewEvaluate(nullptr);
  s = KI_FAILED(s) ? s : KtStatus(KI_STATUS_OK);
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 1;
  KiViewGetResolution(nullptr, &w, &h, &aspect);
  if (buffer) {
    KtStatus ignored = KI_STATUS_OK;
    if (kv_sp_buffer_word(buffer, KI_CONTROL_SCREEN_BUFFER_WIDTH, &ignored) != w ||
        kv_sp_buffer_word(buffer, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &ignored) != h)
      s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_LIGHTS_SIZE);
  } else {
    s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_LIGHTS_NO_BUFFER);
  }
  const KtShaderRef lights = KiLightListGet();
  if (!lights) s |= kv_sp_report(KI_STATUS_BAD_ARGUMENT, KV_SP_MSG_LIGHTS_NO_LIST);
  KtNat32 flags = 0;
  s |= KiLightShadingInitialise(2, &flags);
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  kv_sp_get_pinhole(nullptr, from, to, up, &projection, &dimension);
  KtFloat d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
  normalise(d);
  const bool perspective = projection == 2;
  if (KI_FAILED(s)) return s | KiLightShadingTerminate();
  const double threshold = 1.0 / c->flare_constant;
  KtFlarePixelBuffer *pixels = kv_sp_pixbuf_create();
  if (!pixels) return s | KI_STATUS_NO_MEMORY | KiLightShadingTerminate();
  kv_sp_pixbuf_destroy(c->flare_pixels);
  c->flare_pixels = pixels;
  c->phase = KI_POSTPROCESS_PHASE_LIGHTS;
  kv_sp_progress_report(KtNat32(c->phase) << 8 | KI_PROGRESS_POSTPROCESS_BEGIN, kv_cell(KI_TYPE_NULL));
  KtShaderRef n = lights;
  do {
    n = n->next;
    KtGenericLight *g = n->shader ? KiLightAliasGetLight(n->shader) : nullptr;
    if (!g || g->kind != KI_LIGHT_KIND_POINT || !(g->flags & kPostProcessFlag)) continue;
    const KtLightSample *first = sample_at(n->shader, 0, from, d, &s);
    if (!first) continue;
    KtPoint position;
    for (int i = 0; i < 3; ++i) position[i] = from[i] + first->distance * first->direction[i];
    KtHPoint screen{};
    KtNat32 cls = 0;
    bool projected = KiViewProjectWorldToScreen(position, screen) == KI_STATUS_OK;
    double sx = double(w) * screen[0], sy = double(h) * screen[1];
    const double q = screen[3];
    if (perspective && !(q > 0)) {
      cls = KV_SP_LIGHT_OFF_SCREEN;  // behind the eye: no place on the picture
    } else if (q != 0 && q != 1) {
      sx /= q, sy /= q;
    }
    if (!std::isfinite(sx) || !std::isfinite(sy)) projected = false;
    if (!projected) continue;
    if (!(sx >= 0 && sx < w && sy >= 0 && sy < h)) cls |= KV_SP_LIGHT_OFF_SCREEN;
    KtFloat eye[3] = {from[0], from[1], from[2]}, dir[3] = {d[0], d[1], d[2]};
    if (!perspective) {
      if (KtShaderGlobals *sg = KiShaderGetGlobals()) {
        put_float(sg->xs, KtFloat(sx));
        put_float(sg->ys, KtFloat(sy));
        s |= KiEmptyPixelShade(66);
        std::memcpy(eye, sg->E, sizeof eye);
      }
      for (int i = 0; i < 3; ++i) dir[i] = position[i] - eye[i];
      normalise(dir);
    }
    KtFloat colour[3] = {0, 0, 0}, vector[3] = {0, 0, 0};
    const KtLightSample *lit = sample_at(n->shader, 1, eye, dir, &s);
    if (lit) {
      if (!(cls & KV_SP_LIGHT_OFF_SCREEN)) cls |= KV_SP_LIGHT_VISIBLE;
    } else if ((lit = sample_at(n->shader, 0, eye, dir, &s))) {
      cls |= KV_SP_LIGHT_HIDDEN;
    }
    if (lit)
      for (int i = 0; i < 3; ++i) colour[i] = lit->colour[i], vector[i] = lit->distance * lit->direction[i];
    const bool bright = std::fabs(colour[0]) >= threshold || std::fabs(colour[1]) >= threshold ||
                        std::fabs(colour[2]) >= threshold;
    if (!cls || !bright || !(cls & mask)) continue;
    KtFlarePixelInfo *r = kv_sp_pixbuf_create_info(pixels);
    if (!r) {
      s |= KI_STATUS_NO_MEMORY;
      break;
    }
    r->red = colour[0] * c->flare_constant;
    r->green = colour[1] * c->flare_constant;
    r->blue = colour[2] * c->flare_constant;
    r->intensity = (double(r->red) + r->green + r->blue) * 0.3333333333;
    r->depth = double(vector[0]) * vector[0] + double(vector[1]) * vector[1] + double(vector[2]) * vector[2];
    r->x = KtFloat(sx), r->y = KtFloat(sy);
    if (const KtStatus stored = kv_sp_pixbuf_store(pixels, pixel_of(sx), pixel_of(sy), r)) {
      kv_sp_pixbuf_destroy_info(pixels, r);
      s |= stored;
      break;
    }
  } while (n != lights);
  s |= KiLightShadingTerminate();
  c->phase = KI_POSTPROCESS_PHASE_LIGHTS;
  kv_sp_progress_report(KtNat32(c->phase) << 8 | KI_PROGRESS_POSTPROCESS_END, kv_cell(KI_TYPE_NULL));
  return s;
}
