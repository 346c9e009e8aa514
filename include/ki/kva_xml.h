/*
** The XML form of the tagged archive.
**
** KcTxtWriter writes the element events of one root element as an indented
** XML document; KcTxtReader turns the events of an XML parser back into the
** element events of a handler (the object reader). The engine holds no XML
** parser: the application installs one as the archive module's parser
** call-backs (KI_CALL_BACK_KVA_PARSER_…), and its parse function calls the
** KvSAX2 functions below. Without one, reading an XML archive fails with diagnostic 1338.
**
** The exports describe the vocabulary of the running system: a DTD of entity
** declarations for enumeration and bit names, and an XML schema.
** Writer, reader and exports take no locks: one thread at a time.
*/
#ifndef KI_KVA_XML_H
#define KI_KVA_XML_H

#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_source.h"
#include "ki/types.h"


#ifdef __cplusplus

class KcTxtReader;

/* Parser functions. Initialise gets the schema location set by
   KvSetXMLSchemaLocation (null when none); parse reads the whole document
   from the data source (ReadRaw) and feeds reader; reserved is null. */
typedef KtStatus (*KtKVAXMLParserInit)(const char *schema_location);
typedef KtStatus (*KtKVAXMLParserTerminate)(void);
typedef KtStatus (*KtKVAXMLParserParse)(KcTxtReader *reader, void *reserved, KcDataSource *source);

// Writes element events as XML over a text data source; indentation
// follows the element depth. One root element per writer.
class KI_API KcTxtWriter : public KcWriter {
 public:
  explicit KcTxtWriter(KcDataSource *source) noexcept;
  ~KcTxtWriter() override;
  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override;
  KtStatus SAX2EndElement(KtNat32 word) noexcept override;
  KtStatus SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept override;
  KtStatus AddChild(void *object, KtNat32 word, KvSystemAttributes &attributes) noexcept override;
  KtStatus AddIdxToPointerMap(void *null_object, KtNat32 index, KtNat32 map,
                              KcDataSource *source) noexcept override;
  KtStatus InitWrite(KcDataSourceAddress *address) noexcept override;
  KtStatus WriteReference(KtNat32 word, void *object) noexcept override;
  KtStatus WriteComment(const char *text) noexcept override;

  KtStatus WriteIndent() noexcept;
  KtStatus WriteXMLString(const char *text) noexcept;
  // The element name, type-prefixed when type is not 0; KI_STATUS_ERROR_BAD_ARGUMENT without interpreter.
  KtStatus WriteTagName(KtNat32 id, KtNat32 type) noexcept;

 private:
  struct StackNode {
    KtNat32 tag;
    KtNat32 type;
    StackNode *next;
  };
  KtStatus Write(const char *text) noexcept;
  KtStatus Write(const char *bytes, size_t length) noexcept;
  // The parts in order (a fold over the comma operator is sequenced).
  template <class... T>
  KtStatus Put(const T &...parts) noexcept {
    KtStatus status = 0;
    ((status |= Write(parts)), ...);
    return status;
  }
  KtStatus WriteTagHeader(KtNat32 word, KtNat32 type) noexcept;
  KtStatus WriteValue(const KcTagArg *declaration, const KtData *value) noexcept;

  StackNode *_idStack;
  KtNat32 m_pending_index;
  KtNat32 m_indent;
  KtNat32 m_indent_end_tag;
};

// Turns parser events into element events for a handler. Made only while
// its parser is initialised (IsValid); the destructor terminates the parser.
class KI_API KcTxtReader : public KcElementHandler {
 public:
  KI_KVA_HEAP_OBJECT
  KcTxtReader(KcElementHandler *handler, KcDataSource *source, KtBoolean redirect) noexcept;
  ~KcTxtReader() override;
  KcTxtReader(const KcTxtReader &) = delete;
  KcTxtReader &operator=(const KcTxtReader &) = delete;

  // 0 without an address; KI_STATUS_FAIL with one (an XML archive has no addresses).
  virtual KtStatus InitRead(KcDataSourceAddress *address) noexcept;
  // One whole parse; KI_STATUS_BAD_ARGUMENT without source, with an address or in mode 0.
  virtual KtStatus Read(KcDataSourceAddress *address, KtInt32 mode) noexcept;

  KtStatus SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept override;
  KtStatus SAX2EndElement(KtNat32 word) noexcept override;
  KtStatus SAX2ElementContents(KtData *cell) noexcept override;
  KtStatus SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept override;
  KtStatus SAX2EndOfFile() noexcept override;

  bool IsValid() const noexcept { return m_valid != 0; }
  KcDataSource *GetDataSource() const noexcept { return m_source; }
  KcElementHandler *GetHandler() const noexcept { return m_handler; }
  // State bits the handler sets (0x1 stop, 0x2 skip children).
  KtNat32 GetState() const noexcept { return m_state; }
  void SetState(KtNat32 state) noexcept { m_state = state; }
  // The interpreter of the element on top of the stack, or null.
  KcTagIntBase *TopInterpreter() const noexcept;
  // The type the name prefix gave the element on top (0: none).
  KtNat32 GetNameType() const noexcept { return _idStack ? _idStack->type : 0; }
  void SetNameType(KtNat32 type) noexcept { m_name_type = type; }

 private:
  struct StackNode {
    KtNat32 tag;
    KtNat32 type;
    StackNode *next;
  };
  KtStatus DeliverPending() noexcept;
  KtStatus ProcessStored() noexcept;
  void DropPending() noexcept;

  KtNat32 m_valid;
  KcElementHandler *m_handler;
  KtBoolean m_redirect;
  KcDataSource *m_source;
  KtNat32 m_state;
  KtKVAXMLParserTerminate m_terminate;
  KtKVAXMLParserParse m_parse;
  StackNode *_idStack;
  KcTagAttributes *m_pending;
  void *m_by_reference;
  KtBoolean m_met_by_reference;  // the element being read stands for an earlier object
  KtBoolean m_started;           // the first start of the document was seen
  StackNode *m_replaced;         // events dropped: written as a reference (redirect), or an earlier object
  KvSystemAttributes m_stored;
  KvSystemAttributes m_current;
  KtNat32 m_name_type;
};

KI_BEGIN_DECLS

/* Parser events. Start: attributes is a KtGenericPtr [] of name and value
   texts in pairs (KI_STATUS_BAD_ARGUMENT otherwise or for a null reader); status bit 2
   for an unknown element or attribute, which is then not started. */
KI_API KtStatus KvSAX2StartElement(KcTxtReader *reader, const char *name, const KtData *attributes) KI_NOEXCEPT;
KI_API KtStatus KvSAX2EndElement(KcTxtReader *reader, const char *name) KI_NOEXCEPT;
/* Character data of the element on top; parsed as its contents type. */
KI_API KtStatus KvSAX2ElementContents(KcTxtReader *reader, const char *text) KI_NOEXCEPT;
KI_API KtStatus KvSAX2EndOfFile(KcTxtReader *reader) KI_NOEXCEPT;
/* Diagnostic 1339 (fatal) or 1340 (warning) with the message; 0. */
KI_API KtStatus KvSAX2Error(KtBoolean fatal, const char *message) KI_NOEXCEPT;
/* The schema location handed to the parser's initialise (not copied). */
KI_API KtStatus KvSetXMLSchemaLocation(const char *location) KI_NOEXCEPT;
KI_API const char *KvGetXMLSchemaLocation(void) KI_NOEXCEPT;

/* The default parser functions: diagnostic 1338 and 2. */
KI_API KtStatus kv_la_parser_init(const char *schema_location) KI_NOEXCEPT;
KI_API KtStatus kv_la_parser_terminate(void) KI_NOEXCEPT;
KI_API KtStatus kv_la_parser_parse(KcTxtReader *reader, void *reserved, KcDataSource *source) KI_NOEXCEPT;

/* "kva" + newest interpreter version text ("." as "_") + ".dtd" / ".xsd";
   a static buffer rebuilt on every call. */
KI_API const char *KvKVADTDGetFileName(void) KI_NOEXCEPT;
KI_API const char *KvKVAXMLSchemaGetFileName(void) KI_NOEXCEPT;
/* Write the DTD / schema into folder (the current folder for null). */
KI_API KtStatus KvKVADTDExport(const char *folder) KI_NOEXCEPT;
KI_API KtStatus KvKVAXMLSchemaExport(const char *folder) KI_NOEXCEPT;
/* The DTD text as the exported file holds it, in a new KiAllocate string
   (null when memory runs out); a parser feeds it from memory. */
KI_API char *KvKVADTDText(void) KI_NOEXCEPT;

KI_END_DECLS

#endif /* __cplusplus */

#endif
