// The Slate reliefs' GLSL height functions, as their prototypes hand them
// to the real-time renderer, compiled by Mesa and evaluated on llvmpipe
// over a grid of (s, t) or P (one pixel of a float target each) against
// the engine's relief functions on the same instance's record: "wrapped
// knurl" (rounded ridges), "wrapped tread plate" (default bars) and
// "cubes" (hard faces: the GPU text steps with its language's smoothstep,
// so the soft faces are the CPU's own) agree within 1e-4.
#include <cmath>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "ki/slate_shaders.h"
#include "opengl/programs/program_fixture.h"

namespace program_tests {
namespace {

std::string Unhex(const char *hex) {
  std::string text;
  for (const char *c = hex; c[0] && c[1]; c += 2) text += char(std::stoi(std::string(c, 2), nullptr, 16));
  return text;
}

// The GLSL utility text of a prototype.
std::string Utility(KtNat32 class_id, const char *name) {
  KtShaderPrototype p = KiShaderPrototypeFindFromName(class_id, name);
  KtData info{};
  if (!p || KiShaderPrototypeGetEntryCode(p, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, &info) != 0)
    return "";
  const auto *ci = static_cast<const KtShaderCodeInfo *>(info.value.ptr);
  if (!ci || !ci->extra) return "";
  return ci->flags & KI_SHADER_CODE_INFO_HEX ? Unhex(ci->extra) : std::string(ci->extra);
}

constexpr int kGrid = 64;
constexpr double kOrigin = -2.3, kStep = 4.6 / kGrid;

class GlslReliefHeights : public GLProgramTest {
 protected:
  // The fragment `body` (giving float h from vec2 c, the grid point) over
  // the grid, read back as floats.
  std::vector<float> Evaluate(const std::string &utility, const std::string &uniforms, const std::string &body,
                              const std::function<void(GLuint)> &set) {
    const std::string vertex = "#version 120\nvoid main() { gl_Position = gl_Vertex; }\n";
    const std::string fragment = "#version 120\n" + uniforms + utility + "\nvoid main() {\n  vec2 c = vec2(" +
                                 std::to_string(kOrigin) + ") + gl_FragCoord.xy * " + std::to_string(kStep) +
                                 ";\n" + body + "\n  gl_FragColor = vec4(h, 0.0, 0.0, 1.0);\n}\n";
    const GLuint program = glsl_checks::Link(vertex, fragment);
    if (!program) return {};
    GLuint texture = 0, target = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kGrid, kGrid, 0, GL_RGBA, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &target);
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kGrid, kGrid);
    glUseProgram(program);
    set(program);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1), glVertex2f(1, -1), glVertex2f(1, 1), glVertex2f(-1, 1);
    glEnd();
    std::vector<float> rgba(size_t(kGrid) * kGrid * 4);
    glReadPixels(0, 0, kGrid, kGrid, GL_RGBA, GL_FLOAT, rgba.data());
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &target);
    glDeleteTextures(1, &texture);
    glDeleteProgram(program);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    std::vector<float> h;
    for (size_t i = 0; i < rgba.size(); i += 4) h.push_back(rgba[i]);
    return h;
  }
  // The instance of a relief after its reset, with these float arguments.
  KtShaderData *Instance(const char *name, std::initializer_list<std::pair<const char *, float>> args) {
    KtShader s = Shader(KI_SHADER_CLASS_DISPLACEMENT, name);
    if (!s) return nullptr;
    for (auto [arg, v] : args) {
      const KtData cell = kv_cell_float(v);
      EXPECT_EQ(KiShaderSetArg(s, arg, &cell), 0u) << arg;
    }
    EXPECT_FALSE(KI_FAILED(KiShaderReset(s)));
    return KvShaderGetData(s);
  }
  static double At(int i) { return kOrigin + (i + 0.5) * kStep; }
  static void Uniform4(GLuint program, const char *name, const KtData &cell) {
    glUniform4fv(glGetUniformLocation(program, name), 1, cell.value.f);
  }
};

TEST_F(GlslReliefHeights, TheGpuHeightsAreTheCpuReliefs) {
  // Scale 1 for the knurl and 4 for the tread plate: one cell per unit of
  // s and t, where the CPU's heights (which carry the scale) and the GPU's
  // (in cell units) are the same numbers.
  KtShaderData *knurl = Instance("wrapped knurl", {{"scale", 1}});
  KtShaderData *tread = Instance("wrapped tread plate", {{"scale", 4}});
  KtShaderData *cubes = Instance("cubes", {{"scale", 1}, {"fuzz", 0}, {"displacement amplitude", 0.5f}});
  ASSERT_TRUE(knurl && tread && cubes);
  struct Case {
    const char *name;
    std::string utility, uniforms, body;
    std::function<void(GLuint)> set;
    std::function<double(double, double)> cpu;
  } cases[] = {
      {"wrapped knurl", Utility(KI_SHADER_CLASS_DISPLACEMENT, "wrapped knurl"), "uniform vec4 Param0;\n",
       "  float h = glsl_knurl_func(c, Param0, 1.0);", [&](GLuint p) { Uniform4(p, "Param0", knurl->uniforms[1]); },
       [&](double s, double t) { return knurl_st_func(s, t, knurl->uniforms[0].value.ptr); }},
      {"wrapped tread plate", Utility(KI_SHADER_CLASS_DISPLACEMENT, "wrapped tread plate"),
       "uniform vec4 Params1;\nuniform vec4 Params2;\n", "  float h = glsl_tread_st_func(c, Params1, Params2);",
       [&](GLuint p) { Uniform4(p, "Params1", tread->uniforms[1]), Uniform4(p, "Params2", tread->uniforms[2]); },
       [&](double s, double t) { return tread_st_func(s, t, tread->uniforms[0].value.ptr); }},
      // P = (c, 0.3), in point units (frequency 1 / 1.00017 applied on both sides).
      {"cubes", Utility(KI_SHADER_CLASS_DISPLACEMENT, "cubes"), "uniform vec4 Params;\n",
       "  vec3 point = vec3(c, 0.3) * Params.x;\n  float h = mix(Params.z, Params.y, glsl_cubes_blurred(point, Params.w));",
       [&](GLuint p) { Uniform4(p, "Params", cubes->uniforms[2]); },
       [&](double s, double t) {
         const KtFloat k = cubes->uniforms[0].value.f32, point[3] = {k * KtFloat(s), k * KtFloat(t), k * 0.3f};
         return double(cubes_P_func(point, cubes->uniforms[1].value.ptr));
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.utility.empty());
    const std::vector<float> gpu = Evaluate(c.utility, c.uniforms, c.body, c.set);
    ASSERT_EQ(gpu.size(), size_t(kGrid) * kGrid);
    double worst = 0, spread = 0;
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        const double cpu = c.cpu(At(i), At(j));
        worst = std::max(worst, std::fabs(gpu[size_t(j) * kGrid + i] - cpu));
        spread = std::max(spread, std::fabs(cpu));
      }
    EXPECT_LE(worst, 1e-4);
    EXPECT_GT(spread, 0.1) << "the relief is not flat";
  }
}

// The roof tiles' eight styles without grain ("height variation" 0; the
// grain library's noise stands in as a constant, multiplied by 0): the GPU
// height of the style function and the combination against the CPU relief
// over the tile rows and columns, less its factor "scale".
TEST_F(GlslReliefHeights, TheRoofTileStylesAreTheCpuReliefs) {
  const std::string utility = "float kvd_snoise2(vec2 v) { return 0.5; }\n" +
                              Utility(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof tiles");
  const char *styles[] = {"flat", "scalloped", "diamond", "hexagonal", "classic", "espana", "spanish", "roma"};
  for (KtNat32 style = 0; style < 8; ++style) {
    SCOPED_TRACE(styles[style]);
    KtShader s = Shader(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof tiles");
    ASSERT_NE(s, nullptr);
    const KtData pattern = kv_cell_enum(style);
    ASSERT_EQ(KiShaderSetArg(s, "pattern", &pattern), 0u);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(s)));
    KtShaderData *d = KvShaderGetData(s);
    const std::string body = "  vec4 f;\n  vec4 g;\n  glsl_tile_height_" + std::string(styles[style]) +
                             "(c, Params0, Params1, Params2, Params4, f, g);\n  float h = glsl_roof_height(f, g, Params3);";
    const std::vector<float> gpu = Evaluate(
        utility, "uniform vec4 Params0;\nuniform vec4 Params1;\nuniform vec4 Params2;\nuniform vec4 Params3;\nuniform vec4 Params4;\n",
        body, [&](GLuint p) {
          for (int k = 0; k < 5; ++k) Uniform4(p, ("Params" + std::to_string(k)).c_str(), d->uniforms[1 + k]);
        });
    ASSERT_EQ(gpu.size(), size_t(kGrid) * kGrid);
    const KtFloat *params4 = d->uniforms[5].value.f;  // words 8, 24, 5, 4
    int off = 0;
    double worst = 0, low = 1e9, high = -1e9;
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        const double cpu = roof_tiles_st_func(At(i) / params4[3], At(j) / params4[2], d->uniforms[0].value.ptr);
        const double e = std::fabs(gpu[size_t(j) * kGrid + i] - cpu);
        worst = std::max(worst, e);
        off += e > 1e-4;
        low = std::min(low, cpu), high = std::max(high, cpu);
      }
    EXPECT_EQ(off, 0) << "worst " << worst;
    EXPECT_GT(high - low, 0.02) << "tiles, gaps and steps show";
  }
}

}  // namespace
}  // namespace program_tests
