// Primitives in the tagged archive, both forms: a "Prim" element carrying
// the mesh as an embedded legacy object is written and read back equal,
// the XML passes xmllint, and "Prim" elements this engine must refuse (the
// element form's "props", "prim_flags" without "props", no embedded
// object) fail without handing anything out.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "geometry/model/mesh_fixture.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/file.h"
#include "ki/geometry_ids.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "support/shell_support.h"
#include "velum_xml_parser.h"

namespace {

using velum_test::GridMesh;

class PrimArchiveTest : public velum_test::GeometryTest {
 protected:
  void InstallModules() override {
    GeometryTest::InstallModules();
    for (KtModuleEntry entry : {KiEntryObject, KiEntryKVAIO, KiEntryCrypto, KiEntryIOManager})
      ASSERT_EQ(KiInstallModule(entry), 0u);
  }
  void SetUp() override {
    GeometryTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  static std::string Write(KtPrim p, bool xml) { return velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, p, xml); }
  static KtPrim Read(const std::string &bytes, bool xml, KtStatus *status) {
    _KtKVAObject back{};
    *status = velum_test::KvaRead(bytes, xml, &back);
    EXPECT_TRUE(back.object == nullptr || back.tag == KI_TAG_GEOMETRY_PRIMITIVE);
    return static_cast<KtPrim>(back.object);
  }
  // What xmllint says of the text, empty when it reads it well.
  static std::string Lint(const std::string &xml) {
    velum_test::ScratchFolder folder;
    const std::string path = folder / "archive.xml";
    std::ofstream(path, std::ios::binary) << xml;
    return velum_test::Shell("xmllint --noout --nonet '" + path + "'");
  }
};

std::vector<float> Positions(KtPrim p) {
  std::vector<float> out;
  for (void *v : velum_test::RingOf(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT)) {
    KtData c{};
    KiVertexGetProperty(p, static_cast<KtVert>(v), KI_PROP_VERT_WORLD, &c);
    const auto *f = static_cast<const KtFloat *>(c.value.ptr);
    out.insert(out.end(), f, f + 3);
  }
  return out;
}

TEST_F(PrimArchiveTest, EmbeddedMeshesInBothForms) {
  GridMesh m = velum_test::MakeGrid(velum_test::GridContents());
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string bytes = Write(m.prim, xml);
    if (xml) {
      EXPECT_EQ(Lint(bytes), "");
      EXPECT_NE(bytes.find("<Prim"), std::string::npos);
      EXPECT_NE(bytes.find("<EmbeddedLOB"), std::string::npos);
    }
    KtStatus status = 0;
    KtPrim back = Read(bytes, xml, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Positions(back), Positions(m.prim));
    const velum_test::Reached a = velum_test::Reach(m.prim), b = velum_test::Reach(back);
    EXPECT_EQ(b.polys.size(), a.polys.size());
    EXPECT_EQ(b.edges.size(), a.edges.size());
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  }
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(PrimArchiveTest, RefusedPrimElements) {
  GridMesh m = velum_test::MakeGrid(velum_test::GridContents());
  const std::string xml = Write(m.prim, true);
  const size_t open = xml.find("<Prim");
  ASSERT_NE(open, std::string::npos);
  const size_t name_end = open + 5;
  const size_t lob = xml.find("<EmbeddedLOB"), lob_end = xml.find("</EmbeddedLOB>");
  ASSERT_NE(lob_end, std::string::npos);
  const struct {
    const char *what;
    std::string text;
  } cases[] = {
      {"prim_flags without props", xml.substr(0, name_end) + " prim_flags=\"3\"" + xml.substr(name_end)},
      {"the element form", xml.substr(0, name_end) + " prim_flags=\"3\" props=\"258\"" + xml.substr(name_end)},
      {"no embedded object", xml.substr(0, lob) + xml.substr(lob_end + std::strlen("</EmbeddedLOB>"))},
  };
  for (const auto &k : cases) {
    KtStatus status = 0;
    KtPrim p = Read(k.text, true, &status);
    EXPECT_TRUE(KI_FAILED(status)) << k.what << "\n" << k.text.substr(open, 200);
    EXPECT_EQ(p, nullptr) << k.what;
    if (p) KiPrimitiveDestroy(p);
  }
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// KiPrimitiveWrite and KiPrimitiveRead through object files of each back
// end: the primitive comes back whole; an object of another type answers
// null and stays to be read.
TEST_F(PrimArchiveTest, ObjectFilesOfEitherBackEnd) {
  GridMesh m = velum_test::MakeGrid(velum_test::GridContents());
  velum_test::ScratchFolder folder;
  const std::string path = folder / "mesh.obj";
  for (KtNat32 mode : {KI_IOMGR_MODE_LEGACY, KI_IOMGR_MODE_ARCHIVE}) {
    SCOPED_TRACE(mode);
    KtData cell{};
    cell.type = KI_TYPE_ENUM;
    cell.value.n32 = mode;
    ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_MODE, &cell), 0u);
    FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(KiObjectOpen(out, KI_OBJECT_OPEN_WRITE), 0u);
    EXPECT_EQ(KiPrimitiveWrite(m.prim, out), 0u);
    KtObjectRecord word{};
    word.type = KI_DATA_OBJECT_NAT32;
    word.payload.words[0] = 7;
    EXPECT_EQ(KiObjectWrite(out, &word), 0u);
    EXPECT_EQ(KiObjectClose(out), 0u);
    KiFileClose(out);
    FILE *in = KiFileOpen(path.c_str(), KI_FILE_READ);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(KiObjectOpen(in, KI_OBJECT_OPEN_READ), 0u);
    KtPrim back = KiPrimitiveRead(in);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Positions(back), Positions(m.prim));
    EXPECT_EQ(velum_test::Reach(back).edges.size(), m.edges.size());
    EXPECT_EQ(KiPrimitiveRead(in), nullptr) << "the number is no primitive";
    KtObjectRecord number{};
    EXPECT_EQ(KiObjectRead(in, &number), 0u);
    EXPECT_EQ(number.payload.words[0], 7u) << "and stays to be read";
    KiObjectClose(in);
    KiFileClose(in);
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  }
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

}  // namespace
