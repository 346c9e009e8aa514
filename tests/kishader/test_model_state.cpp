// Model states: the framework's key rules, walks, requests and lists, the
// built-in classes over a scene (the geometry model's primitives, lights,
// light groups, tones), material comparison and the reflectance probe.
#include <cstring>
#include <vector>

#include "kishader/shading_fixture.h"
#include "ki/containers.h"
#include "ki/transform.h"
#include "ki/control.h"
#include "ki/geometry_services.h"
#include "ki/poly.h"
#include "ki/shading_material.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_model_state.h"
#include "ki/shading_oracles.h"
#include "ki/shading_reflectance.h"
#include "ki/shading_rays.h"
#include "ki/view.h"
#include "support/diagnostics_support.h"
#include "support/model_records.h"

namespace kishader_test {
namespace {

using fake_session::Int;
using fake_session::Pointer;

// Wraps a request number in the enum cell that the compare calls take by pointer. The rest of the
// cell is zeroed, so nothing undefined is handed over with it.
KtData Request(KtNat32 value) {
  KtData d{};
  d.type = KI_TYPE_ENUM;
  d.value.n32 = value;
  return d;
}

std::vector<KtNat32> Ids(const KtData &cell) {  // an id list answer, without its terminator
  std::vector<KtNat32> out;
  const auto *ids = static_cast<const KtNat32 *>(cell.value.ptr);
  // The bound of 14 ends the walk even when a list lacks its terminator, so a broken answer fails
  // a test instead of reading on through memory. A null pointer gives an empty vector, so callers
  // cannot tell "no list" from "an empty list" here.
  for (int n = 0; ids && n < 14 && ids[n] != KI_MODEL_STATE_LIST_END; ++n) out.push_back(ids[n]);
  return out;
}

std::vector<void *> Items(const KtData &cell) {  // a _gref list answer, in order
  std::vector<void *> out;
  auto *list = static_cast<_gref *>(cell.value.ptr);
  if (!list) return out;
  // The handle is the last node of the ring, so the walk starts one past it and stops after taking
  // the handle itself. With A -> B -> C -> A and the handle at C the result is A, B, C; a single
  // node, whose next is itself, is taken once.
  for (_gref *n = list->next;; n = n->next) {
    out.push_back(n->item);
    if (n == list) break;
  }
  return out;
}

// Counts the objects on a class's ring. The successor of the last object is the first one again,
// so the loop looks ahead and stops before it comes round; an empty class has no first object and
// counts 0.
size_t Objects(KtModelStateClassInstance c) {
  size_t n = 0;
  KtModelStateObject first = KiModelStateClassGetFirstObject(c);
  for (KtModelStateObject o = first; o; o = KiModelStateClassGetNextObject(c, o)) {
    ++n;
    if (KiModelStateClassGetNextObject(c, o) == first) break;
  }
  return n;
}

// Reflectance shaders of the probe: one traces a reflected ray along its
// "colour" argument, one evaluates the Fresnel term with n from its
// "colour" argument held in its own frame, one the shadow term.
KtStatus Tracing(KtShaderPrototype, void *, KtShaderData *data, void *) {
  KtData d = fake_session::ArgOf(data, "colour");
  KtFloat out[3];
  // The traced colour in out is dropped. What the tests look at is that the call happened and
  // which direction it was given.
  return KiRayTraceReflected(out, d.value.f, nullptr, 0.5);
}
KtStatus Fresnel(KtShaderPrototype, void *, KtShaderData *data, void *) {
  KtData d = fake_session::ArgOf(data, "colour");
  KtFloat n[3], k[3] = {0.5f, 0.5f, 0.5f}, out[3];
  // n is copied to this frame on purpose: the term gets a pointer that is dead once this function
  // returns. CapturedFresnelDataOutlivesTheTermsFrame depends on that, so passing d.value.f
  // straight through would weaken that test.
  std::memcpy(n, d.value.f, sizeof n);
  return KiSpecularFresnelTerm(out, n, k, 8.0);
}
KtStatus Shadowed(KtShaderPrototype, void *, KtShaderData *, void *) {
  KtFloat out[3];
  // Uses the shadow class and reads no argument, so the "colour" given to WithReflectance makes no
  // difference for this shader.
  return KiShadowTerm(out, 1, 0.0f, 0xffffffffu);
}
KtStatus Translucent(KtShaderPrototype, void *, KtShaderData *, void *) {
  KtFloat out[3];
  return KiTranslucentTerm(out);
}

// Fixture for a small scene that is built up by helpers. Each helper makes a record, files it in
// one of the members below and, for primitives, lights and groups, installs the grown list as the
// current one. TearDown frees what the members still hold, so a test that frees something early
// has to take it out of its member as well.
class ModelStateTest : public ShadingTest {
 protected:
  // The view class stores a copy of the current view.
  void InstallBeforeShading() override { ASSERT_EQ(velum_test::InstallViews(), 0u); }
  void SetUp() override {
    ShadingTest::SetUp();
    const std::pair<const char *, fake_session::ShadingFunction> probes[] = {
        {"tracing", Tracing}, {"fresnel", Fresnel}, {"shadowed", Shadowed}, {"translucent", Translucent}};
    // The four probes share one signature, a single "colour" argument that defaults to (0, 0, 1).
    // That lets WithReflectance build a material for any of them by name alone.
    for (auto [name, f] : probes)
      ASSERT_EQ(Register(KI_SHADER_CLASS_REFLECTANCE, name, {{"colour", Triple(KI_TYPE_COLOUR, 0, 0, 1)}}, f), 0u);
    // The tone starts with no polynomial and no intervals, and with 4 coefficients per interval.
    // The tone test sets the first two arguments and relies on the default 4 for the size of the
    // copied block.
    ASSERT_EQ(Register(KI_SHADER_CLASS_TONE, "curve",
                       {{"polynomial function", Pointer(nullptr)}, {"interval count", Int(0)},
                        {"coefficient count", Int(4)}}),
              0u);
    // The meshes made by Primitive() carry one property in their contents, the material, as that
    // is what the helper sets on them.
    const KtNat32 ids[] = {KI_PROP_PRIM_MATERIAL};
    contents_ = KiContentsMatch(1, ids);
    ASSERT_NE(contents_, nullptr);
  }
  void TearDown() override {
    // States go first, while the scene they were stored from still stands. After that each current
    // list is unset before its references are destroyed, so the library is not left with a list
    // whose nodes are gone.
    for (KtModelState s : states_) EXPECT_EQ(KiModelStateDestroy(s), 0u);
    KiPrimitiveListSet(nullptr);
    // The second argument 1 destroys the primitives together with their references, which is
    // needed because Primitive() keeps them nowhere else. Lights and groups pass 0 and are
    // destroyed one by one from their own vectors.
    KiPrimitiveReferenceDestroy(list_, 1);
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 0);
    for (KtShader s : shaders_) KiShaderDestroy(s);
    for (KtMaterial m : materials_) KiMaterialDestroy(m);
    KiLightGroupListSet(nullptr);
    KiLightGroupReferenceDestroy(groups_, 0);
    for (KtLightGroup *g : group_records_) KiLightGroupDestroy(g);
    ShadingTest::TearDown();
  }

  KtModelState Stored(KtNat32 kind = KI_MODEL_STATE_STORE_ALL, KtData *data = nullptr) {
    KtModelState s = KiModelStateCreate();
    EXPECT_NE(s, nullptr);
    // Filed before the store is tried, so TearDown destroys the state even when storing fails. The
    // returned handle is therefore borrowed: a test that destroys it must also clear states_.
    states_.push_back(s);
    EXPECT_EQ(KiModelStateStore(s, kind, data), 0u);
    return s;
  }
  KtMaterial Material(KtFloat red) {
    KtMaterial m = KiMaterialCreate();
    KtFloat c[3] = {red, 0, 0};
    KiMaterialSetColour(m, c);
    // The fixture owns the material, so one material can be handed to several primitives and still
    // be destroyed once.
    materials_.push_back(m);
    return m;
  }
  KtPrim Primitive(uintptr_t tag, KtMaterial m) {
    KtPrim p = KiPrimitiveCreate(contents_, KI_PRIM_KIND_MESH);
    // The tag is the number that later finds this primitive in a state: the material and geometry
    // classes are asked for object 11, 12 or 21 by it. Tags should differ within a test.
    KiPrimitiveSetTag(p, reinterpret_cast<void *>(tag));
    KiPrimitiveSetMaterial(p, m);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    // The list is installed again after each append, so the current list always starts from the
    // handle that append returned.
    KiPrimitiveListSet(list_);
    return p;
  }
  KtShader Light() {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    shaders_.push_back(s);
    EXPECT_EQ(KiLightListSet(lights_), 0u);
    return s;
  }
  KtLightGroup *Group(KtNat32 id, KtFloat intensity) {
    KtLightGroup *g = KiLightGroupCreate();
    // The id becomes the object id in the light group class, so a group made with id 4 is compared
    // as object 4.
    KiLightGroupSetId(g, id);
    KtData v = fake_session::Float(intensity);
    // Argument 0 is the value the tests change later to make a stored group differ from the live
    // one.
    KiLightGroupSetArg(g, 0, &v);
    group_records_.push_back(g);
    groups_ = KiLightGroupReferenceAppend(groups_, KiLightGroupReferenceCreate(g));
    EXPECT_EQ(KiLightGroupListSet(groups_), 0u);
    return g;
  }
  // Makes a material whose reflectance is one of the registered probes. The triple means what the
  // probe makes of it: the ray direction for "tracing", n for "fresnel", nothing for "shadowed".
  KtMaterial WithReflectance(const char *name, KtFloat x, KtFloat y, KtFloat z) {
    KtMaterial m = Material(1);
    KtShader r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, name);
    KtData c = Triple(KI_TYPE_COLOUR, x, y, z);
    KiShaderSetArg(r, "colour", &c);
    EXPECT_EQ(KiMaterialSetShader(m, r), 0u);
    // The local handle can go at once, since the material no longer needs it after
    // KiMaterialSetShader; materials_ is all that has to be cleaned up.
    KiShaderDestroy(r);
    return m;
  }

  KtContents contents_ = nullptr;
  // TearDown destroys whatever this holds, primitives included. Tests that take the list apart
  // themselves must set it back to null.
  KtPrimRef list_ = nullptr;
  KtShaderRef lights_ = nullptr;
  KtLightGroupRef groups_ = nullptr;
  std::vector<KtLightGroup *> group_records_;
  std::vector<KtModelState> states_;
  std::vector<KtShader> shaders_;
  std::vector<KtMaterial> materials_;
};

// ---- Framework ----

TEST_F(ModelStateTest, ClassesWalkLastAddedFirstAndObjectsByKeyWithIdZeroBesideTwoBillion) {
  // No store is made here: a state has its ten classes from creation on, and the class walk and
  // the control class work without one.
  KtModelState s = KiModelStateCreate();
  ASSERT_NE(s, nullptr);
  states_.push_back(s);
  const KtNat32 order[] = {KI_MODEL_STATE_CLASS_LIGHT_GROUP, KI_MODEL_STATE_CLASS_VIEW,
                           KI_MODEL_STATE_CLASS_FOREGROUND,  KI_MODEL_STATE_CLASS_BACKGROUND,
                           KI_MODEL_STATE_CLASS_MATERIAL,    KI_MODEL_STATE_CLASS_TEXTURE_SPACE,
                           KI_MODEL_STATE_CLASS_GEOMETRY,    KI_MODEL_STATE_CLASS_LIGHT,
                           KI_MODEL_STATE_CLASS_TONE,        KI_MODEL_STATE_CLASS_CONTROL};
  KtModelStateClassInstance c = KiModelStateGetFirstClass(s);
  for (KtNat32 id : order) {
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KiModelStateClassGetId(c), id);
    c = KiModelStateGetNextClass(s, c);
  }
  // Ten steps from the first class lead back to it, which also shows that there is no eleventh
  // class.
  EXPECT_EQ(c, KiModelStateGetFirstClass(s));  // the ring goes round
  // Adding a class that the state already holds is accepted with status 0, not reported as an
  // error.
  EXPECT_EQ(KiModelStateAddClass(s, KiModelStateGetClass(s, KI_MODEL_STATE_CLASS_TONE)), 0u);

  // The control class holds what callers add: id 0 files where 2000000000
  // sorts, and a real 2000000000 is filed beside it.
  KtModelStateClassInstance controls = KiModelStateGetClass(s, KI_MODEL_STATE_CLASS_CONTROL);
  std::vector<KtModelStateObject> made;
  // The ids are added out of order, so the walk below tests the sorting. The indices used later
  // follow from this line: made[0] is 3000000000, made[1] is 2000000000, made[2] is 0 and made[3]
  // is 5.
  for (KtNat32 id : {3000000000u, 2000000000u, 0u, 5u}) {
    made.push_back(KiModelStateObjectCreateInstance(controls, id));
    ASSERT_EQ(KiModelStateClassAddObject(controls, made.back()), 0u);
  }
  // A second object with id 5. The add answers 0 but does not file it, so the caller still owns
  // the twin and has to destroy it, unlike the four objects that the class took.
  KtModelStateObject twin = KiModelStateObjectCreateInstance(controls, 5);
  EXPECT_EQ(KiModelStateClassAddObject(controls, twin), 0u);
  EXPECT_EQ(KiModelStateClassGetObject(controls, 5), made[3]);  // the first one stays
  KiModelStateObjectDestroyInstance(twin);
  EXPECT_EQ(KiModelStateClassGetObject(controls, 0), made[2]);
  EXPECT_EQ(KiModelStateClassGetObject(controls, 2000000000u), made[1]);
  std::vector<KtNat32> walked;
  KtModelStateObject first = KiModelStateClassGetFirstObject(controls);
  // The size limit of 8 ends the loop should the ring not close; the comparison below then fails
  // instead of the test hanging.
  for (KtModelStateObject o = first; o && walked.size() < 8; o = KiModelStateClassGetNextObject(controls, o)) {
    walked.push_back(KiModelStateObjectGetId(o));
    if (KiModelStateClassGetNextObject(controls, o) == first) break;
  }
  // Id 0 sorts as 2000000000 yet stands before the real one, although it was added after it. The
  // ids are ordered as unsigned numbers, so 3000000000 comes last and not first as a negative
  // value.
  EXPECT_EQ(walked, (std::vector<KtNat32>{5, 0, 2000000000u, 3000000000u}));
}

TEST_F(ModelStateTest, RegistrationsAndTablesRefuseBadIdsAndKinds) {
  EXPECT_EQ(KiModelStateClassCreate(0x70001), 0u);
  // The id is taken by the line above, so registering it twice is refused, as is the reserved id
  // 0.
  EXPECT_EQ(KiModelStateClassCreate(0x70001), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiModelStateClassCreate(0), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtFunc f = nullptr;
  EXPECT_EQ(KiModelStateClassGetCallBack(0x70001, KI_MODEL_STATE_CALL_BACK_COMPARE, &f), 0u);
  EXPECT_NE(f, nullptr);  // the default
  // The class is registered but 0x50005 is no call-back kind it supports, hence "unsupported". The
  // next line has it the other way round, a valid kind for a class that was never registered, and
  // answers "bad argument".
  EXPECT_EQ(KiModelStateObjectSetCallBack(0x70001, 0x50005, f), KI_STATUS_MODEL_STATE_UNSUPPORTED);
  EXPECT_EQ(KiModelStateObjectGetCallBack(0x70002, KI_MODEL_STATE_CALL_BACK_STORE, &f), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The registration belongs to no state, so fixture clean-up would not remove it. The id is given
  // back here, and a second destroy finds nothing to remove.
  EXPECT_EQ(KiModelStateClassDestroy(0x70001), 0u);
  EXPECT_EQ(KiModelStateClassDestroy(0x70001), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiModelStateRemoveClass(nullptr, nullptr), KI_STATUS_MODEL_STATE_UNSUPPORTED);
  EXPECT_EQ(KiModelStateMemory(nullptr), 0u);
}

TEST_F(ModelStateTest, MemoryIsTheNominalAccountOfRecordsAndObjects) {
  KtModelState s = Stored();
  const KtNat32 shader = KvShaderMemory();
  // The state and ten classes at 60 each; each object at its class size
  // plus 4: one view object sized by the view record (KiViewSize), and the
  // foreground and background objects at one shader size each (stored
  // empty, no grounds set). The scene classes hold no objects here.
  EXPECT_EQ(KiModelStateMemory(s), 60u + 10 * 60 + (KtNat32(KiViewSize()) + 4) + 2 * (shader + 4));
}

TEST_F(ModelStateTest, AStateWithoutStoreStaysCreatedAndCannotBeCompared) {
  // a is created without being stored and b is stored the normal way, so the comparison fails
  // because of a alone. Comparing b with itself below confirms that b is usable.
  KtModelState a = KiModelStateCreate(), b = Stored();
  states_.push_back(a);
  ASSERT_EQ(KiModelStateSetCallBack(a, KI_MODEL_STATE_CALL_BACK_STORE, nullptr), 0u);
  // With no store call-back the call still answers 0, but the state does not count as stored.
  // Status 0 is thus no proof that a state can be compared.
  EXPECT_EQ(KiModelStateStore(a, KI_MODEL_STATE_STORE_ALL, nullptr), 0u);
  KtData result{};
  EXPECT_EQ(KiModelStateCompare(a, b, 0, 0, nullptr, &result), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiModelStateCompare(b, b, 0, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME);
}

TEST_F(ModelStateTest, AnAddedLightIsSeenByEveryRequestAndListed) {
  // One light is there from the start, so the test sees a light being added to a class that
  // already has an object, not an empty class being filled.
  Light();
  KtModelState before = Stored();
  KtModelState again = Stored();
  KtData result{}, request = Request(KI_MODEL_STATE_REQUEST_FULL);
  ASSERT_EQ(KiModelStateCompare(before, again, 0, 0, &request, &result), 0u);
  EXPECT_EQ(result.type, KtNat32{KI_TYPE_ENUM});
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME);
  request = Request(KI_MODEL_STATE_REQUEST_CHANGED);
  ASSERT_EQ(KiModelStateCompare(before, again, 0, 0, &request, &result), 0u);
  EXPECT_EQ(result.type, KtNat32{KI_TYPE_GENERIC_PTR});
  // With nothing changed a list request answers a null generic pointer, not an empty ring. Items()
  // turns that into an empty vector, and other readers must check for null first.
  EXPECT_EQ(result.value.ptr, nullptr);

  KtShader added = Light();
  KtModelState after = Stored();
  // Class 0 stands for the whole state, and a null request asks for the plain same-or-different
  // answer.
  ASSERT_EQ(KiModelStateCompare(before, after, 0, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_DIFFERENT);
  ASSERT_EQ(KiModelStateCompare(before, after, KI_MODEL_STATE_CLASS_LIGHT, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_DIFFERENT);
  request = Request(KI_MODEL_STATE_REQUEST_CHANGED);
  ASSERT_EQ(KiModelStateCompare(before, after, 0, 0, &request, &result), 0u);
  // Asked about the whole state, CHANGED lists class instances, and they are those of the left
  // state. Asked about one class, as in the next request, the list items are objects.
  EXPECT_EQ(Items(result), (std::vector<void *>{KiModelStateGetClass(before, KI_MODEL_STATE_CLASS_LIGHT)}));
  request = Request(KI_MODEL_STATE_REQUEST_ADDED);
  ASSERT_EQ(KiModelStateCompare(before, after, KI_MODEL_STATE_CLASS_LIGHT, 0, &request, &result), 0u);
  const auto added_objects = Items(result);
  ASSERT_EQ(added_objects.size(), 1u);
  EXPECT_EQ(KiModelStateObjectGetId(static_cast<KtModelStateObject>(added_objects[0])), KiShaderGetId(added));
  request = Request(KI_MODEL_STATE_REQUEST_REMOVED);
  // The states change places here: seen from after to before, the light that was added is one that
  // was removed.
  ASSERT_EQ(KiModelStateCompare(after, before, KI_MODEL_STATE_CLASS_LIGHT, 0, &request, &result), 0u);
  EXPECT_EQ(Items(result).size(), 1u);
  // The stored light is a copy carrying the source's id.
  KtData cell{};
  ASSERT_EQ(KiModelStateEnquire(after, KI_MODEL_STATE_CLASS_LIGHT, KiShaderGetId(added), nullptr, &cell), 0u);
  ASSERT_NE(cell.value.ptr, nullptr);
  // The pointer must differ from the live light while the id agrees. The id is what matches
  // objects between states, so a copy that drew a new id would show up as one light removed and
  // another added.
  EXPECT_NE(cell.value.ptr, added);
  EXPECT_EQ(KiShaderGetId(static_cast<KtShader>(cell.value.ptr)), KiShaderGetId(added));
}

// The view class keeps a copy of the current view: a changed resolution
// is seen by the view class alone, and a copy outlives the view it came
// from changing again.
TEST_F(ModelStateTest, AChangedViewIsSeenByTheViewClassAlone) {
  KtModelState before = Stored();
  // A null view means the current one, whose copy the view class takes at each store. The first
  // state was stored before this call and keeps the old resolution.
  ASSERT_EQ(KiViewSetResolution(nullptr, 320, 240, 1.0), 0u);
  KtModelState after = Stored(), again = Stored();
  KtData result{};
  ASSERT_EQ(KiModelStateCompare(before, after, 0, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_DIFFERENT);
  ASSERT_EQ(KiModelStateCompare(before, after, KI_MODEL_STATE_CLASS_VIEW, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_DIFFERENT);
  ASSERT_EQ(KiModelStateCompare(before, after, KI_MODEL_STATE_CLASS_LIGHT, 0, nullptr, &result), 0u);
  // The light class is the control case: the difference found for the whole state comes from the
  // view and does not spread to other classes.
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME);
  ASSERT_EQ(KiViewSetResolution(nullptr, 64, 48, 1.0), 0u);  // the stored copies do not follow
  ASSERT_EQ(KiModelStateCompare(after, again, 0, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME);
}

TEST_F(ModelStateTest, MisdirectedCallsAnswerTheirDiagnosticsAndTheFailureCell) {
  KtModelState a = Stored(), b = Stored();
  velum_test::DiagnosticRecorder recorder;
  KtData result{};
  // The cell starts with a type that a failed call must not leave behind, so the check below
  // proves that the failure wrote the null generic pointer.
  result.type = KI_TYPE_ENUM;
  // Object 7 is asked for with class 0, that is, without naming a class to look in. One call
  // raises two diagnostics, 1168 and 1173.
  EXPECT_EQ(KiModelStateCompare(a, b, 0, 7, nullptr, &result), KI_STATUS_MODEL_STATE_NOT_FOUND);
  EXPECT_EQ(result.type, KtNat32{KI_TYPE_GENERIC_PTR});
  EXPECT_EQ(result.value.ptr, nullptr);
  ASSERT_EQ(recorder.With(1168).size(), 1u);
  EXPECT_EQ(recorder.With(1168)[0].Text(0), "KiModelStateCompare");
  EXPECT_EQ(recorder.With(1173).size(), 1u);
  EXPECT_EQ(KiModelStateUpdate(a, 0x70009, 0, nullptr), KI_STATUS_MODEL_STATE_NOT_FOUND);
  ASSERT_EQ(recorder.With(1171).size(), 1u);
  // The offending class id is at index 1 of this diagnostic; the removal further down reports its
  // object id at index 2.
  EXPECT_EQ(recorder.With(1171)[0].Nat(1), 0x70009u);
  EXPECT_EQ(KiModelStateEnquire(a, 0, 0, nullptr, &result), KI_STATUS_MODEL_STATE_NOT_FOUND);
  EXPECT_EQ(recorder.With(1169).size(), 1u);
  // An empty class is not an error for the caller: the status is 0, and only diagnostic 1170 tells
  // that nothing was found.
  EXPECT_EQ(KiModelStateEnquire(a, KI_MODEL_STATE_CLASS_LIGHT, 0, nullptr, &result), 0u);  // empty class
  EXPECT_EQ(recorder.With(1170).size(), 1u);
  KtModelStateClassInstance controls = KiModelStateGetClass(a, KI_MODEL_STATE_CLASS_CONTROL);
  // Created for the class but never added, so the removal finds nothing and the object stays the
  // caller's to destroy.
  KtModelStateObject stray = KiModelStateObjectCreateInstance(controls, 9);
  EXPECT_EQ(KiModelStateClassRemoveObject(controls, stray), KI_STATUS_MODEL_STATE_NOT_FOUND);
  ASSERT_EQ(recorder.With(1172).size(), 1u);
  EXPECT_EQ(recorder.With(1172)[0].Nat(2), 9u);
  KiModelStateObjectDestroyInstance(stray);
}

// Starts at 2, which is neither off nor on, so reading 0 afterwards proves that the recording
// destroy ran.
KtBoolean g_detach_seen = 2;
// Stands in as the destroy call-back and notes how the control is set while the destruction is
// under way. It frees nothing, so the test has to release the contents by other means.
KtStatus RecordingDestroy(void *) {
  KtData cell{};
  KiControlGet(KI_CONTROL_SHADING_DETACH_TEXTURES, &cell);
  g_detach_seen = cell.value.boolean;
  return 0;
}

TEST_F(ModelStateTest, DestroyHoldsDetachTexturesOffAndPutsItBack) {
  // Not filed in states_, because this test destroys the state itself.
  KtModelState s = KiModelStateCreate();
  KtFunc standard = nullptr;
  // The standard call-back has to be fetched before it is replaced; afterwards the state would
  // return the recorder.
  ASSERT_EQ(KiModelStateGetCallBack(s, KI_MODEL_STATE_CALL_BACK_DESTROY, &standard), 0u);
  KtData on{};
  on.type = KI_TYPE_BOOLEAN;
  on.value.boolean = 1;
  // The control is switched on first, so the 0 seen during the destroy and the 1 read after it are
  // two real changes.
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADING_DETACH_TEXTURES, &on), 0u);
  ASSERT_EQ(KiModelStateSetCallBack(s, KI_MODEL_STATE_CALL_BACK_DESTROY, reinterpret_cast<KtFunc>(&RecordingDestroy)),
            0u);
  // The recording destroy frees nothing: hand the classes to the standard one first.
  reinterpret_cast<KtModelStateDestroyFunc>(standard)(s);
  EXPECT_EQ(KiModelStateDestroy(s), 0u);
  EXPECT_EQ(g_detach_seen, 0u);
  KtData now{};
  KiControlGet(KI_CONTROL_SHADING_DETACH_TEXTURES, &now);
  EXPECT_EQ(now.value.boolean, 1u);
}

// ---- Built-in classes ----

TEST_F(ModelStateTest, PrimitivesSharingAMaterialShareOneStoredCopy) {
  KtMaterial m = Material(0.5f);
  Primitive(11, m);
  Primitive(12, m);
  KtModelState s = Stored();
  KtData a{}, b{};
  ASSERT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_CLASS_MATERIAL, 11, nullptr, &a), 0u);
  ASSERT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_CLASS_MATERIAL, 12, nullptr, &b), 0u);
  ASSERT_NE(a.value.ptr, nullptr);
  // Object 11 and object 12 point to one copy. The copy is made per material and not per
  // primitive, and it carries the id of its source.
  EXPECT_EQ(a.value.ptr, b.value.ptr);
  EXPECT_NE(a.value.ptr, m);
  EXPECT_EQ(KiMaterialGetId(static_cast<KtMaterial>(a.value.ptr)), KiMaterialGetId(m));
  // The geometry copy carries the stored material.
  KtData g{};
  ASSERT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_CLASS_GEOMETRY, 12, nullptr, &g), 0u);
  ASSERT_NE(g.value.ptr, nullptr);
  EXPECT_EQ(KiPrimitiveGetMaterial(static_cast<KtPrim>(g.value.ptr)), a.value.ptr);
  // a is reused as the result cell, so the stored material pointer it held is gone after this
  // line; the geometry check that needs it must come before.
  EXPECT_EQ(KiModelStateCompare(s, Stored(), 0, 0, nullptr, &a), 0u);
  EXPECT_EQ(a.value.n32, KI_MODEL_STATE_SAME);
  // A changed colour is a changed material, and only that primitive's.
  KtFloat blue[3] = {0, 0, 1};
  // The third primitive has a material of its own, equal in colour to the shared one. Changing it
  // can therefore touch object 13 only, where changing m would alter both 11 and 12.
  KtPrim third = Primitive(13, Material(0.5f));
  KtModelState before = Stored();
  // Changes the live material after before was stored. The difference shows only because the state
  // kept a copy; had it kept the pointer, both sides would read blue.
  KiMaterialSetColour(KiPrimitiveGetMaterial(third), blue);
  KtData request = Request(KI_MODEL_STATE_REQUEST_CHANGED);
  ASSERT_EQ(KiModelStateCompare(before, Stored(), KI_MODEL_STATE_CLASS_MATERIAL, 0, &request, &a), 0u);
  const auto changed = Items(a);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(KiModelStateObjectGetId(static_cast<KtModelStateObject>(changed[0])), 13u);
}

TEST_F(ModelStateTest, AMovedPrimitiveIsSeenByItsTransform) {
  KtPrim p = Primitive(21, Material(1));
  KtMatrix place{}, moved{};
  // Steps of 5 hit the diagonal of a 4 x 4 matrix (0, 5, 10, 15), so both start as the identity
  // and differ just in the one entry set below.
  for (int i = 0; i < 4; ++i) place[5 * i] = moved[5 * i] = 1;
  moved[12] = 2;  // translated along x
  KtTransform at = KiTransformDefine(place), away = KiTransformDefine(moved);
  ASSERT_TRUE(at && away);
  KiPrimitiveSetTransform(p, at);
  KtModelState before = Stored();
  KiPrimitiveSetTransform(p, away);
  KtModelState after = Stored();
  KtData request = Request(KI_MODEL_STATE_REQUEST_GEOMETRY_MASK), result{};
  ASSERT_EQ(KiModelStateCompare(before, after, KI_MODEL_STATE_CLASS_GEOMETRY, 21, &request, &result), 0u);
  EXPECT_EQ(result.type, KtNat32{KI_TYPE_BITFIELD});
  // The whole mask is compared, not a single bit, so a move must not be reported as a change of
  // anything else.
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_GEOMETRY_TRANSFORM);
  ASSERT_EQ(KiModelStateCompare(before, before, KI_MODEL_STATE_CLASS_GEOMETRY, 21, &request, &result), 0u);
  EXPECT_EQ(result.value.n32, 0u);
  // The primitive lives on until TearDown, so it has to let go of the transform before the
  // transforms are destroyed.
  KiPrimitiveSetTransform(p, nullptr);
  KiTransformDestroy(at);
  KiTransformDestroy(away);
}

// A tetrahedron mesh with world positions, tagged and given a material.
KtPrim Tetrahedron(uintptr_t tag, KtMaterial m) {
  const KtFloat at[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Four triangles with three corners each, 12 indices in all. The count of 4 polygons expected in
  // the geometry test comes from here.
  const KtNat32 corners[4] = {3, 3, 3, 3}, indices[12] = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  const KtNat32 id = KI_PROP_VERT_WORLD;
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&at[0][0]);
  KtPrim p = KiPrimitiveCreateMesh(4, nullptr, corners, indices, 1, &id, &cell);
  if (p) {
    KiPrimitiveSetTag(p, reinterpret_cast<void *>(tag));
    KiPrimitiveSetMaterial(p, m);
  }
  return p;
}

// The polygons on the primitive's ring (a ring that does not close in 100
// steps counts 100).
KtNat32 PolygonCount(KtPrim p) {
  KtData c{};
  // A primitive without the polygon property counts 0. The stored copies are expected to answer
  // exactly that.
  if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_POLYS, &c) != KI_STATUS_OK || !c.value.ptr) return 0;
  // The cell holds the address of the slot that holds the polygon, not the polygon itself, hence
  // the extra dereference here and for the next link.
  const KtPoly first = *static_cast<KtPoly *>(c.value.ptr);
  KtNat32 n = 0;
  for (KtPoly q = first; q && n < 100;) {
    ++n;
    if (KiPolygonGetProperty(p, q, KI_PROP_POLY_NEXT, &c) != KI_STATUS_OK || !c.value.ptr) break;
    // Ends the count when the ring is back at its first polygon. A link that is missing ends it
    // above with the polygons counted so far, so a damaged ring gives a number other than 4.
    if ((q = *static_cast<KtPoly *>(c.value.ptr)) == first) break;
  }
  return n;
}

// A reference list from its handle node round, as the ancestors are read.
std::vector<KtPrim> Path(KtPrimRef list) {
  std::vector<KtPrim> out;
  // Unlike Items(), this walk begins with the handle node itself, which puts the root first. A
  // null list gives an empty path.
  for (KtPrimRef n = list; n;) {
    out.push_back(n->primitive);
    if ((n = n->next) == list) break;
  }
  return out;
}

// Stored geometry copies the rendered primitives without touching them:
// a mesh and a mesh expanded with its ancestors keep their polygons and
// ancestors through stores, a store again and destroys, and each copy holds
// a chain of its own, read from the root down to its source.
TEST_F(ModelStateTest, GeometryStoresLeaveTheRenderedPrimitivesIntact) {
  KtMaterial red = Material(1), green = Material(0.5f);
  KtPrim plain = Tetrahedron(41, red);
  // The member gets tag 0 and is not rendered itself; it is reached only through the instance and
  // later as an ancestor.
  KtPrim member = Tetrahedron(0, green);
  KtPrimRef members = KiPrimitiveReferenceCreate(member);
  KtPrim holder = KiPrimitiveCreateInstance(members);
  ASSERT_TRUE(plain && member && holder);
  KtMatrix placed{}, moved{};
  for (int i = 0; i < 4; ++i) placed[5 * i] = moved[5 * i] = 1;
  placed[13] = 3;  // the instance places its member up y, so expanding copies it
  moved[12] = 2;
  KtTransform place = KiTransformDefine(placed), away = KiTransformDefine(moved);
  ASSERT_TRUE(place && away);
  ASSERT_EQ(KiPrimitiveSetTransform(holder, place), 0u);
  // Expanding the instance gives a primitive of its own that remembers where it came from. Its
  // ancestors are the holder and then the member, which is the lineage checked below.
  KtPrimRef expanded = KiPrimitiveExpand(holder, nullptr, KI_EXPAND_ANCESTORS | KI_EXPAND_PERMANENT);
  ASSERT_NE(expanded, nullptr);
  KtPrim descendant = expanded->primitive;
  ASSERT_EQ(KiPrimitiveSetTag(descendant, reinterpret_cast<void *>(uintptr_t{42})), 0u);
  KiPrimitiveSetMaterial(descendant, green);
  // The list takes the plain mesh and the expanded one, not the holder or the member, so a store
  // sees one primitive without ancestors and one with two.
  for (KtPrim p : {plain, descendant})
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  const std::vector<KtPrim> lineage{holder, member};
  ASSERT_EQ(Path(KiPrimitiveGetAncestors(descendant, 0)), lineage);

  // Run after each step that could disturb the sources. The member is included although it is not
  // in the list, since storing its descendant walks through it.
  auto intact = [&](const char *when) {
    EXPECT_EQ(PolygonCount(plain), 4u) << when;
    EXPECT_EQ(PolygonCount(descendant), 4u) << when;
    EXPECT_EQ(PolygonCount(member), 4u) << when;
    EXPECT_EQ(Path(KiPrimitiveGetAncestors(descendant, 0)), lineage) << when;
    EXPECT_EQ(KiPrimitiveGetAncestors(plain, 0), nullptr) << when;
    EXPECT_EQ(KiPrimitiveGetMaterial(plain), red) << when;
  };
  auto stored_copy = [&](KtModelState s, KtNat32 tag) {
    KtData g{};
    EXPECT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_CLASS_GEOMETRY, tag, nullptr, &g), 0u) << tag;
    return static_cast<KtPrim>(g.value.ptr);
  };

  KtModelState first = Stored();
  intact("after the first store");
  struct Expected {
    KtNat32 tag;
    std::vector<KtPrim> chain;
  } expected[] = {{41, {plain}}, {42, {holder, member, descendant}}};
  for (const Expected &e : expected) {
    KtPrim copy = stored_copy(first, e.tag);
    ASSERT_NE(copy, nullptr) << e.tag;
    // The copy carries no polygons, so nothing of the source's ring can be shared with it or freed
    // through it.
    EXPECT_EQ(PolygonCount(copy), 0u) << e.tag;
    // The copy's chain ends with the source itself, one longer than the source's own ancestors:
    // holder, member, descendant for 42, and just the plain mesh for 41, which has no ancestors.
    EXPECT_EQ(Path(KiPrimitiveGetAncestors(copy, 0)), e.chain) << e.tag << ": from the root to the source";
    EXPECT_EQ(KiPrimitiveGetRootParent(copy), e.chain.front()) << e.tag;
    EXPECT_NE(KiPrimitiveGetAncestors(copy, 0), KiPrimitiveGetAncestors(descendant, 0)) << "a chain of its own";
  }

  // A change, then a second state and a store again into the first.
  ASSERT_EQ(KiPrimitiveSetTransform(descendant, away), 0u);
  // Stored after the move, while the first state still holds the old place. Were the first not
  // stored again below, object 42 would show the transform bit, as in
  // AMovedPrimitiveIsSeenByItsTransform.
  KtModelState second = Stored();
  intact("after a second state");
  ASSERT_EQ(KiModelStateStore(first, KI_MODEL_STATE_STORE_ALL, nullptr), 0u);
  intact("after storing again");
  KtData request = Request(KI_MODEL_STATE_REQUEST_GEOMETRY_MASK), result{};
  ASSERT_EQ(KiModelStateCompare(first, second, KI_MODEL_STATE_CLASS_GEOMETRY, 42, &request, &result), 0u);
  EXPECT_EQ(result.value.n32, 0u) << "both stored after the move";
  ASSERT_EQ(KiModelStateCompare(first, second, KI_MODEL_STATE_CLASS_GEOMETRY, 41, &request, &result), 0u);
  EXPECT_EQ(result.value.n32, 0u);
  EXPECT_EQ(Path(KiPrimitiveGetAncestors(stored_copy(first, 42), 0)),
            (std::vector<KtPrim>{holder, member, descendant}));

  // The states are destroyed while the scene is still up, so the check that follows can tell
  // whether destroying them damaged it. Clearing states_ keeps TearDown from destroying them
  // twice.
  for (KtModelState s : states_) EXPECT_EQ(KiModelStateDestroy(s), 0u);
  states_.clear();
  intact("after the states are gone");

  KiPrimitiveListSet(nullptr);
  // Frees the references only; the primitives are destroyed further down, one way or another, and
  // each just once.
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  KiPrimitiveSetTransform(descendant, nullptr);
  // The 1 destroys the descendant along with its reference. It comes before the holder and the
  // member, which are the descendant's ancestors, and each transform is detached before it is
  // destroyed.
  KiPrimitiveReferenceDestroy(expanded, 1);
  KiPrimitiveSetTransform(holder, nullptr);
  KiTransformDestroy(away);
  KiTransformDestroy(place);
  for (KtPrim p : {holder, plain}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  // The holder refers to this list, so it is destroyed first, then the list, and the member last.
  KiPrimitiveReferenceDestroy(members, 0);
  EXPECT_EQ(KiPrimitiveDestroy(member), 0u);
}

// The render list gives the instances it builds their input's material
// and texture space with a use each, which their destruction gives back:
// asking for the list again and again, storing a state and releasing the
// list leave the material's count where it was.
TEST_F(ModelStateTest, RenderListsKeepTheirMaterialsCounted) {
  KtMaterial green = Material(0.5f);
  KtPrim member = Tetrahedron(0, green);
  KtPrimRef members = KiPrimitiveReferenceCreate(member);
  KtPrim holder = KiPrimitiveCreateInstance(members);
  ASSERT_TRUE(member && holder);
  ASSERT_EQ(KiPrimitiveSetTag(holder, reinterpret_cast<void *>(uintptr_t{7})), 0u);
  ASSERT_EQ(KiPrimitiveSetMaterial(holder, green), 0u);
  // Here the instance itself goes into the list, so the library has to build the primitives it
  // renders, and those are the ones whose uses are counted.
  list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(holder));
  ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  const auto uses = [&] {
    // Incrementing returns the new count, so one less is the count before the call, and the
    // decrement puts it back. With 3 uses the increment gives 4, the answer is 3 and the count is
    // 3 again.
    const KtNat32 n = KiMaterialIncrementReferenceCount(green) - 1;
    KiMaterialDecrementReferenceCount(green);
    return n;
  };
  // Measured after the scene's own uses are in place, so the difference later is due to the render
  // list and the state alone.
  const KtNat32 before = uses();
  // Asked for three times, so that a use taken on each request and never given back would add up
  // and show in the last check.
  for (int i = 0; i < 3; ++i) ASSERT_NE(KiRenderPrimitiveListGet(), nullptr);
  Stored();
  ASSERT_EQ(KiRenderPrimitiveListRelease(), 0u);
  for (KtModelState s : states_) EXPECT_EQ(KiModelStateDestroy(s), 0u);
  states_.clear();
  EXPECT_GE(uses(), before) << "the render list's instances hold their uses while it stands";
  EXPECT_EQ(KiPrimitiveGetMaterial(holder), green);
  KiPrimitiveListSet(nullptr);  // the render list goes with its input
  KiPrimitiveReferenceDestroy(list_, 0);
  list_ = nullptr;
  EXPECT_EQ(uses(), before) << "every use the render list took was given back";
  EXPECT_EQ(KiPrimitiveDestroy(holder), 0u);
  KiPrimitiveReferenceDestroy(members, 0);
  EXPECT_EQ(KiPrimitiveDestroy(member), 0u);
}

TEST_F(ModelStateTest, AMaskStoreFillsOnlyItsClassesAndLightGroupStoresReplaceTheirObjects) {
  Light();
  KtLightGroup *g = Group(4, 1.0f);
  // The group now refers to the fixture's light list, which TearDown frees before it destroys the
  // groups. The last line of this test detaches it for that reason.
  KiLightGroupAddLights(g, lights_);
  KtData mask{};
  mask.type = KI_TYPE_BITFIELD;
  mask.value.n32 = KI_MODEL_STATE_STORE_LIGHT_GROUP;
  KtModelState s = Stored(KI_MODEL_STATE_STORE_SELECTED, &mask);
  // There is a light in the scene, yet the class stays empty because the mask names only the light
  // group class.
  EXPECT_EQ(Objects(KiModelStateGetClass(s, KI_MODEL_STATE_CLASS_LIGHT)), 0u);
  EXPECT_EQ(Objects(KiModelStateGetClass(s, KI_MODEL_STATE_CLASS_LIGHT_GROUP)), 1u);
  KtData result{};
  ASSERT_EQ(KiModelStateCompare(s, Stored(), KI_MODEL_STATE_CLASS_LIGHT_GROUP, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME);

  // A second store of the same state sees the group's new intensity: the
  // first store's objects are released, not kept.
  KtData brighter = fake_session::Float(3.0f);
  KiLightGroupSetArg(g, 0, &brighter);
  ASSERT_EQ(KiModelStateStore(s, KI_MODEL_STATE_STORE_SELECTED, &mask), 0u);
  EXPECT_EQ(Objects(KiModelStateGetClass(s, KI_MODEL_STATE_CLASS_LIGHT_GROUP)), 1u);
  // A fresh state holds the value 3, so SAME means that the second store really replaced the old
  // value 1.
  ASSERT_EQ(KiModelStateCompare(s, Stored(), KI_MODEL_STATE_CLASS_LIGHT_GROUP, 0, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME);
  // The structure request compares the groups' light ids, not their values.
  KtModelState dimmer = s;
  KtData structure = Request(KI_MODEL_STATE_REQUEST_STRUCTURE);
  KtData back = fake_session::Float(1.0f);
  KiLightGroupSetArg(g, 0, &back);
  KtModelState other = Stored();
  // s holds the value 3 and other, stored after the argument was set back, the value 1. Both name
  // the same light, so the structure request answers SAME, while the plain comparison below sees
  // the different value.
  ASSERT_EQ(KiModelStateCompare(dimmer, other, KI_MODEL_STATE_CLASS_LIGHT_GROUP, 4, &structure, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME);
  ASSERT_EQ(KiModelStateCompare(dimmer, other, KI_MODEL_STATE_CLASS_LIGHT_GROUP, 4, nullptr, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MODEL_STATE_DIFFERENT);
  KiLightGroupAddLights(g, nullptr);
}

TEST_F(ModelStateTest, ATonePolynomialIsCopiedOnlyWithASoundIntervalCount) {
  KtShader tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "curve");
  ASSERT_NE(tone, nullptr);
  shaders_.push_back(tone);
  // One interval of 4 coefficients: a breakpoint and 4 doubles (40 bytes), then more.
  KtDouble poly[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The copied length comes from the counts: 1 interval x (1 breakpoint + 4 coefficients) = 5
  // doubles. The count of -1 gives no usable length.
  KtData p = Pointer(poly), one = Int(1), bad = Int(-1);
  ASSERT_EQ(KiShaderSetArg(tone, "polynomial function", &p), 0u);
  ASSERT_EQ(KiShaderSetArg(tone, "interval count", &one), 0u);
  KtShaderRef tones = KiShaderReferenceCreate(tone);
  ASSERT_EQ(KiToneListSet(tones), 0u);
  KtModelState s = Stored();
  KtData cell{}, stored{};
  ASSERT_EQ(KiModelStateEnquire(s, KI_MODEL_STATE_CLASS_TONE, KiShaderGetId(tone), nullptr, &cell), 0u);
  ASSERT_EQ(KiShaderGetArg(static_cast<KtShader>(cell.value.ptr), "polynomial function", &stored), 0u);
  ASSERT_NE(stored.value.ptr, nullptr);
  // A different address with equal contents shows that the block was copied and not just its
  // pointer.
  EXPECT_NE(stored.value.ptr, poly);
  EXPECT_EQ(std::memcmp(stored.value.ptr, poly, 5 * sizeof(KtDouble)), 0);

  ASSERT_EQ(KiShaderSetArg(tone, "interval count", &bad), 0u);
  velum_test::DiagnosticRecorder recorder;
  // Built by hand and not with Stored(), which expects the store to succeed. It is still filed in
  // states_, so TearDown also destroys a state whose store was refused.
  KtModelState refused = KiModelStateCreate();
  states_.push_back(refused);
  EXPECT_EQ(KiModelStateStore(refused, KI_MODEL_STATE_STORE_ALL, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(recorder.With(1167).size(), 1u);
  EXPECT_EQ(recorder.With(1167)[0].Text(0), "TONE SHADERS");
  // The current tone list is unset before its reference goes. The shader itself stays in shaders_
  // and is destroyed in TearDown.
  KiToneListSet(nullptr);
  KiShaderReferenceDestroy(tones, 0);
}

// ---- Materials and the probe ----

TEST_F(ModelStateTest, CopiesOfOneMaterialAreEqualUnderEveryRequest) {
  KtMaterial m = WithReflectance("tracing", 0, 0, 1);
  KtMaterial copy = KiMaterialCopy(m);
  materials_.push_back(copy);
  // Request number 0 is accepted like the named ones and answers the plain same-or-different
  // value.
  for (KtNat32 req : {0u, KI_MODEL_STATE_REQUEST_FULL, KI_MODEL_STATE_REQUEST_COMMON}) {
    KtData request = Request(req), result{};
    ASSERT_EQ(KiMaterialCompare(m, copy, &request, &result), 0u) << std::hex << req;
    EXPECT_EQ(result.value.n32, KI_MODEL_STATE_SAME) << std::hex << req;
  }
  KtData request = Request(KI_MODEL_STATE_REQUEST_PART_MASK), result{};
  ASSERT_EQ(KiMaterialCompare(m, copy, &request, &result), 0u);
  EXPECT_EQ(result.type, KtNat32{KI_TYPE_BITFIELD});
  EXPECT_EQ(result.value.n32, 0u);
  // Counts through the list requests by number, so it relies on these constants being consecutive.
  // A new request placed between the two ends is tested here too and must answer an empty id list
  // for equal materials.
  for (KtNat32 req = KI_MODEL_STATE_REQUEST_CLASSES_RIGHT; req <= KI_MODEL_STATE_REQUEST_RAYS_LEFT_CHANGED; ++req) {
    request = Request(req);
    ASSERT_EQ(KiMaterialCompare(m, copy, &request, &result), 0u) << std::hex << req;
    EXPECT_EQ(result.type, KtNat32{KI_TYPE_ENUM_PTR});
    EXPECT_EQ(Ids(result), std::vector<KtNat32>{}) << std::hex << req;
  }
  request = Request(0x50099);
  EXPECT_EQ(KiMaterialCompare(m, copy, &request, &result), KI_STATUS_ERROR_BAD_ARGUMENT);
  // An unknown request also resets the cell, so the bitfield of the previous answer cannot be
  // taken for this one's.
  EXPECT_EQ(result.type, KtNat32{KI_TYPE_GENERIC_PTR});
  // A null side: every part differs.
  request = Request(KI_MODEL_STATE_REQUEST_PART_MASK);
  ASSERT_EQ(KiMaterialCompare(nullptr, copy, &request, &result), 0u);
  EXPECT_EQ(result.value.n32, KI_MATERIAL_PART_ALL);
}

TEST_F(ModelStateTest, TheProbeListsTracedRaysAndUsedClassesAndPutsItsHooksBack) {
  KtMaterial tracing = WithReflectance("tracing", 0, 0, 1), plain = Material(1);
  KtMaterial shadowed = WithReflectance("shadowed", 0, 0, 0);
  KtData result{}, request = Request(KI_MODEL_STATE_REQUEST_RAYS_LEFT);
  KtFunc hook = nullptr;
  // The comparison runs the shaders with hooks of its own in place, so the call-back and the
  // oracle are noted before and compared after.
  hook = reinterpret_cast<KtFunc>(KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE));
  void *const oracle = KvLightingOracleGet(0);
  ASSERT_NE(oracle, nullptr) << "every class starts with the default oracle";
  // LEFT means the first argument and RIGHT the second. The tracing material is on the left, so
  // the same pair asked with RIGHT gives an empty list.
  ASSERT_EQ(KiMaterialCompare(tracing, plain, &request, &result), 0u);
  EXPECT_EQ(Ids(result), std::vector<KtNat32>{1});  // the reflected kind
  request = Request(KI_MODEL_STATE_REQUEST_RAYS_RIGHT);
  ASSERT_EQ(KiMaterialCompare(tracing, plain, &request, &result), 0u);
  EXPECT_EQ(Ids(result), std::vector<KtNat32>{});
  // A class id past 5 is listed too.
  request = Request(KI_MODEL_STATE_REQUEST_CLASSES_RIGHT);
  ASSERT_EQ(KiMaterialCompare(plain, shadowed, &request, &result), 0u);
  EXPECT_EQ(Ids(result), std::vector<KtNat32>{KI_REFLECTANCE_SHADOW});
  KtFunc after = nullptr;
  after = reinterpret_cast<KtFunc>(KiCallBackGet(KI_CALL_BACK_SHADING_RAY_TRACE_SHADE));
  EXPECT_EQ(after, hook);
  // Class 0's oracle serves as the measure for all 13 classes, which works because they start with
  // the same default. One that was not put back shows up with its number.
  for (KtNat32 k = 0; k < 13; ++k) EXPECT_EQ(KvLightingOracleGet(k), oracle) << k;
}

// The probe keeps each traced ray's direction: two materials tracing their
// reflected rays along different directions differ in that kind, the same
// direction does not.
TEST_F(ModelStateTest, TheProbeComparesTheDirectionsOfTracedRays) {
  KtMaterial up = WithReflectance("tracing", 0, 0, 1), aside = WithReflectance("tracing", 1, 0, 0);
  KtMaterial up_again = WithReflectance("tracing", 0, 0, 1);
  KtData result{}, request = Request(KI_MODEL_STATE_REQUEST_RAYS_CHANGED);
  // Both materials trace a ray of kind 1, so the kinds alone are equal; it is listed because (0,
  // 0, 1) and (1, 0, 0) are different directions.
  ASSERT_EQ(KiMaterialCompare(up, aside, &request, &result), 0u);
  EXPECT_EQ(Ids(result), std::vector<KtNat32>{1}) << "the reflected rays go different ways";
  ASSERT_EQ(KiMaterialCompare(up, up_again, &request, &result), 0u);
  EXPECT_EQ(Ids(result), std::vector<KtNat32>{});
}

// Stored materials whose reflectance uses classes past 5 list them under
// the class requests, as the materials' own comparison does.
TEST_F(ModelStateTest, StoredMaterialsListTheirClassesPastFive) {
  KtMaterial m = WithReflectance("shadowed", 0, 0, 0);
  Primitive(21, m);
  KtModelState before = Stored();
  KtShader r = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "translucent");
  // The live material is given another shader between the two stores. Object 21 thus uses the
  // shadow class in before and the translucent class in after, with no class in common.
  ASSERT_EQ(KiMaterialSetShader(m, r), 0u);
  KiShaderDestroy(r);
  KtModelState after = Stored();
  const struct {
    KtNat32 request;
    std::vector<KtNat32> ids;
  } cases[] = {
      {KI_MODEL_STATE_REQUEST_CLASSES_RIGHT, {KI_REFLECTANCE_TRANSLUCENT}},
      {KI_MODEL_STATE_REQUEST_CLASSES_LEFT, {KI_REFLECTANCE_SHADOW}},
      {KI_MODEL_STATE_REQUEST_CLASSES_CHANGED, {}},  // no class both use
      {KI_MODEL_STATE_REQUEST_CLASSES_LEFT_CHANGED, {KI_REFLECTANCE_SHADOW}},
  };
  for (const auto &c : cases) {
    KtData request = Request(c.request), result{};
    // before is the left side and after the right. A class that only the left uses appears both
    // under LEFT and under LEFT_CHANGED, but not under CHANGED, which needs it on both sides.
    ASSERT_EQ(KiModelStateCompare(before, after, KI_MODEL_STATE_CLASS_MATERIAL, 21, &request, &result), 0u);
    EXPECT_EQ(Ids(result), c.ids) << std::hex << c.request;
  }
}

TEST_F(ModelStateTest, CapturedFresnelDataOutlivesTheTermsFrame) {
  // n lived in the shader's frame; the comparison runs after both returned.
  KtMaterial a = WithReflectance("fresnel", 1, 1, 1), b = WithReflectance("fresnel", 2, 2, 2);
  KtMaterial a2 = WithReflectance("fresnel", 1, 1, 1);
  KtData result{}, request = Request(KI_MODEL_STATE_REQUEST_CLASSES_CHANGED);
  // Both use the Fresnel class and pass the same k, so only n, all 1 against all 2, can make it
  // count as changed. Data kept as a mere pointer would read a dead frame here.
  ASSERT_EQ(KiMaterialCompare(a, b, &request, &result), 0u);
  EXPECT_EQ(Ids(result), std::vector<KtNat32>{KI_REFLECTANCE_SPECULAR_FRESNEL});
  ASSERT_EQ(KiMaterialCompare(a, a2, &request, &result), 0u);
  EXPECT_EQ(Ids(result), std::vector<KtNat32>{});
}

TEST_F(ModelStateTest, DataMethodsCompareByClass) {
  KtReflectanceClass *phong = KiReflectanceClassFindById(KI_REFLECTANCE_PHONG);
  ASSERT_NE(phong, nullptr);
  auto compare = reinterpret_cast<KtStatus (*)(KtReflectanceClass *, void *, void *, KtInt32 *)>(
      KiReflectanceClassGetMethod(phong, KI_REFLECTANCE_METHOD_DATA_COMPARE));
  ASSERT_NE(compare, nullptr);
  // The method is fetched from the Phong record, but it goes by the class it is given as its first
  // argument. A record made by hand is enough to reach the answer for a class it has no comparison
  // for.
  KtReflectanceClass anisotropic{KI_REFLECTANCE_ANISOTROPIC_DIFFUSE, nullptr, {}};  // no built-in record of it
  KtDouble x = 1, y = 1;
  // Starts at a value the method does not give, so the 0 below is known to be written even when
  // the call is refused.
  KtInt32 differs = 7;
  EXPECT_EQ(compare(&anisotropic, &x, &y, &differs), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(differs, 0);
  // Two null pointers count as equal before the class matters: the same record that was refused
  // with data is accepted here.
  EXPECT_EQ(compare(&anisotropic, nullptr, nullptr, &differs), 0u);
  EXPECT_EQ(differs, 0);
  struct Case {
    KtDouble a, b;
    KtInt32 differs;
  } cases[] = {{10, 10.00005, 0}, {10, 10.001, 1}};
  for (const Case &c : cases) {
    KtDouble a = c.a, b = c.b;
    // The comparison allows a small tolerance: 10 against 10.00005, a gap of 0.00005, counts as
    // equal, while 10 against 10.001 differs.
    EXPECT_EQ(compare(phong, &a, &b, &differs), 0u);
    EXPECT_EQ(differs, c.differs) << c.b;
  }
  // Data on one side only is a difference and not an error, so the status stays 0 and the null is
  // not read.
  EXPECT_EQ(compare(phong, &x, nullptr, &differs), 0u);
  EXPECT_EQ(differs, 1);
}

}  // namespace
}  // namespace kishader_test
