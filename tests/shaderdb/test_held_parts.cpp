// Parts handed to their holder (what a reader makes inside an argument):
// each ends exactly once, when its last holder goes, whichever order a
// holder and its copies go in; a part set by hand stays its caller's. The
// parts' UNLOAD entry counts their ends, so an early end, a double end and
// a part never ended are all seen (and ASan sees a use after free).
#include <gtest/gtest.h>

#include <string>

#include "support/engine_fixture.h"
#include "support/shader_support.h"
#include "ki/shader.h"
#include "ki/system_ids.h"
#include "shaderdb/shaderdb_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtVersion kHeldVersion = 0x5060300u;
constexpr KtStatus kHeldRefused = KI_STATUS_UNKNOWN_ID;

int held_part_ends = 0;

KtStatus HeldPartUnload(KtShaderData *) {
  ++held_part_ends;
  return KI_STATUS_OK;
}

// "owner" makes the leaf of its owned argument (its first) on load and
// releases it on unload unless it is a held part, as the gathering
// shaders do with their interfaces.
KtStatus OwnerLoad(KtShaderData *d) {
  d->args[0].value.ptr = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf");
  return d->args[0].value.ptr ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

KtStatus OwnerUnload(KtShaderData *d) {
  auto owned = static_cast<KtShader>(d->args[0].value.ptr);
  d->args[0].value.ptr = nullptr;
  return owned && !KvShaderPartIsHeld(owned) ? KiShaderDestroy(owned) : KtStatus(KI_STATUS_OK);
}

class HeldPartsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_SHADERDB, KI_MODULE_INTERFACES}), 0u);
  }
  void SetUp() override {
    held_part_ends = 0;
    EngineTest::SetUp();
    velum_test::Register(KI_SHADER_CLASS_COLOUR, "leaf", {kHeldVersion}, {{"amount", kv_cell_float(1.0f)}});
    KtShaderPrototype leaf = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "leaf");
    const KtData unload = kv_cell_function(reinterpret_cast<void *>(&HeldPartUnload));
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(leaf, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_CODE_NATIVE, &unload), 0u);
    // "layer" holds its shader as a plain pointer, as a decal's does.
    velum_test::Register(KI_SHADER_CLASS_REFLECTANCE, "holder", {kHeldVersion},
                         {{"part", kv_cell_pointer(KI_TYPE_SHADER, nullptr)},
                          {"map", kv_cell_pointer(KI_TYPE_INTERFACE, nullptr)},
                          {"layer", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr)}});
  }
  static KtShader Leaf() { return KiShaderCreate(KI_SHADER_CLASS_COLOUR, "leaf"); }
  static void RegisterOwner() {
    velum_test::Register(KI_SHADER_CLASS_REFLECTANCE, "owner", {kHeldVersion},
                         {{"owned", kv_cell_pointer(KI_TYPE_INTERFACE, nullptr), KV_DB_PARAM_DEEP_COPY},
                          {"part", kv_cell_pointer(KI_TYPE_SHADER, nullptr)}});
    KtShaderPrototype owner = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "owner");
    const KtData load = kv_cell_function(reinterpret_cast<void *>(&OwnerLoad)),
                 unload = kv_cell_function(reinterpret_cast<void *>(&OwnerUnload));
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(owner, KI_SHADER_ENTRY_LOAD, KI_SHADER_CODE_NATIVE, &load), 0u);
    ASSERT_EQ(KiShaderPrototypeSetEntryCode(owner, KI_SHADER_ENTRY_UNLOAD, KI_SHADER_CODE_NATIVE, &unload), 0u);
  }
  // A holder whose argument holds a part it was handed, as a reader leaves it.
  static KtShader Holding(const char *argument, KtNat32 type, KtShader *part) {
    KtShader holder = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "holder");
    *part = Leaf();
    EXPECT_TRUE(holder && *part);
    const KtData cell = kv_cell_pointer(type, *part);
    EXPECT_EQ(KiShaderSetArg(holder, argument, &cell), 0u);
    EXPECT_EQ(KvShaderHoldPart(holder, *part), 0u);
    return holder;
  }
  static void *Value(KtShader s, const char *argument) { return velum_test::Arg(s, argument).value.ptr; }
};

TEST_F(HeldPartsTest, AHeldPartEndsWithItsLastHolderInEitherOrder) {
  struct Case {
    const char *argument;
    KtNat32 type;
    bool original_first;
  };
  const Case cases[] = {{"part", KI_TYPE_SHADER, true},
                        {"part", KI_TYPE_SHADER, false},
                        {"map", KI_TYPE_INTERFACE, true},
                        {"layer", KI_TYPE_GENERIC_PTR, true},
                        {"layer", KI_TYPE_GENERIC_PTR, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.argument) + (c.original_first ? ", original first" : ", copy first"));
    held_part_ends = 0;
    KtShader part = nullptr;
    KtShader original = Holding(c.argument, c.type, &part);
    KtShader copy = KiShaderCopy(original);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Value(copy, c.argument), part) << "a copy shares the part";
    EXPECT_EQ(KiShaderDestroy(c.original_first ? original : copy), 0u);
    EXPECT_EQ(held_part_ends, 0) << "the other holder still names it";
    KtShader survivor = c.original_first ? copy : original;
    EXPECT_FLOAT_EQ(velum_test::Arg(static_cast<KtShader>(Value(survivor, c.argument)), "amount").value.f32, 1.0f);
    EXPECT_EQ(KiShaderDestroy(survivor), 0u);
    EXPECT_EQ(held_part_ends, 1);
  }
}

// Any instance that stores a held part keeps a use of it, once however
// often it stores it (a session copies values argument by argument, again
// and again), and gives it back when it goes or takes another prototype.
TEST_F(HeldPartsTest, WhoeverStoresAHeldPartKeepsOneUseOfIt) {
  KtShader part = nullptr;
  KtShader holder = Holding("part", KI_TYPE_SHADER, &part);
  KtShader other = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "holder");
  KtShader third = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "holder");
  ASSERT_TRUE(other && third);
  const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, part);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(KiShaderSetArg(other, "part", &cell), 0u);
  ASSERT_EQ(KiShaderSetArg(third, "part", &cell), 0u);
  EXPECT_EQ(KvShaderHoldPart(third, part), 0u) << "a part held already: the holder's own use, once";
  EXPECT_EQ(KiShaderDestroy(holder), 0u);
  EXPECT_EQ(KiShaderDestroy(other), 0u);
  EXPECT_EQ(held_part_ends, 0);
  velum_test::Register(KI_SHADER_CLASS_REFLECTANCE, "bare", {kHeldVersion}, {{"depth", kv_cell_float(2.0f)}});
  EXPECT_EQ(KiShaderReplace(third, "bare"), 0u);
  EXPECT_EQ(held_part_ends, 1) << "the new prototype's arguments hold no part";
  EXPECT_EQ(KiShaderDestroy(third), 0u);
  EXPECT_EQ(held_part_ends, 1);
}

// Parts nested two deep end from the top down, each once.
TEST_F(HeldPartsTest, NestedHeldPartsEndWithTheTop) {
  KtShader inner = nullptr;
  KtShader middle = Holding("part", KI_TYPE_SHADER, &inner);
  KtShader top = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "holder");
  ASSERT_NE(top, nullptr);
  const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, middle);
  ASSERT_EQ(KiShaderSetArg(top, "part", &cell), 0u);
  ASSERT_EQ(KvShaderHoldPart(top, middle), 0u);
  KtShader copy = KiShaderCopy(top);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiShaderDestroy(top), 0u);
  EXPECT_EQ(held_part_ends, 0);
  EXPECT_EQ(KiShaderDestroy(copy), 0u);
  EXPECT_EQ(held_part_ends, 1) << "the leaf under the middle holder";
}

// What a caller sets by hand stays the caller's: the holder neither ends
// it nor lets the caller's own destroy end it twice.
TEST_F(HeldPartsTest, APartSetByHandStaysItsCallers) {
  KtShader holder = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "holder");
  KtShader part = Leaf();
  ASSERT_TRUE(holder && part);
  const KtData cell = kv_cell_pointer(KI_TYPE_SHADER, part);
  ASSERT_EQ(KiShaderSetArg(holder, "part", &cell), 0u);
  KtShader copy = KiShaderCopy(holder);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KiShaderDestroy(holder), 0u);
  EXPECT_EQ(KiShaderDestroy(copy), 0u);
  EXPECT_EQ(held_part_ends, 0);
  EXPECT_EQ(KiShaderDestroy(part), 0u);
  EXPECT_EQ(held_part_ends, 1);
}

TEST_F(HeldPartsTest, HandingOverRefusesWhatItCannotHold) {
  KtShader holder = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "holder");
  KtShader part = Leaf();
  ASSERT_TRUE(holder && part);
  EXPECT_EQ(KvShaderHoldPart(nullptr, part), kHeldRefused);
  EXPECT_EQ(KvShaderHoldPart(holder, nullptr), kHeldRefused);
  EXPECT_EQ(KvShaderHoldPart(holder, holder), kHeldRefused);
  // A part handed over without an argument naming it (a refused set) still
  // ends with its holder, and handing it over twice takes nothing more.
  EXPECT_EQ(KvShaderHoldPart(holder, part), 0u);
  EXPECT_EQ(KvShaderHoldPart(holder, part), 0u);
  EXPECT_EQ(KiShaderDestroy(holder), 0u);
  EXPECT_EQ(held_part_ends, 1);
}

// What an owner made for itself on load ends once when a value takes its
// place: a copy's own leaf when the copy takes the source's leaf, or the
// source's null (a reader leaves an owned argument empty when the parts
// read into it are held), and an owner's leaf when a reader's part does.
TEST_F(HeldPartsTest, WhatAnOwnerMadeOnLoadEndsWhenAValueTakesItsPlace) {
  RegisterOwner();
  for (bool emptied : {false, true}) {
    SCOPED_TRACE(emptied ? "an emptied source" : "a source holding its leaf");
    held_part_ends = 0;
    KtShader source = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "owner");
    ASSERT_NE(source, nullptr);
    ASSERT_NE(Value(source, "owned"), nullptr);
    if (emptied) {
      auto made = static_cast<KtShader>(Value(source, "owned"));
      const KtData none = kv_cell_pointer(KI_TYPE_INTERFACE, nullptr);
      ASSERT_EQ(KiShaderSetArg(source, "owned", &none), 0u);
      ASSERT_EQ(KiShaderDestroy(made), 0u);
    }
    const int before = held_part_ends;
    KtShader copy = KiShaderCopy(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(held_part_ends, before + 1) << "the leaf the copy made on load";
    EXPECT_EQ(Value(copy, "owned") == nullptr, emptied);
    EXPECT_EQ(KiShaderDestroy(copy), 0u);
    EXPECT_EQ(KiShaderDestroy(source), 0u);
    EXPECT_EQ(held_part_ends, emptied ? 2 : 3) << "every leaf made, each once";
  }
  // A reader's part takes the owned argument's place and is handed over;
  // in an argument that owns nothing a value by hand stays its caller's.
  held_part_ends = 0;
  KtShader read = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "owner");
  KtShader part = Leaf(), loose = Leaf(), other = Leaf();
  ASSERT_TRUE(read && part && loose && other);
  const KtData cell = kv_cell_pointer(KI_TYPE_INTERFACE, part);
  ASSERT_EQ(KvShaderSetReadArg(read, "owned", &cell), 0u);
  ASSERT_EQ(KvShaderHoldPart(read, part), 0u);
  EXPECT_EQ(held_part_ends, 1) << "the leaf made on load";
  ASSERT_EQ(KvShaderSetReadArg(read, "owned", &cell), 0u);
  EXPECT_EQ(held_part_ends, 1) << "the same part again";
  for (KtShader s : {loose, other}) {
    const KtData by_hand = kv_cell_pointer(KI_TYPE_SHADER, s);
    ASSERT_EQ(KvShaderSetReadArg(read, "part", &by_hand), 0u);
  }
  EXPECT_EQ(held_part_ends, 1) << "an argument that owns nothing releases nothing";
  EXPECT_EQ(KiShaderDestroy(read), 0u);
  EXPECT_EQ(held_part_ends, 2) << "the held part, with its holder";
  EXPECT_EQ(KiShaderDestroy(loose), 0u);
  EXPECT_EQ(KiShaderDestroy(other), 0u);
  EXPECT_EQ(held_part_ends, 4);
}

}  // namespace
