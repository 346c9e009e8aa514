// Fuzz target for mesh files: the input is served through the mesh module's
// reader call-back and loaded with KiMeshLoad, in whichever form (binary or
// text) its header names. The geometry services that loading calls are the
// tests' fake model (tests/archive/fake_geometry), with a few further
// properties declared so that inputs reach coloured vertices, edges and
// polygons. Every primitive the load makes must come back in its list or
// be destroyed by the loader; one left over is a leak and stops the run.
#include <cstring>

#include "support/fakes/fake_geometry.h"
#include "fuzz_engine.h"
#include "ki/control.h"

namespace {

// The input being loaded.
const uint8_t *g_mesh_in = nullptr;
size_t g_mesh_size = 0, g_mesh_at = 0;

KtStatus StubRead(KtNat32 *n, void *destination) noexcept {
  if (g_mesh_size - g_mesh_at < *n) return KI_STATUS_FAIL;
  if (*n) std::memcpy(destination, g_mesh_in + g_mesh_at, *n);
  g_mesh_at += *n;
  return 0;
}

void MeshUp() {
  static bool up = false;
  velum_fuzz::EngineUp();
  if (up) return;
  up = true;
  fake_geometry::Reset();
  fake_geometry::g_declared[530] = {"pcolour", KI_TYPE_FLOAT, 3, 12};
  fake_geometry::g_declared[770] = {"flags", KI_TYPE_NAT32, 1, 4};
  fake_geometry::g_declared[1028] = {"colour", KI_TYPE_FLOAT, 3, 12};
  fake_geometry::g_declared[315] = {"kiradios:save_state", KI_TYPE_NAT32, 69, 276};
  if (KiCallBackSet(KI_CALL_BACK_MESH_READER, reinterpret_cast<void *>(&StubRead)) != 0) std::abort();
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  MeshUp();
  g_mesh_in = data;
  g_mesh_size = size;
  g_mesh_at = 0;
  KtPrimRef list = KiMeshLoad();
  if (list) {
    KtPrimRef r = list;
    do {
      KtPrimRef next = r->next;
      if (KiPrimitiveDestroy(r->primitive) != 0) std::abort();  // a primitive listed twice or not made
      delete r;
      r = next;
    } while (r != list);
  }
  if (!fake_geometry::g_prims.empty()) std::abort();  // the loader dropped a primitive it made
  g_mesh_in = nullptr;
  return 0;
}
