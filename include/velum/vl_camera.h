// C++ only. A camera: a view-config entity holding the view a session view
// looks through. Pinhole operations take and give "orthographic", the
// OpenGL viewing-volume operations "perspective" (opposite senses, kept).
#ifndef VELUM_VL_CAMERA_H
#define VELUM_VL_CAMERA_H

#include "velum/vl_base.h"

namespace velum {

class VL_API Camera : public Entity {
 public:
  explicit Camera(_KtEntity *entity) noexcept : Entity(entity) {}
  ~Camera() override;
  // Slots 5-12. Points and vectors are three floats, matrices 4x4 doubles.
  virtual KtStatus SetPinhole(float *from, float *to, float *up, int orthographic, double viewDimension) = 0;
  virtual KtStatus Orbit(double yaw, double pitch) = 0;
  virtual KtStatus GetPinhole(float *from, float *to, float *up, int *orthographic, double *viewDimension) = 0;
  virtual KtStatus SetOpenGLMatrices(double (*model)[4][4], double (*projection)[4][4]) = 0;
  virtual KtStatus SetOrthographic(int orthographic) = 0;
  virtual KtStatus GetOpenGLMatrices(double (*model)[4][4], double (*projection)[4][4]) = 0;
  virtual KtStatus SetOpenGLViewingVolume(int perspective, double left, double right, double bottom, double top,
                                          double nearDistance, double farDistance) = 0;
  virtual KtStatus GetOpenGLViewingVolume(int *perspective, double *left, double *right, double *bottom,
                                          double *top, double *nearDistance, double *farDistance) = 0;
  // A copy of the entity (named by the engine) in a new camera the caller owns; null without an entity.
  Camera *CopyCamera() noexcept;
};

class VL_API ViewImpl : public Camera {
 public:
  using Camera::Camera;
  ~ViewImpl() override;
  KtStatus SetPinhole(float *from, float *to, float *up, int orthographic, double viewDimension) override;
  KtStatus Orbit(double yaw, double pitch) override;
  KtStatus GetPinhole(float *from, float *to, float *up, int *orthographic, double *viewDimension) override;
  KtStatus SetOpenGLMatrices(double (*model)[4][4], double (*projection)[4][4]) override;
  KtStatus SetOrthographic(int orthographic) override;
  KtStatus GetOpenGLMatrices(double (*model)[4][4], double (*projection)[4][4]) override;
  KtStatus SetOpenGLViewingVolume(int perspective, double left, double right, double bottom, double top,
                                  double nearDistance, double farDistance) override;
  KtStatus GetOpenGLViewingVolume(int *perspective, double *left, double *right, double *bottom, double *top,
                                  double *nearDistance, double *farDistance) override;
};

}  // namespace velum

#endif
