/*
** The tagged archive as a back end of the object I/O interface. The object
** I/O manager opens a stream handle (an open file, a file name, or a handle
** of its byte call-backs; a text read without a read call-back is the only
** open that takes its handle for a file name); this back end keeps one
** stream record per handle in module 150's stream map, writes each object
** record (_lob_struct) as one element under the archive's root, and on
** reading takes the whole archive in at the first query, then hands the
** root's children out one by one, converted back to object records.
**
** Legacy object types map to archive tags through the module's tag map,
** filled at start-up (before render threads copy the context). A stream is
** open for reading or for writing, never both; one thread at a time.
*/
#include <cassert>
#include <cstring>

#include "archive/kva/kva_private.h"
#include "archive/kva/binary/pager.h"
#include "ki/control.h"
#include "ki/data.h"
#include "ki/file.h"
#include "ki/iomgr_ids.h"
#include "ki/kva_object_io.h"
#include "ki/memory.h"
#include "ki/status.h"
#include "system/kit/hash_forget.h"

namespace {

// The object I/O manager's open argument: a heap block naming a user source.
constexpr KtNat32 kTagMapStep = 10;

// One stream of the object interface. Exactly one of writer and reader
// exists once the stream is in use: reader from open for reading, writer
// from the first write.
struct StreamRecord {
  KcDataSource *source;   // one reference
  KcObjectWriter *writer;
  KcObjectReader *reader;
  KcRootElement *result;  // the archive read, its children not yet handed out
  KtBoolean read_done;
  KtNat32 extracted;      // children of result handed out so far
};

StreamRecord *find_record(void *stream) {
  KvKVAModuleContext *context = kv_la_module_context();
  if (!stream || !context || !context->stream_map) return nullptr;
  // A closed stream's entry holds null until no stream is open.
  return static_cast<StreamRecord *>(KiHashTableExtractRecord(context->stream_map, reinterpret_cast<uintptr_t>(stream)));
}

KtStatus destroy_record(StreamRecord *record) {
  if (!record) return 0;
  KtStatus status = 0;
  if (record->writer) status |= record->writer->WriteRootEnd();
  delete record->reader;
  if (record->writer) status |= record->writer->Close();
  delete record->writer;
  delete record->result;
  if (record->source) {
    record->source->CloseRead();
    record->source->CloseWrite();
    record->source->Release();
  }
  KiDeallocate(record);
  return status;
}

// Takes the open argument block of the manager and clears the control.
char *take_open_argument() {
  KtData cell{};
  char *block = nullptr;
  if (KiControlGet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell) == 0) block = static_cast<char *>(cell.value.ptr);
  KtData none{};
  none.type = cell.type;
  KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &none);
  return block;
}

KcDataSource *user_source(void *stream, char **name, KtBoolean text, const KvKVAModuleContext *context) {
  KcDataSourceUser *source = new (std::nothrow) KcDataSourceUser(stream, *name, text);
  if (!source) return nullptr;
  *name = nullptr;  // the source's now
  source->SetCallBack(KI_KVA_USER_READ, reinterpret_cast<KtFunc>(context->stream_read));
  source->SetCallBack(KI_KVA_USER_WRITE, reinterpret_cast<KtFunc>(context->stream_write));
  source->SetCallBack(KI_KVA_USER_SEEK, reinterpret_cast<KtFunc>(context->stream_seek));
  source->SetCallBack(KI_KVA_USER_OPEN, reinterpret_cast<KtFunc>(context->stream_open));
  source->SetCallBack(KI_KVA_USER_CLOSE, reinterpret_cast<KtFunc>(context->stream_close));
  return source;
}

// The data source of an open; *status is KI_STATUS_BAD_ARGUMENT for an
// unknown form. The handle of a text read is a file name only when no read
// function is installed: a caller that installs one has opened the stream
// itself (an entity read of an open file), and its handle is read through
// that function, never taken for a path.
KcDataSource *make_source(void *stream, KtNat32 kind, char **name, const KvKVAModuleContext *context,
                          KtStatus *status) {
  const bool reading = kind == KI_LOB_OPEN_READ, writing = kind == KI_LOB_OPEN_WRITE;
  *status = 0;
  if (context->archive_form == KI_KVA_ARCHIVE_FORM_BINARY) {
    if (reading && context->stream_read) return user_source(stream, name, 0, context);
    if (writing && context->stream_write) return user_source(stream, name, 0, context);
    if (reading || writing) return new (std::nothrow) KcDataSourceFile(static_cast<FILE *>(stream), 0);
    return nullptr;
  }
  if (context->archive_form == KI_KVA_ARCHIVE_FORM_TEXT) {
    if (reading && context->stream_read) return user_source(stream, name, 1, context);
    if (reading) return new (std::nothrow) KcDataSourceFile(static_cast<const char *>(stream), 1);
    if (writing && context->stream_read && context->stream_write) return user_source(stream, name, 1, context);
    if (writing) return new (std::nothrow) KcDataSourceFile(static_cast<FILE *>(stream), 1);
    return nullptr;
  }
  *status = KI_STATUS_BAD_ARGUMENT;
  return nullptr;
}

// Reads the whole archive at the first query.
KtStatus read_archive(StreamRecord *record) {
  if (record->read_done) return 0;
  record->read_done = 1;  // a failure leaves no objects for later calls
  if (!record->reader) return KI_STATUS_FAIL;
  KtStatus status = record->reader->Read(nullptr, 1);
  _KtKVAObject result = record->reader->TakeResult();
  if (KI_FAILED(status)) {
    KiKVAObjectDestroy(&result);
    return status;
  }
  if (result.tag == KI_KVA_TAG_ROOT && result.object) {
    record->result = static_cast<KcRootElement *>(result.object);
    return status;
  }
  _gref *list = nullptr;
  if (result.tag != KI_KVA_TAG_NONE) {
    KtKVAChild *child = kv_la_child_create(result.tag, result.object, 0, 0);
    list = child ? KiGenericReferenceCreate(child) : nullptr;
    if (!list) {
      KiDeallocate(child);
      KiKVAObjectDestroy(&result);
      return KI_STATUS_NO_MEMORY;
    }
  }
  record->result = new (std::nothrow) KcRootElement(list);
  if (!record->result) {
    kv_la_child_list_destroy(list);
    return KI_STATUS_NO_MEMORY;
  }
  return status;
}

// The record of a stream open for reading, with its archive read.
KtStatus reading_record(void *stream, StreamRecord **out) {
  StreamRecord *record = find_record(stream);
  *out = nullptr;
  if (!record || !record->source) return KI_STATUS_FAIL;
  if (record->writer || !record->reader) return KI_STATUS_BAD_ARGUMENT;
  *out = record;
  return read_archive(record);
}

// The legacy record types that hold their value in the payload rather than
// behind a pointer, with the typed value that carries them in an archive:
// the numbers and the string, and the vectors, points, colours and bounds
// that the legacy stream keeps by value as well (a payload word is never
// taken for a pointer).
struct ValueForm {
  KtNat32 lob, code, bytes;  // bytes 0: the number cases below
};
constexpr ValueForm kValueForms[] = {
    {KI_LOB_INT32, KI_TYPE_INT32, 0},   {KI_LOB_NAT32, KI_TYPE_NAT32, 0},  {KI_LOB_ENUM, KI_TYPE_ENUM, 0},
    {KI_LOB_FLOAT, KI_TYPE_FLOAT, 0},   {KI_LOB_DOUBLE, KI_TYPE_DOUBLE, 0}, {KI_LOB_STRING, KI_TYPE_STRING, 0},
    {10, KI_TYPE_VECTOR, 12},           {11, KI_TYPE_POINT, 12},           {12, KI_TYPE_COLOUR, 12},
    {13, KI_TYPE_BOUNDS, 24},           {14, KI_TYPE_DOUBLE_VECTOR, 24},   {15, KI_TYPE_DOUBLE_POINT, 24},
    {16, KI_TYPE_COMPLEX, 8},           {21, KI_TYPE_COLOUR4, 16},
};
static_assert(sizeof(KtDataValue) >= 24, "the widest by-value record fits a cell");

const ValueForm *value_form(KtNat32 type) {
  for (const ValueForm &f : kValueForms)
    if (f.lob == type) return &f;
  return nullptr;
}

}  // namespace

void *kv_la_get_kva_object_from_lob(const _lob_struct *record, KtData **cell) noexcept {
  *cell = nullptr;
  const ValueForm *form = value_form(record->type & KI_LOB_TYPE_MASK);
  if (!form) return record->payload.pointer;
  KtData *made = KiDataCreate();
  if (!made) return nullptr;
  std::memset(made, 0, sizeof *made);
  made->type = form->code;
  switch (form->lob) {
    case KI_LOB_INT32: made->value.i32 = static_cast<KtInt32>(record->payload.words[0]); break;
    case KI_LOB_NAT32:
    case KI_LOB_ENUM: made->value.n32 = record->payload.words[0]; break;
    case KI_LOB_FLOAT: made->value.f32 = record->payload.floats[0]; break;
    case KI_LOB_DOUBLE: made->value.f64 = record->payload.doubles[0]; break;
    case KI_LOB_STRING: made->value.str = record->payload.string; break;  // not copied
    default: std::memcpy(&made->value, &record->payload, form->bytes); break;
  }
  *cell = made;
  return made;
}

/* ---- Tag map ---- */

KtStatus KvKVAMapTAG2LOB(KtNat32 tag, KtNat32 type) noexcept {
  KvKVAModuleContext *context = kv_la_module_context();
  if (!context) return KI_STATUS_MODULE_NOT_INITIALISED;
  if (context->tag_map_length == context->tag_map_capacity) {
    const KtNat32 capacity = context->tag_map_capacity + kTagMapStep;
    void *grown = KiReallocate(context->tag_map, capacity * sizeof(KvKVATagMapEntry));
    if (!grown) return KI_STATUS_NO_MEMORY;
    context->tag_map = static_cast<KvKVATagMapEntry *>(grown);
    context->tag_map_capacity = capacity;
  }
  assert(context->tag_map_length < context->tag_map_capacity);
  context->tag_map[context->tag_map_length++] = KvKVATagMapEntry{type, tag};
  return 0;
}

KtNat32 KvKVAGetTagFromLOB(KtNat32 type) noexcept {
  const KvKVAModuleContext *context = kv_la_module_context();
  if (!context) return KI_KVA_TAG_NONE;
  for (KtNat32 i = 0; i < context->tag_map_length; ++i)
    if ((context->tag_map[i].legacy_type & KI_LOB_TYPE_MASK) == (type & KI_LOB_TYPE_MASK)) return context->tag_map[i].tag;
  return KI_KVA_TAG_NONE;
}

KtNat32 kv_la_get_lob_from_tag(KtNat32 tag) noexcept {
  const KvKVAModuleContext *context = kv_la_module_context();
  if (!context) return 0;
  for (KtNat32 i = 0; i < context->tag_map_length; ++i)
    if ((context->tag_map[i].tag & KI_KVA_TAG_MASK) == (tag & KI_KVA_TAG_MASK)) return context->tag_map[i].legacy_type;
  return 0;
}

/* ---- Streams ---- */

KtStatus kv_la_object_open(void *stream, KtNat32 kind) noexcept {
  if (!stream) return KI_STATUS_BAD_ARGUMENT;
  KvKVAModuleContext *context = kv_la_module_context();
  if (!context || !context->stream_map) return KI_STATUS_MODULE_NOT_INITIALISED;
  char *name = take_open_argument();
  KtStatus status = 0;
  KcDataSource *source = make_source(stream, kind, &name, context, &status);
  KiDeallocate(name);  // no user source took it
  if (status) {
    delete source;
    return status;
  }
  if (!source) return KI_STATUS_NO_MEMORY;
  if (source->ConstructStatus()) {
    delete source;
    return KI_STATUS_NO_MEMORY;
  }
  if (!source->IsTxt() && kind == KI_LOB_OPEN_READ && source->Recognize() != 1) {
    source->Release();
    return KI_STATUS_FAIL;
  }
  // A back end tried before this one has read on: a text read over the
  // caller's stream starts again at its beginning (when the stream can seek).
  if (source->IsTxt() && kind == KI_LOB_OPEN_READ && source->GetType() == KI_KVA_SOURCE_USER) source->Reset();
  StreamRecord *record = static_cast<StreamRecord *>(KiAllocate(sizeof(StreamRecord)));
  if (!record) {
    source->Release();
    return KI_STATUS_NO_MEMORY;
  }
  *record = StreamRecord{source, nullptr, nullptr, nullptr, 0, 0};
  const uintptr_t key = reinterpret_cast<uintptr_t>(stream);
  // A handle opened again without a close: the old archive is ended first.
  status = destroy_record(static_cast<StreamRecord *>(KiHashTableExtractRecord(context->stream_map, key)));
  status = KiHashTableStoreRecord(context->stream_map, key, record);
  if (status) {
    destroy_record(record);
    return status;
  }
  if (kind != KI_LOB_OPEN_READ) return 0;
  record->reader = new (std::nothrow) KcObjectReader;
  status = record->reader ? record->reader->Open(source) : KI_STATUS_NO_MEMORY;
  if (status) {
    // A failed open leaves nothing for a close the caller will not make.
    destroy_record(record);
    kv_ss_hash_forget(&context->stream_map, key);
  }
  return status;
}

KtStatus kv_la_object_close(void *stream) noexcept {
  KvKVAModuleContext *context = kv_la_module_context();
  if (!stream || !context || !context->stream_map) return 0;
  const uintptr_t key = reinterpret_cast<uintptr_t>(stream);
  // Finalising the archive can fail: that is this call's failure too.
  KtStatus status = destroy_record(static_cast<StreamRecord *>(KiHashTableExtractRecord(context->stream_map, key)));
  return status | kv_ss_hash_forget(&context->stream_map, key);
}

KtStatus kv_la_object_write(void *stream, _lob_struct *record) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 type = record->type & KI_LOB_TYPE_MASK;
  const KtNat32 tag = KvKVAGetTagFromLOB(type);
  if (tag == KI_KVA_TAG_NONE) return KI_STATUS_FAIL;
  StreamRecord *stream_record = find_record(stream);
  if (!stream_record || !stream_record->source || stream_record->reader) return KI_STATUS_FAIL;

  KtStatus status = 0;
  if (!stream_record->writer) {
    stream_record->writer = new (std::nothrow) KcObjectWriter;
    if (!stream_record->writer) return KI_STATUS_NO_MEMORY;
    status = stream_record->writer->Open(stream_record->source);
    if (status == 0) status = stream_record->writer->WriteRootStart();
    if (KI_FAILED(status)) {
      delete stream_record->writer;
      stream_record->writer = nullptr;
      return status;
    }
  }

  KtData *cell = nullptr;
  void *object = kv_la_get_kva_object_from_lob(record, &cell);
  if (value_form(type) && !cell) return KI_STATUS_NO_MEMORY;
  if (object) {
    const KtNat32 word = tag | (record->type & KI_LOB_AS_REFERENCE);
    status |= stream_record->writer->Write(object, word, 0, nullptr);
  }
  if (cell) KiDataDestroy(cell);  // the string stays the caller's
  return status;
}

KtStatus kv_la_object_read(void *stream, _lob_struct *record) noexcept {
  if (!record) return KI_STATUS_BAD_ARGUMENT;
  record->by_reference = 1;
  record->type = KI_LOB_NONE;
  std::memset(&record->payload, 0, sizeof record->payload);
  StreamRecord *stream_record = nullptr;
  KtStatus status = reading_record(stream, &stream_record);
  if (KI_FAILED(status) || !stream_record || !stream_record->result) return status;

  KtKVAChild *child = stream_record->result->ExtractNextChild();
  if (!child) return 0;
  ++stream_record->extracted;
  const KtNat32 type = kv_la_get_lob_from_tag(child->tag);
  if (value_form(type) && child->object) {
    KtData *cell = static_cast<KtData *>(child->object);
    const ValueForm *form = value_form(type);
    if (type == KI_LOB_DOUBLE) record->payload.doubles[0] = cell->value.f64;
    else if (type == KI_LOB_STRING) record->payload.string = cell->value.str;  // the caller's now
    else if (form->bytes) std::memcpy(&record->payload, &cell->value, form->bytes);
    else record->payload.words[0] = cell->value.n32;
    KiDataDestroy(cell);
  } else {
    record->payload.pointer = child->object;  // the caller's now
  }
  record->type = type;
  if (child->tag == KI_KVA_TAG_NONE) status |= KI_STATUS_FAIL;
  KiDeallocate(child);
  return status;
}

KtStatus kv_la_object_get_next_object_type(void *stream, KtNat32 *type) noexcept {
  if (!type) return KI_STATUS_BAD_ARGUMENT;
  *type = KI_LOB_NONE;
  StreamRecord *record = nullptr;
  const KtStatus status = reading_record(stream, &record);
  if (KI_FAILED(status)) return status;
  const KtKVAChild *next = record && record->result ? record->result->PeekNextChild() : nullptr;
  if (next) *type = kv_la_get_lob_from_tag(next->tag);
  return status;
}

KtStatus kv_la_object_read_specific(void *stream, KtNat32 type, _lob_struct *record) noexcept {
  KtNat32 next = 0;
  const KtStatus status = kv_la_object_get_next_object_type(stream, &next);
  if (KI_FAILED(status)) return status;
  if (next != (type & KI_LOB_TYPE_MASK)) return KI_STATUS_FAIL;
  return kv_la_object_read(stream, record);
}

KtStatus kv_la_object_get_stored_objects_count(void *stream, KtNat32 *count) noexcept {
  if (!count) return KI_STATUS_BAD_ARGUMENT;
  *count = 0;
  StreamRecord *record = nullptr;
  const KtStatus status = reading_record(stream, &record);
  if (KI_FAILED(status) || !record || !record->result) return status;
  const KtNat32 total = record->result->GetChildrenCount();
  *count = total > record->extracted ? total - record->extracted : 0;
  return status;
}

KcDataSource *KvStreamGetKVADataSource(void *stream) noexcept {
  const StreamRecord *record = find_record(stream);
  return record ? record->source : nullptr;
}

KtNat32 kv_la_object_get_version(void *stream, KtNat32) noexcept {  // one version for every type
  StreamRecord *record = find_record(stream);
  if (!record || !record->source) return 0;
  // Until the archive is read the pager holds its default, not the file's.
  if (record->reader) read_archive(record);
  const KcPager *pager = record->source->GetPager();
  return pager ? pager->GetVersion() : 0;
}

KtStatus kv_la_object_reset_pointer_table(void *stream, KtNat32 type, KtNat32) noexcept {  // maps size themselves
  KcDataSource *source = KvStreamGetKVADataSource(stream);
  if (!source) return KI_STATUS_FAIL;
  const KtNat32 tag = KvKVAGetTagFromLOB(type);
  if (tag == KI_KVA_TAG_NONE) return KI_STATUS_FAIL;
  const KcTagManager *manager = KcTagManager::Instance();
  const KcTagIntBase *interpreter = manager ? manager->GetInterpreter(tag) : nullptr;
  if (!interpreter) return KI_STATUS_FAIL;
  return source->ResetReferenceMap(interpreter->GetMapNumber());
}

KtStatus kv_la_object_declare(KtNat32, KtNat32, KtDataObjectInterfaceEncoder, KtDataObjectInterfaceDecoder,
                              KtDataObjectAllocator, KtDataObjectDeallocator) noexcept {
  return 0;
}
KtStatus kv_la_object_set_version(KtNat32, KtNat32) noexcept { return 0; }
KtStatus kv_la_object_set_func(KtNat32, KtNat32, void *) noexcept { return 0; }
void *kv_la_object_get_func(KtNat32, KtNat32) noexcept { return nullptr; }
KtStatus kv_la_object_get_read_status(void *) noexcept { return 0; }

/* ---- Default stream functions ---- */

void *kv_la_object_open_cb(const char *path, KtNat32 mode) noexcept { return KiFileOpen(path, mode); }

KtStatus kv_la_object_close_cb(void *file) noexcept { return KiFileClose(static_cast<FILE *>(file)); }

KtStatus kv_la_object_seek_cb(KtNat32 offset, void *file) noexcept {
  if (!file) return KI_STATUS_FAIL;
  // Offsets past 2 GiB do not fit the file layer's signed offset.
  if (offset > 0x7FFFFFFFu) return KI_STATUS_FAIL;
  return KiFileSeek(static_cast<FILE *>(file), static_cast<KtInt32>(offset), KI_SEEK_START) == 0 ? 0 : KI_STATUS_FAIL;
}
