/*
** The display driver module (171, "kidrvcca"): an image driver that draws
** scan lines and lines into its own 32-bit pixel buffer (red, green, blue,
** a zero byte; buffer row 0 is the bottom of the shown image) and hands the
** buffer to a presenter at image end and at each refresh. The presenter is
** chosen by the environment setting VELUM_DISPLAY_PRESENTER; the default,
** "headless", keeps the last frame it was given in a KtDisplayFrame, which
** the WINDOW control answers, so a program without a display sees every
** pixel shown. "egl" draws each frame with OpenGL into an EGL pbuffer of
** the window's size (where no EGL display can be made, headless is used);
** the WINDOW control then answers a KtDisplayEglView.
*/
#ifndef KI_DISPLAY_DRIVER_H
#define KI_DISPLAY_DRIVER_H

#include "ki/api.h"
#include "ki/display_driver_ids.h"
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

/* The module entry: the module protocol and, as a driver entry, the driver queries. */
KI_API KtStatus KiEntryDriverMacCocoa(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
