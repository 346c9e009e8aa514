/*
** Records of the views module (9): the view record, its evaluated blocks,
** the evaluation record and the per-thread view context, with the
** module-internal functions the view files share.
**
** A view's type and primary settings are held in the record's argument
** block, which stands in for a view-interface shader: the record's
** interface field stays null. The current view is the handle itself (its
** data pointer always points at the record), so reads through a null view
** and through the current handle see one record.
*/
#ifndef VELUM_VIEW_PRIVATE_H
#define VELUM_VIEW_PRIVATE_H

#include "ki/free_list.h"
#include "ki/view.h"

// Diagnostics of module 9 beyond the public ones.
constexpr KtInt32 KV_VC_MSG_NO_SETTINGS = 208;
constexpr KtInt32 KV_VC_MSG_CANNOT_DESTROY = 209;
constexpr KtInt32 KV_VC_MSG_CANNOT_SET = 210;
constexpr KtInt32 KV_VC_MSG_SINGULAR = 514;
constexpr KtInt32 KV_VC_MSG_INCOMPLETE = 1093;
constexpr KtInt32 KV_VC_MSG_IMAGE = 1094;
constexpr KtInt32 KV_VC_MSG_NO_PINHOLE = 1099;
constexpr KtInt32 KV_VC_MSG_SCREEN_SIZE = 1113;
constexpr KtInt32 KV_VC_MSG_DECOMPOSITION = 1202;
constexpr KtInt32 KV_VC_MSG_VANISHING_POINT = 1204;
constexpr KtInt32 KV_VC_MSG_LEFT_HANDED = 1205;

// View flags.
constexpr KtNat32 KV_VC_FLAG_ASPECT_FROM_RESOLUTION = 0x1u;
constexpr KtNat32 KV_VC_FLAG_CLIPPING_SET = 0x2u;
constexpr KtNat32 KV_VC_FLAG_VIEWPORT = 0x4u;
constexpr KtNat32 KV_VC_FLAG_CURRENT = 0x1000000u;
constexpr KtNat32 KV_VC_FLAG_MODIFIED = 0x80000000u;

// Evaluation flags: the items the type supplied, and results.
constexpr KtNat32 KV_VE_EYE = 0x1u, KV_VE_TARGET = 0x2u, KV_VE_UP = 0x4u, KV_VE_DIRECTION = 0x8u;
constexpr KtNat32 KV_VE_SCREEN_SIZE = 0x10u, KV_VE_PROJECTION = 0x20u, KV_VE_VPN = 0x40u, KV_VE_VPR = 0x80u;
constexpr KtNat32 KV_VE_ASPECT = 0x100u, KV_VE_NEAR = 0x200u, KV_VE_FAR = 0x400u, KV_VE_FOV = 0x800u;
constexpr KtNat32 KV_VE_WORLD_TO_SCREEN = 0x1000u, KV_VE_SCREEN_TO_WORLD = 0x2000u;
constexpr KtNat32 KV_VE_OBLIQUE = 0x10000u, KV_VE_SKEWED = 0x20000u;

struct _view_context;
typedef KtFloat (*KvViewClipFunc)(const KtFloat point[4], _view_context *context);

struct _view_matrices {
  KtMatrix world_to_screen;
  KtMatrix screen_to_world;
  KtDouble shutter_interval;
  KtFloat image_window[4];  // x min, x max, y min, y max as fractions of the image
  KtFloat depth_range[2];
  KtNat32 projection;       // 1 orthographic, 2 perspective
  KtNat32 x_resolution;
  KtNat32 y_resolution;
  KtNat32 pixel_window[4];  // x min, x max, y min, y max, inclusive
};

// Elements of the screen vectors (doubles; the float copy mirrors them).
enum KvViewVector {
  KV_SV_ASPECT = 0, KV_SV_INVERSE_ASPECT = 1, KV_SV_WINDOW_ORIGIN = 2, KV_SV_SCREEN_X = 5, KV_SV_SCREEN_Y = 8,
  KV_SV_X_EDGE = 11, KV_SV_Y_EDGE = 14, KV_SV_EYE = 17, KV_SV_TARGET = 20, KV_SV_UP = 23, KV_SV_DIRECTION = 26,
  KV_SV_VPN = 29, KV_SV_FOV = 32, KV_SV_PIXEL_ANGLE = 33, KV_SV_PIXEL_TANGENT = 34, KV_SV_SCREEN_SIZE = 35,
  KV_SV_PLANE_DISTANCE = 36, KV_SV_NEAR = 37, KV_SV_FAR = 38, KV_SV_COUNT = 39
};
struct _view_screen_vectors {
  KtDouble v[KV_SV_COUNT];
};
struct _view_float_screen_vectors {
  KtFloat v[KV_SV_COUNT];  // element 1 is not carried
};

struct _view_config;

struct _view_eval {
  KtMatrix world_to_screen;
  KtMatrix screen_to_world;
  KtDouble determinant;
  KtDouble eye[3];
  KtDouble target[3];
  KtDouble up[3];
  KtDouble direction[3];
  KtDouble vpn[3];
  KtDouble screen_x[3];
  KtDouble aspect;
  KtDouble field_of_view;
  KtDouble screen_size;
  KtDouble near_distance;
  KtDouble far_distance;
  KtInt32 perspective;
  KtNat32 flags;
  _view_config *view;
};

// The primary settings of each view type (what the interface shader's
// arguments hold in the full subsystem).
struct KvViewPinhole {
  KtFloat from[3], to[3], up[3];
  KtEnum projection;
  KtDouble dimension;
};
struct KvViewGeneral {
  KtDouble from[3], to[3], up[3];
  KtEnum projection;
  KtDouble screen_size;
  KtDouble vpn[3], vpr[3];
};
struct KvViewMatrix {
  KtMatrix world_to_screen;
  KtMatrix screen_to_world;
};
struct KvViewArguments {
  KtInt32 type;  // KI_VIEW_TYPE_*
  union {
    KvViewPinhole pinhole;
    KvViewGeneral general;
    KvViewMatrix matrix;
  };
};

struct _view_config {
  KtNat32 serial;
  _view_config *data;
  _view_config *next;
  KtInt32 sub_image_set;
  KtNat32 x_resolution;
  KtNat32 y_resolution;
  KtNat32 sub_x_min, sub_x_max, sub_y_min, sub_y_max;
  KtDouble pixel_aspect;
  _view_matrices *matrices;
  _view_float_screen_vectors *float_vectors;
  _view_screen_vectors *vectors;
  _view_eval *eval;
  KtDouble near_distance;
  KtDouble far_distance;
  KvViewClipFunc clip[6];  // right, left, top, bottom, near, far; none in this layer
  KtDouble viewport_x, viewport_y, viewport_x_scale, viewport_y_scale;
  KtNat32 viewport_width, viewport_height;
  KtShader interface;
  KtNat32 flags;
  KvViewArguments arguments;
};

// The per-thread view context. The free lists belong to the main context
// (owns_lists) and are shared by the copies made for worker threads.
struct _view_context {
  _view_config *current;
  _view_config *stack;
  _view_config default_view;
  _view_matrices default_matrices;
  _view_float_screen_vectors default_float_vectors;
  _view_screen_vectors default_vectors;
  KtFreeList lists[5];  // views, matrices, float vectors, vectors, evaluation records
  KtNat32 serial;
  KtNat32 evaluation_control;
  bool owns_lists;
};

// The context's free list of that id (KI_FREE_LIST_VIEW ..).
inline KtFreeList kv_vc_list(_view_context *context, KtNat32 id) noexcept {
  return context->lists[id - KI_FREE_LIST_VIEW];
}

// The calling thread's view context; null while the module is down.
_view_context *kv_vc_context() noexcept;
// The record a view handle stands for: the current view for null.
_view_config *kv_vc_resolve(_view_context *context, KtView view) noexcept;
// Marks the view's evaluated data out of date and returns its evaluation record.
void kv_vc_view_modified(_view_context *context, _view_config *view) noexcept;
// Reports a diagnostic of module 9 with the view as argument; KI_STATUS_BAD_ARGUMENT.
KtStatus kv_vc_view_diag(KtInt32 number, _view_config *view) noexcept;
// Evaluates the record in the context.
KtStatus kv_vc_view_eval(_view_config *view, _view_context *context) noexcept;
// Switches the record to a type: marks it modified and drops flags 0-2;
// a new type starts from that type's default settings.
void kv_vc_set_type(_view_context *context, _view_config *view, KtInt32 type) noexcept;
// The checked setters behind the public ones, on a resolved record.
KtStatus kv_vc_set_pinhole(_view_context *context, _view_config *view, const KtFloat from[3],
                           const KtFloat to[3], const KtFloat up[3], KtEnum projection, KtDouble dimension) noexcept;
KtStatus kv_vc_set_clipping(_view_context *context, _view_config *view, KtDouble near_distance,
                            KtDouble far_distance) noexcept;
KtStatus kv_vc_set_resolution(_view_context *context, _view_config *view, KtNat32 width, KtNat32 height,
                              KtDouble aspect) noexcept;

// Record set-up shared by view creation and the context's default view.
void kv_vc_init_view_config(_view_config *record) noexcept;
void kv_vc_set_default_view(_view_context *context, _view_config *record) noexcept;
// Copies the settings of source into destination, keeping destination's blocks.
void kv_vc_copy_view_config(_view_context *context, _view_config *destination, const _view_config *source) noexcept;
// Returns the record's evaluation record to its free list.
void kv_vc_release_eval(_view_context *context, _view_config *record) noexcept;

// Small vector helpers of the view files.
namespace kv_vc {
inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(double out[3], const double a[3], const double b[3]) noexcept;
double length(const double a[3]) noexcept;
// out := a / |a|; false (out untouched) for a length below 1e-300.
bool normalise(double out[3], const double a[3]) noexcept;
inline void copy3(double out[3], const double a[3]) { out[0] = a[0], out[1] = a[1], out[2] = a[2]; }
inline void set3(double out[3], double x, double y, double z) { out[0] = x, out[1] = y, out[2] = z; }
}  // namespace kv_vc

#endif
