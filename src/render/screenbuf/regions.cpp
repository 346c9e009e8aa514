/*
** Regions: pixel sets kept as sorted, non-overlapping spans per row, each
** with the data index of its first pixel. A row table (grown at least 25
** rows at a time) gives direct row lookup; the non-empty rows form a list
** through 16-bit distances, so that walks skip empty rows.
**
** Invariants: spans of a row are sorted by start and disjoint; a row that
** once held a span always holds one; consecutive non-empty rows are at
** most 65535 rows apart (an addition that would break this is refused).
**
** The set operations pair spans by a merge walk over both regions, so the
** result is exactly the pixel-set union, intersection or symmetric
** difference. Regions are not locked; the span and region free lists are
** the module's, shared by its threads, so regions are made, grown and
** destroyed by one thread at a time.
**
** Storage: a region carves its span records from pages of its own, each a
** block of the module's span list, and reuses records it dropped. Spans
** added in walking order (copies, set-operation results, rows shaded in
** order) thus lie in memory in that order, walks stream through pages
** instead of chasing records scattered by other regions, and destruction
** gives back pages, not every span.
*/
#include <algorithm>
#include <cstring>
#include <vector>

#include "ki/memory.h"
#include "ki/screen_buffer_region.h"
#include "render/screenbuf/screenbuf_private.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kTableStep = 25;
constexpr int64_t kMaxLink = 65535;
constexpr int kCursors = 10;
enum : KtNat32 { kCursorFree, kCursorInUse, kCursorOpened, kCursorAtEnd };

}  // namespace

struct KvSbSpan {
  KvSbSpan *previous, *next;
  KtInt32 x_start, x_end;
  KtInt32 data_index;
};

struct KvSbRow {
  KvSbSpan *first;
  uint16_t to_previous, to_next;  // distances to the neighbouring non-empty rows, 0: none
};

constexpr KtNat32 kSpanPageBytes = 4096;
constexpr KtNat32 kSpansPerPage = (kSpanPageBytes - sizeof(void *)) / sizeof(KvSbSpan);

struct KvSbSpanPage {
  KvSbSpanPage *next;  // the region's older page
  KvSbSpan spans[kSpansPerPage];
};
static_assert(sizeof(KvSbSpanPage) <= kSpanPageBytes);

struct KvSbCursor {
  KtNat32 state;
  KvSbSpan *span;
  KtInt32 row;
};

struct _KtScreenBufferRegion {
  KtInt32 first_row, end_row;
  KtInt32 x_min, y_min, x_max, y_max;
  KtInt32 last_x_end, last_row;
  KtBoolean not_empty;
  KtNat32 row_count;
  KtInt32 last_linked_row;
  KvSbSpan *last_span;
  KvSbRow *rows;
  KvSbCursor cursors[kCursors];
  // Beyond the listed fields: the module's list of live regions, for
  // terminate, and the span storage: pages (newest first), records used
  // of the newest, records dropped by later additions (through next).
  _KtScreenBufferRegion *live_previous, *live_next;
  KvSbSpanPage *pages;
  KtNat32 page_used;
  KvSbSpan *dropped;
};

namespace {

using Region = _KtScreenBufferRegion;

KvSbRow &row_of(Region *r, int64_t y) noexcept { return r->rows[y - r->first_row]; }
bool in_table(const Region *r, int64_t y) noexcept { return y >= r->first_row && y < r->end_row; }

// A record of the region's: a dropped one, else the next of its newest
// page, else the first of a new page; null without memory.
KvSbSpan *take_span(Region *r, KtInt32 x0, KtInt32 x1, KtInt32 d) noexcept {
  KvSbSpan *s = r->dropped;
  if (s) {
    r->dropped = s->next;
  } else {
    if (!r->pages || r->page_used == kSpansPerPage) {
      auto *page = static_cast<KvSbSpanPage *>(KiFreeListAllocate(kv_sb_module()->spans));
      if (!page) return nullptr;
      page->next = r->pages;
      r->pages = page;
      r->page_used = 0;
    }
    s = &r->pages->spans[r->page_used++];
  }
  *s = KvSbSpan{nullptr, nullptr, x0, x1, d};
  return s;
}
void give_span(Region *r, KvSbSpan *s) noexcept {
  s->next = r->dropped;
  r->dropped = s;
}

// Gives back every page of spans; the table is left to the caller.
void drop_spans(Region *r) noexcept {
  KvSbModule *m = kv_sb_module();
  for (KvSbSpanPage *p = r->pages; p;) {
    KvSbSpanPage *next = p->next;
    KiFreeListDeallocate(m->spans, p);
    p = next;
  }
  r->pages = nullptr;
  r->page_used = 0;
  r->dropped = nullptr;
  r->not_empty = KI_FALSE;
  r->last_span = nullptr;
  for (KvSbCursor &c : r->cursors) c.span = nullptr;
}

// Gives the region a cleared table of count rows from row first, holding
// the old table's entries when keep (the new one covers it then).
KtStatus retable(Region *r, int64_t first, int64_t count, bool keep) noexcept {
  auto *rows = static_cast<KvSbRow *>(KiAllocate(size_t(count) * sizeof(KvSbRow)));
  if (!rows) return KI_STATUS_NO_MEMORY;
  std::memset(rows, 0, size_t(count) * sizeof(KvSbRow));
  if (keep) std::memcpy(rows + (r->first_row - first), r->rows, size_t(r->row_count) * sizeof(KvSbRow));
  KiDeallocate(r->rows);
  r->rows = rows;
  r->first_row = KtInt32(first);
  r->row_count = KtNat32(count);
  r->end_row = KtInt32(first + count);
  return KI_STATUS_OK;
}

// Grows the table to hold row y: KI_STATUS_NO_MEMORY without memory,
// KI_STATUS_BAD_ARGUMENT when the table would reach past the Int32 rows.
KtStatus cover(Region *r, int64_t y) noexcept {
  if (!r->not_empty) {  // an empty region's table moves to the row
    if (y + kTableStep > INT32_MAX) return KI_STATUS_BAD_ARGUMENT;
    // A table sized ahead (size_table) stops at the last Int32 row.
    r->row_count = KtNat32(std::min<int64_t>(r->row_count, INT32_MAX - y));
    r->first_row = KtInt32(y);
    r->end_row = KtInt32(y + r->row_count);
    return KI_STATUS_OK;
  }
  if (in_table(r, y)) return KI_STATUS_OK;
  int64_t grow = std::max<int64_t>(
      {kTableStep, r->row_count / 2, y < r->first_row ? r->first_row - y : y + 1 - int64_t(r->end_row)});
  int64_t first = y < r->first_row ? int64_t(r->first_row) - grow : r->first_row;
  // Near the ends of the Int32 rows the table grows only as far as they go.
  if (first < INT32_MIN) grow -= INT32_MIN - first, first = INT32_MIN;
  if (first + int64_t(r->row_count) + grow > INT32_MAX) grow = INT32_MAX - first - int64_t(r->row_count);
  const int64_t count = int64_t(r->row_count) + grow;
  if (grow <= 0 || y < first || y >= first + count) return KI_STATUS_BAD_ARGUMENT;
  return retable(r, first, count, true);
}

// Gives an empty region a table of rows y0..y1 at once (at least 25), so
// that filling it in walking order never regrows the table.
KtStatus size_table(Region *r, int64_t y0, int64_t y1) noexcept {
  const int64_t count = std::min<int64_t>(std::max<int64_t>(kTableStep, y1 - y0 + 1), INT32_MAX - y0);
  return count <= r->row_count ? KI_STATUS_OK : retable(r, y0, count, false);
}

// The non-empty rows around empty row y (INT64_MIN / INT64_MAX: none), found
// from the last linked row.
void neighbours(Region *r, int64_t y, int64_t *before, int64_t *after) noexcept {
  int64_t at = r->last_linked_row;
  if (y > at) {
    while (row_of(r, at).to_next && at + row_of(r, at).to_next < y) at += row_of(r, at).to_next;
    *before = at;
    *after = row_of(r, at).to_next ? at + row_of(r, at).to_next : INT64_MAX;
  } else {
    while (row_of(r, at).to_previous && at - row_of(r, at).to_previous > y) at -= row_of(r, at).to_previous;
    *after = at;
    *before = row_of(r, at).to_previous ? at - row_of(r, at).to_previous : INT64_MIN;
  }
}

// Puts span n into row y's list, the newest winning what it covers. False
// without memory for the split-off part (nothing changed then).
bool place(Region *r, KtInt32 y, KvSbRow &row, KvSbSpan *n) noexcept {
  const KtInt32 x0 = n->x_start, x1 = n->x_end;
  KvSbSpan *before = nullptr, *e = row.first;
  // Spans added left to right (copies, set operations) start after the last one.
  if (r->last_span && r->last_row == y && r->last_span->x_end < x0) before = r->last_span, e = before->next;
  while (e && e->x_end < x0) before = e, e = e->next;
  if (e && e->x_start < x0 && e->x_end > x1) {  // strictly inside: split e
    KvSbSpan *tail = take_span(r, x1 + 1, e->x_end, KtInt32(int64_t(e->data_index) + (int64_t(x1) + 1 - e->x_start)));
    if (!tail) return false;
    e->x_end = x0 - 1;
    tail->next = e->next;
    if (tail->next) tail->next->previous = tail;
    before = e;
    e = tail;
  } else {
    if (e && e->x_start < x0) {  // starts before, ends inside
      e->x_end = x0 - 1;
      before = e;
      e = e->next;
    }
    while (e && e->x_end <= x1) {  // covered whole
      KvSbSpan *next = e->next;
      for (KvSbCursor &c : r->cursors)
        if (c.span == e) c.span = nullptr;
      if (r->last_span == e) r->last_span = nullptr;
      give_span(r, e);
      e = next;
    }
    if (e && e->x_start <= x1) {  // starts inside, ends after
      e->data_index = KtInt32(int64_t(e->data_index) + (int64_t(x1) + 1 - e->x_start));
      e->x_start = x1 + 1;
    }
  }
  n->previous = before;
  n->next = e;
  if (before) before->next = n;
  else row.first = n;
  if (e) e->previous = n;
  return true;
}

// Finds the span of row y holding q0 (containing: also q1) or overlapping q0..q1.
KvSbSpan *lookup(Region *r, KtInt32 y, KtInt32 q0, KtInt32 q1, bool *containing) noexcept {
  if (q0 > q1) std::swap(q0, q1);
  *containing = false;
  if (!r || !r->not_empty || y < r->y_min || y > r->y_max || q1 < r->x_min || q0 > r->x_max || !in_table(r, y))
    return nullptr;
  for (KvSbSpan *s = row_of(r, y).first; s; s = s->next) {
    if (s->x_start > q1) return nullptr;
    if (s->x_start <= q0 && q0 <= s->x_end) {
      *containing = q1 <= s->x_end;
      return s;
    }
    if (q0 < s->x_start && q1 <= s->x_end) return s;
  }
  return nullptr;
}

// The walk: the next span of the row, else the first of the next non-empty row.
KvSbSpan *successor(Region *r, KvSbSpan *s, KtInt32 *row) noexcept {
  if (s->next) return s->next;
  const KvSbRow &here = row_of(r, *row);
  if (!here.to_next) return nullptr;
  *row += here.to_next;
  return row_of(r, *row).first;
}
KvSbSpan *first_span(Region *r, KtInt32 *row) noexcept {
  if (!r->not_empty) return nullptr;
  *row = r->y_min;
  return row_of(r, *row).first;
}

// The current buffer's sub-image, or false without one.
bool clip_rect(KvSbRect *out) noexcept {
  KtScreenBuffer b = KiScreenBufferGet();
  if (!kv_sb_valid(b)) return false;
  *out = b->sub_image;
  return true;
}
// The part of span s (row y) inside the rectangle, or false when none is.
bool clipped(const KvSbRect &c, KtInt32 y, const KvSbSpan *s, KtInt32 *x0, KtInt32 *x1) noexcept {
  if (int64_t(y) < c.y_min || int64_t(y) > c.y_max) return false;
  if (int64_t(s->x_end) < c.x_min || int64_t(s->x_start) > c.x_max) return false;
  *x0 = KtInt32(std::max<int64_t>(s->x_start, c.x_min));
  *x1 = KtInt32(std::min<int64_t>(s->x_end, c.x_max));
  return true;
}

bool cursor_number(KtInt32 n) noexcept { return n >= 1 && n <= kCursors; }

// Moves the spans of `from` into `to` (emptied first); `from` keeps an empty table.
void take_content(Region *to, Region *from) noexcept {
  drop_spans(to);
  KiDeallocate(to->rows);
  KvSbCursor cursors[kCursors];
  std::memcpy(cursors, to->cursors, sizeof cursors);
  Region *lp = to->live_previous, *ln = to->live_next;
  *to = *from;
  std::memcpy(to->cursors, cursors, sizeof cursors);
  for (KvSbCursor &c : to->cursors) c.span = nullptr;
  to->live_previous = lp;
  to->live_next = ln;
  from->rows = nullptr;
  from->row_count = 0;
  from->not_empty = KI_FALSE;
  from->pages = nullptr;
  from->page_used = 0;
  from->dropped = nullptr;
}

// A row's spans as disjoint runs (adjacent spans merged).
void runs_of(Region *r, KtInt32 y, std::vector<std::pair<int64_t, int64_t>> &out) noexcept {
  out.clear();
  for (KvSbSpan *s = row_of(r, y).first; s; s = s->next) {
    if (!out.empty() && out.back().second + 1 == s->x_start) out.back().second = s->x_end;
    else out.emplace_back(s->x_start, s->x_end);
  }
}

// The non-empty rows of a region in order, through the distances.
template <class F>
void each_row(Region *r, F &&f) noexcept {
  if (!r->not_empty) return;
  for (int64_t y = r->y_min;;) {
    f(KtInt32(y));
    const KtNat32 d = row_of(r, y).to_next;
    if (!d) break;
    y += d;
  }
}

enum class SetOp { intersection, difference };

// Builds a op b row by row into a fresh region and gives a its content.
KtStatus combine(Region *a, Region *b, SetOp op) noexcept {
  Region *result = KiScreenBufferRegionCreate();
  if (!result) return KI_STATUS_NO_MEMORY;
  // The rows the result can hold: those of both, or of either.
  int64_t y0 = INT64_MAX, y1 = INT64_MIN;
  if (op == SetOp::intersection) {
    if (a->not_empty && b->not_empty) y0 = std::max(a->y_min, b->y_min), y1 = std::min(a->y_max, b->y_max);
  } else {
    for (const Region *r : {a, b})
      if (r->not_empty) y0 = std::min<int64_t>(y0, r->y_min), y1 = std::max<int64_t>(y1, r->y_max);
  }
  if (y0 <= y1 && size_table(result, y0, y1)) {
    KiScreenBufferRegionDestroy(result);
    return KI_STATUS_NO_MEMORY;
  }
  std::vector<std::pair<int64_t, int64_t>> ra, rb, out;
  KtStatus status = 0;
  auto emit_row = [&](KtInt32 y) {
    for (auto [x0, x1] : out)
      if (!status) status = KiScreenBufferRegionAddSpan(result, y, KtInt32(x0), KtInt32(x1), 0);
  };
  auto row_op = [&](KtInt32 y, bool in_a, bool in_b) {
    if (in_a) runs_of(a, y, ra); else ra.clear();
    if (in_b) runs_of(b, y, rb); else rb.clear();
    out.clear();
    size_t i = 0, j = 0;
    if (op == SetOp::intersection) {
      while (i < ra.size() && j < rb.size()) {  // merge walk: every overlapping pair
        const int64_t lo = std::max(ra[i].first, rb[j].first), hi = std::min(ra[i].second, rb[j].second);
        if (lo <= hi) out.emplace_back(lo, hi);
        if (ra[i].second < rb[j].second) ++i;
        else ++j;
      }
    } else {  // pixels covered by exactly one: sweep the boundaries
      std::vector<std::pair<int64_t, int>> edges;
      for (auto [x0, x1] : ra) edges.push_back({x0, 1}), edges.push_back({x1 + 1, -1});
      for (auto [x0, x1] : rb) edges.push_back({x0, 1}), edges.push_back({x1 + 1, -1});
      std::sort(edges.begin(), edges.end());
      int depth = 0;
      int64_t open = 0;
      for (size_t k = 0; k < edges.size();) {
        const int64_t x = edges[k].first;
        const int was = depth;
        for (; k < edges.size() && edges[k].first == x; ++k) depth += edges[k].second;
        if (was != 1 && depth == 1) open = x;
        if (was == 1 && depth != 1) out.emplace_back(open, x - 1);
      }
    }
    emit_row(y);
  };
  // Rows of both in order.
  std::vector<KtInt32> rows_a, rows_b;
  each_row(a, [&](KtInt32 y) { rows_a.push_back(y); });
  each_row(b, [&](KtInt32 y) { rows_b.push_back(y); });
  size_t i = 0, j = 0;
  while ((i < rows_a.size() || j < rows_b.size()) && !status) {
    const bool take_a = i < rows_a.size() && (j >= rows_b.size() || rows_a[i] <= rows_b[j]);
    const bool take_b = j < rows_b.size() && (i >= rows_a.size() || rows_b[j] <= rows_a[i]);
    const KtInt32 y = take_a ? rows_a[i] : rows_b[j];
    if (op == SetOp::difference || (take_a && take_b)) row_op(y, take_a, take_b);
    i += take_a;
    j += take_b;
  }
  if (!status) take_content(a, result);
  KiScreenBufferRegionDestroy(result);
  return status;
}

void link_live(Region *r) noexcept {
  KvSbModule *m = kv_sb_module();
  r->live_previous = nullptr;
  r->live_next = m->regions_live;
  if (m->regions_live) m->regions_live->live_previous = r;
  m->regions_live = r;
}
void unlink_live(Region *r) noexcept {
  KvSbModule *m = kv_sb_module();
  if (r->live_previous) r->live_previous->live_next = r->live_next;
  else m->regions_live = r->live_next;
  if (r->live_next) r->live_next->live_previous = r->live_previous;
}

void free_region(Region *r) noexcept {
  drop_spans(r);
  KiDeallocate(r->rows);
  KiFreeListDeallocate(kv_sb_module()->regions, r);
}

}  // namespace

KtNat32 kv_sb_region_record_size() noexcept { return sizeof(Region); }
KtNat32 kv_sb_span_page_size() noexcept { return kSpanPageBytes; }

void kv_sb_regions_free_all(KvSbModule *m) noexcept {
  while (Region *r = m->regions_live) {
    m->regions_live = r->live_next;
    free_region(r);
  }
}

KtScreenBufferRegion KiScreenBufferRegionCreate(void) noexcept {
  KvSbModule *m = kv_sb_module();
  if (!m || !m->regions || !m->spans) return nullptr;
  auto *r = static_cast<Region *>(KiFreeListAllocate(m->regions));
  if (!r) return nullptr;
  std::memset(static_cast<void *>(r), 0, sizeof *r);
  r->rows = static_cast<KvSbRow *>(KiAllocate(kTableStep * sizeof(KvSbRow)));
  if (!r->rows) {
    KiFreeListDeallocate(m->regions, r);
    return nullptr;
  }
  std::memset(r->rows, 0, kTableStep * sizeof(KvSbRow));
  r->row_count = kTableStep;
  r->end_row = KtInt32(kTableStep);
  link_live(r);
  return r;
}

KtStatus KiScreenBufferRegionDestroy(KtScreenBufferRegion r) noexcept {
  if (!r || !kv_sb_module()) return KI_STATUS_BAD_ARGUMENT;
  unlink_live(r);
  free_region(r);
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferRegionAddSpan(KtScreenBufferRegion r, KtInt32 y, KtInt32 x0, KtInt32 x1, KtInt32 d) noexcept {
  if (!r || !kv_sb_module()) return KI_STATUS_BAD_ARGUMENT;
  if (x0 > x1) std::swap(x0, x1);
  // A new row must lie within reach of its neighbours' 16-bit distances.
  const bool new_row = !r->not_empty || !in_table(r, y) || !row_of(r, y).first;
  int64_t before = INT64_MIN, after = INT64_MAX;
  if (new_row && r->not_empty) {
    neighbours(r, y, &before, &after);
    if ((before != INT64_MIN && y - before > kMaxLink) || (after != INT64_MAX && after - y > kMaxLink))
      return KI_STATUS_BAD_ARGUMENT;
  }
  KvSbSpan *n = take_span(r, x0, x1, d);
  if (!n) return KI_STATUS_NO_MEMORY;
  if (KtStatus s = cover(r, y)) {
    give_span(r, n);
    return s;
  }
  KvSbRow &row = row_of(r, y);
  if (!row.first) {
    row.first = n;
    if (!r->not_empty) {
      r->x_min = x0, r->x_max = x1, r->y_min = r->y_max = y;
      r->not_empty = KI_TRUE;
    } else {
      row.to_previous = before == INT64_MIN ? 0 : uint16_t(y - before);
      row.to_next = after == INT64_MAX ? 0 : uint16_t(after - y);
      if (before != INT64_MIN) row_of(r, before).to_next = uint16_t(y - before);
      if (after != INT64_MAX) row_of(r, after).to_previous = uint16_t(after - y);
    }
    r->last_linked_row = y;
  } else if (!place(r, y, row, n)) {
    give_span(r, n);
    return KI_STATUS_NO_MEMORY;
  }
  r->x_min = std::min(r->x_min, x0), r->x_max = std::max(r->x_max, x1);
  r->y_min = std::min(r->y_min, y), r->y_max = std::max(r->y_max, y);
  r->last_row = y, r->last_x_end = x1, r->last_span = n;
  return KI_STATUS_OK;
}

KtInt32 KiScreenBufferRegionContainsSpan(KtScreenBufferRegion r, KtInt32 y, KtInt32 x0, KtInt32 x1) noexcept {
  bool containing;
  return lookup(r, y, x0, x1, &containing) && containing ? 1 : 0;
}

KtInt32 KiScreenBufferRegionContainsPixel(KtScreenBufferRegion r, KtInt32 x, KtInt32 y) noexcept {
  return KiScreenBufferRegionContainsSpan(r, y, x, x);
}

KtStatus KiScreenBufferRegionGetSpanByPixel(KtScreenBufferRegion r, KtInt32 x, KtInt32 y, KtInt32 *start,
                                            KtInt32 *end) noexcept {
  bool containing;
  KvSbSpan *s = lookup(r, y, x, x, &containing);
  if (!s || !containing) return KI_STATUS_FAIL;
  if (start) *start = s->x_start;
  if (end) *end = s->x_end;
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferRegionGetSpanData(KtScreenBufferRegion r, KtInt32 y, KtInt32 x0, KtInt32 x1,
                                         KtInt32 *data_index) noexcept {
  if (x0 > x1) std::swap(x0, x1);
  bool containing;
  KvSbSpan *s = lookup(r, y, x0, x1, &containing);
  if (!s) return KI_STATUS_FAIL;
  if (data_index) *data_index = KtInt32(int64_t(s->data_index) + (int64_t(x0) - s->x_start));
  KvSbRect c{};
  r->last_span = s;
  r->last_row = y;
  r->last_x_end = clip_rect(&c) ? KtInt32(std::clamp<int64_t>(x1, c.x_min, c.x_max)) : x1;
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferRegionAccessBegin(KtScreenBufferRegion r, KtInt32 *cursor) noexcept {
  if (!r || !cursor) return KI_STATUS_BAD_ARGUMENT;
  for (int i = 0; i < kCursors; ++i) {
    if (r->cursors[i].state != kCursorFree) continue;
    r->cursors[i] = KvSbCursor{kCursorOpened, nullptr, 0};
    *cursor = i + 1;
    return KI_STATUS_OK;
  }
  *cursor = 0;
  return KI_STATUS_FAIL;
}

KtStatus KiScreenBufferRegionAccessEnd(KtScreenBufferRegion r, KtInt32 cursor) noexcept {
  if (!r || !cursor_number(cursor)) return KI_STATUS_BAD_ARGUMENT;
  r->cursors[cursor - 1] = KvSbCursor{};
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferRegionSpanAccessNext(KtScreenBufferRegion r, KtInt32 cursor, KtInt32 *row, KtInt32 *start,
                                            KtInt32 *end, KtInt32 *data_index, KtEnum *result) noexcept {
  if (!r || !cursor_number(cursor)) return KI_STATUS_BAD_ARGUMENT;
  KvSbCursor &c = r->cursors[cursor - 1];
  c.state = kCursorInUse;
  KvSbRect clip{};
  const bool clipping = clip_rect(&clip);
  KtInt32 y = c.row;
  KvSbSpan *s = c.span ? successor(r, c.span, &y) : first_span(r, &y);
  KtInt32 x0 = 0, x1 = 0;
  for (; s; s = successor(r, s, &y)) {
    if (!clipping) {
      x0 = s->x_start, x1 = s->x_end;
      break;
    }
    if (clipped(clip, y, s, &x0, &x1)) break;
  }
  if (!s) {
    c.state = kCursorAtEnd;
    c.span = nullptr;
    if (result) *result = KI_SCREEN_BUFFER_ACCESS_END;
    return KI_STATUS_OK;
  }
  c.span = s;
  c.row = y;
  if (row) *row = y;
  if (start) *start = x0;
  if (end) *end = x1;
  if (data_index) *data_index = s->data_index;
  if (result) *result = KI_SCREEN_BUFFER_ACCESS_SPAN;
  return KI_STATUS_OK;
}

KtStatus KiScreenBufferRegionEnquire(KtScreenBufferRegion r, KtNat32 id, KtData *value) noexcept {
  KvSbContext *ctx = kv_sb_context();
  if (!r || !value || !ctx) return KI_STATUS_BAD_ARGUMENT;
  switch (id) {
    case KI_SCREEN_BUFFER_REGION_BOUNDS: {
      KtNat32 *out = ctx->region_bounds;
      out[0] = KtNat32(r->x_min), out[1] = KtNat32(r->x_max), out[2] = KtNat32(r->y_min), out[3] = KtNat32(r->y_max);
      *value = kv_cell_pointer(KI_TYPE_NAT32_PTR, out);
      return KI_STATUS_OK;
    }
    case KI_SCREEN_BUFFER_REGION_KIND: *value = kv_cell_enum(KI_SCREEN_BUFFER_ACCESS_SPAN); return KI_STATUS_OK;
    case KI_SCREEN_BUFFER_REGION_PIXELS: {
      KvSbRect clip{};
      const bool clipping = clip_rect(&clip);
      uint64_t n = 0;
      KtInt32 y = 0;
      for (KvSbSpan *s = first_span(r, &y); s; s = successor(r, s, &y)) {
        KtInt32 x0 = s->x_start, x1 = s->x_end;
        if (!clipping || clipped(clip, y, s, &x0, &x1)) n += uint64_t(int64_t(x1) - x0 + 1);
      }
      *value = kv_cell_nat32(KtNat32(std::min<uint64_t>(n, UINT32_MAX)));
      return KI_STATUS_OK;
    }
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtScreenBufferRegion KiScreenBufferRegionCopy(KtScreenBufferRegion r) noexcept {
  if (!r) return nullptr;
  Region *copy = KiScreenBufferRegionCreate();
  if (!copy) return nullptr;
  if (r->not_empty && size_table(copy, r->y_min, r->y_max)) {
    KiScreenBufferRegionDestroy(copy);
    return nullptr;
  }
  KtInt32 y = 0;
  for (KvSbSpan *s = first_span(r, &y); s; s = successor(r, s, &y)) {
    if (KiScreenBufferRegionAddSpan(copy, y, s->x_start, s->x_end, s->data_index)) {
      KiScreenBufferRegionDestroy(copy);
      return nullptr;
    }
  }
  return copy;
}

KtStatus KiScreenBufferRegionUnion(KtScreenBufferRegion a, KtScreenBufferRegion b) noexcept {
  if (!a || !b) return KI_STATUS_BAD_ARGUMENT;
  Region *from = a == b ? KiScreenBufferRegionCopy(b) : b;  // never walk what is being changed
  if (!from) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  KtInt32 y = 0;
  for (KvSbSpan *s = first_span(from, &y); s && !status; s = successor(from, s, &y))
    status = KiScreenBufferRegionAddSpan(a, y, s->x_start, s->x_end, 0);
  if (from != b) KiScreenBufferRegionDestroy(from);
  return status;
}

KtStatus KiScreenBufferRegionIntersection(KtScreenBufferRegion a, KtScreenBufferRegion b) noexcept {
  if (!a || !b) return KI_STATUS_BAD_ARGUMENT;
  return combine(a, b, SetOp::intersection);
}

KtStatus KiScreenBufferRegionDifference(KtScreenBufferRegion a, KtScreenBufferRegion b) noexcept {
  if (!a || !b) return KI_STATUS_BAD_ARGUMENT;
  if (!a->not_empty && !b->not_empty) return KI_STATUS_OK;
  return combine(a, b, SetOp::difference);
}
