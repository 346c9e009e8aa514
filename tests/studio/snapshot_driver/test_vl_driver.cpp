// The driver's progress relay, called as the session layer calls its
// render information, with a recording receiver: every progress mapped as
// ((p * wi + si) * wo + so) for a table of segments, the progress display
// opened only for a sequence's first segment, every other call passed
// through; and the setters' resets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ki/status.h"
#include "snapshot_driver/vl_driver.h"
#include "support/vl_live_root.h"
#include "velum/vl_application.h"
#include "velum/vl_bringup.h"
#include "velum/vl_render_info.h"

namespace {

struct Recorder : tessera::BaseRenderInfo {
  std::vector<std::string> calls;
  std::vector<float> progress;
  int ProgressBegin() override { return calls.push_back("begin"), 7; }
  int ProgressPercent(float p) override { return progress.push_back(p), 8; }
  int ProgressEnd() override { return calls.push_back("end"), 9; }
  int Diagnostic(void *text, unsigned id) override {
    return calls.push_back("diagnostic " + std::string(static_cast<char *>(text)) + " " + std::to_string(id)), 10;
  }
  int ImageBegin(unsigned w, unsigned h, unsigned x, unsigned y) override {
    return calls.push_back("image " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                           std::to_string(y)),
           11;
  }
  int ImageScanline(float *pixels, unsigned row) override {
    return calls.push_back("row " + std::to_string(row) + " " + std::to_string(pixels[1])), 12;
  }
  int ImageEnd() override { return calls.push_back("image end"), 13; }
  int RealTimeImageEnd() override { return calls.push_back("real-time end"), 14; }
  void *Filename(void *question) override { return calls.push_back("file"), question; }
};

// The relay lives in the engine's heap and goes to the application's
// notification handler: the application runs for each test.
class ProgressRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    static const velum_test::VlLiveRoot root;
    ASSERT_FALSE(root.path().empty());
    ASSERT_FALSE(KI_FAILED(velum::Application::Instance()->Initialise(const_cast<char *>(root.path().c_str()), nullptr, 6,
                                                                       0, 0.0f)));
    ASSERT_EQ(tessera::TesseraDriver::AppSetRenderInfo(&receiver_), 0u);
    relay_ = velum::Application::Instance()->GetRenderInfo();
    ASSERT_NE(relay_, nullptr);
  }
  void TearDown() override { velum::Application::Terminate(); }
  // Receivers outlive the application, whose shut-down still reports.
  Recorder receiver_, second_;
  velum::RenderInfo *relay_ = nullptr;
};

TEST_F(ProgressRelay, ProgressIsMappedIntoTheSegments) {
  struct Case {
    float outerStart, outerWeight, innerStart, innerWeight, p, sent;
    bool begins;
  } cases[] = {
      {0.0f, 1.0f, 0.0f, 1.0f, 40.0f, 40.0f, true},     // a lone render
      {0.5f, 0.5f, 0.0f, 1.0f, 40.0f, 20.5f, false},    // the second half of a bar
      {0.0f, 0.25f, 10.0f, 0.5f, 50.0f, 8.75f, true},   // an inner phase of the first render
      {30.0f, 0.2f, 20.0f, 0.8f, 100.0f, 50.0f, false}, // the last phase of a later render
      {1e-12f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f, true},     // still the first segment
  };
  tessera::ProgressMapping &m = tessera::Progress();
  for (const Case &c : cases) {
    m.ProgressStart = c.outerStart;
    m.ProgressWeight = c.outerWeight;
    m.IntProgressStart = c.innerStart;
    m.IntProgressWeight = c.innerWeight;
    receiver_.calls.clear();
    receiver_.progress.clear();
    EXPECT_EQ(relay_->ProgressBegin(), c.begins ? 7 : 0) << c.sent;
    EXPECT_EQ(receiver_.calls, c.begins ? std::vector<std::string>{"begin"} : std::vector<std::string>{}) << c.sent;
    EXPECT_EQ(relay_->ProgressPercent(c.p), 8);
    ASSERT_EQ(receiver_.progress.size(), 1u);
    EXPECT_FLOAT_EQ(receiver_.progress[0], c.sent);
  }
}

TEST_F(ProgressRelay, EveryOtherCallPassesThrough) {
  char text[] = "Rendering";
  float pixels[] = {0.25f, 0.5f, 0.75f};
  int question = 0;
  EXPECT_EQ(relay_->Diagnostic(text, 42), 10);
  EXPECT_EQ(relay_->ImageBegin(64, 48, 3, 4), 11);
  EXPECT_EQ(relay_->ImageScanline(pixels, 5), 12);
  EXPECT_EQ(relay_->ImageEnd(), 13);
  EXPECT_EQ(relay_->RealTimeImageEnd(), 14);
  EXPECT_EQ(relay_->Filename(&question), &question);
  EXPECT_EQ(relay_->ProgressEnd(), 9);
  EXPECT_EQ(relay_->OnShadowCreationFailed(), 1);  // the session layer's own answer
  EXPECT_EQ(receiver_.calls, (std::vector<std::string>{"diagnostic Rendering 42", "image 64x48+3+4",
                                                       "row 5 0.500000", "image end", "real-time end", "file",
                                                       "end"}));
}

// The setters reset the inner segment; a new receiver resets everything.
TEST_F(ProgressRelay, SettersAndANewReceiverResetTheMapping) {
  tessera::ProgressMapping &m = tessera::Progress();
  m.IntProgressWeight = 0.3f;
  m.IntProgressStart = 12.0f;
  m.UseIntProgress = 1;
  EXPECT_EQ(tessera::TesseraDriver::SetProgressWeight(0.25f), 0u);
  EXPECT_EQ(m.ProgressWeight.load(), 0.25f);
  EXPECT_EQ(m.IntProgressWeight.load(), 1.0f);
  EXPECT_EQ(m.IntProgressStart.load(), 12.0f);
  EXPECT_EQ(tessera::TesseraDriver::SetProgressStart(50.0f), 0u);
  EXPECT_EQ(m.ProgressStart.load(), 50.0f);
  EXPECT_EQ(m.IntProgressStart.load(), 0.0f);

  Recorder &second = second_;
  ASSERT_EQ(tessera::TesseraDriver::AppSetRenderInfo(&second), 0u);
  EXPECT_EQ(m.ProgressStart.load(), 0.0f);
  EXPECT_EQ(m.ProgressWeight.load(), 1.0f);
  EXPECT_EQ(m.UseIntProgress.load(), 0);
  velum::RenderInfo *relay = velum::Application::Instance()->GetRenderInfo();
  ASSERT_NE(relay, nullptr);
  relay->ProgressPercent(3.0f);
  EXPECT_EQ(second.progress, std::vector<float>{3.0f});
  EXPECT_TRUE(receiver_.progress.empty());
}

}  // namespace
