/*
** Serializable classes: the object-oriented way of describing an element
** kind. A class derived from KcKVASerializable declares its tag and
** attributes in Init, and its virtual operations read, write and destroy
** the objects; the tag's interpreter (KcTagIntUser2) forwards to it.
**
** A serializable keeps the state of the call under way (element, attribute
** list, writer, child cursor) in members. The interpreter saves and
** restores that state around every forwarded call, so an element may hold
** children of its own kind (a tree written recursively). The object must
** outlive every read and write of its tag; when it goes first, its
** interpreter stays registered with the defaults of the base interpreter.
*/
#include <cassert>

#include "archive/kva/kva_private.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "system/kit/cells.h"

namespace {

// Tags of module 255 are declared no older than this version.
constexpr KtNat32 kModuleMinimumVersion = 255;
constexpr KtVersion kMinimumVersion = 0x7060300u;

}  // namespace

KcKVASerializable::KcKVASerializable() noexcept
    : m_start_written(0),
      m_initialised(0),
      m_tag(KI_KVA_TAG_NONE),
      m_element(nullptr),
      m_attributes(nullptr),
      m_writer(nullptr),
      m_interpreter(nullptr),
      m_child_list(nullptr),
      m_child_cursor(nullptr),
      m_child_first(nullptr) {}

KcKVASerializable::~KcKVASerializable() {
  // The interpreter may be gone with an earlier manager: unlink only the
  // one that is registered now and still points here.
  KcTagManager *manager = KcTagManager::Current();
  if (!m_interpreter || !manager || manager->GetInterpreter(m_tag) != m_interpreter) return;
  KcTagIntUser2 *known = dynamic_cast<KcTagIntUser2 *>(m_interpreter);
  if (known && known->GetSerializable() == this) known->SetSerializable(nullptr);
}

KtStatus KcKVASerializable::Destroy(void *object) noexcept {
  if (object) KiDeallocate(object);
  return 0;
}

KtStatus KcKVASerializable::Init(KtNat32 word, const char *name, KtVersion version, KtNat32 unknown) noexcept {
  // A module may declare again after the engine restarted: start afresh.
  m_tag = word;
  m_initialised = 0;
  m_interpreter = nullptr;
  const KtNat32 id = word & KI_KVA_TAG_MASK;
  if ((id >> 16) == kModuleMinimumVersion && version < kMinimumVersion) version = kMinimumVersion;

  KcTagManager *manager = KcTagManager::Instance();
  KcTagIntBase *interpreter = nullptr;
  if (manager)
    interpreter = unknown ? static_cast<KcTagIntBase *>(new (std::nothrow) KcTagIntUnknown(id, name, version))
                          : new (std::nothrow) KcTagIntUser2(id, name, version, nullptr);
  if (!interpreter || !interpreter->IsValid() || !interpreter->NameKept(name)) {
    delete interpreter;
    m_initialised = 1;
    return KI_STATUS_NO_MEMORY;
  }

  m_interpreter = interpreter;
  KtStatus status = InitAttributes();
  if (!unknown) static_cast<KcTagIntUser2 *>(interpreter)->SetSerializable(this);
  if (status == 0) status = manager->AddInterpreter(interpreter);
  if (status) {
    delete interpreter;  // refused or declared already: the first declaration stays
    m_interpreter = nullptr;
  } else if (word & KI_KVA_TAG_OWN_MAP) {
    interpreter->SetMapNumber(kv_la_next_map_number());
  }
  m_initialised = 1;
  return status;
}

KtStatus KcKVASerializable::AttributeDeclare(KtNat32 id, const char *name, KtNat32 type, KtNat32,
                                             const KtData *) noexcept {
  if (m_initialised || !m_interpreter) return KI_STATUS_BAD_ARGUMENT;
  return m_interpreter->DeclareAttribute(id, name, type, m_interpreter->IsUnknown());
}

KtStatus KcKVASerializable::AttributeAdd(KtNat32 id, const KtData *value, KtNat32 not_owned) noexcept {
  if (!m_attributes) return KI_STATUS_BAD_ARGUMENT;
  return m_attributes->AddAttribute(id, value, not_owned);
}

KtStatus KcKVASerializable::AttributeAdd(KtNat32 id, KtNat32 value, KtNat32 not_owned) noexcept {
  KtData cell = kv_cell_nat32(value);
  return AttributeAdd(id, &cell, not_owned);
}

KtStatus KcKVASerializable::AttributeAdd(KtNat32 id, KtFloat value, KtNat32 not_owned) noexcept {
  KtData cell = kv_cell_float(value);
  return AttributeAdd(id, &cell, not_owned);
}

KtData *KcKVASerializable::AttributeGet(KtNat32 id, KtNat32 take) noexcept {
  return m_attributes ? m_attributes->GetValue(id, take) : nullptr;
}

KtStatus KcKVASerializable::WriteStartElement() noexcept {
  if (!m_writer || m_start_written) return 0;
  m_start_written = 1;
  // The id only: flag bits in an element header mean something else.
  return m_writer->SAX2StartElement(m_tag & KI_KVA_TAG_MASK, m_attributes);
}

KtStatus KcKVASerializable::WriteChildElement(KtNat32 word, void *object, KtNat32 group, KtNat32 value) noexcept {
  KcTagIntBase *interpreter = KcTagManager::Find(word);
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = WriteStartElement();  // this element starts before its child
  return status | interpreter->Write(word, m_writer, object, group, value);
}

KtBoolean KcKVASerializable::IsTxt() const noexcept {
  const KcDataSource *source = m_writer ? m_writer->GetDataSource() : nullptr;
  return source ? source->IsTxt() : 0;
}

/* ---- Children of the element being read ----
** The cursor walks the ring from its first node (m_child_first) to its
** handle, the last node (m_child_list); null once past the end. */

KtKVAChild *KcKVASerializable::CurrentChild() const noexcept {
  return m_child_cursor ? static_cast<KtKVAChild *>(m_child_cursor->item) : nullptr;
}

void *KcKVASerializable::FirstChild() noexcept {
  m_child_list = m_element ? m_element->GetChildren() : nullptr;
  m_child_first = m_child_list ? m_child_list->next : nullptr;
  m_child_cursor = m_child_first;
  return CurrentChildGetObject();
}

void *KcKVASerializable::NextChild() noexcept {
  if (!m_child_cursor) return nullptr;
  if (m_child_cursor == m_child_list) {
    m_child_cursor = nullptr;
    return nullptr;
  }
  m_child_cursor = m_child_cursor->next;
  return CurrentChildGetObject();
}

void *KcKVASerializable::CurrentChildGetObject() const noexcept {
  const KtKVAChild *child = CurrentChild();
  return child ? child->object : nullptr;
}

KtNat32 KcKVASerializable::CurrentChildGetTag() const noexcept {
  const KtKVAChild *child = CurrentChild();
  return child ? child->tag : 0;
}

KtNat32 KcKVASerializable::CurrentChildGetGroup() const noexcept {
  const KtKVAChild *child = CurrentChild();
  return child ? child->group & 0xFFu : 0;
}

KtBoolean KcKVASerializable::CurrentChildIsReference() const noexcept {
  const KtKVAChild *child = CurrentChild();
  return child && (child->flags & KI_KVA_CHILD_REFERENCE) ? 1 : 0;
}

void KcKVASerializable::CurrentChildSetUsed() noexcept {
  KtKVAChild *child = CurrentChild();
  if (!child) return;
  child->tag = KI_KVA_TAG_NONE;  // consumed: the object is this object's now
  child->object = nullptr;
}

KtStatus KcKVASerializable::Return(void *object) noexcept {
  return m_element ? m_element->Return(object) : KI_STATUS_BAD_ARGUMENT;
}

KcKVASerializable::CallState KcKVASerializable::SaveState() const noexcept {
  return {m_start_written, m_element, m_attributes, m_writer, m_child_list, m_child_cursor, m_child_first};
}

void KcKVASerializable::RestoreState(const CallState &state) noexcept {
  m_start_written = state.start_written;
  m_element = state.element;
  m_attributes = state.attributes;
  m_writer = state.writer;
  m_child_list = state.child_list;
  m_child_cursor = state.child_cursor;
  m_child_first = state.child_first;
}

/* ---- The forwarding interpreter ---- */

KcTagIntUser2::KcTagIntUser2(KtNat32 tag, const char *name, KtVersion version,
                             KcKVASerializable *serializable) noexcept
    : KcTagIntBase(tag, name, version), m_serializable(serializable) {}

KcTagIntUser2::~KcTagIntUser2() = default;

KtStatus KcTagIntUser2::ReadPush(KcTagStackElement *element) noexcept {
  KcKVASerializable *s = m_serializable;
  if (!s) return 0;
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  const KcKVASerializable::CallState saved = s->SaveState();
  s->RestoreState({0, element, element->GetAttributes(), nullptr, nullptr, nullptr, nullptr});
  void *data = nullptr;
  KtStatus status = s->ReadPush(&data);
  if (data) element->SetUserData(data);
  s->RestoreState(saved);
  return status;
}

KtStatus KcTagIntUser2::ReadPop(KcTagStackElement *element, KtStatus status) noexcept {
  KcKVASerializable *s = m_serializable;
  if (!s) return 0;
  if (!element) return KI_STATUS_BAD_ARGUMENT;
  const KcKVASerializable::CallState saved = s->SaveState();
  s->RestoreState({0, element, element->GetAttributes(), nullptr, nullptr, nullptr, nullptr});
  void *object = nullptr;
  KtStatus result = s->ReadPop(status, element->GetUserData(), &object);
  if (result == 0 && object) {
    result = element->Return(object);
    if (result) s->Destroy(object);  // the parent could not take it
  }
  s->RestoreState(saved);
  return result;
}

KtStatus KcTagIntUser2::Atomise(KcWriter *writer, void *object, KcTagAttributes *attributes) noexcept {
  KcKVASerializable *s = m_serializable;
  if (!s) return KI_STATUS_FAIL;
  const KcKVASerializable::CallState saved = s->SaveState();
  s->RestoreState({0, nullptr, attributes, writer, nullptr, nullptr, nullptr});
  KtStatus status = s->Atomise(object);
  status |= s->WriteStartElement();  // started even when Atomise did not
  s->RestoreState(saved);
  return status;
}

KtStatus KcTagIntUser2::Destroy(_KtKVAObject *record) noexcept {
  if (!m_serializable) return KcTagIntBase::Destroy(record);
  return m_serializable->Destroy(record ? record->object : nullptr);
}

void *KcTagIntUser2::RefGenerator(_KtKVAObject *record) noexcept {
  if (!m_serializable) return KcTagIntBase::RefGenerator(record);
  return m_serializable->RefGenerator(record ? record->object : nullptr);
}

KtStatus KcTagIntUser2::HandleUnknown(_KtKVAObject *record, KtInt32 mode, void **data) noexcept {
  if (!m_serializable) return KI_KVA_NOT_HANDLED;
  return m_serializable->HandleUnknown(record ? record->object : nullptr, mode, data);
}

KtStatus KcTagIntUser2::IndexChild(_KtKVAObject *, _KtKVAObject *, KtInt32) noexcept { return KI_STATUS_WARNING; }
