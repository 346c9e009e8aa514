/*
** "environment" backgrounds: the global environment or the shader's own,
** from its GL record. A cube map at infinity is one quad whose cube-map
** coordinates are the directions from the eye to the window corners; a
** fixed-distance cube is a box about the map's centre with the far plane
** pushed past it; a sphere map shows one flat texel; latitude-longitude
** maps use the panorama programs. An intensity above 1 adds units with
** GL_ADD. Runs on the thread of the current GL context.
*/
#include <GL/gl.h>
#include <GL/glext.h>

#include "ki/opengl_extensions.h"
#include "ki/shader.h"
#include "ki/shading_environment.h"
#include "ki/view.h"
#include "opengl/core/backgrounds/gl_background.h"
#include "opengl/core/environment/gl_environment.h"

namespace {

// The eye and the four window corners in the view's own space, kept as doubles so that the small
// differences taken from them later lose little precision.
struct Corners {
  double eye[3];
  double c[4][3];  // C0 top left, C1 top right, C2 bottom left, C3 bottom right
};

// Only the top left corner is read from the view. The others are that corner plus the first edge
// vector (edges 0 to 2, across), plus the second (edges 3 to 5, down), or plus both. Without a
// view in the module the current one is used.
Corners corners(const KtGLModule *g) noexcept {
  KtView view = g->view ? g->view : KiViewGet();
  Corners k{};
  double edges[6];
  kv_gl_view_doubles(view, 4, k.eye, 3);
  kv_gl_view_doubles(view, 14, edges, 6);
  kv_gl_view_doubles(view, 15, k.c[0], 3);
  for (int i = 0; i < 3; ++i) {
    k.c[1][i] = k.c[0][i] + edges[i];
    k.c[2][i] = k.c[0][i] + edges[3 + i];
    k.c[3][i] = k.c[0][i] + edges[i] + edges[3 + i];
  }
  return k;
}

// Must run before the vertex it belongs to. With n of 0 it uses the plain call, so that nothing of
// the multitexture extension is needed; otherwise units n - 1 down to 0 get the same coordinate,
// since they sample the same map.
void bg_set_str_texcoords(const KtFloat *c, KtInt32 n) noexcept {
  if (n <= 0) {
    glTexCoord3fv(c);
    return;
  }
  for (KtInt32 u = n - 1; u >= 0; --u) KV_glMultiTexCoord3fvARB(GLenum(GL_TEXTURE0_ARB + u), c);
}

// The cube map on as many units as the intensity needs; the unit count.
KtInt32 cube_units(const KtGLModule *g, const KtGLEnvironmentMap *m, KtFloat intensity, bool oriented) noexcept {
  // The texture matrix belongs to the active unit, so a unit is made active before the lambda
  // loads its matrix. The mode is still GL_TEXTURE on return.
  glMatrixMode(GL_TEXTURE);
  auto unit = [&](GLint mode) {
    glEnable(GL_TEXTURE_CUBE_MAP_ARB);
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, m->texture);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
    glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T), glDisable(GL_TEXTURE_GEN_R);
    glLoadIdentity();
    if (oriented) glMultMatrixf(m->orientation);
  };
  KtInt32 n = 0;
  if (intensity > 1 && hasARBMultitexture() && hasARBTextureEnvAdd()) {
    const KtInt32 units = g->context ? g->context->texture_units : 1;
    // An added unit contributes the map once at full strength, and the rest is left for unit 0.
    // Intensity 2.5 with four units sets up units 1 and 2 and leaves 0.5, so the sum is 0.5 + 1 +
    // 1 and the result is 3.
    for (n = 1; intensity > 1 && n < units; ++n, intensity -= 1) {
      KV_glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + n));
      unit(GL_ADD);
    }
    KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  }
  // Unit 0 scales the map by the colour set below, which is why it modulates while the later units
  // add. It is set last, after the active unit is back at 0.
  unit(GL_MODULATE);
  glColor4f(intensity, intensity, intensity, 1);
  return n;
}

// Takes the count that cube_units returned. Texture matrices are not part of the GL attribute
// stack, so they are put back to identity here by hand. With n of 0 no multitexture entry point is
// called.
void cube_units_off(KtInt32 n) noexcept {
  glMatrixMode(GL_TEXTURE);
  for (KtInt32 k = n - 1; k >= 1; --k) {
    KV_glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + k));
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
    glDisable(GL_TEXTURE_CUBE_MAP_ARB);
    glLoadIdentity();
  }
  if (n > 0) KV_glActiveTextureARB(GL_TEXTURE0_ARB);
  glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, 0);
  glDisable(GL_TEXTURE_CUBE_MAP_ARB);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
}

// Draws in the identity matrices its caller has loaded, so -1 to 1 spans the view. The world
// directions are turned into the map's space by the orientation in the texture matrix.
void cube_at_infinity(const KtGLModule *g, const KtGLEnvironmentMap *m, KtFloat intensity) noexcept {
  const KtInt32 n = cube_units(g, m, intensity, true);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  const Corners k = corners(g);
  // Matches the stored corners to the quad's order in kAt: top right, top left, bottom left,
  // bottom right.
  constexpr int kOrder[4] = {1, 0, 2, 3};
  constexpr KtFloat kAt[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  glBegin(GL_QUADS);
  for (int i = 0; i < 4; ++i) {
    const double *c = k.c[kOrder[i]];
    // No normalising is needed: a cube-map look-up depends on the direction alone, and across the
    // flat window these differences interpolate exactly.
    const KtFloat d[3] = {KtFloat(c[0] - k.eye[0]), KtFloat(c[1] - k.eye[1]), KtFloat(c[2] - k.eye[2])};
    bg_set_str_texcoords(d, n);
    glVertex2f(kAt[i][0], kAt[i][1]);
  }
  glEnd();
  cube_units_off(n);
}

// Unlike the map at infinity, the box stands in the scene, so it needs the camera's matrices and
// shifts as the eye moves.
void cube_box(KtGLModule *g, const KtGLEnvironmentMap *m, KtFloat intensity) noexcept {
  KtView view = g->view ? g->view : KiViewGet();
  KtEnum kind = 2;
  KtDouble l = -1, r = 1, b = -1, t = 1, n_ = 1, f = 1000;
  KiViewGetOpenGLViewingVolume(view, &kind, &l, &r, &b, &t, &n_, &f);
  const Corners k = corners(g);
  double far = m->size;
  for (int i = 0; i < 3; ++i) far += (m->centre[i] - k.eye[i]) * (m->centre[i] - k.eye[i]);
  if (kind == 2) {
    // Moves the near plane to 0.001 so that walls close to the eye are not cut away. The window
    // shrinks by the same ratio, which keeps the field of view: near 2 with right 1 becomes near
    // 0.001 with right 0.0005.
    const double s = 0.001 / n_;
    l *= s, r *= s, b *= s, t *= s, n_ = 0.001;
  }
  const KtInt32 n = cube_units(g, m, intensity, false);
  glMatrixMode(GL_PROJECTION);
  // Popping drops the identity the caller pushed and uncovers the camera's projection; pushing
  // saves that again before it is replaced. The stack depth is unchanged, so the caller's final
  // pop still fits. The model-view below is handled alike, but the camera's matrix is kept and
  // built upon.
  glPopMatrix();
  glPushMatrix();
  glLoadIdentity();
  if (kind == 2) glFrustum(l, r, b, t, n_, far);
  else glOrtho(l, r, b, t, 0, far);
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPushMatrix();
  // GL applies these to a vertex in reverse: the unit cube is rotated, then scaled to an edge of
  // size, then moved to the centre. The rotation sits in the geometry, so cube_units was told not
  // to orient the texture matrix.
  glTranslatef(m->centre[0], m->centre[1], m->centre[2]);
  glScalef(m->size, m->size, m->size);
  glMultMatrixf(m->inverse_orientation);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  // The box need not cover the view, for instance with the eye outside it, so the uncovered pixels
  // are given the clear colour first.
  glClearColor(g->clear_colour[0], g->clear_colour[1], g->clear_colour[2], 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  constexpr KtFloat h = 0.5f;
  constexpr KtFloat kFaces[6][4][3] = {
      {{h, -h, -h}, {h, -h, h}, {h, h, h}, {h, h, -h}},     {{-h, -h, -h}, {-h, h, -h}, {-h, h, h}, {-h, -h, h}},
      {{-h, h, -h}, {h, h, -h}, {h, h, h}, {-h, h, h}},     {{h, -h, -h}, {-h, -h, -h}, {-h, -h, h}, {h, -h, h}},
      {{-h, -h, h}, {-h, h, h}, {h, h, h}, {h, -h, h}},     {{-h, -h, -h}, {h, -h, -h}, {h, h, -h}, {-h, h, -h}}};
  glBegin(GL_QUADS);
  for (const auto &face : kFaces)
    for (const auto &v : face) {
      // The coordinate is the direction from the box's centre, not from the eye, with corners at
      // -1 and 1. This fixes the picture to the walls.
      const KtFloat st[3] = {2 * v[0], 2 * v[1], 2 * v[2]};
      bg_set_str_texcoords(st, n);
      glVertex3fv(v);
    }
  glEnd();
  cube_units_off(n);
}

void sphere_flat(const KtGLEnvironmentMap *m) noexcept {
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, m->texture);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glDisable(GL_TEXTURE_GEN_S), glDisable(GL_TEXTURE_GEN_T);
  glBegin(GL_QUADS);
  // Set once, this coordinate stays current for the four vertices, so the whole quad samples one
  // point. GL_REPLACE ignores the current colour, and intensity plays no part.
  glTexCoord2f(0, 0);
  glVertex2f(1, 1), glVertex2f(-1, 1), glVertex2f(-1, -1), glVertex2f(1, -1);
  glEnd();
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
}

}  // namespace

KtStatus handle_environment_background(KtShader shader) noexcept {
  KtGLModule *g = kv_gl();
  KtData d{};
  KtGLEnvironmentMap *m = nullptr;
  // A set global flag wins over the shader's own environment, which is then not even read.
  if (KiShaderGetArg(shader, "use global environment", &d) == KI_STATUS_OK && d.value.n32) {
    m = kv_gl_get_current_environment();
  } else {
    KtData e{};
    KiShaderGetArg(shader, "environment", &e);
    KtEnvironment own = e.value.ptr ? KiInterfaceGetEnvironment(static_cast<KtShader>(e.value.ptr)) : nullptr;
    m = own ? kv_gl_get_environment(own) : nullptr;
  }
  // Leaves before anything is pushed, so the matrix and attribute stacks stay balanced.
  if (!m || !m->texture) return KI_STATUS_FAIL;
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  kv_gl_background_flat_state();
  // The intensity is 1 when the shader does not give one, which shows the map unchanged.
  const KtFloat intensity = KiShaderGetArg(shader, "intensity", &d) == KI_STATUS_OK ? d.value.f32 : 1.0f;
  KtStatus s = KI_STATUS_OK;
  // The branches only set the status and do not return, because the pops below must run for an
  // unknown type too.
  switch (m->type) {
    case 2: sphere_flat(m); break;
    case 3: s = kv_gl_panorama_background(g, shader, m, intensity); break;
    case 1:
      if (m->distance_kind == 1) cube_at_infinity(g, m, intensity);
      else if (m->distance_kind == 0) cube_box(g, m, intensity);
      break;
    default: s = KI_STATUS_FAIL; break;
  }
  kv_gl_enable_clipping();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glPopAttrib();
  return s;
}
