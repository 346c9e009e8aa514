/*
** View types: the four view-interface shaders ("pinhole view", "general
** view", "matrix view", "opengl view") registered at module start, their
** shading, uniforms, load and unload entries and the OpenGL flag
** callbacks, and the view's side of its interface (get, set, type, copy,
** matrix arguments).
**
** A view owns its interface shader: replacing or clearing the type
** destroys the old one, and the view's copy gets a copy. The shader names
** its view in "interface data", which the module sets; because anything
** can write that argument (an archive, bytecode), the entries trust it
** only when the registry knows it as a live view, else they work on the
** current view, and they write only an evaluation record that is being
** collected. Matrix arguments likewise are used only when they are blocks
** the module handed out.
**
** Interface shaders are made through the interfaces module's call-back
** (its library stands above this one): without the module a view gets no
** interface.
**
** Registration: main thread, start-up. Entries: the thread that evaluates
** or changes the view; no lock beyond the registry's.
*/
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "ki/interfaces_calls.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "ki/shader_kit.h"
#include "view/view/view_private.h"

using namespace kv_vc;

namespace {

constexpr KtVersion kVersion = 0x7030300u;
constexpr KtNat32 kViewInterfaceFeature = 123;
constexpr KtNat32 kDataUid = 13;
constexpr KtNat32 kLocal = KI_PARAM_TYPE_LOCAL;
constexpr KtNat32 kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr KtNat32 kProjections[] = {KI_VIEW_PROJECTION_ORTHOGRAPHIC, KI_VIEW_PROJECTION_PERSPECTIVE};

// ---- the arguments ----

// The OpenGL view's hooks keep its "flags" (below).
KtStatus on_set_model(KtShaderData &d) noexcept;
// These hooks are declared ahead because kOpenGLParams takes their addresses, while their bodies
// look up "flags" through kOpenGLArg, which is itself built from that table.
KtStatus on_set_projection(KtShaderData &d) noexcept;
KtStatus on_set_volume(KtShaderData &d) noexcept;

constexpr LimitSpec kAnywhere = Limits3(-kUnbounded, kUnbounded);
constexpr ParamSpec P(const char *name, ValueSpec fallback, KtNat32 uid, KtNat32 type = KI_TYPE_NULL) {
  return Local(kLocal, name, fallback, kVersion, uid, type);
}
// The uid is a parameter because the number differs between tables: 61 in the pinhole and general
// views, 66 in the OpenGL view, where 61 belongs to "right".
constexpr ParamSpec Projection(KtNat32 uid) {
  return P("projection", Enum(KI_VIEW_PROJECTION_PERSPECTIVE), uid).with_enum({kProjections, {}});
}
// Null until kv_vc_interface_set_view fills it. It is declared predefined, so that function writes
// it with KiShaderSetPredefinedArg and not with KiShaderSetArg as for the other arguments.
constexpr ParamSpec InterfaceData() {
  return Local(kPredefined, "interface data", Null(KI_TYPE_GENERIC_PTR), kVersion, kDataUid);
}
// The default is null because a matrix block belongs to one shader: the load entry gives each new
// shader its own pair and the unload entry gives the pair back.
constexpr ParamSpec MatrixArg(const char *name, KtNat32 uid) { return P(name, Null(KI_TYPE_GENERIC_PTR), uid); }
constexpr ValueSpec DoublePoint(double x, double y, double z) { return {KI_TYPE_DOUBLE_POINT, {x, y, z}, nullptr}; }
constexpr ValueSpec DoubleVector(double x, double y, double z) { return {KI_TYPE_DOUBLE_VECTOR, {x, y, z}, nullptr}; }

// The points here are floats, which shade_pinhole widens to double. "view dimension" has two
// meanings: an angle in degrees for a perspective view, a screen size for an orthographic one.
constexpr ParamSpec kPinholeParams[] = {
    P("from", Point(1, 0, 0), 58).with_range(kAnywhere),
    P("to", Point(0, 0, 0), 59).with_range(kAnywhere),
    P("up", Vector(0, 0, 1), 60).with_range(kAnywhere),
    Projection(61),
    P("view dimension", Double(90), 62).with_range(Limits(0, kUnbounded)),
    InterfaceData(),
};
constexpr ParamIndices kPinholeArg{kPinholeParams};

// Unlike the pinhole view, this one holds its points and vectors as doubles, so shade_general
// reads them through value.d. The default "vpn" (-1, 0, 0) is the direction from the default
// "from" (1, 0, 0) to the default "to" at the origin.
constexpr ParamSpec kGeneralParams[] = {
    P("from", DoublePoint(1, 0, 0), 58).with_range(kAnywhere),
    P("to", DoublePoint(0, 0, 0), 59).with_range(kAnywhere),
    P("up", DoubleVector(0, 0, 1), 60).with_range(kAnywhere),
    Projection(61),
    P("screen size", Double(2.0), 62).with_range(Limits(0.0001, kUnbounded)),
    P("vpn", DoubleVector(-1, 0, 0), 63).with_range(kAnywhere),
    P("vpr", DoubleVector(0, 1, 0), 64).with_range(kAnywhere),
    InterfaceData(),
};
constexpr ParamIndices kGeneralArg{kGeneralParams};

constexpr ParamSpec kMatrixParams[] = {MatrixArg("world to screen", 58), MatrixArg("screen to world", 59),
                                       InterfaceData()};
constexpr ParamIndices kMatrixArg{kMatrixParams};

// One hook serves all six volume numbers, since a change to any of them puts the stored projection
// matrix out of date.
constexpr ParamHook kVolume = &DataEntry<on_set_volume>;
constexpr ParamSpec kOpenGLParams[] = {
    MatrixArg("model matrix", 58).with_hook(&DataEntry<on_set_model>),
    MatrixArg("projection matrix", 59).with_hook(&DataEntry<on_set_projection>),
    P("left", Double(-4.0 / 3.0), 60).with_hook(kVolume),
    P("right", Double(4.0 / 3.0), 61).with_hook(kVolume),
    P("bottom", Double(-1.0), 62).with_hook(kVolume),
    P("top", Double(1.0), 63).with_hook(kVolume),
    P("near distance", Double(1.0), 64).with_range(Limits(-kUnbounded, kUnbounded)).with_hook(kVolume),
    P("far distance", Double(1000.0), 65).with_range(Limits(-kUnbounded, kUnbounded)).with_hook(kVolume),
    Projection(66),
    P("flags", {KI_TYPE_BITFIELD, {7, 0, 0}, nullptr}, 67),
    InterfaceData(),
};
constexpr ParamIndices kOpenGLArg{kOpenGLParams};

// ---- the view an entry works on ----

// The handle "interface data" names when it is a live view, else the
// current view's; null without a context.
_view_config *named_view(const KtShaderData &d, KtNat32 index) noexcept {
  _view_context *c = kv_vc_context();
  // The index is checked against the argument count before the array is read, so a shader with
  // fewer arguments yields null and its entry does nothing.
  if (!c || index >= d.arg_count) return nullptr;
  void *named = d.args[index].value.ptr;
  return named && kv_vc_view_is_live(c, named) ? static_cast<_view_config *>(named) : c->current;
}

// The evaluation record of that view while it is being collected, else null.
_view_eval *collecting(_view_config *handle) noexcept {
  _view_eval *e = handle ? handle->data->eval : nullptr;
  return e && (e->flags & KV_VE_COLLECTING) ? e : nullptr;
}

// The handle is given back even when the result is null, so a caller must test the result, not the
// handle, to know whether an evaluation is being collected. A non-null result implies a non-null
// handle.
template <class E>
_view_eval *target(const KtShaderData &d, E data_arg, _view_config **handle = nullptr) noexcept {
  _view_config *h = named_view(d, DataIndex(data_arg));
  if (handle) *handle = h;
  return collecting(h);
}

// A matrix argument when it is a block of the module's matrix list.
template <class E>
double *owned_matrix(const KtShaderData &d, E arg) noexcept {
  // A pointer that is not on the module's list counts as no matrix: callers get null and do not
  // read or free what it points at.
  auto *m = static_cast<double *>(d.args[DataIndex(arg)].value.ptr);
  return m && kv_vc_matrix_is_owned(m) ? m : nullptr;
}

// ---- shading ----

// Eye, target and direction from two points; to = from looks along -x.
void aim(_view_eval &e, const double from[3], const double to[3]) noexcept {
  copy3(e.eye, from);
  double d[3];
  sub3(d, to, from);
  // The length is tested before the division in normalise. From (1, 0, 0) to the origin gives the
  // direction (-1, 0, 0) and keeps the target; with both points at (5, 0, 0) the direction is
  // again (-1, 0, 0) and the target becomes (4, 0, 0), one unit ahead of the eye.
  if (length(d) >= 1e-7) {
    normalise(e.direction, d);
    copy3(e.target, to);
  } else {
    set3(e.direction, -1, 0, 0);
    axpy3(e.target, e.eye, 1.0, e.direction);
  }
}

// Up, replaced when it runs along the axis: (0, 1, 0) for an axis along z, else (0, 0, 1).
void choose_up(_view_eval &e, const double up[3], const double axis[3]) noexcept {
  double c[3];
  cross(c, up, axis);
  // The cross product is near zero when the two are parallel, opposed or either is zero, so a zero
  // up vector is replaced too. With up (0, 0, 1) and axis (0, 0, -1) the result is (0, 1, 0). An
  // up vector that passes is copied as it is, neither normalised nor made square to the axis.
  if (length(c) < 0.001) {
    if (std::fabs(axis[0]) < 1e-7 && std::fabs(axis[1]) < 1e-7) set3(e.up, 0, 1, 0);
    else set3(e.up, 0, 0, 1);
  } else {
    copy3(e.up, up);
  }
}

// Outside a collected evaluation there is no record to fill, so the entry returns KI_STATUS_OK and
// writes nothing; the other shade entries do the same.
KtStatus shade_pinhole(ShadeContext &s) noexcept {
  _view_config *h = nullptr;
  _view_eval *e = target(s.data, kPinholeArg("interface data"), &h);
  if (!e) return KI_STATUS_OK;
  const KtFloat *f = ArgTriple(s.data, kPinholeArg("from")), *t = ArgTriple(s.data, kPinholeArg("to"));
  const KtFloat *u = ArgTriple(s.data, kPinholeArg("up"));
  const double from[3] = {f[0], f[1], f[2]}, to[3] = {t[0], t[1], t[2]}, up[3] = {u[0], u[1], u[2]};
  const double dimension = ArgCell(s.data, kPinholeArg("view dimension")).value.f64;
  e->perspective = ArgNat(s.data, kPinholeArg("projection")) == KI_VIEW_PROJECTION_PERSPECTIVE;
  aim(*e, from, to);
  // This must follow aim, which writes the direction used here as the axis.
  choose_up(*e, up, e->direction);
  if (e->perspective) {
    e->field_of_view = dimension * kDegreesToRadians;
    // The full width seen at the plane distance, from half the angle on each side. At 90 degrees
    // tan(45 degrees) is 1, so the screen size is twice the plane distance. The half angle has to
    // stay below 90 degrees, where the tangent has no bound; the clamp in uniforms_pinhole keeps a
    // perspective dimension to 179.
    e->screen_size = 2.0 * h->data->vectors->v[KV_SV_PLANE_DISTANCE] * std::tan(e->field_of_view / 2.0);
  } else {
    // For an orthographic view the dimension is taken as a size, without conversion to radians,
    // and both fields receive the same number.
    e->screen_size = e->field_of_view = dimension;
  }
  // The bits are ORed in so that those already in the record, the collecting mark among them, stay
  // set.
  e->flags |= 0x83fu;
  return KI_STATUS_OK;
}

KtStatus shade_general(ShadeContext &s) noexcept {
  _view_eval *e = target(s.data, kGeneralArg("interface data"));
  if (!e) return KI_STATUS_OK;
  const KtData *a = s.data.args;
  e->perspective = ArgNat(s.data, kGeneralArg("projection")) == KI_VIEW_PROJECTION_PERSPECTIVE;
  aim(*e, a[kGeneralArg("from")].value.d, a[kGeneralArg("to")].value.d);
  const double *vpn = a[kGeneralArg("vpn")].value.d;
  // Up is tested against "vpn" and not against the eye-to-target direction that aim has just
  // stored, because the two may differ in this view. "vpn" is not normalised here, so its length
  // scales the value that choose_up compares with 0.001.
  choose_up(*e, a[kGeneralArg("up")].value.d, vpn);
  e->screen_size = a[kGeneralArg("screen size")].value.f64;
  copy3(e->vpn, vpn);
  copy3(e->screen_x, a[kGeneralArg("vpr")].value.d);
  e->flags |= 0xffu;
  return KI_STATUS_OK;
}

KtStatus shade_matrix(ShadeContext &s) noexcept {
  _view_eval *e = target(s.data, kMatrixArg("interface data"));
  const double *w2s = owned_matrix(s.data, kMatrixArg("world to screen"));
  const double *s2w = owned_matrix(s.data, kMatrixArg("screen to world"));
  // Both matrices are needed: with one missing nothing is written, so the record cannot receive
  // half of a pair. The matrices are copied, so the record does not depend on the shader's blocks
  // afterwards.
  if (!e || !w2s || !s2w) return KI_STATUS_OK;
  std::memcpy(e->world_to_screen, w2s, sizeof(KtMatrix));
  std::memcpy(e->screen_to_world, s2w, sizeof(KtMatrix));
  e->flags |= KV_VE_WORLD_TO_SCREEN | KV_VE_SCREEN_TO_WORLD;
  return KI_STATUS_OK;
}

double arg_double(const KtShaderData &d, KtNat32 a) noexcept { return d.args[a].value.f64; }

// This entry uses the collecting record just as a condition. It composes one world-to-screen
// matrix and hands it to KiViewSetParameter instead of filling the record itself.
KtStatus shade_opengl(ShadeContext &s) noexcept {
  _view_config *h = nullptr;
  if (!target(s.data, kOpenGLArg("interface data"), &h)) return KI_STATUS_OK;
  _view_context *c = kv_vc_context();
  KtNat32 &flags = ArgCell(s.data, kOpenGLArg("flags")).value.n32;
  double *model = owned_matrix(s.data, kOpenGLArg("model matrix")),
         *projection = owned_matrix(s.data, kOpenGLArg("projection matrix"));
  KtMatrix p, w2s;
  // The projection bit is tested first, so a matrix that was set, or generated earlier, is used
  // before the volume numbers. With neither bit set the projection is the identity.
  if (flags & KV_VC_GL_PROJECTION) {
    if (!projection) return KI_STATUS_OK;
    std::memcpy(p, projection, sizeof p);
  } else if (flags & KV_VC_GL_VOLUME) {
    if (!projection) return KI_STATUS_OK;
    vc_opengl_generate_projection_matrix(
        ArgNat(s.data, kOpenGLArg("projection")), arg_double(s.data, kOpenGLArg("left")),
        arg_double(s.data, kOpenGLArg("right")), arg_double(s.data, kOpenGLArg("bottom")),
        arg_double(s.data, kOpenGLArg("top")), arg_double(s.data, kOpenGLArg("near distance")),
        arg_double(s.data, kOpenGLArg("far distance")), p);
    // The generated matrix is kept in the shader's own block. Writing the block directly runs no
    // hook, so the bit is set by hand; the next evaluation then takes the first branch, until
    // on_set_volume clears the bit and forces a new matrix.
    std::memcpy(projection, p, sizeof p);
    flags |= KV_VC_GL_PROJECTION;
  } else {
    KiMatrixSetIdentity(p);
  }
  // Points are row vectors, so the factor on the left applies first: model, then projection, then
  // the step from normalised device coordinates to the screen. Without a usable model matrix the
  // projection stands alone.
  if ((flags & KV_VC_GL_MODEL) && model) KiMatrixMultiply(w2s, model, p);
  else KiMatrixAssign(w2s, p);
  KiMatrixMultiply(w2s, w2s, c->ndc_to_screen);
  KtData value{};
  value.type = KI_TYPE_DOUBLE_PTR;
  // The value points at a local matrix, which ends with this function, so the pointer is good just
  // for the length of the call.
  value.value.ptr = w2s;
  return KiViewSetParameter(h, 31, &value);
}

// ---- uniforms ----

// Marks the named view modified: a live one, or the current view when none is named.
template <class E>
void touch(const KtShaderData &d, E data_arg) noexcept {
  _view_context *c = kv_vc_context();
  if (!c) return;
  void *named = d.args[DataIndex(data_arg)].value.ptr;
  // This differs from named_view: a pointer that is set but not live marks no view at all, whereas
  // an unset one stands for the current view.
  if (!named) kv_vc_view_modified(c, nullptr);
  else if (kv_vc_view_is_live(c, named)) kv_vc_view_modified(c, static_cast<_view_config *>(named));
}

// A perspective view wider than 179 degrees (or units) is clamped.
void clamp_dimension(KtShaderData &d, KtNat32 projection, KtDouble &dimension) noexcept {
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE && dimension > 179.0) {
    // Reported before the overwrite, so the message carries the rejected number. The dimension is
    // a reference into the shader's argument, so the clamp lasts: a perspective 200 becomes 179
    // and shading later reads 179, while an orthographic 200 stays.
    kv_vc_diag_double(KI_STATUS_OK, KI_VIEW_MSG_BAD_DIMENSION, dimension);
    dimension = 179.0;
  }
  (void)d;
}

KtStatus uniforms_pinhole(KtShaderData &d) noexcept {
  clamp_dimension(d, ArgNat(d, kPinholeArg("projection")), ArgCell(d, kPinholeArg("view dimension")).value.f64);
  touch(d, kPinholeArg("interface data"));
  return KI_STATUS_OK;
}
KtStatus uniforms_general(KtShaderData &d) noexcept {
  clamp_dimension(d, ArgNat(d, kGeneralArg("projection")), ArgCell(d, kGeneralArg("screen size")).value.f64);
  touch(d, kGeneralArg("interface data"));
  return KI_STATUS_OK;
}
KtStatus uniforms_matrix(KtShaderData &d) noexcept {
  touch(d, kMatrixArg("interface data"));
  return KI_STATUS_OK;
}
KtStatus uniforms_opengl(KtShaderData &d) noexcept {
  touch(d, kOpenGLArg("interface data"));
  return KI_STATUS_OK;
}

// ---- matrices of the matrix and OpenGL views ----

// The default view's world-to-screen matrix (near 1, far 1000, 4:3, 90 degrees).
constexpr KtMatrix kDefaultWorldToScreen = {-0.5, -0.5, -1000.0 / 999.0, -1, 0.375, 0, 0, 0,
                                            0,    -0.5, 0,               0,  0.5,   0.5, 0, 1};
// Translation sits in the last row. The default eye (1, 0, 0) maps to the first row plus the last,
// (0, 0, 0, 1), the eye-space origin; the world origin maps to (0, 0, -1, 1), one unit ahead along
// -z.
constexpr KtMatrix kDefaultModel = {0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 1};
// The default volume's projection, rounded: 2 * near / (right - left) = 2 / (8/3) = 0.75, and
// -(1000 + 1) / 999 is about -1.002. These numbers must follow the defaults in kOpenGLParams if
// those change.
constexpr KtMatrix kDefaultProjection = {0.75, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.002, -1, 0, 0, -2.002, 0};

// Two matrix blocks into two arguments; none when either cannot be had.
template <class E>
KtStatus load_pair(KtShaderData &d, E first, E second, const double *a, const double *b) noexcept {
  // Both blocks are obtained before either argument is written, so a failure leaves the arguments
  // as they were and returns the one block that was had.
  double *m = kv_vc_matrix_allocate(), *n = kv_vc_matrix_allocate();
  if (!m || !n) {
    if (m) kv_vc_matrix_deallocate(m);
    if (n) kv_vc_matrix_deallocate(n);
    return KI_STATUS_NO_MEMORY;
  }
  std::memcpy(m, a, sizeof(KtMatrix));
  std::memcpy(n, b, sizeof(KtMatrix));
  ArgCell(d, first).value.ptr = m;
  ArgCell(d, second).value.ptr = n;
  return KI_STATUS_OK;
}

// Both pointers are fetched before the arguments are cleared, since owned_matrix reads them from
// there. A pointer the module did not hand out is dropped from its argument but not freed.
template <class E>
KtStatus unload_pair(KtShaderData &d, E first, E second) noexcept {
  double *m = owned_matrix(d, first), *n = owned_matrix(d, second);
  ArgCell(d, first).value.ptr = ArgCell(d, second).value.ptr = nullptr;
  if (m) kv_vc_matrix_deallocate(m);
  if (!n) return KI_STATUS_BAD_ARGUMENT;
  return kv_vc_matrix_deallocate(n);
}

KtStatus load_matrix(KtShaderData &d) noexcept {
  KtMatrix inverse;
  // The inverse is computed from the same constant, so the two defaults agree. In the forward
  // matrix the world origin goes to (0.5, 0.5, 0, 1), mid-screen at the near distance 1, and
  // (-999, 0, 0) goes to (500, 500, 1000, 1000), mid-screen at depth 1.
  KiMatrixInverse(kDefaultWorldToScreen, KiMatrixDeterminant(kDefaultWorldToScreen), inverse);
  return load_pair(d, kMatrixArg("world to screen"), kMatrixArg("screen to world"), kDefaultWorldToScreen, inverse);
}
KtStatus unload_matrix(KtShaderData &d) noexcept {
  return unload_pair(d, kMatrixArg("world to screen"), kMatrixArg("screen to world"));
}
KtStatus load_opengl(KtShaderData &d) noexcept {
  return load_pair(d, kOpenGLArg("model matrix"), kOpenGLArg("projection matrix"), kDefaultModel, kDefaultProjection);
}
KtStatus unload_opengl(KtShaderData &d) noexcept {
  return unload_pair(d, kOpenGLArg("model matrix"), kOpenGLArg("projection matrix"));
}

// The OpenGL "flags" kept by the arguments' on-set callbacks.
KtStatus on_set_model(KtShaderData &d) noexcept {
  // The model bit is independent of the other two: this hook adds it and no hook here takes it
  // away.
  ArgCell(d, kOpenGLArg("flags")).value.n32 |= KV_VC_GL_MODEL;
  return KI_STATUS_OK;
}
KtStatus on_set_projection(KtShaderData &d) noexcept {
  KtNat32 &f = ArgCell(d, kOpenGLArg("flags")).value.n32;
  // The last one set wins: a projection matrix given directly overrides the volume numbers, so
  // their bit is dropped.
  f = (f | KV_VC_GL_PROJECTION) & ~KV_VC_GL_VOLUME;
  return KI_STATUS_OK;
}
KtStatus on_set_volume(KtShaderData &d) noexcept {
  KtNat32 &f = ArgCell(d, kOpenGLArg("flags")).value.n32;
  // Dropping the projection bit is what makes shade_opengl generate the matrix again; with the bit
  // left on, it would go on using the block stored for the old volume.
  f = (f | KV_VC_GL_VOLUME) & ~KV_VC_GL_PROJECTION;
  return KI_STATUS_OK;
}

// ---- descriptions ----

constexpr DefaultFlagWords kFlags = {0, 0, 4, 35, 0, 0, 0, 0, 0, 0};
constexpr KtNat32 kFeatures[] = {kViewInterfaceFeature};

constexpr ShaderSpec Type(const char *name, std::span<const ParamSpec> params, EntryTable entries) {
  return ShaderSpec{.user_name = name,
                    .class_id = KI_SHADER_CLASS_INTERFACE,
                    .version = kVersion,
                    .params = params,
                    .default_flags = kFlags,
                    .shading = ShadingSlots::kBoth,
                    .entries = entries,
                    .features = kFeatures};
}

constexpr ShaderSpec kGeneralSpec =
    Type(KV_VC_GENERAL_VIEW, kGeneralParams,
         {.shade = &ShadeEntry<shade_general>, .uniforms = &DataEntry<uniforms_general>});
// This type and the OpenGL one need load and unload entries because their arguments own matrix
// blocks. The general and pinhole types hold plain values and need neither.
constexpr ShaderSpec kMatrixSpec =
    Type(KV_VC_MATRIX_VIEW, kMatrixParams,
         {.shade = &ShadeEntry<shade_matrix>, .uniforms = &DataEntry<uniforms_matrix>,
          .load = &DataEntry<load_matrix>, .unload = &DataEntry<unload_matrix>});
constexpr ShaderSpec kOpenGLSpec =
    Type(KV_VC_OPENGL_VIEW, kOpenGLParams,
         {.shade = &ShadeEntry<shade_opengl>, .uniforms = &DataEntry<uniforms_opengl>,
          .load = &DataEntry<load_opengl>, .unload = &DataEntry<unload_opengl>});
constexpr ShaderSpec kPinholeSpec =
    Type(KV_VC_PINHOLE_VIEW, kPinholeParams,
         {.shade = &ShadeEntry<shade_pinhole>, .uniforms = &DataEntry<uniforms_pinhole>});

// The type numbers by name, KI_VIEW_TYPE order from 1.
constexpr const char *kTypeNames[] = {KV_VC_PINHOLE_VIEW, KV_VC_MATRIX_VIEW, KV_VC_OPENGL_VIEW, KV_VC_GENERAL_VIEW};

bool is_view_type(KtShader shader) noexcept { return kv_vc_type_number(shader) != KI_VIEW_TYPE_UNKNOWN; }

}  // namespace

KtStatus kv_vc_register_types() noexcept {
  for (const ShaderSpec *type : {&kGeneralSpec, &kMatrixSpec, &kOpenGLSpec, &kPinholeSpec}) RegisterShader(*type);
  return KI_STATUS_OK;
}

// There are three results to tell apart: the name, an empty string when there is no shader,
// prototype or name, and null when the enquiry fails. Callers that compare the result must test
// for null first.
const char *kv_vc_interface_get_type(KtShader shader) noexcept {
  KtShaderPrototype p = shader ? KiShaderGetShaderPrototype(shader) : nullptr;
  if (!p) return "";
  KtData cell{};
  if (KI_FAILED(KiShaderPrototypeEnquire(p, KI_SHADER_PROTO_NAME, nullptr, &cell))) return nullptr;
  return cell.value.str ? cell.value.str : "";
}

// The number is the place in kTypeNames plus one, so KV_VC_OPENGL_VIEW, third in the list, gives
// 3. An empty name matches nothing and gives KI_VIEW_TYPE_UNKNOWN. The loop's bound must match the
// length of the list.
KtInt32 kv_vc_type_number(KtShader shader) noexcept {
  const char *name = shader ? kv_vc_interface_get_type(shader) : nullptr;
  if (!name) return KI_VIEW_TYPE_UNKNOWN;
  for (KtInt32 i = 0; i < 4; ++i)
    if (std::strcmp(name, kTypeNames[i]) == 0) return i + 1;
  return KI_VIEW_TYPE_UNKNOWN;
}

KtStatus kv_vc_interface_set_view(KtShader shader, _view_config *handle) noexcept {
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = handle;
  KtBoolean set = KI_FALSE;
  return KiShaderSetPredefinedArg(shader, "interface data", &cell, &set);
}

KtStatus kv_vc_interface_get_matrix(KtShader shader, const char *name, KtMatrix out) noexcept {
  KtData cell{};
  if (!shader || KI_FAILED(KiShaderGetArg(shader, name, &cell)) || !cell.value.ptr ||
      !kv_vc_matrix_is_owned(static_cast<double *>(cell.value.ptr)))
    return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(out, cell.value.ptr, sizeof(KtMatrix));
  return KI_STATUS_OK;
}

// The numbers are written into the block the shader already holds and the same pointer is set
// again, so no block changes owner. For "projection matrix" the second step runs
// on_set_projection, which makes the new matrix the one in force.
KtStatus kv_vc_interface_set_matrix(KtShader shader, const char *name, const KtMatrix in) noexcept {
  KtData cell{};
  if (!shader || KI_FAILED(KiShaderGetArg(shader, name, &cell)) || !cell.value.ptr ||
      !kv_vc_matrix_is_owned(static_cast<double *>(cell.value.ptr)))
    return KI_STATUS_BAD_ARGUMENT;
  std::memcpy(cell.value.ptr, in, sizeof(KtMatrix));
  return KiShaderSetArg(shader, name, &cell);  // again, so that its callback runs
}

namespace {

// An interface shader of that prototype, null without one or without the
// interfaces module.
KtShader interface_create(const char *name) noexcept {
  auto create = KvInterfaceCalls::fetch().create;
  return create ? create(name) : nullptr;
}

}  // namespace

// The copy is complete or null. The source's "interface data" is not carried over, because its
// pointer is not a matrix block, so the copy does not name the source's view; binding is left to
// kv_vc_interface_set_view.
KtShader kv_vc_interface_copy(KtShader shader) noexcept {
  const char *name = kv_vc_interface_get_type(shader);
  if (!name || !*name) return nullptr;
  KtShader copy = interface_create(name);
  if (!copy) return nullptr;
  const bool view_type = is_view_type(shader);
  KtNat32 count = 0;
  const char *const *names = nullptr;
  KtStatus status = KiShaderEnquire(shader, nullptr, nullptr, &count, &names);
  for (KtNat32 i = 0; !KI_FAILED(status) && i < count; ++i) {
    KtData value{};
    status |= KiShaderGetArg(shader, names[i], &value);
    if (KI_FAILED(status)) break;
    // Sharing a matrix pointer would let two shaders give back the same block at unload, so the
    // numbers go into the copy's own block instead.
    if (value.type == KI_TYPE_GENERIC_PTR) {  // matrices by value; other pointers stay the copy's own
      KtMatrix m;
      if (view_type && kv_vc_interface_get_matrix(shader, names[i], m) == KI_STATUS_OK)
        status |= kv_vc_interface_set_matrix(copy, names[i], m);
      continue;
    }
    // Setting the OpenGL volume numbers runs their hooks, which alter the copy's "flags". The
    // source's flags survive this when "flags" is set after them, as it stands in kOpenGLParams.
    status |= KiShaderSetArg(copy, names[i], &value);
  }
  if (KI_FAILED(status)) {
    KiShaderDestroy(copy);
    return nullptr;
  }
  return copy;
}

KtStatus kv_vc_set_type(_view_context *c, KtView view, const char *name) noexcept {
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  kv_vc_view_modified(c, v);
  // These flags are cleared on every call that finds a view, even when the type stays the same or
  // the name is null.
  v->flags &= ~(KV_VC_FLAG_ASPECT_FROM_RESOLUTION | KV_VC_FLAG_CLIPPING_SET | KV_VC_FLAG_VIEWPORT);
  if (!name) {
    KtStatus status = v->interface ? KiShaderDestroy(v->interface) : KI_STATUS_OK;
    v->interface = nullptr;
    return status;
  }
  KtStatus status = KI_STATUS_OK;
  if (v->interface) {
    const char *current = kv_vc_interface_get_type(v->interface);
    // Asking for the type the view already has skips the replacement, so the shader keeps its
    // arguments. A null current name, from a failed enquiry, counts as a different type.
    if (!current || std::strcmp(current, name) != 0) status = KiShaderReplace(v->interface, name);
    if (KI_FAILED(status)) return status;
  } else if (!(v->interface = interface_create(name))) {
    return KI_STATUS_NO_MEMORY;
  }
  // The view is named again on every path that ends with a shader, as a newly created one does not
  // yet point at this view.
  return status | kv_vc_interface_set_view(v->interface, kv_vc_handle(c, view));
}

extern "C" KtStatus KiViewSetType(KtView view, const char *type) noexcept {
  return kv_vc_set_type(kv_vc_context(), view, type);
}

// A view that cannot be resolved, or one without an interface, still returns KI_STATUS_OK, with
// KI_VIEW_TYPE_UNKNOWN and a null shader. Either output may be null. The shader stays the view's
// property.
extern "C" KtStatus KiViewGetType(KtView view, KtInt32 *type, KtShader *shader) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  KtShader s = v ? v->interface : nullptr;
  if (type) *type = kv_vc_type_number(s);
  if (shader) *shader = s;
  return KI_STATUS_OK;
}

// On success the view takes over the shader and will destroy it when it is replaced, so the caller
// must not destroy it as well. A null shader is refused; a null name to KiViewSetType is the way
// to clear the interface.
extern "C" KtStatus KiViewSetInterface(KtView view, KtShader shader) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !shader) return KI_STATUS_BAD_ARGUMENT;
  // Without this early return, setting the shader the view already has would destroy it and then
  // store the dead handle.
  if (v->interface == shader) return KI_STATUS_OK;
  KtStatus status = v->interface ? KiShaderDestroy(v->interface) : KI_STATUS_OK;
  v->interface = shader;
  kv_vc_view_modified(c, v);
  return status | kv_vc_interface_set_view(shader, kv_vc_handle(c, view));
}

extern "C" KtShader KiViewGetInterface(KtView view) noexcept {
  _view_config *v = kv_vc_resolve(kv_vc_context(), view);
  return v ? v->interface : nullptr;
}
