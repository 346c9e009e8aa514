// Reflectance classes and terms: the class table's id rules, growth and
// diagnostics, the thread's data word with its bounds check, evaluation
// over the default group and over a ring of groups (scaled groups), the
// oracle of one class only, the closed forms of the diffuse, specular and
// Phong terms over small sample rings, the one-shot powers, the shadow
// term's cases over a faked illuminate method, the translucent term's
// reversed normal, ambient and indirect light, and the Schlick facet.
#include <numbers>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_optics.h"
#include "ki/shading_oracles.h"
#include "ki/shading_reflectance.h"
#include "ki/status.h"
#include "kishader/shading_fixture.h"
#include "support/diagnostics_support.h"

namespace {

using namespace kishader_test;


// A ring of samples of the given colours, directions (normalised here) and weights.
struct LightRing {
  // The samples link to each other by address inside this vector, so a ring must not be copied or
  // gain samples once built: a copy's links would still lead into the first ring's storage.
  std::vector<KtLightSample> samples;
  // Each row holds the colour in 0 to 2, the direction in 3 to 5 and the weight in 6.
  LightRing(std::initializer_list<std::array<KtFloat, 7>> rows) {
    for (const auto &r : rows) {
      KtLightSample s{};
      // The direction must not be all zero, since it is divided by this length. For {1, 0, 1} the
      // length is 1.414 and the stored direction about {0.707, 0, 0.707}.
      const double n = std::sqrt(r[3] * r[3] + r[4] * r[4] + r[5] * r[5]);
      for (int i = 0; i < 3; ++i) {
        s.colour[i] = r[i];
        s.direction[i] = static_cast<KtFloat>(r[3 + i] / n);
      }
      s.cosine = r[6];
      samples.push_back(s);
    }
    // Linking waits until the last push_back because growth of the vector moves the samples. The
    // modulo closes the ring, and a single sample gets itself as next: (0 + 1) % 1 is 0.
    for (size_t i = 0; i < samples.size(); ++i) samples[i].next = &samples[(i + 1) % samples.size()];
  }
  // Hands out the last sample, whose next is the first row, so a walk that starts at next meets
  // the rows in written order. The ring needs at least one row.
  KtLightSample *list() { return &samples.back(); }
};

// With the normal at +z and the view ray along -z, N.L is simply the z of a light's unit
// direction, which lets the tests work out expected values by hand.
class ReflectanceTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    g->N[0] = g->N[1] = 0, g->N[2] = 1;
    g->unitI[0] = g->unitI[1] = 0, g->unitI[2] = -1;  // looking straight down
    group = KvLightGroupGetDefault();
    ASSERT_NE(group, nullptr);
  }
  // Lights the point with a ring through the default group, initialised.
  void Light(LightRing &ring) {
    // These three fields make the terms take the group as already lit. The group keeps only a
    // pointer into the ring, so the ring must live until the last term that reads it.
    group->active = 1;
    group->shared = ring.list();
    group->initialised = KI_LIGHT_COMPONENTS_ALL;
  }
  KtShaderGlobals *g = nullptr;
  KtLightGroup *group = nullptr;
};

TEST_F(ReflectanceTest, ClassTableIdRulesAndGrowth) {
  velum_test::DiagnosticRecorder log;
  EXPECT_EQ(KiReflectanceClassCreate(5), nullptr);
  ASSERT_EQ(log.With(1156).size(), 1u) << "built-in ids are made once";
  EXPECT_EQ(log.With(1156)[0].Text(0), "KiReflectanceClassCreate");
  EXPECT_EQ(log.With(1156)[0].Nat(1), 5u);
  KtNat32 next = 0;
  ASSERT_EQ(KiReflectanceClassGetNextId(&next), 0u);
  EXPECT_EQ(next, 13u);
  // The next free id is 13 at this point, so 14 would leave a gap and is refused.
  EXPECT_EQ(KiReflectanceClassCreate(14), nullptr);
  ASSERT_EQ(log.With(1157).size(), 1u);
  EXPECT_EQ(log.With(1157)[0].Text(2), "KiReflectanceClassGetNextId");
  KtReflectanceClass *c13 = KiReflectanceClassCreate(13);
  ASSERT_NE(c13, nullptr);
  EXPECT_EQ(KiReflectanceClassGetId(c13), 13u);
  EXPECT_EQ(KiReflectanceClassFindById(13), c13);
  EXPECT_EQ(KiReflectanceClassDestroy(c13), 0u);
  EXPECT_EQ(KiReflectanceClassFindById(13), nullptr);
  EXPECT_EQ(log.With(1158).size(), 1u);
  // c13 now names the new class; the old pointer died with the destroy above.
  ASSERT_NE(c13 = KiReflectanceClassCreate(13), nullptr) << "a freed id is reused";
  KiReflectanceClassGetNextId(&next);
  EXPECT_EQ(next, 14u);
  // The table grows by 5 at ids 18 and 23; every class stays findable.
  for (KtNat32 id = 14; id <= 24; ++id) ASSERT_NE(KiReflectanceClassCreate(id), nullptr) << id;
  // Looks each class up again by id after the growth, so an entry lost or misplaced while the
  // table was enlarged would show here.
  for (KtNat32 id = 13; id <= 24; ++id) EXPECT_EQ(KiReflectanceClassGetId(KiReflectanceClassFindById(id)), id);
  KiReflectanceClassGetNextId(&next);
  EXPECT_EQ(next, 25u);
  EXPECT_EQ(KiReflectanceClassDestroy(nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiReflectanceClassGetNextId(nullptr), KI_STATUS_BAD_ARGUMENT);
  // One diagnostic comes from each of the two null calls above, so index 1 belongs to
  // KiReflectanceClassGetNextId.
  ASSERT_EQ(log.With(1159).size(), 2u);
  EXPECT_EQ(log.With(1159)[1].Nat(1), 1u);
  // c13 was obtained before the table grew and is still used here, so growth has to leave existing
  // class records at their addresses.
  EXPECT_EQ(KiReflectanceClassSetMethod(c13, 7, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiReflectanceClassGetMethod(c13, 7), nullptr);
  EXPECT_NE(KiReflectanceClassGetMethod(c13, KI_REFLECTANCE_METHOD_GROUP), nullptr) << "the default contribution";
}

TEST_F(ReflectanceTest, DataWordIsTheThreadsAndBoundsChecked) {
  KtReflectanceClass *diffuse = KiReflectanceClassFindById(KI_REFLECTANCE_DIFFUSE);
  int a = 0, b = 0;
  KtReflectanceClass outside{};  // a record the thread's table does not reach
  outside.id = 200;
  EXPECT_EQ(KiReflectanceClassSetData(&outside, &a), 0u);
  EXPECT_EQ(KiReflectanceClassGetData(&outside), &a) << "falls back to the record given";
  // The copy has the same id at another address. Setting through it and reading through diffuse
  // shows that the record is found by id, not by pointer.
  KtReflectanceClass copy = *diffuse;  // a stale copy of the record
  EXPECT_EQ(KiReflectanceClassSetData(&copy, &b), 0u);
  EXPECT_EQ(KiReflectanceClassGetData(diffuse), &b) << "the thread's own record of that id";
  // The last argument selects writing: 1 stores &a and returns it, while the 0 in the next call
  // ignores its null pointer and returns the word still stored.
  EXPECT_EQ(KiReflectanceClassThreadData(&copy, &a, 1), &a);
  EXPECT_EQ(KiReflectanceClassThreadData(&copy, nullptr, 0), &a);
  // Clears the word so that no pointer to this test's locals stays in the thread's record.
  KiReflectanceClassSetData(diffuse, nullptr);
}

TEST_F(ReflectanceTest, DiffuseTermSumsWeightTimesColour) {
  LightRing one({{1, 1, 1, 0, 0, 1, 0.5f}});
  // Starting at 9 proves that the term writes black itself when no group is active, instead of
  // leaving the output alone.
  KtFloat out[3] = {9, 9, 9};
  EXPECT_EQ(KiDiffuseTerm(out), 0u);
  EXPECT_EQ(out[0], 0.0f) << "no active group: black";
  Light(one);
  EXPECT_EQ(KiDiffuseTerm(out), 0u);
  EXPECT_FLOAT_EQ(out[0], 0.5f);
  EXPECT_FLOAT_EQ(out[2], 0.5f);
  // Red is 1 * 0.5 + 0.2 * 0.25 = 0.55 and green 0.5 * 0.5 + 0.2 * 0.25 = 0.3. Blue is 1 * 0.25
  // from this ring plus 2 * 1 from the diffuse-only one, 2.25.
  LightRing two({{1, 0.5f, 0, 0, 0, 1, 0.5f}, {0.2f, 0.2f, 1, 1, 0, 1, 0.25f}});
  LightRing only({{0, 0, 2, 0, 0, 1, 1}});
  Light(two);
  group->diffuse_only = only.list();
  // If this list were counted, its white sample of weight 0.5 would raise red from 0.55 to 1.05.
  group->specular_only = one.list();
  KiDiffuseTerm(out);
  EXPECT_FLOAT_EQ(out[0], 0.55f);
  EXPECT_FLOAT_EQ(out[1], 0.3f);
  EXPECT_FLOAT_EQ(out[2], 2.25f) << "the diffuse-only list too, not the specular-only one";
  // Along +x only the second sample of the ring has a component, 0.707, so red is 0.2 * 0.707 =
  // 0.141. The sample's weight of 0.25 plays no part when a normal is given.
  const KtFloat tilted[3] = {1, 0, 0};
  KiDiffuseTermWithNormal(out, tilted);
  EXPECT_NEAR(out[0], 0.2 / std::sqrt(2.0), 1e-6) << "N'.L, unclamped";
}

TEST_F(ReflectanceTest, SpecularAndPhongClosedForms) {
  // Viewer straight up; lights at 30 degrees and behind the surface.
  const double a = 30 * std::numbers::pi / 180;
  LightRing ring({{1, 1, 1, static_cast<KtFloat>(std::sin(a)), 0, static_cast<KtFloat>(std::cos(a)), 1},
             {0.5f, 0.5f, 0.5f, 0, 0, -1, 1}});
  Light(ring);
  KtFloat out[3];
  ASSERT_EQ(KiSpecularTerm(out, 20), 0u);
  // The half vector between the viewer and a light at 30 degrees lies at 15 degrees, so the value
  // is 0.966^20, about 0.50.
  EXPECT_NEAR(out[0], std::pow(std::cos(a / 2), 20), 1e-5) << "Blinn: (N.H)^power; the light behind adds nothing";
  ASSERT_EQ(KiPhongTerm(out, 20), 0u);
  // The view ray mirrored about the normal points straight up, 30 degrees from the light: 0.866^20
  // is about 0.056.
  EXPECT_NEAR(out[0], std::pow(std::cos(a), 20), 1e-5) << "Phong: (R.L)^power";
  const KtFloat n2[3] = {static_cast<KtFloat>(std::sin(a / 2)), 0, static_cast<KtFloat>(std::cos(a / 2))};
  KiSpecularTermWithNormal(out, 20, n2);
  EXPECT_NEAR(out[0], 1.0, 1e-5) << "the given normal is the half vector";
  // The one-shot integer power applies to the first contributing sample and clears.
  const KtFloat plain = [&] { KtFloat o[3]; KiSpecularTerm(o, 8); return o[0]; }();
  // The same exponent is given both ways, so the integer power has to agree with the general one
  // computed above.
  g->specular_power = 8;
  KiSpecularTerm(out, 8);
  EXPECT_NEAR(out[0], plain, 1e-6);
  EXPECT_EQ(g->specular_power, 0.0f);
  // The field differs from the argument here, so the result tells which one was used: 0.866^3 is
  // about 0.65, against 0.056 for 20.
  g->phong_power = 3;
  KiPhongTerm(out, 20);
  EXPECT_NEAR(out[0], std::pow(std::cos(a), 3), 1e-5);
  EXPECT_EQ(g->phong_power, 0.0f);
}

TEST_F(ReflectanceTest, RingOfGroupsScalesItsScaledGroups) {
  LightRing ring({{1, 1, 1, 0, 0, 1, 1}});
  KtLightGroup *plain = KiLightGroupCreate(), *scaled = KiLightGroupCreate();
  KtData half{};
  half.type = KI_TYPE_COLOUR;
  half.value.f[0] = half.value.f[1] = half.value.f[2] = 0.5f;
  ASSERT_EQ(KiLightGroupSetArg(scaled, KI_LIGHT_GROUP_ARG_COLOUR, &half), 0u);
  // The flag is set by KiLightGroupSetArg itself; the test never writes it.
  EXPECT_EQ(scaled->scaled, KI_LIGHT_GROUP_SCALES_COLOUR);
  EXPECT_EQ(KiLightGroupSetArg(scaled, 2, &half), KI_STATUS_BAD_ARGUMENT);
  for (KtLightGroup *gr : {plain, scaled}) {  // lit by the ring without lights of their own
    gr->active = 1;
    gr->shared = ring.list();
    gr->initialised = KI_LIGHT_COMPONENTS_ALL;
  }
  KtLightGroupRef list = KiLightGroupReferenceAppend(KiLightGroupReferenceCreate(plain), KiLightGroupReferenceCreate(scaled));
  // The list has to be in place before the image starts, because the way groups are evaluated is
  // settled there.
  ASSERT_EQ(KiLightGroupListSet(list), 0u);
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u) << "the evaluation is chosen per image";
  for (KtLightGroup *gr : {plain, scaled}) gr->shared = ring.list();  // the image start ended nothing of these
  KtFloat out[3];
  EXPECT_EQ(KiDiffuseTerm(out), 0u);
  EXPECT_FLOAT_EQ(out[0], 1.5f) << "1 from the plain group, 0.5 from the scaled one";
  // Taken down from the outside in: the image ends, the list is withdrawn, and only then are the
  // references and the groups they name destroyed.
  KiShadingTerminateImage();
  KiLightGroupListSet(nullptr);
  KiLightGroupReferenceDestroy(list, 0);
  KiLightGroupDestroy(plain);
  KiLightGroupDestroy(scaled);
}

int g_reflectance_oracle_calls = 0;
KtStatus Oracle(void *, KtReflectanceClass *, KtFloat out[3]) {
  ++g_reflectance_oracle_calls;
  // The ring alone would give 1, so 0.25 can only have come from the oracle.
  out[0] = out[1] = out[2] = 0.25f;
  return 0;
}

TEST_F(ReflectanceTest, AnOracleReplacesOnlyItsOwnClass) {
  LightRing one({{1, 1, 1, 0, 0, 1, 1}});
  Light(one);
  KtLightingOracle oracle{nullptr, reinterpret_cast<KtFunc>(&Oracle)};
  ASSERT_EQ(KvLightingOracleSet(KI_REFLECTANCE_DIFFUSE, &oracle), 0u);
  g_reflectance_oracle_calls = 0;
  KtFloat out[3];
  KiDiffuseTerm(out);
  EXPECT_EQ(out[0], 0.25f);
  const KtFloat up[3] = {0, 0, 1};
  KiDiffuseTermWithNormal(out, up);
  EXPECT_EQ(out[0], 1.0f) << "class 7 has no oracle";
  EXPECT_EQ(g_reflectance_oracle_calls, 1);
  // Withdraws the oracle while its record, a local of this test, still exists.
  KvLightingOracleSet(KI_REFLECTANCE_DIFFUSE, nullptr);
}

// A faked illuminate method: an unshadowed sample of white, and a shadowed
// one of the colour set per test (none when fully shadowed).
struct FakeLight {
  // Both samples live in the global g_light, so the pointer that the illuminate method hands out
  // stays valid after it returns.
  KtLightSample plain{}, shadowed{};
  KtFloat shadowed_colour = 0;
  int calls = 0;
  // normal is overwritten by each call while first_normal keeps that of call 1, so a test can
  // compare the first and last illumination.
  KtFloat normal[3] = {}, first_normal[3] = {};
};
FakeLight g_light;

KtStatus Illuminate(KtGenericLight *, KtInt32 shadows, void *, void *, const KtFloat *, const KtFloat *normal, KtFloat,
                    KtFloat, KtFloat, KtLightSample **out, void *) {
  ++g_light.calls;
  std::memcpy(g_light.normal, normal, sizeof g_light.normal);
  if (g_light.calls == 1) std::memcpy(g_light.first_normal, normal, sizeof g_light.first_normal);
  // The shadows flag alone picks the sample. A fully shadowed call still returns status 0 and
  // reports the lack of light through a null list.
  KtLightSample *s = shadows ? &g_light.shadowed : &g_light.plain;
  s->next = s;
  const KtFloat c = shadows ? g_light.shadowed_colour : 1.0f;
  s->colour[0] = s->colour[1] = s->colour[2] = c;
  s->direction[2] = -1;  // from behind: only a reversed normal sees it
  s->cosine = 0.5f;
  *out = shadows && c == 0 ? nullptr : s;
  return 0;
}

class LitTest : public ReflectanceTest {
 protected:
  void SetUp() override {
    ReflectanceTest::SetUp();
    g_light = FakeLight{};
    light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    ASSERT_NE(light, nullptr);
    KtGenericLight *record = KiLightAliasGetLight(light);
    ASSERT_NE(record, nullptr);
    // The shader is made as "distant", but its record is turned into a point light so that the
    // point illuminate method set below is the one called.
    record->kind = KI_LIGHT_KIND_POINT;
    // The masks in ShadowTermCases are matched against this bit: 0x4 selects the light and 0x2
    // misses it.
    record->type_bit = 0x4;
    KiLightSetMethod(record, KI_LIGHT_METHOD_ILLUMINATE_POINT, reinterpret_cast<KtFunc>(&Illuminate));
    lights = KiShaderReferenceCreate(light);
  }
  void TearDown() override {
    // The list is withdrawn before the reference it was given is destroyed, and the base fixture
    // goes last.
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 1);
    ReflectanceTest::TearDown();
  }
  KtShader light = nullptr;
  KtShaderRef lights = nullptr;
};

TEST_F(LitTest, ShadowTermCases) {
  LightRing none({{0, 0, 0, 0, 0, 1, 0}});
  Light(none);
  KtFloat out[3];
  ASSERT_EQ(KiShadowTerm(out, 1, 0, 0x4), 0u);
  EXPECT_EQ(out[0], 1.0f) << "without a light list";
  ASSERT_EQ(KiLightListSet(lights), 0u);
  struct Row {
    KtInt32 mode;
    KtFloat minimum, shadowed, expected;
    KtNat32 mask;
  };
  // In mode 1 the result is the larger of the minimum and the shadowed colour, so 0.7 and 0.5 give
  // 0.7. Mode 0 gives 1 whatever the light does. With mask 0x2 no light matches, and the result is
  // 1 in mode 2 but 0 in mode 1.
  for (const Row &r : {Row{0, 0, 0, 1, 0x4}, Row{1, 0, 0, 0, 0x4}, Row{1, 0.2f, 0, 0.2f, 0x4}, Row{1, 0, 0.5f, 0.5f, 0x4},
                       Row{1, 0.7f, 0.5f, 0.7f, 0x4}, Row{1, 0, 1, 1, 0x4}, Row{2, 0, 0, 1, 0x2}, Row{1, 0, 0, 0, 0x2}}) {
    g_light.shadowed_colour = r.shadowed;
    g_light.calls = 0;
    // No row expects -1, so a term that left the output unwritten would fail.
    out[0] = out[1] = out[2] = -1;
    ASSERT_EQ(KiShadowTerm(out, r.mode, r.minimum, r.mask), 0u);
    EXPECT_NEAR(out[0], r.expected, 1e-6) << "mode " << r.mode << " minimum " << r.minimum << " shadowed " << r.shadowed;
    EXPECT_EQ(out[1], out[0]);
    if (r.mode == 0 || r.mask != 0x4) {
      EXPECT_EQ(g_light.calls, 0) << "nothing illuminated";
    }
  }
}

TEST_F(LitTest, TranslucentTermLightsThePointFromBehind) {
  ASSERT_EQ(KiLightListSet(lights), 0u);  // files the light in the default group
  g->shadow_receiving = 1;
  // With 0 a shadowed call would hand back a null list, and the check below that the group holds
  // the shadowed sample could not pass.
  g_light.shadowed_colour = 1;  // the point's lights are taken with shadows
  KtFloat out[3];
  ASSERT_EQ(KiTranslucentTerm(out), 0u);
  EXPECT_FLOAT_EQ(out[0], 0.5f) << "the light's weight";
  EXPECT_EQ(g_light.calls, 2) << "lit for the reversed point, then again as it is";
  EXPECT_EQ(g->N[2], 1.0f) << "the normal is back";
  EXPECT_EQ(group->shared, &g_light.shadowed) << "the point's lights are set up again afterwards";
  EXPECT_EQ(g_light.first_normal[2], -1.0f) << "the term's illumination sees the reversed normal";
  EXPECT_EQ(g_light.normal[2], 1.0f) << "the last illumination sees the normal as it is";
}

TEST_F(ReflectanceTest, AmbientAndIndirectLight) {
  const KtFloat ambient[3] = {0.1f, 0.2f, 0.3f};
  std::memcpy(g->global34, ambient, sizeof ambient);
  KtFloat out[3];
  ASSERT_EQ(KiAmbientTerm(out), 0u);
  EXPECT_EQ(out[2], 0.3f);
  ASSERT_EQ(KvLightSourceContextPush(KI_LIGHT_SOURCE_CONTEXT_NO_AMBIENT), 0u);
  KiAmbientTerm(out);
  EXPECT_EQ(out[2], 0.0f) << "black in context 4";
  KvLightSourceContextPop();
  // Captures nothing, so the unary plus below can turn it into a plain function pointer, which the
  // cast to KtFunc needs.
  const auto red = [](KtLightSource *, void *, void *, KtContribution *r) -> KtStatus {
    r->colour[0] = 0.4f;
    return 0;
  };
  KtLightSource *gather = KvLightSourceCreate(), *idle = KvLightSourceCreate();
  // Both sources get the same callback and registration and differ only in being enabled. Were
  // idle counted too, red would exceed 0.4.
  for (KtLightSource *s : {gather, idle}) {
    ASSERT_EQ(KvLightSourceSetCallBack(s, KI_LIGHT_SOURCE_CB_POINT, reinterpret_cast<KtFunc>(+red)), 0u);
    ASSERT_EQ(KvLightSourceRegister(s, KI_LIGHT_SOURCE_TYPE_GATHER), 0u);
  }
  ASSERT_EQ(KvLightSourceEnable(gather, 1), 0u);
  ASSERT_EQ(KvLightSourceContextPush(3), 0u);
  KvIndirectDiffuseTerm(out);
  EXPECT_FLOAT_EQ(out[0], 0.4f) << "only the enabled source";
  KvLightSourceContextPop();
  KvIndirectDiffuseTerm(out);
  EXPECT_FLOAT_EQ(out[0], 0.0f) << "context 0 does not hold final-gather sources";
  // Each source is unregistered before it is destroyed, so the registry never holds a dead one.
  for (KtLightSource *s : {gather, idle}) {
    EXPECT_EQ(KvLightSourceUnregister(s, KI_LIGHT_SOURCE_TYPE_GATHER), 0u);
    EXPECT_EQ(KvLightSourceDestroy(s), 0u);
  }
}

TEST_F(ReflectanceTest, SchlickFacetAndItsInPlaceScaling) {
  const KtFloat V[3] = {0, 0, 1}, straight[3] = {0, 0, -1};
  const double ten = 10 * std::numbers::pi / 180;
  const KtFloat tilted[3] = {static_cast<KtFloat>(std::sin(ten)), 0, static_cast<KtFloat>(std::cos(ten))};
  EXPECT_EQ(KiMicroFacetSchlick(V, V, straight, 0.005), 1.0f) << "N is the half vector";
  // The half vector is still +z, 10 degrees from this normal, and a roughness of 0.005 makes the
  // lobe so narrow that the result is exactly 0.
  EXPECT_EQ(KiMicroFacetSchlick(tilted, V, straight, 0.005), 0.0f);
  LightRing ring({{1, 1, 1, 0, 0, 1, 1}});
  Light(ring);
  KtFloat out[3];
  ASSERT_EQ(KiSpecularDiffuseSchlickTerm(out, 1.5, KI_FREE_SPACE_IMPEDANCE / 1.5, 0.5, nullptr, nullptr), 0u);
  // The 0.04 is the reflectance of index 1.5 at normal incidence: ((1.5 - 1) / (1.5 + 1))^2 =
  // 0.2^2.
  const KtFloat expected = KiMicroFacetSchlick(V, V, straight, 0.5) * 0.04f;
  EXPECT_NEAR(out[0], expected, 1e-6);
  // A later term over the same ring would therefore start from the reduced colour, so a test that
  // needs the full light must build a new ring.
  EXPECT_NEAR(ring.samples[0].colour[0], expected, 1e-6) << "the shared sample is scaled in place";
}

TEST_F(ReflectanceTest, PreAndPostRenderMethodsRunPerRender) {
  // Static because the methods below are lambdas without captures, which cannot reach ordinary
  // locals.
  static int pre = 0, post = 0;
  // The initialisers above run once per process, so this assignment is what resets the counts when
  // the test is repeated.
  pre = post = 0;
  KtNat32 id = 0;
  // The id is asked for, not fixed, because creation accepts only the next free one.
  KiReflectanceClassGetNextId(&id);
  KtReflectanceClass *mine = KiReflectanceClassCreate(id);
  ASSERT_NE(mine, nullptr);
  // The comma expression counts the call and then returns 0, the status for success.
  KiReflectanceClassSetMethod(mine, KI_REFLECTANCE_METHOD_PRERENDER,
                              reinterpret_cast<KtFunc>(+[](KtReflectanceClass *) -> KtStatus { return ++pre, 0; }));
  KiReflectanceClassSetMethod(mine, KI_REFLECTANCE_METHOD_POSTRENDER,
                              reinterpret_cast<KtFunc>(+[](KtReflectanceClass *) -> KtStatus { return ++post, 0; }));
  ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
  EXPECT_EQ(pre, 1);
  EXPECT_EQ(post, 0);
  KiShadingTerminateImage();
  EXPECT_EQ(post, 1);
  // Removes the class so that its counting methods do not run in later renders.
  KiReflectanceClassDestroy(mine);
}

}  // namespace
