/*
** Three-vector helpers of the mouse actions (doubles). C++ only; included
** by src/sesman/views/mouse/.
*/
#ifndef KV_SN_MOUSE_GEOMETRY_H
#define KV_SN_MOUSE_GEOMETRY_H

#include <cmath>

#include "ki/types.h"

inline KtDouble kv_sn_mouse_dot(const KtDouble a[3], const KtDouble b[3]) noexcept {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void kv_sn_mouse_cross(const KtDouble a[3], const KtDouble b[3], KtDouble out[3]) noexcept {
  const KtDouble x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}
inline KtDouble kv_sn_mouse_length(const KtDouble a[3]) noexcept { return std::sqrt(kv_sn_mouse_dot(a, a)); }
inline void kv_sn_mouse_scale(KtDouble a[3], KtDouble k) noexcept { a[0] *= k, a[1] *= k, a[2] *= k; }
// Unit length; a zero vector stays zero.
inline void kv_sn_mouse_normalise(KtDouble a[3]) noexcept {
  const KtDouble l = kv_sn_mouse_length(a);
  if (l > 0) kv_sn_mouse_scale(a, 1 / l);
}

// The three numbers of a point or vector cell: doubles for the double
// types, floats otherwise.
inline void kv_sn_mouse_cell_vector(const KtData &cell, KtDouble out[3]) noexcept {
  const bool wide = cell.type == KI_TYPE_DOUBLE_POINT || cell.type == KI_TYPE_DOUBLE_VECTOR;
  for (int i = 0; i < 3; ++i) out[i] = wide ? cell.value.d[i] : cell.value.f[i];
}

#endif
