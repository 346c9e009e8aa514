/* C++ only.
** The binary form of the tagged archive as classes: the page stream of a
** data source (KcPager, which KcDataSource::GetPager hands out), the base
** of the archive readers, the binary writer and the binary reader (which
** KcObjectReader::CreateReader hands out). The records on disk and the
** page layout are the module's own business; these are the handles a
** program that drives a reader or writer by itself needs.
**
** Numbers on disk are big-endian; a reference index in a file is a 32-bit
** number handed out in sequence. One thread uses a pager, reader or writer
** at a time; nothing here locks.
*/
#ifndef KI_KVA_BINARY_H
#define KI_KVA_BINARY_H

#include "ki/crypto.h"
#include "ki/kva.h"
#include "ki/kva_buffer.h"
#include "ki/kva_source.h"

class la_page;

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
  // The unread bytes of the current page, for a reader that decodes them
  // in place (their count; 0 without a page); Advance then moves the read
  // position past the n of them it used.
  size_t View(const unsigned char **bytes) noexcept;
  void Advance(size_t n) noexcept;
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
  // m_page_size bytes for a page: the last released page's when it has that
  // size, so that a read or write through many pages does not go to the
  // heap (and fault fresh memory in) for each.
  unsigned char *PageBytes() noexcept;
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
  unsigned char *m_spare = nullptr;  // a released page's bytes, m_spare_size of them
  KtNat32 m_spare_size = 0;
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
  KtNat32 m_stored_key = KI_KEY_ID_NONE;  // the key store's entry for the page key, made for this header

  static KtNat32 s_key_id;  // names of keys read from key-mode-1 archives
};

// Reads an element out of order for the binary reader: the element at
// address of source, read in full with a new object reader; its tag and
// object in *object, which the reader then owns. Installed by the object
// reader.
typedef KtStatus (*KtKVANestedReadFunc)(KcDataSource *source, const KcDataSourceAddress *address,
                                        void *context, _KtKVAObject *object);

// The base of the archive readers.
class KI_API KcReader : public KcKVObject {
 public:
  static constexpr KtNat32 kStop = 0x1u, kSkipChildren = 0x2u;
  KcReader(KcElementHandler *handler, KcDataSource *source) noexcept
      : m_valid(handler && source ? 1 : 0), m_handler(handler), m_redirect(0), m_source(source), m_state(0) {}
  ~KcReader() override;
  virtual KtStatus InitRead(const KcDataSourceAddress *address) noexcept = 0;
  // Mode 1: the one element at the current position; mode 0: the elements
  // up to the end of the enclosing element or of the data.
  virtual KtStatus Read(const KcDataSourceAddress *address, KtInt32 mode) noexcept = 0;
  virtual KcDataSourceAddress *GetLastReadAddress() noexcept { return nullptr; }

  bool IsValid() const noexcept { return m_valid != 0; }
  KcElementHandler *GetHandler() const noexcept { return m_handler; }
  KcDataSource *GetDataSource() const noexcept { return m_source; }
  KtNat32 GetState() const noexcept { return m_state; }
  void SetState(KtNat32 bits) noexcept { m_state |= bits; }
  void ClearState(KtNat32 bits) noexcept { m_state &= ~bits; }
  // In redirect mode the handler is a writer receiving a converted archive.
  void SetRedirect(KtBoolean redirect) noexcept { m_redirect = redirect ? 1 : 0; }

 protected:
  KtNat32 m_valid;
  KcElementHandler *m_handler;
  KtNat32 m_redirect;
  KcDataSource *m_source;
  KtNat32 m_state;
};

class KI_API KcBinWriter : public KcWriter {
 public:
  explicit KcBinWriter(KcDataSource *source) noexcept;
  ~KcBinWriter() override;
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override;
  KtStatus SAX2EndElement(KtNat32 word) noexcept override;
  KtStatus AddChild(void *object, KtNat32 word, KvSystemAttributes &attributes) noexcept override;
  KtStatus AddIdxToPointerMap(void *null_object, KtNat32 index, KtNat32 map, KcDataSource *source) noexcept override;
  KtStatus InitWrite(KcDataSourceAddress *address) noexcept override;
  KtStatus FinalizeWrite() noexcept override;
  KtStatus WriteReference(KtNat32 word, void *object) noexcept override;
  KtStatus WriteComment(const char *) noexcept override { return 0; }
  // Removes object from its tag's reference map, so that it is written in
  // full again; KI_STATUS_WARNING when the tag has no interpreter (map 0 then).
  KtStatus RemovePointer(KtNat32 tag, void *object) noexcept;
  KtNat32 GetDepth() const noexcept { return m_depth; }

 private:
  KtStatus WriteElementHeader(KtNat32 word) noexcept;
  KtStatus WriteTagDefinitions(KcGrowBuffer *buffer, KtNat32 flags) noexcept;

  KcPager *m_pager;
  KtNat32 m_depth;
  KtNat32 m_pending;  // reference index for the next element header, 0 none
};

class KI_API KcBinReader : public KcReader {
 public:
  KcBinReader(KcElementHandler *handler, KcDataSource *source) noexcept;
  ~KcBinReader() override;
  KtStatus InitRead(const KcDataSourceAddress *address) noexcept override;
  KtStatus Read(const KcDataSourceAddress *address, KtInt32 mode) noexcept override;
  void SetNestedReader(KtKVANestedReadFunc function, void *context) noexcept {
    m_nested = function;
    m_nested_context = context;
  }
  // Whether this thread's readers take runs of references whole (on by
  // default); the previous setting. Off, every element goes through its
  // events, which tests compare against.
  static bool SetReferenceReads(bool on) noexcept;

 private:
  KtStatus ReadPrologue() noexcept;
  bool ReadReferences(KcTagIntBase *interpreter, KtNat32 word, KtStatus *status) noexcept;
  KtStatus ReadTagDefinitions(KcGrowBuffer *buffer, KtNat32 flags) noexcept;
  KtStatus ReadWord(KtNat32 *word) noexcept;
  KtStatus ReadOutOfOrder(KtNat32 index, KtNat32 map, KtNat32 word, KvSystemAttributes &system) noexcept;
  KtStatus RedirectReference(KtNat32 word, KtNat32 index) noexcept;

  KcPager *m_pager;
  KtKVANestedReadFunc m_nested = nullptr;
  void *m_nested_context = nullptr;
};

#endif
