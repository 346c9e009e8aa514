// The image record's accessors and duplication, through the public calls.
// Pixel values are checked against bytes laid down by hand in the record's
// own layout (lowest address least significant), never against our reader.
#include <gtest/gtest.h>

#include <cstring>

#include "ki/collection.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// The tests build an image record, change it through the public calls, and compare the struct's
// fields or raw bytes with values worked out by hand. Allocated supplies most of them with a
// zeroed pixel buffer, so a byte that was written stands out from one that was not. Setting the
// depth, width and height comes before allocating, because the row offset and the region follow
// from them. Every image made here is destroyed by the test that made it.
class ImageFieldsTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }

  // The checks are EXPECT because ASSERT returns without a value and will not compile in a
  // function that returns a pointer. The caller must destroy the image.
  static KtImage *Allocated(KtNat32 width, KtNat32 height, KtNat32 depth) {
    KtImage *im = KiImageCreate();
    EXPECT_EQ(KiImageSetDepth(im, depth), 0u);
    KiImageSetWidth(im, width);
    KiImageSetHeight(im, height);
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    std::memset(im->Data, 0, size_t{im->RowOffset} * height);
    return im;
  }
};

TEST_F(ImageFieldsTest, AllocationSetsRectangleAndRowOffsetForEachDepth) {
  struct Case {
    // The row offset is width times bytes per pixel with no padding: 10 pixels at 24 bits take 30
    // bytes, not 32.
    KtNat32 depth, row_offset;
  } const cases[] = {{8, 10}, {24, 30}, {32, 40}, {96, 120}};
  for (const Case &k : cases) {
    KtImage *im = Allocated(10, 5, k.depth);
    KtInt32 x0, x1, y0, y1;
    // The bounds are inclusive, so a width of 10 gives columns 0 to 9.
    ASSERT_EQ(KiImageGetRegion(im, &x0, &x1, &y0, &y1), 0u);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 9);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(y1, 4);
    EXPECT_EQ(KiImageGetRowOffset(im), k.row_offset) << "depth " << k.depth;
    EXPECT_EQ(KiImageGetDepth(im), k.depth);
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }
}

TEST_F(ImageFieldsTest, PixelValuesFollowTheByteLayout) {
  struct Case {
    KtNat32 depth;
    // The 0xEE entries are filler past the pixel's own bytes; only depth / 8 of the four are
    // copied or compared.
    KtNat8 bytes[4];  // at (3, 2), lowest address first
    KtNat32 value;    // what the pixel reads as
  } const cases[] = {
      {8, {0xAB, 0xEE, 0xEE, 0xEE}, 0xAB},
      {24, {0x11, 0x22, 0x33, 0xEE}, 0x332211},        // red + green x 256 + blue x 65536
      {32, {0x11, 0x22, 0x33, 0x44}, 0x44332211},      // all four bytes
  };
  for (const Case &k : cases) {
    KtImage *im = Allocated(6, 4, k.depth);
    const KtNat32 bpp = k.depth / 8;
    // At 24 bits a row of 6 pixels is 18 bytes, so (3, 2) starts at 2 * 18 + 3 * 3 = byte 45.
    KtNat8 *at = static_cast<KtNat8 *>(im->Data) + 2 * im->RowOffset + 3 * bpp;
    std::memcpy(at, k.bytes, bpp);
    EXPECT_EQ(KiImageGetPixel(im, 3, 2), k.value) << "depth " << k.depth;
    EXPECT_EQ(KiImageGetPixelFast(im, 3, 2), k.value);
    std::memset(at, 0, bpp);
    // Below 32 bits the value carries a stray 0xEE in its top byte, which the setter must drop. At
    // 32 bits that byte belongs to the pixel, so nothing is added.
    ASSERT_EQ(KiImageSetPixel(im, 3, 2, k.value | (k.depth < 32 ? 0xEE000000u : 0u)), 0u);
    EXPECT_EQ(std::memcmp(at, k.bytes, bpp), 0) << "depth " << k.depth;
    // Pixel (4, 2) begins here. A 24-bit setter that stored four bytes would leave the 0xEE in it.
    EXPECT_EQ(at[bpp], 0) << "the next pixel is untouched";
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }
  KtImage *im = Allocated(4, 4, 24);
  // Rows are 12 bytes, so this is byte 12 + 6 + 1 = 19.
  static_cast<KtNat8 *>(im->Data)[1 * im->RowOffset + 2 * 3 + 1] = 0x7F;  // green of (2, 1)
  EXPECT_EQ(KiImageGetPixel24(im, 2, 1), 0x7F00u);
  // Column 7 lies past the width of 4, but 12 + 7 is again byte 19, the green just written.
  EXPECT_EQ(KiImageGetPixel8(im, 7, 1), 0x7Fu) << "8-bit reads address bytes, not pixels";
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

TEST_F(ImageFieldsTest, ClipPixelsStayInsideTheRectangle) {
  KtImage *im = Allocated(8, 8, 8);
  // The arguments run x0, x1, y0, y1 and are inclusive: columns 2 to 5, rows 1 to 6. The cases
  // take two opposite corners, then points just outside each side, then negative coordinates.
  ASSERT_EQ(KiImageSetRegion(im, 2, 5, 1, 6), 0u);
  struct Case {
    KtInt32 x, y;
    bool written;
  } const cases[] = {{2, 1, true}, {5, 6, true}, {1, 3, false}, {6, 3, false}, {3, 0, false}, {3, 7, false},
                     {-1, 3, false}, {3, -1, false}};
  for (const Case &k : cases) {
    std::memset(im->Data, 0, 64);
    if (k.x >= 0 && k.y >= 0) {
      // A clipped pixel still returns 0, so the status cannot tell whether anything was written;
      // only the buffer can.
      EXPECT_EQ(KiImageSetClipPixel(im, k.x, k.y, 9), 0u);
    } else {
      EXPECT_EQ(KiImageSetClipPixelFast(im, k.x, k.y, 9), 0u);
    }
    int set = 0;
    // All 64 bytes are counted, so a clipped pixel that landed elsewhere in the buffer would show
    // as well.
    for (int i = 0; i < 64; ++i) set += static_cast<KtNat8 *>(im->Data)[i] == 9;
    EXPECT_EQ(set, k.written ? 1 : 0) << k.x << "," << k.y;
  }
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

TEST_F(ImageFieldsTest, FloatPixelsAreThreeFloatsPerPixelRowByRow) {
  KtImage *im = KiHDRIImageCreate();
  KiImageSetWidth(im, 5);
  KiImageSetHeight(im, 3);
  ASSERT_EQ(KiImageAllocateData(im), 0u);
  const KtFloat rgb[3] = {0.25f, 2.5f, -1.0f};
  ASSERT_EQ(KiImageSetPixelRGBFloat(im, 4, 1, rgb), 0u);
  const KtFloat *f = static_cast<const KtFloat *>(im->Data);
  // Pixel (4, 1) is number 1 * 5 + 4 = 9, its floats start at 27, and green is float 28.
  EXPECT_EQ(f[(1 * 5 + 4) * 3 + 1], 2.5f);
  KtFloat back[3] = {};
  ASSERT_EQ(KiImageGetPixelRGBFloatFast(im, 4, 1, back), 0u);
  // The bytes must match exactly, so values above 1 and below 0 have to come back unclamped.
  EXPECT_EQ(std::memcmp(back, rgb, sizeof rgb), 0);
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

TEST_F(ImageFieldsTest, FieldSettersStoreWithoutTouchingPixels) {
  KtImage *im = Allocated(4, 4, 24);
  // Kept to show that the setters leave the buffer alone, and to free it at the end, once the
  // record no longer points to it.
  void *pixels = im->Data;
  // The buffer still holds 4 x 4 pixels, so no pixel may be addressed through the record after
  // this.
  KiImageSetWidth(im, 9);
  KiImageSetXYOffset(im, -3, 7);
  KiImageSetGamma(im, 2.2);
  KiImageSetFormat(im, KI_IMAGE_KIND_8BIT);
  KiImageSetSampling(im, KI_IMAGE_SAMPLING_SAMPLED);
  EXPECT_EQ(im->Data, pixels);
  EXPECT_EQ(KiImageGetWidth(im), 9u);
  KtInt32 x = 0, y = 0;
  KiImageGetXYOffset(im, &x, &y);
  EXPECT_EQ(x, -3);
  EXPECT_EQ(y, 7);
  // Exact equality holds only if gamma is kept as a double; 2.2 passed through a float would
  // differ.
  EXPECT_EQ(KiImageGetGamma(im), 2.2);
  EXPECT_EQ(KiImageGetFormat(im), KtNat32{KI_IMAGE_KIND_8BIT});
  EXPECT_EQ(KiImageGetSampling(im), KI_IMAGE_SAMPLING_SAMPLED);
  ASSERT_EQ(KiImageSetFileName(im, "a.tst"), 0u);
  ASSERT_EQ(KiImageSetFileName(im, "b.tst"), 0u);  // the first copy is freed (ASan)
  EXPECT_STREQ(KiImageGetFileName(im), "b.tst");
  EXPECT_EQ(KiImageSetWidth(nullptr, 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiImageGetWidth(nullptr), 0u);

  // Attached pixels are the caller's: they survive the image (494).
  velum_test::DiagnosticRecorder diagnostics;
  // A stack array: if destroying the image tried to free it, the test would fail under ASan.
  KtNat8 own[48] = {};
  KiImageSetData(im, own);
  EXPECT_EQ(KiImageGetDataFast(im), static_cast<void *>(own));
  EXPECT_EQ(KiImageDestroy(im), 0u);
  EXPECT_EQ(diagnostics.With(494).size(), 1u);
  KiDeallocate(pixels);  // module pixels replaced by SetData are not freed by it
}

// Going from 24 to 32 works only while no pixels exist. Asking for the depth already set succeeds
// even with pixels, and a refusal must leave the depth as it was.
TEST_F(ImageFieldsTest, ArchiveDepthOnlyForTrueColourWithoutPixels) {
  struct Case {
    KtNat32 format, from, to;
    bool pixels;
    KtStatus status;
    KtNat32 depth_after;
  } const cases[] = {
      {KI_IMAGE_KIND_TRUE_COLOUR, 24, 32, false, 0, 32},
      {KI_IMAGE_KIND_TRUE_COLOUR, 24, 32, true, KI_STATUS_BAD_ARGUMENT, 24},
      {KI_IMAGE_KIND_TRUE_COLOUR, 24, 24, true, 0, 24},
      {KI_IMAGE_KIND_TRUE_COLOUR, 24, 8, false, KI_STATUS_BAD_ARGUMENT, 24},
      {KI_IMAGE_KIND_8BIT, 8, 24, false, KI_STATUS_BAD_ARGUMENT, 8},
  };
  for (const Case &k : cases) {
    KtImage *im = KiImageCreate();
    im->Format = k.format;
    im->Depth = k.from;
    im->Width = im->Height = 2;
    if (k.pixels) {
      ASSERT_EQ(KiImageAllocateData(im), 0u);
    }
    EXPECT_EQ(KiImageSetArchiveFmtDepth(im, k.to, 0), k.status) << k.from << "->" << k.to;
    EXPECT_EQ(im->Depth, k.depth_after);
    EXPECT_EQ(KiImageDestroy(im), 0u);
  }
  KtImage *im = KiImageCreate();
  // The switch takes no image, so it outlasts this one and has to be turned on again before the
  // test ends.
  EXPECT_EQ(KvImageEnable32BPP(0), 1);
  EXPECT_EQ(KiImageSetArchiveFmtDepth(im, 32, 0), KI_STATUS_BAD_ARGUMENT);
  KvImageEnable32BPP(1);
  EXPECT_EQ(KiImageDestroy(im), 0u);
}

TEST_F(ImageFieldsTest, DuplicatesOwnEverythingTheyCarry) {
  // Pixels, name, samples and attributes (ids 0 in the copy).
  KtImage *src = Allocated(3, 2, 24);
  // The 18 bytes are 3 x 2 pixels of 3 bytes. The values run from 0 to 17 * 13 = 221, so none
  // wraps and all differ.
  for (KtNat32 i = 0; i < 18; ++i) static_cast<KtNat8 *>(src->Data)[i] = static_cast<KtNat8>(i * 13);
  KiImageSetFileName(src, "source.tst");
  KiImageSetXYOffset(src, 4, 5);
  auto *samples = static_cast<KtFloat *>(KiAllocate(4 * sizeof(KtFloat)));
  for (int i = 0; i < 4; ++i) samples[i] = 0.5f * i;
  KiImageSetSamples(src, samples, 4);
  const KtData first = kv_cell_int32(7), second = kv_cell_string("grey");
  ASSERT_EQ(KiImageSetAttribute(src, "first", &first), 0u);
  ASSERT_EQ(KiImageSetAttribute(src, "second", &second), 0u);

  KtImage *copy = nullptr;
  ASSERT_EQ(KiImageDup(src, &copy), 0u);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->Data, src->Data);
  EXPECT_EQ(std::memcmp(copy->Data, src->Data, 18), 0);
  EXPECT_NE(copy->FileName, src->FileName);
  EXPECT_STREQ(copy->FileName, "source.tst");
  EXPECT_NE(copy->Samples, src->Samples);
  EXPECT_EQ(std::memcmp(copy->Samples, samples, 4 * sizeof(KtFloat)), 0);
  EXPECT_EQ(copy->XOffset, 4);
  KtData value{};
  ASSERT_EQ(KiImageGetAttribute(copy, "second", &value), 0u);
  EXPECT_STREQ(value.value.str, "grey");
  // The text must be a copy of its own, not the caller's pointer.
  EXPECT_NE(value.value.str, second.value.str);
  for (const char *name : {"first", "second"}) {
    void *element = nullptr;
    const KtData key = kv_cell_string(name);
    // KiImageGetAttribute gives only the value, so the element itself is looked up by name to
    // reach its id.
    KiCollectionSearchBy(copy->Attributes, KI_INDEX_NAME, &key, KI_SEARCH_EXACT, nullptr, &element);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(static_cast<KtImageAttr *>(element)->id, 0u) << name;
  }
  // The source goes first on purpose: a block shared with the copy would then be read after being
  // freed, or freed twice.
  EXPECT_EQ(KiImageDestroy(src), 0u);  // the copy keeps nothing of the source's
  EXPECT_EQ(copy->Samples[3], 1.5f);
  EXPECT_EQ(KiImageDestroy(copy), 0u);

  // An image holding only its encoded bytes gives a copy with its own bytes.
  KtImage *packed = KiImageCreate();
  packed->Width = packed->Height = 2;
  packed->CodecId = KI_IMAGE_CODEC_RAW;
  // 12 bytes are 2 x 2 pixels of 3 bytes, unencoded.
  packed->CompressedData = KiAllocate(12);
  std::memset(packed->CompressedData, 0x5A, 12);
  packed->CompressedSize = 12;
  ASSERT_EQ(KiImageDup(packed, &copy), 0u);
  // Duplicating must not decode: the copy has encoded bytes but no pixels yet.
  EXPECT_EQ(copy->Data, nullptr);
  EXPECT_NE(copy->CompressedData, packed->CompressedData);
  EXPECT_EQ(copy->CompressedSize, 12u);
  EXPECT_EQ(copy->CodecId, KtNat32{KI_IMAGE_CODEC_RAW});
  EXPECT_EQ(KiImageDestroy(packed), 0u);
  // With the source gone, this read makes the copy decode. Pixel (1, 1) is bytes 9 to 11, each
  // 0x5A.
  EXPECT_EQ(KiImageGetPixel24(copy, 1, 1), 0x5A5A5Au) << "decodes from its own bytes";
  EXPECT_EQ(KiImageDestroy(copy), 0u);
}

}  // namespace
