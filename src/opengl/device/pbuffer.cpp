/*
** Pixel buffers of the OpenGL device module: off-screen pbuffers whose
** contexts share objects with the context current when they were made.
** Each has a pixel-format record of its own. On EGL the device itself is
** the gate: a pixel buffer can be made while a context is current and the
** display offers its pbuffer configuration. One saved-context slot: make
** current and release pair up and do not nest. Binding one as a texture
** copies its colour into the bound texture. Making a context and its
** surface costs more than a large upload, so the last pixel buffer
** destroyed is parked whole, under no identifier, and the next create of
** the same size, hint and sharing context takes it back (its pixels and GL
** state are the last user's); up to four are parked, one of a kind, so
** textures of a few sizes made in turn each find theirs; the oldest goes
** first, and the module's end frees them. Runs on the GL thread.
*/
#include <GL/gl.h>

#include <type_traits>
#include <new>

#include "ki/image.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "opengl/device/ogldrv_private.h"

namespace {

KtOGLDrvContext *find(KtInt32 identifier) noexcept {
  if (!kv_od() || identifier <= 0) return nullptr;
  KtOGLDrvContext *c = kv_od_context_find(nullptr, nullptr, nullptr, identifier);
  return c && c->pixel_format->pixel_buffer ? c : nullptr;
}

// Whether the parked format f is a pixel buffer of that kind.
bool of_kind(const KtOGLDrvPixelFormat *f, const void *config, const void *share, KtInt32 width, KtInt32 height,
             KtInt32 hint) noexcept {
  if (!f || f->pixel_format != config || f->back_end != kv_od()->platform->back_end || f->context_count != 1)
    return false;
  const KtOGLDrvContext *c = f->contexts[0];
  return c->pbuffer_width == width && c->pbuffer_height == height && c->pbuffer_hint == hint &&
         c->pbuffer_share == share;
}

// A parked buffer of the kind asked for, taken: a new identifier, nothing else changed.
KtInt32 unpark(void *config, void *share, KtInt32 width, KtInt32 height, KtInt32 hint) noexcept {
  for (KtOGLDrvPixelFormat *&slot : kv_od()->platform->parked_pbuffers) {
    if (!of_kind(slot, config, share, width, height, hint)) continue;
    KtOGLDrvContext *c = slot->contexts[0];
    slot = nullptr;
    return c->identifier = kv_od_get_unique_id();
  }
  return -1;
}

// The format parked: in the slot of a buffer of its kind (which goes), else
// a free one, else the oldest buffer goes and the others move up.
void park(KtOGLDrvPlatform *p, KtOGLDrvPixelFormat *f) noexcept {
  const KtOGLDrvContext *c = f->contexts[0];
  auto &slots = p->parked_pbuffers;
  constexpr size_t n = std::extent_v<decltype(KtOGLDrvPlatform::parked_pbuffers)>;
  for (KtOGLDrvPixelFormat *&slot : slots)
    if (of_kind(slot, f->pixel_format, c->pbuffer_share, c->pbuffer_width, c->pbuffer_height, c->pbuffer_hint))
      kv_od_pixel_format_destroy(slot);  // empties it
  size_t kept = 0;  // the parked ones moved up, oldest first
  for (size_t i = 0; i < n; ++i)
    if (KtOGLDrvPixelFormat *g = slots[i]) slots[i] = nullptr, slots[kept++] = g;
  if (kept == n) {
    kv_od_pixel_format_destroy(slots[0]);
    for (size_t i = 1; i < n; ++i) slots[i - 1] = slots[i];
    slots[n - 1] = nullptr, kept = n - 1;
  }
  slots[kept] = f;
}

}  // namespace

extern "C" KtInt32 KvOGLDrvPbufferCreate(KtInt32 width, KtInt32 height, KtInt32 hint) noexcept {
  kv_od_vars *v = kv_od();
  void *share = kv_od_egl_extras().current_context();
  void *config = v ? kv_od_pixel_format_default() : nullptr;
  if (!share || !config || width <= 0 || height <= 0 || !kv_od_gl_current()) return -1;
  if (const KtInt32 kept = unpark(config, share, width, height, hint); kept > 0) return kept;
  KtOGLDrvPixelFormat *f = kv_od_pixel_format_add(config);
  if (!f) return -1;
  f->pixel_buffer = KI_TRUE;
  const KvOdBackEnd &b = kv_od_back_end(f->back_end);
  void *block = KiAllocate(sizeof(KtOGLDrvContext));
  KtOGLDrvContext *c = block ? new (block) KtOGLDrvContext{} : nullptr;
  void *grown = c ? KiReallocate(f->contexts, sizeof(KtOGLDrvContext *)) : nullptr;
  if (!grown) {
    KiDeallocate(c);
    kv_od_pixel_format_destroy(f);
    return -1;
  }
  f->contexts = static_cast<KtOGLDrvContext **>(grown);
  c->pixel_format = f;
  c->identifier = kv_od_get_unique_id();
  c->pbuffer_width = width, c->pbuffer_height = height, c->pbuffer_hint = hint, c->pbuffer_share = share;
  c->group = kv_od_group_of(share);
  if (!c->group) c->group = kv_od_new_group();  // shares with a context made elsewhere
  c->drawable = b.window_create(config, KtNat32(width), KtNat32(height));
  c->pbuffer = c->drawable;
  c->drawable_width = KtNat32(width), c->drawable_height = KtNat32(height);
  c->gl_context = c->drawable ? b.context_create(c->drawable, config, share) : nullptr;
  f->contexts[f->context_count++] = c;
  if (!c->gl_context) {
    kv_od_pixel_format_destroy(f);  // the context record and its surface with it
    return -1;
  }
  return c->identifier;
}

extern "C" KtStatus KvOGLDrvPbufferMakeCurrent(KtInt32 identifier) noexcept {
  KtOGLDrvContext *c = find(identifier);
  if (!c) return KI_STATUS_FAIL;
  KtOGLDrvPlatform *p = kv_od()->platform;
  const KvOdEglExtras &x = kv_od_egl_extras();
  void *context, *draw, *read;
  x.save_current(&context, &draw, &read);
  if (!kv_od_back_end(c->back_end).context_make_current(c->gl_context, c->drawable)) return KI_STATUS_FAIL;
  // A second make-current before the release keeps the first saved context,
  // so that the release still returns to the renderer's.
  if (!p->saved) p->saved_context = context, p->saved_draw = draw, p->saved_read = read, p->saved = KI_TRUE;
  return KI_STATUS_OK;
}

extern "C" KtStatus KvOGLDrvPbufferRelease(void) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  KtOGLDrvPlatform *p = v->platform;
  const bool ok = kv_od_egl_extras().restore(p->saved_context, p->saved_draw, p->saved_read);
  p->saved_context = p->saved_draw = p->saved_read = nullptr, p->saved = KI_FALSE;
  return ok ? KI_STATUS_OK : KI_STATUS_FAIL;
}

extern "C" KtStatus KvOGLDrvPbufferBindTexture(KtInt32 identifier) noexcept {
  KtOGLDrvContext *c = find(identifier);
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  const KvOdEglExtras &x = kv_od_egl_extras();
  if (!kv_od_gl_current()) return KI_STATUS_FAIL;
  // The texels copied: the pbuffer as the read surface of the current
  // context for one copy (a surfaceless context draws into it meanwhile).
  // eglBindTexImage is not used: on Mesa's surfaceless pbuffers it answers
  // success and the texture reads black (measured).
  void *context, *draw, *read;
  x.save_current(&context, &draw, &read);
  if (!x.restore(context, draw ? draw : c->drawable, c->drawable)) return KI_STATUS_FAIL;
  glReadBuffer(GL_FRONT);
  glCopyTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 0, 0, c->pbuffer_width, c->pbuffer_height, 0);
  const bool copied = glGetError() == GL_NO_ERROR;
  return x.restore(context, draw, read) && copied ? KI_STATUS_OK : KI_STATUS_FAIL;
}

extern "C" KtImage *KvOGLDrvPbufferGetTexture(KtInt32 identifier) noexcept {
  const KtOGLDrvContext *c = find(identifier);
  if (!c || !kv_od_gl_current()) return nullptr;
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->Width = KtNat32(c->pbuffer_width), image->Height = KtNat32(c->pbuffer_height);
  if (KiImageAllocateData(image) != KI_STATUS_OK ||
      kv_od_read_flipped(image, image->Width, image->Height) != KI_STATUS_OK) {
    KiImageDestroy(image);
    return nullptr;
  }
  return image;
}

extern "C" KtStatus KvOGLDrvPbufferDestroy(KtInt32 identifier) noexcept {
  KtOGLDrvContext *c = find(identifier);
  if (!c) return KI_STATUS_BAD_ARGUMENT;
  KtOGLDrvPixelFormat *f = c->pixel_format;
  KtOGLDrvPlatform *p = kv_od()->platform;
  // Parked whole (its surface, context and format record), under no
  // identifier, for the next create of its kind.
  if (f->context_count == 1 && kv_od_egl_extras().current_context() != c->gl_context) {
    kv_od_vars *v = kv_od();
    if (!v->share_contexts && v->context_destroyed) v->context_destroyed(c->identifier);  // as a destroy tells
    c->identifier = 0;
    park(p, f);
    return KI_STATUS_OK;
  }
  kv_od_context_destroy(c);  // its surface too
  if (f->context_count == 0) kv_od_pixel_format_destroy(f);
  return KI_STATUS_OK;
}

extern "C" KtStatus KvOGLDrvPbufferReleaseTexture(void) noexcept { return KI_STATUS_OK; }
extern "C" KtStatus KvOGLDrvPbufferIsValid(void) noexcept { return KI_STATUS_OK; }
