/*
** Shader evaluation outside a render: one shader run by itself at a shade
** context on the calling thread's globals (colour, transparency,
** background at the context's pixel and screen position, texture
** coordinates), the 25 x 25 averages of a material's colour and
** transparency and of a background over the screen, and the questions
** about a material's shaders (wrapped resolution, the image behind an
** image shader).
**
** Any thread, on its own globals block and shade contexts; the averages
** save and restore the block around their work. Not while that thread
** renders.
*/
#include <bit>
#include <cmath>
#include <cstring>

#include "kishader/bake/bake_private.h"
#include "kishader/shading_private.h"
#include "kishader/texture/texture_cache.h"
#include "ki/file.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/shading_texture.h"
#include "ki/status.h"

namespace {

constexpr KtFloat kGridStart = 0.02f, kGridStep = 0.04f, kGridWeight = 0.0016f;  // 25 x 25 points

// The context in the thread's globals and the shader run on them.
KtShaderGlobals *run(KtShadeContext c, KtShader shader, KtStatus *status) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !shader || !g) {
    *status = KI_STATUS_BAD_ARGUMENT;
    return nullptr;
  }
  *status = KiShadeContextToGlobals(c, g);
  if (KI_FAILED(*status)) return nullptr;
  *status = KiShaderExecute(shader);
  return g;
}


// The 625 evaluations, x outer, y inner, on a cleared context in a pushed
// environment (a background shader prerendered first); `place` puts grid
// point (i, j) in the context and `add` sums one evaluation.
template <class Place, class Add>
KtStatus over_grid(KtShader background, Place place, Add add) noexcept {
  KtStatus status = KiShaderPushEnvironment();
  if (KI_FAILED(status)) return status;
  if (background) KiShaderPrerender(background);
  KtShadeContext c = KiShadeContextCreate();
  if (!c) {
    KiShaderPopEnvironment();
    return KI_STATUS_NO_MEMORY;
  }
  KiShadeContextClear(c);
  for (int i = 0; i < 25; ++i)
    for (int j = 0; j < 25; ++j) {
      place(c, i, j);
      add(c);
    }
  KiShadeContextDestroy(c);
  return KiShaderPopEnvironment();
}

// The materials' grid: s and t from 0.02, each advanced by adding the step
// in single precision.
KtStatus over_st_grid(auto add) noexcept {
  KtFloat s = kGridStart, t = kGridStart;
  return over_grid(
      nullptr,
      [&](KtShadeContext c, int, int j) {
        if (j == 0) t = kGridStart;
        c->s = s, c->t = t;
        c->st_present = 1;
        t += kGridStep;
        if (j == 24) s += kGridStep;
      },
      add);
}

// The globals' four direction pointers, put back when the call ends, so
// the block keeps no pointer into a call's frame or the caller's vectors.
class Directions {
 public:
  explicit Directions(KtShaderGlobals *g) noexcept : g_(g), ds_(g->dPds), dt_(g->dPdt), du_(g->dPdu), dv_(g->dPdv) {}
  ~Directions() { g_->dPds = ds_, g_->dPdt = dt_, g_->dPdu = du_, g_->dPdv = dv_; }
  Directions(const Directions &) = delete;
  Directions &operator=(const Directions &) = delete;

 private:
  KtShaderGlobals *g_;
  KtFloat *ds_, *dt_, *du_, *dv_;
};

// A texture-space shader on the globals as set, by the module's execution
// mode: the execute step would point the directions back at the block's
// own vectors before the shader runs.
KtStatus run_space(KtShader shader, KtShaderGlobals *g) noexcept {
  const KtShadingModuleContext *c = kv_si_context();
  return KvShaderPerformExecution(shader, g, c ? c->execution_mode : 2);
}

KtBoolean predefined(KtShader shader, const char *name, KtData *value) noexcept {
  KtBoolean found = 0;
  if (KI_FAILED(KiShaderGetPredefinedArg(shader, name, value, &found))) return 0;
  return found;
}

}  // namespace

bool kv_si_bakeable(KtShader shader) noexcept {
  KtNat32 word = 0;
  return shader && !KI_FAILED(KiShaderReset(shader)) && !KI_FAILED(KiShaderGetFlags(shader, 0, &word)) && word == 1;
}

KtShader kv_si_bakeable_shader(KtMaterial material, KtNat32 class_id) noexcept {
  KtShader shader = material ? KiMaterialGetShader(material, class_id) : nullptr;
  return kv_si_bakeable(shader) ? shader : nullptr;
}

void kv_si_place_on_screen(KtShadeContext c, KtInt32 x, KtInt32 y, KtFloat xi, KtFloat yi) noexcept {
  c->xp = x, c->yp = y, c->xi = xi, c->yi = yi;
}

extern "C" {

KtStatus KvShaderEvaluateColour(KtShadeContext c, KtShader shader, KtFloat colour[3]) noexcept {
  KtStatus status;
  KtShaderGlobals *g = run(c, shader, &status);
  if (!g) return status;
  std::memcpy(c->Co, g->Co, sizeof c->Co);
  if (colour) std::memcpy(colour, g->Co, sizeof g->Co);
  return status;
}

KtStatus KiShaderEvaluateColour(KtShadeContext c, KtMaterial material, KtFloat colour[3]) noexcept {
  return KvShaderEvaluateColour(c, material ? KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR) : nullptr, colour);
}

KtStatus KvShaderEvaluateTransparency(KtShadeContext c, KtShader shader, KtFloat colour[3], KtFloat *opacity) noexcept {
  KtStatus status;
  KtShaderGlobals *g = run(c, shader, &status);
  if (!g) return status;
  c->alpha = g->alpha;
  c->alpha_present = 1;
  if (colour) std::memcpy(colour, g->To, sizeof g->To);
  if (opacity) *opacity = g->alpha;
  return status;
}

KtStatus KiShaderEvaluateTransparency(KtShadeContext c, KtMaterial material, KtFloat colour[3],
                                      KtFloat *opacity) noexcept {
  return KvShaderEvaluateTransparency(
      c, material ? KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY) : nullptr, colour, opacity);
}

KtStatus KiShaderEvaluateBackground(KtShadeContext c, KtShader shader, KtFloat colour[3]) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !shader || !g) return KI_STATUS_BAD_ARGUMENT;
  g->xp = c->xp, g->yp = c->yp;
  g->xi = std::bit_cast<KtNat32>(c->xi), g->yi = std::bit_cast<KtNat32>(c->yi);  // float globals in word slots
  KtStatus status;
  if (!run(c, shader, &status)) return status;
  if (colour) std::memcpy(colour, g->Cb, sizeof g->Cb);
  return status;
}

KtStatus KiShaderGetAverageBackground(KtShader shader, KtFloat colour[3]) noexcept {
  if (!colour) return KI_STATUS_BAD_ARGUMENT;
  colour[0] = colour[1] = colour[2] = 0;
  if (!kv_si_bakeable(shader)) return KI_STATUS_BAD_ARGUMENT;
  KtFloat sum[3] = {0, 0, 0};
  const KtStatus status = over_grid(
      shader, [](KtShadeContext c, int x, int y) { kv_si_place_on_screen(c, x, y, KtFloat(x) / 25, KtFloat(y) / 25); },
      [&](KtShadeContext c) {
        KtFloat v[3] = {0, 0, 0};
        KiShaderEvaluateBackground(c, shader, v);
        for (int k = 0; k < 3; ++k) sum[k] += v[k];
      });
  for (int k = 0; k < 3; ++k) colour[k] = sum[k] * kGridWeight;
  return status;
}

KtStatus KiShaderEvaluateTextureCoordinates(KtShadeContext c, KtShader shader, KtFloat *s, KtFloat *t) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !shader || !g) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KiShadeContextToGlobals(c, g);
  if (KI_FAILED(status)) return status;
  KtFloat scratch[4][3] = {};
  const Directions kept(g);
  g->dPds = scratch[0], g->dPdt = scratch[1], g->dPdu = scratch[2], g->dPdv = scratch[3];
  status = run_space(shader, g);
  c->s = g->s, c->t = g->t;
  if (s) *s = g->s;
  if (t) *t = g->t;
  return status;
}

KtStatus KvShaderEvaluateTextureCoordsWithDerivs(KtShadeContext c, KtShader shader, KtFloat *s, KtFloat *t,
                                                 KtFloat *ds, KtFloat *dt, KtFloat dPds[3], KtFloat dPdt[3]) noexcept {
  KtShaderGlobals *g = kv_si_thread_block();
  if (!c || !shader || !g || !dPds || !dPdt) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KiShadeContextToGlobals(c, g);
  if (KI_FAILED(status)) return status;
  const Directions kept(g);
  dPds[0] = 1, dPds[1] = 0, dPds[2] = 0;
  dPdt[0] = 0, dPdt[1] = -1, dPdt[2] = 0;
  g->dPds = dPds, g->dPdt = dPdt, g->dPdu = c->dPdu, g->dPdv = c->dPdv;
  status = run_space(shader, g);
  c->s = g->s, c->t = g->t;
  if (s) *s = g->s;
  if (t) *t = g->t;
  if (ds) *ds = g->ds;
  if (dt) *dt = g->dt;
  return status;
}

KtStatus KiShaderEvaluateAll() noexcept { return KI_STATUS_OK; }

void KvShaderApplyGamma(KtFloat colour[3], KtFloat power) noexcept {
  if (!colour) return;
  for (int i = 0; i < 3; ++i) colour[i] = KtFloat(std::pow(double(colour[i]), double(power)));
}

KtStatus KiShaderGetAverageColour(KtMaterial material, KtFloat colour[3]) noexcept {
  if (!colour) return KI_STATUS_BAD_ARGUMENT;
  colour[0] = colour[1] = colour[2] = 0;
  KtShader shader = kv_si_bakeable_shader(material, KI_SHADER_CLASS_COLOUR);
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  KtFloat sum[3] = {0, 0, 0};
  const KtStatus status = over_st_grid([&](KtShadeContext c) {
    KtFloat v[3] = {0, 0, 0};
    KvShaderEvaluateColour(c, shader, v);
    for (int k = 0; k < 3; ++k) sum[k] += v[k];
  });
  for (int k = 0; k < 3; ++k) colour[k] = sum[k] * kGridWeight;
  return status;
}

KtStatus KiShaderGetAverageTransparency(KtMaterial material, KtFloat colour[3], KtFloat *opacity) noexcept {
  if (!colour || !opacity) return KI_STATUS_BAD_ARGUMENT;
  colour[0] = colour[1] = colour[2] = 0, *opacity = 0;
  KtShader shader = kv_si_bakeable_shader(material, KI_SHADER_CLASS_TRANSPARENCY);
  if (!shader) return KI_STATUS_BAD_ARGUMENT;
  KtFloat sum[4] = {0, 0, 0, 0};
  const KtStatus status = over_st_grid([&](KtShadeContext c) {
    KtFloat v[3] = {0, 0, 0}, a = 0;
    KvShaderEvaluateTransparency(c, shader, v, &a);
    for (int k = 0; k < 3; ++k) sum[k] += v[k];
    sum[3] += a;
  });
  for (int k = 0; k < 3; ++k) colour[k] = sum[k] * kGridWeight;
  *opacity = sum[3] * kGridWeight;
  return status;
}

KtStatus KiShaderGetWrappedResolution(KtShader shader, KtNat32 *x, KtNat32 *y, KtBoolean *found) noexcept {
  if (!shader || !x || !y || !found) return KI_STATUS_BAD_ARGUMENT;
  KtData v{};
  *found = predefined(shader, "wrapped x resolution", &v);
  if (*found) {
    *x = v.value.n32;
    if ((*found = predefined(shader, "wrapped y resolution", &v))) *y = v.value.n32;
  }
  return KI_STATUS_OK;
}

KtStatus KiMaterialGetWrappedResolution(KtMaterial material, KtNat32 *x, KtNat32 *y, KtBoolean *both) noexcept {
  if (!material || !x || !y || !both) return KI_STATUS_BAD_ARGUMENT;
  *x = *y = 0, *both = 1;
  for (KtNat32 class_id : {KI_SHADER_CLASS_COLOUR, KI_SHADER_CLASS_TRANSPARENCY}) {
    KtNat32 sx = 0, sy = 0;
    KtBoolean found = 0;
    KtShader shader = KiMaterialGetShader(material, class_id);
    if (shader && KiShaderGetWrappedResolution(shader, &sx, &sy, &found) == 0 && found) {
      *x = sx > *x ? sx : *x;
      *y = sy > *y ? sy : *y;
    } else {
      *both = 0;
    }
  }
  return KI_STATUS_OK;
}

KtImage *KiShaderGetImage(KtShader shader) noexcept {
  if (!shader) return nullptr;
  KtData v{};
  if (predefined(shader, "texture map ptr", &v) && v.value.ptr)
    if (KtImage *im = KiTextureGetSourceImage(static_cast<KtTexture *>(v.value.ptr))) return im;
  v = KtData{};
  if (predefined(shader, "shader image ptr", &v) && v.value.ptr) {
    KtImage *copy = nullptr;
    return KI_FAILED(KiImageDup(static_cast<KtImage *>(v.value.ptr), &copy)) ? nullptr : copy;
  }
  v = KtData{};
  // A name from a scene stays under the texture paths (as texture names do).
  if (predefined(shader, "shader image file", &v) && v.value.str && *v.value.str)
    return kv_si_read_texture_file(kv_si_context(), v.value.str, KI_FILE_CONTEXT_IMAGE);
  return nullptr;
}

}  // extern "C"
