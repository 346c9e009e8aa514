/*
** A decal layer's texture: its colour and transparency sources combined
** into one RGBA texture (RGB when the transparency gives no combination),
** optionally inside a one-texel transparent black ring for bounded
** ("wrapped square") layers. The images are scaled to the inner size
** first, so the combination never reads past them; a bordered layer with
** no transparency is padded to RGBA as well, opaque inside. Runs on the
** thread of the current GL context.
*/
#include <GL/gl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ki/image.h"
#include "opengl/core/materials/gl_material.h"

namespace {

enum : KtInt32 { kNone = 1, kPlain = 2, kImage = 3, kAlphaImage = 4 };

// The source's image at w x h: its own, a scaled copy, or a plain one of its colour; owned says which.
KtImage *image_at(KtGLTextureSource *s, KtNat32 w, KtNat32 h, bool plain, bool *owned) noexcept {
  *owned = false;
  if ((s->kind == kImage || s->kind == kAlphaImage) && s->image) {
    if (s->image->Width == w && s->image->Height == h && s->image->Depth != 8 && s->image->Depth != 96) return s->image;
    *owned = true;
    return kv_gl_scaled_copy(s->image, w, h);
  }
  if (!plain) return nullptr;
  KtImage *made = KiImageCreate();
  if (!made) return nullptr;
  made->Depth = 24;
  if (create_plain_texture(s, w, h, made)) {
    KiImageDestroy(made);
    return nullptr;
  }
  *owned = true;
  s->kind = kImage;
  return made;
}

// The colour image's texels as RGBA, opaque where the image has no alpha of its own.
std::vector<KtNat32> opaque(const KtImage *ci) noexcept {
  std::vector<KtNat32> out;
  out.reserve(size_t(ci->Width) * ci->Height);
  const KtNat32 bytes = ci->Depth / 8;
  for (KtNat32 i = 0; i < ci->Height; ++i)
    for (KtNat32 j = 0; j < ci->Width; ++j) {
      const auto *p = static_cast<const unsigned char *>(ci->Data) + size_t(i) * ci->RowOffset + size_t(j) * bytes;
      out.push_back(KtNat32(p[0]) | KtNat32(p[1]) << 8 | KtNat32(p[2]) << 16 | KtNat32(bytes == 4 ? p[3] : 255) << 24);
    }
  return out;
}

}  // namespace

KtNat32 decal_object_combine(KtGLTextureSource *c, KtGLTextureSource *t, bool border, KtNat32 *width,
                             KtNat32 *height) noexcept {
  const KtGLModule *g = kv_gl();
  KtNat32 W = c->image ? c->image->Width : 0, H = c->image ? c->image->Height : 0;
  if (t->image) W = std::max(W, t->image->Width), H = std::max(H, t->image->Height);
  if (!W && !H) W = H = get_pow2(g->max_texture_size, g->max_texture_size);
  if (width) *width = W;
  if (height) *height = H;
  if (border && (W < 3 || H < 3)) return 0;  // no inside to show
  const KtNat32 w = border ? W - 2 : W, h = border ? H - 2 : H;
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1), glPixelStorei(GL_PACK_ALIGNMENT, 1);
  bool own_colour = false, own_transparency = false;
  KtImage *ci = image_at(c, w, h, true, &own_colour);
  KtImage *ti = t->kind == kPlain || t->kind == kImage || t->kind == kAlphaImage ? image_at(t, w, h, true, &own_transparency)
                                                                              : nullptr;
  KtNat32 name = 0;
  if (ci && ci->Data) {
    std::vector<KtNat32> inner;
    const bool rgba = ti || border;
    if (ti) {
      inner.resize(size_t(w) * h);
      if (t->kind == kAlphaImage) combine_colour_with_mask(ci, ti, 0, inner.data(), 0);
      else combine_colour_with_filter(ci, ti, 0, inner.data(), 0);
    } else if (border) {
      inner = opaque(ci);
    }
    const void *data = ci->Data;
    std::vector<KtNat32> framed;
    if (border) {
      framed.assign(size_t(W) * H, 0);
      for (KtNat32 i = 0; i < h; ++i) std::memcpy(&framed[size_t(i + 1) * W + 1], &inner[size_t(i) * w], w * sizeof(KtNat32));
      data = framed.data();
    } else if (rgba) {
      data = inner.data();
    }
    name = kv_gl_upload_texture(W, H, rgba || ci->Depth == 32, data, border);
  }
  if (own_colour && ci) KiImageDestroy(ci);
  if (own_transparency && ti) KiImageDestroy(ti);
  return name;
}
