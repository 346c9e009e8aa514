// GPU program builds against Mesa compiling the same texts directly: 30,
// 100 and 300 distinct materials (plain colours under matte or metal, one
// point light) each built by KvGLProgramBuild (parse, generation,
// scrambling, compile, link, validate, uniforms) and destroyed, against
// the final texts of the same materials compiled, linked and validated
// through plain GL calls and deleted. Runs inside one frame on llvmpipe.
// Prints the medians of 3 rounds, the ratio (ours over Mesa's alone;
// target at most 1.25) and our time per material at each size (linear
// growth keeps it flat). Then 1,000 begin and end passes of one material
// (the per-frame uniforms uploaded at each) against the same uniform calls
// made directly (target at most 1.5).
//
//   velum_bench_opengl_program_build
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "opengl_bench_start.h"
#include "ki/control.h"
#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/opengl_programs.h"
#include "ki/shader.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/view.h"

KI_BEGIN_DECLS
KI_API KtStatus KvGLProgramBuild(KtOpenGLProgram *program, KtMaterial material, KtShader first_mask,
                                 KtShader second_mask, KtShader layer_texture_space) KI_NOEXCEPT;
KI_END_DECLS

namespace {

bool g_ran = false;
std::vector<KtMaterial> g_materials;

KtOpenGLProgram *NewProgram() {
  auto *p = static_cast<KtOpenGLProgram *>(KiAllocate(sizeof(KtOpenGLProgram)));
  *p = {};
  gl_program_initialise(p);
  p->language = KI_GL_PROGRAM_GLSL;
  return p;
}

// The final (scrambled) texts of a material's program.
std::pair<std::string, std::string> Texts(KtMaterial m) {
  KtOpenGLProgram *p = NewProgram();
  KvOpenGLProgramParseMaterial(m, nullptr, nullptr, nullptr, p);
  std::pair<std::string, std::string> t;
  if (kv_gl_program_glsl_source_build(p) == KI_STATUS_OK && p->vertex->source && p->fragment->source)
    t = {p->vertex->source, p->fragment->source};
  KvOpenGLProgramDestroy(p, 0);
  return t;
}

void Direct(const std::pair<std::string, std::string> &t) {
  const GLuint program = glCreateProgram(), v = glCreateShader(GL_VERTEX_SHADER), f = glCreateShader(GL_FRAGMENT_SHADER);
  const char *vs = t.first.c_str(), *fs = t.second.c_str();
  glShaderSource(v, 1, &vs, nullptr), glShaderSource(f, 1, &fs, nullptr);
  glCompileShader(v), glCompileShader(f);
  glAttachShader(program, v), glAttachShader(program, f);
  glLinkProgram(program);
  glValidateProgram(program);
  GLint ok = 0;
  glGetProgramiv(program, GL_VALIDATE_STATUS, &ok);
  glDeleteProgram(program), glDeleteShader(v), glDeleteShader(f);
}

// 1,000 begin and end passes of one GLSL material, each uploading the
// per-frame uniforms again, against the same uniform calls made directly.
void BeginPasses() {
  constexpr int kPasses = 1000;
  KtOpenGLMaterial *r = KiOpenGLMaterialCreate(g_materials[1]);
  if (!r) {
    std::printf("opengl.program_build.begin pass: no GL material\n");
    return;
  }
  KtNat32 flags = 0;
  const double ours = velum_bench::MedianSeconds([&] {
    for (int i = 0; i < kPasses; ++i) {
      flags = 0;
      KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags);
      KiOpenGLMaterialEndPass(r);
    }
  }, 5);
  GLint current = 0;
  KiOpenGLMaterialBeginPass(r, nullptr, 0, &flags);
  glGetIntegerv(GL_CURRENT_PROGRAM, &current);
  KiOpenGLMaterialEndPass(r);
  const GLuint program = GLuint(current);
  const GLfloat m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, v[4] = {0.5f, 0.25f, 1, 0};
  const char *vec3s[] = {"eyePosition", "NoLocalTrans"}, *vec4s[] = {"GammaParams", "VertParams", "PrimParams"};
  const char *mat4s[] = {"TransViewMatrix", "InvViewMatrix", "fMirrorTransform", "MirrorTransform", "TransposeMirrorTransform"};
  const double direct = velum_bench::MedianSeconds([&] {
    for (int i = 0; i < kPasses; ++i) {
      glUseProgram(program);
      for (const char *n : vec3s) glUniform3fv(glGetUniformLocation(program, n), 1, v);
      for (const char *n : vec4s) glUniform4fv(glGetUniformLocation(program, n), 1, v);
      for (const char *n : mat4s) glUniformMatrix4fv(glGetUniformLocation(program, n), 1, GL_FALSE, m);
      glUniform1f(glGetUniformLocation(program, "AreShadowsOn"), 0);
      glUseProgram(0);
    }
  }, 5);
  std::printf("opengl.program_build.begin pass: %d passes: ours %.2f ms, direct uniform calls %.2f ms, ratio %.3f "
              "(target <= 1.5)%s\n",
              kPasses, 1e3 * ours, 1e3 * direct, ours / direct, program ? "" : " (no program in use)");
  KiOpenGLMaterialDestroy(r);
}

KtStatus Measure(KtPrimRef) noexcept {
  for (size_t n : {30u, 100u, 300u}) {
    std::vector<std::pair<std::string, std::string>> texts;
    for (size_t i = 0; i < n; ++i) texts.push_back(Texts(g_materials[i]));
    int built = 0;
    const double ours = velum_bench::MedianSeconds([&] {
      built = 0;
      for (size_t i = 0; i < n; ++i) {
        KtOpenGLProgram *p = NewProgram();
        built += KvGLProgramBuild(p, g_materials[i], nullptr, nullptr, nullptr) == KI_STATUS_OK;
        KvOpenGLProgramDestroy(p, 0);
      }
    }, 3);
    const double mesa = velum_bench::MedianSeconds([&] {
      for (const auto &t : texts) Direct(t);
    }, 3);
    std::printf("opengl.program_build.%zu materials (%d built): ours %.1f ms, Mesa alone %.1f ms, ratio %.3f "
                "(target <= 1.25); ours per material %.3f ms\n",
                n, built, 1e3 * ours, 1e3 * mesa, ours / mesa, 1e3 * ours / double(n));
  }
  BeginPasses();
  while (glGetError() != GL_NO_ERROR) {
  }
  g_ran = true;
  return KI_STATUS_OK;
}

}  // namespace

int main() {
  if (velum_bench::OpenGLMissing("opengl.program_build")) return 0;
  velum_bench::Engine engine(0);
  if (!velum_bench::OpenGLStarted(engine)) return 1;
  KtImage *image = velum_bench::OpenGLTargetImage(4, 4);
  if (!image) return 1;
  if (KiViewSetResolution(KiViewGet(), 4, 4, 1.0) != 0) return 1;
  KtData on{};
  on.type = KI_TYPE_BOOLEAN, on.value.boolean = 1;
  if (KiControlSet(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, &on) != 0) return 1;
  KtShader light = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  KtShaderRef lights = KiShaderReferenceCreate(light);
  KiLightListSet(lights);
  for (int i = 0; i < 300; ++i) {
    KtMaterial m = KiMaterialCreate();
    const KtFloat c[3] = {KtFloat(i % 10) / 10, KtFloat(i / 10 % 10) / 10, KtFloat(i / 100) / 3};
    KiMaterialSetColour(m, c);
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, i % 2 ? "matte" : "metal");
    g_materials.push_back(m);
  }
  if (KiCallBackSet(KI_CALL_BACK_OPENGL_LIST_RENDER, reinterpret_cast<void *>(Measure)) != 0) return 1;
  const KtStatus s = KiOpenGLRender();
  for (KtMaterial m : g_materials) KiMaterialDestroy(m);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiDriverSet(KiDriverFindFromName("kidrvnul"));
  KiImageDestroy(image);
  if (s || !g_ran) std::printf("opengl.program_build: the frame failed with 0x%08x\n", unsigned(s));
  return s || !g_ran;
}
