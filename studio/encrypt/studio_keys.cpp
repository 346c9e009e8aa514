/*
** Reading the studio key file. The file is opened without following a
** link and checked on the open descriptor (regular, owned by the effective
** user, no group or other bits), so it cannot be swapped between the check
** and the read. A malformed line makes the whole file unusable rather than
** leaving a slot half set. What a file held is kept for the process and
** the file read again only when it changes (another inode, size, owner,
** mode or time) or another file is named: every scramble asks for the
** keys, and a read costs far more than the scramble of a line.
*/
#include "encrypt/studio_keys.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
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

namespace {

// The file as last read: its identity and what it held. A file whose
// identity is unchanged (same inode, size, modification and change times,
// so also the same owner and mode) holds what it held.
struct Stamp {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{}, changed{};
  bool operator==(const Stamp &o) const {
    return path == o.path && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

Stamp StampOf(const std::string &path, const struct stat &info) {
  return Stamp{path, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct Store {
  std::mutex lock;
  bool known = false;
  Stamp stamp;
  KeyFileState state = KeyFileState::Missing;
  StudioKeys keys;
  std::atomic<std::uint64_t> reads{0};
};

Store &KeyStore() {
  static Store store;  // process-wide: the key file is the process's
  return store;
}

KeyFileState ReadKeyFile(const std::string &path, StudioKeys &keys, Stamp &stamp);

}  // namespace

std::uint64_t StudioKeyFileReads() { return KeyStore().reads.load(); }

KeyFileState LoadStudioKeys(StudioKeys &keys) {
  keys = StudioKeys{};
  const std::string path = StudioKeyFilePath();
  Store &store = KeyStore();
  std::lock_guard<std::mutex> guard(store.lock);
  struct stat now {};
  if (store.known && lstat(path.c_str(), &now) == 0 && StampOf(path, now) == store.stamp) {
    keys = store.keys;
    return store.state;
  }
  Stamp stamp;
  StudioKeys read;
  const KeyFileState state = ReadKeyFile(path, read, stamp);
  store.known = state == KeyFileState::Ok || state == KeyFileState::Malformed;  // a file seen whole
  store.stamp = stamp;
  store.state = state;
  store.keys = read;
  keys = read;
  return state;
}

namespace {

KeyFileState ReadKeyFile(const std::string &path, StudioKeys &keys, Stamp &stamp) {
  KeyStore().reads.fetch_add(1);
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? KeyFileState::Unsafe : KeyFileState::Missing;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0 ||
      info.st_size > static_cast<off_t>(kMaxKeyFile)) {
    close(fd);
    return KeyFileState::Unsafe;
  }
  stamp = StampOf(path, info);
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

}  // namespace

}  // namespace pelorin
