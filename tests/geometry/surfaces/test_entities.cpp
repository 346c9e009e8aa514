// Topology entities through test kinds standing in for faces, loops and
// edges: the header's life (0xDEAD once deleted), the upward owner search
// and the topology data read through it, the debug report, and entity
// references in a legacy object stream without the object module.
#include <gtest/gtest.h>

#include "geometry/surfaces/surfaces_private.h"
#include "support/diagnostics_support.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

// A test kind: its owner is the entity one level up.
struct TestEntity {
  KtTopologyEntity header;
  TestEntity *up;
};

KtTopologyEntity *Up(KtTopologyEntity *e) { return &reinterpret_cast<TestEntity *>(e)->up->header; }
KtStatus Keep(KtTopologyEntity *) { return 0; }

KtTopologyEntityClass MakeClass(KtNat32 type) {
  KtTopologyEntityClass c{};
  c.destroy = Keep;
  c.type = type;
  c.owner = Up;
  return c;
}

class EntityTest : public SurfacesTest {
 protected:
  KtTopologyEntityClass face = MakeClass(KI_ENTITY_PRIM_FACE), loop = MakeClass(KI_ENTITY_PRIM_FACE_LOOP),
                        edge = MakeClass(KI_ENTITY_PRIM_FACE_EDGE);
  TestEntity f{}, l{}, e{};
  void Build() {
    KvEntityCreate(&f.header, &face);
    KvEntityCreate(&l.header, &loop);
    KvEntityCreate(&e.header, &edge);
    face.owner = nullptr;
    l.up = &f;
    e.up = &l;
    f.header.topology_data = 0xF;
    l.header.topology_data = 0x1;
    e.header.topology_data = 0xE;
  }
};

TEST_F(EntityTest, OwnersAreFoundUpwardsOnly) {
  Build();
  EXPECT_STREQ(face.name(), "unknown_entity") << "an unnamed kind";
  EXPECT_EQ(KvEntityFindOwner(&e.header, KI_ENTITY_PRIM_FACE), &f.header);
  EXPECT_EQ(KvEntityFindOwner(&e.header, KI_ENTITY_PRIM_FACE_EDGE), &e.header);
  EXPECT_EQ(KvEntityFindOwner(&l.header, KI_ENTITY_PRIM_FACE_EDGE), nullptr) << "an edge is never above a loop";
  EXPECT_EQ(KvEntityFindOwner(&e.header, KI_ENTITY_FACE), nullptr) << "no plain face above";
  EXPECT_EQ(KvEntityFindOwner(nullptr, KI_ENTITY_FACE), nullptr);
  EXPECT_EQ(_KvEntityFindProp(KI_ENTITY_PRIM_FACE, &e.header), 0xFu);
  EXPECT_EQ(_KvEntityFindProp(0, &e.header), 0xEu);
  EXPECT_EQ(_KvEntityFindProp(KI_ENTITY_PRIM_FACE_EDGE | 0x10000u, &e.header), 0xEu) << "low 16 bits";
  EXPECT_EQ(_KvEntityFindProp(KI_ENTITY_FACE_LOOP, &e.header), 0u);
  EXPECT_EQ(KvEntityDelete(&e.header), 0u);
  EXPECT_EQ(e.header.topology_data, uintptr_t(KI_ENTITY_DELETED_DATA));
}

TEST_F(EntityTest, DebugReportsTheTopologyData) {
  Build();
  DiagnosticRecorder recorder;
  EXPECT_EQ(KvDebugEntity(&l.header), 0u);
  const auto seen = recorder.With(515);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].module, 14u);
  EXPECT_EQ(seen[0].status, KI_STATUS_DEBUG);
  EXPECT_EQ(seen[0].cells[0].value.ptr, reinterpret_cast<void *>(0x1));
}

// Without the object module the stream's writer and reader refuse.
TEST_F(EntityTest, StreamReferencesNeedTheObjectModule) {
  Build();
  EXPECT_EQ(kv_sf_entity_write(&e.header, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(kv_sf_entity_write(nullptr, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtTopologyEntity *out = &f.header;
  EXPECT_EQ(kv_sf_entity_read(&out, 0, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtTopologyEntity *made = kv_sf_entity_make(KI_ENTITY_FACE);  // the faces' maker: an empty face
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->entity_class->type, KI_ENTITY_FACE);
  EXPECT_STREQ(made->entity_class->name(), "Face");
  EXPECT_EQ(KvEntityDelete(made), 0u);
  EXPECT_EQ(kv_sf_entity_make(0x10), nullptr) << "no such kind";
  EXPECT_EQ(kv_sf_entity_register_kind(3, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT) << "no such type";
}

}  // namespace
}  // namespace velum_test
