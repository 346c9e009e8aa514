/*
** The mesh I/O module (70, "kimeshio"): its record, entry, control table,
** the four call-back slots (writer, reader, load and save functions) with
** their built-ins listed once in the function table that also gives the
** bytecode bindings, and the built-in byte functions over a plain file.
**
** The built-in reader serves every request from a 1024-byte buffer that it
** refills from the file; a request larger than the buffer fails, so the
** file code never asks for more. The record is process-wide and unguarded:
** one save or load at a time.
*/
#include <cassert>
#include <cstring>

#include "archive/mesh/mesh_private.h"
#include "ki/status.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "system/kit/cells.h"
#include "system/kit/control_table.h"
#include "system/kit/function_table.h"
#include "system/kit/module_descriptor.h"
#include "system/memory/allocation_failure.h"

namespace {

#define KV_MI_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = KV_SS_VERSION_8_3_8_1;
constexpr KtNat32 kBuildTime = 0x4F26DC21u;

KvMeshModule *g_module = nullptr;

void *module_record() noexcept { return g_module; }

void reset_read_buffer(KvMeshModule *m) noexcept { m->read_position = m->read_left = 0; }

// ---- functions: the built-ins behind the call-backs, and the bytecode bindings ----
// The call-backs themselves are slots of the record; a slot set to null
// gets the built-in of its id back.

const KvFunctionRow kFunctions[] = {
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MESH_WRITER, kv_mi_default_write),
    KV_CALL_BACK_ONLY(KI_CALL_BACK_MESH_READER, kv_mi_default_read),
    KV_FUNCTION(KI_CALL_BACK_MESH_LOAD, KiMeshLoad),
    KV_FUNCTION(KI_CALL_BACK_MESH_SAVE, KiMeshSave),
    KV_FUNCTION(0, KiEntryMeshIO),
};

const KvSlotRow kSlots[] = {
    KV_SLOT(KI_CALL_BACK_MESH_WRITER, KvMeshModule, writer),
    KV_SLOT(KI_CALL_BACK_MESH_READER, KvMeshModule, reader),
    KV_SLOT(KI_CALL_BACK_MESH_LOAD, KvMeshModule, load),
    KV_SLOT(KI_CALL_BACK_MESH_SAVE, KvMeshModule, save),
};

const KvCallBackTable kCallBacks = {
    .functions = kFunctions,
    .slots = kSlots,
    .record = module_record,
};

void *builtin_of(KtNat32 callback) noexcept {
  const KvFunctionRow *row = kv_function_find(kFunctions, callback);
  assert(row);
  return row->function;
}

KtStatus mesh_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  if (mode == KI_CALL_BACK_SET && cell && !cell->value.ptr && kv_function_find(kFunctions, callback)) {
    KtData builtin = kv_cell_pointer(KI_TYPE_FUNC, builtin_of(callback));  // never a null function
    return kv_call_back_answer_strict(kCallBacks, mode, callback, &builtin);
  }
  if (mode != KI_CALL_BACK_GET && mode != KI_CALL_BACK_SET) return KI_STATUS_BAD_ARGUMENT;
  return kv_call_back_answer_strict(kCallBacks, mode, callback, cell);
}

// ---- life cycle ----

KtStatus mesh_initialise() noexcept {
  if (g_module) return KI_STATUS_OK;
  g_module = static_cast<KvMeshModule *>(KiAllocate(sizeof(KvMeshModule)));
  if (!g_module) return KI_STATUS_NO_MEMORY;
  std::memset(g_module, 0, sizeof *g_module);
  g_module->writer = reinterpret_cast<KtMeshWriteFunc>(builtin_of(KI_CALL_BACK_MESH_WRITER));
  g_module->reader = reinterpret_cast<KtMeshReadFunc>(builtin_of(KI_CALL_BACK_MESH_READER));
  g_module->load = builtin_of(KI_CALL_BACK_MESH_LOAD);
  g_module->save = builtin_of(KI_CALL_BACK_MESH_SAVE);
  g_module->format = g_module->format_control = KI_MESH_FORMAT_BINARY;
  g_module->bare_records = KV_MI_BARE_RECORDS;
  {
    // Null until the geometry module is started, or while its memory runs
    // short: a read asks again.
    const KvOptionalAllocations optional;
    g_module->base_contents = kv_mi_base_contents();
  }
  return KI_STATUS_OK;
}

KtStatus mesh_terminate() noexcept {
  if (!g_module) return KI_STATUS_OK;
  KiDeallocate(g_module->read_buffer);
  KiDeallocate(g_module);
  g_module = nullptr;
  return KI_STATUS_OK;
}

// ---- controls ----

KtStatus set_file(void *record, const KtData *cell) noexcept {
  auto *m = static_cast<KvMeshModule *>(record);
  m->file = static_cast<FILE *>(cell->value.ptr);
  reset_read_buffer(m);  // bytes read ahead belong to the old file
  return KI_STATUS_OK;
}

const KvControlRow kControls[] = {
    KV_CONTROL_RULE_SET(KI_CONTROL_MESH_FILE, KI_TYPE_GENERIC_PTR, KvMeshModule, file, set_file),
    KV_CONTROL_FIELD(KI_CONTROL_MESH_FORMAT, KI_TYPE_ENUM, KvMeshModule, format_control),
    KV_CONTROL_FIELD(KI_CONTROL_MESH_BARE_RECORDS, KI_TYPE_NAT32, KvMeshModule, bare_records),
    KV_CONTROL_FIELD(KI_CONTROL_MESH_NUMBERED_PROPERTY, KI_TYPE_NAT32, KvMeshModule, numbered_property),
    KV_CONTROL_FIELD(KI_CONTROL_MESH_FILE_ORDINALS, KI_TYPE_NAT32, KvMeshModule, file_ordinals),
};

const KvControlTable kControlTable = {
    .rows = kControls,
    .record = module_record,
    .unknown = KI_STATUS_FAIL,
    .read_only = KI_STATUS_FAIL,
};

// Registers the bindings once; without the machine, nothing (0).
KtStatus mesh_update() noexcept {
  if (!g_module) return KI_STATUS_OK;
  if (!g_module->base_contents) g_module->base_contents = kv_mi_base_contents();
  return kv_functions_register_once(g_module->bindings_registered, kFunctions);
}

const KtModuleDescriptor kMeshModule = {
    .id = KI_MODULE_MESHIO, .name = "kimeshio", .banner = KV_MI_BANNER, .version = kVersion, .build_time = kBuildTime,
    .control_set = kv_control_set_from<kControlTable>, .control_get = kv_control_get_from<kControlTable>,
    .initialise = mesh_initialise, .terminate = mesh_terminate, .update = mesh_update,
    .call_back = mesh_call_back,
};

}  // namespace

KvMeshModule *kv_mi_module() noexcept { return g_module; }

KtStatus kv_mi_default_write(KtNat32 count, const void *bytes) noexcept {
  if (!g_module || !g_module->file) return KI_STATUS_BAD_ARGUMENT;
  if (g_module->format != KI_MESH_FORMAT_BINARY && g_module->format != KI_MESH_FORMAT_TEXT) return KI_STATUS_OK;
  if (count == 0) return KI_STATUS_OK;
  return std::fwrite(bytes, 1, count, g_module->file) == count ? KI_STATUS_OK : KI_STATUS_FAIL;
}

KtStatus kv_mi_default_read(KtNat32 *count, void *destination) noexcept {
  if (!g_module || !g_module->file) return KI_STATUS_BAD_ARGUMENT;
  if (!count || (*count && !destination)) return KI_STATUS_FAIL;
  const size_t wanted = *count;
  if (wanted > KV_MI_READ_BUFFER_SIZE) return KI_STATUS_FAIL;
  KvMeshModule *m = g_module;
  if (!m->read_buffer) {
    m->read_buffer = static_cast<unsigned char *>(KiAllocate(KV_MI_READ_BUFFER_SIZE));
    if (!m->read_buffer) return KI_STATUS_NO_MEMORY;
    reset_read_buffer(m);
  }
  assert(m->read_position + m->read_left <= KV_MI_READ_BUFFER_SIZE);
  if (m->read_left < wanted) {
    std::memmove(m->read_buffer, m->read_buffer + m->read_position, m->read_left);
    m->read_position = 0;
    m->read_left += std::fread(m->read_buffer + m->read_left, 1, KV_MI_READ_BUFFER_SIZE - m->read_left, m->file);
    if (m->read_left < wanted) return KI_STATUS_FAIL;  // the file ends first
  }
  std::memcpy(destination, m->read_buffer + m->read_position, wanted);
  m->read_position += wanted;
  m->read_left -= wanted;
  return KI_STATUS_OK;
}

extern "C" KtStatus KiEntryMeshIO(KtNat32 query, KtData *answer) noexcept {
  return kv_ss_module_answer(kMeshModule, query, answer);
}
