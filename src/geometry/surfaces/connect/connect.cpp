/*
** Connecting surfaces: the public operations (two primitives, a list,
** disconnect, statistics), the pairwise passes from coarse to fine, the
** connection-list passes, and the settings' set and get functions.
**
** The pairwise passes are quadratic in the primitives when visited as
** written; a sweep on the x extent of the world bounds finds the pairs
** whose bounds overlap, and those are still visited in list order, so the
** first match and so every result is the same as without it. Main thread
** only, one run at a time.
*/
#include <algorithm>
#include <cmath>

#include "geometry/surfaces/connect/connect_private.h"

namespace {

using Neighbours = std::vector<std::vector<size_t>>;

// For each member, the later members whose world bounds overlap its own, in list order.
Neighbours sweep(const std::vector<KvSfConnMember> &m, bool filter) noexcept {
  // out[i] holds only indices greater than i, so each pair appears once and the last member's list
  // is empty.
  Neighbours out(m.size());
  if (!filter) {
    for (size_t i = 0; i < m.size(); ++i)
      for (size_t j = i + 1; j < m.size(); ++j)
        if (kv_sf_bounds_overlap(m[i].world, m[j].world)) out[i].push_back(j);
    return out;
  }
  std::vector<size_t> order(m.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // As used here, v[0] is the lower and v[1] the upper x limit; the sort is by lower limit.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m[a].world.v[0] < m[b].world.v[0]; });
  // Once a lower limit lies beyond the current upper limit, so do all later ones, and the inner
  // loop can stop. With x extents [0,2], [1,3] and [5,6] the first member meets the second and
  // stops at the third. Equal limits still count as meeting.
  for (size_t x = 0; x < order.size(); ++x)
    for (size_t y = x + 1; y < order.size() && m[order[y]].world.v[0] <= m[order[x]].world.v[1]; ++y) {
      // Sorted places are turned back into list positions, and the pair is filed under the earlier
      // member: positions 4 and 1 put 4 into out[1].
      const size_t i = std::min(order[x], order[y]), j = std::max(order[x], order[y]);
      if (kv_sf_bounds_overlap(m[i].world, m[j].world)) out[i].push_back(j);
    }
  // Partners were added in x order; sorting turns {7, 3} into {3, 7}, the order the unfiltered
  // branch produces by itself.
  for (auto &v : out) std::sort(v.begin(), v.end());
  return out;
}

bool has_loops(const KvSfConnMember &m) noexcept { return m.face && m.face->loops; }

// Dereferences the face untested, so callers check has_loops first.
KtStatus prepare(const KvSfConnMember &m) noexcept {
  return KvPrimitiveSetConnectData(m.primitive, m.face->loops, m.transform);
}

// One pairwise pass at the run's working tolerance and quality.
KtStatus pairwise_pass(KvSfConnRun *r, const Neighbours &nb, bool last, bool final_cleanup) noexcept {
  KvSfConnect *k = kv_sf_connect();
  std::vector<KvSfConnMember> &m = r->members;
  const size_t n = m.size();
  if (!n) return KI_STATUS_OK;
  const bool no_self = (r->quality & kKvConnNoSelf) != 0;
  // Data is cleaned with argument 1 only in the last pass of a run that asked for it. With
  // final_cleanup false, a pass that succeeds leaves the connect data in place for the
  // connection-list passes.
  const bool final = last && final_cleanup;
  KtStatus status = KI_STATUS_OK;
  size_t i = 0, compared = n;  // compared: the last partner met
  // The last of several members has no later partner, so the loop leaves it out and it is handled
  // after the loop: four members give i = 0 to 2. A single member must go through the loop to be
  // compared with itself.
  const size_t end = n == 1 ? 1 : n - 1;
  bool stopped = false;
  for (; i < end; ++i) {
    check_interrupt();
    if (k->interrupted) {
      stopped = true;
      break;
    }
    const KvSfConnMember &p = m[i];
    if (has_loops(p)) {
      status |= prepare(p);
      if (!status)
        for (size_t j : nb[i]) {
          const KvSfConnMember &q = m[j];
          if (!has_loops(q)) continue;
          const KtStatus sq = prepare(q);
          // The comparison runs only when both sides were prepared with status 0, so the plain
          // assignment in the other branch loses no earlier status.
          if (status || sq) status |= sq;
          else status = KvFaceEdgeCompareFaceLoops(p.primitive, p.face->loops, p.transform, q.primitive,
                                                   q.face->loops, q.transform);
          compared = j;
          check_interrupt();
          // This leaves only the partner loop; the tests after it clean the member and end the
          // pass.
          if (k->interrupted || status) break;
        }
      if (!k->interrupted && !no_self)
        status |= KvFaceEdgeCompareFloopSingle(p.primitive, p.face->loops, p.transform);
    }
    if (final || k->interrupted || KI_FAILED(status)) KvPrimCleanFaceEdgeData(p.primitive, final ? 1 : 0);
    if (status || k->interrupted) {
      // Any nonzero status ends the pass, but only an interrupt or a failure counts as stopped.
      // The current member has been cleaned just above in that case, so i moves past it.
      stopped = k->interrupted || KI_FAILED(status);
      ++i;
      break;
    }
  }
  if (stopped) {
    // An interrupt seen at the top of the loop leaves i on a member not yet cleaned, the later
    // exit on the one after it, so starting at i covers the rest exactly, the last member
    // included.
    for (; i < n; ++i) KvPrimCleanFaceEdgeData(m[i].primitive, 0);
    return status;
  }
  if (n > 1) {
    // the last member compares with itself once it was everyone's partner
    const KvSfConnMember &l = m[n - 1];
    (void)compared;
    if (has_loops(l) && !no_self && !status) {
      status |= prepare(l);
      if (!status) status |= KvFaceEdgeCompareFloopSingle(l.primitive, l.face->loops, l.transform);
    }
    if (final || KI_FAILED(status)) KvPrimCleanFaceEdgeData(l.primitive, final ? 1 : 0);
  }
  return status;
}

KtStatus connect_surfaces_early_out(KvSfConnRun *r, bool final_cleanup) noexcept {
  const KtDouble t = r->tolerance;
  const KtBitfield q = r->quality;
  r->actual_tolerance = t;
  // There are d + 1 passes at quality 0, then c passes at the caller's quality, each group
  // widening tenfold up to t. With d = 1 and c = 0 the tolerances are 0.1t and t. With d = 2 and c
  // = 2 they are 0.01t, 0.1t, t, then 0.1t and t at quality q.
  const int d = q & (kKvConnTwoCoarse | kKvConnFiner) ? 2 : 1;
  const int c = (q > 2 ? 1 : 0) + (q & kKvConnFiner ? 1 : 0);
  const Neighbours nb = sweep(r->members, kv_sf_connect()->use_sweep != 0);
  KtStatus status = KI_STATUS_OK;
  for (int k = 0; k <= c + d; ++k) {
    if (k <= d) {
      r->set_tolerance(t * std::pow(0.1, d - k));
      r->quality = 0;
    } else {
      r->set_tolerance(t * std::pow(0.1, c - (k - d)));
      r->quality = q;
    }
    status |= pairwise_pass(r, nb, k == c + d, final_cleanup);
    // Tolerance and quality are restored before the test for leaving, so the run has its own
    // values again even after a failure or an interrupt.
    r->set_tolerance(t);
    r->quality = q;
    if (kv_sf_connect()->interrupted || KI_FAILED(status)) break;
  }
  return status;
}

KtStatus connection_list_passes(KvSfConnRun *r) noexcept {
  KvSfConnect *k = kv_sf_connect();
  const KtDouble t = r->tolerance;
  const KtBitfield q = r->quality;
  r->actual_tolerance = t;
  const int n = ((q & kKvConnLevel) > 2 ? 1 : 0) + (q & kKvConnFiner ? 1 : 0);
  KtStatus status = KI_STATUS_OK;
  for (int i = 0; i <= n; ++i) {
    // Only exponents above 0 shrink the tolerance. For n = 2 the passes use 0.1t, t and t; for n =
    // 1 both use t, and n = 0 is a single pass at t.
    const int e = n - 1 - i;
    r->set_tolerance(e > 0 ? t * std::pow(0.1, e) : t);
    r->quality = q;
    const bool last = i == n;
    for (size_t j = 0; j < r->members.size(); ++j) {
      const KvSfConnMember &p = r->members[j];
      if (has_loops(p)) {
        KtStatus s = prepare(p);
        // Edges are walked only while this member's status and the accumulated one are 0, so even
        // a warning keeps the following members from being searched.
        if (!s && !status)
          s |= kv_sf_each_loop(p.face, [&](KtFaceLoop *l) {
            // Returning OK lets the remaining loops go by without work; the interrupt is acted on
            // through k->interrupted after the walk, not as an error status.
            if (k->interrupted) return KtStatus{KI_STATUS_OK};
            return kv_sf_each_edge(l, [&](KtFaceEdge *f) -> KtStatus {
              // The last argument is the list index after this member, so for the last member it
              // equals the size of the list.
              const KtStatus x = KvFaceEdgePrimConnList(p.primitive, p.transform, f, j + 1);
              check_interrupt();
              return x;
            });
          });
        status |= s;
      }
      if (last || k->interrupted || KI_FAILED(status)) KvPrimCleanFaceEdgeData(p.primitive, last ? 1 : 0);
      if (k->interrupted || KI_FAILED(status)) {
        // The current member was cleaned just above, so this starts at the next one.
        for (size_t x = j + 1; x < r->members.size(); ++x) KvPrimCleanFaceEdgeData(r->members[x].primitive, 0);
        break;
      }
    }
    r->set_tolerance(t);
    r->quality = q;
    if (k->interrupted || KI_FAILED(status)) break;
  }
  return status;
}

}  // namespace

KtStatus KiPrimitiveReferenceConnectSurfaces(KtPrimRef list) noexcept {
  if (!list) return kv_surf_set_status(KI_STATUS_OK);
  KtSurfVars *v = kv_sf_vars();
  KvSfConnRun *r = kv_sf_conn_begin();
  if (!v || !r) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  const KtBitfield q = r->quality;
  if (v->connect.add_trim_boundary) {
    KtPrimRef first = list->next, node = first;
    long n = 0;
    do {
      KtStatus st = KI_STATUS_OK;
      KtPrimFace *face = kv_sf_is_surface(node->primitive) ? kv_sf_prim_face(node->primitive, &st) : nullptr;
      // A surface without loops would be skipped by has_loops in the passes, so one is requested
      // here before they run.
      if (kv_sf_is_surface(node->primitive) && (!face || !face->loops)) KvPrimitiveAddTrimBoundary(node->primitive);
      // The references form a ring with the first at list->next. The walk ends at null, on return
      // to the first, or at kKvSfMaxWalk, so a ring that never closes cannot hang it.
      node = node->next;
    } while (node && node != first && ++n < kKvSfMaxWalk);
  }
  KtStatus status = sf_split_face_edges_at_discs(list);
  if (!status) {
    if (!(q & kKvConnListMode)) {
      status = connect_surfaces_early_out(r, true);
    } else {
      // At quality 0 the pairwise stage shrinks to two passes, at 0.1t and t. The caller's quality
      // is put back afterwards because connection_list_passes reads it from the run.
      if (q & (kKvConnListQ0 | kKvConnFiner)) r->quality = 0;
      status = connect_surfaces_early_out(r, false);
      r->quality = q;
      if (!kv_sf_connect()->interrupted && !status) status = connection_list_passes(r);
      r->quality = q;
    }
  } else {
    // When the split gives a nonzero status no pass runs, so the members are cleaned here instead.
    for (const KvSfConnMember &m : r->members) KvPrimCleanFaceEdgeData(m.primitive, 0);
  }
  connect_surfaces_debug(list, 1, 0);
  kv_sf_conn_end();
  return kv_surf_set_status(status);
}

KtStatus KiPrimitiveConnectSurfaces(KtPrim a, KtPrim b) noexcept {
  if (!kv_sf_is_surface(a) || !kv_sf_is_surface(b)) return kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
  if (KtStatus s = KiPrimitiveUpdateSurface(a); KI_FAILED(s)) return kv_surf_set_status(s);
  // The same surface may be given twice. It is then updated once and listed once, and the run
  // compares it only with itself, unless kKvConnNoSelf is set.
  if (b != a)
    if (KtStatus s = KiPrimitiveUpdateSurface(b); KI_FAILED(s)) return kv_surf_set_status(s);
  KtPrimRef list = KiPrimitiveReferenceCreate(a);
  if (!list) return kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
  if (b != a) {
    KtPrimRef second = KiPrimitiveReferenceCreate(b);
    if (!second) {
      KiPrimitiveReferenceDestroy(list, 0);
      return kv_surf_set_status(KI_STATUS_FATAL_NO_MEMORY);
    }
    list = KiPrimitiveReferenceAppend(list, second);
  }
  const KtStatus status = KiPrimitiveReferenceConnectSurfaces(list);
  KiPrimitiveReferenceDestroy(list, 0);
  return kv_surf_set_status(status);
}

KtStatus KiPrimitiveReferenceDisconnectSurfaces(KtPrimRef list, KtPrimRef partners) noexcept {
  auto each_face = [](KtPrimRef l, auto fn) {
    if (!l) return;
    KtPrimRef first = l->next, node = first;
    long n = 0;
    do {
      KtStatus st = KI_STATUS_OK;
      if (kv_sf_is_surface(node->primitive))
        if (KtPrimFace *face = kv_sf_prim_face(node->primitive, &st)) fn(face);
      node = node->next;
    } while (node && node != first && ++n < kKvSfMaxWalk);
  };
  // Marking the partner faces first makes the later membership test a single flag check per
  // companion rather than a search of the list.
  each_face(partners, [](KtPrimFace *f) { f->flags |= kKvPrimFaceDisconnectMark; });
  each_face(list, [&](KtPrimFace *face) {
    kv_sf_each_loop(face, [&](KtFaceLoop *l) {
      return kv_sf_each_edge(l, [&](KtFaceEdge *f) -> KtStatus {
        KtEdgeEntity *e = kv_sf_edge_of(f);
        if (!e || !kv_sf_has_companions(f)) return KI_STATUS_OK;
        // Without partners the whole edge is dissolved, which also parts surfaces that are not in
        // list from each other along it.
        if (!partners) {
          KvEdgeRemoveCompanions(e);
          KvEdgeDestroy(e);
          return KI_STATUS_OK;
        }
        KtFaceEdge *c = f->topology->companion;
        // Companions form a ring, so the walk ends on coming back to f, with the same bound on its
        // length as the reference walk.
        for (long n = 0; c && c != f && n < kKvSfMaxWalk; c = c->topology->companion, ++n) {
          auto *owner = reinterpret_cast<KtPrimFace *>(KvEntityFindOwner(&c->header, KI_ENTITY_PRIM_FACE));
          if (!owner || !(owner->flags & kKvPrimFaceDisconnectMark)) continue;
          KvEdgeRemoveFaceEdge(e, f);
          KvFaceEdgeDestroyTopology(f);
          // Once f has left, an edge whose count for c is 1 or less joins nothing and is
          // dissolved; at 2 or more it stays for the remaining faces.
          if (KvFaceEdgeNumberOfCompanions(c) <= 1) {
            KvEdgeRemoveCompanions(e);
            KvEdgeDestroy(e);
          }
          // One marked companion is enough: f is now off the edge and its topology destroyed, so
          // the ring must not be walked further.
          break;
        }
        return KI_STATUS_OK;
      });
    });
  });
  // The marks live in the faces themselves, so they must be cleared before returning, or a later
  // call would take these faces for partners. The complement is an int, hence the cast back to 16
  // bits.
  each_face(partners, [](KtPrimFace *f) { f->flags &= static_cast<KtNat16>(~kKvPrimFaceDisconnectMark); });
  return kv_surf_set_status(KI_STATUS_OK);
}

KtStatus KiConnectSurfacesDebug(void) noexcept {
  connect_surfaces_debug(KiPrimitiveListGet(), 0, 0);
  return KI_STATUS_OK;
}

// ---- settings ----

namespace {
KvSfConnectSettings *settings() noexcept {
  KtSurfVars *v = kv_sf_vars();
  // Null while the module has no variables: the setters then do nothing and the getters return 0.
  return v ? &v->connect : nullptr;
}
}  // namespace

void KvSetSurfaceConnectTolerance(KtDouble t) noexcept {
  // Zero, negative and NaN tolerances fail the test and leave the previous values standing.
  if (KvSfConnectSettings *s = settings(); s && t > 0) {
    s->tolerance = t;
    // The derived values must change together with the tolerance: 0.1 gives a square of 0.01 and a
    // half square of 0.005.
    s->tolerance_squared = t * t;
    s->half_tolerance_squared = 0.5 * t * t;
  }
}
void KvSetActSurfConnTol(KtDouble t) noexcept {
  if (KvSfConnectSettings *s = settings()) s->actual_tolerance = t;
  // A run carries its own copy, which the getter prefers, so both are written; otherwise a change
  // during a run would not be seen until it ended.
  if (KvSfConnRun *r = kv_sf_conn_run()) r->actual_tolerance = t;
}
KtDouble KvGetActSurfConnTol(void) noexcept {
  if (KvSfConnRun *r = kv_sf_conn_run()) return r->actual_tolerance;
  return settings() ? settings()->actual_tolerance : 0;
}
KtDouble KvGetSurfaceConnectTolerance(void) noexcept { return settings() ? settings()->tolerance : 0; }
void KvSetSurfaceConnectMinLength(KtDouble l) noexcept {
  if (KvSfConnectSettings *s = settings(); s && l > 0) s->min_length = l;
}
KtDouble KvGetSurfaceConnectMinLength(void) noexcept { return settings() ? settings()->min_length : 0; }
void KvSetSurfaceConnectQuality(KtBitfield q) noexcept {
  // Unlike the tolerance and the minimum length, any value is accepted, 0 included.
  if (KvSfConnectSettings *s = settings()) s->quality = q;
}
KtBitfield KvGetSurfaceConnectQuality(void) noexcept { return settings() ? settings()->quality : 0; }
void KvSetSurfaceConnMultiLink(KtBoolean on) noexcept {
  if (KvSfConnectSettings *s = settings()) s->multi_link = on;
}
KtBoolean KvGetSurfaceConnMultiLink(void) noexcept { return settings() ? settings()->multi_link : 0; }
void KvSetSurfaceConnected(KtBoolean on) noexcept {
  if (KvSfConnectSettings *s = settings()) s->connected = on;
}
KtBoolean KvGetSurfaceConnected(void) noexcept { return settings() ? settings()->connected : 0; }
void KvSetSurfaceAddTrimBoundary(KtBoolean on) noexcept {
  if (KvSfConnectSettings *s = settings()) s->add_trim_boundary = on;
}
KtBoolean KvGetSurfaceAddTrimBoundary(void) noexcept { return settings() ? settings()->add_trim_boundary : 0; }
void KvSetSurfaceConsistMode(KtBoolean on) noexcept {
  if (KvSfConnectSettings *s = settings()) s->consistency_mode = on;
}
// A result of 0 can mean either that the mode is off or that there are no settings.
KtBoolean KvGetSurfaceConsistMode(void) noexcept { return settings() ? settings()->consistency_mode : 0; }
