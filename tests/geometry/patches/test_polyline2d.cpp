// Piece-wise lines: points and slopes at, between, before and past their
// breakpoints (walking forward and back), refused creations, the tangent
// filter on a square, regular polygons either side of its 2.56-degree
// threshold and a vanishing segment, and the object-stream form made here
// from its layout (count word, two counted arrays) with crafted forms refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/object_io_types.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "ki/surfaces.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

struct LineHolder {
  KtPieceWiseLine2d *c;
  ~LineHolder() {
    if (c) KvPieceWiseLine2dDestroy(c);
  }
};

using PieceWiseLineTest = PatchesTest;

TEST_F(PieceWiseLineTest, PointsAndSlopesAtBetweenAndPastTheBreakpoints) {
  const KtDouble t[3] = {0, 1, 2}, uv[6] = {0, 0, 1, 0, 1, 1};
  LineHolder h{KvPieceWiseLine2dCreate(3, t, uv)};
  ASSERT_NE(h.c, nullptr);
  ASSERT_NE(KvPieceWiseLine2dClass(), nullptr);
  const KtCurve2dFuncs *f = KvPieceWiseLine2dFuncs();
  EXPECT_EQ(f->copy(h.c), nullptr);
  const struct {
    double t, u, v, du, dv;
  } cases[] = {
      {0.5, 0.5, 0, 1, 0}, {1, 1, 0, 1, 0},     {1.5, 1, 0.5, 0, 1}, {0.5, 0.5, 0, 1, 0},  // back: search restarts
      {0, 0, 0, 1, 0},     {2, 1, 1, 0, 1},     {2.5, 1, 1.5, 0, 1},                        // past the end: last segment
      {-0.5, -0.5, 0, 1, 0},                                                                // before: first segment
  };
  for (const auto &c : cases) {
    KtDouble p[2], d[2], q[2];
    ASSERT_EQ(f->deriv(h.c, c.t, p, d), 0u);
    ASSERT_EQ(f->point(h.c, c.t, q), 0u);
    EXPECT_DOUBLE_EQ(p[0], c.u) << c.t;
    EXPECT_DOUBLE_EQ(p[1], c.v) << c.t;
    EXPECT_DOUBLE_EQ(d[0], c.du) << c.t;
    EXPECT_DOUBLE_EQ(d[1], c.dv) << c.t;
    EXPECT_EQ(q[0], p[0]);
    EXPECT_EQ(q[1], p[1]);
  }
  // a new curve at the freed address is not answered from the old one's cache
  const KtDouble t2[2] = {0, 4}, uv2[4] = {0, 0, 0, 8};
  KvPieceWiseLine2dDestroy(h.c);
  h.c = KvPieceWiseLine2dCreate(2, t2, uv2);
  KtDouble p[2], d[2];
  ASSERT_EQ(f->deriv(h.c, 3, p, d), 0u);
  EXPECT_DOUBLE_EQ(p[1], 6);
  EXPECT_DOUBLE_EQ(d[1], 2);
  // refused: one point, equal or decreasing parameters, NaN
  const KtDouble equal[3] = {0, 1, 1}, down[3] = {0, 2, 1}, nan[3] = {0, std::nan(""), 2};
  EXPECT_EQ(KvPieceWiseLine2dCreate(1, t, uv), nullptr);
  for (const KtDouble *bad : {equal, down, nan}) EXPECT_EQ(KvPieceWiseLine2dCreate(3, bad, uv), nullptr);
  EXPECT_EQ(KvPieceWiseLine2dCreate(3, t, nullptr), nullptr);
}

TEST_F(PieceWiseLineTest, TheFilterKeepsCornersWhereTheTangentTurns) {
  const KtCurve2dFuncs *f = KvPieceWiseLine2dFuncs();
  // polygons: a square and a 64-gon turn by 90 and 5.6 degrees (kept), a 256-gon by 1.4 (dropped)
  for (const auto &[sides, keep] : {std::pair{4, 4u}, std::pair{64, 64u}, std::pair{256, 0u}}) {
    std::vector<double> t, uv;
    for (int i = 0; i <= sides + 1; ++i) {  // mid-side, then the corners, then back to mid-side
      const int k = i == 0 || i == sides + 1 ? 0 : i;
      const double a = 2 * M_PI * (k - 0.5) / sides;
      const double r = i == 0 || i == sides + 1 ? std::cos(M_PI / sides) : 1.0;
      const double ang = i == 0 || i == sides + 1 ? 0.0 : a;
      t.push_back(i);
      uv.insert(uv.end(), {r * std::cos(ang), r * std::sin(ang)});
    }
    LineHolder h{KvPieceWiseLine2dCreate(sides + 2, t.data(), uv.data())};
    ASSERT_NE(h.c, nullptr);
    std::vector<double> candidates(t.begin() + 1, t.end() - 1);
    KtNat32 count = KtNat32(candidates.size());
    KvCheckCurve2dDiscontinuities(h.c, f, sides + 1, 0, &count, candidates.data());  // either order
    EXPECT_EQ(count, keep) << sides;
    for (KtNat32 i = 0; i < count; ++i) EXPECT_EQ(candidates[i], t[i + 1]) << sides;
  }
  // a straight polyline: the candidate goes; a segment of no length: kept
  const KtDouble t[4] = {0, 1, 2, 3}, straight[8] = {0, 0, 1, 1, 2, 2, 3, 3}, stall[8] = {0, 0, 1, 1, 1, 1, 2, 2};
  LineHolder s{KvPieceWiseLine2dCreate(4, t, straight)}, z{KvPieceWiseLine2dCreate(4, t, stall)};
  KtDouble c1[2] = {1, 2}, c2[2] = {1, 2};
  KtNat32 n1 = 2, n2 = 2;
  KvCheckCurve2dDiscontinuities(s.c, f, 0, 3, &n1, c1);
  KvCheckCurve2dDiscontinuities(z.c, f, 0, 3, &n2, c2);
  EXPECT_EQ(n1, 0u);
  EXPECT_EQ(n2, 2u);
}

class PieceWiseLineStreamTest : public PatchesTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_PATCH,
                                    KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
  }
};

std::string Layout(KtNat32 n, const std::vector<double> &t, const std::vector<double> &uv) {
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  auto array = [&](const std::vector<double> &v) {
    KtDataObjectArray a{KtNat32(v.size()), KI_DATA_OBJECT_DOUBLE, const_cast<double *>(v.data())};
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, out), 0u);
  };
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &n, out), 0u);
  array(t);
  array(uv);
  std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  return bytes;
}

KtPieceWiseLine2d *ReadLine(const std::string &bytes) {
  auto *copy = static_cast<char *>(KiAllocate(bytes.size() ? bytes.size() : 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  _KtStream *in = KiStreamOpenMemory(copy, KtNat32(bytes.size()), KI_STREAM_READ);
  auto *c = static_cast<KtPieceWiseLine2d *>(KvPieceWiseLine2dFuncs()->read(in));
  KiStreamClose(in, KI_TRUE);
  return c;
}

TEST_F(PieceWiseLineStreamTest, TheLayoutReadsBackAndCraftedFormsAreRefused) {
  const std::vector<double> t = {0, 0.5, 2}, uv = {0.25, 0, 1, 0.5, 1, 1};
  LineHolder made{ReadLine(Layout(3, t, uv))};
  ASSERT_NE(made.c, nullptr);
  EXPECT_EQ(made.c->npoints, 3);
  EXPECT_EQ(std::vector<double>(made.c->params, made.c->params + 3), t);
  EXPECT_EQ(std::vector<double>(made.c->uv, made.c->uv + 6), uv);
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  ASSERT_EQ(KvPieceWiseLine2dFuncs()->write(made.c, out), 0u);
  const std::string ours(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  LineHolder back{ReadLine(ours)};
  ASSERT_NE(back.c, nullptr);
  EXPECT_EQ(std::vector<double>(back.c->uv, back.c->uv + 6), uv);
  const std::string refused[] = {
      Layout(3, {0, 0.5}, uv),             // short parameters
      Layout(3, t, {0, 0, 1, 1}),          // short points
      Layout(3, {0, 2, 1}, uv),            // decreasing
      Layout(3, {0, 1, 1}, uv),            // equal: a segment of no length
      Layout(1, {0}, {0, 0}),              // no segment
      Layout(0x80000000u, t, uv),          // a count no array holds
  };
  for (const std::string &bytes : refused) EXPECT_EQ(ReadLine(bytes), nullptr);
  const std::string good = Layout(3, t, uv);
  for (size_t cut = 0; cut < good.size(); cut += 5) EXPECT_EQ(ReadLine(good.substr(0, cut)), nullptr) << cut;
}

}  // namespace
}  // namespace velum_test
