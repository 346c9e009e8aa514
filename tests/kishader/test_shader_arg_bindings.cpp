// Shader arguments set through the stand-in machine as bytecode sets them:
// a value of the argument's kind goes in, while an untyped pointer (a
// handle the program was given of some host object) is refused with the
// argument left as it was: the engine reads such an argument later as
// whatever its kind says (a table of a count of rows, say).
#include <gtest/gtest.h>

#include "ki/shader.h"
#include "ki/status.h"
#include "shading_fixture.h"
#include "support/shader_prototypes.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace kishader_test {
namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;

class ShaderArgBindings : public velum_test::WithFakeMachine<ShadingTest> {
 protected:
  void SetUp() override {
    WithFakeMachine<ShadingTest>::SetUp();
    if (!FakeMachine::Find("KiShaderSetArg")) {
      ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    }
    ASSERT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_REFLECTANCE, "table probe", {0x8030300u},
                                            {{"table", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)},
                                             {"rows", kv_cell_nat32(0)}}),
              0u);
    shader_ = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "table probe");
    ASSERT_NE(shader_, nullptr);
  }
  void TearDown() override {
    if (shader_) KiShaderDestroy(shader_);
    WithFakeMachine<ShadingTest>::TearDown();
  }
  // A guest cell of `type` holding `word` in the arena.
  static KvGuestAddress CellOf(KtNat32 type, KtNat32 word) {
    _data cell = kv_guest_cell(type);
    cell.value.address = word;
    return FakeMachine::guest.Allocate(sizeof cell, &cell, 4);
  }
  KtShader shader_ = nullptr;
};

TEST_F(ShaderArgBindings, AnUntypedPointerFromAProgramIsRefusedAndValuesGoIn) {
  unsigned char host_block[16] = {};
  velum_test::FakeGuest &guest = FakeMachine::guest;
  const KvGuestAddress shader = guest.HandleOf(shader_), block = guest.handle_of(host_block, KV_GUEST_KIND_GENERIC);
  const struct {
    const char *what, *name;
    KvGuestAddress cell;
    bool refused;
  } cases[] = {
      {"a host object's handle as the table", "table", CellOf(KI_TYPE_GENERIC_PTR, block), true},
      {"a null table", "table", CellOf(KI_TYPE_GENERIC_PTR, 0), false},
      {"a row count", "rows", CellOf(KI_TYPE_NAT32, 40), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    guest.faults.clear();
    FakeMachine::Call("KiShaderSetArg", {GuestAddress(shader), GuestAddress(guest.String(c.name)), GuestAddress(c.cell)});
    EXPECT_EQ(!guest.faults.empty(), c.refused);
    if (c.refused) {
      ASSERT_EQ(guest.faults.size(), 1u);
      EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_ARGUMENTS);
    }
    KtData table{};
    ASSERT_EQ(KiShaderGetArg(shader_, "table", &table), 0u);
    EXPECT_EQ(table.value.ptr, nullptr) << "the table stays the shader's own";
  }
  KtData rows{};
  ASSERT_EQ(KiShaderGetArg(shader_, "rows", &rows), 0u);
  EXPECT_EQ(rows.value.n32, 40u);
}

}  // namespace
}  // namespace kishader_test
