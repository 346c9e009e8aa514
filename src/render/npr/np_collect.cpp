/*
** Edge collection: the hidden-line renderer's visible silhouettes caught
** on their way to the image driver as NPR edges, each tagged with the
** user's primitive it came from (property "prim", carried into the
** renderer's copies by widening the geometry module's expansion
** contents). The driver's three handlers and the controls changed are
** put back on every return. Then false-silhouette removal: edges whose
** ends meet as seen from the eye joined into longer polylines.
*/
#include <cmath>
#include <cstring>

#include "ki/control.h"
#include "ki/driver_ids.h"
#include "ki/geometry_ids.h"
#include "ki/memory.h"
#include "ki/vector_ids.h"
#include "render/npr/np_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_guard.h"

namespace {

constexpr KtNat32 kOps[3] = {KI_DRIVER_OP_EDGE_GEOMETRY, KI_DRIVER_OP_IMAGE_PRIMITIVE, KI_DRIVER_OP_EDGE_FLAG};

void mark_sources(KtPrimRef list, int depth) noexcept {
  if (depth > 64) return;  // a member cycle: no deeper
  kv_np_each(reinterpret_cast<_gref *>(list), [&](_gref *n) {
    auto p = static_cast<KtPrim>(n->item);
    if (!p) return;
    kv_np_set_source(p, p);
    const KtNat32 kind = KI_PRIM_KIND(KiPrimitiveGetFlags(p));
    if (kind != KI_PRIM_KIND_GROUP && kind != KI_PRIM_KIND_INSTANCE) return;
    KtData cell{};
    if (KiPrimitiveGetProperty(p, KI_PROP_PRIM_PREFS, &cell) == 0 && cell.value.ptr)
      mark_sources(*static_cast<KtPrimRef *>(cell.value.ptr), depth + 1);
  });
}

KtStatus edge_callback(const void *primitive, KtNat32) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  v->source = kv_np_get_source(static_cast<KtPrim>(const_cast<void *>(primitive)));
  return 0;
}

KtStatus edge_flag_callback(KtNat32 flags) noexcept {
  kv_np_vars()->edge_flags = flags;
  return 0;
}

KtStatus image_prim_callback(KtNat32 flags, KtNat32 count, const void *record) noexcept {
  kv_np_vars_t *v = kv_np_vars();
  // Lines given by screen points only (slot 1 of the record).
  if (!(flags & KI_DRIVER_PRIMITIVE_SCREEN_POINTS) || count < 2 || !record) return 0;
  if (!KiPrimitiveGetNPREdgeEnabled(v->source)) return 0;
  const auto *data = static_cast<const KtImagePrimitiveData *>(record);
  if (!data->screen_vertices) return 0;
  KtNPREdge *e = KiNPREdgeCreateFromHPoints(data->screen_vertices, count, v->source, v->edge_flags);
  if (!e) return 0;
  if (_gref *n = KiNPREdgeReferenceCreate(e)) v->collection = KiNPREdgeReferenceAppend(v->collection, n);
  else KiNPREdgeDestroy(e);
  return 0;
}

// The driver's three handlers, replaced for a scope.
class DriverHandlers {
 public:
  explicit DriverHandlers(kv_np_vars_t &v) noexcept : v_(v) {
    v.driver = KiDriverGet();
    const KtFunc mine[3] = {reinterpret_cast<KtFunc>(&edge_callback), reinterpret_cast<KtFunc>(&image_prim_callback),
                            reinterpret_cast<KtFunc>(&edge_flag_callback)};
    for (int i = 0; i < 3; ++i) {
      v.saved_ops[i] = KiDriverGetCallBack(v.driver, kOps[i]);
      KiDriverSetCallBack(v.driver, kOps[i], mine[i]);
    }
  }
  ~DriverHandlers() {
    for (int i = 0; i < 3; ++i) KiDriverSetCallBack(v_.driver, kOps[i], v_.saved_ops[i]);
  }
  DriverHandlers(const DriverHandlers &) = delete;
  DriverHandlers &operator=(const DriverHandlers &) = delete;

 private:
  kv_np_vars_t &v_;
};

}  // namespace

KtStatus kv_np_exec_collect_edges() noexcept {
  kv_np_update_view_parameters();
  return kv_np_collect_edges();
}

KtStatus kv_np_collect_edges() noexcept {
  kv_np_vars_t *v = kv_np_vars();
  if (!v) return KI_STATUS_FAIL;
  kv_np_assert_one_thread();
  KiNPREdgeReferenceDestroy(v->collection, 1);
  v->collection = nullptr;
  KtPrimRef scene = KiPrimitiveListGet();
  if (!scene) return 0;
  mark_sources(scene, 0);
  v->source = nullptr;
  v->edge_flags = 0;
  KtStatus status;
  {
    DriverHandlers handlers(*v);
    KtData cell{};
    KiControlGet(KI_CONTROL_GEOMETRY_EXPANSION_CONTENTS, &cell);
    v->contents = KiContentsUnion(static_cast<KtContents>(cell.value.ptr), 1, &v->prim_prop);
    kv::ControlGuard widened(KI_CONTROL_GEOMETRY_EXPANSION_CONTENTS, kv_cell_pointer(KI_TYPE_GENERIC_PTR, v->contents));
    kv::ControlGuard no_clear(KI_CONTROL_DRIVER_CLEAR, kv_cell_boolean(KI_FALSE));
    KtData on = kv_cell_boolean(KI_TRUE);
    KiControlSet(KI_CONTROL_VECTOR_EDGE_GEOMETRY, &on);  // stays on afterwards
    status = KiExecute(v->continuous ? KI_EXECUTE_VECTOR_CONTINUOUS : KI_EXECUTE_VECTOR);
  }
  KiNPREdgeReferenceDestroy(v->edges, 1);
  v->edges = v->collection;
  v->collection = nullptr;
  return status;
}

namespace {

// Where P meets segment S0-S1 as seen from the eye, within the tolerance.
bool classify_point_against_line(const KtFloat P[3], const KtFloat S0[3], const KtFloat S1[3], KtFloat X[3]) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  const double *E = v->view.eye;
  double R[3], D[3], N[3], A[3];
  for (int j = 0; j < 3; ++j) R[j] = P[j] - E[j], D[j] = S1[j] - S0[j], A[j] = S0[j] - E[j];
  auto cross = [](const double a[3], const double b[3], double o[3]) {
    o[0] = a[1] * b[2] - a[2] * b[1], o[1] = a[2] * b[0] - a[0] * b[2], o[2] = a[0] * b[1] - a[1] * b[0];
  };
  cross(R, D, N);
  const double n2 = N[0] * N[0] + N[1] * N[1] + N[2] * N[2];
  if (n2 < 0.0001) return false;
  double DN[3], RN[3];
  cross(D, N, DN);
  cross(R, N, RN);
  const double s = (A[0] * DN[0] + A[1] * DN[1] + A[2] * DN[2]) / n2;
  if (s < -0.001 || s > 1.001) return false;
  const double t = (A[0] * RN[0] + A[1] * RN[1] + A[2] * RN[2]) / n2;
  if (t < -0.001 || t > 1.001) return false;
  double d2 = 0;
  for (int j = 0; j < 3; ++j) {
    const double a = E[j] + s * R[j], b = S0[j] + t * D[j];
    d2 += (a - b) * (a - b);
  }
  if (std::sqrt(d2) > v->silhouette_tolerance) return false;
  for (int j = 0; j < 3; ++j) X[j] = KtFloat(S0[j] + t * D[j]);
  return true;
}

}  // namespace

// Joins B onto A (B unchanged); the four tests in order.
bool kv_np_merge_edges(KtNPREdge *a, const KtNPREdge *b) noexcept {
  if (a->prim != b->prim || a->count < 2 || b->count < 2) return false;
  const KtNat32 n = a->count, m = b->count;
  const KtFloat *A = a->points, *B = b->points;
  auto at = [](const KtFloat *p, KtNat32 i) { return p + 3 * size_t(i); };
  KtFloat X[3];
  int test = 0;
  if (classify_point_against_line(at(B, 0), at(A, 0), at(A, 1), X)) test = 1;
  else if (classify_point_against_line(at(B, m - 1), at(A, 0), at(A, 1), X)) test = 2;
  else if (n >= 3 && classify_point_against_line(at(B, 0), at(A, n - 2), at(A, n - 1), X)) test = 3;
  else if (n >= 3 && classify_point_against_line(at(B, m - 1), at(A, n - 2), at(A, n - 1), X)) test = 4;
  if (!test) return false;
  auto *out = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat) * (size_t(n) + m - 1)));
  if (!out) return false;
  KtFloat *o = out;
  auto put = [&o](const KtFloat *p) { std::memcpy(o, p, 3 * sizeof(KtFloat)), o += 3; };
  switch (test) {
    case 1:  // B(m-1) .. B1, X, A1 .. A(n-1): A's first segment before X is dropped, as the drawings always had it
      for (KtNat32 i = m - 1; i >= 1; --i) put(at(B, i));
      put(X);
      for (KtNat32 i = 1; i < n; ++i) put(at(A, i));
      break;
    case 2:
      for (KtNat32 i = 0; i + 1 < m; ++i) put(at(B, i));
      put(X);
      for (KtNat32 i = 1; i < n; ++i) put(at(A, i));
      break;
    case 3:
      for (KtNat32 i = 0; i + 1 < n; ++i) put(at(A, i));
      put(X);
      for (KtNat32 i = 1; i < m; ++i) put(at(B, i));
      break;
    default:
      for (KtNat32 i = 0; i + 1 < n; ++i) put(at(A, i));
      put(X);
      for (KtNat32 i = m - 1; i-- > 0;) put(at(B, i));
      break;
  }
  KiDeallocate(a->points);
  a->points = out;
  a->count = n + m - 1;
  return true;
}

_gref *kv_np_remove_false_silhouettes(_gref *list) noexcept {
  const kv_np_vars_t *v = kv_np_vars();
  if (!v || !v->continuous) return list;
  _gref *result = nullptr;
  while (list) {
    _gref *e = nullptr;
    list = KiNPREdgeReferenceRemove(list, &e);
    bool merged = false;
    auto *ee = static_cast<KtNPREdge *>(e->item);
    kv_np_each(list, [&](_gref *r) {
      if (merged) return;
      auto *re = static_cast<KtNPREdge *>(r->item);
      if (kv_np_merge_edges(re, ee)) {
        merged = true;
      } else if (kv_np_merge_edges(ee, re)) {
        r->item = ee, e->item = re;
        merged = true;
      }
    });
    if (merged) KiNPREdgeReferenceDestroy(e, 1);  // the node with the edge it holds now
    else result = KiNPREdgeReferenceAppend(result, e);
  }
  return result;
}
