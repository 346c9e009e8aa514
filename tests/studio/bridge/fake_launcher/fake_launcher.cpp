// A launcher that only listens: it appends to the file FAKE_LAUNCHER_LOG
// names "start <pid> <argc>", "arg <text>" for each argument, "line <text>"
// for each standard-input line (texts unscrambled; "?" when they do not
// unscramble), and "exit" when a "Terminate" line or the end of input
// comes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "encrypt/simple_crypt.h"

namespace {

FILE *logFile = nullptr;

void Note(const char *kind, const std::string &scrambled) {
  std::unique_ptr<char[]> text(pelorin::Decrypt(scrambled.c_str()));
  std::fprintf(logFile, "%s %s\n", kind, text && text[0] ? text.get() : "?");
  std::fflush(logFile);
}

}  // namespace

int main(int argc, char **argv) {
  const char *name = std::getenv("FAKE_LAUNCHER_LOG");
  if (!name || !(logFile = std::fopen(name, "a"))) return 3;
  std::fprintf(logFile, "start %d %d\n", static_cast<int>(getpid()), argc);
  for (int i = 1; i < argc; ++i) Note("arg", argv[i]);
  for (std::string line; std::getline(std::cin, line);) {
    Note("line", line);
    std::unique_ptr<char[]> text(pelorin::Decrypt(line.c_str()));
    if (text && std::string(text.get()).rfind("Terminate,", 0) == 0) break;
  }
  std::fprintf(logFile, "exit\n");
  std::fclose(logFile);
  return 0;
}
