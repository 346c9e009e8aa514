// Test fixture that brings the engine up as a client would (initialise,
// install the memory module, start) and takes it down after each test.
#ifndef VELUM_TEST_ENGINE_FIXTURE_H
#define VELUM_TEST_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "ki/bringup.h"
#include "ki/control.h"
#include "ki/display_driver_ids.h"
#include "ki/image.h"
#include "ki/engine_modules.h"
#include "ki/geometry.h"
#include "ki/interfaces.h"
#include "ki/memory.h"
#include "ki/module.h"
#include "ki/status.h"
#include "ki/view.h"

// Built with VELUM_FREELIST_HEAP_BLOCKS, every free-list block is a heap
// block of its own: no pages are carved and no block is reused, so tests of
// pages and reuse do not apply.
#if VELUM_FREELIST_HEAP_BLOCKS
#define SKIP_WITHOUT_PAGES() GTEST_SKIP() << "free-list blocks are heap blocks in this build"
#else
#define SKIP_WITHOUT_PAGES() static_cast<void>(0)
#endif

namespace velum_test {

class EngineTest : public ::testing::Test {
 protected:
  // Modules a test wants installed before the second start.
  virtual void InstallModules() {}

  void SetUp() override {
    ASSERT_EQ(KiSystemInitialise(), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
    InstallModules();
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiSystemTerminate())); }
};

// The whole engine, brought up as an application does (the passive start:
// every built module installed in the engine's order and started). A test
// hands the engine no window, so the display driver is made current
// without one: renders through the current driver draw into it.
class WholeEngineTest : public ::testing::Test {
 protected:
  // Stand-ins for modules not built yet, installed and started after the engine's.
  virtual void InstallStandIns() {}

  void SetUp() override {
    ASSERT_FALSE(KI_FAILED(KiInitialisePassive(nullptr, nullptr)));
    ASSERT_EQ(KiDriverSet(KiDriverFindFromName(KI_DISPLAY_DRIVER_NAME)), 0u);
    InstallStandIns();
    ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  }
  void TearDown() override { EXPECT_FALSE(KI_FAILED(KiTerminate())); }
};

// Installs the engine's modules of the given ids in the engine's own order:
// a subset of the one install list, never an order of its own. An id the
// list lacks is refused before anything is installed.
inline KtStatus InstallEngineModules(std::initializer_list<KtNat32> ids) {
  KtNat32 count = 0;
  const KtEngineModule *modules = KvEngineModules(&count);
  const auto listed = [&](KtNat32 id) {
    return std::any_of(modules, modules + count, [id](const KtEngineModule &m) { return m.id == id; });
  };
  if (!std::all_of(ids.begin(), ids.end(), listed)) return KI_STATUS_BAD_ARGUMENT;
  for (KtNat32 i = 0; i < count; ++i)
    if (std::find(ids.begin(), ids.end(), modules[i].id) != ids.end())
      if (KtStatus status = KiInstallModule(modules[i].entry)) return status;
  return KI_STATUS_OK;
}

// One quad polygon through the four points made the scene's primitive
// list; the list is the caller's to unset and destroy (null on failure).
inline KtPrimRef QuadScene(const KtFloat (&points)[4][3]) {
  const KtNat32 ids[1] = {KI_PROP_VERT_WORLD};
  KtData cell{};
  cell.type = KI_TYPE_FLOAT_PTR;
  cell.value.ptr = const_cast<KtFloat *>(&points[0][0]);
  KtPrim quad = KiPrimitiveCreatePolygon(4, 1, ids, &cell);
  KtPrimRef list = quad ? KiPrimitiveReferenceCreate(quad) : nullptr;
  if (list && KI_FAILED(KiPrimitiveListSet(list))) KiPrimitiveReferenceDestroy(list, 1), list = nullptr;
  else if (!list && quad) KiPrimitiveDestroy(quad);
  return list;
}

// The views module and transforms, after the interfaces module whose class
// the view types are: for a fixture that has installed the shader database
// and goes on to install the modules after them in the engine's order.
inline KtStatus InstallViews() {
  KtStatus status = KiInstallModule(KiEntryInterfaces);
  if (!status) status = KiInstallModule(KiEntryView);
  if (!status) status = KiInstallModule(KiEntryTransforms);
  return status;
}

}  // namespace velum_test

#endif
