/*
** The flat interface of the archive module: declaring attributes, children
** and enumerations on interpreters, the module's archive defaults, writer
** queries, attribute lists and read-stack queries.
**
** Each function is a thin, null-safe door onto the classes of the object
** model; it checks its arguments, answers a status and reports no
** diagnostic itself (the classes behind it do). Other modules call these
** directly or through module 150's call-back table. Declarations are made
** while modules initialise; nothing here locks.
*/
#include <new>

#include "archive/kva/kva_private.h"
#include "ki/status.h"

namespace {

// Interpreters of class 1 (declared by modules) take new declarations; the
// built-in ones keep their fixed sets.
KtStatus check_declarable(const KcTagIntBase *interpreter) noexcept {
  // A null interpreter is answered as out of memory here, while the functions below that take an
  // interpreter directly and skip this check call it a bad argument. Callers that compare statuses
  // have to know which of the two they get.
  if (!interpreter) return KI_STATUS_NO_MEMORY;
  if (interpreter->GetClass() != KI_KVA_CLASS_USER) return KI_STATUS_BAD_ARGUMENT;
  return KI_STATUS_OK;
}

}  // namespace

/* ---- Interpreters ---- */

KtStatus KvKVAInterpreterDeclareAttribute(KcTagIntBase *interpreter, KtNat32 id, const char *name,
                                          KtNat32 type) noexcept {
  KtStatus status = check_declarable(interpreter);
  return status ? status : interpreter->DeclareAttribute(id, name, type);
}

KtStatus KvKVAInterpreterDeclareAttributeEx(KcTagIntBase *interpreter, KtNat32 id, const char *name, KtNat32 type,
                                            KtNat32 flags, const KtData *default_value) noexcept {
  // The declaration is made here and handed to the interpreter. Until AddElementCheck accepts it,
  // each way out has to delete it.
  KtStatus status = check_declarable(interpreter);
  if (status) return status;
  // KI_KVA_ATTRIBUTE_MAX itself is still a valid id. The test comes before the allocation, so a
  // refused id has nothing to free.
  if (id > KI_KVA_ATTRIBUTE_MAX) return KI_STATUS_BAD_ARGUMENT;
  KcTagArgEx *declaration = new (std::nothrow) KcTagArgEx(id, name, type, flags, default_value);
  // A constructor has no status to return, so NameKept is asked afterwards whether the name
  // survived. Deleting a null pointer does nothing, which lets one branch serve both failures.
  if (!declaration || !declaration->NameKept(name)) {
    delete declaration;
    return KI_STATUS_NO_MEMORY;
  }
  // Status 0 passes ownership to the interpreter. A warning counts as a refusal as well and frees
  // the declaration, so AddElementCheck must not keep the pointer and answer non-zero.
  status = interpreter->AddElementCheck(declaration);
  if (status) delete declaration;  // refused: still ours
  return status;
}

KtStatus KvKVAInterpreterDefineEnumerationByObject(KcTagIntBase *interpreter, KtNat32 id,
                                                   const KtEnumerationValue *table) noexcept {
  if (!interpreter || !table) return KI_STATUS_BAD_ARGUMENT;
  KcTagArg *declaration = interpreter->GetAttribute(id);
  // IsExtended guards the static_cast below, which checks nothing at run time. The attribute must
  // already be declared, so an enumeration is defined after its attribute.
  if (!declaration || !declaration->IsExtended()) return KI_STATUS_BAD_ARGUMENT;
  static_cast<KcTagArgEx *>(declaration)->SetEnumerationTable(table);
  return KI_STATUS_OK;
}

KtStatus KvKVAInterpreterDefineEnumeration(KtNat32 tag, KtNat32 id, const KtEnumerationValue *table) noexcept {
  // An unknown tag makes Find answer null, which the ByObject form turns into a bad argument.
  return KvKVAInterpreterDefineEnumerationByObject(KcTagManager::Find(tag), id, table);
}

KtStatus KvKVAInterpreterAssignChildByObject(KcTagIntBase *interpreter, KtNat32 child) noexcept {
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  // Bits outside KI_KVA_TAG_MASK are dropped, so a child value may arrive with extra bits set. The
  // interpreter's class is not asked here; any such rule is left to AddChild.
  return interpreter->AddChild(child & KI_KVA_TAG_MASK);
}

KtStatus KvKVAInterpreterAssignChild(KtNat32 parent, KtNat32 child) noexcept {
  // Only the parent is looked up. The child goes on as a bare number, so this function does not
  // need it to be declared yet.
  return KvKVAInterpreterAssignChildByObject(KcTagManager::Find(parent), child);
}

KtStatus KvKVAInterpreterCopyAttributes(KcTagIntBase *source, KcTagIntBase *target) noexcept {
  // The source may be of any class, because it is only read; the target takes new declarations and
  // so must be of class 1.
  if (!source || !target || target->GetClass() != KI_KVA_CLASS_USER) return KI_STATUS_BAD_ARGUMENT;
  // Onto itself every id is taken; answering that spares iterating a table
  // while adding to it.
  if (source == target) return source->GetCount() ? KI_STATUS_FAIL : KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  // GetFirst and GetNext keep their position inside the source, so nothing else may iterate the
  // same interpreter while this loop runs.
  for (KcElement *e = source->GetFirst(); e; e = source->GetNext()) {
    const KcTagArg *declaration = static_cast<const KcTagArg *>(e);
    // Id, name, type and the unknown mark are passed on; flags, default values and enumeration
    // tables of extended attributes are not. A refused attribute does not stop the loop, so after
    // a failure the target may hold part of the set.
    status |= target->DeclareAttribute(declaration->GetId(), declaration->GetName(), declaration->GetType(),
                                       declaration->IsUnknown());
  }
  return status;
}

KcTagIntBase *KvKVAInterpreterGet(KtNat32 tag) noexcept { return KcTagManager::Find(tag); }

KtStatus KvKVAInterpreterSetUnknown(KtNat32 tag, KtNat32 flag) noexcept {
  KcTagIntBase *interpreter = KcTagManager::Find(tag);
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  interpreter->SetUnknown(flag);
  return KI_STATUS_OK;
}

KtStatus KvKVASetDefaultConfiguration(const KtKVAConfiguration *configuration) noexcept {
  if (!configuration) return KI_STATUS_OK;
  KvKVAModuleContext *context = kv_la_module_context();
  if (!context) return KI_STATUS_FAIL;  // the module is not running: nothing to store into
  // Flags and options are stored before the exponent is looked at. With an exponent out of range
  // the answer is a warning, these two are already in force and the old page exponent stays. Only
  // the record found for the calling thread changes.
  context->archive_flags = configuration->archive_flags;
  context->page_options = configuration->page_options;
  const KtNat8 exponent = configuration->page_exponent;
  if (exponent < KI_KVA_PAGE_EXPONENT_MIN || exponent > KI_KVA_PAGE_EXPONENT_MAX) return KI_STATUS_WARNING;
  context->page_exponent = exponent;
  return KI_STATUS_OK;
}

/* ---- Writing ---- */

KtStatus KvKVAWriteEndElement(void) noexcept { return KI_STATUS_OK; }

KtBoolean KvKVAWriterIsTxt(KcWriter *writer) noexcept {
  const KcDataSource *source = writer ? writer->GetDataSource() : nullptr;
  return source ? source->IsTxt() : KI_FALSE;
}

KtStatus KvKVAWriteComment(KcWriter *writer, const char *text) noexcept {
  if (!writer || !text) return KI_STATUS_BAD_ARGUMENT;
  return writer->WriteComment(text);
}

KtStatus KvKVAWriterRemovePointer(KcWriter *writer, KtNat32 tag, void *object) noexcept {
  KcDataSource *source = writer ? writer->GetDataSource() : nullptr;
  if (!source) return KI_STATUS_OK;
  const KcTagIntBase *interpreter = KcTagManager::Find(tag);
  const KtNat32 map = interpreter ? interpreter->GetMapNumber() : 0;
  // The address alone is the key and the object is not dereferenced here. For an unknown tag the
  // search falls back to map 0 and a warning is added below: an unknown tag with an object never
  // written gives FAIL, then OK, then the warning.
  const KtStatus removed = source->MapRemove(map, reinterpret_cast<uintptr_t>(object));
  // An object never written is as good as removed.
  KtStatus status = removed == KI_STATUS_FAIL ? KI_STATUS_OK : removed;
  if (!interpreter) status |= KI_STATUS_WARNING;
  return status;
}

KtNat32 KvKVAElementWriterGetFlags(KcWriter *writer) noexcept { return writer ? writer->GetWriteFlags() : 0; }

KcDataSource *KvKVAElementHandlerGetDataSource(KcWriter *handler, KtNat32 flag) noexcept {
  // A flag of 0 answers null even for a valid handler.
  return handler && flag ? handler->GetDataSource() : nullptr;
}

/* ---- Attribute lists ---- */

KcTagAttributes *KvKVACreateAttributes(void) noexcept {
  KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
  // The constructor cannot report a failure, so IsValid is asked and a half-made list is deleted.
  // The caller gets a usable list or null.
  if (list && !list->IsValid()) {
    delete list;
    list = nullptr;
  }
  return list;
}

KtStatus KvKVADestroyAttributes(KcTagAttributes *list) noexcept {
  delete list;
  return KI_STATUS_OK;
}

KtStatus KvKVAAttributeAdd(KcTagAttributes *list, KtNat32 id, const KtData *cell, KtNat32 give) noexcept {
  if (!list) return KI_STATUS_FAIL;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  // AddAttribute takes the opposite sense of give: 1 goes in as 0, and 0 as 1. GetValue below
  // turns keep round in the same way.
  return list->AddAttribute(id, cell, give ? 0 : 1);
}

KtData *KvKVAAttributeGet(KcTagAttributes *list, KtNat32 id, KtNat32 keep) noexcept {
  return list ? list->GetValue(id, keep ? 0 : 1) : nullptr;
}

/* ---- Read stack ---- */

KcTagStackElement *KvKVAReadStackGetPrev(KcTagStackElement *element) noexcept {
  return element ? element->GetParent() : nullptr;
}

KcTagAttributes *KvKVAReadStackGetAttributes(KcTagStackElement *element) noexcept {
  return element ? element->GetAttributes() : nullptr;
}

_gref *KvKVAReadStackGetSubElements(KcTagStackElement *element) noexcept {
  return element ? element->GetChildren() : nullptr;
}

KcDataSource *KvKVAReadStackGetDataSource(KcTagStackElement *element) noexcept {
  return element ? element->GetDataSource() : nullptr;
}

KtInt32 KvKVAReadStackGetId(KcTagStackElement *element) noexcept {
  // The result is signed so that -1 can stand for no element.
  return element ? static_cast<KtInt32>(element->GetTag()) : -1;
}

KtStatus KvKVAReadStackReturn(KcTagStackElement *element, void *object) noexcept {
  return element ? element->Return(object) : KI_STATUS_FAIL;
}

KtStatus KvKVAReadStackReturnMeta(KcTagStackElement *element, KtNat32 tag, void *object) noexcept {
  // Object and tag change places on the way to ReturnSpecial.
  return element ? element->ReturnSpecial(object, tag) : KI_STATUS_FAIL;
}

/* ---- Whole archives ---- */

KtStatus KvKVAReadAddress(KcDataSource *source, KcDataSourceAddress *address, _KtKVAObject *record) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  *record = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
  KcObjectReader reader;
  KtStatus status = reader.Open(source);
  if (status) return status;
  status = reader.Read(address, 1);
  const _KtKVAObject result = reader.TakeResult();
  // The result is handed over even when the read failed, so callers have to look at the record's
  // tag as well as the status. KvKVAReadChildren differs: it destroys its list on failure.
  if (result.tag != KI_KVA_TAG_NONE) *record = result;
  return status | reader.Close();
}

KtStatus KvKVARead(KcDataSource *source, _KtKVAObject *record) noexcept {
  return KvKVAReadAddress(source, nullptr, record);
}

KtStatus KvKVAReadChildren(KcDataSource *source, KcDataSourceAddress *address, KtNat32 keep, _gref **list) noexcept {
  if (!list) return KI_STATUS_BAD_ARGUMENT;
  *list = nullptr;
  // The position has to be fetched before the reader opens the source and moves it. A source not
  // yet open for reading has none to keep.
  KcDataSourceAddress *position = keep && source && source->IsOpenRead() ? source->GetCurrentAddress() : nullptr;
  KcObjectReader reader;
  KtStatus status = reader.Open(source);
  if (!status) {
    status = reader.Read(address, 0);
    _gref *children = reader.TakeResultList();
    status |= reader.Close();
    // A warning still delivers the list; only a real failure destroys it and leaves the caller's
    // pointer null.
    if (KI_FAILED(status)) kv_la_child_list_destroy(children);
    else *list = children;
  }
  // The old position is restored even when opening or reading failed, and the address object is
  // ours to delete. A failure to go back shows in the status only: the list may be filled by then,
  // so it belongs to the caller whenever it is not null.
  if (position) {
    status |= source->SetCurrentAddress(position);
    delete position;
  }
  return status;
}

KtStatus KvKVAWrite(KcDataSource *source, _KtKVAObject *record, KtNat32 flags) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  KcObjectWriter writer;
  KtStatus status = writer.Open(source);
  // A warning from Open does not stop the write and stays in the status. WriteRootStart is not
  // called here, unlike in KcKVADataSource::Write.
  if (!KI_FAILED(status)) status |= writer.Write(record->object, record->tag, flags, nullptr);
  return status | writer.Close();
}

KtStatus KvKVAConvert(KcDataSource *from, KcDataSource *to) noexcept {
  KcObjectReader reader;
  KtStatus status = reader.OpenRedirect(from, to);
  // The XML reader knows only mode 1, which parses the whole document; the
  // binary one reads all elements in mode 0.
  if (!KI_FAILED(status)) status = reader.Read(nullptr, from && from->IsTxt() ? 1 : 0);
  reader.Close();
  if (from) from->Reset();
  if (to) to->Reset();
  return status;
}

/* ---- Unknown data ---- */

KtNat32 KvKVAUnknownDataGetSubElemsCount(void *data) noexcept {
  // The cast is unchecked, so data must really point to a KcUnknownElement.
  return data ? static_cast<const KcUnknownElement *>(data)->GetSubElemsCount() : 0;
}
