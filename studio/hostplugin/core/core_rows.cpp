// The plug-in object's own methods as rows, and the whole table in the
// protocol's order: start-up and shut-down, the bridge forwarders, the
// scripting methods, the updater methods and the updater start-up, then the
// methods outside the protocol. `init` and `dealloc` make and free the
// object's state and belong to the runtime layer.
#include "hostplugin/core/fastglow_core.h"
#include "hostplugin/core/selector_table.h"

#include <vector>

namespace fastglow {

std::span<const SelectorRow> CoreRows() {
  static const SelectorRow rows[] = {
      CoreRow("pelorinInitialise:", [](FastglowCore &c, Bool flag) { return c.Initialise(flag) ? kYes : kNo; }),
      CoreRow("pelorinTerminate", [](FastglowCore &c) { return c.Terminate() ? kYes : kNo; }),
      CoreRow("initMenu:", [](FastglowCore &c, int index) { return c.InitMenu(index) ? kYes : kNo; }),
      CoreRow("restartApplication", [](FastglowCore &c) { c.RestartApplication(); }),
      CoreRow("bridgeInstance", [](FastglowCore &c) { return c.BridgeInstance(); }),
      CoreRow("bridgeSetExecutablePath:path:", [](FastglowCore &c, void *bridge, Text path) { c.BridgeSetExecutablePath(bridge, path); }),
      CoreRow("bridgeTransfer:session:", [](FastglowCore &c, void *bridge, void *session) { c.BridgeTransfer(bridge, session); }),
      CoreRow("bridgeTerminate:", [](FastglowCore &c, void *bridge) { c.BridgeTerminate(bridge); }),
  };
  return rows;
}

std::span<const SelectorRow> UpdaterRows() {
  static const SelectorRow rows[] = {
      CoreRow("updaterIsUpdaterValid", [](FastglowCore &c) { return c.UpdaterIsValid() ? kYes : kNo; }),
      CoreRow("updaterCheckForUpdate", [](FastglowCore &c) { c.CheckForUpdate(); }),
      CoreRow("updaterSetAutoChecksForUpdates:", [](FastglowCore &c, Bool on) { c.SetAutoChecksForUpdates(on != kNo); }),
      CoreRow("updaterAutoChecksForUpdates", [](FastglowCore &c) { return c.AutoChecksForUpdates() ? kYes : kNo; }),
      CoreRow("updaterSetUpdateCheckInterval:", [](FastglowCore &c, int days) { c.SetUpdateCheckInterval(days); }),
      CoreRow("updaterGetUpdateCheckInterval", [](FastglowCore &c) { return c.GetUpdateCheckInterval(); }),
      CoreRow("pelorinInitialiseWithUpdater:updaterPrincipalClass:",
              [](FastglowCore &c, Bool flag, void *principal) {
                return c.InitialiseWithUpdater(flag, static_cast<const HX3DUpdatePrincipal *>(principal)) ? kYes : kNo;
              }),
  };
  return rows;
}

std::span<const SelectorRow> ClassRows() {
  static const SelectorRow rows[] = {
      CoreRow("isThereAnyModal", [](FastglowCore &c) { return c.IsThereAnyModal() ? kYes : kNo; }),
      CoreRow("validateMenuItem:", [](FastglowCore &c, void *) { return c.ValidateMenuItem() ? kYes : kNo; }),
      CoreRow("openKga:", [](FastglowCore &c, void *) { c.OpenKga(); }),
      CoreRow("showAboutDlg:", [](FastglowCore &c, void *) { c.ShowAbout(); }),
      CoreRow("checkForUpdates:", [](FastglowCore &c, void *) { c.CheckForUpdate(); }),
  };
  return rows;
}

std::span<const SelectorRow> SelectorTable() {
  static const std::vector<SelectorRow> table = [] {
    std::vector<SelectorRow> all;
    for (auto group : {CoreRows(), SessionRows(), SessionViewRows(), ObjectRows(), MaterialRows(), LightCameraRows(),
                       UpdaterRows(), ClassRows()})
      all.insert(all.end(), group.begin(), group.end());
    return all;
  }();
  return table;
}

}  // namespace fastglow
