/*
** The progressive ray tracer's cameras: a perspective or parallel camera
** set up once per pass from the calling thread's view quantities (the
** progressive context's pointers into its evaluated view) and then read
** by every worker at once. A camera is set up on the thread that sets up
** the pass and never changes while strips trace.
*/
#include <cmath>

#include "render/progressive/renderer/progressive_renderer.h"
#include "ki/status.h"
#include "render/progressive/module/progressive_private.h"

namespace {

// Clipping distances along a ray that makes cosine c with the view axis.
double axis_scale(double c) noexcept { return c > 0.001 ? 1.0 / c : 1000.0; }

struct View {
  double W, H, O[3], U[3], V[3], E[3], D[3], A[3], near, far;
};

// The view quantities, or false when the view is not evaluated.
bool read_view(View &v) noexcept {
  const KtProgressiveContext *c = kv_px_context();
  if (!c || !c->x_resolution || !c->y_resolution || !c->image_plane_origin || !c->u_span || !c->v_span ||
      !c->eye_point || !c->view_direction || !c->view_axis || !c->near_distance || !c->far_distance)
    return false;
  v.W = *c->x_resolution, v.H = *c->y_resolution;
  if (v.W <= 0 || v.H <= 0) return false;
  for (int i = 0; i < 3; ++i) {
    v.O[i] = c->image_plane_origin[i], v.U[i] = c->u_span[i], v.V[i] = c->v_span[i];
    v.E[i] = c->eye_point[i], v.D[i] = c->view_direction[i], v.A[i] = c->view_axis[i];
  }
  v.near = *c->near_distance, v.far = *c->far_distance;
  return true;
}

}  // namespace

KcCamera::~KcCamera() = default;

KtStatus KcPerspectiveCamera::SetupCamera() {
  View v;
  if (!read_view(v)) return KI_STATUS_FAIL;
  for (int i = 0; i < 3; ++i) {
    m_corner[i] = static_cast<float>(v.O[i] - v.E[i]);  // rays start from the corner in single precision
    m_eye[i] = static_cast<float>(v.E[i]);
    m_column_step[i] = v.U[i] * (1.0 / v.W);
    m_row_step[i] = v.V[i] * (1.0 / v.H);
    m_axis[i] = v.A[i];
  }
  m_near = v.near, m_far = v.far;
  return KI_STATUS_OK;
}

KtStatus KcPerspectiveCamera::GenerateRay(float x, float y, KcRay &ray) const {
  double d[3];
  for (int i = 0; i < 3; ++i)
    d[i] = m_corner[i] + x * m_column_step[i] + y * m_row_step[i];
  const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  double c = 0;
  for (int i = 0; i < 3; ++i) {
    ray.origin[i] = m_eye[i];
    ray.direction[i] = static_cast<float>(length > 0 ? d[i] / length : 0.0);
    c += static_cast<double>(ray.direction[i]) * m_axis[i];
  }
  const double k = axis_scale(c);
  ray.nearDistance = k * m_near;
  if (ray.nearDistance <= 0.001) ray.nearDistance = 0.001;
  ray.farDistance = k * m_far;
  if (ray.farDistance <= ray.nearDistance) ray.farDistance = ray.nearDistance;
  return KI_STATUS_OK;
}

KtStatus KcOrthographicCamera::SetupCamera() {
  View v;
  if (!read_view(v)) return KI_STATUS_FAIL;
  const double length = std::sqrt(v.D[0] * v.D[0] + v.D[1] * v.D[1] + v.D[2] * v.D[2]);
  if (!(length > 0)) return KI_STATUS_FAIL;  // no direction to cast along
  m_near = v.near;
  m_far = v.far > v.near ? v.far : v.near;
  const double k = axis_scale(v.D[0] * v.A[0] + v.D[1] * v.A[1] + v.D[2] * v.A[2]);
  m_near *= k, m_far *= k;
  for (int i = 0; i < 3; ++i) {
    m_direction[i] = v.D[i] / length;
    m_start[i] = v.O[i] - k * v.D[i];
    m_column_step[i] = v.U[i] * (1.0 / v.W);
    m_row_step[i] = v.V[i] * (1.0 / v.H);
  }
  return KI_STATUS_OK;
}

KtStatus KcOrthographicCamera::GenerateRay(float x, float y, KcRay &ray) const {
  for (int i = 0; i < 3; ++i) {
    ray.origin[i] = static_cast<float>(m_start[i] + x * m_column_step[i] + y * m_row_step[i]);
    ray.direction[i] = static_cast<float>(m_direction[i]);
  }
  ray.farDistance = m_far, ray.nearDistance = m_near;
  return KI_STATUS_OK;
}
