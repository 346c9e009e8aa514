/*
** Session files: the writer (version 3: the version, a flag for loose
** primitives, the session's entity tree, then each loose primitive as
** object 0x3020001 and an empty one to end them) and the reader of that
** layout, of version 2 (one object holding the primitive list) and of the
** oldest layout (two entity trees, the second holding a group primitive of
** the session's primitives). Read primitives are repaired and handed to
** the session with the next primitive-list id.
**
** Loose primitives go through the geometry model's calls. One thread at a
** time (the application's); the object format control is put back on
** every return.
*/
#include <atomic>
#include <cstring>
#include <vector>

#include "ki/control.h"
#include "ki/data_object.h"
#include "ki/entity.h"
#include "ki/entity_disk.h"
#include "ki/file.h"
#include "ki/io_manager.h"
#include "ki/memory.h"
#include "ki/notify.h"
#include "ki/sesman_ids.h"
#include "ki/sesman_kga.h"
#include "sesman/core/public_api.h"
#include "sesman/core/sesman_entity.h"
#include "sesman/types/session/session.h"
#include "system/kit/cells.h"

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARGUMENT;
constexpr KtNat32 kOpenRead = 1, kOpenWrite = 2, kFileContext = 0x1000000u;
constexpr KtNat32 kOldestWriteVersion = 0x6050300u;
constexpr KtNat32 kLastLegacyWrite = 0x70302FFu;  // the entity writer's last legacy revision
constexpr KtNat32 kPathOperationAdd = 0x10005u, kPathOperationRefresh = 5;
constexpr KtNat32 kWriteFlags = 6;  // the object file is open and stays open
constexpr KtNat32 kReadFlags = 7;   // the same, with the stored owners replaced
constexpr KtNat32 kOldestSessionFlags = 3, kOldestGroupFlags = 5;
constexpr KtNat32 kVersion2 = 2;
constexpr KtNat32 kNotifyFile = 2, kMessageUnreadable = 216;
constexpr KtNat32 kMovePlace = 0x30000u, kMoveTakeOut = 0x10000u;
constexpr KtNat32 kTakeFlags = 0x24u;
constexpr KtNat32 kPropChildren = 0x124u;
constexpr KtNat32 kExpandStored = 2;

// The properties loose primitives are written with.
constexpr KtNat32 kWrittenProperties[] = {0x10A, 0x106, 0x10B, 0x123, 0x14A, 0x140, 0x124, 0x111, 0x112, 0x113,
                                          0x114, 0x115, 0x116, 0x117, 0x118, 0x119, 0x11A, 0x11B, 0x11C, 0x11D,
                                          0x120, 0x121, 0x122, 0x12D, 0x12E, 0x127, 0x128, 0x14F, 0x204, 0x202,
                                          0x402, 0x401, 0x406, 0x40A, 0x404, 0x407, 0x409, 0x408, 0x405, 0x14D};
static_assert(sizeof kWrittenProperties / sizeof kWrittenProperties[0] == 40);

// Process-wide: each hand-over of a primitive list to a session takes the next id.
std::atomic<KtNat32> g_next_list{256};

KtStatus control_get(KtNat32 id, KtNat32 *value) noexcept {
  KtData cell{};
  const KtStatus status = KiControlGet(id, &cell);
  if (!KI_FAILED(status)) *value = cell.value.n32;
  return status;
}

KtStatus control_set(KtNat32 id, KtNat32 value) noexcept {
  KtData cell = kv_cell_enum(value);
  return KiControlSet(id, &cell);
}

// The object format control, put back when the scope ends.
class FormatKept {
 public:
  explicit FormatKept(KtNat32 format) noexcept : format_(format) {}
  ~FormatKept() { control_set(KI_CONTROL_IOMGR_MODE, format_); }
  FormatKept(const FormatKept &) = delete;
  FormatKept &operator=(const FormatKept &) = delete;

 private:
  KtNat32 format_;
};

// An open object file: closed with its file when the scope ends.
class ObjectFile {
 public:
  ObjectFile(FILE *file, bool open) noexcept : file_(file), open_(open) {}
  ~ObjectFile() {
    if (open_) KiObjectClose(file_);
    if (file_) KiFileClose(file_);
  }
  ObjectFile(const ObjectFile &) = delete;
  ObjectFile &operator=(const ObjectFile &) = delete;
  FILE *file() const noexcept { return file_; }

 private:
  FILE *file_;
  bool open_;
};

KtStatus write_word(FILE *file, KtNat32 value) noexcept {
  KtObjectRecord r{};
  r.type = KI_DATA_OBJECT_NAT32;
  r.payload.words[0] = value;
  return KiObjectWrite(file, &r);
}

// The session's primitives that no primitive entity owns, as a new list.
KtPrimRef loose_primitives(KtEntity session) noexcept {
  KtData cell{};
  if (KiEntityGetVariable(session, KI_SESSION_VAR_PRIMITIVES, &cell) != KI_STATUS_OK || !cell.value.ptr)
    return nullptr;
  auto *list = static_cast<KtPrimRef>(cell.value.ptr);
  KtPrimRef loose = nullptr;
  KtPrimRef node = list;
  do {
    if (node->primitive && !KiPrimitiveGetEntity(node->primitive, KI_ENTITY_TYPE_PRIMITIVE)) {
      KtPrimRef one = KiPrimitiveReferenceCreate(node->primitive);
      if (one) loose = loose ? KiPrimitiveReferenceAppend(loose, one) : one;
    }
    node = node->next;
  } while (node && node != list);
  return loose;
}

// Objects 4 and 5: each primitive by reference, then the terminator, with
// the write contents arranged for them and put back after.
KtStatus write_primitives(FILE *file, KtPrimRef loose) noexcept {
  KtContents saved_default = KiContentsGetDefault();
  KtData saved_write{};
  const bool had_write = KiControlGet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &saved_write) == KI_STATUS_OK;
  KiContentsSetDefault(nullptr);
  KtData write = kv_cell_pointer(KI_TYPE_GENERIC_PTR,
                                 KiContentsMatch(sizeof kWrittenProperties / sizeof kWrittenProperties[0],
                                                 kWrittenProperties));
  KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &write);
  KtPrimRef node = loose;
  do {
    KtObjectRecord r{};
    r.type = KI_OBJECT_SESMAN_LOOSE_PRIMITIVE;
    r.payload.pointer = node->primitive;
    r.by_reference = 1;
    KiObjectWrite(file, &r);  // each unchecked: the terminator's status counts
    node = node->next;
  } while (node && node != loose);
  KtObjectRecord end{};
  end.type = KI_OBJECT_SESMAN_LOOSE_PRIMITIVE;
  end.by_reference = 1;
  const KtStatus status = KiObjectWrite(file, &end);
  if (had_write) KiControlSet(KI_CONTROL_GEOMETRY_WRITE_CONTENTS, &saved_write);
  KiContentsSetDefault(saved_default);
  return status;
}

KtStatus save(KtEntity session, const char *path) noexcept {
  if (KI_FAILED(kv_sn_entity_paths_declare())) return kBad;
  if (!session || !KiEntityIsType(session, KI_ENTITY_TYPE_SESSION) || !path) return kBad;
  KtNat32 format = 0, version = 0;
  KtStatus status = control_get(KI_CONTROL_IOMGR_MODE, &format);
  if (!KI_FAILED(status)) status = control_get(KI_CONTROL_IOMGR_WRITE_VERSION, &version);
  if (KI_FAILED(status)) return status;
  FormatKept kept(format);
  if (version > kLastLegacyWrite) {
    status = control_set(KI_CONTROL_IOMGR_MODE, KI_IOMGR_MODE_ARCHIVE);
  } else {
    if (version < kOldestWriteVersion) return kBad;  // before any file is opened
    status = control_set(KI_CONTROL_IOMGR_MODE, KI_IOMGR_MODE_LEGACY);
  }
  if (KI_FAILED(status)) return status;
  FILE *file = KiFileOpenExtended(path, kOpenWrite, kFileContext);
  if (!file) return kBad;
  status = KiObjectOpen(file, KI_OBJECT_OPEN_WRITE);
  ObjectFile object(file, !KI_FAILED(status));
  if (KI_FAILED(status)) return status;
  KvEntityWriteSetVersion(0);
  KtPrimRef loose = loose_primitives(session);
  status = write_word(file, KI_SESSION_FILE_VERSION);
  if (!KI_FAILED(status)) status |= write_word(file, loose ? 1 : 0);
  if (!KI_FAILED(status)) status |= KiEntityWrite(session, file, nullptr, kWriteFlags);
  if (!KI_FAILED(status) && loose) status |= write_primitives(file, loose);  // the tree's warnings stand
  if (loose) KiPrimitiveReferenceDestroy(loose, 0);
  return status;
}

// ---- reading ----

void notify_unreadable(const char *path) noexcept {
  KiSessionNotify(nullptr, kNotifyFile, kMessageUnreadable, nullptr, "%s", path);
}

// Hands a read list to the session with the next list id.
KtStatus set_primitives(KtEntity session, KtNat32 flag, KtPrimRef list) noexcept {
  if (list) kv_sn_session_repair_primitives(session, list, KI_SESSION_REPAIR_TEXTURE);
  return KiEntityAction(session, KI_SESSION_ACTION_TAKE_PRIMITIVES, flag | kTakeFlags, g_next_list++, list);
}

// A record read that is not taken: its object goes back the way it came.
void release_record(KtObjectRecord &r) noexcept {
  const KtNat32 id = r.type & KI_DATA_OBJECT_ID_MASK;
  const bool by_value = (id >= KI_DATA_OBJECT_INT32 && id <= KI_DATA_OBJECT_DOUBLE) ||
                        (id >= KI_DATA_OBJECT_VECTOR && id <= KI_DATA_OBJECT_FLOAT4_B);
  if (by_value || !r.payload.pointer) return;
  if (KtDataObjectDeallocator release = KiDataObjectGetDeallocator(id))
    release(r.payload.pointer);
  else
    KiDeallocate(r.payload.pointer);
  r.payload.pointer = nullptr;
}

KtStatus read_word(FILE *file, KtNat32 *value) noexcept {
  KtObjectRecord r{};
  const KtStatus status = KiObjectRead(file, &r);
  if (KI_FAILED(status)) return status;
  if ((r.type & KI_DATA_OBJECT_ID_MASK) != KI_DATA_OBJECT_NAT32) {
    release_record(r);
    return kBad;
  }
  *value = r.payload.words[0];
  return status;
}

// Version 3: objects until the first without a primitive.
KtStatus read_loose(FILE *file, KtPrimRef *list) noexcept {
  for (;;) {
    KtObjectRecord r{};
    const KtStatus status = KiObjectRead(file, &r);
    if (KI_FAILED(status)) return status;
    if ((r.type & KI_DATA_OBJECT_ID_MASK) != (KI_OBJECT_SESMAN_LOOSE_PRIMITIVE & KI_DATA_OBJECT_ID_MASK)) {
      release_record(r);
      return KI_STATUS_OK;
    }
    auto primitive = static_cast<KtPrim>(r.payload.pointer);
    if (!primitive) return KI_STATUS_OK;
    KtPrimRef one = KiPrimitiveReferenceCreate(primitive);
    if (!one) return KI_STATUS_NO_MEMORY;
    *list = *list ? KiPrimitiveReferenceAppend(*list, one) : one;
  }
}

// The session tree; an entity that is no session is destroyed, not left
// behind in the database.
KtEntity read_session(FILE *file, KtNat32 read_flags) noexcept {
  KtEntity e = KiEntityRead(file, nullptr, read_flags);
  if (e && !KiEntityIsType(e, KI_ENTITY_TYPE_SESSION)) {
    KiEntityDestroy(e);
    e = nullptr;
  }
  return e;
}

KtEntity read_current_layout(FILE *file, const char *path, KtNat32 flags) noexcept {
  KtNat32 version = 0, loose = 0;
  if (KI_FAILED(read_word(file, &version)) || KI_FAILED(read_word(file, &loose))) return nullptr;
  KtEntity session = read_session(file, kReadFlags);
  if (!session) return nullptr;
  if (!(flags & KI_SESSION_KGA_NOT_CURRENT)) KiSessionSet(session);
  KiApplicationModifyPath(0, path, kPathOperationRefresh, nullptr);
  if (!(loose & 1)) return session;
  KtPrimRef list = nullptr;
  KtStatus status = KI_STATUS_OK;
  if (version == kVersion2) {
    KtObjectRecord r{};
    status = KiObjectRead(file, &r);
    // Only a list object holds a list; anything else read here is given back.
    if (!KI_FAILED(status) && (r.type & KI_DATA_OBJECT_ID_MASK) == KI_OBJECT_SESMAN_LOOSE_PRIMITIVE_LIST)
      list = static_cast<KtPrimRef>(r.payload.pointer);
    else if (!KI_FAILED(status))
      release_record(r);
  } else {
    status = read_loose(file, &list);
  }
  if (KI_FAILED(status)) {
    // A session without the primitives it was saved with is not handed out.
    if (list) KiPrimitiveReferenceDestroy(list, 1);
    KiEntityDestroy(session);
    return nullptr;
  }
  set_primitives(session, 1, list);
  return session;
}

KtEntity read_oldest_layout(FILE *file, KtNat32 flags) noexcept {
  KtEntity session = read_session(file, kOldestSessionFlags);
  if (!session) return nullptr;
  KtEntity second = KiEntityRead(file, nullptr, kOldestGroupFlags);
  if (!second) return session;
  if (!(flags & KI_SESSION_KGA_NOT_CURRENT)) KiSessionSet(session);
  KtData group{};
  if (KiEntityGetVariable(second, KI_SESSION_ROOT_VAR_GROUP, &group) != KI_STATUS_OK) {
    KiEntityDestroy(second);  // nothing refers to it: not left behind in the database
    return session;
  }
  KiEntitySetEntity(session, second, nullptr, kMovePlace);
  KtPrimRef children = nullptr;
  if (group.value.ptr) {
    KtPrimRef expanded = KiPrimitiveExpand(static_cast<KtPrim>(group.value.ptr), nullptr, kExpandStored);
    KtData cell{};
    if (expanded && KiPrimitiveGetProperty(expanded->primitive, kPropChildren, &cell) == KI_STATUS_OK && cell.value.ptr)
      children = *static_cast<KtPrimRef *>(cell.value.ptr);
  }
  if (children) kv_sn_session_repair_primitives(session, children, 0xFF);
  set_primitives(session, 0, children);
  KiEntitySetEntity(nullptr, second, nullptr, kMoveTakeOut);
  return session;
}

// The views read with a session belong to it from the start: a view left
// unattached renders nothing, and every reader had to attach it itself.
void attach_views(KtEntity session) noexcept {
  KtEntityRef views = nullptr;
  if (!session || KI_FAILED(kv_sn_session_get_repository_entities(kv_sn_session_from_entity(session),
                                                                   KI_ENTITY_TYPE_VIEW, &views)))
    return;
  // Each view joins at the head of its folder: last first keeps the file's order.
  std::vector<KtEntity> found;
  try {
    for (KtEntityRef node = views; node; node = node->next)
      if (KiEntityIsType(node->entity, KI_ENTITY_TYPE_VIEW)) found.push_back(node->entity);
  } catch (...) {
    found.clear();  // without memory the views stay as read, for the caller to attach
  }
  if (views) KiEntityRefDestroy(views);
  for (auto view = found.rbegin(); view != found.rend(); ++view) KiSessionViewSetSession(*view, session);
}

KtEntity create_from(const char *path, KtNat32 flags) noexcept {
  if (KI_FAILED(kv_sn_entity_paths_declare())) return nullptr;
  if (!path) return nullptr;
  KtNat32 format = 0;
  if (KI_FAILED(control_get(KI_CONTROL_IOMGR_MODE, &format))) return nullptr;
  FormatKept kept(format);
  if (KI_FAILED(control_set(KI_CONTROL_IOMGR_MODE, KI_IOMGR_MODE_BOTH))) return nullptr;
  FILE *file = KiFileOpenExtended(path, kOpenRead, kFileContext);
  if (!file) return nullptr;
  KiApplicationModifyPath(0, path, kPathOperationAdd, nullptr);
  const KtStatus opened = KiObjectOpen(file, KI_OBJECT_OPEN_READ);
  ObjectFile object(file, !KI_FAILED(opened));
  if (KI_FAILED(opened)) return nullptr;
  KtNat32 type = 0;
  if (KI_FAILED(KiObjectGetNextObjectType(file, &type))) {
    notify_unreadable(path);
    return nullptr;
  }
  KtEntity session =
      type == KI_DATA_OBJECT_NAT32 ? read_current_layout(file, path, flags) : read_oldest_layout(file, flags);
  attach_views(session);
  return session;
}

}  // namespace

// Each public call below enters the interface guard itself.
KtStatus KiSessionSaveToKGA(KtEntity session, const char *path) noexcept { return save(session, path); }

KtEntity KiSessionCreateFromKGA(const char *path, KtNat32 flags) noexcept { return create_from(path, flags); }
