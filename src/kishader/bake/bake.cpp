/*
** Shaders baked into images: a material's colour or transparency shader
** over [0, scale] in s and t (the anti-aliasing baking ray kind current,
** n x n evaluations a pixel), a background over the screen, and the OpenGL layer's colour and
** transparency bakes over a coordinate window, as a mirrored quarter or
** from a corner lattice of evaluations.
**
** On the calling thread's globals, saved and restored around the work; a
** shader's "scale", the execution mode and the ray kind come back on
** every way out (guards). A bake changes the shader it runs, which render
** threads read: while an image renders it is refused. Images are new,
** zero-filled at allocation (a mirrored bake of odd size leaves pixels
** unwritten) and belong to the caller.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "kishader/antialias/aa_context_private.h"
#include "kishader/bake/bake_private.h"
#include "kishader/shading_private.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading_antialias.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/status.h"

namespace {

struct Rgb {
  KtFloat v[3] = {0, 0, 0};
  Rgb &operator+=(const Rgb &o) noexcept {
    for (int k = 0; k < 3; ++k) v[k] += o.v[k];
    return *this;
  }
  Rgb scaled(KtFloat f) const noexcept { return {{v[0] * f, v[1] * f, v[2] * f}}; }
};

KtNat8 colour_byte(KtFloat c) noexcept {
  if (c > 1) return 255;
  if (c < 0) return 0;
  return KtNat8(std::trunc(double(c) * 255.0));
}

KtNat8 mask_byte(KtFloat a) noexcept { return a > 1 ? 255 : KtNat8(std::trunc(std::fmax(a * 255.0f, 0.0f))); }

KtNat8 *pixel(KtImage *im, KtNat32 x, KtNat32 y) noexcept {
  return static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * (im->Depth / 8);
}

// Depths 8, 24 and 32; others are not written.
void set_colour(KtImage *im, KtNat32 x, KtNat32 y, const Rgb &c) noexcept {
  if (!im || (im->Depth != 8 && im->Depth != 24 && im->Depth != 32)) return;
  KtNat8 *p = pixel(im, x, y);
  p[0] = colour_byte(c.v[0]);
  if (im->Depth == 8) return;
  p[1] = colour_byte(c.v[1]), p[2] = colour_byte(c.v[2]);
  if (im->Depth == 32) p[3] = 0;
}

void set_mask(KtImage *im, KtNat32 x, KtNat32 y, KtFloat a) noexcept {
  if (!im || (im->Depth != 8 && im->Depth != 24 && im->Depth != 32)) return;
  KtNat8 *p = pixel(im, x, y);
  p[0] = mask_byte(a);
  for (KtNat32 k = 1; k < im->Depth / 8; ++k) p[k] = 0;
}

// A new zero-filled image of the depth, or the status.
KtStatus new_image(KtNat32 w, KtNat32 h, KtNat32 depth, KtImage **out) noexcept {
  *out = nullptr;
  KtImage *im = KiImageCreate();
  if (!im) return KI_STATUS_NO_MEMORY;
  im->Width = w, im->Height = h;
  KtStatus s = KiImageSetDepth(im, depth);
  if (!KI_FAILED(s)) s = KiImageAllocateData(im);
  if (KI_FAILED(s)) {
    KiImageDestroy(im);
    return s;
  }
  if (im->Data) std::memset(im->Data, 0, size_t(im->RowOffset) * h);
  *out = im;
  return KI_STATUS_OK;
}

bool rendering(const KtShadingModuleContext *c) noexcept {
  return c && c->shared && __atomic_load_n(&c->shared->images_rendering, __ATOMIC_ACQUIRE);
}

// Whether the shader has an argument of exactly that name.
bool is_arg_in_arg_list(KtShader shader, const char *name) noexcept {
  KtNat32 class_id = 0, count = 0;
  const char *own = nullptr;
  const char *const *names = nullptr;
  if (KI_FAILED(KiShaderEnquire(shader, &class_id, &own, &count, &names)) || !names) return false;
  for (KtNat32 i = 0; i < count; ++i)
    if (names[i] && std::strcmp(names[i], name) == 0) return true;
  return false;
}

// "scale" held at 1 for the bake and given back on every way out.
class ScaleOne {
 public:
  explicit ScaleOne(KtShader shader) noexcept : shader_(shader) {
    if (!is_arg_in_arg_list(shader, "scale")) return;
    KtData v{};
    if (KI_FAILED(KiShaderGetArg(shader, "scale", &v))) return;
    had_ = true;
    saved_ = v;
    value = v.value.f32;
    v.value.f32 = 1.0f;
    KiShaderSetArg(shader, "scale", &v);
    KiShaderReset(shader);
  }
  ~ScaleOne() {
    if (!had_) return;
    KiShaderSetArg(shader_, "scale", &saved_);
    KiShaderReset(shader_);
  }
  ScaleOne(const ScaleOne &) = delete;
  ScaleOne &operator=(const ScaleOne &) = delete;
  KtFloat value = 1.0f;  // the span the coordinates cover instead

 private:
  KtShader shader_;
  bool had_ = false;
  KtData saved_{};
};

// The saved globals, pushed for the bake and popped on every way out.
class Environment {
 public:
  Environment() noexcept : status(KiShaderPushEnvironment()) {}
  ~Environment() {
    if (!KI_FAILED(status)) KiShaderPopEnvironment();
  }
  Environment(const Environment &) = delete;
  Environment &operator=(const Environment &) = delete;
  KtStatus status;
};

// The baking ray kind current and, with analytical anti-aliasing on, its
// footprint of one sub-sample; mode and ray kind restored at the end.
class BakingRays {
 public:
  BakingRays(KtShadingModuleContext *c, KtShader shader, KtNat32 samples, KtNat32 w, KtNat32 h) noexcept
      : c_(c), set_(c ? kv_si_aa_set(c) : nullptr) {
    if (!c_) return;
    mode_ = c_->execution_mode;
    if (!set_) return;
    kind_ = set_->ray_kind;
    set_->ray_kind = KI_AA_RAY_BAKING;
    if (KtAAContext *a = set_->on ? KiAAContextGetShadingContext(KI_AA_RAY_BAKING) : nullptr) {
      c_->execution_mode = (c_->aa_mode & KI_AA_MODE_BAKING_CONTEXT) ? 3 : 2;
      KtData cell{};
      cell.type = KI_TYPE_FLOAT;
      cell.value.f32 = 1.0f / (KtFloat(samples) * KtFloat(w));
      KiAAContextSTSetArg(a, KI_AA_ST_ARG_S_WIDTH, &cell);
      cell.value.f32 = 1.0f / (KtFloat(samples) * KtFloat(h));
      KiAAContextSTSetArg(a, KI_AA_ST_ARG_T_WIDTH, &cell);
      KiShaderReset(shader);
    }
  }
  ~BakingRays() {
    if (c_) c_->execution_mode = mode_;
    if (set_) set_->ray_kind = kind_;
  }
  BakingRays(const BakingRays &) = delete;
  BakingRays &operator=(const BakingRays &) = delete;

 private:
  KtShadingModuleContext *c_;
  KtAAContextSet *set_;
  KtNat32 mode_ = 0;
  KtInt32 kind_ = 0;
};


// Which images a transparency bake makes (flag word 1): mask, colour.
void images_of(KtShader shader, bool *mask, bool *colour) noexcept {
  KtNat32 word = 0;
  KiShaderGetFlags(shader, 1, &word);
  *mask = word == 1 || word == 3, *colour = word == 2 || word == 3;
}

struct Sample {
  Rgb colour;
  KtFloat alpha = 0;
};

// The material bake's loop: columns outer, rows inner, n x n evaluations
// (n = the whole square root of the sample count), s from the pixel's left
// edge and t from its centre when n > 1, the centre itself when n = 1.
template <class Eval, class Write>
KtStatus material_bake(KtShader shader, KtNat32 w, KtNat32 h, KtNat32 samples, Eval eval, Write write) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  Environment env;
  if (KI_FAILED(env.status)) return env.status;
  KtShadeContext sc = KiShadeContextCreate();
  if (!sc) return KI_STATUS_NO_MEMORY;
  KiShadeContextClear(sc);
  KiShaderReset(shader);
  {
    BakingRays rays(c, shader, samples, w, h);
    const KtNat32 n = KtNat32(std::sqrt(double(samples)));
    ScaleOne scale(shader);
    KiShaderReset(shader);
    const KtFloat ds = scale.value / KtFloat(w), dt = scale.value / KtFloat(h), weight = n ? 1.0f / KtFloat(n * n) : 0;
    KtFloat s0 = n == 1 ? ds / 2 : 0;
    for (KtNat32 x = 0; x < w; ++x, s0 += ds) {
      KtFloat t0 = dt / 2;
      for (KtNat32 y = 0; y < h; ++y, t0 += dt) {
        Sample sum;
        for (KtNat32 k = 0; k < n; ++k)
          for (KtNat32 l = 0; l < n; ++l) {
            sc->s = n == 1 ? s0 : s0 + (KtFloat(k) / KtFloat(n)) * ds;
            sc->t = n == 1 ? t0 : t0 + (KtFloat(l) / KtFloat(n)) * dt;
            sc->st_present = 1;
            const Sample v = eval(sc);
            sum.colour += v.colour;
            sum.alpha += v.alpha;
          }
        write(x, y, Sample{sum.colour.scaled(weight), sum.alpha * weight});
      }
    }
  }
  KiShadeContextDestroy(sc);
  return KI_STATUS_OK;
}

// The OpenGL bakes' three modes over the window; eval(s, t) gives a value
// of the globals, write(x, y, value) puts it in the images.
template <class Eval, class Write>
void gl_bake(KtFloat smin, KtFloat smax, KtFloat tmin, KtFloat tmax, KtFloat span, bool tile, KtNat32 w, KtNat32 h,
             Eval eval, Write write, bool clamp_centre_alpha) noexcept {
  if (tile) {
    const KtNat32 N = w / 2, M = h / 2;
    if (!N || !M) return;
    const KtFloat ds = (smax - smin) * span / KtFloat(N), dt = (tmax - tmin) * span / KtFloat(M);
    for (KtNat32 i = 0; i < N; ++i)
      for (KtNat32 j = 0; j < M; ++j) {
        const Sample v = eval(smin + ds / 2 + KtFloat(i) * ds, tmin + dt / 2 + KtFloat(j) * dt);
        write(i, j, v), write(w - 1 - i, j, v), write(i, h - 1 - j, v), write(w - 1 - i, h - 1 - j, v);
      }
    return;
  }
  const KtFloat ds = (smax - smin) * span / KtFloat(w), dt = (tmax - tmin) * span / KtFloat(h);
  std::vector<Sample> rows[2];
  try {
    rows[0].resize(size_t(w) + 1), rows[1].resize(size_t(w) + 1);
  } catch (...) {
    for (KtNat32 y = 0; y < h; ++y)  // pixel centres without the row buffers
      for (KtNat32 x = 0; x < w; ++x) {
        Sample v = eval(smin + ds / 2 + KtFloat(x) * ds, tmin + dt / 2 + KtFloat(y) * dt);
        if (clamp_centre_alpha && v.alpha > 1) v.alpha = 1;
        write(x, y, v);
      }
    return;
  }
  for (KtNat32 r = 0; r <= h; ++r) {
    std::vector<Sample> &now = rows[r % 2], &before = rows[(r + 1) % 2];
    for (KtNat32 c = 0; c <= w; ++c) {
      now[c] = eval(smin + KtFloat(c) * ds, tmin + KtFloat(r) * dt);
      if (r > 0 && c > 0) {
        Sample m;
        for (const Sample *p : {&before[c - 1], &before[c], &now[c - 1], &now[c]}) m.colour += p->colour, m.alpha += p->alpha;
        write(c - 1, r - 1, Sample{m.colour.scaled(0.25f), m.alpha * 0.25f});
      }
    }
  }
}

// The globals reset for an OpenGL bake and the preview run at (s, t).
KtShaderGlobals *gl_globals(KtShader shader) noexcept {
  KtShadingModuleContext *c = kv_si_context();
  KtShaderGlobals *g = c ? c->current_block : nullptr;
  if (!g) return nullptr;
  kv_si_shader_globals_reset(c, g);
  KiShaderReset(shader);
  return g;
}

}  // namespace

extern "C" {

KtStatus KiShaderCreateColourTextureMap(KtMaterial material, KtNat32 width, KtNat32 height, KtNat32 samples,
                                        KtImage **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtShader shader = kv_si_bakeable_shader(material, KI_SHADER_CLASS_COLOUR);
  if (!shader || rendering(kv_si_context())) return KI_STATUS_BAD_ARGUMENT;
  KtImage *im = nullptr;
  if (KtStatus s = new_image(width, height, 24, &im)) return s;
  const KtStatus s = material_bake(
      shader, width, height, samples,
      [&](KtShadeContext sc) {
        Sample v;
        KvShaderEvaluateColour(sc, shader, v.colour.v);
        return v;
      },
      [&](KtNat32 x, KtNat32 y, const Sample &v) { set_colour(im, x, y, v.colour); });
  if (KI_FAILED(s)) {
    KiImageDestroy(im);
    return s;
  }
  *out = im;
  return KI_STATUS_OK;
}

KtStatus KiShaderCreateTransparencyTextureMap(KtMaterial material, KtNat32 width, KtNat32 height, KtNat32 samples,
                                              KtImage **colour, KtImage **mask) noexcept {
  if (!colour || !mask) return KI_STATUS_BAD_ARGUMENT;
  *colour = *mask = nullptr;
  KtShader shader = kv_si_bakeable_shader(material, KI_SHADER_CLASS_TRANSPARENCY);
  if (!shader || rendering(kv_si_context())) return KI_STATUS_BAD_ARGUMENT;
  bool want_mask, want_colour;
  images_of(shader, &want_mask, &want_colour);
  if (!want_mask && !want_colour) return KI_STATUS_OK;
  KtImage *c = nullptr, *m = nullptr;
  KtStatus s = want_colour ? new_image(width, height, 24, &c) : KI_STATUS_OK;
  if (!KI_FAILED(s) && want_mask) s = new_image(width, height, 8, &m);
  if (!KI_FAILED(s))
    s = material_bake(
        shader, width, height, samples,
        [&](KtShadeContext sc) {
          Sample v;
          KvShaderEvaluateTransparency(sc, shader, v.colour.v, &v.alpha);
          return v;
        },
        [&](KtNat32 x, KtNat32 y, const Sample &v) {
          set_colour(c, x, y, v.colour);
          set_mask(m, x, y, v.alpha);
        });
  if (KI_FAILED(s)) {
    if (c) KiImageDestroy(c);
    if (m) KiImageDestroy(m);
    return s;
  }
  *colour = c, *mask = m;
  return KI_STATUS_OK;
}

// The background bake: screen positions in [0, 1), the sub-grid of
// n x n from the pixel's corner, the pixel's column and row with each.
KtStatus KiShaderCreateBackgroundTextureMap(KtShader shader, KtNat32 width, KtNat32 height, KtNat32 samples,
                                            KtImage **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (!kv_si_bakeable(shader) || rendering(kv_si_context())) return KI_STATUS_BAD_ARGUMENT;
  KtImage *im = nullptr;
  if (KtStatus s = new_image(width, height, 24, &im)) return s;
  {
    Environment env;
    KtShadeContext sc = KI_FAILED(env.status) ? nullptr : (KiShaderPrerender(shader), KiShadeContextCreate());
    if (!sc) {
      KiImageDestroy(im);
      return KI_FAILED(env.status) ? env.status : KI_STATUS_NO_MEMORY;
    }
    KiShadeContextClear(sc);
    KiShaderReset(shader);
    const KtNat32 n = KtNat32(std::sqrt(double(samples)));
    const KtFloat weight = n ? 1.0f / KtFloat(n * n) : 0;
    for (KtNat32 x = 0; x < width; ++x)
      for (KtNat32 y = 0; y < height; ++y) {
        Rgb sum;
        for (KtNat32 k = 0; k < n; ++k)
          for (KtNat32 l = 0; l < n; ++l) {
            const KtFloat sub_x = KtFloat(k) / KtFloat(n), sub_y = KtFloat(l) / KtFloat(n);
            kv_si_place_on_screen(sc, KtInt32(x), KtInt32(y), (KtFloat(x) + sub_x) / KtFloat(width),
                                  (KtFloat(y) + sub_y) / KtFloat(height));
            Rgb v;
            KiShaderEvaluateBackground(sc, shader, v.v);
            sum += v;
          }
        set_colour(im, x, y, sum.scaled(weight));
      }
    KiShadeContextDestroy(sc);
  }
  *out = im;
  return KI_STATUS_OK;
}

KtStatus KvShaderCreateGLColourTextureMap(KtShader shader, KtFloat smin, KtFloat smax, KtFloat tmin, KtFloat tmax,
                                          KtBoolean tile, KtNat32 width, KtNat32 height, KtBoolean gamma,
                                          KtFloat power, KtImage **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtNat32 word = 0;
  if (!shader || KI_FAILED(KiShaderGetFlags(shader, 0, &word)) || word != 1 || rendering(kv_si_context()))
    return KI_STATUS_BAD_ARGUMENT;
  KtImage *im = nullptr;
  if (KtStatus s = new_image(width, height, 24, &im)) return s;
  {
    Environment env;
    KtShaderGlobals *g = KI_FAILED(env.status) ? nullptr : gl_globals(shader);
    if (!g) {
      KiImageDestroy(im);
      return KI_FAILED(env.status) ? env.status : KI_STATUS_BAD_ARGUMENT;
    }
    g->dPds = g->dPds_storage, g->dPdt = g->dPdt_storage;
    ScaleOne scale(shader);
    gl_bake(
        smin, smax, tmin, tmax, scale.value, tile, width, height,
        [&](KtFloat s, KtFloat t) {
          g->s = s, g->t = t;
          KvShaderPerformExecution(shader, g, 2);
          Sample v;
          std::memcpy(v.colour.v, g->Co, sizeof v.colour.v);
          if (gamma) KvShaderApplyGamma(v.colour.v, power);
          return v;
        },
        [&](KtNat32 x, KtNat32 y, const Sample &v) { set_colour(im, x, y, v.colour); }, false);
  }
  *out = im;
  return KI_STATUS_OK;
}

KtStatus KvShaderCreateGLTransparencyTextureMap(KtShader shader, KtFloat smin, KtFloat smax, KtFloat tmin,
                                                KtFloat tmax, KtBoolean tile, KtNat32 width, KtNat32 height,
                                                KtImage **colour, KtImage **mask) noexcept {
  if (!colour || !mask) return KI_STATUS_BAD_ARGUMENT;
  *colour = *mask = nullptr;
  KtNat32 word = 0;
  if (!shader || KI_FAILED(KiShaderGetFlags(shader, 0, &word)) || word != 1 || rendering(kv_si_context()))
    return KI_STATUS_BAD_ARGUMENT;
  bool want_mask, want_colour;
  images_of(shader, &want_mask, &want_colour);
  if (!want_mask && !want_colour) return KI_STATUS_OK;
  KtImage *c = nullptr, *m = nullptr;
  KtStatus s = want_colour ? new_image(width, height, 24, &c) : KI_STATUS_OK;
  if (!KI_FAILED(s) && want_mask) s = new_image(width, height, 8, &m);
  Environment env;
  KtShaderGlobals *g = KI_FAILED(s) || KI_FAILED(env.status) ? nullptr : gl_globals(shader);
  if (!g) {
    if (c) KiImageDestroy(c);
    if (m) KiImageDestroy(m);
    return KI_FAILED(s) ? s : KI_FAILED(env.status) ? env.status : KI_STATUS_BAD_ARGUMENT;
  }
  gl_bake(
      smin, smax, tmin, tmax, 1.0f, tile, width, height,
      [&](KtFloat sv, KtFloat tv) {
        g->s = sv, g->t = tv;
        KvShaderPerformExecution(shader, g, 2);
        Sample v;
        std::memcpy(v.colour.v, g->To, sizeof v.colour.v);
        v.alpha = g->alpha;
        return v;
      },
      [&](KtNat32 x, KtNat32 y, const Sample &v) {
        set_colour(c, x, y, v.colour);
        set_mask(m, x, y, v.alpha);
      },
      true);
  *colour = c, *mask = m;
  return KI_STATUS_OK;
}

}  // extern "C"
