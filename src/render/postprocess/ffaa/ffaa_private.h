// C++ only.
/*
** Feature-following anti-aliasing, shared by its three files: the stencil
** bits it keeps in the sample-counter plane, the contrast weights, the
** false-colour palette, the stencil cell accessor and the record one
** propagation job hands its workers.
**
** The counter plane is one byte a pixel here; every read-modify-write of
** a cell during propagation is one atomic operation on that byte, so two
** workers marking the rows at their common border lose no bit. Included
** by src/render/postprocess/ffaa/ only.
*/
#ifndef KV_SP_FFAA_PRIVATE_H
#define KV_SP_FFAA_PRIVATE_H

#include <atomic>

#include "ki/matrix.h"
#include "ki/postprocess_ffaa.h"
#include "ki/screen_buffer.h"
#include "render/postprocess/postprocess_private.h"

constexpr KtInt32 KV_SP_MSG_FFAA_SUB_IMAGE = 687;  // the sub-image cannot be read
constexpr KtNat32 KI_PP_WANTS_FFAA_SEED = 0x400;    // flag word 3: a seed pass goes in front

// The contrast weights of a colour's squares (32-bit).
constexpr KtFloat kFfaaWeightR = 0.887364f, kFfaaWeightG = 1.456849f, kFfaaWeightB = 0.070756f;

inline KtFloat kv_sp_weighted_square(const KtFloat c[3]) noexcept {
  return kFfaaWeightR * c[0] * c[0] + kFfaaWeightG * c[1] * c[1] + kFfaaWeightB * c[2] * c[2];
}

// 256 entries of three bytes: black, then full-saturation hues i x 1.40625 degrees.
void kv_sp_ffaa_palette(KtNat8 palette[768]) noexcept;

// One stencil cell of buffer b for atomic access; null outside its planes.
inline KtNat8 *kv_sp_ffaa_cell(KtScreenBuffer b, KtNat32 x, KtNat32 y) noexcept {
  KtNat8 *row = KvScreenBufferRowCounters(b, y);
  return row ? row + x : nullptr;
}

// The distance from point to the homogeneous point (a, b, 1, 1) under
// matrix; 1e20 when its w is within 1e-6 of 0 or the product fails.
KtDouble sp_hpoint_to_distance(const KtDouble point[3], const KtMatrix matrix, KtDouble a, KtDouble b) noexcept;

#endif
