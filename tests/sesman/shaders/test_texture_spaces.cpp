// The session manager's layout texture spaces, shaded on a globals block of
// the test's own: "st layout" and "uv layout" against values worked out by
// hand from their layout rules (origin shifts, half offsets, reflections,
// inverse scales and the derivative vectors), and the inverse layout that
// "st layout" publishes, checked by mapping laid-out points back.
#include <cmath>
#include <deque>

#include "interface_fixture.h"
#include "ki/matrix.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "ki/builtin_shaders.h"
#include "ki/shader_kit.h"

namespace {

using velum_test::InterfaceShaderTest;

struct Setting {
  const char *name;
  KtData value;
};

class TextureSpaceTest : public InterfaceShaderTest {
 protected:
  KtShader Make(const char *name, std::initializer_list<Setting> settings) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, name);
    EXPECT_NE(s, nullptr) << name;
    for (const Setting &v : settings) EXPECT_EQ(Set(s, v.name, v.value), 0u) << v.name;
    EXPECT_EQ(KiShaderReset(s), 0u);
    made.push_back(s);
    return s;
  }
  void TearDown() override {
    for (KtShader s : made) EXPECT_EQ(KiShaderDestroy(s), 0u);
    InterfaceShaderTest::TearDown();
  }
  // Shades (s, t) or (u, v) in the given mode (2 preview, 3 full).
  KtShaderGlobals Shade(KtShader shader, float p, float q, bool uv = false, KtNat32 mode = 3) {
    // Kept in the fixture: the copy handed back points at this one's storage.
    KtShaderGlobals &g = shaded.emplace_back();
    g.dPds = g.dPds_storage, g.dPdt = g.dPdt_storage, g.dPdu = dPdu, g.dPdv = dPdv;
    (uv ? g.u : g.s) = p;
    (uv ? g.v : g.t) = q;
    g.ds = g.dt = 1, g.du = 0.1f, g.dv = 0.2f;
    g.dPds[0] = 1, g.dPdt[1] = 1;
    EXPECT_EQ(KvShaderPerformExecution(shader, &g, mode), 0u);
    return g;
  }
  std::vector<KtShader> made;
  std::deque<KtShaderGlobals> shaded;
  KtFloat dPdu[3] = {1, 0, 0}, dPdv[3] = {0, 1, 0};
};

constexpr float kTight = 1e-6f;

TEST_F(TextureSpaceTest, StLayoutPlacesPointsAsItsRulesSay) {
  const struct Case {
    const char *what;
    std::initializer_list<Setting> settings;
    float s, t, want_s, want_t;
  } cases[] = {
      {"defaults shift t up by one", {}, 0.3f, 0.4f, 0.3f, 1.4f},
      {"decal 1, scales 2", {{"decal mode", Word(KI_TYPE_ENUM, 1)}, {"s scale", Float(2)}, {"t scale", Float(2)}},
       1, 1, 0.5f, 0.5f},
      {"decal 1, scales 2, offset centre",
       {{"decal mode", Word(KI_TYPE_ENUM, 1)}, {"s scale", Float(2)}, {"t scale", Float(2)},
        {"offset centre", Word(KI_TYPE_BOOLEAN, 1)}},
       0, 0, 0.25f, 0.25f},
      {"decal 1, rotation 90", {{"decal mode", Word(KI_TYPE_ENUM, 1)}, {"rotation", Float(90)}}, 1, 0, 0, -1},
      {"decal 2 takes the origin",
       {{"decal mode", Word(KI_TYPE_ENUM, 2)}, {"s origin", Float(0.5f)}, {"t origin", Float(0.25f)}}, 1, 1, 0.5f,
       0.75f},
      {"s reflect", {{"decal mode", Word(KI_TYPE_ENUM, 1)}, {"s reflect", Word(KI_TYPE_BOOLEAN, 1)}}, 0.2f, 0.3f,
       0.8f, 0.3f},
      {"offsets", {{"decal mode", Word(KI_TYPE_ENUM, 1)}, {"s offset", Float(0.1f)}, {"t offset", Float(0.2f)}}, 0.5f,
       0.5f, 0.4f, 0.3f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShaderGlobals g = Shade(Make("st layout", c.settings), c.s, c.t);
    EXPECT_NEAR(g.s, c.want_s, kTight);
    EXPECT_NEAR(g.t, c.want_t, kTight);
  }
}

TEST_F(TextureSpaceTest, InverseScalesHoldTinyScalesAtTenThousand) {
  const struct {
    float scale, inverse;
  } cases[] = {{0, -10000}, {0.00005f, 10000}, {-0.00005f, -10000}, {4, 0.25f}, {-0.5f, -2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    KtShader st = Make("st layout", {{"s scale", Float(c.scale)}, {"t scale", Float(c.scale)}});
    KtShader uv = Make("uv layout", {{"u scale", Float(c.scale)}, {"v scale", Float(c.scale)}});
    for (KtShader s : {st, uv}) {
      const KtShaderData *d = KvShaderGetData(s);
      ASSERT_NE(d, nullptr);
      EXPECT_FLOAT_EQ(d->uniforms[6].value.f32, c.inverse);
      EXPECT_FLOAT_EQ(d->uniforms[7].value.f32, c.inverse);
    }
  }
}

// dPds' = D (U3 ds dPds - U1 dt dPdt), dPdt' = D (-U2 ds dPds + U0 dt dPdt),
// made unit length with the reflection's sign.
TEST_F(TextureSpaceTest, StLayoutKeepsDerivativesConsistent) {
  // Scales 2 and 4: the linear part is diag(0.5, 0.25), D = 8, so the
  // derivative vectors scale by 8 x 0.25 = 2 and 8 x 0.5 = 4 before they are made unit.
  KtShader plain = Make("st layout", {{"s scale", Float(2)}, {"t scale", Float(4)}});
  KtShaderGlobals g = Shade(plain, 0, 0);
  EXPECT_NEAR(g.ds, 2, kTight);
  EXPECT_NEAR(g.dt, 4, kTight);
  EXPECT_NEAR(g.dPds[0], 1, kTight);
  EXPECT_NEAR(g.dPdt[1], 1, kTight);
  // Reflected in s: the s vector points the other way.
  g = Shade(Make("st layout", {{"s reflect", Word(KI_TYPE_BOOLEAN, 1)}}), 0.25f, 0);
  EXPECT_NEAR(g.s, 0.75f, kTight);
  EXPECT_NEAR(g.dPds[0], -1, kTight);
  EXPECT_NEAR(g.dPdt[1], 1, kTight);
  // Scales of 1e16 give a determinant of 1e-32: D falls back to 1.
  const KtShaderData *huge = KvShaderGetData(Make("st layout", {{"s scale", Float(1e16f)}, {"t scale", Float(1e16f)}}));
  EXPECT_FLOAT_EQ(huge->uniforms[10].value.f32, 1.0f);
}

// The published transform maps a laid-out point back to the incoming one.
TEST_F(TextureSpaceTest, StLayoutPublishesTheInverseLayout) {
  const std::initializer_list<Setting> layouts[] = {
      {},
      {{"rotation", Float(30)}, {"s scale", Float(2)}, {"t offset", Float(0.3f)}},
      {{"decal mode", Word(KI_TYPE_ENUM, 2)}, {"s origin", Float(0.2f)}, {"s reflect", Word(KI_TYPE_BOOLEAN, 1)},
       {"t reflect", Word(KI_TYPE_BOOLEAN, 1)}, {"t scale", Float(-3)}},
  };
  for (const auto &settings : layouts) {
    KtShader s = Make("st layout", settings);
    const KtData cell = Get(s, "texture transformation 2d");
    ASSERT_NE(cell.value.ptr, nullptr);
    KtMatrix m;
    ASSERT_EQ(KiTransformGetMatrix(static_cast<KtTransform>(cell.value.ptr), m), 0u);
    const float points[][2] = {{0.1f, 0.7f}, {-2, 5}};
    for (const auto &p : points) {
      KtShaderGlobals g = Shade(s, p[0], p[1]);
      const double back_s = g.s * m[0] + g.t * m[4] + m[12], back_t = g.s * m[1] + g.t * m[5] + m[13];
      EXPECT_NEAR(back_s, p[0], 1e-5);
      EXPECT_NEAR(back_t, p[1], 1e-5);
    }
  }
  // A new uniforms run replaces the transform (the old one is destroyed,
  // as the leak checks of the sanitizer builds see).
  KtShader s = Make("st layout", {});
  ASSERT_EQ(Set(s, "rotation", Float(45)), 0u);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_NE(Get(s, "texture transformation 2d").value.ptr, nullptr);
  // A copy starts without one of its own until it is brought up to date.
  KtShader copy = KiShaderCopy(s);
  ASSERT_NE(copy, nullptr);
  made.push_back(copy);
  EXPECT_EQ(KiShaderReset(copy), 0u);
  EXPECT_NE(Get(copy, "texture transformation 2d").value.ptr, Get(s, "texture transformation 2d").value.ptr);
}

TEST_F(TextureSpaceTest, UvLayoutPreviewAndFullForms) {
  // Defaults turn v upside down.
  KtShaderGlobals g = Shade(Make("uv layout", {}), 0.25f, 0.25f, true, 2);
  EXPECT_NEAR(g.s, 0.25f, kTight);
  EXPECT_NEAR(g.t, 0.75f, kTight);
  g = Shade(Make("uv layout", {{"v reflect", Word(KI_TYPE_BOOLEAN, 1)}, {"u reflect", Word(KI_TYPE_BOOLEAN, 1)}}),
            0.25f, 0.25f, true, 2);
  EXPECT_NEAR(g.s, 0.75f, kTight);
  EXPECT_NEAR(g.t, 0.25f, kTight);
  // Scales 2 and 4, u offset 0.5: s = u/2 - 0.25, t = 1 - v/4. Full form:
  // dPds = du U0 dPdu = (0.05, 0, 0), dPdt = dv U3 dPdv = (0, 0.05, 0),
  // made unit with U8 = 1 and, without "v reflect", U9 = -1.
  KtShader scaled = Make("uv layout", {{"u scale", Float(2)}, {"v scale", Float(4)}, {"u offset", Float(0.5f)}});
  g = Shade(scaled, 0.5f, 0.5f, true, 3);
  EXPECT_NEAR(g.s, 0, kTight);
  EXPECT_NEAR(g.t, 0.875f, kTight);
  EXPECT_NEAR(g.ds, 0.05f, kTight);
  EXPECT_NEAR(g.dt, 0.05f, kTight);
  EXPECT_NEAR(g.dPds[0], 1, kTight);
  EXPECT_NEAR(g.dPdt[1], -1, kTight);
  // The preview leaves the derivatives alone.
  g = Shade(scaled, 0.5f, 0.5f, true, 2);
  EXPECT_EQ(g.ds, 1);
  EXPECT_EQ(g.dPdt[1], 1);
  // A quarter turn: U0 = 0, U1 = -1/v scale, U2 = 1/u scale.
  g = Shade(Make("uv layout", {{"angle", Float(90)}}), 1, 0, true, 3);
  EXPECT_NEAR(g.s, 0, kTight);
  EXPECT_NEAR(g.t, 2, kTight);  // 1 - (-1)
}

TEST_F(TextureSpaceTest, ArgumentRangesRefuseWhatTheyExclude) {
  KtShader s = Make("st layout", {});
  EXPECT_NE(Set(s, "rotation", Float(181)), 0u);
  EXPECT_NE(Set(s, "decal mode", Word(KI_TYPE_ENUM, 3)), 0u);
  EXPECT_EQ(Set(s, "s scale", Float(1e30f)), 0u);  // the open limit is not enforced
  KtShader uv = Make("uv layout", {});
  EXPECT_NE(Set(uv, "angle", Float(-190)), 0u);
}

// The "auto axis" mapping the texture-space type takes as its default, the
// Quartz library's: a point at Pw (0.25, -0.5, 0) facing +z lands on
// (0.25, 0.5).
class DefaultMappingTest : public TextureSpaceTest {};

TEST_F(DefaultMappingTest, ConcatenateWithoutMappingRunsTheDefaultThenItsLayout) {
  // Shaded as a renderer does: on the calling thread's own globals.
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtFloat Pw[3] = {0.25f, -0.5f, 0}, N[3] = {0, 0, 1};
  KtFloat *const kept_Pw = g->Pw, *const kept_N = g->N;
  const auto shade = [&](KtShader s) {
    g->s = g->t = 0.9f;
    g->Pw = Pw, g->N = N;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    g->Pw = kept_Pw, g->N = kept_N;
  };
  KtShader layout = Make("st layout", {});  // (s, t) to (s, t + 1)
  shade(Make("concatenate", {{"2D to 2D", Pointer(KI_TYPE_SHADER, layout)}}));
  EXPECT_NEAR(g->s, 0.25f, kTight);  // the default mapped first ...
  EXPECT_NEAR(g->t, 1.5f, kTight);   // ... and the layout moved its result
  shade(Make("concatenate", {}));    // without a layout, the default alone
  EXPECT_NEAR(g->s, 0.25f, kTight);
  EXPECT_NEAR(g->t, 0.5f, kTight);
}

}  // namespace
