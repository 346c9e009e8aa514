/*
** Binary archive reader: reads the prologue once per data source, then
** turns element records into events for an element handler.
**
** References: an index met for the first time comes with the object's full
** element; an index met again becomes AddChild with the object read before,
** and only under the tag that object was read with (tags share maps, so an
** index of another kind is a damaged archive, never a cast).
** While a handler skips children, full elements of indices not yet seen are
** only noted by address, and a later reference reads them out of order
** through the nested reader the object reader installs.
**
** The stream is distrusted: tag ids must have interpreters, lengths must fit
** what is there, and data that ends inside an open element is a failure.
**
** Runs of references: an element whose interpreter reads its references
** whole (SetReferenceRead) and whose children, in the page at hand, are
** nothing but reference records of that tag to objects already read,
** followed by its end marker, is ended by the object reader in one step
** with those objects. The run is checked before anything is done; anything
** else (another record, a page boundary, a damaged byte) leaves the
** records to the loop, so damaged archives take the same path as before.
*/
#include <cassert>
#include <cstdio>
#include <cstring>

#include "archive/kva/binary/binary_archive.h"
#include "archive/kva/kva_private.h"
#include "archive/kva/binary/pager.h"
#include "ki/diagnostics.h"
#include "ki/ids.h"
#include "ki/kva_object_io.h"
#include "ki/status.h"
#include "system/kit/endian.h"
#include "system/kit/cells.h"

namespace {

constexpr KtNat32 kEndMarker = 0xFFFFFFFFu;
constexpr KtNat32 kNoSkip = 0xFFFFFFFFu;
constexpr KtNat32 kNullIndex = 1;
constexpr KtNat32 kMaxDefinitionBlock = 64u << 20;
constexpr KtNat32 kPrimEntities = KI_ID(KI_MODULE_SESMAN, 0x72);  // the session manager's "PrimEntities"

KtStatus get_number(KcReadBuffer *buffer, KtNat32 *n, bool short_form) {
  unsigned char bytes[4];
  const KtStatus status = kv_la_get_exact(buffer, bytes, short_form ? 1 : 4);
  if (status) return status;
  *n = short_form ? bytes[0] : kv_ss_get_be32(bytes);
  return 0;
}

KtStatus skip_text(KcReadBuffer *buffer) { return buffer->SkipData(KI_TYPE_STRING); }

thread_local bool t_reference_reads = true;  // KcBinReader::SetReferenceReads

void report_prim_entities_argument() {
  KiDiagnosticBegin(KI_SEVERITY_INFO, KV_LA_MSG_PRIM_ENTITIES_ARGUMENT, KI_MODULE_KVAIO);
  KiDiagnosticEnd();
}

}  // namespace

KcBinReader::KcBinReader(KcElementHandler *handler, KcDataSource *source) noexcept
    : KcReader(handler, source), m_pager(source ? source->GetPager() : nullptr) {}

KcBinReader::~KcBinReader() = default;

bool KcBinReader::SetReferenceReads(bool on) noexcept {
  const bool was = t_reference_reads;
  t_reference_reads = on;
  return was;
}

KtStatus KcBinReader::InitRead(const KcDataSourceAddress *address) noexcept {
  if (!m_source || !m_pager) return KI_STATUS_FAIL;
  if (!m_source->IsOpenRead() && KI_FAILED(m_source->OpenRead())) return KI_STATUS_FAIL;
  KtStatus status = 0;
  if (!m_source->IsHeaderRead()) {
    status = ReadPrologue();
    if (KI_FAILED(status)) return status;
  }
  if (address) status |= m_source->SetCurrentAddress(address);
  return status;
}

KtStatus KcBinReader::ReadPrologue() noexcept {
  m_pager->Reset();
  if (m_source->Recognize() != 1) return KI_STATUS_FAIL;
  // Warnings (a page below 128 bytes) do not stop the read; failures do.
  KtStatus status = m_pager->ReadHeader();
  if (KI_FAILED(status)) return status;

  unsigned char head[4];
  if (m_source->ReadRaw(head, 4)) return status | kv_la_report_damaged("definition block truncated");
  const KtNat32 length = kv_ss_get_be32(head);
  if (length < 12 || length > kMaxDefinitionBlock) return status | kv_la_report_damaged("definition block length");
  unsigned char *bytes = static_cast<unsigned char *>(KiAllocate(length));
  if (!bytes) return status | KI_STATUS_NO_MEMORY;
  if (m_source->ReadRaw(bytes, length)) {
    KiDeallocate(bytes);
    return status | kv_la_report_damaged("definition block truncated");
  }
  KcGrowBuffer block(512, 64);
  block.AttachBuffer(bytes, length);

  KtData cell = kv_cell(KI_TYPE_BITFIELD);
  KtNat32 first_page = 0;
  if (block.ReadData(&cell, 0) || get_number(&block, &first_page, false))
    return status | kv_la_report_damaged("definition block truncated");
  const KtNat32 flags = cell.value.n32;
  m_source->SetFlags(flags);
  const KtStatus table = ReadTagDefinitions(&block, flags);
  if (KI_FAILED(table)) return status | table;
  status |= table;

  const uint64_t base = uint64_t(length) + 9 + m_pager->GetHeaderSize();
  if (base > 0xFFFFFFFFu) return status | kv_la_report_damaged("definition block length");
  status |= m_pager->SetBaseOffset(static_cast<KtNat32>(base), 0);
  if (m_pager->GotoPage(first_page)) return status | kv_la_report_damaged("first page unreadable");
  m_source->SetHeaderRead(1);
  return status;
}

namespace {

// One pass over the entries until the tag id 0xFFFFFFFF. With a manager,
// tags and attributes the program does not know become unknown
// interpreters and declarations, so that their values can be read and
// kept; without one, the entries are only checked.
KtStatus walk_tag_definitions(KcGrowBuffer *buffer, KtNat32 flags, KcTagManager *manager) noexcept {
  const bool short_ids = flags & KV_LA_FLAG_SHORT_IDS;
  const bool short_types = flags & KV_LA_FLAG_SHORT_TYPES;
  const bool names = flags & KV_LA_FLAG_NAMES;
  const KtNat32 end = short_ids ? 0xFFu : kEndMarker;
  KtStatus status = 0;
  for (;;) {
    KtNat32 tag = 0, version = 0;
    if (get_number(buffer, &tag, false)) return kv_la_report_damaged("definition table truncated");
    if (tag == kEndMarker) return status;
    if (tag > KI_KVA_TAG_MASK) return kv_la_report_damaged("definition table tag id");
    if (get_number(buffer, &version, false) || (names && skip_text(buffer)))
      return kv_la_report_damaged("definition table truncated");
    KcTagIntBase *interpreter = manager ? manager->GetInterpreter(tag) : nullptr;
    if (manager && !interpreter) {
      char name[32];
      std::snprintf(name, sizeof name, "Unknown-%d", static_cast<int>(tag));
      KcTagIntUnknown *unknown = new (std::nothrow) KcTagIntUnknown(tag, name, version);
      if (!unknown || !unknown->IsValid() || manager->AddInterpreter(unknown) != 0) {
        delete unknown;
        return KI_STATUS_NO_MEMORY;
      }
      interpreter = unknown;
    }
    for (;;) {
      KtNat32 id = 0, type = 0;
      if (get_number(buffer, &id, short_ids)) return kv_la_report_damaged("definition table truncated");
      if (id == end) break;
      if (id > KI_KVA_ATTRIBUTE_MAX) return kv_la_report_damaged("definition table attribute id");
      if ((names && id != 0 && skip_text(buffer)) || get_number(buffer, &type, short_types))
        return kv_la_report_damaged("definition table truncated");
      if (!interpreter || interpreter->GetAttribute(id)) continue;  // the program's own declaration stands
      if (tag == kPrimEntities && id == 4) {
        report_prim_entities_argument();
        continue;
      }
      char name[32];
      std::snprintf(name, sizeof name, "UnknownArg-%d", static_cast<int>(id));
      const KtStatus declared = interpreter->DeclareAttribute(id, name, type, 1);
      if (KI_FAILED(declared)) return declared;
    }
  }
}

}  // namespace

// The tags and attributes a table adds are the process's from then on, so
// a damaged table adds nothing: the whole table is checked first, then
// read again to add what it declares.
KtStatus KcBinReader::ReadTagDefinitions(KcGrowBuffer *buffer, KtNat32 flags) noexcept {
  KcTagManager *manager = KcTagManager::Instance();
  if (!manager) return KI_STATUS_NO_MEMORY;
  const size_t start = buffer->Tell();
  const KtStatus checked = walk_tag_definitions(buffer, flags, nullptr);
  if (KI_FAILED(checked)) return checked;
  if (buffer->ResetRead(start) != 0) return KI_STATUS_FAIL;
  return walk_tag_definitions(buffer, flags, manager);
}

KtStatus KcBinReader::ReadWord(KtNat32 *word) noexcept { return get_number(m_pager, word, false); }

// The full element of index lies elsewhere (noted while skipping): read it
// now with a nested reader, then come back to where this record ended.
KtStatus KcBinReader::ReadOutOfOrder(KtNat32 index, KtNat32 map, KtNat32 word, KvSystemAttributes &system) noexcept {
  const KcDataSourceAddress *noted = m_source->GetAddressFromIndex(index);
  if (!noted || noted->kind != KcDataSourceAddressBin::kKind) return KI_STATUS_FAIL;
  const KcDataSourceAddressBin target = *static_cast<const KcDataSourceAddressBin *>(noted);
  if (!m_nested) return KI_STATUS_WARNING;  // no object reader to build it: the reference stays unresolved
  const KtNat32 page = m_pager->GetCurrentPage();
  const size_t position = m_pager->GetReadPos();
  m_source->RemoveAddress(index);
  _KtKVAObject object{KI_KVA_TAG_NONE, nullptr};
  KtStatus status = m_nested(m_source, &target, m_nested_context, &object);
  if (object.object && object.tag != (word & KI_KVA_TAG_MASK)) {
    kv_la_destroy_kva_object(&object);  // never handed to a parent expecting another kind
    return status | kv_la_report_damaged("reference to an object of another kind");
  }
  if (object.object) {
    m_source->NextIndex();
    status |= m_source->MapEnterObject(map, index, object.object, object.tag);
    status |= m_handler->AddChild(object.object, word, system) & ~KI_KVA_NOT_HANDLED;
  }
  if (m_pager->GotoPage(page) || kv_la_get_exact(m_pager, nullptr, position)) return status | KI_STATUS_FAIL;
  return status & ~KI_STATUS_WARNING;
}

// Redirect mode: the target writer passed the object on under its own
// index (WriteReference with the source index as the object), so it writes
// the reference with that index. A writer that never received the object
// would be left expecting a full element, which this record does not have.
KtStatus KcBinReader::RedirectReference(KtNat32 word, KtNat32 index) noexcept {
  KcWriter *writer = static_cast<KcWriter *>(m_handler);
  const KtStatus status = writer->WriteReference(word, reinterpret_cast<void *>(uintptr_t(index)));
  if (status == 0 || KI_FAILED(status)) return status;
  return kv_la_report_damaged("reference to an object the writer never received");
}

// The records' effects as the loop has them for a reference to an object
// known under the same tag whose own element this is not: the reference
// generator's object, the highest index, the handler's system attributes
// and the element address after each record. A record with a group byte
// or a value word stays with the loop, whose child records keep them.
bool KcBinReader::ReadReferences(KcTagIntBase *interpreter, KtNat32 word, KtStatus *status) noexcept {
  constexpr size_t kRecord = 9;  // tag word, group, reference index
  constexpr KtNat32 kLongestRun = 64;  // the objects' room here; a longer run stays with the loop
  auto *reader = static_cast<KcObjectReader *>(m_handler);
  if (!reader->TakesReferences(word)) return false;
  KcTagManager *manager = KcTagManager::Instance();
  const KtNat32 tag = interpreter->GetReferenceTag();
  KcTagIntBase *child = manager ? manager->GetInterpreter(tag) : nullptr;
  if (!child || kv_la_reference_holds_use(child)) return false;
  const KtNat32 map = child->GetMapNumber();
  const KtNat32 page = m_pager->GetCurrentPage();
  const size_t start = m_pager->GetReadPos();
  const unsigned char *bytes = nullptr;
  const size_t have = m_pager->View(&bytes);
  void *objects[kLongestRun];
  const KtNat32 most = interpreter->GetReferenceMost() < kLongestRun ? interpreter->GetReferenceMost() : kLongestRun;
  KtNat32 count = 0, highest = 0;
  size_t at = 0;
  for (;; at += kRecord) {
    if (have - at < 4) return false;
    const KtNat32 record = kv_ss_get_be32(bytes + at);
    if (record == kEndMarker) break;
    if (count == most || have - at < kRecord || (record & KI_KVA_TAG_MASK) != tag ||
        (record & (KI_KVA_TAG_AS_REFERENCE | KI_KVA_TAG_VALUE_WORD)) != KI_KVA_TAG_AS_REFERENCE || bytes[at + 4] != 0)
      return false;
    const KtNat32 index = kv_ss_get_be32(bytes + at + 5);
    void *known = nullptr;
    KtNat32 kind = KI_KVA_TAG_NONE;
    if (index == 0 || index == kEndMarker || index == kNullIndex || m_source->MapFindObject(map, index, &known, &kind) ||
        kind != tag || !known)
      return false;
    // The object's own element met again is passed over by the loop.
    const KcDataSourceAddress *read = m_source->GetReadAddressFromIndex(index);
    if (read && read->kind == KcDataSourceAddressBin::kKind) {
      const auto *own = static_cast<const KcDataSourceAddressBin *>(read);
      if (own->page == page && own->position == start + at) return false;
    }
    objects[count++] = known;
    if (index > highest) highest = index;
  }
  if (count == 0) return false;
  for (KtNat32 i = 0; i < count; ++i) {
    _KtKVAObject record{tag, objects[i]};
    objects[i] = child->RefGenerator(&record);
  }
  if (highest > m_source->GetHighestIndex()) m_source->SetHighestIndex(highest);
  KvSystemAttributes system{0, 0, 0, tag};  // the last record's
  *status |= m_handler->SAX2SystemAttributes(system);
  m_pager->Advance(at);
  m_source->StartElement();
  *status |= reader->EndWithReferences(objects, count);
  return true;
}

KtStatus KcBinReader::Read(const KcDataSourceAddress *address, KtInt32 mode) noexcept {
  if (!m_source || !m_pager || !m_handler) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  if (address) {
    status = m_source->SetCurrentAddress(address);
    if (KI_FAILED(status)) return status;
  }
  if (m_pager->EndOfBuffer()) return 0;
  KcTagManager *manager = KcTagManager::Instance();
  if (!manager) return KI_STATUS_NO_MEMORY;
  const KtNat32 flags = m_source->GetFlags();
  const KtNat32 base_depth = mode == 0 ? 1 : 0;
  KtNat32 depth = base_depth;
  KtNat32 skip_depth = kNoSkip;
  bool skip_of_read_element = false;
  bool finished = false;
  bool truncated = false;  // a record ended before its fields
  KcTagAttributes skipper;  // skipAttr keeps nothing in it
  // Runs of references read whole only by an object reader, whose
  // EndWithReferences has the effects of the records' events.
  const bool reference_reads = t_reference_reads && !m_redirect && kv_la_is_exactly<KcObjectReader>(m_handler);
  bool ended_whole = false;  // the next end marker ends nothing more

  m_source->StartElement();
  KtNat32 word = 0;
  KtStatus got = ReadWord(&word);
  while (got == 0 && !finished && status == 0) {
    KcTagIntBase *interpreter = manager->GetInterpreter(word);
    if (!interpreter) return status | kv_la_report_damaged("element of an undefined tag");
    // Header fields in the writer's order: group, reference index, value word.
    unsigned char group = 0;
    KtNat32 value = 0, index = 0;
    if (kv_la_get_exact(m_pager, &group, 1) ||
        ((word & KI_KVA_TAG_AS_REFERENCE) && get_number(m_pager, &index, false)) ||
        ((word & KI_KVA_TAG_VALUE_WORD) && kv_la_get_exact(m_pager, &value, 4))) {
      truncated = true;
      break;
    }
    KvSystemAttributes system{group, value, 0, word & KI_KVA_TAG_MASK};
    status |= m_handler->SAX2SystemAttributes(system);

    bool body = true;
    if (word & KI_KVA_TAG_AS_REFERENCE) {
      const KtNat32 map = interpreter->GetMapNumber();
      if (index == 0 || index == kEndMarker) {
        return status | kv_la_report_damaged("reference index");
      } else if (index == kNullIndex) {
        body = false;
      } else if (skip_depth == kNoSkip) {
        void *known = nullptr;
        KtNat32 kind = KI_KVA_TAG_NONE;
        if (m_source->MapFindObject(map, index, &known, &kind) == 0) {
          if (m_redirect) {
            status |= RedirectReference(word, index);
          } else if (kind != (word & KI_KVA_TAG_MASK)) {
            // Tags share maps: an index another kind of element entered.
            return status | kv_la_report_damaged("reference to an object of another kind");
          } else {
            _KtKVAObject record{word & KI_KVA_TAG_MASK, known};
            status |= m_handler->AddChild(interpreter->RefGenerator(&record), word, system) & ~KI_KVA_NOT_HANDLED;
          }
          const KcDataSourceAddress *read = m_source->GetReadAddressFromIndex(index);
          body = read && m_source->CurrentAddressEqual(read);
          if (body) {
            SetState(kSkipChildren);
            skip_depth = depth;  // the object's own element met again: pass over it
            skip_of_read_element = true;
          }
        } else {
          const KcDataSourceAddress *noted = m_source->GetAddressFromIndex(index);
          const KcDataSourceAddress *read = m_source->GetReadAddressFromIndex(index);
          if (noted && !m_source->CurrentAddressEqual(noted)) {
            status |= ReadOutOfOrder(index, map, word, system);
            body = false;
          } else if (noted || (read && m_source->CurrentAddressEqual(read)) || index > m_source->GetHighestIndex()) {
            status |= m_handler->AddIdxToPointerMap(nullptr, index, map, m_source) & ~KI_KVA_NOT_HANDLED;
            if (noted) m_source->RemoveAddress(index);
          } else {
            // Seen before yet neither known nor noted: a reference to an
            // object whose element is still open. Only its header is here.
            body = false;
          }
        }
      } else if (index > m_source->GetHighestIndex()) {
        status |= m_source->AddAddress(index);
      } else {
        // A record of an index seen before has a body only at the address
        // noted for the object's own element; otherwise it is a reference.
        const KcDataSourceAddress *noted = m_source->GetAddressFromIndex(index);
        if (!noted) noted = m_source->GetReadAddressFromIndex(index);
        body = noted && m_source->CurrentAddressEqual(noted);
      }
      if (index > m_source->GetHighestIndex()) m_source->SetHighestIndex(index);
    }

    if (body) {
      ++depth;
      if (depth < skip_depth) {
        KcTagAttributes *list = new (std::nothrow) KcTagAttributes;
        if (!list || !list->IsValid()) {
          delete list;
          return status | KI_STATUS_NO_MEMORY;
        }
        const KtStatus read = list->readAttr(interpreter, m_pager, flags);
        if (KI_FAILED(read)) {
          delete list;
          return status | read | kv_la_report_damaged("attribute list");
        }
        m_source->StartElement();
        if (m_redirect) {
          // A writer takes events only: the list stays the reader's.
          KcWriter *writer = static_cast<KcWriter *>(m_handler);
          if (!(index >= 2 && writer->WriteReference(word, reinterpret_cast<void *>(uintptr_t(index))) == 0))
            status |= writer->SAX2StartElement(word, list);
          delete list;
        } else {
          status |= m_handler->SAX2StartElement(word, list);  // the handler owns the list now
        }
        if (m_state & kStop) return status;
        if (m_state & kSkipChildren) skip_depth = depth;
        if (reference_reads && skip_depth == kNoSkip && status == 0 && interpreter->GetReferenceRead())
          ended_whole = ReadReferences(interpreter, word, &status);
      } else {
        const KtStatus skipped = skipper.skipAttr(interpreter, m_pager, flags);
        if (KI_FAILED(skipped)) return status | skipped | kv_la_report_damaged("attribute list");
        m_source->StartElement();
      }
    } else {
      m_source->StartElement();
    }

    got = ReadWord(&word);
    while (got == 0 && word == kEndMarker && depth > 0) {
      const bool whole = ended_whole;
      ended_whole = false;
      --depth;
      m_source->StartElement();
      if (depth < skip_depth) {
        ClearState(kSkipChildren);
        skip_depth = kNoSkip;
        if (!whole) status |= m_handler->SAX2EndElement(kEndMarker);
      } else if (skip_of_read_element && depth == skip_depth) {
        ClearState(kSkipChildren);  // else the next sibling read in full would lose its children
        skip_depth = kNoSkip;
        skip_of_read_element = false;
      }
      if (m_state & kStop) return status;
      if (depth == 0) {
        finished = true;
        break;
      }
      got = ReadWord(&word);
    }
  }
  // Data that ends inside an element is a damaged archive, not its end.
  if (!finished && !KI_FAILED(status) && (truncated || (got != 0 && (depth > base_depth || !m_pager->EndOfBuffer()))))
    status |= kv_la_report_damaged("element stream truncated");
  return status;
}
