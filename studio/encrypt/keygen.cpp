// Makes a build tree's studio key file once: four AES-128 keys and the
// scrambler's key from getrandom, written with mode 0600. An existing file
// is left as it is, so the options files of this tree keep deciphering.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "pelorin/pel_tool_args.h"

int main(int argc, char **argv) {
  constexpr char kUsage[] = "KEY-FILE\n  Writes four AES-128 keys and the scrambler key, unless KEY-FILE exists.";
  if (const int done = pelorin::PelToolArguments(argc, argv, kUsage); done >= 0) return done;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s %s\n", argv[0], kUsage);
    return 2;
  }
  unsigned char bytes[4 * 16 + 8];
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    got += static_cast<size_t>(n);
  }
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? 0 : 1;
  std::string text = "# Studio keys of this build tree (obfuscation keys, not secrets)\n";
  char hex[3];
  for (int slot = 0; slot < 5; ++slot) {
    text += slot < 4 ? "aes" + std::to_string(slot) + " " : std::string("scrambler ");
    for (int i = 0; i < (slot < 4 ? 16 : 8); ++i) {
      std::snprintf(hex, sizeof hex, "%02x", bytes[slot * 16 + i]);
      text += hex;
    }
    text += '\n';
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written ? 0 : 1;
}
