// The launcher's run: argument, data folder, foundation, session, studio,
// and the shut-down in reverse; the bridge's folder it was handed is let
// go of at the end, whichever way it comes. Every failure says why on
// standard error in one line before the launcher ends with -1; nothing
// starts before the data folder and the argument are known good. A failed
// restore ends the process at once with the foundation still running, as
// nothing else would use it.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fastglow.h"
#include "foundation/pelorin.h"
#include "pelorin/pel_tool_args.h"
#include "velum/vl_session.h"

namespace pelorin {

velum::Session *currentSession = nullptr;
VantageDesk *studio = nullptr;

}  // namespace pelorin

namespace {

constexpr char kSwitches[] =
    " --style eclipsedarkosx.qss --layout 1 --mode architectural --archives --separate_process --preserve_view"
    " --bridge_version 2.3";
static_assert(sizeof kSwitches == 127);  // 126 characters and the terminator
constexpr size_t kCommandLineSize = 1024;  // the framework's buffer

}  // namespace

std::string StudioCommandLine(const std::string &folder) {
  std::string line = "--root " + folder + kSwitches;
  if (line.size() + 1 > kCommandLineSize) return std::string();  // refused, never cut
  return line;
}

namespace {

// One line on standard error saying why the launcher stops; -1 to return.
int Stop(const std::string &why) {
  std::fprintf(stderr, "Fastglow: %s\n", why.c_str());
  return -1;
}

std::string Hex(unsigned status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", status);
  return text;
}

}  // namespace

int FastglowMain(int argc, char **argv) {
  constexpr char kUsage[] = "SCRAMBLED-ARGUMENT\n  Started by the bridge with one scrambled argument naming a session file.";
  if (const int done = pelorin::PelToolArguments(argc, argv, kUsage); done >= 0) return done;
  if (argc != 2) {
    std::fprintf(stderr, "usage: Fastglow %s\n", kUsage);
    return 1;
  }
  std::string folder = GetDataPath();
  if (folder.empty()) return Stop("the launcher's own path cannot be read, so its data folder is unknown");
  struct stat data {};
  if (stat((folder + "/vldata").c_str(), &data) != 0 || !S_ISDIR(data.st_mode))
    return Stop("no data folder: " + folder + "/vldata is missing (peldata belongs beside Fastglow.app)");
  std::vector<std::string> fields = pelorin::UnscrambledFields(argv[1]);
  if (fields.empty() || fields[0].empty())  // the scrambler has said why on standard error
    return Stop("the launch argument cannot be read, so there is no session to show");
  std::string path = fields[0];  // field 2 and later are not read
  pelorin::HoldHandedFolder(path);
  struct LetGo {
    ~LetGo() { pelorin::LetGoOfHandedFolders(); }  // on every way out from here
  } letGo;
  char commandLine[kCommandLineSize] = {};
  const std::string line = StudioCommandLine(folder);
  if (line.empty()) return Stop("the data folder's path " + folder + " is too long for the studio's command line");
  std::memcpy(commandLine, line.c_str(), line.size() + 1);

  pelorin::Pelorin *foundation = pelorin::GetPelorin();
  if (const unsigned s = foundation->Initialise(folder.data(), nullptr, pelorin::Pelorin::kWide, 6, nullptr); s != 0)
    return Stop("the foundation did not start on " + folder + " (status " + Hex(s) + ")");
  void *block = velum::Base::VLAllocate(sizeof(velum::Session));
  if (!block) return Stop("out of memory for the session");
  pelorin::currentSession = new (block) velum::Session;
  if (const unsigned s = pelorin::currentSession->RestoreKGA(path.data(), 0); s != 0)
    return Stop("the session " + path + " cannot be restored (status " + Hex(s) + ")");

  pelorin::studio = new pelorin::VantageDesk;
  pelorin::studio->SetLayout(pelorin::VantageDesk::Layout(1));
  unsigned status;
  {
    pelorin::FGGUIHandler handler;
    char folderMark[] = ".\\";
    status = pelorin::studio->Initialise(folderMark, 6, &handler, 0, nullptr, pelorin::VantageDesk::CharType(0),
                                         commandLine, 2, argv);
    if (status != 0) Stop("the studio did not start (status " + Hex(status) + ")");
    if (status == 0) {
      status = pelorin::studio->Show(pelorin::currentSession, nullptr, nullptr, 1, 1);
      status |= pelorin::studio->Terminate();
    }
    delete pelorin::studio;
    pelorin::studio = nullptr;
    status |= foundation->Terminate();
  }
  return status == 0 ? 0 : -1;
}
