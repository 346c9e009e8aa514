// The control-interface entity type with a recording session: capability
// 309 attaches a placed entity to the argument it fits and has the
// session act on it only while automatic interface execution is on, a
// removal runs nothing, the exchange's probe answers, the interface's own
// variables, the explicit execute that clears the switch around itself,
// and the archive element.
#include <gtest/gtest.h>

#include <cstdarg>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/types/control_interface/control_interface.h"
#include "sesman/types/test_surroundings_setup.h"
#include "sesman/types/types_fixture.h"

namespace {

// One recorded call of the session's controlled-entity action. RecordingAction appends these to
// g_acts, SetUp empties the list before each test, and the tests read it to tell an attach that
// ran the session from one that only changed the arguments.
struct SessionAct {
  KtNat32 type;
  void *entity;
  KtNat32 tail;
};
std::vector<SessionAct> g_acts;
// Holds the callback that SetUp displaces. RecordingAction passes other actions on to it, and
// TearDown puts it back into the session's class record.
KtEntityActionFunc g_session_action = nullptr;

// The session class's action callback, recording its controlled-entity action.
KtStatus RecordingAction(KtEntity e, void *data, KtNat32 action, va_list args) {
  // The modifier bits are masked off first, so the action is recognised with or without them. Any
  // other action goes to the displaced callback, or is answered as not served when there was none.
  if ((action & ~KI_ENTITY_ID_MODIFIERS) != KV_SN_SESSION_ACTION_CONTROLLED)
    return g_session_action ? g_session_action(e, data, action, args) : KtStatus(KV_SN_NOT_SERVED);
  SessionAct a{};
  // A va_list carries no type information, so these three reads must keep their order and types: a
  // word, a pointer, a word.
  a.type = va_arg(args, KtNat32);
  a.entity = va_arg(args, void *);
  a.tail = va_arg(args, KtNat32);
  g_acts.push_back(a);
  return KI_STATUS_OK;
}

class ControlInterface : public velum_test::SurroundingsTest {
 protected:
  KtEntity session_ = nullptr;
  void SetUp() override {
    SurroundingsTest::SetUp();
    g_acts.clear();
    session_ = KiEntityCreateSession("session", nullptr);
    ASSERT_NE(session_, nullptr);
    ASSERT_EQ(KiSessionSet(session_), 0u);
    KtEntityClassRecord *c = session_->item->entity_class;
    // The old callback is read before the recorder is written over it. In the other order
    // g_session_action would hold RecordingAction itself, and passing an action on would recurse
    // without end.
    g_session_action = kv_sn_callback<KtEntityActionFunc>(c, kAction);
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_ACTION, reinterpret_cast<void *>(&RecordingAction));
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT ends SetUp early, so the session may still be null here.
    if (session_) {
      // The class record is reached through the session, so the callback has to go back before the
      // session is destroyed.
      kv_sn_entity_class_set_callback(session_->item->entity_class, KI_ENTITY_CALLBACK_ACTION,
                                      reinterpret_cast<void *>(g_session_action));
      EXPECT_EQ(KiEntityDestroy(session_), 0u);
    }
    SurroundingsTest::TearDown();
  }
  static KtEntity Make() {
    KtEntity e = KiEntityCreateControlInterface(
        "control", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, velum_test::kTestControlShader));
    EXPECT_NE(e, nullptr);
    return e;
  }
  // A post-process entity, which fits the interface's argument of its name.
  static KtEntity Child(const char *name) {
    KtEntity e = KiEntityCreatePostprocess(name, KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, velum_test::kTestPostShader));
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtShaderDescriptor *Desc(KtEntity e) { return Data<KvSnShaderBackedData>(e)->descriptor; }
  // Calls the class's exchange callback directly, so a test can choose the exact flags and see the
  // raw status.
  static KtStatus Exchange(KtEntity e, KtEntity other, KtNat32 flags) {
    auto exchange = kv_sn_callback<KtEntityExchangeFunc>(e->item->entity_class, kExchange);
    return exchange(e, e->item->data, other, nullptr, flags);
  }
  // Returns the setting that was in force before the call, which lets the tests read the switch by
  // writing it.
  static KtBoolean SetAutomatic(KtBoolean on) { return kv_sn_control_if_set_automatic(on); }
};

// A placed entity is attached through a reference to it (the probe's
// answer 8); the session acts on what the reference follows.
TEST_F(ControlInterface, AnAttachRunsTheSessionActionOnlyWhileAutomaticExecutionIsOn) {
  EXPECT_EQ(SetAutomatic(1), 1) << "on at start";
  KtEntity control = Make();
  KtEntity first = Child("first"), second = Child("second");
  ASSERT_FALSE(KI_FAILED(KiEntitySetEntity(control, first, nullptr, KI_ENTITY_MOVE_ADD)));
  KtEntity held = kv_sn_shader_desc_get_entity_arg(Desc(control), velum_test::kTestControlFirst);
  // The argument holds a reference entity made for the attach, not first itself: its parent is the
  // interface, and following it once gives first.
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(kv_sn_entity_get_parent(held), control);
  KtData target{};
  ASSERT_EQ(KiEntityGetVariable(held, KI_ENTITY_VAR_FOLLOW_ONCE, &target), 0u);
  EXPECT_EQ(target.value.ptr, static_cast<void *>(first));
  ASSERT_EQ(g_acts.size(), 1u);
  // The type is that of the held reference, while the recorded entity is the reference's target.
  EXPECT_EQ(g_acts[0].type, KiEntityGetType(held, nullptr));
  EXPECT_EQ(g_acts[0].entity, static_cast<void *>(first));
  EXPECT_EQ(g_acts[0].tail, 8u);
  // The answer 1 also shows that the attach above left the switch on.
  EXPECT_EQ(SetAutomatic(0), 1);
  ASSERT_FALSE(KI_FAILED(KiEntitySetEntity(control, second, nullptr, KI_ENTITY_MOVE_ADD)));
  EXPECT_NE(kv_sn_shader_desc_get_entity_arg(Desc(control), velum_test::kTestControlSecond), nullptr);
  EXPECT_EQ(g_acts.size(), 1u) << "only the arguments changed";
  // The switch goes on again before the removal, so the silence that follows comes from its being
  // a removal and not from the switch.
  SetAutomatic(1);
  // A removal empties the argument and runs nothing.
  EXPECT_EQ(Exchange(control, held, KI_ENTITY_EXCHANGE_REMOVE), 0u);
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(Desc(control), velum_test::kTestControlFirst), nullptr);
  EXPECT_EQ(g_acts.size(), 1u);
  EXPECT_EQ(kv_sn_entity_get_parent(held), nullptr);
  // The removal left the reference without a parent, so the test destroys it itself. The interface
  // goes before second, which its other argument still refers to.
  KiEntityDestroy(held);
  KiEntityDestroy(control);
  KiEntityDestroy(first);
  KiEntityDestroy(second);
}

TEST_F(ControlInterface, ProbesAnswerByWhatFits) {
  KtEntity control = Make();
  KtEntity fits = Child("first"), stray = Dir("stray", nullptr);  // a directory holds no shader
  // Named after the other argument and following fits. It can be attached as it stands, so its
  // probe answers 0 where fits itself answers 8.
  KtEntity reference = KiEntityCreateReference("second", fits);
  ASSERT_NE(reference, nullptr);
  // Both bits are needed: the probe bit alone asks about neither direction and answers 1, and the
  // add bit alone is a real attach.
  constexpr KtNat32 kProbeAttach = KI_ENTITY_EXCHANGE_PROBE | KI_ENTITY_EXCHANGE_ADD_ASKED;
  EXPECT_EQ(Exchange(control, fits, kProbeAttach), 8u) << "place a reference to it";
  EXPECT_EQ(Exchange(control, reference, kProbeAttach), 0u);
  EXPECT_EQ(Exchange(control, stray, kProbeAttach), 1u) << "fits no argument";
  // Nothing has been attached at this point, yet the removal probe answers 0.
  EXPECT_EQ(Exchange(control, fits, KI_ENTITY_EXCHANGE_PROBE | KI_ENTITY_EXCHANGE_REMOVE), 0u);
  EXPECT_EQ(Exchange(control, fits, KI_ENTITY_EXCHANGE_PROBE), 1u) << "neither attach nor removal";
  // Without the probe bit this is a real attach, refused with the same 1 as its probe.
  EXPECT_EQ(Exchange(control, stray, KI_ENTITY_EXCHANGE_ADD_ASKED), 1u);
  EXPECT_TRUE(g_acts.empty()) << "probes run nothing";
  KiEntityDestroy(reference);
  KiEntityDestroy(fits);
  KiEntityDestroy(stray);
  KiEntityDestroy(control);
}

TEST_F(ControlInterface, ServesItsVariablesAndKeepsItsShaderOnlyInArchives) {
  KtEntity control = Make();
  struct Pair {
    KtNat32 generic, own, type;
  };
  // Each pair names one value twice, by a generic id and by the interface's own id. Both reads
  // must agree, and the own id must give the listed type.
  for (const Pair &p : {Pair{KI_ENTITY_VAR_WORKING_SHADER, 0x1C00002u, KI_TYPE_SHADER},
                        Pair{KI_ENTITY_VAR_CLASS_DEFINED, 0x1C00004u, KI_TYPE_BITFIELD},
                        Pair{0x4Fu, 0x1C00006u, KI_TYPE_BITFIELD},
                        Pair{KI_ENTITY_VAR_SHADER_INDEX, 0x1C08003u, KI_TYPE_NAT32},
                        Pair{KI_ENTITY_VAR_SHADER_STATE, 0x1C08005u, KI_TYPE_BITFIELD}}) {
    SCOPED_TRACE(testing::Message() << std::hex << p.own);
    // Both cells start out as {}, because the comparison below takes the pointer member even for
    // values that are 32-bit words.
    KtData generic{}, own{};
    ASSERT_EQ(KiEntityGetVariable(control, p.generic, &generic), 0u);
    ASSERT_EQ(KiEntityGetVariable(control, p.own, &own), 0u);
    EXPECT_EQ(own.type, p.type);
    EXPECT_EQ(own.value.ptr, generic.value.ptr);
  }
  KtData capability{};
  ASSERT_EQ(KiEntityGetVariable(control, 0x1C00006u, &capability), 0u);
  EXPECT_EQ(capability.value.n32, 128u);
  KtData working{};
  ASSERT_EQ(KiEntityGetVariable(control, 0x1C00002u, &working), 0u);
  EXPECT_NE(working.value.ptr, nullptr);
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    const std::string bytes = text ? Xml(control) : WriteBytes(control);
    if (text) {
      EXPECT_NE(bytes.find("<ControlInterfaceEntity"), std::string::npos);
      EXPECT_EQ(XmlLint(bytes), "");
    }
    KtEntity back = ReadArchive(bytes, text);
    ASSERT_NE(back, nullptr);
    KtData index{};
    // The index is that of the test shader, so reading it from the entity read back checks that
    // the shader came through the archive.
    ASSERT_EQ(KiEntityGetVariable(back, 0x1C08003u, &index), 0u);
    EXPECT_EQ(index.value.n32, velum_test::kTestControlIndex);
    Discard(back);
  }
  auto save = kv_sn_callback<KtEntitySaveFunc>(control->item->entity_class, kSave);
  ASSERT_NE(save, nullptr);
  // On a plain stream the save callback succeeds without writing a word: outside an archive the
  // shader is not stored.
  EXPECT_TRUE(PlainWords([&](_KtStream *s) { return save(control, control->item->data, s); }, 0x7000100u).empty());
  KiEntityDestroy(control);
}

// The interface runs with the switch off, whatever it was, and finds it
// as it was afterwards.
TEST_F(ControlInterface, AnExplicitExecuteRunsWithTheSwitchOffAndRestoresIt) {
  KtEntity control = Make();
  for (KtBoolean before : {KtBoolean(1), KtBoolean(0)}) {
    SCOPED_TRACE(int(before));
    SetAutomatic(before);
    // -1 stands for "the shader did not run", which keeps that case apart from a run that saw the
    // switch at 0.
    velum_test::g_control_saw_automatic = -1;
    EXPECT_FALSE(KI_FAILED(KiEntityAction(control, KI_ENTITY_ACTION_EXECUTE, KtNat32(KI_EXECUTE_SESMAN_RENDER))));
    EXPECT_EQ(velum_test::g_control_saw_automatic, 0) << "the shader ran, with the switch off";
    // This checks the restored value and leaves the switch on in one call. With before = 0 the
    // execute must leave 0, so the call answers 0 and sets 1.
    EXPECT_EQ(SetAutomatic(1), before);
  }
  // Another execute id is refused before anything runs.
  velum_test::g_control_saw_automatic = -1;
  EXPECT_TRUE(KI_FAILED(KiEntityAction(control, KI_ENTITY_ACTION_EXECUTE, KtNat32(KI_EXECUTE_SESMAN_RENDER + 1))));
  EXPECT_EQ(velum_test::g_control_saw_automatic, -1);
  KiEntityDestroy(control);
}

class PlainControlInterface : public ControlInterface {
 protected:
  void SetUp() override {
    // Lowered before the inherited set-up runs, so that the set-up already sees it.
    attaching_ = false;
    ControlInterface::SetUp();
  }
};

// Without capability 309 the shared exchange decides and nothing is run.
TEST_F(PlainControlInterface, BehavesLikeTheOtherShaderBackedTypes) {
  KtEntity control = Make();
  KtEntity first = Child("first");
  ASSERT_FALSE(KI_FAILED(KiEntitySetEntity(control, first, nullptr, KI_ENTITY_MOVE_ADD)));
  // The argument holds first itself here, with no reference in between.
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(Desc(control), velum_test::kTestControlFirst), first);
  EXPECT_TRUE(g_acts.empty());
  KiEntityDestroy(control);
}

}  // namespace
