/*
** Pixel formats, contexts and targets of the OpenGL device module, and the
** context operations: make current, release, what the current context is.
**
** A pixel format's record keeps an own context (no drawable, no share
** partner) for its whole life, so objects made in a target's shared
** context outlive the target; in mode 0 a target lives one image only,
** though its GL context and pbuffer are kept for the next target of the
** same size and format (a context costs more than a small frame; the
** renderer keys its GL state by the shared identifier anyway). Identifiers
** come from one counter, positive and never 0. Runs on the GL thread.
*/
#include <GL/gl.h>

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "ki/view.h"
#include "opengl/device/ogldrv_private.h"

namespace {

// Keeps a two-level table: the platform record lists pixel formats, each format lists its targets,
// and current_context points at the target in use. Initialise and SetCurrent calls find or create
// a target and move that pointer; GL is bound later by KiOGLDrvContextMakeCurrent and let go by
// KiOGLDrvContextRelease, which share the restore flag and last_back_end. Teardown goes through
// kv_od_context_destroy, kv_od_pixel_format_destroy and kv_od_clean_contexts. kv_od_context_retire
// instead parks one context and pbuffer as the spare, which od_context_create may take up again.
// Window-system work goes through the back end's function table.
KtOGLDrvPlatform *platform() noexcept {
  kv_od_vars *v = kv_od();
  return v ? v->platform : nullptr;
}

// Appends p to an array of pointers grown by one; false without memory.
template <class T>
bool append(T **&array, KtNat32 &count, T *p) noexcept {
  // The result goes to a local first: on failure array and count keep their old values, so the
  // caller still has a valid list and p is not in it.
  void *grown = KiReallocate(array, (count + 1) * sizeof(T *));
  if (!grown) return false;
  array = static_cast<T **>(grown);
  array[count++] = p;
  return true;
}

// Closes the gap and keeps the order of the rest. With count 4 and p at index 1, 4 - 1 - 1 = 2
// pointers move down and count becomes 3. The block is not shrunk and p itself is not freed; a p
// that is not in the list changes nothing.
template <class T>
void remove(T **array, KtNat32 &count, T *p) noexcept {
  for (KtNat32 i = 0; i < count; ++i)
    if (array[i] == p) {
      std::memmove(array + i, array + i + 1, (count - i - 1) * sizeof(T *));
      --count;
      return;
    }
}

// Uses the number stored in the target, not the platform's current one: image begin switches
// p->back_end for window drivers and image end puts it back, while a target stays with the back
// end that made it.
const KvOdBackEnd &back_end_of(const KtOGLDrvContext *c) noexcept { return kv_od_back_end(c->back_end); }

// A parked pixel buffer shares with the context current when it was made;
// when that context goes, the buffer goes too: a context made later at the
// same address is another share group, whose objects it would not see.
void drop_parked_of(KtOGLDrvPlatform *p, const void *gl_context) noexcept {
  // A null context must match nothing, since a parked buffer made with no context current could
  // hold a null pbuffer_share.
  if (!gl_context) return;
  // The slot is copied to f before the test because kv_od_pixel_format_destroy sets the slot to
  // null through the same array. That call also comes back into this function for the parked
  // format's own contexts; its slot is already empty by then, so it is not destroyed twice.
  for (KtOGLDrvPixelFormat *&slot : p->parked_pbuffers)  // a destroy empties its slot
    if (KtOGLDrvPixelFormat *f = slot; f && f->context_count == 1 && f->contexts[0]->pbuffer_share == gl_context)
      kv_od_pixel_format_destroy(f);
}

// Frees the context and pbuffer held for reuse. Parked buffers that share with the context go
// first, while its address still identifies them, and the back end is looked up before
// spare_format is cleared.
void drop_spare(KtOGLDrvPlatform *p) noexcept {
  if (!p->spare_format) return;
  drop_parked_of(p, p->spare_context);
  const KvOdBackEnd &b = kv_od_back_end(p->spare_format->back_end);
  b.context_destroy(p->spare_context);
  b.window_destroy(p->spare_drawable);
  p->spare_format = nullptr, p->spare_context = p->spare_drawable = nullptr;
}

// Also false when there is no module state, so callers that must fail in that case test kv_od()
// themselves.
bool mode_external() noexcept {
  kv_od_vars *v = kv_od();
  return v && v->mode == KI_OGLDRV_MODE_EXTERNAL;
}

}  // namespace

// Reports one diagnostic as a begin, optional string and end sequence; a null text leaves out the
// string but still closes the sequence.
void kv_od_diagnostic(KtStatus status, KtInt32 number, const char *text) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_INTERACTIVE);
  if (text) KiDiagnosticString(text);
  KiDiagnosticEnd();
}

bool kv_od_gl_current() noexcept {
  kv_od_vars *v = kv_od();
  // A default thread id means that no image has begun yet, so any thread passes. After
  // KiOGLDrvImageBegin has stored its thread, a debug build stops here when another thread asks.
  assert(!v || v->gl_thread == std::thread::id() || v->gl_thread == std::this_thread::get_id());
  return kv_od_egl_extras().current_context() != nullptr;
}

// Needs the module state: v is not tested. The counter is raised before use, so 0 gives 1 as the
// first identifier.
KtInt32 kv_od_get_unique_id() noexcept {
  kv_od_vars *v = kv_od();
  // The counter is unsigned, so the step past the largest int32 is well defined: 2147483647
  // becomes 2147483648, which is reported and replaced by 1.
  if (++v->unique_id == 0 || v->unique_id > KtNat32(INT32_MAX)) {
    kv_od_diagnostic(KI_STATUS_FAIL, kOdDiagBadIdentifier);
    v->unique_id = 1;  // identifiers are positive int32 and never 0
  }
  return KtInt32(v->unique_id);
}

// Numbers share groups, whose contexts see each other's objects. kv_od_clean_contexts resets the
// identifier counter but not this one, so a group number from before a release does not match a
// new group, although identifier 1 comes back.
uint64_t kv_od_new_group() noexcept { return ++kv_od()->groups; }

// Finds the share group of a native GL context by address, looking at each format's own context
// and then at its targets. 0 means no group: a null pointer, no module state, or a context made
// elsewhere.
uint64_t kv_od_group_of(const void *native) noexcept {
  KtOGLDrvPlatform *p = platform();
  if (!p || !native) return 0;
  for (KtNat32 i = 0; i < p->pixel_format_count; ++i) {
    const KtOGLDrvPixelFormat *f = p->pixel_formats[i];
    if (f->own_context == native) return f->group;
    for (KtNat32 j = 0; j < f->context_count; ++j)
      if (f->contexts[j]->gl_context == native) return f->contexts[j]->group;
  }
  // The spare has left its format's target list in kv_od_context_retire, so the loop above cannot
  // see it, yet it can still be asked about. It answers with its format's group.
  return p->spare_format && p->spare_context == native ? p->spare_format->group : 0;
}

void *kv_od_pixel_format_default() noexcept {
  KtOGLDrvPlatform *p = platform();
  if (!p) return nullptr;
  // One cached value for each back-end number, held by reference so that the line below fills the
  // right one. A null answer is not remembered as a failure: the next call asks the back end
  // again.
  void *&cached = p->back_end == KI_OGLDRV_BACK_END_1 ? p->default_pixel_format_1 : p->default_pixel_format_2;
  if (!cached) cached = kv_od_back_end(p->back_end).pixel_format_default();
  return cached;
}

// Adds a format record with its own context for the back end now selected in the platform. The
// caller must have module state, and must have looked for an existing record, since duplicates are
// not checked here.
KtOGLDrvPixelFormat *kv_od_pixel_format_add(void *pixel_format) noexcept {
  KtOGLDrvPlatform *p = platform();
  void *block = KiAllocate(sizeof(KtOGLDrvPixelFormat));
  if (!block) return nullptr;
  auto *r = new (block) KtOGLDrvPixelFormat{};
  r->back_end = p->back_end;
  r->pixel_format = pixel_format;
  r->own_context = kv_od_back_end(r->back_end).context_create(nullptr, pixel_format, nullptr);
  // The context is tested before append, so a record without one never enters the list. When
  // append fails the record is not listed either, and can be freed directly.
  if (!r->own_context || !append(p->pixel_formats, p->pixel_format_count, r)) {
    kv_od_back_end(r->back_end).context_destroy(r->own_context);
    KiDeallocate(r);
    return nullptr;
  }
  // Taken after the last step that can fail, so a failed add uses up no identifier or group
  // number.
  r->identifier = kv_od_get_unique_id();
  r->group = kv_od_new_group();
  return r;
}

// Looks up a target by one key, in the order identifier, image, window; a later key is ignored
// when an earlier one is given. A null pixel format matches every format. The result still belongs
// to its format's list.
KtOGLDrvContext *kv_od_context_find(void *pixel_format, void *window, KtImage *image, KtInt32 identifier) noexcept {
  KtOGLDrvPlatform *p = platform();
  if (!p) return nullptr;
  for (KtNat32 i = 0; i < p->pixel_format_count; ++i) {
    KtOGLDrvPixelFormat *f = p->pixel_formats[i];
    if (pixel_format && f->pixel_format != pixel_format) continue;
    for (KtNat32 j = 0; j < f->context_count; ++j) {
      KtOGLDrvContext *c = f->contexts[j];
      // The trailing test of window keeps a search with no key at all from matching a target whose
      // window is null.
      if (identifier != 0 ? c->identifier == identifier : image ? c->image == image : c->window == window && window)
        return c;
    }
  }
  return nullptr;
}

// Makes a target and adds it to its format, creating the format record on first use. It does not
// check for an existing target or set current_context; the two Initialise functions do both.
KtOGLDrvContext *od_context_create(void *pixel_format, void *window, KtImage *image, KtNat32 width,
                                      KtNat32 height) noexcept {
  kv_od_vars *v = kv_od();
  KtOGLDrvPlatform *p = v->platform;
  KtOGLDrvPixelFormat *f = nullptr;
  // Records flagged pixel_buffer are passed over even when their configuration matches, so a
  // window or image target is not attached to one of them.
  for (KtNat32 i = 0; i < p->pixel_format_count && !f; ++i)
    if (p->pixel_formats[i]->pixel_format == pixel_format && !p->pixel_formats[i]->pixel_buffer) f = p->pixel_formats[i];
  if (!f && !(f = kv_od_pixel_format_add(pixel_format))) return nullptr;
  const KvOdBackEnd &b = kv_od_back_end(f->back_end);
  const bool shared = v->share_contexts != KI_FALSE;
  void *drawable = nullptr, *kept = nullptr;
  // Reuse needs the same format record and the exact size: an 800 x 600 spare serves another 800 x
  // 600 request, while 800 x 601 gets a new pbuffer and leaves the spare where it is. Clearing the
  // platform fields hands ownership to this call, so the error paths below must free both pieces.
  if (shared && p->spare_format == f && p->spare_width == width && p->spare_height == height) {
    drawable = p->spare_drawable, kept = p->spare_context;  // the last image's, state and all
    p->spare_format = nullptr, p->spare_context = p->spare_drawable = nullptr;
  } else {
    drawable = b.window_create(pixel_format, width, height);
  }
  if (!drawable) {
    char text[48];
    // Two 32-bit numbers take at most 10 digits each, so with " x " and the terminator 24 bytes
    // are enough.
    std::snprintf(text, sizeof text, "%" PRIu32 " x %" PRIu32, width, height);
    kv_od_diagnostic(KI_STATUS_FAIL, kOdDiagBadIdentifier, text);  // larger than a pbuffer can be
    return nullptr;
  }
  void *block = KiAllocate(sizeof(KtOGLDrvContext));
  if (!block) {
    // kept is null unless the spare was taken; the back end's destroy accepts null.
    b.context_destroy(kept);
    b.window_destroy(drawable);
    return nullptr;
  }
  auto *c = new (block) KtOGLDrvContext{};
  c->back_end = f->back_end;
  c->pixel_format = f;
  c->double_buffered = KI_FALSE;  // a pbuffer has one colour buffer
  // An image target has no caller's window, so its own drawable fills the field. Code that tells
  // the two kinds apart must therefore test image, not window.
  c->window = image ? drawable : window;
  c->image = image;
  c->drawable = drawable, c->drawable_width = width, c->drawable_height = height;
  // With sharing, all targets of a format carry the format's identifier and group. Without it each
  // target gets its own: from a counter at 0 the first format takes 1 and its first target 2.
  c->identifier = shared ? f->identifier : kv_od_get_unique_id();
  c->group = shared ? f->group : kv_od_new_group();
  // A reused context comes with the GL state it had. A new one shares objects with the format's
  // own context only when sharing is on.
  c->gl_context = kept ? kept : b.context_create(drawable, pixel_format, shared ? f->own_context : nullptr);
  if (!c->gl_context || !append(f->contexts, f->context_count, c)) {
    b.context_destroy(c->gl_context);
    b.window_destroy(drawable);
    KiDeallocate(c);
    return nullptr;
  }
  return c;
}

// Destroys a target and its GL objects. The caller's image or window is not touched, and c is
// invalid on return.
void kv_od_context_destroy(KtOGLDrvContext *c) noexcept {
  kv_od_vars *v = kv_od();
  KtOGLDrvPlatform *p = v->platform;
  // Told before the GL context goes, and only without sharing: a shared identifier belongs to the
  // pixel format, whose own context lives on, so the names kept under it stay valid.
  if (!v->share_contexts && v->context_destroyed) v->context_destroyed(c->identifier);
  drop_parked_of(p, c->gl_context);
  const KvOdBackEnd &b = back_end_of(c);
  b.context_destroy(c->gl_context);
  b.window_destroy(c->drawable);  // the hidden window, and a pixel buffer's surface with it
  remove(c->pixel_format->contexts, c->pixel_format->context_count, c);
  // Without this the platform would keep a pointer to freed memory, which the next
  // KiOGLDrvContextMakeCurrent(0) would follow.
  if (p->current_context == c) p->current_context = nullptr;
  KiDeallocate(c);
}

// Ends a target but keeps its context and pbuffer as the spare when contexts are shared; otherwise
// it destroys the target. A null c fails.
KtStatus kv_od_context_retire(KtOGLDrvContext *c) noexcept {
  kv_od_vars *v = kv_od();
  if (!c) return KI_STATUS_FAIL;
  if (!v->share_contexts || (c->image == nullptr && c->window == nullptr)) {
    kv_od_context_destroy(c);
    return KI_STATUS_OK;
  }
  KtOGLDrvPlatform *p = v->platform;
  // There is room for one spare, so the earlier one is destroyed before its fields are
  // overwritten; the other order would leak its context and pbuffer.
  drop_spare(p);
  p->spare_format = c->pixel_format, p->spare_context = c->gl_context, p->spare_drawable = c->drawable;
  p->spare_width = c->drawable_width, p->spare_height = c->drawable_height;
  // Only the target record goes. Its GL context and drawable now belong to the spare fields, so
  // they must not be passed to the back end's destroy functions here.
  remove(c->pixel_format->contexts, c->pixel_format->context_count, c);
  if (p->current_context == c) p->current_context = nullptr;
  KiDeallocate(c);
  return KI_STATUS_OK;
}

// Takes down a format with everything that hangs on it: spare, targets, parked buffers, then its
// own context. f is invalid on return.
void kv_od_pixel_format_destroy(KtOGLDrvPixelFormat *f) noexcept {
  KtOGLDrvPlatform *p = platform();
  // Must come while f is alive, because drop_spare reads the back-end number from the spare's
  // format.
  if (p->spare_format == f) drop_spare(p);
  // A slot still holding f would be read by a later drop_parked_of after f is freed.
  for (KtOGLDrvPixelFormat *&slot : p->parked_pbuffers)
    if (slot == f) slot = nullptr;
  while (f->context_count) kv_od_context_destroy(f->contexts[f->context_count - 1]);
  // The loop above takes the last target each time, so remove shifts nothing and the count falls
  // to 0; only the pointer array is left to free.
  KiDeallocate(f->contexts);
  // A parked buffer can share with the format's own context too, as that one can be current with
  // no surface; such buffers go before it does.
  drop_parked_of(p, f->own_context);
  kv_od_back_end(f->back_end).context_destroy(f->own_context);
  remove(p->pixel_formats, p->pixel_format_count, f);
  KiDeallocate(f);
}

void kv_od_clean_contexts() noexcept {
  KtOGLDrvPlatform *p = platform();
  if (!p) return;
  while (p->pixel_format_count) kv_od_pixel_format_destroy(p->pixel_formats[p->pixel_format_count - 1]);
  KiDeallocate(p->pixel_formats);
  if (p->default_pixel_format_2) kv_od_back_end(KI_OGLDRV_BACK_END_2).pixel_format_destroy(p->default_pixel_format_2);
  drop_spare(p);
  *p = KtOGLDrvPlatform{};
  // No identifier is alive now: the next first pixel format carries 1 again,
  // the one KiOGLDrvContextGetCurrentID answers; names kept for the old
  // ones are of share groups that are gone.
  kv_od()->unique_id = 0;
  // Lets a holder of an identifier see that it is from before a release, since numbering starts at
  // 1 again. The count is outside the platform record, so the reset above does not clear it.
  ++kv_od()->releases;
}

// Makes sure an image has pixel memory. Existing data is kept without a look at the size.
KtStatus kv_od_image_create_data(KtImage *image) noexcept {
  if (image->Data) return KI_STATUS_OK;
  // One missing side replaces both: an image of 640 x 0 takes the view's full width and height,
  // not 640 and the view's height.
  if (image->Width == 0 || image->Height == 0) {
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 0;
    if (KtView view = KiViewGet()) KiViewGetResolution(view, &w, &h, &aspect);
    if (w == 0 || h == 0) return KI_STATUS_FAIL;
    image->Width = w, image->Height = h;
  }
  return KiImageAllocateData(image);
}

// ---- target operations ----

// The content size of the current driver's window (its WIDTH and HEIGHT),
// else the view's resolution.
void kv_od_window_size(KtNat32 *w, KtNat32 *h) noexcept {
  KtData cell{};
  *w = *h = 0;
  if (KiDriverGetControl(nullptr, KI_CONTROL_DRIVER_WIDTH, &cell) == KI_STATUS_OK) *w = cell.value.n32;
  if (KiDriverGetControl(nullptr, KI_CONTROL_DRIVER_HEIGHT, &cell) == KI_STATUS_OK) *h = cell.value.n32;
  // If either side is still 0 the view's resolution overwrites both, so a driver's width is not
  // paired with the view's height. Both can remain 0, which the caller must test.
  if (*w && *h) return;
  KtDouble aspect = 0;
  if (KtView view = KiViewGet()) KiViewGetResolution(view, w, h, &aspect);
}

// Makes window the current target, creating one if this window and format have none, so repeated
// calls are harmless. No GL context is bound here; KiOGLDrvContextMakeCurrent(0) does that.
extern "C" KtStatus KiOGLDrvWindowInitialise(void *window, void *pixel_format) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  if (!window) {
    kv_od_diagnostic(KI_STATUS_FAIL, kOdDiagNoWindow);
    return KI_STATUS_FAIL;
  }
  if (!pixel_format && !(pixel_format = kv_od_pixel_format_default())) return KI_STATUS_FAIL;
  KtOGLDrvContext *c = kv_od_context_find(pixel_format, window, nullptr, 0);
  if (!c) {
    KtNat32 w = 0, h = 0;
    kv_od_window_size(&w, &h);
    if (w == 0 || h == 0) return KI_STATUS_FAIL;
    if (!(c = od_context_create(pixel_format, window, nullptr, w, h))) return KI_STATUS_FAIL;
  }
  v->platform->current_context = c;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvImageInitialise(KtImage *image, void *pixel_format) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  if (!image) {
    kv_od_diagnostic(KI_STATUS_FAIL, kOdDiagBadIdentifier);
    return KI_STATUS_FAIL;
  }
  if (!pixel_format && !(pixel_format = kv_od_pixel_format_default())) return KI_STATUS_FAIL;
  KtOGLDrvContext *c = kv_od_context_find(pixel_format, nullptr, image, 0);
  if (!c) {
    // Must precede the create call, because it may fill in the image's Width and Height, which
    // become the pbuffer's size.
    if (KtStatus s = kv_od_image_create_data(image); s != KI_STATUS_OK) return s;
    if (!(c = od_context_create(pixel_format, nullptr, image, image->Width, image->Height))) return KI_STATUS_FAIL;
  }
  v->platform->current_context = c;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvWindowSetCurrent(void *window) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  // The null pixel format accepts a target of whatever format the window was initialised with;
  // only an unknown window goes on to be initialised with the default one.
  if (KtOGLDrvContext *c = window ? kv_od_context_find(nullptr, window, nullptr, 0) : nullptr) {
    v->platform->current_context = c;
    return KI_STATUS_OK;
  }
  return mode_external() ? KI_STATUS_OK : KiOGLDrvWindowInitialise(window, nullptr);
}

extern "C" KtStatus KiOGLDrvImageSetCurrent(KtImage *image) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  // Same path as for windows: a known image is just selected, an unknown one is initialised unless
  // the caller owns OpenGL.
  if (KtOGLDrvContext *c = image ? kv_od_context_find(nullptr, nullptr, image, 0) : nullptr) {
    v->platform->current_context = c;
    return KI_STATUS_OK;
  }
  return mode_external() ? KI_STATUS_OK : KiOGLDrvImageInitialise(image, nullptr);
}

extern "C" KtStatus KiOGLDrvWindowTerminate(void *window) noexcept {
  KtOGLDrvContext *c = window && kv_od() ? kv_od_context_find(nullptr, window, nullptr, 0) : nullptr;
  if (!c) return KI_STATUS_FAIL;
  // Destroys outright instead of retiring, so nothing is left as a spare even when contexts are
  // shared.
  kv_od_context_destroy(c);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvImageTerminate(KtImage *image) noexcept {
  KtOGLDrvContext *c = image && kv_od() ? kv_od_context_find(nullptr, nullptr, image, 0) : nullptr;
  if (!c) return KI_STATUS_FAIL;
  // The KtImage and its pixels stay with the caller; only the target made for it goes.
  kv_od_context_destroy(c);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvTargetSetCurrent(void *target, KtNat32 kind) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  if (v->mode == KI_OGLDRV_MODE_EXTERNAL) return KI_STATUS_OK;
  // Clears the selection only: a GL context that is bound stays bound until
  // KiOGLDrvContextRelease.
  if (!target || kind == 0) {
    v->platform->current_context = nullptr;
    return KI_STATUS_OK;
  }
  if (kind == KI_OGLDRV_DEVICE_WINDOW) return KiOGLDrvWindowSetCurrent(target);
  if (kind == KI_OGLDRV_DEVICE_IMAGE) return KiOGLDrvImageSetCurrent(static_cast<KtImage *>(target));
  kv_od_diagnostic(KI_STATUS_FAIL, kOdDiagBadKind);
  return KI_STATUS_FAIL;
}

extern "C" void *KiOGLDrvTargetGetCurrent(KtNat32 *kind) noexcept {
  kv_od_vars *v = kv_od();
  const KtOGLDrvContext *c = v && v->mode != KI_OGLDRV_MODE_EXTERNAL ? v->platform->current_context : nullptr;
  // Image is tested first because an image target also has a non-null window, its own drawable.
  KtNat32 k = !c ? 0 : c->image ? KI_OGLDRV_DEVICE_IMAGE : KI_OGLDRV_DEVICE_WINDOW;
  if (kind) *kind = k;
  return !c ? nullptr : c->image ? static_cast<void *>(c->image) : c->window;
}

// ---- GL devices ----

extern "C" KtOGLDrvGLDevice *KiOGLDrvGLDeviceCreate(void) noexcept {
  // Value-initialised, so kind is 0 and device_call answers kOdUnsupported until
  // KiOGLDrvGLDeviceSetArg gives it a target.
  void *block = KiAllocate(sizeof(KtOGLDrvGLDevice));
  return block ? new (block) KtOGLDrvGLDevice{} : nullptr;
}

extern "C" KtStatus KiOGLDrvGLDeviceDestroy(KtOGLDrvGLDevice *device) noexcept {
  // The platform must not go on naming a device that is about to be freed. The target the device
  // stands for is not terminated.
  if (KtOGLDrvPlatform *p = platform(); p && p->current_device == device) p->current_device = nullptr;
  KiDeallocate(device);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvGLDeviceSetArg(KtOGLDrvGLDevice *device, KtNat32 key, const KtData *value) noexcept {
  if (!device || !value) return KI_STATUS_FAIL;
  if (key != KI_OGLDRV_DEVICE_WINDOW && key != KI_OGLDRV_DEVICE_IMAGE) return kOdBadKey;
  // A device stands for one target, so setting a window drops an earlier image and the reverse. A
  // null pointer under either key empties the device and sets kind to 0.
  device->window = nullptr, device->image = nullptr;
  device->kind = value->value.ptr ? key : 0;
  if (key == KI_OGLDRV_DEVICE_WINDOW) device->window = value->value.ptr;
  else device->image = static_cast<KtImage *>(value->value.ptr);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvGLDeviceGetArg(KtOGLDrvGLDevice *device, KtNat32 key, KtData *out) noexcept {
  if (!device || !out) return KI_STATUS_FAIL;
  if (key == KI_OGLDRV_DEVICE_WINDOW || key == KI_OGLDRV_DEVICE_IMAGE) {
    out->type = KI_TYPE_GENERIC_PTR;
    out->value.ptr = key == KI_OGLDRV_DEVICE_WINDOW ? device->window : static_cast<void *>(device->image);
  } else if (key == KI_OGLDRV_DEVICE_KIND) {
    out->type = KI_TYPE_ENUM;
    out->value.n32 = device->kind;
  } else {
    return kOdBadKey;
  }
  return KI_STATUS_OK;
}

namespace {

enum class DeviceCall { kInitialise, kTerminate, kSetCurrent };

// Sends a device's call to the window or image function by its kind. The current device changes
// only after success: initialise and set-current select d, and terminate clears the selection only
// if d held it.
KtStatus device_call(KtOGLDrvGLDevice *d, DeviceCall call) noexcept {
  if (!d) return KI_STATUS_FAIL;
  KtOGLDrvPlatform *p = platform();
  if (!p) return KI_STATUS_FAIL;
  const bool window = d->kind == KI_OGLDRV_DEVICE_WINDOW;
  if (!window && d->kind != KI_OGLDRV_DEVICE_IMAGE) return kOdUnsupported;  // kind 0: unsupported
  KtStatus s;
  switch (call) {
    case DeviceCall::kInitialise: s = window ? KiOGLDrvWindowInitialise(d->window, nullptr) : KiOGLDrvImageInitialise(d->image, nullptr); break;
    case DeviceCall::kTerminate: s = window ? KiOGLDrvWindowTerminate(d->window) : KiOGLDrvImageTerminate(d->image); break;
    // The default case handles kSetCurrent, so s has a value on every path.
    default: s = window ? KiOGLDrvWindowSetCurrent(d->window) : KiOGLDrvImageSetCurrent(d->image); break;
  }
  if (s == KI_STATUS_OK) {
    if (call != DeviceCall::kTerminate) p->current_device = d;
    else if (p->current_device == d) p->current_device = nullptr;
  }
  return s;
}

}  // namespace

extern "C" KtStatus KiOGLDrvGLDeviceInitialise(KtOGLDrvGLDevice *d) noexcept { return device_call(d, DeviceCall::kInitialise); }
extern "C" KtStatus KiOGLDrvGLDeviceTerminate(KtOGLDrvGLDevice *d) noexcept { return device_call(d, DeviceCall::kTerminate); }
extern "C" KtStatus KiOGLDrvGLDeviceSetCurrent(KtOGLDrvGLDevice *d) noexcept { return device_call(d, DeviceCall::kSetCurrent); }
extern "C" KtOGLDrvGLDevice *KiOGLDrvGLDeviceGetCurrent(void) noexcept {
  KtOGLDrvPlatform *p = platform();
  return p ? p->current_device : nullptr;
}

// ---- context operations ----

extern "C" KtStatus KiOGLDrvContextMakeCurrent(KtInt32 identifier) noexcept {
  kv_od_vars *v = kv_od();
  if (!v || identifier < 0) return KI_STATUS_FAIL;
  if (v->mode == KI_OGLDRV_MODE_EXTERNAL) return KI_STATUS_OK;
  KtOGLDrvPlatform *p = v->platform;
  if (identifier == 0) {
    KtOGLDrvContext *c = p->current_context;
    if (!c || !back_end_of(c).context_make_current(c->gl_context, c->drawable)) return KI_STATUS_FAIL;
    p->last_back_end = c->back_end;
    return KI_STATUS_OK;
  }
  if (KtOGLDrvContext *c = kv_od_context_find(nullptr, nullptr, nullptr, identifier)) {
    if (!back_end_of(c).context_make_current(c->gl_context, c->drawable)) return KI_STATUS_FAIL;
    // With shared contexts the selected target may carry the same identifier, and then there is
    // nothing to go back to. The flag is set only after the bind succeeded.
    if (p->current_context && p->current_context->identifier != identifier) p->restore = KI_TRUE;
    p->last_back_end = c->back_end;
    return KI_STATUS_OK;
  }
  // No target carries it (mode 0 between images): the pixel format's own
  // context of that identifier, current with no surface, so that objects
  // made in its shared targets can still be deleted.
  for (KtNat32 i = 0; i < p->pixel_format_count; ++i) {
    KtOGLDrvPixelFormat *f = p->pixel_formats[i];
    if (f->identifier != identifier) continue;
    if (!kv_od_back_end(f->back_end).context_make_current(f->own_context, nullptr)) return KI_STATUS_FAIL;
    // The search above found no target with this identifier, so a selected target must carry a
    // different one and needs restoring.
    if (p->current_context) p->restore = KI_TRUE;
    p->last_back_end = f->back_end;
    return KI_STATUS_OK;
  }
  return KI_STATUS_FAIL;
}

extern "C" KtStatus KiOGLDrvContextRelease(void) noexcept {
  kv_od_vars *v = kv_od();
  if (!v) return KI_STATUS_FAIL;
  if (v->mode == KI_OGLDRV_MODE_EXTERNAL) return KI_STATUS_OK;
  KtOGLDrvPlatform *p = v->platform;
  // Undoes one KiOGLDrvContextMakeCurrent by number: the selected target is bound again and GL is
  // not released. A release without the flag lets the context go through the back end that bound
  // last.
  if (p->restore) {
    p->restore = KI_FALSE;
    if (KtOGLDrvContext *c = p->current_context) back_end_of(c).context_make_current(c->gl_context, c->drawable);
    return KI_STATUS_OK;
  }
  kv_od_back_end(p->last_back_end).context_release();
  return KI_STATUS_OK;
}

// A constant, not a lookup: 1 is what the first pixel format receives when the counter starts at
// 0.
extern "C" KtInt32 KiOGLDrvContextGetCurrentID(void) noexcept { return 1; }

extern "C" uint64_t KvOGLDrvContextGroup(void) noexcept {
  return kv_od() && kv_od_gl_current() ? kv_od_group_of(kv_od_egl_extras().current_context()) : 0;
}

extern "C" KtNat32 KvOGLDrvReleaseCount(void) noexcept { return kv_od() ? kv_od()->releases : 0; }

// The reverse of kv_od_group_of: gives an identifier that KiOGLDrvContextMakeCurrent can use to
// reach a group's objects, or 0 when no listed context belongs to it.
extern "C" KtInt32 KvOGLDrvGroupIdentifier(uint64_t group) noexcept {
  KtOGLDrvPlatform *p = platform();
  if (!p || !group) return 0;
  for (KtNat32 i = 0; i < p->pixel_format_count; ++i) {
    const KtOGLDrvPixelFormat *f = p->pixel_formats[i];
    if (f->group == group && !f->pixel_buffer) return f->identifier;  // its own context answers it
    // Reached for targets with a group of their own and for pixel_buffer formats. Identifiers that
    // are not positive are passed over, since making current by number needs a positive one.
    for (KtNat32 j = 0; j < f->context_count; ++j)
      if (f->contexts[j]->group == group && f->contexts[j]->identifier > 0) return f->contexts[j]->identifier;
  }
  return 0;
}

extern "C" KtStatus KiOGLDrvContextGetPosition(KtFloat *x, KtFloat *y, KtInt32 *width, KtInt32 *height) noexcept {
  KtOGLDrvPlatform *p = platform();
  // With no target selected this succeeds and leaves the outputs as they were, so callers should
  // set them beforehand.
  if (!p || !p->current_context) return KI_STATUS_OK;
  KtNat32 w = 0, h = 0;
  const KtOGLDrvContext *c = p->current_context;
  back_end_of(c).get_window_dimensions(c->drawable, x, y, &w, &h);
  if (width) *width = KtInt32(w);
  if (height) *height = KtInt32(h);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvContextGetData(KtNat32 kind, KtData *out) noexcept {
  if (!out) return kOdNoCell;
  // The GL error is read only with a context current, and reading it clears it. If one was
  // pending, both codes are combined.
  if (kind < 1 || kind > 11) return kv_od_gl_current() && glGetError() != GL_NO_ERROR ? kOdNoCell | kOdGlError : kOdNoCell;
  if (kind <= 6 && !kv_od_gl_current()) {  // GL's answers need a context
    kv_od_diagnostic(KI_STATUS_FAIL, kOdDiagBadIdentifier, "no current OpenGL context");
    return KI_STATUS_FAIL;
  }
  KtOGLDrvPlatform *p = platform();
  const KtOGLDrvContext *c = p ? p->current_context : nullptr;
  static constexpr GLenum kBits[] = {GL_RED_BITS, GL_GREEN_BITS, GL_BLUE_BITS, GL_ALPHA_BITS, GL_DEPTH_BITS, GL_STENCIL_BITS};
  KtData a{};
  if (kind <= 6) {
    GLint bits = 0;
    // Kinds start at 1 and the table at 0, so kind 5 reads kBits[4], GL_DEPTH_BITS.
    glGetIntegerv(kBits[kind - 1], &bits);
    a.type = KI_TYPE_NAT32, a.value.n32 = KtNat32(bits);
  } else if (kind == 7) {
    a.type = KI_TYPE_NAT32, a.value.n32 = GL_RGBA;
  } else {
    a.type = KI_TYPE_ENUM;
    // Kinds 8 and 10 are constants. Kind 9 is 2 for an image target and 1 otherwise, even with no
    // target; kind 11 is 1 only for a double-buffered one.
    a.value.n32 = kind == 8 ? 1 : kind == 9 ? (c && c->image ? 2 : 1) : kind == 10 ? 0 : (c && c->double_buffered ? 1 : 0);
  }
  *out = a;
  // The value is already stored when a GL error is returned, and that error may come from an
  // earlier GL call.
  return kv_od_gl_current() && glGetError() != GL_NO_ERROR ? kOdGlError : KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvNotifyContextDestroy(KtInt32 identifier) noexcept {
  kv_od_vars *v = kv_od();
  // Passes the notice on only in external mode; in the other modes kv_od_context_destroy makes
  // this call itself.
  if (v && v->mode == KI_OGLDRV_MODE_EXTERNAL && v->context_destroyed) v->context_destroyed(identifier);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvReleaseState(void) noexcept {
  kv_od_clean_contexts();
  return KI_STATUS_OK;
}

extern "C" KtStatus KiOGLDrvInitialiseState(void) noexcept { return KI_STATUS_OK; }

extern "C" KtStatus KiOGLDrvSwapBuffers(void) noexcept {
  KtOGLDrvPlatform *p = platform();
  if (!p || mode_external()) return KI_STATUS_OK;
  // Targets from od_context_create are single-buffered, so for them this does nothing.
  if (const KtOGLDrvContext *c = p->current_context; c && c->double_buffered)
    back_end_of(c).swap_buffers(c->gl_context, c->drawable);
  return KI_STATUS_OK;
}
