/*
** Baked backgrounds: a background shader the renderer does not know
** (also "clouds" and "mixed") is evaluated once per pixel of a
** power-of-two texture by the shading core and shown as one quad over
** the view. A shader the core cannot evaluate as a background gives 256
** and the caller shows the clear colour. Runs on the thread of the
** current GL context.
*/
#include <GL/gl.h>

#include "ki/image.h"
#include "ki/shading_material.h"
#include "opengl/core/backgrounds/gl_background.h"
#include "opengl/core/materials/gl_material.h"

namespace {

constexpr KtStatus kNotABackground = KI_STATUS_BAD_ARGUMENT;  // the core's answer for a shader it cannot bake

}  // namespace

KtStatus handle_unknown_shader(KtShader shader) noexcept {
  KtGLModule *g = kv_gl();
  KtGLBackground *r = kv_gl_background_find(g, shader);
  KtStatus s = KI_STATUS_OK;
  if (!r) {
    if (!(r = kv_gl_background_new(g, shader))) return KI_STATUS_FAIL;
    KtNat32 w = 0, h = 0;
    KtBoolean found = 0;
    if (KiShaderGetWrappedResolution(shader, &w, &h, &found) != KI_STATUS_OK || !found || !w || !h)
      w = h = g->max_background_texture_size;
    w = get_pow2(w, g->max_background_texture_size), h = get_pow2(h, g->max_background_texture_size);
    KtImage *image = nullptr;
    s = KiShaderCreateBackgroundTextureMap(shader, w, h, 1, &image);
    if (KI_FAILED(s) || !image) {
      if (image) KiImageDestroy(image);
      kv_gl_background_delete(r);
      return s == kNotABackground ? KV_GL_NOTHING_EXECUTED : KI_FAILED(s) ? s : KtStatus(KI_STATUS_FAIL);
    }
    s |= KvGLApplyGammaToImage(image);
    r->image_width = image->Width, r->image_height = image->Height;
    r->image_aspect = KtFloat(image->Width) / KtFloat(image->Height);
    GLuint name = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, GLsizei(image->Width), GLsizei(image->Height), 0, GL_RGB, GL_UNSIGNED_BYTE,
                 image->Data);
    glBindTexture(GL_TEXTURE_2D, 0);
    r->image_texture = name;
    KiImageDestroy(image);
    if (const KtStatus added = kv_gl_cache_add_element(g->background_cache, shader, r)) {
      kv_gl_background_delete(r);
      return s | added;
    }
  }
  kv_gl_background_screen_begin(true);
  kv_gl_background_texture_on(g, r->image_texture);
  kv_gl_background_screen_quad(0, {{1, 0}, {0, 0}, {0, 1}, {1, 1}});
  glBindTexture(GL_TEXTURE_2D, 0);
  kv_gl_background_screen_end();
  return s;
}
