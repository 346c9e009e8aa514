// Locale helpers for the tests that prove text forms use the C locale: what
// printf writes under the process locale, and a scope that switches
// LC_NUMERIC to a locale with a decimal comma.
#ifndef VELUM_TEST_LOCALE_SUPPORT_H
#define VELUM_TEST_LOCALE_SUPPORT_H

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/files_support.h"

namespace velum_test {

// printf's text under the process locale, for comparison with ours.
std::string Printed(const char *format, ...) __attribute__((format(printf, 1, 2)));

// LC_NUMERIC switched to a locale with a decimal comma for the scope: an
// installed one, else one compiled with localedef into a scratch folder and
// reached through LOCPATH. Tests skip when active() is false.
class CommaLocale {
 public:
  CommaLocale() : old_(setlocale(LC_NUMERIC, nullptr)) {
    const char *path = getenv("LOCPATH");
    had_path_ = path != nullptr;
    if (path) saved_path_ = path;
    active_ = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (!active_) {
      const std::string command =
          "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8") + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        setenv("LOCPATH", folder_.path().c_str(), 1);
        active_ = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
      }
    }
  }
  ~CommaLocale() { restore(); }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  bool active() const { return active_; }
  // Puts the process locale and LOCPATH back before the scope ends.
  void restore() {
    if (restored_) return;
    restored_ = true;
    setlocale(LC_NUMERIC, old_.c_str());
    if (had_path_) setenv("LOCPATH", saved_path_.c_str(), 1);
    else unsetenv("LOCPATH");
  }

 private:
  ScratchFolder folder_;
  std::string old_, saved_path_;
  bool had_path_ = false, active_ = false, restored_ = false;
};

}  // namespace velum_test

#endif
