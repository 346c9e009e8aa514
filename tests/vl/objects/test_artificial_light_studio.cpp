// The artificial light studio on real entities: its two parts by name,
// each on the "light studio" interface (table entry 1545) aligned to the
// world and fixed in it, the fixed part marked for the standard renders
// and the real-time part for real-time ones; both lists in the order the
// lights came, each light owned (destroyed with the studio, handed back
// when removed, never held twice); and a studio found with its lights
// lists them in entity order. The numbers are the ones the studio's
// description gives, written here as literals.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/sesman.h"
#include "ki/sesman_light_studio_ids.h"
#include "ki/shader.h"
#include "ki/shading_ids.h"
#include "support/vl_fixture.h"
#include "system/kit/cells.h"
#include "velum/vl_light.h"
#include "vl/objects/artificial_light_studio.h"
#include "vl/internal/shader_args.h"

namespace velum_test {
namespace {

using namespace velum;

int g_gone = 0;
struct CountedLight : LightImpl {
  using LightImpl::LightImpl;
  ~CountedLight() override { ++g_gone; }
};

class ArtificialLightStudioTest : public SessionLayerSuite {
 protected:

  static _KtEntity *Lamp(const char *name) { return KiEntityCreateLight(name, KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point")); }
  static _KtEntity *Studio(const char *name) {
    return KiEntityCreateLightStudio(name, KiShaderCreate(KI_SHADER_CLASS_INTERFACE, "light studio"));
  }
  static void Put(_KtEntity *parent, _KtEntity *child) {
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(KiEntitySetEntity(parent, child, nullptr, KI_ENTITY_MOVE_TAKE_OUT | KI_ENTITY_MOVE_ADD), 0u);
  }
  static std::vector<_KtEntity *> Children(_KtEntity *e) {
    std::vector<_KtEntity *> out;
    KtEntityRef list = nullptr;
    KiEntityGetChildren(e, reinterpret_cast<const _KtMask *>(KI_ENTITY_MASK_ALL), 0, &list);
    for (KtEntityRef r = list; r; r = r->next) out.push_back(r->entity);
    if (list) KiEntityRefDestroy(list);
    return out;
  }
  static std::string NameOf(_KtEntity *e) {
    KtData cell{};
    if (!e || KiEntityGetVariable(e, KI_ENTITY_VAR_NAME, &cell) != 0 || !cell.value.str) return "<none>";
    std::string out = cell.value.str;
    KiGStringDestroy(const_cast<char *>(cell.value.str));
    return out;
  }
  static _KtEntity *ParentOf(_KtEntity *e) {
    KtData cell{};
    return KiEntityGetVariable(e, KI_ENTITY_VAR_PARENT, &cell) == 0 ? static_cast<_KtEntity *>(cell.value.ptr) : nullptr;
  }
  // A bit-field argument reads back as the list of its set bits' entries.
  static std::set<KtNat32> Entries(_KtEntity *e, KtNat32 index) {
    KtData cell{};
    EXPECT_EQ(st::Read(e, index, &cell), VL_OK) << index;
    EXPECT_EQ(cell.type, KtNat32(KI_TYPE_NAT16_ARRAY)) << index;
    const auto *list = static_cast<const KtNat16 *>(cell.value.array.data);
    std::set<KtNat32> out;
    for (KtNat32 i = 0; list && i < cell.value.array.count; ++i) out.insert(list[i]);
    return out;
  }
  static KtNat32 Argument(_KtEntity *e, KtNat32 index) {
    KtData cell{};
    EXPECT_EQ(st::Read(e, index, &cell), VL_OK) << index;
    return cell.value.n32;
  }
};

TEST_F(ArtificialLightStudioTest, ANewStudioHoldsItsTwoMarkedPartsByName) {
  ArtificialLightStudioImpl *studio = ArtificialLightStudioImpl::ForView(nullptr);
  ASSERT_NE(studio, nullptr);
  _KtEntity *whole = studio->GetEntity();
  EXPECT_EQ(NameOf(whole), "Artificial Light Studio");
  std::set<std::string> parts;
  for (_KtEntity *child : Children(whole)) {
    EXPECT_TRUE(KiEntityIsType(child, KI_ENTITY_TYPE_LIGHT_STUDIO));
    parts.insert(NameOf(child));
  }
  EXPECT_EQ(parts, (std::set<std::string>{"Fixed Light Studio", "RealTime Light Studio"}));
  _KtEntity *fixed = studio->GetFixedStudioEntity(), *realTime = studio->GetRealTimeStudioEntity();
  EXPECT_EQ(NameOf(fixed), "Fixed Light Studio");
  EXPECT_EQ(NameOf(realTime), "RealTime Light Studio");
  EXPECT_EQ(ParentOf(fixed), whole);
  EXPECT_EQ(ParentOf(realTime), whole);
  for (_KtEntity *e : {whole, fixed, realTime}) {
    SCOPED_TRACE(NameOf(e));
    KtNat32 index = 0;
    ASSERT_EQ(st::ReadIndex(e, &index), VL_OK);
    EXPECT_EQ(index, 1545u);
    KtData alignment{};
    ASSERT_EQ(KiEntityGetVariable(e, 0x60800Au, &alignment), 0u);
    EXPECT_EQ(alignment.value.n32, 0u);
    EXPECT_EQ(Argument(e, 1552), 1u);  // fixed in the world
  }
  // The usage: the standard kinds' entries STANDARD, GI, AUTO, the real-time
  // one's ACTIVE, which the studio holds as its bits GI 1, ACTIVE 2,
  // STANDARD 4, AUTO 8; real-time shadows on in both parts.
  EXPECT_EQ(Entries(fixed, 1563), (std::set<KtNat32>{2482, 2484, 2485}));
  EXPECT_EQ(Entries(realTime, 1563), (std::set<KtNat32>{2483}));
  for (auto [part, bits] : {std::pair{fixed, 0x1u | 0x4u | 0x8u}, {realTime, 0x2u}}) {
    KtData usage{};
    ASSERT_EQ(KiEntityGetVariable(part, KI_LIGHT_STUDIO_VAR_USAGE, &usage), 0u);
    EXPECT_EQ(usage.value.n32 & 0xFu, bits) << NameOf(part);
  }
  EXPECT_EQ(Argument(fixed, 1562), 1u);
  EXPECT_EQ(Argument(realTime, 1562), 1u);
  KtData enabled{};
  ASSERT_EQ(KiEntityGetUserData(fixed, "IsEnabled", 0, &enabled), 0u);
  EXPECT_EQ(enabled.value.n32, 1u);
  delete studio;
}

TEST_F(ArtificialLightStudioTest, TheListsKeepTheLightsInOrderAndOwnThem) {
  g_gone = 0;
  ArtificialLightStudioImpl *studio = ArtificialLightStudioImpl::ForView(nullptr);
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(studio->GetFixedLight(0), nullptr);
  EXPECT_EQ(studio->GetRealTimeLight(0), nullptr);
  auto *a = new CountedLight(Lamp("a")), *b = new CountedLight(Lamp("b")), *c = new CountedLight(Lamp("c")),
       *d = new CountedLight(Lamp("d"));
  EXPECT_EQ(studio->AddFixedLight(a), 0u);
  EXPECT_EQ(studio->AddFixedLight(b), 0u);
  EXPECT_EQ(studio->GetFixedLight(0), a);
  EXPECT_EQ(studio->GetFixedLight(1), b);
  EXPECT_EQ(studio->GetFixedLight(2), nullptr);
  EXPECT_EQ(ParentOf(a->GetEntity()), studio->GetFixedStudioEntity());
  EXPECT_EQ(studio->AddRealTimeLight(c), 0u);
  EXPECT_EQ(studio->GetRealTimeLight(0), c);
  EXPECT_EQ(ParentOf(c->GetEntity()), studio->GetRealTimeStudioEntity());
  // Refusals change nothing: a light of the other list, one held already, none, one without entity.
  LightImpl empty(nullptr);
  EXPECT_EQ(studio->RemoveFixedLight(c), VL_INVALID);
  EXPECT_EQ(studio->AddFixedLight(a), VL_INVALID);
  EXPECT_EQ(studio->AddRealTimeLight(a), VL_INVALID);
  EXPECT_EQ(studio->AddFixedLight(nullptr), VL_INVALID);
  EXPECT_EQ(studio->AddRealTimeLight(&empty), VL_INVALID);
  EXPECT_EQ(studio->AddFixedLight(&empty), VL_INVALID);
  EXPECT_EQ(studio->RemoveRealTimeLight(nullptr), VL_INVALID);
  EXPECT_EQ(studio->GetRealTimeLight(0), c);
  EXPECT_EQ(studio->GetRealTimeLight(1), nullptr);
  EXPECT_EQ(ParentOf(c->GetEntity()), studio->GetRealTimeStudioEntity());
  EXPECT_EQ(studio->GetFixedLight(2), nullptr);
  // Removing the middle light keeps the others' order; it goes back to the caller, detached.
  EXPECT_EQ(studio->AddFixedLight(d), 0u);
  EXPECT_EQ(studio->RemoveFixedLight(b), 0u);
  EXPECT_EQ(studio->GetFixedLight(0), a);
  EXPECT_EQ(studio->GetFixedLight(1), d);
  EXPECT_EQ(studio->GetFixedLight(2), nullptr);
  EXPECT_EQ(ParentOf(b->GetEntity()), nullptr);
  EXPECT_EQ(g_gone, 0);
  delete b;
  EXPECT_EQ(g_gone, 1);
  // Removing the first makes the next one first; a removed light may join the other list.
  EXPECT_EQ(studio->RemoveFixedLight(a), 0u);
  EXPECT_EQ(studio->GetFixedLight(0), d);
  EXPECT_EQ(studio->AddRealTimeLight(a), 0u);
  EXPECT_EQ(studio->GetRealTimeLight(1), a);
  delete studio;  // c, a and d with it
  EXPECT_EQ(g_gone, 4);
}

// A studio below a view's main studio, as a session file brings it: its
// lights listed in the engine's child order, no part made twice; the
// studio's end takes its entity out of the main studio.
TEST_F(ArtificialLightStudioTest, AStudioFoundListsItsLightsInEntityOrder) {
  _KtEntity *main = Studio("Main"), *whole = Studio("Artificial Light Studio"), *fixed = Studio("Fixed Light Studio");
  Put(main, whole);
  Put(whole, fixed);
  for (const char *name : {"desk", "floor", "wall"}) Put(fixed, Lamp(name));
  ArtificialLightStudioImpl *studio = ArtificialLightStudioImpl::ForView(main);
  ASSERT_NE(studio, nullptr);
  EXPECT_EQ(studio->GetEntity(), whole);
  EXPECT_EQ(studio->GetFixedStudioEntity(), fixed);
  const std::vector<_KtEntity *> lamps = Children(fixed);
  ASSERT_EQ(lamps.size(), 3u);
  for (unsigned i = 0; i < lamps.size(); ++i) {
    ASSERT_NE(studio->GetFixedLight(i), nullptr) << i;
    EXPECT_EQ(studio->GetFixedLight(i)->GetEntity(), lamps[i]) << i;
  }
  EXPECT_EQ(studio->GetFixedLight(3), nullptr);
  EXPECT_EQ(Children(whole).size(), 2u);  // the missing real-time part made, the fixed one kept
  EXPECT_EQ(NameOf(studio->GetRealTimeStudioEntity()), "RealTime Light Studio");
  delete studio;
  EXPECT_TRUE(Children(main).empty());
  EXPECT_EQ(KiEntityDestroy(main), 0u);
}

}  // namespace
}  // namespace velum_test
