// The bridge's folders the launcher was handed session files in: held
// from the hand-over to the launcher's end, then let go of, the last
// holder removing each (pelorin/pel_handover_folder.h). A host that exits
// while the launcher runs leaves the folder to the launcher; a launcher
// that ends first leaves it to the bridge. Main thread only.
#include <string>
#include <utility>
#include <vector>

#include "fastglow.h"
#include "pelorin/pel_handover_folder.h"

namespace pelorin {

namespace {

std::vector<std::pair<std::string, int>> &Held() {
  static std::vector<std::pair<std::string, int>> held;
  return held;
}

}  // namespace

void HoldHandedFolder(const std::string &file) {
  const std::string folder = PelHandoverFolderOf(file);
  if (folder.empty()) return;  // not a bridge's folder: not the launcher's to remove
  for (const auto &held : Held())
    if (held.first == folder) return;
  if (const int fd = PelHoldFolder(folder.c_str()); fd >= 0) Held().emplace_back(folder, fd);
}

void LetGoOfHandedFolders() {
  for (const auto &[folder, fd] : Held()) PelLetGoOfFolder(fd, folder.c_str());
  Held().clear();
}

}  // namespace pelorin
