// Line integral convolution against box blurs worked in closed form and
// the streamline cases worked by hand; J1 against scipy.special.j1 and
// Abramowitz & Stegun Table 9.1; backgrounds placed, tiled and resampled,
// resampling against an exact area-weighted mean (what block means by
// numpy reshape or INTER_AREA give at these ratios).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/npr.h"
#include "ki/postprocess.h"
#include "ki/random.h"
#include "ki/postprocess_ids.h"
#include "ki/screen_buffer.h"
#include "ki/screen_buffer_ids.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/system_ids.h"
#include "render/npr/np_private.h"
#include "render/npr/painterly/painterly.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// ---- lic ----

struct Field {
  KtInt32 w, h;
  std::vector<KtFloat> vectors, image;
  Field(KtInt32 w_, KtInt32 h_, KtFloat vx, KtFloat vy) : w(w_), h(h_), vectors(2 * size_t(w) * h), image(3 * size_t(w) * h) {
    for (size_t i = 0; i < size_t(w) * h; ++i) vectors[2 * i] = vx, vectors[2 * i + 1] = vy;
  }
  int At(double x, double y, double length, KtNat32 steps, KtFloat out[3]) const {
    return lic(vectors.data(), nullptr, image.data(), x, y, w, h, length, steps, out);
  }
};

TEST(Lic, ThreeCellsWorkedByHand) {
  Field f(3, 1, 1, 0);
  const KtFloat grey[] = {0, 1, 2};
  for (int i = 0; i < 3; ++i) f.image[3 * i] = f.image[3 * i + 1] = f.image[3 * i + 2] = grey[i];
  KtFloat out[3];
  ASSERT_EQ(f.At(1.5, 0.5, 1e9, 1000, out), 1);
  for (KtFloat c : out) EXPECT_FLOAT_EQ(c, 1.0f);
  // Length 1: the first iteration passes it (1.00002) and ends the walk in the centre cell.
  f.image[6] = 5;
  ASSERT_EQ(f.At(1.5, 0.5, 1.0, 1000, out), 1);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  ASSERT_EQ(f.At(1.5, 0.5, 1.5, 1000, out), 1);
  EXPECT_NEAR(out[0], (1 * 1.00002 + 5 + 0) / 3.00002, 1e-6);
  ASSERT_EQ(f.At(1.5, 0.5, 1e9, 1, out), 1);  // one iteration allowed
  EXPECT_FLOAT_EQ(out[0], 1.0f);
}

TEST(Lic, NothingGatheredOrAStartOutsideWritesNothing) {
  Field zero(4, 4, 0, 0);
  Field one(4, 4, 1, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case { const Field *f; double x, y, length; KtNat32 steps; } cases[] = {
      {&zero, 1.5, 1.5, 10, 100}, {&one, 1.5, 1.5, -1, 100}, {&one, 1.5, 1.5, nan, 100}, {&one, 1.5, 1.5, 10, 0},
      {&one, -0.5, 1.5, 10, 100}, {&one, 4.0, 1.5, 10, 100}, {&one, 1.5, 4.0, 10, 100}, {&one, nan, 1.5, 10, 100},
  };
  for (const Case &c : cases) {
    KtFloat out[3] = {-7, -7, -7};
    EXPECT_EQ(c.f->At(c.x, c.y, c.length, c.steps, out), 0) << c.x << " " << c.length << " " << c.steps;
    EXPECT_EQ(out[0], -7);
  }
  EXPECT_EQ(lic(one.vectors.data(), nullptr, one.image.data(), 1.5, 1.5, 0, 4, 10, 100, nullptr), 0);
}

// A constant field along an axis: the box mean of L + 1 cells centred on
// the pixel (each direction gathers L / 2 whole cells after its half cell).
TEST(Lic, ConstantFieldsAreBoxBlursAlongTheirAxis) {
  const KtInt32 W = 48, H = 40;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0, 1);
  for (bool vertical : {false, true})
    for (int L : {4, 10}) {
      Field f(W, H, vertical ? 0 : 1, vertical ? 1 : 0);
      for (KtFloat &v : f.image) v = u(rng);
      const int half = L / 2;
      double worst = 0;
      for (KtInt32 y = 0; y < H; ++y)
        for (KtInt32 x = 0; x < W; ++x) {
          const KtInt32 along = vertical ? y : x, extent = vertical ? H : W;
          if (along < half || along + half >= extent) continue;  // the interior only
          KtFloat out[3];
          ASSERT_EQ(f.At(x + 0.5, y + 0.5, L, 1000, out), 1);
          for (int k = 0; k < 3; ++k) {
            double box = 0;
            for (int d = -half; d <= half; ++d)
              box += f.image[3 * (size_t(vertical ? y + d : y) * W + (vertical ? x : x + d)) + k];
            worst = std::max(worst, std::fabs(out[k] - box / (L + 1)));
          }
        }
      EXPECT_LT(worst, 1e-5) << "L " << L << (vertical ? " vertical" : " horizontal");
    }
}

// A row walks its pixels together, in vector lanes where the processor has
// them: on both paths every pixel is its own lic, bit for bit, over a field
// of every direction with still cells, a NaN, an infinite and a huge
// vector, transparent pixels, and lengths and limits that end walks at the
// length, at the limit, at the border and where the field stops them.
TEST(Lic, ARowIsEachPixelsOwnLicOnBothPaths) {
  const KtInt32 W = 45, H = 17;
  Field f(W, H, 0, 0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.5f, 1.5f);
  for (KtFloat &v : f.vectors) v = u(rng);
  for (KtFloat &v : f.image) v = std::fabs(u(rng));
  for (size_t cell : {3u, 40u, 41u, 200u}) f.vectors[2 * cell] = f.vectors[2 * cell + 1] = 0;
  f.vectors[2 * 77] = std::numeric_limits<float>::quiet_NaN();
  f.vectors[2 * 300 + 1] = std::numeric_limits<float>::infinity();
  f.vectors[2 * 500] = -3e38f;
  std::vector<KtFloat> alphas(size_t(W), 1.0f);
  for (KtInt32 x = 0; x < W; x += 7) alphas[size_t(x)] = 0;
  const struct {
    double length;
    KtNat32 steps;
  } cases[] = {{3, 100}, {12.5, 100}, {40, 7}, {1e9, 1000}, {-1, 100}, {10, 0}};
  for (const auto &c : cases)
    for (const auto row : {kv_np_lic_row, kv_np_lic_row_narrow})
      for (KtInt32 y = 0; y < H; ++y) {
        std::vector<KtFloat> out(3 * size_t(W), -7.0f);
        row(f.vectors.data(), f.image.data(), W, H, y, c.length, c.steps, y % 2 ? alphas.data() : nullptr, out.data());
        for (KtInt32 x = 0; x < W; ++x) {
          KtFloat want[3];
          const KtFloat *own = &f.image[3 * (size_t(y) * W + x)];
          if ((y % 2 && alphas[size_t(x)] == 0) || !f.At(x + 0.5, y + 0.5, c.length, c.steps, want))
            std::copy_n(own, 3, want);
          ASSERT_EQ(std::memcmp(want, &out[3 * size_t(x)], sizeof want), 0)
              << x << "," << y << " length " << c.length << " steps " << c.steps
              << (row == kv_np_lic_row_narrow ? " narrow" : "");
        }
      }
}

// ---- J1 ----

TEST(J1, EqualsScipyAndTheTable) {
  // scipy.special.j1 at these points (cephes; glibc and cephes differ by more than 4 ulp further out).
  const double ref[][2] = {{-7.5, -0.13524842757970554}, {-1.0, -0.44005058574493355},
                           {0.001, 0.0004999999375000026}, {0.25, 0.12402597732272692},
                           {1.0, 0.44005058574493355},    {2.0, 0.5767248077568734},
                           {5.5, -0.34143821542904335},   {10.0, 0.04347274616886141},
                           {25.0, -0.1253502495802898}};
  for (const auto &r : ref) {
    const double v = kv_np_j1(r[0]);
    EXPECT_LE(std::fabs(v - r[1]), 4 * (std::nextafter(std::fabs(r[1]), 1e300) - std::fabs(r[1]))) << r[0];
  }
  EXPECT_NEAR(kv_np_j1(1), 0.4400505857, 5e-11);
  EXPECT_NEAR(kv_np_j1(2), 0.5767248078, 5e-11);
  EXPECT_EQ(kv_np_j1(0), 0.0);
  EXPECT_EQ(kv_np_j1(-3.3), -kv_np_j1(3.3));
  EXPECT_NEAR(kv_np_j1(3.8317059702), 0, 1e-10);
  EXPECT_LT(kv_np_j1(3.83) * kv_np_j1(3.84), 0);
}

// ---- backgrounds ----

TEST(BackgroundLine, WorkedCasesAndWritesBoundedToTheRow) {
  KtFloat scratch[3], out[5];
  const KtFloat four[] = {0, 1, 2, 3}, two[] = {0, 1};
  kv_np_resample_line(four, 4, out, 2, 1, scratch);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[1], 2.5f);
  kv_np_resample_line(two, 2, out, 4, 1, scratch);
  EXPECT_EQ(std::vector<KtFloat>(out, out + 4), (std::vector<KtFloat>{0, 0, 1, 1}));
  kv_np_resample_line(two, 2, out, 3, 1, scratch);
  EXPECT_EQ(std::vector<KtFloat>(out, out + 3), (std::vector<KtFloat>{0, 0.5f, 1}));
  // Random shrinking pairs: exactly m values, each inside the line's range, the guard word intact.
  std::mt19937 rng(3);
  std::vector<KtFloat> src, dst;
  for (int trial = 0; trial < 300; ++trial) {
    const size_t n = 2 + rng() % 900, m = 1 + rng() % (n - 1);
    src.resize(n);
    for (KtFloat &v : src) v = KtFloat(rng() % 256) / 255.0f;
    dst.assign(m + 1, -1.0f);
    kv_np_resample_line(src.data(), n, dst.data(), m, 1, scratch);
    ASSERT_EQ(dst[m], -1.0f) << n << " to " << m;
    for (size_t j = 0; j < m; ++j) ASSERT_TRUE(dst[j] >= -1e-5f && dst[j] <= 1.00001f) << n << " to " << m << " at " << j;
  }
}

class Background : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_DRIVER}), 0u); }
  // An image whose byte at (x, y, channel k) is a known function of the three.
  KtImage *Image(KtNat32 w, KtNat32 h, KtNat32 depth) {
    KtImage *im = depth == 8 ? KiKirtImageCreate() : KiImageCreate();
    EXPECT_NE(im, nullptr);
    if (depth == 32) {
      const int was = KvImageEnable32BPP(1);
      EXPECT_EQ(KiImageSetDepth(im, 32), 0u);
      KvImageEnable32BPP(was);
    }
    im->Width = w, im->Height = h;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    const KtNat32 bpp = depth / 8;
    for (KtNat32 y = 0; y < h; ++y)
      for (KtNat32 x = 0; x < w; ++x)
        for (KtNat32 k = 0; k < bpp; ++k)
          static_cast<unsigned char *>(im->Data)[y * im->RowOffset + x * bpp + k] = Byte(x, y, k);
    return im;
  }
  static unsigned char Byte(KtNat32 x, KtNat32 y, KtNat32 k) { return (unsigned char)((x * 37 + y * 11 + k * 90) % 256); }
  static KtFloat Value(KtNat32 x, KtNat32 y, KtNat32 k) { return Byte(x, y, k) * 0.003921569f; }
  const KtFloat grey_[3] = {0.25f, 0.5f, 0.75f};
};

TEST_F(Background, CentredModeSamplesTheImageInsideAndTheDefaultOutside) {
  KtImage *im = Image(100, 50, 24);
  KtNPRBackground *b = KiNPRBackgroundCreate(im, 200, 100, KI_NPR_BACKGROUND_CENTRED, grey_);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->offset_x, 50);
  EXPECT_EQ(b->offset_y, 25);
  EXPECT_EQ(b->pixels, nullptr);
  KtFloat c[3];
  struct { KtInt32 x, y; int in; } cases[] = {{50, 25, 1}, {149, 74, 1}, {49, 25, 0}, {50, 24, 0}, {150, 74, 0}, {149, 75, 0}};
  for (auto &k : cases) {
    ASSERT_EQ(KiNPRBackgroundSample(b, k.x, k.y, c), k.in) << k.x << "," << k.y;
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c[j], k.in ? Value(k.x - 50, k.y - 25, j) : grey_[j]);
  }
  KiNPRBackgroundDestroy(b);
  EXPECT_EQ(KiImageDestroy(im), 0u);  // the image stays the caller's
}

TEST_F(Background, TiledModesRepeatTheImageEverywhere) {
  KtImage *im = Image(7, 5, 32);
  for (KtNat32 mode : {KI_NPR_BACKGROUND_TILED, KI_NPR_BACKGROUND_TILED_CENTRED}) {
    KtNPRBackground *b = KiNPRBackgroundCreate(im, 30, 20, mode, grey_);
    ASSERT_NE(b, nullptr);
    const KtInt32 ox = mode == KI_NPR_BACKGROUND_TILED ? 0 : (30 - 7) / 2, oy = mode == KI_NPR_BACKGROUND_TILED ? 0 : (20 - 5) / 2;
    for (KtInt32 y = -12; y < 25; ++y)
      for (KtInt32 x = -15; x < 40; ++x) {
        KtFloat c[3];
        ASSERT_EQ(KiNPRBackgroundSample(b, x, y, c), 1);
        const KtNat32 tx = KtNat32(((x - ox) % 7 + 7) % 7), ty = KtNat32(((y - oy) % 5 + 5) % 5);  // numpy.tile's index
        for (int j = 0; j < 3; ++j) ASSERT_EQ(c[j], Value(tx, ty, j)) << x << "," << y;
      }
    KtFloat c[3];
    if (mode == KI_NPR_BACKGROUND_TILED) {
      KiNPRBackgroundSample(b, -1, -1, c);
      EXPECT_EQ(c[0], Value(6, 4, 0));
    }
    KiNPRBackgroundDestroy(b);
  }
}

TEST_F(Background, FittedGridSizesAndOffsets) {
  KtImage *im = Image(400, 200, 24);
  struct { KtNat32 mode; KtInt32 vw, vh, w, h, ox, oy; } cases[] = {
      {KI_NPR_BACKGROUND_FIT_WIDTH, 200, 300, 200, 100, 0, 0},
      {KI_NPR_BACKGROUND_FIT_WIDTH_CENTRED, 200, 300, 200, 100, 0, 100},
      {KI_NPR_BACKGROUND_FIT_HEIGHT, 300, 50, 100, 50, 0, 0},
      {KI_NPR_BACKGROUND_FIT_HEIGHT_CENTRED, 300, 50, 100, 50, 100, 0},
      {KI_NPR_BACKGROUND_STRETCHED, 30, 70, 30, 70, 0, 0},
  };
  for (auto &k : cases) {
    KtNPRBackground *b = KiNPRBackgroundCreate(im, k.vw, k.vh, k.mode, grey_);
    ASSERT_NE(b, nullptr) << std::hex << k.mode;
    EXPECT_EQ(b->width, k.w);
    EXPECT_EQ(b->height, k.h);
    EXPECT_EQ(b->offset_x, k.ox);
    EXPECT_EQ(b->offset_y, k.oy);
    KtFloat c[3];
    EXPECT_EQ(KiNPRBackgroundSample(b, k.ox + k.w, k.oy, c), 0);
    EXPECT_EQ(c[1], grey_[1]);
    EXPECT_EQ(KiNPRBackgroundSample(b, k.ox + k.w - 1, k.oy + k.h - 1, c), 1);
    KiNPRBackgroundDestroy(b);
  }
}

// Shrinking is the exact area-weighted mean of the source footprint: for a
// 2:1 ratio numpy's block means, otherwise INTER_AREA's fractional weights.
TEST_F(Background, ShrinkingIsTheAreaWeightedMean) {
  const KtNat32 W = 60, H = 42;
  KtImage *im = Image(W, H, 24);
  struct { KtInt32 w, h; } sizes[] = {{30, 21}, {17, 13}, {25, 42}, {60, 19}};
  for (auto &s : sizes) {
    KtNPRBackground *b = KiNPRBackgroundCreate(im, s.w, s.h, KI_NPR_BACKGROUND_STRETCHED, grey_);
    ASSERT_NE(b, nullptr);
    const double fx = double(W) / s.w, fy = double(H) / s.h;
    auto overlap = [](double a0, double a1, double b0, double b1) { return std::max(0.0, std::min(a1, b1) - std::max(a0, b0)); };
    double worst = 0;
    for (KtInt32 Y = 0; Y < s.h; ++Y)
      for (KtInt32 X = 0; X < s.w; ++X)
        for (int k = 0; k < 3; ++k) {
          double sum = 0;
          for (KtNat32 y = KtNat32(Y * fy); y < std::min<double>(H, (Y + 1) * fy + 1); ++y)
            for (KtNat32 x = KtNat32(X * fx); x < std::min<double>(W, (X + 1) * fx + 1); ++x)
              sum += Value(x, y, k) * overlap(X * fx, (X + 1) * fx, x, x + 1) * overlap(Y * fy, (Y + 1) * fy, y, y + 1);
          worst = std::max(worst, std::fabs(b->pixels[3 * (size_t(Y) * s.w + X) + k] - sum / (fx * fy)));
        }
    EXPECT_LT(worst, 1.0 / 255) << s.w << "x" << s.h;
    EXPECT_LT(worst, 1e-4) << s.w << "x" << s.h;
    KiNPRBackgroundDestroy(b);
  }
}

TEST_F(Background, GreyImagesSampleEqualChannelsInEveryMode) {
  KtImage *im = Image(9, 6, 8);
  for (KtNat32 mode : {0x2u, 0x8000u, 0x8001u, 0x4003u, 0x4004u, 0x4005u, 0x6006u, 0x6007u}) {
    KtNPRBackground *b = KiNPRBackgroundCreate(im, 20, 14, mode, grey_);
    ASSERT_NE(b, nullptr) << std::hex << mode;
    for (KtInt32 y = 0; y < 14; ++y)
      for (KtInt32 x = 0; x < 20; ++x) {
        KtFloat c[3];
        if (KiNPRBackgroundSample(b, x, y, c)) {
          ASSERT_TRUE(c[0] == c[1] && c[1] == c[2]) << std::hex << mode;
        }
      }
    KiNPRBackgroundDestroy(b);
  }
}

TEST_F(Background, RefusesModesImagesAndSizesOutsideTheTable) {
  KtImage *im = Image(8, 8, 24);
  EXPECT_EQ(KiNPRBackgroundCreate(im, 20, 20, 0x4002, grey_), nullptr);
  EXPECT_EQ(KiNPRBackgroundCreate(im, 20, 20, 0, grey_), nullptr);
  EXPECT_EQ(KiNPRBackgroundCreate(im, 0, 20, KI_NPR_BACKGROUND_STRETCHED, grey_), nullptr);
  EXPECT_EQ(KiNPRBackgroundCreate(nullptr, 20, 20, KI_NPR_BACKGROUND_TILED, grey_), nullptr);
  KtImage stranger{};
  EXPECT_EQ(KiNPRBackgroundCreate(&stranger, 20, 20, KI_NPR_BACKGROUND_TILED, grey_), nullptr);
  KtImage *hdr = KiHDRIImageCreate();
  hdr->Width = hdr->Height = 4;
  ASSERT_EQ(KiImageAllocateData(hdr), 0u);
  EXPECT_EQ(KiNPRBackgroundCreate(hdr, 20, 20, KI_NPR_BACKGROUND_TILED, grey_), nullptr);
  KtNPRBackground *b = KiNPRBackgroundCreate(im, 20, 20, KI_NPR_BACKGROUND_TILED, grey_);
  EXPECT_TRUE(kv_np_background_known(b));
  KiNPRBackgroundDestroy(b);
  EXPECT_FALSE(kv_np_background_known(b));
}

}  // namespace

// ---- the painterly post-processes, run through the post-process list ----

namespace {

class Painterly : public velum_test::WholeEngineTest {
 protected:
  void TearDown() override {
    KiPostprocessListSet(nullptr);
    if (list_) KiShaderReferenceDestroy(list_, 1);
    KiScreenBufferSet(nullptr);
    if (buffer_) KiScreenBufferDestroy(buffer_);
    WholeEngineTest::TearDown();
  }
  // A w x h RGBA buffer whose pixels paint(x, y, rgba) gives, made current.
  template <class F>
  void Buffer(KtNat32 w, KtNat32 h, F paint) {
    buffer_ = KiScreenBufferCreate();
    ASSERT_NE(buffer_, nullptr);
    KtNat32 size[2] = {w, h};
    KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
    ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA), 0u);
    std::vector<KtFloat> row(size_t(w) * 4);
    for (KtNat32 y = 0; y < h; ++y) {
      for (KtNat32 x = 0; x < w; ++x) {
        row[4 * x + 3] = 1;
        paint(x, y, &row[4 * x]);
      }
      ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(buffer_, y, row.data()), 0u);
    }
    ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
    w_ = w, h_ = h;
  }
  std::vector<KtFloat> Pixels() {
    std::vector<KtFloat> out(size_t(w_) * h_ * 4);
    for (KtNat32 y = 0; y < h_; ++y) EXPECT_EQ(KiScreenBufferGetScanRGBAFloat(buffer_, y, &out[size_t(y) * w_ * 4]), 0u);
    return out;
  }
  KtShader Make(const char *name, std::initializer_list<std::pair<const char *, KtData>> args) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, name);
    EXPECT_NE(s, nullptr) << name;
    for (auto &a : args) EXPECT_EQ(KiShaderSetArg(s, a.first, &a.second), 0u) << name << " " << a.first;
    return s;
  }
  // Runs the shader over the current buffer; the run's status.
  // The list owns its shader: the same shader again runs the same list.
  KtStatus Run(KtShader s) {
    if (s != last_) {
      KiPostprocessListSet(nullptr);
      if (list_) KiShaderReferenceDestroy(list_, 1);
      list_ = KiShaderListCreate(1, &s);
      last_ = s;
    }
    EXPECT_EQ(KiPostprocessListSet(list_), 0u);
    *Word() = 0;
    return KiExecute(KI_EXECUTE_POSTPROCESS);
  }
  static KtStatus *Word() {
    KtData cell{};
    EXPECT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell), 0u);
    return static_cast<KtStatus *>(cell.value.ptr);
  }
  KtScreenBuffer buffer_ = nullptr;
  KtShaderRef list_ = nullptr;
  KtShader last_ = nullptr;
  KtNat32 w_ = 0, h_ = 0;
};

KtData Ptr(const void *p) { return kv_cell_pointer(KI_TYPE_GENERIC_PTR, p); }

KtFloat Noise(KtNat32 x, KtNat32 y, int k) { return KtFloat((x * 73 + y * 151 + KtNat32(k) * 37) % 97) / 96.0f; }

TEST_F(Painterly, LineIntegralConvolutionBlursAlongASizedFieldOnly) {
  const KtNat32 W = 32, H = 20;
  Buffer(W, H, [](KtNat32 x, KtNat32 y, KtFloat *p) {
    for (int k = 0; k < 3; ++k) p[k] = Noise(x, y, k);
    p[3] = x == 20 ? 0.0f : 1.0f;  // a column the convolution leaves alone
  });
  const std::vector<KtFloat> before = Pixels();
  std::vector<KtFloat> vectors(size_t(W) * H * 2);
  for (size_t i = 0; i < vectors.size(); i += 2) vectors[i] = 1, vectors[i + 1] = 0;
  KtNPRVectorField field{W, H, vectors.data()}, narrow{W - 1, H, vectors.data()};
  // No field, then a field of another size: the picture stays; the second is diagnosed.
  EXPECT_FALSE(KI_FAILED(Run(Make("line integral convolution", {}))));
  EXPECT_EQ(Pixels(), before);
  EXPECT_EQ(Run(Make("line integral convolution", {{"vector field", Ptr(&narrow)}, {"integral length", kv_cell_float(4)}})) &
                KI_STATUS_BAD_ARGUMENT,
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Pixels(), before);
  Run(Make("line integral convolution", {{"vector field", Ptr(&field)}, {"integral length", kv_cell_float(4)}}));
  const std::vector<KtFloat> after = Pixels();
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 2; x + 2 < W; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t i = (size_t(y) * W + x) * 4 + size_t(k);
        double box = 0;
        for (int dx = -2; dx <= 2; ++dx) box += before[(size_t(y) * W + x + dx) * 4 + size_t(k)];
        ASSERT_NEAR(after[i], x == 20 ? before[i] : box / 5, 1e-5) << x << "," << y;
      }
}

// The shader walks a row's pixels together; each pixel must still be its
// own integration: a swirl with a still patch (lic gathers nothing there)
// and transparent pixels, against lic pixel by pixel, bit for bit, at
// lengths that stop walks at the length, at the iteration limit, at the
// border and where the field stops them.
TEST_F(Painterly, LineIntegralConvolutionIsEachPixelsOwnIntegration) {
  const KtNat32 W = 37, H = 23;
  std::vector<KtFloat> vectors(size_t(W) * H * 2), image(size_t(W) * H * 3);
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      const double dx = x + 0.5 - W / 2.0, dy = y + 0.5 - H / 2.0;
      const bool still = x >= 4 && x < 9 && y >= 3 && y < 7;
      vectors[2 * (size_t(y) * W + x)] = still ? 0.0f : KtFloat(-dy / (1 + std::hypot(dx, dy)));
      vectors[2 * (size_t(y) * W + x) + 1] = still ? 0.0f : KtFloat(dx / (1 + std::hypot(dx, dy)) + 0.1);
    }
  Buffer(W, H, [&](KtNat32 x, KtNat32 y, KtFloat *p) {
    for (int k = 0; k < 3; ++k) p[k] = image[3 * (size_t(y) * W + x) + k] = Noise(x, y, k);
    p[3] = (x * 7 + y * 3) % 11 == 0 ? 0.0f : 1.0f;
  });
  const std::vector<KtFloat> before = Pixels();
  KtNPRVectorField field{W, H, vectors.data()};
  for (const auto &[length, iterations] : {std::pair{3.0f, 100}, std::pair{12.5f, 100}, std::pair{40.0f, 7}}) {
    for (KtNat32 y = 0; y < H; ++y) ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(buffer_, y, &before[size_t(y) * W * 4]), 0u);
    Run(Make("line integral convolution", {{"vector field", Ptr(&field)},
                                           {"integral length", kv_cell_float(length)},
                                           {"iterations", kv_cell_word(KI_TYPE_INT32, KtNat32(iterations))}}));
    const std::vector<KtFloat> after = Pixels();
    size_t walked = 0, kept = 0;
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        KtFloat want[3];
        const bool own = before[4 * i + 3] == 0 ||
                         !lic(vectors.data(), nullptr, image.data(), x + 0.5, y + 0.5, KtInt32(W), KtInt32(H), length,
                              KtNat32(iterations), want);
        if (own) std::memcpy(want, &before[4 * i], sizeof want);
        (own ? kept : walked)++;
        ASSERT_EQ(std::memcmp(want, &after[4 * i], sizeof want), 0) << x << "," << y << " length " << length;
      }
    EXPECT_GT(walked, kept) << length;
    EXPECT_GT(kept, 20u) << length;  // the still patch and the transparent pixels
  }
  // Without alpha the walks read the input's colour plane where it lies and
  // write the output's rows in place; a second run of the same list (its
  // output copied into the first run's buffer) gives the same bits again.
  ASSERT_EQ(KiScreenBufferDeallocateData(buffer_, KI_SCREEN_BUFFER_ALPHA), 0u);
  const KtFloat length = 12.5f;
  const KtShader s = Make("line integral convolution", {{"vector field", Ptr(&field)}, {"integral length", kv_cell_float(length)}});
  for (int run = 0; run < 2; ++run) {
    for (KtNat32 y = 0; y < H; ++y) ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, y, &image[size_t(y) * W * 3]), 0u);
    ASSERT_EQ(run ? KiExecute(KI_EXECUTE_POSTPROCESS) : Run(s), 0u);
    std::vector<KtFloat> after(image.size());
    for (KtNat32 y = 0; y < H; ++y) ASSERT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, y, &after[size_t(y) * W * 3]), 0u);
    for (KtNat32 y = 0; y < H; ++y)
      for (KtNat32 x = 0; x < W; ++x) {
        const size_t i = size_t(y) * W + x;
        KtFloat want[3];
        if (!lic(vectors.data(), nullptr, image.data(), x + 0.5, y + 0.5, KtInt32(W), KtInt32(H), length, 100, want))
          std::memcpy(want, &image[3 * i], sizeof want);
        ASSERT_EQ(std::memcmp(want, &after[3 * i], sizeof want), 0) << x << "," << y << " run " << run;
      }
  }
}

// The kernel as the filter mode applies it to an impulse: its response
// passes below 0.8 x cutoff and stops above 1.5 x cutoff (a DFT worked
// here, as numpy.fft.fft2 would), sums to 1 and is symmetric.
TEST_F(Painterly, LowpassKernelIsARoundLowPass) {
  const KtNat32 S = 81, c = 40;
  const KtInt32 N = 41;
  const double f = 0.1;
  Buffer(S, S, [&](KtNat32 x, KtNat32 y, KtFloat *p) { p[0] = p[1] = p[2] = x == c && y == c ? 1.0f : 0.0f; });
  EXPECT_FALSE(KI_FAILED(Run(Make("lowpass filter", {{"cutoff frequency", kv_cell_float(KtFloat(f))},
                                                     {"filter size", kv_cell_int32(N)}}))));
  const std::vector<KtFloat> out = Pixels();
  std::vector<double> w(size_t(N) * N);
  double sum = 0;
  for (KtInt32 i = 0; i < N; ++i)
    for (KtInt32 j = 0; j < N; ++j) {
      w[size_t(i) * N + j] = out[((c - N / 2 + i) * S + (c - N / 2 + j)) * 4];
      sum += w[size_t(i) * N + j];
    }
  EXPECT_NEAR(sum, 1.0, 1e-5);
  for (KtInt32 i = 0; i < N; ++i)
    for (KtInt32 j = 0; j < N; ++j) ASSERT_NEAR(w[size_t(i) * N + j], w[size_t(N - 1 - j) * N + (N - 1 - i)], 1e-7);
  const int M = 64;
  const double pi = 3.14159265358979323846;
  double pass = 2, stop = 0;
  std::vector<std::complex<double>> rows(size_t(N) * M);
  for (KtInt32 i = 0; i < N; ++i)
    for (int u = 0; u < M; ++u) {
      std::complex<double> a = 0;
      for (KtInt32 j = 0; j < N; ++j) a += w[size_t(i) * N + j] * std::polar(1.0, -2 * pi * (u - M / 2) * j / M);
      rows[size_t(i) * M + u] = a;
    }
  for (int v = 0; v < M; ++v)
    for (int u = 0; u < M; ++u) {
      std::complex<double> h = 0;
      for (KtInt32 i = 0; i < N; ++i) h += rows[size_t(i) * M + u] * std::polar(1.0, -2 * pi * (v - M / 2) * i / M);
      const double r = std::hypot(double(u - M / 2) / M, double(v - M / 2) / M);
      if (r < 0.8 * f) pass = std::min(pass, std::abs(h));
      if (r > 1.5 * f) stop = std::max(stop, std::abs(h));
    }
  EXPECT_GE(pass, 0.98);
  EXPECT_LE(stop, 0.08);  // the truncated kernel's ripple: 0.067 here
}

// The fixed filter leaves out the kernel's taps of weight 0 (the corners
// of a round kernel) where the window's rows are finite, and takes every
// tap where one holds an infinity: a column of infinities at the right
// edge sends every row the long way, and the columns its windows do not
// reach come out bit-equal to the short way's.
TEST_F(Painterly, LowpassLeavesOutZeroTapsWithoutChangingABit) {
  const KtNat32 W = 40, H = 30, N = 9;
  std::vector<KtFloat> results[2];
  for (int with_inf = 0; with_inf < 2; ++with_inf) {
    if (buffer_) KiScreenBufferSet(nullptr), KiScreenBufferDestroy(buffer_), buffer_ = nullptr;
    Buffer(W, H, [&](KtNat32 x, KtNat32 y, KtFloat *p) {
      for (int k = 0; k < 3; ++k) p[k] = with_inf && x == W - 1 ? INFINITY : Noise(x, y, k);
    });
    EXPECT_FALSE(KI_FAILED(Run(Make("lowpass filter", {{"filter size", kv_cell_int32(KtInt32(N))}}))));
    results[with_inf] = Pixels();
  }
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x + N / 2 + 1 < W; ++x)
      for (int k = 0; k < 3; ++k) {
        const size_t i = (size_t(y) * W + x) * 4 + size_t(k);
        ASSERT_EQ(std::memcmp(&results[0][i], &results[1][i], sizeof(KtFloat)), 0) << x << "," << y;
      }
  EXPECT_TRUE(std::isinf(results[1][(size_t(H / 2) * W + W - 1) * 4]) || std::isnan(results[1][(size_t(H / 2) * W + W - 1) * 4]));
}

TEST_F(Painterly, LowpassSizeOneKeepsThePictureAndZeroCutoffOrHugeSizesAreRefused) {
  Buffer(9, 7, [](KtNat32 x, KtNat32 y, KtFloat *p) { p[0] = p[1] = p[2] = Noise(x, y, 0); });
  const std::vector<KtFloat> before = Pixels();
  EXPECT_FALSE(KI_FAILED(Run(Make("lowpass filter", {{"filter size", kv_cell_int32(1)}}))));
  const std::vector<KtFloat> after = Pixels();
  for (size_t i = 0; i < after.size(); i += 4) ASSERT_NEAR(after[i], before[i], 1e-6);
  EXPECT_TRUE(KI_FAILED(Run(Make("lowpass filter", {{"cutoff frequency", kv_cell_float(0)}}))));
  EXPECT_TRUE(KI_FAILED(Run(Make("lowpass filter", {{"filter size", kv_cell_int32(kv_np_lowpass_max + 1)}}))));
  // An even size centres the kernel between pixels: the response to an impulse is mirror-symmetric.
  KiScreenBufferSet(nullptr), KiScreenBufferDestroy(buffer_);
  Buffer(16, 16, [](KtNat32 x, KtNat32 y, KtFloat *p) { p[0] = p[1] = p[2] = x == 8 && y == 8 ? 1.0f : 0.0f; });
  EXPECT_FALSE(KI_FAILED(Run(Make("lowpass filter", {{"filter size", kv_cell_int32(4)}}))));
  const std::vector<KtFloat> even = Pixels();
  KtNat32 x0 = 16, x1 = 0;
  for (KtNat32 x = 0; x < 16; ++x)
    if (even[(8 * 16 + x) * 4] != 0) x0 = std::min(x0, x), x1 = std::max(x1, x);
  ASSERT_EQ(x1 - x0 + 1, 2u);  // offsets (1.5, 0.5) lie past rmax = 1.5: the 2 x 2 centre only
  for (KtNat32 y = x0; y <= x1; ++y)
    for (KtNat32 x = x0; x <= x1; ++x)
      ASSERT_NEAR(even[(y * 16 + x) * 4], even[((x0 + x1 - y) * 16 + (x0 + x1 - x)) * 4], 1e-7);
}

TEST_F(Painterly, StippleDotsOnlyDarkPixelsOverTheHighlight) {
  const KtNat32 W = 64, H = 32;
  Buffer(W, H, [](KtNat32 x, KtNat32, KtFloat *p) { p[0] = p[1] = p[2] = x < 32 ? 0.2f : 0.95f; });
  auto stipple = [&](KtInt32 seed) {
    Run(Make("random stipple", {{"dot count", kv_cell_int32(3000)}, {"dot seed", kv_cell_int32(seed)},
                                {"threshold", kv_cell_float(0.9f)}, {"dot colour", kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0)}}));
    return Pixels();
  };
  const std::vector<KtFloat> a = stipple(5);
  size_t dark = 0;
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      const KtFloat *p = &a[(size_t(y) * W + x) * 4];
      const bool dot = p[0] == 0 && p[1] == 0 && p[2] == 0;
      if (x >= 32) {
        ASSERT_FALSE(dot) << x << "," << y;
      }
      if (!dot) {
        ASSERT_EQ(p[0], 1.0f);  // the highlight times alpha 1
      }
      dark += dot;
    }
  EXPECT_GT(dark, 500u);
  // The same seed from a fresh picture gives the same dots.
  KiScreenBufferSet(nullptr), KiScreenBufferDestroy(buffer_);
  Buffer(W, H, [](KtNat32 x, KtNat32, KtFloat *p) { p[0] = p[1] = p[2] = x < 32 ? 0.2f : 0.95f; });
  EXPECT_EQ(stipple(5), a);
}

// A live background replaces the picture; one already destroyed is diagnosed
// and never read, the highlight standing in.
TEST_F(Painterly, StippleTakesOnlyLiveBackgrounds) {
  Buffer(16, 8, [](KtNat32, KtNat32, KtFloat *p) { p[0] = p[1] = p[2] = 1.0f; });
  KtImage *im = KiKirtImageCreate();
  ASSERT_NE(im, nullptr);
  im->Width = 4, im->Height = 2;
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  for (KtNat32 i = 0; i < 8; ++i) static_cast<unsigned char *>(im->Data)[i / 4 * im->RowOffset + i % 4] = (unsigned char)(30 * i);
  KtNPRBackground *b = KiNPRBackgroundCreate(im, 16, 8, KI_NPR_BACKGROUND_TILED, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(KI_FAILED(Run(Make("random stipple", {{"background", Ptr(b)}}))));
  std::vector<KtFloat> out = Pixels();
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 16; ++x) ASSERT_EQ(out[(y * 16 + x) * 4], KtFloat(30 * ((y % 2) * 4 + x % 4)) * 0.003921569f);
  KiNPRBackgroundDestroy(b);
  KiScreenBufferSet(nullptr), KiScreenBufferDestroy(buffer_);
  Buffer(16, 8, [](KtNat32, KtNat32, KtFloat *p) { p[0] = p[1] = p[2] = 1.0f; });  // white: no dots
  EXPECT_EQ(Run(Make("random stipple", {{"background", Ptr(b)}})) & KI_STATUS_BAD_ARGUMENT, KI_STATUS_BAD_ARGUMENT);
  out = Pixels();
  for (size_t i = 0; i < out.size(); i += 4) ASSERT_EQ(out[i], 1.0f);
}

// With no jitter the cells are the squares of the lattice centred on the
// buffer: away from their borders, pixels take the input at the cell's centre.
TEST_F(Painterly, RandomGridWithoutJitterIsARegularMosaic) {
  const KtNat32 W = 64, H = 48;
  const KtFloat s = 8;
  Buffer(W, H, [](KtNat32 x, KtNat32 y, KtFloat *p) { p[0] = KtFloat(x) / 64, p[1] = KtFloat(y) / 48, p[2] = 0.5f; });
  Run(Make("random grid", {{"size", kv_cell_float(s)}, {"random amplitude", kv_cell_float(0)},
                           {"edge width", kv_cell_float(1)}, {"smooth width", kv_cell_float(0.5f)}}));
  const std::vector<KtFloat> out = Pixels();
  size_t inner = 0, edge = 0;
  for (KtNat32 y = 0; y < H; ++y)
    for (KtNat32 x = 0; x < W; ++x) {
      const double gx = (x - W / 2.0) / s, gy = (y - H / 2.0) / s;
      const double X = std::floor(gx + 0.5), Y = std::floor(gy + 0.5);
      const double border = std::min(0.5 - std::fabs(gx - X), 0.5 - std::fabs(gy - Y)) * s;  // pixels to the border
      const KtFloat *p = &out[(size_t(y) * W + x) * 4];
      if (border > 1.5) {
        const double cx = std::clamp(std::trunc(X * s + W / 2.0), 0.0, W - 1.0), cy = std::clamp(std::trunc(Y * s + H / 2.0), 0.0, H - 1.0);
        ASSERT_NEAR(p[0], cx / 64, 1e-6) << x << "," << y;
        ASSERT_NEAR(p[1], cy / 48, 1e-6) << x << "," << y;
        ++inner;
      } else if (border < 0.2) {
        ASSERT_LT(p[0] + p[1], 0.35f) << x << "," << y;  // the black edge, nearly
        ++edge;
      }
    }
  EXPECT_GT(inner, W * H / 3);
  EXPECT_GT(edge, 100u);
  // One row: progress divides by no zero, and the row is drawn.
  const KtNat32 one[4] = {0, W - 1, 5, 5};
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, one), 0u);
  EXPECT_FALSE(KI_FAILED(Run(Make("random grid", {}))));
}

// One mark lands where the shared generator's first two draws for the seed
// put it; its disc is one pixel, a plus, or a 5 x 5 square without corners.
TEST_F(Painterly, PaintingDabsDiscsOfTheStatedShapes) {
  const KtNat32 S = 101;
  Buffer(S, S, [](KtNat32, KtNat32, KtFloat *p) { p[0] = 1, p[1] = 0, p[2] = 0; });
  KtRandomGenerator g = KiRandomGeneratorCreate();
  ASSERT_NE(g, nullptr);
  KtInt32 seed = 0;
  long cx = 0, cy = 0;
  do {
    KiRandomGeneratorInitialise(++seed, g);
    cx = long(std::floor(S * KiRandomGeneratorFloat(g))), cy = long(std::floor(S * KiRandomGeneratorFloat(g)));
  } while (cx < 3 || cy < 3 || cx > long(S) - 4 || cy > long(S) - 4);
  KiRandomGeneratorDestroy(g);
  for (KtFloat size : {0.5f, 1.5f, 2.0f}) {
    KtShader paint = Make("painting", {{"mark size", kv_cell_float(size)}, {"mark count", kv_cell_int32(1)},
                                       {"mark seed", kv_cell_int32(seed)}, {"use z", kv_cell_boolean(KI_FALSE)}});
    std::vector<KtFloat> first;
    for (int run = 0; run < 2; ++run) {
      Run(paint);
      const std::vector<KtFloat> out = Pixels();
      if (run == 1) {
        EXPECT_EQ(out, first);  // the same instance again paints the same
      }
      first = out;
      for (size_t i = 0; i < out.size(); i += 4) {
        const long dx = long(i / 4 % S) - cx, dy = long(i / 4 / S) - cy;
        const bool in = size < 1   ? dx == 0 && dy == 0
                        : size < 2 ? std::abs(dx) + std::abs(dy) <= 1
                                   : std::abs(dx) <= 2 && std::abs(dy) <= 2 && !(std::abs(dx) == 2 && std::abs(dy) == 2);
        ASSERT_EQ(out[i + 1] == 0, in) << "mark size " << size << " at " << dx << "," << dy;
      }
    }
  }
}

}  // namespace
