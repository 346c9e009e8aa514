// Drop scenery built under the five-lights scene's model: the catcher quads
// where the closed forms put them (bounds read back from the engine), the
// sky shadow pre-rendered and filtered to a quarter of its side, white at
// its faded edges, on the calling thread and on the pre-render's own; without the sky shadow only the light catcher and no
// pre-render; a deferred request building nothing; and a pre-render that
// is interrupted (by the front end's interrupt poll), on either thread,
// building nothing, answering null and leaving the session's views, the
// active view and the render phases as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/entity_masks.h"
#include "ki/image.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_primitive_ids.h"
#include "sky_shadow_image.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_application.h"
#include "velum/vl_scenery.h"
#include "velum/vl_session.h"
#include "velum/vl_entity_find.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum;

KtBounds BoundsOf(_KtEntity *primitive) {
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(primitive, KI_PRIMITIVE_VAR_BOUNDS, &cell), 0u);
  KtBounds b{};
  static_assert(sizeof b <= sizeof cell.value, "the bounds come in the cell");
  std::memcpy(&b, &cell.value, sizeof b);
  return b;
}

int SessionViews(Session &s) {
  int n = 0;
  while (s.GetSessionView(n)) ++n;
  return n;
}

// A front end asking every render to stop: the session manager's
// interrupt poll answered "interrupt".
KtNat32 Interrupting(void *, KtNat32 notifyClass, KtNat32, const char *, KtData *, va_list) {
  return notifyClass == KI_NOTIFY_INTERRUPT_POLL ? KI_NOTIFY_INTERRUPT : 0;
}

class DropSceneryBuild : public SessionLayerSuite {
 protected:
  static void TearDownTestSuite() {
    if (Application::Instance()) {
      EXPECT_FALSE(KI_FAILED(Application::Terminate()));
    }
    else SessionLayerSuite::TearDownTestSuite();
  }
  void SetUp() override {
    const std::string path = std::string(VELUM_SCENES_DIR) + "/five-lights.kga";
    ASSERT_EQ(session_.RestoreKGA(const_cast<char *>(path.c_str()), 0), VL_OK);
    view_ = session_.GetSessionView(0);
    ASSERT_NE(view_, nullptr);
    view_->SetSession(&session_);
    const float up[3] = {0, 1, 0}, north[3] = {0, 0, -1}, front[3] = {0, 0, 1};
    view_->SetOrientationInfo(up, north, front);
    ASSERT_EQ(session_.GetBounds(model_, 1), VL_OK);
    SessionView::SetActiveSessionView(view_);
  }
  void TearDown() override { SessionView::SetActiveSessionView(nullptr); }

  // The catcher's quad: level `below` the model's y min, centred on the
  // model, half size h across x and z.
  void ExpectQuad(_KtEntity *scenery, const char *name, float below, float h) {
    _KtEntity *quad = Named(scenery, name, KI_ENTITY_TYPE_PRIMITIVE);
    ASSERT_NE(quad, nullptr) << name;
    const KtBounds b = BoundsOf(quad);
    const float cx = (model_[0] + model_[1]) / 2, cz = (model_[4] + model_[5]) / 2;
    EXPECT_NEAR(b.v[2], model_[2] - below, 1e-6) << name;
    EXPECT_NEAR(b.v[3], model_[2] - below, 1e-6) << name;
    EXPECT_NEAR(b.v[0], cx - h, 1e-4) << name;
    EXPECT_NEAR(b.v[1], cx + h, 1e-4) << name;
    EXPECT_NEAR(b.v[4], cz - h, 1e-4) << name;
    EXPECT_NEAR(b.v[5], cz + h, 1e-4) << name;
  }
  // The closed forms with y up: s, and q / 2.
  float Scale() const {
    const float m = std::max({model_[1] - model_[0], model_[3] - model_[2], model_[5] - model_[4]});
    return std::max(m * 0.0001f, 0.00001f);
  }
  float Half() const {
    const float hz = std::max(model_[1] - model_[0], model_[5] - model_[4]), v = model_[3] - model_[2];
    return (hz + std::max(hz, v)) / 2;
  }
  Session session_;
  SessionView *view_ = nullptr;
  float model_[6] = {};
};

TEST_F(DropSceneryBuild, SkyShadowCatchersBelowTheModelOnEitherThread) {
  for (int thread : {0, 1}) {
    SCOPED_TRACE(thread);
    const int views = SessionViews(session_);
    DropScenery *made = view_->CreateDropScenery(1, 15, 3, 0.5f, 1.0f, 0, 0, thread);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(SessionViews(session_), views) << "the temporary view is gone";
    EXPECT_EQ(SessionView::GetActiveSessionView(), view_);
    _KtEntity *scenery = made->GetEntity();
    ExpectQuad(scenery, "SkyCatcher", 20 * Scale(), Half());
    ExpectQuad(scenery, "LightCatcher", 40 * Scale(), Half());
    EXPECT_EQ(made->HasSkyShadow(), 1);
    ASSERT_NE(Named(scenery, "LightCatcher", KI_ENTITY_TYPE_MATERIAL), nullptr);
    ASSERT_NE(Named(scenery, "ShadowCatcher", 0), nullptr);
    ASSERT_NE(Named(scenery, "ReflectionCatcher", 0), nullptr);
    KtImage *shadow = SkyShadowImage(scenery);
    ASSERT_NE(shadow, nullptr);
    ASSERT_EQ(KiImageGetWidth(shadow), 24u);  // 32 x 3 rendered, a quarter kept
    ASSERT_EQ(KiImageGetHeight(shadow), 24u);
    // The edges fade to white; the image is shown through the display's
    // gamma twice: its own gamma the display's, the second in its pixels
    // (what a file keeps, and a reader gives back).
    EXPECT_EQ(KiImageGetPixel24(shadow, 0, 0) & 0xFF, 255u);
    EXPECT_NEAR(KiImageGetGamma(shadow), 2.2, 1e-6);
    delete made;
  }
}

TEST_F(DropSceneryBuild, WithoutTheSkyShadowOnlyTheLightCatcherAndNoPreRender) {
  DropScenery *made = view_->CreateDropScenery(0, 15, 80, 0.5f, 2.0f, 1, 0, 0);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(Named(made->GetEntity(), "SkyCatcher", 0), nullptr);
  EXPECT_EQ(made->HasSkyShadow(), 0);
  ExpectQuad(made->GetEntity(), "LightCatcher", 40 * Scale(), 2 * Half());
  delete made;
}

TEST_F(DropSceneryBuild, ADeferredRequestBuildsNothing) {
  EXPECT_EQ(view_->CreateDropScenery(1, 15, 3, 0.5f, 1.0f, 0, 1, 0), nullptr);
  EXPECT_EQ(SessionViews(session_), 1);
}

TEST_F(DropSceneryBuild, AnInterruptedPreRenderBuildsNothingAndLeavesTheSessionAsItWas) {
  KtData phases{}, handler{}, after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_RENDER_PHASES, &phases), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &handler), 0u);
  KtData interrupting{};
  interrupting.type = KI_TYPE_FUNC;
  interrupting.value.func = reinterpret_cast<KtFunc>(&Interrupting);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &interrupting), 0u);
  for (int thread : {0, 1}) {
    SCOPED_TRACE(thread);
    DropScenery *made = view_->CreateDropScenery(1, 15, 3, 0.5f, 1.0f, 0, 0, thread);
    EXPECT_EQ(made, nullptr);
    delete made;
    EXPECT_EQ(SessionViews(session_), 1);
    EXPECT_EQ(SessionView::GetActiveSessionView(), view_);
    ASSERT_EQ(KiControlGet(KI_CONTROL_SESMAN_RENDER_PHASES, &after), 0u);
    EXPECT_EQ(after.value.n32, phases.value.n32);
  }
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_NOTIFY_HANDLER, &handler), 0u);
  // Uninterrupted, the same request builds.
  DropScenery *made = view_->CreateDropScenery(1, 15, 3, 0.5f, 1.0f, 0, 0, 1);
  EXPECT_NE(made, nullptr);
  delete made;
}

}  // namespace
}  // namespace velum_test
