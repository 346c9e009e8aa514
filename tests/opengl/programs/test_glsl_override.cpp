// Materials with complete GLSL texts of their own, drawn by the real
// renderer on llvmpipe: the pair compiles into one program whose user
// uniform keeps its bare name and whose "E" holds the eye with the width
// the text declares (read back from GL); a text that does not compile, a
// missing text and one past the length cap answer 0x102 with diagnostic
// 1380 and install nothing; a loader that makes no program object answers
// 0x20000112 and installs nothing.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/opengl_ids.h"
#include "ki/parameter.h"
#include "ki/shader_kit.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/gl_image_engine.h"
#include "opengl/programs/override/glsl_override.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"
#include "support/gl_support.h"

namespace glsl_override_tests {

constexpr KtNat32 kSize = 32;
constexpr KtFloat kEyeDistance = 5;
const std::array<KtFloat, 3> kTint = {0.2f, 0.6f, 0.8f};

const char kVertex[] = "void main() { gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex; }\n";
// The tint drawn as it stands; E reaches the output (alpha) so that it stays active.
std::string Fragment(const char *eye_type) {
  if (!eye_type) return "uniform vec3 Tint;\nvoid main() { gl_FragColor = vec4(Tint, 1.0); }\n";
  return std::string("uniform ") + eye_type + " E;\nuniform vec3 Tint;\n" +
         "void main() { gl_FragColor = vec4(Tint, clamp(E.z, 0.0, 1.0)); }\n";
}

std::string Hex(const std::string &text) {
  std::string out;
  char pair[3];
  for (unsigned char c : text) std::snprintf(pair, sizeof pair, "%02x", c), out += pair;
  return out;
}

// A prototype of the class whose GLSL code is the text (none for null),
// with a colour uniform "Tint" for the GLSL side; its strings outlive it.
struct Prototype {
  std::string name, hex;
  std::vector<UniformSpec> uniforms;
  KtStatus Register(KtNat32 class_id, const char *user_name, const char *text) {
    name = user_name, hex = text ? Hex(text) : std::string();
    uniforms = {{KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_OPENGL2, KI_TYPE_COLOUR, "Tint",
                 Colour(kTint[0], kTint[1], kTint[2])}};
    ShaderSpec spec{};
    spec.user_name = name.c_str(), spec.class_id = class_id, spec.version = 0x5060300u;
    spec.uniforms = uniforms, spec.default_flags = {0, 0, 4, 0x23};
    spec.shading = ShadingSlots::kNone;
    if (text) spec.gpu = {GpuKind::kShader, hex.c_str(), hex.c_str()};
    return KvRegisterShaderSpec(&spec);
  }
};

class GLSLOverrideTest : public program_tests::FacingSceneTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    if (!StartScene(kSize, kEyeDistance)) return;
    KtData on = kv_cell_boolean(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_GLSL_OVERRIDE, &on), 0u);
  }
  // A material of a vertex and a pipeline shader with these texts (null: no GLSL code).
  KtMaterial Material(const char *vertex, const std::string *fragment) {
    const std::string n = std::to_string(prototypes_.size() / 2);
    Prototype &v = prototypes_.emplace_back(), &f = prototypes_.emplace_back();
    EXPECT_EQ(v.Register(KI_SHADER_CLASS_VERTEX, ("override vertex " + n).c_str(), vertex), 0u);
    EXPECT_EQ(f.Register(KI_SHADER_CLASS_PIPELINE, ("override fragment " + n).c_str(),
                         fragment ? fragment->c_str() : nullptr),
              0u);
    KtMaterial m = KiMaterialCreate();
    materials_.push_back(m);
    for (const Prototype *p : {&v, &f}) {
      KtShader s = KiShaderCreate(p == &v ? KI_SHADER_CLASS_VERTEX : KI_SHADER_CLASS_PIPELINE, p->name.c_str());
      EXPECT_NE(s, nullptr) << p->name;
      EXPECT_EQ(KiMaterialSetShader(m, s), 0u);
      KiShaderDestroy(s);  // the material holds its own use
    }
    return m;
  }
  static const KtGLSLOverrideProgram *Override(const KtOpenGLMaterial *r) {
    return static_cast<const KtGLSLOverrideProgram *>(r->glsl_override);
  }
  static void ExpectNothingInstalled(const KtOpenGLMaterial *r) {
    EXPECT_EQ(r->glsl_override, nullptr);
    EXPECT_EQ(r->num_passes, nullptr);
    EXPECT_EQ(r->begin_pass, nullptr);
    EXPECT_EQ(r->end_pass, nullptr);
  }

  std::vector<Prototype> prototypes_ = [] {
    std::vector<Prototype> v;
    v.reserve(16);  // the specs' strings stay where they were registered
    return v;
  }();
};

int Byte(KtFloat c) { return int(c * 255.0f + 0.5f); }

// The frame shows the tint (the user uniform found by its bare name) on
// the square and black around it; "E" holds the eye after a begin pass,
// three or four components as declared, nothing when the text has none.
// One pass whatever the material; a second conversion deletes the first program.
TEST_F(GLSLOverrideTest, APairDrawsItsUniformAndEHoldsTheEye) {
  const struct {
    const char *eye_type;
    KtInt32 components;
  } cases[] = {{"vec3", 3}, {"vec4", 4}, {nullptr, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.eye_type ? c.eye_type : "no E");
    const std::string fragment = Fragment(c.eye_type);
    KtMaterial m = Material(kVertex, &fragment);
    KiPrimitiveListSet(nullptr);
    if (list_) KiPrimitiveReferenceDestroy(list_, 0);
    list_ = nullptr;
    Square(m);
    velum_test::DiagnosticRecorder log;
    ASSERT_EQ(KiOpenGLRender(), 0u);
    EXPECT_TRUE(log.With(KV_GL_DIAG_OVERRIDE_FAILED).empty());
    EXPECT_EQ(Pixel(kSize / 2, kSize / 2), (std::array<int, 3>{Byte(kTint[0]), Byte(kTint[1]), Byte(kTint[2])}));
    EXPECT_EQ(Pixel(1, 1), (std::array<int, 3>{0, 0, 0}));

    KtOpenGLMaterial *r = Record(m);
    ASSERT_NE(r, nullptr);
    const KtGLSLOverrideProgram *o = Override(r);
    ASSERT_NE(o, nullptr);
    ASSERT_TRUE(glIsProgram(o->program));
    EXPECT_EQ(o->eye_components, c.components);
    EXPECT_EQ(o->eye_location >= 0, c.components > 0);
    EXPECT_EQ(KiOpenGLMaterialGetNumPasses(r), 1u);
    KtNat32 flags = 0;
    KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    if (c.components) {
      GLfloat eye[4] = {-1, -1, -1, -1};
      KV_glGetUniformfvARB(o->program, o->eye_location, eye);
      const std::vector<GLfloat> want = {0, 0, kEyeDistance, 1};
      EXPECT_EQ(std::vector<GLfloat>(eye, eye + c.components), std::vector<GLfloat>(want.begin(), want.begin() + c.components));
    }
    const GLint tint = KV_glGetUniformLocationARB(o->program, "Tint");
    ASSERT_GE(tint, 0);
    GLfloat got[3] = {};
    KV_glGetUniformfvARB(o->program, tint, got);
    EXPECT_EQ(std::vector<GLfloat>(got, got + 3), std::vector<GLfloat>(kTint.begin(), kTint.end()));
    EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
    GLint bound = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &bound);
    EXPECT_EQ(bound, 0);

    const GLuint first = o->program;
    EXPECT_EQ(kv_gl_glsl_material_override(m, r), 0u);
    ASSERT_NE(Override(r), nullptr);
    EXPECT_FALSE(glIsProgram(first)) << "the first conversion's program is deleted";
    EXPECT_TRUE(glIsProgram(Override(r)->program));
    Close();
  }
}

// A fragment text that does not compile beside a good vertex text, a
// pipeline shader without GLSL code and a text one byte past the cap (it
// would compile) fail alike: 0x102, diagnostic 1380 naming the material,
// no record and no call-backs; the record's earlier program is gone.
TEST_F(GLSLOverrideTest, ABrokenMissingOrOverlongTextAnswers0x102With1380AndInstallsNothing) {
  const std::string good = Fragment("vec3");
  KtOpenGLMaterial *r = Record(Material(kVertex, &good));
  ASSERT_NE(r, nullptr);
  ASSERT_NE(Override(r), nullptr);
  const GLuint earlier = Override(r)->program;
  const std::string broken = "uniform vec3 Tint;\nvoid main() { gl_FragColor = vec4(Tint, 1.0) }\n";
  std::string overlong = good + "//";
  overlong.append(KV_GL_OVERRIDE_TEXT_LIMIT - overlong.size(), 'x');
  overlong += "\n";
  ASSERT_EQ(overlong.size(), KV_GL_OVERRIDE_TEXT_LIMIT + 1);
  const struct {
    const char *what;
    const std::string *fragment;
  } cases[] = {{"broken fragment", &broken}, {"no GLSL code", nullptr}, {"past the cap", &overlong}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KtMaterial m = Material(kVertex, c.fragment);
    velum_test::DiagnosticRecorder log;
    EXPECT_EQ(kv_gl_glsl_material_override(m, r), 0x102u);
    const auto seen = log.With(KV_GL_DIAG_OVERRIDE_FAILED);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, 0x102u);
    ASSERT_FALSE(seen[0].cells.empty());
    EXPECT_EQ(seen[0].cells[0].value.ptr, static_cast<void *>(m));
    ExpectNothingInstalled(r);
    EXPECT_FALSE(glIsProgram(earlier));
  }
}

// A loader whose program-object call answers 0 (no shader objects after
// all): 0x20000112 and nothing installed, no diagnostic of a build.
GLhandleARB APIENTRY NoProgram() { return 0; }

TEST_F(GLSLOverrideTest, ANullProgramObjectAnswers0x20000112AndInstallsNothing) {
  const std::string good = Fragment("vec3");
  KtMaterial m = Material(kVertex, &good);
  KtOpenGLMaterial *r = Record(m);
  ASSERT_NE(r, nullptr);
  KtGLContextInfo *c = kv_gl()->context;
  ASSERT_TRUE(c && c->extensions && c->extensions->glCreateProgramObjectARB);
  struct Swap {
    KcGLExtension *table;
    PFNGLCREATEPROGRAMOBJECTARBPROC real;
    ~Swap() { table->glCreateProgramObjectARB = real; }
  } swap{c->extensions, c->extensions->glCreateProgramObjectARB};
  c->extensions->glCreateProgramObjectARB = NoProgram;
  velum_test::DiagnosticRecorder log;
  EXPECT_EQ(kv_gl_glsl_material_override(m, r), 0x20000112u);
  ExpectNothingInstalled(r);
  EXPECT_TRUE(log.With(KV_GL_DIAG_OVERRIDE_FAILED).empty());
}

}  // namespace glsl_override_tests
