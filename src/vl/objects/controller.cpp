/*
** Controllers: settings reached through chains of sub-shaders from the
** controller entity, each read and written by shader-table number. A link
** that cannot be read or holds nothing ends the chain with VL_INVALID and
** nothing written.
*/
#include "velum/vl_controller.h"

#include <initializer_list>

#include "ki/control.h"
#include "ki/geometry_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_session.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

using namespace st;

// Returns 0 when the read fails, so a caller that has to tell a real 0 from a failure must look at
// the status.
float ReadFloat(_KtEntity *entity, KtNat32 argument, KtStatus *status) noexcept {
  KtData cell{};
  *status = Read(entity, argument, &cell);
  return *status == VL_OK ? cell.value.f32 : 0.0f;
}

// The default model size of each hint, in base units.
float HintSize(int hint) noexcept {
  constexpr float kSizes[] = {100, 30, 15, 5, 2.5f, 0.5f};
  // The bounds test keeps a hint outside the table from reading past it; such a hint gets 5, the
  // same size as hint 3.
  return hint >= 0 && hint < 6 ? kSizes[hint] : 5.0f;
}

}  // namespace

Controller::~Controller() = default;
ControllerImpl::~ControllerImpl() = default;

KtStatus Controller::GetAmbientOcclusionControls(float *value, float *colour) noexcept {
  _KtEntity *occlusion = Follow(mEntity, {kControllerGi, kGiFinalGather, kFinalGatherOcclusion});
  if (!occlusion) return VL_INVALID;
  KtStatus status = VL_OK;
  if (value) *value = ReadFloat(occlusion, kOcclusionValue, &status);
  KtData cell{};
  status = Read(occlusion, kOcclusionColour, &cell);
  // The triple is copied only after a good read, so on failure the caller's three floats keep what
  // they held.
  if (colour && status == VL_OK) CopyTriple(cell, colour);
  return status;
}

KtStatus Controller::SetAmbientOcclusionControls(float value, float *colour) noexcept {
  _KtEntity *occlusion = Follow(mEntity, {kControllerGi, kGiFinalGather, kFinalGatherOcclusion});
  if (!occlusion) return VL_INVALID;
  KtStatus status = Write(occlusion, kOcclusionValue, kv_cell_float(value));
  // A null colour leaves the stored colour alone and changes just the value.
  if (colour) status = Write(occlusion, kOcclusionColour, Colour(colour));
  return status;
}

KtStatus Controller::SetBrightnessContrast(float brightness, float contrast) noexcept {
  _KtEntity *tone = Follow(mEntity, {kControllerTone});
  if (!tone) return VL_INVALID;
  // Maps 0..1 onto -10..10 with 0.5 as neutral: 0.5 gives 0 and 0.75 gives 5. Nothing is clamped,
  // so inputs outside 0..1 land outside that range. The | does not short-circuit, so both writes
  // are made even if one fails.
  return Write(tone, kToneBrightness, kv_cell_float(20 * brightness - 10)) |
         Write(tone, kToneContrast, kv_cell_float(20 * contrast - 10));
}

KtStatus Controller::GetModelHint(float *modelSize, float *detailSize, int inUnits) noexcept {
  _KtEntity *gi = Follow(mEntity, {kControllerGi});
  if (!gi) return VL_INVALID;
  // Stored sizes are multiplied by the unit scale on the way out, the inverse of the division in
  // SetModelHint, so a size set and read with the same inUnits comes back unchanged apart from
  // rounding.
  const float scale = inUnits ? UnitScale() : 1.0f;
  KtStatus model = VL_OK, detail = VL_OK;
  const float m = ReadFloat(gi, kGiModelSize, &model), d = ReadFloat(gi, kGiDetailSize, &detail);
  if (modelSize) *modelSize = m * scale;
  if (detailSize) *detailSize = d * scale;
  return model | detail;
}

KtStatus Controller::SetModelHint(ModelHint hint, float modelSize, float detailSize, int inUnits) noexcept {
  _KtEntity *gi = Follow(mEntity, {kControllerGi});
  if (!gi) return VL_INVALID;
  const float scale = UnitScale();
  // A size of 0 means "use the hint"; otherwise the hint is ignored. Table sizes are divided by
  // the scale whatever inUnits says. With a scale of 10, hint 0 and size 0 store 100 / 10 = 10.
  const float model = modelSize != 0 ? (inUnits ? modelSize / scale : modelSize) : HintSize(hint) / scale;
  // The default detail is one percent of the model size just worked out, which is already in
  // stored units and so is not scaled again: a model of 10 gives 0.1.
  const float detail = detailSize != 0 ? (inUnits ? detailSize / scale : detailSize) : model * 0.01f;
  return Write(gi, kGiModelSize, kv_cell_float(model)) | Write(gi, kGiDetailSize, kv_cell_float(detail));
}

KtStatus Controller::SetLightingAccuracy(unsigned accuracy, int noReset) noexcept {
  _KtEntity *gi = Follow(mEntity, {kControllerGi});
  if (!gi) return VL_INVALID;
  // Stepping through every level first moves the controller's curves the way a slider does.
  for (KtNat32 level = 1; level <= 8; ++level) Write(gi, kGiLightingAccuracy, kv_cell_nat32(level));
  // The loop leaves level 8 behind, so this write sets the level asked for, and its status is the
  // one returned. Zero is raised to 1; values above 8 go through as they are.
  const KtStatus status = Write(gi, kGiLightingAccuracy, kv_cell_nat32(accuracy ? accuracy : 1));
  // The caches hold lighting worked out at the old accuracy.
  if (!noReset)
    if (SessionView *view = SessionView::GetActiveSessionView()) view->ResetCaches();
  return status;
}

// The argument to write depends on which shader the render style has installed, so the index is
// read first. A style that is none of the three handled here is left alone and reports VL_OK.
KtStatus Controller::SetMaterialAccuracy(float accuracy) noexcept {
  _KtEntity *style = Follow(mEntity, {kControllerRender, kRenderStandard});
  if (!style) return VL_INVALID;
  KtNat32 index = 0;
  if (ReadIndex(style, &index) != VL_OK) return VL_OK;
  if (index == kAccuracyStyle) return Write(style, kAccuracyStyleAccuracy, kv_cell_float(accuracy));
  // This shader takes a quarter of the value: an accuracy of 2 is stored as 0.5.
  if (index == kQuarterAccuracyStyle) return Write(style, kQuarterAccuracy, kv_cell_float(accuracy * 0.25f));
  // From here on the style is the layered one, whose two layers are sub-shaders handled one after
  // the other.
  if (index != kLayeredStyle) return VL_OK;
  auto layer = [&](KtNat32 argument, KtStatus *status) -> _KtEntity * {
    _KtEntity *found = nullptr;
    *status = SubShader(style, argument, &found);
    return *status == VL_OK ? found : nullptr;
  };
  KtStatus read = VL_OK, result = VL_OK;
  _KtEntity *first = layer(kLayeredFirst, &read);
  if (read != VL_OK || !first) {
    // A missing first layer is remembered rather than returned, so the second layer still gets its
    // accuracy.
    result = VL_INVALID;
  } else {
    KtNat32 firstIndex = 0;
    // A first layer with another shader has no such argument to write and counts as success.
    result = ReadIndex(first, &firstIndex) == VL_OK && firstIndex == kAccuracyStyle
                 ? Write(first, kAccuracyStyleAccuracy, kv_cell_float(accuracy))
                 : VL_OK;
  }
  _KtEntity *second = layer(kLayeredSecond, &read);
  // Without a second layer the outcome of the first one stands.
  if (read != VL_OK || !second) return result;
  KtNat32 secondIndex = 0;
  if (ReadIndex(second, &secondIndex) != VL_OK || secondIndex != kAccuracyStyle) return VL_OK;
  return result | Write(second, kAccuracyStyleAccuracy, kv_cell_float(accuracy));
}

}  // namespace velum
