// "kidrvepx" in the whole engine: a scene of two materials rendered by the
// output renderer into one layered file, whose colour layer equals the
// A-buffer's picture, whose depth layer holds the plane's closed-form depth
// and whose material layer's indices name the materials' colours; and the
// sun record of the colour layer, read by Python's plistlib and xmllint.
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#include "epx_fixture.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/output_renderer_ids.h"
#include "render/scanline/scene_fixture.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_lights.h"
#include "system/kit/cells.h"

namespace velum_test {
namespace {

class EpxSceneTest : public scanline_test::SceneTest {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    unsetenv("KI_ARCH");
    unsetenv("USER");
    SceneTest::SetUp();
    epx_ = KiDriverFindFromName("kidrvepx");
    ASSERT_NE(epx_, nullptr);
  }
  void TearDown() override {
    if (sun_) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(sun_, 1);
    }
    SceneTest::TearDown();
  }
  // The current driver's output written into path between display begin and end.
  KtStatus Into(const std::string &path, KtStatus (*what)(KtDriver)) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return KI_STATUS_FAIL;
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, f);
    KtStatus s = KiDriverSetControl(epx_, KI_CONTROL_DRIVER_FILE, &cell);
    s |= KiDriverDisplayBegin(epx_) | what(epx_) | KiDriverDisplayEnd(epx_);
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    s |= KiDriverSetControl(epx_, KI_CONTROL_DRIVER_FILE, &cell);
    std::fclose(f);
    return s;
  }
  KtDriver epx_ = nullptr;
  KtShaderRef sun_ = nullptr;
  ScratchFolder folder_;
};

KtStatus RenderLayers(KtDriver epx) {
  const KtStatus s = KiDriverSet(epx);
  return s ? s : KiExecute(KI_EXECUTE_OUTPUT_RENDERER);
}

KtNat8 Byte(KtFloat c) { return KtNat8(KtInt32(255 * c + 0.5f)); }

TEST_F(EpxSceneTest, ARenderOfTwoMaterialsOpensLayerByLayer) {
  const KtNat32 W = 40, H = 30;
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  Camera(W, H, from, to);
  Light({0, 0, 10}, false);
  const scanline_test::Rgb red = {0.8f, 0.1f, 0.1f}, green = {0.1f, 0.7f, 0.2f};
  scanline_test::Mesh left, right;
  left.points = {{-3, -2, 0}, {-0.5f, -2, 0}, {-0.5f, 2, 0}, {-3, 2, 0}};
  left.Face({0, 1, 2, 3});
  right.points = {{0.5f, -2, 0}, {3, -2, 0}, {3, 2, 0}, {0.5f, 2, 0}};
  right.Face({0, 1, 2, 3});
  Add(left, "matte", red);
  Add(right, "matte", green);
  // The A-buffer's own picture, through the image driver.
  ASSERT_EQ(KiExecute(KI_EXECUTE_ADVANCED_FULL), 0u);
  Bytes picture;
  for (KtNat32 y = 0; y < H; ++y) {
    const auto *row = static_cast<const KtNat8 *>(image_->Data) + size_t{y} * image_->RowOffset;
    picture.insert(picture.end(), row, row + 3 * W);
  }
  const std::string path = folder_ / "scene.epx";
  ASSERT_EQ(Into(path, RenderLayers), 0u);
  const std::vector<LibtiffLayer> layers = LibtiffLayers(path);
  ASSERT_EQ(layers.size(), 3u);
  for (const LibtiffLayer &l : layers) {
    EXPECT_EQ(l.width, W);
    EXPECT_EQ(l.height, H);
  }
  EXPECT_EQ(layers[0].bits, 8u);
  EXPECT_EQ(layers[0].samples, 3u);
  EXPECT_EQ(layers[0].pixels, picture) << "the colour layer is the render";
  const Bytes b = ReadBytes(path);
  const std::vector<KtNat32> chain = IfdChain(b);
  ASSERT_EQ(chain.size(), 3u);
  // The output renderer ends the material layer before the depth layer.
  const KtNat32 material_ifd = chain[1], depth_ifd = chain[2];
  EXPECT_EQ(ValueOf(IfdAt(b, depth_ifd), 258), 32u);
  EXPECT_EQ(ValueOf(IfdAt(b, material_ifd), 258), 8u);
  const LibtiffLayer &depth = layers[2], &material = layers[1];
  // The material table by its tag's offset: index -> colour.
  const KtNat32 block = ValueOf(IfdAt(b, material_ifd), KI_EPX_LAYER_TAG);
  ASSERT_EQ(Le32(b, block), 2u);
  ASSERT_EQ(Le32(b, block + 8), 2u) << "two materials";
  std::map<KtNat32, std::array<KtNat8, 3>> colours;
  for (KtNat32 at = Le32(b, block + 12); at; at = Le32(b, at)) colours[Le16(b, at + 4)] = {b[at + 6], b[at + 7], b[at + 8]};
  ASSERT_EQ(colours.size(), 2u);
  // The camera: near and far distances are its 22nd and 23rd doubles.
  const KtNat32 camera = ValueOf(IfdAt(b, depth_ifd), KI_EPX_LAYER_TAG) + 8;
  EXPECT_EQ(Le32(b, camera), 0u);
  EXPECT_EQ(Le32(b, camera + 4), 0u) << "perspective";
  const double near_d = LeDouble(b, camera + 8 + 8 * 21), far_d = LeDouble(b, camera + 8 + 8 * 22);
  ASSERT_NE(near_d, far_d);
  const double z = (10 - near_d) * 4294967294.0 / (far_d - near_d) + 0.5;
  const KtNat32 plane = z <= 0 ? 0 : z >= 4294967295.0 ? 0xFFFFFFFFu : KtNat32(z);
  std::map<KtNat32, int> seen;
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      const size_t i = size_t{y} * W + x;
      const KtNat32 index = material.pixels[i], value = Le32(depth.pixels, 4 * i);
      ++seen[index];
      if (index == 0) {
        EXPECT_EQ(value, KI_OUTPUT_DEPTH_BACKGROUND) << x << "," << y;
        continue;
      }
      ASSERT_TRUE(colours.count(index)) << index;
      EXPECT_NEAR(double(value), double(plane), 2.0) << x << "," << y;
      // The pixel's material is the quad on its side of the picture.
      const scanline_test::Rgb &c = x < W / 2 ? red : green;
      const std::array<KtNat8, 3> want = {Byte(c[0]), Byte(c[1]), Byte(c[2])};
      EXPECT_EQ(colours[index], want) << x << "," << y;
    }
  EXPECT_EQ(seen.size(), 3u) << "background and both materials";
  const std::string info = ToolOutput("tiffinfo -D '" + path + "'");
  EXPECT_EQ(info.rfind("exit", 0), std::string::npos) << info;
  // OpenImageIO sees the layers as subimages of their sizes and sample types.
  const std::string oiio = ToolOutput("iinfo -a -v '" + path + "'");
  EXPECT_NE(oiio.find("3 subimages: 40x30 [u8,u8,u8], 40x30 [u8], 40x30 [u32]"), std::string::npos) << oiio;
}

// Writes a 2 x 2 colour layer of zero rows.
KtStatus ColourLayer(KtDriver epx) {
  const KtDriverChannelDesc d{0, 1, 0, 1, 1, KI_OUTPUT_LAYER_COLOUR, nullptr};
  KtDriverChannelHandle *h = nullptr;
  const KtStatus s = KiDriverImageBeginExt(epx, &d, &h);
  return s | KiDriverImageEndExt(epx, h);
}

// The sun's direction in the colour layer's block: the record after the
// 8 bytes, its property-list text as the format gives it, well formed.
// The current light list one "sun" at an altitude and azimuth over the
// default frame (north +y, up +z); its direction, as its uniforms put it
// into its "kidirection", set back to `direction` when given (written
// into the argument itself, as a bypassing caller leaves it, so no reset
// follows). The list, or null.
KtShaderRef SunLightList(float altitude, float azimuth, const KtFloat *direction = nullptr) {
  KtShader sun = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
  if (!sun) return nullptr;
  KtData a = kv_cell_float(altitude), z = kv_cell_float(azimuth);
  if (KiShaderSetArg(sun, "altitude", &a) != 0 || KiShaderSetArg(sun, "azimuth", &z) != 0 || KiShaderReset(sun) != 0)
    return nullptr;
  if (direction) {
    auto *light = static_cast<KtGenericLight *>(KiShaderGetData(sun));
    std::memcpy(light->shader_data->args[23].value.f, direction, 3 * sizeof(KtFloat));  // "kidirection"
  }
  KtShaderRef list = KiShaderListCreate(1, &sun);
  if (list) KiLightListSet(list);
  return list;
}

TEST_F(EpxSceneTest, TheSunRecordHoldsTheDirection) {
  // Due east, 30 degrees up: (cos 30, 0, sin 30).
  sun_ = SunLightList(30, 90);
  ASSERT_NE(sun_, nullptr);
  const std::string path = folder_ / "sun.epx";
  ASSERT_EQ(Into(path, ColourLayer), 0u);
  const Bytes b = ReadBytes(path);
  const KtNat32 E = ValueOf(IfdAt(b, 8), KI_EPX_LAYER_TAG);
  EXPECT_EQ(Le32(b, E), 0u);
  EXPECT_EQ(Le32(b, E + 8), 1u);
  EXPECT_EQ(Le16(b, E + 12), 1u);
  EXPECT_EQ(Le16(b, E + 14), 0u);
  const KtNat32 L = Le32(b, E + 20);
  EXPECT_EQ(Le32(b, E + 16), E + 8 + 16 + L) << "the record's end, as the format has it";
  const std::string text(reinterpret_cast<const char *>(&b[E + 24]));
  EXPECT_EQ(text.size() + 1, L);
  const std::string want =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n<key>Version</key>\n<integer>5</integer>\n<key>Shadows</key>\n"
      "<string>2 0.400000 0.866025/0.000000/0.500000 0.000000 0/0/0</string> </dict> </plist>\n";
  EXPECT_EQ(text, want);
  const std::string plist = folder_ / "sun.plist";
  WriteBytes(plist, Bytes(text.begin(), text.end()));
  EXPECT_EQ(ToolOutput("xmllint --noout --nonet '" + plist + "'"), "");
  EXPECT_EQ(ToolOutput("python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                       "print(d['Version'], d['Shadows'])\" '" + plist + "'"),
            "5 2 0.400000 0.866025/0.000000/0.500000 0.000000 0/0/0\n");
  EXPECT_EQ(LibtiffRgb(path), Bytes(12, 0)) << "the rows that never came";
}

// A direction too large for the last line's buffer is cut there; the rest of the file stands.
TEST_F(EpxSceneTest, AHugeSunDirectionIsCutAtItsLine) {
  const KtFloat direction[3] = {3e38f, -3e38f, 3e38f};
  sun_ = SunLightList(30, 90, direction);
  ASSERT_NE(sun_, nullptr);
  const std::string path = folder_ / "huge.epx";
  ASSERT_EQ(Into(path, ColourLayer), 0u);
  const Bytes b = ReadBytes(path);
  const KtNat32 E = ValueOf(IfdAt(b, 8), KI_EPX_LAYER_TAG);
  const std::string text(reinterpret_cast<const char *>(&b[E + 24]));
  const size_t last = text.find("<string>");
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(text.size() - last, 149u) << "the line's 150-byte buffer";
  EXPECT_EQ(LibtiffRgb(path), Bytes(12, 0));
}

}  // namespace
}  // namespace velum_test
