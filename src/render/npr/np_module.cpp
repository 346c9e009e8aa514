/*
** The NPR module's frame: its entry, the variables record made at
** initialise (with the two free lists and the two primitive properties),
** the controls as one table, the call-backs and bytecode bindings from the
** rows of function_list.inc, the five executes, the mapping between the
** world, the screen and NPR image coordinates (centred on the image, in
** units of its longer side), and the default edge material. One record
** per process; one thread drives the module at a time.
*/
#include <atomic>
#include <cassert>
#include <cmath>
#include <cstring>
#include <new>

#include "ki/advanced_renderer_ids.h"
#include "ki/control.h"
#include "ki/free_list.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/shading_material.h"
#include "ki/standard_renderer_ids.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/npr/np_private.h"
#include "render/npr/pen/pen.h"
#include "render/npr/shaders/npr_shaders.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Set by initialise and cleared by terminate, so null is the sign, throughout the module, that it
// is not up.
kv_np_vars_t *g_vars = nullptr;
std::atomic<int> g_busy{0};  // executes under way: one at a time
// The control table holds this function and not the pointer itself, because g_vars changes with
// each start and stop.
void *record() noexcept { return g_vars; }

// The current list is replaced only by another list: setting the one it
// holds would destroy what it then keeps.
KtStatus set_edge_list(void *rec, const KtData *cell) noexcept {
  // Ownership passes to the module: the list held before is destroyed with its edges, and the new
  // one is kept as given. A null value empties the current list.
  auto *v = static_cast<kv_np_vars_t *>(rec);
  auto *list = static_cast<_gref *>(cell->value.ptr);
  if (list == v->edges) return 0;
  KiNPREdgeReferenceDestroy(v->edges, 1);
  v->edges = list;
  return 0;
}

// Reading this control can create the default material. If that fails, the cell holds null and the
// status is still 0.
KtStatus get_material(const void *, KtData *cell) noexcept {
  cell->value.ptr = kv_np_get_material();
  return 0;
}
KtStatus set_material(void *rec, const KtData *cell) noexcept {
  // The pointer itself is kept, and terminate destroys whichever material is held at that time.
  // Setting null makes the next read build the default one again.
  static_cast<kv_np_vars_t *>(rec)->material = static_cast<KtMaterial>(cell->value.ptr);
  return 0;
}

// Controls 0x60000a, 0x60000c and 0x600013: one bit of the default switches each.
template <KtNat32 bit>
KtStatus get_switch(const void *rec, KtData *cell) noexcept {
  cell->value.boolean = (static_cast<const kv_np_vars_t *>(rec)->switches & bit) ? KI_TRUE : KI_FALSE;
  return 0;
}
template <KtNat32 bit>
KtStatus set_switch(void *rec, const KtData *cell) noexcept {
  auto *v = static_cast<kv_np_vars_t *>(rec);
  // The other switches keep their state: with bit 4 and switches 5, false gives 1 and true gives
  // 5.
  v->switches = cell->value.boolean ? v->switches | bit : v->switches & ~bit;
  return 0;
}

using V = kv_np_vars_t;
// Field rows name a member of the record directly, so the stated type must match that member: the
// minimum width is the one double. Rule rows are for values that need more than a plain store: the
// edge list must free its predecessor, the material is made on demand, and the switches share one
// word.
const KvControlRow kControls[] = {
    kv_control_host_only(KV_CONTROL_RULE_SET(KI_CONTROL_NPR_EDGE_LIST, KI_TYPE_GENERIC_PTR, V, edges, set_edge_list)),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_STROKE_DEPTH, KI_TYPE_BOOLEAN, V, stroke_depth),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_CONTINUOUS, KI_TYPE_BOOLEAN, V, continuous),
    kv_control_host_only(KV_CONTROL_RULES(KI_CONTROL_NPR_MATERIAL, KI_TYPE_GENERIC_PTR, get_material, set_material)),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_NEAR_Z, KI_TYPE_FLOAT, V, def_near_z),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_NEAR_SIZE, KI_TYPE_FLOAT, V, def_near_size),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_FAR_Z, KI_TYPE_FLOAT, V, def_far_z),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_FAR_SIZE, KI_TYPE_FLOAT, V, def_far_size),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_SILHOUETTE_MUL, KI_TYPE_FLOAT, V, def_silhouette_mul),
    KV_CONTROL_RULES(KI_CONTROL_NPR_SKETCHY, KI_TYPE_BOOLEAN, get_switch<KI_NPR_SKETCHY>, set_switch<KI_NPR_SKETCHY>),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_SKETCHY_THIN, KI_TYPE_FLOAT, V, def_sketchy_thin),
    KV_CONTROL_RULES(KI_CONTROL_NPR_WOBBLE, KI_TYPE_BOOLEAN, get_switch<KI_NPR_WOBBLE>, set_switch<KI_NPR_WOBBLE>),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_WOBBLE_INTERVAL, KI_TYPE_FLOAT, V, def_wobble_interval),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_NOISE1_AMPLITUDE, KI_TYPE_FLOAT, V, def_noise1_amplitude),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_NOISE2_AMPLITUDE, KI_TYPE_FLOAT, V, def_noise2_amplitude),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_NOISE1_SCALE, KI_TYPE_FLOAT, V, def_noise1_scale),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_NOISE2_SCALE, KI_TYPE_FLOAT, V, def_noise2_scale),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_WOBBLE_RANDOM, KI_TYPE_FLOAT, V, def_wobble_random),
    KV_CONTROL_RULES(KI_CONTROL_NPR_WOBBLE_OBJECT, KI_TYPE_BOOLEAN, get_switch<KI_NPR_WOBBLE_OBJECT>,
                     set_switch<KI_NPR_WOBBLE_OBJECT>),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_SILHOUETTE_TOLERANCE, KI_TYPE_FLOAT, V, silhouette_tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_NOISE_OFFSET, KI_TYPE_FLOAT, V, noise_offset),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_HELD_BOOLEAN, KI_TYPE_BOOLEAN, V, held_boolean),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_REMOVE_FALSE, KI_TYPE_BOOLEAN, V, remove_false),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_HELD_BITS, KI_TYPE_BITFIELD, V, held_bits),
    KV_CONTROL_FIELD(KI_CONTROL_NPR_MIN_WIDTH, KI_TYPE_DOUBLE, V, view.min_width),
};
const KvControlTable kControlTable = {.rows = kControls, .record = record, .unknown = KI_STATUS_FAIL,
                                      .read_only = KI_STATUS_FAIL, .any_payload = true};

}  // namespace

// The names only bytecode sees: a node's next node and its edge.
namespace kv_np_node {
// Lists are rings, so following next from a node in a list leads back to that node and never to
// null. A walk has to stop when it meets its starting node again.
_gref *KiNPREdgeReferenceGetNext(_gref *node) noexcept { return node ? node->next : nullptr; }
KtNPREdge *KiNPREdgeReferenceGetEdge(_gref *node) noexcept {
  return node ? static_cast<KtNPREdge *>(node->item) : nullptr;
}
// Only the node's pointer changes. The edge it held before is not destroyed, so the caller must
// still have a hold on it if it is to be freed.
KtStatus KiNPREdgeReferenceSetEdge(_gref *node, KtNPREdge *edge) noexcept {
  if (!node) return KI_STATUS_FAIL;
  node->item = edge;
  return 0;
}
}  // namespace kv_np_node

namespace {

#define KV_LISTED_RECORDS kv_np_node
// One set of rows serves both the call-back table and kv_np_functions, from which the bytecode
// stubs are registered, so an entry added to the list reaches both.
const KvFunctionRow kFunctions[] = {
#include "render/npr/function_list.inc"
};
#undef KV_LISTED_RECORDS
const KvCallBackTable kCallBacks = {.functions = kFunctions};

void set_defaults(kv_np_vars_t &v) noexcept {
  v.continuous = KI_TRUE;
  v.stroke_depth = KI_TRUE;
  // The word is assigned whole, so edges start enabled while sketchy and both wobble switches
  // start off.
  v.switches = KI_NPR_EDGES_ENABLED;
  v.def_near_size = v.def_far_size = 0.002f;
  v.def_silhouette_mul = v.def_sketchy_thin = v.def_wobble_interval = 1.0f;
  v.def_noise1_amplitude = v.def_noise2_amplitude = 1.0f;
  v.def_noise1_scale = v.def_noise2_scale = 10.0f;
  v.held_bits = 4;
  v.renderer = KI_EXECUTE_ADVANCED_FULL;
  v.view.min_width = 1.0;
}

KtStatus np_entry_terminate() noexcept;

// A second start while the record exists succeeds and changes nothing, so the defaults are not
// applied again over values set since.
KtStatus np_entry_initialise() noexcept {
  if (g_vars) return 0;
  for (const KvNprShaderRow &row : kv_np_shader_rows()) row.registration();  // their statuses are not looked at
  void *block = KiAllocate(sizeof(kv_np_vars_t));
  if (!block) return 6;
  std::memset(block, 0, sizeof(kv_np_vars_t));
  g_vars = new (block) kv_np_vars_t;
  set_defaults(*g_vars);
  g_vars->prim_data_list = KiFreeListCreate(KI_FREE_LIST_NPR_PRIM_DATA, 8 * sizeof(void *));
  g_vars->edge_list = KiFreeListCreate(KI_FREE_LIST_NPR_EDGES, sizeof(KtNPREdge));
  // The generator is made only when both free lists exist, so the single test that follows covers
  // a failure of any of the three.
  if (g_vars->prim_data_list && g_vars->edge_list) g_vars->random = KiRandomGeneratorCreate();
  if (!g_vars->random) {
    np_entry_terminate();  // nothing stops a module whose start failed
    return KI_STATUS_FAIL;
  }
  // The geometry module keeps the properties of an earlier start and
  // refuses them again: the module then runs on them. Refused otherwise
  // (no memory), the start fails whole.
  const KtStatus status = kv_np_declare_properties(*g_vars);
  // The refusal is still the answer when the properties were kept, but g_vars stays set, and the
  // executes test only that.
  if (KI_FAILED(status) && !kv_np_properties_kept()) np_entry_terminate();
  return status;
}

// The order matters. Destroying an edge reads the module record through g_vars and returns the
// edge to edge_list, so both lists of edges go first, the free lists after them, and the record
// with g_vars last. Without a record the call does nothing, so it may be repeated.
KtStatus np_entry_terminate() noexcept {
  kv_np_vars_t *v = g_vars;
  if (!v) return 0;
  // The current list's nodes and edges go with the module.
  KiNPREdgeReferenceDestroy(v->edges, 1);
  v->edges = nullptr;
  KiNPREdgeReferenceDestroy(v->collection, 1);
  if (v->material) KiMaterialDestroy(v->material);
  KiRandomGeneratorDestroy(v->random);
  KiDeallocate(v->indices);  // instances still loaded no longer count on it
  // Either free list can be null here, since initialise also comes this way after a start that
  // failed halfway.
  if (v->prim_data_list) KiFreeListDestroy(v->prim_data_list);
  if (v->edge_list) KiFreeListDestroy(v->edge_list);
  // The record was built by placement new in a KiAllocate block, so its destructor is called by
  // hand and the block is then given back to KiDeallocate.
  v->~kv_np_vars_t();
  KiDeallocate(v);
  g_vars = nullptr;
  return 0;
}

KtStatus np_entry_update() noexcept { return kv_np_register_vm_stubs(); }

// Collect, process and render, each only after the one before answered
// 0; the current list is emptied whatever happened.
KtStatus all_in_one(KtNat32 renderer) noexcept {
  // Set ahead of the steps because the render step takes no renderer argument and finds the choice
  // in the record.
  g_vars->renderer = renderer;
  KtStatus status = kv_np_exec_collect_edges();
  if (status == 0) status = kv_np_exec_process_edges();
  if (status == 0) status = kv_np_exec_render_edges();
  // Cleared after the destroy so that the next collect, a new list set by control, or terminate
  // does not free the same list twice. The separate collect execute leaves its list in the record
  // instead, for the process and render executes that follow.
  KiNPREdgeReferenceDestroy(g_vars->edges, 1);
  g_vars->edges = nullptr;
  return status;
}

// A module that is not up and an id it doesn't know get the same answer.
KtStatus np_entry_execute(KtNat32 id) noexcept {
  if (!g_vars) return KI_REASON_NOT_REGISTERED;
  struct Busy {
    // fetch_add returns the count before the addition, so 0 means no other execute was under way.
    // The counter only detects an overlap and makes nobody wait. Being an object, it counts down
    // again on every return from the switch. In builds without asserts the counting goes on and
    // only the test disappears.
    Busy() noexcept { [[maybe_unused]] const int was = g_busy.fetch_add(1); assert(was == 0 && "one NPR execute at a time"); }
    ~Busy() { g_busy.fetch_sub(1); }
  } busy;
  switch (id) {
    case KI_EXECUTE_NPR_COLLECT: return kv_np_exec_collect_edges();
    case KI_EXECUTE_NPR_PROCESS: return kv_np_exec_process_edges();
    // The renderer is set again here because an earlier preview leaves its own choice in the
    // record.
    case KI_EXECUTE_NPR_RENDER: g_vars->renderer = KI_EXECUTE_ADVANCED_FULL; return kv_np_exec_render_edges();
    case KI_EXECUTE_NPR_FULL: return all_in_one(KI_EXECUTE_ADVANCED_FULL);
    case KI_EXECUTE_NPR_PREVIEW: return all_in_one(KI_EXECUTE_ADVANCED_PREVIEW);
  }
  return KI_REASON_NOT_REGISTERED;
}

KtStatus np_entry_control_get(KtNat32 id, KtData *cell) noexcept { return kv_control_get_answer(kControlTable, id, cell); }
KtStatus np_entry_control_set(KtNat32 id, KtData *cell) noexcept { return kv_control_set_answer(kControlTable, id, cell); }

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_NPR, .name = "kinpr", .version = KV_SS_VERSION_8_3_8_1, .build_time = KI_NPR_BUILD_TIME,
    .control_set = np_entry_control_set, .control_get = np_entry_control_get,
    .initialise = np_entry_initialise, .execute = np_entry_execute, .terminate = np_entry_terminate,
    .update = np_entry_update,
    .call_back = kv_call_back_from<kCallBacks>,
};

// Null stands for a refused parameter as well as for an empty answer, so the caller needs one test
// only.
const double *view_doubles(KtNat32 kind) noexcept {
  KtData cell{};
  return KiViewGetParameter(nullptr, kind, &cell) == 0 ? static_cast<const double *>(cell.value.ptr) : nullptr;
}

}  // namespace

kv_np_vars_t *kv_np_vars() noexcept { return g_vars; }

std::span<const KvFunctionRow> kv_np_functions() noexcept { return kFunctions; }

// Up to 1 is accepted, not exactly 1: the count is 1 inside an execute and 0 when a step such as
// kv_np_collect_edges is called directly.
void kv_np_assert_one_thread() noexcept { assert(g_busy.load() <= 1); }

// Answers 0 while the module is down, so an update that comes before initialise is not a failure.
KtStatus kv_np_register_vm_stubs() noexcept {
  return g_vars ? kv_functions_register_once(g_vars->registered, kv_np_functions()) : 0;
}

// Fills the cached view that the image mappings read. They don't look at the live view for aspect,
// corner or extents, so this must run again after the camera or image size changes and before they
// are used. A parameter that can't be read keeps its previous value.
KtStatus kv_np_update_view_parameters() noexcept {
  kv_np_vars_t *v = g_vars;
  if (!v) return KI_STATUS_FAIL;
  KtStatus status = KiViewEvaluate(nullptr);
  kv_np_view &w = v->view;
  KtData cell{};
  if (KiViewGetParameter(nullptr, 12, &cell) == 0 && cell.value.ptr) {
    const auto *r = static_cast<const KtNat32 *>(cell.value.ptr);
    w.width = KtInt32(r[0]), w.height = KtInt32(r[1]);
  }
  if (KiViewGetParameter(nullptr, 11, &cell) == 0 && cell.value.ptr) w.projection = *static_cast<const KtInt32 *>(cell.value.ptr);
  // The row for kind 28 copies six doubles starting at horizontal, so vertical must stay directly
  // behind it in kv_np_view. Moving either member, or putting one between them, would send the
  // second extent elsewhere.
  struct Copy {
    KtNat32 kind;
    double *to;
    int n;
  } copies[] = {{36, w.eye, 3}, {38, w.up, 3}, {42, w.direction, 3}, {28, w.horizontal, 6}, {27, w.corner, 3}};
  for (const Copy &c : copies) {
    const double *d = view_doubles(c.kind);
    if (!d) {
      // A missing parameter marks the result as failed, but the remaining ones are still copied.
      status |= KI_STATUS_FAIL;
      continue;
    }
    std::memcpy(c.to, d, sizeof(double) * size_t(c.n));  // 28: the horizontal extent, then the vertical
  }
  // The test keeps the divisions away from zero; with an empty image the earlier aspect and widths
  // stay.
  if (w.width > 0 && w.height > 0) {
    w.landscape = w.width >= w.height;
    // Never above 1: 800 by 600 and 600 by 800 both give 0.75, and landscape tells them apart.
    w.aspect = w.landscape ? double(w.height) / w.width : double(w.width) / w.height;
    // In a landscape image 500 wide, a minimum width of 1 gives 0.001, which is half a pixel in
    // image units.
    w.min_half_width = w.min_width / (2.0 * w.width);
  }
  return status;
}

// Dividing by the fourth coordinate, which must not be 0, gives positions from 0 to 1 across the
// image. Taking off 0.5 centres them, and the shorter axis is then scaled by the aspect so that
// both axes share one unit. At 800 by 600, screen (1, 1) with fourth coordinate 1 becomes (0.5,
// 0.375).
void kv_np_screen_to_image(const KtFloat s[4], double image[3]) noexcept {
  const kv_np_view &w = g_vars->view;
  double u = s[0] / double(s[3]) - 0.5, v = s[1] / double(s[3]) - 0.5;
  if (w.landscape) v *= w.aspect;
  else u *= w.aspect;
  image[0] = u, image[1] = v, image[2] = 0;
}

// The projection asks the live view while the scaling uses the cached aspect, so the two agree
// only after kv_np_update_view_parameters has run for the current view.
void kv_np_world_to_image(const KtFloat world[3], double image[3]) noexcept {
  const KtPoint p = {world[0], world[1], world[2]};
  KtHPoint h = {0, 0, 0, 1};
  KiViewProjectWorldToScreen(p, h);
  kv_np_screen_to_image(h, image);
}

// Undoes the scaling of kv_np_screen_to_image and answers a ray, since an image point has no
// depth; image[2] is not read. With aspect 0.75 in landscape, (0.5, 0.375) gives a = 1 and b = 1,
// the corner opposite w.corner. The aspect is a divisor, so the view parameters must have been
// refreshed first.
void kv_np_image_to_world(const double image[3], double origin[3], double direction[3]) noexcept {
  const kv_np_view &w = g_vars->view;
  double a, b;
  if (w.landscape) a = image[0] + 0.5, b = image[1] / w.aspect + 0.5;
  else a = image[0] / w.aspect + 0.5, b = image[1] + 0.5;
  double W[3];
  for (int j = 0; j < 3; ++j) W[j] = w.corner[j] + a * w.horizontal[j] + b * w.vertical[j];
  // In perspective all rays leave the eye, and the direction is brought to unit length; a point
  // that coincides with the eye falls back to the view direction. In other projections the rays
  // are parallel: each starts at its own point W and takes the view direction as stored.
  if (w.projection == 2) {
    double d[3], len = 0;
    for (int j = 0; j < 3; ++j) d[j] = W[j] - w.eye[j], len += d[j] * d[j];
    len = std::sqrt(len);
    for (int j = 0; j < 3; ++j) origin[j] = w.eye[j], direction[j] = len > 0 ? d[j] / len : w.direction[j];
  } else {
    for (int j = 0; j < 3; ++j) origin[j] = W[j], direction[j] = w.direction[j];
  }
}

// All four coordinates go in, depth included, so the result is a point in space and not just a ray
// as from kv_np_image_to_world.
void kv_np_screen_to_world(const KtFloat screen[4], KtFloat world[3]) noexcept {
  const KtHPoint h = {screen[0], screen[1], screen[2], screen[3]};
  KtPoint p = {0, 0, 0};
  KiViewProjectScreenToWorld(h, p);
  world[0] = p[0], world[1] = p[1], world[2] = p[2];
}

// A flat white constant material until the depth-graded colour exists.
KtMaterial kv_np_get_material() noexcept {
  // Made on first request and kept in the record, so later calls answer the same material. It
  // stays the module's, and terminate destroys it, so callers must not.
  kv_np_vars_t *v = g_vars;
  if (!v) return nullptr;
  if (v->material) return v->material;
  KtMaterial m = KiMaterialCreate();
  if (!m) return nullptr;
  const KtFloat white[3] = {1, 1, 1};
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetColour(m, white);
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
  v->material = m;
  return m;
}

KtInt32 kv_np_get_image_scale() noexcept {
  KtData cell{};
  // Falls back to 1, no oversampling, when the control can't be read.
  return KiControlGet(KI_CONTROL_STANDARD_RENDERER_OVERSAMPLING, &cell) == 0 ? KtInt32(cell.value.n32) : 1;
}

extern "C" KtStatus KiEntryNPR(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}

// Answers the address of the word and not its value, so that callers can add bits to it through
// kv_np_status_or.
KtStatus *kv_np_global_status() noexcept {
  KtData cell{};
  return KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &cell) == KI_STATUS_OK ? static_cast<KtStatus *>(cell.value.ptr)
                                                                             : nullptr;
}
void kv_np_status_or(KtStatus *word, KtStatus bits) noexcept {
  // The atomic OR keeps bits that another thread sets at the same moment. A null word, as
  // kv_np_global_status gives when the control is refused, is passed over.
  if (word) std::atomic_ref<KtStatus>(*word).fetch_or(bits);
}
