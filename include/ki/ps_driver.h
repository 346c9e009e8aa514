/*
** The PostScript driver module (41, "kidrvps"): its entry and its output
** layer, the functions that alone write a document's text. The driver's
** operations call them; an application may call them directly to write a
** document without the driver (between kv_ps_output_image_start and
** kv_ps_output_image_end). They act on the module's one output context and
** do nothing while the module is not initialised. One document at a time,
** from one thread.
*/
#ifndef KI_PS_DRIVER_H
#define KI_PS_DRIVER_H

#include <stdio.h>

#include "ki/api.h"
#include "ki/types.h"

KI_BEGIN_DECLS

/* The module entry: answers the numbered queries of the module protocol;
   initialising the module creates its driver. */
KI_API KtStatus KiEntryDriverPS(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* Show-page on, page size unset, margins 0, output gamma 1, dither reseeded. */
KI_API void kv_ps_output_initialise(void) KI_NOEXCEPT;
KI_API void kv_ps_output_terminate(void) KI_NOEXCEPT;
/* The stream written to; null is kept (image begin then refuses). */
KI_API void kv_ps_output_set_file(FILE *stream) KI_NOEXCEPT;
/* The title, copied; null or empty for none. */
KI_API void kv_ps_output_set_title(const char *title) KI_NOEXCEPT;
KI_API void kv_ps_output_set_showpage(int on) KI_NOEXCEPT;
/* Page width, height and margins in logical units (times the scale). */
KI_API void kv_ps_output_set_width(double width) KI_NOEXCEPT;
KI_API void kv_ps_output_set_height(double height) KI_NOEXCEPT;
KI_API void kv_ps_output_set_margins(double m1, double m2, double m3, double m4) KI_NOEXCEPT;
KI_API void kv_ps_output_set_gamma(double red, double green, double blue) KI_NOEXCEPT;
/* 1: greyscale rasters; anything else: colour. */
KI_API void kv_ps_output_set_mode(int mode) KI_NOEXCEPT;
KI_API int kv_ps_output_get_mode(void) KI_NOEXCEPT;
/* Logical units 0-4 from the cell's word, and the scale while they are 4. */
KI_API void kv_ps_output_set_units(const KtData *cell) KI_NOEXCEPT;
KI_API void kv_ps_output_set_scale(const KtData *cell) KI_NOEXCEPT;
/* The document start, with the prolog and the page setup. */
KI_API void kv_ps_output_image_start(void) KI_NOEXCEPT;
/* One row of image-width RGB pixels; 2 when the stream reports an error. */
KI_API KtStatus kv_ps_output_scanline(const KtNat8 *pixels) KI_NOEXCEPT;
/* The document end. */
KI_API void kv_ps_output_image_end(void) KI_NOEXCEPT;
/* A segment into the line cache (scaled, negative coordinates taken as 0). */
KI_API KtStatus kv_ps_output_line_segment(KtInt32 x0, KtInt32 y0, KtInt32 x1, KtInt32 y1) KI_NOEXCEPT;
/* One stroked segment, written at once. */
KI_API void kv_ps_output_vector(int x0, int y0, int x1, int y1) KI_NOEXCEPT;
KI_API void kv_ps_output_polyline_begin(void) KI_NOEXCEPT;
KI_API void kv_ps_output_polyline_point(int x, int y) KI_NOEXCEPT;
KI_API void kv_ps_output_polyline_end(int closed) KI_NOEXCEPT;
KI_API void kv_ps_output_fill_begin(void) KI_NOEXCEPT;
KI_API void kv_ps_output_fill_point(int x, int y) KI_NOEXCEPT;
KI_API void kv_ps_output_fill_end(void) KI_NOEXCEPT;
/* Circles, ellipses and arcs from the record of an image primitive. */
KI_API KtStatus kv_ps_output_circle(KtNat32 flags, KtNat32 count, const void *data) KI_NOEXCEPT;
KI_API KtStatus kv_ps_output_ellipse(KtNat32 flags, KtNat32 count, const void *data) KI_NOEXCEPT;
KI_API KtStatus kv_ps_output_arc(KtNat32 flags, KtNat32 count, const void *data) KI_NOEXCEPT;
/* The foreground colour, and the page painted with the background colour. */
KI_API void kv_ps_output_set_pen_colour(void) KI_NOEXCEPT;
KI_API void kv_ps_output_write_clear_image(void) KI_NOEXCEPT;

KI_END_DECLS

#endif
