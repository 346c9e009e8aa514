// Copying, placing, moving, assigning and destroying entities through the
// public interface: the exchange's refusals leave the tree as it was, a
// class that refuses an add rolls a move back (and an old parent that
// refuses too leaves the entity without a parent, not claiming one), and
// destroying takes children, links, header-only handles and rights into
// account with the notices around it.
#include <algorithm>

#include "ki/control.h"
#include "ki/sesman_ids.h"
#include "system/kit/cells.h"
#include "tree_fixture.h"

namespace velum_test {
namespace {

// A parent class whose answers the test sets: it keeps its children in
// order and can refuse real adds and the give-back after a failed move.
struct Shelf {
  std::vector<KtEntity> children;
  bool refuse_add = false;
  bool refuse_back = false;
};

KtInt32 ShelfExpand(KtEntity, void *data, KtNat32, KtNat32 flags, KtEntityRef *list) {
  KtInt32 n = 0;
  const auto &c = static_cast<Shelf *>(data)->children;
  for (auto it = c.rbegin(); it != c.rend(); ++it) kv_sn_entity_expand_prepend(list, *it, nullptr, flags, &n);
  return n;
}

KtStatus ShelfExchange(KtEntity self, void *data, KtEntity child, KtEntity, KtNat32 mode) {
  auto *s = static_cast<Shelf *>(data);
  auto at = std::find(s->children.begin(), s->children.end(), child);
  if (mode & KI_ENTITY_EXCHANGE_PROBE) return 0;
  if (mode & KI_ENTITY_EXCHANGE_REMOVE) {
    if (at == s->children.end()) return KI_STATUS_BAD_ARGUMENT;
    s->children.erase(at);
    return 0;
  }
  const bool give_back = mode == (KI_ENTITY_EXCHANGE_ADD_ASKED | KI_ENTITY_EXCHANGE_BEFORE);
  if (give_back ? s->refuse_back : s->refuse_add) return KI_ENTITY_EXCHANGE_REFUSED;
  s->children.push_back(child);
  child->parent = self;
  return 0;
}

class CopyTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    shelf_class = kv_sn_entity_class_create("shelf", 0);
    ASSERT_NE(shelf_class, nullptr);
    kv_sn_entity_class_set_callback(shelf_class, KI_ENTITY_CALLBACK_EXPAND, reinterpret_cast<void *>(&ShelfExpand));
    kv_sn_entity_class_set_callback(shelf_class, KI_ENTITY_CALLBACK_EXCHANGE,
                                    reinterpret_cast<void *>(&ShelfExchange));
  }
  // The shelf's record outlives the test: the tree's shut-down lists it.
  KtEntity MakeShelf(const char *name, Shelf *&s) {
    s = &shelves.emplace_back();
    KtEntity e = kv_sn_entity_create(name, shelf_class, s);
    EXPECT_NE(e, nullptr);
    Place(root, e);
    return e;
  }
  KtEntityClassRecord *shelf_class = nullptr;
  std::deque<Shelf> shelves;
};

TEST_F(CopyTest, RefusedExchangesChangeNothing) {
  KtEntity a = Dir("a", root);
  KtEntity b = Dir("b", a);
  KtEntity c = Dir("c", b);
  KtEntity other = Dir("other", root);
  KtEntity loose = MakeLeaf("loose", nullptr);
  constexpr KtNat32 kMove = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  struct Case {
    const char *what;
    KtEntity entity, parent, neighbour;
    KtNat32 flags;
  } cases[] = {
      {"a directory under its own descendant", a, c, nullptr, kMove},
      {"a directory under itself", b, b, nullptr, kMove},
      {"a neighbour that is no child of the parent", c, other, b, kMove},
      {"an entity that has a parent, without taking it out", c, other, nullptr, KI_ENTITY_MOVE_ADD},
      {"taking out an entity without a parent", loose, nullptr, nullptr, KI_ENTITY_MOVE_TAKE_OUT},
      {"taking out with a parent given", c, other, nullptr, KI_ENTITY_MOVE_TAKE_OUT},
      {"a copy placed nowhere", c, nullptr, nullptr, KI_ENTITY_MOVE_COPY},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(KiEntitySetEntity(k.parent, k.entity, k.neighbour, k.flags), KI_STATUS_BAD_ARGUMENT) << k.what;
    EXPECT_EQ(kv_sn_entity_get_parent(a), root) << k.what;
    EXPECT_EQ(kv_sn_entity_get_parent(b), a) << k.what;
    EXPECT_EQ(kv_sn_entity_get_parent(c), b) << k.what;
    EXPECT_EQ(Children(b), (NameList{"c"})) << k.what;
    EXPECT_EQ(Children(other), NameList{}) << k.what;
  }
  EXPECT_EQ(KiEntityDestroy(loose), 0u);
}

// A parentless entity placed under itself or one of its descendants would
// close the parent ring: refused (a probe too), the tree left as it was. A
// session keeps what it is given in its repositories, so b lies below a
// and gamma below b without being their direct children.
TEST_F(CopyTest, PlacingAnEntityUnderItsOwnDescendantIsRefused) {
  KtEntity a = KiEntityCreateSession("alpha", nullptr);
  KtEntity b = KiEntityCreateSession("beta", nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  Place(a, b);
  KtEntity c = Dir("gamma", b);
  ASSERT_EQ(kv_sn_entity_get_ancestor(kv_sn_entity_get_parent(b), KI_ENTITY_TYPE_SESSION), a);
  ASSERT_EQ(kv_sn_entity_get_ancestor(kv_sn_entity_get_parent(c), KI_ENTITY_TYPE_SESSION), b);
  const KtEntity b_parent = kv_sn_entity_get_parent(b), c_parent = kv_sn_entity_get_parent(c);
  const NameList b_children = Children(b);
  // The probe comes first: a real add that is let through never returns.
  ASSERT_EQ(KiEntitySetEntity(b, a, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_PROBE), KI_STATUS_BAD_ARGUMENT);
  struct Case {
    const char *what;
    KtEntity parent;
    KtNat32 flags;
  } cases[] = {
      {"a session under the session inside it", b, KI_ENTITY_MOVE_ADD},
      {"a session under its grandchild", c, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_AFTER},
      {"a session under itself", a, KI_ENTITY_MOVE_ADD},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(KiEntitySetEntity(k.parent, a, nullptr, k.flags), KI_STATUS_BAD_ARGUMENT) << k.what;
    EXPECT_EQ(kv_sn_entity_get_parent(a), nullptr) << k.what;
    EXPECT_EQ(kv_sn_entity_get_parent(b), b_parent) << k.what;
    EXPECT_EQ(kv_sn_entity_get_parent(c), c_parent) << k.what;
    EXPECT_EQ(Children(b), b_children) << k.what;
    EXPECT_EQ(Children(c), NameList{}) << k.what;
  }
  // A copy is no cycle: it goes under the descendant. (Sessions are never
  // copied, so a directory holding one stands in.)
  KtEntity outer = Dir("outer", root), inner = Dir("inner", outer);
  EXPECT_EQ(KiEntitySetEntity(inner, outer, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_COPY), 0u);
  EXPECT_EQ(KiEntitySetEntity(c, a, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_COPY), KI_STATUS_BAD_ARGUMENT);
  KtEntityRef copies = nullptr;
  ASSERT_FALSE(KI_FAILED(KiEntityGetChildren(inner, nullptr, 0, &copies)));
  ASSERT_NE(copies, nullptr);
  EXPECT_EQ(copies->next, nullptr);
  // The copy holds what it copied: gone first, it leaves no ring of
  // items that nothing outside reaches.
  EXPECT_EQ(KiEntityDestroy(copies->entity), 0u);
  kv_sn_entity_ref_destroy(copies);
  EXPECT_EQ(KiEntityDestroy(outer), 0u);
  EXPECT_EQ(KiEntityDestroy(a), 0u);
}

TEST_F(CopyTest, MovesReordersAndTakesOut) {
  KtEntity from = Dir("from", root), to = Dir("to", root);
  KtEntity x = MakeLeaf("x", from);
  MakeLeaf("y", from);
  KtEntity z = MakeLeaf("z", from);
  EXPECT_EQ(KiEntitySetEntity(nullptr, z, x, KI_ENTITY_MOVE_REORDER), 0u);  // before x
  EXPECT_EQ(Children(from), (NameList{"z", "x", "y"}));
  recorder.seen.clear();
  EXPECT_EQ(KiEntitySetEntity(to, x, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(Children(from), (NameList{"z", "y"}));
  EXPECT_EQ(Children(to), (NameList{"x"}));
  EXPECT_EQ(kv_sn_entity_get_parent(x), to);
  EXPECT_EQ(Count(105), 1u);
  EXPECT_EQ(Count(106), 1u);
  EXPECT_EQ(KiEntitySetEntity(nullptr, x, nullptr, KI_ENTITY_MOVE_TAKE_OUT), 0u);
  EXPECT_EQ(kv_sn_entity_get_parent(x), nullptr);
  EXPECT_EQ(Children(to), NameList{});
  // A probe answers without doing.
  EXPECT_EQ(KiEntitySetEntity(to, x, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_PROBE), 0u);
  EXPECT_EQ(kv_sn_entity_get_parent(x), nullptr);
  EXPECT_EQ(KiEntityDestroy(x), 0u);
}

TEST_F(CopyTest, ARefusedAddRollsTheMoveBack) {
  Shelf *old_s = nullptr, *new_s = nullptr;
  KtEntity old_p = MakeShelf("old", old_s), new_p = MakeShelf("new", new_s);
  KtEntity e = MakeLeaf("e", old_p);
  new_s->refuse_add = true;
  constexpr KtNat32 kMove = KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD;
  EXPECT_EQ(KiEntitySetEntity(new_p, e, nullptr, kMove), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_entity_get_parent(e), old_p);
  EXPECT_EQ(old_s->children, std::vector<KtEntity>{e});
  EXPECT_TRUE(new_s->children.empty());

  // Both refuse: the entity is left without a parent, and nobody hears
  // that it was added anywhere.
  old_s->refuse_back = true;
  recorder.seen.clear();
  EXPECT_EQ(KiEntitySetEntity(new_p, e, nullptr, kMove), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_entity_get_parent(e), nullptr);
  EXPECT_TRUE(old_s->children.empty());
  EXPECT_TRUE(new_s->children.empty());
  EXPECT_EQ(Count(105), 1u);
  EXPECT_EQ(Count(106), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(CopyTest, DestroyCases) {
  KtData on = kv_cell_boolean(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SESMAN_ANNOUNCE_DESTROY, &on), 0u);
  KtEntity d = Dir("d", root);
  KtEntity s = Dir("s", d);
  MakeLeaf("x", s);
  MakeLeaf("y", d);
  // A subtree goes whole: every leaf's data once.
  recorder.seen.clear();
  EXPECT_EQ(KiEntityDestroy(d), 0u);
  EXPECT_EQ(leaves[0].destroyed, 1);
  EXPECT_EQ(leaves[1].destroyed, 1);
  EXPECT_EQ(Children(root), NameList{});
  EXPECT_EQ(Count(164), 4u);
  EXPECT_EQ(Count(102), 4u);

  // Of two linked handles only the handle goes.
  KtEntity keep = MakeLeaf("keep", root);
  KtEntity link = KiEntityLink(keep, "link");
  Place(root, link);
  EXPECT_EQ(KiEntityDestroy(link), 0u);
  EXPECT_EQ(leaves[2].destroyed, 0);
  EXPECT_EQ(Children(root), (NameList{"keep"}));
  EXPECT_EQ(kv_sn_entity_linked_count(keep), 1);

  // A header-only handle leaves its parent's listing before it is freed.
  KtEntity header = MakeLeaf("header", root);
  header->item->flags |= KI_ENTITY_HEADER;
  EXPECT_EQ(KiEntityDestroy(header), 0u);
  EXPECT_EQ(Children(root), (NameList{"keep"}));

  // Without the right to write the parent nothing is destroyed.
  KtEntity guarded = Dir("guarded", root);
  KtEntity inside = MakeLeaf("inside", guarded);
  ASSERT_EQ(kv_sn_entity_set_identity(7, 3), 0u);
  EXPECT_EQ(KiEntityDestroy(inside), KI_STATUS_ACCESS_DENIED);
  ASSERT_EQ(kv_sn_entity_set_identity(0, 0), 0u);
  EXPECT_EQ(kv_sn_entity_get_parent(inside), guarded);
  EXPECT_EQ(leaves[4].destroyed, 0);
}

TEST_F(CopyTest, CopiesLinkWithoutACopyCallbackAndAssignLinks) {
  KtEntity a = MakeLeaf("a", root);
  KtEntity c = KiEntityCopy(a, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(kv_sn_entities_are_linked(a, c), 1) << "no copy callback: the copy shares the item";
  EXPECT_EQ(Name(c), "a");
  EXPECT_EQ(kv_sn_entity_get_parent(c), nullptr);
  EXPECT_EQ(KiEntityDestroy(c), 0u);

  KtEntity b = MakeLeaf("b", root);
  EXPECT_EQ(KiEntityAssign(b, a, KI_ENTITY_ASSIGN_LINK), 0u);
  EXPECT_EQ(kv_sn_entities_are_linked(a, b), 1);
  EXPECT_EQ(leaves[1].destroyed, 1) << "b's own item went with its last handle";
  EXPECT_EQ(KiEntityAssign(b, a, KI_ENTITY_ASSIGN_LINK), KI_STATUS_BAD_ARGUMENT) << "already one item";
  EXPECT_EQ(KiEntityAssign(b, b, 0), KI_STATUS_BAD_ARGUMENT);
}

}  // namespace
}  // namespace velum_test
