/*
** Latitude-longitude environment backgrounds through three small GLSL
** programs (at infinity, on a sphere at a fixed distance, on a dome with
** a ground disc), kept linked in the background shader's record. A
** program that does not compile or link reports diagnostic 1465 with its
** info log and gives KI_STATUS_FAIL, so the caller shows the clear colour
** instead of drawing with no program. Runs on the thread of the current
** GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <cstring>
#include <string>

#include "ki/opengl_extensions.h"
#include "ki/view.h"
#include "ki_opengl_gpu.h"
#include "opengl/core/backgrounds/gl_background.h"
#include "opengl/core/environment/gl_environment.h"
#include "system/kit/hex_text.h"

namespace {

// Turns one of the hex-digit program texts into plain bytes. The buffer leaves room for an odd
// last digit and one byte more, so 5 digits get 4 bytes, and the string is then cut to the count
// kv_hex_decode returns.
std::string decoded(const char *hex) {
  const size_t n = std::strlen(hex);
  std::string out((n + 1) / 2 + 1, '\0');
  out.resize(kv_hex_decode(hex, n, out.data()));
  return out;
}

// Compiled and linked, else 0 with the diagnostic given.
GLhandleARB link(const std::string &vertex, const std::string &fragment) {
  GLhandleARB shaders[2] = {KV_glCreateShaderObjectARB(GL_VERTEX_SHADER_ARB),
                            KV_glCreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB)};
  const std::string *texts[2] = {&vertex, &fragment};
  std::string failure;
  // Both stages are compiled even when the first one fails, so a single diagnostic can carry the
  // logs of both. Linking is tried only while the failure text is still empty.
  for (int i = 0; i < 2; ++i) {
    const char *text = texts[i]->c_str();
    KV_glShaderSourceARB(shaders[i], 1, &text, nullptr);
    KV_glCompileShaderARB(shaders[i]);
    GLint ok = 0;
    KV_glGetObjectParameterivARB(shaders[i], GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    if (!ok) failure += KvGLInfoLog(shaders[i]).text;
  }
  GLhandleARB program = 0;
  if (failure.empty()) {
    program = KV_glCreateProgramObjectARB();
    KV_glAttachObjectARB(program, shaders[0]);
    KV_glAttachObjectARB(program, shaders[1]);
    KV_glLinkProgramARB(program);
    GLint ok = 0;
    KV_glGetObjectParameterivARB(program, GL_OBJECT_LINK_STATUS_ARB, &ok);
    // The order matters: the log is read from the program object before that object is deleted,
    // and the handle is then zeroed so that the caller sees the failure.
    if (!ok) failure = KvGLInfoLog(program).text, KV_glDeleteObjectARB(program), program = 0;
  }
  for (GLhandleARB s : shaders) KV_glDeleteObjectARB(s);  // kept by the program while attached
  if (!failure.empty()) kv_gl_report(KI_STATUS_FAIL, KV_GL_DIAG_NO_PROGRAMS, ("background program: " + failure).c_str());
  return program;
}

}  // namespace

// The program texts: panorama, fixed panorama, fixed hemisphere.
void kv_gl_panorama_texts(KtInt32 which, std::string *vertex, std::string *fragment) {
  // The lookup text goes in front of whichever fragment text is chosen, so the three programs
  // share it. The two fixed kinds also share one vertex text.
  const std::string lookup = decoded(openglki_library_panorama_lookup);
  *vertex = decoded(which == 0 ? openglki_shader_function_panorama_vert : openglki_shader_function_panorama_fixed_vert);
  *fragment = lookup + decoded(which == 0   ? openglki_shader_function_panorama_frag
                               : which == 1 ? openglki_shader_function_panorama_fixed_frag
                                            : openglki_shader_function_panorama_hemisphere_frag);
}

KtStatus kv_gl_panorama_background(KtGLModule *g, KtShader shader, const KtGLEnvironmentMap *m,
                                   KtFloat intensity) noexcept {
  if (!g->context || !g->context->glsl_available) return KI_STATUS_FAIL;
  // Maps the distance kind to the program index: 1 gives 0 (at infinity), 0 gives 1 (sphere), 2
  // gives 2 (dome). Any other kind gives -1, which counts as success without drawing.
  const KtInt32 which = m->distance_kind == 1 ? 0 : m->distance_kind == 0 ? 1 : m->distance_kind == 2 ? 2 : -1;
  if (which < 0) return KI_STATUS_OK;  // draws nothing
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  KtView view = g->view ? g->view : KiViewGet();
  double eye[3], edges[6], c0[3], kind = 0, along[3];
  kv_gl_view_doubles(view, 4, eye, 3);
  kv_gl_view_doubles(view, 14, edges, 6);
  kv_gl_view_doubles(view, 15, c0, 3);
  KtData p{};
  if (KiViewGetParameter(view, 11, &p) == KI_STATUS_OK && p.value.ptr)
    kind = p.type == 16 ? double(*static_cast<const KtEnum *>(p.value.ptr)) : double(*static_cast<const KtInt32 *>(p.value.ptr));
  kv_gl_view_doubles(view, 19, along, 3);
  double c[4][3];
  // The four corners of the view's image rectangle: the base corner, that corner plus either edge,
  // and plus both. With c0 = (-1, 1, 0) and edges (2, 0, 0) and (0, -2, 0), c[3] is (1, -1, 0).
  for (int i = 0; i < 3; ++i) {
    c[0][i] = c0[i], c[1][i] = c0[i] + edges[i], c[2][i] = c0[i] + edges[3 + i];
    c[3][i] = c0[i] + edges[i] + edges[3 + i];
  }
  // The program at infinity works from directions alone, so it takes the perspective path whatever
  // the view's projection kind is.
  const bool perspective = which == 0 || kind == 2;
  KtFloat st[4][3], constant[3] = {0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    double d[3], len = 0;
    // In perspective each corner gets its unit direction from the eye: (3, 0, 4) has length 5 and
    // becomes (0.6, 0, 0.8). Otherwise it gets its position relative to the map's centre, left
    // unscaled by a length of 1. The test for len > 0 avoids dividing by zero when a corner meets
    // the eye.
    for (int i = 0; i < 3; ++i) d[i] = perspective ? c[k][i] - eye[i] : c[k][i] - m->centre[i], len += d[i] * d[i];
    len = perspective && len > 0 ? std::sqrt(len) : 1;
    for (int i = 0; i < 3; ++i) st[k][i] = KtFloat(d[i] / len);
  }
  // The half of each ray that is the same over the whole image: the eye relative to the centre in
  // perspective, else the common viewing direction. It is sent only to the two fixed programs.
  for (int i = 0; i < 3; ++i) constant[i] = KtFloat(perspective ? eye[i] - m->centre[i] : along[i]);
  KtGLBackground *r = kv_gl_background_find(g, shader);
  KtStatus s = KI_STATUS_OK;
  // The program is linked on the shader's first draw; later draws find the record in the cache and
  // go straight to the uniforms.
  if (!r) {
    if (!(r = kv_gl_background_new(g, shader))) return KI_STATUS_FAIL;
    std::string vertex, fragment;
    kv_gl_panorama_texts(which, &vertex, &fragment);
    r->program = KtNat32(link(vertex, fragment));
    if (!r->program) {
      kv_gl_background_delete(r);
      return KI_STATUS_FAIL;
    }
    if ((s = kv_gl_cache_add_element(g->background_cache, shader, r))) {
      kv_gl_background_delete(r);
      return s;
    }
  }
  const GLhandleARB program = r->program;
  // The program has to be current before the uniforms are set, because the glUniform calls act on
  // the program in use. GL ignores a location of -1, so a name the linker dropped does no harm.
  KV_glUseProgramObjectARB(program);
  KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, m->texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T);
  auto at = [&](const char *name) { return KV_glGetUniformLocationARB(program, name); };
  const GLint unit = 0;
  KV_glUniform1ivARB(at("envMap"), 1, &unit);
  KV_glUniform1fvARB(at("intensity"), 1, &intensity);
  KV_glUniformMatrix4fvARB(at("envOrien"), 1, GL_FALSE, m->orientation);
  if (which > 0) {
    // The map's size is a diameter: a size of 10 gives a radius of 5 and a square of 25.
    const KtFloat radius = 0.5f * m->size, squared = radius * radius, flag = perspective ? 1.0f : 0.0f;
    KV_glUniform3fvARB(at("constParam"), 1, constant);
    KV_glUniform1fvARB(at("envR_sq"), 1, &squared);
    KV_glUniform1fvARB(at("isPerspective"), 1, &flag);
    if (which == 2) {
      KV_glUniform1fvARB(at("envR"), 1, &radius);
      KV_glUniform1fvARB(at("horizonPos"), 1, &m->horizon_position);
    }
  }
  // Pairs the corners with the screen: c[1] goes to the top right, c[0] to the top left, c[2] to
  // the bottom left and c[3] to the bottom right. The first edge therefore runs rightwards and the
  // second downwards, and a change to either table must keep this pairing.
  constexpr int kOrder[4] = {1, 0, 2, 3};
  constexpr KtFloat kAt[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  glBegin(GL_QUADS);
  for (int i = 0; i < 4; ++i) {
    glTexCoord3fv(st[kOrder[i]]);
    glVertex2f(kAt[i][0], kAt[i][1]);
  }
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  KV_glUseProgramObjectARB(0);
  return s;
}
