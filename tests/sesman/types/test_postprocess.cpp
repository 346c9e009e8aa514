// The post-process entity type: its shader variables under the generic and
// the type's own ids, the "PostprocessEntity" element through binary and
// XML archives, and the session stream that stores nothing of it.
#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/types/postprocess/postprocess.h"
#include "sesman/types/test_surroundings_setup.h"
#include "sesman/types/types_fixture.h"
#include "support/archive_words.h"

namespace {

using velum_test::kRevision19;
constexpr KtNat32 kModernStream = 0x8030000u;  // the only streams that know these types

class Postprocess : public velum_test::SurroundingsTest {
 protected:
  static KtEntity Make(const char *name = "post") {
    KtEntity e = KiEntityCreatePostprocess(name, KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, velum_test::kTestPostShader));
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KvSnShaderBackedData *Data(KtEntity e) { return EntityTypesTest::Data<KvSnShaderBackedData>(e); }
  static KtData Get(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u) << std::hex << id;
    return cell;
  }
};

TEST_F(Postprocess, ServesItsShaderVariablesUnderBothIds) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(KiEntityGetType(e, nullptr), KtNat32(KI_ENTITY_TYPE_POST_PROCESS));
  struct Pair {
    KtNat32 generic, own, type;
  };
  for (const Pair &p : {Pair{KI_ENTITY_VAR_WORKING_SHADER, 0x1A00002u, KI_TYPE_SHADER},
                        Pair{KI_ENTITY_VAR_CLASS_DEFINED, 0x1A00004u, KI_TYPE_BITFIELD},
                        Pair{KI_ENTITY_VAR_SHADER_INDEX, 0x1A08003u, KI_TYPE_NAT32},
                        Pair{KI_ENTITY_VAR_SHADER_STATE, 0x1A08005u, KI_TYPE_BITFIELD}}) {
    SCOPED_TRACE(testing::Message() << std::hex << p.own);
    const KtData generic = Get(e, p.generic), own = Get(e, p.own);
    EXPECT_EQ(generic.type, p.type);
    EXPECT_EQ(own.type, p.type);
    EXPECT_EQ(own.value.ptr, generic.value.ptr);
    EXPECT_EQ(KiEntityGetVariable(e, p.own | KI_ENTITY_ID_PROBE, nullptr), 0u);
  }
  EXPECT_NE(Get(e, 0x1A00002u).value.ptr, nullptr) << "the read brings the working shader up to date";
  EXPECT_EQ(Get(e, 0x1A00004u).value.n32, KtNat32(KI_SHADER_CLASS_POSTPROCESS));
  EXPECT_EQ(Get(e, 0x1A08003u).value.n32, velum_test::kTestPostIndex);
  // An own number the type does not list, and the texture space's number.
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  KtData cell{};
  EXPECT_EQ(get(e, e->item->data, 0x1A00007u, &cell), KV_SN_NOT_SERVED);
  EXPECT_EQ(get(e, e->item->data, 0xD00002u, &cell), KV_SN_NOT_SERVED);
  // Writes: the index to its own value changes nothing; a wrong type is refused.
  KtData same = kv_cell_nat32(velum_test::kTestPostIndex);
  auto set = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar);
  EXPECT_EQ(set(e, e->item->data, 0x1A08003u, &same), KtStatus(KI_ENTITY_UNCHANGED));
  KtData wrong = kv_cell_float(1);
  EXPECT_EQ(KiEntitySetVariable(e, 0x1A08003u, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(e);
}

TEST_F(Postprocess, BinaryAndXmlArchivesKeepTheShader) {
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtEntity e = Make();
    const std::string bytes = text ? Xml(e) : WriteBytes(e);
    if (text) {
      EXPECT_NE(bytes.find("<PostprocessEntity"), std::string::npos);
      EXPECT_EQ(XmlLint(bytes), "");
    }
    Discard(e);
    KtEntity back = ReadArchive(bytes, text);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KiEntityGetType(back, nullptr), KtNat32(KI_ENTITY_TYPE_POST_PROCESS));
    EXPECT_EQ(Get(back, 0x1A08003u).value.n32, velum_test::kTestPostIndex);  // completes a deferred read
    ASSERT_NE(Data(back), nullptr);
    Discard(back);
  }
}

// A session stream holds nothing of a post-process: its save writes no
// word, its restore gives no type data, and such an empty entity answers
// no shader variable, updates and copies without a record.
TEST_F(Postprocess, SessionStreamsStoreNothingAndRestoreAnEmptyEntity) {
  KtEntity e = Make();
  auto save = kv_sn_callback<KtEntitySaveFunc>(e->item->entity_class, kSave);
  auto restore = kv_sn_callback<KtEntityRestoreFunc>(e->item->entity_class, kRestore);
  ASSERT_NE(save, nullptr);
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(PlainWords([&](_KtStream *s) { return save(e, e->item->data, s); }, kRevision19).empty());
  void *restored = reinterpret_cast<void *>(1);
  EXPECT_EQ(restore(nullptr, nullptr, nullptr, &restored), 0u);
  EXPECT_EQ(restored, nullptr);
  KtEntity empty = kv_sn_entity_create("empty", e->item->entity_class, nullptr);
  ASSERT_NE(empty, nullptr);
  KtData cell{};
  EXPECT_TRUE(KI_FAILED(KiEntityGetVariable(empty, 0x1A08003u, &cell)));
  KtData index = kv_cell_nat32(velum_test::kTestPostIndex);
  EXPECT_TRUE(KI_FAILED(KiEntitySetVariable(empty, 0x1A08003u, &index)));
  kv_sn_entity_update_state(empty, 0, nullptr);  // refused or not, it touches no record
  EXPECT_EQ(KiEntityCopy(empty, "copy"), nullptr);
  Discard(empty);
  Discard(e);
}

// Through real session files: streams of the modern form carry a
// post-process and a control interface with their shaders (the archive
// element), and legacy streams, which know neither type, leave them out.
TEST_F(Postprocess, SessionFilesKeepPostprocessesAndControlInterfacesOnlyInTheModernForm) {
  struct Case {
    const char *what;
    KtEntity (*make)();
    KtNat32 type, index_var, index;
  };
  const Case cases[] = {
      {"post-process", [] { return Make(); }, KtNat32(KI_ENTITY_TYPE_POST_PROCESS), 0x1A08003u,
       velum_test::kTestPostIndex},
      {"control interface",
       [] {
         return KiEntityCreateControlInterface(
             "control", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, velum_test::kTestControlShader));
       },
       KtNat32(KI_ENTITY_TYPE_CONTROL_INTERFACE), 0x1C08003u, velum_test::kTestControlIndex},
  };
  for (const Case &c : cases) {
    for (KtNat32 version : {kModernStream, kRevision19}) {
      SCOPED_TRACE(testing::Message() << c.what << " " << std::hex << version);
      KtEntity top = Dir("top", nullptr);
      KtEntity e = c.make();
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
      KtStatus written = 0;
      KtEntity back = ThroughFile(top, version, &written);
      Discard(top);
      ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
      ASSERT_NE(back, nullptr);
      if (version == kRevision19) {
        EXPECT_TRUE(Children(back).empty());
      } else {
        KtEntity child = OnlyChild(back);
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(KiEntityGetType(child, nullptr), c.type);
        KtData index{};
        ASSERT_EQ(KiEntityGetVariable(child, c.index_var, &index), 0u);
        EXPECT_EQ(index.value.n32, c.index);
      }
      Discard(back);
    }
  }
}

TEST_F(Postprocess, ArchivesOfThePostprocessValidateAgainstTheExportedSchema) {
  KtEntity top = Dir("top", nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, Make()), 0u);
  const std::string verdict = SchemaLint(Xml(top));
  if (verdict == "skipped") GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(verdict, "");
  Discard(top);
}

}  // namespace
