// C++ only.
/*
** What the Cobalt evaluation colours share (draft angle, zebra): the
** shading point's own answer for the preview, and for the full render the
** pixel footprint's corners on the surface (the anti-aliasing context's
** projected area, each corner's displaced normal), falling back to the
** preview's answer without a context or a polygon. Also the share of an
** evenly spread value's interval that falls into each of a row of bands.
**
** Shading entries only, on any render thread (the corners are the calling
** thread's context).
*/
#ifndef KV_CO_EVALUATION_FAMILY_H
#define KV_CO_EVALUATION_FAMILY_H

#include <algorithm>
#include <span>

#include "ki/shading_antialias.h"
#include "ki/shading_context.h"
#include "ki/types.h"

namespace kv_co_evaluation {

// Calls f(corner) for the shade context of each footprint corner, in list
// order; false (nothing called) without a context or a polygon.
template <class F>
bool ForEachCorner(F &&f) noexcept {
  KtAAContext *context = KiAAContextGet();
  if (!context) return false;
  KtSCref first = KiAAContextGetPPAreaPoly(context, 3);
  if (!first) return false;
  KtSCref corner = first;
  do {
    f(corner->shade);
    corner = corner->next;
  } while (corner && corner != first);
  return true;
}

// The same with each corner's displaced normal.
template <class F>
bool ForEachCornerNormal(F &&f) noexcept {
  return ForEachCorner([&](KtShadeContext corner) {
    KtFloat n[3] = {0, 0, 0};
    KiShadeContextGetDisplacedN(corner, n);
    f(n);
  });
}

// The share of [lo, hi] (lo < hi) in each band between the ascending cuts:
// band 0 below cuts[0], band i between cuts[i - 1] and cuts[i], the last
// above the last cut; weights has cuts.size() + 1 entries.
inline void BandWeights(double lo, double hi, std::span<const double> cuts, std::span<double> weights) noexcept {
  const double range = hi - lo;
  double from = lo;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    const double to = i < cuts.size() ? std::clamp(cuts[i], lo, hi) : hi;
    weights[i] = to > from ? (to - from) / range : 0.0;
    from = std::max(from, to);
  }
}

}  // namespace kv_co_evaluation

#endif
