// Frames through the scene graph, with the OpenGL renderer's least layer
// and a drawer behind its primitive-render slot that counts what it draws
// and takes a millisecond a primitive, so that a frame at 100 frames per
// second stops early. The first frame makes the current traversable from
// the input list; refinement frames then draw every leaf exactly once, a
// leaf removed between frames is never drawn again, the delayed redraw is
// asked for through the device layer, and destroying traversables, the
// current one or one the hook made, leaves nothing to destroy twice.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "ki/driver_ids.h"
#include "ki/view.h"
#include "render/scenegraph/traversable/traversable_fixture.h"

namespace {

std::map<KtPrim, int> g_drawn;
std::set<KtPrim> g_gone;
int g_timer_requests = 0;
KtNat32 g_timer_word = 99;

KtStatus SlowDraw(KtPrim p) noexcept {
  ++g_drawn[p];
  EXPECT_EQ(g_gone.count(p), 0u) << "a removed primitive was drawn";
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (std::chrono::steady_clock::now() < until) {
  }
  return 0;
}
KtStatus TimerEvent(void *, KtNat32 word) noexcept {
  ++g_timer_requests;
  g_timer_word = word;
  return 0;
}

class Frames : public velum_test::TraversableEngineTest {
 protected:
  void SetUp() override {
    g_drawn.clear(), g_gone.clear(), g_timer_requests = 0, g_timer_word = 99;
    TraversableEngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER, reinterpret_cast<void *>(&SlowDraw)), 0u);
    ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OGLDRV_SEND_TIMER_EVENT, reinterpret_cast<void *>(&TimerEvent)), 0u);
    const KtPoint from = {0, 0, 40}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, from, to, up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 64, 64, 1.0), 0u);
    Set(KI_CONTROL_SCENE_GRAPH_FRAME_RATE, KI_TYPE_FLOAT, 0x42C80000u);  // 100
    Set(KI_CONTROL_SCENE_GRAPH_LIVE, KI_TYPE_BOOLEAN, 1);
    // A 12 x 12 grid of small boxes in the middle of the view.
    KtPrimRef list = nullptr;
    for (int i = 0; i < 144; ++i) {
      prims_.push_back(Box(float(i % 12) - 5.5f, float(i / 12) - 5.5f, 0, 0.3f));
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prims_.back()));
    }
    ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  }
  static KtNat32 Flags() {
    KtData c{};
    EXPECT_EQ(KiTraversableGetArg(KiTraversableGet(), KI_TRAVERSABLE_ARG_FLAGS, &c), 0u);
    return c.value.n32;
  }
  static int Total() {
    int n = 0;
    for (const auto &d : g_drawn) n += d.second;
    return n;
  }
  std::vector<KtPrim> prims_;
};

TEST_F(Frames, AnUnfinishedFrameIsRefinedUntilEveryLeafIsDrawnOnce) {
  EXPECT_EQ(KiTraversableGet(), nullptr);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  _KtTraversable *made = KiTraversableGet();
  ASSERT_NE(made, nullptr);
  const int first = Total();
  ASSERT_GT(first, 0);
  ASSERT_LT(first, int(prims_.size())) << "the budget should end the first frame early";
  EXPECT_TRUE(Flags() & KI_TRAVERSABLE_PENDING);
  EXPECT_GE(g_timer_requests, 1);
  EXPECT_EQ(g_timer_word, 0u);
  int frames = 1;
  while ((Flags() & KI_TRAVERSABLE_PENDING) && frames < 1000) {
    ASSERT_EQ(KiOpenGLRender(), 0u);
    ++frames;
    EXPECT_EQ(KiTraversableGet(), made);  // the same one each frame
  }
  EXPECT_GT(frames, 1);
  EXPECT_FALSE(Flags() & KI_TRAVERSABLE_PENDING);
  EXPECT_EQ(g_drawn.size(), prims_.size());
  for (KtPrim p : prims_) EXPECT_EQ(g_drawn[p], 1) << "primitive " << (std::find(prims_.begin(), prims_.end(), p) - prims_.begin());
}

TEST_F(Frames, ALeafRemovedBetweenFramesIsNeverDrawn) {
  ASSERT_EQ(KiOpenGLRender(), 0u);
  ASSERT_TRUE(Flags() & KI_TRAVERSABLE_PENDING);
  // Two not drawn yet go, and one already drawn.
  KtPrimRef gone = nullptr;
  int waiting = 0;
  for (KtPrim p : prims_) {
    const bool drawn = g_drawn.count(p) != 0;
    if ((drawn && g_gone.empty()) || (!drawn && waiting < 2)) {
      waiting += !drawn;
      g_gone.insert(p);
      gone = KiPrimitiveReferenceAppend(gone, KiPrimitiveReferenceCreate(p));
    }
  }
  KtData a{};
  a.type = KI_TYPE_GENERIC_PTR;
  a.value.ptr = gone;
  ASSERT_EQ(KiTraversableUpdate(KiTraversableGet(), KI_TRAVERSABLE_UPDATE_REMOVE, &a, nullptr), 0u);
  for (int frames = 0; (Flags() & KI_TRAVERSABLE_PENDING) && frames < 1000; ++frames) ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_drawn.size(), prims_.size() - 2);
  for (KtPrim p : prims_) {
    if (!g_gone.count(p)) {
      EXPECT_EQ(g_drawn[p], 1);
    }
  }
  KiPrimitiveReferenceDestroy(gone, 0);
}

TEST_F(Frames, DestroyingTheCurrentOneMakesTheNextFrameMakeAnother) {
  ASSERT_EQ(KiOpenGLRender(), 0u);
  _KtTraversable *made = KiTraversableGet();
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(KiTraversableDestroy(made), 0u);  // one the hook made: terminate must not destroy it again
  EXPECT_EQ(KiTraversableGet(), nullptr);
  g_drawn.clear();
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_NE(KiTraversableGet(), nullptr);
  EXPECT_GT(Total(), 0);
  // One made by the caller is the caller's to destroy.
  _KtTraversable *own = KiTraversableCreate();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(KiTraversableDestroy(own), 0u);
  EXPECT_EQ(KiTraversableDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
}

int g_pre = 0, g_post = 0, g_tone_setups = 0;
void *g_pre_window = nullptr;
void Pre(void *window) noexcept { ++g_pre, g_pre_window = window; }
void Post(void *) noexcept { ++g_post; }
KtStatus ToneSetup(KtShaderRef, KtView view, KtPrimRef list) noexcept {
  ++g_tone_setups;
  EXPECT_EQ(view, KiViewGet());
  EXPECT_EQ(list, KiPrimitiveListGet());
  return 0;
}

// Every frame is announced before and after with the image driver's window;
// the tone list is set up for new frames only, not for refinement frames.
TEST_F(Frames, FramesAreAnnouncedAndOnlyNewOnesSetUpTheTones) {
  g_pre = g_post = g_tone_setups = 0;
  int window = 0;
  KtData w{};
  w.type = KI_TYPE_GENERIC_PTR;
  w.value.ptr = &window;
  const bool driver_window = KiControlSet(KI_CONTROL_DRIVER_WINDOW, &w) == 0;
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_TRAVERSABLE_PRERENDER, reinterpret_cast<void *>(&Pre)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_TRAVERSABLE_POSTRENDER, reinterpret_cast<void *>(&Post)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_TONE_LIST_SETUP, reinterpret_cast<void *>(&ToneSetup)), 0u);
  int frames = 0;
  do {
    ASSERT_EQ(KiOpenGLRender(), 0u);
    ++frames;
  } while ((Flags() & KI_TRAVERSABLE_PENDING) && frames < 1000);
  ASSERT_GT(frames, 1);
  EXPECT_EQ(g_pre, frames);
  EXPECT_EQ(g_post, frames);
  EXPECT_EQ(g_tone_setups, 1);
  if (driver_window) {
    EXPECT_EQ(g_pre_window, static_cast<void *>(&window));
  }
  // The picture is finished: the next frame is a new one.
  g_drawn.clear();
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_tone_setups, 2);
}

TEST_F(Frames, WithTheControlOffTheRendererDrawsItsListInOneGo) {
  Set(KI_CONTROL_SCENE_GRAPH_RENDER, KI_TYPE_BOOLEAN, 0);
  ASSERT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(KiTraversableGet(), nullptr);
  EXPECT_EQ(g_drawn.size(), prims_.size());
}

}  // namespace
