// Entity trees on disk: the engine-version table of writes, directory trees
// with linked handles written and read back as binary and XML archives
// (the XML checked by xmllint), and damaged archives refused cleanly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/kva_module.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/types/types_private.h"
#include "ki/memory.h"
#include "ki/kva_object_io.h"
#include "entity_files_fixture.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace velum_test {
namespace {

TEST_F(EntityFilesTest, WriteVersionChoosesTheRowAtOrBelow) {
  struct Case {
    KtNat32 version, revision;
  } const cases[] = {
      {0x4000000u, 2},  {0x5000100u, 2},  {0x5050100u, 5},  {0x6050100u, 12}, {0x6055000u, 12},
      {0x6062100u, 14}, {0x7000100u, 19}, {0x7020000u, 22}, {0x7030000u, 23}, {0x7030050u, 23},
      {0x7030100u, 0},  {0x9000000u, 0},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(c.version))) << std::hex << c.version;
    EXPECT_EQ(kv_sn_entity_write_revision(), c.revision) << std::hex << c.version;
  }
  // 0 takes the object layer's write version, the modern form by default.
  EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(0)));
  EXPECT_EQ(kv_sn_entity_write_revision(), 0u);
  EXPECT_EQ(kv_sn_entity_version_in_range(12, 0), 0) << "no write is running";
}

TEST_F(EntityFilesTest, BinaryRoundTripKeepsTreeLinksAndLongNames) {
  KtEntity top = MakeTree();
  const std::string shape = Shape(top);
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
  std::rewind(file);
  KtEntity back = KiEntityRead(file, nullptr, 0);
  std::fclose(file);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape);
  EXPECT_EQ(back->parent, nullptr);
  const std::vector<KtEntity> kids = Children(back);
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(std::string(kids[2]->name).size(), 5000u);
  EXPECT_TRUE(kv_sn_entities_are_linked(Children(kids[0])[0], Children(kids[1])[0]));
  EXPECT_EQ(Shape(top), shape) << "the tree written is left as it was";
  Discard(back);
  Discard(top);
}

TEST_F(EntityFilesTest, XmlArchiveIsWellFormedAndReadsBack) {
  KtEntity top = MakeTree();
  const std::string shape = Shape(top);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(top);
  char path[] = "/tmp/velum-entity-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *file = fdopen(fd, "wb");
  ASSERT_EQ(std::fwrite(xml.data(), 1, xml.size(), file), xml.size());
  std::fclose(file);
  EXPECT_EQ(std::system(("xmllint --noout " + std::string(path)).c_str()), 0);
  std::remove(path);
  ASSERT_EQ(VelumXmlParserInstall(), 0u);
  KtEntity back = ReadArchive(xml, true);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Shape(back), shape);
  Discard(back);
  Discard(top);
}

// Every truncation and a flipped bit in every byte of a small archive:
// the read gives a whole tree or nothing, and never touches "$Root".
TEST_F(EntityFilesTest, DamagedArchivesFailCleanly) {
  KtEntity top = Dir("top", nullptr);
  Dir("child", top);
  FILE *file = std::tmpfile();
  ASSERT_FALSE(KI_FAILED(KiEntityWrite(top, file, nullptr, 0)));
  std::vector<unsigned char> bytes(size_t(std::ftell(file)));
  std::rewind(file);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
  const std::string root_shape = Shape(kv_sn_entity_get_root());
  auto read_bytes = [&](const std::vector<unsigned char> &b) {
    FILE *f = std::tmpfile();
    std::fwrite(b.data(), 1, b.size(), f);
    std::rewind(f);
    KtEntity e = KiEntityRead(f, nullptr, 0);
    std::fclose(f);
    if (e) {
      EXPECT_EQ(e->parent, nullptr);
      Discard(e);
    }
    return e != nullptr;
  };
  for (size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(read_bytes(std::vector<unsigned char>(bytes.begin(), bytes.begin() + n))) << n;
  }
  for (size_t k = 0; k < bytes.size(); ++k) {
    std::vector<unsigned char> flipped = bytes;
    flipped[k] ^= 0x10;
    read_bytes(flipped);
  }
  EXPECT_EQ(Shape(kv_sn_entity_get_root()), root_shape);
  Discard(top);
}

}  // namespace
}  // namespace velum_test
