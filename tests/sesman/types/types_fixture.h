// The fixture of the entity-type tests: the entity-file fixture with the
// note class (a user class this engine may lack) and the XML parser in
// place, and helpers for XML archives, a directory's one child and an
// entity's type data.
#ifndef VELUM_TEST_SESMAN_TYPES_FIXTURE_H
#define VELUM_TEST_SESMAN_TYPES_FIXTURE_H

#include <string>
#include <vector>

#include "ki/iomgr_ids.h"
#include "sesman/core/note_class.h"
#include "sesman/types/test_style_setup.h"
#include "velum_xml_parser.h"

namespace velum_test {

class EntityTypesTest : public EntityFilesTest {
 protected:
  void SetUp() override {
    AddTestShadersToTable();
    EntityFilesTest::SetUp();
    Install();
  }
  // What every type test has besides the started session manager.
  static void Install() {
    NoteClass::Install();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    EntityFilesTest::TearDown();
  }
  static std::string Xml(KtEntity e) {
    SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
    std::string xml = WriteBytes(e);
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    return xml;
  }
  // The one child of a directory, or null when it has another count.
  static KtEntity OnlyChild(KtEntity top) {
    const std::vector<KtEntity> kids = Children(top);
    return kids.size() == 1 ? kids[0] : nullptr;
  }
  template <class T>
  static T *Data(KtEntity e) {
    void *data = nullptr;
    EXPECT_EQ(kv_sn_entity_get_data(e, &data), 0u);
    return static_cast<T *>(data);
  }
};

}  // namespace velum_test

#endif
