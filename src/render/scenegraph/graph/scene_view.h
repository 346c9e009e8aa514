// C++ only: the view of a real-time frame.
//
// RcView turns an eye, a target, an up vector and projection settings into
// the world-view, projection and combined matrices (row vectors, depth in
// [0, 1], camera looking along -z) and the frustum the traversals cull
// with. Self-contained.
#ifndef VELUM_RENDER_SCENEGRAPH_GRAPH_SCENE_VIEW_H
#define VELUM_RENDER_SCENEGRAPH_GRAPH_SCENE_VIEW_H

#include <cstdint>

#include "render/scenegraph/graph/scene_math.h"
#include "render/scenegraph/graph/scene_object.h"

// Keeps the camera settings together with the matrices and frustum derived from them, so the
// getters return stored results without computing anything. The constructor, SetViewData, Fit and
// Jitter leave all derived members in step with the settings.
class RcView : public RcObject {
 public:
  enum ProjectionType : int32_t { kPerspective = 0, kOrthographic = 1 };

  RcView(int32_t width, int32_t height);

  void SetViewData(const double *eye, const double *target, const double *up, double fov, double nearHint);
  void SetViewData(const float *eye, const float *target, const float *up, float fov, float nearHint);
  void SetViewData(const double *eye, const double *target, const double *up, double fov, double nearHint,
                   int32_t width, int32_t height, double farPlane, double nearPlane, ProjectionType type);
  void GetViewData(double *eye, double *target, double *up, double *fov) const;

  void GenerateMatrices();
  // The single steps below replace just their own matrix. Run GenerateMatrices afterwards to bring
  // the product, its inverse and the frustum into line.
  void GenerateWorldViewMatrix();
  void GenerateProjectionMatrix();
  void GeneratePerspectiveProjectionMatrix();
  void GenerateOrthographicProjectionMatrix();
  void GenerateWorldViewProjectionMatrix();
  bool Fit(const float *min, const float *max);
  void Jitter(float dx, float dy);

  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  double GetNearHint() const { return m_nearHint; }
  double GetFar() const { return m_far; }
  double GetNear() const { return m_near; }
  ProjectionType GetProjectionType() const { return m_projection; }
  // The references returned here point into the view, so their contents change with the next
  // rebuild.
  const RcMatrix &GetWorldView() const { return m_worldView; }
  const RcMatrix &GetProjection() const { return m_proj; }
  const RcMatrix &GetWorldViewProjection() const { return m_wvp; }
  const RcMatrix &GetInverseWorldViewProjection() const { return m_inverseWvp; }
  const RcFrustrum &GetFrustrum() const { return m_frustrum; }

 private:
  void FinishMatrices();

  int32_t m_width, m_height;
  // These defaults are in place before the constructor body runs, so a new view already has usable
  // matrices.
  double m_eye[3] = {10, 10, 10};
  double m_target[3] = {0, 0, 0};
  double m_up[3] = {0, 1, 0};
  double m_nearHint = 0.1;
  // Degrees for a perspective view, visible height in world units for an orthographic one.
  double m_fov = 45;
  double m_far = 10000;
  double m_near = static_cast<double>(0.001f);
  ProjectionType m_projection = kPerspective;
  RcMatrix m_worldView;
  RcMatrix m_proj;
  RcMatrix m_wvp;
  RcMatrix m_inverseWvp;
  RcFrustrum m_frustrum;
};

#endif
