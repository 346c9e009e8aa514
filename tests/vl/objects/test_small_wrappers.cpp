// Texture spaces from the creators, the depth-cue foreground and the
// scenery's material on real entities of the project's shader table. Every
// value written is read back by argument number and checked against the
// argument found by its name under the entity's own shader in the table,
// so a number naming another argument, a wrong cell type or a swapped
// pair of points shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_masks.h"
#include "ki/sesman.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/session.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/engine_install.h"
#include "support/shader_table_start.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_foreground.h"
#include "velum/vl_material.h"
#include "velum/vl_scenery.h"
#include "velum/vl_texture_space.h"
#include "vl/internal/shader_args.h"

namespace velum_test {
namespace {

using namespace velum;
using namespace velum::st;

class SmallWrappersTest : public SessionLayerSuite {
 protected:
  // The argument of that name under the entity's shader, by the table's names.
  static KtNat32 ByName(_KtEntity *e, const char *name) {
    KtNat32 index = 0;
    EXPECT_EQ(ReadIndex(e, &index), VL_OK);
    return kv_sn_string_index_get_sub_index(index, name);
  }
  static KtData Get(_KtEntity *e, KtNat32 argument) {
    KtData cell{};
    EXPECT_EQ(Read(e, argument, &cell), VL_OK) << argument;
    return cell;
  }
};

// One argument a creator writes: its name in the shader, the cell type and
// the value (one float, or three).
struct Written {
  const char *name;
  KtNat32 type;
  float v[3];
};

float kP[3] = {1, 2, 3}, kQ[3] = {4, 5, 6}, kR[3] = {0, 0.6f, 0.8f};

TEST_F(SmallWrappersTest, EachCreatorWritesItsShadersArgumentsByNumber) {
  const struct {
    const char *shader;
    std::function<KtStatus(TextureSpace &)> create;
    std::vector<Written> arguments;
  } creators[] = {
      {"auto plane",
       [](TextureSpace &t) { return t.CreateAutoPlane(const_cast<char *>("ap"), 2.5f, 0.5f, kP, kR, 1); },
       {{"scale", KI_TYPE_FLOAT, {2.5f}},
        {"aspect ratio", KI_TYPE_FLOAT, {0.5f}},
        {"origin", KI_TYPE_POINT, {1, 2, 3}},
        {"world up", KI_TYPE_VECTOR, {0, 0.6f, 0.8f}},
        {"local coordinates", KI_TYPE_BOOLEAN, {1}}}},
      {"arbitrary plane",
       [](TextureSpace &t) { return t.CreateArbitraryPlane(const_cast<char *>("pl"), 3, 2, kP, kR, kQ); },
       {{"scale", KI_TYPE_FLOAT, {3}},
        {"aspect ratio", KI_TYPE_FLOAT, {2}},
        {"origin", KI_TYPE_POINT, {1, 2, 3}},
        {"normal vector", KI_TYPE_VECTOR, {0, 0.6f, 0.8f}},
        {"up", KI_TYPE_VECTOR, {4, 5, 6}}}},
      {"local auto axis",
       [](TextureSpace &t) { return t.CreateLocalAutoAxis(const_cast<char *>("ax"), 7); },
       {{"scale", KI_TYPE_FLOAT, {7}}}},
      {"spherical",
       [](TextureSpace &t) { return t.CreateSpherical(const_cast<char *>("sp"), 1.5f, 2.5f, kP, kQ, kR, 9); },
       {{"latitude scale", KI_TYPE_FLOAT, {1.5f}},
        {"longitude scale", KI_TYPE_FLOAT, {2.5f}},
        {"centre point", KI_TYPE_POINT, {1, 2, 3}},
        {"origin", KI_TYPE_POINT, {4, 5, 6}},
        {"axis direction", KI_TYPE_VECTOR, {0, 0.6f, 0.8f}},
        {"radius", KI_TYPE_FLOAT, {9}}}},
      {"cylindrical",
       [](TextureSpace &t) { return t.CreateCylindrical(const_cast<char *>("cy"), 0.25f, 4, kP, kQ, kR, 6); },
       {{"scale around axis", KI_TYPE_FLOAT, {0.25f}},
        {"scale along axis", KI_TYPE_FLOAT, {4}},
        {"centre point", KI_TYPE_POINT, {1, 2, 3}},
        {"origin", KI_TYPE_POINT, {4, 5, 6}},
        {"axis direction", KI_TYPE_VECTOR, {0, 0.6f, 0.8f}},
        {"radius", KI_TYPE_FLOAT, {6}}}},
  };
  for (const auto &c : creators) {
    SCOPED_TRACE(c.shader);
    TextureSpaceImpl space;
    ASSERT_EQ(c.create(space), VL_OK);
    _KtEntity *e = space.GetEntity();
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(KiEntityIsType(e, KI_ENTITY_TYPE_TEXTURE_SPACE));
    KtNat32 index = 0;
    ASSERT_EQ(ReadIndex(e, &index), VL_OK);
    EXPECT_STREQ(kv_sn_shade_get_name(index), c.shader);
    for (const Written &w : c.arguments) {
      SCOPED_TRACE(w.name);
      const KtNat32 argument = ByName(e, w.name);
      ASSERT_NE(argument, 0u);
      const KtData cell = Get(e, argument);
      EXPECT_EQ(cell.type, w.type);
      if (w.type == KI_TYPE_FLOAT) EXPECT_FLOAT_EQ(cell.value.f32, w.v[0]);
      else if (w.type == KI_TYPE_BOOLEAN) EXPECT_EQ(cell.value.n32, KtNat32(w.v[0]));
      else
        for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(cell.value.f[i], w.v[i]) << i;
    }
    // A second creator on the wrapper makes nothing and keeps the first entity.
    EXPECT_EQ(space.CreateSpherical(const_cast<char *>("again"), 1, 1, kP, kQ, kR, 1), VL_INVALID);
    EXPECT_EQ(space.GetEntity(), e);
    ASSERT_EQ(ReadIndex(e, &index), VL_OK);
    EXPECT_STREQ(kv_sn_shade_get_name(index), c.shader);
  }
}

TEST_F(SmallWrappersTest, CreatorsRefuseWhatTheyCannotWrite) {
  TextureSpaceImpl space;
  EXPECT_EQ(space.CreateArbitraryPlane(const_cast<char *>("p"), 1, 1, nullptr, kQ, kR), VL_INVALID);
  EXPECT_EQ(space.CreateCylindrical(const_cast<char *>("c"), 1, 1, kP, nullptr, kR, 1), VL_INVALID);
  EXPECT_EQ(space.CreateAutoPlane(const_cast<char *>("a"), 1, 1, kP, nullptr, 0), VL_INVALID);
  EXPECT_EQ(space.GetEntity(), nullptr) << "a point or vector given as null makes no entity";
  // Once refused, the wrapper can still be made.
  EXPECT_EQ(space.CreateLocalAutoAxis(nullptr, 2), VL_OK);
  EXPECT_NE(space.GetEntity(), nullptr);
}

TEST_F(SmallWrappersTest, TheDepthCueWritesItsDistancesAndAnswersItsColourCallsWithEighteen) {
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "depth cue");
  ASSERT_NE(shader, nullptr);
  DepthCueForegroundImpl cue(KiEntityCreateForeground("cue", shader));
  ASSERT_NE(cue.GetEntity(), nullptr);
  EXPECT_EQ(cue.GetType(), 0);
  _KtEntity *e = cue.GetEntity();

  EXPECT_EQ(cue.SetClipping(2.5f, 40), VL_OK);
  EXPECT_FLOAT_EQ(Get(e, ByName(e, "near")).value.f32, 2.5f);
  EXPECT_FLOAT_EQ(Get(e, ByName(e, "far")).value.f32, 40);
  float nearDistance = -1, farDistance = -1;
  EXPECT_EQ(cue.GetClipping(&nearDistance, &farDistance), VL_OK);
  EXPECT_FLOAT_EQ(nearDistance, 2.5f);
  EXPECT_FLOAT_EQ(farDistance, 40);
  EXPECT_EQ(cue.GetClipping(nullptr, &farDistance), VL_OK) << "a null output is skipped";

  // The colour is written and read although both calls answer 18.
  float colour[3] = {0.2f, 0.4f, 0.6f};
  EXPECT_EQ(cue.SetBackgroundColour(colour), VL_INVALID);
  const KtData written = Get(e, ByName(e, "background colour"));
  EXPECT_EQ(written.type, KI_TYPE_COLOUR);
  EXPECT_FLOAT_EQ(written.value.f[1], 0.4f);
  float read[3] = {};
  EXPECT_EQ(cue.GetBackgroundColour(read), VL_INVALID);
  EXPECT_FLOAT_EQ(read[2], 0.6f);

  DepthCueForegroundImpl none(nullptr);
  EXPECT_EQ(none.SetClipping(1, 2), VL_INVALID);
  EXPECT_EQ(none.GetClipping(&nearDistance, &farDistance), VL_INVALID);
  EXPECT_EQ(none.SetBackgroundColour(colour), VL_INVALID);
  EXPECT_EQ(none.GetBackgroundColour(read), VL_INVALID);
}

// A scenery holds primitive entities, which take a material only through
// the primitive's own association: each reference placed under one is
// refused and destroyed again (a leak under the sanitizer otherwise), and
// the call answers 2 on every path.
TEST_F(SmallWrappersTest, TheSceneryAnswersTwoForItsMaterialAndCopiesItsEntity) {
  _KtEntity *entity = KiEntityCreateScenery("garden", 0);
  ASSERT_NE(entity, nullptr);
  SceneryImpl scenery(entity);
  for (const char *name : {"lawn", "hedge"}) {
    _KtEntity *child = KiEntityCreatePrimitive(name, KI_PRIMITIVE_ENTITY_PREDEFINED,
                                               reinterpret_cast<void *>(uintptr_t{KI_PREDEFINED_SPHERE}));
    ASSERT_EQ(KiEntitySetEntity(entity, child, nullptr, KI_ENTITY_MOVE_ADD), VL_OK);
  }
  MaterialImpl material(KiEntityCreateMaterial("grass", nullptr));
  ASSERT_NE(material.GetEntity(), nullptr);
  EXPECT_EQ(scenery.SetMaterial(&material), VL_FAIL);
  MaterialImpl empty(nullptr);
  EXPECT_EQ(scenery.SetMaterial(&empty), VL_FAIL);
  EXPECT_EQ(scenery.SetMaterial(nullptr), VL_FAIL);

  Scenery *copy = scenery.CopyScenery();
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->GetEntity(), nullptr);
  EXPECT_NE(copy->GetEntity(), entity);
  EXPECT_TRUE(KiEntityIsType(copy->GetEntity(), KI_ENTITY_TYPE_SCENERY));
  KtEntityRef list = nullptr;
  EXPECT_EQ(KiEntityGetChildren(copy->GetEntity(), reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES), 0, &list), 2)
      << "the copy holds copies of both children";
  if (list) KiEntityRefDestroy(list);
  delete copy;
  SceneryImpl none(nullptr);
  EXPECT_EQ(none.CopyScenery(), nullptr);
  EXPECT_EQ(none.SetMaterial(&material), VL_FAIL);
}

}  // namespace
}  // namespace velum_test
