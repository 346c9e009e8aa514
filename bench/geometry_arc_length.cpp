// Arc length of surface curves against GSL's adaptive Gauss-Kronrod
// integration (gsl_integration_qag, 21 points) of the same speed function
// at the same relative accuracy (1e-10):
//   helices on the test cylinder and torus knots on the test torus,
//   100, 1,000 and 10,000 curves of each; velum at most 1.5 times slower
//   (ratio >= 0.67). Each length asks for at most 2^12 + 1 speeds: a run
//   that needs more stops with an error.
// Times are per curve.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "geometry/surfaces/surfaces_private.h"
#include "support/surfaces/analytic_surfaces.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;
using velum_test::ShapeKind;

constexpr size_t kBaseCurves = 100;
constexpr double kTolerance = 1e-10;
constexpr long kMostSpeeds = 4097;

// uv(t) = (a t, b t + c); counts its evaluations.
struct Line {
  double a, b, c;
};
long g_speeds = 0;
KtStatus line_uv(void *data, KtDouble t, KtDouble uv[2]) {
  const auto *l = static_cast<Line *>(data);
  uv[0] = l->a * t, uv[1] = l->b * t + l->c;
  return 0;
}
KtStatus line_uv_deriv(void *data, KtDouble t, KtDouble uv[2], KtDouble duv[2]) {
  ++g_speeds;
  const auto *l = static_cast<Line *>(data);
  duv[0] = l->a, duv[1] = l->b;
  return line_uv(data, t, uv);
}
KtStatus line_destroy(void *data) {
  delete static_cast<Line *>(data);
  return 0;
}

double speed(double t, void *curve) {
  auto *c = static_cast<KtCurve *>(curve);
  double d[3];
  c->curve_class->deriv(c, t, d);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

double GslOne(KtCurve *k, gsl_integration_workspace *w, double tolerance);
template <class C>
double Accuracy(C &c);

// Curves of one kind on their surface over t in [0, 1].
template <int torus>
struct Curves {
  explicit Curves(int scale) {
    ok = classes.Register() == 0;
    line_class = KiSurfaceCurveClassCreate();
    ok = ok && line_class && KiSurfaceCurveClassSetName(line_class, torus ? "bench:knot" : "bench:helix") == 0 &&
         KiSurfaceCurveClassSetCallBack(line_class, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(line_uv)) == 0 &&
         KiSurfaceCurveClassSetCallBack(line_class, KI_SURF_CURVE_SLOT_UV_DERIV, reinterpret_cast<KtFunc>(line_uv_deriv)) == 0 &&
         KiSurfaceCurveClassSetCallBack(line_class, KI_SURF_CURVE_SLOT_DESTROY, reinterpret_cast<KtFunc>(line_destroy)) == 0;
    const ShapeKind kind = torus ? ShapeKind::kRing : ShapeKind::kCylinder;
    data = torus ? velum_test::NewShape(kind, {0, 0, 0, 3, 1}) : velum_test::NewShape(kind, {2});
    const double box[4] = {-1e3, 1e3, -1e3, 1e3};
    prim = ok ? velum_test::NewShapePrimitive(classes.Full(kind), data, box, 0) : nullptr;
    surface = KvEvalSurfaceInstCreate();
    ok = prim && surface && KvEvalSurfaceInstUpdate(surface, classes.Full(kind), prim, data) == 1;
    const size_t n = kBaseCurves * size_t(scale);
    for (size_t i = 0; ok && i < n; ++i) {
      // Helices of 1 to 4 turns; (p, q) torus knots with p in 2..4, q in 3..7.
      const double turns = 1 + std::fmod(i * 0.61803398875, 3.0);
      Line l = torus ? Line{2 * M_PI * double(2 + i % 3), 2 * M_PI * double(3 + i % 5), 0}
                     : Line{2 * M_PI * turns, 0.5 + std::fmod(i * 0.41421356237, 1.0), -1};
      KtSurfaceCurve *c = KvSurfCurveCreate(line_class, new Line(l), surface, 0, 1, 0, 0, 0, nullptr);
      ok = c != nullptr;
      curves.push_back(reinterpret_cast<KtCurve *>(c));
    }
    work = double(n);
    if (ok) accuracy = Accuracy(*this);
  }
  ~Curves() {
    for (KtCurve *c : curves)
      if (c) KvSurfCurveDestroy(reinterpret_cast<KtSurfaceCurve *>(c));
    if (surface) KvEvalSurfaceInstDelete(surface);
    if (prim) KiPrimitiveDestroy(prim);
    if (line_class) KiSurfaceCurveClassDestroy(line_class);
    classes.Unregister();
  }
  velum_test::AnalyticClasses classes;
  KtSurfaceCurveClass *line_class = nullptr;
  velum_test::ShapeData *data = nullptr;
  KtPrim prim = nullptr;
  KtSurface *surface = nullptr;
  std::vector<KtCurve *> curves;
  bool ok = false;
  double work = 0;
  double accuracy = kTolerance;
};
using Helices = Curves<0>;
using Knots = Curves<1>;

double GslOne(KtCurve *k, gsl_integration_workspace *w, double tolerance) {
  gsl_function f{speed, k};
  double result = 0, error = 0;
  gsl_integration_qag(&f, 0, 1, 0, tolerance, 1000, GSL_INTEG_GAUSS21, w, &result, &error);
  return result;
}

// The worst relative error of velum's lengths against GSL's at 1e-13: the
// accuracy GSL is then asked for (not below 1e-10), so that both deliver
// the same.
template <class C>
double Accuracy(C &c) {
  gsl_set_error_handler_off();
  gsl_integration_workspace *w = gsl_integration_workspace_alloc(1000);
  double worst = 0;
  for (KtCurve *k : c.curves) {
    const double ours = k->curve_class->arc_length(k, 0, 1, kTolerance), exact = GslOne(k, w, 1e-13);
    worst = std::fmax(worst, std::fabs(ours - exact) / exact);
  }
  gsl_integration_workspace_free(w);
  return std::fmax(worst, kTolerance);
}

template <class C>
void VelumLength(benchmark::State &state, C &c) {
  if (!c.ok) return state.SkipWithError("the curves could not be made");
  double sum = 0;
  long most = 0;
  for (auto _ : state)
    for (KtCurve *k : c.curves) {
      const long before = g_speeds;
      sum += k->curve_class->arc_length(k, 0, 1, kTolerance);
      if (g_speeds - before > most) most = g_speeds - before;
    }
  benchmark::DoNotOptimize(sum);
  if (most > kMostSpeeds) state.SkipWithError("a length asked for more than 2^12 + 1 speeds");
}

template <class C>
void GslLength(benchmark::State &state, C &c) {
  if (!c.ok) return state.SkipWithError("the curves could not be made");
  gsl_set_error_handler_off();
  gsl_integration_workspace *w = gsl_integration_workspace_alloc(1000);
  double sum = 0;
  for (auto _ : state)
    for (KtCurve *k : c.curves) sum += GslOne(k, w, c.accuracy);
  benchmark::DoNotOptimize(sum);
  gsl_integration_workspace_free(w);
  state.counters["relative_accuracy"] = c.accuracy;
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_SURFACES);
  if (!engine.ok()) return 1;
  const Measure helix{"surfaces.helix.arc_length_vs_gsl_qag", Unit::kItems, "curve", ">= 0.67"};
  const Measure knot{"surfaces.torus_knot.arc_length_vs_gsl_qag", Unit::kItems, "curve", ">= 0.67"};
  for (int scale : velum_bench::kScales) {
    Compare(helix, MakeData<Helices>(scale), scale, VelumLength<Helices>, GslLength<Helices>);
    Compare(knot, MakeData<Knots>(scale), scale, VelumLength<Knots>, GslLength<Knots>);
  }
  return velum_bench::Run(argc, argv, "arc length");
}
