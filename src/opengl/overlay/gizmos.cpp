/*
** The overlay module's annotations: the world-axes indicator drawn in a
** corner square that turns with the camera, and the light and
** bounding-box gizmos (their lines in the scene, their square handles in
** a 2-D pass over the window). The gizmo records are the callers'; this
** file only draws what it is given.
**
** The axes' display lists are built at a record's first render, in the
** GL context current then, and deleted with the record in that context. Runs on the
** thread that owns the current GL context; nothing is locked.
*/
#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/memory.h"
#include "ki/opengl.h"
#include "ki/opengl_device.h"
#include "ki/opengl_ids.h"
#include "ki/status.h"
#include "ki/view.h"
#include "opengl/overlay/overlay_private.h"

namespace {

// A record starts as all zeroes. main_list stays 0 until build_axes has run to its end, and the
// render takes 0 as "not built yet". The quadrics are kept after the lists are compiled only so
// that kv_gu_axes_destroy can delete them.
struct KtGLUtilAxes {
  GLuint main_list, arrow_list;
  KtInt32 context;  // the device context the lists were made in
  GLUquadric *disk, *cone, *shaft, *sphere;
};

// No constructor runs, so T must be a plain record for which all-zero bytes are a valid starting
// state. A failed allocation comes back as null and the callers test for it.
template <class T>
T *allocate_zeroed() noexcept {
  void *block = KiAllocate(sizeof(T));
  if (block) std::memset(block, 0, sizeof(T));
  return static_cast<T *>(block);
}

// A view vector (kinds 4 eye, 17 target, 18 up) of the current view.
bool view_vector(KtNat32 kind, double (&out)[3]) noexcept {
  KtData cell{};
  // On failure out is left untouched, which lets kv_gu_axes_render preload default vectors and
  // ignore the answer.
  if (KiViewGetParameter(KiViewGet(), kind, &cell) != KI_STATUS_OK || !cell.value.ptr) return false;
  const auto *f = static_cast<const KtFloat *>(cell.value.ptr);
  for (int i = 0; i < 3; ++i) out[i] = f[i];
  return true;
}

// A control that cannot be read counts as 0, so the axes square then falls into the window's lower
// left corner.
KtInt32 control_int(KtNat32 id) noexcept {
  KtData cell{};
  return KiControlGet(id, &cell) == KI_STATUS_OK ? cell.value.i32 : 0;
}

// Compiles two nested lists: one arrow along +z, and a main list that calls it three times, turned
// and coloured. If a quadric is missing it returns before any list is made, main_list stays 0 and
// the render draws no axes.
void build_axes(KtGLUtilAxes &a) noexcept {
  a.disk = gluNewQuadric(), a.cone = gluNewQuadric(), a.shaft = gluNewQuadric(), a.sphere = gluNewQuadric();
  if (!a.disk || !a.cone || !a.shaft || !a.sphere) return;
  // A GLU disk's normals point along +z by default. This one closes the cone's base and is seen
  // from the shaft's side, so its normals are turned towards -z to be lit properly.
  gluQuadricOrientation(a.disk, GLU_INSIDE);
  a.arrow_list = glGenLists(1);
  glNewList(a.arrow_list, GL_COMPILE);
  gluCylinder(a.shaft, 0.1, 0.1, 0.8, 20, 20);
  // The move is part of the list and stays on the matrix after each call, which is why the arrow
  // helper wraps the call in a push and a pop. Shaft 0.8 plus cone 0.2 puts the tip at exactly
  // 1.0, the length the render's projection is sized for.
  glTranslatef(0, 0, 0.8f);
  gluDisk(a.disk, 0, 0.2, 20, 10);
  gluCylinder(a.cone, 0.2, 0, 0.2, 20, 20);
  glEndList();
  a.main_list = glGenLists(1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glNewList(a.main_list, GL_COMPILE);
  const auto arrow = [&](GLfloat r, GLfloat g, GLfloat b, GLfloat angle, GLfloat x, GLfloat y) {
    glPushMatrix();
    glColor3f(r, g, b);
    if (angle != 0) glRotatef(angle, x, y, 0);
    // The main list records this call, not the arrow's contents, so arrow_list has to live as long
    // as main_list does.
    glCallList(a.arrow_list);
    glPopMatrix();
  };
  arrow(0, 0, 1, 0, 0, 0);    // z
  // Turning +z by -90 degrees about x gives +y; turning it by 90 degrees about y gives +x.
  arrow(0, 1, 0, -90, 1, 0);  // y
  arrow(1, 0, 0, 90, 0, 1);   // x
  glColor3f(1, 1, 1);
  gluSphere(a.sphere, 0.1, 20, 20);
  glEndList();
  glPopMatrix();
}

// A world point's handle position in window pixels; false when not shown.
bool screen_of(const KtFloat *world, const GLint (&viewport)[4], KtInt32 &x, KtInt32 &y) noexcept {
  // The projection answers homogeneous coordinates that cover the window as 0 to 1 after the
  // division. In an 800 by 600 viewport, (0.5, 0.25) with h[3] = 1 becomes x = 400 and y = 600 -
  // 150 = 450, counted from the bottom edge.
  KtPoint p = {world[0], world[1], world[2]};
  KtHPoint h{};
  // A point at or behind the eye has no positive h[3], and dividing by it would mirror the point
  // into view. Both tests are written as a negated condition so that a NaN is rejected too.
  if (KiViewProjectWorldToScreen(p, h) != KI_STATUS_OK || !(h[3] > 0)) return false;
  const double sx = h[0] / h[3] * viewport[2], sy = viewport[3] - h[1] / h[3] * viewport[3];
  if (!(sx >= 0 && sx < viewport[2] && sy >= 0 && sy < viewport[3])) return false;
  x = static_cast<KtInt32>(sx), y = static_cast<KtInt32>(sy);
  return true;
}

// The 2-D pass of the handles, between begin and end.
void handles_begin(const GLint (&viewport)[4]) noexcept {
  // One unit becomes one pixel with the origin at the viewport's lower left corner, matching what
  // screen_of returns. A matrix is left pushed on both stacks, so every call needs its
  // handles_end.
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, viewport[2], 0, viewport[3], -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glColor3f(0, 1, 0);
}
// Pops the two matrices and leaves modelview as the current mode. Depth test and lighting are
// switched on whatever they were before, so callers must not count on either having stayed off.
void handles_end() noexcept {
  glEnable(GL_DEPTH_TEST);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glEnable(GL_LIGHTING);
}

// A point that screen_of rejects simply gets no handle; x and y are set only when it answers true.
void handle_at(const KtFloat *world, const GLint (&viewport)[4], KtInt32 s, const KtFloat *outline,
               const KtFloat *fill) noexcept {
  KtInt32 x, y;
  if (screen_of(world, viewport, x, y)) kv_gu_render_manipulator(x, y, s, outline, fill);
}

}  // namespace

// ---- annotations ----

extern "C" void *KvGLUtilAnnotationCreate(KtInt32 kind) noexcept {
  auto *a = allocate_zeroed<KtGLUtilAnnotation>();
  if (!a) return nullptr;
  a->kind = kind;
  switch (kind) {
    case KI_GLUTIL_ANNOTATION_AXES: a->record = kv_gu_axes_create(); break;
    case KI_GLUTIL_ANNOTATION_LIGHT: a->record = kv_gu_light_create(); break;
    case KI_GLUTIL_ANNOTATION_BOUNDS: a->record = kv_gu_bounds_create(); break;
    // An unknown kind still yields an annotation, with a null record. Rendering or destroying it
    // then does nothing special and answers KI_STATUS_OK.
    default: return a;
  }
  if (!a->record) {  // nothing left allocated
    KiDeallocate(a);
    return nullptr;
  }
  return a;
}

// The annotation itself is freed even when destroying its record reports a failure, so the pointer
// is dead after any call with a non-null argument.
extern "C" KtStatus KvGLUtilAnnotationDestroy(void *annotation) noexcept {
  auto *a = static_cast<KtGLUtilAnnotation *>(annotation);
  if (!a) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  switch (a->kind) {
    case KI_GLUTIL_ANNOTATION_AXES: status = kv_gu_axes_destroy(a->record); break;
    case KI_GLUTIL_ANNOTATION_LIGHT: status = kv_gu_light_destroy(a->record); break;
    case KI_GLUTIL_ANNOTATION_BOUNDS: status = kv_gu_bounds_destroy(a->record); break;
    default: break;
  }
  KiDeallocate(a);
  return status;
}

extern "C" KtStatus KvGLUtilAnnotationRender(void *annotation) noexcept {
  auto *a = static_cast<KtGLUtilAnnotation *>(annotation);
  if (!a) return KI_STATUS_BAD_ARGUMENT;
  switch (a->kind) {
    case KI_GLUTIL_ANNOTATION_AXES: return kv_gu_axes_render(a->record);
    case KI_GLUTIL_ANNOTATION_LIGHT: return kv_gu_light_render(a->record);
    // The null test is made here because kv_gu_bounds_render reads its record without testing it.
    // The axes and light renders handle a null record themselves, the first as a failure and the
    // second as nothing to draw.
    case KI_GLUTIL_ANNOTATION_BOUNDS: return a->record ? kv_gu_bounds_render(a->record) : KI_STATUS_BAD_ARGUMENT;
    default: return KI_STATUS_OK;
  }
}

// ---- axes ----

void *kv_gu_axes_create() noexcept { return allocate_zeroed<KtGLUtilAxes>(); }

KtStatus kv_gu_axes_destroy(void *axes) noexcept {
  auto *a = static_cast<KtGLUtilAxes *>(axes);
  if (!a) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;  // each list in the context that made it, current or not
  if (a->main_list) status |= kv_gl_delete_list(a->main_list, a->context);
  if (a->arrow_list) status |= kv_gl_delete_list(a->arrow_list, a->context);
  // Each quadric is tested on its own, since build_axes may have stopped after making only some of
  // them, or may never have run.
  for (GLUquadric *q : {a->disk, a->cone, a->shaft, a->sphere})
    if (q) gluDeleteQuadric(q);
  KiDeallocate(a);
  return status;
}

// Draws into a small square viewport with its own projection and light. The matrices and the
// viewport are put back at the end, but lighting, light 0, depth test and colour material stay as
// set here.
KtStatus kv_gu_axes_render(void *axes) noexcept {
  auto *a = static_cast<KtGLUtilAxes *>(axes);
  if (!a) return KI_STATUS_FAIL;
  // 8 is the least number of lights GL guarantees, and it stands if the query leaves the variable
  // unwritten.
  GLint viewport[4], lights = 8;
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_MAX_LIGHTS, &lights);
  glEnable(GL_LIGHTING);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_DEPTH_TEST);
  glShadeModel(GL_SMOOTH);
  for (GLint i = 0; i < lights; ++i) glDisable(GLenum(GL_LIGHT0 + i));
  glEnable(GL_LIGHT0);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_POLYGON_STIPPLE);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_TEXTURE_2D);
  // With lighting on, glColor would have no effect on the arrows. Colour material makes the
  // colours compiled into the main list drive the ambient and diffuse material.
  glEnable(GL_COLOR_MATERIAL);
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  const GLfloat black[4] = {0, 0, 0, 1};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  // The arrows reach 1.0, so 1.1 leaves a small margin. The eye sits one unit from the origin,
  // which puts the tips at depths between 0 and 2, inside the -1.1 to 2.2 range.
  glOrtho(-1.1, 1.1, -1.1, 1.1, -1.1, 2.2);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  double eye[3] = {0, 0, 1}, target[3] = {0, 0, 0}, up[3] = {0, 1, 0}, d[3];
  view_vector(4, eye), view_vector(17, target), view_vector(18, up);
  // Only the viewing direction matters, so the distance is normalised away: eye (0, 0, 10) and
  // target (0, 0, 4) give d = (0, 0, 1). Equal eye and target skip the division.
  for (int i = 0; i < 3; ++i) d[i] = eye[i] - target[i];
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (length > 0)
    for (double &c : d) c /= length;
  gluLookAt(d[0], d[1], d[2], 0, 0, 0, up[0], up[1], up[2]);
  const GLfloat position[4] = {GLfloat(d[0]), GLfloat(d[1]), GLfloat(d[2]), 0}, white[4] = {1, 1, 1, 1};
  // GL transforms a light position by the modelview matrix current at this call, so it has to
  // follow gluLookAt. The fourth component 0 makes it a directional light, shining from the eye's
  // side.
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightf(GL_LIGHT0, GL_SPOT_CUTOFF, 180);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1);
  glLightf(GL_LIGHT0, GL_LINEAR_ATTENUATION, 0);
  glLightf(GL_LIGHT0, GL_QUADRATIC_ATTENUATION, 0);
  // An eighth of the longer side: a 1600 by 900 viewport gives a square of 200 pixels.
  const GLsizei side = std::max(viewport[2], viewport[3]) / 8;
  const GLint x = control_int(KI_CONTROL_OPENGL_VIEWPORT_X), y = control_int(KI_CONTROL_OPENGL_VIEWPORT_Y);
  glViewport(x, y, side, side);
  // glClear ignores the viewport and obeys only the scissor box. Away from the window's corner the
  // box confines the depth clear below to the square; at (0, 0) the whole depth buffer is cleared.
  if (x != 0 || y != 0) {
    glScissor(x, y, side, side);
    glEnable(GL_SCISSOR_TEST);
  } else {
    glDisable(GL_SCISSOR_TEST);
  }
  // Without the scene's depths the axes always show in front, while the arrows still hide one
  // another correctly.
  glClear(GL_DEPTH_BUFFER_BIT);
  glDisable(GL_CULL_FACE);
  // The context is noted together with the build because list names mean something only there, and
  // the destroy passes it on to delete them.
  if (!a->main_list) build_axes(*a), a->context = KiOGLDrvContextGetCurrentID();
  if (a->main_list) glCallList(a->main_list);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glDisable(GL_SCISSOR_TEST);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  return KI_STATUS_OK;
}

// ---- lines and handles ----

void kv_gu_render_line(const KtFloat *a, const KtFloat *b) noexcept {
  // Two passes: dark green without the depth test shows the whole line, then bright green with it
  // covers the parts not hidden by the scene. The order matters, as the dark pass would otherwise
  // paint over the bright one.
  glColor3f(0, 0.5f, 0);
  glDisable(GL_DEPTH_TEST);
  glBegin(GL_LINES);
  glVertex3fv(a), glVertex3fv(b);
  glEnd();
  glEnable(GL_DEPTH_TEST);
  glColor3f(0, 1, 0);
  glBegin(GL_LINES);
  glVertex3fv(a), glVertex3fv(b);
  glEnd();
}

// x and y are the centre and s the half size in pixels, so this needs the projection of
// handles_begin. The fill is a stack of horizontal lines inside the outline; s = 0 gives none.
void kv_gu_render_manipulator(KtInt32 x, KtInt32 y, KtInt32 s, const KtFloat *outline, const KtFloat *fill) noexcept {
  glBegin(GL_LINES);
  glColor3fv(outline);
  // GL leaves out the last pixel of a line segment, hence the extra 1 at some ends. For x = 10 and
  // s = 3 a fill line runs from 8 to 13 and colours pixels 8 to 12, just inside the outline at 7
  // and 13.
  glVertex2i(x - s, y - s), glVertex2i(x + s + 1, y - s);
  glVertex2i(x + s, y - s), glVertex2i(x + s, y + s + 1);
  glVertex2i(x + s, y + s), glVertex2i(x - s, y + s);
  glVertex2i(x - s, y + s), glVertex2i(x - s, y - s);
  glColor3fv(fill);
  for (KtInt32 j = y - s + 1; j <= y + s - 1; ++j) glVertex2i(x - s + 1, j), glVertex2i(x + s, j);
  glEnd();
}

// ---- light gizmo ----

void *kv_gu_light_create() noexcept { return allocate_zeroed<KtGLUtilLightGizmo>(); }

KtStatus kv_gu_light_destroy(void *light) noexcept {
  KiDeallocate(light);  // the cone's quadric is the module's
  return KI_STATUS_OK;
}

KtStatus kv_gu_light_render(void *light) noexcept {
  const auto *g = static_cast<const KtGLUtilLightGizmo *>(light);
  if (!g) return KI_STATUS_OK;
  glDisable(GL_LIGHTING);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // The colours are read without a further test below, so a record lacking them draws nothing.
  // Lighting was switched off above and is restored here because handles_end is not reached.
  if (!g->visible || !g->colours) {
    glEnable(GL_LIGHTING);
    return KI_STATUS_OK;
  }
  if (g->show_aim) kv_gu_render_line(g->position, g->aim);
  // An angle this close to zero counts as no cone, which also changes which of the points get
  // handles.
  const bool cone = std::fabs(g->cone_angle) >= 1e-4f;
  KtGLUtilModule *m = kv_gu_state();
  if (cone && g->point_count != 0) {
    for (int i = 0; i < 2; ++i)
      if (g->show_point[i]) kv_gu_render_line(g->position, g->points[i]);
    glColor3f(0, 0.5f, 0);
    glDisable(GL_CULL_FACE);
    double d[3], r2 = 0;
    for (int i = 0; i < 3; ++i) d[i] = g->position[i] - g->aim[i];
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length > 0)
      for (double &c : d) c /= length;
    // The angle between +z, the disk's own axis, and the line from aim to position. Rounding can
    // push d[2] just past 1, where acos would give NaN, so it is clamped first; glRotated wants
    // degrees.
    const double angle = std::acos(std::clamp(d[2], -1.0, 1.0)) * 57.29577951308232;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslatef(g->aim[0], g->aim[1], g->aim[2]);
    // For d = (1, 0, 0) this turns 90 degrees about (0, 1, 0), taking +z to +x. Near 0 and 180
    // degrees the axis shrinks to nothing, and the ring looks the same without a turn.
    if (!(std::fabs(angle) <= 1e-4 || std::fabs(angle - 180) <= 1e-4 * 180))
      glRotated(angle, -d[1], d[0], 0);  // (0, 0, 1) x d
    // The ring's radius is the distance from the aim to points[2], so that point lies on the rim.
    for (int i = 0; i < 3; ++i) r2 += double(g->points[2][i] - g->aim[i]) * (g->points[2][i] - g->aim[i]);
    const double r = std::sqrt(r2);
    if (m && m->glu_disk) {
      glDisable(GL_DEPTH_TEST);
      // A disk with almost no width, drawn in line mode, serves as a circle of 64 segments. It is
      // drawn twice, dark then bright, for the same reason as in kv_gu_render_line.
      gluDisk(m->glu_disk, r - 1e-6, r, 64, 1);
      glEnable(GL_DEPTH_TEST);
      glColor3f(0, 1, 0);
      gluDisk(m->glu_disk, r - 1e-6, r, 64, 1);
    }
    glPopMatrix();
    glEnable(GL_CULL_FACE);
  }
  handles_begin(viewport);
  const KtFloat *outline = g->colours[0], *own = g->colours[1], *other = g->colours[2];
  handle_at(g->position, viewport, g->half_size, outline, own);
  if (!g->hide_handles) {
    if (g->show_aim) {
      handle_at(g->aim, viewport, g->half_size, outline, other);
      KtPoint a = {g->position[0], g->position[1], g->position[2]}, b = {g->aim[0], g->aim[1], g->aim[2]};
      KtHPoint ha{}, hb{};
      if (KiViewProjectWorldToScreen(a, ha) == KI_STATUS_OK && KiViewProjectWorldToScreen(b, hb) == KI_STATUS_OK) {
        // Adding the homogeneous points before dividing projects the true world midpoint. With x =
        // 0, w = 1 and x = 3, w = 3 it gives 3 / 4 = 0.75, whereas averaging the two screen
        // positions would give 0.5.
        const double w = ha[3] + hb[3];
        if (w > 0) {
          const double sx = (ha[0] + hb[0]) / w * viewport[2], sy = viewport[3] - (ha[1] + hb[1]) / w * viewport[3];
          if (sx >= 0 && sx < viewport[2] && sy >= 0 && sy < viewport[3])
            kv_gu_render_manipulator(KtInt32(sx), KtInt32(sy), g->half_size, outline, other);
        }
      }
    }
    // The clamp keeps a caller's count inside the four points: 6 is taken as 4 and -1 as none.
    // With a cone the count is not used, and the handles are those of points 2 and 3.
    const KtInt32 count = std::clamp(g->point_count, 0, 4);
    for (KtInt32 i = cone ? 2 : 0; i < (cone ? 4 : count); ++i)
      if (g->show_point[i]) handle_at(g->points[i], viewport, g->half_size, outline, other);
  }
  handles_end();
  return KI_STATUS_OK;
}

// ---- bounds gizmo ----

void *kv_gu_bounds_create() noexcept { return allocate_zeroed<KtGLUtilBoundsGizmo>(); }

KtStatus kv_gu_bounds_destroy(void *bounds) noexcept {
  KiDeallocate(bounds);
  return KI_STATUS_OK;
}

KtStatus kv_gu_bounds_render(void *bounds) noexcept {
  const auto *g = static_cast<const KtGLUtilBoundsGizmo *>(bounds);
  glDisable(GL_LIGHTING);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  KtFloat lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};  // the origin counts
  const auto take = [&](const KtFloat *p) {
    for (int i = 0; i < 3; ++i) lo[i] = std::min(lo[i], p[i]), hi[i] = std::max(hi[i], p[i]);
  };
  take(g->centre);
  for (const auto &c : g->corners) take(c);
  // As the extents start at zero, this holds only when the centre and all corners lie practically
  // at the origin, as in a record still zeroed. A box shrunk to (5, 5, 5) spans 0 to 5 here and is
  // drawn.
  if (hi[0] - lo[0] < 1e-6f && hi[1] - lo[1] < 1e-6f && hi[2] - lo[2] < 1e-6f) {
    glEnable(GL_LIGHTING);
    return KI_STATUS_OK;
  }
  glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  // The two corners of each edge differ in exactly one bit of their index, so the corners must be
  // numbered with one bit per axis. Another numbering would draw diagonals.
  static constexpr int kEdges[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7},
                                        {7, 6}, {6, 4}, {0, 4}, {2, 6}, {1, 5}, {3, 7}};
  for (const auto &e : kEdges) kv_gu_render_line(g->corners[e[0]], g->corners[e[1]]);
  handles_begin(viewport);
  handle_at(g->centre, viewport, g->half_size, g->colours[0], g->colours[1]);
  for (const auto &c : g->corners) handle_at(c, viewport, g->half_size, g->colours[0], g->colours[2]);
  handles_end();
  return KI_STATUS_OK;
}
