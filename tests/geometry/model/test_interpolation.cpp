// Vertex interpolation: weighted sums against closed forms, the 1e-10
// normal fall-back, copies from the heaviest source, the fast path a layout
// of positions and normals gets (and that it leaves "screen" alone), pair
// tables that restrict the blend, parametric derivatives, increments, and
// tables rebuilt when a property's interpolation changes.
#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/model/geometry_fixture.h"

namespace {

using velum_test::Cell;
using velum_test::GeometryTest;

// The tests build a mesh whose layout holds the properties under study, write source vertices
// through Put, blend or increment them, and read the result through At. The primitive owns its
// vertices, so destroying it ends them all.
class Interpolation : public GeometryTest {
 protected:
  // The ids are added to the default layout, so the vertex position is present without being asked
  // for.
  KtPrim Prim(std::vector<KtNat32> ids) {
    return KiPrimitiveCreate(KiContentsUnion(KiContentsGetDefault(), KtNat32(ids.size()), ids.data()), KI_PRIM_KIND_MESH);
  }
  static KtFloat *At(KtPrim p, KtVert v, KtNat32 id) {
    // The cell receives a pointer into the vertex's record, not a copy of the values, so the same
    // call serves for reading and for writing. The pointer has no length: the caller has to know
    // how many floats the property holds.
    KtData c{};
    KiVertexGetProperty(p, v, id, &c);
    return static_cast<KtFloat *>(c.value.ptr);
  }
  static void Put(KtPrim p, KtVert v, KtNat32 id, std::vector<KtFloat> values) {
    // Copies as many floats as the list has, with no check against the property's size; a longer
    // list would run into the neighbouring properties.
    std::memcpy(At(p, v, id), values.data(), values.size() * sizeof(KtFloat));
  }
};

TEST_F(Interpolation, SumsCopiesAndNormals) {
  KtPrim p = Prim({KI_PROP_VERT_NORMAL, KI_PROP_VERT_COLOUR, 1036});
  KtVert v[3] = {KiVertexCreate(p), KiVertexCreate(p), KiVertexCreate(p)}, out = KiVertexCreate(p);
  Put(p, v[0], KI_PROP_VERT_WORLD, {1, 2, 3});
  Put(p, v[1], KI_PROP_VERT_WORLD, {-1, 0.5f, 10});
  Put(p, v[2], KI_PROP_VERT_WORLD, {0.1f, 0.2f, 0.3f});
  Put(p, v[0], KI_PROP_VERT_NORMAL, {1, 0, 0});
  Put(p, v[1], KI_PROP_VERT_NORMAL, {-1, 0, 0});
  Put(p, v[2], KI_PROP_VERT_NORMAL, {0, 3, 4});
  // 1036 holds a whole 32-bit word, here 10, 11 and 12, so the word found in the result tells
  // which source it was copied from.
  for (int i = 0; i < 3; ++i) *reinterpret_cast<KtNat32 *>(At(p, v[i], 1036)) = 10 + i;
  // A weighted sum would make no sense for the word, so it comes from the heaviest source: the
  // third at 0.4, then the second at 0.5. In the middle row the first two tie at 0.4, and the
  // earlier one wins, giving 10.
  struct Row {
    std::vector<KtFloat> w;
    KtNat32 flags;
  } rows[] = {{{0.3f, 0.3f, 0.4f}, 12}, {{0.4f, 0.4f, 0.2f}, 10}, {{0.2f, 0.5f, 0.3f}, 11}};
  for (const Row &r : rows) {
    ASSERT_EQ(KiVertexInterpolate(p, nullptr, 3, v, r.w.data(), out), 0u);
    EXPECT_EQ(*reinterpret_cast<KtNat32 *>(At(p, out, 1036)), r.flags);
    for (int a = 0; a < 3; ++a) {
      const double expected = r.w[0] * At(p, v[0], KI_PROP_VERT_WORLD)[a] + r.w[1] * At(p, v[1], KI_PROP_VERT_WORLD)[a] +
                              r.w[2] * At(p, v[2], KI_PROP_VERT_WORLD)[a];
      EXPECT_NEAR(At(p, out, KI_PROP_VERT_WORLD)[a], expected, 1e-6);
    }
    const KtFloat *n = At(p, out, KI_PROP_VERT_NORMAL);
    // The blended normal is brought back to unit length. In the first row the x parts cancel and
    // the third source leaves (0, 1.2, 1.6), of length 2, so the result is (0, 0.6, 0.8).
    EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 1e-6);
  }
  // Opposite normals blend to nothing: the first source's normal stands.
  const KtFloat half[2] = {0.5f, 0.5f};
  // 0.5 x (1, 0, 0) + 0.5 x (-1, 0, 0) is zero and has no direction to normalise, so (1, 0, 0) is
  // taken over as it stands.
  ASSERT_EQ(KiVertexInterpolate(p, nullptr, 2, v, half, out), 0u);
  EXPECT_EQ(At(p, out, KI_PROP_VERT_NORMAL)[0], 1.0f);
  EXPECT_EQ(At(p, out, KI_PROP_VERT_NORMAL)[1], 0.0f);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

// Two sources take their own loop; a third of weight -0 over positive
// values adds exactly nothing, so the general loop over three gives the
// bits two must give.
TEST_F(Interpolation, TwoSourcesGiveTheBitsOfTheGeneralSum) {
  struct Field {
    KtNat32 id, floats;
  };
  const Field fields[] = {{KI_PROP_VERT_WORLD, 3},   {KI_PROP_VERT_SCREEN, 4}, {KI_PROP_VERT_COLOUR, 3},
                          {KI_PROP_VERT_TEXTURE, 2}, {KI_PROP_VERT_NORMAL, 3}};
  KtPrim p = Prim({KI_PROP_VERT_SCREEN, KI_PROP_VERT_COLOUR, KI_PROP_VERT_TEXTURE, KI_PROP_VERT_NORMAL, 1036});
  KtVert v[3] = {KiVertexCreate(p), KiVertexCreate(p), KiVertexCreate(p)};
  KtVert two = KiVertexCreate(p), three = KiVertexCreate(p);
  KtFloat seed = 0.1f;
  // Fills the two real sources with growing values that are positive in even components and
  // negative in odd ones, so that rounding and cancellation both occur in the sums.
  for (int k = 0; k < 2; ++k)
    for (const Field &f : fields)
      for (KtNat32 j = 0; j < f.floats; ++j) At(p, v[k], f.id)[j] = (seed = seed * 1.37f + 0.333f) * (j % 2 ? -1.0f : 3.1f);
  // The third source is 1 throughout, so weight -0 contributes -0, and adding -0 leaves any sum as
  // it was, even a sum of -0. A weight of +0 would turn -0 into +0 and break the comparison of
  // bits.
  for (const Field &f : fields) Put(p, v[2], f.id, std::vector<KtFloat>(f.floats, 1.0f));
  for (int k = 0; k < 3; ++k) *reinterpret_cast<KtNat32 *>(At(p, v[k], 1036)) = 20 + k;
  // Besides ordinary blends the weights cover ties, zeros, extrapolation with a negative weight,
  // and pairs that do not add up to one, since the weights are used as given.
  const KtFloat pairs[][2] = {{0.5f, 0.5f}, {1, 0}, {0, 1}, {0.8765432f, 0.1234568f}, {1e-7f, 1 - 1e-7f},
                              {-0.25f, 1.25f}, {1.5f, -0.5f}, {0.3f, 0.3f}, {123.456f, -7.5f}};
  for (const auto &w : pairs) {
    const KtFloat with_third[3] = {w[0], w[1], -0.0f};
    ASSERT_EQ(KiVertexInterpolate(p, nullptr, 2, v, w, two), 0u);
    ASSERT_EQ(KiVertexInterpolate(p, nullptr, 3, v, with_third, three), 0u);
    // Compared as bytes, because a comparison of floats would take -0 and +0 for equal.
    for (const Field &f : fields)
      EXPECT_EQ(std::memcmp(At(p, two, f.id), At(p, three, f.id), f.floats * sizeof(KtFloat)), 0)
          << "property " << f.id << " at weights " << w[0] << ", " << w[1];
    // Weights are compared with their sign, and a tie goes to the first source: 0.3 and 0.3 give
    // 20, -0.25 and 1.25 give 21.
    EXPECT_EQ(*reinterpret_cast<KtNat32 *>(At(p, two, 1036)), w[0] >= w[1] ? 20u : 21u);
  }
  // In place: the blend written over its second source reads each value before writing it.
  const KtFloat w[2] = {0.3f, 0.7f};
  // The reference result has to be made first, since the next call overwrites v[1], one of its
  // sources.
  ASSERT_EQ(KiVertexInterpolate(p, nullptr, 2, v, w, two), 0u);
  ASSERT_EQ(KiVertexInterpolate(p, nullptr, 2, v, w, v[1]), 0u);
  for (const Field &f : fields) EXPECT_EQ(std::memcmp(At(p, two, f.id), At(p, v[1], f.id), f.floats * sizeof(KtFloat)), 0);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Interpolation, FastPathLeavesScreenAlone) {
  KtPrim p = Prim({KI_PROP_VERT_NORMAL, KI_PROP_VERT_SCREEN});
  ASSERT_GE(KiContentsFindOffset(KiPrimitiveGetContents(p), KI_PROP_VERT_SCREEN), 0);
  // The function the layout has picked is called directly further down, so that its own effect can
  // be told from that of KiVertexInterpolate.
  KtVertexInterpolateFunc chosen = KiContentsGetVertexInterpolateFunc(KiPrimitiveGetContents(p));
  ASSERT_NE(chosen, nullptr);
  KtVert v[2] = {KiVertexCreate(p), KiVertexCreate(p)}, out = KiVertexCreate(p);
  Put(p, v[0], KI_PROP_VERT_WORLD, {0, 0, 0});
  Put(p, v[1], KI_PROP_VERT_WORLD, {4, 8, 12});
  Put(p, v[0], KI_PROP_VERT_NORMAL, {0, 0, 1});
  Put(p, v[1], KI_PROP_VERT_NORMAL, {0, 1, 0});
  Put(p, v[1], KI_PROP_VERT_SCREEN, {1, 1, 1, 1});
  // The 7s are a mark: any write to screen would replace them.
  Put(p, out, KI_PROP_VERT_SCREEN, {7, 7, 7, 7});
  const KtFloat w[2] = {0.75f, 0.25f};
  // This function takes the weights before the vertices, whereas KiVertexInterpolate takes the
  // vertices first.
  ASSERT_EQ(chosen(p, nullptr, 2, w, v, out), 0u);
  EXPECT_EQ(At(p, out, KI_PROP_VERT_SCREEN)[0], 7.0f) << "the fast path does not touch screen";
  EXPECT_FLOAT_EQ(At(p, out, KI_PROP_VERT_WORLD)[1], 2.0f);
  // The normals sum to (0, 0.25, 0.75), whose length is this hypotenuse, about 0.79, so z comes
  // out near 0.95.
  const double l = std::hypot(0.75, 0.25);
  EXPECT_NEAR(At(p, out, KI_PROP_VERT_NORMAL)[2], 0.75 / l, 1e-6);
  // The general blend does sum screen.
  ASSERT_EQ(KiVertexInterpolate(p, nullptr, 2, v, w, out), 0u);
  // v[0] was never given screen values and counts as zero, which leaves 0.25 x 1.
  EXPECT_FLOAT_EQ(At(p, out, KI_PROP_VERT_SCREEN)[0], 0.25f);
  // A layout with "colour" is blended by the general operation: colour follows.
  KtPrim q = Prim({KI_PROP_VERT_COLOUR});
  KtVert c[2] = {KiVertexCreate(q), KiVertexCreate(q)}, o = KiVertexCreate(q);
  Put(q, c[1], KI_PROP_VERT_COLOUR, {1, 1, 1});
  ASSERT_EQ(KiContentsGetVertexInterpolateFunc(KiPrimitiveGetContents(q))(q, nullptr, 2, w, c, o), 0u);
  EXPECT_FLOAT_EQ(At(q, o, KI_PROP_VERT_COLOUR)[0], 0.25f);
  EXPECT_EQ(KiPrimitiveDestroy(p) | KiPrimitiveDestroy(q), 0u);
}

TEST_F(Interpolation, PairTableRestrictsTheBlend) {
  KtPrim p = Prim({KI_PROP_VERT_NORMAL});
  KtVert v[2] = {KiVertexCreate(p), KiVertexCreate(p)}, out = KiVertexCreate(p);
  Put(p, v[1], KI_PROP_VERT_WORLD, {2, 2, 2});
  // Another mark: the normal must still read 5 after a blend that leaves it out.
  Put(p, out, KI_PROP_VERT_NORMAL, {5, 5, 5});
  const KtFloat w[2] = {0.5f, 0.5f};
  KtContents without = KiContentsGetDefault();  // no "normal"
  for (int twice = 0; twice < 2; ++twice) {      // the second from the thread's cache
    // The second argument is a layout passed through a cast to a vertex handle. Only properties
    // that it shares with the primitive's own layout are blended: the position becomes 0.5 x 2 =
    // 1, and the normal is not written.
    ASSERT_EQ(KiVertexInterpolate(p, reinterpret_cast<KtVert>(without), 2, v, w, out), 0u);
    EXPECT_EQ(At(p, out, KI_PROP_VERT_NORMAL)[0], 5.0f);
    EXPECT_FLOAT_EQ(At(p, out, KI_PROP_VERT_WORLD)[0], 1.0f);
  }
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(Interpolation, ParametricDerivatives) {
  // With their magnitudes the directions are blended by change x weight and renormalised.
  KtPrim p = Prim({1032, 1033});
  KtVert v[2] = {KiVertexCreate(p), KiVertexCreate(p)}, out = KiVertexCreate(p);
  // 1033 holds two directions of three floats each and 1032 one magnitude for each direction.
  Put(p, v[0], 1033, {1, 0, 0, 0, 1, 0});
  Put(p, v[1], 1033, {0, 1, 0, 0, 0, 1});
  Put(p, v[0], 1032, {2, 3});
  Put(p, v[1], 1032, {4, 1});
  const KtFloat w[2] = {0.5f, 0.5f};
  ASSERT_EQ(KiVertexInterpolate(p, nullptr, 2, v, w, out), 0u);
  const KtFloat *d = At(p, out, 1033), *c = At(p, out, 1032);
  // The first direction sums to 0.5 x 2 x (1, 0, 0) + 0.5 x 4 x (0, 1, 0) = (1, 2, 0). Its length,
  // sqrt(5), becomes the new magnitude, and the direction is divided by it. The second sums to (0,
  // 1.5, 0.5) in the same way.
  EXPECT_NEAR(c[0], std::hypot(1.0, 2.0), 1e-6);
  EXPECT_NEAR(d[0], 1 / std::hypot(1.0, 2.0), 1e-6);
  EXPECT_NEAR(d[1], 2 / std::hypot(1.0, 2.0), 1e-6);
  EXPECT_NEAR(c[1], std::hypot(1.5, 0.5), 1e-6);
  EXPECT_NEAR(d[4], 1.5 / std::hypot(1.5, 0.5), 1e-6);
  // Without "parametricchange" they are summed and normalised per three floats.
  KtPrim q = Prim({1033});
  KtVert s[2] = {KiVertexCreate(q), KiVertexCreate(q)}, o = KiVertexCreate(q);
  Put(q, s[0], 1033, {1, 0, 0, 0, 2, 0});
  Put(q, s[1], 1033, {0, 1, 0, 0, 0, 2});
  ASSERT_EQ(KiVertexInterpolate(q, nullptr, 2, s, w, o), 0u);
  // The halves are normalised separately: (0.5, 0.5, 0) and (0, 1, 1) have different lengths, yet
  // both give sqrt(0.5) in their nonzero components.
  EXPECT_NEAR(At(q, o, 1033)[0], std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(At(q, o, 1033)[5], std::sqrt(0.5), 1e-6);
  EXPECT_EQ(KiPrimitiveDestroy(p) | KiPrimitiveDestroy(q), 0u);
}

TEST_F(Interpolation, IncrementAndRebuiltTables) {
  const KtNat32 heat = KiVertexDeclareProperty("t:heat", KI_TYPE_FLOAT, 1);
  ASSERT_NE(heat, 0u);
  KtPrim p = Prim({KI_PROP_VERT_NORMAL, heat});
  KtVert v = KiVertexCreate(p), d = KiVertexCreate(p);
  Put(p, v, KI_PROP_VERT_WORLD, {1, 1, 1});
  Put(p, d, KI_PROP_VERT_WORLD, {2, 0, -4});
  Put(p, v, KI_PROP_VERT_NORMAL, {0, 0, 1});
  Put(p, d, KI_PROP_VERT_NORMAL, {0, 0, -2});
  Put(p, v, heat, {1});
  Put(p, d, heat, {1});
  // Adds half of d to v. The position goes from (1, 1, 1) to (2, 1, -1). The normal becomes 1 -
  // 0.5 x 2 = 0, so the normal of d, (0, 0, -2), is normalised and used instead.
  ASSERT_EQ(KiVertexIncrement(p, v, 0.5, d), 0u);
  EXPECT_EQ(At(p, v, KI_PROP_VERT_WORLD)[0], 2.0f);
  EXPECT_EQ(At(p, v, KI_PROP_VERT_WORLD)[2], -1.0f);
  EXPECT_EQ(At(p, v, KI_PROP_VERT_NORMAL)[2], -1.0f) << "collapsed to zero: the delta's direction";
  EXPECT_EQ(At(p, v, heat)[0], 1.0f) << "a declared property without interpolation is left";
  // Slot 21 set later: the tables of existing layouts follow.
  ASSERT_EQ(KiPropertySetCallBack(heat, 21, reinterpret_cast<KtFunc>(uintptr_t(2))), 0u);
  ASSERT_EQ(KiVertexIncrement(p, v, 0.5, d), 0u);
  EXPECT_EQ(At(p, v, heat)[0], 1.5f);
  // A null delta is accepted and reported as success.
  EXPECT_EQ(KiVertexIncrement(p, v, 1, nullptr), 0u);
  EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

}  // namespace
