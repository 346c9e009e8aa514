// "wrapped roof shingles": the record its uniforms entry derives (against
// the arguments' formulas written out here in double precision), the
// height field against closed forms of the roof's geometry (a tile rises
// at the tile angle from the start height; the layout repeats by a tile
// along s and by a row with its shift along t, negative coordinates
// alike), the lower-edge chamfer's profile, the edge profiles, the tiles
// of the rows before and after that show over and through a row, the
// grain of the tile's lattice indices, far-off points, and the shaded
// normal, tilted by the tile angle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cobalt_fixture.h"
#include "ki/cobalt_ids.h"
#include "ki/shading.h"
#include "ki/shading_utilities.h"
#include "shaders/cobalt/pattern/roof_shingles.h"

namespace roof_shingles_test {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = 0.017453292519943295;

class RoofShinglesTest : public cobalt_test::CobaltShadersTest {
 protected:
  void SetUp() override {
    CobaltShadersTest::SetUp();
    shader_ = Make(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
    ASSERT_NE(shader_, nullptr);
  }
  // The record after a reset with the given arguments.
  const KtKawaraData &Reset(std::initializer_list<std::pair<const char *, KtFloat>> args, KtNat32 pattern = 1) {
    for (auto [name, v] : args) SetFloat(shader_, name, v);
    Set(shader_, "pattern", kv_cell_word(KI_TYPE_ENUM, pattern));
    EXPECT_EQ(KiShaderReset(shader_), 0u);
    const auto *r = static_cast<const KtKawaraData *>(KvShaderGetData(shader_)->uniforms[0].value.ptr);
    EXPECT_NE(r, nullptr);
    return r ? *r : empty_;
  }
  double H(const KtKawaraData &r, double s, double t) { return kawara_st_func(s, t, const_cast<KtKawaraData *>(&r)); }
  const KtFloat *Uniform(int slot) { return KvShaderGetData(shader_)->uniforms[slot].value.f; }
  KtShader shader_ = nullptr;
  KtKawaraData empty_{};
};

// No grain, no length variation: plain tiles.
constexpr std::pair<const char *, KtFloat> kPlain[] = {{"grain amplitude", 0}, {"vertical offset variation", 0}};

// Every field from the arguments as the formulas give them, for a varied
// set and for the clamps at scale 0 and full overlap; the GPU uniforms are
// the record's fields in their slots.
TEST_F(RoofShinglesTest, RecordFollowsTheArguments) {
  struct Args {
    double scale, width, height, offset_variation, thickness, angle, overlap, row_offset, grain, hs, vs, threshold,
        side, bottom;
    KtNat32 pattern;
  };
  for (const Args &a : {Args{2, 0.3, 0.2, 0.4, 0.02, 30, 0.25, 0.3, 0.5, 0.02, 0.05, 0.6, 0.01, 0.02, 3},
                        Args{0, 0.24, 0.165, 0, 0.015, 10, 1, 0.5, 0.1, 0, 0.03, 0.5, 0.005, 0.005, 4}}) {
    SCOPED_TRACE(a.scale);
    const KtKawaraData &r =
        Reset({{"scale", KtFloat(a.scale)}, {"tile width", KtFloat(a.width)}, {"tile height", KtFloat(a.height)},
               {"vertical offset variation", KtFloat(a.offset_variation)}, {"tile thickness", KtFloat(a.thickness)},
               {"tile angle", KtFloat(a.angle)}, {"overlap area", KtFloat(a.overlap)}, {"row offset", KtFloat(a.row_offset)},
               {"grain amplitude", KtFloat(a.grain)}, {"grains horizontal scale", KtFloat(a.hs)},
               {"grains vertical scale", KtFloat(a.vs)}, {"grains threshold", KtFloat(a.threshold)},
               {"side chamfer", KtFloat(a.side)}, {"bottom chamfer", KtFloat(a.bottom)}},
              a.pattern);
    const double c = a.scale > 1e-4 ? a.scale : 1e-4, L = std::max(c * a.height, 1e-6), T = std::max(c * a.thickness, 1e-6);
    const double an = a.angle * kDegree, Bc = std::max(c * a.bottom, 1e-6), C = std::max(c * a.side, 1e-6);
    const double W = std::max(c * a.width, 1e-4), Hr = std::max((1 - a.overlap) * L * std::cos(an), 1e-4);
    const double inverse = a.scale < 1e-4 ? 1e4 : 1 / a.scale, b = std::atan(T / Bc), J = T / std::sin(b);
    const double fs = a.hs > 1e-6 ? 1 / a.hs : 1e6, ft = a.vs > 1e-6 ? 1 / a.vs : 1e6, Y = W * std::cos(an) / 3;
    const double R = 0.03 * W / 3, rise_end = R + 0.541 * W / 3;
    const double want[48] = {c, a.offset_variation, a.row_offset, c * a.grain * 0.01, fs, ft, a.threshold, C, Bc, W, Hr,
                             1 / W, 1 / Hr, L * a.overlap * std::sin(an), L * std::sin(an), a.offset_variation * Hr,
                             a.row_offset * W, C, W - C, T / 2, J * std::cos(b - an), J,
                             J * std::cos(kPi / 2 - b + an), L * std::sin(an) * (1 - a.overlap), inverse * fs,
                             inverse * ft, W / 8, 3 * W / 8, 5 * W / 8, 7 * W / 8,
                             a.height / 0.165 * (a.scale > 1e-4 ? a.scale * 0.01 : 1e-6), 0.503 * W / 3, 0.403 * W / 3,
                             0.094 * W / 3, 0.1 * W * std::cos(an) / 3, 0.906 * W / 3, R, 0.541 * W / 3, 0.399 * W / 3,
                             R * R, 0.289 * Y, 0.186 * Y, 0.103 * Y, 0.227 * Y, 0.062 * Y, rise_end,
                             rise_end + 0.399 * W / 3, 2 * std::atan(kPi)};
    const auto *field = reinterpret_cast<const KtFloat *>(&r);
    for (int i = 0; i < 48; ++i)
      EXPECT_NEAR(field[i], want[i], 2e-6 * std::fabs(want[i]) + 1e-12) << "field " << i + 1;
    EXPECT_FLOAT_EQ(Uniform(1)[0], KtFloat(inverse));
    // Param1 ... Param11 (no Param3) and the pattern as a literal.
    const KtFloat gpu[10][4] = {{r.grain_amplitude, r.grain_threshold, r.grain_s_step, r.grain_t_step},
                                {r.width, r.row_height, r.inverse_width, r.inverse_row_height},
                                {r.vertical_offset, r.row_shift, r.side_chamfer, r.width_less_chamfer},
                                {r.half_thickness, r.bottom_chamfer_length, r.bottom_chamfer_drop, r.slope},
                                {r.saw_fall_start, r.saw_rise_end, r.saw_fall, r.saw_tooth_height},
                                {KtFloat(a.scale > 1e-4 ? a.scale * 0.003 : 3e-7), r.castellation_depth, 0, 0},
                                {r.corner_radius, r.soft_rise_length, r.soft_fall_length, r.corner_radius_squared},
                                {r.soft_rise_base, r.soft_rise_span, r.soft_fall_base, r.soft_fall_span},
                                {r.soft_rise_end, r.soft_fall_end, r.soft_tooth_depth, r.arctangent_span},
                                {r.castellation[0], r.castellation[1], r.castellation[2], r.castellation[3]}};
    for (int i = 0; i < 10; ++i)
      for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(Uniform(2 + i)[k], gpu[i][k]) << "slot " << 2 + i << "." << k;
    EXPECT_EQ(Uniform(12)[0], KtFloat(a.pattern));
  }
  EXPECT_EQ(KvShaderGetData(shader_)->flags[7] & KI_COBALT_ROOF_SHINGLES_LOADED_FLAGS,
            KI_COBALT_ROOF_SHINGLES_LOADED_FLAGS);
}

// Away from the chamfers a tile is a plane rising at the tile angle from
// the start height L o sin a at its upper end; the layout repeats by a
// tile width along s and by a row, shifted, along t, on both sides of 0;
// far-off points stay numbers and a point that is none gives 0.
TEST_F(RoofShinglesTest, TilesRiseAtTheTileAngleAndRepeat) {
  const KtKawaraData &r = Reset({kPlain[0], kPlain[1], {"tile angle", 20}, {"overlap area", 0.3f}});
  const double W = 0.24, a = 20 * kDegree, Hr = 0.7 * 0.165 * std::cos(a), N = 0.165 * 0.3 * std::sin(a);
  const double shift = 0.5 * W;
  for (double t_rel : {0.02, 0.05, 0.08}) {
    const double want = N + t_rel * std::tan(a);
    for (auto [s, row] : {std::pair{0.1, 0}, {0.37, 3}, {-0.4, -2}, {-5.11, 7}})
      EXPECT_NEAR(H(r, s, row * Hr + t_rel), want, 1e-6) << s << " row " << row << " " << t_rel;
  }
  for (auto [s, t] : {std::pair{0.05, 0.03}, {0.21, 0.09}, {-0.33, -0.71}, {3.1, 11.2}})
    for (int k : {-3, 1, 4}) {
      EXPECT_NEAR(H(r, s + k * W, t), H(r, s, t), 2e-6) << s << " " << t << " + " << k << " tiles";
      EXPECT_NEAR(H(r, s - k * shift, t + k * Hr), H(r, s, t), 2e-6) << s << " " << t << " + " << k << " rows";
    }
  for (double far : {1e12, -3e15, 1e300, -1e308}) {
    EXPECT_TRUE(std::isfinite(H(r, far, 0.5))) << far;
    EXPECT_TRUE(std::isfinite(H(r, 0.5, far))) << far;
  }
  EXPECT_EQ(H(r, std::numeric_limits<double>::quiet_NaN(), 0.1), 0);
  EXPECT_EQ(H(r, 0.1, std::numeric_limits<double>::infinity()), 0);
  // A layout that is no number (stored arguments past any range) gives 0
  // too: its lattice indices would be none.
  for (KtFloat KtKawaraData::*field : {&KtKawaraData::width, &KtKawaraData::row_height, &KtKawaraData::row_shift})
    for (KtFloat bad : {std::numeric_limits<KtFloat>::quiet_NaN(), std::numeric_limits<KtFloat>::infinity()}) {
      KtKawaraData broken = r;
      broken.*field = bad;
      EXPECT_EQ(H(broken, 0.1, 0.05), 0);
    }
}

// The lower edge's profile over its chamfer length Lb: a sine from the
// tile below up to the tile, pulled to a line near the edge, meeting the
// tile below at the edge; the side chamfer lowers the tile by half the
// thickness times the smooth step.
TEST_F(RoofShinglesTest, ChamfersMeetTheTileBelow) {
  const KtKawaraData &r = Reset({kPlain[0], kPlain[1]});
  const double Hr = r.row_height, Lb = r.bottom_chamfer_length, N = r.start_height, slope = r.slope;
  const double s = r.width / 2;
  auto sine = [&](double top, double diff, double d) { return top + diff * std::sin(d * kPi / 3 / Lb + kPi / 6); };
  for (double f : {0.05, 0.1, 0.2, 0.3, 0.4, 0.7, 1.0, 1.5}) {
    const double dist = f * Lb, k = Hr - dist, top = N, base = slope * k / Hr + N, diff = base - top;
    const double p = top + diff * std::sin(0.3 * kPi), l = top + (p - top) * dist / (0.4 * Lb);
    double want;
    if (dist >= Lb) want = base;
    else if (dist >= 0.4 * Lb) want = sine(top, diff, dist);
    else if (dist >= 0.2 * Lb) want = sine(top, diff, dist) * (dist - 0.2 * Lb) / (0.2 * Lb) + l * (1 - (dist - 0.2 * Lb) / (0.2 * Lb));
    else want = l * dist / (0.2 * Lb) + (top + 0.2 * diff * KiSmoothStep(0, 0.4 * Lb, dist)) * (1 - dist / (0.2 * Lb));
    EXPECT_NEAR(H(r, s, k), want, 1e-6) << f << " Lb from the edge";
  }
  EXPECT_NEAR(H(r, s, Hr - 1e-7), N, 1e-5) << "at the edge, the tile below";
  for (double f : {0.2, 0.4}) EXPECT_NEAR(H(r, s, Hr - f * Lb - 1e-6), H(r, s, Hr - f * Lb + 1e-6), 1e-4) << f;
  const double k = Hr / 2, base = slope * k / Hr + N;
  EXPECT_NEAR(H(r, r.side_chamfer / 2, k), base - 0.5 * r.half_thickness, 1e-6);
  EXPECT_NEAR(H(r, r.width - r.side_chamfer / 4, k), base - KiSmoothStep(0, 1, 0.75) * r.half_thickness, 1e-6);
}

// The four profiles: where each puts the lower edge across a tile, and
// that a castellation leaves the points behind it off the tile.
TEST_F(RoofShinglesTest, EdgeProfilesAgainstTheirClosedForms) {
  const double len = 0.2, W = 0.24, angle = 10 * kDegree;
  struct Case {
    KtNat32 pattern;
    double s, edge;  // s within the tile; the edge along t there
    bool set_back;   // points past the edge are off the tile
  };
  const double tooth = 0.1 * W * std::cos(angle) / 3, p = W / 3, Y = W * std::cos(angle) / 3, R = 0.03 * p;
  const double rise_end = R + 0.541 * p, fall_end = rise_end + 0.399 * p, depth = 0.01;
  for (const Case &c : {Case{1, 0.1, len, false}, Case{2, W / 4, len - depth, true}, Case{2, W / 2, len, false}, Case{2, 0.8 * W, len - depth, true},
                        Case{2, 0.95 * W, len, false},
                        Case{3, 0.25 * 0.503 * p, len - tooth + 0.25 * tooth, true}, Case{3, 0.7 * p, len, true},
                        Case{3, p + 0.953 * p, len - tooth + 0.5 * tooth, true}, Case{4, 0, len - 0.289 * Y, true},
                        Case{4, 2 * p + R + 0.5 * 0.541 * p, len - 0.289 * Y + 0.186 * Y + 0.5 * 0.103 * Y, true},
                        Case{4, rise_end + 0.399 * p / 3, len - 0.289 * Y + 0.227 * Y + 0.062 * Y * std::sin(kPi / 3), true},
                        Case{4, fall_end + (p - fall_end) / 2,
                             len - 0.289 * Y + R - std::sqrt(R * R - (p - fall_end) * (p - fall_end) / 4), true}}) {
    SCOPED_TRACE(testing::Message() << "pattern " << c.pattern << " at " << c.s);
    const KtKawaraData &r = Reset({}, c.pattern);
    KtFloat d = -1;
    ASSERT_EQ(r.classifier(KtFloat(c.s), 0.05f, KtFloat(W), KtFloat(len), &d, &r), 1);
    EXPECT_NEAR(d, c.edge - 0.05, 2e-6);
    d = -1;
    if (!c.set_back) {
      EXPECT_EQ(r.classifier(KtFloat(c.s), KtFloat(len + 1e-4), KtFloat(W), KtFloat(len), &d, &r), 1) << "always on";
    } else {
      EXPECT_EQ(r.classifier(KtFloat(c.s), KtFloat(c.edge + 1e-4), KtFloat(W), KtFloat(len), &d, &r), 2);
      EXPECT_EQ(d, -1) << "the distance is left alone off the tile";
    }
  }
}

// In a castellation's gap the next row's tile shows: its height is that
// tile's plane at t - (row + 1) H (before its own start, under this row);
// with castellations deeper than a row nothing is there at all.
TEST_F(RoofShinglesTest, NextRowShowsThroughTheCastellations) {
  const KtKawaraData &r = Reset({kPlain[0], kPlain[1]}, 2);
  const double Hr = r.row_height, depth = r.castellation_depth, W = r.width;
  for (int row : {0, 2, -3}) {
    const double t = row * Hr + Hr - depth / 2, s = 0.25 * W - row * r.row_shift;
    const double t_next = t - (row + 1) * Hr;
    EXPECT_NEAR(H(r, s, t), r.start_height + r.slope * t_next / Hr, 1e-6) << row;
    EXPECT_NEAR(H(r, s + W / 4, t), r.start_height + r.slope * (Hr - depth / 2) / Hr, 2e-3)
        << "beside the gap: this row's tile, near its edge";
  }
  const KtKawaraData &deep = Reset({kPlain[0], kPlain[1], {"overlap area", 0.99f}}, 2);
  ASSERT_GT(deep.castellation_depth, 2 * deep.row_height);
  for (double f : {0.1, 0.5, 0.9}) EXPECT_EQ(H(deep, 0.25 * deep.width, f * deep.row_height), 0) << f;
  EXPECT_GT(H(deep, 0.5 * deep.width, 0.5 * deep.row_height), 0);
}

// A tile longer than its row by |sin(column) cos(row)| times the variation
// reaches over the next row's start: points there are on it, higher than
// any of the row's own tile at its start.
TEST_F(RoofShinglesTest, PreviousRowReachesOver) {
  const KtKawaraData &r = Reset({kPlain[0], {"vertical offset variation", 1}});
  const double Hr = r.row_height, W = r.width;
  // Row 0 at s = 2.75 W: the row before (shifted back by W / 2) has its tile 2 there.
  const double reach = std::fabs(std::sin(2.0) * std::cos(-1.0)) * Hr;
  ASSERT_GT(reach, 0.4 * Hr);
  const double t = 0.1 * Hr;
  EXPECT_NEAR(H(r, 2.75 * W, t), r.start_height + r.slope * (t + Hr) / Hr, 1e-6);
  // Past the reach (the row before's index, not the row's, sets it): row 0's own tile.
  const double t2 = reach + 0.1 * Hr;
  ASSERT_LT(t2, std::fabs(std::sin(2.0)) * Hr);
  EXPECT_NEAR(H(r, 2.75 * W, t2), r.start_height + r.slope * t2 / Hr, 1e-6);
  Reset({kPlain[0], {"vertical offset variation", 0}});
  EXPECT_NEAR(H(r, 2.75 * W, t), r.start_height + r.slope * t / Hr, 1e-6) << "no variation: the row's own tile";
}

// On the flat of a tile the grain lowers it by the noise at the tile's
// lattice offsets (241.55 and 118.8 for index 0) plus its steps, when the
// noise passes the threshold.
TEST_F(RoofShinglesTest, GrainFollowsTheNoiseOfTheTileIndices) {
  const KtKawaraData &r = Reset({kPlain[1], {"grain amplitude", 1}, {"grains threshold", 0}});
  const double Hr = r.row_height, W = r.width, shift = r.row_shift;
  for (auto [column, row] : {std::pair{0, 0}, {3, 2}, {-2, -1}, {0, 4}}) {
    for (double u : {0.3, 0.6}) {
      const double s_rel = u * W, k = 0.4 * Hr;
      const double s = column * W + s_rel - row * shift, t = row * Hr + k;
      const double n = KiNoise2((column ? column * 48.31 : 241.55) + double(r.grain_s_step) * KtFloat(s_rel),
                                (row ? row * 23.76 : 118.8) + double(KtFloat(k)) * r.grain_t_step);
      const double base = r.start_height + r.slope * k / Hr;
      EXPECT_NEAR(H(r, s, t), base - n * r.grain_amplitude, 1e-6) << column << " " << row << " " << u;
    }
  }
  const KtKawaraData &high = Reset({{"grains threshold", 1}});
  EXPECT_NEAR(H(high, 0.4 * W, 0.4 * Hr), high.start_height + high.slope * 0.4, 1e-6) << "under the threshold: none";
}

// The shaded normal of a tile's flat is the surface normal tilted by the
// tile angle against t (tiles large enough that the shading module's
// finite-difference step, up to 10^6 here, stays on the flat).
TEST_F(RoofShinglesTest, ShadedNormalTiltsByTheTileAngle) {
  Reset({kPlain[0], kPlain[1], {"scale", 1e8f}, {"tile angle", 25}});
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  g->N = g->N_storage, g->Pw = g->Pw_storage, g->P = g->P_storage;
  g->dPds = g->dPds_storage, g->dPdt = g->dPdt_storage;
  for (int i = 0; i < 3; ++i) {
    g->N[i] = g->Ng[i] = i == 2 ? 1.0f : 0.0f;
    g->dPds[i] = i == 0 ? 1.0f : 0.0f, g->dPdt[i] = i == 1 ? 1.0f : 0.0f;
    g->Pw[i] = g->P[i] = 0;
  }
  g->s = 1e7f, g->t = 5e6f;
  Shade(shader_, *g);
  EXPECT_NEAR(g->N[2], std::cos(25 * kDegree), 1e-4);
  EXPECT_NEAR(g->N[1], -std::sin(25 * kDegree), 1e-4);
  EXPECT_NEAR(g->N[0], 0, 1e-4);
}

}  // namespace roof_shingles_test
