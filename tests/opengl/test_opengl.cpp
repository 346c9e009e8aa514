// The OpenGL renderer's least layer: the render loop calls its six hooks
// in order over the scene passes with the current input list, the own
// list render hands each primitive to the drawer, the draw-buffer values,
// the two mode controls, and the device layer's settable call-backs.
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/opengl.h"
#include "support/engine_fixture.h"
#include "support/engine_install.h"

namespace {

std::vector<std::string> g_calls;
std::vector<KtPrim> g_drawn;
KtPrimRef g_list_seen = nullptr;
KtNat32 g_passes = 1;

KtStatus ImageBegin() noexcept { g_calls.push_back("image begin"); return 0; }
KtStatus ImageEnd() noexcept { g_calls.push_back("image end"); return 0x20u; }
KtNat32 PassCount() noexcept { return g_passes; }
KtStatus PassBegin(KtNat32 p) noexcept { g_calls.push_back("begin " + std::to_string(p)); return 0; }
KtStatus PassEnd(KtNat32 p) noexcept { g_calls.push_back("end " + std::to_string(p)); return 0; }
KtStatus ListRender(KtPrimRef list) noexcept {
  g_calls.push_back("list");
  g_list_seen = list;
  return 0x100u;
}
KtStatus Draw(KtPrim p) noexcept { g_drawn.push_back(p); return 0; }
KtInt32 Pending(void *) noexcept { return 1; }

class OpenGLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear(), g_drawn.clear(), g_list_seen = nullptr, g_passes = 1;
    ASSERT_EQ(KiSystemInitialise(), 0u);
    // The renderer on its own: the traversable module would take its hooks.
    ASSERT_EQ(velum_test::InstallEngineModulesExcept(KI_MODULE_SCENE_GRAPH), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
  static void Hook(KtNat32 id, auto f) { ASSERT_EQ(KiCallBackSet(id, reinterpret_cast<void *>(f)), 0u); }
  // A scene of n empty primitives as the current input list.
  static std::vector<KtPrim> Scene(int n) {
    std::vector<KtPrim> prims;
    KtPrimRef list = nullptr;
    for (int i = 0; i < n; ++i) {
      prims.push_back(KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0));
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prims.back()));
    }
    EXPECT_EQ(KiPrimitiveListSet(list), 0u);
    return prims;
  }
};

TEST_F(OpenGLTest, RenderRunsTheHooksOverEveryPassWithTheInputList) {
  Scene(2);
  Hook(KI_CALL_BACK_OPENGL_IMAGE_BEGIN, ImageBegin);
  Hook(KI_CALL_BACK_OPENGL_IMAGE_END, ImageEnd);
  Hook(KI_CALL_BACK_OPENGL_PASS_COUNT, PassCount);
  Hook(KI_CALL_BACK_OPENGL_PASS_BEGIN, PassBegin);
  Hook(KI_CALL_BACK_OPENGL_PASS_END, PassEnd);
  Hook(KI_CALL_BACK_OPENGL_LIST_RENDER, ListRender);
  g_passes = 2;
  EXPECT_EQ(KiOpenGLRender(), 0x120u);  // the statuses OR-ed
  const std::vector<std::string> expected = {"image begin", "begin 0", "list", "end 0",
                                             "begin 1",     "list",    "end 1", "image end"};
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(g_list_seen, KiPrimitiveListGet());
  g_calls.clear();
  g_passes = 0;
  EXPECT_EQ(KiOpenGLRender(), 0x20u);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"image begin", "image end"}));
}

TEST_F(OpenGLTest, TheOwnListRenderDrawsEachPrimitiveInListOrder) {
  const std::vector<KtPrim> prims = Scene(3);
  // Without a drawer nothing can be drawn, and the render says so.
  EXPECT_EQ(KiOpenGLRender(), KI_STATUS_NOT_SUPPORTED);
  Hook(KI_CALL_BACK_OPENGL_PRIMITIVE_RENDER, Draw);
  EXPECT_EQ(KiOpenGLRender(), 0u);
  EXPECT_EQ(g_drawn, prims);
  EXPECT_EQ(KiOpenGLPrimitiveRender(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(nullptr, 4), 0u);
  EXPECT_EQ(KiOpenGLPrimitiveInvalidate(prims[0], 4), 0u);
}

TEST_F(OpenGLTest, HooksAreNeverLeftNull) {
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_OPENGL_LIST_RENDER), nullptr);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_NE(KiCallBackGet(KI_CALL_BACK_OPENGL_TONE_LIST_SETUP), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_OPENGL_RENDER), reinterpret_cast<void *>(&KiOpenGLRender));
}

TEST_F(OpenGLTest, DrawBuffers) {
  const struct { KtNat32 buffer; KtStatus status; } cases[] = {
      {0, 0}, {1, 0}, {2, KI_STATUS_BAD_ARGUMENT}, {3, 0}, {6, 0}, {7, KI_STATUS_BAD_ARGUMENT}, {0xFFFFFFFFu, KI_STATUS_BAD_ARGUMENT}};
  for (const auto &c : cases) EXPECT_EQ(KiOpenGLSetDrawBuffer(c.buffer), c.status) << c.buffer;
}

TEST_F(OpenGLTest, ModeControls) {
  for (KtNat32 id : {KI_CONTROL_OPENGL_SHADOW_MODE, KI_CONTROL_OPENGL_TRANSPARENCY}) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(id, &cell), 0u);
    EXPECT_EQ(cell.type, KtNat32(KI_TYPE_ENUM));
    EXPECT_EQ(cell.value.i32, 0);
    cell.value.i32 = 2;
    ASSERT_EQ(KiControlSet(id, &cell), 0u);
    KtData back{};
    ASSERT_EQ(KiControlGet(id, &back), 0u);
    EXPECT_EQ(back.value.i32, 2);
  }
}

TEST_F(OpenGLTest, DeviceCallBacksAreNullUntilSet) {
  for (KtNat32 id : {KI_CALL_BACK_OGLDRV_INTERACTION_PENDING, KI_CALL_BACK_OGLDRV_SEND_TIMER_EVENT,
                     KI_CALL_BACK_OGLDRV_ON_TIMER_EVENT}) {
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
    EXPECT_EQ(KiCallBackSet(id, reinterpret_cast<void *>(&Pending)), 0u);
    EXPECT_EQ(KiCallBackGet(id), reinterpret_cast<void *>(&Pending));
    EXPECT_EQ(KiCallBackSet(id, nullptr), 0u);
    EXPECT_EQ(KiCallBackGet(id), nullptr);
  }
}

}  // namespace
