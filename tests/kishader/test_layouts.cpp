// Replicated layouts: the plank table against glibc's lrand48 after
// srand48(5), plank numbers and positions of every kind on a grid against
// the formulas in NumPy (make_layouts.py), the joint filter against the
// closed form of a box footprint, and the arguments' refusals.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kishader/aa_fixture.h"
#include "ki/layouts.h"
#include "ki/random.h"
#include "ki/status.h"

namespace kishader_test {
namespace {

// Drives a replicated layout through its numbered arguments and checks the plank numbers,
// positions and joint coverage it returns against values worked out independently. The Set helpers
// wrap a value in a KtData with the type tag its argument expects. Tests that change arguments
// before mapping or filtering call kv_si_repl_reset in between, which brings derived values up to
// date. Map then takes a point directly, while the filter reads the point from the globals s and t
// and its footprint from the current anti-aliasing context.
KtStatus SetFloat(KtReplLayout *l, KtNat32 id, KtFloat v) {
  KtData d{};
  d.type = KI_TYPE_FLOAT;
  d.value.f32 = v;
  return kv_si_repl_set_arg(l, id, &d);
}
KtStatus SetKind(KtReplLayout *l, KtInt32 kind) {
  KtData d{};
  d.type = KI_TYPE_ENUM;
  d.value.i32 = kind;
  return kv_si_repl_set_arg(l, 1, &d);
}
KtStatus SetCount(KtReplLayout *l, KtNat32 n) {
  KtData d{};
  d.type = KI_TYPE_NAT32;
  d.value.n32 = n;
  return kv_si_repl_set_arg(l, 4, &d);
}
// A failed read is reported but does not stop the test, and the result is then 0 from the cleared
// KtData.
KtFloat GetFloat(const KtReplLayout *l, KtNat32 id) {
  KtData d{};
  EXPECT_EQ(kv_si_repl_get_arg(l, id, &d), 0u) << id;
  return d.value.f32;
}

// Gives each test its own layout with default arguments, created after the base set-up and
// destroyed before the base tear-down.
class LayoutTest : public AATest {
 protected:
  void SetUp() override {
    AATest::SetUp();
    layout = kv_si_repl_create();
    ASSERT_NE(layout, nullptr);
  }
  void TearDown() override {
    kv_si_repl_destroy(layout);
    AATest::TearDown();
  }
  struct Mapped {
    KtFloat along, across;
    KtInt32 plank, orientation;
    KtStatus status;
  };
  // The call overwrites s and t with the position on the plank, so the copies passed by value
  // serve as both input and output. State and result start cleared, which leaves plank at 0 if a
  // refused call writes nothing.
  Mapped Map(KtFloat s, KtFloat t) {
    KtReplFilterState state{};
    Mapped m{};
    m.status = kv_si_repl_layout(layout, &state, &s, &t, &m.plank, nullptr, nullptr, nullptr, nullptr);
    m.along = s, m.across = t, m.orientation = state.w[KI_REPL_ORIENTATION].i;
    return m;
  }
  // The table, read through a floorboard layout of one plank a row in
  // which column o of row 0 is entry fold(o).
  std::vector<KtInt32> Table() {
    // Works on a copy, so the arguments set here don't disturb the fixture's layout.
    KtReplLayout *l = kv_si_repl_copy(layout);
    EXPECT_EQ(SetKind(l, KI_REPL_FLOORBOARDS), 0u);
    // Length 1, width 1, one plank a row and stagger 0 make each unit square one plank, with no
    // shift in row 0.
    EXPECT_EQ(SetFloat(l, 2, 1), 0u);
    EXPECT_EQ(SetFloat(l, 3, 1), 0u);
    EXPECT_EQ(SetCount(l, 1), 0u);
    EXPECT_EQ(SetFloat(l, 5, 0), 0u);
    EXPECT_EQ(kv_si_repl_reset(l), 0u);
    std::vector<KtInt32> table(1000);
    for (int k = 0; k < 1000; ++k) {
      // fold(0) is 0 and fold(-1) is 3: entry 1 is the one of row 16
      // (fold 32) at column -4 (fold 9), 992 + 9 = 1001.
      const int o = k == 1 ? -4 : k % 2 == 0 ? k / 2 : (1 - k) / 2;
      // The half puts the point in the middle of a plank, where rounding cannot push it into a
      // neighbour.
      KtFloat s = KtFloat(o) + 0.5f, t = k == 1 ? 16.5f : 0.5f;
      KtReplFilterState state{};
      EXPECT_EQ(kv_si_repl_layout(l, &state, &s, &t, &table[k], nullptr, nullptr, nullptr, nullptr), 0u);
    }
    kv_si_repl_destroy(l);
    return table;
  }
  KtReplLayout *layout = nullptr;
};

TEST_F(LayoutTest, ThePlankTableIsGlibcsSequenceFromSeedFiveAndTheSharedStateFollowsIt) {
  srand48(5);
  std::vector<KtInt32> want(1000);
  // Scales a 31-bit draw to 0 to 999; a draw of 2^30 gives 500. The long long factor keeps the
  // product from overflowing where long has 32 bits.
  for (KtInt32 &v : want) v = KtInt32(std::min<long long>((1000LL * lrand48()) >> 31, 999));
  // The 1001st draw. The check below matches only if the shared generator stands exactly 1000
  // draws after the seed.
  const long next = lrand48();
  EXPECT_EQ(KiRandomInt32(), next) << "the shared generator stands where the draws left it";
  EXPECT_EQ(Table(), want);
  KtReplLayout *other = kv_si_repl_create();
  ASSERT_NE(other, nullptr);
  // Table() reads through the member, so the second layout takes its place for one call. Swapping
  // back lets TearDown destroy the original and leaves the second to be destroyed here.
  std::swap(other, layout);
  EXPECT_EQ(Table(), want) << "every layout has the same table";
  std::swap(other, layout);
  kv_si_repl_destroy(other);
}

TEST_F(LayoutTest, EveryKindMapsTheGridAsItsFormulas) {
  // If the file can't be opened, the loop runs zero times and the row count at the end is what
  // fails.
  std::ifstream in(VELUM_KISHADER_DATA "/layouts.txt");
  std::string line;
  int rows = 0;
  KtInt32 kind = 0;
  KtFloat L = 0, W = 0, F = 0;
  KtNat32 N = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    KtInt32 k, plank, orientation;
    KtFloat l, w, stagger, s, t, along, across;
    KtNat32 n;
    f >> k >> l >> w >> n >> stagger >> s >> t >> along >> across >> plank >> orientation;
    ASSERT_TRUE(f) << line;
    // The same text parses to the same float, so exact comparison is enough to reconfigure only
    // when a row's arguments change.
    if (k != kind || l != L || w != W || n != N || stagger != F) {
      kind = k, L = l, W = w, N = n, F = stagger;
      ASSERT_EQ(SetKind(layout, k), 0u);
      ASSERT_EQ(SetFloat(layout, 2, l), 0u);
      ASSERT_EQ(SetFloat(layout, 3, w), 0u);
      ASSERT_EQ(SetCount(layout, n), 0u);
      ASSERT_EQ(SetFloat(layout, 5, stagger), 0u);
      ASSERT_EQ(kv_si_repl_reset(layout), 0u);
    }
    SCOPED_TRACE(line);
    const Mapped m = Map(s, t);
    ASSERT_EQ(m.status, 0u);
    EXPECT_EQ(m.plank, plank);
    EXPECT_EQ(m.orientation, orientation);
    EXPECT_NEAR(m.along, along, 1e-5);
    EXPECT_NEAR(m.across, across, 1e-5);
    ++rows;
  }
  EXPECT_EQ(rows, 5 * 256) << "make_layouts.py writes five layouts of 256 points";
}

TEST_F(LayoutTest, SquaresAndFloorboardsAtTheirDefaults) {
  // The defaults are planks 0.4 long and 0.1 wide, four to a square. The point gives 0.05 / 0.4 =
  // 0.125 along and 0.05 / 0.1 = 0.5 across.
  Mapped m = Map(0.05f, 0.05f);
  EXPECT_EQ(m.orientation, 1);
  EXPECT_NEAR(m.along, 0.125, 1e-6);
  EXPECT_NEAR(m.across, 0.5, 1e-6);
  m = Map(0.45f, 0.05f);
  EXPECT_EQ(m.orientation, 0);
  EXPECT_NEAR(m.along, 0.125, 1e-6) << "taken from t";
  // Both points lie 0.05 into their square, so a fold that lost the column's sign would give them
  // the same plank.
  EXPECT_NE(Map(-0.35f, 0.05f).plank, Map(0.45f, 0.05f).plank) << "column -1 folds apart from column 1";
  ASSERT_EQ(SetKind(layout, KI_REPL_FLOORBOARDS), 0u);
  ASSERT_EQ(kv_si_repl_reset(layout), 0u);
  EXPECT_NEAR(Map(0.1f, 0.05f).along, (0.1 + 0.2) / 0.4, 1e-6) << "row 0 is shifted by F L";
  // A row is four planks, 0.4 high, so t = 0.45 falls in row 1.
  EXPECT_NEAR(Map(0.1f, 0.45f).along, 0.1 / 0.4, 1e-6) << "row 1 is not";
  // Tangents change places on planks along t, derivatives scale.
  ASSERT_EQ(SetKind(layout, KI_REPL_SQUARES), 0u);
  ASSERT_EQ(kv_si_repl_reset(layout), 0u);
  // This point lies on a plank along t, so the two tangents must swap. Since ds and dt both start
  // at 1, they show only the scaling by length and width.
  KtFloat s = 0.45f, t = 0.05f, ds = 1, dt = 1, a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  KtInt32 plank;
  ASSERT_EQ(kv_si_repl_layout(layout, nullptr, &s, &t, &plank, &ds, &dt, a, b), 0u);
  EXPECT_EQ(a[1], 1.0f);
  EXPECT_EQ(b[0], 1.0f);
  EXPECT_NEAR(ds, 1 / 0.4, 1e-5);
  EXPECT_NEAR(dt, 1 / 0.1, 1e-4);
}

TEST_F(LayoutTest, ArgumentsOutOfRangeAreRefusedAndAZeroJointIsAllowed) {
  EXPECT_EQ(SetCount(layout, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(SetFloat(layout, 11, 1e-7f), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(SetFloat(layout, 3, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(SetKind(layout, 5), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(SetFloat(layout, 7, 0.5f), KI_STATUS_BAD_ARGUMENT) << "results are not settable";
  EXPECT_EQ(SetFloat(layout, 2, 1), 0u);
  KtData wrong{};
  wrong.type = KI_TYPE_DOUBLE;
  // Argument 2 takes a float; the type tag alone causes the refusal.
  EXPECT_EQ(kv_si_repl_set_arg(layout, 2, &wrong), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_si_repl_get_arg(layout, 12, &wrong), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_si_repl_get_arg(nullptr, 2, &wrong), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(SetFloat(layout, 6, 0), 0u);
  ASSERT_EQ(kv_si_repl_reset(layout), 0u);
  EXPECT_EQ(GetFloat(layout, 24), 0.0f);
  EXPECT_EQ(GetFloat(layout, 25), 0.0f);
  // L was set to 1 above and the refused count left N at 4, hence 0.25.
  EXPECT_NEAR(GetFloat(layout, 3), 0.25f, 1e-7) << "squares: W = L / N";
}

TEST_F(LayoutTest, IndicesPastThirtyTwoBitsAreRefused) {
  ASSERT_EQ(SetKind(layout, KI_REPL_FLOORBOARDS), 0u);
  ASSERT_EQ(kv_si_repl_reset(layout), 0u);
  // 5e8 / 0.4 is column 1.25e9, which still fits in 32 bits, but folding doubles it to 2.5e9, past
  // 2147483647.
  for (KtFloat s : {1e12f, -1e12f, 5e8f}) {
    const Mapped m = Map(s, 0.05f);
    EXPECT_EQ(m.status, KI_STATUS_BAD_ARGUMENT) << s;
    EXPECT_EQ(m.plank, 0);
  }
  EXPECT_EQ(Map(1000.05f, 0.05f).status, 0u);
}

// The joint coverage of a box footprint: the share of the box, grown by
// 1.8 about its centre, that lies in the joints along or across, from the
// overlap of its extents with the joint bands (both sides of each plank).
double BandShare(double centre, double half, double joint) {
  const auto overlap = [&](double lo, double hi) {
    // Intervals that don't meet give a negative difference, which the outer max turns into no
    // overlap.
    return std::max(0.0, std::min(hi, centre + half) - std::max(lo, centre - half));
  };
  // Plank coordinates run from 0 to 1 with a joint around each end. With centre 0.05, half 0.1 and
  // joint 0.02, the box spans -0.05 to 0.15 and covers 0.04 of the first band: 0.04 / 0.2 = 0.2.
  return (overlap(-joint, joint) + overlap(1 - joint, 1 + joint)) / (2 * half);
}

TEST_F(LayoutTest, ABoxFootprintsJointCoverageIsItsClosedForm) {
  ASSERT_EQ(SetKind(layout, KI_REPL_FLOORBOARDS), 0u);
  ASSERT_EQ(kv_si_repl_reset(layout), 0u);
  // Half the 0.02 joint in plank units: 0.025 of the length and 0.1 of the width.
  const double L = 0.4, W = 0.1, hL = 0.5 * 0.02 / L, hW = 0.5 * 0.02 / W;
  KtAAContext *box = KiAAContextGetShadingContext(KI_AA_RAY_BAKING);
  // Selects the context whose widths the filter uses; the widths set on box below count only while
  // this kind is current.
  Set()->ray_kind = KI_AA_RAY_BAKING;
  struct Case {
    const char *what;
    KtFloat s, t, ws, wt;  // centre and box widths
  } cases[] = {
      {"across the joint at the plank's end", 0.195f, 0.055f, 0.012f, 0.004f},
      {"across the joint at its side", 0.1f, 0.098f, 0.008f, 0.006f},
      {"at a corner", 0.199f, 0.099f, 0.006f, 0.004f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g->s = c.s, g->t = c.t;
    KtData w{};
    w.type = KI_TYPE_FLOAT;
    w.value.f32 = c.ws;
    ASSERT_EQ(KiAAContextSTSetArg(box, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
    w.value.f32 = c.wt;
    ASSERT_EQ(KiAAContextSTSetArg(box, KI_AA_ST_ARG_T_WIDTH, &w), 0u);
    KtReplFilterState state{};
    ASSERT_EQ(kv_si_repl_filter(layout, &state), 0u);
    // The centre comes from the filter's own result, so this test checks the coverage and leaves
    // the mapping to the grid test.
    const double along = state.w[KI_REPL_ALONG].f, across = state.w[KI_REPL_ACROSS].f;
    // Half the width times the growth of 1.8 gives the factor 0.9: a width of 0.012 becomes 0.9 *
    // 0.012 / 0.4 = 0.027.
    const double e = 0.9 * c.ws / L, h = 0.9 * c.wt / W;
    const double fa = BandShare(along, e, hL), fc = BandShare(across, h, hW);
    // Multiplying the uncovered shares counts a corner once: two shares of 0.5 give 0.75, not 1.
    EXPECT_NEAR(state.w[KI_REPL_JOINT_COVERAGE].f, 1 - (1 - fa) * (1 - fc), 1e-5);
    EXPECT_GT(state.w[KI_REPL_JOINT_COVERAGE].f, 0.0f);
    EXPECT_EQ(state.w[KI_REPL_ATTENUATION].f, 1.0f);
  }
  // Clear of the joints; and a footprint of a whole plank attenuated.
  g->s = 0.0f, g->t = 0.05f;  // the middle of a plank of row 0 (shifted by 0.2)
  KtReplFilterState state{};
  ASSERT_EQ(kv_si_repl_filter(layout, &state), 0u);
  EXPECT_EQ(state.w[KI_REPL_JOINT_COVERAGE].f, 0.0f);
  EXPECT_EQ(state.w[KI_REPL_SIDE].i, 0);
  KtData w{};
  w.type = KI_TYPE_FLOAT;
  w.value.f32 = 0.4f;  // a plank long: e = 0.9
  ASSERT_EQ(KiAAContextSTSetArg(box, KI_AA_ST_ARG_S_WIDTH, &w), 0u);
  ASSERT_EQ(kv_si_repl_filter(layout, &state), 0u);
  // About 0.833, where the small boxes above gave 1.
  EXPECT_NEAR(state.w[KI_REPL_ATTENUATION].f, 0.75 / 0.9, 1e-6);
  // Without a context: a point, in a joint or not.
  Set()->ray_kind = KI_AA_RAY_NONE;
  ASSERT_EQ(kv_si_repl_filter(layout, &state), 0u);
  EXPECT_EQ(state.w[KI_REPL_JOINT_COVERAGE].f, 0.0f);
  EXPECT_EQ(state.w[KI_REPL_CORNER_COUNT].i, 0);
  // Across is now 0.995, inside the band that starts at 0.9, so the point is wholly in a joint.
  g->t = 0.0995f;
  ASSERT_EQ(kv_si_repl_filter(layout, &state), 0u);
  EXPECT_EQ(state.w[KI_REPL_JOINT_COVERAGE].f, 1.0f);
}

}  // namespace
}  // namespace kishader_test
