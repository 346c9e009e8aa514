// The call log and the configuration helper of tests/support/kernel_fixture.h.
#include "support/kernel_fixture.h"

namespace velum_test {

std::vector<std::string> &CallLog() {
  static std::vector<std::string> log;
  return log;
}

FakeConfig Fake(KtNat32 id, const char *name) {
  FakeConfig c;
  c.id = id;
  c.name = name;
  return c;
}

}  // namespace velum_test
