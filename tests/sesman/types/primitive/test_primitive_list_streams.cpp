// List entities in legacy object streams: the list written by reference as
// a primitive reference list, read back with its own copies of the members
// in their order, a list two entities share read back shared (the last
// owner destroys it), and no geometry before the by-reference revisions.
#include <gtest/gtest.h>

#include <vector>

#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/core/tree.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive/primitive.h"
#include "support/archive_words.h"

namespace velum_test {
namespace {

constexpr KtNat32 kListByReference = 0x3020002u;  // compressed, by reference, the reference list

class PrimitiveListStreams : public EntityFilesTest {
 protected:
  static KvSnPrimData *Data(KtEntity e) {
    void *data = nullptr;
    EXPECT_EQ(kv_sn_entity_get_data(e, &data), 0u);
    return static_cast<KvSnPrimData *>(data);
  }
  static KtPrim Sphere(double radius) { return kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, radius, 0, 0, 0, nullptr); }
  // A list entity of spheres of the radii, in that order.
  static KtEntity Spheres(const char *name, std::initializer_list<double> radii) {
    KtPrimRef list = nullptr;
    for (double r : radii) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(Sphere(r)));
    return KiEntityCreatePrimitive(name, KI_PRIMITIVE_ENTITY_LIST, list);
  }
  // The members of a list entity in list order.
  static std::vector<KtPrim> Members(KtEntity e) {
    std::vector<KtPrim> out;
    const KvSnPrimData *t = Data(e);
    if (!t || t->kind != KI_PRIMITIVE_ENTITY_LIST) return out;
    kv_sn_prim_each(static_cast<KtPrimRef>(t->content), [&](KtPrimRef n) { out.push_back(n->primitive); });
    return out;
  }
  static std::vector<KtFloat> Bounds(KtPrim p) {
    std::vector<KtFloat> b(6);
    EXPECT_NE(p, nullptr);
    if (p) {
      EXPECT_EQ(KiPrimitiveGetBounds(p, b.data()), 0u);
    }
    return b;
  }
  static std::vector<KtNat32> SavedWords(KtEntity e, KtNat32 version) {
    auto save = kv_sn_callback<KtEntitySaveFunc>(e->item->entity_class, kSave);
    EXPECT_NE(save, nullptr);
    return PlainWords([&](_KtStream *s) { return save ? save(e, Data(e), s) : KtStatus(KI_STATUS_FAIL); }, version);
  }
};

// The flag word (kind 3 is 2 above bit 16), the geom id, the list's
// by-reference type word; the entities and the transform end the form.
TEST_F(PrimitiveListStreams, TheListIsWrittenAsAReferenceListBetweenTheIdsAndTheEntities) {
  KtEntity e = Spheres("balls", {1, 3});
  ASSERT_NE(e, nullptr);
  struct Case {
    KtNat32 version;
    std::vector<KtNat32> tail;
  } cases[] = {
      {kRevision23, {kNullEntity, kNull, kNullEntity, kNull, kNullEntity, kNull, kNullTransform, kNull}},
      {kRevision12, {kNullEntity, kNull, kNullEntity, kNull, kNullEntity, kNull, kNullTransform, kNull}},
      {kRevision6, {kNullEntity, kNull, kNullEntity, kNull}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    const std::vector<KtNat32> words = SavedWords(e, c.version);
    ASSERT_GT(words.size(), 5 + c.tail.size());
    EXPECT_EQ(std::vector<KtNat32>(words.begin(), words.begin() + 5),
              (std::vector<KtNat32>{kNat, 2u << 16, kNat, 0, kListByReference}));
    EXPECT_EQ(std::vector<KtNat32>(words.end() - long(c.tail.size()), words.end()), c.tail);
  }
  KiEntityDestroy(e);
}

TEST_F(PrimitiveListStreams, AListEntityReadsBackWithItsMembersInOrder) {
  KtEntity e = Spheres("balls", {1, 3, 2});
  ASSERT_NE(e, nullptr);
  const std::vector<KtPrim> originals = Members(e);
  for (KtNat32 version : {kRevision23, kRevision12, kRevision6}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    KtEntity back = ThroughFile(e, version);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Data(back)->kind, KI_PRIMITIVE_ENTITY_LIST);
    const std::vector<KtPrim> read = Members(back);
    ASSERT_EQ(read.size(), 3u);
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_NE(read[i], originals[i]) << i;  // a copy of its own
      EXPECT_EQ(Bounds(read[i]), Bounds(originals[i])) << i;  // the radii tell the order
    }
    Discard(back);
  }
  KiEntityDestroy(e);
}

// A copy shares its original's list; both in one file, the list is stored
// once and read back shared, so destroying one entity leaves the other's
// list whole (the sanitizers see a use after free otherwise).
TEST_F(PrimitiveListStreams, AListTwoEntitiesShareReadsBackShared) {
  KtEntity top = Dir("top", nullptr);
  KtEntity a = Spheres("a", {1, 2});
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, a), 0u);
  KtEntity b = KiEntityCopy(a, "b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(kv_sn_entity_place(top, b), 0u);
  ASSERT_EQ(Data(a)->content, Data(b)->content);
  const std::vector<KtPrim> originals = Members(a);
  ASSERT_EQ(originals.size(), 2u);

  KtEntity back = ThroughFile(top, kRevision23);
  ASSERT_NE(back, nullptr);
  const std::vector<KtEntity> children = Children(back);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(Data(children[0])->content, Data(children[1])->content);
  EXPECT_NE(Data(children[0])->content, Data(a)->content);
  EXPECT_EQ(KiEntityDestroy(children[0]), 0u);
  const std::vector<KtPrim> left = Members(children[1]);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(Bounds(left[0]), Bounds(originals[0]));
  EXPECT_EQ(Bounds(left[1]), Bounds(originals[1]));
  Discard(back);
  KiEntityDestroy(top);
}

// Before revision 6 a list went into an object type no longer registered:
// the write leaves it out (no list word) and the read refuses the form.
TEST_F(PrimitiveListStreams, BeforeTheReferenceFormNoListIsStored) {
  KtEntity e = Spheres("balls", {1});
  ASSERT_NE(e, nullptr);
  const std::vector<KtNat32> words = SavedWords(e, kRevision5);
  EXPECT_EQ(words, (std::vector<KtNat32>{kNat, 2u << 16, kNat, 0, kNullEntity, kNull, kNullEntity, kNull}));
  KtStatus written = 0;
  EXPECT_EQ(ThroughFile(e, kRevision5, &written), nullptr);
  EXPECT_FALSE(KI_FAILED(written));
  KiEntityDestroy(e);
}

}  // namespace
}  // namespace velum_test
