// The Slate "scaled image" background: the layout PRERENDER keeps for a
// 100 x 100 image on a 200 x 100 view, mode by mode and under rotation,
// from the closed forms of the aspect modes; the border colour outside a
// clipping mode's image, scaled by the brightness; point-sampled pictures
// of a gradient PNG (written by python3-pil) in the stretched, fitted and
// covering modes and under the three rotations, held to what oiiotool's
// --resize, --fit and --rotate90/180/270 make of the same file; the two
// adaptors of older instances, called directly and on instances read from
// archives an older release wrote; and a stray "image" pointer refused.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace slate_scaled_image_test {
namespace {

enum Slot { kDPds = 4, kDPdt = 5, kDw = 6, kDh = 7, kSx = 8, kSy = 9, kWi = 10, kHi = 11, kOx = 16, kOy = 17, kClip = 18 };

// A 24-bit image of one grey level.
KtImage *FlatImage(KtNat32 w, KtNat32 h, KtNat8 level) {
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = w, im->Height = h;
  if (KiImageSetDepth(im, 24) != KI_STATUS_OK || KiImageAllocateData(im) != KI_STATUS_OK) {
    KiImageDestroy(im);
    return nullptr;
  }
  for (KtNat32 y = 0; y < h; ++y) std::memset(static_cast<KtNat8 *>(im->Data) + y * im->RowOffset, level, 3 * w);
  return im;
}

class ScaledImageTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    s = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    ASSERT_NE(s, nullptr);
  }
  void TearDown() override {
    if (s) KiShaderDestroy(s);
    if (image) KiImageDestroy(image);
    WholeEngineTest::TearDown();
  }
  void Set(const char *arg, KtData cell) {
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  void LayOut(KtNat32 w, KtNat32 h) {
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), w, h, 1), 0u);
    KiShaderPrerender(s);
  }
  KtFloat Slot(int i) const { return KvShaderGetData(s)->uniforms[i].value.f32; }
  // Cb of the sample at (xi, yi) by the given entry.
  std::array<float, 3> Shade(float xi, float yi, KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    g->xi = std::bit_cast<KtNat32>(xi), g->yi = std::bit_cast<KtNat32>(yi);
    EXPECT_EQ(KvShaderPerformExecution(s, g, entry), 0u);
    return {g->Cb[0], g->Cb[1], g->Cb[2]};
  }
  KtShaderGlobals *g = nullptr;
  KtShader s = nullptr;
  KtImage *image = nullptr;
};

// A 100 x 100 image on a 200 x 100 view; rotations of a quarter turn swap
// the view's sides before the mode compares aspects, and turn the offsets
// the centring modes compute.
TEST_F(ScaledImageTest, TheLayoutFollowsTheAspectModes) {
  image = FlatImage(100, 100, 128);
  ASSERT_NE(image, nullptr);
  Set("image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, image));
  EXPECT_EQ(Slot(kWi), 100.0f);
  EXPECT_EQ(Slot(kHi), 100.0f);
  const struct {
    KtNat32 mode, rotation;
    float x_offset, y_offset;
    float Dw, Dh, sx, sy, ox, oy;
    bool clip;
  } cases[] = {
      {0, 0, 0.1f, -0.2f, 200, 100, 1, 1, 0.1f, -0.2f, false},  // stretched, the offsets as given
      {1, 0, 0.1f, -0.2f, 200, 200, 1, 0.5f, 0.1f, -0.2f, false},
      {2, 0, 0.1f, -0.2f, 100, 100, 2, 1, 0.25f, 0, true},      // fitted: offsets computed
      {3, 0, 0, 0, 400, 100, 2, 1, 0.25f, 0, true},
      {4, 0, 0, 0, 200, 50, 1, 0.5f, 0, -0.5f, true},           // the middle half of the height
      {5, 0, 0, 0, 200, 100, 2, 1, 0, 0, false},                // one texel a pixel, twice across
      {6, 0, 0, 0, 200, 200, 1, 0.5f, 0, 0, true},
      {7, 0, 0, 0, 200, 100, 1, 1, 0, 0, true},
      {9, 0, 0.1f, 0, 200, 100, 1, 1, 0.1f, 0, false},          // above 7 (unchecked data): as mode 0
      {2, 90, 0, 0, 100, 100, 1, 2, -0.25f, 0, true},           // 100 x 200 after the turn
      {2, 180, 0, 0, 100, 100, 2, 1, -0.25f, 0, true},
      {4, 270, 0, 0, 50, 200, 0.5f, 1, 0, 0.5f, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " rotation " << c.rotation);
    Set("aspect mode", kv_cell_enum(c.mode <= 7 ? c.mode : 0));
    Set("rotation", kv_cell_enum(c.rotation));
    KvShaderGetData(s)->args[2].value.n32 = c.mode;  // as a loaded archive may leave it, past the range
    Set("x offset", kv_cell_float(c.x_offset));
    Set("y offset", kv_cell_float(c.y_offset));
    LayOut(200, 100);
    EXPECT_FLOAT_EQ(Slot(kDw), c.Dw);
    EXPECT_FLOAT_EQ(Slot(kDh), c.Dh);
    EXPECT_FLOAT_EQ(Slot(kSx), c.sx);
    EXPECT_FLOAT_EQ(Slot(kSy), c.sy);
    EXPECT_NEAR(Slot(kOx), c.ox, 1e-7);
    EXPECT_NEAR(Slot(kOy), c.oy, 1e-7);
    EXPECT_EQ(KvShaderGetData(s)->uniforms[kClip].value.boolean != 0, c.clip);
  }
}

TEST_F(ScaledImageTest, OutsideAFittedImageTheBorderShowsScaledByTheBrightness) {
  image = FlatImage(100, 100, 255);
  ASSERT_NE(image, nullptr);
  Set("image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, image));
  Set("aspect mode", kv_cell_enum(2));
  Set("border colour", kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 0));
  Set("image brightness", kv_cell_float(2));
  LayOut(200, 100);
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    SCOPED_TRACE(entry);
    for (float xi : {0.2f, 0.8f}) {
      const auto c = Shade(xi, 0.5f, entry);
      EXPECT_FLOAT_EQ(c[0], 0.5f) << xi;
      EXPECT_FLOAT_EQ(c[1], 1.0f) << xi;
      EXPECT_FLOAT_EQ(c[2], 0.0f) << xi;
    }
    g->s = 0.125f, g->ds = 0.25f;
    const auto inside = Shade(0.5f, 0.5f, entry);
    EXPECT_NEAR(inside[0], 2.0f, 1e-5) << "a white image, doubled";
    EXPECT_NEAR(inside[2], 2.0f, 1e-5);
    EXPECT_EQ(std::bit_cast<float>(g->xi), 0.5f) << "the shifted position is put back";
    EXPECT_EQ(g->s, 0.125f) << "and the coordinates and footprint";
    EXPECT_EQ(g->ds, 0.25f);
  }
}

TEST_F(ScaledImageTest, WithoutAnImageTheInsideIsBlackAndAStrayPointerIsRefused) {
  int stray = 7;
  Set("image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, &stray));  // no image the image module knows
  KtData shown{};
  ASSERT_EQ(KiShaderGetArg(s, "shader image ptr", &shown), 0u);
  EXPECT_EQ(shown.value.ptr, nullptr);
  ASSERT_EQ(KiShaderGetArg(s, "wrapped x resolution", &shown), 0u);
  EXPECT_EQ(shown.value.i32, 0);
  EXPECT_EQ(Slot(kWi), 1.0f);
  Set("image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  LayOut(20, 10);
  const auto c = Shade(0.5f, 0.5f, KI_SHADER_ENTRY_FULL);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 0.0f);
}

// The adaptors as the database calls them for older instances: the angle
// truncated toward zero, and "keep aspect" as the covering mode.
TEST_F(ScaledImageTest, TheAdaptorsBringOlderArgumentsIn) {
  KtData entries[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(0x6000300u)};
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, entries), 0u);
  auto angle = reinterpret_cast<KtShaderEntryFunc>(entries[0].value.func);
  ASSERT_NE(angle, nullptr);
  const struct {
    float old;
    KtNat32 rotation;
  } cases[] = {{90, 90}, {-270, 90}, {180.9f, 180}, {-180, 180}, {270, 270}, {-90, 270}, {45, 0}, {-89.9f, 0},
               {1e30f, 0}, {NAN, 0}};
  for (const auto &c : cases) {
    std::vector<KtData> args(19);
    args[8] = kv_cell_enum(180);
    args[18] = kv_cell_float(c.old);
    KtShaderData d{};
    d.arg_count = KtNat32(args.size());
    d.args = args.data();
    EXPECT_EQ(angle(&d), 0u);
    EXPECT_EQ(args[8].value.n32, c.rotation) << c.old;
  }
}

// Both adaptors are registered, the angle first; the second reads the
// older "keep aspect" (cell 17).
TEST_F(ScaledImageTest, TheKeepAspectAdaptorChoosesTheCoveringMode) {
  KtData second[2] = {kv_cell_pointer(KI_TYPE_FUNC, nullptr), kv_cell_nat32(0x7020300u)};
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, second), 0u);
  auto keep = reinterpret_cast<KtShaderEntryFunc>(second[0].value.func);
  ASSERT_NE(keep, nullptr);
  for (bool kept : {true, false}) {
    std::vector<KtData> args(19);
    args[2] = kv_cell_enum(5);
    args[17] = kv_cell_boolean(kept ? KI_TRUE : KI_FALSE);
    KtShaderData d{};
    d.arg_count = KtNat32(args.size());
    d.args = args.data();
    EXPECT_EQ(keep(&d), 0u);
    EXPECT_EQ(args[2].value.n32, kept ? 1u : 0u);
  }
}

// Instances read from XML archives that older releases wrote, the archive
// text written here from the shader's table (its names, types and the
// versions of its definitions): the database runs the adaptors newer than
// the stored version.
class ScaledImageArchiveTest : public ScaledImageTest {
 protected:
  void SetUp() override {
    ScaledImageTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  KtShader Read(const std::string &text) {
    auto *copy = static_cast<char *>(KiAllocate(text.size()));
    std::memcpy(copy, text.data(), text.size());
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_KVA_FORM_TEXT);
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(text.size())), 0u);
    _KtKVAObject record{KI_KVA_TAG_NONE, nullptr};
    const KtStatus read = KvKVARead(source, &record);
    KvKVADataSourceRelease(source);
    EXPECT_FALSE(KI_FAILED(read)) << std::hex << read;
    return static_cast<KtShader>(record.object);
  }
  static std::string Archive(KtVersion version, const std::string &args) {
    return "<?xml version='1.0'?>\n<!DOCTYPE KVARoot SYSTEM \"kva7_6r.dtd\">\n<Shader version=\"" +
           std::to_string(version) + "\" class=\"&KI_SHADER_CLASS_BACKGROUND;\" type_name=\"scaled image\">\n" +
           args + "</Shader>\n";
  }
  static std::string Arg(const char *name, const char *type, const char *value) {
    return std::string("<Arg name=\"") + name + "\" " + type + "_value=\"" + value + "\">\n</Arg>\n";
  }
  KtNat32 Nat(KtShader shader, const char *name) {
    KtData d{};
    EXPECT_EQ(KiShaderGetArg(shader, name, &d), 0u) << name;
    return d.value.n32;
  }
};

TEST_F(ScaledImageArchiveTest, OlderArchivesComeInThroughTheAdaptors) {
  // Archives of 5.6 (the float angle, the first "keep aspect") and 6.0 (the
  // enumerated rotation): both are older than the "keep aspect" adaptor.
  const struct {
    KtVersion version;
    const char *keep;
    KtNat32 mode;
  } cases[] = {{0x5060300u, "true", 1}, {0x5060300u, "false", 0}, {0x6000300u, "true", 1}, {0x7010300u, "true", 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version << " " << c.keep);
    KtShader back = Read(Archive(c.version, Arg("keep aspect", "KtBoolean", c.keep)));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Nat(back, "aspect mode"), c.mode);
    EXPECT_EQ(KiShaderDestroy(back), 0u);
  }
  // An archive of this release keeps its own values: no adaptor runs.
  KtShader back = Read(Archive(0x7080300u, Arg("aspect mode", "KtEnum", "5") + Arg("rotation", "KtEnum", "180")));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Nat(back, "rotation"), 180u);
  EXPECT_EQ(Nat(back, "aspect mode"), 5u);
  EXPECT_EQ(KiShaderDestroy(back), 0u);
}

// A 5.6 archive's float angle, older than the enumerated rotation of 6.0,
// comes in as that rotation.
TEST_F(ScaledImageArchiveTest, AFiveSixArchivesAngleBecomesTheRotation) {
  for (const KtNat32 angle : {90u, 180u, 270u}) {
    SCOPED_TRACE(angle);
    KtShader back = Read(Archive(0x5060300u, Arg("rotation", "KtFloat", std::to_string(angle).c_str())));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Nat(back, "rotation"), angle);
    EXPECT_EQ(KiShaderDestroy(back), 0u);
  }
}

// A 40 x 30 gradient written by PIL, read through the search paths, point-
// sampled over an 80 x 40 view, against oiiotool's own resampling of the
// same file: RMSE within 2/255 away from the fitted image's edges.
class ScaledImagePeerTest : public ScaledImageTest {
 protected:
  void SetUp() override {
    ScaledImageTest::SetUp();
    if (HasFatalFailure()) return;
    dir = testing::TempDir();
    png = dir + "/slate_scaled_gradient.png";
    const std::string py = dir + "/slate_scaled_gradient.py";
    std::ofstream(py) << "import sys\nfrom PIL import Image\nim = Image.new('RGB', (40, 30))\n"
                         "im.putdata([(int(255 * x / 39), int(255 * y / 29), (x + y) * 3) for y in range(30) "
                         "for x in range(40)])\nim.save(sys.argv[1])\n";
    if (std::system(("/usr/bin/python3 '" + py + "' '" + png + "' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "python3-pil is not installed";
    std::remove(py.c_str());
    if (std::system("oiiotool --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "oiiotool is not installed";
    KtData path = kv_cell_string(dir.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
    Set("softness", kv_cell_float(0));
    Set("file name", kv_cell_string("slate_scaled_gradient.png"));
    LayOut(kW, kH);
  }
  static constexpr KtNat32 kW = 80, kH = 40;
  // RMSE over the pixels outside `skip` of our picture against oiiotool's.
  double Rmse(const std::string &oiio_ops, const std::function<bool(KtNat32, KtNat32)> &skip = nullptr) {
    const std::string ref = dir + "/slate_scaled_reference.png";
    EXPECT_EQ(velum_test::Shell("oiiotool '" + png + "' " + oiio_ops + " -o '" + ref + "'"), "");
    const velum_test::PilDecoded want = velum_test::PilDecode(ref);
    EXPECT_EQ(want.mode, "RGB") << want.hex;
    EXPECT_EQ(want.width, kW);
    EXPECT_EQ(want.height, kH);
    if (want.hex.size() != size_t(kW) * kH * 6) return 1;
    double sum = 0;
    size_t n = 0;
    for (KtNat32 y = 0; y < kH; ++y)
      for (KtNat32 x = 0; x < kW; ++x) {
        if (skip && skip(x, y)) continue;
        const auto c = Shade((x + 0.5f) / kW, (y + 0.5f) / kH);
        for (int k = 0; k < 3; ++k) {
          const double ref_v = std::stoi(want.hex.substr(6 * (y * kW + x) + 2 * k, 2), nullptr, 16) / 255.0;
          sum += (c[k] - ref_v) * (c[k] - ref_v), ++n;
        }
      }
    std::remove(ref.c_str());
    return std::sqrt(sum / double(n));
  }
  std::string dir, png;
};

TEST_F(ScaledImagePeerTest, ModesAndRotationsMatchOiiotool) {
  EXPECT_EQ(KvShaderGetData(s)->uniforms[kWi].value.f32, 40.0f);
  EXPECT_LE(Rmse("--resize 80x40"), 2.0 / 255) << "mode 0 stretches";
  Set("aspect mode", kv_cell_enum(4));
  LayOut(kW, kH);
  EXPECT_LE(Rmse("--fit:fillmode=width 80x40"), 2.0 / 255) << "mode 4 covers, centred";
  Set("aspect mode", kv_cell_enum(2));
  LayOut(kW, kH);
  // The fitted image spans x from 13.33 to 66.67: the columns it cuts are skipped.
  EXPECT_LE(Rmse("--fit:pad=1 80x40", [](KtNat32 x, KtNat32) { return x == 13 || x == 66; }), 2.0 / 255)
      << "mode 2 fits, centred, on the black border";
  Set("aspect mode", kv_cell_enum(0));
  for (KtNat32 rotation : {90u, 180u, 270u}) {
    Set("rotation", kv_cell_enum(rotation));
    LayOut(kW, kH);
    EXPECT_LE(Rmse("--rotate" + std::to_string(rotation) + " --resize 80x40"), 2.0 / 255) << rotation;
  }
  std::remove(png.c_str());
}

}  // namespace
}  // namespace slate_scaled_image_test
