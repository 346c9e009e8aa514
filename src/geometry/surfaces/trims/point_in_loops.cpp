/*
** Whether a parameter point lies inside the trimmed region of a face: the
** crossings of the loops' polylines (properties 259 and 514) with the
** vertical line through the point, sorted along v, with the box's edges
** as the outermost entries. Coordinates are compared exactly, so a vertex
** on the line is a case of its own. The region lies to the right of a
** loop's direction (a clockwise loop bounds it from outside).
**
** A loop keeps an index of its polyline, made by the first query that
** needs the polyline and published once (atomically, so workers may ask at
** once about faces whose polylines are built): the vertices copied out,
** and the segments binned by u, each bin listing in walk order the
** segments whose u range meets it. A query takes the crossings from the
** bin of its line alone, in the walk's order and with the walk's
** arithmetic; a vertex exactly on the line (the walk's cases of its own)
** sends it through the walk of the whole kept polyline. The index goes
** when the polylines go or are rebuilt (curve_segments.cpp), and with
** the module. The crossings of one call live in its thread's working
** lists, kept between that thread's calls.
*/
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "geometry/surfaces/surfaces_private.h"

namespace {

struct Vertex {
  KtDouble u, v;
  bool successor_in_edge;  // the next vertex belongs to the same face edge
};

struct Entry {
  KtDouble v;
  KtInt32 direction;  // -1 on towards smaller u, +1 larger, 0 a box entry
  KtNat32 on_line;
};

// The entry list; new entries go to the head, so it is built in the
// order they come (tail first) and reversed once.
using Entries = std::vector<Entry>;

}  // namespace

struct KvSfLoopIndex {
  KvSfLoopIndex *previous, *next;  // the registry's list
  std::vector<Vertex> polyline;
  bool binned = false;  // false: a vertex is not finite, or the bins would be too big; queries walk
  KtDouble u0 = 0, scale = 0;
  std::vector<KtNat32> start;     // bin b's segments: segments[start[b]] up to segments[start[b + 1]]
  std::vector<KtNat32> segments;  // segment i runs from polyline[i - 1] to polyline[i]
  int reference = -1;             // lowest_crossing at the middle of the loop's u range
};

struct KvSfLoopIndexes {
  std::mutex lock;
  KvSfLoopIndex *head = nullptr;
};

namespace {

// Bins grow with u, never down (rounding is monotonic), so a segment whose
// u range holds the line is listed in the line's bin.
size_t bin_of(const KvSfLoopIndex &x, KtDouble u) {
  const KtDouble at = (u - x.u0) * x.scale;
  const size_t last = x.start.size() - 2;
  if (!(at >= 0)) return 0;
  return at >= KtDouble(last) ? last : size_t(at);
}

// A segment spanning many bins is listed in each: past this many listings
// per segment the loop is walked instead.
constexpr size_t kListingsPerSegment = 16;

void bin(KvSfLoopIndex &x) {
  const std::vector<Vertex> &poly = x.polyline;
  if (poly.size() < 2) return;
  KtDouble lo = poly[0].u, hi = poly[0].u;
  for (const Vertex &w : poly) {
    if (!std::isfinite(w.u) || !std::isfinite(w.v)) return;
    lo = std::min(lo, w.u), hi = std::max(hi, w.u);
  }
  const size_t count = poly.size() - 1;
  x.u0 = lo;
  x.scale = hi > lo ? KtDouble(count) / (hi - lo) : 0;
  if (!std::isfinite(x.scale)) return;
  x.start.assign(count + 2, 0);
  size_t listings = 0;
  for (size_t i = 1; i < poly.size(); ++i) {
    const size_t a = bin_of(x, std::min(poly[i - 1].u, poly[i].u)), b = bin_of(x, std::max(poly[i - 1].u, poly[i].u));
    listings += b - a + 1;
    if (listings > kListingsPerSegment * count + 1024) return;
    for (size_t k = a; k <= b; ++k) ++x.start[k + 1];
  }
  for (size_t k = 1; k < x.start.size(); ++k) x.start[k] += x.start[k - 1];
  x.segments.resize(listings);
  std::vector<KtNat32> fill(x.start.begin(), x.start.end() - 1);
  for (size_t i = 1; i < poly.size(); ++i) {
    const size_t a = bin_of(x, std::min(poly[i - 1].u, poly[i].u)), b = bin_of(x, std::max(poly[i - 1].u, poly[i].u));
    for (size_t k = a; k <= b; ++k) x.segments[fill[k]++] = KtNat32(i);
  }
  x.binned = true;
}

// A loop's polyline is copied out only when the line or the reference
// rule needs it: most loops of a face lie off a given line. Kept in the
// loop's index when the module has its registry, else per call.
struct Loop {
  KtFaceLoop *loop;
  KtCurveSegRecord *record;
  const KvSfLoopIndex *index = nullptr;
  std::vector<Vertex> own = {};
  bool built = false;
};

// The loop's polyline: each face edge's segments, first face edge to last.
void copy_polyline(KtPrim p, KtFaceLoop *l, std::vector<Vertex> &out) {
  long n = 0;
  for (KtFaceEdge *f = l->first; f && n < kKvSfMaxWalk; f = f->next, ++n) {
    if (KtCurveSegRecord *r = kv_sf_edge_segments(p, f)) {
      long k = 0;
      for (KtCurveSeg *s = r->first; s && k < kKvSfMaxWalk; ++k) {
        KtCurveSeg *next = s == r->last ? nullptr : s->next;
        out.push_back({s->u, s->v, next != nullptr});
        s = next;
      }
    }
    if (f == l->last) break;
  }
}

int lowest_crossing(const std::vector<Vertex> &poly, KtDouble m);

KvSfLoopIndex *make_index(KtPrim p, KtFaceLoop *l, const KtCurveSegRecord &rec) {
  auto *x = new KvSfLoopIndex{};
  try {
    copy_polyline(p, l, x->polyline);
    bin(*x);
    if (!x->polyline.empty() && rec.u_min != rec.u_max)
      x->reference = lowest_crossing(x->polyline, rec.u_min + (rec.u_max - rec.u_min) * 0.5);
  } catch (...) {
    delete x;
    throw;
  }
  return x;
}

void unlink(KvSfLoopIndexes &r, KvSfLoopIndex *x) {
  (x->previous ? x->previous->next : r.head) = x->next;
  if (x->next) x->next->previous = x->previous;
}

// The loop's index, made and published by the first caller; null without
// the module's registry.
const KvSfLoopIndex *index_of(KtPrim p, Loop &loop) {
  std::atomic_ref<KvSfLoopIndex *> kept(loop.record->index);
  if (KvSfLoopIndex *x = kept.load(std::memory_order_acquire)) return x;
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->loop_indexes) return nullptr;
  KvSfLoopIndex *made = make_index(p, loop.loop, *loop.record);
  KvSfLoopIndexes &r = *v->loop_indexes;
  {
    std::lock_guard<std::mutex> hold(r.lock);
    made->next = r.head;
    if (r.head) r.head->previous = made;
    r.head = made;
  }
  KvSfLoopIndex *expected = nullptr;
  if (kept.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  std::lock_guard<std::mutex> hold(r.lock);  // another caller's came first
  unlink(r, made);
  delete made;
  return expected;
}

const std::vector<Vertex> &polyline_of(KtPrim p, Loop &loop, bool keep) {
  if (!loop.built) {
    loop.built = true;
    loop.index = keep ? index_of(p, loop) : nullptr;
    if (!loop.index) copy_polyline(p, loop.loop, loop.own);
  }
  return loop.index ? loop.index->polyline : loop.own;
}

KtInt32 side(const Vertex &x, KtDouble line) noexcept { return x.u < line ? -1 : 1; }

// The walk of one loop against the line u = line; any_edge: a vertex on the
// line starts a crossing whatever face edge its successor is on. Appends
// the entries in the order they come.
void walk(const std::vector<Vertex> &poly, KtDouble line, bool any_edge, Entries &entries) {
  auto add = [&](KtDouble v, KtInt32 direction, KtNat32 on_line) { entries.push_back(Entry{v, direction, on_line}); };
  if (poly.size() < 2) return;
  const Vertex &a0 = poly[0], &a1 = poly[1];
  KtInt32 s = 0;
  if (a0.u != line) {
    s = side(a0, line);
  } else if (a1.u != line) {
    add(a0.v, side(a1, line), 1);
    s = side(a1, line);
  }
  for (size_t i = 1; i < poly.size(); ++i) {
    const Vertex &x = poly[i], &w = poly[i - 1];
    const Vertex *y = i + 1 < poly.size() ? &poly[i + 1] : nullptr;
    if (x.u != line) {
      if (s != 0 && side(x, line) != s) {
        add(w.v + (line - w.u) / (x.u - w.u) * (x.v - w.v), side(x, line), 0);
        s = side(x, line);
      }
      continue;
    }
    if (s != 0) {
      if (!y) {
        add(x.v, -s, 1);
        return;
      }
      if (y->u == line) {
        add(x.v, -s, 1);
        s = 0;
      } else if (side(*y, line) != s) {
        add(x.v, side(*y, line), 0);
        s = side(*y, line);
      }
    } else if (y && y->u != line && (any_edge || x.successor_in_edge)) {
      add(x.v, side(*y, line), 1);
      s = side(*y, line);
    }
  }
}

// What the walk appends for the line, from the line's bin alone: with no
// vertex on the line every segment that straddles it is a crossing,
// towards its second vertex's side. False (nothing appended) when a vertex
// lies on the line.
bool binned_walk(const KvSfLoopIndex &x, KtDouble line, Entries &entries) {
  const std::vector<Vertex> &poly = x.polyline;
  const size_t b = bin_of(x, line), from = entries.size();
  for (KtNat32 k = x.start[b]; k < x.start[b + 1]; ++k) {
    const Vertex &w = poly[x.segments[k] - 1], &y = poly[x.segments[k]];
    if (w.u == line || y.u == line) {
      entries.resize(from);
      return false;
    }
    if (side(w, line) != side(y, line))
      entries.push_back(Entry{w.v + (line - w.u) / (y.u - w.u) * (y.v - w.v), side(y, line), 0});
  }
  return true;
}

// Takes the entries out in ascending v with the pairing rules (equal
// values cancel or drop as the scan meets them); the values and the state
// of the first interval (-1: none decided).
// A call's working lists, kept by each thread between its calls.
struct Scratch {
  std::vector<Loop> loops;
  Entries entries, sorted;
  std::vector<KtDouble> values;
};

const std::vector<KtDouble> &merge(const Entries &entries, Scratch &scratch, int *first_inside, bool quick) {
  std::vector<KtDouble> &values = scratch.values;
  values.clear();
  *first_inside = -1;
  bool armed = false;
  KtInt32 last_direction = 0;
  size_t position = 0;
  auto take = [&](const Entry &e) {
    if (armed) {
      armed = false;
      if (e.direction == last_direction) return;  // the pair's second half
    } else if (e.on_line) {
      armed = true;
    }
    values.push_back(e.v);
    ++position;
    last_direction = e.direction;
    if (*first_inside == -1 && e.direction != 0)
      *first_inside = (e.direction == -1) == (position % 2 == 1) ? 1 : 0;
  };
  // Values all distinct (and numbers): the entries come out in sorted order,
  // the largest last without the rules. quick false: always the scan.
  Entries &sorted = scratch.sorted;
  sorted.assign(entries.begin(), entries.end());
  std::sort(sorted.begin(), sorted.end(), [](const Entry &x, const Entry &y) { return x.v < y.v; });
  bool distinct = quick;
  for (size_t i = 0; i < sorted.size() && distinct; ++i)
    distinct = !std::isnan(sorted[i].v) && (i == 0 || sorted[i - 1].v < sorted[i].v);
  if (distinct) {
    for (size_t i = 0; i + 1 < sorted.size(); ++i) take(sorted[i]);
    if (!sorted.empty()) values.push_back(sorted.back().v);
    return values;
  }
  Entries list = entries;
  while (list.size() > 1) {
    size_t smallest = 0;
    bool cancelled = false;
    for (size_t i = 1; i < list.size();) {
      if (list[i].v < list[smallest].v) {
        smallest = i++;
      } else if (list[i].v == list[smallest].v) {
        const Entry &a = list[i], &b = list[smallest];
        if (a.direction != 0 && b.direction != 0 && a.direction != b.direction) {
          list.erase(list.begin() + KtInt32(i));
          list.erase(list.begin() + KtInt32(smallest));
          cancelled = true;
          break;
        }
        list.erase(list.begin() + KtInt32(i));
      } else {
        ++i;
      }
    }
    if (cancelled) continue;
    const Entry e = list[smallest];
    list.erase(list.begin() + KtInt32(smallest));
    take(e);
  }
  if (!list.empty()) values.push_back(list.front().v);  // without the rules, deciding nothing
  return values;
}

// Whether the lowest crossing of the polyline with the line u = m (the
// first in list order among equals) leaves the region above it: 1 or 0;
// -1 without a crossing.
int lowest_crossing(const std::vector<Vertex> &poly, KtDouble m) {
  Entries entries;
  walk(poly, m, true, entries);
  std::reverse(entries.begin(), entries.end());
  if (entries.empty()) return -1;
  const Entry *low = &entries[0];
  for (const Entry &e : entries)
    if (e.v < low->v) low = &e;
  return low->direction != -1 ? 1 : 0;
}

// The state of the first interval from a reference loop, for a line that
// meets no loop: 1 inside, 0 outside.
int reference_state(KtPrim p, std::vector<Loop> &loops, const KtDouble point[2], const KtDouble box[4], bool keep) {
  Loop *r = nullptr;
  for (Loop &l : loops)
    if (l.record->u_min < point[0] && (!r || l.record->u_max > r->record->u_max)) r = &l;
  const bool right = !r;
  if (right)
    for (Loop &l : loops)
      if (!r || l.record->u_min < r->record->u_min) r = &l;
  if (!r) return 1;
  const std::vector<Vertex> &poly = polyline_of(p, *r, keep);
  if (poly.empty()) return 1;
  const KtCurveSegRecord &rec = *r->record;
  if (rec.u_min == rec.u_max) {
    if (poly.size() < 2) return 1;
    const bool above = poly[0].v > poly[1].v;
    return (right ? above : !above) ? 1 : 0;
  }
  const KtDouble m = rec.u_min + (rec.u_max - rec.u_min) * 0.5;
  const int low = r->index ? r->index->reference : lowest_crossing(poly, m);
  if (low < 0) return 1;
  int inside = low;
  const Vertex &a = poly.front(), &b = poly.back();
  const bool open = a.u != b.u || a.v != b.v;
  if (open && rec.v_min <= box[2]) {
    const KtDouble c = rec.v_min;
    const bool a_low = a.v == c, b_low = b.v == c;
    bool invert;
    if (right) {
      invert = rec.v_max >= box[3] || rec.u_max >= box[1] ? (a_low && a.u < m) || (b_low && b.u < m) : a_low && b_low;
    } else {
      invert = rec.v_max < box[3] && rec.u_min > box[0] ? a_low && b_low : (a_low && a.u > m) || (b_low && b.u > m);
    }
    if (invert) inside = 1 - inside;
  }
  return inside;
}

KtNat32 point_in_loops(KtPrim p, KtFaceLoop *start, const KtDouble point[2], bool keep) {
  const KtDouble *box = kv_sf_prim_value<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  if (!box) return 1;
  thread_local Scratch scratch;
  std::vector<Loop> &loops = scratch.loops;
  loops.clear();
  long n = 0;
  for (KtFaceLoop *l = start; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    KtData cell{};
    KtCurveSegRecord *r = nullptr;
    if (KiFaceLoopGetSurfProperty(p, l, KI_SPROP_FACE_LOOP_CURVE_SEGS, &cell) == KI_STATUS_OK && cell.value.ptr)
      r = *static_cast<KtCurveSegRecord **>(cell.value.ptr);
    if (r) loops.push_back({l, r});
    if (l->next == start) break;
  }
  Entries &entries = scratch.entries;
  entries.assign({Entry{box[2], 0, 0}, Entry{box[3], 0, 0}});  // v max nearer the head
  for (Loop &l : loops) {
    if (!(l.record->u_min <= point[0] && point[0] <= l.record->u_max)) continue;
    const std::vector<Vertex> &poly = polyline_of(p, l, keep);
    if (!l.index || !l.index->binned || !binned_walk(*l.index, point[0], entries)) walk(poly, point[0], false, entries);
  }
  std::reverse(entries.begin(), entries.end());
  const bool crossed = entries.size() > 2;
  int first_inside = -1;
  const std::vector<KtDouble> &values = merge(entries, scratch, &first_inside, keep);
  if (values.size() < 2) return 1;
  bool inside = crossed ? first_inside != 0 : reference_state(p, loops, point, box, keep) == 1;
  for (size_t i = 1; i < values.size(); ++i, inside = !inside)
    if (inside && values[i - 1] < point[1] && point[1] < values[i]) return 0;
  return 1;
}

KtNat32 in_loops(KtPrim p, KtTopologyEntity *loop_or_face, const KtDouble point[2], bool keep) noexcept {
  if (!p || !loop_or_face || !point) return 1;
  KtFaceLoop *start = kv_sf_type(loop_or_face) == KI_ENTITY_PRIM_FACE
                          ? reinterpret_cast<KtPrimFace *>(loop_or_face)->loops
                          : kv_sf_type(loop_or_face) == KI_ENTITY_PRIM_FACE_LOOP
                                ? reinterpret_cast<KtFaceLoop *>(loop_or_face)
                                : nullptr;
  if (!start) return 1;
  try {
    return point_in_loops(p, start, point, keep);
  } catch (...) {
    return 1;  // out of memory: no answer is "outside"
  }
}

}  // namespace

KtNat32 KvPointInFaceLoops(KtPrim p, KtTopologyEntity *loop_or_face, const KtDouble point[2]) noexcept {
  return in_loops(p, loop_or_face, point, true);
}

KtNat32 kv_sf_point_in_loops_walked(KtPrim p, KtTopologyEntity *loop_or_face, const KtDouble point[2]) noexcept {
  return in_loops(p, loop_or_face, point, false);
}

void kv_sf_loop_index_drop(KtCurveSegRecord *record) noexcept {
  if (!record) return;
  KvSfLoopIndex *x = std::atomic_ref<KvSfLoopIndex *>(record->index).exchange(nullptr, std::memory_order_acq_rel);
  if (!x) return;
  if (KtSurfVars *v = kv_sf_vars(); v && v->loop_indexes) {
    std::lock_guard<std::mutex> hold(v->loop_indexes->lock);
    unlink(*v->loop_indexes, x);
  }
  delete x;
}

KtStatus kv_sf_loop_indexes_begin() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (v && !v->loop_indexes) v->loop_indexes = new (std::nothrow) KvSfLoopIndexes{};
  return v && v->loop_indexes ? KI_STATUS_OK : KI_STATUS_NO_MEMORY;
}

void kv_sf_loop_indexes_end() noexcept {
  KtSurfVars *v = kv_sf_vars();
  if (!v || !v->loop_indexes) return;
  for (KvSfLoopIndex *x = v->loop_indexes->head, *next; x; x = next) {
    next = x->next;
    delete x;
  }
  delete v->loop_indexes;
  v->loop_indexes = nullptr;
}
