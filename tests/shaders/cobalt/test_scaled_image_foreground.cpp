// The "scaled image" foreground: its definitions, slots and flags as its
// tables give them; the layout its prerender keeps, mode by
// mode and under rotation, against the closed forms of the aspect modes;
// the softness factor; pictures and masks written by python3-pil laid over
// a rendered colour, pixel by pixel, against the same composite worked out
// in numpy from the files (fitted, stretched, turned, masked, inverted);
// unload leaving no texture to destroy twice; stray images and names that
// leave the search paths refused; and the foreground over a whole ray-
// traced render, read back from its PNG.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/parameter.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_pixels.h"
#include "ki/view.h"
#include "support/engine_fixture.h"
#include "support/sanitizers.h"
#include "support/shader_library.h"
#include "support/shell_support.h"
#include "system/kit/cells.h"
#include "traced_picture.h"

namespace scaled_image_foreground_test {
namespace {

enum Slot {
  kMask = 0, kFootprint = 1, kSampled = 2, kOwned = 3, kOwnedMask = 4, kDw = 8, kDh = 9, kSx = 10, kSy = 11,
  kOx = 18, kOy = 19, kClip = 20, kChannels = 21
};

// A 24-bit image of w x h texels, texel (x, y) = (x, y, x + y) x 16.
KtImage *RampImage(KtNat32 w, KtNat32 h) {
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = w, im->Height = h;
  if (KiImageSetDepth(im, 24) != KI_STATUS_OK || KiImageAllocateData(im) != KI_STATUS_OK) {
    KiImageDestroy(im);
    return nullptr;
  }
  for (KtNat32 y = 0; y < h; ++y)
    for (KtNat32 x = 0; x < w; ++x) {
      KtNat8 *p = static_cast<KtNat8 *>(im->Data) + y * im->RowOffset + 3 * x;
      p[0] = KtNat8(16 * x), p[1] = KtNat8(16 * y), p[2] = KtNat8(16 * (x + y));
    }
  return im;
}

class ForegroundTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    s = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "scaled image");
    ASSERT_NE(s, nullptr);
  }
  void TearDown() override {
    if (s) KiShaderDestroy(s);
    for (KtImage *im : images) KiImageDestroy(im);
    WholeEngineTest::TearDown();
  }
  void Set(const char *arg, KtData cell) {
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  void UseImage(KtNat32 w, KtNat32 h) {
    images.push_back(RampImage(w, h));
    ASSERT_NE(images.back(), nullptr);
    Set("image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, images.back()));
  }
  void LayOut(KtNat32 w, KtNat32 h) {
    ASSERT_EQ(KiViewSetResolution(KiViewGet(), w, h, 1), 0u);
    KiShaderPrerender(s);
  }
  const KtData &Uniform(int i) const { return KvShaderGetData(s)->uniforms[i]; }
  KtFloat Slot(int i) const { return Uniform(i).value.f32; }
  // "Co" after the foreground over `under` at view position (xi, yi).
  std::array<float, 3> Shade(float xi, float yi, std::array<float, 3> under, KtNat32 entry = KI_SHADER_ENTRY_PREVIEW) {
    g->xi = std::bit_cast<KtNat32>(xi), g->yi = std::bit_cast<KtNat32>(yi);
    for (int k = 0; k < 3; ++k) g->Co[k] = under[k];
    EXPECT_EQ(KvShaderPerformExecution(s, g, entry), 0u);
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtShaderGlobals *g = nullptr;
  KtShader s = nullptr;
  std::vector<KtImage *> images;
};

// Nineteen definitions (uid, flags, type, version) and twenty-four slots in
// their tables' order, one history, capability 5 and the flags load leaves.
TEST_F(ForegroundTest, DefinitionsSlotsAndFlagsFollowTheirTables) {
  constexpr KtNat32 E = KI_TYPE_ENUM, F = KI_TYPE_FLOAT, T = KI_TYPE_STRING, P = KI_TYPE_POINTER, B = KI_TYPE_BOOLEAN,
                    I = KI_TYPE_INT32, V = KI_TYPE_VECTOR, N = KI_TYPE_NAT32;
  constexpr KtNat32 v75 = 0x7050300u, v78 = 0x7080300u, kLocal = 1, kPredef = 5;
  const struct {
    KtNat32 uid, flags, type, version;
  } defs[] = {{58, kLocal, E, v78}, {59, kLocal, F, v75},  {60, kLocal, F, v75},  {61, kLocal, F, v75},
              {62, kLocal, T, v75}, {63, kLocal, P, v75},  {64, kLocal, T, v75},  {65, kLocal, P, v75},
              {66, kLocal, F, v75}, {67, kLocal, B, v75},  {68, kLocal, E, v75},  {69, kLocal, B, v75},
              {70, kLocal, F, v75}, {71, kLocal, B, v78},  {1, kPredef, I, v75},  {2, kPredef, I, v75},
              {3, kPredef, P, v75}, {4, kPredef, T, v75},  {72, kLocal, E, v75}};
  const KtNat32 slots[] = {P, F, P, P, P, E, V, V, F, F, F, F, F, F, V, KI_TYPE_POINT, F, E, F, F, B, N, N, B};
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_FOREGROUND, "scaled image");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(velum_test::PrototypeCount(p, "KVD:parameters"), std::size(defs));
  for (KtNat32 i = 0; i < std::size(defs); ++i) {
    KtParameterDef d = velum_test::PrototypeElement(p, "KVD:parameters", i);
    EXPECT_EQ(velum_test::DefinitionItem(d, KI_PARAM_ITEM_UID).value.n32, defs[i].uid) << i;
    EXPECT_EQ(velum_test::DefinitionItem(d, KI_PARAM_ITEM_FLAGS).value.n32, defs[i].flags) << i;
    EXPECT_EQ(velum_test::DefinitionItem(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, defs[i].type) << i;
    EXPECT_EQ(velum_test::DefinitionItem(d, KI_PARAM_ITEM_VERSION).value.n32, defs[i].version) << i;
  }
  EXPECT_EQ(velum_test::PrototypeCount(p, "KVD:histories"), 1u);
  ASSERT_EQ(velum_test::PrototypeCount(p, "KVD:uniforms"), std::size(slots));
  for (KtNat32 i = 0; i < std::size(slots); ++i) {
    KtParameterDef d = velum_test::PrototypeElement(p, "KVD:uniforms", i);
    EXPECT_EQ(velum_test::DefinitionItem(d, KI_PARAM_ITEM_DATA_TYPE).value.n32, slots[i]) << i;
  }
  KtBoolean has = 0;
  ASSERT_EQ(KiShaderHasCapability(s, 5, &has), 0u);
  EXPECT_TRUE(has);
  const KtNat32 flags[] = {1, 0, 4, 35, 2, 0, 0, 0, 0, 0};
  for (KtNat32 w = 0; w < 10; ++w) {
    KtNat32 word = ~0u;
    ASSERT_EQ(KiShaderGetFlags(s, w, &word), 0u);
    EXPECT_EQ(word, flags[w]) << "word " << w;
  }
}

// The Part's pins: a square image on a 2:1 view fitted (mode 2) and covering
// (1); mode 4 stretches here; mode 5 tiles a 100 x 50 image four times on
// 400 x 200; the clipping modes; a quarter turn fitting 100 x 200 into the
// turned 200 x 400 without bands; and a mode past the range stretching.
TEST_F(ForegroundTest, TheLayoutFollowsTheAspectModes) {
  const struct {
    KtNat32 iw, ih, W, H, mode, rotation;
    float x_offset;
    float Dw, Dh, sx, sy, ox, oy;
    bool clip;
  } cases[] = {
      {100, 100, 200, 100, 0, 0, 0.1f, 200, 100, 1, 1, 0.1f, 0, false},
      {100, 100, 200, 100, 2, 0, 0.1f, 100, 100, 2, 1, 0.25f, 0, true},  // the offsets given are not used
      {100, 100, 200, 100, 1, 0, 0, 200, 200, 1, 0.5f, 0, 0, false},
      {100, 100, 200, 100, 4, 0, 0.1f, 200, 100, 1, 1, 0.1f, 0, false},  // the background's centred cover: not here
      {100, 100, 200, 100, 3, 0, 0, 400, 100, 2, 1, 0.25f, 0, true},
      {100, 50, 400, 200, 5, 0, 0, 400, 200, 4, 4, 0, 0, false},
      {100, 100, 200, 100, 7, 0, 0.5f, 200, 100, 1, 1, 0.5f, 0, true},
      {100, 100, 200, 100, 6, 0, 0.5f, 200, 200, 1, 0.5f, 0.5f, 0, true},
      {100, 200, 400, 200, 2, 90, 0, 200, 400, 1, 1, 0, 0, true},
      {100, 100, 200, 100, 2, 90, 0, 100, 100, 1, 2, -0.25f, 0, true},  // on the turned 100 x 200, offsets turned
      {100, 100, 200, 100, 12, 0, 0, 200, 100, 1, 1, 0, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.iw << "x" << c.ih << " on " << c.W << "x" << c.H << " mode " << c.mode
                                    << " rotation " << c.rotation);
    UseImage(c.iw, c.ih);
    Set("aspect mode", kv_cell_enum(c.mode <= 7 ? c.mode : 0));
    KvShaderGetData(s)->args[0].value.n32 = c.mode;  // as unchecked data may leave it
    Set("rotation", kv_cell_enum(c.rotation));
    Set("x offset", kv_cell_float(c.x_offset));
    LayOut(c.W, c.H);
    EXPECT_FLOAT_EQ(Slot(kDw), c.Dw);
    EXPECT_FLOAT_EQ(Slot(kDh), c.Dh);
    EXPECT_FLOAT_EQ(Slot(kSx), c.sx);
    EXPECT_FLOAT_EQ(Slot(kSy), c.sy);
    EXPECT_NEAR(Slot(kOx), c.ox, 1e-7);
    EXPECT_NEAR(Slot(kOy), c.oy, 1e-7);
    EXPECT_EQ(Uniform(kClip).value.boolean != 0, c.clip);
  }
}

TEST_F(ForegroundTest, SoftnessCoverageAndTheDefaults) {
  for (auto [softness, factor] : {std::pair{0.0005f, 0.0f}, {1.00005f, 1.0f}, {2.0f, 0.5f}, {1.0f, 1.0f}}) {
    Set("softness", kv_cell_float(softness));
    EXPECT_EQ(Slot(kFootprint), factor) << softness;
  }
  UseImage(4, 2);
  EXPECT_EQ(Uniform(kChannels).value.n32, 3u);
  KtData r{};
  ASSERT_EQ(KiShaderGetArg(s, "wrapped x resolution", &r), 0u);
  EXPECT_EQ(r.value.i32, 4);
  ASSERT_EQ(KiShaderGetArg(s, "shader image ptr", &r), 0u);
  EXPECT_EQ(r.value.ptr, images.back());
  LayOut(8, 4);
  // Defaults: s = xi, t = yi, and the image's colour replaces the render's.
  const auto c = Shade(0.6875f, 0.875f, {0.9f, 0.9f, 0.9f});  // texel (2, 1)
  EXPECT_FLOAT_EQ(c[0], 32 / 255.0f);
  EXPECT_FLOAT_EQ(c[1], 16 / 255.0f);
  EXPECT_FLOAT_EQ(c[2], 48 / 255.0f);
  EXPECT_EQ(std::bit_cast<float>(g->xi), 0.6875f) << "the view position is put back";
  Set("coverage", kv_cell_float(0));
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    const auto kept = Shade(0.3f, 0.3f, {0.1f, 0.2f, 0.3f}, entry);
    EXPECT_EQ(kept[0], 0.1f);
    EXPECT_EQ(kept[2], 0.3f);
  }
}

// Unload destroys the textures it owns and forgets them: a later uniforms
// run or the destroy cannot release them again (ASan would see it).
TEST_F(ForegroundTest, UnloadLeavesNoTextureBehind) {
  UseImage(4, 2);
  ASSERT_NE(Uniform(kOwned).value.ptr, nullptr);
  KtData entry = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNLOAD, &entry), 0u);
  auto unload = reinterpret_cast<KtShaderEntryFunc>(entry.value.func);
  ASSERT_NE(unload, nullptr);
  EXPECT_EQ(unload(KvShaderGetData(s)), 0u);
  for (int slot : {kMask, kSampled, kOwned, kOwnedMask}) EXPECT_EQ(Uniform(slot).value.ptr, nullptr) << slot;
  Set("keep texture", kv_cell_boolean(KI_TRUE));  // nothing kept: made again
  EXPECT_NE(Uniform(kOwned).value.ptr, nullptr);
}

TEST_F(ForegroundTest, StrayImagesAndNamesOutsideTheSearchPathsAreRefused) {
  int stray[16] = {};
  Set("image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, stray));
  Set("mask image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, stray));
  EXPECT_EQ(Uniform(kOwned).value.ptr, nullptr);
  EXPECT_EQ(Uniform(kOwnedMask).value.ptr, nullptr);
  KtData shown{};
  ASSERT_EQ(KiShaderGetArg(s, "shader image ptr", &shown), 0u);
  EXPECT_EQ(shown.value.ptr, nullptr);
  Set("image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  Set("mask image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr));
  // A name climbing out of the search paths, as a session file may hold it.
  const std::string dir = testing::TempDir() + "/fg_" + std::to_string(getpid());
  ASSERT_EQ(velum_test::Shell("mkdir -p '" + dir + "/inner'"), "");
  if (velum_test::Shell("/usr/bin/python3 -c \"import sys; from PIL import Image; Image.new('RGB', (4, 2), (9, 9, 9))"
                        ".save(sys.argv[1])\" '" + dir + "/outer.png'") != "")
    GTEST_SKIP() << "python3-pil is not installed";
  const std::string inner = dir + "/inner";
  KtData path = kv_cell_string(inner.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  Set("file name", kv_cell_string("../outer.png"));
  EXPECT_EQ(Uniform(kOwned).value.ptr, nullptr) << "refused";
  ASSERT_EQ(KiShaderGetArg(s, "shader image file", &shown), 0u);
  EXPECT_STREQ(shown.value.str, "../outer.png") << "the name is kept even so";
  LayOut(8, 4);
  const auto c = Shade(0.5f, 0.5f, {0.25f, 0.5f, 0.75f});
  EXPECT_EQ(c[1], 0.5f) << "no picture and no mask: the render stays";
  velum_test::Shell("rm -rf '" + dir + "'");
}

// PIL writes a 4 x 2 RGBA picture and a grey mask; numpy composites them
// over the same rendered colour by the placement's own description (a fit
// centred by the scale min(W/iw, H/ih), a stretch, a clockwise quarter
// turn, a shift that repeats or clips) with nearest texels at the pixel
// centres; the preview must give the same colours.
class ForegroundPeerTest : public ForegroundTest {
 protected:
  void SetUp() override {
    ForegroundTest::SetUp();
    if (HasFatalFailure()) return;
    dir = testing::TempDir() + "/fg_peer_" + std::to_string(getpid());
    ASSERT_EQ(velum_test::Shell("mkdir -p '" + dir + "'"), "");
    const std::string py = dir + "/oracle.py";
    std::ofstream(py) << R"(import sys
import numpy as np
from PIL import Image
d = sys.argv[1]
rgba = np.array([[[40 + 50 * x, 200 - 60 * y, 30 * x + 90 * y, 255 if (x + y) % 2 == 0 else 64 + 40 * x]
                  for x in range(4)] for y in range(2)], dtype=np.uint8)
mask = np.array([[20 + 60 * x + 30 * y for x in range(4)] for y in range(2)], dtype=np.uint8)
Image.fromarray(rgba, 'RGBA').save(d + '/fg_rgba.png')
Image.fromarray(mask, 'L').save(d + '/fg_mask.png')
under = np.array([0.2, 0.4, 0.6])
def texel(img, u, v):
    return img[int(np.floor(v)), int(np.floor(u))]
cases = [  # name, W, H, fit, quarter turn, mask, invert, coverage, brightness, x shift, clip
    ('fit', 16, 4, True, False, None, False, 1.0, 1.0, 0, False),
    ('masked', 8, 4, False, False, 'grey', False, 0.75, 0.5, 0, False),
    ('turned', 8, 8, False, True, None, False, 1.0, 1.0, 0, False),
    ('inverted', 16, 4, True, False, 'grey', True, 1.0, 1.0, 0, False),
    ('mask alpha', 8, 4, False, False, 'alpha', False, 1.0, 1.0, 0, False),
    ('mask red', 8, 4, False, False, 'red', False, 1.0, 1.0, 0, False),
    ('shifted', 8, 4, False, False, None, False, 1.0, 1.0, 0.5, False),
    ('shifted clipped', 8, 4, False, False, None, False, 1.0, 1.0, 0.5, True),
]
for name, W, H, fit, turn, use_mask, invert, c, k, shift, clip in cases:
    img = np.rot90(rgba, -1) if turn else rgba
    m = np.rot90(mask, -1) if turn else mask
    ih, iw = img.shape[:2]
    for y in range(H):
        for x in range(W):
            if fit:
                sc = min(W / iw, H / ih)
                u = (x + 0.5 - (W - iw * sc) / 2) / sc
                v = (y + 0.5 - (H - ih * sc) / 2) / sc
            else:
                u, v = ((x + 0.5) / W - shift) * iw, (y + 0.5) / H * ih
                if not clip:
                    u %= iw  # the sampler repeats the picture
            if 0 <= u <= iw and 0 <= v <= ih:
                p = texel(img, u, v) / 255.0
                if use_mask == 'grey':
                    a = texel(m, u, v) / 255.0
                else:
                    a = p[{None: 3, 'alpha': 3, 'red': 0}[use_mask]]
                C = p[:3]
            else:
                C, a = np.zeros(3), 0.0
            if invert:
                a = 1 - a
            out = under + a * c * (C * k - under)
            print(name.replace(' ', '_'), x, y, '%.9f %.9f %.9f' % tuple(out))
)";
    int rc = 0;
    const std::string out = velum_test::ShellOutput("/usr/bin/python3 -W ignore '" + py + "' '" + dir + "'", &rc);
    if (rc != 0) GTEST_SKIP() << "python3-numpy or python3-pil is not installed: " << out;
    std::istringstream lines(out);
    std::string name;
    int x, y;
    std::array<float, 3> c;
    while (lines >> name >> x >> y >> c[0] >> c[1] >> c[2]) want[{name, x, y}] = c;
    ASSERT_FALSE(want.empty()) << out;
    KtData path = kv_cell_string(dir.c_str());
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
    Set("file name", kv_cell_string("fg_rgba.png"));
    ASSERT_EQ(Uniform(kChannels).value.n32, 4u);
  }
  void TearDown() override {
    velum_test::Shell("rm -rf '" + dir + "'");
    ForegroundTest::TearDown();
  }
  void Expect(const std::string &name, KtNat32 W, KtNat32 H) {
    LayOut(W, H);
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = 0; x < W; ++x) {
        const auto it = want.find({name, int(x), int(y)});
        ASSERT_NE(it, want.end()) << name << " " << x << "," << y;
        const auto c = Shade((x + 0.5f) / W, (y + 0.5f) / H, {0.2f, 0.4f, 0.6f});
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], it->second[k], 2e-6) << name << " " << x << "," << y << " " << k;
      }
  }
  std::string dir;
  std::map<std::tuple<std::string, int, int>, std::array<float, 3>> want;
};

TEST_F(ForegroundPeerTest, PicturesAndMasksCompositeAsNumpyDoes) {
  Set("aspect mode", kv_cell_enum(2));
  Expect("fit", 16, 4);  // the picture's own alpha; the bands keep the render
  Set("aspect mode", kv_cell_enum(0));
  Set("mask file name", kv_cell_string("fg_mask.png"));
  Set("coverage", kv_cell_float(0.75f));
  Set("image brightness", kv_cell_float(0.5f));
  Expect("masked", 8, 4);
  Set("use alpha channel", kv_cell_boolean(KI_TRUE));  // a one-channel mask has no alpha: still its grey
  Expect("masked", 8, 4);
  Set("coverage", kv_cell_float(1));
  Set("image brightness", kv_cell_float(1));
  Set("aspect mode", kv_cell_enum(2));
  Set("invert mask", kv_cell_boolean(KI_TRUE));
  Expect("inverted", 16, 4);  // outside the clipped picture: a = 1, C = black
  Set("invert mask", kv_cell_boolean(KI_FALSE));
  Set("aspect mode", kv_cell_enum(0));
  Set("mask file name", kv_cell_string("fg_rgba.png"));  // a four-channel mask: its alpha when asked, else red
  Expect("mask_alpha", 8, 4);
  Set("use alpha channel", kv_cell_boolean(KI_FALSE));
  Expect("mask_red", 8, 4);
  Set("mask file name", kv_cell_string(""));
  Set("x offset", kv_cell_float(0.5f));
  Expect("shifted", 8, 4);  // what leaves the view comes back from the other side
  Set("aspect mode", kv_cell_enum(7));
  Expect("shifted_clipped", 8, 4);  // the left half shows nothing
  Set("aspect mode", kv_cell_enum(0));
  Set("x offset", kv_cell_float(0));
  Set("rotation", kv_cell_enum(90));
  Expect("turned", 8, 8);
}

// The foreground over a whole render of the first-image scene: an opaque
// picture fitted (mode 2) across the middle rows replaces the render
// there with its texels, point-sampled, and the bands above and below are
// the render without it, byte for byte (the corners the tracer samples
// are in the view's coordinates as the foreground's are).
class ForegroundRenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(velum_example::Start("scaled image foreground test"), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }
  static constexpr KtNat32 kWidth = 64, kHeight = 48;
};

TEST_F(ForegroundRenderTest, TheFittedPictureCoversTheMiddleRowsOfTheRender) {
  first_image_scene::Scene scene;
  const char *step = "";
  ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene, &step), 0u) << step;
  cobalt_test::TracedPicture clear(kWidth, kHeight), covered(kWidth, kHeight);
  clear.Render("fg_clear_");
  KtImage *image = RampImage(4, 2);
  ASSERT_NE(image, nullptr);
  KtShader fg = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "scaled image");
  ASSERT_NE(fg, nullptr);
  const struct {
    const char *name;
    KtData value;
  } args[] = {{"image", kv_cell_pointer(KI_TYPE_GENERIC_PTR, image)}, {"aspect mode", kv_cell_enum(2)},
              {"softness", kv_cell_float(0)}};
  for (const auto &a : args) ASSERT_EQ(KiShaderSetArg(fg, a.name, &a.value), 0u) << a.name;
  ASSERT_EQ(KiForegroundSet(fg), 0u);
  covered.Render("fg_covered_");
  KiForegroundSet(nullptr);
  KiShaderDestroy(fg);
  KiImageDestroy(image);
  first_image_scene::Release(scene);
  // 4 x 2 texels fitted on 64 x 48: 16 pixels a texel, rows 8 to 39. The
  // tracer samples a pixel's corners, so the pixels beside a texel's edge
  // (or the picture's) mix both sides and are left out.
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) {
      const auto edge = [](KtNat32 v) { return v % 16 == 0 || v % 16 == 15; };
      if ((y >= 7 && y <= 40 && edge(y - 8 + 16)) || (y > 7 && y < 40 && edge(x))) continue;
      const size_t i = 3 * (size_t(y) * kWidth + x);
      for (int k = 0; k < 3; ++k) {
        if (y < 8 || y >= 40) {
          ASSERT_EQ(covered.rgb()[i + k], clear.rgb()[i + k]) << x << "," << y;
        } else {
          const int tx = int(x / 16), ty = int((y - 8) / 16);
          const int texel[3] = {16 * tx, 16 * ty, 16 * (tx + ty)};
          ASSERT_EQ(covered.rgb()[i + k], texel[k]) << x << "," << y;
        }
      }
    }
}

}  // namespace
}  // namespace scaled_image_foreground_test
