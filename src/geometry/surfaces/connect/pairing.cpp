/*
** The loops that pair face edges: of two primitives, of one primitive
** with itself, and of one face edge with the rest of a connection list
** (candidates first, joined longest first); and the clean-up that frees
** the connection data and merges unlinked slivers into their linked
** neighbours. After a partial join the pieces of the first face edge that
** are still free are offered the partners again, so each piece finds its
** own. Main thread only.
*/
#include <cmath>

#include "geometry/surfaces/connect/connect_private.h"

namespace {

constexpr int kMaxPieceDepth = 16;  // a piece is split again at most this deep in one try

// Offers e1 every free face edge of the partner loops that overlap its loop;
// pieces left free by a partial join are offered them again.
KtStatus offer(KtPrim p1, KtFaceLoop *l1, KtFaceEdge *e1, KtTransform t1, KtPrim p2, KtFaceLoop *loops2,
               KtTransform t2, int depth) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  if (!kv_sf_free_edge(e1)) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KvSfEdgeData d{};
  if (!kv_sf_edge_sampled(p1, e1, t1, &d, &status)) return status;
  KtNat32 result = 0;
  long n = 0;
  for (KtFaceLoop *l2 = loops2; l2 && n < kKvSfMaxWalk; l2 = l2->next, ++n) {
    const bool own = p1 == p2 && l2 == l1;
    if (!own && sf_face_loops_overlap(p1, l1, p2, l2)) {
      status |= kv_sf_each_edge(l2, [&](KtFaceEdge *e2) -> KtStatus {
        if (result == 2 && !r->multi_link) return KI_STATUS_OK;
        if (result == 1 || e2 == e1 || !kv_sf_free_edge(e2)) return KI_STATUS_OK;
        KtStatus s = KvFaceEdgeConnect(p1, e1, t1, p2, e2, t2, &result, 1);
        if (result == 1 && depth < kMaxPieceDepth) {
          // e1 was split: its pieces try again, from the first
          KtFaceEdge *piece = r->first_piece;
          const KtNat32 pieces = r->piece_count + 1;
          for (KtNat32 i = 0; i < pieces && piece; ++i) {
            KtFaceEdge *next = kv_get_next_face_edge(piece);
            s |= offer(p1, l1, piece, t1, p2, loops2, t2, depth + 1);
            piece = next;
          }
        }
        return s;
      });
    }
    if ((result == 2 && !r->multi_link) || result == 1 || KI_FAILED(status)) break;
    if (l2->next == loops2) break;
  }
  return status;
}

}  // namespace

KtStatus KvFaceEdgeCompareFaceLoops(KtPrim p1, KtFaceLoop *l1, KtTransform t1, KtPrim p2, KtFaceLoop *l2,
                                    KtTransform t2) noexcept {
  KtStatus status = KI_STATUS_OK;
  long n = 0;
  for (KtFaceLoop *l = l1; l && n < kKvSfMaxWalk && !KI_FAILED(status); l = l->next, ++n) {
    status |= kv_sf_each_edge(l, [&](KtFaceEdge *e1) -> KtStatus {
      kv_sf_conn_run()->reset_join();
      return offer(p1, l, e1, t1, p2, l2, t2, 0);
    });
    if (l->next == l1) break;
  }
  return status;
}

KtStatus KvFaceEdgeCompareFloopSingle(KtPrim p, KtFaceLoop *first, KtTransform t) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  KtStatus status = KI_STATUS_OK;
  long n = 0;
  // each loop against the later loops, then the face edges of each loop among themselves
  for (KtFaceLoop *l = first; l && l->next && l->next != first && n < kKvSfMaxWalk && !KI_FAILED(status);
       l = l->next, ++n)
    status |= kv_sf_each_edge(l, [&](KtFaceEdge *e1) -> KtStatus {
      r->reset_join();
      return offer(p, l, e1, t, p, l->next, t, 0);
    });
  n = 0;
  for (KtFaceLoop *l = first; l && n < kKvSfMaxWalk && !KI_FAILED(status); l = l->next, ++n) {
    status |= kv_sf_each_edge(l, [&](KtFaceEdge *e1) -> KtStatus {
      if (!kv_sf_free_edge(e1)) return KI_STATUS_OK;
      KtStatus s = KI_STATUS_OK;
      KvSfEdgeData d{};
      if (!kv_sf_edge_sampled(p, e1, t, &d, &s)) return s;
      // the later face edges of the same loop
      bool later = false;
      KtNat32 result = 0;
      s |= kv_sf_each_edge(l, [&](KtFaceEdge *e2) -> KtStatus {
        if (e2 == e1) {
          later = true;
          return KI_STATUS_OK;
        }
        if (!later || (result == 2 && !r->multi_link) || !kv_sf_free_edge(e1) || !kv_sf_free_edge(e2))
          return KI_STATUS_OK;
        r->reset_join();
        return KvFaceEdgeConnect(p, e1, t, p, e2, t, &result, 1);
      });
      return s;
    });
    if (l->next == first) break;
  }
  return status;
}

KtStatus KvFaceEdgePrimConnList(KtPrim p, KtTransform t, KtFaceEdge *e, size_t after) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  kv_sf_clear_candidates();
  r->reset_join();
  if (!kv_sf_free_edge(e)) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KvSfEdgeData d{};
  if (!kv_sf_edge_sampled(p, e, t, &d, &status)) return status;
  const KtBounds eb = *d.bounds;
  auto collect = [&](const KvSfConnMember &m) {
    KtStatus s = KvPrimitiveSetConnectData(m.primitive, m.face->loops, m.transform);
    if (KI_FAILED(s)) return s;
    return kv_sf_each_loop(m.face, [&](KtFaceLoop *l) {
      return kv_sf_each_edge(l, [&](KtFaceEdge *f) -> KtStatus {
        if (f == e || !kv_sf_free_edge(f)) return KI_STATUS_OK;
        KtNat32 result = 0;
        return KvFaceEdgeConnect(p, e, t, m.primitive, f, m.transform, &result, 0);
      });
    });
  };
  for (size_t i = after; i < r->members.size() && !KI_FAILED(status); ++i) {
    const KvSfConnMember &m = r->members[i];
    if (m.face && m.face->loops && kv_sf_bounds_overlap(eb, m.world))
      status |= collect(m);
  }
  if (!(r->quality & kKvConnNoSelf))
    for (const KvSfConnMember &m : r->members)
      if (m.primitive == p) status |= collect(m);
  // best first
  while (r->candidates && !KI_FAILED(status)) {
    KtConnectionCandidate *best = r->candidates, *c = r->candidates;
    do {
      if (c->length > best->length) best = c;
      c = c->next;
    } while (c != r->candidates);
    // unlink it
    KtConnectionCandidate *prev = best;
    while (prev->next != best) prev = prev->next;
    if (prev == best) r->candidates = nullptr;
    else {
      prev->next = best->next;
      if (r->candidates == best) r->candidates = best->next;
    }
    const KtConnectionCandidate used = *best;
    KiFreeListDeallocate(kv_sf_connect()->candidate_list, best);
    if (!kv_sf_free_edge(e) || !kv_sf_free_edge(used.partner)) continue;
    KtNat32 result = 0;
    r->first_remainder = r->second_remainder = nullptr;
    status |= KvFaceEdgeConnect(p, e, t, used.partner_primitive, used.partner, used.partner_transform, &result, 1);
    if (result == 2 && !r->multi_link) break;
    if (result == 1) {
      // the pieces of e left free go on with the remaining candidates
      kv_sf_clear_candidates();
      KtFaceEdge *piece = r->first_piece;
      const KtNat32 pieces = r->piece_count + 1;
      for (KtNat32 i = 0; i < pieces && piece; ++i) {
        KtFaceEdge *next = kv_get_next_face_edge(piece);
        if (kv_sf_free_edge(piece)) status |= KvFaceEdgePrimConnList(p, t, piece, after);
        piece = next;
      }
      break;
    }
  }
  kv_sf_clear_candidates();
  return status;
}

KtStatus KvPrimCleanFaceEdgeData(KtPrim p, KtNat32 final) noexcept {
  KvSfConnect *k = kv_sf_connect();
  KvSfConnRun *r = kv_sf_conn_run();
  KtSurfContents *contents = p ? KiPrimitiveGetSurfContents(p) : nullptr;
  if (!p || !contents || !k || contents == k->base_contents) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  KtPrimFace *face = kv_sf_prim_face(p, &status);
  const KtTransform t = kv_sf_prim_transform(p);
  const KtDouble tol = r ? r->actual_tolerance : kv_sf_vars()->connect.tolerance;
  const KtBitfield quality = r ? r->quality : kv_sf_vars()->connect.quality;
  const KtDouble sliver = quality & kKvConnWideSlivers ? 10 * tol : tol;
  KtSliverPair *pairs = nullptr, **tail = &pairs;
  auto record = [&](KtFaceEdge *a, KtFaceEdge *b) {
    auto *s = static_cast<KtSliverPair *>(KiFreeListAllocate(k->sliver_list));
    if (!s) {
      status |= KI_STATUS_FATAL_NO_MEMORY;
      return;
    }
    *s = KtSliverPair{a, b, nullptr};
    *tail = s;
    tail = &s->next;
  };
  long n = 0;
  for (KtFaceLoop *l = face ? face->loops : nullptr; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    if (l->surface_object) KiSurfObjDestroy(p, &l->surface_object, KI_SPROP_FACE_LOOP_BOUNDS);
    KtFaceEdge *f = l->first;
    for (long m = 0; f && m < kKvSfMaxWalk; ++m) {
      kv_sf_edge_forget(p, f);
      KtFaceEdge *anchor = nullptr;
      bool anchor_linked = false, anchor_short = false;
      for (KtFaceEdge *s = kv_sf_first_sub_edge(f); s; s = s->next) {
        if (final && !KI_FAILED(status)) {
          if (kv_sf_has_companions(s)) {
            if (anchor && !anchor_linked && anchor_short) record(anchor, s);
            anchor = s;
            anchor_linked = true;
            anchor_short = false;
          } else {
            KvSfEdgeData d{};
            KtStatus st = KI_STATUS_OK;
            const bool measured = kv_sf_edge_sampled(p, s, t, &d, &st);
            if (measured && *d.arc_length < sliver) {
              if (anchor && anchor_linked) record(anchor, s);
              anchor = s;
              anchor_linked = false;
              anchor_short = true;
            } else {
              anchor = nullptr;
            }
          }
        }
        kv_sf_edge_forget(p, s);
      }
      f = f->next;
      if (f == l->first) break;
    }
    if (l->next == face->loops) break;
  }
  // merge each pair whose halves lie on one curve
  for (KtSliverPair *s = pairs; s;) {
    KtSliverPair *next = s->next;
    if (!KI_FAILED(status) && s->first && s->first->next == s->second && s->first->curve == s->second->curve) {
      KtFaceEdge *whole = nullptr;
      // one half goes with the merge: neither keeps a record of the run
      KiSurfObjDestroy(p, &s->first->surface_object, KI_SPROP_FACE_EDGE_BOUNDS);
      KiSurfObjDestroy(p, &s->second->surface_object, KI_SPROP_FACE_EDGE_BOUNDS);
      status |= KvFaceEdgeMerge(s->first, &whole);
      if (next && next->first == s->second) {
        if (kv_sf_has_companions(next->second)) next->first = nullptr;
        else next->first = s->first;
      }
    }
    KiFreeListDeallocate(k->sliver_list, s);
    s = next;
  }
  status |= KiPrimitiveSetSurfContents(p, k->base_contents);
  return status;
}
