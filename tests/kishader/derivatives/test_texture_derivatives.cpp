// The real-time renderer's texture-derivative wrappers over fake texture
// helpers: the helpers are weak references of the engine, so defining
// them here links them in. Each fake records what it was handed and
// answers known values or a failure; the wrappers must pass the corners,
// texture coordinates, normal and default frame through, copy the
// results out only on success, and walk a strip's ring for its corners.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kishader/shading_fixture.h"
#include "kishader/texture/texture_derivatives.h"
#include "ki/shading_bump.h"

namespace {

// The tests call the texture-derivative wrappers, which in turn call the two fake helpers defined
// below. The fakes copy their arguments into g_derivatives_seen and return g_find_answer and
// g_calc_answer, so a test sets the answers, clears the record, calls a wrapper and then reads
// both the record and its own outputs. The first fake leaves a marker matrix that the second must
// receive, which shows that the wrapper chains them. These globals persist between tests, so each
// case has to clear the record first.
struct DerivativesSeen {
  int finds = 0, calcs = 0;
  std::vector<double> points, texture, q, st;
  std::vector<double> transform;
  const KtFloat *normal = nullptr;
  std::vector<KtFloat> dPds, dPdt;
  KtFloat ds = -1, dt = -1;
};
DerivativesSeen g_derivatives_seen;
KtStatus g_find_answer = 0, g_calc_answer = 0;

}  // namespace

// Exported, so the engine's weak references bind to them.
extern "C" KI_API KtStatus kv_si_find_world_to_texture_transform(KtDouble points[3][3], const KtDouble texture[3][3],
                                                          KtDouble transform[3][3]) noexcept {
  ++g_derivatives_seen.finds;
  g_derivatives_seen.points.assign(&points[0][0], &points[0][0] + 9);
  g_derivatives_seen.texture.assign(&texture[0][0], &texture[0][0] + 9);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) transform[i][j] = 10 * i + j;  // a marker the second helper must get
  // The matrix is filled even when the answer is a failure, so the wrapper has to go by the
  // status.
  return g_find_answer;
}

extern "C" KI_API KtStatus kv_si_calc_texture_derivatives(KtDouble transform[3][3], KtDouble q[3], const KtDouble st[2],
                                                   const KtFloat normal[3], KtFloat dPds[3], KtFloat dPdt[3],
                                                   KtFloat *ds, KtFloat *dt) noexcept {
  ++g_derivatives_seen.calcs;
  g_derivatives_seen.transform.assign(&transform[0][0], &transform[0][0] + 9);
  g_derivatives_seen.q.assign(q, q + 3);
  g_derivatives_seen.st.assign(st, st + 2);
  // Only the address is kept, so the tests can check that the caller's own normal was passed on
  // and not a copy.
  g_derivatives_seen.normal = normal;
  // These arguments are read before being written: what they hold on entry is the default frame
  // and footprint supplied by the wrapper.
  g_derivatives_seen.dPds.assign(dPds, dPds + 3);
  g_derivatives_seen.dPdt.assign(dPdt, dPdt + 3);
  g_derivatives_seen.ds = *ds, g_derivatives_seen.dt = *dt;
  const KtFloat a[3] = {0.1f, 0.2f, 0.3f}, b[3] = {0.4f, 0.5f, 0.6f};
  // Results are written whatever the answer, so a wrapper that copied them out after a failure
  // would be caught.
  for (int i = 0; i < 3; ++i) dPds[i] = a[i], dPdt[i] = b[i];
  *ds = 7, *dt = 8;
  return g_calc_answer;
}

namespace {

using DerivativeTest = kishader_test::ShadingTest;
using Floats = std::vector<KtFloat>;

// The matrix the first fake writes, 10 * i + j in row order.
const std::vector<double> kMarker = {0, 1, 2, 10, 11, 12, 20, 21, 22};
const Floats kUntouched = {-5, -5, -5, -5, -5, -5};

// The outputs start at -5, a value the fakes never produce, so an output that was not written can
// be told from one that was.
struct Outputs {
  KtFloat footprint[2] = {-5, -5};
  KtFloat derivatives[6] = {-5, -5, -5, -5, -5, -5};
  Floats Footprint() const { return {footprint[0], footprint[1]}; }
  Floats Derivatives() const { return Floats(derivatives, derivatives + 6); }
};

TEST_F(DerivativeTest, VerticesPassCornersAndDefaultsThroughAndCopyOnSuccessOnly) {
  const KtFloat corners[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, normal[3] = {0, 0, 1};
  const KtFloat st[6] = {0.5f, 0.25f, 1.5f, 0.75f, 0.125f, 2};
  struct Case {
    const char *what;
    KtStatus find, calc;
    // The number of second-helper calls expected: a failed transform must end the work before the
    // derivatives are asked for.
    int calcs;
  } cases[] = {
      {"both succeed", 0, 0, 1},
      {"no transform", KI_STATUS_BAD_ARGUMENT, 0, 0},
      {"no derivatives", 0, KI_STATUS_BAD_ARGUMENT, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_derivatives_seen = {};
    g_find_answer = c.find, g_calc_answer = c.calc;
    Outputs out;
    // At most one of the two answers is non-zero in each case, so their bitwise or is simply the
    // status that failed.
    EXPECT_EQ(KvShadingVerticesEvaluateTextureDerivatives(corners, normal, st, out.footprint, out.derivatives),
              c.find | c.calc);
    ASSERT_EQ(g_derivatives_seen.finds, 1);
    EXPECT_EQ(g_derivatives_seen.points, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Each (s, t) pair is widened with a 1, so (0.5, 0.25) arrives as the row (0.5, 0.25, 1).
    EXPECT_EQ(g_derivatives_seen.texture, (std::vector<double>{0.5, 0.25, 1, 1.5, 0.75, 1, 0.125, 2, 1}));
    ASSERT_EQ(g_derivatives_seen.calcs, c.calcs);
    if (c.calcs) {
      EXPECT_EQ(g_derivatives_seen.transform, kMarker);
      EXPECT_EQ(g_derivatives_seen.q, (std::vector<double>{1, 2, 3})) << "the first corner";
      EXPECT_EQ(g_derivatives_seen.st, (std::vector<double>{0.5, 0.25}));
      EXPECT_EQ(g_derivatives_seen.normal, normal);
      // The defaults handed in are the s direction (1, 0, 0), the t direction (0, -1, 0) and
      // footprints of 1; the strip wrapper starts its footprints from 0 instead.
      EXPECT_EQ(g_derivatives_seen.dPds, (Floats{1, 0, 0}));
      EXPECT_EQ(g_derivatives_seen.dPdt, (Floats{0, -1, 0}));
      EXPECT_EQ(g_derivatives_seen.ds, 1.0f);
      EXPECT_EQ(g_derivatives_seen.dt, 1.0f);
    }
    if (c.find | c.calc) {
      EXPECT_EQ(out.Footprint(), (Floats{-5, -5}));
      EXPECT_EQ(out.Derivatives(), kUntouched);
    } else {
      EXPECT_EQ(out.Footprint(), (Floats{7, 8}));
      EXPECT_EQ(out.Derivatives(), (Floats{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}));
    }
  }
  // The strip test never sets the answers and relies on both helpers succeeding, so they go back
  // to 0 here.
  g_find_answer = g_calc_answer = 0;
}

// A vertex record: a word before the world point, another between it and
// (s, t), so the offsets matter.
struct Vertex {
  KtFloat pad;
  KtFloat world[3];
  KtFloat gap;
  KtFloat st[2];
};
// The strip wrapper finds the fields by byte offset from the vertex record.
constexpr KtInt32 kWorld = offsetof(Vertex, world), kTexture = offsetof(Vertex, st);

TEST_F(DerivativeTest, StripWalksItsRingForThreeCorners) {
  std::array<Vertex, 4> vertices{};
  std::array<_KtVref, 4> ring{};
  for (int i = 0; i < 4; ++i) {
    // Every number names its vertex: vertex 2 has the point (2, 12, 22) and the coordinates (0.5,
    // 0.5). The quarters are exact, so the checks below can use equality.
    vertices[i] = {-1, {KtFloat(i), KtFloat(10 + i), KtFloat(20 + i)}, -1, {KtFloat(i) / 4, 1 - KtFloat(i) / 4}};
    ring[i].vertex = reinterpret_cast<KtVert>(&vertices[i]);
    ring[i].next = &ring[(i + 1) % 4];
  }
  const KtFloat normal[3] = {0, 1, 0};
  struct Case {
    const char *what;
    // The walk begins at node "from" and ends if it comes back to node "start". From 2 it takes 2
    // and 3, then meets 0 and has only two corners. Beginning on the start itself does not end it,
    // so from 0 it takes 0, 1 and 2.
    int from, start;
    KtNat32 complete;
    std::vector<double> points;
  } cases[] = {
      {"three corners from the second node", 1, 0, 1, {1, 11, 21, 2, 12, 22, 3, 13, 23}},
      {"from the start itself", 0, 0, 1, {0, 10, 20, 1, 11, 21, 2, 12, 22}},
      {"the start met after two", 2, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_derivatives_seen = {};
    Outputs out;
    // Neither 0 nor 1, so both outcomes need an actual write.
    KtNat32 complete = 7;
    EXPECT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[c.start], normal, kWorld, kTexture, &ring[c.from],
                                                          out.footprint, out.derivatives, &complete),
              0u);
    EXPECT_EQ(complete, c.complete);
    EXPECT_EQ(g_derivatives_seen.points, c.points);
    // Too few corners is not an error: the status is still 0, and only this flag tells the caller
    // that the outputs were left alone.
    if (!c.complete) {
      EXPECT_EQ(g_derivatives_seen.finds, 0);
      EXPECT_EQ(out.Derivatives(), kUntouched);
      continue;
    }
    EXPECT_EQ(g_derivatives_seen.texture[0], c.from / 4.0);
    EXPECT_EQ(g_derivatives_seen.texture[1], 1 - c.from / 4.0);
    EXPECT_EQ(g_derivatives_seen.texture[2], 1.0);
    EXPECT_EQ(g_derivatives_seen.ds, 0.0f) << "a strip starts from zero footprints";
    EXPECT_EQ(g_derivatives_seen.dt, 0.0f);
    EXPECT_EQ(g_derivatives_seen.normal, normal);
    EXPECT_EQ(out.Footprint(), (Floats{7, 8}));
  }

  // Refusals: a negative offset, and a corner without its vertex record.
  Outputs out;
  KtNat32 complete = 7;
  EXPECT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[0], normal, -1, kTexture, &ring[0], out.footprint,
                                                        out.derivatives, &complete),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[0], normal, kWorld, -4, &ring[0], out.footprint,
                                                        out.derivatives, &complete),
            KI_STATUS_BAD_ARGUMENT);
  // Node 2 is the third corner when walking from 0, so two good corners come first; the refusal
  // must still arrive before any helper is called.
  ring[2].vertex = nullptr;
  g_derivatives_seen = {};
  EXPECT_EQ(KvShadingTriStripEvaluateTextureDerivatives(&ring[0], normal, kWorld, kTexture, &ring[0], out.footprint,
                                                        out.derivatives, &complete),
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(g_derivatives_seen.finds, 0);
  // The same outputs served all three refusals, so this shows that none of them wrote derivatives.
  EXPECT_EQ(out.Derivatives(), kUntouched);
}

}  // namespace
