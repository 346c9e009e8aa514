/*
** Consistent orientation: for each pair of surface primitives that share
** a boundary, whether their face edges run against each other there
** (from the companions of connected surfaces, or from their sampled
** boundaries with a trial join), then groups of connected surfaces with
** the Reversed flag of those that disagree turned over, the reorientate
** function asked about each group, and in consistency mode the turn made
** in the geometry (Left-Handed and the loops) instead. Main thread only.
*/
#include <cmath>

#include "geometry/surfaces/connect/connect_private.h"

namespace {

using Reorientate = KtReorientateFunc;

KtNat32 default_prim_reorientate(KtPrim) noexcept { return 0; }

// 1 when both face edges run the same way, 2 when they run against each other. Neighbours with
// matching orientation give 2.
KtNat32 answer_of(KtFaceEdge *a, KtFaceEdge *b) noexcept { return kv_sf_along(a) == kv_sf_along(b) ? 1 : 2; }

// The face edge of B's loops that is a companion of e, or null.
KtFaceEdge *companion_in(KtFaceEdge *e, KtPrimFace *b) noexcept {
  KtFaceEdge *found = nullptr;
  kv_sf_each_loop(b, [&](KtFaceLoop *l) {
    return kv_sf_each_edge(l, [&](KtFaceEdge *f) -> KtStatus {
      // The walk is not cut short after a hit, so the test on found keeps the first companion. An
      // edge does not count as its own companion.
      if (!found && f != e && KvFaceEdgeIsCompanion(e, f)) found = f;
      return KI_STATUS_OK;
    });
  });
  return found;
}

// One surface with its place in the grouping; the groups themselves hold only primitives.
struct Record {
  KtPrim primitive;
  KtPrimFace *face;
  KtTransform transform;
  KtBounds world;
  // Index into groups, or -1 while the surface belongs to none.
  int group;
  // The baseline for telling whether this call has turned the surface over.
  bool reversed_at_start;
};

bool reversed(KtPrim p) noexcept { return KiPrimitiveGetSurfaceFlags(p, KI_SURF_FLAG_REVERSED) != 0; }
void toggle_reversed(KtPrim p) noexcept {
  KiPrimitiveSetSurfaceFlags(p, reversed(p) ? 0 : KI_SURF_FLAG_REVERSED, KI_SURF_FLAG_REVERSED);
}

}  // namespace

KtStatus KvFaceEdgesConsistentConnected(KtPrimFace *a, KtPrimFace *b, KtNat32 *answer) noexcept {
  *answer = 0;
  kv_sf_each_loop(a, [&](KtFaceLoop *l) {
    return kv_sf_each_edge(l, [&](KtFaceEdge *e) -> KtStatus {
      // The first shared edge found decides for the whole pair; 0 remains when there is none.
      if (*answer) return KI_STATUS_OK;
      if (KtFaceEdge *f = companion_in(e, b)) *answer = answer_of(e, f);
      return KI_STATUS_OK;
    });
  });
  return KI_STATUS_OK;
}

KtStatus KvFaceEdgesConsistent(KtPrim pa, KtPrimFace *a, KtTransform ta, KtPrim pb, KtPrimFace *b, KtTransform tb,
                               KtNat32 *answer) noexcept {
  KvSfConnRun *r = kv_sf_conn_run();
  KvSfConnect *k = kv_sf_connect();
  *answer = 0;
  KtStatus status = KI_STATUS_OK;
  kv_sf_each_loop(a, [&](KtFaceLoop *la) {
    return kv_sf_each_edge(la, [&](KtFaceEdge *e) -> KtStatus {
      // The lambdas return OK even after a failure, so the walks run on and this test turns the
      // remaining edges into no-ops.
      if (*answer || KI_FAILED(status)) return KI_STATUS_OK;
      // A linked edge is settled by its companions alone: if none lies in b it says nothing about
      // this pair, and it is not sampled.
      if (kv_sf_has_companions(e)) {
        if (KtFaceEdge *f = companion_in(e, b)) *answer = answer_of(e, f);
        return KI_STATUS_OK;
      }
      KvSfEdgeData de{};
      // Edges no longer than min_length are passed over, as their direction is too unsure to
      // decide a pair.
      if (!kv_sf_edge_sampled(pa, e, ta, &de, &status) || !(*de.arc_length > r->min_length)) return KI_STATUS_OK;
      kv_sf_each_loop(b, [&](KtFaceLoop *lb) {
        return kv_sf_each_edge(lb, [&](KtFaceEdge *f) -> KtStatus {
          if (*answer || KI_FAILED(status)) return KI_STATUS_OK;
          if (KvFaceEdgeIsCompanion(e, f)) {
            *answer = answer_of(e, f);
            return KI_STATUS_OK;
          }
          KvSfEdgeData df{};
          if (!kv_sf_edge_sampled(pb, f, tb, &df, &status)) return KI_STATUS_OK;
          const KtDouble x = *de.arc_length, y = *df.arc_length;
          KtNat32 code = 0;
          KvFaceEdgeBothEndsSame(*de.points, *df.points, &code);
          // A code of 1 or 2 is handed on as the direction to start with, a larger one as 0. After
          // the comparison walk holds the direction, 1 for the same way.
          KtNat32 walk = code > 2 ? 0 : code;
          // The lengths must agree to roughly a tenth: 1 and 1.2 differ by 0.2 against a limit of
          // 0.32 and pass, 10 and 12.5 differ by 2.5 against 2.35 and do not.
          if (code && y > r->min_length && std::fabs(x - y) < (1 + std::fabs(x) + std::fabs(y)) * 0.1 &&
              KvFaceEdgeCompareTouchingEdges(*de.points, *df.points, &walk)) {
            // For a very short partner the direction comes from the dot product of the first
            // segments of both edges instead of from walk.
            if (y < std::max(0.01, r->tolerance)) {
              const KtConnectionPoint *p = *de.points, *q = *df.points;
              const KtDouble d = (p->next->x - p->x) * (q->next->x - q->x) + (p->next->y - p->y) * (q->next->y - q->y) +
                                 (p->next->z - p->z) * (q->next->z - q->z);
              *answer = d > 0 ? 1 : 2;
            } else {
              *answer = walk == 1 ? 1 : 2;
            }
            return KI_STATUS_OK;
          }
          if ((r->quality & kKvConnLevel) <= 2 || !kv_sf_bounds_overlap(*de.bounds, *df.bounds)) return KI_STATUS_OK;
          // The trial direction outlives a run, so it is cleared first; otherwise a trial that
          // finds nothing would return the last pair's answer.
          k->trial_direction = 0;
          status |= KvFaceEdgeCheckDisconnEdges(pa, e, pb, f, ta, tb, nullptr, 0, 1);
          *answer = k->trial_direction;
          return KI_STATUS_OK;
        });
      });
      return KI_STATUS_OK;
    });
  });
  return status;
}

KtPrimRef KiPrimitiveConsistentSurfaces(KtPrimRef list, KtNat32 make_groups) noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!list || !v) {
    kv_surf_set_status(KI_STATUS_OK);
    return nullptr;
  }
  // Also null when a run is already going, which the caller sees as a bad argument.
  KvSfConnRun *r = kv_sf_conn_begin();
  if (!r) {
    kv_surf_set_status(KI_STATUS_ERROR_BAD_ARGUMENT);
    return nullptr;
  }
  KvSfConnect *k = kv_sf_connect();
  const bool connected = v->connect.connected != 0;
  // This fills r->members, from which the records below are built.
  KtStatus status = sf_split_face_edges_at_discs(list);
  std::vector<Record> rec;
  std::vector<std::vector<KtPrim>> groups;
  KtPrimRef result = nullptr;
  // A ring of one entry has nothing to compare, so it yields no groups and a null result.
  if (list->next != list) {
    for (const KvSfConnMember &m : r->members)
      if (m.face && m.face->loops)
        rec.push_back({m.primitive, m.face, m.transform, m.world, -1, reversed(m.primitive)});
    auto flipped = [&](const Record &x) { return reversed(x.primitive) != x.reversed_at_start; };
    // Turning every member keeps the relations inside the group as they were.
    auto reverse_group = [&](int g) {
      for (KtPrim p : groups[g]) toggle_reversed(p);
    };
    auto add = [&](Record &x, int g) {
      groups[g].push_back(x.primitive);
      x.group = g;
    };
    auto merge = [&](Record &x, Record &y) {
      // Copied first, because y is itself a member and its group number changes inside the loop.
      const int from = y.group;
      for (KtPrim p : groups[from]) {
        groups[x.group].push_back(p);
        for (Record &z : rec)
          if (z.primitive == p) z.group = x.group;
      }
      // Emptied but not erased, so the indices held by other records stay valid.
      groups[from].clear();
    };
    const size_t n = rec.size();
    if (n == 1) {
      groups.push_back({rec[0].primitive});
      rec[0].group = 0;
    }
    size_t i = 0;
    for (; n > 1 && i + 1 < n && !status && !k->interrupted; ++i) {
      Record &x = rec[i];
      bool joined = false;
      for (size_t j = i + 1; j < n && !status && !k->interrupted; ++j) {
        Record &y = rec[j];
        // Two surfaces already in one group were settled through their neighbours, and a further
        // answer is not sought.
        if (!kv_sf_bounds_overlap(x.world, y.world) || (x.group >= 0 && x.group == y.group)) continue;
        KtNat32 answer = 0;
        if (connected) status |= KvFaceEdgesConsistentConnected(x.face, y.face, &answer);
        else status |= KvFaceEdgesConsistent(x.primitive, x.face, x.transform, y.primitive, y.face, y.transform, &answer);
        if (answer) {
          // The answer must allow for the flags at the start: if exactly one surface was reversed,
          // 1 and 2 change places.
          if (x.reversed_at_start != y.reversed_at_start) answer = 3 - answer;
          const bool fx = flipped(x), fy = flipped(y);
          // The rule kept from here on: consistent neighbours are both flipped or both unflipped,
          // others differ. Say surfaces 0 and 1 answer 1, so 1 is toggled; if 1 and 2 then answer
          // 2, surface 2 is toggled too, to match 1.
          const bool consistent = answer == 2;
          if (x.group < 0 && y.group < 0) {
            groups.push_back({});
            add(x, static_cast<int>(groups.size() - 1));
            if (!consistent) toggle_reversed(y.primitive);
            add(y, x.group);
          } else if (x.group < 0) {
            // An ungrouped x has not been turned yet, so only y's state decides whether it must
            // be.
            if (consistent ? fy : !fy) toggle_reversed(x.primitive);
            add(x, y.group);
          } else if (y.group < 0) {
            if (consistent ? fx : !fx) toggle_reversed(y.primitive);
            add(y, x.group);
          } else {
            // Both groups are already consistent within themselves, so the whole of y's group
            // turns, not y alone.
            if (consistent ? fx != fy : fx == fy) reverse_group(y.group);
            merge(x, y);
          }
          joined = true;
        }
        // Polled after each compared pair; both loops then read the sticky flag.
        check_interrupt();
      }
      if (!status && !joined && x.group < 0) {
        groups.push_back({x.primitive});
        x.group = static_cast<int>(groups.size() - 1);
      }
      // Later pairs start from higher indices, so the samples of x are not needed again.
      if (!connected) KvPrimCleanFaceEdgeData(x.primitive, 0);
    }
    if (n > 1) {
      // The last record never takes the part of x above, so it gets a group of its own here if
      // nothing joined it.
      if (!status && !k->interrupted && rec[n - 1].group < 0) {
        groups.push_back({rec[n - 1].primitive});
        rec[n - 1].group = static_cast<int>(groups.size() - 1);
      }
      // Cleans from the record where the outer loop stopped: only the last after a full pass, more
      // after an interrupt or a failure.
      if (!connected)
        for (size_t x = i; x < n; ++x) KvPrimCleanFaceEdgeData(rec[x].primitive, 0);
    }
    // groups, newest first
    auto reorientate = v->connect.reorientate ? reinterpret_cast<Reorientate>(v->connect.reorientate)
                                              : static_cast<Reorientate>(default_prim_reorientate);
    for (size_t g = groups.size(); g-- > 0;) {
      if (groups[g].empty() || status) continue;
      // The function is asked once, about the first surface, and its answer turns the whole group.
      if (reorientate(groups[g].front())) reverse_group(static_cast<int>(g));
      // Without make_groups the flags are still set, but the result stays null.
      if (!make_groups) continue;
      KtPrimRef members = nullptr;
      for (KtPrim p : groups[g]) {
        KtPrimRef node = KiPrimitiveReferenceCreate(p);
        if (!node) {
          status |= KI_STATUS_FATAL_NO_MEMORY;
          break;
        }
        members = members ? KiPrimitiveReferenceAppend(members, node) : node;
      }
      KtPrim group = members && !status ? KiPrimitiveCreateGroup(members) : nullptr;
      if (members) KiPrimitiveReferenceDestroy(members, 0);  // the group holds references of its own
      KtPrimRef node = group ? KiPrimitiveReferenceCreate(group) : nullptr;
      if (!node) {
        status |= KI_STATUS_FATAL_NO_MEMORY;
        continue;
      }
      result = result ? KiPrimitiveReferenceAppend(result, node) : node;
    }
  }
  // The Reversed flag goes back to its starting value and Left-Handed is toggled in its place. The
  // loops have to be changed along with that flag, or they would no longer match it.
  if (v->connect.consistency_mode)
    for (const Record &x : rec)
      if (reversed(x.primitive) != x.reversed_at_start) {
        toggle_reversed(x.primitive);
        const bool lh = KiPrimitiveGetSurfaceFlags(x.primitive, KI_SURF_FLAG_LEFT_HANDED) != 0;
        KiPrimitiveSetSurfaceFlags(x.primitive, lh ? 0 : KI_SURF_FLAG_LEFT_HANDED, KI_SURF_FLAG_LEFT_HANDED);
        KvPrimFaceChangeHandedness(x.face);
      }
  // Comes before the end of the run, which destroys the member records and the bounds saved in
  // them.
  connect_surfaces_debug(list, 1, 1);
  kv_sf_conn_end();
  // Groups made before a failure are still returned, so a result that is not null does not by
  // itself mean success.
  kv_surf_set_status(status);
  return result;
}

KtStatus KvPrimitiveSetReorientateFunc(KtReorientateFunc fn) noexcept {
  // Null brings back the default, which turns no group over; the getter then returns that default
  // rather than null.
  if (KtSurfVars *v = kv_sf_vars()) v->connect.reorientate = reinterpret_cast<void *>(fn);
  return KI_STATUS_OK;
}
KtReorientateFunc KvPrimitiveGetReorientateFunc(void) noexcept {
  KtSurfVars *v = kv_sf_vars();
  return v && v->connect.reorientate ? reinterpret_cast<Reorientate>(v->connect.reorientate)
                                     : static_cast<Reorientate>(default_prim_reorientate);
}
