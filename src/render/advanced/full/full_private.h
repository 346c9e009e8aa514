// C++ only.
// The seams between the Full mode's scan conversion, its shading and the
// module frame.
#ifndef KV_AR_FULL_PRIVATE_H
#define KV_AR_FULL_PRIVATE_H

#include "render/advanced/advanced_private.h"

KI_API KtStatus full_initialise() noexcept;  // exported for the tests' allocation sweep
KtStatus full_terminate() noexcept;
void full_convert(KtInt32 y) noexcept;
void abuffer_init_poly(KtScanLinePolygon *p) noexcept;
void abuffer_term_poly(KtScanLinePolygon *p) noexcept;
void abuffer_init_edge(KtScanLineEdge *e, KtInt32 *line, const KtInt32 deltas[3], const KtInt32 step[2]) noexcept;

// shading.cpp
KtStatus kv_ar_shade_fragment(KtABufferPolygon *f, KtInt32 depth) noexcept;
void *kv_ar_shade_fragment_list_first(KtInt32 x, KtInt32 scale, void *out) noexcept;
void *kv_ar_single_shade_span(KtABufferPolygon *p, KtInt32 first, KtInt32 last, void *out) noexcept;
void *kv_ar_background_shade_span(KtInt32 first, KtInt32 last, void *out) noexcept;
void kv_ar_background_shade() noexcept;
void kv_ar_initialise_polygon_interpolants(KtABufferPolygon *p, KtInt32 x, KtInt32 y) noexcept;
// Eye-vertex shading; below the first layer (level 0) the ray tracer is
// told the current depths of the slot's ray kinds first.
KtStatus kv_ar_eye_vertex_shade(KtPrim prim, KtVert vertex, KtInt32 level, KtDouble d1, KtDouble d2, KtInt32 slot) noexcept;

// advanced_renderer.cpp
void kv_ar_take_view() noexcept;
void kv_ar_read_limits() noexcept;
void kv_ar_free_edge(KtABufferEdge *e) noexcept;  // its scratch vertex, its polygon's count
void kv_ar_discard_polygon(KtScanLinePolygon *p) noexcept;  // the class's discard, then freed

#endif
