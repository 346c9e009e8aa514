// Transforms in the legacy object stream: the stored words of each kind as
// the format lays them out (type word, then the class data), round trips
// of linear transforms and lists, a transform written twice read back
// shared, and stored data that must not be trusted (forged flags, an
// unknown procedural class).
#include <cstring>
#include <vector>

#include "ki/clock.h"
#include "ki/data_object.h"
#include "ki/io_manager.h"
#include "ki/object_stream.h"
#include "ki/stream.h"
#include "support/diagnostics_support.h"
#include "support/stream_image.h"
#include "transform_test_support.h"

namespace {

using velum_test::Diagonal;
using velum_test::Matrix;
using velum_test::MatrixOf;
using velum_test::StreamImage;
using Bytes = std::vector<unsigned char>;

constexpr KtNat32 kRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_TRANSFORM;

class TransformStoredTest : public velum_test::TransformFixture {
 protected:
  void InstallModules() override {
    TransformFixture::InstallModules();
    ASSERT_EQ(KiInstallModule(KiEntryObject), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryIOManager), 0u);
  }
  // Each transform as one top-level object by reference, in one stream.
  static StreamImage Write(std::vector<KtTransform> ts) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    for (KtTransform t : ts) EXPECT_EQ(KiDataObjectWrite(kRef, &t, w), 0u);
    StreamImage im = StreamImage::Of(w);
    KiStreamClose(w, KI_TRUE);
    return im;
  }
  static std::vector<KtTransform> Read(Bytes bytes, size_t count, KtStatus expected = 0) {
    _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    std::vector<KtTransform> out(count, nullptr);
    for (KtTransform &t : out) EXPECT_EQ(KiDataObjectRead(kRef, &t, r), expected);
    KiStreamClose(r, KI_FALSE);
    return out;
  }
  // The stored words of a double: its type, then the high and low halves.
  static std::vector<KtNat32> DoubleWords(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return {KI_DATA_OBJECT_DOUBLE, KtNat32(bits >> 32), KtNat32(bits)};
  }
};

// Object, size prefix, reference word; then the type word as a number
// (type 2, value, its checksum) and the forward matrix (type 19, sixteen
// doubles row by row).
TEST_F(TransformStoredTest, LinearTransformWords) {
  Matrix m = Diagonal(2, 3, 4);
  m[12] = -1.5;
  KtTransform t = KiTransformDefine(m.data());
  const StreamImage im = Write({t});
  const std::vector<KtNat32> words = im.Words();
  ASSERT_GT(words.size(), 7u + 48u);
  EXPECT_EQ(words[0], kRef);
  EXPECT_EQ(words[3], KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(words[4], 0x41u) << "affine, linear kind";
  EXPECT_EQ(words[6], KI_DATA_OBJECT_MATRIX);
  for (int i = 0; i < 16; ++i) {
    const std::vector<KtNat32> d = DoubleWords(m[i]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(words[7 + 3 * i + k], d[k]) << "entry " << i;
  }
  const std::vector<KtTransform> back = Read(im.stored, 1);
  ASSERT_NE(back[0], nullptr);
  EXPECT_EQ(MatrixOf(back[0]), m);
  EXPECT_EQ(KiTransformGetType(back[0]), 0x41u);
  const KtDouble p[3] = {0.5, 3, 4};
  KtDouble q[3];
  ASSERT_EQ(KiTransformInverseDoublePoint(q, p, back[0]), 0u);  // the inverse was recomputed
  EXPECT_EQ(q[0], 1.0); EXPECT_EQ(q[1], 1.0); EXPECT_EQ(q[2], 1.0);
  for (KtTransform x : {t, back[0]}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

TEST_F(TransformStoredTest, ForgedFlagsAreRecomputed) {
  // Affine stored as a similarity with bit 0x2000; projective stored as affine.
  Matrix projective = Diagonal(1, 1, 1, 2);
  const struct {
    Matrix m;
    KtNat32 forged, read;
  } cases[] = {{Diagonal(2, 3, 4), 0x2021, 0x2041}, {projective, 0x41, 0x81}, {Diagonal(-1, 1, 1), 0x41, 0x1041}};
  for (const auto &k : cases) {
    KtTransform t = KiTransformDefine(k.m.data());
    StreamImage im = Write({t});
    const size_t word = im.body + 16;  // the type word's value
    ASSERT_EQ(im.Word(word - 4), KI_DATA_OBJECT_NAT32);
    im.SetWord(word, k.forged);
    im.FixChecksum(word - 4, word + 4);
    const std::vector<KtTransform> back = Read(im.stored, 1);
    ASSERT_NE(back[0], nullptr);
    EXPECT_EQ(KiTransformGetType(back[0]), k.read) << std::hex << k.forged;
    KtFloat box[6] = {0, 1, 0, 1, 0, 1}, out[6];
    EXPECT_EQ(KiTransformBounds(out, box, back[0]), 0u) << "usable";
    for (KtTransform x : {t, back[0]}) EXPECT_EQ(KiTransformDestroy(x), 0u);
  }
}

TEST_F(TransformStoredTest, ListsAndSharedTransforms) {
  // A list of three (scale, a linear motion, translation) reads back in order.
  const KtDouble velocity[3] = {0, 1, 0}, shift[3] = {5, 0, 0};
  KtTransform motion = KiTransformCreateLinearMotion(velocity), list = KiTransformCreate(),
              last = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(list, 2, 2, 2), 0u);
  ASSERT_EQ(KiTransformConcatenate(list, motion), 0u);
  ASSERT_EQ(KiTransformTranslate(last, shift), 0u);
  ASSERT_EQ(KiTransformConcatenate(list, last), 0u);
  const StreamImage im = Write({list, last, last});
  const std::vector<KtNat32> words = im.Words();
  EXPECT_EQ(words[3], KI_DATA_OBJECT_NAT32);
  EXPECT_EQ(words[4] & 3u, 3u) << "a list";
  std::vector<KtTransform> back = Read(im.stored, 3);
  ASSERT_NE(back[0], nullptr);
  EXPECT_EQ(KiTransformGetType(back[0]) & 3u, 3u);
  ASSERT_EQ(KiTimeSet(3), 0u);
  EXPECT_GT(KiTransformUpdate(list), 1u);
  EXPECT_GT(KiTransformUpdate(back[0]), 1u);
  const KtDouble p[3] = {1, 1, 1};
  KtDouble a[3], b[3];
  ASSERT_EQ(KiTransformDoublePoint(a, p, list), 0u);
  ASSERT_EQ(KiTransformDoublePoint(b, p, back[0]), 0u);
  EXPECT_EQ(a[0], 7); EXPECT_EQ(a[1], 5); EXPECT_EQ(a[2], 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b[i], a[i]) << "scale, motion at time 3, then the shift";
  // The transform written twice is read back once, shared.
  EXPECT_NE(back[1], nullptr);
  EXPECT_EQ(back[1], back[2]);
  EXPECT_EQ(KiTransformGetType(back[1]), 0x21u);
  EXPECT_EQ(KiTransformAssign(&back[2], nullptr), 0u) << "the second read's use";
  for (KtTransform x : {motion, list, last, back[0], back[1]}) EXPECT_EQ(KiTransformDestroy(x), 0u);
}

TEST_F(TransformStoredTest, AnUnknownProceduralClassReadsAsTheIdentity) {
  KtTransformClass *c = KiTransformClassCreate();
  ASSERT_EQ(KiTransformClassSetName(c, "deformation"), 0u);
  KtTransform t = KiTransformCreateProcedural(c, nullptr);
  const StreamImage im = Write({t});
  EXPECT_EQ(KiTransformDestroy(t), 0u);
  EXPECT_EQ(KiTransformClassDestroy(c), 0u);
  velum_test::DiagnosticRecorder recorder;
  const std::vector<KtTransform> back = Read(im.stored, 1);
  ASSERT_NE(back[0], nullptr);
  EXPECT_EQ(KiTransformGetType(back[0]), 0u);
  const KtFloat p[3] = {1, 2, 3};
  KtFloat q[3];
  ASSERT_EQ(KiTransformPoint(q, p, back[0]), 0u);
  EXPECT_EQ(q[2], 3);
  ASSERT_EQ(recorder.With(897).size(), 1u);
  EXPECT_EQ(recorder.With(897)[0].Nat(0), 2u) << "the kind that lost its data";
  EXPECT_EQ(KiTransformDestroy(back[0]), 0u);
}

}  // namespace
