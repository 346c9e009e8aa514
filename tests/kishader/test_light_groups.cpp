// Light groups and light shading: group arguments and the active flag, the
// filing of the light list into groups by kind (the first group that
// holds a light wins, the rest fall to the default group), hidden lights
// reached through arguments (in two groups at once, through a cycle),
// illumination scaled by the group against the inverse-square closed form
// for every fall-off law, irradiance as colour x cosine, the ambient sum
// of several groups, the process-wide interrupt bit left alone, and the
// saturation guess leaving the lights a thread has prepared as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/module.h"
#include "system/kit/cells.h"
#include "ki/shading_pixels.h"
#include "ki/control.h"
#include "ki/shading_events.h"
#include "ki/shading_light_groups.h"
#include "ki/status.h"
#include "light_fixture.h"
#include "shading_fixture.h"
#include "support/diagnostics_support.h"
#include "support/stored_args.h"

namespace {

using fake_session::Register;
using fake_session::Triple;
using kishader_test::LampCreate;
using kishader_test::ShadingTest;

// Pairs a light's shader with the record KiLightAliasGetLight answers for it, so a test can hand
// the shader to the calls and change the record directly. It owns neither: list_ holds the shader.
struct Light {
  KtShader shader;
  KtGenericLight *record;
};

// Make and Group only build list_ and groups_. Nothing is filed until a test hands them to
// KiLightListSet and KiLightGroupListSet, so changes made before those calls are part of what gets
// filed.
class LightGroupTest : public ShadingTest {
 protected:
  // Lamp and rig are point-like and glow is ambient. Rig alone has an argument, "inner", which
  // takes another shader, so one light can be reached through another.
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "lamp", {}), 0u);
    ASSERT_EQ(fake_session::SetLightData("lamp", KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "rig", {{"inner", fake_session::Pointer(nullptr, KI_TYPE_SHADER)}}), 0u);
    ASSERT_EQ(fake_session::SetLightData("rig", KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_SPOT), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "glow", {}), 0u);
    ASSERT_EQ(fake_session::SetLightData("glow", KI_LIGHT_KIND_AMBIENT, KI_LIGHT_TYPE_AMBIENT), 0u);
    ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "odd", {}), 0u);
    // Kind 3 is accepted here. It is refused later, when a list holding the light is set.
    ASSERT_EQ(fake_session::SetLightData("odd", 3, 0), 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  // The module lets go of both lists before their nodes are destroyed, so it is not left holding
  // freed references. The base fixture goes last because the destroy calls still need what it set
  // up.
  void TearDown() override {
    KiLightGroupListSet(nullptr);
    KiLightListSet(nullptr);
    KiLightGroupReferenceDestroy(groups_, 1);
    KiShaderReferenceDestroy(list_, 1);
    ShadingTest::TearDown();
  }
  // Builds a light of the given colour at a position and appends it to list_ in creation order.
  // The position must have three values, since they are read by index. The default, two units
  // straight above the origin, gives a cosine of 1 there.
  Light Make(const char *prototype, const KtFloat colour[3], std::initializer_list<KtFloat> at = {0, 0, 2}) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, prototype);
    // The helpers that return a value use EXPECT, because gtest's ASSERT macros return without a
    // value and compile only in void functions.
    EXPECT_NE(s, nullptr) << prototype;
    // The position is kept outside the light in a table keyed by its shader, so a light not made
    // here needs its own entry, as the eye light does further down.
    kishader_test::g_lamp_at[s] = {at.begin()[0], at.begin()[1], at.begin()[2]};
    KtGenericLight *r = KiLightAliasGetLight(s);
    EXPECT_NE(r, nullptr);
    std::memcpy(r->colour, colour, 3 * sizeof(KtFloat));
    KiLightSetMethod(r, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&LampCreate));
    list_ = KiShaderReferenceAppend(list_, KiShaderReferenceCreate(s));
    return {s, r};
  }
  // Makes a group holding the lights, in order, and appends it to groups_. The intensity is set
  // even when it is 1, which leaves the group unscaled. With intensity 0 the group is inactive
  // although it holds lights.
  KtLightGroup *Group(std::initializer_list<KtShader> lights, KtFloat intensity = 1) {
    KtLightGroup *group = KiLightGroupCreate();
    EXPECT_NE(group, nullptr);
    for (KtShader s : lights) {
      KtShaderRef one = KiShaderReferenceCreate(s);
      EXPECT_EQ(KiLightGroupAddLights(group, one), 0u);
      // The group does not depend on the caller's node, which can go straight after the add. The 0
      // spares the shader, which list_ still holds.
      KiShaderReferenceDestroy(one, 0);
    }
    KtData v{};
    v.type = KI_TYPE_FLOAT;
    v.value.f32 = intensity;
    EXPECT_EQ(KiLightGroupSetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &v), 0u);
    groups_ = KiLightGroupReferenceAppend(groups_, KiLightGroupReferenceCreate(group));
    return group;
  }
  // Builds a colour value for the group's colour argument. It also serves as a value of the wrong
  // type for the float intensity.
  static KtData Colour(KtFloat r, KtFloat gr, KtFloat b) {
    KtData v{};
    v.type = KI_TYPE_COLOUR;
    v.value.f[0] = r, v.value.f[1] = gr, v.value.f[2] = b;
    return v;
  }
  KtShaderGlobals *g = nullptr;
  KtShaderRef list_ = nullptr;
  KtLightGroupRef groups_ = nullptr;
};

const KtFloat kWhite[3] = {1, 1, 1};
// The shaded point and its normal in the irradiance tests: a lamp with positive z lies in front of
// this surface.
const KtFloat kGroupOrigin[3] = {0, 0, 0}, kGroupUp[3] = {0, 0, 1};

// Takes one group through a chain of settings. The scaled colour is intensity times colour. Bit
// 0x2 stands while the intensity differs from 1 and bit 0x1 while the colour differs from white.
// The group is active while it holds lights and its scaled colour is not black.
TEST_F(LightGroupTest, ArgumentsSetTheScalingFlagsAndTheActiveFlag) {
  Light lamp = Make("lamp", kWhite);
  KtLightGroup *group = KiLightGroupCreate();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->active, 0) << "no lights";
  EXPECT_GT(group->id, 1u) << "the default group has 1";
  KtShaderRef one = KiShaderReferenceCreate(lamp.shader);
  ASSERT_EQ(KiLightGroupAddLights(group, one), 0u);
  KiShaderReferenceDestroy(one, 0);
  EXPECT_EQ(group->active, 1);
  // The rows run in order on the same group, so each expectation includes what earlier rows left.
  // Row one sets intensity 2, giving (2, 2, 2); row two sets colour (0.5, 1, 0), giving (1, 2, 0)
  // with both bits set. Moving or dropping a row changes the rows after it.
  struct Step {
    KtNat32 argument;
    KtFloat v[3];
    KtNat32 scaled;
    KtInt32 active;
    KtFloat scaled_colour[3];
  } steps[] = {
      {0, {2}, 0x2, 1, {2, 2, 2}},           {1, {0.5f, 1, 0}, 0x3, 1, {1, 2, 0}},
      {0, {2}, 0x3, 1, {1, 2, 0}},           {0, {1}, 0x1, 1, {0.5f, 1, 0}},
      {0, {0}, 0x3, 0, {0, 0, 0}},           {0, {NAN}, 0x3, 1, {NAN, NAN, NAN}},
      {0, {1}, 0x1, 1, {0.5f, 1, 0}},        {1, {0, 0, 0}, 0x1, 0, {0, 0, 0}},
      {1, {1, 1, 1}, 0x0, 1, {1, 1, 1}},
  };
  for (const Step &s : steps) {
    KtData v = Colour(s.v[0], s.v[1], s.v[2]);
    // An intensity row uses just the first number, so the value is built as a colour and then
    // turned into a float.
    if (s.argument == KI_LIGHT_GROUP_ARG_INTENSITY) v.type = KI_TYPE_FLOAT, v.value.f32 = s.v[0];
    ASSERT_EQ(KiLightGroupSetArg(group, s.argument, &v), 0u);
    EXPECT_EQ(group->scaled, s.scaled) << s.argument << " " << s.v[0];
    EXPECT_EQ(group->active, s.active) << s.argument << " " << s.v[0];
    // NaN compares unequal to itself, so the row with a NaN intensity needs isnan. That row also
    // shows that NaN counts as scaling and leaves the group active.
    for (int i = 0; i < 3; ++i)
      if (std::isnan(s.scaled_colour[i])) EXPECT_TRUE(std::isnan(group->scaled_colour[i]));
      else EXPECT_FLOAT_EQ(group->scaled_colour[i], s.scaled_colour[i]);
  }
  velum_test::DiagnosticRecorder recorder;
  KtData out{};
  // The arguments are numbered 0 and 1, so 2 is the first number refused.
  EXPECT_EQ(KiLightGroupGetArg(group, 2, &out), KI_STATUS_BAD_ARGUMENT);
  KtData wrong = Colour(1, 1, 1);
  EXPECT_EQ(KiLightGroupSetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &wrong), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiLightGroupSetArg(nullptr, 0, &wrong), KI_STATUS_BAD_ARGUMENT);
  // In these diagnostics, value 1 is the position, counted from one, of the refused parameter: 2
  // for the argument number, 3 for the value of the wrong type, 1 for the null group.
  const auto seen = recorder.With(1159);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Text(0), "KiLightGroupGetArg");
  EXPECT_EQ(seen[0].Nat(1), 2u);
  EXPECT_EQ(seen[1].Nat(1), 3u);
  EXPECT_EQ(seen[2].Nat(1), 1u);
  // A null reference is accepted and takes the lights away. The colour and intensity are both
  // neutral by now, so the missing lights alone turn the flag off.
  EXPECT_EQ(KiLightGroupAddLights(group, nullptr), 0u);
  EXPECT_EQ(group->active, 0) << "without lights";
  // This group was not put in groups_, so TearDown would not free it.
  EXPECT_EQ(KiLightGroupDestroy(group), 0u);
}

// Light a is in both groups, glow in the second, b and odd in neither, which covers the first-wins
// rule, the fall to the default group and an unknown kind in one filing.
TEST_F(LightGroupTest, TheListIsFiledByKindIntoTheFirstGroupThatHoldsEachLight) {
  Light a = Make("lamp", kWhite), b = Make("lamp", kWhite), glow = Make("glow", kWhite), odd = Make("odd", kWhite);
  KtLightGroup *first = Group({a.shader}), *second = Group({a.shader, glow.shader});
  velum_test::DiagnosticRecorder recorder;
  // The bad status does not stop the filing. The other lights still reach their groups, and odd
  // gets the default group in its record but joins neither of that group's lists.
  ASSERT_EQ(KiLightListSet(list_), KI_STATUS_BAD_ARGUMENT) << "the light of unknown kind";
  ASSERT_EQ(recorder.With(990).size(), 1u);
  recorder.Seen().clear();
  // Setting the groups files the light list again, meets odd again and so answers the same status.
  EXPECT_EQ(KiLightGroupListSet(groups_), KI_STATUS_BAD_ARGUMENT);
  KtLightGroup *d = KvLightGroupGetDefault();
  EXPECT_EQ(a.record->group, first) << "the first group in list order";
  EXPECT_EQ(first->point_like, a.record);
  EXPECT_EQ(second->point_like, nullptr);
  EXPECT_EQ(second->ambient, glow.record);
  EXPECT_EQ(b.record->group, d) << "held by no group";
  EXPECT_EQ(d->point_like, b.record);
  EXPECT_EQ(odd.record->group, d);
  EXPECT_EQ(d->ambient, nullptr);
  EXPECT_EQ(d->active, 1) << "the default group took the others";
  EXPECT_EQ(a.record->next_alias, nullptr);
  std::vector<KtLightGroup *> active;
  // The handle of this circular list is its last node, so the walk starts at its next and stops
  // after visiting the handle. The default group took lights but does not appear here.
  for (KtLightGroupRef n = KiLightGroupListGet()->next;; n = n->next) {
    active.push_back(n->group);
    if (n == KiLightGroupListGet()) break;
  }
  EXPECT_EQ(active, (std::vector<KtLightGroup *>{first, second}));

  // Refused members keep the old list, which is filed again.
  KtShader plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
  // One colour shader among the lights is enough for the whole list to be refused, including the
  // valid reference to a.
  KtShaderRef bad = KiShaderReferenceAppend(KiShaderReferenceCreate(a.shader), KiShaderReferenceCreate(plain));
  EXPECT_EQ(KiLightListSet(bad), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiLightListGet(), list_);
  EXPECT_EQ(first->point_like, a.record);
  // The refused list was not installed, so its nodes can be freed at once. The 0 keeps a alive for
  // list_.
  KiShaderReferenceDestroy(bad, 0);
  KiShaderDestroy(plain);
}

// Two filed rigs in different groups both point at a third, which points back at the first. Filing
// has to list the third under both groups and still come to an end.
TEST_F(LightGroupTest, HiddenLightsAreListedPerGroupAndCyclesEnd) {
  Light one = Make("rig", kWhite), two = Make("rig", kWhite);
  // Created without Make to keep it out of list_, so the "inner" arguments are the one way to
  // reach it. The test must therefore destroy it itself.
  KtShader hidden = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "rig");
  ASSERT_NE(hidden, nullptr);
  KtNat32 composite = KI_SHADER_STATE_COMPOSITE;
  for (KtShader s : {one.shader, two.shader, hidden}) ASSERT_EQ(KvShaderSetFlags(s, 4, &composite), 0u);
  KtData to_hidden = fake_session::Pointer(hidden, KI_TYPE_SHADER), to_one = fake_session::Pointer(one.shader, KI_TYPE_SHADER);
  ASSERT_EQ(KiShaderSetArg(one.shader, "inner", &to_hidden), 0u);
  ASSERT_EQ(KiShaderSetArg(two.shader, "inner", &to_hidden), 0u);
  // A cycle back to the first rig: refused when set, as stored data it may be there.
  EXPECT_EQ(KiShaderSetArg(hidden, "inner", &to_one), KI_STATUS_BAD_ARGUMENT);
  // StoreArg puts the value in place without the check that has just refused it, which closes the
  // loop one, hidden, one.
  velum_test::StoreArg(hidden, "inner", to_one);
  KtLightGroup *first = Group({one.shader}), *second = Group({two.shader});
  ASSERT_EQ(KiLightListSet(list_), 0u);
  ASSERT_EQ(KiLightGroupListSet(groups_), 0u);
  auto *h = static_cast<KtGenericLight *>(KvShaderGetShaderData(hidden));
  // Each group has its own entry pointing at the shared record. That is how one light can be in
  // two hidden lists at once, which a single link inside the record could not express.
  for (KtLightGroup *gr : {first, second}) {
    ASSERT_NE(gr->hidden, nullptr);
    EXPECT_EQ(gr->hidden->light, h);
    EXPECT_EQ(gr->hidden->next, nullptr) << "the filed light is not hidden in its own group";
  }
  EXPECT_EQ(one.record->group, first) << "the cycle left the filed light in its group";
  EXPECT_EQ(h->next_alias, nullptr) << "hidden lights never link through the record";
  KtNat32 flags = 0;
  ASSERT_EQ(KiLightShadingThreadBegin(&flags), 0u);
  EXPECT_NE(KiLightGetMethod(h, KI_LIGHT_METHOD_ILLUMINATE_POINT), nullptr) << "hidden lights are initialised";
  // Both filed lights are point-like, so just that component is reported. An ambient light would
  // report 0x1.
  EXPECT_EQ(flags, 0x2u);
  EXPECT_EQ(KiLightShadingThreadEnd(), 0u);
  KtData none = fake_session::Pointer(nullptr, KI_TYPE_SHADER);
  // The pointers are cleared first, so no rig still names the hidden light when it is destroyed
  // and the cycle is gone before TearDown destroys the others.
  for (KtShader s : {one.shader, two.shader, hidden}) KiShaderSetArg(s, "inner", &none);
  // The groups are still installed and are not filed again, so the destroy itself has to take the
  // entries out of both lists.
  KiShaderDestroy(hidden);
  EXPECT_EQ(first->hidden, nullptr) << "a destroyed light leaves the hidden lists";
  EXPECT_EQ(second->hidden, nullptr);
}

// Light b is created apart from list_ because the test destroys it midway. Lights a and c stay in
// list_ for TearDown.
TEST_F(LightGroupTest, ADestroyedLightLeavesItsAliasList) {
  Light a = Make("lamp", kWhite), c = Make("lamp", kWhite);
  KtShader b = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
  ASSERT_NE(b, nullptr);
  auto *rb = static_cast<KtGenericLight *>(KvShaderGetShaderData(b));
  KtShaderRef with_b = nullptr;
  for (KtShader s : {a.shader, b, c.shader}) with_b = KiShaderReferenceAppend(with_b, KiShaderReferenceCreate(s));
  ASSERT_EQ(KiLightListSet(with_b), 0u);
  KtLightGroup *d = KvLightGroupGetDefault();
  std::vector<KtGenericLight *> filed;
  // Unlike the circular reference lists, the alias list runs through the records and ends in null.
  for (KtGenericLight *r = d->point_like; r; r = r->next_alias) filed.push_back(r);
  ASSERT_EQ(filed.size(), 3u);
  ASSERT_NE(std::find(filed.begin(), filed.end(), rb), filed.end());

  KiShaderDestroy(b);  // the group is not filed again before the next list
  filed.clear();
  // This walk would run into b's destroyed record if the destroy had left it linked. The checks
  // count the survivors rather than rely on their order.
  for (KtGenericLight *r = d->point_like; r; r = r->next_alias) filed.push_back(r);
  EXPECT_EQ(filed.size(), 2u);
  EXPECT_EQ(std::count(filed.begin(), filed.end(), a.record), 1);
  EXPECT_EQ(std::count(filed.begin(), filed.end(), c.record), 1);
  // The module still has with_b as its list, so list_ must replace it before its nodes are freed.
  // The 0 leaves a and c to list_.
  ASSERT_EQ(KiLightListSet(list_), 0u);
  KiShaderReferenceDestroy(with_b, 0);
}

// The inverse-square closed form for each fall-off law, scaled by the
// group's intensity 2 and colour (0.5, 1, 0).
TEST_F(LightGroupTest, APointLightsIrradianceIsItsClosedFormScaledByItsGroup) {
  const KtFloat colour[3] = {3, 5, 7};
  // The offset (1.5, 0, 2) has length 2.5, the root of 2.25 + 4, and the cosine to the normal is 2
  // / 2.5 = 0.8. At an uneven distance like this, 1/d, 1/d^2 and the forms with 1 added all give
  // different values.
  Light lamp = Make("lamp", colour, {1.5f, 0, 2});
  KtLightGroup *group = Group({lamp.shader}, 2);
  KtData tint = Colour(0.5f, 1, 0);
  ASSERT_EQ(KiLightGroupSetArg(group, KI_LIGHT_GROUP_ARG_COLOUR, &tint), 0u);
  ASSERT_EQ(KiLightListSet(list_), 0u);
  ASSERT_EQ(KiLightGroupListSet(groups_), 0u);
  const double d = 2.5, cosine = 2 / d;  // the lamp at (1.5, 0, 2) over the origin
  const double scale[3] = {1, 2, 0};
  for (KtInt32 type = 1; type <= 7; ++type) {
    lamp.record->fall_off_type = type;
    // The light is initialised again after each change, so that it is prepared for the law now in
    // its record.
    ASSERT_EQ(KiLightGenericLightInitialise(lamp.record), 0u);
    // Indexed by fall-off type, with entry 0 unused. Types 4 and 6 share 1/d, and 5 and 7 share
    // 1/d^2. For type 5 the law is 1/6.25 = 0.16, so red is 3 x 1 x 0.16 x 0.8 = 0.384, green is 5
    // x 2 x 0.16 x 0.8 = 1.28 and blue is 0.
    const double law[8] = {1, 1, 1 / (d + 1), 1 / (d * d + 1), 1 / d, 1 / (d * d), 1 / d, 1 / (d * d)};
    // Starting at -1 makes a channel that was not written stand out, above all blue, whose right
    // answer is 0.
    KtFloat E[3] = {-1, -1, -1};
    KtInt32 positive = 0;
    ASSERT_EQ(KiLightIrradianceAtPoint(lamp.shader, 0, nullptr, nullptr, kGroupOrigin, kGroupUp, 0, 1, 0.1f, E, &positive), 0u);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(E[i], colour[i] * scale[i] * law[type] * cosine, 1e-5) << "type " << type << " channel " << i;
    EXPECT_EQ(positive, 1);
  }
  // At z = 5 the lamp at z = 2 is below a surface facing up. The call still succeeds, but with no
  // light and the positive flag cleared.
  const KtFloat below[3] = {0, 0, 5};
  KtFloat E[3] = {-1, -1, -1};
  KtInt32 positive = 1;
  ASSERT_EQ(KiLightIrradianceAtPoint(lamp.shader, 0, nullptr, nullptr, below, kGroupUp, 0, 1, 0.1f, E, &positive), 0u);
  EXPECT_EQ(E[0], 0.0f) << "a light behind the surface";
  EXPECT_EQ(positive, 0);

  // The zeroed value with a float type is an intensity of 0, which makes the group inactive.
  KtData off{};
  off.type = KI_TYPE_FLOAT;
  ASSERT_EQ(KiLightGroupSetArg(group, KI_LIGHT_GROUP_ARG_INTENSITY, &off), 0u);
  // Any non-null address will do here. It is not read, and it shows that the call itself sets the
  // answer to null.
  KtLightSample *samples = reinterpret_cast<KtLightSample *>(&off);
  EXPECT_EQ(KiLightIlluminatePoint(lamp.shader, 0, nullptr, nullptr, kGroupOrigin, kGroupUp, 0, 1, 0.1f, &samples), 0u);
  EXPECT_EQ(samples, nullptr) << "an inactive group's lights give nothing";
}

// Follows one point through its life: the lights are prepared, the point is set, the lights are
// evaluated into the group's shared list, a repeat does nothing, and termination empties the list
// so that evaluation can happen again.
TEST_F(LightGroupTest, APointsLightsAreFiledOnceAndEndedWithThePoint) {
  Light lamp = Make("lamp", kWhite), lamp2 = Make("lamp", kWhite, {0, 0, 4});
  ASSERT_EQ(KiLightListSet(list_), 0u);
  KtNat32 flags = 0;
  ASSERT_EQ(KiLightShadingInitialise(7, &flags), 0u);
  EXPECT_EQ(flags, 0x2u) << "point-like lights only";
  ASSERT_EQ(KiShadingInitialisePoint(kGroupOrigin, kGroupUp), 0u);
  ASSERT_EQ(KiShadingInitialiseLights(), 0u);
  KtLightGroup *d = KvLightGroupGetDefault();
  ASSERT_NE(d->shared, nullptr);
  // The mask records which components were evaluated for this point. It covers all of them
  // although only point-like lights exist, so a later request finds nothing left to do.
  EXPECT_EQ(d->initialised, KI_LIGHT_COMPONENTS_ALL);
  std::vector<KtLightSample *> order;
  for (KtLightSample *s = d->shared->next;; s = s->next) {
    order.push_back(s);
    if (s == d->shared) break;
  }
  EXPECT_EQ(order, (std::vector<KtLightSample *>{&lamp2.record->context.embedded, &lamp.record->context.embedded}))
      << "filing puts each record at its list's head";
  KtLightSample *kept = d->shared;
  // Changed after the evaluation on purpose: a second evaluation would copy the 9 into the sample,
  // so the 1 found below proves that it was skipped.
  lamp.record->colour[0] = 9;
  KtEventHandler h = KiEventHandlerCreate();
  ASSERT_NE(h, nullptr);
  // Static so that the lambda needs no capture and can be passed as a plain call-back. It keeps
  // its value between runs, hence the reset.
  static int events;
  events = 0;
  for (KtNat32 e : {KI_SHADING_EVENT_LIGHTS_BEGIN, KI_SHADING_EVENT_LIGHTS_END})
    KiEventHandlerCallBackSet(h, e, [](void *, KtNat32, void *) -> KtStatus { return ++events, 0; });
  ASSERT_EQ(KiEventHandlerRegister(h), 0u);
  ASSERT_EQ(KiShadingInitialiseLights(), 0u);
  EXPECT_EQ(d->shared, kept);
  EXPECT_EQ(lamp.record->context.embedded.colour[0], 1.0f) << "done once per point";
  EXPECT_EQ(events, 0) << "nothing to do signals nothing";
  // Termination clears the mask, so the next call has work again. Asking for component 0x2 alone
  // then signals one begin and one end.
  KiShadingTerminateLights();
  ASSERT_EQ(KiShadingInitialiseLightsFromLightGroup(d, 0x2), 0u);
  EXPECT_EQ(events, 2) << "lights begin and end";
  EXPECT_EQ(d->initialised, 0x2u);
  // Unregistered before it is destroyed and before the last termination, so no event reaches a
  // handler that is gone.
  KiEventHandlerUnregister(h);
  KiEventHandlerDestroy(h);
  EXPECT_EQ(KiShadingTerminateLights(), nullptr);
  EXPECT_EQ(d->shared, nullptr);
  EXPECT_EQ(d->initialised, 0u);
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
}

// Every group's ambient light adds up; an inactive group's does not count.
// Within light-source context 4 the inverse-square law is held at 1 inside
// unit distance; elsewhere it is not.
TEST_F(LightGroupTest, ContextFourClampsTheInverseLawsNearTheLight) {
  // At distance 0.5 the inverse-square law gives 1 / 0.25 = 4, while the clamped law gives 1. The
  // light is white, so the sample's colour shows the factor itself.
  Light lamp = Make("lamp", kWhite, {0, 0, 0.5f});
  lamp.record->fall_off_type = 5;
  lamp.record->flags = 0x400;  // component 0x8, which context 4 takes
  ASSERT_EQ(KiLightListSet(list_), 0u);
  KtNat32 flags = 0;
  ASSERT_EQ(KiLightShadingInitialise(7, &flags), 0u);
  KtLightGroup *d = KvLightGroupGetDefault();
  // Context 0 is current without a push, so the push and the pop below are skipped under the same
  // condition to keep the stack balanced.
  for (const auto &[context, expected] : {std::pair{0u, 4.0f}, std::pair{4u, 1.0f}}) {
    if (context) {
      ASSERT_EQ(KvLightSourceContextPush(context), 0u);
    }
    ASSERT_EQ(KiShadingInitialisePoint(kGroupOrigin, kGroupUp), 0u);
    ASSERT_EQ(KiShadingInitialiseLightsFromLightGroup(d, 0x2), 0u);
    ASSERT_NE(d->shared, nullptr) << context;
    EXPECT_FLOAT_EQ(d->shared->colour[0], expected) << "context " << context;
    EXPECT_EQ(lamp.record->fall_off_type, 5) << "the light's own law is put back";
    // Without this the mask would still hold 0x2 in the second round, the lights would not be
    // evaluated again, and the sample would keep the 4 from context 0.
    KiShadingTerminateLights();
    if (context) KvLightSourceContextPop();
  }
  KiLightShadingTerminate();
}

// Power comes from method 3 and is scaled by the group that scales.
TEST_F(LightGroupTest, PowerIsScaledByItsGroup) {
  Light lamp = Make("lamp", kWhite);
  // The unary plus turns the lambda into an ordinary function pointer, which the cast to KtFunc
  // needs.
  KiLightSetMethod(lamp.record, KI_LIGHT_METHOD_EVALUATE_POWER,
                   reinterpret_cast<KtFunc>(+[](KtGenericLight *, KtFloat c[3], KtNat32 *flag) -> KtStatus {
                     // Intensity 2 and colour (0.5, 1, 0) scale by (1, 2, 0), so an even power of
                     // 10 must come back as (10, 20, 0).
                     c[0] = c[1] = c[2] = 10;
                     *flag = 1;
                     return 0;
                   }));
  KtLightGroup *group = Group({lamp.shader}, 2);
  KtData tint = Colour(0.5f, 1, 0);
  ASSERT_EQ(KiLightGroupSetArg(group, KI_LIGHT_GROUP_ARG_COLOUR, &tint), 0u);
  ASSERT_EQ(KiLightListSet(list_), 0u);
  ASSERT_EQ(KiLightGroupListSet(groups_), 0u);
  KtFloat power[3];
  KtNat32 flag = 0;
  ASSERT_EQ(KiLightEvaluatePower(lamp.shader, power, &flag), 0u);
  EXPECT_EQ(flag, 1u);
  EXPECT_FLOAT_EQ(power[0], 10.0f);
  EXPECT_FLOAT_EQ(power[1], 20.0f);
  EXPECT_FLOAT_EQ(power[2], 0.0f);
}

// Covers a plain group, a scaled one, one switched off by intensity 0, and a light in no group,
// which the default group takes. Red is 0.1 + 2 x 0.4 + 0.05 = 0.95, and the white light of the
// inactive group would show at once in every channel.
TEST_F(LightGroupTest, AmbientLightsOfEveryGroupAreSummed) {
  const KtFloat c1[3] = {0.1f, 0.2f, 0.3f}, c2[3] = {0.4f, 0.5f, 0.6f}, c3[3] = {1, 1, 1}, c4[3] = {0.05f, 0, 0};
  Light a = Make("glow", c1), b = Make("glow", c2), off = Make("glow", c3), loose = Make("glow", c4);
  Group({a.shader});
  KtLightGroup *scaled = Group({b.shader}, 2);
  Group({off.shader}, 0);
  ASSERT_EQ(KiLightListSet(list_), 0u);
  ASSERT_EQ(KiLightGroupListSet(groups_), 0u);
  EXPECT_EQ(loose.record->group, KvLightGroupGetDefault());
  KtNat32 flags = 0;
  ASSERT_EQ(KiLightShadingThreadBegin(&flags), 0u);
  EXPECT_EQ(flags, 0x1u);
  KtFloat ambient[3];
  // The thread's begin leaves the sum in global34 of the shading globals, which is copied out here
  // as three floats.
  std::memcpy(ambient, g->global34, sizeof ambient);
  for (int i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(ambient[i], c1[i] + 2 * c2[i] + c4[i]) << "channel " << i;
  EXPECT_EQ(scaled->scaled, KI_LIGHT_GROUP_SCALES_INTENSITY);
  EXPECT_EQ(KiLightShadingThreadEnd(), 0u);
}

// With a library's "eye" light the module lights the scene from the eye
// until a light list is set, and again once it is taken away.
TEST_F(LightGroupTest, TheEyeLightStandsInForAMissingLightList) {
  // The prototype must exist before the module update, since the update is what brings the eye
  // light into the default group.
  ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "eye", {}), 0u);
  ASSERT_EQ(fake_session::SetLightData("eye", KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_EYE), 0u);
  ASSERT_EQ(KvModuleUpdate("kishader"), 0u);
  EXPECT_EQ(KiLightListGet(), nullptr) << "the built-in list is not handed out";
  KtLightGroup *d = KvLightGroupGetDefault();
  ASSERT_NE(d->point_like, nullptr);
  // KiLightListGet does not hand out the built-in list, so the test reaches the eye light through
  // the group it was filed in.
  KtGenericLight *eye = d->point_like;
  KtShader shader = eye->shader;
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(eye->type_bit, KI_LIGHT_TYPE_EYE);
  const KtFloat E[3] = {3, 0, 4};  // the eye 5 from the origin
  // This light did not come from Make, so its position, colour and context method are set by hand.
  // The offset (3, 0, 4) has length 5 and cosine 4/5, so law 5 gives 2 x 0.8 / 25 = 0.064.
  kishader_test::g_lamp_at[shader] = {E[0], E[1], E[2]};
  eye->colour[0] = eye->colour[1] = eye->colour[2] = 2;
  KiLightSetMethod(eye, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&LampCreate));
  eye->fall_off_type = 5;
  ASSERT_EQ(KiLightGenericLightInitialise(eye), 0u);
  KtFloat irradiance[3];
  // The last argument, which receives the positive flag, may be null when the caller has no use
  // for it.
  ASSERT_EQ(KiLightIrradianceAtPoint(shader, 0, nullptr, nullptr, kGroupOrigin, kGroupUp, 0, 1, 0.1f, irradiance, nullptr), 0u);
  EXPECT_NEAR(irradiance[1], 2 * (4.0 / 5) / 25, 1e-6) << "colour x cos / d^2";

  Light lamp = Make("lamp", kWhite);
  ASSERT_EQ(KiLightListSet(list_), 0u);
  EXPECT_EQ(KiLightListGet(), list_);
  EXPECT_EQ(d->point_like, lamp.record) << "the eye light left the groups";
  ASSERT_EQ(KiLightListSet(nullptr), 0u);
  EXPECT_EQ(KiLightListGet(), nullptr);
  EXPECT_EQ(d->point_like, eye) << "and is back";
}

TEST_F(LightGroupTest, IrradianceLeavesAnotherThreadsInterruptInTheStatusWord) {
  Light lamp = Make("lamp", kWhite);
  ASSERT_EQ(KiLightListSet(list_), 0u);
  ASSERT_EQ(KiLightGenericLightInitialise(lamp.record), 0u);
  // Stands for an interrupt raised by another thread. The call may use the status word but must
  // not clear this bit on its way out.
  KvSystemSetGlobalStatus(0x40);
  KtFloat E[3];
  ASSERT_EQ(KiLightIrradianceAtPoint(lamp.shader, 0, nullptr, nullptr, kGroupOrigin, kGroupUp, 0, 1, 0.1f, E, nullptr), 0u);
  EXPECT_FLOAT_EQ(E[0], 1.0f) << "white, straight above, no fall-off";
  EXPECT_EQ(KvSystemGetGlobalStatus() & 0x40, 0x40u);
  // The word is shared by the whole process, so it is cleared before another test can see the bit.
  KvSystemSetGlobalStatus(0);
  EXPECT_EQ(KiLightIrradianceAtPoint(nullptr, 0, nullptr, nullptr, kGroupOrigin, kGroupUp, 0, 1, 0.1f, E, nullptr),
            KI_STATUS_BAD_ARGUMENT);
}

// The saturation guess probes the thread's lights as they stand once the
// thread has prepared them: preparing them again overwrote (and leaked)
// each light's render data, and the guess's own end left the thread's
// lights unprepared for the rest of its render.
int g_prerenders = 0, g_postrenders = 0;
// Replaces the light's prerender entry to count preparations. It is a plain function with a global
// counter because entry code is stored as a bare pointer.
KtStatus CountPrerender(KtShaderData *) { return ++g_prerenders, 0; }
KtStatus CountPostrender(KtShaderData *) { return ++g_postrenders, 0; }

// Runs the guess twice, outside and inside prepared lights. Outside it must prepare and end them
// itself, one call each; inside it must do neither.
TEST_F(LightGroupTest, TheSaturationGuessLeavesThePreparedLightsAlone) {
  ASSERT_EQ(Register(KI_SHADER_CLASS_LIGHT, "counted lamp", {}), 0u);
  ASSERT_EQ(fake_session::SetLightData("counted lamp", KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT), 0u);
  // The counting entries are put on the prototype before Make creates a light from it.
  KtShaderPrototype p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "counted lamp");
  KtData pre = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CountPrerender)),
         post = kv_cell_pointer(KI_TYPE_FUNC, reinterpret_cast<void *>(&CountPostrender));
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_PRERENDER, KI_SHADER_CODE_NATIVE, &pre), 0u);
  ASSERT_EQ(KiShaderPrototypeSetEntryCode(p, KI_SHADER_ENTRY_POSTRENDER, KI_SHADER_CODE_NATIVE, &post), 0u);
  static constexpr KtFloat kFloor[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  KtPrimRef scene = velum_test::QuadScene(kFloor);
  ASSERT_NE(scene, nullptr);
  Make("counted lamp", kWhite);
  ASSERT_EQ(KiLightListSet(list_), 0u);
  KtData off = kv_cell_boolean(KI_FALSE);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_CLAMP_VERTEX_SHADE, &off), 0u);  // the guess decides
  g_prerenders = g_postrenders = 0;
  KtFloat saturation[3] = {};
  EXPECT_EQ(KiPixelSaturationValue(saturation), 0u) << "outside a thread's lights";
  EXPECT_EQ(g_prerenders, 1);
  EXPECT_EQ(g_postrenders, 1) << "the guess prepares and ends the lights itself";
  KtNat32 flags = 0;
  ASSERT_EQ(KiLightShadingInitialise(7, &flags), 0u);
  // Reset after the preparation, whose own prerender is not what is measured. Whatever is counted
  // from here until the termination comes from the guess.
  g_prerenders = g_postrenders = 0;
  EXPECT_EQ(KiPixelSaturationValue(saturation), 0u);
  EXPECT_EQ(g_prerenders, 0) << "the thread's lights are prepared already";
  EXPECT_EQ(g_postrenders, 0) << "and stay so";
  EXPECT_EQ(KiLightShadingTerminate(), 0u);
  EXPECT_EQ(g_postrenders, 1);
  // The scene is taken out of the module before its references are freed.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(scene, 1);
}

}  // namespace
