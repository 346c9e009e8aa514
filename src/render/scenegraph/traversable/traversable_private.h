/*
** The traversable module's private header (module 133): its process-wide
** record, the one accessor to it, its diagnostics, the primitive-property
** helpers and the OpenGL hooks. C++ only; included by the module's files.
*/
#ifndef VELUM_RENDER_SCENEGRAPH_TRAVERSABLE_PRIVATE_H
#define VELUM_RENDER_SCENEGRAPH_TRAVERSABLE_PRIVATE_H

#include <span>

#include "ki/handles.h"
#include "ki/opengl.h"
#include "ki/traversable.h"
#include "system/kit/function_table.h"

class KcGLContext;
class RcSpatialGraph;
class RcSpatialTraversable;
class RcSpatialTraversalDefPrioritize;

constexpr KtInt32 KV_OO_MSG_UNKNOWN_CALL_BACK = 1279;
constexpr KtInt32 KV_OO_MSG_CALL_BACK_NOT_SETTABLE = 1280;
constexpr KtInt32 KV_OO_MSG_FRAME_RATE_CLAMPED = 1284;  // argument: the limit (double)
constexpr KtInt32 KV_OO_MSG_INFLUENCE_CLAMPED = 1450;   // argument: the limit (double)

using KvOoImageHook = KtStatus (*)() noexcept;
using KvOoListHook = KtStatus (*)(KtPrimRef list) noexcept;
using KvOoPassCount = KtNat32 (*)() noexcept;
using KvOoPassHook = KtStatus (*)(KtNat32 pass) noexcept;
using KvOoWindowHook = void (*)(void *window) noexcept;

// The OpenGL renderer's six replaceable hooks, in the order they are saved.
constexpr KtNat32 kKvOoHookIds[6] = {
    KI_CALL_BACK_OPENGL_LIST_RENDER, KI_CALL_BACK_OPENGL_IMAGE_BEGIN, KI_CALL_BACK_OPENGL_IMAGE_END,
    KI_CALL_BACK_OPENGL_PASS_BEGIN,  KI_CALL_BACK_OPENGL_PASS_END,    KI_CALL_BACK_OPENGL_PASS_COUNT,
};

// kv_oo_gv_vars: the module record, one per process, words in this order.
struct kv_oo_gv_vars {
  KtBoolean render = 1;        // KI_CONTROL_SCENE_GRAPH_RENDER
  KtNat32 fixed = 1;
  KtNat32 flags = 0;           // KI_CONTROL_SCENE_GRAPH_FLAGS
  KtFloat frame_rate = 5.0f;   // KI_CONTROL_SCENE_GRAPH_FRAME_RATE
  KtInt32 saved_shadow = 0;    // the OpenGL modes saved at image begin
  KtInt32 saved_transparency = 0;
  KtInt32 list_source = 0;     // KI_CONTROL_SCENE_GRAPH_LIST_SOURCE
  KtInt32 hooks_once = 0;      // the first update has placed or withheld the hooks
  KtBoolean live = 0;          // KI_CONTROL_SCENE_GRAPH_LIVE
  KtFloat influence = 0.5f;    // KI_CONTROL_SCENE_GRAPH_INFLUENCE
  void *saved[6] = {};         // the renderer's own hooks, as kKvOoHookIds
  KvOoWindowHook prerender = nullptr;   // KI_CALL_BACK_TRAVERSABLE_PRERENDER
  KvOoWindowHook postrender = nullptr;  // KI_CALL_BACK_TRAVERSABLE_POSTRENDER
  KtInt32 stubs_registered = 0;
  bool hooks_in = false;       // the module's hooks are in the renderer now
};

kv_oo_gv_vars *kv_oo_module() noexcept;

// A traversable. Fields in this order.
struct _KtTraversable {
  KtNat32 flags;
  RcSpatialGraph *graph;
  KcGLContext *context;
  RcSpatialTraversable *root;
  RcSpatialTraversalDefPrioritize *traversal;
  KtPrimRef list;           // argument 0
  KtGeometryState state;    // private, its input list is `list`
  KtPrimRef render_list;    // that state's expanded list
  KtInt32 list_source;      // control KI_CONTROL_SCENE_GRAPH_LIST_SOURCE when the list was set
  KtInt32 frame;            // the context's frame when this one last began a full frame
};


// Puts the module's hooks into the renderer (true) or the saved ones back.
KtStatus kv_oo_hooks_place(bool ours) noexcept;

// The two primitive properties: declared with their call-backs at
// initialise (2 OR-ed in for each declaration that yields no id).
KtStatus kv_oo_declare_properties() noexcept;
// The primitive's leaf (property 334): refused unless control
// KI_CONTROL_SCENE_GRAPH_LIVE is on.
KtStatus kv_oo_api_primitive_set_leaf(KtPrim primitive, void *leaf) noexcept;
// The leaf recorded on a primitive, null when none.
void *kv_oo_primitive_leaf(KtPrim primitive) noexcept;
// Gives a leaf (when there is one) its new user priority.
void kv_oo_leaf_take_priority(void *leaf, KtFloat priority) noexcept;

// The frame: the primitive-list render hook and the image brackets.
KtStatus kv_oo_plist_render_cb(KtPrimRef list) noexcept;
KtStatus kv_oo_image_begin() noexcept;
KtStatus kv_oo_image_end() noexcept;

// What bytecode reaches in place of the functions that keep a cell's
// pointer beyond the call: the pointer must be a host handle. Exported for
// the module's tests.
namespace kv_oo_vm {
KI_API KtStatus KiTraversableSetArg(_KtTraversable *traversable, KtNat32 kind, const KtData *value) noexcept;
KI_API KtStatus KiTraversableUpdate(_KtTraversable *traversable, KtNat32 kind, KtData *a, KtData *b) noexcept;
}  // namespace kv_oo_vm

// What the module's tests read of a traversable (exported for them): the
// near and far distances and the y scale of its view's projection, the
// target rate its traversal has, and its leaves listed and placed.
KI_API KtStatus kv_oo_traversable_view(const _KtTraversable *t, double *near, double *far, double *y_scale) noexcept;
KI_API KtNat32 kv_oo_traversable_rate(const _KtTraversable *t) noexcept;
KI_API KtNat32 kv_oo_traversable_leaves(const _KtTraversable *t, KtInt32 *placed) noexcept;

#endif
