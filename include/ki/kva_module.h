/*
** The archive module (150, "kikvaio"): its entry, the ids of its controls
** and call-backs, and the flat interface through which other modules
** declare archive elements, write objects as elements, read them back and
** handle attribute lists and read-stack elements.
**
** Every function here is also reachable late-bound through the module's
** call-back table (KiCallBackGet with the ids below). The ids are stable:
** plug-ins and bytecode address them by value.
*/
#ifndef KI_KVA_MODULE_H
#define KI_KVA_MODULE_H

#include "ki/handles.h"
#include "ki/ids.h"
#include "ki/kva.h"
#include "ki/kva_ids.h"
#include "ki/kva_source.h"
#include "ki/types.h"

/* ---- Records ---- */

/* What KvKVASetDefaultConfiguration takes. */
typedef struct _KtKVAConfiguration {
  KtBitfield page_options;   /* KI_CONTROL_KVA_PAGE_OPTIONS */
  KtNat8 page_exponent;      /* KI_CONTROL_KVA_PAGE_EXPONENT: 8 to 21 */
  KtBitfield archive_flags;  /* KI_CONTROL_KVA_ARCHIVE_FLAGS */
} KtKVAConfiguration;

#ifdef __cplusplus

KI_BEGIN_DECLS

/* The module's entry (protocol 4). */
KI_API KtStatus KiEntryKVAIO(KtNat32 query, KtData *answer) KI_NOEXCEPT;

/* ---- Interpreters ---- */

/* A plain attribute declaration on an interpreter: 0; KI_STATUS_NO_MEMORY for a null
   interpreter or no memory; KI_STATUS_BAD_ARGUMENT when it is not of class 1; KI_STATUS_FAIL when
   the id is declared. */
KI_API KtStatus KvKVAInterpreterDeclareAttribute(KcTagIntBase *interpreter, KtNat32 id, const char *name,
                                                 KtNat32 type) KI_NOEXCEPT;
/* The same with flags and a default value (copied; all zero when null). */
KI_API KtStatus KvKVAInterpreterDeclareAttributeEx(KcTagIntBase *interpreter, KtNat32 id, const char *name,
                                                   KtNat32 type, KtNat32 flags,
                                                   const KtData *default_value) KI_NOEXCEPT;
/* Attach a {name, value} table ended by a null name (not copied) to an
   extended declaration; KI_STATUS_BAD_ARGUMENT for a null interpreter or table, an
   undeclared or a plain declaration. */
KI_API KtStatus KvKVAInterpreterDefineEnumeration(KtNat32 tag, KtNat32 id,
                                                  const KtEnumerationValue *table) KI_NOEXCEPT;
KI_API KtStatus KvKVAInterpreterDefineEnumerationByObject(KcTagIntBase *interpreter, KtNat32 id,
                                                          const KtEnumerationValue *table) KI_NOEXCEPT;
/* List child among parent's allowed children; KI_STATUS_BAD_ARGUMENT for an unknown parent. */
KI_API KtStatus KvKVAInterpreterAssignChild(KtNat32 parent, KtNat32 child) KI_NOEXCEPT;
KI_API KtStatus KvKVAInterpreterAssignChildByObject(KcTagIntBase *interpreter, KtNat32 child) KI_NOEXCEPT;
/* Plain copies of every declaration of source on target; KI_STATUS_BAD_ARGUMENT for a
   null one or a target not of class 1, else the OR of the additions. */
KI_API KtStatus KvKVAInterpreterCopyAttributes(KcTagIntBase *source, KcTagIntBase *target) KI_NOEXCEPT;
/* The interpreter of tag & 0xFFFFFF, or null. */
KI_API KcTagIntBase *KvKVAInterpreterGet(KtNat32 tag) KI_NOEXCEPT;
/* SetUnknown on the tag's interpreter; KI_STATUS_BAD_ARGUMENT for an unknown tag. */
KI_API KtStatus KvKVAInterpreterSetUnknown(KtNat32 tag, KtNat32 flag) KI_NOEXCEPT;
/* Store the defaults of new binary archives; an exponent outside 8-21 gives
   KI_STATUS_WARNING and keeps the old one. Null: 0, nothing changes. */
KI_API KtStatus KvKVASetDefaultConfiguration(const KtKVAConfiguration *configuration) KI_NOEXCEPT;

/* ---- Writing ---- */

/* 0: elements are ended by the interpreter's Write. */
KI_API KtStatus KvKVAWriteEndElement(void) KI_NOEXCEPT;
/* Whether the writer's data source holds the text form. */
KI_API KtBoolean KvKVAWriterIsTxt(KcWriter *writer) KI_NOEXCEPT;
/* The writer's WriteComment; KI_STATUS_BAD_ARGUMENT when either is null. */
KI_API KtStatus KvKVAWriteComment(KcWriter *writer, const char *text) KI_NOEXCEPT;
/* Forget object in the writer's reference map of tag, so that it is written
   in full again; 0 for a null writer, KI_STATUS_WARNING (map 0) for an unknown tag. */
KI_API KtStatus KvKVAWriterRemovePointer(KcWriter *writer, KtNat32 tag, void *object) KI_NOEXCEPT;
/* The writer's write flags (0 for null). */
KI_API KtNat32 KvKVAElementWriterGetFlags(KcWriter *writer) KI_NOEXCEPT;
/* The writer's data source when flag is not 0, else null. */
KI_API KcDataSource *KvKVAElementHandlerGetDataSource(KcWriter *handler, KtNat32 flag) KI_NOEXCEPT;

/* ---- Attribute lists ---- */

/* A new empty list (null without memory); destroy frees what it owns. */
KI_API KcTagAttributes *KvKVACreateAttributes(void) KI_NOEXCEPT;
KI_API KtStatus KvKVADestroyAttributes(KcTagAttributes *list) KI_NOEXCEPT;
/* Add a copy of cell under id; give not 0: the list owns the payload.
   KI_STATUS_FAIL for a null list or an id present. */
KI_API KtStatus KvKVAAttributeAdd(KcTagAttributes *list, KtNat32 id, const KtData *cell,
                                  KtNat32 give) KI_NOEXCEPT;
/* The stored cell or null; keep 0 hands the payload to the caller. */
KI_API KtData *KvKVAAttributeGet(KcTagAttributes *list, KtNat32 id, KtNat32 keep) KI_NOEXCEPT;

/* ---- Read stack ---- */

KI_API KcTagStackElement *KvKVAReadStackGetPrev(KcTagStackElement *element) KI_NOEXCEPT;
KI_API KcTagAttributes *KvKVAReadStackGetAttributes(KcTagStackElement *element) KI_NOEXCEPT;
/* The element's child records: a ring of KtKVAChild. */
KI_API _gref *KvKVAReadStackGetSubElements(KcTagStackElement *element) KI_NOEXCEPT;
KI_API KcDataSource *KvKVAReadStackGetDataSource(KcTagStackElement *element) KI_NOEXCEPT;
/* The element's tag id, -1 for null. */
KI_API KtInt32 KvKVAReadStackGetId(KcTagStackElement *element) KI_NOEXCEPT;
/* Hand object to the parent under the element's tag, or under tag; KI_STATUS_FAIL for a
   null element, KI_STATUS_NO_MEMORY when no child record can be made. */
KI_API KtStatus KvKVAReadStackReturn(KcTagStackElement *element, void *object) KI_NOEXCEPT;
KI_API KtStatus KvKVAReadStackReturnMeta(KcTagStackElement *element, KtNat32 tag, void *object) KI_NOEXCEPT;

/* ---- Whole archives ---- */

/* Read one element tree (at address; the first element without one) with
   the object reader into *record; {-1, null} when the reader cannot open
   (its status returned) or nothing results. KI_STATUS_BAD_ARGUMENT for a null record. */
KI_API KtStatus KvKVAReadAddress(KcDataSource *source, KcDataSourceAddress *address,
                                 _KtKVAObject *record) KI_NOEXCEPT;
KI_API KtStatus KvKVARead(KcDataSource *source, _KtKVAObject *record) KI_NOEXCEPT;
/* The children of the element at address as a ring of KtKVAChild records
   (null on any failure). keep not 0: a source open for reading returns to
   where it was. */
KI_API KtStatus KvKVAReadChildren(KcDataSource *source, KcDataSourceAddress *address, KtNat32 keep,
                                  _gref **list) KI_NOEXCEPT;
/* Write the record's object under its tag with the object writer; the OR
   of open, write and close; KI_STATUS_BAD_ARGUMENT for a null record. */
KI_API KtStatus KvKVAWrite(KcDataSource *source, _KtKVAObject *record, KtNat32 flags) KI_NOEXCEPT;
/* Every element of from written to to; both sources are reset afterwards.
   The open or the read status. */
KI_API KtStatus KvKVAConvert(KcDataSource *from, KcDataSource *to) KI_NOEXCEPT;

/* Kept sub-elements of unknown data (0 for null). */
KI_API KtNat32 KvKVAUnknownDataGetSubElemsCount(void *data) KI_NOEXCEPT;
/* Gives target the archive content that source and each of its arguments
   keep unread (a use of each; what target kept is released): nothing for
   the same instance, KI_STATUS_BAD_ARGUMENT for a null one or for
   instances of different argument counts. */
KI_API KtStatus KvShaderUnknownDataCopy(KtShader source, KtShader target) KI_NOEXCEPT;

KI_END_DECLS

#endif /* __cplusplus */

#endif
