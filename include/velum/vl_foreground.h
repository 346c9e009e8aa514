// C++ only. A foreground entity (drawn in front of the scene) and an
// environment entity (the surrounding the scene reflects); their settings
// live in the engine entities, these classes only name the kind.
#ifndef VELUM_VL_FOREGROUND_H
#define VELUM_VL_FOREGROUND_H

#include "velum/vl_base.h"

namespace velum {

class VL_API Foreground : public Entity {
 public:
  explicit Foreground(_KtEntity *entity) noexcept : Entity(entity) {}
  ~Foreground() override;
  // Slot 5: 1 for a plain foreground (the depth-cue kind answers 0).
  virtual int GetType();
};

class VL_API ForegroundImpl : public Foreground {
 public:
  using Foreground::Foreground;
  ~ForegroundImpl() override;
};

// Fades the colour towards a background colour between a near and a far
// distance. Every call answers VL_INVALID without an entity.
class VL_API DepthCueForeground : public Foreground {
 public:
  using Foreground::Foreground;
  ~DepthCueForeground() override;
  int GetType() override;  // 0
  // The colour calls answer their engine status with VL_INVALID set, as
  // front ends expect: never 0, also when the colour was written or read.
  virtual KtStatus SetBackgroundColour(float *colour) = 0;
  virtual KtStatus GetBackgroundColour(float *colour) = 0;
  // The OR of both writes.
  virtual KtStatus SetClipping(float nearDistance, float farDistance) = 0;
  // The OR of both reads; `near` gets its value when its read took, `far`
  // only when both took. Null outputs are skipped.
  virtual KtStatus GetClipping(float *nearDistance, float *farDistance) = 0;
};
class VL_API DepthCueForegroundImpl : public DepthCueForeground {
 public:
  using DepthCueForeground::DepthCueForeground;
  ~DepthCueForegroundImpl() override;
  KtStatus SetBackgroundColour(float *colour) noexcept override;
  KtStatus GetBackgroundColour(float *colour) noexcept override;
  KtStatus SetClipping(float nearDistance, float farDistance) noexcept override;
  KtStatus GetClipping(float *nearDistance, float *farDistance) noexcept override;
};

class VL_API Environment : public Entity {
 public:
  explicit Environment(_KtEntity *entity) noexcept : Entity(entity) {}
  ~Environment() override;
};

class VL_API EnvironmentImpl : public Environment {
 public:
  using Environment::Environment;
  ~EnvironmentImpl() override;
};

}  // namespace velum

#endif
