/*
** Whole archives as sequences of objects: KcKVADataSource reads an archive
** once, whole, with the object reader and hands its top-level objects out
** one by one; writing puts each object under one root element, which the
** destructor ends before it finalises the archive.
**
** The memory and file variants differ only in the data source they make.
** A source whose data source could not be made fails every read and write
** with KI_STATUS_NO_MEMORY. One thread at a time.
*/
#include <cassert>

#include "archive/kva/kva_private.h"
#include "ki/kva_object_io.h"
#include "ki/status.h"

namespace {

// A new source, or null when it could not be made whole.
KcDataSource *checked(KcDataSource *source) {
  if (source && source->ConstructStatus() != 0) {
    delete source;
    return nullptr;
  }
  return source;
}

}  // namespace

KcKVADataSource::KcKVADataSource(KcDataSource *source) noexcept
    : m_source(checked(source)), m_writer(nullptr), m_root(nullptr) {}

KcKVADataSource::~KcKVADataSource() {
  delete m_root;  // destroys the objects not taken
  FinishWrite();
  if (m_source) m_source->Release();
}

KtStatus KcKVADataSource::FinishWrite() noexcept {
  if (!m_writer) return 0;
  KtStatus status = m_writer->WriteRootEnd();
  status |= m_writer->Close();
  delete m_writer;
  m_writer = nullptr;
  return status;
}

// Open, read from the start, close. Nothing is kept on failure, so that the
// next Read tries again.
KtStatus KcKVADataSource::ReadAll() noexcept {
  assert(!m_root);
  if (!m_source) return KI_STATUS_NO_MEMORY;
  KcObjectReader reader;
  KtStatus status = reader.Open(m_source);
  if (status) return status;
  status = reader.Read(nullptr, 1);
  status |= reader.Close();
  _KtKVAObject result = reader.TakeResult();
  if (KI_FAILED(status)) {
    KiKVAObjectDestroy(&result);
    return status;
  }
  if (result.tag == KI_KVA_TAG_ROOT) {
    m_root = static_cast<KcRootElement *>(result.object);
    if (m_root) return status;
  }
  _gref *list = nullptr;
  if (result.tag != KI_KVA_TAG_NONE && result.tag != KI_KVA_TAG_ROOT) {
    KtKVAChild *child = kv_la_child_create(result.tag, result.object, 0, 0);
    list = child ? KiGenericReferenceCreate(child) : nullptr;
    if (!list) {
      KiDeallocate(child);
      KiKVAObjectDestroy(&result);
      return KI_STATUS_NO_MEMORY;
    }
  }
  m_root = new (std::nothrow) KcRootElement(list);
  if (!m_root) {
    kv_la_child_list_destroy(list);
    return KI_STATUS_NO_MEMORY;
  }
  return status;
}

KtStatus KcKVADataSource::Read(KcKVAObject **object) noexcept {
  if (!object) return KI_STATUS_BAD_ARGUMENT;
  *object = nullptr;
  if (!m_root) {
    const KtStatus status = ReadAll();
    if (!m_root) return status;
  }
  KtKVAChild *record = m_root->ExtractNextChild();
  if (!record) return 0;
  *object = new (std::nothrow) KcKVAObject(record->tag, record->object);
  KtStatus status = 0;
  if (!*object) {
    _KtKVAObject lost{record->tag, record->object};
    kv_la_destroy_kva_object(&lost);
    status = KI_STATUS_NO_MEMORY;
  }
  KiDeallocate(record);
  return status;
}

KtStatus KcKVADataSource::Write(KcKVAObject &object, KtNat32 flags) noexcept {
  if (!m_source) return KI_STATUS_NO_MEMORY;
  KtStatus status = 0;
  if (!m_writer) {
    m_writer = new (std::nothrow) KcObjectWriter;
    if (!m_writer) return KI_STATUS_NO_MEMORY;
    status = m_writer->Open(m_source);
    if (status == 0) status = m_writer->WriteRootStart();
    if (KI_FAILED(status)) {
      delete m_writer;  // the next Write tries again
      m_writer = nullptr;
      return status;
    }
  }
  return status | m_writer->Write(object.GetObject(), object.GetTag(), flags, nullptr);
}

KcKVADataSourceMemory::KcKVADataSourceMemory(KtBoolean text) noexcept
    : KcKVADataSource(new (std::nothrow) KcDataSourceMemory(text)) {}

KtStatus KcKVADataSourceMemory::SetBuffer(void *bytes, KtNat32 length) noexcept {
  return KvKVADataSourceMemorySetBuffer(m_source, bytes, length);
}

KtNat32 KcKVADataSourceMemory::GetBuffer(void **bytes) noexcept {
  FinishWrite();
  return KvKVADataSourceMemoryGetBuffer(m_source, bytes);
}

KcKVADataSourceFile::KcKVADataSourceFile(FILE *stream, KtBoolean text) noexcept
    : KcKVADataSource(stream ? new (std::nothrow) KcDataSourceFile(stream, text) : nullptr) {}

KcKVADataSourceFile::KcKVADataSourceFile(const char *path, KtBoolean text) noexcept
    : KcKVADataSource(path ? new (std::nothrow) KcDataSourceFile(path, text) : nullptr) {}
