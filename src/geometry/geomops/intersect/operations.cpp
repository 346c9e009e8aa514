/*
** The two operations over primitive lists: KiPrimitiveReferenceIntersect
** (every primitive of one list against every one of another) and the
** "Interpenetration" execute (every pair of the current list, and each
** primitive with itself when asked). Both prepare a primitive once (the
** working layout, its loops), intersect, and finish every prepared one
** (its polygons re-formed, or its edges rebuilt after a failure). A pair
** whose winged structure broke is restored and left out.
**
** Not re-entrant: the module-wide intersection state serves one call.
*/
#include <cmath>
#include <vector>

#include "geometry/geomops/intersect/intersect_private.h"
#include "ki/geomops.h"
#include "ki/geomops_utils.h"
#include "ki/control.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kInternalDone = 1;  // finished by an earlier intersection

bool skip(KtPrim p) noexcept {
  return (KiPrimitiveGetInternalFlags(p) & kInternalDone) || (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED);
}
void set_flag(KtPrim p, KtNat32 f, bool on) noexcept {
  const KtNat32 flags = KiPrimitiveGetFlags(p);
  KiPrimitiveSetFlags(p, on ? flags | f : flags & ~f);
}

// The edges made again from the corner rings.
KtStatus rebuild_edges(KtPrim p) noexcept {
  KtStatus status = KiEdgeDestroy(p, nullptr);
  status |= kv_go_set_ring_head(p, KI_PROP_PRIM_EDGES, nullptr);
  status |= KiPrimitiveResetProperty(p, KI_PROP_PRIM_EDGES);
  KvGoTopo t;
  if (t.bind(p)) kv_go_each_poly(t, [&](KtPoly q) {
      status |= KiPolygonResetProperty(p, q, KI_PROP_POLY_EDGES);
      return true;
    });
  return status;
}

// The working layout, the loops (edges rebuilt when they touched), visited.
KtStatus prepare(KtPrim p) noexcept {
  if (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_VISITED) return KI_STATUS_OK;
  if (const KtStatus s = kv_go_init_contents(p)) return s;
  if (const KtStatus s = kv_go_transform_primitive(p, 0)) return s;
  KtStatus s = kv_go_prim_create_loops(p);
  if (KI_FAILED(s)) {
    kv_go_transform_primitive(p, 1);
    return s;
  }
  if (KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_MARKED) s |= rebuild_edges(p);
  set_flag(p, KI_PRIM_FLAG_VISITED, true);
  return s;
}

// The polygons re-formed from the loops, back in the primitive's own space.
KtStatus finish(KtPrim p, KtStatus so_far) noexcept {
  KtStatus status = KI_STATUS_OK;
  const KtNat32 flags = KiPrimitiveGetFlags(p);
  if (flags & KI_PRIM_FLAG_MARKED) set_flag(p, KI_PRIM_FLAG_MARKED, false);
  if (flags & KI_PRIM_FLAG_VISITED) {
    const KtStatus s = kv_go_prim_destroy_loops(p);
    if (KI_FAILED(s) || so_far) status |= s | rebuild_edges(p);
    status |= kv_go_transform_primitive(p, 1);
    set_flag(p, KI_PRIM_FLAG_VISITED, false);
    if (!((so_far | status) & kKvGoInterrupted))
      KiPrimitiveSetInternalFlags(p, KiPrimitiveGetInternalFlags(p) | kInternalDone);
  }
  return status;
}

// The loops of both given back and their edges rebuilt: the pair is left out.
KtStatus restore_pair(KtPrim a, KtPrim b) noexcept {
  KtStatus status = KI_STATUS_OK;
  for (KtPrim p : {b, a}) {
    if (p == b && a == b) continue;  // one primitive with itself: once
    status |= kv_go_prim_destroy_loops(p) | rebuild_edges(p) | kv_go_transform_primitive(p, 1);
    set_flag(p, KI_PRIM_FLAG_VISITED, false);
    set_flag(p, KI_PRIM_FLAG_MARKED, true);
  }
  return status;
}

std::vector<KtPrim> members(KtPrimRef list) {
  std::vector<KtPrim> out;
  if (!list) return out;
  KtPrimRef r = list->next;
  for (;;) {
    out.push_back(r->primitive);
    if (r == list) break;
    r = r->next;
  }
  return out;
}

// A transformed primitive not yet prepared holds bounds of its own space: it may meet anything.
bool bounds_meet(KtPrim a, KtPrim b) noexcept {
  for (KtPrim p : {a, b})
    if ((KiPrimitiveGetFlags(p) & (KI_PRIM_FLAG_TRANSFORMED | KI_PRIM_FLAG_VISITED)) == KI_PRIM_FLAG_TRANSFORMED)
      return true;
  KtFloat x[6], y[6];
  if (KiPrimitiveGetBounds(a, x) || KiPrimitiveGetBounds(b, y)) return false;
  for (int i = 0; i < 3; ++i)
    if (x[2 * i] - y[2 * i + 1] > 1e-6f || y[2 * i] - x[2 * i + 1] > 1e-6f) return false;
  return true;
}

void set_epsilon(KtPrim from) noexcept {
  KtFloat b[6];
  if (!KiPrimitiveGetBounds(from, b)) kv_go_isect()->eps = go_eval_geom_epsilon(b);
}

KtStatus begin() noexcept {
  KtGeopsVars *v = kv_go_vars();
  if (v && v->outside.global_status) __atomic_fetch_and(v->outside.global_status, ~0x40u, __ATOMIC_RELAXED);
  if (v) v->process = KI_GEOMOPS_PROCESS_INTERPENETRATION;
  KtData zero = kv_cell_double(0);
  KiProgress(KI_PROGRESS_GEOMOPS_BEGIN, &zero);
  return kv_go_progress(0);
}

void end() noexcept {
  kv_go_progress(100);
  const KtNat32 process = kv_go_vars() ? kv_go_vars()->process : KI_GEOMOPS_PROCESS_INTERPENETRATION;
  KtData zero = kv_cell_double(0);
  KiProgress(KI_PROGRESS_GEOMOPS_END | (process << 8), &zero);
}

// The pair a, b intersected; restores and leaves them out when their structure broke.
KtStatus intersect_pair(KtPrim a, KtPrim b) noexcept {
  KvGoTopo ta, tb;
  if (!ta.bind(a) || !tb.bind(b)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  set_epsilon(b);
  KtStatus s = go_prim_intersect_prim(a, ta, b, tb);
  if (s & kKvGoBrokenWings) s = (s & ~(KI_SEVERITY_ERROR | kKvGoBrokenWings)) | restore_pair(a, b);
  return s;
}

}  // namespace

KtStatus KiPrimitiveReferenceIntersect(KtPrimRef first, KtPrimRef second) noexcept {
  if (!kv_go_isect()) return KI_STATUS_MODULE_NOT_INITIALISED;
  begin();
  KtPrimRef one = nullptr, two = nullptr;
  KtStatus status = kv_go_prune_input(first, &one);
  auto empty = [&](KtStatus s) {
    if (s & 0x4) return kv_go_report(s, kKvGoMsgNoMemory);
    return kv_go_report(kKvGoEmpty, kKvGoMsgEmptyInput);
  };
  if (status || !one) {
    KiPrimitiveReferenceDestroy(one, 0);
    return empty(status);
  }
  status = kv_go_prune_input(second, &two);
  if (status || !two) {
    KiPrimitiveReferenceDestroy(one, 0);
    KiPrimitiveReferenceDestroy(two, 0);
    return empty(status);
  }
  std::vector<KtPrim> as, bs;
  try {
    as = members(one), bs = members(two);
  } catch (...) {
    status = kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
  if (!status) status = go_init_d0();
  for (auto *list : {&as, &bs})
    for (KtPrim p : *list) {
      if (status) break;
      status = kv_go_init_bounds_contents(p);
      if (!status && kv_go_check_interrupt()) status = kKvGoInterrupted;  // interrupted while bounds are made
    }
  const KtGeopsVars *v = kv_go_vars();
  const double all = double(as.size()) * double(bs.size());
  const KtNat32 period = v && v->progress_interval ? v->progress_interval : 100;
  KtNat32 done = 0;
  for (size_t i = 0; i < as.size() && !status; ++i) {
    KtPrim a = as[i];
    for (KtPrim b : bs) {
      if (skip(a)) break;
      ++done;
      if (done % period == 0) kv_go_progress(100.0 * done / all);
      if (skip(b) || a == b || !bounds_meet(a, b)) continue;
      if ((status = prepare(a)) || (status = prepare(b))) break;
      if (KiPrimitiveGetFlags(a) & KI_PRIM_FLAG_MARKED) break;
      if (KiPrimitiveGetFlags(b) & KI_PRIM_FLAG_MARKED) continue;
      // Out of memory or interrupted ends the loop; every primitive is
      // still finished, so none keeps stale corner rings.
      if ((status = intersect_pair(a, b))) break;
    }
  }
  for (auto *list : {&as, &bs})
    for (KtPrim p : *list) status |= finish(p, status);
  KiPrimitiveReferenceDestroy(one, 0);
  KiPrimitiveReferenceDestroy(two, 0);
  status |= go_term_d0();
  end();
  return status;
}

KtStatus kv_go_poly_interpenetrate() noexcept {
  if (!kv_go_isect()) return KI_STATUS_MODULE_NOT_INITIALISED;
  begin();
  const KtGeopsVars *v = kv_go_vars();
  const bool self = v && v->self_intersect;
  const bool both = v && v->edges_to_both;
  KtPrimRef list = nullptr;
  KtStatus status = kv_go_prune_input(kv_go_input_list(), &list);
  if (status) {
    if (status & 0x4) kv_go_report(status, kKvGoMsgNoMemory);
    end();
    return status;
  }
  std::vector<KtPrim> ps;
  try {
    ps = members(list);
  } catch (...) {
    KiPrimitiveReferenceDestroy(list, 0);
    return kv_go_report(KI_STATUS_FATAL_NO_MEMORY, kKvGoMsgNoMemory);
  }
  if (ps.empty() || (ps.size() == 1 && !self)) {
    KiPrimitiveReferenceDestroy(list, 0);
    end();
    return kv_go_report(kKvGoEmpty, kKvGoMsgEmptyInput);
  }
  if ((status = go_init_d0())) {
    KiPrimitiveReferenceDestroy(list, 0);
    end();
    return status;
  }
  for (KtPrim p : ps) {
    if (status) break;
    status = self ? prepare(p) : kv_go_init_bounds_contents(p);
    if (!status && kv_go_check_interrupt()) status = kKvGoInterrupted;
  }
  const double n = double(ps.size()), all = self ? n * (n + 1) / 2 : n * (n - 1) / 2;
  const KtNat32 period = v && v->progress_interval ? v->progress_interval : 100;
  KtNat32 examined = 0;
  for (size_t i = 0; i < ps.size() && !status; ++i) {
    KtPrim a = ps[i];
    if (skip(a)) continue;
    if (self) {
      KvGoTopo t;
      if (!t.bind(a)) continue;
      set_epsilon(a);
      status = go_prim_intersect_self(a, t, both);
      if (status & kKvGoBrokenWings) status = (status & ~(KI_SEVERITY_ERROR | kKvGoBrokenWings)) | restore_pair(a, a);
      if (status) break;
    }
    for (size_t j = i + 1; j < ps.size() && !status; ++j) {
      KtPrim b = ps[j];
      if (++examined % period == 0) kv_go_progress(100.0 * examined / all);
      if (skip(b) || !bounds_meet(a, b)) continue;
      if ((status = prepare(a)) || (status = prepare(b))) break;
      if ((KiPrimitiveGetFlags(a) | KiPrimitiveGetFlags(b)) & KI_PRIM_FLAG_MARKED) continue;
      status = intersect_pair(a, b);
      if (skip(a)) break;
    }
  }
  for (KtPrim p : ps) status |= finish(p, status);
  KiPrimitiveReferenceDestroy(list, 0);
  status |= go_term_d0();
  end();
  return status;
}
