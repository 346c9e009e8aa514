/*
** Cameras: the pinhole, orbit and OpenGL forms of the view held by a
** view-config entity. Reads go through the view in use (the one the engine
** evaluated from the camera's view); writes replace the camera's view,
** except a pinhole set on an existing view in use, which changes it where
** it is.
*/
#include "velum/vl_camera.h"

#include <cstdint>

#include "ki/entity.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "system/kit/cells.h"
#include "vl/internal/shader_args.h"
#include "vl/internal/shader_table_ids.h"

namespace velum {

namespace {

// The camera's view variable holds either a view or, up to this value, a
// selector of the view it follows (a session view's, the current one, ...).
constexpr uintptr_t kLastSelector = 24;

KtView ReadView(_KtEntity *entity, KtNat32 variable, KtStatus *status) noexcept {
  KtData cell{};
  *status = KiEntityGetVariable(entity, variable, &cell);
  return *status == VL_OK ? static_cast<KtView>(cell.value.ptr) : nullptr;
}

// Hands a new view to the camera; the view is the entity's once it took
// it, and destroyed here when it did not.
KtStatus WriteView(_KtEntity *entity, KtView view) noexcept {
  KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, view);
  const KtStatus status = KiEntitySetVariable(entity, KI_SESSION_VIEW_CONFIG_VAR_VIEW, &cell);
  if (status != VL_OK) {
    KtStatus read = VL_OK;
    if (ReadView(entity, KI_SESSION_VIEW_CONFIG_VAR_VIEW, &read) != view) KiViewDestroy(view);
  }
  return status;
}

// A new view made by `set`, written as the camera's view: the write's status
// ORed with the set's (`orSet`) or the write's alone.
template <class Set>
KtStatus ReplaceView(_KtEntity *entity, bool orSet, Set set) noexcept {
  KtView view = KiViewCreate();
  if (!view) return VL_FAIL;
  const KtStatus made = set(view);
  const KtStatus written = WriteView(entity, view);
  return orSet ? made | written : written;
}

}  // namespace

Camera::~Camera() = default;
ViewImpl::~ViewImpl() = default;

Camera *Camera::CopyCamera() noexcept {
  if (!mEntity) return nullptr;
  _KtEntity *copy = KiEntityCopy(mEntity, nullptr);
  if (!copy) return nullptr;
  Camera *camera = new ViewImpl(copy);
  if (!camera) KiEntityDestroy(copy);
  return camera;
}

KtStatus ViewImpl::SetPinhole(float *from, float *to, float *up, int orthographic, double viewDimension) {
  if (!mEntity) return VL_INVALID;
  const KtEnum projection = orthographic ? KI_VIEW_PROJECTION_ORTHOGRAPHIC : KI_VIEW_PROJECTION_PERSPECTIVE;
  KtStatus read = VL_OK;
  if (KtView view = ReadView(mEntity, KI_VIEW_CONFIG_VAR_VIEW_IN_USE, &read))
    return KiViewSetPinhole(view, from, to, up, projection, viewDimension);
  return ReplaceView(mEntity, false,
                     [&](KtView view) { return KiViewSetPinhole(view, from, to, up, projection, viewDimension); });
}

KtStatus ViewImpl::Orbit(double yaw, double pitch) {
  if (!mEntity) return VL_INVALID;
  KtStatus read = VL_OK;
  KtView view = ReadView(mEntity, KI_SESSION_VIEW_CONFIG_VAR_VIEW, &read);
  if (st::PointerInteger(view) > kLastSelector) {
    KiViewOrbit(view, yaw, pitch);
    // The entity's own view, written back so the view in use follows.
    KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, view);
    return KiEntitySetVariable(mEntity, KI_SESSION_VIEW_CONFIG_VAR_VIEW, &cell);
  }
  // A camera that follows another view has none of its own: it orbits from where it looks.
  KtView seen = ReadView(mEntity, KI_VIEW_CONFIG_VAR_VIEW_IN_USE, &read);
  KtView made = seen ? KiViewCopy(seen) : KiViewCreate();
  if (!made) return VL_FAIL;
  KiViewOrbit(made, yaw, pitch);
  return WriteView(mEntity, made);
}

KtStatus ViewImpl::GetPinhole(float *from, float *to, float *up, int *orthographic, double *viewDimension) {
  if (!mEntity) return VL_INVALID;
  KtStatus read = VL_OK;
  KtView view = ReadView(mEntity, KI_VIEW_CONFIG_VAR_VIEW_IN_USE, &read);
  if (read != VL_OK) return VL_INVALID;
  KtEnum projection = 0;
  KiViewGetPinhole(view, from, to, up, &projection, viewDimension);
  if (orthographic) *orthographic = projection == KI_VIEW_PROJECTION_ORTHOGRAPHIC ? 1 : 0;
  return VL_OK;
}

KtStatus ViewImpl::SetOpenGLMatrices(double (*model)[4][4], double (*projection)[4][4]) {
  if (!mEntity) return VL_INVALID;
  return ReplaceView(mEntity, false, [&](KtView view) {
    return KiViewSetOpenGLMatrices(view, model ? &(*model)[0][0] : nullptr,
                                   projection ? &(*projection)[0][0] : nullptr);
  });
}

KtStatus ViewImpl::SetOrthographic(int orthographic) {
  if (!mEntity) return VL_INVALID;
  KtData cell = kv_cell_enum(orthographic ? KI_VIEW_PROJECTION_ORTHOGRAPHIC : KI_VIEW_PROJECTION_PERSPECTIVE);
  st::Write(mEntity, st::kViewProjection, cell);  // a view shader without the argument changes nothing
  KiEntityUpdate(mEntity, static_cast<KtInt32>(0x80000000u));
  return VL_OK;
}

KtStatus ViewImpl::GetOpenGLMatrices(double (*model)[4][4], double (*projection)[4][4]) {
  if (!mEntity) return VL_INVALID;
  KtStatus read = VL_OK;
  KtView view = ReadView(mEntity, KI_VIEW_CONFIG_VAR_VIEW_IN_USE, &read);
  if (read != VL_OK || !view) return VL_INVALID;
  return KiViewGetOpenGLMatrices(view, model ? &(*model)[0][0] : nullptr, projection ? &(*projection)[0][0] : nullptr);
}

KtStatus ViewImpl::SetOpenGLViewingVolume(int perspective, double left, double right, double bottom, double top,
                                          double nearDistance, double farDistance) {
  if (!mEntity) return VL_INVALID;
  const KtEnum projection = perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  return ReplaceView(mEntity, true, [&](KtView view) {
    return KiViewSetOpenGLViewingVolume(view, projection, left, right, bottom, top, nearDistance, farDistance);
  });
}

KtStatus ViewImpl::GetOpenGLViewingVolume(int *perspective, double *left, double *right, double *bottom,
                                          double *top, double *nearDistance, double *farDistance) {
  if (!mEntity) return VL_INVALID;
  KtStatus read = VL_OK;
  KtView view = ReadView(mEntity, KI_VIEW_CONFIG_VAR_VIEW_IN_USE, &read);
  if (read != VL_OK || !view) return VL_INVALID;
  KtEnum projection = 0;
  const KtStatus status =
      KiViewGetOpenGLViewingVolume(view, &projection, left, right, bottom, top, nearDistance, farDistance);
  if (perspective) *perspective = projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 1 : 0;
  return status;
}

}  // namespace velum
