/*
** Objects in and out of whole archives.
**
** KcObjectReader is the element handler behind every archive read: it turns
** the element events of a binary or XML reader into objects on the read
** stack, calls each element's interpreter, keeps what no interpreter takes
** and hands back the result of the top element. KcObjectWriter opens the
** writer that fits a data source and writes objects under one root element.
** KcKVADataSource and its memory and file variants read and write a whole
** archive as a sequence of KcKVAObject.
**
** Below them are the archive back end's functions of the object I/O
** interface: the object I/O manager calls them with its stream handle, and
** they map the interface's legacy object types to archive tags.
**
** One reader, writer or stream is used by one thread at a time; nothing
** here locks.
*/
#ifndef KI_KVA_OBJECT_IO_H
#define KI_KVA_OBJECT_IO_H

#include "ki/kva.h"
#include "ki/kva_source.h"
#include "ki/object_io_types.h"

#ifdef __cplusplus

class KcBinReader;
class KcTxtReader;

// Reading stopped (the object reader's state word).
#define KI_KVA_READER_STOPPED 0x1u

class KI_API KcObjectReader : public KcElementHandler, public KcKVObject {
 public:
  KcObjectReader() noexcept;
  ~KcObjectReader() override;

  // KI_STATUS_BAD_ARGUMENT when open or for null; KI_STATUS_NO_MEMORY when no reader can be made.
  KtStatus Open(KcDataSource *source) noexcept;
  // Reads from and writes every element to to; the writer's InitWrite status.
  KtStatus OpenRedirect(KcDataSource *from, KcDataSource *to) noexcept;
  // Mode 0: every element up to the end of the enclosing one, into the
  // result list; mode 1: the one element at the address.
  KtStatus Read(const KcDataSourceAddress *address, KtInt32 mode) noexcept;
  KtStatus Close() noexcept;
  _KtKVAObject GetResult() const noexcept { return _KtKVAObject{m_result_tag, m_result_object}; }
  // Hands the result to the caller; the reader then holds none.
  _KtKVAObject TakeResult() noexcept;
  _gref *GetResultList() const noexcept { return m_result_list; }
  // Hands the result list to the caller.
  _gref *TakeResultList() noexcept;

  // The reader of the source's form: one of *bin, *txt is set; 0, or
  // KI_STATUS_NO_MEMORY when none (or no valid one) can be made.
  static KtStatus CreateReader(KcElementHandler *handler, KcDataSource *source, KtBoolean redirect,
                               KcBinReader **bin, KcTxtReader **txt) noexcept;
  // A writer of the source's form, or null.
  static KcWriter *CreateWriter(KcDataSource *source) noexcept;

  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override;
  KtStatus SAX2EndElement(KtNat32 word) noexcept override;
  KtStatus SAX2ElementContents(KtData *cell) noexcept override;
  KtStatus SAX2EndOfFile() noexcept override { return 0; }
  KtStatus SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept override;
  KtStatus AddChild(void *object, KtNat32 word, KvSystemAttributes &attributes) noexcept override;
  KtStatus AddIdxToPointerMap(void *null_object, KtNat32 index, KtNat32 map,
                              KcDataSource *source) noexcept override;
  // Ends every open element; the OR of the statuses.
  KtStatus DestroyReadStack() noexcept;
  // Whether the element just started, of tag word, is open here and its
  // interpreter reads references whole (not passed over, not skipping).
  bool TakesReferences(KtNat32 word) const noexcept;
  // Then ends it with the objects its reference children name, as its end
  // event would after those children's events.
  KtStatus EndWithReferences(void *const *objects, KtNat32 count) noexcept;

 private:
  struct References {
    void *const *objects;
    KtNat32 count;
  };
  KtStatus EndTop(KtNat32 word, const References *references = nullptr) noexcept;
  void KeepUnknown(KcTagStackElement *element) noexcept;
  KtStatus FinishCollector() noexcept;
  KtNat32 ReaderState() const noexcept;
  void SetReaderBits(KtNat32 bits, bool on) noexcept;
  void DestroyReader() noexcept;

  KcBinReader *m_bin;  // one of the two, owned
  KcTxtReader *m_txt;
  KcDataSource *m_source;
  KtNat32 m_ignored;   // depth of elements being passed over
  KcWriter *m_redirect;
  KcTagStack *m_stack;
  KtNat32 m_result_tag;
  void *m_result_object;
  _gref *m_result_list;
  KvSystemAttributes m_system;
  KtBoolean m_initialised;
  KtNat32 m_state;
  // Ended elements kept for the next ones: one read makes and ends an
  // element per object, at most the tree's depth open at once.
  static constexpr KtNat32 kSpareElements = 16;
  KcTagStackElement *m_spare[kSpareElements];
  KtNat32 m_spare_count;
};

class KI_API KcObjectWriter {
 public:
  KI_KVA_HEAP_OBJECT
  KcObjectWriter() noexcept : m_writer(nullptr), m_started(0) {}
  virtual ~KcObjectWriter();
  KcObjectWriter(const KcObjectWriter &) = delete;
  KcObjectWriter &operator=(const KcObjectWriter &) = delete;

  // KI_STATUS_BAD_ARGUMENT when open or for null; KI_STATUS_NO_MEMORY without memory; KI_STATUS_FAIL when the
  // writer is not valid.
  KtStatus Open(KcDataSource *source) noexcept;
  KtStatus WriteRootStart() noexcept;
  KtStatus WriteRootEnd() noexcept;
  KtStatus Write(void *object, KtNat32 word, KtNat32 flags, KcDataSourceAddress *address) noexcept;
  // Finalises a started archive; KI_STATUS_WARNING when not open.
  KtStatus Close() noexcept;
  KcWriter *GetWriter() const noexcept { return m_writer; }
  // A writer of the source's form; null (and *status KI_STATUS_NO_MEMORY, or KI_STATUS_FAIL when
  // it is not valid) otherwise.
  static KcWriter *MakeWriter(KcDataSource *source, KtStatus *status) noexcept;

 private:
  KtStatus Start(KcDataSourceAddress *address) noexcept;
  KcWriter *m_writer;
  KtBoolean m_started;
};

// A whole archive read and written as a sequence of objects.
class KI_API KcKVADataSource {
 public:
  KI_KVA_HEAP_OBJECT
  virtual ~KcKVADataSource();
  KcKVADataSource(const KcKVADataSource &) = delete;
  KcKVADataSource &operator=(const KcKVADataSource &) = delete;

  // *object = the next top-level object (the caller's, with its KcKVAObject),
  // null when none is left; KI_STATUS_BAD_ARGUMENT for a null out argument.
  KtStatus Read(KcKVAObject **object) noexcept;
  KtStatus Write(KcKVAObject &object, KtNat32 flags) noexcept;
  KcDataSource *GetDataSource() const noexcept { return m_source; }

 protected:
  explicit KcKVADataSource(KcDataSource *source) noexcept;
  // Ends the root of an archive being written and finalises it.
  KtStatus FinishWrite() noexcept;
  KcDataSource *m_source;  // owned (one reference)

 private:
  KtStatus ReadAll() noexcept;
  KcObjectWriter *m_writer;
  KcRootElement *m_root;
};

class KI_API KcKVADataSourceMemory : public KcKVADataSource {
 public:
  explicit KcKVADataSourceMemory(KtBoolean text) noexcept;
  // Attaches a KiAllocate block, which the source owns from now on.
  KtStatus SetBuffer(void *bytes, KtNat32 length) noexcept;
  // The bytes of the archive (a write under way is finished first, since
  // its pages reach the buffer only then); *bytes receives the storage,
  // still the source's.
  KtNat32 GetBuffer(void **bytes) noexcept;
};

class KI_API KcKVADataSourceFile : public KcKVADataSource {
 public:
  KcKVADataSourceFile(FILE *stream, KtBoolean text) noexcept;
  // The path is not copied and must outlive the source.
  KcKVADataSourceFile(const char *path, KtBoolean text) noexcept;
};

#endif /* __cplusplus */

KI_BEGIN_DECLS

/* Legacy object types of the object record (KtObjectRecord) with a value of
   their own; 9: no more objects. Every read sets the record's by-reference
   word to 1. */
#define KI_LOB_INT32 1u
#define KI_LOB_NAT32 2u
#define KI_LOB_ENUM 3u
#define KI_LOB_FLOAT 4u
#define KI_LOB_DOUBLE 5u
#define KI_LOB_STRING 6u
#define KI_LOB_NONE 9u
#define KI_LOB_TYPE_MASK 0xFFFFFFu
#define KI_LOB_AS_REFERENCE 0x1000000u

/* Kinds of kv_la_object_open. */
#define KI_LOB_OPEN_READ 1
#define KI_LOB_OPEN_WRITE 2

/* The archive object of a legacy record: a new typed value cell (*cell;
   the caller destroys it) for the types that hold their value in the
   payload (numbers, the string pointer, vectors, points, colours, bounds),
   else the record's object pointer. Null when the cell cannot be had. */
KI_API void *kv_la_get_kva_object_from_lob(const KtObjectRecord *record, KtData **cell) KI_NOEXCEPT;

/* The object I/O manager's side of the back end; stream is its handle. */
KI_API KtStatus kv_la_object_open(void *stream, KtNat32 kind) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_close(void *stream) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_write(void *stream, KtObjectRecord *record) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_read(void *stream, KtObjectRecord *record) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_read_specific(void *stream, KtNat32 type, KtObjectRecord *record) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_get_next_object_type(void *stream, KtNat32 *type) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_get_stored_objects_count(void *stream, KtNat32 *count) KI_NOEXCEPT;
/* The version word of the stream's archive header (a stream open for
   reading is read first, so that the header is the file's); 0 without a
   record. The archive holds one version for all types. */
KI_API KtNat32 kv_la_object_get_version(void *stream, KtNat32 type) KI_NOEXCEPT;
/* Empty the reference map of the legacy type's tag in the stream's data
   source, so that its objects are written in full again; KI_STATUS_FAIL for a stream
   without source, an unmapped type or a tag without interpreter. */
KI_API KtStatus kv_la_object_reset_pointer_table(void *stream, KtNat32 type, KtNat32 buckets) KI_NOEXCEPT;
/* Operations the archive needs nothing for: it keeps no per-type codecs,
   versions or functions and no read status. They take the object I/O
   manager's arguments, since it calls them through its typed slots, and
   answer 0 (null for the function). */
KI_API KtStatus kv_la_object_declare(KtNat32 type, KtNat32 version, KtDataObjectInterfaceEncoder encoder,
                                     KtDataObjectInterfaceDecoder decoder, KtDataObjectAllocator allocator,
                                     KtDataObjectDeallocator deallocator) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_set_version(KtNat32 type, KtNat32 version) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_set_func(KtNat32 type, KtNat32 number, void *function) KI_NOEXCEPT;
KI_API void *kv_la_object_get_func(KtNat32 type, KtNat32 number) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_get_read_status(void *stream) KI_NOEXCEPT;

/* The tag map: append {type, tag}; look up either way (low 24 bits). */
KI_API KtStatus KvKVAMapTAG2LOB(KtNat32 tag, KtNat32 type) KI_NOEXCEPT;
KI_API KtNat32 KvKVAGetTagFromLOB(KtNat32 type) KI_NOEXCEPT;
KI_API KtNat32 kv_la_get_lob_from_tag(KtNat32 tag) KI_NOEXCEPT;
/* The data source of the stream's record, or null. */
KI_API KcDataSource *KvStreamGetKVADataSource(void *stream) KI_NOEXCEPT;

/* Default stream functions of the module: the file layer's open and close,
   and a seek from the start of the file (KI_STATUS_FAIL when it fails). */
KI_API void *kv_la_object_open_cb(const char *path, KtNat32 mode) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_close_cb(void *file) KI_NOEXCEPT;
KI_API KtStatus kv_la_object_seek_cb(KtNat32 offset, void *file) KI_NOEXCEPT;

KI_END_DECLS

#endif
