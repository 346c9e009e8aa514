// The session layer's allocation root and entity wrapper over real
// session-manager entities: the wrapper of nothing touches nothing, the
// enabled state is taken from the entity's flags at construction and kept
// in both places, the name is read once and read again after a rename,
// IsEnabled records a missing state and stops when it cannot, the
// destructor takes the entity out of its parent and destroys it, and both
// ways of allocating free through the engine's heap (an allocation the
// engine refuses runs no constructor).
#include <gtest/gtest.h>

#include <cstring>
#include <new>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "support/allocation_failure.h"
#include "support/vl_fixture.h"
#include "velum/vl_base.h"

namespace velum_test {
namespace {

int g_constructed = 0;

class Wrapper : public velum::Entity {
 public:
  explicit Wrapper(_KtEntity *e) : velum::Entity(e) { ++g_constructed; }
};

// A wrapper whose state can never be recorded.
class Stubborn : public velum::Entity {
 public:
  explicit Stubborn(_KtEntity *e) : velum::Entity(e) {}
  KtStatus SetEnabledFromState() noexcept override {
    ++calls;
    return KI_STATUS_FAIL;
  }
  int calls = 0;
};

KtNat32 Flags(KtEntity e) {
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(e, KI_ENTITY_VAR_FLAGS, &cell), 0u);
  return cell.value.n32;
}

// A point light: an entity whose class serves the enable action.
KtEntity Light(const char *name) {
  KtEntity e = KiEntityCreateLight(name, KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point"));
  EXPECT_NE(e, nullptr);
  return e;
}

bool Recorded(KtEntity e, KtNat32 *value) {
  KtData cell{};
  if (KiEntityGetUserData(e, "IsEnabled", 0, &cell) != 0) return false;
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_BOOLEAN));
  *value = cell.value.n32;
  return true;
}

using EntityWrapperTest = SessionLayerTest;

TEST_F(EntityWrapperTest, AWrapperOfNothingAnswersNothingAndTouchesNothing) {
  Wrapper *w = new Wrapper(nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->IsValid(), 0);
  EXPECT_EQ(w->IsEnabled(), 0);
  EXPECT_EQ(w->SetEnabled(1), VL_OK);
  EXPECT_EQ(w->GetName(), nullptr);
  w->SetName(const_cast<char *>("x"));
  EXPECT_EQ(w->GetName(), nullptr);
  delete w;
}

TEST_F(EntityWrapperTest, TheEnabledStateFollowsTheFlagsAndIsKeptInBothPlaces) {
  struct Case {
    const char *what;
    int disabled_before;  // the entity disabled before it is wrapped
    int set;              // -1: no SetEnabled
    int enabled;          // IsEnabled afterwards
  } cases[] = {
      {"enabled entity", 0, -1, 1},
      {"disabled entity", 1, -1, 0},
      {"enabled, then disabled", 0, 0, 0},
      {"disabled, then enabled", 1, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtEntity e = Light("state");
    ASSERT_NE(e, nullptr);
    if (c.disabled_before) {
      ASSERT_EQ(KiEntityAction(e, KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE, 0), 0u);
    }
    Wrapper *w = new Wrapper(e);
    if (c.set >= 0) {
      EXPECT_EQ(w->SetEnabled(c.set), VL_OK);
    }
    EXPECT_EQ(w->IsEnabled(), c.enabled);
    KtNat32 recorded = 99;
    ASSERT_TRUE(Recorded(e, &recorded));
    EXPECT_EQ(recorded, KtNat32(c.enabled));
    EXPECT_EQ((Flags(e) & KI_ENTITY_DISABLED) != 0, c.enabled == 0);
    delete w;
  }
}

TEST_F(EntityWrapperTest, IsEnabledRecordsAMissingStateFromTheFlags) {
  KtEntity e = Light("late");
  ASSERT_EQ(KiEntityAction(e, KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE, 0), 0u);
  Wrapper *w = new Wrapper(nullptr);
  w->_SetEntity(e);  // wrapped without the constructor's record
  KtNat32 recorded = 0;
  ASSERT_FALSE(Recorded(e, &recorded));
  EXPECT_EQ(w->IsEnabled(), 0);
  ASSERT_TRUE(Recorded(e, &recorded));
  EXPECT_EQ(recorded, 0u);
  delete w;
}

TEST_F(EntityWrapperTest, IsEnabledStopsWhenTheStateCannotBeRecorded) {
  KtEntity e = Light("stubborn");
  Stubborn *w = new Stubborn(nullptr);
  w->_SetEntity(e);
  EXPECT_EQ(w->IsEnabled(), 1);  // from the flags
  EXPECT_EQ(w->calls, 1);
  ASSERT_EQ(KiEntityAction(e, KI_ENTITY_ID_NO_FOLLOW | KI_ENTITY_ACTION_ENABLE, 0), 0u);
  EXPECT_EQ(w->IsEnabled(), 0);
  EXPECT_EQ(w->calls, 2);
  delete w;
}

TEST_F(EntityWrapperTest, TheNameIsReadOnceAndAgainAfterARename) {
  Wrapper *w = new Wrapper(KiEntityCreateDirectory("first", 0));
  void *name = w->GetName();
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(static_cast<char *>(name), "first");
  EXPECT_EQ(w->GetName(), name);
  w->SetName(const_cast<char *>("second"));
  ASSERT_NE(w->GetName(), nullptr);
  EXPECT_STREQ(static_cast<char *>(w->GetName()), "second");
  delete w;
}

TEST_F(EntityWrapperTest, TheDestructorTakesTheEntityOutOfItsParentAndDestroysIt) {
  KtEntity parent = KiEntityCreateDirectory("parent", 0);
  KtEntity child = KiEntityCreateDirectory("child", 0);
  ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  KtEntityRef list = nullptr;
  ASSERT_EQ(KiEntityGetChildren(parent, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list), 1);
  KiEntityRefDestroy(list);
  delete new Wrapper(child);
  EXPECT_EQ(KiEntityGetChildren(parent, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list), 0);
  if (list) KiEntityRefDestroy(list);
  // A wrapper that gave its entity back leaves it alone.
  KtEntity kept = KiEntityCreateDirectory("kept", 0);
  Wrapper *w = new Wrapper(kept);
  w->_SetEntity(nullptr);
  delete w;
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(kept, KI_ENTITY_VAR_FLAGS, &cell), 0u);
  KiEntityDestroy(kept);
  KiEntityDestroy(parent);
}

TEST_F(EntityWrapperTest, BothAllocationsUseTheEngineHeap) {
  void *block = velum::Base::VLAllocate(sizeof(Wrapper));
  ASSERT_NE(block, nullptr);
  velum::Entity *placed = new (block) Wrapper(nullptr);
  delete placed;  // the deleting destructor frees with VLDeallocate
  velum::Base::VLDeallocate(nullptr);

  ForEachAllocationFailure([](AllocationSweepRun &run) {
    const int before = g_constructed;
    Wrapper *w = nullptr;
    run.Armed([&] {
      w = new Wrapper(nullptr);
      return w ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    EXPECT_EQ(g_constructed - before, w ? 1 : 0);  // no constructor ran on a refused block
    delete w;
  });
}

}  // namespace
}  // namespace velum_test
