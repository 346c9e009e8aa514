// The radiosity-ref and radiosity-control entity types against a stand-in
// solver (module 6): the packed mode word through the arguments and the
// "RadiosityRefEntity" element, the meshing criteria an update hands the
// solver, the control's enable answers and its bounds, and
// that neither type is made without the solver.
#include <gtest/gtest.h>

#include <cmath>

#include "ki/entity.h"
#include "ki/engine_modules.h"
#include "ki/interfaces.h"
#include "ki/shader_table_operations.h"
#include "ki/sesman.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/shader.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/radiosity/fake_solver.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"

namespace {

using fake_solver::Refinement;
using fake_solver::Solver;


class RadiosityTypes : public velum_test::EntityFilesTest {
 protected:
  virtual bool WithSolver() const { return true; }
  void SetUp() override {
    Solver::Reset();
    fake_solver::InstallRefinements(Solver::Record());
    Solver::Record().controls[KI_CONTROL_RADIOSITY_GLOBAL_REFINEMENT] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KvEngineInstallModules(0), 0u);
    if (WithSolver()) {
      ASSERT_EQ(KiInstallModule(Solver::Entry), 0u);
    }
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    fake_solver::RegisterInterfaces();
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // binds the solver
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
    velum_test::SesmanTest::TearDown();
  }
  static KtEntity Ref() {
    KtShader shader = KiInterfaceCreate("radiosity refinement");
    EXPECT_NE(shader, nullptr);
    KtEntity e = kv_sn_radiosity_ref_create("ref", shader);
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtEntity Control() {
    KtShader shader = KiInterfaceCreate("radiosity control");
    EXPECT_NE(shader, nullptr);
    KtEntity e = kv_sn_radiosity_control_create("control", shader);
    EXPECT_NE(e, nullptr);
    return e;
  }
  static KtData Get(KtEntity e, KtNat32 id) {
    KtData cell{};
    EXPECT_EQ(KiEntityGetVariable(e, id, &cell), 0u) << std::hex << id;
    return cell;
  }
  static KtStatus Enable(KtEntity e, KtNat32 word) { return KiEntityAction(e, KI_ENTITY_ACTION_ENABLE, word); }
};

TEST_F(RadiosityTypes, ThePackedModeWordSetsAndReadsTheThreeArguments) {
  KtEntity e = Ref();
  KtShaderDescriptor *d = kv_sn_shader_entity_get_shader_desc(e);
  ASSERT_NE(d, nullptr);
  const KtNat32 word = kv_sn_radiosity_mode_pack(3, 7, 4);
  ASSERT_EQ(sn_radiosity_ref_set_mode_etc(e, d, word), 0u);
  EXPECT_EQ(Get(e, KI_RADIOSITY_REF_VAR_MESH_LEVEL).value.n32, 3u);
  EXPECT_EQ(Get(e, KI_RADIOSITY_REF_VAR_ELEMENT_LEVEL).value.n32, 7u);
  const KtData quality = Get(e, KI_RADIOSITY_REF_VAR_QUALITY);
  EXPECT_EQ(quality.type, KtNat32(KI_TYPE_ENUM));
  EXPECT_EQ(quality.value.n32, 4u);
  KtNat32 back = 0;
  ASSERT_EQ(sn_radiosity_ref_get_mode_etc(e, d, &back), 0u);
  EXPECT_EQ(back, word);
  KiEntityDestroy(e);
}

TEST_F(RadiosityTypes, TheModeWordAndFlagsSurviveTheRefElementInBothForms) {
  KtEntity top = Dir("top", nullptr);
  KtEntity e = Ref();
  KtShaderDescriptor *d = kv_sn_shader_entity_get_shader_desc(e);
  const KtNat32 word = kv_sn_radiosity_mode_pack(2, 5, 3);
  ASSERT_EQ(sn_radiosity_ref_set_mode_etc(e, d, word), 0u);
  KtData radio = kv_cell_word(KI_TYPE_BITFIELD, 0x11);
  ASSERT_EQ(KiEntitySetVariable(e, KI_RADIOSITY_REF_VAR_RADIO_FLAGS, &radio), 0u);
  ASSERT_EQ(kv_sn_entity_place(top, e), 0u);
  SetForm(KI_KVA_ARCHIVE_FORM_TEXT);
  const std::string xml = WriteBytes(top);
  SetForm(KI_KVA_ARCHIVE_FORM_BINARY);
  EXPECT_NE(xml.find("<RadiosityRefEntity"), std::string::npos);
  for (bool text : {false, true}) {
    KtEntity back = ReadArchive(text ? xml : WriteBytes(top), text);
    ASSERT_NE(back, nullptr) << text;
    Get(back, KI_ENTITY_VAR_TYPE);  // its content read in
    const std::vector<KtEntity> kids = Children(back);
    ASSERT_EQ(kids.size(), 1u) << text;
    KtNat32 read = 0;
    ASSERT_EQ(sn_radiosity_ref_get_mode_etc(kids[0], kv_sn_shader_entity_get_shader_desc(kids[0]), &read), 0u);
    EXPECT_EQ(read, word) << text;
    EXPECT_EQ(Get(kids[0], KI_RADIOSITY_REF_VAR_RADIO_FLAGS).value.n32, 0x11u) << text;
    Discard(back);
  }
  Discard(top);
}

TEST_F(RadiosityTypes, AnUpdateAtQualityFiveHandsTheSolverTheQualityCriteria) {
  KtEntity e = Ref();
  KtData quality = kv_cell_enum(5);
  ASSERT_EQ(KiEntitySetVariable(e, KI_RADIOSITY_REF_VAR_QUALITY, &quality), 0u);
  EXPECT_EQ(Get(e, KI_RADIOSITY_REF_VAR_SET_CRITERIA).value.n32 & KV_SN_RADIOSITY_QUALITY_GIVEN,
            KV_SN_RADIOSITY_QUALITY_GIVEN);
  ASSERT_NE(KiEntityUpdate(e, 0), 0u);
  const auto *r = static_cast<const Refinement *>(Get(e, KI_RADIOSITY_REF_VAR_REFINEMENT).value.ptr);
  ASSERT_NE(r, nullptr);
  // python3: 7*(0.2/7)**0.1 = 4.9056, 30*(70/30)**0.1 = 32.653
  EXPECT_NEAR(r->cells[4].value.f32, 4.9056, 1e-4);
  EXPECT_NEAR(r->cells[2].value.f32, 32.653, 1e-3);
  EXPECT_EQ(r->cells[9].value.n32, 1u);
  // An explicit mesh level is recorded; quality 0 then forgets every criterion.
  KtData mesh = kv_cell_nat32(2);
  ASSERT_EQ(KiEntitySetVariable(e, KI_RADIOSITY_REF_VAR_MESH_LEVEL, &mesh), 0u);
  EXPECT_EQ(Get(e, KI_RADIOSITY_REF_VAR_SET_CRITERIA).value.n32 & KV_SN_RADIOSITY_MESH_LEVEL_GIVEN,
            KV_SN_RADIOSITY_MESH_LEVEL_GIVEN);
  quality = kv_cell_enum(0);
  ASSERT_EQ(KiEntitySetVariable(e, KI_RADIOSITY_REF_VAR_QUALITY, &quality), 0u);
  EXPECT_EQ(Get(e, KI_RADIOSITY_REF_VAR_SET_CRITERIA).value.n32, 0u);
  ASSERT_NE(KiEntityUpdate(e, 0), 0u);
  for (const KtData &c : r->cells) EXPECT_EQ(c.type, 0u) << "unset";
  KiEntityDestroy(e);
}

// Through the entity interface the core folds the answer into 0 (as asked)
// or 2 (the other state); switching off writes "enabled".
TEST_F(RadiosityTypes, TheEnableActionAnswersWhetherTheControlIsInTheAskedState) {
  KtEntity c = Control();
  const KtNat32 on = KI_RADIOSITY_ENABLE_QUERY | KI_RADIOSITY_ENABLE_STATE, off = KI_RADIOSITY_ENABLE_QUERY;
  EXPECT_EQ(Enable(c, on), 0u);
  EXPECT_EQ(Enable(c, off), 2u);
  ASSERT_FALSE(KI_FAILED(Enable(c, 0)));
  EXPECT_EQ(Enable(c, on), 2u);
  EXPECT_EQ(Enable(c, off), 0u);
  KtData enabled{};
  ASSERT_EQ(KiShaderGetArg(kv_sn_shader_desc_get_shader(kv_sn_shader_entity_get_shader_desc(c)), "enabled", &enabled),
            0u);
  EXPECT_EQ(enabled.value.boolean, KI_FALSE);
  KiEntityDestroy(c);
}

// No session sets a units scale yet, so model and session units agree
// here: the box arithmetic of the centre and corners is what is checked.
TEST_F(RadiosityTypes, TheControlsCentreAndCornersMoveItsBounds) {
  KtEntity c = Control();
  KtData bounds{};
  bounds.type = KI_TYPE_BOUNDS;
  const KtFloat given[6] = {-1, 1, -2, 2, 0, 4};
  for (int i = 0; i < 6; ++i) bounds.value.f[i] = given[i];
  ASSERT_EQ(KiEntitySetVariable(c, KI_RADIOSITY_CONTROL_VAR_BOUNDS, &bounds), 0u);
  const KtData stored = Get(c, KI_RADIOSITY_VAR_BOUNDS);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(stored.value.f[i], given[i]) << i;
  const KtData centre = Get(c, KI_ENTITY_VAR_POSITION);
  EXPECT_DOUBLE_EQ(centre.value.d[0], 0);
  EXPECT_DOUBLE_EQ(centre.value.d[2], 2);
  // x max, y min, z max: bits 0 and 2 of the corner id.
  const KtData corner = Get(c, KI_RADIOSITY_VAR_CORNER | 5);
  EXPECT_DOUBLE_EQ(corner.value.d[0], 1);
  EXPECT_DOUBLE_EQ(corner.value.d[1], -2);
  EXPECT_DOUBLE_EQ(corner.value.d[2], 4);
  // A new centre keeps the size.
  KtData point{};
  point.type = KI_TYPE_DOUBLE_POINT;
  point.value.d[0] = 1, point.value.d[1] = 0, point.value.d[2] = 0;
  ASSERT_EQ(KiEntitySetVariable(c, KI_ENTITY_VAR_POSITION, &point), 0u);
  const KtData moved = Get(c, KI_RADIOSITY_VAR_BOUNDS);
  EXPECT_FLOAT_EQ(moved.value.f[0], 0);
  EXPECT_FLOAT_EQ(moved.value.f[1], 2);
  EXPECT_FLOAT_EQ(moved.value.f[4], -2);
  EXPECT_FLOAT_EQ(moved.value.f[5], 2);
  // A corner spans the box with the opposite one (x min, y min, z min here).
  point.value.d[0] = 3, point.value.d[1] = 5, point.value.d[2] = -4;
  ASSERT_EQ(KiEntitySetVariable(c, KI_RADIOSITY_VAR_CORNER | 7, &point), 0u);
  const KtData spanned = Get(c, KI_RADIOSITY_VAR_BOUNDS);
  const KtFloat box[6] = {0, 3, -2, 5, -4, -2};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(spanned.value.f[i], box[i]) << i;
  // The working shader gets them from the update.
  EXPECT_NE(KiEntityUpdate(c, 0), 0u);
  KtData working{};
  ASSERT_EQ(KiShaderGetArg(static_cast<KtShader>(Get(c, KI_ENTITY_VAR_WORKING_SHADER).value.ptr), "bounds", &working),
            0u);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(working.value.f[i], box[i]) << i;
  KtData wrong = kv_cell_nat32(1);
  EXPECT_EQ(KiEntitySetVariable(c, KI_RADIOSITY_CONTROL_VAR_BOUNDS, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  KiEntityDestroy(c);
}

class RadiosityTypesWithoutSolver : public RadiosityTypes {
 protected:
  bool WithSolver() const override { return false; }
};

TEST_F(RadiosityTypesWithoutSolver, NeitherTypeIsMade) {
  for (KtNat32 index : {KI_SHADER_INDEX_RADIOSITY_REFINEMENT, KI_SHADER_INDEX_RADIOSITY_CONTROL}) {
    KtShader shader = kv_sn_shade_create_shader(0, index);
    ASSERT_NE(shader, nullptr);
    const bool ref = index == KI_SHADER_INDEX_RADIOSITY_REFINEMENT;
    EXPECT_EQ(ref ? kv_sn_radiosity_ref_create("r", shader) : kv_sn_radiosity_control_create("c", shader), nullptr);
    KiShaderDestroy(shader);  // still the caller's
  }
}

}  // namespace
