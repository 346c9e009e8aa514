// Controllers on a real "rendering controller" entity whose GI, tone-map
// and render controls hold the engine's "bounce and gather", "auto and
// brighten up" and "render controller": every chain's writes are read back
// by argument number from the sub-shader entity the chain ends at.
#include <gtest/gtest.h>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/geometry_ids.h"
#include "ki/shader.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_controller.h"
#include "velum/vl_session.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum_test {
namespace {

using namespace velum;
using namespace velum::st;

// Builds a tree of interface entities under one "rendering controller" root, hands it to a
// ControllerImpl, and reads the sub-shader entities directly, so a setter is checked by what it
// stored and not only through the matching getter.
class ControllerTest : public SessionLayerTest {
 protected:
  // A control-interface entity of the interface shader.
  static _KtEntity *Control(const char *shader) {
    // One string serves as both the entity's name and the interface shader to create, so it must
    // be a name the engine has registered.
    _KtEntity *e = KiEntityCreateControlInterface(shader, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, shader));
    EXPECT_NE(e, nullptr) << shader;
    return e;
  }
  // The link is written as a KI_TYPE_SHADER cell although the value held is an entity.
  static void Hold(_KtEntity *owner, KtNat32 argument, _KtEntity *held) {
    EXPECT_EQ(Write(owner, argument, kv_cell_pointer(KI_TYPE_SHADER, held)), 0u) << argument;
  }
  // A controller whose controls hold the given interfaces (false: left empty),
  // the render controller's standard style a photorealistic one.
  static _KtEntity *Make(bool gi = true, bool tone = true, bool render = true) {
    // Each flag set to false leaves its argument on the root unwritten, which is how the
    // empty-chain test gets a chain that stops at its first link.
    _KtEntity *root = Control("rendering controller");
    if (gi) Hold(root, kControllerGi, Control("bounce and gather"));
    if (tone) Hold(root, kControllerTone, Control("auto and brighten up"));
    if (render) {
      _KtEntity *styles = Control("render controller");
      Hold(styles, kRenderStandard,
           KiEntityCreateRenderStyle("photo", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "photorealistic")));
      Hold(root, kControllerRender, styles);
    }
    return root;
  }
  // Returns null after recording a failure if the link can't be followed, so callers check the
  // result before reading through it.
  static _KtEntity *Sub(Controller &c, KtNat32 argument) {
    _KtEntity *sub = nullptr;
    EXPECT_EQ(SubShader(c.GetEntity(), argument, &sub), 0u) << argument;
    return sub;
  }
  // Takes the f32 member whatever type the cell has, so it suits float arguments only.
  static float Float(_KtEntity *e, KtNat32 argument) {
    KtData cell{};
    EXPECT_EQ(Read(e, argument, &cell), 0u) << argument;
    return cell.value.f32;
  }
  static void SetUnitScale(float scale) {
    KtData cell = kv_cell_float(scale);
    ASSERT_FALSE(KI_FAILED(KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &cell)));
  }
};

TEST_F(ControllerTest, ModelHintsWriteTheirSizesInBaseUnits) {
  ControllerImpl controller(Make());
  _KtEntity *gi = Sub(controller, kControllerGi);
  ASSERT_NE(gi, nullptr);
  const struct {
    int hint;
    float model, detail, scale;
    int inUnits;
    float wantModel, wantDetail;
  } cases[] = {
      {2, 0, 0, 1, 0, 15, 0.15f},         {0, 0, 0, 0.001f, 1, 100000, 1000},
      {4, 3, 0, 0.01f, 1, 300, 3},        {5, 0, 0, 1, 0, 0.5f, 0.005f},
      {9, 0, 0, 1, 0, 5, 0.05f},          {1, 7, 0.25f, 0.5f, 0, 7, 0.25f},
      {1, 0, 2, 0.5f, 1, 60, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hint);
    SetUnitScale(c.scale);
    ASSERT_EQ(controller.SetModelHint(Controller::ModelHint(c.hint), c.model, c.detail, c.inUnits), 0u);
    // The tolerance is relative because the expected sizes run from 0.005 to 100000.
    EXPECT_NEAR(Float(gi, kGiModelSize), c.wantModel, c.wantModel * 1e-5);
    EXPECT_NEAR(Float(gi, kGiDetailSize), c.wantDetail, c.wantDetail * 1e-5);
    float model = 0, detail = 0;
    // Asking for units multiplies the stored sizes by the scale again, so 300 at scale 0.01 reads
    // back as 3, even in the cases that were set without units.
    ASSERT_EQ(controller.GetModelHint(&model, &detail, 1), 0u);
    EXPECT_NEAR(model, c.wantModel * c.scale, c.wantModel * c.scale * 1e-5);
    EXPECT_NEAR(detail, c.wantDetail * c.scale, c.wantDetail * c.scale * 1e-5);
  }
  // The scale is set through KiControlSet and not on the controller, so it does not go away with
  // it and is put back to 1 here.
  SetUnitScale(1);
}

TEST_F(ControllerTest, AccuracyAndToneChainsReadBack) {
  ControllerImpl controller(Make());
  _KtEntity *gi = Sub(controller, kControllerGi), *tone = Sub(controller, kControllerTone);
  ASSERT_NE(gi, nullptr);
  ASSERT_NE(tone, nullptr);
  for (unsigned accuracy : {0u, 5u, 9u}) {
    SCOPED_TRACE(accuracy);
    EXPECT_EQ(controller.SetLightingAccuracy(accuracy, 1), 0u);
    KtData cell{};
    ASSERT_EQ(Read(gi, kGiLightingAccuracy, &cell), 0u);
    // Accuracy 0 is stored as 1; the other values tried are stored unchanged.
    EXPECT_EQ(cell.value.n32, accuracy ? accuracy : 1u);
  }
  // The 0 to 1 input maps to -10 to 10 as (given - 0.5) * 20, so 0.75 stores 5. Contrast is given
  // 1 - 0.75 = 0.25 and stores -5, the exact negative.
  const struct {
    float given, stored;
  } tones[] = {{0.5f, 0}, {0, -10}, {1, 10}, {0.75f, 5}};
  for (const auto &t : tones) {
    EXPECT_EQ(controller.SetBrightnessContrast(t.given, 1 - t.given), 0u);
    EXPECT_FLOAT_EQ(Float(tone, kToneBrightness), t.stored);
    EXPECT_FLOAT_EQ(Float(tone, kToneContrast), -t.stored);
  }
  // The render controller's standard style is no accuracy style: nothing to set.
  EXPECT_NE(Sub(controller, kControllerRender), nullptr);
  // A style that is present but of another kind counts as success, whereas a missing render link
  // answers VL_INVALID, as the empty-chain test shows.
  EXPECT_EQ(controller.SetMaterialAccuracy(2), 0u);
  // Without a final-gather controller under the GI the ambient-occlusion chain ends early.
  float value = -1, colour[3] = {};
  EXPECT_EQ(controller.GetAmbientOcclusionControls(&value, colour), VL_INVALID);
  EXPECT_EQ(controller.SetAmbientOcclusionControls(0.5f, colour), VL_INVALID);
  // The failed read leaves the caller's value as it was.
  EXPECT_EQ(value, -1.0f);
}

// With one holding an ambient occlusion, the chain reaches its value and colour.
TEST_F(ControllerTest, TheAmbientOcclusionChainEndsAtTheFinalGathersOcclusion) {
  ControllerImpl controller(Make());
  _KtEntity *gi = Sub(controller, kControllerGi);
  ASSERT_NE(gi, nullptr);
  _KtEntity *gather = Control("final gather controller");
  ASSERT_NE(gather, nullptr);
  Hold(gather, kFinalGatherOcclusion, Control("ambient occlusion"));
  Hold(gi, kGiFinalGather, gather);
  const float colour[3] = {0.25f, 0.5f, 0.75f};
  EXPECT_EQ(controller.SetAmbientOcclusionControls(0.4f, const_cast<float *>(colour)), 0u);
  float value = -1, back[3] = {};
  EXPECT_EQ(controller.GetAmbientOcclusionControls(&value, back), 0u);
  EXPECT_FLOAT_EQ(value, 0.4f);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(back[i], colour[i]) << i;
  // Walks the three links from the root independently of the getter, so the value is shown to sit
  // on the occlusion entity itself.
  _KtEntity *occlusion = Follow(controller.GetEntity(), {kControllerGi, kGiFinalGather, kFinalGatherOcclusion});
  ASSERT_NE(occlusion, nullptr);
  EXPECT_FLOAT_EQ(Float(occlusion, kOcclusionValue), 0.4f);
}

// A view that counts its cache resets.
class CountingView : public SessionViewImpl {
 public:
  CountingView() : SessionViewImpl(nullptr) {}
  // The comma expression counts the call and then yields VL_OK.
  KtStatus ResetCaches() override { return ++resets, VL_OK; }
  int resets = 0;
};

TEST_F(ControllerTest, ANewLightingAccuracyResetsTheActiveViewsCachesUnlessAskedNot) {
  ControllerImpl controller(Make());
  CountingView view;
  SessionView::SetActiveSessionView(&view);
  // A second argument of 1 keeps the caches; 0 resets them. Accuracy 4 is passed in both calls, so
  // the reset does not depend on the value changing.
  EXPECT_EQ(controller.SetLightingAccuracy(4, 1), 0u);
  EXPECT_EQ(view.resets, 0);
  EXPECT_EQ(controller.SetLightingAccuracy(4, 0), 0u);
  EXPECT_EQ(view.resets, 1);
  // The active view is a pointer to a local object, so it must be cleared before the test returns.
  SessionView::SetActiveSessionView(nullptr);
  EXPECT_EQ(controller.SetLightingAccuracy(4, 0), 0u);  // no active view: nothing to reset
  EXPECT_EQ(view.resets, 1);
}

TEST_F(ControllerTest, AnEmptyLinkEndsEveryChainItStarts) {
  ControllerImpl empty(Make(false, false, false));
  float model = -1, detail = -1;
  EXPECT_EQ(empty.SetModelHint(Controller::kHint2, 0, 0, 0), VL_INVALID);
  EXPECT_EQ(empty.GetModelHint(&model, &detail, 0), VL_INVALID);
  EXPECT_EQ(model, -1.0f);
  EXPECT_EQ(empty.SetLightingAccuracy(3, 1), VL_INVALID);
  EXPECT_EQ(empty.SetBrightnessContrast(0.5f, 0.5f), VL_INVALID);
  EXPECT_EQ(empty.SetMaterialAccuracy(1), VL_INVALID);
  // With no entity at all the chain cannot start, and VL_INVALID comes back even when the output
  // pointers are null.
  ControllerImpl none(nullptr);
  EXPECT_EQ(none.SetBrightnessContrast(0.5f, 0.5f), VL_INVALID);
  EXPECT_EQ(none.GetAmbientOcclusionControls(nullptr, nullptr), VL_INVALID);
  EXPECT_EQ(none.SetMaterialAccuracy(1), VL_INVALID);
}

}  // namespace
}  // namespace velum_test
