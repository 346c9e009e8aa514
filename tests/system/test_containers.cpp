// Hash tables, balanced trees and generic reference rings, checked against
// the standard containers over many keys; the tree's balance is checked on
// its documented node layout (left, right, data, key, left height, right
// height) after every step of a long random run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ki/containers.h"
#include "ki/free_list.h"
#include "ki/system_ids.h"
#include "ki/thread.h"
#include "support/engine_fixture.h"
#include "support/diagnostics_support.h"
#include "support/allocation_failure.h"

namespace {

// Drives the Ki tables, trees and reference rings through their C functions and compares the
// results with standard containers, hand-written orders or counters. Helpers flatten a structure
// into a vector (Entries, KeysInOrder, Ring), so one equality covers both content and order. The
// random tests apply the same operation to the structure and to a model, with fixed seeds so that
// a failure repeats. Destroy and visit callbacks are plain function pointers and report through
// file-level vectors, which a test clears before it reads them. The generator tests watch block
// and page counters of the free lists, also from several threads.
class ContainersTest : public velum_test::EngineTest {};

// ---- hash tables ----

std::vector<std::pair<uintptr_t, void *>> Entries(KtHashTable t) {
  // Walks the table in its own iteration order, so a comparison of two results also compares
  // bucket order and chain order. The walk uses the table's GetFirst and GetNext, so do not call
  // this in the middle of another iteration over the same table.
  std::vector<std::pair<uintptr_t, void *>> out;
  uintptr_t key;
  void *record;
  for (int more = KiHashTableGetFirst(t, &key, &record); more; more = KiHashTableGetNext(t, &key, &record))
    out.emplace_back(key, record);
  return out;
}

// Makes a fake record that is distinct for each n and never null, even for n = 0 (which gives 8).
// A stored record can therefore be told from the nullptr of a failed lookup. The pointers are only
// compared, never followed.
void *Rec(uintptr_t n) { return reinterpret_cast<void *>(n * 16 + 8); }

// The bucket count, observed: keys stored in ascending order come out of
// bucket 0 first, most recent first, so its first two keys differ by the
// bucket count.
uintptr_t ObservedBuckets(KtHashTable t, uintptr_t largest) {
  // Needs an empty table and at least two keys in bucket 0. With 7 buckets and largest = 20,
  // bucket 0 holds 14, 7, 0 in that order, and 14 - 7 gives 7.
  for (uintptr_t k = 0; k <= largest; ++k) EXPECT_EQ(KiHashTableStoreRecord(t, k, Rec(k)), 0u);
  auto e = Entries(t);
  EXPECT_EQ(e.size(), largest + 1);
  return e.size() >= 2 ? e[0].first - e[1].first : 0;
}

TEST_F(ContainersTest, HashBucketCountIsTheNextOddPrime) {
  // Pairs of requested size and expected bucket count. Sizes below 5 still give 5, a size that is
  // already an odd prime is kept (7), and others move up past composites: 14 skips 15 and lands on
  // 17, 25 goes on to 29.
  const std::pair<KtNat32, uintptr_t> cases[] = {{0, 5},   {2, 5},   {5, 5},   {6, 7},   {7, 7},
                                                 {8, 11},  {9, 11},  {14, 17}, {25, 29}, {100, 101},
                                                 {1000, 1009}};
  for (auto [size, buckets] : cases) {
    KtHashTable t = KiHashTableCreate(size);
    ASSERT_NE(t, nullptr);
    // Three times the bucket count puts exactly three keys into bucket 0 when the count is right,
    // one more than the difference needs.
    EXPECT_EQ(ObservedBuckets(t, 3 * buckets - 1), buckets) << "size " << size;
    EXPECT_EQ(KiHashTableDestroy(t), 0u);
  }
}

TEST_F(ContainersTest, HashChainsAndIterationOrder) {
  KtHashTable t = KiHashTableCreate(5);
  ASSERT_NE(t, nullptr);
  uintptr_t key = 1;
  void *record = Rec(1);
  EXPECT_EQ(KiHashTableGetFirst(t, &key, &record), 0);  // empty
  // Buckets 0 and 4: 5 and 0xFFFFFFF0 (= 5 * 858993456) share bucket 0.
  ASSERT_EQ(KiHashTableStoreRecord(t, 5, Rec(5)), 0u);
  ASSERT_EQ(KiHashTableStoreRecord(t, 4, Rec(4)), 0u);
  // The largest multiple of 5 used here does not fit a signed 32-bit integer, so this also covers
  // a key with its top bit set.
  ASSERT_EQ(KiHashTableStoreRecord(t, 0xFFFFFFF0u, Rec(0xF0)), 0u);
  ASSERT_EQ(KiHashTableStoreRecord(t, 9, Rec(9)), 0u);
  ASSERT_EQ(KiHashTableStoreRecord(t, 4, Rec(44)), 0u);  // replaces, keeps its place
  // Bucket 0 comes first with its newest key in front, then bucket 4 with 9 before 4. Had the
  // second store of 4 made a new entry, 4 would stand before 9 or appear twice.
  const std::vector<std::pair<uintptr_t, void *>> want = {
      {0xFFFFFFF0u, Rec(0xF0)}, {5, Rec(5)}, {9, Rec(9)}, {4, Rec(44)}};
  EXPECT_EQ(Entries(t), want);
  EXPECT_EQ(KiHashTableGetNext(t, &key, &record), 0);  // stays at the end
  EXPECT_EQ(KiHashTableExtractRecord(t, 4), Rec(44));
  EXPECT_EQ(KiHashTableExtractRecord(t, 14), nullptr);  // same bucket, absent
  EXPECT_EQ(KiHashTableExtractRecord(t, 4), Rec(44));   // extraction keeps the entry
  // A key wider than 32 bits hashes by its low 32 bits but is compared whole.
  if (sizeof(uintptr_t) > 4) {
    // The low 32 bits are 4, so the key belongs to bucket 4. Hashing the whole value would give
    // bucket 0, since 2^40 leaves 1 when divided by 5 and 1 + 4 = 5. The position check below
    // tells the two apart.
    const uintptr_t wide = (uintptr_t{1} << 40) + 4;
    ASSERT_EQ(KiHashTableStoreRecord(t, wide, Rec(7)), 0u);
    EXPECT_EQ(KiHashTableExtractRecord(t, wide), Rec(7));
    EXPECT_EQ(KiHashTableExtractRecord(t, 4), Rec(44));
    auto e = Entries(t);
    ASSERT_EQ(e.size(), 5u);
    // Indices 0 and 1 are the two keys of bucket 0, so index 2 is the first entry of bucket 4.
    EXPECT_EQ(e[2].first, wide);  // front of bucket 4
  }
  EXPECT_EQ(KiHashTableDestroy(t), 0u);
}

TEST_F(ContainersTest, HashTableAgainstStdMap) {
  std::mt19937_64 rng(5);
  KtHashTable t = KiHashTableCreate(97);
  std::map<uintptr_t, void *> model;
  for (int i = 0; i < 20000; ++i) {
    // 20000 stores over 5000 possible keys mean that many stores replace a record, and 97 buckets
    // leave dozens of keys in a bucket.
    const uintptr_t key = rng() % 5000;
    void *record = Rec(rng() % 100000);
    ASSERT_EQ(KiHashTableStoreRecord(t, key, record), 0u);
    model[key] = record;
  }
  auto e = Entries(t);
  // Building a map drops repeated keys, so a key that the iteration gave twice would make seen
  // smaller than e.
  std::map<uintptr_t, void *> seen(e.begin(), e.end());
  EXPECT_EQ(seen.size(), e.size());  // each key once
  EXPECT_EQ(seen, model);
  // Runs past 4999, the largest key that can be stored, so the last 100 lookups must miss.
  for (uintptr_t k = 0; k < 5100; ++k) {
    auto it = model.find(k);
    ASSERT_EQ(KiHashTableExtractRecord(t, k), it == model.end() ? nullptr : it->second);
  }
  KiHashTableDestroy(t);
}

// Removal, chained (few keys) and through the side index (many keys a
// bucket): random stores and removals against std::map; after each
// removal the table's order is the order before it without that key; a
// key stored again after its removal goes to the front of its chain like
// any new key; removing the entry an iteration stands on ends it.
TEST_F(ContainersTest, HashRemovalKeepsTheOthersInTheirOrder) {
  // With 40 possible keys the 97 buckets never reach two keys each on average, so the table stays
  // chained. With 5000 the count passes 2 * 97 = 194 and the index comes into use.
  for (const uintptr_t range : {uintptr_t{40}, uintptr_t{5000}}) {
    std::mt19937_64 rng(11);
    KtHashTable t = KiHashTableCreate(97);
    std::map<uintptr_t, void *> model;
    for (int i = 0; i < 20000; ++i) {
      const uintptr_t key = rng() % range;
      if (rng() % 3 == 0) {
        // Comparing the order takes two full walks, so it is done only for removals that fall on a
        // multiple of 97. The return value and the lookup are checked for each removal.
        const bool checked = i % 97 == 0;
        std::vector<std::pair<uintptr_t, void *>> expected;
        // The snapshot has to be taken before the removal. If the key is absent nothing is
        // filtered out, and the table must then come out unchanged.
        if (checked)
          for (const auto &e : Entries(t))
            if (e.first != key) expected.push_back(e);
        // The model is changed inside the assertion, which evaluates its arguments once. erase
        // answers how many keys it removed, so the table must return 1 for a present key and 0 for
        // an absent one.
        ASSERT_EQ(KvHashTableRemoveRecord(t, key), model.erase(key) ? 1 : 0) << key;
        EXPECT_EQ(KiHashTableExtractRecord(t, key), nullptr);
        if (checked) {
          ASSERT_EQ(Entries(t), expected) << range << " at " << i;
        }
      } else {
        void *record = Rec(rng() % 100000);
        ASSERT_EQ(KiHashTableStoreRecord(t, key, record), 0u);
        model[key] = record;
      }
    }
    const auto e = Entries(t);
    const std::map<uintptr_t, void *> seen(e.begin(), e.end());
    EXPECT_EQ(seen, model);
    EXPECT_EQ(e.size(), model.size());
    for (uintptr_t k = 0; k < range + 10; ++k) {
      const auto it = model.find(k);
      ASSERT_EQ(KiHashTableExtractRecord(t, k), it == model.end() ? nullptr : it->second) << k;
    }
    KiHashTableDestroy(t);
  }
  KtHashTable t = KiHashTableCreate(5);
  // 5, 10 and 15 share bucket 0 and chain as 15, 10, 5. Removing 10 takes it from the middle, and
  // storing it again puts it in front: 10, 15, 5, followed by 1 from bucket 1.
  for (uintptr_t k : {5u, 10u, 15u, 1u}) ASSERT_EQ(KiHashTableStoreRecord(t, k, Rec(k)), 0u);
  ASSERT_EQ(KvHashTableRemoveRecord(t, 10), 1);
  ASSERT_EQ(KiHashTableStoreRecord(t, 10, Rec(10)), 0u);
  const std::vector<std::pair<uintptr_t, void *>> order = {{10, Rec(10)}, {15, Rec(15)}, {5, Rec(5)}, {1, Rec(1)}};
  EXPECT_EQ(Entries(t), order);
  uintptr_t key = 0;
  void *record = nullptr;
  ASSERT_EQ(KiHashTableGetFirst(t, &key, &record), 1);
  ASSERT_EQ(KvHashTableRemoveRecord(t, key), 1);
  // The entry just removed was 10, the first one. The iteration ends although 15, 5 and 1 are
  // still stored, so a loop that removes its current entry has to start again with GetFirst.
  EXPECT_EQ(KiHashTableGetNext(t, &key, &record), 0);
  EXPECT_EQ(KvHashTableRemoveRecord(t, 10), 0) << "gone already";
  EXPECT_EQ(KvHashTableRemoveRecord(nullptr, 10), 0);
  EXPECT_EQ(Entries(t).size(), 3u);
  KiHashTableDestroy(t);
}

// Past two keys a bucket the table finds keys through an index it grows
// (at the 11th key of 5 buckets, and again at the 33rd): a store that
// finds no memory for its node or for the index fails and leaves the
// table as it was, in content and in iteration order.
TEST_F(ContainersTest, HashStoreOutOfMemoryKeepsTheTable) {
  // The key stored next is the 11th or the 33rd, the two points where the index has to be made or
  // enlarged.
  for (uintptr_t stored : {10u, 32u}) {
    EXPECT_GE(velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
      KtHashTable t = KiHashTableCreate(5);
      ASSERT_NE(t, nullptr);
      // The table is built afresh in each run, so a refused allocation in one run cannot affect
      // the next. Multiples of 8 spread over the 5 buckets because 8 and 5 have no common factor.
      for (uintptr_t k = 0; k < stored; ++k) ASSERT_EQ(KiHashTableStoreRecord(t, k * 8, Rec(k)), 0u);
      const auto before = Entries(t);
      // Only this store runs inside Armed; the table and its first keys are built before it, and
      // the snapshots are taken outside it.
      const KtStatus s = run.Armed([&] { return KiHashTableStoreRecord(t, stored * 8, Rec(stored)); });
      auto after = Entries(t);
      if (run.refused()) {
        EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
        EXPECT_EQ(after, before);
        EXPECT_EQ(KiHashTableExtractRecord(t, stored * 8), nullptr);
      } else {
        EXPECT_EQ(s, 0u);
        EXPECT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(KiHashTableExtractRecord(t, stored * 8), Rec(stored));
      }
      for (uintptr_t k = 0; k < stored; ++k) EXPECT_EQ(KiHashTableExtractRecord(t, k * 8), Rec(k));
      // The bound of 2 asks for at least the two allocations of a growing store, its node and the
      // index.
      KiHashTableDestroy(t);
    }), 2u) << stored << " keys before";
  }
}

TEST_F(ContainersTest, HashResetEmptiesOrReplaces) {
  KtHashTable t = KiHashTableCreate(11);
  for (uintptr_t k = 0; k < 30; ++k) KiHashTableStoreRecord(t, k, Rec(k));
  // A reset to a size the table already satisfies must empty it in place, so the handle is
  // compared with the one held before.
  KtHashTable kept = t;
  ASSERT_EQ(KiHashTableReset(&t, 11), 0u);
  EXPECT_EQ(t, kept);
  EXPECT_TRUE(Entries(t).empty());
  EXPECT_EQ(KiHashTableExtractRecord(t, 3), nullptr);
  // Gives the second reset something to drop, so that the empty result after it means more than an
  // empty table staying empty.
  KiHashTableStoreRecord(t, 3, Rec(3));
  ASSERT_EQ(KiHashTableReset(&t, 50), 0u);  // too small: a new table of 53 buckets
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(Entries(t).empty());
  EXPECT_EQ(ObservedBuckets(t, 200), 53u);
  KtHashTable none = nullptr;
  // A null handle is accepted and receives a new table, while a null address for the handle is a
  // failure, checked at the end.
  ASSERT_EQ(KiHashTableReset(&none, 3), 0u);
  ASSERT_NE(none, nullptr);
  KiHashTableDestroy(none);
  KiHashTableDestroy(t);
  EXPECT_TRUE(KI_FAILED(KiHashTableReset(nullptr, 3)));
}

// ---- binary trees ----

// The documented node layout.
struct NodeView {
  NodeView *left;
  NodeView *right;
  void *data;
  uintptr_t key;
  KtNat32 left_height;
  KtNat32 right_height;
};
struct TreeView {
  NodeView *root;
  KtDestroyFunc destroy;
};

// Checks order, stored heights and balance; answers the height.
int CheckSubtree(const NodeView *n, uintptr_t low, uintptr_t high, size_t *count) {
  // Heights count nodes: an empty subtree is 0 and a leaf is 1. They are computed here from the
  // links and then compared with the stored ones, so a height left stale by a rotation is found
  // even if the shape is balanced.
  if (!n) return 0;
  EXPECT_GT(n->key, low);
  EXPECT_LT(n->key, high);
  ++*count;
  // Both bounds are exclusive and narrow on the way down. Under a root 4, the left side must lie
  // between low and 4 and the right side between 4 and high, which also catches a key misplaced
  // several levels below.
  const int l = CheckSubtree(n->left, low, n->key, count);
  const int r = CheckSubtree(n->right, n->key, high, count);
  EXPECT_EQ(n->left_height, static_cast<KtNat32>(l)) << "key " << n->key;
  EXPECT_EQ(n->right_height, static_cast<KtNat32>(r)) << "key " << n->key;
  EXPECT_LE(std::abs(l - r), 1) << "key " << n->key;
  return 1 + std::max(l, r);
}

int CheckTree(KtBinaryTree tree, size_t expected_count) {
  size_t count = 0;
  // Starting with an exclusive low bound of 0 means a node with key 0 would fail, in line with the
  // insert that ignores that key.
  const int h = CheckSubtree(reinterpret_cast<TreeView *>(tree)->root, 0, UINTPTR_MAX, &count);
  EXPECT_EQ(count, expected_count);
  return h;
}

std::vector<uintptr_t> KeysInOrder(KtBinaryTree tree) {
  std::vector<uintptr_t> keys;
  uintptr_t first, k;
  // An empty tree makes GetFirstNode fail, which gives an empty vector here.
  if (KiBinaryTreeGetFirstNode(tree, &first) != 0) return keys;
  k = first;
  do {
    keys.push_back(k);
    EXPECT_EQ(KiBinaryTreeGetNextNode(k, tree, &k), 0u);
  } while (k != first && keys.size() < 1000000);
  return keys;
}

// Holds the destroyed data as integers in the order of the calls. It is shared by several tests,
// so each test clears it before counting.
std::vector<uintptr_t> g_destroyed_cells;
void RecordDestroy(void *data) { g_destroyed_cells.push_back(reinterpret_cast<uintptr_t>(data)); }

TEST_F(ContainersTest, TreeOfSevenAscendingKeys) {
  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  ASSERT_NE(tree, nullptr);
  for (uintptr_t k = 1; k <= 7; ++k) ASSERT_EQ(KiBinaryTreeInsert(tree, k, Rec(k)), 0u);
  // Without rotations seven ascending keys would form a chain of height 7. Three full levels hold
  // 1 + 2 + 4 = 7 nodes, so height 3 is the least possible.
  EXPECT_EQ(CheckTree(tree, 7), 3);
  uintptr_t k = 0;
  EXPECT_EQ(KiBinaryTreeGetNextNode(7, tree, &k), 0u);
  EXPECT_EQ(k, 1u);  // wraps
  EXPECT_EQ(KiBinaryTreeGetFirstNode(tree, &k), 0u);
  EXPECT_EQ(k, 1u);
  EXPECT_EQ(KiBinaryTreeGetLastNode(tree, &k), 0u);
  EXPECT_EQ(k, 7u);
  KiBinaryTreeDestroy(tree);

  tree = KiBinaryTreeCreate(nullptr);
  KiBinaryTreeInsert(tree, 2, Rec(2));
  KiBinaryTreeInsert(tree, 6, Rec(6));
  EXPECT_EQ(KiBinaryTreeGetNextNode(4, tree, &k), 0u);  // 4 is not in the tree
  EXPECT_EQ(k, 6u);
  // 0 is never stored, but as a starting point it leads to the smallest key.
  EXPECT_EQ(KiBinaryTreeGetNextNode(0, tree, &k), 0u);
  EXPECT_EQ(k, 2u);
  KiBinaryTreeDestroy(tree);
}

TEST_F(ContainersTest, TreeDataInsertReplaceAndRefusals) {
  g_destroyed_cells.clear();
  KtBinaryTree tree = KiBinaryTreeCreate(RecordDestroy);
  void *data = Rec(1);
  // Starts nonzero so that the 0 expected after the failed call shows that the call wrote to it.
  uintptr_t k = 9;
  EXPECT_EQ(KiBinaryTreeGetFirstNode(tree, &k), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(k, 0u);
  EXPECT_EQ(KiBinaryTreeGetLastNode(tree, &k), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiBinaryTreeGetNextNode(3, tree, &k), KI_STATUS_ERROR_BAD_ARGUMENT);
  // An absent key answers 2 and clears the output, which held Rec(1) until now.
  EXPECT_EQ(KiBinaryTreeGetData(tree, 5, &data), 2u);
  EXPECT_EQ(data, nullptr);

  EXPECT_EQ(KiBinaryTreeInsert(tree, 0, Rec(0)), 0u);  // ignored
  EXPECT_EQ(KiBinaryTreeInsert(nullptr, 3, Rec(3)), 0u);
  EXPECT_TRUE(KeysInOrder(tree).empty());
  ASSERT_EQ(KiBinaryTreeInsert(tree, 5, Rec(5)), 0u);
  ASSERT_EQ(KiBinaryTreeInsert(tree, 5, Rec(55)), 0u);  // replaced, not destroyed
  EXPECT_TRUE(g_destroyed_cells.empty());
  EXPECT_EQ(KiBinaryTreeGetData(tree, 5, &data), 0u);
  EXPECT_EQ(data, Rec(55));
  // Looking up key 0, or looking in a null tree, answers 0 with null data, unlike the 2 for an
  // absent key. A caller must therefore check the data as well as the status.
  EXPECT_EQ(KiBinaryTreeGetData(tree, 0, &data), 0u);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(KiBinaryTreeGetData(nullptr, 5, &data), 0u);
  EXPECT_EQ(CheckTree(tree, 1), 1);

  EXPECT_EQ(KiBinaryTreeRemove(tree, 6), 2u);
  EXPECT_EQ(KiBinaryTreeRemove(tree, 0), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiBinaryTreeRemove(nullptr, 5), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiBinaryTreeRemove(tree, 5), 0u);
  // Only the current datum is destroyed on removal. Rec(5), displaced by the second insert, never
  // reaches the callback, so its owner has to release it.
  EXPECT_EQ(g_destroyed_cells, std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(Rec(55))});
  EXPECT_EQ(KiBinaryTreeDestroy(tree), 0u);
  EXPECT_EQ(KiBinaryTreeDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

TEST_F(ContainersTest, TreeRemovalWithTwoChildren) {
  g_destroyed_cells.clear();
  KtBinaryTree tree = KiBinaryTreeCreate(RecordDestroy);
  // This order fills the tree level by level, so no rotation is needed and 4 stays at the root
  // with two full subtrees.
  for (uintptr_t k : {4, 2, 6, 1, 3, 5, 7}) KiBinaryTreeInsert(tree, k, Rec(k));
  ASSERT_EQ(reinterpret_cast<TreeView *>(tree)->root->key, 4u);
  ASSERT_EQ(KiBinaryTreeRemove(tree, 4), 0u);  // the root has two children
  EXPECT_EQ(g_destroyed_cells, std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(Rec(4))});
  void *data = nullptr;
  // Taking out a node with two children must not lose or mix up the data of its neighbours: 3 must
  // still lead to its own record, and only the record of 4 was destroyed.
  EXPECT_EQ(KiBinaryTreeGetData(tree, 3, &data), 0u);  // the predecessor
  EXPECT_EQ(data, Rec(3));
  EXPECT_EQ(KiBinaryTreeGetData(tree, 4, &data), 2u);
  EXPECT_EQ(KeysInOrder(tree), (std::vector<uintptr_t>{1, 2, 3, 5, 6, 7}));
  CheckTree(tree, 6);
  g_destroyed_cells.clear();
  KiBinaryTreeDestroy(tree);
  // The order of destruction is not part of the check. Rec grows with its argument, so the sorted
  // addresses line up with ascending keys.
  std::sort(g_destroyed_cells.begin(), g_destroyed_cells.end());
  std::vector<uintptr_t> want;
  for (uintptr_t k : {1, 2, 3, 5, 6, 7}) want.push_back(reinterpret_cast<uintptr_t>(Rec(k)));
  EXPECT_EQ(g_destroyed_cells, want);
}

TEST_F(ContainersTest, TreeStaysBalancedAndOrderedOverManyKeys) {
  g_destroyed_cells.clear();
  std::mt19937_64 rng(17);
  KtBinaryTree tree = KiBinaryTreeCreate(RecordDestroy);
  std::set<uintptr_t> model;
  std::multiset<uintptr_t> alive;  // data handed to the tree and not yet destroyed
  // Ascending and descending runs force every rotation; random keys and
  // removals then mix them.
  for (uintptr_t k = 1000; k < 1500; ++k) KiBinaryTreeInsert(tree, k, Rec(k)), model.insert(k);
  // Together the two runs leave the 1000 keys from 500 to 1499, the second growing on the left
  // side of the first.
  for (uintptr_t k = 999; k >= 500; --k) KiBinaryTreeInsert(tree, k, Rec(k)), model.insert(k);
  CheckTree(tree, model.size());
  for (int step = 0; step < 6000; ++step) {
    const uintptr_t key = 1 + rng() % 4000;
    if (rng() % 3 == 0) {
      const KtStatus s = KiBinaryTreeRemove(tree, key);
      EXPECT_EQ(s, model.erase(key) ? 0u : 2u);
    } else {
      const bool present = model.count(key) != 0;
      // An insert of a present key passes the same Rec(key) again, so the record expected for a
      // key depends on the key alone.
      ASSERT_EQ(KiBinaryTreeInsert(tree, key, Rec(key)), 0u);
      if (!present) model.insert(key);
    }
    // The full walk runs at steps 0, 500 and so on up to 5500, and once more after the loop.
    if (step % 500 == 0) CheckTree(tree, model.size());
  }
  const int h = CheckTree(tree, model.size());
  // For 1000 keys the limit would be 1.45 * log2(1002), about 14.45, so a height of 14 passes and
  // 15 fails.
  EXPECT_LE(h, 1.45 * std::log2(model.size() + 2));  // the height bound of balanced trees
  EXPECT_EQ(KeysInOrder(tree), std::vector<uintptr_t>(model.begin(), model.end()));
  uintptr_t k;
  KiBinaryTreeGetLastNode(tree, &k);
  EXPECT_EQ(k, *model.rbegin());
  for (uintptr_t probe : {uintptr_t{0}, uintptr_t{17}, uintptr_t{2500}, *model.rbegin()}) {
    // upper_bound finds the first key strictly greater than the probe, which is the rule for
    // GetNextNode whether or not the probe is stored. For the largest key it gives end, and the
    // tree must wrap to its smallest key.
    auto it = model.upper_bound(probe);
    ASSERT_EQ(KiBinaryTreeGetNextNode(probe, tree, &k), 0u);
    EXPECT_EQ(k, it == model.end() ? *model.begin() : *it);
  }
  // Every datum removed or destroyed exactly once: removals so far plus the
  // rest at the end cover each key that was ever inserted and is not in
  // the tree, and each key in the tree.
  const size_t removed = g_destroyed_cells.size();
  KiBinaryTreeDestroy(tree);
  std::set<uintptr_t> at_destroy;
  for (size_t i = removed; i < g_destroyed_cells.size(); ++i) at_destroy.insert(g_destroyed_cells[i]);
  std::set<uintptr_t> want;
  for (uintptr_t key : model) want.insert(reinterpret_cast<uintptr_t>(Rec(key)));
  EXPECT_EQ(at_destroy, want);
  // The set above hides repeats, so the number of calls is compared too: a datum destroyed twice
  // would leave the set equal but the count too high.
  EXPECT_EQ(g_destroyed_cells.size() - removed, model.size());
}

// ---- generic references ----

int items[8];
void *Item(int i) { return &items[i]; }

std::vector<void *> Ring(_gref *list) {
  std::vector<void *> out;
  if (!list) return out;
  // A list is held by its last reference, whose next is the first. Stepping before reading
  // therefore gives the items from first to last. The limit of 1000 ends the loop if the links
  // never return to the start.
  _gref *r = list;
  do {
    r = r->next;
    out.push_back(r->item);
  } while (r != list && out.size() < 1000);
  return out;
}

std::vector<void *> visits;
void RecordVisit(void *item) { visits.push_back(item); }
// Moves Item(i) to Item(i + 1), so a copy made with it can be told from its source by its items.
void *NextItem(void *item) { return static_cast<int *>(item) + 1; }

TEST_F(ContainersTest, ReferenceRingsAppendAndRemove) {
  _gref *a = KiGenericReferenceCreate(Item(0));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->next, a);
  a = KiGenericReferenceAppend(a, KiGenericReferenceCreate(Item(1)));
  _gref *b = KiGenericReferenceAppend(KiGenericReferenceCreate(Item(2)), KiGenericReferenceCreate(Item(3)));
  // A null on either side leaves the other list as the result.
  EXPECT_EQ(KiGenericReferenceAppend(nullptr, b), b);
  EXPECT_EQ(KiGenericReferenceAppend(a, nullptr), a);
  // The two rings become one, so a and b now both point into it and only joined is used for the
  // list from here on.
  _gref *joined = KiGenericReferenceAppend(a, b);
  EXPECT_EQ(joined, b);  // B's last is the new last
  EXPECT_EQ(Ring(joined), (std::vector<void *>{Item(0), Item(1), Item(2), Item(3)}));

  _gref *first = nullptr;
  // Takes the first reference, the one after the handle, and answers the handle of what remains.
  // The removed one is linked to itself, so it is a valid list of one that can be destroyed on its
  // own.
  _gref *rest = KiGenericReferenceRemove(joined, &first);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->item, Item(0));
  EXPECT_EQ(first->next, first);
  EXPECT_EQ(Ring(rest), (std::vector<void *>{Item(1), Item(2), Item(3)}));
  KiGenericReferenceDestroy(first, nullptr);

  _gref *single = KiGenericReferenceCreate(Item(5));
  _gref *out = nullptr;
  // Removing the only reference leaves no list, so the result is null while the reference itself
  // arrives in out.
  EXPECT_EQ(KiGenericReferenceRemove(single, &out), nullptr);
  EXPECT_EQ(out, single);
  EXPECT_EQ(out->next, out);
  // A null list also clears out, so the reference must be destroyed through single afterwards.
  EXPECT_EQ(KiGenericReferenceRemove(nullptr, &out), nullptr);
  EXPECT_EQ(out, nullptr);
  KiGenericReferenceDestroy(single, nullptr);

  // Destruction visits the last reference, then the first on.
  visits.clear();
  // The ring is now 1, 2, 3, null, 4, with 4 as its last. The visits must be 4, 1, 2, 3.
  rest = KiGenericReferenceAppend(rest, KiGenericReferenceCreate(nullptr));
  rest = KiGenericReferenceAppend(rest, KiGenericReferenceCreate(Item(4)));
  EXPECT_EQ(KiGenericReferenceDestroy(rest, RecordVisit), 0u);
  EXPECT_EQ(visits, (std::vector<void *>{Item(4), Item(1), Item(2), Item(3)}));  // null skipped
}

// Bytecode may relink references (KiGenericReferenceSetNext) into shapes a
// host list never has: a destroy still visits and frees each reference it
// reaches exactly once, reading no freed one.
TEST_F(ContainersTest, RelinkedReferencesAreFreedOnceEach) {
  struct Case {
    const char *what;
    std::vector<int> next;  // of references 0..n-1 (-1: null); destroyed from 0
    std::vector<int> visited;
  } const cases[] = {
      {"a ring", {1, 2, 0}, {0, 1, 2}},
      {"one pointing at itself after another", {1, 1}, {0, 1}},
      {"a tail into a ring that leaves the first out", {1, 2, 3, 1}, {0, 1, 2, 3}},
      {"a chain ending in null", {1, 2, -1}, {0, 1, 2}},
      {"one alone, unlinked", {-1}, {0}},
  };
  const KtFreeList refs = KiGenericReferenceGetFreeList();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Taken again for each case. Each shape reaches all of its references from reference 0, so the
    // count must fall back to exactly this value.
    const KtNat32 before = refs->blocks_in_use;
    std::vector<_gref *> r;
    for (size_t i = 0; i < c.next.size(); ++i) r.push_back(KiGenericReferenceCreate(Item(int(i))));
    // Linking waits until all references exist, because a link can point to a later one.
    for (size_t i = 0; i < c.next.size(); ++i) r[i]->next = c.next[i] < 0 ? nullptr : r[size_t(c.next[i])];
    visits.clear();
    EXPECT_EQ(KiGenericReferenceDestroy(r[0], RecordVisit), 0u);
    std::vector<void *> expected;
    for (int i : c.visited) expected.push_back(Item(i));
    EXPECT_EQ(visits, expected);
    EXPECT_EQ(refs->blocks_in_use, before) << "every reference given back, none twice";
  }
}

TEST_F(ContainersTest, ReferenceListsCreateAndCopy) {
  // The null in the middle is left out of the list rather than stored, and an array with nothing
  // but nulls gives no list at all.
  void *const array[3] = {Item(0), nullptr, Item(1)};
  _gref *list = KiGenericListCreate(3, array);
  EXPECT_EQ(Ring(list), (std::vector<void *>{Item(0), Item(1)}));
  void *const none[2] = {nullptr, nullptr};
  EXPECT_EQ(KiGenericListCreate(2, none), nullptr);
  EXPECT_EQ(KiGenericListCreate(0, array), nullptr);

  // Without a function the items are taken over as they are, but in new references, so both lists
  // must be destroyed separately.
  _gref *same = KiGenericReferenceCopy(list, nullptr);
  EXPECT_EQ(Ring(same), Ring(list));
  EXPECT_NE(same, list);
  _gref *shifted = KiGenericReferenceCopy(list, NextItem);
  EXPECT_EQ(Ring(shifted), (std::vector<void *>{Item(1), Item(2)}));
  EXPECT_EQ(Ring(list), (std::vector<void *>{Item(0), Item(1)}));  // the original is unchanged
  EXPECT_EQ(KiGenericReferenceCopy(nullptr, NextItem), nullptr);
  KiGenericReferenceDestroy(list, nullptr);
  KiGenericReferenceDestroy(same, nullptr);
  KiGenericReferenceDestroy(shifted, nullptr);
  EXPECT_EQ(KiGenericReferenceDebug(), nullptr);
  EXPECT_EQ(KiGenericReferenceDestroy(nullptr, RecordVisit), 0u);
}

TEST_F(ContainersTest, GeneratorsDrawPrivatelyAndGiveTheirBlocksBack) {
  KtFreeList shared = KiGenericReferenceGetFreeList();
  ASSERT_NE(shared, nullptr);
  KtFreeList generator = KiGenericReferenceGeneratorCreate();
  ASSERT_NE(generator, nullptr);
  EXPECT_EQ(KiFreeListThreadSafetyGet(generator), 1);

  void *const array[3] = {Item(0), Item(1), Item(2)};
  _gref *list = KiGenericGeneratorListCreate(3, array, generator);
  _gref *copy = KiGenericReferenceGeneratorCopy(list, NextItem, generator);
  _gref *one = KiGenericReferenceGeneratorAllocate(Item(7), generator);
  EXPECT_EQ(Ring(copy), (std::vector<void *>{Item(1), Item(2), Item(3)}));
  // Three references in the list, three in its copy and one alone make 7, all drawn from the
  // generator.
  EXPECT_EQ(generator->blocks_in_use, 7u);
  std::set<void *> blocks;
  for (_gref *l : {list, copy, one}) {
    _gref *r = l;
    // Remembers the addresses of the seven blocks while they are still linked; later they are only
    // compared, not read.
    do blocks.insert(r = r->next); while (r != l);
  }
  visits.clear();
  EXPECT_EQ(KiGenericReferenceGeneratorDeallocate(list, RecordVisit, generator), 0u);
  EXPECT_EQ(visits, (std::vector<void *>{Item(2), Item(0), Item(1)}));
  KiGenericReferenceGeneratorDeallocate(copy, nullptr, generator);
  KiGenericReferenceGeneratorDeallocate(one, nullptr, generator);
  EXPECT_EQ(generator->blocks_in_use, 0u);

  KtData gc{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GARBAGE_COLLECT, &gc), 0u);
  // Destroying the generator must hand its pages to the shared list, so the sum is taken first,
  // while the generator can still be read.
  const KtNat32 pages = shared->pages_held + generator->pages_held;
  EXPECT_FALSE(KI_FAILED(KiGenericReferenceGeneratorDestroy(generator)));
  EXPECT_EQ(shared->pages_held, pages);
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GARBAGE_COLLECT, &after), 0u);
  EXPECT_EQ(after.value.boolean, gc.value.boolean);  // restored

  // The generator's blocks now serve the shared list.
  SKIP_WITHOUT_PAGES();
  std::vector<_gref *> taken;
  bool reused = false;
  // As many blocks as the shared list's pages can hold. Drawing that many without growing would
  // have to reach a block of the generator. The cast widens the product before it is formed.
  const size_t limit = size_t{shared->pages_held} * shared->blocks_per_page;
  while (!reused && taken.size() < limit) {
    _gref *r = KiGenericReferenceCreate(nullptr);
    ASSERT_NE(r, nullptr);
    taken.push_back(r);
    reused = blocks.count(r) != 0;
  }
  EXPECT_TRUE(reused);
  for (_gref *r : taken) KiGenericReferenceDestroy(r, nullptr);
}

// Each thread builds and frees lists from its own generator while the
// others do the same; all blocks come back to the shared list.
TEST_F(ContainersTest, GeneratorsOnParallelThreads) {
  constexpr int kThreads = 4;
  KtThreadFunc work = [](void *ok) -> void * {
    KtFreeList generator = KiGenericReferenceGeneratorCreate();
    bool good = generator != nullptr;
    void *array[64];
    // Fills 64 slots from 8 items, so each item appears 8 times and the ring comparison covers
    // repeated items.
    for (int i = 0; i < 64; ++i) array[i] = &items[i % 8];
    for (int round = 0; good && round < 300; ++round) {
      _gref *list = KiGenericGeneratorListCreate(64, array, generator);
      _gref *copy = KiGenericReferenceGeneratorCopy(list, nullptr, generator);
      // The result goes into a flag of the thread's own, which the main thread reads only after
      // joining.
      good = Ring(list).size() == 64 && Ring(copy) == Ring(list);
      KiGenericReferenceGeneratorDeallocate(list, nullptr, generator);
      KiGenericReferenceGeneratorDeallocate(copy, nullptr, generator);
    }
    good = good && !KI_FAILED(KiGenericReferenceGeneratorDestroy(generator));
    *static_cast<bool *>(ok) = good;
    return nullptr;
  };
  KtFreeList shared = KiGenericReferenceGetFreeList();
  const KtNat32 in_use = shared->blocks_in_use;
  bool ok[kThreads] = {};
  KtThread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) ASSERT_NE(threads[t] = KiThreadCreate(work, &ok[t], nullptr), nullptr);
  for (KtThread t : threads) EXPECT_FALSE(KI_FAILED(KiThreadJoin(t, nullptr)));
  for (bool good : ok) EXPECT_TRUE(good);
  // Read after the joins, when no worker can still be changing the counter.
  EXPECT_EQ(shared->blocks_in_use, in_use);
}

// Destroying generators suspends garbage collection around the move of
// their blocks; many destroys at once must leave control 0x1000E as it was.
TEST_F(ContainersTest, ConcurrentGeneratorDestroysLeaveCollectionOn) {
  KtData on{};
  on.type = KI_TYPE_BOOLEAN;
  // Sets a known starting value, so the check at the end does not depend on earlier tests.
  on.value.boolean = KI_TRUE;
  ASSERT_EQ(KiControlSet(KI_CONTROL_SYSTEM_GARBAGE_COLLECT, &on), 0u);
  constexpr int kThreads = 6;
  KtThreadFunc work = [](void *ok) -> void * {
    bool good = true;
    // Six threads with 200 rounds give 1200 destroys that can overlap. If each merely saved,
    // cleared and restored the control, one could save the value while another had it off, restore
    // last and leave collection off for good.
    for (int round = 0; good && round < 200; ++round) {
      KtFreeList generator = KiGenericReferenceGeneratorCreate();
      good = generator != nullptr;
      if (!good) break;
      _gref *r = KiGenericReferenceGeneratorAllocate(&items[round % 8], generator);
      good = r != nullptr;
      KiGenericReferenceGeneratorDeallocate(r, nullptr, generator);
      // The destroy stands before good in the expression, so it runs even when the allocation
      // failed.
      good = !KI_FAILED(KiGenericReferenceGeneratorDestroy(generator)) && good;
    }
    *static_cast<bool *>(ok) = good;
    return nullptr;
  };
  bool ok[kThreads] = {};
  KtThread threads[kThreads];
  for (int t = 0; t < kThreads; ++t) ASSERT_NE(threads[t] = KiThreadCreate(work, &ok[t], nullptr), nullptr);
  for (KtThread t : threads) EXPECT_FALSE(KI_FAILED(KiThreadJoin(t, nullptr)));
  for (bool good : ok) EXPECT_TRUE(good);
  KtData after{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SYSTEM_GARBAGE_COLLECT, &after), 0u);
  EXPECT_EQ(after.type, static_cast<KtNat32>(KI_TYPE_BOOLEAN));
  EXPECT_EQ(after.value.boolean, KI_TRUE);
}

// ---- alignment and assertions ----

TEST_F(ContainersTest, AlignmentFitsPointersAndDoubles) {
  const KtInt32 a = KiAlignmentGet();
  EXPECT_GE(a, static_cast<KtInt32>(alignof(void *)));
  EXPECT_GE(a, static_cast<KtInt32>(alignof(double)));
  // A power of two has a single bit set: 8 & 7 is 0, while 12 & 11 is 8. Zero would pass this test
  // too, but the lower bounds above exclude it.
  EXPECT_EQ(a & (a - 1), 0);
}

TEST_F(ContainersTest, AssertReportsDebugDiagnostic100) {
  // Has to exist before KiAssert is called in order to record its diagnostic.
  velum_test::DiagnosticRecorder diagnostics;
  KiAssert("index in range", -42);
  const auto seen = diagnostics.With(100);
  ASSERT_EQ(seen.size(), 1u);
  const auto &d = seen[0];
  EXPECT_EQ(d.status, 0x10000000u);
  EXPECT_EQ(d.module, 1u);
  ASSERT_EQ(d.cells.size(), 2u);
  EXPECT_EQ(d.texts[0], "index in range");
  EXPECT_EQ(d.cells[1].type, static_cast<KtNat32>(KI_TYPE_INT32));
  // The first cell carries the text and the second the number; a negative value shows that the
  // sign is kept.
  EXPECT_EQ(d.cells[1].value.i32, -42);
}

}  // namespace
