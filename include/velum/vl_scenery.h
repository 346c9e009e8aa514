// C++ only. Sceneries, and the drop scenery a session view builds under
// the model to catch its shadows and reflections on an invisible ground.
// The drop scenery's switches find their catchers below the scenery by
// name ("SkyCatcher", "LightCatcher", "ShadowCatcher", "ReflectionCatcher")
// and do nothing when one they need is missing. The light catcher is
// hidden exactly when neither the sun shadow nor the reflection is on.
#ifndef VELUM_VL_SCENERY_H
#define VELUM_VL_SCENERY_H

#include "velum/vl_base.h"

namespace velum {

class Material;
class SceneryImpl;

class VL_API Scenery : public Entity {
 public:
  explicit Scenery(_KtEntity *entity) noexcept : Entity(entity) {}
  ~Scenery() override;
  // Places a new reference to the material's entity under every child of
  // the scenery's entity. Answers VL_FAIL always, as front ends expect
  // (also when the scenery or the material has no entity).
  int SetMaterial(Material *material) noexcept;
  // A copy of the scenery's entity, wrapped; owned by the caller. Null
  // without an entity or when the copy is refused.
  Scenery *CopyScenery() noexcept;
};
class VL_API SceneryImpl : public Scenery {
 public:
  using Scenery::Scenery;
  ~SceneryImpl() override;
};

class DropSceneryImpl;

class VL_API DropScenery : public Scenery {
 public:
  explicit DropScenery(_KtEntity *entity) noexcept : Scenery(entity) {}
  ~DropScenery() override;

  void EnableSkyShadow(int on) noexcept;
  int HasSkyShadow() noexcept;
  void SetDropReflectionBlur(float blur) noexcept;
  void SetDropReflectionBrightness(float brightness) noexcept;
  void SetDropSunLightBrightness(float brightness) noexcept;
  void EnableReflection(int on) noexcept;
  void EnableSunShadow(int on) noexcept;
  // A copy of the scenery's entity, wrapped; owned by the caller. Null without an entity.
  DropSceneryImpl *CopyScenery() noexcept;
};

class VL_API DropSceneryImpl : public DropScenery {
 public:
  using DropScenery::DropScenery;
  ~DropSceneryImpl() override;
};

}  // namespace velum

#endif
