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

// in turned from encoding from into encoding to by glibc's iconv (a failure
// fails the test).
std::string Iconv(const char *to, const char *from, const std::string &in);

// LC_NUMERIC switched to a locale with a decimal comma for the scope: an
// installed one, else one compiled with localedef into a scratch folder and
// reached through LOCPATH. Tests skip when active() is false.
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale() { restore(); }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  bool active() const { return active_; }
  // Puts the process locale and LOCPATH back before the scope ends.
  void restore();

 private:
  ScratchFolder folder_;
  std::string old_, saved_path_;
  bool had_path_ = false, active_ = false, restored_ = false;
};

}  // namespace velum_test

#endif
