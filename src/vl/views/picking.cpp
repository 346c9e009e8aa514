/*
** A session view's picking and mouse navigation: what lies under a window
** position (the view's pick action, then its selection and intersection
** variables), where a ray first meets the session's primitives, the
** mouse steps handed to the engine's navigation, the rotation point,
** fitting the view to the model (then a copy of the fitted camera, its eye
** moved closer, becomes the view's camera) and the model-size hint from an
** 8 x 8 grid of rays. Ray casts go through the geometry-selection module's
** current primitive list, which DistToFirstPrim leaves at the session's
** and the hint puts back. Driven from one thread at a time.
*/
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/entity.h"
#include "ki/entity_core.h"
#include "ki/geometry.h"
#include "ki/select.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_session_ids.h"
#include "ki/sesman_session_view_ids.h"
#include "ki/view.h"
#include "ki/view_ids.h"
#include "system/kit/cells.h"
#include "velum/vl_camera.h"
#include "velum/vl_controller.h"
#include "velum/vl_export.h"
#include "velum/vl_session.h"

namespace velum {

namespace {

constexpr KtNat32 kMaterialType = 3;  // a primitive's material entity
constexpr float kCloser = 0.15f;      // a fitted eye moves this share of the way to the target
constexpr int kGrid = 8;              // hint rays a side, at (i + 1) / 10 of the image
constexpr int kGridStep = 10;
constexpr unsigned kFewHits = 10;     // at most this many: the model's own box decides
constexpr float kEmptyBox = 1000000.0f;
enum : unsigned { kMouseUp = 0, kMouseDown = 3, kMouseMove = 5 };

_KtEntity *SessionEntity(Session *session) noexcept { return session ? session->GetEntity() : nullptr; }

KtStatus ReadPointer(_KtEntity *entity, KtNat32 variable, void **out) noexcept {
  KtData cell{};
  const KtStatus status = entity ? KiEntityGetVariable(entity, variable, &cell) : VL_INVALID;
  *out = status == VL_OK ? cell.value.ptr : nullptr;
  return status;
}

KtStatus ReadBounds(_KtEntity *session, KtBounds *bounds) noexcept {
  KtData cell{};
  const KtStatus status = session ? KiEntityGetVariable(session, KI_SESSION_VAR_MODEL_BOUNDS, &cell) : VL_INVALID;
  if (status == VL_OK) std::memcpy(bounds->v, cell.value.bytes, sizeof bounds->v);
  return status;
}

// Whether every node of the ring holds a primitive (setting a list refuses
// one with a hole, which may have been made in place since it was set).
bool Whole(KtPrimRef list) noexcept {
  for (KtPrimRef n = list;;) {
    if (!n->primitive) return false;
    n = n->next;
    if (!n) return false;
    if (n == list) return true;
  }
}

// The session's primitives made the current list; VL_INVALID without them.
// A list already current is not set again (setting it sends a change
// notice through every list observer) unless `always`.
KtStatus UseSessionPrimitives(_KtEntity *session, bool always = true) noexcept {
  void *list = nullptr;
  const KtStatus status = ReadPointer(session, KI_SESSION_VAR_PRIMITIVES, &list);
  if (status != VL_OK) return status;
  const auto ring = static_cast<KtPrimRef>(list);
  if (!always && ring && KiPrimitiveListGet() == ring && Whole(ring)) return VL_OK;
  return KiPrimitiveListSet(ring);
}

// The first hit's field of the given kind; false on a miss.
bool FirstHit(const KtDouble origin[3], const KtDouble direction[3], KtNat32 kind, KtData *value) noexcept {
  _gref *hits = nullptr;
  if (KI_FAILED(KiIntersectionPickRay(origin, direction, nullptr, &hits)) || !hits) {
    if (hits) KiIntersectionReferenceDestroy(hits, 1);
    return false;
  }
  const KtStatus status = KiIntersectionGetData(static_cast<KtIntersection *>(hits->item), kind, value);
  KiIntersectionReferenceDestroy(hits, 1);
  return status == VL_OK;
}

}  // namespace

// ---- picking ----

int SessionViewImpl::Pick(int x, int y, unsigned *status) noexcept {
  if (!mEntity) {
    if (status) *status = VL_INVALID;
    return 0;
  }
  const KtStatus picked = KiEntityAction(mEntity, KI_SESSION_VIEW_ACTION_PICK, x, y, 0u);
  int hit = 0;
  if (picked == VL_OK) {
    void *record = nullptr;
    ReadPointer(mEntity, KI_SESSION_VIEW_VAR_SELECTION, &record);
    KtPrim prim = record ? static_cast<KtPrimRef>(record)->primitive : nullptr;
    Material *material = nullptr;
    if (prim) {
      hit = 1;
      if (mSession) material = mSession->FindMaterial(KiPrimitiveGetEntity(prim, kMaterialType));
    }
    if (mPickInfo) mPickInfo->SetPicked(prim, material);
    // The pick selected what it hit: the selection goes again.
    KiEntityAction(mEntity, KI_SESSION_VIEW_ACTION_SET_GEOMETRY, KI_SESSION_EDIT_SELECTION, 0u,
                   static_cast<void *>(nullptr));
    if (_KtEntity *session = SessionEntity(mSession))
      KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, KI_SESSION_EDIT_SELECTION, 0u,
                     static_cast<void *>(nullptr));
  }
  if (status) *status = picked;
  return hit;
}

int SessionViewImpl::GetPickedPoint(int x, int y, double point[3], unsigned *status) noexcept {
  if (!mEntity) {
    if (status) *status = VL_INVALID;
    return 0;
  }
  KtStatus s = KiEntityAction(mEntity, KI_SESSION_VIEW_ACTION_PICK, x, y, KI_SESSION_VIEW_PICK_POINT);
  void *record = nullptr;
  s |= ReadPointer(mEntity, KI_SESSION_VIEW_VAR_INTERSECTION, &record);
  int written = 0;
  KtData cell{};
  if (s == VL_OK && record && point &&
      KiIntersectionGetData(static_cast<KtIntersection *>(record), KI_INTERSECTION_POINT_DOUBLE, &cell) == VL_OK) {
    std::memcpy(point, cell.value.bytes, 3 * sizeof(double));
    written = 1;
  }
  if (status) *status = s;
  return written;
}

float SessionViewImpl::DistToFirstPrim(float from[3], float dir[3]) noexcept {
  if (!from || !dir || UseSessionPrimitives(SessionEntity(mSession), false) != VL_OK) return -1.0f;
  const KtDouble o[3] = {from[0], from[1], from[2]}, d[3] = {dir[0], dir[1], dir[2]};
  KtDouble t = -1;  // the distance alone: no hit records made
  return KvIntersectionPickDistance(o, d, &t) == VL_OK && t >= 0 ? KtFloat(t) : -1.0f;
}

// ---- mouse navigation ----

KtStatus SessionViewImpl::ModelCentre(float centre[3]) noexcept {
  KtBounds b;
  const KtStatus status = ReadBounds(SessionEntity(mSession), &b);
  if (status == VL_OK)
    for (int i = 0; i < 3; ++i) centre[i] = 0.5f * (b.v[2 * i] + b.v[2 * i + 1]);
  return status;
}

KtStatus SessionViewImpl::MouseStep(int x, int y, unsigned phase) noexcept {
  if (!mEntity) return VL_INVALID;
  const KtStatus status = KiEntityAction(mEntity, KI_SESSION_VIEW_ACTION_MOUSE_EVENT, x, y, phase);
  if (phase != kMouseUp) mLastMouse[0] = x, mLastMouse[1] = y;
  return status;
}

KtStatus SessionViewImpl::MouseDown(int x, int y) noexcept {
  if (!mEntity) return VL_INVALID;
  if (!mRotationPointSet) {
    mRotationPointSet = 1;
    ModelCentre(mRotationPoint);  // a model without bounds keeps the point it had
  }
  return MouseStep(x, y, kMouseDown);
}

KtStatus SessionViewImpl::MouseMove(int x, int y) noexcept { return MouseStep(x, y, kMouseMove); }

KtStatus SessionViewImpl::MouseUp(int x, int y) noexcept { return MouseStep(x, y, kMouseUp); }

KtStatus SessionViewImpl::SetRotatePoint(float pt[3], int centreModel) noexcept {
  if (!mEntity) return VL_INVALID;
  if (centreModel) {
    mRotationPointSet = 1;
    ModelCentre(mRotationPoint);
  } else if (pt) {
    std::copy(pt, pt + 3, mRotationPoint);
  }
  return VL_OK;
}

// ---- fitting and the model-size hint ----

KtStatus SessionViewImpl::FitView(int includeScenery, float fov, int clamp) noexcept {
  if (!mEntity) return VL_INVALID;
  KtData cell = kv_cell_boolean(clamp ? 1 : 0);
  KiControlSet(KI_CONTROL_VIEW_CAMERA_FIT, &cell);
  cell = kv_cell_double(fov);
  KtStatus status = KiControlSet(KI_CONTROL_VIEW_CAMERA_ANGLE, &cell);
  if (includeScenery) {  // the view fits itself to all it shows, scenery too, at its next render
    KtData flags = kv_cell_word(KI_TYPE_BITFIELD, KI_ENTITY_ADD_FLAGS | KI_SESSION_VIEW_AUTO_FIT_VIEW);
    return status | KiEntitySetVariable(mEntity, KI_SESSION_VIEW_VAR_FLAGS, &flags);
  }
  void *view = nullptr;
  status |= ReadPointer(mEntity, KI_SESSION_VIEW_VAR_VIEW, &view);
  KtBounds bounds;
  const KtStatus read = ReadBounds(SessionEntity(mSession), &bounds);
  status |= read == VL_OK ? KiViewFit(static_cast<KtView>(view), &bounds) : read;
  return status | _MoveFittedCamera();
}

KtStatus SessionViewImpl::_MoveFittedCamera() noexcept {
  Camera *camera = GetCamera();
  float from[3], to[3], up[3];
  int orthographic = 0;
  double size = 0;
  if (!camera || camera->GetPinhole(from, to, up, &orthographic, &size) != VL_OK) {
    delete camera;
    return VL_OK;  // no camera to move: the fit stands alone
  }
  for (int a = 0; a < 3; ++a) from[a] += (to[a] - from[a]) * kCloser;
  KtStatus status = camera->SetPinhole(from, to, up, orthographic, size);
  const KtStatus added = AddCamera(camera);
  if (mCamera != camera) delete camera;  // refused: still ours
  return status | added;
}

KtStatus SessionViewImpl::_AutoCalcModelHint() noexcept {
  Controller *controller = GetController();
  if (!controller) return VL_FAIL;
  float size = 0;
  if (_ModelHintSize(&size) == VL_OK) controller->SetModelHint(Controller::kHint1, size, 0, 0);
  return VL_OK;
}

KtStatus SessionViewImpl::_ModelHintSize(float *size) noexcept {
  _KtEntity *session = SessionEntity(mSession);
  if (!mEntity || !session || !size) return VL_INVALID;
  KtData w{}, h{};
  void *view = nullptr;
  KtBounds model;
  KtStatus status = KiEntityGetVariable(mEntity, KI_SESSION_VIEW_VAR_WIDTH, &w) |
                    KiEntityGetVariable(mEntity, KI_SESSION_VIEW_VAR_HEIGHT, &h) |
                    ReadPointer(mEntity, KI_SESSION_VIEW_VAR_VIEW, &view) | ReadBounds(session, &model);
  if (status != VL_OK || !view) return status | VL_INVALID;
  const KtPrimRef savedList = KiPrimitiveListGet();
  const KtView savedView = KiViewGet();
  status = UseSessionPrimitives(session);
  float box[6];
  for (int a = 0; a < 3; ++a) box[2 * a] = kEmptyBox, box[2 * a + 1] = -kEmptyBox;
  unsigned hits = 0;
  const KtInt32 dx = KtInt32(w.value.n32 / kGridStep), dy = KtInt32(h.value.n32 / kGridStep);
  for (int i = 0; i < kGrid && status == VL_OK; ++i)
    for (int j = 0; j < kGrid; ++j) {
      KiViewSet(static_cast<KtView>(view));
      const KtInt32 pixel[2] = {(i + 1) * dx, (j + 1) * dy};
      KtPoint origin;
      KtVector direction;
      if (KI_FAILED(KiViewProjectImageToWorld(pixel, origin, direction))) continue;
      const KtDouble o[3] = {origin[0], origin[1], origin[2]}, d[3] = {direction[0], direction[1], direction[2]};
      KtData p{};
      if (!FirstHit(o, d, KI_INTERSECTION_POINT, &p)) continue;
      ++hits;
      for (int a = 0; a < 3; ++a)
        box[2 * a] = std::min(box[2 * a], p.value.f[a]), box[2 * a + 1] = std::max(box[2 * a + 1], p.value.f[a]);
    }
  KtPoint from, to;
  KtVector up;
  KtEnum projection = 0;
  KtDouble dimension = 0;
  status |= KiViewGetPinhole(static_cast<KtView>(view), from, to, up, &projection, &dimension);
  KiViewSet(savedView);
  KiPrimitiveListSet(savedList);
  if (status != VL_OK) return status;
  float along[3];
  for (int a = 0; a < 3; ++a) along[a] = std::fabs(to[a] - from[a]);  // normalising keeps the largest
  const float *b = hits > kFewHits ? box : model.v;
  const float ex = b[1] - b[0], ey = b[3] - b[2], ez = b[5] - b[4];
  if (hits <= kFewHits) *size = std::max({ex, ey, ez});
  else if (along[0] > along[1] && along[0] > along[2]) *size = std::max(ey, ez);
  else if (along[1] > along[2] && along[1] > along[0]) *size = std::max(ez, ex);
  else *size = std::max(ey, ex);
  return VL_OK;
}

}  // namespace velum
