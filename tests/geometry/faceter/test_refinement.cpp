// Facet refinement records and properties 285-290: defaults, criteria set
// and read back by number with typed values, refusals with their
// diagnostic, user flags, copies, the usable refinement of a faceting call,
// the record's uses as primitives take, copy and drop it, and the declared
// properties with their create and default values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/faceter.h"
#include "ki/geometry.h"
#include "ki/module.h"
#include "support/diagnostics_support.h"
#include "faceter_fixture.h"
#include "support/engine_fixture.h"

namespace {

using velum_test::DiagnosticRecorder;

using FaceterTest = velum_test::FaceterFixture;
using velum_test::Bits;
using velum_test::Double;
using velum_test::Float;
using velum_test::Int;
using velum_test::Nat;

// Checks the status with EXPECT, because gtest's ASSERT macros cannot be used in a function that
// returns a value. A failed read therefore marks the test as failed and still hands a cell back to
// the caller.
KtData Get(KtFacetRefinement *r, KtNat32 criterion) {
  KtData c{};
  EXPECT_EQ(KiFacetRefinementGetCriterion(r, criterion, &c), 0u) << "criterion " << criterion;
  return c;
}

// What property 285 of a primitive holds, read through the geometry model.
KtFacetRefinement *Held(KtPrim p) {
  KtData c{};
  EXPECT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_FACET_REFINEMENT, &c), 0u);
  EXPECT_EQ(c.type, KI_TYPE_GENERIC_PTR);
  return c.value.ptr ? *static_cast<KtFacetRefinement **>(c.value.ptr) : nullptr;
}

TEST_F(FaceterTest, TheModuleServesTheRefinementCallBacks) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_FACETER, 0), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FACET_REFINEMENT_CREATE), reinterpret_cast<void *>(&KiFacetRefinementCreate));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FACET_REFINEMENT_DESTROY), reinterpret_cast<void *>(&KiFacetRefinementDestroy));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FACET_PRIMITIVE_SET), reinterpret_cast<void *>(&KiPrimitiveSetFacetRefinement));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FACET_REFINEMENT_SET),
            reinterpret_cast<void *>(&KiFacetRefinementSetCriterion));
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_FACET_REFINEMENT_GET),
            reinterpret_cast<void *>(&KiFacetRefinementGetCriterion));
  // One cell serves both queries, so each answer has to be checked before the next call overwrites
  // it. The ASSERTs stop the test before a value is read that was never delivered.
  KtData answer{};
  ASSERT_EQ(KiEntryFaceter(KI_QUERY_VERSION, &answer), 0u);
  EXPECT_EQ(answer.value.n32, 0x08038301u);
  ASSERT_EQ(KiEntryFaceter(KI_QUERY_NAME, &answer), 0u);
  EXPECT_STREQ(static_cast<const char *>(answer.value.ptr), "kifacet");
  const char *name = nullptr;
  KtNat32 type = 0, count = 0;
  ASSERT_EQ(KiPropertyEnquire(KI_PROP_PRIM_FACET_REFINEMENT, &name, &type, &count, nullptr), 0u);
  EXPECT_STREQ(name, "kifacet:facet_ref");
  EXPECT_EQ(type, KtNat32(KI_TYPE_GENERIC_PTR));
  EXPECT_EQ(count, 1u);
}

// Every operation answers under both its ids; the faceting runs not built
// yet answer null; ids between them are unknown.
TEST_F(FaceterTest, OperationsUnderBothTheirIds) {
  // Rows that name the same id twice are operations with a single id. The loop then looks that id
  // up twice, which lets one pair of checks serve the whole table.
  const struct {
    KtNat32 first, second;
    void *function;
  } rows[] = {
      {KI_CALL_BACK_FACET_DETACH_FACETS, KI_CALL_BACK_FACET_DETACH_FACETS_2, reinterpret_cast<void *>(&KiPrimitiveDetachFacets)},
      {KI_CALL_BACK_FACET_DETACH_GENERATORS, KI_CALL_BACK_FACET_DETACH_GENERATORS_2,
       reinterpret_cast<void *>(&KiPrimitiveDetachGenerators)},
      {KI_CALL_BACK_FACET_DESTROY_GENERATORS, KI_CALL_BACK_FACET_DESTROY_GENERATORS_2,
       reinterpret_cast<void *>(&KiPrimitiveDestroyGenerators)},
      {KI_CALL_BACK_FACET_CREATE_FACETS, KI_CALL_BACK_FACET_CREATE_FACETS_2, reinterpret_cast<void *>(&KiPrimitiveCreateFacets)},
      {KI_CALL_BACK_FACET_CREATE_SEGMENTS, KI_CALL_BACK_FACET_CREATE_SEGMENTS_2,
       reinterpret_cast<void *>(&KiPrimitiveCreateSegments)},
      {KI_CALL_BACK_FACET_DETACH_SEGMENTS, KI_CALL_BACK_FACET_DETACH_SEGMENTS_2,
       reinterpret_cast<void *>(&KiPrimitiveDetachSegments)},
      {KI_CALL_BACK_FACET_DESTROY_SEGMENTS, KI_CALL_BACK_FACET_DESTROY_SEGMENTS_2,
       reinterpret_cast<void *>(&KiPrimitiveDestroySegments)},
      {KI_CALL_BACK_FACET_FACE_EDGE_VERTICES, KI_CALL_BACK_FACET_FACE_EDGE_VERTICES,
       reinterpret_cast<void *>(&KiFaceEdgeGetVertices)},
      {KI_CALL_BACK_FACET_REF_POLYGON_COUNT, KI_CALL_BACK_FACET_REF_POLYGON_COUNT,
       reinterpret_cast<void *>(&KiPrimitiveRefPolygonCount)},
      {KI_CALL_BACK_FACET_DESTROY_FACETS, KI_CALL_BACK_FACET_DESTROY_FACETS, reinterpret_cast<void *>(&KvDestroyFacetsProperty)},
      {KI_CALL_BACK_FACET_CREATE_GENERATORS, KI_CALL_BACK_FACET_CREATE_GENERATORS_2,
       reinterpret_cast<void *>(&KiPrimitiveCreateGenerators)},
      {KI_CALL_BACK_FACET_MERGE_FACETS, KI_CALL_BACK_FACET_MERGE_FACETS, reinterpret_cast<void *>(&KiPrimitiveMergeFacets)},
      {KI_CALL_BACK_FACET_PRIMITIVE_GET, KI_CALL_BACK_FACET_PRIMITIVE_GET,
       reinterpret_cast<void *>(&KiPrimitiveGetFacetRefinement)},
      {KI_CALL_BACK_FACET_PRIMITIVE_DESTROY_FACETS, KI_CALL_BACK_FACET_PRIMITIVE_DESTROY_FACETS,
       reinterpret_cast<void *>(&KiPrimitiveDestroyFacets)},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(KiCallBackGet(r.first), r.function) << std::hex << r.first;
    EXPECT_EQ(KiCallBackGet(r.second), r.function) << std::hex << r.second;
  }
  // The call-back function is fetched from the module entry and called directly, because its first
  // argument is part of the test: 0 asks for a function and 1 is refused. KiCallBackGet takes only
  // the id and cannot express that.
  KtData entry{};
  ASSERT_EQ(KiEntryFaceter(KI_QUERY_CALL_BACK, &entry), 0u);
  const auto call_back = reinterpret_cast<KtCallBackFunc>(entry.value.ptr);
  ASSERT_NE(call_back, nullptr);
  KtData cell{};
  EXPECT_EQ(call_back(0, KI_CALL_BACK_FACET_REFINEMENT_COPY - 8u, &cell), KI_STATUS_BAD_ARGUMENT);  // 0xD0400
  EXPECT_EQ(call_back(1, KI_CALL_BACK_FACET_DETACH_FACETS, &cell), KI_STATUS_BAD_ARGUMENT);       // no replacing
  for (KtNat32 query : {KtNat32(KI_QUERY_EXECUTE), KtNat32(KI_QUERY_PRE_TERMINATE), 0u, 17u}) {
    KtData none{};
    // The type starts at 99 so that the 0 checked below proves the entry wrote to the cell. With a
    // zeroed cell, a query that did nothing at all would pass as well.
    none.type = 99;
    EXPECT_EQ(KiEntryFaceter(query, &none), 0u);
    EXPECT_EQ(none.type, 0u) << query;
  }
  KtData threads{};
  ASSERT_EQ(KiEntryFaceter(KI_QUERY_MULTITHREADED, &threads), 0u);
  EXPECT_EQ(threads.type, KtNat32(KI_TYPE_BOOLEAN));
  EXPECT_EQ(threads.value.n32, 1u);
}

// Detaching hands the held primitive over (a generator set unprotected)
// and leaves the surface without one; the get answers what 285 holds.
TEST_F(FaceterTest, DetachAndDestroyTakeWhatTheSurfaceHolds) {
  KtPrim bare = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(bare, nullptr);
  const KtNat32 ids[] = {KI_PROP_PRIM_FACETS, KI_PROP_PRIM_GENERATORS};
  // The copy is laid out by the contents of the bare surface joined with the two ids, so its
  // record has room for the facets and the generators that are set below. The bare surface stays a
  // separate primitive and is destroyed on its own at the end.
  KtPrim s = KiPrimitiveCopy(bare, KiContentsUnion(KiPrimitiveGetContents(bare), 2, ids));
  ASSERT_NE(s, nullptr);
  KtPrim facets = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  KtPrim generators = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  // The flag is switched on first so that the check after detaching has something to see cleared.
  KiPrimitiveSetFlags(generators, KiPrimitiveGetFlags(generators) | KI_PRIM_FLAG_PROTECTED);
  for (auto [id, p] : {std::pair{KI_PROP_PRIM_FACETS, &facets}, std::pair{KI_PROP_PRIM_GENERATORS, &generators}}) {
    KtData cell{};
    cell.type = KI_TYPE_GENERIC_PTR;
    // The cell takes the address of the local pointer, not the primitive: a generic pointer
    // property is passed by the address of its value, the same form in which Held reads it.
    cell.value.ptr = p;
    ASSERT_EQ(KiPrimitiveSetProperty(s, id, &cell), 0u);
  }
  // The first call returns the held mesh and the second returns null, which shows that detaching
  // also empties the slot. From here on the test owns the mesh and must destroy it itself.
  EXPECT_EQ(KiPrimitiveDetachFacets(s), facets);
  EXPECT_EQ(KiPrimitiveDetachFacets(s), nullptr);
  EXPECT_EQ(KiPrimitiveDestroyFacets(s), 0u);  // none left: nothing to do
  EXPECT_EQ(KiPrimitiveDetachGenerators(s), generators);
  EXPECT_EQ(KiPrimitiveGetFlags(generators) & KI_PRIM_FLAG_PROTECTED, 0u);
  // The two families answer a null primitive differently: a detach returns a null primitive,
  // having no status to give, while a destroy returns the bad argument status.
  EXPECT_EQ(KiPrimitiveDetachFacets(nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveDestroyGenerators(nullptr), KI_STATUS_BAD_ARGUMENT);

  EXPECT_EQ(KiPrimitiveGetFacetRefinement(s), nullptr);
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(s, r), 0u);
  EXPECT_EQ(KiPrimitiveGetFacetRefinement(s), r);
  EXPECT_EQ(KiPrimitiveGetFacetRefinement(nullptr), nullptr);
  // This gives up the creator's use only. The surface still holds one, so the record lives until
  // the surface is destroyed in the next line.
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  // The detached meshes are listed beside the surfaces because the surface no longer holds them
  // and will not free them.
  for (KtPrim p : {s, bare, facets, generators}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(FaceterTest, ANewRecordHoldsTheBuiltInDefaults) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Get(r, KI_FACET_CRITERION_FLATNESS).value.f64, 0.5);
  // A criterion that is not in use can still be read: the call succeeds and gives the stored 0,
  // and only the flags below tell whether the criterion counts.
  EXPECT_EQ(Get(r, KI_FACET_CRITERION_NORMAL_DEVIATION).value.f64, 0.0);
  EXPECT_EQ(Get(r, KI_FACET_CRITERION_ASPECT_RATIO).value.f64, 4.0);
  const KtData min = Get(r, KI_FACET_CRITERION_MIN_LEVEL), max = Get(r, KI_FACET_CRITERION_MAX_LEVEL);
  EXPECT_EQ(min.type, KtNat32(KI_TYPE_NAT32));
  EXPECT_EQ(min.value.n32, 0u);
  EXPECT_EQ(max.value.n32, 10u);
  // The value is 0x400 + 0x40 + 0x1, one bit for each of the three criteria with a default above
  // zero. Normal deviation and minimum level stand at 0 and have no bit set.
  EXPECT_EQ(r->flags, 0x441u);  // flatness, aspect ratio and maximum level in use
  // The single use belongs to the creator and is given back by KiFacetRefinementDestroy.
  EXPECT_EQ(r->uses, 1u);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
}

TEST_F(FaceterTest, CriteriaReadBackAsTheyWereSet) {
  // Flatness: the sagitta of a 16-sided circle of radius 2, the chord
  // tolerance that faceting a sphere that finely meets.
  const double sagitta = 2.0 * (1.0 - std::cos(std::numbers::pi / 16));
  // Each row gives the criterion, the cell to set, the type that must come back and the value. The
  // type read back belongs to the criterion, not to the caller: a float returns as a double and a
  // signed 3 returns as an unsigned 3. A double holds every 32-bit level exactly, so one column
  // serves both kinds.
  const struct {
    KtNat32 criterion;
    KtData value;
    KtNat32 type;
    double expected;
  } cases[] = {
      {KI_FACET_CRITERION_FLATNESS, Double(sagitta), KI_TYPE_DOUBLE, sagitta},
      {KI_FACET_CRITERION_FLATNESS, Float(0.01f), KI_TYPE_DOUBLE, double(0.01f)},  // widened, not 0.01
      {KI_FACET_CRITERION_NORMAL_DEVIATION, Double(360.0 / 16), KI_TYPE_DOUBLE, 22.5},
      {KI_FACET_CRITERION_ASPECT_RATIO, Double(3.0 / 1.5), KI_TYPE_DOUBLE, 2.0},  // a 3 x 1.5 cell
      {KI_FACET_CRITERION_ASPECT_RATIO, Double(0.0), KI_TYPE_DOUBLE, 0.0},
      {KI_FACET_CRITERION_MIN_LEVEL, Int(3), KI_TYPE_NAT32, 3},
      {KI_FACET_CRITERION_MIN_LEVEL, Nat(2), KI_TYPE_NAT32, 2},
      {KI_FACET_CRITERION_MAX_LEVEL, Nat(300), KI_TYPE_NAT32, 300},  // the faceting cuts it, not the record
      {KI_FACET_CRITERION_MAX_LEVEL, Nat(70000), KI_TYPE_NAT32, 65535},  // kept as the largest, not wrapped
      {KI_FACET_CRITERION_SIL_TOL, Double(0.75), KI_TYPE_DOUBLE, 0.75},
      {KI_FACET_CRITERION_MIN_PIXEL_AREA, Double(2.0), KI_TYPE_DOUBLE, 2.0},
      {KI_FACET_CRITERION_SURF_DEV, Float(0.01f), KI_TYPE_DOUBLE, double(0.01f)},
      {KI_FACET_CRITERION_MIN_FACET_SIZE, Double(1e-3), KI_TYPE_DOUBLE, 1e-3},
      {KI_FACET_CRITERION_BDY_FACTOR, Double(0.5), KI_TYPE_DOUBLE, 0.5},
      {KI_FACET_CRITERION_ARC_LENGTH, Double(0.99), KI_TYPE_DOUBLE, 0.99},
  };
  for (const auto &c : cases) {
    // A fresh record for each row makes the edited flag checked below the work of this one set,
    // and keeps earlier rows from standing in for a value that was not stored.
    KtFacetRefinement *r = KiFacetRefinementCreate();
    ASSERT_NE(r, nullptr);
    KtData value = c.value;
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, c.criterion, &value), 0u) << c.criterion;
    const KtData got = Get(r, c.criterion);
    EXPECT_EQ(got.type, c.type) << c.criterion;
    // The expected type selects which member of the value is read, since a level is held in n32
    // and the other criteria in f64.
    EXPECT_EQ(c.type == KI_TYPE_DOUBLE ? got.value.f64 : double(got.value.n32), c.expected) << c.criterion;
    EXPECT_TRUE(r->flags & KV_FA_EDITED);
    EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  }
}

// Each refusal must return the bad argument status, report exactly one diagnostic that names the
// criterion and the record, and change nothing. The same rules are then checked for reading, and
// for destroying a record twice.
TEST_F(FaceterTest, BadCriteriaAreRefusedWithTheirDiagnostic) {
  DiagnosticRecorder recorder;
  KtFacetRefinement *r = KiFacetRefinementCreate();
  KtFacetRefinement *gone = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(gone, nullptr);
  // A primitive keeps the destroyed one alive, so that refusing it reads no freed record.
  KtPrim keeper = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(keeper, gone), 0u);
  // The creator's use ends here while the keeper's remains, so the memory stays valid although the
  // record counts as destroyed for the calls below. Setting it on the keeper has to come first, or
  // this call would drop the last use.
  ASSERT_EQ(KiFacetRefinementDestroy(gone), 0u);
  KtData text{};
  text.type = KI_TYPE_STRING;
  text.value.ptr = const_cast<char *>("0.5");
  // The rows cover a null and a destroyed record, numbers that are no criterion, cells of the
  // wrong type, values that are not finite and a negative level. The type rules are strict in both
  // directions: flatness takes no integer and a level takes no double, though a level does take a
  // signed integer that is not negative.
  const struct {
    KtFacetRefinement *record;
    KtNat32 criterion;
    KtData value;
  } cases[] = {
      {nullptr, KI_FACET_CRITERION_FLATNESS, Double(0.5)},
      {gone, KI_FACET_CRITERION_FLATNESS, Double(0.5)},
      {r, 11, Double(0.5)},
      {r, 19, Nat(1)},
      {r, 21, Double(0.5)},
      {r, KI_FACET_CRITERION_USER_FLAGS, Nat(1)},                       // a bit field only
      {r, KI_FACET_CRITERION_USER_FLAGS, Bits(2)},    // only user flag 0x1
      {r, KI_FACET_CRITERION_USER_FLAGS, Bits(0x10001)},  // bits 16-29 without a mode
      {r, KI_FACET_CRITERION_ARC_LENGTH, Int(1)},
      {r, KI_FACET_CRITERION_FLATNESS, text},
      {r, KI_FACET_CRITERION_FLATNESS, Nat(1)},
      {r, KI_FACET_CRITERION_FLATNESS, Double(std::numeric_limits<double>::quiet_NaN())},
      {r, KI_FACET_CRITERION_ASPECT_RATIO, Float(std::numeric_limits<float>::infinity())},
      {r, KI_FACET_CRITERION_MIN_LEVEL, Int(-1)},
      {r, KI_FACET_CRITERION_MAX_LEVEL, Double(4.0)},
  };
  for (const auto &c : cases) {
    // Emptying the recorder for each row lets the count of one below speak for this call alone.
    recorder.Seen().clear();
    KtData value = c.value;
    EXPECT_EQ(KiFacetRefinementSetCriterion(c.record, c.criterion, &value), KI_STATUS_BAD_ARGUMENT) << c.criterion;
    const auto seen = recorder.With(KV_FA_MSG_SET_CRITERION);
    // This must stop the test when it fails, because the lines below index the first diagnostic.
    ASSERT_EQ(seen.size(), 1u) << c.criterion;
    EXPECT_EQ(seen[0].module, KI_MODULE_FACETER);
    EXPECT_EQ(seen[0].status, KI_STATUS_BAD_ARGUMENT);
    ASSERT_EQ(seen[0].cells.size(), 2u);
    EXPECT_EQ(seen[0].Nat(0), c.criterion);
    // The second cell repeats the record pointer exactly as it was passed, which for the first row
    // is null and for the second is the destroyed record.
    EXPECT_EQ(seen[0].cells[1].value.ptr, c.record);
  }
  // The refusals left the record as it was.
  EXPECT_EQ(Get(r, KI_FACET_CRITERION_FLATNESS).value.f64, 0.5);
  EXPECT_EQ(Get(r, KI_FACET_CRITERION_MIN_LEVEL).value.n32, 0u);
  // A refused set must not mark the record as edited either, so the flag is checked along with the
  // values.
  EXPECT_FALSE(r->flags & KV_FA_EDITED);
  EXPECT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_FLATNESS, nullptr), KI_STATUS_BAD_ARGUMENT);

  // The recorder still holds the reports of the refused sets, so it is emptied before the reads.
  // The three refused reads are an unknown criterion, a null output cell and a destroyed record,
  // and each must leave one report.
  recorder.Seen().clear();
  KtData out{};
  EXPECT_EQ(KiFacetRefinementGetCriterion(r, 11, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiFacetRefinementGetCriterion(r, KI_FACET_CRITERION_FLATNESS, nullptr), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiFacetRefinementGetCriterion(gone, KI_FACET_CRITERION_FLATNESS, &out), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(recorder.With(KV_FA_MSG_GET_CRITERION).size(), 3u);

  // Destroying null succeeds and does nothing, while destroying a record a second time is refused.
  // The refused call must not take away the use that the keeper still holds.
  EXPECT_EQ(KiFacetRefinementDestroy(nullptr), 0u);
  EXPECT_EQ(KiFacetRefinementDestroy(gone), KI_STATUS_BAD_ARGUMENT);  // twice
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(keeper), 0u);  // the last use: the sanitizer build sees it freed
}

// The count of r runs 1 when created, 2 with the surface, 3 with the surface's copy, 2 when the
// copy takes another record, 1 after the creator's destroy, and r is freed with the surface. A
// count that is off by one would show as a leak or as a read of freed memory.
TEST_F(FaceterTest, PrimitivesHoldOneUseEach) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  KtPrim surface = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(Held(surface), nullptr);  // the default, before the property is in its record
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(surface, r), 0u);
  EXPECT_EQ(Held(surface), r);
  EXPECT_EQ(r->uses, 2u);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(surface, r), 0u);  // the same again counts nothing
  EXPECT_EQ(r->uses, 2u);

  // Copying the primitive shares the record instead of duplicating it: the copy holds the same
  // pointer and adds one use.
  KtPrim copy = KiPrimitiveCopy(surface, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Held(copy), r);
  EXPECT_EQ(r->uses, 3u);

  KtFacetRefinement *other = KiFacetRefinementCreate();
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(copy, other), 0u);  // the copy lets r go
  EXPECT_EQ(r->uses, 2u);
  EXPECT_EQ(other->uses, 2u);
  // Setting null is the way to take a refinement off a primitive. It gives the use back, so other
  // falls from 2 to 1, the creator's own.
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(copy, nullptr), 0u);
  EXPECT_EQ(Held(copy), nullptr);
  EXPECT_EQ(other->uses, 1u);

  ASSERT_EQ(KiFacetRefinementDestroy(r), 0u);  // the creator's use; the surface keeps working with it
  // Reading the count after the destroy is valid only because the surface still holds a use. After
  // the surface is destroyed r must not be touched.
  EXPECT_EQ(r->uses, 1u);
  EXPECT_EQ(Held(surface), r);
  EXPECT_EQ(KiPrimitiveDestroy(surface), 0u);  // frees r
  // The copy holds no refinement by now, so destroying it leaves other with its creator's use for
  // the last line.
  EXPECT_EQ(KiPrimitiveDestroy(copy), 0u);
  EXPECT_EQ(KiFacetRefinementDestroy(other), 0u);
}

// The tree is outer with a, mesh and inner, and inner with b. Setting the refinement on outer must
// reach a directly and b through inner, so the count becomes 1 for the creator plus 2 for the
// surfaces, which is 3.
TEST_F(FaceterTest, AGroupSetsEverySurfaceOfItsTree) {
  KtPrim a = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  KtPrim b = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  KtPrim mesh = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_MESH);
  ASSERT_TRUE(a && b && mesh);
  KtPrimRef inner_members = KiPrimitiveReferenceCreate(b);
  KtPrim inner = KiPrimitiveCreateGroup(inner_members);
  ASSERT_NE(inner, nullptr);
  // Appending returns the list to go on with, so the result is assigned back each time. The
  // variable is needed later to free the list, as destroying the group does not do so.
  KtPrimRef members = KiPrimitiveReferenceCreate(a);
  members = KiPrimitiveReferenceAppend(members, KiPrimitiveReferenceCreate(mesh));
  members = KiPrimitiveReferenceAppend(members, KiPrimitiveReferenceCreate(inner));
  KtPrim outer = KiPrimitiveCreateGroup(members);
  ASSERT_NE(outer, nullptr);
  KtPrim empty = KiPrimitiveCreateGroup(nullptr);

  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(outer, r), 0u);
  EXPECT_EQ(Held(a), r);
  EXPECT_EQ(Held(b), r);  // through the inner group
  EXPECT_EQ(r->uses, 3u);  // the mesh is skipped
  ASSERT_NE(empty, nullptr);
  // An empty group is accepted although there is no surface to set. The count checked below is
  // still 3, so neither this call nor the two refusals took a use.
  EXPECT_EQ(KiPrimitiveSetFacetRefinement(empty, r), 0u);

  // Other kinds and no primitive are refused.
  EXPECT_EQ(KiPrimitiveSetFacetRefinement(mesh, r), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveSetFacetRefinement(nullptr, r), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(r->uses, 3u);

  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  // Groups share their members: the lists and the members are ours to free.
  for (KtPrim g : {outer, empty}) EXPECT_EQ(KiPrimitiveDestroy(g), 0u);
  // This list goes before the inner one. It releases a, the mesh and the inner group, while b is
  // only shared by that group and is released through inner_members in the next line.
  EXPECT_EQ(KiPrimitiveReferenceDestroy(members, 1), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(inner_members, 1), 0u);
}

TEST_F(FaceterTest, UserFlagsAddClearAndReplace) {
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  // The rows run on one record, so each starts from the result of the row before: 0, then 1, 0, 1,
  // 0, 1. Bit 30 adds the given flag and bit 31 clears it. Without a mode bit the value replaces
  // the flags, which is why a plain 0 clears them. With both bits set the flag ends up set.
  // Changing the order changes what the rows prove.
  const struct {
    KtNat32 value;
    KtNat32 flags;  // user flags after
  } cases[] = {
      {0x40000001u, 1}, {0x80000001u, 0}, {1, 1}, {0, 0}, {0xC0000001u, 1},
  };
  for (const auto &c : cases) {
    KtData v = Bits(c.value);
    EXPECT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_USER_FLAGS, &v), 0u) << std::hex << c.value;
    const KtData got = Get(r, KI_FACET_CRITERION_USER_FLAGS);
    EXPECT_EQ(got.type, KtNat32(KI_TYPE_BITFIELD));
    EXPECT_EQ(got.value.n32, c.flags) << std::hex << c.value;
    // The user flags live in the upper 16 bits of the record's flag word, above the bits for
    // criteria in use and for edits, so the shift leaves them alone.
    EXPECT_EQ(r->flags >> 16, c.flags);
  }
  EXPECT_FALSE(r->flags & KV_FA_EDITED);  // the user flags are no edit of the criteria
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
}

TEST_F(FaceterTest, CopiesAndDebugReports) {
  DiagnosticRecorder recorder;
  KtFacetRefinement *r = KiFacetRefinementCreate();
  ASSERT_NE(r, nullptr);
  // The value 1.5 differs from the default, so finding it in the copy and later in diagnostic 389
  // shows that it came from this set.
  KtData v = Double(1.5);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_SURF_DEV, &v), 0u);
  KtFacetRefinement *copy = KiFacetRefinementCopy(r);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Get(copy, KI_FACET_CRITERION_SURF_DEV).value.f64, 1.5);
  // The whole flag word is copied, the edited bit included, but the uses are not: a copy starts
  // with one use of its own and must be destroyed separately.
  EXPECT_EQ(copy->flags, r->flags);
  EXPECT_EQ(copy->uses, 1u);
  EXPECT_EQ(KiFacetRefinementCopy(nullptr), nullptr);
  EXPECT_EQ(KiFacetRefinementDebug(copy), 0u);
  // The two arrays run in parallel: diagnostic 387 carries 1 cell, 388 carries 3, 389 carries 5,
  // 390 carries 2 and 391 carries 3. Each must be reported once for a single debug call.
  const KtInt32 numbers[] = {387, 388, 389, 390, 391};
  const size_t cells[] = {1, 3, 5, 2, 3};
  for (size_t i = 0; i < 5; ++i) {
    const auto seen = recorder.With(numbers[i]);
    ASSERT_EQ(seen.size(), 1u) << numbers[i];
    EXPECT_EQ(seen[0].status, KI_STATUS_DEBUG);
    EXPECT_EQ(seen[0].cells.size(), cells[i]) << numbers[i];
  }
  EXPECT_EQ(recorder.With(389)[0].cells[0].value.f64, 1.5);
  EXPECT_EQ(recorder.With(390)[0].cells[1].value.i32, 10);
  // The five reports of the copy have to go first, or the count for the null record could not be
  // 1.
  recorder.Seen().clear();
  EXPECT_EQ(KiFacetRefinementDebug(nullptr), 0u);
  EXPECT_EQ(recorder.Seen().size(), 1u);  // 387 alone
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
  EXPECT_EQ(KiFacetRefinementDestroy(copy), 0u);
  // A destroyed record copies as null: keep one alive through a primitive.
  KtFacetRefinement *gone = KiFacetRefinementCreate();
  KtPrim keeper = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_EQ(KiPrimitiveSetFacetRefinement(keeper, gone), 0u);
  ASSERT_EQ(KiFacetRefinementDestroy(gone), 0u);
  EXPECT_EQ(KiFacetRefinementCopy(gone), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(keeper), 0u);
}

// The usable refinement of a faceting call, from the rules in order.
TEST_F(FaceterTest, TheUsableRefinement) {
  DiagnosticRecorder recorder;
  const double deg = std::numbers::pi / 180;
  KtUseableFacetRefinement u{};
  // The built-in default, view-dependent: squared flatness, halved aspect.
  ASSERT_EQ(KvGetUseableFacetRefinement(nullptr, &u), 0u);
  EXPECT_EQ(u.r.flatness, 0.25);
  EXPECT_EQ(u.r.aspect_ratio, 2.0);
  EXPECT_EQ(u.r.max_level, 10u);
  EXPECT_EQ(u.r.flags, 0x441u);

  // Flatness 0 on a fresh record: no bounding criterion is left, so the
  // angle 20 and depth 10 are supplied with warning 636.
  KtFacetRefinement *r = KiFacetRefinementCreate();
  KtData zero = Double(0);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_FLATNESS, &zero), 0u);
  // The maximum level starts at 10, so it has to be set to 0 here. Otherwise the 10 found below
  // could be the old default instead of a supplied one.
  KtData no_level = Nat(0);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MAX_LEVEL, &no_level), 0u);
  recorder.Seen().clear();
  ASSERT_EQ(KvGetUseableFacetRefinement(r, &u), 0u);
  EXPECT_EQ(u.r.flags & (KV_FA_IN_USE_FLATNESS | KV_FA_EDITED), 0u);
  EXPECT_TRUE(u.r.flags & KV_FA_IN_USE_NORM_DEV);
  // The supplied 20 degrees are stored as 1 - cos(20), which is about 0.0603.
  EXPECT_DOUBLE_EQ(u.r.norm_dev, 1 - std::cos(20 * deg));
  EXPECT_EQ(u.r.max_level, 10u);
  const auto warned = recorder.With(KV_FA_MSG_DEFAULT_SUPPLIED);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(warned[0].cells[0].value.ptr, r);
  EXPECT_TRUE(r->flags & KV_FA_EDITED);  // the source is not written
  EXPECT_EQ(Get(r, KI_FACET_CRITERION_FLATNESS).value.f64, 0.0);

  // Silhouette above flatness is dropped; a boundary factor 1 is dropped,
  // 0.5 gives the boundary tolerances; levels above 255 are cut.
  const struct {
    KtNat32 criterion;
    KtData value;
  } sets[] = {
      {KI_FACET_CRITERION_FLATNESS, Double(0.2)}, {KI_FACET_CRITERION_SIL_TOL, Double(0.3)},
      {KI_FACET_CRITERION_SURF_DEV, Double(0.1)}, {KI_FACET_CRITERION_NORMAL_DEVIATION, Double(120)},
      {KI_FACET_CRITERION_BDY_FACTOR, Double(0.5)}, {KI_FACET_CRITERION_MAX_LEVEL, Nat(300)},
      {KI_FACET_CRITERION_MIN_LEVEL, Nat(400)},
  };
  for (const auto &s : sets) {
    KtData v = s.value;
    ASSERT_EQ(KiFacetRefinementSetCriterion(r, s.criterion, &v), 0u);
  }
  ASSERT_EQ(KvGetUseableFacetRefinement(r, &u), 0u);
  EXPECT_FALSE(u.r.flags & KV_FA_IN_USE_SIL_TOL);
  EXPECT_DOUBLE_EQ(u.r.flatness, 0.04);
  EXPECT_DOUBLE_EQ(u.r.surf_dev, 0.01);
  EXPECT_DOUBLE_EQ(u.r.norm_dev, 1.0);  // 120 degrees clamped to 90
  EXPECT_DOUBLE_EQ(u.bdy_flatness, 0.04 * 0.25);
  EXPECT_DOUBLE_EQ(u.bdy_surf_dev, 0.01 * 0.25);
  EXPECT_DOUBLE_EQ(u.bdy_norm_dev, 1 - std::cos(45 * deg));
  EXPECT_EQ(u.r.max_level, 255u);
  EXPECT_EQ(u.r.min_level, 255u);
  KtData one = Double(1.0);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_BDY_FACTOR, &one), 0u);
  ASSERT_EQ(KvGetUseableFacetRefinement(r, &u), 0u);
  EXPECT_FALSE(u.r.flags & KV_FA_IN_USE_BDY_FACTOR);

  // A criterion counts only from precision tolerance 1 up (here 1e-8).
  KtData t4 = Double(1e-8);
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_TOLERANCE_4, &t4), 0u);
  KtData tiny = Double(5e-9), small = Double(2e-8);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MIN_FACET_SIZE, &tiny), 0u);
  ASSERT_EQ(KvGetUseableFacetRefinement(r, &u), 0u);
  EXPECT_FALSE(u.r.flags & KV_FA_IN_USE_MIN_FACET_SIZE);
  ASSERT_EQ(KiFacetRefinementSetCriterion(r, KI_FACET_CRITERION_MIN_FACET_SIZE, &small), 0u);
  ASSERT_EQ(KvGetUseableFacetRefinement(r, &u), 0u);
  EXPECT_TRUE(u.r.flags & KV_FA_IN_USE_MIN_FACET_SIZE);

  // View-independent mode: bit 0x1000; sil_tol alone becomes the flatness.
  KtData off{};
  off.type = KI_TYPE_BOOLEAN;
  ASSERT_EQ(KiControlSet(KI_CONTROL_FACET_VIEW_DEPENDENT, &off), 0u);
  // A new record is needed because r already has flatness and surface deviation set. With flatness
  // at 0 only the silhouette tolerance is left, and its 0.3 appears squared as the flatness 0.09.
  KtFacetRefinement *sil = KiFacetRefinementCreate();
  KtData s = Double(0.3);
  ASSERT_EQ(KiFacetRefinementSetCriterion(sil, KI_FACET_CRITERION_FLATNESS, &zero), 0u);
  ASSERT_EQ(KiFacetRefinementSetCriterion(sil, KI_FACET_CRITERION_SIL_TOL, &s), 0u);
  ASSERT_EQ(KvGetUseableFacetRefinement(sil, &u), 0u);
  EXPECT_TRUE(u.r.flags & KV_FA_VIEW_INDEPENDENT);
  EXPECT_TRUE(u.r.flags & KV_FA_IN_USE_FLATNESS);
  EXPECT_DOUBLE_EQ(u.r.flatness, 0.09);
  EXPECT_DOUBLE_EQ(u.r.norm_dev, 1 - std::cos(20 * deg));  // supplied without surface deviation
  EXPECT_EQ(KiFacetRefinementDestroy(sil), 0u);
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
}

// Tightening once (0.25, 1) as a faceting run does when its trimming
// crosses: squared forms by 1/16, angles through their cosines, levels up
// by one but never past the resolution's cap; unused criteria stay.
TEST_F(FaceterTest, TighteningAUsableRefinement) {
  const double deg = std::numbers::pi / 180;
  KtUseableFacetRefinement u{};
  // The results are compared with these starting values: the squared flatness 0.25 divided by 16
  // gives 0.015625, the level goes from 10 to 11, and the aspect ratio is not scaled.
  ASSERT_EQ(KvGetUseableFacetRefinement(nullptr, &u), 0u);  // the built-in one: 0.25, 2, level 10
  ASSERT_EQ(KvFacetRefinementScale(&u, 0.25, 1), 0u);
  EXPECT_DOUBLE_EQ(u.r.flatness, 0.25 / 16);
  EXPECT_EQ(u.r.max_level, 11u);
  EXPECT_EQ(u.r.min_level, 0u);  // not in use
  EXPECT_DOUBLE_EQ(u.r.aspect_ratio, 2.0);
  EXPECT_EQ(KvFacetRefinementScale(nullptr, 0.25, 1), KI_STATUS_BAD_ARGUMENT);

  KtFacetRefinement *r = KiFacetRefinementCreate();
  // The maximum level starts at the cap and the minimum below it, so a step of one shows both
  // outcomes: 255 stays and 3 becomes 4. Surface deviation 0.2 is held as 0.04 and becomes 0.0025,
  // and a quarter of that, 0.000625, at the boundary.
  const struct {
    KtNat32 criterion;
    KtData value;
  } sets[] = {
      {KI_FACET_CRITERION_SURF_DEV, Double(0.2)},   {KI_FACET_CRITERION_NORMAL_DEVIATION, Double(-120)},
      {KI_FACET_CRITERION_BDY_FACTOR, Double(0.5)}, {KI_FACET_CRITERION_MAX_LEVEL, Nat(255)},
      {KI_FACET_CRITERION_MIN_LEVEL, Nat(3)},
  };
  for (const auto &c : sets) {
    KtData v = c.value;
    ASSERT_EQ(KiFacetRefinementSetCriterion(r, c.criterion, &v), 0u);
  }
  ASSERT_EQ(KvGetUseableFacetRefinement(r, &u), 0u);
  EXPECT_DOUBLE_EQ(u.r.norm_dev, 1.0);  // -120 degrees counts as 90
  ASSERT_EQ(KvFacetRefinementScale(&u, 0.25, 1), 0u);
  EXPECT_DOUBLE_EQ(u.r.surf_dev, 0.04 / 16);
  EXPECT_DOUBLE_EQ(u.bdy_surf_dev, 0.04 * 0.25 / 16);
  // The angle must be recovered from its stored cosine form, scaled and converted back, so a small
  // tolerance replaces the tighter comparison. 90 degrees becomes 22.5, and the boundary's 45
  // becomes 11.25.
  EXPECT_NEAR(u.r.norm_dev, 1 - std::cos(22.5 * deg), 1e-15);
  EXPECT_NEAR(u.bdy_norm_dev, 1 - std::cos(11.25 * deg), 1e-15);
  EXPECT_EQ(u.r.max_level, 255u);  // capped, not 256
  EXPECT_EQ(u.r.min_level, 4u);
  // A factor of 1 leaves the tolerances alone and a negative step lowers the levels. The minimum
  // of 4 less 10 would be -6, which is held at 0 because levels are unsigned.
  ASSERT_EQ(KvFacetRefinementScale(&u, 1, -10), 0u);
  EXPECT_EQ(u.r.min_level, 0u);  // not below 0
  EXPECT_EQ(KiFacetRefinementDestroy(r), 0u);
}

// The six properties as the running engine declared them.
void ExpectTheSixProperties() {
  const struct {
    KtNat32 id;
    const char *name;
    KtNat32 type, count;
  } cases[] = {
      {285, "kifacet:facet_ref", KI_TYPE_GENERIC_PTR, 1}, {286, "kifacet:facets", KI_TYPE_GENERIC_PTR, 1},
      {287, "kifacet:generators", KI_TYPE_GENERIC_PTR, 1}, {288, "kifacet:nu", KI_TYPE_NAT32, 1},
      {289, "kifacet:nv", KI_TYPE_NAT32, 1},               {290, "kifacet:uv_bound", KI_TYPE_DOUBLE, 4},
  };
  for (const auto &c : cases) {
    const char *name = nullptr;
    KtNat32 type = 0, count = 0;
    ASSERT_EQ(KiPropertyEnquire(c.id, &name, &type, &count, nullptr), 0u) << c.id;
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(type, c.type) << c.id;
    EXPECT_EQ(count, c.count) << c.id;
  }
  // These two tie the named constants to the numbers in the table, near its start and at its end.
  EXPECT_EQ(KI_PROP_PRIM_FACETS, 286u);
  EXPECT_EQ(KI_PROP_PRIM_UV_BOUND, 290u);
}

TEST_F(FaceterTest, PropertiesComeOutAs285To290) { ExpectTheSixProperties(); }

// In the whole engine's install order too.
class FaceterInTheEngine : public velum_test::WholeEngineTest {};
TEST_F(FaceterInTheEngine, PropertiesComeOutAs285To290) {
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_FACETER, 0), 0u);
  ExpectTheSixProperties();
}

// A new surface reads 2, 2, null and (0, -1, 0, -1) by default and, once
// the properties are in its record, from their create values; a caller
// writing through a default cell does not change the next default.
TEST_F(FaceterTest, NewSurfacesReadTheDefaults) {
  KtPrim p = KiPrimitiveCreate(nullptr, KI_PRIM_KIND_SURFACE);
  ASSERT_NE(p, nullptr);
  // The primitive is captured by reference, because p is later pointed at the copy and the same
  // checks must then read that one. A failed ASSERT leaves only the lambda, so the remaining
  // checks still run.
  const auto check = [&p](const char *when) {
    for (KtNat32 id : {KI_PROP_PRIM_NU, KI_PROP_PRIM_NV}) {
      KtData c{};
      ASSERT_EQ(KiPrimitiveGetProperty(p, id, &c), 0u) << when;
      ASSERT_NE(c.value.ptr, nullptr);
      EXPECT_EQ(*static_cast<KtNat32 *>(c.value.ptr), 2u) << id << " " << when;
    }
    for (KtNat32 id : {KI_PROP_PRIM_FACETS, KI_PROP_PRIM_GENERATORS}) {
      KtData c{};
      ASSERT_EQ(KiPrimitiveGetProperty(p, id, &c), 0u) << when;
      EXPECT_EQ(c.type, KtNat32(KI_TYPE_GENERIC_PTR));
      EXPECT_EQ(*static_cast<void **>(c.value.ptr), nullptr) << id << " " << when;
    }
    KtData c{};
    ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PROP_PRIM_UV_BOUND, &c), 0u);
    // The cell points at the first of four doubles, which are read as one array.
    auto *box = static_cast<KtDouble *>(c.value.ptr);
    EXPECT_EQ(box[0], 0.0);
    EXPECT_EQ(box[1], -1.0);
    EXPECT_EQ(box[2], 0.0);
    EXPECT_EQ(box[3], -1.0) << when;
    box[1] = 7;  // written through: the next call must give the default again
  };
  check("default");
  // The second run proves that the 7 written by the first one did not reach the stored default.
  check("default again");
  const KtNat32 ids[] = {KI_PROP_PRIM_FACETS, KI_PROP_PRIM_GENERATORS, KI_PROP_PRIM_NU, KI_PROP_PRIM_NV,
                         KI_PROP_PRIM_UV_BOUND};
  KtContents with = KiContentsMatch(5, ids);
  ASSERT_NE(with, nullptr);
  KtPrim in_record = KiPrimitiveCopy(p, with);
  ASSERT_NE(in_record, nullptr);
  // An offset of 0 or more means that the property lies in the record. Without this check the last
  // run could read the defaults again and still pass, since both sets of values are equal.
  ASSERT_GE(KiContentsFindOffset(KiPrimitiveGetContents(in_record), KI_PROP_PRIM_UV_BOUND), 0);
  // The original goes before p is pointed at the copy, as its pointer would be lost otherwise. The
  // checks that follow also show that the copy does not depend on it.
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  p = in_record;
  check("in the record");
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
