// "wrapped image" and "wrapped filtered image": an image whose texels name
// their own column and row, wrapped over (s, t) by scale, aspect ratio,
// width and height, point-sampled at numpy's 10^4 points of its modulo
// tiling (wrapped_image_cases.py wrote the table; it is not run here); the
// uniforms' slots and predefined arguments; the softness factors; the
// filtered member's filter; a file (made by netpbm) read by name and names
// outside the search paths refused; a caller's JPEG kept compressed handed
// back with no access left open.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/shading_ids.h"

#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_texture.h"
#include "shaders/quartz/shading_fixture.h"
#include "support/allocation_failure.h"
#include "system/kit/cells.h"

namespace {

class WrappedImageTest : public QuartzShadersTest {
 protected:
  // The images outlive the shaders that show them, and go before the engine.
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    made_.clear();
    for (KtImage *im : images_) KiImageDestroy(im);
    QuartzShadersTest::TearDown();
    if (!folder_.empty()) std::system(("rm -rf " + folder_).c_str());
  }
  // A W x H image whose texel at (column, row) of its rows from the top is (column, row, 7) as bytes.
  static KtImage *Named(KtNat32 w, KtNat32 h) {
    KtImage *im = KiImageCreate();
    im->Width = w, im->Height = h;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x) {
        auto *p = static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + 3 * x;
        p[0] = KtNat8(x), p[1] = KtNat8(y), p[2] = 7;
      }
    return im;
  }
  KtShader Wrapped(const char *name, KtImage *image, KtFloat scale = 1, KtFloat aspect = 1, KtFloat width = 1,
                   KtFloat height = 1) {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, name);
    if (!s) return nullptr;
    const KtData source = kv_cell_pointer(KI_TYPE_POINTER, image);
    EXPECT_EQ(KiShaderSetArg(s, "image", &source), 0u);
    for (auto [arg, v] : {std::pair{"scale", scale}, std::pair{"aspect ratio", aspect}, std::pair{"width", width},
                          std::pair{"height", height}}) {
      const KtData cell = kv_cell_float(v);
      EXPECT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    }
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  // The texel the preview entry gives at (s, t), as (column, row).
  std::pair<int, int> At(KtShader s, KtFloat u, KtFloat v) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->s = u, g->t = v;
    EXPECT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_PREVIEW), 0u);
    EXPECT_EQ(g->s, u) << "s put back";
    return {int(std::lround(g->Co[0] * 255)), int(std::lround(g->Co[1] * 255))};
  }
  // named.png (netpbm's pnmtopng) or named.jpg (libjpeg's cjpeg) of a
  // W x H named image in a fresh folder; empty when the tool is missing.
  std::string NamedFile(KtNat32 w, KtNat32 h, bool jpeg) {
    folder_ = testing::TempDir() + "velum_wrapped_image";
    std::system(("rm -rf " + folder_ + " && mkdir -p " + folder_).c_str());
    KtImage *im = Named(w, h);
    images_.push_back(im);
    {
      std::ofstream out(folder_ + "/named.ppm", std::ios::binary);
      out << "P6\n" << w << " " << h << "\n255\n";
      for (KtNat32 y = 0; y < h; ++y) out.write(static_cast<const char *>(im->Data) + size_t(y) * im->RowOffset, 3 * w);
    }
    const std::string made = folder_ + (jpeg ? "/named.jpg" : "/named.png");
    const std::string tool = jpeg ? "cjpeg -quality 100 " : "pnmtopng ";
    if (std::system((tool + folder_ + "/named.ppm > " + made + " 2>/dev/null").c_str()) != 0) return {};
    return made;
  }
  static void Control(KtNat32 id, bool on) {
    KtData cell = kv_cell_boolean(on);
    ASSERT_EQ(KiControlSet(id, &cell), 0u) << std::hex << id;
  }
  std::vector<KtImage *> images_;
  std::string folder_;
};

TEST_F(WrappedImageTest, TilesTheImageAsNumpysModuloSampling) {
  std::ifstream in(VELUM_QUARTZ_WRAPPED_IMAGE_CASES);
  ASSERT_TRUE(in) << VELUM_QUARTZ_WRAPPED_IMAGE_CASES;
  std::string line, set;
  KtShader shader = nullptr;
  KtImage *image = nullptr;
  int rows = 0, wrong = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    KtNat32 w, h;
    KtFloat scale, aspect, width, height, u, v;
    int column, row;
    f >> w >> h >> scale >> aspect >> width >> height >> u >> v >> column >> row;
    const std::string key = line.substr(0, line.find(' ', line.find(' ', line.find(' ', line.find(' ', line.find(' ', line.find(' ') + 1) + 1) + 1) + 1) + 1));
    if (key != set) {  // a new argument set: its image and instance
      set = key;
      image = Named(w, h);
      images_.push_back(image);
      shader = Wrapped("wrapped image", image, scale, aspect, width, height);
      ASSERT_NE(shader, nullptr);
    }
    const auto [c, r] = At(shader, u, v);
    if (c != column || r != row) {
      if (++wrong < 10) ADD_FAILURE() << line << ": got " << c << " " << r;
    }
    ++rows;
  }
  EXPECT_EQ(rows, 10000) << "every case read";
  EXPECT_EQ(wrong, 0);
}

// The uniforms' outputs: the predefined arguments for the rest of the
// engine, the texture info for the GPU, the softness factor; the filtered
// member's filter and texture map extents.
TEST_F(WrappedImageTest, UniformsPublishTheTextureAndItsPlacement) {
  KtImage *rgb = Named(8, 4);
  images_.push_back(rgb);
  KtShader s = Wrapped("wrapped image", rgb, 2, 3, 1, 0.5f);
  ASSERT_NE(s, nullptr);
  KtData x{}, y{}, map{}, shown{};
  KtBoolean found = 0;
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "wrapped x resolution", &x, &found), 0u);
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "wrapped y resolution", &y, &found), 0u);
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "texture map ptr", &map, &found), 0u);
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "shader image ptr", &shown, &found), 0u);
  EXPECT_EQ(x.value.i32, 8);
  EXPECT_EQ(y.value.i32, 4);
  EXPECT_NE(map.value.ptr, nullptr);
  EXPECT_EQ(shown.value.ptr, rgb);
  const auto &d = *static_cast<const KtShaderData *>(KiShaderGetData(s));
  ASSERT_EQ(d.uniform_count, 5u);
  EXPECT_EQ(d.uniforms[0].value.ptr, map.value.ptr) << "slot 0 is the texture";
  auto *info = static_cast<KtTextureInfo *>(d.uniforms[4].value.ptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->data, map.value.ptr);
  EXPECT_EQ(info->flags, 0x2u);
  EXPECT_EQ(info->pixel_layout, 0u) << "RGB";
  EXPECT_EQ(info->channel_type, 0u);
  // sy = scale x height = 1, sx = aspect x width / height = 6: Params (1 / sy, 1 / (sx sy)).
  EXPECT_FLOAT_EQ(d.uniforms[3].value.f[0], 1.0f);
  EXPECT_FLOAT_EQ(d.uniforms[3].value.f[1], 1.0f / 6);
  EXPECT_EQ(d.flags[7], 0x620u);

  // Layouts by the image: 8 bits a pixel is alpha, 32 RGBA, float pixels float channels.
  KtImage *grey = KiImageCreate(), *rgba = KiImageCreate(), *hdr = KiHDRIImageCreate();
  for (KtImage *im : {grey, rgba, hdr}) images_.push_back(im);
  grey->Depth = 8, rgba->Depth = 32;
  for (KtImage *im : {grey, rgba, hdr}) {
    im->Width = im->Height = 2;
    ASSERT_EQ(KiImageAllocateData(im), 0u);
  }
  const struct {
    KtImage *image;
    KtNat32 layout, channel;
  } layouts[] = {{grey, 3, 0}, {rgba, 1, 0}, {hdr, 0, 1}};
  for (const auto &l : layouts) {
    KtShader t = Wrapped("wrapped image", l.image);
    ASSERT_NE(t, nullptr);
    const auto *i = static_cast<const KtTextureInfo *>(static_cast<const KtShaderData *>(KiShaderGetData(t))->uniforms[4].value.ptr);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->pixel_layout, l.layout) << l.image->Depth;
    EXPECT_EQ(i->channel_type, l.channel) << l.image->Depth;
  }

  // Softness: below 0.001 point samples (0), within 1e-4 of 1 exactly 1, else 1 / softness.
  for (auto [softness, factor] : {std::pair{0.0005f, 0.0f}, std::pair{1.00005f, 1.0f}, std::pair{2.0f, 0.5f}}) {
    const KtData cell = kv_cell_float(softness);
    ASSERT_EQ(KiShaderSetArg(s, "softness", &cell), 0u);
    KiShaderReset(s);
    EXPECT_FLOAT_EQ(d.uniforms[1].value.f32, factor) << softness;
  }

  KtShader f = Wrapped("wrapped filtered image", rgb, 1, 2.5f);
  ASSERT_NE(f, nullptr);
  const KtData red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0.5f, 0.25f);
  ASSERT_EQ(KiShaderSetArg(f, "filter colour", &red), 0u);
  KiShaderReset(f);
  KtData ms{}, mt{};
  ASSERT_EQ(KiShaderGetPredefinedArg(f, "texture map max s", &ms, &found), 0u);
  ASSERT_EQ(KiShaderGetPredefinedArg(f, "texture map max t", &mt, &found), 0u);
  EXPECT_EQ(ms.value.f32, 2.5f) << "the aspect ratio";
  EXPECT_EQ(mt.value.f32, 1.0f);
  // Texel (1, 2) of the image is (1, 2, 7) / 255: through the filter (1, 0.5, 0.25).
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->s = 2.5f * 1.5f / 8, g->t = 2.5f / 4;
  ASSERT_EQ(KvShaderPerformExecution(f, g, KI_SHADER_ENTRY_PREVIEW), 0u);
  EXPECT_FLOAT_EQ(g->Co[0], 1 / 255.0f);
  EXPECT_FLOAT_EQ(g->Co[1], 0.5f * 2 / 255.0f);
  EXPECT_FLOAT_EQ(g->Co[2], 0.25f * 7 / 255.0f);
}

// Without an image or a readable file both entries give black (the
// filtered member black too); a name from data outside the search paths is
// not read; a file on the search path is, and "shader image file" keeps
// a copy of its name.
TEST_F(WrappedImageTest, FilesAreReadByTheTextureNameRule) {
  KtShader none = Wrapped("wrapped filtered image", nullptr);
  ASSERT_NE(none, nullptr);
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->s = g->t = 0.3f;
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    g->Co[0] = g->Co[1] = g->Co[2] = 0.5f;
    ASSERT_EQ(KvShaderPerformExecution(none, g, entry), 0u);
    EXPECT_EQ(g->Co[0] + g->Co[1] + g->Co[2], 0.0f) << entry;
  }
  KtData found_x{};
  KtBoolean found = 0;
  ASSERT_EQ(KiShaderGetPredefinedArg(none, "wrapped x resolution", &found_x, &found), 0u);
  EXPECT_EQ(found_x.value.i32, 0);

  const std::string file = NamedFile(4, 2, false);
  ASSERT_FALSE(file.empty()) << "netpbm's pnmtopng is missing";
  KtData path = kv_cell_string(folder_.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  for (auto [name, readable] : {std::pair{"named.png", true}, std::pair{"../velum_wrapped_image/named.png", false},
                                std::pair{file.c_str(), false}}) {
    SCOPED_TRACE(name);
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, "wrapped image");
    ASSERT_NE(s, nullptr);
    const KtData cell = kv_cell_string(name);
    ASSERT_EQ(KiShaderSetArg(s, "file name", &cell), 0u);
    KiShaderReset(s);
    KtData x{}, kept{};
    ASSERT_EQ(KiShaderGetPredefinedArg(s, "wrapped x resolution", &x, &found), 0u);
    EXPECT_EQ(x.value.i32, readable ? 4 : 0);
    if (readable) {
      EXPECT_EQ(At(s, 0.6f, 0.7f), (std::pair{2, 1}));
      ASSERT_EQ(KiShaderGetPredefinedArg(s, "shader image file", &kept, &found), 0u);
      EXPECT_STREQ(kept.value.str, name);
    }
  }
}

// The caller's image, a JPEG whose compressed bytes are kept: one access
// open while shown, none after its instance has gone, and its decoded
// pixels given up again.
TEST_F(WrappedImageTest, TheCallersImageIsHandedBackWithNoAccessLeftOpen) {
  const std::string file = NamedFile(4, 4, true);
  ASSERT_FALSE(file.empty()) << "libjpeg's cjpeg is missing";
  Control(KI_CONTROL_DRIVER_DEFER_DECODE, true);
  Control(KI_CONTROL_DRIVER_KEEP_COMPRESSED, true);
  KtImage *im = KiImageRead(file.c_str());
  ASSERT_NE(im, nullptr);
  images_.push_back(im);
  ASSERT_NE(im->CodecId, 0u) << "kept compressed";
  const KtNat32 count = im->DataAccessCount;
  KtShader s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  ASSERT_NE(s, nullptr);
  const KtData source = kv_cell_pointer(KI_TYPE_POINTER, im);
  ASSERT_EQ(KiShaderSetArg(s, "image", &source), 0u);
  for (KtFloat scale : {1.0f, 2.0f}) {  // each change makes the texture again
    const KtData cell = kv_cell_float(scale);
    ASSERT_EQ(KiShaderSetArg(s, "scale", &cell), 0u);
    KiShaderReset(s);
    KtData x{};
    KtBoolean found = 0;
    ASSERT_EQ(KiShaderGetPredefinedArg(s, "wrapped x resolution", &x, &found), 0u);
    EXPECT_EQ(x.value.i32, 4);
  }
  EXPECT_EQ(KiShaderDestroy(s), 0u);
  EXPECT_EQ(im->DataAccessCount, count);
  EXPECT_EQ(im->Data, nullptr) << "its decoded pixels were given up";
  Control(KI_CONTROL_DRIVER_DEFER_DECODE, false);
  Control(KI_CONTROL_DRIVER_KEEP_COMPRESSED, false);
}

// Whichever allocation of its making is refused, an instance is made
// whole or not at all: every text argument holds its default, the older
// "file name" of its history too (a refused copy of a default used to
// leave a null text in an instance created with success).
TEST_F(WrappedImageTest, AnInstanceIsMadeWholeOrNotAtAll) {
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    KtShader s = nullptr;
    run.Armed([&s] {
      s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped filtered image");
      return s ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (!s) return;
    const auto &d = *static_cast<const KtShaderData *>(KiShaderGetData(s));
    for (KtNat32 i = 0; i < d.arg_count; ++i) {
      if (d.args[i].type != KI_TYPE_STRING) continue;
      EXPECT_NE(d.args[i].value.str, nullptr) << "argument " << i;
    }
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  });
}

}  // namespace
