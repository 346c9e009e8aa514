// Listing, finding and naming entities in trees built through the public
// interface: the expand flags (hidden, sorting, reversing, recursion and
// the cycle through a linked handle), searches by name, path, depth and
// maximum with their refusals, paths from a root, unique names and
// renaming among siblings, and the pre-defined archive test.
#include "support/allocation_failure.h"
#include "tree_fixture.h"

namespace velum_test {
namespace {

class SearchTest : public TreeTest {
 protected:
  // top: b (leaf), a (directory), c (hidden leaf)
  void Small() {
    // The children are made in the order b, a, c, which is neither name order nor type order, so a
    // sort that did nothing would show.
    top = Dir("top", root);
    MakeLeaf("b", top);
    Dir("a", top);
    KtEntity c = MakeLeaf("c", top);
    c->item->flags |= KI_ENTITY_HIDDEN;
  }
  KtEntity top = nullptr;
};

TEST_F(SearchTest, ExpandFlagsFilterSortAndReverse) {
  Small();
  // Reversing comes after sorting. Alone it turns the order of creation b, a into a, b; together
  // with the sort by name it gives c, b, a.
  struct Case {
    KtNat32 flags;
    NameList names;
  } cases[] = {
      {0, {"b", "a"}},
      {KI_ENTITY_EXPAND_HIDDEN, {"b", "a", "c"}},
      {KI_ENTITY_EXPAND_REVERSE, {"a", "b"}},
      {KI_ENTITY_EXPAND_BY_NAME | KI_ENTITY_EXPAND_HIDDEN, {"a", "b", "c"}},
      {KI_ENTITY_EXPAND_BY_NAME | KI_ENTITY_EXPAND_REVERSE | KI_ENTITY_EXPAND_HIDDEN, {"c", "b", "a"}},
      {KI_ENTITY_EXPAND_BY_TYPE, {"a", "b"}},  // directories (1) before user classes (512 and up)
      {KI_ENTITY_EXPAND_BY_TYPE | KI_ENTITY_EXPAND_REVERSE, {"b", "a"}},
  };
  for (const Case &c : cases) EXPECT_EQ(Children(top, c.flags), c.names) << std::hex << c.flags;
}

TEST_F(SearchTest, RecursiveExpansionListsOnlyTheLeaves) {
  KtEntity d = Dir("d", root);
  KtEntity s1 = Dir("s1", d), s2 = Dir("s2", d);
  for (const char *n : {"x", "y", "z"}) MakeLeaf(n, s1);
  for (const char *n : {"u", "v"}) MakeLeaf(n, s2);
  KtEntityRef list = nullptr;
  // s1 gives three leaves and s2 two; the directories are neither listed nor counted. The sort
  // covers the whole result and not each directory, so u and v from s2 come before the leaves of
  // s1.
  EXPECT_EQ(KiEntityGetChildren(d, nullptr, KI_ENTITY_EXPAND_RECURSIVE | KI_ENTITY_EXPAND_BY_NAME, &list), 5);
  EXPECT_EQ(Names(list), (NameList{"u", "v", "x", "y", "z"}));
  // The mark is on an entity while the walk is below it. Left behind, it would make a later walk
  // take d for a cycle.
  EXPECT_EQ(kv_sn_entity_get_item_flags(d) & KI_ENTITY_INTERNAL_21, 0u) << "the path mark is cleared";
}

// Out of memory, a recursive listing fails: a listing that lists fewer
// entities than it counts, or fewer than are there, is never answered.
TEST_F(SearchTest, RecursiveExpansionOutOfMemoryFailsWholeOrListsAll) {
  KtEntity d = Dir("d", root);
  KtEntity s1 = Dir("s1", d), s2 = Dir("s2", d);
  for (const char *n : {"x", "y", "z"}) MakeLeaf(n, s1);
  for (const char *n : {"u", "v"}) MakeLeaf(n, s2);
  velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtEntityRef list = nullptr;
    KtInt32 n = 0;
    // Only the call under test runs armed, so the checks below can allocate freely. A negative
    // count is turned into a status, the form in which the sweep learns that the call failed.
    run.Armed([&] {
      n = KiEntityGetChildren(d, nullptr, KI_ENTITY_EXPAND_RECURSIVE | KI_ENTITY_EXPAND_BY_NAME, &list);
      return n < 0 ? KtStatus(KI_STATUS_NO_MEMORY) : KtStatus(KI_STATUS_OK);
    });
    const NameList all{"u", "v", "x", "y", "z"}, none{};
    // A failure is mapped to 5, so one check accepts either a failure or the full count; a partial
    // count such as 3 is caught. After a failure the list must be empty as well.
    EXPECT_EQ(n < 0 ? 5 : n, 5);
    EXPECT_EQ(Names(list), n < 0 ? none : all);  // which frees it
  });
}

TEST_F(SearchTest, LinkedHandleBelowItsOwnItemIsReportedNotWalked) {
  KtEntity d = Dir("d", root);
  MakeLeaf("x", d);
  // A second handle on the same item: placed below d it makes d its own descendant.
  KtEntity again = KiEntityLink(d, "again");
  ASSERT_NE(again, nullptr);
  Place(d, again);  // telling its references walks it: a cycle reported already
  recorder.seen.clear();
  KtEntityRef list = nullptr;
  EXPECT_EQ(KiEntityGetChildren(d, nullptr, KI_ENTITY_EXPAND_RECURSIVE, &list), 1);
  EXPECT_EQ(Names(list), (NameList{"x"}));
  EXPECT_EQ(Count(170), 1u);
  EXPECT_EQ(KiEntityFind(d, "x", nullptr, nullptr, 0, 0, 0, &list), 1) << "the search walks it once too";
  kv_sn_entity_ref_destroy(list);
  // Taking the second handle out removes the loop from d before the test ends.
  EXPECT_EQ(KiEntityDestroy(again), 0u);
}

TEST_F(SearchTest, FindByNamePathDepthAndMaximum) {
  top = Dir("top", root);
  MakeLeaf("Box", top);
  MakeLeaf("Box (2)", top);
  KtEntity sub = Dir("sub", top);
  KtEntity deep = MakeLeaf("Box", sub);
  MakeLeaf("Lamp", sub);
  // The tree has six entities, top included. Zero means no limit for depth and for maximum. No
  // name at depth 1 gives top and its three children, 4 in all. "Box" does not match "Box (2)",
  // while "Box*" does. A path is matched from the searched entity itself, so "top/sub/Box" is
  // found and "sub/Box" is not.
  struct Case {
    const char *name;
    KtInt32 depth, maximum;
    KtNat32 flags;
    KtInt32 found;
  } cases[] = {
      {"Box", 0, 0, 0, 2},          {"Box", 0, 1, 0, 1},       {"Box", 1, 0, 0, 1},
      {"Box*", 0, 0, 0, 3},         {"B?x", 0, 0, 0, 2},       {"top/sub/Box", 0, 0, 0, 1},
      {"top/*/Lamp", 0, 0, 0, 1},   {"sub/Box", 0, 0, 0, 0},   {"sub/Box", 0, 0, KI_ENTITY_FIND_PLAIN_NAME, 0},
      {nullptr, 0, 0, 0, 6},        {nullptr, 1, 0, 0, 4},     {"Lamp", 0, 0, KI_ENTITY_FIND_DIRECTORIES, 1},
  };
  for (const Case &c : cases) {
    KtEntityRef list = nullptr;
    EXPECT_EQ(KiEntityFind(top, c.name, nullptr, nullptr, c.depth, c.flags, c.maximum, &list), c.found)
        << (c.name ? c.name : "(all)") << " depth " << c.depth << " max " << c.maximum;
    kv_sn_entity_ref_destroy(list);
  }
  KtEntityRef list = nullptr;
  ASSERT_EQ(KiEntityFind(top, "top/sub/Box", nullptr, nullptr, 0, 0, 0, &list), 1);
  EXPECT_EQ(list->entity, deep);
  kv_sn_entity_ref_destroy(list);
  // Unlike KiEntityFind, this lookup starts below the given entity, so the path must leave out
  // "top".
  EXPECT_EQ(kv_sn_entity_find_from_path(top, "sub/Box", 0), deep);
  // Repeated slashes count as one. Lamp was added right after deep in sub, hence deep->next.
  EXPECT_EQ(kv_sn_entity_find_from_path(top, "//sub//Lamp", 0), deep->next);
  EXPECT_EQ(kv_sn_entity_find_from_path(top, "sub/None", 0), nullptr);
  EXPECT_EQ(kv_sn_entity_get_child(top, KI_ENTITY_TYPE_DIRECTORY), sub);
}

TEST_F(SearchTest, SearchRefusals) {
  top = Dir("top", root);
  MakeLeaf("Box", top);
  // Starts at -1 so that the first refusal shows the count being set to 0 and not merely left
  // alone.
  KtInt32 count = -1;
  KtEntityRef list = nullptr;
  KtEntitySearch negative{"Box", 0, nullptr, nullptr, nullptr, -1, 0, 0};
  KtEntitySearch no_items{"/", 0, nullptr, nullptr, nullptr, 0, 0, 0};
  KtEntitySearch archive{"//Nowhere/Box", 0, nullptr, nullptr, nullptr, 0, 0, 0};
  struct Case {
    const char *what;
    KtEntity root;
    KtEntitySearch *record;
  } cases[] = {
      {"one item with a negative depth", top, &negative},
      {"a path without items", top, &no_items},
      {"no root and an archive that is not open", nullptr, &archive},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(KiEntitySearch(c.root, c.record, &count, &list), KI_STATUS_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(count, 0) << c.what;
    EXPECT_EQ(list, nullptr) << c.what;
  }
  // A null record finds everything; the filter sees each entity.
  EXPECT_EQ(KiEntitySearch(top, nullptr, &count, nullptr), 0u);
  EXPECT_EQ(count, 2);
  // The filter is passed as a plain function pointer, so the lambda cannot capture and counts in a
  // static. It is reset on the next line because a static keeps its value if the test is repeated
  // in one process.
  static int seen;
  seen = 0;
  KtEntitySearch filtered{nullptr, 0, nullptr, nullptr, [](KtEntity, const _KtMask *, void *) -> KtInt32 {
                            // Accepts the second entity only. The search visits top first and Box
                            // next, so the result is Box.
                            return ++seen == 2;
                          },
                          0, 0, 0};
  EXPECT_EQ(KiEntitySearch(top, &filtered, &count, &list), 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(Names(list), (NameList{"Box"}));
}

TEST_F(SearchTest, UniqueNamesAmongSiblings) {
  // The new number is one past the highest in use, so gaps are not filled: Box and Box (7) give
  // Box (8). A number in the wanted name is dropped first, so "Box (2)" becomes "Box (3)" and not
  // "Box (2) (2)". While the bare name is free it is used as it is.
  struct Case {
    NameList present;
    const char *wanted, *made;
  } cases[] = {
      {{}, "Box", "Box"},
      {{"Box"}, "Box", "Box (2)"},
      {{"Box", "Box (2)"}, "Box", "Box (3)"},
      {{"Box", "Box (7)"}, "Box", "Box (8)"},
      {{"Box (2)"}, "Box", "Box"},
      {{"Box", "Box (2)"}, "Box (2)", "Box (3)"},
      {{"Lamp"}, "Box", "Box"},
  };
  for (const Case &c : cases) {
    // Each case has a parent of its own outside the root, so names from earlier cases do not
    // count; it must be destroyed by hand for the same reason.
    KtEntity parent = Dir("p", nullptr);
    for (const std::string &n : c.present) MakeLeaf(n.c_str(), parent);
    KtEntity e = MakeLeaf("new", nullptr);
    char out[KI_SESMAN_NAME_BUFFER];
    EXPECT_EQ(sn_entity_create_unique_name(parent, e, c.wanted, out, sizeof out), 0u);
    EXPECT_STREQ(out, c.made) << c.wanted;
    EXPECT_EQ(KiEntityDestroy(e), 0u);
    EXPECT_EQ(KiEntityDestroy(parent), 0u);
  }
}

TEST_F(SearchTest, AddingAndRenamingKeepNamesUnique) {
  top = Dir("top", root);
  MakeLeaf("Box", top);
  KtEntity second = MakeLeaf("Box", top);
  KtEntity third = MakeLeaf("Box", top);
  EXPECT_EQ(Name(second), "Box (2)");
  EXPECT_EQ(Name(third), "Box (3)");
  recorder.seen.clear();
  // The entity's own name has to be left out of the comparison. Counted as a sibling's, Box, Box
  // (2) and Box (3) would lead to Box (4). As the name stays the same, no message 116 is sent.
  EXPECT_EQ(sn_entity_rename(second, top, "Box"), 0u);
  EXPECT_EQ(Name(second), "Box (2)") << "its own version stays";
  EXPECT_EQ(Count(116), 0u);
  EXPECT_EQ(sn_entity_rename(second, top, "Crate"), 0u);
  EXPECT_EQ(Name(second), "Crate");
  EXPECT_EQ(Count(116), 1u);
}

TEST_F(SearchTest, PreDefinedArchives) {
  // Each of the other three trees breaks one rule: a type may occur only once, the children must
  // be directories, and their names must be known ones.
  KtEntity good = Dir("good", nullptr);
  Dir("Materials", good);
  Dir("Light Studios", good);
  Dir("directory", good);  // named by its class
  KtEntity twice = Dir("twice", nullptr);
  Dir("Materials", twice);
  Dir("material", twice);  // the same type again
  KtEntity leafy = Dir("leafy", nullptr);
  MakeLeaf("Materials", leafy);
  KtEntity odd = Dir("odd", nullptr);
  Dir("Odds and ends", odd);
  EXPECT_EQ(kv_sn_entity_is_pre_defined_archive(good), 1);
  EXPECT_EQ(kv_sn_entity_is_pre_defined_archive(twice), 0);
  EXPECT_EQ(kv_sn_entity_is_pre_defined_archive(leafy), 0);
  EXPECT_EQ(kv_sn_entity_is_pre_defined_archive(odd), 0);
  KtInt32 result = -1;
  EXPECT_EQ(KvEntityIsPreDefined(good, 0, &result), 0u);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(KvEntityIsPreDefined(good, 1, &result), 0u);
  EXPECT_EQ(result, 0) << "not owned by user 2 of group 2";
  // The owner word packs two numbers, here 2 in the low bits and 2 << 22 above them. The ownership
  // test applies only when the second argument is 1, which is why the same tree passed with 0
  // before this write.
  good->item->owner = 0x800002;
  EXPECT_EQ(KvEntityIsPreDefined(good, 1, &result), 0u);
  EXPECT_EQ(result, 1);
  good->item->owner = 0;  // user 0 may destroy it again
  for (KtEntity e : {good, twice, leafy, odd}) EXPECT_EQ(KiEntityDestroy(e), 0u);
}

}  // namespace
}  // namespace velum_test
