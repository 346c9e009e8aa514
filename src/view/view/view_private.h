// C++ only.
/*
** Records of the views module (9): the view record, its evaluated blocks,
** the evaluation record and the per-thread view context, with the
** module-internal functions the view files share.
**
** A view's type and primary settings are the arguments of its
** view-interface shader (view_types.cpp). While a view is current its
** settings live in the context's working record: the handle's data
** pointer aims there, so every read and write through a null view or the
** current handle reaches one record, and vc_view_set copies them back
** into the handle when another view becomes current. The working record
** and the default view use blocks embedded in the context, so pointers
** handed out into them stay valid for the context's life.
**
** The context is per thread and takes no lock. The free lists and the
** registry of live views are shared by every context copied from the main
** one; the free lists lock themselves and the registry has its own lock.
** Included by the view files only.
*/
#ifndef VELUM_VIEW_PRIVATE_H
#define VELUM_VIEW_PRIVATE_H

#include <atomic>
#include <span>
#include <vector>
#include <cstddef>

#include "ki/free_list.h"
#include "ki/geometry_calls.h"
#include "ki/shader.h"
#include "ki/view.h"

// Diagnostics of module 9 beyond the public ones.
constexpr KtInt32 KV_VC_MSG_NO_SETTINGS = 208;
constexpr KtInt32 KV_VC_MSG_CANNOT_DESTROY = 209;
constexpr KtInt32 KV_VC_MSG_CANNOT_SET = 210;
constexpr KtInt32 KV_VC_MSG_SINGULAR = 514;
constexpr KtInt32 KV_VC_MSG_INCOMPLETE = 1093;
constexpr KtInt32 KV_VC_MSG_IMAGE = 1094;
constexpr KtInt32 KV_VC_MSG_CLIPPING = 1095;
constexpr KtInt32 KV_VC_MSG_SET_OUTSIDE = 1096;
constexpr KtInt32 KV_VC_MSG_BAD_PARAMETER = 1097;
constexpr KtInt32 KV_VC_MSG_UNKNOWN_KIND = 1098;
constexpr KtInt32 KV_VC_MSG_NO_PINHOLE = 1099;
constexpr KtInt32 KV_VC_MSG_SCREEN_SIZE = 1113;
constexpr KtInt32 KV_VC_MSG_DEGENERATE_VIEWPORT = 1120;  // never reported
constexpr KtInt32 KV_VC_MSG_VIEWPORT = 1122;             // never reported
constexpr KtInt32 KV_VC_MSG_DECOMPOSITION = 1202;
constexpr KtInt32 KV_VC_MSG_VANISHING_POINT = 1204;
constexpr KtInt32 KV_VC_MSG_LEFT_HANDED = 1205;
constexpr KtInt32 KV_VC_MSG_NO_VOLUME = 1208;

// View flags.
constexpr KtNat32 KV_VC_FLAG_ASPECT_FROM_RESOLUTION = 0x1u;
constexpr KtNat32 KV_VC_FLAG_CLIPPING_SET = 0x2u;
constexpr KtNat32 KV_VC_FLAG_VIEWPORT = 0x4u;
constexpr KtNat32 KV_VC_FLAG_CURRENT = 0x1000000u;
constexpr KtNat32 KV_VC_FLAG_MODIFIED = 0x80000000u;

// Evaluation flags: the items the interface supplied, and results.
constexpr KtNat32 KV_VE_EYE = 0x1u, KV_VE_TARGET = 0x2u, KV_VE_UP = 0x4u, KV_VE_DIRECTION = 0x8u;
constexpr KtNat32 KV_VE_SCREEN_SIZE = 0x10u, KV_VE_PROJECTION = 0x20u, KV_VE_VPN = 0x40u, KV_VE_VPR = 0x80u;
constexpr KtNat32 KV_VE_ASPECT = 0x100u, KV_VE_NEAR = 0x200u, KV_VE_FAR = 0x400u, KV_VE_FOV = 0x800u;
constexpr KtNat32 KV_VE_WORLD_TO_SCREEN = 0x1000u, KV_VE_SCREEN_TO_WORLD = 0x2000u;
constexpr KtNat32 KV_VE_OBLIQUE = 0x10000u, KV_VE_SKEWED = 0x20000u;
constexpr KtNat32 KV_VE_COLLECTING = 0x80000000u;

// Bits of control KI_CONTROL_VIEW_EVALUATION.
constexpr KtNat32 KV_VC_EVAL_KEEP_ASPECT = 0x1u, KV_VC_EVAL_KEEP_CLIPPING = 0x2u;

// The view-interface prototypes' names (KI_VIEW_TYPE order from 1).
constexpr const char *KV_VC_PINHOLE_VIEW = "pinhole view";
constexpr const char *KV_VC_MATRIX_VIEW = "matrix view";
constexpr const char *KV_VC_OPENGL_VIEW = "opengl view";
constexpr const char *KV_VC_GENERAL_VIEW = "general view";

// "flags" of an OpenGL view: model matrix present, projection matrix
// valid, volume defines the projection.
constexpr KtNat32 KV_VC_GL_MODEL = 0x1u, KV_VC_GL_PROJECTION = 0x2u, KV_VC_GL_VOLUME = 0x4u;

struct _view_context;
typedef KtFloat (*KvViewClipFunc)(const KtFloat point[4], _view_context *context);

struct _view_matrices {
  KtMatrix world_to_screen;
  KtMatrix screen_to_world;  // read as "the matrix after world to screen"
  KtDouble shutter_interval;
  KtFloat image_window[4];  // x min, x max, y min, y max as fractions of the image
  KtFloat depth_range[2];   // read with the window as six floats
  KtNat32 projection;       // 1 orthographic, 2 perspective
  KtNat32 x_resolution;
  KtNat32 y_resolution;     // read with the width as two words
  KtNat32 pixel_window[4];  // x min, x max, y min, y max, inclusive
};
static_assert(offsetof(_view_matrices, screen_to_world) == offsetof(_view_matrices, world_to_screen) + sizeof(KtMatrix));
static_assert(offsetof(_view_matrices, depth_range) == offsetof(_view_matrices, image_window) + 4 * sizeof(KtFloat));
static_assert(offsetof(_view_matrices, y_resolution) == offsetof(_view_matrices, x_resolution) + sizeof(KtNat32));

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

struct _view_config {
  KtNat32 serial;  // first: kind 22 reads it as the change counter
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
  KvViewClipFunc clip[6];  // right, left, top, bottom, near, far
  KtDouble viewport_x, viewport_y, viewport_x_scale, viewport_y_scale;
  KtNat32 viewport_width, viewport_height;
  KtShader interface;
  KtNat32 flags;
};
static_assert(offsetof(_view_config, serial) == 0);

// The per-thread camera state: a snapshot of the view being moved, the
// camera description the operations edit, and the camera settings. The
// fields up to `pan` are in the record's order; `eval_copy` is the block
// the evaluated-copy pointer aims at (view_camera.cpp).
struct _view_camera;
typedef KtStatus (*KvViewCameraMotion)(_view_camera *camera, double yaw, double pitch);
struct _view_camera {
  KtView view;  // null: the current view
  KtDouble eye[3], target[3], back[3], right[3], up[3], vpn[3], vpr[3];
  KtInt32 projection;  // 1 parallel, 2 perspective
  KtDouble screen_size;
  KtMatrix matrix;
  KtNat32 flags;
  KtDouble angle;             // 0x90400, degrees
  KtInt32 fit;                // 0x90401
  KtDouble fit_direction[3];  // target to eye when they coincide
  KtDouble fit_margin;        // 0x90005, a fraction
  KtInt32 execute;            // 0x90003
  _view_eval *eval;
  _view_matrices *matrices;
  _view_screen_vectors *vectors;
  const KtBounds *clip_bounds;  // null: the scene's
  KtInt32 mode;                 // bit values 2 and 1: controls 0x90001, 0x90002
  KtBoolean preserve;           // 0x90007
  KvViewCameraMotion orbit, pan;
  // Beyond the record.
  _view_eval eval_copy;
  bool matrix_made;  // a free motion wrote the matrix: the matrices form carries it
};

struct KvViewShared;  // the registry of live views (view_config.cpp)

// The geometry module's functions the views call, fetched by call-back
// number at every update: null while that module is absent.
enum KvViewGeometrySlot {
  KV_VC_GEO_BOUNDS_GET, KV_VC_GEO_VERTEX_CREATE, KV_VC_GEO_VERTEX_INTERPOLATE, KV_VC_GEO_FIND_OFFSET,
  KV_VC_GEO_INTERPOLATE_FUNC, KV_VC_GEO_GET_CONTENTS, KV_VC_GEO_GET_PROPERTY, KV_VC_GEO_GET_FLAGS,
  KV_VC_GEO_VERTEX_DESTROY, KV_VC_GEO_VREF_CREATE, KV_VC_GEO_VREF_DESTROY, KV_VC_GEO_POLYGON_CREATE,
  KV_VC_GEO_POLYGON_DESTROY, KV_VC_GEO_SLOTS
};

// A clipped path in progress. The driver's primitive data is the zero word
// and the reference to the pair of segment ends, both aimed into this
// record, so every context sets its own up (kv_vc_init_clipping).
struct _view_path {
  KtFloat last[4];
  KtInt32 start_pending;
  KtInt32 end_clipped;
  KtFloat buffers[2][4];
  KtFloat *pair[2];  // start, end of the segment drawn
  void *data[2];     // zero, pair
};

// Image-driver operations fetched at start and update, for path output.
constexpr int KV_VC_DRIVER_CALL_BACKS = 6;

struct _view_context {
  _view_config *current;  // never null after initialisation
  _view_config *stack;
  _view_config working;
  _view_config default_view;
  struct {
    _view_matrices matrices[2];  // working record, default view
    _view_float_screen_vectors float_vectors[2];
    _view_screen_vectors vectors[2];
    _view_eval working_eval;
  } blocks;
  KtFreeList lists[6];  // views, matrices, float vectors, vectors, evaluation records, 4x4 matrices
  KtNat32 serial;
  KtMatrix ndc_to_screen, screen_to_ndc;
  _view_camera camera;
  KtNat32 evaluation_control;
  KtFunc driver[KV_VC_DRIVER_CALL_BACKS];
  KtInt32 stubs_registered;
  KtInt32 orbit_mode;
  KtFloat orbit_centre[3];
  _view_path path;
  // Beyond the record: what this engine needs to run it.
  KvViewShared *shared;  // owned by the main context
  bool owns_shared;
  KtStatus (*execute)(KtShader shader) noexcept;  // KiShaderExecute, fetched at update
  KtInt32 evaluating;                             // depth of evaluations running on this thread
  KtStatus (*image_primitive)(KtDriver driver, KtNat32 kind, KtNat32 count, const void *data) noexcept;  // 0x1A0056
  void *geometry[KV_VC_GEO_SLOTS];
};

// The context's free list of that id (KI_FREE_LIST_VIEW ..).
inline KtFreeList kv_vc_list(_view_context *context, KtNat32 id) noexcept {
  return context->lists[id - KI_FREE_LIST_VIEW];
}

// The calling thread's view context; null while the module is down. One
// thread-local load and a generation test once the thread has asked.
_view_context *kv_vc_context() noexcept;
// The data record of a view handle (null: the current view's, the working record).
inline _view_config *kv_vc_resolve(_view_context *context, KtView view) noexcept {
  if (!context) return nullptr;
  return view ? view->data : &context->working;
}
// The handle a resolved call names: the view, or the current handle for null.
inline _view_config *kv_vc_handle(_view_context *context, KtView view) noexcept {
  return view ? view : context->current;
}
// The module's functions, bound to bytecode or not (view_bindings.cpp),
// and their registration with the machine: 0 without a machine or once
// registered, else the OR of the registrations.
std::span<const struct KvFunctionRow> kv_vc_functions() noexcept;
KtStatus kv_vc_register_vm_stubs() noexcept;
// The bytes a parameter kind's pointer reaches; 0 for an unknown kind and
// for the view's whole record.
size_t kv_vc_param_bytes(KtNat32 kind) noexcept;
// The context's working record.
_view_config *kv_vc_get_current_view(_view_context *context) noexcept;

// Diagnostics of module 9 with the view as argument; KI_STATUS_BAD_ARGUMENT.
KtStatus kv_vc_view_diag(KtInt32 number, _view_config *view) noexcept;
// A diagnostic with one double, with one Int32, or none.
void kv_vc_diag_double(KtStatus status, KtInt32 number, double value) noexcept;
void kv_vc_diag_int32(KtStatus status, KtInt32 number, KtInt32 value) noexcept;
void kv_vc_diag_plain(KtStatus status, KtInt32 number) noexcept;

// Marks a view's data out of date (null or the working record: the current view).
void kv_vc_view_modified(_view_context *context, _view_config *view) noexcept;
// A new evaluation record, a copy of source when given; null when none can be had.
_view_eval *kv_vc_eval_copy(_view_context *context, const _view_eval *source) noexcept;
// Returns a handle's own evaluation record (never the working record's) to its list.
void kv_vc_release_eval(_view_context *context, _view_config *record) noexcept;

// Record set-up shared by view creation and the context's default view.
void kv_vc_init_view_config(_view_config *record) noexcept;
// The default view's settings and built-in camera; a failure when the
// camera's shader is there but could not be made.
KtStatus kv_vc_set_default_view(_view_context *context, _view_config *record) noexcept;
// The default view's camera made once its shader can be (the view module
// starts before the interfaces module that registers it); a failure when
// it is there but could not be made.
KtStatus kv_vc_complete_default_view(_view_context *context) noexcept;
void kv_vc_image_initialise(_view_config *record) noexcept;
// Copies the settings of source into destination, keeping destination's blocks.
void kv_vc_copy_view_config(_view_context *context, _view_config *destination, const _view_config *source,
                            bool copy_interface) noexcept;
// Makes the view current in the context (diagnostic 210 when it cannot be).
KtStatus vc_view_set(_view_context *context, _view_config *view) noexcept;
// Builds the context's working record and default view (source: a view's data to start from).
KtStatus kv_vc_init_default_view_config(_view_context *context, const _view_config *source) noexcept;
// The record free lists, the registry and the default view (start), and their end.
KtStatus kv_vc_init_config() noexcept;
KtStatus kv_vc_term_config() noexcept;
// Before a context is freed: the default view current, the stack unlinked,
// the default view's interface destroyed.
void kv_vc_term_views(_view_context *context) noexcept;
// Drops a handle from the registry of live views.
void kv_vc_forget_view(_view_context *context, const _view_config *handle) noexcept;
// Whether the handle is a live view (any thread's); the registry's lock is held for the test.
bool kv_vc_view_is_live(_view_context *context, const void *handle) noexcept;

// Evaluates the data record in the context.
KtStatus kv_vc_view_eval(_view_config *view, _view_context *context) noexcept;
// Refreshes the float screen vectors from the double ones.
void kv_vc_set_float_screen_vectors(_view_config *record) noexcept;
// World-to-screen and screen-to-world from a camera; result bits, bit 0 when the frame is degenerate.
KtNat32 kv_vc_create_projection(const double eye[3], const double direction[3], const double up[3],
                                const double vpn[3], const double *hint, double window_size, double aspect,
                                bool perspective, double near_distance, double far_distance, double centre[3],
                                double *centre_distance, double screen_x[3], double screen_y[3], KtMatrix w2s,
                                KtMatrix s2w) noexcept;
// A screen point (4 doubles) through a screen-to-world matrix and divided by w: 1, or 0 and the origin.
int kv_vc_project_s_to_w(const double screen[4], const KtMatrix s2w, double world[3]) noexcept;
// A homogeneous screen point to a pixel of the context's current view.
void kv_vc_screen_to_image(const KtFloat screen[4], KtInt32 pixel[2], _view_context *context) noexcept;
// Inline: projection calls it once a vertex.
inline void kv_vc_world_to_screen(const KtFloat world[3], KtFloat screen[4], const _view_matrices *matrices) noexcept {
  const double *m = matrices->world_to_screen;
  const double x = world[0], y = world[1], z = world[2];
  for (int j = 0; j < 4; ++j) screen[j] = static_cast<KtFloat>(x * m[j] + y * m[4 + j] + z * m[8 + j] + m[12 + j]);
}
void kv_vc_screen_to_world(const KtFloat screen[4], KtFloat world[3], const KtMatrix s2w) noexcept;

// The decomposition of given matrices held in the evaluation record: 1 on failure, else the result bits.
KtNat32 kv_vc_decompose_view_matrix(_view_eval *eval, double centre[3], double *centre_distance,
                                    double *window_size, double screen_y[3]) noexcept;
// The image and viewport steps of evaluation.
KtStatus kv_vc_evaluate_image(_view_eval *eval) noexcept;
KtStatus kv_vc_evaluate_viewport(_view_eval *eval, double centre[3], double *centre_distance,
                                 double *window_size) noexcept;
KtStatus kv_vc_set_viewport(_view_context *context, KtView view, double x0, double y0, double x1, double y1,
                            KtNat32 flags) noexcept;

// View types: the interface shaders.
KtStatus kv_vc_register_types() noexcept;
// The prototype name of an interface ("" without one; null when the query fails).
const char *kv_vc_interface_get_type(KtShader shader) noexcept;
KtInt32 kv_vc_type_number(KtShader shader) noexcept;
KtStatus kv_vc_set_type(_view_context *context, KtView view, const char *name) noexcept;
KtShader kv_vc_interface_copy(KtShader shader) noexcept;
KtStatus kv_vc_interface_get_matrix(KtShader shader, const char *name, KtMatrix out) noexcept;
KtStatus kv_vc_interface_set_matrix(KtShader shader, const char *name, const KtMatrix in) noexcept;
// Sets the interface's "interface data" to the handle.
KtStatus kv_vc_interface_set_view(KtShader shader, _view_config *handle) noexcept;
// A 4x4 matrix block of the views module's list, and its return.
double *kv_vc_matrix_allocate() noexcept;
KtStatus kv_vc_matrix_deallocate(double *matrix) noexcept;
// Whether the block is one the matrix list handed out and not yet took back.
bool kv_vc_matrix_is_owned(const double *matrix) noexcept;

// The checked setters behind the public ones.
KtStatus kv_vc_view_set_general(_view_context *context, KtView view, const double from[3], const double to[3],
                                const double up[3], KtEnum projection, double screen_size, const double vpn[3],
                                const double vpr[3]) noexcept;
KtStatus kv_vc_set_clipping(_view_context *context, _view_config *view, KtDouble near_distance,
                            KtDouble far_distance) noexcept;
// The OpenGL projection matrix of a volume, and back.
void vc_opengl_generate_projection_matrix(KtEnum projection, double left, double right, double bottom, double top,
                                          double near_distance, double far_distance, KtMatrix out) noexcept;
KtStatus vc_opengl_decompose_proj_matrix(const KtMatrix m, KtEnum *projection, double *left, double *right,
                                         double *bottom, double *top, double *near_distance,
                                         double *far_distance) noexcept;

// Clipping: the plain plane set of a record, the plane set and near and far
// of an evaluation, and the path state of a context (0x20000012 without one).
void kv_vc_default_clipping(_view_config *record) noexcept;
// Whether the record's planes are the plain set (their distances as
// p[3] - p[0], p[0], p[1], p[3] - p[1], p[2], p[3] - p[2]).
bool kv_vc_plain_clipping(const _view_config *record) noexcept;
// A record's near and far at 0: clipping not set.
void kv_vc_clipping_initialise(_view_config *record) noexcept;
void kv_vc_evaluate_clipping(_view_eval *eval) noexcept;
KtStatus kv_vc_init_clipping(_view_context *context) noexcept;
// The plane functions by the ids of clipped copies: 0 left, 1 right, 2 top,
// 3 bottom (the sub-image forms), 4 near, 5 far.
KvViewClipFunc kv_vc_sub_plane(int id) noexcept;
// Clipped copies of a polygon cut by some sub-image planes (call-backs
// 0x90001, 0x90002); the copy is on no ring of the primitive.
KtPoly kv_vc_clip_poly_create(KtPrim primitive, KtPoly source, const KtInt32 *ids, const KtFloat *values,
                              KtInt32 count) noexcept;
KtStatus kv_vc_clip_poly_destroy(KtPrim primitive, KtPoly copy, KtPoly source) noexcept;
// The polygon index a primitive keeps while it is rendered from many small
// views (project/polygon_index.cpp). Built on the first projection that
// uses it, from the polygons' corners in ring order; rebuilt when the
// layout changes. `shown` lists, in ring order, the polygons the last
// projection through it left a clipped ring; every other polygon has none
// while `stale` is false.
struct KvPolygonIndex {
  struct Box {
    KtFloat lo[3], hi[3];
  };
  struct Node {
    KtFloat lo[3], hi[3];
    KtNat32 first, count;  // a leaf's polygons in `order`; count 0 inside
    KtNat32 second;        // an inner node's second child (the first follows it)
  };
  KtPrim prim = nullptr;
  KtContents contents = nullptr;  // the layout it was built for; null: not built
  std::vector<void *> polygons;   // ring order
  std::vector<Box> boxes;         // of each polygon's corners
  std::vector<Node> nodes;
  std::vector<KtNat32> order;
  std::vector<KtNat32> found;
  std::vector<KtPoly> shown;
  bool stale = true;    // some polygon off `shown` may hold a clipped ring
  bool served = false;  // the last projection and clip went through the index
};
void kv_vc_polygon_index_build(KvPolygonIndex &index);
// The polygons (by ring position, ascending) whose boxes are not wholly
// outside one plain plane of the view.
void kv_vc_polygon_index_query(const KvPolygonIndex &index, const double *world_to_screen,
                               std::vector<KtNat32> &found);
// The index kept for the primitive, or null.
KvPolygonIndex *kv_vc_polygon_index_of(_view_context *context, KtPrim primitive) noexcept;
void kv_vc_polygon_index_destroy(KvPolygonIndex *index) noexcept;
// The registry's slot for the kept index (view_config.cpp).
std::atomic<KvPolygonIndex *> *kv_vc_kept_index(_view_context *context) noexcept;

// The camera state's defaults, and its evaluated-copy pointer aimed at its own block.
KtStatus kv_vc_init_camera(_view_camera *camera) noexcept;
KtStatus kv_vc_term_camera(_view_camera *camera) noexcept;
void kv_vc_aim_camera(_view_camera *camera) noexcept;
// The camera state's mode and preserve words of the calling thread.
KtInt32 kv_vc_get_camera_mode() noexcept;
KtStatus kv_vc_set_camera_mode(KtInt32 mode) noexcept;
KtBoolean kv_vc_get_camera_preserve() noexcept;
KtStatus kv_vc_set_camera_preserve(KtBoolean preserve) noexcept;
// The geometry module's functions, fetched at update.
void kv_vc_fetch_geometry(_view_context *context) noexcept;

// Small vector helpers of the view files.
namespace kv_vc {
inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(double out[3], const double a[3], const double b[3]) noexcept;
double length(const double a[3]) noexcept;
// out := a / |a|; false (out untouched) for a length below 1e-300.
bool normalise(double out[3], const double a[3]) noexcept;
inline void copy3(double out[3], const double a[3]) { out[0] = a[0], out[1] = a[1], out[2] = a[2]; }
inline void set3(double out[3], double x, double y, double z) { out[0] = x, out[1] = y, out[2] = z; }
inline void sub3(double out[3], const double a[3], const double b[3]) {
  set3(out, a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}
// out := a + s b
inline void axpy3(double out[3], const double a[3], double s, const double b[3]) {
  set3(out, a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2]);
}
// |a - b| < (1 + |a| + |b|) tolerance
bool nearly_equal(double a, double b, double tolerance = 1e-7) noexcept;
}  // namespace kv_vc

#endif
