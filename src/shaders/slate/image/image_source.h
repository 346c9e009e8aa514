// C++ only.
/*
** Where the library's image-driven shaders (the scaled image background,
** the image and mask transparencies, the height map) get their picture:
** "image" wins when it is set and the image module knows it as a live
** image (a stray pointer from an archive, a bytecode program or a careless
** caller is refused and counts as unset), else a non-empty "file name",
** which the texture reads resolve by the texture search-path rule alone.
** The source is published in the predefined "shader image ptr" and
** "shader image file" cells: the image, or a copy of the file name (made
** even when the read fails), never both.
**
** Included by the library's image shaders only; runs in their uniforms
** and unload entries, outside shading.
*/
#ifndef KV_BA_IMAGE_SOURCE_H
#define KV_BA_IMAGE_SOURCE_H

#include <cmath>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/wrapped_image_kit.h"

namespace slate {

struct ImageSource {
  KtImage *image = nullptr;     // a live image, or null
  const char *file = nullptr;   // a non-empty file name when there is no image
  bool any() const noexcept { return image || file; }
};

inline ImageSource SourceOf(const KtData &image_cell, const KtData &file_cell) noexcept {
  ImageSource src;
  auto *image = static_cast<KtImage *>(image_cell.value.ptr);
  if (image && KvImageIsKnown(image)) src.image = image;
  else if (file_cell.value.str && *file_cell.value.str) src.file = file_cell.value.str;
  return src;
}

// The predefined cells of a source; a null source clears both.
inline void PublishSource(KtData &image_ptr, KtData &image_file, const ImageSource &src) noexcept {
  image_ptr.value.ptr = src.image;
  WrappedReplaceText(image_file, src.file);
}

// A texture of `components` channels (0: as many as the source has) from
// the source; null for none or when it cannot be made.
inline KtTexture *SourceTexture(const ImageSource &src, KtNat32 components) noexcept {
  if (src.image) return KiTextureCreate(src.image, components);
  return src.file ? KiTextureRead(src.file, components) : nullptr;
}

// A texture's width and height in texels (0 when there is none).
inline void TextureSize(KtTexture *t, KtInt32 &width, KtInt32 &height) noexcept {
  KtData w{}, h{};
  const bool ok = t && KiTexturePropertyGet(t, 0, &w) == KI_STATUS_OK && KiTexturePropertyGet(t, 1, &h) == KI_STATUS_OK;
  width = ok ? KtInt32(w.value.n32) : 0;
  height = ok ? KtInt32(h.value.n32) : 0;
}

// One repeat of a wrapped image, each size of magnitude below 1e-6 (a
// zero "scale" or "height", a NaN) standing as 1e-6, as the aspect term's
// height already does: a zero size made a singular placement, which the
// texture space refuses, and infinite GPU reciprocals.
inline WrappedSize FlooredRepeat(KtFloat scale, KtFloat aspect, KtFloat width, KtFloat height) noexcept {
  WrappedSize size = WrappedRepeat(scale, aspect, width, height);
  for (KtFloat *v : {&size.s, &size.t})
    if (!(std::fabs(double(*v)) >= 1e-6)) *v = 1e-6f;
  return size;
}

}  // namespace slate

#endif
