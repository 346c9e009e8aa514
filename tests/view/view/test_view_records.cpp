// The views module's frame and records: its entry answers, controls and
// call-backs, the current view and the stack with their refusals, the
// ownership of interface shaders, and the per-thread contexts (a render
// thread starts from its parent's current view and draws paths through its
// own driver; deleting a context with an application view current leaves
// the view whole).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <future>

#include "ki/context.h"
#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/interfaces.h"
#include "ki/poly.h"
#include "ki/shader.h"
#include "ki/view.h"
#include "ki/view_ids.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/threads_support.h"
#include "view/view/view_fixture.h"

namespace {

using velum_test::DiagnosticRecorder;

class ViewRecordsTest : public velum_test::ViewEngineTest {};
class ViewThreadsTest : public velum_test::ViewEngineTest {};

KtData Answer(KtNat32 query) {
  KtData cell{};
  cell.type = 0xFFu;
  EXPECT_EQ(KiEntryView(query, &cell), 0u) << query;
  return cell;
}

TEST_F(ViewRecordsTest, EntryAnswersTheModuleQueries) {
  EXPECT_EQ(Answer(4).value.n32, KI_MODULE_VIEW);
  EXPECT_STREQ(Answer(6).value.str, "kiview");
  EXPECT_EQ(Answer(13).value.n32, 0x8039303u);
  EXPECT_EQ(Answer(15).value.n32, 0x50ab84c3u);
  EXPECT_EQ(Answer(16).value.n32, 1u);
  for (KtNat32 query : {1u, 2u, 5u, 9u, 10u, 12u, 21u}) EXPECT_NE(Answer(query).value.ptr, nullptr) << query;
  EXPECT_EQ(Answer(7).type, 0u) << "no purge";
}

// The camera controls as stored, read and refused.
TEST_F(ViewRecordsTest, ControlsFollowTheirRules) {
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_FIT_MARGIN, &cell), 0u);
  EXPECT_EQ(cell.value.f32, -100.0f);
  cell.type = KI_TYPE_FLOAT, cell.value.f32 = 60.0f;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_FIT_MARGIN, &cell), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_FIT_MARGIN, &cell), 0u);
  EXPECT_NEAR(cell.value.f32, 49.0f, 1e-4);

  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_CAMERA_MODE_2, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 2u) << "set at start, read as the mode and 2";
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_CAMERA_MODE_1, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u);
  KtData wrong{};
  wrong.type = KI_TYPE_INT32, wrong.value.i32 = 1;
  EXPECT_EQ(KiControlSet(KI_CONTROL_VIEW_CAMERA_MODE_1, &wrong), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_CAMERA_MODE_1, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 0u) << "a refused write changes nothing";
  KtData on{};
  on.type = KI_TYPE_BOOLEAN, on.value.boolean = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_CAMERA_MODE_1, &on), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_VIEW_CAMERA_MODE_1, &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);

  struct Default {
    KtNat32 id;
    double value;
  } defaults[] = {{KI_CONTROL_VIEW_CAMERA_ANGLE, 60.0}, {KI_CONTROL_VIEW_CAMERA_FIT, 1}, {KI_CONTROL_VIEW_EVALUATION, 0},
                  {KI_CONTROL_VIEW_CAMERA_PRESERVE, 0}};
  for (const Default &d : defaults) {
    ASSERT_EQ(KiControlGet(d.id, &cell), 0u) << std::hex << d.id;
    EXPECT_EQ(d.id == KI_CONTROL_VIEW_CAMERA_ANGLE ? cell.value.f64 : double(cell.value.n32), d.value) << std::hex << d.id;
  }
  EXPECT_EQ(KiControlGet(KI_ID(KI_MODULE_VIEW, 4), &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiControlSet(KI_ID(KI_MODULE_VIEW, 4), &on), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(ViewRecordsTest, CallBacksAnswerTheTableOfFunctions) {
  struct Row {
    KtNat32 id;
    void *function;
  } rows[] = {
      {KI_CALL_BACK_VIEW_EVALUATE, reinterpret_cast<void *>(&KiViewEvaluate)},
      {KI_CALL_BACK_VIEW_PARAM_GET, reinterpret_cast<void *>(&KiViewParamGet)},
      {KI_CALL_BACK_VIEW_PROJECT_SCREEN_TO_IMAGE, reinterpret_cast<void *>(&KiViewProjectScreenToImage)},
      {KI_CALL_BACK_VIEW_SCALE_IMAGE, reinterpret_cast<void *>(&KiViewScaleImage)},
      {KI_CALL_BACK_VIEW_SET_SUB_IMAGE, reinterpret_cast<void *>(&KiViewSetSubImage)},
      {KI_CALL_BACK_VIEW_CREATE_STEREO_VIEWS, reinterpret_cast<void *>(&KiViewCreateStereoViews)},
      {KI_ID(KI_MODULE_VIEW, 0x400 + 63), reinterpret_cast<void *>(&KiViewCreate)},
      {KI_ID(KI_MODULE_VIEW, 0x400 + 12), reinterpret_cast<void *>(&KiViewProjectBoundsToImage)},
      {KI_ID(KI_MODULE_VIEW, 0x400 + 33), reinterpret_cast<void *>(&KiViewSetProjection)},
      {KI_ID(KI_MODULE_VIEW, 0x400 + 34), reinterpret_cast<void *>(&KiViewFit)},
      {KI_ID(KI_MODULE_VIEW, 0x400 + 35), reinterpret_cast<void *>(&KiViewSetViewUp)},
      {KI_ID(KI_MODULE_VIEW, 0x400 + 39), reinterpret_cast<void *>(&KiViewZoom)},
      {KI_ID(KI_MODULE_VIEW, 0x400 + 43), reinterpret_cast<void *>(&KiViewOrbit)},
  };
  for (const Row &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  EXPECT_EQ(KiCallBackGet(KI_ID(KI_MODULE_VIEW, 0x441)), nullptr);
  KtData cell{};
  cell.type = KI_TYPE_FUNC;
  cell.value.ptr = reinterpret_cast<void *>(&KiViewCreate);
  EXPECT_EQ(KiEntryView(12, &cell), 0u);
  auto call_back = reinterpret_cast<KtCallBackFunc>(cell.value.ptr);
  KtData unknown{};
  unknown.type = 0xFFu;
  EXPECT_EQ(call_back(KI_CALL_BACK_GET, KI_ID(KI_MODULE_VIEW, 0x441), &unknown), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(unknown.value.ptr, nullptr);
  KtData replacement = cell;
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_VIEW_EVALUATE, &replacement), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_VIEW_EVALUATE), reinterpret_cast<void *>(&KiViewEvaluate));
}

// Refusals of destroy (209) and set (210) with the view each reports.
TEST_F(ViewRecordsTest, StackedDefaultAndNullViewsAreRefused) {
  DiagnosticRecorder diagnostics;
  KtView base = KiViewGet();
  KtView pushed = KiViewPush();
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(KiViewGet(), pushed);
  KtData record{};
  ASSERT_EQ(KiViewGetParameter(nullptr, 22, &record), 0u);  // the current view's data: the working record
  struct Case {
    const char *what;
    KtView view;
  } cases[] = {{"null", nullptr}, {"default (stacked)", base}, {"working record", static_cast<KtView>(record.value.ptr)}};
  for (const Case &c : cases) {
    DiagnosticRecorder::Seen().clear();
    EXPECT_EQ(KiViewDestroy(c.view), KI_STATUS_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(diagnostics.With(209).size(), 1u) << c.what;
    EXPECT_EQ(KiViewSet(c.view), KI_STATUS_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(diagnostics.With(210).size(), 1u) << c.what;
    EXPECT_EQ(KiViewGet(), pushed) << c.what;
  }
  DiagnosticRecorder::Seen().clear();
  EXPECT_EQ(KiViewPop(), 0u);
  EXPECT_EQ(KiViewGet(), base);
  EXPECT_EQ(KiViewPop(), KI_STATUS_BAD_ARGUMENT) << "empty stack";
  EXPECT_TRUE(DiagnosticRecorder::Seen().empty()) << "a pop of an empty stack reports nothing";
  EXPECT_EQ(KiViewDestroy(base), KI_STATUS_BAD_ARGUMENT) << "the default view, not stacked";
}

// Push keeps the view and its settings; what the copy changes is lost.
TEST_F(ViewRecordsTest, PopBringsBackThePushedViewUnchanged) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(KiViewSetResolution(v, 320, 240, 1.0), 0u);
  ASSERT_EQ(KiViewSet(v), 0u);
  KtView copy = KiViewPush();
  ASSERT_NE(copy, nullptr);
  KtNat32 w = 0, h = 0;
  KiViewGetResolution(nullptr, &w, &h, nullptr);
  EXPECT_EQ(w, 320u);
  ASSERT_EQ(KiViewSetResolution(nullptr, 64, 48, 1.0), 0u);
  const KtPoint from = {0, 0, 9}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 3.0), 0u);
  EXPECT_EQ(KiViewDestroy(v), KI_STATUS_BAD_ARGUMENT) << "stacked";
  ASSERT_EQ(KiViewPop(), 0u);
  EXPECT_EQ(KiViewGet(), v);
  KiViewGetResolution(nullptr, &w, &h, nullptr);
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(h, 240u);
  KtPoint f;
  KtEnum projection = 0;
  ASSERT_EQ(KiViewGetPinhole(v, f, nullptr, nullptr, &projection, nullptr), 0u);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(projection, KI_VIEW_PROJECTION_PERSPECTIVE);
  EXPECT_EQ(KiViewDestroy(v), 0u) << "current: the default view takes over";
  EXPECT_NE(KiViewGet(), v);
}

// A view owns its interface: a new one replaces (and destroys) the old, a
// null one is refused, and the shader goes with the view (the sanitizers
// see a leak or a second destruction).
TEST_F(ViewRecordsTest, TheViewOwnsItsInterface) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  KtShader pinhole = KiViewGetInterface(v);
  ASSERT_NE(pinhole, nullptr);
  EXPECT_EQ(KiViewSetInterface(v, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiViewGetInterface(v), pinhole);
  EXPECT_EQ(KiViewSetInterface(v, pinhole), 0u) << "already attached";
  KtShader general = KiInterfaceCreate("general view");
  ASSERT_NE(general, nullptr);
  ASSERT_EQ(KiViewSetInterface(v, general), 0u);
  KtInt32 type = 0;
  KtShader shader = nullptr;
  KiViewGetType(v, &type, &shader);
  EXPECT_EQ(type, KI_VIEW_TYPE_GENERAL);
  EXPECT_EQ(shader, general);
  KtData data{};
  KtBoolean found = KI_FALSE;
  ASSERT_EQ(KiShaderGetPredefinedArg(general, "interface data", &data, &found), 0u);
  EXPECT_EQ(data.value.ptr, v) << "the interface names its view";
  EXPECT_EQ(KiViewEvaluate(v), 0u);
  ASSERT_EQ(KiViewSetType(v, nullptr), 0u);
  KiViewGetType(v, &type, &shader);
  EXPECT_EQ(type, KI_VIEW_TYPE_UNKNOWN);
  EXPECT_EQ(shader, nullptr);
  KtView copy = KiViewCopy(v);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(KiViewSetType(v, "opengl view"), 0u);
  EXPECT_EQ(KiViewGetInterface(copy), nullptr) << "the copy has its own (none)";
  EXPECT_EQ(KiViewDestroy(copy), 0u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// Reads through the current handle, a null view and a pointer handed out
// by KiViewParamGet all see the working record, which follows KiViewSet.
TEST_F(ViewRecordsTest, TheCurrentViewIsReadThroughItsHandleAndTheWorkingRecord) {
  KtView a = KiViewCreate(), b = KiViewCreate();
  ASSERT_TRUE(a && b);
  const KtPoint from_b = {0, 7, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(b, from_b, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0), 0u);
  ASSERT_EQ(KiViewSet(a), 0u);
  KtData cell{};
  ASSERT_EQ(KiViewParamGet(4, &cell), 0u);
  const auto *eye = static_cast<const KtFloat *>(cell.value.ptr);
  EXPECT_EQ(eye[0], 1.0f);
  ASSERT_EQ(KiViewSet(b), 0u);
  ASSERT_EQ(KiViewParamGet(4, &cell), 0u);
  EXPECT_EQ(cell.value.ptr, eye) << "one place for the thread's life";
  EXPECT_EQ(eye[1], 7.0f) << "now the eye of b";
  ASSERT_EQ(KiViewSetResolution(nullptr, 99, 77, 1.0), 0u);
  KtNat32 w = 0;
  KiViewGetResolution(b, &w, nullptr, nullptr);
  EXPECT_EQ(w, 99u) << "the handle reads the working record";
  ASSERT_EQ(KiViewSet(a), 0u);
  KiViewGetResolution(b, &w, nullptr, nullptr);
  EXPECT_EQ(w, 99u) << "written back into the handle";
  KiViewGetResolution(nullptr, &w, nullptr, nullptr);
  EXPECT_EQ(w, 768u);
  EXPECT_EQ(KiViewDestroy(a), 0u);
  EXPECT_EQ(KiViewDestroy(b), 0u);
}

// A view whose first evaluation fails maps through identity matrices, not
// through whatever its blocks held before.
TEST_F(ViewRecordsTest, ANewViewThatCannotBeEvaluatedMapsThroughIdentities) {
  DiagnosticRecorder diagnostics;
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  // A perspective screen-to-world matrix whose x vanishing point is bad.
  KtMatrix s2w = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1};
  ASSERT_EQ(KiViewSetMatrices(v, nullptr, s2w), 0u);
  ASSERT_EQ(KiViewSet(v), 0u);
  const KtPoint p = {0.25f, -3.0f, 8.0f};
  KtHPoint s;
  ASSERT_EQ(KiViewProjectWorldToScreen(p, s), 0u);
  EXPECT_FALSE(diagnostics.With(1202).empty());
  EXPECT_EQ(s[0], p[0]);
  EXPECT_EQ(s[1], p[1]);
  EXPECT_EQ(s[2], p[2]);
  EXPECT_EQ(s[3], 1.0f);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

TEST_F(ViewThreadsTest, ARenderThreadStartsFromItsParentsCurrentView) {
  KtView v = KiViewCreate();
  ASSERT_NE(v, nullptr);
  const KtPoint from = {2, 3, 4}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(v, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 30.0), 0u);
  ASSERT_EQ(KiViewSet(v), 0u);
  KtView pushed = KiViewPush();
  ASSERT_EQ(pushed, KiViewGet());
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    EXPECT_NE(KiViewGet(), v);
    EXPECT_EQ(KiViewPop(), KI_STATUS_BAD_ARGUMENT) << "an empty stack of its own";
    KtData cell{};
    ASSERT_EQ(KiViewParamGet(4, &cell), 0u);
    const auto *eye = static_cast<const KtFloat *>(cell.value.ptr);
    EXPECT_EQ(eye[0], 2.0f);
    EXPECT_EQ(eye[2], 4.0f);
    KtDouble dimension = 0;
    ASSERT_EQ(KiViewGetPinhole(nullptr, nullptr, nullptr, nullptr, nullptr, &dimension), 0u);
    EXPECT_EQ(dimension, 30.0);
    EXPECT_NE(KiViewGetInterface(nullptr), KiViewGetInterface(v)) << "an interface of its own";
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  ASSERT_EQ(KiViewPop(), 0u);
  EXPECT_EQ(KiViewDestroy(v), 0u);
}

// A further thread's camera starts with its parent's settings and a state
// of its own: its moves work on its own snapshot.
TEST_F(ViewThreadsTest, AThreadsCameraStartsFromItsParentsSettings) {
  KtData cell{};
  cell.type = KI_TYPE_BOOLEAN;
  cell.value.boolean = 1;
  ASSERT_EQ(KiControlSet(KI_CONTROL_VIEW_CAMERA_PRESERVE, &cell), 0u);
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 4.0), 0u);
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    ASSERT_EQ(KiViewZoom(nullptr, 2), 0u);
    KtInt32 type = 0;
    ASSERT_EQ(KiViewGetType(nullptr, &type, nullptr), 0u);
    EXPECT_EQ(type, KI_VIEW_TYPE_GENERAL) << "preserve came with the copy";
    KtDouble size = 0;
    ASSERT_EQ(KiViewGetGeneral(nullptr, nullptr, nullptr, nullptr, nullptr, &size, nullptr, nullptr), 0u);
    EXPECT_NEAR(size, 2.0, 1e-9);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  // The parent's view and camera are as they were.
  KtDouble dimension = 0;
  ASSERT_EQ(KiViewGetPinhole(nullptr, nullptr, nullptr, nullptr, nullptr, &dimension), 0u);
  EXPECT_EQ(dimension, 4.0);
  ASSERT_EQ(KiViewZoom(nullptr, -2), 0u);
  ASSERT_EQ(KiViewGetPinhole(nullptr, nullptr, nullptr, nullptr, nullptr, &dimension), 0u);
  EXPECT_NEAR(dimension, 8.0, 1e-6);
}

// Path output counted per operation, the thread that asked noted: a test
// driver's operations installed on the calling thread's current driver.
struct PathCalls {
  std::atomic<int> drawn{0}, ended{0};
};
PathCalls g_calls;
KtStatus CountDrawn(KtNat32, KtNat32, const void *) noexcept {
  ++g_calls.drawn;
  return 0;
}
KtStatus CountEnded() noexcept {
  ++g_calls.ended;
  return 0;
}
void InstallCounters() {
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_IMAGE_PRIMITIVE, reinterpret_cast<void *>(&CountDrawn)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_DRIVER_OP_PRIMITIVE_END, reinterpret_cast<void *>(&CountEnded)), 0u);
}
// A path wholly inside the view: one segment, then its end.
void InsidePath() {
  const KtHPoint a = {0.2f, 0.2f, 0.5f, 1}, b = {0.8f, 0.8f, 0.5f, 1};
  KiPathBegin();
  KiPathPoint4(a);
  KiPathPoint4(b);
  KiPathEnd();
}

// Each thread draws paths through its own current driver: a further
// thread's path never ends a primitive on its parent's driver. There the
// driver stack starts small, so with its growth refused the thread's driver
// cannot be made current: the image primitive answers
// KI_STATUS_DRIVER_STACK_FAILED, and the path draws nothing and ends
// nothing; with memory back the same path draws and ends once.
TEST_F(ViewThreadsTest, PathsGoToTheCallingThreadsDriverAndNothingFollowsARefusal) {
  g_calls.drawn = g_calls.ended = 0;
  InstallCounters();
  InsidePath();
  ASSERT_EQ(g_calls.drawn, 1);
  ASSERT_EQ(g_calls.ended, 1);
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    InsidePath();  // the thread's own driver (the null driver) gets it
    EXPECT_EQ(g_calls.drawn, 1);
    EXPECT_EQ(g_calls.ended, 1) << "ended on the parent's driver";
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    InstallCounters();  // on this thread's copy of its driver: no push, so the stack has not grown
    const float start[4] = {0.2f, 0.2f, 0.5f, 1}, end[4] = {0.8f, 0.8f, 0.5f, 1};
    const float *pair[2] = {start, end};
    const void *data[2] = {nullptr, pair};
#if VELUM_ALLOCATION_FAILURES
    velum_test::AllocationSweepRun direct(1);
    direct.Armed([&] { return KiDriverImagePrimitive(nullptr, 0x404, 2, data); });
    EXPECT_TRUE(direct.refused());
    EXPECT_EQ(direct.status(), KI_STATUS_DRIVER_STACK_FAILED);
    velum_test::AllocationSweepRun path(1);
    path.Armed([] {
      InsidePath();
      return KtStatus{KI_STATUS_OK};  // the path calls answer 0 whatever happens
    });
    EXPECT_TRUE(path.refused());
    EXPECT_EQ(g_calls.drawn, 1) << "drawn although the driver could not be made current";
    EXPECT_EQ(g_calls.ended, 1) << "ended a primitive its driver never saw";
#endif
    InsidePath();
    EXPECT_EQ(g_calls.drawn, 2);
    EXPECT_EQ(g_calls.ended, 2);
    EXPECT_EQ(KiDriverImagePrimitive(nullptr, 0x404, 2, data), 0u);
    EXPECT_EQ(g_calls.drawn, 3);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
}

// Two threads project and clip the same triangle through their own current
// views at the same time: each sees its own view's clip. The threads set
// their views up one after the other, so only the clipping runs at once.
TEST_F(ViewThreadsTest, TwoThreadsClipWithTheirOwnViews) {
  std::promise<void> first_ready, second_ready;
  std::shared_future<void> first = first_ready.get_future().share(), both = second_ready.get_future().share();
  auto body = [](float width, size_t corners, std::shared_future<void> wait, std::promise<void> &ready,
                 std::shared_future<void> go) {
    if (wait.valid()) wait.wait();
    KtPrim mesh = nullptr;
    [&] {
      ASSERT_EQ(KiContextCopy(), 0u);
      const KtPoint from = {0, 0, -10}, to = {0, 0, 0};
      const KtVector up = {0, 1, 0};
      ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, width), 0u);
      ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
      static const KtFloat points[3][3] = {{0, 0, 0}, {2, 0.5f, 0}, {0, 0.5f, 0}};  // crosses x = 1
      const KtNat32 size = 3, indices[3] = {0, 1, 2}, id = KI_PROP_VERT_WORLD;
      KtData cell{};
      cell.type = KI_TYPE_FLOAT_PTR;
      cell.value.ptr = const_cast<KtFloat *>(&points[0][0]);
      mesh = KiPrimitiveCreateMesh(1, nullptr, &size, indices, 1, &id, &cell);
      ASSERT_NE(mesh, nullptr);
      ASSERT_EQ(KiPrimitiveSetSidedness(mesh, 1), 0u);
    }();
    ready.set_value();
    go.wait();
    for (int round = 0; mesh && round < 500; ++round) {
      ASSERT_EQ(KiPrimitiveProjectAndClip(mesh), 1);
      KtData polys{}, clipped{};
      ASSERT_EQ(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_POLYS, &polys), 0u);
      KtPoly poly = *static_cast<KtPoly *>(polys.value.ptr);
      ASSERT_EQ(KiPolygonGetProperty(mesh, poly, KI_PROP_POLY_CLIPPED, &clipped), 0u);
      KtVref ring = *static_cast<KtVref *>(clipped.value.ptr), n = ring;
      size_t count = 0;
      do ++count, n = n->next;
      while (n && n != ring);
      ASSERT_EQ(count, corners) << "width " << width << ", round " << round;
    }
    if (mesh) {
      EXPECT_EQ(KiPrimitiveDestroy(mesh), 0u);
    }
    EXPECT_EQ(KiContextDestroy(), 0u);
  };
  velum_test::EngineThread narrow, wide;
  ASSERT_TRUE(narrow.Start([&] { body(2, 4, {}, first_ready, both); }));  // cut by the left edge
  ASSERT_TRUE(wide.Start([&] { body(8, 3, first, second_ready, both); }));  // wholly inside
  narrow.Join("narrow view");
  wide.Join("wide view");
}

// The thread's context goes with an application view current: the view is
// written back first, so it stays usable and whole.
TEST_F(ViewThreadsTest, DeletingAContextLeavesItsCurrentViewUsable) {
  KtView kept = nullptr;
  velum_test::OnEngineThread([&] {
    ASSERT_EQ(KiContextCopy(), 0u);
    kept = KiViewCreate();
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(KiViewSet(kept), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 123, 45, 2.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    EXPECT_EQ(KiContextDestroy(), 0u);
  });
  ASSERT_NE(kept, nullptr);
  KtNat32 w = 0, h = 0;
  KtDouble aspect = 0;
  ASSERT_EQ(KiViewGetResolution(kept, &w, &h, &aspect), 0u);
  EXPECT_EQ(w, 123u);
  EXPECT_EQ(h, 45u);
  EXPECT_EQ(aspect, 2.0);
  ASSERT_EQ(KiViewSet(kept), 0u);
  KtData cell{};
  ASSERT_EQ(KiViewParamGet(12, &cell), 0u);
  EXPECT_EQ(static_cast<const KtNat32 *>(cell.value.ptr)[0], 123u);
  EXPECT_EQ(KiViewDestroy(kept), 0u);
}

}  // namespace
