// Screen-space occlusion against the fill-rate ceiling on the same
// context: frames of a box on a plane at 256, 512 and 1024 pixels a side,
// plain and with occlusion at qualities 0, 1, 2 and 4 (display 1), and a
// hand-written full-screen GLSL pass making the occlusion walk's number
// of texture fetches per pixel (directions x steps + 2) over a float
// buffer of the occlusion buffer's size. Prints per size and quality the
// occlusion's cost per frame beside the plain frame, the fetches per
// second of both and their ratio (target >= 0.7 of the ceiling; the
// occlusion's figure includes its data pass, blurs and blend, so it is a
// lower bound; plain and occluded frames are timed in turn, medians of 5),
// and the load time of the GPU noise libraries. The engine
// starts without the scene graph module, as the renderer's tests do: with
// it the frames show no occlusion, and a size whose frames show none says
// so instead of a ratio.
//
//   velum_bench_opengl_ssao
#include <EGL/egl.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "opengl_bench_start.h"
#include "ki/geometry.h"
#include "ki/ids.h"
#include "ki/geometry_ids.h"
#include "ki/image.h"
#include "ki/opengl.h"
#include "ki/opengl_extensions.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "ki/shading.h"
#include "ki/shading_ids.h"
#include "ki/shading_material.h"
#include "ki/view.h"
#include "support/engine_install.h"
#include "support/gl_support.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrames = 6;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

void Set(KtNat32 id, KtData cell) { KiControlSet(id, &cell); }
KtData Enum(KtEnum v) {
  KtData c{};
  c.type = KI_TYPE_ENUM, c.value.n32 = v;
  return c;
}

KtPrim Mesh(const std::vector<std::array<std::array<KtFloat, 3>, 4>> &faces, KtMaterial material) {
  std::vector<KtFloat> at, normals;
  std::vector<KtNat32> corners, indices;
  for (const auto &f : faces) {
    const double u[3] = {f[1][0] - f[0][0], f[1][1] - f[0][1], f[1][2] - f[0][2]},
                 v[3] = {f[2][0] - f[0][0], f[2][1] - f[0][1], f[2][2] - f[0][2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (const auto &p : f) {
      at.insert(at.end(), p.begin(), p.end()), indices.push_back(KtNat32(indices.size()));
      for (double c : n) normals.push_back(KtFloat(c / l));
    }
    corners.push_back(4);
  }
  const KtNat32 ids[2] = {KI_PROP_VERT_WORLD, KI_PROP_VERT_NORMAL};
  KtData cells[2]{};
  cells[0].type = cells[1].type = KI_TYPE_FLOAT_PTR;
  cells[0].value.ptr = at.data(), cells[1].value.ptr = normals.data();
  KtPrim p = KiPrimitiveCreateMesh(KtNat32(faces.size()), nullptr, corners.data(), indices.data(), 2, ids, cells);
  if (p) KiPrimitiveSetMaterial(p, material);
  return p;
}

double FrameSeconds() {
  KiOpenGLRender();
  const auto t = Clock::now();
  for (int i = 0; i < kFrames; ++i) KiOpenGLRender();
  return Seconds(t) / kFrames;
}

// The occlusion's cost a frame: the median of kTrials plain and occluded
// frame runs taken in turn (on a shared machine one run of each can differ
// by several times the cost at small sizes); the plain frame's median too.
constexpr int kTrials = 5;
std::pair<double, double> OcclusionSeconds(KtEnum mode) {
  std::vector<double> plain, cost;
  for (int i = 0; i < kTrials; ++i) {
    Set(KI_CONTROL_OPENGL_AO_MODE, Enum(0));
    plain.push_back(FrameSeconds());
    Set(KI_CONTROL_OPENGL_AO_MODE, Enum(mode));
    cost.push_back(FrameSeconds() - plain.back());
  }
  std::nth_element(plain.begin(), plain.begin() + kTrials / 2, plain.end());
  std::nth_element(cost.begin(), cost.begin() + kTrials / 2, cost.end());
  return {plain[kTrials / 2], std::max(cost[kTrials / 2], 1e-9)};
}

// The ceiling: `fetches` dependent-free reads per pixel of a w x h float buffer, seconds per pass.
double CeilingSeconds(int w, int h, int fetches) {
  const std::string fragment =
      "uniform sampler2D buffer;\nuniform float fetches;\nuniform vec2 inv;\n"
      "void main() {\n  vec2 uv = gl_TexCoord[0].xy;\n  float sum = 0.0;\n"
      "  for (float i = 0.0; i < fetches; i += 1.0)\n"
      "    sum += texture2D(buffer, uv + vec2(mod(i, 7.0) - 3.0, floor(i / 7.0) - 3.0) * inv).w;\n"
      "  gl_FragColor = vec4(sum / fetches);\n}\n";
  KtGLSLProgram *p = KiOpenGLGLSLProgramCreate(
      "void main() { gl_Position = ftransform(); gl_TexCoord[0] = gl_MultiTexCoord0; }\n", fragment.c_str());
  if (!p) return 0;
  std::vector<float> texels(size_t(w) * size_t(h) * 4, 0.5f);
  GLuint source = 0, target = 0, fbo = 0;
  glGenTextures(1, &source);
  glBindTexture(GL_TEXTURE_2D, source);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, w, h, 0, GL_RGBA, GL_FLOAT, texels.data());
  glGenTextures(1, &target);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F_ARB, w, h, 0, GL_RGBA, GL_FLOAT, nullptr);
  KV_glGenFramebuffersEXT(1, &fbo);
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, fbo);
  KV_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, target, 0);
  glBindTexture(GL_TEXTURE_2D, source);
  glViewport(0, 0, w, h);
  glMatrixMode(GL_PROJECTION), glPushMatrix(), glLoadIdentity();
  glMatrixMode(GL_MODELVIEW), glPushMatrix(), glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  KiOpenGLGLSLProgramBind(p);
  const KtInt32 unit = 0;
  const KtFloat count = KtFloat(fetches), inv[2] = {1.0f / w, 1.0f / h};
  KiOpenGLGLSLProgramUniform1iv(p, "buffer", &unit);
  KiOpenGLGLSLProgramUniform1fv(p, "fetches", &count);
  KiOpenGLGLSLProgramUniform2fv(p, "inv", inv);
  const auto quad = [] {
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0), glVertex2f(-1, -1), glTexCoord2f(1, 0), glVertex2f(1, -1);
    glTexCoord2f(1, 1), glVertex2f(1, 1), glTexCoord2f(0, 1), glVertex2f(-1, 1);
    glEnd();
  };
  quad(), glFinish();
  const auto t = Clock::now();
  for (int i = 0; i < kFrames; ++i) quad();
  glFinish();
  const double s = Seconds(t) / kFrames;
  KiOpenGLGLSLProgramBind(nullptr);
  glMatrixMode(GL_PROJECTION), glPopMatrix();
  glMatrixMode(GL_MODELVIEW), glPopMatrix();
  glEnable(GL_DEPTH_TEST);
  KV_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  KV_glDeleteFramebuffersEXT(1, &fbo);
  glDeleteTextures(1, &source), glDeleteTextures(1, &target);
  KiOpenGLGLSLProgramDestroy(p);
  return s;
}

struct Quality {
  KtEnum id;
  int steps, directions, shift;
};
constexpr Quality kQualities[] = {{0, 4, 4, -1}, {1, 6, 8, -1}, {2, 6, 16, 0}, {4, 15, 30, 0}};

}  // namespace

int main() {
  if (velum_bench::OpenGLMissing("opengl.ssao")) return 0;
  // The engine as the renderer's tests start it: the scene graph module,
  // which draws a session's views its own way, is left out.
  struct Started {
    bool ok = KiSystemInitialise() == 0 && velum_bench::QuietDiagnostics() == 0 &&
              velum_test::InstallEngineModulesExcept(KI_MODULE_SCENE_GRAPH) == 0 && !KI_FAILED(KiSystemStart());
    ~Started() { KiSystemTerminate(); }
  } engine;
  if (!engine.ok || KiDriverSet(KiDriverFindFromName("kidrvimg")) != 0 || KiOpenGLInitialise() != 0) return 1;
  KtMaterial material = KiMaterialCreate();
  KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "matte");
  using Corner = std::array<KtFloat, 3>;
  const Corner p[8] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  KtPrim plane = Mesh({{Corner{-4, -4, 0}, Corner{4, -4, 0}, Corner{4, 4, 0}, Corner{-4, 4, 0}}}, material);
  KtPrim box = Mesh({{p[4], p[5], p[6], p[7]}, {p[0], p[1], p[5], p[4]}, {p[1], p[2], p[6], p[5]},
                     {p[2], p[3], p[7], p[6]}, {p[3], p[0], p[4], p[7]}},
                    material);
  KtPrimRef list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(plane), KiPrimitiveReferenceCreate(box));
  KiPrimitiveListSet(list);
  KtData on{};
  on.type = KI_TYPE_BOOLEAN, on.value.n32 = 1;
  Set(KI_CONTROL_OPENGL_PROGRAMMABLE_SHADING, on);
  Set(KI_CONTROL_OPENGL_LIGHTING, Enum(2));
  Set(KI_CONTROL_OPENGL_COLOUR_QUALITY, Enum(2));
  KtShader ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
  KtShaderRef lights = KiShaderReferenceCreate(ambient);
  KiLightListSet(lights);
  Set(KI_CONTROL_OPENGL_AO_DISPLAY, Enum(1));
  KtData radius{};
  radius.type = KI_TYPE_FLOAT, radius.value.f32 = 8;
  Set(KI_CONTROL_OPENGL_AO_RADIUS, radius);
  std::printf("opengl.ssao: size quality | plain ms | occlusion ms/frame | occlusion Gfetch/s | ceiling Gfetch/s | ratio\n");
  for (KtNat32 size : {256u, 512u, 1024u}) {
    KtImage *image = velum_bench::OpenGLTargetImage(size, size);
    if (!image) return 1;
    const KtFloat from[3] = {0, 0, 10}, to[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    KiViewSetResolution(KiViewGet(), size, size, 1.0);
    KiViewSetPinhole(KiViewGet(), from, to, up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 8.0);
    for (const Quality &q : kQualities) {
      Set(KI_CONTROL_OPENGL_AO_QUALITY, Enum(q.id));
      const auto [plain, cost] = OcclusionSeconds(2);
      // Whether the occlusion ran: display 0 shows its image, white on the open plane.
      Set(KI_CONTROL_OPENGL_AO_MODE, Enum(2)), Set(KI_CONTROL_OPENGL_AO_DISPLAY, Enum(0));
      KiOpenGLRender();
      const bool ran = static_cast<const unsigned char *>(image->Data)[0] == 255;
      Set(KI_CONTROL_OPENGL_AO_DISPLAY, Enum(1));
      Set(KI_CONTROL_OPENGL_AO_MODE, Enum(0));
      const int side = q.shift < 0 ? int(size) >> -q.shift : int(size) << q.shift;
      const int fetches = q.steps * q.directions + 2;
      const double pixel_fetches = double(side) * side * fetches;
      KiOpenGLImageBegin();
      const double ceiling = CeilingSeconds(side, side, fetches);
      KiOpenGLImageEnd();
      const double rate = pixel_fetches / cost / 1e9, peak = ceiling > 0 ? pixel_fetches / ceiling / 1e9 : 0;
      if (!ran) {
        std::printf("opengl.ssao: %4u q%u | %8.2f | occlusion did not run in this engine | ceiling %6.3f Gfetch/s\n", size,
                    q.id, plain * 1e3, peak);
        continue;
      }
      std::printf("opengl.ssao: %4u q%u | %8.2f | %8.2f | %6.3f | %6.3f | %.2fx\n", size, q.id, plain * 1e3, cost * 1e3,
                  rate, peak, peak > 0 ? rate / peak : 0.0);
    }
    KiImageDestroy(image);
  }
  // The noise libraries' load: the shared tables made at the first, then held.
  for (const char *name : {"KVD snoise", "KVD noise", "KVD simple noise2"}) {
    const auto t = Clock::now();
    KtShader s = KiShaderCreate(KI_SHADER_CLASS_REALTIME_LIBS, name);
    const double first = Seconds(t);
    const auto u = Clock::now();
    KtShader again = KiShaderCreate(KI_SHADER_CLASS_REALTIME_LIBS, name);
    const double held = Seconds(u);
    std::printf("opengl.ssao: load \"%s\": %.2f ms first, %.3f ms with the tables held\n", name, first * 1e3, held * 1e3);
    KiShaderDestroy(again), KiShaderDestroy(s);
  }
  KiPrimitiveListSet(nullptr);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(plane), KiPrimitiveDestroy(box);
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 1);
  KiMaterialDestroy(material);
  return 0;
}
