// "wrapped oak floor" on the GPU (and "wrapped wood floor" in the picture,
// whose slots lie one further on): its program built by the real parse and
// source build ("KVD replication", "KVD wood floor" and "KVD noise" linked
// in) passes glslangValidator and links on Mesa; its two look-up tables
// become textures of 1000 and 1024 texels that read back as the table; and
// a square of floor in each of three layouts, drawn by the program through
// the real renderer on llvmpipe, matches the software preview at the same
// texture coordinates within 3/255.
// Gnarl, grain and ring fuzz grain are 0 there, since the two noises
// differ by design; the layout, the grooves, the rings and the planks'
// own factors are then the same on both sides.
#define GL_GLEXT_PROTOTYPES 1  // the program calls glsl_checks.h makes
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "ki/shading_texture.h"
#include "opengl/programs/glsl_checks.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"

KI_BEGIN_DECLS
KI_API KtStatus KvOpenGLCreateTextureMap(const KtTextureInfo *info, KtOpenGLTexture *texture) KI_NOEXCEPT;
KI_END_DECLS

namespace program_tests {
namespace {

using namespace glsl_checks;

TEST_F(GLProgramTest, APlankFloorGivesAProgramTheDriverLinks) {
  ASSERT_FALSE(Glslang().empty()) << "glslangValidator not found (glslang-tools)";
  KtShaderRef ring = Ring({Shader(KI_SHADER_CLASS_LIGHT, "ambient"), Shader(KI_SHADER_CLASS_LIGHT, "point")});
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KiShaderReferenceDestroy(ring, 0);
  KtShader floor = Shader(KI_SHADER_CLASS_COLOUR, "wrapped oak floor"), matte = Shader(KI_SHADER_CLASS_REFLECTANCE, "matte");
  ASSERT_TRUE(floor && matte);
  ASSERT_EQ(KiShaderReset(floor), 0u);
  KtMaterial m = Material({floor, matte});
  KtOpenGLProgram *p = Program();
  ASSERT_EQ(KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p), 0u);
  ASSERT_EQ(glsl_fragment_program_source_build(p->fragment), 0u);
  p->vertex->derived[2] = p->fragment->derived[2];
  ASSERT_EQ(glsl_vertex_program_source_build(p->vertex, p->fragment->lights, p->fragment->light_count), 0u);
  ASSERT_NE(p->fragment->source, nullptr);
  const std::string fragment = p->fragment->source;
  for (const char *word : {"kvd_repl_floorboards", "kvd_floor_wood", "glsl_random_variation_LUT", "GLReplPattern"})
    EXPECT_NE(fragment.find(word), std::string::npos) << word;
  HoldToGlslang("wrapped_oak_floor", p->vertex->source, p->fragment->source);
  const GLuint program = Link(p->vertex->source, p->fragment->source);
  EXPECT_NE(program, 0u);
  glDeleteProgram(program);
}

TEST_F(GLProgramTest, ThePlankTablesBecomeTexturesOfTheirSizes) {
  KtShader floor = Shader(KI_SHADER_CLASS_COLOUR, "wrapped oak floor");
  ASSERT_NE(floor, nullptr);
  ASSERT_EQ(KiShaderReset(floor), 0u);
  const KtShaderData *d = KvShaderGetData(floor);
  const struct {
    KtNat32 slot;
    GLenum target;
    KtInt32 texels;
  } cases[] = {{27, GL_TEXTURE_RECTANGLE_ARB, 1000}, {28, GL_TEXTURE_1D, 1024}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.slot);
    const auto *info = static_cast<const KtTextureInfo *>(d->uniforms[c.slot].value.ptr);
    ASSERT_NE(info, nullptr);
    KtOpenGLTexture t{};
    ASSERT_EQ(KvOpenGLCreateTextureMap(info, &t), 0u);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(t.width, c.texels);
    std::vector<float> got(3 * size_t(c.texels), -1);
    glBindTexture(c.target, t.name);
    glGetTexImage(c.target, 0, GL_RGB, GL_FLOAT, got.data());
    const auto *table = static_cast<const float *>(info->data);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], table[i]) << i;
    glDeleteTextures(1, &t.name);
  }
}

constexpr KtNat32 kSize = 64;

class GLProgramPlankFloorTest : public EyeLitProgramTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    ASSERT_TRUE(StartLitScene(kSize, 5));
  }
  // The facing square over the middle half of the view, with texture
  // coordinates s = x / side + 0.5 and t = y / side + 0.5 scaled by `repeat`.
  void TexturedSquare(KtMaterial m, KtFloat repeat) {
    const KtFloat h = KtFloat(half_ / 2);
    const KtFloat at[12] = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, up[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const KtFloat st[8] = {0, 0, repeat, 0, repeat, repeat, 0, repeat};
    const KtNat32 corners = 4, indices[4] = {0, 1, 2, 3};
    const KtNat32 ids[3] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL, KI_PROP_VERT_TEXTURE};
    KtData cells[3] = {kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(at)),
                       kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(up)),
                       kv_cell_pointer(KI_TYPE_FLOAT_PTR, const_cast<KtFloat *>(st))};
    KtPrim p = KiPrimitiveCreateMesh(1, nullptr, &corners, indices, 3, ids, cells);
    ASSERT_NE(p, nullptr);
    made_.push_back(p);
    ASSERT_EQ(KiPrimitiveSetMaterial(p, m), 0u);
    list_ = KiPrimitiveReferenceAppend(list_, KiPrimitiveReferenceCreate(p));
    ASSERT_EQ(KiPrimitiveListSet(list_), 0u);
  }
  static void Set(KtShader s, const char *name, KtData d) { ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name; }

};

// Herringbone, floorboards and ladder. Squares is left out: the GPU
// library numbers a square's planks by its own fold of the square's index
// (a positive index becomes -2 i - 1), so its planks take other shades and
// other places in the trunk than the software layout's.
TEST_F(GLProgramPlankFloorTest, TheProgramDrawsThePlanksOfTheSoftwarePreview) {
  KtMaterial m = KiMaterialCreate();
  ASSERT_NE(m, nullptr);
  materials_.push_back(m);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
  KtShader matte = KiMaterialGetShader(m, KI_SHADER_CLASS_REFLECTANCE);
  Set(matte, "ambient factor", kv_cell_float(0));
  Set(matte, "diffuse factor", kv_cell_float(1));
  constexpr KtFloat kRepeat = 2;
  TexturedSquare(m, kRepeat);
  for (const char *name : {"wrapped oak floor", "wrapped wood floor"})
  for (KtNat32 layout : {2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << name << ", replication type " << layout);
    // A new colour for each layout: the renderer converts a material again
    // when its shaders change, not when an argument of one does.
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, name), 0u);
    KtShader floor = KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR);
    ASSERT_NE(floor, nullptr);
    for (const char *arg : {"gnarl", "grain", "ring fuzz grain"}) Set(floor, arg, kv_cell_float(0));
    // Two planks to a strip, sized off the pixel grid so that grooves fall on pixel centres.
    Set(floor, "replication type", kv_cell_enum(layout));
    Set(floor, "plank length", kv_cell_float(0.53f));
    Set(floor, "plank width", kv_cell_float(0.13f));
    Set(floor, "strips", kv_cell_nat32(2));
    Set(floor, "offset", kv_cell_float(0.3f));
    Set(floor, "groove width", kv_cell_float(0.02f));
    Set(floor, "plank variation", kv_cell_float(0.8f));  // each plank its own shade, from the table
    velum_test::DiagnosticRecorder seen;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    for (const auto &d : seen.With(939)) ADD_FAILURE() << "the program did not compile: " << d.Text(0) << " " << d.Text(1);

    ASSERT_EQ(KiShaderReset(floor), 0u);
    KtData groove{};
    ASSERT_EQ(KiShaderGetArg(floor, "groove colour", &groove), 0u);
    KtShaderGlobals *g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    const double cell = 2 * half_ / kSize, side = half_;
    double sum = 0;
    int count = 0, grooves = 0;
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x) {
        const double px = (x + 0.5) * cell - half_, py = half_ - (y + 0.5) * cell;  // image rows run down
        if (std::max(std::fabs(px), std::fabs(py)) >= half_ / 2 - cell) continue;  // on the square only
        g->s = KtFloat((px / side + 0.5) * kRepeat), g->t = KtFloat((py / side + 0.5) * kRepeat);
        g->P = g->P_storage;
        g->P_storage[0] = KtFloat(px), g->P_storage[1] = KtFloat(py), g->P_storage[2] = 0;
        ASSERT_EQ(KvShaderPerformExecution(floor, g, KI_SHADER_ENTRY_PREVIEW), 0u);
        const double n_dot_l = 5 / std::sqrt(25 + px * px + py * py);
        const auto got = Pixel(x, y);
        for (int k = 0; k < 3; ++k) sum += std::fabs(got[k] - std::clamp(g->Co[k] * n_dot_l, 0.0, 1.0) * 255);
        ++count;
        if (g->Co[0] == groove.value.f[0] && g->Co[1] == groove.value.f[1] && g->Co[2] == groove.value.f[2]) ++grooves;
      }
    ASSERT_GT(count, 0);
    EXPECT_GT(grooves, 0) << "the view shows grooves";
    EXPECT_LE(sum / (3 * count), 3.0);
  }
}

}  // namespace
}  // namespace program_tests
