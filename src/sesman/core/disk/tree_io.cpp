/*
** Reading, writing, restoring and saving entity trees through the object
** interface: the entry points swap the object layer's byte call-backs and
** controls for the length of the call and put every one back on every
** path, failures included (one hold object per setting); reads nest, each
** keeping the state of the read it interrupts.
**
** A file is replaced only whole: a restore that converted old content
** writes it to a temporary file beside the original and renames it over
** the original once the write succeeded, so a failed write leaves the
** user's file as it was.
**
** Runs on the caller's thread inside the interface guard; two reads or
** writes must not run at once on different threads.
*/
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "ki/control.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/kva_object_io.h"
#include "ki/kva_source.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/object_stream_ids.h"
#include "ki/sesman_files.h"
#include "ki/shaderdb_ids.h"
#include "ki/status.h"
#include "sesman/core/disk/disk_private.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

constexpr KtNat32 kCallerOwners = 0x1u;     // read flag: items take the application's owner
constexpr KtNat32 kStreamOpen = 0x2u;       // the stream is open already
constexpr KtNat32 kLeaveOpen = 0x4u;        // do not close, nor read the trailing object
constexpr KtNat32 kModeArchive = KI_IOMGR_MODE_ARCHIVE, kModeLegacy = KI_IOMGR_MODE_LEGACY;
constexpr KtNat32 kObjectFlags = KI_DATA_OBJECT_BY_REFERENCE;
constexpr KtNat32 kCompressedFlags = KI_DATA_OBJECT_BY_REFERENCE | KI_DATA_OBJECT_COMPRESSED;

// A call-back replaced for the length of a scope.
class CallBackHold {
 public:
  CallBackHold(KtNat32 id, void *function) noexcept : m_id(id), m_old(KiCallBackGet(id)) {
    m_held = KiCallBackSet(id, function) == KI_STATUS_OK;
  }
  ~CallBackHold() {
    if (m_held) KiCallBackSet(m_id, m_old);
  }
  CallBackHold(const CallBackHold &) = delete;
  CallBackHold &operator=(const CallBackHold &) = delete;

 private:
  KtNat32 m_id;
  void *m_old;
  bool m_held;
};

// The file reader as a data source's read function, whose handle is
// untyped: it must be called through its own type.
KtStatus source_from_file(void *buffer, KtNat32 length, void *handle) noexcept {
  return kv_sn_stream_from_file(buffer, length, static_cast<FILE *>(handle));
}

// The byte call-backs of the object layer, as the session manager's file
// streams serve them.
KtStatus counting_read(void *buffer, KtNat32 length, void *handle) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!d || !d->read_function) return KI_STATUS_FAIL;
  auto *file = static_cast<FILE *>(handle);
  KtStatus status = KI_STATUS_OK;
  if (buffer) {
    status = d->read_function(buffer, length, file);
  } else {
    unsigned char scratch[512];  // a skip reads and drops
    for (KtNat32 left = length; left && !status;) {
      const KtNat32 n = left < sizeof scratch ? left : KtNat32(sizeof scratch);
      status = d->read_function(scratch, n, file);
      left -= n;
    }
  }
  if (!status) d->bytes_read += length;
  return status;
}

void *open_file(const char *name, KtNat32) noexcept { return kv_sn_stream_open_file(name); }
KtStatus close_file(void *file) noexcept { return kv_sn_stream_close_file(static_cast<FILE *>(file)); }
KtStatus seek_file(KtNat32 offset, void *file) noexcept {
  return offset > 0x7FFFFFFFu ? KI_STATUS_FAIL : kv_sn_stream_seek_file(KtInt32(offset), static_cast<FILE *>(file));
}

// The writer of the running write (one at a time; see the file head).
thread_local KtEntityStreamFunc t_write = nullptr;

KtStatus write_through(const void *buffer, KtNat32 length, void *handle) noexcept {
  return t_write ? t_write(const_cast<void *>(buffer), length, static_cast<FILE *>(handle)) : KI_STATUS_FAIL;
}

// A byte call-back held in each back end under its own id: the manager's
// id answers the legacy back end's function where both keep one, and
// setting that back would give it to the archive back end too, which then
// reads every later file through it, unable to seek back to a file's start.
struct ByteHolds {
  ByteHolds(bool reading, void *bytes) noexcept
      : legacy(reading ? KI_CALL_BACK_OBJECT_READ_BYTES : KI_CALL_BACK_OBJECT_WRITE_BYTES, bytes),
        archive(reading ? KI_CALL_BACK_KVA_STREAM_READ : KI_CALL_BACK_KVA_STREAM_WRITE, bytes) {}
  CallBackHold legacy, archive;
};

// The object layer's settings a read or write with a stream function
// replaces: its byte call-backs and the codecs of images.
struct StreamHolds {
  StreamHolds(KtNat32 bytes_id, void *bytes, bool seekable) noexcept
      : bytes(bytes_id == KI_CALL_BACK_IOMGR_STREAM_READ, bytes),
        seed(KI_CALL_BACK_OBJECT_SEED_HOOK, nullptr),
        object_images(KI_CONTROL_OBJECT_IMAGE_CODEC, kv_cell_enum(2)),
        archive_images(KI_CONTROL_KVA_IMAGE_CODEC, kv_cell_enum(2)),
        open(KI_CALL_BACK_IOMGR_STREAM_OPEN, reinterpret_cast<void *>(&open_file)),
        close(KI_CALL_BACK_IOMGR_STREAM_CLOSE, reinterpret_cast<void *>(&close_file)),
        seek(KI_CALL_BACK_IOMGR_STREAM_SEEK, seekable ? reinterpret_cast<void *>(&seek_file) : nullptr) {}
  ByteHolds bytes;
  CallBackHold seed;
  KvSsControlSwitch object_images, archive_images;
  CallBackHold open, close, seek;
};

// The state of a read that a nested read interrupts.
struct ReadState {
  KtEntity reading;
  KtNat32 unknown_classes, item_version;
  uint64_t bytes_read;
  KtEntityStreamFunc read_function;
};

ReadState save_read(const KvSnDiskSlot *d) noexcept {
  return ReadState{d->reading, d->unknown_classes, d->item_version, d->bytes_read, d->read_function};
}

void restore_read(KvSnDiskSlot *d, const ReadState &s) noexcept {
  d->reading = s.reading;
  d->unknown_classes = s.unknown_classes;
  d->item_version = s.item_version;
  d->bytes_read = s.bytes_read;
  d->read_function = s.read_function;
}

KtEntity read_object(void *stream, KtEntityStreamFunc read, KtNat32 flags, KvSnTreeSlot *t, KvSnDiskSlot *d) noexcept {
  if (!(flags & kStreamOpen) && read) {
    if (d->base_path && *d->base_path) {
      char *copy = static_cast<char *>(KiAllocate(std::strlen(d->base_path) + 1));
      if (copy) {
        std::strcpy(copy, d->base_path);
        KtData cell = kv_cell_pointer(KI_TYPE_GENERIC_PTR, copy);
        if (KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &cell) != KI_STATUS_OK) KiDeallocate(copy);
      }
    }
    const KtStatus opened = KiObjectOpen(stream, KI_OBJECT_OPEN_READ);
    // An open the archive did not take leaves the argument with us.
    KtData left{};
    if (KiControlGet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &left) == KI_STATUS_OK && left.value.ptr) {
      KiDeallocate(left.value.ptr);
      KtData none = kv_cell_pointer(KI_TYPE_GENERIC_PTR, nullptr);
      KiControlSet(KI_CONTROL_IOMGR_OPEN_ARGUMENT, &none);
    }
    if (opened) return nullptr;
  }
  t->read_flags |= KV_SN_READ_FIRST_ITEM;
  if (!(flags & kCallerOwners)) t->read_flags |= KV_SN_READ_KEEP_OWNERS;
  d->item_version = KiObjectGetVersion(stream, KI_OBJECT_SESMAN_ENTITY_ITEM);
  kv_sn_session_output_message(nullptr, "Entity read version 0x%x -> 0x%x\n", d->item_version, KV_SN_READ_VERSION);
  KtNat32 type = KI_LOB_NONE;
  KtStatus status = KiObjectGetNextObjectType(stream, &type);
  KtEntity result = nullptr;
  type &= KI_LOB_TYPE_MASK;
  if (KI_FAILED(status) || type == KI_LOB_NONE || type == 0) {
    kv_sn_entity_notify(KI_NOTIFY_WARNING, KV_SN_MSG_NO_OBJECT, d->base_path ? d->base_path : "");
  } else if (type == KI_OBJECT_SESMAN_ENTITY || type == KI_OBJECT_SESMAN_ENTITY_HEADER) {
    const KtEntity reading = d->reading;
    d->reading = nullptr;
    const bool bracket = read == kv_sn_stream_from_file;
    if (bracket) kv_sn_progress_begin_stream(d->base_path ? d->base_path : "", static_cast<FILE *>(stream), 0, 0);
    KtObjectRecord record{};
    status = KiObjectReadSpecific(stream, type, &record);
    if (bracket) kv_sn_progress_end_stream();
    d->reading = reading;
    if (!KI_FAILED(status)) result = static_cast<KtEntity>(record.payload.pointer);
  }
  if (!(flags & kLeaveOpen) && read) {
    // Deferred items read on from the archive's source after the stream is
    // closed: it reads with the file reader from now on, and keeps the
    // stream only while it has holders besides this read. Items are left
    // for later only in sources that seek, which only the file reader's do.
    KcDataSource *source = KvKVADataSourceIncRef(KvStreamGetKVADataSource(stream));
    if (source && read == kv_sn_stream_from_file)
      KvKVADataSourceUserSetCallBack(source, KI_KVA_USER_READ, reinterpret_cast<KtFunc>(&source_from_file));
    KiObjectClose(stream);
    if (source && KvKVADataSourceRelease(source)) KvKVADataSourceTakeOverStream(source);
  }
  t->read_flags &= ~(KV_SN_READ_KEEP_OWNERS | KV_SN_READ_FIRST_ITEM);
  if (result && result->item) result->item->flags &= ~KI_ENTITY_MODIFIED;
  return result;
}

KtStatus to_file(void *buffer, KtNat32 length, FILE *file) noexcept { return kv_sn_stream_to_file(buffer, length, file); }

}  // namespace

// Writes the entity to a new file beside path and renames it over path
// only when the whole write succeeded.
KtStatus kv_sn_entity_save_replacing(KtEntity e, const char *path) noexcept {
  if (!e || !path) return KI_STATUS_BAD_ARGUMENT;
  std::string temporary = std::string(path) + ".XXXXXX";
  const int descriptor = mkstemp(temporary.data());
  if (descriptor < 0) return KI_STATUS_FAIL;
  FILE *file = fdopen(descriptor, "wb");
  if (!file) {
    close(descriptor);
    unlink(temporary.c_str());
    return KI_STATUS_FAIL;
  }
  KtStatus status = kv_sn_entity_write(e, file, to_file, 0);
  if (std::fflush(file) != 0) status |= KI_STATUS_FAIL;
  if (std::fclose(file) != 0) status |= KI_STATUS_FAIL;
  if (!KI_FAILED(status) && std::rename(temporary.c_str(), path) != 0) status |= KI_STATUS_FAIL;
  if (KI_FAILED(status)) unlink(temporary.c_str());
  return status;
}

namespace {

char *heap_copy(const char *text) noexcept {
  if (!text) return nullptr;
  auto *copy = static_cast<char *>(KiAllocate(std::strlen(text) + 1));
  if (copy) std::strcpy(copy, text);
  return copy;
}

}  // namespace

KtEntity kv_sn_entity_read(FILE *stream, KtEntityStreamFunc read, KtNat32 flags) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  KvSnDiskSlot *d = kv_sn_disk();
  if (!t || !d) return nullptr;
  const ReadState saved = save_read(d);
  d->bytes_read = 0;
  d->read_function = read;
  d->unknown_classes = 0;
  KtEntity result = nullptr;
  {
    StreamHolds *holds = nullptr;
    alignas(StreamHolds) unsigned char room[sizeof(StreamHolds)];
    if (read) holds = new (room) StreamHolds(KI_CALL_BACK_IOMGR_STREAM_READ, reinterpret_cast<void *>(&counting_read),
                                             read == kv_sn_stream_from_file);
    const KvSsControlSwitch mode(KI_CONTROL_IOMGR_MODE, kv_cell_enum(KI_IOMGR_MODE_BOTH));
    const KvSsControlSwitch sealed(KI_CONTROL_SHADERDB_ALLOW_SEALED, kv_cell_boolean(1));
    const KvSsControlSwitch quiet(KI_CONTROL_SHADERDB_WARNING_LEVEL, kv_cell_word(KI_TYPE_BITFIELD, 0));
    const KtNat32 notices = t->read_flags & (KV_SN_READ_NO_DESTROY_NOTICES | KV_SN_READ_NO_TREE_NOTICES);
    t->read_flags |= KV_SN_READ_NO_DESTROY_NOTICES | KV_SN_READ_NO_TREE_NOTICES;
    {
      // The stream's reference table may still name an entity a failed
      // part of the read ended: it stays, dead, until the read is over, so
      // that a later back reference finds it dead instead of freed.
      const KvSnDeadHandlesHeld ended_kept(t);
      result = read_object(stream, read, flags, t, d);
    }
    t->read_flags = (t->read_flags & ~(KV_SN_READ_NO_DESTROY_NOTICES | KV_SN_READ_NO_TREE_NOTICES)) | notices;
    if (holds) holds->~StreamHolds();
  }
  restore_read(d, saved);
  return result;
}

KtStatus kv_sn_entity_write(KtEntity e, FILE *stream, KtEntityStreamFunc write, KtNat32 flags) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  KvSnDiskSlot *d = kv_sn_disk();
  if (!t || !d || !e || kv_sn_dead(e)) return KI_STATUS_BAD_ARGUMENT;
  if (kv_sn_entity_complete_read(e) != KI_STATUS_OK) return KI_STATUS_INVALID;
  const bool was_running = d->write_running;
  d->write_running = true;
  KtStatus status = KvEntityWriteSetVersion(0);
  if (KI_FAILED(status)) {
    d->write_running = was_running;
    return status;
  }
  KtNat32 mode = kModeArchive;
  if (t->write_revision) {
    if (!kv_sn_entity_version_is_valid(e, 0)) status = KI_STATUS_BAD_ARGUMENT;
    mode = kModeLegacy;
  }
  if (!KI_FAILED(status)) {
    const KvSsControlSwitch mode_hold(KI_CONTROL_IOMGR_MODE, kv_cell_enum(mode));
    const KvSsControlSwitch quiet(KI_CONTROL_SHADERDB_WARNING_LEVEL, kv_cell_word(KI_TYPE_BITFIELD, 0));
    const KtEntityStreamFunc outer = t_write;
    t_write = write;
    StreamHolds *holds = nullptr;
    alignas(StreamHolds) unsigned char room[sizeof(StreamHolds)];
    if (write) holds = new (room) StreamHolds(KI_CALL_BACK_IOMGR_STREAM_WRITE, reinterpret_cast<void *>(&write_through),
                                              false);
    if (!(flags & kStreamOpen) && write) status = KiObjectOpen(stream, KI_OBJECT_OPEN_WRITE);
    if (!KI_FAILED(status)) {
      if (mode == kModeLegacy)
        kv_sn_session_output_message(nullptr, "Entity write version 0x%x -> 0x%x (%u)\n", KV_SN_READ_VERSION,
                                     t->write_version, t->write_revision);
      const KtNat32 saved_flags = d->write_flags;
      d->write_flags = flags;
      KtObjectRecord record{};
      record.type = ((flags & KV_SN_WRITE_HEADER) ? KI_OBJECT_SESMAN_ENTITY_HEADER : KI_OBJECT_SESMAN_ENTITY) |
                    ((flags & KV_SN_WRITE_COMPRESSED) ? kCompressedFlags : kObjectFlags);
      record.payload.pointer = e;
      record.by_reference = 1;
      status = KiObjectWrite(stream, &record);
      d->write_flags = saved_flags;
      if (!(flags & kLeaveOpen) && write) status |= KiObjectClose(stream);
    }
    if (holds) holds->~StreamHolds();
    t_write = outer;
  }
  KtStatus current = KvEntityWriteSetVersion(KV_SN_ENGINE_VERSION_CURRENT);
  // The entity objects go back to their own versions, so that streams
  // written outside an entity write carry the current item revision.
  current |= kv_sn_entity_declare_objects();
  t->write_revision = 0;
  d->write_running = was_running;
  return KI_FAILED(current) ? current : status;
}

KtEntity kv_sn_entity_restore(const char *name, KtNat32 options) noexcept {
  KvSnDiskSlot *d = kv_sn_disk();
  if (!d || !name) return nullptr;
  FILE *file = nullptr;
  const char *found = nullptr;
  KtNat32 open_flags = KV_SN_OPEN_READ;
  if (!(open_flags & 0x8FFF0000u)) open_flags |= KV_SN_OPEN_CONTEXT(0) | KV_SN_OPEN_CONTEXT(1);
  if (kv_sn_file_open(name, open_flags, nullptr, &file, &found) != KI_STATUS_OK || !file) return nullptr;
  char *restore_name = d->restore_name, *base_path = d->base_path;
  d->restore_name = heap_copy(name);
  d->base_path = heap_copy(found ? found : name);
  KtEntity e = kv_sn_entity_read(file, kv_sn_stream_from_file, options & ~(kStreamOpen | kLeaveOpen));
  std::string path = d->base_path ? d->base_path : name;
  KiDeallocate(d->restore_name);
  KiDeallocate(d->base_path);
  d->restore_name = restore_name;
  d->base_path = base_path;
  kv_sn_file_close(name, file);
  if (e && e->item && (e->item->flags & (KI_ENTITY_MODIFIED | KI_ENTITY_CHILD_MODIFIED))) {
    const char *printable = kv_sn_entity_printable(e);
    kv_sn_entity_notify(KI_NOTIFY_EVENT, KV_SN_MSG_RESTORE_CHANGED, printable, name);
    if (KI_FAILED(kv_sn_entity_save_replacing(e, path.c_str())))
      kv_sn_entity_notify(KI_NOTIFY_ERROR, KV_SN_MSG_WRITE_BACK_FAILED, printable, name);
  }
  return e;
}

KtStatus kv_sn_entity_peek(FILE *file, KtEntity *out) noexcept {
  KvSnTreeSlot *t = kv_sn_tree();
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  if (!t || !file) return KI_STATUS_BAD_ARGUMENT;
  const KtNat32 peek = t->read_flags & KV_SN_READ_PEEK;
  t->read_flags |= KV_SN_READ_PEEK;
  *out = kv_sn_entity_read(file, kv_sn_stream_from_file, 0);
  t->read_flags = (t->read_flags & ~KV_SN_READ_PEEK) | peek;
  return *out ? KtStatus(KI_STATUS_WARNING) : KtStatus(KI_STATUS_BAD_ARGUMENT);
}
