/*
** Data sources of the tagged archive: the byte stream an archive is read
** from or written to (a file, a memory buffer, or stream functions supplied
** by the caller) together with the state of the one archive in it: its
** form (binary or XML text), its page stream, its archive flags, the
** reference maps that turn repeated objects into indices, and the
** addresses of elements for reading on demand.
**
** Sources are reference counted: made with one reference, released by
** every holder. One thread uses a source at a time. Numbers in the binary
** archive are big-endian on every host; a reference index or address in a
** file is a 32-bit number handed out in sequence, never a memory address.
*/
#ifndef KI_KVA_SOURCE_H
#define KI_KVA_SOURCE_H

#include <stdio.h>

#include "ki/containers.h"
#include "ki/kva_ids.h"
#include "ki/types.h"

#ifdef __cplusplus
class KcDataSource;
class KcDataSourceAddress;
#else
typedef struct KcDataSource KcDataSource;
typedef struct KcDataSourceAddress KcDataSourceAddress;
#endif

KI_BEGIN_DECLS

/* Text flag of a new source. */
#define KI_KVA_FORM_BINARY 0u
#define KI_KVA_FORM_TEXT 1u

/* GetType answers. */
#define KI_KVA_SOURCE_BASE 0u
#define KI_KVA_SOURCE_USER 1u
#define KI_KVA_SOURCE_FILE 2u
#define KI_KVA_SOURCE_MEMORY 3u

/* Capability bits (KvKVADataSourceGetCaps). */
#define KI_KVA_CAN_SEEK 1u
#define KI_KVA_CAN_OPEN 2u
#define KI_KVA_CAN_CLOSE 4u

/* The stream functions of a user data source (KI_KVA_USER_… in
   ki/kva_ids.h). Lengths and positions are 32-bit; 0 is success. */

typedef KtStatus (*KtKVAUserRead)(void *buffer, KtNat32 length, void *handle);
typedef KtStatus (*KtKVAUserWrite)(const void *buffer, KtNat32 length, void *handle);
typedef KtStatus (*KtKVAUserSeek)(KtNat32 position, void *handle);
typedef void *(*KtKVAUserOpen)(const char *name, KtNat32 mode);
typedef KtStatus (*KtKVAUserClose)(void *handle);

/* A file source over path, opened at the first read or write; the path is
   not copied and must outlive the source. Null when construction fails. */
KI_API KcDataSource *KvKVACreateDataSourceFileName(const char *path, KtBoolean text) KI_NOEXCEPT;
/* A file source over an open stream that stays the caller's; null for a
   null stream or when construction fails. */
KI_API KcDataSource *KvKVACreateDataSourceFilePtr(FILE *file, KtBoolean text) KI_NOEXCEPT;
/* A memory source with a buffer of its own (1024 bytes, steps of 1024). */
KI_API KcDataSource *KvKVACreateDataSourceMemory(KtBoolean text) KI_NOEXCEPT;
/* Hand a KiAllocate block of length bytes to a memory source that has no
   storage yet; KI_STATUS_BAD_ARGUMENT for a null or non-memory source, or storage. */
KI_API KtStatus KvKVADataSourceMemorySetBuffer(KcDataSource *source, void *bytes,
                                               KtNat32 length) KI_NOEXCEPT;
/* The bytes written to a memory source and, through bytes, its storage
   (still the source's); 0 and null for a null or non-memory source. */
KI_API KtNat32 KvKVADataSourceMemoryGetBuffer(KcDataSource *source, void **bytes) KI_NOEXCEPT;

/* Add a reference; the source (null for null). */
KI_API KcDataSource *KvKVADataSourceIncRef(KcDataSource *source) KI_NOEXCEPT;
/* Drop a reference; null once the source is closed and destroyed, else the source. */
KI_API KcDataSource *KvKVADataSourceRelease(KcDataSource *source) KI_NOEXCEPT;
/* KvKVADataSourceRelease, answering 0. */
KI_API KtStatus KvKVADestroyDataSource(KcDataSource *source) KI_NOEXCEPT;
/* Runs hook(argument) once when the source's reference maps go (its reset
   or its end), after every read they could serve, whichever reader read
   it: KI_STATUS_OK, KI_STATUS_WARNING when that hook and argument are
   already set on it, KI_STATUS_NO_MEMORY, KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KvKVADataSourceAtMapsEnd(KcDataSource *source, void (*hook)(void *),
                                         void *argument) KI_NOEXCEPT;
/* The text flag; the capability bits (0 for null). */
KI_API KtBoolean KvKVADataSourceIsTxt(const KcDataSource *source) KI_NOEXCEPT;
KI_API KtNat32 KvKVADataSourceGetCaps(const KcDataSource *source) KI_NOEXCEPT;
/* Leave a borrowed stream to whoever takes it over; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KvKVADataSourceTakeOverStream(KcDataSource *source) KI_NOEXCEPT;

/* Where the element being read starts: a new address for KvKVAAddressDestroy,
   null for null or a text source. */
KI_API KcDataSourceAddress *KvKVADataSourceGetCurrentAddress(KcDataSource *source) KI_NOEXCEPT;
/* Move the read position to an address; KI_STATUS_BAD_ARGUMENT for null. */
KI_API KtStatus KvKVADataSourceSetCurrentAddress(KcDataSource *source,
                                                 const KcDataSourceAddress *address) KI_NOEXCEPT;
/* Destroy an address (null allowed); 0. */
KI_API KtStatus KvKVAAddressDestroy(KcDataSourceAddress *address) KI_NOEXCEPT;

/* Functions of a user source, ids KI_KVA_USER_READ .. _CLOSE; set gives
   KI_STATUS_BAD_ARGUMENT for a null or non-user source or another id, get null. */
KI_API KtStatus KvKVADataSourceUserSetCallBack(KcDataSource *source, KtNat32 id,
                                               KtFunc function) KI_NOEXCEPT;
KI_API KtFunc KvKVADataSourceUserGetCallBack(const KcDataSource *source, KtNat32 id) KI_NOEXCEPT;

KI_END_DECLS

#ifdef __cplusplus

#include <cstdint>

#include "ki/kva_buffer.h"
#include "ki/status.h"

class KcPager;

// Where an element starts. Made by GetCurrentAddress, destroyed by its owner.
class KI_API KcDataSourceAddress {
 public:
  KI_KVA_HEAP_OBJECT
  KcDataSourceAddress() noexcept = default;
  virtual ~KcDataSourceAddress();
  KtNat32 kind = 0;

 protected:
  explicit KcDataSourceAddress(KtNat32 k) noexcept : kind(k) {}
};

// An element of a binary archive: page index and read position in the page.
class KI_API KcDataSourceAddressBin : public KcDataSourceAddress {
 public:
  static constexpr KtNat32 kKind = 1;
  KcDataSourceAddressBin(KtNat32 p, KtNat32 pos) noexcept : KcDataSourceAddress(kKind), page(p), position(pos) {}
  KtNat32 page;
  KtNat32 position;
};

// The base source: no stream (reads, writes and seeks give KI_STATUS_NOT_SUPPORTED).
// Construction never throws; ConstructStatus() is not 0 when a part could
// not be made (KI_STATUS_NO_MEMORY: the pager, a map or a buffer), and such a source
// must only be deleted.
class KI_API KcDataSource {
 public:
  KI_KVA_HEAP_OBJECT
  // State flags.
  static constexpr KtNat32 kOpenRead = 1, kOpenWrite = 2, kBorrowed = 4;
  // Numbers are converted to big-endian on every host.
  static constexpr bool m_convert = true;

  explicit KcDataSource(KtBoolean text) noexcept;
  virtual ~KcDataSource();
  KcDataSource(const KcDataSource &) = delete;
  KcDataSource &operator=(const KcDataSource &) = delete;

  // Back to the start of the archive with empty reference and address maps.
  virtual KtStatus Reset() noexcept;
  // Element addresses of the binary form (page and position of the page
  // stream); a text source has none.
  virtual KcDataSourceAddress *GetCurrentAddress() noexcept;
  virtual KtStatus SetCurrentAddress(const KcDataSourceAddress *address) noexcept;
  virtual KtBoolean CurrentAddressEqual(const KcDataSourceAddress *address) noexcept;
  // Record where the element about to be read starts.
  virtual KtStatus StartElement() noexcept;
  // 1 when the source holds an archive of its form: the whole magic
  // "KiKVA" (binary) or a document whose root element is KVARoot (text).
  // The answer is kept until the next Reset.
  virtual KtInt32 Recognize() noexcept;
  // Exactly length bytes, else 2; a null buffer skips length bytes.
  virtual KtStatus ReadRaw(void *buffer, size_t length) noexcept;
  // Up to length bytes, *got of them (0 at the end); fewer than asked is
  // not an error. File and memory sources read the block in one go; other
  // sources, whose reads are all or nothing, a byte at a time.
  KtStatus ReadSome(void *buffer, size_t length, size_t *got) noexcept;
  virtual KtStatus WriteRaw(const void *buffer, size_t length) noexcept;
  // From the start of the stream.
  virtual KtStatus Seek(uint64_t position) noexcept;
  virtual KtNat32 GetType() const noexcept;
  virtual KtNat32 GetCaps() const noexcept;
  virtual KtStatus OpenRead() noexcept;
  virtual KtStatus OpenWrite() noexcept;
  virtual KtStatus CloseRead() noexcept;
  virtual KtStatus CloseWrite() noexcept;
  // Forget a borrowed stream, so that release leaves it alone.
  virtual KtStatus TakeOverStream() noexcept;

  KtStatus ConstructStatus() const noexcept { return m_construct_status; }
  KcDataSource *IncRef() noexcept;
  // Null when this was the last reference (the source is then closed and gone).
  KcDataSource *Release() noexcept;

  // Strings of the stream: the text form writes the bytes; the binary form
  // a 32-bit little-endian length, then the bytes (null text: length 0).
  KtStatus WriteRaw(const char *text) noexcept;
  // The binary form's string into a new KiAllocate text; KI_STATUS_BAD_ARGUMENT in the
  // text form, KI_STATUS_FAIL on a short read, KI_STATUS_NO_MEMORY without memory.
  KtStatus ReadRaw(char **text) noexcept;

  KtBoolean IsTxt() const noexcept { return m_text; }
  KcPager *GetPager() const noexcept { return m_pager; }
  KtNat32 GetFlags() const noexcept { return m_flags; }
  void SetFlags(KtNat32 flags) noexcept { m_flags = flags; }
  KtNat32 GetState() const noexcept { return m_state; }
  KtBoolean IsOpenRead() const noexcept { return (m_state & kOpenRead) != 0; }
  KtBoolean IsOpenWrite() const noexcept { return (m_state & kOpenWrite) != 0; }
  KtBoolean IsHeaderRead() const noexcept { return m_header_read; }
  void SetHeaderRead(KtBoolean read) noexcept { m_header_read = read; }

  // Reference maps 0 .. count - 1: keys are objects (writing) or indices
  // (reading), data the other. Map 0 holds the null object under index 1
  // after construction and after every reset.
  KtNat32 GetReferenceMapCount() const noexcept { return m_map_count; }
  // Count the archive's index counter up; the new index.
  KtNat32 NextIndex() noexcept { return ++m_next_index; }
  KtNat32 GetNextIndex() const noexcept { return m_next_index; }
  // 0; KI_STATUS_BAD_ARGUMENT for a map number out of range; KI_STATUS_NO_MEMORY without memory.
  KtStatus MapInsert(KtNat32 map, uintptr_t key, uintptr_t datum) noexcept;
  // 0 and *datum, KI_STATUS_FAIL when the key is absent, KI_STATUS_BAD_ARGUMENT for a bad map.
  KtStatus MapFind(KtNat32 map, uintptr_t key, uintptr_t *datum) const noexcept;
  KtStatus MapRemove(KtNat32 map, uintptr_t key) noexcept;
  // Reading: object enters map under index together with the tag of the
  // element that made it, so that a later reference of another kind can be
  // told apart (maps are shared between tags). An object of a kind whose
  // references hold a use is held by a use of the source's own until the
  // maps go, so that a later reference never names a freed object. On
  // failure the index is left unknown rather than half entered.
  KtStatus MapEnterObject(KtNat32 map, KtNat32 index, void *object, KtNat32 tag) noexcept;
  // 0 with the object and its tag (KI_KVA_TAG_NONE for an entry made by
  // MapInsert, such as a converting writer's), KI_STATUS_FAIL when absent.
  KtStatus MapFindObject(KtNat32 map, KtNat32 index, void **object, KtNat32 *tag) const noexcept;
  // Replace one map by an empty one (map 0 gets the null object again under
  // the next index, as after a reset); the status of destroying the old
  // map, KI_STATUS_BAD_ARGUMENT for a bad map, KI_STATUS_NO_MEMORY without memory (the old map
  // then stays).
  KtStatus ResetReferenceMap(KtNat32 map) noexcept;
  // Enter key under the next index (stored in *index).
  KtStatus EnterReference(KtNat32 map, uintptr_t key, KtNat32 *index) noexcept;
  KtNat32 GetHighestIndex() const noexcept { return m_highest_index; }
  // See KvKVADataSourceAtMapsEnd.
  KtStatus AtMapsEnd(void (*hook)(void *), void *argument) noexcept;
  void SetHighestIndex(KtNat32 index) noexcept { m_highest_index = index; }

  // Addresses of elements by index (0 and 0xFFFFFFFF are no index).
  KtStatus AddAddress(KtNat32 index) noexcept;
  KcDataSourceAddress *GetAddressFromIndex(KtNat32 index) const noexcept;
  // Move the entry to the read addresses; the address map keeps an empty entry.
  KtStatus RemoveAddress(KtNat32 index) noexcept;
  KcDataSourceAddress *GetReadAddressFromIndex(KtNat32 index) const noexcept;

  // Archive bytes (big-endian) to host values and back; netFormat fills
  // bytes (4 or 8 of them) and answers it.
  static KtFloat hostFormat(const void *bytes, KtFloat *value) noexcept;
  static KtDouble hostFormat(const void *bytes, KtDouble *value) noexcept;
  static KtNat32 hostFormat(const void *bytes, KtNat32 *value) noexcept;
  static KtInt32 hostFormat(const void *bytes, KtInt32 *value) noexcept;
  static void *netFormat(KtFloat value, void *bytes) noexcept;
  static void *netFormat(KtDouble value, void *bytes) noexcept;
  static void *netFormat(KtNat32 value, void *bytes) noexcept;
  static void *netFormat(KtInt32 value, void *bytes) noexcept;

 protected:
  void SetState(KtNat32 bits) noexcept { m_state |= bits; }
  void ClearState(KtNat32 bits) noexcept { m_state &= ~bits; }
  void SetConstructStatus(KtStatus status) noexcept { m_construct_status |= status; }
  // Clear a direction bit and let the pager drop its page.
  void Closed(KtNat32 bit) noexcept;
  // Skip length bytes by reading them (so a skip past the end fails).
  KtStatus SkipByReading(size_t length) noexcept;

 private:
  struct DenseSlot;
  struct ReferenceMap {
    KtBinaryTree tree;     // keys other than 0 outside the flat table's window
    uintptr_t zero_datum;  // the trees take no key 0: the null object lives here
    KtBoolean has_zero;
    KtBinaryTree kinds;    // index -> tag of what reading entered; made on first use
    DenseSlot *dense;      // keys dense_base to dense_base + dense_size - 1 (a read's indices), never in the trees
    KtNat32 dense_size;
    KtNat32 entries;       // entries made, removed ones included: how far the table may grow
    uintptr_t dense_base;  // the window's first key, set when the table is made
  };
  KtStatus MakeMaps() noexcept;
  void DestroyMaps() noexcept;
  KtBoolean ExamineBinary() noexcept;
  KtBoolean ExamineText() noexcept;

  KtBoolean m_text;
  KcPager *m_pager = nullptr;
  KtNat32 m_flags = 0;
  KtNat32 m_state = 0;
  KtNat32 m_recognised = 0;  // 0 not examined since the last reset, else 1 + answer
  KtBoolean m_header_read = 0;
  ReferenceMap *m_maps = nullptr;
  KtNat32 m_map_count = 0;
  KtBinaryTree m_addresses = nullptr;       // index -> KcDataSourceAddress (owned)
  KtBinaryTree m_read_addresses = nullptr;  // the same for elements already read
  KtNat32 m_next_index = 0;
  KtNat32 m_highest_index = 0;
  KtNat32 m_references = 1;
  KtNat32 m_start_page = 0;      // element start in the page stream
  KtNat32 m_start_position = 0;
  KtStatus m_construct_status = 0;
  struct KvEndHook *m_maps_end = nullptr;  // run when the maps go
  struct KvHeldUses *m_held = nullptr;     // the uses the maps hold of their objects, given back as the maps go
};

// A file by path (opened by OpenRead/OpenWrite) or over a borrowed stream.
class KI_API KcDataSourceFile : public KcDataSource {
 public:
  KcDataSourceFile(const char *path, KtBoolean text) noexcept;
  KcDataSourceFile(FILE *stream, KtBoolean text) noexcept;
  using KcDataSource::ReadRaw;
  using KcDataSource::WriteRaw;
  KtStatus Reset() noexcept override;
  KtStatus ReadRaw(void *buffer, size_t length) noexcept override;
  KtStatus WriteRaw(const void *buffer, size_t length) noexcept override;
  KtStatus Seek(uint64_t position) noexcept override;
  KtNat32 GetType() const noexcept override;
  KtNat32 GetCaps() const noexcept override;
  KtStatus OpenRead() noexcept override;
  KtStatus OpenWrite() noexcept override;
  KtStatus CloseRead() noexcept override;
  KtStatus CloseWrite() noexcept override;
  KtStatus TakeOverStream() noexcept override;
  FILE *GetStream() const noexcept { return m_stream; }

 private:
  KtStatus Open(KtNat32 bit) noexcept;
  KtStatus Close(KtNat32 bit) noexcept;
  const char *m_path = nullptr;  // not copied
  FILE *m_stream = nullptr;
};

// A growable memory buffer, owned by the source.
class KI_API KcDataSourceMemory : public KcDataSource {
 public:
  // A buffer of its own: 1024 bytes growing by 1024.
  explicit KcDataSourceMemory(KtBoolean text) noexcept;
  // Over length bytes of a KiAllocate block, which the source owns from now
  // on (even when construction fails).
  KcDataSourceMemory(unsigned char *bytes, size_t length, KtBoolean text) noexcept;
  // Takes over the caller's buffer (null: construction fails).
  KcDataSourceMemory(KcGrowBuffer *buffer, KtBoolean text) noexcept;
  ~KcDataSourceMemory() override;
  using KcDataSource::ReadRaw;
  using KcDataSource::WriteRaw;
  KtStatus Reset() noexcept override;
  KtStatus ReadRaw(void *buffer, size_t length) noexcept override;
  KtStatus WriteRaw(const void *buffer, size_t length) noexcept override;
  // Past the end: the end, and KI_STATUS_WARNING.
  KtStatus Seek(uint64_t position) noexcept override;
  KtNat32 GetType() const noexcept override;
  KtNat32 GetCaps() const noexcept override;
  KtStatus OpenRead() noexcept override;
  KtStatus OpenWrite() noexcept override;
  KcGrowBuffer *GetBuffer() const noexcept { return m_buffer; }

 private:
  KtStatus Open(KtNat32 bit) noexcept;
  KcGrowBuffer *m_buffer;
};

// Stream functions of the caller's. Over a non-null handle the source is
// open both ways on a borrowed stream; with a null handle, OpenRead and
// OpenWrite call the open function with the name. The name is a KiAllocate
// text the source takes over.
class KI_API KcDataSourceUser : public KcDataSource {
 public:
  KcDataSourceUser(void *handle, char *name, KtBoolean text) noexcept;
  ~KcDataSourceUser() override;
  using KcDataSource::ReadRaw;
  using KcDataSource::WriteRaw;
  KtStatus Reset() noexcept override;
  KtStatus ReadRaw(void *buffer, size_t length) noexcept override;
  KtStatus WriteRaw(const void *buffer, size_t length) noexcept override;
  KtStatus Seek(uint64_t position) noexcept override;
  KtNat32 GetType() const noexcept override;
  KtNat32 GetCaps() const noexcept override;
  KtStatus OpenRead() noexcept override;
  KtStatus OpenWrite() noexcept override;
  KtStatus CloseRead() noexcept override;
  KtStatus CloseWrite() noexcept override;
  KtStatus TakeOverStream() noexcept override;
  // Ids KI_KVA_USER_READ .. _CLOSE; KI_STATUS_BAD_ARGUMENT (set) or null (get) for others.
  KtStatus SetCallBack(KtNat32 id, KtFunc function) noexcept;
  KtFunc GetCallBack(KtNat32 id) const noexcept;
  void *GetHandle() const noexcept { return m_handle; }

 private:
  KtStatus Open(KtNat32 bit) noexcept;
  KtStatus Close(KtNat32 bit) noexcept;
  KtKVAUserRead m_read = nullptr;
  KtKVAUserWrite m_write = nullptr;
  KtKVAUserSeek m_seek = nullptr;
  KtKVAUserOpen m_open = nullptr;
  KtKVAUserClose m_close = nullptr;
  void *m_handle;
  char *m_name;  // owned
};

// Streams with a short read of their own take the block at once; a byte
// lost to an all-or-nothing read cannot be told from the end.
inline KtStatus KcDataSource::ReadSome(void *buffer, size_t length, size_t *got) noexcept {
  if (!got || (!buffer && length)) return KI_STATUS_BAD_ARGUMENT;
  *got = 0;
  const KtNat32 type = GetType();
  if (type == KI_KVA_SOURCE_MEMORY) {
    KcGrowBuffer *memory = static_cast<KcDataSourceMemory *>(this)->GetBuffer();
    if (!memory) return KI_STATUS_BAD_ARGUMENT;
    const size_t n = length < memory->Remaining() ? length : memory->Remaining();
    *got = n;
    return n ? ReadRaw(buffer, n) : 0;
  }
  if (type == KI_KVA_SOURCE_FILE) {
    FILE *stream = static_cast<KcDataSourceFile *>(this)->GetStream();
    if (!stream) return KI_STATUS_BAD_ARGUMENT;
    *got = fread(buffer, 1, length, stream);
    return ferror(stream) ? KI_STATUS_FAIL : 0;
  }
  unsigned char *bytes = static_cast<unsigned char *>(buffer);
  while (*got < length && ReadRaw(bytes + *got, 1) == 0) ++*got;
  return 0;
}

#endif /* __cplusplus */

#endif
