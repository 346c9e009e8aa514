// Primitive reference lists: join and take-first, destroy with and
// without the primitives, shallow copy, and contraction of what expansion
// made.
#include <vector>

#include "geometry/model/geometry_fixture.h"

namespace {

using velum_test::GeometryTest;

class References : public GeometryTest {
 protected:
  static std::vector<KtPrim> Items(KtPrimRef list) {
    std::vector<KtPrim> out;
    if (!list) return out;
    for (KtPrimRef n = list->next;; n = n->next) {
      out.push_back(n->primitive);
      if (n == list) break;
    }
    return out;
  }
};

TEST_F(References, JoinRemoveAndCopy) {
  KtPrim a = KiPrimitiveCreate(nullptr, 0), b = KiPrimitiveCreate(nullptr, 0), c = KiPrimitiveCreate(nullptr, 0);
  KtPrimRef list = KiPrimitiveReferenceCreate(a);
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(b));
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(c));
  EXPECT_EQ(Items(list), (std::vector<KtPrim>{a, b, c}));
  // A shallow copy shares the primitives; destroying it leaves them (ASan).
  KtPrimRef copy = KiPrimitiveReferenceCopy(list, 0);
  EXPECT_EQ(Items(copy), Items(list));
  EXPECT_NE(copy, list);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(copy, 0), 0u);
  EXPECT_EQ(KiPrimitiveReferenceCopy(nullptr, 0), nullptr);
  // A deep copy holds copies, in order, each its own.
  KtPrimRef deep = KiPrimitiveReferenceCopy(list, 1);
  const std::vector<KtPrim> copies = Items(deep), originals = Items(list);
  ASSERT_EQ(copies.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(copies[i], originals[i]);
    EXPECT_EQ(KiPrimitiveGetContents(copies[i]), KiPrimitiveGetContents(originals[i]));
  }
  EXPECT_EQ(KiPrimitiveReferenceDestroy(deep, 1), 0u);
  KtPrimRef first = nullptr;
  list = KiPrimitiveReferenceRemove(list, &first);
  EXPECT_EQ(first->primitive, a);
  EXPECT_EQ(first->next, first);
  EXPECT_EQ(Items(list), (std::vector<KtPrim>{b, c}));
  EXPECT_EQ(KiPrimitiveReferenceDestroy(first, 1), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);  // b and c go too
  EXPECT_EQ(KiPrimitiveReferenceDestroy(nullptr, 1), 0u);
}

TEST_F(References, ContractFreesOnlyTemporaries) {
  KtPrim keep1 = KiPrimitiveCreate(nullptr, 0), keep2 = KiPrimitiveCreate(nullptr, 0);
  KtPrim temporary = KiPrimitiveCreate(nullptr, KI_PRIM_FLAG_TEMPORARY);
  KtPrimRef list = KiPrimitiveReferenceCreate(keep1);
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(temporary));
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(keep2));
  list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(nullptr));
  EXPECT_EQ(KiPrimitiveReferenceContract(list), 0u);
  // The kept ones are alive (ASan would flag a use after free here).
  EXPECT_EQ(KiPrimitiveGetFlags(keep1) & KI_PRIM_FLAG_TEMPORARY, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(keep1) | KiPrimitiveDestroy(keep2), 0u);
  EXPECT_EQ(KiPrimitiveReferenceContract(nullptr), 0u);
}

}  // namespace
