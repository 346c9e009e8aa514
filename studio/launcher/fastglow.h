// C++ only. The launcher: a program the bridge starts with one scrambled
// argument naming a session file; it starts the foundation on the data
// folder beside its application bundle, restores the session, runs the
// studio framework on it and follows the scrambled "Update" and
// "Terminate" lines that the bridge writes to its standard input. Runs on
// the process's main thread; the framework calls the handler there too.
#ifndef PEL_FASTGLOW_H
#define PEL_FASTGLOW_H

#include <string>
#include <vector>

#include "vantage_desk.h"

namespace pelorin {

extern velum::Session *currentSession;  // set once, after it is built
extern VantageDesk *studio;             // while the studio object exists

class FGGUIHandler : public GUIHandler {
 public:
  void OnShop(void *argument) override;
  void OnStandardInputReceived(void *line) override;
};

// The comma-separated fields of an unscrambled protocol text; none when it
// does not unscramble.
std::vector<std::string> UnscrambledFields(const char *scrambled);

// Holds the folder of a handed session file when it is a bridge's private
// folder, until LetGoOfHandedFolders, which removes each folder the bridge
// no longer holds either (the host has exited).
void HoldHandedFolder(const std::string &file);
void LetGoOfHandedFolders();

// Opens a web address in the user's browser; true when handed on.
using UrlOpener = bool (*)(const char *address);
// Replaces the opener OnShop uses (Qt's desktop services unless set); null restores it.
void SetUrlOpener(UrlOpener opener);
// The shop page's address, a build setting.
const char *ShopAddress();

}  // namespace pelorin

// The folder holding the launcher's bundle plus "/peldata"; empty when the
// executable's path cannot be read or holds fewer than four "/".
std::string GetDataPath();
// The same cut for a given executable path.
std::string DataPathOf(const std::string &executable);
// The studio's command line for a data folder: "--root <folder>" and the
// fixed switches; empty when it would not fit the framework's 1024 bytes.
std::string StudioCommandLine(const std::string &folder);
// The program: 0 after "--help", 2 for an unknown option, 1 for a wrong
// argument count, -1 for any failure (its reason on standard error), else 0.
int FastglowMain(int argc, char **argv);

#endif
