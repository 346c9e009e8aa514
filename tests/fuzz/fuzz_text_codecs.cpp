// Fuzz target for texts that arrive enciphered or in a multibyte encoding:
// the input is deciphered as the Base64 text of an enciphered text (AES and
// Blowfish under fixed keys) and read as a generic string of the locale's
// multibyte encoding (a UTF-8 locale, so that its decoder sees long forms)
// and of UTF-8: measured, walked character by character, searched,
// converted from its ASCII form and to the wide form and back, copied. The
// locale is put back after every input.
#include <clocale>
#include <string>

#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/gstring.h"
#include "system/kit/cells.h"

namespace {

void Decipher(const std::string &text) {
  for (const velum_fuzz::CipherScheme &scheme : velum_fuzz::kCipherSchemes) {
    KtEncoder encoder = KvEncoderCreate(scheme.algorithm);
    if (!encoder) std::abort();
    KtData key = kv_cell_string(scheme.key);
    if (KvEncoderStart(encoder, KI_CRYPTO_DECRYPT, KI_CRYPTO_KEY_HEX, &key) != 0) std::abort();
    KtString plain = nullptr;
    KvEncoderProcessText(encoder, text.c_str(), &plain);
    KiDeallocate(plain);
    KvEncoderDestroy(encoder);
  }
}

// Through the encoding's own table, so the process's current encoding
// stays as it is (changing it updates every module).
void Walk(const KtGStringFuncs &f, const std::string &text) {
  KtInt32 bytes = 0;
  f.size(text.c_str(), &bytes);
  KtConstGString p = text.c_str();
  for (int steps = 0; p && steps < 4096 && f.get_char(p) > 0; ++steps) p = f.offset(p, 1);
  f.contains_char(text.c_str(), 0x20AC, nullptr);
  f.ascii_convert(text.c_str());
  if (KtGString wide = f.convert(text.c_str(), KI_GSTRING_WIDE))
    KvGStringGetFuncs(KI_GSTRING_WIDE)->convert(wide, f.encoding);
  if (KtGString copy = f.new_string(text.c_str())) f.dealloc(copy);
}

}  // namespace

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  if (size > 1u << 16) return 0;
  const std::string text = velum_fuzz::Text(data, size);
  Decipher(text);
  const char *locale = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = locale ? locale : "C";
  if (std::setlocale(LC_CTYPE, "C.UTF-8") || std::setlocale(LC_CTYPE, "en_US.UTF-8"))
    for (KtNat32 kind : {KI_GSTRING_MULTIBYTE, KI_GSTRING_UTF8}) Walk(*KvGStringGetFuncs(kind), text);
  std::setlocale(LC_CTYPE, saved.c_str());
  return 0;
}
