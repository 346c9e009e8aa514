// Form factors and solutions against what no one here computed: the
// radiation catalogue's point-to-rectangle and coaxial-disk factors,
// closure (every hemisphere inside a closed body is covered once), the
// inverse-square bound of a body seen from outside, the reflections'
// geometric series in a closed sphere, a dense LU solve of the same
// radiosity system by Eigen, and longest-edge bisection's angle bound and
// its crowding at a shadow edge.
#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "ki/geometry.h"
#include "ki/radiosity.h"
#include "ki/ray_core.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_material.h"
#include "ki/status.h"
#include "render/radiosity/module/radiosity_private.h"
#include "support/fakes/fake_render_list.h"
#include "support/sanitizers.h"
#include "support/triangle_soup.h"
#include "system/kit/cells.h"
#include "radiosity_fixture.h"

namespace {
namespace closed_forms {  // apart from the folder's other files in one unity unit

using velum_test::Soup;
using velum_test::V3;

// A point in double while a shape is built, before it is rounded to float.
struct P3 {
  double x, y, z;
};

KtRadiosityReceiver ReceiverAt(const KtFloat *p, const KtFloat n[3]) {
  KtRadiosityReceiver r{};
  r.receives_shadows = 1;
  r.point = p;
  for (int c = 0; c < 3; ++c) r.normal[c] = n[c];
  r.plane_offset = -(n[0] * p[0] + n[1] * p[1] + n[2] * p[2]);
  return r;
}

// The exact factor of triangles a, b, c (method 2, no visibility).
double TriangleFF(const KtRadiosityReceiver &r, const V3 &a, const V3 &b, const V3 &c) {
  KtRadiosityShooter t{};
  const V3 *v[3] = {&a, &b, &c};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) t.corner[k][i] = (*v[k])[i];
  KtFloat f = -1;
  const KtStatus st = rp_exact_FF(&t, &r, &f);
  EXPECT_TRUE(st == 0u || st == KI_STATUS_RADIOSITY_NO_SOURCES) << st;
  return st == 0u ? f : 0.0;
}

double QuadFF(const KtRadiosityReceiver &r, const V3 &a, const V3 &b, const V3 &c, const V3 &d) {
  return TriangleFF(r, a, b, c) + TriangleFF(r, a, c, d);
}

// The catalogue's element to a perpendicular rectangle a wide and b high
// whose lower edge lies in the element's plane at distance c, the element
// facing the rectangle's plane and opposite one end of that edge:
// (1/2pi) [atan(a/c) - c/sqrt(b^2+c^2) atan(a/sqrt(b^2+c^2))].
double PerpendicularRectangle(double a, double b, double c) {
  const double l = std::sqrt(b * b + c * c);
  return (std::atan(a / c) - c / l * std::atan(a / l)) / (2 * M_PI);
}

// A unit sphere of 20 * 4^n triangles, each vertex on the sphere; facing
// out (corners anticlockwise seen from outside) unless inward.
Soup Icosphere(int n, KtFloat radius, bool inward) {
  const double t = (1 + std::sqrt(5.0)) / 2;
  std::vector<P3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                       {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<std::array<KtNat32, 3>> f = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11},
                                           {1, 5, 9}, {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                           {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8}, {3, 8, 9},
                                           {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  auto unit = [](P3 p) {
    const double l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return P3{p.x / l, p.y / l, p.z / l};
  };
  for (P3 &p : v) p = unit(p);
  for (int level = 0; level < n; ++level) {
    std::map<std::pair<KtNat32, KtNat32>, KtNat32> mid;
    auto half = [&](KtNat32 a, KtNat32 b) {
      const auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      v.push_back(unit({(v[a].x + v[b].x) / 2, (v[a].y + v[b].y) / 2, (v[a].z + v[b].z) / 2}));
      return mid[key] = KtNat32(v.size() - 1);
    };
    std::vector<std::array<KtNat32, 3>> next;
    for (const auto &x : f) {
      const KtNat32 ab = half(x[0], x[1]), bc = half(x[1], x[2]), ca = half(x[2], x[0]);
      next.push_back({x[0], ab, ca}), next.push_back({x[1], bc, ab}), next.push_back({x[2], ca, bc});
      next.push_back({ab, bc, ca});
    }
    f.swap(next);
  }
  Soup s;
  for (const P3 &p : v) s.vertices.push_back({KtFloat(p.x * radius), KtFloat(p.y * radius), KtFloat(p.z * radius)});
  for (const auto &x : f)
    s.indices.insert(s.indices.end(), {x[0], inward ? x[2] : x[1], inward ? x[1] : x[2]});
  return s;
}

// The soup's triangle k: its centroid and unit normal by its corners' order.
void Facet(const Soup &s, size_t k, KtFloat centre[3], KtFloat normal[3]) {
  const V3 &a = s.vertices[s.indices[3 * k]], &b = s.vertices[s.indices[3 * k + 1]], &c = s.vertices[s.indices[3 * k + 2]];
  const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
  const double w[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
  const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int i = 0; i < 3; ++i) {
    centre[i] = KtFloat((double(a[i]) + b[i] + c[i]) / 3);
    normal[i] = KtFloat(n[i] / l);
  }
}

// The smallest distance from the origin to a facet's plane: the inradius.
double Inradius(const Soup &s) {
  double r = 1e30;
  for (size_t k = 0; k < s.Triangles(); ++k) {
    KtFloat c[3], n[3];
    Facet(s, k, c, n);
    r = std::min(r, std::fabs(double(c[0]) * n[0] + double(c[1]) * n[1] + double(c[2]) * n[2]));
  }
  return r;
}

class RadiosityClosedForms : public velum_test::RadiosityEngineTest<KI_MODULE_RADIOSITY> {
 protected:
  void SetUp() override {
    Reset();
    if (HasFatalFailure()) return;
    s_->default_refinement->bits &= ~(KV_RP_ADAPTIVE | KV_RP_MESH_BITS);  // patches as the triangles given
    s_->effective_refinement->ff_accu = 2;
    s_->shadows = KI_FALSE;
  }
  void TearDown() override {
    for (KtRadiositySource *c : chains_) Unchain(c);
    if (tracing_) KiRayTraceTerminate();
    if (fake_render_list::g_list) KiPrimitiveReferenceDestroy(fake_render_list::g_list, 0);
    fake_render_list::g_list = nullptr;
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
  }
  // The soup meshed as one entity of diffuse 1, a patch per triangle.
  KtRadiosityEntity *Entity(const Soup &soup) {
    KtPrim p = velum_test::MeshOf(soup, false);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    prims_.push_back(p);
    KtRadiosityEntity *e = kv_rp_mesh_entity(p, nullptr, nullptr, 1.0f, 0);
    EXPECT_NE(e, nullptr);
    if (e) {
      EXPECT_EQ(e->element_count, soup.Triangles()) << "elements are the triangles";
    }
    return e;
  }
  // Every patch of the entity as a source of unit colour: the chain's
  // irradiance at a receiver is the sum of its form factors.
  KtRadiositySource *Chain(const KtRadiosityEntity *e) {
    KtRadiositySource *chain = nullptr;
    for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
      KtRadiositySource *src = kv_ra_create_source(KI_RP_SOURCE_PATCH);
      EXPECT_NE(src, nullptr);
      if (!src) break;
      auto *d = static_cast<KtRadiosityPatchSourceData *>(src->data);
      d->patch = p;
      d->colour[0] = d->colour[1] = d->colour[2] = 1;
      src->next = chain;
      chain = src;
    }
    chains_.push_back(chain);
    return chain;
  }
  // The patches keep their unshot energy: the sources let go of them first.
  static void Unchain(KtRadiositySource *chain) {
    for (KtRadiositySource *x = chain; x; x = x->next) static_cast<KtRadiosityPatchSourceData *>(x->data)->patch = nullptr;
    kv_ra_delete_source(chain);
  }
  double SumFF(const KtRadiositySource *chain, const KtRadiosityReceiver &r) {
    KtFloat out[3] = {};
    KtNat32 received = 0;
    EXPECT_EQ(rp_irradiance(chain, &r, out, &received), 0u);
    EXPECT_EQ(out[0], out[2]) << "unit colour: every channel alike";
    return out[0];
  }
  void Occluder(KtPrim p) {
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    fake_render_list::g_list = fake_render_list::g_list ? KiPrimitiveReferenceAppend(fake_render_list::g_list, node) : node;
  }
  void Trace() {
    ASSERT_EQ(KiRayTraceInitialise(), 0u);
    tracing_ = true;
  }
  std::vector<KtPrim> prims_;
  std::vector<KtRadiositySource *> chains_;
  bool tracing_ = false;
};

TEST_F(RadiosityClosedForms, PointFactorsToAPerpendicularRectangleAndACoaxialPolygonMatchTheCatalogue) {
  const KtFloat origin[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  const KtRadiosityReceiver r = ReceiverAt(origin, up);
  // The rectangle in the plane y = c over x in [x0, x0 + a], z in [0, b],
  // facing the receiver; split at x = 0 it is two of the catalogue's.
  struct Case {
    KtFloat x0, a, b, c;
  };
  for (const Case &k : {Case{0, 1, 1, 1}, Case{0, 2, 1, 0.5f}, Case{0, 0.25f, 3, 2}, Case{-1, 3, 2, 0.75f},
                        Case{-0.5f, 1, 0.125f, 4}}) {
    const KtFloat x1 = k.x0 + k.a;
    const double got = QuadFF(r, {k.x0, k.c, 0}, {x1, k.c, 0}, {x1, k.c, k.b}, {k.x0, k.c, k.b});
    const double want = PerpendicularRectangle(x1, k.b, k.c) + (k.x0 < 0 ? PerpendicularRectangle(-k.x0, k.b, k.c) : 0);
    EXPECT_NEAR(got, want, 2e-6 * want) << k.x0 << " " << k.a << " " << k.b << " " << k.c;
  }
  // The closed form against mpmath's quadrature of cos cos' / (pi r^2) over the rectangle.
  EXPECT_NEAR(PerpendicularRectangle(1, 1, 1), 0.0557341970025535, 1e-13);
  EXPECT_NEAR(PerpendicularRectangle(2, 1, 0.5), 0.1354883969649027, 1e-13);
  // A regular 256-gon of circumradius R at height h over the receiver: its
  // factor lies between the inscribed and the circumscribed disks',
  // R^2 / (R^2 + h^2), and short of the latter by at most the area it
  // misses over pi h^2.
  constexpr int N = 256;
  for (double h : {0.25, 1.0, 4.0}) {
    const double R = 1, rin = R * std::cos(M_PI / N);
    double f = 0;
    const V3 centre = {0, 0, KtFloat(h)};
    for (int i = 0; i < N; ++i) {
      const double a0 = 2 * M_PI * i / N, a1 = 2 * M_PI * (i + 1) / N;
      f += TriangleFF(r, centre, {KtFloat(R * std::cos(a1)), KtFloat(R * std::sin(a1)), KtFloat(h)},
                      {KtFloat(R * std::cos(a0)), KtFloat(R * std::sin(a0)), KtFloat(h)});
    }
    const double disk = R * R / (R * R + h * h), inscribed = rin * rin / (rin * rin + h * h);
    const double missed = M_PI * R * R - N / 2.0 * R * R * std::sin(2 * M_PI / N);
    EXPECT_LE(f, disk * (1 + 2e-6)) << h;
    EXPECT_GE(f, inscribed * (1 - 2e-6)) << h;
    EXPECT_LE(disk - f, missed / (M_PI * h * h) * (1 + 1e-3) + 2e-6 * disk) << h;
  }
}

// The sampled disks (method 0 at a level, method 1 at the level its
// unoccluded estimate picks) close in on the exact factor of the 2 x 2
// square at height 1 as the samples grow.
TEST_F(RadiosityClosedForms, SampledFactorsConvergeOnTheExactOneWithTheLevel) {
  Soup square;
  square.vertices = {{-1, -1, 1}, {-1, 1, 1}, {1, 1, 1}, {1, -1, 1}};
  square.indices = {0, 1, 2, 0, 2, 3};  // facing down
  KtRadiosityEntity *e = Entity(square);
  ASSERT_NE(e, nullptr);
  const KtRadiositySource *chain = Chain(e);
  const KtFloat origin[3] = {0, 0, 0}, up[3] = {0, 0, 1};
  const KtRadiosityReceiver r = ReceiverAt(origin, up);
  KtRadiosityRefinement &ref = *s_->effective_refinement;
  ref.ff_accu = 2;
  const double exact = SumFF(chain, r);
  ASSERT_NEAR(exact, 0.554126, 1e-6);
  // Method 0 at the squares' levels (the centres of an m x m split, a
  // midpoint rule): the error falls as one over the samples, to under half
  // a per cent at 64.
  ref.ff_accu = 0;
  std::vector<double> error;
  for (KtNat32 m = 2; m <= 8; ++m) {
    if (m == 6) continue;  // no level of 36 squares
    ref.min_samples_index = kv_rp_sort_sampling(m * m);
    ASSERT_EQ(s_->sampling[ref.min_samples_index].count, m * m);
    error.push_back(std::fabs(SumFF(chain, r) - exact) / exact);
    EXPECT_LT(error.back() * m * m, 0.35) << m;
    if (error.size() > 1) {
      EXPECT_LT(error.back(), error[error.size() - 2]) << m;
    }
  }
  EXPECT_LT(error.back(), 0.005);
  // The triangular lattices, inset further from the edges, lean to the
  // patch's centre: within about a per cent from 6 samples on, nearer at 55 than at 21.
  std::map<KtNat32, double> lattice;
  for (KtNat32 n : {6u, 10u, 15u, 21u, 28u, 45u, 55u}) {
    ref.min_samples_index = kv_rp_sort_sampling(n);
    ASSERT_EQ(s_->sampling[ref.min_samples_index].count, n);
    lattice[n] = std::fabs(SumFF(chain, r) - exact) / exact;
    EXPECT_LT(lattice[n], 0.012) << n;
  }
  EXPECT_LT(lattice[55], lattice[21]);
  // Method 1: close under the square the estimate asks for the most
  // samples, so the answer is method 0's at max_samples; far away the least.
  ref.ff_accu = 1, ref.min_samples = 1;
  std::vector<double> adaptive;
  for (KtNat32 m : {2u, 3u, 4u, 5u, 7u, 8u}) {
    ref.max_samples = m * m;
    adaptive.push_back(std::fabs(SumFF(chain, r) - exact) / exact);
    EXPECT_DOUBLE_EQ(adaptive.back(), error[adaptive.size() - 1]) << m;
  }
  const KtFloat far[3] = {0, 0, -40};
  const KtRadiosityReceiver distant = ReceiverAt(far, up);
  ref.ff_accu = 2;
  const double far_exact = SumFF(chain, distant);
  ref.ff_accu = 0, ref.min_samples_index = 0;
  const double one_sample = SumFF(chain, distant);
  ref.ff_accu = 1;
  EXPECT_EQ(SumFF(chain, distant), one_sample) << "the least samples far away";
  EXPECT_NEAR(one_sample, far_exact, 1e-3 * far_exact) << "and one is enough there";
}

// Inside a closed convex body every direction of a receiver's hemisphere
// meets one other face: the exact factors from any point of a face sum to 1.
TEST_F(RadiosityClosedForms, FactorsFromAFaceOfAClosedBoxOrIcosphereSumToOne) {
  struct Body {
    Soup soup;
    const char *name;
  };
  const Body bodies[] = {{velum_test::InwardBox(2), "box"}, {Icosphere(2, 1, true), "icosphere"}};
  for (const Body &b : bodies) {
    KtRadiosityEntity *e = Entity(b.soup);
    ASSERT_NE(e, nullptr);
    const KtRadiositySource *chain = Chain(e);
    int tested = 0;
    for (size_t k = 0; k < b.soup.Triangles(); k += 3) {
      KtFloat centre[3], n[3];
      Facet(b.soup, k, centre, n);
      const V3 &a = b.soup.vertices[b.soup.indices[3 * k]];
      // The centroid and a point near a corner.
      KtFloat near[3];
      for (int c = 0; c < 3; ++c) near[c] = 0.1f * centre[c] + 0.9f * a[c];
      for (const KtFloat *p : {static_cast<const KtFloat *>(centre), static_cast<const KtFloat *>(near)}) {
        EXPECT_NEAR(SumFF(chain, ReceiverAt(p, n)), 1.0, 1e-5) << b.name << " " << k << " " << p[0] << "," << p[1] << "," << p[2];
        ++tested;
      }
    }
    EXPECT_GT(tested, 30) << b.name;
  }
}

// An icosphere of radius 1 inside one of radius 2. Seen from the outer
// one's vertices, looking at the centre, the inner body covers between the
// inverse-square factors of its inscribed and circumscribed spheres; from
// the inner faces the outer one closes the hemisphere; and with shadows the
// outer faces seen from an outer face are what the inner body leaves.
TEST_F(RadiosityClosedForms, ASphereInASphereKeepsClosureAndTheInverseSquareBound) {
  const int level = VELUM_TEST_ASAN ? 1 : 2;
  const Soup inner = Icosphere(level, 1, false), outer = Icosphere(level, 2, true);
  KtRadiosityEntity *ei = Entity(inner), *eo = Entity(outer);
  ASSERT_TRUE(ei && eo);
  const KtRadiositySource *to_inner = Chain(ei), *to_outer = Chain(eo);
  const double rin = Inradius(inner);
  ASSERT_GT(rin, 0.9);
  for (const V3 &v : outer.vertices) {
    const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    const KtFloat in[3] = {KtFloat(-v[0] / l), KtFloat(-v[1] / l), KtFloat(-v[2] / l)};
    const double f = SumFF(to_inner, ReceiverAt(v.data(), in));
    EXPECT_GE(f, rin * rin / (l * l) * (1 - 1e-5));
    EXPECT_LE(f, 1 / (l * l) * (1 + 1e-5));
  }
  for (size_t k = 0; k < inner.Triangles(); k += 7) {
    KtFloat c[3], n[3];
    Facet(inner, k, c, n);
    EXPECT_NEAR(SumFF(to_outer, ReceiverAt(c, n)), 1.0, 1e-5) << k;
  }
  // With the inner body (made first) as the tracer's scene and 64 visibility samples a patch.
  Occluder(prims_[0]);
  Trace();
  s_->shadows = KI_TRUE;
  s_->effective_refinement->min_samples = s_->effective_refinement->max_samples = 64;
  const size_t stride = VELUM_TEST_ASAN ? 20 : 37;
  for (size_t k = 0; k < outer.Triangles(); k += stride) {
    KtFloat c[3], n[3];
    Facet(outer, k, c, n);
    const KtRadiosityReceiver r = ReceiverAt(c, n);
    s_->shadows = KI_FALSE;
    const double body = SumFF(to_inner, r);
    s_->shadows = KI_TRUE;
    const double rest = SumFF(to_outer, r);
    EXPECT_NEAR(rest, 1 - body, 0.02 * (1 - body)) << k << ": the inner body takes " << body;
  }
}

// A closed unit box of 3 x 3 squares a face (2 x 2 under ASan) holding a
// block, one grey entity whose patches are its elements, mesh-point mode,
// exact factors with four visibility rays: the converged shooting against
// Eigen's LU solution of B = rho E0 + rho F B, F from the same irradiance
// function at the same element centres. A vertex holds the mean over its
// elements of what they received, B / rho - E0.
TEST_F(RadiosityClosedForms, ConvergedShootingMatchesADenseSolveOfTheSameSystem) {
  constexpr KtFloat rho = 0.6f;
  constexpr int n = VELUM_TEST_ASAN ? 2 : 3;
  Soup soup = velum_test::InwardBox(n);
  int buried = 2;  // the block's base, and the floor's elements whose centres it covers
  for (size_t k = 0; k < soup.indices.size(); k += 3) {
    double c[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) c[j] += soup.vertices[soup.indices[k + i]][j] / 3.0;
    buried += c[2] == 0 && c[0] > 0.25 && c[0] < 0.55 && c[1] > 0.35 && c[1] < 0.65;
  }
  const Soup block = velum_test::InwardBox(1);  // 0.3 x 0.3 x 0.4 on the floor, facing out
  for (size_t k = 0; k < block.indices.size(); k += 3) {
    const KtNat32 base = KtNat32(soup.vertices.size());
    for (int c : {0, 2, 1}) {
      const V3 &v = block.vertices[block.indices[k + c]];
      soup.vertices.push_back({0.25f + 0.3f * v[0], 0.35f + 0.3f * v[1], 0.4f * v[2]});
    }
    soup.indices.insert(soup.indices.end(), {base, base + 1, base + 2});
  }
  s_->mesh_points = KI_TRUE, s_->shadows = KI_TRUE;
  s_->convergence_target = 99.9f, s_->num_primaries = 1u << 30, s_->sources_per_step = 1;
  for (KtRadiosityRefinement *r : {s_->default_refinement, s_->effective_refinement})
    r->ff_accu = 2, r->min_samples = r->max_samples = 4;
  KtRadiosityEntity *e = Entity(soup);
  ASSERT_NE(e, nullptr);
  Occluder(prims_.back());
  Trace();
  std::map<const KtRadiosityPatch *, Eigen::Index> column;
  std::vector<KtRadiosityPatch *> patches;
  Eigen::VectorXd emitted = Eigen::VectorXd::Zero(Eigen::Index(soup.Triangles()));
  for (KtRadiosityPatch *p = e->patches; p; p = p->next) {
    p->colour[0] = p->colour[1] = p->colour[2] = rho;
    p->flags |= KV_RP_PAT_COLOUR_CACHED;
    const bool ceiling = p->plane[2] < -0.5f && p->plane[3] > 0.5f;
    p->unshot[0] = p->unshot[1] = p->unshot[2] = ceiling ? 1.0f : 0.0f;
    emitted(Eigen::Index(patches.size())) = ceiling ? 1 : 0;
    column[p] = Eigen::Index(patches.size());
    patches.push_back(p);
  }
  ASSERT_EQ(patches.size(), soup.Triangles());
  EXPECT_EQ(emitted.sum(), 2 * n * n) << "the ceiling's triangles";
  // F, row by element (each a patch), before any shot changes the patches.
  kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  const Eigen::Index N = Eigen::Index(patches.size());
  Eigen::MatrixXd F = Eigen::MatrixXd::Zero(N, N);
  std::vector<KtPoly> elements;
  KtPoly q = e->elements;
  do {
    elements.push_back(q);
    q = *kv_rp_field<KtPoly>(q, o.poly_next);
  } while (q != e->elements);
  KtRadiositySource *unit = kv_ra_create_source(KI_RP_SOURCE_PATCH);
  ASSERT_NE(unit, nullptr);
  auto *d = static_cast<KtRadiosityPatchSourceData *>(unit->data);
  d->colour[0] = d->colour[1] = d->colour[2] = 1;
  Eigen::MatrixXd open = Eigen::MatrixXd::Zero(N, N);  // without shadows
  for (KtPoly element : elements) {
    KtRadiosityReceiver r{};
    r.receives_shadows = 1;
    r.primitive = e->mesh_primitive;
    r.point = kv_rp_field<KtFloat>(element, o.poly_centre);  // the element's centre in its plane, as a shot takes it
    const KtFloat *plane = kv_rp_field<KtFloat>(element, o.poly_plane);
    ASSERT_TRUE(r.point && plane);
    for (int c = 0; c < 3; ++c) r.normal[c] = plane[c];
    r.plane_offset = plane[3];
    const Eigen::Index i = column.at(*kv_rp_field<KtRadiosityPatch *>(element, o.poly_patch));
    for (Eigen::Index j = 0; j < N; ++j) {
      d->patch = patches[size_t(j)];
      KtFloat f[3];
      KtNat32 got = 0;
      ASSERT_EQ(rp_irradiance(unit, &r, f, &got), 0u);
      F(i, j) = f[0];
      s_->shadows = KI_FALSE;
      ASSERT_EQ(rp_irradiance(unit, &r, f, &got), 0u);
      open(i, j) = f[0];
      s_->shadows = KI_TRUE;
    }
  }
  d->patch = nullptr;
  kv_ra_delete_source(unit);
  // With four visibility rays each element still sees a closed enclosure,
  // the block hiding part of the box, but for the block's base and the
  // floor's element whose centre lies under it, which see nothing.
  const Eigen::ArrayXd rows = F.rowwise().sum().array();
  EXPECT_EQ((rows == 0).count(), buried);
  EXPECT_LT(((rows - 1).abs() * (rows > 0).cast<double>()).maxCoeff(), 0.07);
  EXPECT_GT((F.array() == 0 && open.array() > 0.01).count(), 50) << "pairs the block parts";
  const Eigen::VectorXd B = (Eigen::MatrixXd::Identity(N, N) - rho * F).partialPivLu().solve(rho * emitted);
  const Eigen::VectorXd received = B / rho - emitted;
  // The module's run, its primary an area source of the entity's own
  // geometry that lights nothing of its own emitter.
  KtRadiositySource *own = kv_ra_create_source(KI_RP_SOURCE_AREA);
  ASSERT_NE(own, nullptr);
  static_cast<KtRadiosityAreaSourceData *>(own->data)->entity = e;
  KtRadiositySourceRef *ring = kv_rp_create_sref(own);
  kv_rp_build_src_list(ring);
  kv_rp_destroy_sref(ring, 0);
  kv_ra_init_source_ptr();
  ASSERT_EQ(kv_ra_iterate(KI_EXECUTE_RADIOSITY_SECONDARY, nullptr), 0u);
  EXPECT_GE(s_->percent_done, 99.9f);
  std::map<KtVert, std::pair<double, int>> around;
  for (KtPoly element : elements) {
    const double v = received(column.at(*kv_rp_field<KtRadiosityPatch *>(element, o.poly_patch)));
    KtVref c = (*kv_rp_field<KtVref>(element, o.poly_vrefs))->next;
    for (int k = 0; k < 3; ++k, c = c->next) around[c->vertex].first += v, around[c->vertex].second += 1;
  }
  const double largest = received.maxCoeff();
  ASSERT_GT(largest, 0.1);
  for (const auto &[v, sum] : around) {
    const double want = sum.first / sum.second;
    const KtFloat *at = kv_rp_field<KtFloat>(v, o.vert_world);
    EXPECT_NEAR(kv_rp_field<KtFloat>(v, o.vert_colour)[0], want, 0.005 * largest) << at[0] << "," << at[1] << "," << at[2];
  }
}

// A scene the engine builds: the soup on the active list in a grey
// material of diffuse factor rho, and lights on the light list.
class RadiosityClosedScene : public RadiosityClosedForms {
 protected:
  void TearDown() override {
    KiExecute(KI_EXECUTE_RADIOSITY_RESET);
    Unlist();
    RadiosityClosedForms::TearDown();
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
  }
  void Unlist() {
    KiLightListSet(nullptr);
    if (lights_) KiShaderReferenceDestroy(lights_, 1);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    lights_ = nullptr, list_ = nullptr;
  }
  // The soup's primitive, on the active list.
  KtPrim List(const Soup &soup, KtFloat rho) {
    KtPrim p = velum_test::MeshOf(soup, false);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    prims_.push_back(p);
    KtMaterial m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    materials_.push_back(m);
    KtData white{}, factor = kv_cell_float(rho);
    white.type = KI_TYPE_COLOUR, white.value.f[0] = white.value.f[1] = white.value.f[2] = 1;
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &white), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE), "diffuse factor", &factor), 0u);
    EXPECT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
    KtPrimRef node = KiPrimitiveReferenceCreate(p);
    list_ = list_ ? KiPrimitiveReferenceAppend(list_, node) : node;
    EXPECT_EQ(KiPrimitiveListSet(list_), 0u);
    return p;
  }
  // A light of the given shader with its arguments, on the light list.
  KtShader Light(const char *kind, const std::vector<std::pair<const char *, KtData>> &args) {
    KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, kind);
    EXPECT_NE(light, nullptr);
    if (!light) return nullptr;
    for (const auto &[name, value] : args) EXPECT_EQ(KiShaderSetArg(light, name, &value), 0u) << name;
    lights_ = KiShaderReferenceCreate(light);
    EXPECT_EQ(KiLightListSet(lights_), 0u);
    return light;
  }
  static KtData Point(KtFloat x, KtFloat y, KtFloat z) {
    KtData at{};
    at.type = KI_TYPE_POINT, at.value.f[0] = x, at.value.f[1] = y, at.value.f[2] = z;
    return at;
  }
  // What the last step's receivers took over what it shot.
  double StepBalance() const {
    return (double(s_->last_sums.received_bouncing) + s_->last_sums.received_other) / s_->last_step_energy;
  }
  std::vector<KtMaterial> materials_;
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
};

// A closed icosphere of rho = 1/2 around a point light of unit intensity
// (flux 4 pi in each channel). Every patch's shot lands whole on the
// others; the light's lands as its centre-point rule over the facets
// allows, nearer on the finer sphere. Once converged the reflections have
// added rho + rho^2 + ...: the area-mean irradiance is 1 / (1 - rho) times
// what the light gave, 4 pi / (A (1 - rho)) as far as the light's step is
// exact. The finest sphere is shot only in part (under ASan the middle one
// too): converging it would take seconds.
TEST_F(RadiosityClosedScene, AClosedSphereConservesEachShotAndSumsTheReflections) {
  constexpr KtFloat rho = 0.5f;
  constexpr int kConverged = VELUM_TEST_ASAN ? 1 : 2;  // the spheres run to convergence
  std::vector<double> direct_error, mean_error;
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    Unlist();
    const Soup sphere = Icosphere(level, 1, true);
    ASSERT_NE(List(sphere, rho), nullptr);
    ASSERT_NE(Light("point", {{"location", Point(0, 0, 0)}, {"fall off", kv_cell_enum(5)}}), nullptr);  // 1 / d^2
    s_->default_refinement->bits &= ~(KV_RP_ADAPTIVE | KV_RP_MESH_BITS);
    s_->default_refinement->ff_accu = 2;
    s_->shadows = KI_FALSE, s_->mesh_points = KI_TRUE;
    s_->num_primaries = 1, s_->sources_per_step = 1;
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRE_HYBRID), 0u);
    ASSERT_EQ(s_->iterations_done, 1u);
    EXPECT_NEAR(s_->last_step_energy, 3 * 4 * M_PI, 1e-5 * 12 * M_PI) << "the light's flux, over red, green and blue";
    const double direct = s_->last_sums.received_bouncing + s_->last_sums.received_other;
    direct_error.push_back(std::fabs(StepBalance() - 1));
    KtRadiosityEntity *e = s_->mesh.entity_list;
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->element_count, sphere.Triangles());
    const bool converge = level <= kConverged;
    const int most = converge ? 100000 : VELUM_TEST_ASAN ? 20 : 200;
    int steps = 1;
    while (s_->percent_done < 99.9f && steps < most) {
      ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRE_HYBRID), 0u);
      ASSERT_EQ(s_->iterations_done, KtNat32(++steps));
      ASSERT_NEAR(StepBalance(), 1.0, 0.01) << "step " << steps;
    }
    if (!converge) continue;
    EXPECT_GE(s_->percent_done, 99.9f);
    // The area-weighted mean of the elements' corners, over rho: irradiance.
    kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
    const KtRadiosityOffsets &o = s_->mesh.offsets;
    double area = 0, sum = 0;
    KtPoly p = e->elements;
    do {
      KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
      double mean = 0;
      for (int k = 0; k < 3; ++k, c = c->next) mean += kv_rp_field<KtFloat>(c->vertex, o.vert_colour)[0] / 3.0;
      const double a = *kv_rp_field<KtFloat>(p, o.poly_area);
      area += a, sum += a * mean / rho;
      p = *kv_rp_field<KtPoly>(p, o.poly_next);
    } while (p != e->elements);
    EXPECT_NEAR(sum / (direct / 3 / (1 - rho)), 1.0, 0.005) << "the reflections' series";
    mean_error.push_back(std::fabs(sum / area / (4 * M_PI / (area * (1 - rho))) - 1));
  }
  ASSERT_EQ(direct_error.size(), 3u);
  EXPECT_LT(direct_error[2], 0.005) << "the light's step on 1,280 facets";
  for (size_t i = 1; i < direct_error.size(); ++i) EXPECT_LT(direct_error[i], direct_error[i - 1] / 3) << i;
  ASSERT_EQ(mean_error.size(), size_t(kConverged));
  EXPECT_LT(mean_error[0], 0.06);
  if (kConverged > 1) {
    EXPECT_LT(mean_error[1], mean_error[0] / 3) << "the converged mean nears the closed form";
    EXPECT_LT(mean_error[1], 0.015);
  }
}

// Vertex mode on the same sphere: a vertex is lit in the plane of each of
// its elements in turn, so every step's receivers take a little less than
// it shot (the facets' slope at their corners), the less the finer the sphere.
TEST_F(RadiosityClosedScene, VertexReceiversOnASphereTakeEachShotAsTheFacetsAllow) {
  std::vector<double> deficit;
  for (int level : {2, 3}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_RESET), 0u);
    Unlist();
    ASSERT_NE(List(Icosphere(level, 1, true), 0.5f), nullptr);
    ASSERT_NE(Light("point", {{"location", Point(0, 0, 0)}, {"fall off", kv_cell_enum(5)}}), nullptr);  // 1 / d^2
    s_->default_refinement->bits &= ~(KV_RP_ADAPTIVE | KV_RP_MESH_BITS);
    s_->default_refinement->ff_accu = 2;
    s_->shadows = KI_FALSE, s_->mesh_points = KI_FALSE;
    s_->num_primaries = 1, s_->sources_per_step = 1;
    double worst = 0;
    for (int step = 0; step < (VELUM_TEST_ASAN ? 5 : 30); ++step) {
      ASSERT_EQ(KiExecute(KI_EXECUTE_RADIOSITY_PRE_HYBRID), 0u);
      EXPECT_LT(StepBalance(), 1.0) << step;
      worst = std::max(worst, 1 - StepBalance());
    }
    deficit.push_back(worst);
  }
  EXPECT_LT(deficit[0], 0.05);
  EXPECT_LT(deficit[1], 0.015);
  EXPECT_LT(deficit[1], deficit[0] / 3) << "a quarter with each halving of the facets";
}

// The smallest angle of a triangle's corners, in degrees.
double SmallestAngle(const KtFloat *a, const KtFloat *b, const KtFloat *c) {
  const KtFloat *p[3] = {a, b, c};
  double smallest = 180;
  for (int k = 0; k < 3; ++k) {
    const KtFloat *o = p[k], *u = p[(k + 1) % 3], *w = p[(k + 2) % 3];
    double uu = 0, ww = 0, uw = 0;
    for (int i = 0; i < 3; ++i) {
      const double x = double(u[i]) - o[i], y = double(w[i]) - o[i];
      uu += x * x, ww += y * y, uw += x * y;
    }
    smallest = std::min(smallest, std::acos(std::clamp(uw / std::sqrt(uu * ww), -1.0, 1.0)) * 180 / M_PI);
  }
  return smallest;
}

// A floor [-1, 1]^2 of jittered triangles (no right angles) under a
// distant light straight above; a sheet at height 1 over x < 0.1 casts a
// straight shadow edge on it along x = 0.1. The floor is lit alike on either
// side, so adaptive meshing has only the edge to refine: elements crowd
// there, and longest-edge bisection keeps every angle at least half the
// smallest first one.
TEST_F(RadiosityClosedScene, RefinementCrowdsAShadowEdgeAndKeepsHalfTheSmallestAngle) {
  constexpr int n = 6;
  constexpr double edge = 0.1;
  Soup floor;
  std::mt19937 g(7);
  std::uniform_real_distribution<KtFloat> jitter(-0.3f / n, 0.3f / n);
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) {
      const bool rim_x = i == 0 || i == n, rim_y = j == 0 || j == n;
      floor.vertices.push_back({-1 + 2.0f * i / n + (rim_x ? 0 : jitter(g)), -1 + 2.0f * j / n + (rim_y ? 0 : jitter(g)), 0});
    }
  for (KtNat32 j = 0; j < n; ++j)
    for (KtNat32 i = 0; i < n; ++i) {
      const KtNat32 a = j * (n + 1) + i;
      floor.indices.insert(floor.indices.end(), {a, a + 1, a + n + 2, a, a + n + 2, a + n + 1});
    }
  double first = 180;
  for (size_t k = 0; k < floor.indices.size(); k += 3)
    first = std::min(first, SmallestAngle(floor.vertices[floor.indices[k]].data(), floor.vertices[floor.indices[k + 1]].data(),
                                          floor.vertices[floor.indices[k + 2]].data()));
  ASSERT_LT(first, 40.0);
  Soup sheet;
  sheet.vertices = {{-3, -3, 1}, {-3, 3, 1}, {KtFloat(edge), 3, 1}, {KtFloat(edge), -3, 1}};
  sheet.indices = {0, 2, 1, 0, 3, 2};  // facing the light, its back to the floor
  KtPrim f = List(floor, 0.5f), cover = List(sheet, 0.5f);
  ASSERT_TRUE(f && cover);
  Occluder(f);
  Occluder(cover);
  KtData to = Point(0, 0, 0);
  ASSERT_NE(Light("distant", {{"location", Point(0, 0, 1)}, {"to", to}, {"shadows", kv_cell_boolean(1)},
                              {"shadow type", kv_cell_enum(2)}}),
            nullptr);
  KtRadiosityRefinement *r = s_->default_refinement;
  r->bits = (r->bits & ~KV_RP_MESH_BITS) | KV_RP_ADAPTIVE | KV_RP_ABSOLUTE;
  r->ff_accu = 2;
  const std::pair<KtNat32, KtFloat> criteria[] = {{KI_RP_CRIT_MESH_ACCURACY, 50}, {KI_RP_CRIT_MIN_AREA, 0.0004f}};
  for (const auto &[id, v] : criteria) {
    KtData c = kv_cell_float(v);
    ASSERT_EQ(KiRadiosityRefinementSetCriterion(r, id, &c), 0u);
  }
  s_->shadows = KI_TRUE, s_->mesh_points = KI_FALSE;
  s_->num_primaries = 1;
  ASSERT_FALSE(KI_FAILED(KiExecute(KI_EXECUTE_RADIOSITY_PRE_HYBRID)));
  KtRadiosityEntity *e = s_->mesh.entity_list;
  while (e && e->source_primitive != f) e = e->next;
  ASSERT_NE(e, nullptr);
  ASSERT_GT(e->element_count, floor.Triangles() * 2) << "the edge was refined";
  kv_ra_prim_get_offset(&s_->mesh, e->mesh_primitive);
  const KtRadiosityOffsets &o = s_->mesh.offsets;
  double smallest = 180, area = 0;
  int near = 0, lit = 0, shaded = 0;
  KtPoly p = e->elements;
  do {
    KtVref c = (*kv_rp_field<KtVref>(p, o.poly_vrefs))->next;
    const KtFloat *v[3];
    for (int k = 0; k < 3; ++k, c = c->next) v[k] = kv_rp_field<KtFloat>(c->vertex, o.vert_world);
    smallest = std::min(smallest, SmallestAngle(v[0], v[1], v[2]));
    area += *kv_rp_field<KtFloat>(p, o.poly_area);
    const double x = (double(v[0][0]) + v[1][0] + v[2][0]) / 3;
    near += std::fabs(x - edge) < 0.15;             // a band 0.3 wide on the edge
    lit += x > 0.55 && x < 0.85;                    // as wide, in the light
    shaded += x > -0.65 && x < -0.35;               // and in the shadow
    p = *kv_rp_field<KtPoly>(p, o.poly_next);
  } while (p != e->elements);
  EXPECT_NEAR(area, 4.0, 4e-5);
  EXPECT_GE(smallest, first / 2) << "first " << first;
  EXPECT_GE(near, 4 * std::max(lit, shaded)) << lit << " lit, " << shaded << " shaded";
  EXPECT_GT(lit, 0);
  EXPECT_GT(shaded, 0);
}

}  // namespace closed_forms
}  // namespace
