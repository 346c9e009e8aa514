/*
** The "pen" post-process's pieces that its tests reach: the template
** builder (a bent cubic Bezier drawn with a round pen into a supersampled
** bitmap and box-filtered into a coverage mask) and the sampling loop
** that stamps templates over a canvas. Both draw their random numbers
** from the generator handed in, one run's own, seeded as the shared one
** would be, so nothing else drawing meanwhile changes the drawing.
** C++ only; included by src/render/npr/pen/ and its tests.
*/
#ifndef KV_NP_PEN_H
#define KV_NP_PEN_H

#include <cstddef>

#include "ki/npr.h"
#include "ki/random.h"

// A template bitmap's side is capped here (pixels of the supersampled
// bitmap): a long stroke at a high quality would otherwise ask for
// gigabytes and step for hours. The stroke's length in the bitmap is held
// to the cap and the pen's radius to a 32nd of it (each step stamps a disc).
constexpr long long kv_np_pen_max_side = 4096;
constexpr long long kv_np_pen_max_radius = kv_np_pen_max_side / 32;

struct KvPenShape {
  KtFloat variance, angle_variance, length, length_variance, width, angle;
  KtInt32 quality;      // at least 1: the entry refuses less
  KtNat32 subdivision;
};

// Fills count templates (masks from KiAllocate); four draws each.
KI_API void kv_np_pen_templates(const KvPenShape &shape, KtPenStroke *templates, KtNat32 count,
                         KtRandomGenerator random) noexcept;
KI_API void kv_np_pen_free_templates(KtPenStroke *templates, KtNat32 count) noexcept;

KI_API void eval_bezier(const KtFloat P0[3], const KtFloat P1[3], const KtFloat P2[3], KtFloat t, const KtFloat P3[3],
                 KtFloat out[3]) noexcept;
KI_API void draw_circle(long long cx, long long cy, long long r, long long width, long long height,
                 unsigned char *bitmap) noexcept;
KI_API void draw_span(long long first, long long last, long long row, long long width, long long height,
               unsigned char *bitmap) noexcept;

// The input's colour and alpha lie together (four floats a pixel, alpha 1
// where the input has none), so a sample reads one cache line for both.
struct KvPenInk {
  const KtFloat *source;  // W x H x 4: r, g, b, alpha
  const KtFloat *depth;   // or null
  KtFloat threshold, curve, contrast, transparency;
  KtFloat *stroke_depth;  // or null
  KtFloat *intensity;     // or null
  KtFloat *canvas;        // W x H x 4
  KtNat32 W, H;
  const KtPenStroke *templates;
  KtNat32 template_count;
  KtNat32 samples;
  const KtFloat *stroke_colour;
  bool object_colours, constant_colours;
  KtFloat constant_intensity;
};

// Registers "pen" (the NPR module's start does).
KtStatus kvs_pen_postprocess() noexcept;

// 1 when every sample was drawn, 0 when the run was interrupted.
KI_API int pen_and_ink(const KvPenInk &ink, KtRandomGenerator random) noexcept;

#endif
