// The launcher's run: argument, data folder, foundation, session, studio,
// and the shut-down in reverse. A failed restore ends the process at once
// with the foundation still running, as nothing else would use it.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fastglow.h"
#include "foundation/pelorin.h"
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

int FastglowMain(int argc, char **argv) {
  if (argc != 2) return 1;
  std::string folder = GetDataPath();
  std::vector<std::string> fields = pelorin::UnscrambledFields(argv[1]);
  std::string path = fields.empty() ? std::string() : fields[0];  // field 2 and later are not read
  char commandLine[kCommandLineSize] = {};
  const std::string line = StudioCommandLine(folder);
  if (line.empty()) return -1;
  std::memcpy(commandLine, line.c_str(), line.size() + 1);

  pelorin::Pelorin *foundation = pelorin::GetPelorin();
  if (foundation->Initialise(folder.data(), nullptr, pelorin::Pelorin::kWide, 6, nullptr) != 0) return -1;
  void *block = velum::Base::VLAllocate(sizeof(velum::Session));
  if (!block) return -1;
  pelorin::currentSession = new (block) velum::Session;
  if (pelorin::currentSession->RestoreKGA(path.data(), 0) != 0) return -1;

  pelorin::studio = new pelorin::VantageDesk;
  pelorin::studio->SetLayout(pelorin::VantageDesk::Layout(1));
  unsigned status;
  {
    pelorin::FGGUIHandler handler;
    char folderMark[] = ".\\";
    status = pelorin::studio->Initialise(folderMark, 6, &handler, 0, nullptr, pelorin::VantageDesk::CharType(0),
                                         commandLine, 2, argv);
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
