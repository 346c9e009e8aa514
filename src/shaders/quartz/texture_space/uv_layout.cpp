/*
** The two-dimensional texture spaces: "uv" takes s and t from the surface
** parameters; "layout" (a rotation, two scales, two offsets) and
** "transformation" (a ready-made transform) map the s and t already there
** through the inverse of a placement, by a general-transform 2-D space of
** their own, and publish the placement as the predefined "texture
** transformation 2d" for the real-time renderer.
**
** Each of the two owns its 2-D space (uniform slot 0) and the published
** transform from uniforms to the next uniforms or unload. Without a space
** (no memory) uniforms and shading answer KI_STATUS_NO_MEMORY and s and t
** are left as they came.
**
** Registration: main thread, start-up. Load, unload and uniforms run on the
** thread that prepares the instance; shading on any render thread: the 2-D
** space keeps its per-thread inverse caches itself, the instance is only read.
*/
#include "ki/parameter.h"
#include "ki/shader_globals.h"
#include "ki/shader_kit.h"
#include "ki/shader_kit_rows.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "shaders/quartz/texture_space/texture_space_frame.h"

namespace {

constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr LimitSpec kAtLeast0 = Limits(0, kUnbounded, true, false);
constexpr LimitSpec kOpen = Limits(-kUnbounded, kUnbounded, false, false);
constexpr KtNat32 kDerivativesAsTheyAre = 1, kPublishesTransform = 4;  // flag word 5
constexpr KtNat32 kLayoutFeature = 250;

// ---- uv ----

constexpr ParamSpec kUvParams[] = {
    Local(kLocal, "u scale", Float(1), KI_VERSION_KERO56, 58).with_range(kAtLeast0),
    Local(kLocal, "v scale", Float(1), KI_VERSION_KERO56, 59).with_range(kAtLeast0),
};
constexpr ParamIndices kUv{kUvParams};
enum class UvSlot { a, b, u_scale, v_scale, count };

KtStatus uv_uniforms(KtShaderData &d) noexcept {
  const KtFloat u = ArgFloat(d, kUv("u scale")), v = ArgFloat(d, kUv("v scale"));
  SetFloat(UniformCell(d, UvSlot::a), u != 0 ? 1.0f / u : 1.0f);
  SetFloat(UniformCell(d, UvSlot::b), v != 0 ? 1.0f / v : 1.0f);
  SetFloat(UniformCell(d, UvSlot::u_scale), u != 0 ? u : 1.0f);
  SetFloat(UniformCell(d, UvSlot::v_scale), v != 0 ? v : 1.0f);
  return KI_STATUS_OK;
}

KtStatus uv_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtShaderData &d = c.data;
  const QzVec du = g.dPdu ? kv_qz_vec(g.dPdu) : QzVec{}, dv = g.dPdv ? kv_qz_vec(g.dPdv) : QzVec{};
  kv_qz_place(g, {g.u * UniformFloat(d, UvSlot::a), (1.0f - g.v) * UniformFloat(d, UvSlot::b), du, -dv,
                  g.du * UniformFloat(d, UvSlot::u_scale), g.dv * UniformFloat(d, UvSlot::v_scale)});
  return KI_STATUS_OK;
}

// ---- layout and transformation ----

constexpr ParamSpec kLayoutParams[] = {
    Local(kLocal, "rotation", Float(0), KI_VERSION_KERO56, 58).with_range(Limits(-180, 180)),
    Local(kLocal, "s scale", Float(1), KI_VERSION_KERO56, 59).with_range(kOpen),
    Local(kLocal, "t scale", Float(1), KI_VERSION_KERO56, 60).with_range(kOpen),
    Local(kLocal, "s offset", Float(0), KI_VERSION_KERO56, 61).with_range(kOpen),
    Local(kLocal, "t offset", Float(0), KI_VERSION_KERO56, 62).with_range(kOpen),
    Local(kPredefined, "texture transformation 2d", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 12),
};
constexpr ParamIndices kLayout{kLayoutParams};
constexpr ParamSpec kTransformationParams[] = {
    Local(kLocal, "transformation", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 58),
    Local(kPredefined, "texture transformation 2d", Null(KI_TYPE_POINTER), KI_VERSION_KERO56, 12),
};
constexpr ParamIndices kTransformation{kTransformationParams};
static_assert(kLayout("texture transformation 2d") == 5 && kTransformation("texture transformation 2d") == 1);
enum class SpaceSlot { space, count };

// The published transform's cell, at its index in either list.
template <KtNat32 Published>
KtData &published(KtShaderData &d) noexcept {
  return d.args[Published];
}

template <KtNat32 Published>
KtStatus space_load(KtShaderData &d) noexcept {
  kv_qz_set_pointer(UniformCell(d, SpaceSlot::space), nullptr);
  published<Published>(d).value.ptr = nullptr;  // a copied instance's pointer is its original's
  return KI_STATUS_OK;
}

template <KtNat32 Published>
KtStatus space_unload(KtShaderData &d) noexcept {
  KiTextureSpace2DDestroy(UniformPointer<KtTextureSpace2D>(d, SpaceSlot::space));
  kv_qz_set_pointer(UniformCell(d, SpaceSlot::space), nullptr);
  if (auto t = static_cast<KtTransform>(published<Published>(d).value.ptr)) KiTransformDestroy(t);
  published<Published>(d).value.ptr = nullptr;
  return KI_STATUS_OK;
}

// Replaces the instance's 2-D space by a general-transform one mapping
// through `placement` (null: the identity), and the published transform by
// `kept` (which the instance then owns).
template <KtNat32 Published>
KtStatus settle(KtShaderData &d, KtTransform placement, KtTransform kept) noexcept {
  space_unload<Published>(d);
  d.flags[5] = kDerivativesAsTheyAre | kPublishesTransform;
  published<Published>(d).value.ptr = kept;
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  if (!space) return KI_STATUS_NO_MEMORY;
  KtData kind{}, cell{};
  kind.type = KI_TYPE_ENUM;
  kind.value.n32 = KI_TEXTURE_SPACE_2D_TRANSFORM;
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = placement;
  KtStatus status = KiTextureSpace2DSetArg(space, 1, &kind);
  if (!KI_FAILED(status)) status = KiTextureSpace2DSetArg(space, 12, &cell);
  if (!KI_FAILED(status)) status = KiTextureSpace2DReset(space);
  if (KI_FAILED(status)) {
    KiTextureSpace2DDestroy(space);
    return status;
  }
  kv_qz_set_pointer(UniformCell(d, SpaceSlot::space), space);
  return KI_STATUS_OK;
}

constexpr KtNat32 kLayoutPublished = kLayout("texture transformation 2d");
constexpr KtNat32 kTransformationPublished = kTransformation("texture transformation 2d");

KtStatus layout_uniforms(KtShaderData &d) noexcept {
  KtTransform t = KiTransformCreate();
  if (!t) {
    space_unload<kLayoutPublished>(d);
    return KI_STATUS_NO_MEMORY;
  }
  // (s, t, 0) scaled first, then turned about z, then moved.
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1};
  const KtDouble offsets[3] = {ArgFloat(d, kLayout("s offset")), ArgFloat(d, kLayout("t offset")), 0};
  KtStatus status = KiTransformScale(t, ArgFloat(d, kLayout("s scale")), ArgFloat(d, kLayout("t scale")), 1);
  if (!KI_FAILED(status)) status = KiTransformRotateAxis(t, origin, z, ArgFloat(d, kLayout("rotation")));
  if (!KI_FAILED(status)) status = KiTransformTranslate(t, offsets);
  if (KI_FAILED(status)) {
    KiTransformDestroy(t);
    space_unload<kLayoutPublished>(d);
    return status;
  }
  return settle<kLayoutPublished>(d, t, t);
}

KtStatus transformation_uniforms(KtShaderData &d) noexcept {
  auto given = static_cast<KtTransform>(ArgCell(d, kTransformation("transformation")).value.ptr);
  KtTransform copy = given ? KiTransformCopy(given) : nullptr;
  if (given && !copy) {
    space_unload<kTransformationPublished>(d);
    return KI_STATUS_NO_MEMORY;
  }
  return settle<kTransformationPublished>(d, given, copy);
}

KtStatus space_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  KtTextureSpace2D *space = UniformPointer<KtTextureSpace2D>(c.data, SpaceSlot::space);
  if (!space) return KI_STATUS_NO_MEMORY;
  KtInt32 element = 0;
  return KiTextureSpace2DTransform(space, &g.s, &g.t, &element, &g.ds, &g.dt, g.dPds, g.dPdt);
}

// ---- descriptions ----

constexpr UniformSpec kUvUniforms[] = {Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT), Internal(KI_TYPE_FLOAT),
                                       Internal(KI_TYPE_FLOAT)};
static_assert(ArgCount<UvSlot>() == std::size(kUvUniforms));
constexpr UniformSpec kSpaceUniforms[] = {Internal(KI_TYPE_POINTER)};
static_assert(ArgCount<SpaceSlot>() == std::size(kSpaceUniforms));
constexpr const char *kUvGlobals[] = {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"};
constexpr const char *kSpaceGlobals[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr KtNat32 kSpaceFeatures[] = {ShaderClassOrdinal(KI_SHADER_CLASS_TEXTURE_SPACE), kLayoutFeature};

constexpr ShaderSpec kUvSpace =
    ShaderRow("uv", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {3, 0, 4, 35, 0, 1, 0, 0, 0, 0}, kUvParams, {},
              kUvUniforms, kUvGlobals, {.shade = ShadeEntry<uv_shade>, .uniforms = DataEntry<uv_uniforms>});

constexpr ShaderSpec kLayoutSpace =
    ShaderRow("layout", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
              kLayoutParams, {}, kSpaceUniforms, kSpaceGlobals,
              {.shade = ShadeEntry<space_shade>,
               .uniforms = DataEntry<layout_uniforms>,
               .load = DataEntry<space_load<kLayoutPublished>>,
               .unload = DataEntry<space_unload<kLayoutPublished>>},
              {}, kSpaceFeatures);

constexpr ShaderSpec kTransformationSpace =
    ShaderRow("transformation", KI_SHADER_CLASS_TEXTURE_SPACE, KI_VERSION_KERO56, {1, 0, 3, 35, 0, 0, 0, 0, 0, 0},
              kTransformationParams, {}, kSpaceUniforms, kSpaceGlobals,
              {.shade = ShadeEntry<space_shade>,
               .uniforms = DataEntry<transformation_uniforms>,
               .load = DataEntry<space_load<kTransformationPublished>>,
               .unload = DataEntry<space_unload<kTransformationPublished>>},
              {}, kSpaceFeatures);

}  // namespace

KV_SHADER_ENTRIES(uv_texture_space, kUvSpace)
KtStatus kvs_uv_texture_space() noexcept { return RegisterShader(KV_SHADER(uv_texture_space)); }
KV_SHADER_ENTRIES(layout_texture_space, kLayoutSpace)
KtStatus kvs_layout_texture_space() noexcept { return RegisterShader(KV_SHADER(layout_texture_space)); }
KV_SHADER_ENTRIES(transformation_texture_space, kTransformationSpace)
KtStatus kvs_transformation_texture_spac() noexcept { return RegisterShader(KV_SHADER(transformation_texture_space)); }
