// The plug-in database (module 158) through the public interface: its
// entry, its four settings, and the class-5 handler it registers, which
// refuses archive plug-ins, ignores typeless ones and, finding no entry
// point in this build, answers 2 for a native one.
#include "plugins/plugin/plugin_fixture.h"

#include "ki/control.h"

namespace {

using namespace plugin_test;

// Adds the database entry to the modules the plug-in fixture installs, then checks it from three
// sides: raw entry queries, the control interface, and the handler found under the database class.
// The handler's verdict is read indirectly: a throwaway plug-in given just a class and a type is
// initialised, and the returned status is compared. The last test does its own start and shutdown,
// since it stops the database by hand while the engine is still up.
class PlugInDataBase : public PlugInTest {
 protected:
  void InstallModules() override {
    PlugInTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryPlugInDataBase), 0u);
  }
  // Only the initialise status goes back to the caller. The other calls are checked with EXPECT,
  // since ASSERT cannot be used in a function that returns a value; a failed set is therefore
  // reported and the plug-in still destroyed.
  KtStatus InitialiseOfType(KtNat32 type) {
    KtPlugIn p = KiPlugInCreate();
    const KtData cls = Word(KI_TYPE_ENUM, KI_PLUGIN_CLASS_DATABASE), t = Word(KI_TYPE_ENUM, type);
    EXPECT_EQ(KiPlugInSetArg(p, "KVD:class", nullptr, &cls), 0u);
    EXPECT_EQ(KiPlugInSetArg(p, "KVD:type", nullptr, &t), 0u);
    const KtStatus status = KiPlugInInitialise(p, reinterpret_cast<void *>(&KiCallBackGet),
                                               reinterpret_cast<void *>(&KiCallBackSet));
    EXPECT_EQ(KiPlugInDestroy(p), 0u);
    return status;
  }
};

TEST_F(PlugInDataBase, EntryAnswers) {
  KtData a{};
  ASSERT_EQ(KiEntryPlugInDataBase(KI_QUERY_ID, &a), 0u);
  // 158 is 0x9E, the upper half of the 0x9E0001 ids passed to the call-back and execute functions
  // below.
  EXPECT_EQ(a.value.n32, 158u);
  ASSERT_EQ(KiEntryPlugInDataBase(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.str, "kiplgdb");
  ASSERT_EQ(KiEntryPlugInDataBase(KI_QUERY_BUILD_TIME, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x4F26DC3Bu);
  ASSERT_EQ(KiEntryPlugInDataBase(KI_QUERY_CALL_BACK, &a), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(a.value.ptr);
  ASSERT_NE(call_back, nullptr);
  KtData cell{};
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, 0x9E0001u, &cell), 18u);  // no call-backs
  ASSERT_EQ(KiEntryPlugInDataBase(KI_QUERY_EXECUTE, &a), 0u);
  EXPECT_EQ(reinterpret_cast<KtExecuteFunc>(a.value.ptr)(0x9E0001u), 0x100u);
}

TEST_F(PlugInDataBase, FourSettingsAreStoredAndAnswered) {
  const KtNat32 ids[] = {KI_CONTROL_PLGDB_SETTING_1, KI_CONTROL_PLGDB_SETTING_2, KI_CONTROL_PLGDB_SETTING_3,
                         KI_CONTROL_PLGDB_SETTING_4};
  const KtNat32 initial[] = {1, 5, 1, 20};
  for (int i = 0; i < 4; ++i) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(ids[i], &cell), 0u);
    EXPECT_EQ(cell.type, KI_TYPE_NAT32);
    EXPECT_EQ(cell.value.n32, initial[i]) << i;
    // Writes 40, 41, 42 and 43 in turn, none of them a starting value, so a setting that shared
    // storage with an earlier one would fail its initial check.
    KtData value = Word(KI_TYPE_NAT32, 40u + i);
    ASSERT_EQ(KiControlSet(ids[i], &value), 0u);
    ASSERT_EQ(KiControlGet(ids[i], &cell), 0u);
    EXPECT_EQ(cell.value.n32, 40u + i);
  }
  KtData cell{};
  EXPECT_EQ(KiControlGet(0x9E0005u, &cell), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(PlugInDataBase, TheClassFiveHandlerTakesNativePlugInsOnly) {
  KtPlugInHandler h = KiPlugInHandlerGet(KI_PLUGIN_CLASS_DATABASE);
  ASSERT_NE(h, nullptr);
  KtData out{};
  ASSERT_EQ(KiPlugInHandlerGetArg(h, "KVD:version", &out), 0u);
  EXPECT_EQ(out.value.n32, 0x8030000u);
  ASSERT_EQ(KiPlugInHandlerGetArg(h, "KVD:initialise function", &out), 0u);
  EXPECT_NE(out.value.ptr, nullptr);
  EXPECT_EQ(InitialiseOfType(KI_PLUGIN_TYPE_ARCHIVE), 18u);
  EXPECT_EQ(InitialiseOfType(0), 0u);
  EXPECT_EQ(InitialiseOfType(KI_PLUGIN_TYPE_NATIVE), 2u);  // listed; no entry point found in this build
}

// The database's handler leaves the registry when the database stops, so
// the plug-ins module never holds a freed handler.
TEST(PlugInDataBaseLife, StoppingTheDatabaseUnregistersItsHandler) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryPlugIn), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryPlugInDataBase), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  KtData a{};
  ASSERT_EQ(KiEntryPlugInDataBase(KI_QUERY_TERMINATE, &a), 0u);
  ASSERT_EQ(reinterpret_cast<KtModuleFunc>(a.value.ptr)(), 0u);
  EXPECT_EQ(KiPlugInHandlerGet(KI_PLUGIN_CLASS_DATABASE), nullptr);
  // The shader handler must survive, which shows that the database took out its own entry and did
  // not empty the registry.
  EXPECT_NE(KiPlugInHandlerGet(KI_PLUGIN_CLASS_SHADER), nullptr);
  // Shutdown has to succeed even though the database's terminate function has already been called
  // once.
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace
