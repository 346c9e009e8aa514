// C++ only.
// The preview class's records and its call-backs for the module frame.
#ifndef KV_AR_PREVIEW_PRIVATE_H
#define KV_AR_PREVIEW_PRIVATE_H

#include "render/advanced/advanced_private.h"

struct KtPreviewEdge;

struct KtPreviewPolygon {
  KtScanLinePolygon common;
  KtPreviewEdge *left, *right;
  KtFloat step, t, w_difference;
  KtInt32 column, depth;  // the depth at the centre of column, the last evaluated
  KtInt32 span_end;
  KtPreviewEdge *opening;  // the span being built on this line
  KtVert scratch;
  KtInt32 homogeneous;
  KtNat32 parity;  // 1: the next edge on the line opens a span
};

struct KtPreviewEdge {
  KtScanLineEdge common;
  KtInt32 span_column;  // first column of an opening edge's span, last of a closing edge's
  KtInt32 opening, valid, span_end;
  KtPreviewEdge *closing;
};

void preview_init_poly(KtScanLinePolygon *p) noexcept;
void preview_term_poly(KtScanLinePolygon *p) noexcept;
KtStatus preview_initialise() noexcept;
KtStatus preview_terminate() noexcept;
void preview_convert(KtInt32 y) noexcept;

#endif
