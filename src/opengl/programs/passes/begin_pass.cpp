/*
** The common begin and end of a GPU-program pass, whatever the language:
** the texture matrix of unit 0 from the caller's, the material's and the
** layer's texture spaces, slot uniforms re-parsed when the material
** moved on, polygon offset for passes after
** the first, and the render state a program asks of the procedural
** render context; and the values both languages' uniforms take from the
** module, its lights and environments. Runs on the thread of the
** module's current GL context.
*/
#include <GL/gl.h>

#include "ki/opengl_extensions.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/transform.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/lights/gl_lights.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program.h"

namespace {

// Sets up and takes down the GL and render-context state around one program pass, and gathers the
// module values that uniforms are filled from. KvGLProgramBeginPass builds the texture matrix,
// refreshes the slots marked dirty and leaves any non-2-D texture space in slot 0 of the render
// context. KvGLProgramSetRenderProps must come after it, since it reads that slot to decide which
// vertex data to request. KvGLProgramEndPass undoes the blending, depth and offset state. Statuses
// are OR-ed together, so one failure does not stop the remaining steps.
constexpr KtNat32 kTransformation2D = 0x4;

_KtOpenGLProcRenContext *render_context() noexcept {
  return static_cast<_KtOpenGLProcRenContext *>(kv_gl()->proc_render_context);
}

// One texture space applied: a 2-D transformation goes into the working
// transform (inverted), any other becomes the render context's space.
void apply_space(KtShader space, KtTransform working, bool own, _KtOpenGLProcRenContext *c) noexcept {
  // A null space changes nothing, so the caller may pass its three spaces without checking which
  // exist.
  if (!space) return;
  KiShaderReset(space);
  KtNat32 word = 0;
  KiShaderGetFlags(space, 5, &word);
  if (word & kTransformation2D) {
    KtData d{};
    if (KiShaderGetArg(space, "texture transformation 2d", &d) != KI_STATUS_OK || !d.value.ptr) return;
    // The inversion works on a copy, so the transform the argument points at is not altered.
    KtTransform copy = KiTransformCopy(static_cast<KtTransform>(d.value.ptr));
    if (!copy) return;
    // The texture matrix acts on coordinates, not on the image, hence the inverse: a space that
    // scales the image by 2 turns coordinate 0.8 into 0.4. A transform that cannot be inverted is
    // left out and the working transform stays as it was.
    if (KiTransformInvert(copy) == KI_STATUS_OK) KiTransformConcatenate(working, copy);
    KiTransformDestroy(copy);
  } else if (!kv_gl_shader_is_type(space, "none")) {
    // A non-2-D space of the material or layer drops the 2-D transforms gathered before it, while
    // the caller's space drops nothing. The slot holds one shader, so the last such space applied
    // wins.
    if (own) KiTransformReset(working);
    if (c) c->slots[0].shader = space;
  }
}

// Uniforms of a slot read again from its shader.
KtStatus reparse(KtOpenGLProgramShader *s, KtNat32 mask) noexcept {
  // An absent slot counts as success, which lets callers OR the result without testing first.
  if (!s || !s->shader) return KI_STATUS_OK;
  return KvOpenGLProgramParseAttributes(s->shader, s->function_name, s->instance, mask, &s->uniform_count,
                                        &s->uniforms);
}

}  // namespace

// A non-null result has passed every check: the cache entry is valid, the map is valid and its
// texture name is not zero. Callers test only the pointer.
const KtGLShadowMap *kv_gl_light_shadow_map(const void *light) noexcept {
  const KtGLModule *g = kv_gl();
  if (!g || !light || !g->light_cache) return nullptr;
  const auto *r = static_cast<const KtGLCachedLight *>(kv_gl_cache_find_element(g->light_cache, light));
  const auto *map = r && r->valid ? static_cast<const KtGLShadowMap *>(r->shadow_map) : nullptr;
  return map && map->valid && map->texture ? map : nullptr;
}

GLfloat kv_gl_program_shadows_on(const KtGLModule *g) noexcept {
  const auto *d = static_cast<const KtGLShadowData *>(g->shadow_data);
  return g->shadows && d && d->depth_kind == kGLDepthTexture ? 1.0f : 0.0f;
}

const KtGLShadowMap *kv_gl_uniform_shadow_map(const _KtOpenGLProgramAttribute *a) noexcept {
  // Kind 8 holds its light as a plain pointer, the light parse's kind-7 matrices as a shader.
  const bool light = a->value.type == KI_TYPE_GENERIC_PTR || a->value.type == KI_TYPE_SHADER;
  return light ? kv_gl_light_shadow_map(a->value.value.ptr) : nullptr;
}

KtFloat kv_gl_uniform_shadow_texel(const _KtOpenGLProgramAttribute *a) noexcept {
  const KtGLShadowMap *map = kv_gl_uniform_shadow_map(a);
  // A map of size 1024 gives 1/1024, about 0.00098. With no map, or a size of 0, the result is 1,
  // which also avoids a division by zero.
  return map && map->size > 0 ? 1.0f / KtFloat(map->size) : 1.0f;
}

KtFloat kv_gl_uniform_module_value(const KtGLModule *g, KtNat32 kind) noexcept {
  switch (kind) {
    case 12: return g->shadow_map_bias;
    case 13: return g->shadow_gradient_tangent;
    case 16: return g->environment_one_minus_cos;
    case 17: return g->environment_intensity;
    default: return 0;
  }
}

const KtGLEnvironmentMap *kv_gl_program_environment(KtEnvironment e) noexcept {
  return e ? kv_gl_get_environment(e) : kv_gl_get_current_environment();
}

// True implies that the map is not null, so callers may read its centre and size straight after
// this test.
bool kv_gl_environment_placed(const KtGLEnvironmentMap *m) noexcept {
  return m && m->type == 3 && (m->distance_kind == 0 || m->distance_kind == 2);
}

KvGLPassValues kv_gl_pass_values(const KtGLModule *g) noexcept {
  const auto *c = static_cast<const _KtOpenGLProcRenContext *>(g->proc_render_context);
  const KtBitfield flags = c ? c->requested_flags : 0;
  const KtFloat gamma = g->gamma_correction ? 1.0f : 0.0f;
  KvGLPassValues v = {{(flags & 0x80000000u) ? 1.0f : 0.0f, 0, gamma, 0},
                      {(flags & 0x40000000u) ? 1.0f : 0.0f, g->texture_scale_flag ? 1.0f : 0.0f, 0, 0},
                      {gamma, g->gamma, g->gamma_reciprocal, 0},
                      false,
                      {}};
  KtDouble scratch[16] = {};
  // The callback returns 0 when it has filled in the mirror matrix. For any other result, or with
  // no callback, mirrored is false and the matrix must not be used. The scratch matrix is only
  // there to receive the callback's other output.
  v.mirrored = g->mirror_call_back && g->mirror_call_back(g->mirror_data, scratch, v.mirror) == 0;
  return v;
}

extern "C" {

KtStatus KvGLProgramBeginPass(KtOpenGLMaterial *r, KtNat32 pass, KtNat32 mask, KtShader caller_space) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  KtOpenGLProgram *p = kv_gl_pass_program(r, pass);
  if (!g || !p) return KI_STATUS_OK;
  g->current_material = r;
  _KtOpenGLProcRenContext *c = render_context();
  // GL keeps one texture matrix per unit, so unit 0 has to be active before the matrix is loaded.
  if (hasARBMultitexture()) KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  KtTransform working = KiTransformCreate();
  // Cleared first, because a space left by an earlier pass would otherwise change the vertex data
  // requested for this one.
  if (c) c->slots[0].shader = nullptr;
  if (working) {
    // The order matters: a later non-2-D space discards the transforms of the spaces before it, so
    // the layer overrides the material and the material overrides the caller.
    apply_space(caller_space, working, false, c);
    apply_space(p->material_texture_space, working, true, c);
    apply_space(p->layer_texture_space, working, true, c);
    if (c) kv_gl_texspace_emulate(&c->slots[0]);
    KtMatrix m;
    // If the transform has type 0 or yields no matrix, the identity loaded above stays in force.
    if (KiTransformGetType(working) && !KI_FAILED(KiTransformGetMatrix(working, m))) glMultMatrixd(m);
    KiTransformDestroy(working);
  }
  glMatrixMode(GL_MODELVIEW);
  KtStatus s = KI_STATUS_OK;
  KtOpenGLProgramInfo *f = p->fragment;
  // The program lights are the module's, shared by every program: the
  // light-list set re-reads their uniforms once per generation.
  if (p->dirty) {
    // The dirty bits are read here but not cleared, because the language's begin pass still needs
    // them to choose which slots to send.
    KtMaterial m = p->material;
    auto refresh = [&](KtOpenGLProgramShader *slot, KtShader emulation, KtNat32 cls) {
      if (!slot) return;
      // An emulated slot keeps its shader and only has its scales reset from the material.
      // Otherwise the slot takes the material's current shader, except in a decal program, whose
      // slots keep the shaders they have.
      if (emulation && m) s |= reset_emulated_texture_scales(KiMaterialGetShader(m, cls), emulation);
      else if (m && !p->decal) slot->shader = KiMaterialGetShader(m, cls);
      s |= reparse(slot, mask);
    };
    if (p->dirty & KI_GL_PROGRAM_DIRTY_COLOUR) refresh(f->colour, f->colour_emulation, KI_SHADER_CLASS_COLOUR);
    if (p->dirty & KI_GL_PROGRAM_DIRTY_TRANSPARENCY) {
      refresh(f->transparency, f->transparency_emulation, KI_SHADER_CLASS_TRANSPARENCY);
      s |= reparse(f->first_mask, mask) | reparse(f->second_mask, mask);
    }
    if (p->dirty & KI_GL_PROGRAM_DIRTY_DISPLACEMENT) refresh(f->displacement, nullptr, KI_SHADER_CLASS_DISPLACEMENT);
    if (p->dirty & KI_GL_PROGRAM_DIRTY_REFLECTANCE) refresh(f->reflectance, nullptr, KI_SHADER_CLASS_REFLECTANCE);
  }
  if (pass > 0) {
    // Later passes draw the same surface again. The negative offset pulls them slightly towards
    // the viewer so that they pass the depth test, and with depth writes off the first pass's
    // depths remain.
    glPolygonOffset(-1, -1);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_FALSE);
  }
  return s;
}

KtStatus KvGLProgramSetRenderProps(KtOpenGLProgram *p) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!g || !p) return KI_STATUS_OK;
  const KtBitfield features = p->fragment->features;
  if (features & (0x40u | 0x100u)) {
    // A cut-out uses the alpha test instead of blending. The test is strictly greater, so an alpha
    // of 0.5 is discarded and 0.51 is drawn.
    const bool cut_out = (features & 0x80000000u) != 0;
    kv_gl_state_switch(g, KvGLStateSwitch::kBlending, g->transparency && !cut_out);
    kv_gl_state_switch(g, KvGLStateSwitch::kAlphaTest, g->transparency && cut_out);
    if (g->transparency && cut_out) glAlphaFunc(GL_GREATER, 0.5f);
    if (g->transparency && !cut_out) glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    kv_gl_state_switch(g, KvGLStateSwitch::kStipple, 0);
  }
  _KtOpenGLProcRenContext *c = render_context();
  if (!c) return KI_STATUS_OK;
  const KtStatus s = kv_gl_reset_proc_ren_context(c);
  const KtBitfield need = p->vertex->derived[2];
  const bool space = c->slots[0].shader != nullptr;
  // Translates what the vertex program needs into render-context requests. For a need of 0x610
  // without a space or base colour, 0x600 gives 0x8 and 0x10 gives 0x2, so the flags become 0xB
  // with the constant 0x1. With a space, 0x600 gives 0x10 instead and the result is 0x13. The top
  // two bits of the old flags are kept.
  KtBitfield request = 0;
  if (need & 0x2) request |= 0x1;
  if (need & 0x600) request |= space ? 0x10 : 0x8;
  if (need & 0x1800) request |= space ? 0x200 : 0x100;
  if (need & 0x6000) request |= space ? 0x800 : 0x400;
  if (need & 0x10) request |= (p->fragment->state & KI_GL_STATE_BASE_COLOUR) ? 0x4 : 0x2;
  // The program lights every pixel: no CPU lighting, only the data it reads.
  c->cpu_lighting = 0;
  c->vertex_flags = request | 0x1u | (c->vertex_flags & 0xC0000000u);
  return s;
}

KtStatus KvGLProgramEndPass(KtOpenGLMaterial *r, KtNat32 pass) noexcept {
  if (kv_gl_program_off_thread()) return KI_STATUS_FAIL;
  KtGLModule *g = kv_gl_program_module();
  if (!g) return KI_STATUS_OK;
  kv_gl_state_switch(g, KvGLStateSwitch::kBlending, 0);
  kv_gl_state_switch(g, KvGLStateSwitch::kAlphaTest, 0);
  kv_gl_state_switch(g, KvGLStateSwitch::kStipple, 0);
  // Must mirror the condition in the begin pass, or depth writes would stay off for whatever is
  // drawn next.
  if (pass > 0) {
    glDepthMask(GL_TRUE);
    glDisable(GL_POLYGON_OFFSET_FILL);
  }
  // After the last pass, such as pass 1 of 2, the count returns to 0. A null material skips only
  // this step.
  if (r && KtInt32(pass) + 1 == r->program_count) r->pass_count = 0;
  return KI_STATUS_OK;
}

}  // extern "C"
