/*
** The binary form of the tagged archive: the reader base shared with the
** XML form and the object reader, the binary writer (element events to
** bytes in the data source's page stream) and the binary reader (bytes to
** element events for a handler).
**
** Prologue: "KiKVA", the pager header, the tag-definition block (archive
** flags, first page, one entry per interpreter). Then one element record
** per element: tag word, group byte, optional reference index, optional
** value word, attribute list with its terminator, children, end marker
** 0xFFFFFFFF. An object met again is written as a 9-byte reference record.
** Reference maps and the index counter belong to the data source.
*/
#ifndef KV_LA_BINARY_ARCHIVE_H
#define KV_LA_BINARY_ARCHIVE_H

#include "ki/kva.h"
#include "ki/kva_source.h"

class KcPager;

// Diagnostics of module 150 raised by the binary reader.
constexpr KtInt32 KV_LA_MSG_PRIM_ENTITIES_ARGUMENT = 1449;  // information: attribute 4 of PrimEntities dropped

// Archive flags.
#define KV_LA_FLAG_SHORT_TYPES 0x02u
#define KV_LA_FLAG_SHORT_IDS 0x04u
#define KV_LA_FLAG_NAMES 0x10u
#define KV_LA_FLAG_COMPACT_TABLE 0x20u
#define KV_LA_FLAG_UNKNOWN_ONLY 0x40u
#define KV_LA_DEFAULT_ARCHIVE_FLAGS 0x2Eu
#define KV_LA_COMPACT_VERSION 0x07030300u  // interpreters up to this version are listed compactly

// Reads an element out of order for the binary reader: the element at
// address of source, read in full with a new object reader; its object in
// *object. Installed by the object reader.
typedef KtStatus (*KtKVANestedReadFunc)(KcDataSource *source, const KcDataSourceAddress *address,
                                        void *context, void **object);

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

 private:
  KtStatus ReadPrologue() noexcept;
  KtStatus ReadTagDefinitions(KcGrowBuffer *buffer, KtNat32 flags) noexcept;
  KtStatus ReadWord(KtNat32 *word) noexcept;
  KtStatus ReadOutOfOrder(KtNat32 index, KtNat32 map, KtNat32 word, KvSystemAttributes &system) noexcept;
  KtStatus RedirectReference(KtNat32 word, KtNat32 index) noexcept;

  KcPager *m_pager;
  KtKVANestedReadFunc m_nested = nullptr;
  void *m_nested_context = nullptr;
};

#endif
