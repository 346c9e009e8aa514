// The RPC-object entity type with a stand-in RPC module (module 147) that
// makes primitives: its variables, the primitive made at the first update
// with the working shader as its interface, single and double precision of
// its position and direction, copies without a primitive, the icon leaving
// the placing arguments as they were, the file search refusing names that
// leave the search roots or overflow its buffer, and the type without the
// module or with the engine's own (which makes none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/module.h"
#include "ki/rpc_ids.h"
#include "ki/shader.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shaderdb_ids.h"
#include "sesman/types/rpc_object/rpc_object.h"
#include "sesman/types/test_style_setup.h"
#include "sesman/types/types_fixture.h"
#include "sesman/types/variable_rows_walk.h"
#include "support/engine_install.h"
#include "support/fakes/fake_modules.h"
#include "support/shader_prototypes.h"

namespace {

using Rpc = fake_modules::FakeModule<KI_MODULE_RPC>;
using velum_test::kRpcShader;
// The type's own ids. The capability answers under the generic 0x4F as well, and a test below
// reads both.
constexpr KtNat32 kPrimitiveOwn = 0x1600008u, kRpcCapabilityOwn = 0x1600009u, kWorkingOwn = 0x1600004u;

std::vector<KtPrim> g_made;
KtPrim MakePrimitive() {
  KtPrim p = KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0);
  // A failed create is passed on but not recorded, so the size of the list counts real primitives
  // only.
  if (p) g_made.push_back(p);
  return p;
}

// Fixture that brings the engine up with one of three module choices. SetUp reads module_, so a
// test that wants another choice must call TearDown, change the field and call SetUp again.
class RpcObject : public velum_test::EntityTypesTest {
 protected:
  // The stand-in that makes primitives, no module 147 at all, or the
  // engine's own, which hands out no maker.
  enum class Module { kStandIn, kNone, kOwn } module_ = Module::kStandIn;
  void SetUp() override {
    // Has to come before KiSessionManagerInitialise below, which is handed the start of this
    // table.
    velum_test::AddTestShadersToTable();
    g_made.clear();
    Rpc::Reset();
    // The maker must be in the record before the modules are installed and started, because the
    // system update at the end of the bring-up binds it.
    Rpc::Record().call_backs[KI_CALL_BACK_RPC_CREATE_PRIMITIVE] = reinterpret_cast<void *>(&MakePrimitive);
    ASSERT_EQ(KiSystemInitialise(), 0u);
    switch (module_) {
      case Module::kStandIn: ASSERT_EQ(velum_test::InstallEngineModulesReplacing({Rpc::Entry}), 0u); break;
      case Module::kNone: ASSERT_EQ(velum_test::InstallEngineModulesExcept(KI_MODULE_RPC), 0u); break;
      case Module::kOwn: ASSERT_EQ(KvEngineInstallModules(0), 0u); break;
    }
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    velum_test::RegisterTestShaders();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // binds the primitive maker
    recorder.Install();
    Install();
  }
  static KtEntity Make() { return KiEntityCreateRPCObject("rpc", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, kRpcShader)); }
  static KtRpcObjectData *Data(KtEntity e) { return EntityTypesTest::Data<KtRpcObjectData>(e); }
  // The shader the entity's descriptor holds. It is not the working shader that an update
  // produces, so arguments set here are the entity's stored ones.
  static KtShader Own(KtEntity e) { return kv_sn_shader_desc_get_shader(Data(e)->descriptor); }
  // Goes through the public read, which updates the entity first, so it cannot show the state
  // before an update.
  static void *Pointer(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u) << std::hex << id;
    return cell.value.ptr;
  }
};

TEST_F(RpcObject, TheFirstUpdateMakesThePrimitiveWithTheWorkingShaderAsItsInterface) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  // Reads update the entity first: the class itself tells the state before.
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  KtData before{};
  for (KtNat32 id : {KtNat32(KI_ENTITY_VAR_WORKING_SHADER), kPrimitiveOwn}) {
    ASSERT_EQ(get(e, e->item->data, id, &before), 0u);
    EXPECT_EQ(before.value.ptr, nullptr);
  }
  for (KtNat32 id : {0x4Fu, kRpcCapabilityOwn}) {
    KtData capability{};
    SCOPED_TRACE(id);
    ASSERT_EQ(KiEntityGetVariable(e, id, &capability), 0u);
    EXPECT_EQ(capability.value.n32, 122u);
  }
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_update_state(e, 0, nullptr)));
  // The capability reads above are public reads and may already have updated the entity. A count
  // of one therefore also shows that a repeated update makes no second primitive.
  ASSERT_EQ(g_made.size(), 1u);
  auto *primitive = static_cast<KtPrim>(Pointer(e, kPrimitiveOwn));
  EXPECT_EQ(primitive, g_made[0]);
  auto *working = static_cast<KtShader>(Pointer(e, kWorkingOwn));
  ASSERT_NE(working, nullptr);
  // The primitive gets a separate working shader as its interface, never the entity's own one.
  EXPECT_NE(working, Own(e));
  EXPECT_EQ(KiPrimitiveGetInterface(primitive), working);
  // The link runs both ways: the primitive names the working shader as its interface, and that
  // shader's "primitive" argument points back to the primitive.
  KtData held{};
  ASSERT_EQ(KiShaderGetArg(working, "primitive", &held), 0u);
  EXPECT_EQ(held.value.ptr, static_cast<void *>(primitive));
  // Later updates refresh the interface of the same primitive.
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_update_state(e, 0, nullptr)));
  EXPECT_EQ(g_made.size(), 1u);
  Discard(e);
}

TEST_F(RpcObject, PositionAndDirectionAreSinglePrecisionArgumentsReadAsDoubles) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  struct Case {
    KtNat32 variable, type;
    const char *argument;
  };
  // The direction variable is stored under the argument named "up", not under a name of its own.
  for (const Case &c : {Case{KI_ENTITY_VAR_POSITION, KI_TYPE_DOUBLE_POINT, "position"},
                        Case{KI_ENTITY_VAR_DIRECTION, KI_TYPE_DOUBLE_VECTOR, "up"}}) {
    SCOPED_TRACE(c.argument);
    KtData value = kv_cell(c.type);
    // These values are exact in single precision, so 3.5 survives the trip from double to float
    // and back and can be compared as a double. A value such as 0.1 would come back slightly
    // changed.
    value.value.d[0] = 1.5, value.value.d[1] = 2.5, value.value.d[2] = 3.5;
    ASSERT_EQ(KiEntitySetVariable(e, c.variable, &value), 0u);
    KtData single{};
    ASSERT_EQ(KiShaderGetArg(Own(e), c.argument, &single), 0u);
    EXPECT_FLOAT_EQ(single.value.f[0], 1.5f);
    EXPECT_FLOAT_EQ(single.value.f[1], 2.5f);
    EXPECT_FLOAT_EQ(single.value.f[2], 3.5f);
    KtData back{};
    ASSERT_EQ(KiEntityGetVariable(e, c.variable, &back), 0u);
    EXPECT_EQ(back.type, c.type);
    EXPECT_DOUBLE_EQ(back.value.d[2], 3.5);
    // A single-precision point is refused for both variables, although the shader arguments behind
    // them hold floats.
    KtData wrong = kv_cell(KI_TYPE_POINT);
    EXPECT_TRUE(KI_FAILED(KiEntitySetVariable(e, c.variable, &wrong)));
  }
  Discard(e);
}

TEST_F(RpcObject, CopiesHaveNoPrimitiveUntilTheirOwnFirstUpdate) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_update_state(e, 0, nullptr)));
  // Gives the argument a non-null pointer to the original. Without it the null found in the copy
  // would prove nothing.
  KtData held = kv_cell_pointer(KI_TYPE_GENERIC_PTR, e);
  ASSERT_EQ(KiShaderSetArg(Own(e), "rpc object", &held), 0u);
  KtEntity copy = KiEntityCopy(e, "copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Data(copy)->primitive, nullptr);
  KtData copied{};
  ASSERT_EQ(KiShaderGetArg(Own(copy), "rpc object", &copied), 0u);
  EXPECT_EQ(copied.value.ptr, nullptr);
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_update_state(copy, 0, nullptr)));
  // One primitive from the original's update and one from the copy's.
  EXPECT_EQ(g_made.size(), 2u);
  EXPECT_NE(Data(copy)->primitive, Data(e)->primitive);
  Discard(copy);
  Discard(e);
}

TEST_F(RpcObject, TheIconLeavesThePlacingArgumentsAsTheyWere) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  KtShader shader = Own(e);
  KtData position = kv_cell(KI_TYPE_POINT), up = kv_cell(KI_TYPE_VECTOR);
  position.value.f[0] = 4, position.value.f[1] = 5, position.value.f[2] = 6;
  up.value.f[0] = 1;
  const std::vector<std::pair<const char *, KtData>> placed = {
      {"file name", kv_cell_string("tree.rpc")}, {"position", position},
      {"up", up},                                 {"rotation", kv_cell_float(30)},
      {"scale", kv_cell_float(2)},                {"snap to view", kv_cell_boolean(0)},
      {"view dependency", kv_cell_boolean(1)},    {"transparency", kv_cell_boolean(0)}};
  for (const auto &[name, value] : placed) {
    ASSERT_EQ(KiShaderSetArg(shader, name, &value), 0u) << name;
  }
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_update_state(e, 0, nullptr)));
  // The status is ignored on purpose: the arguments must be unchanged whether or not the render
  // succeeds.
  KiEntityAction(e, 0x8001u);  // whatever the render gives
  for (const auto &[name, value] : placed) {
    KtData now{};
    ASSERT_EQ(KiShaderGetArg(shader, name, &now), 0u) << name;
    KtBoolean equal = 0;
    ASSERT_EQ(KiDataCompare(&now, &value, &equal), 0u) << name;
    EXPECT_TRUE(equal) << name;
  }
  Discard(e);
}

TEST_F(RpcObject, TheFileSearchRefusesNamesThatLeaveTheRootsOrOverflowItsBuffer) {
  // As many characters as the constant has bytes, so the terminating null no longer fits: the
  // shortest name that is too long.
  const std::string too_long(KV_SN_RPC_PATH_BYTES, 'a');
  // An absolute path, a leading parent step, and a path that enters one directory and climbs two.
  // The backslash name would end at x.rpc inside the root, yet it is refused too.
  for (const std::string &name : {std::string("/etc/passwd"), std::string("../secret.rpc"),
                                  std::string("trees/../../secret.rpc"), std::string("trees\\..\\x.rpc"), too_long}) {
    SCOPED_TRACE(name.substr(0, 40));
    // Starts non-null so that the check below proves a refusal clears the result.
    const char *found = "untouched";
    EXPECT_EQ(kv_sn_rpcnt_file_search(name.c_str(), nullptr, &found, 0), KtStatus(KI_STATUS_BAD_ARGUMENT));
    EXPECT_EQ(found, nullptr);
  }
  const char *found = "untouched";
  EXPECT_TRUE(KI_FAILED(kv_sn_rpcnt_file_search("no such tree.rpc", nullptr, &found, 0)));
  EXPECT_EQ(found, nullptr);
}

TEST_F(RpcObject, WithoutTheModuleNothingIsMadeOrRead) {
  KtEntity top = Dir("top", nullptr);
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
  const std::string xml = Xml(top);
  EXPECT_NE(xml.find("<RPCObjectEntity"), std::string::npos) << xml;
  EXPECT_EQ(SchemaLint(xml), "");
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  EXPECT_NE(OnlyChild(back), nullptr);
  Discard(back);
  Discard(top);

  for (const Module m : {Module::kNone, Module::kOwn}) {
    SCOPED_TRACE(m == Module::kNone ? "no module" : "the engine's own module");
    // Run by hand because the module is chosen during SetUp. The framework's own TearDown then
    // closes the last round.
    TearDown();
    module_ = m;
    SetUp();
    KtShader shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, kRpcShader);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(KiEntityCreateRPCObject("rpc", shader), nullptr);
    EXPECT_EQ(KiShaderDestroy(shader), 0u) << "a refused shader stays the caller's";
    back = ReadArchive(xml, true);
    // Accepts either outcome: the whole read fails, or the directory comes back without the
    // entity.
    EXPECT_EQ(back ? OnlyChild(back) : nullptr, nullptr);
    Discard(back);
  }
}

TEST_F(RpcObject, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  // Nothing updates the entity here, so it still has no primitive when the walk begins.
  KtEntity e = Make();
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_RPC_OBJECT, KI_STATUS_BAD_ARGUMENT);
  KiEntityDestroy(e);
}

}  // namespace
