// Meshing refinements and call-back sets: the criteria table (types,
// ranges, warning 1069), what set, unset and get read back, the debug
// texts, reference counts shared by copies and primitives, groups, the
// default of control 0x16000F, and the four default calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/geomops/geomops_private.h"
#include "ki/control.h"
#include "ki/geomops.h"
#include "ki/poly.h"
#include "support/allocation_failure.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace {

using velum_test::DiagnosticRecorder;

// Adds one static helper to the engine fixture and keeps no state of its own, so each test makes
// the records it needs and gives back its own references.
class Refinements : public velum_test::WholeEngineTest {
 protected:
  // Makes a new unit square on every call, with positions as its only given property; the tests
  // for shared refinements need separate primitives to hold them.
  static KtPrim Square() {
    const KtFloat points[4][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const KtNat32 id = KI_PROP_VERT_WORLD;
    KtData cell = kv_cell_pointer(KI_TYPE_FLOAT_PTR, points);
    return KiPrimitiveCreatePolygon(4, 1, &id, &cell);
  }
};

TEST_F(Refinements, ANewRefinementReadsBackTheDefaultsWithNothingSet) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  ASSERT_NE(r, nullptr);
  // Indexed by criterion number, so the rows must stay in the order of the criteria. The word is
  // not compared for the edge length and the call-backs, which are read as a double and a pointer.
  // The boolean at index 6 is on by default and shows it as 0x20000, not as 1.
  const struct {
    KtNat32 type, word;
  } expected[] = {{KI_TYPE_NAT32, 0}, {KI_TYPE_DOUBLE, 0}, {KI_TYPE_BOOLEAN, 0}, {KI_TYPE_ENUM, 0},
                  {KI_TYPE_GENERIC_PTR, 0}, {KI_TYPE_ENUM, 0}, {KI_TYPE_BOOLEAN, 0x20000}, {KI_TYPE_ENUM, 0}};
  for (KtNat32 c = 0; c < KI_MESHING_CRITERION_COUNT; ++c) {
    SCOPED_TRACE(c);
    KtData out = kv_cell(KI_TYPE_NULL);
    ASSERT_EQ(KiMeshingRefinementGetCriterion(r, c, &out), 0u);
    EXPECT_EQ(out.type, expected[c].type);
    if (c == KI_MESHING_CRITERION_EDGE_LENGTH) EXPECT_EQ(out.value.f64, 1.0);
    else if (c == KI_MESHING_CRITERION_CALL_BACKS) EXPECT_EQ(out.value.ptr, nullptr);
    else EXPECT_EQ(out.value.n32, expected[c].word);
    // The state has three answers: 1 for a criterion that was set, 2 for a known one that was not,
    // 0 for an unknown number or a null record.
    EXPECT_EQ(KiMeshingRefinementCriterionState(r, c), 2);
  }
  // Eight is the first number past the table's rows 0 to 7.
  EXPECT_EQ(KiMeshingRefinementCriterionState(r, 8), 0);
  EXPECT_EQ(KiMeshingRefinementCriterionState(nullptr, 0), 0);
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
}

TEST_F(Refinements, SettingACriterionChecksItsTypeAndRange) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  ASSERT_NE(r, nullptr);
  // All rows run in order on one record, and the reads after the loop depend on what the accepted
  // rows leave behind: a count of 40, a length of 1.000001e-6 and a presplit that is on. The
  // warnings column counts the edge length message alone; a bad swap mode or type is refused
  // without it.
  const struct {
    const char *what;
    KtNat32 criterion;
    KtData value;
    KtStatus status;
    size_t warnings;
  } cases[] = {
      {"count", KI_MESHING_CRITERION_POLYGON_COUNT, kv_cell_nat32(40), 0, 0},
      {"length 1e-6 is too short", KI_MESHING_CRITERION_EDGE_LENGTH, kv_cell_double(1e-6), KI_STATUS_ERROR_BAD_ARGUMENT, 1},
      {"length just above", KI_MESHING_CRITERION_EDGE_LENGTH, kv_cell_double(1.000001e-6), 0, 0},
      {"swap mode 3", KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_enum(3), KI_STATUS_ERROR_BAD_ARGUMENT, 0},
      {"swap mode as a nat32", KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_nat32(1), KI_STATUS_ERROR_BAD_ARGUMENT, 0},
      {"swap mode all", KI_MESHING_CRITERION_EDGE_SWAP, kv_cell_enum(KI_EDGE_SWAP_ALL), 0, 0},
      {"presplit", KI_MESHING_CRITERION_PRESPLIT, kv_cell_boolean(7), 0, 0},
      {"method 2", KI_MESHING_CRITERION_METHOD, kv_cell_enum(2), 0, 0},
      {"unknown criterion", 8, kv_cell_nat32(0), KI_STATUS_ERROR_BAD_ARGUMENT, 0},
  };
  DiagnosticRecorder recorder;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each row, so that a warning from an earlier one is not counted again.
    recorder.Seen().clear();
    KtData v = c.value;
    // The lower bound of the edge length is exclusive: 1e-6 itself is refused and 1.000001e-6
    // passes. An enum criterion wants an enum cell, so the value 1 sent as a nat32 fails although
    // 1 would be in range.
    EXPECT_EQ(KiMeshingRefinementSetCriterion(r, c.criterion, &v), c.status);
    const auto warned = recorder.With(kKvGoMsgEdgeLength);
    ASSERT_EQ(warned.size(), c.warnings);
    if (c.warnings) {
      // The diagnostic is only a warning while the call itself returns an error. Its first cell
      // carries the refused length.
      EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
      EXPECT_EQ(warned[0].cells.at(0).value.f64, 1e-6);
    }
    // The state is checked for accepted values only; nothing is claimed here about a criterion
    // whose new value was refused.
    if (c.status == 0) {
      EXPECT_EQ(KiMeshingRefinementCriterionState(r, c.criterion), 1);
    }
  }
  KtData out = kv_cell(KI_TYPE_NULL);
  // The 7 that went in is not kept: any reader must test a boolean for nonzero, not compare it
  // with 1 or with the number it passed.
  KiMeshingRefinementGetCriterion(r, KI_MESHING_CRITERION_PRESPLIT, &out);
  EXPECT_EQ(out.value.n32, 0x10000u) << "a boolean carries its flag bit";
  // Compared exactly, so the length must be stored as a double; a trip through a float would
  // change it.
  KiMeshingRefinementGetCriterion(r, KI_MESHING_CRITERION_EDGE_LENGTH, &out);
  EXPECT_EQ(out.value.f64, 1.000001e-6);
  // Unset keeps the value but not the state.
  ASSERT_EQ(KiMeshingRefinementUnSetCriterion(r, KI_MESHING_CRITERION_POLYGON_COUNT), 0u);
  // Since the old 40 stays readable, only the state tells whether the caller's choice is in force.
  EXPECT_EQ(KiMeshingRefinementCriterionState(r, KI_MESHING_CRITERION_POLYGON_COUNT), 2);
  KiMeshingRefinementGetCriterion(r, KI_MESHING_CRITERION_POLYGON_COUNT, &out);
  EXPECT_EQ(out.value.n32, 40u);
  EXPECT_EQ(KiMeshingRefinementSetCriterion(nullptr, 0, &out), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMeshingRefinementSetCriterion(r, 0, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
}

TEST_F(Refinements, DebugTextsNameTheSwapModeAndWhetherTheRecordLives) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  r->edge_swap = 7;  // no setter takes it: the text must still say something
  DiagnosticRecorder recorder;
  ASSERT_EQ(KiMeshingRefinementDebug(r), 0u);
  auto seen = recorder.With(kKvGoMsgRefinementDebug);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].status, KI_STATUS_DEBUG);
  // Of the eight cells, the last two are texts: the name of the swap mode and whether the record
  // lives.
  EXPECT_EQ(seen[0].cells.size(), 8u);
  EXPECT_EQ(seen[0].Text(6), "INVALID");
  EXPECT_EQ(seen[0].Text(7), "Alive");
  r->edge_swap = KI_EDGE_SWAP_NEW;
  KtMeshingCallBacks *set = KiMeshingCallBacksCreate();
  ASSERT_EQ(KiMeshingCallBacksDebug(set), 0u);
  seen = recorder.With(kKvGoMsgCallBacksDebug);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cells.size(), 7u);
  // Nothing was set on this record, yet the cell names the engine's own bridge function: a new set
  // reports its default calls, not nulls.
  EXPECT_EQ(seen[0].cells[3].value.ptr, reinterpret_cast<void *>(&KiMeshingInsertBridge));
  EXPECT_EQ(seen[0].Text(6), "Alive");
  EXPECT_EQ(KiMeshingRefinementDebug(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMeshingCallBacksDestroy(set), 0u);
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
}

TEST_F(Refinements, ReferencesKeepRecordsAliveUntilTheLastGoes) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  KtMeshingCallBacks *set = KiMeshingCallBacksCreate();
  KtData v = kv_cell_pointer(KI_TYPE_GENERIC_PTR, set);
  ASSERT_EQ(KiMeshingRefinementSetCriterion(r, KI_MESHING_CRITERION_CALL_BACKS, &v), 0u);
  // One reference belongs to the creator and one to the refinement.
  EXPECT_EQ(set->references, 2);
  KtMeshingRefinement *copy = KiMeshingRefinementCopy(r);
  ASSERT_NE(copy, nullptr);
  // A copy shares the call-back set instead of duplicating it, and takes a reference for that. Its
  // own count starts afresh at 1.
  EXPECT_EQ(copy->call_backs, set);
  EXPECT_EQ(set->references, 3);
  EXPECT_EQ(copy->references, 1);
  // Original, set, copy: the set goes with the last.
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
  EXPECT_EQ(KiMeshingCallBacksDestroy(set), 0u);
  EXPECT_EQ(set->references, 1) << "the copy still holds it";
  // The owner can give up a reference once. A second destroy is refused while another holder keeps
  // the record alive, and must not use up that holder's reference.
  EXPECT_EQ(KiMeshingCallBacksDestroy(set), KI_STATUS_ERROR_BAD_ARGUMENT) << "destroyed twice";

  // A primitive keeps its refinement after the owner destroys it.
  KtPrim square = Square();
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(square, copy), 0u);
  EXPECT_EQ(copy->references, 2);
  EXPECT_EQ(KiMeshingRefinementDestroy(copy), 0u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(square), copy);
  // The record is marked as destroyed by its owner but stays readable through the primitive. The
  // mark is what makes the second destroy below fail.
  EXPECT_EQ(copy->flags & KI_MESHING_DESTROYED, KI_MESHING_DESTROYED);
  EXPECT_EQ(KiMeshingRefinementDestroy(copy), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtPrim twin = KiPrimitiveCopy(square, nullptr);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(twin), copy);
  // One for square and one for twin. The owner's destroy took the count from 2 to 1 and the copy
  // raised it to 2 again, so the refused destroy in between took nothing.
  EXPECT_EQ(copy->references, 2);
  EXPECT_EQ(KiPrimitiveDestroy(square), 0u);
  EXPECT_EQ(copy->references, 1);
  EXPECT_EQ(KiPrimitiveSetMeshingRefinement(twin, nullptr), 0u);  // the last reference: record and set freed
  // From here on the record is gone, so only the primitive's pointer may be looked at, not the
  // fields of copy.
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(twin), nullptr);
  KiPrimitiveDestroy(twin);
}

TEST_F(Refinements, GroupsPassTheRefinementToEveryMember) {
  KtMeshingRefinement *r = KiMeshingRefinementCreate();
  KtPrim a = Square(), b = Square();
  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(a), KiPrimitiveReferenceCreate(b));
  KtPrim group = KiPrimitiveCreateGroup(list);
  ASSERT_NE(group, nullptr);
  // Setting it on the group stores the same pointer in each member, as the two reads below show.
  ASSERT_EQ(KiPrimitiveSetMeshingRefinement(group, r), 0u);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(a), r);
  EXPECT_EQ(KiPrimitiveGetMeshingRefinement(b), r);
  KtPrim empty = KiPrimitiveCreateGroup(nullptr);
  // The test accepts that a group without members may not be created at all. If it is, setting a
  // refinement on it is refused.
  if (empty) {
    EXPECT_EQ(KiPrimitiveSetMeshingRefinement(empty, r), KI_STATUS_ERROR_BAD_ARGUMENT);
  }
  EXPECT_EQ(KiPrimitiveSetMeshingRefinement(nullptr, r), KI_STATUS_ERROR_BAD_ARGUMENT);
  if (empty) KiPrimitiveDestroy(empty);
  // The members go first; the owner's reference must still be there for the destroy that follows.
  KiPrimitiveDestroy(group);
  EXPECT_EQ(KiMeshingRefinementDestroy(r), 0u);
}

TEST_F(Refinements, TheDefaultRefinementControlHoldsAReference) {
  KtMeshingRefinement *base = KiMeshingRefinementCreate();
  KtData pointer = kv_cell_pointer(KI_TYPE_GENERIC_PTR, base);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, &pointer), 0u);
  EXPECT_EQ(base->references, 2);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, &pointer), 0u);
  EXPECT_EQ(base->references, 2) << "the same one again changes nothing";
  KtData read = kv_cell(KI_TYPE_NULL);
  ASSERT_EQ(KiControlGet(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, &read), 0u);
  EXPECT_EQ(read.value.ptr, base);
  EXPECT_EQ(KiMeshingRefinementDestroy(base), 0u);
  // Reading the count is allowed only because the control still holds the last reference.
  EXPECT_EQ(base->references, 1) << "alive while the control holds it";
  // A null pointer empties the control and gives up that last reference, so base must not be read
  // any more. It also keeps this test's record from staying on as the default.
  KtData null = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
  ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, &null), 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_GEOMOPS_MESHING_REFINEMENT, &read), 0u);
  EXPECT_EQ(read.value.ptr, nullptr);
}

TEST_F(Refinements, CallBackSetsStoreCallsAndAnswerTheirState) {
  KtMeshingCallBacks *set = KiMeshingCallBacksCreate();
  ASSERT_NE(set, nullptr);
  for (KtNat32 id = KI_MESHING_CALL_INSERT_BRIDGE; id <= KI_MESHING_CALL_TRI_PROPERTIES; ++id)
    EXPECT_EQ(KiMeshingCallBacksCallState(set, id), 2);
  // Null is a value that can be stored: the state turns to 1, which keeps a call deliberately set
  // to nothing apart from one that was not set.
  EXPECT_EQ(KiMeshingCallBacksSetCall(set, KI_MESHING_CALL_EDGE_SWAP, nullptr), 0u);
  EXPECT_EQ(KiMeshingCallBacksCallState(set, KI_MESHING_CALL_EDGE_SWAP), 1);
  // Starts as some function's address, so the null read back proves that the getter wrote it. The
  // function is not called through f.
  KtFunc f = reinterpret_cast<KtFunc>(&KiTriStripGetFlags);
  EXPECT_EQ(KiMeshingCallBacksGetCall(set, KI_MESHING_CALL_EDGE_SWAP, &f), 0u);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(KiMeshingCallBacksSetCall(set, 0x160005, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiMeshingCallBacksCallState(set, 0x160005), 0);
  EXPECT_EQ(KiMeshingCallBacksGetCall(set, KI_MESHING_CALL_EDGE_SWAP, nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
  KtMeshingCallBacks *copy = KiMeshingCallBacksCopy(set);
  // The copy takes over which calls were set. Only the edge swap was, and its mark is bit 2, so
  // the flags are 4; the reference count is not copied but starts at 1.
  EXPECT_EQ(copy->flags, 1u << 2);
  EXPECT_EQ(copy->references, 1);
  EXPECT_EQ(KiMeshingCallBacksDestroy(copy), 0u);
  EXPECT_EQ(KiMeshingCallBacksDestroy(set), 0u);
  EXPECT_EQ(KiMeshingCallBacksDestroy(nullptr), KI_STATUS_ERROR_BAD_ARGUMENT);
}

// The four default calls on a mesh of a square and a triangle: a bridge cuts
// the square in two, a split puts a corner at the fraction, a swap flips the
// diagonal; each ring starts where the call says (a ring is kept by its last
// corner), and the primitive's polygon ring keeps every polygon.
TEST_F(Refinements, TheDefaultCallsCutSplitAndSwap) {
  // Corners 0 to 3 are the square, and the triangle 1, 4, 2 shares its edge from 1 to 2. The
  // counts cut the seven indices into four and three.
  const KtFloat points[5][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}};
  const KtNat32 id = KI_PROP_VERT_WORLD, counts[2] = {4, 3}, indices[7] = {0, 1, 2, 3, 1, 4, 2};
  KtData world = kv_cell_pointer(KI_TYPE_FLOAT_PTR, points);
  KtPrim square = KiPrimitiveCreateMesh(2, nullptr, counts, indices, 1, &id, &world);
  ASSERT_NE(square, nullptr);
  KtData cell = kv_cell(KI_TYPE_NULL);
  ASSERT_EQ(KiPrimitiveGetProperty(square, KI_PROP_PRIM_POLYS, &cell), 0u);
  // Counts by going once round. The body runs before the test because the walk starts and ends at
  // the same corner.
  auto size = [](KtVref ring) {
    int n = 0;
    KtVref r = ring;
    do ++n, r = r->next;
    while (r != ring);
    return n;
  };
  // Byte offsets into a polygon, read once and used by the helpers below through all the calls.
  // They are right only as long as the mesh keeps this layout.
  const KtInt32 corners = KiContentsFindOffset(KiPrimitiveGetContents(square), KI_PROP_POLY_VREFS);
  const KtInt32 link = KiContentsFindOffset(KiPrimitiveGetContents(square), KI_PROP_POLY_NEXT);
  // Reads the polygon's stored corner anew each time, since every operation below may change which
  // corner it names.
  auto ring_of = [&](KtPoly p) {
    KtVref v;
    std::memcpy(&v, reinterpret_cast<char *>(p) + corners, sizeof v);
    return v->next;  // the first corner
  };
  auto next_of = [&](KtPoly p) {
    KtPoly n;
    std::memcpy(&n, reinterpret_cast<char *>(p) + link, sizeof n);
    return n;
  };
  // Collects the ring from the primitive's own first polygon on each call. The limit of eight ends
  // the walk if a broken link never leads back to the start.
  auto polygons = [&]() {
    std::vector<KtPoly> ring;
    KtPoly q = *static_cast<KtPoly *>(cell.value.ptr);
    do ring.push_back(q), q = next_of(q);
    while (q != *static_cast<KtPoly *>(cell.value.ptr) && ring.size() < 8);
    return ring;
  };
  KtPoly poly = polygons()[0], triangle = polygons()[1];
  if (size(ring_of(poly)) == 3) std::swap(poly, triangle);
  ASSERT_EQ(size(ring_of(poly)), 4);
  // Two steps apart in a ring of four, a and c are opposite corners, so the bridge between them
  // leaves two triangles.
  KtVref a = ring_of(poly), c = a->next->next;
  // Vertices are noted, not corners: the cut turns four corners into six, so A and C each appear
  // in both triangles while the vertices stay the same.
  KtVert va = a->vertex, vb = a->next->vertex, vc = c->vertex, vd = c->next->vertex;
  KtPoly other = KiMeshingInsertBridge(square, poly, a, c);
  ASSERT_NE(other, nullptr);
  // The new polygon is linked directly behind the one it was cut from, ahead of the triangle.
  EXPECT_EQ(polygons(), (std::vector<KtPoly>{poly, other, triangle}));
  EXPECT_EQ(size(ring_of(poly)), 3);
  EXPECT_EQ(size(ring_of(other)), 3);
  // The old polygon keeps (A, C, D) and the new one gets (C, A, B). Both start on the bridge and
  // run along it in opposite directions.
  EXPECT_EQ(ring_of(poly)->vertex, va);
  EXPECT_EQ(ring_of(poly)->next->vertex, vc);
  EXPECT_EQ(ring_of(poly)->next->next->vertex, vd);
  EXPECT_EQ(ring_of(other)->vertex, vc);
  EXPECT_EQ(ring_of(other)->next->vertex, va);
  EXPECT_EQ(ring_of(other)->next->next->vertex, vb);
  // (A, C, D) and (C, A, B) share A-C: the swap makes (D, B, C) and (B, D, A).
  ASSERT_EQ(KiMeshingEdgeSwap(square, poly, ring_of(poly), other, ring_of(other)), 0u);
  EXPECT_EQ(polygons(), (std::vector<KtPoly>{poly, other, triangle}));
  // Again both rings begin on the common edge, now D to B here and B to D in the other. The split
  // below relies on this.
  EXPECT_EQ(ring_of(poly)->vertex, vd);
  EXPECT_EQ(ring_of(poly)->next->vertex, vb);
  EXPECT_EQ(ring_of(poly)->next->next->vertex, vc);
  EXPECT_EQ(ring_of(other)->vertex, vb);
  EXPECT_EQ(ring_of(other)->next->vertex, vd);
  EXPECT_EQ(ring_of(other)->next->next->vertex, va);
  EXPECT_EQ(KiMeshingEdgeSwap(square, poly, ring_of(poly), poly, ring_of(poly)), KI_STATUS_ERROR_BAD_ARGUMENT)
      << "not two triangles on one edge";
  // Split D-B at a quarter: the new corner lies between them.
  KtVert made = KiMeshingEdgeSplit(square, poly, ring_of(poly), other, ring_of(other)->next, 0.25);
  ASSERT_NE(made, nullptr);
  // The new vertex becomes a corner of both polygons, so each grows from three to four.
  EXPECT_EQ(size(ring_of(poly)), 4);
  EXPECT_EQ(size(ring_of(other)), 4);
  KtData p = kv_cell(KI_TYPE_NULL), d = kv_cell(KI_TYPE_NULL), b = kv_cell(KI_TYPE_NULL);
  KiVertexGetProperty(square, made, KI_PROP_VERT_WORLD, &p);
  KiVertexGetProperty(square, vd, KI_PROP_VERT_WORLD, &d);
  KiVertexGetProperty(square, vb, KI_PROP_VERT_WORLD, &b);
  for (int i = 0; i < 3; ++i) {
    const KtFloat *pp = static_cast<KtFloat *>(p.value.ptr), *dd = static_cast<KtFloat *>(d.value.ptr),
                  *bb = static_cast<KtFloat *>(b.value.ptr);
    // With D at (0, 1, 0) and B at (1, 0, 0), a quarter of the way gives (0.25, 0.75, 0).
    EXPECT_NEAR(pp[i], 0.75 * dd[i] + 0.25 * bb[i], 1e-6);
  }
  EXPECT_EQ(KiMeshingEdgeSplit(square, poly, ring_of(poly), nullptr, nullptr, 0.99995), nullptr) << "t past 0.9999";
  // The polygon has four corners by now, and the default call still answers 0.
  EXPECT_EQ(KiMeshingTriProperties(square, poly), 0u);
  KiPrimitiveDestroy(square);
}

// Out of memory anywhere in a bridge, the polygon keeps all its corners
// in their order and no second polygon is left behind.
TEST_F(Refinements, ABridgeThatFailsLeavesThePolygonWhole) {
  const KtFloat points[5][3] = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}};
  const KtNat32 id = KI_PROP_VERT_WORLD, five = 5, indices[5] = {0, 1, 2, 3, 4};
  const size_t points_found = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    KtData world = kv_cell_pointer(KI_TYPE_FLOAT_PTR, points);
    // Built anew for each run, because a bridge that succeeds changes the mesh. It is made outside
    // Armed, as its own creation is asserted to work.
    KtPrim mesh = KiPrimitiveCreateMesh(1, nullptr, &five, indices, 1, &id, &world);
    ASSERT_NE(mesh, nullptr);
    KtData cell = kv_cell(KI_TYPE_NULL);
    ASSERT_EQ(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_POLYS, &cell), 0u);
    KtPoly poly = *static_cast<KtPoly *>(cell.value.ptr);
    const KtInt32 corners = KiContentsFindOffset(KiPrimitiveGetContents(mesh), KI_PROP_POLY_VREFS);
    // Starts at the stored corner, which is the last one. That does no harm, as the rings before
    // and after are read in the same way. The limit of ten ends the walk if the ring no longer
    // closes.
    auto ring = [&] {
      KtVref v;
      std::memcpy(&v, reinterpret_cast<char *>(poly) + corners, sizeof v);
      std::vector<KtVert> out;
      KtVref r = v;
      do out.push_back(r->vertex), r = r->next;
      while (r != v && out.size() < 10);
      return out;
    };
    const std::vector<KtVert> before = ring();
    KtPoly made = nullptr;
    run.Armed([&] {
      KtVref a;
      // The stored corner is vertex 4 and two steps on is vertex 1, so a successful cut leaves (4,
      // 1, 2, 3) here and gives (1, 4, 0) to the new polygon.
      std::memcpy(&a, reinterpret_cast<char *>(poly) + corners, sizeof a);
      made = KiMeshingInsertBridge(mesh, poly, a, a->next->next);
      // A null result is the only sign of failure the bridge gives, so it is turned into a status
      // for the sweep.
      return made ? KI_STATUS_OK : KI_STATUS_FATAL_NO_MEMORY;
    });
    if (!made) {
      // Compares vertices in order, so a corner that was lost, repeated or moved shows up, not
      // just a changed count.
      EXPECT_EQ(ring(), before);
      KtData count = kv_cell(KI_TYPE_NULL);
      ASSERT_EQ(KiPrimitiveGetProperty(mesh, KI_PROP_PRIM_NPOLYS, &count), 0u);
      // The count of the mesh must agree too: a second polygon left half made would raise it to 2.
      EXPECT_EQ(*static_cast<KtNat32 *>(count.value.ptr), 1u);
    } else {
      EXPECT_EQ(ring().size(), 4u);  // a, the copy of c and c's two successors
    }
    KiPrimitiveDestroy(mesh);
  });
  // Makes sure that the sweep met several allocations; with none to fail, the checks above would
  // prove nothing.
  EXPECT_GT(points_found, 2u);
}

}  // namespace
