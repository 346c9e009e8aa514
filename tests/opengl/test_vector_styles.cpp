// The "real time vector" and "real time shaded and vector" render styles:
// their parameters against tables written here from the styles'
// definitions (name, type, default, version, uid), their uniform counts,
// the edge masks the combined style derives from "visible edges", the
// bracket of saved controls (every control set to a random value first
// reads back after a render, type included), and the vector display's
// picture: a square's outline in the edge colour on the background.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/control.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/opengl.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "ki/wireframe.h"
#include "ki/driver_ids.h"
#include "opengl/gl_image_engine.h"
#include "opengl/style_checks.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace vector_styles {

// One expected parameter of a style. The position of a row matters as well as its fields: the
// table test walks the style's parameters in insertion order and compares entry i with row i.
struct Row {
  const char *name;
  KtNat32 type;
  // One double column serves every type in the tables: a boolean 1, an enum 2, the mask 0x400202
  // and the float 0.005. Integers of this size are exact in a double.
  double fallback;
  KtNat32 version, uid;
};
constexpr KtNat32 B = KI_TYPE_BOOLEAN, E = KI_TYPE_ENUM, F = KI_TYPE_FLOAT, N = KI_TYPE_NAT32, D = KI_TYPE_DOUBLE,
                  C = KI_TYPE_COLOUR, M = KI_TYPE_BITFIELD;
// The uids run without a gap from 58 to 73, sixteen rows, and that count is also the argument
// count expected of the style.
const Row kVector[] = {
    {"show all edges", B, 1, 0x07000300, 58},          {"default edge colour", C, 0, 0x07000300, 59},
    {"vary edge colour", B, 0, 0x07000300, 60},        {"show lighting", B, 0, 0x07000300, 61},
    {"edge include mask", M, 0, 0x07060300, 62},       {"edge exclude mask", M, 0, 0x07060300, 63},
    {"background quality", E, 2, 0x07000300, 64},      {"save model memory", B, 1, 0x07000300, 65},
    {"precompile geometry", B, 1, 0x07000300, 66},     {"preserve original geometry", B, 0, 0x07000300, 67},
    {"maximum background texture size", N, 256, 0x07000300, 68}, {"faceting quality", E, 0, 0x07000300, 69},
    {"use primitive facet refinements", B, 0, 0x08030300, 70},   {"stereo distance factor", D, 1.0, 0x08030300, 71},
    {"stereo 3D factor", D, 1.0, 0x08030300, 72},      {"low polygon threshold", N, 20, 0x07000300, 73},
};
// 41 rows with uids 58 to 98. "ambient occlusion quality" stands here twice, as uid 89 and, with
// an older version word, as uid 98. The older one must stay last, because the table test leaves
// out exactly the final row when it compares the listed parameters.
const Row kCombined[] = {
    {"show shaded", B, 1, 0x07060300, 58},
    {"show vectors", B, 1, 0x07060300, 59},
    {"edge mode", B, 0, 0x07060300, 60},
    {"hidden line", B, 1, 0x07060300, 61},
    {"textures", B, 1, 0x07060300, 62},
    {"transparency", B, 1, 0x07060300, 63},
    {"lighting", B, 1, 0x07060300, 64},
    {"shadows", E, 0, 0x07060300, 65},
    {"programmable shading", B, 0, 0x07060300, 66},
    {"transparency quality", E, 2, 0x07060300, 67},
    {"save model memory", B, 1, 0x07060300, 68},
    {"precompile geometry", B, 1, 0x07060300, 69},
    {"soft shadows", B, 0, 0x08010300, 70},
    {"maximum texture size", N, 64, 0x07060300, 71},
    {"maximum background texture size", N, 256, 0x07060300, 72},
    {"clamp image textures", B, 0, 0x07060300, 73},
    {"maximum image texture size", N, 64, 0x07060300, 74},
    {"faceting quality", E, 2, 0x07060300, 75},
    {"use primitive facet refinements", B, 0, 0x08030300, 76},
    {"shadow filter size", N, 5, 0x08010300, 77},
    {"penumbra width", N, 5, 0x08010300, 78},
    {"shadow map bias", F, 0.005, 0x08020300, 79},
    {"shadow gradient clamp", F, 85.0, 0x08020300, 80},
    {"default edge colour", C, 0, 0x07060300, 81},
    {"vary edge colour", B, 0, 0x07060300, 82},
    {"preserve original geometry", B, 0, 0x07060300, 83},
    {"visible edges", M, 0x400202, 0x07060300, 84},
    {"add edges", B, 0, 0x07060300, 85},
    {"ambient occlusion mode", E, 0, 0x08020300, 86},
    {"ambient occlusion radius", F, 0.2, 0x08020300, 87},
    {"ambient occlusion contrast", F, 1.25, 0x08020300, 88},
    {"ambient occlusion quality", E, 1, 0x08030300, 89},
    {"ambient occlusion display", E, 1, 0x08020300, 90},
    {"ambient occlusion blur radius", F, 1.0, 0x08020300, 91},
    {"ambient occlusion tile border", F, 0.25, 0x08030300, 92},
    {"environment light quality", N, 2, 0x08030300, 93},
    {"environment light max angle", F, 35.0, 0x08030300, 94},
    {"environment light intensity", F, 1.0, 0x08030300, 95},
    {"stereo distance factor", D, 1.0, 0x08030300, 96},
    {"stereo 3D factor", D, 1.0, 0x08030300, 97},
    {"ambient occlusion quality", E, 1, 0x08020300, 98},
};

// The controls either style's prerender saves, with their types.
struct Watched {
  // The type picks both the kind of random value that is stored and the way the value is compared
  // afterwards.
  KtNat32 control, type;
};
// The order is free, but a value is remembered by its index here, so the loop that saves and the
// loop that compares must both walk this same table. It also fixes which random numbers each
// control receives.
const Watched kWatched[] = {
    {KI_CONTROL_OPENGL_TEXTURES, B}, {KI_CONTROL_OPENGL_TEXTURE_COORDINATES, B}, {KI_CONTROL_OPENGL_TRANSPARENCY, E},
    {KI_CONTROL_OPENGL_TEXTURE_QUALITY, E}, {KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL, E}, {KI_CONTROL_OPENGL_LIGHTING, E},
    {KI_CONTROL_OPENGL_LIGHTING_ACCURACY, E}, {KI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, N},
    {KI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, N}, {KI_CONTROL_OPENGL_BACKGROUND_QUALITY, E},
    {KI_CONTROL_OPENGL_DRAW_MODE, E}, {KI_CONTROL_OPENGL_COLOUR_QUALITY, E}, {KI_CONTROL_OPENGL_GEOMETRY_CACHE, E},
    {KI_CONTROL_OPENGL_FACETING_QUALITY, E}, {KI_CONTROL_OPENGL_FACET_REFINEMENTS, B},
    {KI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, N}, {KI_CONTROL_OPENGL_SHADOWS, E}, {KI_CONTROL_OPENGL_SHADOW_DEPTH, E},
    {KI_CONTROL_OPENGL_SPARE_SWITCH, B}, {KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, B},
    {KI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, N}, {KI_CONTROL_SHADING_AA_MODE, M},
    {KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, B}, {KI_CONTROL_OPENGL_MIPMAPPING, B},
    {KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, E}, {KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR, C},
    {KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY, B}, {KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK, M},
    {KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, M}, {KI_CONTROL_OPENGL_OVERLAY_OPTION, B},
    {KI_CONTROL_OPENGL_POLYGON_OFFSET, E}, {KI_CONTROL_OPENGL_SOFT_SHADOWS, B},
    {KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, N}, {KI_CONTROL_OPENGL_PENUMBRA_WIDTH, N},
    {KI_CONTROL_OPENGL_SHADOW_MAP_BIAS, F}, {KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP, F}, {KI_CONTROL_OPENGL_AO_MODE, E},
    {KI_CONTROL_OPENGL_AO_RADIUS, F}, {KI_CONTROL_OPENGL_AO_CONTRAST, F}, {KI_CONTROL_OPENGL_AO_QUALITY, E},
    {KI_CONTROL_OPENGL_AO_DISPLAY, E}, {KI_CONTROL_OPENGL_AO_BLUR_RADIUS, F}, {KI_CONTROL_OPENGL_AO_TILE_BORDER, F},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, N}, {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE, F},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY, F}, {KI_CONTROL_OPENGL_STEREO_DISTANCE_FACTOR, D},
    {KI_CONTROL_OPENGL_STEREO_3D_FACTOR, D}, {KI_CONTROL_OPENGL_HOLD_IMAGE, B}, {KI_CONTROL_OPENGL_CLEAR_MASK, M},
};

// Reads a control through a zeroed cell. A failed read is reported against the control's id but
// does not stop the test, since a function that returns a value cannot use the ASSERT macros.
KtData Get(KtNat32 id) {
  KtData d{};
  EXPECT_EQ(KiControlGet(id, &d), 0u) << std::hex << id;
  return d;
}

// The test parameter: a style's name and what is expected of it. The tables differ in length, so a
// row pointer and a count are kept instead of an array.
struct Style {
  const char *name;
  const Row *rows;
  size_t count;
  // Besides being checked, this number tells the two styles apart in the tests below: 26 is the
  // vector style, 52 the combined one. A change to a style's uniform count has to be followed in
  // those comparisons too.
  KtNat32 uniforms;
};
const Style kStyles[] = {{"real time vector", kVector, std::size(kVector), 26},
                         {"real time shaded and vector", kCombined, std::size(kCombined), 52}};

// GoogleTest finds this by argument-dependent lookup and prints the style's name in failure
// messages; without it the struct would be shown as raw bytes.
void PrintTo(const Style &s, std::ostream *os) { *os << '"' << s.name << '"'; }

class VectorStyleTest : public ::testing::TestWithParam<Style> {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    KtDouble volume[6];
    engine_.StartFacingZ(kSize, 10, 2, volume);
    // A fatal assertion inside StartFacingZ returns only from that helper, so the failure has to
    // be looked up here before a style is created on an engine that did not start.
    if (HasFatalFailure()) return;
    style_ = KiInterfaceCreate(GetParam().name);
    ASSERT_NE(style_, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped the test or failed part way, so both the
    // engine and the style may be absent. The style is destroyed while the engine still runs.
    if (!engine_.up) return;
    if (style_) KiShaderDestroy(style_);
    engine_.Stop();
  }
  // The value is taken by copy so that a temporary cell can be passed and still have an address
  // for the call. The assertion returns from Arg alone: a failure marks the test as failed, but
  // the lines after the call still run.
  void Arg(const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(style_, name, &value), 0u) << name; }
  KtShaderData &Data() { return *static_cast<KtShaderData *>(KiShaderGetData(style_)); }

  static constexpr KtNat32 kSize = 64;
  velum_test::GLImageEngine engine_;
  KtShader style_ = nullptr;
};

TEST_P(VectorStyleTest, TheParametersAreTheStylesTableFieldByField) {
  const Style &style = GetParam();
  // The checks of the style's class live in a helper, so a fatal failure there must be asked for
  // before the prototype is used.
  velum_test::ExpectRealTimeStyleClass(style_);
  if (HasFatalFailure()) return;
  KtShaderPrototype p = KiShaderGetShaderPrototype(style_);
  KtData out{};
  ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_PARAMETERS, nullptr, &out), 0u);
  auto *params = static_cast<KtCollection>(out.value.ptr);
  KtNat32 count = 0;
  ASSERT_EQ(KiCollectionGetCount(params, KI_INDEX_INSERTION, &count), 0u);
  // The combined table is recognised by its length. Its 41 rows give 40 listed parameters, while
  // the argument count checked at the end is still 41, as the older entry keeps an argument of its
  // own. For the vector style both numbers are 16.
  const bool history = style.count == std::size(kCombined);  // the older "ambient occlusion quality" is its history's
  ASSERT_EQ(count, style.count - (history ? 1 : 0));
  for (KtNat32 i = 0; i < count; ++i) {
    const Row &want = style.rows[i];
    SCOPED_TRACE(testing::Message() << i << " \"" << want.name << "\"");
    void *element = nullptr;
    // Elements are fetched by insertion index, so a parameter that is present but out of place
    // fails here too.
    ASSERT_EQ(KiCollectionGetElement(params, KI_INDEX_INSERTION, i, &element), 0u);
    auto d = static_cast<KtParameterDef>(element);
    velum_test::ExpectStyleParameter(d, want.name, want.type, want.fallback, want.version, want.uid);
  }
  EXPECT_EQ(Data().arg_count, style.count);
  EXPECT_EQ(Data().uniform_count, style.uniforms);
}

TEST_P(VectorStyleTest, EveryControlTheRenderTouchesIsGivenBack) {
  // The fixed seed makes each run store the same values, so a failure can be repeated.
  std::mt19937 random(1071);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // The two low bits of the round go through all four on and off pairs: rounds 0 to 3 give
    // (0,0), (1,0), (0,1), (1,1). The combined style also turns on hidden line in round 3, where
    // both its faces and its vectors are shown. The switches differ by style because the argument
    // names do.
    if (GetParam().uniforms == 52) {
      Arg("show shaded", kv_cell_boolean(KtBoolean(round & 1)));
      Arg("show vectors", kv_cell_boolean(KtBoolean(round >> 1)));
      Arg("hidden line", kv_cell_boolean(KtBoolean(round == 3)));
    } else {
      Arg("show all edges", kv_cell_boolean(KtBoolean(round & 1)));
      Arg("show lighting", kv_cell_boolean(KtBoolean(round >> 1)));
    }
    std::vector<KtData> held;
    for (const Watched &w : kWatched) {
      // A control may refuse a random value, so up to twenty are tried and the first one accepted
      // stays. If all are refused the control keeps what it had, which is still a valid value to
      // compare with.
      for (int attempt = 0; attempt < 20; ++attempt) {
        KtData v{};
        switch (w.type) {
          case KI_TYPE_FLOAT: v = kv_cell_float(std::uniform_real_distribution<float>(0.2f, 0.9f)(random)); break;
          case KI_TYPE_DOUBLE: v = kv_cell_double(std::uniform_real_distribution<double>(0.6, 1.9)(random)); break;
          case KI_TYPE_BOOLEAN: v = kv_cell_boolean(KtBoolean(random() & 1)); break;
          // 0xF7E leaves bits 0 and 7 and everything above bit 11 clear in the random masks.
          case KI_TYPE_BITFIELD: v = kv_cell_word(w.type, KtNat32(random() & 0xF7E)); break;
          // The blue component is 0, 0.25, 0.5 or 0.75, and like the other two it is exact in a
          // float, so the comparison after the render needs no tolerance.
          case KI_TYPE_COLOUR: v = kv_cell_triple(w.type, 0.25f, 0.5f, float(random() % 4) / 4); break;
          // Multiples of 32 from 32 to 224.
          case KI_TYPE_NAT32: v = kv_cell_nat32(KtNat32(1 + random() % 7) * 32); break;
          default: v = kv_cell_enum(KtNat32(random() % 4)); break;
        }
        if (w.control == KI_CONTROL_OPENGL_HOLD_IMAGE) v = kv_cell_boolean(0);  // the frame goes to the image
        // Fixed for each round. The random mask above could not produce 3, as its bit 0 is
        // cleared.
        if (w.control == KI_CONTROL_OPENGL_CLEAR_MASK) v = kv_cell_word(w.type, 3);
        if (KiControlSet(w.control, &v) == KI_STATUS_OK) break;
      }
      // What is kept is the control's own reading and not the value passed in, so the comparison
      // holds whatever the control made of the value, or if none was accepted.
      held.push_back(Get(w.control));
    }
    // The whole bracket runs inside this one call: the style changes the controls, draws, and must
    // have put them back by the time it returns.
    ASSERT_EQ(KiRenderStyleExecute(style_), 0u);
    for (size_t i = 0; i < std::size(kWatched); ++i) {
      SCOPED_TRACE(testing::Message() << "control 0x" << std::hex << kWatched[i].control);
      const KtData now = Get(kWatched[i].control);
      // The type is compared separately because a control could come back with an equal number
      // stored as another type.
      EXPECT_EQ(now.type, held[i].type);
      // A double needs its full width and a colour its three floats. All other types, floats among
      // them, are compared through the 32-bit member, so the value must come back exactly.
      if (now.type == KI_TYPE_DOUBLE) EXPECT_EQ(now.value.f64, held[i].value.f64);
      else if (now.type == KI_TYPE_COLOUR)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(now.value.f[k], held[i].value.f[k]);
      else EXPECT_EQ(now.value.n32, held[i].value.n32);
    }
  }
}

// A unit square facing the viewer drawn as edges: its outline carries the
// edge colour, its inside and the rest the background.
TEST_P(VectorStyleTest, TheOutlineIsDrawnInTheEdgeColour) {
  // Four corners at plus and minus 0.5, counter-clockwise when seen from positive z.
  const KtFloat at[] = {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, 0.5f, 0.5f, 0, -0.5f, 0.5f, 0};
  const KtNat32 corners = 4, indices[] = {0, 1, 2, 3}, id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, at);
  KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  // The combined style shows shaded faces by default, which would fill the inside that is expected
  // to be black. The vector style's table has no such parameter, so it is set for the combined
  // style alone.
  if (GetParam().uniforms == 52) Arg("show shaded", kv_cell_boolean(0));
  Arg("default edge colour", kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 0));
  ASSERT_EQ(KiRenderStyleExecute(style_), 0u);
  const auto rgb = [&](KtNat32 x, KtNat32 y) {
    // Rows are RowOffset bytes apart, which need not equal three times the width. The three bytes
    // of a pixel are packed with the first one highest, so the edge colour (1, 1, 0) reads as
    // 0xFFFF00.
    const auto *p = static_cast<const GLubyte *>(engine_.image->Data) + size_t(y) * engine_.image->RowOffset + 3 * x;
    return (KtNat32(p[0]) << 16) | (KtNat32(p[1]) << 8) | p[2];
  };
  // The square spans pixels 16-48 of 64 (a field 2 across).
  EXPECT_EQ(rgb(32, 32), 0u) << "inside";
  EXPECT_EQ(rgb(4, 4), 0u) << "outside";
  int edge = 0;
  // The side lies on the boundary at 16, and which pixel row a line there lands on is up to the
  // rasteriser. Rows 14 to 18 are searched and one hit is enough.
  for (KtNat32 y = 14; y <= 18; ++y) edge += rgb(32, y) == 0xFFFF00u;
  EXPECT_GE(edge, 1) << "the top edge";
  edge = 0;
  for (KtNat32 x = 14; x <= 18; ++x) edge += rgb(x, 32) == 0xFFFF00u;
  EXPECT_GE(edge, 1) << "the left edge";
  // The renderer is made to let go of the list before the reference and then the mesh are
  // destroyed.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(mesh);
}

// GoogleTest allows only letters, digits and underscores in these names, so the style names with
// their spaces cannot be used directly.
INSTANTIATE_TEST_SUITE_P(Styles, VectorStyleTest, ::testing::ValuesIn(kStyles),
                         [](const auto &info) { return info.param.uniforms == 26 ? "Vector" : "ShadedAndVector"; });

// "visible edges" chooses among the edge kinds 0x400216: the bits it has
// are included, the others excluded, and no other bit reaches either.
TEST(ShadedAndVectorMasks, VisibleEdgesSplitIntoIncludeAndExclude) {
  velum_test::GLImageEngine engine;
  VELUM_REQUIRE_GL_CONTEXT();
  engine.Start(8, 8);
  if (::testing::Test::HasFatalFailure()) return;
  KtShader style = KiInterfaceCreate("real time shaded and vector");
  ASSERT_NE(style, nullptr);
  const struct {
    // The exclude column is 0x400216 with the visible bits taken out: 0x400216 less 0x400202
    // leaves 0x14, nothing visible leaves all of 0x400216, and everything visible leaves 0.
    KtNat32 visible, include, exclude;
  } cases[] = {{0x400202, 0x400202, 0x14}, {0, 0, 0x400216}, {0x400216, 0x400216, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.visible);
    KtData v = kv_cell_word(KI_TYPE_BITFIELD, c.visible);
    ASSERT_EQ(KiShaderSetArg(style, "visible edges", &v), 0u);
    ASSERT_EQ(KiShaderReset(style), 0u);
    // The masks hold between prerender and postrender, so they are read inside that bracket. The
    // postrender closes it before the next value is set.
    ASSERT_EQ(KiShaderPrerender(style), 0u);
    EXPECT_EQ(Get(KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK).value.n32, c.include);
    EXPECT_EQ(Get(KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK).value.n32, c.exclude);
    EXPECT_EQ(Get(KI_CONTROL_OPENGL_MIPMAPPING).value.n32, 1u);
    ASSERT_EQ(KiShaderPostrender(style), 0u);
  }
  KiShaderDestroy(style);
  engine.Stop();
}

// ---- the edges against the wireframe renderer ----

constexpr int kSide = 256;
using Mask = std::vector<unsigned char>;

// The wireframe renderer's segments, in homogeneous screen coordinates
// (x / w and y / w across the image from its top left).
std::vector<std::array<float, 8>> g_segments;
// Stands in for the driver's image primitive call while the wireframe renderer runs. There is no
// argument for user data, so the segments go to a global that the test clears first. Other kinds
// and counts are accepted and ignored, since returning an error could end the render.
KtStatus RecordSegment(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  if (kind != 1028 || count != 2) return 0;
  // The second entry of data points to two pointers, one for each end of the segment, and each of
  // these leads to four floats: x, y, z, w. They are copied to s[0..3] and s[4..7].
  auto *pair = static_cast<float *const *>(static_cast<void *const *>(data)[1]);
  std::array<float, 8> s;
  for (int i = 0; i < 4; ++i) s[i] = pair[0][i], s[4 + i] = pair[1][i];
  g_segments.push_back(s);
  return 0;
}

Mask Rasterised(const std::vector<std::array<float, 8>> &segments) {
  Mask m(size_t(kSide) * kSide, 0);
  for (const auto &s : segments) {
    // Dividing by w gives a fraction of the image, which is scaled to pixels: x / w = 0.25 becomes
    // 64 of 256.
    const double x0 = s[0] / s[3] * kSide, y0 = s[1] / s[3] * kSide, x1 = s[4] / s[7] * kSide, y1 = s[5] / s[7] * kSide;
    // Four samples for each pixel of the longer axis leave no gaps: a segment 10 across and 3 down
    // takes 41 steps of about 0.24 pixel. The added 1 keeps a segment of no length from dividing
    // by zero.
    const int steps = int(4 * std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
    for (int k = 0; k <= steps; ++k) {
      const double t = double(k) / steps;
      // floor and not a plain cast: -0.3 becomes -1 and is dropped below, where a cast would move
      // it to 0 and light a border pixel.
      const int x = int(std::floor(x0 + t * (x1 - x0))), y = int(std::floor(y0 + t * (y1 - y0)));
      if (x >= 0 && x < kSide && y >= 0 && y < kSide) m[size_t(y) * kSide + x] = 1;
    }
  }
  return m;
}

Mask Dilated(const Mask &m) {
  // The result goes to a second mask so that newly set pixels do not grow again in the same pass.
  // One pixel becomes a block of nine, or four in a corner of the image.
  Mask d(m.size(), 0);
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x)
      if (m[size_t(y) * kSide + x])
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && x + dx < kSide && y + dy >= 0 && y + dy < kSide) d[size_t(y + dy) * kSide + x + dx] = 1;
  return d;
}

// Pixels set in both masks over pixels set in either; the masks must be the same size. Two empty
// masks score 1.0, so a caller must check separately that something was drawn.
double IoU(const Mask &a, const Mask &b) {
  size_t both = 0, either = 0;
  for (size_t i = 0; i < a.size(); ++i) both += a[i] && b[i], either += a[i] || b[i];
  return either ? double(both) / double(either) : 1.0;
}

// A cube of six quads (side 2) and a sphere of quads and polar triangles,
// each face counter-clockwise seen from outside.
struct MeshData {
  // The points lie as x, y, z in turn. sizes holds the corner count of each face and indices all
  // the corners one face after another, so the sizes must add up to the length of indices.
  std::vector<KtFloat> at;
  std::vector<KtNat32> sizes, indices;
  KtPrim Make() const {
    const KtNat32 id = KI_PROP_VERT_WORLD;
    // The cell points straight at this object's vector, which must stay alive and unresized
    // through the create call.
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, at.data());
    return KiPrimitiveCreateMesh(KtNat32(sizes.size()), nullptr, sizes.data(), indices.data(), 1, &id, &cell);
  }
  // Whether face f turns its front to the eye.
  std::vector<bool> Facing(const KtFloat (&eye)[3]) const {
    std::vector<bool> front;
    size_t k = 0;
    for (KtNat32 n : sizes) {
      const KtFloat *p0 = &at[3 * indices[k]], *p1 = &at[3 * indices[k + 1]], *p2 = &at[3 * indices[k + 2]];
      double u[3], v[3], e[3];
      for (int i = 0; i < 3; ++i) u[i] = p1[i] - p0[i], v[i] = p2[i] - p0[i], e[i] = eye[i] - p0[i];
      // The normal is the cross product of the edges from corner 0 to corners 1 and 2. For the
      // cube's z = 1 face that is (0, 0, 4); the eye (4, 3, 8) lies (5, 4, 7) from the corner, the
      // product is 28, and the face is a front one. A face seen exactly edge-on gives 0 and counts
      // as a back face.
      const double nx = u[1] * v[2] - u[2] * v[1], ny = u[2] * v[0] - u[0] * v[2], nz = u[0] * v[1] - u[1] * v[0];
      front.push_back(nx * e[0] + ny * e[1] + nz * e[2] > 0);
      k += n;
    }
    return front;
  }
};
// Points 0 to 3 have z = -1 and points 4 to 7 z = 1. Each of the 12 edges belongs to two faces, so
// the outlines make 24 segments.
MeshData Cube() {
  MeshData m;
  m.at = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
  m.sizes = {4, 4, 4, 4, 4, 4};
  m.indices = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3};
  return m;
}
// Radius 1.5 with the poles on the y axis. 2 poles and 7 rings of 12 make 86 points; the faces are
// 24 triangles and 72 quads, 360 outline segments in all.
MeshData Sphere() {
  constexpr int kRings = 8, kSegments = 12;
  MeshData m;
  const auto put = [&](double theta, double phi) {
    m.at.push_back(KtFloat(1.5 * std::sin(theta) * std::cos(phi)));
    m.at.push_back(KtFloat(1.5 * std::cos(theta)));
    m.at.push_back(KtFloat(1.5 * std::sin(theta) * std::sin(phi)));
  };
  put(0, 0);  // the poles, then the rings
  put(M_PI, 0);
  for (int r = 1; r < kRings; ++r)
    for (int s = 0; s < kSegments; ++s) put(M_PI * r / kRings, 2 * M_PI * s / kSegments);
  // Maps ring and segment to a point index, past the two poles. The remainder closes the seam:
  // ring(1, 12) is point 2 again, where without it the index would be 14, the first point of ring
  // 2.
  const auto ring = [&](int r, int s) { return KtNat32(2 + (r - 1) * kSegments + (s % kSegments)); };
  for (int s = 0; s < kSegments; ++s) {
    m.sizes.push_back(3), m.indices.insert(m.indices.end(), {0, ring(1, s + 1), ring(1, s)});
    // The two ring points come in the opposite order to the top cap, which keeps the winding
    // counter-clockwise from outside at the lower pole.
    m.sizes.push_back(3), m.indices.insert(m.indices.end(), {1, ring(kRings - 1, s), ring(kRings - 1, s + 1)});
    for (int r = 1; r + 1 < kRings; ++r)
      m.sizes.push_back(4),
          m.indices.insert(m.indices.end(), {ring(r, s), ring(r, s + 1), ring(r + 1, s + 1), ring(r + 1, s)});
  }
  return m;
}

// The parameter picks the mesh, 0 for the cube and 1 for the sphere, and matters to the TEST_P
// alone. The TEST_F cases below share the engine and the clear colour, set their own view, and
// must not call GetParam, which aborts outside a parameterised test.
class VectorAgainstWireframeTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    engine_.Start(kSide, kSide);
    if (HasFatalFailure()) return;
    const KtFloat to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(KiViewGet(), kEye, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    // The tests take bright pixels for edges, which needs a black background.
    KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_CLEAR_COLOUR, &black), 0u);
  }
  void TearDown() override { engine_.Stop(); }
  // Used both for the camera and for sorting the faces into front and back, which must agree. It
  // lies off all three axes, so the cube shows three of its faces.
  static constexpr KtFloat kEye[3] = {4, 3, 8};
  velum_test::GLImageEngine engine_;
};

// The edges of a cube and of a sphere mesh drawn by "real time vector"
// (its own edges: "show all edges" off) are the wireframe renderer's segments of the same view within a pixel,
// those of the faces turned to the eye (the real-time display culls back
// faces; the wireframe renderer, run first on the mesh as made, draws each
// face's outline in face order):
// the masks, each dilated by one pixel, overlap with IoU >= 0.9.
TEST_P(VectorAgainstWireframeTest, TheEdgesAreTheWireframeRenderersWithinAPixel) {
  const MeshData data = GetParam() == 0 ? Cube() : Sphere();
  KtPrim mesh = data.Make();
  ASSERT_NE(mesh, nullptr);
  KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  g_segments.clear();
  // The callback in place before is kept and put back once the wireframe pass ends. The render
  // between is checked with EXPECT and not ASSERT, so that a failed render still reaches the line
  // that restores it.
  void *was = KiCallBackGet(KI_DRIVER_OP_IMAGE_PRIMITIVE);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&RecordSegment)), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_WIREFRAME), 0u);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, was), 0u);
  size_t edges = 0;
  for (KtNat32 n : data.sizes) edges += n;
  // This must be fatal: the segments are matched to faces by position alone, so one missing or
  // extra segment would shift the rest and could send the ranges below past the end.
  ASSERT_EQ(g_segments.size(), edges) << "each face's outline, the view holding the whole mesh";
  const std::vector<bool> front = data.Facing(kEye);
  std::vector<std::array<float, 8>> seen;
  // k is the index of face f's first segment. The step adds the size of the current face before f
  // moves on, so the order of the two expressions matters. For the cube, k runs 0, 4, 8 and so on,
  // and three front faces leave 12 segments.
  for (size_t f = 0, k = 0; f < data.sizes.size(); k += data.sizes[f], ++f)
    if (front[f])
      seen.insert(seen.end(), g_segments.begin() + std::ptrdiff_t(k), g_segments.begin() + std::ptrdiff_t(k + data.sizes[f]));
  const Mask wire = Rasterised(seen);
  KtShader style = KiInterfaceCreate("real time vector");
  ASSERT_NE(style, nullptr);
  // lit_mask needs all three channels above 128, so the edges must be white.
  KtData white = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
  ASSERT_EQ(KiShaderSetArg(style, "default edge colour", &white), 0u);
  KtData off = kv_cell_boolean(0);
  ASSERT_EQ(KiShaderSetArg(style, "show all edges", &off), 0u);
  ASSERT_EQ(KiRenderStyleExecute(style), 0u);
  // Reads whatever frame the image holds at the time of the call, so it is called anew after the
  // second render.
  const auto lit_mask = [&] {
    Mask m(size_t(kSide) * kSide, 0);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const auto *p = static_cast<const GLubyte *>(engine_.image->Data) + size_t(y) * engine_.image->RowOffset + 3 * x;
        m[size_t(y) * kSide + x] = p[0] > 128 && p[1] > 128 && p[2] > 128;
      }
    return m;
  };
  const Mask gl = lit_mask();
  // Two straight lines one pixel apart share nothing as drawn and 2 of 4 pixel rows once dilated,
  // which is 0.5. Reaching 0.9 therefore asks that most of the lines coincide, with dilation
  // forgiving only scattered differences.
  const double iou = IoU(Dilated(gl), Dilated(wire));
  EXPECT_GE(iou, 0.9);
  size_t lit = 0;
  // The mask bytes are 0 or 1, so their sum is the number of lit pixels. The check is needed
  // beside the IoU, which does not show how much was drawn.
  for (unsigned char c : gl) lit += c;
  EXPECT_GT(lit, size_t(kSide)) << "edges were drawn";
  // "show all edges" draws the faces' triangles as lines: the edges above and their diagonals.
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiShaderSetArg(style, "show all edges", &on), 0u);
  ASSERT_EQ(KiRenderStyleExecute(style), 0u);
  const Mask all = Dilated(lit_mask());
  size_t covered = 0;
  // This test goes one way on purpose: the second frame has extra diagonals, which an IoU would
  // count against it. It asks only that 95 percent of the first frame's pixels have a lit pixel
  // within one pixel in the second.
  for (size_t i = 0; i < gl.size(); ++i) covered += gl[i] && all[i];
  EXPECT_GE(double(covered) / double(lit), 0.95);
  KiShaderDestroy(style);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(mesh);
}

INSTANTIATE_TEST_SUITE_P(Meshes, VectorAgainstWireframeTest, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param == 0 ? "Cube" : "Sphere"; });


// A square of two triangles with its edge ring: the four sides are border
// edges (0x2), the diagonal the two triangles share (0x10). Drawn as
// edges (draw mode 4), the renderer draws those its include mask names,
// less those its exclude mask names.
TEST_F(VectorAgainstWireframeTest, ExcludedEdgesAreAbsentAndIncludedOnesDrawn) {
  const KtFloat at[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  // Both triangles use corners 0 and 2, and that common side is the diagonal.
  const KtNat32 corners[] = {3, 3}, indices[] = {0, 1, 2, 0, 2, 3}, id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, at);
  KtPrim mesh = KiPrimitiveCreateMesh(2, nullptr, corners, indices, 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  KiPrimitiveSetFlags(mesh, KiPrimitiveGetFlags(mesh) | KI_PRIM_FLAG_EDGES);
  const KtNat32 edges[] = {KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT, KI_PROP_EDGE_VREFS, KI_PROP_EDGE_FLAGS,
                           KI_PROP_EDGE_POLYS};
  // The edge properties are added to what the mesh already holds, so the points stay. The test
  // writes no edge data itself: the reset that follows is what asks for it, so it must come after
  // the flag and the contents are set.
  ASSERT_EQ(KiPrimitiveSetContents(mesh, KiContentsUnion(KiPrimitiveGetContents(mesh), 5, edges)), 0u);
  ASSERT_EQ(KiPrimitiveResetProperty(mesh, KI_PROP_PRIM_EDGES), 0u);
  KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  const KtFloat from[3] = {0, 0, 6}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  // The field is 4 across and the square 2, so it covers pixels 64 to 192 of 256.
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0), 0u);
  // The controls are set directly, with no style around the render. The value comes by copy to
  // give it an address, and a failed assertion leaves only this lambda.
  const auto set = [](KtNat32 control, KtData v) { ASSERT_EQ(KiControlSet(control, &v), 0u) << std::hex << control; };
  set(KI_CONTROL_OPENGL_DRAW_MODE, kv_cell_enum(4));
  set(KI_CONTROL_OPENGL_LIGHTING, kv_cell_enum(0));
  set(KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR, kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1));
  // The square spans the middle half of the view: its diagonal crosses
  // the centre, its lower and upper sides run a quarter of the height in.
  const auto lit_near = [&](int cx, int cy) {
    // A window of five by five pixels allows for where the rasteriser puts the line. The edges are
    // white on black, so one channel is enough. The probes do not disturb each other: the centre
    // and the middle of each side are 64 pixels apart.
    for (int y = cy - 2; y <= cy + 2; ++y)
      for (int x = cx - 2; x <= cx + 2; ++x) {
        const auto *p = static_cast<const GLubyte *>(engine_.image->Data) + size_t(y) * engine_.image->RowOffset + 3 * x;
        if (p[0] > 128) return true;
      }
    return false;
  };
  // 0x12 is both edge kinds together, 0x10 and 0x2. Including 0x12 less 0x10 leaves the sides,
  // less 0x2 leaves the diagonal, and less 0x12 leaves nothing: an exclude bit wins over the same
  // include bit.
  const struct {
    KtNat32 include, exclude;
    bool diagonal, side;
  } cases[] = {{0x12, 0, true, true}, {0x12, 0x10, false, true}, {0x12, 0x2, true, false}, {0x2, 0, false, true},
               {0x12, 0x12, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.include << " less " << c.exclude);
    set(KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, kv_cell_word(KI_TYPE_BITFIELD, c.include));
    set(KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK, kv_cell_word(KI_TYPE_BITFIELD, c.exclude));
    // Each render has to start from a cleared image: the second case expects no diagonal where the
    // first has just drawn one.
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_EQ(lit_near(kSide / 2, kSide / 2), c.diagonal) << "the shared diagonal";
    EXPECT_EQ(lit_near(kSide / 2, kSide / 4), c.side) << "a border side";
    EXPECT_EQ(lit_near(kSide / 2, 3 * kSide / 4), c.side) << "the other border side";
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(mesh);
}

// "real time shaded and vector" over a square: the frame of "real time
// shaded" but for the square's outline, which carries the edge colour,
// hidden-line display or not.
TEST_F(VectorAgainstWireframeTest, TheCombinedStyleIsTheShadedFrameWithEdgesOver) {
  const KtFloat at[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
  const KtNat32 corners = 4, indices[] = {0, 1, 2, 3}, id = KI_PROP_VERT_WORLD;
  KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, at);
  KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 1, &id, &cell);
  ASSERT_NE(mesh, nullptr);
  KtPrimRef list = KiPrimitiveReferenceCreate(mesh);
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  const KtFloat from[3] = {0, 0, 6}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
  const auto frame = [&](KtShader style) {
    // EXPECT and not ASSERT, as the lambda returns a value and the fatal macros need a function
    // returning void.
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    std::vector<KtNat32> rgb(size_t(kSide) * kSide);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const auto *p = static_cast<const GLubyte *>(engine_.image->Data) + size_t(y) * engine_.image->RowOffset + 3 * x;
        rgb[size_t(y) * kSide + x] = (KtNat32(p[0]) << 16) | (KtNat32(p[1]) << 8) | p[2];
      }
    return rgb;
  };
  KtShader shaded = KiInterfaceCreate("real time shaded"), both = KiInterfaceCreate("real time shaded and vector");
  ASSERT_NE(shaded, nullptr);
  ASSERT_NE(both, nullptr);
  KtData value = kv_cell_boolean(0);
  ASSERT_EQ(KiShaderSetArg(shaded, "guarantee frame rate", &value), 0u);
  // Edge pixels are recognised by this exact colour alone, so it must be one that the shaded
  // square and the background do not contain.
  value = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 0);
  ASSERT_EQ(KiShaderSetArg(both, "default edge colour", &value), 0u);
  // The shaded frame is rendered once, and both hidden-line settings are compared with the same
  // copy.
  const std::vector<KtNat32> plain = frame(shaded);
  for (KtBoolean hidden : {KI_TRUE, KI_FALSE}) {
    SCOPED_TRACE(hidden);
    value = kv_cell_boolean(hidden);
    ASSERT_EQ(KiShaderSetArg(both, "hidden line", &value), 0u);
    const std::vector<KtNat32> over = frame(both);
    size_t edge = 0, other = 0;
    for (size_t i = 0; i < over.size(); ++i) {
      // A pixel is either exactly the edge colour or must equal the shaded frame bit for bit. A
      // blend of the two, as smoothed lines would give, counts as other and fails the test.
      if (over[i] == 0xFFFF00u) ++edge;
      else other += over[i] != plain[i];
    }
    EXPECT_GT(edge, size_t(kSide)) << "the outline";
    EXPECT_EQ(other, 0u) << "pixels of neither the shaded frame nor the edge colour";
  }
  KiShaderDestroy(shaded);
  KiShaderDestroy(both);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(mesh);
}

}  // namespace vector_styles
