// "colour displacement" and "link to colour" over linear ramps: the
// normal of the height field h = amplitude x scale x slope x coordinate,
// which is (-amplitude x scale x slope, 0, 1) normalised over a flat +z
// surface, in texture space (a wrapped ramp in s) and in object space (a
// solid ramp in x), within 1e-3 rad; the globals as they were after it;
// what the uniforms learn of the colour shader; link to colour following
// the material's colour and the colour's arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_kit.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "shaders/quartz/shading_fixture.h"
#include "system/kit/cells.h"

namespace bump_ramps {

// Two colour shaders for the tests: grey ramps of "slope" x s (flag word
// 0 = 1: a wrapped texture colour) and of "slope" x the point's x (a
// solid colour), each with a "scale" the bumps multiply their amplitude by.
constexpr KtVersion kV = 0x1000000u;
constexpr ParamSpec kRampParams[] = {
    Local(KI_PARAM_TYPE_LOCAL, "slope", Float(1), kV, 58),
    Local(KI_PARAM_TYPE_LOCAL, "scale", Float(1), kV, 59),
};
constexpr ParamIndices kArg{kRampParams};
template <bool kInS>
KtStatus ramp_shade(ShadeContext &c) noexcept {
  auto &g = *static_cast<KtShaderGlobals *>(c.globals);
  const KtFloat x = kInS ? g.s : g.P[0];
  for (KtFloat &v : g.Co) v = ArgFloat(c.data, kArg("slope")) * x;
  return KI_STATUS_OK;
}
constexpr const char *kRampGlobals[] = {"Co", "s", "P"};
constexpr ShaderSpec kWrappedRamp = {
    .user_name = "test wrapped ramp",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = kV,
    .params = kRampParams,
    .globals = kRampGlobals,
    .default_flags = {1, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<ramp_shade<true>>},
};
constexpr ShaderSpec kSolidRamp = {
    .user_name = "test solid ramp",
    .class_id = KI_SHADER_CLASS_COLOUR,
    .version = kV,
    .params = kRampParams,
    .globals = kRampGlobals,
    .default_flags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0},
    .entries = {.shade = ShadeEntry<ramp_shade<false>>},
};

}  // namespace bump_ramps

KV_SHADER_ENTRIES(test_wrapped_ramp, bump_ramps::kWrappedRamp)
KV_SHADER_ENTRIES(test_solid_ramp, bump_ramps::kSolidRamp)

namespace {

class ColourBumpTest : public QuartzShadersTest {
 protected:
  void SetUp() override {
    QuartzShadersTest::SetUp();
    ASSERT_EQ(KvRegisterShaderSpec(&KV_SHADER(test_wrapped_ramp)), 0u);
    ASSERT_EQ(KvRegisterShaderSpec(&KV_SHADER(test_solid_ramp)), 0u);
    g_ = KiShaderGetGlobals();
    ASSERT_NE(g_, nullptr);
  }
  void TearDown() override {
    if (material_) KiMaterialDestroy(material_);
    if (g_) g_->material = nullptr;
    QuartzShadersTest::TearDown();
  }
  // A flat point at (x, 0, 0) facing +z, s = x, t = 0, tangents along x and y.
  void Place(KtFloat x) {
    g_->P = g_->P_storage;
    g_->N = g_->N_storage;
    g_->dPds = g_->dPds_storage;
    g_->dPdt = g_->dPdt_storage;
    const KtFloat P[3] = {x, 0, 0}, N[3] = {0, 0, 1}, U[3] = {1, 0, 0}, V[3] = {0, 1, 0};
    std::copy(std::begin(P), std::end(P), g_->P);
    std::copy(std::begin(N), std::end(N), g_->N);
    std::copy(std::begin(U), std::end(U), g_->dPds);
    std::copy(std::begin(V), std::end(V), g_->dPdt);
    g_->s = x, g_->t = 0, g_->ds = g_->dt = 0.01f;
    g_->Co[0] = g_->Co[1] = g_->Co[2] = 0.125f;
  }
  // The angle between "N" and the ramp's height-field normal.
  double Error(double tilt) const {
    const double n[3] = {-tilt, 0, 1}, len = std::sqrt(1 + tilt * tilt);
    const double c = (g_->N[0] * n[0] + g_->N[1] * n[1] + g_->N[2] * n[2]) / len;
    return std::acos(std::min(1.0, c));
  }
  // A colour for a bump, which holds it without owning it: the fixture destroys it.
  KtShader Ramp(const char *name, KtFloat slope, KtFloat scale) {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, name);
    EXPECT_NE(s, nullptr);
    if (s) SetFloat(s, "slope", slope), SetFloat(s, "scale", scale);
    return s;
  }
  KtShader Bump(KtShader colour, KtFloat amplitude) {
    KtShader b = Make(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
    EXPECT_NE(b, nullptr);
    if (!b) return nullptr;
    KtData cell = kv_cell_pointer(KI_TYPE_SHADER, colour);
    EXPECT_EQ(KiShaderSetArg(b, "colour shader", &cell), 0u);
    SetFloat(b, "amplitude", amplitude);
    KtData off = kv_cell_boolean(0);
    EXPECT_EQ(KiShaderSetArg(b, "view dependent sampling", &off), 0u);
    return b;
  }
  void Run(KtShader s) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    EXPECT_EQ(KvShaderPerformExecution(s, g_, 3), 0u);
  }
  // The point's globals but "N" are as they were.
  void ExpectPutBack(KtFloat x) {
    EXPECT_EQ(g_->P[0], x);
    EXPECT_EQ(g_->P[1], 0.0f);
    EXPECT_EQ(g_->s, x);
    EXPECT_EQ(g_->t, 0.0f);
    EXPECT_EQ(g_->ds, 0.01f);
    EXPECT_EQ(g_->Co[0], 0.125f) << "the samples' colours do not leak out";
  }
  KtShaderGlobals *g_ = nullptr;
  KtMaterial material_ = nullptr;
};

// Texture space (the wrapped ramp) and object space (the solid ramp), at
// two slopes, two scales and a negative amplitude.
TEST_F(ColourBumpTest, ColourDisplacementFollowsTheHeightFieldNormal) {
  struct Case {
    const char *colour;
    KtFloat slope, scale, amplitude;
  };
  const Case cases[] = {{"test wrapped ramp", 0.8f, 1.0f, 0.5f},
                        {"test wrapped ramp", 2.0f, 0.5f, -1.5f},
                        {"test solid ramp", 0.8f, 1.0f, 0.5f},
                        {"test solid ramp", 3.0f, 2.0f, 0.25f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.colour) + " slope " + std::to_string(c.slope));
    KtShader bump = Bump(Ramp(c.colour, c.slope, c.scale), c.amplitude);
    ASSERT_NE(bump, nullptr);
    for (KtFloat x : {0.0f, 0.3f, 0.7f}) {
      Place(x);
      Run(bump);
      EXPECT_LT(Error(double(c.amplitude) * c.scale * c.slope), 1e-3) << "at " << x;
      ExpectPutBack(x);
      const double length = std::sqrt(double(g_->N[0]) * g_->N[0] + double(g_->N[1]) * g_->N[1] + double(g_->N[2]) * g_->N[2]);
      EXPECT_NEAR(length, 1.0, 1e-6);
    }
  }
}

// A flat colour (or amplitude 0) keeps the direction of "N" in object
// space; in texture space the normal becomes dPds x dPdt turned towards N;
// no colour shader leaves N as it is.
TEST_F(ColourBumpTest, FlatHeightsAndNoColourKeepTheNormal) {
  for (const char *colour : {"test wrapped ramp", "test solid ramp"}) {
    KtShader bump = Bump(Ramp(colour, 0.0f, 1.0f), 0.5f);
    Place(0.5f);
    const KtFloat tilted[3] = {0.6f, 0.0f, 0.8f};
    std::copy(std::begin(tilted), std::end(tilted), g_->N);
    Run(bump);
    const bool texture = std::string(colour) == "test wrapped ramp";
    EXPECT_NEAR(g_->N[0], texture ? 0.0f : 0.6f, 1e-6) << colour;
    EXPECT_NEAR(g_->N[2], texture ? 1.0f : 0.8f, 1e-6) << colour;
  }
  KtShader none = Make(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
  Place(0.5f);
  g_->N[0] = 3, g_->N[2] = 4;  // not unit: untouched, not renormalised
  Run(none);
  EXPECT_EQ(g_->N[0], 3.0f);
  EXPECT_EQ(g_->N[2], 4.0f);
}

// What the uniforms learn: the scaled amplitude, whether the colour is
// wrapped, and nothing in slot 9 (no reference to any thread's globals).
TEST_F(ColourBumpTest, UniformsKeepTheScaledAmplitudeAndNoThreadsGlobals) {
  for (const char *colour : {"test wrapped ramp", "test solid ramp"}) {
    KtShader bump = Bump(Ramp(colour, 1.0f, 4.0f), 0.25f);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(bump)));
    const auto &d = *static_cast<const KtShaderData *>(KiShaderGetData(bump));
    EXPECT_EQ(d.uniforms[3].value.f32, 1.0f) << colour;
    EXPECT_EQ(d.uniforms[1].value.boolean != 0, std::string(colour) == "test wrapped ramp") << colour;
    EXPECT_EQ(d.uniforms[9].value.ptr, nullptr) << colour;
    EXPECT_EQ(d.uniforms[0].value.f[0], 0.0f);
  }
}

// The uniforms take the pixel footprint from the current view: a
// perspective view's 2 x 0.9 x tan(f / max(w, h)), f its angle in radians,
// and an orthographic view's 1.4 x its width / min(w, h).
TEST_F(ColourBumpTest, TheFootprintComesFromTheView) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint from = {0, 0, 6}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  struct Case {
    KtEnum projection;
    double dimension, factor;
    KtEnum orthographic;
  } const cases[] = {
      {KI_VIEW_PROJECTION_PERSPECTIVE, 30, 2 * 0.9 * std::tan(30 * M_PI / 180 / 200), 0},
      {KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4, 1.4 * 4 / 100, 1},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(KiViewSetPinhole(view, from, to, up, c.projection, c.dimension), 0u);
    ASSERT_EQ(KiViewSetResolution(view, 200, 100, 1.0), 0u);
    ASSERT_EQ(KiViewSet(view), 0u);
    ASSERT_FALSE(KI_FAILED(KiViewEvaluate(view)));  // as a render's start leaves it
    KtShader bump = Bump(Ramp("test wrapped ramp", 1.0f, 1.0f), 0.25f);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(bump)));
    const auto &d = *static_cast<const KtShaderData *>(KiShaderGetData(bump));
    EXPECT_TRUE(d.uniforms[8].value.boolean) << c.projection << ": the view is known";
    EXPECT_NEAR(d.uniforms[6].value.f32, c.factor, 1e-6 * c.factor) << c.projection;
    EXPECT_EQ(d.uniforms[7].value.n32, c.orthographic) << c.projection;
  }
}

// A "wrapped image" colour is sampled one texel apart: aspect ratio x
// scale / x resolution in s and scale / y resolution in t (a resolution 0,
// no image, counting as 1), evaluated fully. The image is a float ramp
// 0.8 u across, so the colour rises 0.8 / (aspect x scale) per unit of s
// and the bump tilts N by amplitude x scale times that.
TEST_F(ColourBumpTest, WrappedImagesAreSampledATexelApart) {
  const struct {
    KtNat32 x, y;
    KtFloat aspect, scale, texel_s, texel_t;
  } cases[] = {{200, 100, 2.0f, 0.5f, 0.005f, 0.005f}, {0, 0, 2.0f, 0.5f, 1.0f, 0.5f}, {400, 50, 1.0f, 1.0f, 0.0025f, 0.02f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " x " + std::to_string(c.y));
    KtImage *ramp = nullptr;
    if (c.x) {
      ramp = KiHDRIImageCreate();
      ASSERT_NE(ramp, nullptr);
      ramp->Width = c.x, ramp->Height = c.y;
      ASSERT_EQ(KiImageAllocateData(ramp), 0u);
      for (KtNat32 row = 0; row < c.y; ++row)
        for (KtNat32 i = 0; i < c.x; ++i)
          for (int k = 0; k < 3; ++k)
            reinterpret_cast<KtFloat *>(static_cast<char *>(ramp->Data) + size_t(row) * ramp->RowOffset)[3 * i + k] =
                0.8f * (KtFloat(i) + 0.5f) / KtFloat(c.x);
    }
    KtShader image = Make(KI_SHADER_CLASS_COLOUR, "wrapped image");
    ASSERT_NE(image, nullptr);
    SetFloat(image, "scale", c.scale);
    SetFloat(image, "aspect ratio", c.aspect);
    const KtData source = kv_cell_pointer(KI_TYPE_POINTER, ramp);
    ASSERT_EQ(KiShaderSetArg(image, "image", &source), 0u);
    KtShader bump = Bump(image, 0.5f);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(bump)));
    const auto &d = *static_cast<const KtShaderData *>(KiShaderGetData(bump));
    EXPECT_TRUE(d.uniforms[1].value.boolean) << "wrapped";
    EXPECT_TRUE(d.uniforms[2].value.boolean) << "texel steps known";
    EXPECT_FLOAT_EQ(d.uniforms[4].value.f32, c.texel_s);
    EXPECT_FLOAT_EQ(d.uniforms[5].value.f32, c.texel_t);
    EXPECT_FLOAT_EQ(d.uniforms[3].value.f32, 0.5f * c.scale);
    Place(0.25f);
    Run(bump);
    EXPECT_LT(Error(c.x ? 0.5 * c.scale * 0.8 / (c.aspect * c.scale) : 0.0), 1e-3) << "no image: black, N flat";
    EXPECT_EQ(g_->s, 0.25f);
    EXPECT_EQ(g_->ds, 0.01f);
    const KtData none = kv_cell_pointer(KI_TYPE_POINTER, nullptr);  // the image is ours: the shader lets go first
    ASSERT_EQ(KiShaderSetArg(image, "image", &none), 0u);
    KiShaderReset(image);
    if (ramp) KiImageDestroy(ramp);
  }
}

// "link to colour" bumps by the material's own colour, as "colour
// displacement" does with that colour given; changing the colour's scale
// changes the bump at once (what it learnt is not kept stale); a material
// without a colour leaves N alone.
TEST_F(ColourBumpTest, LinkToColourFollowsTheMaterialsColour) {
  KtShader link = Make(KI_SHADER_CLASS_DISPLACEMENT, "link to colour");
  ASSERT_NE(link, nullptr);
  SetFloat(link, "amplitude", 0.5f);
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiShaderSetArg(link, "view dependent sampling", &off), 0u);
  material_ = KiMaterialCreate();
  ASSERT_NE(material_, nullptr);
  g_->material = material_;
  Place(0.3f);
  Run(link);
  EXPECT_EQ(g_->N[0], 0.0f) << "no colour: N unchanged";
  EXPECT_EQ(g_->N[2], 1.0f);
  for (const char *colour : {"test wrapped ramp", "test solid ramp"}) {
    SCOPED_TRACE(colour);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material_, KI_SHADER_CLASS_COLOUR, colour), 0u);
    KtShader ramp = KiMaterialGetShader(material_, KI_SHADER_CLASS_COLOUR);
    ASSERT_NE(ramp, nullptr);
    SetFloat(ramp, "slope", 0.8f);
    for (KtFloat scale : {1.0f, 2.5f, 0.5f}) {
      SetFloat(ramp, "scale", scale);
      Place(0.3f);
      Run(link);
      EXPECT_LT(Error(0.5 * scale * 0.8), 1e-3) << "scale " << scale;
      ExpectPutBack(0.3f);
    }
  }
}

}  // namespace
