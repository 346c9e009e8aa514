// Merging entity trees, reference trees, pre-defined directories and the
// component merge through the session manager's interface: like-named
// children by significance and the type mask, a refused child that does
// not stop the merge, merges that cannot start leaving the source alone,
// the pre-defined tree (read back by the pre-defined archive test) made
// whole or not at all under allocation failure, a merged tree written and
// read back as an entity file; and the entity mask test and the tree's
// tear-down of a directory holding a handle of itself.
#include <algorithm>
#include <cstdio>

#include "ki/entity_merge.h"
#include "ki/entity_masks.h"
#include "ki/plugin.h"
#include "ki/sesman_messages.h"
#include "support/allocation_failure.h"
#include "system/memory/allocation_failure.h"
#include "system/kit/cells.h"
#include "tree_fixture.h"

namespace velum_test {
namespace {

// A container class that copies as an empty crate; a picky crate refuses
// any child named "refused".
struct Crate {
  std::vector<KtEntity> children;
  bool picky = false;
};

std::deque<Crate> *g_crates = nullptr;  // the running test's crates

KtInt32 CrateExpand(KtEntity, void *data, KtNat32, KtNat32 flags, KtEntityRef *list) {
  KtInt32 n = 0;
  const auto &c = static_cast<Crate *>(data)->children;
  for (auto it = c.rbegin(); it != c.rend(); ++it) kv_sn_entity_expand_prepend(list, *it, nullptr, flags, &n);
  return n;
}

KtStatus CrateExchange(KtEntity self, void *data, KtEntity child, KtEntity, KtNat32 mode) {
  auto &c = static_cast<Crate *>(data)->children;
  const auto at = std::find(c.begin(), c.end(), child);
  if (mode & KI_ENTITY_EXCHANGE_REMOVE) {
    if (at == c.end()) return KI_STATUS_BAD_ARGUMENT;
    if (!(mode & KI_ENTITY_EXCHANGE_PROBE)) c.erase(at);
    return 0;
  }
  if (static_cast<Crate *>(data)->picky && child->name && std::string(child->name) == "refused")
    return KI_ENTITY_EXCHANGE_REFUSED;
  if (mode & KI_ENTITY_EXCHANGE_PROBE) return 0;
  c.push_back(child);
  child->parent = self;
  return 0;
}

KtStatus CrateCopy(KtEntity, void *, KtEntity, KtNat32, void **out) {
  *out = &g_crates->emplace_back();
  return 0;
}

// A reference class: its type data is the target.
KtEntity PointerFollow(KtEntity, void *data) { return static_cast<KtEntity>(data); }

class MergeTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    g_crates = &crates;
    crate_class = kv_sn_entity_class_create("crate", 0);
    ASSERT_NE(crate_class, nullptr);
    auto set = [this](KtNat32 slot, auto f) {
      kv_sn_entity_class_set_callback(crate_class, slot, reinterpret_cast<void *>(f));
    };
    set(KI_ENTITY_CALLBACK_EXPAND, &CrateExpand);
    set(KI_ENTITY_CALLBACK_EXCHANGE, &CrateExchange);
    set(KI_ENTITY_CALLBACK_COPY, &CrateCopy);
  }
  KtEntity MakeCrate(const char *name, KtEntity parent) {
    KtEntity e = kv_sn_entity_create(name, crate_class, &crates.emplace_back());
    EXPECT_NE(e, nullptr);
    if (parent) Place(parent, e);
    return e;
  }
  _KtMask *Mask(std::initializer_list<KtNat32> types) {
    _KtMask *m = reinterpret_cast<_KtMask *>(KI_MASK_NONE);
    for (KtNat32 t : types) m = kv_sn_mask_flag_operation(m, KI_MASK_ADD, t);
    return m;
  }
  KtNat32 LeafType() const { return kv_sn_entity_class_get_type(leaf_class); }
  KtNat32 CrateType() const { return kv_sn_entity_class_get_type(crate_class); }
  static void Insignificant(KtEntity e) { e->item->flags &= ~KI_ENTITY_SIGNIFICANT; }

  KtEntityClassRecord *crate_class = nullptr;
  std::deque<Crate> crates;  // past the tree's shut-down, which lists them
};

// Target T {B, C} under the root and a parentless source S {A, B}; B is a
// leaf, or a directory holding x (target) or y (source).
TEST_F(MergeTest, LikeNamedChildrenBySignificanceAndTypeMask) {
  struct Case {
    const char *what;
    bool directories;
    bool target_significant, source_significant;
    KtNat32 flags;
    bool recurse_into_directories;
    NameList children, b_children;
    bool target_b_replaced;
  } const cases[] = {
      {"the source's B replaces the target's", false, true, true, 0, true, {"C", "A", "B"}, {}, true},
      {"keeping significant children keeps B", false, true, true, KI_ENTITY_MERGE_KEEP_SIGNIFICANT, true,
       {"B", "C", "A"}, {}, false},
      {"an insignificant B goes even so", false, false, true, KI_ENTITY_MERGE_KEEP_SIGNIFICANT, true,
       {"C", "A", "B"}, {}, true},
      {"a significant B stays against an insignificant one", false, true, false, 0, true, {"B", "C", "A"}, {},
       false},
      {"directories in the mask merge recursively", true, true, true, 0, true, {"B", "C", "A"}, {"x", "y"}, false},
      {"directories outside the mask are replaced", true, true, true, 0, false, {"C", "A", "B"}, {"y"}, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    leaves.clear();
    KtEntity t = Dir("T", root);
    KtEntity tb = k.directories ? Dir("B", t) : MakeLeaf("B", t);
    Leaf *tb_leaf = k.directories ? nullptr : &leaves.back();
    MakeLeaf("C", t);
    KtEntity s = Dir("S", nullptr);
    MakeLeaf("A", s);
    KtEntity sb = k.directories ? Dir("B", s) : MakeLeaf("B", s);
    Leaf *sb_leaf = k.directories ? nullptr : &leaves.back();
    if (k.directories) {
      MakeLeaf("x", tb);
      MakeLeaf("y", sb);
    }
    if (!k.target_significant) Insignificant(tb);
    if (!k.source_significant) Insignificant(sb);
    _KtMask *mask = Mask({k.recurse_into_directories ? KtNat32(KI_ENTITY_TYPE_DIRECTORY) : LeafType()});
    EXPECT_EQ(KiEntityMerge(t, s, mask, k.flags), t);
    EXPECT_EQ(Children(t), k.children);
    if (k.directories) {
      KtEntityRef found = nullptr;
      ASSERT_EQ(KiEntityFind(t, "B", nullptr, nullptr, 1, 0, 1, &found), 1);
      EXPECT_EQ(Children(found->entity), k.b_children);
      kv_sn_entity_ref_destroy(found);
    } else {
      EXPECT_EQ(tb_leaf->destroyed, k.target_b_replaced ? 1 : 0);
      EXPECT_EQ(sb_leaf->destroyed, k.target_b_replaced ? 0 : 1) << "a B left behind goes with the source";
    }
    EXPECT_EQ(KiEntityDestroy(t), 0u);
  }
}

TEST_F(MergeTest, ARefusedChildDoesNotStopTheMerge) {
  KtEntity t = MakeCrate("t", root);
  crates.back().picky = true;
  KtEntity s = MakeCrate("s", nullptr);
  MakeLeaf("a", s);
  MakeLeaf("refused", s);
  MakeLeaf("b", s);
  EXPECT_EQ(KiEntityMerge(t, s, nullptr, 0), t);
  EXPECT_EQ(Children(t), (NameList{"a", "b"}));
  EXPECT_EQ(leaves[1].destroyed, 1) << "the refused child went with the source";
  EXPECT_EQ(leaves[0].destroyed + leaves[2].destroyed, 0);
}

TEST_F(MergeTest, AMergeThatCannotStartLeavesTheSourceAlone) {
  KtEntity d = Dir("d", root);
  KtEntity c = MakeCrate("c", root);
  MakeLeaf("kept", c);
  KtEntity inner = Dir("inner", d);
  struct Case {
    const char *what;
    KtEntity target, source;
  } const cases[] = {
      {"entities of different types", d, c},
      {"a target inside the source", inner, d},
      {"a target that is the source", d, d},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(KiEntityMerge(k.target, k.source, nullptr, 0), nullptr) << k.what;
    EXPECT_EQ(Children(root), (NameList{"d", "c"})) << k.what;
    EXPECT_EQ(Children(c), (NameList{"kept"})) << k.what;
    EXPECT_EQ(Children(d), (NameList{"inner"})) << k.what;
  }
  EXPECT_EQ(KiEntityMerge(d, nullptr, nullptr, 0), d) << "without a source the target is the answer";
}

// top {inner {x}, y}: crates copy, leaves (no copy callback) link.
TEST_F(MergeTest, ReferenceTreesShareWhatTheyDoNotCopy) {
  KtEntity top = MakeCrate("top", root);
  KtEntity inner = MakeCrate("inner", top);
  KtEntity x = MakeLeaf("x", inner);
  MakeLeaf("y", top);
  KtEntity tree = sn_entity_create_ref_entity(top, Mask({CrateType(), LeafType()}), 0);
  ASSERT_NE(tree, nullptr);
  EXPECT_FALSE(kv_sn_entities_are_linked(tree, top));
  EXPECT_EQ(Children(tree), (NameList{"inner", "y"}));
  KtEntityRef found = nullptr;
  ASSERT_EQ(KiEntityFind(tree, "x", nullptr, nullptr, 0, 0, 1, &found), 1);
  EXPECT_TRUE(kv_sn_entities_are_linked(found->entity, x));
  EXPECT_NE(found->entity->parent, inner);
  kv_sn_entity_ref_destroy(found);
  EXPECT_EQ(Children(inner), (NameList{"x"})) << "the original keeps its children";
  EXPECT_EQ(KiEntityDestroy(tree), 0u);
  EXPECT_EQ(leaves[0].destroyed, 0) << "a shared item outlives the tree's handle";

  // Merged as a reference tree, the source stays whole.
  KtEntity t = MakeCrate("t", root);
  EXPECT_EQ(KiEntityMerge(t, top, Mask({CrateType(), LeafType()}), KI_ENTITY_MERGE_REFERENCES), t);
  EXPECT_EQ(Children(t), (NameList{"inner", "y"}));
  EXPECT_EQ(Children(top), (NameList{"inner", "y"}));
  EXPECT_EQ(Children(inner), (NameList{"x"}));
  // Leaves outside the mask become references that follow to them.
  KtEntity refs = sn_entity_create_ref_entity(top, Mask({CrateType()}), 0);
  ASSERT_NE(refs, nullptr);
  found = nullptr;
  ASSERT_EQ(KiEntityFind(refs, "y", nullptr, nullptr, 0, 0, 1, &found), 1);
  KtNat32 own = 0;
  kv_sn_entity_get_type(found->entity, &own);
  EXPECT_EQ(own, KtNat32(KI_ENTITY_TYPE_REFERENCE));
  EXPECT_EQ(kv_sn_entity_follow(nullptr, found->entity, 1, nullptr)->name, std::string("y"));
  kv_sn_entity_ref_destroy(found);
  EXPECT_EQ(KiEntityDestroy(refs), 0u);
  EXPECT_EQ(Children(top), (NameList{"inner", "y"}));
  EXPECT_EQ(leaves[0].destroyed + leaves[1].destroyed, 0);
}

TEST_F(MergeTest, ACopiedItemKeepsItsUserData) {
  KtEntity c = MakeCrate("c", root);
  KtData value = kv_cell_int32(42);
  ASSERT_EQ(KiEntitySetUserData(c, "answer", 0, &value), 0u);
  KtEntity copy = KiEntityCopy(c, "copy");
  ASSERT_NE(copy, nullptr);
  ASSERT_FALSE(kv_sn_entities_are_linked(copy, c));
  value = kv_cell_int32(7);
  ASSERT_EQ(KiEntitySetUserData(c, "answer", 0, &value), 0u);
  KtData read{};
  ASSERT_EQ(KiEntityGetUserData(copy, "answer", 0, &read), 0u);
  EXPECT_EQ(read.value.i32, 42) << "the copy owns its own list";
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
}

std::string UserName(KtNat32 message) {
  char text[64];
  EXPECT_EQ(kv_sn_messages_make_name(KV_SN_CATALOGUE_MAIN, KV_SN_MESSAGE_USER + message, text, sizeof text), 0u);
  return text;
}

TEST_F(MergeTest, PreDefinedTreeHoldsOneDirectoryPerType) {
  KtEntity lib = KvEntityCreatePreDefined(
      "Library", Mask({KI_ENTITY_TYPE_UNKNOWN, KI_ENTITY_TYPE_DIRECTORY, KI_ENTITY_TYPE_REFERENCE, 3,
                       KI_ENTITY_TYPE_ARCHIVE, KI_ENTITY_TYPE_LIGHT}));
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(std::string(lib->name), "Library");
  KtEntityRef list = nullptr;
  ASSERT_EQ(kv_sn_entity_get_children(lib, 0, &list), 2);
  std::vector<std::string> names;
  KtEntity materials = nullptr;
  for (KtEntityRef r = list; r; r = r->next) {
    names.push_back(r->entity->name);
    if (names.back() == UserName(3103)) materials = r->entity;
  }
  kv_sn_entity_ref_destroy(list);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (NameList{UserName(3103), UserName(3107)}));
  ASSERT_NE(materials, nullptr);
  EXPECT_EQ(kv_sn_entity_is_pre_defined_archive(lib), 1);
  // Each directory admits its own type only.
  KtEntity leaf = MakeLeaf("leaf", nullptr);
  EXPECT_EQ(KiEntitySetEntity(materials, leaf, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntitySetEntity(lib, leaf, nullptr, KI_ENTITY_MOVE_ADD), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiEntityDestroy(leaf), 0u);
  EXPECT_EQ(KiEntityDestroy(lib), 0u);
}

// Refusing each allocation of the build in turn: every run gives the whole
// tree or null, and a null run keeps no block. (Telling references of a
// placed directory may fail without failing the build, so the strict sweep
// of the support helper does not apply.)
TEST_F(MergeTest, APreDefinedTreeIsMadeWholeOrNotAtAll) {
#if !VELUM_ALLOCATION_FAILURES
  GTEST_SKIP() << "the allocation-failure hook is not compiled in";
#else
  _KtMask *mask = Mask({3, KI_ENTITY_TYPE_LIGHT_STUDIO, KI_ENTITY_TYPE_LIGHT});
  auto build = [&] { return KvEntityCreatePreDefined("Library", mask); };
  KtEntity warm = build();  // what first use makes and keeps
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(KiEntityDestroy(warm), 0u);
  size_t nulls = 0;
  for (uint64_t point = 1;; ++point) {
    SCOPED_TRACE(::testing::Message() << "allocation point " << point);
    const int64_t live = kv_mm_heap_blocks_live();
    AllocationSweepRun run(point);
    KtEntity lib = nullptr;
    run.Armed([&] {
      lib = build();
      return lib ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (lib) {
      EXPECT_EQ(kv_sn_entity_get_children(lib, 0, nullptr), 3);
      EXPECT_EQ(KiEntityDestroy(lib), 0u);
    } else {
      ++nulls;
    }
    EXPECT_EQ(kv_mm_heap_blocks_live(), live);
    if (!run.refused()) break;
    ASSERT_LT(point, 2000u);
  }
  EXPECT_GT(nulls, 3u) << "directories, names and placing each fail the build";
#endif
}

TEST_F(MergeTest, ComponentMergeBySignificance) {
  struct Case {
    const char *what;
    bool with_old, old_significant;
    KtInt32 done_in, done_out;
    NameList children;
  } const cases[] = {
      {"a new component is placed", false, true, 1, 1, {"new"}},
      {"a significant old one stays when nothing was placed yet", true, true, 0, 0, {"old"}},
      {"an insignificant old one is replaced", true, false, 0, 1, {"new"}},
      {"a significant old one of the same significance goes once placing", true, true, 1, 1, {"new"}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    KtEntity e = Dir("e", root);
    KtEntity old_child = k.with_old ? MakeLeaf("old", e) : nullptr;
    if (old_child && !k.old_significant) Insignificant(old_child);
    KtEntity new_child = MakeLeaf("new", nullptr);
    KtInt32 done = k.done_in;
    EXPECT_EQ(kv_sn_entity_do_merge(e, nullptr, 0, old_child, new_child, nullptr, 0, 0, &done), 0u);
    EXPECT_EQ(done, k.done_out);
    EXPECT_EQ(Children(e), k.children);
    if (!new_child->parent) {
      EXPECT_EQ(KiEntityDestroy(new_child), 0u);
    }
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

TEST_F(MergeTest, AMergedTreeReadsBackFromAnEntityFile) {
  KtEntity t = Dir("t", root);
  Dir("x", Dir("shared", t));
  Dir("kept", t);
  KtEntity s = Dir("s", nullptr);
  Dir("y", Dir("shared", s));
  Dir("new", s);
  ASSERT_EQ(KiEntityMerge(t, s, Mask({KI_ENTITY_TYPE_DIRECTORY}), 0), t);
  FILE *file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_FALSE(KI_FAILED(KiEntityWrite(t, file, nullptr, 0)));
  std::rewind(file);
  KtEntity back = KiEntityRead(file, nullptr, 0);
  std::fclose(file);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(Children(back), (NameList{"shared", "kept", "new"}));
  KtEntityRef found = nullptr;
  ASSERT_EQ(KiEntityFind(back, "shared", nullptr, nullptr, 1, 0, 1, &found), 1);
  EXPECT_EQ(Children(found->entity), (NameList{"x", "y"}));
  kv_sn_entity_ref_destroy(found);
  EXPECT_EQ(KiEntityDestroy(back), 0u);
}

// An embedded plug-in is a hidden plug-in entity named by the plug-in,
// holding a use of it, its flags the plug-in's with the enabled bit as
// asked.
TEST_F(MergeTest, EmbeddingAPlugInPlacesAHiddenPlugInEntity) {
  constexpr KtNat32 kOwn = KtNat32(KI_ENTITY_TYPE_PLUG_IN) << KI_ENTITY_ID_TYPE_SHIFT;
  constexpr KtNat32 kHandle = kOwn | 0x0001u, kFlags = kOwn | 0x8006u, kEmbedded = kOwn | 0x8007u;
  KtPlugIn plug_in = KiPlugInCreate();
  ASSERT_NE(plug_in, nullptr);
  EXPECT_EQ(kv_sn_entity_embed_plugin(nullptr, plug_in, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_entity_embed_plugin(root, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  KtData name = kv_cell_string("brick"), flags = kv_cell_word(KI_TYPE_BITFIELD, 0x5u);
  ASSERT_EQ(KiPlugInSetArg(plug_in, "KVD:name", nullptr, &name), 0u);
  ASSERT_EQ(KiPlugInSetArg(plug_in, "KVD:flags", nullptr, &flags), 0u);
  KtEntity dark = Dir("dark", root), lit = Dir("lit", root);
  ASSERT_EQ(kv_sn_entity_embed_plugin(dark, plug_in, nullptr), 0u);
  ASSERT_EQ(kv_sn_entity_embed_plugin(lit, plug_in, plug_in), 0u);
  EXPECT_EQ(KiPlugInDestroy(plug_in), 0u) << "the entities keep uses of their own";
  for (const auto &[parent, want] : {std::pair{dark, 0x4u}, std::pair{lit, 0x5u}}) {
    EXPECT_EQ(Children(parent), NameList{}) << "hidden";
    ASSERT_EQ(Children(parent, KI_ENTITY_EXPAND_HIDDEN), NameList{"brick"});
    KtEntityRef list = nullptr;
    KiEntityGetChildren(parent, nullptr, KI_ENTITY_EXPAND_HIDDEN, &list);
    ASSERT_NE(list, nullptr);
    KtEntity e = list->entity;
    kv_sn_entity_ref_destroy(list);
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(e, kHandle, &cell), 0u);
    EXPECT_EQ(cell.value.ptr, plug_in);
    ASSERT_EQ(KiEntityGetVariable(e, kFlags, &cell), 0u);
    EXPECT_EQ(cell.value.n32, want);
    ASSERT_EQ(KiEntityGetVariable(e, kEmbedded, &cell), 0u);
    EXPECT_EQ(cell.value.n32, 1u);
  }
}

TEST_F(MergeTest, EntitiesAreInAMaskByTheirOwnTypeOrTheirTarget) {
  KtEntityClassRecord *pointer = kv_sn_entity_class_create("pointer", 0);
  ASSERT_NE(pointer, nullptr);
  kv_sn_entity_class_set_callback(pointer, KI_ENTITY_CALLBACK_FOLLOW, reinterpret_cast<void *>(&PointerFollow));
  KtEntity leaf = MakeLeaf("leaf", root);
  KtEntity ref = kv_sn_entity_create("ref", pointer, leaf);
  ASSERT_NE(ref, nullptr);
  const KtNat32 pointer_type = kv_sn_entity_class_get_type(pointer);
  struct Case {
    KtEntity entity;
    const _KtMask *mask;
    KtInt32 in;
  } const cases[] = {
      {leaf, nullptr, 1},
      {leaf, reinterpret_cast<const _KtMask *>(KI_MASK_ALL_ENTITIES), 1},
      {leaf, reinterpret_cast<_KtMask *>(KI_MASK_NONE), 0},
      {leaf, Mask({LeafType()}), 1},
      {leaf, Mask({KI_ENTITY_TYPE_DIRECTORY}), 0},
      {root, Mask({KI_ENTITY_TYPE_DIRECTORY, LeafType()}), 1},
      {ref, Mask({pointer_type}), 1},
      {ref, Mask({LeafType()}), 1},
      {ref, Mask({KI_ENTITY_TYPE_DIRECTORY}), 0},
  };
  for (const Case &k : cases)
    EXPECT_EQ(kv_sn_entity_in_mask(k.entity, k.mask), k.in) << Name(k.entity) << " in " << k.mask;
  EXPECT_EQ(kv_sn_entity_handle_destroy(ref, 1), 0u);
}

// A directory holding a handle of its own item, listed before its other
// children: the tree's tear-down takes that handle alone (through it the
// item's children would be destroyed while the directory's own listing of
// them is still walked) and every other child once.
TEST_F(MergeTest, TearDownOfADirectoryHoldingItself) {
  KtEntity d = Dir("d", root);
  KtEntity self = KiEntityLink(d, "self");
  ASSERT_NE(self, nullptr);
  Place(d, self);
  MakeLeaf("x", d);
  ASSERT_FALSE(KI_FAILED(KiSystemTerminate()));
  EXPECT_EQ(leaves[0].destroyed, 1);
  // The fixture's tear-down stops an engine again.
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KvEngineInstallModules(0), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
}

}  // namespace
}  // namespace velum_test
