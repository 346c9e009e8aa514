// "wrapped brick formation": which face a point falls on and the (s, t)
// its sub-shader sees there, bond by bond, worked out by hand from the
// bonds' sizes; one selector per brick, the noise of the brick's place;
// black where a face has no shader and for sizes that are no positive
// numbers; its record as the sizes give it; a sub-shader that leads back
// to the formation refused; and the same picture from 1 and 8 render
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "cobalt_fixture.h"
#include "ki/shading_texture.h"
#include "shaders/cobalt/composite/brick_formation.h"
#include "support/povray_scene.h"
#include "support/shader_prototypes.h"

namespace {

// Colour probes a formation runs on its faces: Co = (s, t, its "mark"),
// and one with a "selector" whose Co is (s, t, selector).
KtStatus ProbeFace(KtShaderPrototype, void *globals, KtShaderData *d, void *) {
  auto &g = *static_cast<KtShaderGlobals *>(globals);
  g.Co[0] = g.s, g.Co[1] = g.t, g.Co[2] = d ? d->args[0].value.f32 : -1;
  return 0;
}

class BrickFormationTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    const velum_test::PrototypeExtras colour{.globals = {"Co", "s", "t"}, .capabilities = {KI_SHADER_CAPABILITY_COLOUR}};
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "face probe", {0x7050300u},
                                            {{"mark", kv_cell_float(0)}}, &ProbeFace, colour),
              0u);
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_COLOUR, "selector probe", {0x7050300u},
                                            {{"selector", kv_cell_float(0)}}, &ProbeFace, colour),
              0u);
  }
  KtShader Probe(const char *name, float mark = 0) {
    KtShader p = Make(KI_SHADER_CLASS_COLOUR, name);
    SetFloat(p, std::string(name) == "face probe" ? "mark" : "selector", mark);
    return p;
  }
  // A formation of the bond with a side probe marked 1 and an end probe marked 2.
  KtShader Formation(KtNat32 bond, bool side = true, bool end = true) {
    KtShader f = Make(KI_SHADER_CLASS_COLOUR, "wrapped brick formation");
    Set(f, "bond", kv_cell_enum(bond));
    if (side) Set(f, "brick side shader", kv_cell_pointer(KI_TYPE_SHADER, Probe("face probe", 1)));
    if (end) Set(f, "brick end shader", kv_cell_pointer(KI_TYPE_SHADER, Probe("face probe", 2)));
    return f;
  }
  // Co at (s, t), which starts as a colour no face gives.
  static KtShaderGlobals &At(KtShader f, float s, float t) {
    KtShaderGlobals &g = *KiShaderGetGlobals();
    g.s = s, g.t = t, g.ds = g.dt = 0.001f;
    g.Co[0] = g.Co[1] = g.Co[2] = 7;
    EXPECT_EQ(KvShaderPerformExecution(f, &g, KI_SHADER_ENTRY_FULL), 0u);
    return g;
  }
  static const KtBrickFormation &Record(KtShader f) {
    return *static_cast<const KtBrickFormation *>(KvShaderGetData(f)->uniforms[2].value.ptr);
  }
};

// Defaults: w 1, h 0.5, d 0.7, so courses 0.5 high (rowlock 0.7), a
// Flemish repeat of 1.7 (stretcher 1 / 1.7 of it), a rowlock repeat of 1.5.
TEST_F(BrickFormationTest, EachBondPutsThePointOnItsFaceAtItsPlace) {
  struct Case {
    KtNat32 bond;
    float s, t;
    int face;          // 1 side, 2 end
    float fs, ft;      // what the face's shader sees
    float scale = 1;
  } cases[] = {
      {1, 0.25f, 0.1f, 1, 0.25f, 0.2f},       // course 0: joints at whole s
      {1, 0.25f, 0.6f, 1, 0.75f, 0.2f},       // course 1: shifted half a brick
      {1, 1.3f, 0.6f, 1, 0.8f, 0.2f},
      {1, -0.25f, 0.1f, 1, -0.25f, 0.2f},     // negative s: the face's s runs down to -1
      {1, 0.5f, 0.2f, 1, 0.25f, 0.2f, 2},     // scale 2 doubles the bricks
      {5, 0.25f, 0.6f, 1, 0.25f, 0.2f},       // stack: no shift
      {2, 0.1f, 0.1f, 2, 0.1f / 0.7f + 0.5f, 0.2f},  // common: course 0 of headers
      {2, 0.1f, 0.6f, 1, 0.6f, 0.2f},
      {2, 0.1f, 1.1f, 1, 0.1f, 0.2f},
      {2, 0.1f, 2.6f, 2, 0.1f / 0.7f + 0.5f, 0.2f},  // course 5: headers again
      {4, 0.1f, 0.1f, 2, 0.1f / 0.7f + 0.5f, 0.2f},  // English: even courses of headers
      {4, 0.1f, 0.6f, 1, 0.6f, 0.2f},
      {4, 0.1f, 1.1f, 2, 0.1f / 0.7f + 0.5f, 0.2f},
      {3, 0.5f, 0.1f, 1, 0.5f, 0.2f},         // Flemish: the stretcher's middle
      {3, 1.35f, 0.1f, 2, 0.5f, 0.2f},        // and the header's
      {3, 0.5f, 0.6f, 2, 0.5f, 0.2f},         // course 1 shifted half a repeat
      {6, 0.5f, 0.35f, 1, 0.5f, 0.5f},        // rowlock: courses of 0.7
      {6, 1.25f, 0.07f, 2, 0.1f, 0.5f},       // its header turned: s across the course
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "bond " << c.bond << " at " << c.s << ", " << c.t);
    KtShader f = Formation(c.bond);
    SetFloat(f, "scale", c.scale);
    ASSERT_EQ(KiShaderReset(f), 0u);
    const KtShaderGlobals &g = At(f, c.s, c.t);
    EXPECT_EQ(g.Co[2], float(c.face));
    EXPECT_NEAR(g.Co[0], c.fs, 2e-6);
    EXPECT_NEAR(g.Co[1], c.ft, 2e-6);
    EXPECT_EQ(g.s, c.s) << "the caller's s and t come back";
    EXPECT_EQ(g.t, c.t);
  }
}

// A sub-shader with a "selector" gets KiNoise2 of its brick's place,
// clamped to 0 to 1, the same at every point of the brick; one without it
// is run as it is.
TEST_F(BrickFormationTest, EveryPointOfABrickGetsTheBricksSelector) {
  KtShader f = Make(KI_SHADER_CLASS_COLOUR, "wrapped brick formation");
  Set(f, "brick side shader", kv_cell_pointer(KI_TYPE_SHADER, Probe("selector probe", 0.123f)));
  ASSERT_EQ(KiShaderReset(f), 0u);
  EXPECT_EQ(Record(f).side_has_selector, 1);
  EXPECT_EQ(Record(f).end_has_selector, 0);
  // Course 1 (row 1) shifts by half: brick 2 spans s from 1.5 to 2.5.
  const double want = std::clamp(KiNoise2(2.0 * double(11.7f) * 1.0, double(1.0f * 11.7f * 0.5f)), 0.0f, 1.0f);
  for (float s : {1.51f, 1.9f, 2.2f, 2.49f}) EXPECT_FLOAT_EQ(At(f, s, 0.7f).Co[2], float(want)) << s;
  // Below t = 0 the rows count down from 0 and the noise moves by 48.392.
  const double below = std::clamp(KiNoise2(0.0, double(1.0f * 11.7f * 0.5f + 48.392f)), 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(At(f, 0.3f, -0.2f).Co[2], float(below));
  std::set<float> seen;
  for (int b = 0; b < 12; ++b) {
    const float n = At(f, b + 0.5f, 0.25f).Co[2];
    EXPECT_GE(n, 0.0f);
    EXPECT_LE(n, 1.0f);
    seen.insert(n);
  }
  EXPECT_GE(seen.size(), 8u) << "bricks differ";
  KtShader plain = Formation(1, true, false);
  ASSERT_EQ(KiShaderReset(plain), 0u);
  EXPECT_EQ(At(plain, 2.2f, 0.7f).Co[2], 1.0f) << "no selector: the mark stays";
}

// Faces without a shader, a formation with none and sizes that are no
// positive numbers shade black; a width so small that the side fraction
// rounds to nothing makes it 1 with both inverses 1 (never left unset).
TEST_F(BrickFormationTest, MissingFacesAndBadSizesShadeBlack) {
  KtShader headers_missing = Formation(2, true, false);
  ASSERT_EQ(KiShaderReset(headers_missing), 0u);
  EXPECT_EQ(At(headers_missing, 0.1f, 0.1f).Co[2], 0.0f) << "a header course";
  EXPECT_EQ(At(headers_missing, 0.1f, 0.6f).Co[2], 1.0f) << "a stretcher course";
  KtShader none = Formation(3, false, false);
  ASSERT_EQ(KiShaderReset(none), 0u);
  for (float s : {0.5f, 1.35f}) {
    const KtShaderGlobals &g = At(none, s, 0.1f);
    EXPECT_EQ(g.Co[0] + g.Co[1] + g.Co[2], 0.0f) << s;
  }
  for (const char *size : {"brick width", "brick height", "brick depth"}) {
    KtShader f = Formation(3);
    SetFloat(f, size, 0);
    ASSERT_EQ(KiShaderReset(f), 0u);
    const KtShaderGlobals &g = At(f, 0.5f, 0.1f);
    EXPECT_EQ(g.Co[0] + g.Co[1] + g.Co[2], 0.0f) << size;
  }
  KtShader thin = Formation(3);
  SetFloat(thin, "brick width", 1e-8f);
  ASSERT_EQ(KiShaderReset(thin), 0u);
  const KtBrickFormation &r = Record(thin);
  EXPECT_EQ(r.side_fraction, 1.0f);
  EXPECT_EQ(r.inverse_side_fraction, 1.0f);
  EXPECT_EQ(r.inverse_end_fraction, 1.0f);
  const KtShaderGlobals &g = At(thin, 0.3f, 2.3f);
  EXPECT_TRUE(std::isfinite(g.Co[0]) && std::isfinite(g.Co[1])) << "every point on a stretcher";
  EXPECT_EQ(g.Co[2], 1.0f);
}

// The record of the defaults, bond by bond: the fields the bonds leave
// alone read 0.
TEST_F(BrickFormationTest, RecordHoldsTheBondsSizes) {
  struct Case {
    KtNat32 bond;
    float course, pair, side;
    KtInt32 period, parameter;
  } cases[] = {{1, 0.5f, 1.7f, 1 / 1.7f, 0, 2}, {2, 0.5f, 1.7f, 1 / 1.7f, 5, 1}, {3, 0.5f, 1.7f, 1 / 1.7f, 0, 0},
               {4, 0.5f, 1.7f, 1 / 1.7f, 2, 1}, {5, 0.5f, 1.7f, 1 / 1.7f, 0, 1}, {6, 0.7f, 1.5f, 1 / 1.5f, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.bond);
    KtShader f = Formation(c.bond);
    ASSERT_EQ(KiShaderReset(f), 0u);
    const KtBrickFormation &r = Record(f);
    EXPECT_FLOAT_EQ(r.inverse_width, 1);
    EXPECT_FLOAT_EQ(r.inverse_depth, 1 / 0.7f);
    EXPECT_FLOAT_EQ(r.short_side, 0.5f);
    EXPECT_FLOAT_EQ(r.course_height, c.course);
    EXPECT_FLOAT_EQ(r.inverse_course_height, 1 / c.course);
    EXPECT_FLOAT_EQ(r.inverse_pair_length, 1 / c.pair);
    EXPECT_FLOAT_EQ(r.side_fraction, c.side);
    EXPECT_FLOAT_EQ(r.inverse_side_fraction, 1 / c.side);
    EXPECT_NEAR(r.inverse_end_fraction, 1 / (1 - double(c.side)), 1e-5);
    EXPECT_EQ(r.header_period, c.period);
    EXPECT_EQ(r.course_parameter, c.parameter);
    EXPECT_EQ(r.bond, KtInt32(c.bond));
    const KtShaderData &d = *KvShaderGetData(f);
    EXPECT_EQ(r.side_shader, d.uniforms[3].value.ptr);
    EXPECT_EQ(r.end_shader, d.uniforms[4].value.ptr);
    EXPECT_NE(r.side_shader, Get(f, "brick side shader").value.ptr) << "the instance's own copy";
  }
}

// A side shader that holds the formation would reset and shade without
// end: it is refused (by the set, or by the uniforms with their status),
// and the formation still shades, black on that face.
TEST_F(BrickFormationTest, ASideShaderLeadingBackIsRefused) {
  KtShader f = Formation(1, false, true);
  KtShader layered = Make(KI_SHADER_CLASS_COLOUR, "layered");
  Set(layered, "base shader", kv_cell_pointer(KI_TYPE_SHADER, f));
  const KtData back = kv_cell_pointer(KI_TYPE_SHADER, layered);
  const KtStatus set = KiShaderSetArg(f, "brick side shader", &back);
  const KtStatus reset = KiShaderReset(f);
  EXPECT_TRUE(KI_FAILED(set) || KI_FAILED(reset));
  EXPECT_EQ(Record(f).side_shader, nullptr);
  const KtShaderGlobals &g = At(f, 0.25f, 0.1f);
  EXPECT_EQ(g.Co[0] + g.Co[1] + g.Co[2], 0.0f);
}

namespace pov = velum_test::povray;

class BrickFormationThreadsTest : public BrickFormationTest {};

// A wall whose stretchers are a random image of three plain colours,
// chosen per brick by the selector, its headers grey (Flemish bond):
// workers shade their own copies, a single render thread the instance's,
// and the pictures are the same byte for byte.
TEST_F(BrickFormationThreadsTest, OneAndEightThreadsDrawTheSamePicture) {
  constexpr unsigned kW = 96, kH = 72;
  KtShader images = Make(KI_SHADER_CLASS_COLOUR, "wrapped random image");
  const float colours[3][3] = {{0.7f, 0.2f, 0.1f}, {0.5f, 0.3f, 0.2f}, {0.8f, 0.5f, 0.3f}};
  for (int i = 0; i < 3; ++i) {
    KtShader plain = Make(KI_SHADER_CLASS_COLOUR, "plain");
    Set(plain, "colour", kv_cell_triple(KI_TYPE_COLOUR, colours[i][0], colours[i][1], colours[i][2]));
    Set(images, ("image " + std::to_string(i + 1) + " shader").c_str(), kv_cell_pointer(KI_TYPE_SHADER, plain));
  }
  KtShader grey = Make(KI_SHADER_CLASS_COLOUR, "plain");
  Set(grey, "colour", kv_cell_triple(KI_TYPE_COLOUR, 0.4f, 0.4f, 0.4f));
  KtShader wall = Make(KI_SHADER_CLASS_COLOUR, "wrapped brick formation");
  Set(wall, "bond", kv_cell_enum(3));
  SetFloat(wall, "scale", 0.25f);
  Set(wall, "brick side shader", kv_cell_pointer(KI_TYPE_SHADER, images));
  Set(wall, "brick end shader", kv_cell_pointer(KI_TYPE_SHADER, grey));
  KtShader space = Make(KI_SHADER_CLASS_TEXTURE_SPACE, "arbitrary plane");
  Set(space, "normal vector", kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 1));
  Set(space, "up", kv_cell_triple(KI_TYPE_VECTOR, 0, 1, 0));
  pov::MatteScene scene;
  const float low[3] = {-2, -1.5f, -0.01f}, high[3] = {2, 1.5f, 0}, lamp[3] = {1, 2, 6};
  ASSERT_EQ(scene.Add(pov::Box(low, high), wall, "", space), 0u);
  ASSERT_EQ(scene.Light(lamp, 1, 0x10000, low, high), 0u);
  const pov::Camera camera{{0, 0, 5}, {0, 0, 0}, 40, kW, kH};
  ASSERT_EQ(scene.View(camera, true), 0u);
  pov::Picture one, eight;
  ASSERT_EQ(pov::RenderFullTracer(camera, 1, &one), 0u);
  ASSERT_EQ(pov::RenderFullTracer(camera, 8, &eight), 0u);
  ASSERT_EQ(one.rgb.size(), size_t(kW) * kH * 3);
  EXPECT_EQ(one.rgb, eight.rgb);
  std::set<int> reds;
  for (size_t i = 0; i < one.rgb.size(); i += 3) reds.insert(one.rgb[i] / 8);
  EXPECT_GE(reds.size(), 4u) << "several brick colours and the headers show";
}

}  // namespace
