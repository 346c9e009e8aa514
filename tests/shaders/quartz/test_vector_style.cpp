// The "vector" render style run by KiRenderStyleExecute over stand-in line
// renderers: modules 10 (wireframe) and 25 (hidden line) are fakes; the
// hidden-line fake serves the four edge controls with their types and,
// while it runs, records them, whether the current driver's edge
// operations are the driver's own, and the colour its edge-flag operation
// sets (the driver's colour operation is replaced by a recorder). Every
// case also checks that the controls after the render are those before.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <set>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/engine_modules.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading_utilities.h"
#include "ki/status.h"
#include "ki/vector_ids.h"
#include "ki/wireframe_ids.h"
#include "support/engine_install.h"
#include "support/fake_module_entry.h"

namespace quartz_vector_style {

// The controls FakeRender copies while it runs. Engine gives each of them a start value of the
// same type.
constexpr KtNat32 kEdgeControls[][2] = {
    {KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD},
    {KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD},
    {KI_CONTROL_VECTOR_INTERSECTIONS, KI_TYPE_BOOLEAN},
    {KI_CONTROL_VECTOR_EDGE_OPTIONS, KI_TYPE_BITFIELD},
};

// All that the fake renderers share with the tests. Each Engine replaces it with a fresh one, so a
// test sets its own changes after the Engine is built.
struct Fakes {
  // The live values FakeGet and FakeSet work on; an id that is not a key here is unknown to the
  // fake.
  std::map<KtNat32, KtData> controls;
  // The execute id of the last render, or 0 if no renderer ran.
  KtNat32 ran = 0;
  std::map<KtNat32, KtNat32> during;
  // Keeps its initial true when there is no driver, so it says something only in cases that have
  // one.
  bool own_ops_during = true;              // the driver's edge operations were its own
  // Empty when the operation set no colour, which black could not express.
  std::optional<std::array<KtFloat, 3>> edge_colour;  // what the edge-flag operation set
  std::optional<std::array<KtFloat, 3>> colour_before;  // the drawing colour as the render began
  KtStatus answer = KI_STATUS_OK;
  // Null for no change. Only a pointer, with no reference of its own, so the style must outlive
  // the render.
  KtShader change_mid_render = nullptr;    // a style whose "show intersections" the renderer flips
};
Fakes g;  // the tests' main thread only

std::optional<std::array<KtFloat, 3>> g_colour;  // the driver's last drawing colour
// Stands in for the driver's colour operation, so nothing reaches a device. The values are copied,
// since the recorder must not rely on the caller's array after it returns.
KtStatus RecordColour(const KtFloat *rgb) {
  g_colour = std::array<KtFloat, 3>{rgb[0], rgb[1], rgb[2]};
  return KI_STATUS_OK;
}

KtStatus TestsEdgeFlag(KtNat32) { return KI_STATUS_OK; }  // an edge-flag operation of the test's

KtStatus FakeGet(KtNat32 control, KtData *cell) noexcept {
  auto it = g.controls.find(control);
  if (it == g.controls.end()) return KI_STATUS_UNKNOWN_ID;
  *cell = it->second;
  return KI_STATUS_OK;
}
KtStatus FakeSet(KtNat32 control, KtData *cell) noexcept {
  auto it = g.controls.find(control);
  if (it == g.controls.end()) return KI_STATUS_UNKNOWN_ID;
  // A restore that writes a cell of the wrong type is refused here, and the case then fails
  // because the control kept its render value.
  if (cell->type != it->second.type) return KI_STATUS_BAD_ARGUMENT;  // as the system's typed set
  it->second = *cell;
  return KI_STATUS_OK;
}

// Read from the driver when an Engine starts, before any render can replace them. Without a driver
// they are not refreshed, so they are compared only where there is one.
KtFunc g_own_flag_op = nullptr, g_own_geometry_op = nullptr;

// Serves both modules; the execute id tells which one the style chose. It takes its records at the
// moment when prerender is done and postrender has not begun.
KtStatus FakeRender(KtNat32 execute) noexcept {
  g.ran = execute;
  // A copy of the words, since postrender will have put the controls back by the time the test
  // looks.
  for (const auto &c : kEdgeControls) g.during[c[0]] = g.controls[c[0]].value.n32;
  if (KtDriver d = KiDriverGet()) {
    g.own_ops_during = KiDriverGetCallBack(d, KI_DRIVER_OP_EDGE_FLAG) == g_own_flag_op &&
                       KiDriverGetCallBack(d, KI_DRIVER_OP_EDGE_GEOMETRY) == g_own_geometry_op;
    g.colour_before = g_colour;
    // Cleared before the edge-flag operation is called, so that whatever is recorded afterwards
    // came from that operation and not from prerender.
    g_colour.reset();
    KiDriverEdgeFlag(d, 0x7);
    g.edge_colour = g_colour;
  }
  // Comes after the controls were recorded, so g.during still shows what prerender made of the old
  // argument. The value is set to 0 rather than toggled, so the test has to start it at 1.
  if (g.change_mid_render) {
    KtData flip{};
    flip.type = KI_TYPE_BOOLEAN;
    flip.value.boolean = 0;
    KiShaderSetArg(g.change_mid_render, "show intersections", &flip);
  }
  return g.answer;
}

KtStatus Nothing() { return KI_STATUS_OK; }
// Only this module serves controls; the wireframe fake below has none, so the edge controls exist
// only when this one is installed.
const KtModuleDescriptor kHiddenLine = {.id = KI_MODULE_VECTOR, .name = "fakehl", .control_set = FakeSet,
                                        .control_get = FakeGet, .initialise = Nothing, .execute = FakeRender,
                                        .terminate = Nothing};
const KtModuleDescriptor kWireframe = {.id = KI_MODULE_WIREFRAME, .name = "fakewire", .initialise = Nothing,
                                       .execute = FakeRender, .terminate = Nothing};

// Fills the whole 32-bit word for booleans too, because the tests record and compare value.n32 for
// every type.
KtData Word(KtNat32 type, KtNat32 v) {
  KtData c{};
  c.type = type;
  c.value.n32 = v;
  return c;
}

// One running system for one case. The fakes and the system are global, so only one Engine may
// live at a time, and styles must be destroyed before it goes. A constructor cannot use ASSERT, so
// it reports through ok(), and the destructor shuts the system down even after a failed start.
class Engine {
 public:
  Engine(bool hidden_line, bool driver) {
    g = Fakes{};
    // Start values that differ from what a default hidden-line render sets (0xFFFF0FEF, 0x8, 0 and
    // 0x400000), so a control left unrestored shows.
    g.controls = {{KI_CONTROL_VECTOR_EDGES, Word(KI_TYPE_BITFIELD, 0x0000FFFF)},
                  {KI_CONTROL_VECTOR_VISIBLE_EDGES, Word(KI_TYPE_BITFIELD, 0x2)},
                  {KI_CONTROL_VECTOR_INTERSECTIONS, Word(KI_TYPE_BOOLEAN, 1)},
                  {KI_CONTROL_VECTOR_EDGE_OPTIONS, Word(KI_TYPE_BITFIELD, 0)}};
    // Modules installed as they are. Wireframe, hidden line and driver are decided one by one
    // below, and anything else gets a null entry.
    const std::set<KtNat32> real = {KI_MODULE_MEMORY,  KI_MODULE_VM,         KI_MODULE_SHADERDB, KI_MODULE_GEOMETRY,
                                    KI_MODULE_VIEW,    KI_MODULE_TRANSFORM,  KI_MODULE_POLYGONS, KI_MODULE_SHADING,
                                    KI_MODULE_COLOUR,  KI_MODULE_INTERFACES, KI_MODULE_QUARTZ};
    // Each step runs only if the one before it succeeded.
    ok_ = KiSystemInitialise() == KI_STATUS_OK &&
          !KI_FAILED(velum_test::InstallEngineModulesPicked(
              [&](const KtEngineModule &m) -> KtModuleEntry {
                if (m.id == KI_MODULE_WIREFRAME) return velum_test::FakeModuleEntry<kWireframe>;
                if (m.id == KI_MODULE_VECTOR) return hidden_line ? velum_test::FakeModuleEntry<kHiddenLine> : nullptr;
                if (m.id == KI_MODULE_DRIVER) return driver ? m.entry : nullptr;
                return real.count(m.id) ? m.entry : nullptr;
              },
              0)) &&
          !KI_FAILED(KiSystemStart());
    if (KtDriver d = KiDriverGet()) {
      // Replaced for the life of this Engine; the two edge operations are only read, as the
      // reference for later comparisons.
      KiDriverSetCallBack(d, KI_DRIVER_OP_COLOUR_RGB_FLOAT, reinterpret_cast<KtFunc>(&RecordColour));
      g_own_flag_op = KiDriverGetCallBack(d, KI_DRIVER_OP_EDGE_FLAG);
      g_own_geometry_op = KiDriverGetCallBack(d, KI_DRIVER_OP_EDGE_GEOMETRY);
    }
    // Not part of Fakes, so it is cleared separately, and last, so that a colour set during the
    // start is not taken for one set by the style.
    g_colour.reset();
  }
  ~Engine() { KiSystemTerminate(); }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

struct Arg {
  const char *name;
  KtNat32 type;
  KtNat32 value;
};

// Arguments that are not listed keep their defaults. The caller destroys the shader.
KtShader Vector(std::initializer_list<Arg> args) {
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "vector");
  EXPECT_NE(s, nullptr);
  for (const Arg &a : args) {
    const KtData cell = Word(a.type, a.value);
    EXPECT_EQ(KiShaderSetArg(s, a.name, &cell), KI_STATUS_OK) << a.name;
  }
  return s;
}
// The middle parameter has its underscore to keep clear of the global g. A failed ASSERT leaves
// only this helper, not the test that called it.
void SetColour(KtShader s, KtFloat r, KtFloat g_, KtFloat b) {
  KtData c{};
  c.type = KI_TYPE_COLOUR;
  c.value.f[0] = r, c.value.f[1] = g_, c.value.f[2] = b;
  ASSERT_EQ(KiShaderSetArg(s, "line colour", &c), KI_STATUS_OK);
}

constexpr KtNat32 B = KI_TYPE_BOOLEAN, BF = KI_TYPE_BITFIELD;

// One render and what it must leave behind. The lists in args and during refer to arrays that live
// as long as kCases at namespace scope; copying a Case does not copy them.
struct Case {
  const char *what;
  bool hidden_line, driver;
  std::initializer_list<Arg> args;
  KtNat32 options_before;  // control 0x19001A before the render
  KtNat32 ran;
  // Compared only when the hidden-line renderer ran, and then as a whole map, so all four controls
  // must be listed.
  std::initializer_list<std::pair<KtNat32, KtNat32>> during;  // the hidden-line controls while it ran
  // Looked at only in cases with a driver.
  bool ops_replaced;
};

// The defaults' controls during a hidden-line render, but for the edge options.
#define DEFAULTS_WITH(options)                                                                      \
  {KI_CONTROL_VECTOR_EDGES, ~0xF010u}, {KI_CONTROL_VECTOR_VISIBLE_EDGES, 0x8},                     \
      {KI_CONTROL_VECTOR_INTERSECTIONS, 0}, {KI_CONTROL_VECTOR_EDGE_OPTIONS, options}

// The edges control is the complement of "ignore edges": 0x10 gives 0xFFFFFFEF, and the default
// gives ~0xF010 = 0xFFFF0FEF. With marked edges excluded, the options 0 and 0x400001 both become
// 0x400000. With that argument FALSE, 0x400000 becomes 0 but 0x400001 stays, so the whole value is
// matched and not a single bit.
const Case kCases[] = {
    {"defaults: every edge, nothing touched", true, true, {}, 0, KI_EXECUTE_WIREFRAME, {}, false},
    {"no hidden-line renderer: wireframe all the same", false, true, {{"show all edges", B, 0}}, 0,
     KI_EXECUTE_WIREFRAME, {}, false},
    {"hidden line: the defaults' controls", true, true, {{"show all edges", B, 0}}, 0, KI_EXECUTE_VECTOR,
     {DEFAULTS_WITH(0x400000)}, true},
    {"marked edges: 0x400001 becomes exactly 0x400000", true, true, {{"show all edges", B, 0}}, 0x400001,
     KI_EXECUTE_VECTOR, {DEFAULTS_WITH(0x400000)}, true},
    {"marked edges FALSE keeps 0x400001", true, true,
     {{"show all edges", B, 0}, {"exclude marked edges", B, 0}}, 0x400001, KI_EXECUTE_VECTOR,
     {DEFAULTS_WITH(0x400001)}, true},
    {"marked edges FALSE clears exactly 0x400000", true, true,
     {{"show all edges", B, 0}, {"exclude marked edges", B, 0}}, 0x400000, KI_EXECUTE_VECTOR, {DEFAULTS_WITH(0)},
     true},
    {"edge flags cleared: the driver's own operations", true, true,
     {{"show all edges", B, 0}, {"edge rendering flags", BF, 0}, {"show intersections", B, 1},
      {"ignore edges", BF, 0x10}, {"visible edges", BF, 0x9}},
     0, KI_EXECUTE_VECTOR,
     {{KI_CONTROL_VECTOR_EDGES, ~0x10u}, {KI_CONTROL_VECTOR_VISIBLE_EDGES, 0x9}, {KI_CONTROL_VECTOR_INTERSECTIONS, 1},
      {KI_CONTROL_VECTOR_EDGE_OPTIONS, 0x400000}},
     false},
    {"no driver: controls still saved and restored", true, false, {{"show all edges", B, 0}}, 0, KI_EXECUTE_VECTOR,
     {DEFAULTS_WITH(0x400000)}, false},
};
#undef DEFAULTS_WITH

TEST(VectorStyle, ChoosesItsRendererAndBracketsTheHiddenLineControls) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    Engine engine(c.hidden_line, c.driver);
    ASSERT_TRUE(engine.ok());
    ASSERT_EQ(KiDriverGet() != nullptr, c.driver);
    // Written before the copy below is taken, so the restore is checked against this value and not
    // against the Engine's 0.
    g.controls[KI_CONTROL_VECTOR_EDGE_OPTIONS].value.n32 = c.options_before;
    const std::map<KtNat32, KtData> before = g.controls;
    KtShader style = Vector(c.args);
    ASSERT_NE(style, nullptr);
    // Three different values, so swapped channels show; all are exact in binary, so they can be
    // compared for equality.
    SetColour(style, 0.25f, 0.5f, 1.0f);
    ASSERT_EQ(KiRenderStyleExecute(style), KI_STATUS_OK);
    EXPECT_EQ(g.ran, c.ran);
    if (c.ran == KI_EXECUTE_VECTOR) {
      EXPECT_EQ(g.during, (std::map<KtNat32, KtNat32>(c.during.begin(), c.during.end())));
    }
    // Runs for wireframe cases too, where the controls should not have been touched at all.
    for (const auto &[id, cell] : before) {
      EXPECT_EQ(g.controls[id].type, cell.type) << std::hex << id;
      EXPECT_EQ(g.controls[id].value.n32, cell.value.n32) << std::hex << "control 0x" << id << " not restored";
    }
    if (c.driver) {
      EXPECT_EQ(!g.own_ops_during, c.ops_replaced);
      if (c.ops_replaced) {  // every edge in the line colour as stored (no gamma)
        ASSERT_TRUE(g.edge_colour.has_value());
        EXPECT_EQ(*g.edge_colour, (std::array<KtFloat, 3>{0.25f, 0.5f, 1.0f}));
      }
      // During the render the operations may have been the style's; afterwards both must be the
      // driver's again, whichever renderer ran.
      KtDriver d = KiDriverGet();
      EXPECT_EQ(KiDriverGetCallBack(d, KI_DRIVER_OP_EDGE_FLAG), g_own_flag_op);
      EXPECT_EQ(KiDriverGetCallBack(d, KI_DRIVER_OP_EDGE_GEOMETRY), g_own_geometry_op);
      // Here the edge operations stay the driver's, so the colour has to be set once, ahead of the
      // renderer, which is where colour_before was taken.
      if (c.ran == KI_EXECUTE_WIREFRAME) {  // the line colour after the global gamma
        KtFloat gamma[3] = {0.25f, 0.5f, 1.0f};
        ASSERT_EQ(KiShadeApplyGlobalGamma(gamma), KI_STATUS_OK);
        ASSERT_TRUE(g.colour_before.has_value());
        EXPECT_EQ(*g.colour_before, (std::array<KtFloat, 3>{gamma[0], gamma[1], gamma[2]}));
      } else if (c.ops_replaced) {  // postrender leaves it black
        // The fake left the line colour as the last one recorded, so black can only have been set
        // after the renderer returned.
        ASSERT_TRUE(g_colour.has_value());
        EXPECT_EQ(*g_colour, (std::array<KtFloat, 3>{0, 0, 0}));
      }
    }
    KiShaderDestroy(style);
  }
}

// A render with the line-colour operations, then one without: the second
// postrender leaves the driver's operations as they are (not the saved
// ones of the first).
TEST(VectorStyle, ASecondRenderWithoutEdgeFlagsLeavesTheOperationsAlone) {
  Engine engine(true, true);
  ASSERT_TRUE(engine.ok());
  KtShader style = Vector({{"show all edges", B, 0}});
  ASSERT_EQ(KiRenderStyleExecute(style), KI_STATUS_OK);
  // Makes sure the first render did replace the operations, and so had something saved that a
  // later postrender could wrongly put back.
  EXPECT_FALSE(g.own_ops_during);
  const KtFunc mine = reinterpret_cast<KtFunc>(&TestsEdgeFlag);
  KtDriver d = KiDriverGet();
  // An operation that is neither the driver's nor the style's: if the second postrender restored
  // the saved one, this would be gone.
  ASSERT_EQ(KiDriverSetCallBack(d, KI_DRIVER_OP_EDGE_FLAG, mine), KI_STATUS_OK);
  const KtData off = Word(BF, 0);
  ASSERT_EQ(KiShaderSetArg(style, "edge rendering flags", &off), KI_STATUS_OK);
  ASSERT_EQ(KiRenderStyleExecute(style), KI_STATUS_OK);
  EXPECT_EQ(KiDriverGetCallBack(d, KI_DRIVER_OP_EDGE_FLAG), mine);
  KiShaderDestroy(style);
}

// An argument changed while the renderer runs: postrender puts back what
// prerender changed, not what the new argument would suggest.
TEST(VectorStyle, AnArgumentChangedMidRenderStillRestoresTheControls) {
  Engine engine(true, true);
  ASSERT_TRUE(engine.ok());
  // The opposite of what the style asks for, so prerender has to change the control; starting from
  // 1 there would be nothing to restore.
  g.controls[KI_CONTROL_VECTOR_INTERSECTIONS].value.n32 = 0;
  KtShader style = Vector({{"show all edges", B, 0}, {"show intersections", B, 1}});
  g.change_mid_render = style;
  ASSERT_EQ(KiRenderStyleExecute(style), KI_STATUS_OK);
  EXPECT_EQ(g.during[KI_CONTROL_VECTOR_INTERSECTIONS], 1u);
  // By now the argument is 0 as well. A postrender that consulted it would find no reason to act
  // and leave the control at 1.
  EXPECT_EQ(g.controls[KI_CONTROL_VECTOR_INTERSECTIONS].value.n32, 0u);
  KiShaderDestroy(style);
}

TEST(VectorStyle, AFailedRenderIsTheStylesStatus) {
  // TRUE goes through the wireframe renderer and FALSE through the hidden-line one, so both paths
  // must hand on the status.
  for (bool all_edges : {true, false}) {
    Engine engine(true, true);
    ASSERT_TRUE(engine.ok());
    g.answer = KI_STATUS_NO_MEMORY;
    KtShader style = Vector({{"show all edges", B, all_edges ? 1u : 0u}});
    EXPECT_EQ(KiRenderStyleExecute(style), KI_STATUS_NO_MEMORY) << all_edges;
    // The hidden-line path had changed this control before the renderer failed, so the restore
    // must not depend on success.
    EXPECT_EQ(g.controls[KI_CONTROL_VECTOR_EDGES].value.n32, 0x0000FFFFu);
    KiShaderDestroy(style);
  }
}

}  // namespace quartz_vector_style
