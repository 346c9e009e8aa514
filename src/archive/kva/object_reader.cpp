/*
** The object reader: the element handler behind every archive read. A
** binary or XML reader feeds it element events; it keeps the read stack,
** lets each element's interpreter build its object when the element starts
** and ends, turns references into shared child records, keeps what no
** interpreter takes (unknown elements, undeclared attributes, unused
** children) so that it can be written back unchanged, and hands back the
** result of the top element, or in mode 0 the list of elements read.
**
** One reader per read on one thread. The reader owns the form reader, the
** redirect writer and the stack; the results are the caller's once taken.
** Elements the reader passes over (no interpreter, or under an element
** that skips its children) are counted, so that their ends never pop an
** element they did not push.
*/
#include <cassert>

#include "archive/kva/binary/binary_archive.h"
#include "archive/kva/binary/pager.h"
#include "archive/kva/kva_private.h"
#include "ki/diagnostics.h"
#include "ki/kva_object_io.h"
#include "ki/kva_xml.h"
#include "ki/status.h"

namespace {

// Diagnostics of module 150 raised while reading objects.
constexpr KtInt32 KV_LA_MSG_UNKNOWN_DATA = 1341;   // warning or information; element name
constexpr KtInt32 KV_LA_MSG_ELEMENT_REFUSED = 1360;  // warning; element name, tag id

// Reader state bits the handler sets.
constexpr KtNat32 kReaderStop = 0x1, kReaderSkip = 0x2;

void report_element(KtStatus severity, KtInt32 number, const KcTagIntBase *interpreter, bool with_tag) {
  KiDiagnosticBegin(severity, number, KI_MODULE_KVAIO);
  KiDiagnosticString(interpreter && interpreter->GetName() ? interpreter->GetName() : "");
  if (with_tag) KiDiagnosticInt32(static_cast<KtInt32>(interpreter ? interpreter->GetId() : KI_KVA_TAG_NONE));
  KiDiagnosticEnd();
}

bool is_unknown(const KcTagIntBase *interpreter) {
  return kv_la_is_exactly<KcTagIntUnknown>(interpreter);
}

bool keep_unknown() {
  const KvKVAModelState *state = kv_la_model_state();
  return state ? state->keep_unknown != 0 : true;
}

// Moves the element's child records that still hold an object into kept.
void move_children(KcTagStackElement *element, KcUnknownElement *kept) {
  _gref *list = element->GetChildren();
  if (!list) return;
  _gref *node = list;
  do {
    node = node->next;
    KtKVAChild *child = static_cast<KtKVAChild *>(node->item);
    if (!child || !child->object || child->tag == KI_KVA_TAG_NONE) continue;
    KtKVAChild *moved = kv_la_child_create(child->tag, child->object, child->group, child->flags);
    if (!moved) continue;  // stays with the element, destroyed with it
    if (kept->AddSubElem(moved) != 0) {
      KiDeallocate(moved);
      continue;
    }
    child->tag = KI_KVA_TAG_NONE;
    child->object = nullptr;
  } while (node != list);
}

// The binary reader's out-of-order read: the element at address, in full,
// with an object reader of its own on the same source.
KtStatus read_nested(KcDataSource *source, const KcDataSourceAddress *address, void *, _KtKVAObject *object) {
  if (!object) return KI_STATUS_BAD_ARGUMENT;
  *object = _KtKVAObject{KI_KVA_TAG_NONE, nullptr};
  KcObjectReader reader;
  KtStatus status = reader.Open(source);
  if (status) return status;
  status = reader.Read(address, 1);
  status |= reader.Close();
  _KtKVAObject result = reader.TakeResult();
  if (KI_FAILED(status)) kv_la_destroy_kva_object(&result);
  else *object = result;
  return status;
}

}  // namespace

KcObjectReader::KcObjectReader() noexcept
    : m_bin(nullptr),
      m_txt(nullptr),
      m_source(nullptr),
      m_ignored(0),
      m_redirect(nullptr),
      m_stack(nullptr),
      m_result_tag(KI_KVA_TAG_NONE),
      m_result_object(nullptr),
      m_result_list(nullptr),
      m_system{0, 0, 0, 0},
      m_initialised(0),
      m_state(0),
      m_spare{},
      m_spare_count(0) {}

// Results not taken are the caller's by contract (GetResult); a list left
// here has no other owner.
KcObjectReader::~KcObjectReader() {
  Close();
  kv_la_child_list_destroy(m_result_list);
}

KtStatus KcObjectReader::CreateReader(KcElementHandler *handler, KcDataSource *source, KtBoolean redirect,
                                      KcBinReader **bin, KcTxtReader **txt) noexcept {
  assert(bin && txt);
  *bin = nullptr;
  *txt = nullptr;
  if (source && source->IsTxt()) {
    KcTxtReader *reader = new (std::nothrow) KcTxtReader(handler, source, redirect);
    if (reader && !reader->IsValid()) {
      delete reader;
      reader = nullptr;
    }
    *txt = reader;
    return reader ? 0 : KI_STATUS_NO_MEMORY;
  }
  KcBinReader *reader = new (std::nothrow) KcBinReader(handler, source);
  if (reader && !reader->IsValid()) {
    delete reader;
    reader = nullptr;
  }
  if (reader) {
    reader->SetRedirect(redirect);
    reader->SetNestedReader(read_nested, nullptr);
  }
  *bin = reader;
  return reader ? 0 : KI_STATUS_NO_MEMORY;
}

KcWriter *KcObjectReader::CreateWriter(KcDataSource *source) noexcept {
  KtStatus status = 0;
  return source ? KcObjectWriter::MakeWriter(source, &status) : nullptr;
}

KtNat32 KcObjectReader::ReaderState() const noexcept {
  return m_bin ? m_bin->GetState() : m_txt ? m_txt->GetState() : 0;
}

void KcObjectReader::SetReaderBits(KtNat32 bits, bool on) noexcept {
  if (m_bin) {
    if (on) m_bin->SetState(bits);
    else m_bin->ClearState(bits);
  } else if (m_txt) {
    m_txt->SetState(on ? m_txt->GetState() | bits : m_txt->GetState() & ~bits);
  }
}

void KcObjectReader::DestroyReader() noexcept {
  delete m_bin;
  delete m_txt;
  m_bin = nullptr;
  m_txt = nullptr;
}

KtStatus KcObjectReader::Open(KcDataSource *source) noexcept {
  if (m_bin || m_txt || m_stack || !source) return KI_STATUS_BAD_ARGUMENT;
  m_result_tag = KI_KVA_TAG_NONE;
  m_result_object = nullptr;
  m_result_list = nullptr;
  m_state = 0;
  m_ignored = 0;
  m_source = source;
  KtStatus status = CreateReader(this, source, 0, &m_bin, &m_txt);
  m_stack = new (std::nothrow) KcTagStack;
  if (status || !m_stack) {
    DestroyReader();
    delete m_stack;
    m_stack = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

KtStatus KcObjectReader::OpenRedirect(KcDataSource *from, KcDataSource *to) noexcept {
  if (m_bin || m_txt || m_stack || !from || !to) return KI_STATUS_BAD_ARGUMENT;
  m_state = 0;
  m_ignored = 0;
  m_source = from;
  m_redirect = CreateWriter(to);
  if (m_redirect) CreateReader(m_redirect, from, 1, &m_bin, &m_txt);
  m_stack = new (std::nothrow) KcTagStack;
  if (m_redirect && (m_bin || m_txt) && m_stack) return m_redirect->InitWrite(nullptr);
  // The following Read fails with KI_STATUS_BAD_ARGUMENT.
  DestroyReader();
  delete m_redirect;
  delete m_stack;
  m_redirect = nullptr;
  m_stack = nullptr;
  return 0;
}

KtStatus KcObjectReader::Read(const KcDataSourceAddress *address, KtInt32 mode) noexcept {
  if ((!m_bin && !m_txt) || !m_stack) return KI_STATUS_BAD_ARGUMENT;
  if (!m_initialised) {
    const KtStatus status = m_bin ? m_bin->InitRead(address) : m_txt->InitRead(const_cast<KcDataSourceAddress *>(address));
    if (KI_FAILED(status)) return status;
    m_initialised = 1;
  }
  KcTagStackElement *collector = nullptr;
  if (mode == 0) {
    collector = new (std::nothrow) KcTagStackElement(nullptr, m_source);
    if (!collector) return KI_STATUS_NO_MEMORY;
    collector->SetFlag(KI_KVA_STACK_COLLECTOR);
    m_stack->Push(collector);
  }
  KtStatus status = m_bin ? m_bin->Read(address, mode) : m_txt->Read(const_cast<KcDataSourceAddress *>(address), mode);
  // Any warning ends the reader's loop, possibly inside elements: those end
  // as failed, so that each interpreter frees what its start made.
  KcTagStackElement *top = m_stack->Top();
  if (!KI_FAILED(status) && top && top != collector && top->GetInterpreter()) {
    status |= kv_la_report_damaged("element stream stopped inside an element");
    for (m_ignored = 0; (top = m_stack->Top()) && top->GetInterpreter();) {
      top->AddSubStatus(KI_STATUS_FAIL);
      status |= EndTop(top->GetTag());
    }
  }
  if (KI_FAILED(status)) {
    KtStatus result = status | DestroyReadStack();
    // A failed read leaves nothing half made.
    if (collector && m_stack->Top() == collector) delete m_stack->Pop();
    return result;
  }
  // The reader may stop at the enclosing end marker without an end event.
  if (collector && m_stack->Top() == collector) return FinishCollector();
  return 0;
}

KtStatus KcObjectReader::FinishCollector() noexcept {
  KcTagStackElement *collector = m_stack->Pop();
  assert(collector && (collector->GetFlags() & KI_KVA_STACK_COLLECTOR));
  kv_la_child_list_destroy(m_result_list);
  m_result_list = collector->DetachChildren();
  delete collector;
  return 0;
}

KtStatus KcObjectReader::Close() noexcept {
  KtStatus status = (m_bin || m_txt) && m_stack ? 0 : KI_STATUS_WARNING;
  m_initialised = 0;
  delete m_stack;
  m_stack = nullptr;
  while (m_spare_count) delete m_spare[--m_spare_count];
  DestroyReader();
  // A converted archive reaches its target only when its pages are flushed.
  if (m_redirect) status |= m_redirect->FinalizeWrite();
  delete m_redirect;
  m_redirect = nullptr;
  return status;
}

_KtKVAObject KcObjectReader::TakeResult() noexcept {
  _KtKVAObject result{m_result_tag, m_result_object};
  m_result_tag = KI_KVA_TAG_NONE;
  m_result_object = nullptr;
  return result;
}

_gref *KcObjectReader::TakeResultList() noexcept {
  _gref *list = m_result_list;
  m_result_list = nullptr;
  return list;
}

/* ---- Element events ---- */

KtStatus KcObjectReader::SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept {
  KcTagStackElement *top = m_stack ? m_stack->Top() : nullptr;
  KcTagIntBase *interpreter = KcTagManager::Find(word);
  if ((m_state & KI_KVA_READER_STOPPED) || !m_stack || m_ignored || !interpreter ||
      (top && (top->GetFlags() & KI_KVA_STACK_SKIP))) {
    delete attributes;
    if (m_stack && !(m_state & KI_KVA_READER_STOPPED)) ++m_ignored;  // its end is passed over too
    return 0;
  }

  KcTagStackElement *element = nullptr;
  if (m_spare_count) {
    element = m_spare[--m_spare_count];
    element->Reuse(top, m_source);
  } else {
    element = new (std::nothrow) KcTagStackElement(top, m_source);
  }
  if (!element) {
    delete attributes;
    return KI_STATUS_NO_MEMORY;
  }
  element->SetInterpreter(interpreter);
  element->SetAttributes(attributes);
  element->SetGroup(m_system.group & 0xFFu);
  m_stack->Push(element);

  if (word & 0x4000000u) {
    element->SetFlag(KI_KVA_STACK_SKIP);
    SetReaderBits(kReaderSkip, true);
  }
  if (!is_unknown(interpreter)) {
    if (interpreter->ReadPush(element) != 0) {
      element->SetFlag(KI_KVA_STACK_SKIP);
      SetReaderBits(kReaderSkip, true);
      if (!(element->GetFlags() & KI_KVA_STACK_STOP))
        report_element(KI_STATUS_WARNING, KV_LA_MSG_ELEMENT_REFUSED, interpreter, true);
    } else if (element->GetFlags() & KI_KVA_STACK_SKIP) {
      SetReaderBits(kReaderSkip, true);
    }
  }

  KtStatus status = 0;
  if (element->GetFlags() & KI_KVA_STACK_STOP) {
    status = DestroyReadStack();
    m_state |= KI_KVA_READER_STOPPED;
    SetReaderBits(kReaderStop, true);
    status &= ~KI_STATUS_WARNING;
  }
  m_system.group = 0;
  m_system.value = 0;
  return status;
}

KtStatus KcObjectReader::SAX2EndElement(KtNat32 word) noexcept {
  if ((m_state & KI_KVA_READER_STOPPED) || !m_stack) return 0;
  if (m_ignored) {
    --m_ignored;
    return 0;
  }
  return EndTop(word);
}

// Offers the element's unknown part to whoever can keep it (Algorithms of
// unknown data): an unknown tag's element becomes its own result; a known
// one hands its undeclared attributes and unused children to its object.
void KcObjectReader::KeepUnknown(KcTagStackElement *element) noexcept {
  KcTagIntBase *interpreter = element->GetInterpreter();
  const bool unknown_tag = is_unknown(interpreter);
  if (!unknown_tag && !interpreter->HasUnknownAttributes() && element->GetUnusedChildrenCount() == 0) return;

  KcUnknownElement *kept = KcUnknownElement::Create();
  KcTagAttributes *attributes = kept ? new (std::nothrow) KcTagAttributes : nullptr;
  if (!attributes) {
    if (kept) kept->DecRef();
    report_element(KI_STATUS_WARNING, KV_LA_MSG_UNKNOWN_DATA, interpreter, false);
    return;
  }
  kept->SetTag(element->GetTag());
  if (element->GetAttributes() &&
      KI_FAILED(attributes->MoveUnknown(interpreter, element->GetAttributes(), unknown_tag ? 2 : 3)))
    report_element(KI_STATUS_WARNING, KV_LA_MSG_UNKNOWN_DATA, interpreter, false);  // some stay behind
  kept->SetAttributes(attributes);
  move_children(element, kept);
  if (unknown_tag) {
    if (element->Return(kept) != 0) kept->DecRef();
    return;
  }
  const KtKVAChild *returned = element->GetParent() ? element->GetLastReturned() : nullptr;
  _KtKVAObject owner = returned ? _KtKVAObject{returned->tag, returned->object}
                                : _KtKVAObject{element->GetResultTag(), element->GetResultObject()};
  void *data = kept;
  if (!owner.object || interpreter->HandleUnknown(&owner, KI_KVA_UNKNOWN_READ, &data) != 0) {
    report_element(KI_STATUS_WARNING, KV_LA_MSG_UNKNOWN_DATA, interpreter, false);
    kept->DecRef();
  }
}

bool KcObjectReader::TakesReferences(KtNat32 word) const noexcept {
  const KcTagStackElement *top = m_stack ? m_stack->Top() : nullptr;
  // Started and pushed here only when nothing was being passed over.
  if ((m_state & KI_KVA_READER_STOPPED) || m_ignored || !top || (top->GetFlags() & KI_KVA_STACK_SKIP)) return false;
  const KcTagIntBase *interpreter = top->GetInterpreter();
  return interpreter && interpreter == KcTagManager::Find(word) && interpreter->GetReferenceRead() &&
         !top->GetChildren();
}

KtStatus KcObjectReader::EndWithReferences(void *const *objects, KtNat32 count) noexcept {
  assert(m_stack && m_stack->Top() && m_stack->Top()->GetInterpreter()->GetReferenceRead());
  const References references{objects, count};
  return EndTop(KI_KVA_TAG_NONE, &references);  // as the end marker's event
}

KtStatus KcObjectReader::EndTop(KtNat32 word, const References *references) noexcept {
  KcTagStackElement *element = m_stack->Top();
  if (!element) return KI_STATUS_FAIL;  // an end without a start
  KcTagStackElement *parent = element->GetParent();
  if (!parent && (element->GetFlags() & KI_KVA_STACK_COLLECTOR)) return FinishCollector();

  KcTagIntBase *interpreter = element->GetInterpreter();
  const KtNat32 tag = element->GetTag();
  const KtNat32 ended = word == KI_KVA_TAG_NONE ? tag : (word & KI_KVA_TAG_MASK);
  const bool balanced = ended == tag;
  KtStatus status = 0;
  bool keep = true;
  if (!interpreter || (!balanced && is_unknown(interpreter))) {
    status = KI_STATUS_FAIL;  // unbalanced: the element is dropped
    keep = false;
  } else if (!is_unknown(interpreter)) {
    // Unbalanced, the element fails, and its call-back still frees what its
    // start made.
    if (!balanced) element->AddSubStatus(KI_STATUS_FAIL);
    status = references ? interpreter->GetReferenceRead()(element, element->GetSubStatus(), references->objects,
                                                          references->count)
                        : interpreter->ReadPop(element, element->GetSubStatus());
    if (!balanced) status |= KI_STATUS_FAIL;
    // A value the call-back could not take was lost to it: the element fails.
    if (element->GetAttributes() && element->GetAttributes()->TakeRefused()) status |= KI_STATUS_NO_MEMORY;
    if (parent) parent->AddSubStatus(status);
    if (KI_FAILED(status)) {
      if (parent) parent->DestructAddedChildren();
      else element->DestructResult();
      keep = false;
    }
  }
  if (keep && !(element->GetFlags() & KI_KVA_STACK_STOP)) {
    if (keep_unknown()) KeepUnknown(element);
    else if (is_unknown(interpreter)) report_element(KI_STATUS_INFO, KV_LA_MSG_UNKNOWN_DATA, interpreter, false);
  }

  status |= element->DestructChildren();
  m_stack->Pop();
  if (m_stack->IsEmpty()) {
    _KtKVAObject result = element->TakeResult();
    if (result.object || result.tag != KI_KVA_TAG_NONE) {
      // A single element read: the earlier result was handed over already.
      m_result_tag = result.tag == KI_KVA_TAG_NONE ? ended : result.tag;
      m_result_object = result.object;
    }
  } else if (!(m_stack->Top()->GetFlags() & KI_KVA_STACK_SKIP)) {
    SetReaderBits(kReaderSkip, false);
  }
  if (m_spare_count < kSpareElements) {
    element->Reuse(nullptr, nullptr);  // what it held goes now, as with a delete
    m_spare[m_spare_count++] = element;
  } else {
    delete element;
  }
  return status;
}

KtStatus KcObjectReader::DestroyReadStack() noexcept {
  KtStatus status = 0;
  m_ignored = 0;
  while (m_stack && m_stack->Top() && m_stack->Top()->GetInterpreter())
    status |= EndTop(m_stack->Top()->GetTag());
  return status;
}

KtStatus KcObjectReader::SAX2ElementContents(KtData *cell) noexcept {
  KcTagStackElement *top = m_stack ? m_stack->Top() : nullptr;
  if (!cell) return KI_STATUS_BAD_ARGUMENT;
  if (!top || m_ignored || (m_state & KI_KVA_READER_STOPPED)) {
    KcTagAttrValue::FreePayload(cell);  // no element takes it
    return top ? 0 : KI_STATUS_FAIL;
  }
  KcTagAttributes *list = top->GetAttributes();
  if (!list) {
    list = new (std::nothrow) KcTagAttributes;
    if (!list) {
      KcTagAttrValue::FreePayload(cell);
      return KI_STATUS_NO_MEMORY;
    }
    top->SetAttributes(list);
  }
  const KtStatus status = list->AddAttribute(KI_KVA_CONTENTS, cell, 0);
  if (status) KcTagAttrValue::FreePayload(cell);  // refused: still ours
  return status;
}

KtStatus KcObjectReader::SAX2SystemAttributes(KvSystemAttributes &attributes) noexcept {
  m_system = attributes;
  return 0;
}

KtStatus KcObjectReader::AddChild(void *object, KtNat32 word, KvSystemAttributes &attributes) noexcept {
  KcTagStackElement *top = m_stack ? m_stack->Top() : nullptr;
  if (!top) return KI_STATUS_BAD_ARGUMENT;
  const bool passed_over = m_ignored || (m_state & KI_KVA_READER_STOPPED);
  const KtStatus status = passed_over ? 0 : top->AddChild(object, word & KI_KVA_TAG_MASK, attributes.group & 0xFFu, 1);
  if (passed_over || status) {
    // Passed over or not recorded: the use the reference generator took
    // goes back here, as a child record's would.
    KtKVAChild dropped{word & KI_KVA_TAG_MASK, object, 0, KI_KVA_CHILD_REFERENCE | KI_KVA_CHILD_SHARED};
    kv_la_child_destruct(&dropped);
  }
  return status;
}

KtStatus KcObjectReader::AddIdxToPointerMap(void *, KtNat32 index, KtNat32 map, KcDataSource *source) noexcept {
  KcTagStackElement *top = m_stack ? m_stack->Top() : nullptr;
  if (!top) return KI_STATUS_BAD_ARGUMENT;
  if (m_ignored) return 0;
  top->AddResultToPointerMap(index, map, source);
  return 0;
}
