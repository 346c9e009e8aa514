/*
** Binary archive writer: turns element events into the prologue and the
** element records of a binary archive in its data source's page stream.
**
** One writer writes one archive, started by InitWrite and finished by
** FinalizeWrite; element starts and ends nest, and the depth is back at 0
** at the end. Objects met again under a tag with references become 9-byte
** reference records; the indices come from the data source's counter.
*/
#include <cassert>
#include <cstring>

#include "archive/kva/binary/binary_archive.h"
#include "archive/kva/binary/pager.h"
#include "archive/kva/kva_private.h"
#include "ki/control.h"
#include "ki/status.h"
#include "system/kit/endian.h"
#include "system/kit/cells.h"

KcReader::~KcReader() = default;

namespace {

constexpr KtNat32 kEndMarker = 0xFFFFFFFFu;
constexpr KtNat32 kHeaderBits = KI_KVA_TAG_AS_REFERENCE;  // set exactly when an index follows

// A control of the archive module, or its default while the module is absent.
KtNat32 control_or(KtNat32 control, KtNat32 fallback) {
  KtData cell = kv_cell(KI_TYPE_NAT32);
  return KiControlGet(control, &cell) == 0 ? cell.value.n32 : fallback;
}

KtStatus put_nat32(KcWriteBuffer *buffer, KtNat32 v) {
  unsigned char bytes[4];
  kv_ss_put_be32(bytes, v);
  return buffer->Put(bytes, 4);
}

KtStatus put_short_or_long(KcWriteBuffer *buffer, KtNat32 v, bool short_form) {
  if (!short_form) return put_nat32(buffer, v);
  const unsigned char byte = static_cast<unsigned char>(v);
  return buffer->Put(&byte, 1);
}

KtStatus put_text(KcWriteBuffer *buffer, const char *text) {
  const KtData cell = kv_cell_string(text ? text : "");
  return buffer->WriteData(&cell);
}

// Tag word (with the reference bit exactly when an index follows), group
// byte and the index.
KtStatus put_header(KcWriteBuffer *buffer, KtNat32 word, KtNat32 group, KtNat32 pending) {
  word &= ~kHeaderBits;
  if (pending) word |= kHeaderBits;
  KtStatus status = put_nat32(buffer, word);
  const unsigned char byte = static_cast<unsigned char>(group);
  status |= buffer->Put(&byte, 1);
  if (pending) status |= put_nat32(buffer, pending);
  return status;
}

}  // namespace

KcBinWriter::KcBinWriter(KcDataSource *source) noexcept
    : KcWriter(source), m_pager(source ? source->GetPager() : nullptr), m_depth(0), m_pending(0) {}

KcBinWriter::~KcBinWriter() = default;

KtStatus KcBinWriter::InitWrite(KcDataSourceAddress *) noexcept {
  if (!m_source || !m_pager) return KI_STATUS_FAIL;
  if (!m_source->IsOpenWrite() && KI_FAILED(m_source->OpenWrite())) return KI_STATUS_FAIL;

  static const char kMagic[5] = {'K', 'i', 'K', 'V', 'A'};
  KtStatus status = m_source->WriteRaw(kMagic, sizeof kMagic);
  if (!KI_FAILED(status))
    status |= m_pager->InitHeader(control_or(KI_CONTROL_KVA_PAGE_OPTIONS, 3), control_or(KI_CONTROL_KVA_PAGE_EXPONENT, 16));
  if (!KI_FAILED(status)) status |= m_pager->WriteHeader();
  if (KI_FAILED(status)) return status;

  const KtNat32 flags = m_source->GetFlags() | control_or(KI_CONTROL_KVA_ARCHIVE_FLAGS, KV_LA_DEFAULT_ARCHIVE_FLAGS);
  m_source->SetFlags(flags);

  KcGrowBuffer block(512, 64);
  const KtData cell = kv_cell_word(KI_TYPE_BITFIELD, flags);
  KtStatus table = block.WriteData(&cell);
  table |= put_nat32(&block, 0);  // first page
  table |= WriteTagDefinitions(&block, flags);
  unsigned char *bytes = nullptr;
  const size_t length = block.GetBuffer(&bytes);
  const uint64_t base = uint64_t(length) + 9 + m_pager->GetHeaderSize();
  if (base > 0xFFFFFFFFu) return status | KI_STATUS_FAIL;  // offsets in the file are 32-bit
  unsigned char head[4];
  kv_ss_put_be32(head, static_cast<KtNat32>(length));
  if (!KI_FAILED(table)) table |= m_source->WriteRaw(head, 4);
  if (!KI_FAILED(table)) table |= m_source->WriteRaw(bytes, length);
  if (!KI_FAILED(table)) table |= m_pager->SetBaseOffset(static_cast<KtNat32>(base), 0);
  m_depth = 0;
  m_pending = 0;
  return status | table;
}

// One entry per interpreter; the compact form lists old interpreters only
// for their attributes marked unknown.
KtStatus KcBinWriter::WriteTagDefinitions(KcGrowBuffer *buffer, KtNat32 flags) noexcept {
  if (!m_manager) return KI_STATUS_FAIL;
  const bool short_ids = flags & KV_LA_FLAG_SHORT_IDS;
  const bool short_types = flags & KV_LA_FLAG_SHORT_TYPES;
  const bool names = flags & KV_LA_FLAG_NAMES;
  KtStatus status = 0;
  for (KcElement *e = m_manager->GetFirst(); e && !KI_FAILED(status); e = m_manager->GetNext()) {
    KcTagIntBase *interpreter = static_cast<KcTagIntBase *>(e);
    const bool compact = (flags & KV_LA_FLAG_COMPACT_TABLE) && interpreter->GetVersion() <= KV_LA_COMPACT_VERSION;
    if (compact && !interpreter->HasUnknownAttributes()) continue;
    status |= put_nat32(buffer, interpreter->GetId());
    status |= put_nat32(buffer, interpreter->GetVersion());
    if (names) status |= put_text(buffer, interpreter->GetName());
    for (KcElement *a = interpreter->GetFirst(); a; a = interpreter->GetNext()) {
      const KcTagArg *declaration = static_cast<KcTagArg *>(a);
      if (compact && !declaration->IsUnknown()) continue;
      if (short_ids && declaration->GetId() == 0xFFu) continue;  // would read as the end marker
      status |= put_short_or_long(buffer, declaration->GetId(), short_ids);
      if (names && declaration->GetId() != 0) status |= put_text(buffer, declaration->GetName());
      status |= put_short_or_long(buffer, declaration->GetType(), short_types);
    }
    status |= put_short_or_long(buffer, short_ids ? 0xFFu : kEndMarker, short_ids);
  }
  return status | put_nat32(buffer, kEndMarker);
}

// Tag word, group byte and, when one is pending, the reference index.
KtStatus KcBinWriter::WriteElementHeader(KtNat32 word) noexcept {
  const KtStatus status = put_header(m_pager, word, m_system.group, m_pending);
  m_pending = 0;
  return status;
}

KtStatus KcBinWriter::SAX2StartElement(KtNat32 word, KcTagAttributes *attributes) noexcept {
  KcTagIntBase *interpreter = m_manager ? m_manager->GetInterpreter(word) : nullptr;
  if (!interpreter || !m_pager) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 flags = m_source->GetFlags();
  KvLaStage record(m_pager);  // an element's record up to its children, one Put into the pages
  KtStatus status = put_header(&record, word, m_system.group, m_pending);
  m_pending = 0;
  if (word & KI_KVA_TAG_VALUE_WORD) {
    status |= record.Put(&m_system.value, 4);  // memory order, as the format keeps it
  } else {
    m_system.value = 0;
  }
  if (attributes) status |= attributes->writeAttr(interpreter, &record, flags);
  status |= put_short_or_long(&record, (flags & KV_LA_FLAG_SHORT_IDS) ? 0xFFu : kEndMarker,
                              flags & KV_LA_FLAG_SHORT_IDS);
  status |= record.Flush();
  ++m_depth;
  status |= KcWriter::SAX2StartElement(word, attributes);
  return status;
}

KtStatus KcBinWriter::SAX2EndElement(KtNat32 word) noexcept {
  if (!m_pager || m_depth == 0) return KI_STATUS_BAD_ARGUMENT;  // an end without a start would corrupt the nesting
  --m_depth;
  KtStatus status = put_nat32(m_pager, kEndMarker);
  return status | KcWriter::SAX2EndElement(word);
}

KtStatus KcBinWriter::WriteReference(KtNat32 word, void *object) noexcept {
  if (!m_pager) return KI_STATUS_BAD_ARGUMENT;
  KcTagIntBase *interpreter = m_manager ? m_manager->GetInterpreter(word) : nullptr;
  KtStatus status = interpreter ? 0 : KI_STATUS_WARNING;
  const KtNat32 map = interpreter ? interpreter->GetMapNumber() : 0;
  uintptr_t index = 0;
  if (m_source->MapFind(map, reinterpret_cast<uintptr_t>(object), &index) == 0) {
    m_pending = static_cast<KtNat32>(index);
    return status | WriteElementHeader(word);
  }
  const KtNat32 next = m_source->NextIndex();
  const KtStatus entered = m_source->MapInsert(map, reinterpret_cast<uintptr_t>(object), next);
  if (KI_FAILED(entered)) return status | entered;
  m_pending = next;
  return status | KI_STATUS_WARNING;
}

KtStatus KcBinWriter::RemovePointer(KtNat32 tag, void *object) noexcept {
  if (!m_source) return KI_STATUS_BAD_ARGUMENT;
  KcTagIntBase *interpreter = m_manager ? m_manager->GetInterpreter(tag) : nullptr;
  const KtStatus removed = m_source->MapRemove(interpreter ? interpreter->GetMapNumber() : 0,
                                               reinterpret_cast<uintptr_t>(object));
  return (interpreter ? 0 : KI_STATUS_WARNING) | (removed == KI_STATUS_BAD_ARGUMENT ? removed : 0);
}

KtStatus KcBinWriter::AddChild(void *, KtNat32 word, KvSystemAttributes &attributes) noexcept {
  if (!m_pager) return KI_STATUS_BAD_ARGUMENT;
  m_pending = attributes.reference_index;
  m_system = attributes;
  return WriteElementHeader(word);
}

KtStatus KcBinWriter::AddIdxToPointerMap(void *, KtNat32 index, KtNat32 map, KcDataSource *source) noexcept {
  if (index == kEndMarker) return 0;
  if (!source) source = m_source;
  if (!source) return KI_STATUS_BAD_ARGUMENT;
  source->NextIndex();
  source->MapInsert(map, index, index);
  return 0;
}

KtStatus KcBinWriter::FinalizeWrite() noexcept {
  if (!m_pager) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = m_pager->FlushAll();
  return status | m_source->CloseWrite();
}
