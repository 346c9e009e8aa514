/*
** Deleting GL objects in the context that owns them, and the texture
** objects handed to callers outside the module (a GL name with its
** context id and source image). A context id of 0 or more that is not the
** module's current one is made current for the deletion and released
** after; a context that cannot be made current keeps its objects and the
** device's status is returned. Objects kept by share group are deleted in
** a context of that group; a group that is gone took them with it.
**
** A GLSL program's attached shaders are counted once, then detached and
** deleted one by one: fetching them ten at a time until a fetch gives
** fewer, without detaching, would return the same ten for ever.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "ki/image.h"
#include "ki/opengl_device.h"
#include "opengl/core/gl_module.h"

namespace {

constexpr KtStatus kBadObject = KI_STATUS_BAD_ARGUMENT;         // no object, no image, or a depth GL is not given
constexpr KtStatus kNoMultitexture = KI_STATUS_NOT_SUPPORTED;

// Runs erase in the given context: made current when it is not already.
template <typename F>
KtStatus in_context(KtInt32 context, F &&erase) noexcept {
  KtGLModule *g = kv_gl();
  if (g && g->forgetting) return KI_STATUS_OK;  // the owner is gone, and its names with it
  // Outside an image no context need be current (the module's id then
  // reads 0): the owner is made current, or the deletion would do nothing.
  const bool switch_to = context >= 0 && (!g || !g->image_open || context != g->current_context_id);
  if (switch_to) {
    if (const KtStatus s = KiOGLDrvContextMakeCurrent(context)) return s;
  }
  erase();
  return switch_to ? KiOGLDrvContextRelease() : KtStatus(KI_STATUS_OK);
}

}  // namespace

KtStatus kv_gl_run_in_context(KtInt32 context, void (*work)(void *data), void *data) noexcept {
  KtGLModule *g = kv_gl();
  // The work reads the record of the context it runs in (its Cg table among them).
  KtGLContextInfo *saved = g ? g->context : nullptr;
  const KtInt32 id = context < 0 ? 0 : context;
  if (g && id < g->context_capacity && g->contexts[id]) g->context = g->contexts[id];
  const KtStatus s = in_context(context, [&] { work(data); });
  if (g) g->context = saved;
  return s;
}

bool kv_gl_run_in_group(uint64_t group, KtInt32 context, void (*work)(void *data), void *data) noexcept {
  KtGLModule *g = kv_gl();
  KtGLContextInfo *saved = g ? g->context : nullptr;  // the wrappers need a capability record
  if (g && !saved && context >= 0 && context < g->context_capacity) g->context = g->contexts[context];
  bool ran = group != 0;
  if (ran && group == KvOGLDrvContextGroup()) {
    work(data);
  } else if (const KtInt32 reach = ran ? KvOGLDrvGroupIdentifier(group) : 0;
             reach && KiOGLDrvContextMakeCurrent(reach) == KI_STATUS_OK) {
    work(data);
    KiOGLDrvContextRelease();
  } else {
    ran = false;
  }
  if (g) g->context = saved;
  return ran;
}

extern "C" {

KtStatus kv_gl_delete_texture(KtNat32 texture, KtInt32 context) noexcept {
  return in_context(context, [&] {
    const GLuint name = texture;
    if (glIsTexture(name)) glDeleteTextures(1, &name);
  });
}

KtStatus kv_gl_delete_list(KtNat32 list, KtInt32 context) noexcept {
  return in_context(context, [&] {
    if (glIsList(list)) glDeleteLists(list, 1);
  });
}

KtStatus kv_gl_delete_glsl_program(KtNat32 program, KtInt32 context) noexcept {
  KtGLModule *g = kv_gl();
  // The wrappers need a capability record: the context's own while none is current.
  const bool borrowed = g && !g->context;
  if (borrowed) {
    const KtInt32 id = context < 0 ? 0 : context;
    g->context = id < g->context_capacity ? g->contexts[id] : nullptr;
  }
  const KtStatus s = in_context(context, [&] {
    GLint count = 0;
    KV_glGetObjectParameterivARB(program, GL_OBJECT_ATTACHED_OBJECTS_ARB, &count);
    std::vector<GLhandleARB> attached(count > 0 ? size_t(count) : 0);
    GLsizei got = 0;
    if (!attached.empty()) KV_glGetAttachedObjectsARB(program, count, &got, attached.data());
    for (GLsizei i = 0; i < got; ++i) {
      KV_glDetachObjectARB(program, attached[size_t(i)]);
      KV_glDeleteObjectARB(attached[size_t(i)]);
    }
    KV_glDeleteObjectARB(program);
  });
  if (borrowed) g->context = nullptr;
  return s;
}

KtStatus KvOpenGLGenTexture(KtGLTextureObject *t) noexcept {
  if (!t) return kBadObject;
  GLuint name = 0;
  glGenTextures(1, &name);
  t->name = name;
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  KtGLModule *g = kv_gl();
  t->context = id >= 0 || !g ? id : g->current_context_id;
  return KI_STATUS_OK;
}

KtStatus KvOpenGLBindTexture(KtGLTextureObject *t) noexcept {
  if (!t) return kBadObject;
  glBindTexture(GL_TEXTURE_2D, t->name);
  return KI_STATUS_OK;
}

KtStatus KvOpenGLLoadTexImage2D(KtGLTextureObject *t) noexcept {
  if (!t || !t->image) return kBadObject;
  const KtImage *image = t->image;
  GLint internal = GL_RGB;
  GLenum format = GL_RGB, type = GL_UNSIGNED_BYTE;
  switch (image->Depth) {
    case 8: format = GL_RED; break;  // one channel, spread to RGB by GL
    case 24: break;
    case 32: internal = GL_RGBA, format = GL_RGBA; break;
    case 96: type = GL_FLOAT; break;
    default: return kBadObject;
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glBindTexture(GL_TEXTURE_2D, t->name);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, GLsizei(image->Width), GLsizei(image->Height), 0, format, type,
               image->Data);
  return KI_STATUS_OK;
}

KtStatus KvOpenGLDeleteTexture(KtGLTextureObject *t) noexcept {
  if (!t) return kBadObject;
  const KtStatus s = kv_gl_delete_texture(t->name, t->context);
  if (!s) t->name = 0;
  return s;
}

KtStatus KvOpenGLActiveTexture(KtNat32 unit) noexcept {
  if (!hasARBMultitexture()) return kNoMultitexture;
  KV_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
  return KI_STATUS_OK;
}

}  // extern "C"
