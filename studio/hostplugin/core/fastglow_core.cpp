// The plug-in object's start-up, shut-down, menu, session-file command and
// bridge forwarders. The foundation is process-wide: one object at a time
// may have it started. The update framework's library stays loaded while
// the object keeps its principal (the updater's code lives in it).
#include "hostplugin/core/fastglow_core.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "foundation/pelorin.h"
#include "hostplugin/core/about_model.h"
#include "hostplugin/core/bridge_port.h"
#include "hostplugin/core/host_environment.h"
#include "hostplugin/core/object_calls.h"
#include "hostplugin/core/relaunch.h"
#include "velum/vl_session.h"

namespace fastglow {

namespace {

std::string Format(const char *format, const std::string &a, const std::string &b) {
  const int length = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::snprintf(text.data(), text.size() + 1, format, a.c_str(), b.c_str());
  return text;
}

void *DelegateBestValidUpdate(void *context, void *feed, void *updater) {
  return static_cast<FastglowCore *>(context)->BestValidUpdate(feed, updater);
}

const char *DelegatePathToRelaunch(void *context) { return static_cast<FastglowCore *>(context)->PathToRelaunch(); }

}  // namespace

FastglowCore::~FastglowCore() {
  if (mUpdater && mPrincipal) mPrincipal->releaseUpdater(mUpdater);
  if (mUpdateBundle) dlclose(mUpdateBundle);
}

bool FastglowCore::InitialiseWithUpdater(bool flag, const HX3DUpdatePrincipal *principal) {
  if (principal) {
    mPrincipal = principal;
  } else {
    const std::string bundle = mHost.PrivateFrameworksPath() + "/" + HX3D_UPDATE_BUNDLE;
    struct stat info;
    if (stat(bundle.c_str(), &info) != 0) return false;
    void *library = dlopen((bundle + "/" + HX3D_UPDATE_LIBRARY).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      mHost.Log(std::string("Fastglow: the update framework does not load: ") + dlerror());
      return false;
    }
    auto entry = reinterpret_cast<HX3DUpdatePrincipalFunction>(dlsym(library, HX3D_UPDATE_PRINCIPAL_SYMBOL));
    const HX3DUpdatePrincipal *made = entry ? entry() : nullptr;
    if (!made || made->size < sizeof(HX3DUpdatePrincipal)) {  // an older framework lacks operations
      dlclose(library);
      return false;
    }
    if (mUpdateBundle) dlclose(library);  // loaded again after a terminate: the same library, held once
    else mUpdateBundle = library;
    mPrincipal = made;
  }
  return Initialise(flag);
}

bool FastglowCore::Initialise(bool) {
  if (mInitialised) return true;
  const std::string version = mHost.HostVersion();
  const int order = mPrincipal ? mPrincipal->compareVersions(version.c_str(), kMinimalHostVersion) : 0;
  if (order == -1) {
    mHost.Log(Format("Fastglow initialization failed: minimal supported application version is: %s, the current "
                     "application version is: %s",
                     kMinimalHostVersion, version));
    return false;
  }
  const std::string frameworks = mHost.PrivateFrameworksPath();
  std::string data = frameworks + "/Kavrin/peldata";
  const std::string launcher = frameworks + "/Kavrin/Fastglow.app";
  // Character type 0 and the units 6 are what the plug-in has always passed.
  if (pelorin::GetPelorin()->Initialise(data.data(), nullptr, pelorin::Pelorin::kWide, 6, nullptr) != 0) return false;
  if (mBridge) mBridge->SetExecutablePath(mBridge->Instance(), launcher.c_str());
  if (mPrincipal) {
    mUpdater = mPrincipal->initUpdater(mHost.PluginBundlePath().c_str());
    if (mUpdater) {
      const HX3DUpdaterDelegate delegate{this, &DelegateBestValidUpdate, &DelegatePathToRelaunch};
      mPrincipal->setDelegate(mUpdater, &delegate);
    }
  }
  mInitialised = true;
  return true;
}

bool FastglowCore::Terminate() {
  if (!mInitialised) return false;
  if (mUpdater) mPrincipal->releaseUpdater(mUpdater);
  mUpdater = nullptr;
  mInitialised = false;
  return pelorin::GetPelorin()->Terminate() == 0;
}

bool FastglowCore::InitMenu(int index) {
  const HostMenu menu{"Fastglow",
                      {{mHost.LocalisedString("Open File..."), "openKga:"},
                       {mHost.LocalisedString("About..."), "showAboutDlg:"},
                       {mHost.LocalisedString("Check For Updates..."), "checkForUpdates:"}}};
  return mHost.InsertMenu(index, menu);
}

bool FastglowCore::IsThereAnyModal() { return mHost.HasModalWindow() || mHost.AnyWindowHasSheet(); }

void FastglowCore::OpenKga() {
  OpenPanelRequest request;
  request.allowedTypes = {"kga"};
  const OpenPanelResult chosen = mHost.RunOpenPanel(request);
  if (!chosen.ok || chosen.files.size() != 1) return;
  std::string path = chosen.files.front();
  auto *session = NewObject<velum::Session>();
  if (!session) return;
  // A session that did not restore is not handed on: the launcher would
  // show an empty scene as if the file had been opened.
  const unsigned restored = session->RestoreKGA(path.data(), 0);
  if (restored != 0) {
    mHost.Log(Format("Fastglow: the session file %s could not be opened (status %s)", path, std::to_string(restored)));
  } else {
    session->SetName(path.data());
    const unsigned sent = BridgeTransfer(BridgeInstance(), session);
    if (sent != 0) mHost.Log(Format("Fastglow: the session %s was not handed on (status %s)", path, std::to_string(sent)));
  }
  DeleteObject<velum::Session>(session);
}

void FastglowCore::ShowAbout() {
  AboutModel model(mHost.PluginInfo("CFBundleShortVersionString"), mHost.PluginInfo("CFBundleVersion"),
                   mHost.PluginInfo("NSHumanReadableCopyright"), mHost.PluginResourceText("pluginCredits", "rtf"));
  mHost.RunAboutPanel(model);
}

void *FastglowCore::BridgeInstance() { return mBridge ? mBridge->Instance() : nullptr; }

void FastglowCore::BridgeSetExecutablePath(void *bridge, const char *path) {
  if (mBridge && bridge) mBridge->SetExecutablePath(bridge, path);
}

unsigned FastglowCore::BridgeTransfer(void *bridge, void *session) {
  if (!mBridge || !bridge || !session) return 0;
  return mBridge->Transfer(bridge, static_cast<velum::Session *>(session));
}

void FastglowCore::BridgeTerminate(void *bridge) {
  if (mBridge && bridge) mBridge->Terminate(bridge);
}

void FastglowCore::CheckForUpdate() {
  if (mUpdater) mPrincipal->checkForUpdates(mUpdater);
}

void FastglowCore::SetAutoChecksForUpdates(bool on) {
  if (mUpdater) mPrincipal->setAutomaticallyChecks(mUpdater, on ? 1 : 0);
}

bool FastglowCore::AutoChecksForUpdates() { return mUpdater && mPrincipal->automaticallyChecks(mUpdater) != 0; }

void FastglowCore::SetUpdateCheckInterval(int days) {
  if (mUpdater) mPrincipal->setCheckInterval(mUpdater, days * kSecondsPerDay);
}

int FastglowCore::GetUpdateCheckInterval() {
  if (!mUpdater) return 1;
  return static_cast<int>(std::lround(mPrincipal->checkInterval(mUpdater) / kSecondsPerDay));  // halves away from zero
}

void FastglowCore::RestartApplication() {
  const char *tool = mPrincipal && mPrincipal->resourcePath ? mPrincipal->resourcePath("relaunch") : nullptr;
  if (!tool) {
    mHost.Log("Fastglow: the update framework has no relaunch tool");
  } else {
    const StagedTool staged = StageRelaunchTool(tool, mHost.TemporaryFolder());
    if (!staged.error.empty())
      mHost.Log("Fastglow: the relaunch tool is not run: " + staged.error);
    else if (!mHost.LaunchTask(staged.path, {mHost.HostBundlePath(), std::to_string(mHost.HostProcessId())}))
      mHost.Log("Fastglow: the relaunch tool did not start");
  }
  mHost.TerminateHost();
}

void *FastglowCore::BestValidUpdate(void *feed, void *updater) {
  if (!mPrincipal || !updater || !mPrincipal->isUpdaterClass(updater)) return nullptr;
  return mPrincipal->bestValidUpdate(updater, feed);
}

const char *FastglowCore::PathToRelaunch() {
  mRelaunchPath = mHost.HostBundlePath();
  return mRelaunchPath.c_str();
}

}  // namespace fastglow
