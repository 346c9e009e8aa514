/*
** Plug-in archive files: saving one plug-in, creating one from a file, and
** creating every plug-in of a file that holds several objects (plug-ins,
** or entity trees whose plug-in entities carry them). The object interface
** is switched to the tagged archive for the length of each call and put
** back on every path; the archive form (binary or XML) is the archive
** module's.
**
** Whatever a file holds that is not handed to the caller is destroyed:
** materials, shaders, entity trees, and plug-ins read after a failure.
** Object I/O and session-manager functions are reached through the
** module's late-bound slots. Runs on the thread that loads plug-ins.
*/
#include <cstdio>

#include "ki/control.h"
#include "ki/file.h"
#include "ki/io_manager.h"
#include "ki/kva_ids.h"
#include "ki/shading_material.h"
#include "ki/kva_object_io.h"
#include "ki/plugin_files.h"
#include "ki/sesman_ids.h"
#include "ki/shader.h"
#include "ki/shaderdb_ids.h"
#include "plugins/plugin/plugin_private.h"
#include "system/kit/cells.h"
#include "system/kit/control_switch.h"

namespace {

constexpr KtNat32 kObjectMaterial = 31, kObjectShader = 30;
constexpr KtNat32 kObjectEntity = KI_OBJECT_SESMAN_ENTITY;  // a session-manager entity tree
constexpr KtNat32 kEntityTypePlugIn = 24;
constexpr KtNat32 kMaskAdd = 1;

template <class F>
F object_io(size_t slot) noexcept {
  return kv_pl_bound<F>(&KvPlContext::object_io, slot);
}
template <class F>
F sesman(size_t slot) noexcept {
  return kv_pl_bound<F>(&KvPlContext::sesman, slot);
}

// The object interface for one call: the archive back end, and the handle
// it expects (a file name when it reads XML, the open file otherwise).
class ArchiveCall {
 public:
  ArchiveCall(FILE *file, const char *path, bool reading) noexcept
      : mode_(KI_CONTROL_IOMGR_MODE, kv_cell_enum(KI_IOMGR_MODE_ARCHIVE)), handle_(file) {
    KtData form{};
    if (reading && KiControlGet(KI_CONTROL_KVA_ARCHIVE_FORM, &form) == KI_STATUS_OK &&
        form.value.n32 == KI_KVA_ARCHIVE_FORM_TEXT)
      handle_ = const_cast<char *>(path);
  }
  void *handle() const noexcept { return handle_; }
  KtStatus open(KtNat32 flags) noexcept {
    auto f = object_io<decltype(&KiObjectOpen)>(KV_PL_OBJECT_OPEN);
    return f ? f(handle_, flags) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
  }
  KtStatus read(KtObjectRecord *record) noexcept {
    *record = KtObjectRecord{};
    auto f = object_io<decltype(&KiObjectRead)>(KV_PL_OBJECT_READ);
    return f ? f(handle_, record) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
  }
  KtStatus write(KtObjectRecord *record) noexcept {
    auto f = object_io<decltype(&KiObjectWrite)>(KV_PL_OBJECT_WRITE);
    return f ? f(handle_, record) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
  }
  KtStatus count(KtNat32 *n) noexcept {
    *n = 0;
    auto f = object_io<decltype(&KiObjectGetStoredObjectsCount)>(KV_PL_OBJECT_GET_STORED_OBJECTS_COUNT);
    return f ? f(handle_, n) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
  }
  KtStatus close() noexcept {
    auto f = object_io<decltype(&KiObjectClose)>(KV_PL_OBJECT_CLOSE);
    return f ? f(handle_) : KtStatus(KI_STATUS_MODULE_NOT_INITIALISED);
  }

 private:
  KvSsControlSwitch mode_;  // KI_CONTROL_IOMGR_MODE, back at the end of the call
  void *handle_;
};

KtNat32 type_of(const KtObjectRecord &record) noexcept { return record.type & KI_LOB_TYPE_MASK; }

// The session manager's interface shaders are there ("light studio").
bool light_studio() noexcept { return KvShaderExists(KI_SHADER_CLASS_INTERFACE, "light studio") != 0; }

KtStatus destroy_entity(KtEntity entity) noexcept {
  auto destroy = sesman<KvPlEntityDestroy>(KV_PL_SM_ENTITY_DESTROY);
  return destroy && entity ? destroy(entity) : KtStatus(KI_STATUS_OK);
}

// The plug-in of a plug-in entity, or null.
KtPlugIn entity_plugin(KtEntity entity) noexcept {
  auto get = sesman<KvPlEntityGetVariable>(KV_PL_SM_ENTITY_GET_VARIABLE);
  KtData cell{};
  if (!get || get(entity, KI_PLUGIN_ENTITY_VARIABLE, &cell) != KI_STATUS_OK) return nullptr;
  return static_cast<KtPlugIn>(cell.value.ptr);
}

// Destroys an object read from a file that no one takes.
void discard(const KtObjectRecord &record) noexcept {
  void *object = record.payload.pointer;
  if (!object) return;
  switch (type_of(record)) {
    case KI_OBJECT_PLUGIN: KiPlugInDestroy(static_cast<KtPlugIn>(object)); break;
    case kObjectEntity: destroy_entity(static_cast<KtEntity>(object)); break;
    case kObjectMaterial: KiMaterialDestroy(static_cast<KtMaterial>(object)); break;
    case kObjectShader: KiShaderDestroy(static_cast<KtShader>(object)); break;
    default: break;  // a type of no known owner
  }
}

// Appends plugin to *list holding a use of it; KI_STATUS_NO_MEMORY without a node.
KtStatus append(_gref **list, KtPlugIn plugin, bool take_use) noexcept {
  _gref *node = KiPlugInReferenceCreate(plugin);
  if (!node) return KI_STATUS_NO_MEMORY;
  if (take_use) KvPlugInIncrementUseCount(plugin);
  *list = KiPlugInReferenceAppend(*list, node);
  return KI_STATUS_OK;
}

// Every plug-in of the plug-in entities below entity, appended to *list.
KtStatus entity_plugins(KtEntity entity, _gref **list) noexcept {
  auto find = sesman<KvPlEntityFind>(KV_PL_SM_ENTITY_FIND);
  auto mask_of = sesman<KvPlMaskFlagOperation>(KV_PL_SM_MASK_FLAG_OPERATION);
  auto release = sesman<KvPlEntityRefDestroy>(KV_PL_SM_ENTITY_REF_DESTROY);
  if (!find || !mask_of) return KI_STATUS_OK;
  _KtMask *mask = mask_of(nullptr, kMaskAdd, kEntityTypePlugIn);
  KtEntityRef found = nullptr;
  if (find(entity, nullptr, mask, nullptr, 0, 0, 0, &found) <= 0) return KI_STATUS_OK;
  KtStatus status = KI_STATUS_OK;
  for (KtEntityRef r = found; r; r = r->next) {
    KtPlugIn p = entity_plugin(r->entity);
    // The list holds a use of each plug-in: the entity gives its own back.
    if (!p) status |= KI_STATUS_FAIL;
    else status |= append(list, p, true);
  }
  if (release) release(found);
  return status;
}

void report_unusable(const char *path) noexcept {
  kv_pl_report_text(KI_STATUS_WARNING, KI_PLUGIN_MSG_ARCHIVE_FAILED, path);
  kv_pl_notify_texts(KI_PLUGIN_EVENT_ARCHIVE_FAILED, path);
}

}  // namespace

extern "C" {

KtStatus KvPlugInSaveToArchiveFile(const char *path, KtPlugIn plugin) noexcept {
  if (!path || !plugin) return KI_STATUS_BAD_ARGUMENT;
  FILE *file = KiFileOpen(path, KI_FILE_WRITE);
  if (!file) return KI_STATUS_FAIL;
  KtStatus status;
  {
    ArchiveCall call(file, path, false);
    KtObjectRecord record{};
    record.type = KI_OBJECT_PLUGIN;
    record.payload.pointer = plugin;
    status = call.open(KI_OBJECT_OPEN_WRITE);
    status |= call.write(&record);
    status |= call.close();
  }
  // Bytes still buffered reach the file only now: a save they never reach failed.
  return status | KiFileClose(file);
}

KtStatus KvPlugInCreateFromArchiveFile(const char *path, void *, KtPlugIn *out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  FILE *file = path ? KiFileOpen(path, KI_FILE_READ) : nullptr;
  if (!file) return KI_STATUS_FAIL;
  KtObjectRecord record{};
  KtStatus opened, read, closed;
  {
    ArchiveCall call(file, path, true);
    opened = call.open(KI_OBJECT_OPEN_READ);
    read = call.read(&record);
    closed = call.close();
  }
  // A plug-in the reader handed back is whole even when a part of it (a
  // locale text) failed and made the read's status a failure.
  if (opened == KI_STATUS_OK && closed == KI_STATUS_OK && type_of(record) == KI_OBJECT_PLUGIN &&
      record.payload.pointer) {
    *out = static_cast<KtPlugIn>(record.payload.pointer);
    KiFileClose(file);
    return KI_STATUS_OK;
  }
  if (opened == KI_STATUS_OK && read == KI_STATUS_OK && closed == KI_STATUS_OK) {
    const KtNat32 type = type_of(record);
    if (type == KI_OBJECT_PLUGIN && record.payload.pointer) {
      *out = static_cast<KtPlugIn>(record.payload.pointer);
      KiFileClose(file);
      return KI_STATUS_OK;
    }
    if (type == kObjectEntity) {
      auto *entity = static_cast<KtEntity>(record.payload.pointer);
      KtStatus status = KI_STATUS_OK;
      if (light_studio()) {
        KtPlugIn p = entity_plugin(entity);
        if (p) KvPlugInIncrementUseCount(p);  // the entity gives its own use back
        else status = KI_STATUS_PLUGIN_REFUSED;
        *out = p;
      }
      status |= destroy_entity(entity);
      record.payload.pointer = nullptr;
      if (status == KI_STATUS_OK) {
        KiFileClose(file);
        return KI_STATUS_OK;
      }
      if (*out) KiPlugInDestroy(*out);
      *out = nullptr;
    }
  }
  discard(record);
  report_unusable(path);
  KiFileClose(file);
  return KI_STATUS_PLUGIN_REFUSED;
}

KtStatus KvPlugInCreateFromMultiArchiveFile(const char *path, void *, _gref **out) noexcept {
  if (!out) return KI_STATUS_BAD_ARGUMENT;
  *out = nullptr;
  FILE *file = path ? KiFileOpen(path, KI_FILE_READ) : nullptr;
  if (!file) return KI_STATUS_FAIL;
  KtStatus status, closed;
  {
    ArchiveCall call(file, path, true);
    KtNat32 count = 0;
    status = call.open(KI_OBJECT_OPEN_READ);
    if (status == KI_STATUS_OK) status = call.count(&count);
    const bool studio = status == KI_STATUS_OK && count && light_studio();
    for (KtNat32 i = 0; status == KI_STATUS_OK && i < count; ++i) {
      KtObjectRecord record{};
      status |= call.read(&record);
      switch (status == KI_STATUS_OK ? type_of(record) : KI_LOB_NONE) {
        case KI_OBJECT_PLUGIN:
          if (record.payload.pointer) {
            status |= append(out, static_cast<KtPlugIn>(record.payload.pointer), false);
            if (status == KI_STATUS_OK) record.payload.pointer = nullptr;  // the list's now
          }
          break;
        case kObjectEntity:
          if (studio) status |= entity_plugins(static_cast<KtEntity>(record.payload.pointer), out);
          break;
        case KI_LOB_NONE:
          break;
        default:  // materials, shaders and anything else: not a plug-in file
          status |= KI_STATUS_PLUGIN_REFUSED;
          break;
      }
      discard(record);
    }
    // Objects after a failure are read and destroyed, never handed out.
    for (KtNat32 left = 0; status != KI_STATUS_OK && call.count(&left) == KI_STATUS_OK && left;) {
      KtObjectRecord record{};
      if (call.read(&record) != KI_STATUS_OK && !record.payload.pointer) break;
      discard(record);
    }
    closed = call.close();
  }
  KiFileClose(file);
  return status | closed;
}

}  // extern "C"
