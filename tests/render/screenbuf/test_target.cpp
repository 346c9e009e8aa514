// The buffer as a render target: rows a renderer sends to the current
// driver land in the current buffer and reach the driver as the module's
// controls say; operations go back only where still ours; the buffer shown
// again; the depth render's checks; the high-dynamic-range export through
// a stand-in format driver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/multi_thread.h"
#include "ki/advanced_renderer_ids.h"
#include "ki/standard_renderer.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "ki/image.h"
#include "ki/image_driver_ext.h"
#include "ki/screen_buffer.h"
#include "screenbuf_fixture.h"
#include "support/engine_install.h"
#include "support/fakes/fake_modules.h"
#include "system/kit/cells.h"

namespace {

using screenbuf_test::Rect;

// What a stand-in driver was sent: "begin x0 x1 y0 y1", "end", "rgb row",
// "rgba row", "nat8 row", with the float rows kept.
struct Seen {
  // Kept as text so that one comparison checks which calls came, in which order and with which
  // rows.
  std::vector<std::string> events;
  std::vector<std::vector<KtFloat>> rows;
  KtNat32 width = 0;
};
// Driver operations are plain functions without a context argument, so what they see has to be
// global. Tests assign a fresh Seen before the calls they want to look at.
Seen g_seen;

KtStatus Begin(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
  g_seen.events.push_back("begin " + std::to_string(x0) + " " + std::to_string(x1) + " " + std::to_string(y0) + " " +
                          std::to_string(y1));
  // Both ends are inclusive, hence the + 1. The row operations get a pointer without a length and
  // rely on this width, so a begin has to come before them.
  g_seen.width = x1 - x0 + 1;
  return 0;
}
KtStatus End() {
  g_seen.events.push_back("end");
  return 0;
}
KtStatus Rgb(KtNat32 row, const KtFloat *p) {
  g_seen.events.push_back("rgb " + std::to_string(row));
  // The values are copied, since the sender's row may be gone once the call returns.
  g_seen.rows.emplace_back(p, p + 3 * g_seen.width);
  return 0;
}
KtStatus Rgba(KtNat32 row, const KtFloat *p) {
  g_seen.events.push_back("rgba " + std::to_string(row));
  g_seen.rows.emplace_back(p, p + 4 * g_seen.width);
  return 0;
}
KtStatus Nat8(KtNat32 row, const KtNat8 *) {
  g_seen.events.push_back("nat8 " + std::to_string(row));
  return 0;
}
KtStatus Other(KtNat32, const KtFloat *) { return 0; }  // someone else's operation

KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&Begin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&End); break;
    case KI_DRIVER_OP_SCAN_RGB_FLOAT: *f = reinterpret_cast<KtFunc>(&Rgb); break;
    case KI_DRIVER_OP_SCAN_RGBA_FLOAT: *f = reinterpret_cast<KtFunc>(&Rgba); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: *f = reinterpret_cast<KtFunc>(&Nat8); break;
    // A null function tells the caller that this driver has no such operation.
    default: *f = nullptr; break;
  }
  return 0;
}
// Each tag makes a separate entry function with its own static name, such as seenA and seenB, so
// two of these drivers can exist side by side. The name is static because the answer points to it
// after the return.
template <char Tag>
KtStatus Entry(KtNat32 query, KtData *answer) {
  static const char name[] = {'s', 'e', 'e', 'n', Tag, 0};
  if (query == KI_QUERY_NAME) *answer = kv_cell_string(name);
  else if (query == KI_QUERY_CALL_BACK) *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack));
  else return KI_STATUS_FAIL;
  return 0;
}

// own_ and b_own are filled in this order and read by the same index; own_[3] is the float RGB
// row. Reordering the list changes what that index means.
constexpr KtNat32 kOps[] = {KI_DRIVER_OP_IMAGE_BEGIN, KI_DRIVER_OP_IMAGE_END, KI_DRIVER_OP_SCAN_RGB_NAT8,
                            KI_DRIVER_OP_SCAN_RGB_FLOAT, KI_DRIVER_OP_SCAN_RGBA_FLOAT};

class TargetTest : public screenbuf_test::BufferTest {
 protected:
  // The driver module goes in ahead of what the base fixture installs.
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    BufferTest::InstallModules();
  }
  void SetUp() override {
    BufferTest::SetUp();
    g_seen = Seen{};
    driver_ = KiDriverCreate(Entry<'A'>);
    ASSERT_NE(driver_, nullptr);
    ASSERT_EQ(KiDriverSet(driver_), 0u);
    // Taken before a buffer is made current, so these are the driver's own functions and not the
    // ones put in their place later.
    for (KtNat32 op : kOps) own_.push_back(KiDriverGetCallBack(driver_, op));
  }
  void TearDown() override {
    // The buffer stops being current first, so the driver gets its functions back before the base
    // fixture takes things down.
    EXPECT_EQ(KiScreenBufferSet(nullptr), 0u);
    BufferTest::TearDown();
  }
  void Make(KtNat32 w, KtNat32 h, KtScreenBufferVal planes = KI_SCREEN_BUFFER_RGB) {
    Size(w, h);
    ASSERT_EQ(KiScreenBufferAllocateData(buffer_, planes), 0u);
  }
  void Module(KtNat32 id, bool on) {
    KtData v = kv_cell_boolean(on ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiControlSet(id, &v), 0u);
  }
  // Rows and columns count from the sub-image, not from the buffer: with rows 1 to 2 selected,
  // Row(0, 2) reads the buffer's row 1. The count n must cover the sub-image's width, at three
  // floats a pixel.
  std::vector<KtFloat> Row(KtNat32 y, KtNat32 n) {
    std::vector<KtFloat> r(3 * n);
    EXPECT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, y, r.data()), 0u);
    return r;
  }
  // A renderer's image: rows y of value (y + 1) * 0.25 through the current driver.
  KtStatus Render(KtNat32 w, KtNat32 h) {
    // A null driver means the current one, which is the path a renderer takes. The statuses are
    // joined with or, so one failed call shows in the result although the rest still run.
    KtStatus s = KiDriverImageBegin(nullptr, 0, w - 1, 0, h - 1);
    for (KtNat32 y = 0; y < h; ++y) {
      std::vector<KtFloat> row(3 * w, (y + 1) * 0.25f);
      s |= KiDriverScanRGBFloat(nullptr, y, row.data());
    }
    return s | KiDriverImageEnd(nullptr);
  }
  KtDriver driver_ = nullptr;
  std::vector<KtFunc> own_;
};

TEST_F(TargetTest, ImageBeginGrowsTheBufferAndSetsTheSubImage) {
  Make(100, 50);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  EXPECT_EQ(KiScreenBufferGet(), buffer_);
  // 200 columns do not fit the 100 there are, so the width grows, while the 50 rows already match.
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 199, 0, 49), 0u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_WIDTH).value.n32, 200u);
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_HEIGHT).value.n32, 50u);
  EXPECT_EQ(SubImage(), (Rect{0, 199, 0, 49}));
  EXPECT_EQ(Row(7, 200), std::vector<KtFloat>(600, 0.0f)) << "the grown planes are cleared";
  EXPECT_EQ(g_seen.events, std::vector<std::string>{"begin 0 199 0 49"});

  KtScreenBuffer bare = KiScreenBufferCreate();
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(KiScreenBufferSet(bare), KI_STATUS_BAD_ARGUMENT) << "no colour plane";
  EXPECT_EQ(log_.With(710).size(), 1u);
  EXPECT_EQ(KiScreenBufferGet(), buffer_) << "the current buffer stays";
  // The plane satisfies the check made when a buffer becomes current, but bare still has no size.
  // That gets as far as the image begin and is refused there.
  ASSERT_EQ(KiScreenBufferAllocateData(bare, KI_SCREEN_BUFFER_RGB), 0u);
  ASSERT_EQ(KiScreenBufferSet(bare), 0u);
  g_seen = Seen{};
  EXPECT_EQ(KiDriverImageBegin(nullptr, 0, 3, 0, 0), KI_STATUS_BAD_ARGUMENT) << "an unsized buffer refuses";
  EXPECT_TRUE(g_seen.events.empty()) << "and the driver never sees it";
  // A buffer must stop being current before it is destroyed.
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  KiScreenBufferDestroy(bare);
}

TEST_F(TargetTest, ControlsDecideWhatIsStoredAndWhatIsPassedOn) {
  struct Case {
    const char *what;
    KtNat32 control;  // 0: none
    bool stored;
    std::vector<std::string> events;
  };
  const std::vector<std::string> all = {"begin 0 2 0 1", "rgb 0", "rgb 1", "end"};
  // Storing and forwarding are switched separately. Store only still sends the driver the begin
  // and the end and holds back the rows, while no driver holds back everything.
  const Case cases[] = {
      {"plain", 0, true, all},
      {"no driver", KI_CONTROL_SCRBUF_NO_DRIVER, true, {}},
      {"forward only", KI_CONTROL_SCRBUF_FORWARD_ONLY, false, all},
      {"store only", KI_CONTROL_SCRBUF_STORE_ONLY, true, {"begin 0 2 0 1", "end"}},
  };
  Make(3, 2);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    // Without this the case that stores nothing would find the rows of the case before it.
    ASSERT_EQ(KiScreenBufferClear(buffer_, KI_SCREEN_BUFFER_RGB, &black), 0u);
    g_seen = Seen{};
    if (k.control) Module(k.control, true);
    EXPECT_EQ(Render(3, 2), 0u);
    if (k.control) Module(k.control, false);
    EXPECT_EQ(g_seen.events, k.events);
    EXPECT_EQ(Row(0, 3), std::vector<KtFloat>(9, k.stored ? 0.25f : 0.0f));
    EXPECT_EQ(Row(1, 3), std::vector<KtFloat>(9, k.stored ? 0.5f : 0.0f));
  }
  // The same control also silences the display call, which answers success and sends nothing.
  Module(KI_CONTROL_SCRBUF_NO_DRIVER, true);
  g_seen = Seen{};
  EXPECT_EQ(KiScreenBufferDisplay(nullptr), 0u);
  EXPECT_TRUE(g_seen.events.empty()) << "nothing displayed without the driver";
  Module(KI_CONTROL_SCRBUF_NO_DRIVER, false);
}

TEST_F(TargetTest, OnlyOperationsStillOursAreRestored) {
  Make(3, 2);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  // Once the buffer is current, the five operations have been replaced; without this check the
  // restore test below could pass with nothing to restore.
  for (size_t i = 0; i < std::size(kOps); ++i) EXPECT_NE(KiDriverGetCallBack(driver_, kOps[i]), own_[i]);
  // Someone replaces the float row after us.
  ASSERT_EQ(KiDriverSetCallBack(driver_, KI_DRIVER_OP_SCAN_RGB_FLOAT, reinterpret_cast<KtFunc>(&Other)), 0u);
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  EXPECT_EQ(KiScreenBufferGet(), nullptr);
  for (size_t i = 0; i < std::size(kOps); ++i) {
    SCOPED_TRACE(i);
    // The row set by someone else stays, and the other four go back to what they were. Writing all
    // five back would throw away the later owner's function.
    EXPECT_EQ(KiDriverGetCallBack(driver_, kOps[i]),
              kOps[i] == KI_DRIVER_OP_SCAN_RGB_FLOAT ? reinterpret_cast<KtFunc>(&Other) : own_[i]);
  }
  // Interception follows a new current driver at the update its set runs;
  // leaving then touches only the new driver, the old one keeps its own.
  ASSERT_EQ(KiDriverSetCallBack(driver_, KI_DRIVER_OP_SCAN_RGB_FLOAT, own_[3]), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  KtDriver b = KiDriverCreate(Entry<'B'>);
  ASSERT_NE(b, nullptr);
  std::vector<KtFunc> b_own;
  // Read while the driver is not yet current; after the update below these slots hold the buffer's
  // functions.
  for (KtNat32 op : kOps) b_own.push_back(KiDriverGetCallBack(b, op));
  ASSERT_EQ(KiDriverSet(b), 0u);
  // Setting the driver does not finish the move by itself; the update carries the interception
  // over.
  KiSystemUpdate();
  g_seen = Seen{};
  EXPECT_EQ(Render(3, 2), 0u);
  EXPECT_EQ(g_seen.events.size(), 4u) << "rows still reach the new driver";
  EXPECT_EQ(Row(1, 3), std::vector<KtFloat>(9, 0.5f)) << "and the buffer";
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  for (size_t i = 0; i < std::size(kOps); ++i) EXPECT_EQ(KiDriverGetCallBack(b, kOps[i]), b_own[i]);
  // Makes the first driver current again before b, until now the current one, is destroyed.
  ASSERT_EQ(KiDriverSet(driver_), 0u);
  KiDriverDestroy(b);
}

TEST_F(TargetTest, DisplayShowsTheSubImageWithoutStoringItBack) {
  // The alpha plane decides the kind of row sent: this buffer is shown with RGBA rows, the one
  // without alpha further down with RGB rows.
  Make(4, 3, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA);
  for (KtNat32 y = 0; y < 3; ++y) {
    const KtFloat v = 0.1f * (y + 1);
    // Four pixels of four floats, with 0.1, 0.2 and 0.3 for the three rows, so a value names its
    // row.
    const std::vector<KtFloat> row(16, v);
    ASSERT_EQ(KiScreenBufferSetScanRGBAFloat(buffer_, y, row.data()), 0u);
  }
  const Rect sub = {1, 2, 1, 2};
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, sub.data()), 0u);
  // With accumulation on, a displayed row that found its way back into the buffer would be added
  // to what is there and show in the check below.
  Set(KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, kv_cell_boolean(KI_TRUE));
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  g_seen = Seen{};
  ASSERT_EQ(KiScreenBufferDisplay(nullptr), 0u);
  // The driver is sent the sub-image's place in the buffer, columns and rows 1 to 2, and not a
  // picture moved to 0.
  EXPECT_EQ(g_seen.events, (std::vector<std::string>{"begin 1 2 1 2", "rgba 1", "rgba 2", "end"}));
  ASSERT_EQ(g_seen.rows.size(), 2u);
  EXPECT_EQ(g_seen.rows[0], std::vector<KtFloat>(8, 0.2f));
  EXPECT_EQ(g_seen.rows[1], std::vector<KtFloat>(8, 0.3f));
  EXPECT_EQ(Row(0, 2), std::vector<KtFloat>(6, 0.2f)) << "accumulate on, yet unchanged";

  KtScreenBuffer wide = KiScreenBufferCreate();  // another buffer shown while this one is current
  // Width 9 is more than the current buffer's 4, so a display that went through the current
  // buffer's image begin would enlarge it.
  KtNat32 size[2] = {9, 1};
  const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(wide, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(wide, KI_SCREEN_BUFFER_RGB), 0u);
  g_seen = Seen{};
  ASSERT_EQ(KiScreenBufferDisplay(wide), 0u);
  EXPECT_EQ(g_seen.events, (std::vector<std::string>{"begin 0 8 0 0", "rgb 0", "end"}));
  EXPECT_EQ(SubImage(), sub) << "the current buffer keeps its sub-image";
  EXPECT_EQ(Get(KI_CONTROL_SCREEN_BUFFER_WIDTH).value.n32, 4u) << "and its size";
  KiScreenBufferDestroy(wide);

  KtScreenBuffer empty = KiScreenBufferCreate();
  EXPECT_EQ(KiScreenBufferDisplay(empty), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log_.With(711).size(), 1u);
  KiScreenBufferDestroy(empty);
  EXPECT_EQ(KiScreenBufferSet(nullptr), 0u);
  // A null buffer stands for the current one, and there is none now. This has its own message,
  // different from the one for an empty buffer.
  EXPECT_EQ(KiScreenBufferDisplay(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log_.With(692).size(), 1u);
}

TEST_F(TargetTest, DepthRenderNeedsACurrentBufferMatchingTheView) {
  EXPECT_EQ(KiExecute(KI_EXECUTE_SCRBUF_RENDER_DEPTH), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(log_.With(757).size(), 1u);
  // The depth plane and the current buffer are in place now, so the check of the view is the one
  // left to fail, with a message of its own.
  Make(8, 4, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_SCRBUF_RENDER_DEPTH), KI_STATUS_BAD_ARGUMENT) << "no view to match";
  EXPECT_EQ(log_.With(758).size(), 1u);
}

// ---- with the engine up: the depth render through the scan-line
// renderer's row hook, and tone clamping on the way to the driver ----

using Advanced = fake_modules::FakeModule<KI_ID_MODULE(KI_EXECUTE_ADVANCED_SHADOW_MAP)>;
using DepthHook = KtScanLineScanOutFunc;

// The engine up to the screen buffers (views, shading and the standard
// renderer, whose scan-out hook the buffers set, with it) and a stand-in
// for the scan-line renderer: the plain render sends row y of depths
// x + 10 y through the hook, for the view's rows.
class EngineTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    // The engine up to the screen buffers with the stand-in in place of
    // the advanced renderer.
    ASSERT_EQ(velum_test::InstallEngineModulesExcept(KI_MODULE_ADVANCED_RENDERER, KI_MODULE_SCREEN_BUFFER), 0u);
    // Clears what earlier tests left in the shared record before the handler is set.
    Advanced::Reset();
    Advanced::Record().executes[KI_EXECUTE_ADVANCED_SHADOW_MAP] = [] {
      // Looked up at each render and not once at setup, because the hook is in place just while
      // the depth render runs.
      auto hook = reinterpret_cast<DepthHook>(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT));
      if (!hook) return KtStatus{KI_STATUS_FAIL};
      KtStatus s = 0;
      // The 8 by 4 loops repeat the view resolution set below; the two must change together.
      for (KtNat32 y = 0; y < 4; ++y) {
        KtFloat row[8];
        for (KtNat32 x = 0; x < 8; ++x) row[x] = KtFloat(x + 10 * y);
        s |= hook(y, row);
      }
      return s;
    };
    ASSERT_EQ(KiInstallModule(Advanced::Entry), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // Recording starts after the engine is up, so messages from the start do not enter the counts.
    recorder_ = std::make_unique<velum_test::DiagnosticRecorder>();
    ASSERT_EQ(KiViewSetResolution(nullptr, 8, 4, 1.0), 0u);
    buffer_ = KiScreenBufferCreate();
    ASSERT_NE(buffer_, nullptr);
  }
  void TearDown() override {
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(buffer_);
    // The recorder goes before the engine ends, the reverse of the order in SetUp.
    recorder_.reset();
    EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
  }
  KtScreenBuffer buffer_ = nullptr;
  std::unique_ptr<velum_test::DiagnosticRecorder> recorder_;
};

TEST_F(EngineTargetTest, DepthsOfTheViewReplaceTheDepthPlane) {
  KtNat32 size[2] = {7, 4};  // one column short of the view
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_DEPTH), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_SCRBUF_RENDER_DEPTH), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(velum_test::DiagnosticLog::Numbered(758).size(), 1u);

  // The cell holds a pointer to this array, so changing the element and sending the same cell
  // again passes the new width.
  size[0] = 8;
  ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  ASSERT_EQ(KiExecute(KI_EXECUTE_SCRBUF_RENDER_DEPTH), 0u);
  for (KtNat32 y = 0; y < 4; ++y) {
    // A pixel takes four floats here, colour and then depth, so the depth of pixel x is at 4 x +
    // 3. Pixel 3 of row 2 should read 23.
    std::vector<KtFloat> row(8 * 4);
    ASSERT_EQ(KiScreenBufferGetScanRGBZFloat(buffer_, y, row.data()), 0u);
    for (KtNat32 x = 0; x < 8; ++x) EXPECT_EQ(row[4 * x + 3], KtFloat(x + 10 * y)) << x << ", " << y;
  }
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SCAN_LINE_SCAN_OUT), nullptr) << "the hook lasts for the one render";
}

TEST_F(EngineTargetTest, ToneClampingReachesOnlyTheDriver) {
  // Clamp vertex shade (on by default) clamps to [0, 1] with an empty tone list.
  KtDriver d = KiDriverCreate(Entry<'C'>);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(KiDriverSet(d), 0u);
  KtNat32 size[2] = {2, 1};
  KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
  ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(buffer_, KI_SCREEN_BUFFER_RGB | KI_SCREEN_BUFFER_ALPHA), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  KtData on = kv_cell_boolean(KI_TRUE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCRBUF_TONE_CLAMP, &on), 0u);
  g_seen = Seen{};
  // Values lie on both sides of the range: 2, 3 and 1.5 should reach the driver as 1, and -1 as 0,
  // while 0.5 and 0.25 pass unchanged.
  const std::vector<KtFloat> rgb = {2.0f, -1.0f, 0.5f, 3.0f, 0.25f, 1.5f};
  const std::vector<KtFloat> rgba = {2.0f, -1.0f, 0.5f, 0.75f, 3.0f, 0.25f, 1.5f, 1.0f};
  // Copies are sent, so that comparing them with the originals shows whether clamping wrote into
  // the renderer's own row.
  std::vector<KtFloat> rgb_sent = rgb, rgba_sent = rgba;
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 1, 0, 0), 0u);
  ASSERT_EQ(KiDriverScanRGBFloat(nullptr, 0, rgb_sent.data()), 0u);
  std::vector<KtFloat> stored(6);
  // Read before the RGBA row is sent, because that one goes to the same row 0 and would replace
  // these values.
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(buffer_, 0, stored.data()), 0u);
  EXPECT_EQ(stored, rgb) << "the buffer keeps the renderer's values";
  ASSERT_EQ(KiDriverScanRGBAFloat(nullptr, 0, rgba_sent.data()), 0u);
  EXPECT_EQ(rgb_sent, rgb) << "the renderer's row is left alone";
  EXPECT_EQ(rgba_sent, rgba);
  ASSERT_EQ(g_seen.rows.size(), 2u);
  EXPECT_EQ(g_seen.rows[0], (std::vector<KtFloat>{1.0f, 0.0f, 0.5f, 1.0f, 0.25f, 1.0f}));
  EXPECT_EQ(g_seen.rows[1], (std::vector<KtFloat>{1.0f, 0.0f, 0.5f, 0.75f, 1.0f, 0.25f, 1.0f, 1.0f})) << "alpha as sent";
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SCRBUF_TONE_CLAMP, &off), 0u);
  ASSERT_EQ(KiScreenBufferSet(nullptr), 0u);
  KiDriverDestroy(d);
}

// A farmed renderer: each worker sends its stripe's rows of bytes
// (x + y, 3 y, 255 - x) through its driver, the farm's output driver, and
// the farmer hands each row it receives to its own current driver.
constexpr KtNat32 kFarmWidth = 40, kFarmHeight = 24;
// The bytes depend on both x and y, so a misplaced row or pixel shows. Within 40 by 24 nothing
// wraps: the largest values are 62, 69 and 255, and the third channel goes down to 216.
KtNat8 FarmByte(KtNat32 x, KtNat32 y, int c) { return KtNat8(c == 0 ? x + y : c == 1 ? 3 * y : 255 - x); }
KtStatus FarmStripe(KtInt32, void *packet, void *) {
  // The packet is an untyped pointer, so it is copied into a proper stripe instead of being read
  // in place. The rows from y_first to y_last are sent at full width.
  KtMultiThreadStripe s;
  std::memcpy(&s, packet, sizeof s);
  KtStatus status = 0;
  for (KtInt32 y = s.y_first; y <= s.y_last; ++y) {
    KtNat8 row[3 * kFarmWidth];
    for (KtNat32 x = 0; x < kFarmWidth; ++x)
      for (int c = 0; c < 3; ++c) row[3 * x + c] = FarmByte(x, KtNat32(y), c);
    status |= KiDriverScanRGBNat8(nullptr, KtNat32(y), row);
  }
  return status;
}
// The end is reported even when the begin failed, with that status passed on; the stripes are
// worked on just when the begin succeeded.
KtStatus FarmThread(void *) {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  if (!KI_FAILED(s)) s |= KiMultiThreadWorker(FarmStripe, nullptr);
  return KiMultiThreadWorkerEnd(nullptr, nullptr, s);
}
KtStatus FarmToDriver(KtInt32 row, const void *pixels) {
  return KiDriverScanRGBNat8(nullptr, KtNat32(row), static_cast<const KtNat8 *>(pixels));
}
// Negative codes do not stand for rows and are accepted without action. The others are row
// numbers, and their pixels go on through FarmToDriver.
KtStatus FarmRow(KtInt32 code, void *buffer, void *) {
  return code < 0 ? 0 : KiMultiThreadScanlineOutput(code, buffer, FarmToDriver);
}

// The farm before the driver and the buffers, as the engine installs them.
class FarmedTargetTest : public TargetTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryMultiThread), 0u);
    TargetTest::InstallModules();
  }
};

TEST_F(FarmedTargetTest, FarmWorkersFillTheBufferAsOneThreadDoes) {
  // No image begin is sent in this test, so the buffer must have its full size before the first
  // row arrives.
  Make(kFarmWidth, kFarmHeight);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_CHANNEL_IMAGE, &off), 0u);  // rows through the farmer
  // Both runs are compared with the same computed bytes, which is what shows that the farmed
  // picture equals the single-threaded one.
  for (KtInt32 threads : {-2, 4}) {  // off, then four workers
    SCOPED_TRACE(threads);
    const KtData black = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    // Otherwise the rows of the unfarmed run would still be there and hide rows the workers lost.
    ASSERT_EQ(KiScreenBufferClear(buffer_, KI_SCREEN_BUFFER_RGB, &black), 0u);
    KtData n = kv_cell_int32(threads);
    ASSERT_EQ(KiControlSet(KI_CONTROL_MULTI_THREAD_THREADS, &n), 0u);
    const KtInt32 rect[4] = {0, KtInt32(kFarmWidth) - 1, 0, KtInt32(kFarmHeight) - 1};
    KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(rect);
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(KiMultiThreadBegin(task), 0u);
    EXPECT_EQ(KiMultiThreadIsMultiThreading() != 0, threads > 1);
    if (KiMultiThreadIsMultiThreading()) {
      // The farm has to know the row layout, three channels and the image size, before the workers
      // start.
      KiMultiThreadSetImageInfo(3, kFarmWidth, kFarmHeight);
      EXPECT_EQ(KiMultiThreadFarmerBegin(FarmThread), 0u);
      EXPECT_EQ(KiMultiThreadFarmer(FarmRow, nullptr), 0u);
      EXPECT_EQ(KiMultiThreadFarmerEnd(), 0u);
    } else {  // unfarmed: the renderer draws every row itself
      // One stripe for the whole image, drawn by the function the workers use, so the two runs
      // differ in who draws and not in what is drawn.
      KtMultiThreadStripe whole{rect[0], rect[1], rect[2], rect[3]};
      EXPECT_EQ(FarmStripe(0, &whole, nullptr), 0u);
    }
    EXPECT_EQ(KiMultiThreadEnd(), 0u);
    KiMultiThreadTaskDestroy(task);
    for (KtNat32 y = 0; y < kFarmHeight; ++y) {
      std::vector<KtNat8> row(3 * kFarmWidth), want(3 * kFarmWidth);
      ASSERT_EQ(KiScreenBufferGetScanRGBNat8(buffer_, y, row.data()), 0u);
      for (KtNat32 x = 0; x < kFarmWidth; ++x)
        for (int c = 0; c < 3; ++c) want[3 * x + c] = FarmByte(x, y, c);
      ASSERT_EQ(row, want) << "row " << y;
    }
  }
}

// ---- the high-dynamic-range export ----

// The stand-in format driver writes "W H" at image begin and every float of
// each row in text into the file its control holds; told to fail, it
// refuses the second row.
bool g_copy_fails = false;
// Stands for the driver's file control. The export puts its own file here for the copy and has to
// put the earlier one back, which the test checks with a marker.
FILE *g_file = nullptr;
KtStatus FileGet(KtNat32 control, KtData *cell) {
  if (control != KI_CONTROL_DRIVER_FILE) return KI_STATUS_DRIVER_NO_ANSWER;
  *cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g_file);
  return 0;
}
KtStatus FileSet(KtNat32 control, KtData *cell) {
  if (control != KI_CONTROL_DRIVER_FILE) return KI_STATUS_DRIVER_NO_ANSWER;
  g_file = static_cast<FILE *>(cell->value.ptr);
  return 0;
}
KtNat32 g_hdr_width = 0;
KtStatus HdrBegin(KtNat32 x0, KtNat32 x1, KtNat32 y0, KtNat32 y1) {
  g_hdr_width = x1 - x0 + 1;
  // No space follows the height because each number of a row brings its own in front; the whole
  // file is one line of text.
  std::fprintf(g_file, "%u %u", g_hdr_width, y1 - y0 + 1);
  return 0;
}
KtStatus HdrRow(KtNat32 row, const KtFloat *p) {
  // The first row is accepted, so a failure comes when part of the output has already been
  // written. That is the case in which an export writing straight to the target would have ruined
  // the old file.
  if (g_copy_fails && row > 0) return KI_STATUS_FAIL;
  for (KtNat32 i = 0; i < 3 * g_hdr_width; ++i) std::fprintf(g_file, " %g", p[i]);
  return 0;
}
KtStatus HdrEnd() { return 0; }
KtStatus HdrType(KtNat32) { return 0; }  // takes raster images
KtStatus HdrCallBack(KtNat32 set, KtNat32 op, KtFunc *f) {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&HdrBegin); break;
    case KI_DRIVER_OP_IMAGE_END: *f = reinterpret_cast<KtFunc>(&HdrEnd); break;
    case KI_DRIVER_OP_SCAN_RGB_FLOAT: *f = reinterpret_cast<KtFunc>(&HdrRow); break;
    case KI_DRIVER_OP_IMAGE_TYPE: *f = reinterpret_cast<KtFunc>(&HdrType); break;
    default: *f = nullptr; break;
  }
  return 0;
}
KtStatus HdrEntry(KtNat32 query, KtData *answer) {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("kidrvhdr"); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&FileGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&FileSet)); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&HdrCallBack)); return 0;
    default: return KI_STATUS_FAIL;
  }
}

// A file that cannot be opened gives an empty string, which matches none of the expected texts.
std::string Slurp(const std::filesystem::path &p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TargetTest, ExportWritesTheSubImageAndAFailedCopyKeepsTheOldFile) {
  // The process id in the name keeps test runs at the same time out of each other's directory,
  // which the count of entries below depends on.
  const auto dir = std::filesystem::temp_directory_path() / ("sbexport" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "out.hdr").string();
  Make(3, 2);
  for (KtNat32 y = 0; y < 2; ++y) {
    // Three pixels a row. The rows differ in their last value, 9.25 and 10.25, so swapped or
    // repeated rows would show.
    const std::vector<KtFloat> row = {1, 2, 3, 4.5f, 5, 6, 7, 8, 9.25f + y};
    ASSERT_EQ(KiScreenBufferSetScanRGBFloat(buffer_, y, row.data()), 0u);
  }
  // Columns 1 to 2 leave out each row's first pixel, so 1, 2 and 3 must not appear in the file.
  const Rect sub = {1, 2, 0, 1};
  ASSERT_EQ(KiScreenBufferSetSubImage(buffer_, sub.data()), 0u);
  ASSERT_EQ(KiScreenBufferSet(buffer_), 0u);  // a current buffer must not take the export's rows

  // The export's own failures carry the error severity. A failed copy further down comes back as
  // the plain status, so the two can be told apart.
  const KtStatus failed = KI_SEVERITY_ERROR | KI_STATUS_FAIL;
  EXPECT_EQ(KvScreenBufferExportHDR(buffer_, file.c_str()), failed) << "no driver of the format";
  EXPECT_EQ(KvScreenBufferExportHDR(buffer_, ""), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvScreenBufferExportHDR(nullptr, file.c_str()), KI_STATUS_BAD_ARGUMENT);

  KtDriver hdr = KiDriverCreate(HdrEntry);
  ASSERT_NE(hdr, nullptr);
  // Makes the other driver current, so that the check after the export proves that it was put
  // back.
  ASSERT_EQ(KiDriverSet(driver_), 0u);
  // A real open file that is neither null nor the export's own, so finding it again later can mean
  // just one thing.
  FILE *marker = std::tmpfile();
  g_file = marker;  // the control's earlier value, which must come back
  { std::ofstream(file) << "old"; }

  // The image copy is a call-back that may be absent from this program. Both situations are
  // tested, and the expected file content depends on which one holds.
  const bool copies = KiCallBackGet(KI_CALL_BACK_FN_DRIVER_COPY_IMAGE) != nullptr;
  // The size 2 by 2, then pixels 1 and 2 of each row: 4.5 5 6 7 8 9.25 for row 0, and the same
  // ending in 10.25 for row 1.
  const std::string good = "2 2 4.5 5 6 7 8 9.25 4.5 5 6 7 8 10.25";
  if (copies) {
    ASSERT_EQ(KvScreenBufferExportHDR(buffer_, file.c_str()), 0u);
    EXPECT_EQ(Slurp(file), good);
    // The target now holds the good export, and the failing one must leave exactly that content.
    g_copy_fails = true;
    EXPECT_EQ(KvScreenBufferExportHDR(buffer_, file.c_str()), KI_STATUS_FAIL) << "the copy's status is answered";
    g_copy_fails = false;
  } else {
    EXPECT_TRUE(KI_FAILED(KvScreenBufferExportHDR(buffer_, file.c_str()))) << "nothing to copy with";
  }
  EXPECT_EQ(Slurp(file), copies ? good : "old") << "a failed export leaves the earlier file whole";
  // The one entry is the target itself; a leftover work file would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary left";
  EXPECT_EQ(KiDriverGet(), driver_) << "the current driver comes back";
  EXPECT_EQ(g_file, marker) << "and the format driver's file control";
  EXPECT_EQ(SubImage(), sub) << "the current buffer saw nothing";
  EXPECT_EQ(KvScreenBufferExportHDR(buffer_, (dir / "missing" / "x.hdr").string().c_str()), failed);

  std::fclose(marker);
  // The marker is closed, so the pointer must not be left for the driver's control to hand out.
  g_file = nullptr;
  KiDriverDestroy(hdr);
  std::filesystem::remove_all(dir);
  // Skipping returns from the test, so it comes after the clean-up and after the checks that hold
  // without the copy.
  if (!copies) GTEST_SKIP() << "the driver layer's image copy is not linked in: the written file is unchecked";
}

}  // namespace
