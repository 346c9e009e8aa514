/*
** Face-loop boundary segments: every face loop of a trimmed face faceted
** into one segment loop in the face's parameter space before the face is
** subdivided. A loop is closed (129, a ring), open from one side of the
** parameter rectangle to another (32, its ends snapped onto the sides) or
** a single point (256); edges shared with a neighbouring face take their
** points from the edge's shared list; runs that cross are faceted again
** with a refinement a quarter as coarse, at most five passes.
**
** A face cut at its discontinuities gets the loops of every sub-face in
** grid order.
**
** One face at a time per context (the boundary state); the loops then
** belong to the surface data. A face edge's slot holds its run (a loop
** record of type 1024 over its first and last segment) or, when shared,
** its face-edge segment list.
*/
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "geometry/faceter/surfdata/surface_data.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/diagnostics.h"
#include "ki/faceter_boundary.h"
#include "ki/faceter_edges.h"
#include "ki/status.h"

namespace {

constexpr KtNat32 kBuilding = 1024, kClosed = 129, kOpen = 32, kPoint = 256;
constexpr KtNat32 kScaledThisPass = 0x4000u;
constexpr KtNat16 kBoundaryVertex = 0x8u, kSharedEnd = 0x10u;
constexpr int kRepairPasses = 5;

kv_fa_boundary_state *state() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->boundary : nullptr;
}
KtDouble p0() noexcept { return kv_fa_precision(0); }
bool close(KtDouble a, KtDouble b, KtDouble t) noexcept { return kv_fa_close_to(a, b, t); }

KtSurfaceVertex *vertex_of(const KtSegment *s) noexcept { return static_cast<KtSurfaceVertex *>(s->user); }
// Works coordinate by coordinate with tolerance 0. Two values that are both smaller than t in size
// match whatever close says: with t = 1e-5, 4e-6 and -3e-6 count as equal.
bool same_position(const kv_fa_boundary_state &b, const KtDouble a[3], const KtDouble c[3]) noexcept {
  const KtDouble t = b.tolerance[0];
  for (int k = 0; k < 3; ++k)
    if (!close(a[k], c[k], t) && !(std::fabs(a[k]) < t && std::fabs(c[k]) < t)) return false;
  return true;
}
bool near_in_parameters(KtDouble u, KtDouble v, const KtSegment *s) noexcept {
  return close(u, s->x, 0.01) && close(v, s->y, 0.01);
}
// Both tests are needed. On a seam, points with the same position can lie on opposite sides of the
// parameter rectangle, such as u = 0 and u = 1; the position alone would merge them.
bool repeats(const kv_fa_boundary_state &b, const KtDouble uv[2], const KtDouble point[3], const KtSegment *s) noexcept {
  return s && near_in_parameters(uv[0], uv[1], s) && vertex_of(s) && same_position(b, point, vertex_of(s)->point);
}

KtFacetData &output_of(KtSurfaceData *sd) noexcept { return sd->root->facet_data; }
bool left_handed(const KtSurfaceData *sd) noexcept { return sd->surface && (sd->surface->flags & KI_SURF_FLAG_LEFT_HANDED); }

// Makes a vertex and the segment that carries it in user. Null means that one of the two
// allocations failed; a vertex left without a segment is destroyed here, so the caller has nothing
// to release.
KtSegment *create_segment(KtSurfaceData *sd, const KtDouble uv[2], const KtDouble point[3],
                          const KtFloat *screen) noexcept {
  KtSurfaceVertex *v = KvSurfaceVertexAllocate(sd, uv[0], uv[1]);
  if (!v) return nullptr;
  for (int k = 0; k < 3; ++k) v->point[k] = point[k];
  if (screen)
    for (int k = 0; k < 4; ++k) v->projected[k] = screen[k];
  KvSurfaceVertexEvaluate(v, sd, screen ? 3 : 1);
  v->flags |= kBoundaryVertex;
  KtSegment *s = KvCreateSegment(uv, v, nullptr);
  if (!s) destroy_segment_surface_vertex(v);
  return s;
}

// The loop being built: the head of the list.
KtSegmentLoop *current_loop(const kv_fa_boundary_state &b) noexcept { return b.loops; }

void report_open_loop(const kv_fa_boundary_state &b) noexcept {
  KiDiagnosticBegin(KI_STATUS_DEBUG, KV_FA_MSG_LOOP_OPEN, KI_MODULE_FACETER);
  KiDiagnosticGenericPtr(b.face_loop);
  KiDiagnosticEnd();
}

bool on_side(const KtDouble r[4], KtDouble u, KtDouble v, KtDouble t) noexcept {
  return close(u, r[0], t) || close(u, r[1], t) || close(v, r[2], t) || close(v, r[3], t);
}
// Treats u and v apart, so a point near a corner lands on the corner. With r = {0, 1, 0, 1} and t
// = 0.001, (0.9995, 0.4) becomes (1, 0.4).
void snap(const KtDouble r[4], KtDouble &u, KtDouble &v, KtDouble t) noexcept {
  if (close(u, r[0], t)) u = r[0];
  else if (close(u, r[1], t)) u = r[1];
  if (close(v, r[2], t)) v = r[2];
  else if (close(v, r[3], t)) v = r[3];
}

void put_point(KtSegment *s, KtDouble u, KtDouble v) noexcept {
  s->x = u, s->y = v;
  if (KtSurfaceVertex *x = vertex_of(s)) x->u = u, x->v = v;
}

}  // namespace

// Classifies a loop from its first segment, the last one so far and the end point, which isn't a
// segment yet. end is read and written: after a snap the caller has to use the changed values. In
// the rectangle {0, 1, 0, 1}, a start at (0, 0.3) and an end at (1, 0.3) don't meet but both lie
// on sides, so the loop is open.
KtNat32 determine_loop_type(KtSurfaceData *sd, KtSegment *first, KtSegment *last, KtDouble end[2],
                            const KtDouble position[3]) noexcept {
  kv_fa_boundary_state *bp = state();
  if (!bp || !first || !sd) return kClosed;
  const kv_fa_boundary_state &b = *bp;
  const KtDouble t1 = b.tolerance[1];
  // With a single segment and an end that comes back to it, the loop never left its start: a
  // point, not a ring.
  const KtNat32 closed = first == last ? kPoint : kClosed;
  if (close(first->x, end[0], t1) && close(first->y, end[1], t1)) return closed;
  if (repeats(b, end, position, first)) return closed;
  const KtDouble *r = sd->box;
  if (on_side(r, first->x, first->y, p0()) && on_side(r, end[0], end[1], p0())) return kOpen;
  // Neither closed nor near enough to the sides at both ends: the loop is reported and then
  // treated as closed.
  if (!on_side(r, first->x, first->y, t1) || !on_side(r, end[0], end[1], t1)) {
    report_open_loop(b);
    return kClosed;
  }
  KtDouble u = first->x, v = first->y;
  snap(r, u, v, t1);
  put_point(first, u, v);
  snap(r, end[0], end[1], t1);
  return kOpen;
}

// Solves a + s*d = c + t*(e - c) by Cramer's rule without dividing: s is g/f and t is h/f. d has
// to be b - a. For a = (0, 0), b = (2, 2), c = (0, 2), e = (2, 0), f is -8 and g and h are -4, so
// both fractions are 0.5 and the answer is 1.
KtInt32 segments_intersect(const KtDouble d[2], const KtDouble a[2], const KtDouble b[2], const KtDouble c[2],
                           const KtDouble e[2]) noexcept {
  (void)b;
  const KtDouble p = p0();
  const KtDouble bd[2] = {c[0] - e[0], c[1] - e[1]};
  for (int k = 0; k < 2; ++k) {
    const KtDouble a_lo = d[k] < 0 ? a[k] + d[k] : a[k], a_hi = d[k] < 0 ? a[k] : a[k] + d[k];
    const KtDouble b_lo = bd[k] < 0 ? c[k] : e[k], b_hi = bd[k] < 0 ? e[k] : c[k];
    if (a_hi < b_lo || b_hi < a_lo) return 0;
  }
  const KtDouble cc[2] = {a[0] - c[0], a[1] - c[1]};
  const KtDouble f = d[1] * bd[0] - d[0] * bd[1];
  // f near zero means parallel chords, for which the fractions have no value. They count only if
  // both start at the same point.
  if (std::fabs(f) < p) return std::hypot(cc[0], cc[1]) < p ? 1 : 0;
  const KtDouble g = bd[1] * cc[0] - bd[0] * cc[1];
  const KtDouble h = d[0] * cc[1] - d[1] * cc[0];
  const auto inside = [f](KtDouble x) { return f > 0 ? x >= 0 && x <= f : x >= f && x <= 0; };
  if (!inside(g) || !inside(h)) return 0;
  // Keeps a meeting at a chord's end from counting: there x is 0 or f. Consecutive edges share
  // their corner segment, and without this test such a corner could look like a crossing.
  const auto clear = [f, p](KtDouble x) { return std::fabs(x) >= p && std::fabs(x - f) >= p * (1 + std::fabs(x) + std::fabs(f)); };
  return clear(g) && clear(h) ? 1 : 0;
}

void begin_face_loop_segments(KtFacetData *, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
                              const KtFloat *screen) noexcept {
  kv_fa_boundary_state *b = state();
  if (!b || !b->current) return;
  KtSegment *s = create_segment(b->current, uv, point, screen);
  if (!s) return;
  b->last = b->run_first = s;
  if (KtSegmentLoop *l = KvCreateSegmentLoop(kBuilding, s, b->loops)) b->loops = l;
}

// An edge that continues a loop starts where the one before it ended, so its first point is
// ignored and the two runs share that segment.
void begin_face_edge_segments(KtFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *,
                              const KtFloat *) noexcept {
  if (kv_fa_boundary_state *b = state()) b->run_first = b->last;
}

// Inserts after b->last, wherever that is in the list. A point that repeats the last one is
// dropped, and a failed allocation leaves the list as it was.
void add_point_to_segments(KtFacetData *out, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
                           const KtFloat *screen) noexcept {
  kv_fa_boundary_state *b = state();
  if (!b || !b->current || !b->last || repeats(*b, uv, point, b->last)) return;
  KtSegment *s = create_segment(b->current, uv, point, out && (out->flags & KV_FA_SCREEN_GIVEN) ? screen : nullptr);
  if (!s) return;
  s->next = b->last->next;  // a repair appends inside a run
  b->last->next = s;
  b->last = s;
}

void end_face_loop_segments(KtFacetData *out, KtDouble t, const KtDouble *uv_in, const KtDouble *point,
                            const KtDouble *tangent, const KtFloat *screen) noexcept {
  kv_fa_boundary_state *b = state();
  KtSegmentLoop *l = b ? current_loop(*b) : nullptr;
  if (!l || !b->last) return;
  KtDouble uv[2] = {uv_in[0], uv_in[1]};
  const KtNat32 type = determine_loop_type(b->current, l->first, b->last, uv, point);
  if (type != kOpen) {
    l->last = b->last;
    l->flags = type;
    if (type & KV_SEGMENT_LOOP_RING) b->last->next = l->first;
    // facet_face_edge takes b->last as the end of the edge's run. In a closed loop the first
    // segment stands for the end point, so the last edge's run reaches back to it.
    b->last = l->first;
    return;
  }
  // The last segment already lies at the end: it is moved to the exact, perhaps snapped, values
  // instead of getting a twin beside it. Its vertex has changed, so it is evaluated again.
  if (repeats(*b, uv, point, b->last)) {
    KtSurfaceVertex *v = vertex_of(b->last);
    put_point(b->last, uv[0], uv[1]);
    for (int k = 0; k < 3; ++k) v->point[k] = point[k];
    const bool given = screen && out && (out->flags & KV_FA_SCREEN_GIVEN);
    if (given)
      for (int k = 0; k < 4; ++k) v->projected[k] = screen[k];
    KvSurfaceVertexEvaluate(v, b->current, given ? 3 : 1);
    v->flags |= kBoundaryVertex;
  } else {
    add_point_to_segments(out, t, uv, point, tangent, screen);
  }
  l->last = b->last;
  l->flags = kOpen;
}

namespace {

// This answer alone decides how e->reserved is cast, so the retention setting must not change
// between the faceting of an edge and the reading of its segments.
bool shared(const KtFaceEdge *e) noexcept { return KvRetainDataForEdgeSharing() && kv_sf_edge_of(e); }
bool along(const KtFaceEdge *e) noexcept { return kv_sf_along(e) != 0; }

// A new segment for an entry, appended after the last one.
KtSegment *append_entry(kv_fa_boundary_state &b, KtFaceEdgeSeg *f) noexcept {
  // The parameters are this face's own, while the position comes from the edge's shared segment,
  // so faces that share the edge get the same points.
  KtSegment *s = create_segment(b.current, f->uv, f->edge_segment->point, nullptr);
  f->segment = s;
  if (s && b.last) b.last->next = s;
  if (s) b.last = s;
  return s;
}

// Builds the edge's part of the loop without the point callbacks and notes in each entry which
// segment stands for it. Bit 4 of mode says that more edges follow, bit 2 that the loop has
// already begun: 0 is a lone edge, 4 the first, 6 a middle one, 2 the last.
KtStatus shared_face_edge(kv_fa_boundary_state &b, KtFaceEdge *e, KtInt32 mode) noexcept {
  KtSurfaceData *sd = b.current, *root = sd->root;
  KtFacetData &out = output_of(sd);
  auto *list = KvShareFaceEdgeSegments(e, root->transform, root->refinement, &out);
  if (!list || !list->first) {
    out.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
    return KI_STATUS_NO_MEMORY;
  }
  const bool closes = !(mode & 0x4), continues = mode & 0x2;
  if (!continues) {
    KtSegmentLoop *l = KvCreateSegmentLoop(kBuilding, nullptr, b.loops);
    if (!l) {
      out.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
      return KI_STATUS_NO_MEMORY;
    }
    b.loops = l;
    // Without this the new loop would take the previous loop's last segment as its start.
    b.last = nullptr;
  }
  KtSegmentLoop *l = current_loop(b);
  std::vector<KtFaceEdgeSeg *> entries;
  try {
    for (KtFaceEdgeSeg *f = list->first;; f = f->next) {
      entries.push_back(f);
      if (f == list->last || !f->next) break;
    }
  } catch (const std::bad_alloc &) {
    out.state |= KV_FA_STATE_STOP | KV_FA_STATE_MEMORY;
    return KI_STATUS_NO_MEMORY;
  }
  const bool forward = along(e);
  KtFaceEdgeSeg *start = forward ? entries.front() : entries.back();
  const bool reused = b.last != nullptr;
  if (reused) start->segment = b.last;
  else if (!append_entry(b, start)) return KI_STATUS_NO_MEMORY;
  if (!reused) l->first = start->segment;
  if (entries.size() == 1) {
    if (!reused && closes) l->flags = kPoint;
    l->last = b.last;
    return KI_STATUS_OK;
  }
  const size_t n = entries.size();
  if (forward) {
    for (size_t i = 1; i + 1 < n; ++i) {
      if (b.last && vertex_of(b.last) && same_position(b, entries[i]->edge_segment->point, vertex_of(b.last)->point))
        entries[i]->segment = b.last;
      else if (!append_entry(b, entries[i]))
        return KI_STATUS_NO_MEMORY;
    }
  } else {
    for (size_t i = n - 1; i-- > 1;)
      if (!append_entry(b, entries[i])) return KI_STATUS_NO_MEMORY;
  }
  KtFaceEdgeSeg *end = forward ? entries.back() : entries.front();
  if (closes) {
    KtDouble uv[2] = {end->uv[0], end->uv[1]};
    const KtNat32 type = determine_loop_type(sd, l->first, b.last, uv, end->edge_segment->point);
    if (type != kOpen) {
      end->segment = l->first;
    } else {
      // determine_loop_type may have snapped uv. The entry takes the values first because
      // append_entry reads them from it.
      end->uv[0] = uv[0], end->uv[1] = uv[1];
      if (!append_entry(b, end)) return KI_STATUS_NO_MEMORY;
    }
    l->last = b.last;
    l->flags = type;
    if (type & KV_SEGMENT_LOOP_RING) b.last->next = l->first;
  } else {
    if (!append_entry(b, end)) return KI_STATUS_NO_MEMORY;
    l->last = b.last;
  }
  for (KtFaceEdgeSeg *f : {entries.front(), entries.back()})
    if (f->segment && vertex_of(f->segment)) vertex_of(f->segment)->flags |= kSharedEnd;
  return KI_STATUS_OK;
}

KtStatus facet_face_edge(kv_fa_boundary_state &b, KtFaceEdge *e, KtInt32 mode, KtCurvePointFunc begin,
                         KtCurvePointFunc end) noexcept {
  if (shared(e)) return shared_face_edge(b, e, mode);
  KtSurfaceData *root = b.current->root;
  const KtStatus status = KvFaceEdgeSegment(e, root->transform, root->refinement, 0, &output_of(b.current), 0, begin,
                                            add_point_to_segments, end);
  if (KI_FAILED(status)) return status;
  if (b.run_first) {
    auto *old = static_cast<KtSegmentLoop *>(e->reserved);
    if (old) KvDeallocateSegmentLoop(&old, 0, nullptr);
    e->reserved = KvSegmentLoopCreate(kBuilding, b.run_first, b.last, nullptr);
  }
  return status;
}

// Turns the links round in place and swaps the ends. The ring A, B, C becomes C, B, A, with A
// linked back to C. The edges' run records aren't touched, so face_edge_get_segments has to be
// told of the reversal.
void reverse_loop(KtSegmentLoop *l) noexcept {
  if (!l || !l->first || l->first == l->last) return;
  const bool ring = l->last && l->last->next == l->first;
  KtSegment *prev = nullptr, *x = l->first, *stop = l->last;
  for (;;) {
    KtSegment *next = x->next;
    x->next = prev;
    prev = x;
    if (x == stop) break;
    x = next;
  }
  std::swap(l->first, l->last);
  l->last->next = ring ? l->first : nullptr;
}

struct Run {
  KtSegment *first = nullptr, *last = nullptr;
};

}  // namespace

// Gives an edge's end segments in the order of the loop's links. A shared edge answers 0 although
// both pointers are filled, so the answer, not the pointers, tells whether the run is the edge's
// own.
KtInt32 face_edge_get_segments(KtFaceEdge *e, KtInt32 closes_loop, KtInt32 reversed, KtSegment **first,
                               KtSegment **last) noexcept {
  *first = *last = nullptr;
  if (!e || !e->reserved) return 0;
  if (shared(e)) {
    auto *list = static_cast<KtFaceEdgeSegList *>(e->reserved);
    *first = list->first->segment, *last = list->last->segment;
    // The list follows the edge, the links follow the loop. One reversal swaps the ends and two
    // cancel: an edge that runs against a reversed loop keeps the list's order.
    if ((reversed != 0) != !along(e)) std::swap(*first, *last);
    return 0;
  }
  auto *run = static_cast<KtSegmentLoop *>(e->reserved);
  *first = run->first, *last = run->last;
  if (*first != *last) {
    if (reversed) std::swap(*first, *last);
    return 1;
  }
  // The same segment at both ends is accepted only for an edge that closes its loop and has a
  // different segment after it; a lone point answers 0.
  return closes_loop && *first && (*first)->next && (*first)->next != *first ? 1 : 0;
}

namespace {

// The runs of every face edge of the face, loop by loop.
struct FaceRuns {
  std::vector<std::vector<std::pair<KtFaceEdge *, Run>>> loops;
};

// Shared edges and empty runs stay in the list with null ends. repair_crossings skips them, so a
// shared edge keeps the points of its shared list.
void collect_runs(KtFace *face, bool reversed, FaceRuns &out) {
  out.loops.clear();
  for (KtFaceLoop *fl = face->loops; fl; fl = fl->next) {
    auto &edges = out.loops.emplace_back();
    KtFaceEdge *first = kv_get_first_face_edge(fl), *last = kv_get_last_face_edge(fl);
    for (KtFaceEdge *e = first; e; e = e == last ? nullptr : kv_get_next_face_edge(e)) {
      Run r;
      if (!face_edge_get_segments(e, e == last, reversed, &r.first, &r.last)) r = {};
      edges.emplace_back(e, r);
    }
  }
}

bool crosses(const KtSegment *a, const KtSegment *b) noexcept {
  const KtDouble pa[2] = {a->x, a->y}, pb[2] = {a->next->x, a->next->y};
  const KtDouble pc[2] = {b->x, b->y}, pe[2] = {b->next->x, b->next->y};
  const KtDouble d[2] = {pb[0] - pa[0], pb[1] - pa[1]};
  return segments_intersect(d, pa, pb, pc, pe);
}

template <typename F>
void each_chord(const Run &r, F &&f) {
  if (!r.first || !r.last) return;
  for (const KtSegment *s = r.first; s && s != r.last && s->next; s = s->next) f(s);
}

bool run_crosses_itself(const Run &r) noexcept {
  bool hit = false;
  each_chord(r, [&](const KtSegment *a) {
    for (const KtSegment *b = a->next; !hit && b && b != r.last && b->next; b = b->next)
      if (b != a->next && crosses(a, b)) hit = true;
  });
  return hit;
}
bool runs_cross(const Run &x, const Run &y) noexcept {
  bool hit = false;
  each_chord(x, [&](const KtSegment *a) {
    if (!hit) each_chord(y, [&](const KtSegment *b) { hit = hit || crosses(a, b); });
  });
  return hit;
}

// Replaces the inside of a run and keeps its two end segments, as the loop record and the
// neighbouring edges point at them.
void refacet(kv_fa_boundary_state &b, KtFaceEdge *e, const Run &r, const KtUseableFacetRefinement &refinement,
             bool reversed) noexcept {
  for (KtSegment *s = r.first->next; s && s != r.last;) {
    KtSegment *next = s->next;
    KvDeallocateSegment(&s, destroy_segment_surface_vertex);
    s = next;
  }
  // With first linked straight to last, add_point_to_segments puts each new point in front of
  // last. If none is added, one chord remains.
  r.first->next = r.last;
  b.last = r.first;
  KtSurfaceData *root = b.current->root;
  KvFaceEdgeSegment(e, root->transform, &refinement, KV_FACET_CURVE_GOES_ON | KV_FACET_CURVE_NO_LAST,
                    &output_of(b.current), reversed, nullptr, add_point_to_segments, nullptr);
  b.last->next = r.last;
}

void repair_crossings(kv_fa_boundary_state &b, KtFace *face, bool reversed) noexcept {
  KtSurfaceData *root = b.current->root;
  if (!root->refinement) return;
  // A copy, so the root's refinement keeps its values. It carries over between passes: the first
  // repairing pass works at a quarter, the second at a sixteenth.
  KtUseableFacetRefinement refinement = *root->refinement;
  FaceRuns runs;
  for (int pass = 0; pass < kRepairPasses; ++pass) {
    refinement.r.flags &= ~kScaledThisPass;
    bool repaired = false;
    try {
      collect_runs(face, reversed, runs);
    } catch (const std::bad_alloc &) {
      kv_fa_mem_error();  // crossings left as they are
      return;
    }
    for (size_t i = 0; i < runs.loops.size(); ++i)
      for (auto &[e, run] : runs.loops[i]) {
        if (!run.first) continue;
        bool hit = run_crosses_itself(run);
        // Until something is repaired in this pass, pairs with earlier loops have been tested from
        // the other side, so loop 2 starts at 2. After a repair those results no longer hold and
        // it starts at 0.
        for (size_t j = repaired ? 0 : i; !hit && j < runs.loops.size(); ++j)
          for (auto &[other, other_run] : runs.loops[j])
            if (other != e && other_run.first && runs_cross(run, other_run)) {
              hit = true;
              break;
            }
        if (!hit) continue;
        if (!(refinement.r.flags & kScaledThisPass)) {
          KvFacetRefinementScale(&refinement, 0.25, 0);
          refinement.r.flags |= kScaledThisPass;
        }
        refacet(b, e, run, refinement, reversed);
        repaired = true;
      }
    if (!repaired) break;
  }
}

}  // namespace

// Facets the loops in turn, hands them to sd and then looks for crossings. Running out of memory
// in a shared edge ends the loop and shows in the root's facet state, not in the status returned.
KtStatus KvFaceLoopCreateSegments(KtSurfaceData *sd) noexcept {
  kv_fa_boundary_state *bp = state();
  if (!bp || !sd || !sd->root || !sd->face) return KI_STATUS_BAD_ARGUMENT;
  kv_fa_boundary_state &b = *bp;
  b = {};
  b.tolerance[0] = KvGetFacetTolerance(0);
  b.tolerance[1] = KvGetFacetTolerance(1);
  b.current = sd;
  auto *face = static_cast<KtFace *>(sd->face);
  const bool reversed = left_handed(sd);
  const KtFacetData &out = output_of(sd);
  for (KtFaceLoop *fl = face->loops; fl && !(out.state & KV_FA_STATE_STOP); fl = fl->next) {
    b.face_loop = fl;
    KtFaceEdge *first = kv_get_first_face_edge(fl), *last = kv_get_last_face_edge(fl);
    if (!first) continue;
    KtSegmentLoop *before = b.loops;
    if (first == last) {
      facet_face_edge(b, first, 0, begin_face_loop_segments, end_face_loop_segments);
    } else {
      facet_face_edge(b, first, 4, begin_face_loop_segments, add_point_to_segments);
      for (KtFaceEdge *e = kv_get_next_face_edge(first); e && e != last; e = kv_get_next_face_edge(e))
        facet_face_edge(b, e, 6, begin_face_edge_segments, add_point_to_segments);
      facet_face_edge(b, last, 2, begin_face_edge_segments, end_face_loop_segments);
    }
    // Only a loop that was really added is reversed. If none was, the head is the loop before it,
    // which a second reversal would turn back.
    if (reversed && b.loops != before) reverse_loop(b.loops);
  }
  sd->loops = b.loops;
  // Comes after all loops, since runs of different loops can cross, and before b.current is
  // cleared, without which add_point_to_segments does nothing.
  repair_crossings(b, face, reversed);
  b.current = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvFaceLoopDiscCreateSegments(KtSurfaceData *sd) noexcept {
  if (!sd || !sd->children) return KI_STATUS_OK;
  // A grid of {2, 1} gives 3 * 2 = 6 cells.
  const KtNat32 n = (sd->grid[0] + 1) * (sd->grid[1] + 1);
  for (KtNat32 k = 0; k < n; ++k) {
    KtSurfaceData *piece = &sd->children[k];
    if (!piece->face || !piece->surface) continue;  // no sub-face in this cell
    KvSurfaceVerticesBegin(piece);
    const KtStatus status = KvFaceLoopCreateSegments(piece);
    // Called before the status is looked at, so that begin and end stay paired when a piece fails.
    KvSurfaceVerticesEnd();
    if (status != KI_STATUS_OK) return status;
  }
  return KI_STATUS_OK;
}
