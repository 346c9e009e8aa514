/*
** Attribute values and attribute lists of archive elements.
**
** A list holds at most one value per 8-bit attribute id. A value either
** owns its payload (a string, an array's element block, a string list and
** its strings), which it frees when it is destroyed, or only borrows it.
** Values move between lists whole: that is how the attributes the program
** does not know survive a read and a write. The binary layout of a list
** inside an element is here too; the encoding of each single value belongs
** to the buffers (WriteData, ReadData).
**
** Lists are small (a handful of values) and short-lived: one per element
** written or read.
*/
#include <bit>
#include <cassert>
#include <cstring>

#include "archive/kva/kva_private.h"
#include "ki/kva_binary.h"
#include "ki/data.h"
#include "ki/diagnostics.h"
#include "ki/memory.h"
#include "system/kit/endian.h"
#include "system/kit/cells.h"

namespace {

// Codes whose payload is an element block (count at value word 0, block at 8).
bool is_owned_array(KtNat32 type) {
  switch (type) {
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY:
    case KI_TYPE_DOUBLE_ARRAY: case KI_TYPE_ENUM_ARRAY: case KI_TYPE_INT16_ARRAY:
    case KI_TYPE_NAT16_ARRAY: case KI_TYPE_BITFIELD_ARRAY: case KI_TYPE_NAT8_ARRAY:
      return true;
    default:
      return false;
  }
}

size_t element_size(KtNat32 type) {
  switch (KiTypeGetBaseType(type)) {
    case KI_TYPE_DOUBLE: return 8;
    case KI_TYPE_INT16: case KI_TYPE_NAT16: return 2;
    case KI_TYPE_NAT8: return 1;
    default: return 4;
  }
}

char *string_copy(const char *text) {
  const size_t n = std::strlen(text) + 1;
  char *copy = static_cast<char *>(KiAllocate(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Gives cell a payload of its own, equal to the one it points to; false
// (cell unchanged) when memory runs out.
bool copy_payload(KtData *cell) {
  if (cell->type == KI_TYPE_STRING) {
    if (!cell->value.str) return true;
    char *copy = string_copy(cell->value.str);
    if (!copy) return false;
    cell->value.str = copy;
    return true;
  }
  KtDataArray &array = cell->value.array;
  if (is_owned_array(cell->type)) {
    if (!array.count || !array.data) {
      array.data = nullptr;
      return true;
    }
    const size_t n = static_cast<size_t>(array.count) * element_size(cell->type);
    void *block = KiAllocate(n);
    if (!block) return false;
    std::memcpy(block, array.data, n);
    array.data = block;
    return true;
  }
  if (cell->type == KI_TYPE_GENERIC_PTR_ARRAY) {
    if (!array.count || !array.data) {
      array.data = nullptr;
      return true;
    }
    char **source = static_cast<char **>(array.data);
    char **strings = static_cast<char **>(KiAllocate(array.count * sizeof(char *)));
    if (!strings) return false;
    for (KtNat32 i = 0; i < array.count; ++i) {
      strings[i] = source[i] ? string_copy(source[i]) : nullptr;
      if (source[i] && !strings[i]) {
        while (i > 0) KiDeallocate(strings[--i]);
        KiDeallocate(strings);
        return false;
      }
    }
    array.data = strings;
    return true;
  }
  return true;  // nothing else is owned
}

}  // namespace

KvLaStage::~KvLaStage() = default;

/* ---- Values ---- */

void KcTagAttrValue::FreePayload(KtData *cell) noexcept {
  if (!cell) return;
  if (cell->type == KI_TYPE_STRING) {
    KiDeallocate(const_cast<char *>(cell->value.str));
    cell->value.str = nullptr;
    return;
  }
  KtDataArray &array = cell->value.array;
  if (cell->type == KI_TYPE_GENERIC_PTR_ARRAY && array.data) {
    char **strings = static_cast<char **>(array.data);
    for (KtNat32 i = 0; i < array.count; ++i) KiDeallocate(strings[i]);
  }
  if (is_owned_array(cell->type) || cell->type == KI_TYPE_GENERIC_PTR_ARRAY) {
    KiDeallocate(array.data);
    array.data = nullptr;
  }
}

KcTagAttrValue::KcTagAttrValue(const KcTagAttrValue &other) noexcept
    : KcKVObjectFreeList(), KcElement(other.m_id, nullptr), m_value(other.m_value), m_owned(other.m_owned), m_valid(true) {
  if (m_owned && !copy_payload(&m_value)) {
    std::memset(&m_value, 0, sizeof m_value);
    m_owned = 0;
    m_valid = false;
  }
}

KcTagAttrValue::~KcTagAttrValue() {
  if (m_owned && !m_in_list) FreePayload(&m_value);
}

bool KcTagAttrValue::OwnPayload() noexcept {
  if (!m_in_list) return true;
  if (!copy_payload(&m_value)) return false;
  m_in_list = false;
  return true;
}

/* ---- Lists ---- */

// The list's slots and payload store, inline for the block paths: every
// value written or read is made, added and destroyed through them.
struct KvLaListReader {
  static KvLaStore Store(KcTagAttributes *list) noexcept {
    return {list->m_store, KcTagAttributes::kStoreBytes, list->m_store_used};
  }
  static void Stored(KcTagAttributes *list, const KvLaStore &store) noexcept { list->m_store_used = store.used; }

  static KcTagAttrValue *NewValue(KcTagAttributes *list, KtNat32 id, const KtData *value, KtNat32 owned) noexcept {
    static_assert(KcTagAttributes::kSlots <= 32, "one bit per slot");
    const KtNat32 free = ~list->m_slots_used & ((1u << KcTagAttributes::kSlots) - 1u);
    if (!free) return new (std::nothrow) KcTagAttrValue(id, value, owned);
    const int slot = __builtin_ctz(free);
    list->m_slots_used |= 1u << slot;
    return ::new (list->m_slots[slot]) KcTagAttrValue(id, value, owned);
  }

  // AddElement of a value made by NewValue.
  static KtStatus Add(KcTagAttributes *list, KcTagAttrValue *v) noexcept {
    const KtNat32 id = v->GetId();
    return KvLaInlineTable::Takes(*list, id) ? KvLaInlineTable::Add(*list, id, v) : list->AddElement(v);
  }

  static void Destroy(KcTagAttributes *list, KcElement *element) noexcept {
    KcTagAttrValue *v = static_cast<KcTagAttrValue *>(element);
    if (!list->InSlot(v)) {
      delete v;
      return;
    }
    const size_t slot = static_cast<size_t>(reinterpret_cast<unsigned char *>(v) - list->m_slots[0]) / sizeof list->m_slots[0];
    assert(list->m_slots_used & (1u << slot));
    // A value holds no name and nothing else of the heap but its payload:
    // freeing that is all its destruction does, so the slot is simply
    // taken back (its storage reused without the destructor's calls).
    assert(!v->GetName());
    if (v->IsOwned() && !v->InList()) KcTagAttrValue::FreePayload(v->GetData());
    list->m_slots_used &= ~(1u << slot);
  }

  // Every value destroyed and the table gone, as Release does.
  static void Clear(KcTagAttributes *list) noexcept {
    if (!KvLaInlineTable::IsInline(*list)) return list->Release();
    KvLaInlineTable::ForEach(*list, [list](KcElement *e) { Destroy(list, e); });
    KvLaInlineTable::Forget(*list);
  }
};

// Seven buckets, as the hash table makes of six: the order lists have
// always been written in.
KcTagAttributes::KcTagAttributes() noexcept : KcElementHashTable(7, m_small, kInlineValues) {}

KcTagAttributes::~KcTagAttributes() { KvLaListReader::Clear(this); }

void KcTagAttributes::DestroyElement(KcElement *element) noexcept { KvLaListReader::Destroy(this, element); }

KcTagAttrValue *KcTagAttributes::NewValue(KtNat32 id, const KtData *value, KtNat32 owned) noexcept {
  // A pooled list must fit a page of the engine's default free lists.
  static_assert(sizeof(KcTagAttributes) + 8 <= 1024 - 2 * sizeof(void *), "a list fits a default page");
  return KvLaListReader::NewValue(this, id, value, owned);
}

KtStatus KcTagAttributes::Adopt(KcTagAttributes *source, KcTagAttrValue *v) noexcept {
  if (GetElem(v->GetId())) return KI_STATUS_FAIL;
  if (!v->OwnPayload()) return KI_STATUS_NO_MEMORY;  // the source's store stays behind
  if (!source->InSlot(v)) return AddElement(v);  // a value of its own moves whole
  KcTagAttrValue *moved = NewValue(v->GetId(), v->GetData(), v->IsOwned());
  if (!moved) return KI_STATUS_NO_MEMORY;
  if (const KtStatus added = AddElement(moved)) {
    moved->SetOwned(0);
    DestroyElement(moved);
    return added;
  }
  v->SetOwned(0);  // the payload is the new value's now
  source->DestroyElement(v);
  return 0;
}

KcElement *KcTagAttributes::RemoveElement(KtNat32 id) noexcept {
  KcElement *e = KcElementHashTable::RemoveElement(id);
  if (!e) return nullptr;
  // Neither a slot nor the store can leave the list: the caller gets a
  // value and a payload of its own.
  KcTagAttrValue *v = static_cast<KcTagAttrValue *>(e);
  if (!InSlot(e)) {
    if (v->OwnPayload()) return v;
    KcElementHashTable::AddElement(v);
    return nullptr;
  }
  KcTagAttrValue *own = v->OwnPayload() ? new (std::nothrow) KcTagAttrValue(v->GetId(), v->GetData(), v->IsOwned())
                                        : nullptr;
  if (!own) {
    KcElementHashTable::AddElement(v);  // back in its place
    return nullptr;
  }
  v->SetOwned(0);
  DestroyElement(v);
  return own;
}

// Ids are 8-bit, so a list holds at most 256 values; one stored with a
// wider id through AddElement is passed over.
KtNat32 KcTagAttributes::Snapshot(KcTagAttrValue **values) noexcept {
  KtNat32 n = 0;
  for (KcElement *e = GetFirst(); e && n <= KI_KVA_ATTRIBUTE_MAX; e = GetNext())
    if (e->GetId() <= KI_KVA_ATTRIBUTE_MAX) values[n++] = static_cast<KcTagAttrValue *>(e);
  return n;
}

KtStatus KcTagAttributes::AddAttribute(KtNat32 id, const KtData *value, KtNat32 not_owned) noexcept {
  if (!value || id > KI_KVA_ATTRIBUTE_MAX) return KI_STATUS_BAD_ARGUMENT;
  KcTagAttrValue *v = KvLaListReader::NewValue(this, id, value, not_owned ? 0 : 1);
  if (!v) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = KvLaListReader::Add(this, v);
  if (status) {
    v->SetOwned(0);  // refused: the payload stays with the caller
    KvLaListReader::Destroy(this, v);
  }
  return status;
}

KtData *KcTagAttributes::GetValue(KtNat32 id, KtNat32 take) noexcept {
  KcTagAttrValue *v = GetAttrValue(id);
  if (!v) return nullptr;
  if (take) {
    if (!v->OwnPayload()) {  // the caller gets a block it can free, or nothing
      m_take_refused = true;
      return nullptr;
    }
    v->SetOwned(0);
  }
  return v->GetData();
}

KtStatus KcTagAttributes::Transfer(KcTagAttributes *source) noexcept {
  if (!source) return KI_STATUS_BAD_ARGUMENT;
  KcTagAttrValue *values[KI_KVA_ATTRIBUTE_MAX + 1];
  const KtNat32 n = source->Snapshot(values);
  KtStatus status = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    source->KcElementHashTable::RemoveElement(values[i]->GetId());
    KtStatus added = Adopt(source, values[i]);
    if (added) source->AddElement(values[i]);  // refused here: it stays where it was
    status |= added;
  }
  return status;
}

KtStatus KcTagAttributes::MoveUnknown(KcTagIntBase *interpreter, KcTagAttributes *source, KtNat32 mode) noexcept {
  if (!source) return KI_STATUS_BAD_ARGUMENT;
  KcTagAttrValue *values[KI_KVA_ATTRIBUTE_MAX + 1];
  const KtNat32 n = source->Snapshot(values);
  KtStatus status = 0;
  for (KtNat32 i = 0; i < n; ++i) {
    KcTagAttrValue *v = values[i];
    if (mode & 0x1u) {
      const KcTagArg *declaration = interpreter ? interpreter->GetAttribute(v->GetId()) : nullptr;
      if (!declaration || !declaration->IsUnknown()) continue;
    }
    if (mode & 0x2u) {
      source->KcElementHashTable::RemoveElement(v->GetId());
      KtStatus added = Adopt(source, v);
      if (added) source->AddElement(v);
      status |= added;
    } else {
      KcTagAttrValue *copy = new (std::nothrow) KcTagAttrValue(*v);
      KtStatus added = copy && copy->IsValid() ? AddElement(copy) : KI_STATUS_NO_MEMORY;
      if (added) delete copy;  // a copy owns its own payload, if any
      status |= added;
    }
  }
  return status;
}

/* ---- Value encoding ----
** One typed value in the binary archive, big-endian, without its code (the
** reader knows it). Reading never trusts a count: a memory buffer is asked
** what it holds before anything is allocated, and any other buffer is read
** in bounded steps, so that storage grows only with bytes that arrived. */

namespace {

enum class Encoding { kNone, kWords, kBoolean, kByte, kDoubles, kString, kArray, kStrings };

struct ValueShape {
  Encoding encoding;
  KtNat32 count;  // words or doubles of a fixed value; element width of an array
};

ValueShape shape_of(KtNat32 type) {
  switch (type) {
    case KI_TYPE_INT32: case KI_TYPE_NAT32: case KI_TYPE_ENUM: case KI_TYPE_BITFIELD: case KI_TYPE_FLOAT:
      return {Encoding::kWords, 1};
    case KI_TYPE_DOUBLE: return {Encoding::kDoubles, 1};
    case KI_TYPE_BOOLEAN: return {Encoding::kBoolean, 1};
    case KI_TYPE_COLOUR: case KI_TYPE_VECTOR: case KI_TYPE_POINT: return {Encoding::kWords, 3};
    case KI_TYPE_HPOINT: return {Encoding::kWords, 4};
    case KI_TYPE_BOUNDS: return {Encoding::kWords, 6};
    case KI_TYPE_DOUBLE_POINT: case KI_TYPE_DOUBLE_VECTOR: return {Encoding::kDoubles, 3};
    case KI_TYPE_NAT8: return {Encoding::kByte, 1};
    case KI_TYPE_STRING: return {Encoding::kString, 1};
    case KI_TYPE_INT32_ARRAY: case KI_TYPE_NAT32_ARRAY: case KI_TYPE_FLOAT_ARRAY: case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY:
      return {Encoding::kArray, 4};
    case KI_TYPE_DOUBLE_ARRAY: return {Encoding::kArray, 8};
    case KI_TYPE_NAT8_ARRAY: return {Encoding::kArray, 1};
    case KI_TYPE_GENERIC_PTR_ARRAY: return {Encoding::kStrings, 1};
    default: return {Encoding::kNone, 0};
  }
}

constexpr size_t kReadStep = 64 * 1024;

// What the buffer still holds when it can tell; SIZE_MAX otherwise.
size_t known_remaining(KcReadBuffer *buffer) {
  if (!kv_la_is_exactly<KcGrowBuffer>(buffer)) return SIZE_MAX;
  return static_cast<const KcGrowBuffer *>(buffer)->Remaining();
}

// Archive elements (big-endian) in host order, in place.
void swap_elements(unsigned char *bytes, size_t count, KtNat32 width) {
  if constexpr (std::endian::native == std::endian::big) return;
  if (width == 4) {
    for (size_t i = 0; i < count; ++i) {
      uint32_t v;
      std::memcpy(&v, bytes + 4 * i, 4);
      v = __builtin_bswap32(v);
      std::memcpy(bytes + 4 * i, &v, 4);
    }
  } else if (width == 8) {
    for (size_t i = 0; i < count; ++i) {
      uint64_t v;
      std::memcpy(&v, bytes + 8 * i, 8);
      v = __builtin_bswap64(v);
      std::memcpy(bytes + 8 * i, &v, 8);
    }
  }
}

// Where encoded values go. Reserve gives n bytes to fill in place (n at
// most kRoom), Commit hands them on, Put passes a run of bytes of any
// length. KvLaDirect makes a Put of each piece; KvLaStage gathers an
// attribute list and hands it on in a few Puts, so that values of a few
// bytes each cost no call.
class KvLaDirect {
 public:
  static constexpr size_t kRoom = 512;
  explicit KvLaDirect(KcWriteBuffer *buffer) noexcept : m_buffer(buffer) {}
  KtStatus Reserve(size_t, unsigned char **bytes) noexcept {
    *bytes = m_bytes;
    return 0;
  }
  KtStatus Commit(size_t n) noexcept { return m_buffer->Put(m_bytes, n); }
  KtStatus Put(const void *bytes, size_t n) noexcept { return m_buffer->Put(bytes, n); }

 private:
  KcWriteBuffer *m_buffer;
  unsigned char m_bytes[kRoom];
};

template <class Out>
[[gnu::always_inline]] inline KtStatus put_count(Out &out, size_t n) {
  if (n > UINT32_MAX) return KI_STATUS_BAD_ARGUMENT;
  unsigned char *bytes;
  const KtStatus status = out.Reserve(4, &bytes);
  if (KI_FAILED(status)) return status;
  kv_ss_put_be32(bytes, static_cast<uint32_t>(n));
  return status | out.Commit(4);
}

template <class Out>
KtStatus put_string(Out &out, const char *text) {
  const size_t n = text ? std::strlen(text) : 0;  // a null text travels as an empty one
  KtStatus status = put_count(out, n);
  if (KI_FAILED(status) || n == 0) return status;
  return status | out.Put(text, n);
}

// Array elements in archive order, swapped as they are copied, a room's
// worth at a time.
template <class Out>
KtStatus put_elements(Out &out, const void *data, size_t count, KtNat32 width) {
  const unsigned char *from = static_cast<const unsigned char *>(data);
  const size_t per_step = Out::kRoom / width;
  KtStatus status = 0;
  while (count > 0 && !KI_FAILED(status)) {
    const size_t n = count < per_step ? count : per_step;
    unsigned char *to;
    status |= out.Reserve(n * width, &to);
    if (KI_FAILED(status)) break;
    if (width == 4) {
      for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        std::memcpy(&v, from + 4 * i, 4);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
        std::memcpy(to + 4 * i, &v, 4);
      }
    } else if (width == 8) {
      for (size_t i = 0; i < n; ++i) {
        uint64_t v;
        std::memcpy(&v, from + 8 * i, 8);
        if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        std::memcpy(to + 8 * i, &v, 8);
      }
    } else {
      std::memcpy(to, from, n * width);
    }
    status |= out.Commit(n * width);
    from += n * width;
    count -= n;
  }
  return status;
}

// Where encoded values come from. Exact reads n bytes (skips them for
// null) or fails; Remaining is what is left when the source can tell.
// KvLaBufferSource asks a read buffer for every piece; KvLaPageSource reads
// a pager's current page in place and goes through the pager only for a
// piece that reaches past it.
struct KvLaBufferSource {
  KcReadBuffer *buffer;
  KtStatus Exact(void *bytes, size_t n) noexcept { return kv_la_get_exact(buffer, bytes, n); }
  size_t Remaining() const noexcept { return known_remaining(buffer); }
};

class KvLaPageSource {
 public:
  explicit KvLaPageSource(KcPager *pager) noexcept : m_pager(pager) { m_left = pager->View(&m_at); }
  ~KvLaPageSource() { Settle(); }
  KvLaPageSource(const KvLaPageSource &) = delete;
  KvLaPageSource &operator=(const KvLaPageSource &) = delete;
  KtStatus Exact(void *bytes, size_t n) noexcept {
    if (n > m_left) return Across(bytes, n);
    if (bytes) kv_la_copy(bytes, m_at, n);
    m_at += n;
    m_left -= n;
    m_used += n;
    return 0;
  }
  size_t Remaining() const noexcept { return SIZE_MAX; }  // a pager cannot tell

 private:
  void Settle() noexcept {
    m_pager->Advance(m_used);
    m_used = 0;
  }
  KtStatus Across(void *bytes, size_t n) noexcept {
    Settle();
    const KtStatus status = kv_la_get_exact(m_pager, bytes, n);
    m_left = m_pager->View(&m_at);
    return status;
  }
  KcPager *m_pager;
  const unsigned char *m_at = nullptr;
  size_t m_left = 0;
  size_t m_used = 0;
};

template <class Src>
KtStatus get_count(Src &src, KtNat32 *count) {
  unsigned char bytes[4];
  KtStatus status = src.Exact(bytes, 4);
  if (status == 0) *count = kv_ss_get_be32(bytes);
  return status;
}

// n bytes into a new block with `extra` zero bytes after them (or skipped
// when block is null).
template <class Src>
KtStatus get_block(Src &src, size_t n, size_t extra, unsigned char **block, KvLaStore *store = nullptr) {
  if (n > src.Remaining()) return KI_STATUS_FAIL;
  if (!block) return src.Exact(nullptr, n);
  if (n + extra == 0) {  // an empty array reads as none: no block of no bytes for its holder to lose
    *block = nullptr;
    return 0;
  }
  if (store && n + extra > 0 && n + extra <= store->size - store->used) {
    unsigned char *room = store->bytes + store->used;
    if (KtStatus status = src.Exact(room, n)) return status;
    std::memset(room + n, 0, extra);
    store->used += KtNat32((n + extra + 7) & ~size_t(7));
    if (store->used > store->size) store->used = store->size;
    *block = room;
    return 0;
  }
  unsigned char *storage = nullptr;
  size_t have = 0;
  do {
    const size_t step = n - have < kReadStep ? n - have : kReadStep;
    unsigned char *grown = static_cast<unsigned char *>(KiReallocate(storage, have + step + extra));
    if (!grown) {
      KiDeallocate(storage);
      return KI_STATUS_NO_MEMORY;
    }
    storage = grown;
    KtStatus status = src.Exact(storage + have, step);
    if (status) {
      KiDeallocate(storage);
      return status;
    }
    have += step;
  } while (have < n);
  std::memset(storage + n, 0, extra);
  *block = storage;
  return 0;
}

template <class Src>
KtStatus get_string(Src &src, char **text, KvLaStore *store = nullptr) {
  KtNat32 n;
  KtStatus status = get_count(src, &n);
  if (status) return status;
  return get_block(src, n, text ? 1 : 0, reinterpret_cast<unsigned char **>(text), store);
}

void free_strings(char **strings, KtNat32 n) {
  for (KtNat32 i = 0; i < n; ++i) KiDeallocate(strings[i]);
  KiDeallocate(strings);
}

template <class Src>
KtStatus get_strings(Src &src, KtNat32 count, char ***out) {
  if (size_t(count) * 4 > src.Remaining()) return KI_STATUS_FAIL;  // every string has a count
  char **strings = nullptr;
  KtNat32 capacity = 0;
  for (KtNat32 i = 0; i < count; ++i) {
    char *text = nullptr;
    if (out && i == capacity) {
      // Grows with the strings that arrive, not with the stated count.
      const KtNat32 want = capacity ? capacity : 16;
      const KtNat32 more = want < count - capacity ? want : count - capacity;
      char **grown = static_cast<char **>(KiReallocate(strings, (size_t(capacity) + more) * sizeof(char *)));
      if (!grown) {
        free_strings(strings, i);
        return KI_STATUS_NO_MEMORY;
      }
      strings = grown;
      capacity += more;
    }
    KtStatus status = get_string(src, out ? &text : nullptr);
    if (status) {
      if (out) free_strings(strings, i);
      return status;
    }
    if (out) strings[i] = text;
  }
  if (out) *out = strings;
  return 0;
}

template <class Src>
KtStatus read_value(Src &src, KtData *cell, KtNat32 skip, KvLaStore *store);

}  // namespace

KtStatus kv_la_get_exact(KcReadBuffer *buffer, void *bytes, size_t n) noexcept {
  if (n == 0) return 0;
  if (!buffer) return KI_STATUS_BAD_ARGUMENT;
  // A memory buffer copies what it has and says 0; ask it first.
  if (n > known_remaining(buffer)) return KI_STATUS_FAIL;
  KtStatus status = buffer->Get(bytes, n);
  return status == 0 || KI_FAILED(status) ? status : status | KI_STATUS_FAIL;
}

namespace {

template <class Out>
KtStatus write_value(Out &out, const KtData *cell) {
  const ValueShape shape = shape_of(cell->type);
  const KtDataValue &v = cell->value;
  unsigned char *bytes;
  KtStatus status;
  switch (shape.encoding) {
    case Encoding::kNone:
      return KI_STATUS_NOT_SUPPORTED;
    case Encoding::kWords:
      if (KI_FAILED(status = out.Reserve(4 * shape.count, &bytes))) return status;
      for (KtNat32 i = 0; i < shape.count; ++i) kv_ss_put_be32(bytes + 4 * i, v.words[i]);
      return status | out.Commit(4 * shape.count);
    case Encoding::kDoubles:
      if (KI_FAILED(status = out.Reserve(8 * shape.count, &bytes))) return status;
      for (KtNat32 i = 0; i < shape.count; ++i) kv_ss_put_be_double(bytes + 8 * i, v.d[i]);
      return status | out.Commit(8 * shape.count);
    case Encoding::kBoolean:
    case Encoding::kByte:
      if (KI_FAILED(status = out.Reserve(1, &bytes))) return status;
      bytes[0] = shape.encoding == Encoding::kBoolean ? static_cast<unsigned char>(v.boolean) : v.bytes[0];
      return status | out.Commit(1);
    case Encoding::kString:
      return put_string(out, v.str);
    case Encoding::kArray: {
      if (v.array.count && !v.array.data) return KI_STATUS_BAD_ARGUMENT;
      status = put_count(out, v.array.count);
      if (KI_FAILED(status)) return status;
      return status | put_elements(out, v.array.data, v.array.count, shape.count);
    }
    case Encoding::kStrings: {
      if (v.array.count && !v.array.data) return KI_STATUS_BAD_ARGUMENT;
      status = put_count(out, v.array.count);
      char *const *strings = static_cast<char *const *>(v.array.data);
      for (KtNat32 i = 0; i < v.array.count && !KI_FAILED(status); ++i) status |= put_string(out, strings[i]);
      return status;
    }
  }
  return KI_STATUS_NOT_SUPPORTED;
}

}  // namespace

KtStatus kv_la_write_data(KcWriteBuffer *buffer, const KtData *cell) noexcept {
  if (!buffer || !cell) return KI_STATUS_BAD_ARGUMENT;
  KvLaDirect out(buffer);
  return write_value(out, cell);
}

KtStatus kv_la_read_data(KcReadBuffer *buffer, KtData *cell, KtNat32 skip) noexcept {
  if (!buffer || !cell) return KI_STATUS_BAD_ARGUMENT;
  KvLaBufferSource src{buffer};
  return read_value(src, cell, skip, nullptr);
}

KtStatus kv_la_read_data_into(KcReadBuffer *buffer, KtData *cell, KvLaStore *store) noexcept {
  if (!buffer || !cell) return KI_STATUS_BAD_ARGUMENT;
  KvLaBufferSource src{buffer};
  return read_value(src, cell, 0, store);
}

namespace {

template <class Src>
KtStatus read_value(Src &src, KtData *cell, KtNat32 skip, KvLaStore *store) {
  const ValueShape shape = shape_of(cell->type);
  unsigned char bytes[48];
  KtDataValue &v = cell->value;
  KtStatus status;
  switch (shape.encoding) {
    case Encoding::kNone:
      return KI_STATUS_NOT_SUPPORTED;
    case Encoding::kWords:
    case Encoding::kDoubles:
    case Encoding::kBoolean:
    case Encoding::kByte: {
      const size_t width = shape.encoding == Encoding::kWords ? 4 : shape.encoding == Encoding::kDoubles ? 8 : 1;
      status = src.Exact(skip ? nullptr : bytes, width * shape.count);
      if (status || skip) return status;
      std::memset(&v, 0, sizeof v);
      if (shape.encoding == Encoding::kWords)
        for (KtNat32 i = 0; i < shape.count; ++i) v.words[i] = kv_ss_get_be32(bytes + 4 * i);
      else if (shape.encoding == Encoding::kDoubles)
        for (KtNat32 i = 0; i < shape.count; ++i) v.d[i] = kv_ss_get_be_double(bytes + 8 * i);
      else if (shape.encoding == Encoding::kBoolean)
        v.boolean = bytes[0];
      else
        v.bytes[0] = bytes[0];
      return 0;
    }
    case Encoding::kString: {
      char *text = nullptr;
      status = get_string(src, skip ? nullptr : &text, store);
      if (!skip) v.str = text;
      return status;
    }
    case Encoding::kArray: {
      KtNat32 count = 0;
      status = get_count(src, &count);
      if (status) return status;
      unsigned char *block = nullptr;
      status = get_block(src, size_t(count) * shape.count, 0, skip ? nullptr : &block, store);
      if (skip) return status;
      if (block) swap_elements(block, count, shape.count);
      v.array.count = status ? 0 : count;
      v.array.reserved = 0;
      v.array.data = block;
      return status;
    }
    case Encoding::kStrings: {
      KtNat32 count = 0;
      status = get_count(src, &count);
      if (status) return status;
      char **strings = nullptr;
      status = get_strings(src, count, skip ? nullptr : &strings);
      if (skip) return status;
      v.array.count = status ? 0 : count;
      v.array.reserved = 0;
      v.array.data = status ? nullptr : strings;
      return status;
    }
  }
  return KI_STATUS_NOT_SUPPORTED;
}

}  // namespace

/* ---- Binary layout ----
** For each written value: the id (8-bit with flag 0x4, else 32-bit), the
** type code where the declaration admits any type (8-bit with flag 0x2,
** else 32-bit), the value; the writer puts the end marker after the list. */

namespace {

constexpr KtNat32 kFlagShortTypes = 0x2u;
constexpr KtNat32 kFlagShortIds = 0x4u;
constexpr KtNat32 kFlagUnknownOnly = 0x40u;

// Codes that travel as the same four bytes; a value of one may stand for a
// declaration of another.
bool is_word_code(KtNat32 type) {
  return type == KI_TYPE_INT32 || type == KI_TYPE_NAT32 || type == KI_TYPE_ENUM || type == KI_TYPE_BITFIELD;
}

template <class Out>
[[gnu::always_inline]] inline KtStatus put_number(Out &out, KtNat32 n, bool short_form) {
  unsigned char *bytes;
  const KtStatus status = out.Reserve(short_form ? 1 : 4, &bytes);
  if (KI_FAILED(status)) return status;
  if (short_form) bytes[0] = static_cast<unsigned char>(n);
  else kv_ss_put_be32(bytes, n);
  return status | out.Commit(short_form ? 1 : 4);
}

// Reads one 8-bit or 32-bit number; KI_STATUS_FAIL when the buffer runs dry.
template <class Src>
KtStatus get_number(Src &src, KtNat32 *n, bool short_form) {
  unsigned char bytes[4];
  KtStatus status = src.Exact(bytes, short_form ? 1 : 4);
  if (status) return status;
  *n = short_form ? bytes[0] : kv_ss_get_be32(bytes);
  return 0;
}

void report_undeclared() {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, KV_LA_MSG_UNDECLARED_ATTRIBUTE, KI_MODULE_KVAIO);
  KiDiagnosticEnd();
}

}  // namespace

namespace {

// Walks one list: into list, or skipping it when list is null.
template <class Src>
KtStatus walk_list(KcTagAttributes *list, KcTagIntBase *interpreter, Src &src, KtNat32 flags) {
  const bool short_ids = flags & kFlagShortIds;
  const KtNat32 end = short_ids ? 0xFFu : 0xFFFFFFFFu;
  KtStatus status = 0;
  for (;;) {
    KtNat32 id;
    KtStatus got = get_number(src, &id, short_ids);
    if (got) return status | got;
    if (id == end) return status;
    const KcTagArg *declaration = interpreter ? interpreter->GetAttribute(id) : nullptr;
    if (!declaration || id > KI_KVA_ATTRIBUTE_MAX) {
      if (list) report_undeclared();
      return status | KI_STATUS_FAIL;
    }
    KtData cell = kv_cell(declaration->GetType());
    if (cell.type == 0) {
      got = get_number(src, &cell.type, flags & kFlagShortTypes);
      if (got) return status | got;
    }
    if (!list) {
      const KtStatus skipped = read_value(src, &cell, 1, nullptr);
      if (KI_FAILED(skipped)) return status | skipped;
      status |= skipped;
      continue;
    }
    if (list->GetElem(id)) return status | KI_STATUS_FAIL;  // before its payload takes room
    KvLaStore store = KvLaListReader::Store(list);
    KtStatus read = read_value(src, &cell, 0, &store);
    KvLaListReader::Stored(list, store);
    if (KI_FAILED(read)) return status | read;
    status |= read;
    const void *payload = cell.type == KI_TYPE_STRING ? static_cast<const void *>(cell.value.str) : cell.value.array.data;
    const bool in_list = payload && store.Holds(payload);
    KcTagAttrValue *v = KvLaListReader::NewValue(list, id, &cell, 1);
    if (!v) {
      if (!in_list) KcTagAttrValue::FreePayload(&cell);
      return status | KI_STATUS_NO_MEMORY;
    }
    if (in_list) v->SetInList();
    KtStatus added = KvLaListReader::Add(list, v);
    if (added) {
      KvLaListReader::Destroy(list, v);  // frees the payload just read
      return status | (added == KI_STATUS_FAIL ? KI_STATUS_FAIL : KI_STATUS_NO_MEMORY);
    }
  }
}

}  // namespace

KtStatus KcTagAttributes::writeAttr(KcTagIntBase *interpreter, KcWriteBuffer *buffer, KtNat32 flags) noexcept {
  if (!buffer) return KI_STATUS_BAD_ARGUMENT;
  // A stage of the list's own, even over the binary writer's: the values'
  // bytes stay out of memory the compiler must assume they overwrite.
  KvLaStage out(buffer);
  KtStatus status = 0;
  for (KcElement *e = GetFirst(); e; e = GetNext()) {
    KcTagAttrValue *v = static_cast<KcTagAttrValue *>(e);
    const KcTagArg *declaration = interpreter ? interpreter->GetAttribute(v->GetId()) : nullptr;
    if (!declaration) continue;
    if ((flags & kFlagUnknownOnly) && !declaration->IsUnknown()) continue;
    if ((flags & kFlagShortIds) && v->GetId() == 0xFFu) {
      status |= KI_STATUS_WARNING;  // would read back as the end marker
      continue;
    }
    KtData cell = *v->GetData();
    const KtNat32 declared = declaration->GetType();
    if (declared && declared != cell.type) {
      // The reader decodes by the declaration: only a value of the same
      // encoding may stand in, written under the declared code.
      if (!is_word_code(declared) || !is_word_code(cell.type)) {
        status |= KI_STATUS_WARNING;
        continue;
      }
      cell.type = declared;
    }
    KtStatus s = put_number(out, v->GetId(), flags & kFlagShortIds);
    if (!KI_FAILED(s) && declared == 0) s |= put_number(out, cell.type, flags & kFlagShortTypes);
    if (!KI_FAILED(s)) s |= write_value(out, &cell);
    status |= s;
    if (KI_FAILED(s)) break;
  }
  return status | out.Flush();
}

namespace {

// A pager's lists are read out of its current page in place.
KtStatus walk(KcTagAttributes *list, KcTagIntBase *interpreter, KcReadBuffer *buffer, KtNat32 flags) {
  if (!buffer) return KI_STATUS_BAD_ARGUMENT;
  if (kv_la_is_exactly<KcPager>(buffer)) {
    KvLaPageSource src(static_cast<KcPager *>(buffer));
    return walk_list(list, interpreter, src, flags);
  }
  KvLaBufferSource src{buffer};
  return walk_list(list, interpreter, src, flags);
}

}  // namespace

KtStatus KcTagAttributes::readAttr(KcTagIntBase *interpreter, KcReadBuffer *buffer, KtNat32 flags) noexcept {
  return walk(this, interpreter, buffer, flags);
}

KtStatus KcTagAttributes::skipAttr(KcTagIntBase *interpreter, KcReadBuffer *buffer, KtNat32 flags) noexcept {
  return walk(nullptr, interpreter, buffer, flags);
}
