// The GLSL generator's text time against Mesa compiling and linking the
// same texts on llvmpipe, in the same run: 100 programs of the generator
// tests' table (every feature bit, lights, masks, literals, the 12
// environment kinds), each generated and scrambled with the module's bits
// in one call. Prints both times per program and the ratio (target 0.05
// or less: text is never the cost of a scene open), then the growth of
// the text time from the smallest to the fullest program.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "opengl/programs/glsl_programs.h"
#include "opengl/programs/source/gpu_source.h"
#include "support/gl_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace glsl_programs;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// One program's texts generated and scrambled; {vertex, fragment}.
std::vector<std::string> Texts(const Row &r) {
  Builder b;
  KtStatus s = 0;
  const std::vector<std::string> plain = Generate(b, r, &s);
  char **kept = nullptr;
  KtInt32 count = 0;
  if (s || build_glslang_symbol_array(b.program(), &kept, &count)) std::abort();
  const char *in[2] = {plain[0].c_str(), plain[1].c_str()};
  char **out = nullptr;
  if (kv_gl_obfuscate_program_array(in, 2, KV_GL_LANGUAGE_GLSL, 0x3C & ~0x2u, kept, KtNat32(count), &out)) std::abort();
  gl_free_symbol_array(kept, count);
  std::vector<std::string> texts = {out[0], out[1]};
  std::free(out[0]), std::free(out[1]), std::free(out);
  return texts;
}

// The least over runs of generating the rows' programs, per program.
double TextSeconds(const std::vector<Row> &rows, int runs) {
  double least = 1e30;
  for (int k = 0; k < runs; ++k) {
    const auto start = Clock::now();
    for (const Row &r : rows) Texts(r);
    least = std::min(least, Seconds(start) / double(rows.size()));
  }
  return least;
}

double DriverSeconds(const std::vector<std::vector<std::string>> &programs) {
  const auto start = Clock::now();
  for (const auto &p : programs) {
    const GLuint program = glCreateProgram();
    for (int i = 0; i < 2; ++i) {
      const GLuint shader = glCreateShader(i ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER);
      const char *source = p[size_t(i)].c_str();
      glShaderSource(shader, 1, &source, nullptr);
      glCompileShader(shader);
      glAttachShader(program, shader);
      glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) std::abort();
    glDeleteProgram(program);
  }
  return Seconds(start) / double(programs.size());
}

}  // namespace

int main() {
  EGLDisplay display = velum_test::GlTestDisplay();
  if (display == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return std::puts("no EGL display"), 0;
  EGLContext context = eglCreateContext(display, velum_test::GlTestConfig(display), EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    return std::puts("no GL context"), 0;
  // 100 distinct programs: the table's rows, each also with a literal
  // colour of its own so that no two texts are alike (no driver cache hit).
  std::vector<Row> rows;
  for (size_t i = 0; rows.size() < 100; ++i) rows.push_back(Table()[i % Table().size()]);
  std::vector<std::vector<std::string>> programs;
  for (size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> t = Texts(rows[i]);
    t[1] = "// program " + std::to_string(i) + "\n" + t[1];
    programs.push_back(std::move(t));
  }
  const double text = TextSeconds(rows, 5), driver = DriverSeconds(programs);
  std::printf("GLSL texts: %.1f us per program generated and scrambled; Mesa llvmpipe %.1f us compiling and linking\n",
              text * 1e6, driver * 1e6);
  std::printf("ratio text / driver: %.4f (target <= 0.05)\n", text / driver);
  const double small = TextSeconds({Table()[0]}, 50), full = TextSeconds({Table()[24]}, 50);
  std::printf("growth: %.1f us for the plain program, %.1f us for the fullest (%.1fx)\n", small * 1e6, full * 1e6,
              full / small);
  eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(display, context);
  return 0;
}
