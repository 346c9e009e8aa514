/*
** The typed front ends of the view types: pinhole, general and OpenGL
** settings. Each setter checks its input first (a refused setting changes
** nothing), then switches the view to its type and writes the interface
** shader's arguments; each getter reads the arguments back when the view
** has that type and otherwise derives equivalent values from the
** evaluated view. The OpenGL front end also converts between the engine's
** screen space and OpenGL's eye and device coordinates, with the context's
** two conversion matrices. Per thread, no lock.
*/
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "view/view/view_private.h"

using namespace kv_vc;

namespace {

// Degrees per radian. The evaluated field_of_view of a perspective view is in radians, while the
// pinhole's "view dimension" is in degrees.
constexpr double kRadiansToDegrees = 57.29577951308232;

// The caller chooses the severity: the pinhole setter passes KI_STATUS_UNKNOWN_ID and the general
// one KI_STATUS_BAD_ARGUMENT. The three components travel as separate doubles and must stay
// between the begin and end calls.
void report_zero_up(KtStatus status, const double up[3]) noexcept {
  KiDiagnosticBegin(status, KI_VIEW_MSG_ZERO_UP, KI_MODULE_VIEW);
  for (int i = 0; i < 3; ++i) KiDiagnosticDouble(up[i]);
  KiDiagnosticEnd();
}

// The caller must then fill the value member that matches the type: f for float triples, d for
// double triples, f64 or n32 for scalars.
KtData cell(KtNat32 type) noexcept {
  KtData c{};
  c.type = type;
  return c;
}

KtStatus set_floats(KtShader s, const char *name, KtNat32 type, const KtFloat v[3]) noexcept {
  KtData c = cell(type);
  for (int i = 0; i < 3; ++i) c.value.f[i] = v[i];
  return KiShaderSetArg(s, name, &c);
}
KtStatus set_doubles(KtShader s, const char *name, KtNat32 type, const double v[3]) noexcept {
  KtData c = cell(type);
  for (int i = 0; i < 3; ++i) c.value.d[i] = v[i];
  return KiShaderSetArg(s, name, &c);
}
KtStatus set_double(KtShader s, const char *name, double v) noexcept {
  KtData c = cell(KI_TYPE_DOUBLE);
  c.value.f64 = v;
  return KiShaderSetArg(s, name, &c);
}
KtStatus set_enum(KtShader s, const char *name, KtNat32 v) noexcept {
  KtData c = cell(KI_TYPE_ENUM);
  c.value.n32 = v;
  return KiShaderSetArg(s, name, &c);
}

// Reads an argument's payload; the status of the read.
KtStatus get(KtShader s, const char *name, KtData &out) noexcept {
  // Getters reuse one cell for several arguments and copy its payload without testing each status,
  // so whatever the previous read left is cleared first.
  out = KtData{};
  return KiShaderGetArg(s, name, &out);
}

KtEnum projection_of(const _view_eval &e) noexcept {
  return e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
}

// The view's record evaluated, for a getter that derives its values.
KtStatus evaluated(_view_context *c, _view_config *v) noexcept {
  // Evaluation can succeed and still leave no eval record. That case becomes
  // KI_STATUS_BAD_ARGUMENT, so a caller that gets past KI_FAILED may dereference v->eval without
  // its own test.
  KtStatus s = kv_vc_view_eval(v, c);
  return KI_FAILED(s) || v->eval ? s : KI_STATUS_BAD_ARGUMENT;
}

// Looks only at the interface shader, so a getter can choose its path without evaluating the view.
bool is_type(const _view_config *v, KtInt32 type) noexcept { return kv_vc_type_number(v->interface) == type; }

// OpenGL model (and projection) matrices of an evaluated view: model ×
// projection × NDC-to-screen gives its world-to-screen matrix.
KtStatus vc_opengl_decompose_w_to_s(_view_context *c, const _view_config *v, KtMatrix model,
                                    KtMatrix projection) noexcept {
  // Dereferenced without a test: callers must have had a successful evaluated() on this view
  // first. Either output matrix may be null.
  const _view_eval &e = *v->eval;
  double x[3], y[3], n_cross_up[3];
  // Builds an eye basis with x = vpn × up and y = x × vpn. Looking down -z with up (0, 1, 0) gives
  // x = (1, 0, 0) and y = (0, 1, 0). When up is parallel to vpn the cross product vanishes and no
  // basis exists, hence the refusal.
  cross(n_cross_up, e.vpn, e.up);
  if (!normalise(x, n_cross_up)) return KI_STATUS_BAD_ARGUMENT;
  cross(y, x, e.vpn);
  KtMatrix m, t, t_inverse, r;
  KiMatrixSetIdentity(r);
  // Points are row vectors, so the axes fill the columns of r. The third column is -vpn because
  // OpenGL's eye looks down -z: a point 5 units ahead of the eye gets z = -5.
  for (int i = 0; i < 3; ++i) r[4 * i + 0] = x[i], r[4 * i + 1] = y[i], r[4 * i + 2] = -e.vpn[i];
  const double back[3] = {-e.eye[0], -e.eye[1], -e.eye[2]};
  KiMatrixCreateTranslation(t, t_inverse, back);
  // The translation comes first, so that the rotation turns about the eye and not about the world
  // origin.
  KiMatrixMultiply(m, t, r);
  if (e.flags & KV_VE_SKEWED) {
    // k serves as the cosine of the skew angle: its arc cosine is the shear angle and its inverse
    // the stretch along x. With k = 0.5 the shear is 60 degrees and x is doubled.
    const double k = dot(x, e.screen_x);
    const double plane[3] = {1, 0, 0}, towards[3] = {0, 1, 0};
    KtMatrix shear, shear_inverse, scale, scale_inverse;
    // Both matrices are built before m is touched, so m takes the whole correction or none of it.
    // If either cannot be built, the model stays unskewed and the call still goes on.
    if (KiMatrixCreateShear(shear, shear_inverse, plane, towards, std::acos(k)) == KI_STATUS_OK &&
        KiMatrixCreateScale(scale, scale_inverse, nullptr, 1.0 / k, 1.0, 1.0) == KI_STATUS_OK) {
      KiMatrixMultiply(m, m, shear);
      KiMatrixMultiply(m, m, scale);
    }
  }
  if (projection) {
    KtMatrix inverse, to_ndc;
    // Solves model × projection = world-to-screen × screen-to-NDC for the projection by
    // multiplying with the model's inverse from the left. Whatever the model does not express,
    // such as an uncorrected skew, therefore ends up in the projection and the product still
    // holds.
    if (KtStatus s = KiMatrixInverse(m, KiMatrixDeterminant(m), inverse); KI_FAILED(s)) return s;
    KiMatrixMultiply(to_ndc, v->matrices->world_to_screen, c->screen_to_ndc);
    KiMatrixMultiply(projection, inverse, to_ndc);
  }
  // Assigned last, so a model that cannot be inverted leaves both outputs unwritten when a
  // projection was asked for.
  if (model) KiMatrixAssign(model, m);
  return KI_STATUS_OK;
}

}  // namespace

// ---- pinhole ----

extern "C" KtStatus KiViewSetPinhole(KtView view, const KtPoint from, const KtPoint to, const KtVector up,
                                     KtEnum projection, KtDouble dimension) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !from || !to || !up) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  const double u[3] = {up[0], up[1], up[2]};
  // Does not return yet: a bad dimension is checked as well, so one call reports both problems.
  if (length(u) < 1e-7) report_zero_up(KI_STATUS_UNKNOWN_ID, u), status = KI_STATUS_UNKNOWN_ID;
  // Written as a negated comparison so that NaN is refused along with zero, negative and tiny
  // values.
  if (!(dimension > 1e-7)) {
    status |= KI_STATUS_UNKNOWN_ID;
    kv_vc_diag_double(status, KI_VIEW_MSG_BAD_DIMENSION, dimension);
  }
  // A perspective dimension is an angle in degrees and is limited, not refused: 200 is reported
  // and stored as 179. An orthographic dimension is a size, so 200 stays 200.
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE && dimension > 179.0) {
    kv_vc_diag_double(status, KI_VIEW_MSG_BAD_DIMENSION, dimension);
    dimension = 179.0;
  }
  if (KI_FAILED(status)) return status;
  if (KtStatus s = KiViewSetType(view, KV_VC_PINHOLE_VIEW); KI_FAILED(s)) return s;
  // Read only after the type switch, so that the arguments go to the shader of the pinhole type
  // and not to the one the view had before.
  KtShader s = v->interface;
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // Statuses are or-ed together, so one refused argument does not stop the others from being
  // written. A failure here leaves the view switched to the pinhole type with part of its
  // arguments set.
  status |= set_floats(s, "from", KI_TYPE_POINT, from);
  status |= set_floats(s, "to", KI_TYPE_POINT, to);
  status |= set_floats(s, "up", KI_TYPE_VECTOR, up);
  status |= set_enum(s, "projection", projection);
  status |= set_double(s, "view dimension", dimension);
  return status;
}

extern "C" KtStatus KiViewGetPinhole(KtView view, KtPoint from, KtPoint to, KtVector up, KtEnum *projection,
                                     KtDouble *dimension) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (is_type(v, KI_VIEW_TYPE_PINHOLE)) {
    KtData a;
    KtStatus status = KI_STATUS_OK;
    // Every argument is read even when its output is null, so the returned status covers the whole
    // set whichever outputs the caller wants.
    for (auto [name, out] : {std::pair{"from", from}, {"to", to}, {"up", up}}) {
      status |= get(v->interface, name, a);
      if (out) std::memcpy(out, a.value.f, 3 * sizeof(KtFloat));
    }
    status |= get(v->interface, "projection", a);
    if (projection) *projection = a.value.n32;
    status |= get(v->interface, "view dimension", a);
    if (dimension) *dimension = a.value.f64;
    return status;
  }
  // Any other type is described through its evaluated record, so this path may run an evaluation
  // and return its failure with the outputs untouched.
  if (KtStatus s = evaluated(c, v); KI_FAILED(s)) return s;
  const _view_eval &e = *v->eval;
  for (int i = 0; i < 3; ++i) {
    if (from) from[i] = static_cast<KtFloat>(e.eye[i]);
    if (to) to[i] = static_cast<KtFloat>(e.target[i]);
    if (up) up[i] = static_cast<KtFloat>(e.up[i]);
  }
  if (projection) *projection = projection_of(e);
  if (dimension) *dimension = e.perspective ? e.field_of_view * kRadiansToDegrees : e.field_of_view;
  // A pinhole has no way to state an oblique or skewed window. The outputs are already filled at
  // this point, so the caller receives the eye, target, up and dimension together with the
  // diagnostic's status.
  if (e.flags & (KV_VE_OBLIQUE | KV_VE_SKEWED)) return kv_vc_view_diag(KV_VC_MSG_NO_PINHOLE, kv_vc_handle(c, view));
  return KI_STATUS_OK;
}

// ---- general ----

KtStatus kv_vc_view_set_general(_view_context *c, KtView view, const double from[3], const double to[3],
                                const double up[3], KtEnum projection, double screen_size, const double vpn[3],
                                const double vpr[3]) noexcept {
  // All five vectors are read without a null test. Callers must supply vpn and vpr, as
  // KiViewSetGeneral does by deriving the missing ones.
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (length(up) < 1e-7) report_zero_up(KI_STATUS_BAD_ARGUMENT, up), status = KI_STATUS_BAD_ARGUMENT;
  // The negated comparison refuses NaN too. As with the up vector, the status is noted and
  // checking continues, so both problems are reported before the return.
  if (!(screen_size > 1e-7)) {
    status = KI_STATUS_BAD_ARGUMENT;
    kv_vc_diag_double(status, KV_VC_MSG_SCREEN_SIZE, screen_size);
  }
  // Same limit as for the pinhole: a perspective size is an angle capped at 179 degrees, an
  // orthographic one is left alone.
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE && screen_size > 179.0) {
    kv_vc_diag_double(status, KI_VIEW_MSG_BAD_DIMENSION, screen_size);
    screen_size = 179.0;
  }
  if (KI_FAILED(status)) return status;
  if (KtStatus s = KiViewSetType(view, KV_VC_GENERAL_VIEW); KI_FAILED(s)) return s;
  KtShader s = v->interface;
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  // These arguments are double points and vectors, unlike the pinhole's float ones, so the getter
  // must read them back through the d member.
  status |= set_doubles(s, "from", KI_TYPE_DOUBLE_POINT, from);
  status |= set_doubles(s, "to", KI_TYPE_DOUBLE_POINT, to);
  status |= set_doubles(s, "up", KI_TYPE_DOUBLE_VECTOR, up);
  status |= set_doubles(s, "vpn", KI_TYPE_DOUBLE_VECTOR, vpn);
  status |= set_doubles(s, "vpr", KI_TYPE_DOUBLE_VECTOR, vpr);
  status |= set_enum(s, "projection", projection);
  status |= set_double(s, "screen size", screen_size);
  return status;
}

extern "C" KtStatus KiViewSetGeneral(KtView view, const KtDoublePoint from, const KtDoublePoint to,
                                     const KtDoubleVector up, KtEnum projection, KtDouble screen_size,
                                     const KtDoubleVector vpn, const KtDoubleVector vpr) noexcept {
  // The view and the context are not tested here; kv_vc_view_set_general refuses them when the
  // view does not resolve.
  if (!from || !to || !up) return KI_STATUS_BAD_ARGUMENT;
  double normal[3], side[3];
  // Without a normal the view looks straight from "from" to "to". The difference is not
  // normalised.
  if (vpn) copy3(normal, vpn);
  else sub3(normal, to, from);
  // Uses the normal chosen above, so a caller's own vpn also steers the default side. From (0, 0,
  // 5) to the origin with up (0, 1, 0), the normal is (0, 0, -5) and the side (5, 0, 0); its
  // length carries over unnormalised.
  if (vpr) copy3(side, vpr);
  else cross(side, normal, up);  // toward increasing image x, as the evaluated screen x direction
  return kv_vc_view_set_general(kv_vc_context(), view, from, to, up, projection, screen_size, normal, side);
}

extern "C" KtStatus KiViewGetGeneral(KtView view, KtDoublePoint from, KtDoublePoint to, KtDoubleVector up,
                                     KtEnum *projection, KtDouble *screen_size, KtDoubleVector vpn,
                                     KtDoubleVector vpr) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (is_type(v, KI_VIEW_TYPE_GENERAL)) {
    KtData a;
    KtStatus status = KI_STATUS_OK;
    for (auto [name, out] : {std::pair{"from", from}, {"to", to}, {"up", up}, {"vpn", vpn}, {"vpr", vpr}}) {
      status |= get(v->interface, name, a);
      if (out) copy3(out, a.value.d);
    }
    status |= get(v->interface, "projection", a);
    if (projection) *projection = a.value.n32;
    status |= get(v->interface, "screen size", a);
    if (screen_size) *screen_size = a.value.f64;
    return status;
  }
  // No diagnostic for oblique or skewed views is needed on this path, unlike the pinhole getter:
  // vpn and vpr carry the window's normal and x direction separately from the line of sight.
  if (KtStatus s = evaluated(c, v); KI_FAILED(s)) return s;
  const _view_eval &e = *v->eval;
  if (from) copy3(from, e.eye);
  if (to) copy3(to, e.target);
  if (up) copy3(up, e.up);
  if (vpn) copy3(vpn, e.vpn);
  if (vpr) copy3(vpr, e.screen_x);
  if (projection) *projection = projection_of(e);
  if (screen_size) *screen_size = e.screen_size;
  return KI_STATUS_OK;
}

// ---- OpenGL ----

void vc_opengl_generate_projection_matrix(KtEnum projection, double left, double right, double bottom, double top,
                                          double near_distance, double far_distance, KtMatrix m) noexcept {
  // Only the nonzero entries are written below, so the rest must be cleared first. The layout is
  // for row vectors, with the translation in m[12] to m[14].
  std::memset(m, 0, sizeof(KtMatrix));
  // All three are divisors, so opposite limits must differ. KiViewSetOpenGLViewingVolume ensures
  // this for the values it stores.
  const double w = right - left, h = top - bottom, d = far_distance - near_distance;
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    m[0] = 2 * near_distance / w;
    m[5] = 2 * near_distance / h;
    m[8] = (right + left) / w;
    m[9] = (top + bottom) / h;
    // Maps eye z = -near to -1 and z = -far to 1 after the divide by w = -z. With near 1 and far
    // 3, m[10] = -2 and m[14] = -3: z = -1 gives -1 / 1 = -1, and z = -3 gives 3 / 3 = 1.
    m[10] = -(far_distance + near_distance) / d;
    m[11] = -1;
    m[14] = -2 * far_distance * near_distance / d;
  } else {
    m[0] = 2 / w;
    m[5] = 2 / h;
    // Depth is linear here and w stays 1. With near 1 and far 3, m[10] = -1 and m[14] = -2, so z =
    // -1 lands on -1 and z = -3 on 1.
    m[10] = -2 / d;
    m[12] = -(right + left) / w;
    m[13] = -(top + bottom) / h;
    m[14] = -(far_distance + near_distance) / d;
    m[15] = 1;
  }
}

// Recovers the volume by sending known device points back through the inverse matrix, so one path
// serves both projections. The outputs must not be null; they are written only after each point
// has passed its check.
KtStatus vc_opengl_decompose_proj_matrix(const KtMatrix m, KtEnum *projection, double *left, double *right,
                                         double *bottom, double *top, double *near_distance,
                                         double *far_distance) noexcept {
  KtMatrix inverse;
  if (KtStatus s = KiMatrixInverse(m, KiMatrixDeterminant(m), inverse); KI_FAILED(s)) return s;
  // The near plane's lower left and upper right corners, then the centre of the far plane. The
  // side limits are taken at the near plane because that is where a perspective volume states
  // them.
  const double corners[3][4] = {{-1, -1, -1, 1}, {1, 1, -1, 1}, {0, 0, 1, 1}};
  double p[3][4];
  for (int i = 0; i < 3; ++i) {
    KiMatrixMultiplyDoubleHPoint(p[i], corners[i], inverse);
    if (std::fabs(p[i][3]) < 1e-7) return KI_STATUS_BAD_ARGUMENT;  // a point at infinity
  }
  *left = p[0][0] / p[0][3];
  *bottom = p[0][1] / p[0][3];
  *near_distance = -p[0][2] / p[0][3];
  *right = p[1][0] / p[1][3];
  *top = p[1][1] / p[1][3];
  *far_distance = -p[2][2] / p[2][3];
  // An orthographic matrix leaves w at 1, so its fourth column is (0, 0, 0, 1). The perspective
  // one built above has -1 in m[11] and fails the test. The tolerance on m[15] grows with its size
  // and is 3e-7 at 1.
  const bool orthographic = std::fabs(m[3]) < 1e-7 && std::fabs(m[7]) < 1e-7 && std::fabs(m[11]) < 1e-7 &&
                            std::fabs(m[15] - 1) < (2 + std::fabs(m[15])) * 1e-7;
  *projection = orthographic ? KI_VIEW_PROJECTION_ORTHOGRAPHIC : KI_VIEW_PROJECTION_PERSPECTIVE;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetOpenGLViewingVolume(KtView view, KtEnum projection, KtDouble left, KtDouble right,
                                                 KtDouble bottom, KtDouble top, KtDouble near_distance,
                                                 KtDouble far_distance) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  // Equal limits would make a zero divisor when the projection matrix is built. Only equality is
  // refused: swapped limits, such as left greater than right, pass.
  if (!v || nearly_equal(left, right) || nearly_equal(bottom, top) || nearly_equal(near_distance, far_distance))
    return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus s = KiViewSetType(view, KV_VC_OPENGL_VIEW); KI_FAILED(s)) return s;
  KtShader s = v->interface;
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = set_enum(s, "projection", projection);
  status |= set_double(s, "left", left);
  status |= set_double(s, "right", right);
  status |= set_double(s, "top", top);
  status |= set_double(s, "bottom", bottom);
  status |= set_double(s, "near distance", near_distance);
  status |= set_double(s, "far distance", far_distance);
  return status;
}

extern "C" KtStatus KiViewSetOpenGLMatrices(KtView view, const KtMatrix model, const KtMatrix projection) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (KtStatus s = KiViewSetType(view, KV_VC_OPENGL_VIEW); KI_FAILED(s)) return s;
  KtShader s = v->interface;
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  // A null matrix is skipped, leaving that argument as the type switch left it. With both null the
  // call only makes this an OpenGL view.
  if (model) status |= kv_vc_interface_set_matrix(s, "model matrix", model);
  if (projection) status |= kv_vc_interface_set_matrix(s, "projection matrix", projection);
  return status;
}

namespace {

// An OpenGL view's volume arguments.
struct Volume {
  KtEnum projection;
  double left, right, bottom, top, near_distance, far_distance;
};

KtStatus read_volume(KtShader s, Volume &out) noexcept {
  KtData a;
  KtStatus status = get(s, "projection", a);
  out.projection = a.value.n32;
  // The two arrays are paired by index, so a change to the order of one must be made in the other.
  double *fields[] = {&out.left, &out.right, &out.bottom, &out.top, &out.near_distance, &out.far_distance};
  const char *names[] = {"left", "right", "bottom", "top", "near distance", "far distance"};
  for (int i = 0; i < 6; ++i) {
    status |= get(s, names[i], a);
    *fields[i] = a.value.f64;
  }
  return status;
}

// A failed read counts as no flags. The matrix getter then answers with identities and the volume
// getter with KI_STATUS_BAD_ARGUMENT.
KtNat32 gl_flags(KtShader s) noexcept {
  KtData a;
  return KI_FAILED(get(s, "flags", a)) ? 0 : a.value.n32;
}

}  // namespace

extern "C" KtStatus KiViewGetOpenGLMatrices(KtView view, KtMatrix model, KtMatrix projection) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (is_type(v, KI_VIEW_TYPE_OPENGL)) {
    const KtNat32 flags = gl_flags(v->interface);
    KtStatus status = KI_STATUS_OK;
    if (model) {
      // Without the model flag the stored argument is not read and the model is the identity.
      if (flags & KV_VC_GL_MODEL) status |= kv_vc_interface_get_matrix(v->interface, "model matrix", model);
      else KiMatrixSetIdentity(model);
    }
    if (projection) {
      // An explicit projection matrix takes precedence over a volume here.
      // KiViewGetOpenGLViewingVolume tests the volume first, so each getter prefers the form it
      // can return without conversion.
      if (flags & KV_VC_GL_PROJECTION) {
        status |= kv_vc_interface_get_matrix(v->interface, "projection matrix", projection);
      } else if (flags & KV_VC_GL_VOLUME) {
        Volume b{};
        status |= read_volume(v->interface, b);
        vc_opengl_generate_projection_matrix(b.projection, b.left, b.right, b.bottom, b.top, b.near_distance,
                                             b.far_distance, projection);
      } else {
        KiMatrixSetIdentity(projection);
      }
    }
    return status;
  }
  if (KtStatus s = evaluated(c, v); KI_FAILED(s)) return s;
  return vc_opengl_decompose_w_to_s(c, v, model, projection);
}

extern "C" KtStatus KiViewGetOpenGLViewingVolume(KtView view, KtEnum *projection, KtDouble *left, KtDouble *right,
                                                 KtDouble *bottom, KtDouble *top, KtDouble *near_distance,
                                                 KtDouble *far_distance) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  Volume b{};
  KtStatus status = KI_STATUS_OK;
  if (!is_type(v, KI_VIEW_TYPE_OPENGL)) {
    if (KtStatus s = evaluated(c, v); KI_FAILED(s)) return s;
    KtMatrix p;
    // There are no volume arguments to read for another type, so the volume is derived in two
    // steps: the projection matrix out of the evaluated view, then the limits out of that matrix.
    if (KtStatus s = vc_opengl_decompose_w_to_s(c, v, nullptr, p); KI_FAILED(s)) return s;
    status = vc_opengl_decompose_proj_matrix(p, &b.projection, &b.left, &b.right, &b.bottom, &b.top,
                                             &b.near_distance, &b.far_distance);
    if (KI_FAILED(status)) return status;
  } else {
    KtShader s = v->interface;
    const KtNat32 flags = gl_flags(s);
    if (flags & KV_VC_GL_VOLUME) {
      status = read_volume(s, b);
    } else if (flags & KV_VC_GL_PROJECTION) {
      KtMatrix p;
      // A matrix that cannot be read and one that has no finite volume end in the same diagnostic,
      // with the caller's outputs untouched.
      if (KI_FAILED(kv_vc_interface_get_matrix(s, "projection matrix", p)) ||
          KI_FAILED(vc_opengl_decompose_proj_matrix(p, &b.projection, &b.left, &b.right, &b.bottom, &b.top,
                                                    &b.near_distance, &b.far_distance)))
        return kv_vc_view_diag(KV_VC_MSG_NO_VOLUME, kv_vc_handle(c, view));
      if (v->eval && (v->eval->flags & KV_VE_ASPECT)) {  // the volume's shape follows the evaluated aspect
        // a is the volume's width over height and u the aspect to reach. Only an evaluation that
        // already exists is used; none is started here.
        const double a = (b.right - b.left) / (b.top - b.bottom), u = v->eval->aspect;
        if (!nearly_equal(a, u, 0.001)) {
          // Limits up to square change in height, wider ones in width, and in both cases the ratio
          // becomes u. For -1 to 1 both ways, a = 1; with u = 1.6 top and bottom become ±0.625,
          // and 2 / 1.25 = 1.6. Scaling both limits by one factor keeps an off-centre volume
          // off-centre in proportion.
          if (a <= 1.0) b.top *= a / u, b.bottom *= a / u;
          else b.left *= u / a, b.right *= u / a;
        }
      }
      // This getter writes: the derived limits, after any aspect correction, are stored in the
      // view's own arguments. The returned status therefore also reports these writes.
      status = set_enum(s, "projection", b.projection);
      status |= set_double(s, "left", b.left);
      status |= set_double(s, "right", b.right);
      status |= set_double(s, "top", b.top);
      status |= set_double(s, "bottom", b.bottom);
      status |= set_double(s, "near distance", b.near_distance);
      status |= set_double(s, "far distance", b.far_distance);
    } else {
      // An OpenGL view with neither a volume nor a projection matrix has nothing to derive limits
      // from.
      return KI_STATUS_BAD_ARGUMENT;
    }
  }
  // Reached even when single argument reads or writes failed, so a failing status can come with
  // filled outputs. The earlier returns leave them untouched.
  if (projection) *projection = b.projection;
  if (left) *left = b.left;
  if (right) *right = b.right;
  if (bottom) *bottom = b.bottom;
  if (top) *top = b.top;
  if (near_distance) *near_distance = b.near_distance;
  if (far_distance) *far_distance = b.far_distance;
  return status;
}
