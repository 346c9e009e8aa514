// The display driver "kidrvcca" through the driver interface, without a
// display: the headless presenter's frame shows what the driver presented
// (the default presenter, whatever the environment says).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "imaging/cocoa/display_fixture.h"
#include "ki/control.h"
#include "ki/display_driver.h"
#include "ki/image.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

// Presenter null is passed on by default, so the fixture clears the environment setting and the
// headless presenter runs. Each helper reads the frame afresh through the WINDOW control, so a
// test sees drawing only after an image end or a refresh has presented it.
class DisplayDriverTest : public velum_test::DisplayTest {
 protected:
  // The cast holds only for the headless presenter. With "egl" the same control answers a
  // KtDisplayEglView instead.
  const KtDisplayFrame *Frame() { return static_cast<const KtDisplayFrame *>(Window()); }
  // The pixel of the shown image at (x, y), y from the top.
  const KtNat8 *Shown(KtNat32 x, KtNat32 y) {
    const KtDisplayFrame *f = Frame();
    // Rows are stored bottom first, four bytes to a pixel. In a 4 x 3 image, y 0 is buffer row 2,
    // at byte 2 * 4 * 4 = 32. y must be below the height, since the unsigned subtraction would
    // wrap.
    return f->pixels + size_t(f->height - 1 - y) * f->width * 4 + x * 4;
  }
  // Counts pixels whose first byte is exactly 200, the red of the line test's ink and the fill of
  // the stray scan rows. Other colours in a counting test must keep their red off 200.
  int Coloured() {
    const KtDisplayFrame *f = Frame();
    int n = 0;
    for (size_t i = 0; i < size_t{f->width} * f->height; ++i) n += f->pixels[i * 4] == 200;
    return n;
  }
  // Bounds are inclusive: 0, 19, 0, 11 is a 20 x 12 image. The display must begin before the
  // image. A failed assertion here leaves only this helper, and the calling test runs on.
  void Begin(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
    ASSERT_EQ(KiDriverDisplayBegin(driver_), 0u);
    ASSERT_EQ(KiDriverImageBegin(driver_, x0, x1, y0, y1), 0u);
  }
};

TEST_F(DisplayDriverTest, EntryAndControls) {
  KtData cell{};
  ASSERT_EQ(KiEntryDriverMacCocoa(KI_QUERY_ID, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 171u);
  ASSERT_EQ(KiEntryDriverMacCocoa(KI_QUERY_BUILD_TIME, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x509A8269u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0x7A0Fu);
  // The capability can be read but not set. 258 is also the answer below for a control this driver
  // does not offer.
  EXPECT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_CAPABILITY, &cell), 258u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_NAME, &cell), 0u);
  EXPECT_STREQ(cell.value.str, "kidrvcca");
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_GAMMA, &cell), 0u);
  EXPECT_EQ(cell.value.f32, 1.0f);
  KtData w = kv_cell_nat32(321);
  ASSERT_EQ(KiDriverSetControl(driver_, KI_CONTROL_DRIVER_XOFFSET, &w), 0u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_XOFFSET, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 321u);
  EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_COLOUR_MAP, &cell), 258u);
}

TEST_F(DisplayDriverTest, ImageBeginOutsideADisplay) {
  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);  // made current at its start, so its display had begun
  DiagnosticRecorder seen;
  EXPECT_EQ(KiDriverImageBegin(driver_, 0, 9, 0, 9), 18u);
  ASSERT_EQ(seen.With(491).size(), 1u);
  // The diagnostic carries the same module number that KI_QUERY_ID answers.
  EXPECT_EQ(seen.With(491)[0].module, 171u);
  EXPECT_EQ(seen.With(491)[0].Text(0), "kidrvcca");
  EXPECT_EQ(Frame()->window_width, 0u);
  // Ten pixels of three bytes, enough for the refused 0 .. 9 image.
  const KtNat8 row[30] = {};
  EXPECT_EQ(KiDriverScanRGBNat8(driver_, 0, row), 18u);  // no buffer
  const KtInt32 a[2] = {0, 0}, b[2] = {4, 0};
  EXPECT_EQ(KiDriverLine2(driver_, a, b), 18u);
}

TEST_F(DisplayDriverTest, SizesFromTheImageAndTheWindowAtItsPlace) {
  DiagnosticRecorder seen;
  Begin(10, 109, 0, 49);
  // With MODE left alone, the driver takes missing sizes from the image and says nothing; the
  // application-sized test below gets two warnings for the same image.
  EXPECT_TRUE(seen.With(493).empty());
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_WIDTH, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 100u);
  ASSERT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_HEIGHT, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 50u);
  // The window reaches from 0 to x max: 10 columns before the image plus its 100. The viewport
  // then starts at 10.
  EXPECT_EQ(Frame()->window_width, 110u);
  EXPECT_EQ(Frame()->window_height, 50u);
  EXPECT_STREQ(Frame()->title, "Kavrin Output");
  ASSERT_EQ(KiDriverImageEnd(driver_), 0u);
  EXPECT_EQ(Frame()->width, 100u);
  EXPECT_EQ(Frame()->viewport[0], 10);
  ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
  EXPECT_EQ(Frame()->window_width, 0u);  // its own window closes
}

TEST_F(DisplayDriverTest, ScanRowsLandTopDownAndRowsOutsideAreIgnored) {
  Begin(0, 3, 5, 7);  // 4 x 3
  std::vector<KtNat8> row(12);
  for (KtNat32 y = 5; y <= 7; ++y) {
    // Red is 50 .. 73 over these rows and differs for each pixel, so a misplaced row or column
    // shows. It also stays clear of the 200 used for the stray rows.
    for (int x = 0; x < 4; ++x) row[x * 3] = KtNat8(10 * y + x), row[x * 3 + 1] = 77, row[x * 3 + 2] = KtNat8(y);
    ASSERT_EQ(KiDriverScanRGBNat8(driver_, y, row.data()), 0u);
  }
  std::vector<KtNat8> wild(12, 200);
  // Rows beyond y min .. y max (and far beyond) write nothing anywhere.
  for (KtNat32 y : {0u, 4u, 8u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(KiDriverScanRGBNat8(driver_, y, wild.data()), 0u);
  ASSERT_EQ(KiDriverImageEnd(driver_), 0u);
  for (KtNat32 y = 0; y < 3; ++y)
    for (KtNat32 x = 0; x < 4; ++x) {
      // Shown counts from the image's top, so its row 0 is scan row 5, the y min.
      const KtNat8 *p = Shown(x, y);
      EXPECT_EQ(p[0], 10 * (y + 5) + x);
      EXPECT_EQ(p[1], 77);
      EXPECT_EQ(p[2], y + 5);
      EXPECT_EQ(p[3], 0);
    }
  EXPECT_EQ(Coloured(), 0);
}

TEST_F(DisplayDriverTest, LinesRunSlicedAndClipped) {
  struct Case {
    KtInt32 x0, y0, x1, y1;
    int pixels;
  };
  const KtNat8 ink[3] = {200, 1, 2}, paper[3] = {0, 0, 0};
  // Level, upright and diagonal lines leave out the far end: (0,0) to (4,0) gives 4 pixels. The
  // other slopes that stay inside count both ends, as (0,0) to (4,1) gives 5, and a single point
  // gives 1. The level far line is cut to x 0 .. 19 and again loses its end, giving 19.
  for (const Case c : {Case{0, 0, 4, 0, 4}, Case{0, 0, 4, 1, 5}, Case{0, 0, 0, 3, 3}, Case{0, 0, 3, 3, 3},
                       Case{2, 2, 2, 2, 1}, Case{1, 0, 9, 3, 9}, Case{0, 0, 2, 9, 10}, Case{-8, 2, -1, 5, 0},
                       // Far points: the clip's interpolation would overflow 32 bits.
                       Case{-2000000000, 3, 2000000000, 3, 19}, Case{-2000000000, 0, 2000000000, 11, 19},
                       Case{5, -2000000000, 5, 2000000000, 11}}) {
    Begin(0, 19, 0, 11);
    ASSERT_EQ(KiDriverBGColourRGBNat8(driver_, paper), 0u);
    // The clear fills with the paper colour just set, so that only this case's line is counted.
    ASSERT_EQ(KiDriverClear(driver_), 0u);
    ASSERT_EQ(KiDriverColourRGBNat8(driver_, ink), 0u);
    const KtInt32 a[2] = {c.x0, c.y0}, b[2] = {c.x1, c.y1};
    ASSERT_EQ(KiDriverLine2(driver_, a, b), 0u);
    ASSERT_EQ(KiDriverRefresh(driver_), 0u);
    EXPECT_EQ(Coloured(), c.pixels) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
    ASSERT_EQ(KiDriverDisplayEnd(driver_), 0u);
  }
  // Nothing is cleared this time, so only pixels on the line are checked.
  Begin(0, 19, 0, 11);
  const KtInt32 a[2] = {0, 0}, b[2] = {4, 1};
  KiDriverColourRGBNat8(driver_, ink);
  KiDriverLine2(driver_, a, b);
  KiDriverRefresh(driver_);
  // (0,0)-(4,1): a run of 2 on the top row, then 3 on the next.
  for (KtNat32 x = 0; x < 5; ++x) EXPECT_EQ(Shown(x, x < 2 ? 0 : 1)[0], 200) << x;
  EXPECT_EQ(Shown(0, 0)[1], 1);
  EXPECT_EQ(Shown(0, 0)[3], 0);
}

TEST_F(DisplayDriverTest, PointerIsUpAndOutside) {
  // Starting with every bit set shows that the call itself clears bits 0 and 21 and leaves bit 1
  // set.
  KtNat32 flags = 0xFFFFFFFFu, changed = 0;
  KtInt32 x = 7, y = 7;
  ASSERT_EQ(KiDriverGetPointingDevice(driver_, &flags, &x, &y), 0u);
  EXPECT_EQ(flags & 0x200003u, 0x2u);
  ASSERT_EQ(KiDriverNextPointingDevice(driver_, &flags, &x, &y, &changed), 0u);
  EXPECT_EQ(flags & 0x300000u, 0u);
  EXPECT_EQ(flags & 0x2u, 0x2u);
  EXPECT_EQ(changed, 0u);
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x400, 0, nullptr), 0u);
  EXPECT_EQ(KiDriverImagePrimitive(driver_, 0x800, 0, nullptr), 0x100u);
}

}  // namespace

namespace {

// A display whose size the application gives (MODE non-zero at the
// module's start): image begin without WIDTH and HEIGHT warns twice.
class ApplicationSizedDisplayTest : public velum_test::EngineTest {
 protected:
  // As a member it is built before SetUp runs and restored after TearDown, so it covers the
  // engine's whole life.
  velum_test::PresenterSetting headless_{nullptr};  // before the engine starts
  // The display module is left out here because the test must set MODE before that module starts,
  // which also rules out DisplayTest as the base.
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u); }
};

TEST_F(ApplicationSizedDisplayTest, MissingSizesAreReported) {
  KtData mode = kv_cell_word(KI_TYPE_BITFIELD, 1);
  // MODE goes through the driver module, already running, and must be set before the display
  // module is installed and started.
  ASSERT_EQ(KiControlSet(KI_CONTROL_DRIVER_MODE, &mode), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryDriverMacCocoa), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));  // starts the module installed late
  KtDriver driver = KiDriverFindFromName("kidrvcca");
  ASSERT_NE(driver, nullptr);
  velum_test::DiagnosticRecorder seen;
  ASSERT_EQ(KiDriverDisplayBegin(driver), 0u);
  ASSERT_EQ(KiDriverImageBegin(driver, 10, 109, 0, 49), 0u);
  const auto warned = seen.With(493);
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(warned[0].Text(1), "KI_CONTROL_DRIVER_WIDTH");
  // The warning carries the size the image implies: 109 - 10 + 1 = 100, and 50 for the height.
  EXPECT_EQ(warned[0].Nat(2), 100u);
  EXPECT_EQ(warned[1].Text(1), "KI_CONTROL_DRIVER_HEIGHT");
  EXPECT_EQ(warned[1].Nat(2), 50u);
  KtData cell{};
  ASSERT_EQ(KiDriverGetControl(driver, KI_CONTROL_DRIVER_WINDOW, &cell), 0u);
  EXPECT_EQ(static_cast<const KtDisplayFrame *>(cell.value.ptr)->window_width, 0u);  // the application's window
  EXPECT_EQ(KiDriverDisplayEnd(driver), 0u);
}

}  // namespace
