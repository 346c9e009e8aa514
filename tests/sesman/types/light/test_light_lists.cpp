// The lists a session view asks a light studio for: intensity scaling and
// clamping, fixed intensities, shadow settings decided by the outermost
// studio, shadow scheduling, the choice of light-group lists, which lights
// take part, the light geometry, and the request a view makes from its
// radiosity flags, update mode and render method.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ki/memory.h"
#include "ki/shader.h"
#include "ki/shading_lights.h"
#include "ki/shading_shadows.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/light/light_fixture.h"
#include "sesman/types/light_primitive/light_primitive.h"
#include "sesman/types/light_studio/light_lists.h"
#include "support/shader_prototypes.h"
#include "sesman/views/entity/session_view.h"

namespace {

using velum_test::D3;
using velum_test::RingItems;

// Adds helpers for building a studio's light lists. The shadow schedule is not part of the lists:
// it sits in the state that kv_sn_light_state returns, shared by all callers, so a test that
// schedules shadows has to empty it again before its lights go.
class LightLists : public velum_test::LightTest {
 protected:
  // A test that stops at an ASSERT can leave shadows scheduled, and their entries name that test's
  // lights. The schedule is therefore emptied before the base fixture takes anything down. The
  // state itself may be null by now, hence the first check.
  void TearDown() override {
    if (KvSnLightState *s = kv_sn_light_state(); s && s->shadow_count) sn_light_studio_build_shadows(nullptr);
    velum_test::LightTest::TearDown();
  }
  // Both variables are written on each call, so a call that gives flags alone also sets the scale
  // to 1. A failing ASSERT in here leaves this helper but not the calling test.
  static void SetStudio(KtEntity studio, KtNat32 flags, KtDouble scale = 1) {
    KtData f = kv_cell_word(KI_TYPE_BITFIELD, flags);
    ASSERT_EQ(KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_FLAGS, &f), 0u);
    KtData s = kv_cell(KI_TYPE_DOUBLE);
    s.value.f64 = scale;
    ASSERT_EQ(KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_INTENSITY, &s), 0u);
  }
  static void SetLightFlags(KtEntity light, KtNat32 flags) {
    KtData f = kv_cell_word(KI_TYPE_BITFIELD, flags);
    ASSERT_EQ(KiEntitySetVariable(light, KI_LIGHT_VAR_FLAGS, &f), 0u);
  }
  static KtData Get(KtShader shader, const char *name) {
    KtData v{};
    EXPECT_EQ(KiShaderGetArg(shader, name, &v), 0u) << name;
    return v;
  }
  // The shader a build writes its results into. It is distinct from the descriptor's shader, which
  // SetArg changes and which holds the light's definition, so tests set values through SetArg and
  // read the outcome here.
  static KtShader Working(KtEntity light) { return kv_sn_light_data(light)->working; }
  // A studio holding n point lights, placed in parent when given.
  KtEntity StudioOf(int n, KtEntity parent = nullptr, std::vector<KtEntity> *lights = nullptr) {
    // The lights are placed and recorded in creation order, so lights[0] is the studio's first
    // light. Tests destroy the outermost studio alone; the inner studios and lights placed under
    // it are not destroyed separately.
    KtEntity s = Studio();
    for (int i = 0; i < n; ++i) {
      KtEntity l = Light("point");
      Place(l, s);
      if (lights) lights->push_back(l);
    }
    if (parent) Place(s, parent);
    return s;
  }
  static KvSnLightLists Build(KtEntity studio, KtNat32 request, KtDouble intensity = -1) {
    // The intensity cell goes in and comes out. The default of -1 brings no incoming intensity and
    // lets the build put a studio's total there, while a positive value acts as a scale. The
    // caller ends the returned references with Release.
    KvSnLightLists lists{intensity, 0, -1, KI_LIGHT_USAGE_STANDARD, nullptr, nullptr, nullptr};
    EXPECT_EQ(sn_light_studio_get_light_lists(studio, request, -1, &lists), 0u);
    return lists;
  }
  // A render method's shader of a test prototype with the capabilities.
  static KtShader MethodShader(const char *name, std::initializer_list<KtNat32> capabilities) {
    // A prototype stays registered under its name, so the capabilities count at the first call for
    // that name and are ignored afterwards. Two tests that share a name must pass the same set, as
    // those using "lists group renderer" do.
    if (!KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name)) {
      EXPECT_EQ(velum_test::RegisterPrototype(KI_SHADER_CLASS_INTERFACE, name, {0x5060300u}), 0u);
      for (KtNat32 c : capabilities)
        EXPECT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_INTERFACE, name), c), 0u);
    }
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, name);
    EXPECT_NE(s, nullptr) << name;
    return s;
  }
  // Ends the references but not the working shaders they name, which tests go on reading
  // afterwards. Clearing both pointers keeps a second Release from passing on references that are
  // already gone.
  static void Release(KvSnLightLists &lists) {
    KiShaderReferenceDestroy(lists.scaled, 0);
    KiShaderReferenceDestroy(lists.fixed, 0);
    lists.scaled = lists.fixed = nullptr;
  }
};

// Each light starts at intensity 1. Clamping three of them to 2 gives the factor 2/3; without the
// clamp flag the scale multiplies directly, so 2 gives 2 each. With one light fixed, the other two
// total 2, which already equals the clamp, so their factor is 1.
TEST_F(LightLists, IntensitiesAreScaledOrClampedToTheStudioScaleAndFixedOnesKept) {
  const struct {
    const char *name;
    KtNat32 flags;
    KtDouble scale;
    bool first_fixed;
    KtFloat scaled, fixed;  // each scaled light's intensity, the fixed light's
    size_t scaled_count;
  } cases[] = {
      {"clamped to 2 over three", KI_LIGHT_STUDIO_CLAMP_INTENSITY, 2, false, 2.0f / 3, 0, 3},
      {"scaled by 2", 0, 2, false, 2, 0, 3},
      {"scale 1 leaves them", 0, 1, false, 1, 0, 3},
      {"a fixed light is neither counted nor scaled", KI_LIGHT_STUDIO_CLAMP_INTENSITY, 2, true, 1, 1, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KtEntity> lights;
    KtEntity studio = StudioOf(3, nullptr, &lights);
    SetStudio(studio, c.flags, c.scale);
    if (c.first_fixed) SetLightFlags(lights[0], KI_LIGHT_FIXED_INTENSITY);
    // The row scaled by 2 is the one that would expose a build working on its own earlier result:
    // its second read would find 4. A clamped row would hide the mistake, since its total is
    // already 2 and would stay there.
    for (int read = 0; read < 2; ++read) {  // every build starts again from the definitions
      KtData cell{};
      ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_LIGHT_LISTS, &cell), 0u);
      auto list = static_cast<KtShaderRef>(cell.value.ptr);
      const auto items = RingItems(list);
      // The variable joins the scaled and the fixed lights in one ring, so the count is three even
      // when one light is fixed.
      ASSERT_EQ(items.size(), 3u);
      for (size_t i = 0; i < items.size(); ++i) {
        const bool fixed = i >= c.scaled_count;  // the fixed part follows the scaled one
        EXPECT_NEAR(Get(items[i]->shader, "intensity").value.f32, fixed ? c.fixed : c.scaled, 1e-6) << i;
        if (fixed) {
          // The fixed light was placed first in the studio yet comes last in the ring, so it is
          // identified by its working shader and not by its position.
          EXPECT_EQ(items[i]->shader, Working(lights[0]));
        }
      }
      // The caller owns the reference ring that the variable hands out, so each read must be
      // matched by a destroy.
      KiShaderReferenceDestroy(list, 0);
    }
    EXPECT_EQ(KiEntityDestroy(studio), 0u);
  }
}

TEST_F(LightLists, AnIncomingIntensityIsTheOneClampedAndACellReceivesTheTotal) {
  KtEntity outer = Studio();
  KtEntity inner = StudioOf(2, outer);
  // The clamp raises as well as lowers: two lights of intensity 1 total 2, and a clamp of 3
  // multiplies each by 3/2. The flag sits on the inner studio while the build starts at the outer
  // one, so the clamp must work from below the top.
  SetStudio(inner, KI_LIGHT_STUDIO_CLAMP_INTENSITY, 3);
  KvSnLightLists lists = Build(outer, 0);
  EXPECT_EQ(RingItems(lists.scaled).size(), 2u);
  EXPECT_EQ(lists.intensity, 3.0);  // the inner clamp's total
  for (auto r : RingItems(lists.scaled)) EXPECT_NEAR(Get(r->shader, "intensity").value.f32, 1.5, 1e-6);
  Release(lists);
  // A positive cell scales each light (1 -> 2) and stands for the studio's
  // total (2, not 4), which the clamp then takes to 3: 2 x 3/2 each.
  lists = Build(outer, 0, 2);
  for (auto r : RingItems(lists.scaled)) EXPECT_NEAR(Get(r->shader, "intensity").value.f32, 3, 1e-6);
  // A positive cell is left as it came in, at 2, although the lights now total 6. The build above,
  // which started from -1, had the cell filled with 3.
  EXPECT_EQ(lists.intensity, 2.0);
  Release(lists);
  EXPECT_EQ(KiEntityDestroy(outer), 0u);
}

// The light's own setting is the opposite of the expected result wherever a studio decides, so a
// build that ignored the studios would fail those rows. The shadow type starts at 1 in the
// prototype, so the 2 in the last row has to come from the outer studio's hard flag.
TEST_F(LightLists, TheOutermostStudioDecidesShadowsAndScheduledShadowsHaveTheirPasses) {
  constexpr KtNat32 kOwn = KV_SN_LIGHTS_OWN_SHADOWS | KV_SN_LIGHTS_OWN_TYPE | KV_SN_LIGHTS_MAPS;
  const struct {
    const char *name;
    KtNat32 outer, inner;
    KtBoolean own_shadows;
    KtBoolean shadows;
    KtNat32 type;
  } cases[] = {
      {"outer on wins over inner off", KI_LIGHT_STUDIO_SHADOWS_ON, KI_LIGHT_STUDIO_SHADOWS_OFF, 0, 1, 1},
      {"inner off decides when outer is silent", 0, KI_LIGHT_STUDIO_SHADOWS_OFF, 1, 0, 1},
      {"the light's own when nobody decides", 0, 0, 1, 1, 1},
      {"outer hard over inner soft", KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_HARD_SHADOWS,
       KI_LIGHT_STUDIO_SOFT_SHADOWS, 0, 1, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtEntity outer = Studio();
    std::vector<KtEntity> lights;
    KtEntity inner = StudioOf(1, outer, &lights);
    SetStudio(outer, c.outer);
    SetStudio(inner, c.inner);
    SetArg(lights[0], "shadows", kv_cell_boolean(c.own_shadows));
    KvSnLightLists lists = Build(outer, kOwn);
    EXPECT_EQ(Get(Working(lights[0]), "shadows").value.n32, KtNat32(c.shadows));
    EXPECT_EQ(Get(Working(lights[0]), "shadow type").value.n32, c.type);
    const KvSnLightState *s = kv_sn_light_state();
    // Checked with ASSERT because the lines below index the first schedule entry, which does not
    // exist when the shadows are off.
    ASSERT_EQ(s->shadow_count, c.shadows ? 1u : 0u);
    if (c.shadows) {
      EXPECT_EQ(s->shadows[0].light, lights[0]);
      EXPECT_EQ(s->shadows[0].passes, 6u);  // a positional light: one per cube face
      EXPECT_EQ(RingItems(s->shadow_lights).size(), 1u);
    }
    // Building also succeeds with an empty schedule, as in the row whose shadows end up off. The
    // state pointer is read live, so the same s shows the count falling to 0 and the ring of
    // shadow lights becoming null.
    EXPECT_EQ(sn_light_studio_build_shadows(outer), 0u);
    EXPECT_EQ(s->shadow_count, 0u);
    EXPECT_EQ(s->shadow_lights, nullptr);
    Release(lists);
    EXPECT_EQ(KiEntityDestroy(outer), 0u);
  }
}

// With the scene unchanged since the light's last shadow, a light whose
// map the shading core holds valid needs no new shadow; an invalid one is
// scheduled again.
TEST_F(LightLists, AValidMapOfAnUnchangedSceneIsKept) {
  constexpr KtNat32 kOwn = KV_SN_LIGHTS_OWN_SHADOWS | KV_SN_LIGHTS_OWN_TYPE | KV_SN_LIGHTS_MAPS;
  std::vector<KtEntity> lights;
  KtEntity studio = StudioOf(1, nullptr, &lights);
  SetArg(lights[0], "shadows", kv_cell_boolean(1));
  KvSnLightLists lists = Build(studio, kOwn);  // the first shadow: scheduled, the stamp taken
  const KvSnLightState *s = kv_sn_light_state();
  ASSERT_EQ(s->shadow_count, 1u);
  // Empties the schedule before the loop below, whose counts then come from its own builds. No
  // geometry changes between here and the end of the test, so the stamp taken by the first build
  // still matches.
  EXPECT_EQ(sn_light_studio_build_shadows(studio), 0u);
  Release(lists);
  KtGenericLight *generic = KiLightAliasGetLight(Working(lights[0]));
  ASSERT_NE(generic, nullptr);
  // A map the shading core holds in place of whatever it made, made for
  // the light's own resolution and place so that the light's uniforms keep
  // it; the core ends it through the light's method 6.
  auto plant = [&](KtInt32 valid) {
    // Whatever map the light already has is ended first, because the last line of this lambda
    // overwrites the pointer to it.
    EXPECT_EQ(KiLightDestroyShadow(Working(lights[0])), 0u);
    // Taken from the engine's allocator because ownership passes to the light, which later ends
    // the map itself.
    auto *map = static_cast<KtShadowMap *>(KiAllocate(sizeof(KtShadowMap)));
    ASSERT_NE(map, nullptr);
    std::memset(static_cast<void *>(map), 0, sizeof *map);
    map->valid = valid;
    map->kind = KI_SHADOW_MAP_OMNI;
    map->requested_resolution = Get(Working(lights[0]), "shadow resolution").value.i32;
    // Get returns a temporary cell, and its float array lives until the end of this statement, so
    // the copy has to happen within the same expression.
    std::memcpy(map->position, Get(Working(lights[0]), "location").value.f, sizeof map->position);
    KiLightAliasGetLight(Working(lights[0]))->shadow_map = map;
  };
  // The two turns differ in the valid field alone, so a differing count can come from nothing
  // else. A valid map leaves the schedule at 0 and an invalid one puts the light back on it,
  // giving 1.
  for (KtInt32 valid : {1, 0}) {
    SCOPED_TRACE(valid);
    plant(valid);
    lists = Build(studio, kOwn);
    EXPECT_EQ(s->shadow_count, valid ? 0u : 1u);
    Release(lists);
    // After the invalid turn the schedule still names the light. Without this it would do so past
    // the studio's destruction below.
    EXPECT_EQ(sn_light_studio_build_shadows(nullptr), 0u);  // the schedule emptied
  }
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

TEST_F(LightLists, ShadowPassesByKind) {
  const struct {
    const char *kind;
    KtNat32 samples;  // for the environment light
    KtNat32 passes;   // 0: nothing scheduled
  } cases[] = {{"point", 0, 6}, {"spot", 0, 1}, {"distant", 0, 1}, {"environment", 3, 3}, {"environment", 0, 0}};
  const KvSnLightState *s = kv_sn_light_state();
  // The schedule is not emptied between kinds, so this is a running total and expected - 1 is the
  // index of the newest entry. After all the rows it stands at 4, as the environment light without
  // samples adds nothing.
  KtNat32 expected = 0;
  std::vector<KtEntity> made;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    KtEntity e = Light(c.kind);
    made.push_back(e);
    if (std::string(c.kind) == "environment") {
      // No samples at all is below the argument's range, as an older archive may hold it: written into the cell.
      KtShader shader = kv_sn_shader_desc_get_shader(kv_sn_light_data(e)->descriptor);
      KtShaderData *d = KvShaderGetData(shader);
      ASSERT_NE(d, nullptr);
      // The index is looked up by name, so the test does not depend on the order of the
      // prototype's arguments.
      d->args[KvShaderGetArgIndex(shader, "number of samples")].value.n32 = c.samples;
    }
    // A light that needs no passes is still a success: the call returns 0 and the count stays as
    // it was.
    ASSERT_EQ(sn_light_studio_add_shadow(e, kv_sn_shader_desc_get_shader(kv_sn_light_data(e)->descriptor)), 0u);
    if (c.passes) ++expected;
    ASSERT_EQ(s->shadow_count, expected);
    if (c.passes) {
      EXPECT_EQ(s->shadows[expected - 1].passes, c.passes);
      // The passes of one light share its weight equally: 1/6 for each face of a point light, 1/3
      // for each of three environment samples. The row with 0 passes does not get here, so nothing
      // is divided by zero.
      EXPECT_DOUBLE_EQ(s->shadows[expected - 1].weight, 1.0 / c.passes);
    }
  }
  KtShader point = kv_sn_shader_desc_get_shader(kv_sn_light_data(made[0])->descriptor);
  // The same light is added nine more times and duplicates are not merged: the count goes from 4
  // to 13, and the ring of shadow lights gains an item for each entry. The entries are reached
  // through s on every read, so growth of the array cannot leave a stale pointer here.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(sn_light_studio_add_shadow(made[0], point), 0u);  // grows past eight
  EXPECT_EQ(s->shadow_count, expected + 9);
  EXPECT_GE(s->shadow_capacity, expected + 9);
  EXPECT_EQ(RingItems(s->shadow_lights).size(), expected + 9);
  EXPECT_EQ(sn_light_studio_add_shadow(nullptr, nullptr), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(sn_light_studio_build_shadows(nullptr), 0u);
  EXPECT_EQ(s->shadow_count, 0u);
  for (KtEntity e : made) EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// The maps themselves are the shading core's (its list calls are looked up
// by number and may be missing); what the build owns is the bracket under
// the shadows' progress key while there is something to render, and the
// schedule emptied either way.
TEST_F(LightLists, ScheduledShadowsAreBuiltUnderTheirProgressKeyAndTheScheduleEmptied) {
  KtPrim box = kv_sn_geometry_create(KI_GEOMETRY_KIND_BOX, 0, 1, 1, 1, 0, nullptr);
  ASSERT_NE(box, nullptr);
  KtPrimRef scene = KiPrimitiveReferenceCreate(box);
  std::vector<KtEntity> lights;
  KtEntity studio = StudioOf(2, nullptr, &lights);
  KvSnLightLists lists = Build(studio, 0);  // the working shaders made
  Release(lists);
  const KvSnLightState *s = kv_sn_light_state();
  // The first turn has no primitives to render and the second has the box. The schedule must be
  // emptied in both, but the progress key may appear in the second alone.
  for (bool rendering : {false, true}) {
    SCOPED_TRACE(rendering);
    ASSERT_EQ(KiPrimitiveListSet(rendering ? scene : nullptr), 0u);
    ASSERT_EQ(KiRenderPrimitiveListGet() != nullptr, rendering);
    // Pairs with the Get in the line above, which was made just to check that the list is in
    // force.
    KiRenderPrimitiveListRelease();
    // Drops the messages of earlier work, so that a key found below belongs to this turn's build.
    recorder.seen.clear();
    // The shadows are scheduled by hand because the build above left none: the lights' "shadows"
    // argument is off and the request was 0. This is also why the working shaders had to exist
    // beforehand.
    for (KtEntity l : lights) ASSERT_EQ(sn_light_studio_add_shadow(l, kv_sn_light_data(l)->working), 0u);
    ASSERT_EQ(s->shadow_count, 2u);
    EXPECT_EQ(sn_light_studio_build_shadows(studio), 0u);
    bool keyed = false;
    for (const auto &[message, key] : recorder.Progress()) keyed |= key == KI_PROGRESS_SESMAN_SHADOWS;
    EXPECT_EQ(keyed, rendering);
    EXPECT_EQ(s->shadow_count, 0u);
    EXPECT_EQ(s->shadow_lights, nullptr);
  }
  // The scene is taken out of the render list before its reference is destroyed, so the list does
  // not name it afterwards.
  ASSERT_EQ(KiPrimitiveListSet(nullptr), 0u);
  KiPrimitiveReferenceDestroy(scene, 1);
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

// The rows mark the limits at six. Up to six lights get a group each; with more lights, up to six
// studios get a group each; beyond that there is one group for all. So 6 and 6 is per light, 6 and
// 40 per studio, 7 and 7 a single group.
TEST_F(LightLists, GroupListsArePerLightPerStudioOrOneByTheCounts) {
  const struct {
    KtNat32 studios, groups;
    KtInt32 kind;
  } kinds[] = {{0, 0, KV_SN_GROUPS_NONE},    {1, 1, KV_SN_GROUPS_PER_LIGHT},  {6, 6, KV_SN_GROUPS_PER_LIGHT},
               {2, 7, KV_SN_GROUPS_PER_STUDIO}, {6, 40, KV_SN_GROUPS_PER_STUDIO}, {7, 7, KV_SN_GROUPS_ONE}};
  for (const auto &k : kinds) EXPECT_EQ(sn_light_studio_group_kind(k.studios, k.groups), k.kind) << k.studios << " " << k.groups;

  {
    SCOPED_TRACE("seven lights in two studios: one group per studio");
    KtEntity top = Studio();
    StudioOf(3, top);
    StudioOf(4, top);
    // The lists must be built with the group request before anything is counted, since the counts
    // come from that build. The last block shows the same calls answering 0 without it.
    KvSnLightLists lists = Build(top, KV_SN_LIGHTS_GROUPS);
    KtNat32 studios = 0, groups = 0;
    ASSERT_EQ(sn_light_studio_count_groups(top, &studios, &groups), 0u);
    // Three studios exist but two are counted: the top one holds no lights of its own. The group
    // count at this stage is the number of lights, 3 + 4.
    EXPECT_EQ(studios, 2u);
    EXPECT_EQ(groups, 7u);
    ASSERT_EQ(sn_light_studio_group_kind(studios, groups), KtInt32(KV_SN_GROUPS_PER_STUDIO));
    KtLightGroupRef list = nullptr;
    ASSERT_EQ(sn_light_studio_get_light_group_lists(top, KV_SN_GROUPS_PER_STUDIO, &list), 0u);
    const auto refs = RingItems(list);
    ASSERT_EQ(refs.size(), 2u);
    // The sizes are summed because the order of the two groups is not assumed.
    EXPECT_EQ(RingItems(refs[0]->group->lights).size() + RingItems(refs[1]->group->lights).size(), 7u);
    EXPECT_NE(refs[0]->group, refs[1]->group);
    KiLightGroupReferenceDestroy(list, 0);
    Release(lists);
    EXPECT_EQ(KiEntityDestroy(top), 0u);
  }
  {
    SCOPED_TRACE("seven studios: a single group");
    KtEntity top = Studio();
    for (int i = 0; i < 7; ++i) StudioOf(1, top);
    KvSnLightLists lists = Build(top, KV_SN_LIGHTS_GROUPS);
    KtNat32 studios = 0, groups = 0;
    ASSERT_EQ(sn_light_studio_count_groups(top, &studios, &groups), 0u);
    ASSERT_EQ(sn_light_studio_group_kind(studios, groups), KtInt32(KV_SN_GROUPS_ONE));
    // For the single-group kind the caller supplies the group. The list goes in already holding
    // it, and the call fills that group's lights and adds no second reference.
    KtLightGroup *one = KiLightGroupCreate();
    KtLightGroupRef list = KiLightGroupReferenceCreate(one);
    ASSERT_EQ(sn_light_studio_get_light_group_lists(top, KV_SN_GROUPS_ONE, &list), 0u);
    EXPECT_EQ(RingItems(list).size(), 1u);
    EXPECT_EQ(RingItems(one->lights).size(), 7u);
    KiLightGroupReferenceDestroy(list, 1);
    Release(lists);
    EXPECT_EQ(KiEntityDestroy(top), 0u);
  }
  {
    SCOPED_TRACE("no group request: nothing to count");
    KtEntity top = StudioOf(2);
    KvSnLightLists lists = Build(top, 0);
    KtNat32 studios = 0, groups = 0;
    ASSERT_EQ(sn_light_studio_count_groups(top, &studios, &groups), 0u);
    EXPECT_EQ(studios + groups, 0u);
    KtLightGroupRef list = nullptr;
    EXPECT_EQ(sn_light_studio_get_light_group_lists(top, 3, &list), KtStatus(KI_STATUS_BAD_ARGUMENT));
    Release(lists);
    EXPECT_EQ(KiEntityDestroy(top), 0u);
  }
}

TEST_F(LightLists, WhichLightsTakePart) {
  // Goes in as the filter when the studio's and lights' own usage should decide. A filter of 0 is
  // kept as given and admits no light, as the first row shows.
  constexpr KtInt32 kOwnUsage = -1;
  const struct {
    const char *name;
    KtNat32 studio_flags, studio_usage;
    KtNat32 first_flags, first_usage;  // of the first light; the others keep their defaults
    KtInt32 filter;
    KtNat32 view;
    KtInt32 taken;
  } cases[] = {
      {"usage filter none", 0, 0, 0, KI_LIGHT_USAGE_BITS, 0, KI_LIGHT_USAGE_STANDARD, 0},
      {"override standard, standard view", KI_LIGHT_STUDIO_OVERRIDE_USE, KI_LIGHT_STUDIO_USAGE_STANDARD, 0,
       KI_LIGHT_USAGE_ACTIVE, kOwnUsage, KI_LIGHT_USAGE_STANDARD, 3},
      {"override standard, active view", KI_LIGHT_STUDIO_OVERRIDE_USE, KI_LIGHT_STUDIO_USAGE_STANDARD, 0,
       KI_LIGHT_USAGE_BITS, kOwnUsage, KI_LIGHT_USAGE_ACTIVE, 0},
      {"own usage", 0, 0, 0, KI_LIGHT_USAGE_ACTIVE, kOwnUsage, KI_LIGHT_USAGE_STANDARD, 2},
      {"a light switched off", 0, 0, KI_LIGHT_OFF, KI_LIGHT_USAGE_BITS, kOwnUsage, KI_LIGHT_USAGE_STANDARD, 2},
      {"active lights only", KI_LIGHT_STUDIO_USE_ACTIVE_LIGHTS, 0, KI_LIGHT_ACTIVE, KI_LIGHT_USAGE_BITS, kOwnUsage,
       KI_LIGHT_USAGE_STANDARD, 1},
  };
  // The override rows give the first light a usage that would lead to another answer by itself. An
  // active-only light is taken in a standard view, making 3, and a light with all usage bits is
  // refused in an active view, making 0. Without the override the light's own bits count, and the
  // active-only light drops out, leaving 2.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<KtEntity> lights;
    KtEntity studio = StudioOf(3, nullptr, &lights);
    SetStudio(studio, c.studio_flags);
    KtData usage = kv_cell_word(KI_TYPE_BITFIELD, c.studio_usage);
    ASSERT_EQ(KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_USAGE, &usage), 0u);
    SetLightFlags(lights[0], c.first_flags);
    usage = kv_cell_word(KI_TYPE_BITFIELD, c.first_usage);
    ASSERT_EQ(KiEntitySetVariable(lights[0], KI_LIGHT_VAR_USAGE, &usage), 0u);
    KtLightStudioEntityData *t = kv_sn_light_studio_data(studio);
    KtInt32 filter = c.filter;
    // The filter is updated in place, and the next call must receive the combined value, not the
    // row's.
    ASSERT_EQ(sn_light_studio_combine_attribs(t, nullptr, nullptr, &filter), 0u);
    KtEntityRef taken = nullptr;
    EXPECT_EQ(sn_light_studio_get_lights(t, filter, c.view, &taken), c.taken);
    KtInt32 n = 0;
    // This list ends in null, unlike the shader and group rings. RingItems would run off its end,
    // so it is walked by hand.
    for (KtEntityRef r = taken; r; r = r->next) ++n;
    EXPECT_EQ(n, c.taken);
    if (taken) kv_sn_entity_ref_destroy(taken);
    EXPECT_EQ(KiEntityDestroy(studio), 0u);
  }
}

// The public form resolves the entity through references and takes the
// studio's own usage against the current view's (none here: every usage).
TEST_F(LightLists, TheStudioListOfAnEntityResolvesReferencesAndAnswersNothingForOtherEntities) {
  std::vector<KtEntity> lights;
  KtEntity studio = StudioOf(3, nullptr, &lights);
  SetLightFlags(lights[0], KI_LIGHT_OFF);
  KtEntity reference = KiEntityCreateReference("to the studio", studio);
  ASSERT_NE(reference, nullptr);
  // Also checks that the returned count agrees with the list itself, taking a negative answer to
  // mean that nothing was listed.
  const auto count = [](KtEntity e) {
    KtEntityRef taken = nullptr;
    const KtInt32 n = kv_sn_light_studio_get_lights(e, &taken);
    KtInt32 listed = 0;
    for (KtEntityRef r = taken; r; r = r->next) ++listed;
    EXPECT_EQ(listed, n < 0 ? 0 : n);
    if (taken) kv_sn_entity_ref_destroy(taken);
    return n;
  };
  EXPECT_EQ(count(studio), 2);  // the light switched off stays out
  EXPECT_EQ(count(reference), 2);
  // An entity of another type is a valid question with the answer 0, whereas a null entity or a
  // null result pointer is an error and gives -1.
  EXPECT_EQ(count(lights[1]), 0);  // a light is no studio
  EXPECT_EQ(count(nullptr), -1);
  KtEntityRef untouched = nullptr;
  EXPECT_EQ(kv_sn_light_studio_get_lights(studio, nullptr), -1);
  EXPECT_EQ(untouched, nullptr);
  // A studio used by standard views only takes no part in a view of every usage.
  KtData usage = kv_cell_word(KI_TYPE_BITFIELD, KI_LIGHT_STUDIO_USAGE_STANDARD);
  ASSERT_EQ(KiEntitySetVariable(studio, KI_LIGHT_STUDIO_VAR_USAGE, &usage), 0u);
  EXPECT_EQ(count(reference), 0);
  // The reference goes before the studio it points to.
  EXPECT_EQ(KiEntityDestroy(reference), 0u);
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

// A studio flag outranks the light's own in both directions: off hides both primitives, and on
// shows even the light whose geometry is switched off. With neither studio flag set, each light
// decides for itself.
TEST_F(LightLists, LightGeometryFollowsTheStudioAndLightFlags) {
  const struct {
    KtNat32 studio_flags, first_light_flags;
    size_t primitives;
  } cases[] = {{0, 0, 2},
               {0, KI_LIGHT_GEOM_OFF, 1},
               {KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF, 0, 0},
               {KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON, KI_LIGHT_GEOM_OFF, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.studio_flags << " " << c.first_light_flags);
    std::vector<KtEntity> lights;
    KtEntity studio = StudioOf(2, nullptr, &lights);
    SetStudio(studio, c.studio_flags);
    // The update comes before the flags are set, so the light switched off does have a primitive.
    // A shorter list therefore comes from the choice made by the studio and not from a primitive
    // that was never made.
    for (KtEntity l : lights) KiEntityUpdate(l, 0);  // each gets its primitive
    SetLightFlags(lights[0], c.first_light_flags);
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_LIGHT_GEOMETRY, &cell), 0u);
    auto list = static_cast<KtPrimRef>(cell.value.ptr);
    const auto items = RingItems(list);
    EXPECT_EQ(items.size(), c.primitives);
    for (auto r : items) EXPECT_NE(kv_sn_light_prim_get_light(r->primitive), nullptr);
    if (list) KiPrimitiveReferenceDestroy(list, 0);
    EXPECT_EQ(KiEntityDestroy(studio), 0u);
  }
}

TEST_F(LightLists, TheRequestOfASessionView) {
  const struct {
    const char *name;
    std::initializer_list<KtNat32> capabilities;
  } methods[] = {{"lists plain renderer", {}},
                 {"lists own-shadow renderer", {KV_SN_CAPABILITY_OWN_SHADOWS}},
                 {"lists group renderer", {KV_SN_CAPABILITY_LIGHT_GROUPS}},
                 {"lists real-time renderer", {KV_SN_CAPABILITY_REAL_TIME, KV_SN_CAPABILITY_LIGHT_GROUPS}}};
  // Creating and destroying each shader once leaves its prototype registered, and the loop below
  // relies on that when it creates the shaders by name.
  for (const auto &m : methods) KiShaderDestroy(MethodShader(m.name, m.capabilities));
  // Without a view the request is empty and the usage is 15, all four low bits, so no light is
  // left out on account of the view.
  const KvSnLightView none = sn_light_studio_view_request(nullptr);
  EXPECT_EQ(none.request, 0u);
  EXPECT_EQ(none.usage, 15u);
  const struct {
    const char *method;
    KtNat32 radiosity, update_kind;
    KtNat32 request, usage;
  } cases[] = {
      {"lists plain renderer", 0, 0, 0x10A, KI_LIGHT_USAGE_STANDARD},
      {"lists plain renderer", 0, KI_SESSION_VIEW_UPDATE_ACTIVE, 0x10A, KI_LIGHT_USAGE_ACTIVE},
      {"lists plain renderer", 0, KI_SESSION_VIEW_UPDATE_AUTO, 0x10A, KI_LIGHT_USAGE_AUTO},
      {"lists own-shadow renderer", 0, 0, 0xA, KI_LIGHT_USAGE_STANDARD},
      {"lists own-shadow renderer", 0x10, KI_SESSION_VIEW_UPDATE_ACTIVE, 0x10A, KI_LIGHT_USAGE_GI},
      {"lists group renderer", 0, 0, 0x1010A, KI_LIGHT_USAGE_STANDARD},
      {"lists real-time renderer", 0, 0, 0x1030A, KI_LIGHT_USAGE_STANDARD},  // the GL shadow maps: real-time maps
  };
  // Read the requests as differences from the plain 0x10A. Own shadows remove 0x100, light groups
  // add 0x10000 and real time adds a further 0x200. Radiosity flag 0x10 brings 0x100 back for the
  // own-shadow renderer and makes the usage GI, although the update kind is active.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.radiosity << " " << c.update_kind);
    // make_unique zeroes the plain fields, so the ones set below are the ones that tell the rows
    // apart.
    auto view = std::make_unique<KtSessionViewData>();
    view->current_method.shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, c.method);
    ASSERT_NE(view->current_method.shader, nullptr);
    view->radiosity.radio_flags = c.radiosity;
    view->update_kind = c.update_kind;
    // An arbitrary value, checked below to show that the view's geometry stamp is passed on
    // unchanged.
    view->geometry_stamp = 77;
    const KvSnLightView got = sn_light_studio_view_request(view.get());
    EXPECT_EQ(got.request, c.request);
    EXPECT_EQ(got.usage, c.usage);
    EXPECT_EQ(got.stamp, 77u);
    KiShaderDestroy(view->current_method.shader);
  }
}

TEST_F(LightLists, TheVariablesOfTheCurrentSessionView) {
  std::vector<KtEntity> lights;
  KtEntity studio = StudioOf(2, nullptr, &lights);
  // Values that differ from the second light's, so that its group can be told apart below without
  // relying on the order of the groups.
  SetArg(lights[0], "intensity", kv_cell_float(3));
  SetArg(lights[0], "colour", kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.25f, 1));
  {
    SCOPED_TRACE("a renderer of light groups: one group per light carries its intensity and colour");
    velum_test::CurrentSessionView current(MethodShader("lists group renderer", {KV_SN_CAPABILITY_LIGHT_GROUPS}));
    ASSERT_TRUE(current.open);
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_LIGHT_GROUPS, &cell), KtStatus(KI_STATUS_BAD_ARGUMENT))
        << "no light list built for groups yet";
    // With the view open, this read builds the lists with the view's own request, which includes
    // groups for this renderer. That is what makes the group variable answer after refusing just
    // before.
    ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_LIGHT_LISTS, &cell), 0u);
    auto list = static_cast<KtShaderRef>(cell.value.ptr);
    EXPECT_EQ(RingItems(list).size(), 2u);
    ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_LIGHT_GROUPS, &cell), 0u);
    auto groups = static_cast<KtLightGroupRef>(cell.value.ptr);
    const auto refs = RingItems(groups);
    ASSERT_EQ(refs.size(), 2u);
    bool bright = false;
    for (auto r : refs) {
      const KtShader light = r->group->lights->next->shader;
      // Both lights must read 1 here. The first light's 3 now stands in its group, and leaving it
      // in the shader as well would count it twice.
      EXPECT_FLOAT_EQ(Get(light, "intensity").value.f32, 1.0f);  // moved into the group
      EXPECT_FLOAT_EQ(Get(light, "colour").value.f[1], 1.0f);
      // An exact comparison works because 3 is representable as a float and the studio's scale is
      // 1.
      if (r->group->intensity == 3.0f) {
        bright = true;
        EXPECT_FLOAT_EQ(r->group->colour[1], 0.25f);
      }
    }
    EXPECT_TRUE(bright);
    EXPECT_TRUE(kv_sn_light_studio_data(studio)->list_state & KV_SN_STUDIO_GROUPS_HANDED);
    KiLightGroupReferenceDestroy(groups, 0);
    KiShaderReferenceDestroy(list, 0);
  }
  {
    SCOPED_TRACE("a renderer without light groups: none handed out");
    velum_test::CurrentSessionView current(MethodShader("lists plain renderer", {}));
    ASSERT_TRUE(current.open);
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_LIGHT_LISTS, &cell), 0u);
    KiShaderReferenceDestroy(static_cast<KtShaderRef>(cell.value.ptr), 0);
    // The cell is filled with a pointer that is not null first, so the null found below proves
    // that the variable was written and not merely left alone.
    cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &cell);
    ASSERT_EQ(KiEntityGetVariable(studio, KI_LIGHT_STUDIO_VAR_LIGHT_GROUPS, &cell), 0u);
    EXPECT_EQ(cell.value.ptr, nullptr);
  }
  EXPECT_EQ(KiEntityDestroy(studio), 0u);
}

}  // namespace
