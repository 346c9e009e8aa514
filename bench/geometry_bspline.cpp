// B-spline patches against OpenCASCADE's Geom_BSplineSurface (a peer
// only, linked into this program alone) on the same surfaces:
//   P + Pu + Pv through the patch's KtPatchFuncs derivs1 at 10^6 points,
//     against Geom_BSplineSurface::D1 at the same points, on a bicubic
//     8 x 8 patch and a quintic rational 12 x 12 patch (at least as fast:
//     ratio >= 1.0). No allocation per evaluation: the heap in use is the
//     same before and after the loop.
//   bounds of 10^4 sub-boxes (edges on eighths of the range) against the
//     box of 9 x 9 points sampled with D0 over each (at most 2 times
//     slower: ratio >= 0.5).
// Before timing, both evaluators must agree at 10^3 points to 1e-9
// (relative to the value's size) so the two sides do the same work, and
// every box's samples must lie in its bounds.
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array2OfPnt.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "ki/memory.h"
#include "ki/patches.h"

namespace {

using velum_bench::Compare;
using velum_bench::Lcg;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kPoints = 1000000;
constexpr size_t kBoxes = 10000;

// Clamped knots on [0, 1] with uneven interior knots, each interior value once.
std::vector<double> Knots(int n, int k, Lcg &g) {
  std::vector<double> interior(size_t(n - k));
  for (double &x : interior) x = 0.05 + 0.9 * g.next();
  std::sort(interior.begin(), interior.end());
  std::vector<double> knots(size_t(k), 0.0);
  knots.insert(knots.end(), interior.begin(), interior.end());
  knots.insert(knots.end(), size_t(k), 1.0);
  return knots;
}

void Occt(const std::vector<double> &knots, int k, TColStd_Array1OfReal &values, TColStd_Array1OfInteger &mults) {
  const int distinct = int(knots.size()) - 2 * k + 2;
  values.Resize(1, distinct, false);
  mults.Resize(1, distinct, false);
  for (int i = 1; i <= distinct; ++i) {
    values(i) = i == 1 ? 0.0 : i == distinct ? 1.0 : knots[size_t(k + i - 2)];
    mults(i) = i == 1 || i == distinct ? k : 1;
  }
}

// One patch on both sides, the evaluation pairs and the boxes.
template <int kN, int kOrder, bool kRational>
struct Surface {
  explicit Surface(int) : uv(2 * kPoints), boxes(4 * kBoxes) {
    Lcg g;
    const std::vector<double> uk = Knots(kN, kOrder, g), vk = Knots(kN, kOrder, g);
    const int stride = kRational ? 4 : 3;
    std::vector<double> mesh(size_t(kN * kN * stride));
    TColgp_Array2OfPnt poles(1, kN, 1, kN);
    TColStd_Array2OfReal weights(1, kN, 1, kN);
    for (int j = 0; j < kN; ++j)
      for (int i = 0; i < kN; ++i) {
        const double x = i + 0.3 * g.next(), y = j + 0.3 * g.next(), z = 2.0 * g.next() - 1.0;
        const double w = kRational ? 0.5 + 1.5 * g.next() : 1.0;
        double *q = &mesh[size_t((j * kN + i) * stride)];
        q[0] = w * x, q[1] = w * y, q[2] = w * z;  // homogeneous mesh, row after row
        if (kRational) q[3] = w;
        poles(i + 1, j + 1) = gp_Pnt(x, y, z);
        weights(i + 1, j + 1) = w;
      }
    auto copy = [](const std::vector<double> &v) {
      auto *p = static_cast<KtDouble *>(KiAllocate(v.size() * sizeof(KtDouble)));
      if (p) std::copy(v.begin(), v.end(), p);
      return p;
    };
    patch = KvBSplinePatchCreate(kRational ? KI_PATCH_RATIONAL : 0, kN, kOrder, copy(uk), kN, kOrder, copy(vk),
                                 copy(mesh));
    funcs = KvBSplinePatchFuncs();
    TColStd_Array1OfReal uvals(1, 1), vvals(1, 1);
    TColStd_Array1OfInteger umults(1, 1), vmults(1, 1);
    Occt(uk, kOrder, uvals, umults);
    Occt(vk, kOrder, vvals, vmults);
    if (kRational)
      peer = new Geom_BSplineSurface(poles, weights, uvals, vvals, umults, vmults, kOrder - 1, kOrder - 1);
    else
      peer = new Geom_BSplineSurface(poles, uvals, vvals, umults, vmults, kOrder - 1, kOrder - 1);
    for (double &t : uv) t = g.next();
    for (size_t b = 0; b < kBoxes; ++b) {
      int e[4];
      for (int d = 0; d < 2; ++d) {
        const int lo = int(g.next() * 8), hi = lo + 1 + int(g.next() * (8 - lo));
        e[2 * d] = lo, e[2 * d + 1] = hi;
      }
      for (int c = 0; c < 4; ++c) boxes[4 * b + c] = e[c] / 8.0;  // the knots span [0, 1]
    }
    ok = patch && funcs && Agree();
    work = double(kPoints);
  }
  ~Surface() {
    if (patch) KvBSplinePatchDestroy(patch);
  }

  bool Agree() {
    for (size_t n = 0; n < 1000; ++n) {
      double p[3], du[3], dv[3];
      if (funcs->derivs1(patch, &uv[2 * n], p, du, dv) != KI_STATUS_OK) return false;
      gp_Pnt P;
      gp_Vec Pu, Pv;
      peer->D1(uv[2 * n], uv[2 * n + 1], P, Pu, Pv);
      const double ours[9] = {p[0], p[1], p[2], du[0], du[1], du[2], dv[0], dv[1], dv[2]};
      const double theirs[9] = {P.X(), P.Y(), P.Z(), Pu.X(), Pu.Y(), Pu.Z(), Pv.X(), Pv.Y(), Pv.Z()};
      for (int c = 0; c < 9; ++c)
        if (std::fabs(ours[c] - theirs[c]) > 1e-9 * std::max(1.0, std::fabs(theirs[c]))) {
          std::fprintf(stderr, "patch %dx%d order %d: component %d at (%.17g, %.17g) is %.17g, peer %.17g\n", kN,
                       kN, kOrder, c, uv[2 * n], uv[2 * n + 1], ours[c], theirs[c]);
          return false;
        }
    }
    return true;
  }

  KtBSplinePatch *patch = nullptr;
  const KtPatchFuncs *funcs = nullptr;
  Handle(Geom_BSplineSurface) peer;
  std::vector<double> uv, boxes;
  bool ok = false;
  double work;
};

using Bicubic = Surface<8, 4, false>;
using Quintic = Surface<12, 6, true>;

template <class S>
void VelumD1(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  double sum = 0;
  const size_t before = velum_bench::HeapInUse();
  for (auto _ : state) {
    for (size_t i = 0; i < 2 * kPoints; i += 2) {
      double p[3], du[3], dv[3];
      s.funcs->derivs1(s.patch, &s.uv[i], p, du, dv);
      sum += p[0] + du[1] + dv[2];
    }
    benchmark::DoNotOptimize(sum);
  }
  if (velum_bench::HeapInUse() != before) state.SkipWithError("the heap grew over the loop");
}

template <class S>
void PeerD1(benchmark::State &state, S &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 2 * kPoints; i += 2) {
      gp_Pnt P;
      gp_Vec Pu, Pv;
      s.peer->D1(s.uv[i], s.uv[i + 1], P, Pu, Pv);
      sum += P.X() + Pu.Y() + Pv.Z();
    }
    benchmark::DoNotOptimize(sum);
  }
}

// The boxes scale the work: each pass is kBoxes boxes, reported per box.
// Before timing, every box's 9 x 9 samples must lie in its bounds.
template <class S>
struct Boxes : S {
  explicit Boxes(int scale) : S(scale) {
    this->work = double(kBoxes);
    for (size_t i = 0; this->ok && i < 4 * kBoxes; i += 4) this->ok = Holds(&this->boxes[i]);
  }
  // The samples of one box; lo and hi are the sampled extremes.
  void Sample(const double *box, double lo[3], double hi[3]) const {
    for (int d = 0; d < 3; ++d) lo[d] = 1e300, hi[d] = -1e300;
    for (int a = 0; a <= 8; ++a)
      for (int c = 0; c <= 8; ++c) {
        gp_Pnt P;
        this->peer->D0(box[0] + (box[1] - box[0]) * a / 8, box[2] + (box[3] - box[2]) * c / 8, P);
        const double x[3] = {P.X(), P.Y(), P.Z()};
        for (int d = 0; d < 3; ++d) lo[d] = std::min(lo[d], x[d]), hi[d] = std::max(hi[d], x[d]);
      }
  }
  bool Holds(const double *box) const {
    KtBounds b;
    if (this->funcs->bounds(this->patch, box, &b) != KI_STATUS_OK) return false;
    double lo[3], hi[3];
    Sample(box, lo, hi);
    for (int d = 0; d < 3; ++d) {
      const double slack = 1e-5 * (1 + std::fabs(lo[d]) + std::fabs(hi[d]));  // the bounds are floats
      if (lo[d] < b.v[2 * d] - slack || hi[d] > b.v[2 * d + 1] + slack) {
        std::fprintf(stderr, "box (%g %g %g %g): samples [%g, %g] outside bounds [%g, %g] in axis %d\n", box[0],
                     box[1], box[2], box[3], lo[d], hi[d], double(b.v[2 * d]), double(b.v[2 * d + 1]), d);
        return false;
      }
    }
    return true;
  }
};

template <class S>
void VelumBounds(benchmark::State &state, Boxes<S> &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  float sum = 0;
  KtBounds b;
  if (s.funcs->bounds(s.patch, &s.boxes[0], &b) != KI_STATUS_OK) return state.SkipWithError("bounds failed");
  const size_t before = velum_bench::HeapInUse();
  for (auto _ : state) {
    for (size_t i = 0; i < 4 * kBoxes; i += 4) {
      s.funcs->bounds(s.patch, &s.boxes[i], &b);
      sum += b.v[0] + b.v[5];
    }
    benchmark::DoNotOptimize(sum);
  }
  if (velum_bench::HeapInUse() != before) state.SkipWithError("the heap grew over the loop");
}

template <class S>
void PeerSampled(benchmark::State &state, Boxes<S> &s) {
  if (!s.ok) return state.SkipWithError("the surfaces could not be made or disagree");
  double sum = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < 4 * kBoxes; i += 4) {
      double lo[3], hi[3];
      s.Sample(&s.boxes[i], lo, hi);
      sum += lo[0] + hi[2];
    }
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char **argv) {
  velum_bench::Engine engine(KI_MODULE_PATCH);
  if (!engine.ok()) return 1;
  const Measure bicubic{"patches.bspline.bicubic_8x8.d1_vs_occt", Unit::kItems, "point", ">= 1.0"};
  const Measure quintic{"patches.bspline.quintic_rational_12x12.d1_vs_occt", Unit::kItems, "point", ">= 1.0"};
  const Measure bicubic_box{"patches.bspline.bicubic_8x8.bounds_vs_9x9_samples", Unit::kItems, "box", ">= 0.5"};
  const Measure quintic_box{"patches.bspline.quintic_rational_12x12.bounds_vs_9x9_samples", Unit::kItems, "box",
                            ">= 0.5"};
  Compare(bicubic, MakeData<Bicubic>(1), 1, VelumD1<Bicubic>, PeerD1<Bicubic>);
  Compare(quintic, MakeData<Quintic>(1), 1, VelumD1<Quintic>, PeerD1<Quintic>);
  Compare(bicubic_box, MakeData<Boxes<Bicubic>>(1), 1, VelumBounds<Bicubic>, PeerSampled<Bicubic>);
  Compare(quintic_box, MakeData<Boxes<Quintic>>(1), 1, VelumBounds<Quintic>, PeerSampled<Quintic>);
  return velum_bench::Run(argc, argv, "B-spline patches");
}
