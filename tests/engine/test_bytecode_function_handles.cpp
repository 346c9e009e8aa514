// Host functions a program holds go nowhere: a program written byte for
// byte takes the session manager's notification handler from KiControlGet
// and tries to install it in every call-back slot and method a binding
// reaches (light and reflectance methods, event handlers, model states,
// object types, a constraint type, a height function, a list's item
// copier, a cell of a data array). Each is refused before the function
// runs, the program stops with a diagnostic naming the binding, and every
// slot the test can read is unchanged. What stays open: getters hand
// functions out, an optional call-back goes as null, and a driver's
// operation function goes back into its own operation (its guard matches
// it to the slot).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hand_program.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/driver_ids.h"
#include "ki/image.h"
#include "ki/io_manager.h"
#include "ki/object_stream.h"
#include "ki/sesman_ids.h"
#include "ki/shading_ids.h"
#include "ki/shading_model_state.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "system/kit/vm_guest.h"
#include "support/diagnostics_support.h"

namespace velum_test {
namespace {

constexpr uint32_t kScratch = 32;  // guest words and a cell in the block, behind the arguments
using velum_test::kBindingRefused;

// The imports, in image order; the program's function "call:NAME" calls
// NAME with its own arguments as 32-bit words and answers its result.
const std::vector<std::pair<std::string, uint32_t>> kCalls = {
    {"KiLightGenericLightCreate", 2},
    {"KiLightGenericLightDestroy", 1},
    {"KiLightSetMethod", 3},
    {"KiReflectanceClassFindById", 1},
    {"KiReflectanceClassSetMethod", 3},
    {"KiEventHandlerCreate", 0},
    {"KiEventHandlerDestroy", 1},
    {"KiEventHandlerCallBackSet", 3},
    {"KiEventHandlerDestructorSet", 2},
    {"KiModelStateCreate", 0},
    {"KiModelStateDestroy", 1},
    {"KiModelStateSetCallBack", 3},
    {"KiModelStateClassSetCallBack", 3},
    {"KiModelStateObjectSetCallBack", 3},
    {"KiObjectSetCallBack", 3},
    {"KiObjectSetFunc", 3},
    {"KiObjectDeclare", 6},
    {"KiParamConstraintTypeSetFunc", 2},
    {"KiCalculateNormal3D", 4},
    {"KiGenericReferenceCreate", 1},
    {"KiGenericReferenceCopy", 2},
    {"KiGenericReferenceDestroy", 2},
    {"KiDataArrayCreate", 1},
    {"KiDataArrayDestroy", 1},
    {"KiDriverGet", 0},
    {"KiDriverGetCallBack", 2},
    {"KiDriverSetCallBack", 3},
};
// Imports called with addresses of the block, after those of kCalls.
enum : uint32_t { kControlGet = 0, kModelStateGetCallBack, kDataArraySetElement, kDataArrayGetElement };
const char *const kAddressedNames[] = {"KiControlGet", "KiModelStateGetCallBack", "KiDataArraySetElement",
                                       "KiDataArrayGetElement"};

// Code pushing argument word i as a native cell: 3 records.
void PushArgument(HandBytes &c, uint32_t i) { c.op(kLdargs).u32(4 * i).op(kLdiI4).op(kPushnargSu4); }
// Code storing argument word i at block offset `at`: 4 records.
void StoreArgument(HandBytes &c, uint32_t i, uint32_t at) {
  c.op(kLdargs).u32(at).op(kLdargs).u32(4 * i).op(kLdiI4).op(kStinpI4);
}

// call(a0, ...): import(a0, ...), its result.
std::vector<uint8_t> CallCode(uint32_t import, uint32_t arity) {
  HandBytes c = HandCode(3 * arity + 3, 8);
  c.op(kPrepNcall);
  for (uint32_t i = 0; i < arity; ++i) PushArgument(c, i);
  c.op(kNcall).u16(import).op(kRet).u8(1);
  return c.bytes();
}

// import(a0, ..., a(arity-1), &block[at]), then the word at block[answer].
std::vector<uint8_t> AddressedCode(uint32_t import, uint32_t arity, uint32_t at, uint32_t answer,
                                   std::vector<std::pair<uint32_t, uint32_t>> stores = {}) {
  HandBytes c = HandCode(4 * uint32_t(stores.size()) + 3 * arity + 8, 8);
  for (auto [argument, offset] : stores) StoreArgument(c, argument, offset);
  c.op(kPrepNcall);
  for (uint32_t i = 0; i < arity; ++i) PushArgument(c, i);
  c.op(kLdargs).u32(at).op(kPushnargSp);
  c.op(kNcall).u16(import).op(kPop).op(kLdargs).u32(answer).op(kLdiI4).op(kRet).u8(1);
  return c.bytes();
}

class BytecodeFunctionHandles : public HandProgramTest {
 protected:
  void SetUp() override {
    HandProgramTest::SetUp();
    HandImage image;
    const uint32_t first = uint32_t(kCalls.size());
    for (uint32_t k = 0; k < first; ++k) {
      image.imports.push_back(kCalls[k].first);
      image.functions.push_back({"call:" + kCalls[k].first, KI_TYPE_NAT32, 64, CallCode(k, kCalls[k].second)});
    }
    for (const char *name : kAddressedNames) image.imports.push_back(name);
    // handle(control): the function a control holds, as the program's handle
    image.functions.push_back(
        {"handle", KI_TYPE_NAT32, 64, AddressedCode(first + kControlGet, 1, kScratch, kScratch + 4)});
    // state slot(state, kind): the handle of what a model state's slot holds
    image.functions.push_back(
        {"state slot", KI_TYPE_NAT32, 64, AddressedCode(first + kModelStateGetCallBack, 2, kScratch, kScratch)});
    // set cell(array, index, type, word): the cell {type, word} into the array
    image.functions.push_back(
        {"set cell", KI_TYPE_NAT32, 64,
         AddressedCode(first + kDataArraySetElement, 2, kScratch, kScratch, {{2, kScratch}, {3, kScratch + 4}})});
    // cell type(array, index): the type of the array's cell
    image.functions.push_back(
        {"cell type", KI_TYPE_NAT32, 64, AddressedCode(first + kDataArrayGetElement, 2, kScratch, kScratch)});
    Load(image);
  }
  // A function of the program and its answer; the status of the run.
  KtStatus Run(const std::string &function, std::vector<KtNat32> words, KtNat32 *answer = nullptr) {
    KtData result = kv_cell(KI_TYPE_NULL);
    const KtStatus s = HandProgramTest::Run(function.c_str(), std::move(words), &result);
    if (answer) *answer = result.value.n32;
    return s;
  }
  KtNat32 Call(const std::string &name, std::vector<KtNat32> words) {
    KtNat32 answer = 0;
    EXPECT_EQ(Run("call:" + name, std::move(words), &answer), 0u) << name;
    return answer;
  }
  // The bindings refused since the log was last cleared.
  std::vector<std::string> Refused() const {
    std::vector<std::string> names;
    for (const Diagnostic &d : recorder_->With(kBindingRefused)) {
      EXPECT_EQ(d.Nat(0), KtNat32(KV_GUEST_FAULT_REFUSED));
      names.push_back(d.Text(1));
    }
    return names;
  }
};

KtFunc ClassCallBack(KtNat32 class_id, KtNat32 kind, bool objects) {
  KtFunc f = nullptr;
  EXPECT_EQ(
      objects ? KiModelStateObjectGetCallBack(class_id, kind, &f) : KiModelStateClassGetCallBack(class_id, kind, &f),
      0u);
  return f;
}

TEST_F(BytecodeFunctionHandles, AHostFunctionGoesIntoNoSlot) {
  KtNat32 handler = 0;
  ASSERT_EQ(Run("handle", {KI_CONTROL_SESMAN_NOTIFY_HANDLER}, &handler), 0u);
  ASSERT_NE(handler, 0u) << "the getter hands the function out";

  // What the program aims at: objects of its own, and host ones it can name.
  const KtNat32 light = Call("KiLightGenericLightCreate", {0, 1});
  const KtNat32 events = Call("KiEventHandlerCreate", {});
  const KtNat32 state = Call("KiModelStateCreate", {});
  const KtNat32 list = Call("KiGenericReferenceCreate", {0});
  const KtNat32 array = Call("KiDataArrayCreate", {1});
  KtNat32 id = 0;
  ASSERT_EQ(KiReflectanceClassGetNextId(&id), 0u);
  KtReflectanceClass *reflectance = KiReflectanceClassCreate(id);
  ASSERT_NE(reflectance, nullptr);
  const KtNat32 cls = Call("KiReflectanceClassFindById", {id});
  for (KtNat32 h : {light, events, state, list, array, cls}) ASSERT_NE(h, 0u);
  auto state_slot = [&] {
    KtNat32 word = 0xFFFFFFFFu;
    EXPECT_EQ(Run("state slot", {state, KI_MODEL_STATE_CALL_BACK_UPDATE}, &word), 0u);
    return word;
  };
  auto cell_type = [&] {
    KtNat32 type = 0xFFFFFFFFu;
    EXPECT_EQ(Run("cell type", {array, 0}, &type), 0u);
    return type;
  };
  auto hooks = [] {
    KtDataObjectHook read = nullptr, write = nullptr;
    EXPECT_EQ(KiObjectGetCallBack(KI_OBJECT_SESMAN_MASK, &read, &write), 0u);
    return std::make_pair(reinterpret_cast<void *>(read), reinterpret_cast<void *>(write));
  };

  const KtNat32 mask = KI_OBJECT_SESMAN_MASK, fresh_type = 0x7F0001u, update = KI_MODEL_STATE_CALL_BACK_UPDATE;
  const struct {
    const char *what;
    std::string function;
    std::vector<KtNat32> words;
    std::function<std::string()> slot;  // what the test can read of the slot aimed at, or null
  } attempts[] = {
      {"a light's method", "call:KiLightSetMethod", {light, 0, handler}, nullptr},
      {"a reflectance method",
       "call:KiReflectanceClassSetMethod",
       {cls, 0, handler},
       [&] { return std::to_string(reinterpret_cast<uintptr_t>(KiReflectanceClassGetMethod(reflectance, 0))); }},
      {"an event call-back", "call:KiEventHandlerCallBackSet", {events, 4, handler}, nullptr},
      {"an event handler's destructor", "call:KiEventHandlerDestructorSet", {events, handler}, nullptr},
      {"a model state's update",
       "call:KiModelStateSetCallBack",
       {state, update, handler},
       [&] { return std::to_string(state_slot()); }},
      {"the light class's update",
       "call:KiModelStateClassSetCallBack",
       {KI_MODEL_STATE_CLASS_LIGHT, update, handler},
       [&] {
         return std::to_string(reinterpret_cast<uintptr_t>(ClassCallBack(KI_MODEL_STATE_CLASS_LIGHT, update, false)));
       }},
      {"the light objects' update",
       "call:KiModelStateObjectSetCallBack",
       {KI_MODEL_STATE_CLASS_LIGHT, update, handler},
       [&] {
         return std::to_string(reinterpret_cast<uintptr_t>(ClassCallBack(KI_MODEL_STATE_CLASS_LIGHT, update, true)));
       }},
      {"an object type's hooks",
       "call:KiObjectSetCallBack",
       {mask, handler, handler},
       [&] {
         auto h = hooks();
         return std::to_string(reinterpret_cast<uintptr_t>(h.first)) + "," +
                std::to_string(reinterpret_cast<uintptr_t>(h.second));
       }},
      {"an object type's decoder",
       "call:KiObjectSetFunc",
       {mask, KI_OBJECT_FUNCTION_DECODER, handler},
       [&] { return std::to_string(reinterpret_cast<uintptr_t>(KiObjectGetFunc(mask, KI_OBJECT_FUNCTION_DECODER))); }},
      {"a new object type",
       "call:KiObjectDeclare",
       {fresh_type, 1, handler, handler, 0, 0},
       [&] {
         return std::to_string(reinterpret_cast<uintptr_t>(KiObjectGetFunc(fresh_type, KI_OBJECT_FUNCTION_ENCODER)));
       }},
      {"a constraint type's function", "call:KiParamConstraintTypeSetFunc", {1, handler}, nullptr},
      {"a height function called at once", "call:KiCalculateNormal3D", {0, 0, handler, 0}, nullptr},
      {"a list's item copier", "call:KiGenericReferenceCopy", {list, handler}, nullptr},
      {"a function cell in a data array",
       "set cell",
       {array, 0, KI_TYPE_FUNC, handler},
       [&] { return std::to_string(cell_type()); }},
  };
  for (const auto &a : attempts) {
    SCOPED_TRACE(a.what);
    const std::string before = a.slot ? a.slot() : "";
    DiagnosticLog::Clear();
    EXPECT_EQ(Run(a.function, a.words), KI_STATUS_VM_FAILED) << "the program is stopped";
    const std::string name = a.function.rfind("call:", 0) == 0 ? a.function.substr(5) : "KiDataArraySetElement";
    EXPECT_EQ(Refused(), std::vector<std::string>{name});
    if (a.slot) {
      EXPECT_EQ(a.slot(), before) << "the slot is unchanged";
    }
  }

  // Null still goes where a call-back is optional.
  DiagnosticLog::Clear();
  const KtNat32 copy = Call("KiGenericReferenceCopy", {list, 0});
  EXPECT_NE(copy, 0u);
  EXPECT_TRUE(Refused().empty());

  Call("KiGenericReferenceDestroy", {copy, 0});
  Call("KiGenericReferenceDestroy", {list, 0});
  Call("KiDataArrayDestroy", {array});
  Call("KiModelStateDestroy", {state});
  Call("KiEventHandlerDestroy", {events});
  Call("KiLightGenericLightDestroy", {light});
  EXPECT_EQ(KiReflectanceClassDestroy(reflectance), 0u);
}

TEST_F(BytecodeFunctionHandles, ADriversOperationFunctionGoesBackIntoItsOwnOperation) {
  // Its guard matches the function to the operation's registered ones.
  const KtNat32 driver = Call("KiDriverGet", {});
  const KtNat32 text = Call("KiDriverGetCallBack", {driver, KI_DRIVER_OP_TEXT_OUTPUT});
  ASSERT_NE(text, 0u);
  const KtFunc before = KiDriverGetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT);
  DiagnosticLog::Clear();
  EXPECT_EQ(Call("KiDriverSetCallBack", {driver, KI_DRIVER_OP_TEXT_OUTPUT, text}), 0u);
  EXPECT_TRUE(Refused().empty());
  EXPECT_EQ(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_TEXT_OUTPUT), before);
  // and into no other
  EXPECT_EQ(Run("call:KiDriverSetCallBack", {driver, KI_DRIVER_OP_SCAN_RGB_NAT8, text}), KI_STATUS_VM_FAILED);
  EXPECT_EQ(Refused(), std::vector<std::string>{"KiDriverSetCallBack"});
}

}  // namespace
}  // namespace velum_test
