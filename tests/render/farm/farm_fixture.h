// The engine with the image drivers and the farm, and stand-ins for the two
// late-bound controls the farm sets: the scan-line renderer's pixel format
// (module 12) and the screen buffers' store-only switch (module 69).
#ifndef VELUM_TEST_FARM_FIXTURE_H
#define VELUM_TEST_FARM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "ki/control.h"
#include "ki/image.h"
#include "ki/multi_thread.h"
#include "ki/standard_renderer_ids.h"
#include "ki/screen_buffer_ids.h"
#include "support/engine_fixture.h"
#include "support/fakes/fake_modules.h"

namespace farm_test {

using PixelFormatModule = fake_modules::FakeModule<KI_ID_MODULE(KI_CONTROL_SCAN_LINE_OUTPUT)>;
using ScreenBufferModule = fake_modules::FakeModule<KI_MODULE_SCREEN_BUFFER>;

// The word goes in bit for bit, so signed and boolean settings share this one maker: an INT32 of
// -1 is passed as 0xFFFFFFFF.
inline KtData Cell(KtNat32 type, KtNat32 word) {
  KtData d{};
  d.type = type;
  d.value.n32 = word;
  return d;
}

class FarmTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override {
    // The records are static and outlive a test, so they are emptied first; resetting after the
    // two cells are written would wipe them.
    PixelFormatModule::Reset();
    ScreenBufferModule::Reset();
    PixelFormatModule::Record().controls[KI_CONTROL_SCAN_LINE_OUTPUT] = Cell(KI_TYPE_ENUM, KI_SCAN_LINE_PIXEL_RGB_NAT8);
    ScreenBufferModule::Record().controls[KI_CONTROL_SCRBUF_STORE_ONLY] = Cell(KI_TYPE_BOOLEAN, KI_FALSE);
    ASSERT_EQ(KiInstallModule(KiEntryMultiThread), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(PixelFormatModule::Entry), 0u);
    ASSERT_EQ(KiInstallModule(ScreenBufferModule::Entry), 0u);
  }
  void TearDown() override {
    // The global status word is process-wide. A test that interrupts or aborts a job leaves bit
    // 0x40 in it, which the next test would otherwise see.
    KvSystemSetGlobalStatus(0);
    velum_test::EngineTest::TearDown();
  }
  // A failed ASSERT here returns from the helper only; the calling test runs on.
  static void SetInt(KtNat32 id, KtInt32 v) {
    KtData d = Cell(KI_TYPE_INT32, static_cast<KtNat32>(v));
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  static void SetNat(KtNat32 id, KtNat32 v) {
    KtData d = Cell(KI_TYPE_NAT32, v);
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  static void SetBool(KtNat32 id, bool v) {
    KtData d = Cell(KI_TYPE_BOOLEAN, v ? KI_TRUE : KI_FALSE);
    ASSERT_EQ(KiControlSet(id, &d), 0u);
  }
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
  // failed read still hands back the cell.
  static KtData Get(KtNat32 id) {
    KtData d{};
    EXPECT_EQ(KiControlGet(id, &d), 0u);
    return d;
  }
};

}  // namespace farm_test

#endif
