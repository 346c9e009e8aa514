/*
** Whether a parameter point lies inside the trimmed region of a face: the
** crossings of the loops' polylines (properties 259 and 514) with the
** vertical line through the point, sorted along v, with the box's edges
** as the outermost entries. Coordinates are compared exactly, so a vertex
** on the line is a case of its own. The region lies to the right of a
** loop's direction (a clockwise loop bounds it from outside).
**
** Everything is per call: the crossings and the polyline of a loop live
** on the call's stack and heap, so workers may ask at once about faces
** whose polylines are built.
*/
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

// The entry list in list order (head first); new entries go to the head.
using Entries = std::vector<Entry>;

// A loop's polyline is copied out only when the line or the reference
// rule needs it: most loops of a face lie off a given line.
struct Loop {
  KtFaceLoop *loop;
  KtCurveSegRecord *record;
  std::vector<Vertex> polyline;
  bool built = false;
};

// The loop's polyline: each face edge's segments, first face edge to last.
const std::vector<Vertex> &polyline_of(KtPrim p, Loop &loop) {
  std::vector<Vertex> &out = loop.polyline;
  if (loop.built) return out;
  loop.built = true;
  KtFaceLoop *l = loop.loop;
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
  return out;
}

KtInt32 side(const Vertex &x, KtDouble line) noexcept { return x.u < line ? -1 : 1; }

// The walk of one loop against the line u = line; any_edge: a vertex on the
// line starts a crossing whatever face edge its successor is on.
void walk(const std::vector<Vertex> &poly, KtDouble line, bool any_edge, Entries &entries) {
  auto add = [&](KtDouble v, KtInt32 direction, KtNat32 on_line) {
    entries.insert(entries.begin(), Entry{v, direction, on_line});
  };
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

// Takes the entries out in ascending v with the pairing rules; the values
// and the state of the first interval (-1: none decided).
std::vector<KtDouble> merge(Entries list, int *first_inside) {
  std::vector<KtDouble> values;
  *first_inside = -1;
  bool armed = false;
  KtInt32 last_direction = 0;
  size_t position = 0;
  auto decide = [&](const Entry &e) {
    if (*first_inside == -1 && e.direction != 0)
      *first_inside = (e.direction == -1) == (position % 2 == 1) ? 1 : 0;
  };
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
    if (armed) {
      armed = false;
      if (e.direction == last_direction) continue;  // the pair's second half
    } else if (e.on_line) {
      armed = true;
    }
    values.push_back(e.v);
    ++position;
    last_direction = e.direction;
    decide(e);
  }
  if (!list.empty()) values.push_back(list.front().v);  // without the rules, deciding nothing
  return values;
}

// The state of the first interval from a reference loop, for a line that
// meets no loop: 1 inside, 0 outside.
int reference_state(KtPrim p, std::vector<Loop> &loops, const KtDouble point[2], const KtDouble box[4]) {
  Loop *r = nullptr;
  for (Loop &l : loops)
    if (l.record->u_min < point[0] && (!r || l.record->u_max > r->record->u_max)) r = &l;
  const bool right = !r;
  if (right)
    for (Loop &l : loops)
      if (!r || l.record->u_min < r->record->u_min) r = &l;
  if (!r) return 1;
  const std::vector<Vertex> &poly = polyline_of(p, *r);
  if (poly.empty()) return 1;
  const KtCurveSegRecord &rec = *r->record;
  if (rec.u_min == rec.u_max) {
    if (poly.size() < 2) return 1;
    const bool above = poly[0].v > poly[1].v;
    return (right ? above : !above) ? 1 : 0;
  }
  const KtDouble m = rec.u_min + (rec.u_max - rec.u_min) * 0.5;
  Entries entries;
  walk(poly, m, true, entries);
  if (entries.empty()) return 1;
  const Entry *low = &entries[0];
  for (const Entry &e : entries)
    if (e.v < low->v) low = &e;
  int inside = low->direction != -1 ? 1 : 0;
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

KtNat32 point_in_loops(KtPrim p, KtFaceLoop *start, const KtDouble point[2]) {
  const KtDouble *box = kv_sf_prim_value<KtDouble>(p, KI_PROP_PRIM_SURF_UV_BOUND);
  if (!box) return 1;
  std::vector<Loop> loops;
  long n = 0;
  for (KtFaceLoop *l = start; l && n < kKvSfMaxWalk; l = l->next, ++n) {
    KtData cell{};
    KtCurveSegRecord *r = nullptr;
    if (KiFaceLoopGetSurfProperty(p, l, KI_SPROP_FACE_LOOP_CURVE_SEGS, &cell) == KI_STATUS_OK && cell.value.ptr)
      r = *static_cast<KtCurveSegRecord **>(cell.value.ptr);
    if (r) loops.push_back({l, r, {}});
    if (l->next == start) break;
  }
  Entries entries = {Entry{box[3], 0, 0}, Entry{box[2], 0, 0}};  // v max nearer the head
  for (Loop &l : loops)
    if (l.record->u_min <= point[0] && point[0] <= l.record->u_max) walk(polyline_of(p, l), point[0], false, entries);
  const bool crossed = entries.size() > 2;
  int first_inside = -1;
  const std::vector<KtDouble> values = merge(entries, &first_inside);
  if (values.size() < 2) return 1;
  bool inside = crossed ? first_inside != 0 : reference_state(p, loops, point, box) == 1;
  for (size_t i = 1; i < values.size(); ++i, inside = !inside)
    if (inside && values[i - 1] < point[1] && point[1] < values[i]) return 0;
  return 1;
}

}  // namespace

KtNat32 KvPointInFaceLoops(KtPrim p, KtTopologyEntity *loop_or_face, const KtDouble point[2]) noexcept {
  if (!p || !loop_or_face || !point) return 1;
  KtFaceLoop *start = kv_sf_type(loop_or_face) == KI_ENTITY_PRIM_FACE
                          ? reinterpret_cast<KtPrimFace *>(loop_or_face)->loops
                          : kv_sf_type(loop_or_face) == KI_ENTITY_PRIM_FACE_LOOP
                                ? reinterpret_cast<KtFaceLoop *>(loop_or_face)
                                : nullptr;
  if (!start) return 1;
  try {
    return point_in_loops(p, start, point);
  } catch (...) {
    return 1;  // out of memory: no answer is "outside"
  }
}
