// The selection of a session and what "primitive attributes" makes of it:
// the session answers its selection as a variable (and, as the session
// class's default entity, for a null entity too), takes lists into it with
// its primitive-list action, and a shading run of the interface brings the
// material, texture-space and radiosity-refinement arguments of its entity
// (shader-table indices 4410-4412) to what the selected primitives share.
#include "gather_fixture.h"
#include "ki/shader_table_indices.h"
#include "ki/shading.h"

#include <vector>

namespace {

using velum_test::Target;

constexpr KtNat32 kReplace = 0x8, kAdd = 0x9, kRemove = 0xA;  // selection edits of the action
constexpr KtNat32 kListId = 300;

class PrimitiveAttributesTest : public velum_test::GatherEngine {
 protected:
  void SetUp() override {
    GatherEngine::SetUp();
    if (HasFatalFailure()) return;
    session_ = KiEntityCreateSession("model", nullptr);
    ASSERT_NE(session_, nullptr);
    entities_.push_back(session_);
  }
  void TearDown() override {
    for (KtEntity e : entities_) KiEntityDestroy(e);  // the selection's references first
    entities_.clear();
    for (KtPrim p : prims_) KiPrimitiveDestroy(p);
    GatherEngine::TearDown();
  }
  // A selection of n new primitives of the (fake) model; the test keeps them.
  KtPrimRef Nodes(int n) {
    KtPrimRef list = nullptr;
    for (int i = 0; i < n; ++i) {
      prims_.push_back(KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0));
      list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(prims_.back()));
    }
    return list;
  }
  static int Length(KtPrimRef list) {
    if (!list) return 0;
    int n = 1;
    for (KtPrimRef r = list->next; r != list; r = r->next) ++n;
    return n;
  }
  static KtStatus Selection(KtEntity e, KtPrimRef *out) {
    KtData cell{};
    const KtStatus status = KiEntityGetVariable(e, KI_ENTITY_VAR_SESSION_SELECTION, &cell);
    *out = static_cast<KtPrimRef>(cell.value.ptr);
    return status;
  }
  static KtStatus Edit(KtEntity session, KtNat32 flags, KtNat32 id, KtPrimRef list) {
    return KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, flags, id, list);
  }
  KtEntity session_ = nullptr;
  std::vector<KtPrim> prims_;
};

TEST_F(PrimitiveAttributesTest, TheSessionKeepsItsSelectionAndAnswersAsTheClassDefault) {
  KtPrimRef seen = nullptr;
  EXPECT_EQ(KiSessionGet(), session_) << "the first session made is current";
  ASSERT_EQ(KiSessionSet(nullptr), 0u);
  EXPECT_NE(Selection(nullptr, &seen), 0u);  // no current session: no default entity
  ASSERT_EQ(KiSessionSet(session_), 0u);
  ASSERT_EQ(Selection(session_, &seen), 0u);
  EXPECT_EQ(seen, nullptr);

  KtPrimRef two = Nodes(2);
  ASSERT_EQ(Edit(session_, kReplace, kListId, two), 0u);
  ASSERT_EQ(Selection(nullptr, &seen), 0u);  // the current session answers for null
  EXPECT_EQ(seen, two);
  ASSERT_EQ(Edit(session_, kAdd, kListId, Nodes(1)), 0u);
  ASSERT_EQ(Selection(session_, &seen), 0u);
  EXPECT_EQ(Length(seen), 3);
  ASSERT_EQ(Edit(session_, kReplace, kListId, Nodes(1)), 0u);  // the old nodes go
  ASSERT_EQ(Selection(session_, &seen), 0u);
  EXPECT_EQ(Length(seen), 1);

  // Reserved list ids are refused: the selection stays, the caller keeps its list.
  for (KtNat32 id : {1u, 7u, 254u}) {
    KtPrimRef list = Nodes(1);
    EXPECT_EQ(Edit(session_, kReplace, id, list), KtStatus(KI_STATUS_BAD_ARGUMENT)) << id;
    KiPrimitiveReferenceDestroy(list, 0);
  }
  ASSERT_EQ(Selection(session_, &seen), 0u);
  EXPECT_EQ(Length(seen), 1);
  // Removing what the selection does not hold leaves it as it was.
  ASSERT_EQ(Edit(session_, kRemove, kListId, Nodes(1)), 0u);
  ASSERT_EQ(Selection(session_, &seen), 0u);
  EXPECT_EQ(Length(seen), 1);

  ASSERT_EQ(Edit(session_, kReplace, 0, nullptr), 0u);  // list id 0 and no list: cleared
  ASSERT_EQ(Selection(session_, &seen), 0u);
  EXPECT_EQ(seen, nullptr);
}

TEST_F(PrimitiveAttributesTest, ShadingReflectsTheSelectionIntoItsThreeArguments) {
  KtShader attributes = Shader("primitive attributes");
  ASSERT_NE(attributes, nullptr);
  Target owner, held;
  ASSERT_EQ(KvShaderSetEntity(attributes, Make(&owner)), 0u);
  // Each argument holds a reference to an entity none of the selected
  // primitives has.
  KtEntity old = Make(&held);
  const KtNat32 indices[] = {KI_SHADER_INDEX_PRIM_ATTS_MATERIAL, KI_SHADER_INDEX_PRIM_ATTS_TEXTURE_SPACE,
                             KI_SHADER_INDEX_PRIM_ATTS_RADIOSITY_REFINEMENT};
  std::vector<KtEntity> references;
  for (KtNat32 index : indices) {
    references.push_back(KiEntityCreateReference(nullptr, old));
    ASSERT_NE(references.back(), nullptr);
    owner.attached[index] = references.back();
  }
  KtShaderGlobals g{};
  // No current session: the selection cannot be read and nothing is sent.
  ASSERT_EQ(KiSessionSet(nullptr), 0u);
  ASSERT_EQ(KvShaderPerformExecution(attributes, &g, 3), 0u);
  EXPECT_TRUE(owner.sent.empty());

  ASSERT_EQ(KiSessionSet(session_), 0u);
  ASSERT_EQ(Edit(session_, kReplace, kListId, Nodes(2)), 0u);
  ASSERT_EQ(KvShaderPerformExecution(attributes, &g, 3), 0u);
  for (KtNat32 index : indices) {
    SCOPED_TRACE(index);
    ASSERT_EQ(owner.sent.count(index), 1u);
    EXPECT_EQ(owner.sent[index].type, KI_TYPE_SHADER);
    EXPECT_EQ(owner.sent[index].value.ptr, nullptr);  // shared by none: null
  }

  // "reflect selection" off: shading changes nothing.
  owner.sent.clear();
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  ASSERT_EQ(KiShaderSetArg(attributes, "reflect selection", &off), 0u);
  ASSERT_EQ(KvShaderPerformExecution(attributes, &g, 3), 0u);
  EXPECT_TRUE(owner.sent.empty());
  for (KtEntity r : references) EXPECT_EQ(KiEntityDestroy(r), 0u);
}

// A primitive without a material before one with M shares M; one after
// M, or another material, mixes the fold to null.
TEST_F(PrimitiveAttributesTest, APrimitiveWithoutAMaterialFirstLeavesTheFoldOpen) {
  KtShader attributes = Shader("primitive attributes");
  ASSERT_NE(attributes, nullptr);
  Target owner;
  ASSERT_EQ(KvShaderSetEntity(attributes, Make(&owner)), 0u);
  KtEntity m = KiEntityCreateMaterial("m", nullptr), n = KiEntityCreateMaterial("n", nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(n, nullptr);
  entities_.push_back(m);
  entities_.push_back(n);
  const struct {
    const char *what;
    std::vector<KtEntity> materials;
    KtEntity shared;
  } cases[] = {
      {"none, M", {nullptr, m}, m},           {"none, none, M", {nullptr, nullptr, m}, m},
      {"M, none", {m, nullptr}, nullptr},     {"M, M", {m, m}, m},
      {"M, none, M", {m, nullptr, m}, nullptr}, {"M, N", {m, n}, nullptr},
      {"none, none", {nullptr, nullptr}, nullptr},
  };
  KtShaderGlobals g{};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KtPrimRef list = Nodes(int(c.materials.size()));
    KtPrimRef node = list->next;  // the first of the circular list
    for (KtEntity material : c.materials) {
      if (material) {
        ASSERT_EQ(KiPrimitiveSetEntity(node->primitive, KI_ENTITY_TYPE_MATERIAL, material), 0u);
      }
      node = node->next;
    }
    ASSERT_EQ(Edit(session_, kReplace, kListId, list), 0u);
    owner.sent.clear();
    owner.attached.clear();  // the argument reads as empty: every run sends
    ASSERT_EQ(KvShaderPerformExecution(attributes, &g, 3), 0u);
    KtEntity sent = nullptr;
    if (owner.sent.count(KI_SHADER_INDEX_PRIM_ATTS_MATERIAL)) {
      auto reference = static_cast<KtEntity>(owner.sent[KI_SHADER_INDEX_PRIM_ATTS_MATERIAL].value.ptr);
      KtData target{};
      if (reference && KiEntityGetVariable(reference, KI_ENTITY_VAR_FOLLOW_ONCE, &target) == 0u)
        sent = static_cast<KtEntity>(target.value.ptr);
      if (reference) KiEntityDestroy(reference);
    }
    EXPECT_EQ(sent, c.shared);
  }
  ASSERT_EQ(Edit(session_, kReplace, 0, nullptr), 0u);
}

}  // namespace
