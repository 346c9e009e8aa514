// printf's text under the process locale and the decimal-comma locale
// scope of tests/support/locale_support.h.
#include "support/locale_support.h"

#include <iconv.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace velum_test {

// The decimal separator follows the current LC_NUMERIC, which is what makes this usable for
// comparison inside a CommaLocale. Text beyond 2047 characters is cut off.
std::string Printed(const char *format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

std::string Iconv(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Four output bytes for each input byte, plus eight to spare for such things as a byte order
  // mark: 3 bytes in give room for 20.
  std::string out(in.size() * 4 + 8, '\0');
  char *src = const_cast<char *>(in.data()), *dst = out.data();
  size_t src_left = in.size(), dst_left = out.size();
  EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<size_t>(-1));
  iconv_close(cd);
  // iconv lowers dst_left by what it writes, so the remainder is the unused tail: 20 bytes of room
  // with 8 left gives a 12-byte result.
  out.resize(out.size() - dst_left);
  return out;
}

// A null locale only queries the name. It is kept as a string because later setlocale calls may
// overwrite the returned text.
CommaLocale::CommaLocale() : old_(setlocale(LC_NUMERIC, nullptr)) {
  const char *path = getenv("LOCPATH");
  // Remembered apart from the value, so that an unset LOCPATH can be told from an empty one on
  // restoring.
  had_path_ = path != nullptr;
  if (path) saved_path_ = path;
  active_ = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // Without an installed German locale, one is built in folder_; if any step of that fails,
  // active_ stays false.
  if (!active_) {
    // German numbers and the rest, but the POSIX character classes and
    // collation: de_DE's own (the full Unicode tables) took localedef a
    // second and more, and only LC_NUMERIC is switched.
    std::string definition;
    for (const char *category : {"LC_CTYPE", "LC_COLLATE"})
      definition += std::string(category) + "\ncopy \"POSIX\"\nEND " + category + "\n";
    for (const char *category : {"LC_NUMERIC", "LC_TIME", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER", "LC_NAME",
                                 "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
      definition += std::string(category) + "\ncopy \"de_DE\"\nEND " + category + "\n";
    FILE *source = std::fopen((folder_ / "comma").c_str(), "w");
    const bool written = source && std::fputs(definition.c_str(), source) >= 0;
    if (source) std::fclose(source);
    const std::string command = "localedef -i '" + (folder_ / "comma") + "' -f UTF-8 '" + (folder_ / "de_DE.UTF-8") +
                                "' >/dev/null 2>&1";
    if (written && std::system(command.c_str()) == 0) {
      // Has to come before the second setlocale, which finds the new locale through this variable.
      setenv("LOCPATH", folder_.path().c_str(), 1);
      active_ = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    }
  }
}

void CommaLocale::restore() {
  // Later calls do nothing, so they cannot override a locale set after the first restore.
  if (restored_) return;
  restored_ = true;
  setlocale(LC_NUMERIC, old_.c_str());
  if (had_path_) setenv("LOCPATH", saved_path_.c_str(), 1);
  else unsetenv("LOCPATH");
}

}  // namespace velum_test
