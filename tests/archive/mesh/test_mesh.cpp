// Mesh files: round trips in the binary and the text form through the
// geometry model, the stored header layout and the exact text form, a
// file written in the other byte order, damaged files (every truncation,
// impossible counts and indices, a table this engine does not accept,
// records without bytes beyond what the file can hold), saving errors that
// must leave the mesh alone, and the module's controls and call-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ki/diagnostics.h"
#include "geometry/model/mesh_fixture.h"
#include "ki/mesh.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace {
using velum_test::Cell;
using velum_test::RingOf;
using Bytes = std::vector<unsigned char>;
using velum_test::DiagnosticLog;
}  // namespace

namespace {

constexpr KtNat32 kPolyColour = 530;  // a polygon property of three floats
constexpr KtNat32 kEdgeFlags = 770;   // an edge property of one word
constexpr KtNat32 kVertColour = 1028;

// What the model does not declare itself: a polygon colour at a fixed id,
// and the radiosity state as the radiosity module declares it.
void DeclareAll() {
  ASSERT_EQ(KiPolygonDeclareProperty("test:pcolour:530", KI_TYPE_FLOAT, 3), kPolyColour);
  ASSERT_EQ(KiPrimitiveDeclareProperty("kiradios:save_state:315", KI_TYPE_NAT32, 69), 315u);
}

// A field of a record, or of the primitive when record is null, through
// the model's get calls; null when the layout lacks it.
unsigned char *Field(KtPrim p, void *record, KtNat32 id) {
  KtData c{};
  switch (KI_PROP_KIND(id)) {
    case KI_PROP_KIND_VERTEX: KiVertexGetProperty(p, static_cast<KtVert>(record), id, &c); break;
    case KI_PROP_KIND_POLYGON: KiPolygonGetProperty(p, static_cast<KtPoly>(record), id, &c); break;
    case KI_PROP_KIND_EDGE: KiEdgeGetProperty(p, static_cast<KtEdge>(record), id, &c); break;
    default: KiPrimitiveGetProperty(p, id, &c);
  }
  return static_cast<unsigned char *>(c.value.ptr);
}
template <class T>
T &MeshAt(KtPrim p, void *record, KtNat32 id) {
  return *reinterpret_cast<T *>(Field(p, record, id));
}
// Writes a value through the model's set calls.
template <class T>
void Put(KtPrim p, void *record, KtNat32 id, const T *value) {
  KtData c = Cell(const_cast<T *>(value));
  switch (KI_PROP_KIND(id)) {
    case KI_PROP_KIND_VERTEX: KiVertexSetProperty(p, static_cast<KtVert>(record), id, &c); break;
    case KI_PROP_KIND_POLYGON: KiPolygonSetProperty(p, static_cast<KtPoly>(record), id, &c); break;
    case KI_PROP_KIND_EDGE: KiEdgeSetProperty(p, static_cast<KtEdge>(record), id, &c); break;
    default: KiPrimitiveSetProperty(p, id, &c);
  }
}
std::vector<unsigned char *> MeshRing(KtPrim p, KtNat32 list, KtNat32 link) {
  std::vector<unsigned char *> out;
  for (void *r : RingOf(p, list, link)) out.push_back(static_cast<unsigned char *>(r));
  return out;
}
std::vector<float> MeshWorld(KtPrim p, unsigned char *vertex) {
  const float *w = &MeshAt<float>(p, vertex, KI_PROP_VERT_WORLD);
  return {w[0], w[1], w[2]};
}

// Where saved bytes go and loaded bytes come from.
Bytes g_out, g_in;
size_t g_in_at = 0;
int g_writes_left = -1;  // writes before the writer fails; -1 never
KtStatus CaptureWrite(KtNat32 n, const void *bytes) noexcept {
  if (g_writes_left == 0) return KI_STATUS_FAIL;
  if (g_writes_left > 0) --g_writes_left;
  g_out.insert(g_out.end(), static_cast<const unsigned char *>(bytes), static_cast<const unsigned char *>(bytes) + n);
  return 0;
}
KtStatus ReplayRead(KtNat32 *n, void *destination) noexcept {
  if (g_in.size() - g_in_at < *n) return KI_STATUS_FAIL;
  std::memcpy(destination, g_in.data() + g_in_at, *n);
  g_in_at += *n;
  return 0;
}

KtNat32 Le(const Bytes &b, size_t at) {
  return KtNat32(b[at]) | KtNat32(b[at + 1]) << 8 | KtNat32(b[at + 2]) << 16 | KtNat32(b[at + 3]) << 24;
}
void PutLe(Bytes &b, size_t at, KtNat32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A mesh as values: what must survive a round trip.
struct MeshImage {
  KtNat32 flags;
  std::vector<std::vector<float>> world, colour;
  std::vector<KtNat32> edge_flags;
  std::vector<std::vector<int>> corners;
  std::vector<std::vector<float>> poly_colour;
  bool operator==(const MeshImage &) const = default;
};

MeshImage Image(KtPrim p) {
  MeshImage m;
  KtContents c = KiPrimitiveGetContents(p);
  m.flags = KiPrimitiveGetFlags(p);
  auto verts = MeshRing(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  for (unsigned char *v : verts) {
    m.world.push_back(MeshWorld(p, v));
    if (KiContentsFindOffset(c, kVertColour) < 0) continue;
    const float *f = &MeshAt<float>(p, v, kVertColour);
    m.colour.push_back({f[0], f[1], f[2]});
  }
  if (KiContentsFindOffset(c, kEdgeFlags) >= 0)
    for (unsigned char *e : MeshRing(p, KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT))
    m.edge_flags.push_back(MeshAt<KtNat32>(p, e, kEdgeFlags));
  for (unsigned char *poly : MeshRing(p, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT)) {
    std::vector<int> idx;
    KtVref held = MeshAt<KtVref>(p, poly, KI_PROP_POLY_VREFS);  // the last corner; its successor the first
    KtVref first = held ? held->next : nullptr;
    for (KtVref r = first; r; r = r->next == first ? nullptr : r->next)
      idx.push_back(int(std::find(verts.begin(), verts.end(), reinterpret_cast<unsigned char *>(r->vertex)) -
                        verts.begin()));
    m.corners.push_back(idx);
    if (KiContentsFindOffset(c, kPolyColour) < 0) continue;
    const float *f = &MeshAt<float>(p, poly, kPolyColour);
    m.poly_colour.push_back({f[0], f[1], f[2]});
  }
  return m;
}

// The model's names of its flags and world properties, as a file holds them.
constexpr char kFlagsName[] = "kigeom:flags";
constexpr char kWorldName[] = "kigeom:world";

const std::vector<KtNat32> kSavedIds = {258, 1025, kVertColour, 1026, kEdgeFlags, kPolyColour, 516};

// A tetrahedron-like mesh: 4 vertices, 2 polygons (a triangle and a quad), 3 edges.
KtPrim MakeMesh(KtNat32 flags = 0x2043u) {
  const KtNat32 ids[] = {262, 265, 266, 267, 268, 269, 270, 514, 516, 518, kPolyColour,
                         769, kEdgeFlags, 1025, 1026, kVertColour};
  KtPrim p = KiPrimitiveCreate(KiContentsMatch(KtNat32(std::size(ids)), ids), flags);
  auto link = [&](KtNat32 list, KtNat32 next, std::vector<unsigned char *> &es) {
    Put<void *>(p, nullptr, list, reinterpret_cast<void *const *>(&es[0]));
    for (size_t i = 0; i < es.size(); ++i) Put<void *>(p, es[i], next, reinterpret_cast<void *const *>(&es[(i + 1) % es.size()]));
  };
  const float w[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0.1f, 1e-7f, -3.25f}};
  std::vector<unsigned char *> verts, edges, polys;
  for (int i = 0; i < 4; ++i) {
    auto *v = reinterpret_cast<unsigned char *>(KiVertexCreate(p));
    Put(p, v, 1025, w[i]);
    float col[3] = {0.5f * i, 1.0f / 3.0f, -float(i)};
    Put(p, v, kVertColour, col);
    verts.push_back(v);
  }
  for (int i = 0; i < 3; ++i) {
    edges.push_back(reinterpret_cast<unsigned char *>(KiEdgeCreate(p)));
    const KtNat32 f = 0xA0000001u + KtNat32(i);
    Put(p, edges.back(), kEdgeFlags, &f);
  }
  const std::vector<std::vector<int>> corners = {{0, 1, 2}, {3, 2, 1, 0}};
  for (size_t i = 0; i < corners.size(); ++i) {
    auto *poly = reinterpret_cast<unsigned char *>(KiPolygonCreate(p));
    KtVref ring = nullptr;
    for (int v : corners[i]) {
      KtVref r = KiVertexReferenceCreate(reinterpret_cast<KtVert>(verts[size_t(v)]));
      ring = ring ? KiVertexReferenceAppend(ring, r) : r;
    }
    Put(p, poly, 514, &ring);
    float col[3] = {float(i), 0.25f, 7.5f};
    Put(p, poly, kPolyColour, col);
    polys.push_back(poly);
  }
  link(266, 1026, verts);
  link(268, 769, edges);
  link(262, 516, polys);
  for (auto [id, n] : {std::pair<KtNat32, KtInt32>{269, 4}, {270, 3}, {265, 2}}) Put(p, nullptr, id, &n);
  return p;
}

class MeshTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMeshIO), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    DeclareAll();
    DiagnosticLog::Install();
    g_out.clear();
    g_in.clear();
    g_in_at = 0;
    g_writes_left = -1;
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_WRITER, reinterpret_cast<void *>(&CaptureWrite)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&ReplayRead)), 0u);
    mesh_ = MakeMesh();
    list_ = KiPrimitiveReferenceCreate(mesh_);
  }
  void TearDown() override {
    for (KtPrimRef l : loaded_) KiPrimitiveReferenceDestroy(l, 1);
    KiPrimitiveReferenceDestroy(list_, 1);
    list_ = nullptr;
    loaded_.clear();
    EngineTest::TearDown();
  }
  // The engine again from the start, the declarations given in place of the
  // test's own: what a reader elsewhere, declaring otherwise, sees. The
  // saved bytes are kept; the mesh and its list are gone (their properties
  // may be undeclared now).
  void Restart(void (*declare)()) {
    TearDown();
    EngineTest::SetUp();
    declare();
    DiagnosticLog::Install();
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_WRITER, reinterpret_cast<void *>(&CaptureWrite)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&ReplayRead)), 0u);
    mesh_ = nullptr;
    list_ = nullptr;
  }
  static void SetFormat(KtEnum f) {
    KtData cell = kv_cell_enum(f);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_FORMAT, &cell), 0u);
  }
  Bytes Save(KtEnum format = KI_MESH_FORMAT_BINARY, std::vector<KtNat32> ids = kSavedIds) {
    SetFormat(format);
    g_out.clear();
    EXPECT_EQ(KiMeshSave(list_, KtInt32(ids.size()), ids.data()), 0u);
    return g_out;
  }
  // Loads bytes; the meshes read, kept for clean-up.
  std::vector<KtPrim> Load(const Bytes &bytes) {
    g_in = bytes;
    g_in_at = 0;
    KtPrimRef list = KiMeshLoad();
    std::vector<KtPrim> prims;
    if (!list) return prims;
    loaded_.push_back(list);
    KtPrimRef r = list;
    do prims.push_back(r->primitive), r = r->next;
    while (r != list);
    return prims;
  }
  size_t TableEnd(const Bytes &b) const { return 32 + Le(b, 24); }

  KtPrim mesh_ = nullptr;
  KtPrimRef list_ = nullptr;
  std::vector<KtPrimRef> loaded_;
};

// ---- round trips ----

TEST_F(MeshTest, RoundTripKeepsEveryValueInBothForms) {
  for (KtEnum format : {KI_MESH_FORMAT_BINARY, KI_MESH_FORMAT_TEXT}) {
    SCOPED_TRACE(format);
    const Bytes file = Save(format);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file[3], format == KI_MESH_FORMAT_BINARY ? 'B' : 'A');
    auto prims = Load(file);
    for (const auto &d : DiagnosticLog::Entries()) ADD_FAILURE() << d.number << ": " << d.Text(0) << d.Text(2);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_TRUE(Image(prims[0]) == Image(mesh_));
    EXPECT_EQ(Image(prims[0]).edge_flags, (std::vector<KtNat32>{0xA0000001u, 0xA0000002u, 0xA0000003u}));
    EXPECT_TRUE(DiagnosticLog::Entries().empty());
    // Derived properties are made again, not read: bounds and planes.
    KtData cell{};
    KiPrimitiveGetProperty(prims[0], KI_PROP_PRIM_BOUNDS, &cell);
    const float *b = static_cast<float *>(cell.value.ptr);
    EXPECT_EQ(std::vector<float>(b, b + 6), (std::vector<float>{0, 1, 0, 2, -3.25f, 0}));
    auto polys = MeshRing(prims[0], KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT);
    const float *n = &MeshAt<float>(prims[0], polys[0], 518);
    EXPECT_EQ(std::vector<float>(n, n + 3), (std::vector<float>{0, 0, 1}));  // the unit normal
  }
}

// A layout that keeps no counts (the creators' meshes) answers them from
// its rings: every record is saved.
TEST_F(MeshTest, CountsTheLayoutDoesNotKeepAreCountedFromTheRings) {
  const KtNat32 counts[] = {265, 269, 270};
  ASSERT_EQ(KiPrimitiveSetContents(mesh_, KiContentsSubtract(KiPrimitiveGetContents(mesh_), 3, counts)), 0u);
  ASSERT_LT(KiContentsFindOffset(KiPrimitiveGetContents(mesh_), 269), 0);
  auto prims = Load(Save());
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(MeshRing(prims[0], KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT).size(), 4u);
  EXPECT_EQ(MeshRing(prims[0], KI_PROP_PRIM_EDGES, KI_PROP_EDGE_NEXT).size(), 3u);
  EXPECT_EQ(MeshRing(prims[0], KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT).size(), 2u);
}

TEST_F(MeshTest, TextFormReadsBackTheBinaryFormsValues) {
  const Bytes text = Save(KI_MESH_FORMAT_TEXT);
  const std::string s(text.begin(), text.end());
  EXPECT_EQ(s.substr(0, s.find('\n')), "KVMA 2 4 4 7 1 202 0 258 kigeom:flags  39 0 0");
  EXPECT_NE(s.find(" 0 1 2 -1\n"), std::string::npos) << "a triangle is its three indices and -1";
  // Upper-case digits are accepted too.
  Bytes upper = text;
  for (size_t i = 0; i < upper.size();) {  // only the runs of hexadecimal digits, not the names
    size_t j = i;
    while (j < upper.size() && std::isxdigit(upper[j])) ++j;
    const bool starts = i == 0 || upper[i - 1] == ' ' || upper[i - 1] == '\n';
    if (starts && (j == upper.size() || upper[j] == ' ' || upper[j] == '\n'))
      for (size_t k = i; k < j; ++k) upper[k] = static_cast<unsigned char>(std::toupper(upper[k]));
    i = std::max(j, i + 1);
  }
  auto prims = Load(upper);
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_TRUE(Image(prims[0]) == Image(mesh_));
}

// The text form to the byte: numbers and pointers are tokens after a space,
// property bytes run on as hexadecimal pairs, parted by a space only from a
// token before them.
TEST_F(MeshTest, TextFormIsExactlyTheLayout) {
  const Bytes plain = Save(KI_MESH_FORMAT_TEXT, {258, 1025});
  EXPECT_EQ(std::string(plain.begin(), plain.end()),
            "KVMA 2 4 4 2 1 58 0 258 kigeom:flags  39 0 0\n"
            " 1025 kigeom:world  3 3 12\n"
            " 0 4 3 2 2 258 1025\n"
            " 139331 000000000000000000000000"
            "0000803f0000000000000000"
            "000000000000004000000000"
            "cdcccc3d95bfd633000050c0"
            " 0 1 2 -1\n"
            " 3 2 1 0 -1\n");
  // A pointer is its marshalling number as a hexadecimal token, and the
  // digits after it are parted from it.
  const Bytes linked = Save(KI_MESH_FORMAT_TEXT, {1025, 1026});
  EXPECT_EQ(std::string(linked.begin(), linked.end()),
            "KVMA 2 4 4 2 1 57 0 1025 kigeom:world  3 3 12\n"
            " 1026 kigeom:next  11 1 4\n"
            " 0 4 3 2 2 1025 1026\n"
            "000000000000000000000000 0x1 "
            "0000803f0000000000000000 0x2 "
            "000000000000004000000000 0x3 "
            "cdcccc3d95bfd633000050c0 0x4"
            " 0 1 2 -1\n"
            " 3 2 1 0 -1\n");
  for (const Bytes *file : {&plain, &linked}) {
    auto prims = Load(*file);
    ASSERT_EQ(prims.size(), 1u);
    EXPECT_EQ(Image(prims[0]).world, Image(mesh_).world);
    EXPECT_EQ(Image(prims[0]).corners, Image(mesh_).corners);
  }
  // Readers stay tolerant of blanks and line ends before a run of digits.
  std::string spaced(plain.begin(), plain.end());
  const size_t first = spaced.find(" 139331 ") + 8;
  for (size_t vertex = 3; vertex > 0; --vertex) spaced.insert(first + 24 * vertex, " \n ");
  auto prims = Load(Bytes(spaced.begin(), spaced.end()));
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(Image(prims[0]).world, Image(mesh_).world);
  // A pointer token that is no hexadecimal number is a damaged file.
  std::string wild(linked.begin(), linked.end());
  wild.replace(wild.find("0x3"), 3, "0xg");
  DiagnosticLog::Clear();
  EXPECT_TRUE(Load(Bytes(wild.begin(), wild.end())).empty());
  EXPECT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_DAMAGED).size(), 1u);
}

TEST_F(MeshTest, DefaultFileCarrierRoundTripsSeveralFilesInOne) {
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_FILE, &cell), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_WRITER, nullptr), 0u);  // the built-in ones again
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_READER, nullptr), 0u);
  for (KtEnum format : {KI_MESH_FORMAT_TEXT, KI_MESH_FORMAT_BINARY}) {
    SetFormat(format);
    ASSERT_EQ(KiMeshSave(list_, KtInt32(kSavedIds.size()), kSavedIds.data()), 0u);
  }
  std::rewind(f);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_FILE, &cell), 0u);
  for (int i = 0; i < 2; ++i) {
    KtPrimRef got = KiMeshLoad();
    ASSERT_NE(got, nullptr) << i;
    loaded_.push_back(got);
    EXPECT_TRUE(Image(got->primitive) == Image(mesh_));
  }
  EXPECT_EQ(KiMeshLoad(), nullptr) << "the file is used up";
  cell.value.ptr = nullptr;
  KiControlSet(KI_CONTROL_MESH_FILE, &cell);
  std::fclose(f);
}

// ---- the stored layout ----

TEST_F(MeshTest, BinaryHeaderAndTableFollowTheLayout) {
  // A non-mesh primitive in the list is not written.
  KtPrim other = KiPrimitiveCreate(KiContentsMatch(0, nullptr), 9);
  KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(other));
  const Bytes b = Save(KI_MESH_FORMAT_BINARY, {258, 1025, 516});
  ASSERT_GE(b.size(), 32u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "KVMB");
  const KtNat32 header[7] = {2, 4, 4, 3, 1, 3 * 16 + 13 + 13 + 12, 0};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Le(b, 4 + 4 * i), header[i]) << "word " << i;
  // 258 "flags" NAT32 1 4, 1025 "world" FLOAT 3 12, 516 "next" pointer: 1 x 4 bytes.
  size_t at = 32;
  for (auto [id, name, type, count, size] : {std::tuple<KtNat32, std::string, KtNat32, KtNat32, KtNat32>{258, "kigeom:flags", 39, 0, 0},
                                              {1025, "kigeom:world", 3, 3, 12}, {516, "kigeom:next", 11, 1, 4}}) {
    EXPECT_EQ(Le(b, at), id);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[at + 4])), name);
    at += 4 + name.size() + 1;
    EXPECT_EQ(Le(b, at), type);
    EXPECT_EQ(Le(b, at + 4), count);
    EXPECT_EQ(Le(b, at + 8), size);
    at += 12;
  }
  ASSERT_EQ(at, TableEnd(b));
  // Mesh header: 0, V, E, P, k, the ids, then the flags word, 4 x 12 bytes of positions.
  const KtNat32 mesh[] = {0, 4, 3, 2, 3, 258, 1025, 516, 0x2043u | KI_PRIM_FLAG_BOUNDS_VALID};
  for (size_t i = 0; i < std::size(mesh); ++i) EXPECT_EQ(Le(b, at + 4 * i), mesh[i]) << "mesh word " << i;
  at += 4 * std::size(mesh) + 4 * 12;
  // First polygon: 0 1 2 -1, then its link as a 4-byte number.
  for (KtNat32 w : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Le(b, at), w);
    at += 4;
  }
  EXPECT_NE(Le(b, at), 0u) << "a pointer is its marshalling number";
  EXPECT_EQ(b.size(), at + 4 + 5 * 4 + 4);
}

// A file in the other byte order, built word by word as a big-endian writer would.
TEST_F(MeshTest, BigEndianFileReadsCorrectly) {
  Bytes b = {'K', 'V', 'M', 'B'};
  auto be = [&](KtNat32 v) { for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s)); };
  auto text = [&](const char *t) { b.insert(b.end(), t, t + std::strlen(t) + 1); };
  auto fl = [&](float f) { KtNat32 w; std::memcpy(&w, &f, 4); be(w); };
  for (KtNat32 w : {2u, 4u, 4u, 2u, 1u, 2u * 16 + 13 + 13, 0u}) be(w);
  be(258), text("kigeom:flags"), be(KI_TYPE_BITFIELD), be(0), be(0);
  be(1025), text("kigeom:world"), be(3), be(3), be(12);
  for (KtNat32 w : {0u, 3u, 0u, 1u, 2u, 258u, 1025u, 0x1243u}) be(w);
  const float w[3][3] = {{1.5f, -2, 0}, {4, 5, 6}, {0, 1e-3f, 8}};
  for (auto &v : w) fl(v[0]), fl(v[1]), fl(v[2]);
  for (KtNat32 i : {2u, 0u, 1u, 0xFFFFFFFFu}) be(i);
  auto prims = Load(b);
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(KiPrimitiveGetFlags(prims[0]), 0x1243u);
  auto verts = MeshRing(prims[0], KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  ASSERT_EQ(verts.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(MeshWorld(prims[0], verts[size_t(i)]), std::vector<float>(w[i], w[i] + 3));
  EXPECT_EQ(Image(prims[0]).corners, (std::vector<std::vector<int>>{{2, 0, 1}}));
}

// ---- damaged files ----

// Every prefix of a file fails cleanly: no mesh, or the whole mesh.
TEST_F(MeshTest, EveryTruncationFailsWithADiagnostic) {
  for (KtEnum format : {KI_MESH_FORMAT_BINARY, KI_MESH_FORMAT_TEXT}) {
    const Bytes file = Save(format);
    for (size_t n = 0; n < file.size(); ++n) {
      DiagnosticLog::Clear();
      auto prims = Load(Bytes(file.begin(), file.begin() + ptrdiff_t(n)));
      // The text form's last token may end at the end of the file.
      if (format == KI_MESH_FORMAT_TEXT && !prims.empty()) continue;
      ASSERT_TRUE(prims.empty()) << "format " << format << " length " << n;
      // A name cut short is a table entry this engine does not know.
      ASSERT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_DAMAGED).size() + DiagnosticLog::Numbered(KI_MESH_MSG_TABLE).size(),
                1u)
          << "format " << format << " length " << n;
    }
  }
}

struct Damage {
  const char *what;
  size_t (*where)(const Bytes &);  // offset of the word to replace
  KtNat32 value;
  KtInt32 diagnostic;
};
size_t MeshAt(const Bytes &b, size_t word) { return 32 + Le(b, 24) + 4 * word; }

TEST_F(MeshTest, DamagedFilesFailCleanly) {
  const Damage table[] = {
      {"bad magic", [](const Bytes &) -> size_t { return 0; }, 0x424D5658u, KI_MESH_MSG_DAMAGED},
      {"bad letter", [](const Bytes &) -> size_t { return 0; }, 0x434D564Bu, KI_MESH_MSG_DAMAGED},
      {"version 3", [](const Bytes &) -> size_t { return 4; }, 3, KI_MESH_MSG_DAMAGED},
      {"version 0", [](const Bytes &) -> size_t { return 4; }, 0, KI_MESH_MSG_DAMAGED},
      {"word size 8", [](const Bytes &) -> size_t { return 8; }, 8, KI_MESH_MSG_DAMAGED},
      {"property count too large", [](const Bytes &) -> size_t { return 16; }, 0x7FFFFFFF, KI_MESH_MSG_DAMAGED},
      {"property count negative", [](const Bytes &) -> size_t { return 16; }, 0xFFFFFFFF, KI_MESH_MSG_DAMAGED},
      {"table size disagrees", [](const Bytes &) -> size_t { return 24; }, 201, KI_MESH_MSG_DAMAGED},
      {"type differs", [](const Bytes &) -> size_t { return 32 + 4 + 13; }, KI_TYPE_INT32, KI_MESH_MSG_TABLE},
      {"count above the declaration", [](const Bytes &) -> size_t { return 32 + 4 + 13 + 4; }, 2, KI_MESH_MSG_TABLE},
      {"size above the declaration", [](const Bytes &) -> size_t { return 32 + 4 + 13 + 8; }, 8, KI_MESH_MSG_TABLE},
      {"undeclared id", [](const Bytes &) -> size_t { return 32; }, 0x7777, KI_MESH_MSG_TABLE},
      {"mesh record not starting with 0", [](const Bytes &b) { return MeshAt(b, 0); }, 9, KI_MESH_MSG_DAMAGED},
      {"vertex count too large", [](const Bytes &b) { return MeshAt(b, 1); }, 0x7FFFFFFF, KI_MESH_MSG_DAMAGED},
      {"vertex count negative", [](const Bytes &b) { return MeshAt(b, 1); }, 0x80000000u, KI_MESH_MSG_DAMAGED},
      {"edge count too large", [](const Bytes &b) { return MeshAt(b, 2); }, 1000000, KI_MESH_MSG_DAMAGED},
      {"polygon count too large", [](const Bytes &b) { return MeshAt(b, 3); }, 0x40000000, KI_MESH_MSG_DAMAGED},
      {"more ids than the table", [](const Bytes &b) { return MeshAt(b, 4); }, 8, KI_MESH_MSG_DAMAGED},
      {"id missing from the table", [](const Bytes &b) { return MeshAt(b, 5); }, 1027, KI_MESH_MSG_DAMAGED},
      // After the header (12 words), the flags word, 4 vertices of 12 + 12 + 4 bytes, 3 edges of 4:
      {"corner index beyond the vertices", [](const Bytes &b) { return MeshAt(b, 13) + 4 * 28 + 3 * 4; }, 4,
       KI_MESH_MSG_DAMAGED},
  };
  const Bytes good = Save();
  for (const Damage &d : table) {
    SCOPED_TRACE(d.what);
    Bytes bad = good;
    PutLe(bad, d.where(bad), d.value);
    DiagnosticLog::Clear();
    EXPECT_TRUE(Load(bad).empty());
    EXPECT_EQ(DiagnosticLog::Numbered(d.diagnostic).size(), 1u);
  }
  // The intact file still loads.
  EXPECT_EQ(Load(good).size(), 1u);
}

// A mesh whose points are not all finite is refused with a word in both
// forms; the file it came from, with the points put back, reads as before.
TEST_F(MeshTest, NonFinitePointsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char *what;
    std::vector<int> vertices;
    float value;
  } cases[] = {{"one corner not a number", {1}, nan}, {"one corner infinite", {3}, -inf},
               {"every point not a number", {0, 1, 2, 3}, nan}};
  const MeshImage before = Image(mesh_);
  const auto verts = MeshRing(mesh_, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  for (const Case &c : cases) {
    for (KtEnum format : {KI_MESH_FORMAT_BINARY, KI_MESH_FORMAT_TEXT}) {
      SCOPED_TRACE(std::string(c.what) + (format == KI_MESH_FORMAT_TEXT ? ", text" : ", binary"));
      const Bytes good = Save(format);
      for (int v : c.vertices) {
        const std::vector<float> w = MeshWorld(mesh_, verts[size_t(v)]);
        const float spoilt[3] = {c.value, w[1], w[2]};
        Put(mesh_, verts[size_t(v)], 1025, spoilt);
      }
      const Bytes bad = Save(format);
      for (int v : c.vertices) Put(mesh_, verts[size_t(v)], 1025, before.world[size_t(v)].data());
      DiagnosticLog::Clear();
      EXPECT_TRUE(Load(bad).empty());
      EXPECT_EQ(DiagnosticLog::Numbered(KI_GEOMETRY_MSG_NON_FINITE_POINT).size(), 1u);
      EXPECT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_DAMAGED).size(), 1u);
      const std::vector<KtPrim> back = Load(good);
      ASSERT_EQ(back.size(), 1u);
      EXPECT_EQ(Image(back[0]).world, before.world);
    }
  }
  EXPECT_EQ(Image(mesh_), before);
}

// A vertex property the writer declares and readers declare otherwise;
// the model's own declarations are the same in every engine.
constexpr KtNat32 kTint = 1100;
static_assert(KI_PROP_KIND(kTint) == KI_PROP_KIND_VERTEX);

TEST_F(MeshTest, ReadersDeclarationsMustAgreeWithTheTable) {
  ASSERT_EQ(KiVertexDeclareProperty("test:tint:1100", KI_TYPE_FLOAT, 3), kTint);
  const Bytes file = Save(KI_MESH_FORMAT_BINARY, {258, 1025, kTint});
  const std::pair<const char *, void (*)()> disagreeing[] = {
      {"another name", [] { DeclareAll(), KiVertexDeclareProperty("test:hue:1100", KI_TYPE_FLOAT, 3); }},
      {"another type", [] { DeclareAll(), KiVertexDeclareProperty("test:tint:1100", KI_TYPE_DOUBLE, 3); }},
      {"fewer elements", [] { DeclareAll(), KiVertexDeclareProperty("test:tint:1100", KI_TYPE_FLOAT, 2); }},
  };
  for (const auto &[what, declare] : disagreeing) {
    Restart(declare);
    DiagnosticLog::Clear();
    EXPECT_TRUE(Load(file).empty()) << what;
    auto table = DiagnosticLog::Numbered(KI_MESH_MSG_TABLE);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].Nat(0), kTint);
    EXPECT_EQ(table[0].Text(1), "test:tint");
  }
}

// A writer that declares the radiosity state under id 330, 2 words of it.
void DeclareStateAt330() {
  ASSERT_EQ(KiPolygonDeclareProperty("test:pcolour:530", KI_TYPE_FLOAT, 3), kPolyColour);
  ASSERT_EQ(KiPrimitiveDeclareProperty("kiradios:save_state:330", KI_TYPE_NAT32, 2), 330u);
}

TEST_F(MeshTest, IdDeclaredFiftyHigherAndRadiosityStateUnderAnyId) {
  // The reader declares pcolour at 530 + 50, and the radiosity state as 315;
  // the writer stored them as 530 and 330.
  const Bytes file = Save(KI_MESH_FORMAT_BINARY, {1025, kPolyColour});
  Bytes renamed = file;
  Restart([] {
    ASSERT_EQ(KiPolygonDeclareProperty("test:pcolour:580", KI_TYPE_FLOAT, 3), kPolyColour + 50);
    ASSERT_EQ(KiPrimitiveDeclareProperty("kiradios:save_state:315", KI_TYPE_NAT32, 69), 315u);
  });
  auto prims = Load(renamed);
  ASSERT_EQ(prims.size(), 1u);
  KtContents c = KiPrimitiveGetContents(prims[0]);
  ASSERT_GE(KiContentsFindOffset(c, kPolyColour + 50), 0);
  auto polys = MeshRing(prims[0], KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT);
  EXPECT_EQ((&MeshAt<float>(prims[0], polys[1], kPolyColour + 50))[2], 7.5f);

  // A radiosity state under file id 330, 8 bytes of it.
  Restart(DeclareStateAt330);
  KtPrim state = KiPrimitiveCreate(KiContentsMatch(1, std::vector<KtNat32>{330}.data()), 3);
  const KtNat32 words[2] = {0x11223344u, 0};
  Put(state, nullptr, 330, words);
  KtPrimRef one = KiPrimitiveReferenceCreate(state);
  SetFormat(KI_MESH_FORMAT_BINARY);
  g_out.clear();
  const KtNat32 ids[] = {330};
  ASSERT_EQ(KiMeshSave(one, 1, ids), 0u);
  KiPrimitiveReferenceDestroy(one, 1);
  const Bytes saved = g_out;
  Restart(DeclareAll);
  prims = Load(saved);
  ASSERT_EQ(prims.size(), 1u);
  KtContents sc = KiPrimitiveGetContents(prims[0]);
  ASSERT_GE(KiContentsFindOffset(sc, 315), 0);
  EXPECT_EQ(MeshAt<KtNat32>(prims[0], nullptr, 315), 0x11223344u);
}

// The radiosity state is known by its name, also under an id that would
// be another kind's: it is read as the primitive property it is here.
TEST_F(MeshTest, RadiosityStateUnderAnIdOfAnotherKind) {
  Restart(DeclareStateAt330);
  KtPrim state = KiPrimitiveCreate(KiContentsMatch(1, std::vector<KtNat32>{330}.data()), 3);
  const KtNat32 words[2] = {0x11223344u, 0x55667788u};
  Put(state, nullptr, 330, words);
  KtPrimRef one = KiPrimitiveReferenceCreate(state);
  SetFormat(KI_MESH_FORMAT_BINARY);
  g_out.clear();
  const KtNat32 ids[] = {330};
  ASSERT_EQ(KiMeshSave(one, 1, ids), 0u);
  KiPrimitiveReferenceDestroy(one, 1);
  Bytes file = g_out;
  Restart(DeclareAll);
  // The file's id becomes a vertex-kind id in the table and the mesh header.
  constexpr KtNat32 kVertexKindId = 1100;
  static_assert(KI_PROP_KIND(kVertexKindId) == KI_PROP_KIND_VERTEX);
  ASSERT_EQ(Le(file, 32), 330u);
  ASSERT_EQ(Le(file, MeshAt(file, 5)), 330u);
  PutLe(file, 32, kVertexKindId);
  PutLe(file, MeshAt(file, 5), kVertexKindId);
  auto prims = Load(file);
  for (const auto &d : DiagnosticLog::Entries()) ADD_FAILURE() << d.number << ": " << d.Text(1) << " " << d.Text(2);
  ASSERT_EQ(prims.size(), 1u);
  KtContents c = KiPrimitiveGetContents(prims[0]);
  ASSERT_GE(KiContentsFindOffset(c, KI_PROP_PRIM_RADIOSITY_STATE), 0);
  const KtNat32 *read = &MeshAt<KtNat32>(prims[0], nullptr, KI_PROP_PRIM_RADIOSITY_STATE);
  EXPECT_EQ(read[0], 0x11223344u);
  EXPECT_EQ(read[1], 0x55667788u);
}

// Vertices and edges saved without properties of their kind cost the file
// nothing: how many one load may make is bounded by what it has read plus
// the allowance of control KI_CONTROL_MESH_BARE_RECORDS, over every mesh.
TEST_F(MeshTest, RecordsWithoutBytesAreBoundedByTheFile) {
  // A mesh of V bare vertices: the header, one table entry (258), the mesh
  // header with id 258, the flags word; 89 bytes before the vertex ring.
  auto file = [](KtNat32 meshes, KtNat32 vertices, KtNat32 edges) {
    Bytes b = {'K', 'V', 'M', 'B'};
    auto le = [&](KtNat32 v) { for (int s = 0; s < 32; s += 8) b.push_back(static_cast<unsigned char>(v >> s)); };
    for (KtNat32 w : {2u, 4u, 4u, 1u, meshes, 16u + 13, 0u}) le(w);
    le(258), b.insert(b.end(), kFlagsName, kFlagsName + sizeof kFlagsName), le(KI_TYPE_BITFIELD), le(0), le(0);
    for (KtNat32 m = 0; m < meshes; ++m)
      for (KtNat32 w : {0u, vertices, edges, 0u, 1u, 258u, 0x2043u}) le(w);
    return b;
  };
  const Bytes small = file(1, 10, 3);
  ASSERT_EQ(small.size(), 89u);
  auto prims = Load(small);
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(MeshRing(prims[0], KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT).size(), 10u);

  // No allowance: one record per byte read.
  KtData cell = kv_cell_nat32(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_BARE_RECORDS, &cell), 0u);
  EXPECT_EQ(Load(file(1, 89, 0)).size(), 1u);
  DiagnosticLog::Clear();
  EXPECT_TRUE(Load(file(1, 90, 0)).empty());
  EXPECT_TRUE(Load(file(1, 40, 50)).empty());
  EXPECT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_DAMAGED).size(), 2u);

  // The allowance is for the whole load: the second of three meshes
  // overdraws it and the first is kept.
  cell = kv_cell_nat32(65536);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_BARE_RECORDS, &cell), 0u);
  EXPECT_EQ(Load(file(3, 40000, 0)).size(), 1u);
  // A hundred bytes asking for billions: refused before any is made.
  DiagnosticLog::Clear();
  EXPECT_TRUE(Load(file(1, 0x7FFFFFFF, 0x7FFFFFFF)).empty());
  EXPECT_TRUE(Load(file(1, 0, 0x7FFFFFFF)).empty());
  EXPECT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_DAMAGED).size(), 2u);
}

// A column that stores nothing (element count 0) makes a record bare too:
// a short file naming one cannot ask for millions of vertices.
TEST_F(MeshTest, RecordsWhoseColumnsStoreNothingAreBoundedByTheFile) {
  Bytes b = {'K', 'V', 'M', 'B'};
  auto le = [&](KtNat32 v) { for (int s = 0; s < 32; s += 8) b.push_back(static_cast<unsigned char>(v >> s)); };
  for (KtNat32 w : {2u, 4u, 4u, 2u, 1u, 2 * (16u + 13), 0u}) le(w);
  le(258), b.insert(b.end(), kFlagsName, kFlagsName + sizeof kFlagsName), le(KI_TYPE_BITFIELD), le(0), le(0);
  le(0x401), b.insert(b.end(), kWorldName, kWorldName + sizeof kWorldName), le(3), le(0), le(0);
  for (KtNat32 w : {0u, 0x27000004u, 0u, 0u, 2u, 258u, 0x401u, 0x2043u}) le(w);
  DiagnosticLog::Clear();
  EXPECT_TRUE(Load(b).empty());
  EXPECT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_DAMAGED).size(), 1u);
}

// A stored pointer is a number, never an address: loaded links are the loader's own.
TEST_F(MeshTest, StoredPointersAreNeverReadBackAsAddresses) {
  Bytes file = Save(KI_MESH_FORMAT_BINARY, {1025, 1026});
  // Every vertex's stored link (second field of each record) becomes a wild value.
  const size_t vertices = 32 + Le(file, 24) + 4 * 7;
  for (int i = 0; i < 4; ++i) PutLe(file, vertices + size_t(i) * 16 + 12, 0xDEADBEEFu);
  auto prims = Load(file);
  ASSERT_EQ(prims.size(), 1u);
  auto verts = MeshRing(prims[0], KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT);
  ASSERT_EQ(verts.size(), 4u);
  EXPECT_EQ(Image(prims[0]).world, Image(mesh_).world);
}

// Addresses as the file's own ordinals: the same content the same bytes,
// whatever its addresses; a load keeps one property's numbers when asked
// (never a ring's own link).
TEST_F(MeshTest, FileOrdinalsAndNumbersKeptForOneProperty) {
  KtData on = kv_cell_nat32(1), off = kv_cell_nat32(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_FILE_ORDINALS, &on), 0u);
  const Bytes first = Save(KI_MESH_FORMAT_BINARY, {1025, 1026});
  KiPrimitiveReferenceDestroy(list_, 1);
  mesh_ = MakeMesh();  // the same mesh at other addresses
  list_ = KiPrimitiveReferenceCreate(mesh_);
  EXPECT_EQ(Save(KI_MESH_FORMAT_BINARY, {1025, 1026}), first);
  const size_t vertices = 32 + Le(first, 24) + 4 * 7;
  for (KtNat32 i = 0; i < 4; ++i) EXPECT_EQ(Le(first, vertices + i * 16 + 12), i + 1) << "each link its ordinal";
  ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_FILE_ORDINALS, &off), 0u);
  KtData link = kv_cell_nat32(KI_PROP_VERT_NEXT);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MESH_NUMBERED_PROPERTY, &link), 0u);
  auto prims = Load(first);
  KiControlSet(KI_CONTROL_MESH_NUMBERED_PROPERTY, &off);
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(MeshRing(prims[0], KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT).size(), 4u) << "the ring's link stays an address";
}

// ---- saving ----

TEST_F(MeshTest, SaveRefusesBadRequestsAndWritesNothing) {
  EXPECT_EQ(KiMeshSave(nullptr, 1, kSavedIds.data()), 0u);
  EXPECT_EQ(KiMeshSave(list_, 0, kSavedIds.data()), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiMeshSave(list_, 2, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_NO_PROPERTIES).size(), 2u);
  const KtNat32 undeclared[] = {1025, 0x4FF};
  EXPECT_TRUE(KI_FAILED(KiMeshSave(list_, 2, undeclared)));
  KtPrim group = KiPrimitiveCreate(KiContentsMatch(0, nullptr), 9);
  KtPrimRef groups = KiPrimitiveReferenceCreate(group);
  EXPECT_EQ(KiMeshSave(groups, 1, kSavedIds.data()), 0u);
  KiPrimitiveReferenceDestroy(groups, 1);
  EXPECT_TRUE(g_out.empty());
}

TEST_F(MeshTest, FailedWriteLeavesTheMeshAsItWas) {
  const MeshImage before = Image(mesh_);
  SetFormat(KI_MESH_FORMAT_TEXT);
  const Bytes whole = Save(KI_MESH_FORMAT_TEXT);
  for (int allowed = 0; allowed < 1; ++allowed) {  // the file fits one write
    g_out.clear();
    g_writes_left = allowed;
    EXPECT_TRUE(KI_FAILED(KiMeshSave(list_, KtInt32(kSavedIds.size()), kSavedIds.data()))) << allowed;
    EXPECT_TRUE(Image(mesh_) == before);
  }
  g_writes_left = -1;
  EXPECT_EQ(Save(KI_MESH_FORMAT_TEXT), whole);
}

TEST_F(MeshTest, CornerOffTheVertexRingIsRefused) {
  KtPrim other = MakeMesh();
  auto polys = MeshRing(mesh_, KI_PROP_PRIM_POLYS, KI_PROP_POLY_NEXT);
  KtVref ring = MeshAt<KtVref>(mesh_, polys[0], 514);
  KtVert saved = ring->vertex;
  ring->vertex = reinterpret_cast<KtVert>(MeshRing(other, 266, 1026)[0]);
  g_out.clear();
  EXPECT_TRUE(KI_FAILED(KiMeshSave(list_, KtInt32(kSavedIds.size()), kSavedIds.data())));
  EXPECT_EQ(DiagnosticLog::Numbered(KI_MESH_MSG_INCONSISTENT).size(), 1u);
  EXPECT_TRUE(g_out.empty());
  ring->vertex = saved;
  KiPrimitiveDestroy(other);
}

// ---- the module ----

TEST_F(MeshTest, ModuleControlsAndCallBacks) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_MESH_FORMAT, &cell), 0u);
  EXPECT_EQ(cell.value.n32, KI_MESH_FORMAT_BINARY);
  EXPECT_EQ(KiControlGet(KI_CONTROL_MESH_FILE_ORDINALS + 1, &cell), KI_STATUS_FAIL);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MESH_LOAD), reinterpret_cast<void *>(&KiMeshLoad));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MESH_SAVE), reinterpret_cast<void *>(&KiMeshSave));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MESH_WRITER), reinterpret_cast<void *>(&CaptureWrite));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MESH_SAVE + 1), nullptr);
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_MESH_SAVE + 1, reinterpret_cast<void *>(&CaptureWrite)),
            KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiControlGet(KI_CONTROL_MESH_BARE_RECORDS, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_NAT32);
  EXPECT_EQ(cell.value.n32, 65536u);
  // The built-in writer without a file refuses.
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_MESH_WRITER, nullptr), 0u);
  EXPECT_EQ(KiMeshSave(list_, KtInt32(kSavedIds.size()), kSavedIds.data()), KI_STATUS_BAD_ARGUMENT);
  KtData answer{};
  ASSERT_EQ(KiEntryMeshIO(KI_QUERY_BANNER, &answer), 0u);
  EXPECT_STREQ(answer.value.str, "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4");
}

// The bytecode machine gets the module's three functions once each; the
// built-in byte functions behind the call-backs are not offered to it.
TEST(MeshBindings, RegistersItsThreeFunctionsOnce) {
  using velum_test::FakeMachine;
  FakeMachine::Reset();
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(FakeMachine::Entry), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMeshIO), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  ASSERT_EQ(KiSystemUpdate(), 0u);
  for (const char *name : {"KiMeshLoad", "KiMeshSave", "KiEntryMeshIO"}) EXPECT_EQ(FakeMachine::Count(name), 1u) << name;
  EXPECT_EQ(FakeMachine::Count("kv_mi_default_write") + FakeMachine::Count("kv_mi_default_read"), 0u);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

}  // namespace
