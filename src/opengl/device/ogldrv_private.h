// C++ only. The OpenGL device module's records, its back-end operation
// table and what its files share; included by src/opengl/device/ only.
//
// Records are found by walking pixel formats in creation order and, in each,
// contexts in creation order; the first match wins. The arrays hold
// pointers to the records, so a record stays where it is while an array
// grows (the current-context reference and callers' pointers stay good).
// The current-context reference always names a live context: destroying
// it clears the reference. Everything runs on the GL thread, unlocked.
#ifndef VELUM_OPENGL_DEVICE_OGLDRV_PRIVATE_H
#define VELUM_OPENGL_DEVICE_OGLDRV_PRIVATE_H

#include <thread>

#include "ki/image.h"
#include "ki/opengl_device.h"
#include "ki/status.h"
#include "ki/types.h"

// Diagnostics of the module.
constexpr KtInt32 kOdDiagBadIdentifier = 100;  // identifier wrap, missing image, a target too large
constexpr KtInt32 kOdDiagNoWindow = 1050;
constexpr KtInt32 kOdDiagBadKind = 1068;
constexpr KtInt32 kOdDiagBlit = 1165;

// Statuses the module answers besides the kit's.
constexpr KtStatus kOdNoCell = 16;         // a missing out cell, an unknown context-data kind
constexpr KtStatus kOdGlError = 128;       // a GL error after the answer; no current context
constexpr KtStatus kOdNotFound = 256;      // not listed, not found
constexpr KtStatus kOdUnsupported = 258;   // an unknown control, a GL device of kind 0
constexpr KtStatus kOdBadKey = KI_STATUS_WARNING | 0x100u;  // a GL-device key it does not have

struct KtOGLDrvPixelFormat;

struct KtOGLDrvContext {
  KtNat32 back_end;                   // its pixel format's; 0 for pixel buffers
  KtOGLDrvPixelFormat *pixel_format;  // the record it belongs to
  KtBoolean double_buffered;          // false on EGL: every drawable is a single-buffered pbuffer
  KtInt32 identifier;
  void *gl_context;                   // owned
  void *window;                       // the caller's window; for an image target the hidden one (= drawable)
  KtImage *image;                     // not owned; set for an image target
  KtInt32 pbuffer_width;              // pixel buffers
  KtInt32 pbuffer_height;
  KtInt32 pbuffer_hint;               // as it was asked for
  void *pbuffer_share;                // the context current when it was made
  void *pbuffer;                      // pixel buffers: the surface (= drawable)
  void *drawable;                     // owned: the pbuffer surface drawn into
  KtNat32 drawable_width;             // its size
  KtNat32 drawable_height;
  uint64_t group;                     // not in the stated record: its share group
};

struct KtOGLDrvPixelFormat {
  KtNat32 back_end;
  void *pixel_format;  // the window-system handle, not owned
  void *own_context;   // no drawable, no share partner; lives as long as the record
  KtInt32 identifier;
  KtNat32 context_count;
  KtOGLDrvContext **contexts;
  KtBoolean pixel_buffer;  // made for one pixel buffer alone: targets never join it
  // Not in the stated record: the share group of its own context and the
  // contexts made to share with it (see kv_od_new_group).
  uint64_t group;
};

struct KtOGLDrvPlatform {
  KtNat32 pixel_format_count;
  KtOGLDrvPixelFormat **pixel_formats;
  KtBoolean image_begun;
  KtBoolean restore;
  void *default_pixel_format_2;  // cached defaults per back end
  void *default_pixel_format_1;
  KtNat32 back_end;              // selected
  KtNat32 saved_back_end;
  KtNat32 last_back_end;         // of the context last made current
  KtOGLDrvContext *current_context;
  KtOGLDrvGLDevice *current_device;
  void *saved_context;           // current before a pixel buffer was made current, with its surfaces
  void *saved_draw;
  void *saved_read;
  KtBoolean saved;               // the saved slot is in use
  KtOGLDrvPixelFormat *spare_format;  // a mode-0 target's context and pbuffer kept for the next
  void *spare_context;                // image of its size and format (shared contexts only)
  void *spare_drawable;
  KtNat32 spare_width;
  KtNat32 spare_height;
  // The last pixel buffers destroyed, at most one of a kind (size, hint,
  // sharing context) and the oldest first, kept for a create of their kind.
  KtOGLDrvPixelFormat *parked_pbuffers[4];
};

struct KtOGLDrvGLDevice {
  KtNat32 kind;  // 0 none, 1 window, 2 image
  void *window;
  KtImage *image;
};

using KvOdSlot = void *;

struct kv_od_vars {
  KtOGLDrvPlatform *platform;
  KtNat32 mode;
  KtNat32 unique_id;
  KtBoolean double_buffer;
  KtBoolean software_renderer;
  KtBoolean share_contexts;
  KtBoolean reserved_05;
  KtBoolean reserved_400;
  KtBoolean reserved_08;
  KtInt32 dirty[4];
  KtBoolean dirty_flag;
  KtImage *offscreen_image;
  KvOdSlot interaction_pending;  // the seven application slots
  KvOdSlot send_timer_event;
  KvOdSlot on_timer_event;
  KvOdSlot application_c;
  KvOdSlot application_d;
  KvOdSlot application_e;
  KtStatus (*context_destroyed)(KtInt32 identifier) noexcept;
  KtStatus (*check_interrupt)() noexcept;
  KtNat32 reserved_06;
  std::thread::id gl_thread;  // the thread that began the last image
  char *cg_path;              // the Cg runtime the application named; owned
  void *cg_library;           // its handle once opened
  uint64_t groups;            // share groups made so far (kv_od_new_group)
  KtNat32 releases;           // times every context went (kv_od_clean_contexts)
};

// The module's record; null while it is not initialised.
kv_od_vars *kv_od() noexcept;
// What the module's initialise answered; KI_STATUS_REFUSED before it and after terminate.
KtStatus od_init_status() noexcept;

// The back-end operations, one table for each back end number.
struct KvOdBackEnd {
  void *(*pixel_format_default)() noexcept;
  void (*pixel_format_destroy)(void *pixel_format) noexcept;
  // A context on the pixel format sharing with `share` (may be null); the
  // drawable is where it draws (null: none, current with no surface).
  void *(*context_create)(void *drawable, void *pixel_format, void *share) noexcept;
  void (*context_destroy)(void *context) noexcept;
  bool (*context_make_current)(void *context, void *drawable) noexcept;
  bool (*context_release)() noexcept;
  void (*swap_buffers)(void *context, void *drawable) noexcept;
  // The hidden window: a pbuffer of that size; null above the limit.
  void *(*window_create)(void *pixel_format, KtNat32 width, KtNat32 height) noexcept;
  void (*window_destroy)(void *drawable) noexcept;
  void (*get_window_dimensions)(void *drawable, KtFloat *x, KtFloat *y, KtNat32 *width, KtNat32 *height) noexcept;
};
const KvOdBackEnd &kv_od_back_end(KtNat32 kind) noexcept;

// Back-end services the pixel buffers need besides the table.
struct KvOdEglExtras {
  bool (*save_current)(void **context, void **draw, void **read) noexcept;
  bool (*restore)(void *context, void *draw, void *read) noexcept;
  void *(*current_context)() noexcept;
};
const KvOdEglExtras &kv_od_egl_extras() noexcept;

// Contexts (contexts.cpp).
KtInt32 kv_od_get_unique_id() noexcept;
// A share-group number no group of this module's life has had: unlike an
// identifier or a context's address, a context remade never answers it again.
uint64_t kv_od_new_group() noexcept;
// The group of the GL context `native` (a context the module made), or 0.
uint64_t kv_od_group_of(const void *native) noexcept;
KtOGLDrvContext *kv_od_context_find(void *pixel_format, void *window, KtImage *image, KtInt32 identifier) noexcept;
KtOGLDrvContext *od_context_create(void *pixel_format, void *window, KtImage *image, KtNat32 width,
                                      KtNat32 height) noexcept;
void kv_od_context_destroy(KtOGLDrvContext *context) noexcept;
// The same at a mode-0 image end: with shared contexts its GL context and
// pbuffer are kept for the next target of that size (creating a context
// costs more than a small frame); 2 for none.
KtStatus kv_od_context_retire(KtOGLDrvContext *context) noexcept;
KtOGLDrvPixelFormat *kv_od_pixel_format_add(void *pixel_format) noexcept;
void kv_od_pixel_format_destroy(KtOGLDrvPixelFormat *record) noexcept;
void kv_od_clean_contexts() noexcept;
void kv_od_window_size(KtNat32 *width, KtNat32 *height) noexcept;
void *kv_od_pixel_format_default() noexcept;
KtStatus kv_od_image_create_data(KtImage *image) noexcept;
// A context is current on this thread; asserts the GL thread.
bool kv_od_gl_current() noexcept;
// Reports a diagnostic of the module with an optional text argument.
void kv_od_diagnostic(KtStatus status, KtInt32 number, const char *text = nullptr) noexcept;

// Read-back (image.cpp).
KtStatus kv_od_image_update_from_gl(KtImage *image) noexcept;
// Rows of a width x height RGB read (GL rows bottom first) into the image, top first.
KtStatus kv_od_read_flipped(KtImage *image, KtNat32 width, KtNat32 height) noexcept;

// Call-back functions that are not public.
KtStatus kv_od_set_dirty_area(KtInt32 x0, KtInt32 y0, KtInt32 x1, KtInt32 y1) noexcept;
KtStatus kv_od_blit_dib() noexcept;

#endif
