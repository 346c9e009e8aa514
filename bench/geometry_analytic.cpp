// Analytic surfaces against OpenCASCADE's elementary surfaces (a peer only,
// linked into this program alone) on the same surfaces: P, N, Pu and Pv of
// a torus, a cone and a sphere at 10^6 points through the public
// evaluation (KiPrimitiveSurfaceDerivs1 and KiPrimitiveSurfaceNormal),
// against Geom_ToroidalSurface / Geom_ConicalSurface / Geom_SphericalSurface
// D1 and the unit normal Pu × Pv (target: at most 1.5 times slower, ratio
// >= 0.67). The peer's parameters are ours scaled to its angles (and the
// cone's slant length), and both sides must give the same points at 10^3
// of them to 1e-9 before timing.
#include <Geom_ConicalSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Geom_ToroidalSurface.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/analytic.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kPoints = 1000000;
constexpr double kTwoPi = 6.283185307179586476925286766559;

struct Lcg {
  uint64_t s = 0x2545F4914F6CDD1Dull;
  double next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) * (1.0 / 9007199254740992.0);
  }
};

enum Kind { kTorus, kCone, kSphere };

// One surface on both sides, in one tilted frame, and the points.
template <Kind K>
struct Surface {
  explicit Surface(int) : uv(2 * kPoints) {
    const KtDouble c[3] = {1, -2, 0.5}, n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
    const KtDouble top[3] = {c[0] + 2 * n[0], c[1] + 2 * n[1], c[2] + 2 * n[2]};
    prim = K == kTorus ? KiPrimitiveCreateTorus(c, n, 0.5, 2)
           : K == kCone ? KiPrimitiveCreateCone(c, top, 0, 1)
                        : KiPrimitiveCreateSphere(c, 1.5);
    KtData o{}, u{}, w{};
    if (!prim || KiPrimitiveQueryImplicitSurface(prim, KI_IMP_QUERY_ORIGIN, &o) != 0 ||
        KiPrimitiveQueryImplicitSurface(prim, KI_IMP_QUERY_U_AXIS, &u) != 0 ||
        KiPrimitiveQueryImplicitSurface(prim, KI_IMP_QUERY_W_AXIS, &w) != 0)
      return;
    const gp_Ax3 frame(gp_Pnt(o.value.d[0], o.value.d[1], o.value.d[2]),
                       gp_Dir(w.value.d[0], w.value.d[1], w.value.d[2]),
                       gp_Dir(u.value.d[0], u.value.d[1], u.value.d[2]));
    const double alpha = std::atan(0.5);  // radius 1 two along the axis
    if (K == kTorus) peer = new Geom_ToroidalSurface(frame, 2, 0.5);
    if (K == kCone) peer = new Geom_ConicalSurface(frame, alpha, 0);
    if (K == kSphere) peer = new Geom_SphericalSurface(frame, 1.5);
    Lcg g;
    for (size_t i = 0; i < kPoints; ++i) {
      uv[2 * i] = g.next();
      uv[2 * i + 1] = K == kCone ? 0.1 + 1.9 * g.next() : 0.02 + 0.96 * g.next();  // clear of poles
    }
    // Our (u, v) as the peer's parameters.
    su = kTwoPi;
    sv = K == kTorus ? kTwoPi : K == kCone ? 1 / std::cos(alpha) : kTwoPi / 2;
    ov = K == kSphere ? -kTwoPi / 4 : 0;
    ok = Agree();
    work = double(kPoints);
  }
  ~Surface() {
    if (prim) KiPrimitiveDestroy(prim);
  }
  bool Agree() {
    for (size_t i = 0; i < 2000; i += 2) {
      double p[3];
      if (KiPrimitiveSurfacePoint(prim, &uv[i], p) != 0) return false;
      gp_Pnt P = peer->Value(su * uv[i], sv * uv[i + 1] + ov);
      const double theirs[3] = {P.X(), P.Y(), P.Z()};
      for (int c = 0; c < 3; ++c)
        if (std::fabs(p[c] - theirs[c]) > 1e-9 * std::max(1.0, std::fabs(theirs[c]))) {
          std::fprintf(stderr, "kind %d: component %d at (%g, %g) is %.17g, peer %.17g\n", int(K), c, uv[i], uv[i + 1],
                       p[c], theirs[c]);
          return false;
        }
    }
    return true;
  }
  KtPrim prim = nullptr;
  Handle(Geom_Surface) peer;
  std::vector<double> uv;
  double su = 1, sv = 1, ov = 0;
  bool ok = false;
  double work = 0;
};

template <Kind K>
void Velum(benchmark::State &state, Surface<K> &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2 * kPoints; i += 2) {
      double p[3], du[3], dv[3], n[3];
      KiPrimitiveSurfaceDerivs1(s.prim, &s.uv[i], p, du, dv);
      KiPrimitiveSurfaceNormal(s.prim, &s.uv[i], n);
      sum += p[0] + du[1] + dv[2] + n[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

template <Kind K>
void Peer(benchmark::State &state, Surface<K> &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2 * kPoints; i += 2) {
      gp_Pnt P;
      gp_Vec Pu, Pv;
      s.peer->D1(s.su * s.uv[i], s.sv * s.uv[i + 1] + s.ov, P, Pu, Pv);
      gp_Vec N = Pu.Crossed(Pv);
      const double l = N.Magnitude();
      if (l > 0) N.Divide(l);
      sum += P.X() + Pu.Y() + Pv.Z() + N.X();
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_IMPLICIT);
  if (!engine.ok()) return 1;
  const Measure torus{"analytic.torus.d1_normal_vs_occt", Unit::kItems, "point", ">= 0.67"};
  const Measure cone{"analytic.cone.d1_normal_vs_occt", Unit::kItems, "point", ">= 0.67"};
  const Measure sphere{"analytic.sphere.d1_normal_vs_occt", Unit::kItems, "point", ">= 0.67"};
  Compare(torus, MakeData<Surface<kTorus>>(1), 1, Velum<kTorus>, Peer<kTorus>);
  Compare(cone, MakeData<Surface<kCone>>(1), 1, Velum<kCone>, Peer<kCone>);
  Compare(sphere, MakeData<Surface<kSphere>>(1), 1, Velum<kSphere>, Peer<kSphere>);
  return velum_bench::Run(argc, argv, "Analytic surfaces");
}
