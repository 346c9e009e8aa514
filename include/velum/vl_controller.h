// C++ only. A controller: the render controller of a session view, a
// control-interface entity whose sub-shaders hold the settings that are
// neither per material nor per light (ambient occlusion, brightness and
// contrast, the model-size hint, the lighting and material accuracies).
#ifndef VELUM_VL_CONTROLLER_H
#define VELUM_VL_CONTROLLER_H

#include "velum/vl_base.h"

namespace velum {

class VL_API Controller : public Entity {
 public:
  // The model's expected size: 0 largest (100 base units) to 5 smallest (0.5).
  enum ModelHint : int { kHint0 = 0, kHint1, kHint2, kHint3, kHint4, kHint5 };

  explicit Controller(_KtEntity *entity) noexcept : Entity(entity) {}
  ~Controller() override;
  // Each answers VL_INVALID without an entity or when a link of its chain
  // cannot be read or holds nothing.
  KtStatus GetAmbientOcclusionControls(float *value, float *colour) noexcept;
  KtStatus SetAmbientOcclusionControls(float value, float *colour) noexcept;
  // 0..1 each, stored as -10..10.
  KtStatus SetBrightnessContrast(float brightness, float contrast) noexcept;
  KtStatus GetModelHint(float *modelSize, float *detailSize, int inUnits) noexcept;
  // Sizes of 0 take the hint's default model size and 1 % of it as detail.
  KtStatus SetModelHint(ModelHint hint, float modelSize, float detailSize, int inUnits) noexcept;
  // Steps the accuracy through 1..8 first, then sets it (0 counts as 1);
  // without `noReset` the active session view's caches are reset.
  KtStatus SetLightingAccuracy(unsigned accuracy, int noReset) noexcept;
  // 0 when the accuracy shader is none the controller knows.
  KtStatus SetMaterialAccuracy(float accuracy) noexcept;
};

class VL_API ControllerImpl : public Controller {
 public:
  using Controller::Controller;
  ~ControllerImpl() override;
};

}  // namespace velum

#endif
