// Control-mesh tests and the generic patch record: linear, poles, closed,
// planar and bounds cases built from their definitions, and the
// homogeneous mesh cache of the calling thread.
#include <gtest/gtest.h>

#include <vector>

#include "patches_fixture.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

using MeshTest = PatchesTest;

std::vector<double> FlatGrid(int nu, int nv) {
  std::vector<double> g;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) g.insert(g.end(), {double(i), double(j), 0.0});
  return g;
}

TEST_F(MeshTest, LinearPolesAndClosedDirections) {
  const std::vector<double> quad = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  EXPECT_EQ(KvCMeshIsULinear(0, 2, 2, quad.data()), 1u);
  EXPECT_EQ(KvCMeshIsVLinear(0, 2, 2, quad.data()), 1u);
  EXPECT_EQ(KvCMeshIsPlanar(0, 2, 2, quad.data()), 0u);  // twisted

  std::vector<double> g = FlatGrid(3, 3);
  EXPECT_EQ(KvCMeshIsULinear(0, 3, 3, g.data()), 1u);
  g[3 * 4 + 2] = 0.5;  // the middle point leaves its row and column
  EXPECT_EQ(KvCMeshIsULinear(0, 3, 3, g.data()), 0u);
  EXPECT_EQ(KvCMeshIsVLinear(0, 3, 3, g.data()), 0u);

  std::vector<double> pole = FlatGrid(3, 3);
  for (int i = 0; i < 3; ++i) pole[i * 3] = 0;  // first row collapses onto (0, 0, 0)
  EXPECT_EQ(KvCMeshHasPoles(0, 3, 3, pole.data()), KI_PATCH_POLE_FIRST_ROW);

  std::vector<double> ring;  // closed in u: each row ends where it starts
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 4; ++i) ring.insert(ring.end(), {i == 3 ? 0.0 : double(i), i == 1 ? 1.0 : 0.0, double(j)});
  EXPECT_EQ(KvCMeshIsUClosed(0, 4, 2, ring.data()), 1u);
  EXPECT_EQ(KvCMeshIsVClosed(0, 4, 2, ring.data()), 0u);

  // A rational mesh whose first weight is 0 is neither U- nor V-linear.
  std::vector<double> r;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) r.insert(r.end(), {double(i), double(j), 0.0, 1.0});
  r[3] = 0;
  EXPECT_EQ(KvCMeshIsULinear(1, 3, 3, r.data()), 0u);
  EXPECT_EQ(KvCMeshIsVLinear(1, 3, 3, r.data()), 0u);
}

TEST_F(MeshTest, PlanarWithinTheRelativeTolerance) {
  std::vector<double> g = FlatGrid(4, 4);
  EXPECT_EQ(KvCMeshIsPlanar(0, 4, 4, g.data()), 1u);
  g[(1 * 4 + 1) * 3 + 2] = 1e-6;
  EXPECT_EQ(KvCMeshIsPlanar(0, 4, 4, g.data()), 0u);
  // Far from the origin the tolerance grows with |d|.
  std::vector<double> far = FlatGrid(4, 4);
  for (size_t i = 2; i < far.size(); i += 3) far[i] = 1e6;
  far[(1 * 4 + 1) * 3 + 2] += 1e-5;
  EXPECT_EQ(KvCMeshIsPlanar(0, 4, 4, far.data()), 1u);
}

TEST_F(MeshTest, BoundsSkipZeroWeightsAndGoSymmetricForMixedSigns) {
  const std::vector<double> plain = {-1, 2, 0.1, 3, -4, 0.2};
  KtBounds b;
  KvCMeshGetBound(0, 2, 1, plain.data(), &b);
  EXPECT_EQ(b.v[0], -1.0f);
  EXPECT_EQ(b.v[1], 3.0f);
  EXPECT_EQ(b.v[2], -4.0f);
  EXPECT_LE(b.v[4], 0.1);  // rounded outward to floats
  EXPECT_GE(b.v[5], 0.2);
  const std::vector<double> mixed = {2, 1, 0.5, 1, -1, -3, 4, -1, 9, 9, 9, 0};
  KvCMeshGetBound(1, 3, 1, mixed.data(), &b);
  EXPECT_EQ(b.v[0], -2.0f);
  EXPECT_EQ(b.v[1], 2.0f);
  EXPECT_EQ(b.v[2], -3.0f);
  EXPECT_EQ(b.v[3], 3.0f);
  EXPECT_EQ(b.v[4], -4.0f);
  EXPECT_EQ(b.v[5], 4.0f);
  double p0[3] = {1, 2, 3}, p1[3] = {-1, 5, 0};
  double *shared[2] = {p0, p1};
  KvCMeshGetSharedBound(0, 2, 1, shared, &b);
  EXPECT_EQ(b.v[0], -1.0f);
  EXPECT_EQ(b.v[3], 5.0f);
}

TEST_F(MeshTest, HomogeneousMeshIsCachedPerPatch) {
  KtPatch p{};
  KvInitPatch(&p, KI_PATCH_BSPLINE, 0x1FF & ~KI_PATCH_SHARED_MESH & ~KI_PATCH_RATIONAL, 2, 1,
              EngineCopy({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(p.flags, 0xBEu);  // the low 8 bits
  EXPECT_EQ(p.use, 1);
  const KtDouble *m = KvGetCMesh(&p);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::vector<double>(m, m + 8), (std::vector<double>{1, 2, 3, 1, 4, 5, 6, 1}));
  EXPECT_EQ(KvGetCMesh(&p), m);
  KvDestroyPatch(&p);
  // A shared mesh reads through its pointers.
  double a[3] = {7, 8, 9};
  auto **pointers = static_cast<KtDouble **>(KiAllocate(sizeof(KtDouble *)));
  pointers[0] = a;
  KtPatch s{};
  KvInitPatch(&s, KI_PATCH_BSPLINE, KI_PATCH_SHARED_MESH, 1, 1, pointers);
  EXPECT_EQ(s.points, nullptr);
  const KtDouble *sm = KvGetCMesh(&s);
  ASSERT_NE(sm, nullptr);
  EXPECT_EQ(std::vector<double>(sm, sm + 4), (std::vector<double>{7, 8, 9, 1}));
  KvDestroyPatch(&s);
}

TEST_F(MeshTest, DebugPrintListsHeaderFlagsKnotsAndPoints) {
  PatchHolder p{MakePatch(2, 2, {0, 0, 1, 1}, 2, 2, {0, 0, 1, 1}, std::vector<double>(16, 1.0), true)};
  DiagnosticRecorder recorder;
  ASSERT_EQ(KvBSplinePatchFuncs()->debug(p.p), 0u);
  EXPECT_EQ(DiagnosticLog::Numbers(),
            (std::vector<KtInt32>{410, 411, 416, 420, 418, 417, 420, 418, 421, 423, 423, 423, 423}));
  const auto head = recorder.With(410);
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].Text(0), "bspline_patch");
  EXPECT_EQ(recorder.With(411)[0].Text(0), "Rational:");
}

}  // namespace
}  // namespace velum_test
