// Simple trees in the whole engine: the module's face, the type database,
// tree creation and bounds, expansion into two crossing quads, materials
// that follow their type, the material swap around a tone pass, and the
// records' lifetimes over many trees and copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "ki/shading_material.h"
#include "ki/control.h"
#include "ki/module.h"
#include "support/allocation_failure.h"
#include "tree_fixture.h"

namespace {

using velum_test::TreeTest;

TEST_F(TreeTest, TheModuleAnswersItsCallBacksAndControls) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_SIMPLE_TREE, 0), 0u);
  const struct {
    KtNat32 id;
    void *function;
  } rows[] = {
      {KI_CALL_BACK_SIMPLE_TREE_GET_TYPES, reinterpret_cast<void *>(&KiSimpleTreeGetTypes)},
      {KI_CALL_BACK_SIMPLE_TREE_ADD, reinterpret_cast<void *>(&KiSimpleTreeAdd)},
      {KI_CALL_BACK_SIMPLE_TREE_CREATE, reinterpret_cast<void *>(&KiPrimitiveCreateSimpleTree)},
      {KI_CALL_BACK_SIMPLE_TREE_PRE_TONE, reinterpret_cast<void *>(&KvSimpleTreePreTone)},
      {KI_CALL_BACK_SIMPLE_TREE_POST_TONE, reinterpret_cast<void *>(&KvSimpleTreePostTone)},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
    EXPECT_EQ(KvCallBackSet(r.id, r.function), KI_STATUS_BAD_ARGUMENT) << std::hex << r.id;
  }
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SIMPLE_TREE_POST_TONE + 1), nullptr);

  KtData path{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SIMPLE_TREE_PATH, &path), 0u);
  EXPECT_EQ(path.type, KtNat32(KI_TYPE_STRING));
  EXPECT_EQ(std::string(path.value.str), folder_.path());
  KtData none = kv_cell_string(nullptr);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SIMPLE_TREE_PATH, &none), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_SIMPLE_TREE_PATH, &path), 0u);
  EXPECT_EQ(path.value.str, nullptr);
  Empirical(true);
  KtData on{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_SIMPLE_TREE_EMPIRICAL, &on), 0u);
  EXPECT_EQ(on.value.boolean, 1);
}

TEST_F(TreeTest, TypesAreListedNewestFirstAndNamedOnce) {
  unsigned count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiSimpleTreeGetTypes(&count, &names), 0u);
  const char *expected[] = {"xmastree", "birch", "chestnut", "horsechestnut", "lime",
                            "conifer",  "sapling", "beech",  "sycamore"};
  ASSERT_EQ(count, std::size(expected));
  for (unsigned i = 0; i < count; ++i) EXPECT_STREQ(names[i], expected[i]);

  // A second "lime" is refused and the first keeps drawing its picture.
  EXPECT_EQ(KiSimpleTreeAdd("lime", "missing.kvi"), KI_STATUS_FAIL);
  KtPrim lime = Tree("lime", 1, 0, 0, 0, 0);
  EXPECT_NE(lime, nullptr);
  KiPrimitiveDestroy(lime);

  // A new type leads the list, which grows to hold it; the ring goes on
  // from the oldest.
  EXPECT_EQ(KiSimpleTreeAdd("oak", "beech.kvi"), 0u);
  ASSERT_EQ(KiSimpleTreeGetTypes(&count, &names), 0u);
  ASSERT_EQ(count, std::size(expected) + 1);
  EXPECT_STREQ(names[0], "oak");
  EXPECT_STREQ(names[1], "birch");
  EXPECT_STREQ(names[9], "xmastree");
}

TEST_F(TreeTest, ATreeStandsInItsPlacedTemplateBounds) {
  KtPrim t = Tree("birch", 2, 0, 10, 0, 0);
  ASSERT_NE(t, nullptr);
  KtFloat b[6];
  ASSERT_EQ(KiPrimitiveGetBounds(t, b), 0u);
  const KtFloat want[6] = {9, 11, -1, 1, 0, 2};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], want[i], 1e-5) << i;
  EXPECT_TRUE(KiPrimitiveGetFlags(t) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  EXPECT_EQ(KiPrimitiveGetSidedness(t), 1);
  EXPECT_FALSE(KiPrimitiveGetFlags(t) & KI_PRIM_FLAG_EMPIRICAL);
  EXPECT_EQ(KiPrimitiveDestroy(t), 0u);

  // Turned 45 degrees, the template square's corners reach sqrt 2 times as far.
  t = Tree("birch", 2, 45, 0, 0, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiPrimitiveGetBounds(t, b), 0u);
  EXPECT_NEAR(b[1], std::sqrt(2.0), 1e-5);
  EXPECT_NEAR(b[5], 2, 1e-5);
  EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
}

TEST_F(TreeTest, NoTreeForABadScaleAnUnknownTypeOrAMissingPicture) {
  ASSERT_EQ(KiSimpleTreeAdd("ghost", "nowhere.kvi"), 0u);
  const struct {
    const char *type;
    double scale;
  } cases[] = {{"birch", 0}, {"birch", -1}, {"birch", std::nan("")}, {"baobab", 1}, {"ghost", 1}, {nullptr, 1}};
  for (const auto &c : cases) EXPECT_EQ(Tree(c.type, c.scale, 0, 0, 0, 0), nullptr) << (c.type ? c.type : "null");
}

TEST_F(TreeTest, ExpansionGivesTwoTemporaryTwoSidedQuadsCrossingAtTheAxis) {
  Empirical(true);
  KtPrim t = Tree("beech", 2, 30, 10, 5, 1);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(KiPrimitiveGetFlags(t) & KI_PRIM_FLAG_EMPIRICAL);
  KtPrimRef list = KiPrimitiveExpand(t, nullptr, 0);
  const std::vector<KtPrim> quads = Members(list);
  ASSERT_EQ(quads.size(), 2u);
  double normals[2][3];
  for (int q = 0; q < 2; ++q) {
    SCOPED_TRACE(q);
    const KtNat32 f = KiPrimitiveGetFlags(quads[q]);
    EXPECT_TRUE(f & KI_PRIM_FLAG_TEMPORARY);
    EXPECT_TRUE(f & KI_PRIM_FLAG_SIDEDNESS);
    EXPECT_TRUE(f & KI_PRIM_FLAG_EMPIRICAL);
    EXPECT_TRUE(KiPrimitiveGetInternalFlags(quads[q]) & 0x4u);
    const velum_test::Corners c = CornersOf(quads[q]);
    ASSERT_EQ(c.size(), 4u);
    // Each quad is 2 wide and 2 high, its lower edge centred on the foot.
    EXPECT_NEAR((c[0][0] + c[1][0]) / 2, 10, 1e-5);
    EXPECT_NEAR((c[0][1] + c[1][1]) / 2, 5, 1e-5);
    EXPECT_NEAR(c[0][2], 1, 1e-5);
    EXPECT_NEAR(c[2][2], 3, 1e-5);
    EXPECT_NEAR(std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1]), 2, 1e-5);
    // The quad holds the axis: its upper edge's middle is above the foot.
    EXPECT_NEAR((c[2][0] + c[3][0]) / 2, 10, 1e-5);
    EXPECT_NEAR((c[2][1] + c[3][1]) / 2, 5, 1e-5);
    const double u[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    const double w[3] = {c[3][0] - c[0][0], c[3][1] - c[0][1], c[3][2] - c[0][2]};
    normals[q][0] = u[1] * w[2] - u[2] * w[1];
    normals[q][1] = u[2] * w[0] - u[0] * w[2];
    normals[q][2] = u[0] * w[1] - u[1] * w[0];
    EXPECT_NE(KiPrimitiveGetTextureSpace(quads[q]), nullptr);
  }
  // The first quad turned 30 degrees from the x axis, the two at right angles.
  const velum_test::Corners c = CornersOf(quads[0]);
  EXPECT_NEAR(std::atan2(c[1][1] - c[0][1], c[1][0] - c[0][0]) * 180 / M_PI, 30, 1e-3);
  EXPECT_NEAR(normals[0][0] * normals[1][0] + normals[0][1] * normals[1][1] + normals[0][2] * normals[1][2], 0, 1e-4);
  EXPECT_NE(KiPrimitiveGetTextureSpace(quads[0]), KiPrimitiveGetTextureSpace(quads[1]));
  // The texture space follows the placement: its origin is quad 1's first corner.
  KtData origin{};
  ASSERT_EQ(KiShaderGetArg(KiPrimitiveGetTextureSpace(quads[0]), "origin", &origin), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(origin.value.f[i], c[0][i], 1e-5);
  EXPECT_EQ(KiPrimitiveGetMaterial(quads[0]), KiPrimitiveGetMaterial(t));
  EXPECT_EQ(KiPrimitiveReferenceContract(list), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
}

TEST_F(TreeTest, TheMaterialIsMadeFromTheTwoTreeShaders) {
  KtPrim t = Tree("lime", 1, 0, 0, 0, 0, 0.5f);
  ASSERT_NE(t, nullptr);
  KtMaterial m = KiPrimitiveGetMaterial(t);
  KtShader colour = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
  KtShader cut = KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY);
  const char *name = nullptr;
  KtNat32 klass = 0;
  ASSERT_EQ(KiShaderEnquire(colour, &klass, &name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "treemask");
  ASSERT_EQ(KiShaderEnquire(cut, &klass, &name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "treemasktrans");
  KtData file{}, brightness{};
  ASSERT_EQ(KiShaderGetArg(colour, "file name", &file), 0u);
  EXPECT_EQ(std::string(file.value.str), folder_ / "lime.kvi");
  ASSERT_EQ(KiShaderGetArg(cut, "file name", &file), 0u);
  EXPECT_EQ(std::string(file.value.str), folder_ / "lime.kvi");
  ASSERT_EQ(KiShaderGetArg(colour, "brightness", &brightness), 0u);
  EXPECT_FLOAT_EQ(brightness.value.f32, 0.5f);
  EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
}

// The fault: a second brightness gave the type a new material while older
// trees kept the old one. Both trees now shade with the newer one, and the
// old one goes with its last use.
TEST_F(TreeTest, ASecondBrightnessPutsEveryTreeOfTheTypeOnTheNewerMaterial) {
  KtPrim first = Tree("birch", 1, 0, 0, 0, 0, 1);
  ASSERT_NE(first, nullptr);
  KtMaterial old = KiPrimitiveGetMaterial(first);
  KiMaterialIncrementReferenceCount(old);  // the test's own, to see the module give up its uses
  KtPrim second = Tree("birch", 1, 0, 5, 0, 0, 2);
  ASSERT_NE(second, nullptr);
  KtMaterial newer = KiPrimitiveGetMaterial(second);
  ASSERT_NE(newer, old);
  KtData b{};
  ASSERT_EQ(KiShaderGetArg(KiMaterialGetShader(newer, KI_SHADER_CLASS_COLOUR), "brightness", &b), 0u);
  EXPECT_FLOAT_EQ(b.value.f32, 2);
  for (KtPrim t : {first, second}) {
    KtPrimRef list = KiPrimitiveExpand(t, nullptr, 0);
    for (KtPrim q : Members(list)) EXPECT_EQ(KiPrimitiveGetMaterial(q), newer);
    KiPrimitiveReferenceContract(list);
    EXPECT_EQ(KiPrimitiveGetMaterial(t), newer);
  }
  EXPECT_EQ(KiMaterialDecrementReferenceCount(old), 0u);  // nobody else held it
  // The same brightness again makes nothing new.
  KtPrim third = Tree("birch", 1, 0, 9, 0, 0, 2);
  EXPECT_EQ(KiPrimitiveGetMaterial(third), newer);
  for (KtPrim t : {first, second, third}) EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
}

// The swap around a tone pass finds only empirical trees of the input list.
TEST_F(TreeTest, TheToneSwapTakesEmpiricalTreesOnlyAndGivesTheirMaterialsBack) {
  KtPrim plain = Tree("birch", 1, 0, 0, 0, 0);
  KtPrim list_one[] = {plain};
  KtPrimRef scene = KiPrimitiveListCreate(1, list_one);
  ASSERT_EQ(KiPrimitiveListSet(scene), 0u);
  KtHashTable state = reinterpret_cast<KtHashTable>(&scene);  // must be overwritten
  EXPECT_EQ(KvSimpleTreePreTone(&state), 0u);
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(KvSimpleTreePostTone(nullptr), 0u);

  Empirical(true);
  KtPrim measured = Tree("birch", 1, 0, 3, 0, 0);
  KtPrim copy = KiPrimitiveCopy(measured, nullptr);
  ASSERT_NE(copy, nullptr);
  // An empirical procedural of a class with a short name is no tree (the
  // name is compared whole, never read past its end).
  KtProceduralClass *other = KiProceduralClassCreate();
  ASSERT_EQ(KiProceduralClassSetName(other, "KV"), 0u);
  int not_a_record = 0;
  KtPrim stranger = KiPrimitiveCreateProcedural(other, &not_a_record);
  ASSERT_NE(stranger, nullptr);
  KiPrimitiveSetFlags(stranger, KiPrimitiveGetFlags(stranger) | KI_PRIM_FLAG_EMPIRICAL);
  KtPrim all[] = {plain, measured, copy, stranger};
  KtPrimRef scene2 = KiPrimitiveListCreate(4, all);
  ASSERT_EQ(KiPrimitiveListSet(scene2), 0u);
  const KtMaterial own = KiPrimitiveGetMaterial(measured);
  const KtNat32 uses = UsesOf(own);
  ASSERT_EQ(KvSimpleTreePreTone(&state), 0u);
  ASSERT_NE(state, nullptr);
  const auto material_of_expansion = [](KtPrim t) {
    KtPrimRef l = KiPrimitiveExpand(t, nullptr, 0);
    KtMaterial m = l ? KiPrimitiveGetMaterial(l->primitive) : nullptr;
    KiPrimitiveReferenceContract(l);
    return m;
  };
  const KtMaterial flat = material_of_expansion(measured);
  EXPECT_NE(flat, own);
  EXPECT_EQ(material_of_expansion(copy), flat);  // the copy shares the swapped record
  EXPECT_EQ(material_of_expansion(plain), own);
  const char *name = nullptr;
  ASSERT_EQ(KiShaderEnquire(KiMaterialGetShader(flat, KI_SHADER_CLASS_COLOUR), nullptr, &name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "plain");
  EXPECT_EQ(KvSimpleTreePostTone(state), 0u);
  KiHashTableDestroy(state);
  EXPECT_EQ(material_of_expansion(measured), own);
  EXPECT_EQ(material_of_expansion(copy), own);
  EXPECT_EQ(UsesOf(own), uses);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(scene, 0);
  KiPrimitiveReferenceDestroy(scene2, 0);
  for (KtPrim t : all) EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
  KiProceduralClassDestroy(other);
}

// The fault: records were freed only when their type's count reached 0.
// Over many trees and copies of mixed types, every use a tree took of its
// type's material is given back, and the sanitizers see no record left.
TEST_F(TreeTest, AThousandTreesAndCopiesLeaveNothingBehind) {
  const char *types[] = {"birch", "lime", "beech"};
  KtMaterial materials[3];
  KtNat32 before[3];
  std::vector<KtPrim> keep;
  for (int k = 0; k < 3; ++k) {
    keep.push_back(Tree(types[k], 1, 0, 0, 0, 0));
    ASSERT_NE(keep.back(), nullptr);
    materials[k] = KiPrimitiveGetMaterial(keep.back());
    before[k] = UsesOf(materials[k]);
  }
  std::vector<KtPrim> made;
  for (int i = 0; i < 1000; ++i) {
    KtPrim t = Tree(types[i % 3], 1 + i % 7, i, float(i), 0, 0);
    ASSERT_NE(t, nullptr);
    made.push_back(t);
    if (i % 2) made.push_back(KiPrimitiveCopy(t, nullptr));
  }
  // Every other primitive first, the rest after: originals and copies in both orders.
  for (size_t i = 0; i < made.size(); i += 2) EXPECT_EQ(KiPrimitiveDestroy(made[i]), 0u);
  for (size_t i = 1; i < made.size(); i += 2) EXPECT_EQ(KiPrimitiveDestroy(made[i]), 0u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(UsesOf(materials[k]), before[k]) << types[k];
  for (KtPrim t : keep) EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
}

// Out of memory anywhere in making a tree gives no tree and leaves no
// block behind; the type's material keeps its uses.
TEST_F(TreeTest, EveryAllocationFailureInMakingATreeLeavesNothing) {
  KtPrim first = Tree("lime", 1, 0, 0, 0, 0);
  ASSERT_NE(first, nullptr);
  const KtMaterial m = KiPrimitiveGetMaterial(first);
  const KtNat32 uses = UsesOf(m);
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtPrim t = nullptr;
    run.Armed([&] {
      t = Tree("lime", 2, 10, 1, 2, 3);
      return t ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (t) {
      EXPECT_EQ(KiPrimitiveDestroy(t), 0u);
    }
    EXPECT_EQ(UsesOf(m), uses) << run.point();
  });
  EXPECT_GT(points, 0u);
  EXPECT_EQ(KiPrimitiveDestroy(first), 0u);
}

}  // namespace
