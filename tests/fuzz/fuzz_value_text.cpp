// Fuzz target for the text forms of typed values: the first byte picks a
// data-type code, the rest is parsed as a text of that type; a value that
// parses is written back to text, and that text must parse again.
#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/kva_text.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size == 0) return 0;
  const KtNat32 code = data[0] % 64;
  if (!kv_la_data_has_text(code)) return 0;
  std::string text = velum_fuzz::Text(data + 1, size - 1);
  KtData value{};
  if (kv_la_parse_data(text.data(), code, &value) != 0) return 0;
  if (char *written = kv_la_write_data(&value)) {
    KtData again{};
    if (kv_la_parse_data(written, code, &again) != 0) std::abort();  // our own text must read back
    KcTagAttrValue::FreePayload(&again);
    KiDeallocate(written);
  }
  KcTagAttrValue::FreePayload(&value);
  return 0;
}
