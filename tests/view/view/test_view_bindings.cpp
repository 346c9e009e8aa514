// The views module's bytecode bindings: registered once per run from the
// module's update, every name of the list once and none unbound; forged
// handles and the record kind of the parameter getters refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "ki/transform.h"
#include "ki/view.h"
#include "ki/engine_modules.h"
#include "ki/vm.h"
#include "support/engine_fixture.h"
#include "support/late_machine.h"
#include "support/view_binding_names.h"
#include "support/vm_fixture.h"

namespace velum_test {
namespace {

// Written out by hand, so a binding added to or dropped from the module fails here until this list
// follows. A set swallows a repeated entry without a word, which is why the sizes are checked
// apart from the contents.
const std::set<std::string> kBound = {
    "KiEntryView", "KiPathBegin", "KiPathEnd", "KiPathPoint3", "KiPathPoint4", "KiPolygonClip", "KiPrimitiveProject",
    "KiPrimitiveProjectAndClip", "KiViewAutoClipping", "KiViewClassifyScreenPoints", "KiViewCompare", "KiViewCopy",
    "KiViewCreate", "KiViewCreateStereoViews", "KiViewDebug", "KiViewDestroy", "KiViewEvaluate", "KiViewFit",
    "KiViewGet", "KiViewGetBoundsClipping", "KiViewGetClipping", "KiViewGetGeneral", "KiViewGetGeneralClipping",
    "KiViewGetInterface", "KiViewGetMatrices", "KiViewGetOpenGLMatrices", "KiViewGetOpenGLViewingVolume",
    "KiViewGetParameter", "KiViewGetPinhole", "KiViewGetResolution", "KiViewGetShutterInterval", "KiViewGetSubImage",
    "KiViewGetType", "KiViewGetViewport", "KiViewMove", "KiViewOrbit", "KiViewPan", "KiViewParamGet", "KiViewPop",
    "KiViewProjectBoundsToImage", "KiViewProjectImageToWorld", "KiViewProjectScreenToImage",
    "KiViewProjectScreenToWorld", "KiViewProjectWorldToImage", "KiViewProjectWorldToScreen", "KiViewPush",
    "KiViewRoll", "KiViewScaleImage", "KiViewSet", "KiViewSetClipping", "KiViewSetGeneral",
    "KiViewSetGeneralClipping", "KiViewSetInterface", "KiViewSetMatrices", "KiViewSetOpenGLMatrices",
    "KiViewSetOpenGLViewingVolume", "KiViewSetPinhole", "KiViewSetProjection", "KiViewSetResolution",
    "KiViewSetShutterInterval", "KiViewSetSubImage", "KiViewSetViewUp", "KiViewSetViewport", "KiViewSetWindow",
    "KiViewSize", "KiViewTrack", "KiViewUpTrack", "KiViewWalk", "KiViewZoom"};
// Names that must stay absent although a near twin is bound: the getter for the first two, the Ki
// form for the four Kv ones.
const char *const kUnbound[] = {"KiViewSetParameter",         "KiViewSetType",
                                "KvViewProjectBoundsToImage", "KvViewProjectImageToWorld",
                                "KvViewProjectScreenToWorld", "KvViewProjectWorldToScreen"};

class ViewOnly : public EngineTest {
 protected:
  // A failed ASSERT leaves only this function, not whatever called it.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryView), 0u); }
};
using ViewWithoutMachine = ViewOnly;
using ViewRegistrationTest = WithFakeMachine<ViewOnly>;

TEST_F(ViewWithoutMachine, UpdatesAnswerZeroAndRegisterNothing) {
  // The stub list is static, so entries left by an earlier test in the same process would
  // otherwise break the emptiness check below.
  FakeMachine::Reset();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(FakeMachine::stubs.empty());
}

// The names are counted before the body makes any update of its own, so registration has to be
// finished by the time the fixture hands over.
TEST_F(ViewRegistrationTest, EveryListedNameOnceThenNone) {
  for (const std::string &name : kBound) {
    // An exact count catches a double registration, which a successful lookup alone would hide.
    EXPECT_EQ(FakeMachine::Count(name), 1u) << name;
    EXPECT_NE(FakeMachine::Find(name), nullptr) << name;
  }
  for (const char *name : kUnbound) EXPECT_EQ(FakeMachine::Count(name), 0u) << name;

  // The total is compared rather than the listed names, so a late stub under a name outside the
  // list is caught too.
  const size_t before = FakeMachine::stubs.size();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(FakeMachine::stubs.size(), before) << "a second update registers nothing";
}

using ViewLateMachine = WithLateMachine<ViewOnly>;
TEST_F(ViewLateMachine, RegistersOnceTheMachineIsThereAndAgainAfterARefusal) {
  ExpectRegistrationLife(BoundNames(ViewsBindingNames()));
}

TEST(ViewBindingList, IsTheNamedList) {
  // Kept as a vector so that repeats survive: one name listed twice would still give equal sets
  // below, but 70 entries against 69.
  const std::vector<std::string> listed = BoundNames(ViewsBindingNames());
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), kBound);
  EXPECT_EQ(listed.size(), kBound.size()) << "a name listed twice";
  // Pins the number itself, so the same change made to both lists still has to be acknowledged
  // here.
  EXPECT_EQ(kBound.size(), 69u);
}

TEST_F(ViewRegistrationTest, ForgedViewsAndTheRecordKindAreRefused) {
  FakeGuest &guest = FakeMachine::guest;
  // One cell serves both as the forged handle and as the output target, so a getter that wrote
  // despite its fault would show in the final type check.
  const KvGuestAddress cell = guest.Cell();
  struct Case {
    const char *name;
    std::vector<_data> cells;
    KvGuestFault fault;
  };
  // The first three cases fail on the view argument; the last two expect a refusal instead, and a
  // zero view address is not reported as a handle fault.
  const Case cases[] = {
      {"KiViewGetShutterInterval", {GuestAddress(cell)}, KV_GUEST_FAULT_HANDLE},  // an arena address is no view
      {"KiViewOrbit", {GuestAddress(0xF0000000u + 0x1230), GuestDouble(10), GuestDouble(0)}, KV_GUEST_FAULT_HANDLE},
      {"KiViewGetParameter", {GuestAddress(cell), GuestNat(30), GuestAddress(cell)}, KV_GUEST_FAULT_HANDLE},
      {"KiViewParamGet", {GuestNat(22), GuestAddress(cell)}, KV_GUEST_FAULT_REFUSED},  // the whole record
      {"KiViewGetGeneralClipping", {GuestAddress(0), GuestAddress(cell)}, KV_GUEST_FAULT_REFUSED},
  };
  for (const Case &c : cases) {
    // Faults pile up across calls; clearing them makes the count of one belong to this case alone.
    guest.faults.clear();
    FakeMachine::Call(c.name, c.cells);
    // Fatal because the next line indexes the first fault; a failure here also skips the remaining
    // cases.
    ASSERT_EQ(guest.faults.size(), 1u) << c.name;
    EXPECT_EQ(guest.faults[0].first, c.fault) << c.name;
  }
  EXPECT_EQ(guest.CellAt(cell).type, KtNat32(KI_TYPE_NULL)) << "the refused kind handed out nothing";
}

}  // namespace
}  // namespace velum_test
