// A primitive's strips in tagged archives ("TriMesh" with the strips nested
// one inside the other) and on data-object streams: three strips come back
// in order with their flags, and a mesh of 10^4 strips goes through the
// binary archive, the XML archive (which xmllint reads) and an object
// stream on a thread with a quarter-megabyte stack, which a writer or
// reader that recursed once per nested strip would overflow. A mesh named
// by reference is held once more by the primitive that names it; a strip
// named by reference outside its mesh is left to the mesh.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "geometry/geomops/strip_support.h"
#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/geomops.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/memory.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "ki/thread.h"
#include "support/engine_fixture.h"
#include "support/kva_memory.h"
#include "support/sanitizers.h"
#include "support/stream_image.h"
#include "velum_xml_parser.h"
#include "support/temp_folder.h"

namespace velum_test {
namespace {

class StripArchive : public WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  // n triangles that share no edge: n strips of one triangle each.
  static TriangleMesh Apart(KtNat32 n) {
    TriangleMesh m;
    for (KtNat32 i = 0; i < n; ++i) {
      const KtFloat x = KtFloat(i % 1000) * 2, y = KtFloat(i / 1000) * 2;
      m.points.push_back({x, y, 0});
      m.points.push_back({x + 1, y, 0});
      m.points.push_back({x, y + 1, 0});
      m.triangles.push_back({3 * i, 3 * i + 1, 3 * i + 2});
    }
    return m;
  }
  static KtPrim ThroughArchive(KtPrim p, bool xml, std::string *bytes = nullptr) {
    const std::string written = KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, p, xml);
    if (bytes) *bytes = written;
    _KtKVAObject back{};
    EXPECT_EQ(KvaRead(written, xml, &back), 0u);
    EXPECT_EQ(back.tag & KI_KVA_TAG_MASK, KI_TAG_GEOMETRY_PRIMITIVE);
    return static_cast<KtPrim>(back.object);
  }
  static void Nested(KtNat32 n);  // n nested strips through every form
  static KtPrim ThroughStream(KtPrim p) {
    constexpr KtNat32 ref = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    EXPECT_EQ(KiDataObjectWrite(ref, &p, w), 0u);
    std::vector<unsigned char> bytes = StreamImage::Of(w).stored;
    KiStreamClose(w, KI_TRUE);
    _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    KtPrim back = nullptr;
    EXPECT_EQ(KiDataObjectRead(ref, &back, r), 0u);
    KiStreamClose(r, KI_FALSE);
    return back;
  }
};

TEST_F(StripArchive, ThreeStripsNestAndComeBackInOrderWithTheirFlags) {
  const TriangleMesh m = Apart(3);
  KtPrim p = MakeMesh(m);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  const auto strips = Decode(p, m);
  ASSERT_EQ(strips.size(), 3u);
  for (bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    std::string bytes;
    KtPrim back = ThroughArchive(p, xml, &bytes);
    ASSERT_NE(back, nullptr);
    const auto read = Decode(back, m);
    ASSERT_EQ(read.size(), strips.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].flags, strips[i].flags);
      EXPECT_EQ(read[i].vertices, strips[i].vertices);
    }
    if (xml) {
      const size_t mesh = bytes.find("<TriMesh");
      ASSERT_NE(mesh, std::string::npos) << bytes;
      const size_t a = bytes.find("<TriStrip", mesh), b = bytes.find("<TriStrip", a + 1), c = bytes.find("<TriStrip", b + 1);
      ASSERT_NE(c, std::string::npos);
      const size_t end = bytes.find("</TriStrip>", mesh);
      EXPECT_GT(end, c) << "the second and third strips lie inside the first";
    }
    KiPrimitiveDestroy(back);
  }
  KtPrim back = ThroughStream(p);
  ASSERT_NE(back, nullptr);
  const auto read = Decode(back, m);
  ASSERT_EQ(read.size(), 3u);
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].vertices, strips[i].vertices);
  KiPrimitiveDestroy(back);
  KiPrimitiveDestroy(p);
}

// A mesh element of its own at the root, then a primitive naming it by
// reference (the form a crafted file can give; the writer names a mesh
// once): the primitive takes a use of its own and gives back none it did
// not take, so the root's record and the primitive each hold one.
TEST_F(StripArchive, AMeshNamedByReferenceIsHeldOnceMoreByItsPrimitive) {
  const TriangleMesh m = Apart(1);
  KtPrim p = MakeMesh(m);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  std::string prim = KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, p, true);
  KiPrimitiveDestroy(p);
  prim = prim.substr(prim.find("<Prim"));
  // The vertices the mesh's element made move to the vertex list, which names them.
  const size_t a = prim.find("<TriMesh"), b = prim.find("</TriMesh>");
  ASSERT_NE(b, std::string::npos) << prim;
  const std::string mesh = prim.substr(a, b + 10 - a);
  prim.replace(a, mesh.size(), "<TriMesh _ref=\"90\"/>");
  const std::regex made(R"re(<Vert _ref="(\d+)">)re");
  for (auto i = std::sregex_iterator(mesh.begin(), mesh.end(), made); i != std::sregex_iterator(); ++i) {
    const std::string named = "<Vert _ref=\"" + (*i)[1].str() + "\"/>";
    const size_t at = prim.find(named);
    ASSERT_NE(at, std::string::npos) << named;
    prim.replace(at, named.size(), (*i)[0].str() + "</Vert>");
  }
  const std::string archive = "<?xml version='1.0'?>\n<KVARoot>\n<TriMesh _ref=\"90\"><TriStrip flags=\"17\"></TriStrip></TriMesh>\n" +
                              prim + "</KVARoot>\n";
  _KtKVAObject back{};
  ASSERT_EQ(KvaRead(archive, true, &back), 0u);
  ASSERT_EQ(back.tag, KI_KVA_TAG_ROOT);
  auto *root = static_cast<KcRootElement *>(back.object);
  KtKVAChild *first = root->ExtractNextChild(), *second = root->ExtractNextChild();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->tag, KI_TAG_GEOMOPS_TRI_MESH);
  ASSERT_EQ(second->tag, KI_TAG_GEOMETRY_PRIMITIVE);
  auto *read = static_cast<KtTriMesh *>(first->object);
  auto *named = static_cast<KtPrim>(second->object);
  KtData cell = kv_cell(KI_TYPE_NULL);
  ASSERT_EQ(KiPrimitiveGetProperty(named, KI_PROP_PRIM_TRI_MESH, &cell), 0u);
  ASSERT_NE(cell.value.ptr, nullptr);
  EXPECT_EQ(*static_cast<KtTriMesh **>(cell.value.ptr), read);
  EXPECT_EQ(read->references, 2);
  _KtKVAObject element{first->tag, first->object};
  EXPECT_EQ(KiKVAObjectDestroy(&element), 0u);
  EXPECT_EQ(read->references, 1) << "the primitive's own use";
  KiPrimitiveDestroy(named);  // the last use: the sanitizers see a second release
  KiDeallocate(first);
  KiDeallocate(second);
  KiKVAObjectDestroy(&back);
}

// A strip has one owner, its mesh: a crafted file naming one of the mesh's
// strips by reference where a polygon's or the primitive's next property
// belongs fails its read, and the read's clean-up of that child leaves the
// strip to the mesh, which releases it once with the refused primitive
// (the reference held no use; the clean-up freed the strip and the mesh's
// release read it after). The lists are sound after: the file as written
// reads back whole.
TEST_F(StripArchive, AStripNamedOutsideItsMeshIsLeftToTheMesh) {
  const TriangleMesh m = Apart(2);
  KtPrim p = MakeMesh(m);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  const auto strips = Decode(p, m);
  const std::string xml = KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, p, true);
  KiPrimitiveDestroy(p);
  const std::smatch strip = [&] {
    std::smatch found;
    std::regex_search(xml, found, std::regex(R"re(<TriStrip _ref="(\d+)")re"));
    return found;
  }();
  ASSERT_FALSE(strip.empty()) << xml;
  const std::string named = "<TriStrip _ref=\"" + strip[1].str() + "\"/>";
  struct Place {
    const char *where, *after;
  };
  for (const Place &place : {Place{"in a polygon", "<Poly _ref="}, Place{"among the properties", "</TriMesh>"}}) {
    SCOPED_TRACE(place.where);
    std::string crafted = xml;
    const size_t at = crafted.find('>', crafted.find(place.after));
    ASSERT_NE(at, std::string::npos) << place.after;
    crafted.insert(at + 1, named);
    _KtKVAObject back{};
    EXPECT_TRUE(KI_FAILED(KvaRead(crafted, true, &back)));
    EXPECT_EQ(back.object, nullptr);
  }
  _KtKVAObject back{};
  ASSERT_EQ(KvaRead(xml, true, &back), 0u);
  auto *read = static_cast<KtPrim>(back.object);
  ASSERT_NE(read, nullptr);
  const auto again = Decode(read, m);
  ASSERT_EQ(again.size(), strips.size());
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].vertices, strips[i].vertices);
  KiPrimitiveDestroy(read);
}

// Runs body on a thread of its own with a stack of the given size, announced
// to the engine as every allocating thread must be.
template <class F>
void OnSmallStack(size_t stack_bytes, F body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto run = [](void *f) -> void * {
    EXPECT_EQ(KiThreadStarting(), 0u);
    (*static_cast<F *>(f))();
    EXPECT_EQ(KiThreadStopping(), 0u);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(StripArchive, TenThousandNestedStripsGoThroughBothFormsAndAStreamOnASmallStack) {
  // The sanitizers' frames and shadow stack need more room for the same
  // non-recursive paths; their run keeps the main thread's stack, where a
  // fifth of the strips is as deep a test of the nesting.
  if (VELUM_TEST_ASAN || VELUM_TEST_TSAN)
    Nested(2000);
  else
    OnSmallStack(256 * 1024, [&] { Nested(10000); });
}

void StripArchive::Nested(KtNat32 n) {
  const TriangleMesh m = Apart(n);
  KtPrim p = MakeMesh(m);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KiPrimitiveTriMesh(p), 0u);
  const auto expected = Triangles(m);
  ASSERT_EQ(Decode(p, m).size(), n);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    std::string bytes;
    KtPrim back = ThroughArchive(p, xml, &bytes);
    ASSERT_NE(back, nullptr);
    const auto read = Decode(back, m);
    EXPECT_EQ(read.size(), n);
    EXPECT_EQ(Triangles(read), expected);
    KiPrimitiveDestroy(back);
    if (xml) {
      std::string name_in_temp = velum_test::TempName("velum_strips_XXXXXX");
      char *name = name_in_temp.data();
      const int fd = mkstemp(name);
      ASSERT_GE(fd, 0);
      { std::ofstream(name, std::ios::binary) << bytes; }
      // Deeper than libxml2's default limit of nesting: --huge lifts it.
      const std::string command = std::string("xmllint --huge --noout ") + name + " 2>&1";
      EXPECT_EQ(std::system(command.c_str()), 0) << "xmllint reads the archive";
      std::remove(name);
    }
  }
  KtPrim back = ThroughStream(p);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Triangles(Decode(back, m)), expected);
  KiPrimitiveDestroy(back);
  KiPrimitiveDestroy(p);
}

}  // namespace
}  // namespace velum_test
