// Geometry shaders: a procedural primitive whose interface shader hands
// out primitives at expansion. A test interface prototype publishes the
// primitives the test made ("kigeometry") from its full entry; the
// placement arguments are set on the instance as a client would. Points
// are mapped through the placed primitives' transforms and compared with
// the bases worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "geometry/model/expansion_fixture.h"
#include "ki/geometry_ids.h"
#include "ki/transform.h"
#include "ki/data_object.h"
#include "ki/io_manager.h"
#include "ki/object_stream.h"
#include "ki/shader.h"
#include "ki/stream.h"
#include "ki/shaderdb_ids.h"
#include "support/shader_prototypes.h"
#include "support/stream_image.h"
#include "system/kit/cells.h"

namespace velum_test {
namespace {

// SetUp registers the prototype and creates the instance under this one name; the two must agree
// or KiShaderCreate would not find the prototype.
constexpr const char *kShader = "test geometry shader";

// What the shader's full entry publishes at its next run.
std::vector<KtPrim> g_publish;
// SetUp resets g_destroyed but not g_runs, so a test that looks at g_runs has to compare it with a
// value it saved itself.
int g_destroyed = 0, g_runs = 0;

// Nothing to publish leaves the argument as it was.
KtStatus Publish(KtShaderPrototype, void *, KtShaderData *data, void *) {
  // Counted before the check for an empty list, so a run that publishes nothing still shows. The
  // second expansion in the location test depends on that.
  ++g_runs;
  if (g_publish.empty()) return KI_STATUS_OK;
  KtPrimRef list = nullptr;
  // Starting from null, each append hands back the list to go on with, and the nodes keep the
  // order of g_publish, which the tests compare element by element.
  for (KtPrim p : g_publish) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  // Emptied so that one filling is published by one run only; a test that expands again without
  // refilling gets nothing from here.
  g_publish.clear();
  data->args[0] = kv_cell_pointer(KI_TYPE_GENERIC_PTR, list);  // "kigeometry" is the first argument
  return KI_STATUS_OK;
}

// A class whose primitives count their destruction.
KtStatus CountDestroy(KtPrim, void *data) {
  // The data is the int that the test allocated with new for KiPrimitiveCreateProcedural. It is
  // released here, so such a primitive must be destroyed exactly once.
  ++g_destroyed;
  delete static_cast<int *>(data);
  return 0;
}

// Every test starts with one interface shader and one procedural primitive made from it. A test
// fills g_publish, sets placement arguments on the shader and expands the primitive; the expansion
// runs Publish, which passes the list over through the "kigeometry" argument. The expansion's list
// is given back with KiPrimitiveReferenceContract, while primitives that are not temporary stay
// the test's to destroy.
class GeometryShaderTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryShaderDatabase), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryGeometry), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryInterfaces), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryTransforms), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryPolygons), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryObject), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryIOManager), 0u);
  }
  void SetUp() override {
    EngineTest::SetUp();
    g_publish.clear();
    g_destroyed = 0;
    const KtData none = kv_cell_triple(KI_TYPE_VECTOR, 0, 0, 0);  // too short: not given
    // The defaults together place nothing: location at the origin, scale 1, rotation 0, neither
    // axis nor front. A test therefore sets only the argument it examines. "kigeometry" has to
    // remain the first entry, because Publish writes to args[0] without looking up the name.
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_INTERFACE, kShader, {0x5060300u},
                                {{"kigeometry", kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), KI_PARAM_TYPE_PREDEF},
                                 {"kitempgeometry", kv_cell_boolean(KI_FALSE), KI_PARAM_TYPE_PREDEF},
                                 {"kilocation", kv_cell_triple(KI_TYPE_POINT, 0, 0, 0), KI_PARAM_TYPE_PREDEF},
                                 {"kiaxis", none, KI_PARAM_TYPE_PREDEF},
                                 {"kifront", none, KI_PARAM_TYPE_PREDEF},
                                 {"kiscaling", kv_cell_float(1), KI_PARAM_TYPE_PREDEF},
                                 {"kirotation", kv_cell_float(0), KI_PARAM_TYPE_PREDEF},
                                 {"kigeometrybounds", kv_cell(KI_TYPE_BOUNDS), KI_PARAM_TYPE_PREDEF}},
                                Publish),
              0u);
    shader = KiShaderCreate(KI_SHADER_CLASS_INTERFACE, kShader);
    ASSERT_NE(shader, nullptr);
    prim = KiPrimitiveCreateProcGeom(shader);
    ASSERT_NE(prim, nullptr);
  }
  // gtest calls TearDown even after a fatal failure in SetUp, so either handle may still be null.
  // The primitive goes before the shader it refers to, and both go before the engine is taken
  // down.
  void TearDown() override {
    if (prim) KiPrimitiveDestroy(prim);
    if (shader) KiShaderDestroy(shader);
    EngineTest::TearDown();
  }
  // A failing ASSERT leaves only this helper: the test is marked as failed but carries on with the
  // argument unchanged.
  void Set(const char *name, KtData value) { ASSERT_EQ(KiShaderSetArg(shader, name, &value), 0u); }
  static void SetVector(KtShader s, const char *name, std::array<KtFloat, 3> v) {
    const KtData cell = kv_cell_triple(KI_TYPE_VECTOR, v[0], v[1], v[2]);
    ASSERT_EQ(KiShaderSetArg(s, name, &cell), 0u);
  }
  // The point as the placed primitive's transform maps it.
  static Point Map(KtPrim p, Point at) {
    // The function returns a value, so it can't use ASSERT, which needs a void function. If the
    // mapping fails, the zeroed point goes to the comparison after the failure has been recorded.
    Point out{};
    EXPECT_EQ(KiTransformPoint(out.data(), at.data(), KiPrimitiveGetTransform(p)), 0u);
    return out;
  }
  static void ExpectNear(const Point &got, const Point &want) {
    // The tolerance takes up float rounding, for instance in the sine and cosine of a quarter turn
    // or in a normalised diagonal.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1e-6) << "component " << k;
  }
  KtShader shader = nullptr;
  KtPrim prim = nullptr;
};

TEST_F(GeometryShaderTest, TheProceduralCarriesItsShaderAndTexture) {
  // Without a shader no primitive is made; null comes back.
  EXPECT_EQ(KiPrimitiveCreateProcGeom(nullptr), nullptr);
  EXPECT_TRUE(KiPrimitiveGetFlags(prim) & KI_PRIM_FLAG_COMPLEX_PROCEDURAL);
  EXPECT_EQ(KiPrimitiveGetInterface(prim), shader);
  // An absent property has offset -1, so any offset from 0 up means that the vertex layout has
  // room for texture coordinates.
  EXPECT_GE(KiContentsFindOffset(KiPrimitiveGetContents(prim), KI_PROP_VERT_TEXTURE), 0);
  // The class is registered under this name, and the stream test needs that, since a stored
  // primitive is tied to its class by name alone.
  EXPECT_NE(KvProceduralClassFind("Procedural Geometry Class"), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_GEOMETRY_CREATE_PROC_GEOM), reinterpret_cast<void *>(&KiPrimitiveCreateProcGeom));
}

TEST_F(GeometryShaderTest, ALocationAloneTranslatesAndKeepsOwnTransforms) {
  KtPrim plain = Cube(false), moved = Cube(false);
  KtTransform up = KiTransformCreate();
  const KtDouble lift[3] = {0, 0, 5};
  ASSERT_EQ(KiTransformTranslate(up, lift), 0u);
  ASSERT_EQ(KiPrimitiveSetTransform(moved, up), 0u);
  // The local handle can go as soon as the transform has been set: the mapping of moved further
  // down still shows the lift.
  KiTransformDestroy(up);
  g_publish = {plain, moved};
  Set("kilocation", kv_cell_triple(KI_TYPE_POINT, 1, 2, 3));
  KtPrimRef made = KiPrimitiveExpand(prim, nullptr, 0);
  const std::vector<KtPrim> got = Prims(made);
  // The expansion returns the very primitives that were published, in the same order, and not
  // copies of them.
  ASSERT_EQ(got, (std::vector<KtPrim>{plain, moved}));
  // The placement is written into the primitives' own transforms, so a plain cube's origin lands
  // on the location itself.
  ExpectNear(Map(plain, {0, 0, 0}), {1, 2, 3});
  ExpectNear(Map(plain, {1, 1, 1}), {2, 3, 4});
  ExpectNear(Map(moved, {0, 0, 0}), {1, 2, 8});  // its own transform first, then the placement
  // A pure move changes no lengths, so the no-local-transform mark stays off, and "kitempgeometry"
  // is still false from the defaults.
  for (KtPrim p : got) EXPECT_FALSE(KiPrimitiveGetFlags(p) & (KI_PRIM_FLAG_NO_LOCAL_TRANSFORM | KI_PRIM_FLAG_TEMPORARY));
  KtData published{};
  KtBoolean found = KI_FALSE;
  // Read back from the instance itself: the expansion has taken the list out of the argument. Had
  // the pointer stayed, the next run, which leaves the argument alone, would offer the same nodes
  // twice.
  ASSERT_EQ(KiShaderGetPredefinedArg(shader, "kigeometry", &published, &found), 0u);
  EXPECT_EQ(published.value.ptr, nullptr) << "the nodes are the result's now";
  KiPrimitiveReferenceContract(made);
  // Saved after the first expansion, so a difference of exactly one shows that the entry did run
  // again and that the null result isn't just a skipped run.
  const int runs = g_runs;
  EXPECT_EQ(KiPrimitiveExpand(prim, nullptr, 0), nullptr) << "the list handed out before is not handed out again";
  EXPECT_EQ(g_runs, runs + 1);
  // Contracting the list released its nodes but not these primitives, which were not temporary.
  for (KtPrim p : got) KiPrimitiveDestroy(p);
}

TEST_F(GeometryShaderTest, AScaleOtherThanOneMarksThePrimitives) {
  KtPrim cube = Cube(false);
  g_publish = {cube};
  // Each coordinate doubles: (1, -1, 0.5) becomes (2, -2, 1). Because lengths change, the
  // primitive also gets the no-local-transform mark, which a move or a turn alone does not set.
  Set("kiscaling", kv_cell_float(2));
  KtPrimRef made = KiPrimitiveExpand(prim, nullptr, 0);
  ASSERT_EQ(Prims(made), std::vector<KtPrim>{cube});
  EXPECT_TRUE(KiPrimitiveGetFlags(cube) & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
  ExpectNear(Map(cube, {1, -1, 0.5f}), {2, -2, 1});
  KiPrimitiveReferenceContract(made);
  KiPrimitiveDestroy(cube);
}

TEST_F(GeometryShaderTest, ARotationTurnsAboutTheAxisBeforeTheMove) {
  KtPrim cube = Cube(false);
  g_publish = {cube};
  // The angle is in degrees, and with no axis given the turn is about +z. (1, 0, 0) turns to (0,
  // 1, 0), and the location then lifts it to (0, 1, 1).
  Set("kirotation", kv_cell_float(90));
  Set("kilocation", kv_cell_triple(KI_TYPE_POINT, 0, 0, 1));
  KtPrimRef made = KiPrimitiveExpand(prim, nullptr, 0);
  ASSERT_EQ(Prims(made), std::vector<KtPrim>{cube});
  ExpectNear(Map(cube, {1, 0, 0}), {0, 1, 1});  // a quarter turn, right-handed about +z
  ExpectNear(Map(cube, {0, 1, 0}), {-1, 0, 1});
  KiPrimitiveReferenceContract(made);
  KiPrimitiveDestroy(cube);
}

TEST_F(GeometryShaderTest, AnAxisOrAFrontGivesItsBasis) {
  // front, side and up are where the placed transform sends the x, y and z unit vectors. In each
  // row side is the cross product of up and front, so the basis is right-handed; for the first
  // row, z cross x gives y.
  struct Case {
    const char *given;
    std::array<KtFloat, 3> direction;
    Point front, side, up;
  };
  // (3, 3, 0) has length sqrt(18), and 3 / sqrt(18) is sqrt(0.5), the component that the
  // normalised front should have.
  const KtFloat h = KtFloat(std::sqrt(0.5));
  const Case cases[] = {
      {"kiaxis", {0, 0, 2}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"kiaxis", {1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}},     // parallel to the front: a front made up
      {"kifront", {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},      // parallel to the axis: a side made up
      {"kifront", {3, 3, 0}, {h, h, 0}, {-h, h, 0}, {0, 0, 1}},     // a turn about the default axis
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.given << " " << c.direction[0] << " " << c.direction[1] << " "
                                    << c.direction[2]);
    // The instance keeps its arguments from one row to the next. Both directions are zeroed, which
    // counts as not given, so that only the row's own direction is in force.
    SetVector(shader, "kiaxis", {0, 0, 0});
    SetVector(shader, "kifront", {0, 0, 0});
    // A new cube for each row, since a placement is combined with the transform the primitive
    // already has; a reused cube would carry the earlier rows' bases too.
    KtPrim cube = Cube(false);
    g_publish = {cube};
    SetVector(shader, c.given, c.direction);
    KtPrimRef made = KiPrimitiveExpand(prim, nullptr, 0);
    ASSERT_EQ(Prims(made), std::vector<KtPrim>{cube});
    ExpectNear(Map(cube, {1, 0, 0}), c.front);
    ExpectNear(Map(cube, {0, 1, 0}), c.side);
    ExpectNear(Map(cube, {0, 0, 1}), c.up);
    // The given direction is normalised first, so even (0, 0, 2) turns without scaling and leaves
    // the mark off.
    EXPECT_FALSE(KiPrimitiveGetFlags(cube) & KI_PRIM_FLAG_NO_LOCAL_TRANSFORM);
    KiPrimitiveReferenceContract(made);
    KiPrimitiveDestroy(cube);
  }
}

TEST_F(GeometryShaderTest, TemporaryResultsGoWithTheContraction) {
  KtProceduralClass *counting = KiProceduralClassCreate();
  ASSERT_NE(counting, nullptr);
  // The slot takes an untyped pointer, hence the cast; the function must have the signature the
  // class calls for destruction, as CountDestroy does.
  KiProceduralClassSetCallBack(counting, KI_PROCEDURAL_SLOT_DESTROY, reinterpret_cast<void *>(&CountDestroy));
  for (KtBoolean temporary : {KI_FALSE, KI_TRUE}) {
    SCOPED_TRACE(temporary ? "temporary" : "kept");
    g_destroyed = 0;
    // The int belongs to the primitive from here on and is deleted by CountDestroy.
    KtPrim made = KiPrimitiveCreateProcedural(counting, new int(1));
    ASSERT_NE(made, nullptr);
    g_publish = {made};
    Set("kitempgeometry", kv_cell_boolean(temporary));
    KtPrimRef result = KiPrimitiveExpand(prim, nullptr, 0);
    ASSERT_EQ(Prims(result), std::vector<KtPrim>{made});
    // The masked flag is a bit that need not equal 1, so both sides are reduced to bool before
    // they are compared.
    EXPECT_EQ(bool(KiPrimitiveGetFlags(made) & KI_PRIM_FLAG_TEMPORARY), bool(temporary));
    KiPrimitiveReferenceContract(result);
    // The contraction destroys a temporary primitive along with the list. The kept one survives
    // it, and only that one may be destroyed below; a second destruction would delete its int
    // twice.
    EXPECT_EQ(g_destroyed, temporary ? 1 : 0);
    if (!temporary) KiPrimitiveDestroy(made);
  }
  // The class goes last, after both of its primitives.
  KiProceduralClassDestroy(counting);
}

TEST_F(GeometryShaderTest, BoundsArePlacedLikeTheGeometry) {
  KtData box = kv_cell(KI_TYPE_BOUNDS);
  // Stored as minimum and maximum for each coordinate in turn. Scaled by 2, the range 0 to 1
  // becomes 0 to 2, and the location (1, 2, 3) then moves it to 1 to 3, 2 to 4 and 3 to 5. Moving
  // first would give 2 to 4 for x.
  const KtFloat unit[6] = {0, 1, 0, 1, 0, 1};
  std::copy(unit, unit + 6, box.value.f);
  Set("kigeometrybounds", box);
  Set("kilocation", kv_cell_triple(KI_TYPE_POINT, 1, 2, 3));
  Set("kiscaling", kv_cell_float(2));
  KtFloat got[6];
  // Nothing has been put in g_publish: the bounds come from the "kigeometrybounds" argument and
  // the placement, not from any geometry.
  ASSERT_EQ(KiPrimitiveGetBounds(prim, got), 0u);
  const KtFloat want[6] = {1, 3, 2, 4, 3, 5};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(got[k], want[k]) << k;
}

// The class keeps nothing in object streams: the primitive is written and
// read by its class name alone, without a failure, and what is read back
// is a geometry-shader primitive waiting for a shader.
TEST_F(GeometryShaderTest, StreamsCarryTheClassButNoData) {
  constexpr KtNat32 kPrimRef = KI_DATA_OBJECT_BY_REFERENCE | KI_OBJECT_GEOMETRY_PRIMITIVE;
  _KtStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_NETWORK_ORDER);
  const KtStatus written = KiDataObjectWrite(kPrimRef, &prim, w);
  EXPECT_FALSE(KI_FAILED(written)) << std::hex << written;
  // The image is taken while the stream is open, and the bytes are copied out of it, so nothing
  // after the close depends on the writer's memory.
  const StreamImage image = StreamImage::Of(w);
  const std::vector<unsigned char> bytes = image.stored;
  KiStreamClose(w, KI_TRUE);
  std::string text;  // the stored bytes as written, before the stream's permutation
  // The class name can't be searched for in the stored bytes directly. inv is indexed by a stored
  // byte and gives back the byte as it was written.
  for (unsigned char b : bytes) text += char(image.inv[b]);
  EXPECT_NE(text.find("Procedural Geometry Class"), std::string::npos);
  std::vector<unsigned char> input = bytes;
  _KtStream *r = KiStreamOpenMemory(input.data(), KtNat32(input.size()), KI_STREAM_READ | KI_STREAM_NETWORK_ORDER);
  KtPrim back = nullptr;
  const KtStatus read = KiDataObjectRead(kPrimRef, &back, r);
  // Closed before the results are checked, so that a fatal failure below doesn't leave the stream
  // open.
  KiStreamClose(r, KI_FALSE);
  EXPECT_FALSE(KI_FAILED(read)) << std::hex << read;
  ASSERT_NE(back, nullptr);
  KtData klass{};
  ASSERT_EQ(KiPrimitiveGetProperty(back, KI_PROP_PRIM_PROCCLASS, &klass), 0u);
  ASSERT_NE(klass.value.ptr, nullptr);
  // The property cell holds the address of the place where the class pointer is kept, so it takes
  // one more dereference to reach the class.
  EXPECT_EQ(*static_cast<KtProceduralClass **>(klass.value.ptr), KvProceduralClassFind("Procedural Geometry Class"));
  EXPECT_EQ(KiPrimitiveGetInterface(back), nullptr) << "no shader is stored";
  EXPECT_EQ(KiPrimitiveExpand(back, nullptr, 0), nullptr);
  KiPrimitiveDestroy(back);
}

TEST_F(GeometryShaderTest, NoShaderNoGeometry) {
  // Made directly from the class with null data, this primitive never had an interface shader.
  // Expanding it must end in null, as it does for the one read back from a stream.
  KtPrim bare = KiPrimitiveCreateProcedural(KvProceduralClassFind("Procedural Geometry Class"), nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(KiPrimitiveExpand(bare, nullptr, 0), nullptr);
  KiPrimitiveDestroy(bare);
}

}  // namespace
}  // namespace velum_test
