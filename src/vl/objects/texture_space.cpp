// Texture spaces made by the creators: a named texture-space shader in a
// new entity, its arguments then written one by one.
#include "velum/vl_texture_space.h"

#include "ki/entity.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

using namespace st;

namespace {

KtData Float(float value) noexcept { return kv_cell_float(value); }
KtData Point(const float *p) noexcept { return kv_cell_triple(KI_TYPE_POINT, p[0], p[1], p[2]); }
KtData Vector(const float *v) noexcept { return kv_cell_triple(KI_TYPE_VECTOR, v[0], v[1], v[2]); }

struct Argument {
  KtNat32 number;
  KtData cell;
};

// Makes the shader of that user name and the entity around it, adopts the
// entity and writes the arguments in order; the OR of the writes. A shader
// the table does not know, or an entity the engine refuses, makes nothing.
KtStatus Create(TextureSpace &space, void *name, const char *shaderName, const Argument *arguments,
                int count) noexcept {
  if (space.GetEntity()) return VL_INVALID;
  for (int i = 0; i < count; ++i)
    if (arguments[i].cell.type == KI_TYPE_NULL) return VL_INVALID;
  TextCell entityName(name);
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, shaderName);
  if (!shader) return VL_INVALID;
  _KtEntity *entity = KiEntityCreateTextureSpace(entityName.copy, shader);
  if (!entity) {
    KiShaderDestroy(shader);  // a refused creator leaves the shader ours
    return VL_INVALID;
  }
  space._SetEntity(entity);
  KtStatus status = VL_OK;
  for (int i = 0; i < count; ++i) status |= Write(entity, arguments[i].number, arguments[i].cell);
  return status;
}

// A point or vector argument given as null cannot be written: its cell says so.
KtData PointOrNone(const float *p) noexcept { return p ? Point(p) : KtData{}; }
KtData VectorOrNone(const float *v) noexcept { return v ? Vector(v) : KtData{}; }

}  // namespace

TextureSpace::~TextureSpace() = default;
TextureSpaceImpl::~TextureSpaceImpl() = default;

KtStatus TextureSpace::CreateAutoPlane(void *name, float scale, float aspect, float *origin, float *up,
                                       int local) noexcept {
  const Argument arguments[] = {{kAutoPlaneScale, Float(scale)},
                                {kAutoPlaneAspect, Float(aspect)},
                                {kAutoPlaneOrigin, PointOrNone(origin)},
                                {kAutoPlaneUp, VectorOrNone(up)},
                                {kAutoPlaneLocal, kv_cell_boolean(local ? 1 : 0)}};
  const bool had = mEntity != nullptr;
  const KtStatus status = Create(*this, name, "auto plane", arguments, 5);
  return !had && mEntity ? VL_OK : status;
}

KtStatus TextureSpace::CreateArbitraryPlane(void *name, float scale, float aspect, float *origin, float *normal,
                                            float *up) noexcept {
  const Argument arguments[] = {{kArbitraryPlaneScale, Float(scale)},
                                {kArbitraryPlaneAspect, Float(aspect)},
                                {kArbitraryPlaneOrigin, PointOrNone(origin)},
                                {kArbitraryPlaneNormal, VectorOrNone(normal)},
                                {kArbitraryPlaneUp, VectorOrNone(up)}};
  return Create(*this, name, "arbitrary plane", arguments, 5);
}

KtStatus TextureSpace::CreateLocalAutoAxis(void *name, float scale) noexcept {
  const Argument arguments[] = {{kLocalAutoAxisScale, Float(scale)}};
  return Create(*this, name, "local auto axis", arguments, 1);
}

KtStatus TextureSpace::CreateSpherical(void *name, float latitude, float longitude, float *centre, float *origin,
                                       float *axis, float radius) noexcept {
  const Argument arguments[] = {{kSphericalLatitude, Float(latitude)}, {kSphericalLongitude, Float(longitude)},
                                {kSphericalCentre, PointOrNone(centre)}, {kSphericalOrigin, PointOrNone(origin)},
                                {kSphericalAxis, VectorOrNone(axis)},    {kSphericalRadius, Float(radius)}};
  return Create(*this, name, "spherical", arguments, 6);
}

KtStatus TextureSpace::CreateCylindrical(void *name, float around, float along, float *centre, float *origin,
                                         float *axis, float radius) noexcept {
  const Argument arguments[] = {{kCylindricalAround, Float(around)}, {kCylindricalAlong, Float(along)},
                                {kCylindricalOrigin, PointOrNone(origin)}, {kCylindricalCentre, PointOrNone(centre)},
                                {kCylindricalAxis, VectorOrNone(axis)},    {kCylindricalRadius, Float(radius)}};
  return Create(*this, name, "cylindrical", arguments, 6);
}

}  // namespace velum
