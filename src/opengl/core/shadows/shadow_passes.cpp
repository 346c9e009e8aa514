/*
** The shadow multipass of an image: an ambient pass lit by the lights
** without a map, one additive pass per shadowed light in which its light
** counts only where the map says the point is lit, and a material pass
** that multiplies the materials' colours into the lit frame. The frame is
** (ambient + unshadowed lights + each shadowed light where lit) x colour.
** The depth-texture kind compares with ARB_shadow through EYE_LINEAR
** texture generation; the 8-bit kind compares map and ramp alpha with
** ADD_SIGNED and an alpha test; the 16-bit kind (NV_register_combiners,
** which Mesa's contexts lack) lights each shadowed light in two passes,
** the high bytes first, marking what they lit in a stencil bit of the
** light's own, then the low bytes where the high bytes are equal.
** Runs on the thread of the current GL context, inside an image.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/shader.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/shadows/gl_shadows.h"

namespace {

constexpr KtNat32 kShadowMultipass = 2;
constexpr GLenum kCoordinates[4] = {GL_S, GL_T, GL_R, GL_Q};
constexpr GLenum kGenerated[4] = {GL_TEXTURE_GEN_S, GL_TEXTURE_GEN_T, GL_TEXTURE_GEN_R, GL_TEXTURE_GEN_Q};

KtGLShadowPasses *passes_of(void *p) noexcept { return static_cast<KtGLShadowPasses *>(p); }
KtGLShadowMap *map_of(const KtGLCachedLight *r) noexcept { return static_cast<KtGLShadowMap *>(r->shadow_map); }

void switch_light(KtGLCachedLight *r, bool on) noexcept {
  if (r->bound) (on ? glEnable : glDisable)(GLenum(GL_LIGHT0 + r->gl_index));
  r->on = on ? 1 : 0;
}
void switch_all(KtGLCachedLight **lights, KtNat32 n, bool on) noexcept {
  for (KtNat32 i = 0; i < n; ++i) switch_light(lights[i], on);
}

// Texture generation of the four coordinates from four eye planes (taken in the camera's view).
void generate(const KtFloat planes[16]) noexcept {
  for (int i = 0; i < 4; ++i) {
    glTexGeni(kCoordinates[i], GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(kCoordinates[i], GL_EYE_PLANE, planes + 4 * i);
    glEnable(kGenerated[i]);
  }
}
void stop_generating() noexcept {
  for (GLenum c : kGenerated) glDisable(c);
}

bool usable(const KtGLModule *g, const KtGLCachedLight *r) noexcept {
  const KtGLShadowMap *m = map_of(r);
  return m && m->valid && m->context == g->current_context_id;
}

// The materials drawn unlit and multiplied into the lit frame; and back.
void begin_unlit_material(KtGLModule *g, KtGLShadowPasses *s) noexcept {
  s->saved_lighting = KtInt32(g->lighting), g->lighting = 0;
  g->shadow_texturing_suppressed = 0;
  KiOpenGLInvalidateState(1);
  kv_gl_state_switch(g, KvGLStateSwitch::kLighting, 0);
  kv_gl_state_switch(g, KvGLStateSwitch::kBlending, 0);
  glBlendFunc(GL_DST_COLOR, GL_ZERO);
  glEnable(GL_BLEND);
  g->shadow_material_pass = 1;
}
void end_unlit_material(KtGLModule *g, KtGLShadowPasses *s) noexcept {
  g->shadow_material_pass = 0;
  kv_gl_state_switch(g, KvGLStateSwitch::kLighting, 1);
  glDisable(GL_BLEND);
  g->shadow_light_pass = 0;
  g->lighting = KtEnum(s->saved_lighting), g->geometry_cache = KtEnum(s->saved_geometry_cache);
  const KtInt32 units = g->context ? g->context->texture_units : 1;
  for (KtInt32 u = units - 1; u >= 0; --u) {
    KV_glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + u));
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
  }
  g->cache_blending = 0;  // GL_BLEND is off again, as the switch's word says
}

// The unshadowed lights alone, untextured, from geometry drawn as it stands.
void begin_ambient(KtGLModule *g, KtGLShadowPasses *s) noexcept {
  switch_all(s->shadowed, s->shadowed_count, false);
  switch_all(s->unlit, s->unlit_count, true);
  g->shadow_texturing_suppressed = 1;
  s->saved_geometry_cache = KtInt32(g->geometry_cache), g->geometry_cache = 0;
}

KtStatus kv_gl_shadow_begin_ambient_pass(void *p, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  begin_ambient(g, passes_of(p));
  g->shadow_light_pass = 0;
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_end_ambient_pass(void *p, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  KtGLShadowPasses *s = passes_of(p);
  s->current = 0;
  switch_all(s->unlit, s->unlit_count, false);
  const GLfloat none[4] = {0, 0, 0, 0};
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
  glEnable(GL_ALPHA_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_ONE, GL_ONE);
  glAlphaFunc(GL_LESS, 0.5f);
  g->shadow_light_pass = 1;
  return KI_STATUS_OK;
}

// The pass's shadowed light on, its map on the unit generated from the map
// planes, depths equal to the first pass's drawn; null past the last light.
KtGLCachedLight *light_with_map(KtGLShadowPasses *s, GLenum unit) noexcept {
  if (s->current >= s->shadowed_count) return nullptr;
  KtGLCachedLight *r = s->shadowed[s->current];
  switch_light(r, true);
  glDepthFunc(GL_LEQUAL);
  KV_glActiveTextureARB(unit);
  glBindTexture(GL_TEXTURE_2D, map_of(r)->texture);
  glEnable(GL_TEXTURE_2D);
  generate(map_of(r)->map_planes);
  return r;
}

KtStatus kv_gl_ARB_shadow_begin_light_pass(void *p, KtNat32) noexcept {
  if (!light_with_map(passes_of(p), GL_TEXTURE0_ARB)) return KI_STATUS_OK;
  glDisable(GL_ALPHA_TEST);
  glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE_ARB, GL_LUMINANCE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_COMPARE_R_TO_TEXTURE_ARB);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_begin_light_pass(void *p, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  const KtGLCachedLight *r = light_with_map(passes_of(p), GL_TEXTURE1_ARB);
  if (!r) return KI_STATUS_OK;
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_REPLACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_PREVIOUS_EXT);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_ADD_SIGNED_EXT);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_EXT, GL_PREVIOUS_EXT);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_EXT, GL_SRC_ALPHA);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA_EXT, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_ALPHA_EXT, GL_ONE_MINUS_SRC_ALPHA);
  KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  const KtGLShadowData *d = kv_gl_shadow_data(g);
  glBindTexture(GL_TEXTURE_1D, d ? d->ramp_texture : 0);
  glEnable(GL_TEXTURE_1D);
  generate(map_of(r)->ramp_planes);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE_EXT);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB_EXT, GL_REPLACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB_EXT, GL_PRIMARY_COLOR_EXT);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB_EXT, GL_SRC_COLOR);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA_EXT, GL_REPLACE);
  glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA_EXT, GL_TEXTURE);
  glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA_EXT, GL_SRC_ALPHA);
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_end_light_pass(void *p, KtNat32) noexcept {
  KtGLShadowPasses *s = passes_of(p);
  if (s->current < s->shadowed_count) switch_light(s->shadowed[s->current], false);
  ++s->current;
  return KI_STATUS_OK;
}

KtStatus kv_gl_ARB_shadow_end_light_pass(void *p, KtNat32 pass) noexcept { return kv_gl_shadow_end_light_pass(p, pass); }

KtStatus kv_gl_shadow_begin_material_pass(void *p, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  KtGLShadowPasses *s = passes_of(p);
  glDisable(GL_ALPHA_TEST);
  glDepthFunc(GL_LEQUAL);
  for (GLenum unit : {GLenum(GL_TEXTURE1_ARB), GLenum(GL_TEXTURE0_ARB)}) {
    KV_glActiveTextureARB(unit);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    if (hasARBShadow()) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_ARB, GL_NONE);
    stop_generating();
    glDisable(GL_TEXTURE_2D), glDisable(GL_TEXTURE_1D);
  }
  begin_unlit_material(g, s);
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_end_material_pass(void *p, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  end_unlit_material(g, passes_of(p));
  g->cache_dirty |= 0x100u;  // the texturing switch no longer knows GL's state
  return KI_STATUS_OK;
}

// ---- the 16-bit kind ----

KtStatus kv_gl_shadow_nv_begin_ambient_pass(void *p, KtNat32) noexcept {
  begin_ambient(kv_gl(), passes_of(p));
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_nv_end_ambient_pass(void *p, KtNat32 pass) noexcept {
  kv_gl_shadow_end_ambient_pass(p, pass);
  glAlphaFunc(GL_GREATER, 0.0f);
  glEnable(GL_STENCIL_TEST);
  return KI_STATUS_OK;
}

// A combiner input of the constant 1: zero, inverted.
void one(GLenum stage, GLenum portion, GLenum variable, GLenum usage) noexcept {
  KV_glCombinerInputNV(stage, portion, variable, GL_ZERO, GL_UNSIGNED_INVERT_NV, usage);
}
void discard(GLenum stage, GLenum portion) noexcept {
  KV_glCombinerOutputNV(stage, portion, GL_DISCARD_NV, GL_DISCARD_NV, GL_DISCARD_NV, GL_NONE, GL_NONE, GL_FALSE, GL_FALSE,
                        GL_FALSE);
}
// Colour = the primary colour; alpha = spare 0's alpha, clamped at 0.
void final_combiner() noexcept {
  KV_glFinalCombinerInputNV(GL_VARIABLE_A_NV, GL_ZERO, GL_UNSIGNED_INVERT_NV, GL_RGB);
  KV_glFinalCombinerInputNV(GL_VARIABLE_B_NV, GL_PRIMARY_COLOR_NV, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
  KV_glFinalCombinerInputNV(GL_VARIABLE_C_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
  KV_glFinalCombinerInputNV(GL_VARIABLE_D_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_RGB);
  KV_glFinalCombinerInputNV(GL_VARIABLE_G_NV, GL_SPARE0_NV, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
}

// First pass: lit where the map's high byte is above the fragment's, and marked in the light's stencil bit.
KtStatus kv_gl_shadow_nv_begin_8_pass(void *p, KtNat32) noexcept {
  KtGLModule *g = kv_gl();
  KtGLShadowPasses *s = passes_of(p);
  const KtGLCachedLight *r = light_with_map(s, GL_TEXTURE0_ARB);
  if (!r) return KI_STATUS_OK;
  KV_glActiveTextureARB(GL_TEXTURE1_ARB);
  const KtGLShadowData *d = kv_gl_shadow_data(g);
  glBindTexture(GL_TEXTURE_2D, d ? d->ramp_texture : 0);
  glEnable(GL_TEXTURE_2D);
  generate(map_of(r)->ramp_planes);
  KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  KV_glCombinerParameteriNV(GL_NUM_GENERAL_COMBINERS_NV, 1);
  discard(GL_COMBINER0_NV, GL_RGB);
  one(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ALPHA);
  KV_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_TEXTURE0_ARB, GL_SIGNED_IDENTITY_NV, GL_ALPHA);
  one(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ALPHA);
  KV_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_TEXTURE1_ARB, GL_SIGNED_NEGATE_NV, GL_ALPHA);
  KV_glCombinerOutputNV(GL_COMBINER0_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE, GL_FALSE,
                        GL_FALSE, GL_FALSE);
  final_combiner();
  glEnable(GL_REGISTER_COMBINERS_NV);
  if (!s->stencil_bit) {  // every bit used: the buffer cleared, from the top bit again
    glStencilMask(~0u);
    glClear(GL_STENCIL_BUFFER_BIT);
    const KtInt32 bits = g->context ? g->context->stencil_bits : 0;
    s->stencil_bit = bits > 0 && bits <= 32 ? 1u << (bits - 1) : 0u;
  }
  glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
  glStencilFunc(GL_ALWAYS, GLint(s->stencil_bit), s->stencil_bit);
  glStencilMask(s->stencil_bit);
  return KI_STATUS_OK;
}

// Second pass, over what the first left unmarked: lit where the high
// bytes are equal and the map's low byte is above the fragment's.
KtStatus kv_gl_shadow_nv_begin_16_pass(void *p, KtNat32) noexcept {
  KtGLShadowPasses *s = passes_of(p);
  if (s->current >= s->shadowed_count) return KI_STATUS_OK;
  KV_glCombinerParameteriNV(GL_NUM_GENERAL_COMBINERS_NV, 2);
  one(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_A_NV, GL_RGB);
  KV_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_B_NV, GL_TEXTURE0_ARB, GL_SIGNED_IDENTITY_NV, GL_RGB);
  one(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_C_NV, GL_RGB);
  KV_glCombinerInputNV(GL_COMBINER0_NV, GL_RGB, GL_VARIABLE_D_NV, GL_TEXTURE1_ARB, GL_SIGNED_NEGATE_NV, GL_RGB);
  KV_glCombinerOutputNV(GL_COMBINER0_NV, GL_RGB, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE, GL_FALSE,
                        GL_FALSE, GL_FALSE);
  one(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ALPHA);
  KV_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_TEXTURE1_ARB, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
  one(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ALPHA);
  KV_glCombinerInputNV(GL_COMBINER0_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_TEXTURE0_ARB, GL_UNSIGNED_INVERT_NV, GL_ALPHA);
  KV_glCombinerOutputNV(GL_COMBINER0_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE,
                        GL_BIAS_BY_NEGATIVE_ONE_HALF_NV, GL_FALSE, GL_FALSE, GL_FALSE);
  discard(GL_COMBINER1_NV, GL_RGB);
  one(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_A_NV, GL_ALPHA);
  KV_glCombinerInputNV(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_B_NV, GL_SPARE0_NV, GL_SIGNED_IDENTITY_NV, GL_BLUE);
  KV_glCombinerInputNV(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_C_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
  KV_glCombinerInputNV(GL_COMBINER1_NV, GL_ALPHA, GL_VARIABLE_D_NV, GL_ZERO, GL_UNSIGNED_IDENTITY_NV, GL_ALPHA);
  KV_glCombinerOutputNV(GL_COMBINER1_NV, GL_ALPHA, GL_DISCARD_NV, GL_DISCARD_NV, GL_SPARE0_NV, GL_NONE, GL_NONE, GL_FALSE,
                        GL_FALSE, GL_TRUE);
  final_combiner();
  glEnable(GL_REGISTER_COMBINERS_NV);
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glStencilFunc(GL_EQUAL, 0, s->stencil_bit);
  return KI_STATUS_OK;
}

// The light off; the next light takes the next lower stencil bit.
KtStatus kv_gl_shadow_nv_end_16_pass(void *p, KtNat32 pass) noexcept {
  kv_gl_shadow_end_light_pass(p, pass);
  passes_of(p)->stencil_bit >>= 1;
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_nv_begin_material_pass(void *p, KtNat32) noexcept {
  glDisable(GL_ALPHA_TEST);
  glDepthFunc(GL_LEQUAL);
  glDisable(GL_STENCIL_TEST);
  for (GLenum unit : {GLenum(GL_TEXTURE1_ARB), GLenum(GL_TEXTURE0_ARB)}) {
    KV_glActiveTextureARB(unit);
    stop_generating();
    glDisable(GL_TEXTURE_2D), glDisable(GL_TEXTURE_1D);
  }
  glDisable(GL_REGISTER_COMBINERS_NV);
  begin_unlit_material(kv_gl(), passes_of(p));
  return KI_STATUS_OK;
}

KtStatus kv_gl_shadow_nv_end_material_pass(void *p, KtNat32) noexcept {
  end_unlit_material(kv_gl(), passes_of(p));
  return KI_STATUS_OK;
}

}  // namespace

void *kv_gl_shadow_mp_constructor() noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return nullptr;
  auto *s = static_cast<KtGLShadowPasses *>(KiAllocate(sizeof(KtGLShadowPasses)));
  if (!s) return nullptr;
  *s = {};
  // A context without a stencil buffer has no bit to give: 1 << -1 is undefined.
  const KtInt32 stencil = g->context ? g->context->stencil_bits : 0;
  s->stencil_bit = stencil > 0 && stencil <= 32 ? 1u << (stencil - 1) : 0u;
  const KtGLShadowData *d = kv_gl_shadow_data(g);
  const KtInt32 kind = d ? d->depth_kind : kGLDepthNone;
  KtGLCachedLight **lights = kv_gl_active_lights(g);
  const KtNat32 n = lights ? g->cached_light_count : 0;
  KtNat32 shadowed = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    KtGLCachedLight *r = lights[i];
    if (!usable(g, r)) continue;
    KtGLShadowMap *m = map_of(r);
    KtData casts{};
    KiShaderGetArg(r->light, "shadows", &casts);
    m->casts = casts.value.i32;
    if (m->depth_kind != kind) {
      kv_gl_destroy_shadow_map(m);
      KiDeallocate(m), r->shadow_map = nullptr;
    } else if (m->casts) {
      ++shadowed;
    }
  }
  s->shadowed_count = shadowed, s->unlit_count = n - shadowed;
  s->shadowed = shadowed ? static_cast<KtGLCachedLight **>(KiAllocate(sizeof(KtGLCachedLight *) * shadowed)) : nullptr;
  s->unlit = s->unlit_count ? static_cast<KtGLCachedLight **>(KiAllocate(sizeof(KtGLCachedLight *) * s->unlit_count))
                            : nullptr;
  if ((shadowed && !s->shadowed) || (s->unlit_count && !s->unlit)) {
    kv_gl_shadow_mp_destructor(s);
    return nullptr;
  }
  KtNat32 a = 0, b = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    KtGLCachedLight *r = lights[i];
    if (usable(g, r) && map_of(r)->casts) s->shadowed[a++] = r;
    else s->unlit[b++] = r;
  }
  return s;
}

KtStatus kv_gl_shadow_mp_destructor(void *p) noexcept {
  KtGLShadowPasses *s = passes_of(p);
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KiDeallocate(s->shadowed);
  KiDeallocate(s->unlit);
  KiDeallocate(s);
  return KI_STATUS_OK;
}

KtGLMultipass *kv_gl_shadow_setup() noexcept {
  KtGLModule *g = kv_gl();
  if (!g || g->programs_in_effect) return nullptr;
  KtGLShadowData *d = kv_gl_shadow_data(g);
  if (!d || (d->depth_kind != kGLDepthTexture && d->depth_kind != kGLDepth8 && d->depth_kind != kGLDepth16)) return nullptr;
  if (KI_FAILED(kv_gl_shadow_create_linear_z_ramp(d))) return nullptr;
  KtGLMultipass *m = kv_gl_multipass_create(kShadowMultipass, kv_gl_shadow_mp_constructor, kv_gl_shadow_mp_destructor);
  if (!m) return nullptr;
  const auto *s = passes_of(m->user_data);
  if (!s || !s->shadowed_count) {
    kv_gl_multipass_reset(m);
    return nullptr;
  }
  const KtNat32 n = s->shadowed_count;
  KtStatus status = KI_STATUS_OK;
  if (d->depth_kind == kGLDepth16) {  // two passes a light
    status |= kv_gl_multipass_set_pass(m, 0, kv_gl_shadow_nv_begin_ambient_pass, kv_gl_shadow_nv_end_ambient_pass);
    for (KtNat32 i = 0; i < n; ++i) {
      status |= kv_gl_multipass_set_pass(m, 2 * i + 1, kv_gl_shadow_nv_begin_8_pass, nullptr);
      status |= kv_gl_multipass_set_pass(m, 2 * i + 2, kv_gl_shadow_nv_begin_16_pass, kv_gl_shadow_nv_end_16_pass);
    }
    status |= kv_gl_multipass_set_pass(m, 2 * n + 1, kv_gl_shadow_nv_begin_material_pass,
                                       kv_gl_shadow_nv_end_material_pass);
  } else {
    const bool compare = d->depth_kind == kGLDepthTexture;
    const KvGLPassFunction light_begin = compare ? kv_gl_ARB_shadow_begin_light_pass : kv_gl_shadow_begin_light_pass;
    const KvGLPassFunction light_end = compare ? kv_gl_ARB_shadow_end_light_pass : kv_gl_shadow_end_light_pass;
    status |= kv_gl_multipass_set_pass(m, 0, kv_gl_shadow_begin_ambient_pass, kv_gl_shadow_end_ambient_pass);
    for (KtNat32 i = 1; i <= n; ++i) status |= kv_gl_multipass_set_pass(m, i, light_begin, light_end);
    status |= kv_gl_multipass_set_pass(m, n + 1, kv_gl_shadow_begin_material_pass, kv_gl_shadow_end_material_pass);
  }
  if (status) {
    kv_gl_multipass_reset(m);
    return nullptr;
  }
  return m;
}
