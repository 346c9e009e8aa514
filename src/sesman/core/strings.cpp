/*
** The session manager's string sub-module (strng): the table of the current
** encoding, interned constants, the special strings, the per-thread rings
** of temporary buffers, and conversions into the caller's buffers.
**
** Constants are kept by their ELF hash in a table of 211 buckets, the
** records of one hash chained newest first, under the constant lock; they
** live until the encoding changes or the sub-module stops. Conversions use
** module 1's ring of temporary strings, which is unlocked, so they run
** under the string lock and copy the result out before letting go.
**
** A ring of temporary buffers belongs to its thread, so no thread is handed
** a buffer another thread is still writing. A change of encoding or a stop
** makes every ring stale; a stale ring frees its buffers the next time its
** thread asks, and a thread's ring is freed when the thread ends.
*/
#include <atomic>
#include <cstring>
#include <new>

#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "ki/status.h"
#include "sesman/core/sesman_private.h"
#include "sesman/core/sesman_strings.h"

struct KvSnConstant {
  const char *key;    // the caller's text, not copied
  KtGString copy;     // in the encoding of the table that made it
  KvSnConstant *next; // same hash
};

namespace {

constexpr KtNat32 kConstantBuckets = 211;
constexpr KtNat32 kTempBuffers = 10;

const char kNameIdMarker[] = {1, 0};
constexpr const char *kSpecialSources[KI_SESMAN_SPECIAL_COUNT] = {
    "/", "/", "\"", "'", "/", kNameIdMarker, "<Null>", "0123456789", "-0+ #", "lLhjzt",
    "aAcdeEfgGinopsuxX"};

// Bumped whenever every ring must drop its buffers.
std::atomic<KtNat32> temp_generation{0};

struct TempRing {
  void *buffer[kTempBuffers] = {};
  size_t size[kTempBuffers] = {};
  KtNat32 next = 0;
  KtNat32 generation = 0;

  void clear() noexcept {
    for (KtNat32 i = 0; i < kTempBuffers; ++i) {
      KiDeallocate(buffer[i]);
      buffer[i] = nullptr;
      size[i] = 0;
    }
    next = 0;
  }
  ~TempRing() { clear(); }
};

thread_local TempRing temp_ring;

KvSnStrngSlot *sg_slot() noexcept {
  KtSesmanVars *vars = kv_sn_vars();
  return vars ? static_cast<KvSnStrngSlot *>(vars->strng) : nullptr;
}

// Holds one of the slot's locks for a scope; a missing lock holds nothing.
class SlotLock {
 public:
  explicit SlotLock(KtSesmanLock *lock) noexcept : lock_(lock) {
    if (lock_) kv_sn_lock(lock_);
  }
  ~SlotLock() {
    if (lock_) kv_sn_unlock(lock_);
  }
  SlotLock(const SlotLock &) = delete;
  SlotLock &operator=(const SlotLock &) = delete;

 private:
  KtSesmanLock *lock_;
};

void sg_destroy_constants(KvSnStrngSlot *s) noexcept {
  uintptr_t key = 0;
  void *record = nullptr;
  for (int more = KiHashTableGetFirst(s->constants, &key, &record); more;
       more = KiHashTableGetNext(s->constants, &key, &record)) {
    for (auto *c = static_cast<KvSnConstant *>(record); c;) {
      KvSnConstant *next = c->next;
      s->funcs->dealloc(c->copy);
      KiFreeListDeallocate(s->constant_records, c);
      c = next;
    }
  }
}

// Bytes of the text in the table's encoding, terminator excluded.
size_t sg_bytes(const KtGStringFuncs *t, KtConstGString text) noexcept {
  if (t->encoding == KI_GSTRING_WIDE) {
    return __ki_wcslen(reinterpret_cast<const KtWChar *>(text)) * sizeof(KtWChar);
  }
  return std::strlen(text);
}

}  // namespace

// Copies as much of the text as fits in size bytes, ended, never splitting
// a character of UTF-8 or wide text.
KtStatus kv_sn_string_copy_bounded(const KtGStringFuncs *t, KtGString out, size_t size,
                                   KtConstGString text) noexcept {
  if (!t || !out || !text) return KI_STATUS_BAD_ARGUMENT;
  size_t unit = t->encoding == KI_GSTRING_WIDE ? sizeof(KtWChar) : 1;
  if (size < unit) return KI_STATUS_BAD_ARGUMENT;
  size_t n = sg_bytes(t, text);
  size_t room = (size / unit - 1) * unit;
  if (n > room) {
    n = room;
    if (t->encoding == KI_GSTRING_UTF8)
      while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memmove(out, text, n);
  std::memset(out + n, 0, unit);
  return 0;
}

void kv_sn_copy_cut(char *to, const char *from, size_t room) noexcept {
  if (!room) return;
  size_t n = from ? std::strlen(from) : 0;
  if (n >= room) n = room - 1;
  if (n) std::memmove(to, from, n);  // a caller may copy a buffer's own tail
  to[n] = '\0';
}

void kv_sn_append_cut(char *to, const char *more, size_t room) noexcept {
  const size_t have = std::strlen(to);
  if (have + 1 < room) kv_sn_copy_cut(to + have, more, room - have);
}

const KtGStringFuncs *kv_sn_string_funcs() noexcept {
  KvSnStrngSlot *s = sg_slot();
  return s ? s->funcs : nullptr;
}

KtNat32 kv_sn_string_hash(const char *text) noexcept {
  KtNat32 h = 0;
  if (!text) return 0;
  for (; *text; ++text) {
    h = (h << 4) + static_cast<KtNat32>(static_cast<KtInt32>(static_cast<signed char>(*text)));
    KtNat32 g = h & 0xF0000000u;
    if (g) h ^= g ^ (g >> 24);
  }
  return h;
}

KtConstGString kv_sn_string_get_constant(const char *text) noexcept {
  KvSnStrngSlot *s = sg_slot();
  if (!s || !text) return nullptr;
  KtNat32 h = kv_sn_string_hash(text);
  SlotLock guard(s->constant_lock);
  auto *head = static_cast<KvSnConstant *>(KiHashTableExtractRecord(s->constants, h));
  for (KvSnConstant *c = head; c; c = c->next)
    if (std::strcmp(c->key, text) == 0) return c->copy;
  auto *c = static_cast<KvSnConstant *>(KiFreeListAllocate(s->constant_records));
  if (!c) return nullptr;
  KtGString copy = nullptr;
  {
    SlotLock conversion(s->string_lock);   // the converted text is a shared temporary
    KtGString converted = s->funcs->ascii_convert(text);
    if (converted) copy = s->funcs->new_string(converted);
  }
  if (!copy || KiHashTableStoreRecord(s->constants, h, c) != 0) {
    if (copy) s->funcs->dealloc(copy);
    KiFreeListDeallocate(s->constant_records, c);
    return nullptr;
  }
  *c = {text, copy, head};
  return copy;
}

KtConstGString kv_sn_string_get_special(KtNat32 index) noexcept {
  KvSnStrngSlot *s = sg_slot();
  if (!s || index >= KI_SESMAN_SPECIAL_COUNT) return nullptr;
  {
    SlotLock guard(s->constant_lock);
    if (s->special_cache[index]) return s->special_cache[index];
  }
  KtConstGString copy = kv_sn_string_get_constant(s->special_sources[index]);
  SlotLock guard(s->constant_lock);
  if (copy) s->special_cache[index] = copy;
  return copy;
}

void *kv_sn_string_get_temp(size_t size) noexcept {
  TempRing &ring = temp_ring;
  KtNat32 generation = temp_generation.load(std::memory_order_acquire);
  if (ring.generation != generation) {
    ring.clear();
    ring.generation = generation;
  }
  KtNat32 i = ring.next;
  ring.next = (i + 1) % kTempBuffers;
  if (ring.size[i] < size || !ring.buffer[i]) {
    KiDeallocate(ring.buffer[i]);
    ring.size[i] = 0;
    ring.buffer[i] = KiAllocate(size ? size : 1);
    if (!ring.buffer[i]) return nullptr;
    ring.size[i] = size ? size : 1;
  }
  return ring.buffer[i];
}

KtStatus kv_sn_string_ascii_convert(KtGString out, size_t size, const char *text) noexcept {
  KvSnStrngSlot *s = sg_slot();
  if (!out || !text) return KI_STATUS_BAD_ARGUMENT;
  if (!s) return KI_STATUS_MODULE_NOT_INITIALISED;
  SlotLock guard(s->string_lock);
  KtGString converted = s->funcs->ascii_convert(text);
  if (!converted) return KI_STATUS_INVALID;
  return kv_sn_string_copy_bounded(s->funcs, out, size, converted);
}

KtGString kv_sn_ascii_convert(const char *text) noexcept {
  KvSnStrngSlot *s = sg_slot();
  if (!s || !text) return nullptr;
  SlotLock guard(s->string_lock);
  return s->funcs->ascii_convert(text);
}

KtStatus kv_sn_string_convert(KtGString out, size_t size, KtNat32 to, KtConstGString text,
                              KtNat32 from) noexcept {
  KvSnStrngSlot *s = sg_slot();
  if (!out || !text) return KI_STATUS_BAD_ARGUMENT;
  if (!s) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (to == KI_GSTRING_CURRENT) to = s->funcs->encoding;
  if (to > KI_GSTRING_UTF8 || (from > KI_GSTRING_CURRENT)) return KI_STATUS_BAD_ARGUMENT;
  SlotLock guard(s->string_lock);
  KtGString converted = KvGStringConvert(text, from, to);
  if (!converted) return KI_STATUS_INVALID;
  return kv_sn_string_copy_bounded(s->tables[to], out, size, converted);
}

void kv_sn_string_get_nat32(KtConstGString text, KtConstGString *end, KtNat32 *value) noexcept {
  KtNat32 v = 0;
  if (text)
    for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + static_cast<KtNat32>(*text - '0');
  if (end) *end = text;
  if (value) *value = v;
}

KtInt32 kv_sn_string_has_prefix(KtConstGString text, KtConstGString prefix) noexcept {
  const KtGStringFuncs *t = kv_sn_string_funcs();
  if (!t || !text || !prefix) return 0;
  KtInt32 n = t->size(prefix, nullptr);
  if (n < 0 || t->size(text, nullptr) < n) return 0;
  return t->compare(text, prefix, n) == 0 ? 1 : 0;
}

KtStatus kv_sn_string_set_type(KtNat32 encoding) noexcept {
  KtStatus status = KvGStringSetType(encoding);
  if (KI_FAILED(status)) return status;
  KtSesmanVars *vars = kv_sn_vars();
  if (vars && !(vars->state & KI_SESMAN_STATE_IN_SERVICE)) status |= kv_sn_strng_update();
  return status;
}

void *kv_sn_string_allocate(size_t size) noexcept { return KiAllocate(size); }
void kv_sn_string_deallocate(void *block) noexcept { KiDeallocate(block); }

KtStatus kv_sn_strng_initialise() noexcept {
  KtSesmanVars *vars = kv_sn_vars();
  if (!vars || vars->strng) return KI_STATUS_BAD_ARGUMENT;
  const KtGStringFuncs *current = nullptr;
  KtNat32 encoding = KvGStringGetType(&current);
  if (!current || encoding > KI_GSTRING_UTF8) return KI_STATUS_BAD_ARGUMENT;
  const KtGStringFuncs *tables[4];
  for (KtNat32 e = 0; e < 4; ++e)
    if (!(tables[e] = KvGStringGetFuncs(e))) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<KvSnStrngSlot>();
  if (!s) return KI_STATUS_NO_MEMORY;
  s->funcs = current;
  std::memcpy(s->special_sources, kSpecialSources, sizeof kSpecialSources);
  std::memcpy(s->tables, tables, sizeof tables);
  s->constants = KiHashTableCreate(kConstantBuckets);
  s->constant_records = KiFreeListCreate(KI_FREE_LIST_SESMAN_CONSTANTS, sizeof(KvSnConstant));
  s->string_lock = kv_sn_lock_create(KI_SESMAN_LOCK_PLAIN);
  s->constant_lock = kv_sn_lock_create(KI_SESMAN_LOCK_PLAIN);
  if (!s->constants || !s->constant_records || !s->string_lock || !s->constant_lock) {
    KiHashTableDestroy(s->constants);
    KiFreeListDestroy(s->constant_records);
    kv_sn_lock_destroy(s->string_lock);
    kv_sn_lock_destroy(s->constant_lock);
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  temp_generation.fetch_add(1, std::memory_order_acq_rel);
  vars->strng = s;
  return 0;
}

KtStatus kv_sn_strng_update() noexcept {
  KvSnStrngSlot *s = sg_slot();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  const KtGStringFuncs *table = nullptr;
  KtNat32 encoding = KvGStringGetType(&table);
  if (encoding == KI_GSTRING_CURRENT || !table || table == s->funcs) return 0;
  SlotLock guard(s->constant_lock);
  sg_destroy_constants(s);
  KtStatus status = KiHashTableReset(&s->constants, kConstantBuckets);
  s->funcs = table;
  std::memset(s->special_cache, 0, sizeof s->special_cache);
  temp_generation.fetch_add(1, std::memory_order_acq_rel);
  return status;
}

KtStatus kv_sn_strng_purge() noexcept { return sg_slot() ? 0 : KI_STATUS_BAD_ARGUMENT; }

KtStatus kv_sn_strng_terminate() noexcept {
  KvSnStrngSlot *s = sg_slot();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  sg_destroy_constants(s);
  temp_ring.clear();
  temp_generation.fetch_add(1, std::memory_order_acq_rel);
  KtStatus status = KiHashTableDestroy(s->constants) | KiFreeListDestroy(s->constant_records) |
                    kv_sn_lock_destroy(s->string_lock) | kv_sn_lock_destroy(s->constant_lock);
  KiDeallocate(s);
  kv_sn_vars()->strng = nullptr;
  return status;
}
