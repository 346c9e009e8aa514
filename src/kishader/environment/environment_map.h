// C++ only.
/*
** The environment map record, fields in order, and what the module's
** environment files share: the layout tables (cells of crosses and strips,
** face coordinates), the direction-to-face mapping, the border exchange of
** bordered cube levels and the level rule of lookups. Included by the
** module's environment files and by tests.
**
** Maps are built and destroyed on the set-up thread; render threads only
** read them. The global map lives in the module's shared record, one for
** every copy of the module's state.
*/
#ifndef KV_SI_ENVIRONMENT_MAP_H
#define KV_SI_ENVIRONMENT_MAP_H

#include <cstddef>

#include "ki/image.h"
#include "ki/shading_environment.h"
#include "ki/texture.h"

struct _KtEnvironment {
  void *reserved;                 // always null
  KtDouble size;                  // fixed maps: box edge, sphere or dome diameter
  KtFloat inverse_size;
  KtFloat minimum_spread;         // (pi/2) / resolution
  KtFloat cached_spread, cached_level;
  KtFloat bounds[6];              // x min, x max, y min, y max, z min, z max
  KtFloat centre[3];
  KtInt32 resolution;
  KtNat32 flags;
  KtInt32 type;                   // KI_ENVIRONMENT_TYPE_...
  KtTexture *textures[6];         // +x, -x, +y, -y, +z, -z; one for the other types
  KtTransform orientation;
  KtNat32 timestamp;
  KtDouble horizon;               // domes: the horizon's row fraction
};

// Record life: a cleared record from the free list (null when exhausted),
// its return, a new timestamp, the spreads of a built map, the release of
// its textures and orientation (type 0), and placement at a fixed distance.
KtEnvironment kv_si_environment_allocate() noexcept;
void kv_si_environment_free(KtEnvironment e) noexcept;
void kv_si_environment_clear(KtEnvironment e) noexcept;
void kv_si_environment_stamp(KtEnvironment e) noexcept;
void kv_si_environment_built(KtEnvironment e) noexcept;
KtStatus kv_si_environment_release(KtEnvironment e) noexcept;
void kv_si_environment_place(KtEnvironment e, const KtFloat *centre, KtDouble size) noexcept;
void kv_si_environment_place_dome(KtEnvironment e, const KtFloat *centre, KtDouble size, KtDouble horizon) noexcept;
// The global map, for lookups on any thread.
KtEnvironment kv_si_environment_global() noexcept;

// Faces in the records' order.
enum KvSiFace { kFacePX, kFaceNX, kFacePY, kFaceNY, kFacePZ, kFaceNZ };

// Where a face of a cross or strip comes from: its cell (units of n from the
// top-left) and its turn (0 none, 1 by 180 degrees, 2 clockwise, 3 counter-clockwise).
struct KvSiFaceCell {
  KtNat8 column, row, turn;
};
// By layout 5, 7, 8 (index 0, 1, 2), then by face.
extern const KvSiFaceCell kv_si_face_cells[3][6];

// The face a direction at infinite distance points at and its (u, v).
int kv_si_direction_face(const KtFloat d[3]) noexcept;
void kv_si_face_uv(int face, const KtFloat d[3], KtFloat *u, KtFloat *v) noexcept;
// (u, v) of a point on the unit cube's face (faces at +-0.5).
void kv_si_cube_point_uv(int face, const KtFloat h[3], KtFloat *u, KtFloat *v) noexcept;

// Level L of a spread: log2((pi/2) / spread) below pi/2, else 0.
KtFloat kv_si_environment_level(KtFloat spread) noexcept;

// One bordered level of the six faces: (side + 2) squared texels of
// channels bytes (8-bit) or floats, the inner side x side texels at offset
// (1, 1). Fills every border from the neighbouring faces, then the corners.
struct KvSiBorderedLevel {
  void *texels[6];
  KtNat32 side;
  KtNat32 channels;
  bool floats;
};
void kv_si_exchange_cube_borders(const KvSiBorderedLevel &level) noexcept;

// Cuts a vertical cross (5), horizontal cross (7) or vertical strip (8)
// into six new n x n face images; 0x20000012 for a null image or an image
// of other proportions. The caller began the pixel access.
KtStatus kv_si_cut_cube_faces(KtImage *image, KtInt32 layout, KtImage *faces[6], KtBoolean alpha) noexcept;

// The record's pixel reader for detection and cutting: the first three
// channels of pixel (x, y) as floats for float images, else bytes 0..255.
void kv_si_image_rgb(const KtImage *image, KtNat32 x, KtNat32 y, KtFloat rgb[3]) noexcept;

#endif
