// Patches through the object stream: the B-spline form's bytes made here
// item by item from the layout (header words, counted point array, order
// word, two counted knot arrays) with the object writer itself, and our
// writer's bytes taken apart item by item with the object reader (streams
// are scrambled per stream, so bytes are compared through the layout), read
// back to the same surface; every cut of those bytes and crafted counts, orders,
// knots and headers refused with nothing made. Patch meshes: read back over
// the points they carry and evaluated identically; the element-count form
// (header points nu*nv by elements) refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ki/object_io_types.h"
#include "ki/object_stream.h"
#include "ki/object_stream_ids.h"
#include "ki/stream.h"
#include "ki/surfaces.h"
#include "patches_fixture.h"

namespace velum_test {
namespace {

// Checks the stream form of patches from both sides, so that neither reader nor writer is tested
// only against its own partner. A Form holds one B-spline patch as plain values: Bytes turns it
// into a stream with the object writer and Decode turns a stream back into a Form. Written and
// Read go through the patch kind's own function table instead, and the tests cross the two pairs.
// Refusal tests take a valid form, spoil it and expect a null patch. Bilinear patches and meshes
// have other layouts, so they are written and taken apart by separate code, with MeshBytes and
// ReadMesh serving the meshes.
class PatchStreamTest : public PatchesTest {
 protected:
  // Gives a complete module list of its own and does not call PatchesTest::InstallModules, so a
  // module added to the base list does not reach these tests unless it is added here too.
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_PATCH,
                                    KI_MODULE_OBJECT, KI_MODULE_KVAIO, KI_MODULE_CRYPTO, KI_MODULE_IOMGR}),
              0u);
  }
  // The base set-up runs first, and the system update follows it. The update is tested with
  // KI_FAILED rather than against 0, so a success code other than 0 is accepted.
  void SetUp() override {
    PatchesTest::SetUp();
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  }
};

// The stored form of one B-spline patch, as plain values.
struct Form {
  // Each of these must fit in 16 bits: Bytes packs them in pairs without masking, so nu = 0x10000
  // would spill into nv.
  KtNat32 type = KI_PATCH_BSPLINE, flags = 0, nu = 3, nv = 2;
  // Flat coordinates with u running fastest: three doubles a point, or four when KI_PATCH_RATIONAL
  // is set. A rational 3 x 2 patch therefore holds 24 values.
  std::vector<double> points;
  KtNat32 orders = 0;  // v << 16 | u
  // A valid form has point count plus order knots in each direction, for example 3 + 3 = 6 in u
  // and 2 + 2 = 4 in v for Sample.
  std::vector<double> u_knots, v_knots;
  // Read by Bytes alone. Decode leaves it false and ExpectSame does not compare it.
  bool points_by_reference = false;  // each point value an object of its own
};

// Bytes made with the object writer, one data object per item of the layout.
std::string Bytes(const Form &f) {
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  // The high half holds the type, nv or v order, the low half the flags, nu or u order. For 3 x 2
  // points w[1] is 0x20003. The order word w[2] is built here but goes out after the points.
  KtNat32 w[3] = {f.type << 16 | f.flags, f.nv << 16 | f.nu, f.orders};
  auto array = [&](const std::vector<double> &v) {
    // The count is in doubles, not points. The cast is there because the descriptor's element
    // pointer is not const.
    KtDataObjectArray a{KtNat32(v.size()), KI_DATA_OBJECT_DOUBLE, const_cast<double *>(v.data())};
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, out), 0u);
  };
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[0], out), 0u);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[1], out), 0u);
  if (f.points_by_reference) {
    std::vector<void *> refs;
    // The loop variable must be a reference: the addresses stored have to be those of the elements
    // in f.points, which outlive the write, not that of a loop copy.
    for (const double &v : f.points) refs.push_back(const_cast<double *>(&v));
    KtDataObjectArray a{KtNat32(refs.size()), KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_DOUBLE, refs.data()};
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, out), 0u);
  } else {
    array(f.points);
  }
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[2], out), 0u);
  array(f.u_knots);
  array(f.v_knots);
  // The bytes are copied into the string before the stream is closed, so the result does not
  // depend on the stream's memory.
  std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  return bytes;
}

// Opens a read stream over a private copy of the first length bytes; length must not exceed
// bytes.size(). A length of 0, the first cut tried, still allocates one byte. Callers do not free
// the copy themselves; they close the stream with KI_TRUE.
_KtStream *OpenRead(const std::string &bytes, size_t length) {
  auto *copy = static_cast<char *>(KiAllocate(length ? length : 1));
  std::memcpy(copy, bytes.data(), length);
  return KiStreamOpenMemory(copy, KtNat32(length), KI_STREAM_READ);
}

// The layout's items read back with the object reader; nothing may follow.
Form Decode(const std::string &bytes) {
  Form f;
  _KtStream *in = OpenRead(bytes, bytes.size());
  KtNat32 w = 0;
  auto array = [&](std::vector<double> &v) {
    KtDataObjectArray a{};
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_DOUBLE, &a, in), 0u);
    // The stored type must be plain double, without the by-reference bit, or the cast of the
    // elements below would be wrong.
    EXPECT_EQ(a.type_word, KI_DATA_OBJECT_DOUBLE);
    // Values are copied out before the array is released. An empty array leaves the vector empty
    // and its element pointer untouched.
    if (a.count) v.assign(static_cast<double *>(a.elements), static_cast<double *>(a.elements) + a.count);
    KiDataObjectDeallocateArray(&a);
  };
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w, in), 0u);
  f.type = w >> 16, f.flags = w & 0xFFFF;
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w, in), 0u);
  f.nv = w >> 16, f.nu = w & 0xFFFF;
  array(f.points);
  EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &f.orders, in), 0u);
  array(f.u_knots);
  array(f.v_knots);
  // One more read has to fail, which proves the two knot arrays end the stream; w is just scratch
  // by now.
  EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w, in))) << "bytes past the layout";
  KiStreamClose(in, KI_TRUE);
  return f;
}

// Doubles are compared exactly, because storing must not round them. A form with a NaN would not
// even equal itself.
void ExpectSame(const Form &a, const Form &b) {
  EXPECT_EQ(a.type, b.type);
  EXPECT_EQ(a.flags, b.flags);
  EXPECT_EQ(a.nu, b.nu);
  EXPECT_EQ(a.nv, b.nv);
  EXPECT_EQ(a.points, b.points);
  EXPECT_EQ(a.orders, b.orders);
  EXPECT_EQ(a.u_knots, b.u_knots);
  EXPECT_EQ(a.v_knots, b.v_knots);
}

// The function table is a parameter so that B-spline, Bezier and bilinear patches can share this
// helper.
std::string Written(const KtPatchFuncs *funcs, void *patch) {
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  EXPECT_EQ(funcs->write(patch, out), 0u);
  std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  return bytes;
}

// Returns null when the reader refuses the bytes; otherwise the caller owns the patch and must
// destroy it. The stream is closed before the patch is used, so the patch has to hold its own
// data.
KtBSplinePatch *Read(const std::string &bytes, size_t length) {
  _KtStream *in = OpenRead(bytes, length);
  auto *p = static_cast<KtBSplinePatch *>(KvBSplinePatchFuncs()->read(in));
  KiStreamClose(in, KI_TRUE);
  return p;
}

// A rational 3 x 2 patch, quadratic in u over a double interior knot, linear in v.
Form Sample() {
  Form f;
  f.flags = KI_PATCH_RATIONAL;
  for (KtNat32 j = 0; j < f.nv; ++j)
    for (KtNat32 i = 0; i < f.nu; ++i) {
      // Coordinates are stored already multiplied by the weight. For i = 1, j = 1 the weight is
      // 0.5 and the point (1, 1.25, 0) is stored as (0.5, 0.625, 0, 0.5).
      const double w = i == 1 ? 0.5 : 1.0;
      f.points.insert(f.points.end(), {w * i, w * (j + 0.25 * i), w * (i * j - 1.0), w});
    }
  // Order is degree plus one: 2 in v is linear, 3 in u is quadratic.
  f.orders = 2u << 16 | 3u;
  f.u_knots = {0, 0, 0, 1, 1, 1};
  f.v_knots = {-1, -1, 2, 2};
  return f;
}

// Builds the patch directly from the same values, splitting the order word back into its halves.
// Of the flags, just the rational bit is passed on.
KtBSplinePatch *Make(const Form &f) {
  return MakePatch(f.nu, f.orders & 0xFFFF, f.u_knots, f.nv, f.orders >> 16, f.v_knots, f.points,
                   f.flags & KI_PATCH_RATIONAL);
}

TEST_F(PatchStreamTest, WritesTheLayoutAndReadsItBackToTheSameSurface) {
  const Form f = Sample();
  PatchHolder original{Make(f)};
  // Our writer is checked by decoding rather than by comparing strings with Bytes, since equal
  // forms need not give equal bytes.
  ExpectSame(Decode(Written(KvBSplinePatchFuncs(), original.p)), f);
  const std::string expected = Bytes(f);
  // Reads the bytes made by the object writer, not those from Written, so a mistake shared by our
  // writer and reader would still show.
  PatchHolder back{Read(expected, expected.size())};
  ASSERT_NE(back.p, nullptr);
  // The patch read back is a new object: it has a serial of its own and a use count of 1.
  EXPECT_NE(back.p->patch.serial, original.p->patch.serial);
  EXPECT_EQ(back.p->patch.use, 1u);
  EXPECT_EQ(back.p->patch.flags, KI_PATCH_RATIONAL);
  EXPECT_EQ(back.p->u_order, 3u);
  EXPECT_EQ(back.p->v_order, 2u);
  EXPECT_EQ(std::vector<double>(back.p->v_knots, back.p->v_knots + 4), f.v_knots);
  // Takes both ends of each parameter range and a point between. The v range runs from -1 to 2, as
  // in v_knots.
  for (double u : {0.0, 0.3, 1.0})
    for (double v : {-1.0, 0.5, 2.0}) {
      const KtDouble uv[2] = {u, v};
      KtDouble a[3], b[3];
      ASSERT_EQ(KvBSplinePatchFuncs()->point(original.p, uv, a), 0u);
      ASSERT_EQ(KvBSplinePatchFuncs()->point(back.p, uv, b), 0u);
      // Exact equality is right here: the same stored numbers go through the same evaluation.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], b[k]);
    }
  // The Bezier kind is stored in the same form.
  PatchHolder bezier{KvBezierPatchCreate(0, 2, 2, EngineCopy({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1}))};
  ASSERT_NE(bezier.p, nullptr);
  Form z;
  z.nu = z.nv = 2;
  z.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1};
  // The Bezier patch was created without knots or orders, yet its form must carry them: order 2
  // for two points, and 2 + 2 = 4 clamped knots over 0 to 1.
  z.orders = 2u << 16 | 2u;
  z.u_knots = z.v_knots = {0, 0, 1, 1};
  ExpectSame(Decode(Written(KvBezierPatchFuncs(), bezier.p)), z);
}

TEST_F(PatchStreamTest, CutAndCraftedFormsAreRefusedWithNothingMade) {
  const std::string whole = Bytes(Sample());
  // The loop stops before whole.size(), since the full length is valid. Cut 0 tries an empty
  // stream.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    KtBSplinePatch *p = Read(whole, cut);
    EXPECT_EQ(p, nullptr) << "cut at " << cut;
    // Releases a patch that was wrongly made, so that one failure does not leak into the cuts that
    // follow.
    if (p) KvBSplinePatchDestroy(p);
  }
  struct Case {
    const char *what;
    void (*craft)(Form &);
  };
  // Each case spoils one thing. Dropping the rational flag leaves 24 values where 3 * 2 * 3 = 18
  // are expected. With nu = nv = 0xFFFF the product is 4294836225, which just fits in 32 bits, but
  // multiplying by four values a point does not.
  const Case cases[] = {
      {"short knots", [](Form &f) { f.u_knots.pop_back(); }},
      {"long knots", [](Form &f) { f.v_knots.push_back(2); }},
      {"decreasing knots", [](Form &f) { f.u_knots = {0, 0, 0, 1, 0.5, 1}; }},
      {"knot not a number", [](Form &f) { f.v_knots[2] = std::nan(""); }},
      {"u order 0",
       [](Form &f) {
         // Three knots match 3 points plus order 0, so the knot count agrees and the order itself
         // is what must be refused.
         f.orders = 2u << 16;
         f.u_knots.resize(3);
       }},
      {"v order past the rows",
       [](Form &f) {
         // Five knots match 2 rows plus order 3, so the refusal has to come from the order
         // exceeding the number of rows.
         f.orders = 3u << 16 | 3u;
         f.v_knots = {0, 0, 0, 1, 1};
       }},
      {"points one short", [](Form &f) { f.points.pop_back(); }},
      {"nu*nv far past the points", [](Form &f) { f.nu = f.nv = 0xFFFF; }},
      {"points not rational", [](Form &f) { f.flags = 0; }},
      {"a shared mesh with no points", [](Form &f) { f.flags |= KI_PATCH_SHARED_MESH; }},
      {"another kind", [](Form &f) { f.type = KI_PATCH_BILINEAR; }},
      {"points stored by reference", [](Form &f) { f.points_by_reference = true; }},
  };
  for (const Case &c : cases) {
    // Starts from a fresh Sample each time, so changes do not pile up from case to case.
    Form f = Sample();
    c.craft(f);
    const std::string bytes = Bytes(f);
    KtBSplinePatch *p = Read(bytes, bytes.size());
    EXPECT_EQ(p, nullptr) << c.what;
    if (p) KvBSplinePatchDestroy(p);
  }
}

// Bilinear patches store the header alone: two words and the points; a
// header that is not an owned 2 x 2 bilinear mesh is refused.
TEST_F(PatchStreamTest, BilinearPatchesStoreTheirHeaderAlone) {
  const std::vector<double> points = {0, 0, 0, 1, 0, 0.5, 0, 1, -0.5, 1, 1, 2};
  KtPatch *original = KvBiLinearPatchCreate(0, EngineCopy(points));
  ASSERT_NE(original, nullptr);
  const std::string written = Written(KvBiLinearPatchFuncs(), original);
  {
    // Taken apart by hand because Decode also expects an order word and two knot arrays, which
    // this kind does not store.
    _KtStream *in = OpenRead(written, written.size());
    KtNat32 w[2] = {};
    KtDataObjectArray a{};
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w[0], in), 0u);
    EXPECT_EQ(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w[1], in), 0u);
    // The low half is zero: neither the rational nor the shared-mesh flag is set.
    EXPECT_EQ(w[0], KI_PATCH_BILINEAR << 16);
    EXPECT_EQ(w[1], 2u << 16 | 2u);
    ASSERT_EQ(KiDataObjectRead(KI_DATA_OBJECT_ARRAY | KI_DATA_OBJECT_DOUBLE, &a, in), 0u);
    ASSERT_EQ(a.count, 12u);
    EXPECT_EQ(std::vector<double>(static_cast<double *>(a.elements), static_cast<double *>(a.elements) + 12), points);
    KiDataObjectDeallocateArray(&a);
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w[0], in))) << "bytes past the header";
    KiStreamClose(in, KI_TRUE);
  }
  auto read = [](const std::string &bytes) {
    _KtStream *in = OpenRead(bytes, bytes.size());
    auto *p = static_cast<KtPatch *>(KvBiLinearPatchFuncs()->read(in));
    KiStreamClose(in, KI_TRUE);
    return p;
  };
  KtPatch *back = read(written);
  ASSERT_NE(back, nullptr);
  // At the centre each corner weighs a quarter, so z is (0 + 0.5 - 0.5 + 2) / 4 = 0.5.
  const KtDouble uv[2] = {0.5, 0.5};
  KtDouble p[3];
  ASSERT_EQ(KvBiLinearPatchFuncs()->point(back, uv, p), 0u);
  EXPECT_DOUBLE_EQ(p[0], 0.5);
  EXPECT_DOUBLE_EQ(p[1], 0.5);
  EXPECT_DOUBLE_EQ(p[2], 0.5);  // the mean of the four corners
  KvBiLinearPatchDestroy(back);
  KvBiLinearPatchDestroy(original);
  // Headers made here: (type << 16 | flags, nv << 16 | nu) over twelve values.
  const KtNat32 crafted[][2] = {{KI_PATCH_BSPLINE << 16, 2u << 16 | 2u},
                                {KI_PATCH_BILINEAR << 16, 1u << 16 | 4u},
                                {KI_PATCH_BILINEAR << 16 | KI_PATCH_SHARED_MESH, 2u << 16 | 2u}};
  // The 4 x 1 header still describes four points, matching the twelve values, so the shape alone
  // is at fault there. The other two headers keep 2 x 2 and change the kind or add the shared-mesh
  // flag.
  for (const auto &h : crafted) {
    _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    KtNat32 w0 = h[0], w1 = h[1];
    KtDataObjectArray a{12, KI_DATA_OBJECT_DOUBLE, const_cast<double *>(points.data())};
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w0, out), 0u);
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w1, out), 0u);
    EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, out), 0u);
    const std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
    KiStreamClose(out, KI_TRUE);
    KtPatch *refused = read(bytes);
    EXPECT_EQ(refused, nullptr) << std::hex << h[0] << " " << h[1];
    if (refused) KvBiLinearPatchDestroy(refused);
  }
}

// A mesh's form built item by item: header words, the points, the range, steps, closed, bases word.
std::string MeshBytes(KtNat32 type, KtNat32 nu, KtNat32 nv, const std::vector<double> &points, KtNat32 steps,
                      KtNat32 closed, KtNat32 bases) {
  _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  // The flags half stays zero. Steps are packed with v high and u low, so 1 << 16 | 3 means 3 in u
  // and 1 in v.
  KtNat32 w[5] = {type << 16, nv << 16 | nu, steps, closed, bases};
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[0], out), 0u);
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[1], out), 0u);
  KtDataObjectArray a{KtNat32(points.size()), KI_DATA_OBJECT_DOUBLE, const_cast<double *>(points.data())};
  EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_ARRAY, &a, out), 0u);
  // The parameter range, 0 to 1 in both directions, comes between the points and the last three
  // words.
  for (double d : {0.0, 1.0, 0.0, 1.0}) EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_DOUBLE, &d, out), 0u);
  for (int k = 2; k < 5; ++k) EXPECT_EQ(KiDataObjectWrite(KI_DATA_OBJECT_NAT32, &w[k], out), 0u);
  std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
  KiStreamClose(out, KI_TRUE);
  return bytes;
}

// Null means refused; a mesh that is returned belongs to the caller, who frees it with
// KvPatchMeshDestroy.
KtPatchMesh *ReadMesh(const std::string &bytes) {
  _KtStream *in = OpenRead(bytes, bytes.size());
  auto *m = static_cast<KtPatchMesh *>(KvPatchMeshFuncs()->read(in));
  KiStreamClose(in, KI_TRUE);
  return m;
}

TEST_F(PatchStreamTest, PatchMeshesComeBackOverTheirOwnPoints) {
  std::vector<double> g;
  // Six points in u by five in v, three doubles each: 90 values.
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 6; ++i) g.insert(g.end(), {0.5 * i, 0.4 * j, std::sin(i + 0.3 * j)});
  const KtDouble *cr = nullptr, *bs = nullptr;
  KiGetStandardCubicBasis(2, &cr);
  KiGetStandardCubicBasis(1, &bs);
  std::vector<double> mine(cr, cr + 16);
  mine[0] += 0.125;  // a caller's basis: stored by value
  KtPrim bicubic = KiPrimitiveCreateBiCubicMesh(0, 6, 1, 1, 5, 1, 0, g.data());
  KtPrim bilinear = KiPrimitiveCreateBiLinearMesh(0, 6, 0, 5, 1, g.data());
  ASSERT_NE(bicubic, nullptr);
  ASSERT_NE(bilinear, nullptr);
  // One basis is the caller's altered table and the other a standard one, so a single mesh covers
  // both ways of storing a basis.
  ASSERT_EQ(KiPrimitiveSetBases(bicubic, mine.data(), bs), 0u);
  for (KtPrim p : {bicubic, bilinear}) {
    KtData cell{};
    ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_SURF_DATA, &cell), 0u);
    // The property's value points to the place where the primitive keeps its mesh pointer, hence
    // the double indirection. The mesh still belongs to the primitive, so it is not destroyed here
    // and must not be used after KiPrimitiveDestroy.
    auto *m = *static_cast<KtPatchMesh *const *>(cell.value.ptr);
    _KtStream *out = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    ASSERT_EQ(KvPatchMeshFuncs()->write(m, out), 0u);
    const std::string bytes(static_cast<const char *>(KvStreamMemoryStart(out)), KvStreamLength(out));
    KiStreamClose(out, KI_TRUE);
    KtPatchMesh *back = ReadMesh(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->patch.nu, m->patch.nu);
    EXPECT_EQ(back->patch.nv, m->patch.nv);
    EXPECT_NE(back->patch.points, m->patch.points);
    for (int k = 0; k < 1000; ++k) {
      // The digits of k spread the samples: units choose u, tens choose v, and hundreds shift v by
      // 0.01. For k = 123 this gives u = 0.35 and v = 0.225 + 0.01 = 0.235.
      const KtDouble uv[2] = {(k % 10 + 0.5) / 10, (k / 10 % 10 + 0.25) / 10 + 0.01 * (k / 100)};
      KtDouble a[3], b[3];
      ASSERT_EQ(KvPatchMeshFuncs()->point(m, uv, a), 0u);
      ASSERT_EQ(KvPatchMeshFuncs()->point(back, uv, b), 0u);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(a[c], b[c]) << k;
    }
    // Bases are compared for the bicubic mesh alone; the bilinear one was given none.
    if (p == bicubic) {
      const KtDouble *u = nullptr, *v = nullptr;
      ASSERT_EQ(KvPatchMeshGetBases(back, &u, &v), 0u);
      EXPECT_EQ(std::vector<double>(u, u + 16), mine);
      EXPECT_EQ(v, bs);  // a standard basis by identity
    }
    // Tries a cut every 97 bytes rather than at every length, beginning with an empty stream.
    for (size_t cut = 0; cut < bytes.size(); cut += 97) EXPECT_EQ(ReadMesh(bytes.substr(0, cut)), nullptr) << cut;
    KvPatchMeshDestroy(back);
    KiPrimitiveDestroy(p);
  }
  // 6 x 5 points, bilinear, u open and v closed: 5 x 5 elements
  const KtNat32 bl = KI_PATCH_BILINEAR | KI_PATCH_MESH;
  // This form must be accepted: it is the baseline for the refused bilinear forms below, which
  // differ from it in one argument. An open direction has one element fewer than points, a closed
  // one has as many.
  KtPatchMesh *made = ReadMesh(MeshBytes(bl, 6, 5, g, 1u << 16 | 1u, 2, 0));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->patch.nu, 5u);
  EXPECT_EQ(made->patch.nv, 5u);
  KvPatchMeshDestroy(made);
  // The first 25 points, 75 values, where a 6 x 5 header calls for 90.
  const std::vector<double> five_by_five(g.begin(), g.begin() + 75);
  const std::string refused[] = {
      MeshBytes(bl, 5, 5, g, 1u << 16 | 1u, 2, 0),                 // the old form: elements count the header
      MeshBytes(bl, 6, 5, five_by_five, 1u << 16 | 1u, 2, 0),      // points short of the control mesh
      MeshBytes(3 | KI_PATCH_MESH, 6, 5, g, 1u << 16 | 1u, 2, 0),  // no mesh of that kind
      MeshBytes(KI_PATCH_BSPLINE | KI_PATCH_MESH, 6, 5, g, 1u << 16 | 1u, 2, 0),
      MeshBytes(KI_PATCH_BILINEAR, 6, 5, g, 1u << 16 | 1u, 2, 0),                 // no mesh bit
      MeshBytes(bl, 6, 5, g, 2u << 16 | 1u, 2, 0),                                // bilinear elements step by one
      MeshBytes(bl, 6, 5, g, 1u << 16 | 1u, 4, 0),                                // closed past the two directions
      MeshBytes(KI_PATCH_BICUBIC | KI_PATCH_MESH, 6, 5, g, 1u << 16 | 3u, 0, 0),  // (6 - 4) not a multiple of 3
      MeshBytes(KI_PATCH_BICUBIC | KI_PATCH_MESH, 6, 5, g, 1u << 16 | 1u, 0, 7),  // basis type 7
  };
  for (const std::string &bytes : refused) EXPECT_EQ(ReadMesh(bytes), nullptr);
}

}  // namespace
}  // namespace velum_test
