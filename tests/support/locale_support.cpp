// printf's text under the process locale (tests/support/locale_support.h).
#include "support/locale_support.h"

#include <cstdarg>
#include <cstdio>

namespace velum_test {

std::string Printed(const char *format, ...) {
  char buffer[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace velum_test
