// The update hook's arithmetic and delegate answers, seen from the fake
// framework's side: the seconds it stores, an interval it set itself read
// back in days, and what the plug-in answers as its updater's delegate.
#include "fake_host/fake_host.h"

namespace fastglow_test {
namespace {

using fastglow::Bool;

class UpdaterDelegate : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    ASSERT_EQ(Send<Bool>(object, "pelorinInitialiseWithUpdater:updaterPrincipalClass:", Bool{1}, (void *)nullptr), 1);
    library = dlopen((tree->frameworks / HX3D_UPDATE_BUNDLE / HX3D_UPDATE_LIBRARY).c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    updater = reinterpret_cast<void *(*)()>(dlsym(library, "fake_updater_last"))();
    ASSERT_NE(updater, nullptr);
  }
  void TearDown() override {
    if (library) dlclose(library);
    FakeHost::TearDown();
  }
  template <class F>
  F *Fake(const char *name) {
    return reinterpret_cast<F *>(dlsym(library, name));
  }
  void *library = nullptr, *updater = nullptr;
};

TEST_F(UpdaterDelegate, DaysAreWholeMultiplesOfADayAndReadBackRounded) {
  auto *interval = reinterpret_cast<const HX3DUpdatePrincipal *(*)()>(dlsym(library, HX3D_UPDATE_PRINCIPAL_SYMBOL))();
  Send<void>(object, "updaterSetUpdateCheckInterval:", 7);
  EXPECT_EQ(interval->checkInterval(updater), 604800.0);
  struct Case {
    double seconds;
    int days;
  } cases[] = {{1.5 * 86400, 2}, {2.5 * 86400, 3}, {1.49 * 86400, 1}, {0.4 * 86400, 0}, {30 * 86400, 30}};
  for (const Case &c : cases) {
    Fake<void(void *, double)>("fake_updater_set_seconds")(updater, c.seconds);
    EXPECT_EQ(Send<int>(object, "updaterGetUpdateCheckInterval"), c.days) << c.seconds;
  }
}

TEST_F(UpdaterDelegate, TheDelegateAnswersForTheHostApplication) {
  int feed = 0;
  unsigned stranger = 7;  // not the framework's updater class
  auto best = Fake<void *(void *, void *, void *)>("fake_updater_best");
  EXPECT_EQ(best(updater, &feed, updater), &feed);  // the framework's own updater picks
  EXPECT_EQ(best(updater, &feed, &stranger), nullptr);  // an updater of another class gets none
  EXPECT_STREQ(Fake<const char *(void *)>("fake_updater_relaunch_path")(updater), host.hostBundle.c_str());
  EXPECT_EQ(Fake<const char *(void *)>("fake_updater_bundle")(updater), host.plugin);  // made for the plug-in's bundle
}

}  // namespace
}  // namespace fastglow_test
