// Pixel and scan-line access: the combining writes against their closed
// forms, the byte conversion, rows addressed from the sub-image, and
// images copied in at their position.
#include <gtest/gtest.h>

#include <vector>

#include "ki/image.h"
#include "ki/screen_buffer.h"
#include "screenbuf_fixture.h"
#include "system/kit/cells.h"

namespace {

using screenbuf_test::Rect;

// Writes known values into small buffers and reads them back through a different route, comparing
// with results worked out by hand. Tests call Make to size the buffer and allocate planes, then
// set the combining controls, then write scan lines, and read with Pixel or the scan-line getters.
// That order matters: controls such as the depth test are set once the planes they work on exist.
// Buffers are kept tiny so that an expected value can be followed on paper.
class AccessTest : public screenbuf_test::BufferTest {
 protected:
  // The driver module goes in ahead of the screen-buffer module that the base class installs.
  void InstallModules() override {  // images come with the image-driver module
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    BufferTest::InstallModules();
  }
  // Sizing comes before allocation, so the planes cover the whole w by h area while no sub-image
  // is set.
  void Make(KtNat32 w, KtNat32 h, KtScreenBufferVal planes) {
    Size(w, h);
    ASSERT_EQ(KiScreenBufferAllocateData(buffer_, planes), 0u);
  }
  // The cell's useful member depends on the plane: f[] for colour, f32 for alpha and depth, n32
  // for the counter.
  KtData Pixel(KtScreenBufferVal plane, KtNat32 x, KtNat32 y) {
    KtData v{};
    EXPECT_EQ(KiScreenBufferGetPixel(buffer_, plane, x, y, &v), 0u);
    return v;
  }
};

// With the default weight of 0.5, a write adds half of the incoming value to what is stored. Red
// 0.2 therefore gives 0.1 after the first write and 0.1 + 0.1 = 0.2 after the second. The last
// component, 2, goes to 1 and then 2, which shows that float colours are not clamped to 1.
TEST_F(AccessTest, AccumulatingHalfTwiceGivesTheFullColour) {
  Make(3, 1, KI_SCREEN_BUFFER_RGB);
  Set(KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, kv_cell_boolean(KI_TRUE));
  const std::vector<KtFloat> row = {0.2f, 0.4f, 0.8f, 1, 1, 1, 0, 0.5f, 2};
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, 0, row.data()), 0u);
  std::vector<KtFloat> got(9);
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, 0, got.data()), 0u);
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(got[k], row[k] * 0.5f);
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, 0, row.data()), 0u);
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, 0, got.data()), 0u);
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(got[k], row[k]);
}

// The mean needs the number of samples so far, which the counter plane holds and the stencil pass
// operation raises by one per write. Pixel 0 receives 1, 2 and 3, whose mean is 2; pixel 1
// receives 10, 20 and 30, giving 20. A plain sum would show 6 and 60 instead.
TEST_F(AccessTest, TheRunningMeanCountsSamplesInTheCounter) {
  Make(2, 1, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_COUNTER);
  Set(KI_CONTROL_SCREEN_BUFFER_ACCUM_FUNC, kv_cell_enum(KI_SCREEN_BUFFER_ACCUM_SAMPLE));
  Set(KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST, kv_cell_boolean(KI_TRUE));
  Set(KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP, kv_cell_enum(KI_SCREEN_BUFFER_STENCIL_INC));
  Set(KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, kv_cell_boolean(KI_TRUE));
  for (KtFloat v : {1.0f, 2.0f, 3.0f}) {
    const KtFloat row[6] = {v, v, v, 10 * v, 10 * v, 10 * v};
    ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, 0, row), 0u);
  }
  EXPECT_FLOAT_EQ(Pixel(KI_SCREEN_BUFFER_RGB, 0, 0).value.f[0], 2.0f);
  EXPECT_FLOAT_EQ(Pixel(KI_SCREEN_BUFFER_RGB, 1, 0).value.f[2], 20.0f);
  EXPECT_EQ(Pixel(KI_SCREEN_BUFFER_COUNTER, 1, 0).value.n32, 3u);
  // An equality test against reference 1 now fails everywhere: nothing changes.
  Set(KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNC, kv_cell_enum(KI_SCREEN_BUFFER_STENCIL_EQUAL));
  const KtFloat row[6] = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, 0, row), 0u);
  // A mean that took in the 9 would be (6 + 9) / 4 = 3.75, so 2 here shows that the failed pixel
  // was left out.
  EXPECT_FLOAT_EQ(Pixel(KI_SCREEN_BUFFER_RGB, 0, 0).value.f[0], 2.0f);
  EXPECT_EQ(Pixel(KI_SCREEN_BUFFER_COUNTER, 0, 0).value.n32, 3u);
}

// Blending moves the stored red towards the incoming one by the incoming alpha: 0.2 + 0.8 * 0.25 =
// 0.4. Accumulating adds half: 0.2 + 0.5 = 0.7. With both on, the blended result is what gets
// halved and added: 0.2 + 0.5 * 0.4 = 0.4, and alpha becomes 0.5 + 0.5 * 0.75 = 0.875. In the RGBZ
// rows the stored alpha and depth stay as they were, even when the pixel passes.
TEST_F(AccessTest, BlendingAndDepthFollowTheirRules) {
  struct Case {
    const char *what;
    bool accumulate, blend, depth_test;
    bool rgbaz;
    KtFloat stored_depth;  // set before the write; 1e20 is the cleared value
    KtFloat in[5];         // r g b a z
    KtFloat colour, alpha, depth;  // red, alpha and depth after, from stored red 0.2, alpha 0.5
  } cases[] = {
      {"rgba blend", false, true, false, false, 1e20f, {1, 0, 0, 0.25f, 0}, 0.2f + 0.8f * 0.25f, 0.75f, 1e20f},
      {"rgba accumulate", true, false, false, false, 1e20f, {1, 0, 0, 0.25f, 0}, 0.2f + 0.5f, 0.5f + 0.125f, 1e20f},
      {"rgba both", true, true, false, false, 1e20f, {1, 0, 0, 0.25f, 0}, 0.2f + 0.5f * 0.4f, 0.5f + 0.5f * 0.75f, 1e20f},
      {"rgbz cleared depth passes, depth kept", false, false, true, false, 1e20f, {1, 0, 0, 0, 5}, 1, 0.5f, 1e20f},
      {"rgbz nearer passes", false, false, true, false, 6, {1, 0, 0, 0, 5}, 1, 0.5f, 6},
      {"rgbz farther fails", false, false, true, false, 4, {1, 0, 0, 0, 5}, 0.2f, 0.5f, 4},
      {"rgbaz failing pixel takes incoming z", false, true, true, true, 4, {1, 0, 0, 0.5f, 5}, 0.2f, 0.5f, 5},
      {"rgbaz blend", false, true, true, true, 6, {1, 0, 0, 0.5f, 5}, 0.6f, 1.0f, 5},
      {"rgbaz accumulate", true, false, false, true, 6, {1, 0, 0, 0.25f, 5}, 0.7f, 0.25f, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new buffer per case keeps controls and pixels of the previous case out of this one.
    // TearDown later destroys the last of them.
    ASSERT_EQ(KiScreenBufferDestroy(buffer_), 0u);
    buffer_ = KiScreenBufferCreate();
    Make(1, 1, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH);
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0.2f, 0, 0), alpha = kv_cell_float(0.5f),
                 depth = kv_cell_float(c.stored_depth);
    // These stores come before the controls are switched on, so the starting values go in
    // uncombined.
    ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 0, 0, &colour), 0u);
    ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_ALPHA, 0, 0, &alpha), 0u);
    ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_DEPTH, 0, 0, &depth), 0u);
    Set(KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, kv_cell_boolean(c.accumulate));
    Set(KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND, kv_cell_boolean(c.blend));
    Set(KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST, kv_cell_boolean(c.depth_test));
    // The write function follows from the case itself: rgbaz picks the five-float form, otherwise
    // a non-zero z picks RGBZ and a zero z picks RGBA. A new RGBZ case must therefore give a z
    // other than 0.
    if (c.rgbaz) {
      ASSERT_EQ(KiScreenBufferSetScanRGBAZFloat(buffer_, 0, c.in), 0u);
    } else if (c.in[4] != 0) {
      // RGBZ has depth in the fourth slot, where the five-float layout has alpha, so z has to be
      // moved down.
      const KtFloat rgbz[4] = {c.in[0], c.in[1], c.in[2], c.in[4]};
      ASSERT_EQ(KiScreenBufferSetScanRGBZFloat(buffer_, 0, rgbz), 0u);
    } else {
      ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(buffer_, 0, c.in), 0u);
    }
    EXPECT_FLOAT_EQ(Pixel(KI_SCREEN_BUFFER_RGB, 0, 0).value.f[0], c.colour);
    EXPECT_FLOAT_EQ(Pixel(KI_SCREEN_BUFFER_ALPHA, 0, 0).value.f32, c.alpha);
    EXPECT_FLOAT_EQ(Pixel(KI_SCREEN_BUFFER_DEPTH, 0, 0).value.f32, c.depth);
  }
}

TEST_F(AccessTest, BytesRoundHalfUpAndClamp) {
  Make(5, 1, KI_SCREEN_BUFFER_RGB);
  const KtFloat row[15] = {1.2f, -0.1f, 0.5f, 1.0f, 0.0f, 0.25f, 0.998f, 0.002f, 0.499f, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, 0, row), 0u);
  KtNat8 bytes[15];
  ASSERT_EQ(KiScreenBufferGetScanRGBNat8(buffer_, 0, bytes), 0u);
  for (int k = 0; k < 9; ++k) {
    const double v = row[k] > 1 ? 1 : row[k] < 0 ? 0 : row[k];
    EXPECT_EQ(bytes[k], static_cast<int>(v * 255.0 + 0.5)) << row[k];
  }
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 128);
}

TEST_F(AccessTest, RowsCountFromTheSubImageAndStopAtItsEnd) {
  Make(4, 20, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH);
  const KtData red = kv_cell_triple(KI_TYPE_COLOUR, 1, 0, 0);
  ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 0, 10, &red), 0u);
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, Rect{0, 3, 10, 12}.data()), 0u);
  // Room for four pixels of five floats, the widest layout read here.
  KtFloat row[4 * 5];
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, 0, row), 0u);
  EXPECT_EQ(row[0], 1.0f);
  log_.Seen().clear();
  EXPECT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, 3, row), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiScreenBufferGetScanRGBAZFloat(buffer_, 3, row), KI_STATUS_BAD_ARGUMENT);
  const auto seen = log_.With(759);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Text(0), "GetScanRGBFloat");
  EXPECT_EQ(seen[1].Text(0), "SetScanRGBAZFloat");
  EXPECT_EQ(seen[0].Nat(1), 3u);
  EXPECT_EQ(seen[0].Nat(2), 10u);
  EXPECT_EQ(seen[0].Nat(3), 12u);
}

// The counter has one byte per pixel, so 257 is stored as 257 - 256 = 1. The pixel read is the far
// corner, which shows that the clear reached the end of the plane.
TEST_F(AccessTest, ClearingTheCounterKeepsTheLowByte) {
  Make(3, 2, KI_SCREEN_BUFFER_COUNTER | KI_SCREEN_BUFFER_RGB);
  const KtData v = kv_cell_nat32(257);
  ASSERT_EQ(KiScreenBufferClear(buffer_, KI_SCREEN_BUFFER_COUNTER, &v), 0u);
  EXPECT_EQ(Pixel(KI_SCREEN_BUFFER_COUNTER, 2, 1).value.n32, 1u);
  EXPECT_EQ(KiScreenBufferClear(buffer_, KI_SCREEN_BUFFER_RGB, &v), KI_STATUS_BAD_ARGUMENT);  // colour takes a Colour
}

// The image starts five columns left of the buffer, so its columns 5 to 9 land on buffer columns 0
// to 4. Red is ten times the image column, which makes the first visible byte 50 and the fifth 90.
// Column 5 lies past the image's right edge and keeps its cleared 0.
TEST_F(AccessTest, AnImageLeftOfTheSubImageIsCutFromItsLeft) {
  Make(100, 2, KI_SCREEN_BUFFER_RGB);
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  image->Width = 10;
  image->Height = 1;
  image->XMin = 0;
  image->XMax = 9;
  image->YMin = image->YMax = 0;
  image->XOffset = -5;
  image->YOffset = 0;
  ASSERT_EQ(KiImageSetDepth(image, 24), 0u);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  auto *bytes = static_cast<KtNat8 *>(image->Data);
  // A 24-bit pixel takes three bytes, so a step of three touches the first component, the one
  // compared below.
  for (int x = 0; x < 10; ++x) bytes[3 * x] = static_cast<KtNat8>(10 * x);
  EXPECT_EQ(KiScreenBufferCopyImage(buffer_, image), 0u);
  // Destroying the image before reading back shows that the buffer holds its own pixels.
  KiImageDestroy(image);
  KtNat8 row[300];
  ASSERT_EQ(KiScreenBufferGetScanRGBNat8(buffer_, 0, row), 0u);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(row[3 * x], 10 * (x + 5)) << x;  // from the image's sixth column
  EXPECT_EQ(row[3 * 5], 0);
}

}  // namespace

namespace {

// Host code's rows in place: the plane's own floats from column 0 of image
// row y; none for writing while the buffer accumulates or stencil-tests,
// none for planes not stored as floats across the width.
TEST_F(AccessTest, RowsInPlaceAreThePlanesOwnFloats) {
  Make(4, 3, KI_SCREEN_BUFFER_ALL_PLANES);
  const KtData red = kv_cell_triple(KI_TYPE_COLOUR, 0.25f, 0.5f, 0.75f), alpha = kv_cell_float(0.5f);
  ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_RGB, 2, 1, &red), 0u);
  ASSERT_EQ(KiScreenBufferSetPixel(buffer_, KI_SCREEN_BUFFER_ALPHA, 3, 2, &alpha), 0u);
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, Rect{1, 2, 1, 1}.data()), 0u);  // rows stay image rows
  KtFloat *row = KvScreenBufferRowFloats(buffer_, KI_SCREEN_BUFFER_RGB, 1, 1);
  ASSERT_NE(row, nullptr);
  // Colour has three floats per pixel, so x = 2 starts at index 6 even though the sub-image begins
  // at column 1.
  EXPECT_EQ(row[6], 0.25f);
  EXPECT_EQ(row[8], 0.75f);
  row[0] = 2;
  EXPECT_EQ(Pixel(KI_SCREEN_BUFFER_RGB, 0, 1).value.f[0], 2.0f);
  // The last argument asks for write access when 1; reading passes 0. Alpha has one float per
  // pixel, so index 3 below is x = 3.
  const KtFloat *a = KvScreenBufferRowFloats(buffer_, KI_SCREEN_BUFFER_ALPHA, 2, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[3], 0.5f);
  EXPECT_EQ(KvScreenBufferRowFloats(buffer_, KI_SCREEN_BUFFER_RGB, 3, 0), nullptr);    // below the image
  EXPECT_EQ(KvScreenBufferRowFloats(buffer_, KI_SCREEN_BUFFER_DEPTH, 0, 0), nullptr);  // not offered
  EXPECT_EQ(KvScreenBufferRowFloats(nullptr, KI_SCREEN_BUFFER_RGB, 0, 0), nullptr);
  // A store through the pointer would skip the combining that these controls ask for, so write
  // access is refused while read access stays. Switching each control off again lets the next one
  // be tested alone.
  for (KtNat32 control : {KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST}) {
    Set(control, kv_cell_boolean(1));
    EXPECT_EQ(KvScreenBufferRowFloats(buffer_, KI_SCREEN_BUFFER_RGB, 1, 1), nullptr) << std::hex << control;
    EXPECT_NE(KvScreenBufferRowFloats(buffer_, KI_SCREEN_BUFFER_RGB, 1, 0), nullptr) << std::hex << control;
    Set(control, kv_cell_boolean(0));
  }
  // Converting to bytes leaves no floats to point at, so even reading is refused. It comes last
  // because the checks above need the float plane.
  ASSERT_EQ(KiScreenBufferSetPrecision(buffer_, KI_SCREEN_BUFFER_RGB, KI_SCREEN_BUFFER_NAT8), 0u);
  EXPECT_EQ(KvScreenBufferRowFloats(buffer_, KI_SCREEN_BUFFER_RGB, 1, 0), nullptr);
}

}  // namespace
