// The bundle over the real bridge, as a host that installs no bridge of its
// own gets it: the fake launcher (tests/studio/bridge/fake_launcher) stands
// in the private frameworks' Fastglow.app and logs its unscrambled
// argument and lines. openKga: hands the restored session on, the file the
// bridge wrote restores, and bridgeTerminate: closes the launcher.
#include <chrono>
#include <fstream>
#include <thread>

#include "fake_host/fake_host.h"
#include "pelorinbridge/pelorin_bridge.h"
#include "studio/studio_keys_fixture.h"

namespace fastglow_test {
namespace {

using fastglow::Bool;
using Clock = std::chrono::steady_clock;

class RealBridge : public FakeHost {
 protected:
  void SetUp() override {
    FakeHost::SetUp();
    const fs::path program = tree->frameworks / "Kavrin" / "Fastglow.app" / "Contents" / "Linux" / "Fastglow";
    if (!fs::exists(program)) fs::create_symlink(FAKE_LAUNCHER, program);
    log_ = velum_test::TempName("launcher.log");
    setenv("FAKE_LAUNCHER_LOG", log_.c_str(), 1);
    pelorin::SetBridgeTransferWait(20);
    Install(nullptr);  // the bundle's own port over the real bridge
    Send<void>(object, "dealloc");
    object = static_cast<id>(Send<void *>(class_createInstance(tree->cls, 0), "init"));
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override {
    FakeHost::TearDown();
    Install(&bridge);
  }
  void Install(fastglow::BridgePort *port) {
    void *module = dlopen(tree->bundleCopy.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto install = reinterpret_cast<void (*)(fastglow::HostEnvironment *, fastglow::BridgePort *)>(
        dlsym(module, "FastglowInstallHost"));
    ASSERT_NE(install, nullptr);
    install(&host, port);
    dlclose(module);
  }
  // The launcher's log once it has `count` lines (bounded wait).
  std::vector<std::string> LogOf(size_t count) const {
    std::vector<std::string> lines;
    for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
      lines.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  velum_test::ScopedKeyFile keys_;
  std::string log_;
};

TEST_F(RealBridge, OpenKgaStartsTheLauncherWithTheHandedFileAndTerminateClosesIt) {
  ASSERT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1);
  void *instance = Send<void *>(object, "bridgeInstance");
  EXPECT_EQ(instance, pelorin::PelorinBridge::Instance());
  host.panel = {true, {VELUM_DATA_DIR "/scenes/first-image.kga"}};
  Send<void>(object, "openKga:", (void *)nullptr);
  EXPECT_TRUE(host.logs.empty()) << host.logs.back();
  std::vector<std::string> log = LogOf(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].substr(log[0].rfind(' ')), " 2");  // the program and one argument
  ASSERT_EQ(log[1].rfind("arg ", 0), 0u) << log[1];
  const std::string handed = log[1].substr(4, log[1].find(',') - 4);
  EXPECT_EQ(fs::path(handed).filename(), "temp.kga");
  velum::Session back;
  EXPECT_EQ(back.RestoreKGA(const_cast<char *>(handed.c_str()), 0), 0u);
  EXPECT_NE(back.GetSessionView(0), nullptr);

  Send<void>(object, "bridgeTerminate:", instance);
  log = LogOf(4);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].rfind("line Terminate,", 0), 0u) << log[2];
  EXPECT_EQ(log[3], "exit");
}

}  // namespace
}  // namespace fastglow_test
