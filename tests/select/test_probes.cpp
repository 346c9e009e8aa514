// Light probes: the direct probe at a point lit by one point light against
// its inverse-square closed form, and the final-gather probe through fakes
// of the radiosity solution and the final-gather call-backs, each also as
// the hit call-back of KiIntersectionProcess.
#include <gtest/gtest.h>

#include "kishader/light_fixture.h"
#include "ki/cobalt_ids.h"
#include "ki/geometry.h"
#include "ki/radiosity_ids.h"
#include "ki/select.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_light_groups.h"
#include "ki/shading_lights.h"
#include "ki/poly.h"
#include "support/engine_fixture.h"
#include "support/fake_module_entry.h"
#include "support/shader_prototypes.h"
#include "support/triangle_soup.h"

namespace velum_test {
namespace {

// The surface point and normal handed to the probes: the z = 0 plane at the origin, seen from
// above.
constexpr KtDouble kOrigin[3] = {0, 0, 0}, kUp[3] = {0, 0, 1};

// Runs the direct probe on real modules with a "lamp" light prototype. SetUp registers the
// prototype and its light data argument once the engine is up, and a test then places lamps with
// Lamp() before it probes.
class DirectProbeTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryShader), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometrySelection), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_LIGHT, "lamp", {0x8030300u}, {}), 0u);
    KtLightData data{{KI_LIGHT_KIND_POINT, KI_LIGHT_TYPE_POINT, 1}};
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    cell.value.ptr = data.words;
    ASSERT_EQ(KiShaderPrototypeSetArg(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "lamp"), "KVD:light data",
                                      nullptr, &cell),
              0u);
  }
  // The light list is unset before its references are destroyed, so it never points at destroyed
  // ones, and the engine goes last because the calls above it need it.
  void TearDown() override {
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights_, 1);
    kishader_test::g_lamp_at.clear();
    EngineTest::TearDown();
  }
  // A lamp of that colour at that place, falling off with the square of the distance.
  void Lamp(const KtFloat colour[3], std::array<KtFloat, 3> at) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
    ASSERT_NE(s, nullptr);
    // The position is kept outside the shader's light data, in a map keyed by the shader handle.
    // Handles mean nothing once the engine is gone, hence the clear() in TearDown.
    kishader_test::g_lamp_at[s] = at;
    auto *r = static_cast<KtGenericLight *>(KiShaderGetData(s));
    ASSERT_NE(r, nullptr);
    std::memcpy(r->colour, colour, 3 * sizeof(KtFloat));
    r->fall_off_type = 7;  // 1 / d^2
    KiLightSetMethod(r, KI_LIGHT_METHOD_CREATE_CONTEXT, reinterpret_cast<KtFunc>(&kishader_test::LampCreate));
    // Appending keeps the lamps of earlier calls. The list is set again after each append, since
    // the first one turns lights_ from null into a list.
    lights_ = KiShaderReferenceAppend(lights_, KiShaderReferenceCreate(s));
    ASSERT_EQ(KiLightListSet(lights_), 0u);
  }
  KtShaderRef lights_ = nullptr;
};

// E = colour x cos / d^2 for a lamp at (1.5, 0, 2) over the origin: d =
// 2.5, cos = 0.8; a second lamp below the surface adds nothing.
TEST_F(DirectProbeTest, OnePointLightGivesItsInverseSquareClosedForm) {
  // Starting from -1 shows that the probe itself writes the black.
  KtFloat colour[3] = {-1, -1, -1};
  ASSERT_EQ(KvIntersectionProbeDirect(kOrigin, kUp, colour), 0u);
  EXPECT_EQ(colour[0], 0.0f) << "no lights: black";
  // The first lamp gives 3 x 0.8 / 6.25 = 0.384, then 0.64 and 0.896. The one below is at distance
  // 1 straight behind the surface, so counting it without regard to side would add 100 to each
  // channel.
  const KtFloat lamp[3] = {3, 5, 7}, under[3] = {100, 100, 100};
  Lamp(lamp, {1.5f, 0, 2});
  Lamp(under, {0, 0, -1});
  ASSERT_EQ(KvIntersectionProbeDirect(kOrigin, kUp, colour), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(colour[i], lamp[i] * 0.8 / 6.25, 1e-5) << i;

  // as the hit call-back of a processed pick on a square at the origin
  const Soup square{{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3}};
  KtPrimRef list = KiPrimitiveReferenceCreate(MeshOf(square, true));
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  // The ray runs down the z axis and meets the square at the origin, so the record's point is
  // kOrigin and the expected colours are those of the direct call above.
  const KtDouble o[3] = {0, 0, 3}, d[3] = {0, 0, -1};
  _gref *hits = nullptr;
  ASSERT_EQ(KiIntersectionPickRay(o, d, nullptr, &hits), 0u);
  ASSERT_NE(hits, nullptr);
  auto *record = static_cast<KtIntersection *>(hits->item);
  record->normal[2] = 1;  // facing the lamp
  EXPECT_EQ(KiIntersectionProcess(o, d, hits, KvIntersectionProbeHitDirect, nullptr), 0u);
  // The call-back leaves its result in the record's user cell, as a colour of three floats.
  EXPECT_EQ(record->user.type, KtNat32(KI_TYPE_COLOUR));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(record->user.value.f[i], lamp[i] * 0.8 / 6.25, 1e-5) << i;
  KiIntersectionReferenceDestroy(hits, 1);
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

// ---- final gather through fakes ----

struct Gathers {
  KtPrimRef solution = nullptr;
  void *object = nullptr;
  KtNat32 klass = 0;
  int begun = 0, ended = 0;
  KtFloat point[3] = {}, normal[3] = {};
};
// What the fakes were called with. It is global because they are handed out as plain function
// pointers, with no place for a test's own data; SetUp resets it for each test.
Gathers g_gathers;
// Only its address matters: End and Irradiance compare the handle they get with it.
int g_gatherer;  // the gatherer handed out

KtPrimRef Solution() { return g_gathers.solution; }
KtStatus Begin(void *object, KtNat32 klass, void **gatherer) {
  g_gathers.object = object, g_gathers.klass = klass, ++g_gathers.begun;
  *gatherer = &g_gatherer;
  return 0;
}
KtStatus End(void *gatherer) {
  // A call with another handle is not counted, so ended == 1 also proves that the handle from
  // Begin came back.
  g_gathers.ended += gatherer == &g_gatherer;
  return 0;
}
KtStatus Irradiance(void *gatherer, const KtFloat p[3], const KtFloat n[3], KtFloat colour[3], KtNat32 *word) {
  if (gatherer != &g_gatherer) return KI_STATUS_ERROR_BAD_ARGUMENT;
  std::memcpy(g_gathers.point, p, 3 * sizeof(KtFloat));
  std::memcpy(g_gathers.normal, n, 3 * sizeof(KtFloat));
  // Three different values, so that swapped channels would show.
  colour[0] = 0.25f, colour[1] = 0.5f, colour[2] = 1;
  *word = 0;
  return 0;
}

// Answers a call-back query with a function pointer, stored in the cell as a plain pointer and
// typed as a function.
KtStatus Answer(KtData *cell, void *function) {
  cell->type = KI_TYPE_FUNC;
  cell->value.ptr = function;
  return 0;
}
// Hands out the accessor, not the solution, so a test can change g_gathers.solution after the
// engine has started and the next call of Solution() sees it.
KtStatus RadiosityCallBack(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET || id != KI_CALL_BACK_RADIOSITY_GET_SOLUTION) return KI_STATUS_BAD_ARGUMENT;
  return Answer(cell, reinterpret_cast<void *>(&Solution));
}
KtStatus CobaltCallBack(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  if (mode != KI_CALL_BACK_GET) return KI_STATUS_BAD_ARGUMENT;
  switch (id) {
    case KI_CALL_BACK_COBALT_FINAL_GATHER: return Answer(cell, reinterpret_cast<void *>(&Begin));
    case KI_CALL_BACK_COBALT_FINAL_GATHER_END: return Answer(cell, reinterpret_cast<void *>(&End));
    case KI_CALL_BACK_COBALT_FINAL_GATHER_IRRADIANCE: return Answer(cell, reinterpret_cast<void *>(&Irradiance));
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}
KtStatus Started() noexcept { return 0; }
const KtModuleDescriptor kRadiosity{
    .id = KI_MODULE_RADIOSITY, .name = "fakerad", .initialise = Started, .call_back = RadiosityCallBack};
const KtModuleDescriptor kCobalt{.id = KI_MODULE_COBALT, .name = "fakecob", .initialise = Started, .call_back = CobaltCallBack};

// Runs the final-gather probe against the two fake modules below the real geometry and selection
// ones, so that the values passed and returned can be checked exactly.
class FinalGatherProbeTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometrySelection), 0u);
    if (with_cobalt_) {
      ASSERT_EQ(KiInstallModule(FakeModuleEntry<kCobalt>), 0u);
    }
    ASSERT_EQ(KiInstallModule(FakeModuleEntry<kRadiosity>), 0u);
  }
  void SetUp() override {
    // Reset before the engine starts, so that no solution or count of an earlier test is left.
    g_gathers = {};
    EngineTest::SetUp();
  }
  // Read while modules are installed, so a derived fixture must change it before it calls SetUp.
  bool with_cobalt_ = true;
};

TEST_F(FinalGatherProbeTest, GathersTheSolutionAtThePoint) {
  KtFloat colour[3] = {-1, -1, -1};
  EXPECT_EQ(KvIntersectionProbeFinalGather(kOrigin, kUp, KI_SELECT_PROBE_FINAL_GATHER, colour), KI_STATUS_BAD_ARGUMENT)
      << "no solution";
  EXPECT_EQ(colour[0], 0.0f);
  EXPECT_EQ(KvIntersectionProbeFinalGather(kOrigin, kUp, KI_SELECT_PROBE_DIRECT, colour), KI_STATUS_BAD_ARGUMENT)
      << "the irradiance probe needs a solution even for direct light alone";
  // Both refusals came before a gatherer was opened, so there is none to end.
  EXPECT_EQ(g_gathers.begun, 0);
  // The fakes never look into the solution; a reference to an empty primitive is enough, and the
  // test compares only the pointer.
  KtPrimRef solution = KiPrimitiveReferenceCreate(KiPrimitiveCreate(nullptr, 0));
  g_gathers.solution = solution;
  const KtDouble at[3] = {1, 2, 3};
  ASSERT_EQ(KvIntersectionProbeFinalGather(at, kUp, KI_SELECT_PROBE_FINAL_GATHER, colour), 0u);
  EXPECT_EQ(g_gathers.object, solution);
  EXPECT_EQ(g_gathers.klass, 1u);
  // One gatherer opened and the same one closed for a single probe.
  EXPECT_EQ(g_gathers.begun, 1);
  EXPECT_EQ(g_gathers.ended, 1);
  EXPECT_EQ(g_gathers.point[2], 3.0f);
  EXPECT_EQ(g_gathers.normal[2], 1.0f);
  EXPECT_EQ(colour[1], 0.5f);

  // the hit call-back stores it in the record
  KtIntersection *r = KiIntersectionCreate();
  ASSERT_NE(r, nullptr);
  // An x of 4 differs from the 1 of the probe before, so finding it in g_gathers shows that the
  // record's own point was used, not the origin passed beside it.
  r->point[0] = 4, r->normal[2] = 1;
  // The cell serves both ways: the flags go in through it and the colour replaces them.
  r->user.type = KI_TYPE_NAT32, r->user.value.n32 = KI_SELECT_PROBE_FINAL_GATHER;  // the caller's pick flags
  ASSERT_EQ(KvIntersectionProbeHitFinalGather(r, kOrigin, kUp, nullptr, nullptr), 0u);
  EXPECT_EQ(g_gathers.point[0], 4.0f);
  EXPECT_EQ(r->user.type, KtNat32(KI_TYPE_COLOUR));
  EXPECT_EQ(r->user.value.f[2], 1.0f);
  EXPECT_EQ(KiIntersectionDestroy(r), 0u);
  // Cleared first, as Solution() would otherwise go on handing out a destroyed reference.
  g_gathers.solution = nullptr;
  KiPrimitiveReferenceDestroy(solution, 1);
}

class NoFinalGatherModuleTest : public FinalGatherProbeTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which installs the modules.
    with_cobalt_ = false;
    FinalGatherProbeTest::SetUp();
  }
};

TEST_F(NoFinalGatherModuleTest, AProbeWithoutTheFinalGatherIsRefused) {
  KtPrimRef solution = KiPrimitiveReferenceCreate(KiPrimitiveCreate(nullptr, 0));
  // With a solution present, the absent final-gather module is what is left to cause the refusal;
  // the colour still goes from -1 to black.
  g_gathers.solution = solution;
  KtFloat colour[3] = {-1, -1, -1};
  EXPECT_EQ(KvIntersectionProbeFinalGather(kOrigin, kUp, KI_SELECT_PROBE_FINAL_GATHER, colour), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(colour[0], 0.0f);
  g_gathers.solution = nullptr;
  KiPrimitiveReferenceDestroy(solution, 1);
}

}  // namespace
}  // namespace velum_test
