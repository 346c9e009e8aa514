// Bicubic patches against closed forms: the Bezier basis against de
// Casteljau on the net and its difference nets, the uniform B-spline basis
// against the B-spline kind over uniform knots, Catmull-Rom and Hermite at
// their interpolated points and tangents, rational evaluation against the
// rational Bezier kind; bounds of random patches under every basis holding
// every sampled point; the object-stream form made here from its layout.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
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

using V3 = std::array<double, 3>;

struct BiCubicHolder {
  KtBiCubicPatch *p;
  ~BiCubicHolder() {
    if (p) KvBiCubicPatchDestroy(p);
  }
};

std::vector<double> RandomNet(std::mt19937_64 &g, int stride) {
  std::uniform_real_distribution<double> d(-2, 2), w(0.5, 2);
  std::vector<double> m(16 * stride);
  for (int n = 0; n < 16; ++n) {
    for (int c = 0; c < 3; ++c) m[n * stride + c] = d(g);
    if (stride == 4) {
      const double wt = w(g);
      for (int c = 0; c < 3; ++c) m[n * 4 + c] *= wt;
      m[n * 4 + 3] = wt;
    }
  }
  return m;
}

const KtDouble *Basis(KtNat32 kind) {
  const KtDouble *b = nullptr;
  KvGetCubicBasis(kind, &b);
  return b;
}

// de Casteljau on a (nu x nv) net of 3-D points at (u, v).
V3 Casteljau(std::vector<V3> net, int nu, int nv, double u, double v) {
  for (int j = 0; j < nv; ++j)
    for (int r = nu - 1; r > 0; --r)
      for (int i = 0; i < r; ++i)
        for (int c = 0; c < 3; ++c) net[j * nu + i][c] = (1 - u) * net[j * nu + i][c] + u * net[j * nu + i + 1][c];
  std::vector<V3> col(nv);
  for (int j = 0; j < nv; ++j) col[j] = net[j * nu];
  for (int r = nv - 1; r > 0; --r)
    for (int j = 0; j < r; ++j)
      for (int c = 0; c < 3; ++c) col[j][c] = (1 - v) * col[j][c] + v * col[j + 1][c];
  return col[0];
}

// The difference net of order (a, b) in (u, v), scaled as the derivative's.
std::vector<V3> Hodograph(const std::vector<double> &m, int a, int b, int &nu, int &nv) {
  std::vector<V3> net(16);
  for (int n = 0; n < 16; ++n) net[n] = {m[3 * n], m[3 * n + 1], m[3 * n + 2]};
  nu = nv = 4;
  auto diff = [&](bool in_u) {
    const int mu = in_u ? nu - 1 : nu, mv = in_u ? nv : nv - 1, deg = in_u ? nu - 1 : nv - 1;
    std::vector<V3> out(mu * mv);
    for (int j = 0; j < mv; ++j)
      for (int i = 0; i < mu; ++i)
        for (int c = 0; c < 3; ++c)
          out[j * mu + i][c] = deg * (in_u ? net[j * nu + i + 1][c] - net[j * nu + i][c]
                                           : net[(j + 1) * nu + i][c] - net[j * nu + i][c]);
    net = out;
    nu = mu;
    nv = mv;
  };
  for (int k = 0; k < a; ++k) diff(true);
  for (int k = 0; k < b; ++k) diff(false);
  return net;
}

struct Eval {
  V3 d[6];  // P, Pu, Pv, Puu, Puv, Pvv
};
Eval Derivs(const KtPatchFuncs *f, void *p, double u, double v) {
  Eval e{};
  const KtDouble uv[2] = {u, v};
  EXPECT_EQ(f->derivs2(p, uv, e.d[0].data(), e.d[1].data(), e.d[2].data(), e.d[3].data(), e.d[4].data(),
                       e.d[5].data()),
            0u);
  return e;
}
void ExpectNear(const Eval &a, const Eval &b, double tol) {
  for (int k = 0; k < 6; ++k)
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(a.d[k][c], b.d[k][c], tol * (1 + std::fabs(b.d[k][c]))) << k;
}

using BiCubicTest = PatchesTest;

// Bezier basis: points and every derivative equal de Casteljau on the net and on its difference nets.
TEST_F(BiCubicTest, BezierBasisEqualsDeCasteljauOnTheNetAndItsDifferences) {
  std::mt19937_64 g(11);
  const std::vector<double> m = RandomNet(g, 3);
  BiCubicHolder h{KvBiCubicPatchCreate(0, nullptr, nullptr, EngineCopy(m))};
  ASSERT_NE(h.p, nullptr);
  const KtDouble *u = nullptr, *v = nullptr;
  KvBiCubicPatchGetBases(h.p, &u, &v);
  EXPECT_EQ(u, Basis(0));
  EXPECT_EQ(v, Basis(0));
  const int orders[6][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};
  std::vector<V3> nets[6];
  int sizes[6][2];
  for (int k = 0; k < 6; ++k) nets[k] = Hodograph(m, orders[k][0], orders[k][1], sizes[k][0], sizes[k][1]);
  std::uniform_real_distribution<double> t(0, 1);
  for (int n = 0; n < 1000; ++n) {
    const double a = n == 0 ? 0 : n == 1 ? 1 : t(g), b = n == 0 ? 0 : n == 1 ? 1 : t(g);
    Eval want{};
    for (int k = 0; k < 6; ++k) want.d[k] = Casteljau(nets[k], sizes[k][0], sizes[k][1], a, b);
    ExpectNear(Derivs(KvBiCubicPatchFuncs(), h.p, a, b), want, 1e-12);
  }
  const Eval first = Derivs(KvBiCubicPatchFuncs(), h.p, 0, 0), last = Derivs(KvBiCubicPatchFuncs(), h.p, 1, 1);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(first.d[0][c], m[c]);
    EXPECT_DOUBLE_EQ(last.d[0][c], m[45 + c]);
  }
}

// The uniform B-spline basis is the B-spline patch over uniform knots on its middle interval.
TEST_F(BiCubicTest, UniformBSplineBasisEqualsTheBSplineKindOverUniformKnots) {
  std::mt19937_64 g(12);
  for (bool rational : {false, true}) {
    const std::vector<double> m = RandomNet(g, rational ? 4 : 3);
    const KtNat32 flags = rational ? KI_PATCH_RATIONAL : 0;
    BiCubicHolder h{KvBiCubicPatchCreate(flags, Basis(1), Basis(1), EngineCopy(m))};
    const std::vector<double> knots = {-3, -2, -1, 0, 1, 2, 3, 4};
    PatchHolder b{MakePatch(4, 4, knots, 4, 4, knots, m, rational)};
    ASSERT_TRUE(h.p && b.p);
    std::uniform_real_distribution<double> t(0, 1);
    for (int n = 0; n < 200; ++n) {
      const double u = t(g), v = t(g);
      ExpectNear(Derivs(KvBiCubicPatchFuncs(), h.p, u, v), Derivs(KvBSplinePatchFuncs(), b.p, u, v), 1e-11);
    }
  }
  // equal points: the four functions sum to one
  std::vector<double> same(48);
  for (int n = 0; n < 16; ++n) same[3 * n] = 1.5, same[3 * n + 1] = -2, same[3 * n + 2] = 0.25;
  BiCubicHolder h{KvBiCubicPatchCreate(0, Basis(1), Basis(1), EngineCopy(same))};
  const Eval e = Derivs(KvBiCubicPatchFuncs(), h.p, 0.3, 0.8);
  EXPECT_NEAR(e.d[0][0], 1.5, 1e-14);
  EXPECT_NEAR(e.d[0][1], -2, 1e-14);
  EXPECT_NEAR(e.d[1][0], 0, 1e-14);
}

// Catmull-Rom passes through its middle points with the central differences as tangents;
// Hermite takes its end points and end tangents from the net (P, T, P, T).
TEST_F(BiCubicTest, CatmullRomAndHermiteInterpolateTheirPointsAndTangents) {
  std::mt19937_64 g(13);
  const std::vector<double> m = RandomNet(g, 3);
  auto at = [&](int i, int j, int c) { return m[(4 * j + i) * 3 + c]; };
  BiCubicHolder cr{KvBiCubicPatchCreate(0, Basis(2), Basis(2), EngineCopy(m))};
  for (int j : {1, 2})
    for (int i : {1, 2}) {
      const Eval e = Derivs(KvBiCubicPatchFuncs(), cr.p, i - 1, j - 1);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(e.d[0][c], at(i, j, c), 1e-14);
        EXPECT_NEAR(e.d[1][c], (at(i + 1, j, c) - at(i - 1, j, c)) / 2, 1e-14);
        EXPECT_NEAR(e.d[2][c], (at(i, j + 1, c) - at(i, j - 1, c)) / 2, 1e-14);
      }
    }
  // Hermite in u over identical rows: P(0) = G0, P'(0) = G1, P(1) = G2, P'(1) = G3 whatever v
  std::vector<double> rows(48);
  for (int j = 0; j < 4; ++j)
    for (int n = 0; n < 12; ++n) rows[j * 12 + n] = m[n];
  BiCubicHolder he{KvBiCubicPatchCreate(0, Basis(3), nullptr, EngineCopy(rows))};
  for (double v : {0.0, 0.4, 1.0}) {
    const Eval e0 = Derivs(KvBiCubicPatchFuncs(), he.p, 0, v), e1 = Derivs(KvBiCubicPatchFuncs(), he.p, 1, v);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(e0.d[0][c], m[c], 1e-14);
      EXPECT_NEAR(e0.d[1][c], m[3 + c], 1e-14);
      EXPECT_NEAR(e1.d[0][c], m[6 + c], 1e-14);
      EXPECT_NEAR(e1.d[1][c], m[9 + c], 1e-14);
      EXPECT_NEAR(e0.d[2][c], 0, 1e-14);
    }
    // between the ends, the Hermite polynomials themselves
    const double x = 0.3, h00 = 2 * x * x * x - 3 * x * x + 1, h10 = x * x * x - 2 * x * x + x,
                 h01 = -2 * x * x * x + 3 * x * x, h11 = x * x * x - x * x;
    const Eval e = Derivs(KvBiCubicPatchFuncs(), he.p, x, v);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(e.d[0][c], h00 * m[c] + h10 * m[3 + c] + h01 * m[6 + c] + h11 * m[9 + c], 1e-14);
  }
}

// Rational patches: weights 1 give the plain patch; other weights the rational Bezier kind.
TEST_F(BiCubicTest, RationalPatchesFollowTheQuotientRule) {
  std::mt19937_64 g(14);
  const std::vector<double> m = RandomNet(g, 3);
  std::vector<double> ones;
  for (int n = 0; n < 16; ++n) ones.insert(ones.end(), {m[3 * n], m[3 * n + 1], m[3 * n + 2], 1.0});
  BiCubicHolder plain{KvBiCubicPatchCreate(0, Basis(2), Basis(1), EngineCopy(m))};
  BiCubicHolder unit{KvBiCubicPatchCreate(KI_PATCH_RATIONAL, Basis(2), Basis(1), EngineCopy(ones))};
  ExpectNear(Derivs(KvBiCubicPatchFuncs(), unit.p, 0.2, 0.7), Derivs(KvBiCubicPatchFuncs(), plain.p, 0.2, 0.7), 1e-13);
  const std::vector<double> w = RandomNet(g, 4);
  BiCubicHolder r{KvBiCubicPatchCreate(KI_PATCH_RATIONAL, nullptr, nullptr, EngineCopy(w))};
  PatchHolder bz{KvBezierPatchCreate(KI_PATCH_RATIONAL, 4, 4, EngineCopy(w))};
  std::uniform_real_distribution<double> t(0, 1);
  for (int n = 0; n < 200; ++n) {
    const double u = t(g), v = t(g);
    ExpectNear(Derivs(KvBiCubicPatchFuncs(), r.p, u, v), Derivs(KvBezierPatchFuncs(), bz.p, u, v), 1e-10);
  }
}

// Bounds over random boxes of random patches under every basis hold every point of a 33 x 33 sample
// (taking the control points as Bezier points fails this for the B-spline basis).
TEST_F(BiCubicTest, BoundsHoldEverySampledPointUnderEveryBasis) {
  std::mt19937_64 g(15);
  std::uniform_real_distribution<double> t(0, 1);
  KtSurfaceClass *cls = KvBiCubicPatchClass();
  ASSERT_NE(cls, nullptr);
  for (int n = 0; n < 200; ++n) {  // every basis pair, rational or not, whole box or a piece, 25 times
    const KtNat32 kind = KtNat32(n % 4);
    const bool rational = n % 8 >= 4;
    BiCubicHolder h{KvBiCubicPatchCreate(rational ? KI_PATCH_RATIONAL : 0, Basis(kind), Basis(3 - kind),
                                         EngineCopy(RandomNet(g, rational ? 4 : 3)))};
    ASSERT_NE(h.p, nullptr);
    double box[4] = {0, 1, 0, 1};
    if (n % 2) {
      for (double &b : box) b = t(g);
      if (box[0] > box[1]) std::swap(box[0], box[1]);
      if (box[2] > box[3]) std::swap(box[2], box[3]);
    }
    KtBounds bounds{};
    ASSERT_EQ(KvBiCubicPatchBoundsViaBSpline(h.p, box, &bounds), 0u);
    for (int j = 0; j <= 32; ++j)
      for (int i = 0; i <= 32; ++i) {
        const KtDouble uv[2] = {box[0] + (box[1] - box[0]) * i / 32, box[2] + (box[3] - box[2]) * j / 32};
        KtDouble p[3];
        ASSERT_EQ(KvBiCubicPatchFuncs()->point(h.p, uv, p), 0u);
        for (int c = 0; c < 3; ++c) {
          const double slack = 1e-5 * (1 + std::fabs(p[c]));  // the box is single precision
          ASSERT_GE(p[c], bounds.v[2 * c] - slack) << n << " kind " << kind;
          ASSERT_LE(p[c], bounds.v[2 * c + 1] + slack) << n << " kind " << kind;
        }
      }
  }
  EXPECT_EQ(KvBiCubicPatchBoundsViaBSpline(nullptr, nullptr, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

class BiCubicStreamTest : public PatchesTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_PATCH,
                                    KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
  }
};

// Bytes of the layout: header words, counted points, the basis word, then each 16-value basis of type 99.
std::string Layout(KtNat32 header, const std::vector<double> &points, KtNat32 word,
                   const std::vector<std::vector<double>> &bases) {
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  KtNat32 w[3] = {header, 4u << 16 | 4u, word};
  auto array = [&](const std::vector<double> &v) {
    KtDataObjectArray a{KtNat32(v.size()), KI_DATA_OBJECT_DOUBLE, const_cast<double *>(v.data())};
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, out), 0u);
  };
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[0], out), 0u);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[1], out), 0u);
  array(points);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[2], out), 0u);
  for (const auto &b : bases) array(b);
  std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  return bytes;
}

KtBiCubicPatch *ReadBack(const std::string &bytes) {
  auto *copy = static_cast<char *>(KiAllocate(bytes.size() ? bytes.size() : 1));
  std::memcpy(copy, bytes.data(), bytes.size());
  _KtStream *in = KiStreamOpenMemory(copy, KtNat32(bytes.size()), KI_STREAM_READ);
  auto *p = static_cast<KtBiCubicPatch *>(KvBiCubicPatchFuncs()->read(in));
  KiStreamClose(in, KI_TRUE);
  return p;
}

std::string Written(KtBiCubicPatch *p) {
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  EXPECT_EQ(KvBiCubicPatchFuncs()->write(p, out), 0u);
  std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  return bytes;
}

// A caller's matrix equal to Catmull-Rom is still type 99 and comes back owned; a standard basis by type;
// a basis type outside the set, a short basis and a cut stream are refused.
TEST_F(BiCubicStreamTest, BasesGoByIdentityAndComeBackOwned) {
  std::mt19937_64 g(16);
  const std::vector<double> m = RandomNet(g, 3);
  const std::vector<double> mine(Basis(2), Basis(2) + 16);
  const KtNat32 header = KI_PATCH_BICUBIC << 16;
  KtBiCubicPatch *made = ReadBack(Layout(header, m, 1u << 16 | KI_PATCH_BASIS_USER, {mine}));
  ASSERT_NE(made, nullptr);
  BiCubicHolder held{made};
  const KtDouble *u = nullptr, *v = nullptr;
  KvBiCubicPatchGetBases(made, &u, &v);
  EXPECT_EQ(u, made->owned);
  EXPECT_EQ(v, Basis(1));
  EXPECT_EQ(std::memcmp(u, Basis(2), 16 * sizeof(KtDouble)), 0);
  BiCubicHolder ref{KvBiCubicPatchCreate(0, Basis(2), Basis(1), EngineCopy(m))};
  KvBiCubicPatchSetBases(ref.p, mine.data(), Basis(1));
  BiCubicHolder back{ReadBack(Written(ref.p))};
  ASSERT_NE(back.p, nullptr);
  ASSERT_NE(back.p->owned, nullptr);
  for (double a : {0.0, 0.37, 1.0})
    ExpectNear(Derivs(KvBiCubicPatchFuncs(), back.p, a, 1 - a), Derivs(KvBiCubicPatchFuncs(), made, a, 1 - a), 0);
  // the standard pair is written by type alone: no basis values follow
  KvBiCubicPatchSetBases(ref.p, Basis(3), Basis(0));
  EXPECT_EQ(Written(ref.p).size(), Layout(header, m, 0u << 16 | 3u, {}).size());
  BiCubicHolder standard{ReadBack(Written(ref.p))};
  ASSERT_NE(standard.p, nullptr);
  EXPECT_EQ(standard.p->owned, nullptr);
  EXPECT_EQ(standard.p->u_basis, Basis(3));

  const std::vector<double> shortb(mine.begin(), mine.end() - 1);
  const std::string refused[] = {
      Layout(header, m, 4u, {}),                                   // no such basis
      Layout(header, m, KI_PATCH_BASIS_USER, {shortb}),            // 15 values
      Layout(header, m, KI_PATCH_BASIS_USER << 16, {}),            // the v values missing
      Layout(KI_PATCH_BSPLINE << 16, m, 0, {}),                    // another kind's header
      Layout(header, std::vector<double>(m.begin(), m.end() - 3), 0, {}),  // 15 points
  };
  for (const std::string &bytes : refused) EXPECT_EQ(ReadBack(bytes), nullptr);
  const std::string good = Layout(header, m, KI_PATCH_BASIS_USER, {mine});
  for (size_t cut = 0; cut < good.size(); cut += 7) EXPECT_EQ(ReadBack(good.substr(0, cut)), nullptr) << cut;
}

}  // namespace
}  // namespace velum_test
