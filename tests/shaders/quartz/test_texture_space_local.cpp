// "local auto axis" on a real primitive whose transform (its property 291)
// turns it: the face is chosen by the normal carried back into the
// primitive's own frame, so a texture keeps to the object's faces however
// the object is turned; a primitive without a transform takes the world
// normal as its own.
#include <gtest/gtest.h>

#include <string>

#include "ki/geometry.h"
#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading_ids.h"
#include "ki/transform.h"
#include "support/engine_fixture.h"
#include "support/povray_scene.h"

namespace quartz_texture_space_local {
namespace {

class LocalTextureSpaceTest : public velum_test::WholeEngineTest {};

struct Got {
  KtFloat s, t, dPds[3], dPdt[3];
};

// The space at object point P with world normal N on primitive prim.
Got Shade(KtShader space, KtPrim prim, const KtFloat P[3], const KtFloat N[3]) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtFloat p[3] = {P[0], P[1], P[2]}, n[3] = {N[0], N[1], N[2]}, U[3] = {}, V[3] = {};
  g->P = p, g->Pw = p, g->N = n, g->dPds = U, g->dPdt = V, g->prim = prim;
  for (int i = 0; i < 3; ++i) g->Ng[i] = n[i];
  g->s = g->t = g->ds = g->dt = -99;
  EXPECT_EQ(KvShaderPerformExecution(space, g, 3), 0u);
  Got out{g->s, g->t, {U[0], U[1], U[2]}, {V[0], V[1], V[2]}};
  g->P = g->P_storage, g->Pw = g->Pw_storage, g->N = g->N_storage, g->dPds = g->dPds_storage,
  g->dPdt = g->dPdt_storage, g->prim = nullptr;
  return out;
}

TEST_F(LocalTextureSpaceTest, LocalAutoAxisChoosesTheFaceInThePrimitivesOwnFrame) {
  const float low[3] = {-1, -1, -1}, high[3] = {1, 1, 1};
  KtPrim prim = velum_test::povray::MeshPrimitive(velum_test::povray::Box(low, high));
  ASSERT_NE(prim, nullptr);
  KtShader space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "local auto axis");
  ASSERT_NE(space, nullptr);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(space)));
  const KtFloat P[3] = {2, 3, 4}, world_x[3] = {1, 0, 0};

  // Untransformed: the world normal +x is the object's, the x face's
  // placement s = P.y, t = -P.z.
  Got plain = Shade(space, prim, P, world_x);
  EXPECT_FLOAT_EQ(plain.s, 3);
  EXPECT_FLOAT_EQ(plain.t, -4);

  // Turned a quarter about z (object +y now faces world -x, object -y
  // world +x) and moved: world +x is the object's -y face, whose
  // placement is s = P.x, t = -P.z, with dPds = +x and dPdt = -z (the
  // +y face would give s = -P.x).
  KtTransform turn = KiTransformCreate();
  ASSERT_NE(turn, nullptr);
  const KtDouble origin[3] = {0, 0, 0}, z[3] = {0, 0, 1}, move[3] = {5, -7, 11};
  ASSERT_EQ(KiTransformRotateAxis(turn, origin, z, 90), 0u);
  ASSERT_EQ(KiTransformTranslate(turn, move), 0u);
  ASSERT_FALSE(KI_FAILED(KiPrimitiveSetTransform(prim, turn)));
  KiTransformDestroy(turn);  // the primitive holds its own use
  ASSERT_NE(KiPrimitiveGetTransform(prim), nullptr);
  // Check the frame the expectation assumes: object +y lands on world -x.
  KtFloat turned[3] = {};
  const KtFloat y[3] = {0, 1, 0};
  ASSERT_EQ(KiTransformVector(turned, y, KiPrimitiveGetTransform(prim)), 0u);
  ASSERT_NEAR(turned[0], -1, 1e-6);
  ASSERT_NEAR(turned[1], 0, 1e-6);

  Got local = Shade(space, prim, P, world_x);
  EXPECT_FLOAT_EQ(local.s, 2);
  EXPECT_FLOAT_EQ(local.t, -4);
  const KtFloat x[3] = {1, 0, 0}, minus_z[3] = {0, 0, -1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(local.dPds[i], x[i], 1e-6) << i;
    EXPECT_NEAR(local.dPdt[i], minus_z[i], 1e-6) << i;
  }
  // The world normal -y is the object's -x face (s = -P.y, t = -P.z).
  const KtFloat world_minus_y[3] = {0, -1, 0};
  Got side = Shade(space, prim, P, world_minus_y);
  EXPECT_FLOAT_EQ(side.s, -3);
  EXPECT_FLOAT_EQ(side.t, -4);

  KiShaderDestroy(space);
  KiPrimitiveDestroy(prim);
}

}  // namespace
}  // namespace quartz_texture_space_local
