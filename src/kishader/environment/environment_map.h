// C++ only.
/*
** The environment map record, fields in order, and what the module's
** environment files share: the record's life and placement, the face
** order and the pixel reader of detection and cutting (the cube geometry
** itself is in ki/shading_environment.h). Included by the module's
** environment files and by tests.
**
** Maps are built and destroyed on the set-up thread; render threads only
** read them. The global map lives in the module's shared record, one for
** every copy of the module's state.
*/
#ifndef KV_SI_ENVIRONMENT_MAP_H
#define KV_SI_ENVIRONMENT_MAP_H

#include <cstddef>
#include <cstdint>

#include "ki/image.h"
#include "ki/shading_environment.h"
#include "ki/shading_texture.h"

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

static_assert(offsetof(_KtEnvironment, textures) % alignof(void *) == 0);
static_assert(offsetof(_KtEnvironment, horizon) > offsetof(_KtEnvironment, timestamp), "fields in order");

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
// Builds a map in place from one image (sphere, latitude-longitude,
// angular) or six faces (resized: each face's reduced copy or null; an
// array or null); failures leave the record cleared.
KtStatus kv_si_environment_populate_single(KtEnvironment e, KtImage *image, KtImage *resized, KtInt32 type) noexcept;
KtStatus kv_si_environment_populate_cube(KtEnvironment e, KtImage *const faces[6], KtImage *const resized[6]) noexcept;
// The global map, for lookups on any thread.
KtEnvironment kv_si_environment_global() noexcept;

// Lookups' shared steps: the read of a map's texture at (u, v) over a
// spread (black without texels), and the exit of the ray P + t D from a fixed box:
// the face, its (u, v) and the spread factor; false on a miss.
void kv_si_environment_texture(const _KtEnvironment &e, const KtTexture *texture, KtFloat u, KtFloat v,
                               KtDouble spread, KtFloat colour[3]) noexcept;
// The same over the footprint [u - hu, u + hu] x [v - hv, v + hv].
void kv_si_environment_footprint(const _KtEnvironment &e, const KtTexture *texture, KtFloat u, KtFloat v, KtFloat hu,
                                 KtFloat hv, KtFloat colour[3]) noexcept;
bool kv_si_environment_box_exit(const _KtEnvironment &e, const KtFloat P[3], const KtFloat D[3], int *face, KtFloat *u,
                                KtFloat *v, KtFloat *factor) noexcept;

// Faces in the records' order.
enum KvSiFace { kFacePX, kFaceNX, kFacePY, kFaceNY, kFacePZ, kFaceNZ };

// Writes an image through the driver "kidrv" + the name's extension (".exr"
// appended without one): rows of 8-bit RGB, or of floats for float images.
KI_API KtStatus kv_si_image_save(const char *name, KtImage *image) noexcept;

// The record's pixel reader for detection and cutting: the first three
// channels of pixel (x, y) as floats for float images, else bytes 0..255.
void kv_si_image_rgb(const KtImage *image, KtNat32 x, KtNat32 y, KtFloat rgb[3]) noexcept;

#endif
