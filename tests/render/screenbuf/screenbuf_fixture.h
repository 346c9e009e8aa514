// The screen-buffer tests' fixture: the engine up with the memory and
// screen-buffer modules, a diagnostic recorder, and one buffer.
#ifndef VELUM_TEST_SCREENBUF_FIXTURE_H
#define VELUM_TEST_SCREENBUF_FIXTURE_H

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "ki/screen_buffer.h"
#include "support/diagnostics_support.h"
#include "support/engine_fixture.h"
#include "system/kit/cells.h"

namespace screenbuf_test {

using Rect = std::array<KtNat32, 4>;

// Brings up the engine, then a diagnostic recorder, then one screen buffer, and tears them down in
// reverse so that destroying the buffer still happens under a running engine. Tests reach the
// buffer through buffer_ and may replace it, since TearDown destroys whatever it holds at the end.
// The small helpers wrap control calls with their own expectations, so a refused call is reported
// with its control id in hex.
class BufferTest : public velum_test::EngineTest {
 protected:
  void InstallModules() override { ASSERT_EQ(KiInstallModule(KiEntryScreenBuffer), 0u); }
  void SetUp() override {
    EngineTest::SetUp();
    recorder_ = std::make_unique<velum_test::DiagnosticRecorder>();
    buffer_ = KiScreenBufferCreate();
    ASSERT_NE(buffer_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, so buffer_ may still be null here.
    if (buffer_) {
      EXPECT_EQ(KiScreenBufferDestroy(buffer_), 0u);
    }
    recorder_.reset();
    EngineTest::TearDown();
  }
  KtData Get(KtNat32 id) {
    KtData v{};
    EXPECT_EQ(KiScreenBufferGetControl(buffer_, id, &v), 0u) << std::hex << id;
    return v;
  }
  void Size(KtNat32 w, KtNat32 h) {
    KtNat32 size[2] = {w, h};
    // The size control takes a pointer to two words, width first; the array need only live until
    // the call below returns.
    const KtData cell = kv_cell_pointer(KI_TYPE_NAT32_PTR, size);
    ASSERT_EQ(KiScreenBufferSetControl(buffer_, KI_CONTROL_SCREEN_BUFFER_SIZE, &cell), 0u);
  }
  void Set(KtNat32 id, KtData v) { ASSERT_EQ(KiScreenBufferSetControl(buffer_, id, &v), 0u) << std::hex << id; }
  Rect SubImage() {
    Rect r{};
    EXPECT_EQ(KiScreenBufferGetSubImage(buffer_, r.data()), 0u);
    return r;
  }

  KtScreenBuffer buffer_ = nullptr;
  std::unique_ptr<velum_test::DiagnosticRecorder> recorder_;
  struct Log {
    std::vector<velum_test::Diagnostic> &Seen() { return velum_test::DiagnosticRecorder::Seen(); }
    std::vector<velum_test::Diagnostic> With(KtInt32 n) { return velum_test::DiagnosticLog::Numbered(n); }
  } log_;
};

}  // namespace screenbuf_test

#endif
