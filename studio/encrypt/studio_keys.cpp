/*
** Reading the studio key file. The file is opened without following a
** link and checked on the open descriptor (regular, owned by the effective
** user, no group or other bits), so it cannot be swapped between the check
** and the read. A malformed line makes the whole file unusable rather than
** leaving a slot half set.
*/
#include "encrypt/studio_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace pelorin {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const std::string &text, unsigned char *out, size_t bytes) {
  if (text.size() != 2 * bytes) return false;
  for (size_t i = 0; i < bytes; ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

constexpr size_t kMaxKeyFile = 4096;  // a few lines; anything larger is not a key file

}  // namespace

std::string StudioKeyFilePath() {
  const char *named = std::getenv("VELUM_STUDIO_KEYS");
  return named && *named ? named : PEL_DEFAULT_KEY_FILE;
}

KeyFileState LoadStudioKeys(StudioKeys &keys) {
  keys = StudioKeys{};
  const std::string path = StudioKeyFilePath();
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? KeyFileState::Unsafe : KeyFileState::Missing;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size > static_cast<off_t>(kMaxKeyFile)) {
    close(fd);
    return KeyFileState::Unsafe;
  }
  std::string text(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);

  StudioKeys read{};
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string name, value, extra;
    if (!(words >> name)) continue;
    if (!(words >> value) || (words >> extra)) return KeyFileState::Malformed;
    if (name.size() == 4 && name.compare(0, 3, "aes") == 0 && name[3] >= '0' && name[3] <= '3') {
      const int slot = name[3] - '0';
      if (!ParseHex(value, read.aes[slot].data(), 16)) return KeyFileState::Malformed;
      read.hasAes[slot] = true;
    } else if (name == "scrambler") {
      unsigned char bytes[8];
      if (!ParseHex(value, bytes, 8)) return KeyFileState::Malformed;
      read.scrambler = 0;
      for (unsigned char byte : bytes) read.scrambler = read.scrambler << 8 | byte;
      read.hasScrambler = true;
    } else {
      return KeyFileState::Malformed;
    }
  }
  keys = read;
  return KeyFileState::Ok;
}

}  // namespace pelorin
