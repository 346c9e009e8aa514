/*
** KiOpenGLQuery: what the GL implementation behind the current image
** driver can do, answered from the context record of the driver's current
** context (probed on first sight) inside a device image of its own. The
** caller's current context id and record are given back afterwards.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

#include "ki/opengl_device.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "opengl/core/gl_module.h"
#include "system/kit/cells.h"

namespace {

// GLSL programs would be chosen over Cg on this context.
bool glsl_chosen(const KtGLModule *g, const KtGLContextInfo *c) noexcept {
  const KtEnum p = g->program_language;
  return c->glsl_available && (p == 0 || p == 2) && (c->vendor != 1 || !c->cg_available || p == 2);
}

// A light shader whose prototype can cast a GL shadow map.
bool shadowing_light(void *object) noexcept {
  for (const char *kind : {"spot", "distant", "sun", "projector"})
    if (kv_gl_shader_is_type(static_cast<KtShader>(object), kind)) return true;
  return false;
}

// The GLSL version string read as at least 1.3: its first character the
// major digit, its third the minor.
bool glsl_130(const char *version) noexcept {
  if (!version || !version[0] || !version[1] || !version[2]) return false;
  return !(version[0] <= '1' && version[2] < '3');
}

KtStatus answer(KtGLModule *g, const KtGLContextInfo *c, KtNat32 kind, void *object, KtData *out) noexcept {
  static constexpr GLenum kStrings[] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
  switch (kind) {
    case 1: case 2: case 3:
      *out = kv_cell_string(reinterpret_cast<const char *>(glGetString(kStrings[kind - 1])));
      return KI_STATUS_OK;
    case 4:
      *out = kv_cell_word(KI_TYPE_BITFIELD, (c->cg_available ? 0x1u : 0u) | (c->glsl_available ? 0x2u : 0u));
      return KI_STATUS_OK;
    case 5: *out = kv_cell_nat32(glsl_chosen(g, c) ? KtNat32(c->max_program_lights) : 6u); return KI_STATUS_OK;
    case 6:
      *out = kv_cell_nat32(glsl_chosen(g, c) ? KtNat32(c->max_shadowed_program_lights) : 3u);
      return KI_STATUS_OK;
    case 7: *out = kv_cell_word(KI_TYPE_BITFIELD, c->shadow_bits); return KI_STATUS_OK;
    case 8: *out = kv_cell_boolean(shadowing_light(object)); return KI_STATUS_OK;
    case 9: *out = kv_cell_nat32(KtNat32(c->clip_planes)); return KI_STATUS_OK;
    case 10: {
      const bool can = c->glsl_available && c->dynamic_loops && hasEXTFramebufferObject() && hasATIDrawBuffers() &&
                       hasARBColorBufferFloat() && hasEXTFramebufferBlit() &&
                       glsl_130(reinterpret_cast<const char *>(glGetString(GL_SHADING_LANGUAGE_VERSION_ARB)));
      *out = kv_cell_boolean(can);
      return KI_STATUS_OK;
    }
    default: return KI_STATUS_FAIL;
  }
}

}  // namespace

extern "C" KtStatus KiOpenGLQuery(KtNat32 kind, void *object, KtData *out) noexcept {
  KtGLModule *g = kv_gl();
  if (!g) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  KtStatus s = KiOGLDrvImageBegin();
  if (s) return s;
  const KtInt32 saved_id = g->current_context_id;
  KtGLContextInfo *saved = g->context;
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  g->current_context_id = id < 0 ? g->default_context : id;
  s = kv_gl_set_gl_context(g);
  if (!s) s = answer(g, g->context, kind, object, out);
  g->current_context_id = saved_id, g->context = saved;
  return s | KiOGLDrvImageEnd();
}
