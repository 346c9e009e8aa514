/*
** Stereo pairs: a left-eye and a right-eye OpenGL view derived from one
** perspective view, for parallel cameras with shifted (asymmetric)
** frusta. Each eye's model matrix moves the camera sideways by half the
** separation and its volume is shifted so that both images agree at the
** convergence distance. The new views are the caller's. Per thread.
*/
#include <cmath>

#include "ki/status.h"
#include "view/view/view_private.h"

namespace {

// A copy of the source whose camera moves by shift along eye-space x and
// whose volume moves by frustum along x.
KtStatus make_eye(KtView source, const KtMatrix model, double shift, KtEnum projection, double left, double right,
                  double bottom, double top, double near_distance, double far_distance, double frustum,
                  KtView *out) noexcept {
  KtMatrix moved, move, move_inverse;
  const double by[3] = {shift, 0, 0};
  KiMatrixCreateTranslation(move, move_inverse, by);
  KiMatrixMultiply(moved, model, move);
  KtView eye = KiViewCopy(source);
  *out = eye;
  if (!eye) return KI_STATUS_NO_MEMORY;
  KtStatus status = KiViewSetOpenGLViewingVolume(eye, projection, left + frustum, right + frustum, bottom, top,
                                                 near_distance, far_distance);
  return status | KiViewSetOpenGLMatrices(eye, moved, nullptr);
}

}  // namespace

extern "C" KtStatus KiViewCreateStereoViews(KtView view, KtDouble convergence_ratio, KtDouble separation_factor,
                                            KtView *left_view, KtView *right_view) noexcept {
  if (left_view) *left_view = nullptr;
  if (right_view) *right_view = nullptr;
  if (!(convergence_ratio >= 1e-6) || !(separation_factor >= 1e-6) || (!left_view && !right_view))
    return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KiViewEvaluate(view);
  KtPoint from, to;
  KtVector up;
  KtEnum kind = 0, projection = 0;
  KtDouble dimension = 0, left = 0, right = 0, bottom = 0, top = 0, near_distance = 0, far_distance = 0;
  status |= KiViewGetPinhole(view, from, to, up, &kind, &dimension);
  status |= KiViewGetOpenGLViewingVolume(view, &projection, &left, &right, &bottom, &top, &near_distance, &far_distance);
  KtMatrix model;
  status |= KiViewGetOpenGLMatrices(view, model, nullptr);
  const double d[3] = {double(to[0]) - from[0], double(to[1]) - from[1], double(to[2]) - from[2]};
  const double convergence = kv_vc::length(d) / convergence_ratio;
  const double half = convergence * 0.03 * separation_factor * 0.5;
  const double frustum = convergence > 0 ? half * near_distance / convergence : 0.0;
  if (projection != KI_VIEW_PROJECTION_PERSPECTIVE || !(frustum > 0) || !(half > 0)) status |= KI_STATUS_BAD_ARGUMENT;
  if (status) return status;
  if (left_view)
    status |= make_eye(view, model, half, projection, left, right, bottom, top, near_distance, far_distance, frustum,
                       left_view);
  if (right_view)
    status |= make_eye(view, model, -half, projection, left, right, bottom, top, near_distance, far_distance,
                       -frustum, right_view);
  return status;
}
