/*
** The primitive's own principal planes: "x plane", "y plane" and "z plane"
** always project the object-space point P onto one of them; "local auto
** axis" onto the one its normal, carried into the primitive's own
** coordinates, faces most. One "scale" is the size of a unit of s and t.
**
** Registration: main thread, start-up. Uniforms run on the thread that
** prepares the instance; shading on any render thread (reads the instance,
** the primitive's transform, and writes the caller's globals).
*/
#include "ki/parameter.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "shaders/quartz/texture_space/texture_space_frame.h"

namespace {

constexpr ParamSpec kParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "scale", Float(1), KI_VERSION_KERO56, 58).with_range(Limits(0, kUnbounded, true, false)),
};
constexpr ParamIndices kArg{kParams};
enum class Slot { k, size, reserved, count };  // reserved: "local auto axis" only, always null

KtStatus uniforms(KtShaderData &d) noexcept {
  const KtFloat scale = ArgFloat(d, kArg("scale"));
  SetFloat(UniformCell(d, Slot::k), scale != 0 ? 1.0f / scale : 1.0f);
  SetFloat(UniformCell(d, Slot::size), scale != 0 ? scale : 1.0f);
  return KI_STATUS_OK;
}

KtStatus local_uniforms(KtShaderData &d) noexcept {
  kv_qz_set_pointer(UniformCell(d, Slot::reserved), nullptr);
  return uniforms(d);
}

void place(ShadeContext &c, int face) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  kv_qz_place(g, kv_qz_axis_projection(face, kv_qz_vec(g.P), UniformFloat(c.data, Slot::k),
                                       UniformFloat(c.data, Slot::size)));
}

template <int Face>
KtStatus plane_shade(ShadeContext &c) noexcept {
  place(c, Face);
  return KI_STATUS_OK;
}

KtStatus local_auto_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtFloat n[3] = {g.N[0], g.N[1], g.N[2]};
  if (KtTransform x = KiPrimitiveGetTransform(static_cast<KtPrim>(g.prim))) {
    KtFloat local[3];
    if (!KI_FAILED(KiTransformInverseNormal(local, g.P, g.N, x))) n[0] = local[0], n[1] = local[1], n[2] = local[2];
  }
  place(c, kv_qz_axis_face(n));
  return KI_STATUS_OK;
}

constexpr UniformSpec kPlaneUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT)};
constexpr UniformSpec kLocalUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_POINTER)};
static_assert(ArgCount<Slot>() == std::size(kLocalUniforms));
constexpr const char *kLocalGlobals[] = {"P", "N", "s", "t", "dPds", "dPdt", "ds", "dt"};

constexpr ShaderSpec Plane(const char *name, ShadeFn shade) {
  return {
      .user_name = name,
      .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
      .version = KI_VERSION_KERO56,
      .params = kParams,
      .uniforms = kPlaneUniforms,
      .globals = kQzPlacementGlobals,
      .default_flags = {3, 0, 4, 35, 0, 0, 0, 0, 0, 0},
      .entries = {.shade = shade, .uniforms = DataEntry<uniforms>},
  };
}

constexpr ShaderSpec kXPlane = Plane("x plane", ShadeEntry<plane_shade<0>>);
constexpr ShaderSpec kYPlane = Plane("y plane", ShadeEntry<plane_shade<1>>);
constexpr ShaderSpec kZPlane = Plane("z plane", ShadeEntry<plane_shade<2>>);
constexpr ShaderSpec kLocalAutoAxis = ShaderRow(
    "local auto axis", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 0, 0, 0, 0, 0}, kParams, {},
    kLocalUniforms, kLocalGlobals, {.shade = ShadeEntry<local_auto_shade>, .uniforms = DataEntry<local_uniforms>});

}  // namespace

KV_SHADER_ENTRIES(local_auto_axis_texture_space, kLocalAutoAxis)
KtStatus kvs_local_auto_axis_texture_spa() noexcept { return RegisterShader(KV_SHADER(local_auto_axis_texture_space)); }
KV_SHADER_ENTRIES(x_plane_texture_space, kXPlane)
KtStatus kvs_x_plane_texture_space() noexcept { return RegisterShader(KV_SHADER(x_plane_texture_space)); }
KV_SHADER_ENTRIES(y_plane_texture_space, kYPlane)
KtStatus kvs_y_plane_texture_space() noexcept { return RegisterShader(KV_SHADER(y_plane_texture_space)); }
KV_SHADER_ENTRIES(z_plane_texture_space, kZPlane)
KtStatus kvs_z_plane_texture_space() noexcept { return RegisterShader(KV_SHADER(z_plane_texture_space)); }
