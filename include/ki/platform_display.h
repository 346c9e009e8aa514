/*
** What the platform layer's presenters show the display driver's frames
** into, read back through the driver's WINDOW control: the headless
** presenter's last frame and the EGL presenter's view. Laid out here, below
** the display driver, because the presenters fill them.
*/
#ifndef KI_PLATFORM_DISPLAY_H
#define KI_PLATFORM_DISPLAY_H

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The last frame a headless presenter was given (read only). */
typedef struct KtDisplayFrame {
  KtNat32 window_width;   /* size of the window last opened; 0 while none */
  KtNat32 window_height;
  char title[64];
  KtNat32 width;          /* size of the last frame presented */
  KtNat32 height;
  KtInt32 viewport[4];    /* x, y, width, height where it was shown */
  KtNat32 presents;       /* frames presented so far */
  const KtNat8 *pixels;   /* width x height x 4 bytes, bottom row first; null before the first */
} KtDisplayFrame;

/* What the EGL presenter draws into (read only): an EGLDisplay, the
** EGLSurface of the window (null while none is open) and the compatibility
** EGLContext frames are drawn with. Frames go to the surface's front buffer. */
typedef struct KtDisplayEglView {
  void *display;
  void *surface;
  void *context;
  KtNat32 width;          /* size of the surface; 0 while none */
  KtNat32 height;
} KtDisplayEglView;

KI_END_DECLS

#endif
