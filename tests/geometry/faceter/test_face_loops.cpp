// Face-loop boundary segments on the unit plane: the loop types as a
// table (a closed circle becomes a ring without a duplicate end, a
// trimming line from side to side is open with its ends snapped exactly
// onto the sides, a loop whose ends meet nothing is closed with
// diagnostic 583, a single point), a left-handed surface reversing every
// loop, touching segments not counted as crossings, and two edges whose
// chords cross repaired within five passes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "faceter_fixture.h"
#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/faceter_boundary.h"
#include "support/diagnostics_support.h"

namespace {

constexpr double kLoopPi = std::numbers::pi;

KtStatus UnitPlanePoint(KtSurface *, const KtDouble uv[2], KtDouble p[3]) {
  p[0] = uv[0], p[1] = uv[1], p[2] = 0;
  return 0;
}
KtStatus UnitPlaneNormal(KtSurface *, const KtDouble *, KtDouble n[3]) {
  n[0] = 0, n[1] = 0, n[2] = 1;
  return 0;
}
KtStatus UnitPlaneDerivs(KtSurface *s, const KtDouble uv[2], KtDouble p[3], KtDouble du[3], KtDouble dv[3]) {
  UnitPlanePoint(s, uv, p);
  du[0] = 1, du[1] = 0, du[2] = 0, dv[0] = 0, dv[1] = 1, dv[2] = 0;
  return 0;
}

// (u, v) curves over t: a circle (a, r), or a line a -> b over [0, 1] with bumps r sin(pi t) + w sin(3 pi t).
struct Trim {
  int kind;
  double a[2], b[2], r, w;
};
KtStatus TrimPoint(void *data, KtDouble t, KtDouble uv[2]) {
  const Trim &k = *static_cast<Trim *>(data);
  if (k.kind == 0) {
    uv[0] = k.a[0] + k.r * std::cos(t), uv[1] = k.a[1] + k.r * std::sin(t);
  } else {
    uv[0] = k.a[0] + t * (k.b[0] - k.a[0]);
    uv[1] = k.a[1] + t * (k.b[1] - k.a[1]) + k.r * std::sin(kLoopPi * t) + k.w * std::sin(3 * kLoopPi * t);
  }
  return 0;
}
KtStatus TrimDeriv(void *data, KtDouble t, KtDouble uv[2], KtDouble d[2]) {
  const Trim &k = *static_cast<Trim *>(data);
  TrimPoint(data, t, uv);
  if (k.kind == 0) {
    d[0] = -k.r * std::sin(t), d[1] = k.r * std::cos(t);
  } else {
    d[0] = k.b[0] - k.a[0];
    d[1] = k.b[1] - k.a[1] + k.r * kLoopPi * std::cos(kLoopPi * t) + k.w * 3 * kLoopPi * std::cos(3 * kLoopPi * t);
  }
  return 0;
}

class FaceLoops : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES,
                                                KI_MODULE_FACETER, KI_MODULE_GEOMOPS}),
              0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ops_.point = UnitPlanePoint;
    ops_.normal = UnitPlaneNormal;
    ops_.derivs1 = UnitPlaneDerivs;
    surface_.ops = &ops_;
    surface_.flags = KI_SURFACE_HAS_POINT | KI_SURFACE_HAS_NORMAL | KI_SURFACE_HAS_DERIVS1;
    trim_ = KiSurfaceCurveClassCreate();
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(trim_, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(TrimPoint)), 0u);
    ASSERT_EQ(KiSurfaceCurveClassSetCallBack(trim_, KI_SURF_CURVE_SLOT_UV_DERIV, reinterpret_cast<KtFunc>(TrimDeriv)), 0u);
    r_.r.flags = KV_FA_IN_USE_SURF_DEV | KV_FA_IN_USE_MAX_LEVEL;
    r_.r.surf_dev = 1e-6;  // 1e-3 squared
    r_.r.max_level = 255;
    sd_.surface = &surface_;
    sd_.face = &face_;
    sd_.box[0] = 0, sd_.box[1] = 1, sd_.box[2] = 0, sd_.box[3] = 1;
    sd_.root = &sd_;
    sd_.refinement = &r_;
    sd_.facet_data.flags = KV_FA_NEEDS_PARAMETRIC;
    ASSERT_EQ(KvSurfaceVerticesBegin(&sd_), 0u);
  }
  // Frees the built loops, the runs and the face loop.
  void TearDownLoop() {
    for (KtFaceEdge *e : edges_) {
      auto *run = static_cast<KtSegmentLoop *>(e->reserved);
      KvDeallocateSegmentLoop(&run, 0, nullptr);
      e->reserved = nullptr;
    }
    edges_.clear();
    KvDeallocateSegmentLoop(&sd_.loops, 1, nullptr);
    if (face_.loops) KiFaceLoopDestroy(face_.loops);
    face_.loops = nullptr;
  }
  void TearDown() override {
    TearDownLoop();
    KvSurfaceVerticesEnd();
    KiSurfaceCurveClassDestroy(trim_);
    EngineTest::TearDown();
  }
  // A face loop of the curves, each over [t0, t1].
  void Loop(std::vector<std::pair<Trim *, std::array<double, 2>>> curves) {
    KtFaceLoop *loop = nullptr;
    for (auto &[t, range] : curves) {
      KtFaceEdge *e = KiFaceEdgeCreate(trim_, t, range[0], range[1], 0, t->kind != 0, 0, nullptr);
      ASSERT_NE(e, nullptr);
      KvSurfCurveUpdate(e->curve, &surface_);
      ASSERT_EQ(KiFaceLoopAddFaceEdge(&loop, e), 0u);
      edges_.push_back(e);
    }
    face_.loops = loop;
  }
  static std::vector<std::array<double, 2>> Points(const KtSegmentLoop *l) {
    std::vector<std::array<double, 2>> out;
    for (const KtSegment *s = l->first; s; s = s->next) {
      out.push_back({s->x, s->y});
      if (s == l->last) break;
    }
    return out;
  }
  KtSurfaceOps ops_{};
  _KtSurface surface_{};
  KtSurfaceCurveClass *trim_ = nullptr;
  KtUseableFacetRefinement r_{};
  KtFace face_{};
  KtSurfaceData sd_{};
  std::vector<KtFaceEdge *> edges_;
};

double SignedArea(const std::vector<std::array<double, 2>> &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) a += p[i][0] * p[(i + 1) % p.size()][1] - p[(i + 1) % p.size()][0] * p[i][1];
  return a / 2;
}

TEST_F(FaceLoops, LoopTypesAsATable) {
  KvSetFacetTolerance(1, 1e-4);  // snapping reaches 1e-4, the side test of type 32 only precision 0
  Trim circle{0, {0.5, 0.5}, {}, 0.3, 0}, side_to_side{1, {1e-6, 0.3}, {0.7, 1 - 1e-6}, 0, 0};
  Trim nowhere{1, {0.2, 0.2}, {0.6, 0.7}, 0, 0}, point{1, {0.4, 0.4}, {0.4, 0.4}, 0, 0};
  struct Case {
    const char *what;
    Trim *curve;
    double t0, t1;
    KtNat32 type;
    bool ring, diagnostic;
  } cases[] = {
      {"closed circle", &circle, 0, 2 * kLoopPi, 129, true, false},
      {"side to side", &side_to_side, 0, 1, 32, false, false},
      {"ends meet nothing", &nowhere, 0, 1, 129, true, true},
      {"single point", &point, 0.5, 0.5, 256, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    velum_test::DiagnosticRecorder recorder;
    Loop({{c.curve, {c.t0, c.t1}}});
    ASSERT_EQ(KvFaceLoopCreateSegments(&sd_), 0u);
    ASSERT_EQ(KvSegmentLoopCount(sd_.loops), 1u);
    const KtSegmentLoop *l = sd_.loops;
    EXPECT_EQ(l->flags, c.type);
    EXPECT_EQ(l->last->next == l->first, c.ring);
    EXPECT_EQ(recorder.With(583).size(), c.diagnostic ? 1u : 0u);
    const auto p = Points(l);
    if (c.curve == &circle) {
      int level = 0;
      while (0.3 * (1 - std::cos(2 * kLoopPi / std::ldexp(1.0, level) / 2)) > 1e-3) ++level;
      EXPECT_EQ(p.size(), size_t(std::ldexp(1.0, level)));  // the end point is the first: no duplicate
    }
    if (c.curve == &side_to_side) {
      EXPECT_EQ(p.front()[0], 0.0);  // snapped exactly
      EXPECT_EQ(p.back()[1], 1.0);
      EXPECT_EQ(p.size(), 2u);
    }
    if (c.curve == &point) {
      EXPECT_EQ(p.size(), 1u);
    }
    TearDownLoop();
  }
}

TEST_F(FaceLoops, ALeftHandedSurfaceRunsEveryLoopTheOtherWay) {
  Trim circle{0, {0.5, 0.5}, {}, 0.3, 0};
  Loop({{&circle, {0, 2 * kLoopPi}}});
  ASSERT_EQ(KvFaceLoopCreateSegments(&sd_), 0u);
  const auto right = Points(sd_.loops);
  TearDownLoop();
  surface_.flags |= KI_SURF_FLAG_LEFT_HANDED;
  Loop({{&circle, {0, 2 * kLoopPi}}});
  ASSERT_EQ(KvFaceLoopCreateSegments(&sd_), 0u);
  const KtSegmentLoop *l = sd_.loops;
  const auto left = Points(l);
  EXPECT_EQ(l->last->next, l->first);  // still a ring
  ASSERT_EQ(left.size(), right.size());
  EXPECT_GT(SignedArea(right), 0);
  EXPECT_NEAR(SignedArea(left), -SignedArea(right), 1e-15);
  for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], right[right.size() - 1 - i]);
}

TEST_F(FaceLoops, TouchingAtAnEndIsNoCrossing) {
  const KtDouble a[2] = {0, 0}, b[2] = {1, 1}, c[2] = {1, 1}, e[2] = {2, 0}, f[2] = {0, 1}, g[2] = {1, 0};
  const KtDouble d[2] = {1, 1};
  EXPECT_EQ(segments_intersect(d, a, b, c, e), 0);  // share the end (1, 1)
  EXPECT_EQ(segments_intersect(d, a, b, f, g), 1);  // cross at (0.5, 0.5)
  const KtDouble h[2] = {0.5, 0.5}, k[2] = {3, -2};
  EXPECT_EQ(segments_intersect(d, a, b, h, k), 0);  // starts on a-b: a touch
}

// Proper crossings of two chords by orientation (independent of the code under test).
bool ProperCross(const std::array<double, 2> &a, const std::array<double, 2> &b, const std::array<double, 2> &c,
                 const std::array<double, 2> &d) {
  const auto o = [](const std::array<double, 2> &p, const std::array<double, 2> &q, const std::array<double, 2> &r) {
    return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
  };
  return o(a, b, c) * o(a, b, d) < 0 && o(c, d, a) * o(c, d, b) < 0;
}
int Crossings(const std::vector<std::array<double, 2>> &p) {
  int n = 0;
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = i + 2; j < p.size(); ++j) {
      if (i == 0 && j == p.size() - 1) continue;  // neighbours around the ring
      n += ProperCross(p[i], p[i + 1], p[j], p[(j + 1) % p.size()]);
    }
  return n;
}

std::vector<std::array<double, 2>> *g_coarse = nullptr;
void Keep(KtFacetData *, KtDouble, const KtDouble *uv, const KtDouble *, const KtDouble *, const KtFloat *) {
  g_coarse->push_back({uv[0], uv[1]});
}

TEST_F(FaceLoops, CrossingEdgesAreFacetedAgainWithinFivePasses) {
  // An upper half circle and a bumped line under it: apart as curves, crossing as coarse chords.
  Trim arc{0, {0.5, 0.5}, {}, 0.3, 0}, bump{1, {0.2, 0.5}, {0.8, 0.5}, 0.24, 0.06};
  r_.r.surf_dev = 0.1 * 0.1;
  Loop({{&arc, {0, kLoopPi}}, {&bump, {0, 1}}});
  ASSERT_EQ(KvFaceLoopCreateSegments(&sd_), 0u);
  const auto p = Points(sd_.loops);
  EXPECT_EQ(Crossings(p), 0);
  // The same edges faceted alone at the face's refinement: their chords cross.
  std::vector<std::array<double, 2>> coarse;
  g_coarse = &coarse;
  for (KtFaceEdge *e : edges_) {
    KtFacetData out{};
    out.flags = KV_FA_NEEDS_PARAMETRIC;
    ASSERT_EQ(KvFacetCurve(e->curve, nullptr, &r_, KV_FACET_CURVE_NO_LAST, e->start, kv_sf_face_edge_finish(e), &out,
                           Keep, Keep, Keep),
              0u);
  }
  EXPECT_GT(Crossings(coarse), 0);
  EXPECT_GT(p.size(), coarse.size());
  EXPECT_EQ(sd_.loops->last->next, sd_.loops->first);
}

}  // namespace
