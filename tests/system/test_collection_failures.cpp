// Collections running out of memory part-way through an addition: every
// allocation of adding one element or a list is refused in turn, and the
// collection must come out exactly as it was (every index, every count),
// so that a caller may free the elements it could not add. The elements
// are heap records freed by the collection's destroy function, so one left
// behind in index 0 is a double free under the sanitizers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/collection.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"

namespace {

using velum_test::AllocationSweepRun;
using velum_test::ForEachAllocationFailure;

constexpr KtNat32 kExtra = KI_INDEX_FIRST_EXTRA;

KtInt32 ByIdDescending(const void *a, const void *b) {
  const KtNat32 x = static_cast<const KtCollectable *>(a)->id, y = static_cast<const KtCollectable *>(b)->id;
  return x > y ? -1 : x < y ? 1 : 0;
}
KtInt32 IdKeyDescending(const KtData *key, const void *e) {
  const KtNat32 x = key->value.n32, y = static_cast<const KtCollectable *>(e)->id;
  return x > y ? -1 : x < y ? 1 : 0;
}
KtStatus FreeRecord(void *e, KtNat32) {
  KiDeallocate(e);
  return KI_STATUS_OK;
}

enum class Holder { Empty, Named, History };

struct Case {
  const char *what;
  Holder holder;
  KtNat32 adding;  // 1: KiCollectionAddElement (or the history's), else a list
};

class CollectionFailures : public velum_test::EngineTest {
 protected:
  // A heap record of the kind the holder takes (ids repeat, to test ties).
  static void *Record(Holder holder, KtNat32 id) {
    if (holder == Holder::History) {
      auto *v = static_cast<KtVersionedElement *>(KiAllocate(sizeof(KtVersionedElement)));
      *v = KtVersionedElement{KI_KIND_VERSIONED, id % 3, "v", KtVersion(0x05000000u + (id % 4) * 0x10000u)};
      return v;
    }
    auto *n = static_cast<KtNamedCollectable *>(KiAllocate(sizeof(KtNamedCollectable)));
    *n = KtNamedCollectable{KI_KIND_NAMED, id % 3, id % 2 ? "odd" : "even"};
    return n;
  }

  // Every index's elements, in order.
  static std::vector<std::vector<void *>> Contents(KtCollection c) {
    std::vector<std::vector<void *>> all;
    for (KtNat32 id : {KI_INDEX_INSERTION, KI_INDEX_ID, KI_INDEX_NAME, KI_INDEX_VERSION, kExtra}) {
      KtNat32 n = 99;
      EXPECT_EQ(KiCollectionGetCount(c, id, &n), KI_STATUS_OK);
      std::vector<void *> elements(n);
      for (KtNat32 i = 0; i < n; ++i) EXPECT_EQ(KiCollectionGetElement(c, id, i, &elements[i]), KI_STATUS_OK);
      all.push_back(elements);
    }
    return all;
  }

  static KtStatus Add(KtCollection c, Holder holder, const std::vector<void *> &els) {
    const KtNat32 n = KtNat32(els.size());
    if (holder == Holder::History)
      return n == 1 ? KiHistoryAddElement(c, els[0]) : KiHistoryAddList(c, n, els.data());
    return n == 1 ? KiCollectionAddElement(c, els[0]) : KiCollectionAddList(c, n, els.data());
  }
};

class CollectionAdditionFailures : public CollectionFailures, public ::testing::WithParamInterface<Case> {};

TEST_P(CollectionAdditionFailures, FailedAdditionLeavesTheCollectionAsItWas) {
  const Case &k = GetParam();
  EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtCollection c = k.holder == Holder::History ? KiHistoryCreate() : KiCollectionCreate("held");
    ASSERT_NE(c, nullptr);
    if (k.holder != Holder::Empty) {
      // Eight: indices grow by doubling, so they are full and the next
      // addition has to find room (the step that can fail).
      std::vector<void *> first;
      for (KtNat32 i = 0; i < 8; ++i) first.push_back(Record(k.holder, i));
      ASSERT_EQ(Add(c, k.holder, first), KI_STATUS_OK);
      ASSERT_EQ(KiCollectionCreateIndex(c, kExtra, IdKeyDescending, ByIdDescending, 8, first.data(), 0), KI_STATUS_OK);
    }
    const auto before = Contents(c);
    std::vector<void *> adding;
    for (KtNat32 i = 0; i < k.adding; ++i) adding.push_back(Record(k.holder, 10 + i));

    run.Armed([&] { return Add(c, k.holder, adding); });
    const auto after = Contents(c);
    if (KI_FAILED(run.status())) {
      EXPECT_EQ(after, before) << "status " << run.status();
      if (k.holder == Holder::Empty) {
        EXPECT_EQ(c->indices[KI_INDEX_NAME], nullptr) << "a name index made for a refused list stays behind";
      }
      for (void *e : adding) KiDeallocate(e);  // what callers do with what they could not add
    } else {
      for (size_t i = 0; i < after.size(); ++i) {
        if (before[i].empty() && after[i].empty()) continue;  // an index the collection does not have
        EXPECT_EQ(after[i].size(), before[i].size() + k.adding) << "index " << i;
      }
    }
    EXPECT_EQ(KiCollectionDestroy(c, FreeRecord), KI_STATUS_OK);
  }), 0u);
}

// An empty collection whose first named list failed still makes its name
// index for the next one.
TEST_F(CollectionFailures, EmptyCollectionTakesNamedElementsAfterAFailedFirstAddition) {
  EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtCollection c = KiCollectionCreate("first");
    ASSERT_NE(c, nullptr);
    std::vector<void *> list = {Record(Holder::Named, 1), Record(Holder::Named, 2)};
    if (KI_FAILED(run.Armed([&] { return KiCollectionAddList(c, 2, list.data()); }))) {
      EXPECT_EQ(KiCollectionAddList(c, 2, list.data()), KI_STATUS_OK);
    }
    KtNat32 named = 0;
    EXPECT_EQ(KiCollectionGetCount(c, KI_INDEX_NAME, &named), KI_STATUS_OK);
    EXPECT_EQ(named, 2u);
    EXPECT_EQ(KiCollectionDestroy(c, FreeRecord), KI_STATUS_OK);
  }), 0u);
}

// A sorted index put in order on its first read sorts with a scratch
// buffer it does without: refused, the read still succeeds, in order.
TEST_F(CollectionFailures, ReadOfAnUnsortedIndexDoesWithoutItsScratch) {
  bool refused = false;
  EXPECT_GT(ForEachAllocationFailure([&](AllocationSweepRun &run) {
    KtCollection c = KiCollectionCreate("sorted");
    ASSERT_NE(c, nullptr);
    std::vector<void *> list;
    for (KtNat32 i = 0; i < 9; ++i) list.push_back(Record(Holder::Named, (i * 5) % 9));  // ids 0 2 1 0 2 ...
    ASSERT_EQ(KiCollectionAddList(c, 9, list.data()), KI_STATUS_OK);
    void *first = nullptr;
    run.Armed([&] { return KiCollectionGetElement(c, KI_INDEX_ID, 0, &first); });
    if (run.refused()) {
      refused = true;
      EXPECT_TRUE(run.optional());
    }
    EXPECT_EQ(run.status(), KI_STATUS_OK);
    KtNat32 previous = 0;
    for (KtNat32 i = 0; i < 9; ++i) {
      void *e = nullptr;
      ASSERT_EQ(KiCollectionGetElement(c, KI_INDEX_ID, i, &e), KI_STATUS_OK);
      const KtNat32 id = static_cast<KtCollectable *>(e)->id;
      EXPECT_LE(previous, id) << "position " << i;
      previous = id;
    }
    EXPECT_EQ(KiCollectionDestroy(c, FreeRecord), KI_STATUS_OK);
  }), 0u);
  EXPECT_TRUE(refused) << "the read never asked for its scratch";
}

INSTANTIATE_TEST_SUITE_P(Additions, CollectionAdditionFailures,
                         ::testing::Values(Case{"ElementIntoEmpty", Holder::Empty, 1},
                                           Case{"ListIntoEmpty", Holder::Empty, 4},
                                           Case{"ElementIntoNamed", Holder::Named, 1},
                                           Case{"ListIntoNamed", Holder::Named, 4},
                                           Case{"ElementIntoHistory", Holder::History, 1},
                                           Case{"ListIntoHistory", Holder::History, 4}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.what); });

}  // namespace
