/*
** The connect component: its record lists and base contents, the state
** of one run, the sticky interrupt, a face edge's connection data in its
** surface-object record, and the three predicates the comparisons use.
** Main thread only; one run at a time.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "geometry/surfaces/connect/connect_private.h"
#include "ki/driver_ids.h"
#include "ki/matrix.h"
#include "ki/memory.h"
#include "ki/transform_calls.h"

namespace {

KvSfConnRun *g_run = nullptr;  // the run going, between begin and end

// Gives the pointer held in the record's property cell, or null when there is no record or the
// lookup fails, so callers test one result for both.
void *value_of(KtPrim p, void *record, KtNat32 id) noexcept {
  KtData cell{};
  if (!record || KI_FAILED(KiSurfObjGetEntityProperty(p, record, id, &cell))) return nullptr;
  return cell.value.ptr;
}

}  // namespace

KvSfConnect *kv_sf_connect() noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v ? v->connect_state : nullptr;
}
KvSfConnRun *kv_sf_conn_run() noexcept { return g_run; }

KvSfConnRun *kv_sf_conn_begin() noexcept {
  KtSurfVars *v = kv_sf_vars();
  KvSfConnect *c = kv_sf_connect();
  // Runs do not nest: a second begin while g_run is set gets null and leaves the run now going
  // untouched.
  if (!v || !c || g_run) return nullptr;
  void *block = KiAllocate(sizeof(KvSfConnRun));
  if (!block) return nullptr;
  // The record holds a std::vector, so it is constructed in place here and kv_sf_conn_end has to
  // call its destructor by hand before the block is given back.
  g_run = new (block) KvSfConnRun{};
  const KvSfConnectSettings &s = v->connect;
  g_run->set_tolerance(s.tolerance);
  g_run->actual_tolerance = s.tolerance;
  // The tolerance in use is also written to the settings; a pass that changes only the run's copy
  // does not alter this value.
  v->connect.actual_tolerance = s.tolerance;
  g_run->min_length = s.min_length;
  g_run->quality = s.quality;
  g_run->multi_link = s.multi_link;
  // Cleared at the start and not at the end, so a caller can still see after a run that it was
  // interrupted.
  c->interrupted = 0;
  c->transform_point = KvCallFetch<kv_transform_call::DoublePoint>();
  c->transform_bounds = KvCallFetch<kv_transform_call::Bounds>();
  KvCallBackInto(c->check_interrupt, KI_CALL_BACK_FN_DRIVER_CHECK_INTERRUPT);
  return g_run;
}

void kv_sf_conn_end() noexcept {
  if (!g_run) return;
  // The head of the candidate ring lives in the run record, so the ring has to go before the
  // record does.
  kv_sf_clear_candidates();
  g_run->~KvSfConnRun();
  KiDeallocate(g_run);
  g_run = nullptr;
}

KtNat32 check_interrupt() noexcept {
  KvSfConnect *c = kv_sf_connect();
  if (!c) return 0;
  // Once the bit is set the driver is not asked again. With no call-back fetched the answer stays
  // 0, which counts as not interrupted.
  if (!c->interrupted && c->check_interrupt) c->interrupted = c->check_interrupt(nullptr) & kKvConnInterrupted;
  return c->interrupted;
}

// ---- life cycle ----

KtStatus KvInitialiseSurfaceConnect() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v) return KI_STATUS_FAIL;
  if (v->connect_state) return KI_STATUS_ERROR_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KvSfConnect));
  if (!block) return KI_STATUS_FAIL;
  auto *c = new (block) KvSfConnect{};
  c->point_list = KiFreeListCreate(KI_FREE_LIST_SURF_CONN_POINT, sizeof(KtConnectionPoint));
  c->candidate_list = KiFreeListCreate(KI_FREE_LIST_SURF_CONN_CANDIDATE, sizeof(KtConnectionCandidate));
  c->sliver_list = KiFreeListCreate(KI_FREE_LIST_SURF_CONN_SLIVER, sizeof(KtSliverPair));
  c->base_contents = KiSurfContentsMatch(0, nullptr);
  c->use_sweep = 1;
  // Stored before the lists are checked, because KvTerminateSurfaceConnect finds the component
  // through this pointer. It skips null lists, so it can take down a half-built component.
  v->connect_state = c;
  if (!c->point_list || !c->candidate_list || !c->sliver_list || !c->base_contents) {
    KvTerminateSurfaceConnect();
    return KI_STATUS_FAIL;
  }
  KvSfConnectSettings &s = v->connect;  // the defaults
  s.min_length = 0.0001;
  s.tolerance = 0.01;
  // The squares must follow the tolerance: 0.01 gives 0.0001 here and 0.00005 for the half.
  s.tolerance_squared = s.tolerance * s.tolerance;
  s.half_tolerance_squared = 0.5 * s.tolerance_squared;
  // Under the kKvConnLevel mask this is level 4, above the 2 up to which KvFaceEdgesConsistent
  // leaves out its trial join.
  s.quality = 4;
  s.reorientate = nullptr;  // default_prim_reorientate
  s.connected = 1;
  s.consistency_mode = 0;
  s.multi_link = 0;
  return KI_STATUS_OK;
}

KtStatus KvInitialiseSurfaceConnectApi() noexcept {
  if (KtSurfVars *v = kv_sf_vars()) v->connect.add_trim_boundary = 0;
  return KI_STATUS_OK;
}
KtStatus KvTerminateSurfaceConnectApi() noexcept { return KI_STATUS_OK; }

KtStatus KvPurgeSurfaceConnect() noexcept {
  KvSfConnect *c = kv_sf_connect();
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  if (g_run) return KI_STATUS_OK;  // records in use
  return KiFreeListPurge(c->point_list) | KiFreeListPurge(c->candidate_list) | KiFreeListPurge(c->sliver_list);
}

KtStatus KvTerminateSurfaceConnect() noexcept {
  KtSurfVars *v = kv_sf_vars();
  KvSfConnect *c = kv_sf_connect();
  if (!c) return KI_STATUS_ERROR_BAD_ARGUMENT;
  // A run still going is ended first, while the candidate list and the component it draws on
  // exist.
  kv_sf_conn_end();
  KtStatus status = KI_STATUS_OK;
  for (KtFreeList l : {c->point_list, c->candidate_list, c->sliver_list})
    if (l) status |= KiFreeListDestroy(l);
  c->~KvSfConnect();
  KiDeallocate(c);
  v->connect_state = nullptr;
  // Failures of the list destruction are gathered, but the component is gone either way and a
  // later initialise can succeed.
  return status;
}

// ---- connection data ----

bool kv_sf_edge_data(KtPrim p, KtFaceEdge *f, KvSfEdgeData *out) noexcept {
  if (!f) return false;
  // The record is created on first use, so even a query can allocate. Callers that only want to
  // clear data check surface_object beforehand.
  if (!f->surface_object && KI_FAILED(KiSurfObjCreate(p, f, &f->surface_object, KI_SPROP_FACE_EDGE_BOUNDS, nullptr)))
    return false;
  out->bounds = static_cast<KtBounds *>(value_of(p, f->surface_object, KI_SPROP_FACE_EDGE_BOUNDS));
  out->arc_length = static_cast<KtDouble *>(value_of(p, f->surface_object, KI_SPROP_FACE_EDGE_ARC_LENGTH));
  out->points = static_cast<KtConnectionPoint **>(value_of(p, f->surface_object, KI_SPROP_FACE_EDGE_CONN_PTS));
  // All three pointers are needed; on false, out may be partly filled and is not to be read.
  return out->bounds && out->arc_length && out->points;
}

KtBounds *kv_sf_loop_bounds(KtPrim p, KtFaceLoop *l) noexcept {
  if (!l) return nullptr;
  if (!l->surface_object && KI_FAILED(KiSurfObjCreate(p, l, &l->surface_object, KI_SPROP_FACE_LOOP_BOUNDS, nullptr)))
    return nullptr;
  return static_cast<KtBounds *>(value_of(p, l->surface_object, KI_SPROP_FACE_LOOP_BOUNDS));
}

void kv_sf_free_points(KtConnectionPoint *first) noexcept {
  KvSfConnect *c = kv_sf_connect();
  if (!first || !c) return;
  // The points form a closed ring, so first->previous is the last one. A single point is its own
  // previous, and the loop then frees just that one.
  first->previous->next = nullptr;  // cut the ring
  for (KtConnectionPoint *p = first; p;) {
    // Read before the point goes back to the list, after which its fields may not be touched.
    KtConnectionPoint *next = p->next;
    KiFreeListDeallocate(c->point_list, p);
    p = next;
  }
}

void kv_sf_edge_forget(KtPrim p, KtFaceEdge *f) noexcept {
  // Leaves before kv_sf_edge_data would create a record merely to empty it.
  if (!f || !f->surface_object) return;
  KvSfEdgeData d{};
  if (!kv_sf_edge_data(p, f, &d)) return;
  kv_sf_free_points(*d.points);
  *d.points = nullptr;
  *d.arc_length = -1.0;
}

bool kv_sf_edge_sampled(KtPrim p, KtFaceEdge *f, KtTransform tr, KvSfEdgeData *out, KtStatus *status) noexcept {
  if (!kv_sf_edge_data(p, f, out)) return false;
  // A negative arc length means not measured, while zero counts as measured. The transform
  // therefore matters only on the first call; after a change of curve or transform,
  // kv_sf_edge_forget must run before the samples are right again.
  if (*out->arc_length < 0) {
    kv_sf_free_points(*out->points);
    *out->points = nullptr;
    *status |= KvFaceEdgeArcLengthPoints(f, tr, out->points, out->bounds, out->arc_length);
  }
  return *out->arc_length >= 0 && *out->points;
}

// ---- geometry ----

bool kv_sf_is_surface(KtPrim p) noexcept { return p && KI_PRIM_KIND(KiPrimitiveGetFlags(p)) == KI_PRIM_KIND_SURFACE; }

bool kv_sf_bounds_overlap(const KtBounds &a, const KtBounds &b) noexcept {
  // Bounds are stored as low, high for each axis. Touching boxes overlap: 0 to 1 and 1 to 2 pass,
  // since only a strict gap rejects.
  for (int i = 0; i < 6; i += 2)
    if (a.v[i] > b.v[i + 1] || b.v[i] > a.v[i + 1]) return false;
  return true;
}

KtBounds *kv_sf_prim_bounds(KtPrim p) noexcept { return kv_sf_prim_value<KtBounds>(p, KI_PROP_PRIM_BOUNDS); }

KtTransform kv_sf_prim_transform(KtPrim p) noexcept {
  if (!(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_TRANSFORMED)) return nullptr;
  KtData cell{};  // the cell points at the word that holds the transform
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_PROP_PRIM_TRANSFORM, &cell)) || !cell.value.ptr) return nullptr;
  KtTransform t = nullptr;
  std::memcpy(&t, cell.value.ptr, sizeof t);
  return t;
}

KtStatus kv_sf_edge_point(KtFaceEdge *f, KtDouble t, KtTransform tr, KtDouble out[3]) noexcept {
  auto *c = reinterpret_cast<KtCurve *>(f ? f->curve : nullptr);
  if (!c || !c->curve_class || !c->curve_class->point) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtDouble p[3];
  // Evaluated into a local first, so out is left alone when the curve fails.
  if (KtStatus s = c->curve_class->point(c, t, p); KI_FAILED(s)) return s;
  KvSfConnect *k = kv_sf_connect();
  if (tr && k && k->transform_point) return k->transform_point(out, p, tr);
  std::copy(p, p + 3, out);
  return KI_STATUS_OK;
}

// ---- predicates ----

KtNat32 sf_point_near_edge(const KtDouble p[3], const KtDouble a[3], const KtDouble b[3]) noexcept {
  // Needs a run going, whose tolerance it reads. The box test limits the ends of the edge; the
  // distance below is to the endless line through a and b. With a tolerance of 0.01, a at 0 and b
  // at 10 on x, the point (10.005, 0.005, 0) passes the box and lies 0.005 off the line, so the
  // answer is 1.
  const KvSfConnRun *r = kv_sf_conn_run();
  const KtDouble tol = r->tolerance;
  for (int i = 0; i < 3; ++i)
    if (p[i] < std::min(a[i], b[i]) - tol || p[i] > std::max(a[i], b[i]) + tol) return 0;
  KtDouble d[3], w[3], dd = 0, wd = 0;
  for (int i = 0; i < 3; ++i) {
    d[i] = b[i] - a[i];
    w[i] = p[i] - a[i];
    dd += d[i] * d[i];
    wd += w[i] * d[i];
  }
  // An edge of no length gives s = 0, and the distance is then simply that to a.
  const KtDouble s = dd > 0 ? wd / dd : 0;
  KtDouble dist = 0;
  for (int i = 0; i < 3; ++i) {
    const KtDouble e = w[i] - s * d[i];
    dist += e * e;
  }
  return dist < r->tolerance_squared ? 1 : 0;
}

// Tells where the foot of p on the line falls: -1 before a, 0 between the ends, 1 beyond b. How
// far p lies off the line plays no part. The two outputs are squares and are written only for 0:
// with a at 0, b at 10 on x and p = (2.5, 3, 0), distance is 6.25 and length 100, from whose roots
// the join gets the ratio 0.25.
KtInt32 sf_point_on_infront_behind_edge(const KtDouble p[3], const KtDouble a[3], const KtDouble b[3],
                                        KtDouble *distance, KtDouble *length) noexcept {
  KtDouble d[3], dd = 0, wd = 0;
  int axis = 0;
  for (int i = 0; i < 3; ++i) {
    d[i] = b[i] - a[i];
    dd += d[i] * d[i];
    wd += (p[i] - a[i]) * d[i];
    if (std::fabs(d[i]) >= std::fabs(d[axis])) axis = i;  // ties: the later axis
  }
  const KtDouble s = dd > 0 ? wd / dd : 0;
  const KtDouble foot = a[axis] + s * d[axis];
  const KtDouble lo = std::min(a[axis], b[axis]), hi = std::max(a[axis], b[axis]);
  // The foot is compared on the edge's longest axis only, and the comparisons swap when the edge
  // runs down that axis.
  const bool before = d[axis] >= 0 ? foot < lo : foot > hi;
  const bool beyond = d[axis] >= 0 ? foot > hi : foot < lo;
  if (before) return -1;
  if (beyond) return 1;
  KtDouble f2 = 0;
  for (int i = 0; i < 3; ++i) f2 += (s * d[i]) * (s * d[i]);
  if (distance) *distance = f2;
  if (length) *length = dd;
  return 0;
}

KtNat32 sf_face_loops_overlap(KtPrim p1, KtFaceLoop *l1, KtPrim p2, KtFaceLoop *l2) noexcept {
  const KtBounds *a = kv_sf_loop_bounds(p1, l1), *b = kv_sf_loop_bounds(p2, l2);
  return a && b && kv_sf_bounds_overlap(*a, *b) ? 1 : 0;
}

KtNat32 sf_check_deriv_discontinuity(KtCurve *c, KtDouble a, KtDouble b) noexcept {
  if (!c || !c->curve_class || !c->curve_class->deriv) return 0;
  KtDouble da[3], db[3];
  if (KI_FAILED(c->curve_class->deriv(c, a, da)) || KI_FAILED(c->curve_class->deriv(c, b, db))) return 0;
  const KtDouble la = std::sqrt(da[0] * da[0] + da[1] * da[1] + da[2] * da[2]);
  const KtDouble lb = std::sqrt(db[0] * db[0] + db[1] * db[1] + db[2] * db[2]);
  if (!(la > 0) || !(lb > 0)) return 0;
  const KtDouble dot = (da[0] * db[0] + da[1] * db[1] + da[2] * db[2]) / (la * lb);
  // Lengths are divided out, so only direction counts: a turn of more than 60 degrees is a
  // discontinuity. A 45 degree turn gives about 0.71 and passes as smooth; a right angle gives 0
  // and is reported.
  return dot < 0.5 ? 1 : 0;
}
