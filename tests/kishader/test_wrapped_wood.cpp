// The wrapped-wood plank floor: reset's refusals (no space, a space of the
// transform or tile kinds, a NaN variation) and its counts, the plank
// factors against glibc's srand48(5), the plank-to-log map against values
// worked by hand, point colours as the wood colour of each plank's place
// in the log times that plank's factor, grooves, area colours at their
// limits, and the plain wood colour once the space changes kind.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "kishader/aa_fixture.h"
#include "kishader/patterns/pattern_private.h"
#include "kishader/patterns/wood.h"
#include "kishader/texture/space2d_private.h"
#include "ki/layouts.h"
#include "ki/random.h"
#include "ki/shading_patterns.h"
#include "ki/shading_texture.h"
#include "ki/thread.h"
#include "system/kit/cells.h"

namespace wrapped_wood_test {
namespace {

constexpr KtStatus kRefused = KI_STATUS_PATTERN_REFUSED;

class WrappedWoodTest : public kishader_test::AATest {
 protected:
  void SetUp() override {
    AATest::SetUp();
    space = KiTextureSpace2DCreate();
    ASSERT_NE(space, nullptr);
    // Floorboards 1 long, 0.1 wide, no stagger, grooves 0.02 wide.
    Space(1, kv_cell_enum(KI_TEXTURE_SPACE_2D_FLOORBOARDS));
    Space(2, kv_cell_float(1.0f));
    Space(3, kv_cell_float(0.1f));
    Space(5, kv_cell_float(0.0f));
    Space(6, kv_cell_float(0.02f));
    ASSERT_EQ(KiTextureSpace2DReset(space), 0u);
    wrapped = KiPatternCreate();
    wood = KiPatternCreate();
    ASSERT_NE(wrapped, nullptr);
    ASSERT_NE(wood, nullptr);
    const KtData kind = kv_cell_enum(KI_PATTERN_WRAPPED_WOOD);
    ASSERT_EQ(KiPatternSetArg(wrapped, KI_PATTERN_ARG_KIND, &kind), 0u);
    const KtData ptr = SpaceCell(space);
    ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_TEXTURE_SPACE, &ptr), 0u);
    const KtData groove = kv_cell_triple(KI_TYPE_COLOUR, 0.05f, 0.1f, 0.0f);
    ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_GROOVE_COLOUR, &groove), 0u);
  }
  void TearDown() override {
    KiPatternDestroy(wrapped);
    KiPatternDestroy(wood);
    KiTextureSpace2DDestroy(space);
    AATest::TearDown();
  }
  void Space(KtNat32 id, const KtData &v) { ASSERT_EQ(KiTextureSpace2DSetArg(space, id, &v), 0u) << id; }
  static KtData SpaceCell(void *p) {
    KtData d{};
    d.type = KI_TYPE_GENERIC_PTR;
    d.value.ptr = p;
    return d;
  }
  KtFloat Arg(KtInt32 id) {
    KtData d{};
    EXPECT_EQ(KiPatternGetArg(wrapped, id, &d), 0u) << id;
    return d.value.f32;
  }
  const KvSiWood *Record() const { return static_cast<const KvSiWood *>(wrapped->instance); }
  std::vector<KtFloat> Point(const KtPattern *p, KtFloat s, KtFloat t) {
    g->s = s, g->t = t;
    std::vector<KtFloat> c(3, -1.0f);
    EXPECT_EQ(KiPatternSamplePoint(p, c.data()), 0u);
    return c;
  }
  std::vector<KtFloat> Area(KtFloat s, KtFloat t, KtFloat ws, KtFloat wt) {
    Set()->ray_kind = KI_AA_RAY_BAKING;
    KtAAContext *box = KiAAContextGetShadingContext(KI_AA_RAY_BAKING);
    const KtData a = kv_cell_float(ws), b = kv_cell_float(wt);
    EXPECT_EQ(KiAAContextSTSetArg(box, KI_AA_ST_ARG_S_WIDTH, &a), 0u);
    EXPECT_EQ(KiAAContextSTSetArg(box, KI_AA_ST_ARG_T_WIDTH, &b), 0u);
    g->s = s, g->t = t;
    std::vector<KtFloat> c(3, -1.0f);
    EXPECT_EQ(KiPatternSampleArea(wrapped, c.data()), 0u);
    Set()->ray_kind = KI_AA_RAY_NONE;
    return c;
  }
  // The plain wood colour at a point of the log.
  std::vector<KtFloat> WoodAt(const KtFloat *q) {
    PutP(q);
    std::vector<KtFloat> c(3, -1.0f);
    EXPECT_EQ(KiPatternSamplePoint(wood, c.data()), 0u);
    return c;
  }
  void PutP(const KtFloat *q) {
    g->P = g->P_storage;
    std::memcpy(g->P_storage, q, 3 * sizeof(KtFloat));
  }
  KtTextureSpace2D *space = nullptr;
  KtPattern *wrapped = nullptr, *wood = nullptr;
};

TEST_F(WrappedWoodTest, ResetRefusalsCountsAndThePlankFactorsOfGlibc) {
  // No space, then spaces of the transform and tile kinds.
  const KtData none = SpaceCell(nullptr);
  ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_TEXTURE_SPACE, &none), 0u);
  EXPECT_EQ(KiPatternReset(wrapped), kRefused);
  const KtData ptr = SpaceCell(space);
  ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_TEXTURE_SPACE, &ptr), 0u);
  for (KtNat32 kind : {KI_TEXTURE_SPACE_2D_TRANSFORM, KI_TEXTURE_SPACE_2D_TILE}) {
    Space(1, kv_cell_enum(kind));
    EXPECT_EQ(KiPatternReset(wrapped), kRefused) << kind;
  }
  Space(1, kv_cell_enum(KI_TEXTURE_SPACE_2D_FLOORBOARDS));
  ASSERT_EQ(KiTextureSpace2DReset(space), 0u);
  // A NaN variation passes set's range test but not reset.
  const KtData nan = kv_cell_float(std::numeric_limits<KtFloat>::quiet_NaN());
  ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_PLANK_VARIATION, &nan), 0u);
  EXPECT_EQ(KiPatternReset(wrapped), kRefused);
  const KtData v = kv_cell_float(0.1f), negative = kv_cell_float(-0.1f);
  EXPECT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_PLANK_VARIATION, &negative), kRefused);
  ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_PLANK_VARIATION, &v), 0u);
  const KtData centre = kv_cell_triple(KI_TYPE_POINT, 1, 2, 3), axis = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 2);
  ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_TRUNK_CENTRE, &centre), 0u);
  ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_TRUNK_DIRECTION, &axis), 0u);

  srand48(5);
  std::vector<KtFloat> draws(1001);
  for (KtFloat &d : draws) d = KtFloat(lrand48()) * (1.0f / 2147483648.0f);
  ASSERT_EQ(KiPatternReset(wrapped), 0u);
  const KvSiWood *w = Record();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(w->plank_factors[i], KtFloat(1.0 - 0.8 * double(0.1f) * double(draws[i]))) << i;
    ASSERT_GT(w->plank_factors[i], 0.92f);
    ASSERT_LE(w->plank_factors[i], 1.0f);
  }
  EXPECT_EQ(KiRandomFloat(), draws[1000]) << "the shared generator is left past the table";
  EXPECT_FLOAT_EQ(Arg(91), 0.96f);
  EXPECT_EQ(Arg(92), 9.0f) << "0.9 across in planks 0.1 wide";
  EXPECT_EQ(Arg(93), 20.0f);
  EXPECT_EQ(Arg(94), 180.0f);
  KtData d{};
  ASSERT_EQ(KiPatternGetArg(wrapped, KI_WOOD_ARG_TRUNK_CENTRE, &d), 0u);
  EXPECT_EQ(std::vector<KtFloat>(d.value.f, d.value.f + 3), (std::vector<KtFloat>{0, 0, 0}));
  ASSERT_EQ(KiPatternGetArg(wrapped, KI_WOOD_ARG_TRUNK_DIRECTION, &d), 0u);
  EXPECT_EQ(std::vector<KtFloat>(d.value.f, d.value.f + 3), (std::vector<KtFloat>{1, 0, 0}));

  // Sizes that round to no plank count as one; a product past 32 bits
  // is held at the largest count.
  const struct {
    KtFloat length, width, along, across, per_layer;
  } sizes[] = {{0.4f, 0.3f, 50, 3, 150},
               {0.000004f, 0.000004f, 1, 1, 1},
               {0.00001f, 0.00001f, 2000000, 90000, 4294967295.0f},
               {30.0f, 2.0f, 1, 1, 1}};
  for (const auto &row : sizes) {
    SCOPED_TRACE(row.length);
    Space(2, kv_cell_float(row.length));
    Space(3, kv_cell_float(row.width));
    ASSERT_EQ(KiTextureSpace2DReset(space), 0u);
    ASSERT_EQ(KiPatternReset(wrapped), 0u);
    EXPECT_EQ(Arg(93), row.along);
    EXPECT_EQ(Arg(92), row.across);
    EXPECT_EQ(Arg(94), row.per_layer);
  }
}

TEST_F(WrappedWoodTest, PlanksLieInTheLogWhereTheirNumbersPutThem) {
  ASSERT_EQ(KiPatternReset(wrapped), 0u);
  // 180 planks a layer, 9 across: along, then across (odd ones shifted by
  // a fifth of a width), then a layer 0.03 deeper; pushed off the pith.
  const struct {
    KtNat32 n;
    KtFloat u, v, x, y, z;
  } cases[] = {{0, 0.5f, 0.5f, 0.5f, 0.1665f, -0.382432431f},      // pushed out
               {181, 0.25f, 0.75f, 0.25f, 0.195f, -0.42f},           // layer 1, odd
               {100, 0.5f, 0.5f, 11.5f, 0.1665f, -0.247297287f},     // 11 along, 1 across
               {1017, 0.125f, 0.5f, 13.125f, 0.111f, -0.205405399f}, // layer 5, odd
               {548, 0.9f, 0.1f, 0.9f, 0.81f, -0.36f},               // the last across
               {3605, 0.5f, 0.5f, 0.5f, 0.57f, 0.15f}};              // past the pith
  for (const auto &c : cases) {
    SCOPED_TRACE(c.n);
    const KvSiWoodTrunk t = kv_si_wrp_wood_trunk(Record(), c.n, c.u, c.v, 1.0f, 0.1f);
    EXPECT_NEAR(t.p[0], c.x, 1e-6);
    EXPECT_NEAR(t.p[1], c.y, 1e-6);
    EXPECT_NEAR(t.p[2], c.z, 1e-6);
  }
}

TEST_F(WrappedWoodTest, PointColoursAreEachPlanksWoodTimesItsFactorAndGroovesBetween) {
  const KtData v = kv_cell_float(0.6f);
  ASSERT_EQ(KiPatternSetArg(wrapped, KI_WOOD_ARG_PLANK_VARIATION, &v), 0u);
  srand48(5);
  std::vector<double> factor(1000);
  for (double &f : factor) f = KtFloat(1.0 - 0.8 * double(0.6f) * double(KtFloat(lrand48()) * 0x1p-31f));
  ASSERT_EQ(KiPatternReset(wrapped), 0u);
  const KtReplLayout *layout = static_cast<const KtReplLayout *>(space->current);
  const KtFloat gs = 0.01f, gt = 0.1f;  // half the groove over the length, over the width
  int wood_points = 0, grooves = 0;
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j) {
      const KtFloat s = -3.0f + 0.2637f * KtFloat(i), t = -1.0f + 0.0913f * KtFloat(j);
      KtFloat u = s, w = t;
      KtInt32 n = -1;
      KtReplFilterState st{};
      ASSERT_EQ(kv_si_repl_layout(layout, &st, &u, &w, &n, nullptr, nullptr, nullptr, nullptr), 0u);
      const std::vector<KtFloat> c = Point(wrapped, s, t);
      if (u < gs || u > 1 - gs || w < gt || w > 1 - gt) {
        EXPECT_EQ(c, (std::vector<KtFloat>{0.05f, 0.1f, 0.0f}));
        ++grooves;
        continue;
      }
      const KvSiWoodTrunk q = kv_si_wrp_wood_trunk(Record(), KtNat32(n), u, w, 1.0f, 0.1f);
      const std::vector<KtFloat> plain = WoodAt(q.p);
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(c[k], plain[k] * factor[size_t(n) % 1000], 1e-6) << s << ' ' << t;
      ++wood_points;
    }
  EXPECT_GT(grooves, 20);
  EXPECT_GT(wood_points, 300);
  // A groove's edge is wood; just inside it is groove.
  const KtFloat groove[3] = {0.05f, 0.1f, 0.0f};
  EXPECT_NE(Point(wrapped, gs, 0.55f)[1], groove[1]);
  EXPECT_EQ(Point(wrapped, std::nextafter(gs, 0.0f), 0.55f)[1], groove[1]);
  // NaN and huge coordinates give finite colours.
  const KtFloat odd[] = {std::numeric_limits<KtFloat>::quiet_NaN(), 3e38f, -3e38f, 1e9f};
  for (KtFloat x : odd)
    for (const KtFloat colour : Point(wrapped, x, 0.3f)) EXPECT_TRUE(std::isfinite(colour)) << x;
}

TEST_F(WrappedWoodTest, AreaColoursAtTheirLimits) {
  ASSERT_EQ(KiPatternReset(wrapped), 0u);
  const std::vector<KtFloat> groove{0.05f, 0.1f, 0.0f};
  // A footprint wholly inside a groove is the groove colour exactly.
  EXPECT_EQ(Area(0.4f, 0.1f, 0.004f, 0.004f), groove);
  // A tiny footprint in a plank is its point colour; one without a
  // context point-samples.
  const std::vector<KtFloat> point = Point(wrapped, 0.43f, 0.35f);
  const std::vector<KtFloat> tiny = Area(0.43f, 0.35f, 1e-5f, 1e-5f);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(tiny[k], point[k], 2e-3);
  std::vector<KtFloat> c(3);
  g->s = 0.43f, g->t = 0.35f;
  ASSERT_EQ(KiPatternSampleArea(wrapped, c.data()), 0u);
  EXPECT_EQ(c, point);
  // Footprints crossing a plank's end and covering many planks stay
  // between the groove colour and the lightest wood.
  for (const auto &f : {Area(0.995f, 0.35f, 0.03f, 0.01f), Area(2.5f, 0.5f, 8.0f, 8.0f)})
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(f[k], std::min(groove[k], 0.0f));
      EXPECT_LE(f[k], 1.0f);
      EXPECT_TRUE(std::isfinite(f[k]));
    }
  // Boxes spanning several rings inside one plank, whose footprint as the
  // filter grows it (1.8 times) stays clear of the grooves: the analytic
  // colour is the mean of 32 x 32 point samples over them (a box of a
  // ring or two is blurred on purpose, as the wood's is).
  for (const KtFloat ws : {0.3f, 0.4f}) {
    const std::vector<KtFloat> area = Area(0.5f, 0.55f, ws, ws / 10);
    double mean[3] = {0, 0, 0};
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j) {
        const std::vector<KtFloat> p =
            Point(wrapped, 0.5f + ws * ((i + 0.5f) / 32 - 0.5f), 0.55f + ws / 10 * ((j + 0.5f) / 32 - 0.5f));
        for (int k = 0; k < 3; ++k) mean[k] += p[k] / 1024.0;
      }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(area[k], mean[k], 0.02 * mean[k]) << ws << ' ' << k;
  }
  // Many planks: the plank weight is small, so brightness is the mean's.
  const std::vector<KtFloat> wide = Area(2.5f, 0.55f, 8.0f, 8.0f);
  EXPECT_GT(wide[0], groove[0]);
}

TEST_F(WrappedWoodTest, ASpaceChangedToAnotherFamilyAfterResetGivesThePlainWoodColour) {
  ASSERT_EQ(KiPatternReset(wrapped), 0u);
  const KtFloat q[3] = {0.3f, 0.2f, 0.1f};
  PutP(q);
  for (KtNat32 kind : {KI_TEXTURE_SPACE_2D_TRANSFORM, KI_TEXTURE_SPACE_2D_TILE}) {
    SCOPED_TRACE(kind);
    Space(1, kv_cell_enum(kind));
    const std::vector<KtFloat> plain = WoodAt(q);
    std::vector<KtFloat> c(3), a(3);
    g->s = 0.43f, g->t = 0.35f;
    EXPECT_EQ(KiPatternSamplePoint(wrapped, c.data()), 0u);
    EXPECT_EQ(c, plain);
    Set()->ray_kind = KI_AA_RAY_BAKING;
    EXPECT_EQ(KiPatternSampleArea(wrapped, a.data()), 0u);
    Set()->ray_kind = KI_AA_RAY_NONE;
    EXPECT_EQ(a, plain);
  }
  // A wrapped-wood pattern never reset also answers plain wood.
  KtPattern *fresh = KiPatternCreate();
  const KtData kind = kv_cell_enum(KI_PATTERN_WRAPPED_WOOD);
  ASSERT_EQ(KiPatternSetArg(fresh, KI_PATTERN_ARG_KIND, &kind), 0u);
  std::vector<KtFloat> c(3);
  EXPECT_EQ(KiPatternSamplePoint(fresh, c.data()), 0u);
  EXPECT_EQ(c, WoodAt(q));
  KiPatternDestroy(fresh);
}

using WrappedWoodThreadsTest = kishader_test::ShadingTest;

// Two render threads resetting floors on one space at once get equal
// plank tables.
TEST_F(WrappedWoodThreadsTest, ThreadsResettingFloorsOnOneSpaceGetEqualTables) {
  KtTextureSpace2D *space = KiTextureSpace2DCreate();
  ASSERT_NE(space, nullptr);
  std::vector<KtFloat> tables[2];
  std::thread workers[2];
  ASSERT_EQ(KiThreadStarting(), 0u);
  ASSERT_EQ(KiThreadStarting(), 0u);
  for (int i = 0; i < 2; ++i)
    workers[i] = std::thread([&, i] {
      for (int n = 0; n < 10; ++n) {
        KtPattern *p = KiPatternCreate();
        KtData kind = kv_cell_enum(KI_PATTERN_WRAPPED_WOOD), ptr{};
        ptr.type = KI_TYPE_GENERIC_PTR, ptr.value.ptr = space;
        if (!p || KiPatternSetArg(p, KI_PATTERN_ARG_KIND, &kind) || KiPatternSetArg(p, KI_WOOD_ARG_TEXTURE_SPACE, &ptr) ||
            KiPatternReset(p)) {
          KiPatternDestroy(p);
          return;
        }
        const auto *w = static_cast<const KvSiWood *>(p->instance);
        tables[i].assign(w->plank_factors, w->plank_factors + 1000);
        KiPatternDestroy(p);
      }
    });
  for (auto &w : workers) w.join();
  EXPECT_EQ(KiThreadStopping(), 0u);
  EXPECT_EQ(KiThreadStopping(), 0u);
  KiTextureSpace2DDestroy(space);
  ASSERT_EQ(tables[0].size(), 1000u);
  EXPECT_EQ(tables[0], tables[1]);
}

}  // namespace
}  // namespace wrapped_wood_test
