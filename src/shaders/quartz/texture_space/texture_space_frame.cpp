/*
** The texture spaces' shared steps (see texture_space_frame.h).
*/
#include "shaders/quartz/texture_space/texture_space_frame.h"

#include <cassert>
#include <cmath>

// Fills typed uniform cells and works out which coordinate plane a vector faces and how a point
// projects onto it, with faces numbered so that the axis is the face modulo 3.
void kv_qz_set_triple(KtData &cell, KtNat32 type, QzVec v) noexcept {
  cell.type = type;
  kv_qz_store(cell.value.f, v);
}
void kv_qz_set_bool(KtData &cell, bool v) noexcept {
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = v;
}
void kv_qz_set_pointer(KtData &cell, void *p) noexcept {
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = p;
}

KtFloat kv_qz_scale_factor(KtFloat scale) noexcept { return scale >= 1e-6f ? 1.0f / scale : 1000000.0f; }

const KtFloat coord_normals[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};

int find_coordinate_plane(const KtFloat v[3]) noexcept {
  const KtFloat ax = std::fabs(v[0]), ay = std::fabs(v[1]), az = std::fabs(v[2]);
  const int axis = (ax > ay && ax > az) ? 0 : (ay > az ? 1 : 2);
  return v[axis] > 0 ? axis : axis + 3;
}

// In each row dPds x dPdt points against the face's normal, so a new or changed row must keep its
// signs paired. Face 3 with k = 2 takes (0, 3, 1) to s = -6, t = -2.
QzPlacement kv_qz_axis_projection(int face, QzVec P, double k, double D) noexcept {
  switch (face) {
    case 0: return {k * P.y, -k * P.z, {0, 1, 0}, {0, 0, -1}, D, D};
    case 3: return {-k * P.y, -k * P.z, {0, -1, 0}, {0, 0, -1}, D, D};
    case 1: return {-k * P.x, -k * P.z, {-1, 0, 0}, {0, 0, -1}, D, D};
    case 4: return {k * P.x, -k * P.z, {1, 0, 0}, {0, 0, -1}, D, D};
    case 2: return {k * P.x, -k * P.y, {1, 0, 0}, {0, -1, 0}, D, D};
    default: assert(face == 5); return {k * P.x, k * P.y, {1, 0, 0}, {0, 1, 0}, D, D};
  }
}

int kv_qz_axis_face(const KtFloat n[3]) noexcept {
  // Only the axis is kept and the sign is tested afresh: a zero vector gives face 5, axis 2, and
  // so +z.
  const int axis = find_coordinate_plane(n) % 3;
  return n[axis] < 0 ? axis + 3 : axis;
}
