// The surfaces module's frame: its entry's answers, the refusal to start
// without the render farm, the connection controls, the executes over the
// input list with a stand-in faceter, the call-back rows, the bytecode
// bindings and their refusals, and start-up over and over and with every
// allocation refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/faceter_ids.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/fake_module_entry.h"
#include "support/fakes/fake_faceter.h"
#include "support/late_machine.h"
#include "support/shape_binding_names.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

// Each row checks only the type a query writes, on a fresh cell, so a type left by the previous
// row cannot pass. Queries 17 and 0 also return status 0: a caller learns that there is no answer
// from the null type in the cell, not from the status.
TEST(SurfacesEntry, AnswersTheNumberedQueries) {
  struct Row {
    KtNat32 query, type;
  } rows[] = {{1, KI_TYPE_FUNC}, {2, KI_TYPE_FUNC},     {5, KI_TYPE_FUNC},  {7, KI_TYPE_FUNC},    {8, KI_TYPE_FUNC},
              {9, KI_TYPE_FUNC}, {10, KI_TYPE_FUNC},    {12, KI_TYPE_FUNC}, {11, KI_TYPE_STRING}, {17, KI_TYPE_NULL},
              {0, KI_TYPE_NULL}};
  for (const Row &r : rows) {
    KtData cell{};
    EXPECT_EQ(KiEntrySurfaces(r.query, &cell), 0u);
    EXPECT_EQ(cell.type, r.type) << "query " << r.query;
  }
  // From here one cell is reused, so each expectation must directly follow its own query; a query
  // that wrote nothing would show the previous answer.
  KtData cell{};
  KiEntrySurfaces(3, &cell);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_INT32));
  EXPECT_EQ(cell.value.i32, 4);
  KiEntrySurfaces(4, &cell);
  EXPECT_EQ(cell.value.n32, 14u);
  KiEntrySurfaces(6, &cell);
  EXPECT_STREQ(static_cast<const char *>(cell.value.ptr), "kisurf");
  KiEntrySurfaces(13, &cell);
  EXPECT_EQ(cell.value.n32, 0x8038301u);
  KiEntrySurfaces(14, &cell);
  EXPECT_STREQ(static_cast<const char *>(cell.value.ptr), "qemb");
  KiEntrySurfaces(15, &cell);
  EXPECT_EQ(cell.value.n32, 0x4f26df23u);
  KiEntrySurfaces(16, &cell);
  EXPECT_EQ(cell.type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(cell.value.n32, 1u);
}

TEST(SurfacesStart, IsRefusedWithoutTheRenderFarm) {
  // The order matters to the set-up: the system is initialised first, then the memory module goes
  // in, then the engine modules, and KiSystemStart comes last. KI_MODULE_MULTI_THREAD is left out
  // here, which is the condition under test.
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(InstallEngineModules({KI_MODULE_GEOMETRY, KI_MODULE_SURFACES}), 0u);
  // The recorder has to exist before KiSystemStart, because the diagnostic is raised during the
  // start.
  DiagnosticRecorder recorder;
  EXPECT_TRUE(KI_FAILED(KiSystemStart()));
  const auto seen = recorder.With(883);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 2u);
  EXPECT_EQ(seen[0].module, 14u);
  // The answer is read as a status, so nonzero means the module did not come up. The allocation
  // sweep below relies on the same reading when it returns this value as its result.
  EXPECT_NE(KiModuleIsInitialised(KI_MODULE_SURFACES, 0), 0u);
  KiSystemTerminate();
}

// Each cycle also creates a class and a surface, so stopping is tried after real use and not just
// after an empty start. The class gets no KiSurfaceClassDestroy here, so KiSystemTerminate has to
// succeed without one. The cycle number is printed when a start or stop fails.
TEST(SurfacesStart, HundredStartsAndStopsLeaveNothingBehind) {
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES}), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemStart())) << i;
    KtSurfaceClass *c = KiSurfaceClassCreate();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(KiSurfaceClassSetName(c, "cycle"), 0u);
    KtPrim p = KiPrimitiveCreateSurface(c, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate())) << i;
  }
}

// The render farm's own start is not under test here (a start of it that
// fails early keeps blocks of its own): a stand-in answers for module 82.
struct FarmStandIn {
  // The descriptor carries an id, a name and this function, but no call_back. The module therefore
  // counts as started while having no function to hand out, which the list faceting test below
  // depends on.
  static KtStatus Initialise() { return 0; }
  // Static storage is required because the descriptor is used as a template argument of
  // FakeModuleEntry in the next member.
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_MULTI_THREAD, .name = "farm", .initialise = &Initialise};
  static constexpr KtModuleEntry Entry = FakeModuleEntry<kDescriptor>;
};

// Installs the modules but does not call KiSystemStart; the caller does that, so that the sweep
// can arm allocation failures around the start alone. The ASSERT macros return only from this
// helper, so a caller carries on after a failure here.
void StartSurfaces() {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(FarmStandIn::Entry), 0u);
  ASSERT_EQ(InstallEngineModules({KI_MODULE_GEOMETRY, KI_MODULE_SURFACES}), 0u);
}

// A farm that started but answers none of its calls facets nothing: 883, 2.
TEST(SurfacesStart, ListFacetingWithoutTheFarmsCallsFacetsNothing) {
  StartSurfaces();
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(p, nullptr);
  KtPrimRef list = KiPrimitiveReferenceCreate(p);
  // The counter is a global that other tests may have raised, so the test compares against its
  // value now and not against zero.
  const int calls = fake_faceter::g_calls;
  DiagnosticRecorder recorder;
  EXPECT_EQ(KvSurfaceFacetPrimitiveList(list, &fake_faceter::CreateFacets), KI_STATUS_FAIL);
  const auto seen = recorder.With(883);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, 2u);
  EXPECT_EQ(seen[0].module, 14u);
  EXPECT_EQ(fake_faceter::g_calls, calls);
  // The busy mark must be clear on the failing path as well as after a successful run.
  EXPECT_EQ(kv_sf_vars()->list_busy, 0u);
  KiPrimitiveReferenceDestroy(list, 1);
  KiSystemTerminate();
}

// Two sweeps: the first refuses allocations during the start, the second during the creation of a
// class and a surface. The body runs once per failure point, so each pass builds the system anew
// and terminates it.
TEST(SurfacesStart, StartAndCreationWithAllocationsRefused) {
  ForEachAllocationFailure([](AllocationSweepRun &run) {
    StartSurfaces();
    // A start that reports no failure is not enough. The armed step then returns the surfaces
    // module's own state, so a start that left this module down is still counted as a failure.
    run.Armed([] {
      const KtStatus started = KiSystemStart();
      return KI_FAILED(started) ? started : KiModuleIsInitialised(KI_MODULE_SURFACES, 0);
    });
    KiSystemTerminate();
  });
  const size_t points = ForEachAllocationFailure([](AllocationSweepRun &run) {
    StartSurfaces();
    // The start lies outside the armed part, so in this sweep only the allocations made by the two
    // creation calls are refused.
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    KtSurfaceClass *c = nullptr;
    KtPrim p = nullptr;
    // Asked for before arming, so that this lasting allocation is already made and does not fall
    // among those the sweep refuses.
    ASSERT_NE(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_SURFACE), nullptr);  // the model's layout, kept
    run.Armed([&] {
      // Both handles are declared outside the lambda so that the clean-up can see a half-finished
      // result. If the class is created but the surface is refused, p is null and c still has to
      // be destroyed.
      c = KiSurfaceClassCreate();
      p = c ? KiPrimitiveCreateSurface(c, nullptr) : nullptr;
      return p ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    // The surface goes before the class it was created from.
    if (p) KiPrimitiveDestroy(p);
    if (c) KiSurfaceClassDestroy(c);
    KiSystemTerminate();
  });
  // Guards against an empty sweep: if no allocation were ever reached, the checks above would pass
  // without testing anything.
  EXPECT_GT(points, 0u);
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class SurfacesModuleTest : public SurfacesTest {};

KtData DoubleCell(double v) {
  KtData c{};
  c.type = KI_TYPE_DOUBLE;
  c.value.f64 = v;
  return c;
}

TEST_F(SurfacesModuleTest, ConnectionControlsKeepTheirRules) {
  struct Row {
    KtNat32 id, type;
    double value;  // the default, a boolean or bit field as a number
  } rows[] = {{KI_CONTROL_SURF_CONNECT_TOLERANCE, KI_TYPE_DOUBLE, 0.01}, {KI_CONTROL_SURF_MULTI_LINK, KI_TYPE_BOOLEAN, 0},
              {KI_CONTROL_SURF_CONNECT_QUALITY, KI_TYPE_BITFIELD, 4},   {KI_CONTROL_SURF_CONSISTENCY_MODE, KI_TYPE_BOOLEAN, 0},
              {KI_CONTROL_SURF_CONNECTED, KI_TYPE_BOOLEAN, 1},          {KI_CONTROL_SURF_ADD_TRIM_BOUNDARY, KI_TYPE_BOOLEAN, 0},
              {KI_CONTROL_SURF_MIN_LENGTH, KI_TYPE_DOUBLE, 0.0001}};
  for (const Row &r : rows) {
    KtData cell{};
    ASSERT_EQ(KiControlGet(r.id, &cell), 0u) << std::hex << r.id;
    EXPECT_EQ(cell.type, r.type);
    // Doubles are compared exactly, since the defaults are expected to be the very same literals.
    // Booleans and bit fields are read from n32 and widened, so a quality of 4 is compared as 4.0.
    EXPECT_EQ(r.type == KI_TYPE_DOUBLE ? cell.value.f64 : double(cell.value.n32), r.value) << std::hex << r.id;
  }
  // Values that are not positive are accepted with status 0 but not stored. The read below shows
  // it for the tolerance, which is still 0.01 after -1.0 and 0.0 were set.
  for (double ignored : {-1.0, 0.0}) {
    KtData cell = DoubleCell(ignored);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SURF_CONNECT_TOLERANCE, &cell), 0u);
    EXPECT_EQ(KiControlSet(KI_CONTROL_SURF_MIN_LENGTH, &cell), 0u);
  }
  KtData cell{};
  KiControlGet(KI_CONTROL_SURF_CONNECT_TOLERANCE, &cell);
  EXPECT_EQ(cell.value.f64, 0.01);
  // Moves the tolerance off its default, so that the last check can tell a kept value from one
  // reset to 0.01.
  cell = DoubleCell(0.5);
  ASSERT_EQ(KiControlSet(KI_CONTROL_SURF_CONNECT_TOLERANCE, &cell), 0u);
  KtData integer{};
  integer.type = KI_TYPE_INT32;
  integer.value.i32 = 3;
  EXPECT_TRUE(KI_FAILED(KiControlSet(KI_CONTROL_SURF_CONNECT_TOLERANCE, &integer)));
  KtData entry{};
  // Query 1 hands out the module's own set function. Calling it directly tests the module's type
  // check apart from anything KiControlSet does first.
  ASSERT_EQ(KiEntrySurfaces(1, &entry), 0u);
  auto module_set = reinterpret_cast<KtControlFunc>(entry.value.ptr);
  EXPECT_EQ(module_set(KI_CONTROL_SURF_CONNECT_TOLERANCE, &integer), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(module_set(0xE0008u, &integer), 0u) << "an unknown id is ignored";
  // The 0.5 must have survived both refused integers and the unknown id.
  KiControlGet(KI_CONTROL_SURF_CONNECT_TOLERANCE, &cell);
  EXPECT_EQ(cell.value.f64, 0.5);
}

// A stand-in faceter behind the call-backs the executes fetch.
struct FakeFaceter {
  // These are static because the call-backs are plain functions with no object to write to. They
  // outlive a test, so InstallModules resets them.
  static inline std::vector<KtPrim> destroyed, generated;
  static inline KtStatus generator_answer = 0;
  static KtStatus Destroy(KtPrim p) {
    destroyed.push_back(p);
    return 0;
  }
  static KtStatus Generate(KtPrim p, KtContents) {
    // The primitive is recorded before the answer is given, so the one that reports an interrupt
    // appears in the list too.
    generated.push_back(p);
    return generator_answer;
  }
  // Answers get requests for two functions. For any other id it still writes the cell, with a null
  // pointer, and returns a bad argument status.
  static KtStatus CallBack(KtNat32 mode, KtNat32 id, KtData *cell) {
    if (mode != KI_CALL_BACK_GET || !cell) return KI_STATUS_BAD_ARGUMENT;
    void *f = id == KI_CALL_BACK_FACET_DESTROY_FACETS    ? reinterpret_cast<void *>(&Destroy)
              : id == KI_CALL_BACK_FACET_CREATE_GENERATORS ? reinterpret_cast<void *>(&Generate)
                                                           : nullptr;
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = f;
    return f ? 0 : KI_STATUS_BAD_ARGUMENT;
  }
  static KtStatus Initialise() { return 0; }
  static inline const KtModuleDescriptor kDescriptor{
      .id = KI_MODULE_FACETER, .name = "fakefa", .initialise = &Initialise, .call_back = &CallBack};
  static constexpr KtModuleEntry Entry = FakeModuleEntry<kDescriptor>;
};

class SurfacesExecuteTest : public SurfacesTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_POLYGONS, KI_MODULE_SURFACES}),
              0u);
    ASSERT_EQ(KiInstallModule(FakeFaceter::Entry), 0u);
    FakeFaceter::destroyed.clear();
    FakeFaceter::generated.clear();
    FakeFaceter::generator_answer = 0;
  }
};

TEST_F(SurfacesExecuteTest, ExecutesWalkTheSurfacesOfTheInputList) {
  EXPECT_EQ(KiExecute(KI_EXECUTE_SURFACE_DESTROY_FACETS), 0u) << "no list: nothing called";
  EXPECT_TRUE(FakeFaceter::destroyed.empty());
  const KtFloat quad[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  KtPrimRef list = QuadScene(quad);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(KiExecute(KI_EXECUTE_SURFACE_DESTROY_FACETS), 0u) << "polygons only";
  EXPECT_TRUE(FakeFaceter::destroyed.empty());
  KtPrim a = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {}));
  KtPrim b = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {}));
  // The list is now the quad, then a, then b. The execute must skip the polygon and visit the
  // surfaces in list order, giving {a, b}.
  list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(a)),
                                    KiPrimitiveReferenceCreate(b));
  ASSERT_EQ(KiPrimitiveListSet(list), 0u);
  EXPECT_EQ(KiExecute(KI_EXECUTE_SURFACE_DESTROY_FACETS), 0u);
  EXPECT_EQ(FakeFaceter::destroyed, (std::vector<KtPrim>{a, b}));
  // Generate returns this for a, so the walk ends there and b is never passed to it.
  FakeFaceter::generator_answer = 0x40u;  // the user interrupted
  EXPECT_EQ(KiExecute(KI_EXECUTE_SURFACE_GENERATORS) & 0x40u, 0x40u);
  EXPECT_EQ(FakeFaceter::generated, (std::vector<KtPrim>{a})) << "stops at the interrupt";
  // FakeFaceter has no function for faceting or for destroying generators, so those two executes
  // fail for want of a call-back; the third id is not an execute the module knows.
  struct Missing {
    KtNat32 id;
  } missing[] = {{KI_EXECUTE_SURFACE_FACETING}, {KI_EXECUTE_SURFACE_DESTROY_GENERATORS}, {0xE0008u}};
  for (const Missing &m : missing)
    EXPECT_EQ(KiExecute(m.id) & 0xFFFFFFFFu, KI_STATUS_ERROR_BAD_ARGUMENT) << std::hex << m.id;
  // The engine's input list is cleared first, so that it does not keep pointing at references
  // about to be destroyed.
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 1);
}

TEST_F(SurfacesModuleTest, CallBackRowsAnswerTheirFunctions) {
  struct Row {
    KtNat32 id;
    void *function;
  } rows[] = {
      {KI_CALL_BACK_SURF_PRIM_POINT, reinterpret_cast<void *>(&KiPrimitiveSurfacePoint)},
      {KI_CALL_BACK_SURF_PRIM_DERIVS2, reinterpret_cast<void *>(&KiPrimitiveSurfaceDerivs2)},
      {KI_CALL_BACK_SURF_CALCULATE_NORMAL, reinterpret_cast<void *>(&KiSurfaceCalculateNormal)},
      {KI_CALL_BACK_SURF_READ_OBJECT, reinterpret_cast<void *>(&KiSurfaceReadObject)},
      {KI_CALL_BACK_SURF_PRIM_CREATE, reinterpret_cast<void *>(&KiPrimitiveCreateSurface)},
      {KI_CALL_BACK_SURF_PRIM_GET_FLAGS, reinterpret_cast<void *>(&KiPrimitiveGetSurfaceFlags)},
      {KI_CALL_BACK_SURF_CLASS_CREATE, reinterpret_cast<void *>(&KiSurfaceClassCreate)},
      {KI_CALL_BACK_SURF_CLASS_SET_CALL_BACK, reinterpret_cast<void *>(&KiSurfaceClassSetCallBack)},
      {KI_CALL_BACK_SURF_EXPAND, reinterpret_cast<void *>(&KvPrimitiveExpandSurface)},
      {KI_CALL_BACK_SURF_FACE_EDGE_CREATE, reinterpret_cast<void *>(&KiFaceEdgeCreate)},
      {KI_CALL_BACK_SURF_CURVE_INITIALISE, reinterpret_cast<void *>(&KiCurveInitialise)},
      {KI_CALL_BACK_SURF_FACE_EDGE_LINK, reinterpret_cast<void *>(&KiFaceEdgeLink)},
      {KI_CALL_BACK_SURF_PRIM_SET_TOPOLOGY_DATA, reinterpret_cast<void *>(&KiPrimitiveSetTopologyData)},
      {KI_CALL_BACK_SURF_FACE_EDGE_ORDER, reinterpret_cast<void *>(&KiPrimitiveReferenceFaceEdgeOrder)},
      {KI_CALL_BACK_SURF_PRIM_UPDATE, reinterpret_cast<void *>(&KiPrimitiveUpdateSurface)},
      {KI_CALL_BACK_SURF_FACE_EDGE_GET_PROPERTY, reinterpret_cast<void *>(&KiFaceEdgeGetSurfProperty)},
  };
  // Compares addresses only; none of the listed functions is called.
  for (const Row &r : rows) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  KtData cell{};
  EXPECT_EQ(KiEntrySurfaces(12, &cell), 0u);
  auto entry_call_back = reinterpret_cast<KtCallBackFunc>(cell.value.ptr);
  // The cell starts with a non-null function, so the null found after the unknown id proves that
  // the call wrote it.
  KtData out{};
  out.type = KI_TYPE_FUNC;
  out.value.ptr = reinterpret_cast<void *>(&KiSurfaceClassCreate);
  EXPECT_EQ(entry_call_back(KI_CALL_BACK_GET, 0xE042Fu, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(out.value.ptr, nullptr) << "an unknown id answers null";
  // Refilled because the get above cleared it. The function differs from the one in the row, so a
  // set that wrongly took effect would show in the next read.
  out.value.ptr = reinterpret_cast<void *>(&KiSurfaceClassCreate);
  EXPECT_EQ(entry_call_back(KI_CALL_BACK_SET, KI_CALL_BACK_SURF_PRIM_POINT, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SURF_PRIM_POINT), reinterpret_cast<void *>(&KiPrimitiveSurfacePoint));
  // Only the reorientate function may be set; null restores the default.
  EXPECT_EQ(entry_call_back(KI_CALL_BACK_SET, KI_CALL_BACK_SURF_REORIENTATE, &out), 0u);
  // The function serves only as a recognisable address and is never called through this row.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SURF_REORIENTATE), reinterpret_cast<void *>(&KiSurfaceClassCreate));
  out.value.ptr = nullptr;
  EXPECT_EQ(entry_call_back(KI_CALL_BACK_SET, KI_CALL_BACK_SURF_REORIENTATE, &out), 0u);
  // The default for this row is itself null, which is what a get answers once it is restored.
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_SURF_REORIENTATE), nullptr);
}

// Every Ki function leaves its final status in the engine's word, also
// when it returns a handle.
TEST_F(SurfacesModuleTest, KiFunctionsStoreTheirStatusInTheGlobalWord) {
  // A value that neither outcome produces, so a function that left the word untouched would be
  // noticed.
  SetStatusWord(0x77);
  EXPECT_EQ(KiPrimitiveCreateSurface(nullptr, nullptr), nullptr);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtSurfaceClass *c = KiSurfaceClassCreate();
  // Success must write 0 over the error left by the refused call above; the word is not sticky.
  EXPECT_EQ(StatusWord(), 0u);
  SetStatusWord(0x77);
  EXPECT_EQ(KiSurfaceClassSetName(c, ""), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  // The returned 0 looks the same as a surface with no flags set, so only the status word reveals
  // the null primitive.
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(nullptr, ~0u), 0u);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  KiSurfaceClassDestroy(c);
  EXPECT_EQ(StatusWord(), 0u);
}

// ---- bytecode ----

std::vector<std::string> Registered() {
  // The expected names, shared by the tests below. A binding added to or removed from the module
  // must be changed here too; the order is free, since both lists are sorted before they are
  // compared.
  return {"KiSurfaceReadObject",        "KiSurfaceWriteObject",       "KiSurfaceSetCallBackJournalFile",
          "KiSurfaceCalculateNormal",   "KiPrimitiveSurfaceDerivs2",  "KiPrimitiveSurfaceDerivs1",
          "KiPrimitiveSurfaceNormal",   "KiPrimitiveSurfacePoint",    "KiPrimitiveGetSurfaceFlags",
          "KiPrimitiveSetSurfaceFlags", "KiPrimitiveCreateSurface",   "KiSurfaceClassSetCallBack",
          "KiSurfaceClassSetName",      "KiSurfaceClassDestroy",      "KiSurfaceClassCreate",
          "KiSurfaceCurveClassSetCallBack", "KiSurfaceCurveClassSetName", "KiSurfaceCurveClassDestroy",
          "KiSurfaceCurveClassCreate",  "KiEntrySurfaces"};
}

using SurfacesBindings = WithLateMachine<SurfacesTest>;

TEST_F(SurfacesBindings, TheListIsRegisteredOnceTheMachineIsThere) {
  std::vector<std::string> listed = BoundNames(SurfacesBindingNames()), written = Registered();
  std::sort(listed.begin(), listed.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(listed, written);
  ExpectRegistrationLife(Registered());
}

TEST_F(SurfacesBindings, ProgramsEvaluateThroughHandlesAndCannotSetCallBacks) {
  ExpectRegisteredOnce(Registered());
  FakeGuest &guest = FakeMachine::guest;
  const double box[4] = {0, 2, 0, 2};
  // The plane has its origin at (1, 2, 3), its u direction along x and its v direction along y. At
  // u = 0.25, v = 0.5 the point is (1 + 0.25, 2 + 0.5, 3) = (1.25, 2.5, 3).
  KtPrim p = NewShapePrimitive(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {1, 2, 3, 1, 0, 0, 0, 1, 0}),
                               box, 0);
  const double uv[2] = {0.25, 0.5};
  // Input and output both live in guest memory, so the call has to translate two addresses besides
  // the primitive's handle.
  const KvGuestAddress guest_uv = guest.Allocate(sizeof uv, uv), guest_point = guest.Allocate(3 * sizeof(double));
  const VmResult r = FakeMachine::Call("KiPrimitiveSurfacePoint",
                                       {GuestAddress(guest.HandleOf(p)), GuestAddress(guest_uv), GuestAddress(guest_point)});
  EXPECT_EQ(r.value.n32, 0u);
  EXPECT_TRUE(guest.faults.empty());
  const double *point = guest.At<double>(guest_point);
  EXPECT_EQ(point[0], 1.25);
  EXPECT_EQ(point[1], 2.5);
  EXPECT_EQ(point[2], 3.0);

  const VmResult refused = FakeMachine::Call(
      "KiSurfaceClassSetCallBack", {GuestAddress(guest.HandleOf(classes.Full(ShapeKind::kPlane))), GuestNat(1), GuestNat(0)});
  EXPECT_NE(refused.value.n32, 0u) << "the failure value, the function not called";
  // Faults accumulate over the test: none after the evaluation, one after the refused call, two
  // after the forged handle. The index checked below follows from that order.
  ASSERT_EQ(guest.faults.size(), 1u);
  EXPECT_EQ(guest.faults[0].first, KV_GUEST_FAULT_REFUSED);
  const VmResult forged = FakeMachine::Call(
      "KiPrimitiveSurfacePoint", {GuestAddress(guest.HandleOf(p) + 4), GuestAddress(guest_uv), GuestAddress(guest_point)});
  // Four past a valid handle is not a handle, so the argument is reported as a handle fault
  // instead of being used as a nearby pointer.
  ASSERT_EQ(guest.faults.size(), 2u);
  EXPECT_EQ(guest.faults[1].first, KV_GUEST_FAULT_HANDLE);
  (void)forged;
  KiPrimitiveDestroy(p);
}

}  // namespace
}  // namespace velum_test
