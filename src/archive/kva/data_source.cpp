/*
** Data sources of the tagged archive: files, memory buffers and stream
** functions of the caller's, each with the state of the archive in it.
**
** A source moves bytes for the page stream and the writers and readers
** above it; every read either moves exactly the bytes asked for or fails,
** so a truncated archive is never mistaken for a short one. Element
** addresses are positions in the page stream (page index and position in
** the page), the same for every kind of source. Address maps are balanced
** trees; indices are handed out by one counter per archive, so the numbers
** stored in files are small sequential integers whatever the objects'
** addresses are. A reference map keeps the small keys (a read's indices) in
** a flat table, a window of keys from about the first one it took that
** grows by doubling, and the others (a write's addresses, a damaged file's
** far indices) in a balanced tree; a key lives in one of them only, the
** table holding every key inside its window. Tags share maps, so an object read
** is entered with the tag it was read under, and a reference of another
** tag to its index is told apart.
**
** Limits: one thread per source; user stream functions move at most
** 0xFFFFFFFF bytes per call (longer transfers are split) and seek only
** within 32-bit positions.
*/
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "archive/kva/kva_private.h"
#include "archive/kva/binary/pager.h"
#include "archive/kva/source_private.h"
#include "ki/diagnostics.h"
#include "ki/file.h"
#include "ki/ids.h"
#include "ki/kva_source.h"
#include "ki/status.h"
#include "system/kit/end_hooks.h"
#include "system/kit/endian.h"
#include "system/system_private.h"

namespace {

constexpr char kMagic[] = "KiKVA";
constexpr size_t kMagicLength = sizeof kMagic - 1;
constexpr char kRootName[] = "KVARoot";
constexpr size_t kPrologLimit = 65536;     // bytes of XML prolog examined before giving up
constexpr size_t kStringChunk = 65536;     // stored strings are read in steps of this
constexpr size_t kUserChunk = 0x40000000;  // user functions take 32-bit lengths
constexpr size_t kOwnBufferBlock = 1024;

void destroy_address(void *address) { delete static_cast<KcDataSourceAddress *>(address); }

// Put address under key in tree, destroying the address it replaces.
KtStatus replace_address(KtBinaryTree tree, KtNat32 key, KcDataSourceAddress *address) {
  if (!tree) return KI_STATUS_NO_MEMORY;
  void *old = nullptr;
  KiBinaryTreeGetData(tree, key, &old);
  const KtStatus status = KiBinaryTreeInsert(tree, key, address);
  if (status) return status;
  if (old != address) destroy_address(old);
  return 0;
}

KcDataSourceAddress *find_address(KtBinaryTree tree, KtNat32 index) {
  if (!tree || index == 0 || index == 0xFFFFFFFFu) return nullptr;
  void *address = nullptr;
  KiBinaryTreeGetData(tree, index, &address);
  return static_cast<KcDataSourceAddress *>(address);
}

// The flat part of a reference map is a window of keys that grows (either
// way) while it stays an eighth full or more, so that a far index in a
// damaged file costs a tree node, not a table. The window starts at the
// first key the map takes, rounded down: the maps share one counter of
// indices, so a map of its own tag starts high.
constexpr uintptr_t kDenseFirst = 1024;
constexpr uintptr_t kDenseSlack = 4096;
constexpr uintptr_t kDenseLimit = uintptr_t(1) << 28;

// The key's slot in the flat table, or null.
template <class Map, class Slot = std::remove_pointer_t<decltype(Map::dense)>>
Slot *dense_at(const Map &m, uintptr_t key) noexcept {
  return key - m.dense_base < m.dense_size ? m.dense + (key - m.dense_base) : nullptr;
}

// The key's slot in the flat table, which grows to take the key when it is
// full enough, the tree's keys inside the new window moving into it; null
// with status 0: the key belongs to the tree. A template over the source's
// private map type, so that it stays out of the library's exported symbols.
template <class Map, class Slot = std::remove_pointer_t<decltype(Map::dense)>>
KtStatus dense_for(Map &m, uintptr_t key, Slot **slot) noexcept {
  *slot = nullptr;
  if (m.entries < UINT32_MAX) ++m.entries;
  if ((*slot = dense_at(m, key))) return 0;
  if (key >= kDenseLimit) return 0;  // a write's addresses, a damaged file's far indices
  const uintptr_t low = key & ~(kDenseFirst - 1);
  const uintptr_t base = m.dense_size && m.dense_base < low ? m.dense_base : low;
  const uintptr_t end = m.dense_size && m.dense_base + m.dense_size > key ? m.dense_base + m.dense_size : key + 1;
  uintptr_t size = m.dense_size ? 2 * uintptr_t(m.dense_size) : kDenseFirst;
  while (size < end - base) size *= 2;
  if (size > 8 * uintptr_t(m.entries) + kDenseSlack) return 0;
  auto *grown = static_cast<Slot *>(KiReallocate(m.dense, size * sizeof(Slot)));
  if (!grown) return KI_STATUS_NO_MEMORY;
  const uintptr_t shift = m.dense_size ? m.dense_base - base : 0;  // the old window's place in the new
  if (shift) std::memmove(grown + shift, grown, m.dense_size * sizeof(Slot));
  std::memset(grown, 0, shift * sizeof(Slot));
  std::memset(grown + shift + m.dense_size, 0, (size - shift - m.dense_size) * sizeof(Slot));
  m.dense = grown;
  m.dense_size = KtNat32(size);
  m.dense_base = base;
  // The tree's keys inside the new window, smallest first (the search
  // wraps round to the smallest key when there is none above).
  for (uintptr_t at = 0; m.tree && KiBinaryTreeGetNextNode(base - 1, m.tree, &at) == 0 && at >= base &&
                         at < base + size;) {
    void *datum = nullptr, *kind = nullptr;
    KiBinaryTreeGetData(m.tree, at, &datum);
    const bool kinded = m.kinds && KiBinaryTreeGetData(m.kinds, at, &kind) == 0;
    m.dense[at - base] = Slot{reinterpret_cast<uintptr_t>(datum), KtNat32(reinterpret_cast<uintptr_t>(kind)), 1,
                              KtNat8(kinded)};
    if (kinded) KiBinaryTreeRemove(m.kinds, at);
    KiBinaryTreeRemove(m.tree, at);
  }
  *slot = dense_at(m, key);
  return 0;
}

// A user function's status: anything but 0 is a failure.
KtStatus user_status(KtStatus status) { return status ? (status | KI_STATUS_FAIL) : 0; }

// length bytes through a user read or write function, in 32-bit steps.
template <typename Function, typename Byte>
KtStatus in_user_steps(Function function, Byte *at, size_t length, void *handle) {
  while (length > 0) {
    const size_t step = length < kUserChunk ? length : kUserChunk;
    const KtStatus status = user_status(function(at, static_cast<KtNat32>(step), handle));
    if (status) return status;
    at += step;
    length -= step;
  }
  return 0;
}

bool is_xml_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The start of a text source, a byte at a time, within kPrologLimit bytes.
class PrologReader {
 public:
  explicit PrologReader(KcDataSource *source) : m_source(source) {}
  int Next() {
    unsigned char c;
    if (m_used >= kPrologLimit || m_source->ReadRaw(&c, 1)) return -1;
    ++m_used;
    return c;
  }
  // Consume up to and including terminator; false at the end of the data.
  bool SkipPast(const char *terminator) {
    const size_t n = std::strlen(terminator);
    assert(n > 0 && n <= 3);
    char window[3] = {0, 0, 0};
    for (size_t seen = 0;; ++seen) {
      const int c = Next();
      if (c < 0) return false;
      std::memmove(window, window + 1, 2);
      window[2] = static_cast<char>(c);
      if (seen + 1 >= n && std::memcmp(window + 3 - n, terminator, n) == 0) return true;
    }
  }
  // The rest of a DOCTYPE declaration, with its internal subset and quotes.
  bool SkipDoctype() {
    int depth = 0, quote = 0;
    for (int c = Next(); c >= 0; c = Next()) {
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        --depth;
      } else if (c == '>' && depth <= 0) {
        return true;
      }
    }
    return false;
  }

 private:
  KcDataSource *m_source;
  size_t m_used = 0;
};

}  // namespace

// ---- byte order ----

static_assert(KcDataSource::m_convert, "archive numbers are big-endian on every host");

KtFloat KcDataSource::hostFormat(const void *bytes, KtFloat *value) noexcept {
  const KtFloat v = kv_ss_get_be_float(bytes);
  if (value) *value = v;
  return v;
}
KtDouble KcDataSource::hostFormat(const void *bytes, KtDouble *value) noexcept {
  const KtDouble v = kv_ss_get_be_double(bytes);  // high word first, each big-endian
  if (value) *value = v;
  return v;
}
KtNat32 KcDataSource::hostFormat(const void *bytes, KtNat32 *value) noexcept {
  const KtNat32 v = kv_ss_get_be32(bytes);
  if (value) *value = v;
  return v;
}
KtInt32 KcDataSource::hostFormat(const void *bytes, KtInt32 *value) noexcept {
  const KtInt32 v = kv_ss_get_be_i32(bytes);
  if (value) *value = v;
  return v;
}
void *KcDataSource::netFormat(KtFloat value, void *bytes) noexcept {
  kv_ss_put_be_float(bytes, value);
  return bytes;
}
void *KcDataSource::netFormat(KtDouble value, void *bytes) noexcept {
  kv_ss_put_be_double(bytes, value);
  return bytes;
}
void *KcDataSource::netFormat(KtNat32 value, void *bytes) noexcept {
  kv_ss_put_be32(bytes, value);
  return bytes;
}
void *KcDataSource::netFormat(KtInt32 value, void *bytes) noexcept {
  kv_ss_put_be_i32(bytes, value);
  return bytes;
}

// ---- addresses ----

KcDataSourceAddress::~KcDataSourceAddress() = default;

// ---- the base source ----

KcDataSource::KcDataSource(KtBoolean text) noexcept : m_text(text ? KI_TRUE : 0) {
  m_pager = new (std::nothrow) KcPager(this);
  m_map_count = kv_la_reference_map_count();  // map 0 plus one per tag with its own map
  if (m_map_count == 0) m_map_count = 1;
  m_construct_status = m_pager ? MakeMaps() : KI_STATUS_NO_MEMORY;
}

struct KcDataSource::DenseSlot {
  uintptr_t datum;
  KtNat32 tag;        // of what reading entered, when kind
  KtNat8 present, kind;
};

KcDataSource::~KcDataSource() {
  delete m_pager;
  DestroyMaps();
}

// Fresh reference and address maps, the null object in map 0 under the
// next index. On failure the maps made so far stay for DestroyMaps.
KtStatus KcDataSource::MakeMaps() noexcept {
  assert(!m_maps && !m_addresses && !m_read_addresses);
  m_maps = static_cast<ReferenceMap *>(KiAllocate(sizeof(ReferenceMap) * m_map_count));
  if (!m_maps) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  for (KtNat32 i = 0; i < m_map_count; ++i) {
    m_maps[i] = ReferenceMap{KiBinaryTreeCreate(nullptr), 0, 0, nullptr, nullptr, 0, 0, 0};
    if (!m_maps[i].tree) status = KI_STATUS_NO_MEMORY;
  }
  m_addresses = KiBinaryTreeCreate(destroy_address);
  m_read_addresses = KiBinaryTreeCreate(destroy_address);
  if (!m_addresses || !m_read_addresses) status = KI_STATUS_NO_MEMORY;
  m_maps[0].has_zero = KI_TRUE;  // the null object
  m_maps[0].zero_datum = NextIndex();
  return status;
}

// The uses a source's maps hold, in the order they were taken.
struct KvHeldUses {
  _KtKVAObject *use;
  KtNat32 count, size;
};

namespace {

// An object of a counting kind may be dropped by the element that made it
// (unconsumed, or kept unknown content that goes) while a later element
// still names it: the maps hold a use of their own, as a reference does.
KtStatus hold_use(KvHeldUses **held, KtNat32 tag, void *object) noexcept {
  KcTagManager *manager = KcTagManager::Current();
  KcTagIntBase *interpreter = manager ? manager->GetInterpreter(tag) : nullptr;
  if (!object || !kv_la_reference_holds_use(interpreter)) return 0;
  if (!*held) {
    *held = static_cast<KvHeldUses *>(KiAllocate(sizeof(KvHeldUses)));
    if (!*held) return KI_STATUS_NO_MEMORY;
    **held = KvHeldUses{nullptr, 0, 0};
  }
  KvHeldUses &h = **held;
  if (h.count == h.size) {
    const KtNat32 size = h.size ? h.size * 2 : 16;
    if (size < h.size) return KI_STATUS_NO_MEMORY;
    void *grown = KiReallocate(h.use, size_t(size) * sizeof(_KtKVAObject));
    if (!grown) return KI_STATUS_NO_MEMORY;
    h.use = static_cast<_KtKVAObject *>(grown);
    h.size = size;
  }
  _KtKVAObject record{tag, object};
  h.use[h.count++] = _KtKVAObject{tag, interpreter->RefGenerator(&record)};
  return 0;
}

// Gives back every use, the latest first.
void release_uses(KvHeldUses *held) noexcept {
  if (!held) return;
  for (KtNat32 i = held->count; i-- > 0;) kv_la_destroy_kva_object(&held->use[i]);
  KiDeallocate(held->use);
  KiDeallocate(held);
}

}  // namespace

// A read's objects may be named by the maps until they go: the maps' own
// uses go first, then whoever kept an object a failed part of the read
// ended lets it go.
void KcDataSource::DestroyMaps() noexcept {
  KvHeldUses *held = m_held;
  m_held = nullptr;
  release_uses(held);
  if (m_maps) {
    for (KtNat32 i = 0; i < m_map_count; ++i) {
      if (m_maps[i].tree) KiBinaryTreeDestroy(m_maps[i].tree);
      if (m_maps[i].kinds) KiBinaryTreeDestroy(m_maps[i].kinds);
      KiDeallocate(m_maps[i].dense);
    }
    KiDeallocate(m_maps);
    m_maps = nullptr;
  }
  if (m_addresses) KiBinaryTreeDestroy(m_addresses);
  if (m_read_addresses) KiBinaryTreeDestroy(m_read_addresses);
  m_addresses = m_read_addresses = nullptr;
  kv_end_hooks_run(&m_maps_end);
}

KtStatus KcDataSource::AtMapsEnd(void (*hook)(void *), void *argument) noexcept {
  return kv_end_hook_add(&m_maps_end, hook, argument);
}

KtStatus KcDataSource::Reset() noexcept {
  m_recognised = 0;
  m_header_read = 0;
  KtStatus status = m_pager ? m_pager->Reset() : KI_STATUS_NO_MEMORY;
  DestroyMaps();
  status |= MakeMaps();
  m_highest_index = 0;
  return status;
}

KcDataSource *KcDataSource::IncRef() noexcept {
  ++m_references;
  return this;
}

KcDataSource *KcDataSource::Release() noexcept {
  assert(m_references > 0);
  if (--m_references > 0) return this;
  if (IsOpenRead()) CloseRead();
  if (IsOpenWrite()) CloseWrite();
  delete this;
  return nullptr;
}

void KcDataSource::Closed(KtNat32 bit) noexcept {
  ClearState(bit);
  if (m_pager) m_pager->DropCurrentPage();
}

KtStatus KcDataSource::ReadRaw(void *, size_t) noexcept { return KI_STATUS_NOT_SUPPORTED; }
KtStatus KcDataSource::WriteRaw(const void *, size_t) noexcept { return KI_STATUS_NOT_SUPPORTED; }
KtStatus KcDataSource::Seek(uint64_t) noexcept { return KI_STATUS_NOT_SUPPORTED; }
KtNat32 KcDataSource::GetType() const noexcept { return KI_KVA_SOURCE_BASE; }
KtNat32 KcDataSource::GetCaps() const noexcept { return 0; }

KtStatus KcDataSource::OpenRead() noexcept {
  SetState(kOpenRead);
  return 0;
}
KtStatus KcDataSource::OpenWrite() noexcept {
  SetState(kOpenWrite);
  return 0;
}
KtStatus KcDataSource::CloseRead() noexcept {
  Closed(kOpenRead);
  return 0;
}
KtStatus KcDataSource::CloseWrite() noexcept {
  Closed(kOpenWrite);
  return 0;
}
// The stream is no longer borrowed: a source that can open by name opens
// (and closes) its own from now on.
KtStatus KcDataSource::TakeOverStream() noexcept {
  if (m_state & kBorrowed) ClearState(kOpenRead | kOpenWrite | kBorrowed);
  return 0;
}

KtStatus KcDataSource::SkipByReading(size_t length) noexcept {
  unsigned char scratch[4096];
  while (length > 0) {
    const size_t step = length < sizeof scratch ? length : sizeof scratch;
    const KtStatus status = ReadRaw(scratch, step);
    if (status) return status;
    length -= step;
  }
  return 0;
}

// ---- strings ----

KtStatus KcDataSource::WriteRaw(const char *text) noexcept {
  const size_t length = text ? std::strlen(text) : 0;
  if (m_text) return text ? WriteRaw(static_cast<const void *>(text), length) : KI_STATUS_BAD_ARGUMENT;
  if (length > 0xFFFFFFFFu) return KI_STATUS_BAD_ARGUMENT;
  unsigned char prefix[4];
  kv_ss_put_le32(prefix, static_cast<uint32_t>(length));  // machine order: little-endian
  const KtStatus status = WriteRaw(static_cast<const void *>(prefix), sizeof prefix);
  return status || length == 0 ? status : WriteRaw(static_cast<const void *>(text), length);
}

// The stored length is not trusted: storage grows only as the bytes arrive.
KtStatus KcDataSource::ReadRaw(char **text) noexcept {
  if (!text) return KI_STATUS_BAD_ARGUMENT;
  *text = nullptr;
  if (m_text) return KI_STATUS_BAD_ARGUMENT;
  unsigned char prefix[4];
  if (ReadRaw(static_cast<void *>(prefix), sizeof prefix)) return KI_STATUS_FAIL;
  const size_t length = kv_ss_get_le32(prefix);
  size_t capacity = (length < kStringChunk ? length : kStringChunk) + 1;
  char *s = static_cast<char *>(KiAllocate(capacity));
  if (!s) return KI_STATUS_NO_MEMORY;
  for (size_t have = 0; have < length;) {
    const size_t step = length - have < kStringChunk ? length - have : kStringChunk;
    if (have + step + 1 > capacity) {
      size_t grown = capacity * 2 > have + step + 1 ? capacity * 2 : have + step + 1;
      if (grown > length + 1) grown = length + 1;
      char *bigger = static_cast<char *>(KiReallocate(s, grown));
      if (!bigger) {
        KiDeallocate(s);
        return KI_STATUS_NO_MEMORY;
      }
      s = bigger;
      capacity = grown;
    }
    if (ReadRaw(static_cast<void *>(s + have), step)) {
      KiDeallocate(s);
      KiDiagnosticBegin(KI_STATUS_WARNING | KI_STATUS_FAIL, KV_LA_MSG_STRING_LENGTH, KI_MODULE_KVAIO);
      KiDiagnosticNat32(static_cast<KtNat32>(length));
      KiDiagnosticEnd();
      return KI_STATUS_FAIL;
    }
    have += step;
  }
  s[length] = 0;
  *text = s;
  return 0;
}

// ---- element addresses (binary form: the page stream's position) ----

KtStatus KcDataSource::StartElement() noexcept {
  if (m_text || !m_pager) return 0;
  m_start_page = m_pager->GetCurrentPage();
  m_start_position = static_cast<KtNat32>(m_pager->GetReadPos());  // within one page
  return 0;
}

KcDataSourceAddress *KcDataSource::GetCurrentAddress() noexcept {
  if (m_text) return nullptr;
  return new (std::nothrow) KcDataSourceAddressBin(m_start_page, m_start_position);
}

KtStatus KcDataSource::SetCurrentAddress(const KcDataSourceAddress *address) noexcept {
  if (!address || address->kind != KcDataSourceAddressBin::kKind || m_text || !m_pager)
    return KI_STATUS_BAD_ARGUMENT;
  const auto *bin = static_cast<const KcDataSourceAddressBin *>(address);
  KtStatus status = m_pager->GotoPage(bin->page);
  if (!KI_FAILED(status)) status |= m_pager->Get(nullptr, bin->position);
  return status;
}

KtBoolean KcDataSource::CurrentAddressEqual(const KcDataSourceAddress *address) noexcept {
  if (!address || address->kind != KcDataSourceAddressBin::kKind) return 0;
  const auto *bin = static_cast<const KcDataSourceAddressBin *>(address);
  return bin->page == m_start_page && bin->position == m_start_position;
}

KtStatus KcDataSource::AddAddress(KtNat32 index) noexcept {
  if (index == 0xFFFFFFFFu || m_text) return 0;
  if (index == 0) return KI_STATUS_BAD_ARGUMENT;
  KcDataSourceAddress *address = GetCurrentAddress();
  if (!address) return KI_STATUS_NO_MEMORY;
  const KtStatus status = replace_address(m_addresses, index, address);
  if (status) delete address;
  return status;
}

KcDataSourceAddress *KcDataSource::GetAddressFromIndex(KtNat32 index) const noexcept {
  return find_address(m_addresses, index);
}

KcDataSourceAddress *KcDataSource::GetReadAddressFromIndex(KtNat32 index) const noexcept {
  return find_address(m_read_addresses, index);
}

KtStatus KcDataSource::RemoveAddress(KtNat32 index) noexcept {
  KcDataSourceAddress *address = find_address(m_addresses, index);
  if (!address) return KI_STATUS_FAIL;
  const KtStatus status = replace_address(m_read_addresses, index, address);
  if (status) return status;  // the entry stays where it was
  return KiBinaryTreeInsert(m_addresses, index, nullptr);  // replaces without destroying
}

// ---- reference maps ----

KtStatus KcDataSource::MapInsert(KtNat32 map, uintptr_t key, uintptr_t datum) noexcept {
  if (!m_maps || map >= m_map_count) return m_maps ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_NO_MEMORY;
  ReferenceMap &m = m_maps[map];
  if (key == 0) {
    m.has_zero = KI_TRUE;
    m.zero_datum = datum;
    return 0;
  }
  if (!m.tree) return KI_STATUS_NO_MEMORY;
  DenseSlot *slot = nullptr;
  if (const KtStatus status = dense_for(m, key, &slot)) return status;
  if (slot) {
    *slot = DenseSlot{datum, 0, 1, 0};  // whatever made the old entry, not this one
    return 0;
  }
  void *kind = nullptr;
  if (m.kinds && KiBinaryTreeGetData(m.kinds, key, &kind) == 0) KiBinaryTreeRemove(m.kinds, key);
  return KiBinaryTreeInsert(m.tree, key, reinterpret_cast<void *>(datum));
}

KtStatus KcDataSource::MapFind(KtNat32 map, uintptr_t key, uintptr_t *datum) const noexcept {
  if (datum) *datum = 0;
  if (!datum || !m_maps || map >= m_map_count) return KI_STATUS_BAD_ARGUMENT;
  const ReferenceMap &m = m_maps[map];
  if (key == 0) {
    *datum = m.zero_datum;
    return m.has_zero ? 0 : KI_STATUS_FAIL;
  }
  if (const DenseSlot *slot = dense_at(m, key)) {
    *datum = slot->datum;
    return slot->present ? 0 : KI_STATUS_FAIL;
  }
  void *data = nullptr;
  const KtStatus status = m.tree ? KiBinaryTreeGetData(m.tree, key, &data) : KI_STATUS_FAIL;
  *datum = reinterpret_cast<uintptr_t>(data);
  return status;
}

KtStatus KcDataSource::MapRemove(KtNat32 map, uintptr_t key) noexcept {
  if (!m_maps || map >= m_map_count) return KI_STATUS_BAD_ARGUMENT;
  ReferenceMap &m = m_maps[map];
  if (key == 0) {
    const KtStatus status = m.has_zero ? 0 : KI_STATUS_FAIL;
    m.has_zero = 0;
    m.zero_datum = 0;
    return status;
  }
  if (DenseSlot *slot = dense_at(m, key)) {
    const KtStatus status = slot->present ? 0 : KI_STATUS_FAIL;
    *slot = DenseSlot{};
    return status;
  }
  if (m.kinds) KiBinaryTreeRemove(m.kinds, key);
  return m.tree ? KiBinaryTreeRemove(m.tree, key) : KI_STATUS_FAIL;
}

KtStatus KcDataSource::MapEnterObject(KtNat32 map, KtNat32 index, void *object, KtNat32 tag) noexcept {
  if (!m_maps || map >= m_map_count) return m_maps ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_NO_MEMORY;
  if (index == 0) return KI_STATUS_BAD_ARGUMENT;  // no index
  ReferenceMap &m = m_maps[map];
  DenseSlot *slot = nullptr;
  if (!m.tree) return KI_STATUS_NO_MEMORY;
  if (const KtStatus status = dense_for(m, index, &slot)) return status;
  KtStatus status = 0;
  if (slot) {
    *slot = DenseSlot{reinterpret_cast<uintptr_t>(object), tag, 1, 1};
  } else {
    // Into the tree directly: a second look at the table could grow it over
    // this index and leave the index's kind behind in the tree.
    if (!m.kinds) m.kinds = KiBinaryTreeCreate(nullptr);
    status = m.kinds ? KiBinaryTreeInsert(m.tree, index, object) : KI_STATUS_NO_MEMORY;
    if (!status) status = KiBinaryTreeInsert(m.kinds, index, reinterpret_cast<void *>(uintptr_t(tag)));
  }
  if (!status) status = hold_use(&m_held, tag, object);
  if (status) MapRemove(map, index);  // an object without its kind (or unheld) is never found
  return status;
}

KtStatus KcDataSource::MapFindObject(KtNat32 map, KtNat32 index, void **object, KtNat32 *tag) const noexcept {
  if (!object || !tag) return KI_STATUS_BAD_ARGUMENT;
  *object = nullptr;
  *tag = KI_KVA_TAG_NONE;
  uintptr_t datum = 0;
  const KtStatus status = MapFind(map, index, &datum);
  if (status) return status;
  *object = reinterpret_cast<void *>(datum);
  void *kind = nullptr;
  const ReferenceMap &m = m_maps[map];
  if (const DenseSlot *slot = dense_at(m, index)) {
    if (slot->kind) *tag = slot->tag;
  } else if (m.kinds && KiBinaryTreeGetData(m.kinds, index, &kind) == 0)
    *tag = static_cast<KtNat32>(reinterpret_cast<uintptr_t>(kind));
  return 0;
}

KtStatus KcDataSource::ResetReferenceMap(KtNat32 map) noexcept {
  if (!m_maps || map >= m_map_count) return m_maps ? KI_STATUS_BAD_ARGUMENT : KI_STATUS_NO_MEMORY;
  // The new tree first, so that running out of memory loses nothing.
  KtBinaryTree fresh = KiBinaryTreeCreate(nullptr);
  if (!fresh) return KI_STATUS_NO_MEMORY;
  ReferenceMap &m = m_maps[map];
  KtStatus status = m.tree ? KiBinaryTreeDestroy(m.tree) : 0;
  if (m.kinds) status |= KiBinaryTreeDestroy(m.kinds);
  KiDeallocate(m.dense);
  m = ReferenceMap{fresh, 0, 0, nullptr, nullptr, 0, 0, 0};
  if (map == 0) {
    m.has_zero = KI_TRUE;  // the null object stays a reference in map 0
    m.zero_datum = NextIndex();
  }
  return status;
}

KtStatus KcDataSource::EnterReference(KtNat32 map, uintptr_t key, KtNat32 *index) noexcept {
  if (index) *index = 0;
  if (!m_maps || map >= m_map_count) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 next = NextIndex();
  const KtStatus status = MapInsert(map, key, next);
  if (!status && index) *index = next;
  return status;
}

// ---- format recognition ----

KtInt32 KcDataSource::Recognize() noexcept {
  if (m_recognised) return static_cast<KtInt32>(m_recognised - 1);
  Reset();  // a stream that cannot seek is examined where it stands
  // Maps the reset could not make again leave nothing to read into.
  bool maps = m_maps && m_addresses && m_read_addresses;
  for (KtNat32 i = 0; maps && i < m_map_count; ++i) maps = m_maps[i].tree != nullptr;
  if (!maps) return 0;
  const KtBoolean found = m_text ? ExamineText() : ExamineBinary();
  m_recognised = 1 + found;
  return static_cast<KtInt32>(found);
}

// The whole magic; the stream is left after it, where the header starts.
KtBoolean KcDataSource::ExamineBinary() noexcept {
  unsigned char magic[kMagicLength];
  if (ReadRaw(static_cast<void *>(magic), sizeof magic)) return 0;
  return std::memcmp(magic, kMagic, kMagicLength) == 0;
}

// An XML document whose first element is KVARoot: an optional UTF-8 byte
// order mark, then declarations, processing instructions, comments and a
// DOCTYPE, then the root. A seekable stream goes back to its start.
KtBoolean KcDataSource::ExamineText() noexcept {
  PrologReader in(this);
  KtBoolean found = 0;
  int c = in.Next();
  if (c == 0xEF) c = in.Next() == 0xBB && in.Next() == 0xBF ? in.Next() : -1;
  for (;;) {
    while (is_xml_space(c)) c = in.Next();
    if (c != '<') break;
    c = in.Next();
    bool skipped = false;
    if (c == '?') {
      skipped = in.SkipPast("?>");
    } else if (c == '!') {
      c = in.Next();
      if (c == '-') {
        skipped = in.Next() == '-' && in.SkipPast("-->");
      } else if (c == 'D') {
        skipped = in.Next() == 'O' && in.Next() == 'C' && in.Next() == 'T' && in.Next() == 'Y' &&
                  in.Next() == 'P' && in.Next() == 'E' && in.SkipDoctype();
      }
    } else {
      size_t i = 0;
      while (kRootName[i] && c == kRootName[i]) c = in.Next(), ++i;
      found = !kRootName[i] && (is_xml_space(c) || c == '>' || c == '/');
      break;
    }
    if (!skipped) break;
    c = in.Next();
  }
  if (GetCaps() & KI_KVA_CAN_SEEK) Seek(0);
  return found;
}

// ---- files ----

KcDataSourceFile::KcDataSourceFile(const char *path, KtBoolean text) noexcept
    : KcDataSource(text), m_path(path) {}

KcDataSourceFile::KcDataSourceFile(FILE *stream, KtBoolean text) noexcept
    : KcDataSource(text), m_stream(stream) {
  SetState(kBorrowed);
}

KtNat32 KcDataSourceFile::GetType() const noexcept { return KI_KVA_SOURCE_FILE; }
KtNat32 KcDataSourceFile::GetCaps() const noexcept { return KI_KVA_CAN_SEEK; }

KtStatus KcDataSourceFile::Reset() noexcept {
  KtStatus status = KcDataSource::Reset();
  if (!m_stream) return status | KI_STATUS_BAD_ARGUMENT;
  if (ki_fseek(m_stream, 0, SEEK_SET)) status |= KI_STATUS_FAIL;
  return status;
}

KtStatus KcDataSourceFile::ReadRaw(void *buffer, size_t length) noexcept {
  if (!m_stream) return KI_STATUS_BAD_ARGUMENT;
  if (length == 0) return 0;
  if (!buffer) return SkipByReading(length);
  return KiFileRead(m_stream, buffer, 1, length) ? KI_STATUS_FAIL : 0;
}

KtStatus KcDataSourceFile::WriteRaw(const void *buffer, size_t length) noexcept {
  if (!m_stream || (!buffer && length)) return KI_STATUS_BAD_ARGUMENT;
  if (length == 0) return 0;
  return KiFileWrite(m_stream, buffer, 1, length) ? KI_STATUS_FAIL : 0;
}

KtStatus KcDataSourceFile::Seek(uint64_t position) noexcept {
  if (!m_stream || position > uint64_t(INT64_MAX)) return KI_STATUS_BAD_ARGUMENT;
  return ki_fseek(m_stream, static_cast<int64_t>(position), SEEK_SET) ? KI_STATUS_FAIL : 0;
}

// A stream serves one direction: an own stream open the other way is refused.
KtStatus KcDataSourceFile::Open(KtNat32 bit) noexcept {
  const KtNat32 other = bit == kOpenRead ? kOpenWrite : kOpenRead;
  if (m_stream) {
    if (!(GetState() & kBorrowed) && (GetState() & other)) return KI_STATUS_BAD_ARGUMENT;
    SetState(bit);
    return 0;
  }
  if (!m_path || (GetState() & (kBorrowed | bit))) return KI_STATUS_BAD_ARGUMENT;
  m_stream = KiFileOpen(m_path, bit == kOpenRead ? KI_FILE_READ : KI_FILE_WRITE);
  if (!m_stream) return KI_STATUS_FAIL;
  SetState(bit);
  return 0;
}

// A borrowed stream stays open for its owner.
KtStatus KcDataSourceFile::Close(KtNat32 bit) noexcept {
  if (!m_stream || !(GetState() & bit)) return 0;
  KtStatus status = 0;
  if (!(GetState() & kBorrowed)) {
    status = KiFileClose(m_stream);
    m_stream = nullptr;
  }
  Closed(bit);
  return status;
}

KtStatus KcDataSourceFile::OpenRead() noexcept { return Open(kOpenRead); }
KtStatus KcDataSourceFile::OpenWrite() noexcept { return Open(kOpenWrite); }
KtStatus KcDataSourceFile::CloseRead() noexcept { return Close(kOpenRead); }
KtStatus KcDataSourceFile::CloseWrite() noexcept { return Close(kOpenWrite); }

KtStatus KcDataSourceFile::TakeOverStream() noexcept {
  if (GetState() & kBorrowed) m_stream = nullptr;
  return KcDataSource::TakeOverStream();
}

// ---- memory ----

KcDataSourceMemory::KcDataSourceMemory(KtBoolean text) noexcept
    : KcDataSource(text), m_buffer(new (std::nothrow) KcGrowBuffer(kOwnBufferBlock)) {
  if (!m_buffer) SetConstructStatus(KI_STATUS_NO_MEMORY);
}

KcDataSourceMemory::KcDataSourceMemory(unsigned char *bytes, size_t length, KtBoolean text) noexcept
    : KcDataSourceMemory(text) {
  if (!m_buffer) {
    KiDeallocate(bytes);
    return;
  }
  SetConstructStatus(m_buffer->AttachBuffer(bytes, length));
}

KcDataSourceMemory::KcDataSourceMemory(KcGrowBuffer *buffer, KtBoolean text) noexcept
    : KcDataSource(text), m_buffer(buffer) {
  if (!m_buffer) SetConstructStatus(KI_STATUS_BAD_ARGUMENT);
}

KcDataSourceMemory::~KcDataSourceMemory() { delete m_buffer; }

KtNat32 KcDataSourceMemory::GetType() const noexcept { return KI_KVA_SOURCE_MEMORY; }
KtNat32 KcDataSourceMemory::GetCaps() const noexcept {
  return KI_KVA_CAN_SEEK | KI_KVA_CAN_OPEN | KI_KVA_CAN_CLOSE;
}

KtStatus KcDataSourceMemory::Reset() noexcept {
  KtStatus status = KcDataSource::Reset();
  return m_buffer ? status | m_buffer->ResetRead(0) : status | KI_STATUS_BAD_ARGUMENT;
}

// All or nothing: fewer bytes than asked leave the read position alone.
KtStatus KcDataSourceMemory::ReadRaw(void *buffer, size_t length) noexcept {
  if (!m_buffer) return KI_STATUS_BAD_ARGUMENT;
  if (length > m_buffer->Remaining()) return KI_STATUS_FAIL;
  return length ? m_buffer->Get(buffer, length) : 0;
}

KtStatus KcDataSourceMemory::WriteRaw(const void *buffer, size_t length) noexcept {
  if (!m_buffer || (!buffer && length)) return KI_STATUS_BAD_ARGUMENT;
  return length ? m_buffer->Put(buffer, length) : 0;
}

KtStatus KcDataSourceMemory::Seek(uint64_t position) noexcept {
  if (!m_buffer) return KI_STATUS_BAD_ARGUMENT;
  return m_buffer->ResetRead(position > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(position));
}

// Never open both ways at once: reading and writing share the buffer.
KtStatus KcDataSourceMemory::Open(KtNat32 bit) noexcept {
  if (GetState() & (kOpenRead | kOpenWrite)) return KI_STATUS_BAD_ARGUMENT;
  const KtStatus status = Reset();
  SetState(bit);
  return status;
}

KtStatus KcDataSourceMemory::OpenRead() noexcept { return Open(kOpenRead); }
KtStatus KcDataSourceMemory::OpenWrite() noexcept { return Open(kOpenWrite); }

// ---- user stream functions ----

KcDataSourceUser::KcDataSourceUser(void *handle, char *name, KtBoolean text) noexcept
    : KcDataSource(text), m_handle(handle), m_name(name) {
  if (handle) SetState(kOpenRead | kOpenWrite | kBorrowed);
}

KcDataSourceUser::~KcDataSourceUser() { KiDeallocate(m_name); }

KtNat32 KcDataSourceUser::GetType() const noexcept { return KI_KVA_SOURCE_USER; }

KtNat32 KcDataSourceUser::GetCaps() const noexcept {
  KtNat32 caps = m_seek ? KI_KVA_CAN_SEEK : 0;
  if (m_name) caps |= (m_open ? KI_KVA_CAN_OPEN : 0) | (m_close ? KI_KVA_CAN_CLOSE : 0);
  return caps;
}

KtStatus KcDataSourceUser::Reset() noexcept {
  const KtStatus status = KcDataSource::Reset();
  return status | (m_seek ? user_status(m_seek(0, m_handle)) : KI_STATUS_FAIL);
}

KtStatus KcDataSourceUser::ReadRaw(void *buffer, size_t length) noexcept {
  if (!m_read) return KI_STATUS_FAIL;
  if (!buffer && length) return SkipByReading(length);
  return in_user_steps(m_read, static_cast<unsigned char *>(buffer), length, m_handle);
}

KtStatus KcDataSourceUser::WriteRaw(const void *buffer, size_t length) noexcept {
  if (!m_write) return KI_STATUS_FAIL;
  if (!buffer && length) return KI_STATUS_BAD_ARGUMENT;
  return in_user_steps(m_write, static_cast<const unsigned char *>(buffer), length, m_handle);
}

KtStatus KcDataSourceUser::Seek(uint64_t position) noexcept {
  if (!m_seek) return KI_STATUS_FAIL;
  if (position > 0xFFFFFFFFu) return KI_STATUS_BAD_ARGUMENT;
  return user_status(m_seek(static_cast<KtNat32>(position), m_handle));
}

// One handle at a time, from the open function under the source's name.
KtStatus KcDataSourceUser::Open(KtNat32 bit) noexcept {
  if ((GetState() & (bit | kBorrowed)) || !m_open || !m_name || m_handle) return KI_STATUS_BAD_ARGUMENT;
  m_handle = m_open(m_name, bit == kOpenRead ? 1u : 2u);
  if (!m_handle) return KI_STATUS_FAIL;
  SetState(bit);
  return 0;
}

// The handle is gone after a close attempt, whatever the close answered.
KtStatus KcDataSourceUser::Close(KtNat32 bit) noexcept {
  if (!(GetState() & bit)) return 0;
  if (GetState() & kBorrowed) {
    Closed(bit);
    return 0;
  }
  if (!m_handle || !m_close || !m_name) return 0;
  const KtStatus status = m_close(m_handle) ? KI_STATUS_FAIL : 0;
  m_handle = nullptr;
  Closed(bit);
  return status;
}

KtStatus KcDataSourceUser::OpenRead() noexcept { return Open(kOpenRead); }
KtStatus KcDataSourceUser::OpenWrite() noexcept { return Open(kOpenWrite); }
KtStatus KcDataSourceUser::CloseRead() noexcept { return Close(kOpenRead); }
KtStatus KcDataSourceUser::CloseWrite() noexcept { return Close(kOpenWrite); }

KtStatus KcDataSourceUser::TakeOverStream() noexcept {
  if (GetState() & kBorrowed) m_handle = nullptr;
  return KcDataSource::TakeOverStream();
}

KtStatus KcDataSourceUser::SetCallBack(KtNat32 id, KtFunc function) noexcept {
  switch (id) {
    case KI_KVA_USER_READ: m_read = reinterpret_cast<KtKVAUserRead>(function); return 0;
    case KI_KVA_USER_WRITE: m_write = reinterpret_cast<KtKVAUserWrite>(function); return 0;
    case KI_KVA_USER_SEEK: m_seek = reinterpret_cast<KtKVAUserSeek>(function); return 0;
    case KI_KVA_USER_OPEN: m_open = reinterpret_cast<KtKVAUserOpen>(function); return 0;
    case KI_KVA_USER_CLOSE: m_close = reinterpret_cast<KtKVAUserClose>(function); return 0;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
}

KtFunc KcDataSourceUser::GetCallBack(KtNat32 id) const noexcept {
  switch (id) {
    case KI_KVA_USER_READ: return reinterpret_cast<KtFunc>(m_read);
    case KI_KVA_USER_WRITE: return reinterpret_cast<KtFunc>(m_write);
    case KI_KVA_USER_SEEK: return reinterpret_cast<KtFunc>(m_seek);
    case KI_KVA_USER_OPEN: return reinterpret_cast<KtFunc>(m_open);
    case KI_KVA_USER_CLOSE: return reinterpret_cast<KtFunc>(m_close);
    default: return nullptr;
  }
}

// ---- flat interface ----

namespace {

// A new source, or null when it could not be made whole.
template <typename Source, typename... Args>
KcDataSource *make_source(Args... args) {
  Source *source = new (std::nothrow) Source(args...);
  if (source && source->ConstructStatus()) {
    delete source;
    return nullptr;
  }
  return source;
}

// The source as its own kind (Kind const or not, as the source), or null.
template <typename Kind, typename Source>
Kind *as_kind(Source *source, KtNat32 type) {
  return source && source->GetType() == type ? static_cast<Kind *>(source) : nullptr;
}

}  // namespace

KcDataSource *KvKVACreateDataSourceFileName(const char *path, KtBoolean text) noexcept {
  return make_source<KcDataSourceFile>(path, text);
}

KcDataSource *KvKVACreateDataSourceFilePtr(FILE *file, KtBoolean text) noexcept {
  return file ? make_source<KcDataSourceFile>(file, text) : nullptr;
}

KcDataSource *KvKVACreateDataSourceMemory(KtBoolean text) noexcept {
  return make_source<KcDataSourceMemory>(text);
}

KtStatus KvKVADataSourceMemorySetBuffer(KcDataSource *source, void *bytes, KtNat32 length) noexcept {
  KcDataSourceMemory *memory = as_kind<KcDataSourceMemory>(source, KI_KVA_SOURCE_MEMORY);
  if (!memory) return KI_STATUS_BAD_ARGUMENT;
  return memory->GetBuffer()->AttachBuffer(static_cast<unsigned char *>(bytes), length);
}

KtNat32 KvKVADataSourceMemoryGetBuffer(KcDataSource *source, void **bytes) noexcept {
  if (bytes) *bytes = nullptr;
  KcDataSourceMemory *memory = as_kind<KcDataSourceMemory>(source, KI_KVA_SOURCE_MEMORY);
  if (!memory) return 0;
  unsigned char *storage = nullptr;
  const size_t length = memory->GetBuffer()->GetBuffer(&storage);
  if (length > 0xFFFFFFFFu) return 0;  // does not fit the answer
  if (bytes) *bytes = storage;
  return static_cast<KtNat32>(length);
}

KcDataSource *KvKVADataSourceIncRef(KcDataSource *source) noexcept {
  return source ? source->IncRef() : nullptr;
}

KcDataSource *KvKVADataSourceRelease(KcDataSource *source) noexcept {
  return source ? source->Release() : nullptr;
}

KtStatus KvKVADestroyDataSource(KcDataSource *source) noexcept {
  KvKVADataSourceRelease(source);
  return 0;
}

KtStatus KvKVADataSourceAtMapsEnd(KcDataSource *source, void (*hook)(void *), void *argument) noexcept {
  return source ? source->AtMapsEnd(hook, argument) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}

KtBoolean KvKVADataSourceIsTxt(const KcDataSource *source) noexcept {
  return source ? source->IsTxt() : 0;
}

KtNat32 KvKVADataSourceGetCaps(const KcDataSource *source) noexcept {
  return source ? source->GetCaps() : 0;
}

KtStatus KvKVADataSourceTakeOverStream(KcDataSource *source) noexcept {
  return source ? source->TakeOverStream() : KI_STATUS_BAD_ARGUMENT;
}

KcDataSourceAddress *KvKVADataSourceGetCurrentAddress(KcDataSource *source) noexcept {
  return source ? source->GetCurrentAddress() : nullptr;
}

KtStatus KvKVADataSourceSetCurrentAddress(KcDataSource *source,
                                          const KcDataSourceAddress *address) noexcept {
  return source ? source->SetCurrentAddress(address) : KI_STATUS_BAD_ARGUMENT;
}

KtStatus KvKVAAddressDestroy(KcDataSourceAddress *address) noexcept {
  delete address;
  return 0;
}

KtStatus KvKVADataSourceUserSetCallBack(KcDataSource *source, KtNat32 id, KtFunc function) noexcept {
  KcDataSourceUser *user = as_kind<KcDataSourceUser>(source, KI_KVA_SOURCE_USER);
  return user ? user->SetCallBack(id, function) : KI_STATUS_BAD_ARGUMENT;
}

KtFunc KvKVADataSourceUserGetCallBack(const KcDataSource *source, KtNat32 id) noexcept {
  const KcDataSourceUser *user = as_kind<const KcDataSourceUser>(source, KI_KVA_SOURCE_USER);
  return user ? user->GetCallBack(id) : nullptr;
}
