// Module 23's controls, call-backs and execute ids as a client reaches
// them: KiControlGet/Set, KiCallBackGet/Set and KiExecute.
#include <cmath>
#include <cstring>
#include <limits>

#include "ki/control.h"
#include "ki/full_tracer_ids.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/sesman.h"
#include "ki/sesman_files.h"
#include "ki/shading_ids.h"
#include "sesman_fixture.h"
#include "system/kit/cells.h"

namespace {

// Drives the session manager's controls, call-backs and execute ids through the engine's general
// entry points, mostly by setting a cell, reading it back and comparing status, type and value.
// The get helper expects success, so it suits served ids; refused reads call KiControlGet
// directly. Many tests build on state left by their own earlier steps: defaults are read before
// the first set, and flag words are carried from one operation to the next. Where another module
// decides the answer, the test asks that module first or alongside and compares the two, instead
// of fixing a number.
class SesmanControls : public velum_test::SesmanTest {
 protected:
  // The expectation is not fatal, so a failed read still returns a cell, zeroed unless the call
  // wrote to it. Callers do not free a string found in it.
  static KtData get(KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiControlGet(id, &cell), 0u) << std::hex << id;
    return cell;
  }
};

TEST_F(SesmanControls, DataDirectoryIsSetOnce) {
  KtData empty = kv_cell_string("");
  KtData none = kv_cell_string(nullptr);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &empty), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &none), KI_STATUS_BAD_ARGUMENT);
  // The refused sets must leave the directory unset; otherwise the set-once rule would turn away
  // the first real path below.
  EXPECT_EQ(get(KI_CONTROL_SESMAN_ROOT).value.str, nullptr);
  KtData first = kv_cell_string("/opt/velum/data");
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &first), 0u);
  KtData second = kv_cell_string("/elsewhere");
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_ROOT, &second), KI_STATUS_BAD_ARGUMENT);
  const KtData now = get(KI_CONTROL_SESMAN_ROOT);
  EXPECT_EQ(now.type, KI_TYPE_STRING);
  EXPECT_STREQ(now.value.str, "/opt/velum/data");
  EXPECT_NE(now.value.str, first.value.str) << "the directory is a copy";
  // Its search paths: the directory itself, and its trees folder.
  ASSERT_GE(kv_sn_file_context_count(0), 1u);
  // The lists may hold paths from before, so the check looks at the last entry, where a new path
  // is added, and not at a fixed index.
  EXPECT_STREQ(kv_sn_file_context_get_path(0, kv_sn_file_context_count(0) - 1), "/opt/velum/data");
  ASSERT_GE(kv_sn_file_context_count(2), 1u);
  EXPECT_STREQ(kv_sn_file_context_get_path(2, kv_sn_file_context_count(2) - 1), "/opt/velum/data/textures/trees");
}

TEST_F(SesmanControls, ArchivePathsJoinTheirSearchList) {
  // The count is taken first because it is also the index the new path will get. Reading the
  // control afterwards succeeds with a null string: the path lives in the search list, not in the
  // control.
  const KtNat32 before = kv_sn_file_context_count(1);
  KtData path = kv_cell_string("/srv/archives");
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_ARCHIVE_PATH, &path), 0u);
  ASSERT_EQ(kv_sn_file_context_count(1), before + 1);
  EXPECT_STREQ(kv_sn_file_context_get_path(1, before), "/srv/archives");
  EXPECT_EQ(get(KI_CONTROL_SESMAN_ARCHIVE_PATH).value.str, nullptr);
}

// Values below the single-precision 1e-5 store 1.0; NaN is kept.
TEST_F(SesmanControls, LightViewScaleKeepsOnlyValuesFromTheNearestSingleTo1e5) {
  // As a double, 1e-5f lies slightly below 1e-5, so both values in the last row are kept. One
  // double step below the single is already too small and stores 1.0.
  const double single = static_cast<double>(1e-5f);
  const struct {
    double set, stored;
  } cases[] = {
      {0.0, 1.0},   {-2.0, 1.0}, {5e-6, 1.0},     {std::nextafter(single, 0.0), 1.0},
      {single, single}, {1e-5, 1e-5}, {3.25, 3.25},
  };
  for (const auto &c : cases) {
    KtData cell = kv_cell_double(c.set);
    // The set answers 0 even when the value is replaced, so a caller learns of the replacement
    // only by reading back.
    EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE, &cell), 0u);
    const KtData now = get(KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE);
    EXPECT_EQ(now.type, KI_TYPE_DOUBLE);
    EXPECT_EQ(now.value.f64, c.stored) << c.set;
  }
  // NaN compares false with every number, so a "less than" test does not catch it. It does not
  // equal itself either, hence isnan in place of an equality check.
  KtData nan = kv_cell_double(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE, &nan), 0u);
  EXPECT_TRUE(std::isnan(get(KI_CONTROL_SESMAN_LIGHT_VIEW_SCALE).value.f64));
}

TEST_F(SesmanControls, RefusesUnservedAndReadOnlyIds) {
  KtData cell = kv_cell_double(0.5);
  // An unserved id must refuse both directions. The cell is the same for all of them, so the
  // refusal rests on the id and not on an odd value.
  for (KtNat32 id : {KI_CONTROL_SESMAN_WEIGHT_PHOTONS, KI_CONTROL_SESMAN_WEIGHT_CAUSTICS, 0x17000Cu, 0x17001Au,
                     0x170031u, 0x170049u}) {
    KtData out{};
    EXPECT_EQ(KiControlGet(id, &out), KI_STATUS_BAD_ARGUMENT) << std::hex << id;
    EXPECT_EQ(KiControlSet(id, &cell), KI_STATUS_BAD_ARGUMENT) << std::hex << id;
  }
  // The version can be read but not set; reading it after the refused set shows that the value
  // stood.
  KtData version = kv_cell_nat32(1);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_VERSION, &version), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(get(KI_CONTROL_SESMAN_VERSION).value.n32, 0x8030300u);
  EXPECT_STREQ(get(KI_CONTROL_SESMAN_CUSTOMISE).value.str, "unknown");
}

TEST_F(SesmanControls, ToneSettingsNeedABooleanCell) {
  for (KtNat32 id : {KI_CONTROL_SESMAN_TONE_SETTING_1, KI_CONTROL_SESMAN_TONE_SETTING_2}) {
    // The number 1 is refused although a boolean 1 is accepted below: the cell's type decides, not
    // its value.
    KtData wrong = kv_cell_nat32(1);
    EXPECT_EQ(KiControlSet(id, &wrong), KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(get(id).value.boolean, 0u) << "a refused set changes nothing";
    KtData right = kv_cell_boolean(1);
    EXPECT_EQ(KiControlSet(id, &right), 0u);
    const KtData now = get(id);
    EXPECT_EQ(now.type, KI_TYPE_BOOLEAN);
    EXPECT_EQ(now.value.boolean, 1u);
  }
}

// A changed word is passed on to the shading module and answers what that
// set answers; the unchanged word answers 0 without passing anything on.
TEST_F(SesmanControls, RenderPhasesPassOnlyChangesOn) {
  KtData on = kv_cell_boolean(1);
  // The same kind of set is made on the shading module directly, so the expected status follows
  // whatever that module answers here.
  const KtStatus shading = KiControlSet(KI_CONTROL_SHADING_TONE_CLAMP, &on);
  KtData word = kv_cell_word(KI_TYPE_BITFIELD, 0x2);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &word), shading);
  EXPECT_EQ(get(KI_CONTROL_SESMAN_RENDER_PHASES).value.n32, 0x2u);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_RENDER_PHASES, &word), 0u);
}

// Replace (00), set (01), clear (10), toggle (11) on every flag control.
TEST_F(SesmanControls, FlagWordsChangeByFlagOperations) {
  // The steps form a chain: 5 replaces, setting 2 gives 7, clearing 1 gives 6, toggling 3 gives 6
  // ^ 3 = 5, and a plain 0 empties the word.
  const struct {
    KtNat32 operation, word;
  } steps[] = {{0x5u, 0x5u}, {0x40000002u, 0x7u}, {0x80000001u, 0x6u}, {0xC0000003u, 0x5u}, {0x0u, 0x0u}};
  // The session flags come last because setting them also changes the camera-sense word, whose own
  // steps are finished by then.
  for (KtNat32 id : {KI_CONTROL_SESMAN_CAMERA_SENSE, KI_CONTROL_SESMAN_INTERRUPT_FLAGS,
                     KI_CONTROL_SESMAN_LIGHT_VIEW_FLAGS, KI_CONTROL_SESMAN_VIEW_UPDATE_FLAGS,
                     KI_CONTROL_SESMAN_FLAGS}) {
    for (const auto &s : steps) {
      KtData cell = kv_cell_word(KI_TYPE_BITFIELD, s.operation);
      EXPECT_EQ(KiControlSet(id, &cell), 0u);
      const KtData now = get(id);
      EXPECT_EQ(now.type, KI_TYPE_BITFIELD);
      EXPECT_EQ(now.value.n32, s.word) << std::hex << id << " after " << s.operation;
    }
  }
}

// The operation alone, as applications apply it to words of their own.
TEST(FlagOperation, TopBitsChooseReplaceSetClearOrToggle) {
  // The two top bits are never part of the result. Clearing with no low bits keeps 3, while
  // 0xBFFFFFFF clears with all thirty low bits and leaves 0; toggling 9 in 3 gives 0xA.
  const struct {
    KtNat32 word, operation, result;
  } cases[] = {{0x3u, 0x00000008u, 0x8u}, {0x3u, 0x40000008u, 0xBu}, {0xBu, 0x80000008u, 0x3u},
               {0x3u, 0xC0000009u, 0xAu}, {0x3u, 0x80000000u, 0x3u}, {0x3u, 0xBFFFFFFFu, 0x0u}};
  for (const auto &c : cases) EXPECT_EQ(KiFlagOperation(c.word, c.operation), c.result) << std::hex << c.operation;
}

// Session-manager flags carry over into the camera-sense flags with their
// operation kind.
TEST_F(SesmanControls, SessionFlagsDeriveCameraSense) {
  const struct {
    KtNat32 flags, sense;
  } cases[] = {{0x40000004u, 0x9u}, {0x40000010u, 0x30u}, {0x40000040u, 0x20u}, {0x40000080u, 0x80u},
               {0x40000001u, 0x0u}};
  for (const auto &c : cases) {
    KtData clear = kv_cell_word(KI_TYPE_BITFIELD, 0);
    // Camera sense is emptied before each case but the session flags are not. In the second case
    // flag 0x4 is still set, yet the result is 0x30 without 0x9, so the derivation uses the
    // operation just given and not the stored word.
    KiControlSet(KI_CONTROL_SESMAN_CAMERA_SENSE, &clear);
    KtData cell = kv_cell_word(KI_TYPE_BITFIELD, c.flags);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_FLAGS, &cell), 0u);
    EXPECT_EQ(get(KI_CONTROL_SESMAN_CAMERA_SENSE).value.n32, c.sense) << std::hex << c.flags;
  }
  // Flag 0x10 stands for 0x30 in camera sense, so clearing it takes 0x30 out of 0xFF and leaves
  // 0xCF.
  KtData clear = kv_cell_word(KI_TYPE_BITFIELD, 0x80000010u);  // clearing carries over too
  KtData sense = kv_cell_word(KI_TYPE_BITFIELD, 0xFFu);
  KiControlSet(KI_CONTROL_SESMAN_CAMERA_SENSE, &sense);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_FLAGS, &clear), 0u);
  EXPECT_EQ(get(KI_CONTROL_SESMAN_CAMERA_SENSE).value.n32, 0xCFu);
}

TEST_F(SesmanControls, PlainStoresAnswerWhatWasSet) {
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, 0x17u);
  // The default has to be read before the set below, which replaces the whole word with 0x17.
  EXPECT_EQ(get(KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS).value.n32, 0x2017Fu);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS, &flags), 0u);
  EXPECT_EQ(get(KI_CONTROL_SESMAN_DEF_ENTITY_FLAGS).value.n32, 0x17u);
  EXPECT_EQ(get(KI_CONTROL_SESMAN_DEFERRED_READ).value.boolean, 1u);
  KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 1.0f);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_SCAN_MARKER_COLOUR, &colour), 0u);
  const KtData c = get(KI_CONTROL_SESMAN_SCAN_MARKER_COLOUR);
  EXPECT_EQ(c.type, KI_TYPE_COLOUR);
  EXPECT_EQ(c.value.f[0], 0.25f);
  EXPECT_EQ(c.value.f[2], 1.0f);
  // The last hex digit of the id makes each weight different; a digit of 3, for example, stores
  // 0.375. Every weight is written before the first is read, so two ids sharing one slot would
  // show. Multiples of 0.125 are exact in binary, which allows a plain comparison.
  for (KtNat32 id = KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_0; id <= KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_4; ++id) {
    KtData w = kv_cell_double(0.125 * (id & 0xF));
    EXPECT_EQ(KiControlSet(id, &w), 0u);
  }
  for (KtNat32 id = KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_0; id <= KI_CONTROL_SESMAN_RADIOSITY_WEIGHT_4; ++id)
    EXPECT_EQ(get(id).value.f64, 0.125 * (id & 0xF)) << std::hex << id;
  KtData locale = kv_cell_string("");
  EXPECT_EQ(KiControlSet(KI_CONTROL_SESMAN_LOCALE, &locale), KI_STATUS_BAD_ARGUMENT);
}

using MaterialName = KtStatus (*)(void *, void *, char **);

// Serves for its address alone: the tests register it and compare pointers, but do not call it.
KtStatus named_by_test(void *, void *, char **name) {
  *name = nullptr;
  return 0;
}

TEST_F(SesmanControls, MaterialNameCallBackFallsBackToItsOwn) {
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SESMAN_MATERIAL_NAME, reinterpret_cast<void *>(&named_by_test)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SESMAN_MATERIAL_NAME), reinterpret_cast<void *>(&named_by_test));
  // Setting null does not leave the call-back empty; it puts the module's own function back, which
  // is fetched and called below.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SESMAN_MATERIAL_NAME, nullptr), 0u);
  auto own = reinterpret_cast<MaterialName>(KiCallBackGet(KI_CALL_BACK_SESMAN_MATERIAL_NAME));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(reinterpret_cast<void *>(own), reinterpret_cast<void *>(&named_by_test));
  // Starts as a non-null marker that is never dereferenced, so a null afterwards proves that the
  // function wrote its result.
  char *name = reinterpret_cast<char *>(1);
  EXPECT_EQ(own(nullptr, nullptr, &name), 0u);
  EXPECT_EQ(name, nullptr);
}

TEST_F(SesmanControls, PublicFunctionsAreReachableByIdOnly) {
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SESMAN_MANAGER_INITIALISE), reinterpret_cast<void *>(&KiSessionManagerInitialise));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SESMAN_FIRST_FUNCTION + 4), nullptr) << "a gap in the list: no function";
  // A valid function pointer is refused as well, because these ids can be looked up but not
  // replaced; the read that follows checks that the entry is unchanged.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_SESMAN_MANAGER_INITIALISE, reinterpret_cast<void *>(&named_by_test)),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SESMAN_MANAGER_INITIALISE), reinterpret_cast<void *>(&KiSessionManagerInitialise));
}

// Each execute id runs the renderer it chooses and answers its status; the
// full render is the full ray tracer's, which the engine installs.
TEST_F(SesmanControls, ExecutesChooseARenderer) {
  // The full tracer has to be in place first, or the last row would merely compare two refusals.
  ASSERT_EQ(KiModuleIsInitialised(KI_MODULE_FULL_TRACER, 0), 0u);
  const struct {
    KtNat32 id, chosen;
  } cases[] = {{KI_EXECUTE_SESMAN_RENDER, KI_EXECUTE_ADVANCED_PREVIEW},
               {KI_EXECUTE_SESMAN_PREVIEW, KI_EXECUTE_ADVANCED_FULL},
               {KI_EXECUTE_SESMAN_FULL_RENDER, KI_EXECUTE_FULL_TRACER}};
  // Both ids are run and their statuses compared, so the test holds whether or not the renderer
  // has anything to draw. An id outside the list is refused below.
  for (const auto &c : cases) EXPECT_EQ(KiExecute(c.id), KiExecute(c.chosen)) << std::hex << c.id;
  EXPECT_EQ(KiExecute(0x170004u), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
