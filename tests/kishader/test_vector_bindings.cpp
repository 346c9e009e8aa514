// Shading functions that take colours, points and vectors of three floats,
// called through the stand-in machine as bytecode calls them: the guest's
// three-float arrays reach the function whole and get its answer back, and
// an array the guest maps shorter stops the call before the function runs;
// spline knots reach as far as their count (three floats a knot for
// colours and points), and a count past what the guest mapped stops the
// call.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ki/shading_optics.h"
#include "ki/shading.h"
#include "shading_fixture.h"
#include "support/vm_fixture.h"

namespace kishader_test {
namespace {

using velum_test::FakeGuest;
using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestDouble;
using velum_test::GuestNat;

class VectorBindings : public velum_test::WithFakeMachine<ShadingTest> {
 protected:
  void SetUp() override {
    WithFakeMachine<ShadingTest>::SetUp();
    if (!FakeMachine::Find("KiReflect")) {
      ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    }
  }
  static FakeGuest &Guest() { return FakeMachine::guest; }
  static KvGuestAddress Vector(KtFloat x, KtFloat y, KtFloat z) {
    const KtFloat v[3] = {x, y, z};
    return Guest().Allocate(sizeof v, v, 4);
  }
};

TEST_F(VectorBindings, AReflectionReadsAndWritesWholeVectors) {
  const KvGuestAddress r = Vector(9, 9, 9), i = Vector(1, -1, 0.5f), n = Vector(0, 1, 0);
  FakeMachine::Call("KiReflect", {GuestAddress(r), GuestAddress(i), GuestAddress(n)});
  EXPECT_TRUE(Guest().faults.empty());
  KtFloat expected[3];
  KtFloat in[3] = {1, -1, 0.5f}, normal[3] = {0, 1, 0};
  KiReflect(expected, in, normal);
  EXPECT_EQ(std::memcmp(Guest().At(r), expected, sizeof expected), 0);
  EXPECT_FLOAT_EQ(Guest().At<KtFloat>(r)[1], 1.0f) << "the normal component turned over";
}

TEST_F(VectorBindings, AVectorTheGuestMapsShortStopsTheCall) {
  const KvGuestAddress end = FakeGuest::kArenaBase + FakeGuest::kArenaSize;
  const KvGuestAddress r = Vector(9, 9, 9), n = Vector(0, 1, 0);
  FakeMachine::Call("KiReflect", {GuestAddress(r), GuestAddress(end - 8), GuestAddress(n)});
  EXPECT_FALSE(Guest().faults.empty());
  EXPECT_EQ(Guest().At<KtFloat>(r)[0], 9.0f) << "the function did not run";
}

// The functions read and write their arrays whole, so a program's null
// array stops the call instead of reaching them (a null reflected
// direction was read by the function, found by fuzzing the bindings).
TEST_F(VectorBindings, ANullArrayStopsTheCall) {
  const KvGuestAddress r = Vector(9, 9, 9), i = Vector(1, -1, 0.5f), n = Vector(0, 1, 0);
  const KvGuestAddress calls[][3] = {{r, 0, n}, {r, i, 0}, {0, i, n}};
  for (const auto &c : calls) {
    Guest().faults.clear();
    FakeMachine::Call("KiReflect", {GuestAddress(c[0]), GuestAddress(c[1]), GuestAddress(c[2])});
    EXPECT_FALSE(Guest().faults.empty());
  }
  EXPECT_EQ(Guest().At<KtFloat>(r)[0], 9.0f) << "the function never ran";
}

TEST_F(VectorBindings, SplineKnotsReachAsFarAsTheirCount) {
  const KtFloat knots[4] = {0, 1, 3, 4};
  KtFloat expected = -1;
  ASSERT_EQ(KiSplineFloat(&expected, 0.5, 4, knots), 1);
  const KvGuestAddress k = Guest().Allocate(sizeof knots, knots, 4), out = Guest().Value(KtFloat{-1});
  EXPECT_EQ(FakeMachine::Call("KiSplineFloat", {GuestAddress(out), GuestDouble(0.5), GuestNat(4), GuestAddress(k)})
                .value.i32,
            1);
  EXPECT_TRUE(Guest().faults.empty());
  EXPECT_EQ(*Guest().At<KtFloat>(out), expected);
  // The end of the arena: a count of 4 from the last two floats.
  const KvGuestAddress end = FakeGuest::kArenaBase + FakeGuest::kArenaSize;
  FakeMachine::Call("KiSplineFloat", {GuestAddress(out), GuestDouble(0.5), GuestNat(4), GuestAddress(end - 8)});
  EXPECT_FALSE(Guest().faults.empty());
}

// Colour and point knots are three floats each: four knots are twelve
// floats, and eleven mapped at the arena's end are one short.
TEST_F(VectorBindings, ColourAndPointSplinesReachCountTimesThreeFloats) {
  const KtFloat knots[12] = {0, 0, 0, 1, 2, 3, 3, 2, 1, 4, 4, 4};
  const KvGuestAddress end = FakeGuest::kArenaBase + FakeGuest::kArenaSize;
  for (const char *name : {"KiSplineColour", "KiSplinePoint"}) {
    SCOPED_TRACE(name);
    KtFloat expected[3] = {-1, -1, -1};
    const auto f = std::string(name) == "KiSplineColour" ? &KiSplineColour : &KiSplinePoint;
    ASSERT_EQ(f(expected, 0.5, 4, knots), 1);
    const KtFloat unset[3] = {-1, -1, -1};
    const KvGuestAddress k = Guest().Allocate(sizeof knots, knots, 4), out = Guest().Allocate(sizeof unset, unset, 4);
    Guest().faults.clear();
    EXPECT_EQ(FakeMachine::Call(name, {GuestAddress(out), GuestDouble(0.5), GuestNat(4), GuestAddress(k)}).value.i32, 1);
    EXPECT_TRUE(Guest().faults.empty()) << (Guest().faults.empty() ? 0u : KtNat32(Guest().faults[0].first));
    EXPECT_EQ(std::memcmp(Guest().At<KtFloat>(out), expected, sizeof expected), 0);
    FakeMachine::Call(name, {GuestAddress(out), GuestDouble(0.5), GuestNat(4), GuestAddress(end - 11 * sizeof(KtFloat))});
    EXPECT_FALSE(Guest().faults.empty());
  }
}

}  // namespace
}  // namespace kishader_test
