/*
** The overlay module (142, "kiglutil"): its entry, its get-only
** call-backs, and the overlays of the whole frame: the watermark tiled
** over the window, the frame stored into an image and the foreground
** image with its mask.
**
** Setting any call-back answers 0 and changes nothing; getting an id the
** module does not have answers KI_STATUS_BAD_ARGUMENT. Every record comes
** from KiAllocate and goes with its destroy. All drawing runs on the
** thread that owns the current GL context; nothing is locked.
*/
#include <GL/gl.h>
#include <GL/glu.h>

#include <cstring>
#include <new>

#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/opengl_device.h"
#include "ki/overlay_ids.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "opengl/overlay/overlay_private.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// The module's only state, null before gu_initialise and after gu_terminate. The light gizmo
// reaches its quadric through kv_gu_state and leaves out the cone's ring while there is none.
KtGLUtilModule *g_gu = nullptr;

// The pixels are the record's own copy. x and y place the lower left tile in window pixels, and
// columns and rows count the tiles to the right and upwards.
struct KtGLUtilWatermark {
  GLubyte *pixels;  // RGBA, bottom row first
  KtInt32 width, height, x, y, columns, rows;
};

// Owns its texture object, which holds both the image in memory and the GL texture loaded from it.
// brightness scales the colours and coverage the alpha when the quad is drawn.
struct KtGLUtilForeground {
  KtGLTextureObject *texture;
  KtFloat brightness, coverage;
};

constexpr KtStatus kNull = KI_STATUS_FAIL;  // a null record where the caller must give one

// Zero bytes are the starting state the records rely on: a texture name of 0, for instance, means
// that no GL texture has been made yet. T must therefore be plain data.
template <class T>
T *allocate_zeroed() noexcept {
  void *block = KiAllocate(sizeof(T));
  if (block) std::memset(block, 0, sizeof(T));
  return static_cast<T *>(block);
}

KtStatus gu_initialise() noexcept {
  // A second start without a gu_terminate in between is refused, which keeps the existing state
  // from being overwritten and lost.
  if (g_gu) return KI_STATUS_FAIL;
  g_gu = allocate_zeroed<KtGLUtilModule>();
  if (!g_gu) return KI_STATUS_NO_MEMORY;
  // When the quadric cannot be made, g_gu stays set; gu_terminate copes with the missing quadric
  // and frees the rest.
  if (!(g_gu->glu_disk = gluNewQuadric())) return KI_STATUS_NO_MEMORY;
  return KI_STATUS_OK;
}

KtStatus gu_terminate() noexcept {
  if (!g_gu) return KI_STATUS_OK;
  if (g_gu->glu_disk) gluDeleteQuadric(g_gu->glu_disk);
  KiDeallocate(g_gu);
  // Clearing the pointer lets the module be initialised again and makes a repeated terminate
  // harmless.
  g_gu = nullptr;
  return KI_STATUS_OK;
}

// Both control functions accept any id and leave the cell as it was, so a get that answers OK has
// delivered no value.
KtStatus gu_control_set(KtNat32, KtData *) noexcept { return KI_STATUS_OK; }
KtStatus gu_control_get(KtNat32, KtData *) noexcept { return KI_STATUS_OK; }
KtStatus gu_execute(KtNat32) noexcept { return 256; }  // nothing to execute

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_CREATE_WATERMARK, KvGLUtilCreateWatermark),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_DESTROY_WATERMARK, KvGLUtilDestroyWatermark),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_ANNOTATE_WATERMARK, KvGLUtilAnnotateWatermark),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_CREATE_IMAGE, KvGLUtilCreateImage),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_DESTROY_IMAGE, KvGLUtilDestroyImage),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_STORE_IMAGE, KvGLUtilStoreImage),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_ANNOTATION_CREATE, KvGLUtilAnnotationCreate),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_ANNOTATION_DESTROY, KvGLUtilAnnotationDestroy),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_ANNOTATION_RENDER, KvGLUtilAnnotationRender),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_CREATE_FOREGROUND, KvGLUtilCreateForeground),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_DESTROY_FOREGROUND, KvGLUtilDestroyForeground),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_OVERLAY_RENDER_FOREGROUND, KvGLUtilRenderForeground),
};
const KvCallBackTable kCallBacks = {.functions = kFunctions, .get_only = KI_STATUS_OK};

KtStatus gu_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (mode == KI_CALL_BACK_SET) return KI_STATUS_OK;  // get-only: a set changes nothing
  return kv_call_back_answer(kCallBacks, mode, id, cell);
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_OVERLAY, .name = "kiglutil", .control_set = gu_control_set, .control_get = gu_control_get,
    .initialise = gu_initialise, .execute = gu_execute, .terminate = gu_terminate, .call_back = gu_call_back,
};

// The smallest power of two not below n, at most 1024; 2 below 3.
KtNat32 gu_fg_get_pow2(KtNat32 n) noexcept {
  if (n < 3) return 2;
  // A width of 640 becomes 1024 and a height of 480 becomes 512, while 3000 stops at 1024 and the
  // image is shrunk to fit.
  KtNat32 p = 2;
  while (p < n && p < 1024) p <<= 1;
  return p;
}

// An image argument duplicated, else the file named by the text argument read.
KtImage *source_image(KtShader shader, const char *image_arg, const char *file_arg) noexcept {
  // Whichever way the image is found, the caller owns the result and destroys it.
  KtData cell{};
  if (KiShaderGetArg(shader, image_arg, &cell) == KI_STATUS_OK && cell.value.ptr) {
    auto *image = static_cast<KtImage *>(cell.value.ptr);
    KtImage *copy = nullptr;
    // The argument's image is not ours, so its data is held only for the duration of the copy and
    // released whether or not the copy worked.
    if (KiImageDataBegin(image) != KI_STATUS_OK) return nullptr;
    const KtStatus s = KiImageDup(image, &copy);
    KiImageDataEnd(image);
    // An image argument that is present decides the matter: if it cannot be copied the answer is
    // null, and the file argument is not tried.
    return s == KI_STATUS_OK ? copy : nullptr;
  }
  cell = KtData{};
  // The type is tested before the string is read, as the cell is a union of values. A missing or
  // empty name means there is no image.
  if (KiShaderGetArg(shader, file_arg, &cell) != KI_STATUS_OK || cell.type != KI_TYPE_STRING || !cell.value.str ||
      !*cell.value.str)
    return nullptr;
  KtImage *read = KiImageRead(cell.value.str);
  if (read && KiImageDataBegin(read) != KI_STATUS_OK) {
    KiImageDestroy(read);
    return nullptr;
  }
  return read;
}

// A scaled copy of the texture size with the source's depth and attributes.
KtImage *scaled_like(const KtImage *source, KtNat32 width, KtNat32 height) noexcept {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  // The size, depth and format have to be set before the allocation, which works from them. Only
  // the storage is made here; the pixels come later from gluScaleImage.
  image->Width = width, image->Height = height, image->Depth = source->Depth, image->Format = source->Format;
  if (KiImageAllocateData(image) != KI_STATUS_OK) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

// The component count matches Depth / 8 for 8, 24 and 32 bits, which the merging loop in
// KvGLUtilCreateForeground depends on. An 8-bit mask is scaled as a single red channel.
GLenum format_of(KtNat32 depth) noexcept { return depth == 32 ? GL_RGBA : depth == 8 ? GL_RED : GL_RGB; }

// Copes with a half-built object: the image and the GL texture are each released only if present.
// The texture has to go before the record, since its name is stored there.
void destroy_texture_object(KtGLTextureObject *t) noexcept {
  if (!t) return;
  if (t->image) KiImageDestroy(t->image);
  if (t->name) KvOpenGLDeleteTexture(t);
  KiDeallocate(t);
}

}  // namespace

KtGLUtilModule *kv_gu_state() noexcept { return g_gu; }

extern "C" KtStatus KiEntryGLUtil(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}

// ---- watermark ----

extern "C" void *KvGLUtilCreateWatermark(KtImage *image, KtInt32 x, KtInt32 y, KtInt32 columns, KtInt32 rows,
                                         KtFloat opacity) noexcept {
  // Only 24-bit images are taken, because the loop below reads three bytes a pixel and supplies
  // the alpha itself.
  if (!image || image->Depth != 24 || !image->Data || image->Width == 0 || image->Height == 0) return nullptr;
  auto *w = allocate_zeroed<KtGLUtilWatermark>();
  if (!w) return nullptr;
  // Widened to size_t before multiplying: 40000 by 40000 pixels of 4 bytes would not fit in 32
  // bits.
  const size_t width = image->Width, height = image->Height;
  if (!(w->pixels = static_cast<GLubyte *>(KiAllocate(width * height * 4)))) {
    KiDeallocate(w);
    return nullptr;
  }
  // The fraction is cut off, not rounded: 0.5 gives 127 and 1.0 gives 255. Opacities from 0 to 1
  // fit the byte.
  const auto alpha = static_cast<GLubyte>(static_cast<int>(opacity * 255.0));
  for (size_t r = 0; r < height; ++r) {  // the image's last row first
    // glDrawPixels starts at the bottom row, so with a height of 3 the first output row is read
    // from source row 2. The source is stepped by RowOffset, which may include padding, while the
    // copy is packed tightly.
    const auto *from = static_cast<const GLubyte *>(image->Data) + (height - 1 - r) * image->RowOffset;
    GLubyte *to = w->pixels + r * width * 4;
    for (size_t c = 0; c < width; ++c) {
      to[4 * c] = from[3 * c], to[4 * c + 1] = from[3 * c + 1], to[4 * c + 2] = from[3 * c + 2];
      to[4 * c + 3] = alpha;
    }
  }
  w->width = static_cast<KtInt32>(width), w->height = static_cast<KtInt32>(height);
  w->x = x, w->y = y, w->columns = columns, w->rows = rows;
  return w;
}

// Frees the pixel copy before the record that points to it; a null watermark is accepted as
// nothing to do.
extern "C" KtStatus KvGLUtilDestroyWatermark(void *watermark) noexcept {
  auto *w = static_cast<KtGLUtilWatermark *>(watermark);
  if (!w) return KI_STATUS_OK;
  KiDeallocate(w->pixels);
  KiDeallocate(w);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvGLUtilAnnotateWatermark(void *watermark) noexcept {
  const auto *w = static_cast<const KtGLUtilWatermark *>(watermark);
  if (!w) return kNull;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glEnable(GL_BLEND);
  // Each pixel is weighted by its own alpha, which is where the opacity given at creation takes
  // effect.
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // One unit is one pixel, so the tile positions below can be given directly in window pixels from
  // the lower left corner.
  glOrtho(0, viewport[2], 0, viewport[3], -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  for (KtInt32 r = 0; r < w->rows; ++r)
    for (KtInt32 c = 0; c < w->columns; ++c) {
      // With x = 10 and a width of 64 the third column starts at 10 + 2 * 64 = 138. GL drops a
      // raster position outside the view, so a tile whose lower left corner is off the window is
      // not drawn at all, while one that only runs past the right or top edge is clipped.
      glRasterPos2i(w->x + c * w->width, w->y + r * w->height);
      // Four bytes a pixel keep every row a multiple of 4 bytes, so GL's default unpack alignment
      // reads the packed copy correctly.
      glDrawPixels(w->width, w->height, GL_RGBA, GL_UNSIGNED_BYTE, w->pixels);
    }
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  // Lighting and depth test are left on and blending off, whatever their state was on entry.
  glDisable(GL_BLEND);
  glEnable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);
  return KI_STATUS_OK;
}

// ---- stored frame ----

extern "C" void *KvGLUtilCreateImage(void) noexcept { return allocate_zeroed<KtGLUtilImage>(); }

// The stored image belongs to the holder and goes with it; a holder that never stored a frame has
// none.
extern "C" KtStatus KvGLUtilDestroyImage(void *holder) noexcept {
  auto *h = static_cast<KtGLUtilImage *>(holder);
  if (!h) return KI_STATUS_OK;
  if (h->image) KiImageDestroy(h->image);
  KiDeallocate(h);
  return KI_STATUS_OK;
}

// No image made is a failure, not a stored frame; a frame stored before
// is replaced only by one that could be made.
extern "C" KtStatus KvGLUtilStoreImage(void *holder) noexcept {
  auto *h = static_cast<KtGLUtilImage *>(holder);
  if (!h) return kNull;
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  KtImage *image = KiImageCreate();
  if (!image) return KI_STATUS_NO_MEMORY;
  // The frame's size is that of the current viewport, and it must be in place before the data is
  // allocated.
  image->Width = static_cast<KtNat32>(viewport[2]), image->Height = static_cast<KtNat32>(viewport[3]);
  image->Depth = 24;
  if (h->image) KiImageDestroy(h->image);
  // The holder owns the image from here on, so the failure returns below leave it alone; the next
  // store or the holder's destroy releases it.
  h->image = image;
  KtStatus status = KiImageAllocateData(image);
  if (status == KI_STATUS_OK) status = KvOGLDrvReadPixelsToImage(image);
  if (status != KI_STATUS_OK || !image->Data) return status;
  // Whole rows are exchanged, padding included, so one scratch row of this length is enough for
  // the flip.
  const size_t row = image->RowOffset;
  auto *scratch = static_cast<unsigned char *>(KiAllocate(row));
  if (!scratch) return KI_STATUS_NO_MEMORY;
  auto *data = static_cast<unsigned char *>(image->Data);
  // Rows are swapped in pairs from the outside in. With a height of 5 rows 0 and 4, then 1 and 3
  // change places, and the middle row stays.
  for (size_t k = 0, height = image->Height; k < height / 2; ++k) {  // read bottom row first: top row first now
    unsigned char *a = data + k * row, *b = data + (height - 1 - k) * row;
    std::memcpy(scratch, a, row), std::memcpy(a, b, row), std::memcpy(b, scratch, row);
  }
  KiDeallocate(scratch);
  return status;
}

// ---- foreground ----

extern "C" void *KvGLUtilCreateForeground(KtShader shader) noexcept {
  // Builds everything in main memory and makes no GL texture; that waits for the first render. The
  // source image is required, while a mask that is absent or cannot be loaded just means drawing
  // without one.
  if (!shader) return nullptr;
  KtImage *source = source_image(shader, "image", "file name");
  if (!source) return nullptr;
  if (source->Depth != 24 && source->Depth != 32) {
    KiImageDestroy(source);
    return nullptr;
  }
  // Image and mask are both scaled to this one size, so that the merging loop can pair their
  // pixels by the same index.
  const KtNat32 width = gu_fg_get_pow2(source->Width), height = gu_fg_get_pow2(source->Height);
  KtImage *mask = source_image(shader, "mask image", "mask file name");
  auto *fg = allocate_zeroed<KtGLUtilForeground>();
  auto *texture = allocate_zeroed<KtGLTextureObject>();
  KtImage *scaled = nullptr, *scaled_mask = nullptr;
  // Every stage runs only while made is still true, and all paths meet in the clean-up at the end,
  // so a new stage must clear the flag instead of returning early.
  bool made = fg && texture;
  if (made && (texture->image = KiImageCreate())) {
    // The texture is 32-bit whatever the source's depth, because the merge always writes an alpha
    // byte.
    texture->image->Width = width, texture->image->Height = height, texture->image->Depth = 32;
    made = KiImageAllocateData(texture->image) == KI_STATUS_OK;
  } else {
    made = false;
  }
  if (made) made = (scaled = scaled_like(source, width, height)) != nullptr;
  if (made && mask) made = (scaled_mask = scaled_like(mask, width, height)) != nullptr;
  // Remembered separately because made can still turn false below, and the context must be
  // released whenever it was made current.
  const bool current = made;
  if (made) {
    KiOGLDrvContextMakeCurrent(0);  // GLU's scaling wants a context
    made = glGetString(GL_VERSION) != nullptr;  // none current: GLU would read unset pixel-store words
  }
  if (made) {
    // With GL's default alignment of 4, GLU would treat a 2-pixel RGB row of 6 bytes as 8. An
    // alignment of 1 makes the scaled rows tightly packed, as the index in the merging loop
    // assumes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    const auto scale = [](const KtImage *from, KtImage *to) {
      const GLenum format = format_of(from->Depth);
      // gluScaleImage answers 0 for success and a GLU error code otherwise.
      return gluScaleImage(format, GLint(from->Width), GLint(from->Height), GL_UNSIGNED_BYTE, from->Data,
                           GLint(to->Width), GLint(to->Height), GL_UNSIGNED_BYTE, to->Data) == 0;
    };
    made = scale(source, scaled) && (!mask || scale(mask, scaled_mask));
    // Gamma is for colours only; the mask holds coverage and is used as it was scaled.
    if (made) KvGLApplyGammaToImage(scaled);
  }
  if (made) {
    const size_t source_bytes = scaled->Depth / 8, mask_bytes = mask ? scaled_mask->Depth / 8 : 0;
    auto *to = static_cast<GLubyte *>(texture->image->Data);
    for (KtNat32 y = 0; y < height; ++y)
      for (KtNat32 x = 0; x < width; ++x) {
        // The scaled images are indexed as one packed run of pixels, whereas the texture's rows
        // are stepped by their own RowOffset.
        const size_t i = size_t(y) * width + x;
        const GLubyte *s = static_cast<const GLubyte *>(scaled->Data) + i * source_bytes;
        GLubyte *t = to + size_t(y) * texture->image->RowOffset + size_t(x) * 4;
        t[0] = s[0], t[1] = s[1], t[2] = s[2];
        // The alpha comes from the mask's first byte if there is a mask, else from a 32-bit
        // source's own alpha, else it is 255, fully opaque. A mask thus overrides the source's
        // alpha.
        if (mask) t[3] = static_cast<const GLubyte *>(scaled_mask->Data)[i * mask_bytes];
        else t[3] = source_bytes == 4 ? s[3] : 255;
      }
    KtData cell{};
    // An argument the shader does not give counts as 1, which leaves the colours or the alpha
    // unchanged.
    fg->brightness = KiShaderGetArg(shader, "image brightness", &cell) == KI_STATUS_OK ? cell.value.f32 : 1.0f;
    cell = KtData{};
    fg->coverage = KiShaderGetArg(shader, "coverage", &cell) == KI_STATUS_OK ? cell.value.f32 : 1.0f;
    // The texture is handed over only once everything has succeeded. On failure it is still
    // separate from fg, so the two are released one by one below.
    fg->texture = texture;
  }
  if (current) KiOGLDrvContextRelease();
  // The scaled copies and the sources are needed only for the merge and go on success and failure
  // alike.
  if (scaled) KiImageDestroy(scaled);
  if (scaled_mask) KiImageDestroy(scaled_mask);
  KiImageDestroy(source);
  if (mask) KiImageDestroy(mask);
  if (made) return fg;
  destroy_texture_object(texture);
  KiDeallocate(fg);
  return nullptr;
}

// Releases the texture object with its image and GL texture, then the record.
extern "C" KtStatus KvGLUtilDestroyForeground(void *foreground) noexcept {
  auto *fg = static_cast<KtGLUtilForeground *>(foreground);
  if (!fg) return KI_STATUS_OK;
  destroy_texture_object(fg->texture);
  KiDeallocate(fg);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvGLUtilRenderForeground(void *foreground) noexcept {
  auto *fg = static_cast<KtGLUtilForeground *>(foreground);
  if (!fg || !fg->texture) return KI_STATUS_BAD_ARGUMENT;
  KtGLTextureObject *t = fg->texture;
  // Only texture unit 0 is used, so a driver without support for choosing units is no failure and
  // that bit is masked out.
  KtStatus status = KvOpenGLActiveTexture(0) & ~KtStatus(KI_STATUS_NOT_SUPPORTED);
  // A texture name is good only in the context that made it. After a change of context the old
  // texture is deleted and, once the delete has cleared the name, made again from the image, which
  // is why that image is kept in memory.
  if (t->name && t->context != KiOGLDrvContextGetCurrentID()) status |= KvOpenGLDeleteTexture(t);
  if (!t->name) status |= KvOpenGLGenTexture(t) | KvOpenGLLoadTexImage2D(t);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  // With identity matrices the quad's corners at -1 and 1 fall on the viewport's edges, so it
  // fills the window at any size.
  glLoadIdentity();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // Saves the enables, polygon mode, shading, hint and texture settings changed below, so that the
  // matching pop hands them back to the scene's drawing.
  glPushAttrib(GL_POLYGON_BIT | GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_HINT_BIT | GL_TEXTURE_BIT);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glShadeModel(GL_SMOOTH);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_FASTEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  status |= KvOpenGLBindTexture(t);
  glEnable(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // Modulate multiplies each texel by the colour set next: a byte of 200 at brightness 0.5 is
  // drawn as 100, and an alpha of 128 at coverage 0.5 blends as 64.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  glColor4f(fg->brightness, fg->brightness, fg->brightness, fg->coverage);
  // Generated coordinates would replace those given with the corners below.
  glDisable(GL_TEXTURE_GEN_S);
  glDisable(GL_TEXTURE_GEN_T);
  glBegin(GL_QUADS);  // the image's first row at the top
  glTexCoord2f(1, 0), glVertex2f(1, 1);
  glTexCoord2f(0, 0), glVertex2f(-1, 1);
  glTexCoord2f(0, 1), glVertex2f(-1, -1);
  glTexCoord2f(1, 1), glVertex2f(1, -1);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  glPopAttrib();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  return status;
}
