// What the later session-layer pieces call of the layer's base, over the
// real engine: a scheme's entity copies (found by name and entity type,
// carrying their user data, a pack's entity left alone by the built-in
// wrapper), primitives held and listed, and a render cancel with
// nothing running (the background hemisphere is the background tests').
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/data.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/geometry.h"
#include "ki/geometry_ids.h"
#include "ki/handles.h"
#include "ki/session.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_background.h"
#include "velum/vl_export.h"
#include "velum/vl_prim.h"
#include "velum/vl_render_helper.h"
#include "velum/vl_scheme.h"
#include "velum/vl_session.h"

namespace velum_test {
namespace {

std::string Name(KtEntity e) {
  KtData cell{};
  if (!e || KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.str) return "<none>";
  std::string s = cell.value.str;
  KiGStringDestroy(const_cast<char *>(cell.value.str));
  return s;
}

KtEntity PlainBackground(const char *name, float red) {
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  EXPECT_NE(shader, nullptr);
  KtEntity e = KiEntityCreateBackground(name, shader);
  EXPECT_NE(e, nullptr);
  KtData colour{};
  colour.type = KI_TYPE_COLOUR;
  colour.value.f[0] = red, colour.value.f[1] = 0.5f, colour.value.f[2] = 0.25f;
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, KtNat32{89}, &colour), 0u);
  return e;
}

class SessionPartsTest : public SessionLayerTest {};

TEST_F(SessionPartsTest, ASchemeHandsOutCopiesByNameAndTypeAndTheBuiltInOneLeavesItsEntity) {
  KtEntity scheme = KiEntityCreateScheme("Interior", nullptr, nullptr);
  ASSERT_NE(scheme, nullptr);
  KtEntity folder = KiEntityCreateDirectory("Backgrounds", 0);
  Place(scheme, folder);
  KtEntity sky = PlainBackground("Sky", 1.0f);
  KtData tag = kv_cell_nat32(77);
  ASSERT_EQ(KiEntitySetUserData(sky, "Tag", 0, &tag), 0u);
  Place(folder, sky);
  KtShader fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none");
  KtEntity haze = fog ? KiEntityCreateForeground("Haze", fog) : nullptr;
  Place(folder, haze);  // a foreground among the backgrounds
  KtEntity fores = KiEntityCreateDirectory("Foregrounds", 0);
  Place(scheme, fores);
  KtShader fog2 = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none");
  Place(fores, fog2 ? KiEntityCreateForeground("Mist", fog2) : nullptr);

  velum::SchemeImpl *wrapper = new velum::SchemeImpl(scheme);
  ASSERT_NE(wrapper, nullptr);
  velum::Scheme *s = wrapper;
  KtEntity copy = s->GetBackgroundEntity(const_cast<char *>("Sky"), 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, sky);
  EXPECT_TRUE(KiEntityIsType(copy, KI_ENTITY_TYPE_BACKGROUND));
  KtData read{};
  ASSERT_EQ(KiEntityGetUserData(copy, "Tag", 0, &read), 0u);  // the user data came along
  EXPECT_EQ(read.value.n32, 77u);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  // The entity type must match the kind asked for.
  EXPECT_EQ(s->GetBackgroundEntity(const_cast<char *>("Haze"), 0), nullptr);
  KtEntity fore = s->GetForegroundEntity(const_cast<char *>("Mist"), 0);
  EXPECT_NE(fore, nullptr);
  if (fore) KiEntityDestroy(fore);
  EXPECT_EQ(s->GetForegroundEntity(const_cast<char *>("Haze"), 0), nullptr);  // not in its kind's folder
  EXPECT_EQ(s->GetSceneryEntity(const_cast<char *>("Sky"), 0), nullptr);     // no such folder
  EXPECT_EQ(s->GetEnvironmentEntity(const_cast<char *>("Sky"), 0), nullptr);
  EXPECT_EQ(s->GetBackgroundEntity(nullptr, 0), nullptr);
  EXPECT_EQ(s->SetSchemeInfo(nullptr, nullptr), 0);
  EXPECT_EQ(s->PreRenderCallback(), 0);
  delete s;
  EXPECT_EQ(Name(sky), "Sky");  // still the pack's, with its parent
  EXPECT_EQ(KiEntityDestroy(scheme), 0u);
}

// A box from lo to hi as one closed mesh of six quads.
KtPrim Box(const float lo[3], const float hi[3]) {
  std::vector<KtFloat> points;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) points.push_back(i & (1 << k) ? hi[k] : lo[k]);
  const KtNat32 sizes[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 faces[24] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 1, 5, 4, 2, 6, 7, 3, 0, 4, 6, 2, 1, 3, 7, 5};
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = points.data();
  return KiPrimitiveCreateMesh(6, nullptr, sizes, faces, 1, ids, &cell);
}

TEST_F(SessionPartsTest, PrimsOwnTheirPrimitiveAndListInOrder) {
  const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
  velum::Prim empty;
  EXPECT_EQ(empty.SetSidedness(2), VL_INVALID);
  velum::Prim *owned = new velum::Prim(Box(lo, hi));
  ASSERT_NE(owned->GetPrim(), nullptr);
  EXPECT_EQ(owned->SetSidedness(2), 0u);
  // A pick holds the scene's primitive without owning it.
  velum::PickInfoImpl *pick = new velum::PickInfoImpl;
  EXPECT_EQ(pick->GetPickedPrim()->GetPrim(), nullptr);
  pick->SetPicked(owned->GetPrim(), nullptr);
  EXPECT_EQ(pick->GetPickedPrim()->GetPrim(), owned->GetPrim());
  EXPECT_EQ(pick->GetPickedMaterial(), nullptr);
  delete pick;
  EXPECT_EQ(owned->SetSidedness(1), 0u);  // still alive
  velum::PrimList list;
  EXPECT_EQ(list.GetFirst(), nullptr);
  EXPECT_EQ(list.GetNext(), nullptr);
  velum::Prim *second = new velum::Prim;
  EXPECT_EQ(list.AddPrim(owned), 0u);
  EXPECT_EQ(list.AddPrim(second), 0u);
  EXPECT_EQ(list.AddPrim(nullptr), VL_INVALID);
  EXPECT_EQ(list.GetFirst(), second);  // newest first
  EXPECT_EQ(list.GetNext(), owned);
  EXPECT_EQ(list.GetNext(), nullptr);
  EXPECT_EQ(list.GetFirst(), second);  // a new walk
  // The list deletes both wrappers and the primitive (a leak under the sanitizers otherwise).
}

TEST_F(SessionPartsTest, ACancelWithNothingRenderingReturnsAtOnce) {
  EXPECT_EQ(velum::SessionView::RenderCancel(), 0u);
  EXPECT_EQ(velum::RenderHelper::IsInterrupted(), 0);
  EXPECT_EQ(velum::RenderHelper::IsRendering(), 0);
  EXPECT_EQ(velum::RenderHelper::RenderView(nullptr, 1), VL_INVALID);
  EXPECT_EQ(velum::RenderHelper::WaitForRender(), 0u);
}

}  // namespace
}  // namespace velum_test
