// Fuzz target for radiosity solution images: the input is served through
// the mesh module's reader call-back and restored with KiRadiosityRestore
// into an empty radiosity scene (fuzz_radiosity_solution.h). A restore
// that fails must leave no scene behind; one that succeeds is reset.
#include <cstdlib>
#include <cstring>

#include "fuzz_engine.h"
#include "fuzz_radiosity_solution.h"
#include "ki/radiosity.h"
#include "ki/status.h"

namespace {

const uint8_t *g_in = nullptr;
size_t g_size = 0, g_at = 0;

KtStatus Read(KtNat32 *n, void *to) noexcept {
  if (g_size - g_at < *n) return KI_STATUS_FAIL;
  if (*n) std::memcpy(to, g_in + g_at, *n);
  g_at += *n;
  return 0;
}
KtStatus Write(KtNat32, const void *) noexcept { return KI_STATUS_FAIL; }

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  velum_fuzz::SolutionScene scene;
  if (!scene.Up(&Read, &Write)) std::abort();
  KiExecute(KI_EXECUTE_RADIOSITY_RESET);
  velum_fuzz::SolutionScene::Settings();
  g_in = data, g_size = size, g_at = 0;
  const KtStatus status = KiRadiosityRestore();
  if (KI_FAILED(status) && KvRadiosityHasSolution()) std::abort();  // a failure applies nothing
  g_in = nullptr;
  scene.Down();
  return 0;
}
