// The entity types' variable tables: the kit's dispatcher on a small table
// of its own (the order of unknown, owner check, probe, read-only, type and
// bytecode answers), then every type's rows walked through its class
// callbacks: each row answers its type code, a set of another type is
// refused with the "Bad type" status, and a set from bytecode reaches only
// the rows that let bytecode set them.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/interfaces.h"
#include "ki/shading_material.h"
#include "ki/plugin.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "sesman/core/public_api.h"
#include "sesman/types/plugin/plugin_entity.h"
#include "sesman/types/tone_map/tone_map.h"
#include "sesman/types/type_module.h"
#include "sesman/types/types_fixture.h"
#include "sesman/types/variable_rows_walk.h"
#include "support/shader_support.h"
#include "system/kit/cells.h"
#include "system/kit/variable_table.h"

namespace variable_rows_test {

// ---- the dispatcher on a table of its own ----

struct Record {
  KtNat32 word = 7;
  KtNat32 served = 1;
  int sets = 0;
};
constexpr KtStatus kUnknown = 2, kRefused = KI_STATUS_BAD_ARGUMENT, kNotNow = 0x10u, kNext = 0x20u;
constexpr KtNat32 kProbe = 0x10000u;

KtStatus refuse(KtNat32, const KtData *value, KtNat32 expected) noexcept {
  return value && value->type == expected ? KtStatus(KI_STATUS_OK) : kRefused;
}
KtStatus read_nine(KtEntity, Record *, KtNat32, KtData *out) noexcept {
  *out = kv_cell_nat32(9);
  return KI_STATUS_OK;
}
KtStatus count_set(KtEntity, Record *r, KtNat32, KtData *) noexcept {
  ++r->sets;
  return KI_STATUS_OK;
}
KtStatus only_when_served(const Record *r, KtNat32) noexcept { return r->served ? KtStatus(KI_STATUS_OK) : kNotNow; }
KtStatus next(KtEntity, void *, KtNat32, KtData *) noexcept { return kNext; }
KtNat32 strip(KtNat32 v) noexcept { return v & ~kProbe; }

constexpr KvVariableRow<Record> kRows[] = {
    kv_var_word<Record>(1, KI_TYPE_NAT32, &Record::word, true),
    kv_var<Record>(2, KI_TYPE_NAT32, read_nine),
    kv_var_served(kv_var<Record>(3, KI_TYPE_BITFIELD, read_nine, count_set), only_when_served),
    kv_var<Record>(4, KI_TYPE_FUNC, read_nine, count_set),
    kv_var_host_only(kv_var<Record>(5, KI_TYPE_NAT32, read_nine, count_set)),
    kv_var_set_unserved(kv_var<Record>(6, KI_TYPE_NAT32, read_nine)),
};
constexpr KvVariableTable<Record> kTable{kRows, strip, kProbe, refuse, kUnknown, KI_STATUS_BAD_ARGUMENT, kRefused};
constexpr KvVariableTable<Record> kChained{kRows, strip, kProbe, refuse, kUnknown, KI_STATUS_BAD_ARGUMENT,
                                           kRefused, next, next};

TEST(VariableRows, TheDispatcherAnswersInTheOrderEveryTypeKeeps) {
  Record r;
  KtData out{}, nat = kv_cell_nat32(5), bits = kv_cell_word(KI_TYPE_BITFIELD, 3);
  // Gets: a word as it is, a function's answer, an unknown id, a probe that reads nothing.
  EXPECT_EQ(kv_variable_get(kTable, nullptr, &r, 1, &out), 0u);
  EXPECT_EQ(out.type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(out.value.n32, 7u);
  EXPECT_EQ(kv_variable_get(kTable, nullptr, &r, 2, &out), 0u);
  EXPECT_EQ(out.value.n32, 9u);
  EXPECT_EQ(kv_variable_get(kTable, nullptr, &r, 99, &out), kUnknown);
  EXPECT_EQ(kv_variable_get(kTable, nullptr, &r, 1, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(kv_variable_get(kTable, nullptr, &r, 1 | kProbe, nullptr), 0u);
  EXPECT_EQ(kv_variable_get(kChained, nullptr, &r, 99, &out), kNext);
  // Sets: a word stored, a read-only row refused (its probe not served), a wrong type refused untouched.
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 1, &nat), 0u);
  EXPECT_EQ(r.word, 5u);
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 2, &nat), kRefused);
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 2 | kProbe, &nat), kUnknown);
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 6, &nat), kUnknown);
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 3, &nat), kRefused);
  EXPECT_EQ(r.sets, 0);
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 3, &bits), 0u);
  EXPECT_EQ(r.sets, 1);
  EXPECT_EQ(kv_variable_set(kChained, nullptr, &r, 99, &nat), kNext);
  // The owner check comes before the probe, on gets and sets.
  r.served = 0;
  EXPECT_EQ(kv_variable_get(kTable, nullptr, &r, 3 | kProbe, &out), kNotNow);
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 3, &bits), kNotNow);
  EXPECT_EQ(r.sets, 1);
}

TEST(VariableRows, BytecodeSetsOnlyTheRowsThatAllowItAndOnlyOnce) {
  Record r;
  KtData nat = kv_cell_nat32(5), fn = kv_cell_pointer(KI_TYPE_FUNC, nullptr);
  {
    KvVariableBytecodeScope bytecode;
    EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 4, &fn), KtStatus(KI_STATUS_ACCESS_DENIED));
  }
  {
    KvVariableBytecodeScope bytecode;
    EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 5, &nat), KtStatus(KI_STATUS_ACCESS_DENIED));
  }
  EXPECT_EQ(r.sets, 0);
  {
    KvVariableBytecodeScope bytecode;
    EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 1, &nat), 0u);
    // The mark was taken: a set the type makes on its own behalf is the host's.
    EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 5, &nat), 0u);
  }
  // The host sets every writable row.
  EXPECT_EQ(kv_variable_set(kTable, nullptr, &r, 4, &fn), 0u);
  EXPECT_EQ(r.sets, 2);
}

// ---- every entity type's rows ----

const char *const kRowsTone = velum_test::kTestTones[0];

KtPlugIn TestPlugIn() {
  KtPlugIn p = KiPlugInCreate();
  KtData name = kv_cell_string("rows"), supplier = kv_cell_string("here"), version = kv_cell_nat32(0x8030000u);
  KiPlugInSetArg(p, "KVD:name", nullptr, &name);
  KiPlugInSetArg(p, "KVD:supplier", nullptr, &supplier);
  KiPlugInSetArg(p, "KVD:version", nullptr, &version);
  return p;
}

// Entities a case makes besides the one it walks, destroyed after it.
std::vector<KtEntity> g_extra;
KtEntity Extra(KtEntity e) {
  g_extra.push_back(e);
  return e;
}

struct TypeCase {
  const char *name;
  KtNat32 type;
  std::function<KtEntity()> make;
  KtStatus read_only = KV_SN_NOT_SERVED;  // a set of a read-only row
};

class EntityTypeRows : public velum_test::EntityTypesTest {
 protected:
  void SetUp() override {
    velum_test::AddTestShadersToTable();
    SesmanTest::SetUp();
    velum_test::RegisterTestShaders();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    Install();
  }
  static std::vector<TypeCase> Cases() {
    return {
        {"tone map", KI_ENTITY_TYPE_TONE_MAP,
         [] { return KiEntityCreateToneMap("tone", KiShaderCreate(KI_SHADER_CLASS_TONE, kRowsTone)); }},
        {"plug-in", KI_ENTITY_TYPE_PLUG_IN, [] { return KiEntityCreatePlugIn("rows", TestPlugIn(), reinterpret_cast<void *>(1)); }},
        {"primitive", KI_ENTITY_TYPE_PRIMITIVE,
         [] {
           return KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PREDEFINED,
                                          reinterpret_cast<void *>(uintptr_t{KI_PREDEFINED_SPHERE}));
         }},
        {"reference", KI_ENTITY_TYPE_REFERENCE, [] { return KiEntityCreateReference("ref", Extra(KiEntityCreateDirectory("target", 0))); }},
        {"directory", KI_ENTITY_TYPE_DIRECTORY, [] { return KiEntityCreateDirectory("dir", 0); }},
        {"texture space", KI_ENTITY_TYPE_TEXTURE_SPACE,
         [] { return KiEntityCreateTextureSpace("space", KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "uv layout")); },
         KI_STATUS_BAD_ARGUMENT},
        {"scene", KI_ENTITY_TYPE_SCENE, [] { return KiEntityCreateScene("scene", KiInterfaceCreate("scene")); }},
        {"material", KI_ENTITY_TYPE_MATERIAL, [] { return KiEntityCreateMaterial("material", KiMaterialCreate()); },
         KI_STATUS_BAD_ARGUMENT},
        {"render style", KI_ENTITY_TYPE_RENDER_STYLE, [] { return velum_test::MakeTestStyle(); },
         KI_STATUS_BAD_ARGUMENT},
    };
  }
};

TEST_F(EntityTypeRows, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  for (const TypeCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    KtEntity e = c.make();
    ASSERT_NE(e, nullptr);
    velum_test::ExpectVariableRowsKeepTheirRules(e, c.type, c.read_only);
    KiEntityDestroy(e);
    for (KtEntity x : g_extra) KiEntityDestroy(x);
    g_extra.clear();
  }
}

}  // namespace variable_rows_test
