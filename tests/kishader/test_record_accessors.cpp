// The record accessors bytecode calls by name, through the stand-in
// machine as a program would: each Get reads, and each Set writes, the
// member at the offset the record declares (offsetof, not the accessor's
// own idea of it), three-float members go through a guest array of
// three floats, a null record reads 0, and an array the guest maps
// shorter than three floats stops the call instead of being overrun.
// A medium's box is taken only when it is one; a point light's current
// sample is lit in front of its normal (always inside a volume) and
// normalised by its distance.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ki/handles.h"
#include "ki/shade_context.h"
#include "ki/shading_lights.h"
#include "shading_fixture.h"
#include "support/vm_fixture.h"
#include "system/kit/vm_guest.h"

namespace kishader_test {
namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestFloat;
using velum_test::GuestNat;

// How a member travels: a 32-bit word, a float, a pointer (as a handle of
// the member's kind) or three floats.
enum class Kind { kWord, kFloat, kPointer, kTriple };

struct Member {
  const char *get;  // null where bytecode cannot read it
  const char *set;  // null where bytecode cannot write it
  size_t offset;
  Kind kind;
  KtNat32 handle_kind = 0;  // for pointers
};

template <class T>
constexpr KtNat32 KindOf() {
  return kv_guest_kind<T>();
}

#define WORD(get, set, R, m) Member{get, set, offsetof(R, m), Kind::kWord}
#define FLOAT(get, set, R, m) Member{get, set, offsetof(R, m), Kind::kFloat}
#define TRIPLE(get, set, R, m) Member{get, set, offsetof(R, m), Kind::kTriple}
#define POINTER(get, set, R, m, T) Member{get, set, offsetof(R, m), Kind::kPointer, KindOf<T>()}

const std::vector<Member> kLight = {
    WORD("KiLightGetArgsValid", "KiLightSetArgsValid", KtGenericLight, args_valid),
    WORD("KiLightGetType", nullptr, KtGenericLight, kind),
    WORD("KiLightGetSubType", nullptr, KtGenericLight, type_bit),
    WORD("KiLightGetResultType", "KiLightSetResultType", KtGenericLight, transfer_mode),
    POINTER("KiLightGetShader", "KiLightSetShader", KtGenericLight, shader, _KtShader),
    POINTER("KiLightGetLightGroup", nullptr, KtGenericLight, group, void),
    WORD("KiLightGetShadows", "KiLightSetShadows", KtGenericLight, shadows_on),
    WORD("KiLightGetShadowType", "KiLightSetShadowType", KtGenericLight, shadow_type),
    WORD("KiLightGetShadowTransparency", "KiLightSetShadowTransparency", KtGenericLight, transparent_shadow),
    WORD("KiLightGetShadowAcceleration", "KiLightSetShadowAcceleration", KtGenericLight, shadow_flags),
    WORD("KiLightGetFallOff", "KiLightSetFallOff", KtGenericLight, fall_off_type),
    POINTER("KiLightGetShadowData", "KiLightSetShadowData", KtGenericLight, shadow_map, void),
    POINTER("KiLightGetRenderData", "KiLightSetRenderData", KtGenericLight, render_data, void),
    POINTER("KiLightGetRayData", "KiLightSetRayData", KtGenericLight, ray_data, void),
    POINTER("KiLightGetInstanceData", "KiLightSetInstanceData", KtGenericLight, shader_data, KtShaderData),
    POINTER("KiLightGetSamples", "KiLightSetSamples", KtGenericLight, context.sample, KtLightSample),
};

const std::vector<Member> kContext = {
    POINTER("KiLightContextGetLight", nullptr, KtLightContext, light, KtGenericLight),
    WORD("KiLightContextIsPointSource", nullptr, KtLightContext, point_source),
    WORD("KiLightContextGetShadows", "KiLightContextSetShadows", KtLightContext, shadows_wanted),
    POINTER("KiLightContextGetPrimitive", "KiLightContextSetPrimitive", KtLightContext, primitive, void),
    POINTER("KiLightContextGetPoly", "KiLightContextSetPoly", KtLightContext, polygon, void),
    TRIPLE("KiLightContextGetPoint", "KiLightContextSetPoint", KtLightContext, point),
    TRIPLE("KiLightContextGetNormal", "KiLightContextSetNormal", KtLightContext, normal),
    WORD("KiLightContextIsVolume", nullptr, KtLightContext, volume),
    WORD("KiLightContextIsEyeRay", nullptr, KtLightContext, eye_ray),
    WORD("KiLightContextGetVisType", "KiLightContextSetVisType", KtLightContext, visibility_type),
    FLOAT("KiLightContextGetVis", "KiLightContextSetVis", KtLightContext, visibility),
    POINTER("KiLightContextGetSamples", "KiLightContextSetSamples", KtLightContext, sample, KtLightSample),
    POINTER("KiLightContextGetData", "KiLightContextSetData", KtLightContext, light_data, void),
    WORD("KiLightContextGetRCID", "KiLightContextSetRCID", KtLightContext, rcid),
};

const std::vector<Member> kSample = {
    POINTER("KiLightSampleGetParent", "KiLightSampleSetParent", KtLightSample, parent, KtLightSample),
    POINTER("KiLightSampleGetFirstChild", "KiLightSampleSetFirstChild", KtLightSample, first_child, KtLightSample),
    POINTER("KiLightSampleGetNextBrother", "KiLightSampleSetNextBrother", KtLightSample, next_brother, KtLightSample),
    POINTER("KiLightSampleVisibleGetNext", "KiLightSampleVisibleSetNext", KtLightSample, next, KtLightSample),
    POINTER("KiLightSampleGetContext", "KiLightSampleSetContext", KtLightSample, context, KtLightContext),
    TRIPLE("KiLightSampleGetCl", "KiLightSampleSetCl", KtLightSample, colour),
    TRIPLE("KiLightSampleGetL", "KiLightSampleSetL", KtLightSample, direction),
    FLOAT("KiLightSampleGetModL", "KiLightSampleSetModL", KtLightSample, distance),
    FLOAT("KiLightSampleGetModLSquared", "KiLightSampleSetModLSquared", KtLightSample, squared_distance),
    FLOAT("KiLightSampleGetOneOverModL", "KiLightSampleSetOneOverModL", KtLightSample, inverse_distance),
    FLOAT("KiLightSampleGetLdotN", "KiLightSampleSetLdotN", KtLightSample, cosine),
    TRIPLE("KiLightSampleGetCo", "KiLightSampleSetCo", KtLightSample, co),
    FLOAT("KiLightSampleGetFF", "KiLightSampleSetFF", KtLightSample, form_factor),
    FLOAT("KiLightSampleGetVisibility", "KiLightSampleSetVisibility", KtLightSample, visibility),
    TRIPLE("KiLightSampleGetFilter", "KiLightSampleSetFilter", KtLightSample, filter),
    FLOAT("KiLightSampleGetAverageFilter", "KiLightSampleSetAverageFilter", KtLightSample, average_filter),
    POINTER("KiLightSampleGetData", "KiLightSampleSetData", KtLightSample, light_data, void),
};

const std::vector<Member> kMedium = {
    WORD("KiLightMediumGetType", "KiLightMediumSetType", KtLightMedium, mode),
    POINTER("KiLightMediumGetPhaseData", "KiLightMediumSetPhaseData", KtLightMedium, phase_parameter, void),
    POINTER("KiLightMediumGetDensityData", "KiLightMediumSetDensityData", KtLightMedium, density_shader, _KtShader),
    FLOAT("KiLightMediumGetDensity", "KiLightMediumSetDensity", KtLightMedium, density),
    FLOAT("KiLightMediumGetAttenuation", "KiLightMediumSetAttenuation", KtLightMedium, attenuation),
    WORD("KiLightMediumGetShadows", "KiLightMediumSetShadows", KtLightMedium, shadows),
    TRIPLE("KiLightMediumGetColour", "KiLightMediumSetColour", KtLightMedium, colour),
};

const std::vector<Member> kSampleNode = {
    POINTER("KiLightSampleReferenceGetNext", "KiLightSampleReferenceSetNext", _KtLightSampleRef, next,
            _KtLightSampleRef),
    POINTER("KiLightSampleReferenceGetSample", "KiLightSampleReferenceSetSample", _KtLightSampleRef, sample,
            KtLightSample),
};

const std::vector<Member> kShaderNode = {
    POINTER("KiShaderReferenceGetNext", "KiShaderReferenceSetNext", _KtShaderRef, next, _KtShaderRef),
    POINTER("KiShaderReferenceGetShader", "KiShaderReferenceSetShader", _KtShaderRef, shader, _KtShader),
};

const std::vector<Member> kShadeNode = {
    POINTER("KiShadeContextReferenceGetNext", "KiShadeContextReferenceSetNext", _KtSCref, next, _KtSCref),
    POINTER("KiShadeContextReferenceGetShade", "KiShadeContextReferenceSetShade", _KtSCref, shade,
            std::remove_pointer_t<KtShadeContext>),
};

#undef WORD
#undef FLOAT
#undef TRIPLE
#undef POINTER

class RecordAccessors : public velum_test::WithFakeMachine<ShadingTest> {
 protected:
  void SetUp() override {
    WithFakeMachine<ShadingTest>::SetUp();
    if (!FakeMachine::Find("KiLightGetArgsValid")) {
      ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    }
  }
  static velum_test::FakeGuest &Guest() { return FakeMachine::guest; }

  // Checks every member of `members` on a zeroed record of `size` bytes,
  // handed to the accessors under `record_kind`.
  static void Check(const std::vector<Member> &members, size_t size, KtNat32 record_kind) {
    std::vector<unsigned char> record(size + 16, 0);  // a guard behind the record
    unsigned char *base = record.data();
    const KvGuestAddress handle = Guest().handle_of(base, record_kind);
    KtNat32 n = 0;
    for (const Member &m : members) {
      SCOPED_TRACE(m.get ? m.get : m.set);
      ++n;
      unsigned char *at = base + m.offset;
      switch (m.kind) {
        case Kind::kWord: {
          const KtNat32 v = 0x5A000 + n;
          if (m.get) {
            std::memcpy(at, &v, sizeof v);
            EXPECT_EQ(FakeMachine::Call(m.get, {GuestAddress(handle)}).value.n32, v);
            EXPECT_EQ(FakeMachine::Call(m.get, {GuestAddress(0)}).value.n32, 0u) << "a null record";
          }
          if (m.set) {
            std::memset(at, 0, sizeof v);
            FakeMachine::Call(m.set, {GuestAddress(handle), GuestNat(v + 1)});
            KtNat32 stored;
            std::memcpy(&stored, at, sizeof stored);
            EXPECT_EQ(stored, v + 1);
          }
          break;
        }
        case Kind::kFloat: {
          const KtFloat v = 0.25f * static_cast<KtFloat>(n);
          if (m.get) {
            std::memcpy(at, &v, sizeof v);
            EXPECT_EQ(FakeMachine::Call(m.get, {GuestAddress(handle)}).value.f32, v);
          }
          if (m.set) {
            std::memset(at, 0, sizeof v);
            FakeMachine::Call(m.set, {GuestAddress(handle), GuestFloat(v + 1)});
            KtFloat stored;
            std::memcpy(&stored, at, sizeof stored);
            EXPECT_EQ(stored, v + 1);
          }
          break;
        }
        case Kind::kPointer: {
          static unsigned char target[8];
          void *object = target + (n % 8);
          const KvGuestAddress h = Guest().handle_of(object, m.handle_kind);
          if (m.get) {
            std::memcpy(at, &object, sizeof object);
            EXPECT_EQ(FakeMachine::Call(m.get, {GuestAddress(handle)}).value.address, h);
          }
          if (m.set) {
            std::memset(at, 0, sizeof object);
            FakeMachine::Call(m.set, {GuestAddress(handle), GuestAddress(h)});
            void *stored;
            std::memcpy(&stored, at, sizeof stored);
            EXPECT_EQ(stored, object);
          }
          break;
        }
        case Kind::kTriple: {
          const KtFloat v[3] = {1.0f * n, 2.0f * n, -3.0f * n};
          const KvGuestAddress array = Guest().Allocate(sizeof v, nullptr, 4);
          if (m.get) {
            std::memcpy(at, v, sizeof v);
            FakeMachine::Call(m.get, {GuestAddress(handle), GuestAddress(array)});
            EXPECT_EQ(std::memcmp(Guest().At(array), v, sizeof v), 0);
          }
          if (m.set) {
            std::memset(at, 0, sizeof v);
            std::memcpy(Guest().At(array), v, sizeof v);
            FakeMachine::Call(m.set, {GuestAddress(handle), GuestAddress(array)});
            EXPECT_EQ(std::memcmp(at, v, sizeof v), 0);
          }
          break;
        }
      }
    }
    for (size_t i = size; i < record.size(); ++i) EXPECT_EQ(record[i], 0) << "written past the record";
    EXPECT_TRUE(Guest().faults.empty());
  }
};

TEST_F(RecordAccessors, EachMemberIsReadAndWrittenWhereTheRecordHoldsIt) {
  {
    SCOPED_TRACE("light");
    Check(kLight, sizeof(KtGenericLight), kv_guest_kind<KtGenericLight>());
  }
  {
    SCOPED_TRACE("light context");
    Check(kContext, sizeof(KtLightContext), kv_guest_kind<KtLightContext>());
  }
  {
    SCOPED_TRACE("light sample");
    Check(kSample, sizeof(KtLightSample), kv_guest_kind<KtLightSample>());
  }
  {
    SCOPED_TRACE("light medium");
    Check(kMedium, sizeof(KtLightMedium), kv_guest_kind<KtLightMedium>());
  }
  {
    SCOPED_TRACE("light-sample reference");
    Check(kSampleNode, sizeof(_KtLightSampleRef), kv_guest_kind<_KtLightSampleRef>());
  }
  {
    SCOPED_TRACE("shader reference");
    Check(kShaderNode, sizeof(_KtShaderRef), kv_guest_kind<_KtShaderRef>());
  }
  {
    SCOPED_TRACE("shade-context reference");
    Check(kShadeNode, sizeof(_KtSCref), kv_guest_kind<_KtSCref>());
  }
}

TEST_F(RecordAccessors, TheActualColourIsTheLightsOwnThreeFloatsReadOnly) {
  KtGenericLight light{};
  light.colour[0] = 0.5f, light.colour[1] = 0.25f, light.colour[2] = 2.0f;
  const KvGuestAddress a =
      FakeMachine::Call("KiLightGetActualColour", {GuestAddress(Guest().HandleOf(&light))}).value.address;
  ASSERT_NE(a, 0u);
  const KtFloat *seen = Guest().Host<const KtFloat>(a, 3 * sizeof(KtFloat));
  ASSERT_NE(seen, nullptr) << "all three floats are mapped";
  EXPECT_EQ(seen, light.colour);
  EXPECT_EQ(Guest().map(a, sizeof(KtFloat), KV_GUEST_READ_WRITE), nullptr) << "the program cannot write it";
}

TEST_F(RecordAccessors, AVisibleListOfOneSampleIsItself) {
  KtLightSample s{};
  const KvGuestAddress h = Guest().HandleOf(&s);
  FakeMachine::Call("KiLightSampleVisibleCreate", {GuestAddress(h)});
  EXPECT_EQ(s.next, &s);
  EXPECT_EQ(FakeMachine::Call("KiLightSampleVisibleGetNext", {GuestAddress(h)}).value.address, h);
}

TEST_F(RecordAccessors, AThreeFloatArrayTheGuestMapsShortIsNotOverrun) {
  KtLightSample s{};
  s.colour[0] = s.colour[1] = s.colour[2] = 7.0f;
  const KvGuestAddress h = Guest().HandleOf(&s);
  // The last eight bytes of the arena: one float and a half short of three.
  const KvGuestAddress end = velum_test::FakeGuest::kArenaBase + velum_test::FakeGuest::kArenaSize;
  FakeMachine::Call("KiLightSampleGetCl", {GuestAddress(h), GuestAddress(end - 8)});
  EXPECT_FALSE(Guest().faults.empty()) << "the call stops";
  Guest().faults.clear();
  FakeMachine::Call("KiLightSampleSetCl", {GuestAddress(h), GuestAddress(end - 8)});
  EXPECT_FALSE(Guest().faults.empty());
  EXPECT_EQ(s.colour[2], 7.0f) << "nothing was written";
}

TEST_F(RecordAccessors, AMediumTakesOnlyABoxWithItsMinimaBelowItsMaxima) {
  KtLightMedium m{};
  const KvGuestAddress h = Guest().HandleOf(&m);
  struct Case {
    KtFloat box[6];
    KtFloat diagonal;  // 0: refused
  } cases[] = {
      {{0, 1, 0, 2, 0, 2}, 3.0f},
      {{-1, 1, -1, 1, 5, 6}, 3.0f},
      {{0, 1, 0, 2, 2, 2}, 0.0f},  // flat in z
      {{1, 0, 0, 2, 0, 2}, 0.0f},  // x reversed
  };
  for (const Case &c : cases) {
    const KvGuestAddress in = Guest().Allocate(sizeof c.box, c.box, 4);
    FakeMachine::Call("KiLightMediumSetBounds", {GuestAddress(h), GuestAddress(in)});
    EXPECT_FLOAT_EQ(m.box_diagonal, c.diagonal) << c.box[0] << " " << c.box[1];
    const KvGuestAddress out = Guest().Allocate(sizeof c.box, nullptr, 4);
    FakeMachine::Call("KiLightMediumGetBounds", {GuestAddress(h), GuestAddress(out)});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Guest().At<KtFloat>(out)[i], c.diagonal > 0 ? c.box[i] : 0.0f) << i;
  }
  EXPECT_TRUE(Guest().faults.empty());
}

TEST_F(RecordAccessors, APointLightsCurrentSampleIsLitInFrontOfTheNormalAndNormalised) {
  KtLightSample s{};
  KtLightContext c{};
  c.sample = &s;
  const KvGuestAddress h = Guest().HandleOf(&c);
  const KvGuestAddress lit = Guest().Allocate(sizeof(KtInt32), nullptr, 4);
  const KtFloat L[3] = {0, 3, 4};
  const KvGuestAddress direction = Guest().Allocate(sizeof L, L, 4);
  FakeMachine::Call("KiPointLightContextSetDirection", {GuestAddress(h), GuestAddress(direction)});
  EXPECT_EQ(FakeMachine::Call("KiPointLightContextGetSample", {GuestAddress(h)}).value.address, Guest().HandleOf(&s));

  c.normal[2] = -1.0f;  // the light behind the surface
  *Guest().At<KtInt32>(lit) = 7;
  FakeMachine::Call("KiPointLightContextEvaluatePoint", {GuestAddress(h), GuestAddress(lit)});
  EXPECT_EQ(*Guest().At<KtInt32>(lit), 0);
  EXPECT_EQ(s.distance, 0.0f) << "the distances are left alone";

  c.normal[2] = 1.0f;
  FakeMachine::Call("KiPointLightContextEvaluatePoint", {GuestAddress(h), GuestAddress(lit)});
  EXPECT_EQ(*Guest().At<KtInt32>(lit), 1);
  EXPECT_FLOAT_EQ(s.cosine, 4.0f);
  EXPECT_FLOAT_EQ(s.squared_distance, 25.0f);
  EXPECT_FLOAT_EQ(s.distance, 5.0f);
  FakeMachine::Call("KiPointLightContextNormalise", {GuestAddress(h)});
  EXPECT_FLOAT_EQ(s.inverse_distance, 0.2f);
  EXPECT_FLOAT_EQ(s.cosine, 0.8f);
  EXPECT_FLOAT_EQ(s.direction[1], 0.6f);
  EXPECT_FLOAT_EQ(c.normal[2], 1.0f) << "a surface keeps its normal";

  c.volume = 1;  // inside a volume: lit whatever the normal, which follows L
  c.normal[2] = -1.0f;
  FakeMachine::Call("KiPointLightContextSetDirection", {GuestAddress(h), GuestAddress(direction)});
  FakeMachine::Call("KiPointLightContextEvaluatePoint", {GuestAddress(h), GuestAddress(lit)});
  EXPECT_EQ(*Guest().At<KtInt32>(lit), 1);
  EXPECT_FLOAT_EQ(s.cosine, 5.0f);
  FakeMachine::Call("KiPointLightContextNormalise", {GuestAddress(h)});
  EXPECT_FLOAT_EQ(c.normal[1], 0.6f);
  EXPECT_FLOAT_EQ(c.normal[2], 0.8f);

  const KtFloat red[3] = {1, 0, 0};
  const KvGuestAddress colour = Guest().Allocate(sizeof red, red, 4);
  FakeMachine::Call("KiPointLightContextSetSourceIntensity", {GuestAddress(h), GuestAddress(colour)});
  EXPECT_EQ(std::memcmp(s.colour, red, sizeof red), 0);
  EXPECT_TRUE(Guest().faults.empty());
}

}  // namespace
}  // namespace kishader_test
