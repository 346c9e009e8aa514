// The XML schema of entity archives as xmllint reads it: an entity tree
// written in the XML form (directories, a linked handle, a long name)
// validates against the schema the archive module exports once the session
// manager has declared its children and enumeration names, with the
// exported DTD resolving the names. Skipped when xmllint is not installed
// (scripts/install-deps.sh installs it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "entity_files_fixture.h"
#include "ki/kva_xml.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"

namespace {

using velum_test::Shell;

using XmlSchemaTest = velum_test::EntityFilesTest;

TEST_F(XmlSchemaTest, AnEntityArchiveValidatesAgainstTheExportedSchema) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  std::string dir_in_temp = velum_test::TempName("velum_entity_schema_XXXXXX");
  char *dir = dir_in_temp.data();
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(KvKVADTDExport(dir), 0u);
  ASSERT_EQ(KvKVAXMLSchemaExport(dir), 0u);
  const std::string xsd = std::string(dir) + "/" + KvKVAXMLSchemaGetFileName();
  KtEntity top = MakeTree();
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  std::ofstream(std::string(dir) + "/tree.xml") << WriteBytes(top);
  EXPECT_EQ(Shell(std::string("cd '") + dir + "' && xmllint --noout --noent --loaddtd --schema '" + xsd +
                  "' tree.xml"),
            "");
  Discard(top);
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
