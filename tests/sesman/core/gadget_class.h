// A user entity class for the entity-semantics tests: "gadget" entities
// hold a position, a target, an integer, a double and a pointer as their
// own variables, record the arguments of their actions and the calls of
// their update, and answer with the replies the test sets; "box" entities
// hold children. The fixture starts the engine and the session manager,
// installs a notification recorder and places entities under "$Root".
#ifndef VELUM_TEST_SESMAN_GADGET_CLASS_H
#define VELUM_TEST_SESMAN_GADGET_CLASS_H

#include <algorithm>
#include <cstdarg>
#include <deque>
#include <list>
#include <vector>

#include "ki/entity_variables.h"
#include "notify_recorder.h"
#include "sesman/core/tree.h"
#include "sesman/views/views_private.h"
#include "sesman_fixture.h"
#include "system/kit/cells.h"

namespace velum_test {

struct Gadget {
  double position[3] = {0, 0, 0};
  double target[3] = {0, 0, 1};
  bool has_target = true;
  KtInt32 number = 0;
  double real = 0;
  void *pointer = nullptr;
  // Update: flags reported and calls seen.
  KtNat32 update_reply = KI_ENTITY_UPDATE_DONE;
  int updates = 0;
  KtNat32 holds_in_update = 0;  // the render queue's holds the last update saw
  // Actions: reply, and what the last one carried.
  KtStatus action_reply = 0;
  KtNat32 last_action = 0;
  double got_real = 0;
  void *got_pointer = nullptr;
  KtInt32 got_number = 0;
  KtStatus purge_reply = 0;
};

struct GadgetClass {
  static KtEntityClassRecord *&Record() {
    static KtEntityClassRecord *record = nullptr;
    return record;
  }
  static KtNat32 Type() { return kv_sn_entity_class_get_type(Record()); }
  static KtNat32 Id(KtNat32 number) { return (Type() << KI_ENTITY_ID_TYPE_SHIFT) | number; }
  static KtEntity &Default() {
    static KtEntity entity = nullptr;
    return entity;
  }

  static KtStatus GetVar(KtEntity, void *data, KtNat32 id, KtData *cell) {
    auto *g = static_cast<Gadget *>(data);
    const KtNat32 key = id & ~(KI_ENTITY_ID_MODIFIERS | KI_ENTITY_ID_FLAG_OPERATION);
    const bool probe = id & KI_ENTITY_ID_PROBE;
    KtData v{};
    if (key == KI_ENTITY_VAR_POSITION) v = Point(KI_TYPE_DOUBLE_POINT, g->position);
    else if (key == KI_ENTITY_VAR_TARGET && g->has_target) v = Point(KI_TYPE_DOUBLE_POINT, g->target);
    else if (key == Id(0x8001)) v = kv_cell_int32(g->number);
    else if (key == Id(0x8002)) v = kv_cell_double(g->real);
    else if (key == Id(0x8003)) v = kv_cell_pointer(KI_TYPE_GENERIC_PTR, g->pointer);
    else if (key == Id(0x8004)) v = kv_cell_word(KI_TYPE_BITFIELD, KtNat32(g->number));
    else return KI_STATUS_FAIL;
    if (!probe && cell) *cell = v;
    return 0;
  }
  static KtStatus SetVar(KtEntity, void *data, KtNat32 id, KtData *cell) {
    auto *g = static_cast<Gadget *>(data);
    const KtNat32 key = id & ~(KI_ENTITY_ID_MODIFIERS | KI_ENTITY_ID_FLAG_OPERATION);
    const bool probe = id & KI_ENTITY_ID_PROBE;
    KtNat32 expected = 0;
    if (key == KI_ENTITY_VAR_POSITION || (key == KI_ENTITY_VAR_TARGET && g->has_target)) expected = KI_TYPE_DOUBLE_POINT;
    else if (key == Id(0x8001)) expected = KI_TYPE_INT32;
    else if (key == Id(0x8002)) expected = KI_TYPE_DOUBLE;
    else if (key == Id(0x8003)) expected = KI_TYPE_GENERIC_PTR;
    else if (key == Id(0x8004)) expected = KI_TYPE_BITFIELD;
    else return KI_STATUS_FAIL;
    if (probe) return 0;
    if (!cell || cell->type != expected) return KI_STATUS_BAD_ARGUMENT;
    if (key == KI_ENTITY_VAR_POSITION) Copy(g->position, cell);
    else if (key == KI_ENTITY_VAR_TARGET) Copy(g->target, cell);
    else if (key == Id(0x8001) || key == Id(0x8004)) g->number = cell->value.i32;
    else if (key == Id(0x8002)) g->real = cell->value.f64;
    else g->pointer = cell->value.ptr;
    return 0;
  }
  // Id(0x8001): a double, a pointer and an integer; the enable action is
  // served too.
  static KtStatus Action(KtEntity, void *data, KtNat32 action, va_list args) {
    auto *g = static_cast<Gadget *>(data);
    const KtNat32 key = action & ~KI_ENTITY_ID_MODIFIERS;
    const bool probe = action & KI_ENTITY_ID_PROBE;
    if (key == KI_ENTITY_ACTION_ENABLE) return 0;
    if (key != Id(0x8001) && key != Id(0x0001)) return KI_STATUS_FAIL;
    if (probe) return 0;
    g->last_action = action;
    g->got_real = va_arg(args, double);
    g->got_pointer = va_arg(args, void *);
    g->got_number = va_arg(args, KtInt32);
    return g->action_reply;
  }
  static KtStatus Update(KtEntity, void *data, KtInt32, KtNat32 *flags) {
    auto *g = static_cast<Gadget *>(data);
    ++g->updates;
    g->holds_in_update = kv_sn_render_queue_holds();
    *flags = g->update_reply;
    return 0;
  }
  static KtStatus Purge(KtEntity, void *data, KtNat32) { return static_cast<Gadget *>(data)->purge_reply; }
  static KtEntity DefaultEntity() { return Default(); }

  static KtData Point(KtNat32 type, const double *d) {
    KtData c = kv_cell(type);
    for (int k = 0; k < 3; ++k) c.value.d[k] = d[k];
    return c;
  }
  static void Copy(double *d, const KtData *c) {
    for (int k = 0; k < 3; ++k) d[k] = c->value.d[k];
  }

  static void Install(bool with_update) {
    KtEntityClassRecord *c = kv_sn_entity_class_create("gadget", 0);
    Record() = c;
    Default() = nullptr;
    auto set = [c](KtNat32 slot, auto f) { kv_sn_entity_class_set_callback(c, slot, reinterpret_cast<void *>(f)); };
    set(KI_ENTITY_CALLBACK_GET_VAR, &GetVar);
    set(KI_ENTITY_CALLBACK_SET_VAR, &SetVar);
    set(KI_ENTITY_CALLBACK_ACTION, &Action);
    set(KI_ENTITY_CALLBACK_PURGE, &Purge);
    set(KI_ENTITY_CALLBACK_DEFAULT, &DefaultEntity);
    if (with_update) set(KI_ENTITY_CALLBACK_UPDATE, &Update);
  }
};

// "box" entities keep their children in order and answer a child's request
// for a private item (action 0x800c) by giving it its own copy of the
// gadget it shares; the copies belong to the box.
struct Box {
  std::vector<KtEntity> children;
  std::list<Gadget> privates;
  KtEntity asked = nullptr;  // the child that asked last
  bool copies = true;        // false: answers 0 and leaves the item shared
};

struct BoxClass {
  static KtEntityClassRecord *&Record() {
    static KtEntityClassRecord *record = nullptr;
    return record;
  }
  static KtInt32 Expand(KtEntity, void *data, KtNat32, KtNat32 flags, KtEntityRef *list) {
    KtInt32 n = 0;
    const auto &c = static_cast<Box *>(data)->children;
    for (auto it = c.rbegin(); it != c.rend(); ++it) kv_sn_entity_expand_prepend(list, *it, nullptr, flags, &n);
    return n;
  }
  static KtStatus Exchange(KtEntity self, void *data, KtEntity child, KtEntity, KtNat32 mode) {
    auto &c = static_cast<Box *>(data)->children;
    const auto at = std::find(c.begin(), c.end(), child);
    if (mode & KI_ENTITY_EXCHANGE_REMOVE) {
      if (at == c.end()) return KI_STATUS_BAD_ARGUMENT;
      c.erase(at);
      child->parent = nullptr;
      return 0;
    }
    if (at != c.end() || child->parent) return KI_STATUS_BAD_ARGUMENT;
    c.push_back(child);
    child->parent = self;
    return 0;
  }
  static KtStatus Action(KtEntity, void *data, KtNat32 action, va_list args) {
    auto *b = static_cast<Box *>(data);
    if ((action & ~KI_ENTITY_ID_MODIFIERS) != KI_ENTITY_ACTION_INHERITED) return KI_STATUS_FAIL;
    if (action & KI_ENTITY_ID_PROBE) return 0;
    b->asked = va_arg(args, KtEntity);
    if (!b->copies) return 0;
    void *shared = nullptr;
    if (kv_sn_entity_get_data(b->asked, &shared) != 0 || !shared) return KI_STATUS_BAD_ARGUMENT;
    b->privates.push_back(*static_cast<Gadget *>(shared));
    const KtStatus s = kv_sn_entity_set_type_and_data(b->asked, GadgetClass::Type(), &b->privates.back());
    if (KI_FAILED(s)) return s;
    return kv_sn_entity_action_call(b->asked, KI_ENTITY_ACTION_INHERITED, nullptr, KtNat32{0});
  }
  static void Install() {
    KtEntityClassRecord *c = kv_sn_entity_class_create("box", 0);
    Record() = c;
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_EXPAND, reinterpret_cast<void *>(&Expand));
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_EXCHANGE, reinterpret_cast<void *>(&Exchange));
    kv_sn_entity_class_set_callback(c, KI_ENTITY_CALLBACK_ACTION, reinterpret_cast<void *>(&Action));
  }
};

class GadgetTest : public SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    kv_sn_entity_set_identity(0, 0);  // these cases work as user 0, not the start-up guest
    recorder.Install();
    GadgetClass::Install(true);
    ASSERT_NE(GadgetClass::Record(), nullptr);
    BoxClass::Install();
    root = kv_sn_entity_get_root();
    ASSERT_NE(root, nullptr);
  }
  // A gadget placed under parent (the root when null).
  KtEntity Make(const char *name, Gadget *data, KtEntity parent = nullptr) {
    KtEntity e = kv_sn_entity_create(name, GadgetClass::Record(), data);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(kv_sn_entity_place(parent ? parent : root, e), 0u);
    return e;
  }
  // A box placed under parent (the root when null); the fixture keeps its
  // record past the tree's shut-down, which lists its children.
  KtEntity MakeBox(const char *name, KtEntity parent = nullptr) {
    KtEntity e = kv_sn_entity_create(name, BoxClass::Record(), &boxes.emplace_back());
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(kv_sn_entity_place(parent ? parent : root, e), 0u);
    return e;
  }
  // The entity's item flags after clearing the update's marks.
  static KtNat32 Flags(KtEntity e) { return kv_sn_entity_get_item_flags(e); }
  size_t Count(KtNat32 notification_class, KtNat32 message) const {
    size_t n = 0;
    for (const Notice &s : recorder.seen) n += s.notification_class == notification_class && s.message == message;
    return n;
  }
  std::deque<Box> boxes;  // alive past the fixture's tear-down
  NotifyRecorder recorder;
  KtEntity root = nullptr;
};

}  // namespace velum_test

#endif
