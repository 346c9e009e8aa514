// Primitive entities in archives: the "PrimitiveEntity" element with its
// two attributes in the text form, well formed by xmllint, and predefined
// and primitive entities read back from the binary form.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/types/primitive/primitive.h"
#include "predefined_entity.h"

namespace velum_test {
namespace {

class PrimitiveArchive : public EntityFilesTest {
 protected:
  void TearDown() override {
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    EntityFilesTest::TearDown();
  }
  // A variable's word or pointer (reading one also completes a deferred read).
  static KtData Var(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u);
    return cell;
  }
  static KtEntity Through(KtEntity e, KtNat32 form) {
    SetForm(form);
    const std::string bytes = WriteBytes(e);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);  // the reader tells the forms apart itself
    return ReadArchive(bytes, form == KI_KVA_ARCHIVE_FORM_TEXT);
  }
};

TEST_F(PrimitiveArchive, TheElementCarriesTheKindAboveTheFlagsAndTheGeomId) {
  KtEntity e = PredefinedEntity(3, KI_PRIMITIVE_ENTITY_DIRECT);
  ASSERT_NE(e, nullptr);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(e);
  EXPECT_EQ(XmlLint(xml), "");
  const size_t at = xml.find("<PrimitiveEntity");
  ASSERT_NE(at, std::string::npos) << xml;
  const std::string element = xml.substr(at, xml.find('>', at) - at);
  EXPECT_NE(element.find("prim_flags=\"2\""), std::string::npos) << element;  // kind 1: nothing above bit 16
  EXPECT_NE(element.find("geom_id=\"3\""), std::string::npos) << element;
  KiEntityDestroy(e);
}

TEST_F(PrimitiveArchive, APredefinedEntityReadsBackFromTheBinaryForm) {
  KtEntity cube = PredefinedEntity(3, KI_PRIMITIVE_ENTITY_DIRECT | KI_PRIMITIVE_ENTITY_DISABLED);
  KtEntity back = Through(cube, KI_KVA_ARCHIVE_FORM_BINARY);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Var(back, KI_PRIMITIVE_VAR_GEOM_ID).value.n32, 3u);
  EXPECT_EQ(Var(back, KI_PRIMITIVE_VAR_FLAGS).value.n32, KI_PRIMITIVE_ENTITY_DIRECT | KI_PRIMITIVE_ENTITY_DISABLED);
  EXPECT_EQ(Var(back, KI_PRIMITIVE_VAR_CONTENT).value.ptr, reinterpret_cast<void *>(uintptr_t(3)));
  Discard(back);
  KiEntityDestroy(cube);
}

TEST_F(PrimitiveArchive, APrimitiveEntityReadsBackWithItsOwnCopyOfTheGeometry) {
  KtPrim box = nullptr;
  KtFloat expected[6]{};
  KtEntity e = BoxEntity(&box, expected);
  ASSERT_NE(e, nullptr);
  KtEntity back = Through(e, KI_KVA_ARCHIVE_FORM_BINARY);
  ASSERT_NE(back, nullptr);
  ExpectCopyOf(static_cast<KtPrim>(Var(back, KI_PRIMITIVE_VAR_CONTENT).value.ptr), box, expected);
  Discard(back);
  KiEntityDestroy(e);
}

}  // namespace
}  // namespace velum_test
