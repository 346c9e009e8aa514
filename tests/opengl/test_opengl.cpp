// The OpenGL renderer as a module, without a GL context: its entry, every
// control's type and default against the table of the renderer's own
// description (written out below), the controls' rules at their edges,
// the call-backs and hooks with their refusals, the execute ids and the
// life cycle of KiOpenGLInitialise and KiOpenGLTerminate.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/opengl.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"
#include "system/kit/cells.h"

namespace {

// Counts the calls to Draw. It is global because a hook is a bare function pointer with no place
// for test state, and SetUp sets it back to zero so that a count from one test cannot reach the
// next.
KtNat32 g_drawn = 0;
// Stands in for the primitive renderer. The comma expression counts the call and then answers 0,
// so the list render that calls it sees success whatever the primitive holds.
KtStatus Draw(KtPrim) noexcept { return ++g_drawn, 0; }
// Does nothing but answer success. The tests use its address, to see whether a call-back slot took
// it, kept it or gave it up again.
KtStatus Hook() noexcept { return 0; }
KtInt32 Pending(void *) noexcept { return 1; }

// Brackets each test with a full start and termination of the system, so a test may count on
// default control values and hooks when it begins. The setters hand back the raw status because
// many tests expect a refusal, while Get treats a refusal as a failed test.
class OpenGLTest : public ::testing::Test {
 protected:
  // The order matters: the system is initialised, then the modules are installed, and only then is
  // it started. A fatal assertion here makes GoogleTest skip the test body, but TearDown still
  // runs.
  void SetUp() override {
    g_drawn = 0;
    ASSERT_EQ(KiSystemInitialise(), 0u);
    // The renderer on its own: the traversable module would take its hooks.
    ASSERT_EQ(velum_test::InstallEngineModulesExcept(KI_MODULE_SCENE_GRAPH), 0u);
    // Checked with KI_FAILED rather than against 0, so a start that answers a non-zero status
    // which is not a failure still lets the test run.
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
  // The cell starts zeroed, so after a refused get the caller compares against zeros and not stack
  // contents. The check has to be an EXPECT, since a fatal ASSERT cannot be used in a function
  // that returns a value.
  static KtData Get(KtNat32 id) {
    KtData c{};
    EXPECT_EQ(KiControlGet(id, &c), 0u) << std::hex << id;
    return c;
  }
  // Builds a cell tagged as KtNat32, so it suits only controls that accept that type; enum,
  // bitfield and integer controls get cells of their own in the tests. The status is returned
  // unchecked for the caller to judge.
  static KtStatus SetNat(KtNat32 id, KtNat32 v) {
    KtData c = kv_cell_nat32(v);
    return KiControlSet(id, &c);
  }
  static KtStatus SetFloat(KtNat32 id, KtFloat v) {
    KtData c = kv_cell_float(v);
    return KiControlSet(id, &c);
  }
};

// One row of the table below. The value is held as double because that represents every 32-bit
// integer exactly; float defaults are narrowed when compared. Only colours use all three entries,
// the other numeric types use the first. Where has_default is false only the type is checked, and
// for the string row the expected text stands in the test itself.
struct Default {
  KtNat32 id;
  KtNat32 type;
  bool has_default;
  double value[3];
};
// Every control of the renderer: id, the type a get answers, its default.
const Default kDefaults[] = {
    {KI_CONTROL_OPENGL_GEOMETRY_CACHE, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_DRAW_MODE, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_FACETING_QUALITY, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_LIGHTING, KI_TYPE_ENUM, true, {2, 0, 0}},
    {KI_CONTROL_OPENGL_COLOUR_QUALITY, KI_TYPE_ENUM, true, {5, 0, 0}},
    {KI_CONTROL_OPENGL_TRANSPARENCY, KI_TYPE_ENUM, true, {4, 0, 0}},
    {KI_CONTROL_OPENGL_TEXTURE_QUALITY, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_RESERVED, KI_TYPE_GENERIC_PTR, false, {0, 0, 0}},
    {KI_CONTROL_OPENGL_LOW_POLYGON_THRESHOLD, KI_TYPE_NAT32, true, {20, 0, 0}},
    {KI_CONTROL_OPENGL_CLEAR_COLOUR, KI_TYPE_COLOUR, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_TEXTURES, KI_TYPE_BOOLEAN, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_TEXTURE_COORDINATES, KI_TYPE_BOOLEAN, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_HOLD_IMAGE, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_CLEAR_MASK, KI_TYPE_BITFIELD, true, {3, 0, 0}},
    {KI_CONTROL_OPENGL_MAX_TEXTURE_SIZE, KI_TYPE_NAT32, true, {128, 0, 0}},
    {KI_CONTROL_OPENGL_BACKGROUND_QUALITY, KI_TYPE_ENUM, true, {4, 0, 0}},
    {KI_CONTROL_OPENGL_TEXTURE_QUALITY_LEVEL, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_PRESERVE_ORIGINAL_GEOMETRY, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_LIGHTING_ACCURACY, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_SPARE_BOOLEAN, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_TONE_AUTOSETUP, KI_TYPE_BOOLEAN, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_FIXED_EDGE_COLOUR, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_DEFAULT_EDGE_COLOUR, KI_TYPE_COLOUR, true, {1, 1, 1}},
    {KI_CONTROL_OPENGL_MAX_BACKGROUND_TEXTURE_SIZE, KI_TYPE_NAT32, true, {256, 0, 0}},
    {KI_CONTROL_OPENGL_SPARE_SWITCH, KI_TYPE_BOOLEAN, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOWS, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOW_DEPTH, KI_TYPE_ENUM, true, {2, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOW_DEPTHS_AVAILABLE, KI_TYPE_BITFIELD, false, {0, 0, 0}},
    {KI_CONTROL_OPENGL_MIPMAPPING, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_CLAMP_IMAGE_TEXTURES, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_MAX_IMAGE_TEXTURE_SIZE, KI_TYPE_NAT32, true, {64, 0, 0}},
    {KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_GLSL_OVERRIDE, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_EDGE_EXCLUDE_MASK, KI_TYPE_BITFIELD, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_EDGE_INCLUDE_MASK, KI_TYPE_BITFIELD, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_PROGRAM_OPTIONS, KI_TYPE_BITFIELD, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_PROGRAM_LANGUAGE, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOW_TARGET_MASK, KI_TYPE_BITFIELD, true, {7, 0, 0}},
    {KI_CONTROL_OPENGL_PROGRAM_LIBRARY_MODE, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_MULTISAMPLE, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_USER_CLIP_PLANES, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_LINE_STIPPLE_MASK, KI_TYPE_BITFIELD, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_EXPANSION_MODE, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_GAMMA_CORRECTION, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_GAMMA, KI_TYPE_FLOAT, true, {1.0, 0, 0}},
    {KI_CONTROL_OPENGL_SOFT_SHADOWS, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, KI_TYPE_NAT32, true, {5, 0, 0}},
    {KI_CONTROL_OPENGL_PENUMBRA_WIDTH, KI_TYPE_NAT32, true, {5, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOW_MAP_BIAS, KI_TYPE_FLOAT, true, {0.005, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP, KI_TYPE_FLOAT, true, {85, 0, 0}},
    {KI_CONTROL_OPENGL_AO_MODE, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_RADIUS, KI_TYPE_FLOAT, true, {0.2, 0, 0}},
    {KI_CONTROL_OPENGL_AO_DISPLAY, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_AO_CONTRAST, KI_TYPE_FLOAT, true, {1.25, 0, 0}},
    {KI_CONTROL_OPENGL_AO_QUALITY, KI_TYPE_ENUM, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_AO_BLUR_RADIUS, KI_TYPE_FLOAT, true, {7, 0, 0}},
    {KI_CONTROL_OPENGL_FACET_REFINEMENTS, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, KI_TYPE_NAT32, true, {2, 0, 0}},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE, KI_TYPE_FLOAT, true, {35, 0, 0}},
    {KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY, KI_TYPE_FLOAT, true, {1.0, 0, 0}},
    {KI_CONTROL_OPENGL_PROGRAM_ATTRIBUTE_OPTION, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_ALWAYS_TEXTURE_COORDINATES, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_SMALL_PIECES, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_TILE_BORDER, KI_TYPE_FLOAT, true, {0.25, 0, 0}},
    {KI_CONTROL_OPENGL_AO_BLUR_RADIUS_MODE, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_STEREO_EYE, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_STEREO_DISTANCE_FACTOR, KI_TYPE_DOUBLE, true, {1.0, 0, 0}},
    {KI_CONTROL_OPENGL_STEREO_3D_FACTOR, KI_TYPE_DOUBLE, true, {1.0, 0, 0}},
    {KI_CONTROL_OPENGL_VIEWPORT_X, KI_TYPE_INT32, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_VIEWPORT_Y, KI_TYPE_INT32, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_SOURCE_OBFUSCATION, KI_TYPE_BITFIELD, true, {60, 0, 0}},
    {KI_CONTROL_OPENGL_WRAPPED_TEXTURE_SCALE, KI_TYPE_FLOAT, true, {1.0, 0, 0}},
    {KI_CONTROL_OPENGL_DEBUG, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX, KI_TYPE_STRING, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_SPARE_FLOAT, KI_TYPE_FLOAT, true, {0.5, 0, 0}},
    {KI_CONTROL_OPENGL_OVERLAY_OPTION, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_POLYGON_OFFSET, KI_TYPE_ENUM, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_PROGRAM_LIBRARIES, KI_TYPE_BOOLEAN, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_GLSL_COMPILE_OPTION, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_MATERIAL_REUSE, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_REFLECT_BACKGROUND, KI_TYPE_BOOLEAN, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_TONE_OPTION, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_PROGRAM_VALIDITY_OPTION, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_CUSTOM_STEPS, KI_TYPE_NAT32, true, {6, 0, 0}},
    {KI_CONTROL_OPENGL_AO_CUSTOM_DIRECTIONS, KI_TYPE_NAT32, true, {8, 0, 0}},
    {KI_CONTROL_OPENGL_AO_ANGLE_BIAS, KI_TYPE_FLOAT, true, {10, 0, 0}},
    {KI_CONTROL_OPENGL_AO_ATTENUATION, KI_TYPE_FLOAT, true, {1.0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_BLUR_SHARPNESS, KI_TYPE_FLOAT, true, {16, 0, 0}},
    {KI_CONTROL_OPENGL_AO_LIGHT_COLOUR, KI_TYPE_COLOUR, true, {1, 1, 1}},
    {KI_CONTROL_OPENGL_AO_LIGHT_INTENSITY, KI_TYPE_FLOAT, true, {0.3, 0, 0}},
    {KI_CONTROL_OPENGL_AO_DEPTH_BIAS, KI_TYPE_FLOAT, true, {0.1, 0, 0}},
    {KI_CONTROL_OPENGL_AO_POWER_OF_TWO, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT, KI_TYPE_INT32, true, {-1, 0, 0}},
    {KI_CONTROL_OPENGL_SHADOW_CASTERS_ONLY_OPTION, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_DISABLE_PROGRAMS, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_CUSTOM_TOLERANCE_TEST, KI_TYPE_BOOLEAN, true, {0, 0, 0}},
    {KI_CONTROL_OPENGL_AO_TOLERANCE_ANGLE, KI_TYPE_FLOAT, true, {1.5, 0, 0}},
    {KI_CONTROL_OPENGL_AO_CUSTOM_TILE_LEVEL, KI_TYPE_NAT32, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_TRIANGLE_MESHES, KI_TYPE_BOOLEAN, true, {1, 0, 0}},
    {KI_CONTROL_OPENGL_STEREO_CONVERGENCE_DISTANCE, KI_TYPE_DOUBLE, true, {-1, 0, 0}},
    {KI_CONTROL_OPENGL_STEREO_EYE_SEPARATION, KI_TYPE_DOUBLE, true, {-1, 0, 0}},

};

// Reads each control before anything has been set, so what comes back is the default. A new
// control needs a row in kDefaults, and a new value type needs a case here unless it is read as a
// plain 32-bit word.
TEST_F(OpenGLTest, EveryControlHasItsTypeAndDefault) {
  for (const Default &d : kDefaults) {
    // Names the row in any failure below, since the assertions inside the loop are the same for
    // all rows.
    SCOPED_TRACE(::testing::Message() << std::hex << d.id);
    const KtData c = Get(d.id);
    EXPECT_EQ(c.type, d.type);
    // The type has already been checked at this point, so rows without a fixed default still have
    // that much tested.
    if (!d.has_default) continue;
    switch (d.type) {
      // The table's double is narrowed first. 0.005 as a double differs from 0.005f widened to
      // double, so comparing without the cast would fail on a correct default.
      case KI_TYPE_FLOAT: EXPECT_EQ(c.value.f32, KtFloat(d.value[0])); break;
      case KI_TYPE_DOUBLE: EXPECT_EQ(c.value.f64, d.value[0]); break;
      // Signed values need their own case: the resolution shift defaults to -1, and converting a
      // negative double straight to an unsigned type is undefined in C++.
      case KI_TYPE_INT32: EXPECT_EQ(c.value.i32, KtInt32(d.value[0])); break;
      case KI_TYPE_COLOUR:
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.value.f[i], KtFloat(d.value[i])) << i;
        break;
      case KI_TYPE_STRING: EXPECT_STREQ(c.value.str, "glsl_shader"); break;
      // Enums, booleans, bitfields and KtNat32 values are all read through the same 32-bit word.
      // The bitfield default 60, for example, is compared as the number 60.
      default: EXPECT_EQ(c.value.n32, KtNat32(d.value[0]));
    }
  }
  // Between the rows: 258 for get and set.
  KtData c{};
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_REALTIME, 0x406), &c), 0x102u);
  EXPECT_EQ(KiControlSet(KI_ID(KI_MODULE_REALTIME, 0x406), &c), 0x102u);
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_REALTIME, 0x45), &c), 0x102u);
}

// Checks the status of a set and then reads the value back, because the status alone does not tell
// the outcomes apart. Some controls refuse a bad value and keep the old one, some pull it into
// range, some replace it by a fallback, and some answer success while ignoring it.
TEST_F(OpenGLTest, ControlRulesAtTheirEdges) {
  // The reserved pointer: null, and a set changes nothing.
  KtData p = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &p);
  // The cell holds its own address simply to have a pointer that is not null. The set answers
  // success, so only the null read back shows that nothing was stored.
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_RESERVED, &p), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_RESERVED).value.ptr, nullptr);
  // Filter 0 is 1.
  EXPECT_EQ(SetNat(KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE, 0), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_SHADOW_FILTER_SIZE).value.n32, 1u);
  // Gamma above 0.001 only.
  EXPECT_EQ(SetFloat(KI_CONTROL_OPENGL_GAMMA, 0.001f), 0x20000100u);
  // The refused set must leave the default 1.0 in place. Since 0.001 itself is refused, the lower
  // bound is exclusive.
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_GAMMA).value.f32, 1.0f);
  EXPECT_EQ(SetFloat(KI_CONTROL_OPENGL_GAMMA, 0.002f), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_GAMMA).value.f32, 0.002f);
  // Environment quality: 1-7 as sample counts, others 50 (read as 2).
  // The environment quality is a KtNat32 control.
  const struct { KtNat32 set, reads; } quality[] = {{9, 2}, {7, 7}, {1, 1}, {0, 2}, {4, 4}};
  // The order of the rows matters. The default already reads 2, so the 9 alone could not tell a
  // fallback from an ignored set; the 0 comes right after a stored 1 and must read 2, which shows
  // that an out-of-range value replaces the old one.
  for (const auto &q : quality) {
    EXPECT_EQ(SetNat(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY, q.set), 0u);
    EXPECT_EQ(Get(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_QUALITY).value.n32, q.reads) << q.set;
  }
  // The clamp angle: within [0, 89.99].
  const struct { KtFloat set, stored; } clamp[] = {{120, 89.99f}, {-5, 0}, {45, 45}, {45, 45}};
  // Values outside the range are accepted and moved to the nearest end: 120 becomes 89.99 and -5
  // becomes 0. The second 45 checks that setting the value already held also succeeds.
  for (const auto &c : clamp) {
    EXPECT_EQ(SetFloat(KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP, c.set), 0u);
    EXPECT_EQ(Get(KI_CONTROL_OPENGL_SHADOW_GRADIENT_CLAMP).value.f32, c.stored) << c.set;
  }
  // Also clamped rather than refused: 100 degrees is stored as 90, and the intensity of -3 below
  // is stored as 0.
  EXPECT_EQ(SetFloat(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE, 100), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_MAX_ANGLE).value.f32, 90.0f);
  EXPECT_EQ(SetFloat(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY, -3), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY).value.f32, 0.0f);
  // The resolution shift within -4..4.
  KtData shift = kv_cell_int32(5);
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT, &shift), 0x40000012u);
  // Unlike the clamped angles, a shift of 5 is refused and the default -1 survives. The loop after
  // it shows that both ends, -4 and 4, belong to the range.
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT).value.i32, -1);
  for (KtInt32 v : {-4, 4}) {
    shift = kv_cell_int32(v);
    EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT, &shift), 0u);
    EXPECT_EQ(Get(KI_CONTROL_OPENGL_AO_CUSTOM_RESOLUTION_SHIFT).value.i32, v);
  }
  // Occlusion counts kept as floats, read truncated.
  EXPECT_EQ(SetNat(KI_CONTROL_OPENGL_AO_CUSTOM_STEPS, 12), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_AO_CUSTOM_STEPS).value.n32, 12u);
  // Available depths refuse a set; source obfuscation ignores one.
  KtData bits = kv_cell_word(KI_TYPE_BITFIELD, 1);
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_SHADOW_DEPTHS_AVAILABLE, &bits), 2u);
  // Zero is chosen because it differs from the fixed value 0x3C, which is the 60 of the defaults
  // table. Reading 0x3C afterwards shows that the accepted set had no effect.
  bits.value.n32 = 0;
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_SOURCE_OBFUSCATION, &bits), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_SOURCE_OBFUSCATION).value.n32, 0x3Cu);
  // Geometry cache 2 drops the expanded primitives; the module keeps the word.
  KtData cache = kv_cell_enum(2);
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_GEOMETRY_CACHE, &cache), 0u);
  EXPECT_EQ(Get(KI_CONTROL_OPENGL_GEOMETRY_CACHE).value.n32, 2u);
}

TEST_F(OpenGLTest, TheDebugPrefixIsAPlainNameCopied) {
  // A writable buffer, so that the test can change the text after handing it over.
  char name[16] = "dump";
  KtData c = kv_cell_string(name);
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX, &c), 0u);
  // Overwrites the caller's buffer after the set. A module that kept the pointer would now read
  // back "gone" instead of "dump".
  std::strcpy(name, "gone");
  EXPECT_STREQ(Get(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX).value.str, "dump");
  // Refused are a name with a slash, an empty one, and one with two dots in a row even where no
  // slash is present, as in "x..y". None of these refusals may disturb the name stored earlier.
  for (const char *bad : {"../up", "a/b", "", "x..y"}) {
    c = kv_cell_string(bad);
    EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX, &c), KI_STATUS_BAD_ARGUMENT) << bad;
  }
  EXPECT_STREQ(Get(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX).value.str, "dump");
}

// One cell serves for all the queries, so each answer has to overwrite what the query before it
// left there.
TEST_F(OpenGLTest, TheEntryAnswersItsQueries) {
  KtData a{};
  ASSERT_EQ(KiEntryOpenGL(4, &a), 0u);
  EXPECT_EQ(a.value.n32, 111u);
  ASSERT_EQ(KiEntryOpenGL(6, &a), 0u);
  EXPECT_STREQ(a.value.str, "kiopengl");
  ASSERT_EQ(KiEntryOpenGL(13, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x08039303u);
  ASSERT_EQ(KiEntryOpenGL(14, &a), 0u);
  EXPECT_STREQ(a.value.str, "qemb");
  ASSERT_EQ(KiEntryOpenGL(16, &a), 0u);
  EXPECT_EQ(a.type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(a.value.n32, 1u);
  // When query 7 is asked the cell still holds the boolean from query 16. A null type therefore
  // shows that the entry wrote an empty answer and did not just return success.
  for (KtNat32 q : {7u, 17u}) {
    ASSERT_EQ(KiEntryOpenGL(q, &a), 0u);
    EXPECT_EQ(a.type, KtNat32(KI_TYPE_NULL)) << q;
  }
}

// Uses two routes to the same call-backs: the public KiCallBackGet and KiCallBackSet, and the
// module's own function fetched through entry query 12. The direct route lets the test see the
// module's own status and the diagnostic that goes with a refusal.
TEST_F(OpenGLTest, CallBacksAndHooks) {
  velum_test::DiagnosticRecorder seen;
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OPENGL_RENDER), reinterpret_cast<void *>(&KiOpenGLRender));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OPENGL_INITIALISE), reinterpret_cast<void *>(&KiOpenGLInitialise));
  KtData cell{};
  EXPECT_EQ(KiEntryOpenGL(12, &cell), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(cell.value.func);
  ASSERT_NE(call_back, nullptr);
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_OPENGL_BIND_CGFX_LIGHT, &cell), 0u);
  // This get must pass without any diagnostic, which also gives the later refusals a quiet start.
  EXPECT_TRUE(seen.Seen().empty());
  // The shadow clipping hook can be set but not fetched.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_SHADOW_CLIPPING, reinterpret_cast<void *>(&Hook)), 0u);
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_OPENGL_SHADOW_CLIPPING, &cell), KI_STATUS_BAD_ARGUMENT);
  // The refusal has to report diagnostic 1278 exactly once, not merely answer a bad argument. A
  // refused set is paired with 1277 in the same way.
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1278).size(), 1u);
  // Only hooks are settable.
  cell = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&Hook));
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_OPENGL_VIEW_SET, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(1277).size(), 1u);
  // The built-in function must still be in the slot, so the refused set did not replace it before
  // failing.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OPENGL_VIEW_SET), reinterpret_cast<void *>(&KiOpenGLViewSet));
  // A hook set to null is its default again, never null.
  void *own = KiCallBackGet(KI_CALL_BACK_OPENGL_IMAGE_BEGIN);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_IMAGE_BEGIN, reinterpret_cast<void *>(&Hook)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OPENGL_IMAGE_BEGIN), reinterpret_cast<void *>(&Hook));
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_IMAGE_BEGIN, nullptr), 0u);
  // Compared with the pointer saved before Hook was set, which proves that the original default
  // came back and not just some non-null function.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OPENGL_IMAGE_BEGIN), own);
}

TEST_F(OpenGLTest, ExecuteAndTheLifeCycle) {
  KtData cell{};
  ASSERT_EQ(KiEntryOpenGL(8, &cell), 0u);
  auto execute = reinterpret_cast<KtExecuteFunc>(cell.value.func);
  ASSERT_NE(execute, nullptr);
  EXPECT_EQ(execute(KI_ID(KI_MODULE_REALTIME, 3)), 0x100u);  // not an execute id: nothing run
  // Renders wait for KiOpenGLInitialise.
  EXPECT_EQ(execute(KI_EXECUTE_OPENGL_RENDER), 2u);
  EXPECT_EQ(execute(KI_EXECUTE_OPENGL_RENDER_HIDDEN_LINE), 2u);
  EXPECT_TRUE(KI_FAILED(KiOpenGLTerminate()));  // never initialised: the clean-up runs, and says so
  EXPECT_EQ(KiOpenGLInitialise(), 0u);
  // A second initialise without a terminate in between answers 2. After the terminate the next one
  // succeeds again, so the pair can be repeated.
  EXPECT_EQ(KiOpenGLInitialise(), 2u);
  EXPECT_EQ(KiOpenGLTerminate(), 0u);
  // This initialise has no matching KiOpenGLTerminate in the test; TearDown then ends the system
  // with the renderer still initialised, and that must not count as a failure.
  EXPECT_EQ(KiOpenGLInitialise(), 0u);
  EXPECT_EQ(KiOpenGLReflectorListSet(nullptr), 0x102u);
  EXPECT_EQ(KiOpenGLReflectorListGet(nullptr), 0u);
}

TEST_F(OpenGLTest, TheOwnListRenderHandsEachPrimitiveToTheDrawer) {
  std::vector<KtPrim> prims;
  KtPrimRef list = nullptr;
  for (int i = 0; i < 3; ++i) {
    prims.push_back(KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0));
    // The append returns the head of the list, which has to be stored each time because the list
    // starts out as null.
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prims.back()));
  }
  // Call-backs are handed out as untyped pointers, so the cast must match the real signature,
  // including its parameter; the compiler cannot check it.
  auto render = reinterpret_cast<KtStatus (*)(KtPrimRef) noexcept>(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER));
  ASSERT_NE(render, nullptr);
  EXPECT_EQ(render(list), 0u);  // primitives without polygons: nothing drawn, nothing failed
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER, reinterpret_cast<void *>(&Draw)), 0u);
  // The render pointer was fetched before Draw was installed, yet the call still reaches Draw. The
  // list render thus looks up the primitive hook when it runs, and three primitives give a count
  // of 3.
  EXPECT_EQ(render(list), 0u);
  EXPECT_EQ(g_drawn, 3u);
  // Draw, still installed, would answer 0 to anything, so this refusal has to come from the
  // renderer's own check for null.
  EXPECT_EQ(KiOpenGLPrimitiveRender(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prims[0], 4), 0u);
  // Comes last because the invalidate just above still uses a primitive from the list.
  KiPrimitiveReferenceDestroy(list, 1);
}

KtStatus g_begun = 0;
KtNat32 ThreePasses() noexcept { return 3; }
// Adds 0x100 to the pass number so that pass 0 is also told apart from a hook that was never
// called, which would leave g_begun at 0. Pass 2 is recorded as 0x102.
KtStatus Begun(KtNat32 pass) noexcept { return g_begun = 0x100u + pass, 0; }

// Checks the pass calls first with the default hooks and then with replacements for the count and
// the begin. The occlusion entry points must use the same hooks as the scene ones.
TEST_F(OpenGLTest, ThePassCallsGoThroughTheHooks) {
  EXPECT_EQ(KiOpenGLSceneGetNumPasses(), 1u);  // no multipass active: one pass
  EXPECT_EQ(KiOpenGLSceneBeginPass(0), 0u);
  EXPECT_EQ(KiOpenGLSceneEndPass(0), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_PASS_COUNT, reinterpret_cast<void *>(&ThreePasses)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_PASS_BEGIN, reinterpret_cast<void *>(&Begun)), 0u);
  EXPECT_EQ(KiOpenGLSSAOGetNumPasses(), 3u);
  KtNat32 role = 0;
  EXPECT_EQ(KiOpenGLSSAOBeginPass(0, nullptr), KI_STATUS_BAD_ARGUMENT);
  // With three passes reported, pass 2 is the last valid one. The role starts at 0, so the 2 read
  // below must have been written by this call.
  EXPECT_EQ(KiOpenGLSSAOBeginPass(2, &role), 0u);
  EXPECT_EQ(role, 2u) << "a scene pass without occlusion";
  EXPECT_EQ(g_begun, 0x102u);
}

TEST_F(OpenGLTest, ClipPlanesAndLineStipple) {
  const KtDouble plane[4] = {1, -2, 0.5, 3};
  // Filled with 9s, which occur nowhere in the plane, so a get that writes nothing or only part of
  // the array is noticed.
  KtDouble back[4] = {9, 9, 9, 9};
  // Plane numbers end at 5: 6 is refused with status 2 and 5 is accepted.
  EXPECT_EQ(KiOpenGLClipPlaneSet(6, plane), 2u);
  EXPECT_EQ(KiOpenGLClipPlaneSet(5, plane), 0u);
  EXPECT_EQ(KiOpenGLClipPlaneGet(5, back), 0u);
  EXPECT_EQ(std::vector<double>(back, back + 4), std::vector<double>(plane, plane + 4));
  // A null plane is a valid argument that switches the plane off. The array still holds the old
  // equation here, so the zeros expected next can only come from the get.
  EXPECT_EQ(KiOpenGLClipPlaneSet(5, nullptr), 0u);
  EXPECT_EQ(KiOpenGLClipPlaneGet(5, back), 0u);
  EXPECT_EQ(std::vector<double>(back, back + 4), std::vector<double>(4, 0.0)) << "disabled and zeroed";
  EXPECT_EQ(KiOpenGLClipPlaneGet(0, nullptr), 2u);
  KtInt32 factor = 0;
  KtNat16 pattern = 0;
  EXPECT_EQ(KiOpenGLLineStippleGet(&factor, &pattern), 0u);
  EXPECT_EQ(factor, 1);
  EXPECT_EQ(pattern, 0x0F0F);
  // The stipple factor runs from 1 to 256. Both neighbours of that range, 0 and 257, are refused,
  // not clamped, and 256 is then accepted.
  for (KtInt32 bad : {0, 257}) EXPECT_EQ(KiOpenGLLineStippleSet(bad, 0xAAAA), 2u) << bad;
  EXPECT_EQ(KiOpenGLLineStippleSet(256, 0xAAAA), 0u);
  EXPECT_EQ(KiOpenGLLineStippleGet(&factor, &pattern), 0u);
  EXPECT_EQ(factor, 256);
  EXPECT_EQ(pattern, 0xAAAA);
  EXPECT_EQ(KiOpenGLLineStippleGet(nullptr, &pattern), 2u);
  EXPECT_EQ(KiOpenGLPolygonOffsetEnable(4, 0), 0x100u);
  EXPECT_EQ(KiOpenGLPolygonOffsetDisable(4), 0x100u);
}

// The exponent is set to 2 while correction is still off, to show that the gamma value alone does
// not alter a colour. Both functions work in place on the three floats, so each step starts from
// the result of the one before.
TEST_F(OpenGLTest, GammaOnlyWhileCorrecting) {
  ASSERT_EQ(SetFloat(KI_CONTROL_OPENGL_GAMMA, 2.0f), 0u);
  KtFloat colour[3] = {0.25f, 0.25f, 1.0f};
  EXPECT_EQ(KvGLApplyGamma(colour), 0u);
  EXPECT_EQ(colour[0], 0.25f) << "correction off";
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_GAMMA_CORRECTION, &on), 0u);
  EXPECT_EQ(KvGLApplyGamma(colour), 0u);
  EXPECT_EQ(colour[0], 0.5f);  // 0.25^(1/2)
  EXPECT_EQ(colour[2], 1.0f);
  // Undoes the step above by squaring: 0.5 becomes 0.25 again. The numbers are chosen so that
  // every result is an exact binary fraction and plain equality can be used.
  EXPECT_EQ(KvGLApplyInverseGamma(colour), 0u);
  EXPECT_EQ(colour[1], 0.25f);
}

// These slots have no built-in function to fall back on. Setting null therefore really empties
// them, unlike the renderer hooks, where null brings the default back.
TEST_F(OpenGLTest, DeviceCallBacksAreNullUntilSet) {
  for (KtNat32 id : {KI_CALL_BACK_OGLDRV_INTERACTION_PENDING, KI_CALL_BACK_OGLDRV_SEND_TIMER_EVENT,
                     KI_CALL_BACK_OGLDRV_ON_TIMER_EVENT}) {
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
    EXPECT_EQ(KiCallBackSet(id, reinterpret_cast<void *>(&Pending)), 0u);
    EXPECT_EQ(KiCallBackGet(id), reinterpret_cast<void *>(&Pending));
    EXPECT_EQ(KiCallBackSet(id, nullptr), 0u);
    EXPECT_EQ(KiCallBackGet(id), nullptr);
  }
}

// A cache of integers keyed by their value, counting the compare calls.
int g_compares = 0;
std::vector<int> g_deleted;
// Follows the cache's convention that 0 means a match. Counting the calls lets the test see the
// order and length of a search, not just its result.
KtInt32 CompareInt(const void *key, const void *element) {
  ++g_compares;
  return *static_cast<const int *>(key) == *static_cast<const int *>(element) ? 0 : 1;
}
// Records the value and frees nothing, because the elements are ints on the test's own stack. The
// element 3 answers a warning so that the test can see how a clear combines the statuses.
KtStatus DeleteInt(void *element) {
  g_deleted.push_back(*static_cast<int *>(element));
  return *static_cast<int *>(element) == 3 ? KI_STATUS_WARNING : KI_STATUS_OK;
}

TEST_F(OpenGLTest, CachesFindFromTheLastHitAndDeleteByKey) {
  // SetUp does not touch these two globals, so the test clears them itself.
  g_compares = 0, g_deleted.clear();
  EXPECT_EQ(kv_gl_cache_create(nullptr, DeleteInt), nullptr);
  EXPECT_EQ(kv_gl_cache_create(CompareInt, nullptr), nullptr);
  KtGLCache *c = kv_gl_cache_create(CompareInt, DeleteInt);
  ASSERT_NE(c, nullptr);
  int values[4] = {1, 2, 3, 4};
  const int absent = 9;
  EXPECT_EQ(kv_gl_cache_delete_element(c, &absent), 0u) << "an empty cache";
  // The loop variable must be a reference: the cache is given the address of each array entry as
  // key and element, and the finds below compare against those same addresses.
  for (int &v : values) ASSERT_EQ(kv_gl_cache_add_element(c, &v, &v), 0u);
  EXPECT_EQ(kv_gl_cache_count(c), 4);
  EXPECT_EQ(kv_gl_cache_find_element(c, &values[0]), &values[0]);
  EXPECT_EQ(g_compares, 4) << "newest first: 4, 3, 2, 1";
  g_compares = 0;
  EXPECT_EQ(kv_gl_cache_find_element(c, &values[0]), &values[0]);
  EXPECT_EQ(g_compares, 1) << "the last hit answers";
  // An absent key is a failure once the cache holds something, though the same key answered 0
  // while it was empty. Nothing is removed and the delete function is not called.
  EXPECT_EQ(kv_gl_cache_delete_element(c, &absent), KtStatus(KI_STATUS_FAIL));
  EXPECT_EQ(kv_gl_cache_count(c), 4);
  EXPECT_TRUE(g_deleted.empty());
  // Removes the very element that was the last hit. The cache must forget that hit too, or the
  // next find would first compare against an element already deleted; the three compares below are
  // the remaining 4, 3 and 2.
  EXPECT_EQ(kv_gl_cache_delete_element(c, &values[0]), 0u);
  EXPECT_EQ(g_deleted, std::vector<int>{1});
  g_compares = 0;
  EXPECT_EQ(kv_gl_cache_find_element(c, &values[0]), nullptr);
  EXPECT_EQ(g_compares, 3) << "no last hit left to try";
  EXPECT_EQ(kv_gl_cache_clear(c), KI_STATUS_WARNING) << "statuses ORed";
  // The leading 1 is from the single delete earlier; the clear then goes from newest to oldest.
  // The warning from 3 must outlast the success of 2, which is deleted after it.
  EXPECT_EQ(g_deleted, (std::vector<int>{1, 4, 3, 2}));
  EXPECT_EQ(kv_gl_cache_count(c), 0);
  EXPECT_EQ(kv_gl_cache_add_element(c, &values[1], &values[1]), 0u) << "usable after a clear";
  EXPECT_EQ(kv_gl_cache_destroy(c), 0u);
  EXPECT_EQ(g_deleted.back(), 2);
  EXPECT_EQ(kv_gl_cache_destroy(nullptr), 0u);
  EXPECT_EQ(kv_gl_cache_clear(nullptr), 0u);
}

// The name classifications and the vendor code at their edges: whole
// names only, first match wins, case counts.
TEST_F(OpenGLTest, NamesAndVendorsClassifyWholeWordsOnly) {
  // Each row carries its own classifier, so one loop serves all of them. Null is a legal name
  // where a row passes it, and gives the same code as an unrecognised one: 0 for the vendor, just
  // as "Mesa" does.
  struct Case {
    KtInt32 (*classify)(const char *);
    const char *name;
    KtInt32 code;
  } const cases[] = {
      {kv_gl_get_texspace_type, "cylindrical", 8},   {kv_gl_get_texspace_type, "local auto axis", 9},
      {kv_gl_get_texspace_type, "uv ", 10},          {kv_gl_get_texspace_type, "uv layout", 3},
      {kv_gl_get_texspace_type, "concatenate", 3},   {kv_gl_get_texspace_type, nullptr, 10},
      {kv_gl_get_background_type, "ray cube", 7},    {kv_gl_get_background_type, "environment", 6},
      {kv_gl_get_background_type, "none", 11},       {kv_gl_get_background_type, "Plain", 12},
      {kv_gl_get_reflectance_type, "conductor", 3},  {kv_gl_get_reflectance_type, "metal", 5},
      {kv_gl_get_reflectance_type, "mirror", 7},     {kv_gl_get_light_type, "projector", 6},
      {kv_gl_get_light_type, "ambient", 0},          {kv_gl_get_light_type, "area", 7},
      {kv_gl_deduce_vendor, "ATI Technologies Inc.", 2}, {kv_gl_deduce_vendor, "NVIDIA Corporation", 1},
      {kv_gl_deduce_vendor, "3Dlabs", 3},            {kv_gl_deduce_vendor, "nvidia", 0},
      {kv_gl_deduce_vendor, "Mesa", 0},              {kv_gl_deduce_vendor, nullptr, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.classify(c.name), c.code) << (c.name ? c.name : "null");
  // The result is a truth value, 1 for equal apart from case, which is the reverse of the C
  // library's comparison functions. Two empty strings and a null argument both count as no match.
  EXPECT_EQ(kv_gl_stricmp("Spot", "sPOT"), 1);
  EXPECT_EQ(kv_gl_stricmp("spot", "spots"), 0);
  EXPECT_EQ(kv_gl_stricmp("", ""), 0);
  EXPECT_EQ(kv_gl_stricmp(nullptr, "a"), 0);
}

}  // namespace
