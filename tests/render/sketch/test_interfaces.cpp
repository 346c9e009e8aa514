// The thirteen sketch interface shaders: each prototype's identity, class,
// capabilities, default flags, uniform block and parameters against the
// tables written out here; the settings each hands its style, by index and
// value (through a recording style put in place of the instance's own);
// flag word 6 and the render flag; a render-style entity made from each; a
// failing render reaching KiRenderStyleExecute's caller for every one; a
// missing style answering a clear status; copies owning their own style.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/entity.h"
#include "ki/multi_thread_ids.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_kga.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/interfaces.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/sketch.h"
#include "ki/system_ids.h"
#include "render/sketch/plugin_style.h"
#include "render/sketch/sketch_private.h"
#include "ki/collection.h"
#include "ki/sesman.h"
#include "support/engine_fixture.h"
#include "support/shader_table_start.h"
#include "support/shell_support.h"
#include "session_builder.h"
#include "system/kit/cells.h"

namespace {

// The type codes in the tables also choose how a row is checked: C reads three floats of the
// default and compares three value words, while F and B use one.
constexpr KtNat32 F = KI_TYPE_FLOAT, B = KI_TYPE_BOOLEAN, C = KI_TYPE_COLOUR;
// Stands in Row::index where a setting has no style index. The uniforms test then looks at
// uniforms[1] instead of expecting a recorded call.
constexpr KtNat32 RF = ~0u;  // the render flag
// Packed versions, compared as whole words. A parameter's version is separate from its
// prototype's: "lines and shadow" is V6 as a whole, yet its "fill colour" row carries VF.
constexpr KtNat32 V6 = 0x6050300, V7 = 0x7050300, VA = 0x7000300, VS = 0x6000300, VF = 0x7060300;

// One expected parameter. A scalar or boolean default sits in def[0], with 0 or 1 for a boolean,
// and aggregate initialisation zeroes the floats left out.
struct Row {
  const char *name;
  KtNat32 type;
  float def[3];
  // Here index is the number passed to the style's ParamSetData, not the row's position: "line
  // colour" of "hand drawn" is row 0 but index 1.
  KtNat32 uid, version, index;
};
// One expected prototype. Rows must stand in the order the prototype inserts its parameters,
// because row i is compared with element i of its collection and with args[i] of an instance.
struct Table {
  const char *name;
  KtNat32 version;
  std::vector<Row> rows;
};

// Written from the shaders' tables, in registration order.
const std::vector<Table> &Tables() {
  // Built at the first call and kept until the program ends, so the references the tests take into
  // it stay valid. The tables must follow the order of kv_sk_interfaces, as they are paired by
  // position.
  static const std::vector<Table> t = {
      {"hand drawn", V6,
       {{"line colour", C, {0, 0, 0}, 58, V6, 1}, {"line width", F, {1}, 59, V6, 0},
        {"wobbliness", F, {0.2f}, 60, V6, 2}, {"curliness", F, {0.5f}, 61, V6, 3},
        {"tapering", F, {1}, 62, V6, 4}, {"anti aliasing", B, {0}, 63, VA, RF}}},
      {"stipple", V6,
       {{"dot colour", C, {0, 0, 0}, 58, V6, 0}, {"dot count", F, {0.8f}, 59, V6, 1},
        {"object colours", B, {0}, 10070, VS, 2}, {"anti aliasing", B, {0}, 61, VA, RF}}},
      {"hatch", V6,
       {{"line colour", C, {0, 0, 0}, 58, V6, 1}, {"line width", F, {1}, 59, V6, 0},
        {"wobbliness", F, {0.2f}, 60, V6, 2}, {"line length", F, {0.2f}, 61, V6, 3},
        {"line density", F, {0.8f}, 62, V6, 4}, {"object colours", B, {0}, 10070, VS, 5},
        {"anti aliasing", B, {0}, 64, VA, RF}}},
      {"rough pencil", V6,
       {{"line colour", C, {0, 0, 0}, 58, V6, 1}, {"line width", F, {0.3f}, 59, V6, 0},
        {"line count", F, {0.5f}, 60, V6, 2}, {"wobbliness", F, {0.2f}, 61, V6, 3},
        {"curliness", F, {0.2f}, 62, V6, 4}, {"anti aliasing", B, {0}, 63, VA, RF}}},
      {"oil painting", V6,
       {{"mark size", F, {0.5f}, 58, V6, 0}, {"mark count", F, {0.5f}, 59, V6, 1},
        {"mark blend", F, {0.3f}, 60, V6, 2}, {"anti aliasing", B, {0}, 61, VA, RF}}},
      {"lines and shadow", V6,
       {{"fill colour", C, {1, 1, 1}, 58, VF, 3}, {"use background", B, {1}, 59, VF, 4},
        {"line colour", C, {0, 0, 0}, 60, V6, 0}, {"line width", F, {0.5f}, 61, V6, 1},
        {"shadow colour", C, {0, 0, 0}, 62, V6, 2}, {"anti aliasing", B, {0}, 63, VA, RF}}},
      {"contour", V6,
       {{"line length", F, {0.5f}, 58, V6, 0}, {"line density", F, {0.5f}, 59, V6, 1},
        {"line colour", C, {0, 0, 0}, 60, V6, 2}, {"object colours", B, {1}, 61, V6, 3},
        {"anti aliasing", B, {0}, 62, VA, RF}}},
      {"soft pencil", V6,
       {{"line width", F, {3}, 58, V6, 0}, {"line colour", C, {0.4f, 0.4f, 0.4f}, 59, V6, 1},
        {"bluriness", F, {0.5f}, 60, V6, 2}, {"coverage", F, {0.5f}, 61, V6, 3}, {"scale", F, {0.5f}, 62, V6, 4},
        {"anti aliasing", B, {0}, 63, VA, RF}}},
      {"ink print", V6,
       {{"ink colour", C, {0, 0, 0}, 58, V6, 0}, {"gap width", F, {1}, 59, V6, 1},
        {"anti aliasing", B, {0}, 60, VA, RF}}},
      {"cartoon", V6,
       {{"line colour", C, {0, 0, 0}, 58, V6, 0}, {"line width", F, {1}, 59, V6, 1},
        {"anti aliasing", B, {0}, 60, VA, RF}}},
      {"mosaic", V6,
       {{"gap width", F, {1.5f}, 58, V6, 1}, {"gap colour", C, {0, 0, 0}, 59, V6, 0},
        {"tile size", F, {0.25f}, 60, V6, 2}, {"tile shape", F, {0.5f}, 61, V6, 3},
        {"gap transparency", F, {0}, 62, V6, 5}, {"tile background", B, {0}, 63, V6, 4},
        {"anti aliasing", B, {0}, 64, VA, RF}}},
      {"colour wash", V6,
       {{"line width", F, {1}, 58, V6, 0}, {"line colour", C, {0, 0, 0}, 59, V6, 1},
        {"mottling", F, {0.4f}, 60, V6, 2}, {"wash", F, {0.5f}, 61, V6, 3}, {"anti aliasing", B, {0}, 62, VA, RF}}},
      {"lines and colour fill", V7,
       {{"line colour", C, {0, 0, 0}, 58, V7, 20},
        {"line width", F, {1}, 59, V7, 15},
        {"anti aliasing", B, {0}, 60, V7, RF},
        {"solid lines", B, {1}, 61, V7, 16},
        {"line erosion scale", F, {1}, 62, V7, 18},
        {"post process lines", B, {0}, 63, V7, 17},
        {"stroke density", F, {10}, 64, V7, 1},
        {"stroke width", F, {1.2f}, 65, V7, 2},
        {"stroke variance", F, {0.2f}, 66, V7, 6},
        {"use object colours", B, {1}, 67, V7, 5},
        {"stroke length", F, {8}, 68, V7, 3},
        {"stroke length variance", F, {0.8f}, 69, V7, 8},
        {"stroke angle", F, {-45}, 70, V7, 4},
        {"stroke angle variance", F, {18}, 71, V7, 7},
        {"stroke transparency", F, {0.4f}, 72, V7, 13},
        {"stroke use intensity", B, {1}, 73, V7, 9},
        {"stroke constant colours", B, {0}, 74, V7, 10},
        {"stroke curve", F, {1}, 75, V7, 11},
        {"stroke threshold", F, {1}, 76, V7, 12},
        {"stroke contrast", F, {1}, 77, V7, 14}}},
  };
  return t;
}

// The reference is to the instance's own data, so a write through it changes the shader. Of the
// two uniforms, slot 0 holds the style pointer and slot 1 the render flag.
KtShaderData &Data(KtShader s) { return *static_cast<KtShaderData *>(KiShaderGetData(s)); }

// A style that records what it is handed and renders with a set status.
class RecordingStyle : public KcPluginStyle {
 public:
  // The cell is held by value, so it can still be compared after the caller's own cell has gone.
  struct Set {
    KtNat32 index;
    KtData cell;
  };
  std::vector<Set> sets;
  KtStatus answer = KI_STATUS_OK;
  // The value 99 marks a flag not yet seen, so a style that was not rendered can't pass for one
  // rendered with flag 0.
  KtNat32 renders = 0, flag_seen = 99;
  KtStatus Render(KtNat32 flag) override {
    ++renders, flag_seen = flag;
    return answer;
  }
  // The call is recorded before it is answered, so the refused one counts too. With "hand drawn",
  // index 3 is the fourth call and "tapering" the fifth; a caller that gave up on the refusal
  // would leave four records and fail the test.
  KtStatus ParamSetData(KtNat32 index, KtData *cell) override {
    sets.push_back({index, *cell});
    return index == 3 ? KI_STATUS_FAIL : KI_STATUS_OK;  // one refusal: the others still arrive
  }
  int RequireShadows() override { return 0; }
  int NumberOfRenders() override { return 1; }
};

// The instance's own style replaced by a recording one, which it then owns.
RecordingStyle *Record(KtShader s) {
  KtData &slot = Data(s).uniforms[0];
  // Once the slot is overwritten nothing else points to the first style, so it has to be destroyed
  // here or it would leak. An empty slot is passed over.
  if (slot.value.ptr) KiSketchStyleDestroy(static_cast<KiSketchStyle *>(slot.value.ptr));
  auto *r = new RecordingStyle;
  // The pointer becomes a KiSketchStyle pointer before it is stored as void, because code that
  // reads the slot casts it back to that type. Storing the derived pointer directly would be wrong
  // if the two addresses differed.
  slot.value.ptr = static_cast<KiSketchStyle *>(r);
  return r;
}

// Keeps the shaders a test makes and destroys them at the end, even when an ASSERT leaves the test
// early.
class SketchInterfaces : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    // Shaders go first, while the engine that made them is still running; the base class then
    // takes the engine down.
    for (KtShader s : made_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  // Use this for shaders the test itself keeps. Those handed to a render-style entity come
  // straight from KiInterfaceCreate, so they are not on the list that TearDown destroys. A null
  // result is returned but not listed.
  KtShader Make(const char *name) {
    KtShader s = KiInterfaceCreate(name);
    if (s) made_.push_back(s);
    return s;
  }
  std::vector<KtShader> made_;
};

TEST_F(SketchInterfaces, TheThirteenTablesAsStated) {
  // The loop indexes both arrays with k, so a difference in length has to stop the test here.
  ASSERT_EQ(Tables().size(), std::size(kv_sk_interfaces));
  for (std::size_t k = 0; k < Tables().size(); ++k) {
    const Table &t = Tables()[k];
    SCOPED_TRACE(t.name);
    EXPECT_STREQ(kv_sk_interfaces[k].name, t.name);  // the registration order
    KtShader s = Make(t.name);
    ASSERT_NE(s, nullptr);
    KtShaderPrototype p = KiShaderGetShaderPrototype(s);
    // One cell serves several enquiries in turn, so each answer must be read or copied before the
    // next call replaces it.
    KtData out{};
    ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_CLASS, nullptr, &out), 0u);
    EXPECT_EQ(out.value.n32, 0x8C0001u);
    // The identity's version: the earliest of the prototype's versions.
    ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_VERSIONS, nullptr, &out), 0u);
    void *identity = nullptr;
    ASSERT_EQ(KiHistoryGetEarliestElement(static_cast<KtHistory>(out.value.ptr), &identity), 0u);
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(static_cast<const KtVersionedElement *>(identity)->version, t.version);
    ASSERT_EQ(KiShaderPrototypeGetArg(p, "KVD:capabilities", nullptr, &out), 0u);
    auto *caps = static_cast<KtCollection>(out.value.ptr);
    KtNat32 count = 0;
    ASSERT_EQ(KiCollectionGetCount(caps, KI_INDEX_INSERTION, &count), 0u);
    std::vector<KtNat32> got;
    for (KtNat32 i = 0; i < count; ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(caps, KI_INDEX_INSERTION, i, &e), 0u);
      got.push_back(static_cast<const KtCollectable *>(e)->id);
    }
    // Comparing whole vectors catches a missing id, an extra one and a changed order. Id 117 is
    // the one the entity test below depends on.
    EXPECT_EQ(got, (std::vector<KtNat32>{16, 117, 221, 261}));
    // Indexed by flag word. Word 3 is 19, which is bits 0, 1 and 4 (1 + 2 + 16); word 6 starts at
    // zero and is changed later by "anti aliasing".
    const KtNat32 flags[10] = {0, 0, 4, 19, 0, 0, 0, 0, 0, 0};
    for (KtNat32 w = 0; w < 10; ++w) {
      // Starts at a value found nowhere in the expected list, so a call that reports success
      // without writing the word is noticed.
      KtNat32 word = 99;
      ASSERT_EQ(KiShaderGetFlags(s, w, &word), 0u);
      EXPECT_EQ(word, flags[w]) << w;
    }
    const KtShaderData &d = Data(s);
    ASSERT_EQ(d.uniform_count, 2u);
    EXPECT_NE(d.uniforms[0].value.ptr, nullptr);  // the load entry made the style
    ASSERT_EQ(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_PARAMETERS, nullptr, &out), 0u);
    auto *params = static_cast<KtCollection>(out.value.ptr);
    ASSERT_EQ(KiCollectionGetCount(params, KI_INDEX_INSERTION, &count), 0u);
    // Must be fatal, since the loop below uses i on the expected rows, the collection and the
    // instance's arguments alike.
    ASSERT_EQ(count, t.rows.size());
    ASSERT_EQ(d.arg_count, count);
    for (KtNat32 i = 0; i < count; ++i) {
      const Row &r = t.rows[i];
      SCOPED_TRACE(r.name);
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(params, KI_INDEX_INSERTION, i, &e), 0u);
      auto def = static_cast<KtParameterDef>(e);
      KtData c{};
      ASSERT_EQ(KiParameterEnquire(def, KI_PARAM_ITEM_NAME, &c), 0u);
      EXPECT_EQ(std::string(c.value.str), r.name);
      ASSERT_EQ(KiParameterEnquire(def, KI_PARAM_ITEM_DATA_TYPE, &c), 0u);
      EXPECT_EQ(c.value.n32, r.type);
      ASSERT_EQ(KiParameterEnquire(def, KI_PARAM_ITEM_UID, &c), 0u);
      EXPECT_EQ(c.value.n32, r.uid);
      ASSERT_EQ(KiParameterEnquire(def, KI_PARAM_ITEM_VERSION, &c), 0u);
      EXPECT_EQ(c.value.n32, r.version);
      ASSERT_EQ(KiParameterEnquire(def, KI_PARAM_ITEM_FLAGS, &c), 0u);
      // The low four bits tell a standard parameter from a local one, and the higher flag bits are
      // left unchecked. Uid 10070, "object colours" in "stipple" and "hatch", is expected to be
      // standard; "object colours" in "contour" has uid 61 and is local.
      EXPECT_EQ(c.value.n32 & 0xfu, r.uid == 10070 ? KtNat32(KI_PARAM_TYPE_STANDARD) : KtNat32(KI_PARAM_TYPE_LOCAL));
      // The instance starts from the default.
      const KtData &a = d.args[i];
      EXPECT_EQ(a.type, r.type);
      // Floats are compared with a tolerance of a few units in the last place. Booleans are
      // compared as zero or non-zero, so a true value need not be stored as exactly 1.
      if (r.type == C)
        for (int j = 0; j < 3; ++j) EXPECT_FLOAT_EQ(a.value.f[j], r.def[j]);
      else if (r.type == F)
        EXPECT_FLOAT_EQ(a.value.f32, r.def[0]);
      else
        EXPECT_EQ(a.value.n32 != 0, r.def[0] != 0);
    }
  }
}

// With the session manager in service: a render-style entity of each.
class SketchInterfaceEntities : public SketchInterfaces {
 protected:
  void SetUp() override {
    SketchInterfaces::SetUp();
    // A fatal failure in the parent's SetUp returns from that function but not from this one, so
    // it has to be asked for before going on.
    if (HasFatalFailure()) return;
    ASSERT_FALSE(KI_FAILED(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40))));
  }
};

TEST_F(SketchInterfaceEntities, EachMakesARenderStyleEntity) {
  for (const Table &t : Tables()) {
    KtEntity e = KiEntityCreateRenderStyle(t.name, KiInterfaceCreate(t.name));
    // Not fatal, so one interface that is refused doesn't hide the results of those after it.
    EXPECT_NE(e, nullptr) << t.name;
    if (e) {
      EXPECT_EQ(KiEntityDestroy(e), 0u);
    }
  }
  // Another interface without capability 117 is refused.
  KtShader scene = KiInterfaceCreate("scene");
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(KiEntityCreateRenderStyle("not a style", scene), nullptr);
  // The refused call gave back no entity to hold the shader, so the test destroys it itself.
  KiShaderDestroy(scene);
}

// Every setting goes to its style index with its type and value words; a
// refused one stops nothing; "anti aliasing" only sets the render flag.
TEST_F(SketchInterfaces, UniformsHandEachSettingToItsStyleIndex) {
  for (const Table &t : Tables()) {
    SCOPED_TRACE(t.name);
    KtShader s = Make(t.name);
    ASSERT_NE(s, nullptr);
    // The recorder has to be in place before KiShaderReset, which is the step that passes the
    // arguments to the style.
    RecordingStyle *style = Record(s);
    std::vector<KtData> given;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const Row &r = t.rows[i];
      // Each row gets its own number, from 0.50 at row 0 to 0.69 at row 19 of the longest table,
      // so two float settings that swapped places would show.
      const float x = 0.5f + 0.01f * float(i);  // inside every range
      // The three colour components differ, so exchanged channels are caught. A boolean is given
      // the opposite of its default, so passing on the default instead of the argument would fail.
      KtData v = r.type == C ? kv_cell_triple(C, x, 0.25f, 1.5f)
                 : r.type == F ? kv_cell_float(x)
                               : kv_cell_boolean(r.def[0] != 0 ? KI_FALSE : KI_TRUE);
      ASSERT_EQ(KiShaderSetArg(s, r.name, &v), 0u) << r.name;
      given.push_back(v);
    }
    ASSERT_EQ(KiShaderReset(s), 0u);
    // Counts recorded calls apart from rows, because a render flag row makes no call. "hatch" has
    // seven rows and six calls.
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const Row &r = t.rows[i];
      if (r.index == RF) {
        EXPECT_EQ(Data(s).uniforms[1].value.n32, 1u);  // "anti aliasing" turned on
        continue;
      }
      // Fatal because the next line indexes with n. Calls must also arrive in row order, so "hand
      // drawn" should record the indices 1, 0, 2, 3, 4.
      ASSERT_LT(n, style->sets.size());
      const RecordingStyle::Set &got = style->sets[n++];
      EXPECT_EQ(got.index, r.index) << r.name;
      EXPECT_EQ(got.cell.type, r.type) << r.name;
      // Compares just the words the type uses, since the rest of the value carries no meaning. The
      // comparison is bit for bit, so a converted or rounded float would fail.
      const int words = r.type == C ? 3 : 1;
      EXPECT_EQ(std::memcmp(&got.cell.value, &given[i].value, sizeof(KtNat32) * words), 0) << r.name;
    }
    // Catches calls beyond the expected ones, such as "anti aliasing" being handed to the style as
    // well.
    EXPECT_EQ(n, style->sets.size());
  }
}

TEST_F(SketchInterfaces, AntiAliasingSetsTheRenderFlagAndFlagWordSix) {
  for (const char *name : {"contour", "stipple", "lines and colour fill"}) {
    SCOPED_TRACE(name);
    // This interface leaves flag word 6 as it finds it, although its render flag still follows the
    // setting.
    const bool keeps = std::string(name) == "lines and colour fill";
    KtShader s = Make(name);
    ASSERT_NE(s, nullptr);
    Record(s);
    const KtNat32 one = 1;  // set by other means: survives
    ASSERT_EQ(KvShaderSetFlags(s, 6, &one), 0u);
    // On, off and on again covers both changes. Each must clear the bit the other set: without
    // that, the second pass would give 7 instead of 3.
    for (KtBoolean on : {KI_TRUE, KI_FALSE, KI_TRUE}) {
      KtData v = kv_cell_boolean(on);
      ASSERT_EQ(KiShaderSetArg(s, "anti aliasing", &v), 0u);
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_EQ(Data(s).uniforms[1].value.n32, on ? 1u : 0u);
      KtNat32 word = 0;
      ASSERT_EQ(KiShaderGetFlags(s, 6, &word), 0u);
      // Bit 0 was set above and must stay. Turning the setting on adds 4, making 5; turning it off
      // adds 2, making 3.
      EXPECT_EQ(word, keeps ? 1u : on ? 5u : 3u);
    }
  }
}

// Pairs of values on either side of a limit: an angle of 360 is taken and 360.5 refused, a stroke
// width of 0.01 is taken and 0.005 refused. A change to a parameter's range needs the matching
// pair changed here.
TEST_F(SketchInterfaces, RangesAsStated) {
  KtShader fill = Make("lines and colour fill"), rough = Make("rough pencil");
  ASSERT_NE(fill, nullptr);
  ASSERT_NE(rough, nullptr);
  struct Case {
    KtShader s;
    const char *name;
    KtData v;
    bool ok;
  } cases[] = {
      {fill, "stroke angle", kv_cell_float(-360), true},
      {fill, "stroke angle", kv_cell_float(360), true},
      {fill, "stroke angle", kv_cell_float(360.5f), false},
      {fill, "stroke angle", kv_cell_float(-361), false},
      {fill, "stroke width", kv_cell_float(0.01f), true},
      {fill, "stroke width", kv_cell_float(0.005f), false},
      {fill, "stroke length", kv_cell_float(0.005f), false},
      {fill, "stroke density", kv_cell_float(1e6f), true},
      {fill, "line colour", kv_cell_triple(C, 0, 2.5f, 0), true},  // above the hint, inside the range
      {fill, "line colour", kv_cell_triple(C, 0, -0.01f, 0), false},
      {rough, "line width", kv_cell_float(0.3f), true},
      {rough, "line width", kv_cell_float(0.05f), false},
      {rough, "line width", kv_cell_float(21), false},
  };
  for (const Case &c : cases) {
    const KtStatus s = KiShaderSetArg(c.s, c.name, &c.v);
    // Any status other than OK counts as a refusal, so the particular error code may change
    // without failing this test.
    EXPECT_EQ(s == KI_STATUS_OK, c.ok) << c.name << " " << c.v.value.f32 << " " << std::hex << s;
  }
}

// A failing render reaches KiRenderStyleExecute's caller and the global
// status word, for every one of the thirteen.
TEST_F(SketchInterfaces, AFailedRenderIsAnsweredByTheRenderStyle) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
  // This points at the live status word, not a copy. It is cleared before each execution so an
  // earlier shader's error can't satisfy the check, and afterwards so the forced error isn't left
  // for later code to find.
  auto *word = static_cast<KtStatus *>(cell.value.ptr);
  ASSERT_NE(word, nullptr);
  for (const Table &t : Tables()) {
    SCOPED_TRACE(t.name);
    KtShader s = Make(t.name);
    ASSERT_NE(s, nullptr);
    // No setting is changed after the shader is made, so the flag that reaches Render is the one
    // for the default, off.
    RecordingStyle *style = Record(s);
    style->answer = KI_STATUS_NO_MEMORY;
    *word = 0;
    const KtStatus got = KiRenderStyleExecute(s);
    EXPECT_EQ(style->renders, 1u);
    EXPECT_EQ(style->flag_seen, 0u);  // "anti aliasing" off
    // Tests for the bits of the status instead of equality, which leaves room for other bits to be
    // set in the same word.
    EXPECT_EQ(got & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << std::hex << got;
    EXPECT_EQ(*word & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
    *word = 0;
  }
}

TEST_F(SketchInterfaces, AnInstanceWithoutItsStyleRendersNothingAndSaysSo) {
  // A factory that failed leaves the slot empty: nothing drawn, and out of
  // memory answered where success would hide it.
  for (const Table &t : Tables()) {
    SCOPED_TRACE(t.name);
    KtShader s = Make(t.name);
    ASSERT_NE(s, nullptr);
    KtData &slot = Data(s).uniforms[0];
    ASSERT_NE(slot.value.ptr, nullptr) << "the load entry made the style";
    KiSketchStyleDestroy(static_cast<KiSketchStyle *>(slot.value.ptr));
    // Without this the slot would still point at the destroyed style, and the calls below and the
    // shader's own destruction would use it.
    slot.value.ptr = nullptr;
    // Resetting without a style still succeeds. The error is expected from the execution that
    // follows.
    EXPECT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(KiRenderStyleExecute(s) & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  }
}

TEST_F(SketchInterfaces, ACopyOwnsItsOwnStyleAndTheSourcesSettings) {
  KtShader s = Make("hatch");
  ASSERT_NE(s, nullptr);
  // Differs from the default of 0.8 for "line density", so finding 0.7 in the copy's style shows
  // that the source's setting was carried over.
  KtData v = kv_cell_float(0.7f);
  ASSERT_EQ(KiShaderSetArg(s, "line density", &v), 0u);
  KtShader copy = KiShaderCopy(s);
  ASSERT_NE(copy, nullptr);
  // The copy is a shader in its own right and needs its own destruction in TearDown.
  made_.push_back(copy);
  void *mine = Data(s).uniforms[0].value.ptr, *its = Data(copy).uniforms[0].value.ptr;
  ASSERT_NE(its, nullptr);
  // With a shared style, destroying the two shaders would free the same object twice.
  EXPECT_NE(its, mine);
  // Passes the copied arguments to the copy's style, which is then asked for index 4, the index of
  // "line density" in the "hatch" table.
  ASSERT_EQ(KiShaderReset(copy), 0u);
  KtData got{};
  ASSERT_EQ(KiSketchStyleGetArg(static_cast<KiSketchStyle *>(its), 4, &got), 0u);
  EXPECT_FLOAT_EQ(got.value.f32, 0.7f);
}

}  // namespace

namespace {

// The first image's scene in a session whose view renders through the
// "cartoon" render style into a PNG file; archived, reloaded and drawn
// again by the reloaded style.
class CartoonSessionView : public SketchInterfaceEntities {
 protected:
  void SetUp() override {
    SketchInterfaceEntities::SetUp();
    if (HasFatalFailure()) return;
    KtData threads = kv_cell_int32(-2);  // on this thread
    ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &threads)));
    folder_ = testing::TempDir();
  }
  void TearDown() override {
    // The result of remove is ignored, because a path is listed before its file is opened and the
    // file may not exist.
    for (const std::string &p : paths_) std::remove(p.c_str());
    SketchInterfaces::TearDown();
  }
  static KtEntity CurrentView(KtEntity session) {
    KtData cell{};
    // The variable's number is worked out by adding the entity type to a base. The cell starts
    // empty, so a failed lookup that writes nothing gives null, which the callers check.
    EXPECT_EQ(KiEntityGetVariable(session, KI_SESSION_VAR_CURRENT + KI_ENTITY_TYPE_VIEW, &cell), 0u);
    return static_cast<KtEntity>(cell.value.ptr);
  }
  static KtShader StyleShader(KtEntity view) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell), 0u);
    auto style = static_cast<KtEntity>(cell.value.ptr);
    if (!style) return nullptr;
    // Cleared so that a failed second lookup can't hand back the style entity's pointer as if it
    // were a shader.
    cell = KtData{};
    EXPECT_EQ(KiEntityGetVariable(style, KI_ENTITY_VARIABLE_SHADER, &cell), 0u);
    return static_cast<KtShader>(cell.value.ptr);
  }
  // The view drawn into a PNG file by the file driver; the status.
  KtStatus Render(KtEntity view, const std::string &name) {
    const std::string path = folder_ + name;
    paths_.push_back(path);
    FILE *file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (!file) return KI_STATUS_FAIL;
    KtData pointer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, KiDriverFindFromName("kidrvpng"));
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DRIVER, &pointer)));
    // The same cell is used again for the open file, which must stay open until the render action
    // has returned.
    pointer.value.ptr = file;
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_DEVICE, &pointer)));
    const KtStatus s = KiEntityAction(view, KI_SESSION_VIEW_ACTION_RENDER, KtNat32{0});
    // Closing writes out what is still buffered, so it has to happen before Look reads the file. A
    // failed write at this point is reported too.
    EXPECT_EQ(std::fclose(file), 0);
    return s;
  }
  // pngcheck and PIL read the file; PIL answers the sky corner, the count
  // of dark pixels and the count of pixels unlike the sky.
  std::string Look(const std::string &name) {
    const std::string path = folder_ + name;
    // With -q, pngcheck prints nothing for a valid file, so any output is a failure.
    EXPECT_EQ(velum_test::Shell("pngcheck -q " + path), "");
    ::testing::Test::RecordProperty("picture", path);
    // The copy is made now because TearDown removes the file itself.
    if (const char *keep = std::getenv("VELUM_KEEP_PICTURES")) velum_test::Shell("cp " + path + " " + keep);
    // Prints seven numbers: width, height, the sky's red, green and blue, the dark count and the
    // unlike count. A pixel is dark when its largest channel is below 40, so the sky, with a blue
    // near 128, is not counted.
    return velum_test::ShellOutput("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                             "').convert('RGB'); w, h = im.size; px = list(im.getdata()); sky = px[0]; "
                             "print(w, h, *sky, sum(1 for p in px if max(p) < 40), sum(1 for p in px if p != sky))\"");
  }
  std::string folder_;
  std::vector<std::string> paths_;
};

TEST_F(CartoonSessionView, DrawsTheFirstImageAndComesBackFromItsArchive) {
  constexpr KtNat32 w = 160, h = 120;
  velum_example::Failure f;
  velum_example::SessionBuilder b("cartoon", f);
  b.Add(first_image_scene::UvSphere({0, 1, 0}, 1, 24, 12), b.Material("red", "matte", 0.8f, 0.2f, 0.2f));
  b.Add(first_image_scene::Ground(6), b.Material("grey", "matte", 0.7f, 0.7f, 0.7f));
  b.PointLight("key", {3, 5, 4}, 1, {1, 1, 1});
  ASSERT_FALSE(KI_FAILED(b.Finish({0.2f, 0.3f, 0.5f}, {0, 2, 6}, {0, 0.8f, 0}, w, h))) << f.step;
  KtEntity view = CurrentView(b.session());
  ASSERT_NE(view, nullptr);
  ASSERT_FALSE(KI_FAILED(KiSessionViewSetSession(view, b.session())));
  KtShader cartoon = KiInterfaceCreate("cartoon");
  ASSERT_NE(cartoon, nullptr);
  // Unlike the default of 1, so finding 2.5 after reloading shows that the archive kept the
  // setting.
  KtData width = kv_cell_float(2.5f);
  ASSERT_EQ(KiShaderSetArg(cartoon, "line width", &width), 0u);
  KtEntity style = KiEntityCreateRenderStyle("cartoon", cartoon);
  ASSERT_NE(style, nullptr);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, style);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_STYLE, &cell)));
  EXPECT_FALSE(KI_FAILED(Render(view, "velum_session_cartoon.png")));
  const std::string first = Look("velum_session_cartoon.png");
  unsigned pw = 0, ph = 0, r = 0, g = 0, bl = 0, dark = 0, unlike = 0;
  // Fewer than seven numbers means the script failed or printed something else, and the checks
  // below would then read zeros.
  ASSERT_EQ(std::sscanf(first.c_str(), "%u %u %u %u %u %u %u", &pw, &ph, &r, &g, &bl, &dark, &unlike), 7) << first;
  EXPECT_EQ(pw, w);
  EXPECT_EQ(ph, h);
  // The background of 0.2, 0.3, 0.5 times 255 is 51, 76.5 and 127.5. The margin of 1 accepts
  // either way of rounding the halves.
  EXPECT_NEAR(r, 51, 1);  // the sky at the corner
  EXPECT_NEAR(g, 77, 1);
  EXPECT_NEAR(bl, 128, 1);
  EXPECT_GT(dark, 50u);  // the outlines
  // A tenth of 160 by 120 is 1920 pixels, enough to rule out an empty picture without fixing the
  // exact coverage.
  EXPECT_GT(unlike, w * h / 10);  // the sphere and the ground

  const std::string archive = folder_ + "velum_session_cartoon.kga";
  paths_.push_back(archive);
  // Taken while the first session is alive and kept so until after the comparison, since a freed
  // address could be given out again.
  void *before = Data(StyleShader(view)).uniforms[0].value.ptr;
  ASSERT_EQ(KiSessionSaveToKGA(b.session(), archive.c_str()), 0u);
  KtEntity session = KiSessionCreateFromKGA(archive.c_str(), 0);
  ASSERT_NE(session, nullptr);
  KtEntity again = CurrentView(session);
  ASSERT_NE(again, nullptr);
  ASSERT_FALSE(KI_FAILED(KiSessionViewSetSession(again, session)));
  KtShader reloaded = StyleShader(again);
  ASSERT_NE(reloaded, nullptr);
  const KtShaderData &d = Data(reloaded);
  EXPECT_NE(d.uniforms[0].value.ptr, nullptr);  // a new style, made by the load entry
  EXPECT_NE(d.uniforms[0].value.ptr, before);  // the first session's, still alive: no address to share
  // The first session goes before the second drawing, so the reloaded one has to render from its
  // own data. The old view and its style must not be used from here on.
  b.Destroy();
  KtData got{};
  ASSERT_EQ(KiShaderGetArg(reloaded, "line width", &got), 0u);
  EXPECT_FLOAT_EQ(got.value.f32, 2.5f);
  EXPECT_FALSE(KI_FAILED(Render(again, "velum_session_cartoon_again.png")));
  // Compares the seven numbers as text, so the size, sky colour and both pixel counts must match
  // exactly.
  EXPECT_EQ(Look("velum_session_cartoon_again.png"), first);  // the same drawing
  // Comes last because the reloaded view, its shader and the reference d all belong to this
  // session.
  EXPECT_EQ(KiEntityDestroy(session), 0u);
}

}  // namespace
