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
