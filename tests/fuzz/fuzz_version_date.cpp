// Fuzz target for version strings and dates: the input, as a text, is
// parsed as a short version text (a version that parses must give a long
// text) and as a date.
#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/clock.h"
#include "ki/version.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  const std::string text = velum_fuzz::Text(data, size);
  KtVersion word = 0;
  if (KiStringToVersion(text.c_str(), &word) == 0 && !KiVersionString(word)) std::abort();
  KiTimeConvertDate(text.c_str());
  return 0;
}
