// Primitives in the legacy object stream: the stored header words as the
// format lays them out (flags, mask word count 4, four masks of four
// words), a round trip of a meshed grid with edges, normals, coverts and
// texture coordinates, a declared polygon property of each data type, and
// stored words that must be refused (a mask count past four, a mask naming
// an undeclared property, a bulk array of the wrong length, a sweep of
// hostile values under valid checksums) without a crash.
#include <random>
#include <unordered_set>
#include <vector>

#include "geometry/model/io/io_private.h"
#include "geometry/model/mesh_fixture.h"
#include "ki/data_object.h"
#include "ki/geometry_ids.h"
#include "ki/io_manager.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "support/allocation_failure.h"
#include "support/stream_image.h"
#include "system/memory/allocation_failure.h"

namespace {

using velum_test::Cell;
using velum_test::GridMesh;
using velum_test::StreamImage;
using Bytes = std::vector<unsigned char>;

constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;

// The read's made-record set answers as a plain set of addresses: runs in
// one page, neighbouring bytes, unaligned addresses, pages far apart and
// random addresses, and erasures that empty a page.
TEST(PrimMadeSet, AnswersAsASetOfAddresses) {
  std::mt19937_64 random(7);
  std::vector<uintptr_t> pool;
  for (uintptr_t page : {uintptr_t(0x10000), uintptr_t(0x11000), uintptr_t(0x7ff000), uintptr_t(1) << 40})
    for (uintptr_t offset = 0; offset < 4096; offset += 8) pool.push_back(page + offset);
  for (int i = 0; i < 3000; ++i) pool.push_back(uintptr_t(random() & (i % 2 ? 0xFFFFFFFFF8ull : 0xFFFFFFFFFFull)) | 8);
  for (uintptr_t odd : {uintptr_t(1), uintptr_t(3), uintptr_t(0x10001), uintptr_t(0x10007), uintptr_t(0x11004)}) pool.push_back(odd);
  KvPgAddressSet set;
  std::unordered_set<uintptr_t> model;
  EXPECT_FALSE(set.contains(nullptr));
  set.insert(nullptr);
  set.erase(nullptr);
  for (int step = 0; step < 40000; ++step) {
    const uintptr_t a = pool[random() % pool.size()];
    void *p = reinterpret_cast<void *>(a);
    if (random() % 3) {
      set.insert(p);
      model.insert(a);
    } else {
      set.erase(p);
      model.erase(a);
    }
    const uintptr_t probe = pool[random() % pool.size()];
    ASSERT_EQ(set.contains(reinterpret_cast<void *>(probe)), model.count(probe) == 1) << std::hex << probe;
  }
  for (uintptr_t a : pool) ASSERT_EQ(set.contains(reinterpret_cast<void *>(a)), model.count(a) == 1) << std::hex << a;
  EXPECT_FALSE(set.contains(nullptr));
}

class PrimStreamTest : public velum_test::GeometryTest {
 protected:
  void InstallModules() override {
    GeometryTest::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryObject), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryIOManager), 0u);
  }
  static StreamImage Write(KtPrim p) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    EXPECT_EQ(KiDataObjectWrite(kPrimRef, &p, w), 0u);
    StreamImage im = StreamImage::Of(w);
    KiStreamClose(w, KI_TRUE);
    return im;
  }
  static KtPrim Read(Bytes bytes, KtStatus *status) {
    _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    KtPrim p = nullptr;
    *status = KiDataObjectRead(kPrimRef, &p, r);
    KiStreamClose(r, KI_FALSE);
    return p;
  }
  // A damaged image's read fails, gives no primitive and leaves no block
  // behind; `at` names the damage in a failure.
  static void ExpectRefusedKeepingNothing(const StreamImage &bad, size_t at) {
    const int64_t live = kv_mm_heap_blocks_live();
    KtStatus status = 0;
    KtPrim p = Read(bad.stored, &status);
    EXPECT_TRUE(KI_FAILED(status)) << at;
    EXPECT_EQ(p, nullptr) << at;
    if (p) KiPrimitiveDestroy(p);
    EXPECT_EQ(kv_mm_heap_blocks_live(), live) << at;
  }
  // Where the stored header starts: the first nat32 object after the
  // primitive's type, length and reference words.
  static size_t HeaderAt(const StreamImage &im) {
    for (size_t at = im.body; at + 12 <= im.stored.size(); at += 4)
      if (im.Word(at) == KI_DATA_OBJECT_NAT32 && im.Word(at + 12) == KI_DATA_OBJECT_NAT32 && im.Word(at + 16) == 4)
      return at;
    return 0;
  }
  static std::vector<KtFloat> Floats(KtPrim p, void *v, KtNat32 id, int n) {
    KtData c{};
    KiVertexGetProperty(p, static_cast<KtVert>(v), id, &c);
    const auto *f = static_cast<const KtFloat *>(c.value.ptr);
    return f ? std::vector<KtFloat>(f, f + n) : std::vector<KtFloat>{};
  }
};

KtContents StreamedGridContents() {
  const KtNat32 ids[] = {KI_PROP_VERT_TEXTURE};
  return KiContentsUnion(velum_test::GridContents(), 1, ids);
}

GridMesh TexturedGrid() {
  GridMesh m = velum_test::MakeGrid(StreamedGridContents());
  for (size_t i = 0; i < m.verts.size(); ++i) {
    const KtFloat uv[2] = {KtFloat(i) * 0.5f, 1.0f - KtFloat(i) * 0.125f}, n[3] = {0, KtFloat(i % 2), 1};
    KtData a = Cell(const_cast<KtFloat *>(uv)), b = Cell(const_cast<KtFloat *>(n));
    EXPECT_EQ(KiVertexSetProperty(m.prim, m.verts[i], KI_PROP_VERT_TEXTURE, &a), 0u);
    EXPECT_EQ(KiVertexSetProperty(m.prim, m.verts[i], KI_PROP_VERT_NORMAL, &b), 0u);
  }
  velum_test::SetLinks(m.prim, m.verts[4], 1029, m.verts[0]);  // vertex 4 split off vertex 0
  return m;
}

// {2 flags} {2 4} then per kind four {2 mask word}: each a nat32 object
// (type 2, value, checksum), in the order primitive, polygon, edge, vertex.
TEST_F(PrimStreamTest, HeaderWordsFollowTheLayout) {
  GridMesh m = TexturedGrid();
  const StreamImage im = Write(m.prim);
  const size_t at = HeaderAt(im);
  ASSERT_GT(at, 0u);
  EXPECT_EQ(im.Word(at + 4), KiPrimitiveGetFlags(m.prim) & ~KtNat32(KI_PRIM_FLAG_RETAINED));
  EXPECT_EQ(im.Word(at + 12), KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(im.Word(at + 16), 4u) << "mask word count";
  // Vertex mask: world (1), next (2), covert (5), normal (6), texcoords (10).
  const size_t vertex_word0 = at + 28 + 12 * 12;
  EXPECT_EQ(im.Word(vertex_word0 - 4), KI_DATA_OBJECT_NAT32);
  const KtNat32 mask = im.Word(vertex_word0);
  for (int bit : {1, 2, 5, 6, 10}) EXPECT_TRUE(mask >> bit & 1u) << bit;
  // Primitive mask word 0 holds "polys" (262), "verts" (266), "edges" (268).
  EXPECT_EQ(im.Word(at + 24), KI_DATA_OBJECT_NAT32);
  const KtNat32 prim0 = im.Word(at + 28);
  for (int bit : {6, 10, 12}) EXPECT_TRUE(prim0 >> bit & 1u) << bit;
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(PrimStreamTest, MeshRoundTrip) {
  GridMesh m = TexturedGrid();
  const StreamImage im = Write(m.prim);
  KtStatus status = 0;
  KtPrim back = Read(im.stored, &status);
  ASSERT_EQ(status, 0u);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(KiPrimitiveGetFlags(back) & ~KtNat32(KI_PRIM_FLAG_BOUNDS_VALID),
            KiPrimitiveGetFlags(m.prim) & ~KtNat32(KI_PRIM_FLAG_BOUNDS_VALID | KI_PRIM_FLAG_RETAINED));
  const velum_test::Reached a = velum_test::Reach(m.prim), b = velum_test::Reach(back);
  ASSERT_EQ(b.verts.size(), 9u);
  ASSERT_EQ(b.polys.size(), 4u);
  ASSERT_EQ(b.edges.size(), a.edges.size());
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(Floats(back, b.verts[i], KI_PROP_VERT_WORLD, 3), Floats(m.prim, a.verts[i], KI_PROP_VERT_WORLD, 3)) << i;
    EXPECT_EQ(Floats(back, b.verts[i], KI_PROP_VERT_NORMAL, 3), Floats(m.prim, a.verts[i], KI_PROP_VERT_NORMAL, 3)) << i;
    EXPECT_EQ(Floats(back, b.verts[i], KI_PROP_VERT_TEXTURE, 2), Floats(m.prim, a.verts[i], KI_PROP_VERT_TEXTURE, 2)) << i;
  }
  EXPECT_EQ(velum_test::RecordLink(back, b.verts[4], 1029), b.verts[0]) << "the covert pair";
  EXPECT_EQ(velum_test::RecordLink(back, b.verts[3], 1029), b.verts[3]) << "others are their own";
  // Corners name the same vertices by ring position, and edges start at corners of their polygons.
  auto index_in = [](const std::vector<void *> &v, void *x) { return std::find(v.begin(), v.end(), x) - v.begin(); };
  for (size_t q = 0; q < 4; ++q) {
    auto *ra = static_cast<KtVref>(velum_test::RecordLink(m.prim, a.polys[q], KI_PROP_POLY_VREFS));
    auto *rb = static_cast<KtVref>(velum_test::RecordLink(back, b.polys[q], KI_PROP_POLY_VREFS));
    for (int k = 0; k < 4; ++k, ra = ra->next, rb = rb->next)
      EXPECT_EQ(index_in(b.verts, rb->vertex), index_in(a.verts, ra->vertex)) << q << "," << k;
    EXPECT_EQ(rb, static_cast<KtVref>(velum_test::RecordLink(back, b.polys[q], KI_PROP_POLY_VREFS))) << "ring closes";
    EXPECT_EQ(velum_test::RecordLink(back, b.polys[q], 513), back);
  }
  for (size_t e = 0; e < b.edges.size(); ++e) {
    auto *ca = static_cast<KtVref>(velum_test::RecordLink(m.prim, a.edges[e], 771));
    auto *cb = static_cast<KtVref>(velum_test::RecordLink(back, b.edges[e], 771));
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(index_in(b.verts, cb->vertex), index_in(a.verts, ca->vertex)) << e;
    for (int side = 0; side < 2; ++side) {
      EXPECT_EQ(index_in(b.polys, velum_test::RecordLink(back, b.edges[e], 772, side)),
                index_in(a.polys, velum_test::RecordLink(m.prim, a.edges[e], 772, side)));
      EXPECT_EQ(index_in(b.edges, velum_test::RecordLink(back, b.edges[e], 775, side)),
                index_in(a.edges, velum_test::RecordLink(m.prim, a.edges[e], 775, side)));
    }
  }
  EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(PrimStreamTest, EdgesFilteredOutClearTheEdgeFlag) {
  GridMesh m = TexturedGrid();
  KiPrimitiveSetFlags(m.prim, KiPrimitiveGetFlags(m.prim) | KI_PRIM_FLAG_EDGES);
  const KtNat32 drop[] = {KI_PROP_PRIM_EDGES};
  KtContents filter = KiContentsSubtract(KiPrimitiveGetContents(m.prim), 1, drop);
  ASSERT_NE(filter, nullptr);
  KtData cell = Cell(filter);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &cell), 0u);
  const StreamImage im = Write(m.prim);
  cell.value.ptr = nullptr;
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &cell), 0u);
  EXPECT_EQ(im.Word(HeaderAt(im) + 4) & KI_PRIM_FLAG_EDGES, 0u);
  KtStatus status = 0;
  KtPrim back = Read(im.stored, &status);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(velum_test::Reach(back).polys.size(), 4u);
  EXPECT_EQ(velum_test::Corners(back), velum_test::Corners(m.prim)) << "rings read whole from their vertex arrays";
  EXPECT_EQ(velum_test::RecordLink(back, nullptr, KI_PROP_PRIM_EDGES), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// Stored words changed under a valid checksum: each read fails and leaves nothing behind to crash on.
TEST_F(PrimStreamTest, CorruptHeadersAreRefused) {
  GridMesh m = TexturedGrid();
  const StreamImage im = Write(m.prim);
  const size_t at = HeaderAt(im);
  struct Case {
    const char *what;
    size_t word;
    KtNat32 value;
  } cases[] = {
      {"mask count past four", at + 16, 5},
      {"mask count huge", at + 16, 0xFFFFFFFFu},
      {"undeclared vertex property", at + 28 + 12 * 12 + 12, 0x80000000u},  // vertex index 63
      {"undeclared primitive property", at + 28 + 12 * 3, 0x40000000u},     // primitive index 126
  };
  for (const Case &k : cases) {
    StreamImage bad = im;
    bad.SetWord(k.word, k.value);
    bad.FixChecksum(k.word - 4, k.word + 4);
    KtStatus status = 0;
    KtPrim p = Read(bad.stored, &status);
    EXPECT_TRUE(KI_FAILED(status)) << k.what;
    EXPECT_EQ(p, nullptr) << k.what;
  }
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// The bulk positions and normals must cover the vertex list exactly: a
// vertex mask without "normal" makes the stored 9 x 6 floats one array too long.
TEST_F(PrimStreamTest, BulkArrayOfTheWrongLengthIsRefused) {
  GridMesh m = TexturedGrid();
  const StreamImage im = Write(m.prim);
  const size_t vertex_word0 = HeaderAt(im) + 28 + 12 * 12;
  StreamImage bad = im;
  bad.SetWord(vertex_word0, im.Word(vertex_word0) & ~(1u << 6));
  bad.FixChecksum(vertex_word0 - 4, vertex_word0 + 4);
  KtStatus status = 0;
  KtPrim p = Read(bad.stored, &status);
  EXPECT_TRUE(KI_FAILED(status));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

TEST_F(PrimStreamTest, InterfaceNeedsAnOpenHandle) {
  EXPECT_EQ(KiPrimitiveWrite(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveRead(nullptr), nullptr);
}

}  // namespace

namespace {

// Whether the checksum word at checksum_at covers the bytes from start.
bool ChecksumCovers(const StreamImage &im, size_t start, size_t checksum_at) {
  if (checksum_at + 4 > im.stored.size()) return false;
  StreamImage copy = im;
  copy.FixChecksum(start, checksum_at);
  return copy.Word(checksum_at) == im.Word(checksum_at);
}

// Every stored number (a value object under its own checksum) and every
// array header and element word changed to hostile values, the checksum
// made valid again: no read may crash, leak or hand out a primitive whose
// rings do not close.
TEST_F(PrimStreamTest, CorruptPayloadsUnderValidChecksumsReadSafely) {
  GridMesh m = TexturedGrid();
  const StreamImage im = Write(m.prim);
  const KtNat32 hostile[] = {0, 1, 2, 3, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x1020004u, 0x20003u};
  size_t tried = 0, refused = 0;
  auto attempt = [&](StreamImage bad) {
    KtStatus status = 0;
    KtPrim p = Read(bad.stored, &status);
    ++tried;
    if (!p) {
      ++refused;
      return;
    }
    const velum_test::Reached r = velum_test::Reach(p);  // bounded walks: a ring that never closes shows as 10000
    EXPECT_LT(r.verts.size(), 10000u);
    EXPECT_LT(r.polys.size(), 10000u);
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  };
  for (size_t at = im.body; at + 12 <= im.stored.size(); at += 4) {
    const KtNat32 type = im.Word(at);
    if ((type == KI_DATA_OBJECT_NAT32 || type == KI_DATA_OBJECT_FLOAT) && ChecksumCovers(im, at, at + 8)) {
      for (KtNat32 v : hostile) {
        StreamImage bad = im;
        bad.SetWord(at + 4, v);
        bad.FixChecksum(at, at + 8);
        attempt(bad);
      }
    } else if (type == KI_DATA_OBJECT_ARRAY) {
      const size_t end = at + 8 + im.Word(at + 4);
      if (!ChecksumCovers(im, at, end)) continue;
      for (size_t word = at + 8; word < end && word < at + 40; word += 4)
        for (KtNat32 v : hostile) {
          StreamImage bad = im;
          bad.SetWord(word, v);
          bad.FixChecksum(at, end);
          attempt(bad);
        }
    }
  }
  EXPECT_GT(tried, 500u) << "the sweep reached the stored numbers";
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

}  // namespace

namespace {

// A declared polygon property of each data type with a standard stored
// form, set on every polygon to values that fill its bytes, comes back byte
// for byte (strings by their text).
TEST_F(PrimStreamTest, DeclaredPropertiesOfEachTypeRoundTrip) {
  const struct {
    const char *name;
    KtNat32 type, count, bytes;
  } kinds[] = {
      {"t_int32", KI_TYPE_INT32, 1, 4},    {"t_nat32", KI_TYPE_NAT32, 2, 8},   {"t_bits", KI_TYPE_BITFIELD, 1, 4},
      {"t_bool", KI_TYPE_BOOLEAN, 1, 4},   {"t_enum", KI_TYPE_ENUM, 1, 4},     {"t_float", KI_TYPE_FLOAT, 1, 4},
      {"t_floats", KI_TYPE_FLOAT, 5, 20},  {"t_double", KI_TYPE_DOUBLE, 2, 16}, {"t_colour", KI_TYPE_COLOUR, 1, 12},
      {"t_vector", KI_TYPE_VECTOR, 2, 24}, {"t_int16", KI_TYPE_INT16, 3, 6},   {"t_nat16", KI_TYPE_NAT16, 1, 2},
  };
  std::vector<KtNat32> ids;
  for (const auto &k : kinds) {
    const KtNat32 id = KiPolygonDeclareProperty(k.name, k.type, k.count);
    ASSERT_NE(id, 0u) << k.name;
    ids.push_back(id);
  }
  const KtNat32 text_id = KiPolygonDeclareProperty("t_string", KI_TYPE_STRING, 1);
  ASSERT_NE(text_id, 0u);
  GridMesh m = TexturedGrid();
  std::vector<KtNat32> all = ids;
  all.push_back(text_id);
  ASSERT_EQ(KiPrimitiveSetContents(m.prim, KiContentsUnion(KiPrimitiveGetContents(m.prim), KtNat32(all.size()), all.data())), 0u);
  const velum_test::Reached a = velum_test::Reach(m.prim);
  ASSERT_EQ(a.polys.size(), 4u);
  auto bytes_of = [](KtPrim p, void *poly, KtNat32 id, KtNat32 n) {
    KtData c{};
    KiPolygonGetProperty(p, static_cast<KtPoly>(poly), id, &c);
    const auto *b = static_cast<const unsigned char *>(c.value.ptr);
    return b ? std::vector<unsigned char>(b, b + n) : std::vector<unsigned char>{};
  };
  char text[4][8] = {"zero", "one", "two", "three"};
  for (size_t q = 0; q < 4; ++q) {
    for (size_t i = 0; i < ids.size(); ++i) {
      unsigned char value[24];
      for (KtNat32 b = 0; b < kinds[i].bytes; ++b) value[b] = static_cast<unsigned char>(0x11 * (q + 1) + 7 * b + i);
      if (kinds[i].type == KI_TYPE_FLOAT || kinds[i].type == KI_TYPE_COLOUR || kinds[i].type == KI_TYPE_VECTOR)
        for (KtNat32 f = 0; f < kinds[i].bytes / 4; ++f) {
          const KtFloat x = KtFloat(q) + 0.25f * KtFloat(f + i);  // floats that are numbers
          std::memcpy(value + 4 * f, &x, 4);
        }
      if (kinds[i].type == KI_TYPE_DOUBLE)
        for (KtNat32 f = 0; f < 2; ++f) {
          const KtDouble x = double(q) / 3 + f;
          std::memcpy(value + 8 * f, &x, 8);
        }
      KtData cell = Cell(value);
      ASSERT_EQ(KiPolygonSetProperty(m.prim, static_cast<KtPoly>(a.polys[q]), ids[i], &cell), 0u) << kinds[i].name;
    }
    char *t = text[q];
    KtData cell = Cell(&t);
    ASSERT_EQ(KiPolygonSetProperty(m.prim, static_cast<KtPoly>(a.polys[q]), text_id, &cell), 0u);
  }
  const StreamImage im = Write(m.prim);
  KtStatus status = 0;
  KtPrim back = Read(im.stored, &status);
  ASSERT_EQ(status, 0u);
  ASSERT_NE(back, nullptr);
  const velum_test::Reached b = velum_test::Reach(back);
  ASSERT_EQ(b.polys.size(), 4u);
  for (size_t q = 0; q < 4; ++q) {
    for (size_t i = 0; i < ids.size(); ++i)
      EXPECT_EQ(bytes_of(back, b.polys[q], ids[i], kinds[i].bytes), bytes_of(m.prim, a.polys[q], ids[i], kinds[i].bytes))
          << kinds[i].name << " of polygon " << q;
    KtData c{};
    KiPolygonGetProperty(back, static_cast<KtPoly>(b.polys[q]), text_id, &c);
    char *read = c.value.ptr ? *static_cast<char **>(c.value.ptr) : nullptr;
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(read, text[q]);
    KiDeallocate(read);  // the record took the read string over
    char *none = nullptr;
    KtData clear = Cell(&none);
    KiPolygonSetProperty(back, static_cast<KtPoly>(b.polys[q]), text_id, &clear);
  }
  EXPECT_EQ(KiPrimitiveDestroy(back), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// A float array value whose own checksum is wrong fails the read after its
// elements were decoded: the read fails, hands out nothing, and what the
// array held is freed (the sanitizer build's leak check proves it).
TEST_F(PrimStreamTest, AFloatArrayWithABadChecksumFailsAndFreesItsElements) {
  const KtNat32 id = KiPolygonDeclareProperty("t_five_floats", KI_TYPE_FLOAT, 5);
  ASSERT_NE(id, 0u);
  GridMesh m = TexturedGrid();
  ASSERT_EQ(KiPrimitiveSetContents(m.prim, KiContentsUnion(KiPrimitiveGetContents(m.prim), 1, &id)), 0u);
  const StreamImage im = Write(m.prim);
  size_t broken = 0;
  for (size_t at = im.body; at + 12 <= im.stored.size(); at += 4) {
    if (im.Word(at) != KI_DATA_OBJECT_ARRAY || im.Word(at + 8) != KI_DATA_OBJECT_FLOAT) continue;
    const size_t end = at + 8 + im.Word(at + 4);
    if (!ChecksumCovers(im, at, end)) continue;
    StreamImage bad = im;
    bad.SetWord(end, im.Word(end) ^ 0x10u);
    KtStatus status = 0;
    KtPrim p = Read(bad.stored, &status);
    EXPECT_TRUE(KI_FAILED(status)) << at;
    EXPECT_EQ(p, nullptr) << at;
    if (p) KiPrimitiveDestroy(p);
    ++broken;
  }
  EXPECT_GE(broken, 4u) << "one array of five floats per polygon";
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// A four-float value stored as an array of two floats by reference (each
// element its reference word and body, the checksum made valid): the read
// fails before it makes an element, so the objects a later reference could
// name are never made, and none is kept (they leaked before).
TEST_F(PrimStreamTest, AFloatArrayOfElementsByReferenceIsRefusedAndKeepsNothing) {
  const KtNat32 id = KiPolygonDeclareProperty("t_four_floats", KI_TYPE_FLOAT, 4);
  ASSERT_NE(id, 0u);
  GridMesh m = TexturedGrid();
  ASSERT_EQ(KiPrimitiveSetContents(m.prim, KiContentsUnion(KiPrimitiveGetContents(m.prim), 1, &id)), 0u);
  const StreamImage im = Write(m.prim);
  KtStatus status = 0;
  KtPrim warm = Read(im.stored, &status);  // what the first read makes and keeps
  ASSERT_EQ(status, 0u);
  KiPrimitiveDestroy(warm);
  size_t tried = 0;
  for (size_t at = im.body; at + 32 <= im.stored.size(); at += 4) {
    if (im.Word(at) != KI_DATA_OBJECT_ARRAY || im.Word(at + 8) != KI_DATA_OBJECT_FLOAT || im.Word(at + 12) != 4)
      continue;
    const size_t end = at + 8 + im.Word(at + 4);
    if (end != at + 32 || !ChecksumCovers(im, at, end)) continue;
    StreamImage bad = im;
    bad.SetWord(at + 8, KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_FLOAT);
    bad.SetWord(at + 12, 2);  // two elements of eight bytes fill the four floats' sixteen
    bad.SetWord(at + 16, KI_DATA_OBJECT_REF_UNSHARED);
    bad.SetWord(at + 20, im.Word(at + 16));
    bad.SetWord(at + 24, KI_DATA_OBJECT_REF_UNSHARED);
    bad.SetWord(at + 28, im.Word(at + 20));
    bad.FixChecksum(at, end);
    ExpectRefusedKeepingNothing(bad, at);
    ++tried;
  }
  EXPECT_GE(tried, 4u) << "one array of four floats per polygon";
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// The vertex ring's positions and normals stored as floats by reference
// (each element its reference word and body, the checksum made valid): the
// list read refuses the array before it makes an element, so no float of it
// is left behind (an array read for its element kind alone kept them).
TEST_F(PrimStreamTest, VertexValuesOfElementsByReferenceAreRefusedAndKeepNothing) {
  GridMesh m = TexturedGrid();
  const StreamImage im = Write(m.prim);
  KtStatus status = 0;
  KtPrim warm = Read(im.stored, &status);  // what the first read makes and keeps
  ASSERT_EQ(status, 0u);
  KiPrimitiveDestroy(warm);
  size_t tried = 0;
  for (size_t at = im.body; at + 16 <= im.stored.size(); at += 4) {
    const KtNat32 count = im.Word(at + 12);
    if (im.Word(at) != KI_DATA_OBJECT_ARRAY || im.Word(at + 8) != KI_DATA_OBJECT_FLOAT || count < 12 || count % 6)
      continue;
    const size_t end = at + 8 + im.Word(at + 4);
    if (end != at + 16 + 4 * size_t(count) || !ChecksumCovers(im, at, end)) continue;
    StreamImage bad = im;
    bad.SetWord(at + 8, KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_FLOAT);
    bad.SetWord(at + 12, count / 2);  // elements of eight bytes fill the floats' bytes
    for (KtNat32 i = 0; i < count / 2; ++i) {
      bad.SetWord(at + 16 + 8 * i, KI_DATA_OBJECT_REF_UNSHARED);
      bad.SetWord(at + 20 + 8 * i, im.Word(at + 16 + 8 * i));
    }
    bad.FixChecksum(at, end);
    ExpectRefusedKeepingNothing(bad, at);
    ++tried;
  }
  EXPECT_EQ(tried, 1u) << "one array of positions and normals";
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// The other way round: a ring's members stored as plain records where the
// list holds references. The read fails, keeps nothing and frees nothing
// twice.
TEST_F(PrimStreamTest, RingMembersStoredByValueAreRefusedAndKeepNothing) {
  GridMesh m = TexturedGrid();
  const StreamImage im = Write(m.prim);
  size_t tried = 0;
  for (size_t at = im.body; at + 16 <= im.stored.size(); at += 4) {
    if (im.Word(at) != KI_DATA_OBJECT_ARRAY || im.Word(at + 8) != kKvPgVertRef || im.Word(at + 12) < 2) continue;
    const size_t end = at + 8 + im.Word(at + 4);
    if (!ChecksumCovers(im, at, end)) continue;
    StreamImage bad = im;
    bad.SetWord(at + 8, kKvPgVertRef & ~KI_DATA_OBJECT_BY_REFERENCE);
    bad.FixChecksum(at, end);
    ExpectRefusedKeepingNothing(bad, at);
    ++tried;
  }
  EXPECT_GE(tried, 1u);
  EXPECT_EQ(KiPrimitiveDestroy(m.prim), 0u);
}

// A group of two meshes read with each allocation refused in turn: a read
// that lost a corner or a member fails, and one that succeeds holds every
// corner ring and both members (a node that could not be had was skipped
// and the read answered success).
TEST_F(PrimStreamTest, ReadsOutOfMemoryFailInsteadOfSkippingCornersOrMembers) {
  GridMesh a = TexturedGrid(), b = TexturedGrid();
  KtPrim both[] = {a.prim, b.prim};
  KtPrim group = KiPrimitiveCreateGroup(KiPrimitiveListCreate(2, both));
  ASSERT_NE(group, nullptr);
  const Bytes bytes = Write(group).stored;
  const std::vector<std::vector<int>> corners = velum_test::Corners(a.prim);
  ASSERT_EQ(corners.size(), 4u);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtPrim back = nullptr;
    const KtStatus status = run.Armed([&] {
      KtStatus s = 0;
      back = Read(bytes, &s);
      return s;
    });
    if (KI_FAILED(status) || !back) return;
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(back, KI_PROP_PRIM_PREFS, &cell), 0u);
    const std::vector<KtPrim> members = velum_test::Primitives(*static_cast<KtPrimRef *>(cell.value.ptr));
    ASSERT_EQ(members.size(), 2u) << run.point();
    for (KtPrim m : members) EXPECT_EQ(velum_test::Corners(m), corners) << run.point();
    for (KtPrim m : members) KiPrimitiveDestroy(m);
    KiPrimitiveDestroy(back);
  });
  EXPECT_GT(points, 20u);
  KiPrimitiveDestroy(group);
  KiPrimitiveDestroy(a.prim);
  KiPrimitiveDestroy(b.prim);
}

}  // namespace
