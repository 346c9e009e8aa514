// The extension loader's wrappers against the same entry points called
// through plain function pointers held here: KV_glUniform1fARB and
// KV_glMultiTexCoord2fARB, 10^7 calls each, inside one frame on llvmpipe
// (the frame's context record current, as for any caller). Prints the
// medians of 5 rounds and the ratio (ours over the plain pointer's;
// target at most 1.05), and beside it the cost of the first has question
// of all 102 extensions on a new table (one extension-string scan each).
//
//   velum_bench_opengl_extension_calls
#include <EGL/egl.h>
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "opengl_bench_start.h"
#include "ki/control.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/opengl_extensions.h"
#include "ki/view.h"
#include "support/gl_support.h"

namespace {

constexpr int kCalls = 10000000;

int (KcGLExtension::*const kHas[])() = {
#define KV_GL_EXTENSION(suffix, name, also) &KcGLExtension::has##suffix,
#define KV_GL_ENTRY(suffix, type, result, name, parameters, arguments)
#include "ki/opengl_extension_list.inc"
#undef KV_GL_EXTENSION
#undef KV_GL_ENTRY
};

bool g_ran = false;

KtStatus Measure(KtPrimRef) noexcept {
  if (!hasARBShaderObjects() || !hasARBMultitexture()) {
    std::printf("opengl.extensions: the context lacks GL_ARB_shader_objects or GL_ARB_multitexture\n");
    return KI_STATUS_FAIL;
  }
  // The peer's pointers, looked up once as a client without the table would.
  auto uniform = reinterpret_cast<PFNGLUNIFORM1FARBPROC>(eglGetProcAddress("glUniform1fARB"));
  auto coord = reinterpret_cast<PFNGLMULTITEXCOORD2FARBPROC>(eglGetProcAddress("glMultiTexCoord2fARB"));
  // A program in use, so that the uniform calls do their work.
  const GLhandleARB program = KV_glCreateProgramObjectARB();
  const GLhandleARB shader = KV_glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
  const char *text = "uniform float k; void main() { gl_FragColor = vec4(k); }";
  KV_glShaderSourceARB(shader, 1, &text, nullptr);
  KV_glCompileShaderARB(shader);
  KV_glAttachObjectARB(program, shader);
  KV_glLinkProgramARB(program);
  KV_glUseProgramObjectARB(program);
  const GLint k = KV_glGetUniformLocationARB(program, "k");
  struct {
    const char *name;
    double ours, plain;
  } rows[] = {
      {"glUniform1fARB",
       velum_bench::MedianSeconds([&] {
         for (int i = 0; i < kCalls; ++i) KV_glUniform1fARB(k, float(i & 7));
       }, 5),
       velum_bench::MedianSeconds([&] {
         for (int i = 0; i < kCalls; ++i) uniform(k, float(i & 7));
       }, 5)},
      {"glMultiTexCoord2fARB",
       velum_bench::MedianSeconds([&] {
         for (int i = 0; i < kCalls; ++i) KV_glMultiTexCoord2fARB(GL_TEXTURE1, float(i & 7), 0.5f);
       }, 5),
       velum_bench::MedianSeconds([&] {
         for (int i = 0; i < kCalls; ++i) coord(GL_TEXTURE1, float(i & 7), 0.5f);
       }, 5)},
  };
  KV_glUseProgramObjectARB(0);
  KV_glDeleteObjectARB(shader);
  KV_glDeleteObjectARB(program);
  for (const auto &r : rows)
    std::printf("opengl.extensions.%s: 10^7 calls: table %.1f ms, plain pointer %.1f ms, ratio %.3f (target <= 1.05)\n",
                r.name, 1e3 * r.ours, 1e3 * r.plain, r.ours / r.plain);
  const double first = velum_bench::MedianSeconds([] {
    KcGLExtension *t = CreateExtensionPtrs();
    for (auto has : kHas) (t->*has)();
    DeleteExtensionPtrs(t);
  }, 5);
  std::printf("opengl.extensions.first questions: all 102 on a new table %.1f us\n", 1e6 * first);
  while (glGetError() != GL_NO_ERROR) {
  }
  g_ran = true;
  return KI_STATUS_OK;
}

}  // namespace

int main() { return velum_bench::OpenGLMeasureInFrame("opengl.extensions", Measure, g_ran); }
