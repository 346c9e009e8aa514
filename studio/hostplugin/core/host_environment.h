// C++ only. What the host plug-in needs of the host application and its
// windowing system (menus, panels, bundles, the log, tasks), as one
// interface: the AppKit side on a desktop, a recording fake in tests. Called
// on the host's main thread only.
#ifndef FASTGLOW_HOST_ENVIRONMENT_H
#define FASTGLOW_HOST_ENVIRONMENT_H

#include <string>
#include <vector>

namespace fastglow {

class AboutModel;

struct HostMenuItem {
  std::string title;   // already localised
  std::string action;  // selector sent to the plug-in object
};

// A submenu titled `title`, inserted into the host's main menu as one item.
struct HostMenu {
  std::string title;
  std::vector<HostMenuItem> items;
};

struct OpenPanelRequest {
  std::vector<std::string> allowedTypes;
  bool filesOnly = true, resolveAliases = true, multipleSelection = false;
};

struct OpenPanelResult {
  bool ok = false;  // the OK button
  std::vector<std::string> files;
};

class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;

  // The private frameworks folder of the bundle that holds the plug-in's class (UTF-8).
  virtual std::string PrivateFrameworksPath() = 0;
  // The path of the bundle that holds the plug-in's class (UTF-8).
  virtual std::string PluginBundlePath() = 0;
  // A value of the plug-in bundle's information dictionary; empty when missing.
  virtual std::string PluginInfo(const std::string &key) = 0;
  // The text of a resource of the plug-in bundle; empty when missing.
  virtual std::string PluginResourceText(const std::string &name, const std::string &type) = 0;
  // The host application's CFBundleShortVersionString, bundle path and process.
  virtual std::string HostVersion() = 0;
  virtual std::string HostBundlePath() = 0;
  virtual int HostProcessId() = 0;
  // The English key localised through the host's main bundle.
  virtual std::string LocalisedString(const std::string &key) = 0;
  virtual std::string TemporaryFolder() = 0;

  // False when the menu or one of its items cannot be made or inserted.
  virtual bool InsertMenu(int index, const HostMenu &menu) = 0;
  virtual bool HasModalWindow() = 0;
  virtual bool AnyWindowHasSheet() = 0;
  // Runs the open panel modally.
  virtual OpenPanelResult RunOpenPanel(const OpenPanelRequest &request) = 0;
  // Shows the about panel modally until it is closed.
  virtual void RunAboutPanel(AboutModel &model) = 0;

  virtual void Log(const std::string &text) = 0;
  // Starts the program with the argument list (no shell); false when it does not start.
  virtual bool LaunchTask(const std::string &path, const std::vector<std::string> &arguments) = 0;
  // Asks the host application to terminate.
  virtual void TerminateHost() = 0;
};

}  // namespace fastglow

#endif
