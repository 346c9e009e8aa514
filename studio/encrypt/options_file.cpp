// Writes an enciphered options file (kvconfig.lob) for a data folder: each
// option text given becomes one line, enciphered under key slot 2 of the
// key file in use and written in the options files' hexadecimal form. The
// file is written under a fresh name beside the target and renamed over
// it, so a reader never sees half a file and a link there is not followed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "encrypt/options_cipher.h"
#include "pelorin/pel_tool_args.h"

int main(int argc, char **argv) {
  constexpr char kUsage[] = "FILE -- OPTION-LINE...\n  Writes each OPTION-LINE (such as \"--lang default\") enciphered into FILE.";
  if (const int done = pelorin::PelToolArguments(argc, argv, kUsage); done >= 0) return done;
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fprintf(stderr, "usage: %s %s\n", argv[0], kUsage);
    return 2;
  }
  pelorin::Encryptor cipher(pelorin::KeySlot2);
  std::string text;
  for (int i = 3; i < argc; ++i) {
    const QString hex = cipher.EncryptString(argv[i]);
    if (hex.isEmpty()) {
      std::fprintf(stderr, "%s: no usable key in slot 2 of the studio key file\n", argv[0]);
      return 1;
    }
    text += hex.toStdString() + "\n";
  }
  std::string fresh = std::string(argv[1]) + ".XXXXXX";
  const int fd = mkstemp(fresh.data());
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  bool ok = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok && rename(fresh.c_str(), argv[1]) == 0;
  if (!ok) {
    std::perror(argv[1]);
    unlink(fresh.c_str());
    return 1;
  }
  return 0;
}
