// Coverage masks: the edge table against the sampling rule, the fold of a
// polygon's segments against shapely's point-in-polygon on random cases,
// areas and the shading sample of partial fragments.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "render/advanced/advanced_fixture.h"

namespace {

using advanced_test::AdvancedTest;

class MaskTest : public AdvancedTest {
 protected:
  KtCoverageMask Entry(int a, int b) const { return v_->mask_table[a * 45 + b]; }
  // Folds segments (1/256 pixel, relative to the pixel) into a fresh polygon
  // at pixel (px, py); answers the last fold's result.
  KtInt32 Fold(KtABufferPolygon &p, std::vector<KtABufferEdge> &edges, const std::vector<std::array<int, 4>> &segments,
               bool lower_left_inside, int px = 3, int py = 2) {
    std::memset(&p, 0, sizeof p);
    p.common.outside = lower_left_inside ? 0 : 1;
    p.crossing_edges = KtInt32(segments.size());
    edges.assign(segments.size(), KtABufferEdge{});
    KtInt32 answer = 0;
    for (size_t k = 0; k < segments.size(); ++k) {
      KtABufferEdge &e = edges[k];
      e.common.polygon = &p.common;
      e.common.x = segments[k][0] + px * 256, e.common.y = segments[k][1] + py * 256;
      e.end_x = segments[k][2] + px * 256, e.end_y = segments[k][3] + py * 256;
      answer = kv_ar_fragment_edge(px, py, &e);
    }
    return answer;
  }
};

TEST_F(MaskTest, TableEntriesFollowTheSamplingRule) {
  EXPECT_EQ(Entry(0, 36), 0xFFFFFFFFu);  // the whole left border
  EXPECT_EQ(Entry(36, 0), 0xFFFFFFFFu);
  EXPECT_EQ(Entry(4, 40), 0x0F0F0F0Fu);  // u = 0.5 top to bottom: a sample on it is left
  EXPECT_EQ(Entry(0, 8), 0u);            // level
  EXPECT_EQ(Entry(9, 17), 0u);           // level inside
  EXPECT_EQ(Entry(9, 18), 0x00FF0000u);  // one row of the left border
  EXPECT_EQ(Entry(8, 44), 0u);           // the right border: nothing to its right
  EXPECT_EQ(Entry(4, 22), 0x0F0F0000u);  // u = 0.5, upper half only
  for (int a = 0; a < 45; ++a)
    for (int b = 0; b < 45; ++b) ASSERT_EQ(Entry(a, b), Entry(b, a)) << a << " " << b;
  // A diagonal: the samples right of the line u = v from the top-left to the
  // bottom-right corner, worked out by hand (u = v/1: the row r sample is at
  // v = 0.125 + 0.25 r, set where 0.0625 + 0.125 c > v).
  KtCoverageMask diagonal = 0;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c)
      if (0.0625 + 0.125 * c > 0.125 + 0.25 * r) diagonal |= 1u << (31 - (8 * r + c));
  EXPECT_EQ(Entry(0, 44), diagonal);
}

TEST_F(MaskTest, AreasCountSamples) {
  struct {
    KtCoverageMask mask;
    KtFloat area;
  } cases[] = {{0, 0}, {0xFFFFFFFFu, 1.0f}, {0xF0F0F0F0u, 0.5f}, {0x00000001u, 0.03125f}, {0x80000001u, 0.0625f}};
  for (const auto &c : cases) {
    KtFloat a = -1;
    kv_ar_areaof(&a, c.mask);
    EXPECT_EQ(a, c.area) << std::hex << c.mask;
  }
}

TEST_F(MaskTest, LeftHalfIsClosedByTheBorder) {
  KtABufferPolygon p;
  std::vector<KtABufferEdge> e;
  // A polygon covering the left half and everything to the left: one
  // vertical edge through u = 0.5, the lower-left corner inside.
  EXPECT_EQ(Fold(p, e, {{128, 0, 128, 256}}, true), 1);
  EXPECT_EQ(p.mask, 0xF0F0F0F0u);
  KtFloat a;
  kv_ar_areaof(&a, p.mask);
  EXPECT_EQ(a, 0.5f);
  // An edge along the left border into the lower-left corner: the polygon
  // left of it covers no sample.
  EXPECT_EQ(Fold(p, e, {{0, 250, 0, 256}}, true), 0);
  EXPECT_EQ(p.mask, 0u);
  // The right half: the same edge, the corner outside.
  EXPECT_EQ(Fold(p, e, {{128, 0, 128, 256}}, false), 1);
  EXPECT_EQ(p.mask, 0x0F0F0F0Fu);
}

TEST_F(MaskTest, FoldedMasksMatchShapely) {
  std::ifstream in(VELUM_ADVANCED_CASES);
  ASSERT_TRUE(in) << VELUM_ADVANCED_CASES << " (made by masks_cases.py)";
  std::string line;
  int cases = 0, wrong = 0;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    int inside = 0, n = 0;
    s >> inside >> n;
    std::vector<std::array<int, 4>> segments(static_cast<size_t>(n));
    for (auto &g : segments) s >> g[0] >> g[1] >> g[2] >> g[3];
    std::string mask_text, care_text;
    s >> mask_text >> care_text;
    const KtCoverageMask expected = KtCoverageMask(std::stoul(mask_text, nullptr, 16));
    const KtCoverageMask care = KtCoverageMask(std::stoul(care_text, nullptr, 16));
    KtABufferPolygon p;
    std::vector<KtABufferEdge> e;
    const KtInt32 answer = Fold(p, e, segments, inside != 0);
    ++cases;
    if ((p.mask & care) != (expected & care) || answer != (p.mask != 0)) {
      if (++wrong <= 5)
        ADD_FAILURE() << line << "\n got " << std::hex << p.mask << " answer " << answer;
    }
  }
  EXPECT_EQ(cases, 10000);
  EXPECT_EQ(wrong, 0);
}

TEST_F(MaskTest, PartialFragmentSamples) {
  struct {
    KtCoverageMask mask;
    KtFloat u, v;
  } cases[] = {
      {0x00000001u, 0.9375f, 0.875f},  // the lower-right sample alone: its centre
      {0x80000000u, 0.0625f, 0.125f},  // the upper-left sample alone
      {0xFFFFFFFFu, 0.375f + 0.125f, 0.25f + 0.25f},  // full: the centre quad, code 15
      {0x00100000u, 0.375f + 0.0625f, 0.25f + 0.125f},  // row 1 column 3: code 8 of pair (3, 4)
  };
  for (const auto &c : cases) {
    KtABufferPolygon p{};
    p.mask = c.mask;
    KtFloat u = -1, w = -1;
    KtInt32 upper = -1;
    kv_ar_fragment_sample(&p, &upper, &u, &w);
    EXPECT_EQ(u, c.u) << std::hex << c.mask;
    EXPECT_EQ(w, c.v) << std::hex << c.mask;
  }
}

TEST_F(MaskTest, DepthRangeTakesTheInsideCorners) {
  KtABufferPolygon p;
  std::vector<KtABufferEdge> e;
  // Right half of a polygon whose depth grows by 100 a pixel across and
  // by 40 a scan line down; the edge's ends at depths 1000 and 1000.
  std::memset(&p, 0, sizeof p);
  p.common.outside = 1;
  p.common.depth_dx = 100, p.common.depth_dy = 40;
  p.crossing_edges = 1;
  KtABufferEdge edge{};
  edge.common.polygon = &p.common;
  edge.common.x = 128, edge.common.y = 0, edge.common.depth = 1000;
  edge.end_x = 128, edge.end_y = 256, edge.end_depth = 1000;
  ASSERT_EQ(kv_ar_fragment_edge(0, 0, &edge), 1);
  // Lower-left corner from the start point: 1000 - 50 + 40 = 990 (outside);
  // lower-right 1090 and upper-right 1050 are inside.
  EXPECT_EQ(p.min_depth, 1000);
  EXPECT_EQ(p.max_depth, 1090);
}

}  // namespace
