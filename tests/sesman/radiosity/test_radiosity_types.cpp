// The radiosity-ref and radiosity-control entity types against a stand-in
// solver (module 6): the packed mode word through the arguments, the
// "RadiosityRefEntity" element and the legacy object streams of every
// revision that holds the types, the meshing criteria an update hands the
// solver, the control's enable answers and its bounds, and
// that neither type is made without the solver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ki/data_object.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/engine_modules.h"
#include "ki/interfaces.h"
#include "ki/io_manager.h"
#include "ki/iomgr_ids.h"
#include "ki/object_stream_ids.h"
#include "ki/shader_table_operations.h"
#include "ki/sesman.h"
#include "ki/sesman_radiosity_ids.h"
#include "ki/shader.h"
#include "ki/stream.h"
#include "sesman/core/entity_files_fixture.h"
#include "sesman/core/tree.h"
#include "sesman/radiosity/fake_solver.h"
#include "sesman/radiosity/types/radiosity_types.h"
#include "system/kit/cells.h"
#include "velum_xml_parser.h"
#include "support/engine_install.h"
#include "support/sanitizers.h"

namespace {

using fake_solver::Refinement;
using fake_solver::Solver;

// The solver's refinement object in a stream: per criterion its type and
// its word. The interface made from one gets this maximum area, so a test
// sees which descriptor came from a stored refinement.
constexpr KtFloat kFromRefinement = 7.5f;
constexpr KtNat32 kRefinementObject = KI_OBJECT_RADIOSITY_REFINEMENT & KI_DATA_OBJECT_ID_MASK;
KtStatus EncodeRefinement(KtNat32, KtNat32, void *object, _KtStream *stream) {
  auto *r = static_cast<Refinement *>(object);
  if (!r) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  for (KtData &c : r->cells) {
    KtNat32 words[2] = {c.type, c.value.n32};
    for (KtNat32 &w : words) status |= KvDataObjectWrite(nullptr, KI_DATA_OBJECT_NAT32, &w, stream);
  }
  return status;
}
KtStatus DecodeRefinement(KtNat32, KtNat32, void *destination, KtNat32, _KtStream *stream) {
  auto *r = fake_solver::Of(fake_solver::RefinementCreate());
  KtStatus status = KI_STATUS_OK;
  for (KtData &c : r->cells) {
    KtNat32 words[2] = {};
    for (KtNat32 &w : words)
      if (!KI_FAILED(status)) status = KvDataObjectRead(nullptr, KI_DATA_OBJECT_NAT32, &w, stream);
    c.type = words[0];
    c.value.n32 = words[1];
  }
  if (KI_FAILED(status)) {
    fake_solver::RefinementDestroy(fake_solver::Handle(r));
    r = nullptr;
  }
  *static_cast<void **>(destination) = r;
  return status;
}
KtStatus ToInterface(KtRadiosityRefinement *, KtShader shader) noexcept {
  const KtData area = kv_cell_float(kFromRefinement);
  return KiShaderSetArg(shader, "maximum area", &area);
}


class RadiosityTypes : public velum_test::EntityFilesTest {
 protected:
  virtual bool WithSolver() const { return true; }
  void SetUp() override {
    Solver::Reset();
    fake_solver::InstallRefinements(Solver::Record());
    Solver::Record().controls[KI_CONTROL_RADIOS_GLOBAL_REFINEMENT] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(velum_test::InstallEngineModulesExcept(KI_MODULE_RADIOSITY), 0u);  // the stand-in's place
    if (WithSolver()) {
      ASSERT_EQ(KiInstallModule(Solver::Entry), 0u);
    }
    Solver::Record().call_backs[KI_CALL_BACK_RADIOSITY_TO_INTERFACE] = reinterpret_cast<void *>(&ToInterface);
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    if (!KiDataObjectGet(kRefinementObject)) {
      ASSERT_EQ(KiDataObjectCreateAtom(kRefinementObject, 0, EncodeRefinement, DecodeRefinement), 0u);
      ASSERT_EQ(KiObjectSetFlags(kRefinementObject, KI_DATA_OBJECT_FLAG_DECODER_ALLOCATES), 0u);
    }
    ASSERT_EQ(fake_solver::RegisterInterfaces(), 0u);
    ASSERT_EQ(KiSessionManagerInitialise(velum_test::ShaderTableStart(0x40)), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemUpdate()));  // binds the solver
    ASSERT_EQ(VelumXmlParserInstall(), 0u);
  }
  void TearDown() override {
    SetWriteVersion(KI_IOMGR_DEFAULT_WRITE_VERSION);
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
  // A directory holding the entity.
  static KtEntity Placed(KtEntity e) {
    KtEntity top = Dir("top", nullptr);
    EXPECT_EQ(kv_sn_entity_place(top, e), 0u);
    return top;
  }
  // The bytes of the tree written as a legacy stream for the engine
  // version; empty when the write fails.
  static std::string Written(KtEntity top, KtNat32 version) {
    KtStatus status = 0;
    const std::string bytes = LegacyBytes(top, version, &status);
    return KI_FAILED(status) ? std::string() : bytes;
  }
  // The directory read back from the bytes (null when the read fails) and
  // its only child in *child.
  static KtEntity ReadBack(const std::string &bytes, KtEntity *child) {
    KtEntity back = ReadLegacy(bytes);
    const std::vector<KtEntity> kids = Children(back);
    *child = kids.size() == 1 ? kids[0] : nullptr;
    if (*child) Get(*child, KI_ENTITY_VAR_TYPE);  // its content read in
    return back;
  }
  template <class T>
  static T *Data(KtEntity e) {
    void *data = nullptr;
    EXPECT_EQ(kv_sn_entity_get_data(e, &data), 0u);
    return static_cast<T *>(data);
  }
  static KtFloat MaximumArea(KtEntity e) {
    KtData area{};
    EXPECT_EQ(KiShaderGetArg(kv_sn_shader_entity_get_shader_desc(e)->shader, "maximum area", &area), 0u);
    return area.value.f32;
  }
};

// Engine versions and the revisions they write: 9 and 14 keep the
// solver's refinement and no descriptor, 19 both and the radio flags, 21
// and 23 the descriptor and the radio flags.
struct StreamCase {
  KtNat32 version;
  bool descriptor_stored, refinement_stored, radio_flags_stored;
};
constexpr StreamCase kRefStreams[] = {
    {0x5061100u, false, true, false}, {0x6062100u, false, true, false}, {0x7000100u, true, true, true},
    {0x7010100u, true, false, true},  {0x7030000u, true, false, true},
};

TEST_F(RadiosityTypes, TheRefsModeWordAndFlagsSurviveEveryStreamRevision) {
  for (const StreamCase &c : kRefStreams) {
    SCOPED_TRACE(testing::Message() << std::hex << c.version);
    KtEntity e = Ref();
    KtShaderDescriptor *d = kv_sn_shader_entity_get_shader_desc(e);
    const KtNat32 word = kv_sn_radiosity_mode_pack(3, 7, 4);
    ASSERT_EQ(sn_radiosity_ref_set_mode_etc(e, d, word), 0u);
    const KtData area = kv_cell_float(2.0f);
    ASSERT_EQ(KiShaderSetArg(d->shader, "maximum area", &area), 0u);
    KtData radio = kv_cell_word(KI_TYPE_BITFIELD, 0x11);
    ASSERT_EQ(KiEntitySetVariable(e, KI_RADIOSITY_REF_VAR_RADIO_FLAGS, &radio), 0u);
    Data<KvSnRadiosityRefData>(e)->criterion_flags = 0x100005u;
    // Writing a refinement updates the entity, which makes its own.
    const size_t live = fake_solver::g_refinements.size() + (c.refinement_stored ? 1 : 0);
    KtEntity top = Placed(e);
    const std::string bytes = Written(top, c.version);
    ASSERT_FALSE(bytes.empty());
    KtEntity child = nullptr, back = ReadBack(bytes, &child);
    ASSERT_NE(child, nullptr);
    auto *t = Data<KvSnRadiosityRefData>(child);
    ASSERT_NE(t, nullptr);
    KtNat32 read = 0;
    ASSERT_EQ(sn_radiosity_ref_get_mode_etc(child, t->base.descriptor, &read), 0u);
    EXPECT_EQ(read, word);
    EXPECT_EQ(t->criterion_flags, 0x100005u);
    EXPECT_EQ(t->radio_flags, c.radio_flags_stored ? 0x11u : 0u);
    // Without a stored descriptor it is made from the stored refinement.
    EXPECT_EQ(MaximumArea(child), c.descriptor_stored ? 2.0f : kFromRefinement);
    EXPECT_EQ(t->refinement, nullptr) << "remade at the first update";
    // The stored refinement is gone; what stays is the one the write made.
    EXPECT_EQ(fake_solver::g_refinements.size(), live);
    Discard(back);
    Discard(top);
  }
}

TEST_F(RadiosityTypes, TheControlsRadioFlagsAndDescriptorSurviveItsStreamRevisions) {
  for (KtNat32 version : {0x7000100u, 0x7010100u, 0x7030000u}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    KtEntity e = Control();
    Data<KvSnRadiosityControlData>(e)->radio_flags = 0x2Cu;
    KtData off = kv_cell_boolean(KI_FALSE);
    ASSERT_EQ(KiShaderSetArg(kv_sn_shader_entity_get_shader_desc(e)->shader, "enabled", &off), 0u);
    KtEntity top = Placed(e);
    KtEntity child = nullptr, back = ReadBack(Written(top, version), &child);
    ASSERT_NE(child, nullptr);
    auto *t = Data<KvSnRadiosityControlData>(child);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->radio_flags, 0x2Cu);
    KtData enabled{};
    ASSERT_EQ(KiShaderGetArg(t->base.descriptor->shader, "enabled", &enabled), 0u);
    EXPECT_EQ(enabled.value.n32, KtNat32(KI_FALSE));
    Discard(back);
    Discard(top);
  }
}

// The writer leaves out entities of a type its revision lacks; asked
// directly, each type's save refuses the revisions before it.
TEST_F(RadiosityTypes, RevisionsWithoutTheTypesAreRefused) {
  struct Case {
    KtNat32 type, too_old, oldest;
  };
  KtEntity ref = Ref(), control = Control();
  _KtStream *stream = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE);
  ASSERT_NE(stream, nullptr);
  for (const Case &c : {Case{KI_ENTITY_TYPE_RADIOSITY_REF, 0x5060100u, 0x5061100u},
                        Case{KI_ENTITY_TYPE_RADIOSITY_CONTROL, 0x6062100u, 0x7000100u}}) {
    SCOPED_TRACE(c.type);
    auto save = kv_sn_callback<KtEntitySaveFunc>(kv_sn_entity_type_get_class(c.type), kSave);
    ASSERT_NE(save, nullptr);
    KtEntity e = c.type == KI_ENTITY_TYPE_RADIOSITY_REF ? ref : control;
    void *data = nullptr;
    ASSERT_EQ(kv_sn_entity_get_data(e, &data), 0u);
    ASSERT_FALSE(KI_FAILED(KvEntityWriteSetVersion(c.too_old)));
    EXPECT_EQ(save(e, data, stream), 0x20000012u);
    ASSERT_FALSE(KI_FAILED(KvEntityWriteSetVersion(c.oldest)));
    EXPECT_FALSE(KI_FAILED(save(e, data, stream)));
  }
  KvEntityWriteSetVersion(0x7030100u);
  KiStreamClose(stream, KI_TRUE);
  KtEntity top = Placed(Ref());
  KtEntity child = nullptr, back = ReadBack(Written(top, 0x5060100u), &child);
  EXPECT_NE(back, nullptr);
  EXPECT_EQ(child, nullptr) << "revision 6 holds no radiosity-ref";
  Discard(back);
  Discard(top);
  KiEntityDestroy(ref);
  KiEntityDestroy(control);
}

// Every cut of a stream holding a refinement, up to the words that close
// the tree, either fails the read or gives the whole entity back, and no
// refinement is left behind (the sanitizers see the rest).
TEST_F(RadiosityTypes, ACutStreamIsRefusedWithNothingLeftBehind) {
  const KtNat32 word = kv_sn_radiosity_mode_pack(2, 6, 3);
  for (KtNat32 version : {0x6062100u, 0x7000100u}) {
    SCOPED_TRACE(testing::Message() << std::hex << version);
    KtEntity e = Ref();
    ASSERT_EQ(sn_radiosity_ref_set_mode_etc(e, kv_sn_shader_entity_get_shader_desc(e), word), 0u);
    KtEntity top = Placed(e);
    const std::string bytes = Written(top, version);
    ASSERT_FALSE(bytes.empty());
    const size_t live = fake_solver::g_refinements.size();
    size_t refused = 0, taken = 0;
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      if (!velum_test::SweepTakes(cut, bytes.size())) continue;
      ++taken;
      KtEntity child = nullptr, back = ReadBack(bytes.substr(0, cut), &child);
      if (!child) {
        ++refused;
      } else {
        KtNat32 read = 0;
        EXPECT_EQ(sn_radiosity_ref_get_mode_etc(child, kv_sn_shader_entity_get_shader_desc(child), &read), 0u);
        EXPECT_EQ(read, word) << cut;
      }
      Discard(back);
      ASSERT_EQ(fake_solver::g_refinements.size(), live) << cut;
    }
    EXPECT_GT(refused, taken / 2);
    Discard(top);
  }
}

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
