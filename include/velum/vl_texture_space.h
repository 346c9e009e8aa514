// C++ only. A texture space: an entity around one texture-space shader.
// A wrapper made empty takes its entity from one creator, which builds the
// named shader, wraps it in a new entity and sets the shader's arguments
// from the values given; the wrapper owns that entity. A second creator on
// the same wrapper answers VL_INVALID and makes nothing. Points and vectors
// are three floats.
#ifndef VELUM_VL_TEXTURE_SPACE_H
#define VELUM_VL_TEXTURE_SPACE_H

#include "velum/vl_base.h"

namespace velum {

class VL_API TextureSpace : public Entity {
 public:
  TextureSpace() noexcept : Entity(nullptr) {}
  ~TextureSpace() override;

  // "auto plane": scale, aspect ratio, origin, world up, local coordinates.
  // 0 once the entity exists (the argument writes' statuses are not kept).
  KtStatus CreateAutoPlane(void *name, float scale, float aspect, float *origin, float *up, int local) noexcept;
  // "arbitrary plane": scale, aspect ratio, origin, normal, up; the OR of the writes.
  KtStatus CreateArbitraryPlane(void *name, float scale, float aspect, float *origin, float *normal,
                                float *up) noexcept;
  // "local auto axis": scale; the write's status.
  KtStatus CreateLocalAutoAxis(void *name, float scale) noexcept;
  // "spherical": latitude and longitude scales, centre, origin, axis, radius; the OR of the writes.
  KtStatus CreateSpherical(void *name, float latitude, float longitude, float *centre, float *origin, float *axis,
                           float radius) noexcept;
  // "cylindrical": scales around and along the axis, centre, origin, axis,
  // radius (the origin is written before the centre); the OR of the writes.
  KtStatus CreateCylindrical(void *name, float around, float along, float *centre, float *origin, float *axis,
                             float radius) noexcept;

 protected:
  explicit TextureSpace(_KtEntity *entity) noexcept : Entity(entity) {}
};

// Around an existing texture-space entity (owned from then on).
class VL_API TextureSpaceImpl : public TextureSpace {
 public:
  TextureSpaceImpl() noexcept = default;
  explicit TextureSpaceImpl(_KtEntity *entity) noexcept : TextureSpace(entity) {}
  ~TextureSpaceImpl() override;
};

}  // namespace velum

#endif
