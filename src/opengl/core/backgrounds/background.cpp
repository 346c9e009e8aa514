/*
** The frame clear and the background dispatch: KiOpenGLBackgroundSet
** recognises the background shader by its prototype name and clears to
** a colour from its arguments or draws the kind's textured geometry, then
** clears what the clear mask asks. Also the background record, its cache
** call-backs, invalidation, and the "ray cube" reflection set-up, which
** alone sets the frame's reflection environment and strength.
**
** "two planes" and "ray cube" lead to further background shaders, which
** may lead back: set-up and invalidation carry a depth and stop past
** KV_GL_BACKGROUND_DEPTH with KI_STATUS_FAIL and a diagnostic. Runs on
** the thread of the current GL context.
*/
#include <GL/gl.h>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "opengl/core/backgrounds/gl_background.h"
#include "opengl/core/environment/gl_environment.h"

namespace {

// Paints the frame's background and keeps the cached GL records behind it. KiOpenGLBackgroundSet
// enters set_background at depth 0, which classifies the shader through kind_of and finishes in
// colour_ending when a flat colour shows, or in drawn_ending when geometry has been drawn.
// Container kinds recurse into the shader they name, one level deeper each time. Cached records
// are keyed by shader address, and kv_gl_backgrounds_create has to run before they are looked up
// or invalidated. The enumerators are compared with the integers kv_gl_get_background_type
// returns, so their order must match that function.
enum Kind : KtInt32 {
  kPlain = 0, kGraduated, kThreeColour, kClouds, kMixed, kTwoPlanes, kEnvironment, kRayCube, kImage,
  kScaledImage, kHorizon, kNone, kOther
};

// The enquiry's status is ignored: if no name is written, the null pointer itself goes to the
// classifier.
KtInt32 kind_of(KtShader shader) noexcept {
  const char *name = nullptr;
  KiShaderEnquire(shader, nullptr, &name, nullptr, nullptr);
  return kv_gl_get_background_type(name);
}

// Null stands both for an unreadable argument and for an empty one, so callers need a single
// check.
KtShader shader_arg(KtShader shader, const char *name) noexcept {
  KtData d{};
  return KiShaderGetArg(shader, name, &d) == KI_STATUS_OK ? static_cast<KtShader>(d.value.ptr) : nullptr;
}

KtStatus too_deep() noexcept {
  kv_gl_report(KI_STATUS_FAIL, KV_GL_DIAG_BACKGROUND_TOO_DEEP, "background shaders nested too deep (a cycle?)");
  return KI_STATUS_FAIL;
}

// Here mask holds at most the depth bit; the colour bit is added so that both buffers go in one
// clear. Alpha is fixed at 1.
void colour_ending(GLbitfield mask, const KtFloat *c) noexcept {
  glClearColor(c[0], c[1], c[2], 1.0f);
  glClear(mask | GL_COLOR_BUFFER_BIT);
}

// Runs after the geometry: mask lacks the colour bit, so the drawn pixels survive and only depth
// is cleared. A mask of 0 clears nothing.
void drawn_ending(GLbitfield mask) noexcept {
  glClearColor(0, 0, 0, 1);
  glClear(mask);
}

// Declared ahead because reflection_setup and set_background call each other.
KtStatus set_background(KtGLModule *g, KtShader shader, KtNat32 depth) noexcept;

// "ray cube": the primary shader paints; the reflected one, an
// "environment" background, names the frame's reflection environment.
KtStatus reflection_setup(KtGLModule *g, KtShader shader, GLbitfield mask, KtNat32 depth) noexcept {
  KtShader primary = shader_arg(shader, "primary shader");
  if (!primary) {
    colour_ending(mask, g->clear_colour);
    return KI_STATUS_OK;
  }
  // Must come before the reflection fields are written: set_background resets both of them on its
  // way to the primary shader's drawing.
  const KtStatus s = set_background(g, primary, depth + 1);
  if (!g->reflect_background) return s;
  KtShader reflected = shader_arg(shader, "reflected shader");
  if (!reflected || kind_of(reflected) != kEnvironment) return s;
  KtData d{};
  // Only a readable flag of 0 selects the shader's own environment; otherwise the field keeps what
  // the primary pass left.
  if (KiShaderGetArg(reflected, "use global environment", &d) == KI_STATUS_OK && !d.value.n32)
    g->reflection_environment = KiInterfaceGetEnvironment(shader_arg(reflected, "environment"));
  if (KiShaderGetArg(reflected, "intensity", &d) == KI_STATUS_OK) g->reflection_strength = d.value.f32;
  return s;
}

// Colour endings from two argument colours' mean.
KtStatus mean_ending(KtShader shader, const char *a, const char *b, GLbitfield mask) noexcept {
  // Both colours are read even if the first fails, and an unreadable one counts as black. Tops of
  // (0.2, 0.4, 1) and bottoms of (0.6, 0.4, 0) give (0.4, 0.4, 0.5).
  KtFloat x[3], y[3];
  const KtStatus s = kv_gl_background_colour(shader, a, x) | kv_gl_background_colour(shader, b, y);
  const KtFloat mean[3] = {(x[0] + y[0]) * 0.5f, (x[1] + y[1]) * 0.5f, (x[2] + y[2]) * 0.5f};
  colour_ending(mask, mean);
  return s;
}

KtStatus set_background(KtGLModule *g, KtShader shader, KtNat32 depth) noexcept {
  if (depth > KV_GL_BACKGROUND_DEPTH) return too_deep();
  GLbitfield mask = (g->clear_mask & 0x2u) ? GL_DEPTH_BUFFER_BIT : 0;
  // glClear obeys the depth write mask, so with writes off the depth bit would have no effect.
  if (mask) glDepthMask(GL_TRUE);
  // The stencil clear belongs to the shadow layer, which is not built: its data is never enabled.
  if (!(g->clear_mask & 0x1u)) {
    // Without the colour bit no shader is consulted, and the reflection fields keep their earlier
    // values.
    glClear(mask);
    return KI_STATUS_OK;
  }
  // Reset on each pass, so an environment from a previous ray cube does not linger under another
  // background.
  g->reflection_environment = nullptr;
  g->reflection_strength = 1.0f;
  if (!shader) shader = KiBackgroundGet();
  if (!shader) {
    colour_ending(mask, g->clear_colour);
    return KI_STATUS_OK;
  }
  const bool textures = kv_gl_background_textures(g);
  const KtInt32 kind = kind_of(shader);
  KtStatus s = KI_STATUS_OK;
  switch (kind) {
    case kPlain: {
      KtFloat c[3];
      s = kv_gl_background_colour(shader, "colour", c);
      colour_ending(mask, c);
      return s;
    }
    case kNone: {
      const KtFloat black[3] = {0, 0, 0};
      colour_ending(mask, black);
      return KI_STATUS_OK;
    }
    case kGraduated:
    case kThreeColour:
      // Without textures the gradient becomes one flat colour; the three-colour kind also uses
      // just its top and bottom.
      if (!textures) return mean_ending(shader, "top colour", "bottom colour", mask);
      s = kv_gl_gradient_background(g, shader, kind == kThreeColour);
      drawn_ending(mask);
      return s;
    case kTwoPlanes: {
      KtShader front = shader_arg(shader, "front shader");
      // A null front must not be passed on: set_background would replace it with the current
      // background, which may be this same shader.
      if (front) return set_background(g, front, depth + 1);
      colour_ending(mask, g->clear_colour);
      return KI_STATUS_OK;
    }
    case kRayCube:
      return reflection_setup(g, shader, mask, depth);
    case kHorizon:
      if (!textures) return mean_ending(shader, "sky colour", "horizon sky colour", mask);
      s = handle_horizon_shader(shader);
      drawn_ending(mask);
      return s;
    case kImage:
      if (!textures) break;
      s = handle_image_background(shader);
      // On failure the colour clear covers anything partly drawn, and the error is still returned.
      if (s) colour_ending(mask, g->clear_colour);
      else drawn_ending(mask);
      return s;
    case kScaledImage: {
      // Kept apart from the status because a call can succeed without drawing; the border colour
      // then fills the frame.
      bool drawn = false;
      if (textures) s = kv_gl_scaled_image_background(g, shader, &drawn);
      if (drawn && !s) {
        drawn_ending(mask);
        return s;
      }
      KtFloat c[3];
      s = kv_gl_background_colour(shader, "border colour", c);
      colour_ending(mask, c);
      return s;
    }
    case kEnvironment:  // failures are not reported: the clear colour shows
      if (textures && handle_environment_background(shader) == KI_STATUS_OK) drawn_ending(mask);
      else colour_ending(mask, g->clear_colour);
      return KI_STATUS_OK;
    default:  // clouds, mixed and every other name are baked
      if (!textures) break;
      s = handle_unknown_shader(shader);
      if (s) colour_ending(mask, g->clear_colour);
      else drawn_ending(mask);
      return s;
  }
  // Reached by image and baked kinds when textures are off; this counts as success.
  colour_ending(mask, g->clear_colour);
  return KI_STATUS_OK;
}

// Containers pass the request to the shader they draw, since the record is looked up by that
// shader. A missing nested shader arrives as null and gives KI_STATUS_FAIL.
KtStatus invalidate(KtGLModule *g, KtShader shader, KtNat32 flags, KtNat32 depth) noexcept {
  if (!shader) return KI_STATUS_FAIL;
  if (depth > KV_GL_BACKGROUND_DEPTH) return too_deep();
  switch (kind_of(shader)) {
    case kTwoPlanes: return invalidate(g, shader_arg(shader, "front shader"), flags, depth + 1);
    case kRayCube: return invalidate(g, shader_arg(shader, "primary shader"), flags, depth + 1);
    default: return kv_gl_cache_delete_element(g->background_cache, shader);
  }
}

}  // namespace

KtGLBackground *kv_gl_background_create() noexcept {
  auto *r = static_cast<KtGLBackground *>(KiAllocate(sizeof(KtGLBackground)));
  if (r) *r = {};
  return r;
}

// Takes void * because the cache calls it for its elements. Texture and program names mean
// something only in the context that made them, so r->context goes with each deletion; 0 marks an
// unused texture.
KtStatus kv_gl_background_delete(void *record) noexcept {
  auto *r = static_cast<KtGLBackground *>(record);
  if (!r) return KI_STATUS_OK;
  for (KtNat32 t : {r->image_texture, r->ramp_texture, r->second_ramp_texture, r->spare_texture})
    if (t) kv_gl_delete_texture(t, r->context);
  KtGLModule *g = kv_gl();
  if (r->environment && g) kv_gl_cache_delete_element(g->environment_cache, r->environment);
  if (r->program) kv_gl_delete_glsl_program(r->program, r->context);
  KiDeallocate(r);
  return KI_STATUS_OK;
}

// The key is the shader pointer itself, not a record. Comparing as integers gives a defined order
// for unrelated pointers: key 0x10 against 0x20 yields -1.
KtInt32 kv_gl_background_compare(const void *key, const void *record) {
  const auto k = reinterpret_cast<uintptr_t>(key);
  const auto own = reinterpret_cast<uintptr_t>(static_cast<const KtGLBackground *>(record)->shader);
  return k == own ? 0 : k < own ? -1 : 1;
}

KtStatus kv_gl_backgrounds_create(KtGLModule *g) noexcept {
  g->background_cache = kv_gl_cache_create(kv_gl_background_compare, kv_gl_background_delete);
  g->environment_cache = kv_gl_cache_create(kv_gl_cachedenv_compare, kv_gl_cachedenv_delete);
  return g->background_cache && g->environment_cache ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

void kv_gl_backgrounds_destroy(KtGLModule *g) noexcept {
  kv_gl_cache_destroy(g->background_cache);  // first: its records may name environments
  kv_gl_cache_destroy(g->environment_cache);
  g->background_cache = g->environment_cache = nullptr;
}

KtGLBackground *kv_gl_background_find(KtGLModule *g, KtShader shader) noexcept {
  auto *r = static_cast<KtGLBackground *>(kv_gl_cache_find_element(g->background_cache, shader));
  // A new shader can reuse a destroyed one's address, so the id is checked too; GL names from
  // another context are equally unusable. The stale record is dropped and null tells the caller to
  // build a new one.
  if (r && (r->context != g->current_context_id || r->shader_id != KiShaderGetId(shader))) {
    kv_gl_cache_delete_element(g->background_cache, shader);
    r = nullptr;
  }
  return r;
}

// The record is returned without being put in the cache; that is left to the caller.
KtGLBackground *kv_gl_background_new(KtGLModule *g, KtShader shader) noexcept {
  KtGLBackground *r = kv_gl_background_create();
  if (!r) return nullptr;
  r->shader = shader;
  r->shader_id = KiShaderGetId(shader);
  r->image_aspect = 1.0f;
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  // A negative id means no current context was reported, so the module's default is recorded.
  r->context = id < 0 ? g->default_context : id;
  return r;
}

// Qualities 0 and 3 select flat colours; 1 and 2, for instance, allow textures.
bool kv_gl_background_textures(const KtGLModule *g) noexcept {
  return g->background_quality != 0 && g->background_quality != 3;
}

// On failure rgb is filled with zeros, so callers can clear with it before looking at the status.
KtStatus kv_gl_background_colour(KtShader shader, const char *name, KtFloat *rgb) noexcept {
  KtData d{};
  const KtStatus s = KiShaderGetArg(shader, name, &d);
  for (int k = 0; k < 3; ++k) rgb[k] = s == KI_STATUS_OK ? d.value.f[k] : 0.0f;
  return s;
}

void kv_gl_view_doubles(KtView view, KtNat32 kind, double *out, int n) noexcept {
  KtData cell{};
  // Zeroed first so that an early return leaves defined values. The parameter must hold at least n
  // elements.
  for (int i = 0; i < n; ++i) out[i] = 0;
  if (KiViewGetParameter(view, kind, &cell) != KI_STATUS_OK || !cell.value.ptr) return;
  for (int i = 0; i < n; ++i)
    out[i] = cell.type == 15 ? static_cast<const KtDouble *>(cell.value.ptr)[i]
                             : double(static_cast<const KtFloat *>(cell.value.ptr)[i]);
}

// The attribute push comes before the changes so that kv_gl_background_screen_end can undo them.
// With the depth test off, GL writes no depth either.
void kv_gl_background_flat_state() noexcept {
  glPushAttrib(GL_POLYGON_BIT | GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_HINT_BIT | GL_TEXTURE_BIT);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  kv_gl_disable_clipping();
}

// Leaves projection as the current matrix mode, which kv_gl_background_screen_end relies on for
// its first matrix pop. The texture matrix is not pushed, so it stays identity afterwards.
void kv_gl_background_screen_begin(bool identity) noexcept {
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  if (identity) glLoadIdentity();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  if (identity) glLoadIdentity();
  kv_gl_background_flat_state();
}

void kv_gl_background_screen_end() noexcept {
  kv_gl_enable_clipping();
  glPopAttrib();
  // Pops projection, then modelview. The attribute pop does not restore the matrix mode, as
  // GL_TRANSFORM_BIT was not pushed, so drawing in between must end in projection mode.
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

// texels must hold n * channels bytes, tightly packed: 5 RGB texels take 15. Any channel count but
// 4 is read as RGB. The caller owns the returned name.
KtNat32 kv_gl_background_texture_1d(const KtNat8 *texels, KtInt32 n, KtInt32 channels) noexcept {
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_1D, name);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // GL's default minifying filter needs mipmaps; only level 0 is uploaded, so without this the
  // texture would be incomplete.
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_1D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  const GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
  glTexImage1D(GL_TEXTURE_1D, 0, GLint(format), n, 0, format, GL_UNSIGNED_BYTE, texels);
  glBindTexture(GL_TEXTURE_1D, 0);
  return name;
}

KtStatus kv_gl_background_shader_invalidate(KtShader shader, KtNat32 flags) noexcept {
  KtGLModule *g = kv_gl();
  return g ? invalidate(g, shader, flags, 0) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
}

// A null background is allowed and selects the current one from KiBackgroundGet.
extern "C" KtStatus KiOpenGLBackgroundSet(KtShader background) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  return set_background(g, background, 0);
}
