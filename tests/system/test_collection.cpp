// Collections and version histories through the public interface: the
// fixed and caller-defined indices, searches (checked against a sorted
// oracle), removal, destruction that a failing element stops, copies of
// nested collections, the text dump, and histories ordered by version.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ki/collection.h"
#include "ki/data.h"
#include "ki/status.h"
#include "support/engine_fixture.h"
#include "support/diagnostics_support.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

class CollectionTest : public velum_test::EngineTest {
 protected:
  // Element records with stable addresses for the test's lifetime.
  KtCollectable *Plain(KtNat32 id) { return &plain_.emplace_back(KtCollectable{KI_KIND_ELEMENT, id}); }
  // The three makers differ in the tag they write. The collection reads that tag to learn which
  // fields a record has, so tag and record type must match.
  KtNamedCollectable *Named(KtNat32 id, const char *name) {
    return &named_.emplace_back(KtNamedCollectable{KI_KIND_NAMED, id, name});
  }
  KtVersionedElement *Versioned(KtNat32 id, KtVersion version, const char *name = "v") {
    return &versioned_.emplace_back(KtVersionedElement{KI_KIND_VERSIONED, id, name, version});
  }

  // The count starts at 99, so a call that succeeded without writing it wouldn't pass for an empty
  // index.
  static KtNat32 Count(KtCollection c, KtNat32 index) {
    KtNat32 n = 99;
    EXPECT_EQ(KiCollectionGetCount(c, index, &n), KI_STATUS_OK);
    return n;
  }
  // Lists the stored pointers in the order of the given index. The tests compare pointers, not
  // contents, because collections hold the caller's own records.
  static std::vector<void *> Elements(KtCollection c, KtNat32 index) {
    std::vector<void *> out(Count(c, index));
    for (KtNat32 i = 0; i < out.size(); ++i) EXPECT_EQ(KiCollectionGetElement(c, index, i, &out[i]), KI_STATUS_OK);
    return out;
  }
  // Works for the three record types and for collections too, since each starts with its tag and
  // id.
  static KtNat32 IdOf(const void *e) { return static_cast<const KtCollectable *>(e)->id; }

  // Deques, because growing one at the end leaves its elements where they are. A vector would move
  // them and leave the collections with dangling pointers.
  std::deque<KtCollectable> plain_;
  std::deque<KtNamedCollectable> named_;
  std::deque<KtVersionedElement> versioned_;
};

// The same fixture under another suite name, so a test filter can pick out the threaded test.
class CollectionThreads : public CollectionTest {};

TEST_F(CollectionTest, NewCollectionHasInsertionAndIdIndices) {
  DiagnosticRecorder diagnostics;
  KtCollection a = KiCollectionCreate("first"), b = KiCollectionCreate("second");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->tag, KI_KIND_COLLECTION);
  EXPECT_STREQ(a->name, "first");
  EXPECT_EQ(b->id, a->id + 1);
  // Indices 0 (insertion) and 1 (id) exist from the start; 2 comes with named elements and 3
  // belongs to histories.
  EXPECT_NE(a->indices[0], nullptr);
  EXPECT_NE(a->indices[1], nullptr);
  EXPECT_EQ(a->indices[2], nullptr);
  EXPECT_EQ(a->indices[3], nullptr);
  EXPECT_EQ(Count(a, 2), 0u);  // an index that does not exist counts 0
  // Starts non-null, so the check below proves that a failing call clears the output.
  void *e = this;
  EXPECT_EQ(KiCollectionGetElement(a, 2, 0, &e), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(e, nullptr);
  ASSERT_EQ(diagnostics.With(1252).size(), 1u);
  EXPECT_EQ(diagnostics.With(1252)[0].texts[0], "KiCollectionGetElement");
  EXPECT_EQ(diagnostics.With(1252)[0].cells[1].value.n32, 2u);
  EXPECT_EQ(KiCollectionDestroy(a, nullptr), KI_STATUS_OK);
  EXPECT_EQ(KiCollectionDestroy(b, nullptr), KI_STATUS_OK);
}

TEST_F(CollectionTest, NamedElementsMakeTheNameIndex) {
  KtCollection c = KiCollectionCreate("names");
  void *list[] = {Named(3, "delta"), Named(1, "Zulu"), Named(2, "alpha")};
  ASSERT_EQ(KiCollectionAddList(c, 3, list), KI_STATUS_OK);
  // The name index appears by itself, because the collection was empty and the whole list has
  // names.
  ASSERT_NE(c->indices[2], nullptr);
  EXPECT_EQ(Elements(c, 0), (std::vector<void *>{list[0], list[1], list[2]}));  // insertion order
  EXPECT_EQ(Elements(c, 1), (std::vector<void *>{list[1], list[2], list[0]}));  // by id
  EXPECT_EQ(Elements(c, 2), (std::vector<void *>{list[1], list[2], list[0]}));  // byte order: "Z" < "a"
  KtData key = kv_cell_string("delta");
  void *found = nullptr;
  // Starts at a value that isn't the answer, so the search must really write it.
  KtNat32 position = 9;
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, 0, &position, &found), KI_STATUS_OK);
  EXPECT_EQ(found, list[0]);
  EXPECT_EQ(position, 2u);
  key = kv_cell_string("Delta");  // names are case-sensitive
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &key, 0, &position, &found), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(found, nullptr);
  // The key's type is checked before the search, so a number is refused rather than read as a text
  // pointer.
  KtData wrong = kv_cell_nat32(1);  // a name index wants a text key
  EXPECT_EQ(KiCollectionSearchBy(c, 2, &wrong, 0, &position, &found), KI_STATUS_BAD_ARGUMENT);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(CollectionTest, NamedAfterUnnamedFailsButStaysInFirstIndices) {
  KtCollection c = KiCollectionCreate("mixed");
  ASSERT_EQ(KiCollectionAddElement(c, Plain(1)), KI_STATUS_OK);
  KtNamedCollectable *late = Named(2, "late");
  // The failing status doesn't mean the element was left out: a name index made now would lack
  // element 1, so none is made, yet indices 0 and 1 take the element. Its record must therefore
  // stay alive as long as the collection uses it.
  EXPECT_EQ(KiCollectionAddElement(c, late), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(c->indices[2], nullptr);
  EXPECT_EQ(Count(c, 0), 2u);
  EXPECT_EQ(Count(c, 1), 2u);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(CollectionTest, InvalidElementsAreRefused) {
  DiagnosticRecorder diagnostics;
  KtCollection c = KiCollectionCreate("strict");
  KtCollectable bad{0x2000, 1};
  void *with_null[] = {Plain(1), nullptr};
  void *with_bad[] = {Plain(1), &bad};
  void *named_then_plain[] = {Named(1, "n"), Plain(2)};  // the name index would read past a plain record
  void *itself[] = {c};
  // A list is taken whole or not at all: the good Plain(1) ahead of the bad entry isn't added
  // either, as the count of 0 below shows.
  EXPECT_EQ(KiCollectionAddList(c, 2, with_null), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionAddList(c, 2, with_bad), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionAddList(c, 2, named_then_plain), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionAddList(c, 1, itself), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionAddList(c, 0, with_null), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Count(c, 0), 0u);
  auto seen = diagnostics.With(1262);
  ASSERT_EQ(seen.size(), 4u);
  // The report names KiCollectionCreateIndex although the caller used KiCollectionAddList.
  EXPECT_EQ(seen[0].texts[0], "KiCollectionCreateIndex");
  EXPECT_EQ(seen[0].status, KI_STATUS_BAD_ARGUMENT);
  // Not collections at all.
  KtNat32 n;
  // An element record passed off as a collection: its tag gives it away.
  EXPECT_EQ(KiCollectionGetCount(reinterpret_cast<KtCollection>(Plain(5)), 0, &n), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionAddElement(nullptr, Plain(6)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionDestroy(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(CollectionTest, SearchByIdFindsFirstEqualAndNeighbours) {
  KtCollection c = KiCollectionCreate("ids");
  // Sorted by id these are 3, 7, 7, 9 at positions 0 to 3, which the table below refers to.
  void *list[] = {Plain(9), Plain(7), Plain(3), Plain(7)};
  ASSERT_EQ(KiCollectionAddList(c, 4, list), KI_STATUS_OK);
  // Mode 0 wants an exact match, -1 falls back to the nearest entry before the key and 1 to the
  // nearest after it; an exact match wins in each mode, as the first of equals. Key 8 lies between
  // 7 and 9: mode -1 gives position 2, the last 7, and mode 1 gives position 3.
  struct Case {
    KtNat32 key;
    KtInt32 mode;
    KtStatus status;
    KtNat32 position, id;
  } cases[] = {
      {7, 0, KI_STATUS_OK, 1, 7},  {7, 1, KI_STATUS_OK, 1, 7},   {8, -1, KI_STATUS_OK, 2, 7},
      {8, 1, KI_STATUS_OK, 3, 9},  {8, 0, KI_STATUS_BAD_ARGUMENT, 0, 0}, {10, 1, KI_STATUS_BAD_ARGUMENT, 0, 0},
      {10, -1, KI_STATUS_OK, 3, 9}, {2, -1, KI_STATUS_BAD_ARGUMENT, 0, 0}, {2, 1, KI_STATUS_OK, 0, 3},
      {3, 0, KI_STATUS_OK, 0, 3},  {9, 0, KI_STATUS_OK, 3, 9},
  };
  for (const Case &k : cases) {
    KtData key = kv_cell_nat32(k.key);
    void *found = this;
    KtNat32 position = 99;
    EXPECT_EQ(KiCollectionSearchBy(c, 1, &key, k.mode, &position, &found), k.status) << k.key << "/" << k.mode;
    if (k.status == KI_STATUS_OK) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(position, k.position) << k.key << "/" << k.mode;
      EXPECT_EQ(IdOf(found), k.id);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
  KtData key = kv_cell_nat32(7);
  void *found;
  // The position is optional and may be null, here and in later searches; it's the mode that is
  // refused.
  EXPECT_EQ(KiCollectionSearchBy(c, 1, &key, 2, nullptr, &found), KI_STATUS_BAD_ARGUMENT);  // no such mode
  KiCollectionDestroy(c, nullptr);
}

// Many random ids, added in several lists: index 1 stays sorted and every
// search agrees with std::lower_bound/upper_bound over a sorted copy.
TEST_F(CollectionTest, SearchAgreesWithSortedOracle) {
  KtCollection c = KiCollectionCreate("random");
  // A fixed seed, so a failure can be repeated.
  std::mt19937 rng(1234);
  std::vector<KtNat32> ids;
  for (int batch = 0; batch < 8; ++batch) {
    std::vector<void *> list;
    for (int i = 0; i < 50; ++i) {
      // 400 draws from 400 values give both repeated ids and gaps, so exact and neighbour searches
      // are both exercised.
      KtNat32 id = rng() % 400;
      ids.push_back(id);
      list.push_back(Plain(id));
    }
    ASSERT_EQ(KiCollectionAddList(c, KtNat32(list.size()), list.data()), KI_STATUS_OK);
  }
  std::sort(ids.begin(), ids.end());
  std::vector<void *> by_id = Elements(c, 1);
  ASSERT_EQ(by_id.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(IdOf(by_id[i]), ids[i]);
  // Runs past 399, the largest possible id, to cover keys above everything stored.
  for (KtNat32 k = 0; k < 402; ++k) {
    KtData key = kv_cell_nat32(k);
    const auto lower = std::lower_bound(ids.begin(), ids.end(), k);
    const auto upper = std::upper_bound(ids.begin(), ids.end(), k);
    const bool present = lower != upper;
    for (KtInt32 mode : {-1, 0, 1}) {
      void *found;
      KtNat32 position;
      KtStatus s = KiCollectionSearchBy(c, 1, &key, mode, &position, &found);
      // -1 stands for "nothing to find". lower is the first id not below k. If k is present that
      // is the answer in each mode; otherwise the entry before it answers mode -1 and lower itself
      // mode 1. With ids 3, 7, 7, 9 and k = 8, lower is 3, so the answers are 2 and 3.
      long expected = -1;
      if (present) expected = lower - ids.begin();
      else if (mode == -1 && lower != ids.begin()) expected = (lower - ids.begin()) - 1;
      else if (mode == 1 && lower != ids.end()) expected = lower - ids.begin();
      if (expected < 0) {
        EXPECT_EQ(s, KI_STATUS_BAD_ARGUMENT) << k << "/" << mode;
      } else {
        ASSERT_EQ(s, KI_STATUS_OK) << k << "/" << mode;
        EXPECT_EQ(position, KtNat32(expected)) << k << "/" << mode;
        // Ids are compared rather than pointers, because equal ids belong to different records.
        EXPECT_EQ(IdOf(found), ids[expected]);
      }
    }
  }
  KiCollectionDestroy(c, nullptr);
}

// Equal ids keep their arrival order whether elements come one by one or
// in lists: the id index is the stable sort of everything added so far.
TEST_F(CollectionTest, EqualIdsKeepArrivalOrderAcrossSingleAndListAdds) {
  KtCollection c = KiCollectionCreate("ties");
  std::mt19937 rng(99);
  std::vector<void *> arrived;
  for (int round = 0; round < 40; ++round) {
    std::vector<void *> list;
    // Rounds 0, 3, 6 and so on add a list of 1 to 12 elements, the others a single one. Just nine
    // different ids make ties frequent.
    const size_t n = round % 3 == 0 ? 1 + rng() % 12 : 1;
    for (size_t i = 0; i < n; ++i) list.push_back(Plain(rng() % 9));
    if (n == 1) ASSERT_EQ(KiCollectionAddElement(c, list[0]), KI_STATUS_OK);
    else ASSERT_EQ(KiCollectionAddList(c, KtNat32(n), list.data()), KI_STATUS_OK);
    arrived.insert(arrived.end(), list.begin(), list.end());
    // Sorted afresh from the arrival order each time, so the oracle doesn't inherit an error from
    // the round before.
    std::vector<void *> expected = arrived;
    std::stable_sort(expected.begin(), expected.end(), [](void *a, void *b) { return IdOf(a) < IdOf(b); });
    ASSERT_EQ(Elements(c, 1), expected) << "round " << round;
  }
  EXPECT_EQ(Elements(c, 0), arrived);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(CollectionTest, PositionsOnTheInsertionIndex) {
  DiagnosticRecorder diagnostics;
  KtCollection c = KiCollectionCreate("positions");
  void *list[] = {Plain(5), Plain(4)};
  KiCollectionAddList(c, 2, list);
  // On index 0 the key is a position, not an id: 1 finds the second element added, whose id is 4.
  KtData key = kv_cell_nat32(1);
  void *found = nullptr;
  KtNat32 position = 0;
  EXPECT_EQ(KiCollectionSearchBy(c, 0, &key, 0, &position, &found), KI_STATUS_OK);
  EXPECT_EQ(found, list[1]);
  EXPECT_EQ(position, 1u);
  KtData text = kv_cell_string("x");
  EXPECT_EQ(KiCollectionSearchBy(c, 0, &text, 0, &position, &found), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionGetPosition(c, 1, list[0], &position), KI_STATUS_OK);
  EXPECT_EQ(position, 1u);  // id 5 sorts after id 4
  // An element that was never added has no position, so the call fails instead of giving a nearby
  // one.
  EXPECT_EQ(KiCollectionGetPosition(c, 0, Plain(3), &position), KI_STATUS_BAD_ARGUMENT);

  EXPECT_EQ(KiCollectionGetElement(c, 0, 2, &found), KI_STATUS_BAD_ARGUMENT);  // position == count
  EXPECT_EQ(found, nullptr);
  auto seen = diagnostics.With(1253);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cells[0].value.n32, 2u);  // position
  EXPECT_EQ(seen[0].cells[1].value.n32, 0u);  // index id
  EXPECT_EQ(seen[0].cells[2].value.n32, 2u);  // count
  EXPECT_EQ(KiCollectionGetElement(c, 7, 0, &found), KI_STATUS_BAD_ARGUMENT);  // ids 4-255 are refused
  KiCollectionDestroy(c, nullptr);
}

// Negative means that the key sorts before the element. In descending order the larger goes first,
// so key 9 against id 3 gives -1. The ids are compared, not subtracted, since an unsigned
// difference would wrap.
KtInt32 DescendingKey(const KtData *key, const void *e) {
  const KtNat32 id = static_cast<const KtCollectable *>(e)->id;
  return key->value.n32 > id ? -1 : key->value.n32 < id ? 1 : 0;
}
// Must describe the same order as DescendingKey: this one places the elements and the other
// searches among them, so if they disagreed a search would look in the wrong half.
KtInt32 DescendingOrder(const void *a, const void *b) {
  const KtNat32 x = static_cast<const KtCollectable *>(a)->id, y = static_cast<const KtCollectable *>(b)->id;
  return x > y ? -1 : x < y ? 1 : 0;
}
KtInt32 Chaos(const void *, const void *) { return std::rand() % 3 - 1; }  // no consistent order at all

TEST_F(CollectionTest, CreateIndexRulesAndExtraIndices) {
  DiagnosticRecorder diagnostics;
  KtCollection c = KiCollectionCreate("extra");
  void *first[] = {Plain(1), Plain(5)};
  ASSERT_EQ(KiCollectionAddList(c, 2, first), KI_STATUS_OK);

  // An index made by the caller needs an id of 256 or more; 100 is refused with its own
  // diagnostic, which carries the id.
  EXPECT_EQ(KiCollectionCreateIndex(c, 100, DescendingKey, DescendingOrder, 0, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(diagnostics.With(1259).size(), 1u);
  EXPECT_EQ(diagnostics.With(1259)[0].cells[0].value.n32, 100u);
  // Both functions are required. The call fails although the diagnostic itself carries status 0.
  EXPECT_EQ(KiCollectionCreateIndex(c, 256, DescendingKey, nullptr, 0, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(diagnostics.With(1258).size(), 1u);
  EXPECT_EQ(diagnostics.With(1258)[0].status, 0u);
  EXPECT_EQ(KiCollectionCreateIndex(c, 256, DescendingKey, DescendingOrder, 0, nullptr, 1), KI_STATUS_BAD_ARGUMENT);
  // Index 1 exists since the collection was created, so this counts as a second index with the
  // same id.
  EXPECT_EQ(KiCollectionCreateIndex(c, 1, DescendingKey, DescendingOrder, 0, nullptr, 0), KI_STATUS_BAD_ARGUMENT);

  // Only the given elements go into a new index; later additions go everywhere.
  void *seed[] = {first[0]};
  ASSERT_EQ(KiCollectionCreateIndex(c, 256, DescendingKey, DescendingOrder, 1, seed, 0), KI_STATUS_OK);
  EXPECT_EQ(Count(c, 256), 1u);
  EXPECT_EQ(KiCollectionCreateIndex(c, 256, DescendingKey, DescendingOrder, 0, nullptr, 0), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(diagnostics.With(1260).size(), 2u);  // index 1, then 256 again
  ASSERT_EQ(KiCollectionCreateIndex(c, 300, DescendingKey, Chaos, 0, nullptr, 0), KI_STATUS_OK);

  // Both go into index 256, giving 9, 3, 1. Id 5 stays out: it was in the collection before that
  // index was made and wasn't among the seeds.
  void *more[] = {Plain(9), Plain(3)};
  ASSERT_EQ(KiCollectionAddList(c, 2, more), KI_STATUS_OK);
  std::vector<KtNat32> order;
  for (void *e : Elements(c, 256)) order.push_back(IdOf(e));
  EXPECT_EQ(order, (std::vector<KtNat32>{9, 3, 1}));
  KtData key = kv_cell_nat32(4);
  void *found;
  // Key 4 falls between 9 and 3 in this index. Mode 1 means the next entry in index order, so it
  // finds 3, not the larger 9.
  ASSERT_EQ(KiCollectionSearchBy(c, 256, &key, 1, nullptr, &found), KI_STATUS_OK);
  EXPECT_EQ(IdOf(found), 3u);  // "above" in a descending index

  // An index with an inconsistent order still holds every element once.
  std::vector<void *> chaos = Elements(c, 300);
  // Index 300 was created empty, so it holds just the two elements added since.
  EXPECT_EQ(std::set<void *>(chaos.begin(), chaos.end()), (std::set<void *>{more[0], more[1]}));
  for (int i = 0; i < 20; ++i) KiCollectionAddElement(c, Plain(100 + i));
  chaos = Elements(c, 300);
  // The 2 from before plus the 20 just added. A lost element would make the set smaller.
  EXPECT_EQ(std::set<void *>(chaos.begin(), chaos.end()).size(), 22u);

  EXPECT_EQ(KiCollectionAddToIndex(), KI_STATUS_OK);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(CollectionTest, RemoveElementAndRemoveFromIndex) {
  DiagnosticRecorder diagnostics;
  KtCollection c = KiCollectionCreate("remove");
  // Two elements share id 2, so a removal that went by id instead of by pointer could take the
  // wrong one.
  void *list[] = {Named(4, "d"), Named(2, "b"), Named(2, "b2"), Named(8, "h")};
  ASSERT_EQ(KiCollectionAddList(c, 4, list), KI_STATUS_OK);
  ASSERT_EQ(KiCollectionCreateIndex(c, 256, DescendingKey, DescendingOrder, 4, list, 0), KI_STATUS_OK);

  // Taken out of the four indices at once, the caller-defined one included, while list[2] with the
  // same id stays.
  EXPECT_EQ(KiCollectionRemoveElement(c, list[1]), KI_STATUS_OK);
  for (KtNat32 index : {0u, 1u, 2u, 256u}) {
    EXPECT_EQ(Count(c, index), 3u) << index;
    KtNat32 position;
    EXPECT_EQ(KiCollectionGetPosition(c, index, list[1], &position), KI_STATUS_BAD_ARGUMENT) << index;
  }
  EXPECT_EQ(KiCollectionRemoveElement(c, list[1]), KI_STATUS_BAD_ARGUMENT);  // not there any more

  KtData key = kv_cell_nat32(2);  // starts at the first id 2 and walks forward to the pointer
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 1, list[2], &key), KI_STATUS_OK);
  EXPECT_EQ(Count(c, 1), 2u);
  EXPECT_EQ(Count(c, 0), 3u);  // other indices keep it
  KtData name = kv_cell_string("h");
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 2, list[3], &name), KI_STATUS_OK);
  EXPECT_EQ(Count(c, 2), 2u);
  // Without a key the element is found by its pointer alone.
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 0, list[0], nullptr), KI_STATUS_OK);
  // list[1] went from every index earlier and list[0] just now from this one, which leaves these
  // two in their old order.
  EXPECT_EQ(Elements(c, 0), (std::vector<void *>{list[2], list[3]}));

  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 1, list[0], nullptr), KI_STATUS_OK);
  // The repeat finds nothing. Its diagnostic carries the failing status in its first cell.
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 1, list[0], nullptr), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(diagnostics.With(1256).size(), 1u);
  EXPECT_EQ(diagnostics.With(1256)[0].cells[0].value.n32, KI_STATUS_BAD_ARGUMENT);
  // A plain collection has no index 3, which is reported as a missing index, not as a missing
  // element.
  EXPECT_EQ(KiCollectionRemoveFromIndex(c, 3, list[0], nullptr), KI_STATUS_BAD_ARGUMENT);
  ASSERT_EQ(diagnostics.With(1252).size(), 1u);
  EXPECT_EQ(diagnostics.With(1252)[0].texts[0], "KiCollectionRemoveFromIndex");
  KiCollectionDestroy(c, nullptr);
}

// Additions one by one, with equal ids among them, are in order (equal ids
// in the order of addition, as a stable sort puts them) when the next reads
// come, however many readers start at once after the build.
TEST_F(CollectionThreads, ReadersAfterABuildSeeItInOrder) {
  constexpr KtNat32 kCount = 4000, kReaders = 8;
  std::vector<KtNat32> ids(kCount);
  // Ids 0 to 1999, each twice. After sorting, a pair stands at positions 2k and 2k + 1.
  for (KtNat32 i = 0; i < kCount; ++i) ids[i] = i / 2;  // each id twice
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  KtCollection c = KiCollectionCreate("built");
  std::vector<void *> added;
  for (KtNat32 id : ids) {
    added.push_back(Plain(id));
    ASSERT_EQ(KiCollectionAddElement(c, added.back()), KI_STATUS_OK);
  }
  std::vector<void *> expected = added;
  std::stable_sort(expected.begin(), expected.end(), [](void *a, void *b) { return IdOf(a) < IdOf(b); });
  std::atomic<int> wrong{0};
  // No index is read between the last addition and the start of the threads. A read here would let
  // one thread settle the order first, and the test would no longer cover several first readers at
  // once.
  std::vector<std::thread> readers;
  for (KtNat32 r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      // Reader r takes entries r, r + 8, r + 16 and so on, so the eight together check each of the
      // 4000 once.
      for (KtNat32 i = r; i < kCount; i += kReaders) {
        void *e = nullptr;
        KtData key = kv_cell_nat32(IdOf(expected[i]));
        KtNat32 at = 0;
        if (KiCollectionGetElement(c, KI_INDEX_ID, i, &e) != KI_STATUS_OK || e != expected[i]) wrong++;
        // Clearing the lowest bit gives the first of the pair: for i = 7 the search must answer
        // position 6.
        if (KiCollectionSearchBy(c, KI_INDEX_ID, &key, KI_SEARCH_EXACT, &at, &e) != KI_STATUS_OK ||
            e != expected[i & ~1u] || at != (i & ~1u))
          wrong++;  // the first of the two
      }
    });
  // The threads count mistakes in an atomic instead of asserting; the sum is checked once they
  // have ended.
  for (auto &t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Elements(c, KI_INDEX_INSERTION), added);
  KiCollectionDestroy(c, nullptr);
}

TEST_F(CollectionTest, UpdateSortsAgainAfterIdsChange) {
  KtCollection c = KiCollectionCreate("update");
  KtCollectable *a = Plain(1), *b = Plain(2);
  void *list[] = {a, b};
  KiCollectionAddList(c, 2, list);
  // The collection holds a pointer to this record and doesn't notice the change: the id index is
  // out of order, and not to be searched, until KvCollectionUpdate sorts it again.
  a->id = 3;
  EXPECT_EQ(KvCollectionUpdate(c), KI_STATUS_OK);
  EXPECT_EQ(Elements(c, 1), (std::vector<void *>{b, a}));
  KtData key = kv_cell_nat32(3);
  void *found;
  EXPECT_EQ(KiCollectionSearchBy(c, 1, &key, 0, nullptr, &found), KI_STATUS_OK);
  EXPECT_EQ(found, a);
  KiCollectionDestroy(c, nullptr);
}

// Globals, because the collection takes a plain function pointer that can't carry state. A test
// must clear this list and set fail_on before destroying, or it sees what an earlier test left.
std::vector<KtNat32> destroyed;
// 0 means that no element fails, which holds as long as no test destroys an element with id 0 and
// expects a refusal.
KtNat32 fail_on = 0;
// Refuses the chosen id before recording it, so the list holds just the elements whose destruction
// succeeded, in order.
KtStatus RecordDestroy(void *e, KtNat32 flags) {
  EXPECT_EQ(flags, 0u);
  const KtNat32 id = static_cast<KtCollectable *>(e)->id;
  if (id == fail_on) return KI_STATUS_BAD_ARGUMENT;
  destroyed.push_back(id);
  return KI_STATUS_OK;
}

TEST_F(CollectionTest, DestroyStopsAtAFailingElement) {
  KtCollection c = KiCollectionCreate("destroy");
  void *list[] = {Named(1, "a"), Named(2, "b"), Named(3, "c"), Named(4, "d"), Named(5, "e")};
  ASSERT_EQ(KiCollectionAddList(c, 5, list), KI_STATUS_OK);
  destroyed.clear();
  fail_on = 3;  // third from the end
  // Elements go from the last added to the first: 5 and 4 are destroyed, 3 refuses, and 2 and 1
  // are never tried.
  EXPECT_EQ(KiCollectionDestroy(c, RecordDestroy), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(destroyed, (std::vector<KtNat32>{5, 4}));
  // The collection lives on, every index listing only what is left.
  for (KtNat32 index : {0u, 1u, 2u}) EXPECT_EQ(Elements(c, index), (std::vector<void *>{list[0], list[1], list[2]}));
  fail_on = 0;
  destroyed.clear();
  // The handle is still valid after the failed attempt, and a second call carries on with what was
  // left.
  EXPECT_EQ(KiCollectionDestroy(c, RecordDestroy), KI_STATUS_OK);
  EXPECT_EQ(destroyed, (std::vector<KtNat32>{3, 2, 1}));
}

TEST_F(CollectionTest, DestroyRecursesIntoNestedCollections) {
  KtCollection outer = KiCollectionCreate("outer"), inner = KiCollectionCreate("inner");
  KtHistory history = KiHistoryCreate();
  ASSERT_EQ(KiCollectionAddElement(inner, Plain(10)), KI_STATUS_OK);
  ASSERT_EQ(KiHistoryAddElement(history, Versioned(20, 0x5060300)), KI_STATUS_OK);
  void *list[] = {Plain(1), inner, history};  // collections are elements too
  ASSERT_EQ(KiCollectionAddList(outer, 3, list), KI_STATUS_OK);
  fail_on = 0;
  destroyed.clear();
  EXPECT_EQ(KiCollectionDestroy(outer, RecordDestroy), KI_STATUS_OK);
  // Last to first again, at each level: the history's 20, the inner collection's 10, then 1. The
  // function is called for the elements inside nested collections but not for the collections
  // themselves, whose ids would show up here.
  EXPECT_EQ(destroyed, (std::vector<KtNat32>{20, 10, 1}));  // freed under the sanitizer, not leaked
}

// The copies live in a static deque, so they outlast the collections that hold them and keep their
// addresses. Adding 1000 to the id tells a copy from its original: 7 becomes 1007.
void *CopyPlain(void *e) {
  static std::deque<KtCollectable> copies;
  KtCollectable c = *static_cast<KtCollectable *>(e);
  c.id += 1000;
  return &copies.emplace_back(c);
}
// Null is how a copy function says that it failed.
void *RefuseCopy(void *) { return nullptr; }

TEST_F(CollectionTest, CopyNestedCollections) {
  KtCollection outer = KiCollectionCreate("outer"), inner = KiCollectionCreate("inner");
  KiCollectionAddElement(inner, Plain(7));
  void *list[] = {Plain(1), inner};
  ASSERT_EQ(KiCollectionAddList(outer, 2, list), KI_STATUS_OK);

  KtCollection same = nullptr;
  ASSERT_EQ(KvCollectionCopy(outer, nullptr, &same), KI_STATUS_OK);
  ASSERT_NE(same, nullptr);
  EXPECT_STREQ(same->name, "outer");
  EXPECT_NE(same->id, outer->id);
  std::vector<void *> items = Elements(same, 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], list[0]);  // without a function the pointers are shared
  EXPECT_NE(items[1], inner);    // but a nested collection is copied
  KtCollection inner_copy = static_cast<KtCollection>(items[1]);
  EXPECT_EQ(inner_copy->tag, KI_KIND_COLLECTION);
  EXPECT_STREQ(inner_copy->name, "inner");
  EXPECT_EQ(Elements(inner_copy, 0), Elements(inner, 0));

  EXPECT_EQ(same->indices[2], nullptr);  // the copy has the source's indices, no more

  // A copy holds what each source index holds, even after a one-index removal.
  KtCollection names = KiCollectionCreate("names");
  void *named[] = {Named(2, "b"), Named(1, "a"), Named(3, "c")};
  KiCollectionAddList(names, 3, named);
  // After this, index 0 holds two elements and the others three, so a copy rebuilt from one index
  // alone would differ from its source.
  ASSERT_EQ(KiCollectionRemoveFromIndex(names, 0, named[2], nullptr), KI_STATUS_OK);
  KtCollection names_copy = nullptr;
  ASSERT_EQ(KvCollectionCopy(names, nullptr, &names_copy), KI_STATUS_OK);
  EXPECT_EQ(Elements(names_copy, 0), (std::vector<void *>{named[0], named[1]}));
  EXPECT_EQ(Elements(names_copy, 2), (std::vector<void *>{named[1], named[0]}));
  KiCollectionDestroy(names_copy, nullptr);
  KiCollectionDestroy(names, nullptr);

  KtCollection copied = nullptr;
  ASSERT_EQ(KvCollectionCopy(outer, CopyPlain, &copied), KI_STATUS_OK);
  items = Elements(copied, 0);
  EXPECT_EQ(IdOf(items[0]), 1001u);
  // The copy function reaches into nested collections as well: 7 in the inner one became 1007.
  EXPECT_EQ(IdOf(Elements(static_cast<KtCollection>(items[1]), 0)[0]), 1007u);

  // Starts as a valid collection, to show that a failed copy leaves null and not the old value.
  KtCollection refused = outer;
  EXPECT_EQ(KvCollectionCopy(outer, RefuseCopy, &refused), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(refused, nullptr);

  KtHistory h = KiHistoryCreate();
  KiHistoryAddElement(h, Versioned(1, 0x6000300));
  KtCollection hcopy = nullptr;
  ASSERT_EQ(KvCollectionCopy(h, nullptr, &hcopy), KI_STATUS_OK);
  // Copying a history gives a history, version index included, not a plain collection with the
  // same elements.
  EXPECT_EQ(hcopy->tag, KI_KIND_HISTORY);
  EXPECT_EQ(Count(hcopy, 3), 1u);

  // Leaves the elements alone: they belong to the fixture or to CopyPlain, and outer and same
  // share theirs.
  auto keep = [](void *, KtNat32) -> KtStatus { return KI_STATUS_OK; };
  // outer, same and copied each hold a nested collection of their own, so destroying the three in
  // turn doesn't destroy one twice.
  for (KtCollection c : {outer, same, copied, static_cast<KtCollection>(h), hcopy})
    EXPECT_EQ(KiCollectionDestroy(c, keep), KI_STATUS_OK);
}

// Flushes and rewinds first, so it reads what the dump wrote from the beginning. Text after the
// last line feed is kept out of the result and fails the check instead.
std::vector<std::string> Lines(FILE *f) {
  std::fflush(f);
  std::rewind(f);
  std::vector<std::string> lines;
  std::string line;
  for (int ch; (ch = std::fgetc(f)) != EOF;)
    if (ch == '\n') lines.push_back(line), line.clear(); else line += char(ch);
  EXPECT_TRUE(line.empty()) << "every line ends in a line feed";
  return lines;
}

// Pointers in a dump are expected in the form that %p gives on this platform, so the expected text
// is made in the same way.
std::string Address(const void *p) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%p", p);
  return buffer;
}

// fprintf returns a negative number on failure, which is turned into a status so that the dump can
// learn of it.
KtStatus DumpId(FILE *f, void *e) {
  return std::fprintf(f, "id=%u\n", static_cast<KtCollectable *>(e)->id) < 0 ? KI_STATUS_FAIL : KI_STATUS_OK;
}

TEST_F(CollectionTest, DumpWritesEveryIndexAndElement) {
  KtHistory h = KiHistoryCreate();
  KtVersionedElement *v = Versioned(4, 0x06000300, "ver");
  ASSERT_EQ(KiHistoryAddElement(h, v), KI_STATUS_OK);
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiCollectionDump(f, h, nullptr), KI_STATUS_OK);
  const std::string hist = Address(h);
  // A heading with address, tag, id and name, then for each index its address, number and count,
  // followed by its elements. The history's name is empty, so its line ends in a comma and a
  // blank. Numbers are decimal: version 0x06000300 appears as 100664064.
  std::vector<std::string> expected = {
      hist + ", 4369, " + std::to_string(h->id) + ", ",
      Address(h->indices[0]) + ", 0, 1", Address(v) + ", 4384, 4, ver, 100664064",
      Address(h->indices[1]) + ", 1, 1", Address(v) + ", 4384, 4, ver, 100664064",
      Address(h->indices[2]) + ", 2, 1", Address(v) + ", 4384, 4, ver, 100664064",
      Address(h->indices[3]) + ", 3, 1", Address(v) + ", 4384, 4, ver, 100664064",
  };
  EXPECT_EQ(Lines(f), expected);
  std::fclose(f);

  KtCollection c = KiCollectionCreate("top");
  KtCollectable *p = Plain(2);
  void *list[] = {p, h};
  ASSERT_EQ(KiCollectionAddList(c, 2, list), KI_STATUS_OK);
  f = std::tmpfile();
  // With a function given, it writes the element lines, and the nested history is handed to it
  // like any other element instead of getting a heading line.
  EXPECT_EQ(KiCollectionDump(f, c, DumpId), KI_STATUS_OK);
  expected = {Address(c) + ", 4368, " + std::to_string(c->id) + ", top", Address(c->indices[0]) + ", 0, 2",
              "id=2", "id=" + std::to_string(h->id), Address(c->indices[1]) + ", 1, 2"};
  std::vector<std::string> lines = Lines(f);
  // One heading plus, for each of two indices, its own line and two elements: 1 + 2 * 3 = 7. Just
  // the first five are compared, because the order within index 1 depends on how the history's id
  // compares with 2.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
  std::fclose(f);

  p->tag = 0x3000;  // spoiled after it was added
  f = std::tmpfile();
  // A record with an unknown tag gets a marker line and the dump goes on and succeeds; the nested
  // history is written with its own heading.
  EXPECT_EQ(KiCollectionDump(f, c, nullptr), KI_STATUS_OK);
  lines = Lines(f);
  // Once per index that holds them: indices 0 and 1.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INVALID ELEMENT"), 2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), hist + ", 4369, " + std::to_string(h->id) + ", "), 2);
  std::fclose(f);
  // Put back before the collection is destroyed, which goes through the same record again.
  p->tag = KI_KIND_ELEMENT;

  f = std::tmpfile();
  FILE *read_only = std::fopen("/dev/null", "r");  // every write fails
  ASSERT_NE(read_only, nullptr);
  // The two statuses are combined bit by bit, so a caller that compares with KI_STATUS_FAIL alone
  // would miss this one.
  EXPECT_EQ(KiCollectionDump(read_only, c, nullptr), KI_STATUS_FAIL | KI_STATUS_BAD_ARGUMENT);
  std::fclose(read_only);
  std::fclose(f);
  EXPECT_EQ(KiCollectionDump(nullptr, c, nullptr), KI_STATUS_BAD_ARGUMENT);
  auto keep = [](void *, KtNat32) -> KtStatus { return KI_STATUS_OK; };
  EXPECT_EQ(KiCollectionDestroy(c, keep), KI_STATUS_OK);
}

// ---- histories ----

TEST_F(CollectionTest, HistoryOrdersByVersion) {
  KtHistory h = KiHistoryCreate();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->tag, KI_KIND_HISTORY);
  EXPECT_STREQ(h->name, "");
  EXPECT_NE(h->indices[3], nullptr);
  // The newer version is added first, so that insertion order and version order differ and a
  // mix-up would show.
  KtVersionedElement *newer = Versioned(1, 0x06000300), *older = Versioned(2, 0x05060300);
  ASSERT_EQ(KiHistoryAddElement(h, newer), KI_STATUS_OK);
  ASSERT_EQ(KiHistoryAddElement(h, older), KI_STATUS_OK);

  // Mode -1 asks for the latest version at or before the given one, 1 for the earliest at or after
  // it, 0 for that version itself. 0x05080000 lies between the two: -1 gives older, 1 gives newer
  // and 0 nothing. A null here means that the call must fail.
  struct Case {
    KtVersion at;
    KtInt32 mode;
    KtVersionedElement *expected;
  } cases[] = {
      {0x05080000, -1, older}, {0x05000000, -1, nullptr}, {0x05060300, 0, older}, {0x06000300, -1, newer},
      {0x07000000, -1, newer}, {0x05080000, 1, newer},    {0x05080000, 0, nullptr}, {0x07000000, 1, nullptr},
  };
  for (const Case &k : cases) {
    // Starts non-null, so the null cases also prove that a failed search clears it.
    void *found = this;
    KtStatus s = KiHistoryGetElementAtVersion(h, k.at, k.mode, &found);
    EXPECT_EQ(s, k.expected ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT) << std::hex << k.at << " " << k.mode;
    EXPECT_EQ(found, k.expected) << std::hex << k.at << " " << k.mode;
  }
  void *found;
  EXPECT_EQ(KiHistoryGetElementAtVersion(h, 0x06000C00, -1, &found), KI_STATUS_BAD_ARGUMENT);  // not a valid word
  EXPECT_EQ(KiHistoryGetLatestElement(h, &found), KI_STATUS_OK);
  EXPECT_EQ(found, newer);
  EXPECT_EQ(KiHistoryGetEarliestElement(h, &found), KI_STATUS_OK);
  EXPECT_EQ(found, older);
  EXPECT_EQ(Elements(h, 0), (std::vector<void *>{newer, older}));  // insertion order kept apart
  EXPECT_EQ(KiHistoryDestroy(h, nullptr), KI_STATUS_OK);
}

TEST_F(CollectionTest, HistoryRefusals) {
  DiagnosticRecorder diagnostics;
  KtHistory h = KiHistoryCreate();
  void *found = this;
  EXPECT_EQ(KiHistoryGetLatestElement(h, &found), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(found, nullptr);
  EXPECT_EQ(KiHistoryGetEarliestElement(h, &found), KI_STATUS_BAD_ARGUMENT);
  // Asking an empty history for its first or last element is reported as a position out of range,
  // once for each call.
  EXPECT_EQ(diagnostics.With(1253).size(), 2u);
  // Unlike a plain collection given a late named element, a history keeps nothing of a refused
  // one: the count below is 0 in index 0 as well.
  EXPECT_EQ(KiHistoryAddElement(h, Named(1, "unversioned")), KI_STATUS_BAD_ARGUMENT);
  void *mixed[] = {Versioned(1, 0x6000300), Plain(2)};
  EXPECT_EQ(KiHistoryAddList(h, 2, mixed), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(Count(h, 0), 0u);

  KtCollection plain = KiCollectionCreate("plain");  // a collection is not a history
  EXPECT_EQ(KiHistoryAddElement(plain, Versioned(3, 0x6000300)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiHistoryGetLatestElement(plain, &found), KI_STATUS_BAD_ARGUMENT);
  // Refused on account of the tag, with the collection left intact, so it still has to be
  // destroyed by the call that fits it.
  EXPECT_EQ(KiHistoryDestroy(plain, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCollectionDestroy(plain, nullptr), KI_STATUS_OK);
  EXPECT_EQ(KiHistoryDestroy(h, nullptr), KI_STATUS_OK);
}

TEST_F(CollectionTest, HistoryAddsListsInVersionOrder) {
  KtHistory h = KiHistoryCreate();
  std::vector<void *> list;
  // Deliberately out of order, so that index 3 has to sort the list.
  const KtVersion versions[] = {0x07000300, 0x05060300, 0x08030000, 0x06050000, 0x06000300};
  for (KtNat32 i = 0; i < 5; ++i) list.push_back(Versioned(i, versions[i]));
  ASSERT_EQ(KiHistoryAddList(h, 5, list.data()), KI_STATUS_OK);
  std::vector<KtVersion> order;
  for (void *e : Elements(h, 3)) order.push_back(static_cast<KtVersionedElement *>(e)->version);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  EXPECT_EQ(order.front(), 0x05060300u);
  EXPECT_EQ(order.back(), 0x08030000u);
  void *found;
  // This version isn't in the list. It lies between 0x06000300 and 0x06050000, and mode -1 takes
  // the one below.
  ASSERT_EQ(KiHistoryGetElementAtVersion(h, 0x06040000, -1, &found), KI_STATUS_OK);
  EXPECT_EQ(static_cast<KtVersionedElement *>(found)->version, 0x06000300u);
  KiHistoryDestroy(h, nullptr);
}

}  // namespace
