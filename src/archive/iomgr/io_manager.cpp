/*
** The object functions of the object I/O manager: which back end writes,
** the order in which the back ends try a handle when reading, and the
** registry operations that only the legacy back end (the one registry of
** object types) answers. Also the filling of the back-end table from the
** back ends' call-backs and the emission-set services the elements use.
**
** Every function works on the calling thread's context; without it (the
** module not running) the object functions behave as with no back end.
*/
#include "archive/iomgr/io_manager_private.h"

#include "ki/context.h"
#include "ki/control.h"
#include "ki/io_manager.h"
#include "ki/kva_module.h"
#include "ki/module.h"
#include "ki/status.h"

namespace {

constexpr KtStatus kNoneTried = KI_STATUS_FAIL;
constexpr KtStatus kCountNotKnown = KI_STATUS_OBJECT_NOT_STORED;  // the legacy stream's stored-count answer

// ---- back-end selection ----

int first_back_end(KtEnum mode) noexcept { return mode == KI_IOMGR_MODE_ARCHIVE ? KV_IO_ARCHIVE : KV_IO_LEGACY; }

// Only mode 1 goes on from the legacy back end to the archive.
int last_back_end(KtEnum mode) noexcept { return mode == KI_IOMGR_MODE_BOTH ? KV_IO_ARCHIVE : first_back_end(mode); }

int write_back_end(const KvIoContext &c) noexcept {
  if (c.mode == KI_IOMGR_MODE_LEGACY) return KV_IO_LEGACY;
  if (c.mode == KI_IOMGR_MODE_ARCHIVE) return KV_IO_ARCHIVE;
  return c.write_version > KI_IOMGR_LAST_LEGACY_VERSION ? KV_IO_ARCHIVE : KV_IO_LEGACY;
}

// Tries each active back end that has the operation, in order, until
// done(status) holds; the last status tried, KI_STATUS_FAIL when none was.
template <class F, class Call, class Done>
KtStatus each_back_end(F const (&pair)[KV_IO_BACK_ENDS], Call call, Done done) noexcept {
  const KvIoContext *c = kv_io_context();
  if (!c) return kNoneTried;
  KtStatus status = kNoneTried;
  for (int i = first_back_end(c->mode); i <= last_back_end(c->mode); ++i) {
    if (!pair[i]) continue;
    status = call(pair[i]);
    if (done(status)) break;
  }
  return status;
}

template <class F, class Call>
KtStatus until_accepted(F const (&pair)[KV_IO_BACK_ENDS], Call call) noexcept {
  return each_back_end(pair, call, [](KtStatus s) { return s == 0; });
}

const KvIoOperations *operations() noexcept {
  const KvIoContext *c = kv_io_context();
  return c ? &c->operations : nullptr;
}

// The legacy back end's registry operation, or null.
template <class F>
F registry(F (KvIoOperations::*pair)[KV_IO_BACK_ENDS]) noexcept {
  const KvIoOperations *ops = operations();
  return ops ? (ops->*pair)[KV_IO_LEGACY] : nullptr;
}

// Registry operations without the object-stream module.
constexpr KtStatus kNoRegistry = KI_STATUS_MODULE_NOT_INITIALISED;

template <class F>
void fetch(F (&pair)[KV_IO_BACK_ENDS], KtNat32 legacy_id, KtNat32 archive_id, bool legacy, bool archive) noexcept {
  pair[KV_IO_LEGACY] = legacy ? reinterpret_cast<F>(KiCallBackGet(legacy_id)) : nullptr;
  pair[KV_IO_ARCHIVE] = archive ? reinterpret_cast<F>(KiCallBackGet(archive_id)) : nullptr;
}

}  // namespace

KvIoContext *kv_io_context() noexcept { return static_cast<KvIoContext *>(KiContext(KI_MODULE_IOMGR)); }

KvIoEmissionServices kv_io_emission_services() noexcept {
  const KvIoContext *c = kv_io_context();
  return c ? c->emission : kv_lo_default_emission_services();
}

KtStatus kv_io_fill_operations(KvIoOperations *ops) noexcept {
  const bool legacy = KiModuleIsInitialised(KI_MODULE_OBJECT, 0) == 0;
  const bool archive = KiModuleIsInitialised(KI_MODULE_KVAIO, 0) == 0;
  fetch(ops->write, KI_CALL_BACK_OBJECT_WRITE, KI_CALL_BACK_KVA_OBJECT_WRITE, legacy, archive);
  fetch(ops->get_next_type, KI_CALL_BACK_OBJECT_GET_NEXT_TYPE, KI_CALL_BACK_KVA_OBJECT_GET_NEXT_OBJECT_TYPE, legacy,
        archive);
  fetch(ops->read_specific, KI_CALL_BACK_OBJECT_READ_SPECIFIC, KI_CALL_BACK_KVA_OBJECT_READ_SPECIFIC, legacy, archive);
  fetch(ops->read, KI_CALL_BACK_OBJECT_READ, KI_CALL_BACK_KVA_OBJECT_READ, legacy, archive);
  fetch(ops->open, KI_CALL_BACK_OBJECT_OPEN, KI_CALL_BACK_KVA_OBJECT_OPEN, legacy, archive);
  fetch(ops->close, KI_CALL_BACK_OBJECT_CLOSE, KI_CALL_BACK_KVA_OBJECT_CLOSE, legacy, archive);
  fetch(ops->get_version, KI_CALL_BACK_OBJECT_GET_VERSION, KI_CALL_BACK_KVA_OBJECT_GET_VERSION, legacy, archive);
  fetch(ops->set_version, KI_CALL_BACK_OBJECT_SET_VERSION, KI_CALL_BACK_KVA_OBJECT_SET_VERSION, legacy, archive);
  fetch(ops->declare, KI_CALL_BACK_OBJECT_DECLARE, KI_CALL_BACK_KVA_OBJECT_DECLARE, legacy, archive);
  fetch(ops->set_func, KI_CALL_BACK_OBJECT_SET_FUNCTION, KI_CALL_BACK_KVA_OBJECT_SET_FUNC, legacy, archive);
  fetch(ops->get_func, KI_CALL_BACK_OBJECT_GET_FUNCTION, KI_CALL_BACK_KVA_OBJECT_GET_FUNC, legacy, archive);
  fetch(ops->get_read_status, KI_CALL_BACK_OBJECT_GET_READ_STATUS, KI_CALL_BACK_KVA_OBJECT_GET_READ_STATUS, legacy,
        archive);
  fetch(ops->get_stored_count, KI_CALL_BACK_OBJECT_STORED_COUNT, KI_CALL_BACK_KVA_OBJECT_GET_STORED_OBJECTS_COUNT,
        legacy, archive);
  fetch(ops->reset_pointer_table, KI_CALL_BACK_OBJECT_RESET_POINTER_TABLE,
        KI_CALL_BACK_KVA_OBJECT_RESET_POINTER_TABLE, legacy, archive);
  return legacy || archive ? 0 : KI_STATUS_FAIL;
}

extern "C" {

KtStatus KiObjectOpen(void *handle, KtNat32 flags) noexcept {
  const KvIoContext *c = kv_io_context();
  if (!c) return kNoneTried;
  // The back ends know exactly two modes; other flag bits mean nothing to them.
  if (flags & KI_OBJECT_OPEN_WRITE) {
    KvIoOpen open = c->operations.open[write_back_end(*c)];
    return open ? open(handle, KI_OBJECT_MODE_WRITE) : KI_STATUS_BAD_ARGUMENT;
  }
  return until_accepted(c->operations.open, [=](KvIoOpen f) { return f(handle, KI_OBJECT_MODE_READ); });
}

KtStatus KiObjectClose(void *handle) noexcept {
  const KvIoOperations *ops = operations();
  if (!ops) return kNoneTried;
  return until_accepted(ops->close, [=](KvIoClose f) { return f(handle); });
}

KtStatus KiObjectWrite(void *handle, KtObjectRecord *record) noexcept {
  const KvIoContext *c = kv_io_context();
  KvIoWrite write = c ? c->operations.write[write_back_end(*c)] : nullptr;
  return write ? write(handle, record) : KI_STATUS_ERROR_BAD_ARGUMENT;
}

KtStatus KiObjectRead(void *handle, KtObjectRecord *record) noexcept {
  const KvIoOperations *ops = operations();
  if (!ops) return kNoneTried;
  return until_accepted(ops->read, [=](KvIoRead f) { return f(handle, record); });
}

KtStatus KiObjectReadSpecific(void *handle, KtNat32 type, KtObjectRecord *record) noexcept {
  const KvIoOperations *ops = operations();
  if (!ops) return kNoneTried;
  return until_accepted(ops->read_specific, [=](KvIoReadSpecific f) { return f(handle, type, record); });
}

KtStatus KiObjectGetNextObjectType(void *handle, KtNat32 *type) noexcept {
  const KvIoOperations *ops = operations();
  if (!ops) return kNoneTried;
  return until_accepted(ops->get_next_type, [=](KvIoGetNextType f) { return f(handle, type); });
}

KtStatus KiObjectGetStoredObjectsCount(void *handle, KtNat32 *count) noexcept {
  const KvIoOperations *ops = operations();
  if (!ops) return kNoneTried;
  // A legacy stream never knows its count: its KI_STATUS_OBJECT_NOT_STORED ends the search.
  return each_back_end(
      ops->get_stored_count, [=](KvIoGetStoredCount f) { return f(handle, count); },
      [](KtStatus s) { return s == 0 || s == kCountNotKnown; });
}

KtNat32 KiObjectGetVersion(void *handle, KtNat32 type) noexcept {
  const KvIoOperations *ops = operations();
  if (!ops) return 0;
  KtNat32 version = 0;
  each_back_end(
      ops->get_version,
      [&](KvIoGetVersion f) {
        version = f(handle, type);
        return version;
      },
      [](KtNat32 v) { return v != 0; });
  return version;
}

KtStatus KiObjectResetPointerTable(void *handle, KtNat32 type, KtNat32 buckets) noexcept {
  const KvIoOperations *ops = operations();
  if (!ops) return kNoneTried;
  return until_accepted(ops->reset_pointer_table,
                        [=](KvIoResetPointerTable f) { return f(handle, type, buckets); });
}

KtStatus KiObjectGetReadStatus(void *handle) noexcept {
  KvIoGetReadStatus f = registry(&KvIoOperations::get_read_status);
  return f ? f(handle) : kNoRegistry;
}

KtStatus KiObjectDeclare(KtNat32 type, KtNat32 version, KtDataObjectInterfaceEncoder encoder,
                         KtDataObjectInterfaceDecoder decoder, KtDataObjectAllocator allocator,
                         KtDataObjectDeallocator deallocator) noexcept {
  KvIoDeclare f = registry(&KvIoOperations::declare);
  return f ? f(type, version, encoder, decoder, allocator, deallocator) : kNoRegistry;
}

KtStatus KiObjectSetVersion(KtNat32 type, KtNat32 version) noexcept {
  KvIoSetVersion f = registry(&KvIoOperations::set_version);
  return f ? f(type, version) : kNoRegistry;
}

KtStatus KiObjectSetFunc(KtNat32 type, KtNat32 number, void *function) noexcept {
  KvIoSetFunc f = registry(&KvIoOperations::set_func);
  return f ? f(type, number, function) : kNoRegistry;
}

void *KiObjectGetFunc(KtNat32 type, KtNat32 number) noexcept {
  KvIoGetFunc f = registry(&KvIoOperations::get_func);
  return f ? f(type, number) : nullptr;
}

}  // extern "C"
