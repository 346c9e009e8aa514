// The notification handler over the real engine: a cube rendered by the
// standard renderer through a session view on a recording driver, on the
// layer's render thread, reaches a test render information row by row,
// every row once, in order, the same floats the driver got; no hook
// remains after the image or the handler; a render style with the real-
// time capability takes no hook and ends with RealTimeImageEnd; the base
// plane's rows reach only the driver; and the handler's answers for every
// class as the session manager's notification path delivers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/module.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/session.h"
#include "ki/standard_renderer_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "ki/view.h"
#include "sesman/types/scene/scene.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_notify.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_render_info.h"
#include "velum/vl_session.h"

namespace velum_test {
namespace {

constexpr KtNat32 kWidth = 64, kHeight = 48;

// ---- the recording driver ----

struct Rows {
  std::mutex lock;
  std::vector<std::pair<KtNat32, std::vector<float>>> rows;
  std::thread::id writer;  // the thread the renderer wrote its rows on
  void Add(KtNat32 row, const float *p, KtNat32 width) {
    std::lock_guard<std::mutex> hold(lock);
    rows.emplace_back(row, std::vector<float>(p, p + 3 * width));
    writer = std::this_thread::get_id();
  }
};
Rows g_driver_rows;
KtNat32 g_width = 0, g_height = 0;

KtStatus DriverRow(KtNat32 row, const KtFloat *pixels) noexcept {
  g_driver_rows.Add(row, pixels, kWidth);
  return 0;
}
KtStatus Zero() noexcept { return 0; }
KtStatus Word(KtNat32) noexcept { return 0; }
KtStatus Begin(KtNat32, KtNat32, KtNat32, KtNat32) noexcept { return 0; }
KtStatus NatRow(KtNat32, const KtNat8 *) noexcept { return 0; }
KtStatus Colour(const void *) noexcept { return 0; }
KtStatus CallBack(KtNat32 set, KtNat32 op, KtFunc *f) noexcept {
  if (set) return 0;
  switch (op) {
    case KI_DRIVER_OP_SCAN_RGB_FLOAT: *f = reinterpret_cast<KtFunc>(&DriverRow); break;
    case KI_DRIVER_OP_SCAN_RGB_NAT8: case KI_DRIVER_OP_SCAN_RGBA_NAT8: *f = reinterpret_cast<KtFunc>(&NatRow); break;
    case KI_DRIVER_OP_IMAGE_BEGIN: *f = reinterpret_cast<KtFunc>(&Begin); break;
    case KI_DRIVER_OP_DISPLAY_BEGIN: case KI_DRIVER_OP_DISPLAY_END: case KI_DRIVER_OP_IMAGE_END:
    case KI_DRIVER_OP_CLEAR: *f = reinterpret_cast<KtFunc>(&Zero); break;
    case KI_DRIVER_OP_COLOUR_RGB_NAT8: case KI_DRIVER_OP_BG_COLOUR_RGB_NAT8: case KI_DRIVER_OP_COLOUR_RGB_FLOAT:
    case KI_DRIVER_OP_BG_COLOUR_RGB_FLOAT: *f = reinterpret_cast<KtFunc>(&Colour); break;
    case KI_DRIVER_OP_PRIMITIVE_BEGIN: *f = reinterpret_cast<KtFunc>(&Word); break;
    default: *f = nullptr;
  }
  return 0;
}
KtStatus ControlGet(KtNat32 control, KtData *cell) noexcept {
  switch (control) {
    case KI_CONTROL_DRIVER_CAPABILITY: *cell = kv_cell_word(KI_TYPE_BITFIELD, 0x0); return 0;
    case KI_CONTROL_DRIVER_WIDTH: *cell = kv_cell_nat32(g_width); return 0;
    case KI_CONTROL_DRIVER_HEIGHT: *cell = kv_cell_nat32(g_height); return 0;
    default: return KI_STATUS_DRIVER_NO_ANSWER;
  }
}
KtStatus ControlSet(KtNat32 control, KtData *cell) noexcept {
  if (control == KI_CONTROL_DRIVER_WIDTH) g_width = cell->value.n32;
  else if (control == KI_CONTROL_DRIVER_HEIGHT) g_height = cell->value.n32;
  else return KI_STATUS_DRIVER_NO_ANSWER;
  return 0;
}
KtStatus DriverEntry(KtNat32 query, KtData *answer) noexcept {
  switch (query) {
    case KI_QUERY_NAME: *answer = kv_cell_string("vlrows"); return 0;
    case KI_QUERY_CONTROL_GET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&ControlGet)); return 0;
    case KI_QUERY_CONTROL_SET: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&ControlSet)); return 0;
    case KI_QUERY_CALL_BACK: *answer = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CallBack)); return 0;
    default: return KI_STATUS_FAIL;
  }
}
int g_device = 0;
void *MakeDevice(KtEntity, KtEntity, KtDriver, KtNat32, KtNat32) { return &g_device; }

// ---- the render information ----

struct TestInfo : velum::RenderInfo {
  std::vector<std::string> calls;
  std::vector<std::pair<unsigned, std::vector<float>>> rows;
  unsigned width = 0;
  int accept = 0, end = 0, shadow = 1, handled = 0;
  const char *file = nullptr;
  int ProgressBegin() override { return Note("progress begin"), 0; }
  int ProgressPercent(float p) override { return Note("percent " + std::to_string(int(p))), 0; }
  int ProgressEnd() override { return Note("progress end"), 0; }
  int ImageBegin(unsigned w, unsigned h, unsigned x, unsigned y) override {
    width = w;
    Note("begin " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y));
    return accept;
  }
  int ImageScanline(float *p, unsigned row) override {
    rows.emplace_back(row, std::vector<float>(p, p + 3 * width));
    return 0;
  }
  int ImageEnd() override { return Note("end"), end; }
  int RealTimeImageEnd() override { return Note("real-time end"), 0; }
  void *Filename(void *) override { return Note("file"), const_cast<char *>(file); }
  int Diagnostic(void *text, unsigned id) override {
    Note("message " + std::to_string(id) + (text ? std::string(" ") + static_cast<const char *>(text) : ""));
    return handled;
  }
  int OnShadowCreationFailed() override { return Note("shadow"), shadow; }
  void Note(const std::string &s) {
    calls.push_back(s);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> threads;  // of each call
};

class NotifyTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    app = velum::Application::Instance();
    ASSERT_NE(app, nullptr);
    ASSERT_FALSE(KI_FAILED(app->InitialiseRemaining(6, 0.0f)));
    info = new TestInfo;
    ASSERT_EQ(app->SetRenderInfo(info), 0u);
    // Renders run on the caller's thread unless a test asks for the layer's
    // (which every process starts with).
    velum::RenderHelper::RenderInSeparateThread(0);
  }
  void TearDown() override {
    if (view_) {
      EXPECT_EQ(KiEntityDestroy(view_), 0u);
    }
    if (session_) {
      EXPECT_EQ(KiEntityDestroy(session_), 0u);
    }
    if (camera_) KiViewDestroy(camera_);
    delete app;  // the handler and the render information with it
    velum::Application::m_instance = nullptr;
    if (driver_) KiDriverDestroy(driver_);
    SessionLayerTest::TearDown();
  }
  void MakeView() {
    g_driver_rows.rows.clear();
    driver_ = KiDriverCreate(&DriverEntry);
    ASSERT_NE(driver_, nullptr);
    KtData maker = kv_cell_function(reinterpret_cast<void *>(&MakeDevice));
    ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &maker), KI_STATUS_OK);
    camera_ = KiViewCreate();
    ASSERT_NE(camera_, nullptr);
    const KtPoint from = {1.6f, 1.2f, 2.4f}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(camera_, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(camera_, kWidth, kHeight, 1.0), 0u);
    session_ = KiEntityCreateSession("s", nullptr);
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(KiEntityAction(session_, KI_SESSION_ACTION_TAKE_PRIMITIVES, KtNat32{4}, KtNat32{0}, Cube()), 0u);
    view_ = KiEntityCreateSessionView("v", session_, reinterpret_cast<uintptr_t>(driver_), nullptr, camera_);
    ASSERT_NE(view_, nullptr);
    for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, kWidth}, {KI_SESSION_VIEW_VAR_HEIGHT, kHeight}}) {
      KtData cell = kv_cell_nat32(value);
      ASSERT_EQ(KiEntitySetVariable(view_, variable, &cell), 0u);
    }
    KtData gouraud = kv_cell_enum(KI_EXECUTE_STANDARD_RENDERER_GOURAUD);
    ASSERT_EQ(KiEntitySetVariable(view_, KI_SESSION_VIEW_VAR_STD_EXECUTE, &gouraud), 0u);
    // A white backdrop, so that the rows are not all one colour.
    KtShader white = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(white, nullptr);
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 1, 1, 1);
    ASSERT_EQ(KiShaderSetArg(white, "colour", &colour), 0u);
    KtEntity backdrop = KiEntityCreateBackground("backdrop", white);
    ASSERT_NE(backdrop, nullptr);
    ASSERT_EQ(KvShaderSetEntity(white, backdrop), 0u);
    KtEntity scene = kv_sn_scene_create("scene", nullptr);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(KiEntitySetEntity(scene, backdrop, nullptr, 0x40030000u), 0u);
    ASSERT_EQ(KiEntitySetEntity(view_, scene, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  }
  // The calls about the image (progress and messages aside).
  std::vector<std::string> ImageCalls() const {
    std::vector<std::string> out;
    for (const std::string &c : info->calls)
      if (c.rfind("begin", 0) == 0 || c == "end" || c == "real-time end") out.push_back(c);
    return out;
  }
  static KtPrimRef Cube() {
    std::vector<KtFloat> points;
    for (int i = 0; i < 8; ++i)
      for (int k = 0; k < 3; ++k) points.push_back(i & (1 << k) ? 0.5f : -0.5f);
    const KtNat32 sizes[6] = {4, 4, 4, 4, 4, 4};
    const KtNat32 faces[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
    const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
    KtData cell{};
    cell.type = KI_TYPE_FLOAT_PTR;
    cell.value.ptr = points.data();
    KtPrim mesh = KiPrimitiveCreateMesh(6, nullptr, sizes, faces, 1, ids, &cell);
    return mesh ? KiPrimitiveReferenceCreate(mesh) : nullptr;
  }
  velum::Application *app = nullptr;
  TestInfo *info = nullptr;
  KtDriver driver_ = nullptr;
  KtView camera_ = nullptr;
  KtEntity session_ = nullptr, view_ = nullptr;
};

TEST_F(NotifyTest, ARenderOnTheLayersThreadDeliversEveryRowOnceInOrderAsTheDriverGotIt) {
  MakeView();
  velum::RenderHelper::RenderInSeparateThread(1);
  ASSERT_FALSE(KI_FAILED(velum::RenderHelper::RenderView(view_, 1)));
  const KtStatus rendered = velum::RenderHelper::WaitForRender();
  const size_t during = info->calls.size();  // what came before the render was joined
  velum::RenderHelper::RenderInSeparateThread(0);
  EXPECT_FALSE(KI_FAILED(rendered)) << std::hex << rendered;
  EXPECT_EQ(ImageCalls(), (std::vector<std::string>{"begin 64x48+0+0", "end"}));
  ASSERT_EQ(info->rows.size(), size_t(kHeight));
  // Every row once, in the order the renderer wrote them (top down or bottom up).
  const bool down = info->rows[1].first > info->rows[0].first;
  for (size_t i = 0; i < info->rows.size(); ++i)
    EXPECT_EQ(info->rows[i].first, down ? KtNat32(i) : kHeight - 1 - KtNat32(i)) << i;
  size_t lit = 0, dark = 0;
  for (const auto &r : info->rows)
    for (float v : r.second) (v > 0.99f ? lit : dark) += 1;
  EXPECT_GT(lit, 0u);  // the backdrop
  EXPECT_GT(dark, 0u);  // the cube
  ASSERT_EQ(g_driver_rows.rows.size(), info->rows.size());
  for (size_t i = 0; i < info->rows.size(); ++i) {
    EXPECT_EQ(g_driver_rows.rows[i].first, info->rows[i].first) << i;
    EXPECT_EQ(g_driver_rows.rows[i].second, info->rows[i].second) << "row " << info->rows[i].first;
  }
  // The image's end put the driver's own operation back.
  EXPECT_EQ(KiDriverGetCallBack(driver_, KI_DRIVER_OP_SCAN_RGB_FLOAT), reinterpret_cast<KtFunc>(&DriverRow));
  EXPECT_EQ(app->GetNotificationHandler()->IsHooked(driver_), 0);
  // Every call of the render came on its thread (the one the driver got its
  // rows on, not the test's); progress opens before the image, its
  // brackets nest and close, the percentages stay within 0-100.
  ASSERT_EQ(info->threads.size(), info->calls.size());
  EXPECT_NE(g_driver_rows.writer, std::this_thread::get_id());
  ASSERT_GT(during, 0u);
  for (size_t i = 0; i < during; ++i) EXPECT_EQ(info->threads[i], g_driver_rows.writer) << info->calls[i];
  std::vector<std::string> order;
  int open = 0, percents = 0;
  for (const std::string &c : info->calls) {
    if (c == "progress begin") ++open;
    if (c == "progress end") {
      EXPECT_GE(--open, 0);
    }
    if (c.rfind("percent ", 0) == 0) {
      ++percents;
      EXPECT_GE(open, 1) << c;
      const int p = std::stoi(c.substr(8));
      EXPECT_TRUE(p >= 0 && p <= 100) << c;
    }
    if (c.rfind("progress", 0) == 0 || c.rfind("begin", 0) == 0 || c == "end")
      if (order.empty() || order.back() != c) order.push_back(c);
  }
  EXPECT_EQ(open, 0);
  EXPECT_GT(percents, 0);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order.front(), "progress begin");
  EXPECT_EQ(order.back(), "progress end");
  const auto at = [&](const std::string &c) { return std::find(order.begin(), order.end(), c) - order.begin(); };
  EXPECT_LT(at("begin 64x48+0+0"), at("end"));
}

TEST_F(NotifyTest, AHookLeftByAnImageEndIsRemovedByTheHandlersEndAndTheBasePlaneReachesOnlyTheDriver) {
  MakeView();
  info->end = 1;  // no restore at the image's end
  app->GetNotificationHandler()->SetRenderingBasePlane(1);
  ASSERT_FALSE(KI_FAILED(velum::RenderHelper::RenderView(view_, 1)));
  EXPECT_TRUE(info->rows.empty());
  EXPECT_EQ(g_driver_rows.rows.size(), size_t(kHeight));
  EXPECT_EQ(app->GetNotificationHandler()->IsHooked(driver_), 1);
  EXPECT_EQ(KiDriverGetCallBack(driver_, KI_DRIVER_OP_SCAN_RGB_FLOAT), reinterpret_cast<KtFunc>(&velum::vlScanlineRGBFloat));
  // A second image keeps the driver's own operation remembered: rows still reach the driver once.
  app->GetNotificationHandler()->SetRenderingBasePlane(0);
  g_driver_rows.rows.clear();
  ASSERT_FALSE(KI_FAILED(velum::RenderHelper::RenderView(view_, 1)));
  EXPECT_EQ(g_driver_rows.rows.size(), size_t(kHeight));
  EXPECT_EQ(info->rows.size(), size_t(kHeight));
  delete app;
  velum::Application::m_instance = nullptr;
  app = nullptr;
  EXPECT_EQ(KiDriverGetCallBack(driver_, KI_DRIVER_OP_SCAN_RGB_FLOAT), reinterpret_cast<KtFunc>(&DriverRow));
}

TEST_F(NotifyTest, AnImageRefusedAtItsBeginTakesNoHook) {
  MakeView();
  info->accept = 1;
  ASSERT_FALSE(KI_FAILED(velum::RenderHelper::RenderView(view_, 1)));
  EXPECT_TRUE(info->rows.empty());
  EXPECT_EQ(ImageCalls(), (std::vector<std::string>{"begin 64x48+0+0", "end"}));
  EXPECT_EQ(KiDriverGetCallBack(driver_, KI_DRIVER_OP_SCAN_RGB_FLOAT), reinterpret_cast<KtFunc>(&DriverRow));
}

// The cancel that the application's Terminate runs first joins the render
// running on the layer's thread: the render ends there (stopped by the
// interrupt query when the cancel came in time) and no row arrives after;
// the Terminate then stops the engine with nothing running. (The render's
// own session and view are the test's, destroyed between the two: the
// engine's end would not free them.)
TEST_F(NotifyTest, TheCancelOfTerminateJoinsARunningRender) {
  MakeView();
  velum::RenderHelper::RenderInSeparateThread(1);
  ASSERT_FALSE(KI_FAILED(velum::RenderHelper::RenderView(view_, 1)));
  EXPECT_EQ(velum::SessionView::RenderCancel(), 0u);
  velum::RenderHelper::RenderInSeparateThread(0);
  EXPECT_EQ(velum::RenderHelper::IsRendering(), 0);
  EXPECT_EQ(velum::RenderHelper::IsInterrupted(), 0);
  const size_t rows = g_driver_rows.rows.size();
  EXPECT_LE(rows, size_t(kHeight));
  EXPECT_EQ(info->rows.size(), rows);
  EXPECT_EQ(KiEntityDestroy(view_), 0u);
  EXPECT_EQ(KiEntityDestroy(session_), 0u);
  KiViewDestroy(camera_);
  KiDriverDestroy(driver_);
  view_ = session_ = nullptr;
  camera_ = nullptr;
  driver_ = nullptr;
  info = nullptr;
  EXPECT_FALSE(KI_FAILED(velum::Application::Terminate()));
  app = nullptr;
  EXPECT_EQ(velum::Application::m_instance, nullptr);
  EXPECT_EQ(g_driver_rows.rows.size(), rows);
  // The engine is down; the fixture's end wants a system to stop.
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
}

// What the session manager's notification path hands the call-back.
KtNat32 Notify(KtNat32 notification_class, KtNat32 id, KtData *reply, ...) {
  va_list args;
  va_start(args, reply);
  const KtNat32 answer = kv_sn_session_notify(nullptr, notification_class, id, reply, args);
  va_end(args);
  return answer;
}

TEST_F(NotifyTest, EveryClassGetsTheHandlersAnswer) {
  KtData reply{};
  EXPECT_EQ(Notify(KI_NOTIFY_WARNING, 1206, &reply, "f"), 7u);  // not handled
  info->handled = 1;
  EXPECT_EQ(Notify(KI_NOTIFY_ERROR, 1206, &reply, "f"), 0u);
  EXPECT_EQ(Notify(KI_NOTIFY_YES_NO, 800, &reply), 3u);  // OnShadowCreationFailed answered 1
  info->shadow = 0;
  EXPECT_EQ(Notify(KI_NOTIFY_YES_NO, 800, &reply), 2u);
  EXPECT_EQ(Notify(KI_NOTIFY_INTERRUPT_POLL, 501, &reply), 7u);  // no cancel asked
  info->calls.clear();
  EXPECT_EQ(Notify(KI_NOTIFY_PROGRESS, 600, &reply, KtNat32{1}), 7u);
  EXPECT_EQ(Notify(KI_NOTIFY_PROGRESS, 602, &reply, KtNat32{1}, 37.5), 7u);
  EXPECT_EQ(Notify(KI_NOTIFY_PROGRESS, 603, &reply, KtNat32{1}, KtNat32{4}), 7u);
  EXPECT_EQ(Notify(KI_NOTIFY_PROGRESS, 601, &reply, KtNat32{1}), 7u);
  ASSERT_EQ(info->calls.size(), 7u);
  EXPECT_EQ(info->calls[0], "progress begin");
  EXPECT_EQ(info->calls[2], "percent 37");
  EXPECT_EQ(info->calls[4].substr(0, 11), "message 603");  // 603 reaches only Diagnostic
  EXPECT_EQ(info->calls[5], "progress end");
  EXPECT_EQ(Notify(KI_NOTIFY_ENTER_FILE_NAME, 1, &reply, nullptr), 5u);  // no file
  info->file = "scene.kga";
  EXPECT_EQ(Notify(KI_NOTIFY_ENTER_FILE_NAME, 1, &reply, nullptr), 1u);
  EXPECT_EQ(reply.type, KtNat32(KI_TYPE_STRING));
  EXPECT_STREQ(reply.value.str, "scene.kga");
  EXPECT_EQ(Notify(KI_NOTIFY_ENTER_TEXT, 1, &reply), 7u);
  // Without a render information: no answers but the fixed ones.
  ASSERT_EQ(app->GetNotificationHandler()->SetRenderInfo(nullptr), 0u);
  delete info;  // no longer held
  info = nullptr;
  EXPECT_EQ(Notify(KI_NOTIFY_ERROR, 1206, &reply, "f"), 7u);
  EXPECT_EQ(Notify(KI_NOTIFY_YES_NO, 800, &reply), 3u);
  EXPECT_EQ(Notify(KI_NOTIFY_ENTER_FILE_NAME, 1, &reply, nullptr), 5u);
  EXPECT_EQ(Notify(KI_NOTIFY_PROGRESS, 600, &reply, KtNat32{1}), 7u);
}

}  // namespace
}  // namespace velum_test
