/*
** The shooters' form-factor rows (see row_cache.h): a map from patch to
** row, the step's active rows by source, and the byte count held against
** the budget (entries by capacity, so growth is counted before it is made).
*/
#include "render/radiosity/formfactors/row_cache.h"

#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "ki/memory.h"
#include "render/radiosity/module/radiosity_private.h"

struct KvRpRowEntry {
  uint64_t key;
  double factor;
};

struct KvRpRow {
  KvRpRowEntry *entries = nullptr;  // KiAllocate'd: the budget counts what is asked for
  size_t size = 0, capacity = 0, cursor = 0;
  uint64_t shooter = 0;  // the patch's corners and plane when the row was made
  uint64_t last_used = 0;
  size_t shots = 0;  // steps the patch shot in, kept when its entries go
  bool active = false;
};

struct KvRpStepRow {
  const KtRadiositySource *source;
  KvRpRow *row;
  KtRadiosityShooter shooter;  // the patch as the step began
};

struct KvRpRowCache {
  std::unordered_map<const KtRadiosityPatch *, KvRpRow> rows;
  std::vector<KvRpStepRow> step;  // this step's, by source
  size_t receivers = 0;           // the elements of the scene as the step began: a first row's length
  size_t bytes = 0;
  uint64_t clock = 0;
  bool full = false;  // nothing more to evict this step
};

namespace {

uint64_t mix(uint64_t h, uint64_t v) noexcept {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  return h ^ (h >> 29);
}

uint64_t bits(KtFloat f) noexcept {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

uint64_t shooter_hash(const KtRadiosityShooter &sh) noexcept {
  uint64_t h = 1;  // any seed: shooters and receivers hash apart by their own seeds
  for (const auto &c : sh.corner)
    for (KtFloat x : c) h = mix(h, bits(x));
  for (KtFloat x : sh.normal) h = mix(h, bits(x));
  return mix(mix(h, bits(sh.offset)), bits(sh.area));
}

void free_row(KvRpRowCache &c, KvRpRow &row) noexcept {
  c.bytes -= row.capacity * sizeof(KvRpRowEntry);
  KiDeallocate(row.entries);
  row.entries = nullptr, row.size = row.capacity = row.cursor = 0;
}

// Room for n more bytes of the row for: rows of patches shot fewer times
// go first, the least recently shot of equals first; none of this step's.
// Shooting tends to come back to the patches it took often, so a full
// budget keeps those rather than turning over with every shot.
bool make_room(KtRadiosityModuleState &s, size_t n, const KvRpRow &for_row) noexcept {
  KvRpRowCache &c = *s.rows;
  while (c.bytes + n > s.row_budget) {
    if (c.full) return false;
    KvRpRow *victim = nullptr;
    for (auto &[patch, row] : c.rows)
      if (!row.active && row.capacity && row.shots < for_row.shots &&
          (!victim || row.shots < victim->shots || (row.shots == victim->shots && row.last_used < victim->last_used)))
        victim = &row;
    if (!victim) {
      c.full = true;
      return false;
    }
    free_row(c, *victim);
    ++s.rows_evicted;
  }
  return true;
}

}  // namespace

void kv_rp_rows_begin(KtRadiosityModuleState &s, const KtRadiositySource *chain) noexcept {
  kv_rp_rows_end(s);
  if (!s.row_budget) return;
  try {
    if (!s.rows) s.rows = new KvRpRowCache;
    KvRpRowCache &c = *s.rows;
    ++c.clock;
    c.receivers = 0;
    for (const KtRadiosityEntity *e = s.mesh.entity_list; e; e = e->next) c.receivers += e->element_count;
    for (const KtRadiositySource *src = chain; src; src = src->next) {
      if (src->kind != KI_RP_SOURCE_PATCH) continue;
      const auto *d = static_cast<const KtRadiosityPatchSourceData *>(src->data);
      KtRadiosityShooter sh;
      if ((d->transparent & 1) || !kv_rp_shooter_of(d->patch, &sh)) continue;  // a filter colour is no one factor
      KvRpRow &row = c.rows[d->patch];
      if (row.active) continue;  // the patch twice in one chain: its first source keeps the row
      const uint64_t h = shooter_hash(sh);
      if (row.shooter != h) free_row(c, row), row.shooter = h;
      row.cursor = 0, row.last_used = c.clock, row.active = true, ++row.shots;
      c.step.push_back({src, &row, sh});
    }
  } catch (const std::bad_alloc &) {
    kv_rp_rows_end(s);  // no rows this step: every receiver is evaluated
  }
}

void kv_rp_rows_end(KtRadiosityModuleState &s) noexcept {
  if (!s.rows) return;
  for (const KvRpStepRow &step : s.rows->step) {
    KvRpRow *row = step.row;
    row->active = false;
    if (row->size < row->capacity && row->size) {  // the row is as long as it will be: no slack kept
      if (void *block = KiReallocate(row->entries, row->size * sizeof(KvRpRowEntry))) {
        s.rows->bytes -= (row->capacity - row->size) * sizeof(KvRpRowEntry);
        row->entries = static_cast<KvRpRowEntry *>(block), row->capacity = row->size;
      }
    }
  }
  s.rows->step.clear();
  s.rows->full = false;
}

void kv_rp_rows_drop(KtRadiosityModuleState &s) noexcept {
  s.row_hits = s.factors_evaluated = s.visibility_rays = s.rows_evicted = s.rows_cut = 0;
  if (!s.rows) return;
  for (auto &[patch, row] : s.rows->rows) KiDeallocate(row.entries);
  delete s.rows;
  s.rows = nullptr;
}

KvRpStepRow *kv_rp_step_row(const KtRadiosityModuleState &s, const KtRadiositySource *src) noexcept {
  if (!s.rows) return nullptr;
  for (KvRpStepRow &step : s.rows->step)
    if (step.source == src) return &step;
  return nullptr;
}

const KtRadiosityShooter &kv_rp_row_shooter(const KvRpStepRow &row) noexcept { return row.shooter; }

uint64_t kv_rp_row_key(const KtRadiosityModuleState &s, const KvRpStepRow *row, const KtRadiositySource *src,
                       const KtRadiosityReceiver &r, uint64_t salt) noexcept {
  if (!r.point || !row) return 0;
  const KtRadiosityRefinement &ref = s.effective_refinement ? *s.effective_refinement : s.module_default;
  const uint64_t words[] = {
      salt,
      reinterpret_cast<uintptr_t>(r.point),
      bits(r.point[0]) | bits(r.point[1]) << 32,
      bits(r.point[2]) | bits(r.normal[0]) << 32,
      bits(r.normal[1]) | bits(r.normal[2]) << 32,
      bits(r.plane_offset) | uint64_t(r.receives_shadows & 0xFF) << 32 | uint64_t(s.shadows & 0xFF) << 40 |
          uint64_t(src->shadows & 0xFF) << 48 | uint64_t(src->negative & 0xFF) << 56,
      reinterpret_cast<uintptr_t>(r.primitive),
      uint64_t(ref.min_samples) | uint64_t(ref.max_samples) << 32,
      uint64_t(ref.min_samples_index) | uint64_t(ref.ff_accu) << 32,
      uint64_t(s.occluder_state),
      reinterpret_cast<uintptr_t>(s.indirect_occluders),
  };
  // Two lanes of a word a multiply, joined at the end: half the chain of
  // dependent multiplies a receiver waits on.
  uint64_t a = 2, b = 3;
  constexpr size_t n = sizeof words / sizeof words[0];
  for (size_t i = 0; i + 1 < n; i += 2) {
    a = (a ^ words[i]) * 0xBF58476D1CE4E5B9ull, a ^= a >> 29;
    b = (b ^ words[i + 1]) * 0x94D049BB133111EBull, b ^= b >> 31;
  }
  if (n % 2) a = (a ^ words[n - 1]) * 0xBF58476D1CE4E5B9ull, a ^= a >> 29;
  const uint64_t h = mix(a, b);
  return h ? h : 1;
}

bool kv_rp_row_take(KtRadiosityModuleState &s, KvRpStepRow *step, uint64_t key, double *factor) noexcept {
  KvRpRow *row = step ? step->row : nullptr;
  if (!row || row->cursor >= row->size) return false;
  if (row->entries[row->cursor].key != key) {
    row->size = row->cursor;  // the receivers changed from here: the row fills again
    ++s.rows_cut;
    return false;
  }
  *factor = row->entries[row->cursor++].factor;
  ++s.row_hits;
  return true;
}

void kv_rp_row_keep(KtRadiosityModuleState &s, KvRpStepRow *step, uint64_t key, double factor) noexcept {
  KvRpRow *row = step ? step->row : nullptr;
  if (!row || row->cursor != row->size) return;
  KvRpRowCache &c = *s.rows;
  if (row->size == row->capacity) {
    // A first row is asked for whole where the budget holds it unspent
    // (the step's end gives back what it did not use), so that it is not
    // copied as it grows; else it grows as any row.
    size_t grown = row->capacity ? 2 * row->capacity : 256;
    if (!row->capacity && c.receivers > grown && c.bytes + c.receivers * sizeof(KvRpRowEntry) <= s.row_budget)
      grown = c.receivers;
    if (!make_room(s, (grown - row->capacity) * sizeof(KvRpRowEntry), *row)) return;
    void *block = KiReallocate(row->entries, grown * sizeof(KvRpRowEntry));
    if (!block) return;
    c.bytes += (grown - row->capacity) * sizeof(KvRpRowEntry);
    row->entries = static_cast<KvRpRowEntry *>(block), row->capacity = grown;
  }
  row->entries[row->size++] = {key, factor};
  row->cursor = row->size;
}
