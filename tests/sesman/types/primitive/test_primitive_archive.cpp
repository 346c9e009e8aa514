// Primitive entities in archives: the "PrimitiveEntity" element with its
// two attributes in the text form, well formed by xmllint, predefined and
// primitive entities read back from the binary form, and geometry two
// entities share read back shared, in binary archives and legacy streams.
#include <gtest/gtest.h>

#include <string>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/types/geometry/geometry_factory.h"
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

// Copies of an entity share its primitive (or list). Written together they
// hold it once, the other as a reference, and the read gives that other
// its own use: either read entity can go first and the other's geometry
// stays (ASan reads it), and the tree's end frees it once.
TEST_F(PrimitiveArchive, GeometryWrittenOnceForTwoEntitiesIsSharedOnRead) {
  KtPrim box = nullptr;
  KtFloat expected[6]{};
  KtEntity a = BoxEntity(&box, expected);
  ASSERT_NE(a, nullptr);
  KtPrim ball = kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, 1, 0, 0, 0, nullptr);
  KtEntity list = KiEntityCreatePrimitive("list", KI_PRIMITIVE_ENTITY_LIST, KiPrimitiveReferenceCreate(ball));
  ASSERT_NE(list, nullptr);
  KtEntity top = Dir("top", nullptr);
  for (KtEntity e : {a, KiEntityCopy(a, "box again"), list, KiEntityCopy(list, "list again")}) {
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
  }
  constexpr KtNat32 kRevision23 = 0x7030000u, kRevision6 = 0x5060100u;
  struct Form {
    const char *name;
    KtNat32 archive;  // an archive form, or 0 for a legacy stream of the revision
    KtNat32 revision;
  } const forms[] = {{"binary archive", KI_KVA_ARCHIVE_FORM_BINARY, 0},
                     {"stream", 0, kRevision23},
                     {"stream, first revision by reference", 0, kRevision6}};
  for (const Form &form : forms) {
    for (bool first_goes_first : {true, false}) {
      SCOPED_TRACE(testing::Message() << form.name << (first_goes_first ? ", first" : ", second") << " destroyed first");
      KtEntity back = form.archive ? Through(top, form.archive) : ThroughFile(top, form.revision);
      ASSERT_NE(back, nullptr);
      const std::vector<KtEntity> read = Children(back);
      ASSERT_EQ(read.size(), 4u);
      // A directory writes its children last first, so the geometry is stored
      // with the copy and the original holds a reference to it: deferred
      // reads are completed in the order written.
      for (auto r = read.rbegin(); r != read.rend(); ++r) EXPECT_NE(Var(*r, KI_PRIMITIVE_VAR_CONTENT).value.ptr, nullptr);
      for (size_t pair = 0; pair < 4; pair += 2) {
        const KtEntity gone = read[pair + (first_goes_first ? 0 : 1)], kept = read[pair + (first_goes_first ? 1 : 0)];
        void *shared = Var(kept, KI_PRIMITIVE_VAR_CONTENT).value.ptr;
        ASSERT_NE(shared, nullptr);
        EXPECT_EQ(Var(gone, KI_PRIMITIVE_VAR_CONTENT).value.ptr, shared);
        EXPECT_EQ(KiEntityDestroy(gone), 0u);
        const KtPrim p = pair == 0 ? static_cast<KtPrim>(shared) : static_cast<KtPrimRef>(shared)->primitive;
        if (pair == 0) {
          ExpectCopyOf(p, box, expected);
        } else {
          KtFloat b[6]{};
          ASSERT_EQ(KiPrimitiveGetBounds(p, b), 0u);
          EXPECT_NEAR(b[5], 1, 1e-6);
        }
      }
      Discard(back);
    }
  }
  KiEntityDestroy(top);
}

}  // namespace
}  // namespace velum_test
