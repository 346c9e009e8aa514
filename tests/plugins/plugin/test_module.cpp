// Module 148's entry, control and call-backs as a client sees them.
#include "plugins/plugin/plugin_fixture.h"

#include <type_traits>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/plugin.h"
#include "ki/session.h"
#include "ki/shader_table.h"
#include "plugins/plugin/plugin_private.h"
#include "shaderdb/entries/interpreter_slot.h"

// The plug-ins spell the session manager's call types they reach by number:
// each must be the function's own.
static_assert(std::is_same_v<KvPlEntityDestroy, decltype(&KiEntityDestroy)>);
static_assert(std::is_same_v<KvPlEntityGetVariable, decltype(&KiEntityGetVariable)>);
static_assert(std::is_same_v<KvPlEntityFind, decltype(&KiEntityFind)>);
static_assert(std::is_same_v<KvPlEntityRefDestroy, decltype(&KiEntityRefDestroy)>);
static_assert(std::is_same_v<KvPlMaskFlagOperation, decltype(&KiMaskFlagOperation)>);
static_assert(std::is_same_v<KvPlSessionNotify, decltype(&KiSessionNotify)>);
static_assert(std::is_same_v<KvPlShaderTableModify, decltype(&KvShaderTableModify)>);

namespace {

using namespace plugin_test;

class PlugInModule : public PlugInTest {};

TEST_F(PlugInModule, EntryAnswers) {
  struct Case {
    KtNat32 query, type, word;
  } cases[] = {
      {KI_QUERY_PROTOCOL, KI_TYPE_INT32, 4}, {KI_QUERY_ID, KI_TYPE_NAT32, 148},
      {KI_QUERY_VERSION, KI_TYPE_NAT32, 0x8038301u}, {KI_QUERY_BUILD_TIME, KI_TYPE_NAT32, 0x4f26dc41u},
      {KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1},
  };
  for (const Case &c : cases) {
    KtData a{};
    ASSERT_EQ(KiEntryPlugIn(c.query, &a), 0u);
    EXPECT_EQ(a.type, c.type) << c.query;
    EXPECT_EQ(a.value.n32, c.word) << c.query;
  }
  KtData a{};
  ASSERT_EQ(KiEntryPlugIn(KI_QUERY_NAME, &a), 0u);
  EXPECT_STREQ(a.value.str, "kiplugin");
  ASSERT_EQ(KiEntryPlugIn(KI_QUERY_BUILD_TAG, &a), 0u);
  EXPECT_STREQ(a.value.str, "qemb");
  ASSERT_EQ(KiEntryPlugIn(KI_QUERY_EXECUTE, &a), 0u);
  EXPECT_EQ(reinterpret_cast<KtExecuteFunc>(a.value.ptr)(0x940001u), 0x100u);
  ASSERT_EQ(KiEntryPlugIn(99, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_NULL);
}

TEST_F(PlugInModule, TheShowDisabledControlStoresTheWordOfAnyCell) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_PLUGIN_SHOW_DISABLED, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_BOOLEAN);
  EXPECT_EQ(cell.value.n32, 0u);
  KtData value = Word(KI_TYPE_BOOLEAN, 1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGIN_SHOW_DISABLED, &value), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PLUGIN_SHOW_DISABLED, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  // the module's own set takes the word whatever the cell's type code
  KtData a{};
  ASSERT_EQ(KiEntryPlugIn(KI_QUERY_CONTROL_SET, &a), 0u);
  value = Word(KI_TYPE_FLOAT, 0);
  ASSERT_EQ(reinterpret_cast<KtControlFunc>(a.value.ptr)(KI_CONTROL_PLUGIN_SHOW_DISABLED, &value), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_PLUGIN_SHOW_DISABLED, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u);
  EXPECT_EQ(KiControlGet(0x940002u, &cell), KI_STATUS_BAD_ARGUMENT);
}

// The shader database runs bytecode methods through the interpreter's call
// the module hands it at its initialise and takes back at its terminate.
TEST_F(PlugInModule, TheDatabaseHoldsTheInterpreterWhileTheModuleRuns) {
  EXPECT_EQ(kv_db_interpreter().get(), &KiRunTimeInterpCallFunction);
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(kv_db_interpreter().get(), nullptr);
  SetUp();  // a new start, which the fixture takes down
  EXPECT_EQ(kv_db_interpreter().get(), &KiRunTimeInterpCallFunction);
}

TEST_F(PlugInModule, CallBacksHandOutTheFunctionsAndSetsChangeNothing) {
  struct Case {
    KtNat32 id;
    void *function;
  } cases[] = {
      {KI_CALL_BACK_PLUGIN_INITIALISE, reinterpret_cast<void *>(&KiPlugInInitialise)},
      {KI_CALL_BACK_PLUGIN_TERMINATE, reinterpret_cast<void *>(&KiPlugInTerminate)},
      {KI_CALL_BACK_PLUGIN_SET_ARG, reinterpret_cast<void *>(&KiPlugInSetArg)},
      {KI_CALL_BACK_PLUGIN_GET_ARG, reinterpret_cast<void *>(&KiPlugInGetArg)},
      {KI_CALL_BACK_PLUGIN_VALIDATE, reinterpret_cast<void *>(&KiPlugInValidate)},
      {KI_CALL_BACK_PLUGIN_CREATE, reinterpret_cast<void *>(&KiPlugInCreate)},
      {KI_CALL_BACK_PLUGIN_DESTROY, reinterpret_cast<void *>(&KiPlugInDestroy)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
    EXPECT_EQ(KiCallBackSet(c.id, reinterpret_cast<void *>(&KiPlugInTerminate)), 0u) << std::hex << c.id;
    EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
  }
  KtData a{};
  ASSERT_EQ(KiEntryPlugIn(KI_QUERY_CALL_BACK, &a), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(a.value.ptr);
  KtData cell{};
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, 0x94000Bu, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, 0x94000Bu, &cell), 0u);
}

// Without the archive, object I/O, session manager or machine every slot
// is null: the module still starts, updates and serves, and nothing it
// reports is lost (warnings still go out; events are skipped).
TEST_F(PlugInModule, AbsentModulesLeaveNullSlotsThatNothingCalls) {
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  KtPlugIn p = KiPlugInCreate();
  const KtData v = Word(KI_TYPE_ENUM, 0x9000000u);
  ASSERT_EQ(KiPlugInSetArg(p, "KVD:required version", nullptr, &v), 0u);
  KtNat32 validity = 0;
  EXPECT_EQ(KiPlugInValidate(p, &validity), 0u);
  EXPECT_EQ(validity, 2u);
  EXPECT_EQ(Reports(KI_PLUGIN_MSG_NEEDS_NEWER).size(), 1u);
  EXPECT_EQ(KiPlugInClassEnable(999, KI_TRUE), 0u);
  KtPlugInHandler h = KiPlugInHandlerCreate();
  EXPECT_EQ(KiPlugInHandlerSet(h, 998), KI_STATUS_BAD_ARGUMENT);  // class 0 under 998: refused, no event
  EXPECT_EQ(KiPlugInHandlerDestroy(h), 0u);
  EXPECT_EQ(KiPlugInDestroy(p), 0u);
}

}  // namespace
