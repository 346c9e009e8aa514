/*
** The hidden-line module's frame: its entry, the controls as one table,
** the application call-back slots, the driver operations fetched by id,
** the free lists and geometry properties it declares, initialise, update
** and terminate, and the default connect and priority tests of pieces.
** One KtHLVars per process, made at initialise and freed at terminate.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry.h"
#include "ki/hidden_line.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/system_ids.h"
#include "ki/view.h"
#include "render/hiddenline/hl_private.h"
#include "render/hiddenline/store/hl_store.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

// Null until kv_hl_init_vars sets it and null again after terminate. The functions here that can
// be called outside that span test it first; kv_hl_init_geom and kv_hl_init_prop do not, since
// initialise calls them with the record already in place.
KtHLVars *g_vars = nullptr;
// Handed to the control and call-back tables as a function, because g_vars is still null when
// those tables are set up.
void *record() noexcept { return g_vars; }

// Index i here, in kListSizes and in KtHLVars::lists means the same list, so the three must keep
// one order. kv_hl_reset relies on index 5 being the edge nodes.
constexpr KtNat32 kListIds[6] = {KI_FREE_LIST_VECTOR_BREAKPOINTS, KI_FREE_LIST_VECTOR_SEGMENTS,
                                 KI_FREE_LIST_VECTOR_PLANES,      KI_FREE_LIST_VECTOR_POLYGON_NODES,
                                 KI_FREE_LIST_VECTOR_EDGE_RECORDS, KI_FREE_LIST_VECTOR_EDGE_NODES};
// Element sizes in bytes, written in pointers and doubles so they follow the platform: with 8-byte
// pointers the first entry is 16 and the fifth 64. An element type that grows needs its entry here
// raised with it.
constexpr KtNat32 kListSizes[6] = {2 * sizeof(void *), 4 * sizeof(void *), 4 * sizeof(double),
                                   4 * sizeof(void *), 8 * sizeof(double), 2 * sizeof(void *)};

// The property ids every worked primitive carries; the two hl_data slots
// are filled in once declared.
constexpr KtNat32 kPropIds[20] = {258, 268, 262, 266, 514, 515, 516, 518, 529, 0,
                                  771, 776, 769, 770, 772, 775, 0,   1025, 1027, 1026};

// Setting the depth tolerance raises the line-edge tolerance with it.
KtStatus set_depth_tolerance(void *rec, const KtData *cell) noexcept {
  auto *v = static_cast<KtHLVars *>(rec);
  v->depth_tolerance = cell->value.f64;
  // The line tolerance is raised but not lowered again. From the defaults of 1e-5, setting the
  // depth tolerance to 1e-3 lifts both to 1e-3; setting it back to 1e-5 leaves the line tolerance
  // at 1e-3.
  if (v->line_depth_tolerance < v->depth_tolerance) v->line_depth_tolerance = v->depth_tolerance;
  return 0;
}

using V = KtHLVars;
// Each row ties a control id to a value type and a field of KtHLVars, so the type named must be
// the one the field really has. The depth tolerance is the one row with a setter of its own, as it
// also touches a second field.
const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_EDGES, KI_TYPE_BITFIELD, V, edges),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_VISIBLE_EDGES, KI_TYPE_BITFIELD, V, output_kinds),
    KV_CONTROL_RULE_SET(KI_CONTROL_VECTOR_DEPTH_TOLERANCE, KI_TYPE_DOUBLE, V, depth_tolerance, set_depth_tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_PRIM_GEOMETRY, KI_TYPE_BOOLEAN, V, prim_geometry),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_EDGE_GEOMETRY, KI_TYPE_BOOLEAN, V, edge_geometry),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_INTERSECTIONS, KI_TYPE_BOOLEAN, V, intersections),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_SILHOUETTE_TOLERANCE, KI_TYPE_DOUBLE, V, silhouette_tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_PARAMETRIC, KI_TYPE_BOOLEAN, V, parametric),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_TEST_POINT_OFFSET, KI_TYPE_DOUBLE, V, test_point_offset),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_CONTINUOUS, KI_TYPE_BOOLEAN, V, continuous),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_SCREEN_TOLERANCE, KI_TYPE_FLOAT, V, screen_tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_REMOVE_REDUNDANT, KI_TYPE_BOOLEAN, V, remove_redundant),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_COINCIDENT_CHECK, KI_TYPE_BOOLEAN, V, coincident_check),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_COLINEAR_CHECK, KI_TYPE_BOOLEAN, V, colinear_check),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_LINE_DEPTH_TOLERANCE, KI_TYPE_DOUBLE, V, line_depth_tolerance),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_LINE_CHAIN_GAP, KI_TYPE_INT32, V, line_chain_gap),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_KIND2_PIXELS, KI_TYPE_INT32, V, kind2_pixels),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_CHAIN_GAP, KI_TYPE_INT32, V, chain_gap),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_KIND4_PIXELS, KI_TYPE_INT32, V, kind4_pixels),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_WORLD_OUTPUT, KI_TYPE_BOOLEAN, V, world_output),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_KEEP_ALL, KI_TYPE_BOOLEAN, V, keep_all),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_WORLD_STORE, KI_TYPE_BOOLEAN, V, world_store),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_BACK_FACE_FACTOR, KI_TYPE_DOUBLE, V, back_face_factor),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_PROGRESS_STEP, KI_TYPE_DOUBLE, V, progress_step),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_REPORT_ALL, KI_TYPE_BOOLEAN, V, report_all),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_EDGE_OPTIONS, KI_TYPE_BITFIELD, V, excluded),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_FULL_GRID, KI_TYPE_BOOLEAN, V, full_grid),
    kv_control_host_only(KV_CONTROL_FIELD(KI_CONTROL_VECTOR_EXTRA_CONTENTS, KI_TYPE_GENERIC_PTR, V, extra_contents)),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_AREAS, KI_TYPE_BOOLEAN, V, areas),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_WALK_LIMIT, KI_TYPE_NAT32, V, walk_limit),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_EXPAND, KI_TYPE_BOOLEAN, V, expand),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_MAX_DEPTH, KI_TYPE_NAT32, V, max_depth),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_SPLIT_EDGES, KI_TYPE_NAT32, V, split_edges),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_LEAF_SEGMENTS, KI_TYPE_NAT32, V, leaf_segments),
    KV_CONTROL_FIELD(KI_CONTROL_VECTOR_LEAF_POLYGONS, KI_TYPE_NAT32, V, leaf_polygons),
};
// The three refusals share one status, so a caller cannot tell an unknown control from a read-only
// one or a wrong type by the result.
const KvControlTable kControlTable = {.rows = kControls, .record = record, .unknown = KV_HL_UNKNOWN,
                                      .read_only = KV_HL_UNKNOWN, .wrong_type = KV_HL_UNKNOWN};

const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_VECTOR_CONNECT, V, connect),      KV_SLOT(KI_CALL_BACK_VECTOR_PRIORITY, V, priority),
    KV_SLOT(KI_CALL_BACK_VECTOR_GEOMETRY, V, geometry),    KV_SLOT(KI_CALL_BACK_VECTOR_COLINEAR, V, colinear),
    KV_SLOT(KI_CALL_BACK_VECTOR_PIECE, V, piece),          KV_SLOT(KI_CALL_BACK_VECTOR_CIRCLE, V, circle),
    KV_SLOT(KI_CALL_BACK_VECTOR_COMMON_EDGE, V, common_edge), KV_SLOT(KI_CALL_BACK_VECTOR_POLYLINE, V, polyline),
    KV_SLOT(KI_CALL_BACK_VECTOR_OUTPUT, V, output),
};
const KvCallBackTable kCallBacks = {.slots = kSlots, .record = record, .unknown = KI_STATUS_FAIL,
                                    .get_only = KI_STATUS_FAIL};

// The module's call-back entry: the slots of the table above.
KtStatus kv_hl_callback(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  return kv_call_back_from<kCallBacks>(mode, id, cell);
}

// Runs on the new record before g_vars points at it. Both depth tolerances start equal, which
// agrees with the rule set_depth_tolerance keeps when it raises one with the other.
void set_defaults(KtHLVars &v) noexcept {
  v.edges = 0x206u;
  v.output_kinds = KV_HL_VISIBLE;
  v.depth_tolerance = v.line_depth_tolerance = 1e-5;
  v.silhouette_tolerance = v.test_point_offset = 1e-4;
  v.screen_tolerance = 1e-5f;
  v.coincident_check = v.colinear_check = v.expand = KI_TRUE;
  v.progress_step = 1.0;
  v.max_depth = 14;
  v.split_edges = v.leaf_segments = 4;
  v.leaf_polygons = 2;
}

void *op(KtNat32 id) noexcept { return KiCallBackGet(id); }

// Fetches one view parameter as a pointer and adds its status to the caller's, so several fetches
// can share one status word. The pointer is passed on as received, without copying the values
// behind it.
const KtFloat *view_floats(KtNat32 kind, KtStatus *status) noexcept {
  KtData cell{};
  // The KI_STATUS_FAIL bits are masked out of the sum: a parameter that cannot be had yet yields a
  // null pointer but does not make initialise fail. Users of these fields must therefore expect
  // null.
  const KtStatus s = KiViewParamGet(kind, &cell);
  *status |= s & ~KI_STATUS_FAIL;
  return s == 0 ? static_cast<const KtFloat *>(cell.value.ptr) : nullptr;
}


}  // namespace

// Called at the end of kv_hl_init_vars and again at each module update, so operations and view
// references follow whatever is installed at that time. Without a record it does nothing and
// reports success.
KtStatus kv_hl_update_vars() noexcept {
  KtHLVars *v = g_vars;
  if (!v) return 0;
  v->op_image_begin = op(KI_DRIVER_OP_IMAGE_BEGIN);
  v->op_image_end = op(KI_DRIVER_OP_IMAGE_END);
  v->op_primitive_begin = op(KI_DRIVER_OP_PRIMITIVE_BEGIN);
  v->op_primitive_end = op(KI_DRIVER_OP_PRIMITIVE_END);
  v->op_check_interrupt = op(KI_DRIVER_OP_CHECK_INTERRUPT);
  v->op_edge_flag = op(KI_DRIVER_OP_EDGE_FLAG);
  v->op_image_type = op(KI_DRIVER_OP_IMAGE_TYPE);
  v->op_image_primitive = op(KI_DRIVER_OP_IMAGE_PRIMITIVE);
  v->op_prim_geometry = op(KI_DRIVER_OP_PRIM_GEOMETRY);
  v->op_edge_geometry = op(KI_DRIVER_OP_EDGE_GEOMETRY);
  KtData word{};
  // If the control cannot be read, the former pointer stays; kv_hl_check_interrupt tests it before
  // writing through it.
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) v->global_status = static_cast<KtNat32 *>(word.value.ptr);
  // The view's references, taken again: the view module may come up after us.
  KtStatus status = 0;
  // view_floats hands out every parameter as floats; the size and the rectangle are integers,
  // hence the cast back.
  v->image_size = reinterpret_cast<const KtInt32 *>(view_floats(12, &status));
  v->image_rect = reinterpret_cast<const KtInt32 *>(view_floats(9, &status));
  v->clip_box = view_floats(1, &status);
  v->view_direction = view_floats(19, &status);
  return status;
}

namespace {

KtStatus update() noexcept { return kv_hl_update_vars(); }

KtStatus kv_hl_init_vars() noexcept {
  void *block = KiAllocate(sizeof(KtHLVars));
  if (!block) return KI_STATUS_FAIL;
  std::memset(block, 0, sizeof(KtHLVars));
  // The record is built in place in memory from KiAllocate, so plain delete must not be used on
  // it: terminate calls the destructor itself and then KiDeallocate.
  auto *v = new (block) KtHLVars;
  set_defaults(*v);
  // Must come before update(), which works through g_vars and would otherwise return 0 with
  // nothing fetched.
  g_vars = v;
  return update();
}

// Stops at the first list that cannot be made. Those already created stay in the record, where
// terminate finds and destroys them.
KtStatus kv_hl_init_geom() noexcept {
  for (int i = 0; i < 6; ++i)
    if (!(g_vars->lists[i] = KiFreeListCreate(kListIds[i], kListSizes[i]))) return KI_STATUS_FAIL;
  return 0;
}

KtStatus kv_hl_init_prop() noexcept {
  char name[48];
  // The two property names differ in the last number alone. Each is 20 characters plus the
  // terminator, well inside the buffer.
  std::snprintf(name, sizeof name, "dadevoze:%s:%d", "hl_data", 530);
  g_vars->poly_plane_prop = KiPolygonDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1);
  std::snprintf(name, sizeof name, "dadevoze:%s:%d", "hl_data", 777);
  g_vars->edge_record_prop = KiEdgeDeclareProperty(name, KI_TYPE_GENERIC_PTR, 1);
  // An id of zero means the declaration failed.
  if (!g_vars->poly_plane_prop || !g_vars->edge_record_prop) return KI_STATUS_FAIL;
  auto *ids = static_cast<KtNat32 *>(KiAllocate(sizeof kPropIds));
  if (!ids) return 6;
  std::memcpy(ids, kPropIds, sizeof kPropIds);
  // Slots 9 and 16 are the two zeros in kPropIds. The table is constant, so the ids are filled
  // into an allocated copy, which the record owns and terminate frees.
  ids[9] = g_vars->poly_plane_prop;
  ids[16] = g_vars->edge_record_prop;
  g_vars->prop_ids = ids;
  return 0;
}

// Serves both the normal stop and a start that broke off half way, so some of the lists may still
// be null. A second call finds no record and returns 0.
KtStatus terminate() noexcept {
  KtHLVars *v = g_vars;
  if (!v) return 0;
  // Goes first, while the record and its free lists still exist.
  kv_hl_clean_hidpp();  // a kept bucket grid too
  KiDeallocate(v->prop_ids);
  for (KtFreeList &l : v->lists)
    if (l) KiFreeListDestroy(l);
  v->~KtHLVars();
  KiDeallocate(v);
  g_vars = nullptr;
  return 0;
}

// A repeated call returns 0 and keeps the existing record with its settings.
KtStatus initialise() noexcept {
  if (g_vars) return 0;
  KtStatus status = kv_hl_init_vars();
  // No record means its allocation failed, so there is nothing to terminate.
  if (!g_vars) return status;
  // Later steps are gated on KI_FAILED, not on non-zero: a status that is no failure is kept,
  // joined with those that follow and returned at the end.
  if (!KI_FAILED(status)) status |= kv_hl_init_geom();
  if (!KI_FAILED(status)) status |= kv_hl_init_prop();
  if (KI_FAILED(status)) terminate();  // nothing stops a module whose start failed
  return status;
}

const char *process_name(KtNat32 process) noexcept {
  return process == KI_PROCESS_VECTOR ? "Hidden Line"
         : process == KI_PROCESS_VECTOR_CONTINUOUS ? "Continuous Hidden Line"
                                                    : nullptr;
}

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_VECTOR, .name = "dadevoze", .version = KV_SS_VERSION_8_3_8_1, .build_time = KI_VECTOR_BUILD_TIME,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = initialise, .execute = kv_hl_execute, .terminate = terminate, .update = update,
    .call_back = kv_hl_callback, .process_name = process_name,
};

// The same primitive is not enough: the two edges must also have a connect kind in common. One
// edge with just one kind and another with just a different kind do not match.
bool share_kind(const KtHLDrivingEdge *a, const KtHLDrivingEdge *b) noexcept {
  return a->primitive == b->primitive && (a->flags & b->flags & KV_HL_CONNECT_KINDS);
}

// |p − q| < t·(|p| + 1 + |q|)
bool equal(double p, double q, double t) noexcept { return std::fabs(p - q) < t * (std::fabs(p) + 1 + std::fabs(q)); }

}  // namespace

KtHLVars *kv_hl_vars() noexcept { return g_vars; }

// Any non-zero answer from the driver's check becomes 64, and the same bit (0x40) is set in the
// global status. With no record or no such operation the result is 0 and work goes on.
KtStatus kv_hl_check_interrupt() noexcept {
  KtHLVars *v = g_vars;
  auto check = v ? reinterpret_cast<KtStatus (*)()>(v->op_check_interrupt) : nullptr;
  if (check && check()) {
    if (v->global_status) *v->global_status |= 0x40u;
    return 64;
  }
  return 0;
}

// Compares up to two edges a side, the given one and its next. The result names the matching pair:
// 1 first with first, 2 a's next with b's first, 3 next with next, 4 a's first with b's next, 0
// none. The order of the tests matters: where both 3 and 2 would hold, 3 is returned.
KtInt32 kv_hl_edge_connect(const KtHLDrivingEdge *a, const KtHLDrivingEdge *b) noexcept {
  if (share_kind(a, b)) return 1;
  const KtHLDrivingEdge *a2 = a->next, *b2 = b->next;
  if (a2) {
    if (b2 && share_kind(a2, b2)) return 3;
    if (share_kind(a2, b)) return 2;
  }
  if (b2 && share_kind(a, b2)) return 4;
  return 0;
}

// A binary search, so prim_order must be sorted by primitive under std::less, the comparison used
// here; an unsorted list would miss entries. A primitive not found, or no list at all, gives
// INT32_MAX and so ranks after the listed ones.
KtInt32 hl_prim_order(KtPrim p) noexcept {
  const auto *order = g_vars ? g_vars->prim_order : nullptr;
  if (!order) return INT32_MAX;
  auto it = std::lower_bound(order->begin(), order->end(), p, [](const std::pair<KtPrim, KtInt32> &e, KtPrim q) {
    return std::less<KtPrim>()(e.first, q);
  });
  return it != order->end() && it->first == p ? it->second : INT32_MAX;
}

// The polygon-area step (control 0x19001D) needs the vector store's
// polygons; without it the tie goes to the primitive tags.
KtInt32 kv_hl_edge_priority(const KtHLDrivingEdge *a, const KtHLDrivingEdge *b) noexcept {
  // Non-zero means a goes before b. Each later test is reached only on a tie in those before it.
  // The tolerance grows with the depths: at 1e-5, depths 0.5 and 0.50001 differ by 1e-5, less than
  // about 2e-5, and count as equal.
  const double t = g_vars ? g_vars->screen_tolerance : 1e-5;
  const double amin = std::fmin(a->start[2], a->end[2]), bmin = std::fmin(b->start[2], b->end[2]);
  if (!equal(amin, bmin, t)) return amin <= bmin;
  // With equal smallest depths the smaller largest depth wins: a spanning 0.2 to 0.6 against b
  // spanning 0.2 to 0.5 gives 0, so b goes first.
  const double amax = std::fmax(a->start[2], a->end[2]), bmax = std::fmax(b->start[2], b->end[2]);
  if (!equal(amax, bmax, t)) return amax <= bmax;
  const bool al = a->flags & KV_HL_LINE, bl = b->flags & KV_HL_LINE;
  // Of a line and a non-line edge at the same depths, the line wins.
  if (al != bl) return al;
  // Tags are compared as integers, the larger winning, since ordering unrelated pointers with > is
  // not defined portably.
  const uintptr_t ta = reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(a->primitive)),
                  tb = reinterpret_cast<uintptr_t>(KiPrimitiveGetTag(b->primitive));
  if (ta != tb) return ta > tb;
  // Expanded pieces share their parent's tag: the earlier in the input
  // list wins, so the drawing never depends on where primitives live.
  const KtInt32 oa = hl_prim_order(a->primitive), ob = hl_prim_order(b->primitive);
  // Two primitives both absent from the list compare INT32_MAX with itself and give 0, whichever
  // way round they are passed.
  return oa < ob;
}

// Empties the edge-node list by replacing it whole instead of returning nodes one by one. Nodes
// taken from the old list must no longer be in use when this is called.
KtStatus kv_hl_reset() noexcept {
  if (!g_vars) return KI_STATUS_FAIL;
  // A reference, so the assignment below changes the record's own slot. The new list is made
  // before the old one goes, so the slot holds a usable list even if creation fails.
  KtFreeList &nodes = g_vars->lists[5];  // 0x190007
  KtFreeList fresh = KiFreeListCreate(kListIds[5], kListSizes[5]);
  if (!fresh) return KI_STATUS_FAIL;  // the old list stays
  if (nodes) KiFreeListDestroy(nodes);
  nodes = fresh;
  return 0;
}

// C linkage keeps the name unmangled, so the entry can be found by name; every query is answered
// from kModule.
extern "C" KtStatus KiEntryHiddenLine(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
