// Stopping the application while the layer's render thread is inside an
// image: the stop joins the render before anything goes, and leaves the
// engine's heap as a stop without a render left it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/shader.h"
#include "ki/standard_renderer_ids.h"
#include "ki/status.h"
#include "sesman/types/scene/scene.h"
#include "support/vl_live_root.h"
#include "system/kit/cells.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "velum/vl_application.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_render_info.h"

namespace velum_test {
namespace {

// The render thread, at the image's begin, says so and waits for the word
// to go on; the rows count as they come.
struct HeldInfo : velum::RenderInfo {
  std::promise<void> began, go;
  std::atomic<int> rows{0};
  int ImageBegin(unsigned, unsigned, unsigned, unsigned) override {
    began.set_value();
    go.get_future().wait();
    return 0;
  }
  int ImageScanline(float *, unsigned) override { return ++rows, 0; }
};

int g_device = 0;
void *MakeDevice(KtEntity, KtEntity, KtDriver, KtNat32, KtNat32) { return &g_device; }

class TerminateRenderThreads : public ::testing::Test {
 protected:
  static const std::string &Root() {
    static const VlLiveRoot root;
    return root.path();
  }
  static KtStatus Start() {
    return velum::Application::Instance()->Initialise(const_cast<char *>(Root().c_str()), nullptr, 6, 1, 0.0f);
  }
  void TearDown() override {
    velum::RenderHelper::RenderInSeparateThread(0);
    if (velum::Application::m_instance) velum::Application::Terminate();
  }
};

TEST_F(TerminateRenderThreads, StoppingDuringARenderJoinsItAndFreesEverything) {
  ASSERT_FALSE(Start() & 0x2);
  ASSERT_FALSE(KI_FAILED(velum::Application::Terminate()));
  const int64_t kept = kv_mm_heap_blocks_live();
  ASSERT_FALSE(Start() & 0x2);
  auto *info = new HeldInfo;  // the handler owns it, and deletes it with the application
  ASSERT_EQ(velum::Application::Instance()->SetRenderInfo(info), 0u);
  std::future<void> began = info->began.get_future();

  KtData maker = kv_cell_function(reinterpret_cast<void *>(&MakeDevice));
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_CREATE_DEVICE, &maker), 0u);
  KtEntity session = KiEntityCreateSession("s", nullptr);
  KtEntity view = KiEntityCreateSessionView("v", session, reinterpret_cast<uintptr_t>(KiDriverFindFromName("kidrvnul")),
                                            nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  for (auto [variable, value] : {std::pair{KI_SESSION_VIEW_VAR_WIDTH, 64u}, {KI_SESSION_VIEW_VAR_HEIGHT, 48u}}) {
    KtData cell = kv_cell_nat32(value);
    ASSERT_EQ(KiEntitySetVariable(view, variable, &cell), 0u);
  }
  KtData gouraud = kv_cell_enum(KI_EXECUTE_STANDARD_RENDERER_GOURAUD);
  ASSERT_EQ(KiEntitySetVariable(view, KI_SESSION_VIEW_VAR_STD_EXECUTE, &gouraud), 0u);
  KtShader plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  KtEntity backdrop = plain ? KiEntityCreateBackground("backdrop", plain) : nullptr;
  KtEntity scene = kv_sn_scene_create("scene", nullptr);
  ASSERT_NE(backdrop, nullptr);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(KvShaderSetEntity(plain, backdrop), 0u);
  ASSERT_EQ(KiEntitySetEntity(scene, backdrop, nullptr, 0x40030000u), 0u);
  ASSERT_EQ(KiEntitySetEntity(view, scene, nullptr, KI_ENTITY_MOVE_ADD), 0u);

  velum::RenderHelper::RenderInSeparateThread(1);
  ASSERT_FALSE(KI_FAILED(velum::RenderHelper::RenderView(view, 1)));
  ASSERT_EQ(began.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the render never began its image";
  EXPECT_EQ(velum::RenderHelper::IsRendering(), 1);
  info->go.set_value();
  // The session and its view are the caller's and never destroyed: the stop
  // takes them too.
  EXPECT_FALSE(KI_FAILED(velum::Application::Terminate()));
  EXPECT_EQ(velum::RenderHelper::IsRendering(), 0);
  EXPECT_EQ(velum::Application::m_instance, nullptr);
  EXPECT_EQ(kv_mm_heap_blocks_live(), kept);
}

}  // namespace
}  // namespace velum_test
