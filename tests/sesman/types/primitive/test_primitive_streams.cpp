// Primitive entities in legacy object streams: the words of the type data
// at the revisions that change the form (the flag word with the kind above
// bit 16, the geom id, the entities, the transform; a primitive by
// reference from revision 6), predefined and primitive entities read back,
// and damaged or retired forms refused with nothing kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ki/data_object.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/entity_variables.h"
#include "ki/io_manager.h"
#include "ki/stream.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/core/tree.h"
#include "sesman/types/geometry/geometry_factory.h"
#include "sesman/types/primitive/primitive.h"
#include "predefined_entity.h"
#include "support/archive_words.h"

namespace velum_test {
namespace {


class PrimitiveStreams : public EntityFilesTest {
 protected:
  void TearDown() override {
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
    EntityFilesTest::TearDown();
  }
  static KvSnPrimData *Data(KtEntity e) {
    void *data = nullptr;
    EXPECT_EQ(kv_sn_entity_get_data(e, &data), 0u);
    return static_cast<KvSnPrimData *>(data);
  }
  static KtPrim Sphere(double radius) { return kv_sn_geometry_create(KI_GEOMETRY_KIND_SPHERE, 0, radius, 0, 0, 0, nullptr); }
  // The bytes a memory stream in network order holds.
  static std::vector<unsigned char> Bytes(_KtStream *w) {
    const auto *start = static_cast<const unsigned char *>(KvStreamMemoryStart(w));
    return std::vector<unsigned char>(start, start + KvStreamLength(w));
  }
  // The words the type data's save gives at an engine version.
  static std::vector<KtNat32> SavedWords(KtEntity e, KtNat32 version) {
    auto save = kv_sn_callback<KtEntitySaveFunc>(e->item->entity_class, kSave);
    EXPECT_NE(save, nullptr);
    return PlainWords([&](_KtStream *s) { return save ? save(e, Data(e), s) : KtStatus(KI_STATUS_FAIL); }, version);
  }
};



// Words written as the stream's type table lays them out: a NAT32 object
// is its type word and value, a null entity or transform its by-reference
// type word and the null reference.
TEST_F(PrimitiveStreams, ThePredefinedFormIsTheFlagWordTheGeomIdThenTheEntities) {
  KtEntity e = PredefinedEntity(3, KI_PRIMITIVE_ENTITY_DIRECT);
  ASSERT_NE(e, nullptr);
  const std::vector<KtNat32> two = {kNullEntity, kNull, kNullEntity, kNull};
  struct Case {
    KtNat32 version;
    KtNat32 stored_id;
    std::vector<KtNat32> tail;
  } cases[] = {
      {kRevision23, 3, {kNullEntity, kNull, kNullEntity, kNull, kNullEntity, kNull, kNullTransform, kNull}},
      {kRevision12, 3, {kNullEntity, kNull, kNullEntity, kNull, kNullEntity, kNull, kNullTransform, kNull}},
      {0x6000100u, 3, {kNullEntity, kNull, kNullEntity, kNull, kNullEntity, kNull}},  // revision 10: radiosity, no transform
      {kRevision6, 3, two},
      {kRevision2, 2, two},  // ids counted from 0
  };
  for (const Case &c : cases) {
    std::vector<KtNat32> expected = {kNat, KI_PRIMITIVE_ENTITY_DIRECT, kNat, c.stored_id};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(SavedWords(e, c.version), expected) << std::hex << c.version;
  }
  KiEntityDestroy(e);
}

TEST_F(PrimitiveStreams, GeometryIsWrittenByReferenceFromRevisionSix) {
  KtEntity one = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(2));
  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(Sphere(1)), KiPrimitiveReferenceCreate(Sphere(3)));
  KtEntity many = KiEntityCreatePrimitive("balls", KI_PRIMITIVE_ENTITY_LIST, list);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(many, nullptr);
  struct Case {
    KtEntity e;
    KtNat32 version, kind_word, object;
  } cases[] = {
      {one, kRevision23, 1u << 16, 0x3020001u},
      {one, kRevision6, 1u << 16, 0x3020001u},
      {one, kRevision5, 1u << 16, kNullEntity}, {many, kRevision5, 2u << 16, kNullEntity},  // geometry left out
  };
  for (const Case &c : cases) {
    const std::vector<KtNat32> words = SavedWords(c.e, c.version);
    ASSERT_GE(words.size(), 5u);
    EXPECT_EQ(std::vector<KtNat32>(words.begin(), words.begin() + 5),
              (std::vector<KtNat32>{kNat, c.kind_word, kNat, 0, c.object}))
        << std::hex << c.version;
  }
  KiEntityDestroy(one);
  KiEntityDestroy(many);
}

TEST_F(PrimitiveStreams, APredefinedEntityReadsBackAtTheRevisionsThatChangeTheForm) {
  // Revision 2 stores the id counted from 0: it still reads back as 3.
  for (KtNat32 version : {kRevision23, kRevision12, kRevision6, kRevision2}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    KtEntity cube = PredefinedEntity(3, KI_PRIMITIVE_ENTITY_DIRECT | KI_PRIMITIVE_ENTITY_DISABLED);
    KtEntity back = ThroughFile(cube, version);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Data(back)->kind, KI_PRIMITIVE_ENTITY_PREDEFINED);
    EXPECT_EQ(Data(back)->geom_id, 3u);
    EXPECT_EQ(Data(back)->prim_flags, KI_PRIMITIVE_ENTITY_DIRECT | KI_PRIMITIVE_ENTITY_DISABLED);
    Discard(back);
    KiEntityDestroy(cube);
  }
}

// The factory's shapes, their seam and pole duplicates linked to the
// vertices they stand for, read back with their own copy of the geometry.
TEST_F(PrimitiveStreams, APrimitiveEntityReadsBackWithItsOwnCopyOfTheGeometry) {
  KtPrim box = nullptr;
  KtFloat expected[6]{};
  KtEntity e = BoxEntity(&box, expected);
  ASSERT_NE(e, nullptr);
  for (KtNat32 version : {kRevision23, kRevision6}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    KtEntity back = ThroughFile(e, version);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(Data(back)->kind, KI_PRIMITIVE_ENTITY_PRIMITIVE);
    ExpectCopyOf(static_cast<KtPrim>(Data(back)->content), box, expected);
    Discard(back);
  }
  KiEntityDestroy(e);
}

TEST_F(PrimitiveStreams, TessellatedShapesReadBackWithTheirCovertLinks) {
  struct Shape {
    KtNat32 kind;
    double a, b, c;
  };
  for (const Shape &shape : {Shape{KI_GEOMETRY_KIND_SPHERE, 1, 0, 0}, Shape{KI_GEOMETRY_KIND_TORUS, 2, 0.5, 0},
                             Shape{KI_GEOMETRY_KIND_CYLINDER, 1, 2, 0}, Shape{KI_GEOMETRY_KIND_CONE, 1, 2, 0}}) {
    SCOPED_TRACE(shape.kind);
    KtPrim prim = kv_sn_geometry_create(shape.kind, 0, shape.a, shape.b, shape.c, 0, nullptr);
    ASSERT_NE(prim, nullptr);
    KtFloat expected[6]{};
    ASSERT_EQ(KiPrimitiveGetBounds(prim, expected), 0u);
    const auto coverts = [](KtPrim p) {  // per vertex in ring order: the ring number of its original
      std::vector<KtVert> ring;
      KtData cell{};
      EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_VERTS, &cell), 0u);
      for (KtVert v = *static_cast<KtVert *>(cell.value.ptr), first = v; v;) {
        ring.push_back(v);
        KiVertexGetProperty(p, v, KI_PROP_VERT_NEXT, &cell);
        if ((v = *static_cast<KtVert *>(cell.value.ptr)) == first) break;
      }
      std::vector<long> to;
      for (KtVert v : ring) {
        EXPECT_EQ(KiVertexGetProperty(p, v, KI_PROP_VERT_COVERT, &cell), 0u);
        const KtVert c = *static_cast<KtVert *>(cell.value.ptr);
        to.push_back(long(std::find(ring.begin(), ring.end(), c) - ring.begin()));
      }
      return to;
    };
    const std::vector<long> links = coverts(prim);
    EXPECT_TRUE(std::any_of(links.begin(), links.end(), [&, i = 0L](long k) mutable { return k != i++; }))
        << "the shape has seam duplicates";
    KtEntity e = KiEntityCreatePrimitive("shape", KI_PRIMITIVE_ENTITY_PRIMITIVE, prim);
    ASSERT_NE(e, nullptr);
    KtEntity back = ThroughFile(e, kRevision23);
    ASSERT_NE(back, nullptr);
    const auto read = static_cast<KtPrim>(Data(back)->content);
    ExpectCopyOf(read, prim, expected);
    EXPECT_EQ(coverts(read), links);
    Discard(back);
    KiEntityDestroy(e);
  }
}

TEST_F(PrimitiveStreams, ARetiredGeometryFormIsRefused) {
  KtEntity ball = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PRIMITIVE, Sphere(2));
  KtStatus written = 0;
  EXPECT_EQ(ThroughFile(ball, kRevision5, &written), nullptr);
  EXPECT_FALSE(KI_FAILED(written));
  KiEntityDestroy(ball);
}

// The restore call-back on hand-made words: a kind outside 1-4 or a geom id
// that does not suit the kind makes nothing.
TEST_F(PrimitiveStreams, DamagedKindsAndGeomIdsMakeNothing) {
  KtEntity e = PredefinedEntity(3, 0);
  ASSERT_NE(e, nullptr);
  auto restore = kv_sn_callback<KtEntityRestoreFunc>(e->item->entity_class, kRestore);
  ASSERT_NE(restore, nullptr);
  struct Case {
    KtNat32 word, geom_id;
    bool made;
  } cases[] = {
      {0u << 16, 3, true},    // predefined 3
      {4u << 16, 0, false},   // kind 5
      {0xFFFFu << 16, 0, false},
      {0u << 16, 0, false},   // predefined without an id
      {0u << 16, 253, false}, // beyond the predefined ids
      {1u << 16, 3, false},   // a primitive with a predefined id
  };
  for (const Case &c : cases) {
    _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
    ASSERT_NE(w, nullptr);
    KtNat32 word = c.word, id = c.geom_id;
    EXPECT_EQ(KvDataObjectWrite(nullptr, kNat, &word, w), 0u);
    EXPECT_EQ(KvDataObjectWrite(nullptr, kNat, &id, w), 0u);
    void *none = nullptr;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(KvDataObjectWrite(nullptr, kNullEntity, &none, w), 0u);
    EXPECT_EQ(KvDataObjectWrite(nullptr, kNullTransform, &none, w), 0u);
    std::vector<unsigned char> bytes = Bytes(w);
    KiStreamClose(w, KI_TRUE);
    _KtStream *r = KiStreamOpenMemory(bytes.data(), KtNat32(bytes.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
    ASSERT_NE(r, nullptr);
    void *out = reinterpret_cast<void *>(uintptr_t(1));
    const KtStatus s = restore(nullptr, nullptr, r, &out);
    KiStreamClose(r, KI_FALSE);
    EXPECT_EQ(!KI_FAILED(s) && out, c.made) << std::hex << c.word << " " << c.geom_id;
    if (c.made && out) {
      EXPECT_EQ(static_cast<KvSnPrimData *>(out)->geom_id, c.geom_id);
      EXPECT_EQ(kv_sn_callback<KtEntityDestroyFunc>(e->item->entity_class, kDestroy)(nullptr, out, KV_SN_DESTROY_DISCARD), 0u);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  KiEntityDestroy(e);
}

}  // namespace
}  // namespace velum_test
