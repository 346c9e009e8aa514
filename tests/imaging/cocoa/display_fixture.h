// The display driver's tests' fixture: the engine with the driver model and
// the display module, started with the presenter a test names.
#ifndef VELUM_TESTS_IMAGING_COCOA_DISPLAY_FIXTURE_H
#define VELUM_TESTS_IMAGING_COCOA_DISPLAY_FIXTURE_H

#include <cstdlib>
#include <optional>
#include <string>

#include "ki/display_driver.h"
#include "ki/image.h"
#include "support/engine_fixture.h"

namespace velum_test {

// The setting VELUM_DISPLAY_PRESENTER for the length of a test, whatever the
// environment the tests were started in; restored afterwards. The driver's
// wrapper reads it when the engine starts the display module.
class PresenterSetting {
 public:
  explicit PresenterSetting(const char *name) {  // null: the default presenter
    if (const char *was = std::getenv(kName)) saved_ = was, had_ = true;
    if (name) setenv(kName, name, 1);
    else unsetenv(kName);
  }
  ~PresenterSetting() {
    if (had_) setenv(kName, saved_.c_str(), 1);
    else unsetenv(kName);
  }
  PresenterSetting(const PresenterSetting &) = delete;
  PresenterSetting &operator=(const PresenterSetting &) = delete;

 private:
  static constexpr const char *kName = "VELUM_DISPLAY_PRESENTER";
  std::string saved_;
  bool had_ = false;
};

class DisplayTest : public EngineTest {
 protected:
  explicit DisplayTest(const char *presenter = nullptr) : presenter_(presenter) {}
  void InstallModules() override {
    ASSERT_EQ(KiInstallModule(KiEntryDriver), 0u);
    ASSERT_EQ(KiInstallModule(KiEntryDriverMacCocoa), 0u);
  }
  void SetUp() override {
    setting_.emplace(presenter_);
    EngineTest::SetUp();
    driver_ = KiDriverFindFromName("kidrvcca");
    ASSERT_NE(driver_, nullptr);
  }
  void TearDown() override {
    if (!setting_) return;  // skipped before the engine started
    EngineTest::TearDown();
    setting_.reset();
  }
  // What the WINDOW control answers: the presenter's view.
  const void *Window() {
    KtData cell{};
    EXPECT_EQ(KiDriverGetControl(driver_, KI_CONTROL_DRIVER_WINDOW, &cell), 0u);
    return cell.value.ptr;
  }
  KtDriver driver_ = nullptr;

 private:
  const char *presenter_;
  std::optional<PresenterSetting> setting_;
};

}  // namespace velum_test

#endif
