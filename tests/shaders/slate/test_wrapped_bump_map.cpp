// The Slate "wrapped bump map" displacement: an image of the height ramp
// h = 9x + 4y bends N by the closed-form slopes of the bump encoding
// (steps 9 and 4 stored as 128 + floor(step / 2)) in both shading entries,
// the coordinates it maps through its placement put back; the caller's
// image keeps its pixels and is shown as "shader image ptr"; no map and a
// zero amplitude leave N's direction; a PNG file (written by python3-pil)
// read through the search paths bends N alike; the GPU values of "Params"
// from scale, aspect ratio, width and height; the GLSL text compiles; and
// the uniforms run survives every refused allocation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_texture.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace slate_bump_test {
namespace {

constexpr KtNat32 kW = 7, kH = 5;
KtNat8 Height(KtNat32 x, KtNat32 y) { return KtNat8(9 * x + 4 * y); }

// A grey 24-bit image of the ramp, row y at y.
KtImage *RampImage() {
  KtImage *im = KiImageCreate();
  if (!im) return nullptr;
  im->Width = kW, im->Height = kH;
  if (KiImageSetDepth(im, 24) != KI_STATUS_OK || KiImageAllocateData(im) != KI_STATUS_OK) {
    KiImageDestroy(im);
    return nullptr;
  }
  for (KtNat32 y = 0; y < kH; ++y)
    for (KtNat32 x = 0; x < kW; ++x) std::memset(static_cast<KtNat8 *>(im->Data) + y * im->RowOffset + 3 * x, Height(x, y), 3);
  return im;
}

class WrappedBumpMapTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
    ASSERT_NE(s, nullptr);
  }
  void TearDown() override {
    KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  void Set(const char *arg, KtData cell) {
    ASSERT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  // N after the entry runs at the centre of pixel (x, y), the tangents
  // along x and y; s and t run along the image's columns and rows.
  std::array<float, 3> Bent(KtNat32 entry, KtNat32 x, KtNat32 y) {
    for (int i = 0; i < 3; ++i) {
      g->N[i] = g->Ng[i] = i == 2 ? 1.0f : 0.0f;
      g->dPds[i] = i == 0 ? 1.0f : 0.0f, g->dPdt[i] = i == 1 ? 1.0f : 0.0f;
    }
    g->s = (x + 0.5f) / kW, g->t = (y + 0.5f) / kH, g->ds = 0.25f / kW, g->dt = 0.25f / kH;
    const float s0 = g->s, t0 = g->t;
    EXPECT_EQ(KvShaderPerformExecution(s, g, entry), 0u);
    EXPECT_EQ(g->s, s0);
    EXPECT_EQ(g->t, t0);
    EXPECT_EQ(g->ds, 0.25f / kW) << "the footprint is put back";
    EXPECT_EQ(g->dPds[0], 1.0f) << "the tangents are put back";
    EXPECT_EQ(g->dPdt[1], 1.0f);
    return {g->N[0], g->N[1], g->N[2]};
  }
  // The closed form: N - a(s) dPds - a(t) dPdt, a = 2 amplitude floor(step / 2).
  void ExpectRampBend(KtNat32 entry, double amplitude) {
    for (KtNat32 y = 0; y + 1 < kH; ++y)
      for (KtNat32 x = 0; x + 1 < kW; ++x) {
        SCOPED_TRACE(testing::Message() << "entry " << entry << " pixel " << x << "," << y);
        const std::array<float, 3> n = Bent(entry, x, y);
        const int step_s = Height(x + 1, y) - Height(x, y);
        const int step_t = Height(x, y + 1) - Height(x, y);  // t follows the rows as the map stores them
        const double as = 2 * amplitude * std::floor(step_s / 2.0), at = 2 * amplitude * std::floor(step_t / 2.0);
        const double len = std::sqrt(as * as + at * at + 1);
        EXPECT_NEAR(n[0], -as / len, 2e-6);
        EXPECT_NEAR(n[1], -at / len, 2e-6);
        EXPECT_NEAR(std::sqrt(double(n[0]) * n[0] + double(n[1]) * n[1] + double(n[2]) * n[2]), 1.0, 1e-6);
      }
  }
  KtShaderGlobals *g = nullptr;
  KtShader s = nullptr;
};

TEST_F(WrappedBumpMapTest, ARampImageBendsNByItsSlopes) {
  KtImage *im = RampImage();
  ASSERT_NE(im, nullptr);
  const std::vector<KtNat8> before(static_cast<KtNat8 *>(im->Data),
                                   static_cast<KtNat8 *>(im->Data) + size_t(im->RowOffset) * kH);
  Set("softness", kv_cell_float(0));  // point samples: pixel values as stored
  Set("amplitude", kv_cell_float(0.05f));
  Set("image", kv_cell_pointer(KI_TYPE_POINTER, im));
  ExpectRampBend(KI_SHADER_ENTRY_FULL, 0.05);
  ExpectRampBend(KI_SHADER_ENTRY_PREVIEW, 0.05);
  EXPECT_EQ(std::memcmp(before.data(), im->Data, before.size()), 0) << "the caller's pixels are not converted";
  KtData shown{};
  ASSERT_EQ(KiShaderGetArg(s, "shader image ptr", &shown), 0u);
  EXPECT_EQ(shown.value.ptr, im);
  // An amplitude of 0: N keeps its direction.
  Set("amplitude", kv_cell_float(0));
  const std::array<float, 3> n = Bent(KI_SHADER_ENTRY_FULL, 2, 2);
  EXPECT_EQ(n[0], 0.0f);
  EXPECT_EQ(n[1], 0.0f);
  EXPECT_FLOAT_EQ(n[2], 1.0f);
  Set("image", kv_cell_pointer(KI_TYPE_POINTER, nullptr));
  KiImageDestroy(im);
}

// The uniforms run duplicates the image, converts the duplicate, destroys
// it and makes the placement and the name copies: with any allocation
// refused it leaves what it could not make null (ASan: no duplicate or map
// left behind, none freed twice), and the entries then either bend N by
// the ramp's closed form or, without a map or a space, leave it alone.
TEST_F(WrappedBumpMapTest, TheUniformsSurviveEveryRefusedAllocation) {
  KtImage *im = RampImage();
  ASSERT_NE(im, nullptr);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtShader bump = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map");
    ASSERT_NE(bump, nullptr);
    const KtData softness = kv_cell_float(0), amplitude = kv_cell_float(0.05f),
                 image = kv_cell_pointer(KI_TYPE_POINTER, im);
    ASSERT_EQ(KiShaderSetArg(bump, "softness", &softness), 0u);
    ASSERT_EQ(KiShaderSetArg(bump, "amplitude", &amplitude), 0u);
    ASSERT_EQ(KiShaderSetArg(bump, "image", &image), 0u);
    const KtShaderData *d = KvShaderGetData(bump);
    auto made = [&] { return d->uniforms[0].value.ptr && d->uniforms[3].value.ptr; };
    run.Armed([&] { return KiShaderReset(bump) | (made() ? KI_STATUS_OK : KI_STATUS_NO_MEMORY); });
    std::swap(s, bump);  // the fixture's entries run this instance
    if (made()) {
      const std::array<float, 3> n = Bent(KI_SHADER_ENTRY_FULL, 1, 1);
      const double as = 2 * 0.05 * 4, at = 2 * 0.05 * 2, len = std::sqrt(as * as + at * at + 1);
      EXPECT_NEAR(n[0], -as / len, 2e-6) << run.point();
      EXPECT_NEAR(n[1], -at / len, 2e-6) << run.point();
    } else {
      const std::array<float, 3> n = Bent(KI_SHADER_ENTRY_FULL, 1, 1);
      EXPECT_EQ(n[0], 0.0f) << run.point() << ": no map, N left alone";
      EXPECT_EQ(n[2], 1.0f) << run.point();
    }
    std::swap(s, bump);
    EXPECT_EQ(KiShaderDestroy(bump), 0u);
  });
  KiImageDestroy(im);
}

TEST_F(WrappedBumpMapTest, WithoutAMapNIsLeftAlone) {
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    for (int i = 0; i < 3; ++i) g->N[i] = 0.3f * (i + 1);
    g->s = 0.5f, g->t = 0.5f;
    EXPECT_EQ(KvShaderPerformExecution(s, g, entry), 0u);
    EXPECT_EQ(g->N[0], 0.3f);
    EXPECT_EQ(g->N[1], 0.6f);
    EXPECT_EQ(g->N[2], 0.3f * 3);
  }
  Set("file name", kv_cell_string("no such bump.png"));
  for (int i = 0; i < 3; ++i) g->N[i] = 0.3f * (i + 1);
  EXPECT_EQ(KvShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL), 0u);
  EXPECT_EQ(g->N[1], 0.6f) << "a file that cannot be read: no map";
}

TEST_F(WrappedBumpMapTest, AFileReadThroughTheSearchPathsBendsNAlike) {
  const std::string dir = testing::TempDir();
  const std::string png = dir + "/slate_bump_ramp.png";
  std::string script = "import sys\nfrom PIL import Image\nim = Image.new('L', (7, 5))\n"
                       "im.putdata([9 * x + 4 * y for y in range(5) for x in range(7)])\nim.save(sys.argv[1])\n";
  const std::string py = dir + "/slate_bump_ramp.py";
  std::ofstream(py) << script;
  if (std::system(("/usr/bin/python3 '" + py + "' '" + png + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "python3-pil is not installed: no PNG to read";
  std::remove(py.c_str());
  KtData path = kv_cell_string(dir.c_str());
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_TEXTURE_PATH, &path), 0u);
  Set("softness", kv_cell_float(0));
  Set("amplitude", kv_cell_float(0.05f));
  Set("file name", kv_cell_string("slate_bump_ramp.png"));
  KtData shown{};
  ASSERT_EQ(KiShaderGetArg(s, "shader image file", &shown), 0u);
  ASSERT_NE(shown.value.str, nullptr);
  EXPECT_STREQ(shown.value.str, "slate_bump_ramp.png");
  ExpectRampBend(KI_SHADER_ENTRY_FULL, 0.05);
  std::remove(png.c_str());
}

TEST_F(WrappedBumpMapTest, ParamsCarryTheRepeatForTheGpu) {
  Set("scale", kv_cell_float(2));
  Set("aspect ratio", kv_cell_float(0.5f));
  Set("width", kv_cell_float(4));
  Set("height", kv_cell_float(3));
  Set("amplitude", kv_cell_float(0.2f));
  Set("softness", kv_cell_float(4));
  const KtShaderData *d = KvShaderGetData(s);
  ASSERT_NE(d, nullptr);
  const KtFloat *p = d->uniforms[4].value.f;
  EXPECT_FLOAT_EQ(p[0], 1.0f / 6);
  EXPECT_FLOAT_EQ(p[1], 255 * 0.2f);
  EXPECT_FLOAT_EQ(p[2], 1.0f / 4);
  EXPECT_FLOAT_EQ(p[3], 4);
  EXPECT_FLOAT_EQ(d->uniforms[2].value.f32, 0.25f) << "softness 4 quarters the footprint";
  EXPECT_NE(d->uniforms[3].value.ptr, nullptr) << "the placement space";
  const auto *info = static_cast<const KtTextureInfo *>(d->uniforms[5].value.ptr);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->flags, 0x4u);
  EXPECT_EQ(info->mip_mapped, 1u) << "the bump option is on by default";
  KtNat32 word7 = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 7, &word7), 0u);
  EXPECT_EQ(word7, 0x6602u);
  for (float softness : {0.0f, 1.00005f}) {
    Set("softness", kv_cell_float(softness));
    EXPECT_EQ(KvShaderGetData(s)->uniforms[2].value.f32, softness == 0 ? 0.0f : 1.0f) << softness;
  }
}

TEST_F(WrappedBumpMapTest, TheGlslTextCompiles) {
  const char *text = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text), 0u);
  ASSERT_NE(text, nullptr);
  const std::string path = testing::TempDir() + "/slate_wrapped_bump_map.frag";
  std::ofstream(path) << "#version 120\nuniform vec4 Params;\nuniform sampler2D BumpMap;\nvarying vec3 N0;\n"
                         "varying vec3 dPds;\nvarying vec3 dPdt;\nvarying vec4 TexCoords;\n"
                         "void main() {\nvec3 N = N0;\n"
                      << text << "\ngl_FragColor = vec4(N, 1.0);\n}\n";
  EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << path;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace slate_bump_test
