// The main job's scene over the whole engine (started once a suite) with
// its own lights taken away, for the Cobalt tests that light it with
// lights of their own and trace it into a picture: what a test makes is
// held here and goes after it (its shaders newest first, then its
// primitives, then whatever the test's ReleaseMore adds), the scene last.
#ifndef VELUM_TESTS_COBALT_FIRST_IMAGE_LIGHTS_H
#define VELUM_TESTS_COBALT_FIRST_IMAGE_LIGHTS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "example_start.h"
#include "first_image_scene.h"
#include "ki/shading.h"
#include "support/sanitizers.h"
#include "traced_picture.h"

namespace cobalt_test {

class FirstImageLights : public ::testing::Test {
 protected:
  static void StartEngine(const char *program) { ASSERT_EQ(velum_example::Start(program), 0); }
  static void TearDownTestSuite() { EXPECT_EQ(KiSystemTerminate(), 0u); }

  void SetUp() override {
    const char *step = "";
    ASSERT_EQ(first_image_scene::Build(kWidth, kHeight, scene_, &step), 0u) << step;
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(scene_.lights, 1);
    scene_.lights = nullptr;
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    if (scene_.lights) KiShaderReferenceDestroy(scene_.lights, 0);
    scene_.lights = nullptr;
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) KiShaderDestroy(*it);
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    ReleaseMore();
    first_image_scene::Release(scene_);
  }
  virtual void ReleaseMore() {}

  // A shader of the class with these arguments, held for the test.
  KtShader Make(KtNat32 class_id, const char *name, std::initializer_list<std::pair<const char *, KtData>> args) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    for (const auto &a : args) EXPECT_EQ(KiShaderSetArg(s, a.first, &a.second), 0u) << a.first;
    held_.push_back(s);
    return s;
  }
  // The scene lit by these lights alone (a null second one left out).
  void Light(KtShader light, KtShader other = nullptr) {
    KtShader both[2] = {light, other};
    scene_.lights = KiShaderListCreate(other ? 2 : 1, both);
    ASSERT_EQ(KiLightListSet(scene_.lights), 0u);
  }

  static constexpr KtNat32 kShrink = VELUM_TEST_ASAN || VELUM_TEST_TSAN ? 2 : 1;
  static constexpr KtNat32 kWidth = 160 / kShrink, kHeight = 120 / kShrink;
  first_image_scene::Scene scene_;
  std::vector<KtShader> held_;
  std::vector<KtPrim> prims_;
};

}  // namespace cobalt_test

#endif
