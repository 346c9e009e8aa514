// A fixture for the tests that list, find and reshape entity trees: the
// session manager in service, a notification recorder, a "leaf" class
// whose type data counts its destruction, and helpers that build
// directories and leaves and read a list back as names.
#ifndef VELUM_TEST_SESMAN_TREE_FIXTURE_H
#define VELUM_TEST_SESMAN_TREE_FIXTURE_H

#include <deque>
#include <string>
#include <vector>

#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/sesman_strings.h"
#include "notify_recorder.h"
#include "sesman/core/tree.h"
#include "sesman_fixture.h"

namespace velum_test {

struct Leaf {
  int destroyed = 0;
};

class TreeTest : public SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    kv_sn_entity_set_identity(0, 0);  // these cases work as user 0, not the start-up guest
    recorder.Install();
    leaf_class = kv_sn_entity_class_create("leaf", 0);
    ASSERT_NE(leaf_class, nullptr);
    kv_sn_entity_class_set_callback(leaf_class, KI_ENTITY_CALLBACK_DESTROY, reinterpret_cast<void *>(&DestroyLeaf));
    root = kv_sn_entity_get_root();
    ASSERT_NE(root, nullptr);
  }
  static KtStatus DestroyLeaf(KtEntity, void *data, KtNat32) {
    ++static_cast<Leaf *>(data)->destroyed;
    return 0;
  }
  // Appends child to parent's children (the name made unique).
  static void Place(KtEntity parent, KtEntity child) {
    ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_AFTER), 0u);
  }
  KtEntity Dir(const char *name, KtEntity parent) {
    KtEntity d = KiEntityCreateDirectory(name, 0);
    EXPECT_NE(d, nullptr);
    if (parent) Place(parent, d);
    return d;
  }
  KtEntity MakeLeaf(const char *name, KtEntity parent) {
    KtEntity e = kv_sn_entity_create(name, leaf_class, &leaves.emplace_back());
    EXPECT_NE(e, nullptr);
    if (parent) Place(parent, e);
    return e;
  }
  static std::string Name(KtEntity e) {
    char text[KI_SESMAN_NAME_BUFFER];
    return kv_sn_entity_get_name(e, text, sizeof text) == 0 ? text : "?";
  }
  // The names of a list, freeing it.
  static std::vector<std::string> Names(KtEntityRef list) {
    std::vector<std::string> out;
    for (KtEntityRef r = list; r; r = r->next) out.push_back(Name(r->entity));
    kv_sn_entity_ref_destroy(list);
    return out;
  }
  std::vector<std::string> Children(KtEntity e, KtNat32 flags = 0) {
    KtEntityRef list = nullptr;
    KiEntityGetChildren(e, nullptr, flags, &list);
    return Names(list);
  }
  size_t Count(KtNat32 message) const {
    size_t n = 0;
    for (const Notice &s : recorder.seen) n += s.message == message;
    return n;
  }
  KtEntityClassRecord *leaf_class = nullptr;
  std::deque<Leaf> leaves;
  NotifyRecorder recorder;
  KtEntity root = nullptr;
};

using NameList = std::vector<std::string>;

}  // namespace velum_test

#endif
