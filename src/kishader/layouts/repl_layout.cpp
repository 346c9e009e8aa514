/*
** Replicated texture-space layouts: the s,t plane divided into planks
** (square parquet, herringbone, staggered floorboards, a ladder), each
** point mapped to its plank's number and its position along and across
** the plank, and the filter that weighs a footprint against the joints.
**
** Plank numbers come from a table of 1000 entries that every layout
** shares in content: drawn from a generator of its own seeded with 5, so
** another thread's draws never reach it. Plank indices are worked out in
** 64 bits; one that does not fit 32 bits answers KI_STATUS_BAD_ARGUMENT
** with plank 0 instead of wrapping. A layout is read-only while rendering
** but for the state it writes; callers on several threads pass their own.
*/
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include "kishader/antialias/aa_context_private.h"
#include "ki/layouts.h"
#include "ki/memory.h"
#include "ki/random.h"
#include "ki/status.h"

namespace {

// Turns an s,t point into a plank number and a position along and across that plank, then measures
// how much of a filter footprint falls on joints. Creation fills a layout with defaults and draws
// its table. Argument setters only store values, so a reset must follow to bring the derived
// fields and the chosen layout function into line. The dispatcher calls that function, which ends
// in a shared step writing orientation and plank origin into the state. The filter runs the
// dispatcher on the footprint's centre, then uses those state words to move the corners into plank
// space.
constexpr KtInt32 kTable = 1000;
constexpr KtInt32 kTableSeed = 5;

using LayoutFunction = KtStatus (*)(const KtReplLayout *, KtReplFilterState *, KtFloat *, KtFloat *, KtInt32 *,
                                    KtFloat *, KtFloat *, KtFloat *, KtFloat *) noexcept;

}  // namespace

// Holds the caller's arguments next to values derived from them. The derived ones are valid only
// after kv_si_repl_reset, and the layout owns its table.
struct _KtReplLayout {
  KtInt32 kind;
  KtFloat length, width;
  KtNat32 count;
  KtFloat stagger, scale, inverse_scale, joint;
  KtInt32 *table;                // 1000 plank numbers, 0..999
  // Reset assigns these only in the branches of kinds that use them, so read them with the kind in
  // mind: the ladder's a is its period in s, while the herringbone's b is twice the run length.
  KtFloat a, b, c, c_prime;      // by kind
  KtFloat strip_width, run_length;
  KtFloat stagger_length;
  KtFloat relative_joint, across_joint, half_along, half_across, relative_joint_again;
  KtInt32 wide;
  KtReplFilterState state;       // for callers that pass none
  // Null until the first successful reset; the dispatcher refuses a layout in that condition.
  LayoutFunction function;
};
static_assert(offsetof(_KtReplLayout, table) < offsetof(_KtReplLayout, state) &&
                  offsetof(_KtReplLayout, state) < offsetof(_KtReplLayout, function),
              "fields in their documented order");

namespace {

// A plank index being worked out: 64 bits, with a flag for a value that
// left 32 bits.
struct Index {
  int64_t v = 0;
  bool overflow = false;
};

constexpr int64_t kMax32 = std::numeric_limits<KtInt32>::max();

// The negated range test also catches NaN, which fails both comparisons. A refused value comes
// back as index 0 with the flag set, so positions are still computed from 0 while plank_of reports
// the failure.
Index floor_of(double q) noexcept {
  Index r;
  const double f = std::floor(q);
  if (!(f >= -double(kMax32) - 1 && f <= double(kMax32))) return {0, true};
  r.v = int64_t(f);
  return r;
}
// The quotient is narrowed to float before the floor, so a value just under a whole number can
// round up into the next cell.
Index floorf_of(KtFloat x, KtFloat d) noexcept { return floor_of(double(KtFloat(x / d))); }

// The arithmetic of indices marks an overflow rather than wrapping (a
// count from data times a cell number can pass 64 bits).
Index operator+(Index a, Index b) noexcept {
  Index r{0, a.overflow || b.overflow};
  r.overflow |= __builtin_add_overflow(a.v, b.v, &r.v);
  return r;
}
Index operator*(int64_t k, Index a) noexcept {
  Index r{0, a.overflow};
  r.overflow |= __builtin_mul_overflow(k, a.v, &r.v);
  return r;
}
// Maps signed cell numbers to distinct non-negative ones, so cells on either side of zero do not
// mirror each other: 0, 1, 2 give 0, 2, 4 and -1, -2 give 3, 5.
Index fold(Index x) noexcept { return x.v >= 0 ? 2 * x : Index{1, false} + -2 * x; }
// Like fold, but negatives land on the odd numbers from 1 up: -1 gives 1, -2 gives 3. Changing
// either formula renumbers the planks of existing patterns.
Index fold_squares(Index x) noexcept { return x.v >= 0 ? 2 * x : -2 * x + Index{-1, false}; }
bool fits(Index a) noexcept { return !a.overflow && a.v >= -kMax32 - 1 && a.v <= kMax32; }

// The table entry of an index; KI_STATUS_BAD_ARGUMENT and plank 0 for an
// index past 32 bits.
KtStatus plank_of(const KtReplLayout *l, Index x, KtInt32 *plank) noexcept {
  // The second modulo step keeps the subscript in 0..999 for a negative index, since C++
  // remainders take the dividend's sign: -3 becomes 997.
  if (!fits(x)) {
    *plank = 0;
    return KI_STATUS_BAD_ARGUMENT;
  }
  *plank = l->table[((x.v % kTable) + kTable) % kTable];
  return KI_STATUS_OK;
}

KtReplFilterState *state_of(const KtReplLayout *l, KtReplFilterState *state) noexcept {
  // The const is cast away because the fallback block lives inside the layout; a call without a
  // state therefore modifies the layout it was given.
  return state ? state : const_cast<KtReplFilterState *>(&l->state);
}

// The common ending of every layout: positions into the cells, the
// orientation and plank origin into the state, derivatives divided,
// tangents exchanged for planks along t.
void finish(const KtReplLayout *l, KtReplFilterState *st, KtFloat *s, KtFloat *t, KtFloat along, KtFloat across,
            KtInt32 orientation, KtFloat *ds, KtFloat *dt, KtFloat *ts, KtFloat *tt) noexcept {
  // The origin must be taken before s and t are overwritten below. It is the plank's corner in the
  // caller's own coordinates, so any stagger is already accounted for.
  const KtFloat L = l->length, W = l->width;
  st->w[KI_REPL_ORIENTATION].i = orientation;
  if (orientation) {
    st->w[KI_REPL_ORIGIN_S].f = *s - along * L;
    st->w[KI_REPL_ORIGIN_T].f = *t - across * W;
  } else {
    st->w[KI_REPL_ORIGIN_S].f = *s - across * W;
    st->w[KI_REPL_ORIGIN_T].f = *t - along * L;
  }
  *s = along;
  *t = across;
  if (ds) *ds /= L;
  if (dt) *dt /= W;
  // Tangents trade places only when both are present, so that ts follows the plank's length
  // whichever way the plank runs.
  if (ts && tt && !orientation)
    for (int i = 0; i < 3; ++i) std::swap(ts[i], tt[i]);
}

bool even(Index x) noexcept { return (x.v & 1) == 0; }

}  // namespace

extern "C" {

// Squares of side L alternate direction like a chessboard, and each is cut into N strips. With L
// 0.4 and N 4, the point (0.55, 0.25) is in column 1, row 0: an odd difference, so planks run
// along t. Along is 0.625, x is 1.5, giving strip 1 and across 0.5, and the index is 1 +
// fold_squares(4) = 9.
KtStatus kv_si_repl_squares(const KtReplLayout *l, KtReplFilterState *state, KtFloat *s, KtFloat *t, KtInt32 *plank,
                            KtFloat *ds, KtFloat *dt, KtFloat *ts, KtFloat *tt) noexcept {
  const KtFloat L = l->length, w = l->width;  // w: L / N since the reset
  const Index m = floorf_of(*t, L), c = floorf_of(*s, L);
  // Both cell numbers fit 32 bits, so this plain 64-bit subtraction cannot overflow.
  const bool along_s = even({m.v - c.v, false});
  const KtFloat along = along_s ? (*s - KtFloat(c.v) * L) / L : (*t - KtFloat(m.v) * L) / L;
  const KtFloat x = along_s ? (*t - KtFloat(m.v) * L) / w : (*s - KtFloat(c.v) * L) / w;
  const Index k = floor_of(x);  // the strip within the square
  const KtStatus status = plank_of(l, k + fold_squares(int64_t(l->count) * (31 * m + c)), plank);
  finish(l, state_of(l, state), s, t, along, x - KtFloat(k.v), along_s ? 1 : 0, ds, dt, ts, tt);
  return status;
}

// Boards run along s in bands of N rows, and even bands are shifted by the stagger. With L 0.4, W
// 0.1, N 4 and stagger 0.5, the point (0.3, 0.25) is in band 0, row 2. Shifted s is 0.5, so the
// board is 1, along is 0.25, and the index is 2 + 4 * (2 + 0) = 10. The origin in s comes out as
// 0.2.
KtStatus kv_si_repl_floorboards(const KtReplLayout *l, KtReplFilterState *state, KtFloat *s, KtFloat *t, KtInt32 *plank,
                                KtFloat *ds, KtFloat *dt, KtFloat *ts, KtFloat *tt) noexcept {
  const KtFloat L = l->length, W = l->width, row = KtFloat(l->count) * W;
  const Index g = floorf_of(*t, row);
  const KtFloat h = *t - KtFloat(g.v) * row;
  const Index q = floorf_of(h, W);
  const KtFloat across = (h - KtFloat(q.v) * W) / W;
  const KtFloat shifted = even(g) ? *s + l->stagger * L : *s;
  const Index o = floorf_of(shifted, L);
  const KtFloat along = (shifted - KtFloat(o.v) * L) / L;
  const KtStatus status = plank_of(l, q + int64_t(l->count) * (fold(o) + 31 * fold(g)), plank);
  finish(l, state_of(l, state), s, t, along, across, 1, ds, dt, ts, tt);
  return status;
}

// One period in s holds a column of planks lying along s, L wide, followed by N planks standing
// along t. With L 0.4, W 0.1 and N 4 the period is 0.8: s = 0.95 leaves h = 0.15, in the first
// part, while s = 0.55 falls in the second, on standing plank 1.
KtStatus kv_si_repl_ladder(const KtReplLayout *l, KtReplFilterState *state, KtFloat *s, KtFloat *t, KtInt32 *plank,
                           KtFloat *ds, KtFloat *dt, KtFloat *ts, KtFloat *tt) noexcept {
  const KtFloat L = l->length, W = l->width, period = l->a;
  const Index g = floorf_of(*s, period);
  const KtFloat h = *s - KtFloat(g.v) * period;
  KtFloat along, across;
  KtStatus status;
  KtInt32 orientation;
  if (h < L) {
    along = h / L;
    const Index u = floorf_of(*t, W);
    across = (*t - KtFloat(u.v) * W) / W;
    status = plank_of(l, fold(u) + 31 * fold(g), plank);
    orientation = 1;
  } else {
    const Index u = floorf_of(h - L, W);
    across = (h - L - KtFloat(u.v) * W) / W;
    // Even standing planks are staggered, so the end joints of neighbours do not line up.
    const KtFloat shifted = even(u) ? *t + l->stagger * L : *t;
    const Index v = floorf_of(shifted, L);
    along = (shifted - KtFloat(v.v) * L) / L;
    status = plank_of(l, fold(v) + 31 * (u + fold(g)), plank);
    orientation = 0;
  }
  finish(l, state_of(l, state), s, t, along, across, orientation, ds, dt, ts, tt);
  return status;
}

// Works on strips A wide and B long, then cuts the strip found into planks. The plane is divided
// into diagonal bands 2B high in t - s, and a point is first moved back to band 0. Two staircase
// tests then tell upright strips, lying strips and the upright strips of the next band apart.
KtStatus kv_si_repl_herringbone(const KtReplLayout *l, KtReplFilterState *state, KtFloat *s, KtFloat *t, KtInt32 *plank,
                                KtFloat *ds, KtFloat *dt, KtFloat *ts, KtFloat *tt) noexcept {
  const double A = l->strip_width, B = l->run_length;
  const auto floor_scaled = [](double x, double p, double q, double r) { return std::floor((x - p) / r) * r + q; };
  const Index i = floorf_of(*t - *s, l->b);
  // Since c - c_prime is 2B, moving back i bands puts t1 - s1 between 0 and 2B. Both shifts also
  // contain 31A, which the strip numbering has to stay consistent with.
  const double s1 = *s - double(i.v) * l->c_prime, t1 = *t - double(i.v) * l->c;
  double u, v;
  Index base;
  KtInt32 orientation;
  // The staircase's height at s1 is the top of the upright strip that starts in that column; a
  // point below it belongs to that strip.
  if (floor_scaled(s1, 0, B, A) > t1) {
    const Index j = floor_of(s1 / A);
    u = s1 - double(j.v) * A, v = t1 - double(j.v) * A;
    base = 62 * fold(i) + fold(j);
    orientation = 0;
  } else if (floor_scaled(s1, -B, B, A) > t1) {
    const Index k = floor_of((t1 - B) / A);
    u = t1 - B - double(k.v) * A, v = B - double(k.v + 1) * A + s1;
    base = 31 * fold(i) + fold(k);
    orientation = 1;
  } else {
    // The point lies above both staircases, so it is measured from the next band. Using i + 1 in
    // the number gives an upright strip one plank number on both sides of the band border. With A
    // = B = 0.4, W 0.1 and N 4, (0.15, 0.9) gives j = -30, base 2 * 62 + 61 = 185 and index 1 + 4
    // * 185 = 741.
    const double s2 = s1 - l->c_prime, t2 = t1 - l->c;
    const Index j = floor_of(s2 / A);
    u = s2 - double(j.v) * A, v = t2 - double(j.v) * A;
    base = 62 * fold(i + Index{1}) + fold(j);
    orientation = 0;
  }
  const double W = l->width, L = l->length;
  // When N planks side by side are wider than one is long, reset has swapped the strip's
  // dimensions. Planks then lie across the strip, so the two coordinates and the orientation are
  // exchanged.
  const double across_of = l->wide ? v : u, along_of = l->wide ? u : v;
  if (l->wide) orientation = 1 - orientation;
  const Index k2 = floor_of(across_of / W);
  const KtFloat across = KtFloat((across_of - double(k2.v) * W) / W), along = KtFloat(along_of / L);
  const KtStatus status = plank_of(l, k2 + int64_t(l->count) * base, plank);
  finish(l, state_of(l, state), s, t, along, across, orientation, ds, dt, ts, tt);
  return status;
}

// Validates first and writes afterwards, so a refused layout keeps its earlier derived values.
// Call it after changing arguments and before using the layout.
KtStatus kv_si_repl_reset(KtReplLayout *l) noexcept {
  // A zero length or width would divide by zero below: refused with the
  // negative ones.
  if (!l || l->kind < KI_REPL_SQUARES || l->kind > KI_REPL_LADDER || !(l->length > 0) || !(l->width > 0) ||
      l->count == 0 || !(l->scale >= 1e-6f))
    return KI_STATUS_BAD_ARGUMENT;
  const KtFloat L = l->length, N = KtFloat(l->count);
  l->inverse_scale = 1.0f / l->scale;
  l->stagger_length = l->stagger * L;
  l->strip_width = N * l->width;
  l->run_length = L;
  l->wide = N * l->width > L ? 1 : 0;
  l->relative_joint = l->joint / L;
  switch (l->kind) {
    case KI_REPL_FLOORBOARDS:
      l->a = l->stagger * L;
      l->function = kv_si_repl_floorboards;
      break;
    case KI_REPL_LADDER:
      l->a = N * l->width + L;
      l->b = l->stagger * L;
      l->function = kv_si_repl_ladder;
      break;
    case KI_REPL_HERRINGBONE:
      // Keeps the strip width no greater than the run length, which the staircase tests rely on: L
      // 0.4 with eight planks of 0.1 gives width 0.4 and run 0.8.
      if (N * l->width > L) l->strip_width = L, l->run_length = N * l->width;
      l->b = 2 * l->run_length;
      l->c = l->run_length + 31 * l->strip_width;
      l->c_prime = 31 * l->strip_width - l->run_length;
      l->function = kv_si_repl_herringbone;
      break;
    default:
      // Squares replace the caller's width by L / N, so reading the width back afterwards, or
      // switching to another kind, sees the replaced value.
      l->width = L / N;
      l->strip_width = L;
      l->function = kv_si_repl_squares;
      break;
  }
  // These must follow the switch because squares change the width there. A joint of 0.02 with L
  // 0.4 and W 0.1 gives 0.05 of the length and 0.2 of the width, hence halves of 0.025 and 0.1.
  l->half_along = 0.5f * l->relative_joint;
  l->half_across = 0.5f * l->relative_joint * L / l->width;
  l->across_joint = l->relative_joint * L / l->width;
  l->relative_joint_again = l->relative_joint;
  return KI_STATUS_OK;
}

KtReplLayout *kv_si_repl_create(void) noexcept {
  auto *l = static_cast<KtReplLayout *>(KiAllocate(sizeof(KtReplLayout)));
  auto *table = static_cast<KtInt32 *>(KiAllocate(kTable * sizeof(KtInt32)));
  KtRandomGenerator random = KiRandomGeneratorCreate();
  if (!l || !table || !random) {
    KiDeallocate(l);
    KiDeallocate(table);
    KiRandomGeneratorDestroy(random);
    return nullptr;
  }
  std::memset(l, 0, sizeof *l);
  l->kind = KI_REPL_SQUARES;
  l->length = 0.4f, l->width = 0.1f, l->count = 4, l->stagger = 0.5f, l->scale = 1.0f, l->inverse_scale = 1.0f;
  l->joint = 0.02f;
  // The table is attached before the reset so that destroying the layout on failure frees both
  // blocks.
  l->table = table;
  if (KI_FAILED(kv_si_repl_reset(l))) {
    kv_si_repl_destroy(l);
    KiRandomGeneratorDestroy(random);
    return nullptr;
  }
  KiRandomGeneratorInitialise(kTableSeed, random);
  for (KtInt32 &entry : std::span(table, kTable))
    entry = std::min(KtInt32(1000.0 * double(KiRandomGeneratorFloat(random))), kTable - 1);
  KiRandomGeneratorDestroy(random);
  // The shared generator is left where drawing the table from it would
  // have left it.
  KiRandomInitialise(kTableSeed);
  // The draws are discarded; they only advance the generator. Creating a layout therefore restarts
  // the shared sequence for its other users, whereas copying one does not.
  for (KtInt32 i = 0; i < kTable; ++i) KiRandomInt32();
  return l;
}

KtReplLayout *kv_si_repl_copy(const KtReplLayout *layout) noexcept {
  if (!layout) return nullptr;
  auto *l = static_cast<KtReplLayout *>(KiAllocate(sizeof(KtReplLayout)));
  auto *table = static_cast<KtInt32 *>(KiAllocate(kTable * sizeof(KtInt32)));
  if (!l || !table) {
    KiDeallocate(l);
    KiDeallocate(table);
    return nullptr;
  }
  // The derived fields and function pointer come along, so the copy needs no reset. The table
  // pointer must be replaced, or destroying both layouts would free one table twice.
  std::memcpy(l, layout, sizeof *l);
  std::memcpy(table, layout->table, kTable * sizeof(KtInt32));
  l->table = table;
  return l;
}

KtStatus kv_si_repl_destroy(KtReplLayout *layout) noexcept {
  if (!layout) return KI_STATUS_OK;
  KiDeallocate(layout->table);
  KiDeallocate(layout);
  return KI_STATUS_OK;
}

// Checks type and range and stores the value without recomputing anything. Numbers for filter
// results and derived values are refused here and can only be read.
KtStatus kv_si_repl_set_arg(KtReplLayout *l, KtNat32 argument, const KtData *v) noexcept {
  if (!l || !v) return KI_STATUS_BAD_ARGUMENT;
  const auto real = [&](KtFloat *field, bool ok) {
    if (v->type != KI_TYPE_FLOAT || !ok) return KI_STATUS_BAD_ARGUMENT;
    *field = v->value.f32;
    return KI_STATUS_OK;
  };
  // Read before the type is known; it counts only in the cases that go through real, which rejects
  // other types.
  const KtFloat f = v->value.f32;
  switch (argument) {
    case 1:
      if (v->type != KI_TYPE_ENUM || v->value.i32 < KI_REPL_SQUARES || v->value.i32 > KI_REPL_LADDER)
        return KI_STATUS_BAD_ARGUMENT;
      l->kind = v->value.i32;
      return KI_STATUS_OK;
    case 2: return real(&l->length, f > 0);
    case 3: return real(&l->width, f > 0);
    case 4:
      if (v->type != KI_TYPE_NAT32 || v->value.n32 == 0) return KI_STATUS_BAD_ARGUMENT;
      l->count = v->value.n32;
      return KI_STATUS_OK;
    case 5: return real(&l->stagger, std::isfinite(f));
    case 6: return real(&l->joint, f >= 0);
    case 11: return real(&l->scale, f >= 1e-6f);
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtStatus kv_si_repl_get_arg(const KtReplLayout *l, KtNat32 argument, KtData *v) noexcept {
  if (!l || !v) return KI_STATUS_BAD_ARGUMENT;
  // Filter results come from the layout's own state, so those written into a state passed by the
  // caller are not visible here.
  const KtReplWord *w = l->state.w;
  KtFloat f;
  switch (argument) {
    case 1: v->type = KI_TYPE_ENUM, v->value.i32 = l->kind; return KI_STATUS_OK;
    case 4: v->type = KI_TYPE_NAT32, v->value.n32 = l->count; return KI_STATUS_OK;
    case 10: v->type = KI_TYPE_ENUM, v->value.i32 = w[KI_REPL_SIDE].i; return KI_STATUS_OK;
    case 2: f = l->length; break;
    case 3: f = l->width; break;
    case 5: f = l->stagger; break;
    case 6: f = l->joint; break;
    case 7: f = w[KI_REPL_JOINT_COVERAGE].f; break;
    case 8: f = w[KI_REPL_OUTSIDE].f; break;
    case 9: f = w[KI_REPL_ATTENUATION].f; break;
    case 11: f = l->scale; break;
    case 18: f = l->inverse_scale; break;
    case 19: f = l->stagger_length; break;
    case 20: f = l->strip_width; break;
    case 21: f = l->run_length; break;
    case 22: f = KtFloat(l->wide); break;
    case 23: f = l->relative_joint_again; break;
    case 24: f = l->half_along; break;
    case 25: f = l->half_across; break;
    case 26: f = l->relative_joint; break;
    case 27: f = l->across_joint; break;
    case 28: case 33: f = l->b; break;
    case 29: f = l->c_prime; break;
    case 30: f = l->c; break;
    case 31: case 32: f = l->a; break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  v->type = KI_TYPE_FLOAT;
  v->value.f32 = f;
  return KI_STATUS_OK;
}

// Replaces s and t in place by the position along and across the plank. The derivative and tangent
// pointers may be null.
KtStatus kv_si_repl_layout(const KtReplLayout *l, KtReplFilterState *state, KtFloat *s, KtFloat *t, KtInt32 *plank,
                           KtFloat *ds, KtFloat *dt, KtFloat *ts, KtFloat *tt) noexcept {
  if (!l || !l->function || !s || !t || !plank) return KI_STATUS_BAD_ARGUMENT;
  return l->function(l, state, s, t, plank, ds, dt, ts, tt);
}

}  // extern "C"

namespace {

struct Side {
  KtFloat position;  // the centre, 0..1 across the plank's extent
  double half;       // the footprint's half extent
  double joint;      // half the joint
  double relative;   // the joint over the extent
  // Codes stored as the side when the footprint passes the upper or the lower end of this axis.
  KtInt32 beyond, below;
};

// Coverage of the joint nearer to the footprint along one axis; the side
// left and its fraction when larger than the one found so far.
double coverage(const Side &k, KtReplFilterState *st) noexcept {
  const double l = k.position, e = k.half, h = k.joint;
  if (e > 1 - l && (e - (1 - l)) / (2 * e) > st->w[KI_REPL_OUTSIDE].f) {
    st->w[KI_REPL_SIDE].i = k.beyond;
    st->w[KI_REPL_OUTSIDE].f = KtFloat((e - (1 - l)) / (2 * e));
  }
  if (e > l && (e - l) / (2 * e) > st->w[KI_REPL_OUTSIDE].f) {
    st->w[KI_REPL_SIDE].i = k.below;
    st->w[KI_REPL_OUTSIDE].f = KtFloat((e - l) / (2 * e));
  }
  // Gaps between the footprint's edges and the joints at either end. The smaller gap picks the
  // nearer joint, and m is the centre's distance from that end.
  const double upper = 1 - h - (l + e), lower = l - e - h;
  const double d = upper > lower ? lower : upper, m = upper > lower ? l : 1 - l;
  if (d > 0) return 0;
  // Also catches a zero-size footprint that touches the joint, so the divisions below never see e
  // = 0.
  if (h >= m + e) return 1;
  // Either the joint lies wholly inside the footprint or it overlaps partly. With m 0.1 and h
  // 0.025, e = 0.2 gives 0.125 by the first formula and e = 0.1 gives 0.125 by the second.
  double c = e > m + h ? h / e : (h - m + e) / (2 * e);
  // A footprint wider than the plank meets further joints, so the result leans towards the average
  // joint share. For e = 1, c = 0.025 and relative 0.05 it becomes 0.0375.
  if (e > 0.5) c = c * (0.5 / e) + (1 - 0.5 / e) * k.relative;
  return c;
}

}  // namespace

// Fills the state with the plank found and its joint coverage, using the antialiasing footprint
// when there is one and the bare shading point otherwise.
extern "C" KtStatus kv_si_repl_filter(KtReplLayout *l, KtReplFilterState *state) noexcept {
  if (!l) return KI_STATUS_BAD_ARGUMENT;
  KtReplFilterState *st = state_of(l, state);
  KtReplWord *w = st->w;
  const KtFloat k = l->inverse_scale;
  KtAAContext *a = KiAAContextGet();
  KtNat32 count = 1;
  KtFloat *r = nullptr;
  if (a && !KI_FAILED(KiAAContextGetDecomposedSTArea(a, 1, 0.45, 0, &count, &r)) && r && count >= 1) {
    const KtFloat s0 = r[0] * k, s1 = r[1] * k, t0 = r[2] * k, t1 = r[3] * k;
    const KtFloat cs[4] = {s0, s1, s1, s0}, ct[4] = {t0, t0, t1, t1};
    // The corner words hold scaled s,t for now; they are rewritten in plank coordinates once the
    // layout has supplied the origin.
    for (int i = 0; i < 4; ++i) w[KI_REPL_CORNERS_ALONG + i].f = cs[i], w[KI_REPL_CORNERS_ACROSS + i].f = ct[i];
    w[KI_REPL_CORNER_COUNT].i = 4;
    w[KI_REPL_CENTRE_S].f = (s0 + s1) / 2, w[KI_REPL_CENTRE_T].f = (t0 + t1) / 2;
    w[KI_REPL_SIZE_S].f = s1 - s0, w[KI_REPL_SIZE_T].f = t1 - t0;
  } else {
    const KtShaderGlobals *g = kv_si_thread_block();
    w[KI_REPL_CENTRE_S].f = (g ? g->s : 0.0f) * k, w[KI_REPL_CENTRE_T].f = (g ? g->t : 0.0f) * k;
    w[KI_REPL_SIZE_S].f = w[KI_REPL_SIZE_T].f = 0;
    w[KI_REPL_CORNER_COUNT].i = 0;
  }
  // The layout overwrites its inputs, so it gets copies and the centre words keep their s,t
  // values.
  w[KI_REPL_ALONG].f = w[KI_REPL_CENTRE_S].f, w[KI_REPL_ACROSS].f = w[KI_REPL_CENTRE_T].f;
  kv_si_repl_layout(l, st, &w[KI_REPL_ALONG].f, &w[KI_REPL_ACROSS].f, &w[KI_REPL_PLANK].i, nullptr, nullptr, nullptr,
                    nullptr);
  const bool along_s = w[KI_REPL_ORIENTATION].i == 1;
  const KtFloat L = l->length, W = l->width;
  w[KI_REPL_SIZE_ALONG].f = (along_s ? w[KI_REPL_SIZE_S].f : w[KI_REPL_SIZE_T].f) / L;
  w[KI_REPL_SIZE_ACROSS].f = (along_s ? w[KI_REPL_SIZE_T].f : w[KI_REPL_SIZE_S].f) / W;
  const KtFloat along = w[KI_REPL_ALONG].f, across = w[KI_REPL_ACROSS].f;
  // Without a footprint the coverage is a yes or no: the point counts as joint within half a joint
  // of any plank edge.
  if (w[KI_REPL_CORNER_COUNT].i == 0) {
    w[KI_REPL_SIDE].i = 0;
    w[KI_REPL_OUTSIDE].f = 0;
    w[KI_REPL_ATTENUATION].f = 1;
    const bool in_joint = along < l->half_along || along > 1 - l->half_along || across < l->half_across ||
                          across > 1 - l->half_across;
    w[KI_REPL_JOINT_COVERAGE].f = in_joint ? 1.0f : 0.0f;
    return KI_STATUS_OK;
  }
  const KtFloat os = w[KI_REPL_ORIGIN_S].f, ot = w[KI_REPL_ORIGIN_T].f;
  for (int i = 0; i < 4; ++i) {
    const KtFloat s = w[KI_REPL_CORNERS_ALONG + i].f, t = w[KI_REPL_CORNERS_ACROSS + i].f;
    w[KI_REPL_CORNERS_ALONG + i].f = along_s ? (s - os) / L : (t - ot) / L;
    w[KI_REPL_CORNERS_ACROSS + i].f = along_s ? (t - ot) / W : (s - os) / W;
  }
  const double e = KtFloat(double(w[KI_REPL_SIZE_ALONG].f) * 0.5 * 1.8);
  const double g = KtFloat(double(w[KI_REPL_SIZE_ACROSS].f) * 0.5 * 1.8);
  w[KI_REPL_SIDE].i = 0;
  w[KI_REPL_OUTSIDE].f = 0;
  // Side codes follow the surface, not the plank: 1 and 2 are the upper and lower ends in s, 3 and
  // 4 those in t, and 0 means no overhang.
  const double ca = coverage({along, e, l->half_along, l->relative_joint, along_s ? 1 : 3, along_s ? 2 : 4}, st);
  const double ct = coverage({across, g, l->half_across, l->across_joint, along_s ? 3 : 1, along_s ? 4 : 2}, st);
  const double most = std::max(e, g);
  // Fades large footprints, without a jump at 0.75: a half extent of 1.5 gives 0.5.
  w[KI_REPL_ATTENUATION].f = most < 0.75 ? 1.0f : KtFloat(0.75 / most);
  // Combines the two axes without counting their overlap twice: 0.5 and 0.5 give 0.75.
  w[KI_REPL_JOINT_COVERAGE].f = KtFloat(ca + ct * (1 - ca));
  return KI_STATUS_OK;
}
