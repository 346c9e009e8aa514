// The relaunch tool's private copy. The shared temporary folder is open to
// every user, so a fixed name there could be a planted link or file; the
// copy goes into a folder only this user can enter and is compared with the
// original after it is written.
#include "hostplugin/core/relaunch.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace fastglow {

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string Errno(const std::string &what) { return what + ": " + std::strerror(errno); }

// Opens a regular file for reading; anything else (a pipe that would block
// the host, a device, a folder) is refused before it is read.
int OpenRegular(const std::string &path, std::string &error) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (fd < 0) {
    error = Errno(path);
  } else if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = path + ": not a regular file";
  } else if (fcntl(fd, F_SETFL, 0) != 0) {
    error = Errno(path);
  } else {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

struct Digest {
  off_t size = 0;
  std::array<unsigned char, EVP_MAX_MD_SIZE> bytes{};
  unsigned length = 0;
};

// Size and SHA-256 of an open file, read from its start.
std::string DigestOf(int fd, Digest &digest) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return "no SHA-256";
  if (lseek(fd, 0, SEEK_SET) != 0) return Errno("seek");
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno("read");
    if (got == 0) break;
    digest.size += got;
    EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(got));
  }
  EVP_DigestFinal_ex(context.get(), digest.bytes.data(), &digest.length);
  return {};
}

std::string Same(int a, int b) {
  Digest first, second;
  std::string error = DigestOf(a, first);
  if (error.empty()) error = DigestOf(b, second);
  if (!error.empty()) return error;
  if (first.size != second.size) return "the sizes differ";
  if (first.bytes != second.bytes) return "the SHA-256 digests differ";
  return {};
}

std::string CopyAll(int from, int to) {
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Errno("read");
    if (got == 0) return {};
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return Errno("write");
      done += put;
    }
  }
}

}  // namespace

std::string CompareFiles(const std::string &a, const std::string &b) {
  std::string error;
  Fd first(OpenRegular(a, error));
  if (first.fd < 0) return error;
  Fd second(OpenRegular(b, error));
  if (second.fd < 0) return error;
  return Same(first.fd, second.fd);
}

StagedTool StageRelaunchTool(const std::string &tool, const std::string &temporaryFolder) {
  std::string error;
  Fd source(OpenRegular(tool, error));
  if (source.fd < 0) return {{}, error};

  std::string folder = (temporaryFolder.empty() ? std::string("/tmp") : temporaryFolder) + "/fastglow-relaunch-XXXXXX";
  if (!mkdtemp(folder.data())) return {{}, Errno("private folder")};  // 0700, this user's
  const size_t slash = tool.find_last_of('/');
  const std::string copy = folder + "/" + (slash == std::string::npos ? tool : tool.substr(slash + 1));
  {
    Fd target(open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (target.fd < 0) return {{}, Errno(copy)};
    error = CopyAll(source.fd, target.fd);
  }
  // The file at the path that will run, against the bundle's.
  if (error.empty()) error = CompareFiles(tool, copy);
  if (!error.empty()) {
    unlink(copy.c_str());
    rmdir(folder.c_str());
    return {{}, error};
  }
  return {copy, {}};
}

}  // namespace fastglow
