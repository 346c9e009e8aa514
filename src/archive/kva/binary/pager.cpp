/*
** Page stream of a binary archive: header, page records, cache, compression
** and encipherment (see pager.h for the layout and its limits).
**
** Invariants: every cached page has page-size bytes, fill <= page size and
** read <= fill; the cache list runs from m_mru to m_lru and holds m_cached
** pages; m_table_known <= m_table_capacity and entries only grow. The
** stream never moves m_current to a page it did not reach: a failed seek
** leaves it, a failed read sets it to -1 (unknown: the next access seeks
** from the base offset).
*/
#include "archive/kva/binary/pager.h"

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "archive/kva/kva_private.h"
#include "ki/control.h"
#include "ki/crypto_ids.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/kva_source.h"
#include "ki/random.h"
#include "ki/status.h"
#include "system/kit/endian.h"
#include "system/kit/cells.h"

KtNat32 KcPager::s_key_id = 0;

namespace {

constexpr KtStatus kStatusUnsupported = 0x102u;  // a header this program cannot make or read
constexpr KtNat32 kMaxHeaderLength = 65536;   // a header holds a few numbers and one key text
constexpr KtNat32 kMaxKeyMaterial = 4096;
constexpr KtNat8 kMinReadExponent = 4;        // a cipher block
constexpr KtNat8 kMaxExponent = 24;
// Byte fields travel in word cells: the low byte is the value area's first.
static_assert(std::endian::native == std::endian::little, "word cells carry bytes in their first value byte");

// Filler of a plain page past its fill, which nothing reads: two locked
// draws of the engine's generator seed a local xorshift that fills it.
void fill_random(unsigned char *bytes, size_t n) {
  if (n == 0) return;
  uint64_t x = (uint64_t(uint32_t(KiRandomInt32())) << 32) | uint32_t(KiRandomInt32());
  x |= 1;  // xorshift never leaves 0
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(bytes + i, &x, 8);
  }
  for (; i < n; ++i) bytes[i] = static_cast<unsigned char>(x >> (8 * (i & 7)));
}

void report_unreadable_page(KtInt32 index) {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, KV_LA_MSG_PAGE_UNREADABLE, KI_MODULE_KVAIO);
  KiDiagnosticInt32(index);
  KiDiagnosticEnd();
}

// Longest stored page a record may claim: zlib's worst case for a page,
// plus the padding of one cipher block and slack.
KtNat32 max_stored_length(KtNat32 page_size) { return page_size + page_size / 50 + 12 + 64; }

}  // namespace

KtStatus kv_la_report_damaged(const char *fault) noexcept {
  KiDiagnosticBegin(KI_SEVERITY_ERROR, KV_LA_MSG_DAMAGED_ARCHIVE, KI_MODULE_KVAIO);
  KiDiagnosticString(fault);
  KiDiagnosticEnd();
  return KI_STATUS_FAIL;
}

la_page::~la_page() { KiDeallocate(bytes); }

KcPager::KcPager(KcDataSource *source) noexcept : m_source(source) {
  for (KtData &cell : m_key_record) cell = kv_cell(KI_TYPE_STRING);
}

KcPager::~KcPager() { Reset(); }

/* ---- Keys ---- */

void KcPager::ResetKeyRecord() noexcept {
  if (m_record_owns_strings)
    for (KtData &cell : m_key_record)
      if (cell.type == KI_TYPE_STRING) KiDeallocate(const_cast<char *>(cell.value.str));
  for (KtData &cell : m_key_record) cell = kv_cell(KI_TYPE_STRING);
  m_record_owns_strings = 0;
}

// The page key's entry in the key store goes with the header it was made
// for: a key store that keeps every archive's key would grow for the life
// of the engine and lock the crypto settings (they are refused once keys
// beyond the built-in ones exist). A store already down holds no entry.
void KcPager::FreeKeys() noexcept {
  if (m_stored_key != KI_KEY_ID_NONE && KvCryptoGetKeyName(m_stored_key)) KvCryptoDeleteKey(m_stored_key);
  m_stored_key = KI_KEY_ID_NONE;
  if (!m_key_bytes_borrowed) KiDeallocate(const_cast<KtNat8 *>(m_key_bytes));
  m_key_bytes = nullptr;
  m_key_bytes_borrowed = 1;
  KiDeallocate(m_init_vector);
  m_init_vector = nullptr;
}

const char *KcPager::GetKeyName() const noexcept {
  return m_key_kind == KI_CRYPTO_KEY_ENCRYPTED ? m_key_record[0].value.str : nullptr;
}

/* ---- Header ---- */

KtStatus KcPager::InitHeader(KtNat32 options, KtNat32 exponent) noexcept {
  KtStatus status = 0;
  m_version = kVersion;
  KtData version = kv_cell(KI_TYPE_NAT32);
  const KtStatus got = KiControlGet(KV_LA_CONTROL_WRITE_VERSION, &version);
  m_key_mode = KI_FAILED(got) || version.value.n32 > 0x07030300u ? 1 : 0;

  if (exponent > kMaxExponent) return KI_STATUS_BAD_ARGUMENT;
  if (exponent < 7) {
    // The size used is the one stored, so a reader finds the same pages.
    exponent = 7;
    status |= KI_STATUS_WARNING;
  }
  m_exponent = static_cast<KtNat8>(exponent);
  m_page_size = 1u << exponent;

  m_options = static_cast<KtNat8>(options);
  m_enciphered = (options & kOptionEnciphered) ? 1 : 0;
  m_compressed = (options & kOptionCompressed) ? 1 : 0;
  m_compression_marker = m_compressed ? 1 : 0;
  m_reserved = 0xFFFFFFFFu;

  FreeKeys();
  ResetKeyRecord();
  m_key_kind = KI_CRYPTO_KEY_ENCRYPTED;
  if (m_enciphered) {
    m_key_material_length = 0;
    m_algorithm = static_cast<KtInt32>(m_key_mode == 1 ? KvCryptoRandomSelectAlg() : KI_CRYPTO_ALG_AES128);
    KtNat32 length = 0;
    const KtNat8 *bytes = nullptr;
    KtStatus s = KvCryptoGenerateKeyData(static_cast<KtNat32>(m_algorithm), &length, &bytes);
    if (KI_FAILED(s) || !bytes) return status | s | KI_STATUS_FAIL;
    m_key_length = length;
    KtNat32 derivation = 2;
    if (m_key_mode == 1) {
      m_key_bytes = bytes;  // the crypto module's until its next call
      m_key_bytes_borrowed = 1;
    } else {
      KtNat8 *copy = static_cast<KtNat8 *>(KiAllocate(length));
      if (!copy) return status | KI_STATUS_NO_MEMORY;
      std::memcpy(copy, bytes, length);
      m_key_bytes = copy;
      m_key_bytes_borrowed = 0;
      m_key_material_length += length;
      derivation = 1;
    }
    KtNat32 iv_length = 0;
    const KtNat8 *iv = nullptr;
    s = KvCryptoGenerateInitVector(static_cast<KtNat32>(m_algorithm), &iv_length, &iv);
    if (KI_FAILED(s) || !iv) return status | s | KI_STATUS_FAIL;
    m_init_vector = static_cast<unsigned char *>(KiAllocate(iv_length));
    if (!m_init_vector) return status | KI_STATUS_NO_MEMORY;
    std::memcpy(m_init_vector, iv, iv_length);
    m_init_vector_length = iv_length;
    m_key_material_length += iv_length;
    m_key_record[0] = kv_cell_nat32(0);
    status |= KvCryptoGenerateKey(static_cast<KtNat32>(m_algorithm), derivation, m_key_length, m_key_bytes,
                                  &m_key_kind, m_key_record);
    if (m_key_kind == KI_CRYPTO_KEY_ID) m_stored_key = m_key_record[0].value.n32;
    if (m_key_mode == 1) m_key_bytes = nullptr;  // borrowed bytes do not outlive this call
  } else {
    m_algorithm = -1;
    m_key_material_length = 0;
  }
  status |= InitCompression();
  status |= InitEncoder();
  return status;
}

KtStatus KcPager::WriteHeader() noexcept {
  KcGrowBuffer buffer(256, 64);
  auto put = [&buffer](KtData cell) { return buffer.WriteData(&cell); };
  KtStatus status = 0;
  if (m_key_mode == 1) {
    status |= put(kv_cell_nat32(0));
    status |= put(kv_cell_nat32(m_version));
    status |= put(kv_cell_nat32(m_key_mode));
  } else {
    status |= put(kv_cell_nat32(m_version));
  }
  status |= put(kv_cell_word(KI_TYPE_NAT8, m_exponent));
  status |= put(kv_cell_word(KI_TYPE_NAT8, m_options));
  if (m_compressed) status |= put(kv_cell_nat32(m_compression_marker));
  if (m_enciphered) {
    status |= put(kv_cell_nat32(m_key_mode == 1 ? m_init_vector_length : m_key_material_length));
    status |= put(kv_cell_nat32(static_cast<KtNat32>(m_algorithm)));
    if (m_key_mode == 0) {
      if (m_key_bytes) status |= buffer.Put(m_key_bytes, m_key_length);
      else status |= kStatusUnsupported;
    } else {
      if (m_key_kind != KI_CRYPTO_KEY_ENCRYPTED) {
        KtData record[3];
        const KtStatus got = KvCryptoGetKey(m_key_record[0].value.n32, record);
        status |= got;
        if (!KI_FAILED(got)) {
          // The crypto module's texts are overwritten by its next call: keep copies.
          ResetKeyRecord();
          m_record_owns_strings = 1;
          for (int i = 0; i < 3; ++i) {
            m_key_record[i] = kv_cell(KI_TYPE_STRING);
            m_key_record[i].value.str = kv_la_string_copy(record[i].value.str);
            if (record[i].value.str && *record[i].value.str && !m_key_record[i].value.str)
              status |= KI_STATUS_NO_MEMORY;
          }
          m_key_kind = KI_CRYPTO_KEY_ENCRYPTED;
        }
      }
      if (m_key_kind == KI_CRYPTO_KEY_ENCRYPTED && m_key_record[2].value.str) {
        status |= buffer.WriteData(&m_key_record[2]);
      } else {
        status |= KI_STATUS_FAIL;
      }
    }
    if (m_init_vector) status |= buffer.Put(m_init_vector, m_init_vector_length);
  }
  status |= put(kv_cell_nat32(m_reserved));
  if (KI_FAILED(status)) return status;

  unsigned char *bytes = nullptr;
  const size_t n = buffer.GetBuffer(&bytes);
  m_header_length = static_cast<KtNat32>(n);
  unsigned char length[4];
  kv_ss_put_be32(length, m_header_length);
  status |= m_source->WriteRaw(length, 4);
  if (!KI_FAILED(status)) status |= m_source->WriteRaw(bytes, n);
  return status;
}

KtStatus KcPager::ReadHeader() noexcept {
  unsigned char length[4];
  KtStatus status = m_source->ReadRaw(length, 4);
  if (status) return status | KI_STATUS_FAIL;
  const KtNat32 h = kv_ss_get_be32(length);
  if (h < 7 || h > kMaxHeaderLength) return kv_la_report_damaged("pager header length");
  unsigned char *bytes = static_cast<unsigned char *>(KiAllocate(h));
  if (!bytes) return KI_STATUS_NO_MEMORY;
  status = m_source->ReadRaw(bytes, h);
  if (status) {
    KiDeallocate(bytes);
    return kv_la_report_damaged("pager header truncated") | status;
  }
  KcGrowBuffer buffer(256, 64);
  buffer.AttachBuffer(bytes, h);  // the buffer owns the bytes now
  m_header_length = h;
  status = ParseHeader(buffer);
  return status;
}

// Fields of the header record; a field missing or out of range fails the
// whole header.
KtStatus KcPager::ParseHeader(KcGrowBuffer &in) noexcept {
  KtStatus status = 0;
  KtData cell = kv_cell_nat32(0);
  auto nat32 = [&](KtNat32 *out) {
    cell = kv_cell_nat32(0);
    const KtStatus s = in.ReadData(&cell, 0);
    *out = cell.value.n32;
    return s;
  };
  auto nat8 = [&](KtNat8 *out) {
    cell = kv_cell_word(KI_TYPE_NAT8, 0);
    const KtStatus s = in.ReadData(&cell, 0);
    *out = cell.value.bytes[0];
    return s;
  };
  KtNat32 first = 0;
  if (nat32(&first)) return kv_la_report_damaged("pager header truncated");
  if (first != 0) {
    m_version = first;
    m_key_mode = 0;
  } else {
    if (nat32(&m_version) || nat32(&m_key_mode)) return kv_la_report_damaged("pager header truncated");
    if (m_key_mode >= 2) return kStatusUnsupported;
  }
  KtNat8 exponent = 0, options = 0;
  if (nat8(&exponent) || nat8(&options)) return kv_la_report_damaged("pager header truncated");
  if (exponent < kMinReadExponent || exponent > kMaxExponent) return kv_la_report_damaged("page-size exponent");
  m_exponent = exponent;
  m_page_size = 1u << exponent;
  if (m_page_size < 128) status |= KI_STATUS_WARNING;
  m_options = options;
  m_compressed = (options & kOptionCompressed) ? 1 : 0;
  m_enciphered = (options & kOptionEnciphered) ? 1 : 0;
  m_compression_marker = 0;
  if (m_compressed && nat32(&m_compression_marker)) return kv_la_report_damaged("pager header truncated");

  FreeKeys();
  ResetKeyRecord();
  m_key_kind = KI_CRYPTO_KEY_ENCRYPTED;
  m_algorithm = -1;
  m_key_material_length = 0;
  m_init_vector_length = 0;
  m_key_length = 0;
  if (m_enciphered) {
    KtNat32 algorithm = 0;
    if (nat32(&m_key_material_length) || nat32(&algorithm)) return kv_la_report_damaged("pager header truncated");
    m_algorithm = static_cast<KtInt32>(algorithm);
    if (m_algorithm != -1) {
      const KtNat32 key_size = KvCryptoGetAlgKeySize(algorithm);
      if (key_size == 0) return kv_la_report_damaged("cipher algorithm");
      if (m_key_material_length > kMaxKeyMaterial) return kv_la_report_damaged("key material length");
      if (m_key_mode == 0) {
        if (m_key_material_length < key_size) return kv_la_report_damaged("key material length");
        m_key_length = key_size;
        m_init_vector_length = m_key_material_length - key_size;
      } else {
        m_init_vector_length = m_key_material_length;
      }
      // The page cipher works in blocks: pages must hold whole ones.
      if (m_page_size % 16) return kv_la_report_damaged("page size of an enciphered archive");
    }
    if (m_algorithm != -1 && m_key_material_length != 0) {
      if (m_key_mode == 0) {
        KtNat8 *key = static_cast<KtNat8 *>(KiAllocate(m_key_length));
        if (!key) return KI_STATUS_NO_MEMORY;
        if (kv_la_get_exact(&in, key, m_key_length)) {
          KiDeallocate(key);
          return kv_la_report_damaged("key bytes truncated");
        }
        m_key_bytes = key;
        m_key_bytes_borrowed = 0;
        m_key_record[0] = kv_cell_nat32(0);
        status |= KvCryptoGenerateKey(algorithm, 1, m_key_length, key, &m_key_kind, m_key_record);
        if (m_key_kind == KI_CRYPTO_KEY_ID) m_stored_key = m_key_record[0].value.n32;
      } else {
        KtData text = kv_cell(KI_TYPE_STRING);
        const KtStatus s = in.ReadData(&text, 0);
        if (s) {
          KiDeallocate(const_cast<char *>(text.value.str));
          return KI_FAILED(s) && s != KI_STATUS_FAIL ? s : kv_la_report_damaged("key text truncated");
        }
        char name[32];
        std::snprintf(name, sizeof name, "KcPager%u", static_cast<unsigned>(++s_key_id));
        m_record_owns_strings = 1;
        m_key_record[0].value.str = kv_la_string_copy(name);
        m_key_record[1].value.str = kv_la_string_copy(KvCryptoGetAlgName(algorithm));
        m_key_record[2] = text;
        if (!m_key_record[0].value.str || !m_key_record[1].value.str) status |= KI_STATUS_NO_MEMORY;
        m_key_kind = KI_CRYPTO_KEY_ENCRYPTED;
      }
      if (m_init_vector_length) {
        m_init_vector = static_cast<unsigned char *>(KiAllocate(m_init_vector_length));
        if (!m_init_vector) return status | KI_STATUS_NO_MEMORY;
        if (kv_la_get_exact(&in, m_init_vector, m_init_vector_length))
          return status | kv_la_report_damaged("initialisation vector truncated");
      }
    }
  }
  if (nat32(&m_reserved)) return status | kv_la_report_damaged("pager header truncated");
  status |= InitCompression();
  status |= InitEncoder();
  return status;
}

KtStatus KcPager::SetBaseOffset(KtNat32 offset, KtBoolean seek) noexcept {
  m_base_offset = offset;
  if (!seek) return 0;
  const KtStatus status = m_source->Seek(offset);
  if (status == 0) m_current = 0;
  return status;
}

/* ---- Compression and encipherment ---- */

KtStatus KcPager::InitCompression() noexcept {
  if (!m_compressed) return 0;
  if (!m_table) {
    m_table = static_cast<KtNat32 *>(KiAllocate(64 * sizeof(KtNat32)));
    if (!m_table) return KI_STATUS_NO_MEMORY;
    m_table_capacity = 64;
  }
  m_table_known = 0;
  return 0;
}

KtStatus KcPager::EnlargePageAddressTable(KtInt32 index) noexcept {
  assert(index >= 0);
  if (static_cast<KtNat32>(index) < m_table_capacity) return 0;
  const KtNat32 capacity = static_cast<KtNat32>(index) + 64;
  KtNat32 *grown = static_cast<KtNat32 *>(KiReallocate(m_table, size_t(capacity) * sizeof(KtNat32)));
  if (!grown) return KI_STATUS_NO_MEMORY;
  m_table = grown;
  m_table_capacity = capacity;
  return 0;
}

namespace {

// Pages compressed lately in this process, with what they compressed to:
// programs write the same pages again and again (the session manager's
// compiled shader table at every start), and deflate is most of such a
// write. A page is found by its whole bytes, so the stored bytes are what
// compress would make. Bounded; the oldest goes first. Plain archives only.
class CompressedPages {
 public:
  // The compressed form of bytes copied into a new block (null when that
  // block cannot be had); false when none is kept.
  bool Find(const unsigned char *bytes, KtNat32 n, unsigned char **out, KtNat32 *out_length) noexcept {
    const uint64_t key = Key(bytes, n);
    std::lock_guard<std::mutex> hold(lock_);
    for (const Page &p : pages_) {
      if (p.key != key || p.raw.size() != n || std::memcmp(p.raw.data(), bytes, n) != 0) continue;
      auto *block = static_cast<unsigned char *>(KiAllocate(p.packed.size()));
      if (block) std::memcpy(block, p.packed.data(), p.packed.size());
      *out = block;
      *out_length = block ? static_cast<KtNat32>(p.packed.size()) : 0;
      return true;
    }
    return false;
  }
  void Keep(const unsigned char *bytes, KtNat32 n, const unsigned char *packed, KtNat32 length) noexcept {
    if (n > kMostBytes / 4) return;
    std::lock_guard<std::mutex> hold(lock_);
    try {
      while (!pages_.empty() && held_ + n > kMostBytes) {
        held_ -= pages_.front().raw.size();
        pages_.pop_front();
      }
      pages_.push_back(Page{Key(bytes, n), std::vector<unsigned char>(bytes, bytes + n),
                            std::vector<unsigned char>(packed, packed + length)});
      held_ += n;
    } catch (...) {  // without memory nothing is kept
    }
  }

 private:
  static constexpr size_t kMostBytes = size_t(8) << 20;
  struct Page {
    uint64_t key;
    std::vector<unsigned char> raw, packed;
  };
  static uint64_t Key(const unsigned char *bytes, KtNat32 n) noexcept {  // FNV-1a over 8-byte words
    uint64_t h = 0xcbf29ce484222325ull ^ n;
    KtNat32 i = 0;
    for (uint64_t w; i + 8 <= n; i += 8) std::memcpy(&w, bytes + i, 8), h = (h ^ w) * 0x100000001b3ull;
    for (; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    return h;
  }
  std::mutex lock_;
  std::deque<Page> pages_;
  size_t held_ = 0;
};

CompressedPages &compressed_pages() noexcept {
  static CompressedPages pages;  // lives for the process
  return pages;
}

}  // namespace

KtStatus KcPager::Compress(const unsigned char *bytes, KtNat32 n, unsigned char **out,
                           KtNat32 *out_length) noexcept {
  // The pages of an enciphered archive are never kept: their plain bytes
  // must not outlive the archive. Without memory for the copy of a kept
  // page, the page fails as a compress without its block does.
  const bool keep = !m_enciphered;
  if (keep && compressed_pages().Find(bytes, n, out, out_length)) return *out ? 0 : KI_STATUS_FAIL;
  uLongf length = static_cast<uLongf>(size_t(n) * 102 / 100 + 12);
  unsigned char *block = static_cast<unsigned char *>(KiAllocate(length));
  if (!block) return KI_STATUS_FAIL;
  if (compress(block, &length, bytes, n) != Z_OK) {
    KiDeallocate(block);
    return KI_STATUS_FAIL;
  }
  if (keep) compressed_pages().Keep(bytes, n, block, static_cast<KtNat32>(length));
  *out = block;
  *out_length = static_cast<KtNat32>(length);
  return 0;
}

KtStatus KcPager::InitEncoder() noexcept {
  if (m_algorithm == -1) return 0;
  if (m_encoder) KvEncoderDestroy(m_encoder);
  m_direction = 0;
  m_encoder = KvEncoderCreate(static_cast<KtNat32>(m_algorithm));
  return m_encoder ? 0 : KI_STATUS_NO_MEMORY;
}

KtStatus KcPager::StartEncoder(KtNat32 direction) noexcept {
  if (m_algorithm == -1 || direction == m_direction) return 0;
  if (!m_encoder) return KI_STATUS_FAIL;
  KtStatus status = KvEncoderStart(m_encoder, direction, m_key_kind, m_key_record);
  if (KI_FAILED(status)) return status;
  // A key text read from a header is imported under the name this pager gave it.
  if (m_stored_key == KI_KEY_ID_NONE && m_key_kind == KI_CRYPTO_KEY_ENCRYPTED)
    m_stored_key = KvCryptoGetKeyId(m_key_record[0].value.str);
  status |= KvEncoderSetInitVector(m_encoder, m_init_vector_length, m_init_vector);
  if (!KI_FAILED(status)) m_direction = direction;
  return status;
}

/* ---- The cache ---- */

void KcPager::Unlink(la_page *page) noexcept {
  assert(m_cached > 0);
  if (page->prev_link) page->prev_link->next_link = page->next_link;
  else m_mru = page->next_link;
  if (page->next_link) page->next_link->prev_link = page->prev_link;
  else m_lru = page->prev_link;
  page->prev_link = page->next_link = nullptr;
  --m_cached;
}

void KcPager::LinkFront(la_page *page) noexcept {
  page->prev_link = nullptr;
  page->next_link = m_mru;
  if (m_mru) m_mru->prev_link = page;
  m_mru = page;
  if (!m_lru) m_lru = page;
  ++m_cached;
}

void KcPager::ReleasePage(la_page *page) noexcept {
  Unlink(page);
  if (page->bytes && !m_spare) {
    m_spare = page->bytes;  // every page holds m_page_size bytes at least
    m_spare_size = m_page_size;
    page->bytes = nullptr;
  }
  delete page;
}

unsigned char *KcPager::PageBytes() noexcept {
  if (m_spare && m_spare_size == m_page_size) {
    unsigned char *bytes = m_spare;
    m_spare = nullptr;
    return bytes;
  }
  return static_cast<unsigned char *>(KiAllocate(m_page_size));
}

KtNat32 KcPager::GetCurrentPage() const noexcept { return m_mru ? static_cast<KtNat32>(m_mru->index) : 0; }

size_t KcPager::GetReadPos() const noexcept { return m_mru ? m_mru->read : 0; }

/* ---- Positioning ---- */

KtStatus KcPager::SeekPage(KtInt32 index, KtBoolean reading) noexcept {
  if (index < 0) return KI_STATUS_BAD_ARGUMENT;
  if (m_compressed) return SeekPageCompressed(index, reading);
  if (index == m_current) return 0;
  const uint64_t record = uint64_t(m_page_size) + 8;
  if (m_current >= 0 && index > m_current && !(m_source->GetCaps() & KI_KVA_CAN_SEEK)) {
    const KtStatus status = m_source->ReadRaw(nullptr, size_t((index - m_current) * record));
    m_current = status ? -1 : index;  // a short skip leaves the stream anywhere
    return status;
  }
  const KtStatus status = m_source->Seek(m_base_offset + uint64_t(index) * record);
  if (status == 0) m_current = index;
  else if (m_current >= 0) m_source->Seek(m_base_offset + uint64_t(m_current) * record);  // a clamped seek moved it
  return status;
}

KtStatus KcPager::SeekPageCompressed(KtInt32 index, KtBoolean reading) noexcept {
  const KtNat32 known = m_table_known;
  if (!reading) {
    // The writer appends pages in order; a known page is never rewritten,
    // since its new length would move every page after it.
    if (static_cast<KtNat32>(index) < known) return KI_STATUS_BAD_ARGUMENT;
    m_current = index;
    return 0;
  }
  if (static_cast<KtNat32>(index) < known) {
    KtStatus status;
    if (index == m_current) {
      status = m_source->ReadRaw(nullptr, 4);
      if (status) m_current = -1;
    } else {
      status = m_source->Seek(m_base_offset + uint64_t(Entry(index - 1)) + 4);
      if (status && m_current >= 0 && static_cast<KtNat32>(m_current) <= known)
        m_source->Seek(m_base_offset + uint64_t(Entry(m_current - 1)));  // back where the stream stood
    }
    if (status == 0) m_current = index;
    return status;
  }
  // Measure the pages from the end of the last known one up to index.
  KtStatus status = 0;
  if (m_current < 0 || static_cast<KtNat32>(m_current) > known) {
    status = m_source->Seek(m_base_offset + uint64_t(Entry(KtInt32(known) - 1)));
    if (status) return status;
  } else if (static_cast<KtNat32>(m_current) < known) {
    status = m_source->ReadRaw(nullptr, Entry(KtInt32(known) - 1) - Entry(m_current - 1));
    if (status) {
      m_current = -1;
      return status;
    }
  }
  m_current = -1;  // between records until the loop ends
  for (KtNat32 p = known; p <= static_cast<KtNat32>(index); ++p) {
    status = EnlargePageAddressTable(KtInt32(p));
    if (status) return status;
    unsigned char bytes[4];
    status = m_source->ReadRaw(bytes, 4);
    if (status) return status | KI_STATUS_FAIL;
    const KtNat32 length = kv_ss_get_be32(bytes);
    const KtNat32 before = Entry(KtInt32(p) - 1);
    if (length < 12 || length - 12 > max_stored_length(m_page_size) || length > 0xFFFFFFFFu - before)
      return kv_la_report_damaged("page record length");
    m_table[p] = before + length;
    m_table_known = p + 1;
    if (p < static_cast<KtNat32>(index)) {
      status = m_source->ReadRaw(nullptr, length - 4);
      if (status) return status | KI_STATUS_FAIL;
    }
  }
  m_current = index;
  return 0;
}

/* ---- Pages ---- */

// The page's record after its position: next index, fill and the stored
// bytes, deciphered and decompressed into page->bytes.
KtStatus KcPager::ReadPageBody(la_page *page) noexcept {
  unsigned char head[8];
  KtStatus status = m_source->ReadRaw(head, 8);
  if (status) {
    m_current = -1;
    return status | KI_STATUS_FAIL;
  }
  page->next = static_cast<KtInt32>(kv_ss_get_be32(head));
  page->fill = kv_ss_get_be32(head + 4);
  KtNat32 stored = m_page_size;
  if (m_compressed) stored = Entry(page->index) - Entry(page->index - 1) - 12;
  unsigned char *data = stored == m_page_size ? PageBytes() : static_cast<unsigned char *>(KiAllocate(stored ? stored : 1));
  if (!data || m_source->ReadRaw(data, stored)) {
    KiDeallocate(data);
    m_current = -1;
    return KI_STATUS_FAIL;
  }
  m_current = page->index + 1;
  if (page->fill > m_page_size || (page->next != -1 && page->next != page->index + 1)) {
    KiDeallocate(data);
    report_unreadable_page(page->index);
    return KI_STATUS_FAIL;
  }
  if (m_enciphered && m_algorithm != -1) {
    KtNat32 out_length = 0;
    void *out = nullptr;
    status = StartEncoder(2);
    if (!KI_FAILED(status)) status = KvEncoderProcessMem(m_encoder, stored, data, &out_length, &out);
    KiDeallocate(data);
    data = static_cast<unsigned char *>(out);
    if (KI_FAILED(status) || !data || out_length > stored || (!m_compressed && out_length != m_page_size)) {
      KiDeallocate(data);
      report_unreadable_page(page->index);
      return KI_STATUS_FAIL;
    }
    stored = out_length;
  }
  if (m_compressed) {
    page->bytes = PageBytes();
    uLongf length = m_page_size;
    const bool ok = page->bytes && uncompress(page->bytes, &length, data, stored) == Z_OK && length == m_page_size;
    KiDeallocate(data);
    if (!ok) {
      report_unreadable_page(page->index);
      return KI_STATUS_FAIL;
    }
  } else {
    page->bytes = data;
  }
  return 0;
}

la_page *KcPager::FetchPage(KtInt32 index, KtBoolean create) noexcept {
  if (index < 0 || m_page_size == 0) return nullptr;
  for (la_page *p = m_mru; p; p = p->next_link) {
    if (p->index != index) continue;
    Unlink(p);
    LinkFront(p);
    return p;
  }
  KtStatus status = 0;
  if (m_lru && m_cached >= kCacheBytes / m_page_size + 1) status = FlushPage(m_lru);
  if (status || SeekPage(index, create ? 0 : 1)) return nullptr;
  la_page *page = new (std::nothrow) la_page;
  if (!page) return nullptr;
  page->index = index;
  if (create) {
    page->bytes = PageBytes();
    if (!page->bytes) {
      delete page;
      return nullptr;
    }
    // A plain page's bytes past its fill get their filler when it is
    // flushed, so that only what no block covers is drawn.
    if (m_compressed) std::memset(page->bytes, 0, m_page_size);
  } else if (ReadPageBody(page)) {
    delete page;
    return nullptr;
  }
  LinkFront(page);
  return page;
}

KtStatus KcPager::FlushPage(la_page *page) noexcept {
  if (!page) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  if (page->dirty) {
    status = SeekPage(page->index, 0);
    if (m_compressed && static_cast<KtNat32>(page->index) != m_table_known) status |= KI_STATUS_BAD_ARGUMENT;
    unsigned char *data = page->bytes;
    KtNat32 length = m_page_size;
    unsigned char *made = nullptr;  // bytes this flush allocated
    if (!m_compressed) fill_random(data + page->fill, m_page_size - page->fill);
    if (status == 0 && m_compressed) {
      status = Compress(data, length, &made, &length);
      data = made;
    }
    if (status == 0 && m_enciphered && m_algorithm != -1) {
      void *out = nullptr;
      KtNat32 out_length = 0;
      status = StartEncoder(1);
      if (!KI_FAILED(status)) status |= KvEncoderProcessMem(m_encoder, length, data, &out_length, &out);
      KiDeallocate(made);
      made = static_cast<unsigned char *>(out);
      data = made;
      length = out_length;
      if (!data) status |= KI_STATUS_FAIL;
    }
    if (!KI_FAILED(status)) {
      unsigned char head[12];
      unsigned char *h = head;
      if (m_compressed) {
        status |= EnlargePageAddressTable(page->index);
        kv_ss_put_be32(h, length + 12);
        h += 4;
      }
      kv_ss_put_be32(h, static_cast<KtNat32>(page->next));
      kv_ss_put_be32(h + 4, page->fill);
      h += 8;
      if (status == 0) status |= m_source->WriteRaw(head, size_t(h - head));
      if (status == 0) status |= m_source->WriteRaw(data, length);
      if (status == 0) {
        if (m_compressed) {
          m_table[page->index] = Entry(page->index - 1) + length + 12;
          m_table_known = static_cast<KtNat32>(page->index) + 1;
        }
        m_current = page->index + 1;
      } else {
        m_current = -1;
      }
    }
    KiDeallocate(made);
  }
  ReleasePage(page);
  return status;
}

KtStatus KcPager::FlushAll() noexcept {
  KtStatus status = 0;
  while (m_mru) status |= FlushPage(m_mru);
  return status;
}

void KcPager::DropCurrentPage() noexcept {
  // Pages still dirty here were never flushed by a writer: their source is
  // gone, so they are dropped, not written.
  while (m_mru) ReleasePage(m_mru);
  m_current = -1;
}

/* ---- The page stream ---- */

KtStatus KcPager::Put(const void *bytes, size_t n) noexcept {
  if (!m_mru && !FetchPage(0, 1)) return KI_STATUS_FAIL;
  const unsigned char *from = static_cast<const unsigned char *>(bytes);
  la_page *page = m_mru;
  for (;;) {
    assert(page->fill <= m_page_size);
    const size_t room = m_page_size - page->fill;
    const size_t moved = n < room ? n : room;
    if (from && moved) std::memcpy(page->bytes + page->fill, from, moved);
    if (from) from += moved;
    page->fill += static_cast<KtNat32>(moved);
    page->dirty = 1;
    n -= moved;
    if (n == 0) return 0;
    const KtInt32 index = page->index;
    if (index == INT32_MAX - 1) return KI_STATUS_FAIL;
    page->next = index + 1;
    if (FlushPage(page)) return KI_STATUS_FAIL;
    page = FetchPage(index + 1, 1);
    if (!page) return KI_STATUS_FAIL;
  }
}

KtStatus KcPager::Get(void *bytes, size_t n) noexcept {
  if (!m_mru) return KI_STATUS_FAIL;
  unsigned char *to = static_cast<unsigned char *>(bytes);
  la_page *page = m_mru;
  // Most reads are an id, a type code, a number or a short string inside
  // the current page: a few bytes, copied here rather than by a call.
  if (n <= size_t(page->fill - page->read)) {
    if (to) kv_la_copy(to, page->bytes + page->read, n);
    page->read += static_cast<KtNat32>(n);
    return 0;
  }
  for (;;) {
    assert(page->read <= page->fill);
    const size_t have = page->fill - page->read;
    const size_t moved = n < have ? n : have;
    if (to && moved) std::memcpy(to, page->bytes + page->read, moved);
    if (to) to += moved;
    page->read += static_cast<KtNat32>(moved);
    n -= moved;
    if (n == 0) return 0;
    if (page->next == -1) {
      m_end_of_data = 1;
      return KI_STATUS_FAIL;
    }
    page = FetchPage(page->next, 0);
    if (!page) return KI_STATUS_FAIL;
    page->read = 0;
  }
}

size_t KcPager::View(const unsigned char **bytes) noexcept {
  if (!m_mru) {
    *bytes = nullptr;
    return 0;
  }
  *bytes = m_mru->bytes + m_mru->read;
  return m_mru->fill - m_mru->read;
}

void KcPager::Advance(size_t n) noexcept {
  if (!m_mru) return;
  assert(n <= size_t(m_mru->fill - m_mru->read));
  m_mru->read += static_cast<KtNat32>(n);
}

KtStatus KcPager::GotoPage(KtNat32 index) noexcept {
  la_page *page = index <= INT32_MAX ? FetchPage(static_cast<KtInt32>(index), 0) : nullptr;
  if (!page) {
    m_end_of_data = 1;
    return KI_STATUS_FAIL;
  }
  m_end_of_data = 0;
  page->read = 0;
  return 0;
}

KtStatus KcPager::Reset() noexcept {
  KtStatus status = FlushAll();
  KiDeallocate(m_spare);
  m_spare = nullptr;
  KiDeallocate(m_table);
  m_table = nullptr;
  m_table_capacity = m_table_known = 0;
  FreeKeys();
  if (m_encoder) KvEncoderDestroy(m_encoder);
  m_encoder = nullptr;
  m_direction = 0;
  ResetKeyRecord();
  m_key_kind = KI_CRYPTO_KEY_ENCRYPTED;
  m_current = 0;
  m_end_of_data = 0;
  return status;
}
