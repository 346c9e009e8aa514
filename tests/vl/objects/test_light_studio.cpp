// Light studios, foregrounds and environments on real engine entities: the
// intensity scale as the studio's variable holds it (below 0.01 it keeps
// 0), a light found only among the studio's own light children, the
// foreground kind, and the entity leaving its parent with the wrapper.
#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/interfaces.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_foreground.h"
#include "velum/vl_light.h"
#include "velum/vl_light_studio.h"

namespace velum_test {
namespace {

using namespace velum;

class LightStudioTest : public SessionLayerTest {
 protected:
  static _KtEntity *Studio(const char *name) {
    return KiEntityCreateLightStudio(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  }
  static _KtEntity *PointLight(const char *name) {
    return KiEntityCreateLight(name, KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point"));
  }
  static void Place(_KtEntity *parent, _KtEntity *child) {
    ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  }
  static KtInt32 Children(_KtEntity *parent) {
    KtEntityRef list = nullptr;
    const KtInt32 n = KiEntityGetChildren(parent, nullptr, 0, &list);
    if (list) KiEntityRefDestroy(list);
    return n;
  }
  static double Scale(_KtEntity *studio) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_INTENSITY, &cell), 0u);
    return cell.value.f64;
  }
};

TEST_F(LightStudioTest, TheIntensityScaleIsTheStudiosOwnAndSmallScalesKeepZero) {
  KeyLightStudioImpl key(Studio("key"));
  ASSERT_NE(key.GetEntity(), nullptr);
  const struct {
    float set;
    double kept;
  } scales[] = {{2.5f, 2.5}, {0.01f, 0.01}, {0.005f, 0.0}, {0.0f, 0.0}};
  for (const auto &s : scales) {
    EXPECT_EQ(key.SetIntensityScale(s.set), 0u) << s.set;
    EXPECT_NEAR(Scale(key.GetEntity()), s.kept, 1e-7) << s.set;
  }
  AmbientLightStudioImpl none(nullptr);
  EXPECT_EQ(none.SetIntensityScale(1.0f), VL_INVALID);
}

TEST_F(LightStudioTest, ALightIsContainedOnlyAsALightChildOfTheStudio) {
  FillLightStudioImpl fill(Studio("fill"));
  LightImpl inside(PointLight("inside")), outside(PointLight("outside")), empty(nullptr);
  Place(fill.GetEntity(), inside.GetEntity());
  EXPECT_EQ(fill.ContainsLight(&inside), 1);
  EXPECT_EQ(fill.ContainsLight(&outside), 0);
  EXPECT_EQ(fill.ContainsLight(&empty), 0);
  EXPECT_EQ(fill.ContainsLight(nullptr), 0);
  // A light two levels down is the inner studio's, not this one's.
  _KtEntity *inner = Studio("inner");
  Place(fill.GetEntity(), inner);
  Place(inner, outside.GetEntity());
  EXPECT_EQ(fill.ContainsLight(&outside), 0);
  KeyLightStudioImpl innerStudio(inner);
  EXPECT_EQ(innerStudio.ContainsLight(&outside), 1);
  outside._SetEntity(nullptr);  // the inner studio's wrapper destroys it with the studio
  innerStudio._SetEntity(nullptr);
  inside._SetEntity(nullptr);   // destroyed with the fill studio
  LightStudio *plain = new AmbientLightStudioImpl(nullptr);
  EXPECT_EQ(plain->ContainsLight(&empty), 0);
  delete plain;
}

TEST_F(LightStudioTest, ForegroundsNameTheirKindAndWrappersTakeTheirEntitiesAlong) {
  _KtEntity *folder = KiEntityCreateDirectory("Foregrounds", 0);
  ASSERT_NE(folder, nullptr);
  Foreground *fog = new ForegroundImpl(KiEntityCreateForeground("fog", KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none")));
  ASSERT_NE(fog->GetEntity(), nullptr);
  EXPECT_EQ(fog->GetType(), 1);
  Place(folder, fog->GetEntity());
  Environment *surround =
      new EnvironmentImpl(KiEntityCreateEnvironment("surround", KiInterfaceCreate("infinite cube map")));
  ASSERT_NE(surround->GetEntity(), nullptr);
  Place(folder, surround->GetEntity());
  EXPECT_EQ(Children(folder), 2);
  delete fog;
  EXPECT_EQ(Children(folder), 1);
  delete surround;
  EXPECT_EQ(Children(folder), 0);
  delete new EnvironmentImpl(nullptr);  // touches nothing
  EXPECT_EQ(KiEntityDestroy(folder), 0u);
}

}  // namespace
}  // namespace velum_test
