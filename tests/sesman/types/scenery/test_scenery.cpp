// The scenery entity type on the real geometry model: the parts each kind
// makes, hiding them through the flags, the one primitive list rebuilt
// only when something changed, the one transform (orientation, then the
// user transform) on every part, insertion rules, the update from the
// "scenery" shader and the variables it answers and refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/shading_ids.h"
#include "ki/shader_table_indices.h"
#include "ki/transform.h"
#include "sesman/core/public_api.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/scene/scenery.h"
#include "sesman/types/types_fixture.h"

namespace {

constexpr KtNat32 kPrimitives = 0x900003u, kStamp = 0x900004u, kKind = 0x908002u, kScale = 0x90800Cu,
                  kOffset = 0x90800Eu, kBounds = 0x908014u, kUserTransform = 0x908015u, kFlags = 0x90C001u;

class Scenery : public velum_test::EntityTypesTest {
 protected:
  void TearDown() override {
    for (KtEntity e : made_) KiEntityDestroy(e);
    EntityTypesTest::TearDown();
  }
  KtEntity Make(KtNat32 kind) {
    KtEntity e = KiEntityCreateScenery("scenery", kind);
    EXPECT_NE(e, nullptr) << kind;
    if (e) made_.push_back(e);
    return e;
  }
  static KtStatus Set(KtEntity e, KtNat32 id, KtData cell) { return KiEntitySetVariable(e, id, &cell); }
  static KtNat32 Word(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u) << std::hex << id;
    return cell.value.n32;
  }
  static KtData Vector(double x, double y, double z) {
    KtData cell = kv_cell(KI_TYPE_DOUBLE_VECTOR);
    cell.value.d[0] = x, cell.value.d[1] = y, cell.value.d[2] = z;
    return cell;
  }
  // The primitives a read of 0x900003 answers, in order (the list freed).
  static std::vector<KtPrim> Read(KtEntity e) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, kPrimitives, &cell), 0u);
    std::vector<KtPrim> out;
    auto list = static_cast<KtPrimRef>(cell.value.ptr);
    if (!list) return out;
    KtPrimRef n = list;  // the handle is the ring's last node
    do {
      n = n->next;
      out.push_back(n->primitive);
    } while (n != list);
    KiPrimitiveReferenceDestroy(list, 0);
    return out;
  }
  // The parts in the scenery's directory, in order.
  static std::vector<KtEntity> Children(KtEntity e) {
    std::vector<KtEntity> out;
    for (KtEntity c = Data<KtSceneryData>(e)->directory->first; c; c = c->next) out.push_back(c);
    return out;
  }
  static std::vector<std::string> PartNames(KtEntity e) {
    std::vector<std::string> names;
    for (KtEntity c : Children(e)) {
      KtData name{};
      EXPECT_EQ(KiEntityGetVariable(c, KI_ENTITY_VAR_NAME, &name), 0u);
      names.emplace_back(name.value.str);
    }
    return names;
  }
  static KtEntity Part(KtEntity e, const std::string &name) {
    for (KtEntity c : Children(e)) {
      KtData cell{};
      if (KiEntityGetVariable(c, KI_ENTITY_VAR_NAME, &cell) == 0 && name == cell.value.str) return c;
    }
    return nullptr;
  }
  static KtPrim PrimitiveOf(KtEntity part) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(part, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &cell), 0u);
    return static_cast<KtPrim>(cell.value.ptr);
  }
  std::vector<KtEntity> made_;
};

TEST_F(Scenery, EachKindMakesItsPartsAndAxisMode) {
  struct Case {
    KtNat32 kind;
    std::vector<std::string> parts;
    KtNat32 axis_mode;
  };
  const Case cases[] = {{0, {}, 3},
                        {1, {}, 3},
                        {2, {"Base", "Sides", "Top"}, 3},
                        {3, {"Base", "Sides", "Top"}, 2},
                        {4, {"Sides"}, 1}};
  for (const Case &c : cases) {
    KtEntity e = Make(c.kind);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(PartNames(e), c.parts) << c.kind;
    EXPECT_EQ(Word(e, kKind), c.kind);
    EXPECT_EQ(Word(e, 0x90800Bu), c.axis_mode) << c.kind;
    EXPECT_EQ(Read(e).size(), c.parts.size()) << c.kind;
  }
  EXPECT_EQ(KiEntityCreateScenery("bad", 5), nullptr) << "kinds stop at 4";
}

TEST_F(Scenery, HiddenPartsLeaveTheListAndComeBack) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  const KtPrim base = PrimitiveOf(Part(e, "Base")), sides = PrimitiveOf(Part(e, "Sides")),
               top = PrimitiveOf(Part(e, "Top"));
  EXPECT_EQ(Read(e), (std::vector<KtPrim>{base, sides, top}));
  ASSERT_EQ(Set(e, kFlags, kv_cell_word(KI_TYPE_BITFIELD, 0x60000)), 0u);
  EXPECT_EQ(Word(Part(e, "Sides"), KI_PRIMITIVE_VAR_FLAGS) & 1u, 1u) << "the part itself is hidden";
  EXPECT_EQ(Word(Part(e, "Base"), KI_PRIMITIVE_VAR_FLAGS) & 1u, 0u);
  EXPECT_EQ(Read(e), (std::vector<KtPrim>{base}));
  const KtNat32 stamp = Word(e, kStamp);
  ASSERT_EQ(Set(e, kFlags, kv_cell_word(KI_TYPE_BITFIELD, 0x40000)), 0u);
  EXPECT_EQ(Read(e), (std::vector<KtPrim>{base, sides}));
  EXPECT_GT(Word(e, kStamp), stamp) << "a changed list advances the stamp";
  EXPECT_EQ(Word(e, kFlags), 0x40000u);
}

TEST_F(Scenery, ReadsWithoutAChangeGiveEqualListsAndKeepTheStamp) {
  KtEntity e = Make(3);
  ASSERT_NE(e, nullptr);
  const std::vector<KtPrim> first = Read(e);
  const KtNat32 stamp = Word(e, kStamp);
  EXPECT_NE(stamp, 0u);
  EXPECT_EQ(Read(e), first);
  EXPECT_EQ(Word(e, kStamp), stamp);
  // A second scenery's change moves the shared counter past this one's.
  KtEntity other = Make(4);
  ASSERT_NE(other, nullptr);
  Read(other);
  EXPECT_GT(Word(other, kStamp), stamp);
  EXPECT_EQ(Word(e, kStamp), stamp);
}

TEST_F(Scenery, SettingTheKindValidatesBeforeItChangesAnything) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  const std::vector<KtEntity> parts = Children(e);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Set(e, kKind, kv_cell_enum(2)), 0u);
  EXPECT_EQ(Children(e), parts) << "the same kind keeps its parts";
  EXPECT_EQ(Set(e, kKind, kv_cell_enum(7)), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(Children(e), parts) << "a refused kind keeps the parts";
  EXPECT_EQ(Word(e, kKind), 2u);
  EXPECT_EQ(Set(e, kKind, kv_cell_word(KI_TYPE_NAT32, 4)), KtStatus(KI_STATUS_BAD_ARGUMENT)) << "a wrong type";
  ASSERT_EQ(Set(e, kKind, kv_cell_enum(4)), 0u);
  EXPECT_EQ(PartNames(e), std::vector<std::string>{"Sides"});
  EXPECT_EQ(Read(e).size(), 1u);
}

TEST_F(Scenery, OnlyKindZeroTakesPrimitiveEntities) {
  KtEntity open = Make(0), fixed = Make(2);
  ASSERT_TRUE(open && fixed);
  KtEntity ball = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PREDEFINED,
                                          reinterpret_cast<void *>(uintptr_t{KI_PREDEFINED_SPHERE}));
  ASSERT_NE(ball, nullptr);
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(fixed, ball, nullptr, KI_ENTITY_MOVE_ADD)));
  EXPECT_EQ(Children(fixed).size(), 3u);
  ASSERT_EQ(KiEntitySetEntity(open, ball, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(Read(open), std::vector<KtPrim>{PrimitiveOf(ball)});
  KtEntity folder = KiEntityCreateDirectory("folder", 0);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(open, folder, nullptr, KI_ENTITY_MOVE_ADD))) << "not a primitive entity";
  KiEntityDestroy(folder);
}

// Points through the parts' one transform: scale (2, 3, 4) and offset
// (1, -1, 5) of the orientation, then a translation by (0, 0, 10).
TEST_F(Scenery, ThePartsCarryTheOrientationThenTheUserTransform) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(Set(e, kScale, Vector(2, 3, 4)), 0u);
  ASSERT_EQ(Set(e, kOffset, Vector(1, -1, 5)), 0u);
  KtTransform lift = KiTransformCreate();
  const KtDouble up[3] = {0, 0, 10};
  ASSERT_EQ(KiTransformTranslate(lift, up), 0u);
  ASSERT_EQ(Set(e, kUserTransform, kv_cell_pointer(KI_TYPE_GENERIC_PTR, lift)), 0u);
  KiTransformDestroy(lift);  // the scenery keeps its own copy
  const std::vector<KtPrim> prims = Read(e);
  ASSERT_EQ(prims.size(), 3u);
  const KtTransform t = KiPrimitiveGetTransform(prims[0]);
  ASSERT_NE(t, nullptr);
  for (KtPrim p : prims) EXPECT_EQ(KiPrimitiveGetTransform(p), t) << "one transform for every part";
  const KtDouble point[3] = {1, 1, 1};
  KtDouble out[3];
  ASSERT_EQ(KiTransformDoublePoint(out, point, t), 0u);
  EXPECT_DOUBLE_EQ(out[0], 3);
  EXPECT_DOUBLE_EQ(out[1], 2);
  EXPECT_DOUBLE_EQ(out[2], 19);
  // An unchanged read keeps the transform; a new scale replaces it.
  const KtNat32 stamp = Word(e, kStamp);
  Read(e);
  EXPECT_EQ(KiPrimitiveGetTransform(prims[0]), t);
  ASSERT_EQ(Set(e, kScale, Vector(1, 1, 1)), 0u);
  Read(e);
  EXPECT_GT(Word(e, kStamp), stamp) << "a transform rebuild advances the stamp";
  ASSERT_EQ(KiTransformDoublePoint(out, point, KiPrimitiveGetTransform(prims[0])), 0u);
  EXPECT_DOUBLE_EQ(out[2], 16);
}

TEST_F(Scenery, CastShadowsReachesThePartsAndTheShader) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  for (KtPrim p : Read(e)) EXPECT_EQ(KiPrimitiveGetShadowCast(p), 0);
  ASSERT_EQ(Set(e, kFlags, kv_cell_word(KI_TYPE_BITFIELD, KV_SN_SCENERY_CAST_SHADOWS)), 0u);
  ASSERT_EQ(Set(e, kKind, kv_cell_enum(3)), 0u);  // a rebuild carries the setting
  for (KtPrim p : Read(e)) EXPECT_EQ(KiPrimitiveGetShadowCast(p), 1);
  KtShader shader = kv_sn_shader_desc_get_shader(Data<KtSceneryData>(e)->descriptor);
  KtData cell{};
  ASSERT_EQ(KiShaderGetArg(shader, "cast shadows", &cell), 0u);
  EXPECT_EQ(cell.value.n32, 1u);
  ASSERT_EQ(KiShaderGetArg(shader, "type", &cell), 0u);
  EXPECT_EQ(cell.value.n32, 3u) << "the kind is pushed too";
}

// The shader decides: a kind set on its "type" argument renews the parts
// at the next update, and its "fix base" reaches the flags.
TEST_F(Scenery, TheUpdateTakesWhatTheShaderPublished) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  KtSceneryData *t = Data<KtSceneryData>(e);
  KtData kind = kv_cell_enum(4), fix = kv_cell_boolean(1);
  ASSERT_EQ(kv_sn_shader_entity_set_attrib(e, t->descriptor, KI_SHADER_INDEX_SCENERY_TYPE, KI_SHADER_ARG_QUERY_VALUE,
                                           0, &kind),
            0u);
  ASSERT_EQ(kv_sn_shader_entity_set_attrib(e, t->descriptor, KI_SHADER_INDEX_SCENERY_FIX_BASE,
                                           KI_SHADER_ARG_QUERY_VALUE, 0, &fix),
            0u);
  ASSERT_FALSE(KI_FAILED(KiEntityUpdate(e, 0)));
  EXPECT_EQ(Word(e, kKind), 4u);
  EXPECT_EQ(PartNames(e), std::vector<std::string>{"Sides"});
  EXPECT_EQ(Word(e, kFlags) & KV_SN_SCENERY_FIX_BASE, KV_SN_SCENERY_FIX_BASE);
  EXPECT_NE(t->orientation.flags & KV_SN_ORIENT_FIX_BASE, 0);
}

TEST_F(Scenery, VariablesAnswerAndRefuse) {
  KtEntity e = Make(1);
  ASSERT_NE(e, nullptr);
  struct Case {
    KtNat32 id, type, value;
  };
  for (const Case &c : {Case{0x4F, KI_TYPE_BITFIELD, 109}, Case{0x900021, KI_TYPE_BITFIELD, 109},
                        Case{0x8045, KI_TYPE_NAT32, KI_SHADER_INDEX_SCENERY},
                        Case{0x47, KI_TYPE_BITFIELD, KI_SHADER_CLASS_INTERFACE}, Case{kKind, KI_TYPE_ENUM, 1}}) {
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(e, c.id, &cell), 0u) << std::hex << c.id;
    EXPECT_EQ(cell.type, c.type) << std::hex << c.id;
    EXPECT_EQ(cell.value.n32, c.value) << std::hex << c.id;
  }
  EXPECT_EQ(Set(e, kBounds, kv_cell_boolean(1)), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(Set(e, kBounds, kv_cell_boolean(0)), 0u);
  EXPECT_EQ(Set(e, kScale, kv_cell_float(2)), KtStatus(KI_STATUS_BAD_ARGUMENT)) << "a wrong type";
  KtData probe{};
  EXPECT_EQ(KiEntityGetVariable(e, kPrimitives | KI_ENTITY_ID_PROBE, &probe), 0u);
  EXPECT_EQ(probe.value.ptr, nullptr) << "a probe writes nothing";
}

TEST_F(Scenery, ACopyHasItsOwnPartsAndNoList) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  const std::vector<KtPrim> original = Read(e);
  KtEntity copy = KiEntityCopy(e, "copy");
  ASSERT_NE(copy, nullptr);
  made_.push_back(copy);
  EXPECT_EQ(PartNames(copy), (std::vector<std::string>{"Base", "Sides", "Top"}));
  EXPECT_EQ(Data<KtSceneryData>(copy)->primitives, nullptr);
  const std::vector<KtPrim> copied = Read(copy);
  ASSERT_EQ(copied.size(), 3u);
  for (size_t i = 0; i < copied.size(); ++i) EXPECT_NE(copied[i], original[i]);
}

}  // namespace
