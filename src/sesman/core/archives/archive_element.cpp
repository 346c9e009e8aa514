/*
** The archive form of an archive entity's record: the "ArchiveEntity"
** element with its name (attribute 1) and, when set, its file (attribute
** 2). A read finds the archive of that name and takes one more use of it,
** or makes a record for a file the document merely names: such a file is
** searched and read, but never deleted with the archive's last use.
** The object-stream form (class slots 12 and 13) holds, from revision 8
** on, the name and the file name (null when it is the name itself);
** earlier revisions hold the file name alone, and the name comes from the
** tree stored in that file.
**
** Runs on the thread of the archive read or write.
*/
#include <cstring>

#include "ki/data_object.h"
#include "ki/kva_module.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_strings.h"
#include "sesman/core/archives/archive_private.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/sesman_entity.h"

namespace {

enum : KtNat32 { kName = 1, kFile = 2 };
constexpr KtNat32 kElementVersion = 0x1000000u;
constexpr KtNat32 kDeclaredFlag = 1;  // the name attribute is always written

KtStatus element_write(KcWriter *writer, void *object, KcTagAttributes *attributes) {
  const auto *r = static_cast<const KtArchiveRecord *>(object);
  if (!r || !r->name) return KI_STATUS_BAD_ARGUMENT;
  KtStatus status = kv_sn_string_kva_write(r->name, attributes, kName);
  if (r->file_name) status |= kv_sn_string_kva_write(r->file_name, attributes, kFile);
  return status | KvKVAWriteStartElement(writer, KI_TAG_SESMAN_ARCHIVE_ENTITY, attributes);
}

KtStatus element_read(KcTagStackElement *element, KtStatus status) {
  if (KI_FAILED(status)) return status;
  KtGString name = nullptr, file = nullptr;
  kv_sn_string_kva_read(&name, element, kName);
  if (!name) return KI_STATUS_FAIL;
  kv_sn_string_kva_read(&file, element, kFile);
  KtArchiveRecord *r = sn_archive_referenced(name, file ? file : name);
  if (file) KvGStringDealloc(file);
  KvGStringDealloc(name);
  if (!r) return KI_STATUS_FAIL;
  const KtStatus handed = KvKVAReadStackReturn(element, r);
  if (KI_FAILED(handed)) sn_archive_release(r, 1);
  return handed;
}

// A record read but taken by no item gives its use back.
KtStatus element_destroy(_KtKVAObject *record) {
  if (record && record->object) sn_archive_release(static_cast<KtArchiveRecord *>(record->object), 1);
  return KI_STATUS_OK;
}

constexpr KtNat32 kNamedSince = 8;  // the first stream revision that stores the name

bool names_stored(KtNat32 revision) noexcept { return revision == 0 || revision >= kNamedSince; }

KtStatus stream_save(KtEntity, void *data, _KtStream *stream) noexcept {
  const KtArchiveRecord *r = kv_sn_archive_record(data);
  if (!r || !r->name) return KI_STATUS_BAD_ARGUMENT;
  if (!names_stored(kv_sn_entity_write_revision())) return kv_sn_string_encode(r->file_name, stream);
  const KtStatus status = kv_sn_string_encode(r->name, stream);
  return KI_FAILED(status) ? status : status | kv_sn_string_encode(r->file_name == r->name ? nullptr : r->file_name, stream);
}

KtStatus stream_restore(KtEntity, void *, _KtStream *stream, void **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  KtGString name = nullptr, file = nullptr;
  KtStatus status = KI_STATUS_OK;
  if (names_stored(KiDataObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM))) {
    status = kv_sn_string_decode(&name, stream);
    if (!KI_FAILED(status)) status |= kv_sn_string_decode(&file, stream);
  } else {
    status = kv_sn_string_decode(&file, stream);
    if (!KI_FAILED(status) && file) name = sn_archive_get_name(file, nullptr);
  }
  KtArchiveRecord *r = !KI_FAILED(status) && name ? sn_archive_referenced(name, file ? file : name) : nullptr;
  if (file) KvGStringDealloc(file);
  if (name) KvGStringDealloc(name);
  if (KI_FAILED(status)) return status;
  if (!r) return KI_STATUS_FAIL;
  *out = r;
  return status;
}

}  // namespace

KtArchiveRecord *sn_archive_referenced(const char *name, const char *file) noexcept {
  KtArchiveRecord *r = sn_archive_lookup(name);
  if (!r) return sn_archive_create(name, file, nullptr);  // not owned: the document only names the file
  if (!(r->flags & KV_SN_ARCHIVE_FILE_NAMED) && sn_archive_replace(r, file) != KI_STATUS_OK) return nullptr;
  ++r->use_count;  // one use for the new holder
  return r;
}

KtStatus kv_sn_archive_declare_element(KtEntityClassRecord *archive_class) noexcept {
  KtStatus status = kv_sn_entity_class_init_tag(archive_class, KI_TAG_SESMAN_ARCHIVE_ENTITY);
  status |= kv_sn_entity_class_set_callback(archive_class, KI_ENTITY_CALLBACK_SAVE, reinterpret_cast<void *>(&stream_save));
  status |= kv_sn_entity_class_set_callback(archive_class, KI_ENTITY_CALLBACK_RESTORE,
                                            reinterpret_cast<void *>(&stream_restore));
  KcTagIntUser *e = KvKVAInterpreterDeclare(KI_TAG_SESMAN_ARCHIVE_ENTITY, "ArchiveEntity", kElementVersion, nullptr,
                                            element_read, element_write, element_destroy, nullptr, nullptr, nullptr);
  // The registry outlives one start of the engine: a later start finds the first one's.
  if (!e) e = static_cast<KcTagIntUser *>(KvKVAInterpreterGet(KI_TAG_SESMAN_ARCHIVE_ENTITY));
  if (!e) return KI_STATUS_FAIL;
  if (!e->GetAttribute(kName))
    status |= KvKVAInterpreterDeclareAttributeEx(e, kName, "archive_name", KI_TYPE_STRING, kDeclaredFlag, nullptr);
  if (!e->GetAttribute(kFile))
    status |= KvKVAInterpreterDeclareAttributeEx(e, kFile, "filename", KI_TYPE_STRING, 0, nullptr);
  status |= KvKVAInterpreterAssignChild(KI_TAG_SESMAN_ENTITY_ITEM, KI_TAG_SESMAN_ARCHIVE_ENTITY);
  return KI_FAILED(status) ? KtStatus(KI_STATUS_FAIL) : KtStatus(KI_STATUS_OK);
}
