// The procedural-geometry entity type: placement variables read as doubles
// over float arguments, the control-point ids below "kinumcontrols", the
// primitive variable before and after an update (the geometry model's
// geometry-shader primitive, so this program runs on the real model), the
// stream save that writes nothing, and the "ProceduralGeometryEntity"
// element through binary and XML archives.
#include <gtest/gtest.h>

#include "ki/entity.h"
#include "ki/entity_variables.h"
#include "ki/geometry_ids.h"
#include "ki/interfaces.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "sesman/types/procedural_geometry/procedural_geometry.h"
#include "sesman/types/test_surroundings_setup.h"
#include "sesman/types/types_fixture.h"
#include "sesman/types/variable_rows_walk.h"

namespace {

// The scaling has two ids: it is set through the first and read through the second, so the test
// shows that both lead to the same value.
constexpr KtNat32 kScaling = 0x8052u, kScalingOwn = 0x1900010u, kLocation = 0x8048u, kPrimitive = 78u;

class ProceduralGeometry : public velum_test::SurroundingsTest {
 protected:
  static KtEntity Make() {
    KtEntity e = KiEntityCreateProceduralGeometry(
        "geometry", KiShaderCreate(KI_SHADER_CLASS_INTERFACE, velum_test::kTestGeometryShader));
    // A fatal ASSERT cannot be used in a function that returns a value, so a test that would crash
    // on null checks the result again itself.
    EXPECT_NE(e, nullptr);
    return e;
  }
  // This function hides the template of the same name in the base, so the base has to be named to
  // reach it.
  static KtProcGeomData *Data(KtEntity e) { return EntityTypesTest::Data<KtProcGeomData>(e); }
};

TEST_F(ProceduralGeometry, PlacementIsReadAsDoublesAndStoredAsFloats) {
  KtEntity e = Make();
  ASSERT_NE(e, nullptr);
  // 2.5 has an exact float form, as do the location's -2 and 0.25, so the values survive the
  // narrowing to float and can be compared for equality.
  KtData scaling = kv_cell_double(2.5);
  ASSERT_EQ(KiEntitySetVariable(e, kScaling, &scaling), 0u);
  KtData back{};
  ASSERT_EQ(KiEntityGetVariable(e, kScalingOwn, &back), 0u);
  EXPECT_EQ(back.type, KtNat32(KI_TYPE_DOUBLE));
  EXPECT_EQ(back.value.f64, 2.5);
  KtData stored{};
  KtBoolean found = 0;
  // Goes past the entity's variables to the shader's own argument, where the double set above must
  // be held as a float.
  ASSERT_EQ(KiShaderGetPredefinedArg(kv_sn_shader_desc_get_shader(Data(e)->descriptor), "kiscaling", &stored, &found),
            0u);
  EXPECT_EQ(stored.type, KtNat32(KI_TYPE_FLOAT));
  EXPECT_EQ(stored.value.f32, 2.5f);
  KtData location = kv_cell(KI_TYPE_DOUBLE_POINT);
  location.value.d[0] = 1, location.value.d[1] = -2, location.value.d[2] = 0.25;
  ASSERT_EQ(KiEntitySetVariable(e, kLocation, &location), 0u);
  ASSERT_EQ(KiEntityGetVariable(e, 0x190800Au, &back), 0u);
  EXPECT_EQ(back.type, KtNat32(KI_TYPE_DOUBLE_POINT));
  EXPECT_EQ(back.value.d[1], -2.0);
  EXPECT_EQ(back.value.d[2], 0.25);
  KtData capability{};
  ASSERT_EQ(KiEntityGetVariable(e, 0x1900007u, &capability), 0u);
  EXPECT_EQ(capability.value.n32, 125u);
  Discard(e);
}

TEST_F(ProceduralGeometry, ControlPointsAreServedBelowTheirCount) {
  KtEntity e = Make();
  // The call-back is taken from the class and called directly, so the checks see the type's own
  // answer, including KV_SN_NOT_SERVED.
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  KtData count{};
  ASSERT_EQ(get(e, e->item->data, 83u, &count), 0u);
  EXPECT_EQ(count.value.n32, 3u);
  // A count of 3 serves the ids 0x8080 to 0x8082, so 0x8083 is the first one beyond. The probe bit
  // asks only whether an id is served, which is why no cell is passed.
  EXPECT_EQ(get(e, e->item->data, 0x8082u | KI_ENTITY_ID_PROBE, nullptr), 0u);
  EXPECT_EQ(get(e, e->item->data, 0x8083u | KI_ENTITY_ID_PROBE, nullptr), KV_SN_NOT_SERVED);
  EXPECT_EQ(get(e, e->item->data, 0x8083u, &count), KV_SN_NOT_SERVED);
  // Id 0x8081 is within the count, so a single float is refused as a bad argument for its type and
  // not as an id that is not served.
  KtData wrong = kv_cell_float(1);
  auto set = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kSetVar);
  EXPECT_EQ(set(e, e->item->data, 0x8081u, &wrong), KtStatus(KI_STATUS_BAD_ARGUMENT));
  Discard(e);
}

TEST_F(ProceduralGeometry, ThePrimitiveComesWithTheFirstUpdate) {
  KtEntity e = Make();
  auto get = kv_sn_callback<KtEntityVarFunc>(e->item->entity_class, kGetVar);
  KtData before{};
  // Having no primitive yet is not an error: the get succeeds and leaves a null pointer in the
  // cell.
  ASSERT_EQ(get(e, e->item->data, kPrimitive, &before), 0u);
  EXPECT_EQ(before.value.ptr, nullptr) << "none before the first update";
  // The update makes the primitive through this call-back. Checking it first tells a geometry
  // model that is not registered from a fault in the update.
  ASSERT_NE(KiCallBackGet(KI_CALL_BACK_GEOMETRY_CREATE_PROC_GEOM), nullptr) << "the geometry model makes it";
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_update_state(e, 0, nullptr)));
  KtData first{};
  ASSERT_EQ(KiEntityGetVariable(e, kPrimitive, &first), 0u);
  auto prim = static_cast<KtPrim>(first.value.ptr);
  ASSERT_NE(prim, nullptr);
  EXPECT_EQ(prim, Data(e)->primitive);
  EXPECT_TRUE(KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  // The primitive must carry the working instance, the one the update puts in force, so its
  // interface is compared with that field and not with the descriptor's shader.
  EXPECT_EQ(KiPrimitiveGetInterface(prim), Data(e)->working) << "the working instance is its geometry shader";
  // A later update keeps the one primitive and hands it the instance in force.
  ASSERT_FALSE(KI_FAILED(kv_sn_entity_update_state(e, 0, nullptr)));
  KtData again{};
  ASSERT_EQ(KiEntityGetVariable(e, kPrimitive, &again), 0u);
  // The same address shows that the second update did not make a new primitive, which would leave
  // holders of the first pointer with a stale one.
  EXPECT_EQ(again.value.ptr, prim) << "the same primitive follows the instance";
  EXPECT_EQ(KiPrimitiveGetInterface(prim), Data(e)->working);
  Discard(e);
}

TEST_F(ProceduralGeometry, StreamsHoldNothingAndArchivesHoldTheShader) {
  KtEntity e = Make();
  auto save = kv_sn_callback<KtEntitySaveFunc>(e->item->entity_class, kSave);
  ASSERT_NE(save, nullptr);
  KtStatus saved = 0;
  // The save's status is kept aside and the lambda returns 0, so the refusal does not count as a
  // failure of the helper, and the words and the status can be checked apart.
  const auto words = PlainWords(
      [&](_KtStream *s) {
        saved = save(e, e->item->data, s);
        return KtStatus(0);
      },
      0x7000100u);
  EXPECT_TRUE(words.empty());
  EXPECT_EQ(saved, KtStatus(KI_STATUS_BAD_ARGUMENT)) << "before format 24";
  // The type has no restore call-back to match, as its save puts nothing into a stream that could
  // be read back.
  EXPECT_EQ(kv_sn_callback<KtEntityRestoreFunc>(e->item->entity_class, kRestore), nullptr);
  // Both archive forms go through the same read and checks; only the XML is also searched for its
  // element name and checked for being well formed.
  for (bool text : {false, true}) {
    SCOPED_TRACE(text ? "XML" : "binary");
    const std::string bytes = text ? Xml(e) : WriteBytes(e);
    if (text) {
      EXPECT_NE(bytes.find("<ProceduralGeometryEntity"), std::string::npos);
      EXPECT_EQ(XmlLint(bytes), "");
    }
    KtEntity back = ReadArchive(bytes, text);
    ASSERT_NE(back, nullptr);
    KtData index{};
    // The index comes from the shader, so finding the test shader's value on the read entity shows
    // that the archive carried the shader along.
    ASSERT_EQ(KiEntityGetVariable(back, 0x1908003u, &index), 0u);
    EXPECT_EQ(index.value.n32, velum_test::kTestGeometryIndex);
    // The update that ends the read binds a primitive of the read entity's own.
    ASSERT_NE(Data(back)->primitive, nullptr);
    // The read entity's primitive must point at that entity's own working instance, and not at the
    // one of e, which is still alive here.
    EXPECT_EQ(KiPrimitiveGetInterface(Data(back)->primitive), Data(back)->working);
    Discard(back);
  }
  Discard(e);
}

TEST_F(ProceduralGeometry, EachRowAnswersItsTypeRefusesAnotherAndKeepsTheBytecodeRule) {
  KtEntity e = Make();
  // The rules for each variable are checked by a shared walk over the type's rows, so this test
  // only supplies an entity, its type and the status for ids not served.
  velum_test::ExpectVariableRowsKeepTheirRules(e, KI_ENTITY_TYPE_PROCEDURAL_GEOMETRY, KV_SN_NOT_SERVED);
  KiEntityDestroy(e);
}

}  // namespace
