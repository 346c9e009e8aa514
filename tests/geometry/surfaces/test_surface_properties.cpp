// Surface primitives and their properties: the declared ids and names,
// creation values and defaults, the flags' get and set, copy and destroy of
// the class data and the discontinuity arrays, the refusal of crafted
// discontinuities, and the debug reports (flags, arrays, class).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"
#include "support/diagnostics_support.h"
#include "surfaces_fixture.h"

namespace velum_test {
namespace {

// Writes properties of surface primitives, face edges and face loops and reads them back, either
// in place through kv_sf_prim_value or through a KtData cell. The first group works on bare
// primitives and follows their flags, class data and discontinuity arrays through copy, refusal
// and destroy, with a recorder catching the debug reports. The second group hangs a loop of three
// face edges on one primitive, whose surface contents appear only with the first property set.
// Primitives are destroyed before the classes they refer to.
class SurfacePropertyTest : public SurfacesTest {};

TEST_F(SurfacePropertyTest, PropertiesAreDeclaredUnderTheirIds) {
  // Three ids, 298, 532 and 1040, share the name kisurf:topo-data, so a name does not identify a
  // property; only the id does.
  struct Row {
    KtNat32 id;
    const char *name;
    KtNat32 type, count;
  } rows[] = {
      {273, "kisurf:face_loop", KI_TYPE_GENERIC_PTR, 1}, {274, "kisurf:num_u_disc", KI_TYPE_NAT32, 1},
      {275, "kisurf:num_v_disc", KI_TYPE_NAT32, 1},      {276, "kisurf:surf_bound", KI_TYPE_FLOAT, 6},
      {277, "kisurf:class", KI_TYPE_GENERIC_PTR, 1},     {278, "kisurf:data", KI_TYPE_GENERIC_PTR, 1},
      {279, "kisurf:flags", KI_TYPE_BITFIELD, 1},        {280, "kisurf:surf_uv_bound", KI_TYPE_DOUBLE, 4},
      {281, "kisurf:u_disc", KI_TYPE_DOUBLE_PTR, 1},     {282, "kisurf:u_period", KI_TYPE_DOUBLE, 1},
      {283, "kisurf:v_disc", KI_TYPE_DOUBLE_PTR, 1},     {284, "kisurf:v_period", KI_TYPE_DOUBLE, 1},
      {298, "kisurf:topo-data", KI_TYPE_GENERIC_PTR, 1}, {532, "kisurf:topo-data", KI_TYPE_GENERIC_PTR, 1},
      {1040, "kisurf:topo-data", KI_TYPE_GENERIC_PTR, 1},
  };
  for (const Row &r : rows) {
    const char *name = nullptr;
    KtNat32 type = 0, count = 0;
    ASSERT_EQ(KiPropertyEnquire(r.id, &name, &type, &count, nullptr), 0u) << r.id;
    EXPECT_STREQ(name, r.name);
    EXPECT_EQ(type, r.type) << r.id;
    EXPECT_EQ(count, r.count) << r.id;
  }
}

TEST_F(SurfacePropertyTest, ANewSurfaceStartsEmptyAndHoldsItsClassAndData) {
  // The status word is seeded with another value, so the check below proves that the refusal wrote
  // it.
  SetStatusWord(0x55);
  EXPECT_EQ(KiPrimitiveCreateSurface(nullptr, nullptr), nullptr);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  ShapeData *shape = NewShape(ShapeKind::kPlane, {});
  KtPrim p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), shape);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KI_PRIM_KIND(KiPrimitiveGetFlags(p)), KI_PRIM_KIND_SURFACE);
  EXPECT_EQ(*kv_sf_prim_value<KtSurfaceClass *>(p, KI_PROP_PRIM_SURF_CLASS), classes.Full(ShapeKind::kPlane));
  EXPECT_EQ(*kv_sf_prim_value<void *>(p, KI_PROP_PRIM_SURF_DATA), shape);
  const KtFloat *bounds = kv_sf_prim_value<KtFloat>(p, KI_PROP_PRIM_SURF_BOUND);
  const KtDouble *box = kv_sf_prim_value<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  ASSERT_TRUE(bounds && box);
  // Each minimum 0 lies above its maximum -1, which marks the bound as empty; the uv box starts
  // out the same way.
  EXPECT_EQ(std::vector<float>(bounds, bounds + 6), (std::vector<float>{0, -1, 0, -1, 0, -1}));
  EXPECT_EQ(std::vector<double>(box, box + 4), (std::vector<double>{0, -1, 0, -1}));
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, ~0u), 0u);
  // Creating the primitive takes over the caller's single use and adds none, so one destroy is
  // enough to release the shape.
  EXPECT_EQ(shape->uses, 1);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);  // the class's destroy frees the data
}

TEST_F(SurfacePropertyTest, FlagsAreSetUnderTheirMask) {
  KtPrim p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {}));
  // The mask selects the bits to clear, and the values are then or-ed in whole, even outside the
  // mask. In the third case 0x11 keeps its bits under mask 0x2 and gains all of 0x6, which gives
  // 0x17 and not 0x13.
  struct Case {
    KtBitfield start, values, mask, result;
  } cases[] = {{0x411, 0x400, 0x400, 0x411}, {0x411, 0, 0x400, 0x11}, {0x11, 0x6, 0x2, 0x17}, {0x3019, 0, ~0u, 0}};
  for (const Case &c : cases) {
    // A full mask replaces whatever the previous case left, so the cases do not depend on each
    // other.
    ASSERT_EQ(KiPrimitiveSetSurfaceFlags(p, c.start, ~0u), 0u);
    EXPECT_EQ(KiPrimitiveSetSurfaceFlags(p, c.values, c.mask), 0u);
    EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, ~0u), c.result) << std::hex << c.start << " " << c.values;
  }
  KiPrimitiveSetSurfaceFlags(p, 0x3019, ~0u);
  // The field comes back in place, 0x3000, and is not shifted down; the debug report below shows
  // the same field as 3.
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_FACET_MODE), 0x3000u);
  KtPrim group = KiPrimitiveCreate(KiContentsGetDefault(), KI_PRIM_KIND_GROUP);
  // A result of 0 can mean no flags or a refusal, and only the status word tells them apart, so it
  // is cleared first.
  SetStatusWord(0);
  EXPECT_EQ(KiPrimitiveGetSurfaceFlags(group, ~0u), 0u);
  EXPECT_EQ(StatusWord(), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiPrimitiveSetSurfaceFlags(group, 1, 1), KI_STATUS_ERROR_BAD_ARGUMENT);
  KiPrimitiveDestroy(group);
  KiPrimitiveDestroy(p);
}

// Fills the u discontinuities from a heap array that belongs to the primitive once it is adopted,
// so nothing is freed here. The array must come from KiAllocate. The function returns void because
// a fatal gtest assertion needs that, and such a failure leaves only this helper, not the calling
// test.
void SetDiscs(KtPrim p, std::vector<double> values) {
  auto *array = static_cast<KtDouble *>(KiAllocate(values.size() * sizeof(KtDouble)));
  std::copy(values.begin(), values.end(), array);
  ASSERT_EQ(kv_sf_adopt_discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, KtNat32(values.size()), array),
            0u);
}

// A copy owns its own array and shares the use-counted data.
TEST_F(SurfacePropertyTest, CopiesOwnTheirDiscontinuitiesAndShareCountedData) {
  ShapeData *shape = NewShape(ShapeKind::kPlane, {});
  KtPrim p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), shape);
  SetDiscs(p, {0.25, 0.75});
  KtPrim q = KiPrimitiveCopy(p, nullptr);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(shape->uses, 2) << "the class's copy slot";
  // kv_sf_prim_value returns the place where the value is stored, so one more dereference gives
  // the address of the array itself.
  KtDouble *const mine = *kv_sf_prim_value<KtDouble *>(p, KI_PROP_PRIM_SURF_U_DISC);
  KtDouble *const theirs = *kv_sf_prim_value<KtDouble *>(q, KI_PROP_PRIM_SURF_U_DISC);
  EXPECT_NE(mine, theirs);
  // The source goes first on purpose: the copy's array is read afterwards, and the use count must
  // drop from 2 to 1 without freeing the shape.
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
  EXPECT_EQ(shape->uses, 1);
  ASSERT_EQ(*kv_sf_prim_value<KtNat32>(q, KI_PROP_PRIM_SURF_NUM_U_DISC), 2u);
  EXPECT_EQ(theirs[0], 0.25);
  EXPECT_EQ(theirs[1], 0.75);
  EXPECT_EQ(KiPrimitiveDestroy(q), 0u);
}

// A class without a copy slot: the copy is refused with the warning
// rather than sharing data two destroys would free; a class without a
// destroy slot leaves its data with the warning.
KtStatus NoPoint(void *, const KtDouble *, KtDouble *) { return 0; }
TEST_F(SurfacePropertyTest, MissingCopyAndDestroySlotsWarn) {
  KtSurfaceClass *c = KiSurfaceClassCreate();
  KiSurfaceClassSetCallBack(c, KI_SURF_SLOT_POINT, reinterpret_cast<KtFunc>(&NoPoint));
  // A local variable serves as class data, so any attempt to free it would be an error; it must
  // still hold 7 after the primitive is gone.
  int data = 7;
  KtPrim p = KiPrimitiveCreateSurface(c, &data);
  EXPECT_EQ(KiPrimitiveCopy(p, nullptr), nullptr);
  EXPECT_EQ(*kv_sf_prim_value<void *>(p, KI_PROP_PRIM_SURF_DATA), &data) << "the source keeps its data";
  // Only the warning's bits are compared, so other bits in the returned status do not matter.
  EXPECT_EQ(KiPrimitiveDestroy(p) & KI_STATUS_SURF_NO_CALL_BACK, KI_STATUS_SURF_NO_CALL_BACK);
  EXPECT_EQ(data, 7);
  KiSurfaceClassDestroy(c);
}

// Crafted discontinuities are refused whole: nothing is adopted.
TEST_F(SurfacePropertyTest, CraftedDiscontinuitiesAreRefused) {
  KtPrim p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {}));
  SetDiscs(p, {0.5});
  const double inf = std::numeric_limits<double>::infinity();
  // The first row hides its NaN behind a valid value, so checking the first element alone would
  // not do. The last two rows claim a count but pass no array.
  struct Case {
    KtNat32 count;
    std::vector<double> values;
  } cases[] = {{2, {0.1, NAN}}, {1, {inf}}, {0x10000u, {}}, {3, {}}};
  for (const Case &c : cases) {
    KtDouble *array = c.values.empty() ? nullptr : static_cast<KtDouble *>(KiAllocate(c.values.size() * sizeof(KtDouble)));
    // For an empty list the range is empty, so nothing is written through the null destination.
    std::copy(c.values.begin(), c.values.end(), array);
    EXPECT_EQ(kv_sf_adopt_discs(p, KI_PROP_PRIM_SURF_NUM_U_DISC, KI_PROP_PRIM_SURF_U_DISC, c.count, array), 2u);
    // After a refusal the array still belongs to the caller, the opposite of SetDiscs, where
    // adoption succeeded.
    KiDeallocate(array);
    // Count and array must survive together; a new count beside the old one-element array would
    // make later reads run past its end.
    EXPECT_EQ(*kv_sf_prim_value<KtNat32>(p, KI_PROP_PRIM_SURF_NUM_U_DISC), 1u);
    EXPECT_EQ((*kv_sf_prim_value<KtDouble *>(p, KI_PROP_PRIM_SURF_U_DISC))[0], 0.5);
  }
  KiPrimitiveDestroy(p);
}

// Keeps the reports with one number in order of arrival and joins their text and value. The flag
// texts bring their own colon, as in "Facet-Mode:3", while the slot texts have none, as in
// "bound0".
std::vector<std::string> Labels(const std::vector<Diagnostic> &seen, KtInt32 number) {
  std::vector<std::string> out;
  for (const Diagnostic &d : seen)
    if (d.number == number) out.push_back(d.Text(0) + std::to_string(d.Nat(1)));
  return out;
}

TEST_F(SurfacePropertyTest, DebugReportsFollowTheirTables) {
  DiagnosticRecorder recorder;
  KtPrim p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), NewShape(ShapeKind::kPlane, {}));
  KiPrimitiveSetSurfaceFlags(p, 0x3019, ~0u);
  // The list of seen reports is shared, so it is emptied after the set-up and holds only what the
  // two debug calls add.
  DiagnosticRecorder::Seen().clear();
  kv_sf_debug_flags(p, nullptr);
  kv_sf_debug_class(p, nullptr);
  // A reference, so it follows the later clears and new reports; slots below is a copy and stays
  // as it was.
  const auto &seen = DiagnosticRecorder::Seen();
  // 0x3019 is 0x3000 + 0x10 + 0x8 + 0x1: three single bits that each report 1, and the two-bit
  // facet mode that reports 3. Clear flags get no line of their own.
  EXPECT_EQ(Labels(seen, 409), (std::vector<std::string>{"U-Min Pole:1", "V-Min Pole:1", "U-Closed:1", "Facet-Mode:3"}));
  const auto slots = Labels(seen, 403);
  // One report for each slot number from 0 to 10, in slot order. Destroy and normal both show
  // 3567, so the value is a fixed mark and not the function's address.
  ASSERT_EQ(slots.size(), 11u);
  EXPECT_EQ(slots[0], "destroy" + std::to_string(3567));
  EXPECT_EQ(slots[2], "normal" + std::to_string(3567));
  EXPECT_EQ(slots[5], "bound0");
  EXPECT_EQ(slots[10], "debug0");
  KiPrimitiveSetSurfaceFlags(p, 0, ~0u);
  DiagnosticRecorder::Seen().clear();
  kv_sf_debug_flags(p, nullptr);
  // With no flag set a single summary line is reported instead of nothing.
  EXPECT_EQ(Labels(seen, 409), (std::vector<std::string>{"All-Flags:0"}));
  KiPrimitiveDestroy(p);

  DiagnosticRecorder::Seen().clear();
  // Seven values show both row forms: after the header with the length, two full rows of three
  // cover indices 0-2 and 3-5, and the last value gets a row of its own, 6-6.
  const double seven[7] = {0, 1, 2, 3, 4, 5, 6};
  KvDebugDoubleArray("U-Discs", 7, seven);
  std::vector<std::string> reports;
  // The header, number 405, has a text as its first argument where the rows have an index, so the
  // number decides which accessor is used.
  for (const Diagnostic &d : seen)
    if (d.module == 14)
      reports.push_back(std::to_string(d.number) + ":" + (d.number == 405 ? d.Text(0) : std::to_string(d.Nat(0))) +
                        "-" + std::to_string(d.Nat(1)));
  EXPECT_EQ(reports, (std::vector<std::string>{"405:U-Discs-7", "408:0-2", "408:3-5", "406:6-6"}));
  for (const Diagnostic &d : seen) EXPECT_EQ(d.status, KI_STATUS_DEBUG);
}


// ---- face-edge and face-loop surface properties ----

KtStatus PropSegmentUv(void *, KtDouble t, KtDouble uv[2]) {
  // Maps t to the point (t, 0) and ignores its data argument, so the face edges can be created
  // with null.
  uv[0] = t, uv[1] = 0;
  return 0;
}

// Gives each test a plane primitive with one loop of three face edges. The edges all use the same
// segment and do not form a closed outline; the tests need them only as separate holders of
// property values.
class FacePropertyTest : public SurfacesTest {
 protected:
  void SetUp() override {
    SurfacesTest::SetUp();
    curves = KiSurfaceCurveClassCreate();
    ASSERT_EQ(KiSurfaceCurveClassSetName(curves, "test:prop-segment"), 0u);
    KiSurfaceCurveClassSetCallBack(curves, KI_SURF_CURVE_SLOT_UV_POINT, reinterpret_cast<KtFunc>(PropSegmentUv));
    // Created without class data, since these tests store and read properties but do not evaluate
    // the surface.
    p = KiPrimitiveCreateSurface(classes.Full(ShapeKind::kPlane), nullptr);
    for (int i = 0; i < 3; ++i) {
      edges[i] = KiFaceEdgeCreate(curves, nullptr, 0, 1, 0, 1, 0, nullptr);
      // The loop pointer starts null and is passed by address, so the first call can fill it in
      // and the next two add to the same loop.
      ASSERT_EQ(KiFaceLoopAddFaceEdge(&loop, edges[i]), 0u);
    }
    ASSERT_EQ(KiPrimitiveAddFaceLoop(p, loop), 0u);
  }
  void TearDown() override {
    // The primitive goes before the curve class because its face edges were created with that
    // class; the base fixture comes last.
    KiPrimitiveDestroy(p);
    KiSurfaceCurveClassDestroy(curves);
    SurfacesTest::TearDown();
  }
  // The getter puts a pointer to the stored value into the cell. If it leaves the cell alone the
  // result is -99, which cannot be confused with the create value -1.0 or the default 0.0.
  double ArcLength(KtFaceEdge *f) {
    KtData cell{};
    EXPECT_EQ(KiFaceEdgeGetSurfProperty(p, f, KI_SPROP_FACE_EDGE_ARC_LENGTH, &cell), 0u);
    return cell.value.ptr ? *static_cast<KtDouble *>(cell.value.ptr) : -99;
  }
  KtSurfaceCurveClass *curves = nullptr;
  KtPrim p = nullptr;
  KtFaceLoop *loop = nullptr;
  KtFaceEdge *edges[3] = {};
};

TEST_F(FacePropertyTest, TheSixAreDeclaredUnderTheirIdsAndNames) {
  const struct {
    KtNat32 id;
    const char *name;
    KtNat32 type, count;
  } rows[] = {{257, "kisurf:face_edge_bounds", KI_TYPE_FLOAT, 6},  {258, "kisurf:face_edge_arc_length", KI_TYPE_DOUBLE, 1},
              {259, "kisurf:face_edge_curve_segs", KI_TYPE_GENERIC_PTR, 1},
              {260, "kisurf:face_edge_conn_pts", KI_TYPE_GENERIC_PTR, 1},
              {513, "kisurf:face_loop_bounds", KI_TYPE_FLOAT, 6},
              {514, "kisurf:face_loop_curve_segs", KI_TYPE_GENERIC_PTR, 1}};
  for (const auto &r : rows) {
    const char *name = nullptr;
    KtNat32 type = 0, count = 0;
    ASSERT_EQ(KiSurfPropertyEnquire(r.id, &name, &type, &count, nullptr), 0u) << r.id;
    // rfind from position 0 tests for a prefix, so the declared name may continue after the
    // expected text.
    EXPECT_EQ(std::string(name).rfind(r.name, 0), 0u) << name;
    EXPECT_EQ(type, r.type) << r.id;
    EXPECT_EQ(count, r.count) << r.id;
  }
}

// Without contents nothing is read; the first set gives the primitive
// contents with that property, whose fresh values are the create values
// (-1 unmeasured) while an entity without the record reads the default.
TEST_F(FacePropertyTest, ValuesComeFromCreateOnceTheContentsHoldThem) {
  ASSERT_EQ(KiPrimitiveGetSurfContents(p), nullptr);
  KtData untouched{KI_TYPE_NAT32, 0, {}};
  // A recognisable value in the cell: the read reports success although it delivers nothing, so
  // only an unchanged 77 shows that the cell was not touched.
  untouched.value.n32 = 77;
  EXPECT_EQ(KiFaceLoopGetSurfProperty(p, loop, KI_SPROP_FACE_LOOP_BOUNDS, &untouched), 0u);
  EXPECT_EQ(untouched.value.n32, 77u) << "no contents: the cell stays";
  // A null primitive is no error here: the call does nothing and returns 0.
  EXPECT_EQ(KiFaceEdgeSetSurfProperty(nullptr, edges[0], KI_SPROP_FACE_EDGE_ARC_LENGTH, &untouched), 0u);

  KtDouble length = 2.5;
  KtData value{KI_TYPE_DOUBLE_PTR, 0, {}};
  value.value.ptr = &length;
  ASSERT_EQ(KiFaceEdgeSetSurfProperty(p, edges[1], KI_SPROP_FACE_EDGE_ARC_LENGTH, &value), 0u);
  ASSERT_NE(KiPrimitiveGetSurfContents(p), nullptr);
  EXPECT_EQ(ArcLength(edges[1]), 2.5);
  EXPECT_EQ(ArcLength(edges[0]), -1.0) << "a fresh record holds the create value";
  // Nothing has set the bounds so far, yet the read delivers a pointer to six floats, with each
  // minimum 0 above its maximum -1.
  KtData bound{};
  ASSERT_EQ(KiFaceEdgeGetSurfProperty(p, edges[0], KI_SPROP_FACE_EDGE_BOUNDS, &bound), 0u);
  ASSERT_NE(bound.value.ptr, nullptr);
  const auto *b = static_cast<const KtFloat *>(bound.value.ptr);
  EXPECT_EQ(std::vector<float>(b, b + 6), (std::vector<float>{0, -1, 0, -1, 0, -1})) << "the empty bound";
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(p, edges[1], KI_SPROP_FACE_EDGE_ARC_LENGTH), 0u);
  EXPECT_EQ(ArcLength(edges[1]), -1.0) << "reset runs create again";
  // Edge 2 gets 2.5 first, so its -1.0 after the next call can only come from the reset.
  ASSERT_EQ(KiFaceEdgeSetSurfProperty(p, edges[2], KI_SPROP_FACE_EDGE_ARC_LENGTH, &value), 0u);
  // A null face edge stands for all face edges of the primitive.
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(p, nullptr, KI_SPROP_FACE_EDGE_ARC_LENGTH), 0u);
  EXPECT_EQ(ArcLength(edges[2]), -1.0) << "every face edge of the primitive";

  // A face-loop property on the same primitive joins its contents.
  KtBounds box = {{1, 2, 3, 4, 5, 6}};
  // The same cell is turned from a double to a float pointer and now refers to box; the later set
  // of the face-edge bounds reuses it unchanged.
  value.type = KI_TYPE_FLOAT_PTR;
  value.value.ptr = &box;
  ASSERT_EQ(KiFaceLoopSetSurfProperty(p, loop, KI_SPROP_FACE_LOOP_BOUNDS, &value), 0u);
  KtData back{};
  ASSERT_EQ(KiFaceLoopGetSurfProperty(p, loop, KI_SPROP_FACE_LOOP_BOUNDS, &back), 0u);
  ASSERT_NE(back.value.ptr, nullptr);
  EXPECT_EQ(static_cast<const KtFloat *>(back.value.ptr)[5], 6.0f);

  // Removed from the contents, while the face edges keep records for
  // their bounds, the property reads its default 0.0.
  ASSERT_EQ(KiFaceEdgeSetSurfProperty(p, edges[0], KI_SPROP_FACE_EDGE_BOUNDS, &value), 0u);
  // There is no face-edge argument because the property goes for the whole primitive. Edge 1 read
  // -1.0 before and reads 0.0 now, which separates the create value from the default.
  EXPECT_EQ(KiFaceEdgeDestroySurfProperty(p, KI_SPROP_FACE_EDGE_ARC_LENGTH), 0u);
  EXPECT_EQ(ArcLength(edges[1]), 0.0);
}

TEST_F(FacePropertyTest, ResettingEveryEntityOfAPrimitiveNotASurfaceIsRefused) {
  KtPrim polygons = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_KIND_POLYGON), KI_PRIM_KIND_POLYGON);
  ASSERT_NE(polygons, nullptr);
  // A null entity asks for every face edge or loop, which only a surface primitive can supply, so
  // a polygon is refused. With a null primitive as well, the call below returns 0 like the setter.
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(polygons, nullptr, KI_SPROP_FACE_EDGE_ARC_LENGTH), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiFaceLoopResetSurfProperty(polygons, nullptr, KI_SPROP_FACE_LOOP_BOUNDS), KI_STATUS_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(KiFaceEdgeResetSurfProperty(nullptr, nullptr, KI_SPROP_FACE_EDGE_ARC_LENGTH), 0u);
  KiPrimitiveDestroy(polygons);
}

}  // namespace
}  // namespace velum_test
