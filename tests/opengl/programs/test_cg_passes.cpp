// Cg materials against the Cg runtime's stand-in, which records every call
// that sets, binds, enables, creates or destroys: a material converted with
// language 1 makes its two programs with their entries and profiles and
// "-posinv"; a program that does not compile gives diagnostic 939 twice
// (error text, listing) and no pass; a begin pass sets the fixed uniforms
// by name to the module's values, re-uploads only what the dirty mask
// names and the lights once per light list, sets only the per-primitive
// values for a material kept bound, and the mirror matrices from the
// call-back or the identity; an end pass turns off what the begin turned
// on; uploads go by kind, then by value type, a depth texture is set up
// for comparison on GL's side, and a literal never goes; the programs go
// with the material; the dump switch writes the texts and the compiled
// programs.
#define GL_GLEXT_PROTOTYPES 1  // the folder's sources share a unity batch
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ki/control.h"
#include "ki/opengl.h"
#include "ki/opengl_device.h"
#include "ki/opengl_ids.h"
#include "ki/opengl_programs.h"
#include "ki/shading_material.h"
#include "opengl/core/gl_module.h"
#include "opengl/core/materials/gl_material.h"
#include "opengl/gl_image_engine.h"
#include "opengl/programs/glsl_programs.h"
#include "opengl/programs/passes/passes.h"
#include "opengl/programs/program_fixture.h"
#include "support/diagnostics_support.h"
#include "support/fakes/fake_cg_runtime.h"
#include "support/gl_support.h"
#include "system/kit/cells.h"

namespace cg_passes {

constexpr KtNat32 kSize = 16;
constexpr KtFloat kEyeDistance = 5;
const std::vector<double> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::vector<std::string> CallsFrom(size_t first) {
  std::vector<std::string> out;
  for (size_t i = first; i < fake_cg_call_count(); ++i) out.emplace_back(fake_cg_call(i));
  return out;
}
size_t Count(const std::vector<std::string> &calls, const std::string &prefix) {
  return size_t(
      std::count_if(calls.begin(), calls.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; }));
}
std::vector<double> Value(const std::string &parameter) {
  double v[16] = {};
  const int n = fake_cg_value(parameter.c_str(), v);
  return std::vector<double>(v, v + n);
}
std::vector<double> Doubles(const KtFloat *v, int n) { return std::vector<double>(v, v + n); }

class CgPassTest : public program_tests::FacingSceneTest {
 protected:
  void SetUp() override {
    VELUM_REQUIRE_GL_CONTEXT();
    fake_cg_reset();
    if (!StartScene(kSize, kEyeDistance)) return;
    // Before the first image: the context is probed once.
    ASSERT_EQ(KvOGLDrvCgSetLibrary(VELUM_FAKE_CG_RUNTIME), 0u);
    Control(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, kv_cell_boolean(1));
    Control(KI_CONTROL_OPENGL_PROGRAM_LANGUAGE, kv_cell_enum(1));
    Open();
    ASSERT_NE(kv_gl_cg(), nullptr) << "the stand-in was not taken at the probe";
  }
  void TearDown() override {
    FacingSceneTest::TearDown();
    fake_cg_reset();
  }
  static void Control(KtNat32 id, KtData value) { ASSERT_EQ(KiControlSet(id, &value), 0u) << std::hex << id; }

  KtMaterial Matte() {
    KtMaterial m = KiMaterialCreate();
    materials_.push_back(m);
    const KtFloat colour[3] = {0.8f, 0.6f, 0.4f};
    EXPECT_EQ(KiMaterialSetColour(m, colour), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    return m;
  }
  KtOpenGLMaterial *Record(KtMaterial m) {
    KtOpenGLMaterial *r = FacingSceneTest::Record(m);
    EXPECT_NE(r, nullptr);
    return r;
  }
  void Drop(KtOpenGLMaterial *r) {
    records_.erase(std::remove(records_.begin(), records_.end(), r), records_.end());
    EXPECT_EQ(KiOpenGLMaterialDestroy(r), 0u);
  }
  static KtInt32 Path(KtOpenGLMaterial *r) {
    KtData kind{};
    EXPECT_EQ(KiOpenGLMaterialGet(r, 0, &kind), 0u);
    return KtInt32(kind.value.n32);
  }
  static KtOpenGLProgram *Program(KtOpenGLMaterial *r) {
    return r && r->program_count > 0 ? static_cast<KtOpenGLProgram *>(r->programs[0]) : nullptr;
  }
  // The calls of one begin pass with the request flags.
  static std::vector<std::string> Begin(KtOpenGLMaterial *r, KtNat32 flags = 0) {
    const size_t from = fake_cg_call_count();
    EXPECT_NE(KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags), nullptr);
    return CallsFrom(from);
  }
  static std::vector<std::string> End(KtOpenGLMaterial *r) {
    const size_t from = fake_cg_call_count();
    EXPECT_EQ(KiOpenGLMaterialEndPass(r), 0u);
    return CallsFrom(from);
  }
};

// Vertex for ARBVP1 with "-posinv", fragment for the runtime's latest
// fragment profile without arguments, each from its generated text; both
// loaded and bound with their profiles on, then the profiles off; one pass;
// the two programs destroyed with the material.
TEST_F(CgPassTest, AMaterialMakesTwoProgramsWithTheirEntriesAndProfiles) {
  for (const int latest : {6151, 6149}) {
    SCOPED_TRACE(latest);
    fake_cg_set_latest_profile(latest);
    const size_t from = fake_cg_call_count();
    KtOpenGLMaterial *r = Record(Matte());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Path(r), 1);
    EXPECT_EQ(KiOpenGLMaterialGetNumPasses(r), 1u);
    const std::vector<std::string> calls = CallsFrom(from);
    const std::string latest_text = std::to_string(latest);
    const std::vector<std::string> made = {
        "cgCreateProgram context1 4112 <source> 6150 mainVertexShader -posinv",
        "cgCreateProgram context1 4112 <source> " + latest_text + " mainFragmentShader -",
        "cgGLEnableProfile 6150",
        "cgGLLoadProgram mainVertexShader",
        "cgGLBindProgram mainVertexShader",
        "cgGLEnableProfile " + latest_text,
        "cgGLLoadProgram mainFragmentShader",
        "cgGLBindProgram mainFragmentShader"};
    std::vector<std::string> lifecycle;
    for (const std::string &c : calls)
      if (c.rfind("cgCreateProgram", 0) == 0 || c.rfind("cgGLLoad", 0) == 0 || c.rfind("cgGLBind", 0) == 0 ||
          c.rfind("cgGLEnableProfile", 0) == 0)
        lifecycle.push_back(c);
    EXPECT_EQ(lifecycle, made);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"cgGLDisableProfile 6150", "cgGLDisableProfile " + latest_text}));
    const KtOpenGLProgram *p = Program(r);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->cg_vertex_profile, 6150);
    EXPECT_EQ(p->cg_fragment_profile, latest);
    const std::string vertex = fake_cg_program_source("mainVertexShader"),
                      fragment = fake_cg_program_source("mainFragmentShader");
    EXPECT_NE(vertex.find("mainVertexShader"), std::string::npos);
    EXPECT_NE(fragment.find("mainFragmentShader"), std::string::npos);
    EXPECT_STREQ(fake_cg_program_arguments("mainVertexShader"), "-posinv");
    EXPECT_STREQ(fake_cg_program_arguments("mainFragmentShader"), "");
    EXPECT_EQ(fake_cg_live_programs(), 2);
    Drop(r);
    EXPECT_EQ(fake_cg_live_programs(), 0);
    EXPECT_EQ(fake_cg_count_calls("cgDestroyProgram mainVertexShader"),
              fake_cg_count_calls("cgCreateProgram context1 4112 <source> 6150"));
  }
}


// The uniforms of a slot that a begin pass can upload: not literal, with a
// value the upload takes.
std::vector<std::string> Uploadable(const KtOpenGLProgramShader *s) {
  std::vector<std::string> out;
  for (KtInt32 i = 0; s && i < s->uniform_count; ++i)
    switch (s->uniforms[i].flags & KI_GL_UNIFORM_LITERAL ? 0 : s->uniforms[i].value.type) {
      case KI_TYPE_FLOAT: case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: case KI_TYPE_HPOINT:
        out.emplace_back(s->uniforms[i].uniform_name);
        break;
      default: break;
    }
  return out;
}
// How many calls set the fragment program's parameter of that name.
size_t SetsOf(const std::vector<std::string> &calls, const std::string &name) {
  const std::string key = " mainFragmentShader." + name + " ";
  return size_t(std::count_if(calls.begin(), calls.end(), [&](const std::string &c) {
    return c.rfind("cgGLSet", 0) == 0 && c.find(key) != std::string::npos;
  }));
}
// The parameters a call of the function names, in order.
std::vector<std::string> Named(const std::vector<std::string> &calls, const std::string &function) {
  std::vector<std::string> out;
  for (const std::string &c : calls)
    if (c.rfind(function + " ", 0) == 0) {
      const size_t at = function.size() + 1;
      out.push_back(c.substr(at, c.find(' ', at) - at));
    }
  return out;
}

// A fragment text that does not compile: the vertex program is made, the
// fragment one is not; diagnostic 939 twice, with the error text and then
// the listing, as warnings; the frame draws the material another way,
// the vertex programs made on the way given back; a standalone record of
// it is not made.
TEST_F(CgPassTest, AProgramThatDoesNotCompileGives939TwiceAndNoPass) {
  fake_cg_fail_entry("mainFragmentShader");
  KtMaterial m = Matte();
  EXPECT_EQ(KiOpenGLMaterialCreate(m), nullptr);
  EXPECT_EQ(fake_cg_live_programs(), 0);
  Close();
  Square(m);
  velum_test::DiagnosticRecorder log;
  const size_t from = fake_cg_call_count();
  EXPECT_FALSE(KI_FAILED(KiOpenGLRender()));
  const std::vector<std::string> calls = CallsFrom(from);
  const std::vector<velum_test::Diagnostic> seen = log.With(KV_GL_DIAG_GL_ERROR);
  const size_t failed = Count(calls, "cgCreateProgram context1 4112 <source> 6151 mainFragmentShader -");
  ASSERT_GE(failed, 1u);
  ASSERT_EQ(seen.size(), 2 * failed);
  for (size_t i = 0; i < seen.size(); i += 2) {
    EXPECT_EQ(seen[i].Text(0), "fake compile error");
    EXPECT_EQ(seen[i + 1].Text(0), "listing of mainFragmentShader");
    EXPECT_EQ(seen[i].status, KI_SEVERITY_WARNING);
    EXPECT_EQ(seen[i].module, KtNat32(KI_MODULE_REALTIME));
  }
  EXPECT_EQ(Count(calls, "cgGLLoadProgram"), 0u);
  EXPECT_EQ(Count(calls, "cgGLBindProgram"), 0u);
  EXPECT_EQ(fake_cg_live_programs(), 0);
}

// The compile on a program of its own: 2 without both programs, the one
// made kept for the program's reset; compiled again in place, the earlier
// pair is given back before the new one is made.
TEST_F(CgPassTest, TheCompileAnswersTwoWithoutBothProgramsAndReplacesAnEarlierPair) {
  glsl_programs::Builder b;
  glsl_programs::Fill(b, glsl_programs::Table()[0], KI_GL_PROGRAM_CG);
  fake_cg_fail_entry("mainFragmentShader");
  {
    velum_test::DiagnosticRecorder log;
    EXPECT_EQ(kv_gl_cg_compile(b.program()), KtStatus(KI_STATUS_FAIL));
    EXPECT_EQ(log.With(KV_GL_DIAG_GL_ERROR).size(), 2u);
  }
  EXPECT_NE(b.program()->cg_vertex_program, nullptr);
  EXPECT_EQ(b.program()->cg_fragment_program, nullptr);
  EXPECT_EQ(fake_cg_live_programs(), 1);
  fake_cg_fail_entry(nullptr);
  for (int round = 0; round < 2; ++round) {
    velum_test::DiagnosticRecorder log;
    EXPECT_EQ(kv_gl_cg_compile(b.program()), 0u);
    EXPECT_TRUE(log.With(KV_GL_DIAG_GL_ERROR).empty());
    EXPECT_EQ(fake_cg_live_programs(), 2);
  }
  EXPECT_EQ(fake_cg_count_calls("cgDestroyProgram mainVertexShader"), 2u);
  // Without the runtime on the context nothing is called.
  KtGLContextInfo *c = kv_gl_state->context;
  c->cg_available = 0;
  const size_t calls = fake_cg_call_count();
  EXPECT_EQ(kv_gl_cg_compile(b.program()), KtStatus(KI_STATUS_NOT_SUPPORTED));
  c->cg_available = 1;
  EXPECT_EQ(fake_cg_call_count(), calls);
}

// The fixed uniforms by name on the stage that declares them, with the
// module's values: the eye at (0, 0, 5) looking down -z; the view matrix
// row by row and its inverse column by column, whose product is the
// identity; gamma on with 2 and 1/2; the request flags' two bits; the
// environment map bound with the module's intensity, or 1 for the
// "environment" reflectance.
TEST_F(CgPassTest, ABeginPassSetsTheFixedUniformsByName) {
  Control(KI_CONTROL_OPENGL_GAMMA_CORRECTION, kv_cell_boolean(1));
  Control(KI_CONTROL_OPENGL_GAMMA, kv_cell_float(2.0f));
  Control(KI_CONTROL_OPENGL_ENVIRONMENT_LIGHT_INTENSITY, kv_cell_float(0.5f));
  Close();
  ASSERT_EQ(KiOpenGLRender(), 0u);  // the view's eye and matrices taken
  KtOpenGLMaterial *r = Record(Matte());
  KtOpenGLProgram *p = Program(r);
  ASSERT_NE(p, nullptr);
  p->fragment->features |= 0x800000u | KI_GL_FEATURE_REFLECTS;
  const std::vector<std::string> calls = Begin(r, 0x80000000u | 0x40000000u);
  const std::vector<std::string> bound = {"cgGLEnableProfile 6150", "cgGLBindProgram mainVertexShader",
                                          "cgGLEnableProfile 6151", "cgGLBindProgram mainFragmentShader"};
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4), bound);
  EXPECT_EQ(Value("mainVertexShader.eyePosition"), (std::vector<double>{0, 0, kEyeDistance}));
  EXPECT_EQ(Value("mainFragmentShader.eyePosition"), (std::vector<double>{0, 0, kEyeDistance}));
  EXPECT_EQ(Value("mainFragmentShader.eyeVector"), (std::vector<double>{0, 0, -1}));
  EXPECT_EQ(Value("mainFragmentShader.AreShadowsOn"), (std::vector<double>{0}));
  EXPECT_EQ(Count(calls, "cgGLSetMatrixParameterfr mainVertexShader.ViewMatrix "), 1u);
  EXPECT_EQ(Count(calls, "cgGLSetMatrixParameterfc mainVertexShader.InvViewMatrix "), 1u);
  const std::vector<double> view = Value("mainVertexShader.ViewMatrix"),
                            inverse = Value("mainVertexShader.InvViewMatrix");
  ASSERT_EQ(view.size(), 16u);
  ASSERT_EQ(inverse.size(), 16u);
  EXPECT_EQ(std::count(view.begin(), view.end(), -double(kEyeDistance)), 1);  // the eye 5 units up
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += view[4 * i + k] * inverse[4 * k + j];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-6) << i << "," << j;
    }
  EXPECT_EQ(Value("mainFragmentShader.GammaParams"), (std::vector<double>{1, 2, 0.5, 0}));
  EXPECT_EQ(Value("mainFragmentShader.PrimParams"), (std::vector<double>{1, 0, 1, 0}));
  EXPECT_EQ(Value("mainVertexShader.VertParams"), (std::vector<double>{1, 0, 0, 0}));
  EXPECT_EQ(Value("mainVertexShader.NoLocalTrans"), (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(Count(calls, "cgGLSetTextureParameter mainFragmentShader.EnvironmentMap "), 1u);
  EXPECT_EQ(Count(calls, "cgGLEnableTextureParameter mainFragmentShader.EnvironmentMap"), 1u);
  EXPECT_EQ(Count(calls, "cgGLSetMatrixParameterfr mainFragmentShader.EnvironmentOrien "), 1u);
  EXPECT_EQ(Value("mainFragmentShader.EnvironmentIntensity"), (std::vector<double>{0.5}));
  EXPECT_EQ(Count(calls, "cgGLSetTextureParameter mainFragmentShader.EnvironmentLightEnv"), 0u);
  End(r);
  p->fragment->state |= KI_GL_STATE_ENVIRONMENT_REFLECTANCE;
  Control(KI_CONTROL_OPENGL_GAMMA_CORRECTION, kv_cell_boolean(0));
  Begin(r);
  EXPECT_EQ(Value("mainFragmentShader.EnvironmentIntensity"), (std::vector<double>{1}));
  EXPECT_EQ(Value("mainFragmentShader.GammaParams"), (std::vector<double>{0, 2, 0.5, 0}));
  EXPECT_EQ(Value("mainFragmentShader.PrimParams"), (std::vector<double>{0, 0, 0, 0}));
  End(r);
}

// Dirty mask 0x8 uploads the reflectance slot's uniforms again and not the
// colour's, then is cleared; a clean program uploads none; a literal
// uniform is never uploaded, whatever the mask.
TEST_F(CgPassTest, TheDirtyMaskChoosesTheSlotsAndALiteralNeverGoes) {
  KtOpenGLMaterial *r = Record(Matte());
  KtOpenGLProgram *p = Program(r);
  ASSERT_NE(p, nullptr);
  KtOpenGLProgramShader *slot[6];
  kv_gl_program_slots(p->fragment, slot);
  ASSERT_NE(p->fragment->reflectance, nullptr);
  for (KtInt32 i = 0; i < p->fragment->reflectance->uniform_count; ++i)
    p->fragment->reflectance->uniforms[i].flags &= ~KI_GL_UNIFORM_LITERAL;  // every one a uniform
  const std::vector<std::string> reflected = Uploadable(p->fragment->reflectance),
                                 coloured = Uploadable(p->fragment->colour);
  ASSERT_GE(reflected.size(), 1u);
  ASSERT_GE(coloured.size(), 1u);
  Begin(r), End(r);  // the light upload's first stamp
  p->dirty = KI_GL_PROGRAM_DIRTY_REFLECTANCE;
  std::vector<std::string> calls = Begin(r);
  EXPECT_EQ(p->dirty, 0u);
  for (const std::string &u : reflected) EXPECT_EQ(SetsOf(calls, u), 1u) << u;
  for (int i = 0; i < 5; ++i)
    for (const std::string &u : Uploadable(slot[i])) EXPECT_EQ(SetsOf(calls, u), 0u) << u;
  End(r);
  calls = Begin(r);
  for (const std::string &u : reflected) EXPECT_EQ(SetsOf(calls, u), 0u) << u;
  End(r);
  // The reflectance's made literal: written into the text, never uploaded.
  for (KtInt32 i = 0; i < p->fragment->reflectance->uniform_count; ++i)
    p->fragment->reflectance->uniforms[i].flags |= KI_GL_UNIFORM_LITERAL;
  p->dirty = KI_GL_PROGRAM_DIRTY_ALL;
  calls = Begin(r);
  for (const std::string &u : reflected) EXPECT_EQ(SetsOf(calls, u), 0u) << u;
  for (const std::string &u : coloured) EXPECT_EQ(SetsOf(calls, u), 1u) << u;
  End(r);
}

// With the keep-bound switch on and the material held from an earlier
// single pass, a begin pass binds nothing and sets only the values of the
// primitive being drawn.
TEST_F(CgPassTest, AHeldMaterialSetsOnlyThePerPrimitiveValues) {
  Control(KI_CONTROL_OPENGL_MATERIAL_REUSE, kv_cell_boolean(1));
  KtOpenGLMaterial *r = Record(Matte());
  ASSERT_NE(Program(r), nullptr);
  Begin(r), End(r);
  kv_gl_state->reused_material = r;  // left bound by the deferred end pass
  const std::vector<std::string> calls = Begin(r, 0x80000000u);
  std::vector<std::string> functions;
  for (const std::string &c : calls) functions.push_back(c.substr(0, c.find(' ', c.find(' ') + 1)));
  const std::vector<std::string> want = {"cgGLSetParameter4fv mainFragmentShader.PrimParams",
                                         "cgGLSetParameter4fv mainVertexShader.VertParams",
                                         "cgGLSetParameter3fv mainVertexShader.NoLocalTrans",
                                         "cgGLSetMatrixParameterfc mainFragmentShader.fMirrorTransform",
                                         "cgGLSetMatrixParameterfc mainVertexShader.MirrorTransform",
                                         "cgGLSetMatrixParameterfc mainVertexShader.TransposeMirrorTransform"};
  EXPECT_EQ(functions, want);
  EXPECT_EQ(Value("mainFragmentShader.PrimParams"), (std::vector<double>{1, 0, 0, 0}));
  kv_gl_state->reused_material = nullptr;
  End(r);
}

std::vector<double> mirror_matrix;
int mirror_calls = 0;
KtStatus Mirror(void *data, KtDouble *, KtDouble *m) {
  ++mirror_calls;
  std::copy(mirror_matrix.begin(), mirror_matrix.end(), m);
  return data ? KI_STATUS_OK : KI_STATUS_FAIL;
}

// Without a mirror call-back, or with one that answers a failure, the
// three mirror matrices are the float identity by columns; with one that
// answers 0, its matrix in doubles: by columns for two, by rows for the
// transpose. The call-back is asked once a pass.
TEST_F(CgPassTest, TheMirrorMatricesComeFromTheCallBackOrAreTheIdentity) {
  KtOpenGLMaterial *r = Record(Matte());
  ASSERT_NE(Program(r), nullptr);
  mirror_matrix.clear();
  for (int i = 0; i < 16; ++i) mirror_matrix.push_back(i + 1);
  int data = 0;
  const struct {
    KtOpenGLMirrorCallBack function;
    void *data;
    bool mirrored;
  } cases[] = {{nullptr, nullptr, false}, {Mirror, nullptr, false}, {Mirror, &data, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mirrored);
    ASSERT_EQ(KiOpenGLSetCallBack(nullptr, c.function, c.data), 0u);
    mirror_calls = 0;
    const std::vector<std::string> calls = Begin(r);
    EXPECT_EQ(mirror_calls, c.function ? 1 : 0);
    const char *const names[3] = {"mainFragmentShader.fMirrorTransform", "mainVertexShader.MirrorTransform",
                                  "mainVertexShader.TransposeMirrorTransform"};
    const char *const functions[3] = {c.mirrored ? "cgGLSetMatrixParameterdc" : "cgGLSetMatrixParameterfc",
                                      c.mirrored ? "cgGLSetMatrixParameterdc" : "cgGLSetMatrixParameterfc",
                                      c.mirrored ? "cgGLSetMatrixParameterdr" : "cgGLSetMatrixParameterfc"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Count(calls, std::string(functions[i]) + " " + names[i] + " "), 1u) << names[i];
      EXPECT_EQ(Value(names[i]), c.mirrored ? mirror_matrix : kIdentity) << names[i];
    }
    End(r);
  }
  ASSERT_EQ(KiOpenGLSetCallBack(nullptr, nullptr, nullptr), 0u);
}

// Every texture parameter a begin pass turns on, and both profiles, the
// end pass turns off again.
TEST_F(CgPassTest, AnEndPassDisablesWhatTheBeginEnabled) {
  KtOpenGLMaterial *r = Record(Matte());
  KtOpenGLProgram *p = Program(r);
  ASSERT_NE(p, nullptr);
  p->fragment->features |= KI_GL_FEATURE_REFLECTS | KI_GL_FEATURE_ENVIRONMENT_LIGHT;
  const std::vector<std::string> begun = Begin(r), ended = End(r);
  std::vector<std::string> on = Named(begun, "cgGLEnableTextureParameter"),
                           off = Named(ended, "cgGLDisableTextureParameter");
  std::sort(on.begin(), on.end()), std::sort(off.begin(), off.end());
  EXPECT_EQ(on,
            (std::vector<std::string>{"mainFragmentShader.EnvironmentLightEnv", "mainFragmentShader.EnvironmentMap"}));
  EXPECT_EQ(off, on);
  std::vector<std::string> profiles_on, profiles_off;
  for (const std::string &c : begun)
    if (c.rfind("cgGLEnableProfile ", 0) == 0) profiles_on.push_back(c.substr(18));
  for (const std::string &c : ended)
    if (c.rfind("cgGLDisableProfile ", 0) == 0) profiles_off.push_back(c.substr(19));
  EXPECT_EQ(profiles_on, (std::vector<std::string>{"6150", "6151"}));
  EXPECT_EQ(profiles_off, profiles_on);
}

// One uniform uploaded by kind first, then by value type, into one
// parameter named by the uniform; a literal, a value of no upload type, a
// texture without its flag, a short matrix and a parameter the program
// lacks give no call.
TEST_F(CgPassTest, AUniformGoesByKindThenByValueType) {
  KtOpenGLMaterial *r = Record(Matte());
  KtOpenGLProgram *p = Program(r);
  ASSERT_NE(p, nullptr);
  KtFloat sixteen[16], four[4] = {1, 2, 3, 4};
  for (int i = 0; i < 16; ++i) sixteen[i] = KtFloat(i) / 4;
  KtOpenGLTexture texture{};
  texture.name = 7, texture.pbuffer = -1;
  auto array = [](KtFloat *data, KtNat32 count) {
    KtData d{};
    d.type = KI_TYPE_FLOAT_ARRAY, d.value.array.count = count, d.value.array.data = data;
    return d;
  };
  KtData hpoint{};
  hpoint.type = KI_TYPE_HPOINT;
  hpoint.value.f[0] = 1, hpoint.value.f[1] = 2, hpoint.value.f[2] = 3, hpoint.value.f[3] = 0.5f;
  const std::string sixteen_text = [&] {
    std::ostringstream o;
    for (KtFloat f : sixteen) o << " " << f;
    return o.str();
  }();
  const struct {
    const char *name;
    KtNat32 kind, flags;
    KtData value;
    std::string call;  // empty: none
  } cases[] = {
      {"count", 9, 0, kv_cell_word(KI_TYPE_NAT32, 3), "cgGLSetParameter1fv mainFragmentShader.count 3"},
      {"samples", 15, 0, kv_cell_word(KI_TYPE_NAT32, 50), "cgGLSetParameter1fv mainFragmentShader.samples 50"},
      {"on", 10, 0, kv_cell_boolean(1), "cgGLSetParameter1fv mainFragmentShader.on 1"},
      {"off", 19, 0, kv_cell_boolean(0), "cgGLSetParameter1fv mainFragmentShader.off 0"},
      {"texel", 8, 0, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr), "cgGLSetParameter1fv mainFragmentShader.texel 1"},
      {"shadow", 7, 0, kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr),
       "cgGLSetMatrixParameterdc mainFragmentShader.shadow 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"},
      {"bias", 12, 0, {}, "cgGLSetParameter1fv mainFragmentShader.bias 0.005"},
      {"intensity", 17, 0, {}, "cgGLSetParameter1fv mainFragmentShader.intensity 1"},
      {"f", 0, 0, kv_cell_float(0.25f), "cgGLSetParameter1fv mainFragmentShader.f 0.25"},
      {"c", 0, 0, kv_cell_triple(KI_TYPE_COLOUR, 0.5f, 0.25f, 2),
       "cgGLSetParameter3fv mainFragmentShader.c 0.5 0.25 2"},
      {"v", 0, 0, kv_cell_triple(KI_TYPE_VECTOR, 0, 0, -1), "cgGLSetParameter3fv mainFragmentShader.v 0 0 -1"},
      {"h", 0, 0, hpoint, "cgGLSetParameter4fv mainFragmentShader.h 1 2 3 0.5"},
      {"m", 0, 0, array(sixteen, 16), "cgGLSetMatrixParameterfr mainFragmentShader.m" + sixteen_text},
      {"short", 0, 0, array(four, 4), ""},
      {"map", 0, KI_GL_UNIFORM_TEXTURE, kv_cell_pointer(KI_TYPE_GENERIC_PTR, &texture),
       "cgGLSetTextureParameter mainFragmentShader.map 7"},
      {"unflagged", 0, 0, kv_cell_pointer(KI_TYPE_GENERIC_PTR, &texture), ""},
      {"literal", 0, KI_GL_UNIFORM_LITERAL, kv_cell_float(0.25f), ""},
      {"integer", 0, 0, kv_cell_word(KI_TYPE_INT32, 4), ""},
      {"hidden", 0, 0, kv_cell_float(0.25f), ""},
  };
  fake_cg_hide_parameter("hidden");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    _KtOpenGLProgramAttribute a{};
    a.parameter_name = c.name, a.uniform_name = const_cast<char *>(c.name);
    a.kind = c.kind, a.flags = c.flags, a.value = c.value, a.data_type = c.value.type;
    const size_t from = fake_cg_call_count();
    EXPECT_EQ(KvOpenGLProgramSetAttribute(p->cg_fragment_program, &a), 0u);
    const std::vector<std::string> calls = CallsFrom(from);
    EXPECT_EQ(calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
  }
}

// A depth texture's uniform leaves the texture comparing with linear
// filters, its name on the parameter, and unit 0's binding as it was.
TEST_F(CgPassTest, ADepthTextureUniformIsSetUpForComparisonOnUnitZero) {
  KtOpenGLMaterial *r = Record(Matte());
  KtOpenGLProgram *p = Program(r);
  ASSERT_NE(p, nullptr);
  GLuint names[2] = {};
  glGenTextures(2, names);
  glBindTexture(GL_TEXTURE_2D, names[1]);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, 4, 4, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, names[0]);
  KtOpenGLTexture depth{};
  depth.name = names[1], depth.target = GL_TEXTURE_2D, depth.pbuffer = -1, depth.depth_texture = 1;
  _KtOpenGLProgramAttribute a{};
  a.uniform_name = const_cast<char *>("shadowMap");
  a.flags = KI_GL_UNIFORM_TEXTURE, a.value = kv_cell_pointer(KI_TYPE_GENERIC_PTR, &depth);
  const size_t from = fake_cg_call_count();
  EXPECT_EQ(KvOpenGLProgramSetAttribute(p->cg_fragment_program, &a), 0u);
  EXPECT_EQ(CallsFrom(from), (std::vector<std::string>{"cgGLSetTextureParameter mainFragmentShader.shadowMap " +
                                                        std::to_string(names[1])}));
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
  EXPECT_EQ(GLuint(bound), names[0]);
  glBindTexture(GL_TEXTURE_2D, names[1]);
  GLint compare = 0, mode = 0, minify = 0, magnify = 0;
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &compare);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, &mode);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minify);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magnify);
  EXPECT_EQ(compare, GL_COMPARE_R_TO_TEXTURE);
  EXPECT_EQ(mode, GL_LUMINANCE);
  EXPECT_EQ(minify, GL_LINEAR);
  EXPECT_EQ(magnify, GL_LINEAR);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glBindTexture(GL_TEXTURE_2D, 0);
  glDeleteTextures(2, names);
}

// A frame of a square in a Cg material: both programs bound inside the
// frame, every profile turned on turned off again.
TEST_F(CgPassTest, AFrameDrawsThroughTheCgPasses) {
  Close();
  Square(Matte());
  const size_t from = fake_cg_call_count();
  ASSERT_EQ(KiOpenGLRender(), 0u);
  const std::vector<std::string> calls = CallsFrom(from);
  EXPECT_GE(Count(calls, "cgGLBindProgram mainVertexShader"), 2u);  // at the compile and the pass
  EXPECT_GE(Count(calls, "cgGLBindProgram mainFragmentShader"), 2u);
  EXPECT_EQ(Count(calls, "cgGLEnableProfile"), Count(calls, "cgGLDisableProfile"));
  EXPECT_GE(Count(calls, "cgGLSetParameter4fv mainFragmentShader.PrimParams"), 1u);
}

// With the dump switch on, the two texts and the two compiled programs go
// to the prefix's four files.
TEST_F(CgPassTest, TheDumpSwitchWritesTheTextsAndTheCompiledPrograms) {
  Control(KI_CONTROL_OPENGL_DEBUG, kv_cell_boolean(1));
  if (!kv_gl_state->debug) GTEST_SKIP() << "dumps are for development builds";
  KtData prefix{};
  prefix.type = KI_TYPE_STRING, prefix.value.str = "cgdump";
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX, &prefix), 0u);
  char *saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(chdir(testing::TempDir().c_str()), 0);
  KtOpenGLMaterial *r = Record(Matte());
  EXPECT_NE(Program(r), nullptr);
  auto read = [](const char *name) {
    std::ifstream in(name);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(name);
    return text;
  };
  EXPECT_EQ(read("cgdump_VERT_CG.txt"), fake_cg_program_source("mainVertexShader"));
  EXPECT_EQ(read("cgdump_FRAG_CG.txt"), fake_cg_program_source("mainFragmentShader"));
  EXPECT_EQ(read("cgdump_VERT_CG_ASM.txt"), "compiled mainVertexShader");
  EXPECT_EQ(read("cgdump_FRAG_CG_ASM.txt"), "compiled mainFragmentShader");
  EXPECT_EQ(chdir(saved), 0);
  std::free(saved);
  Control(KI_CONTROL_OPENGL_DEBUG, kv_cell_boolean(0));
}

// Dumps are new files of mode 0600: a link already standing at a dump's
// name is not followed (its pair is not written), and a prefix naming
// another folder writes nothing.
TEST_F(CgPassTest, DumpsNeverFollowALinkOrLeaveTheFolder) {
  Control(KI_CONTROL_OPENGL_DEBUG, kv_cell_boolean(1));
  if (!kv_gl_state->debug) GTEST_SKIP() << "dumps are for development builds";
  KtData prefix{};
  prefix.type = KI_TYPE_STRING, prefix.value.str = "cglink";
  ASSERT_EQ(KiControlSet(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX, &prefix), 0u);
  prefix.value.str = "../cgout";
  EXPECT_EQ(KiControlSet(KI_CONTROL_OPENGL_DEBUG_FILE_PREFIX, &prefix), KI_STATUS_BAD_ARGUMENT);
  char *saved = getcwd(nullptr, 0);
  ASSERT_NE(saved, nullptr);
  const std::string folder = testing::TempDir() + "/cg_dump_links";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  ASSERT_EQ(chdir(folder.c_str()), 0);
  std::ofstream("victim.txt") << "keep";
  ASSERT_EQ(symlink("victim.txt", "cglink_VERT_CG.txt"), 0);
  KtOpenGLMaterial *r = Record(Matte());
  EXPECT_NE(Program(r), nullptr);
  std::ifstream victim("victim.txt");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>()), "keep");
  EXPECT_FALSE(std::filesystem::exists("cglink_FRAG_CG.txt")) << "the pair goes whole or not at all";
  struct stat st{};
  ASSERT_EQ(stat("cglink_VERT_CG_ASM.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(chdir(saved), 0);
  std::free(saved);
  std::filesystem::remove_all(folder);
  Control(KI_CONTROL_OPENGL_DEBUG, kv_cell_boolean(0));
}

// The lights' uniforms (fragment) and shadow matrices (vertex) go at the
// first begin pass after each new light list, not at the passes between.
TEST_F(CgPassTest, LightUniformsGoOncePerLightList) {
  std::vector<KtShader> lights = {KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot"),
                                  KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point")};
  KtShaderRef ring = nullptr;
  for (KtShader l : lights) {
    ASSERT_NE(l, nullptr);
    ring = KiShaderReferenceAppend(ring, KiShaderReferenceCreate(l));
  }
  ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);
  KtOpenGLMaterial *r = Record(Matte());
  KtOpenGLProgram *p = Program(r);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->fragment->light_count, 2);
  ASSERT_EQ(p->vertex->shadow_matrix_count, 1);
  std::vector<std::string> lit;
  for (KtInt32 i = 0; i < p->fragment->light_count; ++i) {
    const std::vector<std::string> u = Uploadable(p->fragment->lights[i]);
    lit.insert(lit.end(), u.begin(), u.end());
  }
  ASSERT_FALSE(lit.empty());
  const std::string matrix = std::string("cgGLSetMatrixParameterdc mainVertexShader.") +
                             p->vertex->shadow_matrices[0].uniform_name + " ";
  for (const bool again : {true, false, true}) {
    SCOPED_TRACE(again);
    const std::vector<std::string> calls = Begin(r);
    for (const std::string &u : lit) EXPECT_EQ(SetsOf(calls, u), again ? 1u : 0u) << u;
    EXPECT_EQ(Count(calls, matrix), again ? 1u : 0u);
    End(r);
    if (!again) {
      ASSERT_EQ(KvOpenGLProgramLightsSet(ring), 0u);  // the same lights, read again
    }
  }
  Drop(r);
  ASSERT_EQ(KvOpenGLProgramLightsSet(nullptr), 0u);
  KiShaderReferenceDestroy(ring, 0);
  for (KtShader l : lights) KiShaderDestroy(l);
}

}  // namespace cg_passes
