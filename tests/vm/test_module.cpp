// Module 154's entry: its query table, its call-back table (every id to
// its function, an unknown id refused, a set answered 0 with nothing
// written) and its controls, of which it has none.
#include <gtest/gtest.h>

#include <utility>

#include "ki/control.h"
#include "ki/module.h"
#include "machine_fixture.h"

namespace velum_test {
namespace {

class ModuleTest : public MachineTest {};

// The functions in the table below have different signatures, so their addresses need one common
// type before they can share a column and be compared with what the module answers. Turning a
// function pointer into void* relies on a platform that supports that cast, as POSIX ones do.
template <class F>
void *AsPointer(F f) {
  return reinterpret_cast<void *>(f);
}

TEST_F(ModuleTest, TheEntryAnswersItsQueries) {
  // Text, when set, decides that the answer is compared as a string. Otherwise the type decides,
  // and value counts only for the number and boolean rows.
  struct Row {
    KtNat32 query, type, value;
    const char *text;
  } rows[] = {
      {KI_QUERY_CONTROL_SET, KI_TYPE_FUNC, 0, nullptr}, {KI_QUERY_CONTROL_GET, KI_TYPE_FUNC, 0, nullptr},
      {KI_QUERY_PROTOCOL, KI_TYPE_INT32, 4, nullptr},   {KI_QUERY_ID, KI_TYPE_NAT32, 154, nullptr},
      {KI_QUERY_INITIALISE, KI_TYPE_FUNC, 0, nullptr},  {KI_QUERY_NAME, KI_TYPE_STRING, 0, "kivm"},
      {KI_QUERY_PURGE, KI_TYPE_NULL, 0, nullptr},       {KI_QUERY_EXECUTE, KI_TYPE_NULL, 0, nullptr},
      {KI_QUERY_TERMINATE, KI_TYPE_FUNC, 0, nullptr},   {KI_QUERY_UPDATE, KI_TYPE_NULL, 0, nullptr},
      {KI_QUERY_CALL_BACK, KI_TYPE_FUNC, 0, nullptr},   {KI_QUERY_BUILD_TAG, KI_TYPE_STRING, 0, "qemb"},
      {KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1, nullptr}, {KI_QUERY_PRE_TERMINATE, KI_TYPE_NULL, 0, nullptr},
  };
  for (const Row &r : rows) {
    KtData a{};
    // The cell starts with a type of its own, so an entry that returned 0 without writing the type
    // would fail the comparison below.
    a.type = 77;
    EXPECT_EQ(KiEntryVirtualMachine(r.query, &a), 0u) << r.query;
    EXPECT_EQ(a.type, r.type) << "query " << r.query;
    if (r.text) {
      EXPECT_STREQ(a.value.str, r.text);
    } else if (r.type == KI_TYPE_FUNC) {
      // Only presence is checked here, since the address is private to the module; the next test
      // calls through these pointers for the call-back and control queries.
      EXPECT_NE(a.value.ptr, nullptr) << r.query;
    } else if (r.type != KI_TYPE_NULL) {
      EXPECT_EQ(a.value.n32, r.value) << "query " << r.query;
    }
  }
}

TEST_F(ModuleTest, CallBacksAnswerTheirFunctionsAndASetWritesNothing) {
  const std::pair<KtNat32, void *> table[] = {
      {KI_CALL_BACK_VM_COMPILE, AsPointer(&KvByteCodeCompile)},
      {KI_CALL_BACK_VM_DESTROY, AsPointer(&KvByteCodeDestroy)},
      {KI_CALL_BACK_VM_PROGRAM_CREATE, AsPointer(&KvByteCodeProgramCreate)},
      {KI_CALL_BACK_VM_PROGRAM_DESTROY, AsPointer(&KvByteCodeProgramDestroy)},
      {KI_CALL_BACK_VM_PROGRAM_INVOKE, AsPointer(&KvByteCodeProgramInvoke)},
      {KI_CALL_BACK_VM_PROGRAM_GET_FUNCTION_ID, AsPointer(&KvByteCodeProgramGetFunctionID)},
      {KI_CALL_BACK_VM_PROGRAM_INVOKE_BY_ID, AsPointer(&KvByteCodeProgramInvokeFunctionByID)},
      {KI_CALL_BACK_VM_PROGRAM_ENUMERATE_FUNCTIONS, AsPointer(&KvByteCodeProgramEnumerateFunctions)},
      {KI_CALL_BACK_VM_PROGRAM_ENUMERATE_UNIFORMS, AsPointer(&KvByteCodeProgramEnumerateUniforms)},
      {KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM, AsPointer(&KvByteCodeProgramGetUniform)},
      {KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_ID, AsPointer(&KvByteCodeProgramGetUniformID)},
      {KI_CALL_BACK_VM_PROGRAM_GET_UNIFORM_BY_ID, AsPointer(&KvByteCodeProgramGetUniformByID)},
      {KI_CALL_BACK_VM_VARIABLE_GET_NAME, AsPointer(&KvByteCodeVariableGetName)},
      {KI_CALL_BACK_VM_VARIABLE_SET_NAME, AsPointer(&KvByteCodeVariableSetName)},
      {KI_CALL_BACK_VM_VARIABLE_GET_VALUE, AsPointer(&KvByteCodeVariableGetValue)},
      {KI_CALL_BACK_VM_VARIABLE_SET_VALUE, AsPointer(&KvByteCodeVariableSetValue)},
      {KI_CALL_BACK_VM_PROGRAM_FUNCTION_DEFINED, AsPointer(&KvByteCodeProgramFunctionDefined)},
      {KI_CALL_BACK_VM_PROGRAM_FUNCTION_DEFINED_BY_ID, AsPointer(&KvByteCodeProgramFunctionDefinedByID)},
      {KI_CALL_BACK_VM_GET_BYTECODE_LENGTH, AsPointer(&KvVirtualMachineGetBytecodeLength)},
      {KI_CALL_BACK_VM_REGISTER_STUB, AsPointer(&KvVirtualMachineRegisterStub)},
      {KI_CALL_BACK_VM_UNREGISTER_STUB, AsPointer(&KvVirtualMachineUnregisterStub)},
      {KI_CALL_BACK_VM_FIND_STUB, AsPointer(&KvVirtualMachineFindStub)},
  };
  for (const auto &[id, function] : table) EXPECT_EQ(KiCallBackGet(id), function) << std::hex << id;

  KtData a{};
  ASSERT_EQ(KiEntryVirtualMachine(KI_QUERY_CALL_BACK, &a), 0u);
  // The entry hands the function over as a plain pointer, so it must be cast back to its real
  // signature before the call.
  const auto call_back = reinterpret_cast<KtCallBackFunc>(a.value.ptr);
  KtData out = Untouched();
  // This probe needs the id just after KI_CALL_BACK_VM_FIND_STUB to be unassigned. A call-back
  // added at that id belongs in the table, and the probe has to move past it, here and in the loop
  // below.
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_CALL_BACK_VM_FIND_STUB + 1, &out), KI_STATUS_FAIL) << "unknown id";
  for (KtNat32 id : {KI_CALL_BACK_VM_COMPILE, KI_CALL_BACK_VM_FIND_STUB + 1}) {
    // A set answers 0 for a known and an unknown id alike, unlike a get. As the same cell went
    // through the refused get first, the check that follows also shows that the get wrote nothing.
    EXPECT_EQ(call_back(KI_CALL_BACK_SET, id, &out), 0u);
    EXPECT_TRUE(IsUntouched(out)) << std::hex << id;
  }

  for (const KtNat32 query : {KI_QUERY_CONTROL_SET, KI_QUERY_CONTROL_GET}) {
    // The cell still holds the pointer from the previous query, so a failed query must end the
    // test here rather than let the next call go through a stale address.
    ASSERT_EQ(KiEntryVirtualMachine(query, &a), 0u);
    KtData cell = Int(1);
    EXPECT_EQ(reinterpret_cast<KtControlFunc>(a.value.ptr)(KI_ID(KI_MODULE_VM, 1), &cell), KI_STATUS_FAIL) << query;
  }
}

}  // namespace
}  // namespace velum_test
