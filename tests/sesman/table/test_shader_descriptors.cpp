// Shader descriptors on a test shader-backed entity class ("holder": its
// type data begins with the descriptor and keeps the working shader
// beside it, its exchange, expand and variables go through the descriptor
// calls): attaching, replacing and detaching child entities with the
// notifications they send, copies with and without their children, edit
// snapshots begin, change, revert and end, the allow-sealed control held
// false for an update and restored when the update fails, and the stream
// form's private-argument list, and binary and XML archives (xmllint reads
// the XML). Then the shader-backed operations on the same class: the
// parameter time of argument changes, argument rights, entity-valued arguments, the companion question, embedding a
// texture, merging and the action dispatcher. Runs against a small table
// text compiled after the session manager starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "ki/control.h"
#include "ki/engine_modules.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_disk.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_xml.h"
#include "ki/notify.h"
#include "ki/parameter.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shader_descriptor.h"
#include "ki/shader_table.h"
#include "ki/shader_table_arguments.h"
#include "ki/shader_table_operations.h"
#include "ki/shaderdb_ids.h"
#include "ki/stream.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/types/shader_backed/shader_backed.h"
#include "support/files_support.h"
#include "support/shader_support.h"
#include "support/shell_support.h"
#include "support/sanitizers.h"
#include "velum_xml_parser.h"

namespace {

using velum_test::Float;
using velum_test::Pointer;

constexpr KtNat32 kDescriptorColour = 0x50001, kDescriptorVersion = 0x1000000;
constexpr KtNat32 kHolder = 100, kFirst = 101, kSecond = 102, kScale = 103, kWood = 110;
constexpr KtStatus kUnchanged = KI_STATUS_INFO;
constexpr KtNat32 kHolderTag = KI_ID(KI_MODULE_SESMAN, 0x7F1);  // a tag no module uses

const char *const kDescriptorTable = R"(IDENT desc
1 0 colour CLASS value=1
100 1 holder SHADER
101 100 first SH-ARG
102 100 second SH-ARG
103 100 scale FLOAT
110 1 wood SHADER
111 110 grain FLOAT
120 1 tex SHADER
121 120 "file name" FILENAME
122 120 image POINTER
123 120 scale FLOAT scale
130 1 pair SHADER
131 130 near FLOAT
132 130 far FLOAT
133 130 first SH-ARG
)";
constexpr KtNat32 kTex = 120, kFileName = 121, kImage = 122, kTexScale = 123;
constexpr KtNat32 kPair = 130, kNear = 131, kFar = 132, kPairChild = 133;

// Notifications 302 (argument changed) and 303 (index changed) as they arrive.
struct Note {
  KtNat32 id;
  KtEntity owner;
  KtNat32 index;
  void *value;  // the entity of a 302, the new index of a 303
  bool operator==(const Note &o) const {
    return id == o.id && owner == o.owner && index == o.index && value == o.value;
  }
};

std::vector<Note> *g_notes = nullptr;

// Questions 306 (does the companion follow?): how many came, and the answer.
int g_companion_questions = 0;
KtNat32 g_companion_answer = KI_NOTIFY_NOTED;

KtNat32 Hear(void *, KtNat32 c, KtNat32 id, const char *, KtData *, va_list args) {
  if (c == 4 && id == KI_NOTIFY_SESMAN_COMPANION) {
    ++g_companion_questions;
    return g_companion_answer;
  }
  if (!g_notes || c != 1 || (id != KI_NOTIFY_SESMAN_ARG_CHANGED && id != KI_NOTIFY_SESMAN_INDEX_CHANGED))
    return KI_NOTIFY_NOTED;
  va_list copy;
  va_copy(copy, args);
  Note n{id, va_arg(copy, KtEntity), va_arg(copy, KtNat32), nullptr};
  if (id == KI_NOTIFY_SESMAN_ARG_CHANGED) {
    const KtData *v = va_arg(copy, const KtData *);
    n.value = v ? v->value.ptr : nullptr;
  } else {
    n.value = reinterpret_cast<void *>(uintptr_t(va_arg(copy, KtNat32)));
  }
  va_end(copy);
  g_notes->push_back(n);
  return KI_NOTIFY_NOTED;
}

// The test type's data: the four words of a shader-backed type, and a
// switch that makes its working shader unreadable.
int g_holders = 0;  // type-data records alive

struct Holder {
  Holder() { ++g_holders; }
  ~Holder() { --g_holders; }
  KtShaderDescriptor *descriptor = nullptr;
  KtShader working = nullptr;
  void *image = nullptr;
  void *unknown = nullptr;
  bool broken = false;
  KtData sealed_seen{};  // the allow-sealed control while a parent's update read this child
};

Holder *DataOf(KtEntity e) {
  void *data = nullptr;
  return kv_sn_entity_get_data(e, &data) == 0 ? static_cast<Holder *>(data) : nullptr;
}

KtStatus Destroy(KtEntity, void *data, KtNat32 flags) {
  auto *h = static_cast<Holder *>(data);
  KtStatus s = kv_sn_shader_desc_destroy(h->descriptor, flags);
  if (h->working) s |= KiShaderDestroy(h->working);
  delete h;
  return s;
}

KtStatus Copy(KtEntity, void *data, KtEntity, KtNat32 flags, void **out) {
  auto *h = static_cast<Holder *>(data);
  auto *c = new Holder{};
  const KtStatus s = kv_sn_shader_desc_copy(h->descriptor, flags, &c->descriptor);
  if (KI_FAILED(s)) {
    delete c;
    return s;
  }
  *out = c;
  return s;
}

KtStatus Exchange(KtEntity e, void *data, KtEntity child, KtEntity neighbour, KtNat32 mode) {
  KtNat32 code = 1;
  const KtStatus s =
      kv_sn_shader_entity_exchange(e, static_cast<Holder *>(data)->descriptor, child, neighbour, mode, &code);
  return KI_FAILED(s) ? KI_ENTITY_EXCHANGE_REFUSED : code;
}

KtInt32 Expand(KtEntity, void *data, KtNat32 kind, KtNat32 flags, KtEntityRef *list) {
  return kv_sn_shader_desc_expand(static_cast<Holder *>(data)->descriptor,
                                  reinterpret_cast<const _KtMask *>(uintptr_t(kind)), flags, list);
}

KtStatus GetVar(KtEntity, void *data, KtNat32 id, KtData *cell) {
  auto *h = static_cast<Holder *>(data);
  const KtNat32 key = id & ~KI_ENTITY_ID_MODIFIERS;
  const bool probe = id & KI_ENTITY_ID_PROBE;
  KtData v{};
  if (key == KI_ENTITY_VAR_WORKING_SHADER) {
    if (probe) return 0;
    KiControlGet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &h->sealed_seen);
    if (h->broken) return KI_STATUS_BAD_ARGUMENT;
    v = Pointer(h->working, KI_TYPE_SHADER);
  } else if (key == KI_ENTITY_VAR_SHADER_INDEX) {
    v = kv_cell_nat32(kv_sn_shader_desc_get_index(h->descriptor));
  } else if (key == KI_ENTITY_VAR_SHADER_STATE) {
    v = kv_cell_word(KI_TYPE_BITFIELD, kv_sn_shader_desc_get_state(h->descriptor));
  } else {
    return KI_STATUS_FAIL;
  }
  if (!probe && cell) *cell = v;
  return 0;
}

// Actions the holder does not own go to the shared dispatcher.
KtStatus Act(KtEntity e, void *data, KtNat32 action, va_list args) {
  return kv_sn_shader_entity_action(e, static_cast<Holder *>(data)->descriptor, action, args);
}

// The holder's legacy stream form: its descriptor alone.
KtStatus SaveHolder(KtEntity, void *data, _KtStream *stream) {
  return kv_sn_shader_desc_save(static_cast<Holder *>(data)->descriptor, stream);
}
KtStatus RestoreHolder(KtEntity reading, void *, _KtStream *stream, void **out) {
  KtShaderDescriptor *d = nullptr;
  const KtStatus s = kv_sn_shader_desc_restore(reading, stream, &d);
  if (KI_FAILED(s)) return s;
  auto *h = new Holder{};
  h->descriptor = d;
  *out = h;
  return s;
}

// The holder's element: its descriptor as a "ShaderDesc" inside.
KtStatus WriteHolder(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  KtStatus s = KvKVAWriteStartElement(writer, kHolderTag, attributes);
  return s | KvKVAInterpreterWrite(KI_TAG_SESMAN_SHADER_DESC, writer, 0, 0, static_cast<Holder *>(object)->descriptor);
}
KtStatus ReadHolder(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  _gref *list = KvKVAReadStackGetSubElements(element);
  KtShaderDescriptor *d = nullptr;
  for (_gref *n = list ? list->next : nullptr; n && !d; n = n == list ? nullptr : n->next) {
    auto *child = static_cast<KtKVAChild *>(n->item);
    if (child && child->tag == KI_TAG_SESMAN_SHADER_DESC && child->object) {
      d = static_cast<KtShaderDescriptor *>(child->object);
      child->tag = KI_KVA_TAG_NONE;
      child->object = nullptr;
    }
  }
  if (!d) return KI_STATUS_FAIL;
  auto *h = new Holder{};
  h->descriptor = d;
  return KvKVAReadStackReturn(element, h);
}
KtStatus DestroyHolderRecord(_KtKVAObject *record) {
  if (record && record->object) Destroy(nullptr, record->object, 0);
  return 0;
}

class DescriptorTest : public velum_test::EntityFilesTest {
 protected:
  void SetUp() override {
    EntityFilesTest::SetUp();
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
    g_notes = &notes_;
    kv_sn_notify_set_handler(nullptr, &Hear);
    KvSesmanShaderCompSetFlags(1);
    velum_test::Register(kDescriptorColour, "holder", {kDescriptorVersion},
                         {{"first", Pointer(nullptr, KI_TYPE_SHADER)},
                          {"second", Pointer(nullptr, KI_TYPE_SHADER)},
                          {"scale", Float(1)}});
    velum_test::Register(kDescriptorColour, "wood", {kDescriptorVersion}, {{"grain", Float(1)}});
    velum_test::Register(kDescriptorColour, "tex", {kDescriptorVersion},
                         {{"file name", velum_test::Text("")}, {"image", Pointer(nullptr)}, {"scale", Float(1)}});
    velum_test::Register(kDescriptorColour, "pair", {kDescriptorVersion},
                         {{"near", Float(1)}, {"far", Float(1)}, {"first", Pointer(nullptr, KI_TYPE_SHADER)}});
    g_companion_questions = 0;
    g_companion_answer = KI_NOTIFY_NOTED;
    const std::string path = folder_ / "t.dat";
    std::ofstream(path) << kDescriptorTable;
    kv_sn_shade_set_shader_file(path.c_str());
    ASSERT_FALSE(KI_FAILED(kv_sn_shade_load_tables(1)));
    klass_ = kv_sn_entity_class_create("holder", 0);
    ASSERT_NE(klass_, nullptr);
    auto set = [this](KtNat32 slot, auto f) {
      kv_sn_entity_class_set_callback(klass_, slot, reinterpret_cast<void *>(f));
    };
    set(KI_ENTITY_CALLBACK_DESTROY, &Destroy);
    set(KI_ENTITY_CALLBACK_COPY, &Copy);
    set(KI_ENTITY_CALLBACK_EXCHANGE, &Exchange);
    set(KI_ENTITY_CALLBACK_EXPAND, &Expand);
    set(KI_ENTITY_CALLBACK_GET_VAR, &GetVar);
    set(KI_ENTITY_CALLBACK_ACTION, &Act);
    set(KI_ENTITY_CALLBACK_SAVE, &SaveHolder);
    set(KI_ENTITY_CALLBACK_RESTORE, &RestoreHolder);
    KvKVAInterpreterDeclare(kHolderTag, "Holder", 0x1000000u, nullptr, ReadHolder, WriteHolder, DestroyHolderRecord,
                            nullptr, nullptr, nullptr);  // declared once per process
    ASSERT_EQ(KvKVAInterpreterAssignChild(KI_TAG_SESMAN_ENTITY_ITEM, kHolderTag), 0u);
    ASSERT_EQ(KvKVAInterpreterAssignChild(kHolderTag, KI_TAG_SESMAN_SHADER_DESC), 0u);
    ASSERT_EQ(kv_sn_entity_class_init_tag(klass_, kHolderTag), 0u);
    KtData read_whole = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_REMOVE_FLAGS | KI_ENTITY_CLASS_DEFERRED);
    ASSERT_EQ(kv_sn_entity_class_set_attrib(klass_, KI_ENTITY_CLASS_ATTR_FLAGS, &read_whole), 0u);
  }
  void TearDown() override {
    g_notes = nullptr;
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    EntityFilesTest::TearDown();
  }

  KtEntity Make(const char *name, KtNat32 index) {
    auto *h = new Holder{};
    h->descriptor = kv_sn_shader_desc_create(nullptr, nullptr, index);
    EXPECT_NE(h->descriptor, nullptr);
    KtEntity e = kv_sn_entity_create(name, klass_, h);
    EXPECT_NE(e, nullptr);
    kv_sn_shade_set_entity(h->descriptor->shader, e);
    return e;
  }
  static KtShaderDescriptor *Desc(KtEntity e) { return DataOf(e)->descriptor; }
  // The (index, entity) pairs of the descriptor, newest first.
  static std::vector<std::pair<KtNat32, KtEntity>> Args(const KtShaderDescriptor *d) {
    std::vector<std::pair<KtNat32, KtEntity>> out;
    for (const KtShaderEntityArg *n = d->args; n; n = n->next) out.emplace_back(n->index, n->entity);
    return out;
  }
  static float Scale(KtShader s) { return velum_test::Arg(s, "scale").value.f32; }

  // The descriptor's arguments as (index, child name, child's own index).
  static std::vector<std::tuple<KtNat32, std::string, KtNat32>> Named(const KtShaderDescriptor *d) {
    std::vector<std::tuple<KtNat32, std::string, KtNat32>> out;
    for (const KtShaderEntityArg *n = d->args; n; n = n->next)
      out.emplace_back(n->index, n->entity ? n->entity->name : "", n->entity ? Desc(n->entity)->index : 0);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<Note> notes_;
  velum_test::ScratchFolder folder_;
  KtEntityClassRecord *klass_ = nullptr;
};

// Attach, attach again, replace, detach by index and by entity, detach of
// nothing: each step's status, the list it leaves and what it announced.
TEST_F(DescriptorTest, AttachReplaceDetach) {
  KtEntity owner = Make("owner", kHolder);
  KtEntity a = Make("first", kWood), b = Make("other", kWood), c = Make("second", kWood);
  KtShaderDescriptor *d = Desc(owner);
  struct Step {
    const char *what;
    KtNat32 index;
    KtEntity entity;
    KtStatus status;
    std::vector<std::pair<KtNat32, KtEntity>> args;
    std::vector<Note> notes;
  } steps[] = {
      {"attach", kFirst, a, 0, {{kFirst, a}}, {{302, owner, kFirst, a}}},
      {"the same again", kFirst, a, 0, {{kFirst, a}}, {}},
      {"replace", kFirst, b, 0, {{kFirst, b}}, {{302, owner, kFirst, b}}},
      {"a second argument", kSecond, c, 0, {{kSecond, c}, {kFirst, b}}, {{302, owner, kSecond, c}}},
      {"detach by index", kFirst, nullptr, 0, {{kSecond, c}}, {{302, owner, kFirst, nullptr}}},
      {"detach by entity", 0, c, 0, {}, {{302, owner, kSecond, nullptr}}},
      {"detach of nothing", kFirst, nullptr, KI_STATUS_BAD_ARGUMENT, {}, {}},
  };
  for (const Step &s : steps) {
    notes_.clear();
    EXPECT_EQ(kv_sn_shader_desc_set_entity_arg(owner, d, s.index, s.entity), s.status) << s.what;
    EXPECT_EQ(Args(d), s.args) << s.what;
    EXPECT_EQ(notes_, s.notes) << s.what;
  }
  EXPECT_EQ(kv_sn_entity_get_parent(c), nullptr) << "a detached child names no parent";
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(b)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(c)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
}

// Through the core's exchange: the child lands on the argument named like
// it, the owner's destroy takes its children along, and a child that fits
// no argument is refused.
TEST_F(DescriptorTest, ExchangeFindsTheArgument) {
  KtEntity owner = Make("owner", kHolder);
  KtEntity child = Make("second", kWood), plain = Make("shaderless", 0);
  ASSERT_FALSE(KI_FAILED(KiEntitySetEntity(owner, child, nullptr, KI_ENTITY_MOVE_ADD)));
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(Desc(owner), kSecond), child);
  EXPECT_EQ(kv_sn_entity_get_parent(child), owner);
  EXPECT_EQ(kv_sn_shader_desc_get_arg_index(Desc(owner), plain), 0u) << "no shader, no candidate";
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(owner, plain, nullptr, KI_ENTITY_MOVE_ADD)));
  KtEntityRef list = nullptr;
  EXPECT_EQ(KiEntityGetChildren(owner, nullptr, 0, &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->entity, child);
  kv_sn_entity_ref_destroy(list);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(plain)));
}

// A copy lists the copied children newest last; copy flag 0x8 leaves them out.
TEST_F(DescriptorTest, Copies) {
  KtEntity owner = Make("owner", kHolder);
  KtEntity a = Make("first", kWood), b = Make("second", kWood);
  KtShaderDescriptor *d = Desc(owner);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, d, kFirst, a), 0u);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, d, kSecond, b), 0u);
  KtShaderDescriptor *full = nullptr, *bare = nullptr;
  ASSERT_EQ(kv_sn_shader_desc_copy(d, 0, &full), 0u);
  ASSERT_EQ(kv_sn_shader_desc_copy(d, KI_SHADER_DESC_COPY_NO_CHILDREN, &bare), 0u);
  const auto copied = Args(full);
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_EQ(copied[0].first, kFirst) << "reverse order";
  EXPECT_EQ(copied[1].first, kSecond);
  for (const auto &[index, e] : copied) {
    EXPECT_NE(e, a);
    EXPECT_NE(e, b);
    EXPECT_EQ(kv_sn_entity_get_parent(e), nullptr);
  }
  EXPECT_NE(full->shader, d->shader);
  EXPECT_EQ(full->index, d->index);
  EXPECT_TRUE(Args(bare).empty());
  EXPECT_EQ(kv_sn_shader_desc_get_state(full), KI_SHADER_DESC_STATE_NONE);
  EXPECT_FALSE(KI_FAILED(kv_sn_shader_desc_destroy(full, 0)));
  EXPECT_FALSE(KI_FAILED(kv_sn_shader_desc_destroy(bare, 0)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
}

// 0 -> 2 -> 6 -> 2 (revert: shader value and children as they were) -> 0,
// with the refusals on the way.
TEST_F(DescriptorTest, Snapshots) {
  KtEntity owner = Make("owner", kHolder);
  KtEntity a = Make("first", kWood), b = Make("other", kWood);
  KtShaderDescriptor *d = Desc(owner);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, d, kFirst, a), 0u);
  EXPECT_EQ(kv_sn_shader_desc_set_state(owner, d, KI_SHADER_DESC_REVERT), KI_STATUS_BAD_ARGUMENT) << "no snapshot";
  EXPECT_EQ(kv_sn_shader_desc_set_state(owner, d, 0x800), KI_STATUS_BAD_ARGUMENT);

  EXPECT_EQ(kv_sn_shader_desc_set_state(owner, d, KI_SHADER_DESC_BEGIN), kUnchanged);
  EXPECT_EQ(kv_sn_shader_desc_get_state(d), KI_SHADER_DESC_STATE_SNAPSHOT);
  EXPECT_EQ(kv_sn_shader_desc_set_state(owner, d, KI_SHADER_DESC_REVERT), kUnchanged) << "nothing to revert";
  EXPECT_EQ(kv_sn_shader_desc_set_state(owner, d, KI_SHADER_DESC_BEGIN), kUnchanged) << "a snapshot without changes";

  KtData two = Float(2);
  ASSERT_FALSE(KI_FAILED(kv_sn_shader_entity_set_attrib(owner, d, kScale, KI_SHADER_ARG_QUERY_VALUE, 0x20, &two)));
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, d, kFirst, b), 0u);
  EXPECT_EQ(Scale(d->shader), 2.0f);
  EXPECT_EQ(kv_sn_shader_desc_get_state(d), KI_SHADER_DESC_STATE_CHANGED);

  EXPECT_EQ(kv_sn_shader_desc_set_state(owner, d, KI_SHADER_DESC_REVERT), 0u);
  EXPECT_EQ(kv_sn_shader_desc_get_state(d), KI_SHADER_DESC_STATE_SNAPSHOT) << "a revert begins again";
  EXPECT_EQ(Scale(d->shader), 1.0f);
  const auto back = Args(d);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].first, kFirst);
  EXPECT_NE(back[0].second, nullptr);
  EXPECT_EQ(kv_sn_entity_get_parent(back[0].second), owner);
  char name[64] = "";
  kv_sn_entity_get_raw_name(back[0].second, name, sizeof name);
  EXPECT_STREQ(name, "first") << "the child of the snapshot, not the replacement";

  EXPECT_EQ(kv_sn_shader_desc_set_state(owner, d, KI_SHADER_DESC_END), kUnchanged);
  EXPECT_EQ(kv_sn_shader_desc_get_state(d), KI_SHADER_DESC_STATE_NONE);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
}

// The update copies the definition into the working shader with the
// allow-sealed control false, and puts the control back when a child fails.
TEST_F(DescriptorTest, UpdateHoldsTheSealedControl) {
  KtEntity owner = Make("owner", kHolder);
  KtEntity a = Make("first", kWood);
  KtShaderDescriptor *d = Desc(owner);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, d, kFirst, a), 0u);
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &on), 0u);
  KtData two = Float(2);
  ASSERT_FALSE(KI_FAILED(kv_sn_shader_entity_set_attrib(owner, d, kScale, KI_SHADER_ARG_QUERY_VALUE, 0x20, &two)));

  for (bool broken : {false, true}) {
    DataOf(a)->broken = broken;
    KtShader working = nullptr;
    KtNat32 state = 0;
    const KtStatus s = kv_sn_shader_desc_update(d, &working, &state);
    EXPECT_EQ(KI_FAILED(s), broken) << s;
    EXPECT_EQ(state, 4u);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(Scale(working), 2.0f);
    KtData after{};
    ASSERT_EQ(KiControlGet(KI_CONTROL_SHADERDB_ALLOW_SEALED, &after), 0u);
    EXPECT_EQ(after.value.n32, 1u) << "restored, broken " << broken;
    EXPECT_EQ(d->flags & KI_SHADER_DESC_UPDATING, 0u);
    KiShaderDestroy(working);
  }
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
}

// An argument change moves the parameter time unless the argument carries
// the table's scale flag; every change is announced with 302 all the same.
TEST_F(DescriptorTest, ScaleArgumentsLeaveTheParameterTime) {
  KtEntity plain = Make("plain", kHolder), scaled = Make("scaled", kTex);
  constexpr KtNat32 kOld = 0xBADu;  // no update count the test reaches
  struct Case {
    const char *what;
    KtEntity owner;
    KtNat32 index;
    bool moves;
  } cases[] = {
      {"an argument without the flag", plain, kScale, true},
      {"a scale argument", scaled, kTexScale, false},
  };
  for (const Case &c : cases) {
    KtShaderDescriptor *d = Desc(c.owner);
    d->params_time = kOld;
    notes_.clear();
    KtData three = Float(3);
    ASSERT_FALSE(KI_FAILED(kv_sn_shader_entity_set_attrib(c.owner, d, c.index, KI_SHADER_ARG_QUERY_VALUE, 0, &three)))
        << c.what;
    EXPECT_EQ(kv_sn_shader_desc_get_params_time(d) != kOld, c.moves) << c.what;
    ASSERT_EQ(notes_.size(), 1u) << c.what;
    EXPECT_EQ(notes_[0].id, 302u) << c.what;
  }
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(scaled)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(plain)));
}

// Setting the table index: the same one changes nothing; another replaces
// the prototype in place, drops the children and says so with 303.
TEST_F(DescriptorTest, SetIndex) {
  KtEntity owner = Make("owner", kHolder);
  KtShaderDescriptor *d = Desc(owner);
  EXPECT_EQ(kv_sn_shader_desc_set_index(owner, d, kHolder), kUnchanged);
  notes_.clear();
  EXPECT_FALSE(KI_FAILED(kv_sn_shader_desc_set_index(owner, d, kWood)));
  EXPECT_EQ(d->index, kWood);
  EXPECT_EQ(kv_sn_shader_get_index(d->shader), kWood);
  const Note changed{303, owner, kHolder, reinterpret_cast<void *>(uintptr_t{kWood})};
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_.back(), changed);
  ASSERT_EQ(kv_sn_shader_set_private(d->shader, 0, 1), 0u);
  EXPECT_EQ(kv_sn_shader_desc_set_index(owner, d, kHolder), KI_STATUS_BAD_ARGUMENT) << "a private shader";
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
}

// A descriptor with two entity arguments through a binary and an XML
// archive: the same arguments come back, their children under the entity read.
TEST_F(DescriptorTest, ArchiveRoundTrip) {
  KtEntity owner = Make("owner", kHolder);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, Desc(owner), kFirst, Make("a", kWood)), 0u);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, Desc(owner), kSecond, Make("b", kWood)), 0u);
  const auto written = Named(Desc(owner));
  for (bool xml : {false, true}) {
    SetForm(xml ? KI_KVA_ARCHIVE_FORM_TEXT : KI_KVA_ARCHIVE_FORM_BINARY);
    const std::string bytes = WriteBytes(owner);
    ASSERT_FALSE(bytes.empty());
    if (xml) {
      // With the archive module's document type, which names the class entities.
      ASSERT_EQ(KvKVADTDExport(folder_.path().c_str()), 0u);
      std::ofstream(folder_ / "holder.xml", std::ios::binary) << bytes;
      EXPECT_EQ(velum_test::Shell("cd '" + folder_.path() + "' && xmllint --noout --nonet --loaddtd --noent holder.xml"), "");
      EXPECT_NE(bytes.find("ShaderEntityArg"), std::string::npos);
    }
    KtEntity back = ReadArchive(bytes, xml);
    ASSERT_NE(back, nullptr) << (xml ? "xml" : "binary");
    ASSERT_NE(DataOf(back), nullptr);
    EXPECT_EQ(Named(Desc(back)), written);
    for (const KtShaderEntityArg *n = Desc(back)->args; n; n = n->next) EXPECT_EQ(n->entity->parent, back);
    EXPECT_EQ(kv_sn_shader_get_index(Desc(back)->shader), kHolder);
    EXPECT_EQ(kv_sn_shader_desc_get_state(Desc(back)), KI_SHADER_DESC_STATE_NONE);
    Discard(back);
    if (!xml) continue;
    // Stored indices above 7691 are found again from the entities; named
    // "a" and "b", both fit the first argument, and are shifted apart by
    // the distance between stored and found index.
    std::string moved = bytes;
    for (const auto &[from, to] : {std::pair{"\"101\"", "\"7801\""}, std::pair{"\"102\"", "\"7802\""}}) {
      const size_t at = moved.find(std::string("arg_index=") + from);
      ASSERT_NE(at, std::string::npos);
      moved.replace(at, std::strlen("arg_index=") + std::strlen(from), std::string("arg_index=") + to);
    }
    back = ReadArchive(moved, true);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(DataOf(back), nullptr);
    EXPECT_EQ(Named(Desc(back)), written);
    Discard(back);
  }
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
}

// The legacy stream keeps the private marks from format 12 on (the whole
// shader and an argument, packed after the children); an older format
// refuses a shader with private state, and takes one without.
TEST_F(DescriptorTest, StreamFormPrivateArguments) {
  KtEntity owner = Make("owner", kHolder);
  KtShaderDescriptor *d = Desc(owner);
  // Format 10 through the descriptor's own save (entities of user classes
  // exist only in the latest format).
  auto save_at_10 = [d] {
    _KtStream *parent = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    _KtStream *s = parent ? KvStreamCreateInternal(nullptr, 0, parent) : nullptr;
    EXPECT_NE(s, nullptr);
    if (!s) return KtStatus(KI_STATUS_FAIL);
    EXPECT_FALSE(KI_FAILED(KvEntityWriteSetVersion(0x6000100u)));
    const KtStatus status = kv_sn_shader_desc_save(d, s);
    KvEntityWriteSetVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    KvStreamCloseInternal(s, KI_TRUE, parent);
    KiStreamClose(parent, KI_TRUE);
    return status;
  };
  EXPECT_EQ(save_at_10(), 0u);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, d, kFirst, Make("a", kWood)), 0u);
  KtStatus written = 0;
  ASSERT_EQ(kv_sn_shader_set_private(d->shader, kScale, 1), 0u);
  ASSERT_EQ(kv_sn_shader_set_private(d->shader, 0, 1), 0u);
  EXPECT_EQ(save_at_10(), KI_STATUS_BAD_ARGUMENT) << "format 10 has no room for private state";
  const std::string bytes = LegacyBytes(owner, 0x7030000u, &written);  // format 23
  ASSERT_FALSE(KI_FAILED(written));
  KtEntity back = ReadLegacy(bytes);
  ASSERT_NE(back, nullptr);
  KtShaderDescriptor *r = Desc(back);
  EXPECT_EQ(Named(r), Named(d));
  EXPECT_TRUE(kv_sn_shader_is_private(r->shader, 0));
  EXPECT_TRUE(kv_sn_shader_is_private(r->shader, kScale));
  EXPECT_FALSE(kv_sn_shader_is_private(r->shader, kFirst));
  Discard(back);

  // A stream cut anywhere before its end marker, the descriptor's counts,
  // private words and the object's checksum included, is refused and
  // leaves no type data behind (the address sanitizer sees the rest); cut
  // in the marker, the entity's object is whole and reads back.
  constexpr size_t kEndMarker = 16;
  ASSERT_GT(bytes.size(), kEndMarker);
  const int alive = g_holders;
  for (size_t n = 0; n < bytes.size(); ++n) {
    if (!velum_test::SweepTakes(n, bytes.size())) continue;
    KtEntity cut = ReadLegacy(bytes.substr(0, n));
    EXPECT_EQ(cut != nullptr, n >= bytes.size() - kEndMarker) << n << " of " << bytes.size();
    Discard(cut);
    EXPECT_EQ(g_holders, alive) << "type data left by a cut at " << n;
  }
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
}


// ---- the shader-backed operations on the holder ----

constexpr KtNat32 kValue = KI_SHADER_ARG_QUERY_VALUE;
constexpr KtNat32 kOwnerUser = 7, kOtherUser = 9, kGroup = 3;

// Reads and writes of an argument by users with and without rights: the
// owner (read, write, private arguments), another user (read only, no
// private arguments), and the check skipped with KV_SN_SB_NO_RIGHTS.
TEST_F(DescriptorTest, ArgumentRights) {
  KtEntity owner = Make("owner", kHolder);
  KtShaderDescriptor *d = Desc(owner);
  ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
  KtData who = kv_cell_nat32(kOwnerUser), group = kv_cell_nat32(kGroup);
  ASSERT_EQ(kv_sn_entity_set_variable(owner, KI_ENTITY_VAR_OWNER, &who), 0u);
  ASSERT_EQ(kv_sn_entity_set_variable(owner, KI_ENTITY_VAR_GROUP, &group), 0u);
  KtData rights = kv_cell_word(KI_TYPE_BITFIELD, 0x47);  // the owner all, everybody read
  ASSERT_EQ(kv_sn_entity_set_variable(owner, KI_ENTITY_VAR_FLAGS, &rights), 0u);
  enum Op { kRead, kWrite };
  const struct Case {
    const char *what;
    KtNat32 user;
    bool private_arg;
    Op op;
    KtNat32 flags;
    KtStatus status;
  } cases[] = {
      {"owner reads", kOwnerUser, false, kRead, 0, 0},
      {"owner writes", kOwnerUser, false, kWrite, 0, 0},
      {"owner reads a private argument", kOwnerUser, true, kRead, 0, 0},
      {"owner writes a private argument", kOwnerUser, true, kWrite, 0, 0},
      {"other reads", kOtherUser, false, kRead, 0, 0},
      {"other writes", kOtherUser, false, kWrite, 0, KI_STATUS_ACCESS_DENIED},
      {"other's write probe", kOtherUser, false, kWrite, KV_SN_SB_PROBE, KI_STATUS_FAIL},
      {"other's read probe", kOtherUser, false, kRead, KV_SN_SB_PROBE, 0},
      {"other reads a private argument", kOtherUser, true, kRead, 0, KI_STATUS_ACCESS_DENIED},
      {"other's read probe of a private argument", kOtherUser, true, kRead, KV_SN_SB_PROBE, KI_STATUS_FAIL},
      {"other writes without the check", kOtherUser, true, kWrite, KV_SN_SB_NO_RIGHTS, 0},
  };
  float next = 2;
  for (const Case &c : cases) {
    ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
    ASSERT_EQ(kv_sn_shader_set_private(d->shader, kScale, c.private_arg ? 1 : 0), 0u);
    ASSERT_EQ(kv_sn_entity_set_identity(c.user, kGroup + 1), 0u);
    const float before = Scale(d->shader);
    KtData v = Float(next);
    const KtStatus s = c.op == kRead ? kv_sn_shader_entity_get_attrib(owner, d, kScale, kValue, c.flags, &v)
                                     : kv_sn_shader_entity_set_attrib(owner, d, kScale, kValue, c.flags, &v);
    EXPECT_EQ(s, c.status) << c.what;
    const bool wrote = c.op == kWrite && s == 0 && !(c.flags & KV_SN_SB_PROBE);
    EXPECT_EQ(Scale(d->shader), wrote ? next : before) << c.what;
    if (c.op == kRead && s == 0 && !(c.flags & KV_SN_SB_PROBE)) {
      EXPECT_EQ(v.value.f32, before) << c.what;
    }
    next += 1;
  }
  // Making an argument private needs the right to private arguments.
  ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
  ASSERT_EQ(kv_sn_shader_set_private(d->shader, kScale, 0), 0u);
  KtData seal = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KV_SN_ARG_COMBINED_SEALED);
  ASSERT_EQ(kv_sn_entity_set_identity(kOtherUser, kGroup + 1), 0u);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(owner, d, kScale, KI_SHADER_ARG_QUERY_FLAGS, KV_SN_SB_NO_RIGHTS, &seal),
            KI_STATUS_ACCESS_DENIED);
  EXPECT_FALSE(kv_sn_shader_is_private(d->shader, kScale));
  ASSERT_EQ(kv_sn_entity_set_identity(kOwnerUser, kGroup), 0u);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(owner, d, kScale, KI_SHADER_ARG_QUERY_FLAGS, 0, &seal), 0u);
  EXPECT_TRUE(kv_sn_shader_is_private(d->shader, kScale));
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(owner, d, kScale, KI_SHADER_ARG_QUERY_FLAGS, 0, &seal), kUnchanged);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));  // as its owner
  ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
}

// Entity-valued arguments through set attribute: the entity itself when it
// has no parent, a copy when another entity holds it, nothing new for the
// entity already held, and null detaches.
TEST_F(DescriptorTest, EntityValuedArguments) {
  KtEntity owner = Make("owner", kHolder), elsewhere = Make("elsewhere", kHolder);
  KtEntity free_child = Make("first", kWood), held = Make("second", kWood);
  KtShaderDescriptor *d = Desc(owner);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(elsewhere, Desc(elsewhere), kSecond, held), 0u);
  KtData v = Pointer(free_child, KI_TYPE_SHADER);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(owner, d, kFirst, kValue, 0, &v), 0u);
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(d, kFirst), free_child);
  EXPECT_EQ(kv_sn_entity_get_parent(free_child), owner);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(owner, d, kFirst, kValue, 0, &v), kUnchanged) << "already held";
  v = Pointer(held, KI_TYPE_SHADER);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(owner, d, kSecond, kValue, 0, &v), 0u);
  KtEntity copy = kv_sn_shader_desc_get_entity_arg(d, kSecond);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, held) << "another parent's child is copied";
  EXPECT_EQ(kv_sn_entity_get_parent(copy), owner);
  EXPECT_EQ(kv_sn_entity_get_parent(held), elsewhere);
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(Desc(elsewhere), kSecond), held);
  KtData got{};
  ASSERT_EQ(kv_sn_shader_entity_get_attrib(owner, d, kSecond, kValue, 0, &got), 0u);
  EXPECT_EQ(got.type, KtNat32(KI_TYPE_SHADER));
  EXPECT_EQ(got.value.ptr, copy);
  v = Pointer(nullptr, KI_TYPE_SHADER);
  EXPECT_FALSE(KI_FAILED(kv_sn_shader_entity_set_attrib(owner, d, kSecond, kValue, 0, &v)));
  EXPECT_EQ(kv_sn_shader_desc_get_entity_arg(d, kSecond), nullptr);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(owner, d, kSecond, kValue, 0, &v), 0u) << "no node: nothing to detach";
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(elsewhere)));
}

// A new file name asks whether its image follows (notification 306); an
// answer of 2 clears the image, any other leaves it. The question is only
// asked through the argument action, which moves companions.
TEST_F(DescriptorTest, CompanionQuestion) {
  KtEntity e = Make("texture", kTex);
  KtShaderDescriptor *d = Desc(e);
  int token = 0;
  const struct Case {
    const char *what;
    KtNat32 answer;
    bool through_action;
    int questions;
    bool image_kept;
  } cases[] = {
      {"plain set: no question", 2, false, 0, true},
      {"the handler declines", KI_NOTIFY_NOTED, true, 1, true},
      {"the handler agrees", 2, true, 1, false},
  };
  for (const Case &c : cases) {
    KtData image = Pointer(&token);
    ASSERT_FALSE(KI_FAILED(kv_sn_shader_set_arg(d->shader, kImage, 0, &image)));
    g_companion_questions = 0;
    g_companion_answer = c.answer;
    KtData name = velum_test::Text(c.what);
    const KtStatus s = c.through_action ? KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, kFileName, &name)
                                        : kv_sn_shader_entity_set_attrib(e, d, kFileName, kValue, 0, &name);
    EXPECT_EQ(s, 0u) << c.what;
    EXPECT_STREQ(velum_test::Arg(d->shader, "file name").value.str, c.what);
    EXPECT_EQ(g_companion_questions, c.questions) << c.what;
    EXPECT_EQ(velum_test::Arg(d->shader, "image").value.ptr, c.image_kept ? &token : nullptr) << c.what;
  }
  // The file name back at its default: nothing to ask, the image stays.
  KtData image = Pointer(&token), fallback{};
  ASSERT_FALSE(KI_FAILED(kv_sn_shader_set_arg(d->shader, kImage, 0, &image)));
  ASSERT_EQ(KiParameterEnquire(KiShaderArgFindFromName(KiShaderGetShaderPrototype(d->shader), "file name"),
                               KI_PARAM_ITEM_DEFAULT, &fallback),
            0u);
  g_companion_questions = 0;
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, kFileName, &fallback), 0u);
  EXPECT_EQ(g_companion_questions, 0);
  EXPECT_EQ(velum_test::Arg(d->shader, "image").value.ptr, &token);
  // The companion already at its proposed value: nothing to ask.
  KtData none = Pointer(nullptr);
  ASSERT_FALSE(KI_FAILED(kv_sn_shader_set_arg(d->shader, kImage, 0, &none)));
  g_companion_questions = 0;
  KtData name = velum_test::Text("again");
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, kFileName, &name), 0u);
  EXPECT_EQ(g_companion_questions, 0);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(e)));
}

// Embedding: nothing to do without an "image" argument, an image already
// there with flag 0x2 stays, a private image needs flag 0x4, an empty or
// unreadable file name is refused and changes nothing.
TEST_F(DescriptorTest, EmbedTexture) {
  KtEntity plain = Make("plain", kHolder), e = Make("texture", kTex);
  KtShaderDescriptor *d = Desc(e);
  EXPECT_EQ(kv_sn_shader_entity_embed_texture(plain, Desc(plain), 0), 0u) << "no image argument";
  EXPECT_EQ(kv_sn_shader_entity_embed_texture(e, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_shader_entity_embed_texture(e, d, 0), KI_STATUS_BAD_ARGUMENT) << "empty file name";
  const std::string missing = folder_ / "missing.tif";
  KtData name = velum_test::Text(missing.c_str());
  ASSERT_FALSE(KI_FAILED(kv_sn_shader_set_arg(d->shader, kFileName, 0, &name)));
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_EMBED_TEXTURE, 0u), KI_STATUS_BAD_ARGUMENT) << "no image read";
  EXPECT_EQ(velum_test::Arg(d->shader, "file name").value.str, missing) << "the name stays";
  EXPECT_EQ(velum_test::Arg(d->shader, "image").value.ptr, nullptr);
  int token = 0;
  KtData image = Pointer(&token);
  ASSERT_FALSE(KI_FAILED(kv_sn_shader_set_arg(d->shader, kImage, 0, &image)));
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_EMBED_TEXTURE, 0x2u), 0u) << "the image there is kept";
  EXPECT_EQ(velum_test::Arg(d->shader, "image").value.ptr, &token);
  ASSERT_EQ(kv_sn_shader_set_private(d->shader, kImage, 1), 0u);
  EXPECT_EQ(kv_sn_shader_entity_embed_texture(e, d, 0), 0u) << "a private image is left alone";
  EXPECT_EQ(kv_sn_shader_entity_embed_texture(e, d, 0x4 | 0x2), 0u);
  EXPECT_EQ(velum_test::Arg(d->shader, "image").value.ptr, &token);
  KtData none = Pointer(nullptr);
  ASSERT_FALSE(KI_FAILED(kv_sn_shader_set_arg(d->shader, kImage, 0, &none)));
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_EMBED_TEXTURE | KI_ENTITY_ID_PROBE, 0u), 0u) << "a probe does nothing";
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(e)));
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(plain)));
}

// Merging takes the other's values unless flag 0x8 keeps its own; an
// instance flag 0x2 on one side only decides; different shaders answer 2
// and change nothing.
TEST_F(DescriptorTest, Merge) {
  KtEntity mine = Make("mine", kHolder), theirs = Make("theirs", kHolder), wood = Make("wood", kWood);
  KtShaderDescriptor *d = Desc(mine), *od = Desc(theirs);
  auto set_scale = [](KtShaderDescriptor *x, float f) {
    KtData v = Float(f);
    ASSERT_FALSE(KI_FAILED(kv_sn_shader_set_arg(x->shader, kScale, 0, &v)));
  };
  const struct Case {
    const char *what;
    KtNat32 my_flags, their_flags, merge_flags;
    float result;
  } cases[] = {
      {"take theirs", 0, 0, 0, 5},
      {"keep mine", 0, 0, 0x8, 3},
      {"their 0x2 alone: taken although kept", 0, 0x2, 0x8, 5},
      {"my 0x2 alone: kept although taken", 0x2, 0, 0, 3},
  };
  for (const Case &c : cases) {
    set_scale(d, 3);
    set_scale(od, 5);
    ASSERT_EQ(kv_sn_shader_set_arg_flags(d->shader, kScale, c.my_flags), 0u);
    ASSERT_EQ(kv_sn_shader_set_arg_flags(od->shader, kScale, c.their_flags), 0u);
    EXPECT_FALSE(KI_FAILED(kv_sn_shader_entity_merge(mine, d, theirs, od, nullptr, c.merge_flags))) << c.what;
    EXPECT_EQ(Scale(d->shader), c.result) << c.what;
    KtNat32 flags = 0;
    ASSERT_EQ(kv_sn_shader_get_arg_flags(d->shader, kScale, &flags), 0u);
    EXPECT_EQ(flags, c.result == 5 ? c.their_flags : c.my_flags) << c.what << ": flags follow a taken value";
  }
  set_scale(d, 3);
  EXPECT_EQ(kv_sn_shader_entity_merge(mine, d, wood, Desc(wood), nullptr, 0), KI_STATUS_FAIL);
  EXPECT_EQ(Scale(d->shader), 3.0f);
  EXPECT_EQ(kv_sn_shader_entity_merge(mine, d, theirs, nullptr, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  for (KtEntity e : {mine, theirs, wood}) EXPECT_FALSE(KI_FAILED(KiEntityDestroy(e)));
}

// The dispatcher: argument get and set, attribute set, capability and
// execute, the probe and the refusals.
TEST_F(DescriptorTest, Actions) {
  KtEntity e = Make("owner", kHolder);
  KtShaderDescriptor *d = Desc(e);
  KtData v = Float(4);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, kScale, &v), 0u);
  EXPECT_EQ(Scale(d->shader), 4.0f);
  KtData got{};
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_GET, kScale, kValue, &got), 0u);
  EXPECT_EQ(got.value.f32, 4.0f);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_GET | KI_ENTITY_ID_PROBE, kScale, kValue, nullptr), 0u);
  KtData off = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KV_SN_ARG_OWN_DISABLED);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ATTRIBUTE_SET, kScale, KI_SHADER_ARG_QUERY_OWN_FLAGS, &off), 0u);
  KtNat32 own = 0;
  ASSERT_EQ(kv_sn_shader_get_arg_flags(d->shader, kScale, &own), 0u);
  EXPECT_TRUE(own & KV_SN_ARG_OWN_DISABLED);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(e, d, kScale, KI_SHADER_ARG_QUERY_OWN_FLAGS, 0, &off), kUnchanged);
  KtData read_only = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KV_SN_ARG_OWN_READ_ONLY), five = Float(5);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ATTRIBUTE_SET, kScale, KI_SHADER_ARG_QUERY_OWN_FLAGS, &read_only), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, kScale, &five), KI_STATUS_ACCESS_DENIED) << "read-only";
  EXPECT_EQ(Scale(d->shader), 4.0f);
  EXPECT_EQ(kv_sn_shader_entity_set_attrib(e, d, kScale, kValue, KV_SN_SB_NO_RIGHTS, &five), 0u) << "unchecked";
  EXPECT_EQ(Scale(d->shader), 5.0f);
  KtData bad = Float(1);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ATTRIBUTE_SET, kScale, KI_SHADER_ARG_QUERY_NAME, &bad),
            KI_STATUS_BAD_ARGUMENT) << "not a writable kind";
  KtBoolean has = 1;
  EXPECT_FALSE(KI_FAILED(KiEntityAction(e, KI_ENTITY_ACTION_HAS_CAPABILITY, 198u, &has)));
  EXPECT_EQ(has, 0u) << "the holder's entry lists no capability";
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_EXECUTE, 0u), KI_STATUS_BAD_ARGUMENT) << "only the render execute";
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_EXECUTE | KI_ENTITY_ID_PROBE, 0u), 0u);
  EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_EMBED_TEXTURE + 0x100u), KI_STATUS_BAD_ARGUMENT) << "an id nobody serves";
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(e)));
}


// After the entity wrote one argument the update copies that one alone;
// every other way the definition, its prototype or its children change
// makes the next update copy everything again, so the working shader ends
// up as the definition whichever way it changed.
TEST_F(DescriptorTest, TheUpdateCopiesOneWrittenArgumentUntilAnythingElseChanges) {
  auto update = [](KtEntity e) {
    KtNat32 state = 0;
    EXPECT_FALSE(KI_FAILED(kv_sn_shader_desc_update(Desc(e), &DataOf(e)->working, &state)));
  };
  auto write = [](KtEntity e, KtNat32 index, float value) {
    KtData v = Float(value);
    EXPECT_FALSE(KI_FAILED(KiEntityAction(e, KI_ENTITY_ACTION_ARGUMENT_SET, index, &v)));
  };
  KtEntity child = nullptr;
  const struct Case {
    const char *what;
    std::function<void(KtEntity)> change;
  } cases[] = {
      {"another argument through the action", [&](KtEntity e) { write(e, kFar, 7); }},
      {"the definition set directly", [&](KtEntity e) {
         const KtData v = Float(7);
         EXPECT_EQ(KiShaderSetArg(Desc(e)->shader, "far", &v), 0u);
       }},
      {"the argument's own flags", [&](KtEntity e) {
         KtData off = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KV_SN_ARG_OWN_DISABLED);
         EXPECT_EQ(KiEntityAction(e, KI_ENTITY_ACTION_ATTRIBUTE_SET, kFar, KI_SHADER_ARG_QUERY_OWN_FLAGS, &off), 0u);
       }},
      {"a revert", [&](KtEntity e) {
         KtShaderDescriptor *d = Desc(e);
         const KtData v = Float(7);
         ASSERT_EQ(KiShaderSetArg(d->shader, "far", &v), 0u);
         ASSERT_EQ(kv_sn_shader_desc_set_state(e, d, KI_SHADER_DESC_BEGIN), kUnchanged);
         write(e, kFar, 1);
         update(e);  // far 1 in the working shader, then back to 7
         ASSERT_EQ(kv_sn_shader_desc_set_state(e, d, KI_SHADER_DESC_REVERT), 0u);
       }},
      {"a child attached and detached", [&](KtEntity e) {
         child = Make("first", kWood);
         update(child);
         ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(e, Desc(e), kPairChild, child), 0u);
         update(e);  // the working shader holds the child's
         ASSERT_EQ(velum_test::Arg(DataOf(e)->working, "first").value.ptr, DataOf(child)->working);
         ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(e, Desc(e), 0, child), 0u);
       }},
  };
  for (const Case &c : cases) {
    child = nullptr;
    KtEntity e = Make("pair", kPair);
    update(e);
    write(e, kNear, 2);
    EXPECT_EQ(Desc(e)->change.argument, kNear) << c.what << ": only the written argument goes";
    update(e);
    ASSERT_EQ(velum_test::Arg(DataOf(e)->working, "near").value.f32, 2.0f) << c.what;
    c.change(e);
    write(e, kNear, 3);
    update(e);
    KtShader definition = Desc(e)->shader, working = DataOf(e)->working;
    for (const char *name : {"near", "far", "first"}) {
      KtData mine = velum_test::Arg(definition, name), theirs = velum_test::Arg(working, name);
      KtBoolean equal = 0;
      EXPECT_EQ(KiDataCompare(&mine, &theirs, &equal), 0u);
      EXPECT_TRUE(equal) << c.what << ": " << name;
      KtNat32 a = 0, b = 0;
      EXPECT_EQ(KiShaderGetArgFlags(definition, name, &a) | KiShaderGetArgFlags(working, name, &b), 0u);
      EXPECT_EQ(a, b) << c.what << ": " << name << "'s flags";
    }
    EXPECT_FALSE(KI_FAILED(KiEntityDestroy(e)));
    if (child) {
      EXPECT_FALSE(KI_FAILED(KiEntityDestroy(child)));
    }
  }
}

// An update that finds neither shader moved since the last one copies
// nothing; a change made straight to either shader afterwards, with no
// entity write, is still copied by the next update.
TEST_F(DescriptorTest, AnUpdateAfterNothingMovedStillMeetsChangesToEitherShader) {
  auto update = [](KtEntity e) {
    KtNat32 state = 0;
    EXPECT_FALSE(KI_FAILED(kv_sn_shader_desc_update(Desc(e), &DataOf(e)->working, &state)));
  };
  auto alike = [](KtEntity e, const char *what) {
    KtShader definition = Desc(e)->shader, working = DataOf(e)->working;
    for (const char *name : {"near", "far"}) {
      KtData mine = velum_test::Arg(definition, name), theirs = velum_test::Arg(working, name);
      KtBoolean equal = 0;
      EXPECT_EQ(KiDataCompare(&mine, &theirs, &equal), 0u);
      EXPECT_TRUE(equal) << what << ": " << name;
      KtNat32 a = 0, b = 0;
      EXPECT_EQ(KiShaderGetArgFlags(definition, name, &a) | KiShaderGetArgFlags(working, name, &b), 0u);
      EXPECT_EQ(a, b) << what << ": " << name << "'s flags";
    }
  };
  const struct Case {
    const char *what;
    std::function<void(KtEntity)> change;
  } cases[] = {
      {"the definition's value", [](KtEntity e) {
         const KtData v = Float(7);
         EXPECT_EQ(KiShaderSetArg(Desc(e)->shader, "far", &v), 0u);
       }},
      {"the working shader's value", [](KtEntity e) {
         const KtData v = Float(9);
         EXPECT_EQ(KiShaderSetArg(DataOf(e)->working, "near", &v), 0u);
       }},
      {"the definition's flags", [](KtEntity e) {
         KtNat32 flags = 0;
         EXPECT_EQ(KiShaderGetArgFlags(Desc(e)->shader, "far", &flags), 0u);
         EXPECT_EQ(KiShaderSetArgFlags(Desc(e)->shader, "far", flags ^ 0x10000u), 0u);
       }},
  };
  for (const Case &c : cases) {
    KtEntity e = Make("pair", kPair);
    update(e);
    update(e);  // nothing moved
    alike(e, "before");
    c.change(e);
    update(e);
    alike(e, c.what);
    update(e);
    alike(e, c.what);
    EXPECT_FALSE(KI_FAILED(KiEntityDestroy(e)));
  }
}

// Damaged argument indices and counts, in the descriptor's stream form and
// in the XML archive: the read fails and leaves nothing behind.
TEST_F(DescriptorTest, BadIndicesAndCountsFailCleanly) {
  KtEntity owner = Make("owner", kHolder);
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, Desc(owner), kFirst, Make("a", kWood)), 0u);
  // The descriptor's own stream form, written to memory.
  std::string bytes;
  {
    _KtStream *parent = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
    _KtStream *s = parent ? KvStreamCreateInternal(nullptr, 0, parent) : nullptr;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(KvStreamSetCryptoScheme(s, KI_FALSE), 0u);  // plain words, to damage them
    ASSERT_FALSE(KI_FAILED(kv_sn_shader_desc_save(Desc(owner), s)));
    bytes.assign(static_cast<const char *>(KvStreamMemoryStart(s)), KvStreamLength(s));
    KvStreamCloseInternal(s, KI_TRUE, parent);
    KiStreamClose(parent, KI_TRUE);
  }
  auto restore = [](std::string data, KtShaderDescriptor **out) {
    // A top-level stream to nest in: an empty one's preamble, read back.
    std::string top;
    if (_KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE)) {
      top.assign(static_cast<const char *>(KvStreamMemoryStart(w)), KvStreamLength(w));
      KiStreamClose(w, KI_TRUE);
    }
    _KtStream *parent = KiStreamOpenMemory(top.data(), KtNat32(top.size()), KI_STREAM_READ);
    _KtStream *s = parent ? KvStreamCreateInternal(data.data(), KtNat32(data.size()), parent) : nullptr;
    EXPECT_NE(s, nullptr);
    if (!s) return KtStatus(KI_STATUS_FAIL);
    KvStreamSetCryptoScheme(s, KI_FALSE);
    const KtStatus status = kv_sn_shader_desc_restore(nullptr, s, out);
    KvStreamCloseInternal(s, KI_FALSE, parent);
    KiStreamClose(parent, KI_FALSE);
    return status;
  };
  KtShaderDescriptor *good = nullptr;
  ASSERT_FALSE(KI_FAILED(restore(bytes, &good)));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(Named(good).size(), 1u);
  kv_sn_shader_desc_destroy(good, 0);
  // The argument count (1) and the first index, two tagged big-endian words.
  const std::string pair("\0\0\0\x02\0\0\0\x01\0\0\0\x02\0\0\0\x65", 16);
  const size_t at = bytes.find(pair);
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(bytes.find(pair, at + 1), std::string::npos) << "one place only";
  const int alive = g_holders;
  const struct Case {
    const char *what;
    size_t offset;
    KtNat32 word;
  } cases[] = {
      {"an index of another entry", 12, kWood},
      {"index 0", 12, 0},
      {"an index past the table", 12, 0xFFFFFu},
      {"a count past the stream", 4, 0x7FFFFFFFu},
      {"one argument more", 4, 2},
  };
  for (const Case &c : cases) {
    std::string damaged = bytes;
    for (int b = 0; b < 4; ++b) damaged[at + c.offset + b] = char(c.word >> (24 - 8 * b));
    KtShaderDescriptor *back = nullptr;
    EXPECT_TRUE(KI_FAILED(restore(damaged, &back))) << c.what;
    EXPECT_EQ(back, nullptr) << c.what;
    EXPECT_EQ(g_holders, alive) << c.what << ": type data left behind";
  }
  // The XML form: an index that names no argument of the entry drops that
  // argument with its entity, and the read fails.
  ASSERT_EQ(kv_sn_shader_desc_set_entity_arg(owner, Desc(owner), kSecond, Make("b", kWood)), 0u);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  std::string xml = WriteBytes(owner);
  const std::string from = "arg_index=\"101\"";
  const size_t where = xml.find(from);
  ASSERT_NE(where, std::string::npos);
  xml.replace(where, from.size(), "arg_index=\"110\"");
  KtEntity back = ReadArchive(xml, true);
  EXPECT_EQ(back, nullptr) << "the read reports the dropped argument";
  Discard(back);
  EXPECT_FALSE(KI_FAILED(KiEntityDestroy(owner)));
  EXPECT_EQ(g_holders, 0) << "nothing read is left over";
}

}  // namespace
