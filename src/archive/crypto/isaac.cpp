/*
** ISAAC, the 32-bit generator with a 256-word state, bit for bit as its
** reference program (randinit with seeding from the results, the round
** with the shift pattern 13, 6, 2, 16), and the secure random generator
** objects built on it.
**
** A generator hands out its results in order 0 .. 255 and runs a round
** when they are used up. New generators are seeded from the operating
** system's random source (getrandom); only when that fails do they fall
** back to the clock-seeded mixing through the engine's shared generator.
** A generator seeded with KvSecureRandomGeneratorInitialise is fully
** determined by its seed, which the key store and the legacy stream rely
** on. Every live generator is linked in the module's list, so terminating
** the module frees what callers left behind. No locks: creating and
** destroying generators must not overlap.
*/
#include <cassert>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sys/random.h>

#include "archive/crypto/crypto_private.h"
#include "ki/clock.h"
#include "ki/random.h"

namespace {

constexpr KtNat32 kGoldenRatio = 0x9E3779B9u;

void mix(KtNat32 m[8]) noexcept {
  m[0] ^= m[1] << 11; m[3] += m[0]; m[1] += m[2];
  m[1] ^= m[2] >> 2;  m[4] += m[1]; m[2] += m[3];
  m[2] ^= m[3] << 8;  m[5] += m[2]; m[3] += m[4];
  m[3] ^= m[4] >> 16; m[6] += m[3]; m[4] += m[5];
  m[4] ^= m[5] << 10; m[7] += m[4]; m[5] += m[6];
  m[5] ^= m[6] >> 4;  m[0] += m[5]; m[6] += m[7];
  m[6] ^= m[7] << 8;  m[1] += m[6]; m[7] += m[0];
  m[7] ^= m[0] >> 9;  m[2] += m[7]; m[0] += m[1];
}

KvCrSecureRandom *from_handle(KtSecureRandom g) noexcept { return reinterpret_cast<KvCrSecureRandom *>(g); }
KtSecureRandom to_handle(KvCrSecureRandom *g) noexcept { return reinterpret_cast<KtSecureRandom>(g); }

// A zeroed generator linked at the head of the live list; null without memory.
// The head of the live list; null while the module is down.
KvCrSecureRandom **live_list() noexcept {
  KvCryptoModule *m = kv_cr_module();
  return m ? &m->generators : nullptr;
}

KvCrSecureRandom *generator_new(const char *function) noexcept {
  KvCrSecureRandom **head = live_list();
  if (!head) {
    kv_cr_misuse_format("%s called before the crypto module was initialised.", function);
    return nullptr;
  }
  auto *g = static_cast<KvCrSecureRandom *>(KiAllocate(sizeof(KvCrSecureRandom)));
  if (!g) return nullptr;
  std::memset(g, 0, sizeof *g);
  g->next = *head;
  if (*head) (*head)->previous = g;
  *head = g;
  return g;
}

// The clock-seeded mixing of the results, used only when the operating
// system's source fails. It reseeds the engine's shared generator.
void seed_results_from_clock(KvCrIsaac *s) noexcept {
  const KtFloat clock = KiClock();
  const KtInt32 seed = clock >= 2147483647.0f ? 2147483647 : clock <= -2147483648.0f ? INT32_MIN : KtInt32(clock);
  KiRandomInitialise(seed);
  for (int i = 0; i < 1024; ++i) {
    const KtNat32 index = KtNat32(KiRandomInt32()) % KV_CR_ISAAC_WORDS;
    s->results[index] ^= KtNat32(KiRandomInt32());
  }
}

}  // namespace

// ---- the ISAAC core ----

// The reference "rngstep": the memory word half a state ahead feeds aa.
void kv_cr_isaac_round(KvCrIsaac *s) noexcept {
  KtNat32 *m = s->memory;
  KtNat32 a = s->aa;
  KtNat32 b = s->bb + ++s->cc;
  for (int i = 0; i < KV_CR_ISAAC_WORDS; ++i) {
    switch (i & 3) {
      case 0: a ^= a << 13; break;
      case 1: a ^= a >> 6; break;
      case 2: a ^= a << 2; break;
      default: a ^= a >> 16; break;
    }
    const KtNat32 x = m[i];
    a += m[(i + KV_CR_ISAAC_WORDS / 2) & (KV_CR_ISAAC_WORDS - 1)];
    const KtNat32 y = m[(x >> 2) & (KV_CR_ISAAC_WORDS - 1)] + a + b;
    m[i] = y;
    b = m[(y >> 10) & (KV_CR_ISAAC_WORDS - 1)] + x;
    s->results[i] = b;
  }
  s->aa = a;
  s->bb = b;
}

void kv_cr_isaac_seed(KvCrIsaac *s) noexcept {
  s->aa = s->bb = s->cc = 0;
  KtNat32 m[8];
  for (KtNat32 &w : m) w = kGoldenRatio;
  for (int i = 0; i < 4; ++i) mix(m);
  // Two passes: the results, then the first pass's memory, spread through the state.
  for (const KtNat32 *source : {static_cast<const KtNat32 *>(s->results), static_cast<const KtNat32 *>(s->memory)}) {
    for (int i = 0; i < KV_CR_ISAAC_WORDS; i += 8) {
      for (int j = 0; j < 8; ++j) m[j] += source[i + j];
      mix(m);
      for (int j = 0; j < 8; ++j) s->memory[i + j] = m[j];
    }
  }
  kv_cr_isaac_round(s);
  s->remaining = KV_CR_ISAAC_WORDS;
}

bool kv_cr_os_random(void *out, size_t n) noexcept {
  auto *p = static_cast<unsigned char *>(out);
  while (n) {
    const ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += got;
    n -= size_t(got);
  }
  return true;
}

void kv_cr_generators_free_all(KvCrSecureRandom **head) noexcept {
  for (KvCrSecureRandom *g = *head; g;) {
    KvCrSecureRandom *next = g->next;
    KiDeallocate(g);
    g = next;
  }
  *head = nullptr;
}

extern "C" {

KtSecureRandom KvSecureRandomGeneratorCreate(void) noexcept {
  KvCrSecureRandom *g = generator_new("KvSecureRandomGeneratorCreate");
  if (!g) return nullptr;
  if (!kv_cr_os_random(g->isaac.results, sizeof g->isaac.results)) seed_results_from_clock(&g->isaac);
  kv_cr_isaac_seed(&g->isaac);
  return to_handle(g);
}

KtStatus KvSecureRandomGeneratorInitialise(KtSecureRandom generator, KtNat32 seed) noexcept {
  KvCrSecureRandom *g = from_handle(generator);
  if (!g) {
    kv_cr_misuse("KvSecureRandomGeneratorInitialise called with a null generator.");
    return KI_STATUS_CRYPTO_MISUSE;
  }
  KvCrIsaac *s = &g->isaac;
  std::memset(s, 0, sizeof *s);
  if (seed) {
    s->results[0] = seed;
    for (KtNat32 i = 1; i < KV_CR_ISAAC_WORDS; ++i) s->results[i] = seed ^ i;
  }
  kv_cr_isaac_seed(s);
  return KI_STATUS_OK;
}

KtNat32 KvSecureRandomGeneratorNat32(KtSecureRandom generator) noexcept {
  KvCrSecureRandom *g = from_handle(generator);
  if (!g) {
    kv_cr_misuse("KvSecureRandomGeneratorNat32 called with a null generator.");
    return 0;
  }
  KvCrIsaac *s = &g->isaac;
  assert(s->remaining <= KV_CR_ISAAC_WORDS);
  if (s->remaining == 0) {
    kv_cr_isaac_round(s);
    s->remaining = KV_CR_ISAAC_WORDS - 1;
    return s->results[0];
  }
  return s->results[KV_CR_ISAAC_WORDS - s->remaining--];
}

KtSecureRandom KvSecureRandomGeneratorCopy(KtSecureRandom generator) noexcept {
  const KvCrSecureRandom *source = from_handle(generator);
  if (!source) {
    kv_cr_misuse("KvSecureRandomGeneratorCopy called with a null generator.");
    return nullptr;
  }
  // The copy's own seeding would be overwritten at once, so it is skipped.
  KvCrSecureRandom *g = generator_new("KvSecureRandomGeneratorCopy");
  if (!g) return nullptr;
  g->isaac = source->isaac;
  return to_handle(g);
}

KtSecureRandom KvSecureRandomGeneratorDestroy(KtSecureRandom generator) noexcept {
  KvCrSecureRandom *g = from_handle(generator);
  if (!g) return nullptr;
  KvCrSecureRandom **head = live_list();
  // Only a listed generator is freed: a stale handle is reported, not freed twice.
  KvCrSecureRandom *found = head ? *head : nullptr;
  while (found && found != g) found = found->next;
  if (!found) {
    kv_cr_misuse("KvSecureRandomGeneratorDestroy called with a generator that is not live.");
    return nullptr;
  }
  if (g->previous) g->previous->next = g->next;
  else *head = g->next;
  if (g->next) g->next->previous = g->previous;
  KiDeallocate(g);
  return nullptr;
}

}  // extern "C"
