/*
** The typed front ends of the view types: pinhole, general and matrix
** settings. Each setter checks its input first (a refused setting changes
** nothing), then switches the view to its type and stores the settings;
** each getter reads the stored settings when the view has that type and
** otherwise derives them from the evaluated view.
*/
#include <cmath>
#include <cstring>

#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/status.h"
#include "view/view/view_private.h"

namespace {

constexpr double kRadiansToDegrees = 57.29577951308232;

void report_zero_up(KtStatus status, double x, double y, double z) noexcept {
  KiDiagnosticBegin(status, KI_VIEW_MSG_ZERO_UP, KI_MODULE_VIEW);
  KiDiagnosticDouble(x);
  KiDiagnosticDouble(y);
  KiDiagnosticDouble(z);
  KiDiagnosticEnd();
}

void report_value(KtStatus status, KtInt32 number, double value) noexcept {
  KiDiagnosticBegin(status, number, KI_MODULE_VIEW);
  KiDiagnosticDouble(value);
  KiDiagnosticEnd();
}

template <typename T>
void copy3(T out[3], const T in[3]) noexcept {
  out[0] = in[0], out[1] = in[1], out[2] = in[2];
}

// Evaluates the record for a getter that derives its values.
KtStatus evaluated(_view_context *c, _view_config *v) noexcept { return kv_vc_view_eval(v, c); }

// Refuses a singular (diagnostic 514) or left-handed (1205) matrix.
KtStatus check_matrix(const KtMatrix m) noexcept {
  const double det = KiMatrixDeterminant(m);
  KtInt32 number = 0;
  if (!(std::fabs(det) >= 1e-20)) number = KV_VC_MSG_SINGULAR;
  else if (det < 0) number = KV_VC_MSG_LEFT_HANDED;
  if (!number) return KI_STATUS_OK;
  KiDiagnosticBegin(KI_STATUS_BAD_ARGUMENT, number, KI_MODULE_VIEW);
  KiDiagnosticEnd();
  return KI_STATUS_BAD_ARGUMENT;
}

}  // namespace

KtStatus kv_vc_set_pinhole(_view_context *c, _view_config *v, const KtFloat from[3], const KtFloat to[3],
                           const KtFloat up[3], KtEnum projection, KtDouble dimension) noexcept {
  KtStatus status = KI_STATUS_OK;
  const double u[3] = {up[0], up[1], up[2]};
  if (kv_vc::length(u) < 1e-7) {
    report_zero_up(KI_STATUS_UNKNOWN_ID, u[0], u[1], u[2]);
    status = KI_STATUS_UNKNOWN_ID;
  }
  if (!(dimension > 1e-7)) {
    status |= KI_REASON_BAD_ARGUMENT;
    report_value(status, KI_VIEW_MSG_BAD_DIMENSION, dimension);
  }
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE && dimension > 179.0) {
    report_value(status, KI_VIEW_MSG_BAD_DIMENSION, dimension);
    dimension = 179.0;
  }
  if (KI_FAILED(status)) return status;
  kv_vc_set_type(c, v, KI_VIEW_TYPE_PINHOLE);
  KvViewPinhole &p = v->arguments.pinhole;
  copy3(p.from, from);
  copy3(p.to, to);
  copy3(p.up, up);
  p.projection = projection;
  p.dimension = dimension;
  return status;
}

extern "C" KtStatus KiViewSetPinhole(KtView view, const KtPoint from, const KtPoint to, const KtVector up,
                                     KtEnum projection, KtDouble dimension) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !from || !to || !up) return KI_STATUS_BAD_ARGUMENT;
  return kv_vc_set_pinhole(c, v, from, to, up, projection, dimension);
}

extern "C" KtStatus KiViewGetPinhole(KtView view, KtPoint from, KtPoint to, KtVector up, KtEnum *projection,
                                     KtDouble *dimension) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (v->arguments.type == KI_VIEW_TYPE_PINHOLE) {
    const KvViewPinhole &p = v->arguments.pinhole;
    if (from) copy3(from, p.from);
    if (to) copy3(to, p.to);
    if (up) copy3(up, p.up);
    if (projection) *projection = p.projection;
    if (dimension) *dimension = p.dimension;
    return KI_STATUS_OK;
  }
  KtStatus status = evaluated(c, v);
  if (KI_FAILED(status)) return status;
  const _view_eval &e = *v->eval;
  for (int i = 0; i < 3; ++i) {
    if (from) from[i] = static_cast<KtFloat>(e.eye[i]);
    if (to) to[i] = static_cast<KtFloat>(e.target[i]);
    if (up) up[i] = static_cast<KtFloat>(e.up[i]);
  }
  if (projection) *projection = e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  if (dimension) *dimension = e.perspective ? e.field_of_view * kRadiansToDegrees : e.field_of_view;
  if (e.flags & (KV_VE_OBLIQUE | KV_VE_SKEWED)) return kv_vc_view_diag(KV_VC_MSG_NO_PINHOLE, v);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetGeneral(KtView view, const KtDoublePoint from, const KtDoublePoint to,
                                     const KtDoubleVector up, KtEnum projection, KtDouble screen_size,
                                     const KtDoubleVector vpn, const KtDoubleVector vpr) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || !from || !to || !up) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KI_STATUS_OK;
  if (kv_vc::length(up) < 1e-7) {
    report_zero_up(KI_STATUS_BAD_ARGUMENT, up[0], up[1], up[2]);
    status = KI_STATUS_BAD_ARGUMENT;
  }
  if (!(screen_size > 1e-7)) {
    status = KI_STATUS_BAD_ARGUMENT;
    report_value(status, KV_VC_MSG_SCREEN_SIZE, screen_size);
  }
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE && screen_size > 179.0) {
    report_value(status, KI_VIEW_MSG_BAD_DIMENSION, screen_size);
    screen_size = 179.0;
  }
  if (KI_FAILED(status)) return status;
  double normal[3], side[3];
  if (vpn) kv_vc::copy3(normal, vpn);
  else kv_vc::set3(normal, to[0] - from[0], to[1] - from[1], to[2] - from[2]);
  // The side vector points to increasing image x, as evaluation's screen x
  // direction does: normal x up (the other order would mirror the image).
  if (vpr) kv_vc::copy3(side, vpr);
  else kv_vc::cross(side, normal, up);
  kv_vc_set_type(c, v, KI_VIEW_TYPE_GENERAL);
  KvViewGeneral &g = v->arguments.general;
  kv_vc::copy3(g.from, from);
  kv_vc::copy3(g.to, to);
  kv_vc::copy3(g.up, up);
  kv_vc::copy3(g.vpn, normal);
  kv_vc::copy3(g.vpr, side);
  g.projection = projection;
  g.screen_size = screen_size;
  return status;
}

extern "C" KtStatus KiViewGetGeneral(KtView view, KtDoublePoint from, KtDoublePoint to, KtDoubleVector up,
                                     KtEnum *projection, KtDouble *screen_size, KtDoubleVector vpn,
                                     KtDoubleVector vpr) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  if (v->arguments.type == KI_VIEW_TYPE_GENERAL) {
    const KvViewGeneral &g = v->arguments.general;
    if (from) kv_vc::copy3(from, g.from);
    if (to) kv_vc::copy3(to, g.to);
    if (up) kv_vc::copy3(up, g.up);
    if (vpn) kv_vc::copy3(vpn, g.vpn);
    if (vpr) kv_vc::copy3(vpr, g.vpr);
    if (projection) *projection = g.projection;
    if (screen_size) *screen_size = g.screen_size;
    return KI_STATUS_OK;
  }
  KtStatus status = evaluated(c, v);
  if (KI_FAILED(status)) return status;
  const _view_eval &e = *v->eval;
  if (from) kv_vc::copy3(from, e.eye);
  if (to) kv_vc::copy3(to, e.target);
  if (up) kv_vc::copy3(up, e.up);
  if (vpn) kv_vc::copy3(vpn, e.vpn);
  if (vpr) kv_vc::copy3(vpr, e.screen_x);
  if (projection) *projection = e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  if (screen_size) *screen_size = e.screen_size;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewSetMatrices(KtView view, const KtMatrix world_to_screen,
                                      const KtMatrix screen_to_world) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v || (!world_to_screen && !screen_to_world)) return KI_STATUS_BAD_ARGUMENT;
  KtMatrix forward, inverse;
  if (world_to_screen && !screen_to_world) {
    if (KtStatus s = check_matrix(world_to_screen)) return s;
    KiMatrixAssign(forward, world_to_screen);
    KiMatrixInverse(forward, KiMatrixDeterminant(forward), inverse);
  } else {
    if (KtStatus s = check_matrix(screen_to_world)) return s;
    KiMatrixAssign(inverse, screen_to_world);
    if (world_to_screen) KiMatrixAssign(forward, world_to_screen);
    else KiMatrixInverse(inverse, KiMatrixDeterminant(inverse), forward);
  }
  kv_vc_set_type(c, v, KI_VIEW_TYPE_MATRIX);
  KiMatrixAssign(v->arguments.matrix.world_to_screen, forward);
  KiMatrixAssign(v->arguments.matrix.screen_to_world, inverse);
  return KI_STATUS_OK;
}

extern "C" KtStatus KiViewGetMatrices(KtView view, KtMatrix world_to_screen, KtMatrix screen_to_world) noexcept {
  _view_context *c = kv_vc_context();
  _view_config *v = kv_vc_resolve(c, view);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  const double *forward, *inverse;
  if (v->arguments.type == KI_VIEW_TYPE_MATRIX) {
    forward = v->arguments.matrix.world_to_screen;
    inverse = v->arguments.matrix.screen_to_world;
  } else {
    KtStatus status = evaluated(c, v);
    if (KI_FAILED(status)) return status;
    forward = v->matrices->world_to_screen;
    inverse = v->matrices->screen_to_world;
  }
  if (world_to_screen) KiMatrixAssign(world_to_screen, forward);
  if (screen_to_world) KiMatrixAssign(screen_to_world, inverse);
  return KI_STATUS_OK;
}
