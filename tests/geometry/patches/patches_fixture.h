// The patch module's test fixture: the engine with the render farm, the
// geometry model, the surfaces and the patch modules (in the engine's
// order), and helpers that build B-spline patches from plain vectors.
#ifndef VELUM_TEST_GEOMETRY_PATCHES_FIXTURE_H
#define VELUM_TEST_GEOMETRY_PATCHES_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ki/memory.h"
#include "ki/patches.h"
#include "support/engine_fixture.h"

namespace velum_test {

class PatchesTest : public EngineTest {
 protected:
  void InstallModules() override {
    ASSERT_EQ(InstallEngineModules({KI_MODULE_MULTI_THREAD, KI_MODULE_GEOMETRY, KI_MODULE_SURFACES, KI_MODULE_PATCH}),
              0u);
  }
};

inline KtDouble *EngineCopy(const std::vector<double> &v) {
  auto *p = static_cast<KtDouble *>(KiAllocate(v.size() * sizeof(KtDouble)));
  if (p) std::memcpy(p, v.data(), v.size() * sizeof(KtDouble));
  return p;
}

// A patch owning copies of the knots and points (rational: 4 doubles a point).
inline KtBSplinePatch *MakePatch(KtNat32 nu, KtNat32 ku, const std::vector<double> &uk, KtNat32 nv, KtNat32 kv,
                                 const std::vector<double> &vk, const std::vector<double> &points,
                                 bool rational = false) {
  return KvBSplinePatchCreate(rational ? KI_PATCH_RATIONAL : 0, nu, ku, EngineCopy(uk), nv, kv, EngineCopy(vk),
                              EngineCopy(points));
}

// Destroys a patch at scope end.
struct PatchHolder {
  KtBSplinePatch *p;
  ~PatchHolder() {
    if (p) KvBSplinePatchDestroy(p);
  }
};

}  // namespace velum_test

#endif
