// Images, image codecs, the image module's controls and the drivers of
// module 26, through the public interface. JPEG streams are checked
// against libjpeg decoding the bytes on its own and zlib blocks against
// zlib's own inflate.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <zlib.h>

#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "imaging/driver/driver_ops.h"
#include "ki/control.h"
#include "ki/ids.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/jpeg_driver.h"
#include "ki/memory.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "support/vm_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticLog;
using velum_test::DiagnosticRecorder;

// The engine's own order: the JPEG driver module right after module 26.
class ImageTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverJPG), 0u);
  }
  // The JPEG module is here for its codec: its file driver stands aside.
  void SetUp() override {
    // The base set-up has to come first, because the driver looked up next exists only once the
    // modules are installed.
    EngineTest::SetUp();
    // The lookup gives null when the JPEG module was not installed, as in
    // ImageWithoutFileDriversTest, and then there is nothing to remove.
    if (KtDriver jpeg = KiDriverFindFromName("kidrvjpg")) {
      ASSERT_EQ(KiDriverDestroy(jpeg), 0u);
    }
  }

  // A width x height RGB image with a smooth pattern (JPEG keeps it closely).
  static KtImage *Pattern(KtNat32 width, KtNat32 height) {
    KtImage *im = KiImageCreate();
    if (!im) return nullptr;
    im->Width = width;
    im->Height = height;
    // When the allocation fails the caller gets the image without a pattern, not null; null means
    // that the image itself could not be made.
    if (KiImageAllocateData(im) != 0) return im;
    auto *p = static_cast<KtNat8 *>(im->Data);
    for (KtNat32 y = 0; y < height; ++y)
      for (KtNat32 x = 0; x < width; ++x) {
        KtNat8 *px = p + y * im->RowOffset + x * 3;
        // Width and height must be at least 2, since the ramps divide by size - 1. For width 64, x
        // = 0 gives 0, x = 32 gives 129 and x = 63 gives 255.
        px[0] = static_cast<KtNat8>(x * 255 / (width - 1));
        px[1] = static_cast<KtNat8>(y * 255 / (height - 1));
        // Blue runs from 128 to 159 and starts over every 32 steps along x + y, so neighbouring
        // rows differ even where red is the same.
        px[2] = static_cast<KtNat8>(128 + (x + y) % 32);
      }
    return im;
  }

  // The pixels start as zeros, so a decoder that leaves part of them unwritten shows up when they
  // are compared with a pattern. The caller destroys the image.
  static KtImage *Blank(KtNat32 width, KtNat32 height) {
    KtImage *im = KiImageCreate();
    im->Width = width;
    im->Height = height;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    // The product is formed in size_t so that it is not limited to 32 bits.
    std::memset(im->Data, 0, size_t{im->RowOffset} * height);
    return im;
  }

  // ASSERT_EQ returns from this helper only; after a failure here the calling test still runs on.
  static void SetBool(KtNat32 control, KtBoolean value) {
    KtData cell = kv_cell_boolean(value);
    ASSERT_EQ(KiControlSet(control, &cell), 0u);
  }

  static KtData Get(KtNat32 control) {
    KtData cell{};
    // EXPECT_EQ is used because ASSERT_EQ needs a function that returns void. The cell starts
    // zeroed, so a failed get does not hand back stray memory.
    EXPECT_EQ(KiControlGet(control, &cell), 0u);
    return cell;
  }
};

// ---- image objects ----

TEST_F(ImageTest, NewImageAndPixelStorage) {
  KtImage *im = KiImageCreate();
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->Format, 0u);
  EXPECT_EQ(im->Depth, 24u);
  EXPECT_EQ(im->Gamma, 1.0);
  EXPECT_EQ(im->Sampling, 1u);
  EXPECT_EQ(im->Data, nullptr);
  // Width and height are still 0 here. The same status answers an image the module does not know,
  // so it does not tell the two cases apart.
  EXPECT_EQ(KiImageAllocateData(im), KI_STATUS_UNKNOWN_ID) << "zero size";

  im->Width = 10;
  im->Height = 5;
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  EXPECT_NE(im->Data, nullptr);
  // 10 pixels of 3 bytes make 30: rows are packed, with no padding to a multiple of four.
  EXPECT_EQ(im->RowOffset, 30u);
  EXPECT_EQ(im->XMin, 0);
  EXPECT_EQ(im->XMax, 9);
  EXPECT_EQ(im->YMin, 0);
  EXPECT_EQ(im->YMax, 4);
  std::memset(im->Data, 0x5A, 150);  // the whole block is the image's

  // Setting the depth alone does not lay the pixels out again. The second allocation does, and the
  // row grows to 10 * 4 = 40 bytes.
  ASSERT_EQ(KiImageSetDepth(im, 32), 0u);
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  EXPECT_EQ(im->RowOffset, 40u);
  EXPECT_EQ(KiImageDeallocateData(im), 0u);
  EXPECT_EQ(im->Data, nullptr);
  EXPECT_EQ(KiImageDeallocateData(im), KI_STATUS_UNKNOWN_ID) << "nothing left to free";
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

TEST_F(ImageTest, SizesBeyondTheByteLimitAreRefusedBeforeAnyAllocation) {
  // The last two rows sit on both sides of the limit: 20 * 20 * 3 = 1200 bytes is refused at 1199
  // and allowed at 1200.
  struct Case {
    KtNat32 width, height, depth, limit;
    KtStatus status;
  } const cases[] = {
      {0x10000, 0x10000, 24, KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT, KI_STATUS_BAD_ARGUMENT},  // 12 GiB from a file
      {0x10000, 0x10000, 32, 0xFFFFFFFFu, KI_STATUS_BAD_ARGUMENT},  // past 32 bits even at the widest limit
      {20, 20, 24, 1199, KI_STATUS_BAD_ARGUMENT},                   // one byte over
      {20, 20, 24, 1200, KI_STATUS_OK},                             // exactly the limit
  };
  // A refusal is never silent: diagnostic 1480 names the pixels, the bytes
  // asked and the limit.
  constexpr KtInt32 kPastByteLimit = 1480;
  // Expects exactly one refusal in the recorder given, with the byte count asked for in cell 1 and
  // the limit in cell 2. Its ASSERT_EQ leaves the lambda, not the test.
  auto refusal = [](const velum_test::DiagnosticRecorder &recorder, double asked, KtNat32 limit) {
    const std::vector<velum_test::Diagnostic> seen = recorder.With(kPastByteLimit);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, KI_STATUS_BAD_ARGUMENT);
    EXPECT_EQ(seen[0].module, KI_MODULE_DRIVER);
    EXPECT_EQ(seen[0].texts.at(0), "image pixels");
    // The count travels as a double because it can pass 32 bits: 65536 * 65536 * 3 is 12884901888,
    // which a double holds exactly.
    EXPECT_EQ(seen[0].cells.at(1).value.f64, asked);
    EXPECT_EQ(seen[0].Nat(2), limit);
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " limit " + std::to_string(k.limit));
    KtData limit = kv_cell_nat32(k.limit);
    ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT, &limit), 0u);
    KtImage *im = KiImageCreate();
    ASSERT_NE(im, nullptr);
    im->Width = k.width, im->Height = k.height, im->Depth = k.depth;
    // Made anew for each row, since refusal expects exactly one diagnostic and more than one row
    // is refused.
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KiImageAllocateData(im), k.status);
    EXPECT_EQ(im->Data != nullptr, k.status == KI_STATUS_OK);
    if (k.status != KI_STATUS_OK) {
      // A refused image must not keep a row size for pixels it does not have.
      EXPECT_EQ(im->RowOffset, 0u);
      EXPECT_FALSE(KvSystemGetGlobalStatus() & KI_STATUS_NO_MEMORY) << "refused before the heap was asked";
      // The first factor is a double, so the whole product is computed in floating point. In 32
      // bits 65536 * 65536 would wrap to 0.
      refusal(recorder, double(k.width) * k.height * (k.depth / 8), k.limit);
    } else {
      EXPECT_TRUE(recorder.With(kPastByteLimit).empty());
    }
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }

  // A compressed image whose stored size is too large decodes to nothing.
  KtData limit = kv_cell_nat32(KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT);
  // The loop ended with a limit of 1200, so the default is put back before the next check names
  // it.
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE_BYTE_LIMIT, &limit), 0u);
  KtImage *im = KiImageCreate();
  im->Width = im->Height = 65536;
  im->CodecId = KI_IMAGE_CODEC_ZLIB;
  // The block is not filled in: the failure expected below comes from the image's size, not from
  // reading these bytes.
  im->CompressedData = KiAllocate(16);
  im->CompressedSize = 16;
  {
    // The inner block ends the recorder's life before the image is checked and destroyed.
    velum_test::DiagnosticRecorder recorder;
    EXPECT_EQ(KiImageDataBegin(im), KI_STATUS_BAD_ARGUMENT);
    refusal(recorder, 65536.0 * 65536 * 3, KI_DRIVER_IMAGE_BYTE_LIMIT_DEFAULT);
  }
  EXPECT_EQ(im->Data, nullptr);
  EXPECT_NE(im->CompressedData, nullptr) << "the stored bytes stay";
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

TEST_F(ImageTest, ExhaustionRaisesTheGlobalStatusWord) {
  KtImage *im = KiImageCreate();
  im->Width = im->Height = 64;
  // The body runs once per allocation point. Only what goes through run.Armed is made to fail, so
  // the image itself is created once outside the sweep.
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    // The word is cleared at the start of every run, because a bit left by the run before would
    // satisfy the check below by itself.
    KvSystemSetGlobalStatus(0);
    const KtStatus s = run.Armed([&] { return KiImageAllocateData(im); });
    if (run.refused()) {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(KvSystemGetGlobalStatus() & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
    }
    // Gives every run an image without pixels to start from. The status is not checked, since a
    // refused run has nothing to free.
    KiImageDeallocateData(im);
  });
  // The last refused run may have left the bit set, and it should not reach the code that follows.
  KvSystemSetGlobalStatus(0);
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

TEST_F(ImageTest, UnknownImagesAreRefused) {
  // A size is set because a zero size gets the same status; with 4 x 4 the refusal must come from
  // the image being unknown.
  KtImage stranger{};  // not made by the module
  stranger.Width = stranger.Height = 4;
  EXPECT_EQ(KiImageAllocateData(&stranger), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiImageDeallocateData(&stranger), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiImageDestroy(&stranger), 16u);
  EXPECT_EQ(KiImageDestroy(nullptr), 16u);
}

TEST_F(ImageTest, DepthRules) {
  KtImage *im = KiImageCreate();
  EXPECT_EQ(KiImageSetDepth(nullptr, 24), KI_STATUS_BAD_ARGUMENT);
  // The call returns the setting it replaces: 1 here, so 32-bit images were allowed before, and 0
  // when they are allowed again below.
  EXPECT_EQ(KvImageEnable32BPP(0), 1);
  EXPECT_EQ(KiImageSetDepth(im, 32), KI_STATUS_BAD_ARGUMENT);
  // A refused depth leaves the old one in place.
  EXPECT_EQ(im->Depth, 24u);
  EXPECT_EQ(KvImageEnable32BPP(1), 0);
  EXPECT_EQ(KiImageSetDepth(im, 32), 0u);
  EXPECT_EQ(im->Depth, 32u);
  KiImageDestroy(im);
}

TEST_F(ImageTest, SharedImageLivesUntilItsLastReference) {
  KtImage *im = KiImageCreate();
  // The references of an image are counted only when it carries this marker, so it is set before
  // the first one is added.
  im->ShareMarker = KI_IMAGE_SHARE_MARKER;
  // Two references are added and the first destroy leaves one, so a new image counts none. The
  // second destroy frees it.
  KvImageAddRef(im);
  KvImageAddRef(im);
  EXPECT_EQ(KiImageDestroy(im), 0u);
  EXPECT_EQ(im->RefCount, 1u) << "one reference left, still alive";
  // This frees the image, so im must not be read from here on.
  EXPECT_EQ(KiImageDestroy(im), 0u);
  KtImage *other = KiImageCreate();  // the list is still sound after the free
  EXPECT_EQ(KiImageDestroy(other), 0u);
}

TEST_F(ImageTest, AttributesKeepCopiesInInsertionOrder) {
  KtImage *im = KiImageCreate();
  KtData number = kv_cell_int32(7);
  // An array, not a literal, so that the test can change the text after handing it over.
  char text[] = "left";
  KtData name = kv_cell_string(text);

  EXPECT_EQ(KiImageSetAttribute(im, "EnvironmentLayout", &number), 0u);
  EXPECT_EQ(KiImageSetAttribute(im, "side", &name), 0u);
  text[0] = 'X';  // the image holds its own copy
  number.value.i32 = 9;
  // Setting a name that exists replaces its value. The number was changed to 9 just above, which
  // the image sees only through this second call.
  EXPECT_EQ(KiImageSetAttribute(im, "EnvironmentLayout", &number), 0u) << "replaced in place";

  KtData out{};
  ASSERT_EQ(KiImageGetAttribute(im, "side", &out), 0u);
  EXPECT_STREQ(out.value.str, "left");
  ASSERT_EQ(KiImageGetAttribute(im, "EnvironmentLayout", &out), 0u);
  EXPECT_EQ(out.type, static_cast<KtNat32>(KI_TYPE_INT32));
  EXPECT_EQ(out.value.i32, 9);
  EXPECT_EQ(KiImageGetAttribute(im, "absent", &out), KI_STATUS_FAIL);

  // The archive writes one child per entry, in insertion order.
  KtNat32 count = 0;
  ASSERT_EQ(KiCollectionGetCount(im->Attributes, KI_INDEX_INSERTION, &count), 0u);
  // Three sets under two names leave two entries. EnvironmentLayout was set last of all yet keeps
  // position 0, which shows that a replacement does not move it.
  ASSERT_EQ(count, 2u);
  void *e = nullptr;
  ASSERT_EQ(KiCollectionGetElement(im->Attributes, KI_INDEX_INSERTION, 0, &e), 0u);
  EXPECT_STREQ(static_cast<KtImageAttr *>(e)->name, "EnvironmentLayout");
  ASSERT_EQ(KiCollectionGetElement(im->Attributes, KI_INDEX_INSERTION, 1, &e), 0u);
  EXPECT_STREQ(static_cast<KtImageAttr *>(e)->name, "side");

  KtData empty{};
  EXPECT_EQ(KiImageSetAttribute(im, "x", &empty), KI_STATUS_BAD_ARGUMENT) << "a value of type 0";
  EXPECT_EQ(KiImageSetAttribute(im, nullptr, &number), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiImageSetAttribute(nullptr, "x", &number), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiImageGetAttribute(im, "x", nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

// Out of memory while setting an attribute, new or replaced: a failure
// status, every block given back, and the attributes stored before (the
// one replaced included) as they were.
TEST_F(ImageTest, AttributeSetThatRunsOutOfMemoryKeepsTheAttributesStored) {
  // "note" is new to the image and "side" is already stored, so the two passes cover adding and
  // replacing.
  for (const char *name : {"note", "side"}) {
    SCOPED_TRACE(name);
    const bool replaces = std::strcmp(name, "side") == 0;
    const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      // The image is made inside the sweep because a run that succeeds changes its attributes. The
      // set-up calls stay outside run.Armed, so only the set under test meets a failure.
      KtImage *im = KiImageCreate();
      ASSERT_NE(im, nullptr);
      KtData number = kv_cell_int32(7), side = kv_cell_string("left"), text = kv_cell_string("a longer text");
      ASSERT_EQ(KiImageSetAttribute(im, "EnvironmentLayout", &number), 0u);
      ASSERT_EQ(KiImageSetAttribute(im, "side", &side), 0u);
      run.Armed([&] { return KiImageSetAttribute(im, name, &text); });
      // The status of the armed call decides what to expect, as the sweep also has a run in which
      // nothing is refused.
      const bool stored = !KI_FAILED(run.status());
      KtData out{};
      ASSERT_EQ(KiImageGetAttribute(im, "EnvironmentLayout", &out), 0u);
      EXPECT_EQ(out.value.i32, 7);
      ASSERT_EQ(KiImageGetAttribute(im, "side", &out), 0u);
      // Only a replacement that succeeded shows the new text. After a refused one, and whenever
      // "note" is the name set, "side" still reads "left".
      EXPECT_STREQ(out.value.str, replaces && stored ? "a longer text" : "left");
      if (!replaces) {
        // A refused new name must be absent altogether, not present without a value, and the count
        // must still be 2.
        EXPECT_EQ(KiImageGetAttribute(im, name, &out), stored ? 0u : KI_STATUS_FAIL);
        KtNat32 count = 0;
        ASSERT_EQ(KiCollectionGetCount(im->Attributes, KI_INDEX_INSERTION, &count), 0u);
        EXPECT_EQ(count, stored ? 3u : 2u);
      }
      EXPECT_EQ(KiImageDestroy(im), 0u);
    });
    // At least one allocation must have been refused, or the sweep would have tested nothing.
    EXPECT_GT(points, 0u);
  }
}

// ---- codecs ----

TEST_F(ImageTest, CodecTable) {
  struct Row {
    KtInt32 id;
    KtBitfield properties;
  };
  // The second number is the property bits expected of that codec. Id 4 is missing here on purpose
  // and is checked below.
  for (Row r : {Row{1, 0}, Row{2, 0}, Row{3, 3}, Row{5, 2}, Row{6, 2}}) {
    KtImageCompressFunc c = nullptr;
    KtImageDecompressFunc d = nullptr;
    EXPECT_EQ(KiImageCodecGetCallBack(r.id, &c, &d), 0u) << r.id;
    EXPECT_TRUE(c && d) << r.id;
    EXPECT_EQ(KvImageCodecGetProperties(r.id), r.properties) << r.id;
  }
  // The pointers start at a value that is not null, so the checks below show that a failed lookup
  // writes null and does not just leave them alone.
  KtImageCompressFunc c = reinterpret_cast<KtImageCompressFunc>(1);
  KtImageDecompressFunc d = reinterpret_cast<KtImageDecompressFunc>(1);
  EXPECT_EQ(KiImageCodecGetCallBack(4, &c, &d), 0x102u);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(KvImageCodecGetProperties(4), 0u);
  // Id 2 already belongs to a codec of the table above.
  EXPECT_EQ(KiImageCodecSetCallBack(2, nullptr, nullptr), KI_STATUS_FAIL) << "ids are unique";
  // The image driver has no codec of its own, and 0 is the answer for that.
  EXPECT_EQ(KvImageCodecFromDriver(KiDriverFindFromName("kidrvimg")), 0);
}

TEST_F(ImageTest, RawAndZlibRoundTripsAreExact) {
  // An odd size is chosen on purpose: a row of 33 pixels takes 99 bytes, so any padding of rows
  // would upset the count of 99 * 17 = 1683.
  KtImage *source = Pattern(33, 17);
  ASSERT_NE(source, nullptr);
  const KtNat32 bytes = source->RowOffset * source->Height;
  for (KtInt32 codec : {1, 2}) {
    KtImageCompressFunc compress = nullptr;
    KtImageDecompressFunc decompress = nullptr;
    ASSERT_EQ(KiImageCodecGetCallBack(codec, &compress, &decompress), 0u);
    void *block = nullptr;
    KtNat32 size = 0;
    ASSERT_EQ(compress(source, bytes, &block, &size), 0u) << codec;
    ASSERT_NE(block, nullptr);
    if (codec == 2) {  // zlib itself reads the block
      std::vector<Bytef> inflated(bytes);
      // uncompress reads the room available from n and writes the length it produced back into it.
      uLongf n = bytes;
      ASSERT_EQ(uncompress(inflated.data(), &n, static_cast<const Bytef *>(block), size), Z_OK);
      ASSERT_EQ(n, bytes);
      EXPECT_EQ(std::memcmp(inflated.data(), source->Data, bytes), 0);
    } else {
      // Codec 1 stores the pixels as they are, so its block has exactly their size.
      EXPECT_EQ(size, bytes);
    }
    KtImage *copy = Blank(33, 17);
    ASSERT_EQ(decompress(block, size, copy, bytes), 0u) << codec;
    EXPECT_EQ(std::memcmp(copy->Data, source->Data, bytes), 0) << codec;
    void *none = nullptr;
    KtNat32 none_size = 0;
    // Only bit 0x2 of the status is tested, so other bits may differ between the codecs. The
    // request is for 1684 bytes where the image holds 1683.
    EXPECT_NE(compress(source, bytes + 1, &none, &none_size) & 0x2u, 0u) << "more bytes than the image holds";
    EXPECT_EQ(none, nullptr);
    EXPECT_NE(decompress(block, size, copy, bytes + 1) & 0x2u, 0u) << "more bytes than the pixels hold";
    // The block a compressor returns belongs to the caller, who gives it back with KiDeallocate.
    KiDeallocate(block);
    KiImageDestroy(copy);
  }
  // A corrupt zlib block fails cleanly.
  KtImageDecompressFunc inflate = nullptr;
  // Either pointer may be null when only one direction is wanted.
  KiImageCodecGetCallBack(2, nullptr, &inflate);
  // A zlib stream has 8 in the low four bits of its first byte; here they hold 1, so the header is
  // already refused.
  const KtNat8 junk[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  KtImage *target = Blank(33, 17);
  EXPECT_EQ(inflate(junk, sizeof junk, target, bytes), KI_STATUS_FAIL);
  KiImageDestroy(target);
  KiImageDestroy(source);
}

// Streams made by zlib itself: the image must get exactly its byte count.
TEST_F(ImageTest, ZlibStreamsMustInflateToTheWholeImage) {
  KtImageDecompressFunc inflate = nullptr;
  ASSERT_EQ(KiImageCodecGetCallBack(2, nullptr, &inflate), 0u);
  struct Case {
    // The target holds 300 bytes. One byte less, one byte more and a single byte must all fail, so
    // neither a short nor a long stream passes as the image.
    size_t stream_bytes;  // bytes the stream inflates to
    bool truncated;
    KtStatus status;
  } const cases[] = {{300, false, 0}, {299, false, KI_STATUS_FAIL}, {1, false, KI_STATUS_FAIL},
                     {301, false, KI_STATUS_FAIL}, {300, true, KI_STATUS_FAIL}};
  for (const Case &k : cases) {
    std::vector<Bytef> plain(k.stream_bytes);
    // The values wrap at 256: byte 36 is 252 and byte 37 is 3.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<Bytef>(i * 7);
    // compressBound gives the largest size the packed data can take, so compress has room whatever
    // the input is.
    std::vector<Bytef> packed(compressBound(plain.size()));
    uLongf packed_size = packed.size();
    // No local variable hides the name in this test, so this is zlib's own compress, not a codec's
    // call-back.
    ASSERT_EQ(compress(packed.data(), &packed_size, plain.data(), plain.size()), Z_OK);
    // Half of the packed bytes are dropped, so the stream breaks off before its end.
    if (k.truncated) packed_size /= 2;
    KtImage *target = Blank(10, 10);  // 300 bytes
    EXPECT_EQ(inflate(packed.data(), static_cast<KtNat32>(packed_size), target, 300), k.status)
        << k.stream_bytes << (k.truncated ? " truncated" : "");
    if (k.status == 0) {
      EXPECT_EQ(std::memcmp(target->Data, plain.data(), 300), 0);
    }
    KiImageDestroy(target);
  }
}

// Without module 79 the delegated codecs have nobody to ask.
class ImageWithoutFileDriversTest : public ImageTest {
 protected:
  // The set-up inherited from ImageTest still runs; it finds no JPEG driver and goes on.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
};

TEST_F(ImageWithoutFileDriversTest, DelegatedCodecsAnswerThatTheirModuleIsMissing) {
  KtImage *source = Pattern(8, 8);
  // A start-of-image marker directly followed by an end-of-image marker. The status expected below
  // is that of the absent module, so the content does not decide the result.
  const KtNat8 stream[4] = {0xFF, 0xD8, 0xFF, 0xD9};
  for (KtInt32 codec : {3, 5, 6}) {
    KtImageCompressFunc compress = nullptr;
    KtImageDecompressFunc decompress = nullptr;
    ASSERT_EQ(KiImageCodecGetCallBack(codec, &compress, &decompress), 0u);
    void *block = nullptr;
    KtNat32 size = 0;
    EXPECT_EQ(compress(source, 192, &block, &size), KI_STATUS_ERROR_BAD_ARGUMENT) << codec;
    EXPECT_EQ(block, nullptr);
    // The source also serves as the target, since a refused call has no pixels to write.
    EXPECT_EQ(decompress(stream, sizeof stream, source, 192), KI_STATUS_ERROR_BAD_ARGUMENT) << codec;
  }
  KiImageDestroy(source);
}

// libjpeg, loaded on its own, decodes a stream into RGB rows.
struct IndependentJpeg {
  struct Error {
    // This must stay the first member: libjpeg hands back a pointer to pub, and Fail casts it to
    // the whole Error.
    jpeg_error_mgr pub;
    jmp_buf jump;
  };
  // libjpeg requires that error_exit does not return, and its default ends the process. The jump
  // leads back into Decode, which then answers false.
  static void Fail(j_common_ptr info) { longjmp(reinterpret_cast<Error *>(info->err)->jump, 1); }

  // The result is false when the library or one of its functions cannot be found, or when the
  // stream is in error. On true, the rows in pixels are packed, three bytes per pixel.
  static bool Decode(const void *data, size_t size, KtNat32 *width, KtNat32 *height, std::vector<KtNat8> *pixels) {
    void *lib = dlopen("libjpeg.so.62", RTLD_NOW);
    if (!lib) return false;
    auto std_error = reinterpret_cast<jpeg_error_mgr *(*)(jpeg_error_mgr *)>(dlsym(lib, "jpeg_std_error"));
    auto create = reinterpret_cast<void (*)(j_decompress_ptr, int, size_t)>(dlsym(lib, "jpeg_CreateDecompress"));
    auto mem_src = reinterpret_cast<void (*)(j_decompress_ptr, const unsigned char *, unsigned long)>(dlsym(lib, "jpeg_mem_src"));
    auto header = reinterpret_cast<int (*)(j_decompress_ptr, boolean)>(dlsym(lib, "jpeg_read_header"));
    auto start = reinterpret_cast<boolean (*)(j_decompress_ptr)>(dlsym(lib, "jpeg_start_decompress"));
    auto read = reinterpret_cast<JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION)>(dlsym(lib, "jpeg_read_scanlines"));
    auto finish = reinterpret_cast<boolean (*)(j_decompress_ptr)>(dlsym(lib, "jpeg_finish_decompress"));
    auto destroy = reinterpret_cast<void (*)(j_decompress_ptr)>(dlsym(lib, "jpeg_destroy_decompress"));
    // All pointers are checked at once before the first is called, since a name that was not found
    // gives null.
    if (!std_error || !create || !mem_src || !header || !start || !read || !finish || !destroy) return false;
    jpeg_decompress_struct info;
    Error err;
    info.err = std_error(&err.pub);
    // Set after jpeg_std_error, which fills in every handler and would overwrite this one.
    err.pub.error_exit = Fail;
    // The jump target must be in place before the first call that can report an error, which is
    // create.
    if (setjmp(err.jump)) {
      destroy(&info);
      return false;
    }
    // libjpeg compares the version and the structure size with its own build and reports an error
    // if they differ.
    create(&info, JPEG_LIB_VERSION, sizeof info);
    mem_src(&info, static_cast<const unsigned char *>(data), static_cast<unsigned long>(size));
    header(&info, TRUE);
    // This has to stand between the two calls: jpeg_read_header chooses a default output colour
    // space, and jpeg_start_decompress fixes the one in use.
    info.out_color_space = JCS_RGB;
    start(&info);
    *width = info.output_width;
    *height = info.output_height;
    pixels->assign(size_t{info.output_width} * info.output_height * 3, 0);
    // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter of its
    // own.
    while (info.output_scanline < info.output_height) {
      // The row address follows from the scanline: at width 64, scanline 2 starts at byte 2 * 64 *
      // 3 = 384.
      JSAMPROW row = pixels->data() + size_t{info.output_scanline} * info.output_width * 3;
      read(&info, &row, 1);
    }
    finish(&info);
    destroy(&info);
    return true;
  }
};

TEST_F(ImageTest, JpegRoundTripAgreesWithLibjpegAndStaysClose) {
  KtImage *source = Pattern(64, 48);
  const KtNat32 bytes = source->RowOffset * source->Height;
  KtImageCompressFunc compress = nullptr;
  KtImageDecompressFunc decompress = nullptr;
  ASSERT_EQ(KiImageCodecGetCallBack(3, &compress, &decompress), 0u);
  void *block = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(compress(source, bytes, &block, &size), 0u);
  // Makes sure that the first two and the last two bytes looked at below exist and do not overlap.
  ASSERT_GT(size, 4u);
  const auto *b = static_cast<const KtNat8 *>(block);
  EXPECT_TRUE(b[0] == 0xFF && b[1] == 0xD8 && b[size - 2] == 0xFF && b[size - 1] == 0xD9) << "SOI ... EOI";

  KtImage *decoded = Blank(64, 48);
  ASSERT_EQ(decompress(block, size, decoded, bytes), 0u);
  KtNat32 w = 0, h = 0;
  std::vector<KtNat8> reference;
  ASSERT_TRUE(IndependentJpeg::Decode(block, size, &w, &h, &reference));
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 48u);
  // JPEG loses detail, so the exact comparison is with another decoding of the same stream. The
  // distance to the source is measured separately below.
  EXPECT_EQ(std::memcmp(reference.data(), decoded->Data, bytes), 0) << "same stream, same pixels";

  double total = 0;
  int worst = 0;
  for (KtNat32 i = 0; i < bytes; ++i) {
    // The bytes are promoted to int before the subtraction, so a difference can be negative and
    // abs sees its true size.
    const int d = std::abs(static_cast<const KtNat8 *>(decoded->Data)[i] - static_cast<const KtNat8 *>(source->Data)[i]);
    total += d;
    worst = std::max(worst, d);
  }
  // The image has 64 * 48 * 3 = 9216 bytes, so the differences must add up to less than 27648.
  EXPECT_LT(total / bytes, 3.0) << "quality 85 keeps a smooth pattern closely";
  EXPECT_LT(worst, 40);

  // A stream of another size is refused without touching the pixels:
  // narrower, or shorter (rows would be left unwritten).
  KtImage *small = Blank(16, 16);
  // The byte count matches the small image exactly, so the refusal has to come from the stream's
  // own size of 64 x 48.
  EXPECT_EQ(decompress(block, size, small, small->RowOffset * 16), KI_STATUS_FAIL);
  KtImage *taller = Blank(64, 49);
  // One row more than the stream holds. The width agrees, so the height alone must cause the
  // refusal.
  EXPECT_EQ(decompress(block, size, taller, taller->RowOffset * 49), KI_STATUS_FAIL);
  KiImageDestroy(taller);
  // A truncated stream and junk fail cleanly.
  KtImage *target = Blank(64, 48);
  EXPECT_EQ(decompress(block, 100, target, bytes), KI_STATUS_FAIL);
  const KtNat8 junk[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(decompress(junk, sizeof junk, target, bytes), KI_STATUS_FAIL);
  // High dynamic range pixels are no 8-bit RGB.
  source->Format = KI_IMAGE_KIND_HDR;
  void *refused = nullptr;
  EXPECT_EQ(compress(source, bytes, &refused, &size), (KI_SEVERITY_ERROR | KI_STATUS_FAIL));
  EXPECT_EQ(refused, nullptr);

  KiDeallocate(block);
  // The taller image is not in the list because it was destroyed above.
  for (KtImage *im : {source, decoded, small, target}) KiImageDestroy(im);
}

TEST_F(ImageTest, CompressedImagesDecodeOnDemand) {
  KtImage *source = Pattern(32, 32);
  const KtNat32 bytes = source->RowOffset * source->Height;
  KtImageCompressFunc compress = nullptr;
  KiImageCodecGetCallBack(3, &compress, nullptr);
  void *block = nullptr;
  KtNat32 size = 0;
  ASSERT_EQ(compress(source, bytes, &block, &size), 0u);

  // With this control on, the JPEG bytes stay beside the decoded pixels. The end of the last
  // access can then drop the pixels, as they can be decoded again.
  SetBool(KI_CONTROL_DRIVER_KEEP_COMPRESSED, KI_TRUE);
  KtImage *lazy = KiImageCreate();
  lazy->Width = lazy->Height = 32;
  lazy->CompressedData = block;  // the image owns the bytes now
  // The size and the codec id go with the bytes: the decoder is chosen by the id and reads that
  // many bytes.
  lazy->CompressedSize = size;
  lazy->CodecId = 3;

  ASSERT_EQ(KiImageDataBegin(lazy), 0u);
  ASSERT_NE(lazy->Data, nullptr);
  EXPECT_EQ(lazy->CompressedData, block) << "JPEG keeps its bytes beside the pixels";
  // A second access on the same image. Begin and end calls are counted, so two ends are needed
  // before the pixels go.
  ASSERT_EQ(KiImageDataBegin(lazy), 0u);
  EXPECT_EQ(KiImageDataEnd(lazy), 0u);
  EXPECT_NE(lazy->Data, nullptr) << "one access still open";
  EXPECT_EQ(KiImageDataEnd(lazy), 0u);
  EXPECT_EQ(lazy->Data, nullptr) << "the last access gives the pixels up";
  EXPECT_NE(lazy->CompressedData, nullptr);

  // Unlike begin and end, this makes the change permanent: the pixels stay, and the compressed
  // bytes and the codec id are dropped.
  ASSERT_EQ(KiImageDataDecode(lazy), 0u);
  EXPECT_NE(lazy->Data, nullptr);
  EXPECT_EQ(lazy->CompressedData, nullptr);
  EXPECT_EQ(lazy->CodecId, 0u);

  KtImage *gone = KiImageCreate();
  gone->Width = gone->Height = 4;
  gone->CodecId = 2;  // a codec without bytes
  // A codec id without compressed bytes has nothing to decode, which gets a status of its own.
  EXPECT_EQ(KiImageDataBegin(gone), KI_STATUS_DRIVER_NO_IMAGE_DATA);
  EXPECT_EQ(KiImageDataBegin(nullptr), KI_STATUS_BAD_ARGUMENT);
  // Bytes of an image of no pixels go once, and none are left pointing at them.
  SetBool(KI_CONTROL_DRIVER_KEEP_COMPRESSED, KI_FALSE);
  KtImage *empty = KiImageCreate();
  empty->Width = 0, empty->Height = 4;
  empty->CompressedData = KiAllocate(8);
  empty->CompressedSize = 8;
  empty->CodecId = 2;
  // Decoding an image with no pixels counts as success. Both the pointer and the size must be
  // cleared, or the destroy below would meet bytes already freed.
  EXPECT_EQ(KiImageDataDecode(empty), 0u);
  EXPECT_EQ(empty->CompressedData, nullptr);
  EXPECT_EQ(empty->CompressedSize, 0u);
  for (KtImage *im : {source, lazy, gone, empty}) KiImageDestroy(im);
}

// ---- controls ----

TEST_F(ImageTest, ImageControls) {
  // Both switches are off in a fresh engine.
  EXPECT_EQ(Get(KI_CONTROL_DRIVER_DEFER_DECODE).value.boolean, KI_FALSE);
  EXPECT_EQ(Get(KI_CONTROL_DRIVER_KEEP_COMPRESSED).value.boolean, KI_FALSE);
  SetBool(KI_CONTROL_DRIVER_DEFER_DECODE, KI_TRUE);
  EXPECT_EQ(Get(KI_CONTROL_DRIVER_DEFER_DECODE).value.boolean, KI_TRUE);

  KtData mode = Get(KI_CONTROL_DRIVER_READ_GAMMA_MODE);
  EXPECT_EQ(mode.type, static_cast<KtNat32>(KI_TYPE_ENUM));
  EXPECT_EQ(mode.value.n32, 0u);

  KtData gamma = Get(KI_CONTROL_DRIVER_READ_GAMMA);
  ASSERT_EQ(gamma.type, static_cast<KtNat32>(KI_TYPE_FLOAT));
  EXPECT_EQ(gamma.value.f32, 1.0f);
  DiagnosticRecorder recorder;
  // 0.00005 is half of the 1e-4 bound. The set still reports success, so diagnostic 585 is the
  // only sign that the value was not taken.
  gamma.value.f32 = 0.00005f;
  EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma), 0u);
  EXPECT_EQ(Get(KI_CONTROL_DRIVER_READ_GAMMA).value.f32, 1.0f) << "at or below 1e-4 the gamma stays";
  EXPECT_EQ(DiagnosticLog::Numbered(585).size(), 1u);
  // A value above the bound is stored unchanged, so comparing with the same float literal is
  // exact.
  gamma.value.f32 = 2.2f;
  EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_READ_GAMMA, &gamma), 0u);
  EXPECT_EQ(Get(KI_CONTROL_DRIVER_READ_GAMMA).value.f32, 2.2f);

  // The output file is the current driver's; the null driver keeps none.
  KtData file = Get(KI_CONTROL_DRIVER_FILE);
  EXPECT_EQ(file.type, static_cast<KtNat32>(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(file.value.ptr, nullptr);
}

// ---- drivers ----

TEST_F(ImageTest, BuiltInDriversAndTheTextOutput) {
  KtDriver null_driver = KiDriverFindFromName("kidrvnul");
  KtDriver image_driver = KiDriverFindFromName("kidrvimg");
  ASSERT_NE(null_driver, nullptr);
  ASSERT_NE(image_driver, nullptr);
  EXPECT_EQ(KiDriverFindFromName("kidrvtif"), nullptr);
  // With the JPEG driver removed in SetUp and no application driver made, the null driver is the
  // current one.
  EXPECT_EQ(KiDriverGet(), null_driver);
  // The two built-in drivers cannot be destroyed, so the null driver is there to take over when an
  // application's driver goes.
  EXPECT_EQ(KiDriverDestroy(null_driver), KI_STATUS_DRIVER_REFUSED);
  EXPECT_EQ(KiDriverDestroy(image_driver), KI_STATUS_DRIVER_REFUSED);
  EXPECT_EQ(KiDriverSet(nullptr), KI_STATUS_BAD_ARGUMENT);

  KtData cap{};
  EXPECT_EQ(KiDriverGetControl(image_driver, KI_CONTROL_DRIVER_CAPABILITY, &cap), 0u);
  EXPECT_EQ(cap.value.n32, KI_DRIVER_CAPABILITY_IMAGE);
  // The null driver gives no capability, and its status says so; cap must not be read after this
  // call.
  EXPECT_EQ(KiDriverGetControl(null_driver, KI_CONTROL_DRIVER_CAPABILITY, &cap), KI_STATUS_DRIVER_NO_ANSWER);

  // The text output is the current driver's operation.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT),
            reinterpret_cast<void *>(KiDriverGetCallBack(null_driver, KI_DRIVER_OP_TEXT_OUTPUT)));
  // Two null pointers would also compare equal above, so this check is what gives that comparison
  // its weight.
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT), nullptr);
  EXPECT_EQ(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_NONE), nullptr) << "KI_DRIVER_OP_NONE names no operation";
  EXPECT_EQ(KiDriverSetCallBack(nullptr, KI_DRIVER_OP_NONE, nullptr), KI_STATUS_BAD_ARGUMENT);
}

// A driver of an application: it answers its name, its line writer and a text output.
std::vector<std::string> g_lines;
// AppScan counts the rows and ignores their content, which is enough to see whether a row arrived.
int g_image_rows = 0;
KtStatus AppText(const char *text) {
  g_lines.emplace_back(text);
  return 0;
}
KtStatus AppScan(KtNat32, const KtNat8 *) {
  ++g_image_rows;
  return 0;
}
KtStatus AppCallBack(KtNat32 set, KtNat32 operation, KtFunc *function) {
  // This driver does not let its operations be replaced.
  if (set) return KI_STATUS_BAD_ARGUMENT;
  *function = operation == KI_DRIVER_OP_TEXT_OUTPUT ? reinterpret_cast<KtFunc>(&AppText)
              : operation == KI_DRIVER_OP_SCAN_RGB_NAT8 ? reinterpret_cast<KtFunc>(&AppScan)
                                                        : nullptr;
  // Success is reported even when the function is null: that is how the driver says it lacks the
  // operation, and the gap is filled for it.
  return 0;
}
KtStatus AppEntry(KtNat32 query, KtData *answer) {
  if (query == KI_QUERY_NAME) {
    answer->type = KI_TYPE_STRING;
    answer->value.str = "testdrv";
  } else if (query == KI_QUERY_CALL_BACK) {
    answer->type = KI_TYPE_FUNC;
    answer->value.func = reinterpret_cast<KtFunc>(&AppCallBack);
  }
  // Queries it does not know also return success and leave the answer untouched, unlike Entry in
  // the emulation tests, which fails them.
  return 0;
}

// Without file drivers, whose own drivers would be the first made.
TEST_F(ImageWithoutFileDriversTest, ApplicationDriverBecomesCurrentAndGetsTheGapsFilled) {
  // The lists are global and AppText is used by more than one test, so lines left by an earlier
  // one are dropped first.
  g_lines.clear();
  g_image_rows = 0;
  KtDriver app = KiDriverCreate(AppEntry);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(KiDriverGet(), app) << "the first application driver becomes current";
  EXPECT_EQ(KiDriverFindFromName("testdrv"), app);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_DRIVER_TEXT_OUTPUT), reinterpret_cast<void *>(&AppText));
  // A null driver argument means the current driver, which is app here, so the line arrives in
  // g_lines.
  EXPECT_EQ(KiDriverTextOutput(nullptr, "hello"), 0u);
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "hello");

  // Missing operations are callable: the null driver's, or emulations.
  EXPECT_EQ(KiDriverClear(app), KI_STATUS_DRIVER_NOT_DONE);
  EXPECT_EQ(KiDriverImageBegin(app, 0, 3, 0, 1), KI_STATUS_DRIVER_NOT_DONE) << "its own image begin is the null driver's";
  // Four RGB pixels. The values 2 and -1 lie outside 0 to 1, so the conversion to bytes also meets
  // input out of range.
  const KtFloat row[12] = {0, 0.5f, 1, 1, 1, 1, 0.25f, 0, 0, 2, -1, 0};
  EXPECT_EQ(KiDriverScanRGBFloat(app, 0, row), 0u) << "float rows reach the nat8 writer";
  // One float row must arrive as one byte row, neither split nor repeated.
  EXPECT_EQ(g_image_rows, 1);
  KtData ignored{};
  EXPECT_EQ(KiDriverGetControl(app, KI_CONTROL_DRIVER_NAME, &ignored), KI_STATUS_FAIL) << "the default control function";

  EXPECT_EQ(KiDriverDestroy(app), 0u);
  EXPECT_EQ(KiDriverGet(), KiDriverFindFromName("kidrvnul")) << "the null driver takes over";
  EXPECT_EQ(KiDriverDestroy(app), KI_STATUS_BAD_ARGUMENT) << "no longer registered";
  EXPECT_EQ(KiDriverCreate(nullptr), nullptr);
}

// System services send every diagnostic line to the current driver's text
// output, which returns a status: the call must go through that type (a
// build with clang's -fsanitize=function stops on any other).
TEST_F(ImageWithoutFileDriversTest, DiagnosticLinesReachTheCurrentDriversTextOutput) {
  g_lines.clear();
  KtDriver app = KiDriverCreate(AppEntry);
  ASSERT_NE(app, nullptr);
  KiDiagnosticBegin(KI_STATUS_WARNING, 585, KI_MODULE_DRIVER);
  KiDiagnosticString("KERO");
  KiDiagnosticEnd();
  // The begin, string and end calls together make one line, not one for each call.
  ASSERT_EQ(g_lines.size(), 1u);
  EXPECT_EQ(g_lines[0], "WARNING:  Module 26, diagnostic code 585 [ \"KERO\" ]\n");
  EXPECT_EQ(KiDriverDestroy(app), 0u);
}

// What a renderer does: make "kidrvimg" current, bind an image, and write
// through the operations of the module's call-back table.
TEST_F(ImageTest, RendererWritesIntoTheImageDriver) {
  KtDriver image_driver = KiDriverFindFromName("kidrvimg");
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  // The image can be bound only while the driver's display is open, and that happens when the
  // driver becomes current below.
  EXPECT_EQ(KiDriverSetControl(image_driver, KI_CONTROL_DRIVER_IMAGE, &cell), KI_STATUS_UNKNOWN_ID)
      << "no display begun";
  ASSERT_EQ(KiDriverSet(image_driver), 0u);
  KtImage *target = Blank(4, 3);
  // Blank gave the image 24-bit pixels. The depth is changed and the pixels are allocated again,
  // so a row now takes 4 * 4 = 16 bytes.
  ASSERT_EQ(KiImageSetDepth(target, 32), 0u);
  ASSERT_EQ(KiImageAllocateData(target), 0u);
  cell.value.ptr = target;
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  EXPECT_EQ(Get(KI_CONTROL_DRIVER_IMAGE).value.ptr, target);

  // Fetched after KiDriverSet, because the operation ids answer for the current driver; fetched
  // earlier they would be another driver's functions.
  auto begin = reinterpret_cast<KtDriverOpBounds>(KiCallBackGet(KI_DRIVER_OP_IMAGE_BEGIN));
  auto scan8 = reinterpret_cast<KtDriverOpScanNat8>(KiCallBackGet(KI_DRIVER_OP_SCAN_RGB_NAT8));
  auto scanf = reinterpret_cast<KtDriverOpScanFloat>(KiCallBackGet(KI_DRIVER_OP_SCAN_RGB_FLOAT));
  auto end = reinterpret_cast<KtDriverOpVoid>(KiCallBackGet(KI_DRIVER_OP_IMAGE_END));
  ASSERT_TRUE(begin && scan8 && scanf && end);

  // The inclusive bounds 0 to 3 and 0 to 2 cover the 4 x 3 image exactly.
  ASSERT_EQ(begin(0, 3, 0, 2), 0u);
  // This points into the pixels allocated above and is used down to the end of the test, so the
  // image must not be allocated again in between.
  const auto *px = static_cast<const KtNat8 *>(target->Data);
  EXPECT_EQ(px[0], 255) << "cleared to the white background";
  const KtNat8 row0[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(scan8(0, row0), 0u);
  // The last pixel is 0.5 in every channel, which is expected as 128 below. Row 1 is left out on
  // purpose, to see the background there.
  const KtFloat row2[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f};
  ASSERT_EQ(scanf(2, row2), 0u);
  EXPECT_EQ(scan8(7, row0), 0u) << "a row outside the image writes nothing";
  ASSERT_EQ(end(), 0u);

  const KtNat8 expect0[16] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  EXPECT_EQ(std::memcmp(px, expect0, 16), 0) << "RGB rows get alpha 255 in a 32-bit image";
  const KtNat8 expect2[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 128, 128, 128, 255};
  EXPECT_EQ(std::memcmp(px + 2 * target->RowOffset, expect2, 16), 0);
  EXPECT_EQ(px[target->RowOffset], 255) << "row 1 keeps the background";

  // Set at origin: (100..103, 50..52) lands at (0..3, 0..2); rows count from 50.
  SetBool(KI_CONTROL_DRIVER_SET_AT_ORIGIN, KI_TRUE);
  // Clearing is turned off so that the rows written above can still be recognised after the next
  // begin.
  SetBool(KI_CONTROL_DRIVER_CLEAR, KI_FALSE);
  ASSERT_EQ(begin(100, 103, 50, 52), 0u);
  // The rectangle is moved to the origin: 103 - 100 = 3 and 52 - 50 = 2.
  EXPECT_EQ(target->XMax, 3);
  EXPECT_EQ(target->YMax, 2);
  const KtNat8 row1[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // Rows are still numbered as in the begin call, so row 51 lands in row 51 - 50 = 1 of the image.
  ASSERT_EQ(scan8(51, row1), 0u);
  EXPECT_EQ(px[target->RowOffset], 9);
  EXPECT_EQ(px[0], 1) << "no clear with CLEAR off";
  SetBool(KI_CONTROL_DRIVER_SET_AT_ORIGIN, KI_FALSE);

  // Bounds beyond the image are clamped once with a warning; bounds wholly
  // outside are refused and the rectangle stays.
  DiagnosticRecorder recorder;
  // Asks for 11 x 11 pixels in a 4 x 3 image; the last column and row come back as 3 and 2.
  EXPECT_EQ(begin(0, 10, 0, 10), 0u);
  EXPECT_EQ(target->XMax, 3);
  EXPECT_EQ(target->YMax, 2);
  EXPECT_EQ(DiagnosticLog::Numbered(590).size(), 1u);
  // Columns 5 to 9 start after the last column, 3. Both bits of 0x12 must be set, while other bits
  // of the status are left open.
  EXPECT_EQ(begin(5, 9, 0, 1) & 0x12u, 0x12u);
  EXPECT_EQ(target->XMax, 3);
  EXPECT_EQ(DiagnosticLog::Numbered(589).size(), 1u);
  // A first column past the image with a last one inside is no rectangle to write.
  EXPECT_EQ(begin(0xFFFFFFFFu, 2, 0, 1), 0u);
  EXPECT_EQ(scan8(0, row0), KI_STATUS_FAIL) << "refused, nothing written before the row";

  // The display is ended before the target is destroyed, so the driver is no longer bound to an
  // image that is gone.
  ASSERT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u);  // ends the display
  EXPECT_EQ(KiDriverGetControl(image_driver, KI_CONTROL_DRIVER_IMAGE, &cell), KI_STATUS_UNKNOWN_ID);
  KiImageDestroy(target);
}

TEST_F(ImageTest, InterruptIsReportedOnce) {
  DiagnosticRecorder recorder;
  // Without a handler in place SIGINT would end the test process, so reaching the next line
  // already shows that it was caught.
  ASSERT_EQ(std::raise(SIGINT), 0);
  std::raise(SIGINT);
  // Two signals came before the first check, yet they count as one interrupt: the first check
  // answers 64 and takes the mark away, and the second answers 0.
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), 64u);
  EXPECT_EQ(KiDriverCheckInterrupt(nullptr), 0u);
  EXPECT_EQ(DiagnosticLog::Numbered(414).size(), 1u);
}

// ---- bytecode bindings ----

using DriverBindingsTest = velum_test::WithFakeMachine<ImageTest>;

// The names offered to bytecode are the module's public calls, each once,
// and a stub runs its function.
TEST_F(DriverBindingsTest, EveryBoundFunctionIsRegisteredOnceWithAWorkingStub) {
  using velum_test::FakeMachine;
  // The bound names of the module, in its registration order.
  const std::vector<std::string> names = {
      "KiImageCodecGetCallBack", "KiImageCodecSetCallBack", "KiDriverIndexFromRGBNat8", "KiDriverLineClip",
      "KiDriverInitLineClip", "KiDriverUpdateImageUtils", "KiDriverTerminateImageUtils", "KiDriverSetImageSize",
      "KiDriverInitialiseImageUtils",
      "KiDriverScanRGBANat8", "KiDriverChannelSupported", "KiDriverImageEndExt", "KiDriverImageExt",
      "KiDriverImageBeginExt", "KiDriverPackedLinePattern", "KiDriverLinePattern", "KiDriverLineThickness",
      "KiDriverScanRGBAFloat", "KiDriverUpdate", "KiDriverEdgeGeometry", "KiDriverPrimGeometry",
      "KiDriverGeometry", "KiDriverBitBlt", "KiDriverSetColourCells", "KiDriverRtTerminate",
      "KiDriverRtInitialise", "KiDriverReset", "KiDriverNextPointingDevice", "KiDriverGetPointingDevice",
      "KiDriverResizeNotify", "KiDriverRefresh", "KiDriverImagePrimitive", "KiDriverPolygon3",
      "KiDriverGetControl", "KiDriverSetControl", "KiDriverTextInput", "KiDriverTextOutput",
      "KiDriverScanRGBFloat", "KiDriverScanRGBNat8", "KiDriverScanIndex", "KiDriverPoint4", "KiDriverPoint3",
      "KiDriverPoint2", "KiDriverLine4", "KiDriverLine3", "KiDriverLine2", "KiDriverInputTest",
      "KiDriverInputData", "KiDriverImageType", "KiDriverImageEnd", "KiDriverImageBegin", "KiDriverEdgeFlag",
      "KiDriverDisplayEnd", "KiDriverDisplayBegin", "KiImageSetArchiveFmtDepth", "KiImageSetDepth", "KiImageDup", "KiDriverCopyImage",
      "KiDriverGetColourCell", "KiDriverBGColourRGBFloat", "KiDriverColourRGBFloat", "KiDriverBGColourIndex",
      "KiDriverColourIndex", "KiDriverBGColourRGBNat8", "KiDriverColourRGBNat8", "KiDriverClear",
      "KiDriverCheckInterrupt", "KiDriverGetCallBack", "KiDriverSetCallBack", "KiImageDataDecode",
      "KiImageDataEnd", "KiImageDataBegin", "KiImageSetAttribute", "KiImageGetAttribute", "KiImageDeallocateData",
      "KiImageAllocateData", "KiImageDestroy", "KiHDRIImageCreate", "KiKirtImageCreate", "KiDisplayImageCreate",
      "KiImageCreate", "KiImageRead", "KiDriverEnable", "KiDriverGet", "KiDriverSet", "KiDriverGetEnabled",
      "KiDriverFindFromName", "KiDriverGetList", "KiDriverDestroy", "KiDriverCreate", "KiEntryDriver",
      "KiImageGetGamma", "KiImageSetGamma", "KiImageSetClipPixelFast", "KiImageSetClipPixel",
      "KiImageSetPixelRGBFloatFast", "KiImageSetPixelRGBFloat", "KiImageGetPixelRGBFloatFast",
      "KiImageGetPixelRGBFloat", "KiImageSetPixelFast", "KiImageSetPixel", "KiImageGetPixelFast", "KiImageGetPixel",
      "KiImageGetPixel32Fast", "KiImageGetPixel32", "KiImageGetPixel24Fast", "KiImageGetPixel24",
      "KiImageGetPixel8Fast", "KiImageGetPixel8", "KiImageSetSamples", "KiImageGetSamples", "KiImageSetRegion",
      "KiImageGetRegion", "KiImageSetXYOffset", "KiImageGetXYOffset", "KiImageGetSampling", "KiImageSetSampling",
      "KiImageGetFormat", "KiImageSetFormat", "KiImageGetYOffset", "KiImageSetYOffset", "KiImageGetXOffset",
      "KiImageSetXOffset", "KiImageGetRowOffset", "KiImageSetRowOffset", "KiImageGetYMax", "KiImageSetYMax",
      "KiImageGetYMin", "KiImageSetYMin", "KiImageGetXMax", "KiImageSetXMax", "KiImageGetXMin", "KiImageSetXMin",
      "KiImageGetDepth", "KiImageGetData", "KiImageSetData", "KiImageGetDataFast", "KiImageSetDataFast",
      "KiImageGetHeight", "KiImageSetHeight", "KiImageGetWidth", "KiImageSetWidth", "KiImageGetFileName",
      "KiImageSetFileName", "KiImageGetFilePtr", "KiImageSetFilePtr"};
  ASSERT_EQ(KiSystemUpdate(), 0u);  // a second update registers nothing again
  // None of the prefixes is the beginning of another, so a registered name is added at most once
  // and a double entry in ours is a real double registration.
  std::vector<std::string> ours;
  for (const auto &registered : FakeMachine::stubs)
    for (const char *prefix : {"KiDriver", "KiImage", "KiHDRI", "KiKirt", "KiDisplay", "KiEntryDriver"})
      if (registered.first.rfind(prefix, 0) == 0) ours.push_back(registered.first);
  // The vectors are compared whole, so a missing name, an extra one, a repeated one or a changed
  // order fails. A new binding has to be entered in names at its place.
  EXPECT_EQ(ours, names) << "each once, in order, nothing else under the module's prefixes";

  velum_test::VmResult r = FakeMachine::Call("KiDriverGet", {});
  // The stub returns an address of the fake machine, which is turned back into the host object
  // before it is compared.
  EXPECT_EQ(FakeMachine::guest.ObjectOf<_KtDriver>(r.value.address), KiDriverGet());
  // A string argument has to be placed in the machine's memory first and is passed as its address
  // there.
  r = FakeMachine::Call("KiDriverFindFromName", {velum_test::GuestAddress(FakeMachine::guest.String("kidrvimg"))});
  EXPECT_EQ(FakeMachine::guest.ObjectOf<_KtDriver>(r.value.address), KiDriverFindFromName("kidrvimg"));
}

// The function ids answer the public calls; operation ids the current
// driver's operations; anything else a null cell.
TEST_F(ImageTest, CallBacksAnswerPublicCallsAndTheCurrentDriversOperations) {
  struct Row {
    KtNat32 id;
    void *function;
  };
  for (const Row &row : {Row{KI_CALL_BACK_FN_IMAGE_CREATE, reinterpret_cast<void *>(&KiImageCreate)},
                         Row{KI_CALL_BACK_FN_DRIVER_GET_CALL_BACK, reinterpret_cast<void *>(&KiDriverGetCallBack)},
                         Row{KI_CALL_BACK_FN_IMAGE_DATA_DECODE, reinterpret_cast<void *>(&KiImageDataDecode)}})
    EXPECT_EQ(KiCallBackGet(row.id), row.function) << std::hex << row.id;
  // Even the function that is already there cannot be set, so the refusal depends on the id and
  // not on the value.
  EXPECT_EQ(KvCallBackSet(KI_CALL_BACK_FN_IMAGE_CREATE, reinterpret_cast<void *>(&KiImageCreate)),
            KI_STATUS_BAD_ARGUMENT)
      << "function ids are get only";
  // Every operation call answers the function id of the operation list.
#define OP_ROW_rule(fid, call) Row{fid, reinterpret_cast<void *>(&call)},
// These rows end in a comma, so the expansions can follow one another inside the braces of the
// loop below.
#define OP_ROW_own(fid, call) Row{fid, reinterpret_cast<void *>(&call)},
// Operations marked none expand to nothing and so give no row to check.
#define OP_ROW_none(fid, call)
// The wrap column of the operation list is pasted onto OP_ROW_ and so picks one of the three
// macros above. A new kind of wrap needs a macro of its own here.
#define OP_ROW(suffix, field, result, params, args, call, wrap, fid, ...) OP_ROW_##wrap(fid, call)
  for (const Row &row : {KV_ID_DRIVER_OPS(OP_ROW)})
    EXPECT_EQ(KiCallBackGet(row.id), row.function) << std::hex << row.id;
#undef OP_ROW
#undef OP_ROW_rule
#undef OP_ROW_own
#undef OP_ROW_none
  EXPECT_EQ(KiCallBackGet(KI_DRIVER_OP_NONE), nullptr);
  // An id in the module's own range that names no function or operation also answers null.
  EXPECT_EQ(KiCallBackGet(KI_ID(KI_MODULE_DRIVER, 0x7FFF)), nullptr);
  // With a null driver, KiDriverGetCallBack looks at the current driver, so both ways must lead to
  // the same function.
  EXPECT_EQ(KiCallBackGet(KI_DRIVER_OP_CLEAR),
            reinterpret_cast<void *>(KiDriverGetCallBack(nullptr, KI_DRIVER_OP_CLEAR)));
}

}  // namespace
