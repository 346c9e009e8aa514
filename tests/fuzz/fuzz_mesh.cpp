// Fuzz target for mesh files: the input is served through the mesh module's
// reader call-back and loaded with KiMeshLoad, in whichever form (binary or
// text) its header names; then it is loaded again from a file through the
// module's own buffered reader, into the engine's geometry model (whose
// standard properties give inputs coloured vertices, edges and polygons),
// with the radiosity state declared as the radiosity module would. Every
// primitive the load makes must come back in its list, once.
#include <cstring>

#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/control.h"
#include "ki/geometry.h"

namespace {

// The input being loaded.
const uint8_t *g_mesh_in = nullptr;
size_t g_mesh_size = 0, g_mesh_at = 0;
void *g_builtin_read = nullptr;  // the module's own reader of its FILE

KtStatus StubRead(KtNat32 *n, void *destination) noexcept {
  if (g_mesh_size - g_mesh_at < *n) return KI_STATUS_FAIL;
  if (*n) std::memcpy(destination, g_mesh_in + g_mesh_at, *n);
  g_mesh_at += *n;
  return 0;
}

void MeshUp() {
  static unsigned up = 0;  // the engine generation the reader was set for
  velum_fuzz::EngineUp();
  if (up == velum_fuzz::EngineGeneration()) return;
  up = velum_fuzz::EngineGeneration();
  KiPrimitiveDeclareProperty("kiradios:save_state:315", KI_TYPE_NAT32, 69);  // kept when declared already
  g_builtin_read = KiCallBackGet(KI_CALL_BACK_MESH_READER);
  if (!g_builtin_read || KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&StubRead)) != 0)
    std::abort();
}

// Loads a mesh with the reader in place; every primitive made is destroyed.
void Load() {
  KtPrimRef list = KiMeshLoad();
  if (list) {
    KtPrimRef r = list;
    do {
      if (KiPrimitiveDestroy(r->primitive) != 0) std::abort();  // a primitive listed twice or not made
      r = r->next;
    } while (r != list);
    KiPrimitiveReferenceDestroy(list, 0);  // the nodes are the geometry model's
  }
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  MeshUp();
  g_mesh_in = data;
  g_mesh_size = size;
  g_mesh_at = 0;
  Load();
  g_mesh_in = nullptr;
  const std::string path = velum_fuzz::AsFile(data, size);
  FILE *file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  KtData cell{};
  cell.type = KI_TYPE_GENERIC_PTR;
  cell.value.ptr = file;
  if (KiCallBackSet(KI_CALL_BACK_MESH_READER, g_builtin_read) != 0 || KiControlSet(KI_CONTROL_MESH_FILE, &cell) != 0)
    std::abort();
  Load();
  cell.value.ptr = nullptr;
  KiControlSet(KI_CONTROL_MESH_FILE, &cell);
  KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&StubRead));
  std::fclose(file);
  return 0;
}
