// The record accessors bytecode calls by name, through the stand-in
// machine as a program would: each Get reads, and each Set writes, the
// member at the offset the record declares (offsetof, not the accessor's
// own idea of it), three-float members go through a guest array of
// three floats, a null record reads 0, and an array the guest maps
// shorter than three floats stops the call instead of being overrun.
// A medium's box is taken only when it is one; a point light's current
// sample is lit in front of its normal (always inside a volume) and
// normalised by its distance, and its creator fills only a record made
// as a point-light context. The shade-context accessors answer a
// status and read through an out pointer: each reaches its member in the
// context, in the calling thread's globals or in the colour a global
// points at, through the machine and directly, and refuses a null context
// (where the context holds the value), a null out pointer or a null triple.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ki/handles.h"
#include "ki/shading_context.h"
#include "ki/shading_lights.h"
#include "shading_fixture.h"
#include "support/vm_fixture.h"
#include "system/kit/vm_guest.h"

namespace kishader_test {
namespace {

using velum_test::FakeMachine;
using velum_test::GuestAddress;
using velum_test::GuestFloat;
using velum_test::GuestInt;
using velum_test::GuestNat;

// How a member travels: a 32-bit word, a float, a pointer (as a handle of
// the member's kind) or three floats.
enum class Kind { kWord, kFloat, kPointer, kTriple };

// One row of a table that Check walks. Each row names at least one of the two accessors, because
// the trace label falls back from get to set.
struct Member {
  const char *get;  // null where bytecode cannot read it
  const char *set;  // null where bytecode cannot write it
  // In bytes from the start of the record. The macros below fill it with offsetof, so the expected
  // place never depends on what the accessor does.
  size_t offset;
  Kind kind;
  // Check makes the expected handle with this kind and compares it with what the getter returns,
  // so a pointer row has to give the kind the accessor itself uses. The other rows leave it 0.
  KtNat32 handle_kind = 0;  // for pointers
};

// The POINTER rows take their handle kind from here. T is the pointee, not the pointer, and is
// void for members that are tested as plain untyped pointers.
template <class T>
constexpr KtNat32 KindOf() {
  return kv_guest_kind<T>();
}

// These are macros because offsetof needs the member's name itself, which no function argument can
// carry. They are undefined again after the last table.
#define WORD(get, set, R, m) Member{get, set, offsetof(R, m), Kind::kWord}
#define FLOAT(get, set, R, m) Member{get, set, offsetof(R, m), Kind::kFloat}
#define TRIPLE(get, set, R, m) Member{get, set, offsetof(R, m), Kind::kTriple}
// T has to be spelled out: offsetof yields a place but no type, and the handle's kind depends on
// the type.
#define POINTER(get, set, R, m, T) Member{get, set, offsetof(R, m), Kind::kPointer, KindOf<T>()}

// A null setter marks a member that is only read here, such as the light's kind. The last row
// reaches into the embedded light context through a nested member name, so its offset still counts
// from the start of the light.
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

// The rows named as questions hand back the stored word unchanged. IsPointSource is the second
// row, so it must answer 0x5A002 and not a 1 for true.
const std::vector<Member> kContext = {
    POINTER("KiLightContextGetLight", nullptr, KtLightContext, light, KtGenericLight),
    WORD("KiLightContextIsPointSource", nullptr, KtLightContext, refinement),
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
    POINTER("KiLightContextGetRCID", "KiLightContextSetRCID", KtLightContext, illuminate_out, void),
};

// Distance, squared distance and inverse distance are three separate members here. Each row checks
// just the member it names, and no row expects a setter to bring the other two up to date.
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

// The bounds are not in this table, because their setter validates the box and derives a diagonal.
// They have a test of their own below.
const std::vector<Member> kMedium = {
    WORD("KiLightMediumGetType", "KiLightMediumSetType", KtLightMedium, mode),
    POINTER("KiLightMediumGetPhaseData", "KiLightMediumSetPhaseData", KtLightMedium, phase_parameter, void),
    POINTER("KiLightMediumGetDensityData", "KiLightMediumSetDensityData", KtLightMedium, density_shader, _KtShader),
    FLOAT("KiLightMediumGetDensity", "KiLightMediumSetDensity", KtLightMedium, density),
    FLOAT("KiLightMediumGetAttenuation", "KiLightMediumSetAttenuation", KtLightMedium, attenuation),
    WORD("KiLightMediumGetShadows", "KiLightMediumSetShadows", KtLightMedium, shadows),
    TRIPLE("KiLightMediumGetColour", "KiLightMediumSetColour", KtLightMedium, colour),
};

// List nodes: a next pointer of the node's own type and the pointer to the object the node refers
// to. The two tables after this one have the same shape.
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

// KtShadeContext is already a pointer type, so the pointer is stripped to get the pointee that
// POINTER expects.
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
  // The base set-up runs first, because the lookup after it needs the machine in place.
  void SetUp() override {
    WithFakeMachine<ShadingTest>::SetUp();
    // One name stands for the whole set: the update runs only when this accessor cannot be found.
    // If the update fails, the fatal assertion in SetUp keeps gtest from running the test body.
    if (!FakeMachine::Find("KiLightGetArgsValid")) {
      ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
    }
  }
  // Faults gather in this shared object until someone clears them, so a test that provokes one on
  // purpose has to clear the list before it checks the next call.
  static velum_test::FakeGuest &Guest() { return FakeMachine::guest; }

  // Checks every member of `members` on a zeroed record of `size` bytes,
  // handed to the accessors under `record_kind`.
  static void Check(const std::vector<Member> &members, size_t size, KtNat32 record_kind) {
    // The record starts out zeroed and so do the 16 bytes behind it, which is what the loop at the
    // end compares them with.
    std::vector<unsigned char> record(size + 16, 0);  // a guard behind the record
    unsigned char *base = record.data();
    // One handle serves every row, so the kind passed in has to fit all accessors of the table.
    const KvGuestAddress handle = Guest().handle_of(base, record_kind);
    // Counts from 1 at the first row, so no value tested is zero. Zero is what a cleared member
    // holds and what a null record reads as, and must not pass for a result.
    KtNat32 n = 0;
    for (const Member &m : members) {
      SCOPED_TRACE(m.get ? m.get : m.set);
      ++n;
      // The members are reached through memcpy on raw bytes, so one loop can serve records of any
      // type.
      unsigned char *at = base + m.offset;
      switch (m.kind) {
        case Kind::kWord: {
          // The first row reads 0x5A001 and then writes 0x5A002. The setter gets another value
          // than the getter, so a leftover from the read cannot satisfy the write check.
          const KtNat32 v = 0x5A000 + n;
          if (m.get) {
            std::memcpy(at, &v, sizeof v);
            EXPECT_EQ(FakeMachine::Call(m.get, {GuestAddress(handle)}).value.n32, v);
            // Address 0 must give 0 and also raise no fault, since the fault list has to be empty
            // at the end.
            EXPECT_EQ(FakeMachine::Call(m.get, {GuestAddress(0)}).value.n32, 0u) << "a null record";
          }
          if (m.set) {
            // Clears what the read step planted, so only the setter can put a value back.
            std::memset(at, 0, sizeof v);
            FakeMachine::Call(m.set, {GuestAddress(handle), GuestNat(v + 1)});
            KtNat32 stored;
            std::memcpy(&stored, at, sizeof stored);
            EXPECT_EQ(stored, v + 1);
          }
          break;
        }
        case Kind::kFloat: {
          // Multiples of 0.25 this small are exact in binary, so plain equality is enough: the
          // third row reads 0.75 and writes 1.75.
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
          // Only the addresses matter: no real object of the member's type lives here, so the
          // accessors must pass the pointer on without looking behind it. Being static, the array
          // also outlives this call, and handles made for it never name a dead stack slot.
          static unsigned char target[8];
          void *object = target + (n % 8);
          // Made before the getter runs, so the getter has to arrive at the same handle for the
          // same object and kind. The third row uses target + 3.
          const KvGuestAddress h = Guest().handle_of(object, m.handle_kind);
          if (m.get) {
            // The record holds a host pointer while the program sees a handle. The getter has to
            // translate one way and the setter the other.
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
          // The fourth row uses 4, 8 and -12. Three different numbers reveal swapped components,
          // and whole numbers allow a comparison byte by byte.
          const KtFloat v[3] = {1.0f * n, 2.0f * n, -3.0f * n};
          // Serves twice: first as the getter's destination, then as the setter's source.
          const KvGuestAddress array = Guest().Allocate(sizeof v, nullptr, 4);
          if (m.get) {
            std::memcpy(at, v, sizeof v);
            FakeMachine::Call(m.get, {GuestAddress(handle), GuestAddress(array)});
            EXPECT_EQ(std::memcmp(Guest().At(array), v, sizeof v), 0);
          }
          if (m.set) {
            std::memset(at, 0, sizeof v);
            // Filled again rather than left as the getter wrote it, so the setter's check does not
            // depend on the getter having worked.
            std::memcpy(Guest().At(array), v, sizeof v);
            FakeMachine::Call(m.set, {GuestAddress(handle), GuestAddress(array)});
            EXPECT_EQ(std::memcmp(at, v, sizeof v), 0);
          }
          break;
        }
      }
    }
    // Catches a write past the end only. A write to the wrong place inside the record shows up in
    // the row's own comparison, because the right place then stays zero.
    for (size_t i = size; i < record.size(); ++i) EXPECT_EQ(record[i], 0) << "written past the record";
    // Looked at once, after the loop, so it covers every call made for the table, the null-record
    // ones included.
    EXPECT_TRUE(Guest().faults.empty());
  }
};

// Each table has its own block so that its trace label ends with it, and a failure names only the
// record it belongs to. Size and handle kind must come from the same type that the table's offsets
// were taken from.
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

// Unlike the three-float members above, the colour is not copied into an array of the caller: the
// accessor returns a guest address for the light's own floats.
TEST_F(RecordAccessors, TheActualColourIsTheLightsOwnThreeFloatsReadOnly) {
  KtGenericLight light{};
  light.colour[0] = 0.5f, light.colour[1] = 0.25f, light.colour[2] = 2.0f;
  const KvGuestAddress a =
      FakeMachine::Call("KiLightGetActualColour", {GuestAddress(Guest().HandleOf(&light))}).value.address;
  ASSERT_NE(a, 0u);
  // Asks for all twelve bytes at once, so a mapping of just the first float would give null here.
  const KtFloat *seen = Guest().Host<const KtFloat>(a, 3 * sizeof(KtFloat));
  ASSERT_NE(seen, nullptr) << "all three floats are mapped";
  // Compares pointers, not values: the program must see the light's storage itself and not a copy
  // that could go stale.
  EXPECT_EQ(seen, light.colour);
  // Even one float must be refused when write access is asked for.
  EXPECT_EQ(Guest().map(a, sizeof(KtFloat), KV_GUEST_READ_WRITE), nullptr) << "the program cannot write it";
}

// The visible list is a ring: creating it from one sample makes that sample its own successor, so
// next is not null even when there is nothing else in the list.
TEST_F(RecordAccessors, AVisibleListOfOneSampleIsItself) {
  KtLightSample s{};
  const KvGuestAddress h = Guest().HandleOf(&s);
  FakeMachine::Call("KiLightSampleVisibleCreate", {GuestAddress(h)});
  EXPECT_EQ(s.next, &s);
  EXPECT_EQ(FakeMachine::Call("KiLightSampleVisibleGetNext", {GuestAddress(h)}).value.address, h);
}

TEST_F(RecordAccessors, AThreeFloatArrayTheGuestMapsShortIsNotOverrun) {
  KtLightSample s{};
  // All three floats are preset, since the last one is checked after the refused write.
  s.colour[0] = s.colour[1] = s.colour[2] = 7.0f;
  const KvGuestAddress h = Guest().HandleOf(&s);
  // The last eight bytes of the arena: one float and a half short of three.
  const KvGuestAddress end = velum_test::FakeGuest::kArenaBase + velum_test::FakeGuest::kArenaSize;
  // Eight bytes hold two floats, and the third would lie in the four bytes past the end of the
  // arena. The accessor has to check the whole twelve bytes before it copies.
  FakeMachine::Call("KiLightSampleGetCl", {GuestAddress(h), GuestAddress(end - 8)});
  EXPECT_FALSE(Guest().faults.empty()) << "the call stops";
  // Without this the getter's fault would still be listed and the setter's check would pass by
  // itself.
  Guest().faults.clear();
  FakeMachine::Call("KiLightSampleSetCl", {GuestAddress(h), GuestAddress(end - 8)});
  EXPECT_FALSE(Guest().faults.empty());
  EXPECT_EQ(s.colour[2], 7.0f) << "nothing was written";

  // The same for a shade context's point.
  Guest().faults.clear();
  // This context comes from the library and not from the stack, so the test has to hand it back
  // with KiShadeContextDestroy at the end.
  KtShadeContext c = KiShadeContextCreate();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(KiShadeContextClear(c), 0u);
  // Set after the clear, which would otherwise wipe the marker that the refused write is checked
  // against.
  c->P[2] = 7.0f;
  const KvGuestAddress hc = Guest().HandleOf(c);
  FakeMachine::Call("KiShadeContextGetP", {GuestAddress(hc), GuestAddress(end - 8)});
  EXPECT_FALSE(Guest().faults.empty());
  Guest().faults.clear();
  FakeMachine::Call("KiShadeContextSetP", {GuestAddress(hc), GuestAddress(end - 8)});
  EXPECT_FALSE(Guest().faults.empty());
  EXPECT_EQ(c->P[2], 7.0f);
  Guest().faults.clear();
  EXPECT_EQ(KiShadeContextDestroy(c), 0u);
}

// The six floats are pairs of minimum and maximum for x, y and z. The same medium is used for
// every case, so the refused boxes also show that a box taken earlier does not survive a refusal.
TEST_F(RecordAccessors, AMediumTakesOnlyABoxWithItsMinimaBelowItsMaxima) {
  KtLightMedium m{};
  const KvGuestAddress h = Guest().HandleOf(&m);
  struct Case {
    KtFloat box[6];
    // Both accepted boxes give 3: sides 1, 2, 2 give the root of 1 + 4 + 4, and sides 2, 2, 1 give
    // the same. The minima must be strictly below the maxima, so a flat side is refused too.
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
    // A new array for each case, so the values read back cannot be those of the case before.
    const KvGuestAddress out = Guest().Allocate(sizeof c.box, nullptr, 4);
    FakeMachine::Call("KiLightMediumGetBounds", {GuestAddress(h), GuestAddress(out)});
    // An accepted box comes back unchanged, and after a refusal all six floats read 0.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Guest().At<KtFloat>(out)[i], c.diagonal > 0 ? c.box[i] : 0.0f) << i;
  }
  EXPECT_TRUE(Guest().faults.empty());
}

TEST_F(RecordAccessors, APointLightsCurrentSampleIsLitInFrontOfTheNormalAndNormalised) {
  KtLightSample s{};
  KtLightContext c{};
  // The point-light calls work on whatever sample the context names as current, so this has to be
  // set before any of them.
  c.sample = &s;
  const KvGuestAddress h = Guest().HandleOf(&c);
  const KvGuestAddress lit = Guest().Allocate(sizeof(KtInt32), nullptr, 4);
  // A 3-4-5 triangle: the squared length is 25 and the length 5, which keeps all the results below
  // simple.
  const KtFloat L[3] = {0, 3, 4};
  const KvGuestAddress direction = Guest().Allocate(sizeof L, L, 4);
  FakeMachine::Call("KiPointLightContextSetDirection", {GuestAddress(h), GuestAddress(direction)});
  EXPECT_EQ(FakeMachine::Call("KiPointLightContextGetSample", {GuestAddress(h)}).value.address, Guest().HandleOf(&s));

  // The product of the direction (0, 3, 4) and the normal (0, 0, -1) is -4, so the point is not
  // lit. The flag is preset to 7, which shows that the call really writes the 0.
  c.normal[2] = -1.0f;  // the light behind the surface
  *Guest().At<KtInt32>(lit) = 7;
  FakeMachine::Call("KiPointLightContextEvaluatePoint", {GuestAddress(h), GuestAddress(lit)});
  EXPECT_EQ(*Guest().At<KtInt32>(lit), 0);
  // They are still at their initial zero: an unlit evaluation returns before it fills them in.
  EXPECT_EQ(s.distance, 0.0f) << "the distances are left alone";

  c.normal[2] = 1.0f;
  FakeMachine::Call("KiPointLightContextEvaluatePoint", {GuestAddress(h), GuestAddress(lit)});
  EXPECT_EQ(*Guest().At<KtInt32>(lit), 1);
  // Not yet a true cosine: it is the product with the direction at full length, 3 * 0 + 4 * 1.
  // Normalise brings it into range.
  EXPECT_FLOAT_EQ(s.cosine, 4.0f);
  EXPECT_FLOAT_EQ(s.squared_distance, 25.0f);
  EXPECT_FLOAT_EQ(s.distance, 5.0f);
  // Depends on the distance that EvaluatePoint has just stored, so it has to come after a lit
  // evaluation. It divides by 5: the cosine goes from 4 to 0.8 and the direction's y from 3 to
  // 0.6.
  FakeMachine::Call("KiPointLightContextNormalise", {GuestAddress(h)});
  EXPECT_FLOAT_EQ(s.inverse_distance, 0.2f);
  EXPECT_FLOAT_EQ(s.cosine, 0.8f);
  EXPECT_FLOAT_EQ(s.direction[1], 0.6f);
  EXPECT_FLOAT_EQ(c.normal[2], 1.0f) << "a surface keeps its normal";

  c.volume = 1;  // inside a volume: lit whatever the normal, which follows L
  c.normal[2] = -1.0f;
  // Normalise has scaled the stored direction to length 1, so the full-length one has to be set
  // again or the distance would come out as 1.
  FakeMachine::Call("KiPointLightContextSetDirection", {GuestAddress(h), GuestAddress(direction)});
  FakeMachine::Call("KiPointLightContextEvaluatePoint", {GuestAddress(h), GuestAddress(lit)});
  EXPECT_EQ(*Guest().At<KtInt32>(lit), 1);
  // With the normal along the direction, the product is simply the direction's length, 5, although
  // the normal set above points the other way.
  EXPECT_FLOAT_EQ(s.cosine, 5.0f);
  FakeMachine::Call("KiPointLightContextNormalise", {GuestAddress(h)});
  // Inside a volume the context's normal is overwritten with the unit direction (0, 0.6, 0.8),
  // whereas the surface case above left it alone.
  EXPECT_FLOAT_EQ(c.normal[1], 0.6f);
  EXPECT_FLOAT_EQ(c.normal[2], 0.8f);

  const KtFloat red[3] = {1, 0, 0};
  const KvGuestAddress colour = Guest().Allocate(sizeof red, red, 4);
  FakeMachine::Call("KiPointLightContextSetSourceIntensity", {GuestAddress(h), GuestAddress(colour)});
  // The intensity lands in the colour of the current sample, not in the context.
  EXPECT_EQ(std::memcmp(s.colour, red, sizeof red), 0);

  // The light's fall-off at the sample's distance 5: 1/d^2 and 1/(d+1).
  KtGenericLight *light = KiLightGenericLightCreate(KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT);
  ASSERT_NE(light, nullptr);
  ASSERT_EQ(KiLightGenericLightInitialise(light), 0u);
  // This call takes the light and the sample, not the context: the fall-off type comes from the
  // first and the distance from the second.
  const KvGuestAddress lh = Guest().HandleOf(light), sh = Guest().HandleOf(&s);
  const KvGuestAddress factor = Guest().Allocate(sizeof(KtFloat), nullptr, 4);
  // The sample still holds the distance 5 and its square 25 from the last evaluation, hence 1/25
  // for type 5 and 1/6 for type 2. Type 1 gives 1, with no fall-off at all.
  for (const auto &[type, expected] : {std::pair{5, 1.0f / 25}, std::pair{2, 1.0f / 6}, std::pair{1, 1.0f}}) {
    light->fall_off_type = type;
    FakeMachine::Call("KiPointLightContextEvaluateFallOff", {GuestAddress(lh), GuestAddress(sh), GuestAddress(factor)});
    EXPECT_FLOAT_EQ(*Guest().At<KtFloat>(factor), expected) << "type " << type;
  }
  // The test created this light and has to destroy it. The sample and the context are on the
  // stack.
  KiLightGenericLightDestroy(light);
  EXPECT_TRUE(Guest().faults.empty());
}

// The creator fills the point light's part member by member, offsets from
// the record (a word pattern that no member starts with), and hands back
// the part's sample; everything before the part and past it is untouched.
TEST_F(RecordAccessors, APointLightContextIsFilledInRecordOrderAndHandsBackItsSample) {
  KtPointLightContext pc;
  // Fills every byte, padding included, so that the comparisons with the untouched copy can go
  // byte by byte.
  std::memset(&pc, 0x5A, sizeof pc);
  KtPointLightContext before;
  std::memcpy(&before, &pc, sizeof pc);
  KtLightSample parent{};
  // All these numbers are exact in binary, so they can be compared with plain equality after the
  // trip through guest memory.
  const KtFloat point[3] = {1.5f, -2.0f, 3.25f}, direction[3] = {0.0f, -1.0f, 0.5f};
  const KvGuestAddress h = Guest().HandleOf(&pc), ph = Guest().HandleOf(&parent);
  const KvGuestAddress p = Guest().Allocate(sizeof point, point, 4), d = Guest().Allocate(sizeof direction, direction, 4);
  // One 32-bit word, because the creator hands its sample back as a handle and not as a host
  // pointer.
  const KvGuestAddress out = Guest().Allocate(sizeof(KtNat32), nullptr, 4);
  // The arguments are the record, the first and second numbers, the point, the direction, the
  // parent sample, the last number and the out pointer. The -7 also shows that a negative number
  // keeps its sign.
  const velum_test::VmResult r = FakeMachine::Call("KiPointLightContextCreate",
                                       {GuestAddress(h), GuestInt(-7), GuestInt(11), GuestAddress(p), GuestAddress(d),
                                        GuestAddress(ph), GuestInt(42), GuestAddress(out)});
  ASSERT_TRUE(Guest().faults.empty()) << Guest().faults[0].second;
  EXPECT_EQ(r.value.n32, KI_STATUS_OK);

  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&pc);
  // The type of the expected value decides how many bytes are read and how they are compared. That
  // is why the callers below convert their constants to KtInt32 or KtNat32 explicitly.
  auto at = [&](size_t offset, auto value) {
    decltype(value) got;
    std::memcpy(&got, bytes + offset, sizeof got);
    return got == value;
  };
  // The point light's part begins right behind the light context, with its sample first.
  const size_t part = sizeof(KtLightContext);
  EXPECT_EQ(std::memcmp(&pc, &before, part), 0) << "the light context is left as it was";
  EXPECT_TRUE(at(part + offsetof(KtLightSample, parent), &parent)) << "the part's sample names the 6th as parent";
  EXPECT_TRUE(at(offsetof(KtPointLightContext, first), KtInt32(-7)));
  EXPECT_TRUE(at(offsetof(KtPointLightContext, second), KtInt32(11)));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(at(offsetof(KtPointLightContext, point) + i * sizeof(KtFloat), point[i])) << i;
    EXPECT_TRUE(at(offsetof(KtPointLightContext, direction) + i * sizeof(KtFloat), direction[i])) << i;
    // These three words held the 0x5A pattern before, so the zeros must have been written by the
    // creator.
    EXPECT_TRUE(at(offsetof(KtPointLightContext, cleared) + i * sizeof(KtNat32), KtNat32(0))) << i;
  }
  EXPECT_TRUE(at(offsetof(KtPointLightContext, no_direction), KtInt32(0)));
  EXPECT_TRUE(at(offsetof(KtPointLightContext, last), KtInt32(42)));
  // The rest of the part's sample is the caller's to fill.
  const size_t rest = part + offsetof(KtLightSample, first_child);
  // Covers the sample from its first child to its end: the parent is the only member of the sample
  // that the creator sets.
  EXPECT_EQ(std::memcmp(bytes + rest, reinterpret_cast<const unsigned char *>(&before) + rest,
                        sizeof(KtLightSample) - offsetof(KtLightSample, first_child)),
            0);
  // Goes from the handle back to the host object, which must be the sample inside this very
  // record.
  EXPECT_EQ(Guest().ObjectOf<KtLightSample>(*Guest().At<KtNat32>(out)), &pc.sample) << "the 8th gets the sample";

  // Without a direction the flag says so and the old one stays.
  const KtFloat kept[3] = {pc.direction[0], pc.direction[1], pc.direction[2]};
  // Runs on the record already filled. The null parent has to replace the earlier one, unlike the
  // null direction, and a null out pointer is accepted.
  FakeMachine::Call("KiPointLightContextCreate", {GuestAddress(h), GuestInt(0), GuestInt(0), GuestAddress(p),
                                                  GuestAddress(0), GuestAddress(0), GuestInt(0), GuestAddress(0)});
  EXPECT_EQ(pc.no_direction, 1);
  EXPECT_EQ(std::memcmp(pc.direction, kept, sizeof kept), 0);
  EXPECT_EQ(pc.sample.parent, nullptr);
  // No point: a status and nothing written.
  pc.last = 9;
  // The point is the one array that may not be null. The call carries 3 as its last number, so the
  // 9 planted before would be gone if anything had been stored ahead of the check.
  EXPECT_EQ(FakeMachine::Call("KiPointLightContextCreate", {GuestAddress(h), GuestInt(1), GuestInt(2), GuestAddress(0),
                                                            GuestAddress(d), GuestAddress(0), GuestInt(3), GuestAddress(0)})
                .value.n32,
            KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(pc.last, 9);
  EXPECT_TRUE(Guest().faults.empty());

  // The siblings read the same record as a light context: its current
  // sample set from the handed-back one.
  pc.context.sample = &pc.sample;
  // Takes the handle of the embedded light context, not of the whole record, because this accessor
  // expects that kind.
  EXPECT_EQ(FakeMachine::Call("KiPointLightContextGetSample", {GuestAddress(Guest().HandleOf(&pc.context))}).value.address,
            Guest().HandleOf(&pc.sample));
}

// A plain light context is too short for the point light's part: its
// handle is of another kind, and the call stops before anything is written.
TEST_F(RecordAccessors, APlainLightContextIsNoPointLightContext) {
  // The bytes behind the context bring the struct up to the length of a real point-light context.
  // A creator that took the handle anyway would write into them, where it can be seen, and not
  // into foreign memory.
  struct {
    KtLightContext context;
    unsigned char beyond[sizeof(KtPointLightContext) - sizeof(KtLightContext)];
  } plain;
  std::memset(&plain, 0x5A, sizeof plain);
  const KtFloat point[3] = {1, 2, 3};
  const KvGuestAddress p = Guest().Allocate(sizeof point, point, 4);
  FakeMachine::Call("KiPointLightContextCreate",
                    {GuestAddress(Guest().HandleOf(&plain.context)), GuestInt(1), GuestInt(2), GuestAddress(p),
                     GuestAddress(0), GuestAddress(0), GuestInt(3), GuestAddress(0)});
  // Fatal on a mismatch, because the next line reads the first entry of the list.
  ASSERT_EQ(Guest().faults.size(), 1u);
  EXPECT_EQ(Guest().faults[0].first, KV_GUEST_FAULT_HANDLE);
  for (unsigned char b : plain.beyond) ASSERT_EQ(b, 0x5A);
}

// ---- shade-context accessors ----

// Where a shade-context value lives.
enum class Home { kContext, kGlobals, kPointed };

// Yields the type of a function's second parameter. The primary template has no body, so an
// accessor with any other shape fails to compile instead of being cast wrongly.
template <class F>
struct SecondArgument;
// Since C++17 noexcept is part of a function's type, so an accessor declared with it needs this
// specialisation and one without it the next.
template <class R, class A, class B>
struct SecondArgument<R (*)(A, B) noexcept> {
  using type = B;
};
template <class R, class A, class B>
struct SecondArgument<R (*)(A, B)> {
  using type = B;
};

// Calls a typed accessor pair with untyped bytes, so one loop drives them all.
template <auto Get, auto Set>
struct Direct {
  // The cast keeps a null pointer null, which the checks for a null out pointer rely on.
  static KtStatus get(KtShadeContext c, void *out) {
    return Get(c, static_cast<typename SecondArgument<decltype(Get)>::type>(out));
  }
  // Triples are taken by pointer and single values by value, and the setter's own signature
  // decides which path is compiled.
  static KtStatus set(KtShadeContext c, const void *in) {
    using In = typename SecondArgument<decltype(Set)>::type;
    if constexpr (std::is_pointer_v<In>) {
      // Passed on as it is, so a null triple reaches the accessor and is refused there.
      return Set(c, static_cast<In>(in));
    } else {
      In v;
      // Here the bytes are read before the accessor is called, so the pointer must not be null.
      // For that reason the test tries a null input on triples only.
      std::memcpy(&v, in, sizeof v);
      return Set(c, v);
    }
  }
};

// One row of the table below. The machine is called by name and the library directly through the
// two function pointers, both against the same storage.
struct ShadeValue {
  const char *name;  // after KiShadeContextGet / KiShadeContextSet
  Home home;
  // For kPointed the value itself lies elsewhere: this finds the pointer, and the test aims that
  // pointer at a colour of its own.
  size_t offset;  // in the context, or in the globals block (kPointed: of the pointer)
  Kind kind;      // kWord, kFloat or kTriple
  // Both point at the static functions of Direct, which bring every accessor to the same untyped
  // signature.
  KtStatus (*get)(KtShadeContext, void *);
  KtStatus (*set)(KtShadeContext, const void *);
};

// The one Name makes both the string for the machine and the identifiers for the direct calls, so
// the two can never test different accessors. It has to be spelled as in the accessor, hence dPds
// with a small d.
#define SC(Name, home, Record, m, kind)                                                          \
  ShadeValue{#Name, Home::home, offsetof(Record, m), Kind::kind,                                \
             &Direct<&KiShadeContextGet##Name, &KiShadeContextSet##Name>::get,                 \
             &Direct<&KiShadeContextGet##Name, &KiShadeContextSet##Name>::set}
#define IN_CONTEXT(Name, m, kind) SC(Name, kContext, _KtShadeContext, m, kind)
#define IN_GLOBALS(Name, m, kind) SC(Name, kGlobals, KtShaderGlobals, m, kind)

// Accessor and member names differ in places, as with FWidth and Fwidth or Bi and Bi_word, so each
// row gives both. The last two rows are the colours reached through a pointer in the globals.
const std::vector<ShadeValue> kShadeValues = {
    IN_CONTEXT(Xo, Xo, kFloat),       IN_CONTEXT(Yo, Yo, kFloat),
    IN_CONTEXT(P, P, kTriple),        IN_CONTEXT(Pw, Pw, kTriple),
    IN_CONTEXT(N, N, kTriple),        IN_CONTEXT(Ng, Ng, kTriple),
    IN_CONTEXT(I, I, kTriple),        IN_CONTEXT(ModI, modI, kFloat),
    IN_CONTEXT(UnitI, unitI, kTriple), IN_CONTEXT(Co, Co, kTriple),
    IN_CONTEXT(S, s, kFloat),         IN_CONTEXT(T, t, kFloat),
    IN_CONTEXT(Ds, ds, kFloat),       IN_CONTEXT(Dt, dt, kFloat),
    IN_CONTEXT(dPds, dPds, kTriple),  IN_CONTEXT(dPdt, dPdt, kTriple),
    IN_CONTEXT(U, u, kFloat),         IN_CONTEXT(V, v, kFloat),
    IN_CONTEXT(Du, du, kFloat),       IN_CONTEXT(Dv, dv, kFloat),
    IN_CONTEXT(dPdu, dPdu, kTriple),  IN_CONTEXT(dPdv, dPdv, kTriple),
    IN_CONTEXT(Alpha, alpha, kFloat),
    IN_GLOBALS(E, E, kTriple),        IN_GLOBALS(To, To, kTriple),
    IN_GLOBALS(Cb, Cb, kTriple),      IN_GLOBALS(Bi, Bi_word, kWord),
    IN_GLOBALS(Bo, Bo_word, kWord),   IN_GLOBALS(Xi, xi, kWord),
    IN_GLOBALS(Yi, yi, kWord),        IN_GLOBALS(Xp, xp, kWord),
    IN_GLOBALS(Yp, yp, kWord),        IN_GLOBALS(Xf, xf, kWord),
    IN_GLOBALS(Yf, yf, kWord),        IN_GLOBALS(FWidth, Fwidth, kWord),
    IN_GLOBALS(FHeight, Fheight, kWord), IN_GLOBALS(KGauss, kgauss, kFloat),
    IN_GLOBALS(KMean, kmean, kFloat), IN_GLOBALS(KAbs, kabs, kFloat),
    IN_GLOBALS(KMin, kmin, kFloat),   IN_GLOBALS(KMax, kmax, kFloat),
    IN_GLOBALS(PhongPower, phong_power, kFloat), IN_GLOBALS(SpecularPower, specular_power, kFloat),
    IN_GLOBALS(Reverse, reverse, kWord),
    SC(Ti, kPointed, KtShaderGlobals, Ti, kTriple), SC(Ci, kPointed, KtShaderGlobals, Ci, kTriple),
};

#undef IN_CONTEXT
#undef IN_GLOBALS
#undef SC

// The bytes of a distinct value of a kind: a word, a float or three floats.
std::vector<unsigned char> ValueBytes(Kind kind, KtNat32 n) {
  // Twelve bytes for a triple, four for anything else. The test takes its sizes from this length.
  std::vector<unsigned char> bytes(kind == Kind::kTriple ? 3 * sizeof(KtFloat) : 4);
  if (kind == Kind::kWord) {
    const KtNat32 w = 0x5A000 + n;
    std::memcpy(bytes.data(), &w, sizeof w);
  } else {
    // With n = 3 this is 0.75, 6, -9. For a single float the length is 4, so only the 0.75 is
    // copied.
    const KtFloat f[3] = {0.25f * n, 2.0f * n, -3.0f * n};
    std::memcpy(bytes.data(), f, bytes.size());
  }
  return bytes;
}

// Each row goes through the same steps: read by machine and directly, write by machine and
// directly, then the refusals. The order matters, since the refusals are checked against the value
// that the last direct write left behind.
TEST_F(RecordAccessors, EachShadeContextValueIsReadAndWrittenWhereItLives) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtShadeContext c = KiShadeContextCreate();
  ASSERT_NE(c, nullptr);
  const KvGuestAddress hc = Guest().HandleOf(c);
  // Stands in for the colour that Ti and Ci point at while their rows run.
  KtFloat colour[3] = {};
  // Kept because the rows for Ti and Ci aim these pointers at the local array and then set them to
  // null.
  KtFloat *const kept_ti = g->Ti, *const kept_ci = g->Ci;
  unsigned char *const context = reinterpret_cast<unsigned char *>(c);
  unsigned char *const globals = reinterpret_cast<unsigned char *>(g);

  KtNat32 n = 0;
  for (const ShadeValue &m : kShadeValues) {
    SCOPED_TRACE(m.name);
    const std::string get = std::string("KiShadeContextGet") + m.name;
    const std::string set = std::string("KiShadeContextSet") + m.name;
    // Also wipes what earlier rows left in the context, so each row starts from the same state.
    ASSERT_EQ(KiShadeContextClear(c), 0u);  // every flag set: no getter derives
    unsigned char *at = nullptr;
    switch (m.home) {
      case Home::kContext: at = context + m.offset; break;
      case Home::kGlobals: at = globals + m.offset; break;
      case Home::kPointed: {
        KtFloat *target = colour;
        // Replaces the pointer in the globals, after which the accessors must read and write the
        // local colour.
        std::memcpy(globals + m.offset, &target, sizeof target);
        at = reinterpret_cast<unsigned char *>(colour);
        break;
      }
    }
    // Two different values for each row: the first takes 1 and 2, the second 3 and 4. Reads expect
    // v and the write through the machine uses w, so neither can pass on the other's bytes.
    const std::vector<unsigned char> v = ValueBytes(m.kind, ++n), w = ValueBytes(m.kind, ++n);
    const size_t size = v.size();
    const KvGuestAddress out = Guest().Allocate(size, nullptr, 4);
    // Large enough for a triple; a word or a float uses the first four bytes.
    unsigned char direct[3 * sizeof(KtFloat)] = {};

    // Read through the machine, then directly.
    std::memcpy(at, v.data(), size);
    EXPECT_EQ(FakeMachine::Call(get, {GuestAddress(hc), GuestAddress(out)}).value.n32, 0u);
    EXPECT_EQ(std::memcmp(Guest().At(out), v.data(), size), 0);
    EXPECT_EQ(m.get(c, direct), 0u);
    EXPECT_EQ(std::memcmp(direct, v.data(), size), 0);

    // Written through the machine: a triple from a guest array, else by value.
    std::memset(at, 0, size);
    // All three kinds of argument fit the same cell, so a single call below serves every row.
    _data cell;
    if (m.kind == Kind::kTriple) {
      const KvGuestAddress in = Guest().Allocate(size, w.data(), 4);
      cell = GuestAddress(in);
    } else if (m.kind == Kind::kFloat) {
      KtFloat f;
      std::memcpy(&f, w.data(), sizeof f);
      cell = GuestFloat(f);
    } else {
      KtNat32 word;
      std::memcpy(&word, w.data(), sizeof word);
      cell = GuestNat(word);
    }
    EXPECT_EQ(FakeMachine::Call(set, {GuestAddress(hc), cell}).value.n32, 0u);
    EXPECT_EQ(std::memcmp(at, w.data(), size), 0);
    // And directly.
    std::memset(at, 0, size);
    EXPECT_EQ(m.set(c, v.data()), 0u);
    EXPECT_EQ(std::memcmp(at, v.data(), size), 0);

    // Refusals leave the value as it is.
    EXPECT_EQ(m.get(c, nullptr), KI_STATUS_BAD_ARGUMENT) << "a null out pointer";
    if (m.kind == Kind::kTriple) {
      EXPECT_EQ(m.set(c, nullptr), KI_STATUS_BAD_ARGUMENT) << "a null triple";
    }
    if (m.home == Home::kContext) {
      EXPECT_EQ(m.get(nullptr, direct), KI_STATUS_BAD_ARGUMENT) << "a null context";
      EXPECT_EQ(m.set(nullptr, w.data()), KI_STATUS_BAD_ARGUMENT);
      // The null context has to come back as a status through the machine as well, and not as a
      // fault: the list must be empty at the end.
      EXPECT_EQ(FakeMachine::Call(get, {GuestAddress(0), GuestAddress(out)}).value.n32, KI_STATUS_BAD_ARGUMENT);
    } else {
      // Kept in the thread's globals: any context, a null one included.
      EXPECT_EQ(m.get(nullptr, direct), 0u);
      EXPECT_EQ(std::memcmp(direct, v.data(), size), 0);
    }
    // Compared after the refusals: the value must still be the one from the direct write.
    EXPECT_EQ(std::memcmp(at, v.data(), size), 0);

    if (m.home == Home::kPointed) {
      // A null pointer in the globals leaves nowhere to read from or write to, so both directions
      // answer a status even with a valid context.
      KtFloat *none = nullptr;
      std::memcpy(globals + m.offset, &none, sizeof none);
      EXPECT_EQ(m.get(c, direct), KI_STATUS_BAD_ARGUMENT) << "no colour to point at";
      EXPECT_EQ(m.set(c, w.data()), KI_STATUS_BAD_ARGUMENT);
    }
  }
  // The local colour is gone once this function returns, so the globals must not go on pointing at
  // it or stay null for later tests on this thread.
  g->Ti = kept_ti;
  g->Ci = kept_ci;
  EXPECT_TRUE(Guest().faults.empty());
  EXPECT_EQ(KiShadeContextDestroy(c), 0u);
}

// Covers what the table cannot: setters that change more than the member they name, and a getter
// that chooses between two sources.
TEST_F(RecordAccessors, ShadeContextSettersKeepTheirCompanionValues) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtShadeContext c = KiShadeContextCreate();
  ASSERT_NE(c, nullptr);
  const KtFloat point[3] = {1, 2, 3};

  ASSERT_EQ(KiShadeContextClear(c), 0u);
  EXPECT_EQ(KiShadeContextSetPw(c, point), 0u);
  EXPECT_EQ(std::memcmp(c->P, point, sizeof point), 0) << "a world point is also the point";
  // The clear just before has set this flag, so the 0 must come from the setter.
  EXPECT_EQ(c->st_present, 0u) << "texture coordinates of the old point go";

  // Brings the flag back and empties the world point, so that both checks after the next setter
  // mean something.
  ASSERT_EQ(KiShadeContextClear(c), 0u);
  EXPECT_EQ(KiShadeContextSetP(c, point), 0u);
  EXPECT_EQ(c->st_present, 0u);
  // The copy goes one way only: setting the world point also sets the point, but not the reverse.
  EXPECT_EQ(c->Pw[0], 0.0f) << "the world point stays";

  // Alpha: the globals' until the context is given its own.
  c->alpha_present = 0;
  g->alpha = 0.5f;
  // A value that neither source holds, so a getter that returns without writing is noticed.
  KtFloat alpha = -1;
  EXPECT_EQ(KiShadeContextGetAlpha(c, &alpha), 0u);
  EXPECT_EQ(alpha, 0.5f);
  EXPECT_EQ(KiShadeContextSetAlpha(c, 0.25f), 0u);
  // The setter has to raise the flag as well as store the number. Otherwise the getter would go on
  // answering the globals' 0.5 instead of 0.25.
  EXPECT_EQ(c->alpha_present, 1u);
  EXPECT_EQ(KiShadeContextGetAlpha(c, &alpha), 0u);
  EXPECT_EQ(alpha, 0.25f);
  EXPECT_EQ(KiShadeContextDestroy(c), 0u);
}

}  // namespace
}  // namespace kishader_test
