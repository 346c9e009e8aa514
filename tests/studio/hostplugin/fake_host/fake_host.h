// A host application for the plug-in's tests: it lays out a bundle tree in a
// temporary folder (the plug-in bundle with its private frameworks: the
// data folder, the launcher folder and the fake update framework with its
// relaunch tool), loads the bundle once a process, installs a recording
// host environment and a fake bridge, and sends messages through the
// Objective-C runtime as a host would.
#ifndef FASTGLOW_TEST_FAKE_HOST_H
#define FASTGLOW_TEST_FAKE_HOST_H

#include <dlfcn.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostplugin/core/about_model.h"
#include "hostplugin/core/bridge_port.h"
#include "hostplugin/core/host_environment.h"
#include "hostplugin/core/selector_table.h"
#include "hostplugin/core/update_framework.h"
#include "studio/foundation/foundation_fixture.h"
#include "velum/vl_session.h"

namespace fastglow_test {

namespace fs = std::filesystem;

struct RecordingHost : fastglow::HostEnvironment {
  std::string frameworks, plugin, version = "3.1", hostBundle = "/Applications/Host.app", temporary;
  std::vector<std::string> logs;
  std::vector<std::pair<int, fastglow::HostMenu>> menus;
  std::vector<std::pair<std::string, std::vector<std::string>>> tasks;
  bool modal = false, sheet = false, menuFails = false;
  int terminations = 0;
  std::vector<std::string> aboutPanels;  // each shown panel's version, copyright and credits
  fastglow::OpenPanelResult panel;
  std::vector<std::string> panelTypes;

  std::string PrivateFrameworksPath() override { return frameworks; }
  std::string PluginBundlePath() override { return plugin; }
  std::string PluginInfo(const std::string &key) override { return key == "CFBundleVersion" ? "228" : key + "?"; }
  std::string PluginResourceText(const std::string &, const std::string &) override { return "credits"; }
  std::string HostVersion() override { return version; }
  std::string HostBundlePath() override { return hostBundle; }
  int HostProcessId() override { return 4242; }
  std::string LocalisedString(const std::string &key) override { return "[" + key + "]"; }
  std::string TemporaryFolder() override { return temporary; }
  bool InsertMenu(int index, const fastglow::HostMenu &menu) override {
    if (menuFails) return false;
    menus.emplace_back(index, menu);
    return true;
  }
  bool HasModalWindow() override { return modal; }
  bool AnyWindowHasSheet() override { return sheet; }
  fastglow::OpenPanelResult RunOpenPanel(const fastglow::OpenPanelRequest &request) override {
    panelTypes = request.allowedTypes;
    return panel;
  }
  void RunAboutPanel(fastglow::AboutModel &model) override {
    aboutPanels.push_back(model.VersionText() + "|" + model.CopyrightText() + "|" + model.ScrollText());
  }
  void Log(const std::string &text) override { logs.push_back(text); }
  bool LaunchTask(const std::string &path, const std::vector<std::string> &arguments) override {
    tasks.emplace_back(path, arguments);
    return true;
  }
  void TerminateHost() override { ++terminations; }
};

// Records what reaches the bridge; a transfer writes the session where the
// real bridge would, so the test can read back what was handed on.
struct FakeBridge : fastglow::BridgePort {
  int instance = 0;
  std::string path, names, saved;
  std::vector<std::string> transferred;  // the sessions' names
  int terminated = 0;
  void *Instance() override { return &instance; }
  void SetExecutablePath(void *, const char *p) override { path = p; }
  unsigned Transfer(void *, velum::Session *session) override {
    const char *name = static_cast<const char *>(session->GetName());
    transferred.push_back(name ? name : "");
    return saved.empty() ? 0 : session->ExportKGA(saved.data(), 1);
  }
  void Terminate(void *) override { ++terminated; }
};

// The bundle tree and the loaded class, made once for the process.
struct PluginTree {
  fs::path root, frameworks, bundleCopy, relaunch;
  Class cls = nullptr;
  void *updater = nullptr;  // the fake framework's library, as the plug-in loaded it
};

inline PluginTree &Tree(RecordingHost &host, FakeBridge &bridge) {
  static PluginTree tree = [&] {
    PluginTree t;
    // Outlives each test's own temporary folder, like the loaded bundle.
    const char *program = getenv("VELUM_TEST_PROGRAM_TMPDIR");
    std::string pattern = ((program && *program ? fs::path(program) : fs::temp_directory_path()) / "hostplugin_XXXXXX").string();
    t.root = mkdtemp(pattern.data()) ? fs::path(pattern) : fs::path();
    const fs::path contents = t.root / "FastglowPlugin.bundle" / "Contents";
    fs::create_directories(contents / "Linux");
    t.frameworks = contents / "Frameworks";
    fs::create_directories(t.frameworks / "Kavrin" / "peldata");
    fs::create_directories(t.frameworks / "Kavrin" / "Fastglow.app" / "Contents" / "Linux");
    if (!velum_test::EngineData().empty())
      fs::create_directory_symlink(velum_test::EngineData(), t.frameworks / "Kavrin" / "peldata" / "vldata");
    const fs::path update = t.frameworks / HX3D_UPDATE_BUNDLE / "Contents";
    fs::create_directories(update / "Linux");
    fs::create_directories(update / "Resources");
    fs::copy_file(FASTGLOW_FAKE_UPDATER, update / "Linux" / "HX3DUpdate.so");
    t.relaunch = update / "Resources" / "relaunch";
    FILE *tool = fopen(t.relaunch.c_str(), "w");
    fputs("#!/bin/sh\necho \"$@\"\n", tool);
    fclose(tool);
    t.bundleCopy = contents / "Linux" / "FastglowPlugin.so";
    fs::copy_file(FASTGLOW_PLUGIN_MODULE, t.bundleCopy);
    void *module = dlopen(t.bundleCopy.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) {
      auto install = reinterpret_cast<void (*)(fastglow::HostEnvironment *, fastglow::BridgePort *)>(
          dlsym(module, "FastglowInstallHost"));
      if (install) install(&host, &bridge);
    }
    t.cls = objc_getClass("FastglowClass");
    return t;
  }();
  return tree;
}

// Sends a message through the runtime as compiled host code would. The
// method is called with the type it was defined with (receiver and selector
// as untyped pointers), which the sanitizer's function check holds to.
template <class R, class... A>
R Send(id receiver, const char *selector, A... arguments) {
  SEL sel = sel_registerName(selector);
  IMP imp = objc_msg_lookup(receiver, sel);
  auto method = reinterpret_cast<R (*)(void *, void *, A...)>(reinterpret_cast<void (*)()>(imp));
  return method(receiver, const_cast<objc_selector *>(sel), arguments...);
}

// Each test: a new plug-in object of the loaded class over the foundation
// reset, the recording host and the bridge emptied.
class FakeHost : public velum_test::Foundation {
 protected:
  static inline RecordingHost host;
  static inline FakeBridge bridge;
  void SetUp() override {
    velum_test::Foundation::SetUp();
    host = RecordingHost{};
    bridge = FakeBridge{};
    tree = &Tree(host, bridge);
    ASSERT_NE(tree->cls, nullptr);
    host.frameworks = tree->frameworks.string();
    host.plugin = (tree->root / "FastglowPlugin.bundle").string();
    host.temporary = velum_test::TempName("hosttmp");
    fs::create_directories(host.temporary);
    object = class_createInstance(tree->cls, 0);
    object = static_cast<id>(Send<void *>(object, "init"));
    ASSERT_NE(object, nullptr);
  }
  void TearDown() override {
    if (object) {
      Send<fastglow::Bool>(object, "pelorinTerminate");
      Send<void>(object, "dealloc");
    }
    velum_test::Foundation::TearDown();
  }
  PluginTree *tree = nullptr;
  id object = nullptr;
};

}  // namespace fastglow_test

#endif
