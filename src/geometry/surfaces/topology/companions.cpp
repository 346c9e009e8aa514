/*
** Companions: face edges of neighbouring faces that run along one boundary
** hang in one ring on one edge entity, each with the bit that says whether
** it runs in the edge's direction. Linking, unlinking, joining end
** vertices and the ring's questions. Refusals change nothing.
*/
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
