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

struct KvRpRowCache {
  std::unordered_map<const KtRadiosityPatch *, KvRpRow> rows;
  std::vector<std::pair<const KtRadiositySource *, KvRpRow *>> step;  // this step's, by source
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

KvRpRow *row_of(const KvRpRowCache *c, const KtRadiositySource *src) noexcept {
  if (!c) return nullptr;
  for (const auto &[source, row] : c->step)
    if (source == src) return row;
  return nullptr;
}

// Room for n more bytes of the row for: rows of patches shot fewer times
// go first, the least recently shot of equals first; none of this step's.
// Shooting tends to come back to the patches it took often, so a full
// budget keeps those rather than turning over with every shot.
bool make_room(KvRpRowCache &c, size_t n, size_t budget, const KvRpRow &for_row) noexcept {
  while (c.bytes + n > budget) {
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
      c.step.emplace_back(src, &row);
    }
  } catch (const std::bad_alloc &) {
    kv_rp_rows_end(s);  // no rows this step: every receiver is evaluated
  }
}

void kv_rp_rows_end(KtRadiosityModuleState &s) noexcept {
  if (!s.rows) return;
  for (auto &[source, row] : s.rows->step) {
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
  s.row_hits = 0;
  if (!s.rows) return;
  for (auto &[patch, row] : s.rows->rows) KiDeallocate(row.entries);
  delete s.rows;
  s.rows = nullptr;
}

uint64_t kv_rp_row_key(const KtRadiosityModuleState &s, const KtRadiositySource *src, const KtRadiosityReceiver &r,
                       uint64_t salt) noexcept {
  if (!r.point || !row_of(s.rows, src)) return 0;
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
  uint64_t h = 2;
  for (uint64_t w : words) h = (h ^ w) * 0xBF58476D1CE4E5B9ull, h ^= h >> 29;  // a word a multiply
  h = mix(h, 0);
  return h ? h : 1;
}

bool kv_rp_row_take(KtRadiosityModuleState &s, const KtRadiositySource *src, uint64_t key, double *factor) noexcept {
  KvRpRow *row = row_of(s.rows, src);
  if (!row || row->cursor >= row->size) return false;
  if (row->entries[row->cursor].key != key) {
    row->size = row->cursor;  // the receivers changed from here: the row fills again
    return false;
  }
  *factor = row->entries[row->cursor++].factor;
  ++s.row_hits;
  return true;
}

void kv_rp_row_keep(KtRadiosityModuleState &s, const KtRadiositySource *src, uint64_t key, double factor) noexcept {
  KvRpRow *row = row_of(s.rows, src);
  if (!row || row->cursor != row->size) return;
  KvRpRowCache &c = *s.rows;
  if (row->size == row->capacity) {
    const size_t grown = row->capacity ? 2 * row->capacity : 256;
    if (!make_room(c, (grown - row->capacity) * sizeof(KvRpRowEntry), s.row_budget, *row)) return;
    void *block = KiReallocate(row->entries, grown * sizeof(KvRpRowEntry));
    if (!block) return;
    c.bytes += (grown - row->capacity) * sizeof(KvRpRowEntry);
    row->entries = static_cast<KvRpRowEntry *>(block), row->capacity = grown;
  }
  row->entries[row->size++] = {key, factor};
  row->cursor = row->size;
}
