// Mapping through transforms against Eigen doing the same work on the same
// 1,000,000 double points (targets: ratio of velum's rate to the peer's):
//   affine points through KiTransformDoublePoint against Affine3d products
//     over blocks of points (at most 2 times slower: >= 0.5);
//   projective points against Projective3d products and the divide (>= 0.5);
//   normals through KiTransformDoubleNormal against the inverse-transpose
//     product and normalisation (>= 0.5);
//   points through a list of three (linear, a linear motion, linear)
//     against one Affine3d product (at most 3 times slower: >= 0.33);
//   boxes through KiTransformBounds against AlignedBox3d of the eight
//     mapped corners (>= 0.5).
#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench_support.h"
#include "ki/clock.h"
#include "ki/transform.h"

namespace {

using velum_bench::Compare;
using velum_bench::MakeData;
using velum_bench::Measure;
using velum_bench::Unit;

constexpr size_t kPoints = 1000000;
constexpr size_t kBoxes = 100000;
// Points per Eigen product. 1,000,000 is not a multiple of 256, so a pass makes 3906 full blocks
// and a last one of 64 points.
constexpr Eigen::Index kBlock = 256;

// The engine's matrices act on row vectors, with the translation in elements 12 to 14, while Eigen
// multiplies column vectors. Reading the 16 values row by row and transposing converts between
// them: affine[12] = 4 ends up in row 0, column 3. The result is returned by value, so it does not
// point into m.
Eigen::Matrix4d Column(const KtMatrix m) {
  return Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(m).transpose();
}

// A placement (rotation, scale, shear, translation) and a projective matrix.
struct Work {
  // The scale argument is ignored; the size is fixed at kPoints.
  explicit Work(int) : n(kPoints) {
    KiMatrixSetIdentity(affine);
    const double c = std::cos(0.7), s = std::sin(0.7);
    // Each row is the image of one axis: x is scaled by 2 and y by 3, both turned by 0.7 radians
    // about z, while z is scaled by 1.5 and sheared by 0.3 into x.
    affine[0] = 2 * c, affine[1] = 2 * s, affine[4] = -3 * s, affine[5] = 3 * c, affine[8] = 0.3, affine[10] = 1.5;
    affine[12] = 4, affine[13] = -2, affine[14] = 1;
    KiMatrixAssign(projective, affine);
    // The fourth coordinate becomes 0.01x + 0.02y + 0.5z + 3. Over the points filled in below it
    // stays at 3.35 or more (x = y = -5, z = 1), so the perspective divide never comes near zero.
    // Changing the points or these values must keep that true.
    projective[3] = 0.01, projective[7] = 0.02, projective[11] = 0.5, projective[15] = 3;
    a = KiTransformDefine(affine);
    p = KiTransformDefine(projective);
    const KtDouble velocity[3] = {1, 0.5, 0};
    KtTransform motion = KiTransformCreateLinearMotion(velocity);
    list = KiTransformDefine(affine);
    // The clock is set before the motion is updated, and both come before the concatenation and
    // the reading of list_matrix, so that the list and the single matrix given to Eigen describe
    // the same moment.
    KiTimeSet(0.25);
    KiTransformUpdate(motion);
    KiTransformConcatenate(list, motion);
    KtTransform last = KiTransformDefine(affine);
    KiTransformConcatenate(list, last);
    KiTransformDestroy(last);
    KiTransformDestroy(motion);
    // The chain stops at the first null handle, so the list is queried only if it exists. This
    // call also fills list_matrix, the only form in which Eigen sees the list.
    ok = a && p && list && (KiTransformGetType(list) & 3u) == 3u && KiTransformGetMatrix(list, list_matrix) == 0;
    in.resize(3 * n);
    out.resize(3 * n);
    for (size_t i = 0; i < n; ++i) {
      // x and y walk a 1000 by 1000 grid from -5 to 4.99, and z cycles through 1 to 4. For i =
      // 2500 the point is (0, -4.98, 1.5). As z is at least 1, no triple is the zero vector, which
      // matters when the same data serve as normals.
      in[3 * i] = double(i % 1000) * 0.01 - 5.0;
      in[3 * i + 1] = double((i / 1000) % 1000) * 0.01 - 5.0;
      in[3 * i + 2] = double(i % 7) * 0.5 + 1;
    }
    work = double(n);
  }
  ~Work() {
    for (KtTransform t : {a, p, list})
      if (t) KiTransformDestroy(t);
  }
  size_t n;
  bool ok = false;
  KtMatrix affine, projective, list_matrix;
  KtTransform a = nullptr, p = nullptr, list = nullptr;
  std::vector<double> in, out;
  double work;
};

// The mapping function is a template argument, so each instantiation calls it directly rather than
// through a run-time pointer.
template <KtStatus (*F)(KtDouble *, const KtDouble *, KtTransform) noexcept>
void Velum(benchmark::State &state, Work &w, KtTransform t) {
  if (!w.ok) return state.SkipWithError("the transforms could not be built");
  for (auto _ : state) {
    for (size_t i = 0; i < w.n; ++i) F(&w.out[3 * i], &w.in[3 * i], t);
    // Together these two calls make the compiler treat the results as read, so it cannot drop the
    // stores of a pass.
    benchmark::DoNotOptimize(w.out.data());
    benchmark::ClobberMemory();
  }
}

// Blocks of points through one Eigen product; project divides by w.
template <bool Project>
void EigenPoints(benchmark::State &state, Work &w, const KtMatrix m) {
  if (!w.ok) return state.SkipWithError("the transforms could not be built");
  // Converted before the timed loop, so the peer's time holds only the mapping.
  const Eigen::Matrix4d e = Column(m);
  const Eigen::Affine3d affine(e);
  const Eigen::Projective3d projective(e);
  for (auto _ : state) {
    for (size_t first = 0; first < w.n; first += kBlock) {
      const Eigen::Index count = std::min<Eigen::Index>(kBlock, Eigen::Index(w.n - first));
      // Both maps view the vectors in place, one point per column, without copying.
      const Eigen::Map<const Eigen::Matrix<double, 3, Eigen::Dynamic>> from(&w.in[3 * first], 3, count);
      Eigen::Map<Eigen::Matrix<double, 3, Eigen::Dynamic>> to(&w.out[3 * first], 3, count);
      // The projective branch appends a 1 to each column, multiplies by the 4x4 matrix and divides
      // by the fourth row. The affine branch may use noalias because in and out are separate
      // vectors.
      if constexpr (Project) to = (projective.matrix() * from.colwise().homogeneous()).colwise().hnormalized();
      else to.noalias() = affine * from;
    }
    benchmark::DoNotOptimize(w.out.data());
    benchmark::ClobberMemory();
  }
}

void VelumNormals(benchmark::State &state, Work &w) {
  if (!w.ok) return state.SkipWithError("the transforms could not be built");
  for (auto _ : state) {
    for (size_t i = 0; i < w.n; ++i) KiTransformDoubleNormal(&w.out[3 * i], &w.in[3 * i], &w.in[3 * i], w.a);
    benchmark::DoNotOptimize(w.out.data());
    benchmark::ClobberMemory();
  }
}

void EigenNormals(benchmark::State &state, Work &w) {
  if (!w.ok) return state.SkipWithError("the transforms could not be built");
  // Under shear and unequal scales a normal stays perpendicular to its surface only if mapped by
  // the inverse transpose of the linear part. It is computed once, outside the timing.
  const Eigen::Matrix3d normal = Column(w.affine).topLeftCorner<3, 3>().inverse().transpose();
  for (auto _ : state) {
    for (size_t first = 0; first < w.n; first += kBlock) {
      const Eigen::Index count = std::min<Eigen::Index>(kBlock, Eigen::Index(w.n - first));
      const Eigen::Map<const Eigen::Matrix<double, 3, Eigen::Dynamic>> from(&w.in[3 * first], 3, count);
      Eigen::Map<Eigen::Matrix<double, 3, Eigen::Dynamic>> to(&w.out[3 * first], 3, count);
      to.noalias() = normal * from;
      // The inverse transpose changes lengths, so each column is brought back to unit length.
      to.colwise().normalize();
    }
    benchmark::DoNotOptimize(w.out.data());
    benchmark::ClobberMemory();
  }
}

// A box is six floats, the lower and upper bound of x, then of y, then of z; both sides read and
// write this layout.
struct Boxes {
  explicit Boxes(int) : n(kBoxes) {
    KiMatrixSetIdentity(m);
    const double c = std::cos(0.4), s = std::sin(0.4);
    m[0] = c, m[1] = s, m[4] = -s, m[5] = c, m[12] = 3;
    t = KiTransformDefine(m);
    in.resize(6 * n);
    out.resize(6 * n);
    for (size_t i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        // The extents are 1, 2 and 3 along x, y and z, so lower stays below upper. For i = 5, k =
        // 1 the bounds are -0.5 and 1.5.
        in[6 * i + 2 * k] = float(i % 100) * 0.1f - float(k);
        in[6 * i + 2 * k + 1] = in[6 * i + 2 * k] + 1.0f + float(k);
      }
    work = double(n);
  }
  ~Boxes() {
    if (t) KiTransformDestroy(t);
  }
  size_t n;
  KtMatrix m;
  KtTransform t = nullptr;
  std::vector<float> in, out;
  double work;
};

void VelumBounds(benchmark::State &state, Boxes &b) {
  if (!b.t) return state.SkipWithError("the transform could not be built");
  for (auto _ : state) {
    for (size_t i = 0; i < b.n; ++i) KiTransformBounds(&b.out[6 * i], &b.in[6 * i], b.t);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
}

void EigenBounds(benchmark::State &state, Boxes &b) {
  if (!b.t) return state.SkipWithError("the transform could not be built");
  const Eigen::Affine3d e(Column(b.m));
  for (auto _ : state) {
    for (size_t i = 0; i < b.n; ++i) {
      const float *box = &b.in[6 * i];
      // A default AlignedBox3d is empty, so the first corner sets both bounds; it must start
      // afresh for each box.
      Eigen::AlignedBox3d mapped;
      // The bits of c choose lower or upper for x, y and z in turn: c = 5 takes box[1], box[2] and
      // box[5].
      for (int c = 0; c < 8; ++c)
        mapped.extend(e * Eigen::Vector3d(box[c & 1], box[2 + ((c >> 1) & 1)], box[4 + (c >> 2)]));
      float *o = &b.out[6 * i];
      for (int k = 0; k < 3; ++k) o[2 * k] = float(mapped.min()(k)), o[2 * k + 1] = float(mapped.max()(k));
    }
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Declared before the data, so it is destroyed after the local work, whose transforms need the
  // engine.
  velum_bench::Engine engine(KI_MODULE_TRANSFORM);
  if (!engine.ok()) return 1;
  const Measure affine{"transform.point.affine_vs_eigen", Unit::kItems, "point", ">= 0.5"};
  const Measure projective{"transform.point.projective_vs_eigen", Unit::kItems, "point", ">= 0.5"};
  const Measure normals{"transform.normal.affine_vs_eigen", Unit::kItems, "normal", ">= 0.5"};
  const Measure list{"transform.point.list_of_three_vs_eigen", Unit::kItems, "point", ">= 0.33"};
  const Measure bounds{"transform.bounds.vs_eigen_box", Unit::kItems, "box", ">= 0.5"};
  // One data set serves the four point and normal comparisons, and both sides overwrite the same
  // out.
  auto work = MakeData<Work>(1);
  // The unary plus turns each captureless lambda into a plain function pointer.
  Compare(
      affine, work, 1, +[](benchmark::State &s, Work &w) { Velum<KiTransformDoublePoint>(s, w, w.a); },
      +[](benchmark::State &s, Work &w) { EigenPoints<false>(s, w, w.affine); });
  Compare(
      projective, work, 1, +[](benchmark::State &s, Work &w) { Velum<KiTransformDoublePoint>(s, w, w.p); },
      +[](benchmark::State &s, Work &w) { EigenPoints<true>(s, w, w.projective); });
  Compare(normals, work, 1, VelumNormals, EigenNormals);
  Compare(
      list, work, 1, +[](benchmark::State &s, Work &w) { Velum<KiTransformDoublePoint>(s, w, w.list); },
      +[](benchmark::State &s, Work &w) { EigenPoints<false>(s, w, w.list_matrix); });
  Compare(bounds, MakeData<Boxes>(1), 1, VelumBounds, EigenBounds);
  return velum_bench::Run(argc, argv, "transforms");
}
