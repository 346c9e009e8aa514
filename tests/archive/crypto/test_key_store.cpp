// The key store: built-in keys and their settings, algorithms, key
// derivation, export and import, deletion with protectors, fresh key
// material, and encoder starts from export texts.
#include <string>
#include <vector>

#include "support/crypto_fixture.h"
#include "ki/control.h"

namespace velum_test {
namespace {

class KeyStoreTest : public CryptoTest {
 protected:
  // A fixed block enciphered with a stored key; what identifies its bytes.
  Bytes WithStored(KtNat32 algorithm, KtNat32 id, KtStatus *status = nullptr) {
    KtEncoder e = KvEncoderCreate(algorithm);
    KtData d = kv_cell_nat32(id);
    const KtStatus s = KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ID, &d);
    if (status) *status = s;
    else EXPECT_EQ(s, 0u) << "key " << id;
    Bytes out = s ? Bytes() : Process(e, Bytes(16, 0xC3));
    KvEncoderDestroy(e);
    return out;
  }
  Bytes WithRaw(KtNat32 algorithm, const Bytes &key) {
    KtEncoder e = Started(algorithm, KI_CRYPTO_ENCRYPT, key);
    Bytes out = Process(e, Bytes(16, 0xC3));
    KvEncoderDestroy(e);
    return out;
  }
  // A key of method 1 from bytes: its id.
  KtNat32 Generate(KtNat32 algorithm, const Bytes &bytes, KtNat32 method = 1) {
    KtNat32 kind = 0;
    KtData key{};
    EXPECT_EQ(KvCryptoGenerateKey(algorithm, method, KtNat32(bytes.size()), bytes.data(), &kind, &key), 0u);
    EXPECT_EQ(kind, KI_CRYPTO_KEY_ID);
    EXPECT_EQ(key.type, KI_TYPE_NAT32);
    return key.value.n32;
  }
  // The bytes method 1 stores for raw bytes b: reversed and chained by XOR.
  static Bytes Method1(const Bytes &b) {
    Bytes k(b.size());
    for (size_t i = 0; i < b.size(); ++i) k[i] = KtNat8(b[b.size() - 1 - i] ^ (i ? k[i - 1] : 0));
    return k;
  }
  std::string ExportText(KtNat32 id) {
    KtData cells[3];
    EXPECT_EQ(KvCryptoGetKey(id, cells), 0u);
    return cells[2].value.str ? cells[2].value.str : "";
  }
  KtStatus Import(KtNat32 algorithm, const char *name, KtNat32 id, const std::string &text) {
    KtData d = kv_cell_string(text.c_str());
    return KvCryptoAddKey(algorithm, name, id, KI_CRYPTO_KEY_ENCRYPTED, &d);
  }
  // An import text wrapped by the live key wrapper (an id below 256).
  std::string WrappedBy(KtNat32 wrapper_algorithm, KtNat32 wrapper, const Bytes &key) {
    KtEncoder e = KvEncoderCreate(wrapper_algorithm);
    KtData d = kv_cell_nat32(wrapper);
    EXPECT_EQ(KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ID, &d), 0u);
    Bytes wrapped = Process(e, key);
    KvEncoderDestroy(e);
    wrapped.insert(wrapped.begin(), KtNat8(wrapper));
    KtString text = nullptr;
    EXPECT_EQ(KiBase64Encode(KtNat32(wrapped.size()), wrapped.data(), &text), 0u);
    std::string s = text;
    KiDeallocate(text);
    return s;
  }
  static Bytes Decoded(const std::string &text) {
    KtNat32 n = 0;
    KtNat8 *bytes = nullptr;
    EXPECT_EQ(KiBase64Decode(text.c_str(), &n, &bytes), 0u);
    Bytes b(bytes, bytes + n);
    KiDeallocate(bytes);
    return b;
  }
};

const Bytes kSample = FromHex("102132435465768798a9bacbdcedfe0f");

TEST_F(KeyStoreTest, BuiltInKeysAreNamedAndNumbered) {
  EXPECT_EQ(KvCryptoGetKeyId("blowfish000"), 0u);
  EXPECT_EQ(KvCryptoGetKeyId("blowfish031"), 31u);
  EXPECT_EQ(KvCryptoGetKeyId("aes000"), 32u);
  EXPECT_EQ(KvCryptoGetKeyId("aes031"), 63u);
  EXPECT_STREQ(KvCryptoGetKeyName(32), "aes000");
  EXPECT_STREQ(KvCryptoGetKeyName(0), "blowfish000");
  EXPECT_EQ(KvCryptoGetKeyName(64), nullptr);
  EXPECT_EQ(KvCryptoGetKeyId(nullptr), KI_KEY_ID_NONE);
  EXPECT_EQ(KvCryptoGetKeyId("aes032"), KI_KEY_ID_NONE);
  // Blowfish keys start Blowfish encoders only, AES keys AES encoders.
  KtStatus s = 0;
  WithStored(KI_CRYPTO_ALG_AES128, 31, &s);
  EXPECT_EQ(s, KI_STATUS_CRYPTO_FAIL);
  WithStored(KI_CRYPTO_ALG_AES128, 32, &s);
  EXPECT_EQ(s, 0u);
}

TEST_F(KeyStoreTest, BuiltInKeysAreTheSameInEveryEngineLife) {
  std::vector<Bytes> first;
  for (KtNat32 id : {0u, 17u, 31u}) first.push_back(WithStored(KI_CRYPTO_ALG_BLOWFISH, id));
  for (KtNat32 id : {32u, 63u}) first.push_back(WithStored(KI_CRYPTO_ALG_AES128, id));
  EXPECT_NE(first[0], first[1]);
  for (int life = 0; life < 2; ++life) {
    TearDown();
    SetUp();
    std::vector<Bytes> again;
    for (KtNat32 id : {0u, 17u, 31u}) again.push_back(WithStored(KI_CRYPTO_ALG_BLOWFISH, id));
    for (KtNat32 id : {32u, 63u}) again.push_back(WithStored(KI_CRYPTO_ALG_AES128, id));
    EXPECT_EQ(again, first);
  }
}

// Every built-in key reads back as the generator's draws under the seed:
// its bytes, then one draw choosing its protector (none for the first).
// The keys are stored enciphered by a chain of others, so this holds
// every link's cipher to the key it names. The second engine life copies
// the records the first made under that seed, and is held to the same.
TEST_F(KeyStoreTest, EveryBuiltInKeyIsTheGeneratorsDrawUnderTheSeed) {
  constexpr KtNat32 kSeed = 777;
  for (int life = 0; life < 2; ++life) {
    if (life) TearDown(), SetUp();
    KtData seed = kv_cell_nat32(kSeed);
    ASSERT_EQ(KiControlSet(KI_CONTROL_CRYPTO_SEED, &seed), 0u);
    KtSecureRandom g = KvSecureRandomGeneratorCreate();
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(KvSecureRandomGeneratorInitialise(g, kSeed), 0u);
    for (KtNat32 id = 0; id < KI_CRYPTO_BUILT_IN_KEYS; ++id) {
      const KtNat32 algorithm = id < KI_CRYPTO_BUILT_IN_KEYS / 2 ? KI_CRYPTO_ALG_BLOWFISH : KI_CRYPTO_ALG_AES128;
      Bytes key;
      while (key.size() < KvCryptoGetAlgKeySize(algorithm)) {
        const KtNat32 word = KvSecureRandomGeneratorNat32(g);
        for (int b = 0; b < 4 && key.size() < KvCryptoGetAlgKeySize(algorithm); ++b)
          key.push_back(KtNat8(word >> 8 * b));
      }
      if (id > 0) KvSecureRandomGeneratorNat32(g);
      EXPECT_EQ(WithStored(algorithm, id), WithRaw(algorithm, key)) << "life " << life << ", key " << id;
    }
    KvSecureRandomGeneratorDestroy(g);
  }
}

TEST_F(KeyStoreTest, SettingsRemakeTheBuiltInKeys) {
  const Bytes key0 = WithStored(KI_CRYPTO_ALG_BLOWFISH, 0), key40 = WithStored(KI_CRYPTO_ALG_AES128, 40);
  ASSERT_EQ(KvCryptoDeleteKey(5), 0u);

  // The controls are write-only.
  KtData cell{};
  ASSERT_EQ(KiControlGet(KI_CONTROL_CRYPTO_SEED, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_NAT32);
  EXPECT_EQ(cell.value.n32, 0u);
  ASSERT_EQ(KiControlGet(KI_CONTROL_CRYPTO_PASS_PHRASE, &cell), 0u);
  EXPECT_EQ(cell.type, KI_TYPE_STRING);
  EXPECT_EQ(cell.value.str, nullptr);

  // Another pass phrase protects the store differently; the keys stay.
  KtData phrase = kv_cell_string("Zq9 unique phrase");
  ASSERT_EQ(KiControlSet(KI_CONTROL_CRYPTO_PASS_PHRASE, &phrase), 0u);
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, 0), key0);
  EXPECT_STREQ(KvCryptoGetKeyName(5), "blowfish005");  // the store was made again

  KtData seed = kv_cell_nat32(12345);
  ASSERT_EQ(KiControlSet(KI_CONTROL_CRYPTO_SEED, &seed), 0u);
  EXPECT_NE(WithStored(KI_CRYPTO_ALG_BLOWFISH, 0), key0);
  EXPECT_NE(WithStored(KI_CRYPTO_ALG_AES128, 40), key40);

  for (const char *bad : {"", "tab\there", "0123456789012345678901234567890123456789012345678901234567"}) {
    KtData p = kv_cell_string(bad);
    EXPECT_EQ(KiControlSet(KI_CONTROL_CRYPTO_PASS_PHRASE, &p), KI_STATUS_CRYPTO_MISUSE) << bad;
  }
  KtData byte = kv_cell_nat32(256);
  EXPECT_EQ(KiControlSet(KI_CONTROL_CRYPTO_IV_CONSTANT, &byte), KI_STATUS_CRYPTO_MISUSE);
  // The pass phrase never reaches a diagnostic.
  EXPECT_FALSE(MisuseTexts().empty());
  for (const Diagnostic &d : DiagnosticLog::Entries())
    for (const std::string &t : d.texts) EXPECT_EQ(t.find("unique phrase"), std::string::npos) << t;

  // Settings last for one engine life.
  TearDown();
  SetUp();
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, 0), key0);
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_AES128, 40), key40);
}

// Remaking the store would drop the keys of open archives: once a key
// beyond the built-in ones exists, every setting is refused and the store
// stays as it is.
TEST_F(KeyStoreTest, AddedKeysFreezeTheSettings) {
  const Bytes key0 = WithStored(KI_CRYPTO_ALG_BLOWFISH, 0);
  const KtNat32 added = Generate(KI_CRYPTO_ALG_BLOWFISH, kSample);
  const Bytes expected = WithRaw(KI_CRYPTO_ALG_BLOWFISH, Method1(kSample));
  const std::pair<KtNat32, KtData> settings[] = {
      {KI_CONTROL_CRYPTO_SEED, kv_cell_nat32(12345)},
      {KI_CONTROL_CRYPTO_PASS_PHRASE, kv_cell_string("another phrase")},
      {KI_CONTROL_CRYPTO_IV_CONSTANT, kv_cell_nat32(7)},
  };
  for (const auto &[control, value] : settings) {
    DiagnosticLog::Clear();
    KtData cell = value;
    EXPECT_EQ(KiControlSet(control, &cell), KI_STATUS_CRYPTO_MISUSE) << std::hex << control;
    EXPECT_TRUE(Reported(
        "KiControlSet called with a key-store setting after keys beyond the built-in ones were added."));
    EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, added), expected);
    EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, 0), key0);
  }
  // With the added key gone the settings are free again.
  ASSERT_EQ(KvCryptoDeleteKey(added), 0u);
  KtData seed = kv_cell_nat32(12345);
  EXPECT_EQ(KiControlSet(KI_CONTROL_CRYPTO_SEED, &seed), 0u);
  EXPECT_NE(WithStored(KI_CRYPTO_ALG_BLOWFISH, 0), key0);
}

TEST_F(KeyStoreTest, AlgorithmsByIdAndName) {
  EXPECT_EQ(KvCryptoGetAlgId("KVD:Blowfish"), 4u);
  EXPECT_EQ(KvCryptoGetAlgId("KVD:AES128"), 1u);
  EXPECT_EQ(KvCryptoGetAlgId("kvd:aes128"), KI_CRYPTO_ALG_NONE);
  EXPECT_EQ(KvCryptoGetAlgId(nullptr), KI_CRYPTO_ALG_NONE);
  EXPECT_EQ(KvCryptoGetAlgKeySize(1), 16u);
  EXPECT_EQ(KvCryptoGetAlgKeySize(4), 16u);
  EXPECT_EQ(KvCryptoGetAlgKeySize(2), 0u);
  EXPECT_STREQ(KvCryptoGetAlgName(4), "KVD:Blowfish");
  EXPECT_EQ(KvCryptoGetAlgName(3), nullptr);
  bool seen[5] = {};
  for (int i = 0; i < 200; ++i) seen[KvCryptoRandomSelectAlg()] = true;
  EXPECT_TRUE(seen[1] && seen[4]);
  EXPECT_FALSE(seen[0] || seen[2] || seen[3]);
}

TEST_F(KeyStoreTest, DerivedKeysHoldTheDerivedBytes) {
  const KtNat32 id = Generate(KI_CRYPTO_ALG_BLOWFISH, {1, 2, 3});
  EXPECT_GE(id, 64u);
  EXPECT_EQ(KvCryptoGetKeyName(id), "key" + std::to_string(id));
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, id), WithRaw(KI_CRYPTO_ALG_BLOWFISH, {3, 1, 0}));
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, Generate(KI_CRYPTO_ALG_BLOWFISH, kSample)),
            WithRaw(KI_CRYPTO_ALG_BLOWFISH, Method1(kSample)));

  // Any other method: the bytes XOR their SHA-512 digest.
  KtSha512State sha = KvSha512Create();
  KtNat8 digest[64];
  KvSha512Initialise(sha);
  KvSha512ProcessPart(sha, KtNat32(kSample.size()), kSample.data());
  KvSha512ProcessAll(sha);
  KvSha512GetDigest(sha, digest);
  KvSha512Destroy(sha);
  Bytes expected = kSample;
  for (size_t i = 0; i < expected.size(); ++i) expected[i] ^= digest[i];
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_AES128, Generate(KI_CRYPTO_ALG_AES128, kSample, 2)),
            WithRaw(KI_CRYPTO_ALG_AES128, expected));

  KtNat32 kind = 0;
  KtData key{};
  const Bytes long_key(257, 1);
  EXPECT_EQ(KvCryptoGenerateKey(KI_CRYPTO_ALG_BLOWFISH, 1, 257, long_key.data(), &kind, &key), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("KvCryptoGenerateKey called with too long key."));
  EXPECT_EQ(KvCryptoGenerateKey(KI_CRYPTO_ALG_BLOWFISH, 1, 0, long_key.data(), &kind, &key), KI_STATUS_CRYPTO_MISUSE);
  // A key no session key can be made from is not stored.
  EXPECT_EQ(KvCryptoGenerateKey(KI_CRYPTO_ALG_AES128, 1, 3, long_key.data(), &kind, &key), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("cr_add_key called with a key length the algorithm cannot take."));
  EXPECT_EQ(KvCryptoGenerateKey(2, 1, 16, long_key.data(), &kind, &key), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("cr_add_key called with wrong encryption algorihtm ID."));
}

TEST_F(KeyStoreTest, ExportedKeysImportToTheSameBytes) {
  const KtNat32 id = Generate(KI_CRYPTO_ALG_AES128, kSample);
  KtData cells[3];
  ASSERT_EQ(KvCryptoGetKey(id, cells), 0u);
  EXPECT_EQ(cells[0].type, KI_TYPE_STRING);
  EXPECT_EQ(std::string(cells[0].value.str), "key" + std::to_string(id));
  EXPECT_STREQ(cells[1].value.str, "KVD:AES128");
  const std::string text = cells[2].value.str;

  // The text: wrapping key 0, then the key bytes enciphered with it.
  const Bytes decoded = Decoded(text);
  ASSERT_EQ(decoded.size(), 17u);
  EXPECT_EQ(decoded[0], 0u);
  KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_BLOWFISH);
  KtData zero = kv_cell_nat32(0);
  ASSERT_EQ(KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ID, &zero), 0u);
  EXPECT_EQ(Process(e, Method1(kSample)), Bytes(decoded.begin() + 1, decoded.end()));
  KvEncoderDestroy(e);

  ASSERT_EQ(Import(KI_CRYPTO_ALG_AES128, "copy", 1000, text), 0u);
  EXPECT_EQ(KvCryptoGetKeyId("copy"), 1000u);
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_AES128, 1000), WithRaw(KI_CRYPTO_ALG_AES128, Method1(kSample)));

  EXPECT_EQ(Import(KI_CRYPTO_ALG_AES128, "low", 63, text), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("KvCryptoAddKey called with wrong key ID (you cannot add built-in keys)."));
  KtData d = kv_cell_string(text.c_str());
  EXPECT_EQ(KvCryptoAddKey(KI_CRYPTO_ALG_AES128, "raw", 1001, KI_CRYPTO_KEY_RAW, &d), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported(
      "KvCryptoAddKey called with wrong key type (only KI_CRYPTO_KEY_ENCRYPTED type of key is accepted)."));
  EXPECT_EQ(KvCryptoAddKey(KI_CRYPTO_ALG_AES128, "null", 1001, KI_CRYPTO_KEY_ENCRYPTED, nullptr),
            KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(Import(KI_CRYPTO_ALG_AES128, "long", 1002, std::string(344, 'A')), KI_STATUS_CRYPTO_MISUSE);  // 258 bytes
  EXPECT_TRUE(Reported("KvCryptoAddKey called with too long key."));
  EXPECT_EQ(Import(KI_CRYPTO_ALG_AES128, "short", 1003, "AA=="), KI_STATUS_CRYPTO_MISUSE);
  Bytes unknown_wrapper = decoded;
  unknown_wrapper[0] = 200;
  KtString t = nullptr;
  KiBase64Encode(KtNat32(unknown_wrapper.size()), unknown_wrapper.data(), &t);
  EXPECT_EQ(Import(KI_CRYPTO_ALG_AES128, "stray", 1004, t), KI_STATUS_CRYPTO_FAIL);
  KiDeallocate(t);

  for (KtNat32 built_in : {0u, 32u, 63u}) EXPECT_EQ(KvCryptoGetKey(built_in, cells), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvCryptoGetKey(4242, cells), KI_STATUS_CRYPTO_MISUSE);
}

TEST_F(KeyStoreTest, NamesAndIdsAreUniqueAmongLiveKeys) {
  const std::string text = ExportText(Generate(KI_CRYPTO_ALG_BLOWFISH, kSample));
  ASSERT_EQ(Import(KI_CRYPTO_ALG_BLOWFISH, "one", 500, text), 0u);
  EXPECT_EQ(Import(KI_CRYPTO_ALG_BLOWFISH, "one", 501, text), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("cr_add_key called with wrong key name (key name already exists in key store)."));
  EXPECT_EQ(Import(KI_CRYPTO_ALG_BLOWFISH, "two", 500, text), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("cr_add_key called with wrong key ID (key ID already exists in key store)."));
  EXPECT_EQ(Import(KI_CRYPTO_ALG_BLOWFISH, std::string(513, 'n').c_str(), 502, text), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("cr_add_key called with too long key name."));
  EXPECT_EQ(Import(KI_CRYPTO_ALG_BLOWFISH, std::string(512, 'n').c_str(), 502, text), 0u);
  EXPECT_EQ(KvCryptoDeleteKey(500), 0u);
  EXPECT_EQ(KvCryptoDeleteKey(500), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(Import(KI_CRYPTO_ALG_BLOWFISH, "one", 500, text), 0u);
  EXPECT_EQ(Import(KI_CRYPTO_ALG_BLOWFISH, nullptr, 503, text), 0u);
  EXPECT_STREQ(KvCryptoGetKeyName(503), "");  // nameless
}

// Forced protectors: a key added while only one key is live is protected by it.
TEST_F(KeyStoreTest, DeletedProtectorsKeepTheirKeysReadable) {
  for (KtNat32 id = 0; id < 64; ++id) {
    if (id == 40) continue;
    ASSERT_EQ(KvCryptoDeleteKey(id), 0u) << id;
  }
  const Bytes k1 = FromHex("0123456789abcdef0123456789abcdef"), k2 = FromHex("fedcba9876543210fedcba9876543210");

  ASSERT_EQ(Import(KI_CRYPTO_ALG_AES128, "k1", 100, WrappedBy(KI_CRYPTO_ALG_AES128, 40, k1)), 0u);  // under key 40
  ASSERT_EQ(KvCryptoDeleteKey(40), 0u);  // kept: k1 needs it
  ASSERT_EQ(Import(KI_CRYPTO_ALG_AES128, "k2", 101, WrappedBy(KI_CRYPTO_ALG_AES128, 100, k2)), 0u);  // under k1
  ASSERT_EQ(KvCryptoDeleteKey(100), 0u);  // kept: k2 needs it
  EXPECT_EQ(KvCryptoGetKeyName(100), nullptr);
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_AES128, 101), WithRaw(KI_CRYPTO_ALG_AES128, k2));

  // The deleted key's id and name are free again.
  ASSERT_EQ(Import(KI_CRYPTO_ALG_AES128, "k1", 100, WrappedBy(KI_CRYPTO_ALG_AES128, 101, k2)), 0u);
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_AES128, 100), WithRaw(KI_CRYPTO_ALG_AES128, k2));
  EXPECT_EQ(KvCryptoGetKeyId("k1"), 100u);
  EXPECT_EQ(KvCryptoDeleteKey(100), 0u);
  EXPECT_EQ(KvCryptoDeleteKey(101), 0u);  // frees the deleted chain behind it

  // With no live key at all, a new key gets the procedural cipher.
  const KtNat32 a = Generate(KI_CRYPTO_ALG_BLOWFISH, kSample);
  const KtNat32 b = Generate(KI_CRYPTO_ALG_BLOWFISH, k1);
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, a), WithRaw(KI_CRYPTO_ALG_BLOWFISH, Method1(kSample)));
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, b), WithRaw(KI_CRYPTO_ALG_BLOWFISH, Method1(k1)));
}

TEST_F(KeyStoreTest, ExportNeedsBuiltInKeyZero) {
  const KtNat32 id = Generate(KI_CRYPTO_ALG_BLOWFISH, kSample);
  ASSERT_EQ(KvCryptoDeleteKey(0), 0u);
  KtData cells[3];
  EXPECT_EQ(KvCryptoGetKey(id, cells), KI_STATUS_CRYPTO_FAIL);
  EXPECT_EQ(cells[2].value.str, nullptr);
  EXPECT_EQ(WithStored(KI_CRYPTO_ALG_BLOWFISH, id), WithRaw(KI_CRYPTO_ALG_BLOWFISH, Method1(kSample)));
}

TEST_F(KeyStoreTest, FreshKeyMaterial) {
  KtNat32 n = 0;
  const KtNat8 *bytes = nullptr;
  ASSERT_EQ(KvCryptoGenerateKeyData(KI_CRYPTO_ALG_AES128, &n, &bytes), 0u);
  ASSERT_EQ(n, 16u);
  const Bytes key(bytes, bytes + n);
  ASSERT_EQ(KvCryptoGenerateKeyData(KI_CRYPTO_ALG_BLOWFISH, &n, &bytes), 0u);
  EXPECT_NE(Bytes(bytes, bytes + n), key);
  const Bytes held(bytes, bytes + n);

  KtNat32 m = 0;
  const KtNat8 *vector = nullptr;
  ASSERT_EQ(KvCryptoGenerateInitVector(KI_CRYPTO_ALG_BLOWFISH, &m, &vector), 0u);
  EXPECT_EQ(m, 16u);
  EXPECT_NE(vector, bytes);
  EXPECT_EQ(Bytes(bytes, bytes + n), held);  // key data handed out before stays as it was
  EXPECT_EQ(KvCryptoGenerateKeyData(2, &n, &bytes), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(KvCryptoGenerateInitVector(2, &m, &vector), 0u);
  EXPECT_EQ(m, 0u);
  EXPECT_EQ(KvCryptoGenerateKeyData(1, nullptr, &bytes), KI_STATUS_CRYPTO_MISUSE);

  for (int i = 0; i < 20; ++i) EXPECT_GE(Generate(KI_CRYPTO_ALG_BLOWFISH, {KtNat8(i), 1}), 64u);
}

TEST_F(KeyStoreTest, EncodersStartFromExportRecords) {
  const KtNat32 id = Generate(KI_CRYPTO_ALG_BLOWFISH, kSample);
  KtData cells[3];
  ASSERT_EQ(KvCryptoGetKey(id, cells), 0u);
  const std::string name = cells[0].value.str, text = cells[2].value.str;
  const Bytes expected = WithRaw(KI_CRYPTO_ALG_BLOWFISH, Method1(kSample));

  struct Case {
    const char *name;
    bool imported;
  } cases[] = {{name.c_str(), false}, {"from an archive", true}, {nullptr, true}};
  for (const Case &c : cases) {
    KtData record[3] = {kv_cell_string(c.name), kv_cell_string("KVD:Blowfish"), kv_cell_string(text.c_str())};
    KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_BLOWFISH);
    ASSERT_EQ(KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ENCRYPTED, record), 0u);
    EXPECT_EQ(Process(e, Bytes(16, 0xC3)), expected);
    if (c.name && c.imported) {
      EXPECT_NE(KvCryptoGetKeyId(c.name), KI_KEY_ID_NONE);
      EXPECT_GE(KvCryptoGetKeyId(c.name), 64u);
    }
    KvEncoderDestroy(e);
  }
  EXPECT_EQ(KvCryptoGetKeyId(name.c_str()), id);  // the live key was used, not imported again

  KtData broken[3] = {kv_cell_string("broken"), kv_cell_string("KVD:Blowfish"), kv_cell_string("AA==")};
  KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_BLOWFISH);
  EXPECT_EQ(KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ENCRYPTED, broken), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvCryptoGetKeyId("broken"), KI_KEY_ID_NONE);
  KvEncoderDestroy(e);
}

}  // namespace
}  // namespace velum_test
