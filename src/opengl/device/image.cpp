/*
** Image begin and end of the OpenGL device module, and the frame read-back.
**
** In mode 0 image begin picks the target from the current image driver: a
** window driver's window (drawn into a pbuffer of its content size), the
** in-memory driver's image, or, for every other driver, an off-screen image
** of the driver's image size (the view's resolution when it has none) that
** image end copies to the driver. Mode 1 only makes current and releases
** the caller's target; mode 2 leaves OpenGL to the caller. The thread that
** begins an image is the GL thread until the next begin.
*/
#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/opengl_ids.h"
#include "ki/status.h"
#include "opengl/device/ogldrv_private.h"

namespace {

enum class Driver { kWindow2, kWindow1, kImage, kOther };

Driver current_driver() noexcept {
  KtDriver d = KiDriverGet();
  if (d && d == KiDriverFindFromName("kidrvcar")) return Driver::kWindow2;
  if (d && d == KiDriverFindFromName("kidrvcca")) return Driver::kWindow1;
  if (d && d == KiDriverFindFromName("kidrvimg")) return Driver::kImage;
  return Driver::kOther;
}

void *driver_pointer(KtNat32 control) noexcept {
  KtData cell{};
  return KiDriverGetControl(nullptr, control, &cell) == KI_STATUS_OK ? cell.value.ptr : nullptr;
}

// GL's format and type for an image's depth; false for one it cannot read.
bool gl_format(const KtImage *image, GLenum *format, GLenum *type, KtNat32 *bytes) noexcept {
  switch (image->Depth) {
    case 24: *format = GL_RGB, *type = GL_UNSIGNED_BYTE, *bytes = 3; return true;
    case 32: *format = GL_RGBA, *type = GL_UNSIGNED_BYTE, *bytes = 4; return true;
    case 96: *format = GL_RGB, *type = GL_FLOAT, *bytes = 12; return true;
    case 128: *format = GL_RGBA, *type = GL_FLOAT, *bytes = 16; return true;
    default: return false;
  }
}

// Tears down what a mode-0 image begin made for the driver.
KtStatus end_mode0_target(Driver driver, KtOGLDrvContext *c) noexcept {
  kv_od_vars *v = kv_od();
  KtOGLDrvPlatform *p = v->platform;
  switch (driver) {
    case Driver::kWindow1:
    case Driver::kWindow2: {
      const KtStatus s = kv_od_context_retire(c);
      p->back_end = p->saved_back_end;
      return s;
    }
    case Driver::kImage: return kv_od_context_retire(c);
    default: {
      KtImage *off = v->offscreen_image;
      v->offscreen_image = nullptr;
      if (!off) return KI_STATUS_OK;
      kv_od_context_retire(kv_od_context_find(nullptr, nullptr, off, 0));
      KiImageDestroy(off);
      return KI_STATUS_OK;
    }
  }
}

}  // namespace

KtStatus kv_od_read_flipped(KtImage *image, KtNat32 width, KtNat32 height) noexcept {
  GLenum format, type;
  KtNat32 bytes;
  if (!image || !image->Data || !gl_format(image, &format, &type, &bytes)) return KI_STATUS_FAIL;
  if (image->RowOffset % bytes || image->RowOffset < width * bytes || width > image->Width || height > image->Height)
    return KI_STATUS_FAIL;
  // One read of the frame, GL's rows bottom first, then the rows swapped in place.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, GLint(image->RowOffset / bytes));
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), format, type, image->Data);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  auto *rows = static_cast<unsigned char *>(image->Data);
  const size_t n = size_t(width) * bytes;
  for (KtNat32 r = 0; r < height / 2; ++r) {
    unsigned char *a = rows + size_t(r) * image->RowOffset, *b = rows + size_t(height - 1 - r) * image->RowOffset;
    std::swap_ranges(a, a + n, b);
  }
  return glGetError() == GL_NO_ERROR ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_od_image_update_from_gl(KtImage *image) noexcept {
  if (!image) return KI_STATUS_FAIL;
  if (!image->Data) {
    const KtStatus s = image->CompressedData ? KiImageDataDecode(image) : kv_od_image_create_data(image);
    if (s != KI_STATUS_OK) return s;
  }
  glReadBuffer(GL_FRONT);
  const KtStatus s = kv_od_read_flipped(image, image->Width, image->Height);
  glReadBuffer(GL_BACK);
  return s;
}

extern "C" KtStatus KiOGLDrvImageBegin(void) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  if (v->mode == KI_OGLDRV_MODE_EXTERNAL) return KI_STATUS_OK;
  v->gl_thread = std::this_thread::get_id();
  KtOGLDrvPlatform *p = v->platform;
  const Driver driver = current_driver();
  if (v->mode == KI_OGLDRV_MODE_BY_DRIVER) {
    KtStatus s = KI_STATUS_OK;
    if (driver == Driver::kWindow1 || driver == Driver::kWindow2) {
      p->saved_back_end = p->back_end;
      p->back_end = driver == Driver::kWindow2 ? KI_OGLDRV_BACK_END_2 : KI_OGLDRV_BACK_END_1;
      s = KiOGLDrvWindowInitialise(driver_pointer(KI_CONTROL_DRIVER_WINDOW), nullptr);
      if (s != KI_STATUS_OK) p->back_end = p->saved_back_end;
    } else if (driver == Driver::kImage) {
      s = KiOGLDrvImageInitialise(static_cast<KtImage *>(driver_pointer(KI_CONTROL_DRIVER_IMAGE)), nullptr);
    } else {
      end_mode0_target(Driver::kOther, nullptr);  // one begun without its end: its copy goes
      KtImage *off = KiImageCreate();
      if (!off) return KI_STATUS_NO_MEMORY;
      if (auto *target = static_cast<KtImage *>(driver_pointer(KI_CONTROL_DRIVER_IMAGE))) {
        s = kv_od_image_create_data(target);
        off->Width = target->Width, off->Height = target->Height;
      }
      if (s == KI_STATUS_OK) s = KiOGLDrvImageInitialise(off, nullptr);
      if (s != KI_STATUS_OK) {
        KiImageDestroy(off);
        return s;
      }
      v->offscreen_image = off;
    }
    if (s != KI_STATUS_OK) return s;
  }
  const KtStatus s = KiOGLDrvContextMakeCurrent(0);
  if (s == KI_STATUS_OK) p->image_begun = KI_TRUE;
  else if (v->mode == KI_OGLDRV_MODE_BY_DRIVER) end_mode0_target(driver, p->current_context);
  return s;
}

extern "C" KtStatus KiOGLDrvImageEnd(void) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  if (v->mode == KI_OGLDRV_MODE_EXTERNAL) return KI_STATUS_OK;
  KtOGLDrvPlatform *p = v->platform;
  if (!p->image_begun) return KI_STATUS_UNKNOWN_ID;
  KtOGLDrvContext *c = p->current_context;
  KtStatus s = KI_STATUS_OK;
  if (c && c->image) s = kv_od_image_update_from_gl(c->image);
  const Driver driver = current_driver();
  const bool window = driver == Driver::kWindow1 || driver == Driver::kWindow2;
  // An image the renderer holds (a shadow map's depth render, the first
  // of two passes into one frame) is no picture of its own: it does not go
  // to the application's driver, which would take it as the picture.
  KtData hold{};
  const bool held = KiControlGet(KI_CONTROL_OPENGL_HOLD_IMAGE, &hold) == KI_STATUS_OK && hold.value.n32;
  if (v->mode == KI_OGLDRV_MODE_BY_DRIVER && window && c && !held) {
    // The window's content: read back into a frame of its size, copied to the driver.
    if (KtImage *frame = KiImageCreate()) {
      KtNat32 w = 0, h = 0;
      kv_od_back_end(c->back_end).get_window_dimensions(c->drawable, nullptr, nullptr, &w, &h);
      frame->Width = w, frame->Height = h;
      s = kv_od_image_update_from_gl(frame);
      if (s == KI_STATUS_OK) s = KiDriverCopyImage(nullptr, frame);
      KiImageDestroy(frame);
    } else {
      s = KI_STATUS_NO_MEMORY;
    }
  }
  KiOGLDrvContextRelease();
  p->image_begun = KI_FALSE;
  if (v->mode != KI_OGLDRV_MODE_BY_DRIVER) return KI_STATUS_OK;
  if (driver == Driver::kOther && v->offscreen_image) {
    // The off-screen frame goes to the driver; a failed copy is reported.
    KtImage *off = v->offscreen_image;
    if (s == KI_STATUS_OK && !held) s = KiDriverCopyImage(nullptr, off);
    end_mode0_target(driver, c);
    return s;
  }
  const KtStatus t = end_mode0_target(driver, c);
  return KI_FAILED(s) ? s : t;
}

extern "C" KtStatus KvOGLDrvReadPixelsToImage(KtImage *image) noexcept {
  kv_od_vars *v = kv_od();
  if (v && v->mode == KI_OGLDRV_MODE_EXTERNAL) return KI_STATUS_OK;
  if (!image || !image->Data || image->Depth != 24) return KI_STATUS_FAIL;
  if (!kv_od_gl_current()) {
    kv_od_diagnostic(KI_STATUS_FAIL, kOdDiagBadIdentifier, "no current OpenGL context");
    return KI_STATUS_FAIL;
  }
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, GLint(image->RowOffset / 3));
  glReadPixels(0, 0, GLsizei(image->Width), GLsizei(image->Height), GL_RGB, GL_UNSIGNED_BYTE, image->Data);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvOGLDrvSetViewport(KtInt32, KtInt32) noexcept { return KI_STATUS_OK; }
