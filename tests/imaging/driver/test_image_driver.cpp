// The in-memory image driver's points, lines, nested bindings, tracking of
// the drawn area and real-time operations, through the public driver calls
// on "kidrvimg". Expected pixels are written out from the rules (Bresenham
// steps, the union of drawn areas), not read back through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

// Fixture that makes kidrvimg current before each test, which begins one display, and keeps the
// images the tests bind. A test that ends this display has to begin it again before it returns,
// because TearDown counts on one being open.
class ImageDriverTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }

  void SetUp() override {
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvimg");
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(driver_), 0u);  // begins its display
  }
  // The order matters: changing to kidrvnul first ends the display while the bound images still
  // exist, and only then are they destroyed, ahead of the base fixture's own teardown.
  void TearDown() override {
    KiDriverSet(KiDriverFindFromName("kidrvnul"));
    for (KtImage *im : images_) KiImageDestroy(im);
    EngineTest::TearDown();
  }

  // A width x height image of the depth, bound and begun over all of it.
  KtImage *Bind(KtNat32 width, KtNat32 height, KtNat32 depth = 24) {
    KtImage *im = KiImageCreate();
    // Recorded before any check, so TearDown destroys the image even when a later expectation
    // fails. The checks here are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    images_.push_back(im);
    EXPECT_EQ(KiImageSetDepth(im, depth), 0u);
    im->Width = width, im->Height = height;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, im);
    EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
    // The bounds are inclusive and in the order xmin, xmax, ymin, ymax, so an 8 x 8 image begins
    // over 0..7 both ways. Width and height must be at least 1, since 0 - 1 would wrap to the
    // largest unsigned value.
    EXPECT_EQ(KiDriverImageBegin(driver_, 0, width - 1, 0, height - 1), 0u);
    return im;
  }

  // Collects the x, y positions whose first byte equals red. It steps 3 bytes per pixel, so it
  // fits 24-bit images only, and goes from row to row by RowOffset, which is in bytes.
  static std::set<std::pair<int, int>> Coloured(const KtImage *im, KtNat8 red) {
    std::set<std::pair<int, int>> at;
    for (KtNat32 y = 0; y < im->Height; ++y)
      for (KtNat32 x = 0; x < im->Width; ++x)
        if (static_cast<const KtNat8 *>(im->Data)[y * im->RowOffset + x * 3] == red) at.insert({int(x), int(y)});
    return at;
  }

  KtDriver driver_ = nullptr;
  std::vector<KtImage *> images_;
};

TEST_F(ImageDriverTest, LinesFollowBresenhamWithBothEnds) {
  KtImage *im = Bind(8, 8);
  const KtNat8 red[3] = {200, 0, 0};
  ASSERT_EQ(KiDriverColourRGBNat8(driver_, red), 0u);
  struct Case {
    KtInt32 a[2], b[2];
    std::set<std::pair<int, int>> pixels;
  } const cases[] = {
      {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {{2, 2}, {2, 2}, {{2, 2}}},
      {{1, 5}, {1, 2}, {{1, 2}, {1, 3}, {1, 4}, {1, 5}}},      // upwards, y-major
      {{0, 7}, {3, 4}, {{0, 7}, {1, 6}, {2, 5}, {3, 4}}},      // the diagonal is y-major
      {{5, -3}, {5, 20}, {{5, 0}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {5, 5}, {5, 6}, {5, 7}}},  // clipped to the image
  };
  // Each case starts from a zeroed image, otherwise pixels of the case before would be counted
  // too. In the first one y rises by 1 over 3 columns: at x = 1 the exact height is 0.33 and the
  // pixel stays in row 0, at x = 2 it is 0.67 and moves to row 1.
  for (const Case &k : cases) {
    std::memset(im->Data, 0, 8 * 8 * 3);
    ASSERT_EQ(KiDriverLine2(driver_, k.a, k.b), 0u);
    EXPECT_EQ(Coloured(im, 200), k.pixels) << k.a[0] << "," << k.a[1] << " to " << k.b[0] << "," << k.b[1];
  }
  // Both ends lie beyond the last column and row, 7. Clipping everything away still counts as
  // success, hence the status 0.
  const KtInt32 far0[2] = {20, 20}, far1[2] = {30, 25};
  std::memset(im->Data, 0, 8 * 8 * 3);
  EXPECT_EQ(KiDriverLine2(driver_, far0, far1), 0u);
  EXPECT_TRUE(Coloured(im, 200).empty()) << "a segment clipped away draws nothing";
}

TEST_F(ImageDriverTest, PointsWriteTheColourInsideTheRectangleOnly) {
  KtImage *im = Bind(4, 4, 32);
  const KtNat8 colour[3] = {10, 20, 30};
  KiDriverColourRGBNat8(driver_, colour);
  // Columns run 0 to 3, so x = 4 is the first one past the right edge and x = -1 the first before
  // the left. Points outside are skipped with status 0, not reported as errors.
  const KtInt32 inside[2] = {2, 1}, outside[2] = {4, 1}, negative[2] = {-1, 0};
  EXPECT_EQ(KiDriverPoint2(driver_, inside), 0u);
  EXPECT_EQ(KiDriverPoint2(driver_, outside), 0u);
  EXPECT_EQ(KiDriverPoint2(driver_, negative), 0u);
  const KtNat8 *p = static_cast<const KtNat8 *>(im->Data) + 1 * im->RowOffset + 2 * 4;
  const KtNat8 expect[4] = {10, 20, 30, 0};  // red | green << 8 | blue << 16, lowest byte first
  EXPECT_EQ(std::memcmp(p, expect, 4), 0);
  int changed = 0;
  // A newly allocated image is expected to hold 255 in all its 4 * 4 * 4 = 64 bytes. None of the
  // four bytes written is 255, the zero top byte included, so one pixel shows up as exactly 4
  // changed bytes.
  for (KtNat32 i = 0; i < 64; ++i) changed += static_cast<const KtNat8 *>(im->Data)[i] != 255;
  EXPECT_EQ(changed, 4) << "one pixel, nothing outside";
}

TEST_F(ImageDriverTest, ScanLinesByKind) {
  KtImage *im = Bind(2, 1, 24);
  const KtNat8 rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(KiDriverScanRGBANat8(driver_, 0, rgba), 0u);
  const KtNat8 expect[6] = {1, 2, 3, 5, 6, 7};
  EXPECT_EQ(std::memcmp(im->Data, expect, 6), 0) << "a 24-bit image drops alpha";
  const KtNat32 values[2] = {0x010203, 0x040506};
  EXPECT_EQ(KiDriverScanIndex(driver_, 0, values), KI_STATUS_DRIVER_NOT_DONE) << "no utilities, no display values";
  EXPECT_EQ(std::memcmp(im->Data, expect, 6), 0);
  // Lines of the image's own layout land across the begun columns only.
  for (KtNat32 depth : {24u, 32u}) {
    SCOPED_TRACE(depth);
    KtImage *wide = Bind(4, 2, depth);
    std::memset(wide->Data, 0, size_t{wide->RowOffset} * 2);
    // Bind has begun the image over all 4 columns; this narrows it to columns 1 and 2, so the scan
    // line carries two pixels and columns 0 and 3 must stay zero.
    ASSERT_EQ(KiDriverImageBegin(driver_, 1, 2, 0, 1), 0u);
    ASSERT_EQ(depth == 24 ? KiDriverScanRGBNat8(driver_, 1, rgba) : KiDriverScanRGBANat8(driver_, 1, rgba), 0u);
    const KtNat32 n = depth / 8;
    // The expected row is four pixels of n bytes, with the source copied in from the second pixel
    // on. At 24 bits, bytes 3 to 8 hold 1 to 6; at 32 bits, bytes 4 to 11 hold 1 to 8.
    std::vector<KtNat8> row(4 * n, 0);
    std::memcpy(&row[n], rgba, 2 * n);
    EXPECT_EQ(std::memcmp(static_cast<KtNat8 *>(wide->Data) + wide->RowOffset, row.data(), row.size()), 0);
  }
}

TEST_F(ImageDriverTest, NestedBindingsLeaveTheOuterOneAsItWas) {
  KtImage *outer = Bind(6, 6);
  const KtNat8 colour[3] = {9, 8, 7};
  KiDriverColourRGBNat8(driver_, colour);
  // A second begin on the same driver opens a nested binding. The image, colour and rectangle set
  // from here on belong to it and go away with the matching end.
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
  KtImage *inner = Bind(3, 3);
  const KtNat8 other[3] = {1, 1, 1};
  KiDriverColourRGBNat8(driver_, other);
  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);

  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, outer);
  const KtInt32 a[2] = {0, 5}, b[2] = {5, 5};  // inside the outer clip, outside the inner one
  ASSERT_EQ(KiDriverLine2(driver_, a, b), 0u);
  const KtNat8 *row = static_cast<const KtNat8 *>(outer->Data) + 5 * outer->RowOffset;
  // Byte 15 is the red of column 5 (5 * 3), the far end of the line. Both that column and row 5
  // lie outside the 3 x 3 inner image, so the value 9 needs the outer rectangle as well as the
  // outer colour.
  EXPECT_EQ(row[15], 9) << "the outer colour and clip rectangle are back";
  EXPECT_NE(static_cast<const KtNat8 *>(inner->Data)[0], 1);

  // With an image bound, the width control accepts only the width that image already has: 7 is
  // refused for the 6-pixel outer image, 6 is accepted.
  KtData width = kv_cell_nat32(7);
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_WIDTH, &width), KI_STATUS_UNKNOWN_ID);
  width.value.n32 = 6;
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_WIDTH, &width), 0u);
  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
  EXPECT_EQ(KiDriverDisplayEnd(driver_), KI_STATUS_FAIL) << "no binding left";
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);  // TearDown's driver change ends it
}

// Made current without memory for its display, the driver says so; the
// next change of driver does not end the display that never began, and
// setting it again begins it.
TEST_F(ImageDriverTest, ADisplayThatCouldNotBeginIsBegunWhenSetAgain) {
  KtDriver null_driver = KiDriverFindFromName("kidrvnul");
  ASSERT_NE(null_driver, nullptr);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    // Ends the display left open by SetUp or by the previous round, so that the armed call really
    // has to begin a new one.
    ASSERT_EQ(KiDriverSet(null_driver), 0u);
    const KtStatus set = run.Armed([&] { return KiDriverSet(driver_); });
    // The driver becomes current even when its display could not begin, so being current does not
    // imply having a display.
    EXPECT_EQ(KiDriverGet(), driver_);
    if (run.refused()) {
      EXPECT_EQ(set, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(KiDriverSet(null_driver), 0u) << "no display to end";
      EXPECT_EQ(KiDriverSet(driver_), 0u);
    }
    // Setting the current driver again must not stack a second binding. The two ends below prove
    // it: the first succeeds and the second finds nothing left.
    EXPECT_EQ(KiDriverSet(driver_), 0u) << "current and begun: nothing to do";
    EXPECT_EQ(KiDriverDisplayEnd(driver_), 0u) << "one binding";
    EXPECT_EQ(KiDriverDisplayEnd(driver_), KI_STATUS_FAIL);
    EXPECT_EQ(KiDriverDisplayBegin(driver_), 0u);
  });
  // With no allocation point found, the refused branch would never have run and the test would
  // prove nothing.
  EXPECT_GE(points, 1u) << "the binding";
}

// The image bound to the driver stays its picture when another driver is
// made current and this one again: the next image begins on it. An image
// destroyed meanwhile is not taken up again.
TEST_F(ImageDriverTest, SwitchingTheCurrentDriverAndBackKeepsTheBoundImage) {
  KtDriver null_driver = KiDriverFindFromName("kidrvnul");
  ASSERT_NE(null_driver, nullptr);
  KtImage *im = Bind(8, 6);
  ASSERT_EQ(KiDriverSet(null_driver), 0u);
  ASSERT_EQ(KiDriverSet(driver_), 0u);
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, im);
  // Created only now, so it records just what the following begin reports.
  velum_test::DiagnosticRecorder recorder;
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 7, 0, 5), 0u);
  EXPECT_TRUE(recorder.With(588).empty()) << "no image bound";
  EXPECT_EQ(KiDriverImageEnd(driver_), 0u);

  ASSERT_EQ(KiDriverSet(null_driver), 0u);
  KiImageDestroy(im);
  // Taken off the list because TearDown would otherwise destroy the image a second time.
  images_.erase(std::find(images_.begin(), images_.end(), im));
  ASSERT_EQ(KiDriverSet(driver_), 0u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_IMAGE, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, nullptr) << "a destroyed image is not bound again";
}

TEST_F(ImageDriverTest, TrackedAreaGrowsWithoutStalePixels) {
  KtData on = kv_cell_boolean(KI_TRUE);
  // Switched on ahead of Bind, so tracking is already in force when the image begins.
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_SUB_IMAGE, &on), 0u);
  KtImage *im = Bind(8, 24);
  std::memset(im->Data, 77, size_t{im->RowOffset} * im->Height);  // stale pixels
  const KtNat8 bg[3] = {1, 2, 3};
  KiDriverBGColourRGBNat8(driver_, bg);
  std::vector<KtNat8> row(8 * 3, 50);
  // The drawn area is now row 10 alone. The point at row 20 extends it to 10..20, and the rows
  // gained are filled with the background before the point is written.
  ASSERT_EQ(KiDriverScanRGBNat8(driver_, 10, row.data()), 0u);
  const KtInt32 p[2] = {5, 20};
  ASSERT_EQ(KiDriverPoint2(driver_, p), 0u);
  for (KtNat32 y = 0; y < 24; ++y)
    for (KtNat32 x = 0; x < 8; ++x) {
      const KtNat8 red = static_cast<const KtNat8 *>(im->Data)[y * im->RowOffset + x * 3];
      const bool painted = (y > 10 && y < 20) || (y == 20 && x != 5);
      // Row 10 keeps the scan line's 50, rows 11 to 19 and the rest of row 20 take the background
      // red 1, and the point is 0 because no drawing colour was set. Rows 0 to 9 and 21 to 23 were
      // never reached and still hold the stale 77.
      const KtNat8 expect = y == 10 ? 50 : painted ? 1 : (y == 20 && x == 5) ? 0 : 77;
      ASSERT_EQ(red, expect) << x << "," << y;
    }
  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
  EXPECT_EQ(im->YMin, 10);
  EXPECT_EQ(im->YMax, 20);
  ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
}

TEST_F(ImageDriverTest, RealTimeOperations) {
  Bind(4, 4);
  // A non-null start value, so the null check below shows that the refused call itself cleared the
  // pointer.
  KtNat32 *cells = reinterpret_cast<KtNat32 *>(1);
  EXPECT_EQ(KiDriverSetColourCells(driver_, nullptr, &cells, 4), KI_STATUS_DRIVER_NO_ANSWER) << "outside real time";
  EXPECT_EQ(cells, nullptr);
  EXPECT_EQ(KiDriverBitBlt(driver_, nullptr), nullptr);
  EXPECT_EQ(KiDriverUpdate(driver_, nullptr), KI_STATUS_DRIVER_REFUSED);

  ASSERT_EQ(KiDriverRtInitialise(driver_), 0u);
  // One more than the 256 cells the driver reports further down.
  EXPECT_EQ(KiDriverSetColourCells(driver_, nullptr, &cells, 257), KI_STATUS_UNKNOWN_ID);
  ASSERT_EQ(KiDriverSetColourCells(driver_, nullptr, &cells, 4), 0u);
  ASSERT_NE(cells, nullptr);
  // The cells handed out start as the identity, cell i holding i.
  for (KtNat32 i = 0; i < 4; ++i) EXPECT_EQ(cells[i], i);
  EXPECT_EQ(KiDriverUpdate(driver_, nullptr), 0u);
  EXPECT_EQ(KiDriverClear(driver_), KI_STATUS_DRIVER_NOT_DONE) << "no clear in real time";
  KtData cells_control{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_PALETTE_CELLS, &cells_control), 0u);
  EXPECT_EQ(cells_control.value.n32, 256u);
  KtImage *blit = KiDriverBitBlt(driver_, nullptr);  // a true-colour image is bound: the driver makes an 8-bit one
  ASSERT_NE(blit, nullptr);
  EXPECT_EQ(blit->Format, KtNat32{KI_IMAGE_KIND_8BIT});
  EXPECT_EQ(blit->Width, 4u);
  EXPECT_NE(blit->Data, nullptr);
  EXPECT_EQ(KiDriverBitBlt(driver_, nullptr), blit) << "kept for the binding";
  ASSERT_EQ(KiDriverRtTerminate(driver_), 0u);  // frees the cells and the blit image (ASan)
  // The blit image is gone by now, so its pointer may only be looked up, not dereferenced.
  EXPECT_FALSE(KvImageIsKnown(blit));
}

}  // namespace
