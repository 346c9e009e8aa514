/*
** The object I/O manager's module (149, "kiiomgr"): its entry, controls,
** call-backs, start-up, shut-down, update and bytecode bindings.
**
** The byte call-backs (KI_CALL_BACK_IOMGR_STREAM_*) hold nothing of their
** own: they are the back ends' slots, read and written through the
** call-back layer so that both back ends stay in step. The object
** functions come from one table that also registers the bytecode
** bindings. The mode, write version and switches are fields of the calling
** thread's context, answered from the control table.
*/
#include <cstring>

#include "archive/iomgr/io_manager_private.h"
#include "ki/context.h"
#include "ki/control.h"
#include "ki/emission_set.h"
#include "ki/io_manager.h"
#include "ki/kva_module.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/shader.h"
#include "ki/status.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"

namespace {

#define KV_IO_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DBFDu;

constexpr KtStatus kNoSuchId = KI_STATUS_FAIL;
constexpr KtStatus kOutOfStep = KI_STATUS_WARNING;  // the back ends hold different byte functions

bool installed(KtNat32 module) noexcept { return KiModuleIsInitialised(module, 0) == 0; }

// ---- the mode ----

KtStatus switch_mode(KvIoContext &c, KtNat32 mode) noexcept {
  if (mode == c.mode) return 0;
  switch (mode) {
    case KI_IOMGR_MODE_BOTH: break;
    case KI_IOMGR_MODE_LEGACY:
      if (!c.operations.open[KV_IO_LEGACY]) return KI_STATUS_IOMGR_NO_BACK_END;
      break;
    case KI_IOMGR_MODE_ARCHIVE:
      if (!c.operations.open[KV_IO_ARCHIVE]) return KI_STATUS_IOMGR_NO_BACK_END;
      break;
    default: return KI_STATUS_BAD_ARGUMENT;
  }
  c.mode = mode;
  return 0;
}

// ---- context copies of worker threads ----

// A copy shares the open argument without owning it: a worker that sets
// another one must not free the block the main context still holds, and
// frees its own when its copy goes.
KtStatus context_copy(void *source, void **slot) {
  auto *copy = static_cast<KvIoContext *>(KiAllocate(sizeof(KvIoContext)));
  if (!copy) return KI_STATUS_NO_MEMORY;
  std::memcpy(copy, source, sizeof(KvIoContext));
  copy->open_argument_lent = copy->open_argument != nullptr;
  *slot = copy;
  return 0;
}

KtStatus context_delete(void *context) {
  auto *c = static_cast<KvIoContext *>(context);
  if (!c) return 0;  // the copy was never made (an earlier module's copy failed)
  if (!c->open_argument_lent) KiDeallocate(c->open_argument);
  KiDeallocate(c);
  return 0;
}

KtStatus context_update(void *) { return 0; }

// ---- start-up and shut-down ----

void fetch_emission_services(KvIoEmissionServices &services) noexcept {
  if (services.create != kv_lo_default_emission_services().create) return;
  if (void *f = KiCallBackGet(KI_CALL_BACK_EMISSION_SET_CREATE))
    services.create = reinterpret_cast<KtEmissionSetCreateFunc>(f);
  if (void *f = KiCallBackGet(KI_CALL_BACK_EMISSION_SET_ENQUIRE))
    services.enquire = reinterpret_cast<KtEmissionSetEnquireFunc>(f);
  if (void *f = KiCallBackGet(KI_CALL_BACK_EMISSION_SET_DESTROY))
    services.destroy = reinterpret_cast<KtEmissionSetDestroyFunc>(f);
}

KtStatus iomgr_terminate() noexcept;

KtStatus iomgr_initialise() noexcept {
  if (kv_io_context()) return 0;
  auto *c = static_cast<KvIoContext *>(KiAllocate(sizeof(KvIoContext)));
  if (!c) return KI_STATUS_NO_MEMORY;
  std::memset(c, 0, sizeof *c);
  c->write_version = KI_IOMGR_DEFAULT_WRITE_VERSION;
  c->emission = kv_lo_default_emission_services();
  c->read_newer_shaders = KI_TRUE;
  if (kv_io_fill_operations(&c->operations) != 0) {
    KiDeallocate(c);
    return KI_STATUS_FAIL;
  }
  KtStatus status = KiContextRegister(KI_MODULE_IOMGR, c, context_copy, context_delete, context_update);
  if (status) {
    KiDeallocate(c);
    return status;
  }
  fetch_emission_services(c->emission);
  status |= switch_mode(*c, KI_IOMGR_MODE_BOTH);
  // The elements are the archive's: without it there is nothing to declare them in.
  if (installed(KI_MODULE_KVAIO)) {
    status |= kv_io_declare_core_elements();
    status |= kv_io_declare_shader_elements();
  }
  if (KI_FAILED(status)) iomgr_terminate();  // nothing stops a module whose start failed
  return status;
}

KtStatus iomgr_terminate() noexcept {
  KvIoContext *c = kv_io_context();
  if (!c) return 0;
  KiDeallocate(c->open_argument);  // no back end took it
  const KtStatus status = KiContextUnregister(KI_MODULE_IOMGR);
  KiDeallocate(c);
  return status;
}

// ---- controls ----

void *context_record() noexcept { return kv_io_context(); }

KtStatus mode_set(void *record, const KtData *cell) noexcept {
  return switch_mode(*static_cast<KvIoContext *>(record), cell->value.n32);
}

// Null is how a back end takes the block: it is not freed then. The block
// already held, set again, stays alive.
KtStatus open_argument_set(void *record, const KtData *cell) noexcept {
  auto *c = static_cast<KvIoContext *>(record);
  if (cell->value.ptr && cell->value.ptr != c->open_argument && !c->open_argument_lent)
    KiDeallocate(c->open_argument);
  if (cell->value.ptr != c->open_argument) c->open_argument_lent = KI_FALSE;
  c->open_argument = cell->value.ptr;
  return KI_STATUS_OK;
}

KtStatus unknown_shader_set(void *record, const KtData *cell) noexcept {
  return kv_lo_unknown_shader_set(&static_cast<KvIoContext *>(record)->unknown_shader, cell);
}

const KvControlRow kControls[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_IOMGR_MODE, KI_TYPE_ENUM, KvIoContext, mode, mode_set),
    KV_CONTROL_FIELD(KI_CONTROL_IOMGR_WRITE_VERSION, KI_TYPE_ENUM, KvIoContext, write_version),
    KV_CONTROL_RULE_SET(KI_CONTROL_IOMGR_OPEN_ARGUMENT, KI_TYPE_GENERIC_PTR, KvIoContext, open_argument,
                        open_argument_set),
    KV_CONTROL_RULE_SET(KI_CONTROL_IOMGR_UNKNOWN_SHADER, KI_TYPE_BOOLEAN, KvIoContext, unknown_shader,
                        unknown_shader_set),
    KV_CONTROL_FIELD(KI_CONTROL_IOMGR_IMAGE_GAMMA, KI_TYPE_BOOLEAN, KvIoContext, image_gamma),
};

const KvControlTable kControlTable = {kControls, context_record, kNoSuchId, kNoSuchId};

// ---- call-backs and bytecode bindings ----

// The object functions, handed out and never replaced, each offered to
// bytecode too, but for the two that install functions: bytecode has none
// of its own, only host functions got elsewhere, which the streams would
// call with an object type's arguments.
const KvFunctionRow kFunctions[] = {
    KV_FUNCTION_REFUSED(KI_CALL_BACK_IOMGR_OBJECT_DECLARE, KiObjectDeclare),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_WRITE, KiObjectWrite),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_READ, KiObjectRead),
    KV_FUNCTION_REFUSED(KI_CALL_BACK_IOMGR_OBJECT_SET_FUNC, KiObjectSetFunc),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_GET_VERSION, KiObjectGetVersion),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_GET_STORED_OBJECTS_COUNT, KiObjectGetStoredObjectsCount),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_RESET_POINTER_TABLE, KiObjectResetPointerTable),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_GET_FUNC, KiObjectGetFunc),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_SET_VERSION, KiObjectSetVersion),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_GET_READ_STATUS, KiObjectGetReadStatus),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_READ_SPECIFIC, KiObjectReadSpecific),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_GET_NEXT_OBJECT_TYPE, KiObjectGetNextObjectType),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_CLOSE, KiObjectClose),
    KV_FUNCTION(KI_CALL_BACK_IOMGR_OBJECT_OPEN, KiObjectOpen),
    KV_FUNCTION(0, KiEntryIOManager),
};

const KvCallBackTable kCallBacks = {kFunctions, {}, nullptr, kNoSuchId, KI_STATUS_BAD_ARGUMENT};

// Where each byte call-back lives in the back ends (0: not kept there).
struct KvIoByteSlot {
  KtNat32 id;
  KtNat32 legacy;
  KtNat32 archive;
};

const KvIoByteSlot kByteSlots[] = {
    {KI_CALL_BACK_IOMGR_STREAM_READ, KI_CALL_BACK_OBJECT_READ_BYTES, KI_CALL_BACK_KVA_STREAM_READ},
    {KI_CALL_BACK_IOMGR_STREAM_WRITE, KI_CALL_BACK_OBJECT_WRITE_BYTES, KI_CALL_BACK_KVA_STREAM_WRITE},
    {KI_CALL_BACK_IOMGR_STREAM_SEEK, 0, KI_CALL_BACK_KVA_STREAM_SEEK},
    {KI_CALL_BACK_IOMGR_STREAM_OPEN, 0, KI_CALL_BACK_KVA_STREAM_OPEN},
    {KI_CALL_BACK_IOMGR_STREAM_CLOSE, 0, KI_CALL_BACK_KVA_STREAM_CLOSE},
};

// Get: the legacy back end's function where it keeps one, else the
// archive's; a warning when both keep one and they differ.
KtStatus byte_slot_get(const KvIoByteSlot &slot, KtData *cell) noexcept {
  const bool legacy = slot.legacy && installed(KI_MODULE_OBJECT);
  const bool archive = installed(KI_MODULE_KVAIO);
  if (!legacy && !archive) return kNoSuchId;
  void *held = legacy ? KiCallBackGet(slot.legacy) : nullptr;
  void *other = archive ? KiCallBackGet(slot.archive) : nullptr;
  kv_cell_answer(cell, kv_cell_function(legacy ? held : other));
  return legacy && archive && held != other ? kOutOfStep : 0;
}

KtStatus byte_slot_set(const KvIoByteSlot &slot, void *function) noexcept {
  const bool legacy = slot.legacy && installed(KI_MODULE_OBJECT);
  const bool archive = installed(KI_MODULE_KVAIO);
  if (!legacy && !archive) return kNoSuchId;
  KtStatus status = 0;
  if (legacy) status |= KvCallBackSet(slot.legacy, function);
  if (archive) status |= KvCallBackSet(slot.archive, function);
  return status;
}

// The byte call-backs keep their own logic; the rest comes from the table.
KtStatus iomgr_call_back(KtNat32 mode, KtNat32 id, KtData *cell) noexcept {
  for (const KvIoByteSlot &slot : kByteSlots) {
    if (slot.id != id) continue;
    if (mode == KI_CALL_BACK_GET) return byte_slot_get(slot, cell);
    return cell ? byte_slot_set(slot, cell->value.ptr) : KI_STATUS_BAD_ARGUMENT;
  }
  return kv_call_back_answer(kCallBacks, mode, id, cell);
}

// ---- update ----

// Runs once every module is up: the shader database may offer the
// "unknown" prototype only now.
KtStatus iomgr_update() noexcept {
  KvIoContext *c = kv_io_context();
  if (!c) return 0;
  if (!c->unknown_shader && installed(KI_MODULE_SHADERDB))
    c->unknown_shader = kv_lo_unknown_prototype_exists() ? KI_TRUE : KI_FALSE;
  return kv_functions_register_once(c->bindings_registered, kFunctions);
}

const KtModuleDescriptor kIoManagerModule = {
    .id = KI_MODULE_IOMGR, .name = "kiiomgr", .banner = KV_IO_BANNER, .version = kVersion, .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = iomgr_initialise, .terminate = iomgr_terminate, .update = iomgr_update,
    .call_back = iomgr_call_back,
};

}  // namespace

KtStatus KiEntryIOManager(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kIoManagerModule, query, answer);
}
