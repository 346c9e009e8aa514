// The fixture of the entity-type tests: the entity-file fixture with the
// note class (a user class this engine may lack) and the XML parser in
// place, and helpers for XML archives, a directory's one child and an
// entity's type data.
#ifndef VELUM_TEST_SESMAN_TYPES_FIXTURE_H
#define VELUM_TEST_SESMAN_TYPES_FIXTURE_H

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ki/image.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_xml.h"
#include "sesman/core/note_class.h"
#include "sesman/types/test_style_setup.h"
#include "velum_xml_parser.h"
#include "support/temp_folder.h"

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
  // xmllint's verdict on an XML archive's text checked against the schema
  // and DTD the archive module exports: "" when it validates, "skipped"
  // without xmllint.
  static std::string SchemaLint(const std::string &xml) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return "skipped";
    std::string dir_in_temp = velum_test::TempName("velum_types_schema_XXXXXX");
    char *dir = dir_in_temp.data();
    if (!mkdtemp(dir)) return "cannot make a folder";
    std::string verdict = "cannot export the schema";
    if (KvKVADTDExport(dir) == 0u && KvKVAXMLSchemaExport(dir) == 0u) {
      std::ofstream(std::string(dir) + "/tree.xml") << xml;
      const std::string xsd = std::string(dir) + "/" + KvKVAXMLSchemaGetFileName();
      verdict = Shell(std::string("cd '") + dir + "' && xmllint --noout --noent --loaddtd --schema '" + xsd +
                      "' tree.xml");
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return verdict;
  }
  // The one child of a directory, or null when it has another count.
  static KtEntity OnlyChild(KtEntity top) {
    const std::vector<KtEntity> kids = Children(top);
    return kids.size() == 1 ? kids[0] : nullptr;
  }
  // A picture of the size with its pixels allocated.
  static KtImage *TestImage(KtNat32 width, KtNat32 height) {
    KtImage *image = KiImageCreate();
    image->Width = width;
    image->Height = height;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    return image;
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
