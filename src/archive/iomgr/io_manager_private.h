/*
** Private interface of the object I/O manager (module 149): its context
** record and back-end table, shared by the object functions
** (io_manager.cpp) and the module's entry, controls and call-backs
** (io_manager_module.cpp).
**
** The context is registered as context 149 and copied whole for each
** worker thread; the copies share the open argument's block, which only
** the module's terminate frees.
*/
#ifndef KV_IO_MANAGER_PRIVATE_H
#define KV_IO_MANAGER_PRIVATE_H

#include "archive/iomgr/io_elements.h"
#include "ki/data_object.h"
#include "ki/object_stream.h"
#include "ki/types.h"
#include "ki/version.h"

// The back ends in their table order.
constexpr int KV_IO_LEGACY = 0;
constexpr int KV_IO_ARCHIVE = 1;
constexpr int KV_IO_BACK_ENDS = 2;

// The operations as the manager calls them. A back end may take fewer
// arguments than the manager passes (the archive's version and reset take
// no type or buckets); the extra ones are ignored by the C calling
// convention the call-back tables rely on.
using KvIoWrite = KtStatus (*)(void *handle, KtObjectRecord *record);
using KvIoGetNextType = KtStatus (*)(void *handle, KtNat32 *type);
using KvIoReadSpecific = KtStatus (*)(void *handle, KtNat32 type, KtObjectRecord *record);
using KvIoRead = KtStatus (*)(void *handle, KtObjectRecord *record);
using KvIoOpen = KtStatus (*)(void *handle, KtNat32 mode);
using KvIoClose = KtStatus (*)(void *handle);
using KvIoGetVersion = KtNat32 (*)(void *handle, KtNat32 type);
using KvIoSetVersion = KtStatus (*)(KtNat32 type, KtNat32 version);
using KvIoDeclare = KtStatus (*)(KtNat32 type, KtNat32 version, KtDataObjectInterfaceEncoder encoder,
                                 KtDataObjectInterfaceDecoder decoder, KtDataObjectAllocator allocator,
                                 KtDataObjectDeallocator deallocator);
using KvIoSetFunc = KtStatus (*)(KtNat32 type, KtNat32 number, void *function);
using KvIoGetFunc = void *(*)(KtNat32 type, KtNat32 number);
using KvIoGetReadStatus = KtStatus (*)(void *handle);
using KvIoGetStoredCount = KtStatus (*)(void *handle, KtNat32 *count);
using KvIoResetPointerTable = KtStatus (*)(void *handle, KtNat32 type, KtNat32 buckets);

// Fourteen operations, each a pair (legacy, archive); a null slot: the
// back end lacks the operation or is not installed.
struct KvIoOperations {
  KvIoWrite write[KV_IO_BACK_ENDS];
  KvIoGetNextType get_next_type[KV_IO_BACK_ENDS];
  KvIoReadSpecific read_specific[KV_IO_BACK_ENDS];
  KvIoRead read[KV_IO_BACK_ENDS];
  KvIoOpen open[KV_IO_BACK_ENDS];
  KvIoClose close[KV_IO_BACK_ENDS];
  KvIoGetVersion get_version[KV_IO_BACK_ENDS];
  KvIoSetVersion set_version[KV_IO_BACK_ENDS];
  KvIoDeclare declare[KV_IO_BACK_ENDS];
  KvIoSetFunc set_func[KV_IO_BACK_ENDS];
  KvIoGetFunc get_func[KV_IO_BACK_ENDS];
  KvIoGetReadStatus get_read_status[KV_IO_BACK_ENDS];
  KvIoGetStoredCount get_stored_count[KV_IO_BACK_ENDS];
  KvIoResetPointerTable reset_pointer_table[KV_IO_BACK_ENDS];
};

struct KvIoContext {
  KtEnum mode;                  // KI_CONTROL_IOMGR_MODE; 0 until initialise switches it to 1
  KtVersion write_version;      // KI_CONTROL_IOMGR_WRITE_VERSION
  void *open_argument;          // KI_CONTROL_IOMGR_OPEN_ARGUMENT: a KiAllocate block, ours until a back end takes it
  KvIoOperations operations;
  KtBoolean bindings_registered;
  KvIoEmissionServices emission;
  KtBoolean unknown_shader;     // KI_CONTROL_IOMGR_UNKNOWN_SHADER
  KtBoolean read_newer_shaders; // always 1
  KtBoolean image_gamma;        // KI_CONTROL_IOMGR_IMAGE_GAMMA
  KtBoolean open_argument_lent; // a worker's copy: the open argument is the main context's
};

// The calling thread's context, null while the module is not running.
KvIoContext *kv_io_context() noexcept;
// Fills both halves of the table from the back ends that are initialised;
// KI_STATUS_FAIL (and a cleared table) when neither is.
KtStatus kv_io_fill_operations(KvIoOperations *operations) noexcept;

#endif
