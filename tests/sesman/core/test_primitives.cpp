// The entity-paths primitive property over the fake geometry model: its
// declaration under the fixed id, once, and refused when the id is taken;
// its create, copy, default and debug call-backs in the forms the model
// calls them, on primitives with and without the property, including
// paths that fill their half without a terminator.
#include <cstring>
#include <string>

#include "ki/geometry_services.h"
#include "ki/sesman_messages.h"
#include "notify_recorder.h"
#include "sesman/core/public_api.h"
#include "sesman_fixture.h"
#include "support/fakes/fake_geometry.h"

namespace {

using namespace fake_geometry;

using Create = KtStatus (*)(KtPrim);
using Copy = KtStatus (*)(KtPrim, KtPrim);
using Debug = KtStatus (*)(KtPrim);
using Default = KtStatus (*)(KtPrim, KtData *);

class EntityPathsTest : public velum_test::SesmanTest {
 protected:
  void SetUp() override {
    SesmanTest::SetUp();
    Reset();
  }
  void TearDown() override {
    for (KtPrim p : made_) KiPrimitiveDestroy(p);
    Reset();
    SesmanTest::TearDown();
  }
  template <class F>
  F CallBack(KtNat32 slot) {
    auto at = g_call_backs.find({KV_SN_ENTITY_PATHS, slot});
    return at == g_call_backs.end() ? nullptr : reinterpret_cast<F>(at->second);
  }
  KtPrim Prim(bool with_paths) {
    KtNat32 ids[] = {KI_PROP_PRIM_BOUNDS, KV_SN_ENTITY_PATHS};
    KtPrim p = KiPrimitiveCreate(KiContentsMatch(with_paths ? 2 : 1, ids), KI_PRIM_KIND_MESH);
    made_.push_back(p);
    return p;
  }
  static char *Paths(KtPrim p) {
    KtData cell{};
    EXPECT_EQ(KiPrimitiveGetProperty(p, KV_SN_ENTITY_PATHS, &cell), 0u);
    return static_cast<char *>(cell.value.ptr);
  }
  std::vector<KtPrim> made_;
};

TEST_F(EntityPathsTest, DeclaresTheFixedIdOnceWithItsCallBacks) {
  ASSERT_EQ(kv_sn_entity_paths_declare(), 0u);
  ASSERT_TRUE(g_declared.count(KV_SN_ENTITY_PATHS));
  const FakeDeclaration &d = g_declared[KV_SN_ENTITY_PATHS];
  EXPECT_EQ(d.name, "kisesman:entity-paths");
  EXPECT_EQ(d.type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(d.count, 128u);
  EXPECT_EQ(d.size, 512u);
  for (KtNat32 slot : {1u, 2u, 3u, 4u}) EXPECT_NE(CallBack<KtFunc>(slot), nullptr) << slot;
  // A second call finds the declaration and installs nothing again.
  g_call_backs[{KV_SN_ENTITY_PATHS, 2u}] = nullptr;
  EXPECT_EQ(kv_sn_entity_paths_declare(), 0u);
  EXPECT_EQ(CallBack<KtFunc>(2), nullptr);
}

TEST_F(EntityPathsTest, AnIdHeldByAnotherPropertyIsRefused) {
  ASSERT_EQ(KiPrimitiveDeclareProperty("other:entity-paths:355", KI_TYPE_NAT32, 128), KV_SN_ENTITY_PATHS);
  EXPECT_EQ(kv_sn_entity_paths_declare(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_TRUE(g_call_backs.empty());
  g_declared.erase(KV_SN_ENTITY_PATHS);
  ASSERT_EQ(KiPrimitiveDeclareProperty("kisesman:entity-paths:355", KI_TYPE_FLOAT, 4), KV_SN_ENTITY_PATHS);
  EXPECT_EQ(kv_sn_entity_paths_declare(), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(EntityPathsTest, CreateZeroesCopyCopiesAndDefaultIsAZeroBlock) {
  ASSERT_EQ(kv_sn_entity_paths_declare(), 0u);
  ForgetLayouts();
  KtPrim a = Prim(true), b = Prim(true), bare = Prim(false);
  std::memset(Paths(a), 'x', 512);
  ASSERT_EQ(CallBack<Create>(2)(a), 0u);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(Paths(a)[i], 0) << i;
  EXPECT_EQ(CallBack<Create>(2)(bare), 0u);  // no field to touch

  std::strcpy(Paths(a), "/Session/Materials/Red");
  std::strcpy(Paths(a) + 256, "/Session/Spaces/Box");
  Paths(a)[511] = 'z';
  std::memset(Paths(b), 'y', 512);
  ASSERT_EQ(CallBack<Copy>(1)(a, b), 0u);
  EXPECT_EQ(std::memcmp(Paths(a), Paths(b), 512), 0);
  // From a primitive without the property the target reads empty paths.
  ASSERT_EQ(CallBack<Copy>(1)(bare, b), 0u);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(Paths(b)[i], 0) << i;

  KtData cell{};
  ASSERT_EQ(CallBack<Default>(4)(a, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_NAT32_PTR));
  const unsigned char *zeroes = static_cast<const unsigned char *>(cell.value.ptr);
  ASSERT_NE(zeroes, nullptr);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(zeroes[i], 0) << i;
  EXPECT_EQ(CallBack<Default>(4)(a, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(EntityPathsTest, DebugSendsBothPathsAndCutsAnUnterminatedOne) {
  ASSERT_EQ(kv_sn_entity_paths_declare(), 0u);
  ForgetLayouts();
  velum_test::NotifyRecorder recorder;
  recorder.Install();
  KtPrim p = Prim(true), bare = Prim(false);
  std::strcpy(Paths(p), "/S/Red");
  std::memset(Paths(p) + 256, 't', 256);  // no terminator in its half
  const std::string filled(256, 't');
  const struct {
    KtPrim primitive;
    std::string text;
  } cases[] = {
      {p, "   Material:  \"/S/Red\"\n   Tex-Space: \"" + filled + "\"\n"},
      {bare, "   Material:  \"\"\n   Tex-Space: \"\"\n"},
  };
  for (const auto &c : cases) {
    recorder.seen.clear();
    ASSERT_EQ(CallBack<Debug>(3)(c.primitive), 0u);
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0].notification_class, 0u);
    EXPECT_EQ(recorder.seen[0].message, KV_SN_MSG_DEBUG);
    EXPECT_EQ(recorder.seen[0].text, "Debug: " + c.text + "\n");  // the catalogue's frame
  }
}

}  // namespace
