// The shading module's entry as other modules reach it: every control's
// type and default, the controls that convert, clamp or filter, the type
// check of a control set, the call-back slots and the functions by number.
#include <gtest/gtest.h>

#include "ki/shading_environment.h"
#include "ki/shading_shadows.h"

#include <cmath>
#include <cstring>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/module.h"
#include "ki/ray_core_ids.h"
#include "ki/shading.h"
#include "ki/shading_events.h"
#include "ki/shading_lights.h"
#include "ki/shading_material.h"
#include "ki/shading_optics.h"
#include "ki/shading_rays.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"
#include "kishader/shading_private.h"
#include "support/diagnostics_support.h"

namespace {

using namespace kishader_test;

// Sets go straight to the module's control set, as session files and
// bytecode reach it, so its own checks are what is tested (KiControlSet
// would refuse a type other than the control's first).
class EntryTest : public ShadingTest {
 protected:
  // The module's control function is not linked by name. The entry hands it out in a cell when
  // asked with KI_QUERY_CONTROL_SET, so this call also checks that the query answers 0 before the
  // set is tried.
  static KtStatus ModuleSet(KtNat32 id, KtData *cell) {
    KtData f{};
    EXPECT_EQ(KiEntryShader(KI_QUERY_CONTROL_SET, &f), 0u);
    // The cell holds the function without its signature, so the cast has to match KtControlFunc.
    // The compiler cannot notice if the two drift apart.
    return reinterpret_cast<KtControlFunc>(f.value.func)(id, cell);
  }
  // Reads go through the system's KiControlGet even though the sets do not, so a value written
  // straight into the module is checked as other modules would see it.
  static KtData Get(KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiControlGet(id, &cell), 0u) << std::hex << id;
    return cell;
  }
  // The type and the word are given separately so that a test can pair a control with a type it
  // does not have. Booleans, enums, bit fields and integers all travel in n32.
  static KtStatus Set(KtNat32 id, KtNat32 type, KtNat32 word) {
    KtData cell{};
    cell.type = type;
    cell.value.n32 = word;
    return ModuleSet(id, &cell);
  }
  static KtStatus SetFloat(KtNat32 id, KtFloat value) {
    KtData cell{};
    cell.type = KI_TYPE_FLOAT;
    cell.value.f32 = value;
    return ModuleSet(id, &cell);
  }
};

// Every control with the type code its get answers and its default.
TEST_F(EntryTest, EveryControlAnswersItsTypeAndDefault) {
  // The kind says which member of the cell's value to compare. The type code alone would not do,
  // because booleans, enums, bit fields and 32-bit naturals all share the word member.
  enum Kind { kWord, kFloat, kDouble, kNull };
  struct Row {
    KtNat32 id, type;
    Kind kind;
    // One double can hold each default in the table exactly. The words are small integers, and a
    // float such as 0.01f widened to double casts back to the same float, so the comparisons below
    // need no tolerance.
    double value;
  };
  const Row rows[] = {
      {KI_CONTROL_SHADING_SHADOWS, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_RAY_TRACE_SUPPORT, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_TRANSPARENT_SHADOW, KI_TYPE_BITFIELD, kWord, 0},
      {KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, kWord, 1},
      {KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, kWord, 1},
      {KI_CONTROL_SHADING_CLAMP_VERTEX_MAX, KI_TYPE_DOUBLE, kDouble, 1.0},
      {KI_CONTROL_SHADING_BACKGROUND_SCALE, KI_TYPE_DOUBLE, kDouble, 1.0},
      {KI_CONTROL_SHADING_FOREGROUND_SCALE, KI_TYPE_DOUBLE, kDouble, 1.0},
      {KI_CONTROL_SHADING_TONE_BACKGROUND, KI_TYPE_ENUM, kWord, 2},
      {KI_CONTROL_SHADING_TONE_FOREGROUND, KI_TYPE_ENUM, kWord, 2},
      {KI_CONTROL_SHADING_PIXEL_PRIMITIVE_QUERIES, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_SCAN_SAMPLE_METHOD, KI_TYPE_ENUM, kWord, 2},
      {KI_CONTROL_SHADING_WRAPPED_SOFTNESS, KI_TYPE_FLOAT, kFloat, 1.0},
      {KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_TYPE_ENUM, kWord, 0},
      {KI_CONTROL_SHADING_TEXTURE_PATH, KI_TYPE_STRING, kNull, 0},
      {KI_CONTROL_SHADING_TEXTURE_PATH_2, KI_TYPE_STRING, kNull, 0},
      {KI_CONTROL_SHADING_AUTO_SATURATION, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_AA_MODE, KI_TYPE_BITFIELD, kWord, 0xF7F},
      {KI_CONTROL_SHADING_DETACH_TEXTURES, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_TONE_IGNORE_SUB_IMAGES, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_SAT_TILE_ALL, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_SAT_FLOAT_KIND, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_SAT_TILE_ABOVE_8BIT, KI_TYPE_NAT32, kWord, 4096},
      {KI_CONTROL_SHADING_SAT_TILE_ABOVE_FLOAT, KI_TYPE_NAT32, kWord, 1024},
      {KI_CONTROL_SHADING_SAT_TILE_SIDE_8BIT, KI_TYPE_NAT32, kWord, 4096},
      {KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_1, KI_TYPE_NAT32, kWord, 512},
      {KI_CONTROL_SHADING_SAT_TILE_SIDE_FLOAT_2, KI_TYPE_NAT32, kWord, 512},
      {KI_CONTROL_SHADING_SAT_TEXTURE_OPTION, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_TEXTURE_CREATE_OPTION, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_TEXTURE_PURGE_THRESHOLD, KI_TYPE_NAT32, kWord, 100},
      {KI_CONTROL_SHADING_TEXTURE_MAX_SIDE, KI_TYPE_NAT32, kWord, 16384},
      {KI_CONTROL_SHADING_PROTRUDED_BUMP, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_GAMMA_ON, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_GAMMA, KI_TYPE_FLOAT, kFloat, 1.0},
      {KI_CONTROL_SHADING_TONE_CLAMP, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_BACKGROUND_TONE_MODE, KI_TYPE_ENUM, kWord, 2},
      {KI_CONTROL_SHADING_TONE_OPTION, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_GLOSSY_QUALITY, KI_TYPE_FLOAT, kFloat, 0.0},
      {KI_CONTROL_SHADING_TONE_AUTO_OPTION, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, KI_TYPE_FLOAT, kFloat, 0.01f},
      {KI_CONTROL_SHADING_TONE_POLYNOMIAL_OPTION, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_BUMP_DISPLACEMENT_OPTION, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_PERCEPTUAL_TONE_OPTION, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_GLOSSY_OPTION, KI_TYPE_BOOLEAN, kWord, 1},
      {KI_CONTROL_SHADING_RAY_PATH_OPTION, KI_TYPE_ENUM, kWord, 0},
      {KI_CONTROL_SHADING_SHADOW_MAP_MODE, KI_TYPE_BITFIELD, kWord, 0},
      {KI_CONTROL_SHADING_SHADOW_ALPHA_THRESHOLD, KI_TYPE_FLOAT, kFloat, 0.3f},
      {KI_CONTROL_SHADING_LIGHT_COMPONENTS, KI_TYPE_BITFIELD, kWord, 0x270},
      {KI_CONTROL_SHADING_TEXTURE_IMAGE_SIZE, KI_TYPE_NAT32, kWord, 256},
      {KI_CONTROL_SHADING_GLOSSY_SHADOW_CATCHER, KI_TYPE_BOOLEAN, kWord, 0},
      {KI_CONTROL_SHADING_REFLECTANCE_SHADOW_OPTION, KI_TYPE_BOOLEAN, kWord, 0},
  };
  // No control is set before this loop, so what is read is what the module starts with. The id is
  // printed in hexadecimal on failure because the rows carry no name.
  for (const Row &r : rows) {
    const KtData cell = Get(r.id);
    EXPECT_EQ(cell.type, r.type) << std::hex << r.id;
    switch (r.kind) {
      case kWord: EXPECT_EQ(cell.value.n32, static_cast<KtNat32>(r.value)) << std::hex << r.id; break;
      case kFloat: EXPECT_EQ(cell.value.f32, static_cast<KtFloat>(r.value)) << std::hex << r.id; break;
      case kDouble: EXPECT_EQ(cell.value.f64, r.value) << std::hex << r.id; break;
      // A path that was never set reads as a string cell with a null pointer, not as an empty
      // string, so readers have to test the pointer before using the text.
      case kNull: EXPECT_EQ(cell.value.ptr, nullptr) << std::hex << r.id; break;
    }
  }
  struct Colour {
    KtNat32 id, type;
    KtFloat v[4];
  };
  for (const Colour &c : {Colour{KI_CONTROL_SHADING_SATURATION_VALUE, KI_TYPE_COLOUR, {1, 1, 1, 0}},
                          Colour{KI_CONTROL_SHADING_REFLECTANCE_ADDITION, KI_TYPE_COLOUR, {0, 0, 0, 0}},
                          Colour{KI_CONTROL_SHADING_TEXTURE_TO_IMAGE, KI_TYPE_HPOINT, {0, 0, 0, 0}}}) {
    const KtData cell = Get(c.id);
    EXPECT_EQ(cell.type, c.type);
    // Three components are compared; the fourth number in each row is not checked.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cell.value.f[i], c.v[i]) << std::hex << c.id;
  }
  // The default material's shaders by name.
  for (auto [id, name] : {std::pair{KI_CONTROL_SHADING_DEFAULT_COLOUR, "plain"},
                          std::pair{KI_CONTROL_SHADING_DEFAULT_REFLECTANCE, "matte"},
                          std::pair{KI_CONTROL_SHADING_DEFAULT_DISPLACEMENT, "none"},
                          std::pair{KI_CONTROL_SHADING_DEFAULT_TRANSPARENCY, "none"}}) {
    const KtData cell = Get(id);
    EXPECT_EQ(cell.type, KI_TYPE_STRING);
    // The names are compared as text, since the pointer belongs to the module and need not equal
    // the literal here.
    EXPECT_STREQ(cell.value.str, name);
  }
  // A number in the shading module's own id range is not necessarily a control. 0x1D is refused by
  // the get instead of answering an empty cell with status 0.
  KtData cell{};
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_SHADING, 0x1D), &cell), KI_STATUS_BAD_ARGUMENT) << "not a control";
}

// Controls whose set converts, clamps or filters what it is given.
TEST_F(EntryTest, ControlsWithRulesKeepWhatTheRuleMakesOfTheValue) {
  struct FloatRow {
    KtNat32 id;
    KtFloat given;
    KtStatus status;
    // What the control reads back after the set, whether or not the set was accepted. For a
    // refused value this is what an earlier row, or the default, left there.
    KtFloat kept;
  };
  // The rows share one module state, so their order matters. Gamma 0.001 is refused and leaves the
  // default 1.0, 0.0011 is accepted, and -2 is then refused and leaves 0.0011. Shadow map sampling
  // never refuses here but clamps to between 0.000001 and 1, so 5 becomes 1 and both 0 and -3
  // become 0.000001. Moving the gamma rows would change their expected values.
  for (const FloatRow &r : {FloatRow{KI_CONTROL_SHADING_GAMMA, 0.001f, KI_STATUS_BAD_ARGUMENT, 1.0f},
                            FloatRow{KI_CONTROL_SHADING_GAMMA, 0.0011f, 0, 0.0011f},
                            FloatRow{KI_CONTROL_SHADING_GAMMA, -2.0f, KI_STATUS_BAD_ARGUMENT, 0.0011f},
                            FloatRow{KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, 5.0f, 0, 1.0f},
                            FloatRow{KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, 0.0f, 0, 0.000001f},
                            FloatRow{KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, -3.0f, 0, 0.000001f},
                            FloatRow{KI_CONTROL_SHADING_SHADOW_MAP_SAMPLING, 0.25f, 0, 0.25f},
                            FloatRow{KI_CONTROL_SHADING_WRAPPED_SOFTNESS, -1.0f, 0, 0.0f}}) {
    EXPECT_EQ(SetFloat(r.id, r.given), r.status) << std::hex << r.id << " " << r.given;
    const KtData cell = Get(r.id);
    EXPECT_EQ(cell.type, KI_TYPE_FLOAT);
    // Exact equality is meant: an accepted gamma goes through a double and back without changing,
    // and a clamped value is the limit itself.
    EXPECT_EQ(cell.value.f32, r.kept) << std::hex << r.id << " " << r.given;
  }
  struct WordRow {
    KtNat32 id, type, given;
    KtStatus status;
    KtNat32 kept;
  };
  // These rows also run in order, and a refusal does not mean the same for each control. Noise
  // impulses stay at 1000 after 1001 is refused, but light components and the tone option fall to
  // 0 when given the wrong type, although 0x11 and 1 were held before. The tone option for
  // sub-images keeps its 1 and answers a different error code. Light components given 0x10002
  // succeed yet read back the default 0x270, and a solid inside test of 5 reads back as 1.
  for (const WordRow &r : {WordRow{KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, 1000, 0, 1000},
                           WordRow{KI_CONTROL_SHADING_NOISE_IMPULSES, KI_TYPE_NAT32, 1001, KI_STATUS_BAD_ARGUMENT, 1000},
                           WordRow{KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, 3, KI_STATUS_BAD_ARGUMENT, 1},
                           WordRow{KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, 2, 0, 2},
                           WordRow{KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_TYPE_ENUM, 5, 0, 1},
                           WordRow{KI_CONTROL_SHADING_SOLID_INSIDE_TEST, KI_TYPE_ENUM, 0, 0, 0},
                           WordRow{KI_CONTROL_SHADING_LIGHT_COMPONENTS, KI_TYPE_BITFIELD, 0x10002, 0, 0x270},
                           WordRow{KI_CONTROL_SHADING_LIGHT_COMPONENTS, KI_TYPE_BITFIELD, 0x11, 0, 0x11},
                           WordRow{KI_CONTROL_SHADING_LIGHT_COMPONENTS, KI_TYPE_NAT32, 0x11, KI_STATUS_BAD_ARGUMENT, 0},
                           WordRow{KI_CONTROL_SHADING_TONE_OPTION, KI_TYPE_BOOLEAN, 1, 0, 1},
                           WordRow{KI_CONTROL_SHADING_TONE_OPTION, KI_TYPE_NAT32, 1, KI_STATUS_BAD_ARGUMENT, 0},
                           WordRow{KI_CONTROL_SHADING_TONE_IGNORE_SUB_IMAGES, KI_TYPE_BOOLEAN, 1, 0, 1},
                           WordRow{KI_CONTROL_SHADING_TONE_IGNORE_SUB_IMAGES, KI_TYPE_NAT32, 0,
                                   KI_STATUS_ERROR_BAD_ARGUMENT, 1}}) {
    EXPECT_EQ(Set(r.id, r.type, r.given), r.status) << std::hex << r.id << " " << r.given;
    // The value is read after refusals too, which is what tells a control that keeps its old value
    // from one that is cleared.
    EXPECT_EQ(Get(r.id).value.n32, r.kept) << std::hex << r.id << " " << r.given;
  }
  KtData gamma{};
  // The status is not looked at because the first table has already shown that 0.0011 is accepted.
  // This part is about the type code of the answer.
  SetFloat(KI_CONTROL_SHADING_GAMMA, 0.0011f);
  EXPECT_EQ(KiControlGet(KI_CONTROL_SHADING_GAMMA, &gamma), 0u);
  EXPECT_EQ(gamma.type, KI_TYPE_FLOAT) << "gamma is kept as a double and read back as a float";
}

// A set can succeed and still send a message. This follows message 1440 for a value with bit
// 0x10000 and checks that a value without that bit adds none.
TEST_F(EntryTest, LightComponentsWithBit0x10000ReportTheValue) {
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(Set(KI_CONTROL_SHADING_LIGHT_COMPONENTS, KI_TYPE_BITFIELD, 0x10002), 0u);
  const auto seen = recorder.With(1440);
  // An assertion rather than an expectation, since the lines below index the first record and must
  // not run on an empty list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].module, KI_MODULE_SHADING);
  EXPECT_EQ(seen[0].status, KI_STATUS_INFO);
  // The message carries the value as it was given, 0x10002, and not the 0x270 that the control
  // then reads back.
  EXPECT_EQ(seen[0].Nat(0), 0x10002u);
  EXPECT_EQ(Set(KI_CONTROL_SHADING_LIGHT_COMPONENTS, KI_TYPE_BITFIELD, 0x2), 0u);
  // The recorder keeps collecting, so the count is still the one message from the first set. It
  // would be 2 if the plain 0x2 had reported as well.
  EXPECT_EQ(recorder.With(1440).size(), 1u) << "only bit 0x10000 reports";
}

// The control holds a colour whose negative components become 0. The rows run in order on one
// module, each reading back what its own set left behind.
TEST_F(EntryTest, ReflectanceAdditionClampsAndKeepsItsNoAdditionFlag) {
  struct Row {
    KtNat32 type;
    KtFloat given[3];
    KtStatus status;
    KtFloat kept[3];
  };
  // In the first row -1 becomes 0 while 0.5 stays, so components are clamped one by one. The last
  // row repeats the numbers of the third under the vector type: it is refused, and the colour then
  // reads 0, 0, 0 instead of the 0.2, 0.3, 0.4 held before.
  for (const Row &r : {Row{KI_TYPE_COLOUR, {-1, 0.5f, 0}, 0, {0, 0.5f, 0}},
                       Row{KI_TYPE_COLOUR, {0, 0, 0}, 0, {0, 0, 0}},
                       Row{KI_TYPE_COLOUR, {0.2f, 0.3f, 0.4f}, 0, {0.2f, 0.3f, 0.4f}},
                       Row{KI_TYPE_VECTOR, {0.2f, 0.3f, 0.4f}, KI_STATUS_BAD_ARGUMENT, {0, 0, 0}}}) {
    KtData cell{};
    cell.type = r.type;
    // Only three floats are copied; the fourth component stays 0 from the cell's initialisation.
    std::memcpy(cell.value.f, r.given, sizeof r.given);
    EXPECT_EQ(ModuleSet(KI_CONTROL_SHADING_REFLECTANCE_ADDITION, &cell), r.status);
    const KtData kept = Get(KI_CONTROL_SHADING_REFLECTANCE_ADDITION);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(kept.value.f[i], r.kept[i]) << r.given[0] << " " << i;
  }
}

// The type code decides before any payload is read: an integer given to a
// string control would otherwise be read as an address.
TEST_F(EntryTest, ASetOfAnotherKindIsRefusedBeforeItsValueIsRead) {
  struct Row {
    KtNat32 id, type;
    KtStatus status;
  };
  // Near relations are refused as well as distant ones. A double control does not take a float,
  // and gamma, although kept as a double, does not take one. Only the word kinds are
  // interchangeable, as the two accepted rows show.
  for (const Row &r : {Row{KI_CONTROL_SHADING_TEXTURE_PATH, KI_TYPE_NAT32, KI_STATUS_BAD_ARGUMENT},
                       Row{KI_CONTROL_SHADING_DEFAULT_COLOUR, KI_TYPE_INT32, KI_STATUS_BAD_ARGUMENT},
                       Row{KI_CONTROL_SHADING_PIPELINE, KI_TYPE_NAT32, KI_STATUS_BAD_ARGUMENT},
                       Row{KI_CONTROL_SHADING_CLAMP_VERTEX_MAX, KI_TYPE_FLOAT, KI_STATUS_BAD_ARGUMENT},
                       Row{KI_CONTROL_SHADING_GAMMA, KI_TYPE_DOUBLE, KI_STATUS_BAD_ARGUMENT},
                       Row{KI_CONTROL_SHADING_SATURATION_VALUE, KI_TYPE_FLOAT, KI_STATUS_BAD_ARGUMENT},
                       Row{KI_CONTROL_SHADING_SHADOWS, KI_TYPE_STRING, KI_STATUS_BAD_ARGUMENT},
                       Row{KI_CONTROL_SHADING_SHADOWS, KI_TYPE_NULL, KI_STATUS_BAD_ARGUMENT},
                       // Word kinds stand for one another.
                       Row{KI_CONTROL_SHADING_SHADOWS, KI_TYPE_NAT32, 0},
                       Row{KI_CONTROL_SHADING_TEXTURE_PURGE_THRESHOLD, KI_TYPE_INT32, 0}}) {
    // A fresh cell for each row keeps the rest of the value zero, so a string control that read it
    // would follow a tiny bogus pointer and most likely crash the test, not pass by luck.
    KtData cell{};
    cell.type = r.type;
    cell.value.n32 = 0x1234;  // an address nobody owns
    EXPECT_EQ(ModuleSet(r.id, &cell), r.status) << std::hex << r.id << " type " << std::dec << r.type;
  }
  EXPECT_EQ(Get(KI_CONTROL_SHADING_TEXTURE_PATH).value.ptr, nullptr) << "a refused set changes nothing";
  KtData path{};
  path.type = KI_TYPE_STRING;
  path.value.str = "/textures";
  // This goes through KiControlSet, unlike the table above, and must succeed because the remaining
  // checks compare against the stored path.
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  // Only the type changes; the value is still a valid pointer to the text. The refusal that
  // follows can therefore come from the type code alone.
  path.type = KI_TYPE_NAT32;
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), KI_STATUS_BAD_ARGUMENT) << "the system checks too";
  const KtData kept = Get(KI_CONTROL_SHADING_TEXTURE_PATH);
  EXPECT_STREQ(kept.value.str, "/textures");
  // Different addresses with equal text mean the module holds its own string, so a caller may
  // release its buffer after the set.
  EXPECT_NE(kept.value.str, path.value.str) << "the path is copied";
}

// Serves as a recognisable address for the slots. The test below compares the pointer and does not
// call it.
KtStatus Answer7(void *, KtNat32, void *) { return 7; }

// Call-backs fall into groups: slots that can be set and read, noise slots that can only be set,
// and numbered functions that can only be read. The raw call-back function is asked at the end
// because its status tells apart cases that KiCallBackGet shows alike as null.
TEST_F(EntryTest, CallBackSlotsAndFunctionsByNumber) {
  auto fn = reinterpret_cast<void *>(&Answer7);
  // Settable and readable slots.
  for (KtNat32 id : {KI_CALL_BACK_SHADING_POLYGON_SETUP, KI_CALL_BACK_SHADING_RAY_TRACE_SHADE,
                     KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER, KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE,
                     KI_CALL_BACK_SHADING_MATERIAL_NAME, KI_CALL_BACK_SHADING_BUMP_DERIVATIVE}) {
    EXPECT_EQ(KiCallBackSet(id, fn), 0u) << std::hex << id;
    EXPECT_EQ(KiCallBackGet(id), fn) << std::hex << id;
  }
  // Noise slots take a function but do not hand it back.
  for (KtNat32 id = KI_CALL_BACK_SHADING_NOISE1; id <= KI_CALL_BACK_SHADING_TURBULENCE3; ++id) {
    // The loop relies on the noise and turbulence ids being consecutive. A new id placed between
    // them would be tested here as a noise slot.
    EXPECT_EQ(KiCallBackSet(id, fn), 0u) << std::hex << id;
    // Null here does not mean an empty slot, since the set just before it succeeded. What a noise
    // slot holds shows only through calling the noise functions.
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
  }
  // Null cannot be used to clear this slot. To undo a replacement, a caller has to read the old
  // function first and set it again.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_EMPTY_PIXEL_SHADE), fn) << "null is refused and the slot kept";
  for (KtNat32 id : {KI_ID(KI_MODULE_SHADING, 6), KI_ID(KI_MODULE_SHADING, 7), KI_CALL_BACK_SHADING_EXECUTE,
                     KI_CALL_BACK_SHADING_MATERIAL_GET_FILTER})
    EXPECT_EQ(KiCallBackSet(id, fn), KI_STATUS_BAD_ARGUMENT) << std::hex << id << " is not settable";
  // Functions by number: the ones linked in answer themselves.
  struct Row {
    KtNat32 id;
    void *function;
  };
  // Each row ties a number to one function by address. Callers reach these functions by number, so
  // inserting or reordering an entry within a run shifts the ones after it and fails here.
  // KI_CALL_BACK_SHADING_EXECUTE was refused by the set above but is readable.
  for (const Row &r : {Row{KI_CALL_BACK_SHADING_EXECUTE, reinterpret_cast<void *>(&KiShaderExecute)},
                       Row{KI_CALL_BACK_SHADING_THREAD_INITIALISE_GLOBALS,
                           reinterpret_cast<void *>(&KvThreadInitialiseShaderGlobals)},
                       Row{KI_CALL_BACK_SHADING_THREAD_TERMINATE_GLOBALS,
                           reinterpret_cast<void *>(&KvThreadTerminateShaderGlobals)},
                       Row{KI_CALL_BACK_SHADING_RUN_1 + 53, reinterpret_cast<void *>(&KiEventSignal)},
                       Row{KI_CALL_BACK_SHADING_RUN_2 + 0, reinterpret_cast<void *>(&KiShaderPopEnvironment)},
                       Row{KI_CALL_BACK_SHADING_RUN_4 + 6, reinterpret_cast<void *>(&KiShadingInitialiseImage)},
                       Row{KI_CALL_BACK_SHADING_RUN_4 + 71, reinterpret_cast<void *>(&KiShaderGlobalsReset)},
                       // The named numbers the shader database binds.
                       Row{KI_CALL_BACK_SHADING_TONE_LIST_GET, reinterpret_cast<void *>(&KiToneListGet)},
                       Row{KI_CALL_BACK_SHADING_TONE_LIST_SET, reinterpret_cast<void *>(&KiToneListSet)},
                       Row{KI_CALL_BACK_SHADING_BACKGROUND_GET, reinterpret_cast<void *>(&KiBackgroundGet)},
                       Row{KI_CALL_BACK_SHADING_BACKGROUND_SET, reinterpret_cast<void *>(&KiBackgroundSet)},
                       Row{KI_CALL_BACK_SHADING_LIGHT_DESTROY_SHADOW, reinterpret_cast<void *>(&KiLightDestroyShadow)},
                       Row{KI_CALL_BACK_SHADING_SHADER_REFERENCE_DESTROY,
                           reinterpret_cast<void *>(&KiShaderReferenceDestroy)},
                       Row{KI_CALL_BACK_SHADING_SHADER_REFERENCE_CREATE,
                           reinterpret_cast<void *>(&KiShaderReferenceCreate)},
                       Row{KI_CALL_BACK_SHADING_GET_GLOBALS, reinterpret_cast<void *>(&KiShaderGetGlobals)},
                       Row{KI_CALL_BACK_SHADING_LIGHT_SET_METHOD, reinterpret_cast<void *>(&KiLightSetMethod)},
                       Row{KI_CALL_BACK_SHADING_GENERIC_LIGHT_DESTROY,
                           reinterpret_cast<void *>(&KiLightGenericLightDestroy)},
                       Row{KI_CALL_BACK_SHADING_GENERIC_LIGHT_CREATE,
                           reinterpret_cast<void *>(&KiLightGenericLightCreate)}})
    EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  // Numbers inside a run answer their functions (the background
  // evaluation of run 3 and its neighbour; the clipped spot shadow map,
  // first of run 9); a number between runs is no call-back at all.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_3 + 6), reinterpret_cast<void *>(&KiShaderEvaluateBackground));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_3 + 4), reinterpret_cast<void *>(&KiShaderEvaluateAll));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_1 + 106), reinterpret_cast<void *>(&KiAAEnvironmentSample));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_RUN_9 + 0), reinterpret_cast<void *>(&KiLightClippedSpotShadowMapCreate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SHADING_REFRACT), reinterpret_cast<void *>(&KiRefract));
  KtData cell{};
  // The same entry as in ModuleSet, asked for the call-back function this time. Calling it
  // directly gives a status, where KiCallBackGet gives only a pointer.
  EXPECT_EQ(KiEntryShader(KI_QUERY_CALL_BACK, &cell), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(cell.value.func);
  ASSERT_NE(call_back, nullptr);
  EXPECT_EQ(call_back(0, KI_CALL_BACK_SHADING_REFRACT, &cell), 0u) << "the row exists";
  EXPECT_EQ(call_back(0, KI_CALL_BACK_SHADING_RUN_1 + 322, &cell), KI_STATUS_BAD_ARGUMENT) << "between runs";
  // Run 9 holds offsets 0 to 4, so 5 is the first number beyond it and the next line tests 4, the
  // last one inside. Extending the run means moving both lines.
  EXPECT_EQ(call_back(0, KI_CALL_BACK_SHADING_RUN_9 + 5, &cell), KI_STATUS_BAD_ARGUMENT) << "past the last run";
  EXPECT_EQ(call_back(0, KI_CALL_BACK_SHADING_RUN_9 + 4, &cell), 0u) << "the last numbered function";
}

KtFloat TwiceEntry(KtDouble x) { return static_cast<KtFloat>(2 * x); }
KtFloat Sum(KtDouble x, KtDouble y) { return static_cast<KtFloat>(x + y); }

// The noise functions call what the slots hold; choosing a method puts
// that method's set back in every slot.
TEST_F(EntryTest, NoiseCallsTheSlotsAndAMethodRefillsThem) {
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_NOISE1, reinterpret_cast<void *>(&TwiceEntry)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_SHADING_NOISE2, reinterpret_cast<void *>(&Sum)), 0u);
  EXPECT_EQ(KiNoise1(3.0), 6.0f);
  EXPECT_EQ(KiNoise2(1.0, 0.5), 1.5f);
  ASSERT_EQ(Set(KI_CONTROL_SHADING_NOISE_METHOD, KI_TYPE_ENUM, 0), 0u);
  EXPECT_EQ(KiNoise1(3.25), KiNoise1Classic(3.25));
  EXPECT_EQ(KiNoise2(3.25, 1.5), KiNoise2Classic(3.25, 1.5));
  EXPECT_EQ(Get(KI_CONTROL_SHADING_NOISE_METHOD).value.n32, 0u);
}

// Without a ray tracer the connection leaves the module's own shade of a
// traced ray in its slot, which answers black.
TEST_F(EntryTest, TheRayTracerConnectionFallsBackToABlackShade) {
  auto connect = reinterpret_cast<KtStatus (*)()>(KiCallBackGet(KI_CALL_BACK_SHADING_CONNECT_RAY_TRACER));
  ASSERT_NE(connect, nullptr);
  // Connecting answers 0 even though there is no ray tracer, so the status does not tell a caller
  // whether rays will really be traced.
  EXPECT_EQ(connect(), 0u);
  // The shade is fetched after connecting, because the connection decides what this slot holds.
  auto shade = reinterpret_cast<KtRayTraceShadeFunc>(KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE));
  ASSERT_NE(shade, nullptr);
  // The colour starts with non-zero values, so black at the end proves the function wrote all
  // three components and did not just return.
  KtFloat colour[3] = {1, 0.5f, 0.25f};
  const KtFloat direction[3] = {0, 0, 1};
  EXPECT_EQ(shade(colour, 0, nullptr, direction, 1.0), 0u);
  EXPECT_EQ(colour[0], 0.0f);
  EXPECT_EQ(colour[1], 0.0f);
  EXPECT_EQ(colour[2], 0.0f);
}

// The module's execute function is fetched through the entry and tried with a number it does not
// know and with its ray-traced shadow render.
TEST_F(EntryTest, ExecuteAnswersOnlyItsOneId) {
  KtData cell{};
  ASSERT_EQ(KiEntryShader(KI_QUERY_EXECUTE, &cell), 0u);
  auto execute = reinterpret_cast<KtExecuteFunc>(cell.value.func);
  ASSERT_NE(execute, nullptr);
  EXPECT_EQ(execute(KI_ID(KI_MODULE_SHADING, 0x65)), KI_STATUS_BAD_ARGUMENT);
  // The ray-traced shadow render answers its pass's status: here, with no
  // ray tracer installed, the absent module's.
  const KtStatus absent = KiExecute(KI_EXECUTE_RAY_CORE_SHADOWS_PASS);
  // Making sure this status is a failure gives the next comparison its force: the module has to
  // pass the error on, and an unconditional 0 would not match.
  EXPECT_TRUE(KI_FAILED(absent));
  EXPECT_EQ(execute(KI_EXECUTE_SHADING_RT_SHADOWS), absent);
}

}  // namespace

namespace {

// The update binds other modules' call-backs late: with none of them
// installed every slot is null, and the transform type falls back to the
// module's own answer of 0 with the point and vector slots cleared.
TEST_F(EntryTest, UpdateLeavesCallBacksOfAbsentModulesNull) {
  auto *c = static_cast<KtShadingModuleContext *>(KiContext(KI_MODULE_SHADING));
  ASSERT_NE(c, nullptr);
  // The null slots below are only right while the ray core is absent, so the test stops here if
  // the fixture ever starts to install it.
  ASSERT_NE(KiModuleIsInitialised(KI_MODULE_RAY_CORE, 0), KI_STATUS_OK);
  const struct {
    const char *name;
    KtFunc slot;
  } absent[] = {
      {"filter execute", c->filter_execute}, {"filter query", c->filter_query},
      {"farming", c->mt_farming},            {"workers restarting", c->mt_restarting},
      {"post-process set", c->post_process[0]}, {"post-process get", c->post_process[1]},
      {"ray core 406", c->rt_core_0406},     {"ray core 407", c->rt_core_0407},
      {"ray core 408", c->rt_core_0408},     {"ray core 409", c->rt_core_0409},
      {"transform vector", c->transform_call_backs[0]}, {"transform 0C", c->transform_call_backs[3]},
      {"transform inverse point", c->transform_call_backs[4]},
  };
  // Slots 0, 3 and 4 of the transform call-backs are expected to be null, while slot 5 is not:
  // code that uses the first three has to check them, as only the type query has a fallback.
  for (const auto &row : absent) EXPECT_EQ(row.slot, nullptr) << row.name;
  // Whether the VM is installed is left open. The slot must be null exactly when the module is not
  // initialised, so the check holds with either set-up, as does the next one for object input and
  // output.
  EXPECT_EQ(c->vm_call == nullptr, KiModuleIsInitialised(KI_MODULE_VM, 0) != KI_STATUS_OK);
  EXPECT_EQ(c->object_io == nullptr, KiModuleIsInitialised(KI_MODULE_KVAIO, 0) != KI_STATUS_OK);
  // Checked with an assertion because the slot is called on the next line.
  ASSERT_NE(c->transform_call_backs[5], nullptr);
  // The fallback is called with a null transform and answers type 0. The cast supplies the
  // signature that the generic slot does not carry.
  EXPECT_EQ(reinterpret_cast<KtNat32 (*)(KtTransform)>(c->transform_call_backs[5])(nullptr), 0u);
}

}  // namespace
