// Legacy codecs of core engine objects: round trips of transforms, views,
// times and dates, sky types, images, emission sets, geometry and polygon
// lists through memory streams; the stored layouts of a view, an empty image
// and an image whose pixels zlib inflates on its own; older view and image
// versions still read; the geometry record's placeholder cube and its codec
// registry; damaged records that must fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ki/shading_material.h"
#include "ki/clock.h"
#include "ki/transform.h"
#include "ki/data_object.h"
#include "ki/emission_set.h"
#include "ki/geometry_codec.h"
#include "ki/image.h"
#include "ki/mesh.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "ki/sky_type.h"
#include "ki/stream.h"
#include "ki/view.h"
#include "support/fake_module_entry.h"
#include "support/stream_image.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/model_records.h"
#include "system/kit/cells.h"

namespace {

using velum_test::At;
using velum_test::Corners;
using velum_test::Primitives;
using velum_test::Ring;
using velum_test::DiagnosticLog;
using velum_test::StreamImage;
using Bytes = std::vector<unsigned char>;

// Joined to the type id in the top-level reads and writes below. A record written this way opens
// with three words, the type with this bit, a size prefix and a reference word, so its contents
// start 12 bytes after its first byte.
constexpr KtNat32 kLegacyByRef = KI_DATA_OBJECT_BY_REFERENCE;

// ---- values of each engine object, compared after a round trip ----

std::vector<double> MatrixOf(KtTransform t) {
  KtMatrix m{};
  EXPECT_EQ(KiTransformGetMatrix(t, m), 0u);
  return std::vector<double>(m, m + 16);
}

// Holds what the two view queries answer, copied out of the engine object, so that two views can
// be compared after either of them is gone.
struct ViewValues {
  KtDoublePoint from, to;
  KtDoubleVector up, vpn, vpr;
  KtEnum projection;
  KtDouble size;
  KtNat32 width, height;
  KtDouble aspect;
};
ViewValues ValuesOf(KtView v) {
  ViewValues x{};
  // KI_FAILED asks only that the call did not fail, where the other helpers demand a status of
  // exactly 0.
  EXPECT_FALSE(KI_FAILED(KiViewGetGeneral(v, x.from, x.to, x.up, &x.projection, &x.size, x.vpn, x.vpr)));
  EXPECT_FALSE(KI_FAILED(KiViewGetResolution(v, &x.width, &x.height, &x.aspect)));
  return x;
}
// EXPECT_DOUBLE_EQ allows a few units in the last place, so this comparison is slightly looser
// than the exact vector comparisons used for matrices, meshes and images.
void ExpectSameView(const ViewValues &a, const ViewValues &b) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(a.from[i], b.from[i]);
    EXPECT_DOUBLE_EQ(a.to[i], b.to[i]);
    EXPECT_DOUBLE_EQ(a.up[i], b.up[i]);
    EXPECT_DOUBLE_EQ(a.vpn[i], b.vpn[i]);
    EXPECT_DOUBLE_EQ(a.vpr[i], b.vpr[i]);
  }
  EXPECT_EQ(a.projection, b.projection);
  EXPECT_DOUBLE_EQ(a.size, b.size);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_DOUBLE_EQ(a.aspect, b.aspect);
}

// Seven signed numbers: the date in places 0 to 2 and the time in 3 to 6. Place 6 is the zone,
// which the round trip checks on its own, so the order here must stay.
std::vector<KtInt32> DateOf(const KtTimeDate *d) {
  std::vector<KtInt32> v(7);
  EXPECT_EQ(KiTimeDateGetDate(d, &v[0], &v[1], &v[2]), 0u);
  EXPECT_EQ(KiTimeDateGetTime(d, &v[3], &v[4], &v[5], &v[6]), 0u);
  return v;
}

std::vector<float> SkyOf(KtSkyType s) {
  std::vector<float> v;
  // Arguments are numbered from 1, so argument n lands in v[n - 1].
  for (KtNat32 n = 1; n <= 4; ++n) {
    KtData cell{};
    EXPECT_EQ(KiSkyTypeGetArg(s, n, &cell), 0u);
    v.push_back(cell.value.f32);
  }
  return v;
}

// The image's codec id and row offset are left out of the comparison on purpose of equality by
// content: an image read back has codec id 0 whichever codec carried its pixels.
struct ImageValues {
  KtNat32 width, height, depth;
  KtInt32 x_offset, y_offset;
  Bytes pixels;
  bool operator==(const ImageValues &) const = default;
};
// Counts whole bytes per pixel and takes the rows as tightly packed: 5 x 3 at depth 24 gives 5 * 3
// * ((24 + 7) / 8) = 45 bytes. The size_t cast comes first so that the product is not formed in 32
// bits. An image without data gives an empty vector.
Bytes PixelsOf(const KtImage *im) {
  const size_t n = size_t(im->Width) * im->Height * ((im->Depth + 7) / 8);
  const auto *p = static_cast<const unsigned char *>(im->Data);
  return p ? Bytes(p, p + n) : Bytes{};
}
ImageValues ValuesOf(const KtImage *im) {
  return {im->Width, im->Height, im->Depth, im->XOffset, im->YOffset, PixelsOf(im)};
}

struct EmissionValues {
  std::vector<float> h, v, values;
  KtBitfield flags;
  bool operator==(const EmissionValues &) const = default;
};
// Copies the arrays the enquiry points at, so the result does not depend on the set staying alive.
// The value array has one entry for each pair of angles: 3 horizontal by 3 vertical make 9.
EmissionValues ValuesOf(KtEmissionSet set) {
  KtNat32 a = 0, b = 0;
  KtFloat *h = nullptr, *v = nullptr, *values = nullptr;
  KtBitfield flags = 0;
  EXPECT_EQ(KiEmissionSetEnquire(set, &a, &h, &b, &v, &values, &flags), 0u);
  const auto span = [](const KtFloat *p, size_t n) { return p ? std::vector<float>(p, p + n) : std::vector<float>{}; };
  // The horizontal angles count only when there is more than one of them; with a single one the
  // array is left empty on both sides of a comparison. A null pointer also becomes an empty
  // vector.
  return {span(a > 1 ? h : nullptr, a), span(v, b), span(values, size_t(a) * b), flags};
}

// A mesh as values: positions, normals and texture coordinates of each
// vertex, the corners of each polygon, the flags and the transform.
struct MeshValues {
  KtNat32 flags;
  std::vector<std::vector<float>> world, normal, uv;
  std::vector<std::vector<int>> corners;
  std::vector<double> transform;
  bool operator==(const MeshValues &) const = default;
};
std::vector<float> Field(KtPrim p, unsigned char *v, KtNat32 id, int n) {
  // A negative offset means the vertices have no such field. The empty result keeps a missing
  // normal distinct from a normal of three zeros, which a comparison would otherwise take as
  // equal.
  const KtInt32 o = KiContentsFindOffset(KiPrimitiveGetContents(p), id);
  if (o < 0) return {};
  const float *f = &At<float>(v, o);
  return std::vector<float>(f, f + n);
}
MeshValues ValuesOf(KtPrim p) {
  MeshValues m{KiPrimitiveGetFlags(p), {}, {}, {}, Corners(p), {}};
  // The vertices are taken in ring order, so equality of two meshes also demands that the stored
  // order of their vertices is the same. The ids are those MakeMesh supplies its arrays under.
  for (unsigned char *v : Ring(p, KI_PROP_PRIM_VERTS, KI_PROP_VERT_NEXT)) {
    m.world.push_back(Field(p, v, 1025, 3));
    m.normal.push_back(Field(p, v, 1030, 3));
    m.uv.push_back(Field(p, v, 1034, 2));
  }
  // A primitive without a transform leaves the vector empty; the polygon list round trip relies on
  // this when it clears the expected transform.
  if (KtTransform t = KiPrimitiveGetTransform(p)) m.transform = MatrixOf(t);
  return m;
}

// A triangle and a quad over five vertices, with normals and texture coordinates.
KtPrim MakeMesh() {
  const KtFloat world[5][3] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {2.5f, 1, -1}, {1, 4, 0.125f}};
  const KtFloat normal[5][3] = {{0, 0, 1}, {0, 0.6f, 0.8f}, {1, 0, 0}, {0, 1, 0}, {0.8f, 0, 0.6f}};
  const KtFloat uv[5][2] = {{0, 0}, {1, 0}, {0, 1}, {0.25f, 0.75f}, {1, 1}};
  // The sizes split the seven indices: the first 3 make the corners {0, 1, 2} and the next 4 make
  // {1, 3, 4, 2}. Vertices 1 and 2 are shared by both polygons. The geometry record test repeats
  // these corner lists.
  const KtNat32 sizes[2] = {3, 4}, indices[7] = {0, 1, 2, 1, 3, 4, 2}, ids[3] = {1025, 1030, 1034};
  KtData values[3]{};
  const void *arrays[3] = {world, normal, uv};
  // Each array is handed over as a generic pointer in a data cell, in the same order as ids:
  // values[0] goes with 1025, values[1] with 1030 and values[2] with 1034.
  for (int i = 0; i < 3; ++i) values[i].type = KI_TYPE_GENERIC_PTR, values[i].value.ptr = const_cast<void *>(arrays[i]);
  KtPrim p = KiPrimitiveCreateMesh(2, nullptr, sizes, indices, 3, ids, values);
  KiPrimitiveSetFlags(p, KiPrimitiveGetFlags(p) | 0x100u);  // not stored
  return p;
}

// Scales, a mirrored axis and a translation in the last row. 1e-9 has no exact float form while
// the other entries do, so it is the entry that would differ if the matrix passed through single
// precision on its way.
const KtMatrix kMatrix = {2, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, -1, 0, 3.25, -7, 1e-9, 1};

// ---- the fixture ----

class LegacyCodecTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    ASSERT_EQ(velum_test::InstallViews(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    // The one step a derived fixture can replace. It sits before the mesh and object modules, so a
    // substitute is installed at the same point as the real owner.
    InstallEmissionOwner();
    ASSERT_EQ(KiInstallModule(KiEntryMeshIO), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryObject), 0u);
  }
  virtual void InstallEmissionOwner() { ASSERT_EQ(KiInstallModule(KiEntryCobaltShaders), 0u); }
  // The log is installed after the engine is up, and Restart does the same, because each start of
  // the engine needs it again.
  void SetUp() override {
    EngineTest::SetUp();
    DiagnosticLog::Install();
  }
  // The kept lists are destroyed while the engine that made them still runs; after the base
  // class's TearDown there would be no geometry module left to free them.
  void TearDown() override {
    for (KtPrimRef l : lists_) KiPrimitiveReferenceDestroy(l, 1);
    lists_.clear();
    EngineTest::TearDown();
  }
  // The engine again, as a later process would find it; what was kept goes
  // with the geometry model that made it.
  void Restart() {
    // Every pointer given to Keep is dead after this, and so is anything registered at run time,
    // such as an added geometry codec. Bytes held in a StreamImage are the test's own and survive.
    for (KtPrimRef l : lists_) KiPrimitiveReferenceDestroy(l, 1);
    lists_.clear();
    EngineTest::TearDown();
    EngineTest::SetUp();
    DiagnosticLog::Install();
  }
  // Asserts inside a helper leave only the helper, so a control that is refused marks the test as
  // failed but does not stop its caller.
  static void SetControl(KtNat32 control, KtNat32 value, KtNat32 type = KI_TYPE_ENUM) {
    KtData cell = kv_cell_word(type, value);
    ASSERT_EQ(KiControlSet(control, &cell), 0u);
  }

  // One top-level object of type (by reference), the stream taken apart.
  static StreamImage Write(KtNat32 type, void *object, KtStatus expected = 0) {
    // With no buffer given the stream makes its own. The image of it has to be taken before the
    // close, and the checks afterwards work on that copy. The writer takes the address of the
    // object pointer, not the pointer itself.
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    EXPECT_EQ(KiDataObjectWrite(kLegacyByRef | type, &object, w), expected);
    StreamImage im = StreamImage::Of(w);
    KiStreamClose(w, KI_TRUE);
    return im;
  }
  // Reads the first object of stored bytes back; *object is what was made.
  static KtStatus Read(Bytes bytes, KtNat32 type, void **object) {
    // The bytes were passed by value, so this call has its own copy, which outlives the stream.
    // The vector owns that buffer, hence the close with KI_FALSE, where the writer's own buffer is
    // closed with KI_TRUE.
    _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    *object = nullptr;
    const KtStatus status = KiDataObjectRead(kLegacyByRef | type, object, r);
    KiStreamClose(r, KI_FALSE);
    return status;
  }
  // The stored bytes of the objects.
  static Bytes Stored(const StreamImage &im) { return im.stored; }
  // Offset of the first run of plain words equal to seq at or after from.
  static size_t Find(const StreamImage &im, const std::vector<KtNat32> &seq, size_t from = 0) {
    // Steps one byte at a time, and starts no earlier than the first object even when from is 0,
    // so matches in the stream's leading part are not reported. The bound keeps the whole sequence
    // inside the stored bytes; kNoObject is the answer when nothing matches.
    for (size_t at = std::max(from, im.body); at + 4 * seq.size() <= im.stored.size(); ++at) {  // raw bytes leave words unaligned
      bool same = true;
      for (size_t i = 0; i < seq.size() && same; ++i) same = im.Word(at + 4 * i) == seq[i];
      if (same) return at;
    }
    return velum_test::kNoObject;
  }
  // The offset of the word skip bytes into the first run of seq.
  static size_t After(const StreamImage &im, const std::vector<KtNat32> &seq, size_t skip, size_t from = 0) {
    // Skip counts bytes from the start of the match: for {2, 640, 2, 360} a skip of 4 lands on the
    // word holding 640. A miss is passed on unchanged, because adding skip to kNoObject would turn
    // it into an offset that looks real.
    const size_t at = Find(im, seq, from);
    return at == velum_test::kNoObject ? at : at + skip;
  }
  // Hands the list over to the fixture, which destroys it in TearDown or Restart, so a test must
  // not destroy it as well. Null passes through and is not recorded.
  KtPrimRef Keep(KtPrimRef list) {
    if (list) lists_.push_back(list);
    return list;
  }
  // Lists still to be destroyed, each entered once; a list entered twice would be destroyed twice.
  std::vector<KtPrimRef> lists_;
};

// ---- round trips ----

// An engine object of one type: how to make one, its values, how to free it.
struct Kind {
  const char *name;
  KtNat32 type;
  // Runs when called, not when the table is built, so it needs a running engine. The caller owns
  // the result and frees it with destroy of the same entry.
  std::function<void *()> make;
  // Empty for the image and geometry entries that DamageKinds adds; calling an empty std::function
  // throws, so only tests that stay with Kinds may use it.
  std::function<void(void *, void *)> expect_same;
  std::function<void(void *)> destroy;
};

// The order matters: the view layout test takes entry 1 as the view, and the damage test falls
// back on entry 0.
std::vector<Kind> Kinds() {
  return {
      {"transform", KI_DATA_OBJECT_TRANSFORM, [] { return static_cast<void *>(KiTransformDefine(kMatrix)); },
       [](void *a, void *b) { EXPECT_EQ(MatrixOf(KtTransform(a)), MatrixOf(KtTransform(b))); },
       [](void *t) { KiTransformDestroy(KtTransform(t)); }},
      {"view", KI_DATA_OBJECT_VIEW,
       [] {
         KtView v = KiViewCreate();
         const KtDoublePoint from = {1, 2, 10}, to = {0.5, -1, 0};
         const KtDoubleVector up = {0, 1, 0.25};
         EXPECT_FALSE(KI_FAILED(KiViewSetGeneral(v, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 0.75, nullptr, nullptr)));
         // Other tests look for 640 and 360 in the stored words to find their place, so a new size
         // here has to be carried into them.
         EXPECT_FALSE(KI_FAILED(KiViewSetResolution(v, 640, 360, 1.25)));
         return static_cast<void *>(v);
       },
       [](void *a, void *b) { ExpectSameView(ValuesOf(KtView(a)), ValuesOf(KtView(b))); },
       [](void *v) { KiViewDestroy(KtView(v)); }},
      {"time and date, negative zone", KI_DATA_OBJECT_TIME_DATE,
       [] {
         // A negative year and a negative zone, so that both signed fields have to keep their sign
         // through the stream.
         KtTimeDate *d = KiTimeDateCreate();
         EXPECT_EQ(KiTimeDateSetDate(d, -44, 3, 15), 0u);
         EXPECT_EQ(KiTimeDateSetTime(d, 23, 59, 58, -11), 0u);
         return static_cast<void *>(d);
       },
       [](void *a, void *b) {
         EXPECT_EQ(DateOf(static_cast<KtTimeDate *>(a)), DateOf(static_cast<KtTimeDate *>(b)));
         // Checked against the number itself as well, since the comparison above would also pass
         // if both objects held the same wrong zone.
         EXPECT_EQ(DateOf(static_cast<KtTimeDate *>(b))[6], -11);
       },
       [](void *d) { KiTimeDateDestroy(static_cast<KtTimeDate *>(d)); }},
      {"sky type", KI_DATA_OBJECT_SKY_TYPE,
       [] {
         KtSkyType s = KiSkyTypeCreate();
         // All four values have exact float forms, so the exact comparison with literals below is
         // sound.
         const float values[4] = {0.25f, 0.5f, 1.5f, 980.0f};
         for (KtNat32 n = 1; n <= 4; ++n) {
           KtData cell = kv_cell_float(values[n - 1]);
           EXPECT_EQ(KiSkyTypeSetArg(s, n, &cell), 0u);
         }
         return static_cast<void *>(s);
       },
       [](void *a, void *b) {
         EXPECT_EQ(SkyOf(KtSkyType(a)), SkyOf(KtSkyType(b)));
         EXPECT_EQ(SkyOf(KtSkyType(b)), (std::vector<float>{0.25f, 0.5f, 1.5f, 980.0f}));
       },
       [](void *s) { KiSkyTypeDestroy(KtSkyType(s)); }},
      {"emission set", KI_DATA_OBJECT_EMISSION_SET,
       [] {
         const KtFloat h[3] = {0, 90, 180}, v[3] = {0, 45, 90};
         KtFloat values[9];
         // Gives 100, 50, 33.3 and so on down to 11.1, nine different values, so rows and columns
         // that changed places would show up in the comparison.
         for (int i = 0; i < 9; ++i) values[i] = 100.0f / float(i + 1);
         return static_cast<void *>(KiEmissionSetCreate(3, h, 3, v, values, KI_EMISSION_TYPE_C));
       },
       [](void *a, void *b) { EXPECT_TRUE(ValuesOf(KtEmissionSet(a)) == ValuesOf(KtEmissionSet(b))); },
       [](void *s) { KiEmissionSetDestroy(KtEmissionSet(s)); }},
  };
}

TEST_F(LegacyCodecTest, EngineObjectsRoundTrip) {
  for (const Kind &k : Kinds()) {
    SCOPED_TRACE(k.name);
    void *object = k.make();
    ASSERT_NE(object, nullptr);
    StreamImage im = Write(k.type, object);
    void *back = nullptr;
    ASSERT_EQ(Read(Stored(im), k.type, &back), 0u);
    ASSERT_NE(back, nullptr);
    // The read has to make a new object. If it answered the original, comparing the two would
    // prove nothing and destroying both would free one object twice.
    EXPECT_NE(back, object);
    k.expect_same(object, back);
    k.destroy(object);
    k.destroy(back);
  }
  // Looked at after the last kind, so a message logged during any of the round trips fails the
  // test.
  EXPECT_TRUE(DiagnosticLog::Entries().empty());
}

// Images by codec and by the version written: raw and zlib today, and the
// forms of versions 2 and 1, which readers still take.
TEST_F(LegacyCodecTest, ImagesRoundTripByCodecAndVersion) {
  const struct {
    KtNat32 version, codec;
  } cases[] = {{3, KI_IMAGE_CODEC_RAW}, {3, KI_IMAGE_CODEC_ZLIB}, {2, 0}, {1, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " codec " << c.codec);
    // Codec 0 in the table means the control is left alone, so the two older versions run with
    // zlib still set from the case before.
    if (c.codec) SetControl(KI_CONTROL_OBJECT_IMAGE_CODEC, c.codec);
    ASSERT_EQ(KvObjectStreamSetVersion(KI_DATA_OBJECT_IMAGE, c.version), 0u);
    KtImage *image = KiImageCreate();
    // The depth is not set here. The loop below fills 5 * 3 * 3 bytes, which relies on a new image
    // having depth 24, as the placeholder test also shows.
    image->Width = 5, image->Height = 3;
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    image->XOffset = -4, image->YOffset = 9;
    auto *p = static_cast<unsigned char *>(image->Data);
    // 37 is odd, so the 45 bytes are all different even where they wrap at 256: i = 6 gives 223
    // and i = 7 gives 260, stored as 4. A shifted or swapped byte therefore shows.
    for (size_t i = 0; i < 5 * 3 * 3; ++i) p[i] = static_cast<unsigned char>(i * 37 + 1);
    StreamImage im = Write(KI_DATA_OBJECT_IMAGE, image);
    ASSERT_EQ(KvObjectStreamSetVersion(KI_DATA_OBJECT_IMAGE, 3), 0u);  // the stream keeps its own
    void *back = nullptr;
    ASSERT_EQ(Read(Stored(im), KI_DATA_OBJECT_IMAGE, &back), 0u);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(ValuesOf(image) == ValuesOf(static_cast<KtImage *>(back)));
    // The codec belongs to the stored form; the image read back holds plain pixels and names no
    // codec.
    EXPECT_EQ(static_cast<KtImage *>(back)->CodecId, 0u);
    KiImageDestroy(image);
    KiImageDestroy(static_cast<KtImage *>(back));
  }
}

// One image written twice into a stream (as two entities of a session
// hold a shared one) is stored once and met again by back reference: both
// reads hold it, and each holder's destroy lets go of its own (the last
// one frees it).
TEST_F(LegacyCodecTest, AnImageMetAgainByReferenceIsHeldByBoth) {
  KtImage *image = KiImageCreate();
  image->Width = 4, image->Height = 2;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  std::memset(image->Data, 0x5A, 4 * 2 * 3);
  SetControl(KI_CONTROL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_RAW);
  ASSERT_EQ(KvDataObjectResetPointerTable(nullptr, KI_DATA_OBJECT_IMAGE, 0), 0u);  // the writer's numbers
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  void *object = image;
  // The pointer table is not reset between the two writes, which is what lets the second one refer
  // back to the first. The two reads below depend on the same thing.
  ASSERT_EQ(KiDataObjectWrite(kLegacyByRef | KI_DATA_OBJECT_IMAGE, &object, w), 0u);
  ASSERT_EQ(KiDataObjectWrite(kLegacyByRef | KI_DATA_OBJECT_IMAGE, &object, w), 0u);
  Bytes bytes = StreamImage::Of(w).stored;
  KiStreamClose(w, KI_TRUE);
  ASSERT_EQ(KvDataObjectResetPointerTable(nullptr, KI_DATA_OBJECT_IMAGE, 0), 0u);  // the reader's
  _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  void *first = nullptr, *second = nullptr;
  ASSERT_EQ(KiDataObjectRead(kLegacyByRef | KI_DATA_OBJECT_IMAGE, &first, r), 0u);
  ASSERT_EQ(KiDataObjectRead(kLegacyByRef | KI_DATA_OBJECT_IMAGE, &second, r), 0u);
  // Asked straight after the second read, so that the flag describes that object and not the
  // first.
  EXPECT_NE(KiObjectGetFlags(KI_DATA_OBJECT_IMAGE) & KI_DATA_OBJECT_FLAG_BACK_REFERENCE, 0u);
  KiStreamClose(r, KI_FALSE);
  KvDataObjectResetPointerTable(nullptr, KI_DATA_OBJECT_IMAGE, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(second, first);
  auto *held = static_cast<KtImage *>(second);
  // Two reads made two holders, so this first destroy succeeds yet leaves the image known and its
  // pixels readable. The second one, below, ends it. The written image is a separate object and is
  // freed on its own.
  EXPECT_EQ(KiImageDestroy(static_cast<KtImage *>(first)), 0u);
  ASSERT_TRUE(KvImageIsKnown(held));  // the second holder's image stays
  EXPECT_TRUE(ValuesOf(image) == ValuesOf(held));
  EXPECT_EQ(KiImageDestroy(held), 0u);
  EXPECT_FALSE(KvImageIsKnown(held));
  KiImageDestroy(image);
}

TEST_F(LegacyCodecTest, GeometryAndPolygonListsRoundTrip) {
  // Primitives of the default material store none and get the default again.
  void *writer = KiCallBackGet(KI_CALL_BACK_MESH_WRITER), *reader = KiCallBackGet(KI_CALL_BACK_MESH_READER);
  for (KtNat32 type : {KI_DATA_OBJECT_GEOMETRY, KI_DATA_OBJECT_POLYGON_LIST}) {
    SCOPED_TRACE(type);
    KtPrim mesh = MakeMesh();
    ASSERT_NE(mesh, nullptr);
    const KtMaterial model_default = KiPrimitiveGetMaterial(mesh);
    KtTransform placed = KiTransformDefine(kMatrix);
    ASSERT_EQ(KiPrimitiveSetTransform(mesh, placed), 0u);
    KtPrimRef list = Keep(KiPrimitiveReferenceCreate(mesh));
    // Taken after the transform is set and before writing, so it serves both as the check that
    // writing changes nothing and as the base of the expected result.
    const MeshValues before = ValuesOf(mesh);
    StreamImage im = Write(type, list);
    EXPECT_TRUE(ValuesOf(mesh) == before) << "writing leaves the mesh alone";
    void *back = nullptr;
    ASSERT_EQ(Read(Stored(im), type, &back), 0u);
    KtPrimRef got = Keep(static_cast<KtPrimRef>(back));
    ASSERT_EQ(Primitives(got).size(), 1u);
    MeshValues read = ValuesOf(got->primitive), expected = before;
    // MakeMesh sets this bit, and the stored form does not carry it. Removing it from the expected
    // flags shows that it is dropped while the other flags come back as they were.
    expected.flags &= ~0x100u;
    if (type == KI_DATA_OBJECT_POLYGON_LIST) expected.transform.clear();  // no placement pairs of its own
    EXPECT_TRUE(read == expected);
    EXPECT_EQ(KiPrimitiveGetMaterial(got->primitive), model_default);
    EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MESH_WRITER), writer) << "the mesh module's call-backs come back";
    EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_MESH_READER), reader);
    // The transform that came with the geometry was made by the read and is freed here by the
    // test, apart from the list, which the fixture frees. A polygon list brings none, so the test
    // for null is needed.
    if (KtTransform t = KiPrimitiveGetTransform(got->primitive)) KiTransformDestroy(t);
    KiTransformDestroy(placed);
  }
}

// ---- stored layouts ----

// Types of the nested objects of a record that starts at 'at', walked as
// the reader walks them: composites of floats or doubles hold one nested
// number per element.
std::vector<KtNat32> NestedTypes(const StreamImage &im, size_t at, size_t count) {
  std::vector<KtNat32> types;
  for (size_t n = 0; n < count; ++n) {
    const KtNat32 t = im.Word(at);
    types.push_back(t);
    at += 4;
    // Steps over one element: its type word and then its value. A float takes 4 + 4 = 8 bytes and
    // a double 4 + 8 = 12, so a double point takes 4 + 3 * 12 = 40 bytes with its own type word,
    // and a matrix 4 + 16 * 12 = 196.
    const auto number = [&](KtNat32 expected, size_t words) {
      EXPECT_EQ(im.Word(at), expected) << "element of " << t;
      at += 4 + 4 * words;
    };
    switch (t) {
      case KI_DATA_OBJECT_NAT32: case KI_DATA_OBJECT_INT32: at += 4; break;
      case KI_DATA_OBJECT_DOUBLE: at += 8; break;
      case KI_DATA_OBJECT_POINT: case KI_DATA_OBJECT_VECTOR: for (int i = 0; i < 3; ++i) number(4, 1); break;
      case KI_DATA_OBJECT_DOUBLE_POINT: case KI_DATA_OBJECT_DOUBLE_VECTOR: for (int i = 0; i < 3; ++i) number(5, 2); break;
      case KI_DATA_OBJECT_MATRIX: for (int i = 0; i < 16; ++i) number(5, 2); break;
      // The length of an unknown type is unknown too, so the walk cannot go on and returns what it
      // has.
      default: ADD_FAILURE() << "unexpected nested type " << t; return types;
    }
  }
  // The count given must cover the whole record; with too few types the walk stops short of the
  // checksum and fails here.
  EXPECT_EQ(at, im.stored.size() - 4) << "the record ends with its checksum";
  return types;
}

TEST_F(LegacyCodecTest, ViewIsTheGeneralFormThenTheResolution) {
  KtView v = static_cast<KtView>(Kinds()[1].make());
  ASSERT_NE(v, nullptr);
  StreamImage im = Write(KI_DATA_OBJECT_VIEW, v);
  // Type word, size prefix, reference word, then the seven and three objects.
  ASSERT_EQ(im.Word(im.body), kLegacyByRef | KI_DATA_OBJECT_VIEW);
  // Two double points and a vector for from, to and up; projection and size; two vectors for vpn
  // and vpr; then width, height and aspect.
  const std::vector<KtNat32> expected = {15, 15, 14, 2, 5, 14, 14, 2, 2, 5};
  EXPECT_EQ(NestedTypes(im, im.body + 12, expected.size()), expected);
  EXPECT_NE(Find(im, {2, 640, 2, 360, 5}), velum_test::kNoObject) << "width and height as numbers";
  KiViewDestroy(v);
}

TEST_F(LegacyCodecTest, VersionOnePinholeViewIsStillRead) {
  KtView v = KiViewCreate();
  const KtPoint eye = {4, 5, 6}, ref = {0, 0.5f, -1};
  const KtVector up = {0, 0, 1};
  ASSERT_FALSE(KI_FAILED(KiViewSetPinhole(v, eye, ref, up, KI_VIEW_PROJECTION_PERSPECTIVE, 35.0)));
  ASSERT_FALSE(KI_FAILED(KiViewSetResolution(v, 300, 200, 1.0)));
  // The version is a setting of the writer for this type. It is put back before reading, so the
  // reader has to learn the old version from the stream.
  ASSERT_EQ(KvObjectStreamSetVersion(KI_DATA_OBJECT_VIEW, 1), 0u);
  StreamImage im = Write(KI_DATA_OBJECT_VIEW, v);
  ASSERT_EQ(KvObjectStreamSetVersion(KI_DATA_OBJECT_VIEW, 3), 0u);
  // The version 1 form uses float points and a float vector where the later form has doubles, and
  // it has no vpn or vpr: 8 objects instead of 10.
  const std::vector<KtNat32> expected = {11, 11, 10, 2, 5, 2, 2, 5};
  EXPECT_EQ(NestedTypes(im, im.body + 12, expected.size()), expected);
  void *back = nullptr;
  ASSERT_EQ(Read(Stored(im), KI_DATA_OBJECT_VIEW, &back), 0u);
  KtPoint e{}, r{};
  KtVector u{};
  KtEnum projection = 0;
  KtDouble angle = 0;
  ASSERT_FALSE(KI_FAILED(KiViewGetPinhole(KtView(back), e, r, u, &projection, &angle)));
  EXPECT_EQ(std::vector<float>(e, e + 3), std::vector<float>(eye, eye + 3));
  EXPECT_EQ(std::vector<float>(r, r + 3), std::vector<float>(ref, ref + 3));
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_DOUBLE_EQ(angle, 35.0);
  KtNat32 width = 0, height = 0;
  KtDouble aspect = 0;
  ASSERT_FALSE(KI_FAILED(KiViewGetResolution(KtView(back), &width, &height, &aspect)));
  EXPECT_EQ(width, 300u);
  EXPECT_EQ(height, 200u);
  KiViewDestroy(v);
  KiViewDestroy(KtView(back));
}

TEST_F(LegacyCodecTest, EmptyImageIsTwoNumbers) {
  KtImage *image = KiImageCreate();
  // The same type written twice, once as an image without pixels and once as no image at all,
  // which are stored differently.
  for (KtImage *object : {image, static_cast<KtImage *>(nullptr)}) {
    StreamImage im = Write(KI_DATA_OBJECT_IMAGE, object);
    if (!object) {
      // A null image by reference is the null reference word alone.
      EXPECT_EQ(im.Word(im.body + 8), KI_DATA_OBJECT_REF_NULL);
      continue;
    }
    // Type word, prefix, reference word, {2 0} {2 0}, the checksum.
    const std::vector<KtNat32> words = im.Words();
    // A top-level number takes three words, type, value and its own checksum. Hence words[5] is
    // the first number's checksum and the second number starts at words[6].
    ASSERT_EQ(words.size(), 3u + 6u + 1u);
    EXPECT_EQ(words[3], 2u);
    EXPECT_EQ(words[4], 0u);
    EXPECT_EQ(words[6], 2u);
    EXPECT_EQ(words[7], 0u);
    void *back = nullptr;
    ASSERT_EQ(Read(Stored(im), KI_DATA_OBJECT_IMAGE, &back), 0u);
    EXPECT_EQ(static_cast<KtImage *>(back)->Width, 0u);
    EXPECT_EQ(static_cast<KtImage *>(back)->Data, nullptr);
    KiImageDestroy(static_cast<KtImage *>(back));
  }
  KiImageDestroy(image);
}

// Inflates n stored bytes at 'at' with zlib itself.
Bytes Inflate(const StreamImage &im, size_t at, size_t n, size_t expected) {
  const Bytes packed = im.Plain(at, n);
  // The 16 spare bytes let a result longer than expected inflate fully and fail the caller's
  // comparison by its length, instead of ending in a zlib buffer error.
  Bytes out(expected + 16);
  // Uncompress reads this as the room available and overwrites it with the length produced, which
  // the resize then uses.
  uLongf produced = uLongf(out.size());
  EXPECT_EQ(uncompress(out.data(), &produced, packed.data(), uLong(n)), Z_OK);
  out.resize(produced);
  return out;
}

// A top-level number {2 n}: type word, value, checksum.
KtNat32 Number(const StreamImage &im, size_t &at, KtNat32 type = 2) {
  // Moves at past the number, 4 bytes each for type, value and checksum, so repeated calls walk a
  // run of numbers. The type is checked first because after a wrong step all later values would be
  // meaningless.
  EXPECT_EQ(im.Word(at), type) << "at " << at;
  const KtNat32 v = im.Word(at + 4);
  at += 12;
  return v;
}

TEST_F(LegacyCodecTest, ImagePixelsInflateWithZlibBehindThePlaceholder) {
  SetControl(KI_CONTROL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB);
  KtImage *image = KiImageCreate();
  image->Width = 1, image->Height = 1;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  std::memcpy(image->Data, "\x12\x34\x56", 3);
  StreamImage im = Write(KI_DATA_OBJECT_IMAGE, image);
  size_t at = im.body + 12;
  // The placeholder: 1 x 1, depth 24, one white pixel, maxima 1.
  std::vector<KtNat32> placeholder;
  for (int i = 0; i < 10; ++i) placeholder.push_back(Number(im, at));
  EXPECT_EQ(placeholder, (std::vector<KtNat32>{1, 1, 24, 0, 0, 0, 0, 0, 1, 1}));
  // The number before the packed bytes is their length. Those bytes follow without padding, so
  // what comes after them may start at an offset that is not a multiple of 4.
  KtNat32 packed = Number(im, at);
  EXPECT_EQ(Inflate(im, at, packed, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  at += packed;
  // The image's own ten header words, its codec, then the codec's bytes.
  std::vector<KtNat32> header;
  for (int i = 0; i < 10; ++i) header.push_back(Number(im, at));
  // The row offset and the extents are compared with what the image holds after allocation. The
  // extents are stored as plain words, hence the casts.
  EXPECT_EQ(header, (std::vector<KtNat32>{1, 1, 24, 0, 0, image->RowOffset, KtNat32(image->XMin), KtNat32(image->YMin),
                                          KtNat32(image->XMax), KtNat32(image->YMax)}));
  EXPECT_EQ(Number(im, at, KI_DATA_OBJECT_CODEC_ID), KI_IMAGE_CODEC_ZLIB);
  packed = Number(im, at);
  EXPECT_EQ(Inflate(im, at, packed, 3), (Bytes{0x12, 0x34, 0x56}));
  // Only the four bytes of the checksum may remain, so nothing else follows the packed pixels.
  EXPECT_EQ(at + packed + 4, im.stored.size()) << "then the record's checksum";
  KiImageDestroy(image);
}

// ---- geometry ----

TEST_F(LegacyCodecTest, GeometryRecordOpensWithThePlaceholderCube) {
  KtPrimRef list = Keep(KiPrimitiveReferenceCreate(MakeMesh()));
  StreamImage im = Write(KI_DATA_OBJECT_GEOMETRY, list);
  // A reader of version 1 takes the first raw block as the geometry and
  // skips the rest: the cube.
  StreamImage old = im;
  // Changes the version word in the geometry type's entry of a copy of the stream, so today's
  // reader treats the record as version 1. The intact stream is kept for the second half.
  old.SetWord(old.Entry(KI_DATA_OBJECT_GEOMETRY) + 4, 1);
  void *back = nullptr;
  ASSERT_FALSE(KI_FAILED(Read(Stored(old), KI_DATA_OBJECT_GEOMETRY, &back)));
  KtPrimRef cube = Keep(static_cast<KtPrimRef>(back));
  ASSERT_EQ(Primitives(cube).size(), 1u);
  const MeshValues c = ValuesOf(cube->primitive);
  // Six quads over eight vertices. They share nothing with the mesh that was written, so a match
  // proves that the placeholder was read and not the real block.
  EXPECT_EQ(c.corners, (std::vector<std::vector<int>>{{1, 5, 6, 2}, {0, 3, 7, 4}, {2, 6, 7, 3}, {0, 4, 5, 1}, {4, 7, 6, 5}, {0, 1, 2, 3}}));
  ASSERT_EQ(c.world.size(), 8u);
  EXPECT_EQ(c.world[0], (std::vector<float>{-1, -1, 1}));
  EXPECT_EQ(c.world[6], (std::vector<float>{1, 1, -1}));
  // Today's reader goes on to the codec id 1 and the real block.
  ASSERT_NE(Find(im, {KI_DATA_OBJECT_CODEC_ID, KI_GEOMETRY_CODEC_RAW}), velum_test::kNoObject);
  ASSERT_EQ(Read(Stored(im), KI_DATA_OBJECT_GEOMETRY, &back), 0u);
  KtPrimRef real = Keep(static_cast<KtPrimRef>(back));
  ASSERT_EQ(Primitives(real).size(), 1u);
  EXPECT_EQ(ValuesOf(real->primitive).corners, (std::vector<std::vector<int>>{{0, 1, 2}, {1, 3, 4, 2}}));
}

// A codec of the application's: its bytes are a nested number.
KtStatus TagCompress(KtPrimRef, _KtStream *s) {
  // Ignores the list and writes just the tag, as a nested value under the geometry object.
  KtNat32 tag = 0xC0DE;
  return KvDataObjectWrite(KiDataObjectGet(KI_DATA_OBJECT_GEOMETRY), KI_DATA_OBJECT_NAT32, &tag, s);
}
KtStatus TagDecompress(KtPrimRef *list, _KtStream *s) {
  KtNat32 tag = 0;
  *list = nullptr;
  // The read status and the tag check are joined by a bitwise or, so either one makes the result
  // non-zero. The tag starts at 0 and so cannot pass by accident when the read delivers nothing.
  // The list stays null even on success.
  return KvDataObjectRead(KiDataObjectGet(KI_DATA_OBJECT_GEOMETRY), KI_DATA_OBJECT_NAT32, &tag, s) |
         (tag == 0xC0DE ? 0 : KI_STATUS_FAIL);
}

TEST_F(LegacyCodecTest, GeometryCodecRegistry) {
  // Both start out non-null, so finding them null after the failed lookup shows that the lookup
  // cleared them.
  KtGeometryCompressFunc compress = TagCompress;
  KtGeometryDecompressFunc decompress = TagDecompress;
  EXPECT_EQ(KiGeometryCodecGetCallBack(77, &compress, &decompress), KI_STATUS_OBJECT_CODEC_NOT_REGISTERED);
  EXPECT_EQ(compress, nullptr);
  EXPECT_EQ(decompress, nullptr);
  ASSERT_EQ(KiGeometryCodecGetCallBack(KI_GEOMETRY_CODEC_RAW, &compress, nullptr), 0u);
  EXPECT_NE(compress, nullptr);
  // The built-in codec cannot be replaced; the call answers 2, while a free id such as 77 is
  // accepted with 0.
  EXPECT_EQ(KiGeometryCodecSetCallBack(KI_GEOMETRY_CODEC_RAW, TagCompress, TagDecompress), 2u);
  ASSERT_EQ(KiGeometryCodecSetCallBack(77, TagCompress, TagDecompress), 0u);
  ASSERT_EQ(KiGeometryCodecGetCallBack(77, &compress, &decompress), 0u);
  EXPECT_EQ(compress, &TagCompress);

  // Written through codec 77, read by an engine that knows only codec 1.
  SetControl(KI_CONTROL_OBJECT_GEOMETRY_CODEC, 77);
  KtPrimRef list = Keep(KiPrimitiveReferenceCreate(MakeMesh()));
  StreamImage im = Write(KI_DATA_OBJECT_GEOMETRY, list);
  void *back = nullptr;
  ASSERT_EQ(Read(Stored(im), KI_DATA_OBJECT_GEOMETRY, &back), 0u) << "this engine knows codec 77";
  // TagDecompress makes no list, so back is null here and Keep records nothing.
  Keep(static_cast<KtPrimRef>(back));
  // The new engine has no codec 77, while the stored bytes in im remain valid because they are a
  // copy. The mesh list is destroyed here.
  Restart();
  EXPECT_EQ(KiGeometryCodecGetCallBack(77, nullptr, nullptr), KI_STATUS_OBJECT_CODEC_NOT_REGISTERED);
  _KtStream *r = KiStreamOpenMemory(im.stored.data(), KtNat32(im.stored.size()),
                                    KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  // Serves only as a non-null value. The stream is read directly and not through Read, which would
  // clear the pointer first, so the null found below comes from the reader.
  back = list;
  // The codec's warning is kept in the stream's read status; the reader
  // answers the rest of it, and no geometry.
  EXPECT_EQ(KiDataObjectRead(kLegacyByRef | KI_DATA_OBJECT_GEOMETRY, &back, r), 0x20000100u & ~KI_STATUS_WARNING);
  EXPECT_EQ(back, nullptr);
  KiStreamClose(r, KI_FALSE);
}

// Without the object-stream module there is no registry.
class NoObjectModuleTest : public velum_test::EngineTest {};

// The outputs are cleared even without a registry, and both calls answer 6 instead of the
// not-registered status.
TEST_F(NoObjectModuleTest, GeometryCodecRegistryMissing) {
  KtGeometryCompressFunc compress = TagCompress;
  EXPECT_EQ(KiGeometryCodecGetCallBack(KI_GEOMETRY_CODEC_RAW, &compress, nullptr), 6u);
  EXPECT_EQ(compress, nullptr);
  EXPECT_EQ(KiGeometryCodecSetCallBack(77, TagCompress, TagDecompress), 6u);
}

// ---- emission sets through their owner's services ----

// Module 76 as a fake owner whose sets are what its enquire answers.
struct FakeEmissionOwner {
  // Static because the engine calls plain functions that have no place for an instance. The state
  // outlasts a single test, so each test sets what it needs before writing.
  static inline KtNat32 a, b;
  static inline std::vector<KtFloat> h, v, values;
  static inline KtBitfield flags;
  // Counts the calls of Create. Its address doubles as the handle Create returns, which gives
  // tests a known non-null set to compare with.
  static inline int made;
  static KtStatus Enquire(KtEmissionSet, KtNat32 *ca, KtFloat **ha, KtNat32 *cb, KtFloat **va, KtFloat **vals,
                          KtBitfield *f) {
    *ca = a, *cb = b, *f = flags;
    *ha = h.empty() ? nullptr : h.data();
    *va = v.empty() ? nullptr : v.data();
    *vals = values.empty() ? nullptr : values.data();
    return 0;
  }
  static KtEmissionSet Create(KtNat32 ca, const KtFloat *ha, KtNat32 cb, const KtFloat *va, const KtFloat *vals,
                              KtBitfield f) {
    ++made;
    // Replaces what Enquire will answer next, so after a read these fields show exactly which
    // arguments the reader passed.
    a = ca, b = cb, flags = f;
    h = ha ? std::vector<KtFloat>(ha, ha + ca) : std::vector<KtFloat>{};
    v = va ? std::vector<KtFloat>(va, va + cb) : std::vector<KtFloat>{};
    values = vals ? std::vector<KtFloat>(vals, vals + size_t(ca) * cb) : std::vector<KtFloat>{};
    return reinterpret_cast<KtEmissionSet>(&made);
  }
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    // Offers just the two services the codec tests use. Any other id, and any mode but a get, is
    // refused, so the cell is written only on success.
    void *f = id == KI_CALL_BACK_EMISSION_SET_ENQUIRE ? reinterpret_cast<void *>(&Enquire)
              : id == KI_CALL_BACK_EMISSION_SET_CREATE ? reinterpret_cast<void *>(&Create)
                                                       : nullptr;
    if (mode != KI_CALL_BACK_GET || !f) return KI_STATUS_FAIL;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = f;
    return 0;
  }
  static KtStatus Initialise() { return 0; }
  // Carries the id of the real owner, which is why the fake is installed in its place and not
  // beside it.
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_COBALT, .name = "fakecob", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = velum_test::FakeModuleEntry<kDescriptor>;
};

class FakeEmissionTest : public LegacyCodecTest {
 protected:
  void InstallEmissionOwner() override { ASSERT_EQ(KiInstallModule(FakeEmissionOwner::Entry), 0u); }
};

TEST_F(FakeEmissionTest, EmissionSetWithoutVerticalAnglesStoresNeitherArray) {
  FakeEmissionOwner::a = 3, FakeEmissionOwner::b = 0;
  FakeEmissionOwner::h = {0, 90, 180};
  FakeEmissionOwner::v.clear(), FakeEmissionOwner::values.clear();
  FakeEmissionOwner::flags = KI_EMISSION_TYPE_C | KI_EMISSION_RESAMPLED;
  FakeEmissionOwner::made = 0;
  // Stands for an emission set: Enquire ignores its argument, so any non-null address will do.
  int token = 0;
  StreamImage im = Write(KI_DATA_OBJECT_EMISSION_SET, &token);
  // [2 3] [array: its size, element type 4, 3, three floats] [2 0] [2 flags], the checksum.
  const std::vector<KtNat32> words = im.Words();
  // The total is 17: three opening words, the count of planes, the array's four words of head and
  // its three floats, the count of vertical angles, the flags and the checksum. The array size of
  // 20 is 4 + 4 for element type and count plus 3 * 4 for the floats.
  ASSERT_EQ(words.size(), 3u + 2 + 4 + 3 + 2 + 2 + 1);
  EXPECT_EQ(std::vector<KtNat32>(words.begin() + 3, words.begin() + 9),
            (std::vector<KtNat32>{2, 3, KI_DATA_OBJECT_ARRAY, 20, KI_DATA_OBJECT_FLOAT, 3}));
  EXPECT_EQ(std::vector<KtNat32>(words.begin() + 12, words.end() - 1),
            (std::vector<KtNat32>{2, 0, 2, KI_EMISSION_TYPE_C | KI_EMISSION_RESAMPLED}));
  // Emptied so that the angles compared below can only have come from the read.
  FakeEmissionOwner::h.clear();
  void *back = nullptr;
  ASSERT_EQ(Read(Stored(im), KI_DATA_OBJECT_EMISSION_SET, &back), 0u);
  EXPECT_EQ(back, &FakeEmissionOwner::made);
  EXPECT_EQ(FakeEmissionOwner::made, 1);
  EXPECT_EQ(FakeEmissionOwner::a, 3u);
  EXPECT_EQ(FakeEmissionOwner::h, (std::vector<KtFloat>{0, 90, 180}));
  EXPECT_EQ(FakeEmissionOwner::b, 0u);
  EXPECT_TRUE(FakeEmissionOwner::v.empty() && FakeEmissionOwner::values.empty());
  // The stored words above still contain the resampled bit, so it is the reader that removes it.
  EXPECT_EQ(FakeEmissionOwner::flags, KI_EMISSION_TYPE_C) << "the resampled bit is cleared";
}

// Counts that disagree with their arrays never reach the owner, which
// trusts them (this fake copies as many floats as it is told).
TEST_F(FakeEmissionTest, CountsThatDisagreeWithTheirArraysAreRefused) {
  const struct {
    const char *what;
    // For the second row, 4 + 8 + 16 + 12 = 40: the first number takes 8 bytes, the array's head
    // 16 and its three floats 12, so the second number starts at 36 and its value lies 4 further
    // on.
    size_t skip;  // from the record's first count to the word changed
  } table[] = {{"planes above their array", 4}, {"vertical angles above their array", 4 + 8 + 4 * 4 + 12}};
  for (const auto &d : table) {
    SCOPED_TRACE(d.what);
    FakeEmissionOwner::a = 3, FakeEmissionOwner::b = 3;
    FakeEmissionOwner::h = {0, 90, 180}, FakeEmissionOwner::v = {0, 45, 90};
    FakeEmissionOwner::values.assign(9, 2.5f);
    FakeEmissionOwner::made = 0;
    int token = 0;
    StreamImage im = Write(KI_DATA_OBJECT_EMISSION_SET, &token);
    const size_t at = After(im, {2, 3, KI_DATA_OBJECT_ARRAY}, d.skip);
    // Confirms that the word before the target is a number's type, so the damage hits a count and
    // not a neighbouring word.
    ASSERT_EQ(im.Word(at - 4), 2u);
    // At 4 bytes a float this count asks for 2^32 bytes, which is 0 in 32 bits, so a size check
    // done in 32-bit arithmetic would let it through.
    im.SetWord(at, 0x40000000);
    // With the checksum made right again, the refusal has to come from the count and not from the
    // checksum.
    im.FixLastChecksum(im.body);
    void *back = &token;
    EXPECT_TRUE(KI_FAILED(Read(Stored(im), KI_DATA_OBJECT_EMISSION_SET, &back)));
    EXPECT_EQ(back, nullptr);
    EXPECT_EQ(FakeEmissionOwner::made, 0);
  }
}

// ---- damaged records ----

// What a reader handed a damaged record leaves: a failure, and the object
// (when one was made at all) freed here.
void ExpectFailure(KtStatus status, void *back, const Kind &k) {
  EXPECT_TRUE(KI_FAILED(status)) << std::hex << status;
  // A failed read may still hand over an object, and then it belongs to the caller. Freeing it
  // with the kind's own destroy keeps the many failing reads from piling up objects.
  if (back && k.destroy) k.destroy(back);
}

std::vector<Kind> DamageKinds() {
  std::vector<Kind> kinds = Kinds();
  kinds.push_back({"image", KI_DATA_OBJECT_IMAGE,
                   [] {
                     KtImage *image = KiImageCreate();
                     image->Width = 4, image->Height = 3;
                     EXPECT_EQ(KiImageAllocateData(image), 0u);
                     // 4 x 3 pixels of 3 bytes make 36.
                     std::memset(image->Data, 0x5A, 36);
                     return static_cast<void *>(image);
                   },
                   nullptr, [](void *i) { KiImageDestroy(static_cast<KtImage *>(i)); }});
  kinds.push_back({"geometry", KI_DATA_OBJECT_GEOMETRY, [] { return static_cast<void *>(KiPrimitiveReferenceCreate(MakeMesh())); },
                   nullptr, [](void *l) { KiPrimitiveReferenceDestroy(static_cast<KtPrimRef>(l), 1); }});
  return kinds;
}

TEST_F(LegacyCodecTest, EveryTruncationFailsCleanly) {
  SetControl(KI_CONTROL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB);
  for (const Kind &k : DamageKinds()) {
    SCOPED_TRACE(k.name);
    void *object = k.make();
    const StreamImage im = Write(k.type, object);
    // Starts where the first object begins, so the stream's leading part is whole in each trial,
    // and ends one byte short of the full length.
    for (size_t n = im.body; n < im.stored.size(); ++n) {
      void *back = nullptr;
      const KtStatus status = Read(Bytes(im.stored.begin(), im.stored.begin() + ptrdiff_t(n)), k.type, &back);
      ExpectFailure(status, back, k);
      // Stops at the first length that is accepted by mistake, which keeps one fault from filling
      // the report.
      if (!KI_FAILED(status)) {
        ADD_FAILURE() << "length " << n;
        break;
      }
    }
    k.destroy(object);
  }
}

// Records whose counts, sizes or matrices cannot be right, with valid
// checksums: each read fails, reported, and makes nothing it cannot hold.
TEST_F(LegacyCodecTest, ImpossibleCountsSizesAndMatricesAreRefused) {
  SetControl(KI_CONTROL_OBJECT_IMAGE_CODEC, KI_IMAGE_CODEC_ZLIB);
  const std::vector<Kind> kinds = DamageKinds();
  const auto kind = [&](KtNat32 type) {
    for (const Kind &k : kinds)
      if (k.type == type) return k;
    return kinds[0];
  };
  // Sets one plain word of a nested value and repairs the record's checksum
  // from start (the record, or the last top-level object inside it).
  const auto nested = [](size_t (*where)(const StreamImage &), KtNat32 value, bool from_last_inner = false) {
    return [=](StreamImage &im) {
      const size_t at = where(im);
      ASSERT_NE(at, velum_test::kNoObject);
      im.SetWord(at, value);
      // For geometry the checksum to repair is that of the last inner object, which starts at the
      // codec id, so it is computed from there and not from the start of the record.
      im.FixLastChecksum(from_last_inner ? Find(im, {KI_DATA_OBJECT_CODEC_ID, KI_GEOMETRY_CODEC_RAW}) : im.body);
    };
  };
  // Sets the value of the n-th top-level header number of an image's real header.
  const auto header = [](int n, KtNat32 value) {
    return [=](StreamImage &im) {
      size_t at = im.body + 12;
      for (int i = 0; i < 10; ++i) Number(im, at);
      // Number moves at by 12 before its result is added, since the right side of an assignment is
      // evaluated first. The sum is thus the first byte after the packed pixels.
      at += Number(im, at);  // the placeholder's pixels
      for (int i = 0; i < n; ++i) Number(im, at);
      im.SetWord(at + 4, value);
      // A header number has its own checksum over its type and value, 8 bytes, stored right behind
      // them. It is repaired here so that a second header change can be applied to the same image.
      im.FixChecksum(at, at + 8);
    };
  };
  // The offset of 20 for the transform is 12 for the opening words, 4 for the matrix type and 4
  // for the first element's type. It reaches the high word of the first double, and 0x7FF80000
  // there makes it a NaN.
  const struct {
    const char *what;
    KtNat32 type;
    std::function<void(StreamImage &)> damage;
  } table[] = {
      {"emission array count beyond the stream", KI_DATA_OBJECT_EMISSION_SET,
       nested([](const StreamImage &im) { return After(im, {KI_DATA_OBJECT_ARRAY, 20, KI_DATA_OBJECT_FLOAT, 3}, 12); },
              0x7FFFFFFF)},
      {"image width x height beyond 32 bits", KI_DATA_OBJECT_IMAGE, [&](StreamImage &im) {
         // 0x10000 times 0x10000 is 2^32, which becomes 0 when multiplied in 32 bits.
         header(0, 0x10000)(im);
         header(1, 0x10000)(im);
       }},
      {"image far larger than its bytes", KI_DATA_OBJECT_IMAGE, [&](StreamImage &im) {
         // 40000 * 30000 is 1.2 billion pixels, or 3.6 billion bytes at 3 per pixel. That still
         // fits in 32 bits, so an overflow check does not catch it; the size has to be weighed
         // against the bytes present.
         header(0, 40000)(im);
         header(1, 30000)(im);
       }},
      {"geometry length no zlib stream gives", KI_DATA_OBJECT_GEOMETRY,
       nested([](const StreamImage &im) { return After(im, {KI_DATA_OBJECT_CODEC_ID, KI_GEOMETRY_CODEC_RAW}, 12 + 12); },
              0xFFFFFFF0u, true)},
      {"transform matrix not a number", KI_DATA_OBJECT_TRANSFORM,
       nested([](const StreamImage &im) { return im.body + 20; }, 0x7FF80000u)},
      {"view of zero width", KI_DATA_OBJECT_VIEW,
       nested([](const StreamImage &im) { return After(im, {2, 640, 2, 360}, 4); }, 0)},
  };
  for (const auto &d : table) {
    SCOPED_TRACE(d.what);
    const Kind k = kind(d.type);
    void *object = k.make();
    StreamImage im = Write(k.type, object);
    void *back = nullptr;
    // The undamaged record must read first, so that the later failure can be put down to the
    // damage alone.
    ASSERT_EQ(Read(Stored(im), k.type, &back), 0u) << "intact";
    k.destroy(back);
    d.damage(im);
    // Clears what the writing and the intact read may have logged, leaving only messages of the
    // damaged read.
    DiagnosticLog::Clear();
    const KtStatus status = Read(Stored(im), k.type, &back);
    // A failed image read may still answer an image object; it is accepted here as long as it has
    // no pixels.
    if (back && k.type == KI_DATA_OBJECT_IMAGE) {
      EXPECT_EQ(static_cast<KtImage *>(back)->Data, nullptr) << "no pixels made for an impossible header";
    }
    ExpectFailure(status, back, k);
    auto failed = DiagnosticLog::Numbered(KI_MSG_OBJECT_READ_FAILED);
    ASSERT_FALSE(failed.empty());
    // The last message is taken, and its first number must name the type of the record that
    // failed.
    EXPECT_EQ(failed.back().Nat(0), d.type);
    k.destroy(object);
  }
}

}  // namespace
