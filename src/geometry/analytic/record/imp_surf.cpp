/*
** The common part of the analytic records: the orthonormal frame built
** from the axis, the re-aiming of the u axis, the legacy object-stream
** form and the debug report. Records being built, read or written belong
** to the calling thread; nothing here locks.
*/
#include <cmath>

#include "geometry/analytic/analytic_private.h"
#include "ki/diagnostics.h"
#include "ki/surfaces.h"

namespace {

// Object types of the legacy stream.
constexpr KtNat32 kNat32Object = 2;
constexpr KtNat32 kDoubleVectorObject = 14;
constexpr KtNat32 kDoublePointObject = 15;

void cross(const KtDouble a[3], const KtDouble b[3], KtDouble out[3]) noexcept {
  const KtDouble x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x;
  out[1] = y;
  out[2] = z;
}
KtDouble dot(const KtDouble a[3], const KtDouble b[3]) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool known_type(KtNat8 type) noexcept {
  return (type >= KI_IMP_SURF_CYLINDER && type <= KI_IMP_SURF_PARABOLOID) || type == KI_IMP_SURF_HELIX;
}

void vector_report(KtInt32 number, const char *label, const KtDouble *v, int n) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, number, KI_MODULE_IMPLICIT);
  KiDiagnosticString(label);
  for (int i = 0; i < n; ++i) KiDiagnosticDouble(v[i]);
  KiDiagnosticEnd();
}

}  // namespace

// (u_axis, v_axis, w') is right-handed, w' the axis the frame was built
// from: w, or -w when the flipped flag says w was negated after.
KtInt32 set_u_axis(KtImpSurf *r, const KtDouble d[3]) noexcept {
  const KtDouble sign = (r->flags & KI_IMP_SURF_FLIPPED_AXIS) ? -1.0 : 1.0;
  const KtDouble w[3] = {sign * r->w_axis[0], sign * r->w_axis[1], sign * r->w_axis[2]};
  KtDouble v[3];
  cross(w, d, v);
  const KtDouble length = std::sqrt(dot(v, v));
  if (!(length >= kKvImZero)) return 0;
  for (KtDouble &x : v) x /= length;
  for (int i = 0; i < 3; ++i) r->v_axis[i] = v[i];
  cross(v, w, r->u_axis);
  return 1;
}

KtInt32 KvGenerateImpSurfAxes(KtImpSurf *r) noexcept {
  if (!r) return 0;
  const KtDouble *w = r->w_axis;
  KtDouble d[3];
  if (std::fabs(w[2]) >= kKvImZero) {
    d[0] = w[2], d[1] = 0, d[2] = -w[0];
  } else if (std::fabs(w[1]) >= kKvImZero) {
    d[0] = 0, d[1] = -w[2], d[2] = w[1];
  } else {
    d[0] = -w[1], d[1] = w[0], d[2] = 0;
  }
  return set_u_axis(r, d);
}

KtInt32 KvDefineImpSurfUAxis(KtImpSurf *r, const KtDouble point[3], KtInt32 reverse) noexcept {
  if (!r || !point) return 0;
  KtDouble d[3];
  for (int i = 0; i < 3; ++i) d[i] = reverse ? r->origin[i] - point[i] : point[i] - r->origin[i];
  if (!(std::sqrt(dot(d, d)) >= kKvImZero)) return 0;
  return set_u_axis(r, d);
}

KtStatus KvWriteImpSurf(const KtImpSurf *r, void *stream) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtImpSurf copy = *r;  // the stream wants writable objects
  KtNat32 word = KtNat32(r->flags) | KtNat32(r->type) << 8;
  KtStatus s = KiSurfaceWriteObject(kDoublePointObject, copy.origin, stream);
  s |= KiSurfaceWriteObject(kDoubleVectorObject, copy.u_axis, stream);
  s |= KiSurfaceWriteObject(kDoubleVectorObject, copy.v_axis, stream);
  return s | KiSurfaceWriteObject(kNat32Object, &word, stream);
}

// Read into locals and committed only when whole and sound: a stream is
// untrusted input, and every evaluation relies on a unit, orthogonal frame.
KtStatus KvReadImpSurf(KtImpSurf *r, void *stream) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtImpSurf in{};
  KtNat32 word = 0;
  KtStatus s = KiSurfaceReadObject(kDoublePointObject, in.origin, stream);
  s |= KiSurfaceReadObject(kDoubleVectorObject, in.u_axis, stream);
  s |= KiSurfaceReadObject(kDoubleVectorObject, in.v_axis, stream);
  s |= KiSurfaceReadObject(kNat32Object, &word, stream);
  if (KI_FAILED(s)) return s;
  in.flags = KtNat8(word & 0xFFu);
  in.type = KtNat8(word >> 8 & 0xFFu);
  if (word >> 16 || !kv_im_frame_sound(in)) return s | KI_STATUS_FAIL;
  kv_im_rebuild_w(in);
  *r = in;
  return s;
}

// What a reader does not take from the file: w is u × v, one holder.
void kv_im_rebuild_w(KtImpSurf &r) noexcept {
  cross(r.u_axis, r.v_axis, r.w_axis);
  r.reference_count = 1;
}

bool kv_im_frame_sound(const KtImpSurf &r) noexcept {
  for (int i = 0; i < 3; ++i)
    if (!std::isfinite(r.origin[i]) || !std::isfinite(r.u_axis[i]) || !std::isfinite(r.v_axis[i])) return false;
  // XML files of earlier writers keep six decimals: a unit vector comes back up to ~2e-6 off.
  constexpr KtDouble tol = kKvImReadTolerance;
  return std::fabs(dot(r.u_axis, r.u_axis) - 1) <= tol && std::fabs(dot(r.v_axis, r.v_axis) - 1) <= tol &&
         std::fabs(dot(r.u_axis, r.v_axis)) <= tol && known_type(r.type);
}

KtStatus KvDebugImpSurf(const char *name, const KtImpSurf *r) noexcept {
  if (!r) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvImMsgSurf, KI_MODULE_IMPLICIT);
  KiDiagnosticString(name ? name : "");
  KiDiagnosticGenericPtr(r);
  KiDiagnosticInt32(r->type);
  KiDiagnosticInt32(r->flags);
  KiDiagnosticInt32(KtInt32(kv_im_count(const_cast<KtNat32 &>(r->reference_count)).load()));
  KiDiagnosticEnd();
  vector_report(kKvImMsgVector, "Ref", r->origin, 3);
  vector_report(kKvImMsgVector, "U-Axis", r->u_axis, 3);
  vector_report(kKvImMsgVector, "V-Axis", r->v_axis, 3);
  vector_report(kKvImMsgVector, "W-Axis", r->w_axis, 3);
  return KI_STATUS_OK;
}

KtStatus KvDebugImpCurve(const char *name, const KtImpCurve *c) noexcept {
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KiDiagnosticBegin(KI_STATUS_DEBUG, kKvImMsgCurve, KI_MODULE_IMPLICIT);
  KiDiagnosticString(name ? name : "");
  KiDiagnosticGenericPtr(c);
  KiDiagnosticInt32(c->curve_type);
  KiDiagnosticInt32(KtInt32(kv_im_count(const_cast<KtNat32 &>(c->reference_count)).load()));
  KiDiagnosticEnd();
  vector_report(kKvImMsgCurveVector, "Ref", c->centre, 2);
  vector_report(kKvImMsgCurveVector, "U-Axis", c->u_axis, 2);
  vector_report(kKvImMsgCurveVector, "V-Axis", c->v_axis, 2);
  return KI_STATUS_OK;
}
