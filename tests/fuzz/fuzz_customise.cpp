// Fuzz target for the application's customisation text ("group name:user
// id:group id:password:locale:string type"), as a configuration or a
// control hands it over: the input is the text. The string type and the
// locale it may change are put back after every input, so each input
// meets the same state; a login it makes is left, as a second
// customisation would leave it.
#include <string>

#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/gstring.h"
#include "ki/sesman_application.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size > 4096) return 0;
  const std::string text = velum_fuzz::Text(data, size);
  const KtNat32 encoding = KvGStringGetType(nullptr);
  const char *locale = kv_sn_appl_get_locale();
  const std::string saved = locale ? locale : "";
  kv_sn_appl_customise(text.c_str());
  kv_sn_appl_get_customised_group();
  const char *now = kv_sn_appl_get_locale();
  if (!saved.empty() && (!now || saved != now)) kv_sn_appl_set_locale(saved.c_str());
  KvGStringSetType(encoding);
  return 0;
}
