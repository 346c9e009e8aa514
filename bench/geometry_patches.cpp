// Patch kinds and trimming curves against OpenCASCADE (a peer only,
// linked into this program alone) on the same surfaces and curves:
//   points of a Catmull-Rom bicubic 4 x 4 patch at 10^6 parameters, against
//     Geom_BSplineSurface::D0 of the same surface (its Bezier points:
//     M_Bezier^-1 M G in each direction);
//   points of a 16 x 16 bilinear patch mesh at 10^6 parameters, against the
//     degree-1 Geom_BSplineSurface over the same 17 x 17 points;
//   point and tangent of the rational quadratic circle at 10^6 parameters,
//     against Geom2d_BSplineCurve::D1.
// Target: as fast as the peer (ratio >= 1.0). Before timing, both sides must
// agree at 10^3 parameters to 1e-12 (relative to the value's size).
#include <Geom2d_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColgp_Array1OfPnt2d.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <cmath>
#include <cstdio>
#include <gp_Pnt.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Vec2d.hxx>
#include <vector>

#include "bench_support.h"
#include "ki/geometry.h"
#include "ki/memory.h"
#include "ki/patches.h"
#include "ki/surfaces.h"

namespace {

using velum_bench::Compare;
using velum_bench::Lcg;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

// Evaluations made by one pass of each timed loop below. The work fields hold the same number, so
// the two must change together.
constexpr size_t kPoints = 1000000;

// The tolerance follows the peer's size but never drops below 1e-12: a peer value of 20 allows
// 2e-11, while 0.001 still allows 1e-12. The first component out of range is printed and ends the
// comparison.
bool Close(const double *ours, const double *theirs, int n) {
  for (int c = 0; c < n; ++c)
    if (std::fabs(ours[c] - theirs[c]) > 1e-12 * std::fmax(1.0, std::fabs(theirs[c]))) {
      std::fprintf(stderr, "component %d is %.17g, peer %.17g\n", c, ours[c], theirs[c]);
      return false;
    }
  return true;
}

// Clamped end knots of multiplicity m around count - 2 simple ones, on [0, 1].
void Uniform(int spans, int degree, TColStd_Array1OfReal &values, TColStd_Array1OfInteger &mults) {
  // Old contents are dropped, so callers may pass one-element arrays. The multiplicities add up to
  // spans + 2 * degree + 1, which fits spans + degree poles: 1 span of degree 3 takes 4, and 16
  // spans of degree 1 take 17.
  values.Resize(1, spans + 1, false);
  mults.Resize(1, spans + 1, false);
  for (int i = 0; i <= spans; ++i) {
    values(i + 1) = double(i) / spans;
    mults(i + 1) = i == 0 || i == spans ? degree + 1 : 1;
  }
}

// A surface evaluated through its kind's point function, and the peer's.
struct Surface {
  void *data = nullptr;
  const KtPatchFuncs *funcs = nullptr;
  Handle(Geom_BSplineSurface) peer;
  std::vector<double> uv = std::vector<double>(2 * kPoints);
  bool ok = false;
  double work = double(kPoints);
  // Must come last in a derived constructor, once data, funcs and peer are set. It draws the
  // parameters from the generator that made the control points, then compares the first 1000
  // pairs. A null object or the first mismatch leaves ok false, and the timed functions then
  // refuse to run.
  void Finish(Lcg &g) {
    for (double &t : uv) t = g.next();
    ok = data && funcs && !peer.IsNull();
    for (size_t n = 0; ok && n < 1000; ++n) {
      double p[3];
      ok = funcs->point(data, &uv[2 * n], p) == KI_STATUS_OK;
      const gp_Pnt q = peer->Value(uv[2 * n], uv[2 * n + 1]);
      const double theirs[3] = {q.X(), q.Y(), q.Z()};
      ok = ok && Close(p, theirs, 3);
    }
  }
};

struct CatmullRom : Surface {
  explicit CatmullRom(int) {
    Lcg g;
    std::vector<double> mesh(48);
    for (double &x : mesh) x = 4 * g.next() - 2;
    const KtDouble *cr = nullptr, *bezier = nullptr;
    KiGetStandardCubicBasis(2, &cr);
    KiGetStandardCubicBasis(0, &bezier);
    // A = M_Bezier^-1 M_CR: Bezier points of a Catmull-Rom segment, per direction.
    const double inverse[4][4] = {{0, 0, 0, 1}, {0, 0, 1.0 / 3, 1}, {0, 1.0 / 3, 2.0 / 3, 1}, {1, 1, 1, 1}};
    // Starts at zero because the loops add into it. Row r will hold the weights of the four
    // Catmull-Rom points in Bezier point r. For a cubic with coefficients c3 to c0 in falling
    // powers, row 1 of the inverse gives c0 + c1 / 3.
    double a[4][4] = {};
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 4; ++k) a[r][c] += inverse[r][k] * cr[4 * k + c];
    TColgp_Array2OfPnt poles(1, 4, 1, 4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        // The matrix is applied once per direction: i and k run along u, j and l along v. The mesh
        // stores u fastest, so k = 1, l = 2 reads point 9, doubles 27 to 29, whereas the peer's
        // poles take the u index first.
        double q[3] = {};
        for (int k = 0; k < 4; ++k)
          for (int l = 0; l < 4; ++l)
            for (int c = 0; c < 3; ++c) q[c] += a[i][k] * a[j][l] * mesh[size_t(3 * (4 * l + k) + c)];
        poles(i + 1, j + 1) = gp_Pnt(q[0], q[1], q[2]);
      }
    // The patch is given its own copy from the engine's allocator, and the destructor releases
    // only the patch. If the allocation fails, data stays null and Finish leaves ok false.
    auto *points = static_cast<KtDouble *>(KiAllocate(mesh.size() * sizeof(KtDouble)));
    if (points) std::copy(mesh.begin(), mesh.end(), points);
    data = points ? KvBiCubicPatchCreate(0, cr, cr, points) : nullptr;
    funcs = KvBiCubicPatchFuncs();
    TColStd_Array1OfReal knots(1, 1);
    TColStd_Array1OfInteger mults(1, 1);
    // One cubic span gives knots 0 and 1, each of multiplicity 4, which makes the peer a single
    // Bezier patch over the poles above.
    Uniform(1, 3, knots, mults);
    peer = new Geom_BSplineSurface(poles, knots, knots, mults, mults, 3, 3);
    Finish(g);
  }
  ~CatmullRom() {
    if (data) KvBiCubicPatchDestroy(static_cast<KtBiCubicPatch *>(data));
  }
};

struct BilinearMesh : Surface {
  explicit BilinearMesh(int) {
    Lcg g;
    constexpr int n = 17;
    std::vector<double> mesh;
    TColgp_Array2OfPnt poles(1, n, 1, n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double x = i + 0.3 * g.next(), y = j + 0.3 * g.next(), z = g.next();
        mesh.insert(mesh.end(), {x, y, z});
        poles(i + 1, j + 1) = gp_Pnt(x, y, z);
      }
    prim = KiPrimitiveCreateBiLinearMesh(0, n, 0, n, 0, mesh.data());
    KtData cell{};
    // The property yields the address of a pointer, hence the extra dereference. The destructor
    // destroys the primitive and not data, so data must not be used after prim is gone. A failed
    // step leaves data null for Finish to catch.
    if (prim && KiPrimitiveGetProperty(prim, KI_PROP_PRIM_SURF_DATA, &cell) == KI_STATUS_OK && cell.value.ptr)
      data = *static_cast<void *const *>(cell.value.ptr);
    funcs = KvPatchMeshFuncs();
    TColStd_Array1OfReal knots(1, 1);
    TColStd_Array1OfInteger mults(1, 1);
    // Sixteen spans put a knot at every i / 16, so u = 0.25 falls on grid column 4.
    Uniform(n - 1, 1, knots, mults);
    peer = new Geom_BSplineSurface(poles, knots, knots, mults, mults, 1, 1);
    Finish(g);
  }
  ~BilinearMesh() {
    if (prim) KiPrimitiveDestroy(prim);
  }
  KtPrim prim = nullptr;
};

struct Circle {
  explicit Circle(int) : t(kPoints) {
    // w is the cosine of 45 degrees, the middle weight with which a rational quadratic traces a
    // quarter circle exactly. Halfway along the first arc of the unit circle, x is (1 + 2w) / (2 +
    // 2w) = 0.7071, as it should be.
    const double w = std::sqrt(0.5), r = 0.4;
    const double xy[9][3] = {{1, 0, 1},   {1, 1, w},  {0, 1, 1},  {-1, 1, w}, {-1, 0, 1},
                             {-1, -1, w}, {0, -1, 1}, {1, -1, w}, {1, 0, 1}};
    const KtDouble knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
    std::vector<double> points;
    TColgp_Array1OfPnt2d poles(1, 9);
    TColStd_Array1OfReal weights(1, 9), values(1, 5);
    TColStd_Array1OfInteger mults(1, 5);
    for (int i = 0; i < 9; ++i) {
      const double u = 0.5 + r * xy[i][0], v = 0.5 + r * xy[i][1];
      // Velum takes u and v already multiplied by the weight, the peer takes plain poles and
      // separate weights. For i = 1, u = v = 0.9 and the weight is 0.7071, so the stored triple is
      // 0.6364, 0.6364, 0.7071.
      points.insert(points.end(), {u * xy[i][2], v * xy[i][2], xy[i][2]});
      poles(i + 1) = gp_Pnt2d(u, v);
      weights(i + 1) = xy[i][2];
    }
    for (int i = 0; i < 5; ++i) values(i + 1) = 0.25 * i, mults(i + 1) = i == 0 || i == 4 ? 3 : 2;
    curve = KvBSplineCurve2dCreate(1, 9, 3, knots, points.data());
    funcs = KvBSplineCurve2dFuncs();
    peer = new Geom2d_BSplineCurve(poles, weights, values, mults, 2);
    Lcg g;
    for (double &x : t) x = g.next();
    ok = curve != nullptr;
    for (size_t n = 0; ok && n < 1000; ++n) {
      double p[2], d[2];
      funcs->deriv(curve, t[n], p, d);
      gp_Pnt2d P;
      gp_Vec2d V;
      peer->D1(t[n], P, V);
      const double ours[4] = {p[0], p[1], d[0], d[1]}, theirs[4] = {P.X(), P.Y(), V.X(), V.Y()};
      ok = Close(ours, theirs, 4);
    }
  }
  ~Circle() {
    if (curve) KvBSplineCurve2dDestroy(curve);
  }
  KtBSplineCurve2d *curve = nullptr;
  const KtCurve2dFuncs *funcs = nullptr;
  Handle(Geom2d_BSplineCurve) peer;
  std::vector<double> t;
  bool ok = false;
  double work = double(kPoints);
};

template <class S>
void VelumPoint(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2 * kPoints; i += 2) {
      double p[3];
      s.funcs->point(s.data, &s.uv[i], p);
      // Feeding results into sum, which DoNotOptimize consumes, keeps the compiler from dropping
      // the evaluations. PeerD0 adds the same two components so that both loops carry the same
      // extra cost.
      sum += p[0] + p[2];
    }
    benchmark::DoNotOptimize(sum);
  }
}

template <class S>
void PeerD0(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2 * kPoints; i += 2) {
      gp_Pnt P;
      s.peer->D0(s.uv[i], s.uv[i + 1], P);
      sum += P.X() + P.Z();
    }
    benchmark::DoNotOptimize(sum);
  }
}

void VelumCurve(benchmark::State &state, Circle &s) {
  if (!s.ok) return state.SkipWithError("the curves could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (double t : s.t) {
      double p[2], d[2];
      s.funcs->deriv(s.curve, t, p, d);
      // Takes one component of the point and one of the tangent, so that neither result goes
      // wholly unused.
      sum += p[0] + d[1];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void PeerCurve(benchmark::State &state, Circle &s) {
  if (!s.ok) return state.SkipWithError("the curves could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (double t : s.t) {
      gp_Pnt2d P;
      gp_Vec2d V;
      s.peer->D1(t, P, V);
      sum += P.X() + V.Y();
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Comes before the data because the constructors of the compared structs call into the engine.
  velum_bench::Engine engine(KI_MODULE_PATCH);
  if (!engine.ok()) return 1;
  const Measure cr{"patches.bicubic.catmull_rom_4x4.point_vs_occt_d0", Unit::kItems, "point", ">= 1.0"};
  const Measure mesh{"patches.mesh.bilinear_16x16.point_vs_occt_d0", Unit::kItems, "point", ">= 1.0"};
  const Measure curve{"patches.trims.bspline2d_circle.d1_vs_occt", Unit::kItems, "point", ">= 1.0"};
  Compare(cr, MakeData<CatmullRom>(1), 1, VelumPoint<CatmullRom>, PeerD0<CatmullRom>);
  Compare(mesh, MakeData<BilinearMesh>(1), 1, VelumPoint<BilinearMesh>, PeerD0<BilinearMesh>);
  Compare(curve, MakeData<Circle>(1), 1, VelumCurve, PeerCurve);
  return velum_bench::Run(argc, argv, "Patches and trimming curves");
}
