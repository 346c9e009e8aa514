/*
** Page stream of a binary archive, one per data source.
**
** After the magic, the pager header and the tag-definition block, a binary
** archive is a chain of fixed-size pages (2^n bytes, 128 at least when
** written). Each page may be compressed (zlib's one-shot compress) and
** enciphered (an encoder of the crypto module keyed per archive; the key
** travels in the header, raw in key mode 0, as the key store's wrapped text
** in key mode 1). Pages pass through a cache of about 5 MiB with least
** recently used eviction; compressed pages are found through an address
** table that is measured lazily as the file is read forward.
**
** Everything read from the stream is distrusted: header length, exponent,
** key lengths, record lengths, fills and next-page indices are checked, and
** a damaged stream gives a failure status and diagnostic 1361 or 1472 of
** module 150, never a read outside the data. One thread at a time.
*/
#ifndef KV_LA_PAGER_H
#define KV_LA_PAGER_H

#include "ki/crypto.h"
#include "ki/data.h"
#include "ki/kva.h"
#include "ki/kva_buffer.h"

class KcDataSource;

// Diagnostics of module 150 raised by the page stream.
constexpr KtInt32 KV_LA_MSG_PAGE_UNREADABLE = 1361;  // error: a page cannot be deciphered, decompressed or is damaged
constexpr KtInt32 KV_LA_MSG_DAMAGED_ARCHIVE = 1472;  // error (text): a header or definition field is out of range

// The object I/O manager's write version, read when writing a header.
#define KV_LA_CONTROL_WRITE_VERSION 0x950002u

// Reports a damaged archive (diagnostic 1472 with the fault as text); KI_STATUS_FAIL.
KtStatus kv_la_report_damaged(const char *fault) noexcept;

// One page of the stream, pooled on free list KI_FREE_LIST_KVA_PAGE.
class la_page : public KcKVObjectFreeList {
 public:
  KI_KVA_POOLED_OBJECT(7)
  la_page() noexcept = default;
  ~la_page() override;
  KtInt32 index = 0;
  KtInt32 next = -1;      // next page of the stream, -1 on the last
  KtNat32 fill = 0;       // bytes that hold data; never above the page size
  unsigned char *bytes = nullptr;  // page size bytes (KiAllocate)
  KtBoolean dirty = 0;
  KtNat32 read = 0;       // read position, never above fill
  la_page *prev_link = nullptr;  // towards the most recently used
  la_page *next_link = nullptr;  // towards the least recently used
};

// Marks the header record inside a pager; it carries no data of its own.
class la_pager_hdr : public KcKVObject {};

class KI_API KcPager : public KcReadBuffer, public KcWriteBuffer {
 public:
  KI_KVA_HEAP_OBJECT
  static constexpr KtNat32 kVersion = 0x08030000u;
  static constexpr KtNat32 kCacheBytes = 5242880u;
  static constexpr KtNat8 kOptionEnciphered = 0x01, kOptionCompressed = 0x02;

  explicit KcPager(KcDataSource *source) noexcept;
  ~KcPager() override;
  KcPager(const KcPager &) = delete;
  KcPager &operator=(const KcPager &) = delete;

  KtStatus Get(void *bytes, size_t n) noexcept override;
  KtBoolean EndOfBuffer() const noexcept override { return m_end_of_data; }
  size_t GetReadPos() const noexcept override;
  KtStatus Put(const void *bytes, size_t n) noexcept override;

  KtStatus InitHeader(KtNat32 options, KtNat32 exponent) noexcept;
  KtStatus WriteHeader() noexcept;
  KtStatus ReadHeader() noexcept;
  KtNat32 GetHeaderSize() const noexcept { return m_header_length + 4; }
  KtStatus SetBaseOffset(KtNat32 offset, KtBoolean seek) noexcept;

  // Index of the most recently used page; 0 without one.
  KtNat32 GetCurrentPage() const noexcept;
  KtStatus GotoPage(KtNat32 index) noexcept;
  la_page *FetchPage(KtInt32 index, KtBoolean create) noexcept;
  KtStatus FlushPage(la_page *page) noexcept;
  KtStatus FlushAll() noexcept;
  KtStatus SeekPage(KtInt32 index, KtBoolean reading) noexcept;
  KtStatus SeekPageCompressed(KtInt32 index, KtBoolean reading) noexcept;
  KtStatus EnlargePageAddressTable(KtInt32 index) noexcept;
  KtStatus InitCompression() noexcept;
  KtStatus InitEncoder() noexcept;
  KtStatus StartEncoder(KtNat32 direction) noexcept;
  // Forget the cached pages without writing them (their source closed).
  void DropCurrentPage() noexcept;
  // Write out every cached page and forget positions and keys; the header
  // values stay.
  KtStatus Reset() noexcept;

  KcDataSource *GetDataSource() const noexcept { return m_source; }
  KtNat32 GetPageSize() const noexcept { return m_page_size; }
  // The header's version word: the one read, or the one a writer stores.
  KtNat32 GetVersion() const noexcept { return m_version; }
  KtNat32 GetBaseOffset() const noexcept { return m_base_offset; }
  KtNat32 GetKeyMode() const noexcept { return m_key_mode; }
  KtInt32 GetAlgorithm() const noexcept { return m_algorithm; }
  KtBoolean IsCompressed() const noexcept { return m_compressed; }
  KtBoolean IsEnciphered() const noexcept { return m_enciphered; }
  const char *GetKeyName() const noexcept;
  KtNat32 GetCachedPages() const noexcept { return m_cached; }
  KtInt32 GetCurrentPagePosition() const noexcept { return m_current; }

 private:
  KtStatus ParseHeader(KcGrowBuffer &buffer) noexcept;
  KtStatus Compress(const unsigned char *bytes, KtNat32 n, unsigned char **out, KtNat32 *out_length) noexcept;
  KtStatus ReadPageBody(la_page *page) noexcept;
  void Unlink(la_page *page) noexcept;
  void LinkFront(la_page *page) noexcept;
  void ReleasePage(la_page *page) noexcept;
  void FreeKeys() noexcept;
  void ResetKeyRecord() noexcept;
  KtNat32 Entry(KtInt32 index) const noexcept { return index < 0 ? 0 : m_table[index]; }

  KcDataSource *m_source;  // not owned: the source owns the pager
  KtNat32 m_base_offset = 0;
  KtNat32 m_page_size = 0;
  KtBoolean m_compressed = 0;
  KtBoolean m_enciphered = 0;
  la_pager_hdr m_header_marker;
  KtNat32 m_version = kVersion;
  KtNat32 m_key_mode = 1;
  KtNat8 m_exponent = 0;
  KtNat8 m_options = 0;
  KtNat32 m_key_material_length = 0;
  KtNat32 m_compression_marker = 0;
  KtInt32 m_algorithm = -1;
  KtNat32 m_reserved = 0xFFFFFFFFu;
  KtNat32 m_header_length = 0;
  KtEncoder m_encoder = nullptr;
  la_page *m_mru = nullptr;
  la_page *m_lru = nullptr;
  KtNat32 m_cached = 0;
  KtInt32 m_current = 0;   // page at whose first byte the source stands; -1 unknown
  KtBoolean m_end_of_data = 0;
  KtNat32 *m_table = nullptr;  // entry i: end of compressed page i from the base offset
  KtNat32 m_table_capacity = 0;
  KtNat32 m_table_known = 0;
  KtNat32 m_direction = 0;
  KtNat32 m_key_kind = KI_CRYPTO_KEY_ENCRYPTED;
  KtData m_key_record[3];
  unsigned char *m_init_vector = nullptr;  // owned
  KtBoolean m_record_owns_strings = 0;
  KtNat32 m_init_vector_length = 0;
  KtNat32 m_key_length = 0;
  const KtNat8 *m_key_bytes = nullptr;  // owned unless borrowed
  KtBoolean m_key_bytes_borrowed = 1;

  static KtNat32 s_key_id;  // names of keys read from key-mode-1 archives
};

#endif
