// The scene-as-script writer: text pinned from the writer's stated
// literals, list and mesh line breaking, deduplication, unsupported kinds,
// controls, call-backs and statuses, the script's calls against the
// library's exported names and its quoting against Python's shlex.
#include <regex>
#include <set>
#include <sstream>

#include "exporters_fixture.h"
#include "ki/analytic.h"
#include "ki/driver_ids.h"
#include "ki/faceter_ids.h"
#include "ki/geometry_output.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "system/kit/cells.h"

namespace {

using velum_test::ExporterTest;
using velum_test::MakeCube;
using velum_test::MakeMesh;
using velum_test::SetScene;

// Each call is a complete run over whatever scene, sections and controls are set at that moment,
// so a test sets its state first. The result holds the text and the status apart, which lets a
// test check what was written even when the run was refused.
velum_test::Written Script() {
  return velum_test::RunExporter(KI_CONTROL_GEOMETRY_OUTPUT_FILE, KI_EXECUTE_GEOMETRY_OUTPUT);
}

// The setting outlives this call, so tests that choose sections put 0 back once they have run the
// writer. A failed ASSERT in here returns from this helper only; the calling test carries on.
void SetSections(KtNat32 sections) {
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, sections);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_OUTPUT_SECTIONS, &cell), 0u);
}

// The vertex block's header for the layout the creators give a mesh.
std::string VertexHeader(KtPrim p) {
  // The header is built from the primitive's real contents, so the pinned text holds whether or
  // not the creators add normal or colour slots. A mesh with positions alone gives "   1 [
  // KI_PROP_VERT_WORLD ] \", and each further slot found adds its name and one to the count.
  KtContents c = KiPrimitiveGetContents(p);
  std::string names;
  int n = 0;
  // The names stand in the order the writer is expected to use. Each one carries its own leading
  // space, so joining them needs no separator.
  for (auto [id, name] : {std::pair{KI_PROP_VERT_WORLD, " KI_PROP_VERT_WORLD"}, {KI_PROP_VERT_NORMAL, " KI_PROP_VERT_NORMAL"},
                          {KI_PROP_VERT_COLOUR, " KI_PROP_VERT_COLOUR"}})
    if (KiContentsFindOffset(c, id) >= 0) names += name, ++n;
  return "   " + std::to_string(n) + " [" + names + " ] \\\n";
}

TEST_F(ExporterTest, ScriptOfATwoTriangleMeshIsTheStatedText) {
  // The value 2.5 is exact in binary, so its text is stable, and beside the whole numbers it shows
  // that coordinates are written without padding: "2.5" next to "1".
  const std::vector<KtFloat> xyz = {0, 0, 0, 1, 0, 0, 1, 2.5f, 0, 0, 2.5f, 0};
  KtPrim mesh = MakeMesh({{0, 1, 2}, {0, 2, 3}}, xyz);
  ASSERT_NE(mesh, nullptr);
  SetScene({mesh});
  const auto w = Script();
  EXPECT_EQ(w.status, 0u);
  // The whole output is compared, so every space counts. The blocks give loops per face (1 1),
  // vertices per loop (3 3), the vertex indices, then the positions. A name brings a trailing
  // space of its own, hence the two spaces in "P00001x0  =".
  const std::string expected =
      "adv = KiDataCreate\n"
      "\n\n#\n# Create Geometry\n#\n\n\n"
      "\nP00001x0  = KiPrimitiveCreateMesh 2 \\\n"
      "   [ \\\n"
      "    1 1 \\\n"
      "   ] \\\n"
      "   [ \\\n"
      "     3  3 \\\n"
      "   ] \\\n"
      "   [ \\\n"
      "     0  1  2 \\\n"
      "     0  2  3 \\\n"
      "   ] \\\n" +
      VertexHeader(mesh) +
      "   [ \\\n"
      "      0   0   0 \\\n"
      "      1   0   0 \\\n"
      "      1   2.5   0 \\\n"
      "      0   2.5   0 \\\n"
      "   ] \\\n"
      "\nP01001x0  = KiPrimitiveListCreate 1 \\\n"
      "   [ \\\n"
      "       P00001x0  \\\n"
      "   ] \\\n"
      "\nKiPrimitiveListSet P01001x0  \n";
  EXPECT_EQ(w.text, expected);
}

// Seventeen and five are each one past a line's limit, so both lists must break exactly once and
// leave a single entry on the second line.
TEST_F(ExporterTest, ScriptBreaksListsAfterFourNamesAndLoopsAfterSixteen) {
  // 17 triangles in one mesh, and five meshes in the scene.
  std::vector<KtFloat> xyz;
  std::vector<std::vector<KtNat32>> tris;
  // No triangle shares a vertex with another: i = 2 adds the points (2,0,0), (3,0,0), (2,1,0) and
  // the indices 6, 7, 8.
  for (KtNat32 i = 0; i < 17; ++i) {
    for (KtFloat v : {KtFloat(i), 0.f, 0.f, KtFloat(i) + 1, 0.f, 0.f, KtFloat(i), 1.f, 0.f}) xyz.push_back(v);
    tris.push_back({3 * i, 3 * i + 1, 3 * i + 2});
  }
  KtPrim big = MakeMesh(tris, xyz);
  const std::vector<KtFloat> tri = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  KtPrim m[4];
  // The four small meshes have equal coordinates but are separate primitives. The scene's list
  // must still count five, so equal shape alone does not merge entries.
  for (KtPrim &p : m) p = MakeMesh({{0, 1, 2}}, tri);
  SetScene({big, m[0], m[1], m[2], m[3]});
  const auto w = Script();
  EXPECT_EQ(w.status, 0u);
  // Sixteen entries of " 1" fill the first line after its three-space indent; the seventeenth
  // stands alone on the next line.
  std::string ones;
  for (int i = 0; i < 16; ++i) ones += " 1";
  EXPECT_NE(w.text.find("KiPrimitiveCreateMesh 17 \\\n   [ \\\n   " + ones + " \\\n    1 \\\n   ] \\\n"), std::string::npos)
      << w.text;
  // The names are left open as \w+ because this test is about the line break: four names, a
  // continuation, then the fifth.
  const std::regex list(R"(= KiPrimitiveListCreate 5 \\\n   \[ \\\n       P\w+x0  P\w+x0  P\w+x0  P\w+x0  \\\n)"
                        R"(       P\w+x0  \\\n   \] \\\n)");
  EXPECT_TRUE(std::regex_search(w.text, list)) << w.text;
}

TEST_F(ExporterTest, ScriptWritesMembersOnceBeforeTheirGroupAndSkipsUnsupportedKinds) {
  KtPrim cube = MakeCube();
  // The cube is reached in three ways: as a group member here, through the instance below, and
  // directly in the scene's list. One mesh creation must serve all three.
  KtPrimRef members = KiPrimitiveReferenceCreate(cube);
  KtPrim group = KiPrimitiveCreateGroup(members);
  KtPrim instance = KiPrimitiveCreateInstance(KiPrimitiveReferenceCreate(cube));
  const KtNat32 corners[] = {2}, indices[] = {0, 1};
  const KtFloat xyz[] = {0, 0, 0, 1, 1, 1};
  const KtNat32 ids[] = {KI_PROP_VERT_WORLD};
  // Cells pair with ids by position, so values[0] supplies the KI_PROP_VERT_WORLD data: two points
  // of three floats for the one line of two corners.
  KtData values[1] = {kv_cell_pointer(KI_TYPE_GENERIC_PTR, xyz)};
  KtPrim lines = KiPrimitiveCreatePolyLineSet(1, corners, indices, 1, ids, values);
  ASSERT_TRUE(cube && group && instance && lines);
  SetScene({cube, group, lines, instance});
  const auto w = Script();
  EXPECT_EQ(w.status, 0u);
  const std::string cube_name = "P00001x0 ";
  size_t creations = 0;
  // Stepping past the start of each match lets the next search move on; without ++at the same
  // match would be found for ever.
  for (size_t at = 0; (at = w.text.find("= KiPrimitiveCreateMesh", at)) != std::string::npos; ++at) ++creations;
  EXPECT_EQ(creations, 1u) << w.text;
  const size_t group_begin = w.text.find("# begin group ");
  const size_t group_line = w.text.find(" = KiPrimitiveCreateGroup ");
  const size_t instance_line = w.text.find(" = KiPrimitiveCreateInstance ");
  // These must be ASSERTs: npos is the largest size_t, so a missing group line would let the
  // EXPECT_LT on the order below pass.
  ASSERT_NE(group_begin, std::string::npos);
  ASSERT_NE(group_line, std::string::npos);
  ASSERT_NE(instance_line, std::string::npos);
  EXPECT_LT(w.text.find(cube_name + " = KiPrimitiveCreateMesh"), group_line);
  EXPECT_NE(w.text.find(" - unsupported prim type\n"), std::string::npos);
  // The line set is in no list: the scene's list counts three.
  EXPECT_NE(w.text.find("= KiPrimitiveListCreate 3 \\\n"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("# end instance "), std::string::npos);
}

TEST_F(ExporterTest, ScriptNamesArePseudoAddressesThatRepeatFromRunToRun) {
  SetScene({MakeCube(), MakeCube()});
  // Both runs happen in one process over the same scene, so equal text shows that the numbering
  // starts afresh with each run.
  const auto first = Script(), second = Script();
  EXPECT_EQ(first.text, second.text);
  const std::regex name(R"(P[0-9a-f]+x0 )");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(first.text.begin(), first.text.end(), name); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  // The set folds repeated uses of a name together. Two cubes and the list that holds them leave
  // three names, the last being the list's.
  EXPECT_EQ(names, (std::set<std::string>{"P00001x0 ", "P01001x0 ", "P02001x0 "})) << first.text;
}

TEST_F(ExporterTest, ScriptControlsCallBacksAndStatusesAreAsStated) {
  // Only the low three bits are kept: 0xFF goes in without an error and 7 comes back. The cell is
  // cleared in between so that the value read can only come from the get.
  KtData cell = kv_cell_word(KI_TYPE_BITFIELD, 0xFF);
  EXPECT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_OUTPUT_SECTIONS, &cell), 0u);
  cell = {};
  EXPECT_EQ(KiControlGet(KI_CONTROL_GEOMETRY_OUTPUT_SECTIONS, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 7u);
  for (KtNat32 id : {0x3B0002u, 0x3B0005u}) {
    // The get function is taken from the module's own entry and called directly, so the status
    // checked is the module's answer for the id and not that of KiControlGet.
    EXPECT_EQ(KiEntryGeometryOutput(2, &cell), 0u);
    auto get = reinterpret_cast<KtStatus (*)(KtNat32, KtData *)>(cell.value.func);
    KtData out{};
    EXPECT_EQ(get(id, &out), 2u) << std::hex << id;
  }
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_POLYGON_OUTPUT), reinterpret_cast<void *>(&KiPolygonOutput));
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_PRIMITIVE_OUTPUT), reinterpret_cast<void *>(&KiPrimitiveOutput));
  // Null is refused, so setting it is not a way to clear this call-back.
  EXPECT_EQ(KiCallBackSet(KI_CALLBACK_PRIMITIVE_OUTPUT, nullptr), KI_STATUS_BAD_ARGUMENT);
  // An unknown execute id answers a value KI_FAILED does not call a failure.
  const KtStatus other = velum_test::RunExporter(KI_CONTROL_GEOMETRY_OUTPUT_FILE, 0x3B0002u).status;
  EXPECT_EQ(other, 0x40000000u);
  EXPECT_FALSE(KI_FAILED(other));
  SetSections(0);
}

TEST_F(ExporterTest, PolygonOutputNeedsTheScreenSlotWhichAMeshRunAdds) {
  KtPrim cube = MakeCube();
  // Whether a new cube already has the screen slot depends on the layout its creator gives it, so
  // the refusal is checked only when the slot is absent.
  const bool had = KiContentsFindOffset(KiPrimitiveGetContents(cube), KI_PROP_VERT_SCREEN) >= 0;
  if (!had) {
    EXPECT_EQ(KiPolygonOutput(cube, nullptr), 2u);
  }
  SetScene({cube});
  const auto first = Script();
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(cube), KI_PROP_VERT_SCREEN), 0);
  EXPECT_EQ(Script().text, first.text);  // a second run writes the same indices
}

TEST_F(ExporterTest, EmptySceneWritesOnlyTheAskedSections) {
  KiPrimitiveListSet(nullptr);
  // With no primitives and only the scene section asked for, the view must still be written, while
  // the cell line and the geometry heading must both stay out.
  SetSections(KI_GEOMETRY_OUTPUT_SECTION_SCENE);
  const auto w = Script();
  EXPECT_EQ(w.text.find("adv = KiDataCreate"), std::string::npos);
  EXPECT_EQ(w.text.find("Create Geometry"), std::string::npos);
  EXPECT_NE(w.text.find("KiViewSetGeneral "), std::string::npos) << w.text;
  SetSections(0);
}

// A scene with a material of one non-default argument, a light, the view:
// every call it makes is an exported function of the engine library, and
// every call line is balanced for a shell-like reader.
TEST_F(ExporterTest, ScriptCallsExportedFunctionsAndQuotesItsTexts) {
  // The shader is created by name further down, so its spec has to be registered first.
  ASSERT_EQ(KvRegisterShaderSpec(&velum_test::kWrappedImage), 0u);
  KtPrim cube = MakeCube();
  KtMaterial m = KiMaterialCreate();
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  ASSERT_NE(colour, nullptr);
  KtData scale = kv_cell_float(2.0f);
  ASSERT_EQ(KiShaderSetArg(colour, "scale", &scale), 0u);
  KtData file = kv_cell_pointer(KI_TYPE_STRING, "wood \"dark\" \\ grain.png");
  ASSERT_EQ(KiShaderSetArg(colour, "file name", &file), 0u);
  ASSERT_EQ(KiMaterialSetShader(m, colour), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(cube, m), 0u);
  KiShaderDestroy(colour);  // the material and the primitive hold their own uses
  KiMaterialDestroy(m);
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(light, nullptr);
  KtShaderRef lights = KiShaderReferenceAppend(nullptr, KiShaderReferenceCreate(light));
  ASSERT_EQ(KiLightListSet(lights), 0u);
  SetScene({cube});
  SetSections(7);
  const auto w = Script();
  // The clean-up comes before the checks, so an ASSERT that ends the test early cannot leave the
  // sections, lights or scene behind. The light list is unset before its references are destroyed,
  // so the engine does not keep a list that is gone.
  SetSections(0);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);  // the list holds the light; the caller owns both
  velum_test::ClearScene();
  EXPECT_FALSE(KI_FAILED(w.status)) << std::hex << w.status;
  EXPECT_NE(w.text.find(" = KiShaderCreate KI_SHADER_CLASS_COLOUR \"wrapped image\"\n"), std::string::npos) << w.text;
  EXPECT_NE(w.text.find("KiDataSetFloat adv 2.000000\n"), std::string::npos);
  EXPECT_NE(w.text.find("KiDataSetString adv \"wood \\\"dark\\\" \\\\ grain.png\"\n"), std::string::npos);
  EXPECT_NE(w.text.find("\"scale\" adv\n"), std::string::npos);
  EXPECT_NE(w.text.find("KiPrimitiveSetMaterial P00001x0  "), std::string::npos);
  EXPECT_NE(w.text.find("KiLightListSet "), std::string::npos);
  EXPECT_NE(w.text.find("KiViewSetResolution "), std::string::npos);

  // Every called name (the first word of a call or of its assignment).
  std::set<std::string> called;
  // A call stands at the start of a line or after "= ". Continuation lines begin with spaces, and
  // property names begin with KI_ in capitals, so neither is taken for a call.
  const std::regex call(R"((^|= )(Ki[A-Za-z0-9]+))");
  std::istringstream lines(w.text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m2;
    if (std::regex_search(line, m2, call)) called.insert(m2[2]);
  }
  // Guards the loop below: with few or no names collected it would pass without proving anything.
  EXPECT_GT(called.size(), 10u);
  const std::string symbols = velum_test::Run(std::string("nm -D --defined-only ") + VELUM_ENGINE_LIBRARY);
  ASSERT_FALSE(symbols.empty());
  // KiDataSet<Type> fills the replaying interpreter's cell `adv`: its words, not the engine's.
  for (const std::string &f : called)
    if (f.rfind("KiDataSet", 0) != 0) {
      // The space before and the line end after make this a whole-name match, so KiPrimitiveList
      // would not pass on the strength of KiPrimitiveListSet.
      EXPECT_NE(symbols.find(" " + f + "\n"), std::string::npos) << f << " is not exported";
    }

  // Each call (its continued lines joined) splits with shlex.
  const std::string path = velum_test::WriteTemp(w.text, ".txt");
  // The program sits in single quotes, so the shell leaves its double quotes and backslashes
  // alone. After C++ unescaping, Python replaces each backslash and line end with a space, joining
  // continued lines. With comments=True the # lines are ignored, and an unclosed quote raises
  // ValueError, which is counted and its line printed.
  const std::string py =
      "python3 -c 'import shlex,sys\n"
      "t=open(sys.argv[1]).read().replace(\"\\\\\\n\",\" \")\n"
      "bad=0\n"
      "for l in t.split(\"\\n\"):\n"
      "  try: shlex.split(l, comments=True)\n"
      "  except ValueError: bad+=1; print(l)\n"
      "print(\"bad\", bad)' " + path;
  const std::string verdict = velum_test::Run(py);
  std::remove(path.c_str());
  EXPECT_NE(verdict.find("bad 0"), std::string::npos) << verdict;
}

TEST_F(ExporterTest, ScriptRefusesATextWithALineEnd) {
  ASSERT_EQ(KvRegisterShaderSpec(&velum_test::kWrappedImage), 0u);
  KtPrim cube = MakeCube();
  KtMaterial m = KiMaterialCreate();
  KtShader colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  // Written as it stands, this text would close its own quote and leave KiSystemTerminate on a
  // line by itself, where a reader would take it for a call.
  KtData file = kv_cell_pointer(KI_TYPE_STRING, "x\"\nKiSystemTerminate\n\"");
  ASSERT_EQ(KiShaderSetArg(colour, "file name", &file), 0u);
  KiMaterialSetShader(m, colour);
  KiPrimitiveSetMaterial(cube, m);
  KiShaderDestroy(colour);
  KiMaterialDestroy(m);
  SetScene({cube});
  SetSections(KI_GEOMETRY_OUTPUT_SECTION_MATERIALS);
  const auto w = Script();
  SetSections(0);
  velum_test::ClearScene();
  // The status is masked because it may carry other bits as well. The text check looks for the
  // name only straight after a line end.
  EXPECT_EQ(w.status & KI_STATUS_BAD_ARGUMENT, KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(w.text.find("\nKiSystemTerminate"), std::string::npos) << w.text;
}

}  // namespace

namespace {

// Analytic surfaces through the implicit-geometry module's query: a
// hemisphere quarter, a quarter cylinder, and a cone written as unsupported.
TEST_F(ExporterTest, ScriptWritesAnalyticSurfacesWithTheirSections) {
  const KtDouble centre[3] = {1, 2, 3}, base[3] = {0, 0, 0}, top[3] = {0, 0, 4}, axis[3] = {0, 0, 1};
  const KtDouble x[3] = {1, 0, 0};
  KtPrim sphere = KiPrimitiveCreateSphere(centre, 2);
  KtPrim cylinder = KiPrimitiveCreateCylinder(base, top, 0.5);
  KtPrim cone = KiPrimitiveCreateCone(base, top, 1, 0.5);
  ASSERT_TRUE(sphere && cylinder && cone);
  // The point is the centre moved by 1 along x, (2, 2, 3), and must appear in the section's text
  // unchanged.
  const KtDouble at[3] = {centre[0] + 1, centre[1], centre[2]};
  ASSERT_EQ(KiPrimitiveSectionSphere(sphere, axis, 0, 2, at, 90), 0u);
  ASSERT_EQ(KiPrimitiveSectionCylinder(cylinder, x, 90), 0u);
  SetScene({sphere, cylinder, cone});
  const auto w = Script();
  EXPECT_EQ(w.status, 0u);
  EXPECT_NE(w.text.find("P00001x0  = KiPrimitiveCreateSphere [ 1.000000 2.000000 3.000000 ] 2.000000\n\n"),
            std::string::npos) << w.text;
  // The sign before the first zero is optional because a floating-point zero may print as
  // -0.000000.
  const std::regex sphere_section(
      R"(KiPrimitiveSectionSphere P00001x0  \[0\.000000 0\.000000 1\.000000\] \\\n   -?0\.000000 2\.000000\\\n)"
      R"( \[2\.000000 2\.000000 3\.000000\] \\\n   90\.000000\n\n)");
  EXPECT_TRUE(std::regex_search(w.text, sphere_section)) << w.text;
  EXPECT_NE(w.text.find(" = KiPrimitiveCreateCylinder [ 0.000000 0.000000 0.000000 ] \\\n"
                        "  [ 0.000000 0.000000 4.000000 ] \\\n   0.500000\n\n"),
            std::string::npos);
  EXPECT_NE(w.text.find("   90.000000\n\n"), std::string::npos);
  EXPECT_NE(w.text.find("KiPrimitiveSectionCylinder "), std::string::npos);
  EXPECT_NE(w.text.find(" - unsupported prim type\n"), std::string::npos);
  EXPECT_NE(w.text.find("= KiPrimitiveListCreate 2 \\\n"), std::string::npos);
}

// The interrupt check of the current driver stops the geometry walk: the
// run carries 0x40 and writes no list line.
KtStatus Interrupted() noexcept { return 1; }

TEST_F(ExporterTest, AnInterruptStopsTheWalkAndShowsInTheStatus) {
  SetScene({MakeCube(), MakeCube()});
  KtDriver driver = nullptr;  // the current one
  // The call-back is kept so that it can be put back after the run. KvModuleUpdate follows each
  // change, both on installing and on restoring; keep the two together.
  KtFunc kept = KiDriverGetCallBack(driver, KI_DRIVER_OP_CHECK_INTERRUPT);
  ASSERT_EQ(KiDriverSetCallBack(driver, KI_DRIVER_OP_CHECK_INTERRUPT, reinterpret_cast<KtFunc>(&Interrupted)), 0u);
  KvModuleUpdate("kigeoout");
  const auto w = Script();
  KiDriverSetCallBack(driver, KI_DRIVER_OP_CHECK_INTERRUPT, kept);
  KvModuleUpdate("kigeoout");
  EXPECT_EQ(w.status & 0x40u, 0x40u);
  EXPECT_EQ(w.text.find("KiPrimitiveListCreate"), std::string::npos) << w.text;
}

}  // namespace

namespace {

// Expansion replaces a group by what it expands to, under the faceter's
// full sharing, and gives the faceter its own setting back.
TEST_F(ExporterTest, ExpansionWritesAGroupsMeshesAndRestoresFacetSharing) {
  KtPrim group = KiPrimitiveCreateGroup(KiPrimitiveReferenceCreate(MakeCube()));
  ASSERT_NE(group, nullptr);
  SetScene({group});
  // 0x5 serves as a marker: it is set before the run and must be found again afterwards, whatever
  // sharing the writer used in between.
  KtData sharing = kv_cell_word(KI_TYPE_BITFIELD, 0x5u), before{};
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_SHARING, &sharing), 0u);
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_OUTPUT_EXPAND, &on), 0u);
  const auto w = Script();
  on.value.boolean = KI_FALSE;
  KiControlSet(KI_CONTROL_GEOMETRY_OUTPUT_EXPAND, &on);
  EXPECT_FALSE(KI_FAILED(w.status));
  EXPECT_EQ(w.text.find("KiPrimitiveCreateGroup"), std::string::npos) << w.text;
  // The cube's six faces arrive as one mesh, with no group creation left in the text.
  EXPECT_NE(w.text.find(" = KiPrimitiveCreateMesh 6 \\\n"), std::string::npos) << w.text;
  // This reads the control after the run, so finding 0x5 shows that the faceter's setting was
  // given back.
  ASSERT_EQ(KiControlGet(KI_CONTROL_FACET_SHARING, &before), 0u);
  EXPECT_EQ(before.value.n32, 0x5u);
}

}  // namespace
