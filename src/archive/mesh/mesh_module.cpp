/*
** The mesh I/O module (70, "kimeshio"): its record, entry, controls, the
** four call-backs (writer, reader, load and save functions), the built-in
** byte functions over a plain file and the bytecode bindings.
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
#include "system/kit/module_descriptor.h"
#include "system/kit/vm_binding.h"

namespace {

#define KV_MI_BANNER "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"
constexpr KtNat32 kVersion = 0x8038301u;
constexpr KtNat32 kBuildTime = 0x4F26DC21u;

KvMeshModule *g_module = nullptr;

void reset_read_buffer(KvMeshModule *m) noexcept { m->read_position = m->read_left = 0; }

KtStatus mesh_initialise() noexcept {
  if (g_module) return KI_STATUS_OK;
  g_module = static_cast<KvMeshModule *>(KiAllocate(sizeof(KvMeshModule)));
  if (!g_module) return KI_STATUS_NO_MEMORY;
  std::memset(g_module, 0, sizeof *g_module);
  g_module->writer = kv_mi_default_write;
  g_module->reader = kv_mi_default_read;
  g_module->load = reinterpret_cast<void *>(&KiMeshLoad);
  g_module->save = reinterpret_cast<void *>(&KiMeshSave);
  g_module->format = g_module->format_control = KI_MESH_FORMAT_BINARY;
  g_module->base_contents = kv_mi_base_contents();  // null until a geometry model is there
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

KtStatus mesh_control_get(KtNat32 control, KtData *cell) noexcept {
  if (!g_module || !cell) return KI_STATUS_FAIL;
  switch (control) {
    case KI_CONTROL_MESH_FILE:
      cell->type = KI_TYPE_GENERIC_PTR;
      cell->value.ptr = g_module->file;
      return KI_STATUS_OK;
    case KI_CONTROL_MESH_FORMAT:
      cell->type = KI_TYPE_ENUM;
      cell->value.n32 = g_module->format_control;
      return KI_STATUS_OK;
    default:
      return KI_STATUS_FAIL;
  }
}

KtStatus mesh_control_set(KtNat32 control, KtData *cell) noexcept {
  if (!g_module || !cell) return KI_STATUS_FAIL;
  switch (control) {
    case KI_CONTROL_MESH_FILE:
      g_module->file = static_cast<FILE *>(cell->value.ptr);
      reset_read_buffer(g_module);  // bytes read ahead belong to the old file
      return KI_STATUS_OK;
    case KI_CONTROL_MESH_FORMAT:
      g_module->format_control = cell->value.n32;
      return KI_STATUS_OK;
    default:
      return KI_STATUS_FAIL;
  }
}

// ---- call-backs ----

void **slot_of(KtNat32 callback) noexcept {
  switch (callback) {
    case KI_CALL_BACK_MESH_WRITER: return reinterpret_cast<void **>(&g_module->writer);
    case KI_CALL_BACK_MESH_READER: return reinterpret_cast<void **>(&g_module->reader);
    case KI_CALL_BACK_MESH_LOAD: return &g_module->load;
    case KI_CALL_BACK_MESH_SAVE: return &g_module->save;
    default: return nullptr;
  }
}

void *builtin_of(KtNat32 callback) noexcept {
  switch (callback) {
    case KI_CALL_BACK_MESH_WRITER: return reinterpret_cast<void *>(&kv_mi_default_write);
    case KI_CALL_BACK_MESH_READER: return reinterpret_cast<void *>(&kv_mi_default_read);
    case KI_CALL_BACK_MESH_LOAD: return reinterpret_cast<void *>(&KiMeshLoad);
    case KI_CALL_BACK_MESH_SAVE: return reinterpret_cast<void *>(&KiMeshSave);
    default: return nullptr;
  }
}

KtStatus mesh_call_back(KtNat32 mode, KtNat32 callback, KtData *cell) noexcept {
  void **slot = g_module ? slot_of(callback) : nullptr;
  if (!slot || !cell) {
    if (cell && mode == KI_CALL_BACK_GET) {
      cell->type = KI_TYPE_NULL;
      cell->value.ptr = nullptr;
    }
    return KI_STATUS_BAD_ARGUMENT;
  }
  if (mode == KI_CALL_BACK_GET) {
    cell->type = KI_TYPE_FUNC;
    cell->value.ptr = *slot;
    return KI_STATUS_OK;
  }
  if (mode != KI_CALL_BACK_SET) return KI_STATUS_BAD_ARGUMENT;
  *slot = cell->value.ptr ? cell->value.ptr : builtin_of(callback);  // never a null function
  return KI_STATUS_OK;
}

// ---- bytecode bindings ----

const KvVmBinding kBindings[] = {
    {"KiMeshLoad", &KvVmStubFor<&KiMeshLoad>::call},
    {"KiMeshSave", &KvVmStubFor<&KiMeshSave>::call},
    {"KiEntryMeshIO", &KvVmStubFor<&KiEntryMeshIO>::call},
};

// Registers through call-back 0x9A0014 once; without the machine, nothing (0).
KtStatus mesh_update() noexcept {
  if (!g_module) return KI_STATUS_OK;
  if (!g_module->base_contents) g_module->base_contents = kv_mi_base_contents();
  return kv_vm_register_once(g_module->bindings_registered, kBindings);
}

const KtModuleDescriptor kMeshModule = {
    KI_MODULE_MESHIO, "kimeshio", KV_MI_BANNER, kVersion, KV_SS_BUILD_TAG, kBuildTime, true,
    mesh_control_set, mesh_control_get,
    mesh_initialise, nullptr, nullptr, mesh_terminate, mesh_update, mesh_call_back,
    nullptr, nullptr, nullptr, nullptr,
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
