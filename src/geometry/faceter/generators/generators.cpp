/*
** Generators: the wireframe of a surface primitive. The boundary curves of
** the face's loops are faceted first, then nu lines of constant u and nv
** lines of constant v across the parameter range, into a poly-line set,
** through the view's path output, or both. In generator mode the boundary
** pass records each loop's uv points, and every iso line is cut at its
** crossings with them so that only its pieces inside the face are drawn.
**
** Everything here lives in the calling thread's faceter context.
*/
#include <algorithm>
#include <vector>

#include "geometry/faceter/faceter_private.h"
#include "geometry/surfaces/surfaces_private.h"
#include "ki/control.h"
#include "ki/faceter_curves.h"
#include "ki/faceter_generators.h"
#include "ki/status.h"
#include "ki/view_ids.h"

// One face loop's boundary in uv, newest point first.
struct kv_fa_gen_point {
  // A copy of the position, so the record does not depend on the faceter's buffers.
  KtDouble uv[2];
  kv_fa_gen_point *next;
};
// The bounds are laid out so that axis a (0 for u, 1 for v) has its least value at 2 * a and its
// greatest at 2 * a + 1; the clipping code indexes them that way for both directions.
struct kv_fa_gen_polyline {
  kv_fa_gen_point *points;
  KtDouble bounds[4];  // u min, u max, v min, v max
  kv_fa_gen_polyline *next;
  // Kept apart because the list starts with the newest point: closed() can compare both ends
  // without walking the chain.
  KtDouble first[2];
  bool has_first;
};

namespace {

// Bits of Build::status. kStopped ends the build; the other two only tell finish() why.
constexpr KtNat32 kStopped = 0x2, kOutOfMemory = 0x4, kInterrupted = 0x40;
constexpr KtNat32 kClosedU = 0x10, kClosedV = 0x20;

kv_fa_generator_state *state() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c ? &c->generators : nullptr;
}

// ---- the boundary recorded in generator mode ----

void record(kv_fa_generator_state *g, const KtDouble uv[2], bool begin) noexcept {
  // The iso lines go through the same call-backs as the boundary, so recording is on only during
  // the boundary pass; otherwise they would be added to the boundary they are cut against.
  if (!g->recording || !KvGetFacetGeneratorMode()) return;
  // boundary_pass clears loop_started at each loop and sets it after each faceted edge, so the
  // edges of one loop join into one polyline.
  if (begin && g->loop_started) return;  // repeats the previous curve's end
  if (begin) {
    auto *l = static_cast<kv_fa_gen_polyline *>(KiAllocate(sizeof(kv_fa_gen_polyline)));
    g->current = l;  // without one the loop's points are skipped
    if (!l) return;
    *l = kv_fa_gen_polyline{nullptr, {1, 0, 1, 0}, g->polylines, {0, 0}, false};
    g->polylines = l;
  }
  kv_fa_gen_polyline *l = g->current;
  if (!l) return;
  auto *p = static_cast<kv_fa_gen_point *>(KiAllocate(sizeof(kv_fa_gen_point)));
  if (!p) return;
  *p = kv_fa_gen_point{{uv[0], uv[1]}, l->points};
  if (begin) {
    l->first[0] = uv[0];
    l->first[1] = uv[1];
    l->has_first = true;
  }
  // The first point replaces the starting bounds of 1 to 0. A polyline that got no point keeps
  // them, and as no value is both at least 1 and at most 0, bounds_contain refuses it.
  if (!l->points) {
    l->bounds[0] = l->bounds[1] = uv[0];
    l->bounds[2] = l->bounds[3] = uv[1];
  } else {
    l->bounds[0] = std::min(l->bounds[0], uv[0]);
    l->bounds[1] = std::max(l->bounds[1], uv[0]);
    l->bounds[2] = std::min(l->bounds[2], uv[1]);
    l->bounds[3] = std::max(l->bounds[3], uv[1]);
  }
  // Linked last, since the test for a first point above needs the old head.
  l->points = p;
}

// Also run before a build, so that nothing left from an earlier one can cut its lines. current
// points into the list and is cleared with it.
void free_polylines(kv_fa_generator_state *g) noexcept {
  g->current = nullptr;
  while (kv_fa_gen_polyline *l = g->polylines) {
    g->polylines = l->next;
    while (kv_fa_gen_point *p = l->points) {
      l->points = p->next;
      KiDeallocate(p);
    }
    KiDeallocate(l);
  }
}

// ---- the output call-backs of the three kinds ----

KtVert vertex_of(KtFacetData *out, KtDouble t, const KtDouble point[3], const KtDouble tangent[3],
                 const KtFloat screen[4]) noexcept {
  return KvFacetDataCreateVertex(out, t, nullptr, point, nullptr, tangent, nullptr, const_cast<KtFloat *>(screen),
                                 nullptr);
}
void lines_begin(KtFacetData *out, KtDouble t, const KtDouble uv[2], const KtDouble p[3], const KtDouble d[3],
                 const KtFloat s[4]) noexcept {
  KvFacetDataBeginPoly(out, p, vertex_of(out, t, p, d, s));
}
void lines_add(KtFacetData *out, KtDouble t, const KtDouble uv[2], const KtDouble p[3], const KtDouble d[3],
               const KtFloat s[4]) noexcept {
  KvFacetDataAddVertex(out, p, vertex_of(out, t, p, d, s));
}
void lines_end(KtFacetData *out, KtDouble t, const KtDouble uv[2], const KtDouble p[3], const KtDouble d[3],
               const KtFloat s[4]) noexcept {
  // The end call carries the last point of the curve, which must become a vertex before the
  // poly-line is closed.
  lines_add(out, t, uv, p, d, s);
  KvFacetDataEndPoly(out);
}

// The view is above this module: its path calls by call-back, of the
// view's own types.
using PathPoint4 = KtStatus (*)(const KtFloat *) noexcept;  // a homogeneous point
using PathPoint3 = KtStatus (*)(const KtFloat *) noexcept;
using PathMark = KtStatus (*)() noexcept;

void draw(KtFacetData *out, const KtDouble p[3], const KtFloat s[4]) noexcept {
  // The homogeneous screen point is preferred when the output has one. If the view lacks that
  // call-back nothing is drawn: the three-float form is taken only when there is no screen point,
  // not as a second try.
  if ((out->flags & KV_FA_SCREEN_GIVEN) && s) {
    if (const auto f = KvCallBackAs<PathPoint4>(KI_CALL_BACK_VIEW_PATH_POINT4)) {
      const KtFloat h[4] = {s[0], s[1], s[2], s[3]};
      f(h);
    }
  } else if (const auto f = KvCallBackAs<PathPoint3>(KI_CALL_BACK_VIEW_PATH_POINT3)) {
    const KtFloat w[3] = {KtFloat(p[0]), KtFloat(p[1]), KtFloat(p[2])};
    f(w);
  }
}
void path_begin() noexcept {
  if (const auto f = KvCallBackAs<PathMark>(KI_CALL_BACK_VIEW_PATH_BEGIN)) f();
}
void path_end() noexcept {
  if (const auto f = KvCallBackAs<PathMark>(KI_CALL_BACK_VIEW_PATH_END)) f();
}

// Kind is a template argument because the faceter takes plain function pointers with no room for
// it. Recording comes first and for each kind, as clipping needs the boundary whether the result
// is drawn or stored; a kind with both bits does both.
template <KtNat32 Kind>
void on_begin(KtFacetData *out, KtDouble t, const KtDouble uv[2], const KtDouble p[3], const KtDouble d[3],
              const KtFloat s[4]) noexcept {
  if (kv_fa_generator_state *g = state()) record(g, uv, true);
  if (Kind & KV_GENERATORS_DRAWING) {
    path_begin();
    draw(out, p, s);
  }
  if (Kind & KV_GENERATORS_POLY_LINES) lines_begin(out, t, uv, p, d, s);
}
template <KtNat32 Kind>
void on_add(KtFacetData *out, KtDouble t, const KtDouble uv[2], const KtDouble p[3], const KtDouble d[3],
            const KtFloat s[4]) noexcept {
  if (kv_fa_generator_state *g = state()) record(g, uv, false);
  if (Kind & KV_GENERATORS_DRAWING) draw(out, p, s);
  if (Kind & KV_GENERATORS_POLY_LINES) lines_add(out, t, uv, p, d, s);
}
template <KtNat32 Kind>
void on_end(KtFacetData *out, KtDouble t, const KtDouble uv[2], const KtDouble p[3], const KtDouble d[3],
            const KtFloat s[4]) noexcept {
  if (kv_fa_generator_state *g = state()) record(g, uv, false);
  if (Kind & KV_GENERATORS_DRAWING) {
    draw(out, p, s);
    path_end();
  }
  if (Kind & KV_GENERATORS_POLY_LINES) lines_end(out, t, uv, p, d, s);
}

struct CallBacks {
  KtCurvePointFunc begin, add, end;
};
template <KtNat32 Kind>
constexpr CallBacks kCalls{on_begin<Kind>, on_add<Kind>, on_end<Kind>};

// Answers false for an unknown kind, which lets the caller refuse before it changes any state.
bool call_backs_of(KtNat32 kind, CallBacks *out) noexcept {
  switch (kind) {
    case KV_GENERATORS_POLY_LINES: *out = kCalls<KV_GENERATORS_POLY_LINES>; return true;
    case KV_GENERATORS_DRAWING: *out = kCalls<KV_GENERATORS_DRAWING>; return true;
    case KV_GENERATORS_CURVE: *out = kCalls<KV_GENERATORS_CURVE>; return true;
    default: return false;
  }
}

// ---- clipping one iso line against the recorded boundary ----

struct Crossing {
  // value is the position along the iso line. side is +1 or -1 for the side of the line the chain
  // goes to, or 0 for the line's own two ends. touch marks a chain that ends on the line or runs
  // along it instead of passing straight through.
  KtDouble value;
  KtInt32 side;
  bool touch;
};

struct Axes {
  // Indices into uv: a line of constant u compares u (0) and runs along v (1), a line of constant
  // v the reverse.
  int compared, along;
};

// The pointers borrow the recorded points and hold until free_polylines. The order is newest
// first, so the chain is walked against the direction in which the loop was faceted, and the signs
// of side follow from that.
std::vector<const kv_fa_gen_point *> chain(const kv_fa_gen_polyline *l) {
  std::vector<const kv_fa_gen_point *> out;
  for (const kv_fa_gen_point *p = l->points; p; p = p->next) out.push_back(p);
  return out;
}

// The crossings of one polyline with the line compared = iso, walked in chain order.
void polyline_crossings(const std::vector<const kv_fa_gen_point *> &pts, Axes a, KtDouble iso,
                        std::vector<Crossing> &out) {
  const size_t n = pts.size();
  const auto cmp = [&](size_t i) { return pts[i]->uv[a.compared]; };
  const auto along = [&](size_t i) { return pts[i]->uv[a.along]; };
  // Equality is exact: a point a rounding error away from the line counts as beside it and gives
  // an ordinary crossing.
  const auto on = [&](size_t i) { return cmp(i) == iso; };
  const auto side = [&](size_t i) { return cmp(i) >= iso ? 1 : -1; };
  for (size_t i = 0; i < n; ++i) {
    if (i == 0) {
      // A chain that starts on the line and leaves it has no earlier point to come from, so only
      // the side it goes to is known.
      if (on(0) && n > 1 && !on(1)) out.push_back({along(0), side(1), true});
      continue;
    }
    const bool was_on = on(i - 1), is_on = on(i);
    if (!was_on && !is_on) {
      if (side(i - 1) != side(i)) {
        // Linear interpolation; the divisor cannot be 0 because the two points lie on different
        // sides. From (0.2, 1) to (0.6, 3) with u = 0.3, f is 0.25 and the cut is at v = 1.5, side
        // +1.
        const KtDouble f = (iso - cmp(i - 1)) / (cmp(i) - cmp(i - 1));
        out.push_back({along(i - 1) + f * (along(i) - along(i - 1)), side(i), false});
      }
    } else if (!was_on && is_on) {  // arriving on the line from side s
      const KtInt32 s = side(i - 1);
      if (i + 1 == n) out.push_back({along(i), -s, true});
      else if (on(i + 1)) out.push_back({along(i), -s, true});  // a run along the line begins
      else if (side(i + 1) != s) out.push_back({along(i), side(i + 1), false});
    } else if (was_on && is_on) {
      // The middle points of a run add nothing; only its start and the point where it leaves the
      // line are recorded.
      if (i + 1 < n && !on(i + 1)) out.push_back({along(i), side(i + 1), true});  // leaving the run
    }
  }
}

bool bounds_contain(const kv_fa_gen_polyline *l, Axes a, KtDouble iso) noexcept {
  // Both ends count, so a line lying exactly on the edge of the boundary's extent is still
  // examined.
  return l->bounds[2 * a.compared] <= iso && iso <= l->bounds[2 * a.compared + 1];
}

bool closed(const kv_fa_gen_polyline *l) noexcept {
  return l->has_first && l->points && l->points->uv[0] == l->first[0] && l->points->uv[1] == l->first[1];
}

// The inside flag from a reference polyline, for a line that no boundary
// crossing decided.
KtInt32 reference_flag(const kv_fa_generator_state *g, Axes a, KtDouble iso, const KtDouble domain[4]) {
  const kv_fa_gen_polyline *ref = nullptr;
  bool below = false;
  // Of the polylines that begin below iso, take the one reaching highest. With extents 0 to 2 and
  // 1 to 5 and iso 6, that is the second. If none begins below, the one with the least minimum
  // serves instead.
  for (const kv_fa_gen_polyline *l = g->polylines; l; l = l->next)
    if (l->bounds[2 * a.compared] < iso && (!ref || l->bounds[2 * a.compared + 1] > ref->bounds[2 * a.compared + 1]))
      ref = l;
  if (ref) below = true;
  else
    for (const kv_fa_gen_polyline *l = g->polylines; l; l = l->next)
      if (!ref || l->bounds[2 * a.compared] < ref->bounds[2 * a.compared]) ref = l;
  if (!ref) return 1;
  const auto pts = chain(ref);
  if (pts.size() < 2) return 1;
  const KtDouble lo = ref->bounds[2 * a.compared], hi = ref->bounds[2 * a.compared + 1];
  KtInt32 flag;
  if (lo != hi) {
    // The line in question has no usable crossing, so the reference is cut halfway through its own
    // extent, where it is sure to span the value, and the crossing with the least position along
    // that line tells the side.
    const KtDouble m = (lo + hi) / 2;
    std::vector<Crossing> x;
    polyline_crossings(pts, a, m, x);
    if (x.empty()) return 1;
    const Crossing *least = &x[0];
    for (const Crossing &c : x)
      if (c.value < least->value) least = &c;
    flag = least->side == -1 ? 0 : 1;
    const KtDouble r_min = ref->bounds[2 * a.along], r_max = ref->bounds[2 * a.along + 1];
    // An open polyline that reaches the lower end of the domain may have to turn the answer round.
    // d is its newest point and s its oldest; which ends lie at its least position along the line,
    // and on which side of m, decides it.
    if (!closed(ref) && r_min <= domain[2 * a.along]) {
      const KtDouble *d = pts.front()->uv, *s = ref->has_first ? ref->first : pts.back()->uv;
      const bool d_at = d[a.along] == r_min, s_at = s[a.along] == r_min;
      bool invert;
      if (below) {
        if (r_max < domain[2 * a.along + 1] && domain[2 * a.compared] < lo) invert = d_at && s_at;
        else invert = (d[a.compared] > m && d_at) || (s[a.compared] > m && s_at);
      } else if (r_max >= domain[2 * a.along + 1] || hi >= domain[2 * a.compared + 1]) {
        invert = (d[a.compared] < m && d_at) || (s[a.compared] < m && s_at);
      } else {
        invert = d_at && s_at;
      }
      if (invert) flag = !flag;
    }
  } else {
    // The reference itself runs along a constant value and has no middle to cut, so its direction
    // is used. The points are newest first: pts[1] below pts[0] means that the last recorded step
    // went upwards.
    flag = pts[1]->uv[a.along] < pts[0]->uv[a.along] ? 1 : 0;
    if (below) flag = !flag;
  }
  // Exchanging the roles of u and v mirrors the plane, so the same side means the opposite answer
  // on a line of constant v.
  if (a.compared == 1) flag = !flag;
  return flag;
}

// The sorted cut values of the line at iso (direction 0: constant u),
// their count and the flag of the first interval; 0 draws the whole line.
KtInt32 set_clip_intervals(const kv_fa_generator_state *g, int direction, KtDouble iso, KtDouble start, KtDouble end,
                           const KtDouble domain[4], std::vector<KtDouble> &values, KtInt32 *inside) {
  values.clear();
  if (!g->polylines) return 0;
  const Axes a = direction == 0 ? Axes{0, 1} : Axes{1, 0};
  // The two ends are put in first, so a count above 2 later means that the boundary was met. Their
  // side of 0 keeps them from cancelling a crossing or deciding the inside flag.
  std::vector<Crossing> x{{start, 0, false}, {end, 0, false}};
  for (const kv_fa_gen_polyline *l = g->polylines; l; l = l->next) {
    if (!bounds_contain(l, a, iso)) continue;
    const auto pts = chain(l);
    if (pts.size() >= 2) polyline_crossings(pts, a, iso, x);
  }
  const size_t collected = x.size();
  // Stability matters at equal values: the line's ends stay ahead of crossings found there, and it
  // is the later entry that is dropped.
  std::stable_sort(x.begin(), x.end(), [](const Crossing &p, const Crossing &q) { return p.value < q.value; });
  // Equal values: opposite sides cancel, otherwise the later goes.
  std::vector<Crossing> kept;
  bool pending = false;
  Crossing held{};
  for (const Crossing &c : x) {
    if (pending && c.value == held.value) {
      // Two crossings at 0.5 with sides +1 and -1 both vanish, as the line passes a point where
      // the boundary touches itself; with sides +1 and +1 one cut at 0.5 stays.
      if (held.side && c.side && held.side == -c.side) pending = false;
      continue;
    }
    if (pending) kept.push_back(held);
    held = c;
    pending = true;
  }
  if (pending) kept.push_back(held);
  bool decided = false, after_touch = false;
  KtInt32 last_side = 0;
  for (const Crossing &c : kept) {
    const bool followed_touch = after_touch;
    after_touch = false;
    // Merges the two ends of a run along the line. Arriving from side -1 records +1; leaving to +1
    // repeats it and is skipped, leaving one cut. Leaving to -1 differs, so both cuts stay with
    // the run between them.
    if (followed_touch && c.side == last_side) continue;
    if (!decided && c.side) {
      // Side -1 means that the interval just before this cut is outside. Intervals alternate, so
      // the count of earlier cuts carries that back to the first: for a cut at index 1 the first
      // interval is outside, for one at index 2 it is inside.
      const bool odd = values.size() % 2;
      *inside = c.side == -1 ? (odd ? 0 : 1) : (odd ? 1 : 0);
      decided = true;
    }
    values.push_back(c.value);
    last_side = c.side;
    if (c.touch && !followed_touch) after_touch = true;
  }
  // The side rule above is stated for lines of constant u; for constant v the mirrored axes turn
  // it round, as in reference_flag.
  if (direction == 1 && collected > 2) {
    *inside = !*inside;
    return KtInt32(values.size());
  }
  if (direction == 0 && decided && collected > 2) return KtInt32(values.size());
  *inside = reference_flag(g, a, iso, domain);
  return KtInt32(values.size());
}

// ---- the builder ----

struct Build {
  kv_fa_generator_state *g;
  KtFacetData *out;
  KtTransform transform;
  const KtUseableFacetRefinement *refinement;
  CallBacks calls;
  // u from, u to, v from, v to. Null in KvCurveCreateSegments, which draws no iso lines and so
  // does not read it.
  const KtDouble *range;
  // Statuses are OR-ed together here, so a failure in one curve is still seen after later ones
  // succeed.
  KtStatus status;
};

KtStatus facet(Build &b, KtCurve *c, KtDouble t0, KtDouble t1) noexcept {
  // A curve class may lack the slot; the curve is then faceted with no discontinuities given.
  const KtDouble *discs = nullptr;
  const KtNat32 count = c->curve_class->discs ? c->curve_class->discs(c, &discs) : 0;
  return KvFacetDiscCurve(c, b.transform, b.refinement, KV_FACET_CURVE_CLIP, t0, t1, count, discs, b.out,
                          b.calls.begin, b.calls.add, b.calls.end);
}

void boundary_pass(Build &b, KtPrimFace *face) noexcept {
  for (KtFaceLoop *fl = face ? face->loops : nullptr; fl; fl = fl->next) {
    b.g->loop_started = 0;
    KtFaceEdge *first = kv_get_first_face_edge(fl), *last = kv_get_last_face_edge(fl);
    // The walk ends by comparing with the last edge, not by waiting for a null successor.
    for (KtFaceEdge *e = first; e; e = e == last ? nullptr : kv_get_next_face_edge(e)) {
      auto *c = reinterpret_cast<KtCurve *>(e->curve);
      if (!c || !c->curve_class) continue;
      b.out->user = c;
      // record() reads uv at each point, so in generator mode the output must carry parameters.
      // The flag is set before the edge is faceted.
      if (KvGetFacetGeneratorMode()) b.out->flags |= KV_FA_NEEDS_PARAMETRIC;
      b.status |= facet(b, c, e->start, kv_sf_face_edge_finish(e));
      b.g->loop_started = 1;
    }
  }
}

void draw_line(Build &b, KtGenCurve *c, int direction, KtDouble value) noexcept {
  // One curve object serves all lines of a direction: changing value moves it, so no curve is made
  // per line.
  c->value = value;
  b.out->user = c;
  // A line of constant u runs over the v half of the range, and the reverse.
  const KtDouble lo = b.range[direction == 0 ? 2 : 0], hi = b.range[direction == 0 ? 3 : 1];
  auto *curve = reinterpret_cast<KtCurve *>(c);
  if (KvGetFacetGeneratorMode()) {
    std::vector<KtDouble> cuts;
    KtInt32 inside = 1;
    const KtInt32 n = set_clip_intervals(b.g, direction, value, lo, hi, b.range, cuts, &inside);
    if (n > 0) {
      // n cuts give n - 1 intervals, alternately inside and outside. Cuts 0, 0.3, 0.7, 1 with
      // inside 1 draw 0 to 0.3 and 0.7 to 1, leaving a hole between.
      for (KtInt32 j = 0; j + 1 < n; ++j, inside = !inside)
        if (inside) b.status |= facet(b, curve, cuts[j], cuts[j + 1]);
      // Returns even when no interval was inside: such a line lies wholly off the face and must
      // not fall through to the full draw.
      return;
    }
  }
  b.status |= facet(b, curve, lo, hi);
}

// The lines of one direction; false when a failure stops the build.
bool iso_lines(Build &b, KtSurface *surface, int direction, KtNat32 lines) noexcept {
  const KtDouble lo = b.range[direction == 0 ? 0 : 2], hi = b.range[direction == 0 ? 1 : 3];
  KtGenCurve *c = KvGenCurveCreate(surface, lo, direction == 0);
  if (!c) {
    b.status |= kStopped | kOutOfMemory;
    return false;
  }
  // On a closed surface the lines at lo and hi coincide, so the one at hi is left out and the
  // spacing changes. Four lines over 0 to 6 lie at 0, 1.5, 3, 4.5 when closed and at 0, 2, 4, 6
  // when open.
  const bool is_closed = surface && (surface->flags & (direction == 0 ? kClosedU : kClosedV));
  bool going = true;  // a failure is looked for after each line and before the last
  if (lines != 0 && (is_closed || lines > 1)) {
    const KtNat32 count = is_closed ? lines : lines - 1;
    for (KtNat32 i = 0; i < count && going; ++i) {
      draw_line(b, c, direction, lo + i * (hi - lo) / count);
      going = !(b.status & kStopped);
    }
  }
  going = going && !(b.status & kStopped);
  if (going && !is_closed) {
    // Drawn at hi itself rather than at a computed value, so rounding cannot move the last line
    // off the end of the range.
    draw_line(b, c, direction, hi);
    going = !(b.status & kStopped);
  }
  // Reached after a failed line too, so the curve always goes back to the free list.
  KvGenCurveDestroy(c);
  return going && !(b.status & kStopped);
}

KtNat32 finish(Build &b, KtNat32 kind, KtPrim *out) noexcept {
  if (kind & KV_GENERATORS_POLY_LINES) {
    KvFacetDataSetPrimitiveProps(b.out);
    *out = b.out->output;
    // The flags are set only if each curve succeeded; after a failure the primitive, if any, is
    // handed out without them.
    if (b.status == KI_STATUS_OK && *out)
      KiPrimitiveSetFlags(*out, KiPrimitiveGetFlags(*out) | KI_PRIM_FLAG_OPEN | KI_PRIM_FLAG_PROTECTED);
  }
  // Done for each outcome, since the recorded boundary is of no use after the last line.
  free_polylines(b.g);
  if (b.status & kStopped)
    b.out->state |= b.status & kOutOfMemory   ? KV_FA_STATE_STOP | KV_FA_STATE_MEMORY
                    : b.status & kInterrupted ? KV_FA_STATE_STOP | KV_FA_STATE_INTERRUPTED
                                              : KV_FA_STATE_INIT_FAILED;
  return b.out->state;
}

}  // namespace

KtNat32 KvPrimFaceCreateGenerators(void *face_loop, KtPrim primitive, KtContents contents, KtFacetView *view,
                                   KtTransform transform, const KtUseableFacetRefinement *refinement,
                                   const KtDouble surface_range[4], const KtDouble output_range[4], KtNat32 nu,
                                   KtNat32 nv, KtNat32 kind, KtFacetInterruptFunc interrupt, KtPrim *out) noexcept {
  // The build uses the calling thread's own output record and polylines, so it is not re-entrant:
  // a second build started from a call-back on the same thread would clear the first one's
  // boundary.
  kv_fa_generator_state *g = state();
  CallBacks calls{};
  if (!g || !g->output || !out || !call_backs_of(kind, &calls)) return KI_STATUS_BAD_ARGUMENT;
  auto *face = static_cast<KtPrimFace *>(face_loop);
  *out = nullptr;
  free_polylines(g);
  g->recording = 1;
  void *topology = face ? reinterpret_cast<void *>(_KvEntityFindProp(0, &face->header)) : nullptr;
  if (KvFacetDataInit(g->output, primitive, contents, view, 0, 0, surface_range, output_range, nullptr,
                      curve_data_prop, topology, interrupt, kind) != KI_STATUS_OK) {
    g->recording = 0;
    return 1;
  }
  Build b{g, g->output, transform, refinement, calls, surface_range, KI_STATUS_OK};
  boundary_pass(b, face);
  // Must precede the iso lines, which share the recording call-backs.
  g->recording = 0;
  KtSurface *surface = face ? face->surface : nullptr;
  // The v lines are tried only if the u lines ended without a stop; finish() runs either way to
  // free the boundary and report the state.
  if (iso_lines(b, surface, 0, nu)) iso_lines(b, surface, 1, nv);
  return finish(b, kind, out);
}

KtNat32 KvCurveCreateSegments(void *curve, KtPrim primitive, KtContents contents, KtFacetView *view,
                              KtTransform transform, const KtUseableFacetRefinement *refinement, void *,
                              KtNat32 kind, KtFacetInterruptFunc interrupt, KtPrim *out) noexcept {
  kv_fa_generator_state *g = state();
  auto *c = static_cast<KtCurve *>(curve);
  if (!g || !g->output || !out || kind != KV_GENERATORS_POLY_LINES) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  // A lone curve has no face to be clipped against, so nothing is recorded.
  g->recording = 0;
  if (!c || !c->curve_class ||
      KvFacetDataInit(g->output, primitive, contents, view, 0, 0, nullptr, nullptr, nullptr, curve_data_prop,
                      nullptr, interrupt, kind) != KI_STATUS_OK)
    return 1;
  Build b{g, g->output, transform, refinement, kCalls<KV_GENERATORS_POLY_LINES>, nullptr, KI_STATUS_OK};
  g->output->user = c;
  // A class without a range operation is faceted over 0 to 1.
  KtDouble lo = 0, hi = 1;
  if (c->curve_class->range) c->curve_class->range(c, &lo, &hi);
  b.status |= facet(b, c, lo, hi);
  return finish(b, kind, out);
}

// Takes the context as an argument because a worker's copy is still being built and cannot be
// found through state() yet. If it fails, output stays null and the create functions refuse on
// that thread.
KtStatus KvThreadInitialiseGenerators(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  void *block = KiAllocate(sizeof(KtFacetData));
  if (!block) return KI_STATUS_NO_MEMORY;
  thread->generators.output = new (block) KtFacetData{};
  thread->generators.polylines = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvThreadTerminateGenerators(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  free_polylines(&thread->generators);
  if (KtFacetData *d = thread->generators.output) {
    // The record was made by placement new in a KiAllocate block, so it is destroyed by hand
    // before the block is given back.
    d->~KtFacetData();
    KiDeallocate(d);
  }
  thread->generators.output = nullptr;
  return KI_STATUS_OK;
}

KtStatus KvInitialiseGenerators() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  // An existing output record means already started; making another would lose the first.
  if (!c || c->generators.output) return KI_STATUS_BAD_ARGUMENT;
  KvSetFacetGeneratorMode(0);
  return KvThreadInitialiseGenerators(c);
}

KtStatus KvPurgeGenerators() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  // Keeps the output record and its contents: purging here only reports whether the generators are
  // up.
  return c && c->generators.output ? KI_STATUS_OK : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvTerminateGenerators() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  // Refuses a second stop, unlike KvThreadTerminateGenerators, which accepts a context without an
  // output record.
  if (!c || !c->generators.output) return KI_STATUS_BAD_ARGUMENT;
  return KvThreadTerminateGenerators(c);
}
