// The Amber "decal" colour through the whole engine, over test shaders of
// known results (a flat colour, a coverage, a shift of the texture
// coordinates, a colour that shows them): the mix base (k + a T) + a decal
// in closed form per channel, the base left out where nothing shows
// through, the decal alone without a cut-out, a nested decal's base at the
// coordinates the outermost decal was entered with, and the thread's
// context record clear again after every evaluation.
#include <gtest/gtest.h>

#include <vector>

#include "ki/shader.h"
#include "ki/shader_globals.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/status.h"
#include "shaders/amber/module/amber_private.h"
#include "support/engine_fixture.h"
#include "support/shader_prototypes.h"
#include "system/kit/cells.h"

namespace amber_decal_colour_test {
namespace {

constexpr KtVersion kTestVersion = 0x7000000u;
int g_base_runs = 0;

KtShaderGlobals *G(void *globals) { return static_cast<KtShaderGlobals *>(globals); }
// Co := its "colour".
KtStatus FlatShade(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  for (int i = 0; i < 3; ++i) G(globals)->Co[i] = d->args[0].value.f[i];
  return KI_STATUS_OK;
}
// The same, counting its runs.
KtStatus CountedFlat(KtShaderPrototype p, void *globals, KtShaderData *d, void *x) noexcept {
  ++g_base_runs;
  return FlatShade(p, globals, d, x);
}
// alpha := its "coverage", To := its "transmission".
KtStatus Coverage(KtShaderPrototype, void *globals, KtShaderData *d, void *) noexcept {
  G(globals)->alpha = d->args[0].value.f32;
  for (int i = 0; i < 3; ++i) G(globals)->To[i] = d->args[1].value.f32;
  return KI_STATUS_OK;
}
// s and t moved by 10.
KtStatus Shift(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  G(globals)->s += 10, G(globals)->t += 10;
  return KI_STATUS_OK;
}
// Co := (s, t, 0).
KtStatus Coords(KtShaderPrototype, void *globals, KtShaderData *, void *) noexcept {
  G(globals)->Co[0] = G(globals)->s, G(globals)->Co[1] = G(globals)->t, G(globals)->Co[2] = 0;
  return KI_STATUS_OK;
}

class DecalColourTest : public velum_test::WholeEngineTest {
 protected:
  void SetUp() override {
    WholeEngineTest::SetUp();
    using velum_test::RegisterPrototype;
    const KtData colour = kv_cell_triple(KI_TYPE_COLOUR, 0, 0, 0);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test flat", {kTestVersion}, {{"colour", colour}}, FlatShade), 0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test counted", {kTestVersion}, {{"colour", colour}}, CountedFlat), 0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_TRANSPARENCY, "test coverage", {kTestVersion},
                                {{"coverage", kv_cell_float(0)}, {"transmission", kv_cell_float(0)}}, Coverage),
              0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_TEXTURE_SPACE, "test shift", {kTestVersion}, {}, Shift), 0u);
    ASSERT_EQ(RegisterPrototype(KI_SHADER_CLASS_COLOUR, "test coords", {kTestVersion}, {}, Coords), 0u);
    // The class capability a decal's parts are held to.
    struct Capable {
      KtNat32 class_id;
      const char *name;
      KtNat32 ordinal;
    } capable[] = {{KI_SHADER_CLASS_COLOUR, "test flat", 0},        {KI_SHADER_CLASS_COLOUR, "test counted", 0},
                   {KI_SHADER_CLASS_COLOUR, "test coords", 0},      {KI_SHADER_CLASS_TRANSPARENCY, "test coverage", 2},
                   {KI_SHADER_CLASS_TEXTURE_SPACE, "test shift", 4}};
    for (const Capable &c : capable)
      ASSERT_EQ(KvShaderPrototypeAddCapability(KiShaderPrototypeFindFromName(c.class_id, c.name), c.ordinal), 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
  }
  void TearDown() override {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) KiShaderDestroy(*it);
    WholeEngineTest::TearDown();
  }
  KtShader Make(KtNat32 class_id, const char *name) {
    KtShader s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    made_.push_back(s);
    return s;
  }
  KtShader Flat(const char *name, KtFloat r, KtFloat gr, KtFloat b) {
    KtShader s = Make(KI_SHADER_CLASS_COLOUR, name);
    KtData c = kv_cell_triple(KI_TYPE_COLOUR, r, gr, b);
    EXPECT_EQ(KiShaderSetArg(s, "colour", &c), 0u);
    return s;
  }
  KtShader Cover(KtFloat a, KtFloat transmission = 0) {
    KtShader s = Make(KI_SHADER_CLASS_TRANSPARENCY, "test coverage");
    KtData c = kv_cell_float(a), t = kv_cell_float(transmission);
    EXPECT_EQ(KiShaderSetArg(s, "coverage", &c), 0u);
    EXPECT_EQ(KiShaderSetArg(s, "transmission", &t), 0u);
    return s;
  }
  static void Part(KtShader decal, const char *name, KtShader part) {
    KtData d = kv_cell_pointer(KI_TYPE_SHADER, part);
    ASSERT_EQ(KiShaderSetArg(decal, name, &d), 0u) << name;
  }
  // Co after the decal at a point of (s, t) = (0.25, 0.75) entered with `in`.
  std::vector<KtFloat> Shade(KtShader decal, std::vector<KtFloat> in = {0.3f, 0.3f, 0.3f}) {
    EXPECT_FALSE(KI_FAILED(KiShaderReset(decal)));
    g->s = 0.25f, g->t = 0.75f;
    for (int i = 0; i < 3; ++i) g->Co[i] = in[size_t(i)], g->To[i] = 0;
    g->alpha = 1;
    EXPECT_EQ(KvShaderPerformExecution(decal, g, 3), 0u);
    EXPECT_EQ(kv_ab_vars()->colour_state, nullptr) << "the context's word is clear again";
    return {g->Co[0], g->Co[1], g->Co[2]};
  }
  KtShaderGlobals *g = nullptr;
  std::vector<KtShader> made_;
};

TEST_F(DecalColourTest, CoverageMixesTheDecalOverTheBase) {
  struct Case {
    KtFloat a, T;
    bool base_runs;
  } cases[] = {{0, 0, true}, {0.5f, 0, true}, {1, 0, false}, {1, 0.5f, true}, {0.25f, 0.5f, true}};
  const KtFloat base[3] = {0.2f, 0.4f, 0.6f}, decal[3] = {1, 0.5f, 0};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "coverage " << c.a << ", transmission " << c.T);
    KtShader d = Make(KI_SHADER_CLASS_COLOUR, "decal");
    Part(d, "base colour", Flat("test counted", base[0], base[1], base[2]));
    Part(d, "decal colour", Flat("test flat", decal[0], decal[1], decal[2]));
    Part(d, "decal transparency", Cover(c.a, c.T));
    g_base_runs = 0;
    const std::vector<KtFloat> co = Shade(d);
    EXPECT_EQ(g_base_runs, c.base_runs ? 1 : 0);
    for (int i = 0; i < 3; ++i) {
      const KtFloat want = c.base_runs ? base[i] * ((1 - c.a) + c.a * c.T) + c.a * decal[i] : c.a * decal[i];
      EXPECT_FLOAT_EQ(co[size_t(i)], want) << i;
    }
  }
}

TEST_F(DecalColourTest, WithoutACutOutTheDecalCoversEverything) {
  KtShader d = Make(KI_SHADER_CLASS_COLOUR, "decal");
  Part(d, "base colour", Flat("test counted", 0.2f, 0.4f, 0.6f));
  Part(d, "decal colour", Flat("test flat", 1, 0.5f, 0));
  Part(d, "decal texture space", Make(KI_SHADER_CLASS_TEXTURE_SPACE, "test shift"));
  g_base_runs = 0;
  EXPECT_EQ(Shade(d), (std::vector<KtFloat>{1, 0.5f, 0}));
  EXPECT_EQ(g_base_runs, 0) << "the base is never evaluated";
  EXPECT_EQ(g->s, 0.25f) << "the decal's coordinates do not outlive it";
  KtShader empty = Make(KI_SHADER_CLASS_COLOUR, "decal");
  EXPECT_EQ(Shade(empty, {0.1f, 0.2f, 0.3f}), (std::vector<KtFloat>{0.1f, 0.2f, 0.3f})) << "no parts: Co stands";
}

TEST_F(DecalColourTest, ANestedDecalsBaseSeesTheOutermostEntryCoordinates) {
  // Outer: its own texture space shifts s and t, full coverage, its decal
  // colour the inner decal. Inner: no coverage, so its base shows, and
  // that base reports the coordinates it is evaluated at.
  KtShader inner = Make(KI_SHADER_CLASS_COLOUR, "decal");
  Part(inner, "base colour", Make(KI_SHADER_CLASS_COLOUR, "test coords"));
  Part(inner, "decal colour", Flat("test flat", 1, 1, 1));
  Part(inner, "decal transparency", Cover(0));
  KtShader outer = Make(KI_SHADER_CLASS_COLOUR, "decal");
  Part(outer, "decal texture space", Make(KI_SHADER_CLASS_TEXTURE_SPACE, "test shift"));
  Part(outer, "decal transparency", Cover(1));
  Part(outer, "decal colour", inner);
  Part(outer, "base colour", Flat("test flat", 0, 0, 1));
  const std::vector<KtFloat> co = Shade(outer);
  EXPECT_FLOAT_EQ(co[0], 0.25f) << "s as the outermost decal received it, not its decal's shifted 10.25";
  EXPECT_FLOAT_EQ(co[1], 0.75f);
  // Alone, the inner decal's base sees the point's own coordinates too.
  const std::vector<KtFloat> alone = Shade(inner);
  EXPECT_FLOAT_EQ(alone[0], 0.25f);
}

}  // namespace
}  // namespace amber_decal_colour_test
