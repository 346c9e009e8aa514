// The geometry module's frame as clients reach it: entry answers, the
// control table with its rules, call-backs by id, units, tags, scene
// bounds, repeated start and stop, and start-up and interning with
// allocations refused.
#include <cmath>
#include <vector>

#include "geometry/model/geometry_fixture.h"
#include "ki/context.h"
#include "ki/diagnostics.h"
#include "support/allocation_failure.h"
#include "support/threads_support.h"

namespace {

using velum_test::GeometryTest;

// Exercises the geometry module through its C interface and compares the answers with fixed
// values, round trips and worked unit scales. Tests on this fixture expect to begin with a started
// module still at its defaults: tags count from 1 and units read 6. State lives in the library, so
// within a test the order of sets and reads matters. The GeometryLifeCycle tests use no fixture;
// they install through start_geometry, call KiSystemStart themselves and end with
// KiSystemTerminate, which leaves room to refuse allocations at a chosen step.
class Module : public GeometryTest {};

TEST_F(Module, EntryAnswers) {
  KtData a{};
  ASSERT_EQ(KiEntryGeometry(4, &a), 0u);
  EXPECT_EQ(a.value.n32, 2u);
  ASSERT_EQ(KiEntryGeometry(6, &a), 0u);
  EXPECT_STREQ(a.value.str, "kigeom");
  ASSERT_EQ(KiEntryGeometry(13, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x8039303u);
  ASSERT_EQ(KiEntryGeometry(15, &a), 0u);
  EXPECT_EQ(a.value.n32, 0x509A8275u);
  for (KtNat32 q : {7u, 8u, 99u}) {
    // A marker is put in the type first, so the zero read below can only have been written by the
    // call: a question the entry does not answer must clear the type.
    a.type = 77;
    KiEntryGeometry(q, &a);
    EXPECT_EQ(a.type, 0u) << q;
  }
}

// Reads one control into a zeroed cell. The status check is non-fatal, so after a failed read the
// caller still compares whatever the cell holds, and the failure message gives the id in hex.
KtData get(KtNat32 id) {
  KtData c{};
  EXPECT_EQ(KiControlGet(id, &c), 0u) << std::hex << id;
  return c;
}

TEST_F(Module, ControlDefaultsAndRules) {
  // The defaults are read before anything in this test sets a control. Exact comparison of doubles
  // is right here because the values are stored constants, not results of arithmetic.
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_PLANE_TOLERANCE).value.f64, 1e-15);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_EDGE_TOLERANCE).value.f64, 1e-4);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_NORMAL_ANGLE).value.f64, 80.0);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_EXPANSION_FLAGS).value.n32, 0x1400u);
  EXPECT_EQ(get(KI_CONTROL_CONTRACT_GEOMETRY).value.n32, 1u);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_WRITE_MODE).value.n32, 2u);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 6u);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_DISPLAY_UNITS).value.n32, 9u);
  // An angle outside 0 to 180 is clamped, not refused: setting 200 succeeds and reads back 180, -5
  // reads back 0, and 45 passes through unchanged.
  struct { double set, get; } angles[] = {{200, 180}, {-5, 0}, {45, 45}};
  for (auto &a : angles) {
    KtData c{};
    c.type = KI_TYPE_DOUBLE;
    c.value.f64 = a.set;
    ASSERT_EQ(KiControlSet(KI_CONTROL_GEOMETRY_NORMAL_ANGLE, &c), 0u);
    EXPECT_EQ(get(KI_CONTROL_GEOMETRY_NORMAL_ANGLE).value.f64, a.get);
  }
  KtData c{};
  EXPECT_EQ(KiControlGet(0x2000F, &c), KI_STATUS_UNKNOWN_ID);
}

// The status of the set is dropped, so callers learn whether an id took hold only by reading the
// control back or by using the scales.
void set_units(KtNat32 id) {
  KtData c{};
  c.type = KI_TYPE_ENUM;
  c.value.n32 = id;
  KiControlSet(KI_CONTROL_GEOMETRY_UNITS, &c);
}

// Setting a length scale also changes the units control, so the two cannot be treated as
// independent; the status is dropped here as well.
void set_scale(float v) {
  KtData c{};
  c.type = KI_TYPE_FLOAT;
  c.value.f32 = v;
  KiControlSet(KI_CONTROL_GEOMETRY_LENGTH_SCALE, &c);
}

TEST_F(Module, Units) {
  // The scale calls multiply the value in place. The default units have a factor of 1, so 10 stays
  // exactly 10.
  float v = 10;
  KiUnitsLinearScale(&v);
  EXPECT_EQ(v, 10.0f);
  KtData arg{};
  ASSERT_EQ(KiUnitsGetArg(6, 0, nullptr, &arg), 0u);
  EXPECT_EQ(arg.value.f32, 1.0f);
  // A foot is 0.3048 metres: 10 becomes 3.048, and the square scale turns 1 into 0.3048 * 0.3048 =
  // 0.09290304.
  set_units(KI_GEOMETRY_UNITS_FEET);
  v = 10;
  KiUnitsLinearScale(&v);
  EXPECT_FLOAT_EQ(v, 3.048f);
  v = 1;
  KiUnitsSquareScale(&v);
  EXPECT_FLOAT_EQ(v, 0.09290304f);
  // 3.2808399 is 1 / 0.3048, the reciprocal of the linear scale for feet.
  ASSERT_EQ(KiUnitsGetArg(9, 1, nullptr, &arg), 0u);
  EXPECT_FLOAT_EQ(arg.value.f32, 3.2808399f);
  // The marker must survive: this call leaves the cell's type alone, whereas the module entry
  // zeroes it for a question it does not answer.
  arg.type = 77;
  KiUnitsGetArg(8, 0, nullptr, &arg);
  EXPECT_EQ(arg.type, 77u);
  EXPECT_EQ(KiUnitsGetArg(6, 0, nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
  // Each unit's inverse and square agree with its linear scale.
  for (KtNat32 id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 11u, 12u}) {
    set_units(id);
    // Each value starts at 1, so after the calls it holds the bare factor of its scale.
    float l = 1, il = 1, s = 1, is = 1;
    KiUnitsLinearScale(&l), KiUnitsInverseLinearScale(&il), KiUnitsSquareScale(&s), KiUnitsInverseSquareScale(&is);
    EXPECT_NEAR(l * il, 1.0f, 1e-6f) << id;
    // The square is checked as a ratio because its size varies widely between units; a fixed
    // difference of 1e-6 would accept almost anything for a very small unit.
    EXPECT_NEAR(s / (l * l), 1.0f, 1e-6f) << id;
    EXPECT_NEAR(s * is, 1.0f, 1e-6f) << id;
  }
}

TEST_F(Module, LengthScaleSelectsCustomUnits) {
  // One set does two things: it stores the scale and moves the units control to 33. The areas then
  // follow from 0.5: its square is 0.25 and the inverse is 4, all exact in binary, hence the plain
  // equality.
  set_scale(0.5f);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 33u);
  float s = 1, is = 1;
  KiUnitsSquareScale(&s), KiUnitsInverseSquareScale(&is);
  EXPECT_EQ(s, 0.25f);
  EXPECT_EQ(is, 4.0f);
  // Too small, or not a number: warned, and metres.
  for (float bad : {1e-7f, std::nanf("")}) {
    // A good scale goes in before each bad one. Without it the second pass would begin with units
    // 6 and scale 1 left by the first, and would succeed even if the bad value were ignored.
    set_scale(0.5f);
    set_scale(bad);
    EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 6u);
    EXPECT_EQ(get(KI_CONTROL_GEOMETRY_LENGTH_SCALE).value.f32, 1.0f);
  }
  // Id 8 does not take hold as a unit; the control reads 6 afterwards, as it did before.
  set_units(8);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_UNITS).value.n32, 6u);
  KtData c{};
  c.type = KI_TYPE_ENUM;
  c.value.n32 = 4;
  KiControlSet(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, &c);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_DISPLAY_UNITS).value.n32, 4u);
  // Display units behave differently from a plain refusal: 4 was stored just above, yet setting 8
  // reads back 9, the default, not the previous 4.
  c.value.n32 = 8;
  KiControlSet(KI_CONTROL_GEOMETRY_DISPLAY_UNITS, &c);
  EXPECT_EQ(get(KI_CONTROL_GEOMETRY_DISPLAY_UNITS).value.n32, 9u);
}

// Serves as a call-back address to store and read back; the CallBacks test compares the pointer
// and does not call it.
KtStatus filter(KtPrim) { return 1; }

// Casts function pointers of any signature to void *, so that entry points with different
// parameters fit in one table column. The cast relies on the platform keeping code and data
// pointers the same size.
template <class F>
void *F_(F f) { return reinterpret_cast<void *>(f); }
#define F(f) F_(f)

// Every answered id of the module's published list, in id order.
struct CallBackRow {
  KtNat32 id;
  // Held for comparison only. The signature is lost in the cast, so calling through this field
  // would need a cast back to the exact type.
  void *function;
};
// Rows name the functions themselves, so removing or renaming one stops the build, while an id
// that answers with another function fails the loop in the CallBacks test.
const CallBackRow kPublished[] = {
    {0x20001, F(&KiPropertyEnquire)}, {0x20400, F(&KiSubscriberDebug)}, {0x20401, F(&KiQueryResultDebug)},
    {0x20402, F(&KiGeometryQueryDebug)}, {0x20403, F(&KiGeometryElementDebug)}, {0x20404, F(&KiGeometryStateDebug)},
    {0x20405, F(&KiSubscriberNotifyChange)}, {0x20406, F(&KiSubscriberDestroy)}, {0x20407, F(&KiSubscriberCreate)},
    {0x20408, F(&KiQueryResultAddDependent)}, {0x20409, F(&KiQueryResultRemoveDependent)},
    {0x2040A, F(&KiQueryResultRemoveSubscriber)}, {0x2040B, F(&KiQueryResultAddSubscriber)},
    {0x2040C, F(&KiQueryResultNotifyChange)}, {0x2040D, F(&KiQueryResultSetResult)},
    {0x2040E, F(&KiQueryResultGetResult)}, {0x2040F, F(&KiQueryResultSetFlags)}, {0x20410, F(&KiQueryResultGetFlags)},
    {0x20411, F(&KiQueryResultDestroy)}, {0x20412, F(&KiQueryResultCreate)},
    {0x20413, F(&KiGeometryQueryRemoveDependent)}, {0x20414, F(&KiGeometryQueryAddDependent)},
    {0x20415, F(&KiGeometryQueryNotifyChange)}, {0x20416, F(&KiGeometryQueryAddResult)},
    {0x20417, F(&KiGeometryQueryGetResult)}, {0x20418, F(&KiGeometryQuerySetClass)},
    {0x20419, F(&KiGeometryQueryGetCallBack)}, {0x2041A, F(&KiGeometryQuerySetCallBack)},
    {0x2041B, F(&KiGeometryQueryExecute)}, {0x2041C, F(&KiGeometryQueryClear)}, {0x2041D, F(&KiGeometryQueryDestroy)},
    {0x2041E, F(&KiGeometryQueryCreate)}, {0x2041F, F(&KiGeometryQueryDefinitionDestroy)},
    {0x20420, F(&KiGeometryQueryDefinitionCreate)}, {0x20421, F(&KiGeometryElementNotifyChange)},
    {0x20422, F(&KiGeometryElementGetQuery)}, {0x20423, F(&KiGeometryElementAddQuery)},
    {0x20424, F(&KiGeometryElementQueryClear)}, {0x20425, F(&KiGeometryElementQuery)},
    {0x20426, F(&KiGeometryElementSetData)}, {0x20427, F(&KiGeometryElementDestroy)},
    {0x20428, F(&KiGeometryElementCreate)}, {0x20429, F(&KiGeometryStateRead)}, {0x2042A, F(&KiGeometryStateWrite)},
    {0x2042B, F(&KiGeometryStateGetContext)}, {0x2042C, F(&KiGeometryStateSetContext)},
    {0x2042D, F(&KiGeometryStateElementGetData)}, {0x2042E, F(&KiGeometryStateElementSetData)},
    {0x2042F, F(&KiGeometryStateGetInputList)}, {0x20430, F(&KiGeometryStateSetInputList)},
    {0x20431, F(&KiGeometryStateQueryClear)}, {0x20432, F(&KiGeometryStateQuery)},
    {0x20433, F(&KiGeometryStateElementQueryClear)}, {0x20434, F(&KiGeometryStateElementQuery)},
    {0x20435, F(&KiGeometryStateRemoveElement)}, {0x20436, F(&KiGeometryStateGetElement)},
    {0x20437, F(&KiGeometryStateAddElement)}, {0x20438, F(&KiGeometryStateGet)}, {0x20439, F(&KiGeometryStateSet)},
    {0x2043A, F(&KiGeometryStateDestroy)}, {0x2043B, F(&KiGeometryStateCreate)},
    {0x2043C, F(&KiUnitsInverseSquareScale)}, {0x2043D, F(&KiUnitsSquareScale)},
    {0x2043E, F(&KiUnitsInverseLinearScale)}, {0x2043F, F(&KiUnitsLinearScale)},
    {0x20440, F(&KiPrimitiveCreateProcedural)}, {0x20441, F(&KiProceduralClassSetName)},
    {0x20442, F(&KiProceduralClassSetCallBack)}, {0x20443, F(&KiProceduralClassDestroy)},
    {0x20444, F(&KiProceduralClassCreate)}, {0x20445, F(&KiPrimitiveIsAncestor)},
    {0x20446, F(&KiPrimitiveGetAncestors)}, {0x20447, F(&KiPrimitiveGetRootParent)},
    {0x20448, F(&KiPrimitiveCreateInstance)}, {0x20449, F(&KiPrimitiveCreateGroup)},
    {0x2044A, F(&KiPrimTypeGetDefaultContents)}, {0x2044B, F(&KiPrimitiveGetBackDrop)},
    {0x2044C, F(&KiPrimitiveSetBackDrop)}, {0x2044D, F(&KiPrimitiveGetShadowReceive)},
    {0x2044E, F(&KiPrimitiveSetShadowReceive)}, {0x2044F, F(&KiPrimitiveGetShadowCast)},
    {0x20450, F(&KiPrimitiveSetShadowCast)}, {0x20451, F(&KiPrimitiveTagSetSeed)}, {0x20452, F(&KiPrimitiveTagReset)},
    {0x20453, F(&KiPrimitiveTagGenerate)}, {0x20454, F(&KiPrimitiveSetTag)}, {0x20455, F(&KiPrimitiveGetTag)},
    {0x20456, F(&KiPrimitiveGetFlags)}, {0x20457, F(&KiPrimitiveSetFlags)}, {0x20458, F(&KiPrimitiveGetContents)},
    {0x20459, F(&KiPrimitiveSetContents)}, {0x2045A, F(&KiPrimitiveGetSidedness)},
    {0x2045B, F(&KiPrimitiveSetSidedness)}, {0x2045C, F(&KiPrimitiveSetBounds)}, {0x2045D, F(&KiPrimitiveGetBounds)},
    {0x2045E, F(&KiBoundsReset)}, {0x2045F, F(&KiBoundsGet)}, {0x20460, F(&KiBoundsSet)},
    {0x20461, F(&KiPrimitiveListExpandBase)}, {0x20462, F(&KiRenderPrimitiveListRelease)},
    {0x20463, F(&KiRenderPrimitiveListGet)}, {0x20464, F(&KiPrimitiveListSet)}, {0x20465, F(&KiPrimitiveListGet)},
    {0x20466, F(&KiPrimitiveListCreate)}, {0x20467, F(&KiPrimitiveReferenceContractRetained)},
    {0x20468, F(&KiPrimitiveReferenceContract)}, {0x20469, F(&KiPrimitiveReferenceExpand)},
    {0x2046A, F(&KiPrimitiveReferenceRemove)}, {0x2046B, F(&KiPrimitiveReferenceAppend)},
    {0x2046C, F(&KiPrimitiveReferenceDestroy)}, {0x2046D, F(&KiPrimitiveReferenceCopy)},
    {0x2046E, F(&KiPrimitiveReferenceCreate)}, {0x2046F, F(&KiEdgeReferenceDestroy)},
    {0x20470, F(&KiEdgeReferenceCreate)}, {0x20471, F(&KiVertexReferenceRemove)},
    {0x20472, F(&KiVertexReferenceAppend)}, {0x20473, F(&KiVertexReferenceDestroy)},
    {0x20474, F(&KiVertexReferenceCreate)}, {0x20475, F(&KiSurfPropertySetCallBack)},
    {0x20476, F(&KiFaceLoopDeclareSurfProperty)}, {0x20477, F(&KiFaceEdgeDeclareSurfProperty)},
    {0x20478, F(&KiVertexIncrement)}, {0x20479, F(&KiVertexAssign)}, {0x2047A, F(&KiVertexInterpolate)},
    {0x2047B, F(&KiVertexDebug)}, {0x2047C, F(&KiVertexResetProperty)}, {0x2047D, F(&KiVertexGetProperty)},
    {0x2047E, F(&KiVertexSetProperty)}, {0x2047F, F(&KiVertexDestroy)}, {0x20480, F(&KiVertexCopy)},
    {0x20481, F(&KiVertexCreate)}, {0x20482, F(&KiEdgeDebug)}, {0x20483, F(&KiEdgeResetProperty)},
    {0x20484, F(&KiEdgeGetProperty)}, {0x20485, F(&KiEdgeSetProperty)}, {0x20486, F(&KiEdgeDestroy)},
    {0x20487, F(&KiEdgeCopy)}, {0x20488, F(&KiEdgeCreate)}, {0x20489, F(&KiPolygonDebug)},
    {0x2048A, F(&KiPolygonResetProperty)}, {0x2048B, F(&KiPolygonGetProperty)}, {0x2048C, F(&KiPolygonSetProperty)},
    {0x2048D, F(&KiPolygonDestroy)}, {0x2048E, F(&KiPolygonCopy)}, {0x2048F, F(&KiPolygonCreate)},
    {0x20490, F(&KiPrimitiveWrite)}, {0x20491, F(&KiPrimitiveRead)}, {0x20492, F(&KiPrimitiveExpandBase)},
    {0x20493, F(&KiPrimitiveExpandUpdateProcedural)}, {0x20494, F(&KiPrimitiveExpandUpdate)},
    {0x20495, F(&KiPrimitiveContractRetained)}, {0x20496, F(&KiPrimitiveContract)}, {0x20497, F(&KiPrimitiveExpand)},
    {0x20498, F(&KiPrimitiveReferenceDebug)}, {0x20499, F(&KiPrimitiveDebug)},
    {0x2049A, F(&KiPrimitiveResetProperty)}, {0x2049B, F(&KiPrimitiveGetProperty)},
    {0x2049C, F(&KiPrimitiveSetProperty)}, {0x2049D, F(&KiPrimitiveDestroy)}, {0x2049E, F(&KiPrimitiveCopy)},
    {0x2049F, F(&KiPrimitiveCreate)}, {0x204A0, F(&KiContentsThreadMerge)}, {0x204A1, F(&KiContentsGetEntitySize)},
    {0x204A2, F(&KiContentsGetVertexInterpolateFunc)}, {0x204A3, F(&KiContentsUnionContents)},
    {0x204A4, F(&KiContentsIsSubset)}, {0x204A5, F(&KiContentsGetDefault)}, {0x204A6, F(&KiContentsSetDefault)},
    {0x204A7, F(&KiContentsFindOffset)}, {0x204A8, F(&KiContentsSubtract)}, {0x204A9, F(&KiContentsUnion)},
    {0x204AA, F(&KiPropertiesMatch)}, {0x204AB, F(&KiContentsMatch)}, {0x204AC, F(&KiContentsDebug)},
    {0x204AD, F(&KiContentsGetId)}, {0x204AE, F(&KiSurfPropertyEnquire)}, {0x204AF, F(&KiPrimitiveGetSurfContents)},
    {0x204B0, F(&KiPrimitiveSetSurfContents)}, {0x204B1, F(&KiSurfContentsFindOffset)},
    {0x204B2, F(&KiSurfObjDebugSurfProperty)}, {0x204B3, F(&KiSurfObjDestroy)}, {0x204B4, F(&KiSurfObjCreate)},
    {0x204B5, F(&KiSurfObjDestroyEntityProperty)}, {0x204B6, F(&KiSurfObjSetEntityProperty)},
    {0x204B7, F(&KiSurfObjGetEntityProperty)}, {0x204B8, F(&KiSurfObjResetSurfProperty)},
    {0x204B9, F(&KiSurfContentsSubtract)}, {0x204BA, F(&KiSurfContentsUnion)}, {0x204BB, F(&KiSurfPropertiesMatch)},
    {0x204BC, F(&KiSurfContentsMatch)}, {0x204BD, F(&KiSurfContentsDebug)}, {0x204BF, F(&KiPropertySetCallBack)},
    {0x204C0, F(&KiVertexDeclareProperty)}, {0x204C1, F(&KiEdgeDeclareProperty)},
    {0x204C2, F(&KiPolygonDeclareProperty)}, {0x204C3, F(&KiPrimitiveDeclareProperty)},
    {0x204C5, F(&KiProceduralClassGetName)}, {0x204C6, F(&KiUnitsGetArg)}, {0x204C7, F(&KiPrimitiveCreateProcGeom)},
    {0x204C8, F(&KiPrimitiveGetVisibility)}, {0x204C9, F(&KiPrimitiveSetVisibility)},
};
#undef F

TEST_F(Module, CallBacks) {
  for (const CallBackRow &r : kPublished) EXPECT_EQ(KiCallBackGet(r.id), r.function) << std::hex << r.id;
  // The loop above cannot notice a deleted row, so the size is pinned too. It adds up as 0x20001,
  // plus the 202 ids from 0x20400 to 0x204C9, less 0x204BE and 0x204C4, which have no row: 1 + 202
  // - 2 = 201.
  EXPECT_EQ(std::size(kPublished), 201u);
  // Ids between the rows, and the one gap of the list, answer nothing.
  for (KtNat32 id : {0x20003u, 0x203FFu, KI_CALL_BACK_GEOMETRY_UNANSWERED, 0x204CAu}) {
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;
    KtData cell{};
    cell.value.ptr = &cell;
    EXPECT_EQ(KiEntryGeometry(12, &cell), 0u);
    // The module's own handler is fetched from the entry and called directly, taking an operation,
    // an id and a cell. This shows that the module itself refuses the id, whatever KiCallBackGet
    // does on top.
    auto call_back = reinterpret_cast<KtStatus (*)(KtNat32, KtNat32, KtData *)>(cell.value.ptr);
    KtData answer{};
    // Filled with a non-null address first, so the null checked below proves that the handler
    // cleared the answer as well as returning an error.
    answer.value.ptr = &answer;
    EXPECT_EQ(call_back(KI_CALL_BACK_GET, id, &answer), KI_STATUS_BAD_ARGUMENT) << std::hex << id;
    EXPECT_EQ(answer.value.ptr, nullptr) << std::hex << id;
  }
  EXPECT_EQ(KiPrimitiveReferenceDebug(nullptr), nullptr);
  void *f = reinterpret_cast<void *>(&filter);
  // The expansion filter and the procedural update hook can be replaced by a client, and each
  // reads back the pointer just set.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER, f), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_EXPANSION_FILTER), f);
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK, f), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK), f);
  // Null is accepted as a value here and takes the hook out again.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_PROCEDURAL_UPDATE_HOOK, nullptr), 0u);
  // An id that answers with one of the module's own functions is read-only: trying to replace it
  // is a bad argument.
  EXPECT_EQ(KiCallBackSet(KI_CALL_BACK_GEOMETRY_CONTENTS_MATCH, f), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(Module, Tags) {
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 2u);
  // A refused seed must not disturb the counter: after 1 and 2 the next tag is still 3.
  EXPECT_EQ(KiPrimitiveTagSetSeed(0), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 3u);
  // The seed is the next tag to be handed out, not the last one used, so the following call gives
  // 100 and not 101.
  EXPECT_EQ(KiPrimitiveTagSetSeed(100), 0u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 100u);
  KiPrimitiveTagReset();
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1u);
  KtPrim p = KiPrimitiveCreate(nullptr, 0);
  // The tag is an opaque pointer-sized value. 42 is no valid address, so the library may store and
  // return it but must not follow it.
  EXPECT_EQ(KiPrimitiveSetTag(p, reinterpret_cast<void *>(uintptr_t(42))), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(p)), 42u);
  // A null tag is refused with the same status as a null primitive, so a tag cannot be removed by
  // setting null.
  EXPECT_EQ(KiPrimitiveSetTag(p, nullptr), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiPrimitiveSetTag(nullptr, p), KI_STATUS_UNKNOWN_ID);
  EXPECT_EQ(KiPrimitiveGetTag(nullptr), nullptr);
  KiPrimitiveDestroy(p);
}

TEST_F(Module, SceneBounds) {
  // A box is stored as a low and high pair for each axis in turn, not as two corner points.
  const KtFloat b[6] = {-1, 1, -2, 2, -3, 3};
  EXPECT_EQ(KiBoundsSet(b), 0u);
  KtPrim p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(3), 3);
  const KtFloat pb[6] = {0, 1, 0, 1, 0, 1};
  EXPECT_EQ(KiPrimitiveSetBounds(p, pb), 0u);
  KtFloat out[6];
  EXPECT_EQ(KiPrimitiveGetBounds(p, out), 0u);
  EXPECT_EQ(std::memcmp(out, pb, sizeof out), 0);
  // A null primitive on reading and a null box on setting both answer status 16.
  EXPECT_EQ(KiPrimitiveGetBounds(nullptr, out), 16u);
  EXPECT_EQ(KiPrimitiveSetBounds(p, nullptr), 16u);
  // A call with 0 comes before any with 1 and must be harmless; a matched pair of 1 and 0 follows.
  EXPECT_EQ(KvBoundsLock(0), 0u);  // stays at 0
  EXPECT_EQ(KvBoundsLock(1), 0u);
  EXPECT_EQ(KvBoundsLock(0), 0u);
  KiPrimitiveDestroy(p);
}

// Primitives whose layout holds no bounds each keep the box set on them,
// not one shared scratch box: the last set would show on all of them.
TEST_F(Module, BoundsSetWithoutStorageAreThePrimitivesOwn) {
  KtPrim a = KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0), b = KiPrimitiveCreate(KiContentsMatch(0, nullptr), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Taken before any box is set, so the comparison at the end covers the effect of
  // KiPrimitiveSetBounds.
  const KtNat32 flags = KiPrimitiveGetFlags(a);
  const KtFloat box_a[6] = {0, 1, 0, 1, 0, 1}, box_b[6] = {-4, -2, 5, 7, 8, 9};
  // Both boxes are set before either is read. Reading each one straight after its own set would
  // succeed even with shared storage; the two boxes have no number in common, so a mix-up shows.
  ASSERT_EQ(KiPrimitiveSetBounds(a, box_a), 0u);
  ASSERT_EQ(KiPrimitiveSetBounds(b, box_b), 0u);
  KtFloat out[6];
  ASSERT_EQ(KiPrimitiveGetBounds(a, out), 0u);
  EXPECT_EQ(std::vector<KtFloat>(out, out + 6), std::vector<KtFloat>(box_a, box_a + 6));
  ASSERT_EQ(KiPrimitiveGetBounds(b, out), 0u);
  EXPECT_EQ(std::vector<KtFloat>(out, out + 6), std::vector<KtFloat>(box_b, box_b + 6));
  EXPECT_EQ(KiPrimitiveGetFlags(a), flags) << "the bounds-valid flag is left as it was";
  KiPrimitiveDestroy(a);
  KiPrimitiveDestroy(b);
}

// Initialises the system and installs memory ahead of geometry, but does not start it; callers do
// that, and must finish with KiSystemTerminate before calling this again. A failed ASSERT returns
// from this helper only, not from the calling test.
void start_geometry() {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
}

TEST(GeometryLifeCycle, RepeatedStartsLeakNothing) {
  for (int i = 0; i < 100; ++i) {
    start_geometry();
    ASSERT_FALSE(KI_FAILED(KiSystemStart())) << i;
    KtPrim p = KiPrimitiveCreate(nullptr, 3);
    ASSERT_NE(p, nullptr);
    const KtNat32 id = KiVertexDeclareProperty("t:v", KI_TYPE_FLOAT, 3);
    EXPECT_EQ(id, 0x41Eu) << "a fresh table every start";
    // The test never releases this layout, which leaves KiSystemTerminate to deal with it in each
    // of the hundred rounds.
    EXPECT_NE(KiContentsUnion(nullptr, 1, &id), nullptr);
    EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
    ASSERT_FALSE(KI_FAILED(KiSystemTerminate())) << i;
  }
}

TEST(GeometryLifeCycle, StartWithAllocationsRefused) {
  velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    // Installing stays outside the armed section, so refusals strike only KiSystemStart and the
    // question after it.
    start_geometry();
    run.Armed([] {
      const KtStatus started = KiSystemStart();
      // A start that reports success is not enough: the geometry module is then asked whether it
      // came up, and that status becomes the result of the pass.
      return KI_FAILED(started) ? started : KiModuleIsInitialised(KI_MODULE_GEOMETRY, 0);
    });
    // Runs after a failed start too; otherwise the next pass would initialise a system that is
    // still set up.
    KiSystemTerminate();
  });
}

// A layout that cannot be made answers null and leaves the layouts already
// made as they were: the same pointers, the same offsets; asked again with
// memory to spare, it is made.
TEST(GeometryLifeCycle, InterningWithAllocationsRefused) {
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    start_geometry();
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
    // Both declarations and the first layout are made before arming, so a refused allocation can
    // only hit the union under test. One property belongs to vertices and the other to polygons,
    // so the union needs a polygon layout that the kept one lacks.
    const KtNat32 colour = KiVertexDeclareProperty("t:colour", KI_TYPE_FLOAT, 3);
    const KtNat32 weight = KiPolygonDeclareProperty("t:weight", KI_TYPE_DOUBLE, 1);
    ASSERT_NE(colour, 0u);
    ASSERT_NE(weight, 0u);
    const KtContents kept = KiContentsUnion(nullptr, 1, &colour);
    ASSERT_NE(kept, nullptr);
    const KtInt32 kept_offset = KiContentsFindOffset(kept, colour);
    const KtNat32 both[] = {colour, weight};
    KtContents made = nullptr;
    const KtStatus status = run.Armed([&] {
      made = KiContentsUnion(kept, 2, both);
      // The union reports failure as a null pointer, so it is turned into a status that the sweep
      // can read.
      return made ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
    });
    if (KI_FAILED(status)) {
      EXPECT_EQ(made, nullptr);
      // Asked again with nothing armed. The result replaces the null, so the checks below hold for
      // passes that failed and passes that succeeded alike.
      made = KiContentsUnion(kept, 2, both);
      EXPECT_NE(made, nullptr);
    }
    // Equal requests must give the same pointer; a second record for the same properties would
    // break code that compares layouts by address.
    EXPECT_EQ(KiContentsUnion(nullptr, 1, &colour), kept);
    EXPECT_EQ(KiContentsFindOffset(kept, colour), kept_offset);
    // A negative offset means the property is absent. The kept layout must not have gained the
    // weight, while the new one must hold it.
    EXPECT_LT(KiContentsFindOffset(kept, weight), 0);
    EXPECT_GE(KiContentsFindOffset(made, weight), 0);
    EXPECT_EQ(KiContentsUnion(kept, 2, both), made);
    KiSystemTerminate();
  });
  EXPECT_GE(points, 2u);  // at least the polygon layout and the contents record
}

// A render thread whose geometry context cannot be had fails its context
// copy: it would otherwise work on the master context every thread shares.
TEST(GeometryLifeCycle, AThreadContextThatCannotBeHadFailsTheCopy) {
  // Started once for the whole sweep, unlike the tests above: only the thread's context is made
  // and destroyed anew in each pass.
  start_geometry();
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  const size_t points = velum_test::ForEachAllocationFailure([](velum_test::AllocationSweepRun &run) {
    KtStatus deleted = 1;
    velum_test::OnEngineThread([&] {
      run.Armed([] { return KiContextCopy(); });
      // Called whether or not the copy succeeded, on the same thread, and it must not report
      // failure even when there was no context to be had. The status is checked after the thread's
      // work is done.
      deleted = KiContextDestroy();
    });
    EXPECT_FALSE(KI_FAILED(deleted));
  });
  // At least one allocation must have been reached; with none, the sweep would end without having
  // tested a failed copy.
  EXPECT_GE(points, 1u);
  KiSystemTerminate();
}

}  // namespace
