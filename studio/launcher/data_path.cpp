// Where the launcher finds its data folder: beside its application bundle,
// F/Fastglow.app/Contents/Linux/Fastglow giving F/peldata.
#include <unistd.h>

#include "fastglow.h"

std::string DataPathOf(const std::string &executable) {
  std::string::size_type cut = executable.size();
  for (int i = 0; i < 4; ++i) {
    if (cut == 0) return std::string();
    cut = executable.rfind('/', cut - 1);
    if (cut == std::string::npos) return std::string();
  }
  return executable.substr(0, cut) + "/peldata";
}

std::string GetDataPath() {
  char path[1024] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof path)) return std::string();  // unreadable or cut short
  return DataPathOf(std::string(path, static_cast<size_t>(n)));
}
