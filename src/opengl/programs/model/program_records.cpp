/*
** The life cycle of GPU program records: a program and its two
** descriptions made at their start, parsed shaders and uniforms freed
** with the textures they own, a program reset on the GL context its
** compiled objects belong to. A description owns its slots, emulation
** shaders, library nodes and source text; light slots and shadow-matrix
** uniforms are borrowed from the module and never freed here.
*/
#include <GL/gl.h>

#include <new>

#include "ki/memory.h"
#include "ki/opengl_device.h"
#include "ki/opengl_extensions.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "opengl/programs/program.h"
#include "opengl/programs/scramble/scramble.h"

static_assert(sizeof(_KtOpenGLProgramAttribute::value) == sizeof(KtData), "a uniform value is a whole cell");
static_assert(offsetof(KtOpenGLProgram, vertex) == 0 && offsetof(KtOpenGLProgram, fragment) == sizeof(void *),
              "the descriptions come first");
static_assert(offsetof(KtOpenGLProgramInfo, colour) == 0 &&
                  offsetof(KtOpenGLProgramInfo, second_mask) == 6 * sizeof(void *),
              "seven slots in their order");

namespace {

void destroy_shader(KtShader &s) noexcept {
  if (s) KiShaderDestroy(s);
  s = nullptr;
}

// A texture record a uniform owns: its pixel buffer given back, its GL texture deleted.
KtStatus texture_release(KtOpenGLTexture *t) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (kv_gl() && kv_gl()->forgetting) return status;  // the device's release took the buffer and the name
  if (t->pbuffer > 0) {
    const KvGLScrambleHooks &h = kv_gl_scramble_hooks();  // the calls that made it
    if (!(status = h.pbuffer_make_current(t->pbuffer))) {
      status |= h.pbuffer_release_texture();
      status |= h.pbuffer_release();
    }
    status |= h.pbuffer_destroy(t->pbuffer);
  }
  if (t->name) glDeleteTextures(1, &t->name);
  return status;
}

}  // namespace

KtStatus kv_gl_attributes_destroy(_KtOpenGLProgramAttribute *array, KtInt32 count) noexcept {
  KtStatus status = KI_STATUS_OK;
  if (!array) return status;
  for (KtInt32 i = count; i-- > 0;) status |= KvOpenGLProgramAttributeDestroy(&array[i]);
  KiDeallocate(array);
  return status;
}

extern "C" {

KtStatus KvOpenGLProgramAttributeDestroy(_KtOpenGLProgramAttribute *a) noexcept {
  if (!a) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KiDeallocate(a->uniform_name);
  a->uniform_name = nullptr;
  // Only the records the parse made are freed: a texture uniform's own and
  // a shadow map's (which names the light's texture); an internal sampler
  // holds the shader's own value, which is the shader's.
  const bool internal = a->flags & KI_GL_UNIFORM_INTERNAL;
  const bool made = (a->flags & KI_GL_UNIFORM_TEXTURE) && (!internal || a->kind == 4);
  if (made && a->value.type == KI_TYPE_GENERIC_PTR && a->value.value.ptr) {
    auto *t = static_cast<KtOpenGLTexture *>(a->value.value.ptr);
    if (!internal) status = texture_release(t);
    KiDeallocate(t);
    a->value.value.ptr = nullptr;
  }
  return status;
}

KtStatus KvOpenGLProgramShaderDestroy(KtOpenGLProgramShader *s) noexcept {
  if (!s) return KI_STATUS_OK;
  KiDeallocate(s->function_name);
  const KtStatus status = kv_gl_attributes_destroy(s->uniforms, s->uniform_count);
  KiDeallocate(s);
  return status;
}

KtOpenGLProgramInfo *gl_program_info_create(void) noexcept {
  auto *info = static_cast<KtOpenGLProgramInfo *>(KiAllocate(sizeof(KtOpenGLProgramInfo)));
  if (!info) return nullptr;
  new (info) KtOpenGLProgramInfo{};
  info->state = KI_GL_STATE_INITIAL;
  return info;
}

KtStatus KvOpenGLProgramInfoDestroy(KtOpenGLProgramInfo *info) noexcept {
  if (!info) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtOpenGLProgramShader *s : {info->colour, info->transparency, info->displacement, info->texture_space,
                                   info->reflectance, info->first_mask, info->second_mask})
    status |= KvOpenGLProgramShaderDestroy(s);
  for (KtShader *e : {&info->colour_emulation, &info->transparency_emulation, &info->first_mask_emulation,
                      &info->second_mask_emulation, &info->reflectance_emulation, &info->sixth_emulation})
    destroy_shader(*e);
  kv_gl_library_list_destroy(info->libraries);
  KiDeallocate(info->source);
  KiDeallocate(info);
  return status;
}

KtStatus gl_program_initialise(KtOpenGLProgram *p) noexcept {
  if (!p) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtOpenGLProgramInfo *vertex = gl_program_info_create();
  KtOpenGLProgramInfo *fragment = vertex ? gl_program_info_create() : nullptr;
  if (!fragment) {
    KvOpenGLProgramInfoDestroy(vertex);
    return KI_STATUS_FATAL_NO_MEMORY;
  }
  *p = KtOpenGLProgram{};
  p->vertex = vertex, p->fragment = fragment;
  p->cg_vertex_profile = p->cg_fragment_profile = KI_GL_CG_PROFILE_UNKNOWN;
  p->dirty = KI_GL_PROGRAM_DIRTY_ALL;
  return KI_STATUS_OK;
}

KtStatus KvGLDecalMatDestroy(KtGLDecalMat *layer) noexcept {
  if (!layer) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  if (layer->material) status = KiMaterialDestroy(layer->material);
  KiDeallocate(layer);
  return status;
}

KtStatus gl_program_reset(KtOpenGLProgram *p, KtInt32 context) noexcept {
  if (!p) return KI_STATUS_OK;
  KtGLModule *g = kv_gl_program_module();
  KtStatus status = KI_STATUS_OK;
  KtGLContextInfo *previous = g ? g->context : nullptr;
  if (g && g->contexts && g->context_capacity > 0) {
    // 0 the module's current id, a non-positive one the first record
    KtInt32 id = context == 0 ? g->current_context_id : context;
    if (id < 0) id = 0;
    if (id < g->context_capacity && g->contexts[id]) g->context = g->contexts[id];
  }
  // Cg programs go back through the table of the context that made them.
  if (const KtGLCgTable *cg = g && g->context && g->context->cg.cgDestroyProgram ? &g->context->cg : nullptr)
    for (void *program : {p->cg_vertex_program, p->cg_fragment_program})
      if (program) cg->cgDestroyProgram(program);
  p->cg_vertex_program = p->cg_fragment_program = nullptr;
  for (uint32_t *o : {&p->glsl_shaders[0], &p->glsl_shaders[1], &p->glsl_program}) {
    if (*o && g && g->context && !g->forgetting && hasARBShaderObjects()) KV_glDeleteObjectARB(*o);
    *o = 0;
  }
  status |= KvOpenGLProgramInfoDestroy(p->vertex);
  status |= KvOpenGLProgramInfoDestroy(p->fragment);
  p->vertex = p->fragment = nullptr;
  status |= KvGLDecalMatDestroy(p->decal);
  p->decal = nullptr;
  if (g) g->context = previous;
  return status;
}

KtStatus KvOpenGLProgramDestroy(KtOpenGLProgram *p, KtInt32 context) noexcept {
  if (!p) return KI_STATUS_OK;
  const KtStatus status = gl_program_reset(p, context);
  KiDeallocate(p);
  return status;
}

}  // extern "C"
