/*
** The passes of an effect material: the pass count of the chosen
** technique, the begin pass (texture unit 0, shadow maps bound for
** comparison, the texture space, every GL attribute saved, at pass 0 the
** textures and the world matrices, then the setters and the pass state)
** and the end pass; and the texture entries loaded from their parameters'
** annotations, through the host's loader hook or from the file.
**
** Annotation names come from effects: they are refused when absolute or
** holding ".." (unless texture names are trusted) before the hook or a
** read sees them, and read only inside the effect's folder or along the
** texture search path. An image past KV_GL_CGFX_LARGEST_SIDE or
** KV_GL_CGFX_LARGEST_AREA is not decoded. Pixels reach GL only in the
** forms the table below can upload: grey bytes are widened to RGB, other
** depths make no texture. Images read or made here are destroyed on every
** road; the hook's go back to its release hook.
**
** Runs on the thread of the module's current GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <string>

#include "ki/image.h"
#include "ki/opengl_extensions.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/shading_ids.h"
#include "ki/transform.h"
#include "opengl/core/environment/gl_environment.h"
#include "opengl/core/shadows/gl_shadows.h"
#include "opengl/programs/cgfx/cgfx.h"

namespace {

constexpr KtStatus kNotMade = KV_GL_CGFX_NOT_FOUND;  // a cube from an image of another layout
constexpr KtInt32 kOneImage = 1, kSixImages = 2;
constexpr KtNat8 kIgnoreImage = 2;
constexpr KtNat32 kTransformation2D = 4;
// The per-vertex data an effect pass asks of the render context, with and
// without a texture space the CPU evaluates.
constexpr KtBitfield kWithSpace = 0x10000u | 0x10u | 0x1u, kWithoutSpace = 0x8000u | 0x8u | 0x1u;

enum class Road { k2D, kRect, kCube };

struct Upload {
  GLint internal;
  GLenum format, type;
  KtNat32 bytes;  // per pixel
};

// The texture formats by image, as the road uploads them; false for an
// image GL would be handed too few bytes for.
bool format_of(const KtImage *im, Road road, Upload *u) noexcept {
  if (im->Format == KI_IMAGE_KIND_HDR) {
    if (im->Depth != 96 && im->Depth != 128) return false;
    const bool rgba = im->Depth == 128;
    const bool rect = road == Road::kRect;
    const bool wide = rect ? hasNVFloatBuffer() == 1 : (hasATITextureFloat() == 1 || hasARBTextureFloat() == 1);
    const GLint plain = rgba ? GL_RGBA : GL_RGB;
    const GLint own = rect ? (rgba ? GL_FLOAT_RGBA_NV : GL_FLOAT_RGB_NV) : (rgba ? GL_RGBA16F_ARB : GL_RGB16F_ARB);
    *u = {wide ? own : plain, GLenum(plain), GL_FLOAT, im->Depth / 8};
    return true;
  }
  if (im->Depth != 24 && im->Depth != 32) return false;
  const bool rgba = im->Depth == 32;
  *u = {rgba ? GL_RGBA : GL_RGB, GLenum(rgba ? GL_RGBA : GL_RGB), GL_UNSIGNED_BYTE, im->Depth / 8};
  return true;
}

bool within_limits(const KtImage *im) noexcept {
  return im->Width && im->Height && im->Width <= KV_GL_CGFX_LARGEST_SIDE && im->Height <= KV_GL_CGFX_LARGEST_SIDE &&
         size_t(im->Width) * im->Height <= KV_GL_CGFX_LARGEST_AREA;
}

// The images this load owns, destroyed when it ends.
struct Owned {
  std::array<KtImage *, 16> images{};
  size_t count = 0;
  KtImage *keep(KtImage *im) noexcept {
    if (im && count < images.size()) images[count++] = im;
    return im;
  }
  ~Owned() {
    for (size_t i = 0; i < count; ++i) KiImageDestroy(images[i]);
  }
};

// The image's pixels present, its size checked first, grey widened to RGB.
KtImage *usable(KtImage *im, Owned &owned) noexcept {
  if (!im || !KvImageIsKnown(im) || !within_limits(im)) return nullptr;
  if (!im->Data && KiImageDataDecode(im) != KI_STATUS_OK) return nullptr;
  if (!im->Data) return nullptr;
  if (im->Format != KI_IMAGE_KIND_HDR && im->Depth == 8) return owned.keep(kv_gl_rgb_view(im));
  return im;
}

// Uploads level 0 of the target, rows as the image lays them out.
bool tex_image(GLenum target, const KtImage *im, Road road, KtNat32 w, KtNat32 h, bool mipmaps) noexcept {
  Upload u{};
  if (!format_of(im, road, &u) || im->RowOffset % u.bytes || im->RowOffset / u.bytes < w) return false;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(im->RowOffset / u.bytes));
  if (mipmaps)
    gluBuild2DMipmaps(target, u.internal, GLint(w), GLint(h), u.format, u.type, im->Data);
  else
    glTexImage2D(target, 0, u.internal, GLsizei(w), GLsizei(h), 0, u.format, u.type, im->Data);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  return true;
}

GLuint new_texture(GLenum target, KtGLCgFXTexture *t) noexcept {
  glEnable(target);
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(target, name);
  t->texture = name;
  return name;
}

bool load_2d(KtGLCgFXTexture *t, KtImage *im, Road road, Owned &owned) noexcept {
  KtGLModule *g = kv_gl();
  if (!(im = usable(im, owned))) return false;
  Upload u{};
  if (!format_of(im, road, &u)) return false;
  if (road == Road::kRect) {
    new_texture(GL_TEXTURE_RECTANGLE_ARB, t);
    return tex_image(GL_TEXTURE_RECTANGLE_ARB, im, road, im->Width, im->Height, false);
  }
  GLint most = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
  const KtNat32 limit = g->clamp_image_textures ? g->max_image_texture_size : KtNat32(std::max(most, 0));
  const KtNat32 w = get_pow2(im->Width, limit), h = get_pow2(im->Height, limit);
  KtImage *made = nullptr;
  if (kv_gl_rescale_image(im, w, h, &made) != KI_STATUS_OK) return false;
  if (made) im = owned.keep(made);
  new_texture(GL_TEXTURE_2D, t);
  const bool sgis = hasSGISGenerateMipmap() == 1;
  if (sgis) glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, 1);
  return tex_image(GL_TEXTURE_2D, im, road, w, h, !sgis);
}

bool load_cube(KtGLCgFXTexture *t, KtImage **hook_faces, KtImage *read, Owned &owned, KtStatus &status) noexcept {
  KtImage *faces[6] = {};
  if (hook_faces) {
    for (int i = 0; i < 6; ++i) faces[i] = hook_faces[i];
  } else {
    if (!(read = usable(read, owned))) return false;
    const KtInt32 layout = KiEnvironmentDetectMapType(read);
    if (layout != 5 && layout != 7 && layout != 8) {  // vertical cross, horizontal cross, vertical strip
      status = kNotMade;
      return false;
    }
    KtImage *cut[6] = {};
    const KtStatus s = KvImageToCubeMapImages(read, cut, 1);
    for (KtImage *f : cut) owned.keep(f);
    if (s != KI_STATUS_OK) return false;
    for (int i = 0; i < 6; ++i) faces[i] = cut[i];
  }
  for (KtImage *&f : faces)
    if (!(f = usable(f, owned))) return false;
  GLint most = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
  const KtNat32 size = get_pow2(faces[0]->Width, KtNat32(std::max(most, 0)));
  for (KtImage *&f : faces) {
    KtImage *made = nullptr;
    if (kv_gl_rescale_image(f, size, size, &made) != KI_STATUS_OK) return false;
    if (!made && hook_faces) {
      // The hook's faces stay as it gave them: the turns below work on a copy.
      if (KiImageDup(f, &made) != KI_STATUS_OK) return false;
    }
    if (made) f = owned.keep(made);
  }
  gl_mirror_neg45(faces[0]), gl_mirror_pos45(faces[1]), gl_mirror_horiz(faces[2]), gl_mirror_vert(faces[3]);
  gl_mirror_neg45(faces[4]), gl_mirror_neg45(faces[5]);
  Upload u{};
  if (!format_of(faces[0], Road::kCube, &u)) return false;
  for (KtImage *f : faces) {
    Upload own{};
    if (!format_of(f, Road::kCube, &own) || own.bytes != u.bytes) return false;  // face 0's formats for all six
  }
  new_texture(GL_TEXTURE_CUBE_MAP, t);
  if (hasSGISGenerateMipmap() == 1) glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_GENERATE_MIPMAP_SGIS, 1);
  for (int i = 0; i < 6; ++i)
    if (!tex_image(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i), faces[i], Road::kCube, size, size, false)) return false;
  return true;
}

const char *annotation(const KtGLCgTable *cg, void *parameter, std::initializer_list<const char *> names) noexcept {
  for (const char *name : names)
    if (void *a = cg->cgGetNamedParameterAnnotation(parameter, name)) return cg->cgGetStringAnnotationValue(a);
  return nullptr;
}

// One texture entry made from its parameter's annotations.
KtStatus load_texture(const KtGLCgTable *cg, const KtGLCgFXData *d, KtGLCgFXTexture *t) noexcept {
  KtGLModule *g = kv_gl();
  const char *path = annotation(cg, t->parameter, {"ResourceName", "file", "filename"});
  const char *type = annotation(cg, t->parameter, {"ResourceType", "TextureType"});
  if (!path || !type) return KI_STATUS_OK;
  if (t->texture) {
    const GLuint name = t->texture;
    glDeleteTextures(1, &name);
    t->texture = 0;
  }
  if (!kv_gl_cgfx_name_allowed(path)) return KI_STATUS_BAD_ARGUMENT;
  void *image = nullptr, *word = nullptr;
  KtInt32 kind = 0;
  auto loader = reinterpret_cast<KtGLCgFXTextureLoader>(g->cgfx_hooks[0]);
  if (loader && loader(path, &image, &kind, &word) == kIgnoreImage) image = nullptr;
  const bool from_hook = image != nullptr;
  Owned owned;
  auto read = [&]() -> KtImage * {
    const std::string found = kv_gl_cgfx_resolve(path, d->folder);
    return found.empty() ? nullptr : owned.keep(KiImageRead(found.c_str()));
  };
  bool loaded = false;
  KtStatus status = KI_STATUS_OK;
  if (kv_gl_stricmp(type, "2D") || kv_gl_stricmp(type, "Rect")) {
    const Road road = kv_gl_stricmp(type, "2D") ? Road::k2D : Road::kRect;
    KtImage *im = from_hook ? (kind == kOneImage ? static_cast<KtImage *>(image) : nullptr) : read();
    loaded = im && load_2d(t, im, road, owned);
  } else if (kv_gl_stricmp(type, "Cube")) {
    if (from_hook) loaded = kind == kSixImages && load_cube(t, static_cast<KtImage **>(image), nullptr, owned, status);
    else if (KtImage *im = read()) loaded = load_cube(t, nullptr, im, owned, status);
  }
  if (loaded) {
    t->loaded = 1;
  } else if (t->texture) {  // a step after the name was made failed: no half-made texture stays
    const GLuint name = t->texture;
    glDeleteTextures(1, &name);
    t->texture = 0;
  }
  auto release = reinterpret_cast<KtGLCgFXTextureRelease>(g->cgfx_hooks[1]);
  if (release && from_hook) release(path, image, kind, word);
  return status;
}

_KtOpenGLProcRenContext *render_context() noexcept {
  return static_cast<_KtOpenGLProcRenContext *>(kv_gl()->proc_render_context);
}

void identity(KtMatrix m) noexcept {
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0;
}

void inverse_of(const KtMatrix m, KtMatrix out) noexcept {
  const KtDouble det = KiMatrixDeterminant(m);
  if (det >= 0.001 || det <= -0.001) KiMatrixInverse(m, det, out);
  else identity(out);
}

void world_matrices(KtGLModule *g) noexcept {
  if (g->pass_material) {
    if (!g->instance_depth) {
      identity(g->world), identity(g->inverse_world);
      return;
    }
    if (g->concatenated_valid < g->instance_depth) kv_gl_calc_current_transform();
    KiMatrixAssign(g->world, g->concatenated[g->instance_depth - 1]);
  } else if (auto hook = reinterpret_cast<KtGLCgFXWorldMatrix>(g->cgfx_hooks[2])) {
    hook(g->world, g->inverse_world);
    return;
  } else {
    KtMatrix modelview;
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    KiMatrixMultiply(g->world, modelview, g->inverse_model_matrix);
  }
  inverse_of(g->world, g->inverse_world);
}

void shadow_textures(KtGLModule *g) noexcept {
  for (auto *n = static_cast<KtGLCgFXLightBinding *>(g->cgfx_light_bindings); n; n = n->next) {
    const KtGLShadowMap *m = kv_gl_cgfx_light_shadow_map(n->light);
    if (!m) continue;
    glBindTexture(GL_TEXTURE_2D, m->texture);
    kv_gl_depth_texture_compare_linear(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
  }
}

void texture_space(_KtOpenGLProcRenContext *c, KtShader given) noexcept {
  if (!c || !c->slots) return;
  KtGLTexSpaceSlot *slot = &c->slots[0];
  slot->shader = nullptr;
  if (given) {
    KiShaderReset(given);
    KtNat32 flags = 0;
    KiShaderGetFlags(given, 5, &flags);
    if (flags != kTransformation2D) slot->shader = given;
  }
  kv_gl_texspace_emulate(slot);
}

}  // namespace

extern "C" {

KtNat32 kv_gl_cgfx_material_num_pass(KtOpenGLMaterial *r) noexcept {
  const auto *d = r ? static_cast<const KtGLCgFXData *>(r->effect) : nullptr;
  return d && d->chosen ? d->chosen->passes : 0;
}

KtStatus kv_gl_cgfx_material_begin_pass(KtOpenGLMaterial *r, KtNat32 pass, KtTransform, KtShader given) noexcept {
  KtGLModule *g = kv_gl();
  const KtGLCgTable *cg = kv_gl_cg();
  auto *d = r ? static_cast<KtGLCgFXData *>(r->effect) : nullptr;
  if (!g || !cg || !d || !d->chosen) return KV_GL_CGFX_NO_EFFECT;
  g->current_material = r;
  if (hasARBMultitexture() == 1) KV_glActiveTextureARB(GL_TEXTURE0);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  shadow_textures(g);
  _KtOpenGLProcRenContext *c = render_context();
  texture_space(c, given);
  glPushAttrib(0xFFFFF);
  if (pass != 0) {
    d->current_pass = d->current_pass ? cg->cgGetNextPass(d->current_pass) : nullptr;
  } else {
    for (KtNat32 i = 0; i < d->sampler_count; ++i) {
      KtGLCgFXSampler &s = d->samplers[i];
      if (!s.texture) continue;
      if (!s.texture->loaded) load_texture(cg, d, s.texture);
      if (!s.texture->loaded) continue;
      cg->cgGLSetupSampler(s.parameter, s.texture->texture);
      cg->cgSetSamplerState(s.parameter);
    }
    if (d->flags & (KI_GL_CGFX_NEEDS_WORLD | KI_GL_CGFX_NEEDS_INVERSE_WORLD)) world_matrices(g);
    d->current_pass = cg->cgGetFirstPass(d->chosen->technique);
  }
  for (KtNat32 i = 0; i < d->binding_count; ++i) d->bindings[i].setter(d->bindings[i].parameter);
  if (d->current_pass) cg->cgSetPassState(d->current_pass);
  if (!c) return KI_STATUS_OK;
  c->material = r;
  const KtStatus status = kv_gl_reset_proc_ren_context(c);
  KtGLTexSpaceSlot *slot = c->slots ? &c->slots[0] : nullptr;
  if (slot) {
    slot->shader = given;
    if (c->requested_flags != kTransformation2D && !slot->shader) slot->shader = g->z_plane, slot->substitute = 0;
    c->vertex_flags = slot->shader ? kWithSpace : kWithoutSpace;
  }
  c->texture_space_count = 1, c->first_layer = 0;
  return status;
}

KtStatus kv_gl_cgfx_material_end_pass(KtOpenGLMaterial *r, KtNat32) noexcept {
  const KtGLCgTable *cg = kv_gl_cg();
  auto *d = r ? static_cast<KtGLCgFXData *>(r->effect) : nullptr;
  if (!cg || !d || !d->chosen) return KI_STATUS_OK;  // begin pass saved nothing
  if (d->current_pass) cg->cgResetPassState(d->current_pass);
  glPopAttrib();
  return KI_STATUS_OK;
}

}  // extern "C"
