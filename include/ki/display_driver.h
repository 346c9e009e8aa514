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
** the WINDOW control then answers a KtDisplayEglView. Both records are the
** platform layer's, whose presenters fill them (ki/platform_display.h).
*/
#ifndef KI_DISPLAY_DRIVER_H
#define KI_DISPLAY_DRIVER_H

#include "ki/api.h"
#include "ki/display_driver_ids.h"
#include "ki/platform_display.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: the module protocol and, as a driver entry, the driver queries. */
KI_API KtStatus KiEntryDriverMacCocoa(KtNat32 query, KtData *answer) KI_NOEXCEPT;

KI_END_DECLS

#endif
