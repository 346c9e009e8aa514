/*
** Segments and segment loops: chains of 2D parameter points with the
** faceter's vertex data, built one point at a time on the calling thread's
** builder state, and the operations on lists of loops (linking open chains,
** connecting inner loops into outer ones, copying, scaling, bounds).
**
** Records come from the geometric-operations lists, else the faceting
** call's memory reserve; a reserve record is never given back (the reserve
** goes as a whole). A failed growth of the builder's array keeps the array
** and reports the memory failure; the build then ends without a loop, as
** one with a point that could not be made does.
*/
#include <cmath>
#include <cstring>
#include <numbers>
#include <type_traits>

#include "geometry/common/tolerance.h"
#include "geometry/faceter/faceter_private.h"
#include "ki/control.h"
#include "ki/geomops_ids.h"
#include "ki/memory.h"
#include "ki/status.h"

static_assert(std::is_trivially_copyable_v<kv_fa_segments2d>, "thread copies take the builder state by value");

namespace {

// Entries in the builder's first array, the headroom added by each growth, and the size a larger
// array is cut back to after a build.
constexpr KtNat32 kBlock = 256;

// The geometric-operations module's record calls, late-bound: null while it is absent.
template <typename F>
F geomops(KtNat32 id) noexcept {
  // Looked up again on each call and not cached, so the wrappers below follow whatever is
  // registered at that moment.
  return reinterpret_cast<F>(KiCallBackGet(id));
}
KtSegment *segment_create(const KtDouble *p, void *data, KtSegment *next) noexcept {
  auto f = geomops<decltype(&KiSegmentCreate)>(KI_CALL_BACK_GEOMOPS_SEGMENT_CREATE);
  return f ? f(p, data, next) : nullptr;
}
KtSegmentLoop *loop_create(KtNat32 flags, KtSegment *first, KtSegment *last, void *next) noexcept {
  auto f = geomops<decltype(&KiSegmentLoopCreate)>(KI_CALL_BACK_GEOMOPS_SEGMENT_LOOP_CREATE);
  return f ? f(flags, first, last, next) : nullptr;
}
void segment_destroy(KtSegment *s) noexcept {
  if (auto f = geomops<decltype(&KiSegmentDestroy)>(KI_CALL_BACK_GEOMOPS_SEGMENT_DESTROY)) f(s, nullptr);
}
void loop_destroy(KtSegmentLoop *l) noexcept {
  if (auto f = geomops<decltype(&KiSegmentLoopDestroy)>(KI_CALL_BACK_GEOMOPS_SEGMENT_LOOP_DESTROY)) f(l, nullptr);
}

// The calling thread's builder, or null without a context or before initialisation. The builder
// functions below turn that null into a quiet no-op or an error status.
kv_fa_segments2d *state() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  return c && c->segments2d.initialised ? &c->segments2d : nullptr;
}

// A null entry (a point that could not be made) matches nothing.
bool same(const KtSegment *s, const KtDouble p[2]) noexcept {
  return s && kv_fa_close(s->x, p[0]) && kv_fa_close(s->y, p[1]);
}
// Unlike the overload above, this one needs both segments to exist.
bool same(const KtSegment *a, const KtSegment *b) noexcept { return kv_fa_close(a->x, b->x) && kv_fa_close(a->y, b->y); }

// A record carved from the memory reserve goes back to it, so a retired
// reserve is freed with its last record.
void free_segment(KtSegment *s) noexcept {
  if (!s) return;
  if (kv_fa_mem_allocated(s)) kv_fa_deallocate(s);
  else segment_destroy(s);
}
// Frees the record but not its points. It also clears user, which holds the link to the next loop,
// so a caller walking a list has to read that link first.
void free_loop_record(KtSegmentLoop *l) noexcept {
  if (!l) return;
  l->first = l->last = nullptr;
  l->user = nullptr;
  if (kv_fa_mem_allocated(l)) kv_fa_deallocate(l);
  else loop_destroy(l);
}

// A loop may be made without its last point, as KvCreateSegmentLoop does; the end is then found by
// walking the chain.
KtSegment *last_of(const KtSegmentLoop *l) noexcept { return l->last ? l->last : KvFindLastSegment(l->first); }

// Calls f on each point of a loop, first through last.
template <typename F>
void each_point(const KtSegmentLoop *l, F &&f) noexcept {
  KtSegment *last = l->first ? last_of(l) : nullptr;
  for (KtSegment *s = l->first; s;) {
    // Read before f runs, because f may free s. This is what lets KvSegmentLoopDestroy use the
    // same walk.
    KtSegment *next = s->next;
    f(s);
    // Stops at the last point whatever its next says, and also on coming back to the first, so a
    // ring is visited once.
    if (s == last || next == l->first) break;
    s = next;
  }
}

// Loops are chained through their user field, so it cannot carry other data. Returning a reference
// lets callers relink a list through the address of a link, with no special case for the head.
KtSegmentLoop *&next_of(KtSegmentLoop *l) noexcept {
  return reinterpret_cast<KtSegmentLoop *&>(l->user);
}

// Grows the array to n + 256 entries, new ones null; false (reported) when it cannot.
bool grow(kv_fa_segments2d &b, KtNat32 n) noexcept {
  // The new size counts from the wanted index, not from the old capacity: index 256 gives 512
  // entries, and a numbered add at 1000 gives 1256.
  const KtNat32 capacity = n + kBlock;
  void *block = KiReallocate(b.points, capacity * sizeof(KtSegment *));
  if (!block) {
    // The old array stays in place. The flag makes KvEndSegments free the points and return no
    // loop, rather than a loop with a point missing.
    b.failed = 1;
    kv_fa_mem_error();
    return false;
  }
  b.points = static_cast<KtSegment **>(block);
  // The reallocated tail has undefined contents; nulls there are what KvEndSegments recognises as
  // holes.
  for (KtNat32 i = b.capacity; i < capacity; ++i) b.points[i] = nullptr;
  b.capacity = capacity;
  return true;
}

enum class Match { both, last_only };

// The adders' common path: the matching segment, else a new one appended.
KtSegment *add(const KtDouble p[2], void *data, Match match, bool overwrite) noexcept {
  // Returns the existing segment when the point repeats the last one or, with Match::both, the
  // first. Adding the four corners of a square and then the first again thus leaves a count of 4
  // and returns the first corner.
  kv_fa_segments2d *b = state();
  if (!b || !p) return nullptr;
  if (b->count > 0) {
    KtSegment *found = same(b->points[b->count - 1], p) ? b->points[b->count - 1] : nullptr;
    if (!found && match == Match::both && same(b->points[0], p)) found = b->points[0];
    if (found) {
      if (overwrite) {
        found->x = p[0];
        found->y = p[1];
        found->user = data;
      }
      return found;
    }
  }
  // The array is grown before the segment is made, so a failed growth leaves no segment without an
  // owner.
  if (b->count >= b->capacity && !grow(*b, b->count)) return nullptr;
  KtSegment *s = KvCreateSegment(p, data, nullptr);
  // Stored and counted even when null: the gap tells KvEndSegments that a point could not be made.
  b->points[b->count++] = s;
  return s;
}

void free_points(kv_fa_segments2d &b, KtNat32 n) noexcept {
  for (KtNat32 i = 0; i < n; ++i) {
    free_segment(b.points[i]);
    b.points[i] = nullptr;
  }
}

// The clockwise turn at b from a to c, in [0, 2 pi).
KtDouble clockwise(const KtSegment *a, const KtSegment *b, const KtSegment *c) noexcept {
  // KvAngleBetweenSegments is positive counter-clockwise, in -pi to pi. An angle of -pi/2 becomes
  // pi/2, and pi/2 becomes 3 pi/2, so turns can be ranked by plain comparison.
  const KtDouble alpha = KvAngleBetweenSegments(a, b, c);
  return alpha <= 0 ? -alpha : 2 * std::numbers::pi - alpha;
}

// Finds the predecessor by walking the loop, since segments link forward only. Null when no point
// leads to it, as for the sole point of an open chain.
KtSegment *before(const KtSegmentLoop *q, const KtSegment *point) noexcept {
  KtSegment *found = nullptr;
  each_point(q, [&](KtSegment *s) {
    if (s->next == point) found = s;
  });
  return found;
}

// True for a factor that should leave a coordinate alone: near 1, or near 0. The second stands for
// "no scale", which is what KvCalcSamplePointsUVScales answers without samples; multiplying by it
// would flatten the loop onto a line.
bool neutral(KtDouble s, KtDouble t) noexcept { return std::fabs(s) < t || kv_tolerance::equals_one(s, t); }

// Takes the record from the geometric-operations module, else from the memory reserve; null when
// both fail. The points stay the caller's in that case.
KtSegmentLoop *new_loop(KtNat32 flags, KtSegment *first, KtSegment *last, KtSegmentLoop *next) noexcept {
  KtSegmentLoop *l = loop_create(flags, first, last, next);
  if (!l) {
    l = static_cast<KtSegmentLoop *>(kv_fa_mem_allocate(sizeof(KtSegmentLoop)));
    if (l) *l = KtSegmentLoop{flags, first, last, next};
  }
  return l;
}

}  // namespace

// ---- Building ----

KtStatus KvBeginSegments() noexcept {
  // Starts a build; one already begun is refused and left untouched. The array is kept from build
  // to build and allocated here just when there is none, at first use or after a purge.
  kv_fa_segments2d *b = state();
  if (!b) return KI_STATUS_BAD_ARGUMENT;
  if (b->begun) return KI_STATUS_ERROR_INVALID;
  if (!b->capacity) {
    b->points = static_cast<KtSegment **>(KiAllocate(kBlock * sizeof(KtSegment *)));
    if (!b->points) {
      b->capacity = 0;
      return kv_fa_mem_error();
    }
    b->capacity = kBlock;
  }
  // Every entry, not only the last build's: a numbered add may have gone past its count.
  for (KtNat32 i = 0; i < b->capacity; ++i) b->points[i] = nullptr;
  b->count = 0;
  b->failed = 0;
  b->begun = 1;
  // Cleared with the rest, so KvReverseSegments has to be called between begin and end to have an
  // effect.
  b->reverse = 0;
  return KI_STATUS_OK;
}

// On a match the segment found keeps its own coordinates and data, and the data passed in is not
// stored.
KtSegment *KvAddSegment(const KtDouble point[2], void *data) noexcept { return add(point, data, Match::both, false); }
// On a match the segment found takes over the new coordinates and data; its former data pointer is
// replaced without being released.
KtSegment *KvPutSegment(const KtDouble point[2], void *data) noexcept { return add(point, data, Match::both, true); }
// Compares with the last point alone, so a point that closes the outline is appended as a segment
// of its own; KvEndSegments later drops it unless the flags are exactly KV_SEGMENT_LOOP_OPEN.
KtSegment *KvNewSegment(const KtDouble point[2], void *data) noexcept {
  return add(point, data, Match::last_only, false);
}

KtSegment *KvAddNumberedSegment(const KtDouble point[2], void *data, KtNat32 index) noexcept {
  kv_fa_segments2d *b = state();
  // The bound keeps index + 256 within 32 bits; an index of 0xFFFFFF00 would wrap the capacity to
  // 0.
  if (!b || !point || index >= 0xFFFFFFFFu - kBlock) return nullptr;
  if (index >= b->capacity && !grow(*b, index)) return nullptr;
  KtSegment *s = KvCreateSegment(point, data, nullptr);
  b->points[index] = s;
  // Counts the adds, not the highest index. Indices may come in any order but must fill 0 to count
  // - 1, each once: adding 0, 1 and 3 gives a count of 3 with entry 2 empty, and so no loop.
  ++b->count;
  return s;
}

// Appends a segment made by the caller. After a 1 the builder holds it and KvEndSegments links or
// frees it; after a 0 (a repeat of the last point, no builder, no memory) it stays with the
// caller.
KtInt32 KvInsertSegment(KtSegment *segment) noexcept {
  kv_fa_segments2d *b = state();
  if (!b || !segment) return 0;
  const KtSegment *last = b->count > 0 ? b->points[b->count - 1] : nullptr;
  if (last && same(last, segment)) return 0;
  if (b->count >= b->capacity && !grow(*b, b->count)) return 0;
  b->points[b->count++] = segment;
  return 1;
}

// The lookup of KvAddSegment without the adding: last point first, then the first one.
KtSegment *KvTestSegment(const KtDouble point[2]) noexcept {
  kv_fa_segments2d *b = state();
  if (!b || !point || !b->count) return nullptr;
  if (same(b->points[b->count - 1], point)) return b->points[b->count - 1];
  return same(b->points[0], point) ? b->points[0] : nullptr;
}

// A toggle: calling it twice restores the original direction.
void KvReverseSegments() noexcept {
  if (kv_fa_segments2d *b = state()) b->reverse = !b->reverse;
}

// Links the collected points into a loop and returns it with list chained behind it. When nothing
// can be built, list comes back unchanged, so the result can replace the caller's head in either
// case.
KtSegmentLoop *KvEndSegments(KtNat32 flags, KtSegmentLoop *list) noexcept {
  kv_fa_segments2d *b = state();
  if (!b || !b->begun) return list;
  // Cleared before any return, so a build that yields no loop still counts as ended and a new one
  // can begin.
  b->begun = 0;
  KtNat32 n = b->count;
  if (n == 0) return list;
  KtSegment **e = b->points;
  // A hole left by numbered adding (or a point that could not be made)
  // gives no loop; every point made is freed, also those past the hole.
  for (KtNat32 i = 0; i < n; ++i) {
    if (!e[i] || b->failed) {
      // Runs over the whole capacity because numbered points may lie beyond the count.
      free_points(*b, b->capacity);
      return list;
    }
  }
  if (n == 1) {
    // One point cannot form a chain or ring, so the requested flags are replaced as a whole unless
    // they already include the single bit.
    if (!(flags & KV_SEGMENT_LOOP_SINGLE)) flags = KV_SEGMENT_LOOP_SINGLE;
  } else if (same(e[0], e[n - 1]) && flags != KV_SEGMENT_LOOP_OPEN) {
    // The closing point repeats the first and is dropped: five entries for a square become four.
    // Flags of exactly KV_SEGMENT_LOOP_OPEN skip this, since an open chain keeps both of its ends.
    free_segment(e[n - 1]);
    e[n - 1] = nullptr;
    b->count = --n;
  }
  KtSegment *first = e[0], *last = e[0];
  if (n == 1) {
    e[0]->next = nullptr;
  } else if (!b->reverse) {
    for (KtNat32 i = 0; i + 1 < n; ++i) e[i]->next = e[i + 1];
    e[n - 1]->next = nullptr;
    last = e[n - 1];
  } else {
    // Links each point back to the one before it, down to e[1]; entry 0 is placed according to the
    // kind of loop.
    for (KtNat32 i = n - 1; i >= 2; --i) e[i]->next = e[i - 1];
    if (flags & KV_SEGMENT_LOOP_RING) {
      // A reversed ring still starts at its original first point: 0, 1, 2, 3 becomes 0, 3, 2, 1.
      // Otherwise the order is simply turned round to 3, 2, 1, 0.
      e[0]->next = e[n - 1];
      e[1]->next = nullptr;
      last = e[1];
    } else {
      e[1]->next = e[0];
      e[0]->next = nullptr;
      first = e[n - 1];
      last = e[0];
    }
  }
  KtSegmentLoop *loop = new_loop(flags, first, last, list);
  if (!loop) {
    // Without a loop record nothing would own the linked points, so they are freed here.
    free_points(*b, n);
    kv_fa_mem_error();
    return list;
  }
  if (b->capacity > kBlock) {
    // The loop owns the points by now and the array holds mere pointers, so it can shrink. If
    // shrinking fails, the larger array is kept and still usable.
    if (void *block = KiReallocate(b->points, kBlock * sizeof(KtSegment *))) {
      b->points = static_cast<KtSegment **>(block);
      b->capacity = kBlock;
    }
    b->count = kBlock;
  }
  // Done last because the linking above leaves the final next null.
  if (flags & KV_SEGMENT_LOOP_RING) last->next = first;
  return loop;
}

// Returns the former setting, so that a caller can put it back afterwards.
KtInt32 KvWarnOfNullSegments(KtInt32 on) noexcept {
  kv_fa_segments2d *b = state();
  if (!b) return 0;
  const KtInt32 before = b->warn_of_null_segments;
  b->warn_of_null_segments = on;
  return before;
}

void KvSetSegs2dRespectSegments(KtInt32 on) noexcept {
  if (kv_fa_segments2d *b = state()) b->respect_segments = on;
}

// ---- Records ----

KtSegment *KvCreateSegment(const KtDouble point[2], void *data, KtSegment *next) noexcept {
  if (!point) return nullptr;
  // The module's record is preferred; the reserve's is filled with the same four fields. Either
  // can later go to free_segment, which tells them apart.
  KtSegment *s = segment_create(point, data, next);
  if (!s) {
    s = static_cast<KtSegment *>(kv_fa_mem_allocate(sizeof(KtSegment)));
    if (s) *s = KtSegment{point[0], point[1], data, next};
  }
  return s;
}

// Leaves last null, so functions needing the end walk the chain from first for it.
KtSegmentLoop *KvCreateSegmentLoop(KtNat32 flags, KtSegment *first, KtSegmentLoop *next) noexcept {
  return new_loop(flags, first, nullptr, next);
}

KtSegmentLoop *KvSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last, KtSegmentLoop *next) noexcept {
  return new_loop(flags, first, last, next);
}

// The copy keeps the source's next, so it points into the original chain: KvCopySegmentLoop cuts
// that link, while KvConnectClosedSegmentLoops relies on it. Without a copy function both segments
// share one user pointer; with one, it is called for null data as well.
KtSegment *KvCopySegment(const KtSegment *segment, KtSegmentDataCopyFunc copy) noexcept {
  if (!segment) return nullptr;
  const KtDouble p[2] = {segment->x, segment->y};
  return KvCreateSegment(p, copy ? copy(segment->user) : segment->user, segment->next);
}

void KvDeallocateSegment(KtSegment **segment, KtSegmentUserFunc destroy) noexcept {
  if (!segment || !*segment) return;
  // The user data goes before the segment that holds it, and destroy is not called for null data.
  if (destroy && (*segment)->user) destroy((*segment)->user);
  free_segment(*segment);
  *segment = nullptr;
}

KtStatus KvSegmentLoopDestroy(KtSegmentLoop *loop, KtSegmentUserFunc destroy) noexcept {
  if (!loop) return KI_STATUS_OK;
  // A shared loop borrows its points from another loop, so just its record is freed.
  if (!(loop->flags & KV_SEGMENT_LOOP_SHARED)) {
    each_point(loop, [destroy](KtSegment *s) { KvDeallocateSegment(&s, destroy); });
  }
  free_loop_record(loop);
  return KI_STATUS_OK;
}

// With deep 0 the points survive and must be reachable by some other holder; otherwise each loop
// goes through KvSegmentLoopDestroy, which spares shared points.
void KvDeallocateSegmentLoop(KtSegmentLoop **list, KtInt32 deep, KtSegmentUserFunc destroy) noexcept {
  if (!list) return;
  for (KtSegmentLoop *l = *list; l;) {
    // Has to be read now, as freeing the record clears the link.
    KtSegmentLoop *next = next_of(l);
    if (deep) KvSegmentLoopDestroy(l, destroy);
    else free_loop_record(l);
    l = next;
  }
  *list = nullptr;
}

KtInt32 KvDeleteDegenerateSegmentLoops(KtSegmentLoop **list, KtSegmentUserFunc destroy) noexcept {
  if (!list) return 0;
  KtInt32 removed = 0;
  // Here at is the address of the link leading to the current loop, so removing the head works
  // like removing any other. After a removal at stays, because that link already leads to the next
  // loop.
  for (KtSegmentLoop **at = list; *at;) {
    KtSegmentLoop *l = *at;
    if (l->flags & KV_SEGMENT_LOOP_DEGENERATE) {
      *at = next_of(l);
      KvSegmentLoopDestroy(l, destroy);
      removed = 1;
    } else {
      at = &next_of(l);
    }
  }
  return removed;
}

// ---- Queries and list operations ----

KtNat32 KvSegmentLoopCount(const KtSegmentLoop *list) noexcept {
  KtNat32 n = 0;
  for (; list; list = next_of(const_cast<KtSegmentLoop *>(list))) ++n;
  return n;
}

KtNat32 KvSegmentCount(const KtSegmentLoop *loop) noexcept {
  if (!loop) return 0;
  KtNat32 n = 0;
  each_point(loop, [&n](KtSegment *) { ++n; });
  // An open chain counts its edges, one fewer than its points: four points give 3 when open and 4
  // when closed. The test of n keeps an empty open loop at 0 instead of wrapping below it.
  return (loop->flags & KV_SEGMENT_LOOP_OPEN) && n ? n - 1 : n;
}

KtSegment *KvFindLastSegment(KtSegment *first) noexcept {
  // Ends at a null next or at the point leading back to first. A chain that ran back into any
  // other point would never end here.
  KtSegment *s = first;
  while (s && s->next && s->next != first) s = s->next;
  return s;
}

namespace {
// A loop passes when it has at least one bit of the mask. An empty list gives 1, so callers for
// whom that matters have to test for it.
KtInt32 every(const KtSegmentLoop *list, KtNat32 mask) noexcept {
  for (; list; list = next_of(const_cast<KtSegmentLoop *>(list)))
    if (!(list->flags & mask)) return 0;
  return 1;
}
}  // namespace

KtInt32 KvClosedSegmentLoops(const KtSegmentLoop *list) noexcept { return every(list, KV_SEGMENT_LOOP_CLOSED); }
KtInt32 KvAllOuterSegmentLoops(const KtSegmentLoop *list) noexcept { return every(list, KV_SEGMENT_LOOP_OUTER); }
KtInt32 KvAllHoledSegmentLoops(const KtSegmentLoop *list) noexcept { return every(list, KV_SEGMENT_LOOP_HOLE); }

void KvGetSegmentLoopBound2d(const KtSegmentLoop *list, KtDouble box[4]) noexcept {
  if (!box) return;
  // The box is x minimum, x maximum, y minimum, y maximum. It starts inverted, minimum 1 above
  // maximum 0, which marks a result without points.
  box[0] = box[2] = 1;
  box[1] = box[3] = 0;
  if (!list || !list->first) return;
  bool any = false;
  for (; list; list = next_of(const_cast<KtSegmentLoop *>(list))) {
    each_point(list, [&](KtSegment *s) {
      // The first point sets all four sides regardless of the starting values, so a single point
      // (3, 5) gives 3, 3, 5, 5.
      if (!any || s->x < box[0]) box[0] = s->x;
      if (!any || s->x > box[1]) box[1] = s->x;
      if (!any || s->y < box[2]) box[2] = s->y;
      if (!any || s->y > box[3]) box[3] = s->y;
      any = true;
    });
  }
}

// Moves the loops having any bit of the mask into a new list and leaves the others in place; both
// keep their relative order. Nothing is copied or freed.
KtSegmentLoop *KvExtractSegmentLoops(KtSegmentLoop **list, KtNat32 mask) noexcept {
  if (!list) return nullptr;
  KtSegmentLoop *out = nullptr, **tail = &out;
  for (KtSegmentLoop **at = list; *at;) {
    KtSegmentLoop *l = *at;
    if (l->flags & mask) {
      *at = next_of(l);
      // Cuts the loop off from the source list, so that the returned list ends properly after its
      // last member.
      next_of(l) = nullptr;
      *tail = l;
      tail = &next_of(l);
    } else {
      at = &next_of(l);
    }
  }
  return out;
}

void KvSegmentLoopScaleSegments(KtSegmentLoop *list, KtDouble su, KtDouble sv) noexcept {
  const KtDouble t = kv_fa_get_precision_tols()->tol[1].load(std::memory_order_relaxed);
  // Each axis is judged on its own: factors 0 and 2 turn (3, 4) into (3, 8).
  const bool keep_u = neutral(su, t), keep_v = neutral(sv, t);
  if (keep_u && keep_v) return;
  for (; list; list = next_of(list)) {
    each_point(list, [&](KtSegment *s) {
      if (!keep_u) s->x *= su;
      if (!keep_v) s->y *= sv;
    });
  }
}

// Bit 1 of mode makes new loop records, bit 2 new points; with neither, nothing is done. Mode 1
// gives new records over the same points, mode 2 puts copied points into the existing records and
// returns the given list, mode 3 copies both.
KtSegmentLoop *KvCopySegmentLoop(KtSegmentLoop *list, KtNat32 mode, KtSegmentDataCopyFunc copy) noexcept {
  if (!list || !(mode & 0x3u)) return nullptr;
  KtSegmentLoop *result = nullptr, **tail = &result;
  for (KtSegmentLoop *src = list; src; src = next_of(src)) {
    KtSegment *first = src->first, *last = src->first ? last_of(src) : nullptr;
    KtNat32 flags = src->flags;
    if (mode & 0x2u) {
      // The loop gets points of its own, so destroying it has to free them.
      flags &= ~KV_SEGMENT_LOOP_SHARED;
      KtSegment *head = nullptr, *end = nullptr;
      bool failed = false;
      each_point(src, [&](KtSegment *s) {
        // The walk cannot be broken off from inside, so after a failure the remaining points are
        // passed over.
        if (failed) return;
        KtSegment *c = KvCopySegment(s, copy);
        if (!c) {
          failed = true;
          return;
        }
        // KvCopySegment carried over the source's next; cutting it keeps the unfinished chain
        // null-terminated, which the clean-up after a failure depends on.
        c->next = nullptr;
        if (end) end->next = c;
        else head = c;
        end = c;
      });
      if (failed) {
        for (KtSegment *s = head; s;) {
          KtSegment *next = s->next;
          free_segment(s);
          s = next;
        }
        kv_fa_mem_error();
        if (mode & 0x1u) KvDeallocateSegmentLoop(&result, 1, nullptr);
        return nullptr;
      }
      // The copy is closed just when the source chain really is and its flags say ring.
      if (end && last && last->next == src->first && (flags & KV_SEGMENT_LOOP_RING)) end->next = head;
      first = head;
      last = end;
    } else {
      // Marks the points as borrowed, so that destroying this copy leaves them to the source loop.
      flags |= KV_SEGMENT_LOOP_SHARED;
    }
    KtSegmentLoop *dst = src;
    if (mode & 0x1u) {
      dst = new_loop(flags, first, last, nullptr);
      if (!dst) {
        kv_fa_mem_error();
        // Points of the loops copied so far are freed just when they are copies too.
        KvDeallocateSegmentLoop(&result, mode & 0x2u, nullptr);
        return nullptr;
      }
      *tail = dst;
      tail = &next_of(dst);
    } else {
      dst->flags = flags;
      dst->first = first;
      dst->last = last;
      if (!result) result = dst;
    }
  }
  return result;
}

// Joins open chains where one's last point meets another's first, extending q until nothing fits,
// then turns chains whose two ends meet into rings. Of each pair of meeting points the later
// chain's first is dropped; merge is called as merge(dropped, kept) beforehand, so its data can be
// carried over.
void KvLinkOpenSegmentLoops(KtSegmentLoop **list, KtSegmentMergeFunc merge) noexcept {
  if (!list) return;
  KtSegmentLoop *&head = *list;
  for (KtSegmentLoop *q = head; q; q = next_of(q)) {
    if (!(q->flags & KV_SEGMENT_LOOP_OPEN) || !q->first) continue;
    while (head) {
      KtSegment *end = last_of(q);
      KtSegmentLoop *candidates = nullptr;
      bool after = false, last_before = false;
      for (KtSegmentLoop **at = &head; *at;) {
        KtSegmentLoop *c = *at;
        if (c == q) after = true;
        // Chains starting at q's end are taken out of the list for now. Each is pushed on the
        // front, so candidates holds them in reverse order.
        if (c != q && (c->flags & KV_SEGMENT_LOOP_OPEN) && c->first && same(c->first, end)) {
          *at = next_of(c);
          next_of(c) = candidates;
          candidates = c;
          last_before = !after;
        } else {
          at = &next_of(c);
        }
      }
      if (!candidates) break;
      KtSegmentLoop *chosen = candidates;
      if (next_of(candidates)) {
        // A one-point q has no edge to turn from: every turn counts as 0.
        const KtSegment *a = before(q, end);
        // Where several chains leave the same point, the one with the smallest clockwise turn from
        // q's final edge is followed.
        const auto turn = [&](const KtSegmentLoop *c) {
          const KtSegment *to = c->first->next ? c->first->next : end;
          return a ? clockwise(a, end, to) : 0.0;
        };
        if (!next_of(next_of(candidates))) {
          chosen = turn(candidates) < turn(next_of(candidates)) ? candidates : next_of(candidates);
        } else {
          KtDouble best = turn(candidates);
          for (KtSegmentLoop *c = next_of(candidates); c; c = next_of(c)) {
            const KtDouble t = turn(c);
            if (t < best) {
              best = t;
              chosen = c;
            }
          }
        }
      }
      // Unlink the choice from the candidates; the rest keep their order.
      for (KtSegmentLoop **at = &candidates; *at; at = &next_of(*at)) {
        if (*at == chosen) {
          *at = next_of(chosen);
          break;
        }
      }
      KtSegment *joined = chosen->first, *chosen_last = last_of(chosen);
      // The kept end point takes over the link of the dropped one, which joins the chains without
      // a double point.
      end->next = joined->next;
      if (merge) merge(joined, end);
      // A chosen chain of one point adds nothing behind the end, so q's last point stays as it
      // was.
      if (joined != chosen_last) q->last = chosen_last;
      free_segment(joined);
      free_loop_record(chosen);
      if (candidates) {
        KtSegmentLoop *tail = candidates;
        while (next_of(tail)) tail = next_of(tail);
        // The candidates not chosen re-enter as one run: at the head if the last one found stood
        // before q, else directly behind q, where the outer loop still reaches them.
        if (last_before) {
          next_of(tail) = head;
          head = candidates;
        } else {
          next_of(tail) = next_of(q);
          next_of(q) = candidates;
        }
      }
      if (last_before) break;
    }
  }
  for (KtSegmentLoop *l = head; l; l = next_of(l)) {
    if (!(l->flags & KV_SEGMENT_LOOP_OPEN) || !l->first) continue;
    KtSegment *first = l->first, *end = last_of(l);
    // A one-point chain trivially meets itself and is left open.
    if (first == end || !same(end, first)) continue;
    if (merge) merge(first, end);
    // The first point goes and the equal end point takes its place in the ring: A, B, C, A'
    // becomes B, C, A' with A' leading to B.
    l->first = first->next;
    end->next = l->first;
    l->last = end;
    free_segment(first);
    // Replaces the flags as a whole, so the open bit goes and other bits are not carried over.
    l->flags = KV_SEGMENT_LOOP_RING | KV_SEGMENT_LOOP_CLOSED;
  }
}

// Splices each loop without the outer bit into the loop holding the nearest point, so one outline
// runs around both. The loops must be rings for the splice to work. Use the returned head, since
// the first loop itself may be absorbed.
KtSegmentLoop *KvConnectClosedSegmentLoops(KtSegmentLoop *list) noexcept {
  for (KtSegmentLoop *node = list; node;) {
    if (node->flags & KV_SEGMENT_LOOP_OUTER) {
      node = next_of(node);
      continue;
    }
    KtDouble best = 1e20;
    KtSegment *bp = nullptr, *bs = nullptr;
    KtSegmentLoop *into = nullptr;
    for (KtSegmentLoop *l = list; l; l = next_of(l)) {
      if (l == node) continue;
      each_point(node, [&](KtSegment *p) {
        each_point(l, [&](KtSegment *s) {
          const KtDouble du = s->x - p->x, dv = s->y - p->y, d = du * du + dv * dv;
          // Squared distances are compared, and on a tie the pair found first stays. The starting
          // value of 1e20 means that points 1e10 or more apart are not joined.
          if (d < best) {
            best = d;
            bp = p;
            bs = s;
            into = l;
          }
        });
      });
    }
    // Nothing to connect into (no other loop): the loop stays as it is.
    if (!into) {
      node = next_of(node);
      continue;
    }
    // Taken before any link changes, because last_of may have to walk the ring.
    const bool was_last = bs == last_of(into);
    if (bp->user == bs->user) {
      // With equal data no extra points are needed: swapping the two links merges the rings. Rings
      // A B C and P Q R joined at A and P become A Q R P B C.
      std::swap(bp->next, bs->next);
      if (was_last) into->last = bp;
    } else {
      // With different data the way in and the way back need their own points. The copies are made
      // while the old links stand, as each inherits the next of its original: joining at A and P
      // gives A P' Q R P A' B C.
      KtSegment *s2 = KvCopySegment(bs, nullptr), *p2 = KvCopySegment(bp, nullptr);
      if (!s2 || !p2) {
        free_segment(s2);
        free_segment(p2);
        kv_fa_mem_error();
        // Returns the list with the joins made so far; this pair has not been touched yet.
        return list;
      }
      bs->next = p2;
      bp->next = s2;
      if (was_last) into->last = s2;
    }
    for (KtSegmentLoop **at = &list; *at; at = &next_of(*at)) {
      if (*at == node) {
        *at = next_of(node);
        break;
      }
    }
    next_of(node) = nullptr;
    // The points now belong to the loop they were spliced into, so just the record is freed.
    free_loop_record(node);
    // Starts over, as the nearest points may have changed. Each join removes one loop, so this
    // comes to an end.
    node = list;
  }
  return list;
}

// The signed angle at b from a to c, positive counter-clockwise: a = (1, 0), b = (0, 0), c = (0,
// 1) gives cross product 1, dot product 0 and so pi/2. The lengths need no normalising, since
// atan2 depends on the ratio alone.
KtDouble KvAngleBetweenSegments(const KtSegment *a, const KtSegment *b, const KtSegment *c) noexcept {
  const KtDouble ax = a->x - b->x, ay = a->y - b->y, cx = c->x - b->x, cy = c->y - b->y;
  return std::atan2(ax * cy - ay * cx, ax * cx + ay * cy);
}

// Tests the sign of the same cross product without computing the angle: 1 for a counter-clockwise
// turn from a to c about b, 0 for a clockwise one or for points in line.
KtInt32 KvConcaveSegments(const KtSegment *a, const KtSegment *b, const KtSegment *c) noexcept {
  return (a->x - b->x) * (c->y - b->y) - (c->x - b->x) * (a->y - b->y) > 0 ? 1 : 0;
}

// ---- Life ----

namespace {
// Overwrites the state without freeing the array. A thread context copied by value still points at
// the array of the context it came from, which must not be freed through the copy.
void reset(kv_fa_segments2d &b) noexcept {
  b = kv_fa_segments2d{};
  b.initialised = 1;
  b.respect_segments = 1;
}
// Frees the array of pointers, not the segments they lead to. A capacity of 0 makes the next
// KvBeginSegments allocate again.
void release(kv_fa_segments2d &b) noexcept {
  if (b.capacity && b.points) KiDeallocate(b.points);
  b.points = nullptr;
  b.capacity = 0;
  b.count = 0;
}
}  // namespace

KtStatus KvInitialiseSegments2d() noexcept {
  KtFacetContext *c = KvFacetGetContext();
  // A second initialisation is refused, as the reset would lose the array already held.
  if (!c || c->segments2d.initialised) return KI_STATUS_BAD_ARGUMENT;
  reset(c->segments2d);
  return KI_STATUS_OK;
}

KtStatus KvTerminateSegments2d() noexcept {
  kv_fa_segments2d *b = state();
  if (!b) return KI_STATUS_BAD_ARGUMENT;
  release(*b);
  // From here on state() returns null for this context, so the builder functions do nothing until
  // it is initialised again.
  b->initialised = 0;
  return KI_STATUS_OK;
}

// Gives the array's memory back between builds while the builder stays initialised.
KtStatus KvPurgeSegments2d() noexcept {
  kv_fa_segments2d *b = state();
  if (!b) return KI_STATUS_BAD_ARGUMENT;
  if (!b->begun) release(*b);  // a build in progress keeps its points
  return KI_STATUS_OK;
}

// Works on the given context, not the calling thread's, and resets it even when marked
// initialised, as a copied state may be.
KtStatus KvThreadInitialiseSegments2d(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  reset(thread->segments2d);
  return KI_STATUS_OK;
}

// Does not ask whether the state was initialised: after a release the capacity is 0, so a repeated
// call frees nothing.
KtStatus KvThreadTerminateSegments2d(KtFacetContext *thread) noexcept {
  if (!thread) return KI_STATUS_BAD_ARGUMENT;
  release(thread->segments2d);
  thread->segments2d.initialised = 0;
  return KI_STATUS_OK;
}
