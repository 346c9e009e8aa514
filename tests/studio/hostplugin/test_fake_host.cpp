// The plug-in bundle loaded by a fake host: the class registered through
// the runtime with every row of the table, start-up and shut-down of the
// foundation, the menu, opening a session file and the update hook, each
// reached through objc_msg_lookup as a host reaches it.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "fake_host/fake_host.h"
#include "hostplugin/core/selector_table.h"

namespace fastglow_test {
namespace {

using fastglow::Bool;

TEST_F(FakeHost, TheClassAnswersEveryRowWithItsEncoding) {
  for (const fastglow::SelectorRow &row : fastglow::SelectorTable()) {
    SEL sel = sel_registerName(row.selector);
    EXPECT_TRUE(class_respondsToSelector(tree->cls, sel)) << row.selector;
    Method method = class_getInstanceMethod(tree->cls, sel);
    ASSERT_NE(method, nullptr) << row.selector;
    // The encodings must match as text, since the runtime stores what the class gave it at
    // registration and the row holds what the table meant to give.
    EXPECT_STREQ(method_getTypeEncoding(method), row.types) << row.selector;
    // The runtime's own reading of the encoding: one argument per label,
    // after the receiver and the selector.
    const std::string name = row.selector;
    // One colon stands for one argument, so "initMenu:" must count 3 and "pelorinTerminate", with
    // no colon, 2.
    EXPECT_EQ(method_getNumberOfArguments(method), 2u + std::count(name.begin(), name.end(), ':')) << row.selector;
  }
  EXPECT_TRUE(class_respondsToSelector(tree->cls, sel_registerName("init")));
  // A class that claimed to answer any name would pass the respondsToSelector check in the loop,
  // so an unknown name has to be turned down too.
  EXPECT_FALSE(class_respondsToSelector(tree->cls, sel_registerName("sessionViewNoSuchThing:")));
}

TEST_F(FakeHost, StartsTheFoundationOnceAndStopsIt) {
  EXPECT_EQ(Send<Bool>(object, "pelorinTerminate"), 0);  // not started
  ASSERT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1) << (host.logs.empty() ? "" : host.logs.back());
  EXPECT_TRUE(velum::Application::IsInitialised());
  EXPECT_EQ(bridge.path, host.frameworks + "/Kavrin/Fastglow.app");
  EXPECT_EQ(std::string(foundation_->GetRoot()), host.frameworks + "/Kavrin/peldata");
  EXPECT_EQ(Send<Bool>(object, "updaterIsUpdaterValid"), 0);  // no framework asked for
  // The first start filled this path. Emptying it makes a second write visible, because the
  // repeated call answers 1 just as a real start does.
  bridge.path.clear();
  EXPECT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1);
  EXPECT_TRUE(bridge.path.empty());  // nothing started again
  EXPECT_EQ(Send<Bool>(object, "pelorinTerminate"), 1);
  EXPECT_FALSE(velum::Application::IsInitialised());
  // A stopped object can start again, and the flag's other value, 0, starts the foundation as
  // well.
  EXPECT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{0}), 1);  // and again
  EXPECT_TRUE(velum::Application::IsInitialised());
}

// A foundation that refuses to start (its data folder's options name a
// locale longer than its field) leaves the bridge untold and the object
// not initialised.
TEST_F(FakeHost, AFailedFoundationStartTellsTheBridgeNothing) {
  // The folder has to be in place before the start, which takes the foundation's data from
  // Kavrin/peldata under it.
  host.frameworks = velum_test::TempName("bad-frameworks");
  fs::create_directories(fs::path(host.frameworks) / "Kavrin" / "peldata");
  std::ofstream(fs::path(host.frameworks) / "Kavrin" / "peldata" / "kvconfig.dat") << "--lang " << std::string(40, 'x') << "\n";
  EXPECT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 0);
  // The path reaches the bridge in a successful start, so an empty one here shows that the
  // foundation is started first and the bridge told afterwards.
  EXPECT_TRUE(bridge.path.empty());
  EXPECT_EQ(Send<Bool>(object, "pelorinTerminate"), 0);  // not initialised
}

TEST_F(FakeHost, AnOlderHostIsRefusedByTheFrameworksComparator) {
  // The minimum itself, 2.7, is accepted. 2.10 tells a comparison by number from one by text: as
  // text "2.10" sorts before "2.7", but as parts 10 is greater than 7.
  struct Case {
    const char *version;
    Bool started;
  } cases[] = {{"2.6.9", 0}, {"2.7", 1}, {"2.10", 1}};
  for (const Case &c : cases) {
    host.version = c.version;
    // The logs are emptied for each version, so the single line counted below belongs to this case
    // alone.
    host.logs.clear();
    EXPECT_EQ(Send<Bool>(object, "pelorinInitialiseWithUpdater:updaterPrincipalClass:", Bool{1}, (void *)nullptr),
              c.started)
        << c.version;
    if (!c.started) {
      ASSERT_EQ(host.logs.size(), 1u);
      EXPECT_EQ(host.logs[0], std::string("Fastglow initialization failed: minimal supported application version is: "
                                          "2.7, the current application version is: ") + c.version);
      EXPECT_FALSE(velum::Application::IsInitialised());
    }
    // Each case must begin stopped. If 2.7 were left running, the start for 2.10 would answer 1
    // merely because the foundation was already up, and would prove nothing about the version.
    // After a refusal this call has nothing to stop.
    Send<Bool>(object, "pelorinTerminate");
  }
}

TEST_F(FakeHost, TheMenuHasThreeLocalisedCommandsDisabledUnderAModal) {
  ASSERT_EQ(Send<Bool>(object, "initMenu:", 3), 1);
  ASSERT_EQ(host.menus.size(), 1u);
  EXPECT_EQ(host.menus[0].first, 3);
  // This refers into host.menus, so it is read before the last initMenu: call of the test, which
  // could add an entry and move this one.
  const fastglow::HostMenu &menu = host.menus[0].second;
  EXPECT_EQ(menu.title, "Fastglow");
  // A wrong count has to end the test here, because the loop below indexes three items without
  // checking.
  ASSERT_EQ(menu.items.size(), 3u);
  const char *titles[] = {"[Open File...]", "[About...]", "[Check For Updates...]"};
  const char *actions[] = {"openKga:", "showAboutDlg:", "checkForUpdates:"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(menu.items[i].title, titles[i]);
    EXPECT_EQ(menu.items[i].action, actions[i]);
    // The action is a selector held as text, so a misspelt one would still build a menu; looking
    // it up in the class shows that the command has a method to run.
    EXPECT_TRUE(class_respondsToSelector(tree->cls, sel_registerName(actions[i])));
  }
  EXPECT_EQ(Send<Bool>(object, "validateMenuItem:", (void *)nullptr), 1);
  host.sheet = true;
  EXPECT_EQ(Send<Bool>(object, "validateMenuItem:", (void *)nullptr), 0);
  // The sheet is taken away before the modal is set, so the 1 from isThereAnyModal comes from the
  // modal alone.
  host.sheet = false;
  host.modal = true;
  EXPECT_EQ(Send<Bool>(object, "isThereAnyModal"), 1);
  host.menuFails = true;
  EXPECT_EQ(Send<Bool>(object, "initMenu:", 0), 0);
}

// The about command reads the plug-in bundle's dictionary and credits.
TEST_F(FakeHost, TheAboutCommandShowsTheBundlesTexts) {
  Send<void>(object, "showAboutDlg:", (void *)nullptr);
  Send<void>(object, "showAboutDlg:", (void *)nullptr);  // a new panel each time
  // The six line breaks before the credits and the seven after them are the padding that
  // AboutModel::ScrollText puts round its text.
  const std::string shown = "Version CFBundleShortVersionString? (build 228)|NSHumanReadableCopyright?|" +
                            std::string(6, '\n') + "credits" + std::string(7, '\n');
  EXPECT_EQ(host.aboutPanels, (std::vector<std::string>{shown, shown}));
}

TEST_F(FakeHost, OpenKgaHandsTheRestoredSessionOnAndStopsOnAFailedRestore) {
  ASSERT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1);
  const std::string scene = VELUM_DATA_DIR "/scenes/first-image.kga";
  // The handed session is read back from this file further down, so the name must be set before
  // openKga: runs.
  bridge.saved = velum_test::TempName("handed.kga");
  host.panel = {true, {scene}};
  Send<void>(object, "openKga:", (void *)nullptr);
  EXPECT_EQ(host.panelTypes, std::vector<std::string>{"kga"});
  // The bridge lists sessions by name, so finding the scene's path here shows that openKga: names
  // the session after the file it opened.
  ASSERT_EQ(bridge.transferred, std::vector<std::string>{scene});
  // What was handed on is the file's session: it restores again.
  velum::Session back;
  // RestoreKGA answers 0 on success. It takes a writable char pointer, hence data() on a string
  // that is not const.
  EXPECT_EQ(back.RestoreKGA(bridge.saved.data(), 0), 0u);
  EXPECT_NE(back.GetSessionView(0), nullptr);

  const std::string broken = velum_test::TempName("broken.kga");
  std::ofstream(broken) << "not a session file";
  host.panel = {true, {broken}};
  Send<void>(object, "openKga:", (void *)nullptr);
  // The one entry is still that of the first file: a failed restore ends the command before the
  // transfer and leaves a log line naming the file.
  EXPECT_EQ(bridge.transferred.size(), 1u);  // nothing more handed on
  ASSERT_FALSE(host.logs.empty());
  EXPECT_NE(host.logs.back().find(broken), std::string::npos);

  // The scene is one that has just opened well, so here and in the next case it is the panel's
  // answer that stops the command, not the file.
  host.panel = {false, {scene}};  // cancelled
  Send<void>(object, "openKga:", (void *)nullptr);
  host.panel = {true, {scene, scene}};  // not one file
  Send<void>(object, "openKga:", (void *)nullptr);
  EXPECT_EQ(bridge.transferred.size(), 1u);
}

TEST_F(FakeHost, TheBridgeForwardersReachTheBridge) {
  void *instance = Send<void *>(object, "bridgeInstance");
  EXPECT_EQ(instance, &bridge.instance);
  Send<void>(object, "bridgeSetExecutablePath:path:", instance, "/opt/F/Fastglow.app");
  // This is checked before the start below, which sets the bridge's path itself and would replace
  // this one.
  EXPECT_EQ(bridge.path, "/opt/F/Fastglow.app");
  ASSERT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1);
  void *session = Send<void *>(object, "newSession");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(Send<Bool>(object, "sessionCreate:name:", session, "made by script"), 1);
  // The new name differs from the one given at creation, so "scripted" in the bridge's list shows
  // that the rename reached the session before the transfer.
  Send<void>(object, "sessionSetName:name:", session, "scripted");
  Send<void>(object, "bridgeTransfer:session:", instance, session);
  EXPECT_EQ(bridge.transferred, std::vector<std::string>{"scripted"});
  Send<void>(object, "bridgeTerminate:", instance);
  EXPECT_EQ(bridge.terminated, 1);
  // The session is still the caller's after the transfer, and is deleted once the bridge has
  // finished with it.
  Send<void>(object, "deleteSession:", session);
  Send<void>(object, "deleteSession:", (void *)nullptr);  // nil is ignored
}

TEST_F(FakeHost, TheUpdateHookWorksThroughTheFramework) {
  ASSERT_EQ(Send<Bool>(object, "pelorinInitialiseWithUpdater:updaterPrincipalClass:", Bool{1}, (void *)nullptr), 1);
  ASSERT_EQ(Send<Bool>(object, "updaterIsUpdaterValid"), 1);
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test cannot
  // load it by mistake. The handle also holds a reference, which keeps the function pointers taken
  // from it valid until dlclose.
  void *library = dlopen((tree->frameworks / HX3D_UPDATE_BUNDLE / HX3D_UPDATE_LIBRARY).c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);  // the plug-in loaded the framework
  auto checks = reinterpret_cast<int (*)()>(dlsym(library, "fake_updater_checks"));
  // The count belongs to the library and may not begin at 0, so the checks are measured from this
  // value.
  const int before = checks();
  Send<void>(object, "checkForUpdates:", (void *)nullptr);
  EXPECT_EQ(checks(), before + 1);

  // 7 differs from the 1 that answers when there is no updater, so reading it back shows a stored
  // value and not the default.
  Send<void>(object, "updaterSetUpdateCheckInterval:", 7);
  EXPECT_EQ(Send<int>(object, "updaterGetUpdateCheckInterval"), 7);
  Send<void>(object, "updaterSetAutoChecksForUpdates:", Bool{1});
  EXPECT_EQ(Send<Bool>(object, "updaterAutoChecksForUpdates"), 1);

  // Terminate releases the updater; without it the defaults answer.
  auto live = reinterpret_cast<int (*)()>(dlsym(library, "fake_updater_live"));
  EXPECT_EQ(live(), 1);
  EXPECT_EQ(Send<Bool>(object, "pelorinTerminate"), 1);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(Send<Bool>(object, "updaterIsUpdaterValid"), 0);
  EXPECT_EQ(Send<Bool>(object, "updaterAutoChecksForUpdates"), 0);
  EXPECT_EQ(Send<int>(object, "updaterGetUpdateCheckInterval"), 1);
  // Without an updater the request does nothing, and the count stays where the menu command left
  // it.
  Send<void>(object, "updaterCheckForUpdate");
  EXPECT_EQ(checks(), before + 1);
  // The principal stays: a new start makes a new updater.
  EXPECT_EQ(Send<Bool>(object, "pelorinInitialise:", Bool{1}), 1);
  // The plain initialise message asks for no updater, yet one is valid here because the
  // framework's principal was kept from the first start.
  EXPECT_EQ(Send<Bool>(object, "updaterIsUpdaterValid"), 1);
  EXPECT_EQ(live(), 1);
  dlclose(library);
}

TEST_F(FakeHost, RestartRunsAVerifiedPrivateCopyOfTheRelaunchTool) {
  ASSERT_EQ(Send<Bool>(object, "pelorinInitialiseWithUpdater:updaterPrincipalClass:", Bool{1}, (void *)nullptr), 1);
  Send<void>(object, "restartApplication");
  EXPECT_EQ(host.terminations, 1);
  // The task is read by index below, so the test stops here if none was started, showing the last
  // log line as the likely reason.
  ASSERT_EQ(host.tasks.size(), 1u) << (host.logs.empty() ? "" : host.logs.back());
  const fs::path copy = host.tasks[0].first;
  EXPECT_EQ(host.tasks[0].second, (std::vector<std::string>{host.hostBundle, "4242"}));
  EXPECT_EQ(copy.filename(), "relaunch");
  // The copy lies exactly one folder below the temporary one, as temporary/folder/relaunch, and
  // that middle folder is the one whose mode and owner are checked next.
  EXPECT_EQ(copy.parent_path().parent_path(), fs::path(host.temporary));
  struct stat folder;
  ASSERT_EQ(stat(copy.parent_path().c_str(), &folder), 0);
  // Mode 0700 with this user as owner keeps other ordinary users from replacing the copy between
  // its check and its run.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_uid, geteuid());
  std::ifstream a(copy), b(tree->relaunch);
  std::stringstream ta, tb;
  ta << a.rdbuf();
  tb << b.rdbuf();
  EXPECT_EQ(ta.str(), tb.str());
}

}  // namespace
}  // namespace fastglow_test
