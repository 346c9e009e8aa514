/*
** The wireframe renderer (module 10, "kirenwir"): the scene's primitives
** as lines on the current image driver. Polygon outlines, the qualifying
** edges of primitives that carry edge lists and, on request, bounding
** boxes are drawn through the view's clipped paths, or, for a primitive
** wholly inside the view, as projected segments sent to the driver as
** image primitives (kind 1028: a record whose second word points at the
** two homogeneous screen points). It keeps no pixels and no depth.
**
** One record per process; a render holds the module lock, so a second
** render waits. Record fields of run-time layouts are read at the offsets
** the geometry model gives, refreshed for every primitive. An edge walk
** takes at most as many steps as the primitive has edges, counted by a
** walk that ends on a broken ring too, and expansion nests at most 64
** levels, so broken rings and instance cycles end.
*/
#include <cstring>
#include <mutex>
#include <new>

#include "ki/control.h"
#include "ki/diagnostics.h"
#include "ki/geometry.h"
#include "ki/image.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/system_ids.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "ki/wireframe.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

constexpr KtStatus kInterrupted = 64;
constexpr KtNat32 kPrimitiveKind = 1028;   // a segment between two screen points
constexpr KtNat32 kExpandWireframe = 33;   // the expansion flags of a drawing
constexpr KtInt32 kDeepest = 64;           // nesting levels of expansion drawn at the most
constexpr KtInt32 kMsgTooDeep = 1189;      // expansion nested past the limit: the primitive

struct Offsets {
  KtInt32 edge_vrefs, edge_edges, edge_flags, edge_polys, edge_next, covert;
  KtInt32 world, poly_vrefs, poly_next, poly_edges;
};

struct KtWireframeVars {
  KtBoolean draw_bounds;
  KtBoolean all_edges;
  KtInt32 depth;
  const KtNat32 *sub_image;
  KtNat32 *global_status;
  KtNat32 edge_mask;
  bool registered;
  std::mutex lock;  // one render at a time
  Offsets at;
  KtStatus (*primitive_begin)(KtNat32);
  KtStatus (*primitive_end)();
};

KtWireframeVars *kv_wf_vars = nullptr;
void *record() noexcept { return kv_wf_vars; }

template <class T>
T load(const void *record, KtInt32 offset) noexcept {
  T value;
  std::memcpy(&value, static_cast<const char *>(record) + offset, sizeof value);
  return value;
}
void *first_of(KtPrim prim, KtNat32 id) noexcept {
  KtData cell{};
  if (KI_FAILED(KiPrimitiveGetProperty(prim, id, &cell)) || !cell.value.ptr) return nullptr;
  return load<void *>(cell.value.ptr, 0);
}

void refresh(KtWireframeVars &v, KtPrim prim) noexcept {
  const KtContents c = KiPrimitiveGetContents(prim);
  v.at = {KiContentsFindOffset(c, KI_PROP_EDGE_VREFS), KiContentsFindOffset(c, KI_PROP_EDGE_EDGES),
          KiContentsFindOffset(c, KI_PROP_EDGE_FLAGS), KiContentsFindOffset(c, KI_PROP_EDGE_POLYS),
          KiContentsFindOffset(c, KI_PROP_EDGE_NEXT),  KiContentsFindOffset(c, KI_PROP_VERT_COVERT),
          KiContentsFindOffset(c, KI_PROP_VERT_WORLD), KiContentsFindOffset(c, KI_PROP_POLY_VREFS),
          KiContentsFindOffset(c, KI_PROP_POLY_NEXT),  KiContentsFindOffset(c, KI_PROP_POLY_EDGES)};
}

KtStatus kv_wf_check_interrupt(KtWireframeVars &v) noexcept {
  if (KiDriverCheckInterrupt(nullptr)) {
    if (v.global_status) *v.global_status |= 0x40u;
    return kInterrupted;
  }
  return v.global_status && (*v.global_status & 0x40u) ? kInterrupted : 0;
}

// An edge qualifies by its flags: 0x2 or 0x4, or exactly 16; without the
// every-edge flag it also needs a bit of the mask.
bool qualifies(const KtWireframeVars &v, const void *edge, bool every) noexcept {
  if (v.at.edge_flags < 0) return every;
  const KtNat32 f = load<KtNat32>(edge, v.at.edge_flags);
  const bool drawn = (f & 0x2u) || (f & 0x4u) || f == 16;
  return drawn && (every || (f & v.edge_mask));
}

const KtFloat *world_of(const KtWireframeVars &v, const void *vertex) noexcept {
  return reinterpret_cast<const KtFloat *>(static_cast<const char *>(vertex) + v.at.world);
}

// Lines through points: a clipped path (visibility 1) or projected
// segments to the driver (visibility 2), one chain at a time.
struct Pen {
  KtWireframeVars &v;
  int visibility;
  bool open = false;
  KtHPoint last{};

  void begin() noexcept {
    if (open) end();
    open = true;
    if (visibility == 1) KiPathBegin();
    else if (v.primitive_begin) v.primitive_begin(0);
    started = false;
  }
  void point(const KtFloat world[3]) noexcept {
    if (!open) begin();
    if (visibility == 1) {
      KiPathPoint3(world);
      return;
    }
    KtHPoint p;
    KiViewProjectWorldToScreen(world, p);
    if (started) segment(last, p);
    std::memcpy(last, p, sizeof p);
    started = true;
  }
  void end() noexcept {
    if (!open) return;
    open = false;
    if (visibility == 1) KiPathEnd();
    else if (v.primitive_end) v.primitive_end();
  }
  static void segment(KtHPoint a, KtHPoint b) noexcept {
    KtFloat *pair[2] = {a, b};
    void *record[2] = {nullptr, pair};
    KiDriverImagePrimitive(nullptr, kPrimitiveKind, 2, record);
  }
  bool started = false;
};

// render_wireframe_polygon
void render_polygon(KtWireframeVars &v, KtPrim prim, const void *poly, int visibility, bool closed) noexcept {
  KiDriverPrimGeometry(nullptr, prim);
  const KtVref ring = v.at.poly_vrefs >= 0 ? load<KtVref>(poly, v.at.poly_vrefs) : nullptr;
  if (!ring || v.at.world < 0) return;
  Pen pen{v, visibility};
  pen.begin();
  KtVref n = ring;
  do {
    pen.point(world_of(v, n->vertex));
    n = n->next;
  } while (n && n != ring);
  if (closed) pen.point(world_of(v, ring->vertex));
  pen.end();
}

void edge_vertices(const KtWireframeVars &v, const void *edge, const void **a, const void **b) noexcept {
  const KtVref r = load<KtVref>(edge, v.at.edge_vrefs);
  *a = r ? r->vertex : nullptr;
  *b = r && r->next ? r->next->vertex : nullptr;
}
const void *mapped(const KtWireframeVars &v, const void *vertex) noexcept {
  if (v.at.covert < 0 || !vertex) return vertex;
  const void *c = load<const void *>(vertex, v.at.covert);
  return c ? c : vertex;
}
// The edges of a primitive's ring, counted without trusting it to close
// (its edge count property counts the same ring): the walker stops at the
// first edge or at the end of an open chain, and 0 means a broken ring, a
// second walker at twice the pace meeting it in a loop that leaves the
// first edge out.
KtNat32 edge_count(const KtWireframeVars &v, void *first) noexcept {
  if (v.at.edge_next < 0) return 1;
  const auto next = [&](void *e) { return load<void *>(e, v.at.edge_next); };
  void *e = first, *hare = first;
  for (KtNat32 n = 1;; ++n) {
    e = next(e);
    if (!e || e == first) return n;
    for (int k = 0; k < 2 && hare; ++k) {
      hare = next(hare);
      if (hare == first) hare = nullptr;  // the ring closes: no loop to catch
    }
    if (hare == e) return 0;
  }
}

// render_wireframe_boundary_edges
KtStatus render_boundary_edges(KtWireframeVars &v, KtPrim prim, int visibility, bool every) noexcept {
  KiDriverPrimGeometry(nullptr, prim);
  void *first = first_of(prim, KI_PROP_PRIM_EDGES);
  if (!first || v.at.edge_vrefs < 0 || v.at.world < 0) return 0;
  const KtNat32 limit = edge_count(v, first);
  if (!limit) return KI_STATUS_BAD_ARGUMENT;  // the ring does not close
  Pen pen{v, visibility};
  const void *last = nullptr;
  KtNat32 steps = 0;
  for (void *e = first; e;) {
    if (++steps > limit) {
      pen.end();
      return KI_STATUS_BAD_ARGUMENT;  // the ring does not close
    }
    if (qualifies(v, e, every)) {
      const void *a, *b;
      edge_vertices(v, e, &a, &b);
      if (a && b) {
        if (!last || mapped(v, a) != mapped(v, last)) {
          pen.begin();
          pen.point(world_of(v, a));
        }
        pen.point(world_of(v, b));
        last = b;
      }
    }
    e = v.at.edge_next >= 0 ? load<void *>(e, v.at.edge_next) : nullptr;
    if (e == first) break;
  }
  pen.end();
  return 0;
}

// The edge walk around one polygon of a mesh with edges.
KtStatus walk_polygon_edges(KtWireframeVars &v, KtPrim prim, const void *poly, int visibility) noexcept {
  KiDriverPrimGeometry(nullptr, prim);
  void *e0 = load<void *>(poly, v.at.poly_edges);
  if (!e0 || v.at.edge_vrefs < 0 || v.at.edge_edges < 0 || v.at.world < 0) return 0;
  const void *a0, *b0;
  edge_vertices(v, e0, &a0, &b0);
  const bool forward = v.at.edge_polys < 0 || load<const void *>(e0, v.at.edge_polys) == poly;
  const void *start = forward ? a0 : b0;
  const void *s = mapped(v, start);
  Pen pen{v, visibility};
  pen.begin();
  if (qualifies(v, e0, true)) pen.point(world_of(v, start));
  void *ring = first_of(prim, KI_PROP_PRIM_EDGES);
  const KtNat32 limit = ring ? edge_count(v, ring) : 0;
  void *c = e0;
  const void *corner = s;
  for (KtNat32 steps = 0;; ++steps) {
    if (steps >= limit) {
      pen.end();
      return KI_STATUS_BAD_ARGUMENT;  // a broken ring: stop
    }
    const void *a, *b;
    edge_vertices(v, c, &a, &b);
    if (!a || !b) break;
    const bool from_first = mapped(v, a) == corner;
    const void *far = from_first ? b : a;
    if (!qualifies(v, c, true)) {
      pen.begin();
    }
    pen.point(world_of(v, far));
    void *const *next = reinterpret_cast<void *const *>(static_cast<const char *>(c) + v.at.edge_edges);
    c = from_first ? next[0] : next[1];
    corner = mapped(v, far);
    if (!c || (c == e0 && corner == s)) break;
  }
  pen.end();
  return 0;
}

// Eight corners of a box: c0 .. c7 as x, then y, then z pick minimum or maximum.
void corners_of(const KtFloat b[6], KtHPoint out[8]) noexcept {
  for (int k = 0; k < 8; ++k) {
    const KtFloat p[3] = {b[(k & 4) ? 1 : 0], b[(k & 2) ? 3 : 2], b[(k & 1) ? 5 : 4]};
    KiViewProjectWorldToScreen(p, out[k]);
  }
}
// test_bounds: 0 outside, 2 wholly inside, 1 across the view's edge.
int classify(const KtFloat b[6]) noexcept {
  KtHPoint c[8];
  corners_of(b, c);
  return KiViewClassifyScreenPoints(8, c);
}
// render_bounds: one path along all twelve edges.
void render_bounds(const KtFloat b[6]) noexcept {
  static constexpr int kOrder[16] = {0, 1, 3, 2, 0, 4, 5, 7, 6, 4, 5, 1, 3, 7, 6, 2};
  KtHPoint c[8];
  corners_of(b, c);
  KiPathBegin();
  for (int k : kOrder) KiPathPoint4(c[k]);
  KiPathEnd();
}

template <class F>
void for_each_node(KtPrimRef list, F &&f) noexcept {
  if (!list) return;
  KtPrimRef n = list;
  do {
    KtPrimRef next = n->next;
    if (f(n)) return;
    n = next;
  } while (n && n != list);
}

// wireframe_primitive_list
KtStatus draw_list(KtWireframeVars &v, KtPrimRef list, int visibility, bool draw_bounds, KtInt32 depth,
                   int level) noexcept {
  if (const KtStatus s = kv_wf_check_interrupt(v)) return s;
  if (!visibility || !list) return 0;
  KtStatus result = 0;
  for_each_node(list, [&](KtPrimRef n) {
    KtPrim prim = n->primitive;
    if (!prim) return false;
    refresh(v, prim);
    KtFloat bounds[6] = {0, 0, 0, 0, 0, 0};
    KiPrimitiveGetBounds(prim, bounds);
    const KtNat32 flags = KiPrimitiveGetFlags(prim);
    if (flags & KI_PRIM_FLAG_TRANSFORMED) {
      KtFloat carried[6];
      if (KiTransformBounds(carried, bounds, KiPrimitiveGetTransform(prim)) == 0) std::memcpy(bounds, carried, sizeof bounds);
    }
    const bool edges = (flags & KI_PRIM_FLAG_EDGES) && first_of(prim, KI_PROP_PRIM_EDGES);
    KtStatus status = 0;
    if (draw_bounds && depth <= 0) {
      render_bounds(bounds);
    } else {
      const int own = visibility == 1 ? classify(bounds) : visibility;
      const KtNat32 kind = KI_PRIM_KIND(flags);
      const bool closed = !(flags & KI_PRIM_FLAG_OPEN);
      if (!own) {
      } else if ((flags & KI_PRIM_FLAG_TRANSFORMED) ||
                 (kind != KI_PRIM_KIND_POLYGON && kind != KI_PRIM_KIND_MESH && kind != KI_PRIM_KIND_LINE &&
                  kind != KI_PRIM_KIND_LINE_SET)) {
        if (depth != 0) {
          if (level >= kDeepest) {
            KiDiagnosticBegin(KI_SEVERITY_WARNING, kMsgTooDeep, KI_MODULE_WIREFRAME);
            KiDiagnosticGenericPtr(prim);
            KiDiagnosticEnd();
          } else {
            KtPrimRef expansion = KiPrimitiveExpand(prim, nullptr, kExpandWireframe);
            status = draw_list(v, expansion, visibility, draw_bounds, depth - 1, level + 1);
            KiPrimitiveReferenceContract(expansion);
          }
        }
      } else if (kind == KI_PRIM_KIND_POLYGON || kind == KI_PRIM_KIND_LINE) {
        if (edges) status = render_boundary_edges(v, prim, own, true);
        else if (void *poly = first_of(prim, KI_PROP_PRIM_POLYS)) render_polygon(v, prim, poly, own, closed);
      } else {
        void *first = first_of(prim, KI_PROP_PRIM_POLYS);
        const bool walk = edges && v.at.poly_edges >= 0;
        for (void *poly = first; poly && !status;) {
          if (!edges) render_polygon(v, prim, poly, own, closed);
          else if (walk) status = walk_polygon_edges(v, prim, poly, own);
          if (v.at.poly_next < 0) break;
          poly = load<void *>(poly, v.at.poly_next);
          if (poly == first) break;
        }
        if (edges && !status) status = render_boundary_edges(v, prim, own, !walk);
      }
    }
    if (!status) status = kv_wf_check_interrupt(v);
    result |= status;
    return status != 0;
  });
  return result;
}

KtStatus kv_wf_execute_wireframe(KtNat32 id) noexcept {
  KtWireframeVars *vp = kv_wf_vars;
  if (id != KI_EXECUTE_WIREFRAME) return KI_STATUS_BAD_ARGUMENT;
  if (!vp) return KI_STATUS_MODULE_NOT_INITIALISED;
  KtWireframeVars &v = *vp;
  std::lock_guard<std::mutex> lock(v.lock);  // a second render waits
  KtData word{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) v.global_status = static_cast<KtNat32 *>(word.value.ptr);
  if (v.global_status) *v.global_status = 0;
  const KtStatus evaluated = KiViewEvaluate(KiViewGet());
  if (KI_FAILED(evaluated)) return evaluated;
  KtData cell{};
  if (KiViewParamGet(9, &cell) == 0) v.sub_image = static_cast<const KtNat32 *>(cell.value.ptr);
  v.primitive_begin = reinterpret_cast<KtStatus (*)(KtNat32)>(KiCallBackGet(KI_DRIVER_OP_PRIMITIVE_BEGIN));
  v.primitive_end = reinterpret_cast<KtStatus (*)()>(KiCallBackGet(KI_DRIVER_OP_PRIMITIVE_END));
  KiDriverImageType(nullptr, 1);
  KtPrimRef list = KiPrimitiveListGet();
  if (v.sub_image) KiDriverImageBegin(nullptr, v.sub_image[0], v.sub_image[1], v.sub_image[2], v.sub_image[3]);
  KtStatus status = 0;
  if (list) {
    KtFloat bounds[6];
    const int visibility = KiBoundsGet(bounds) == 0 ? classify(bounds) : 1;
    if (v.depth != 0) status = draw_list(v, list, visibility, v.draw_bounds, v.depth - 1, 0);
    else if (v.draw_bounds) render_bounds(bounds);
  }
  KiDriverImageEnd(nullptr);
  return evaluated | status;
}

// The entry as bytecode sees it: value queries only, never a function.
KtStatus kv_wf_entry_values(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_value_answer(KiEntryWireframe, query, answer);
}
const KvFunctionRow kBound[] = {
    KvFunctionRow{0, "KiEntryWireframe", reinterpret_cast<void *>(&kv_wf_entry_values),
                  &KvVmStubFor<&kv_wf_entry_values, "KiEntryWireframe">::call},
};

KtStatus update() noexcept {
  KtWireframeVars *v = kv_wf_vars;
  if (!v) return 0;
  KtData word{};
  if (KiControlGet(KI_CONTROL_SYSTEM_GLOBAL_STATUS, &word) == 0) v->global_status = static_cast<KtNat32 *>(word.value.ptr);
  return kv_functions_register_once(v->registered, kBound);
}

KtStatus initialise() noexcept {
  if (kv_wf_vars) return 0;
  void *block = KiAllocate(sizeof(KtWireframeVars));
  if (!block) return KI_STATUS_NO_MEMORY;
  std::memset(block, 0, sizeof(KtWireframeVars));
  auto *v = new (block) KtWireframeVars;
  v->draw_bounds = v->all_edges = KI_FALSE;
  v->depth = -1;
  v->edge_mask = 0x280u;
  KtData cell{};
  KtStatus status = 0;
  for (KtNat32 kind : {12u, 9u, 1u}) status |= KiViewParamGet(kind, &cell) & ~KI_STATUS_FAIL;
  if (KiViewParamGet(9, &cell) == 0) v->sub_image = static_cast<const KtNat32 *>(cell.value.ptr);
  kv_wf_vars = v;
  return status | update();
}

KtStatus terminate() noexcept {
  if (kv_wf_vars) {
    kv_wf_vars->~KtWireframeVars();
    KiDeallocate(kv_wf_vars);
  }
  kv_wf_vars = nullptr;
  return 0;
}

using W = KtWireframeVars;
const KvControlRow kControls[] = {
    KV_CONTROL_FIELD(KI_CONTROL_WIREFRAME_DRAW_BOUNDS, KI_TYPE_BOOLEAN, W, draw_bounds),
    KV_CONTROL_FIELD(KI_CONTROL_WIREFRAME_DEPTH, KI_TYPE_INT32, W, depth),
    KV_CONTROL_FIELD(KI_CONTROL_WIREFRAME_ALL_EDGES, KI_TYPE_BOOLEAN, W, all_edges),
};
// Set stores the value word whatever the cell's type.
const KvControlTable kControlTable = {
    .rows = kControls, .record = record, .unknown = KI_STATUS_BAD_ARGUMENT, .any_payload = true};

const KtModuleDescriptor kModule = {
    .id = KI_MODULE_WIREFRAME, .name = "kirenwir",
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = initialise, .execute = kv_wf_execute_wireframe, .terminate = terminate, .update = update,
};

}  // namespace

extern "C" KtStatus KiEntryWireframe(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kModule, query, answer);
}
