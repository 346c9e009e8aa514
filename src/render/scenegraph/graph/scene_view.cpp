// The view of a real-time frame: look-at and projection matrices for row
// vectors (depth in [0, 1]), their product, its inverse and the frustum.
#include "render/scenegraph/graph/scene_view.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Turns camera settings into the matrices and frustum of a frame. The setters store their values
// and then rebuild everything: world-view and projection first, then their product, and from the
// product its inverse and the frustum. Fit takes the same path with a camera derived from a box,
// while Jitter slips a sub-pixel shift in between the projection and the product. Vectors are
// worked out in double and narrowed to float when stored in a matrix.
void Normalise(double *v) {
  double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l == 0) return;  // a degenerate view keeps its zero axis
  for (int i = 0; i < 3; ++i) v[i] /= l;
}

void Cross(const double *a, const double *b, double *out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double Dot(const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

RcView::RcView(int32_t width, int32_t height) : m_width(width), m_height(height) { GenerateMatrices(); }

void RcView::SetViewData(const double *eye, const double *target, const double *up, double fov, double nearHint) {
  std::copy(eye, eye + 3, m_eye);
  std::copy(target, target + 3, m_target);
  std::copy(up, up + 3, m_up);
  m_fov = fov;
  m_nearHint = nearHint;
  GenerateMatrices();
}

void RcView::SetViewData(const float *eye, const float *target, const float *up, float fov, float nearHint) {
  double e[3], t[3], u[3];
  std::copy(eye, eye + 3, e);
  std::copy(target, target + 3, t);
  std::copy(up, up + 3, u);
  SetViewData(e, t, u, fov, nearHint);
}

void RcView::SetViewData(const double *eye, const double *target, const double *up, double fov, double nearHint,
                         int32_t width, int32_t height, double farPlane, double nearPlane, ProjectionType type) {
  // These fields must be set before the call below, which already rebuilds the matrices from them.
  // The projection uses m_near; nearHint is only stored.
  m_width = width;
  m_height = height;
  m_far = farPlane;
  m_near = nearPlane;
  m_projection = type;
  SetViewData(eye, target, up, fov, nearHint);
}

void RcView::GetViewData(double *eye, double *target, double *up, double *fov) const {
  // A null pointer means the caller does not want that value.
  if (eye) std::copy(m_eye, m_eye + 3, eye);
  if (target) std::copy(m_target, m_target + 3, target);
  if (up) std::copy(m_up, m_up + 3, up);
  if (fov) *fov = m_fov;
}

void RcView::GenerateMatrices() {
  GenerateWorldViewMatrix();
  GenerateProjectionMatrix();
  FinishMatrices();
}

// The product has to come first, as both the inverse and the frustum are taken from it. A singular
// product yields an identity inverse.
void RcView::FinishMatrices() {
  GenerateWorldViewProjectionMatrix();
  m_inverseWvp = m_wvp.Inverse();
  m_frustrum.ConstructFrom(m_wvp);
}

void RcView::GenerateWorldViewMatrix() {
  // Points from the target back to the eye, which makes the camera look along -z.
  double z[3] = {m_eye[0] - m_target[0], m_eye[1] - m_target[1], m_eye[2] - m_target[2]};
  Normalise(z);
  double x[3], y[3];
  // Gives a right-handed frame: for z = (0, 0, 1) and up = (0, 1, 0), x is (1, 0, 0) and y is (0,
  // 1, 0). An up vector parallel to z leaves x and y zero.
  Cross(m_up, z, x);
  Normalise(x);
  Cross(z, x, y);
  Normalise(y);
  m_worldView.Identity();
  for (int i = 0; i < 3; ++i) {
    m_worldView.At(i, 0) = static_cast<float>(x[i]);
    m_worldView.At(i, 1) = static_cast<float>(y[i]);
    m_worldView.At(i, 2) = static_cast<float>(z[i]);
  }
  // Moves the eye to the origin. With the eye at (0, 0, 5) looking at the origin, the target ends
  // up at z = -5.
  m_worldView.At(3, 0) = static_cast<float>(-Dot(x, m_eye));
  m_worldView.At(3, 1) = static_cast<float>(-Dot(y, m_eye));
  m_worldView.At(3, 2) = static_cast<float>(-Dot(z, m_eye));
}

void RcView::GenerateProjectionMatrix() {
  if (m_projection != kPerspective)
    GenerateOrthographicProjectionMatrix();
  else
    GeneratePerspectiveProjectionMatrix();
}

void RcView::GeneratePerspectiveProjectionMatrix() {
  // Narrows x by the image shape, so the angle is the vertical one: 800 x 400 gives k = 0.5.
  double k = m_width <= 0 ? 1.0 : double(m_height) / m_width;
  double f = 1 / std::tan(0.5 * m_fov * std::numbers::pi / 180);
  // Maps z = -near to depth 0 and z = -far to depth 1. For near 1 and far 10, q is about -1.11 and
  // the far point gives (11.1 - 1.1) / 10 = 1.
  float q = static_cast<float>(m_far / (m_near - m_far));
  if (q == -1.0f) q = -1.0000010f;  // an infinite far plane still maps to depth < 1
  m_proj.Identity();
  m_proj.At(0, 0) = static_cast<float>(k * f);
  m_proj.At(1, 1) = static_cast<float>(f);
  m_proj.At(2, 2) = q;
  // Makes w equal to -z, positive in front of the camera.
  m_proj.At(2, 3) = -1;
  m_proj.At(3, 2) = static_cast<float>(m_near * q);
  m_proj.At(3, 3) = 0;
}

void RcView::GenerateOrthographicProjectionMatrix() {
  double k = m_width <= 0 ? 1.0 : double(m_height) / m_width;
  // Here m_fov is the visible height in world units, not an angle: 10 gives s = 0.2, so y = 5
  // reaches the upper edge at 1.
  double s = 2 / m_fov;
  double g = 1 / (m_near - m_far);
  m_proj.Identity();
  m_proj.At(0, 0) = static_cast<float>(k * s);
  m_proj.At(1, 1) = static_cast<float>(s);
  m_proj.At(2, 2) = static_cast<float>(g);
  m_proj.At(2, 3) = 0;
  m_proj.At(3, 2) = static_cast<float>(m_near * g);
  m_proj.At(3, 3) = 1;
}

void RcView::GenerateWorldViewProjectionMatrix() { m_wvp = m_worldView * m_proj; }

// Aims at the centre of the box and steps back by its full size on each axis: a box from 0 to 2
// puts the target at 1, the eye at 3 and the near hint at 0.06.
bool RcView::Fit(const float *min, const float *max) {
  double sum = 0;
  for (int a = 0; a < 3; ++a) {
    double d = double(max[a]) - min[a];
    m_target[a] = (double(min[a]) + max[a]) / 2;
    m_eye[a] = m_target[a] + d;
    sum += d;
  }
  m_up[0] = 0, m_up[1] = 1, m_up[2] = 0;
  m_fov = 60;
  m_nearHint = sum / 100;
  GenerateMatrices();
  return true;
}

// Rebuilds both matrices first, so repeated calls replace the shift instead of adding up. A later
// GenerateMatrices drops it.
void RcView::Jitter(float dx, float dy) {
  GenerateWorldViewMatrix();
  GenerateProjectionMatrix();
  RcMatrix shift;
  // Clip space is 2 wide, so half a pixel of an 800-pixel image is 0.00125.
  if (m_width > 0) shift.At(3, 0) = 2 * dx / static_cast<float>(m_width);  // no image, no pixels to shift by
  if (m_height > 0) shift.At(3, 1) = 2 * dy / static_cast<float>(m_height);
  // Applied after the projection, the shift is multiplied by w and survives the divide as the same
  // offset at every depth.
  m_proj = m_proj * shift;
  FinishMatrices();
}
