// Reconstructors: the weights of the box, triangle and gaussian kinds at
// the positions that matter (the gaussian's against gaussian_constant.py,
// Python's math.erf as float bits), the value's means and normalised
// normal, and the kinds' operation tables.
#include <cmath>
#include <cstring>
#include <functional>

#include "render/filter/filter_private.h"
#include "support/allocation_failure.h"
#include "render/filter/filter_fixture.h"

namespace {

using filter_test::FilterTest;

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. Expected
// weights given as bits can be compared exactly, with no decimal rounding.
KtFloat FromBits(KtNat32 bits) {
  KtFloat f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Reads the running sums without going through KiReconstructorValue, which would divide the weight
// out. The cast holds only for kinds whose state is a KtReconstructorState.
const KtReconstructorState &Sums(KtReconstructor *r) { return *static_cast<const KtReconstructorState *>(r->state); }

struct WeightCase {
  KtReconstructorKindFunc kind;
  KtFloat x, y;
  KtFloat weight;  // the sum's growth; box: the count's
};

TEST_F(FilterTest, WeightsOfOneSample) {
  // The box ignores position, so even x = 1.5 weighs 1. The triangle rows give four times the
  // distance to the nearest border: 0.25 gives 1 and 0.5 gives 2. The gaussian depends on r2, the
  // squared distance from (0.5, 0.5): the corner (0, 0) has r2 = 0.5 and still weighs a little,
  // while (1.5, 0.5) has r2 = 1 and weighs nothing.
  const WeightCase cases[] = {
      {KiReconstructorBox, 0.5f, 0.5f, 1},
      {KiReconstructorBox, 0.0f, 0.5f, 1},
      {KiReconstructorBox, 1.5f, 0.5f, 1},
      {KiReconstructorTriangle, 0.5f, 0.5f, 2},
      {KiReconstructorTriangle, 0.25f, 0.5f, 1},     // the smaller of 1 and 2
      {KiReconstructorTriangle, 0.0f, 0.5f, 0},      // on the border: ignored
      {KiReconstructorTriangle, 1.5f, 0.5f, 0},
      {KiReconstructorGaussian, 0.5f, 0.5f, FromBits(0x40111C80u)},
      {KiReconstructorGaussian, 0.25f, 0.5f, FromBits(0x3F5588ADu)},
      {KiReconstructorGaussian, 0.0f, 0.0f, FromBits(0x3A476414u)},
      {KiReconstructorGaussian, 0.75f, 0.25f, FromBits(0x3E9D1C06u)},
      {KiReconstructorGaussian, 1.5f, 0.5f, 0},      // r2 = 1
  };
  // With a colour of 1, the colour sum after one sample equals the weight itself.
  const KtFloat Co[3] = {1, 1, 1};
  KiShadeContextSetCo(context_, Co);
  for (const WeightCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    // A new reconstructor for each row, so its sums hold this one sample and nothing from the row
    // before.
    KtReconstructor *r = KiReconstructorCreate(c.kind);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(KiReconstructorReset(r), 0u);
    // The weight is taken from the position in the context, so it has to be set before
    // accumulating.
    KiShadeContextSetXo(context_, c.x);
    KiShadeContextSetYo(context_, c.y);
    ASSERT_EQ(KiReconstructorAccumulate(r, context_), 0u);
    // The box keeps a whole number in count, the other kinds a float in sum; reading the wrong one
    // would not give the weight.
    if (c.kind == &KiReconstructorBox) EXPECT_EQ(Sums(r).weight.count, KtNat32(c.weight));
    else EXPECT_EQ(Sums(r).weight.sum, c.weight);
    EXPECT_EQ(Sums(r).Co[0], c.weight);
    EXPECT_EQ(KiReconstructorDestroy(r), 0u);
  }
  // The stated constant is the script's in single precision.
  EXPECT_EQ(KtFloat(2.2673644641825876), FromBits(0x40111C80u));
}

TEST_F(FilterTest, ValueIsTheMeanWithTheNormalNormalised) {
  KtReconstructor *r = KiReconstructorCreate(KiReconstructorBox);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(KiReconstructorReset(r), 0u);
  // The normal has length 5 on purpose: 3 / 5 and 4 / 5 give the 0.6 and 0.8 expected below.
  const KtFloat Co[3] = {0.2f, 0.4f, 0.8f}, To[3] = {0.1f, 0.3f, 0.5f}, N[3] = {0, 3, 4};
  KiShadeContextSetCo(context_, Co);
  ASSERT_EQ(KiShadeContextSetTo(context_, To), 0u);
  KiShadeContextSetN(context_, N);
  KiShadeContextSetAlpha(context_, 0.75f);
  ASSERT_EQ(KiReconstructorAccumulate(r, context_), 0u);
  const KtFloat zero[3] = {0, 0, 0};
  // Wipes the inputs, so the colours read back can only come from the value call.
  KiShadeContextSetCo(context_, zero);
  KiShadeContextSetTo(context_, zero);
  ASSERT_EQ(KiReconstructorValue(r, context_), 0u);
  KtFloat out[3];
  KiShadeContextGetCo(context_, out);
  EXPECT_EQ(out[0], 0.2f);
  EXPECT_EQ(out[1], 0.4f);
  EXPECT_EQ(out[2], 0.8f);
  KiShadeContextGetTo(context_, out);
  EXPECT_EQ(out[0], 0.1f);
  EXPECT_EQ(out[1], 0.3f);
  EXPECT_EQ(out[2], 0.5f);
  KiShadeContextGetN(context_, out);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.6f);
  EXPECT_EQ(out[2], 0.8f);
  KtFloat alpha = 0;
  KiShadeContextGetAlpha(context_, &alpha);
  EXPECT_EQ(alpha, 0.75f);

  // Opposite normals sum to zero; normalising it gives NaN, as ever.
  const KtFloat down[3] = {0, -3, -4};
  // There is no reset here, so this adds to the first sample: (0, 3, 4) + (0, -3, -4) = 0. It also
  // shows that the value call leaves the sums alone; had it stored the normalised normal, y would
  // be 0.6 - 3 = -2.4 and no NaN would follow.
  KiShadeContextSetN(context_, down);
  ASSERT_EQ(KiReconstructorAccumulate(r, context_), 0u);
  ASSERT_EQ(KiReconstructorValue(r, context_), 0u);
  KiShadeContextGetN(context_, out);
  // The status above was still 0, so a caller learns of the undefined normal only from N itself.
  EXPECT_TRUE(std::isnan(out[1]));

  // After reset nothing weighs: 2 and alpha 0.
  ASSERT_EQ(KiReconstructorReset(r), 0u);
  // This is the status KiFilterExecute passes on when every sample of a pixel was outside.
  EXPECT_EQ(KiReconstructorValue(r, context_), KI_STATUS_FAIL);
  KiShadeContextGetAlpha(context_, &alpha);
  // Alpha is written even on failure, replacing the 0.75 of the earlier mean.
  EXPECT_EQ(alpha, 0.0f);
  KiReconstructorDestroy(r);
}

TEST_F(FilterTest, KindsAnswerTheirCodesOnly) {
  for (KtReconstructorKindFunc kind : {KiReconstructorBox, KiReconstructorTriangle, KiReconstructorGaussian}) {
    KtData cell{};
    // A kind is a function that answers each operation code with a function in the cell.
    // Reconstructors have codes 0 to 4, and the first code past the end fails.
    for (KtNat32 code = 0; code <= 4; ++code) {
      ASSERT_EQ(kind(code, &cell), 0u);
      EXPECT_EQ(cell.type, KtNat32(KI_TYPE_FUNC));
      EXPECT_NE(cell.value.func, nullptr);
    }
    EXPECT_EQ(kind(5, &cell), KI_STATUS_FAIL);
  }
  KtData cell{};
  // Status 0 does not promise a function: an operation may be known but empty, so a caller has to
  // test the pointer as well.
  EXPECT_EQ(KiPulseLatticeRect(7, &cell), 0u);  // feedback: answered, no function
  EXPECT_EQ(cell.value.func, nullptr);
  EXPECT_EQ(KiPulseLatticeRect(8, &cell), KI_STATUS_FAIL);
  // The adaptive kind has one operation more than the lattice, so its codes end at 8 and 9 is the
  // first to fail.
  EXPECT_EQ(KiPulseAdaptiveRect(8, &cell), 0u);
  EXPECT_NE(cell.value.func, nullptr);
  EXPECT_EQ(KiPulseAdaptiveRect(9, &cell), KI_STATUS_FAIL);
}

// A kind with no create, or one whose state cannot be made, yields nothing
// that would later run on no state.
KtStatus NoCreate(KtNat32 code, KtData *cell) noexcept {
  // Only code 0, the create operation, is refused; the others answer as the box does, so the null
  // result can come from nothing else.
  return code == 0 ? KI_STATUS_FAIL : KiReconstructorBox(code, cell);
}

TEST_F(FilterTest, CreationWithoutStateAnswersNull) {
  EXPECT_EQ(KiReconstructorCreate(NoCreate), nullptr);
  // Hides the two object types behind void pointers so one loop can test both. Each destroy has to
  // cast back to the type its own create made.
  struct Maker {
    std::function<void *()> create;
    std::function<void(void *)> destroy;
  };
  const Maker makers[] = {
      {[] { return static_cast<void *>(KiReconstructorCreate(KiReconstructorGaussian)); },
       [](void *r) { KiReconstructorDestroy(static_cast<KtReconstructor *>(r)); }},
      {[] { return static_cast<void *>(KiPulseGeneratorCreate(KiPulseAdaptiveRect)); },
       [](void *g) { KiPulseGeneratorDestroy(static_cast<KtPulseGenerator *>(g)); }},
      {[] { return static_cast<void *>(KiPulseGeneratorCreate(KiPulseLatticeRect)); },
       [](void *g) { KiPulseGeneratorDestroy(static_cast<KtPulseGenerator *>(g)); }},
  };
  for (const Maker &m : makers) {
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      void *made = nullptr;
      // Only the creation is armed, so a refusal cannot strike the clean-up below.
      run.Armed([&] {
        made = m.create();
        // The create functions return just a pointer, so null is turned into a status for the
        // sweep.
        return made ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
      });
      // Some runs do succeed, and their object has to be freed here or it would leak.
      if (made) m.destroy(made);
    });
    EXPECT_GE(points, 1u);  // the state's allocation at least
  }
}

}  // namespace
