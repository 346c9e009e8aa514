// C++ only. The state and the commands of the host plug-in's principal
// object: start-up and shut-down of the foundation, the menu, opening a
// session file and handing it to the launcher, the forwarders onto the
// bridge and the software-update hook. One per object the host makes;
// driven from the host's main thread only.
#ifndef FASTGLOW_CORE_H
#define FASTGLOW_CORE_H

#include <string>

#include "hostplugin/core/update_framework.h"

namespace fastglow {

class BridgePort;
class HostEnvironment;

// The oldest host version the plug-in runs in.
inline constexpr const char *kMinimalHostVersion = "2.7";
inline constexpr double kSecondsPerDay = 86400.0;

class FastglowCore {
 public:
  // The bridge may be null: the forwarders then do nothing.
  FastglowCore(HostEnvironment &host, BridgePort *bridge) noexcept : mHost(host), mBridge(bridge) {}
  ~FastglowCore();
  FastglowCore(const FastglowCore &) = delete;
  FastglowCore &operator=(const FastglowCore &) = delete;

  // The given principal, else the framework's bundle loaded from the
  // private frameworks folder; then Initialise.
  bool InitialiseWithUpdater(bool flag, const HX3DUpdatePrincipal *principal);
  bool Initialise(bool flag);
  bool Terminate();
  bool IsInitialised() const noexcept { return mInitialised; }

  bool InitMenu(int index);
  bool IsThereAnyModal();
  bool ValidateMenuItem() { return !IsThereAnyModal(); }
  void OpenKga();
  void ShowAbout();

  void *BridgeInstance();
  void BridgeSetExecutablePath(void *bridge, const char *path);
  // The bridge's status; 0 with no bridge port or session.
  unsigned BridgeTransfer(void *bridge, void *session);
  void BridgeTerminate(void *bridge);

  bool UpdaterIsValid() const noexcept { return mUpdater != nullptr; }
  void CheckForUpdate();
  void SetAutoChecksForUpdates(bool on);
  bool AutoChecksForUpdates();
  void SetUpdateCheckInterval(int days);
  int GetUpdateCheckInterval();
  void RestartApplication();
  // The updater's delegate answers.
  void *BestValidUpdate(void *feed, void *updater);
  const char *PathToRelaunch();

  const HX3DUpdatePrincipal *UpdatePrincipal() const noexcept { return mPrincipal; }

 private:
  HostEnvironment &mHost;
  BridgePort *mBridge;
  void *mUpdater = nullptr;
  bool mInitialised = false;
  void *mUpdateBundle = nullptr;  // the framework's library, when the plug-in loaded it
  const HX3DUpdatePrincipal *mPrincipal = nullptr;
  std::string mRelaunchPath;  // the answer PathToRelaunch keeps valid
};

}  // namespace fastglow

#endif
