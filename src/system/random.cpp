/*
** The engine's random numbers: the process-wide 48-bit linear congruential
** generator of the drand48 family with a stack of saved states, generator
** objects with a state of their own, and the simple random table, a cyclic
** array of precomputed floats.
**
** The shared state is the top of a stack of 16-byte blocks from free list
** KI_FREE_LIST_SYSTEM_RANDOM_STATE; push copies the top, pop drops it, and the bottom state is never
** popped. The stack and the table are created at the second system start
** and freed at module 1's end. The shared state is guarded by the random
** lock only while threads are active; generator objects and the table are
** not locked and belong to one thread at a time. A generator object is one
** heap cell that holds its own state block, so it stays valid across
** engine restarts.
*/
#include <cassert>
#include <cstdint>

#include "ki/free_list.h"
#include "ki/random.h"
#include "ki/thread.h"
#include "system/system_private.h"

namespace {

// x0 is the least significant word: X = x2 2^32 + x1 2^16 + x0.
struct KvRandomState {
  KtNat16 x[3];
  KvRandomState *below;  // the state the next pop restores; null at the bottom
};
static_assert(sizeof(KvRandomState) == 16, "random states are 16-byte free-list blocks");

struct RandomRecord {
  KtFreeList blocks;  // KI_FREE_LIST_SYSTEM_RANDOM_STATE
  KvRandomState *top;
  KtLock lock;
  KtFloat *table;  // the simple random table
  KtInt32 count;   // entries in the table, >= 1
  KtInt32 next;    // invariant: 0 <= next < count
};

RandomRecord *record = nullptr;

constexpr KtInt32 kDefaultSeed = 1;
constexpr KtInt32 kDefaultTableSize = 100;
constexpr uint64_t kMultiplier = 0x5DEECE66Dull;  // words 0xE66D, 0xDEEC, 0x0005
constexpr uint64_t kAddend = 0xB;
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

void seed_state(KvRandomState *s, KtInt32 seed) {
  const auto u = static_cast<KtNat32>(seed);
  s->x[0] = 0x330E;
  s->x[1] = static_cast<KtNat16>(u & 0xFFFFu);
  s->x[2] = static_cast<KtNat16>(u >> 16);
}

// X := (a X + c) mod 2^48; answers the top 31 bits of the new X.
KtInt32 step(KvRandomState *s) {
  uint64_t x = (uint64_t{s->x[2]} << 32) | (uint64_t{s->x[1]} << 16) | s->x[0];
  x = (kMultiplier * x + kAddend) & kMask48;
  s->x[0] = static_cast<KtNat16>(x);
  s->x[1] = static_cast<KtNat16>(x >> 16);
  s->x[2] = static_cast<KtNat16>(x >> 32);
  return static_cast<KtInt32>(x >> 17);
}

KtFloat to_float(KtInt32 bits) { return static_cast<KtFloat>(bits) * (1.0f / 2147483648.0f); }
KtDouble to_double(KtInt32 bits) { return static_cast<KtDouble>(bits) * 4.656612873e-10; }

// The random lock is taken only while threads are active; whether it was
// taken is remembered so that the unlock matches even if that changes.
struct SharedAccess {
  bool locked = false;
  KtStatus status = 0;
  SharedAccess() {
    if (record && record->lock && kv_ss_threads_active()) {
      KiThreadDebugLock(record->lock, &status);
      locked = true;
    }
  }
  // The lock's status, to be OR-ed into a status answer.
  KtStatus release() {
    if (locked) KiThreadDebugUnlock(record->lock, &status);
    locked = false;
    return status ? KI_STATUS_FAIL : 0;
  }
  ~SharedAccess() { release(); }
};

// One draw of the shared generator; 0 before random numbers are initialised.
KtInt32 shared_draw() {
  SharedAccess access;
  return record ? step(record->top) : 0;
}

// n values of the generator s as single-precision fractions; null when
// memory runs out.
KtFloat *make_table(KtInt32 n, KvRandomState *s) {
  auto *t = static_cast<KtFloat *>(KiAllocate(sizeof(KtFloat) * static_cast<size_t>(n)));
  if (t)
    for (KtInt32 i = 0; i < n; ++i) t[i] = to_float(step(s));
  return t;
}

}  // namespace

struct _KtRandomGenerator {
  KvRandomState *state;  // points at own
  KvRandomState own;
};

KtStatus kv_ss_init_random() noexcept {
  if (record) return 0;
  auto *r = static_cast<RandomRecord *>(KiAllocate(sizeof(RandomRecord)));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = RandomRecord{};
  r->blocks = KiFreeListCreate(KI_FREE_LIST_SYSTEM_RANDOM_STATE, sizeof(KvRandomState));
  r->lock = KiThreadLockCreate();
  r->top = r->blocks ? static_cast<KvRandomState *>(KiFreeListAllocate(r->blocks)) : nullptr;
  if (r->top) {
    // The table is the first stretch of the default sequence; the shared
    // state then starts that sequence afresh, so the first draw after start
    // is the first value of seed 1.
    KvRandomState first{};
    seed_state(&first, kDefaultSeed);
    r->table = make_table(kDefaultTableSize, &first);
    r->count = kDefaultTableSize;
    seed_state(r->top, kDefaultSeed);
    r->top->below = nullptr;
  }
  if (!r->lock || !r->top || !r->table) {
    if (r->blocks) KiFreeListDestroy(r->blocks);
    if (r->lock) KiThreadLockDestroy(r->lock);
    KiDeallocate(r->table);
    KiDeallocate(r);
    return KI_STATUS_NO_MEMORY;
  }
  record = r;
  return 0;
}

KtStatus kv_ss_term_random() noexcept {
  if (!record) return 0;
  RandomRecord *r = record;
  record = nullptr;
  KtStatus status = 0;
  for (KvRandomState *s = r->top; s;) {
    KvRandomState *below = s->below;
    status |= KiFreeListDeallocate(r->blocks, s);
    s = below;
  }
  status |= KiFreeListDestroy(r->blocks);
  status |= KiThreadLockDestroy(r->lock);
  KiDeallocate(r->table);
  KiDeallocate(r);
  return status;
}

KtStatus KiRandomInitialise(KtInt32 seed) noexcept {
  SharedAccess access;
  if (!record) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  seed_state(record->top, seed);
  return access.release();
}

KtStatus KvRandomInitialiseAndSkip(KtInt32 seed, KtInt32 draws) noexcept {
  SharedAccess access;
  if (!record) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  seed_state(record->top, seed);
  for (KtInt32 i = 0; i < draws; ++i) step(record->top);
  return access.release();
}

KtStatus KvRandomGeneratorTakeShared(KtRandomGenerator generator, KtInt32 draws) noexcept {
  if (!generator) return KI_STATUS_BAD_ARGUMENT;
  SharedAccess access;
  if (!record) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KvRandomState *below = generator->state->below;
  *generator->state = *record->top;
  generator->state->below = below;
  for (KtInt32 i = 0; i < draws; ++i) step(record->top);
  return access.release();
}

KtInt32 KiRandomInt32(void) noexcept { return shared_draw(); }
KtFloat KiRandomFloat(void) noexcept { return to_float(shared_draw()); }
KtDouble KiRandomDouble(void) noexcept { return to_double(shared_draw()); }

KtStatus KiRandomPush(void) noexcept {
  SharedAccess access;
  if (!record) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  auto *s = static_cast<KvRandomState *>(KiFreeListAllocate(record->blocks));
  if (!s) return KI_STATUS_NO_MEMORY | access.release();
  *s = *record->top;
  s->below = record->top;
  record->top = s;
  return access.release();
}

KtStatus KiRandomPop(void) noexcept {
  SharedAccess access;
  if (!record) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KvRandomState *s = record->top;
  if (!s->below) return KI_STATUS_BAD_ARGUMENT | access.release();  // the bottom state stays
  record->top = s->below;
  KiFreeListDeallocate(record->blocks, s);
  return access.release();
}

KtRandomGenerator KiRandomGeneratorCreate(void) noexcept {
  auto *g = static_cast<_KtRandomGenerator *>(KiAllocate(sizeof(_KtRandomGenerator)));
  if (!g) return nullptr;
  g->own = KvRandomState{};
  g->state = &g->own;
  return g;
}

KtStatus KiRandomGeneratorInitialise(KtInt32 seed, KtRandomGenerator generator) noexcept {
  if (!generator) return KI_STATUS_BAD_ARGUMENT;
  seed_state(generator->state, seed);
  return 0;
}

KtFloat KiRandomGeneratorFloat(KtRandomGenerator generator) noexcept {
  return generator ? to_float(step(generator->state)) : 0.0f;
}

KtDouble KiRandomGeneratorDouble(KtRandomGenerator generator) noexcept {
  return generator ? to_double(step(generator->state)) : 0.0;
}

KtRandomGenerator KiRandomGeneratorCopy(KtRandomGenerator generator) noexcept {
  if (!generator) return nullptr;
  KtRandomGenerator copy = KiRandomGeneratorCreate();
  if (copy) *copy->state = *generator->state;
  return copy;
}

void KiRandomGeneratorDestroy(KtRandomGenerator generator) noexcept { KiDeallocate(generator); }

KtStatus KiSimpleRandomFloatInitialise(KtInt32 n) noexcept {
  if (n <= 0) return 0;
  if (!record) return KI_STATUS_SYSTEM_NOT_INITIALISED;
  KtFloat *table;
  KtStatus status;
  {
    SharedAccess access;
    table = make_table(n, record->top);
    status = access.release();
  }
  if (!table) return KI_STATUS_NO_MEMORY | status;  // the old table stays
  KiDeallocate(record->table);
  record->table = table;
  record->count = n;
  record->next = 0;
  return status;
}

KtFloat KiSimpleRandomFloat(void) noexcept {
  if (!record) return 0.0f;
  assert(record->next >= 0 && record->next < record->count);
  const KtFloat value = record->table[record->next];
  if (++record->next == record->count) record->next = 0;
  return value;
}

void KiSimpleRandomFloatReset(void) noexcept {
  if (!record) return;
  const double position = static_cast<double>(record->count) * KiRandomFloat();
  // A draw may round to 1.0, which would point one past the last entry.
  const auto next = static_cast<KtInt32>(position);
  record->next = next < record->count ? next : record->count - 1;
}

void KiSimpleRandomFloatTerminate(void) noexcept {}
