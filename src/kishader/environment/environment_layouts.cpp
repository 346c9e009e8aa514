/*
** Cube layouts: where each face sits in crosses and strips, the mapping of
** directions and cube points to face coordinates, cutting a cross or strip
** into face images and the border exchange of bordered face levels along
** the twelve cube edges. Pure functions of their arguments; any thread.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/status.h"
#include "kishader/environment/environment_map.h"

namespace {

// Where a face of a cross or strip comes from: its cell (units of n from the
// top-left) and its turn (0 none, 1 by 180 degrees, 2 clockwise, 3 counter-clockwise).
struct FaceCell {
  // With n = 256, the vertical cross's entry {1, 3, 1} for -x means the block whose top-left pixel
  // is (256, 768), turned by 180 degrees.
  KtNat8 column, row, turn;
};

// Vertical cross, horizontal cross, vertical strip; faces +x, -x, +y, -y, +z, -z.
constexpr FaceCell kFaceCells[3][6] = {
    {{1, 1, 0}, {1, 3, 1}, {0, 1, 0}, {2, 1, 0}, {1, 0, 0}, {1, 2, 0}},
    {{1, 1, 0}, {3, 1, 0}, {0, 1, 0}, {2, 1, 0}, {1, 0, 0}, {1, 2, 0}},
    {{0, 0, 0}, {0, 1, 0}, {0, 5, 0}, {0, 4, 0}, {0, 2, 2}, {0, 3, 3}},
};

}  // namespace

extern "C" {

// The component of largest magnitude picks the axis and its sign the side. Ties go to x, then y,
// so (1, 1, 0) gives +x and (0, -1, 1) gives -y. A zero vector passes the first test and ends on
// -x.
KtInt32 kv_si_direction_face(const KtFloat *d) noexcept {
  const KtFloat ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  if (ax >= ay && ax >= az) return d[0] > 0 ? kFacePX : kFaceNX;
  if (ay >= az) return d[1] > 0 ? kFacePY : kFaceNY;
  return d[2] > 0 ? kFacePZ : kFaceNZ;
}

// Divides by the face's own component with its sign, so that component must not be zero. When the
// face comes from kv_si_direction_face for the same d, it is also the largest, which keeps u and v
// within 0..1. For (2, 1, 0) on +x, u = 0.5 - 0.5 * 1 / 2 = 0.25 and v = 0.5.
void kv_si_face_uv(KtInt32 face, const KtFloat *d, KtFloat *u, KtFloat *v) noexcept {
  const KtFloat x = d[0], y = d[1], z = d[2];
  switch (face) {
    case kFacePX: *u = 0.5f - 0.5f * y / x, *v = 0.5f - 0.5f * z / x; break;
    case kFaceNX: *u = 0.5f - 0.5f * y / x, *v = 0.5f + 0.5f * z / x; break;
    case kFacePY: *u = 0.5f + 0.5f * x / y, *v = 0.5f - 0.5f * z / y; break;
    case kFaceNY: *u = 0.5f + 0.5f * x / y, *v = 0.5f + 0.5f * z / y; break;
    case kFacePZ: *u = 0.5f - 0.5f * y / z, *v = 0.5f + 0.5f * x / z; break;
    default: *u = 0.5f + 0.5f * y / z, *v = 0.5f + 0.5f * x / z; break;
  }
}

// Takes a point on the unit cube centred on the origin, coordinates -0.5 to 0.5, so no division is
// needed and the face's own coordinate is ignored. It must agree with kv_si_face_uv: (0.5, 0.25,
// 0) on +x gives (0.25, 0.5), as the direction (2, 1, 0) does there.
void kv_si_cube_point_uv(KtInt32 face, const KtFloat *h, KtFloat *u, KtFloat *v) noexcept {
  const KtFloat x = h[0], y = h[1], z = h[2];
  switch (face) {
    case kFacePX: *u = 0.5f - y, *v = 0.5f - z; break;
    case kFaceNX: *u = 0.5f + y, *v = 0.5f - z; break;
    case kFacePY: *u = 0.5f + x, *v = 0.5f - z; break;
    case kFaceNY: *u = 0.5f - x, *v = 0.5f - z; break;
    case kFacePZ: *u = 0.5f - y, *v = 0.5f + x; break;
    default: *u = 0.5f - y, *v = 0.5f - x; break;
  }
}

KtFloat kv_si_environment_level(KtFloat spread) noexcept {
  constexpr KtFloat kQuarter = 1.5707963f;
  // Each halving of the spread below a quarter turn adds one level: pi/8 gives log2(4) = 2. Zero,
  // negative and NaN spreads fail the test and give 0, as do spreads of a quarter turn or more, so
  // the result is never negative or infinite.
  return spread > 0 && spread < kQuarter ? std::log2(kQuarter / spread) : 0.0f;
}

}  // extern "C"

void kv_si_image_rgb(const KtImage *im, KtNat32 x, KtNat32 y, KtFloat rgb[3]) noexcept {
  const auto *row = static_cast<const KtNat8 *>(im->Data) + size_t(y) * im->RowOffset;
  if (im->Format == 3) {
    // RowOffset counts bytes, and memcpy spares the pixel from having to be aligned for floats.
    std::memcpy(rgb, row + size_t(x) * (im->Depth / 8), 3 * sizeof(KtFloat));
    return;
  }
  const KtNat32 b = im->Depth / 8;
  const KtNat8 *p = row + size_t(x) * b;
  rgb[0] = p[0];
  // Pixels of one or two bytes deliver their first byte as red, with green and blue 0.
  rgb[1] = b >= 3 ? p[1] : 0;
  rgb[2] = b >= 3 ? p[2] : 0;
}

namespace {

// The side of the faces of a layout, 0 when the proportions do not fit.
KtNat32 face_side(const KtImage *im, KtInt32 layout) noexcept {
  const KtNat32 w = im->Width, h = im->Height;
  switch (layout) {
    // Integer division tolerates leftover pixels: 770 x 1026 gives 256 on both sides, and the
    // surplus columns and rows are never read. An image too small for one pixel per cell yields 0,
    // which the caller rejects like a wrong shape.
    case KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS: return w / 3 == h / 4 ? w / 3 : 0;
    case KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS: return w / 4 == h / 3 ? w / 4 : 0;
    case KI_ENVIRONMENT_LAYOUT_VERTICAL_STRIP: return w == h / 6 ? w : 0;
    default: return 0;
  }
}

int layout_index(KtInt32 layout) noexcept {
  // Every other layout maps to the strip, so face_side must have refused unknown layouts first.
  return layout == KI_ENVIRONMENT_LAYOUT_VERTICAL_CROSS ? 0 : layout == KI_ENVIRONMENT_LAYOUT_HORIZONTAL_CROSS ? 1 : 2;
}

// Block pixel (row, column) that face pixel (r, c) shows.
void turned(int turn, KtNat32 n, KtNat32 r, KtNat32 c, KtNat32 *br, KtNat32 *bc) noexcept {
  // The mapping runs from the face back to the block, so a loop over the face fills each pixel
  // exactly once. With n = 4 and turn 2, face pixel (0, 0) reads block row 3, column 0: the
  // bottom-left corner moves to the top-left, a clockwise turn.
  switch (turn) {
    case 1: *br = n - 1 - r, *bc = n - 1 - c; break;
    case 2: *br = n - 1 - c, *bc = r; break;
    case 3: *br = c, *bc = n - 1 - r; break;
    default: *br = r, *bc = c; break;
  }
}

KtStatus cut_face(KtImage *im, KtNat32 n, const FaceCell &cell, KtBoolean alpha, KtImage **out) noexcept {
  const bool floats = im->Format == 3;
  KtImage *f = floats ? KiHDRIImageCreate() : KiImageCreate();
  if (!f) return KI_STATUS_NO_MEMORY;
  *out = f;
  // The face is already in *out at this point, so if a later step fails the caller can still
  // destroy it.
  f->Width = f->Height = n;
  f->Gamma = im->Gamma;
  // This return comes before any pixel is read, which is why kv_si_cut_cube_faces accepts a null
  // Data for these formats.
  if (im->Format > 3) return KI_STATUS_OK;  // a face without data
  const KtNat32 channels = alpha ? 4 : 3;
  f->Depth = floats ? 32 * channels : 8 * channels;
  const KtStatus status = KiImageAllocateData(f);
  if (KI_FAILED(status)) return status;
  for (KtNat32 r = 0; r < n; ++r) {
    auto *row = static_cast<KtNat8 *>(f->Data) + size_t(r) * f->RowOffset;
    for (KtNat32 c = 0; c < n; ++c) {
      KtNat32 br, bc;
      turned(cell.turn, n, r, c, &br, &bc);
      KtFloat rgb[3];
      // For the vertical cross's -x face with n = 256, face pixel (0, 0) reads image pixel (256 +
      // 255, 768 + 255) = (511, 1023).
      kv_si_image_rgb(im, cell.column * n + bc, cell.row * n + br, rgb);
      if (floats) {
        const KtFloat px[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
        std::memcpy(row + size_t(c) * channels * 4, px, channels * sizeof(KtFloat));
      } else {
        KtNat8 *p = row + size_t(c) * channels;
        // The floats hold whole byte values 0..255 here, so the cast loses nothing.
        for (int k = 0; k < 3; ++k) p[k] = KtNat8(rgb[k]);
        if (alpha) p[3] = 255;
      }
    }
  }
  return status;
}

}  // namespace

extern "C" KtStatus kv_si_cut_cube_faces(KtImage *im, KtInt32 layout, KtImage **faces, KtBoolean alpha) noexcept {
  // Cleared before any check, so after every failure the caller finds six null pointers; on
  // success it owns six images.
  for (int i = 0; i < 6; ++i) faces[i] = nullptr;
  if (!im) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 n = face_side(im, layout);
  if (!n || (im->Format <= 3 && !im->Data)) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  for (int i = 0; i < 6 && !KI_FAILED(status); ++i)
    status |= cut_face(im, n, kFaceCells[layout_index(layout)][i], alpha, &faces[i]);
  // The loop stops at the first failure, so later entries are still null and only the faces made
  // so far are destroyed.
  if (KI_FAILED(status))
    for (int i = 0; i < 6; ++i) {
      if (faces[i]) KiImageDestroy(faces[i]);
      faces[i] = nullptr;
    }
  return status;
}

namespace {

enum Edge { kTop, kBottom, kLeft, kRight };
// One side of a cube edge. The reversed flag makes the index run backwards where two faces walk
// their shared edge in opposite directions: the bottom of -z has u = 0.5 - y but the bottom of -x
// has u = 0.5 + y, so with side 4 texel 0 of one meets texel 3 of the other.
struct EdgeEnd {
  KtNat8 face, edge;
  bool reversed;
};
struct EdgePair {
  EdgeEnd a, b;
};

// The twelve cube edges: each border of one receives the other's inner edge texels.
constexpr EdgePair kCubeEdges[12] = {
    {{kFacePY, kRight, false}, {kFacePX, kLeft, false}},  {{kFacePX, kRight, false}, {kFaceNY, kLeft, false}},
    {{kFaceNY, kRight, false}, {kFaceNX, kLeft, false}},  {{kFaceNX, kRight, false}, {kFacePY, kLeft, false}},
    {{kFacePZ, kBottom, false}, {kFacePX, kTop, false}},  {{kFacePX, kBottom, false}, {kFaceNZ, kTop, false}},
    {{kFaceNZ, kBottom, false}, {kFaceNX, kBottom, true}}, {{kFacePZ, kTop, false}, {kFaceNX, kTop, true}},
    {{kFacePY, kTop, false}, {kFacePZ, kLeft, false}},    {{kFaceNY, kTop, false}, {kFacePZ, kRight, true}},
    {{kFacePY, kBottom, false}, {kFaceNZ, kLeft, true}},  {{kFaceNZ, kRight, false}, {kFaceNY, kBottom, false}},
};

// Texel i along an edge of a bordered face: on its border (outer) or its
// inner edge row or column; (x, y) in the bordered (side + 2) square.
void edge_texel(Edge e, KtNat32 side, KtNat32 i, bool border, KtNat32 *x, KtNat32 *y) noexcept {
  // With side 4 the square is 6 wide: borders at 0 and 5, inner edges at 1 and 4. Since i starts
  // at coordinate 1, the corners are never addressed here.
  const KtNat32 near = border ? 0 : 1, far = border ? side + 1 : side;
  switch (e) {
    case kTop: *x = 1 + i, *y = near; break;
    case kBottom: *x = 1 + i, *y = far; break;
    case kLeft: *x = near, *y = 1 + i; break;
    default: *x = far, *y = 1 + i; break;
  }
}

// A view of the level that only keeps a reference, so the level must outlive it. Rows are packed
// without padding, side + 2 texels each, in a separate buffer per face.
struct Texels {
  const KvSiBorderedLevel &level;
  size_t texel_bytes() const { return level.channels * (level.floats ? sizeof(KtFloat) : 1); }
  KtNat8 *at(int face, KtNat32 x, KtNat32 y) const {
    return static_cast<KtNat8 *>(level.texels[face]) + (size_t(y) * (level.side + 2) + x) * texel_bytes();
  }
};

// Reads only inner texels and writes only border texels, so no copy can disturb the source of
// another and the order of the edges does not matter.
void copy_edge(const Texels &t, const EdgeEnd &to, const EdgeEnd &from) noexcept {
  const KtNat32 n = t.level.side;
  for (KtNat32 i = 0; i < n; ++i) {
    const KtNat32 a = to.reversed ? n - 1 - i : i, b = from.reversed ? n - 1 - i : i;
    KtNat32 tx, ty, fx, fy;
    edge_texel(Edge(to.edge), n, a, true, &tx, &ty);
    edge_texel(Edge(from.edge), n, b, false, &fx, &fy);
    std::memcpy(t.at(to.face, tx, ty), t.at(from.face, fx, fy), t.texel_bytes());
  }
}

void mean(const Texels &t, int face, KtNat32 x, KtNat32 y, KtNat32 ax, KtNat32 ay, KtNat32 bx, KtNat32 by) noexcept {
  KtNat8 *o = t.at(face, x, y);
  const KtNat8 *a = t.at(face, ax, ay), *b = t.at(face, bx, by);
  for (KtNat32 k = 0; k < t.level.channels; ++k) {
    if (t.level.floats) {
      KtFloat fa, fb;
      std::memcpy(&fa, a + k * 4, 4), std::memcpy(&fb, b + k * 4, 4);
      const KtFloat m = (fa + fb) * 0.5f;
      std::memcpy(o + k * 4, &m, 4);
    } else {
      // Widened before adding so the sum cannot wrap at 255; the half is rounded down, 10 and 13
      // giving 11.
      o[k] = KtNat8((KtNat32(a[k]) + b[k]) >> 1);
    }
  }
}

}  // namespace

// Fills the borders of all six faces in place from their inner texels, which stay unchanged. The
// twelve pairs, copied both ways, cover each of the 24 face borders once.
extern "C" void kv_si_exchange_cube_borders(const KvSiBorderedLevel *p) noexcept {
  const KvSiBorderedLevel &level = *p;
  const Texels t{level};
  for (const EdgePair &e : kCubeEdges) {
    copy_edge(t, e.a, e.b);
    copy_edge(t, e.b, e.a);
  }
  const KtNat32 m = level.side + 1;
  // Corners come last because they average the two border texels beside them, which the copies
  // above have just written. Only three faces meet at a cube corner, so no face has a texel to
  // supply there.
  for (int f = 0; f < 6; ++f) {
    mean(t, f, 0, 0, 1, 0, 0, 1);
    mean(t, f, m, 0, m - 1, 0, m, 1);
    mean(t, f, 0, m, 0, m - 1, 1, m);
    mean(t, f, m, m, m, m - 1, m - 1, m);
  }
}
