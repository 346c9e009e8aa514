/*
** Session-layer cameras and snapshot camera nodes: the pinhole both ways
** (the angle a double on the session side, a float in the node), the
** in-between camera of an animation, and the view's camera stored in a
** snapshot.
*/
#include "snapshot_driver/vl_driver.h"
#include "tessera/snapshot.h"
#include "velum/vl_camera.h"
#include "velum/vl_session.h"

namespace tessera {

namespace {

struct Pinhole {
  float from[3] = {}, to[3] = {}, up[3] = {};
  int orthographic = 0;
  double angle = 0;
};

Pinhole Read(velum::Camera *camera) {
  Pinhole p;
  camera->GetPinhole(p.from, p.to, p.up, &p.orthographic, &p.angle);
  return p;
}

}  // namespace

void TesseraDriver::SetCameraToNode(Camera *node, velum::Camera *camera) {
  if (!camera || !node) return;
  Pinhole p = Read(camera);
  node->SetPinhole(p.from, p.to, p.up, p.orthographic, static_cast<float>(p.angle));
}

void TesseraDriver::SetNodeToCamera(Camera *node, velum::Camera *camera) {
  if (!camera) return;
  Pinhole p;
  float angle = 0;
  if (node) node->GetPinhole(p.from, p.to, p.up, &p.orthographic, &angle);
  camera->SetPinhole(p.from, p.to, p.up, p.orthographic, static_cast<double>(angle));
}

int TesseraDriver::GetAnimatedCamera(velum::Camera *from, velum::Camera *to, float t, velum::Camera *result) {
  if (!from || !to || !result) return VL_INVALID;
  const Pinhole a = Read(from), b = Read(to);
  Pinhole r;
  for (int i = 0; i < 3; ++i) {
    r.from[i] = a.from[i] + (b.from[i] - a.from[i]) * t;
    r.to[i] = a.to[i] + (b.to[i] - a.to[i]) * t;
    r.up[i] = a.up[i] + (b.up[i] - a.up[i]) * t;  // not renormalised
  }
  r.angle = a.angle + t * (b.angle - a.angle);
  r.orthographic = b.orthographic;
  return static_cast<int>(result->SetPinhole(r.from, r.to, r.up, r.orthographic, r.angle));
}

void TesseraDriver::StoreCameraInSnapShot(velum::SessionView *view, SnapShot *snapshot) {
  if (!view || !snapshot) return;
  Camera *node = snapshot->CreateCamera();
  velum::Camera *camera = view->GetCamera();
  SetCameraToNode(node, camera);
  double nearClip = 0, farClip = 0;
  view->GetClipping(&nearClip, &farClip);
  node->SetClipping(static_cast<float>(nearClip), static_cast<float>(farClip));
  delete camera;
  snapshot->AddCamera(node);  // keeps a copy
  delete node;
}

}  // namespace tessera
