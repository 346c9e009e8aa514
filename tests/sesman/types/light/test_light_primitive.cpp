// Light primitives: the icon a light kind gets (sized from the scene and
// the icon scale, at the light's location, out of the shadows), kinds
// without an icon shape or without geometry, user geometry, what expanding
// it shows, and the primitive's life with its light.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/view.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_utilities.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/light/light_fixture.h"
#include "sesman/types/light_primitive/light_primitive.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/views/entity/session_view.h"
#include "sesman/views/update/update_private.h"

namespace {

using velum_test::D3;

constexpr KtNat32 kShadowFlags = KI_PRIM_FLAG_NO_SHADOW_CAST | KI_PRIM_FLAG_NO_SHADOW_RECEIVE;

class LightPrimitives : public velum_test::LightTest {
 protected:
  // The light's primitive after the light's update.
  static KtPrim Updated(KtEntity e) {
    KiEntityUpdate(e, 0);
    KtLightEntityData *t = kv_sn_light_data(e);
    EXPECT_NE(t, nullptr);
    return t ? t->primitive : nullptr;
  }
  static KtBounds GeometryBounds(KtPrim light_prim) {
    KtBounds b{};
    KtPrim g = kv_sn_light_prim_get_prim(light_prim, 0);
    EXPECT_NE(g, nullptr);
    if (g) {
      EXPECT_EQ(kv_sn_prim_get_bounds(g, &b), 0u);
    }
    return b;
  }
  static void SetIconScale(KtDouble scale) {
    KtData c = kv_cell(KI_TYPE_DOUBLE);
    c.value.f64 = scale;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE, &c), 0u);
  }
};

TEST_F(LightPrimitives, IconsSitAtTheLightOutOfTheShadowsSizedFromTheScene) {
  const KtDouble s = kv_sn_utils_get_linear_scale(0.05, nullptr);
  ASSERT_GT(s, 0);
  for (const char *kind : {"point", "spot", "distant"}) {
    SCOPED_TRACE(kind);
    KtEntity e = Light(kind);
    SetArg(e, "location", Point({1, 2, 3}));
    if (std::string(kind) != "point") SetArg(e, "to", Point({1, 2, 2}));  // pointing down -z
    KtPrim p = Updated(e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kv_sn_light_prim_get_light(p), e);
    EXPECT_EQ(kv_sn_light_prim_is_valid(p), 1);
    EXPECT_EQ(KiPrimitiveGetFlags(p) & kShadowFlags, kShadowFlags);
    EXPECT_EQ(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_PROTECTED, KI_PRIM_FLAG_PROTECTED);
    KtLightPrimData *d = sn_light_prim_get_data(p);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->uses, 1u);
    ASSERT_EQ(sn_light_prim_create_prim(d), 0u);
    EXPECT_EQ(d->flags & (KV_SN_LPRIM_OWNED | KV_SN_LPRIM_USER), KV_SN_LPRIM_OWNED);
    EXPECT_EQ(kv_sn_light_prim_get_prim(p, 1), nullptr);  // made, not the user's
    EXPECT_EQ(KiPrimitiveGetFlags(d->geometry) & kShadowFlags, kShadowFlags);
    const KtBounds b = GeometryBounds(p);
    const D3 at{1, 2, 3};
    for (int i = 0; i < 3; ++i) {
      EXPECT_LE(b.v[2 * i], at[i] + 1e-4) << i;
      EXPECT_GE(b.v[2 * i + 1], at[i] - 1e-4) << i;
    }
    if (std::string(kind) == "point") {
      // A sphere of radius 1.5 s about the location, unturned: its poles lie
      // on z, its coarse rings (level 2) inside the radius across x and y.
      EXPECT_NEAR(b.v[5] - b.v[4], 3 * s, 1e-5);
      EXPECT_NEAR(b.v[4], 3 - 1.5 * s, 1e-5);
      for (int i = 0; i < 2; ++i) {
        EXPECT_LE(b.v[2 * i + 1] - b.v[2 * i], 3 * s + 1e-5) << i;
        EXPECT_GE(b.v[2 * i + 1] - b.v[2 * i], 1.5 * s) << i;
      }
    }
    if (std::string(kind) == "distant") {  // 40 s of shaft and 16 s of head along the direction (-z)
      EXPECT_NEAR(b.v[5] - b.v[4], 56 * s, 1e-4);
      EXPECT_NEAR(b.v[5], 3, 1e-4);
    }
    // A change of the light throws the made icon away; it is made again on demand.
    ASSERT_EQ(kv_sn_light_prim_update(p), 0u);
    EXPECT_EQ(d->geometry, nullptr);
    EXPECT_EQ(kv_sn_light_prim_is_valid(p), 1);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

TEST_F(LightPrimitives, TheIconScaleSizesIconsAndATinyOneMeansOne) {
  KtEntity e = Light("point");
  KtPrim p = Updated(e);
  ASSERT_NE(p, nullptr);
  KtLightPrimData *d = sn_light_prim_get_data(p);
  ASSERT_EQ(sn_light_prim_create_prim(d), 0u);
  const KtBounds one = GeometryBounds(p);
  SetIconScale(2);
  kv_sn_light_prim_update(p);
  ASSERT_EQ(sn_light_prim_create_prim(d), 0u);
  const KtBounds two = GeometryBounds(p);
  EXPECT_NEAR(two.v[1] - two.v[0], 2 * (one.v[1] - one.v[0]), 1e-4);
  SetIconScale(1e-6);
  KtData back{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE, &back), 0u);
  EXPECT_EQ(back.value.f64, 1.0);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(LightPrimitives, KindsWithoutAnIconShapeOrGeometry) {
  {
    SCOPED_TRACE("an icon kind without a shape: valid, but nothing can be made");
    KtEntity e = Light("projector");
    KtPrim p = Updated(e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kv_sn_light_prim_is_valid(p), 1);
    EXPECT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), KtStatus(KI_STATUS_BAD_ARGUMENT));
    EXPECT_EQ(kv_sn_light_prim_get_prim(p, 0), nullptr);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
  {
    SCOPED_TRACE("any other kind: no geometry, and the shadow flags go at each update");
    KtEntity e = Light("sun");
    KtPrim p = Updated(e);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kv_sn_light_prim_is_valid(p), 0);
    KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | kShadowFlags);
    ASSERT_EQ(kv_sn_light_prim_update(p), 0u);
    EXPECT_EQ(KiPrimitiveGetFlags(p) & kShadowFlags, 0u);
    EXPECT_EQ(sn_light_prim_create_prim(sn_light_prim_get_data(p)), KtStatus(KI_STATUS_BAD_ARGUMENT));
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

// An area light's geometry is its own emitter, when its "primitive" is a
// live primitive; a pointer to anything else is never shown as one.
TEST_F(LightPrimitives, AnAreaLightShowsItsEmitterAndNothingElse) {
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "area");  // the light's own from now on
  ASSERT_NE(shader, nullptr);
  KtEntity e = KiEntityCreateLight("panel", shader);
  ASSERT_NE(e, nullptr);
  KtPrim box = kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, 1, 1, 1, 0, nullptr);
  ASSERT_NE(box, nullptr);
  int not_a_primitive[8] = {};
  struct Case {
    void *primitive;
    KtStatus status;
    KtPrim shown;
  } cases[] = {{box, 0, box}, {not_a_primitive, KI_STATUS_BAD_ARGUMENT, nullptr}, {nullptr, KI_STATUS_BAD_ARGUMENT, nullptr}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.primitive == box ? "a primitive" : c.primitive ? "something else" : "none");
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, c.primitive);
    ASSERT_EQ(KiShaderSetArg(shader, "primitive", &cell), 0u);
    KtPrim p = Updated(e);
    ASSERT_NE(p, nullptr);
    KtLightPrimData *d = sn_light_prim_get_data(p);
    ASSERT_NE(d, nullptr);
    d->geometry = nullptr;  // the shader's, never owned
    EXPECT_EQ(sn_light_prim_create_prim(d), c.status);
    EXPECT_EQ(d->geometry, c.shown);
  }
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  for (int word : not_a_primitive) EXPECT_EQ(word, 0) << "left as it was";
  KiPrimitiveDestroy(box);
}

TEST_F(LightPrimitives, UserGeometryReplacesTheIconEvenWhenNull) {
  KtEntity e = Light("spot");
  KtPrim p = Updated(e);
  ASSERT_NE(p, nullptr);
  KtLightPrimData *d = sn_light_prim_get_data(p);
  ASSERT_EQ(sn_light_prim_create_prim(d), 0u);
  ASSERT_NE(d->geometry, nullptr);
  ASSERT_EQ(kv_sn_light_prim_set_prim(p, nullptr), 0u);  // the made icon is destroyed (ASan sees a leak otherwise)
  EXPECT_EQ(d->geometry, nullptr);
  EXPECT_EQ(d->flags & (KV_SN_LPRIM_USER | KV_SN_LPRIM_OWNED), KV_SN_LPRIM_USER);
  EXPECT_EQ(sn_light_prim_create_prim(d), 0u);  // no icon comes back
  EXPECT_EQ(d->geometry, nullptr);
  EXPECT_EQ(kv_sn_light_prim_is_valid(p), 1);

  KtPrim box = kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, 1, 1, 1, 0, nullptr);
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(kv_sn_light_prim_set_prim(p, box), 0u);
  EXPECT_EQ(kv_sn_light_prim_get_prim(p, 1), box);
  ASSERT_EQ(kv_sn_light_prim_update(p), 0u);  // user geometry survives the light's changes
  EXPECT_EQ(kv_sn_light_prim_get_prim(p, 0), box);
  EXPECT_EQ(kv_sn_light_prim_set_prim(nullptr, box), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(kv_sn_light_prim_get_light(box), nullptr);  // not a light primitive
  EXPECT_EQ(kv_sn_light_prim_is_valid(box), 0);
  EXPECT_EQ(KiEntityDestroy(e), 0u);  // the owned box goes with the light
}

TEST_F(LightPrimitives, CopiesShareTheDataUntilTheLastGoes) {
  KtEntity e = Light("point");
  KtPrim p = Updated(e);
  ASSERT_NE(p, nullptr);
  KtLightPrimData *d = sn_light_prim_get_data(p);
  KtPrim copy = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(sn_light_prim_get_data(copy), d);
  EXPECT_EQ(d->uses, 2u);
  KiPrimitiveSetFlags(copy, KiPrimitiveGetFlags(copy) & ~KI_PRIM_FLAG_PROTECTED);
  ASSERT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(d->uses, 1u);
  EXPECT_EQ(KiPrimitiveDestroy(p), KiPrimitiveDestroy(p));  // protected: refused while the light holds it
  EXPECT_EQ(kv_sn_light_prim_get_light(p), e);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(LightPrimitives, ExpandingShowsTheIconUnprotectedAndTheBoundsAreTheIcons) {
  KtEntity e = Light("point");
  SetArg(e, "location", Point({4, -2, 1}));
  KtPrim p = Updated(e);
  ASSERT_NE(p, nullptr);
  // The bounds call-back makes the icon when asked before anything else did.
  ASSERT_EQ(sn_light_prim_get_data(p)->geometry, nullptr);
  KtFloat own[6] = {};
  ASSERT_EQ(KiPrimitiveGetBounds(p, own), 0u);
  const KtBounds icon = GeometryBounds(p);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(own[i], icon.v[i], 1e-5) << i;
  // About the location: the poles on z, the coarse rings around it across x and y.
  EXPECT_NEAR((own[4] + own[5]) / 2, 1, 1e-4);
  EXPECT_TRUE(own[0] < 4 && 4 < own[1] && own[2] < -2 && -2 < own[3]);
  KtPrimRef shown = KiPrimitiveExpand(p, nullptr, 0);
  ASSERT_NE(shown, nullptr);
  ASSERT_NE(shown->primitive, nullptr);
  EXPECT_NE(shown->primitive, p);
  const KtNat32 flags = KiPrimitiveGetFlags(shown->primitive);
  EXPECT_EQ(flags & kShadowFlags, kShadowFlags);
  EXPECT_EQ(flags & KI_PRIM_FLAG_PROTECTED, 0u) << "what the light holds stays protected, not what it shows";
  KtBounds b{};
  ASSERT_EQ(kv_sn_prim_get_bounds(shown->primitive, &b), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(b.v[i], icon.v[i], 1e-5) << i;
  EXPECT_EQ(KiPrimitiveReferenceDestroy(shown, 1), 0u);
  EXPECT_EQ(sn_light_prim_get_data(p)->uses, 1u) << "the shown instance gave its share back";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(LightPrimitives, ConstantSizeIconsKeepTheirProjectedDiagonalAcrossZooms) {
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x1u);  // icons keep their size on screen
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_LIGHT_VIEW_FLAGS, &flags), 0u);
  KtEntity e = Light("point");
  KtPrim p = Updated(e);
  KtLightPrimData *d = sn_light_prim_get_data(p);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(sn_light_prim_create_prim(d), 0u);
  KtView camera = KiViewCreate();
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(KiViewSetResolution(camera, 640, 480, 1.0), 0u);
  {
    velum_test::CurrentSessionView current;  // its end puts the engine's own view back
    ASSERT_TRUE(current.open);
    // Near enough that the unscaled icon spans some ten pixels or more: the
    // scale comes from a rectangle of whole pixels.
    std::vector<double> unscaled;
    for (KtFloat distance : {1.5f, 3.0f, 6.0f}) {
      SCOPED_TRACE(distance);
      const KtPoint from = {0, 0, distance}, to = {0, 0, 0};
      const KtVector up = {0, 1, 0};
      ASSERT_EQ(KiViewSetPinhole(camera, from, to, up, 2, 45), 0u);
      ASSERT_EQ(KiViewEvaluate(camera), 0u);
      ASSERT_EQ(KiViewSet(camera), 0u);
      KtTransform scaling = nullptr;
      ASSERT_EQ(sn_light_prim_get_view_transform(d, &scaling), 0u);
      ASSERT_NE(scaling, nullptr);
      EXPECT_TRUE(d->flags & KV_SN_LPRIM_VIEW_SCALED);
      KtBounds b{}, scaled{};
      ASSERT_EQ(kv_sn_prim_get_bounds(d->geometry, &b), 0u);
      ASSERT_EQ(KiTransformBounds(scaled.v, b.v, scaling), 0u);
      KiTransformDestroy(scaling);
      auto diagonal = [](const KtBounds &box) {
        KtInt32 r[4] = {};
        KtNat32 mask = 0;
        EXPECT_NE(KvViewProjectBoundsToImage(&box, r, &mask), 0);
        const double w = r[1] - r[0], h = r[3] - r[2];
        return std::sqrt(w * w + h * h);
      };
      unscaled.push_back(diagonal(b));
      EXPECT_NEAR(diagonal(scaled), 60, 3);  // whole pixels, a fast square root
    }
    EXPECT_GT(unscaled.front(), 3 * unscaled.back());  // the zoom did change the icon's own size
  }
  KiViewDestroy(camera);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(LightPrimitives, TheSpotSphereLeavesOutTheCapItsConeFitsInto) {
  KtEntity e = Light("spot");
  SetArg(e, "location", Point({0, 0, 0}));
  SetArg(e, "to", Point({0, 0, 1}));  // along +z: the icon is not turned
  KtPrim p = Updated(e);
  KtLightPrimData *d = sn_light_prim_get_data(p);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(sn_light_prim_create_prim(d), 0u);
  const double s = kv_sn_utils_get_linear_scale(0.05, nullptr), half = std::atan(0.375);
  const KtBounds b = GeometryBounds(p);
  // The cone (size 4 s: height 4 s cos(half)) opens to a radius of
  // 4 s tan(half) = 1.5 s; the sphere of radius s reaches -s below it.
  EXPECT_NEAR(b.v[5], 4 * s * std::cos(half), 1e-4);
  EXPECT_NEAR(b.v[4], -s, 1e-4);
  EXPECT_NEAR(b.v[1], 1.5 * s, 1e-4);
  // The icon's own parts, sphere then cone: the sphere's rings stop at the
  // rim of the cap of half-angle atan(0.375) about +z, where the cone's side
  // meets the sphere.
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(d->geometry, KI_PROP_PRIM_PREFS, &cell), 0u);
  ASSERT_NE(cell.value.ptr, nullptr);
  const KtPrimRef parts = *static_cast<KtPrimRef *>(cell.value.ptr);
  ASSERT_NE(parts, nullptr);
  KtBounds sphere{};
  ASSERT_EQ(kv_sn_prim_get_bounds(parts->next->primitive, &sphere), 0u);
  EXPECT_NEAR(sphere.v[4], -s, 1e-5);
  EXPECT_NEAR(sphere.v[5], s * std::cos(half), 1e-4);
  EXPECT_EQ(KiPrimitiveGetFlags(parts->next->primitive) & kShadowFlags, kShadowFlags);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

}  // namespace
