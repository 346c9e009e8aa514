// Primitives in the tagged archive: a mesh with edges, coverts, normals and
// declared properties of several types is written in the element form, the
// embedded form and both, in binary and XML, and read back with the same
// rings in the same order (xmllint validates the XML against the exported
// schema); damaged "Prim" elements fail without handing anything out, and
// damaged records read after a definition table that declared one of their
// tags under a foreign id free nothing twice; the
// written-contents filter clears the flags of lists it leaves out.
// A mesh read from a mesh file keeps its rings as "Prim". Procedural
// primitives keep their class and its data; proxies written
// in the deferred form load what they stand for on demand, once.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "geometry/model/mesh_fixture.h"
#include "geometry/poly/poly_fixture.h"
#include "ki/control.h"
#include "ki/crypto.h"
#include "ki/file.h"
#include "ki/geometry_ids.h"
#include "ki/io_manager.h"
#include "ki/kva.h"
#include "ki/kva_binary.h"
#include "ki/kva_module.h"
#include "ki/kva_source.h"
#include "ki/kva_text.h"
#include "ki/kva_xml.h"
#include "ki/memory.h"
#include "ki/mesh.h"
#include "ki/module.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/files_support.h"
#include "support/kva_memory.h"
#include "support/shell_support.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "velum_xml_parser.h"

namespace {

using velum_test::GridMesh;
using velum_test::RecordLink;

class PrimArchiveTest : public velum_test::GeometryTest {
 protected:
  void InstallModules() override {
    GeometryTest::InstallModules();
    ASSERT_EQ(velum_test::InstallEngineModules({KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}), 0u);
  }
  void SetUp() override {
    GeometryTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  static void SetMode(KtNat32 mode) {
    KtData cell{};
    cell.type = KI_TYPE_BITFIELD;
    cell.value.n32 = mode;
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_WRITE_MODE, &cell), 0u);
  }
  static std::string Write(KtPrim p, bool xml) { return velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE, p, xml); }
  static KtPrim Read(const std::string &bytes, bool xml, KtStatus *status) {
    _KtKVAObject back{};
    *status = velum_test::KvaRead(bytes, xml, &back);
    EXPECT_TRUE(back.object == nullptr || back.tag == KI_TAG_GEOMETRY_PRIMITIVE);
    return static_cast<KtPrim>(back.object);
  }
  // What xmllint says of the text against the archive's own schema, empty when it validates.
  static std::string Lint(const std::string &xml) {
    velum_test::ScratchFolder folder;
    EXPECT_EQ(KvKVADTDExport(folder.path().c_str()), 0u);
    EXPECT_EQ(KvKVAXMLSchemaExport(folder.path().c_str()), 0u);
    std::ofstream(folder / "archive.xml", std::ios::binary) << xml;
    return velum_test::Shell("cd '" + folder.path() + "' && xmllint --noout --nonet --loaddtd --schema '" +
                             KvKVAXMLSchemaGetFileName() + "' archive.xml");
  }
};

template <class T>
std::vector<T> ValuesOf(KtPrim p, void *record, KtNat32 id, int n) {
  KtData c{};
  const KtNat32 kind = KI_PROP_KIND(id);
  if (kind == KI_PROP_KIND_VERTEX) KiVertexGetProperty(p, static_cast<KtVert>(record), id, &c);
  if (kind == KI_PROP_KIND_PRIMITIVE) KiPrimitiveGetProperty(p, id, &c);
  const auto *v = static_cast<const T *>(c.value.ptr);
  return v ? std::vector<T>(v, v + n) : std::vector<T>{};
}

// Everything the rings say, by position: each vertex's position, normal,
// covert and declared pair; each polygon's corners; each edge's corner,
// polygons and next edges.
std::vector<double> ShapeDoubles(KtPrim p, KtNat32 pair_id) {
  const velum_test::Reached r = velum_test::Reach(p);
  std::map<void *, double> at;
  for (size_t i = 0; i < r.verts.size(); ++i) at[r.verts[i]] = double(i);
  for (size_t i = 0; i < r.polys.size(); ++i) at[r.polys[i]] = 100.0 + double(i);
  for (size_t i = 0; i < r.edges.size(); ++i) at[r.edges[i]] = 200.0 + double(i);
  auto index = [&](void *record) { return record ? (at.count(record) ? at[record] : -2.0) : -1.0; };
  std::vector<double> out{double(r.verts.size()), double(r.polys.size()), double(r.edges.size())};
  for (void *v : r.verts) {
    for (KtNat32 id : {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL})
      for (float f : ValuesOf<KtFloat>(p, v, id, 3)) out.push_back(f);
    out.push_back(index(RecordLink(p, v, 1029)));
    for (KtNat32 w : ValuesOf<KtNat32>(p, v, pair_id, 2)) out.push_back(w);
  }
  for (void *poly : r.polys) {
    auto ring = static_cast<KtVref>(RecordLink(p, poly, KI_PROP_POLY_VREFS));
    for (KtVref n = ring; n;) {
      out.push_back(index(n->vertex));
      if ((n = n->next) == ring) break;
    }
    out.push_back(index(RecordLink(p, poly, 529)));
    out.push_back(-9);
  }
  for (void *e : r.edges) {
    auto corner = static_cast<KtVref>(RecordLink(p, e, 771));
    out.push_back(corner ? index(corner->vertex) : -1.0);
    for (int s : {0, 1}) out.push_back(index(RecordLink(p, e, 772, s)));
    for (int s : {0, 1}) out.push_back(index(RecordLink(p, e, 775, s)));
  }
  return out;
}

struct Declared {
  KtNat32 i32, f4, d2, colour, e3, bits, pair;
};

class PrimArchiveMeshTest : public PrimArchiveTest {
 protected:
  void SetUp() override {
    PrimArchiveTest::SetUp();
    ids_ = {KiPrimitiveDeclareProperty("t:i32", KI_TYPE_INT32, 1), KiPrimitiveDeclareProperty("t:f4", KI_TYPE_FLOAT, 4),
            KiPrimitiveDeclareProperty("t:d2", KI_TYPE_DOUBLE, 2), KiPrimitiveDeclareProperty("t:c", KI_TYPE_COLOUR, 1),
            KiPrimitiveDeclareProperty("t:e3", KI_TYPE_ENUM, 3), KiPrimitiveDeclareProperty("t:b", KI_TYPE_BITFIELD, 1),
            KiVertexDeclareProperty("t:pair", KI_TYPE_NAT32, 2)};
    const KtNat32 extra[] = {ids_.i32, ids_.f4, ids_.d2, ids_.colour, ids_.e3, ids_.bits, ids_.pair};
    for (KtNat32 id : extra) ASSERT_NE(id, 0u);
    m_ = velum_test::MakeGrid(KiContentsUnion(velum_test::GridContents(), 7, extra));
    ASSERT_NE(m_.prim, nullptr);
    ASSERT_EQ(KiPrimitiveSetFlags(m_.prim, KiPrimitiveGetFlags(m_.prim) | KI_PRIM_FLAG_EDGES), 0u);
    // A covert pair across the seam, normals and declared values that differ per vertex.
    velum_test::SetLinks(m_.prim, m_.verts[2], 1029, m_.verts[6]);
    velum_test::SetLinks(m_.prim, m_.verts[6], 1029, m_.verts[2]);
    for (size_t i = 0; i < m_.verts.size(); ++i) {
      KtFloat n[3] = {0.1f * KtFloat(i), 0.5f, -1.0f};
      KtData c = velum_test::Cell(n);
      ASSERT_EQ(KiVertexSetProperty(m_.prim, m_.verts[i], KI_PROP_VERT_NORMAL, &c), 0u);
      KtNat32 w[2] = {KtNat32(i), KtNat32(1000 + i)};
      c = velum_test::Cell(w);
      ASSERT_EQ(KiVertexSetProperty(m_.prim, m_.verts[i], ids_.pair, &c), 0u);
    }
    KtInt32 i32 = -7;
    KtFloat f4[4] = {1.5f, -2.25f, 3, 4};
    KtDouble d2[2] = {0.125, -3.5};  // the XML form prints six decimals
    KtFloat colour[3] = {0.25f, 0.5f, 0.75f};
    KtNat32 e3[3] = {1, 65535, 7};
    KtNat32 bits = 0x80000001u;
    void *values[] = {&i32, f4, d2, colour, e3, &bits};
    for (int i = 0; i < 6; ++i) {
      KtData c = velum_test::Cell(values[i]);
      ASSERT_EQ(KiPrimitiveSetProperty(m_.prim, extra[i], &c), 0u) << i;
    }
  }
  void TearDown() override {
    EXPECT_EQ(KiPrimitiveDestroy(m_.prim), 0u);
    PrimArchiveTest::TearDown();
  }
  std::vector<double> Declarations(KtPrim p) const {
    std::vector<double> out;
    for (KtInt32 v : ValuesOf<KtInt32>(p, nullptr, ids_.i32, 1)) out.push_back(v);
    for (KtFloat v : ValuesOf<KtFloat>(p, nullptr, ids_.f4, 4)) out.push_back(v);
    for (KtDouble v : ValuesOf<KtDouble>(p, nullptr, ids_.d2, 2)) out.push_back(v);
    for (KtFloat v : ValuesOf<KtFloat>(p, nullptr, ids_.colour, 3)) out.push_back(v);
    for (KtNat32 v : ValuesOf<KtNat32>(p, nullptr, ids_.e3, 3)) out.push_back(v);
    for (KtNat32 v : ValuesOf<KtNat32>(p, nullptr, ids_.bits, 1)) out.push_back(v);
    return out;
  }
  Declared ids_{};
  GridMesh m_;
};

TEST_F(PrimArchiveMeshTest, EveryFormReadsBackTheSameRings) {
  const std::vector<double> shape = ShapeDoubles(m_.prim, ids_.pair), declared = Declarations(m_.prim);
  ASSERT_EQ(shape[2], 12.0);
  ASSERT_EQ(declared.size(), 14u);
  for (KtNat32 mode : {KI_GEOMETRY_WRITE_ELEMENTS, KI_GEOMETRY_WRITE_EMBEDDED,
                       KI_GEOMETRY_WRITE_ELEMENTS | KI_GEOMETRY_WRITE_EMBEDDED}) {
    SetMode(mode);
    for (bool xml : {false, true}) {
      SCOPED_TRACE(std::string(xml ? "XML" : "binary") + " mode " + std::to_string(mode));
      const std::string bytes = Write(m_.prim, xml);
      if (xml) {
        EXPECT_EQ(Lint(bytes), "");
        const bool elements = mode & KI_GEOMETRY_WRITE_ELEMENTS, embedded = mode & KI_GEOMETRY_WRITE_EMBEDDED;
        EXPECT_EQ(bytes.find("<PrimVerts") != std::string::npos, elements);
        EXPECT_EQ(bytes.find("<EmbeddedLOB") != std::string::npos, embedded);
        EXPECT_EQ(bytes.find("prim_flags=") != std::string::npos, elements);
      }
      KtStatus status = 0;
      KtPrim back = Read(bytes, xml, &status);
      ASSERT_EQ(status, 0u);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(ShapeDoubles(back, ids_.pair), shape);
      EXPECT_EQ(Declarations(back), declared);
      EXPECT_EQ(KiPrimitiveGetFlags(back), KiPrimitiveGetFlags(m_.prim) & ~KI_PRIM_FLAG_BOUNDS_VALID);
      EXPECT_EQ(KiContentsGetId(KiPrimitiveGetContents(back)), KiContentsGetId(KiPrimitiveGetContents(m_.prim)));
      EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
    }
  }
}

// The archive's value tags are kept from one module update to the next
// while the archive answers with the same function: reads after many
// updates take the declared values as cells, as the first read did.
TEST_F(PrimArchiveMeshTest, DeclaredValuesReadBackAfterModuleUpdates) {
  const std::vector<double> declared = Declarations(m_.prim);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    KtStatus status = 0;
    KtPrim back = Read(Write(m_.prim, xml), xml, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Declarations(back), declared);
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  }
}

// A primitive whose points are not all finite, in either form and either
// back end, is refused by the reader with a word, and nothing is handed
// out; the primitive written is left as it was.
TEST_F(PrimArchiveMeshTest, NonFinitePointsAreRefusedByTheReaders) {
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN(), inf = std::numeric_limits<KtFloat>::infinity();
  struct Case {
    const char *what;
    std::vector<size_t> vertices;  // the ones spoilt
    KtFloat value;
  };
  std::vector<size_t> all(m_.verts.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  const Case cases[] = {{"one corner not a number", {3}, nan}, {"one corner infinite", {5}, inf},
                        {"every point not a number", all, nan}};
  const std::vector<double> shape = ShapeDoubles(m_.prim, ids_.pair);
  velum_test::DiagnosticRecorder log;
  for (const Case &c : cases) {
    std::vector<std::array<KtFloat, 3>> kept;
    for (size_t v : c.vertices) {
      KtData cell{};
      ASSERT_EQ(KiVertexGetProperty(m_.prim, m_.verts[v], KI_PROP_VERT_WORLD, &cell), 0u);
      const auto *w = static_cast<const KtFloat *>(cell.value.ptr);
      kept.push_back({w[0], w[1], w[2]});
      KtFloat spoilt[3] = {w[0], c.value, w[2]};
      cell = velum_test::Cell(spoilt);
      ASSERT_EQ(KiVertexSetProperty(m_.prim, m_.verts[v], KI_PROP_VERT_WORLD, &cell), 0u);
    }
    for (KtNat32 mode : {KI_GEOMETRY_WRITE_ELEMENTS, KI_GEOMETRY_WRITE_EMBEDDED}) {
      SetMode(mode);
      for (bool xml : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (xml ? ", XML" : ", binary") + " mode " + std::to_string(mode));
        const std::string bytes = Write(m_.prim, xml);
        log.Seen().clear();
        KtStatus status = 0;
        KtPrim back = Read(bytes, xml, &status);
        EXPECT_EQ(back, nullptr);
        EXPECT_TRUE(KI_FAILED(status));
        const auto refused = log.With(KI_GEOMETRY_MSG_NON_FINITE_POINT);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].Text(0), mode == KI_GEOMETRY_WRITE_ELEMENTS ? "Prim" : "KiObjectRead");
        if (back) KiPrimitiveDestroy(back);
      }
    }
    for (size_t k = 0; k < c.vertices.size(); ++k) {
      KtData cell = velum_test::Cell(kept[k].data());
      ASSERT_EQ(KiVertexSetProperty(m_.prim, m_.verts[c.vertices[k]], KI_PROP_VERT_WORLD, &cell), 0u);
    }
  }
  EXPECT_EQ(ShapeDoubles(m_.prim, ids_.pair), shape);
  SetMode(KI_GEOMETRY_WRITE_ELEMENTS);
  KtStatus status = 0;
  KtPrim back = Read(Write(m_.prim, false), false, &status);  // finite again: read as before
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ShapeDoubles(back, ids_.pair), shape);
  EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
}

// The ids the element form stores, in the order it stores them.
TEST_F(PrimArchiveMeshTest, PropsListEveryStoredPropertyByKind) {
  const std::string xml = Write(m_.prim, true);
  const size_t at = xml.find("props=\"");
  ASSERT_NE(at, std::string::npos);
  std::vector<KtNat32> ids;
  for (const char *c = xml.c_str() + at + 7; *c != '"';) {
    char *end = nullptr;
    ids.push_back(KtNat32(std::strtoul(c, &end, 10)));
    for (c = end; *c == ' ';) ++c;
  }
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(ids[i - 1], ids[i]) << "kind, then index";
  for (KtNat32 id : {KI_PROP_PRIM_VERTS, KI_PROP_PRIM_POLYS, KI_PROP_PRIM_EDGES, KI_PROP_VERT_WORLD, 772u, 775u,
                     ids_.i32, ids_.pair})
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  EXPECT_EQ(std::find(ids.begin(), ids.end(), KtNat32(KI_PROP_PRIM_CONTENTS)), ids.end()) << "no storage, no id";
}

// Damaged element forms: each fails and hands out nothing (ASan proves what they made is freed).
TEST_F(PrimArchiveMeshTest, DamagedElementFormsFail) {
  const std::string xml = Write(m_.prim, true);
  SetMode(KI_GEOMETRY_WRITE_EMBEDDED);
  const std::string embedded = Write(m_.prim, true);
  auto replace = [](std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  const size_t lob = embedded.find("<EmbeddedLOB"), lob_end = embedded.find("</EmbeddedLOB>");
  ASSERT_NE(lob_end, std::string::npos);
  const size_t props = xml.find("props=\"") + 7;
  const struct {
    const char *what;
    std::string text;
  } cases[] = {
      {"prim_flags without props", replace(embedded, "<Prim", "<Prim prim_flags=\"3\"")},
      {"no embedded object", embedded.substr(0, lob) + embedded.substr(lob_end + std::strlen("</EmbeddedLOB>"))},
      {"verts one short of its children", replace(xml, "verts=\"9\"", "verts=\"8\"")},
      {"verts one beyond its children", replace(xml, "verts=\"9\"", "verts=\"10\"")},
      {"an odd covert count", replace(xml, "coverts=\"4\"", "coverts=\"3\"")},
      {"a world array one value short", replace(xml, "2.000000 2.000000 2.000000 \n", "2.000000 2.000000 \n")},
      {"props naming a fifth kind", xml.substr(0, props) + "1281 " + xml.substr(props)},
      {"props naming an undeclared index", xml.substr(0, props) + "383 " + xml.substr(props)},
      {"props beyond a property id", xml.substr(0, props) + "4294967295 " + xml.substr(props)},
      {"an edge with a third neighbour list", replace(xml, "<EdgeEdges>", "<KtNat32>3</KtNat32><EdgeEdges>")},
  };
  for (const auto &k : cases) {
    KtStatus status = 0;
    KtPrim p = Read(k.text, true, &status);
    EXPECT_TRUE(KI_FAILED(status)) << k.what;
    EXPECT_EQ(p, nullptr) << k.what;
    if (p) KiPrimitiveDestroy(p);
  }
}

// A definition table that declares a tag this program does not know leaves
// its unknown interpreter with the tag manager after the read. Damaged
// records that then name that tag are kept whole as unknown elements, with
// the corner lists made inside them, which polygons read later take by
// reference: every such read fails or reads without touching freed memory,
// and the undamaged archive still reads to the same rings afterwards.
// Plain pages, so that the damage lands in the records.
TEST_F(PrimArchiveMeshTest, ATagDeclaredUnderAForeignIdLeavesLaterDamagedReadsSound) {
  KtData plain{};
  plain.type = KI_TYPE_BITFIELD;
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_PAGE_OPTIONS, &plain), 0u);
  KtData small{};
  small.type = KI_TYPE_NAT8;
  small.value.n32 = 8;
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_PAGE_EXPONENT, &small), 0u);
  const std::string bytes = Write(m_.prim, false);
  const size_t records = bytes.find(std::string("\x00\x02\x00\x01\x00", 5));  // the "Prim" element's tag word and group
  const size_t edge = bytes.find(std::string("\x00\x02\x00\x05", 4));        // "Edge" in the definition table
  ASSERT_LT(edge, records);
  std::vector<double> shape = ShapeDoubles(m_.prim, ids_.pair);
  auto read = [&](const std::string &archive, std::vector<double> *out) {
    velum_test::DiagnosticRecorder quiet;
    _KtKVAObject back{};
    const KtStatus status = velum_test::KvaRead(archive, false, &back);
    if (out && back.object && back.tag == KI_TAG_GEOMETRY_PRIMITIVE)
      *out = ShapeDoubles(static_cast<KtPrim>(back.object), ids_.pair);
    KiKVAObjectDestroy(&back);
    return status;
  };
  std::string foreign = bytes;
  foreign[edge + 1] = static_cast<char>(foreign[edge + 1] ^ 0x5A);  // "Edge" declared as 0x580005, unknown here
  std::vector<double> back;
  EXPECT_EQ(read(foreign, &back), 0u);  // an undeclared tag is no error: its records' own tag is known
  EXPECT_EQ(back, shape);
  size_t failed = 0;
  for (size_t at = records; at < bytes.size(); ++at) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
    failed += KI_FAILED(read(bytes.substr(0, at), nullptr)) + KI_FAILED(read(flipped, nullptr));
  }
  EXPECT_GT(failed, bytes.size() - records);  // the damage reached the records
  back.clear();
  EXPECT_EQ(read(bytes, &back), 0u);
  EXPECT_EQ(back, shape);
}

// What a binary read answers: the status, the diagnostics said, the rings
// read and the tag of what came back.
struct ReadOutcome {
  KtStatus status = 0;
  std::vector<std::string> said;
  std::vector<double> shape;
  bool operator==(const ReadOutcome &) const = default;
};

// The archive read with runs of references read whole or through their
// events, as the reader's switch says.
ReadOutcome ReadBinary(const std::string &archive, bool whole, KtNat32 pair_id) {
  const bool was = KcBinReader::SetReferenceReads(whole);
  ReadOutcome out;
  {
    velum_test::DiagnosticRecorder recorder;
    _KtKVAObject back{};
    out.status = velum_test::KvaRead(archive, false, &back);
    if (back.object && back.tag == KI_TAG_GEOMETRY_PRIMITIVE)
      out.shape = ShapeDoubles(static_cast<KtPrim>(back.object), pair_id);
    out.shape.push_back(back.tag);  // a damaged tag word may give another kind
    KiKVAObjectDestroy(&back);
    for (const velum_test::Diagnostic &d : recorder.Seen()) {
      std::string line = std::to_string(d.number) + "/" + std::to_string(d.module) + "/" + std::to_string(d.status);
      for (size_t i = 0; i < d.cells.size(); ++i)
        line += " " + (d.cells[i].type == KI_TYPE_STRING ? d.Text(i) : std::to_string(d.Nat(i)));
      out.said.push_back(line);
    }
  }
  KcBinReader::SetReferenceReads(was);
  return out;
}

#if VELUM_ALLOCATION_FAILURES
// The allocations a binary read of the archive makes: the last point whose
// refusal fires.
size_t ReadAllocations(const std::string &archive) {
  auto reaches = [&](size_t n) {
    KcDataSource *source = KvKVACreateDataSourceMemory(KI_FALSE);
    auto *copy = static_cast<char *>(KiAllocate(archive.size()));
    std::memcpy(copy, archive.data(), archive.size());
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(archive.size())), 0u);
    _KtKVAObject back{KI_KVA_TAG_NONE, nullptr};
    kv_mm_allocation_failure_arm(n);
    KvKVARead(source, &back);
    const bool fired = kv_mm_allocation_failure_fired();
    kv_mm_allocation_failure_arm(0);
    KiKVAObjectDestroy(&back);
    KvKVADestroyDataSource(source);
    return fired;
  };
  size_t below = 0, above = 1;
  while (reaches(above)) below = above, above *= 2;
  while (above - below > 1) {
    const size_t mid = below + (above - below) / 2;
    (reaches(mid) ? below : above) = mid;
  }
  return below;
}
#endif

// Corner lists whose children are all vertex references are read whole by
// the binary reader: the same rings, statuses and diagnostics as through
// the children's events, from the archive and from every truncation and
// every flipped byte of its records, on a plain triangle mesh (rings of
// corners, the common form) and on the mesh with edges, coverts and
// declared values (every element kind, single corners). The least page,
// so that runs also cross pages; plain pages, so that the damage lands in
// the records rather than in a page's checksum.
class PrimArchiveRunsTest : public PrimArchiveMeshTest {
 protected:
  void InstallModules() override {
    PrimArchiveMeshTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);  // meshes made from arrays
  }
};

TEST_F(PrimArchiveRunsTest, CornerListsReadWholeAnswerAsTheirEvents) {
  KtData plain{};
  plain.type = KI_TYPE_BITFIELD;
  ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_PAGE_OPTIONS, &plain), 0u);
  std::vector<velum_test::Point> points;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) points.push_back({KtFloat(x), KtFloat(y), KtFloat(x * y)});
  std::vector<KtNat32> sizes, indices;
  for (KtNat32 y = 0; y < 2; ++y)
    for (KtNat32 x = 0; x < 2; ++x) {
      const KtNat32 a = y * 3 + x;
      for (KtNat32 k : {a, a + 1, a + 4, a, a + 4, a + 3}) indices.push_back(k);
      sizes.insert(sizes.end(), {3, 3});
    }
  KtPrim triangles = velum_test::Mesh(points, sizes, indices);
  ASSERT_NE(triangles, nullptr);
  struct Case {
    const char *what;
    KtPrim prim;
    KtNat32 pair;
    size_t saved;  // child records the runs read whole leave unmade, at least
  };
  // Every corner list of the triangles is a run (3 x 8 references); the
  // other mesh's corner lists name single corners, its edges' neighbour
  // pairs are runs where both were read before.
  for (const Case &c : {Case{"triangles", triangles, 0, 24}, Case{"mesh with edges", m_.prim, ids_.pair, 1}}) {
    SCOPED_TRACE(c.what);
#if VELUM_ALLOCATION_FAILURES
    {
      const std::string bytes = Write(c.prim, false);
      auto allocations = [&](bool whole) {
        const bool was = KcBinReader::SetReferenceReads(whole);
        const size_t n = ReadAllocations(bytes);
        KcBinReader::SetReferenceReads(was);
        return n;
      };
      EXPECT_GE(allocations(false), allocations(true) + c.saved);
    }
#endif
    KtData small{};  // the least page: records run across pages
    small.type = KI_TYPE_NAT8;
    small.value.n32 = 8;
    ASSERT_EQ(KiControlSet(KI_CONTROL_KVA_PAGE_EXPONENT, &small), 0u);
    const std::string bytes = Write(c.prim, false);
    std::vector<double> shape = ShapeDoubles(c.prim, c.pair);
    shape.push_back(KI_TAG_GEOMETRY_PRIMITIVE);
    const ReadOutcome whole = ReadBinary(bytes, true, c.pair);
    EXPECT_EQ(whole.status, 0u);
    EXPECT_EQ(whole.shape, shape);
    EXPECT_EQ(whole, ReadBinary(bytes, false, c.pair));
    // The records begin with the "Prim" element's tag word and group byte.
    // Damage in the definition table before them is not swept: what a
    // table declares stays with the interpreters after its read, so each
    // such case would change the ones after it.
    const size_t records = bytes.find(std::string("\x00\x02\x00\x01\x00", 5));
    ASSERT_NE(records, std::string::npos);
    size_t failed = 0;
    for (size_t at = records; at < bytes.size(); ++at) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
      for (const std::string &damaged : {bytes.substr(0, at), flipped}) {
        const ReadOutcome runs = ReadBinary(damaged, true, c.pair);
        ASSERT_EQ(runs, ReadBinary(damaged, false, c.pair))
            << "damaged at " << at << (damaged.size() == at ? " (cut)" : " (flipped)");
        failed += KI_FAILED(runs.status);
      }
    }
    EXPECT_GT(failed, bytes.size() - records);  // the damage reached the records
  }
  EXPECT_EQ(KiPrimitiveDestroy(triangles), 0u);
}

// The primitive fuzz target's binary archives (form byte 0 in bits 0-1,
// the write mode in bits 2-4) answer the same with runs of references read
// whole as through their events.
TEST_F(PrimArchiveRunsTest, FuzzCorpusReadsAnswerAsTheirEvents) {
  const std::filesystem::path corpus = std::filesystem::path(VELUM_FUZZ_CORPUS) / "prim";
  size_t archives = 0, read = 0;
  for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || (bytes[0] & 3) != 0) continue;
    SCOPED_TRACE(entry.path().filename().string());
    SetMode((KtNat32(static_cast<unsigned char>(bytes[0])) >> 2) & 7);
    bytes.erase(0, 1);
    const ReadOutcome whole = ReadBinary(bytes, true, 0);
    EXPECT_EQ(whole, ReadBinary(bytes, false, 0));
    ++archives;
    read += !KI_FAILED(whole.status);
  }
  EXPECT_GE(archives, 10u);
  EXPECT_GE(read, 5u);  // sound archives among them, not only damaged ones
}

// Lists the written contents leave out are not stored, and their flags go with them.
TEST_F(PrimArchiveMeshTest, FilteredListsClearTheirFlags) {
  ASSERT_TRUE(KiPrimitiveGetFlags(m_.prim) & KI_PRIM_FLAG_EDGES);
  const KtNat32 kept[] = {KI_PROP_VERT_NORMAL, 1029, 529};
  KtData cell = velum_test::Cell(KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_MESH), 3, kept));
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &cell), 0u);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    KtStatus status = 0;
    KtPrim back = Read(Write(m_.prim, xml), xml, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(KiPrimitiveGetFlags(back) & KI_PRIM_FLAG_EDGES);
    const velum_test::Reached r = velum_test::Reach(back);
    EXPECT_EQ(r.verts.size(), 9u);
    EXPECT_EQ(r.polys.size(), 4u);
    EXPECT_TRUE(r.edges.empty());
    EXPECT_NE(ValuesOf<KtNat32>(back, r.verts[0], ids_.pair, 2), (std::vector<KtNat32>{0, 1000})) << "filtered out";
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  }
  cell = velum_test::Cell(nullptr);
  EXPECT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &cell), 0u);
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
    EXPECT_EQ(ShapeDoubles(back, 0), ShapeDoubles(m.prim, 0));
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

namespace {

// The members of a group or instance, in list order.
std::vector<KtPrim> Members(KtPrim p) {
  std::vector<KtPrim> out;
  auto list = static_cast<KtPrimRef>(RecordLink(p, nullptr, KI_PROP_PRIM_PREFS));
  for (KtPrimRef n = list ? list->next : nullptr; n; n = n->next) {
    out.push_back(n->primitive);
    if (n == list) break;
  }
  return out;
}

std::vector<KtPrim> ListOf(KtPrimRef list) {
  std::vector<KtPrim> out;
  for (KtPrimRef n = list ? list->next : nullptr; n; n = n->next) {
    out.push_back(n->primitive);
    if (n == list) break;
  }
  return out;
}

// A group and two instances over the same two meshes, written as one list:
// read back, the three share the same two members, in order, in every form.
TEST_F(PrimArchiveTest, SharedMembersStayShared) {
  GridMesh a = velum_test::MakeGrid(velum_test::GridContents()), b = velum_test::MakeGrid(velum_test::GridContents());
  KtPrim both[] = {a.prim, b.prim}, reversed[] = {b.prim, a.prim};
  KtPrimRef members = KiPrimitiveListCreate(2, both), back_members = KiPrimitiveListCreate(2, reversed);
  KtPrim composites[] = {KiPrimitiveCreateGroup(members), KiPrimitiveCreateInstance(members),
                         KiPrimitiveCreateInstance(back_members)};
  KtPrimRef scene = KiPrimitiveListCreate(3, composites);
  ASSERT_NE(scene, nullptr);
  const std::vector<double> shape = ShapeDoubles(a.prim, 0);
  for (KtNat32 mode : {KI_GEOMETRY_WRITE_ELEMENTS, KI_GEOMETRY_WRITE_EMBEDDED,
                       KI_GEOMETRY_WRITE_ELEMENTS | KI_GEOMETRY_WRITE_EMBEDDED}) {
    SetMode(mode);
    for (bool xml : {false, true}) {
      SCOPED_TRACE(std::string(xml ? "XML" : "binary") + " mode " + std::to_string(mode));
      const std::string bytes = velum_test::KvaWrite(KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE, scene, xml);
      if (xml) {
        EXPECT_EQ(Lint(bytes), "");
      }
      _KtKVAObject back{};
      ASSERT_EQ(velum_test::KvaRead(bytes, xml, &back), 0u);
      ASSERT_EQ(back.tag, KI_TAG_GEOMETRY_PRIMITIVE_REFERENCE);
      const std::vector<KtPrim> read = ListOf(static_cast<KtPrimRef>(back.object));
      ASSERT_EQ(read.size(), 3u);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(KiPrimitiveGetFlags(read[i]), KiPrimitiveGetFlags(composites[i]) & ~KI_PRIM_FLAG_BOUNDS_VALID);
      const std::vector<KtPrim> g = Members(read[0]), i1 = Members(read[1]), i2 = Members(read[2]);
      ASSERT_EQ(g.size(), 2u);
      EXPECT_EQ(i1, g);
      EXPECT_EQ(i2, (std::vector<KtPrim>{g[1], g[0]}));
      EXPECT_NE(g[0], g[1]);
      EXPECT_EQ(ShapeDoubles(g[0], 0), shape);
      for (KtPrim p : read) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
      for (KtPrim p : g) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
      KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(back.object), 0);
    }
  }
  KiPrimitiveReferenceDestroy(scene, 0);
  for (KtPrim p : composites) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  KiPrimitiveReferenceDestroy(members, 0);
  KiPrimitiveReferenceDestroy(back_members, 0);
  EXPECT_EQ(KiPrimitiveDestroy(a.prim), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(b.prim), 0u);
}

// The same through one legacy object stream: members written once, then by reference.
TEST_F(PrimArchiveTest, SharedMembersStaySharedInTheStream) {
  GridMesh a = velum_test::MakeGrid(velum_test::GridContents()), b = velum_test::MakeGrid(velum_test::GridContents());
  KtPrim both[] = {a.prim, b.prim};
  KtPrimRef members = KiPrimitiveListCreate(2, both);
  KtPrim group = KiPrimitiveCreateGroup(members), instance = KiPrimitiveCreateInstance(members);
  KtData cell{};
  cell.type = KI_TYPE_ENUM;
  cell.value.n32 = KI_IOMGR_MODE_LEGACY;
  ASSERT_EQ(KiControlSet(KI_CONTROL_IOMGR_MODE, &cell), 0u);
  velum_test::ScratchFolder folder;
  const std::string path = folder / "scene.obj";
  FILE *out = KiFileOpen(path.c_str(), KI_FILE_WRITE);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(KiObjectOpen(out, KI_OBJECT_OPEN_WRITE), 0u);
  EXPECT_EQ(KiPrimitiveWrite(group, out), 0u);
  EXPECT_EQ(KiPrimitiveWrite(instance, out), 0u);
  EXPECT_EQ(KiObjectClose(out), 0u);
  KiFileClose(out);
  FILE *in = KiFileOpen(path.c_str(), KI_FILE_READ);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(KiObjectOpen(in, KI_OBJECT_OPEN_READ), 0u);
  KtPrim g = KiPrimitiveRead(in), i = KiPrimitiveRead(in);
  KiObjectClose(in);
  KiFileClose(in);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(i, nullptr);
  const std::vector<KtPrim> m = Members(g);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(Members(i), m);
  EXPECT_NE(m[0], m[1]);
  EXPECT_EQ(ShapeDoubles(m[1], 0), ShapeDoubles(b.prim, 0));
  for (KtPrim p : {g, i, m[0], m[1], group, instance, a.prim, b.prim}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  KiPrimitiveReferenceDestroy(members, 0);
}

// A group whose members lead back to itself is refused when read, in both forms.
// The member list of a group, null for none.
KtPrimRef MembersOf(KtPrim group) {
  KtData cell{};
  return KiPrimitiveGetProperty(group, KI_PROP_PRIM_PREFS, &cell) == 0 && cell.value.ptr
             ? *static_cast<KtPrimRef *>(cell.value.ptr)
             : nullptr;
}

// A group whose member list names, by reference, a list another group
// read first gets nodes of its own (both name the same member), so each
// group releases only its own list.
TEST_F(PrimArchiveTest, AListNamedAgainByReferenceBecomesAListOfItsOwn) {
  GridMesh a = velum_test::MakeGrid(velum_test::GridContents());
  const KtPrim groups[2] = {KiPrimitiveCreateGroup(KiPrimitiveListCreate(1, &a.prim)),
                            KiPrimitiveCreateGroup(KiPrimitiveListCreate(1, &a.prim))};
  KtPrim outer = KiPrimitiveCreateGroup(KiPrimitiveListCreate(2, groups));
  ASSERT_NE(outer, nullptr);
  std::string xml = Write(outer, true);
  // The lists in writing order: the outer group's, the first group's, the second's.
  std::vector<size_t> at;
  for (size_t from = xml.find("<PrimRef _ref=\""); from != std::string::npos; from = xml.find("<PrimRef _ref=\"", from + 1))
    at.push_back(from);
  ASSERT_EQ(at.size(), 3u) << xml;
  const size_t id = at[1] + std::strlen("<PrimRef _ref=\"");
  const std::string first = xml.substr(id, xml.find('"', id) - id);
  const size_t end = xml.find("</PrimRef>", at[2]) + std::strlen("</PrimRef>");
  xml.replace(at[2], end - at[2], "<PrimRef _ref=\"" + first + "\"/>");
  KtStatus status = 0;
  KtPrim back = Read(xml, true, &status);
  ASSERT_NE(back, nullptr) << std::hex << status;
  std::vector<KtPrim> read;
  for (KtPrimRef n = MembersOf(back) ? MembersOf(back)->next : nullptr; n; n = n->next) {
    read.push_back(n->primitive);
    if (n == MembersOf(back)) break;
  }
  ASSERT_EQ(read.size(), 2u);
  KtPrimRef lists[2] = {MembersOf(read[0]), MembersOf(read[1])};
  ASSERT_NE(lists[0], nullptr);
  ASSERT_NE(lists[1], nullptr);
  EXPECT_NE(lists[0], lists[1]);
  EXPECT_EQ(lists[0]->primitive, lists[1]->primitive);
  KtPrim member = lists[0]->primitive;
  for (KtPrim p : {back, read[0], read[1], member}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  for (KtPrim p : {outer, groups[0], groups[1], a.prim}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(PrimArchiveTest, MemberCyclesAreRefused) {
  GridMesh a = velum_test::MakeGrid(velum_test::GridContents());
  KtPrimRef members = KiPrimitiveListCreate(1, &a.prim);
  KtPrim group = KiPrimitiveCreateGroup(members);
  KtPrimRef looped = KiPrimitiveListCreate(1, &group);
  KtData cell = velum_test::Cell(looped);
  ASSERT_EQ(KiPrimitiveSetProperty(group, KI_PROP_PRIM_PREFS, &cell), 0u);  // the group now holds the list
  for (KtNat32 mode : {KI_GEOMETRY_WRITE_ELEMENTS, KI_GEOMETRY_WRITE_EMBEDDED}) {
    SetMode(mode);
    SCOPED_TRACE(mode);
    KtStatus status = 0;
    KtPrim p = Read(Write(group, false), false, &status);
    EXPECT_TRUE(KI_FAILED(status));
    EXPECT_EQ(p, nullptr);
  }
  cell = velum_test::Cell(members);
  ASSERT_EQ(KiPrimitiveSetProperty(group, KI_PROP_PRIM_PREFS, &cell), 0u);
  for (KtPrim p : {group, a.prim}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// Archives found by fuzzing, read from their files: vertex lists nested
// inside vertices or inside another list, naming records whose elements
// are still open or are another element's. Each read fails and hands out
// nothing, and destroying what it made frees every record once (the
// sanitizers see a ring walked after a record went).
TEST_F(PrimArchiveTest, ListsNestedInsideTheirRecordsAreRefused) {
  velum_test::ScratchFolder folder;
  const std::string corpus = VELUM_FUZZ_CORPUS;
  const struct {
    const char *file;
    bool form_byte;  // the prim target's files start with one
  } cases[] = {{"/xml/vertex_nested_in_named_vertex.xml", false},
               {"/prim/vertex_nested_in_named_vertex_a", true},
               {"/prim/vertex_nested_in_named_vertex_b", true},
               {"/prim/vertex_nested_in_named_vertex_min", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    std::ifstream in(corpus + c.file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    if (c.form_byte) bytes.erase(0, 1);
    const std::string path = folder / "archive.xml";
    std::ofstream(path, std::ios::binary) << bytes;
    int64_t blocks[2] = {};
    for (int64_t &after : blocks) {  // the first read leaves the materials it named in their database
      KcDataSource *source = KvKVACreateDataSourceFileName(path.c_str(), KI_TRUE);
      ASSERT_NE(source, nullptr);
      _KtKVAObject back{};
      EXPECT_TRUE(KI_FAILED(KvKVARead(source, &back)));
      EXPECT_EQ(back.object, nullptr);
      if (back.object) KiKVAObjectDestroy(&back);
      KvKVADestroyDataSource(source);
      after = kv_mm_heap_blocks_live();
    }
    EXPECT_EQ(blocks[1], blocks[0]) << "a second read left blocks behind";
  }
}

class PrimArchiveGridTest : public PrimArchiveTest {
 protected:
  void InstallModules() override {
    PrimArchiveTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
  }
  // An n x n grid of quadrilaterals with its edges built.
  static KtPrim Grid(KtNat32 n) {
    std::vector<velum_test::Point> points;
    std::vector<KtNat32> sizes, indices;
    for (KtNat32 y = 0; y <= n; ++y)
      for (KtNat32 x = 0; x <= n; ++x) points.push_back({KtFloat(x), KtFloat(y), KtFloat((x * y) % 7)});
    for (KtNat32 y = 0; y < n; ++y)
      for (KtNat32 x = 0; x < n; ++x) {
        sizes.push_back(4);
        for (KtNat32 k : {y * (n + 1) + x, y * (n + 1) + x + 1, (y + 1) * (n + 1) + x + 1, (y + 1) * (n + 1) + x})
          indices.push_back(k);
      }
    KtPrim p = velum_test::Mesh(points, sizes, indices);
    const KtNat32 ids[] = {KI_PROP_PRIM_EDGES, 529, 771, 772, 775};
    EXPECT_EQ(KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), 5, ids)), 0u);
    EXPECT_EQ(KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES), 0u);
    return p;
  }
};

// Each reference to a record not yet written writes it in place, so the
// neighbours of a large mesh nest deep: past the bound it is written in the
// embedded form instead, and either way it reads back whole.
TEST_F(PrimArchiveGridTest, LargeMeshesWithEdgesStayReadable) {
  for (KtNat32 n : {4u, 64u}) {
    SCOPED_TRACE(n);
    KtPrim p = Grid(n);
    ASSERT_NE(p, nullptr);
    const std::vector<double> shape = ShapeDoubles(p, 0);
    ASSERT_EQ(shape[2], double(2 * n * (n + 1)));
    const std::string xml = Write(p, true);
    EXPECT_EQ(xml.find("<PrimEdges") != std::string::npos, n == 4);
    EXPECT_EQ(xml.find("<EmbeddedLOB") != std::string::npos, n == 64);
    for (bool text : {false, true}) {
      KtStatus status = 0;
      KtPrim back = Read(text ? xml : Write(p, false), text, &status);
      ASSERT_EQ(status, 0u);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(ShapeDoubles(back, 0), shape);
      EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
    }
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  }
}

// ---- procedural primitives and proxies ----

struct Counts {
  int destroys = 0, reads = 0;
};
Counts g_counts;

KtStatus CountedProceduralDestroy(KtPrim, void *data) {
  ++g_counts.destroys;
  delete static_cast<KtNat32 *>(data);
  return 0;
}
// The class's data is one number, written as a value inside "ProcClass".
KtStatus WriteNumber(KtPrim, void *data, KcWriter *writer, KcTagAttributes *) {
  KtData cell{};
  cell.type = KI_TYPE_NAT32;
  cell.value.n32 = data ? *static_cast<KtNat32 *>(data) : 0;
  return KvKVAInterpreterWrite(KtNat32(KvKVADataTypeGetTag(KI_TYPE_NAT32)), writer, 0, 0, &cell);
}
KtStatus ReadNumber(KtPrim, void **slot, KtKVAChild *child) {
  const auto *cell = child ? static_cast<const KtData *>(child->object) : nullptr;
  if (!cell || cell->type != KI_TYPE_NAT32) return KI_STATUS_FAIL;
  ++g_counts.reads;
  *slot = new KtNat32(cell->value.n32);
  return 0;
}

// The same number in the legacy stream.
KtStatus StreamNumber(KtPrim, void *data, void *stream) {
  KtNat32 n = data ? *static_cast<KtNat32 *>(data) : 0;
  return KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &n, static_cast<_KtStream *>(stream));
}
KtStatus UnstreamNumber(KtPrim, void **slot, void *stream) {
  KtNat32 n = 0;
  const KtStatus status = KiDataObjectRead(KI_DATA_OBJECT_NAT32, &n, static_cast<_KtStream *>(stream));
  if (status) return status;
  ++g_counts.reads;
  *slot = new KtNat32(n);
  return 0;
}

KtProceduralClass *NumberClass(const char *name) {
  KtProceduralClass *c = KiProceduralClassCreate();
  KiProceduralClassSetName(c, name);
  KiProceduralClassSetCallBack(c, KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(&CountedProceduralDestroy));
  KiProceduralClassSetCallBack(c, KI_PROCEDURAL_SLOT_ARCHIVE_WRITE, reinterpret_cast<void *>(&WriteNumber));
  KiProceduralClassSetCallBack(c, KI_PROCEDURAL_SLOT_ARCHIVE_READ, reinterpret_cast<void *>(&ReadNumber));
  KiProceduralClassSetCallBack(c, KI_PROCEDURAL_SLOT_STREAM_WRITE, reinterpret_cast<void *>(&StreamNumber));
  KiProceduralClassSetCallBack(c, KI_PROCEDURAL_SLOT_STREAM_READ, reinterpret_cast<void *>(&UnstreamNumber));
  return c;
}

KtProceduralClass *ClassOf(KtPrim p) {
  KtData c{};
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PROCCLASS, &c) != 0 || !c.value.ptr) return nullptr;
  return *static_cast<KtProceduralClass **>(c.value.ptr);
}
KtNat32 NumberOf(KtPrim p) {
  KtData c{};
  if (KiPrimitiveGetProperty(p, 296, &c) != 0 || !c.value.ptr) return 0;
  auto *data = *static_cast<KtNat32 **>(c.value.ptr);
  return data ? *data : 0;
}
std::vector<float> Bounds(KtPrim p) {
  std::vector<float> box(6, -1);
  EXPECT_EQ(KiPrimitiveGetBounds(p, box.data()), 0u);
  return box;
}

class PrimProxyTest : public PrimArchiveTest {
 protected:
  void SetUp() override {
    PrimArchiveTest::SetUp();
    g_counts = {};
    m_ = velum_test::MakeGrid(velum_test::GridContents());
    ASSERT_NE(m_.prim, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(KiPrimitiveDestroy(m_.prim), 0u);
    PrimArchiveTest::TearDown();
  }
  // A memory source over a copy of bytes, kept for the test to change.
  static KcDataSource *Source(const std::string &bytes, bool xml) {
    KcDataSource *source = KvKVACreateDataSourceMemory(xml ? KI_TRUE : KI_FALSE);
    auto *copy = static_cast<char *>(KiAllocate(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    EXPECT_EQ(KvKVADataSourceMemorySetBuffer(source, copy, KtNat32(bytes.size())), 0u);
    return source;
  }
  GridMesh m_;
};

// A procedural of a class of the test's own comes back with its class and
// the data the class wrote, from either archive form and the legacy
// stream; under a name no class has, it comes back without one.
TEST_F(PrimProxyTest, ProceduralsKeepTheirClassAndData) {
  KtProceduralClass *c = NumberClass("t:number");
  KtPrim p = KiPrimitiveCreateProcedural(c, new KtNat32(4242));
  ASSERT_NE(p, nullptr);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const std::string bytes = Write(p, xml);
    if (xml) {
      EXPECT_EQ(Lint(bytes), "");
      EXPECT_NE(bytes.find("name=\"t:number\""), std::string::npos) << bytes;
      EXPECT_NE(bytes.find("<NoProp"), std::string::npos);
    }
    KtStatus status = 1;
    KtPrim back = Read(bytes, xml, &status);
    ASSERT_EQ(status, 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(back)), KI_PRIM_KIND_PROCEDURAL);
    EXPECT_EQ(ClassOf(back), c);
    EXPECT_EQ(NumberOf(back), 4242u);
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  }
  EXPECT_EQ(g_counts.destroys, 2);
  {
    SCOPED_TRACE("legacy stream");
    constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    ASSERT_EQ(KiDataObjectWrite(kPrimRef, &p, w), 0u);
    const auto *stored = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
    std::vector<unsigned char> image(stored, stored + KvStreamLength(w));
    KiStreamClose(w, KI_TRUE);
    _KtStream *r = KiStreamOpenMemory(image.data(), KtNat32(image.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    KtPrim back = nullptr;
    EXPECT_EQ(KiDataObjectRead(kPrimRef, &back, r), 0u);
    KiStreamClose(r, KI_FALSE);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ClassOf(back), c);
    EXPECT_EQ(NumberOf(back), 4242u);
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
    EXPECT_EQ(g_counts.destroys, 3);
  }
  const std::string bytes = Write(p, false);
  ASSERT_EQ(KiProceduralClassSetName(c, "t:renamed"), 0u);
  KtStatus status = 1;
  KtPrim back = Read(bytes, false, &status);
  EXPECT_EQ(status, 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ClassOf(back), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(g_counts.destroys, 4);
  KiProceduralClassDestroy(c);
}

// A "ProcClass" inside a primitive whose stored properties hold no class
// is refused; the read fails and nothing is left behind.
TEST_F(PrimProxyTest, AClassWhereNoneIsStoredIsRefused) {
  KtProceduralClass *c = NumberClass("t:number");
  std::string xml = Write(m_.prim, true);
  const size_t at = xml.find("<PrimProps>");
  ASSERT_NE(at, std::string::npos);
  xml.insert(at + std::strlen("<PrimProps>"),
             "<ProcClass name=\"t:number\"><KtNat32><![CDATA[\n5\n]]></KtNat32></ProcClass>");
  KtStatus status = 0;
  KtPrim back = Read(xml, true, &status);
  EXPECT_TRUE(KI_FAILED(status));
  if (back) {
    EXPECT_EQ(ClassOf(back), nullptr);
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  }
  EXPECT_EQ(g_counts.reads, 0);
  KiProceduralClassDestroy(c);
}

// The deferred form wraps the caller's primitive for the write only: it is
// left as it was, and the wrapping is reported once each way. Read back,
// the element form gives a proxy; with the embedded form the legacy object
// holds what the proxy stands for.
TEST_F(PrimProxyTest, DeferredWritesWrapThePrimitiveForTheWriteOnly) {
  const std::vector<unsigned char> before = velum_test::Snapshot(m_.prim);
  const std::vector<double> shape = ShapeDoubles(m_.prim, 0);
  const KtNat32 flags = KiPrimitiveGetFlags(m_.prim);
  for (KtNat32 mode : {KI_GEOMETRY_WRITE_DEFERRED, KI_GEOMETRY_WRITE_DEFERRED | KI_GEOMETRY_WRITE_EMBEDDED}) {
    for (bool xml : {false, true}) {
      SCOPED_TRACE(std::string(xml ? "XML" : "binary") + " mode " + std::to_string(mode));
      SetMode(mode);
      velum_test::DiagnosticRecorder seen;
      const std::string bytes = Write(m_.prim, xml);
      const auto wrapped = seen.With(KI_GEOMETRY_MSG_PROXY_WRAPPED), unwrapped = seen.With(KI_GEOMETRY_MSG_PROXY_UNWRAPPED);
      ASSERT_EQ(wrapped.size(), 1u);
      ASSERT_EQ(unwrapped.size(), 1u);
      ASSERT_EQ(wrapped[0].cells.size(), 2u);
      EXPECT_EQ(wrapped[0].cells[0].value.ptr, m_.prim);
      EXPECT_EQ(unwrapped[0].cells[0].value.ptr, wrapped[0].cells[1].value.ptr);
      EXPECT_EQ(wrapped[0].status & KI_SEVERITY_INFO, KI_SEVERITY_INFO);
      EXPECT_EQ(velum_test::Snapshot(m_.prim), before);
      EXPECT_EQ(KiPrimitiveGetFlags(m_.prim), flags);
      if (xml) {
        EXPECT_EQ(Lint(bytes), "");
      }
      SetMode(KI_GEOMETRY_WRITE_ELEMENTS);
      KtStatus status = 1;
      KtPrim back = Read(bytes, xml, &status);
      ASSERT_EQ(status, 0u);
      ASSERT_NE(back, nullptr);
      const bool proxy = !(mode & KI_GEOMETRY_WRITE_EMBEDDED);
      EXPECT_EQ(KvPrimitiveIsProxy(back), proxy ? KI_TRUE : KI_FALSE);
      KtPrimRef real = proxy ? KvPrimitiveProxyGetPrimitive(back) : KiPrimitiveReferenceCreate(back);
      ASSERT_NE(real, nullptr);
      ASSERT_NE(real->primitive, nullptr);
      EXPECT_EQ(real->next, real);
      EXPECT_EQ(ShapeDoubles(real->primitive, 0), shape);
      EXPECT_EQ(KiPrimitiveReferenceDestroy(real, 0), 0u);
      EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
    }
  }
}

// A binary proxy keeps only where its contents are: the bounds read with
// it answer before any load, and what it stands for is read the first time
// it is asked for, once. From XML it is read with the proxy.
TEST_F(PrimProxyTest, BinaryProxiesLoadOnDemandOnceAndXmlOnesAtOnce) {
  KtProceduralClass *c = NumberClass("t:number");
  KtPrim inner = KiPrimitiveCreateProcedural(c, new KtNat32(99));
  const std::vector<float> box = {-1, 0, 0.5f, 2, 2, 2.5f};
  ASSERT_EQ(KiPrimitiveSetBounds(inner, box.data()), 0u);
  SetMode(KI_GEOMETRY_WRITE_DEFERRED);
  for (bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    g_counts = {};
    KcDataSource *source = Source(Write(inner, xml), xml);
    _KtKVAObject got{};
    ASSERT_EQ(KvKVARead(source, &got), 0u);
    KvKVADestroyDataSource(source);  // a deferred proxy holds it
    auto back = static_cast<KtPrim>(got.object);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(KvPrimitiveIsProxy(back), KI_TRUE);
    EXPECT_EQ(g_counts.reads, xml ? 1 : 0);
    EXPECT_EQ(Bounds(back), box);
    EXPECT_EQ(g_counts.reads, xml ? 1 : 0);
    KtPrimRef loaded = KvPrimitiveProxyGetPrimitive(back);
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(loaded->primitive, nullptr);
    EXPECT_EQ(NumberOf(loaded->primitive), 99u);
    KtPrimRef again = KvPrimitiveProxyGetPrimitive(back), expanded = KiPrimitiveExpand(back, nullptr, 0);
    ASSERT_NE(again, nullptr);
    ASSERT_NE(expanded, nullptr);
    EXPECT_EQ(again->primitive, loaded->primitive);
    EXPECT_EQ(expanded->primitive, loaded->primitive);
    EXPECT_EQ(g_counts.reads, 1);
    for (KtPrimRef l : {loaded, again, expanded}) KiPrimitiveReferenceDestroy(l, 0);
    EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
    EXPECT_EQ(g_counts.destroys, 1);
  }
  EXPECT_EQ(KiPrimitiveDestroy(inner), 0u);
  KiProceduralClassDestroy(c);
}

// Copies share the proxy's data: whichever goes first, the other still
// reaches the primitive, which goes with the last of them. Only proxies
// answer as proxies.
TEST_F(PrimProxyTest, CopiesShareWhatTheyStandFor) {
  KtProceduralClass *c = NumberClass("t:number");
  for (bool copy_first : {false, true}) {
    SCOPED_TRACE(copy_first);
    g_counts = {};
    KtPrim inner = KiPrimitiveCreateProcedural(c, new KtNat32(7));
    KtPrim proxy = KvPrimitiveCreateProxy(inner);
    ASSERT_NE(proxy, nullptr);
    EXPECT_NE(KiPrimitiveGetFlags(proxy) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL, 0u);
    KtPrim copy = KiPrimitiveCopy(proxy, nullptr);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KvPrimitiveIsProxy(copy), KI_TRUE);
    KtPrim gone = copy_first ? copy : proxy, kept = copy_first ? proxy : copy;
    EXPECT_EQ(KiPrimitiveDestroy(gone), 0u);
    EXPECT_EQ(g_counts.destroys, 0);
    KtPrimRef real = KvPrimitiveProxyGetPrimitive(kept);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->primitive, inner);
    EXPECT_EQ(NumberOf(real->primitive), 7u);
    KiPrimitiveReferenceDestroy(real, 0);
    EXPECT_EQ(KiPrimitiveDestroy(kept), 0u);
    EXPECT_EQ(g_counts.destroys, 1);
  }
  KtPrim other = KiPrimitiveCreateProcedural(c, nullptr);
  EXPECT_EQ(KvPrimitiveIsProxy(other), KI_FALSE);
  EXPECT_EQ(KvPrimitiveIsProxy(m_.prim), KI_FALSE);
  EXPECT_EQ(KvPrimitiveIsProxy(nullptr), KI_FALSE);
  EXPECT_EQ(KvPrimitiveProxyGetPrimitive(other), nullptr);
  // Detaching hands the primitive over: the proxy goes without it.
  KtPrim proxy = KvPrimitiveCreateProxy(other);
  KtPrimRef mine = KvPrimitiveProxyDetachPrimitive(proxy);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->primitive, other);
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(mine, 1), 0u);
  KiProceduralClassDestroy(c);
}

// Without the archive module a proxy's last copy still destroys what it
// stands for.
class PrimProxyAloneTest : public velum_test::GeometryTest {};

TEST_F(PrimProxyAloneTest, ProxiesReleaseTheirPrimitivesWithoutTheArchive) {
  g_counts = {};
  KtProceduralClass *c = NumberClass("t:number");
  KtPrim proxy = KvPrimitiveCreateProxy(KiPrimitiveCreateProcedural(c, new KtNat32(1)));
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(proxy), 0u);
  EXPECT_EQ(g_counts.destroys, 1);
  KiProceduralClassDestroy(c);
}

// ---- a mesh that a mesh file made ----

std::vector<unsigned char> g_mesh_file;
size_t g_mesh_at = 0;

KtStatus MeshOut(KtNat32 count, const void *bytes) {
  g_mesh_file.insert(g_mesh_file.end(), static_cast<const unsigned char *>(bytes),
                     static_cast<const unsigned char *>(bytes) + count);
  return 0;
}
KtStatus MeshIn(KtNat32 *count, void *destination) {
  if (g_mesh_file.size() - g_mesh_at < *count) return KI_STATUS_FAIL;
  std::memcpy(destination, g_mesh_file.data() + g_mesh_at, *count);
  g_mesh_at += *count;
  return 0;
}

class PrimMeshFileTest : public PrimArchiveTest {
 protected:
  void InstallModules() override {
    PrimArchiveTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryMeshIO), 0u);
  }
};

// The mesh module lays out what it reads its own way; the element form and
// the embedded form carry that layout's rings unchanged.
TEST_F(PrimMeshFileTest, AMeshFromAMeshFileKeepsItsRings) {
  GridMesh m = velum_test::MakeGrid(velum_test::GridContents());
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_WRITER, reinterpret_cast<void *>(&MeshOut)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&MeshIn)), 0u);
  KtPrimRef list = KiPrimitiveReferenceCreate(m.prim);
  const KtNat32 ids[] = {KI_PROP_PRIM_FLAGS, KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_NEXT,
                         KI_PROP_POLY_NEXT};
  g_mesh_file.clear();
  g_mesh_at = 0;
  ASSERT_EQ(KiMeshSave(list, KtInt32(std::size(ids)), ids), 0u);
  KtPrimRef loaded = KiMeshLoad();
  ASSERT_NE(loaded, nullptr);
  KtPrim file_mesh = loaded->primitive;
  ASSERT_NE(file_mesh, nullptr);
  const std::vector<double> shape = ShapeDoubles(file_mesh, 0), grid = ShapeDoubles(m.prim, 0);
  ASSERT_EQ(shape[0], 9.0);
  ASSERT_EQ(shape[1], 4.0);
  EXPECT_EQ(std::vector<double>(shape.begin() + 3, shape.begin() + 9),
            std::vector<double>(grid.begin() + 3, grid.begin() + 9));  // the first vertex's position and normal
  for (KtNat32 mode : {KI_GEOMETRY_WRITE_ELEMENTS, KI_GEOMETRY_WRITE_EMBEDDED})
    for (bool xml : {false, true}) {
      SCOPED_TRACE(std::string(xml ? "XML" : "binary") + " mode " + std::to_string(mode));
      SetMode(mode);
      KtStatus status = 1;
      KtPrim back = Read(Write(file_mesh, xml), xml, &status);
      ASSERT_EQ(status, 0u);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(ShapeDoubles(back, 0), shape);
      EXPECT_EQ(KiContentsGetId(KiPrimitiveGetContents(back)), KiContentsGetId(KiPrimitiveGetContents(file_mesh)));
      EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
    }
  EXPECT_EQ(KiPrimitiveReferenceDestroy(loaded, 1), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_WRITER, nullptr), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_READER, nullptr), 0u);
}

}  // namespace
