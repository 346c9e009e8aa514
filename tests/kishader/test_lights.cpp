// Generic lights: the method table by id, the records' layouts and
// creation values, initialisation's choices, the light transfer against
// the closed-form fall-off laws, the default point-like and extended
// illuminate methods driven by a light of the test's own making, and
// aliases that own their ray data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "ki/shading_lights.h"
#include "ki/status.h"
#include "shading_fixture.h"

namespace {

using kishader_test::ShadingTest;

// A point light at kLight of colour kColour: method 0 fills the default
// context's sample from the point; the shadow method passes kTransmit.
constexpr KtFloat kLightAt[3] = {0, 0, 3};
// The three channels differ, so a swapped or repeated channel shows up in the colour checks.
constexpr KtFloat kLightColour[3] = {2, 4, 8};
// Counters and settings shared by the callbacks below, reset before each LightTest case and again
// inside some loops. The address of g also serves as a non-null marker where a test needs some
// pointer.
struct LightSeen {
  int creates = 0, releases = 0, shadows = 0, refines = 0, ray_data = 0;
  KtFloat transmit = 0.25f;
  bool drop_context = false;
  KtStatus create_status = 0, refine_status = 0;
  KtGenericLight *ray_data_for = nullptr;
} g;

// Fills the sample with the vector from the shaded point to the light. From the origin that gives
// distance 3, squared distance 9 and direction (0, 0, 1). The colour is copied from the light on
// each call because the transfer scales the sample's colour in place, and a second call would
// otherwise start from the scaled value.
KtStatus PointCreate(KtGenericLight *light, KtLightContext **context) {
  ++g.creates;
  // Stands for a light that provides no context: the pointer is cleared and the status chosen by
  // the test is returned.
  if (g.drop_context) {
    *context = nullptr;
    return g.create_status;
  }
  KtLightContext *c = *context;
  KtLightSample *s = c->sample;
  KtFloat d2 = 0;
  for (int i = 0; i < 3; ++i) {
    s->direction[i] = kLightAt[i] - c->point[i];
    d2 += s->direction[i] * s->direction[i];
  }
  s->distance = std::sqrt(d2);
  s->squared_distance = d2;
  // The length was stored above, so dividing the direction in place loses nothing.
  for (int i = 0; i < 3; ++i) {
    s->direction[i] /= s->distance;
    s->colour[i] = light->colour[i];
  }
  return g.create_status;
}
KtStatus ReleaseLight(KtLightContext *) {
  ++g.releases;
  return 0;
}
// Reports the factor through visibility and a yes or no through visible: 0.25 counts as visible, 0
// as fully shadowed.
KtStatus Shadow(KtGenericLight *, KtLightContext *, KtLightSample *s, KtInt32 *visible) {
  ++g.shadows;
  s->visibility = g.transmit;
  *visible = g.transmit > 0;
  return 0;
}
// Counts up here and down in EndCountedRayData, so zero means that each creation was matched by an
// end. ray_data_for keeps the record the method was last called with.
KtStatus MakeCountedRayData(KtGenericLight *light, KtLightMedium *) {
  ++g.ray_data;
  g.ray_data_for = light;
  light->ray_data = &g;
  return 0;
}
KtLightRayData *EndCountedRayData(KtGenericLight *light) {
  --g.ray_data;
  light->ray_data = nullptr;
  return nullptr;
}

// The method table holds generic function pointers. Stored and expected values go through this
// same cast, so they can be compared directly.
KtFunc F(auto *f) { return reinterpret_cast<KtFunc>(f); }

// The fall-off laws written out (distance d > 1 here).
double Law(int type, double d) {
  // At distance 3 the laws give 1/4 for type 2, 1/10 for type 3, 1/3 for types 4 and 6, 1/9 for
  // types 5 and 7, and 1 for type 1.
  switch (type) {
    case 2: return 1 / (d + 1);
    case 3: return 1 / (d * d + 1);
    case 4: case 6: return 1 / d;
    case 5: case 7: return 1 / (d * d);
    default: return 1;
  }
}

class LightTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    g = LightSeen{};
  }
  void TearDown() override {
    // Lights recorded in made_ are destroyed here, before the base fixture goes down, so the tests
    // must not destroy them themselves.
    for (KtGenericLight *l : made_) KiLightGenericLightDestroy(l);
    ShadingTest::TearDown();
  }
  // Returns a light with its colour and the create and release methods set, but not initialised. A
  // test can still change shadow, fall-off and other settings before it calls
  // KiLightGenericLightInitialise.
  KtGenericLight *PointLight() {
    KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT);
    EXPECT_NE(l, nullptr);
    made_.push_back(l);
    std::memcpy(l->colour, kLightColour, sizeof kLightColour);
    EXPECT_EQ(KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT, F(&PointCreate)), 0u);
    EXPECT_EQ(KiLightSetMethod(l, KI_LIGHT_METHOD_RELEASE_CONTEXT, F(&ReleaseLight)), 0u);
    return l;
  }
  // Calls the illuminate method through the light's table, for the origin with the normal along z.
  // The 0, 1 and 0.1f passed on are the values that Refine checks when they reach it.
  KtLightSample *Illuminate(KtGenericLight *l, KtInt32 shadows, KtStatus *status = nullptr) {
    const KtFloat P[3] = {0, 0, 0}, N[3] = {0, 0, 1};
    auto f = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_ILLUMINATE_POINT));
    EXPECT_NE(f, nullptr);
    // Starting from a non-null marker lets a null result prove that the method wrote the output,
    // instead of leaving it alone.
    KtLightSample *out = reinterpret_cast<KtLightSample *>(&g);  // must be overwritten
    const KtStatus s = f(l, shadows, nullptr, nullptr, P, N, 0, 1, 0.1f, &out, nullptr);
    if (status) *status = s;
    return out;
  }
  std::vector<KtGenericLight *> made_;
};

TEST(LightRecordTest, MethodIdsMapToTheirSlotsInOrder) {
  // The index is the slot and the value is the method id: id 19 sits in slot 0, id 0 in slot 2, id
  // 15 in slot 17 and id 28 in slot 24. Ids and slots are therefore not interchangeable.
  const KtNat32 order[KI_LIGHT_METHOD_SLOTS] = {19, 20, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                11, 12, 13, 14, 15, 16, 17, 18, 21, 22, 27, 28};
  KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->methods[17], F(&KiLightFallOff)) << "method 15 starts as the default fall-off";
  EXPECT_EQ(l->methods[18], F(&KiLightInverseFallOff));
  for (KtNat32 slot = 0; slot < KI_LIGHT_METHOD_SLOTS; ++slot) {
    ASSERT_EQ(KiLightSetMethod(l, order[slot], F(&ReleaseLight)), 0u) << order[slot];
    EXPECT_EQ(l->methods[slot], F(&ReleaseLight)) << order[slot];
    EXPECT_EQ(KiLightGetMethod(l, order[slot]), F(&ReleaseLight));
    // Each slot is emptied after its check, so that at the end a non-null slot can only come from
    // a stray write, including one made by the refused ids below.
    l->methods[slot] = nullptr;
  }
  // These are the gap between ids 22 and 27, the first id after 28, and the largest 32-bit value.
  for (KtNat32 id : {23u, 24u, 25u, 26u, 29u, 0xFFFFFFFFu}) {
    EXPECT_EQ(KiLightSetMethod(l, id, F(&ReleaseLight)), KI_STATUS_BAD_ARGUMENT) << id;
    EXPECT_EQ(KiLightGetMethod(l, id), nullptr);
  }
  for (KtFunc f : l->methods) EXPECT_EQ(f, nullptr) << "a refused id wrote no slot";
  KiLightGenericLightDestroy(l);
}

// The field orders that lights of the libraries read.
static_assert(offsetof(KtLightSample, next) < offsetof(KtLightSample, context));
// These equalities allow no padding or new field between co, the ten sampling floats, form_factor
// and visibility. An insertion there stops the build.
static_assert(offsetof(KtLightSample, sampling) == offsetof(KtLightSample, co) + 3 * sizeof(KtFloat));
static_assert(offsetof(KtLightSample, form_factor) == offsetof(KtLightSample, sampling) + 10 * sizeof(KtFloat));
static_assert(offsetof(KtLightSample, visibility) == offsetof(KtLightSample, form_factor) + sizeof(KtFloat));
static_assert(offsetof(KtLightContext, illuminate_out) + sizeof(void *) == sizeof(KtLightContext),
              "the illuminate-out word is the context's last");
static_assert(offsetof(KtLightContext, light_data) < offsetof(KtLightContext, illuminate_out));
// The method table must end the record, so new fields belong before it.
static_assert(offsetof(KtGenericLight, methods) + KI_LIGHT_METHOD_SLOTS * sizeof(KtFunc) == sizeof(KtGenericLight));
static_assert(offsetof(KtGenericLight, context) < offsetof(KtGenericLight, methods));

TEST_F(LightTest, SamplesStartAsTheirOwnListAndCopiesAreOneElement) {
  KtLightSample *s = KiLightSampleCreate();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->next, s);
  for (KtFloat w : s->sampling) EXPECT_EQ(w, 0.0f);
  EXPECT_EQ(s->form_factor, -1.0f);
  EXPECT_EQ(s->visibility, -1.0f);
  KtLightSample *other = KiLightSampleCreate();
  ASSERT_NE(other, nullptr);
  // The list handle is the last element and its next is the first. Appending other to s therefore
  // returns other, with list->next == s and s->next == other.
  KtLightSample *list = KiLightSampleVisibleAppend(s, other);
  // The family links are set to something non-null first, otherwise the checks that the copy has
  // none would prove nothing.
  s->parent = s->first_child = s->next_brother = other;
  s->colour[1] = 0.5f;
  KtLightSample *copy = KiLightSampleCopy(s);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->next, copy) << "a copy does not drag the original's list";
  EXPECT_EQ(copy->parent, nullptr);
  EXPECT_EQ(copy->next_brother, nullptr);
  EXPECT_EQ(copy->colour[1], 0.5f);
  EXPECT_EQ(list->next, s) << "the original list is untouched";
  EXPECT_EQ(s->next, other);
  // s and other still link to each other here, so destroying one must not take its neighbours
  // along; each is destroyed in its own call.
  for (KtLightSample *x : {s, other, copy}) EXPECT_EQ(KiLightSampleDestroy(x), 0u);
  EXPECT_EQ(KiLightSampleDestroy(nullptr), 0u);
  EXPECT_EQ(KiLightSampleCopy(nullptr), nullptr);
}

TEST_F(LightTest, SampleReferenceListsKeepTheirOrderAndMayTakeTheSamplesWithThem) {
  // The null entry must be skipped without ending the list, which leaves samples 0, 2 and 3 in
  // that order.
  KtLightSample *samples[4] = {KiLightSampleCreate(), nullptr, KiLightSampleCreate(), KiLightSampleCreate()};
  KtLightSampleRef list = KiLightSampleListCreate(4, samples);
  ASSERT_NE(list, nullptr);
  std::vector<KtLightSample *> order;
  for (KtLightSampleRef n = list->next;; n = n->next) {
    order.push_back(n->sample);
    if (n == list) break;
  }
  EXPECT_EQ(order, (std::vector<KtLightSample *>{samples[0], samples[2], samples[3]}));
  KtLightSampleRef first = nullptr;
  // Removal takes the first element, list->next, and hands it back as a ring of one. The list 0,
  // 2, 3 becomes 2, 3, and appending the element again gives 2, 3, 0, so the handle then refers to
  // sample 0.
  list = KiLightSampleReferenceRemove(list, &first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->sample, samples[0]);
  EXPECT_EQ(first->next, first);
  list = KiLightSampleReferenceAppend(list, first);
  EXPECT_EQ(list->sample, samples[0]) << "appended last";
  EXPECT_EQ(list->next->sample, samples[2]);
  // This is a second reference to a sample the list still holds, so it is destroyed with 0 to keep
  // the sample. The list goes with 1, which ends the samples too, and the test does not destroy
  // them separately.
  KtLightSampleRef one = KiLightSampleReferenceCreate(samples[2]);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(KiLightSampleReferenceDestroy(one, 0), 0u) << "the sample stays";
  EXPECT_EQ(samples[2]->next, samples[2]);
  EXPECT_EQ(KiLightSampleReferenceDestroy(list, 1), 0u);
  EXPECT_EQ(KiLightSampleReferenceAppend(nullptr, nullptr), nullptr);
}

TEST_F(LightTest, ContextsComeFilledForTheOrigin) {
  KtGenericLight *l = PointLight();
  l->shadow_type = 2;
  l->shadow_flags = 0x12;
  l->transparent_shadow = 0x1;
  KtLightContext *c = nullptr;
  ASSERT_EQ(KiLightContextCreate(l, &c), 0u);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->refinement, KI_LIGHT_CONTEXT_CREATED);
  EXPECT_EQ(c->light, l);
  EXPECT_EQ(c->no_normal, 1);
  EXPECT_EQ(c->shadow_factor, -1.0f);
  EXPECT_EQ(c->shadows_wanted, 0);
  const KtFloat P[3] = {1, 2, 3}, N[3] = {0, 1, 0};
  // Filling copies the point, the normal and the light's shadow settings into the context. Passing
  // a normal turns no_normal from its creation value 1 to 0.
  ASSERT_EQ(KiLightContextFill(l, &g, nullptr, P, N, 1, c), 0u);
  EXPECT_EQ(c->no_normal, 0);
  EXPECT_EQ(c->point[2], 3.0f);
  EXPECT_EQ(c->normal[1], 1.0f);
  EXPECT_EQ(c->shadow_type, 2);
  EXPECT_EQ(c->shadow_flags, 0x12u);
  EXPECT_EQ(c->transparent_mode, 0x1u);
  EXPECT_EQ(KiLightContextDestroy(c), 0u);
  EXPECT_EQ(KiLightContextDestroy(nullptr), 0u);
}

// An unknown kind is refused with a status but still gets the dummy method, so the table entry can
// be called afterwards.
TEST_F(LightTest, InitialisationChoosesTheDefaultsByKind) {
  struct Case {
    KtInt32 kind;
    KtLightIlluminatePointFunc expected;
    KtStatus status;
  } cases[] = {{KI_LIGHT_KIND_AMBIENT, &KvLightDummyIlluminate, 0},
               {KI_LIGHT_KIND_POINT, &KvLightPointIlluminate, 0},
               {KI_LIGHT_KIND_EXTENDED, &KvLightExtendedIlluminate, 0},
               {3, &KvLightDummyIlluminate, KI_STATUS_BAD_ARGUMENT}};
  for (const Case &c : cases) {
    KtGenericLight *l = KiLightGenericLightCreate(c.kind, 0);
    made_.push_back(l);
    EXPECT_EQ(KiLightGenericLightInitialise(l), c.status) << c.kind;
    EXPECT_EQ(KiLightGetMethod(l, KI_LIGHT_METHOD_ILLUMINATE_POINT), F(c.expected)) << c.kind;
    EXPECT_EQ(l->context.light, l);
    EXPECT_EQ(l->context.refinement, KI_LIGHT_CONTEXT_EMBEDDED);
    // The context points to the sample embedded in the same record, and that sample points back. A
    // plain byte copy of a light would leave these pointers on the original, which is why the
    // alias test checks them again.
    EXPECT_EQ(l->context.sample, &l->context.embedded);
    EXPECT_EQ(l->context.embedded.context, &l->context);
    // After initialisation the embedded sample is not yet a ring; its next points to itself only
    // once the light has illuminated a point.
    EXPECT_EQ(l->context.embedded.next, nullptr);
  }
  // A method set before initialisation must survive it, although a point light would otherwise get
  // the default one.
  KtGenericLight *own = PointLight();
  ASSERT_EQ(KiLightSetMethod(own, KI_LIGHT_METHOD_ILLUMINATE_POINT, F(&KvLightDummyIlluminate)), 0u);
  EXPECT_EQ(KiLightGenericLightInitialise(own), 0u);
  EXPECT_EQ(KiLightGetMethod(own, KI_LIGHT_METHOD_ILLUMINATE_POINT), F(&KvLightDummyIlluminate)) << "its own wins";
  EXPECT_EQ(Illuminate(own, 0), nullptr);
}

TEST_F(LightTest, InitialisationPicksTheShadowMethodsInEffect) {
  // Without a connected ray tracer hard shadows fall back to the soft kind.
  struct Case {
    KtInt32 type;
    KtNat32 transparent, flags;
    // In the last row the transparent value 8 still selects the plain method 7, so being non-zero
    // is not enough. Flag 0x2 asks for the approximate method and 0x10 for the extra one.
    KtNat32 shadow, approximate, extra;  // method ids, 99 none
  } cases[] = {{1, 0, 0x0, 7, 99, 99},    {1, 1, 0x2, 9, 11, 99}, {2, 0, 0x10, 7, 99, 13},
               {2, 1, 0x12, 9, 11, 13},   {5, 8, 0x0, 7, 99, 99}};
  KtFunc fake[29] = {};
  // Addresses of the array's own elements serve as distinct tokens for the methods. They are only
  // compared, never called, and with all eight ids set a wrong choice shows as a different
  // address.
  for (KtNat32 id : {7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u}) fake[id] = reinterpret_cast<KtFunc>(&fake[id]);
  for (const Case &c : cases) {
    KtGenericLight *l = PointLight();
    for (KtNat32 id : {7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u}) KiLightSetMethod(l, id, fake[id]);
    l->shadow_type = c.type;
    l->transparent_shadow = c.transparent;
    l->shadow_flags = c.flags;
    l->shadow_map = &g;  // valid, so the estimate stays on
    ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
    // Type 2 falls back to 1 in the context, while type 5 is taken over as it is.
    EXPECT_EQ(l->context.shadow_type, c.type == 2 ? 1 : c.type);
    EXPECT_EQ(l->shadow_method, fake[c.shadow]) << c.type << " " << c.transparent;
    EXPECT_EQ(l->approximate_shadow, c.approximate == 99 ? nullptr : fake[c.approximate]);
    EXPECT_EQ(l->extra_shadow, c.extra == 99 ? nullptr : fake[c.extra]);
    l->shadow_map = nullptr;
    // The same light is initialised a second time without a map. The context's copy of the flags
    // must be worked out anew, with no 0x2 left from the first pass.
    ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
    EXPECT_EQ(l->context.shadow_flags & 0x2, 0u) << "no valid map: no estimate";
  }
}

TEST_F(LightTest, TransferAppliesEachFallOffLawAndTheShadowFactor) {
  constexpr double d = 3.0;  // the light is 3 above the point
  for (int type = 1; type <= 7; ++type)
    for (KtInt32 shadows : {0, 1})
      for (KtNat32 transparent : {0u, 1u}) {
        // Reset for each of the 28 combinations, so that the shadow and release counts belong to a
        // single call.
        g = LightSeen{};
        KtGenericLight *l = PointLight();
        KiLightSetMethod(l, KI_LIGHT_METHOD_SOFT_SHADOW, F(&Shadow));
        KiLightSetMethod(l, KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW, F(&Shadow));
        l->fall_off_type = type;
        l->shadows_on = 1;
        l->transparent_shadow = transparent;
        ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
        KtStatus status = 1;
        KtLightSample *list = Illuminate(l, shadows, &status);
        EXPECT_EQ(status, 0u);
        ASSERT_NE(list, nullptr) << type;
        EXPECT_EQ(list->next, list);
        EXPECT_EQ(list, &l->context.embedded) << "a point-like light uses its own sample";
        EXPECT_EQ(g.shadows, shadows);
        // Only the plain shadow method's factor is applied to the colour; with the transparent one
        // it stays out. For type 5 with plain shadows the first channel is 2 * 1/9 * 0.25, about
        // 0.056.
        const double shade = shadows && !transparent ? g.transmit : 1.0;
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(list->colour[i], kLightColour[i] * Law(type, d) * shade, 1e-5)
              << "type " << type << " shadows " << shadows << " transparent " << transparent;
        EXPECT_FLOAT_EQ(list->direction[2], 1.0f);
        EXPECT_EQ(g.releases, 1);
      }
}

// The default point-like method fills the record's context for each
// point: the point and normal given, the no-normal flag, the light-pass
// flag from the globals' sample type; without a normal the last one stays.
TEST_F(LightTest, PointLightsFillTheirContextForEachPoint) {
  KtGenericLight *l = PointLight();
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  auto f = reinterpret_cast<KtLightIlluminatePointFunc>(KiLightGetMethod(l, KI_LIGHT_METHOD_ILLUMINATE_POINT));
  KtShaderGlobals *globals = KiShaderGetGlobals();
  ASSERT_NE(globals, nullptr);
  struct Case {
    KtFloat P[3];
    bool normal;
    KtInt32 sample_type, no_normal, light_pass;
  } cases[] = {{{1, 2, -3}, true, 0, 0, 0}, {{-0.5f, 0.25f, 7}, false, 5, 1, 1}, {{4, 5, 6}, true, 5, 0, 1}};
  const KtFloat N[3] = {0.6f, 0, 0.8f};
  // The order of the cases matters: the second passes no normal and must still show the one stored
  // by the first.
  for (const Case &c : cases) {
    globals->sample_type = c.sample_type;
    KtLightSample *out = nullptr;
    f(l, 0, nullptr, nullptr, c.P, c.normal ? N : nullptr, 0, 1, 0.1f, &out, nullptr);
    const KtLightContext &x = l->context;
    EXPECT_EQ(std::vector<float>(x.point, x.point + 3), std::vector<float>(c.P, c.P + 3));
    EXPECT_EQ(std::vector<float>(x.normal, x.normal + 3), std::vector<float>(N, N + 3)) << "given or kept";
    EXPECT_EQ(x.no_normal, c.no_normal);
    EXPECT_EQ(x.light_pass, c.light_pass);
  }
  // The globals outlive this loop, so the sample type goes back to 0.
  globals->sample_type = 0;
}

TEST_F(LightTest, PointLightsReportFullShadowAndMissingContexts) {
  KtGenericLight *l = PointLight();
  KiLightSetMethod(l, KI_LIGHT_METHOD_SOFT_SHADOW, F(&Shadow));
  l->shadows_on = 1;
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  // A factor of 0 makes Shadow report the sample as not visible, and the light then returns no
  // list at all.
  g.transmit = 0;
  EXPECT_EQ(Illuminate(l, 1), nullptr) << "fully shadowed: no sample";
  g.transmit = 0.5f;
  l->shadows_on = 0;
  KtLightSample *lit = Illuminate(l, 1);
  ASSERT_NE(lit, nullptr) << "a light without shadows ignores the request";
  // The count is still 1 from the fully shadowed call, which shows that the second call never
  // reached the shadow method.
  EXPECT_EQ(g.shadows, 1);
  EXPECT_FLOAT_EQ(lit->colour[0], kLightColour[0]);
  g.drop_context = true;
  g.create_status = 0x20000040u;
  KtStatus status = 0;
  EXPECT_EQ(Illuminate(l, 0, &status), nullptr);
  EXPECT_EQ(status, 0x20000040u) << "method 0's status comes back";
}

// An extended light of three samples, one of them beyond reach of its
// shadow method; refined once when its context asks for it.
KtLightSample g_samples[3];
// Builds a ring of three samples at distances 2, 3 and 4 in static storage, so there is nothing
// for the release method to free. Each sample is reset first, because the previous case has scaled
// colours and relinked entries.
KtStatus ExtendedCreate(KtGenericLight *light, KtLightContext **context) {
  ++g.creates;
  KtLightSample *list = nullptr;
  for (int k = 0; k < 3; ++k) {
    KtLightSample &s = g_samples[k];
    s = KtLightSample{};
    s.next = &s;
    s.distance = KtFloat(k + 2);
    s.squared_distance = s.distance * s.distance;
    std::memcpy(s.colour, light->colour, sizeof s.colour);
    list = KiLightSampleVisibleAppend(list, &s);
  }
  (*context)->sample = list;
  (*context)->refinement = KI_LIGHT_CONTEXT_REFINE;
  return 0;
}
// Asks for more after the first and second call and stops at the third, so a run without errors
// makes three calls. The arguments must be those that Illuminate passed in.
KtStatus Refine(KtLightContext *, KtFloat a, KtFloat b, KtFloat c, KtInt32 zero, KtInt32 *more, void *) {
  EXPECT_EQ(a, 0.0f);
  EXPECT_EQ(b, 1.0f);
  EXPECT_FLOAT_EQ(c, 0.1f);
  EXPECT_EQ(zero, 0);
  *more = ++g.refines < 3;
  return g.refine_status;
}
// Rejects only the middle sample, so the test can see that the ring is closed again around the
// gap.
KtStatus KeepShadow(KtGenericLight *, KtLightContext *, KtLightSample *s, KtInt32 *visible) {
  EXPECT_EQ(s->visibility, 0.0f) << "the transfer clears the factor first";
  *visible = s != &g_samples[1];
  s->visibility = *visible ? 1.0f : 0.0f;
  return 0;
}

TEST_F(LightTest, ExtendedLightsRefineThenTransferEachSample) {
  // Transfer mode 1 applies fall-off and shadows and keeps two samples. Mode 2 leaves all three
  // with their colours unchanged. In the last case the failing status ends refinement after one
  // call and gives no list, yet the context is still released.
  struct Case {
    KtInt32 transfer_mode;
    KtStatus refine_status;
    size_t samples;
    int refines;
  } cases[] = {{1, 0, 2, 3}, {2, 0, 3, 3}, {1, 0x40000002u, 0, 1}};
  for (const Case &c : cases) {
    g = LightSeen{};
    g.refine_status = c.refine_status;
    KtGenericLight *l = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_TYPE_AREA);
    made_.push_back(l);
    std::memcpy(l->colour, kLightColour, sizeof kLightColour);
    l->transfer_mode = c.transfer_mode;
    l->fall_off_type = 5;
    l->shadows_on = 1;
    KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT, F(&ExtendedCreate));
    KiLightSetMethod(l, KI_LIGHT_METHOD_RELEASE_CONTEXT, F(&ReleaseLight));
    KiLightSetMethod(l, KI_LIGHT_METHOD_REFINE, F(&Refine));
    KiLightSetMethod(l, KI_LIGHT_METHOD_SOFT_SHADOW, F(&KeepShadow));
    ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
    KtStatus status = 0;
    KtLightSample *list = Illuminate(l, 1, &status);
    EXPECT_EQ(status, c.refine_status);
    EXPECT_EQ(g.refines, c.refines);
    EXPECT_EQ(g.releases, 1) << "method 1 runs on every path";
    std::vector<KtLightSample *> order;
    // Starts at the first element and ends after the handle. A null list gives an empty order, as
    // the failing case expects.
    for (KtLightSample *s = list ? list->next : nullptr; s; s = s == list ? nullptr : s->next) order.push_back(s);
    ASSERT_EQ(order.size(), c.samples);
    for (KtLightSample *s : order) {
      // The kept samples lie at squared distances 4 and 16, so in mode 1 the last channel, 8,
      // becomes 2 and 0.5.
      const double f = c.transfer_mode == 1 ? 1.0 / s->squared_distance : 1.0;
      EXPECT_NEAR(s->colour[2], kLightColour[2] * f, 1e-6) << "mode " << c.transfer_mode;
    }
    if (c.samples == 2) {
      EXPECT_EQ(order[0], &g_samples[0]);
      EXPECT_EQ(order[1], &g_samples[2]) << "the shadowed sample is left out, the order kept";
    }
  }
}

TEST_F(LightTest, AliasesOwnTheirRayDataAndContext) {
  KtGenericLight *l = PointLight();
  l->flags |= KI_LIGHT_FLAG_MEDIA;
  KiLightSetMethod(l, KI_LIGHT_METHOD_RAY_DATA_CREATE, F(&MakeCountedRayData));
  KiLightSetMethod(l, KI_LIGHT_METHOD_RAY_DATA_DESTROY, F(&EndCountedRayData));
  // The light gets marker pointers for its data, so that a pointer merely copied into the alias
  // can be told from one that was cleared or made for it.
  l->render_data = &made_;
  l->shadow_map = &made_;
  l->ray_data = &made_;
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  KtGenericLight *a = KiLightAliasCreate(l);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(g.ray_data, 1);
  EXPECT_EQ(g.ray_data_for, a);
  EXPECT_EQ(a->ray_data, &g) << "made for the alias, not shared";
  EXPECT_EQ(l->ray_data, &made_);
  EXPECT_EQ(a->render_data, nullptr);
  EXPECT_EQ(a->next_alias, nullptr);
  EXPECT_EQ(a->context.light, a);
  EXPECT_EQ(a->context.sample, &a->context.embedded);
  EXPECT_EQ(a->context.embedded.context, &a->context);
  KtLightSample *list = Illuminate(a, 0);
  EXPECT_EQ(list, &a->context.embedded) << "the alias lights through its own sample";
  // Destroying the alias ends what it made itself, bringing the count back to 0, but must leave
  // the shadow map, which belongs to the light.
  EXPECT_EQ(KiLightAliasDestroy(a), 0u);
  EXPECT_EQ(g.ray_data, 0) << "the alias's own ray data ended with it";
  EXPECT_EQ(l->shadow_map, &made_) << "the light keeps its shadow map";
  // The markers do not point to real light data, so they are cleared before TearDown destroys the
  // light.
  l->shadow_map = l->render_data = l->ray_data = nullptr;
}

TEST_F(LightTest, ComponentsComeFromTheLightFlags) {
  const struct {
    KtNat32 flag, bits;
  } table[] = {{0x80, 0x10}, {0x4000, 0x200}, {0x100, 0x20}, {0x200, 0x40},
               {0x400, 0x8}, {0x1000, 0x80}, {0x2000, 0x100}, {0x0, 0x0}};
  KtGenericLight *l = PointLight();
  KtNat32 all = 0, want = 0;
  for (const auto &row : table) {
    l->flags = row.flag;
    // Starting at 1, a value no row expects, shows that the result is overwritten and not merely
    // added to. The row with flag 0 depends on this.
    KtNat32 bits = 1;
    EXPECT_EQ(KvLightGetComponents(l, &bits), 0u);
    EXPECT_EQ(bits, row.bits) << std::hex << row.flag;
    all |= row.flag;
    want |= row.bits;
  }
  // With all the flags set together the result must be the union of the single rows, 0x3F8, so no
  // flag hides another.
  l->flags = all;
  KtNat32 bits = 0;
  EXPECT_EQ(KvLightGetComponents(l, &bits), 0u);
  EXPECT_EQ(bits, want);
  EXPECT_EQ(KvLightGetComponents(l, nullptr), KI_STATUS_BAD_ARGUMENT);
  // A null light is accepted here and gives no components, whereas a null output pointer is
  // refused above.
  EXPECT_EQ(KiLightGetComponents(nullptr, &bits), 0u);
  EXPECT_EQ(bits, 0u);
  KtFloat colour[3] = {1, 1, 1};
  KtNat32 flag = 1;
  // The outputs are cleared even though the call is refused, so a caller that ignores the status
  // does not go on with old values.
  EXPECT_EQ(KiLightEvaluatePower(nullptr, colour, &flag), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(colour[0], 0.0f);
  EXPECT_EQ(flag, 0u);
}

}  // namespace
