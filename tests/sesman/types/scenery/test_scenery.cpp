// The scenery entity type on the real geometry model: the parts each kind
// makes, hiding them through the flags, the one primitive list rebuilt
// only when something changed, the one transform (orientation, then the
// user transform) on every part, insertion rules, the update from the
// "scenery" shader and the variables it answers and refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ki/entity.h"
#include "ki/entity_search.h"
#include "ki/entity_variables.h"
#include "ki/sesman_primitive_ids.h"
#include "ki/shading_ids.h"
#include "ki/shader_table_indices.h"
#include "ki/shader_table_operations.h"
#include "ki/transform.h"
#include "sesman/core/public_api.h"
#include "sesman/types/primitive/primitive.h"
#include "sesman/types/scene/scene.h"
#include "sesman/types/scene/scenery.h"
#include "sesman/types/types_fixture.h"
#include "sesman/types/variable_rows_walk.h"

namespace {

// Exercises the scenery entity through its public entry points: sceneries are created by kind,
// changed by writing numbered variables, and checked through the primitives, stamp, transform and
// shader arguments they answer with. Reading the primitive list is what brings pending changes to
// the parts, so tests read the list first and then look at the stamp or the transform. One fixture
// supplies the readers and owns the entities handed to it; a second builds a stored scenery, sends
// it through binary, XML and older records, and checks what returns. The expected placements are
// worked out by hand from a unit box, from -0.5 to 0.5 on each axis.
constexpr KtNat32 kPrimitives = 0x900003u, kStamp = 0x900004u, kKind = 0x908002u, kScale = 0x90800Cu,
                  kOffset = 0x90800Eu, kBounds = 0x908014u, kUserTransform = 0x908015u, kFlags = 0x90C001u;

// The helpers use EXPECT and not ASSERT because they return values; gtest's fatal checks only work
// in functions returning void. A failed helper therefore reports and goes on, and the tests guard
// with their own ASSERT before using a pointer or an index.
class Scenery : public velum_test::EntityTypesTest {
 protected:
  // Destroys the listed entities before the base fixture's own teardown runs, so they go while its
  // surroundings still exist. This also runs when an ASSERT ends a test early.
  void TearDown() override {
    for (KtEntity e : made_) KiEntityDestroy(e);
    EntityTypesTest::TearDown();
  }
  // A null result is reported here but still returned, and it is kept out of made_ so that
  // TearDown has no null to destroy. Callers still need their own ASSERT before they use the
  // entity.
  KtEntity Make(KtNat32 kind) {
    KtEntity e = KiEntityCreateScenery("scenery", kind);
    EXPECT_NE(e, nullptr) << kind;
    if (e) made_.push_back(e);
    return e;
  }
  // Takes the cell by value so that a test can pass a temporary such as Vector(2, 3, 4); the
  // address handed on is that of the local copy and is good only during the call.
  static KtStatus Set(KtEntity e, KtNat32 id, KtData cell) { return KiEntitySetVariable(e, id, &cell); }
  // Reads the 32-bit member whatever type the cell answers with, so it suits only variables that
  // hold a word, such as the kind, the flags or the stamp. Vectors, bounds and pointers need their
  // own read.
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
    // A scenery with nothing to show answers a null list, not an empty ring, and the loop below
    // would follow a null node.
    if (!list) return out;
    KtPrimRef n = list;  // the handle is the ring's last node
    // Stepping before storing starts at the first node and ends on the handle itself. With Base,
    // Sides and Top the handle is Top's node, so the order is Base, Sides, Top; a ring of one
    // steps onto itself, stores once and stops.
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
      // The vector must take its copy of the characters before the next line frees the string.
      names.emplace_back(name.value.str);
      KiDeallocate(const_cast<char *>(name.value.str));  // the caller's copy
    }
    return names;
  }
  // Finds a part by its name and gives null when there is none, for example "Top" in a scenery of
  // kind 4.
  static KtEntity Part(KtEntity e, const std::string &name) {
    for (KtEntity c : Children(e)) {
      KtData cell{};
      if (KiEntityGetVariable(c, KI_ENTITY_VAR_NAME, &cell) != 0) continue;
      // The comparison is kept in a variable because the string has to be freed on both paths,
      // before the return as well as before the next round.
      const bool found = name == cell.value.str;
      KiDeallocate(const_cast<char *>(cell.value.str));  // the caller's copy
      if (found) return c;
    }
    return nullptr;
  }
  static KtPrim PrimitiveOf(KtEntity part) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(part, KI_PRIMITIVE_VAR_ENTITY_PRIMITIVE, &cell), 0u);
    return static_cast<KtPrim>(cell.value.ptr);
  }
  // The order is low and high for each axis in turn, not two corners: Box(-1, 3, 0, 2, 1, 5) spans
  // x -1 to 3, y 0 to 2 and z 1 to 5. Nothing is checked or sorted, which lets tests build
  // inverted and non-finite boxes.
  static KtData Box(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat z0, KtFloat z1) {
    KtData cell = kv_cell(KI_TYPE_BOUNDS);
    const KtFloat b[6] = {x0, x1, y0, y1, z0, z1};
    std::copy(std::begin(b), std::end(b), cell.value.f);
    return cell;
  }
  // Where the parts' one transform takes a point of their unit box.
  static std::array<double, 3> Placed(KtEntity e, std::array<double, 3> point) {
    const std::vector<KtPrim> prims = Read(e);
    std::array<double, 3> out{};
    EXPECT_FALSE(prims.empty());
    const KtTransform t = prims.empty() ? nullptr : KiPrimitiveGetTransform(prims[0]);
    EXPECT_NE(t, nullptr);
    if (t) {
      EXPECT_EQ(KiTransformDoublePoint(out.data(), point.data(), t), 0u);
    }
    return out;
  }
  // Entities that TearDown destroys. One listed here must not also be destroyed by the test, so
  // entities that a test discards itself or places inside another one stay out.
  std::vector<KtEntity> made_;
};

// The tolerance is absolute and not relative, so expected coordinates of 0 can be compared too.
// The text and the index in brackets tell which case and which axis failed.
void ExpectNear(const std::array<double, 3> &got, const std::array<double, 3> &want, const std::string &what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " [" << i << "]";
}

TEST_F(Scenery, EachKindMakesItsPartsAndAxisMode) {
  struct Case {
    KtNat32 kind;
    std::vector<std::string> parts;
    KtNat32 axis_mode;
  };
  // The last column is the scale mode a new scenery starts with, answered by 0x90800B. Later
  // placement tests rely on it: a scenery of kind 2 starts in mode 3, which sizes each axis by
  // itself.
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
  // The primitives are taken while everything is shown and compared again after hiding and
  // showing. This proves that a part keeps its primitive throughout, and that showing it again
  // does not make a new one.
  const KtPrim base = PrimitiveOf(Part(e, "Base")), sides = PrimitiveOf(Part(e, "Sides")),
               top = PrimitiveOf(Part(e, "Top"));
  EXPECT_EQ(Read(e), (std::vector<KtPrim>{base, sides, top}));
  // Two bits are set, 0x20000 for the sides and 0x40000 for the top, so only the base stays in the
  // list. Writing 0x40000 later clears the first bit and brings the sides back while the top stays
  // hidden.
  ASSERT_EQ(Set(e, kFlags, kv_cell_word(KI_TYPE_BITFIELD, 0x60000)), 0u);
  EXPECT_EQ(Word(Part(e, "Sides"), KI_PRIMITIVE_VAR_FLAGS) & 1u, 1u) << "the part itself is hidden";
  EXPECT_EQ(Word(Part(e, "Base"), KI_PRIMITIVE_VAR_FLAGS) & 1u, 0u);
  EXPECT_EQ(Read(e), (std::vector<KtPrim>{base}));
  // Taken after the read above, so it belongs to the list that holds only the base and gives the
  // later comparison a settled starting point.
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
  // Read frees its list each time, so this compares the primitives and their order, not the list
  // handle.
  EXPECT_EQ(Read(e), first);
  EXPECT_EQ(Word(e, kStamp), stamp);
  // A second scenery's change moves the shared counter past this one's.
  KtEntity other = Make(4);
  ASSERT_NE(other, nullptr);
  // This read makes the second scenery build its list and take a stamp. If the first one held 5,
  // the second must now answer 6 or more while the first still answers 5, so stamps can be ordered
  // across sceneries.
  Read(other);
  EXPECT_GT(Word(other, kStamp), stamp);
  EXPECT_EQ(Word(e, kStamp), stamp);
}

TEST_F(Scenery, SettingTheKindValidatesBeforeItChangesAnything) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  const std::vector<KtEntity> parts = Children(e);
  ASSERT_EQ(parts.size(), 3u);
  // Comparing entity pointers and not names is what shows that nothing was rebuilt, as new parts
  // would have the same names.
  EXPECT_EQ(Set(e, kKind, kv_cell_enum(2)), 0u);
  EXPECT_EQ(Children(e), parts) << "the same kind keeps its parts";
  EXPECT_EQ(Set(e, kKind, kv_cell_enum(7)), KtStatus(KI_STATUS_BAD_ARGUMENT));
  EXPECT_EQ(Children(e), parts) << "a refused kind keeps the parts";
  EXPECT_EQ(Word(e, kKind), 2u);
  // The number 4 is a valid kind, so only the cell's type can be the reason for the refusal; the
  // same number as an enum is accepted on the next line.
  EXPECT_EQ(Set(e, kKind, kv_cell_word(KI_TYPE_NAT32, 4)), KtStatus(KI_STATUS_BAD_ARGUMENT)) << "a wrong type";
  ASSERT_EQ(Set(e, kKind, kv_cell_enum(4)), 0u);
  EXPECT_EQ(PartNames(e), std::vector<std::string>{"Sides"});
  EXPECT_EQ(Read(e).size(), 1u);
}

TEST_F(Scenery, OnlyKindZeroTakesPrimitiveEntities) {
  KtEntity open = Make(0), fixed = Make(2);
  ASSERT_TRUE(open && fixed);
  // For a predefined primitive the pointer argument carries the shape's number, not an address,
  // hence the cast through uintptr_t.
  KtEntity ball = KiEntityCreatePrimitive("ball", KI_PRIMITIVE_ENTITY_PREDEFINED,
                                          reinterpret_cast<void *>(uintptr_t{KI_PREDEFINED_SPHERE}));
  ASSERT_NE(ball, nullptr);
  // The refused call must leave the ball unplaced, because the same entity is added to the open
  // scenery two lines further down.
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(fixed, ball, nullptr, KI_ENTITY_MOVE_ADD)));
  EXPECT_EQ(Children(fixed).size(), 3u);
  ASSERT_EQ(KiEntitySetEntity(open, ball, nullptr, KI_ENTITY_MOVE_ADD), 0u);
  EXPECT_EQ(Read(open), std::vector<KtPrim>{PrimitiveOf(ball)});
  // A part destroyed leaves the list at the next read.
  const std::vector<KtPrim> before = Read(fixed);
  ASSERT_EQ(before.size(), 3u);
  // The part is destroyed directly, without telling the scenery. The next read has to notice that
  // the part is gone and not hand out its primitive, while the two others keep theirs.
  ASSERT_EQ(KiEntityDestroy(Part(fixed, "Top")), 0u);
  EXPECT_EQ(Read(fixed), (std::vector<KtPrim>{before[0], before[1]}));
  KtEntity folder = KiEntityCreateDirectory("folder", 0);
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(open, folder, nullptr, KI_ENTITY_MOVE_ADD))) << "not a primitive entity";
  // The refusal leaves the folder with the test, which has to destroy it because it is not in
  // made_.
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
  // For the point (1, 1, 1) the scale gives (2, 3, 4), the offset (3, 2, 9) and the user's lift
  // (3, 2, 19). Had the lift come before the scale, z would be 11 * 4 + 5 = 49, so this value also
  // pins the order.
  EXPECT_DOUBLE_EQ(out[0], 3);
  EXPECT_DOUBLE_EQ(out[1], 2);
  EXPECT_DOUBLE_EQ(out[2], 19);
  // An unchanged read keeps the transform; a new scale replaces it.
  const KtNat32 stamp = Word(e, kStamp);
  Read(e);
  EXPECT_EQ(KiPrimitiveGetTransform(prims[0]), t);
  // With the scale back at 1, z becomes 1 + 5 + 10 = 16. The transform is fetched from the
  // primitive again below because the rebuild replaces it, and the pointer held in t must not be
  // used after that.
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
  // The order matters: shadows are switched on first and the parts are replaced afterwards, so the
  // new parts can have the setting only if the scenery passes it on while making them.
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
  // These two calls write to the shader's arguments and not to the entity's variables, so the
  // scenery learns of them only through the update that follows.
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
  // Fix base has two effects to check: the flag a caller can read, and the bit in the orientation
  // that makes the placement lift the box.
  EXPECT_NE(t->orientation.flags & KV_SN_ORIENT_LIFT, 0);
}

TEST_F(Scenery, VariablesAnswerAndRefuse) {
  KtEntity e = Make(1);
  ASSERT_NE(e, nullptr);
  struct Case {
    KtNat32 id, type, value;
  };
  // The type is compared as well as the number, because a caller picks the union member by it. The
  // scenery is of kind 1, which is the value the last row expects.
  for (const Case &c : {Case{0x4F, KI_TYPE_BITFIELD, 109}, Case{0x900021, KI_TYPE_BITFIELD, 109},
                        Case{0x8045, KI_TYPE_NAT32, KI_SHADER_INDEX_SCENERY},
                        Case{0x47, KI_TYPE_BITFIELD, KI_SHADER_CLASS_INTERFACE}, Case{kKind, KI_TYPE_ENUM, 1}}) {
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(e, c.id, &cell), 0u) << std::hex << c.id;
    EXPECT_EQ(cell.type, c.type) << std::hex << c.id;
    EXPECT_EQ(cell.value.n32, c.value) << std::hex << c.id;
  }
  EXPECT_EQ(Set(e, kBounds, kv_cell_boolean(1)), KtStatus(KI_STATUS_BAD_ARGUMENT));
  // Ending a fit is accepted even though none was set, so callers can write false without asking
  // first.
  EXPECT_EQ(Set(e, kBounds, kv_cell_boolean(0)), 0u);
  EXPECT_EQ(Set(e, kScale, kv_cell_float(2)), KtStatus(KI_STATUS_BAD_ARGUMENT)) << "a wrong type";
  KtData probe{};
  // The probe bit asks only whether the variable is served. No list is handed out, so there is
  // nothing to destroy here, unlike after a real read.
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
  // This has to come before Read, which would build the copy's list. Asking for the part names
  // above does not build it.
  EXPECT_EQ(Data<KtSceneryData>(copy)->primitives, nullptr);
  const std::vector<KtPrim> copied = Read(copy);
  ASSERT_EQ(copied.size(), 3u);
  // Comparing index by index works because both lists run in the order Base, Sides, Top. A shared
  // primitive would let a change to one scenery show up in the other.
  for (size_t i = 0; i < copied.size(); ++i) EXPECT_NE(copied[i], original[i]);
}

// The icon is rendered through a scene by a session view, which nothing
// here can make: the action fails and the given image stays.
TEST_F(Scenery, AFailedIconKeepsTheGivenImage) {
  KtEntity e = Make(2);
  ASSERT_NE(e, nullptr);
  KtImage *given = TestImage(2, 2);
  ASSERT_EQ(Set(e, KI_ENTITY_VAR_IMAGE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, given)), 0u);
  EXPECT_EQ(Data<KtSceneryData>(e)->image_state, KV_SN_SCENE_IMAGE_GIVEN);
  // The probe succeeds because the action is known for this entity type; it says nothing about
  // whether running it will work, as the next line shows.
  EXPECT_EQ(KiEntityAction(e, 0x8001u | KI_ENTITY_ID_PROBE), 0u);
  EXPECT_TRUE(KI_FAILED(KiEntityAction(e, 0x8001u)));
  EXPECT_EQ(Data<KtSceneryData>(e)->image, given);
  EXPECT_EQ(Data<KtSceneryData>(e)->image_state, KV_SN_SCENE_IMAGE_GIVEN);
  EXPECT_EQ(Children(e).size(), 3u) << "the icon's copy took nothing from the scenery";
}

// A scene's shader finds its scenery through the scenery's shader, which
// must name the scenery: a copy's names the copy once it is updated.
TEST_F(Scenery, AnUpdatedCopyIsTheScenesScenery) {
  KtEntity e = Make(1);
  ASSERT_NE(e, nullptr);
  KtEntity copy = KiEntityCopy(e, "copy");
  ASSERT_NE(copy, nullptr);
  KtEntity scene = kv_sn_scene_create("scene", nullptr);
  ASSERT_NE(scene, nullptr);
  made_.push_back(scene);
  // The update comes before the copy is placed in the scene, so the scene is asked about a copy
  // whose shader has already been brought up to date.
  ASSERT_FALSE(KI_FAILED(KiEntityUpdate(copy, 0)));
  ASSERT_EQ(KiEntitySetEntity(scene, copy, nullptr, KI_ENTITY_MOVE_ADD | KI_ENTITY_MOVE_TAKE_OUT), 0u);
  KtEntity published = nullptr;
  ASSERT_EQ(kv_sn_scene_get_entity(scene, KV_SN_SCENE_SCENERY, &published), 0u);
  EXPECT_EQ(published, copy);
}

// An interface shader names the entity that holds it, which is how a
// scene's shader finds its scenery or light studio: a copy's shader names
// the copy from the moment the copy exists, before any update, and the
// original keeps naming the original.
TEST_F(Scenery, ACopysInterfaceShaderNamesTheCopyAtOnce) {
  // A table of name and creator lets the same checks run for further entity types by adding a row.
  // The lambda captures nothing, which is what allows it to become a plain function pointer.
  const struct {
    const char *what;
    KtEntity (*create)(const char *);
  } cases[] = {
      {"scenery", [](const char *n) { return KiEntityCreateScenery(n, 0); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KtEntity e = c.create("original");
    ASSERT_NE(e, nullptr);
    KtEntity copy = KiEntityCopy(e, "copy");
    ASSERT_NE(copy, nullptr);
    KtShaderDescriptor *mine = kv_sn_shader_entity_get_shader_desc(e), *theirs = kv_sn_shader_entity_get_shader_desc(copy);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    // Checked before the names, since one shared shader could not name both entities.
    ASSERT_NE(theirs->shader, mine->shader);
    EXPECT_EQ(kv_sn_shade_get_entity(mine->shader), e);
    EXPECT_EQ(kv_sn_shade_get_entity(theirs->shader), copy);
    made_.push_back(copy);
    made_.push_back(e);
  }
}

// Bounds given to 0x908014 fix the scenery's extent: the unit box of its
// parts then covers them exactly, until a false ends the fit.
TEST_F(Scenery, FittedBoundsPlaceTheUnitBoxOnThem) {
  KtEntity e = Make(2);  // scale mode 3: each axis by its own extent
  ASSERT_NE(e, nullptr);
  KtData cell{};
  EXPECT_EQ(KiEntityGetVariable(e, kBounds, &cell), KtStatus(KI_STATUS_BAD_ARGUMENT)) << "nothing fitted yet";
  ExpectNear(Placed(e, {0.5, 0.5, 0.5}), {0.5, 0.5, 0.5}, "no model: the unit box stays");
  const KtNat32 stamp = Word(e, kStamp);
  ASSERT_EQ(Set(e, kBounds, Box(-1, 3, 0, 2, 1, 5)), 0u);
  ASSERT_EQ(KiEntityGetVariable(e, kBounds, &cell), 0u);
  EXPECT_EQ(cell.type, KtNat32{KI_TYPE_BOUNDS});
  // Exact equality is possible because these bounds have centres and extents that floats hold
  // exactly: centre (1, 1, 3) and extent (4, 2, 4) give back 1 - 2 = -1 and 1 + 2 = 3 on x without
  // rounding.
  EXPECT_EQ(std::vector<KtFloat>(cell.value.f, cell.value.f + 6), (std::vector<KtFloat>{-1, 3, 0, 2, 1, 5}));
  // The corner -0.5 on each axis goes to centre minus half the extent: 1 - 2 = -1, 1 - 1 = 0 and 3
  // - 2 = 1.
  ExpectNear(Placed(e, {-0.5, -0.5, -0.5}), {-1, 0, 1}, "lowest corner");
  ExpectNear(Placed(e, {0.5, 0.5, 0.5}), {3, 2, 5}, "highest corner");
  EXPECT_GT(Word(e, kStamp), stamp) << "the new placement advances the stamp";
  // An update takes settings from the shader, which could overwrite the placement; the fit must
  // come through it.
  ASSERT_FALSE(KI_FAILED(KiEntityUpdate(e, 0)));
  EXPECT_EQ(KiEntityGetVariable(e, kBounds, &cell), 0u) << "the shader's update keeps the fit";
  ExpectNear(Placed(e, {0.5, 0.5, 0.5}), {3, 2, 5}, "after the update");

  // Refusals change nothing: a true (a fit needs bounds), an empty or
  // non-finite box, a value of another type.
  const KtData refused[] = {kv_cell_boolean(1), Box(3, -1, 0, 2, 1, 5), Box(-1, 3, 0, NAN, 1, 5),
                            Box(-1, 3, 0, 2, -INFINITY, 5), Vector(1, 2, 3)};
  for (const KtData &r : refused) {
    EXPECT_EQ(Set(e, kBounds, r), KtStatus(KI_STATUS_BAD_ARGUMENT)) << r.type;
    ASSERT_EQ(KiEntityGetVariable(e, kBounds, &cell), 0u);
    // The upper x is the probe: a partly applied box would show here, as the first refused box has
    // -1 in that place.
    EXPECT_EQ(cell.value.f[1], 3.0f) << r.type;
  }
  ExpectNear(Placed(e, {0.5, 0.5, 0.5}), {3, 2, 5}, "after the refusals");

  ASSERT_EQ(Set(e, kBounds, kv_cell_boolean(0)), 0u);
  EXPECT_EQ(KiEntityGetVariable(e, kBounds, &cell), KtStatus(KI_STATUS_BAD_ARGUMENT));
  ExpectNear(Placed(e, {0.5, 0.5, 0.5}), {0.5, 0.5, 0.5}, "fitted to the model's extent again");
}

// The placement's modes on bounds B = x -1..3, y 0..2, z 1..5 (centre
// (1, 1, 3), extent (4, 2, 4)) and L = x -2..2, y -1..1, z 0..2 (centre
// (0, 0, 1), extent (4, 2, 2)), worked out by hand from the unit box.
TEST_F(Scenery, PlacementFollowsScaleModeFixBaseAndFixedInWorld) {
  struct Case {
    const char *what;
    KtNat32 scale_mode, flags;
    bool fitted;     // bounds given (else the model's extent: the unit box here)
    bool low;        // L, else B
    double scale;    // the user's, on every axis (1: none)
    std::array<double, 3> point, placed;
  };
  constexpr KtNat32 kFixBase = KV_SN_SCENERY_FIX_BASE, kInWorld = KV_SN_SCENERY_FIXED_IN_WORLD;
  // In mode 2 the box on B is 4 wide on x and y, so y reaches 1 + 2 = 3. In mode 1 on L it is 4 on
  // every axis, so its bottom is 1 - 2 = -1. Fix base raises that cube to span 0 to 4, and with a
  // user scale of 2 to span 0 to 8. Mode 0 keeps size 1 and only moves to the centre, giving 1 +
  // 0.5 = 1.5.
  const Case cases[] = {
      {"mode 3 on B", 3, 0, true, false, 1, {0.5, 0.5, 0.5}, {3, 2, 5}},
      {"mode 2: x and y by the larger", 2, 0, true, false, 1, {0.5, 0.5, 0.5}, {3, 3, 5}},
      {"mode 1: uniform by the largest", 1, 0, true, true, 1, {0.5, 0.5, -0.5}, {2, 2, -1}},
      {"mode 0 ignores the user's scale", 0, 0, true, false, 2, {0.5, 0.5, 0.5}, {1.5, 1.5, 3.5}},
      {"the model's extent with a user scale", 3, 0, false, false, 2, {0.5, 0.5, 0.5}, {1, 1, 1}},
      {"fixed in world ignores the bounds", 3, kInWorld, true, false, 1, {0.5, 0.5, 0.5}, {0.5, 0.5, 0.5}},
      {"fixed in world keeps the user's scale", 3, kInWorld, true, false, 2, {0.5, -0.5, 0.5}, {1, -1, 1}},
      {"fix base: the bottom on the floor", 1, kFixBase, true, true, 1, {0.5, 0.5, -0.5}, {2, 2, 0}},
      {"fix base: the top grown above it", 1, kFixBase, true, true, 1, {0, 0, 0.5}, {0, 0, 4}},
      {"fix base with a user scale", 1, kFixBase, true, true, 2, {0.5, 0.5, -0.5}, {4, 4, 0}},
      {"fix base with a user scale: top", 1, kFixBase, true, true, 2, {0, 0, 0.5}, {0, 0, 8}},
      {"fixed in world outweighs fix base", 1, kFixBase | kInWorld, true, true, 1, {0.5, 0.5, -0.5}, {0.5, 0.5, -0.5}},
  };
  for (const Case &c : cases) {
    // A new scenery for each row keeps a fit or flag of one case from reaching the next.
    KtEntity e = Make(2);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(Set(e, 0x90800Bu, kv_cell_enum(c.scale_mode)), 0u) << c.what;
    ASSERT_EQ(Set(e, kFlags, kv_cell_word(KI_TYPE_BITFIELD, c.flags)), 0u) << c.what;
    ASSERT_EQ(Set(e, kScale, Vector(c.scale, c.scale, c.scale)), 0u) << c.what;
    if (c.fitted) {
      ASSERT_EQ(Set(e, kBounds, c.low ? Box(-2, 2, -1, 1, 0, 2) : Box(-1, 3, 0, 2, 1, 5)), 0u) << c.what;
    }
    ExpectNear(Placed(e, c.point), c.placed, c.what);
  }
}

class SceneryArchive : public Scenery {
 protected:
  // A scenery of kind 2 with "Sides" hidden, shadows cast, a user scale of 2
  // and a user transform lifting it by 10, in a directory.
  static KtEntity Stored(KtEntity *scenery) {
    KtEntity top = Dir("top", nullptr);
    KtEntity e = KiEntityCreateScenery("scenery", 2);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(kv_sn_entity_place(top, e), 0u);
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KV_SN_SCENERY_HIDE_SIDES | KV_SN_SCENERY_CAST_SHADOWS);
    KtData scale = kv_cell(KI_TYPE_DOUBLE_VECTOR);
    scale.value.d[0] = scale.value.d[1] = scale.value.d[2] = 2;
    EXPECT_EQ(KiEntitySetVariable(e, kFlags, &flags), 0u);
    EXPECT_EQ(KiEntitySetVariable(e, kScale, &scale), 0u);
    KtTransform lift = KiTransformCreate();
    const KtDouble up[3] = {0, 0, 10};
    EXPECT_EQ(KiTransformTranslate(lift, up), 0u);
    KtData user = kv_cell_pointer(KI_TYPE_GENERIC_PTR, lift);
    EXPECT_EQ(KiEntitySetVariable(e, kUserTransform, &user), 0u);
    KiTransformDestroy(lift);
    *scenery = e;
    return top;
  }

  // What a read scenery must hold of Stored's; with_user: its user transform
  // came through.
  static void ExpectStored(KtEntity e, bool with_user) {
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(KiEntityGetType(e, nullptr), KtNat32(KI_ENTITY_TYPE_SCENERY));
    EXPECT_EQ(Word(e, kKind), 2u);  // the first read of a variable completes a deferred read
    KtSceneryData *t = Data<KtSceneryData>(e);
    ASSERT_NE(t, nullptr);
    // The mask leaves out flag bits that are not the user's settings, so the scenery's own
    // bookkeeping cannot upset the comparison.
    EXPECT_EQ(t->flags & KV_SN_SCENERY_USER_BITS, KV_SN_SCENERY_HIDE_SIDES | KV_SN_SCENERY_CAST_SHADOWS);
    std::vector<std::string> names;
    for (KtEntity c = t->directory->first; c; c = c->next) names.emplace_back(c->name);
    // The hidden part is expected too: hiding takes it out of the primitive list but not out of
    // the directory, so it has to be stored.
    EXPECT_EQ(names, (std::vector<std::string>{"Base", "Sides", "Top"}));
    EXPECT_EQ(kv_sn_shader_desc_get_index(t->descriptor), KI_SHADER_INDEX_SCENERY) << "a new default descriptor";
    KtData cell{};
    ASSERT_EQ(KiShaderGetArg(kv_sn_shader_desc_get_shader(t->descriptor), "cast shadows", &cell), 0u);
    EXPECT_EQ(cell.value.n32, 1u) << "the settings pushed into it";
    ASSERT_EQ(KiShaderGetArg(kv_sn_shader_desc_get_shader(t->descriptor), "scale", &cell), 0u);
    EXPECT_EQ(cell.value.d[2], 2.0);
    ASSERT_EQ(KiEntityGetVariable(e, kPrimitives, &cell), 0u);
    auto list = static_cast<KtPrimRef>(cell.value.ptr);
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list->next, list) << "two parts shown";
    // Two steps leading back to the handle prove a ring of exactly two, Base and Top, with the
    // sides still hidden.
    EXPECT_EQ(list->next->next, list);
    const KtDouble point[3] = {1, 1, 1};
    KtDouble out[3];
    ASSERT_EQ(KiTransformDoublePoint(out, point, KiPrimitiveGetTransform(list->primitive)), 0u);
    EXPECT_DOUBLE_EQ(out[0], 2);
    // The user scale of 2 takes z from 1 to 2, and the stored lift adds 10. Without the user
    // transform z stays 2; x is 2 either way because the lift is along z only.
    EXPECT_DOUBLE_EQ(out[2], with_user ? 12 : 2);
    KiPrimitiveReferenceDestroy(list, 0);
  }
};

TEST_F(SceneryArchive, TheElementCarriesPartsOrientationAndUserTransformInBothForms) {
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtEntity scenery = nullptr;
    KtEntity top = Stored(&scenery);
    const std::string bytes = text ? Xml(top) : WriteBytes(top);
    // The original goes before the archive is read, so the result has to come from the bytes
    // alone.
    Discard(top);
    if (text) {
      EXPECT_EQ(SchemaLint(bytes), "") << bytes;
      // The children in their order: transform, directory, orientation.
      const size_t element = bytes.find("<SceneryEntity"), transform = bytes.find("<Transform", element),
                   directory = bytes.find("<Directory", element), orientation = bytes.find("<Orientation", element);
      ASSERT_NE(element, std::string::npos) << bytes;
      // npos is the largest size_t, so the two comparisons together with the check that the
      // orientation was found also prove that the transform and the directory are there.
      EXPECT_LT(transform, directory);
      EXPECT_LT(directory, orientation);
      EXPECT_NE(orientation, std::string::npos);
      EXPECT_EQ(bytes.find("<ShaderDesc", element), std::string::npos) << "the descriptor is not stored";
    }
    KtStatus status = 0;
    KtEntity back = ReadArchive(bytes, text, &status);
    ASSERT_NE(back, nullptr) << std::hex << status;
    ExpectStored(OnlyChild(back), true);
    Discard(back);
  }
}

// A fit is the orientation's: its extent and centre go into "Orientation"
// and the scenery read back is placed on the same bounds.
TEST_F(SceneryArchive, AFitIsStoredWithTheOrientation) {
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    KtEntity scenery = nullptr;
    KtEntity top = Stored(&scenery);
    // Stored gives a user scale of 2, which would double the fitted box about its centre; it is
    // set back to 1 so that the box lands on the bounds.
    ASSERT_EQ(Set(scenery, kScale, Vector(1, 1, 1)), 0u);
    ASSERT_EQ(Set(scenery, kBounds, Box(-1, 3, 0, 2, 1, 5)), 0u);
    const std::string bytes = text ? Xml(top) : WriteBytes(top);
    Discard(top);
    if (text) {
      const size_t orientation = bytes.find("<Orientation");
      ASSERT_NE(orientation, std::string::npos) << bytes;
      // Cuts out the opening tag up to its first closing bracket, so the two names must be
      // attributes of this element and not text found further on.
      const std::string element = bytes.substr(orientation, bytes.find('>', orientation) - orientation);
      EXPECT_NE(element.find("orient_scale"), std::string::npos) << element;
      EXPECT_NE(element.find("orient_offset"), std::string::npos) << element;
    }
    KtStatus status = 0;
    KtEntity back = ReadArchive(bytes, text, &status);
    ASSERT_NE(back, nullptr) << std::hex << status;
    KtEntity read = OnlyChild(back);
    ASSERT_NE(read, nullptr);
    KtData cell{};
    ASSERT_EQ(KiEntityGetVariable(read, kBounds, &cell), 0u);
    EXPECT_EQ(std::vector<KtFloat>(cell.value.f, cell.value.f + 6), (std::vector<KtFloat>{-1, 3, 0, 2, 1, 5}));
    // The user transform of Stored lifts by 10 after the fit.
    ExpectNear(Placed(read, {0.5, 0.5, 0.5}), {3, 2, 15}, "the fit read back");
    Discard(back);
  }
}

TEST_F(SceneryArchive, ChildrenOfANonZeroIndexAreSkipped) {
  KtEntity scenery = nullptr;
  KtEntity top = Stored(&scenery);
  std::string xml = Xml(top);
  Discard(top);
  // The search starts at the scenery's element so that the attribute goes into that scenery's
  // transform. Inserting it right after the tag's name keeps the rest of the element as written.
  const size_t transform = xml.find("<Transform", xml.find("<SceneryEntity"));
  ASSERT_NE(transform, std::string::npos);
  xml.insert(transform + std::strlen("<Transform"), " _group_id=\"1\"");
  KtStatus status = 0;
  KtEntity back = ReadArchive(xml, true, &status);
  ASSERT_NE(back, nullptr) << std::hex << status << xml;
  KtEntity read = OnlyChild(back);
  // The archive still reads without error, and only the marked child is missing: parts, flags and
  // scale are as stored, and z is 2 instead of 12.
  ExpectStored(read, false);
  EXPECT_EQ(Data<KtSceneryData>(read)->user_transform, nullptr);
  Discard(back);
}

// Primitive entities carry their geometry from revision 6: below it a
// scenery of kind 1 (no parts) keeps its flags and orientation.
TEST_F(SceneryArchive, LegacyRecordsKeepTheSceneryAndTheIconFrom5) {
  struct Case {
    KtNat32 engine, revision;
  };
  // Only the engine number goes to the writer; the revision beside it chooses what to expect. The
  // four rows cover no parts and no image (2), an image only (5), and both (9 and 23).
  for (const Case &c : {Case{0x5000100u, 2}, Case{0x5050100u, 5}, Case{0x5061100u, 9}, Case{0x7030000u, 23}}) {
    SCOPED_TRACE(testing::Message() << "revision " << c.revision);
    KtEntity scenery = nullptr;
    KtEntity top = Stored(&scenery);
    const bool parts = c.revision >= 6;
    if (!parts) {
      // The kind is changed before writing, so that the older records hold no parts whose geometry
      // they could not carry. The flags stay, which is why the hidden sides are still expected
      // below although kind 1 has none.
      ASSERT_EQ(Set(scenery, kKind, kv_cell_enum(1)), 0u);
    }
    KtData image = kv_cell_pointer(KI_TYPE_GENERIC_PTR, TestImage(4, 1));
    ASSERT_EQ(KiEntitySetVariable(scenery, KI_ENTITY_VAR_IMAGE, &image), 0u);
    KtStatus written = 0;
    KtEntity back = ThroughFile(top, c.engine, &written);
    Discard(top);
    ASSERT_FALSE(KI_FAILED(written)) << std::hex << written;
    ASSERT_NE(back, nullptr);
    KtEntity read = OnlyChild(back);
    if (parts) {
      ExpectStored(read, true);
    } else {
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(Word(read, kKind), 1u);
      EXPECT_EQ(Word(read, kFlags), KV_SN_SCENERY_HIDE_SIDES | KV_SN_SCENERY_CAST_SHADOWS);
      KtData scale{};
      ASSERT_EQ(KiEntityGetVariable(read, kScale, &scale), 0u);
      EXPECT_EQ(scale.value.d[1], 2.0);
    }
    // Both branches above have already read a variable, which completes a deferred read, so the
    // image pointer can be looked at directly here.
    EXPECT_EQ(Data<KtSceneryData>(read)->image != nullptr, c.revision >= 5);
    Discard(back);
  }
}

TEST_F(Scenery, TheDefaultSceneHoldsTheDefaultSceneryUnderItsOldName) {
  ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));
  // The test did not create the default scene or its scenery, so neither goes into made_.
  KtEntity scene = kv_sn_scene_get_default(), scenery = nullptr;
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(kv_sn_scene_get_entity(scene, KV_SN_SCENE_SCENERY, &scenery), 0u);
  ASSERT_NE(scenery, nullptr);
  EXPECT_STREQ(scenery->name, "Default scene lights");
  EXPECT_EQ(Word(scenery, kKind), 1u) << "without the parts option, a plain scenery";
}

TEST_F(Scenery, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  KtEntity e = Make(0);
  // Only a fitted scenery tells its bounds.
  KtData box = kv_cell(KI_TYPE_BOUNDS);
  // Sets the upper value of each axis, at places 1, 3 and 5, in the order that Box uses.
  for (int i = 0; i < 3; ++i) box.value.f[2 * i + 1] = 1;
  // The fit is made on a scenery of kind 0, which shows that bounds are accepted without any
  // parts. It has to come first, since a read of the bounds is refused until something is fitted.
  ASSERT_EQ(KiEntitySetVariable(e, kBounds, &box), 0u);
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_SCENERY, KV_SN_NOT_SERVED);
}

}  // namespace
