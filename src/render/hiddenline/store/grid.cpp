/*
** The vector bucket grid: screen space cut into at most 500 × 500 buckets
** (501 × 501 cells), each stored vector entered at the head of the start
** list of its start point's bucket and of the end list of its end point's
** bucket, and the Bresenham band walks that searches along a line take.
** A vector is in both of its lists or in neither: a bucket that cannot be
** made refuses the vector before either list changes, so a later removal
** never unlinks a vector from a list it is not in. Index conversion
** clamps before converting (a float out of int range is undefined).
*/
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

#include "ki/memory.h"
#include "ki/transform.h"
#include "ki/view.h"
#include "render/hiddenline/store/hl_store.h"

namespace {

constexpr KtInt32 kMaxBuckets = 500;
constexpr size_t kKeptCells = size_t(kMaxBuckets + 1) * (kMaxBuckets + 1);

KtHLVars &vars() noexcept { return *kv_hl_vars(); }
KtHLGrid &grid() noexcept { return kv_hl_vars()->grid; }

KtInt32 index(KtDouble x, KtDouble min, KtDouble extent, KtDouble per_unit, KtInt32 n, bool clamp) noexcept {
  if (clamp) {
    x -= min;
    if (x < 0) return 0;
    if (x > extent) return n;
  }
  const double i = x * per_unit;
  return !(i > 0) ? 0 : i >= n ? n : KtInt32(i);  // NaN too goes to 0
}

KtHLBucket *&cell(KtInt32 c, KtInt32 r) noexcept {
  KtHLGrid &g = grid();
  assert(c >= 0 && c <= g.nx && r >= 0 && r <= g.ny);
  return g.cells[size_t(c) + size_t(r) * size_t(g.nx + 1)];
}

// A bucket for cell (c, r), made when missing; null when it cannot be.
KtHLBucket *bucket_at(KtInt32 c, KtInt32 r) noexcept {
  KtHLBucket *&b = cell(c, r);
  if (b) return b;
  KtHLGrid &g = grid();
  auto *n = static_cast<KtHLBucket *>(hl_take(g.buckets, sizeof(KtHLBucket)));
  if (!n) return nullptr;
  n->list[0] = n->list[1] = nullptr;
  b = n;
  if (c < g.first_column) g.first_column = c;
  if (c > g.last_column) g.last_column = c;
  if (r < g.first_row) g.first_row = r;
  if (r > g.last_row) g.last_row = r;
  return b;
}

void drop_if_empty(KtInt32 c, KtInt32 r) noexcept {
  KtHLBucket *&b = cell(c, r);
  if (b && !b->list[0] && !b->list[1]) {
    KiFreeListDeallocate(grid().buckets, b);
    b = nullptr;
  }
}

const KtFloat *point(const KtHLVector *v, int end) noexcept { return end ? v->end : v->start; }

}  // namespace

KtInt32 hl_initialise_counts(KtInt32 count, KtInt32 *array) noexcept {
  std::memset(array, 0, sizeof(KtInt32) * size_t(count));
  return count;
}

KtInt32 hl_bucket_x_idx(KtDouble x) noexcept {
  const KtHLGrid &g = grid();
  return index(x, g.x_min, g.x_extent, g.per_unit_x, g.nx, g.clamp);
}

KtInt32 hl_bucket_y_idx(KtDouble y) noexcept {
  const KtHLGrid &g = grid();
  return index(y, g.y_min, g.y_extent, g.per_unit_y, g.ny, g.clamp);
}

KtInt32 hl_bucket_x_from_y(KtInt32 row, KtInt32 y_major, KtDouble slope, KtDouble intercept) noexcept {
  const KtHLGrid &g = grid();
  double y = g.per_unit_y < 1e-6 ? 0 : row / g.per_unit_y;
  if (g.clamp && g.per_unit_y >= 1e-6) y += g.y_min;
  const double x = y_major ? slope * y + intercept : std::fabs(slope) > 1e-6 ? (y - intercept) / slope : 0;
  return hl_bucket_x_idx(x);
}

KtInt32 hl_bucket_y_from_x(KtInt32 column, KtInt32 y_major, KtDouble slope, KtDouble intercept) noexcept {
  const KtHLGrid &g = grid();
  double x = g.per_unit_x < 1e-6 ? 0 : column / g.per_unit_x;
  if (g.clamp && g.per_unit_x >= 1e-6) x += g.x_min;
  const double y = !y_major ? slope * x + intercept : std::fabs(slope) > 1e-6 ? (x - intercept) / slope : 0;
  return hl_bucket_y_idx(y);
}

KtStatus hl_clean_buckets(bool release_all) noexcept {
  KtHLGrid &g = grid();
  KtHLVars &v = vars();
  if (g.cells) kv_hl_empty_chains();
  const bool keep = v.full_grid && g.cells_kept && !release_all;
  if (!keep && g.cells) KiDeallocate(g.cells), g.cells = nullptr, g.cells_kept = 0;
  KiDeallocate(g.column_counts), g.column_counts = nullptr;
  KiDeallocate(g.row_counts), g.row_counts = nullptr;
  KtStatus status = 0;
  for (KtFreeList *l : {&g.equations, &g.checks, &g.buckets})
    if (*l) status = KiFreeListDestroy(*l), *l = nullptr;
  g.initialised = KI_FALSE;
  return status;
}

KtStatus kv_hl_init_buckets() noexcept {
  KtHLGrid &g = grid();
  KtHLVars &v = vars();
  if (g.initialised) return 2;
  g.clamp = KI_TRUE;
  KtNat32 rect[4] = {0, 0, 0, 0}, w = 0, h = 0;
  KtDouble aspect = 1;
  KiViewGetSubImage(nullptr, rect);
  KiViewGetResolution(nullptr, &w, &h, &aspect);
  KtInt32 nx = KtInt32(rect[1]) - KtInt32(rect[0]) + 1, ny = KtInt32(rect[3]) - KtInt32(rect[2]) + 1;
  if (nx < 1) nx = 1;
  if (ny < 1) ny = 1;
  if (KtNat32(nx) == w && KtNat32(ny) == h) {
    g.clamp = KI_FALSE;
    g.x_min = 0, g.x_max = 1, g.y_min = 0, g.y_max = 1;
  } else if (w && h) {
    g.x_min = double(rect[0]) / w, g.x_max = double(rect[1] + 1) / w;
    g.y_min = double(rect[2]) / h, g.y_max = double(rect[3] + 1) / h;
  } else {
    g.x_min = g.x_max = g.y_min = g.y_max = 0;
  }
  if (!v.world_store) {
    g.x_extent = g.x_max - g.x_min, g.y_extent = g.y_max - g.y_min;
    g.pixel_x = KtFloat(w), g.pixel_y = KtFloat(h);
  } else {
    g.clamp = KI_TRUE;
    const KtHPoint a = {KtFloat(g.x_min), KtFloat(g.y_min), 0, 1}, b = {KtFloat(g.x_max), KtFloat(g.y_max), 0, 1};
    KtPoint wa = {0, 0, 0}, wb = {0, 0, 0};
    KiViewProjectScreenToWorld(a, wa);
    KiViewProjectScreenToWorld(b, wb);
    g.x_min = std::fmin(wa[0], wb[0]), g.x_max = std::fmax(wa[0], wb[0]);
    g.y_min = std::fmin(wa[1], wb[1]), g.y_max = std::fmax(wa[1], wb[1]);
    g.x_extent = g.x_max - g.x_min, g.y_extent = g.y_max - g.y_min;
    g.pixel_x = g.x_extent > 0 ? KtFloat(w / g.x_extent) : 0;
    g.pixel_y = g.y_extent > 0 ? KtFloat(h / g.y_extent) : 0;
  }
  g.nx = nx > kMaxBuckets ? kMaxBuckets : nx;
  g.ny = ny > kMaxBuckets ? kMaxBuckets : ny;
  g.radius = 1;
  if (w && h)
    for (KtInt32 t : {v.kind2_pixels, v.kind4_pixels}) {
      if (t < 0) t = 0;  // a negative tolerance widens nothing
      const KtInt32 rx = KtInt32(int64_t(t) * g.nx / w) + 1, ry = KtInt32(int64_t(t) * g.ny / h) + 1;
      if (rx > g.radius) g.radius = rx;
      if (ry > g.radius) g.radius = ry;
    }
  const size_t cells = size_t(g.nx + 1) * size_t(g.ny + 1);
  if (g.cells && !(v.full_grid && g.cells_kept)) KiDeallocate(g.cells), g.cells = nullptr, g.cells_kept = 0;
  if (!g.cells) {
    const bool keep = v.full_grid;
    g.cells = static_cast<KtHLBucket **>(KiAllocate(sizeof(KtHLBucket *) * (keep ? kKeptCells : cells)));
    g.cells_kept = keep && g.cells;
  }
  g.column_counts = static_cast<KtInt32 *>(KiAllocate(sizeof(KtInt32) * size_t(g.nx + 1)));
  g.row_counts = static_cast<KtInt32 *>(KiAllocate(sizeof(KtInt32) * size_t(g.ny + 1)));
  g.buckets = KiFreeListCreate(KI_FREE_LIST_VECTOR_BUCKETS, sizeof(KtHLBucket));
  g.equations = KiFreeListCreate(KI_FREE_LIST_VECTOR_LINE_EQUATIONS, sizeof(KtHLLineEquation));
  g.checks = KiFreeListCreate(KI_FREE_LIST_VECTOR_CHECK_NODES, sizeof(KtHLCheckNode));
  if (!g.cells || !g.column_counts || !g.row_counts || !g.buckets || !g.equations || !g.checks) {
    if (g.cells) std::memset(g.cells, 0, sizeof(KtHLBucket *) * cells);  // nothing to empty
    hl_clean_buckets(true);
    return KI_STATUS_NO_MEMORY;
  }
  g.per_unit_x = g.x_extent > 0 ? g.nx / g.x_extent : 0;
  g.per_unit_y = g.y_extent > 0 ? g.ny / g.y_extent : 0;
  std::memset(g.cells, 0, sizeof(KtHLBucket *) * cells);
  hl_initialise_counts(g.nx + 1, g.column_counts);
  hl_initialise_counts(g.ny + 1, g.row_counts);
  g.first_column = g.nx, g.last_column = 0, g.first_row = g.ny, g.last_row = 0;
  g.longest[0] = g.longest[1] = 0;
  g.listed = 0;
  g.initialised = KI_TRUE;
  return 0;
}

KtStatus kv_hl_term_buckets() noexcept {
  if (!grid().initialised) return 2;
  hl_clean_buckets(false);
  return 0;
}

KtStatus kv_hl_clean_buckets() noexcept { return hl_clean_buckets(true); }

KtStatus kv_hl_reset_buckets() noexcept {
  const KtStatus s = kv_hl_term_buckets();
  if (s) return s;
  return kv_hl_init_buckets();
}

KtHLBucket **kv_hl_bucket_from_coord(KtInt32 column, KtInt32 row) noexcept {
  return grid().cells ? &cell(column, row) : nullptr;
}

KtInt32 kv_hl_bucket_coord_from_screen(const KtFloat *p, KtInt32 *column, KtInt32 *row) noexcept {
  *column = hl_bucket_x_idx(p[0]);
  return *row = hl_bucket_y_idx(p[1]);
}

KtInt32 kv_hl_bucket_coord_from_vector(const KtHLVector *v, int end, KtInt32 *column, KtInt32 *row) noexcept {
  return kv_hl_bucket_coord_from_screen(point(v, end), column, row);
}

KtHLBucket **kv_hl_bucket_from_screen(const KtFloat *p, KtInt32 **column_count, KtInt32 **row_count) noexcept {
  KtInt32 c, r;
  kv_hl_bucket_coord_from_screen(p, &c, &r);
  *column_count = &grid().column_counts[c];
  *row_count = &grid().row_counts[r];
  return &cell(c, r);
}

KtHLBucket **hl_enter_vector_into_list(KtHLVector *v, KtHLLineEquation *e, KtInt32 c, KtInt32 r, int k) noexcept {
  KtHLBucket *b = bucket_at(c, r);
  if (!b) return nullptr;
  KtHLVector *head = b->list[k];
  e->next[k] = head, e->previous[k] = nullptr;
  if (head) head->equation->previous[k] = v;
  b->list[k] = v;
  ++grid().column_counts[c];
  ++grid().row_counts[r];
  ++grid().listed;
  return &cell(c, r);
}

KtHLBucket **kv_hl_enter_vector_into_list(KtHLVector *v, int k) noexcept {
  if (!v->equation) return nullptr;
  KtInt32 c, r;
  kv_hl_bucket_coord_from_vector(v, k, &c, &r);
  return hl_enter_vector_into_list(v, v->equation, c, r, k);
}

KtStatus hl_enter_vector_into_buckets(KtHLVector *v) noexcept {
  const KtHLVars &vs = vars();
  if (!hl_check_vect_size(v, vs.screen_tolerance / 2) || (vs.remove_redundant && hl_check_redundant(v) < 0)) {
    hl_dealloc_vect(v);
    return 0;
  }
  KtDouble m, c;
  KtInt32 ym;
  if (hl_vector_line_equation(v, &m, &c, &ym)) {
    hl_dealloc_vect(v);
    return 0;
  }
  if (!v->equation) return KI_STATUS_NO_MEMORY;  // no record to link through
  KtInt32 c0, r0, c1, r1;
  kv_hl_bucket_coord_from_vector(v, 0, &c0, &r0);
  kv_hl_bucket_coord_from_vector(v, 1, &c1, &r1);
  // Both buckets first: the vector goes into both lists or neither.
  const bool had0 = cell(c0, r0) != nullptr;
  if (!bucket_at(c0, r0) || !bucket_at(c1, r1)) {
    if (!had0) drop_if_empty(c0, r0);
    hl_free_line_equation(v);
    return KI_STATUS_NO_MEMORY;
  }
  KtHLLineEquation *e = v->equation;
  e->next[0] = e->next[1] = e->previous[0] = e->previous[1] = nullptr;
  hl_enter_vector_into_list(v, e, c0, r0, 0);
  hl_enter_vector_into_list(v, e, c1, r1, 1);
  KtHLGrid &g = grid();
  g.longest[0] = std::max(g.longest[0], std::abs(c1 - c0));
  g.longest[1] = std::max(g.longest[1], std::abs(r1 - r0));
  return 1;
}

KtHLBucket **kv_hl_remove_vector_from_list(KtHLVector *v, int k) noexcept {
  KtInt32 c, r;
  kv_hl_bucket_coord_from_vector(v, k, &c, &r);
  KtHLBucket **slot = &cell(c, r);
  KtHLBucket *b = *slot;
  KtHLLineEquation *e = v->equation;
  if (!b || !e) return slot;
  --grid().column_counts[c];
  --grid().row_counts[r];
  --grid().listed;
  KtHLVector *next = e->next[k], *previous = e->previous[k];
  assert(previous || b->list[k] == v);  // a registered vector is in this list
  if (next) next->equation->previous[k] = previous;
  if (previous)
    previous->equation->next[k] = next;
  else
    b->list[k] = next;
  e->next[k] = e->previous[k] = nullptr;
  drop_if_empty(c, r);
  return slot;
}

void hl_remove_vector_from_buckets(KtHLVector *v) noexcept {
  kv_hl_remove_vector_from_list(v, 0);
  kv_hl_remove_vector_from_list(v, 1);
  if (KtHLLineEquation *e = v->equation) e->next[0] = e->next[1] = e->previous[0] = e->previous[1] = nullptr;
}

void kv_hl_empty_chains() noexcept {
  KtHLGrid &g = grid();
  if (!g.cells) return;
  for (KtInt32 r = 0; r <= g.ny; ++r)
    for (KtInt32 c = 0; c <= g.nx; ++c)
      while (KtHLBucket *b = cell(c, r)) {
        KtHLVector *v = b->list[0];
        if (!v) break;
        hl_remove_vector_from_buckets(v);
        hl_free_line_equation(v);
      }
}

// ---- line searches ----

int hl_search_bucket_bounds(KtInt32 ym, const KtFloat *start, KtDouble m, KtDouble c, const KtFloat *end,
                            KtInt32 *c0, KtInt32 *r0, KtInt32 *c1, KtInt32 *r1) noexcept {
  const KtHLGrid &g = grid();
  // Written for a y-major line x = m·y + c; an x-major one swaps the axes.
  const int a = ym ? 0 : 1;  // the minor screen axis
  auto minor_idx = [&](double u) { return a == 0 ? hl_bucket_x_idx(u) : hl_bucket_y_idx(u); };
  auto major_idx = [&](double u) { return a == 0 ? hl_bucket_y_idx(u) : hl_bucket_x_idx(u); };
  const double umin = a == 0 ? g.x_min : g.y_min, umax = a == 0 ? g.x_max : g.y_max;
  const double vmin = a == 0 ? g.y_min : g.x_min, vmax = a == 0 ? g.y_max : g.x_max;
  const KtInt32 nu = a == 0 ? g.nx : g.ny, nv = a == 0 ? g.ny : g.nx;
  const KtInt32 first_v = a == 0 ? g.first_row : g.first_column, last_v = a == 0 ? g.last_row : g.last_column;
  KtInt32 u0 = minor_idx(start[a]), u1 = minor_idx(end[a]), v0, v1;
  auto finish = [&](int single) {
    if (a == 0)
      *c0 = u0, *r0 = v0, *c1 = u1, *r1 = v1;
    else
      *r0 = u0, *c0 = v0, *r1 = u1, *c1 = v1;
    return single;
  };
  if (std::fabs(m) < 1e-6) {
    v0 = first_v, v1 = last_v;
    return finish(1);
  }
  const double xb = m * vmin + c, yl = (umin - c) / m, yr = (umax - c) / m, xt = m * vmax + c;
  auto inside = [&](double y) { return vmin < y && y < vmax; };
  if (umin <= xb && xb <= umax) {
    v0 = 0, u0 = minor_idx(xb);
    if (inside(yl))
      v1 = major_idx(yl), u1 = 0;
    else if (inside(yr))
      v1 = major_idx(yr), u1 = nu;
    else
      v1 = nv, u1 = minor_idx(xt);
  } else if (!inside(yl)) {
    v0 = major_idx(yr), u0 = nu, v1 = nv, u1 = minor_idx(xt);
  } else if (inside(yr)) {
    v0 = major_idx(yl), u0 = 0, v1 = major_idx(yr), u1 = nu;
  } else {
    v0 = major_idx(yl), u0 = 0, v1 = nv, u1 = minor_idx(xt);
  }
  if (v0 > v1) std::swap(v0, v1), std::swap(u0, u1);
  auto minor_at = [&](KtInt32 vv) {
    return a == 0 ? hl_bucket_x_from_y(vv, ym, m, c) : hl_bucket_y_from_x(vv, ym, m, c);
  };
  if (first_v <= last_v && v0 <= last_v && v1 >= first_v) {
    // Both ends clipped: the band beyond the occupied box holds nothing.
    if (v0 < first_v) v0 = first_v, u0 = minor_at(v0);
    if (v1 > last_v) v1 = last_v, u1 = minor_at(v1);
  } else {
    v1 = v0, u1 = u0;
  }
  return finish(v0 == v1);
}

namespace {

// The integer Bresenham walk from (c0, r0) to (c1, r1), its major
// coordinate increasing; at each cell, cell_fn(c, r, column_major), and a
// true answer stops it. The major axis is the walk's own unless given
// (force: 1 columns, 0 rows); a walk steeper than a given axis takes the
// minor coordinate by rounding instead, which may skip one cell: the
// bands are wider than that.
template <class F>
void bresenham(KtInt32 c0, KtInt32 r0, KtInt32 c1, KtInt32 r1, F &&cell_fn, int force = -1) {
  const KtInt32 dc = std::abs(c1 - c0), dr = std::abs(r1 - r0);
  const bool column_major = force < 0 ? dc >= dr : force == 1;
  if (column_major ? c0 > c1 : r0 > r1) std::swap(c0, c1), std::swap(r0, r1);
  KtInt32 major = column_major ? c0 : r0, minor = column_major ? r0 : c0;
  const KtInt32 major_end = column_major ? c1 : r1, minor_end = column_major ? r1 : c1;
  const KtInt32 dmaj = column_major ? dc : dr, dmin = column_major ? dr : dc;
  const KtInt32 step = minor_end > minor ? 1 : -1;
  const KtInt32 major0 = major, minor0 = minor;
  KtInt32 err = 2 * dmin - dmaj;
  for (;; ++major) {
    if (column_major ? cell_fn(major, minor, true) : cell_fn(minor, major, false)) return;
    if (major == major_end) return;
    if (dmin > dmaj) {
      const double t = double(major + 1 - major0) / dmaj;
      minor = minor0 + step * KtInt32(std::lround(t * dmin));
    } else if (err > 0) {
      minor += step;
      err += 2 * (dmin - dmaj);
    } else {
      err += 2 * dmin;
    }
  }
}

// One band of cells round (c, r): along the column (column band) or row,
// half-width radius; centre first, then below, then above (or in index
// order). Skips empty counts and cells without a bucket. Non-zero stops.
int band(KtInt32 c, KtInt32 r, bool column_band, bool centre_first, KvHLBucketVisit visit, void *ctx) {
  const KtHLGrid &g = grid();
  const KtInt32 n = column_band ? g.ny : g.nx, at = column_band ? r : c;
  const KtInt32 lo = std::max(0, at - g.radius), hi = std::min(n, at + g.radius);
  auto one = [&](KtInt32 i) -> int {
    const KtInt32 cc = column_band ? c : i, rr = column_band ? i : r;
    if ((column_band ? g.row_counts[rr] : g.column_counts[cc]) == 0) return 0;
    KtHLBucket *b = cell(cc, rr);
    return b ? visit(ctx, b) : 0;
  };
  if ((column_band ? g.column_counts[c] : g.row_counts[r]) == 0) return 0;
  if (centre_first) {
    if (int s = one(at)) return s;
    for (KtInt32 i = at - 1; i >= lo; --i)
      if (int s = one(i)) return s;
    for (KtInt32 i = at + 1; i <= hi; ++i)
      if (int s = one(i)) return s;
  } else {
    for (KtInt32 i = lo; i <= hi; ++i)
      if (int s = one(i)) return s;
  }
  return 0;
}

// The colinear band walk: bands across the walk's major axis.
int hl_scan_search_colinear(KtInt32 c0, KtInt32 r0, KtInt32 c1, KtInt32 r1, KvHLBucketVisit visit, void *ctx, int force = -1) {
  int stop = 0;
  bresenham(
      c0, r0, c1, r1,
      [&](KtInt32 c, KtInt32 r, bool column_major) { return (stop = band(c, r, column_major, true, visit, ctx)) != 0; },
      force);
  return stop;
}

// One band of the intersection walk: down a column or along a row.
void hl_intersect_col(KtInt32 c, KtInt32 r, KvHLBucketVisit visit, void *ctx) { band(c, r, true, false, visit, ctx); }
void hl_intersect_row(KtInt32 c, KtInt32 r, KvHLBucketVisit visit, void *ctx) { band(c, r, false, false, visit, ctx); }

}  // namespace

int kv_hl_search_line(KtHLVector *v, KvHLBucketVisit visit, void *ctx) noexcept {
  KtDouble m, c;
  KtInt32 ym;
  if (hl_vector_line_equation(v, &m, &c, &ym)) return 0;
  KtFloat lo, hi;
  int lo_end, hi_end;
  hl_vector_limits(v, ym, &lo, &lo_end, &hi, &hi_end);
  const KtFloat *pl = point(v, lo_end), *ph = point(v, hi_end);
  KtInt32 c0, r0, c1, r1;
  const int single = hl_search_bucket_bounds(ym, pl, m, c, ph, &c0, &r0, &c1, &r1);
  const KtHLGrid &g = grid();
  KtInt32 lc, lr, hc, hr;
  kv_hl_bucket_coord_from_screen(pl, &lc, &lr);
  kv_hl_bucket_coord_from_screen(ph, &hc, &hr);
  // A candidate overlaps V, so its ends lie within the longest stored
  // vector of V's ends: the rest of the clipped line holds none, and is
  // not walked (the same candidates, found in time that does not grow
  // with the picture).
  {
    const KtInt32 reach = g.longest[ym ? 1 : 0] + 1;
    KtInt32 &f = ym ? r0 : c0, &l = ym ? r1 : c1;
    KtInt32 &fu = ym ? c0 : r0, &lu = ym ? c1 : r1;
    const KtInt32 lo_at = ym ? lr : lc, hi_at = ym ? hr : hc;
    auto minor_at = [&](KtInt32 at) {
      return ym ? hl_bucket_x_from_y(at, ym, m, c) : hl_bucket_y_from_x(at, ym, m, c);
    };
    const bool axis_parallel = std::fabs(m) < 1e-6;  // the minor coordinate stays the ends'
    if (f < lo_at - reach) {
      f = lo_at - reach;
      if (!axis_parallel) fu = minor_at(f);
    }
    if (l > hi_at + reach) {
      l = hi_at + reach;
      if (!axis_parallel) lu = minor_at(l);
    }
    if (f > l) return 0;
  }
  if (single || (ym ? r0 == r1 : c0 == c1)) {
    // Each row (y-major) or column of the range, the band round the first
    // column (row) of it.
    const KtInt32 from = ym ? r0 : c0, to = ym ? r1 : c1;
    for (KtInt32 i = from; i <= to; ++i) {
      if ((ym ? g.row_counts[i] : g.column_counts[i]) == 0) continue;
      if (int s = ym ? band(c0, i, false, true, visit, ctx) : band(i, r0, true, true, visit, ctx)) return s;
    }
    return 0;
  }
  // Three legs when V's end cells lie inside the clipped run: the walk
  // then passes through them. The legs keep the whole run's major axis:
  // near 45° each leg could pick its own, and where the bands turn at a
  // junction cells beside the line would go unvisited.
  const KtInt32 f = ym ? r0 : c0, l = ym ? r1 : c1, lo_at = ym ? lr : lc, hi_at = ym ? hr : hc;
  if (f < lo_at && lo_at < l && hi_at > f) {
    const int axis = std::abs(c1 - c0) >= std::abs(r1 - r0) ? 1 : 0;
    if (int s = hl_scan_search_colinear(c0, r0, lc, lr, visit, ctx, axis)) return s;
    if (int s = hl_scan_search_colinear(lc, lr, hc, hr, visit, ctx, axis)) return s;
    return hl_scan_search_colinear(hc, hr, c1, r1, visit, ctx, axis);
  }
  return hl_scan_search_colinear(c0, r0, c1, r1, visit, ctx);
}

void hl_intersect_walk(KtHLVector *v, KvHLBucketVisit visit, void *ctx) noexcept {
  KtDouble m, c;
  KtInt32 ym;
  if (hl_vector_line_equation(v, &m, &c, &ym)) return;
  KtFloat lo, hi;
  int lo_end, hi_end;
  hl_vector_limits(v, ym, &lo, &lo_end, &hi, &hi_end);
  KtInt32 c0, r0, c1, r1;
  kv_hl_bucket_coord_from_vector(v, lo_end, &c0, &r0);
  kv_hl_bucket_coord_from_vector(v, hi_end, &c1, &r1);
  if (c0 == c1) {
    for (KtInt32 r = std::min(r0, r1); r <= std::max(r0, r1); ++r) hl_intersect_row(c0, r, visit, ctx);
  } else if (r0 == r1) {
    for (KtInt32 cc = std::min(c0, c1); cc <= std::max(c0, c1); ++cc) hl_intersect_col(cc, r0, visit, ctx);
  } else {
    bresenham(c0, r0, c1, r1, [&](KtInt32 cc, KtInt32 r, bool column_major) {
      column_major ? hl_intersect_col(cc, r, visit, ctx) : hl_intersect_row(cc, r, visit, ctx);
      return false;
    });
  }
}
