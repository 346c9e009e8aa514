// The light entity type: which kinds serve the location, to, direction and
// cone variables; world-space access through a studio's orientation; the
// direction writes that keep the distance; the spot cone's control points
// against the cone's tangency from the eye; flags, usage and the stored
// forms.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/entity_variables.h"
#include "ki/shading_lights.h"
#include "ki/view.h"
#include "sesman/types/light/light_fixture.h"
#include "sesman/types/variable_rows_walk.h"

namespace {

using velum_test::D3;
using velum_test::ExpectNear;

class Lights : public velum_test::LightTest {};

constexpr KtNat32 kProbe = KI_ENTITY_ID_PROBE;

TEST_F(Lights, KindsServeOnlyTheArgumentsTheyHave) {
  const struct {
    const char *kind;
    KtStatus location, to, direction, control;  // probe answers
  } cases[] = {
      {"point", 0, KI_STATUS_BAD_ARGUMENT, KI_STATUS_BAD_ARGUMENT, 2},
      {"distant", 0, 0, 0, 2},
      {"spot", 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    KtEntity e = Light(c.kind);
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, KI_LIGHT_VAR_LOCATION | kProbe, &cell), c.location);
    EXPECT_EQ(KiEntityGetVariable(e, KI_LIGHT_VAR_TO | kProbe, &cell), c.to);
    EXPECT_EQ(KiEntityGetVariable(e, KI_LIGHT_VAR_DIRECTION | kProbe, &cell), c.direction);
    EXPECT_EQ(KiEntityGetVariable(e, KI_LIGHT_VAR_UNIT_DIRECTION | kProbe, &cell), c.direction);
    EXPECT_EQ(KiEntityGetVariable(e, KI_LIGHT_VAR_CONTROL_POINT_0 | kProbe, &cell), c.control);
    EXPECT_EQ(KiEntityGetVariable(e, KI_LIGHT_GENERIC_CONTROL_POINTS, &cell), c.control);
    if (!c.control) {
      EXPECT_EQ(cell.value.n32, 4u);
    }
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

KtStatus RefusingShadowEnd(KtGenericLight *) noexcept { return KI_STATUS_ERROR_BAD_ARGUMENT; }

// A light whose shader reports a failure at its end (its shadow-map
// destroy method refuses) still goes whole, studio and all: the shader and
// descriptor are gone either way, and the light once stayed in the tree
// with a record naming its freed descriptor (ASan: freed again by the
// studio's destroy).
TEST_F(Lights, ALightWhoseShaderEndFailsIsStillDestroyed) {
  KtShader shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(shader, nullptr);
  auto *record = static_cast<KtGenericLight *>(KvShaderGetShaderData(shader));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(KiLightSetMethod(record, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, reinterpret_cast<KtFunc>(&RefusingShadowEnd)),
            0u);
  KtEntity light = KiEntityCreateLight("light", shader), studio = Studio();
  ASSERT_NE(light, nullptr);
  Place(light, studio);
  EXPECT_EQ(KiEntityDestroy(light), 0u);
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(Lights, WorldSpaceGoesThroughTheStudiosOrientation) {
  KtEntity studio = Studio(), e = Light("spot");
  Place(e, studio);
  ASSERT_NE(Translating(studio, {1, 2, 3}), nullptr);
  SetArg(e, "location", Point({1, 0, 0}));
  ExpectNear(GetD3(e, KI_LIGHT_VAR_LOCATION), {2, 2, 3});
  ASSERT_EQ(SetD3(e, KI_LIGHT_VAR_TO, KI_TYPE_DOUBLE_POINT, {5, 5, 5}), 0u);
  ExpectNear(Arg(e, "to"), {4, 3, 2});  // stored in the studio's space
  // A fixed light does not follow its studio.
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KI_LIGHT_FIXED);
  ASSERT_EQ(KiEntitySetVariable(e, KI_LIGHT_VAR_FLAGS, &flags), 0u);
  ExpectNear(GetD3(e, KI_LIGHT_VAR_LOCATION), {1, 0, 0});
  EXPECT_EQ(SetD3(e, KI_LIGHT_VAR_LOCATION, KI_TYPE_POINT, {0, 0, 0}), KI_STATUS_BAD_ARGUMENT) << "a point of floats";
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(Lights, DirectionWritesKeepTheDistanceOrStartAtTheLocation) {
  KtEntity e = Light("distant");
  SetArg(e, "location", Point({1, 1, 1}));
  SetArg(e, "to", Point({1, 1, 6}));
  ExpectNear(GetD3(e, KI_LIGHT_VAR_DIRECTION), {0, 0, 5});
  ExpectNear(GetD3(e, KI_LIGHT_VAR_UNIT_DIRECTION), {0, 0, 1});
  ASSERT_EQ(SetD3(e, KI_LIGHT_VAR_UNIT_DIRECTION, KI_TYPE_DOUBLE_VECTOR, {3, 4, 0}), 0u);
  ExpectNear(Arg(e, "to"), {1 + 3, 1 + 4, 1});  // distance 5 kept
  ASSERT_EQ(SetD3(e, KI_LIGHT_VAR_DIRECTION, KI_TYPE_DOUBLE_VECTOR, {0, 2, 0}), 0u);
  ExpectNear(Arg(e, "to"), {1, 3, 1});
  SetArg(e, "to", Point({1, 1, 1}));  // coincident: the vector is taken as it is
  ASSERT_EQ(SetD3(e, KI_LIGHT_VAR_UNIT_DIRECTION, KI_TYPE_DOUBLE_VECTOR, {0, 0, 2}), 0u);
  ExpectNear(Arg(e, "to"), {1, 1, 3});
  EXPECT_EQ(SetD3(e, KI_LIGHT_VAR_DIRECTION, KI_TYPE_DOUBLE_VECTOR, {0, 0, 1e-7}), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// The cone of a spot light seen from the current view's eye: points 0 and
// 1 are where the eye's lines graze the cone (its outline), points 2 and 3
// the rim across the axis; moving one sets the cone angle it implies.
TEST_F(Lights, SpotControlPointsLieOnTheConesOutline) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  const KtPoint eye = {10, 0, 5}, target = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(view, eye, target, up, 2, 45), 0u);
  KtView before = KiViewGet();
  ASSERT_EQ(KiViewSet(view), 0u);
  KtEntity e = Light("spot");
  SetArg(e, "location", Point({0, 0, 0}));
  SetArg(e, "to", Point({0, 0, 10}));
  SetArg(e, "cone angle", kv_cell_float(40));
  const double half = 20 * M_PI / 180, r = std::tan(half) * 10;
  ExpectNear(GetD3(e, KI_LIGHT_VAR_CONTROL_POINT_0 + 2), {0, r, 10});
  ExpectNear(GetD3(e, KI_LIGHT_VAR_CONTROL_POINT_0 + 3), {0, -r, 10});
  for (KtNat32 n : {0u, 1u}) {
    SCOPED_TRACE(n);
    const D3 p = GetD3(e, KI_LIGHT_VAR_CONTROL_POINT_0 + n);
    EXPECT_NEAR(std::hypot(p[0], p[1]), r, 1e-4) << "on the rim";
    EXPECT_NEAR(p[2], 10, 1e-5);
    // The cone's outward normal at p is at right angles to the eye's line.
    const double radial[2] = {p[0] / r, p[1] / r};
    const D3 normal = {radial[0] * std::cos(half), radial[1] * std::cos(half), -std::sin(half)};
    const D3 line = {p[0] - eye[0], p[1] - eye[1], p[2] - eye[2]};
    EXPECT_NEAR(normal[0] * line[0] + normal[1] * line[1] + normal[2] * line[2], 0, 1e-4);
  }
  const double wider = std::tan(30 * M_PI / 180) * 10;
  ASSERT_EQ(SetD3(e, KI_LIGHT_VAR_CONTROL_POINT_0 + 2, KI_TYPE_DOUBLE_POINT, {0, wider, 10}), 0u);
  EXPECT_NEAR(Arg(e, "cone angle")[0], 60, 1e-4);
  EXPECT_EQ(SetD3(e, KI_LIGHT_VAR_CONTROL_POINT_0, KI_TYPE_DOUBLE_POINT, {0, 0, -1}), KI_STATUS_BAD_ARGUMENT)
      << "behind the light";
  KiViewSet(before);
  KiViewDestroy(view);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Lights, TheArgumentActionsGoThroughTheStudiosPlacement) {
  KtEntity studio = Studio(), e = Light("spot");
  Place(e, studio);
  ASSERT_NE(Translating(studio, {0, 0, 10}), nullptr);
  SetArg(e, "location", Point({1, 2, 3}));
  SetArg(e, "to", Point({1, 2, 0}));
  const KtNat32 world = KI_LIGHT_ARG_WORLD;
  const struct {
    KtNat32 flags;
    D3 want;
  } queries[] = {{world | KI_LIGHT_ARG_LOCATION, {1, 2, 13}},
                 {KI_LIGHT_ARG_LOCATION, {1, 2, 3}},
                 {world | KI_LIGHT_ARG_TO, {1, 2, 10}},
                 {world | KI_LIGHT_ARG_LOCATION | KI_LIGHT_ARG_TO, {0, 0, -3}},
                 {world | KI_LIGHT_ARG_LOCATION | KI_LIGHT_ARG_TO | KI_LIGHT_ARG_UNIT, {0, 0, -1}}};
  for (const auto &q : queries) {
    SCOPED_TRACE(testing::Message() << std::hex << q.flags);
    KtData out{};
    ASSERT_EQ(KiEntityAction(e, KI_LIGHT_ACTION_QUERY_ARG, KtNat32(0), KtNat32(KI_SHADER_ARG_QUERY_VALUE), q.flags,
                             static_cast<KtEntity>(nullptr), &out),
              0u);
    ExpectNear({out.value.f[0], out.value.f[1], out.value.f[2]}, q.want);
  }
  // A unit direction written in world space keeps the distance to the to point.
  KtData down = kv_cell_triple(KI_TYPE_VECTOR, 1, 0, 0);
  ASSERT_EQ(KiEntityAction(e, KI_LIGHT_ACTION_SET_ARG, KtNat32(0),
                           world | KI_LIGHT_ARG_LOCATION | KI_LIGHT_ARG_TO | KI_LIGHT_ARG_UNIT,
                           static_cast<KtEntity>(nullptr), &down),
            0u);
  ExpectNear(Arg(e, "to"), {4, 2, 3});
  KtData where = kv_cell_triple(KI_TYPE_POINT, 0, 0, 10);
  ASSERT_EQ(KiEntityAction(e, KI_LIGHT_ACTION_SET_ARG, KtNat32(0), world | KI_LIGHT_ARG_LOCATION,
                           static_cast<KtEntity>(nullptr), &where),
            0u);
  ExpectNear(Arg(e, "location"), {0, 0, 0});  // stored in the studio's space
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(Lights, TheStudiosWorkingShaderAnswersItsOwnIdAndTheGenericOne) {
  KtEntity studio = Studio();
  KiEntityUpdate(studio, 0);
  KtData own{}, generic{};
  ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_WORKING_SHADER, &own), 0u);
  ASSERT_EQ(KiEntityGetVariable(studio, KI_ENTITY_VARIABLE_SHADER, &generic), 0u);
  EXPECT_NE(own.value.ptr, nullptr);
  EXPECT_EQ(own.value.ptr, generic.value.ptr);
  EXPECT_EQ(own.value.ptr, kv_sn_light_studio_data(studio)->working);
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(Lights, OffFlagFollowsTheEntitysEnableState) {
  KtEntity e = Light("point");
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KI_LIGHT_OFF | KI_LIGHT_ACTIVE);
  ASSERT_EQ(KiEntitySetVariable(e, KI_LIGHT_VAR_FLAGS, &flags), 0u);
  EXPECT_EQ(kv_sn_light_data(e)->flags, KI_LIGHT_OFF | KI_LIGHT_ACTIVE);
  const KtStatus disabled = KiEntityAction(e, KI_ENTITY_ACTION_ENABLE, KI_ENTITY_ENABLE_QUERY);
  ASSERT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ENABLE, KI_ENTITY_ENABLE_ON), 0u);
  EXPECT_EQ(kv_sn_light_data(e)->flags, KtNat32(KI_LIGHT_ACTIVE)) << "enabling the entity switches the light on";
  EXPECT_NE(KiEntityAction(e, KI_ENTITY_ACTION_ENABLE, KI_ENTITY_ENABLE_QUERY), disabled);
  KtData usage = kv_cell_word(KI_TYPE_BITFIELD, 0xFFu);
  ASSERT_EQ(KiEntitySetVariable(e, KI_LIGHT_VAR_USAGE, &usage), 0u);
  EXPECT_EQ(kv_sn_light_data(e)->usage, 0xF000Fu) << "bits 0-3 only";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(Lights, UsageWordsFromBeforeTheMarkerGetAuto) {
  const struct {
    KtNat32 stored, kept;
  } cases[] = {{0x5u, 0xF000Du}, {0x0u, 0xF0008u}, {0x30005u, 0xFu}, {0xF0003u, 0xF0003u}, {0x1F0001u, 0x1F0001u}};
  for (const auto &c : cases) EXPECT_EQ(sn_light_read_usage(c.stored), c.kept) << std::hex << c.stored;
}

TEST_F(Lights, ArchiveAndSessionFormsKeepFlagsUsageAndShader) {
  KtEntity top = Dir("top", nullptr);
  KtEntity e = Light("spot", "lamp");
  SetArg(e, "cone angle", kv_cell_float(25));
  KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KI_LIGHT_ACTIVE | KI_LIGHT_FIXED_INTENSITY);
  ASSERT_EQ(KiEntitySetVariable(e, KI_LIGHT_VAR_FLAGS, &flags), 0u);
  ASSERT_EQ(KiEntitySetEntity(top, e, nullptr, 0), 0u);
  const std::string xml = Xml(top);
  auto check = [&](KtEntity back, const char *form) {
    SCOPED_TRACE(form);
    ASSERT_NE(back, nullptr);
    KtEntity lamp = OnlyChild(back);
    KtData flags{};
    ASSERT_EQ(KiEntityGetVariable(lamp, KI_LIGHT_VAR_FLAGS, &flags), 0u);  // a deferred read completes first
    EXPECT_EQ(flags.value.n32, KI_LIGHT_ACTIVE | KI_LIGHT_FIXED_INTENSITY);
    ASSERT_NE(kv_sn_light_data(lamp), nullptr);
    EXPECT_EQ(kv_sn_light_data(lamp)->usage, KtNat32(KI_LIGHT_USAGE_DEFAULT));
    EXPECT_EQ(kv_sn_light_get_index(kv_sn_light_data(lamp)), 122u);
    EXPECT_NEAR(Arg(lamp, "cone angle")[0], 25, 1e-6);
  };
  EXPECT_NE(xml.find("<LightEntity"), std::string::npos) << xml;
  EXPECT_NE(xml.find("light_usage"), std::string::npos) << xml;
  EXPECT_EQ(SchemaLint(xml), "");
  ThroughEveryForm(top, xml, check);
  EXPECT_EQ(KiEntityDestroy(top), 0u);
}

// A spot light serves every row: its kind has a location and a target, and control points.
TEST_F(Lights, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  KtEntity e = Light("spot");
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_LIGHT, KV_SN_NOT_SERVED);
  KiEntityDestroy(e);
}

}  // namespace
