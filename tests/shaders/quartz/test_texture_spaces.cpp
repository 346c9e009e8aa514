// The Quartz texture spaces through the whole engine: registration (flags,
// capability; entries and arguments are the library table's), closed-form placements per
// member from a table of cases, the derivative identity (moving the point by
// dPds * ds / scale steps s by one unit), and "auto plane"'s face arrays
// under allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <cstring>
#include <thread>
#include <utility>
#include <span>
#include <algorithm>
#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "ki/transform.h"
#include "support/allocation_failure.h"
#include "support/engine_fixture.h"
#include "support/shader_library.h"
#include "system/kit/cells.h"

namespace quartz_texture_space_test {
namespace {

struct V3 {
  float x, y, z;
};

// One shading point's inputs and a space's arguments.
struct Arg {
  const char *name;
  KtData value;
};
// Wraps a plain float as an argument cell, so table rows stay short. The cell is passed by address
// to KiShaderSetArg, from the Arg that holds it.
KtData F(float v) { return kv_cell_float(v); }
KtData Vec(float x, float y, float z) { return kv_cell_triple(KI_TYPE_VECTOR, x, y, z); }
KtData Pt(float x, float y, float z) { return kv_cell_triple(KI_TYPE_POINT, x, y, z); }
// The cell starts zeroed, then gets a type tag and the value member that belongs to that tag. Tag
// and member must be changed together.
KtData B(bool b) {
  KtData c{};
  c.type = KI_TYPE_BOOLEAN;
  c.value.boolean = b;
  return c;
}
// Same pattern as B, with the number stored in n32 under the enum tag. E(1) is how the tests
// switch "texture orientation control" on.
KtData E(KtNat32 v) {
  KtData c{};
  c.type = KI_TYPE_ENUM;
  c.value.n32 = v;
  return c;
}

// What a shading run leaves in the globals. In the projection tests dPds and dPdt are directions,
// and ds and dt are how far to go along them for s or t to grow by 1: with scale 2 the point x = 2
// gives s = 1 and ds = 2. Expected values are written as plain brace lists, so the order of the
// members is part of every table row.
struct Placement {
  float s, t;
  V3 dPds, dPdt;
  float ds, dt;
};

// Owns the shaders a test makes and lends out the engine's globals. The members are public because
// the free helpers below (RunCases, ExpectReferences, ShadeSurface) reach into the fixture.
class TextureSpaceTest : public velum_test::WholeEngineTest {
 public:
  // The globals are fetched after the base SetUp has run, and both Shade and ShadeSurface write
  // through this pointer.
  void SetUp() override {
    WholeEngineTest::SetUp();
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  // Shaders are destroyed before the base class takes its own set-up down, so the order of these
  // two lines matters.
  void TearDown() override {
    for (KtShader s : made_) KiShaderDestroy(s);
    WholeEngineTest::TearDown();
  }
  // Creates an instance, sets its arguments and resets it, which runs its uniforms. It returns a
  // value, so it can't use ASSERT: a failed creation is recorded and answered with nullptr, which
  // the caller has to expect.
  KtShader Make(const char *name, std::initializer_list<Arg> args = {}) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    // Recorded before any argument is set, so that TearDown frees the instance even when a later
    // expectation fails.
    made_.push_back(s);
    for (const Arg &a : args) EXPECT_EQ(KiShaderSetArg(s, a.name, &a.value), 0u) << a.name;
    // Comes after the arguments, since the uniforms work from them. KI_FAILED is asked rather than
    // equality with 0, so a status that is not a failure passes.
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return s;
  }
  // The placement at a point; P and Pw are the same unless `local` is given.
  Placement Shade(KtShader s, V3 p, V3 n, bool inside = false, const V3 *local = nullptr) {
    // The inputs and both derivative outputs live in arrays on this stack frame, and the globals
    // are pointed at them for one call. U and W start at zero, so a space that writes no
    // derivative shows up as a zero vector.
    KtFloat P[3] = {p.x, p.y, p.z}, Pw[3] = {p.x, p.y, p.z}, N[3] = {n.x, n.y, n.z}, U[3] = {}, W[3] = {};
    // Replaces only P. Pw keeps the first point, which lets a test tell which of the two a space
    // has read.
    if (local) P[0] = local->x, P[1] = local->y, P[2] = local->z;
    g->P = P, g->Pw = Pw, g->N = N, g->dPds = U, g->dPdt = W, g->prim = nullptr;
    // The geometric normal follows the shading normal, so a space gives the same answer whichever
    // it uses.
    for (int i = 0; i < 3; ++i) g->Ng[i] = N[i];
    g->inside_solid = inside;
    // A value no expected placement has: a coordinate or length the shader leaves unwritten fails
    // the comparison instead of passing with the previous point's result.
    g->s = g->t = g->ds = g->dt = -99;
    EXPECT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
    // Copies the results out by value before the pointers are put back, as U and W end with this
    // call.
    Placement out{g->s, g->t, {U[0], U[1], U[2]}, {W[0], W[1], W[2]}, g->ds, g->dt};
    // Points the globals back at their own storage. Without this they would keep addresses of
    // arrays that no longer exist once the method returns.
    g->P = g->P_storage, g->Pw = g->Pw_storage, g->N = g->N_storage, g->dPds = g->dPds_storage, g->dPdt = g->dPdt_storage;
    return out;
  }
  KtShaderGlobals *g = nullptr;
  // Shaders to destroy in TearDown. Code that calls KiShaderCreate itself pushes its instance here
  // too.
  std::vector<KtShader> made_;
};

void ExpectPlacement(const Placement &got, const Placement &want) {
  // The tolerance is 1e-5 up to a size of 10 and relative beyond that. The rows with a scale of 0
  // need it: s near 250000 is allowed to be 0.25 off, where neighbouring floats are already about
  // 0.016 apart.
  EXPECT_NEAR(got.s, want.s, std::max(1e-5f, 1e-6f * std::fabs(want.s)));
  EXPECT_NEAR(got.t, want.t, std::max(1e-5f, 1e-6f * std::fabs(want.t)));
  const float *a = &got.dPds.x, *b = &want.dPds.x, *c = &got.dPdt.x, *d = &want.dPdt.x;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(a[i], b[i], 1e-6f) << "dPds " << i;
    EXPECT_NEAR(c[i], d[i], 1e-6f) << "dPdt " << i;
  }
  // Compared in float steps rather than by a fixed tolerance, since the expected lengths run from
  // about 3e-6 to beyond 12 and a fixed 1e-5 would accept anything at the small end.
  EXPECT_FLOAT_EQ(got.ds, want.ds);
  EXPECT_FLOAT_EQ(got.dt, want.dt);
}

TEST_F(TextureSpaceTest, TheSpacesCarryTheirFlagWordsAndCapabilities) {
  // Among these nine spaces word 5 is the one that differs; the other nine words are shared and
  // stand in the want array below.
  struct Flags {
    const char *name;
    KtNat32 word5;
  } flags[] = {{"arbitrary plane", 0}, {"auto axis", 1}, {"auto plane", 1}, {"cylindrical", 0}, {"spherical", 0},
               {"local auto axis", 0}, {"x plane", 0},     {"y plane", 0},    {"z plane", 0}};
  for (const Flags &f : flags) {
    SCOPED_TRACE(f.name);
    KtShader s = Make(f.name);
    const KtNat32 want[] = {3, 0, 4, 35, 0, f.word5, 0, 0, 0, 0};
    for (KtNat32 w = 0; w < 10; ++w) {
      // Preset to all ones, so a call that reports success without writing the word still fails
      // the comparison.
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, w, &word), 0u);
      EXPECT_EQ(word, want[w]) << "word " << w;
    }
    KtBoolean has = 0;
    ASSERT_EQ(KiShaderHasCapability(s, 4, &has), 0u);
    EXPECT_TRUE(has) << "the texture-space class ordinal";
  }
  // These two start from coordinates that are already there rather than from a point, and their
  // words 0, 2 and 5 differ from the group above, so they have their own expected row.
  for (const char *name : {"layout", "transformation"}) {
    SCOPED_TRACE(name);
    KtShader s = Make(name);
    const KtNat32 want[] = {1, 0, 3, 35, 0, 5, 0, 0, 0, 0};  // word 5 as its uniforms leave it
    for (KtNat32 w = 0; w < 10; ++w) {
      KtNat32 word = ~0u;
      ASSERT_EQ(KiShaderGetFlags(s, w, &word), 0u);
      EXPECT_EQ(word, want[w]) << "word " << w;
    }
    KtBoolean has = 0;
    ASSERT_EQ(KiShaderHasCapability(s, 250, &has), 0u);
    EXPECT_TRUE(has) << "the layout capability";
  }
  KtNat32 uv5 = 0;
  ASSERT_EQ(KiShaderGetFlags(Make("uv"), 5, &uv5), 0u);
  EXPECT_EQ(uv5, 1u);
  // The argument changes the flag: "auto plane" has 1 in word 5 in the table above and 0 once its
  // uniforms have run with local coordinates on.
  KtShader local = Make("auto plane", {{"local coordinates", B(true)}});
  KtNat32 word = ~0u;
  ASSERT_EQ(KiShaderGetFlags(local, 5, &word), 0u);
  EXPECT_EQ(word, 0u) << "local coordinates: the core leaves the point in object space";
}

// One row of a placement table. "inside" comes last and has a default, so rows that don't need it
// leave it out.
struct Case {
  const char *what;
  std::initializer_list<Arg> args;
  V3 P, N;
  Placement want;
  bool inside = false;
};

// Builds a fresh instance for each row, so no argument carries over from one row to the next. The
// trace names the space and the row in any failure.
void RunCases(TextureSpaceTest &t, const char *space, std::initializer_list<Case> cases) {
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << space << ": " << c.what);
    KtShader s = t.Make(space, c.args);
    // Make has already recorded the failure; skipping keeps the remaining rows running.
    if (!s) continue;
    ExpectPlacement(t.Shade(s, c.P, c.N, c.inside), c.want);
  }
}

TEST_F(TextureSpaceTest, ArbitraryPlaneProjectsOntoItsPlane) {
  // Three different components, so a result shows which one was read and with what sign. The
  // shading normal stays +z in every row here: the plane comes from the "normal vector" argument.
  // In the scale row the offset from the origin is (4, 6), ds is 2 and dt is 2 * 3 = 6, giving s =
  // 4 / 2 = 2 and t = -6 / 6 = -1.
  const V3 P{2, 3, 4}, Z{0, 0, 1};
  RunCases(*this, "arbitrary plane",
           {
               {"defaults: s = P.x, t = -P.y", {}, P, Z, {2, -3, {1, 0, 0}, {0, -1, 0}, 1, 1}},
               {"scale, aspect and origin",
                {{"scale", F(2)}, {"aspect ratio", F(3)}, {"origin", Pt(1, 1, 0)}},
                {5, 7, 0},
                Z,
                {2, -1, {1, 0, 0}, {0, -1, 0}, 2, 6}},
               {"scale 0: plain distances", {{"scale", F(0)}, {"aspect ratio", F(3)}}, P, Z,
                {2, -3, {1, 0, 0}, {0, -1, 0}, 1, 1}},
               {"aspect below 0.001 counts as 1", {{"aspect ratio", F(0.0001f)}}, P, Z,
                {2, -3, {1, 0, 0}, {0, -1, 0}, 1, 1}},
               {"normal parallel to up, along z", {{"up", Vec(0, 0, 1)}}, P, Z, {-2, 3, {-1, 0, 0}, {0, 1, 0}, 1, 1}},
               {"normal parallel to up, along y",
                {{"normal vector", Vec(0, 2, 0)}},
                P,
                Z,
                {-2, -4, {-1, 0, 0}, {0, 0, -1}, 1, 1}},
               {"a wall facing +x", {{"normal vector", Vec(1, 0, 0)}}, P, Z, {-4, -3, {0, 0, -1}, {0, -1, 0}, 1, 1}},
               {"a zero normal is +z", {{"normal vector", Vec(0, 0, 0)}}, P, Z, {2, -3, {1, 0, 0}, {0, -1, 0}, 1, 1}},
           });
}

TEST_F(TextureSpaceTest, AutoAxisTakesTheCoordinatePlaneFacingTheNormal) {
  // The largest component of the normal picks the plane, and its sign flips one coordinate: +x
  // gives s = P.y = 3, -x gives s = -3. The tie rows fix the order of preference, y before x and z
  // before x. Scale 2 divides both coordinates and becomes both lengths.
  const V3 P{2, 3, 4};
  const V3 px{1, 0, 0}, py{0, 1, 0}, pz{0, 0, 1};
  RunCases(*this, "auto axis",
           {
               {"+z", {}, P, pz, {2, -3, px, {0, -1, 0}, 1, 1}},
               {"-z", {}, P, {0, 0, -1}, {2, 3, px, py, 1, 1}},
               {"+x", {}, P, px, {3, -4, py, {0, 0, -1}, 1, 1}},
               {"-x", {}, P, {-1, 0, 0}, {-3, -4, {0, -1, 0}, {0, 0, -1}, 1, 1}},
               {"+y", {}, P, py, {-2, -4, {-1, 0, 0}, {0, 0, -1}, 1, 1}},
               {"-y", {}, P, {0, -1, 0}, {2, -4, px, {0, 0, -1}, 1, 1}},
               {"x = y ties to y", {}, P, {1, 1, 0}, {-2, -4, {-1, 0, 0}, {0, 0, -1}, 1, 1}},
               {"x = z ties to z", {}, P, {1, 0, 1}, {2, -3, px, {0, -1, 0}, 1, 1}},
               {"a zero normal is +z", {}, P, {0, 0, 0}, {2, -3, px, {0, -1, 0}, 1, 1}},
               {"scale 2", {{"scale", F(2)}}, P, pz, {1, -1.5f, px, {0, -1, 0}, 2, 2}},
           });
}

TEST_F(TextureSpaceTest, AutoPlaneKeepsWorldUpUprightOrFollowsTheFaceOrientations) {
  const V3 P{2, 3, 4};
  // Rows without this cell test the upright projection, rows with it the face orientations. The
  // two differ on the same floor point: (2, -3) without and (3, 2) with the control. The chosen
  // direction (3, 0, 0) must come back as (1, 0, 0), so its length doesn't count, and a zero
  // vector gives the same result as no argument at all.
  const KtData on = E(1);
  RunCases(*this, "auto plane",
           {
               {"floor: up parallel to n takes the axis", {}, P, {0, 0, 1}, {2, -3, {1, 0, 0}, {0, -1, 0}, 1, 1}},
               {"wall facing +x", {}, P, {1, 0, 0}, {3, -4, {0, 1, 0}, {0, 0, -1}, 1, 1}},
               {"scale and aspect",
                {{"scale", F(2)}, {"aspect ratio", F(0.5f)}},
                P,
                {1, 0, 0},
                {1.5f, -4, {0, 1, 0}, {0, 0, -1}, 2, 1}},
               {"orientation: +z", {{"texture orientation control", on}}, P, {0, 0, 1},
                {3, 2, {0, 1, 0}, {1, 0, 0}, 1, 1}},
               {"orientation: +z reversed",
                {{"texture orientation control", on}, {"z positive texture reverse", B(true)}},
                P,
                {0, 0, 1},
                {3, -2, {0, 1, 0}, {-1, 0, 0}, 1, 1}},
               {"orientation: inside a solid the negated normal picks -z",
                {{"texture orientation control", on}},
                P,
                {0, 0, 1},
                {-3, 2, {0, -1, 0}, {1, 0, 0}, 1, 1},
                true},
               {"orientation: (0, 2, -2) is -z", {{"texture orientation control", on}}, P, {0, 2, -2},
                {-3, 2, {0, -1, 0}, {1, 0, 0}, 1, 1}},
               {"orientation: (-3, 1, 1) is -x", {{"texture orientation control", on}}, P, {-3, 1, 1},
                {-4, 3, {0, 0, -1}, {0, 1, 0}, 1, 1}},
               {"orientation: a zero normal is -z", {{"texture orientation control", on}}, P, {0, 0, 0},
                {-3, 2, {0, -1, 0}, {1, 0, 0}, 1, 1}},
               {"orientation: a chosen +z direction",
                {{"texture orientation control", on}, {"z positive orientation", Vec(3, 0, 0)}},
                P,
                {0, 0, 1},
                {2, -3, {1, 0, 0}, {0, -1, 0}, 1, 1}},
               {"orientation: a zero vector takes the face's default",
                {{"texture orientation control", on}, {"z positive orientation", Vec(0, 0, 0)}},
                P,
                {0, 0, 1},
                {3, 2, {0, 1, 0}, {1, 0, 0}, 1, 1}},
           });
}

TEST_F(TextureSpaceTest, AutoPlaneInLocalCoordinatesProjectsTheObjectPoint) {
  KtShader s = Make("auto plane", {{"local coordinates", B(true)}});
  // Differs from the world point in every component: s = 6 and t = -7 are the object's y and -z,
  // where the world point would have given 3 and -4.
  const V3 object{5, 6, 7};
  ExpectPlacement(Shade(s, {2, 3, 4}, {1, 0, 0}, false, &object), {6, -7, {0, 1, 0}, {0, 0, -1}, 1, 1});
}

TEST_F(TextureSpaceTest, ThePrimitivesOwnPlanesProjectItsPoint) {
  // The fixed planes are shaded with a normal that doesn't match them (+z for "x plane" and "y
  // plane", +x for "z plane"), which shows that the normal has no say. Only "local auto axis"
  // chooses by it.
  const V3 P{2, 3, 4}, X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
  RunCases(*this, "x plane", {{"defaults", {}, P, Z, {3, -4, Y, {0, 0, -1}, 1, 1}},
                              {"scale 2", {{"scale", F(2)}}, P, Z, {1.5f, -2, Y, {0, 0, -1}, 2, 2}},
                              {"scale 0 acts as 1", {{"scale", F(0)}}, P, Z, {3, -4, Y, {0, 0, -1}, 1, 1}}});
  RunCases(*this, "y plane", {{"defaults", {}, P, Z, {-2, -4, {-1, 0, 0}, {0, 0, -1}, 1, 1}}});
  RunCases(*this, "z plane", {{"defaults", {}, P, X, {2, -3, X, {0, -1, 0}, 1, 1}}});
  // A NaN answers false to every ordered comparison, so the row with it pins down which way the
  // choice falls when no test on the component holds.
  const float nan = std::nanf("");
  RunCases(*this, "local auto axis",
           {
               {"+x: as \"x plane\"", {}, P, X, {3, -4, Y, {0, 0, -1}, 1, 1}},
               {"-x", {}, P, {-2, 1, 1}, {-3, -4, {0, -1, 0}, {0, 0, -1}, 1, 1}},
               {"-y", {{"scale", F(0.5f)}}, P, {0, -1, 0}, {4, -8, X, {0, 0, -1}, 0.5f, 0.5f}},
               {"-z", {}, P, {0, 0, -1}, {2, 3, X, Y, 1, 1}},
               {"|x| = |y| takes y", {}, P, {-1, 1, 0}, {-2, -4, {-1, 0, 0}, {0, 0, -1}, 1, 1}},
               {"|x| = |z| takes z", {}, P, {1, 0, -1}, {2, 3, X, Y, 1, 1}},
               {"all equal takes z", {}, P, {1, 1, 1}, {2, -3, X, {0, -1, 0}, 1, 1}},
               {"a zero normal is +z", {}, P, {0, 0, 0}, {2, -3, X, {0, -1, 0}, 1, 1}},
               {"a NaN component counts as positive", {}, P, {0, 0, nan}, {2, -3, X, {0, -1, 0}, 1, 1}},
           });
}

constexpr float kTwoPi = 6.2831853f, kPi = 3.14159265f;

TEST_F(TextureSpaceTest, CylindricalWrapsAroundItsAxis) {
  // With the default arguments the axis is z, s counts turns from +x and t is -z measured from the
  // origin's height, hence t = 3 for a point at z = 0 under an origin at z = 3. With radius 2 a
  // point at distance 3 gets s = 0.25 * 3 / 2 = 0.375 and ds = 4 pi. On the axis the distance is
  // held at 0.001, which keeps ds above zero.
  const V3 Z{0, 0, 1}, T{0, 1, 0};
  RunCases(*this, "cylindrical",
           {
               {"a quarter turn", {}, {0, 1, 5}, Z, {0.25f, -5, {-1, 0, 0}, {0, 0, -1}, kTwoPi, 1}},
               {"three quarters", {}, {0, -1, 0}, Z, {0.75f, 0, {1, 0, 0}, {0, 0, -1}, kTwoPi, 1}},
               {"on the reference direction, just below 1", {}, {1, 0, 0}, Z,
                {(kTwoPi - 0.001f) / kTwoPi, 0, {0, 1, 0}, {0, 0, -1}, kTwoPi, 1}},
               {"on the axis", {}, {0, 0, 2}, Z, {0.75f, -2, T, {0, 0, -1}, 0.001f * kTwoPi, 1}},
               {"scale around axis 0 has a floor", {{"scale around axis", F(0)}}, {0, 1, 0}, Z,
                {kPi / 2 * 159154.94f, 0, {-1, 0, 0}, {0, 0, -1}, 6.2831855e-6f, 1}},
               {"scales", {{"scale around axis", F(2)}, {"scale along axis", F(4)}}, {0, 1, 8}, Z,
                {0.125f, -2, {-1, 0, 0}, {0, 0, -1}, 2 * kTwoPi, 4}},
               {"a radius measures arc length at the point",
                {{"radius", F(2)}},
                {0, 3, 0},
                Z,
                {0.25f * 3 / 2, 0, {-1, 0, 0}, {0, 0, -1}, kTwoPi * 2 / 3 * 3, 1}},
               {"an origin on the z axis falls back to (-a.z, 0, a.x)", {{"origin", Pt(0, 0, 3)}}, {0, 1, 0}, Z,
                {0.75f, 3, {-1, 0, 0}, {0, 0, -1}, kTwoPi, 1}},
               {"an origin on a y axis falls back to (-a.y, a.x, 0)",
                {{"axis direction", Vec(0, 1, 0)}, {"origin", Pt(0, 5, 0)}},
                {0, 0, 1},
                Z,
                {0.25f, 5, {1, 0, 0}, {0, -1, 0}, kTwoPi, 1}},
           });
}

TEST_F(TextureSpaceTest, SphericalWrapsAroundItsCentre) {
  // t is minus the angle from -z divided by pi, so the equator is at -0.5 and the +z pole at -1.
  // At the poles and the centre the directions are fixed ones with lengths of 1. On the reference
  // direction s is exactly 1, unlike the cylinder's value just below it. With radius 2 at distance
  // 3 both coordinates grow by 1.5, to 0.375 and -0.75.
  const V3 Z{0, 0, 1};
  RunCases(*this, "spherical",
           {
               {"+y", {}, {0, 1, 0}, Z, {0.25f, -0.5f, {-1, 0, 0}, {0, 0, -1}, kTwoPi, kPi}},
               {"+x takes the second branch", {}, {1, 0, 0}, Z, {1, -0.5f, {0, 1, 0}, {0, 0, -1}, kTwoPi, kPi}},
               {"+z pole", {}, {0, 0, 1}, Z, {0.75f, -1, {0, 1, 0}, {0, 0, 1}, 1, 1}},
               {"-z pole", {}, {0, 0, -1}, Z, {0.75f, -0.001f / kPi, {0, 1, 0}, {0, 0, 1}, 1, 1}},
               {"the centre itself", {}, {0, 0, 0}, Z, {0.75f, -0.001f / kPi, {0, 1, 0}, {0, 0, 1}, 1, 1}},
               {"latitude and longitude 0 have floors",
                {{"latitude scale", F(0)}, {"longitude scale", F(0)}},
                {0, 1, 0},
                Z,
                {kPi / 2 * 159154.94f, -kPi / 2 * 318309.88f, {-1, 0, 0}, {0, 0, -1}, 6.2831855e-6f, 3.1415927e-6f}},
               {"origin at the centre: R = (-1, 0, 0)", {{"origin", Pt(0, 0, 0)}}, {0, -1, 0}, Z,
                {0.25f, -0.5f, {1, 0, 0}, {0, 0, -1}, kTwoPi, kPi}},
               {"a radius scales by distance", {{"radius", F(2)}}, {0, 3, 0}, Z,
                {0.25f * 1.5f, -0.5f * 1.5f, {-1, 0, 0}, {0, 0, -1}, kTwoPi * 2, kPi * 2}},
           });
}

// One precomputed result. "set" is an index into the caller's list of argument sets; the layout
// test uses x and y as the incoming s and t and ignores z.
struct Reference {
  int set;
  float x, y, z;
  double s, t;
};

// (s, t) at the numpy script's points under its argument sets.
void ExpectReferences(TextureSpaceTest &t, const char *space, std::span<const Reference> cases,
                      const std::vector<std::vector<Arg>> &sets) {
  // One instance for each argument set, in the order of the sets, because a case finds its shader
  // by that position. Creation is spelled out here so that ASSERT can stop the run at the first
  // shader that can't be set up.
  std::vector<KtShader> shaders;
  for (const auto &args : sets) {
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, space);
    ASSERT_NE(s, nullptr);
    t.made_.push_back(s);
    for (const Arg &a : args) ASSERT_EQ(KiShaderSetArg(s, a.name, &a.value), 0u) << a.name;
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    shaders.push_back(s);
  }
  // Only the largest error is kept, so a bad change gives one message rather than one for each
  // point.
  double worst = 0;
  for (const Reference &r : cases) {
    const Placement p = t.Shade(shaders[size_t(r.set)], {r.x, r.y, r.z}, {0, 0, 1});
    // Absolute error for expected values up to 1, relative above: an expected 40 that is 2e-5 off
    // counts as 5e-7 and passes.
    worst = std::max({worst, std::fabs(p.s - r.s) / std::max(1.0, std::fabs(r.s)),
                      std::fabs(p.t - r.t) / std::max(1.0, std::fabs(r.t))});
  }
  EXPECT_LT(worst, 1e-6) << space << ": the worst difference from numpy";
}

// A function in spite of its name. The two scale names are parameters because the cylinder and the
// sphere call them differently. The order of the sets is what Reference::set refers to, so a new
// one belongs at the end.
const std::vector<std::vector<Arg>> kReferenceSets(const char *around, const char *along) {
  return {{},
          {{around, F(2)}, {along, F(0.5f)}, {"centre point", Pt(1, -2, 0.5f)}, {"axis direction", Vec(0.3f, 0.4f, 0.8f)},
           {"origin", Pt(3, 1, 0)}},
          {{around, F(0.5f)}, {along, F(3)}, {"centre point", Pt(-1, 0, 2)}, {"axis direction", Vec(1, 0, 0)},
           {"origin", Pt(-1, 2, 1)}, {"radius", F(1.5f)}},
          {{around, F(1.25f)}, {along, F(1)}, {"centre point", Pt(0.5f, 0.5f, 0.5f)},
           {"axis direction", Vec(0, -1, 0.2f)}, {"origin", Pt(2, 0.5f, -1)}, {"radius", F(0.75f)}}};
}

TEST_F(TextureSpaceTest, CylindricalAndSphericalMatchNumpy) {
  // One .inc serves several tables. The macro defined round the include says which rows are
  // wanted, and undefining it keeps them out of the next include.
  static const Reference cylinder[] = {
#define VELUM_CYLINDER_CASES
#include "texture_space_cases.inc"
#undef VELUM_CYLINDER_CASES
  };
  static const Reference sphere[] = {
#define VELUM_SPHERE_CASES
#include "texture_space_cases.inc"
#undef VELUM_SPHERE_CASES
  };
  ExpectReferences(*this, "cylindrical", cylinder, kReferenceSets("scale around axis", "scale along axis"));
  // For the sphere "latitude scale" takes the place of the scale round the axis and "longitude
  // scale" that of the scale along it; swapping them would shade with the wrong sets.
  ExpectReferences(*this, "spherical", sphere, kReferenceSets("latitude scale", "longitude scale"));
}

// The 2-D spaces start from the surface's own (u, v) or (s, t).
struct Surface {
  // Brace lists fill these in order: the (u, v) group first, then (s, t), each with its two
  // lengths. A test fills the group its space reads and leaves the other at zero.
  float u, v, du, dv, s, t, ds, dt;
  V3 dPdu, dPdv, dPds, dPdt;
};

// Counterpart of Shade for spaces that read coordinates instead of a point. dPds and dPdt carry
// the input in and the result out through the same arrays.
Placement ShadeSurface(TextureSpaceTest &t, KtShader s, const Surface &in) {
  KtShaderGlobals *g = t.g;
  KtFloat dPdu[3] = {in.dPdu.x, in.dPdu.y, in.dPdu.z}, dPdv[3] = {in.dPdv.x, in.dPdv.y, in.dPdv.z};
  KtFloat dPds[3] = {in.dPds.x, in.dPds.y, in.dPds.z}, dPdt[3] = {in.dPdt.x, in.dPdt.y, in.dPdt.z};
  // The whole struct is saved, pointers included, so putting it back also drops the addresses of
  // the local arrays above.
  KtShaderGlobals saved = *g;
  g->u = in.u, g->v = in.v, g->du = in.du, g->dv = in.dv, g->s = in.s, g->t = in.t, g->ds = in.ds, g->dt = in.dt;
  g->dPdu = dPdu, g->dPdv = dPdv, g->dPds = dPds, g->dPdt = dPdt;
  EXPECT_EQ(KvShaderPerformExecution(s, g, 3), 0u);
  // Must be read before the saved globals are put back, which overwrites s, t, ds and dt.
  Placement out{g->s, g->t, {dPds[0], dPds[1], dPds[2]}, {dPdt[0], dPdt[1], dPdt[2]}, g->ds, g->dt};
  *g = saved;
  return out;
}

TEST_F(TextureSpaceTest, UvScalesTheSurfaceParametersWithVUpsideDown) {
  // With v = 0.25, t = 1 - 0.25 = 0.75, and dPdt is dPdv negated with its length of 2 kept. Scales
  // divide the coordinate and multiply its length: u scale 2 gives 0.3 / 2 = 0.15 and 0.5 * 2 = 1,
  // v scale 4 gives 0.75 / 4 = 0.1875 and 2 * 4 = 8.
  const Surface in{0.3f, 0.25f, 0.5f, 2, 0, 0, 0, 0, {1, 0, 0}, {0, 2, 0}, {}, {}};
  ExpectPlacement(ShadeSurface(*this, Make("uv"), in), {0.3f, 0.75f, {1, 0, 0}, {0, -2, 0}, 0.5f, 2});
  ExpectPlacement(ShadeSurface(*this, Make("uv", {{"u scale", F(2)}, {"v scale", F(4)}}), in),
                  {0.15f, 0.1875f, {1, 0, 0}, {0, -2, 0}, 1, 8});
  // The two ends of v show that the flip comes before the scale: v = 0 gives (1 - 0) / 4 = 0.25.
  // Scaling first and flipping after would give 1.
  Surface edge = in;
  edge.v = 0;
  EXPECT_FLOAT_EQ(ShadeSurface(*this, Make("uv", {{"v scale", F(4)}}), edge).t, 0.25f) << "v = 0: t = 1 / v scale";
  edge.v = 1;
  EXPECT_FLOAT_EQ(ShadeSurface(*this, Make("uv", {{"v scale", F(4)}}), edge).t, 0) << "v = 1: t = 0";
  SCOPED_TRACE("u scale 0 acts as 1");
  ExpectPlacement(ShadeSurface(*this, Make("uv", {{"u scale", F(0)}}), in),
                  {0.3f, 0.75f, {1, 0, 0}, {0, -2, 0}, 0.5f, 2});
}

TEST_F(TextureSpaceTest, LayoutMapsThroughTheInverseOfItsPlacement) {
  // The point (1, 0) with unit lengths. An s scale of 2 makes the texture twice as large, so s
  // halves to 0.5 and ds doubles.
  const Surface in{0, 0, 0, 0, 1, 0, 1, 1, {}, {}, {1, 0, 0}, {0, 1, 0}};
  ExpectPlacement(ShadeSurface(*this, Make("layout"), in), {1, 0, {1, 0, 0}, {0, 1, 0}, 1, 1});
  ExpectPlacement(ShadeSurface(*this, Make("layout", {{"s scale", F(2)}}), in), {0.5f, 0, {1, 0, 0}, {0, 1, 0}, 2, 1});
  const Placement turned = ShadeSurface(*this, Make("layout", {{"rotation", F(90)}}), in);
  // Near rather than equal, because the sine and cosine of 90 degrees worked out from a rounded pi
  // need not be exactly 1 and 0.
  EXPECT_NEAR(turned.s, 0, 1e-6f);
  EXPECT_NEAR(turned.t, -1, 1e-6f) << "the opposite way to the placement's own turn";
  Surface moved = in;
  moved.s = 2, moved.t = 2;
  // (2, 2) less the offsets (1, 2) is (1, 0), which the turn takes to (0, -1). Turning first would
  // give (2, -2) and then (1, -4).
  const Placement off =
      ShadeSurface(*this, Make("layout", {{"rotation", F(90)}, {"s offset", F(1)}, {"t offset", F(2)}}), moved);
  EXPECT_NEAR(off.s, 0, 1e-6f);
  EXPECT_NEAR(off.t, -1, 1e-6f) << "the offsets come off before the turn";
}

TEST_F(TextureSpaceTest, LayoutMatchesNumpysAffineMatrix) {
  static const Reference cases[] = {
#define VELUM_LAYOUT_CASES
#include "texture_space_cases.inc"
#undef VELUM_LAYOUT_CASES
  };
  struct L {
    // Rows are picked by Reference::set, so their order must stay in step with the included cases.
    // The first is the identity, the later ones mix turns, uneven scales and offsets.
    float rotation, ss, ts, so, to;
  } layouts[] = {{0, 1, 1, 0, 0}, {30, 2, 0.5f, 0.25f, -0.5f}, {-75, 0.3f, 1.7f, 3, 1}, {180, 1, 1, 0.5f, 0.5f},
                 {90, 4, 4, -1, 2}};
  std::vector<KtShader> shaders;
  for (const L &l : layouts)
    shaders.push_back(Make("layout", {{"rotation", F(l.rotation)}, {"s scale", F(l.ss)}, {"t scale", F(l.ts)},
                                      {"s offset", F(l.so)}, {"t offset", F(l.to)}}));
  double worst = 0;
  for (const Reference &r : cases) {
    // The case's x and y go in as s and t, with unit lengths and directions. Just s and t of the
    // result are compared.
    const Placement p = ShadeSurface(*this, shaders[size_t(r.set)], {0, 0, 0, 0, r.x, r.y, 1, 1, {}, {}, {1, 0, 0}, {0, 1, 0}});
    worst = std::max({worst, std::fabs(p.s - r.s) / std::max(1.0, std::fabs(r.s)),
                      std::fabs(p.t - r.t) / std::max(1.0, std::fabs(r.t))});
  }
  EXPECT_LT(worst, 1e-5) << "the worst difference from numpy";
}

TEST_F(TextureSpaceTest, TransformationTakesAReadyMadeTransformAndPublishesACopy) {
  const Surface in{0, 0, 0, 0, 1, 3, 1, 1, {}, {}, {1, 0, 0}, {0, 1, 0}};
  KtShader none = Make("transformation");
  ExpectPlacement(ShadeSurface(*this, none, in), {1, 3, {1, 0, 0}, {0, 1, 0}, 1, 1});
  // Cleared first, so the null pointer checked below goes with "present" being true: the shader
  // knows the argument and has no transform to give.
  KtData published{};
  KtBoolean present = 0;
  ASSERT_EQ(KiShaderGetPredefinedArg(none, "texture transformation 2d", &published, &present), 0u);
  EXPECT_TRUE(present);
  EXPECT_EQ(published.value.ptr, nullptr) << "no transform: nothing published";
  KtNat32 word5 = 0;
  ASSERT_EQ(KiShaderGetFlags(none, 5, &word5), 0u);
  EXPECT_EQ(word5, 5u);

  KtTransform scale = KiTransformCreate();
  ASSERT_EQ(KiTransformScale(scale, 2, 4, 1), 0u);
  KtData cell{};
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = scale;
  // Make resets the shader while the caller's transform still exists; the destroy has to come
  // after this line.
  KtShader s = Make("transformation", {{"transformation", cell}});
  KiTransformDestroy(scale);  // the instance holds its own
  // Shading goes through the inverse: (1, 3) under a scale of (2, 4) becomes (0.5, 0.75), and the
  // unit lengths become 2 and 4.
  ExpectPlacement(ShadeSurface(*this, s, in), {0.5f, 0.75f, {1, 0, 0}, {0, 1, 0}, 2, 4});
  ASSERT_EQ(KiShaderGetPredefinedArg(s, "texture transformation 2d", &published, &present), 0u);
  ASSERT_NE(published.value.ptr, nullptr);
  // The published transform is the forward one: it takes (1, 1) to (2, 4), where shading divides
  // by the same factors.
  KtFloat mapped[3] = {}, point[3] = {1, 1, 0};
  ASSERT_EQ(KiTransformPoint(mapped, point, static_cast<KtTransform>(published.value.ptr)), 0u);
  EXPECT_FLOAT_EQ(mapped[0], 2);
  EXPECT_FLOAT_EQ(mapped[1], 4);
  // Uniforms again replace both; the old ones are freed (the sanitizer build sees a leak otherwise).
  ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
  // The same answer after a second reset, at a time when the caller's transform is long destroyed,
  // shows that the uniforms work from what the instance itself holds.
  ExpectPlacement(ShadeSurface(*this, s, in), {0.5f, 0.75f, {1, 0, 0}, {0, 1, 0}, 2, 4});
}

// One "transformation" shaded by eight threads at once gives each point
// exactly what one thread gave it.
class QuartzTextureSpaceThreadsTest : public TextureSpaceTest {};

TEST_F(QuartzTextureSpaceThreadsTest, EightThreadsShadeOneTransformationAsOneDoes) {
  KtTransform placement = KiTransformCreate();
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, move[3] = {0.5, -2, 0};
  // Scale, turn and move together, so a mixed-up intermediate value in any thread would change s
  // or t.
  ASSERT_EQ(KiTransformScale(placement, 3, 0.5, 1), 0u);
  ASSERT_EQ(KiTransformRotateAxis(placement, origin, z, 33), 0u);
  ASSERT_EQ(KiTransformTranslate(placement, move), 0u);
  KtData cell{};
  cell.type = KI_TYPE_POINTER;
  cell.value.ptr = placement;
  KtShader s = Make("transformation", {{"transformation", cell}});
  KiTransformDestroy(placement);
  constexpr int kPoints = 4000;
  // Shades every step-th point from "first" on. Each call has its own globals and derivative
  // arrays; the shader instance is what the threads share. Thread 1 of 8 takes points 1, 9, 17 and
  // so on.
  const auto run = [&](int first, int step, std::vector<KtFloat> &out) {
    KtShaderGlobals g{};
    KtFloat dPds[3], dPdt[3];
    g.dPds = dPds, g.dPdt = dPdt;
    for (int i = first; i < kPoints; i += step) {
      g.s = 0.01f * i - 20, g.t = 0.5f - 0.003f * i, g.ds = 1, g.dt = 1;
      // Set again for each point, as the shader has overwritten both arrays with the previous
      // result.
      dPds[0] = 1, dPds[1] = dPds[2] = 0, dPdt[1] = 1, dPdt[0] = dPdt[2] = 0;
      // Returns quietly and leaves the rest of its slots at their fill value, which the comparison
      // at the end then catches.
      if (KvShaderPerformExecution(s, &g, 3) != 0u) return;
      const KtFloat values[] = {g.s, g.t, g.ds, g.dt, dPds[0], dPds[1], dPdt[0], dPdt[1]};
      // Eight floats a point at 8 * i: point 9 fills slots 72 to 79. No two threads share a slot,
      // so the vector needs no lock.
      std::copy(std::begin(values), std::end(values), out.begin() + 8 * i);
    }
  };
  // The fills differ on purpose: if both runs failed at the same point, -1 against -2 would still
  // make the comparison fail.
  std::vector<KtFloat> one(8 * kPoints, -1), eight(8 * kPoints, -2);
  run(0, 1, one);
  std::vector<std::thread> threads;
  // k is captured by value because the loop goes on changing it while the threads start; the
  // vector and "run" outlive the joins and go by reference.
  for (int k = 0; k < 8; ++k) threads.emplace_back([&, k] { run(k, 8, eight); });
  for (std::thread &t : threads) t.join();
  // Compares bit for bit, with no tolerance: sharing an instance must not change even the last
  // digit.
  EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(KtFloat)), 0);
  // Slot 8 is the s of point 1 and slot 0 that of point 0. Were they equal, a shader that ignores
  // its input could pass.
  EXPECT_NE(one[8], one[0]) << "the points differ";
}

// The derivative identity: a small step h along dPds * ds moves s by h and
// leaves t (and likewise for t), at random points away from seams and
// axes, for every space; differences taken in double from float placements.
TEST_F(TextureSpaceTest, OneUnitOfEachCoordinateIsDsAlongDPds) {
  // Each curved space with the axis through its centre that its
  // coordinates curve about, its "origin" the default (1, 0, 0); sample
  // points keep a distance of 1 from the axis.
  struct Space {
    const char *name;
    std::vector<Arg> args;
    // Read only for curved spaces. The axis must repeat the "axis direction" argument of the row
    // and the centre its "centre point", since the sampling below works out its distances from
    // these.
    V3 centre{}, axis{};
    bool curved = false;
  } spaces[] = {
      {"arbitrary plane", {{"scale", F(0.7f)}, {"aspect ratio", F(2)}, {"normal vector", Vec(0.3f, -0.5f, 0.8f)},
                           {"origin", Pt(1, -2, 0.5f)}}},
      {"auto axis", {{"scale", F(3)}}},
      {"local auto axis", {{"scale", F(0.25f)}}},
      {"y plane", {{"scale", F(4)}}},
      {"auto plane", {{"scale", F(0.4f)}, {"aspect ratio", F(1.5f)}, {"origin", Pt(0.5f, 0.5f, 0)}}},
      {"auto plane", {{"scale", F(2.5f)}, {"texture orientation control", E(1)}}},
      {"cylindrical", {{"scale around axis", F(2)}, {"axis direction", Vec(0.3f, 0.4f, 0.8f)}}, {}, {0.3f, 0.4f, 0.8f},
       true},
      {"cylindrical", {{"radius", F(1.5f)}, {"scale along axis", F(3)}}, {}, {0, 0, 1}, true},
      {"spherical", {{"latitude scale", F(2)}, {"longitude scale", F(0.5f)}, {"centre point", Pt(0.5f, 0, 0)}},
       {0.5f, 0, 0}, {0, 0, 1}, true},
      {"spherical", {{"radius", F(0.75f)}}, {}, {0, 0, 1}, true},
  };
  // A fixed seed, so the points are the same in every run with the same library.
  std::mt19937 rng(194);
  std::uniform_real_distribution<float> u(-1, 1);
  // In units of s or t, not of length: one step is a thousandth of a coordinate.
  constexpr double h = 1e-3;
  for (const Space &sp : spaces) {
    SCOPED_TRACE(sp.name);
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, sp.name);
    ASSERT_NE(s, nullptr);
    made_.push_back(s);
    for (const Arg &a : sp.args) ASSERT_EQ(KiShaderSetArg(s, a.name, &a.value), 0u) << a.name;
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    // Zero for the flat spaces, which have no axis; it is used as a divisor only under sp.curved.
    const double al = std::sqrt(sp.axis.x * sp.axis.x + sp.axis.y * sp.axis.y + sp.axis.z * sp.axis.z);
    double worst = 0;
    // i counts the points drawn and n those accepted, so rejected ones don't reduce the 1000 that
    // are tested. The cap on i ends the loop if a row rejects nearly everything.
    for (int i = 0, n = 0; n < 1000; ++i) {
      ASSERT_LT(i, 100000);
      const V3 P{u(rng) * 3, u(rng) * 3, u(rng) * 3}, N{u(rng), u(rng), u(rng)};
      if (sp.curved) {
        const double d[3] = {P.x - sp.centre.x, P.y - sp.centre.y, P.z - sp.centre.z};
        // The offset from the centre is split into a part along the axis and a rest q across it,
        // whose length w is the distance from the axis. For the z axis, (0.6, 0.6, 2) has w of
        // about 0.85 and is dropped.
        const double along = (d[0] * sp.axis.x + d[1] * sp.axis.y + d[2] * sp.axis.z) / al;
        const double q[3] = {d[0] - along * sp.axis.x / al, d[1] - along * sp.axis.y / al, d[2] - along * sp.axis.z / al};
        const double w = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        if (w < 1) continue;
        // Nor near the seam or the half turn, where a single-precision
        // arccos leaves too few digits for a difference quotient.
        const double r[3] = {1 - sp.centre.x - sp.axis.x * (1 - sp.centre.x) * sp.axis.x / (al * al),
                             -sp.axis.y * (1 - sp.centre.x) * sp.axis.x / (al * al),
                             -sp.axis.z * (1 - sp.centre.x) * sp.axis.x / (al * al)};
        // r is the default origin (1, 0, 0) seen from the centre with its part along the axis
        // removed, the direction s is counted from. Its formula takes the centre's y and z as 0,
        // so a new row needs a centre on the x axis or a fuller formula.
        const double rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        // The cosine between q and r is compared by size, which covers the seam and the half turn
        // at once; 0.995 leaves out about 5.7 degrees on either side of each.
        if (std::fabs(q[0] * r[0] + q[1] * r[1] + q[2] * r[2]) > 0.995 * w * rl) continue;
      }
      const Placement a = Shade(s, P, N);
      // Central differences: a step of h both ways along each direction.
      const auto step = [&](V3 d, double len) {
        // Walking len along the direction should change the coordinate by 1, so h * len should
        // change it by h. For "auto axis" with scale 3 that is 0.003 in space for 0.001 in s.
        const double k = h * len;
        // The normal stays as it was at the centre point, so the spaces that choose a plane by it
        // choose the same one for both steps.
        const Placement f = Shade(s, {float(P.x + k * d.x), float(P.y + k * d.y), float(P.z + k * d.z)}, N);
        const Placement b = Shade(s, {float(P.x - k * d.x), float(P.y - k * d.y), float(P.z - k * d.z)}, N);
        return std::pair{(double(f.s) - b.s) / (2 * h), (double(f.t) - b.t) / (2 * h)};
      };
      // The first letter is the direction walked, the second the coordinate watched: ss and tt
      // should be 1, st and ts 0.
      const auto [ss, st] = step(a.dPds, a.ds);
      const auto [ts, tt] = step(a.dPdt, a.dt);
      // A wrap in s by 1 between the two steps shows as 1 / 0.002 = 500, far from the expected 1.
      // Such a point is dropped before ++n and another drawn in its place.
      if (std::fabs(ss) > 10 || std::fabs(tt) > 10) continue;  // across a seam
      ++n;
      worst = std::max({worst, std::fabs(ss - 1), std::fabs(tt - 1), std::fabs(st), std::fabs(ts)});
    }
    EXPECT_LT(worst, 1e-3);
  }
}

// A load that cannot make the face arrays answers the failure and leaves an
// instance that places points as with the orientation control off. The
// database keeps no load status, so the entry is called as it registered.
TEST_F(TextureSpaceTest, AutoPlaneWithoutItsFaceArraysActsAsWithoutTheOrientationControl) {
  KtShader s = Make("auto plane", {{"texture orientation control", E(1)}});
  ASSERT_NE(s, nullptr);
  // The first slot of this table holds the load entry, which is called directly below so that its
  // status can be seen.
  KtFunc *methods = KvShaderGetMethods(s);
  ASSERT_NE(methods, nullptr);
  const auto load = reinterpret_cast<KtShaderEntryFunc>(methods[0]);
  ASSERT_NE(load, nullptr);
  KtShaderPrototype prototype = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *pair = nullptr;
  // Fetches the instance data that the load entry takes as its argument; the prototype and the
  // method pair are needed just to make the call.
  ASSERT_EQ(KvShaderGetComponents(&s, 1, &prototype, &data, &pair), 0u);
  // Runs the uniforms again before shading, so the placement reflects what the latest load left
  // behind. The point and normal are those of the floor and "+z" rows of the "auto plane" table.
  const auto shade_floor = [&] {
    EXPECT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_UNIFORMS, nullptr), 0u);
    return Shade(s, {2, 3, 4}, {0, 0, 1});
  };
  const size_t points = velum_test::ForEachAllocationFailure([&](velum_test::AllocationSweepRun &run) {
    // Only the load is run under Armed; the uniforms and the shading that follow stay outside it.
    const KtStatus status = run.Armed([&] { return load(static_cast<KtShaderData *>(data)); });
    if (KI_FAILED(status)) {
      EXPECT_EQ(status, KI_STATUS_NO_MEMORY);
      // The placement of the floor row, with the control off, although the argument is still 1.
      ExpectPlacement(shade_floor(), {2, -3, {1, 0, 0}, {0, -1, 0}, 1, 1});
      ASSERT_EQ(load(static_cast<KtShaderData *>(data)), 0u);  // the arrays back, as before the run
    } else {
      // The load got its memory, so the control takes effect and the placement is that of the "+z"
      // row.
      ExpectPlacement(shade_floor(), {3, 2, {0, 1, 0}, {1, 0, 0}, 1, 1});
    }
  });
  // Pins the number of allocations the load makes: adding or merging an array changes this count
  // and needs a new figure here.
  EXPECT_EQ(points, 3u) << "three arrays";
}

}  // namespace
}  // namespace quartz_texture_space_test
