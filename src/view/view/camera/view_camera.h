// C++ only.
/*
** The camera bracket as the camera operations share it: begin takes a
** snapshot of a view into the calling thread's camera state, an operation
** edits the camera description there, end writes it back. Operation flags
** and the small vector helpers of the camera files. Included by the files
** of src/view/view/camera/ only.
*/
#ifndef VELUM_VIEW_CAMERA_H
#define VELUM_VIEW_CAMERA_H

#include "view/view/view_private.h"

// Operation flags: the operation number in bits 0-3, then these.
constexpr KtNat32 KV_CAM_GENERAL = 0x10u, KV_CAM_MATRICES = 0x20u, KV_CAM_PINHOLE = 0x40u;
constexpr KtNat32 KV_CAM_KEEP_UP = 0x100u, KV_CAM_PERPENDICULAR_UP = 0x200u, KV_CAM_FIT_FIRST = 0x1000u;
constexpr KtNat32 KV_CAM_FORMS = KV_CAM_GENERAL | KV_CAM_MATRICES | KV_CAM_PINHOLE;
constexpr KtNat32 KV_CAM_SET_WINDOW = 0x4Bu, KV_CAM_FIT = 0x17u;

constexpr double KV_CAM_DEGREES = 0.017453292519943295;  // radians per degree
constexpr double KV_CAM_RADIANS = 57.29577951308232;      // degrees per radian

// Mode bits of the camera state.
constexpr KtInt32 KV_CAM_MODE_AUTO_CLIP = 1, KV_CAM_MODE_FIXED_UP = 2;

// Returned by a motion that has nothing to do.
constexpr KtStatus KV_CAM_NOTHING = KI_STATUS_INFO;

// The camera state ready for an operation, or null when the view cannot be had.
_view_camera *vc_camera_begin(KtView view, KtNat32 flags) noexcept;
KtStatus vc_camera_end(_view_camera *camera, bool refit) noexcept;
void vc_camera_init_from_and_to(_view_camera *camera) noexcept;
KtStatus vc_camera_auto_clip(_view_camera *camera) noexcept;
// Up, vpn and vpr as the evaluated view has them.
void kv_cam_vectors_from_view(_view_camera *camera) noexcept;

// The motions, yaw and pitch in degrees: 0, KV_CAM_NOTHING or KI_STATUS_BAD_ARGUMENT.
KtStatus vc_camera_free_pan(_view_camera *camera, double yaw, double pitch) noexcept;
KtStatus vc_camera_free_orbit(_view_camera *camera, double yaw, double pitch) noexcept;
KtStatus vc_camera_free_orbit_around(_view_camera *camera, double yaw, double pitch) noexcept;
KtStatus vc_camera_fixed_pan(_view_camera *camera, double yaw, double pitch) noexcept;
KtStatus vc_camera_fixed_orbit(_view_camera *camera, double yaw, double pitch) noexcept;
KtStatus vc_camera_fixed_orbit_around(_view_camera *camera, double yaw, double pitch) noexcept;
// The pitch (radians) that keeps the view direction 0.01 radian from up
// (kind 1109 panning) or from -up (1108 orbiting).
double vc_camera_clamp_to_up(_view_camera *camera, KtInt32 kind, double pitch) noexcept;

namespace kv_cam {
inline bool near_zero(double x) { return x > 0 ? x < 1e-7 : x > -1e-7; }
// p mapped by m (row vector, divided by w); false when w is near zero.
bool map_point(double out[3], const double p[3], const KtMatrix m) noexcept;
}  // namespace kv_cam

#endif
