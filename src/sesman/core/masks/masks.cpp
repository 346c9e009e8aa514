/*
** The mask engine: interning, the four operations, flag listings and
** bit-field arrays. A mask is kept in its stored form (a header word and
** the words of three ranges up to each range's last nonzero word) and
** every distinct set exists once, so handles compare like numbers.
**
** Operations expand their operands into a 33-word working form on the
** stack and allocate only when a new distinct set is interned: one
** free-list block holding the record and its words. Running out of memory
** there answers "None" with KI_STATUS_NO_MEMORY in kv_sn_mask_status(),
** never "All", which would widen a search or a destroy to everything.
**
** State lives in the module record's mask slot; every call runs under the
** session manager's interface guard (no lock here).
*/
#include "sesman/core/masks/masks_private.h"

#include <bit>
#include <cstring>

#include "ki/memory.h"
#include "ki/sesman_ids.h"
#include "system/kit/cells.h"

namespace {

// The record block: the record and room for the largest stored form.
struct MaskBlock {
  KvSnMaskRecord record;
  KtNat32 words[KV_SN_MASK_WORKING_WORDS];
};

KvSnMaskState *state() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  return v ? static_cast<KvSnMaskState *>(v->mask) : nullptr;
}

KtNat32 stored_length(const KtNat32 *stored) noexcept {
  return 1 + kv_sn_mask_range_words(stored[0], 0) + kv_sn_mask_range_words(stored[0], 1) +
         kv_sn_mask_range_words(stored[0], 2);
}

KtNat32 bits_of(const KvSnMaskWorking &w) noexcept {
  KtNat32 n = 0;
  for (KtNat32 k = 1; k < KV_SN_MASK_WORKING_WORDS; ++k) n += KtNat32(std::popcount(w[k]));
  return n;
}

// One block with the stored form copied in; null without memory.
KvSnMaskRecord *record_make(KvSnMaskState *s, const KtNat32 *stored, KtNat32 bits) noexcept {
  auto *b = static_cast<MaskBlock *>(KiFreeListAllocate(s->records));
  if (!b) return nullptr;
  std::memcpy(b->words, stored, stored_length(stored) * sizeof(KtNat32));
  b->record.words = b->words;
  b->record.next = nullptr;
  b->record.count = bits;
  return &b->record;
}

bool same(const KtNat32 *a, const KtNat32 *b) noexcept {
  return a[0] == b[0] && std::memcmp(a + 1, b + 1, (stored_length(a) - 1) * sizeof(KtNat32)) == 0;
}

// The set of a flag list (count < 0: complemented; 0 lists nothing).
void make_set(KvSnMaskWorking &w, KtInt32 count, const KtNat32 *flags) noexcept {
  w.fill(0);
  if (count < 0) w[0] = KV_SN_MASK_COMPLEMENT;
  const KtNat32 n = count < 0 ? KtNat32(-int64_t(count)) : KtNat32(count);
  for (KtNat32 i = 0; i < n && flags; ++i) {
    if (flags[i] >= KV_SN_MASK_FLAGS) continue;  // cannot be represented
    w[1 + flags[i] / 32] |= 1u << (flags[i] % 32);
  }
}

_KtMask *as_mask(const KvSnMaskRecord *r) noexcept { return reinterpret_cast<_KtMask *>(const_cast<KvSnMaskRecord *>(r)); }

bool named(const _KtMask *m, uintptr_t handle) noexcept { return reinterpret_cast<uintptr_t>(m) == handle; }

// A set that runs out of memory answers "None" and says so.
_KtMask *out_of_memory(KvSnMaskState *s) noexcept {
  if (s) s->status = KI_STATUS_NO_MEMORY;
  return kv_sn_mask_handle(KV_SN_MASK_NONE);
}

_KtMask *intern_working(const KvSnMaskWorking &w) noexcept {
  KtNat32 stored[KV_SN_MASK_WORKING_WORDS];
  kv_sn_mask_compress(w, stored);
  return kv_sn_mask_intern(stored, bits_of(w));
}

// Whether every flag of l is in m, by the complement bits of both.
bool all_in(const KvSnMaskWorking &m, const KvSnMaskWorking &l) noexcept {
  const bool cm = m[0] & KV_SN_MASK_COMPLEMENT, cl = l[0] & KV_SN_MASK_COMPLEMENT;
  if (!cm && cl) return false;  // a complemented list never fits a plain set
  for (KtNat32 k = 1; k < KV_SN_MASK_WORKING_WORDS; ++k) {
    if (!cm && (l[k] & ~m[k])) return false;
    if (cm && !cl && (l[k] & m[k])) return false;
    if (cm && cl && (m[k] & ~l[k])) return false;
  }
  return true;
}

// Words of the result of a non-test operation and its complement bit.
void combine(KtNat32 code, const KvSnMaskWorking &m, const KvSnMaskWorking &l, KvSnMaskWorking &r) noexcept {
  const bool cm = m[0] & KV_SN_MASK_COMPLEMENT, cl = l[0] & KV_SN_MASK_COMPLEMENT;
  enum Form { kOr, kAnd, kMNotL, kLNotM };
  Form form = kOr;
  bool complement = false;
  switch (code) {
    case KV_SN_MASK_ADD:
      if (!cm && !cl) form = kOr;
      else if (cm && cl) form = kAnd, complement = true;
      else if (cm) form = kMNotL, complement = true;
      else form = kLNotM, complement = true;
      break;
    case KV_SN_MASK_KEEP:
      if (!cm && !cl) form = kAnd;
      else if (cm && cl) form = kOr, complement = true;
      else if (cm) form = kLNotM;
      else form = kMNotL;
      break;
    default:  // remove
      if (!cm && !cl) form = kMNotL;
      else if (cm && cl) form = kLNotM;
      else if (cm) form = kOr, complement = true;
      else form = kAnd;
      break;
  }
  r[0] = complement ? KV_SN_MASK_COMPLEMENT : 0;
  for (KtNat32 k = 1; k < KV_SN_MASK_WORKING_WORDS; ++k) {
    switch (form) {
      case kOr: r[k] = m[k] | l[k]; break;
      case kAnd: r[k] = m[k] & l[k]; break;
      case kMNotL: r[k] = m[k] & ~l[k]; break;
      case kLNotM: r[k] = l[k] & ~m[k]; break;
    }
  }
}

// The flags of a working set in increasing order into out (room for
// KV_SN_MASK_FLAGS); the member count.
KtNat32 list_working(const KvSnMaskWorking &w, KtNat32 *out) noexcept {
  KtNat32 n = 0;
  for (KtNat32 k = 1; k < KV_SN_MASK_WORKING_WORDS; ++k)
    for (KtNat32 word = w[k]; word; word &= word - 1) {
      const KtNat32 flag = (k - 1) * 32 + KtNat32(std::countr_zero(word));
      if (out) out[n] = flag;
      ++n;
    }
  return n;
}

// The rows of the named masks 0-5: complement bit and the ranges they fill.
struct NamedRow {
  const char *name;
  bool complement;
  bool ranges[3];
};
constexpr NamedRow kNamed[KV_SN_MASK_NAMED] = {
    {"All", true, {false, false, false}},         {"None", false, {false, false, false}},
    {"Pre-Def-entities", false, {true, false, false}}, {"All-flags", false, {false, true, false}},
    {"User-entities", false, {false, false, true}}, {"All-entities", false, {true, false, true}},
};
constexpr KtNat32 kRangeFirst[3] = {1, 9, 17};
constexpr KtNat32 kRangeWords[3] = {8, 8, 16};

}  // namespace

// ---- forms ----

KtNat32 kv_sn_mask_range_words(KtNat32 header, KtNat32 range) noexcept { return (header >> (8 * range)) & 0xFFu; }

void kv_sn_mask_compress(const KvSnMaskWorking &w, KtNat32 *stored) noexcept {
  KtNat32 header = w[0] & KV_SN_MASK_COMPLEMENT, at = 1;
  for (KtNat32 r = 0; r < 3; ++r) {
    KtNat32 last = 0;  // words kept: up to the last nonzero one
    for (KtNat32 k = 0; k < kRangeWords[r]; ++k)
      if (w[kRangeFirst[r] + k]) last = k + 1;
    header |= last << (8 * r);
    for (KtNat32 k = 0; k < last; ++k) stored[at++] = w[kRangeFirst[r] + k];
  }
  stored[0] = header;
}

void kv_sn_mask_expand(const KtNat32 *stored, KvSnMaskWorking &w) noexcept {
  w.fill(0);
  w[0] = stored[0];
  KtNat32 at = 1;
  for (KtNat32 r = 0; r < 3; ++r) {
    const KtNat32 n = kv_sn_mask_range_words(stored[0], r);
    for (KtNat32 k = 0; k < n; ++k) w[kRangeFirst[r] + k] = stored[at++];
  }
}

bool kv_sn_mask_stored_valid(const KtNat32 *stored, KtNat32 length) noexcept {
  if (!stored || length < 1 || (stored[0] & 0x7F000000u)) return false;
  for (KtNat32 r = 0; r < 3; ++r)
    if (kv_sn_mask_range_words(stored[0], r) > kRangeWords[r]) return false;
  return stored_length(stored) == length;
}

const KtNat32 *kv_sn_mask_stored(const _KtMask *mask) noexcept {
  const uintptr_t v = reinterpret_cast<uintptr_t>(mask);
  if (v < KV_SN_MASK_NAMED) {
    KvSnMaskState *s = state();
    return s && s->named[v] ? s->named[v]->words : nullptr;
  }
  return reinterpret_cast<const KvSnMaskRecord *>(mask)->words;
}

bool kv_sn_mask_working(const _KtMask *mask, KvSnMaskWorking &w) noexcept {
  const KtNat32 *stored = kv_sn_mask_stored(mask);
  if (!stored) return false;
  kv_sn_mask_expand(stored, w);
  return true;
}

const char *kv_sn_mask_name(const _KtMask *mask) noexcept {
  const uintptr_t v = reinterpret_cast<uintptr_t>(mask);
  return v < KV_SN_MASK_NAMED ? kNamed[v].name : nullptr;
}

_KtMask *kv_sn_mask_intern(const KtNat32 *stored, KtNat32 bits) noexcept {
  KvSnMaskState *s = state();
  if (!s) return out_of_memory(nullptr);
  s->status = KI_STATUS_OK;
  for (const KvSnMaskRecord *r = s->head; r; r = r->next)
    if (same(r->words, stored)) return as_mask(r);
  if (stored_length(stored) == 1)
    return kv_sn_mask_handle(stored[0] & KV_SN_MASK_COMPLEMENT ? KV_SN_MASK_ALL : KV_SN_MASK_NONE);
  for (uintptr_t n = KV_SN_MASK_PRE_DEFINED; n < KV_SN_MASK_NAMED; ++n)
    if (same(s->named[n]->words, stored)) return kv_sn_mask_handle(n);
  KvSnMaskRecord *r = record_make(s, stored, bits);
  if (!r) return out_of_memory(s);
  r->next = s->head;
  s->head = r;
  return as_mask(r);
}

KtStatus kv_sn_mask_status() noexcept {
  KvSnMaskState *s = state();
  return s ? s->status : KI_STATUS_BAD_ARGUMENT;
}

// ---- life cycle ----

KtStatus kv_sn_mask_initialise() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  if (!v || v->mask) return KI_STATUS_BAD_ARGUMENT;
  auto *s = kv_sn_record_new<KvSnMaskState>();
  if (!s) return KI_STATUS_NO_MEMORY;
  s->records = KiFreeListCreate(KI_FREE_LIST_SESMAN_MASKS, sizeof(MaskBlock));
  if (!s->records) {
    KiDeallocate(s);
    return KI_STATUS_NO_MEMORY;
  }
  s->named_count = KV_SN_MASK_NAMED;
  for (KtNat32 n = 0; n < KV_SN_MASK_NAMED; ++n) {
    KvSnMaskWorking w{};
    w[0] = kNamed[n].complement ? KV_SN_MASK_COMPLEMENT : 0;
    for (KtNat32 r = 0; r < 3; ++r)
      if (kNamed[n].ranges[r])
        for (KtNat32 k = 0; k < kRangeWords[r]; ++k) w[kRangeFirst[r] + k] = 0xFFFFFFFFu;
    KtNat32 stored[KV_SN_MASK_WORKING_WORDS];
    kv_sn_mask_compress(w, stored);
    if (!(s->named[n] = record_make(s, stored, bits_of(w)))) {
      KiFreeListDestroy(s->records);
      KiDeallocate(s);
      return KI_STATUS_NO_MEMORY;
    }
  }
  v->mask = s;
  const KtStatus status = kv_sn_mask_declare_object();
  if (KI_FAILED(status)) kv_sn_mask_terminate();  // a failed start keeps nothing
  return status;
}

KtStatus kv_sn_mask_purge() noexcept {
  KvSnMaskState *s = state();
  return s ? KiFreeListPurge(s->records) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus kv_sn_mask_terminate() noexcept {
  KtSesmanVars *v = kv_sn_vars();
  KvSnMaskState *s = state();
  if (!s) return KI_STATUS_BAD_ARGUMENT;
  KiFreeListDestroy(s->records);  // every interned and named record with it
  KiDeallocate(s->shared);
  KiDeallocate(s);
  v->mask = nullptr;
  return KI_STATUS_OK;
}

// ---- operations ----

_KtMask *kv_sn_mask_operation(_KtMask *mask, KtNat32 code, KtInt32 count, const KtNat32 *flags) noexcept {
  KvSnMaskState *s = state();
  if (!s) return out_of_memory(nullptr);
  s->status = KI_STATUS_OK;
  const bool all = named(mask, KV_SN_MASK_ALL), none = named(mask, KV_SN_MASK_NONE);
  KvSnMaskWorking l;
  make_set(l, count, flags);
  switch (code) {
    case KV_SN_MASK_ADD:
      if (all || count == 0) return kv_sn_mask_handle(KV_SN_MASK_ALL);
      if (none) return intern_working(l);
      break;
    case KV_SN_MASK_KEEP:
      if (all) return count == 0 ? kv_sn_mask_handle(KV_SN_MASK_ALL) : intern_working(l);
      if (count == 0) return mask;
      if (none) return kv_sn_mask_handle(KV_SN_MASK_NONE);
      break;
    case KV_SN_MASK_REMOVE:
      if (count == 0 || none) return kv_sn_mask_handle(KV_SN_MASK_NONE);
      if (all) {
        l[0] ^= KV_SN_MASK_COMPLEMENT;
        return intern_working(l);
      }
      break;
    default:
      if (all || count == 0 || none) return nullptr;
      break;
  }
  KvSnMaskWorking m;
  if (!kv_sn_mask_working(mask, m)) return out_of_memory(s);
  if (code > KV_SN_MASK_REMOVE) return all_in(m, l) ? mask : nullptr;  // 0 when a flag is missing
  KvSnMaskWorking r;
  combine(code, m, l, r);
  return intern_working(r);
}

_KtMask *kv_sn_mask(KtNat32 flag) noexcept {
  return kv_sn_mask_operation(kv_sn_mask_handle(KV_SN_MASK_NONE), KV_SN_MASK_ADD, 1, &flag);
}

_KtMask *kv_sn_mask_flag_operation(_KtMask *mask, KtNat32 code, KtNat32 flag) noexcept {
  return kv_sn_mask_operation(mask, code, 1, &flag);
}

KtInt32 kv_sn_mask_flag_in_mask(const _KtMask *mask, KtNat32 flag) noexcept {
  auto *m = const_cast<_KtMask *>(mask);
  return kv_sn_mask_operation(m, KV_SN_MASK_TEST, 1, &flag) == m;
}

KtInt32 kv_sn_mask_list(const _KtMask *mask, KtNat32 *out) noexcept {
  if (named(mask, KV_SN_MASK_ALL) || named(mask, KV_SN_MASK_NONE)) return 0;
  KvSnMaskWorking w;
  if (!kv_sn_mask_working(mask, w)) return 0;
  const KtInt32 n = KtInt32(list_working(w, out));
  return w[0] & KV_SN_MASK_COMPLEMENT ? -n : n;
}

_KtMask *kv_sn_mask_binary_operation(_KtMask *mask, KtNat32 code, const _KtMask *second) noexcept {
  if (named(second, KV_SN_MASK_NONE)) {
    if (KvSnMaskState *s = state()) s->status = KI_STATUS_OK;
    return code == KV_SN_MASK_ADD || code == KV_SN_MASK_REMOVE ? mask : kv_sn_mask_handle(KV_SN_MASK_NONE);
  }
  // The second mask's flags on the stack: the shared array could fail to grow.
  KtNat32 flags[KV_SN_MASK_FLAGS];
  const KtInt32 n = kv_sn_mask_list(second, flags);
  return kv_sn_mask_operation(mask, code, n, flags);
}

KtInt32 kv_sn_mask_get_flags(const _KtMask *mask, KtNat32 **flags) noexcept {
  if (!flags) return kv_sn_mask_list(mask, nullptr);
  if (*flags) return kv_sn_mask_list(mask, *flags);
  KvSnMaskState *s = state();
  if (!s) return 0;
  const KtInt32 n = kv_sn_mask_list(mask, nullptr);
  const KtNat32 want = KtNat32(n < 0 ? -n : n);
  if (want > s->shared_capacity) {
    const KtNat32 capacity = (want + KV_SN_MASK_SHARED_STEP - 1) / KV_SN_MASK_SHARED_STEP * KV_SN_MASK_SHARED_STEP;
    auto *grown = static_cast<KtNat32 *>(KiReallocate(s->shared, capacity * sizeof(KtNat32)));
    if (!grown) {
      s->status = KI_STATUS_NO_MEMORY;
      return 0;  // *flags stays null: nothing is listed
    }
    s->shared = grown;
    s->shared_capacity = capacity;
  }
  kv_sn_mask_list(mask, s->shared);
  *flags = s->shared;
  return n;
}

// ---- bit-field arrays ----

KtStatus kv_sn_mask_to_bitfield_array(const _KtMask *mask, KtData *cell) noexcept {
  const KtNat32 *stored = kv_sn_mask_stored(mask);
  if (!stored || !cell) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 n = stored_length(stored);
  auto *copy = static_cast<KtNat32 *>(KiAllocate(n * sizeof(KtNat32)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, stored, n * sizeof(KtNat32));
  *cell = kv_cell_array(KI_TYPE_BITFIELD_ARRAY, n, copy);
  return KI_STATUS_OK;
}

KtStatus kv_sn_mask_from_bitfield_array(_KtMask **mask, const KtData *cell) noexcept {
  if (!mask || !cell) return KI_STATUS_BAD_ARGUMENT;
  const auto *words = static_cast<const KtNat32 *>(cell->value.array.data);
  if (cell->type != KI_TYPE_BITFIELD_ARRAY || !kv_sn_mask_stored_valid(words, cell->value.array.count))
    return KI_STATUS_BAD_ARGUMENT;
  // Through the working form, so that trailing zero words of a foreign
  // array do not make a second record of the same set.
  KvSnMaskWorking w;
  kv_sn_mask_expand(words, w);
  *mask = intern_working(w);
  return kv_sn_mask_status();
}
