// Entities a scene's shader publishes as its parts (a light studio, a
// background), made the way the scene tests and the session-view tests
// need them: each entity's shader names the entity, so a scene holding it
// reports it among its parts. Header only; the engine must be up with the
// shader table loaded.
#ifndef VELUM_TEST_SCENE_PARTS_H
#define VELUM_TEST_SCENE_PARTS_H

#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/shader.h"

namespace velum_test {

// An entity whose shader names it, as the scene's shader publishes it.
inline KtEntity ServedEntity(KtEntity (*create)(const char *, KtShader), const char *name, KtShader shader) {
  KtEntity e = shader ? create(name, shader) : nullptr;
  EXPECT_NE(e, nullptr) << name;
  if (e) {
    EXPECT_EQ(KvShaderSetEntity(shader, e), 0u);
  }
  return e;
}
inline KtEntity SceneStudio() {
  return ServedEntity(KiEntityCreateLightStudio, "studio", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
}
inline KtEntity SceneBackground() {
  return ServedEntity(KiEntityCreateBackground, "backdrop", KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain"));
}

}  // namespace velum_test

#endif
