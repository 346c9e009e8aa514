// The texture-baking module through its entry and controls, the image
// sizes a piece is baked at, the file names and where files may go, and
// whole bakes of flat primitives into PNG files read back by PIL and
// pngcheck, with undo putting the originals back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/texgen.h"
#include "render/scanline/scene_fixture.h"
#include "render/texgen/prims/normal_index.h"
#include "render/texgen/texgen_private.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/files_support.h"
#include "support/shader_prototypes.h"
#include "support/sanitizers.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;
using velum_test::ScratchFolder;
using velum_test::Shell;

KtData Get(KtNat32 id, KtStatus *status = nullptr) {
  KtData d{};
  const KtStatus s = KiControlGet(id, &d);
  if (status) *status = s;
  return d;
}
KtStatus SetFloat(KtNat32 id, KtFloat v) {
  KtData d{};
  d.type = KI_TYPE_FLOAT, d.value.f32 = v;
  return KiControlSet(id, &d);
}
KtStatus SetBool(KtNat32 id, bool v) {
  KtData d{};
  d.type = KI_TYPE_BOOLEAN, d.value.boolean = v ? KI_TRUE : KI_FALSE;
  return KiControlSet(id, &d);
}
KtStatus SetText(KtNat32 id, const char *text) {
  KtData d{};
  d.type = KI_TYPE_STRING, d.value.str = const_cast<char *>(text);
  return KiControlSet(id, &d);
}
KtStatus SetPointer(KtNat32 id, void *p) {
  KtData d{};
  d.type = KI_TYPE_GENERIC_PTR, d.value.ptr = p;
  return KiControlSet(id, &d);
}

class TexGenTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    // The textured copies name the library's own "constant" reflectance.
    ASSERT_TRUE(KvShaderExists(KI_SHADER_CLASS_REFLECTANCE, "constant"));
    ASSERT_NE(kv_tx_state(), nullptr);
    ASSERT_EQ(KiTexGenSetOutputDirectory(folder_.path().c_str()), 0u);
  }
  void TearDown() override {
    SceneTest::TearDown();
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::recursive_directory_iterator(folder_.path()))
      if (e.is_regular_file()) names.push_back(std::filesystem::relative(e.path(), folder_.path()).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  ScratchFolder folder_;
};

TEST_F(TexGenTest, EntryAnswersItsQueries) {
  struct {
    KtNat32 query, type;
    KtNat32 value;
    const char *text;
  } cases[] = {
      {KI_QUERY_PROTOCOL, 1, 4, nullptr},  {KI_QUERY_ID, 2, 102, nullptr},
      {KI_QUERY_NAME, 10, 0, "kitexgen"},  {13, 2, 0x8038301u, nullptr},
      {14, 10, 0, "qemb"},                 {15, 2, KI_TEXGEN_BUILD_TIME, nullptr},
      {16, 6, 1, nullptr},                 {7, 0, 0, nullptr},
  };
  for (const auto &c : cases) {
    KtData a{};
    EXPECT_EQ(KiEntryTexGen(c.query, &a), 0u) << c.query;
    EXPECT_EQ(a.type, c.type) << c.query;
    if (c.text) {
      EXPECT_STREQ(a.value.str, c.text) << c.query;
    } else if (c.type) {
      EXPECT_EQ(a.value.n32, c.value) << c.query;
    }
  }
}

TEST_F(TexGenTest, ControlsStartAtTheirDefaults) {
  EXPECT_EQ(Get(KI_CONTROL_TEXGEN_TEXEL_SIZE).value.f32, 0.0f);
  EXPECT_EQ(Get(KI_CONTROL_TEXGEN_MAXIMUM_SIZE).value.f32, 0.0f);
  EXPECT_EQ(Get(KI_CONTROL_TEXGEN_RESERVED).value.f32, 0.25f);
  for (KtNat32 id : {KI_CONTROL_TEXGEN_LIMIT, KI_CONTROL_TEXGEN_SQUARE, KI_CONTROL_TEXGEN_POWER_OF_TWO,
                     KI_CONTROL_TEXGEN_LIST_ORDER, KI_CONTROL_TEXGEN_DISCARD})
    EXPECT_EQ(Get(id).value.n32, 0u) << std::hex << id;
  EXPECT_EQ(Get(KI_CONTROL_TEXGEN_MINIMUM_PIXELS).value.n32, 100u);
  EXPECT_STREQ(Get(KI_CONTROL_TEXGEN_BASE_NAME).value.str, "tex/text");
  // The first of the seven drivers the engine has: its KVI driver.
  EXPECT_EQ(Get(KI_CONTROL_TEXGEN_DRIVER).value.ptr, KiDriverFindFromName("kidrvkvi"));
  KtStatus status = 0;
  Get(0x66000C, &status);
  EXPECT_EQ(status, KI_STATUS_FAIL);
  EXPECT_EQ(SetFloat(0x660000, 1), KI_STATUS_FAIL);
}

TEST_F(TexGenTest, BaseNameIsTheModulesOwnCopy) {
  char name[] = "maps/wall";
  ASSERT_EQ(SetText(KI_CONTROL_TEXGEN_BASE_NAME, name), 0u);
  std::strcpy(name, "other");
  const KtData d = Get(KI_CONTROL_TEXGEN_BASE_NAME);
  EXPECT_STREQ(d.value.str, "maps/wall");
  EXPECT_NE(d.value.str, name);
}

TEST_F(TexGenTest, BytecodeEntryAnswersValuesOnly) {
  KtData a{};
  EXPECT_EQ(kv_tx_entry_for_bytecode(KI_QUERY_INITIALISE, &a), KI_STATUS_REFUSED);
  EXPECT_EQ(a.value.ptr, nullptr);
}

TEST_F(TexGenTest, ExecutesAndTheirRefusals) {
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_NOTHING), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_BAKE), KI_STATUS_ERROR_BAD_ARGUMENT) << "no primitive list";
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), KI_STATUS_ERROR_BAD_ARGUMENT) << "no primitive list";
  Add(scanline_test::Ground(1), "constant", {1, 1, 1});
  DiagnosticRecorder seen;
  ASSERT_EQ(SetPointer(KI_CONTROL_TEXGEN_DRIVER, nullptr), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_BAKE), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(seen.With(KV_TX_MSG_NO_DRIVER).size(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

// Sizes from the fitted extents and the controls, worked by hand.
TEST_F(TexGenTest, ImageSizesFollowTexelSizeSquareAndPowerOfTwo) {
  struct {
    KtFloat extent_d, extent_m, texel;
    KtNat32 divisor;
    bool power_of_two;
    KtNat32 minimum;
    bool baked;
    KtNat32 width, height;
  } cases[] = {
      {1, 1, 0, 10, false, 100, true, 10, 10},       // T = 1 / 10
      {300, 40, 1, 10, true, 100, true, 512, 64},    // raised to 2^k
      {256, 64, 1, 10, true, 100, true, 256, 64},    // already 2^k
      {300, 40, 1, 10, false, 100, true, 300, 40},
      {2.5f, 1, 0.5f, 10, false, 1, true, 5, 2},     // quotients not whole: raised by 1
      {1, 1, 2, 10, false, 1, false, 0, 0},          // smaller than one texel
      {1, 1, 0.2f, 10, false, 100, false, 5, 5},     // 25 pixels, under the minimum
      {1, 0, 0, 10, false, 0, false, 0, 0},          // no extent: would divide by 0
      {1, 1, -0.5f, 10, false, 0, false, 0, 0},      // negative texel
  };
  KtTexGenState s = *kv_tx_state();
  for (const auto &c : cases) {
    s.texel_size = c.texel, s.resolution_divisor = c.divisor, s.power_of_two = c.power_of_two;
    s.minimum_pixels = c.minimum;
    KtTexGenProjection p{};
    p.extent_d = c.extent_d, p.extent_m = c.extent_m;
    KvTxImageSize size{};
    EXPECT_EQ(kv_tx_image_size(s, p, &size), c.baked) << c.extent_d << " x " << c.extent_m << " T " << c.texel;
    if (c.width) {
      EXPECT_EQ(size.width, c.width) << c.extent_d << " T " << c.texel;
      EXPECT_EQ(size.height, c.height) << c.extent_m << " T " << c.texel;
    }
  }
  DiagnosticRecorder seen;
  KtTexGenProjection flat{};
  flat.extent_d = 1;
  KvTxImageSize size{};
  s.texel_size = 0;
  EXPECT_FALSE(kv_tx_image_size(s, flat, &size));
  EXPECT_EQ(seen.With(KV_TX_MSG_NO_DRIVER).size(), 1u);
}

TEST_F(TexGenTest, FileNamesKeepThreeDigitsPastAThousand) {
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvpng")), 0u);
  KtTexGenState &s = *kv_tx_state();
  EXPECT_STREQ(tx_get_unique_file_name(), "tex/text001.png");
  s.file_counter = 998;
  EXPECT_STREQ(tx_get_unique_file_name(), "tex/text999.png");
  EXPECT_STREQ(tx_get_unique_file_name(), "tex/text1000.png");
  EXPECT_STREQ(tx_get_unique_file_name(), "tex/text1001.png");
  EXPECT_STREQ(s.current_file, "tex/text1001.png");
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvtif")), 0u);  // ".tif;.tiff": the first spelling
  EXPECT_STREQ(tx_get_unique_file_name(), "tex/text1002.tif");
}

// Names that would reach outside the output folder are refused, and no
// file appears outside it; taken names move on to the next number.
TEST_F(TexGenTest, FilesStayInsideTheOutputFolder) {
  ScratchFolder outside;
  ASSERT_EQ(symlink(outside.path().c_str(), (folder_ / "link").c_str()), 0);
  const std::string absolute = outside / "x";
  const std::string long_name(200, 'a');
  struct {
    std::string name;
    bool refused;
  } cases[] = {{absolute, true}, {"../x", true}, {"a/../../x", true}, {long_name, true},
               {"link/x", false}, {"ok", false}};
  for (const auto &c : cases) {
    bool refused = false;
    FILE *f = kv_tx_open_image_file(c.name.c_str(), &refused);
    EXPECT_EQ(refused, c.refused) << c.name;
    EXPECT_EQ(f != nullptr, c.name == "ok") << c.name;
    if (f) std::fclose(f);
  }
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  // A leaf that is a link, and a name already taken, are not written over.
  ASSERT_EQ(symlink(absolute.c_str(), (folder_ / "tex001").c_str()), 0);
  std::ofstream(folder_ / "tex002") << "kept";
  KtTexGenState &s = *kv_tx_state();
  ASSERT_EQ(SetText(KI_CONTROL_TEXGEN_BASE_NAME, "tex"), 0u);
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);
  s.file_counter = 0;
  bool refused = false;
  FILE *f = kv_tx_open_image_file(tx_get_unique_file_name(), &refused);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_STREQ(s.current_file, "tex003");
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  std::ifstream in(folder_ / "tex002");
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
}

// A baked quad: its image read back by PIL and pngcheck.
class TexGenBake : public TexGenTest {
 protected:
  void SetUp() override {
    TexGenTest::SetUp();
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    Camera(16, 16, from, to);
    Sky({0, 0, 1});
    ASSERT_EQ(SetPointer(KI_CONTROL_TEXGEN_DRIVER, KiDriverFindFromName("kidrvpng")), 0u);
    ASSERT_EQ(SetText(KI_CONTROL_TEXGEN_BASE_NAME, "bake/q"), 0u);
    std::filesystem::create_directory(folder_ / "bake");
  }
  // A w x h rectangle in the plane z = 0 facing +z.
  void Rectangle(KtFloat w, KtFloat h, scanline_test::Rgb colour) {
    scanline_test::Mesh m;
    m.points = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}};
    m.Face({0, 1, 2, 3});
    Add(m, "constant", colour);
  }
  // The library's "wrapped image" taken out: a bake then writes its file
  // but cannot dress the copy.
  static void WithoutWrappedImage() {
    KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "wrapped image");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(KiShaderPrototypeUnregister(p), 0u);
    ASSERT_EQ(KiShaderPrototypeDestroyInstance(p), 0u);
  }
  static std::string Bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

TEST_F(TexGenBake, UnitSquareBakesTenByTenOfItsColourAndUndoPutsItBack) {
  Rectangle(1, 1, {0.8f, 0.4f, 0.2f});
  KtPrim original = list_->primitive;
  KtDriver before = KiDriverGet();
  WithoutWrappedImage();
  const KtStatus status = KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  // Without "wrapped image" the file is written, the copy's material refused.
  EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
  EXPECT_EQ(KiDriverGet(), before) << "the current driver is put back";
  ASSERT_EQ(Files(), std::vector<std::string>{"bake/q001.png"});
  const std::string file = folder_ / "bake/q001.png";
  EXPECT_EQ(Shell("pngcheck -q " + file), "");
  // 0.8, 0.4, 0.2 as bytes: 204, 102, 51 (cc 66 33), every pixel.
  const velum_test::PilDecoded image = velum_test::PilDecode(file);
  EXPECT_EQ(image.mode, "RGB") << image.hex;
  EXPECT_EQ(image.width, 10u);
  EXPECT_EQ(image.height, 10u);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "cc6633";
  EXPECT_EQ(image.hex, expected);
  ASSERT_NE(list_->primitive, original);
  KtTexGenPrimState *r = kv_tx_prim_state(list_->primitive);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->state, KI_TEXGEN_FAILED);
  EXPECT_EQ(r->source, original);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  EXPECT_EQ(list_->primitive, original);
  EXPECT_EQ(list_->next, list_);
  EXPECT_EQ(kv_tx_prim_state(original), nullptr);
  // After undo the numbering starts again, but the first file stays.
  const std::string first = Bytes(file);
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  EXPECT_EQ(Files(), (std::vector<std::string>{"bake/q001.png", "bake/q002.png"}));
  EXPECT_EQ(Bytes(file), first);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  EXPECT_EQ(list_->primitive, original);
}

TEST_F(TexGenBake, SquareBakesTheLargerExtentBothWays) {
  Rectangle(2, 1, {1, 1, 1});
  ASSERT_EQ(SetFloat(KI_CONTROL_TEXGEN_TEXEL_SIZE, 0.1f), 0u);
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  ASSERT_EQ(SetBool(KI_CONTROL_TEXGEN_SQUARE, true), 0u);
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  ASSERT_EQ(Files(), (std::vector<std::string>{"bake/q001.png", "bake/q002.png"}));
  const velum_test::PilDecoded plain = velum_test::PilDecode(folder_ / "bake/q001.png");
  const velum_test::PilDecoded square = velum_test::PilDecode(folder_ / "bake/q002.png");
  EXPECT_EQ(plain.width, 20u);
  EXPECT_EQ(plain.height, 10u);
  EXPECT_EQ(square.width, 20u);
  EXPECT_EQ(square.height, 20u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
}

TEST_F(TexGenBake, MissingFolderFallsBackToTheLastComponent) {
  Rectangle(1, 1, {1, 1, 1});
  ASSERT_EQ(SetText(KI_CONTROL_TEXGEN_BASE_NAME, "none/q"), 0u);
  DiagnosticRecorder seen;
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  EXPECT_EQ(seen.With(KV_TX_MSG_FOLDER_FALLBACK).size(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{"q001.png"});
  EXPECT_STREQ(Get(KI_CONTROL_TEXGEN_BASE_NAME).value.str, "q");
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
}

// A bake started while the multiplexer is the current driver does not
// hand the render's files back to it: the driver current at the module's
// start is made current (901, 902 with its name); without one the
// current driver stays and says which (901, 903).
TEST_F(TexGenBake, AfterTheMultiplexerTheStartUpDriverIsMadeCurrent) {
  Rectangle(1, 1, {1, 1, 1});
  KtDriver multiplexer = KiDriverFindFromName("vozoziro");
  ASSERT_NE(multiplexer, nullptr);
  KtTexGenState &s = *kv_tx_state();
  const KtDriver startup = s.startup_driver;
  KtDriver null_driver = KiDriverFindFromName("kidrvnul");
  ASSERT_NE(null_driver, nullptr);
  // Two drivers enabled at once: the multiplexer is current.
  auto multiplex = [&] {
    ASSERT_EQ(KiDriverSet(null_driver), 0u);
    ASSERT_EQ(KiDriverEnable(KiDriverFindFromName("kidrvpng")), 0u);
    ASSERT_EQ(KiDriverGet(), multiplexer);
  };
  s.startup_driver = null_driver;
  {
    multiplex();
    DiagnosticRecorder seen;
    const KtStatus baked = KiExecute(KI_EXECUTE_TEXGEN_BAKE);
    EXPECT_EQ(Files().size(), 1u) << std::hex << baked;
    EXPECT_EQ(KiDriverGet(), null_driver);
    EXPECT_EQ(seen.With(KV_TX_MSG_MULTIPLEXER).size(), 1u);
    ASSERT_EQ(seen.With(KV_TX_MSG_STARTUP_DRIVER).size(), 1u);
    EXPECT_TRUE(seen.With(KV_TX_MSG_DRIVER_KEPT).empty());
    EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  }
  s.startup_driver = nullptr;
  {
    multiplex();
    DiagnosticRecorder seen;
    KiExecute(KI_EXECUTE_TEXGEN_BAKE);
    EXPECT_EQ(Files().size(), 2u);
    EXPECT_EQ(seen.With(KV_TX_MSG_MULTIPLEXER).size(), 1u);
    EXPECT_EQ(seen.With(KV_TX_MSG_DRIVER_KEPT).size(), 1u);
    EXPECT_TRUE(seen.With(KV_TX_MSG_STARTUP_DRIVER).empty());
    EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  }
  s.startup_driver = startup;
  KiDriverSet(null_driver);
}

TEST_F(TexGenBake, RefusedNameWritesNothing) {
  Rectangle(1, 1, {1, 1, 1});
  KtPrim original = list_->primitive;
  ASSERT_EQ(SetText(KI_CONTROL_TEXGEN_BASE_NAME, "../q"), 0u);
  DiagnosticRecorder seen;
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_BAKE), KI_STATUS_TEXGEN_FAILED);
  EXPECT_EQ(seen.With(KV_TX_MSG_FILE_REFUSED).size(), 1u);
  EXPECT_EQ(Files(), std::vector<std::string>{});
  EXPECT_EQ(list_->primitive, original);
}

}  // namespace

namespace {

// A unit cube as one mesh of six outward faces.
scanline_test::Mesh Cube() {
  scanline_test::Mesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  m.Face({0, 3, 2, 1});  // -z
  m.Face({4, 5, 6, 7});  // +z
  m.Face({0, 1, 5, 4});  // -y
  m.Face({3, 7, 6, 2});  // +y
  m.Face({0, 4, 7, 3});  // -x
  m.Face({1, 2, 6, 5});  // +x
  return m;
}

size_t ListLength(KtPrimRef list) {
  size_t n = 0;
  for (KtPrimRef r = list; r; r = r->next == list ? nullptr : r->next) ++n;
  return n;
}

TEST_F(TexGenBake, CubeBakesInSixPiecesAndUndoLeavesTheCube) {
  Add(Cube(), "constant", {0.2f, 0.6f, 1});
  KtPrim cube = list_->primitive;
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 6u);
  std::string expected;
  for (int i = 0; i < 100; ++i) expected += "3399ff";
  for (const std::string &f : files) {
    const velum_test::PilDecoded image = velum_test::PilDecode(folder_ / f);
    EXPECT_EQ(image.width, 10u) << f;  // divisor sqrt(100): T = 0.1
    EXPECT_EQ(image.height, 10u) << f;
    EXPECT_EQ(image.hex, expected) << f;
  }
  ASSERT_EQ(ListLength(list_), 6u);
  EXPECT_EQ(kv_tx_prim_state(list_->primitive)->source, cube);
  for (KtPrimRef r = list_->next; r != list_; r = r->next)
    EXPECT_EQ(kv_tx_prim_state(r->primitive)->state, KI_TEXGEN_FURTHER_PIECE);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  ASSERT_EQ(ListLength(list_), 1u);
  EXPECT_EQ(list_->primitive, cube);
}

// A floor and, far from it, a wall in one mesh: each piece is fitted to
// its own corners, not to the other's.
TEST_F(TexGenBake, PiecesAreFittedToTheirOwnCorners) {
  scanline_test::Mesh m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {5, 1, 0}, {5, 1, 1}, {5, 0, 1}};
  m.Face({0, 1, 2, 3});  // +z
  m.Face({4, 5, 6, 7});  // +x
  Add(m, "constant", {1, 1, 1});
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  const std::vector<std::string> files = Files();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string &f : files) {
    const velum_test::PilDecoded image = velum_test::PilDecode(folder_ / f);
    EXPECT_EQ(image.width, 10u) << f;
    EXPECT_EQ(image.height, 10u) << f;
    EXPECT_EQ(image.hex, std::string(600, 'f')) << f;
  }
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  EXPECT_EQ(ListLength(list_), 1u);
}

TEST_F(TexGenBake, CopiesOfABakedPrimitiveOutliveItsUndo) {
  Rectangle(1, 1, {1, 1, 1});
  KtPrim original = list_->primitive;
  WithoutWrappedImage();  // the replacement fails: the copy keeps a failed record
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  KtPrim copy = KiPrimitiveCopy(list_->primitive, nullptr);
  ASSERT_NE(copy, nullptr);
  KtTexGenPrimState *mine = kv_tx_prim_state(copy);
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(mine, kv_tx_prim_state(list_->primitive)) << "a record of its own";
  EXPECT_EQ(mine->source, nullptr) << "only the baked node puts the source back";
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  EXPECT_EQ(list_->primitive, original);
  EXPECT_EQ(kv_tx_prim_state(copy), mine);
  EXPECT_EQ(mine->state, KI_TEXGEN_FAILED);
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
}

TEST_F(TexGenBake, LimitTakesTheLargestFirstAndUndoRestoresAll) {
  Rectangle(1, 1, {1, 1, 1});
  Rectangle(3, 3, {1, 1, 1});
  Rectangle(2, 2, {1, 1, 1});
  std::vector<KtPrim> originals;
  for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next) originals.push_back(r->primitive);
  const auto holder = [&](KtFloat side) -> KtPrimRef {  // the node whose primitive's bounds are side x side
    for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next) {
      KtFloat b[6];
      if (!KiPrimitiveGetBounds(r->primitive, b) && b[1] - b[0] == side) return r;
    }
    return nullptr;
  };
  KtPrimRef large = holder(3);
  ASSERT_NE(large, nullptr);
  KtPrim large_original = large->primitive;
  KtData limit{};
  limit.type = KI_TYPE_NAT32, limit.value.n32 = 2;
  ASSERT_EQ(KiControlSet(KI_CONTROL_TEXGEN_LIMIT, &limit), 0u);
  // The copies' material is refused (no "wrapped image"), which ends a run
  // after its first primitive: the largest.
  WithoutWrappedImage();
  EXPECT_TRUE(KI_FAILED(KiExecute(KI_EXECUTE_TEXGEN_BAKE)));
  ASSERT_NE(kv_tx_prim_state(large->primitive), nullptr);
  EXPECT_EQ(kv_tx_prim_state(large->primitive)->source, large_original);
  EXPECT_EQ(kv_tx_prim_state(holder(2)->primitive), nullptr);
  // Baked again, the failed copy hands the original on.
  EXPECT_TRUE(KI_FAILED(KiExecute(KI_EXECUTE_TEXGEN_BAKE)));
  EXPECT_EQ(kv_tx_prim_state(large->primitive)->source, large_original);
  EXPECT_EQ(Files().size(), 2u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  std::vector<KtPrim> now;
  for (KtPrimRef r = list_; r; r = r->next == list_ ? nullptr : r->next) now.push_back(r->primitive);
  EXPECT_EQ(now, originals);
}

TEST_F(TexGenBake, EveryPrimitiveTooLargeForTheLimitBakesNothing) {
  scanline_test::Mesh m;
  m.points = {{0, 0, 0}, {1e5f, 0, 0}, {1e5f, 1e5f, 0}, {0, 1e5f, 0}};
  m.Face({0, 1, 2, 3});
  Add(m, "constant", {1, 1, 1});
  KtData limit{};
  limit.type = KI_TYPE_NAT32, limit.value.n32 = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_TEXGEN_LIMIT, &limit), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_BAKE), 0u);
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(TexGenBake, UndoAfterDiscardingWarns) {
  Rectangle(1, 1, {1, 1, 1});
  ASSERT_EQ(SetBool(KI_CONTROL_TEXGEN_DISCARD, true), 0u);
  KiExecute(KI_EXECUTE_TEXGEN_BAKE);
  EXPECT_EQ(kv_tx_prim_state(list_->primitive)->source, nullptr);
  DiagnosticRecorder seen;
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), KI_STATUS_WARNING);
  EXPECT_EQ(seen.With(KV_TX_MSG_UNDO_DISCARDED).size(), 1u);
  ASSERT_EQ(seen.With(KV_TX_MSG_NOT_UNDOABLE).size(), 1u);
}

}  // namespace

namespace {

// With the library's "wrapped image" colour, replacements succeed.
using TexGenWrapped = TexGenBake;

TEST_F(TexGenWrapped, TheCopyShowsItsFileAndUndoGivesEverythingBack) {
  Rectangle(1, 1, {1, 1, 1});
  KtPrim original = list_->primitive;
  KtMaterial material = KiPrimitiveGetMaterial(original);
  ASSERT_EQ(KiExecute(KI_EXECUTE_TEXGEN_BAKE), 0u);
  KtPrim copy = list_->primitive;
  ASSERT_NE(copy, original);
  EXPECT_EQ(kv_tx_prim_state(copy)->state, KI_TEXGEN_HOLDS_SOURCE);
  KtShader colour = KiMaterialGetShader(KiPrimitiveGetMaterial(copy), KI_SHADER_CLASS_COLOUR);
  ASSERT_NE(colour, nullptr);
  KtData name{};
  ASSERT_EQ(KiShaderGetArg(colour, "file name", &name), 0u);
  EXPECT_STREQ(name.value.str, "bake/q001.png");
  EXPECT_EQ(KiPrimitiveGetTextureSpace(copy), nullptr);
  EXPECT_EQ(kv_tx_state()->baked_count, 1u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
  EXPECT_EQ(list_->primitive, original);
  EXPECT_EQ(KiPrimitiveGetMaterial(original), material);
  EXPECT_EQ(kv_tx_state()->baked_count, 0u);
}

// Two rectangles of two vertex layouts (the second carries normals) baked in
// one run: every corner of each copy has s along its longest edge and t
// across it, s = x / w or 1 - x / w and t = y / h or 1 - y / h.
TEST_F(TexGenWrapped, EachCopysCornersTakeTheirOwnTextureCoordinates) {
  scanline_test::Mesh wide, narrow;
  wide.points = {{0, 0, 0}, {3, 0, 0}, {3, 1, 0}, {0, 1, 0}};
  wide.Face({0, 1, 2, 3});
  narrow.points = {{0, 5, 0}, {2, 5, 0}, {2, 6, 0}, {0, 6, 0}};
  narrow.normals.assign(4, {0, 0, 1});
  narrow.Face({0, 1, 2, 3});
  Add(wide, "constant", {1, 1, 1});
  Add(narrow, "constant", {1, 1, 1});
  ASSERT_NE(KiPrimitiveGetContents(list_->primitive), KiPrimitiveGetContents(list_->next->primitive));
  ASSERT_EQ(KiExecute(KI_EXECUTE_TEXGEN_BAKE), 0u);
  ASSERT_EQ(kv_tx_state()->baked_count, 2u);
  std::vector<double> widths;
  KtPrimRef node = list_;
  for (int piece = 0; piece < 2; ++piece, node = node->next) {
    const KtPrim copy = node->primitive;
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(copy, KI_PROP_PRIM_VERTS, &cell), 0u);
    const KtVert first = *static_cast<KtVert *>(cell.value.ptr);
    std::vector<std::array<double, 4>> corners;  // x, y, s, t
    for (KtVert v = first; v && corners.size() < 8;) {
      KtData at{}, st{}, next{};
      ASSERT_EQ(KiVertexGetProperty(copy, v, KI_PROP_VERT_WORLD, &at), 0u);
      ASSERT_EQ(KiVertexGetProperty(copy, v, KI_PROP_VERT_TEXTURE, &st), 0u);
      const auto *x = static_cast<const KtFloat *>(at.value.ptr), *t = static_cast<const KtFloat *>(st.value.ptr);
      corners.push_back({x[0], x[1], t[0], t[1]});
      ASSERT_EQ(KiVertexGetProperty(copy, v, KI_PROP_VERT_NEXT, &next), 0u);
      v = *static_cast<KtVert *>(next.value.ptr);
      if (v == first) break;
    }
    ASSERT_EQ(corners.size(), 4u);
    double w = 0, y0 = corners[0][1];
    for (const auto &c : corners) w = std::max(w, c[0]), y0 = std::min(y0, c[1]);
    widths.push_back(w);
    const auto &c0 = corners[0];
    const bool s_up = (c0[2] < 0.5) == (c0[0] < w / 2), t_up = (c0[3] < 0.5) == (c0[1] - y0 < 0.5);
    for (const auto &c : corners) {
      EXPECT_NEAR(c[2], s_up ? c[0] / w : 1 - c[0] / w, 1e-6) << "width " << w;
      EXPECT_NEAR(c[3], t_up ? c[1] - y0 : 1 - (c[1] - y0), 1e-6) << "width " << w;
    }
  }
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<double>{2, 3}));
  EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);  // the sources come back to the list
}

}  // namespace

namespace {

// Whichever allocation is refused, a cube's bake fails with a status or
// succeeds wholly (six whole images of the cube's colour, six pieces), the
// driver current before is current after, nothing is kept, and undo leaves
// the cube alone in the list. A bake that fails before its copies are
// dressed leaves no image; one that fails dressing them has all six.
TEST_F(TexGenWrapped, CubeBakeUnderEveryRefusedAllocation) {
  scanline_test::Mesh shape = Cube();
#if VELUM_TEST_ASAN || VELUM_TEST_TSAN
  shape.sizes.resize(2), shape.indices.resize(8);  // two of its faces: the same paths, a third of the points
#endif
  const size_t pieces = shape.sizes.size();
  Add(shape, "constant", {0.2f, 0.6f, 1});
  KtPrim cube = list_->primitive;
  const KtDriver before = KiDriverGet();
  // 4 x 4 texels a face: the same paths as larger images, in fewer rows.
  ASSERT_EQ(SetFloat(KI_CONTROL_TEXGEN_TEXEL_SIZE, 0.25f), 0u);
  KtData minimum{};
  minimum.type = KI_TYPE_NAT32, minimum.value.n32 = 16;
  ASSERT_EQ(KiControlSet(KI_CONTROL_TEXGEN_MINIMUM_PIXELS, &minimum), 0u);
  std::string colour;
  for (int i = 0; i < 16; ++i) colour += "3399ff";
  std::string whole;
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    const KtStatus status = run.Armed([] { return KiExecute(KI_EXECUTE_TEXGEN_BAKE); });
    EXPECT_EQ(KiDriverGet(), before);
    EXPECT_EQ(KiDriverSet(before), 0u) << "its display begun, or begun again";
    const std::vector<std::string> files = Files();
    if (KI_FAILED(status)) {
      EXPECT_TRUE(files.empty() || files.size() == pieces) << files.size();
    } else {
      EXPECT_EQ(ListLength(list_), pieces);
      EXPECT_EQ(files.size(), pieces);
      // One read by PIL; the other faces' files, and later runs', byte for byte the same.
      if (whole.empty() && !files.empty()) {
        EXPECT_EQ(velum_test::PilDecode(folder_ / files[0]).hex, colour);
        whole = Bytes(folder_ / files[0]);
      }
      for (const std::string &f : files) EXPECT_EQ(Bytes(folder_ / f), whole) << f;
    }
    EXPECT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_TEXGEN_UNDO)));
    EXPECT_EQ(ListLength(list_), 1u);
    EXPECT_EQ(list_->primitive, cube);
    for (const std::string &f : files) std::filesystem::remove(folder_ / f);
    KiSystemPurge();  // free lists' spare pages go, whichever path the run took
  });
  EXPECT_GT(points, 0u);
}

}  // namespace

namespace {

// FNV-1a over bytes, folded across a whole bake.
struct Digest {
  uint64_t h = 1469598103934665603ull;
  void Add(const void *p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const unsigned char *>(p)[i]) * 1099511628211ull;
  }
  void Add(const std::string &s) { Add(s.data(), s.size()); }
};

// The corners of a copy: position and texture coordinates of each vertex
// in ring order, then each polygon's corners in ring order.
void AddPiece(Digest &d, KtPrim copy) {
  KtData cell{};
  ASSERT_EQ(KiPrimitiveGetProperty(copy, KI_PROP_PRIM_VERTS, &cell), 0u);
  const KtVert first = *static_cast<KtVert *>(cell.value.ptr);
  auto corner = [&](KtVert v) {
    KtData at{}, st{};
    ASSERT_EQ(KiVertexGetProperty(copy, v, KI_PROP_VERT_WORLD, &at), 0u);
    ASSERT_EQ(KiVertexGetProperty(copy, v, KI_PROP_VERT_TEXTURE, &st), 0u);
    d.Add(at.value.ptr, 3 * sizeof(KtFloat));
    d.Add(st.value.ptr, 2 * sizeof(KtFloat));
  };
  for (KtVert v = first; v;) {
    corner(v);
    KtData next{};
    ASSERT_EQ(KiVertexGetProperty(copy, v, KI_PROP_VERT_NEXT, &next), 0u);
    v = *static_cast<KtVert *>(next.value.ptr);
    if (v == first) break;
  }
  ASSERT_EQ(KiPrimitiveGetProperty(copy, KI_PROP_PRIM_POLYS, &cell), 0u);
  const KtPoly poly0 = *static_cast<KtPoly *>(cell.value.ptr);
  for (KtPoly p = poly0; p;) {
    KtData ring{}, next{};
    ASSERT_EQ(KiPolygonGetProperty(copy, p, KI_PROP_POLY_VREFS, &ring), 0u);
    const KtVref r0 = *static_cast<KtVref *>(ring.value.ptr);
    for (KtVref r = r0; r; r = r->next == r0 ? nullptr : r->next) corner(r->vertex);
    ASSERT_EQ(KiPolygonGetProperty(copy, p, KI_PROP_POLY_NEXT, &next), 0u);
    p = *static_cast<KtPoly *>(next.value.ptr);
    if (p == poly0) break;
  }
}

// Bakes of one mesh of many pieces, 1/8 unit texels, a pixel at least.
class TexGenPieces : public TexGenBake {
 protected:
  void SetUp() override {
    TexGenBake::SetUp();
    ASSERT_EQ(SetFloat(KI_CONTROL_TEXGEN_TEXEL_SIZE, 0.125f), 0u);
    KtData minimum{};
    minimum.type = KI_TYPE_NAT32, minimum.value.n32 = 1;
    ASSERT_EQ(KiControlSet(KI_CONTROL_TEXGEN_MINIMUM_PIXELS, &minimum), 0u);
  }
  static void Lit(bool shadows) {
    if (KtShaderRef lights = KiLightListGet()) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights, 1);
    }
    Light({6, 8, 10}, shadows);
  }
  struct Baked {
    std::vector<std::string> images;  // every file's bytes, by name
    uint64_t corners = 0;             // the digest of the pieces' corners in list order
  };
  // The mesh baked into `count` pieces, then undone and taken out of the scene.
  Baked Bake(const scanline_test::Mesh &mesh, size_t count) {
    Baked b;
    std::filesystem::remove_all(folder_ / "bake");
    std::filesystem::create_directory(folder_ / "bake");
    kv_tx_state()->file_counter = 0;
    Add(mesh, "matte", {0.8f, 0.6f, 0.4f});
    EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_BAKE), 0u);
    const std::vector<std::string> files = Files();
    EXPECT_EQ(files.size(), count);
    EXPECT_EQ(ListLength(list_), count);
    for (const std::string &f : files) b.images.push_back(Bytes(folder_ / f));
    Digest pieces;
    KtPrimRef node = list_;
    for (size_t i = 0; i < count && node; ++i, node = node->next) AddPiece(pieces, node->primitive);
    b.corners = pieces.h;
    EXPECT_EQ(KiExecute(KI_EXECUTE_TEXGEN_UNDO), 0u);
    EXPECT_EQ(ListLength(list_), 1u);
    ClearScene();
    return b;
  }
};

// Lit spheres, each one mesh over shared corners with vertex normals: each
// band's quads are flat (two triangles a piece), the caps' triangles
// alone, so rings x segments pieces, each a file of its own shading, and
// each piece's view shows the edges of its neighbours. The images and the
// pieces' corners (positions, texture coordinates, ring orders) are those
// the baker gave before: 512 pieces when each piece began as a copy of the
// whole sphere cut down to its own polygons, 1,000 before the clipping's
// plain planes were tested inline (the digests were taken from them). The
// image digests were taken again when the renderer began shading a pixel
// an edge crosses where that edge enters it; the corners stayed.
TEST_F(TexGenPieces, ManyPiecesOfOneMeshBakeAsBefore) {
  struct Case {
    KtNat32 rings, segments;
    KtFloat radius;
    size_t distinct;  // images at least: each piece is lit at its own angle, up to symmetry
    uint64_t images, corners;
  };
  const Case cases[] = {
      {16, 32, 4, 200, 10993931159751259847ull, 17208005056377764371ull},
      {20, 50, 8, 250, 16344979207981246985ull, 2599163576369731791ull},
  };
  Lit(false);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.rings * c.segments);
    const Baked b = Bake(scanline_test::Sphere({0, 0, 0}, c.radius, c.rings, c.segments), size_t(c.rings) * c.segments);
    Digest images;
    for (const std::string &bytes : b.images) images.Add(bytes);
    EXPECT_GT(std::set<std::string>(b.images.begin(), b.images.end()).size(), c.distinct);
    EXPECT_EQ(images.h, c.images);
    EXPECT_EQ(b.corners, c.corners);
  }
}

// The polygon index a bake keeps changes nothing it writes: 1,000 pieces
// baked with the index off and on give the same files byte for byte and
// the same corners; with shadows cast (their rays see the whole mesh), and
// with large squares in the same mesh through the sphere, which straddle
// many pieces' views and are pieces whose views hold the whole sphere.
TEST_F(TexGenPieces, PolygonIndexChangesNoByte) {
  struct Case {
    const char *name;
    bool shadows, squares;
  };
  const Case cases[] = {{"sphere", false, false}, {"shadows", true, false}, {"squares through it", true, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Lit(c.shadows);
    scanline_test::Mesh mesh = scanline_test::Sphere({0, 0, 0}, 8, 20, 50);
    size_t count = 1000;
    if (c.squares) {
      // Side 24 about the centre, facing +z, +x and (tilted) up.
      const scanline_test::Point normal[3] = {{0, 0, 1}, {1, 0, 0}, {0, 0.8f, 0.6f}};
      const scanline_test::Point u[3] = {{12, 0, 0}, {0, 12, 0}, {12, 0, 0}}, v[3] = {{0, 12, 0}, {0, 0, 12}, {0, -7.2f, 9.6f}};
      for (int q = 0; q < 3; ++q) {
        const KtNat32 at = KtNat32(mesh.points.size());
        const float du[4] = {-1, 1, 1, -1}, dv[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k) {
          mesh.points.push_back({du[k] * u[q][0] + dv[k] * v[q][0], du[k] * u[q][1] + dv[k] * v[q][1],
                                 du[k] * u[q][2] + dv[k] * v[q][2]});
          mesh.normals.push_back(normal[q]);
        }
        mesh.Face({at, at + 1, at + 2, at + 3});
      }
      count += 3;
    }
    Baked baked[2];
    for (const bool index : {false, true}) {
      kv_tx_state()->polygon_index = index ? KI_TRUE : KI_FALSE;
      baked[index] = Bake(mesh, count);
    }
    ASSERT_EQ(baked[0].images.size(), count);
    ASSERT_EQ(baked[1].images.size(), count);
    size_t differ = 0;
    for (size_t i = 0; i < count; ++i) differ += baked[0].images[i] != baked[1].images[i];
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(baked[0].corners, baked[1].corners);
    if (c.squares) {  // the squares' shadows fall on the sphere: without them other images
      Lit(false);
      EXPECT_NE(Bake(mesh, count).images, baked[1].images);
    }
  }
}

}  // namespace

namespace {

// The normal index against the walk of the whole list it replaces: random
// normals in tight clusters (so matches straddle the grid's cells), some
// a little off unit length, a few far off it; every query answers the same
// set of matches as testing each normal in turn.
TEST(TexGenNormalIndex, FindsWhatTheWalkFinds) {
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0, 1);
  std::uniform_real_distribution<double> jitter(-0.004, 0.004), stretch(-4e-5, 4e-5);
  std::vector<std::array<KtFloat, 3>> normals;
  for (int c = 0; c < 60; ++c) {
    double x = g(rng), y = g(rng), z = g(rng);
    const double l = std::sqrt(x * x + y * y + z * z);
    for (int k = 0; k < 12; ++k) {
      double a = x / l + jitter(rng), b = y / l + jitter(rng), d = z / l + jitter(rng);
      const double m = std::sqrt(a * a + b * b + d * d) / (1 + (k % 3 ? stretch(rng) : 0) + (k == 11 ? 0.01 : 0));
      normals.push_back({KtFloat(a / m), KtFloat(b / m), KtFloat(d / m)});
    }
  }
  KvTxNormalIndex index;
  size_t matched = 0;
  std::vector<size_t> found;
  for (size_t i = 0; i < normals.size(); ++i) {
    const KtFloat *q = normals[i].data();
    index.matches(q, found);
    std::vector<size_t> expected;
    for (size_t j = 0; j < i; ++j)
      if (kv_tx_same_normal(normals[j].data(), q)) expected.push_back(j);
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found, expected) << i;
    EXPECT_EQ(index.any(q), !expected.empty()) << i;
    matched += expected.empty() ? 0 : 1;
    index.add(q);
  }
  EXPECT_GT(matched, normals.size() / 4) << "the clusters are tight enough to match";
}

}  // namespace
