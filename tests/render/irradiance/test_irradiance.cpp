// The irradiance-cache module: its entry, controls and call-backs, the
// per-thread copies, and its numeric kernels pinned to closed forms
// (cosine-weighted hemisphere integrals, a uniform sky, the interpolator's
// reference curve points), the sphere store against a brute-force scan,
// and the occlusion handler's ranges. The kernel tests include the
// module's private header.
#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/final_gather_ids.h"
#include "ki/geometry.h"
#include "ki/irradiance.h"
#include "ki/module.h"
#include "ki/thread.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "render/irradiance/irradiance_private.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/shader_prototypes.h"
#include "support/threads_support.h"

namespace {

constexpr double kPi = 3.141592653589793;

class IrradianceTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    const KtFloat b[6] = {-10, 10, -10, 10, -10, 10};
    KiBoundsSet(b);
    vars_ = kv_ic_vars();
    ASSERT_NE(vars_, nullptr);
  }
  kv_ic_type_vars *vars_ = nullptr;
};

// ---- module frame ----

TEST_F(IrradianceTest, EntryAnswersTheModuleProtocol) {
  KtData d{};
  ASSERT_EQ(KiEntryIrad(KI_QUERY_ID, &d), 0u);
  EXPECT_EQ(d.value.n32, 163u);
  ASSERT_EQ(KiEntryIrad(13, &d), 0u);
  EXPECT_EQ(d.value.n32, 0x8039303u);
  ASSERT_EQ(KiEntryIrad(14, &d), 0u);
  EXPECT_STREQ(d.value.str, "qemb");
  ASSERT_EQ(KiEntryIrad(KI_QUERY_NAME, &d), 0u);
  EXPECT_STREQ(d.value.str, "kiirad");
  ASSERT_EQ(KiEntryIrad(16, &d), 0u);
  EXPECT_EQ(d.type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(d.value.n32, 1u);
  for (KtNat32 q : {7u, 17u, 18u, 19u}) {
    d.type = 99;
    EXPECT_EQ(KiEntryIrad(q, &d), 0u);
    EXPECT_EQ(d.type, 0u) << q;
  }
  ASSERT_EQ(KiEntryIrad(20, &d), 0u);
  auto name = reinterpret_cast<KtProcessNameFunc>(d.value.func);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(1), "IC - View dependent initialisation");
  EXPECT_EQ(name(0), nullptr);
  EXPECT_EQ(name(2), nullptr);
  ASSERT_EQ(KiEntryIrad(8, &d), 0u);
  EXPECT_EQ(reinterpret_cast<KtExecuteFunc>(d.value.func)(0xA30001u), 18u);
}

TEST_F(IrradianceTest, ControlsAndCallBacks) {
  KtData d{};
  struct Row {
    KtNat32 id, type, value;
  } rows[] = {{KI_CONTROL_IRRADIANCE_CONTINUE_AFTER_INTERRUPT, KI_TYPE_BOOLEAN, 1},
              {KI_CONTROL_IRRADIANCE_DEFAULT_COLOUR, KI_TYPE_BOOLEAN, 0},
              {KI_CONTROL_IRRADIANCE_INTERRUPT_INTERVAL, KI_TYPE_NAT32, 50}};
  for (const Row &r : rows) {
    ASSERT_EQ(KiControlGet(r.id, &d), 0u);
    EXPECT_EQ(d.type, r.type);
    EXPECT_EQ(d.value.n32, r.value);
  }
  KtData untouched{};
  untouched.type = 77;
  EXPECT_EQ(KiControlGet(0xA30002u, &untouched), 0u);
  EXPECT_EQ(untouched.type, 77u);
  KtData set{};
  set.type = KI_TYPE_NAT32;
  set.value.n32 = 3;
  EXPECT_EQ(KiControlSet(0xA30002u, &set), KI_STATUS_BAD_ARGUMENT);
  KtData entry{};
  ASSERT_EQ(KiEntryIrad(1, &entry), 0u);
  set.type = KI_TYPE_FLOAT;  // the entry takes the payload whatever the type
  EXPECT_EQ(reinterpret_cast<KtControlFunc>(entry.value.func)(KI_CONTROL_IRRADIANCE_INTERRUPT_INTERVAL, &set), 0u);
  EXPECT_EQ(vars_->interrupt_interval, 3u);

  KtData cb{};
  ASSERT_EQ(KiEntryIrad(12, &cb), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(cb.value.func);
  KtData out{};
  EXPECT_EQ(call_back(1, KI_CALL_BACK_FINAL_GATHER_IMAGE_BEGIN, &out), 18u);
  EXPECT_EQ(call_back(0, 0xA30408u, &out), 18u);
  EXPECT_EQ(call_back(0, KI_CALL_BACK_FINAL_GATHER_HAS_CACHE, &out), 0u);
  EXPECT_EQ(KvICFGCacheInitialising(), 0);
}

// A render thread's copy shares the free lists, draws its own sequence and
// keeps the controls the master held when it was made.
TEST_F(IrradianceTest, ThreadCopySharesListsAndDrawsItsOwnSequence) {
  kv_ic_type_vars *master = vars_;
  std::vector<double> copy_draws;
  kv_ic_type_vars seen{};
  KtData d{};
  d.type = KI_TYPE_NAT32;
  d.value.n32 = 7;
  ASSERT_EQ(KiControlSet(KI_CONTROL_IRRADIANCE_INTERRUPT_INTERVAL, &d), 0u);
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    kv_ic_type_vars *v = kv_ic_vars();
    std::memcpy(static_cast<void *>(&seen), v, sizeof seen);
    for (int i = 0; i < 4; ++i) copy_draws.push_back(KiRandomGeneratorDouble(v->random));
    KiContextDestroy();
  });
  EXPECT_EQ(seen.neighbours.items, nullptr);  // its own, empty
  EXPECT_EQ(seen.voxels, master->voxels);
  EXPECT_EQ(seen.samples, master->samples);
  EXPECT_EQ(seen.bump_samples, master->bump_samples);
  EXPECT_EQ(seen.references, master->references);
  EXPECT_NE(seen.random, master->random);
  EXPECT_NE(seen.scratch, master->scratch);
  EXPECT_EQ(seen.interrupt_interval, 7u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(master->samples), 0);
  std::vector<double> master_draws;
  for (int i = 0; i < 4; ++i) master_draws.push_back(KiRandomGeneratorDouble(master->random));
  EXPECT_NE(copy_draws, master_draws);
}

// Without lights the diffuse cache is wanted for occlusion (0x80), or for
// 0x10 and 0x200 together when a radiosity solution exists (none here);
// the specular gather for 0x20 and 0x40 together.
TEST_F(IrradianceTest, CacheWantedByTheLightingComponents) {
  KtData d{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &d), 0u);
  struct Case {
    KtNat32 field;
    bool cache, specular;
  } cases[] = {{0x80, true, false}, {0x210, false, false}, {0x60, false, true}, {0x10, false, false}};
  for (const Case &c : cases) {
    d.value.n32 = c.field;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_LIGHT_COMPONENTS, &d), 0u);
    EXPECT_EQ(kv_ic_cache_wanted(), c.cache) << c.field;
    EXPECT_EQ(kv_ic_sFG_wanted(), c.specular) << c.field;
  }
}

int g_checks = 0;
KtStatus CountCheck() { return ++g_checks >= 3; }  // the third check reports an interrupt

// The counter counts from 0: an offset beyond the base fires the first
// check after the offset, not at once; then every base; an interrupt sets
// the status word and answers 64.
TEST_F(IrradianceTest, ProgressCounterFiresAfterItsOffset) {
  KtStatus word = 0;
  KtICProgressCounter c{};
  c.check = CountCheck;
  c.check_base = 10, c.check_offset = 25;
  c.report_base = 1000, c.report_offset = 0;
  c.status_word = &word;
  g_checks = 0;
  ASSERT_EQ(kv_ic_pint_process_begin(&c, 1, 1, 0), 0u);
  std::vector<int> fired;
  KtStatus last = 0;
  for (int step = 1; step <= 50; ++step) {
    const int before = g_checks;
    last = kv_ic_pint_notify(&c, 1, 0);
    if (g_checks != before) fired.push_back(step);
  }
  EXPECT_EQ(fired, (std::vector<int>{25, 35, 45}));
  EXPECT_EQ(word & 0x40u, 0x40u);
  EXPECT_EQ(kv_ic_pint_notify(&c, 0, last), last);
  EXPECT_EQ(kv_ic_pint_process_end(&c), 0u);
}

TEST_F(IrradianceTest, DebugStoreKeepsBothLists) {
  KtICDebugStore *s = kv_ic_debug_store_create();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(kv_ic_debug_store_add_point(s, 1, 2, 0), 0u);
  EXPECT_EQ(kv_ic_debug_store_add_point(s, 3, 4, 1), 0u);
  EXPECT_EQ(kv_ic_debug_store_point_callback(5, 6, nullptr, 1, s), 0u);
  EXPECT_EQ(kv_ic_debug_store_point_callback(7, 8, nullptr, 0, s), 0u);  // not sampled: not kept
  ASSERT_NE(s->init_points, nullptr);
  EXPECT_EQ(static_cast<KtICDebugPoint *>(s->init_points->item)->x, 5.0f);  // the last appended
  EXPECT_EQ(static_cast<KtICDebugPoint *>(s->render_points->item)->y, 4.0f);
  EXPECT_EQ(kv_ic_debug_store_destroy(s), 0u);
  EXPECT_EQ(kv_ic_debug_store_destroy(nullptr), 18u);
  EXPECT_EQ(kv_ic_debug_store_add_point(nullptr, 0, 0, 0), 18u);
}

// ---- interpolators ----

TEST_F(IrradianceTest, InterpolatorCurvesMatchTheirReferencePoints) {
  KcInterpolateFlat flat;
  flat.SetupCurve(0.75f);
  EXPECT_NEAR(flat.t, 0.2295, 1e-4);
  EXPECT_NEAR(flat.s, 0.41421, 1e-4);
  EXPECT_NEAR(flat.LookUp(flat.t), 0.09506, 1e-4);
  EXPECT_NEAR(flat.LookUp(1.0), 1.0, 1e-9);
  KcInterpolateSteep steep;
  steep.SetupCurve(0.25f);
  EXPECT_NEAR(steep.t, 0.09506, 1e-4);
  EXPECT_NEAR(steep.s, 2.414, 1e-3);
  EXPECT_NEAR(steep.LookUp(steep.t), 0.2295, 1e-4);
  // The steep curve of f is the inverse of the flat one of 1 - f.
  for (double x = 0.01; x < 1; x += 0.01) EXPECT_NEAR(steep.LookUp(flat.LookUp(x)), x, 1e-6) << x;

  KcInterpolator line(0.5f);
  line.SetInRange(2);
  line.SetOutRange(1, 3);
  EXPECT_FLOAT_EQ(line.LookUp(1), 2.0f);
  line.SetOutRange(2, 1);  // kept
  EXPECT_FLOAT_EQ(line.LookUp(5), 3.0f);
  KcInterpolator bent(0.75f);
  bent.SetOutRange(1, 3);
  EXPECT_FLOAT_EQ(bent.LookUp(-1), 1.0f);  // a negative input meets the curve's clamp
  line.SetInRange(0);
  EXPECT_EQ(line.inverse, 1e20);
  EXPECT_FLOAT_EQ(line.LookUp(1e-10f), 3.0f);
  KcInterpolator edge(0.49999f);
  EXPECT_NE(dynamic_cast<KcInterpolateLinear *>(edge.curve), nullptr);
  KcInterpolator none(0.5f);
  delete none.curve;
  none.curve = nullptr;
  EXPECT_EQ(none.LookUp(0.5f), -1.0f);
}

// 100 points per curve against a numpy transcription of the definitions
// (interpolator_curves.py, which writes test_curves.inc).
#include "test_curves.inc"

TEST_F(IrradianceTest, InterpolatorCurvesMatchAnIndependentTranscription) {
  struct Curve {
    float flatness;
    const double *y;
  } curves[] = {{0.75f, kFlat075}, {0.25f, kSteep025}, {0.95f, kFlat095}};
  for (const Curve &c : curves) {
    KcInterpolator in(c.flatness);
    in.SetInRange(1);
    in.SetOutRange(0, 1);
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(in.LookUp((i + 0.5f) / 100), c.y[i], 2e-7) << c.flatness << " " << i;
  }
}

// ---- hemisphere sampling ----

struct Field {
  float a = 1;
  float b[3] = {0, 0, 0};
  float ceiling = 0;  // > 0: every ray hits the plane z = ceiling
  int calls = 0;
  std::vector<std::array<float, 3>> directions;
};

KtStatus Radiance(const float *, const float d[3], float max_distance, void *user, void *, void *,
                  KtNat32, float *distance, float colour[3]) {
  auto &f = *static_cast<Field *>(user);
  ++f.calls;
  f.directions.push_back({d[0], d[1], d[2]});
  const float v = f.a + f.b[0] * d[0] + f.b[1] * d[1] + f.b[2] * d[2];
  colour[0] = colour[1] = colour[2] = v;
  *distance = f.ceiling > 0 ? f.ceiling / d[2] : max_distance;
  return 0;
}

double closed_form(const Field &f, const float n[3]) {
  return kPi * f.a + 2 * kPi / 3 * (f.b[0] * n[0] + f.b[1] * n[1] + f.b[2] * n[2]);
}

TEST_F(IrradianceTest, HemisphereAgainstClosedForms) {
  const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
  {
    KcHemisphereSampling h(100);
    unsigned M, N, count;
    h.GetSamplingResolution(M, N, count);
    EXPECT_EQ(M, 5u);
    EXPECT_EQ(N, 17u);
    Field f;
    f.a = 0.7f;
    ASSERT_EQ(h.Populate(vars_->random, p, n, n, &f, nullptr, Radiance), 0u);
    float e[3], dist;
    ASSERT_EQ(h.PostProcess(e, dist), 0u);
    EXPECT_FLOAT_EQ(e[0], float(kPi * 0.7));
    EXPECT_FLOAT_EQ(h.T[0], -1.0f);
    EXPECT_FLOAT_EQ(h.B[1], -1.0f);
    // Every ray lies in its stratum: cos^2 theta in [j/M, (j+1)/M), phi in
    // [i 2pi/N, (i+1) 2pi/N) from B toward T, the density cos theta / pi.
    ASSERT_EQ(f.directions.size(), 85u);
    for (unsigned i = 0; i < N; ++i)
      for (unsigned j = 0; j < M; ++j) {
        const auto &d = f.directions[i * M + j];
        const double c2 = double(d[2]) * d[2];
        EXPECT_GE(c2, double(j) / M - 1e-6);
        EXPECT_LT(c2, double(j + 1) / M + 1e-6);
        double phi = std::atan2(d[0] * h.T[0] + d[1] * h.T[1], d[0] * h.B[0] + d[1] * h.B[1]);
        if (phi < 0) phi += 2 * kPi;
        EXPECT_GE(phi, i * 2 * kPi / N - 1e-5);
        EXPECT_LT(phi, (i + 1) * 2 * kPi / N + 1e-5);
      }
  }
  {
    KcHemisphereSampling h(500);
    Field f;
    f.a = 1, f.b[0] = 0.3f, f.b[1] = -0.2f, f.b[2] = 0.5f;
    ASSERT_EQ(h.Populate(vars_->random, p, n, n, &f, nullptr, Radiance), 0u);
    float e[3], dist;
    ASSERT_EQ(h.PostProcess(e, dist), 0u);
    EXPECT_NEAR(e[0], closed_form(f, n), 0.01 * closed_form(f, n));
  }
  {
    KcHemisphereSampling h(500);
    Field f;
    f.ceiling = 2;
    ASSERT_EQ(h.Populate(vars_->random, p, n, n, &f, nullptr, Radiance), 0u);
    float e[3], dist;
    ASSERT_EQ(h.PostProcess(e, dist), 0u);
    EXPECT_NEAR(dist, 3.0, 0.03);  // 3h/2
  }
}

// Under cos theta / pi a direction projects uniformly onto the unit disk:
// 20 hemispheres of 1000 rays on a 4 x 4 grid of the disk (cells across
// the strata) against the cells' areas, chi-square below the 0.001
// critical value of 15 degrees of freedom (chi2_critical.py).
TEST_F(IrradianceTest, DirectionsPassAChiSquareTestAgainstTheCosineDensity) {
  constexpr double kCritical = 37.697298;
  const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
  double observed[16] = {}, expected[16] = {};
  const auto cell = [](double x, double y) { return int((x + 1) * 2) + 4 * int((y + 1) * 2); };
  constexpr int kGrid = 1000;  // the cells' disk areas by a fine grid
  for (int a = 0; a < kGrid; ++a)
    for (int b = 0; b < kGrid; ++b) {
      const double x = (a + 0.5) / kGrid * 2 - 1, y = (b + 0.5) / kGrid * 2 - 1;
      if (x * x + y * y < 1) expected[cell(x, y)] += 1;
    }
  double inside = 0;
  for (double e : expected) inside += e;
  KcHemisphereSampling h(1000);
  Field f;
  for (int run = 0; run < 20; ++run) ASSERT_EQ(h.Populate(vars_->random, p, n, n, &f, nullptr, Radiance), 0u);
  for (const auto &d : f.directions) observed[cell(d[0], d[1])] += 1;
  const double total = double(f.directions.size());
  double chi2 = 0;
  for (int c = 0; c < 16; ++c) {
    const double e = expected[c] / inside * total;
    chi2 += (observed[c] - e) * (observed[c] - e) / e;
  }
  EXPECT_LT(chi2, kCritical);
}

TEST_F(IrradianceTest, RotationalGradientFollowsTheTurnedNormal) {
  const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
  KcHemisphereSampling h(1000);
  Field f;
  f.a = 1, f.b[0] = 0.6f, f.b[1] = 0.2f, f.b[2] = 0.3f;
  ASSERT_EQ(h.Populate(vars_->random, p, n, n, &f, nullptr, Radiance), 0u);
  KcIrradianceSample *s = kv_ic_sample_create(vars_, true);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Populate(&h, 1e10f), 0u);
  auto *bump = static_cast<KcIrradianceBumpMapSample *>(s);
  float g[3];
  bump->GetRotationalGradient(0, g);
  // The polar weights grow toward the normal (cot theta): against a linear
  // field they integrate to 2/3 where tan theta gives 4/3, so the gradient
  // is half of (2 pi / 3) n x b, and along it.
  const double half = kPi / 3 * std::hypot(f.b[0], f.b[1]);
  EXPECT_NEAR(std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]), half, 0.05 * half);
  const double nxb[2] = {-f.b[1], f.b[0]};
  EXPECT_GT((g[0] * nxb[0] + g[1] * nxb[1]) / (std::hypot(g[0], g[1]) * std::hypot(nxb[0], nxb[1])), 0.99);
  const double a = 10 * kPi / 180;
  const float turned[3] = {float(std::sin(a)), 0, float(std::cos(a))};
  float e[3];
  bump->CalculateIrradiance(p, turned, e);
  const double flat = closed_form(f, n), target = closed_form(f, turned);
  EXPECT_NEAR(e[0] - flat, (target - flat) / 2, 0.1 * std::fabs(target - flat));
  float own[3];
  bump->CalculateIrradiance(p, n, own);
  EXPECT_EQ(own[0], bump->irradiance[0]);
  s->Destroy();
}

TEST_F(IrradianceTest, HemisphereEdgeCases) {
  const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1}, down[3] = {0, 0, -1};
  struct Case {
    unsigned count, M, N;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {100, 5, 17}};
  for (const Case &c : cases) {
    KcHemisphereSampling h(c.count);
    unsigned M, N, count;
    h.GetSamplingResolution(M, N, count);
    EXPECT_EQ(M, c.M) << c.count;
    EXPECT_EQ(N, c.N) << c.count;
  }
  Field f;
  KcHemisphereSampling empty(0);
  EXPECT_EQ(empty.Populate(vars_->random, p, n, n, &f, nullptr, Radiance), 0x22u);
  KcHemisphereSampling h(50);
  EXPECT_EQ(h.Populate(vars_->random, p, n, n, nullptr, nullptr, Radiance), 0x12u);
  float e[3], dist, g[3][3];
  EXPECT_EQ(h.PostProcess(e, dist), KI_STATUS_BAD_ARGUMENT);  // not populated
  ASSERT_EQ(h.Populate(vars_->random, p, down, n, &f, nullptr, Radiance), 0u);
  EXPECT_EQ(f.calls, 0);
  ASSERT_EQ(h.PostProcess(e, dist, g), 0u);
  EXPECT_EQ(e[0], 0.0f);
  EXPECT_FLOAT_EQ(dist, 1e-5f);
  EXPECT_EQ(g[0][0], 0.0f);
  // An interval of 0 checks at every ray; a set status word stops it.
  KtStatus word = 0x40;
  KtStatus *saved = vars_->status_word;
  vars_->status_word = &word;
  vars_->interrupt_interval = 0;
  EXPECT_EQ(h.Populate(vars_->random, p, n, n, &f, nullptr, Radiance), 0x40u);
  vars_->status_word = saved;
}

// ---- samples ----

TEST_F(IrradianceTest, SampleWeightsAndTolerances) {
  KcIrradianceSample *s = kv_ic_sample_create(vars_, false);
  ASSERT_NE(s, nullptr);
  struct Tol {
    float min_radius, infinity, expected;
  } tols[] = {{0.3f, 100, 0.1f}, {0.3f, 5, 0.05f}, {0.0015f, 10, 0.001f}};
  for (const Tol &t : tols) EXPECT_FLOAT_EQ(s->PlaneTolerance(t.min_radius, t.infinity)->tolerance, t.expected);
  EXPECT_FLOAT_EQ(s->PlaneTolerance(0.0f)->tolerance, 0.001f);
  const float n[3] = {0, 0, 1};
  s->SetNormal(n);
  s->SplatSize(1)->PlaneTolerance(0.1f);
  int exact = 5;
  const float at[3] = {0, 0, 0}, far[3] = {2, 0, 0}, above[3] = {0.5f, 0, 0.2f};
  EXPECT_FLOAT_EQ(s->CalculateWeight(at, n, 0, 0.5f, 1, exact), 1.0f);
  EXPECT_EQ(exact, 0);
  EXPECT_EQ(s->CalculateWeight(far, n, 0, 0.5f, 1, exact), 0.0f);
  EXPECT_EQ(s->CalculateWeight(above, n, 0, 0.5f, 1, exact), 0.0f);
  EXPECT_EQ(s->CalculateWeight(at, n, 0, 1.0f, 1, exact), 0.0f);  // h at the threshold
  // A splat of radius 0 stands in for its own position only, never NaN.
  s->SplatSize(0)->tolerance = 0;
  const float near[3] = {1e-3f, 0, 0};
  EXPECT_EQ(s->CalculateWeight(near, n, 0, 0.5f, 1, exact), 0.0f);
  EXPECT_EQ(s->CalculateWeight(at, n, 0, 0.5f, 1, exact), 1.0f);
  s->harmonic = 1;
  EXPECT_EQ(s->WardWeight(at, n, exact), 1e7f);
  EXPECT_EQ(exact, 1);
  KvIcQuery q{{0, 0, 1}, 0, 0, 0.9f};
  s->tolerance = 0.1f;
  EXPECT_TRUE(KcIrradianceSample::Valid(at, &q, s));
  EXPECT_FALSE(KcIrradianceSample::Valid(above, &q, s));
  EXPECT_FALSE(KcIrradianceSample::Valid(at, nullptr, s));
  s->Destroy();
}

// ---- sphere store ----

TEST_F(IrradianceTest, StoreLookUpsEqualABruteForceScan) {
  constexpr int kSpheres = 100000, kQueries = 200;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(-10, 10), rad(0.01f, 1.5f);
  std::vector<KcIrradianceSample *> all;
  KcSphereStore store(1);
  for (int i = 0; i < kSpheres; ++i) {
    KcIrradianceSample *s = kv_ic_sample_create(vars_, false);
    ASSERT_NE(s, nullptr);
    s->position[0] = pos(rng), s->position[1] = pos(rng), s->position[2] = pos(rng);
    s->radius = rad(rng);
    ASSERT_EQ(store.AddSphere(vars_, s), 0u);
    all.push_back(s);
  }
  EXPECT_EQ(store.count, KtNat32(kSpheres));
  ASSERT_NE(store.root, nullptr);
  EXPECT_TRUE(store.root->split);
  EXPECT_LT(store.root->count, KtNat32(kSpheres / 2));  // the root keeps only spheres across its centre planes
  KcNeighbours &nb = vars_->neighbours;
  for (int q = 0; q < kQueries; ++q) {
    const float p[3] = {pos(rng), pos(rng), pos(rng)};
    nb.last = -1;
    ASSERT_EQ(store.LookUp(vars_, p, nullptr, nullptr, 1.0f, &nb, 1), 0u);
    std::set<KcIrradianceSample *> found, expected;
    nb.cursor = -1;
    while (KcIrradianceSample *s = nb.NextSample()) found.insert(s);
    for (KcIrradianceSample *s : all)
      if (s->Contains(p, 1.0f)) expected.insert(s);
    ASSERT_EQ(found, expected) << q;
  }
  _gref *list = nullptr;
  ASSERT_EQ(store.Flatten(vars_, &list), 0u);
  EXPECT_EQ(store.root, nullptr);
  KiGenericReferenceGeneratorDeallocate(list, KcSphereVoxel::DestroyContentsFunc, vars_->references);
}

TEST_F(IrradianceTest, CoincidentTinySpheresEndAndDivisionFollowsAspect) {
  KcSphereStore store(1);
  for (int i = 0; i < 21; ++i) {
    KcIrradianceSample *s = kv_ic_sample_create(vars_, false);
    ASSERT_NE(s, nullptr);
    s->position[0] = s->position[1] = s->position[2] = 0.125f;
    s->radius = 1e-30f;
    ASSERT_EQ(store.AddSphere(vars_, s), 0u);
  }
  EXPECT_EQ(store.count, 21u);
  struct Box {
    float x, y, z;
    KtNat32 axes;
  } boxes[] = {{4, 1, 1, 1}, {4, 4, 1, 2}, {1.4f, 1, 1, 3}};
  for (const Box &b : boxes) {
    KcSphereVoxel v;
    const float bounds[6] = {0, b.x, 0, b.y, 0, b.z};
    v.Construct(bounds);
    ASSERT_EQ(v.CreateChildVoxels(0), 0u);
    EXPECT_EQ(v.axis_count, b.axes) << b.x << " " << b.y;
  }
}

KcIrradianceSample *RandomSphere(kv_ic_type_vars *vars, std::mt19937 &rng) {
  std::uniform_real_distribution<float> pos(-10, 10), rad(0.01f, 1.5f);
  KcIrradianceSample *s = kv_ic_sample_create(vars, false);
  if (s) s->position[0] = pos(rng), s->position[1] = pos(rng), s->position[2] = pos(rng), s->radius = rad(rng);
  return s;
}

// Eight threads insert while eight look up; every look-up's answer holds
// only spheres that contain its point, and all inserts arrive.
TEST_F(IrradianceTest, StoreThreadsInsertWhileOthersLookUp) {
  KcSphereStore store(1);
  constexpr int kWriters = 8, kReaders = 8, kEach = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0}, failed{0};
  ASSERT_EQ(KiThreadStarting(), 0u);  // the shared lists lock while threads run
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      std::mt19937 rng(100 + w);
      for (int i = 0; i < kEach; ++i)
        if (KcIrradianceSample *s = RandomSphere(vars_, rng); !s || store.AddSphere(vars_, s)) ++failed;
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] {
      std::mt19937 rng(200 + r);
      std::uniform_real_distribution<float> pos(-10, 10);
      KcNeighbours nb;
      for (int i = 0; i < kEach; ++i) {
        const float p[3] = {pos(rng), pos(rng), pos(rng)};
        nb.last = nb.cursor = -1;
        if (store.LookUp(vars_, p, nullptr, nullptr, 1.0f, &nb, 1)) ++failed;
        while (KcIrradianceSample *s = nb.NextSample())
          if (!s->Contains(p, 1.0f)) ++wrong;
      }
      nb.Release();
    });
  for (std::thread &t : threads) t.join();
  KiThreadStopping();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(store.count, KtNat32(kWriters * kEach));
}

// Out of memory at any point of an insert: a failure status, no block
// kept, the sphere not stored and every sphere stored before still found;
// random spheres, and spheres across the root's centre plane, which the
// root keeps and indexes by a grid from 48 on.
TEST_F(IrradianceTest, StoreInsertsUnderAllocationFailure) {
  for (const bool across : {false, true}) {
    SCOPED_TRACE(across ? "across the centre plane" : "random");
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      std::mt19937 rng(3);
      auto next = [&] {
        KcIrradianceSample *s = RandomSphere(vars_, rng);
        if (s && across) s->position[0] = 0;
        return s;
      };
      auto *store = new KcSphereStore(1);
      std::vector<KcIrradianceSample *> before;
      for (int i = 0; i < 40; ++i) {
        before.push_back(next());
        ASSERT_EQ(store->AddSphere(vars_, before.back()), 0u);
      }
      KtNat32 added = 0;
      run.Armed([&] {
        KtStatus status = 0;
        for (int i = 0; i < 30 && !KI_FAILED(status); ++i) {
          KcIrradianceSample *s = next();
          status |= s ? store->AddSphere(vars_, s) : KI_STATUS_NO_MEMORY;
          added += !KI_FAILED(status);
        }
        return status;
      });
      EXPECT_EQ(store->count, 40 + added);
      if (across) {
        EXPECT_EQ(store->root->count, 40 + added);
      }
      KcNeighbours nb;
      for (KcIrradianceSample *s : before) {
        nb.last = nb.cursor = -1;
        ASSERT_EQ(store->LookUp(vars_, s->position, nullptr, nullptr, 1.0f, &nb, 1), 0u);
        bool found = false;
        while (KcIrradianceSample *n = nb.NextSample()) found |= n == s;
        EXPECT_TRUE(found);
      }
      nb.Release();
      delete store;
    });
    EXPECT_GT(points, 10u);  // samples, list nodes, voxels and index blocks all refused somewhere
  }
}

TEST_F(IrradianceTest, NeighbourGrowthFailureLeavesAnEmptyList) {
  KcNeighbours nb;
  for (int i = 0; i < 32; ++i) ASSERT_EQ(nb.AddSample(nullptr), 0u);
  EXPECT_EQ(nb.capacity, 32u);
  ASSERT_EQ(nb.AddSample(nullptr), 0u);
  EXPECT_EQ(nb.capacity, 40u);
  nb.Release();
  EXPECT_EQ(nb.items, nullptr);
  // Out of memory at the first array or at a growth: a failure, the list
  // empty with no array, and the old block not leaked.
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KcNeighbours list;
    run.Armed([&] {
      KtStatus status = 0;
      for (int i = 0; i < 40 && !status; ++i) status = list.AddSample(nullptr);
      return status;
    });
    if (run.refused()) {
      EXPECT_EQ(list.items, nullptr);
      EXPECT_EQ(list.capacity, 0u);
      EXPECT_EQ(list.last, -1);
    }
    list.Release();
  });
  EXPECT_EQ(points, 2u);  // the first array and one growth by 8
}

// ---- environment sampling ----

TEST_F(IrradianceTest, EnvironmentWeightsAndDefaultColour) {
  const KvIcDirection *t = kv_ic_environment_directions();
  double sum = 0;
  for (int e = 0; e < 85; ++e) sum += t[e].weight;
  EXPECT_NEAR(sum, 34.0, 1e-4);
  KcEnvironmentSampling s;
  const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1}, opposite[3] = {0, 0, -1}, c[3] = {0.25f, 0.5f, 2};
  ASSERT_EQ(s.Gather(p, n, n, nullptr, c), 0u);  // no environment: the default colour everywhere
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(s.result[k], c[k], 1e-5 * c[k]);
  EXPECT_FLOAT_EQ(s.T[0], -1.0f);
  EXPECT_FLOAT_EQ(s.F[1], 1.0f);
  ASSERT_EQ(s.Gather(p, n, n, nullptr, nullptr), 0u);
  EXPECT_NEAR(s.result[1], 1.0f, 1e-5);
  ASSERT_EQ(s.Gather(p, n, opposite, nullptr, c), 0u);
  EXPECT_EQ(s.result[0], 0.0f);
}

// ---- colour handler ----

TEST_F(IrradianceTest, ColourHandlerRefusesOutOfRangeSettings) {
  aoColourHandler *h = KvColourHandlerCreate();
  ASSERT_NE(h, nullptr);
  struct Case {
    void (*set)(aoColourHandler *, KtFloat);
    KtFloat value;
    const char *text;
  } cases[] = {
      {KvColourHandlerSetIntensity, -1, "input out of range in aoColourHandler::SetIntensity"},
      {KvColourHandlerSetColourTemperature, 300, "input out of range in aoColourHandler::SetColourTemperature"},
      {KvColourHandlerSetOutputSaturate, 1.5f, "input out of range in aoColourHandler::SetOutputSaturation"},
      {KvColourHandlerSetDropOff, NAN, "input out of range in aoColourHandler::SetDropOff"},
      {KvColourHandlerSetContrast, 0, "input out of range in aoColourHandler::SetContrast"},
      {KvColourHandlerSetShadowFactor, 0.0005f, "input out of range in aoColourHandler::SetShadowFactor"},
      {KvColourHandlerSetBumpFactor, 2, "input out of range in aoColourHandler::SetBumpFactor"},
  };
  for (const Case &c : cases) {
    velum_test::DiagnosticRecorder recorder;
    c.set(h, c.value);
    ASSERT_EQ(recorder.Seen().size(), 1u) << c.text;
    EXPECT_EQ(recorder.Seen()[0].number, 106);
    EXPECT_EQ(recorder.Seen()[0].module, 163u);
    EXPECT_EQ(recorder.Seen()[0].Text(0), c.text);
  }
  {
    velum_test::DiagnosticRecorder recorder;
    KvColourHandlerSetIntensityUnits(h, 1);
    KvColourHandlerSetColourTemperature(h, 0);
    KvColourHandlerSetContrast(h, 0.01f);
    KvColourHandlerSetIntensity(h, 0);
    ASSERT_EQ(recorder.Seen().size(), 1u);
    EXPECT_EQ(recorder.Seen()[0].Text(0), "input out of range in aoColourHandler::SetIntensityUnits");
  }
  // Contrast 1, shadow factor 0.5, drop-off 0.5: a straight line.
  KvColourHandlerSetContrast(h, 1);
  KvColourHandlerProcess(h);
  EXPECT_NEAR(KvColourHandlerScaleFactor(h, 0), 0.0f, 1e-6);
  EXPECT_NEAR(KvColourHandlerScaleFactor(h, 0.25f), 0.5f, 1e-6);
  EXPECT_NEAR(KvColourHandlerScaleFactor(h, 2), 1.0f, 1e-6);
  float colour[3] = {0.2f, 0.4f, 0.6f};
  EXPECT_EQ(KvColourHandlerModify(h, colour), 0u);
  EXPECT_EQ(colour[1], 0.4f);
  {
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KvColourHandlerScaleFactor(nullptr, 0.3f), 1.0f);
    ASSERT_EQ(recorder.Seen().size(), 1u);
    EXPECT_EQ(recorder.Seen()[0].Text(0), "NULL ColourHandler in KvColourHandlerScaleFactor");
  }
  KvColourHandlerDestroy(h);
}

// ---- material analysis ----

TEST_F(IrradianceTest, EmptyMaterialIsAnalysedAnewAsNothing) {
  int d = 9, m = 9, t = 9;
  EXPECT_EQ(kv_ic_analyse_material(vars_, nullptr, &d, &t, &m), 0x12u);
  KtMaterial material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  ASSERT_EQ(kv_ic_analyse_material(vars_, material, &d, &t, &m), 0u);
  EXPECT_EQ(d + m + t, KiMaterialDiffuseReflectance(material) > 1e-5 ? 1 : 0);
  KiMaterialDestroy(material);
}

KtData FloatCell(KtFloat v) {
  KtData d{};
  d.type = KI_TYPE_FLOAT;
  d.value.f32 = v;
  return d;
}

// Full mirror factors on both bounds: mirror 1, and nothing left to
// reflect diffusely; the answer is remembered, also for a caller that asks
// for the diffuse flag alone first.
TEST_F(IrradianceTest, FullMirrorFactorsGiveAMirrorWithoutDiffuse) {
  ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "test full mirror", {0x8030300u},
                                          {{"min mirror factor", FloatCell(1)}, {"max mirror factor", FloatCell(1)}}),
            0u);
  KtMaterial material = KiMaterialCreate();
  ASSERT_NE(material, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "test full mirror"), 0u);
  int d = 9, m = 9, t = 9;
  ASSERT_EQ(kv_ic_analyse_material(vars_, material, &d, nullptr, nullptr), 0u);
  EXPECT_EQ(d, 0);
  ASSERT_EQ(kv_ic_analyse_material(vars_, material, &d, &t, &m), 0u);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 0);
  KcDiffuseAnalysis fresh;
  int d2 = 9, m2 = 9, t2 = 9;
  ASSERT_EQ(fresh.TrueAnalyse(material, &d2, &m2, &t2), 0u);
  EXPECT_EQ(t2, t);
  KtFunc scatter = nullptr, spread = nullptr;
  void *data = nullptr;
  ASSERT_EQ(vars_->specular.Analyse(material, scatter, spread, data), 0u);
  EXPECT_EQ(scatter, nullptr);  // no scattering entry: the source adds nothing there
  KiMaterialDestroy(material);
}

}  // namespace
