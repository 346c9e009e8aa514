/*
** Companions: face edges of neighbouring faces that run along one boundary
** hang in one ring on one edge entity, each with the bit that says whether
** it runs in the edge's direction. Linking, unlinking, joining end
** vertices and the ring's questions. Refusals change nothing.
*/
#include <cmath>

#include "geometry/surfaces/surfaces_private.h"

namespace {

constexpr KtStatus kNoEdge = KI_REASON_NO_MEMORY & ~KI_STATUS_FAIL;  // 4: no edge entity to be had
constexpr KtStatus kLinkError = KI_SEVERITY_ERROR | KI_STATUS_FAIL;  // a failed link is an error

// Split face edges and face edges in no loop cannot be linked.
bool linkable(const KtFaceEdge *f) noexcept {
  if (kv_sf_is_sub_edge(f)) return f->link != nullptr;
  return kv_sf_type(&f->header) == KI_ENTITY_PRIM_FACE_EDGE && f->loop && !kv_sf_first_sub_edge(const_cast<KtFaceEdge *>(f));
}

// A fresh record with the bit, on the edge.
KtStatus put_on(KtEdgeEntity *e, KtFaceEdge *f, KtNat32 along) noexcept {
  KvFaceEdgeDestroyTopology(f);
  if (KtStatus s = KvFaceEdgeCreateTopology(f)) return s;
  f->topology->flags = along ? kKvAlongEdge : 0;
  KvEdgeAddCompanion(e, f);
  return KI_STATUS_OK;
}

KtStatus update_ends(KtEdgeEntity *e) noexcept { return KvEdgeUpdateVertex(e, 1) | KvEdgeUpdateVertex(e, 0); }

// The vertex slot at an end of a face edge on its edge.
KtSfVertex **end_slot(KtFaceEdge *f, KtNat32 at_start) noexcept {
  KtEdgeEntity *e = kv_sf_edge_of(f);
  if (!e) return nullptr;
  return ((at_start != 0) == (kv_sf_along(f) != 0)) ? &e->start : &e->end;
}

}  // namespace

KtNat32 KvFaceEdgeIsCompanion(KtFaceEdge *a, KtFaceEdge *b) noexcept {
  if (!a || !a->topology || !a->topology->companion) return 0;
  KtFaceEdge *m = a;
  for (long n = 0; m && n < kKvSfMaxWalk; ++n) {
    if (m == b) return 1;
    m = m->topology ? m->topology->companion : nullptr;
    if (m == a) break;
  }
  return 0;
}

KtNat32 KvFaceEdgeNumberOfCompanions(KtFaceEdge *f) noexcept {
  if (!f || !f->topology || !f->topology->companion) return 0;
  KtNat32 count = 0;
  KtFaceEdge *m = f;
  for (long n = 0; m && n < kKvSfMaxWalk; ++n) {
    ++count;
    m = m->topology ? m->topology->companion : nullptr;
    if (m == f) break;
  }
  return count;
}

KtStatus KvFaceEdgeLink(KtFaceEdge *a, KtFaceEdge *b, KtNat32 opposite) noexcept {
  if (!a || !b || !linkable(a) || !linkable(b)) return KI_STATUS_ERROR_BAD_ARGUMENT;
  KtEdgeEntity *ea = kv_sf_edge_of(a), *eb = kv_sf_edge_of(b);
  const KtNat32 flip = opposite ? 1 : 0;
  KtEdgeEntity *used = nullptr;
  if (!ea && !eb) {
    used = KvEdgeCreate();
    if (!used) return kNoEdge;
    KtStatus s = put_on(used, a, 1);
    if (!s && b != a) s = put_on(used, b, 1 ^ flip);
    if (s) {
      KvEdgeRemoveCompanions(used);
      KvEdgeDestroy(used);
      return s;
    }
  } else if (ea && !eb) {
    if (KtStatus s = put_on(ea, b, kv_sf_along(a) ^ flip)) return s;
    used = ea;
  } else if (!ea && eb) {
    if (KtStatus s = put_on(eb, a, kv_sf_along(b) ^ flip)) return s;
    used = eb;
  } else if (ea == eb) {
    return KI_STATUS_OK;
  } else {
    // b's ring moves onto a's edge, its bits re-expressed against it.
    const bool toggle = (kv_sf_along(a) == kv_sf_along(b)) == (flip != 0);
    KtFaceEdge *first = eb->first, *m = first;
    KtStatus status = KI_STATUS_OK;
    for (long n = 0; m && n < kKvSfMaxWalk; ++n) {
      KtFaceEdge *next = m->topology->companion;
      m->topology->edge = nullptr;
      m->topology->companion = nullptr;
      if (toggle) m->topology->flags ^= kKvAlongEdge;
      KvEdgeAddCompanion(ea, m);
      status |= update_ends(ea);
      if (!next || next == first) break;
      m = next;
    }
    eb->first = nullptr;
    return status | KvEdgeDestroy(eb);
  }
  return update_ends(used);
}

KtStatus KiFaceEdgeLink(KtFaceEdge *a, KtFaceEdge *b, KtNat32 opposite) noexcept {
  if (!a) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  if (!b) {
    KtEdgeEntity *e = kv_sf_edge_of(a);
    if (!e) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    KvEdgeRemoveCompanions(e);
    KvEdgeDestroy(e);
    return kv_surf_set_status(KI_STATUS_OK);
  }
  const KtStatus s = KvFaceEdgeLink(a, b, opposite);
  return kv_surf_set_status(s ? s | kLinkError : KI_STATUS_OK);
}

KtStatus KiFaceEdgeLinkEnds(KtFaceEdge *a, KtNat32 a_start, KtFaceEdge *b, KtNat32 b_start) noexcept {
  if (!a || !b) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  KtSfVertex **sa = end_slot(a, a_start), **sb = end_slot(b, b_start);
  if (sa && sb && *sa != *sb && *sb) {
    ++(*sb)->count;
    kv_sf_vertex_release(*sa);
    *sa = *sb;
  }
  return kv_surf_set_status(KI_STATUS_OK);
}

// ---- the merge companion ----

namespace {

constexpr KtDouble kStep = 0.00001;  // from the middle of a face edge along its curve

struct Across {
  KtDouble n[3], t[3], w[3];  // surface normal, tangent step, and their cross product
  bool moving;                // the step moved in space
};

KtDouble dot(const KtDouble *a, const KtDouble *b) noexcept { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void unit(KtDouble *v) noexcept {
  const KtDouble l = std::sqrt(dot(v, v));
  if (l > 0)
    for (int i = 0; i < 3; ++i) v[i] /= l;
}

// The directions at the middle of a face edge on its face's surface; false
// when they cannot be had.
bool across(KtFaceEdge *x, Across *out) noexcept {
  auto *face = reinterpret_cast<KtPrimFace *>(KvEntityFindOwner(&x->header, KI_ENTITY_PRIM_FACE));
  auto *c = reinterpret_cast<KtCurve *>(x->curve);
  KtSurface *s = face ? face->surface : nullptr;
  if (!s || !c || !c->curve_class->uv_point || !s->ops->point) return false;
  const KtDouble finish = kv_sf_face_edge_finish(x), m = (x->start + finish) / 2;
  const KtDouble d = finish > x->start ? m + kStep : m - kStep;
  KtDouble uv_m[2], uv_d[2], p_m[3], p_d[3];
  if (KI_FAILED(c->curve_class->uv_point(c, m, uv_m) | c->curve_class->uv_point(c, d, uv_d))) return false;
  if (KI_FAILED(KiSurfaceCalculateNormal(s, uv_m, nullptr, out->n))) return false;
  if (KI_FAILED(s->ops->point(s, uv_m, p_m) | s->ops->point(s, uv_d, p_d))) return false;
  for (int i = 0; i < 3; ++i) out->t[i] = p_d[i] - p_m[i];
  out->moving = out->t[0] != 0 || out->t[1] != 0 || out->t[2] != 0;
  out->w[0] = out->t[1] * out->n[2] - out->t[2] * out->n[1];
  out->w[1] = out->t[2] * out->n[0] - out->t[0] * out->n[2];
  out->w[2] = out->t[0] * out->n[1] - out->t[1] * out->n[0];
  unit(out->n);
  unit(out->w);
  return true;
}

}  // namespace

// Among more than two companions, the one whose face continues this face
// across the edge in the tangent planes, with the normals agreeing.
KtFaceEdge *KvFaceEdgeGetMergeCompanion(KtFaceEdge *e) noexcept {
  if (!e || !e->topology) return nullptr;
  KtFaceEdge *next = e->topology->companion;
  if (KvFaceEdgeNumberOfCompanions(e) <= 2) return next;
  Across me{};
  if (!across(e, &me) || !me.moving) return next;
  KtFaceEdge *best = nullptr;
  KtDouble b = 1.0;
  bool first = true;
  for (KtFaceEdge *g = next; g && g != e && g->topology; g = g->topology->companion) {
    Across other{};
    if (!across(g, &other) || !other.moving) continue;
    const KtDouble a = dot(me.w, other.w), n = dot(me.n, other.n);
    const KtDouble s = -dot(other.w, me.n), r = -dot(me.w, other.n);
    if ((a > 0 && n < 0) || (a < 0 && n > 0)) {
      if (first) {
        if (s < 0 || a < b) best = g, b = a;
        if (s < 0) first = false;
      } else if (s < 0 && a > b) {
        best = g;
        b = a;
      }
    } else if (a == 0) {
      if (s > 0) {
        if (r > 0 && first && a < b) best = g, b = a;
      } else if (r < 0) {
        if (first) {
          best = g;
          b = a;
          first = false;
        } else if (a > b) {
          best = g;
          b = a;
        }
      }
    }
  }
  return best;
}
