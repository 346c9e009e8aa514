/*
** The object writer: opens the writer that fits a data source (XML for a
** text source, binary otherwise) and writes objects through their tag
** interpreters, under one root element when the caller asks for it.
**
** The writer is started (its prologue written) by the first write or by the
** root start, and finalised by Close, which for the binary form flushes the
** pages and closes the source for writing. One writer per archive; it does
** not own the data source.
*/
#include <cassert>

#include "archive/kva/binary/binary_archive.h"
#include "archive/kva/kva_private.h"
#include "ki/kva_object_io.h"
#include "ki/kva_xml.h"
#include "ki/status.h"
#include "system/kit/cells.h"

namespace {

// The XML Schema-instance namespace of the W3C XML Schema standard.
constexpr const char *kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

}  // namespace

KcWriter *KcObjectWriter::MakeWriter(KcDataSource *source, KtStatus *status) noexcept {
  assert(status);
  KcWriter *writer = nullptr;
  if (source && source->IsTxt()) writer = new (std::nothrow) KcTxtWriter(source);
  else writer = new (std::nothrow) KcBinWriter(source);
  if (!writer) {
    *status = KI_STATUS_NO_MEMORY;
    return nullptr;
  }
  if (!writer->IsValid()) {
    delete writer;
    *status = KI_STATUS_FAIL;
    return nullptr;
  }
  *status = 0;
  return writer;
}

KcObjectWriter::~KcObjectWriter() { Close(); }

KtStatus KcObjectWriter::Open(KcDataSource *source) noexcept {
  if (m_writer || !source) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = 0;
  m_writer = MakeWriter(source, &status);
  m_started = 0;
  return status;
}

KtStatus KcObjectWriter::Start(KcDataSourceAddress *address) noexcept {
  assert(m_writer);
  if (m_started) return 0;
  KtStatus status = m_writer->InitWrite(address);
  if (!KI_FAILED(status)) m_started = 1;
  return status;
}

KtStatus KcObjectWriter::WriteRootStart() noexcept {
  if (!m_writer) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = Start(nullptr);
  if (KI_FAILED(status)) return status;
  KcDataSource *source = m_writer->GetDataSource();
  if (!source || !source->IsTxt()) return status | m_writer->SAX2StartElement(KI_KVA_TAG_ROOT, nullptr);

  // The XML root names the schema that describes the archive.
  KcTagAttributes list;
  KtData cell = kv_cell_string(kSchemaInstance);
  status |= list.AddAttribute(1, &cell, 1);
  cell.value.str = KvKVAXMLSchemaGetFileName();
  status |= list.AddAttribute(2, &cell, 1);
  return status | m_writer->SAX2StartElement(KI_KVA_TAG_ROOT, &list);
}

KtStatus KcObjectWriter::WriteRootEnd() noexcept {
  if (!m_writer || !m_started) return KI_STATUS_BAD_ARGUMENT;
  return m_writer->SAX2EndElement(KI_KVA_TAG_ROOT);
}

KtStatus KcObjectWriter::Write(void *object, KtNat32 word, KtNat32 flags, KcDataSourceAddress *address) noexcept {
  if (!m_writer) return KI_STATUS_BAD_ARGUMENT;
  KcTagIntBase *interpreter = KcTagManager::Find(word);
  if (!interpreter) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = Start(address);
  if (KI_FAILED(status)) return status;
  m_writer->SetWriteFlags(flags);
  return status | interpreter->Write(word, m_writer, object, 0, 0);
}

KtStatus KcObjectWriter::Close() noexcept {
  if (!m_writer) return KI_STATUS_WARNING;
  KtStatus status = m_started ? m_writer->FinalizeWrite() : 0;
  delete m_writer;
  m_writer = nullptr;
  m_started = 0;
  return status;
}
