// Area samples against OpenImageIO's texture system, a peer nobody here
// wrote, on the same PNG: over a family of square footprints at random
// places, the mean colour of the family, the spread of the answers
// falling as the footprint grows (the blur a mip level or a box gives),
// and the answers following each other place by place. The two differ in
// filter (box sums or trilinear mip levels) and in texel centres by half
// a texel, so means and trends are compared, not bits.
#if VELUM_TEST_OIIO
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kishader/aa_fixture.h"
#include "kishader/texture/texture_private.h"
#include "ki/shading_texture.h"
#include "support/files_support.h"

namespace {

constexpr int kSide = 128, kPlaces = 256;

class TexturePeerTest : public kishader_test::AATest {
 protected:
  void SetUp() override {
    AATest::SetUp();
    a_ = KiAAContextGetShadingContext(KI_AA_RAY_BAKING);
    ASSERT_NE(a_, nullptr);
    g->ds = g->dt = 1.0f;
    // A smooth pattern under texel noise, written as an 8-bit RGB PNG by
    // the peer and read back from the file for both sides.
    std::vector<KtNat8> made(size_t(kSide) * kSide * 3);
    uint64_t x = 5;
    for (int y = 0; y < kSide; ++y)
      for (int i = 0; i < kSide; ++i)
        for (int k = 0; k < 3; ++k) {
          const double wave = 70 * std::sin(6.283185307179586 * (k + 2) * i / kSide) *
                              std::cos(6.283185307179586 * (3 - k) * y / kSide);
          const double noise = double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 40) / 255 - 0.5;
          made[(size_t(y) * kSide + i) * 3 + k] = KtNat8(std::lround(128 + wave + 80 * noise));
        }
    file_ = folder_ / "peer.png";
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(file_);
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(file_, OIIO::ImageSpec(kSide, kSide, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, made.data()));
    ASSERT_TRUE(out->close());
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(file_);
    ASSERT_TRUE(in);
    pixels_.resize(made.size());
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels_.data()));
    in->close();
    system_ = Peer();
    ASSERT_NE(system_, nullptr);
  }
  // One peer for the process: the library's destroy deletes its system
  // through another type than it made it with (a new-delete mismatch that
  // AddressSanitizer stops on), so it is kept, reachable, instead.
  static OIIO::TextureSystem *Peer() {
    static OIIO::TextureSystem *const peer = [] {
      OIIO::TextureSystem *ts = OIIO::TextureSystem::create(false);
      if (ts) ts->attribute("automip", 1);  // the PNG is not tiled: the peer builds its own levels
      return ts;
    }();
    return peer;
  }
  void TearDown() override {
    if (system_) system_->invalidate_all(true);  // the file goes with the folder
    Set()->ray_kind = KI_AA_RAY_NONE;
    AATest::TearDown();
  }
  // Ours and the peer's answers at the same places for square footprints
  // `texels` wide, under the anti-aliasing mode given.
  void Answers(KtNat32 mode, double texels, std::vector<double> &ours, std::vector<double> &peer) {
    Mode(mode);
    Set()->ray_kind = KI_AA_RAY_BAKING;
    KtTexture *t = kv_si_create_texture_map(0, nullptr, pixels_.data(), 2, 3, 24, kSide, kSide, 0, 1.0, nullptr, 0,
                                            nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    OIIO::TextureOpt o;
    o.swrap = o.twrap = OIIO::TextureOpt::WrapPeriodic;
    o.mipmode = OIIO::TextureOpt::MipModeTrilinear;
    o.interpmode = OIIO::TextureOpt::InterpBilinear;
    const OIIO::ustring name(file_);
    const float w = float(texels / kSide);
    uint64_t x = 77;
    auto next = [&] { return float(double((x = (0x5DEECE66Dull * x + 0xB) & ((1ull << 48) - 1)) >> 17) / 2147483648.0); };
    ours.clear(), peer.clear();
    for (int i = 0; i < kPlaces; ++i) {
      const float s = next(), u = next();
      g->s = s, g->t = u;
      KtData cell{};
      cell.type = KI_TYPE_FLOAT;
      cell.value.f32 = w;
      ASSERT_EQ(KiAAContextSTSetArg(a_, KI_AA_ST_ARG_S_WIDTH, &cell), 0u);
      ASSERT_EQ(KiAAContextSTSetArg(a_, KI_AA_ST_ARG_T_WIDTH, &cell), 0u);
      KtFloat v[3] = {-1, -1, -1};
      ASSERT_EQ(KiTextureSampleArea(v, 3, t), 0u);
      float p[3] = {-1, -1, -1};
      ASSERT_TRUE(system_->texture(name, o, s, u, w, 0, 0, w, 3, p)) << system_->geterror();
      for (int k = 0; k < 3; ++k) ours.push_back(v[k]), peer.push_back(p[k]);
    }
    EXPECT_EQ(kv_si_destroy_texture_map(t, 0), 0u);
  }
  static double Mean(const std::vector<double> &v) {
    double s = 0;
    for (double x : v) s += x;
    return s / double(v.size());
  }
  static double Spread(const std::vector<double> &v) {
    const double m = Mean(v);
    double s = 0;
    for (double x : v) s += (x - m) * (x - m);
    return std::sqrt(s / double(v.size()));
  }
  static double Correlation(const std::vector<double> &a, const std::vector<double> &b) {
    const double ma = Mean(a), mb = Mean(b);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i)
      ab += (a[i] - ma) * (b[i] - mb), aa += (a[i] - ma) * (a[i] - ma), bb += (b[i] - mb) * (b[i] - mb);
    return ab / std::sqrt(aa * bb);
  }
  KtAAContext *a_ = nullptr;
  velum_test::ScratchFolder folder_;
  std::string file_;
  std::vector<KtNat8> pixels_;
  OIIO::TextureSystem *system_ = nullptr;
};

// Summed-area boxes (0xF7F) and mip-map squares (0xF7E) against the
// peer's trilinear lookups, footprints 2 to 32 texels wide:
// - family means within 3/255 (8-bit levels truncate each halving, about
//   0.4/255 a level, so the mip means sit a little low);
// - the spreads fall with the footprint on both sides; the mip spreads
//   stay within 20% of the peer's at every width, which a level chosen one
//   off would break (it halves or doubles the surviving pattern); a box
//   blurs less than the peer's trilinear tent, so the box spreads lie
//   between the peer's and twice it;
// - place by place the answers follow each other (correlation above 0.9)
//   while the footprint is small beside the half-texel offset of the
//   levels read.
TEST_F(TexturePeerTest, FootprintFamiliesAgreeInMeanSpreadAndTrend) {
  for (KtNat32 mode : {0xF7Fu, 0xF7Eu}) {
    const bool box = mode & 1;
    double last_ours = 1e9, last_peer = 1e9;
    for (double texels : {2.0, 4.0, 8.0, 16.0, 32.0}) {
      std::vector<double> ours, peer;
      ASSERT_NO_FATAL_FAILURE(Answers(mode, texels, ours, peer));
      const double so = Spread(ours), sp = Spread(peer), r = Correlation(ours, peer);
      SCOPED_TRACE(testing::Message() << std::hex << mode << std::dec << " width " << texels << ": spread " << so
                                      << " / " << sp << ", correlation " << r);
      EXPECT_NEAR(Mean(ours), Mean(peer), 3.0 / 255);
      if (box) {
        EXPECT_GT(so, 0.97 * sp);
        EXPECT_LT(so, 2.0 * sp);
      } else {
        EXPECT_NEAR(so / sp, 1.0, 0.2);
      }
      EXPECT_LT(so, last_ours);
      EXPECT_LT(sp, last_peer);
      if (texels <= 4) {
        EXPECT_GT(r, 0.9);
      }
      last_ours = so, last_peer = sp;
    }
  }
}

}  // namespace
#endif
