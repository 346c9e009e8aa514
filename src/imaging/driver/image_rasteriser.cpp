/*
** The in-memory image driver's two-dimensional primitives: filled convex
** polygons, polylines, circles and ellipses (outlined or filled) and
** elliptical arcs, drawn straight into the bound image in the drawing
** colour. Integer arithmetic on pixel coordinates throughout, except the
** two end points of an arc and a polygon with a corner far outside the
** image (past 2^24), which is clipped to the image in double first.
**
** Coordinates are the image's own (no binding origin, no tracking). A
** point is written only inside the image rectangle; a span is clipped to
** it and written up to its exclusive right bound. The rectangle lies
** inside the pixel array (the readiness check), so nothing is written
** past the pixels; only 8-, 24- and 32-bit images are written. Called on
** the thread that drives the binding; no locks.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/driver/driver_private.h"
#include "ki/memory.h"

namespace {

// The bound image and the bytes one pixel of the drawing colour takes.
struct Canvas {
  KtImage *im;
  KtNat8 bytes[4];
  KtNat32 n;  // 0: a depth this rasteriser does not write
};

void plot(const Canvas &cv, int64_t x, int64_t y) {
  const KtImage *im = cv.im;
  if (!cv.n || x < im->XMin || x > im->XMax || y < im->YMin || y > im->YMax) return;
  std::memcpy(static_cast<KtNat8 *>(im->Data) + size_t(y) * im->RowOffset + size_t(x) * cv.n, cv.bytes, cv.n);
}

// A span [left, right) on a row, clipped to the image rectangle.
bool clip_span(const KtImage *im, int64_t *left, int64_t *right, int64_t row) {
  if (*left > *right || *left > im->XMax || *right < im->XMin || row < im->YMin || row > im->YMax) return false;
  *left = std::max<int64_t>(*left, im->XMin);
  *right = std::min<int64_t>(*right, im->XMax);
  return true;
}

void span(const Canvas &cv, int64_t left, int64_t right, int64_t row) {
  if (!cv.n || !clip_span(cv.im, &left, &right, row)) return;
  KtNat8 *p = static_cast<KtNat8 *>(cv.im->Data) + size_t(row) * cv.im->RowOffset + size_t(left) * cv.n;
  for (int64_t x = left; x < right; ++x, p += cv.n) std::memcpy(p, cv.bytes, cv.n);
}

// ---- polygons ----

// Records one x per row for rows y0 .. y1 - 1 (the first skipped when
// asked) into side (0 left, 1 right) of successive spans from *cursor.
KtStatus scan_edge(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int side, bool skip_first, int64_t (*spans)[2],
                   int64_t count, int64_t *cursor) {
  const int64_t d = y1 - y0;
  if (d <= 0) return KI_STATUS_FAIL;
  const int64_t dx = x1 - x0, s = dx > 0 ? 1 : -1, a = dx < 0 ? -dx : dx;
  int64_t x = x0, error = dx < 0 ? 1 - d : 0;
  const int64_t q = a > d ? (a / d) * s : 0, r = a > d ? a % d : a;
  for (int64_t row = 0; row < d; ++row) {
    if (!(skip_first && row == 0) && *cursor < count) spans[(*cursor)++][side] = x;
    if (a == 0) continue;
    if (a == d) {
      x += s;
      continue;
    }
    x += q;
    error += r;
    if (error > 0) x += s, error -= d;
  }
  return KI_STATUS_OK;
}

// Coordinates up to this size scan as they are: differences fit 25 bits,
// so the products of two fit 64 with room to spare.
constexpr int64_t kPlainReach = int64_t{1} << 24;

KtStatus scan_polygon(const Canvas &cv, const KtInt32 *v, KtNat32 n);

// A convex polygon clipped in double to the image rectangle grown by one
// pixel (Sutherland-Hodgman, one side at a time), its corners rounded back
// to pixels: the scan then runs on small numbers. Empty: nothing to draw.
KtStatus clipped_polygon(const Canvas &cv, const KtInt32 *v, KtNat32 n) {
  const KtImage *im = cv.im;
  const double lo[2] = {double(im->XMin) - 1, double(im->YMin) - 1}, hi[2] = {double(im->XMax) + 1, double(im->YMax) + 1};
  std::vector<double> at, next;
  try {
    at.reserve(2 * (size_t{n} + 4));
    for (KtNat32 i = 0; i < 2 * n; ++i) at.push_back(v[i]);
    for (int side = 0; side < 4 && !at.empty(); ++side) {
      const int axis = side % 2;
      const double edge = side < 2 ? lo[axis] : hi[axis];
      auto inside = [&](size_t k) { return side < 2 ? at[2 * k + axis] >= edge : at[2 * k + axis] <= edge; };
      next.clear();
      const size_t m = at.size() / 2;
      for (size_t k = 0; k < m; ++k) {
        const size_t j = (k + 1) % m;
        const bool in_k = inside(k), in_j = inside(j);
        if (in_k) next.push_back(at[2 * k]), next.push_back(at[2 * k + 1]);
        if (in_k != in_j) {
          const double t = (edge - at[2 * k + axis]) / (at[2 * j + axis] - at[2 * k + axis]);
          double cut[2];
          cut[axis] = edge;
          cut[1 - axis] = at[2 * k + 1 - axis] + t * (at[2 * j + 1 - axis] - at[2 * k + 1 - axis]);
          next.push_back(cut[0]), next.push_back(cut[1]);
        }
      }
      at.swap(next);
    }
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  std::vector<KtInt32> corners;
  try {
    for (size_t k = 0; k < at.size(); ++k) corners.push_back(KtInt32(std::lround(at[k])));
  } catch (...) {
    return KI_STATUS_NO_MEMORY;
  }
  const KtNat32 m = KtNat32(corners.size() / 2);
  if (m < 3) return KI_STATUS_OK;
  const KtStatus s = scan_polygon(cv, corners.data(), m);
  return s == KI_STATUS_NO_MEMORY ? s : KI_STATUS_OK;  // a sliver left by the rounding draws nothing
}

KtStatus polygon(const Canvas &cv, const KtInt32 *v, KtNat32 n) {
  for (KtNat32 c = 0; c < n; ++c) {  // convex and clockwise on the screen, as 32-bit words
    const KtNat32 p = (c + n - 1) % n, nx = (c + 1) % n;
    auto d = [&](KtNat32 a, KtNat32 b) { return KtNat32(v[a]) - KtNat32(v[b]); };  // wraps, as the words do
    const KtNat32 cross = d(2 * c, 2 * p) * d(2 * nx + 1, 2 * c + 1) - d(2 * c + 1, 2 * p + 1) * d(2 * nx, 2 * c);
    if (static_cast<KtInt32>(cross) < 0) return KI_STATUS_FAIL;
  }
  for (KtNat32 i = 0; i < 2 * n; ++i)
    if (v[i] > kPlainReach || v[i] < -kPlainReach) return clipped_polygon(cv, v, n);
  return scan_polygon(cv, v, n);
}

KtStatus scan_polygon(const Canvas &cv, const KtInt32 *v, KtNat32 n) {
  auto X = [&](KtNat32 i) { return int64_t{v[2 * i]}; };
  auto Y = [&](KtNat32 i) { return int64_t{v[2 * i + 1]}; };
  auto next = [&](KtNat32 i) { return (i + 1) % n; };
  auto prev = [&](KtNat32 i) { return (i + n - 1) % n; };
  KtNat32 top = 0, bottom = 0;
  for (KtNat32 i = 1; i < n; ++i) {
    if (Y(i) < Y(top)) top = i;
    if (Y(i) > Y(bottom)) bottom = i;
  }
  if (Y(top) == Y(bottom)) return KI_STATUS_FAIL;
  KtNat32 s = top, e = top;
  while (Y(prev(s)) == Y(top) && prev(s) != e) s = prev(s);
  while (Y(next(e)) == Y(top) && next(e) != s) e = next(e);
  const bool flat = X(s) != X(e);
  // Each chain: its start and its direction (+1 forwards, -1 backwards).
  KtNat32 start[2];
  int step[2];
  if (flat) {
    const bool s_left = X(s) < X(e);
    start[0] = s_left ? s : e, step[0] = s_left ? -1 : 1;
    start[1] = s_left ? e : s, step[1] = s_left ? 1 : -1;
  } else {
    const KtNat32 p = prev(s), nx = next(e);
    const bool forwards_left = (Y(p) - Y(s)) * (X(nx) - X(s)) - (X(p) - X(s)) * (Y(nx) - Y(s)) < 0;
    start[0] = forwards_left ? e : s, step[0] = forwards_left ? 1 : -1;
    start[1] = forwards_left ? s : e, step[1] = forwards_left ? -1 : 1;
  }
  const int64_t rows = Y(bottom) - Y(top) - 1 + (flat ? 1 : 0);
  if (rows <= 0) return KI_STATUS_FAIL;
  auto *spans = static_cast<int64_t(*)[2]>(KiAllocate(size_t(rows) * sizeof(int64_t[2])));
  if (!spans) return KI_STATUS_NO_MEMORY;
  for (int side = 0; side < 2; ++side) {
    int64_t cursor = 0;
    bool first = true;
    for (KtNat32 at = start[side]; at != bottom;) {
      const KtNat32 to = step[side] > 0 ? next(at) : prev(at);
      scan_edge(X(at), Y(at), X(to), Y(to), side, first && !flat, spans, rows, &cursor);
      first = false;
      at = to;
    }
    for (; cursor < rows; ++cursor) spans[cursor][side] = side ? INT64_MIN : INT64_MAX;  // never visible
  }
  const int64_t first_row = Y(top) + 1 - (flat ? 1 : 0);
  for (int64_t k = 0; k < rows; ++k) span(cv, spans[k][0], spans[k][1], first_row + k);
  KiDeallocate(spans);
  return KI_STATUS_OK;
}

KtStatus lines(const Canvas &cv, KtDriver self, KtNat32 kind, KtNat32 count, const void *data) {
  if (kind & KI_DRIVER_PRIMITIVE_WORLD_POINTS) return KI_STATUS_DRIVER_NOT_DONE;
  if (count < 2) return KI_STATUS_UNKNOWN_ID;
  auto *v = static_cast<KtInt32 *>(KiAllocate(size_t{count} * 2 * sizeof(KtInt32)));
  if (!v) return KI_STATUS_NO_MEMORY;
  KtStatus status = kv_id_primitive_points(kind, count, data, v);
  if (status == KI_STATUS_OK) {
    if ((kind & KI_DRIVER_PRIMITIVE_SHAPE) == KI_DRIVER_PRIMITIVE_POLYLINE) {
      for (KtNat32 i = 1; i < count; ++i) status |= self->line2(v + 2 * (i - 1), v + 2 * i);
    } else {
      status = polygon(cv, v, count);
    }
  }
  KiDeallocate(v);
  return status;
}

// ---- circles and ellipses ----

// Past this radius the midpoint walk, r / sqrt(2) steps, would mostly run
// outside the image: a circle that large is drawn from the image's side.
constexpr int64_t kWalkedRadius = int64_t(1) << 14;

// The integer nearest the circle's height at x (r^2 - x^2 is exact in long double).
int64_t height_at(int64_t r, int64_t x) {
  const long double h2 = static_cast<long double>(r) * r - static_cast<long double>(x) * x;
  return h2 <= 0 ? 0 : std::llround(std::sqrt(h2));
}

// A large circle by the pixels it can touch: filled, a span on each row of
// the image it crosses; outlined, the eighth-circle steps whose x puts one
// of the eight reflections in the image's columns or rows.
void large_circle(const Canvas &cv, int64_t cx, int64_t cy, int64_t r, bool filled) {
  const KtImage *im = cv.im;
  if (filled) {
    // A row reaches as far as the steps whose nearest height is that row.
    for (int64_t row = std::max<int64_t>(im->YMin, cy - r); row <= std::min<int64_t>(im->YMax, cy + r); ++row) {
      const long double dy = std::fabs(static_cast<long double>(row - cy)) - 0.5L;
      const long double h2 = static_cast<long double>(r) * r - (dy > 0 ? dy * dy : 0);
      const int64_t h = h2 <= 0 ? 0 : static_cast<int64_t>(std::floor(std::sqrt(h2)));
      span(cv, cx - h, cx + h, row);
    }
    return;
  }
  plot(cv, cx, cy + r), plot(cv, cx, cy - r), plot(cv, cx + r, cy), plot(cv, cx - r, cy);
  // The steps x whose reflections can land inside: offsets from the centre
  // to the image's columns (either side) and to its rows.
  std::vector<std::pair<int64_t, int64_t>> runs;
  const int64_t sides[2][3] = {{im->XMin, im->XMax, cx}, {im->YMin, im->YMax, cy}};
  for (const auto &side : sides) {
    const int64_t lo = side[0], hi = side[1], c = side[2];
    runs.push_back({lo - c, hi - c});
    runs.push_back({c - hi, c - lo});
  }
  std::sort(runs.begin(), runs.end());
  int64_t next = 1;  // the first step not walked yet
  for (const auto &[from, to] : runs) {
    for (int64_t x = std::max(from, next); x <= to; ++x) {
      const int64_t y = height_at(r, x);
      if (y < x) return;  // past the eighth
      for (int64_t sx : {1, -1})
        for (int64_t sy : {1, -1}) plot(cv, cx + sx * x, cy + sy * y), plot(cv, cx + sx * y, cy + sy * x);
    }
    next = std::max(next, to + 1);
  }
}

void circle(const Canvas &cv, int64_t cx, int64_t cy, int64_t r, bool filled) {
  if (r > kWalkedRadius) return large_circle(cv, cx, cy, r, filled);
  if (filled) {
    span(cv, cx - r, cx + r, cy);
  } else {
    plot(cv, cx, cy + r), plot(cv, cx, cy - r), plot(cv, cx + r, cy), plot(cv, cx - r, cy);
  }
  if (r <= 0) return;
  for (int64_t x = 1, y = r, d = 3 - 2 * r;; ++x) {
    if (d < 0) d += 4 * (x - 1) + 6;
    else d += 4 * (x - 1 - y) + 10, --y;
    if (filled) {
      span(cv, cx - x, cx + x, cy + y), span(cv, cx - x, cx + x, cy - y);
      span(cv, cx - y, cx + y, cy + x), span(cv, cx - y, cx + y, cy - x);
    } else {
      for (int64_t sx : {1, -1})
        for (int64_t sy : {1, -1}) plot(cv, cx + sx * x, cy + sy * y), plot(cv, cx + sx * y, cy + sy * x);
    }
    if (!(x < y)) break;
  }
}

// The outline's points as offsets from the centre, each of the four
// reflections handed to visit(dx, dy) (axis points once per side).
template <class Visit>
void trace_ellipse(int64_t a, int64_t b, Visit visit) {
  const int64_t a2 = a * a, b2 = b * b;
  visit(0, b), visit(0, -b);
  for (int64_t x = 0, y = b, d = a2 / 4 - a2 * b, u = 2 * a2 * b, v = 0;;) {
    ++x;
    d += v + b2;
    if (d >= 0) u -= 2 * a2, d -= u, --y;
    v += 2 * b2;
    if (u <= v) break;
    visit(x, y), visit(-x, y), visit(x, -y), visit(-x, -y);
  }
  visit(a, 0), visit(-a, 0);
  for (int64_t y = 0, x = a, d = b2 / 4 - b2 * a, u = 2 * b2 * a, v = 0;;) {
    ++y;
    d += v + a2;
    if (d >= 0) u -= 2 * b2, d -= u, --x;
    v += 2 * a2;
    if (u <= v) break;
    visit(x, y), visit(-x, y), visit(x, -y), visit(-x, -y);
  }
}

// The midpoint steps take 2 a^2 b and 2 b^2 a in 64 bits: radii up to
// 2^20 keep them below 2^62; larger ones are refused.
constexpr int64_t kEllipseRadiusLimit = int64_t(1) << 20;
bool ellipse_fits(int64_t a, int64_t b) {
  return a >= -kEllipseRadiusLimit && a <= kEllipseRadiusLimit && b >= -kEllipseRadiusLimit && b <= kEllipseRadiusLimit;
}

void filled_ellipse(const Canvas &cv, int64_t cx, int64_t cy, int64_t a, int64_t b) {
  const int64_t a2 = a * a, b2 = b * b;
  plot(cv, cx, cy + b), plot(cv, cx, cy - b);
  for (int64_t x = 0, y = b, d = a2 / 4 - a2 * b, u = 2 * a2 * b, v = 0;; ++x) {
    d += v + b2;
    if (d >= 0) {
      u -= 2 * a2;
      span(cv, cx - x, cx + x, cy + y), span(cv, cx - x, cx + x, cy - y);
      d -= u, --y;
    }
    v += 2 * b2;
    if (u <= v) break;
  }
  span(cv, cx - a, cx + a, cy);
  for (int64_t y = 0, x = a, d = b2 / 4 - b2 * a, u = 2 * b2 * a, v = 0;;) {
    ++y;
    d += v + a2;
    if (d >= 0) u -= 2 * b2, d -= u, --x;
    v += 2 * a2;
    span(cv, cx - x, cx + x, cy + y), span(cv, cx - x, cx + x, cy - y);
    if (u <= v) break;
  }
}

// ---- arcs ----

struct ArcEnd {
  int quadrant;     // 1 +x +y, 2 -x +y, 3 -x -y, 4 +x -y
  int64_t offset;   // |x| of the end point
};

ArcEnd arc_end(KtFloat degrees, KtFloat a) {
  ArcEnd end{1, 0};
  KtFloat alpha = std::fmod(degrees, 360.0f);
  if (alpha < 0) alpha += 360.0f;
  while (alpha >= 90.0f && end.quadrant < 4) alpha -= 90.0f, ++end.quadrant;
  if (end.quadrant == 2 || end.quadrant == 4) alpha = 90.0f - alpha;
  const KtFloat radians = alpha / 360.0f * 6.2831855f;
  end.offset = static_cast<int64_t>(std::cos(radians) * a + 0.5f);
  return end;
}

// Whether |x| lies past the start (true) or before the end (false) in
// the quadrant's own direction: |x| shrinks with the angle in quadrants
// 1 and 3 and grows in 2 and 4.
bool after_start(int q, int64_t x, int64_t start) { return q % 2 ? x <= start : x >= start; }
bool before_end(int q, int64_t x, int64_t end) { return q % 2 ? x >= end : x <= end; }

// An arc's centre and radii as pixels: finite and within the 32-bit range.
bool arc_fits(const KtFloat *p) {
  for (int i = 0; i < 4; ++i)
    if (!(std::fabs(p[i]) < 2147483520.0f)) return false;
  return std::isfinite(p[4]) && std::isfinite(p[5]);
}

void arc(const Canvas &cv, const KtFloat *p) {
  const int64_t cx = int64_t(p[0]), cy = int64_t(p[1]), a = int64_t(p[2]), b = int64_t(p[3]);
  const bool whole = p[4] == p[5] || (p[4] == 0.0f && p[5] == 360.0f);
  const ArcEnd s = arc_end(p[4], p[2]), e = arc_end(p[5], p[2]);
  bool passed[5] = {};
  if (!whole && s.quadrant != e.quadrant)
    for (int q = s.quadrant % 4 + 1; q != e.quadrant; q = q % 4 + 1) passed[q] = true;
  const bool wrapped = s.quadrant == e.quadrant && p[5] < p[4];  // more than three quarters
  if (wrapped)
    for (int q = 1; q <= 4; ++q) passed[q] = q != s.quadrant;
  auto allowed = [&](int q, int64_t x) {
    if (whole || passed[q]) return true;
    const bool in_start = q == s.quadrant, in_end = q == e.quadrant;
    if (in_start && in_end) return wrapped ? after_start(q, x, s.offset) || before_end(q, x, e.offset)
                                           : after_start(q, x, s.offset) && before_end(q, x, e.offset);
    if (in_start) return after_start(q, x, s.offset);
    if (in_end) return before_end(q, x, e.offset);
    return false;
  };
  trace_ellipse(a, b, [&](int64_t dx, int64_t dy) {
    // A point on an axis belongs to both quadrants beside it.
    const int64_t x = dx < 0 ? -dx : dx;
    bool draw = false;
    for (int q = 1; q <= 4 && !draw; ++q) {
      const bool xs = q == 1 || q == 4 ? dx >= 0 : dx <= 0, ys = q <= 2 ? dy >= 0 : dy <= 0;
      draw = xs && ys && allowed(q, x);
    }
    if (draw) plot(cv, cx + dx, cy + dy);
  });
}

}  // namespace

KtStatus kv_id_image_primitive(KtNat32 kind, KtNat32 count, const void *data) noexcept {
  KvIdContext *c = kv_id_vars();
  KtImageDriverState *b = c ? c->binding : nullptr;
  if (!b) return KI_STATUS_FAIL;
  KtImage *im = b->image;
  if (im && !im->Data && im->CompressedData) KiImageDataDecode(im);
  const KtNat32 shape = kind & KI_DRIVER_PRIMITIVE_SHAPE;
  switch (shape) {
    case KI_DRIVER_PRIMITIVE_POLYGON: case KI_DRIVER_PRIMITIVE_POLYGON | KI_DRIVER_PRIMITIVE_POLYLINE:
    case KI_DRIVER_PRIMITIVE_POLYLINE: case KI_DRIVER_PRIMITIVE_CIRCLE: case KI_DRIVER_PRIMITIVE_FILLED_CIRCLE:
    case KI_DRIVER_PRIMITIVE_ELLIPSE: case KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE: case KI_DRIVER_PRIMITIVE_ARC: break;
    default: return KI_STATUS_DRIVER_NO_ANSWER;
  }
  if (!kv_id_image_ready(b)) return KI_STATUS_FAIL;
  Canvas cv{im, {b->colour[0], b->colour[1], b->colour[2], b->colour[3]}, 0};
  cv.n = im->Depth == 8 ? 1 : im->Depth == 24 ? 3 : im->Depth == 32 ? 4 : 0;
  if (shape == KI_DRIVER_PRIMITIVE_POLYLINE || (shape & ~KI_DRIVER_PRIMITIVE_POLYLINE) == KI_DRIVER_PRIMITIVE_POLYGON)
    return lines(cv, kv_id_top(c), kind, count, data);
  auto record = static_cast<const KtImagePrimitiveData *>(data);
  const void *params = record && record->image_vertices ? record->image_vertices[0] : nullptr;
  if (!params) return KI_STATUS_BAD_ARGUMENT;
  const auto *w = static_cast<const KtInt32 *>(params);
  switch (shape) {
    case KI_DRIVER_PRIMITIVE_CIRCLE: circle(cv, w[0], w[1], w[2], false); break;
    case KI_DRIVER_PRIMITIVE_FILLED_CIRCLE: circle(cv, w[0], w[1], w[2], true); break;
    case KI_DRIVER_PRIMITIVE_ELLIPSE:
      if (!ellipse_fits(w[2], w[3])) return KI_STATUS_BAD_ARGUMENT;
      trace_ellipse(w[2], w[3], [&](int64_t dx, int64_t dy) { plot(cv, w[0] + dx, w[1] + dy); });
      break;
    case KI_DRIVER_PRIMITIVE_FILLED_ELLIPSE:
      if (!ellipse_fits(w[2], w[3])) return KI_STATUS_BAD_ARGUMENT;
      filled_ellipse(cv, w[0], w[1], w[2], w[3]);
      break;
    default:
      if (!arc_fits(static_cast<const KtFloat *>(params))) return KI_STATUS_BAD_ARGUMENT;
      arc(cv, static_cast<const KtFloat *>(params));
      break;
  }
  return KI_STATUS_OK;
}
