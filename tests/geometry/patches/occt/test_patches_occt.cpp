// Patch kinds against the same surfaces built by OpenCASCADE (a peer only,
// linked into this program alone): a bicubic patch under each standard
// basis as the Geom_BezierSurface over its Bezier points, worked out here
// from the basis's own definition (Catmull-Rom through its middle points
// with tangents of half the chords, Hermite from its end points and
// tangents), or, for the uniform B-spline basis, as the cubic
// Geom_BSplineSurface over simple knots; a rational bicubic, a Bezier patch
// of degrees 4 x 2, a bilinear patch and a rational B-spline patch over
// uneven knots. Points and first derivatives agree to 1e-12 (relative to
// the value's size) over an 11 x 11 grid of parameters.
#include <gtest/gtest.h>

#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <cmath>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>
#include <vector>

#include "ki/geometry.h"
#include "ki/surfaces.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

using OcctPeer = PatchesTest;

// nu x nv control points of `stride` doubles, rows of u; homogeneous
// (w x, w y, w z, w) when stride is 4.
std::vector<double> Net(int nu, int nv, int stride) {
  std::vector<double> out;
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const double x = i + 0.15 * std::sin(1.7 * j), y = j + 0.2 * std::cos(0.9 * i),
                   z = std::sin(1.3 * i + 0.4) * std::cos(0.7 * j) + 0.1 * i * j;
      const double w = stride == 4 ? 1.0 + 0.35 * std::sin(2.1 * i + 1.3 * j + 0.5) : 1.0;
      out.insert(out.end(), {w * x, w * y, w * z});
      if (stride == 4) out.push_back(w);
    }
  return out;
}

// The peer's poles (Cartesian) and weights from a net.
void Poles(const std::vector<double> &net, int nu, int nv, int stride, TColgp_Array2OfPnt &poles,
           TColStd_Array2OfReal &weights) {
  poles.Resize(1, nu, 1, nv, false);
  weights.Resize(1, nu, 1, nv, false);
  for (int j = 0; j < nv; ++j)
    for (int i = 0; i < nu; ++i) {
      const double *p = &net[size_t(stride) * (size_t(j) * nu + i)];
      const double w = stride == 4 ? p[3] : 1.0;
      poles(i + 1, j + 1) = gp_Pnt(p[0] / w, p[1] / w, p[2] / w);
      weights(i + 1, j + 1) = w;
    }
}

// Points and first derivatives of ours against the peer's.
void ExpectSame(KtPrim ours, const Handle(Geom_Surface) & peer, const char *what) {
  ASSERT_NE(ours, nullptr) << what;
  double worst = 0;
  for (int a = 0; a <= 10; ++a)
    for (int b = 0; b <= 10; ++b) {
      const KtDouble uv[2] = {a / 10.0, b / 10.0};
      KtDouble p[3], du[3], dv[3];
      ASSERT_EQ(KiPrimitiveSurfaceDerivs1(ours, uv, p, du, dv), 0u) << what;
      gp_Pnt q;
      gp_Vec qu, qv;
      peer->D1(uv[0], uv[1], q, qu, qv);
      const double theirs[9] = {q.X(), q.Y(), q.Z(), qu.X(), qu.Y(), qu.Z(), qv.X(), qv.Y(), qv.Z()};
      const double mine[9] = {p[0], p[1], p[2], du[0], du[1], du[2], dv[0], dv[1], dv[2]};
      for (int c = 0; c < 9; ++c)
        worst = std::fmax(worst, std::fabs(mine[c] - theirs[c]) / std::fmax(1.0, std::fabs(theirs[c])));
    }
  EXPECT_LE(worst, 1e-12) << what;
}

// Bezier points from a basis's control values, per direction: B = C G.
using Conversion = double[4][4];
constexpr Conversion kIdentity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
constexpr Conversion kCatmullRom = {{0, 1, 0, 0}, {-1.0 / 6, 1, 1.0 / 6, 0}, {0, 1.0 / 6, 1, -1.0 / 6}, {0, 0, 1, 0}};
constexpr Conversion kHermite = {{1, 0, 0, 0}, {1, 1.0 / 3, 0, 0}, {0, 0, 1, -1.0 / 3}, {0, 0, 1, 0}};  // P0 T0 P1 T1

Handle(Geom_Surface) BezierOf(const std::vector<double> &net, const Conversion &c) {
  TColgp_Array2OfPnt poles(1, 4, 1, 4);
  for (int b = 0; b < 4; ++b)
    for (int a = 0; a < 4; ++a) {
      double s[3] = {0, 0, 0};
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
          for (int k = 0; k < 3; ++k) s[k] += c[a][i] * c[b][j] * net[3 * (4 * j + i) + k];
      poles(a + 1, b + 1) = gp_Pnt(s[0], s[1], s[2]);
    }
  return new Geom_BezierSurface(poles);
}

TEST_F(OcctPeer, EachStandardBasisIsTheSameSurface) {
  const std::vector<double> net = Net(4, 4, 3);
  const Conversion *bezier[4] = {&kIdentity, nullptr, &kCatmullRom, &kHermite};
  for (KtInt32 kind = 0; kind < 4; ++kind) {
    KtPrim p = KiPrimitiveCreateBiCubicPatch(0, net.data());
    const KtDouble *basis = nullptr;
    ASSERT_EQ(KiGetStandardCubicBasis(kind, &basis), 0u);
    ASSERT_EQ(KiPrimitiveSetBases(p, basis, basis), 0u);
    Handle(Geom_Surface) peer;
    if (bezier[kind]) {
      peer = BezierOf(net, *bezier[kind]);
    } else {  // the middle span of a cubic over knots 0 .. 7, shifted to [0, 1]
      TColgp_Array2OfPnt poles;
      TColStd_Array2OfReal weights;
      Poles(net, 4, 4, 3, poles, weights);
      TColStd_Array1OfReal knots(1, 8);
      TColStd_Array1OfInteger mults(1, 8);
      for (int i = 1; i <= 8; ++i) knots(i) = i - 4, mults(i) = 1;
      peer = new Geom_BSplineSurface(poles, knots, knots, mults, mults, 3, 3);
    }
    ExpectSame(p, peer, std::to_string(kind).c_str());
    KiPrimitiveDestroy(p);
  }
}

TEST_F(OcctPeer, RationalBezierBilinearAndBSplinePatchesAreTheSameSurfaces) {
  TColgp_Array2OfPnt poles;
  TColStd_Array2OfReal weights;
  {
    const std::vector<double> net = Net(4, 4, 4);
    Poles(net, 4, 4, 4, poles, weights);
    KtPrim p = KiPrimitiveCreateBiCubicPatch(1, net.data());
    ExpectSame(p, new Geom_BezierSurface(poles, weights), "rational bicubic");
    KiPrimitiveDestroy(p);
  }
  {
    const std::vector<double> net = Net(5, 3, 3);
    Poles(net, 5, 3, 3, poles, weights);
    KtPrim p = KiPrimitiveCreateBezierPatch(0, 5, 3, net.data());
    ExpectSame(p, new Geom_BezierSurface(poles), "Bezier 4 x 2");
    KiPrimitiveDestroy(p);
  }
  {
    const std::vector<double> net = Net(2, 2, 3);
    Poles(net, 2, 2, 3, poles, weights);
    KtPrim p = KiPrimitiveCreateBiLinearPatch(0, net.data());
    ExpectSame(p, new Geom_BezierSurface(poles), "bilinear");
    KiPrimitiveDestroy(p);
  }
  {
    const std::vector<double> net = Net(6, 5, 4);
    const std::vector<double> uk = {0, 0, 0, 0, 0.3, 0.55, 1, 1, 1, 1}, vk = {0, 0, 0, 0.4, 0.7, 1, 1, 1};
    Poles(net, 6, 5, 4, poles, weights);
    TColStd_Array1OfReal u_values(1, 4), v_values(1, 4);
    TColStd_Array1OfInteger u_mults(1, 4), v_mults(1, 4);
    const double us[4] = {0, 0.3, 0.55, 1}, vs[4] = {0, 0.4, 0.7, 1};
    for (int i = 0; i < 4; ++i) {
      u_values(i + 1) = us[i], v_values(i + 1) = vs[i];
      u_mults(i + 1) = i == 0 || i == 3 ? 4 : 1;
      v_mults(i + 1) = i == 0 || i == 3 ? 3 : 1;
    }
    KtPrim p = KiPrimitiveCreateBSplinePatch(1, 6, 4, uk.data(), 0, 1, 5, 3, vk.data(), 0, 1, net.data());
    ExpectSame(p, new Geom_BSplineSurface(poles, weights, u_values, v_values, u_mults, v_mults, 3, 2),
               "rational B-spline");
    KiPrimitiveDestroy(p);
  }
}

}  // namespace
}  // namespace velum_test
