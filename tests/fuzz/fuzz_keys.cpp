// Fuzz target for key texts and Base64 import: the input, as a text, is
// taken as a hexadecimal key, decoded as Base64, and imported into the key
// store as the export text of an enciphered key (deleted again when the
// import succeeds).
#include "fuzz_engine.h"
#include "fuzz_support.h"
#include "ki/crypto_ids.h"

extern "C" int FUZZ_ENTRY(const uint8_t *data, size_t size) {
  velum_fuzz::EngineUp();
  const std::string text = velum_fuzz::Text(data, size);
  KtNat8 key[64];
  const size_t digits = text.size() / 2 < sizeof key ? text.size() / 2 : sizeof key;
  kv_cr_key_string_to_raw(text.c_str(), static_cast<KtNat32>(digits), key);
  KtNat32 length = 0;
  KtNat8 *bytes = nullptr;
  KiBase64Decode(text.c_str(), &length, &bytes);
  KiDeallocate(bytes);
  constexpr KtNat32 kId = KI_CRYPTO_BUILT_IN_KEYS + 7;
  for (KtNat32 algorithm : {KI_CRYPTO_ALG_AES128, KI_CRYPTO_ALG_BLOWFISH}) {
    KtData cells[3]{};
    for (KtData &c : cells) c.type = KI_TYPE_STRING;
    cells[1].value.str = KvCryptoGetAlgName(algorithm);
    cells[2].value.str = text.c_str();
    if (KvCryptoAddKey(algorithm, nullptr, kId, KI_CRYPTO_KEY_ENCRYPTED, cells) == 0) KvCryptoDeleteKey(kId);
  }
  return 0;
}
