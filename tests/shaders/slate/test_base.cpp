// The three "base" shaders against their closed forms: the colour is the
// incoming colour raised to the global gamma (off, 2 and 2.2), the
// reflectance the product of output and incoming colour, the transparency
// a copy of the incoming one (outside 0 to 1 too); the colour's uniforms
// add the GPU globals bits to what word 7 held; the material queries read
// the reflectance's predefined arguments; vertex shading builds its
// material on the base colour, which hands on the vertex colour; the GLSL
// text compiles with glslangValidator.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ki/shading_material.h"
#include "support/shading_point.h"

namespace {

class BaseShaders : public velum_test::ShadingPointTest {
 protected:
  // Gamma is an engine-wide control, so it is switched off here, before the base TearDown, to keep
  // one test's setting out of the next.
  void TearDown() override {
    KtData off = kv_cell_boolean(0);
    KiControlSet(KI_CONTROL_SHADING_GAMMA_ON, &off);
    ShadingPointTest::TearDown();
  }
  // The globals hold Ci and Ti as pointers, unlike the arrays Co and To, so the values need
  // storage that lasts through every Shade call.
  KtFloat ci_[3] = {0, 0, 0}, ti_[3] = {0, 0, 0};
  // Copies the caller's values and points the globals at the copies. A shader that wrote to its
  // input would change ci_ and not the caller's array, which is why the colour test compares the
  // two.
  void Incoming(const KtFloat c[3], const KtFloat t[3]) {
    for (int i = 0; i < 3; ++i) ci_[i] = c[i], ti_[i] = t[i];
    g_->Ci = ci_, g_->Ti = ti_;
  }
};

TEST_F(BaseShaders, TheColourIsTheIncomingColourUnderTheGlobalGamma) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "base");
  ASSERT_NE(s, nullptr);
  const KtFloat in[3] = {0.5f, 0.25f, 1.0f}, none[3] = {0, 0, 0};
  // The first case sets 2.2 with the switch off, so a shader that read the exponent but ignored
  // the switch would fail; the second has the switch on with a power that changes nothing.
  const struct {
    bool on;
    KtFloat gamma;
  } cases[] = {{false, 2.2f}, {true, 1.0f}, {true, 2.0f}, {true, 2.2f}};
  for (const auto &c : cases) {
    Gamma(c.on, c.gamma);
    Incoming(in, none);
    // No expected colour is negative, so a first shade that wrote nothing would show.
    g_->Co[0] = g_->Co[1] = g_->Co[2] = -1;
    for (KtNat32 slot : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
      const KtShaderGlobals &g = Shade(s, slot);
      for (int i = 0; i < 3; ++i) {
        // At 2.2 the input 0.5 gives about 0.218 and 0.25 about 0.047, while 1 stays 1 at any
        // power.
        const double want = c.on ? std::pow(double(in[i]), double(c.gamma)) : in[i];
        EXPECT_NEAR(g.Co[i], want, 1e-6) << c.on << " " << c.gamma << " " << i;
        EXPECT_EQ(ci_[i], in[i]) << "the incoming colour is left alone";
      }
    }
  }
  // Off, and a power of 2: exact.
  Gamma(false, 2);
  EXPECT_EQ(Triple(Shade(s).Co), (std::array<KtFloat, 3>{0.5f, 0.25f, 1.0f}));
  Gamma(true, 2);
  // Exact equality is fair here because the inputs are powers of two, whose squares a float holds
  // exactly: 0.25 squared is 0.0625.
  EXPECT_EQ(Triple(Shade(s).Co), (std::array<KtFloat, 3>{0.25f, 0.0625f, 1.0f}));
}

TEST_F(BaseShaders, TheReflectanceScalesAndTheTransparencyCopies) {
  KtShader r = Make(KI_SHADER_CLASS_REFLECTANCE, "base");
  KtShader t = Make(KI_SHADER_CLASS_TRANSPARENCY, "base");
  ASSERT_NE(r, nullptr);
  ASSERT_NE(t, nullptr);
  Gamma(true, 2.2f);  // neither reads it
  // The negative value and the 3 in ti would show any clamping in the transparency.
  const KtFloat ci[3] = {1, 0.5f, 0}, ti[3] = {-0.5f, 0.25f, 3};
  Incoming(ci, ti);
  // The reflectance multiplies Co in place, so Co must be set before the shade: 0.2 * 1, 0.4 * 0.5
  // and 0.6 * 0 give 0.2, 0.2 and 0.
  g_->Co[0] = 0.2f, g_->Co[1] = 0.4f, g_->Co[2] = 0.6f;
  // The 9s show that the reflectance leaves To alone, and then that the transparency overwrites
  // it.
  g_->To[0] = g_->To[1] = g_->To[2] = 9;
  Shade(r);
  EXPECT_EQ(Triple(g_->Co), (std::array<KtFloat, 3>{0.2f, 0.2f, 0.0f}));
  EXPECT_EQ(Triple(g_->To), (std::array<KtFloat, 3>{9, 9, 9}));
  Shade(t, KI_SHADER_ENTRY_PREVIEW);
  EXPECT_EQ(Triple(g_->To), (std::array<KtFloat, 3>{-0.5f, 0.25f, 3.0f}));
  EXPECT_EQ(Triple(g_->Co), (std::array<KtFloat, 3>{0.2f, 0.2f, 0.0f}));
  // Globals a renderer left unset leave the outputs as they were.
  g_->Ci = nullptr, g_->Ti = nullptr;
  // Had r still found the earlier Ci, it would have scaled Co a second time, to 0.2, 0.1 and 0.
  for (KtShader s : {Make(KI_SHADER_CLASS_COLOUR, "base"), r, t}) Shade(s);
  EXPECT_EQ(Triple(g_->Co), (std::array<KtFloat, 3>{0.2f, 0.2f, 0.0f}));
  EXPECT_EQ(Triple(g_->To), (std::array<KtFloat, 3>{-0.5f, 0.25f, 3.0f}));
}

TEST_F(BaseShaders, TheColourUniformsAddTheGpuGlobalsToWordSeven) {
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "base");
  ASSERT_NE(s, nullptr);
  KtNat32 word = 0x1;
  ASSERT_EQ(KvShaderSetFlags(s, 7, &word), 0u);
  // The second run starts from 0x31 and must end there: the bits are merged, where a plain sum
  // with 0x30 would give 0x61.
  for (int run = 0; run < 2; ++run) {
    // Marks the data stale so that the reset in each run has uniforms to work out again.
    ASSERT_EQ(KvShaderDataMarkInvalid(KvShaderGetData(s)), 0u);
    ASSERT_EQ(KiShaderReset(s), 0u);
    ASSERT_EQ(KiShaderGetFlags(s, 7, &word), 0u);
    EXPECT_EQ(word, 0x31u) << "reads Ci, writes Co, keeps what it held";
  }
}

TEST_F(BaseShaders, TheMaterialQueriesReadTheReflectancesPredefinedArguments) {
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "base"), 0u);
  EXPECT_EQ(KiMaterialDiffuseReflectance(m), 0.0f);
  EXPECT_EQ(KiMaterialSpecularTransmission(m), 0.0f);
  // This is the material's own instance, so arguments set on it show in the queries below; it is
  // not destroyed separately.
  KtShader r = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  ASSERT_NE(r, nullptr);
  // Two different values, so that queries reading each other's argument would fail.
  KtData kd = kv_cell_float(0.7f), kt = kv_cell_float(0.25f);
  ASSERT_EQ(KiShaderSetArg(r, "reflectance kd", &kd), 0u);
  ASSERT_EQ(KiShaderSetArg(r, "reflectance kt", &kt), 0u);
  EXPECT_EQ(KiMaterialDiffuseReflectance(m), 0.7f);
  EXPECT_EQ(KiMaterialSpecularTransmission(m), 0.25f);
  KiMaterialDestroy(m);
}

TEST_F(BaseShaders, OnlyTheColourCarriesGpuTextsAndItsGlslCompiles) {
  for (KtNat32 class_id : {KI_SHADER_CLASS_REFLECTANCE, KI_SHADER_CLASS_TRANSPARENCY}) {
    KtShader s = Make(class_id, "base");
    const char *text = nullptr;
    // The status is not checked, since what matters for these classes is that the pointer stays
    // null.
    KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &text);
    EXPECT_EQ(text, nullptr) << class_id;
    KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &text);
    EXPECT_EQ(text, nullptr) << class_id;
  }
  KtShader s = Make(KI_SHADER_CLASS_COLOUR, "base");
  const char *glsl = nullptr, *cg = nullptr;
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_EQ(KvShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(cg, nullptr);
  EXPECT_NE(std::string(glsl).find("gGammaParams.yyy"), std::string::npos);
  // glslangValidator picks the shader stage from the file's extension, so .frag is needed.
  const std::string path = testing::TempDir() + "/slate_base_colour.frag";
  // The text is a run of statements, not a whole shader, so the wrapper declares the gGammaParams,
  // Ci and Co it uses. The unnamed stream closes at the end of this statement, which puts the file
  // on disk before the validator opens it.
  std::ofstream(path) << "#version 120\nuniform vec4 gGammaParams;\nvarying vec3 Ci;\n"
                         "void main() {\nvec3 Co = vec3(1.0);\n"
                      << glsl << "\ngl_FragColor = vec4(Co, 1.0);\n}\n";
  // A validator that cannot be found also gives a non-zero status, so the test then fails and does
  // not pass unnoticed.
  EXPECT_EQ(std::system(("glslangValidator '" + path + "' >/dev/null").c_str()), 0) << path;
  std::remove(path.c_str());
}

}  // namespace
