// Splines against reference values from scipy's CubicHermiteSpline (made by
// data/make_splines.py), string tables and shader reference lists.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"
#include "support/diagnostics_support.h"

namespace {

using namespace kishader_test;

class ListsTest : public ShadingTest {};

// One line of the reference file. The knots are narrowed to KtFloat as the engine takes them,
// while x and value stay double so the comparison adds no rounding of its own.
struct SplineCase {
  std::vector<KtFloat> knots;
  double x, value;
};

// Each line holds a knot count, that many knots, one separator token, then x and the expected
// value, split at white space. A file that cannot be opened yields an empty vector, which the
// caller's minimum of 50 cases turns into a failure.
std::vector<SplineCase> ReadSplines() {
  std::ifstream in(VELUM_KISHADER_DATA "/splines.txt");
  std::vector<SplineCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    size_t n = 0;
    s >> n;
    SplineCase c;
    for (size_t i = 0; i < n; ++i) {
      double k;
      s >> k;
      c.knots.push_back(static_cast<KtFloat>(k));
    }
    std::string bar;
    s >> bar >> c.x >> c.value;
    cases.push_back(c);
  }
  return cases;
}

TEST_F(ListsTest, SplinesFollowTheHermiteReference) {
  const std::vector<SplineCase> cases = ReadSplines();
  ASSERT_GE(cases.size(), 50u);
  for (const SplineCase &c : cases) {
    const KtNat32 n = static_cast<KtNat32>(c.knots.size());
    KtFloat out = -99;
    ASSERT_EQ(KiSplineFloat(&out, c.x, n, c.knots.data()), 1) << c.x;
    // The tolerance is absolute near zero and relative for large values: an expected 100 allows
    // about 1e-3.
    EXPECT_NEAR(out, c.value, 1e-5 * (1 + std::fabs(c.value))) << "n " << n << " x " << c.x;
    // Colour and point knots: the same curve on each component, scaled.
    std::vector<KtFloat> three;
    // A spline is linear in its knots, so storing k, 2k and -k must give value, 2 * value and
    // -value. Knots 1, 3 become 1, 2, -1, 3, 6, -3, which also shows up a wrong stride or swapped
    // components.
    for (KtFloat k : c.knots) three.insert(three.end(), {k, 2 * k, -k});
    KtFloat colour[3] = {}, point[3] = {};
    ASSERT_EQ(KiSplineColour(colour, c.x, n, three.data()), 1);
    ASSERT_EQ(KiSplinePoint(point, c.x, n, three.data()), 1);
    const double want[3] = {c.value, 2 * c.value, -c.value};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(colour[i], want[i], 2e-5 * (1 + std::fabs(want[i]))) << "n " << n << " x " << c.x << " " << i;
      EXPECT_EQ(point[i], colour[i]);
    }
  }
}

// At x = 1 the segment starts at knot n - 2 and would reach knot n: only
// the knot the curve ends on may be read.
TEST_F(ListsTest, SplineEndsAndRefusals) {
  // The array holds five floats but the calls pass n = 4. NaN survives even a multiplication by a
  // zero weight, so any use of the fifth knot would spoil the exact comparison below.
  std::vector<KtFloat> buffer = {0, 1, 2, 3, std::nanf("")};  // one poisoned knot past the end
  KtFloat out = -1;
  EXPECT_EQ(KiSplineFloat(&out, 1.0, 4, buffer.data()), 1);
  EXPECT_EQ(out, 2.0f) << "knot n - 2 exactly, nothing past the array";
  std::vector<KtFloat> three(15, 0.0f);
  for (int i = 0; i < 4; ++i) three[3 * i] = three[3 * i + 1] = three[3 * i + 2] = static_cast<KtFloat>(i);
  for (int i = 12; i < 15; ++i) three[i] = std::nanf("");
  KtFloat c[3] = {};
  EXPECT_EQ(KiSplineColour(c, 1.0, 4, three.data()), 1);
  EXPECT_EQ(c[0], 2.0f);
  EXPECT_EQ(c[2], 2.0f);
  // Negative zero compares equal to zero, so it counts as the start of the range and gives knot 1.
  EXPECT_EQ(KiSplineFloat(&out, -0.0, 4, buffer.data()), 1);
  EXPECT_EQ(out, 1.0f);
  struct Row {
    double x;
    KtNat32 n;
  };
  // In turn: just above 1, just below 0, too few knots, and a NaN position. These functions answer
  // 1 for success and 0 for refusal, unlike the KtStatus calls, where 0 is success.
  for (const Row &r : {Row{1.0000001, 4}, Row{-0.001, 4}, Row{0.5, 3}, Row{std::nan(""), 4}}) {
    out = -7;
    EXPECT_EQ(KiSplineFloat(&out, r.x, r.n, buffer.data()), 0) << r.x << " " << r.n;
    EXPECT_EQ(out, -7.0f) << "out untouched";
  }
}

TEST_F(ListsTest, StringTablesRefuseADuplicateName) {
  const char *fruit[] = {"apple", "pear"};
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiStringTableCreate("fruit", 2, fruit), 0u);
  const char *other[] = {"plum"};
  // The name alone is the key: different contents do not make a second "fruit" acceptable.
  EXPECT_EQ(KiStringTableCreate("fruit", 1, other), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(249).size(), 1u);
  EXPECT_EQ(KiStringTableCreate("veg", 0, other), 0u) << "empty input is no error";
  EXPECT_EQ(KiStringTableCreate(nullptr, 1, other), 0u);
  EXPECT_EQ(KiStringTableCreate("veg", 1, other), 0u) << "the empty call made no table";
  EXPECT_EQ(KiStringTableRead(), 0u);
}

TEST_F(ListsTest, ShaderListsSkipNullsAndCopyShallowOrDeep) {
  KtShader a = Red(), b = Red();
  const KtShader three[] = {a, nullptr, b};
  // The list is a ring whose handle is the last node, so handle->next is the first. Here a, null,
  // b gives two nodes: list holds b and list->next holds a.
  KtShaderRef list = KiShaderListCreate(3, three);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->next->shader, a) << "the first node holds the first shader";
  EXPECT_EQ(list->shader, b);
  EXPECT_EQ(list->next->next, list) << "two nodes";
  EXPECT_EQ(KiShaderListCreate(1, three + 1), nullptr);

  KtShaderRef shallow = KiShaderReferenceCopy(list, 0);
  ASSERT_NE(shallow, nullptr);
  EXPECT_EQ(shallow->next->shader, a);
  KtShaderRef deep = KiShaderReferenceCopy(list, 1);
  ASSERT_NE(deep, nullptr);
  EXPECT_NE(deep->next->shader, a);
  EXPECT_STREQ(NameOf(deep->next->shader), "plain");
  // Read after both copies exist, so the comparison isolates what the shallow destroy does.
  const KtNat32 uses = Uses(a);
  EXPECT_EQ(KiShaderReferenceDestroy(shallow, 0), 0u);
  EXPECT_EQ(Uses(a), uses) << "a shallow destroy leaves the shaders alone";
  // The flag matches the one given to the copy: 1 for nodes with shaders of their own, 0 where the
  // shaders are shared.
  EXPECT_EQ(KiShaderReferenceDestroy(deep, 1), 0u);

  KtShaderRef removed = nullptr;
  // The node taken off is the first one, after the handle, and it comes back as a ring of one. The
  // return value is the handle of what remains.
  KtShaderRef rest = KiShaderReferenceRemove(list, &removed);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->shader, a);
  EXPECT_EQ(removed->next, removed);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->shader, b);
  KtShaderRef last = nullptr;
  EXPECT_EQ(KiShaderReferenceRemove(rest, &last), nullptr) << "one node was left";
  EXPECT_EQ(last->shader, b);
  EXPECT_EQ(KiShaderReferenceRemove(nullptr, &last), nullptr);
  EXPECT_EQ(last, nullptr);
  KiShaderReferenceDestroy(removed, 0);
  // The node is released through rest because the call on an empty list has set last to null. Flag
  // 0 leaves a and b for the two destroys that follow.
  KiShaderReferenceDestroy(rest, 0);
  KiShaderDestroy(a);
  KiShaderDestroy(b);
}

}  // namespace
