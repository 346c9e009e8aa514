// Encoders: AES-128 against FIPS-197, Blowfish against the standard ECB
// and key-length vectors (halves in the encoder's little-endian order),
// the padded tail, the key kinds, initialisation vectors, texts and the
// misuse reports.
#include <string>
#include <vector>

#include "support/crypto_fixture.h"

namespace velum_test {
namespace {

class EncoderTest : public CryptoTest {};

// The published Blowfish vectors read each 4-byte half big-endian; the
// encoder reads them little-endian.
Bytes SwapHalves(Bytes b) {
  // Reverses each group of four bytes, so 4E F9 97 45 becomes 45 97 F9 4E. Doing it twice restores
  // the input, which is why one function serves for both the plain and the enciphered side. A rest
  // shorter than four bytes stays as it is.
  for (size_t i = 0; i + 4 <= b.size(); i += 4) std::swap(b[i], b[i + 3]), std::swap(b[i + 1], b[i + 2]);
  return b;
}

TEST_F(EncoderTest, AesMatchesFips197) {
  struct Vector {
    const char *key, *cipher;
  } vectors[] = {
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
  };
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Vector &v : vectors) {
    // The algorithm id names AES-128, but the length of the raw key decides the variant: 16, 24
    // and 32 bytes are all accepted under it.
    KtEncoder enc = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_ENCRYPT, FromHex(v.key));
    KtEncoder dec = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_DECRYPT, FromHex(v.key));
    const Bytes out = Process(enc, plain);
    // The input is one whole block, so the output is one block too, with no padding or count byte
    // to cut off before comparing.
    EXPECT_EQ(ToHex(out), v.cipher);
    EXPECT_EQ(Process(dec, out), plain);
    KvEncoderDestroy(enc);
    KvEncoderDestroy(dec);
  }
}

// Runs of blocks go through the encoder's bulk path: the four-block ECB
// vectors of NIST SP 800-38A (F.1.1, F.1.3, F.1.5) for every key size, and a
// long run against the one-block functions, with a padded tail after it.
TEST_F(EncoderTest, AesRunsOfBlocksMatchSp80038a) {
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  struct Vector {
    const char *key, *cipher;
  } vectors[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
       "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
       "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
       "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
  };
  for (const Vector &v : vectors) {
    KtEncoder enc = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_ENCRYPT, FromHex(v.key));
    KtEncoder dec = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_DECRYPT, FromHex(v.key));
    const Bytes out = Process(enc, plain);
    EXPECT_EQ(ToHex(out), v.cipher);
    EXPECT_EQ(Process(dec, out), plain);
    KvEncoderDestroy(enc);
    KvEncoderDestroy(dec);
  }

  const Bytes key = FromHex(vectors[0].key);
  // 4096 whole blocks and 5 bytes more, so one call has to pass through both the run of blocks and
  // the padded tail.
  Bytes page(4096 * 16 + 5);
  // The first term alone repeats after 256 bytes, so blocks 16 places apart would be equal and a
  // mix-up between them would go unseen. The second term shifts the pattern for each 256-byte
  // stretch.
  for (size_t i = 0; i < page.size(); ++i) page[i] = KtNat8(i * 131 + (i >> 8));
  KtEncoder enc = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_ENCRYPT, key);
  KtEncoder dec = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_DECRYPT, key);
  const Bytes out = Process(enc, page);
  // 4096 blocks, one padded block for the 5 odd bytes, and the count byte: 65553 bytes in all.
  ASSERT_EQ(out.size(), 4097u * 16 + 1);
  KtNat32 schedule[60];
  ASSERT_EQ(rijndaelKeySetupEnc(schedule, key.data(), 128), 10);
  // Samples 43 blocks. 97 leaves 1 when divided by 16, so successive samples move through the
  // positions within a group of 2, 4, 8 or 16 blocks, and a fault at one place in such a group
  // does not slip through.
  for (size_t b = 0; b < 4096; b += 97) {
    KtNat8 block[16];
    rijndaelEncrypt(schedule, 10, &page[b * 16], block);
    ASSERT_EQ(Bytes(block, block + 16), Bytes(out.begin() + ptrdiff_t(b * 16), out.begin() + ptrdiff_t(b * 16 + 16)))
        << "block " << b;
  }
  EXPECT_EQ(Process(dec, out), page);
  KvEncoderDestroy(enc);
  KvEncoderDestroy(dec);
}

TEST_F(EncoderTest, BlowfishMatchesTheStandardVectors) {
  struct Vector {
    const char *key, *plain, *cipher;
  } ecb[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      // variable key lengths, plaintext FEDCBA9876543210
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1", "FEDCBA9876543210", "E91D21C1D961A6D6"},
      {"F0E1D2", "FEDCBA9876543210", "E9C2B70A1BC65CF3"},
      {"F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  for (const Vector &v : ecb) {
    KtEncoder enc = Started(KI_CRYPTO_ALG_BLOWFISH, KI_CRYPTO_ENCRYPT, FromHex(v.key));
    KtEncoder dec = Started(KI_CRYPTO_ALG_BLOWFISH, KI_CRYPTO_DECRYPT, FromHex(v.key));
    // The published plaintext is turned into the encoder's byte order first and the result turned
    // back before comparing. The key bytes are passed as published.
    const Bytes out = Process(enc, SwapHalves(FromHex(v.plain)));
    // Passing the expected text through FromHex and ToHex evens out the case of its digits, as the
    // table is in capitals and ToHex writes small letters.
    EXPECT_EQ(ToHex(SwapHalves(out)), ToHex(FromHex(v.cipher))) << v.key;
    EXPECT_EQ(Process(dec, out), SwapHalves(FromHex(v.plain)));
    KvEncoderDestroy(enc);
    KvEncoderDestroy(dec);
  }
}

TEST_F(EncoderTest, TailsArePaddedAndCountedAndComeBackWhole) {
  const Bytes key = FromHex("00112233445566778899aabbccddeeff");
  for (KtNat32 algorithm : {KI_CRYPTO_ALG_AES128, KI_CRYPTO_ALG_BLOWFISH}) {
    const KtNat32 block = algorithm == KI_CRYPTO_ALG_AES128 ? 16 : 8;
    KtEncoder enc = Started(algorithm, KI_CRYPTO_ENCRYPT, key);
    KtEncoder dec = Started(algorithm, KI_CRYPTO_DECRYPT, key);
    // Runs past three blocks, so that empty input, lone tails, whole blocks and blocks followed by
    // a tail are each met, for both block sizes.
    for (KtNat32 n = 0; n <= 3 * block + 1; ++n) {
      Bytes plain(n);
      for (KtNat32 i = 0; i < n; ++i) plain[i] = KtNat8(i * 37 + 1);
      const Bytes out = Process(enc, plain);
      // With 16-byte blocks, 5 bytes give (0 + 1) * 16 + 1 = 17, while 16 bytes stay 16 and 0
      // stays 0. Whole blocks get no count byte, so the size itself tells the decipherer whether a
      // tail follows: a multiple of the block size has none.
      const KtNat32 expected = n % block ? (n / block + 1) * block + 1 : n;
      ASSERT_EQ(out.size(), expected) << n;
      EXPECT_EQ(KvEncoderGetOutputSize(enc, n, plain.data()), expected);
      // For deciphering, the size depends on the count in the last byte, so the real data has to
      // be passed and not just its length.
      EXPECT_EQ(KvEncoderGetOutputSize(dec, KtNat32(out.size()), out.data()), n);
      if (n % block) {
        // The count is the number of pad bytes, not of data bytes: 5 bytes in a 16-byte block give
        // 11.
        EXPECT_EQ(out.back(), block - n % block);
        // The padded block deciphered alone shows the pad rule: byte i = byte i-1 XOR i.
        const Bytes last(out.end() - 1 - block, out.end() - 1);
        // Without its count byte this is one whole block, so it comes back unstripped and the pad
        // bytes can be looked at.
        const Bytes padded = Process(dec, last);
        // The index starts at n % block, which is at least 1 here, so padded[i - 1] exists. For n
        // = 5 with 16-byte blocks, the last data byte is 4 * 37 + 1 = 149, so the pad goes on with
        // 149 ^ 5 = 144 and then 144 ^ 6 = 150.
        for (KtNat32 i = n % block; i < block; ++i) EXPECT_EQ(padded[i], KtNat8(padded[i - 1] ^ i));
      }
      EXPECT_EQ(Process(dec, out), plain) << n;
    }
    KvEncoderDestroy(enc);
    KvEncoderDestroy(dec);
  }
}

TEST_F(EncoderTest, BlocksAreNotChained) {
  KtEncoder enc = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_ENCRYPT, Bytes(16, 7));
  // Two equal blocks go in and must come out equal; with chaining the second would depend on the
  // first and differ.
  const Bytes out = Process(enc, Bytes(32, 0x5A));
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), Bytes(out.begin() + 16, out.end()));
  KvEncoderDestroy(enc);
}

TEST_F(EncoderTest, KeyLengthsTheAlgorithmCannotTakeAreRefused) {
  // The cases sit on the limits: Blowfish takes 1 to 56 bytes, AES takes 16, 24 or 32. The status
  // is that of the start call.
  struct Case {
    KtNat32 algorithm, length;
    KtStatus status;
  } cases[] = {
      {KI_CRYPTO_ALG_BLOWFISH, 57, KI_STATUS_CRYPTO_MISUSE}, {KI_CRYPTO_ALG_BLOWFISH, 0, KI_STATUS_CRYPTO_MISUSE},
      {KI_CRYPTO_ALG_BLOWFISH, 56, 0u},          {KI_CRYPTO_ALG_BLOWFISH, 1, 0u},
      {KI_CRYPTO_ALG_AES128, 20, KI_STATUS_CRYPTO_MISUSE},   {KI_CRYPTO_ALG_AES128, 15, KI_STATUS_CRYPTO_MISUSE},
      {KI_CRYPTO_ALG_AES128, 24, 0u},            {KI_CRYPTO_ALG_AES128, 32, 0u},
  };
  for (const Case &c : cases) {
    KtEncoder e = KvEncoderCreate(c.algorithm);
    const Bytes key(c.length, 0x42);
    KtData d = kv_cell_array(KI_TYPE_NAT8_ARRAY, KtNat32(key.size()), const_cast<KtNat8 *>(key.data()));
    EXPECT_EQ(KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_RAW, &d), c.status) << c.length;
    // Processing is tried after a refused start as well, so an encoder that kept a half-made key
    // would show itself by succeeding.
    KtStatus s = 0;
    Process(e, Bytes(16, 1), &s);
    EXPECT_EQ(s, c.status ? KI_STATUS_CRYPTO_MISUSE : 0u);  // a failed start leaves no session key
    KvEncoderDestroy(e);
  }
  EXPECT_TRUE(Reported("KcEncoder::start called with a key length the algorithm cannot take."));
  EXPECT_TRUE(Reported("KvEncoderProcessMem called with an encoder that has no session key."));
}

TEST_F(EncoderTest, HexKeyTextsMakeTheSameKeyAsTheirBytes) {
  const Bytes key = FromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  KtEncoder raw = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_ENCRYPT, key);
  const Bytes expected = Process(raw, Bytes(16, 3));
  // Small and capital digits must give the same key.
  for (const char *text : {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", "0F1E2D3C4B5A69788796A5B4C3D2E1F0"}) {
    KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_AES128);
    KtData d = kv_cell_string(text);
    ASSERT_EQ(KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_HEX, &d), 0u);
    EXPECT_EQ(Process(e, Bytes(16, 3)), expected);
    KvEncoderDestroy(e);
  }
  // The three faults are an odd number of digits (31), a letter beyond f, and a blank inside the
  // text, which is not skipped as it would be in Base64.
  for (const char *bad :
       {"0f1e2d3c4b5a69788796a5b4c3d2e1f", "0g1e2d3c4b5a69788796a5b4c3d2e1f0", "0f1e 2d3c4b5a69788796a5b4c3d2e1f0"}) {
    KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_AES128);
    KtData d = kv_cell_string(bad);
    EXPECT_EQ(KvEncoderStart(e, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_HEX, &d), KI_STATUS_CRYPTO_MISUSE) << bad;
    KvEncoderDestroy(e);
  }
  KtString text = nullptr;
  // The text is allocated for the caller and written in capitals. It is used for the three
  // conversions below and must not be given back before them.
  ASSERT_EQ(kv_cr_key_raw_to_string(KtNat32(key.size()), key.data(), &text), 0u);
  EXPECT_STREQ(text, "0F1E2D3C4B5A69788796A5B4C3D2E1F0");
  KtNat8 back[16];
  EXPECT_EQ(kv_cr_key_string_to_raw(text, 16, back), 0u);
  EXPECT_EQ(Bytes(back, back + 16), key);
  EXPECT_EQ(kv_cr_key_string_to_raw(text, 15, back), KI_STATUS_CRYPTO_MISUSE);  // fewer bytes than the text holds
  EXPECT_EQ(kv_cr_key_string_to_raw(text, 17, back), KI_STATUS_CRYPTO_MISUSE);  // more: the terminator is no digit
  KiDeallocate(text);
  KvEncoderDestroy(raw);
}

TEST_F(EncoderTest, StoredKeysByIdAndName) {
  KtEncoder by_id = KvEncoderCreate(KI_CRYPTO_ALG_BLOWFISH);
  KtEncoder by_name = KvEncoderCreate(KI_CRYPTO_ALG_BLOWFISH);
  // Id 5 and the name blowfish005 stand for the same stored key, so both encoders have to produce
  // the same blocks.
  KtData id = kv_cell_nat32(5);
  KtData name = kv_cell_string("blowfish005");
  ASSERT_EQ(KvEncoderStart(by_id, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ID, &id), 0u);
  ASSERT_EQ(KvEncoderStart(by_name, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_NAME, &name), 0u);
  EXPECT_EQ(Process(by_id, Bytes(24, 9)), Process(by_name, Bytes(24, 9)));

  KtData unknown = kv_cell_string("no such key");
  EXPECT_EQ(KvEncoderStart(by_name, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_NAME, &unknown), KI_STATUS_CRYPTO_FAIL);
  EXPECT_TRUE(Reported("KcEncoder::start invalid key name."));
  id.value.n32 = 32;  // an AES key on a Blowfish encoder
  EXPECT_EQ(KvEncoderStart(by_id, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ID, &id), KI_STATUS_CRYPTO_FAIL);
  id.value.n32 = 4000;
  EXPECT_EQ(KvEncoderStart(by_id, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_ID, &id), KI_STATUS_CRYPTO_FAIL);
  // The cell still holds the unknown id 4000, yet the answer is the bad-kind status: an unknown
  // key kind is told apart from a key that cannot be found.
  EXPECT_EQ(KvEncoderStart(by_id, KI_CRYPTO_ENCRYPT, 6, &id), KI_STATUS_CRYPTO_BAD_KIND);
  // Starting without a key succeeds, but it leaves the encoder without a session key, so the
  // processing call after it is refused.
  EXPECT_EQ(KvEncoderStart(by_id, KI_CRYPTO_ENCRYPT, KI_CRYPTO_KEY_NONE, nullptr), 0u);
  KtStatus s = 0;
  Process(by_id, Bytes(8, 1), &s);
  EXPECT_EQ(s, KI_STATUS_CRYPTO_MISUSE);
  KvEncoderDestroy(by_id);
  KvEncoderDestroy(by_name);
}

TEST_F(EncoderTest, InitialisationVectorsHaveTheKeySize) {
  for (KtNat32 algorithm : {KI_CRYPTO_ALG_AES128, KI_CRYPTO_ALG_BLOWFISH}) {
    KtEncoder e = Started(algorithm, KI_CRYPTO_ENCRYPT, Bytes(16, 1));
    const Bytes before = Process(e, Bytes(16, 2));
    // A size of 0 with a null pointer asks for the saved vector to be put back, which fails as
    // long as none has been set.
    EXPECT_EQ(KvEncoderSetInitVector(e, 0, nullptr), KI_STATUS_CRYPTO_FAIL);  // nothing saved yet
    // 8 bytes is the Blowfish block size, but the vector has to be as long as the key, 16 bytes
    // here, so it is refused for both algorithms.
    EXPECT_EQ(KvEncoderSetInitVector(e, 8, Bytes(8, 0).data()), KI_STATUS_CRYPTO_MISUSE);
    EXPECT_EQ(KvEncoderSetInitVector(e, 16, nullptr), KI_STATUS_CRYPTO_MISUSE);
    // The vector is a temporary that is gone after this statement, so the encoder must have copied
    // it for the next call to work.
    EXPECT_EQ(KvEncoderSetInitVector(e, 16, Bytes(16, 0xAB).data()), 0u);
    EXPECT_EQ(KvEncoderSetInitVector(e, 0, nullptr), 0u);  // the saved copy comes back
    EXPECT_EQ(Process(e, Bytes(16, 2)), before);           // and does not enter the blocks
    KvEncoderDestroy(e);
  }
}

TEST_F(EncoderTest, TextsRoundTripThroughBase64) {
  const Bytes key = FromHex("8899aabbccddeeff0011223344556677");
  // The lengths are 0, 1, 16 and 203. The last gives 209 enciphered bytes with either block size,
  // which is 280 Base64 characters, so its coded text runs over several lines.
  const std::string texts[] = {"", "a", "sixteen bytes!!!", std::string(200, 'x') + "end"};
  for (KtNat32 algorithm : {KI_CRYPTO_ALG_AES128, KI_CRYPTO_ALG_BLOWFISH}) {
    KtEncoder enc = Started(algorithm, KI_CRYPTO_ENCRYPT, key);
    KtEncoder dec = Started(algorithm, KI_CRYPTO_DECRYPT, key);
    for (const std::string &text : texts) {
      KtString coded = nullptr, back = nullptr;
      ASSERT_EQ(KvEncoderProcessText(enc, text.c_str(), &coded), 0u);
      // The coded text must not be null even for an empty input, since a std::string is built from
      // it here.
      const std::string c = coded;
      EXPECT_TRUE(c.empty() || c.substr(c.size() - 2) == "\r\n");
      // The coded text goes in with its line ends, so the deciphering side has to skip them before
      // it looks at the blocks.
      ASSERT_EQ(KvEncoderProcessText(dec, coded, &back), 0u);
      EXPECT_EQ(back, text);
      KiDeallocate(coded);
      KiDeallocate(back);
    }
    KtString out = nullptr;
    EXPECT_EQ(KvEncoderProcessText(enc, nullptr, &out), KI_STATUS_CRYPTO_MISUSE);
    EXPECT_EQ(KvEncoderProcessText(dec, "QUJD", &out), KI_STATUS_CRYPTO_MISUSE);  // 3 bytes: less than a block
    EXPECT_EQ(out, nullptr);
    KvEncoderDestroy(enc);
    KvEncoderDestroy(dec);
  }
}

TEST_F(EncoderTest, CorruptOrShortCipherInputIsRefused) {
  const Bytes key(16, 0x11);
  KtEncoder enc = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_ENCRYPT, key);
  KtEncoder dec = Started(KI_CRYPTO_ALG_AES128, KI_CRYPTO_DECRYPT, key);
  // 17 bytes make two blocks and a count of 15, 33 bytes in all. Replacing just the last byte
  // leaves the blocks intact, so the refusals below are due to the count.
  Bytes out = Process(enc, Bytes(17, 4));
  ASSERT_EQ(out.size(), 33u);
  // A valid count lies between 1 and 15 for this block size. 0 and 16 are the nearest values
  // outside, and 200 is more than the whole input.
  for (KtNat8 pad : {KtNat8(0), KtNat8(16), KtNat8(200)}) {
    out.back() = pad;
    // The outputs start with junk to show that a refused call clears them to 0 and null, so a
    // caller does not mistake an old pointer for a result.
    KtNat32 n = 7;
    void *buffer = reinterpret_cast<void *>(1);
    EXPECT_EQ(KvEncoderProcessMem(dec, KtNat32(out.size()), out.data(), &n, &buffer), KI_STATUS_CRYPTO_MISUSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(KvEncoderGetOutputSize(dec, KtNat32(out.size()), out.data()), 0u);
  }
  EXPECT_TRUE(Reported("KvEncoderProcessMem called with a corrupt pad count."));
  KtStatus s = 0;
  Process(dec, Bytes(5, 1), &s);
  EXPECT_EQ(s, KI_STATUS_CRYPTO_MISUSE);
  EXPECT_TRUE(Reported("KvEncoderProcessMem called with less than one enciphered block."));
  KtNat32 n = 0;
  void *buffer = nullptr;
  EXPECT_EQ(KvEncoderProcessMem(enc, 4, nullptr, &n, &buffer), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvEncoderProcessMem(enc, 4, "abcd", &n, nullptr), KI_STATUS_CRYPTO_MISUSE);
  KvEncoderDestroy(enc);
  KvEncoderDestroy(dec);
}

TEST_F(EncoderTest, CreateKnowsTwoAlgorithms) {
  for (KtNat32 id : {0u, 2u, 3u, 5u}) {
    EXPECT_EQ(KvEncoderCreate(id), nullptr);
    EXPECT_TRUE(Reported("KvEncoderCreate invalid call (encryption algorithm with ID = " + std::to_string(id) +
                         " not yet implemented)."));
  }
  KtEncoder e = KvEncoderCreate(KI_CRYPTO_ALG_BLOWFISH);
  EXPECT_EQ(KvEncoderGetAlgId(e), KI_CRYPTO_ALG_BLOWFISH);
  // The size query does not fail with a status; without a session key it answers 0, which is also
  // the right answer for empty input.
  EXPECT_EQ(KvEncoderGetOutputSize(e, 16, nullptr), 0u);  // not started
  KtNat8 in = 0x5C, out = 0;
  // The status says that the algorithm does not work byte by byte, yet the output is written: the
  // input byte is passed through unchanged.
  EXPECT_EQ(KvEncoderProcessByte(e, 0, &in, &out), KI_STATUS_CRYPTO_NOT_BYTE_WISE);
  EXPECT_EQ(out, 0x5C);
  EXPECT_EQ(KvEncoderProcessPart(e), 0u);
  EXPECT_EQ(KvEncoderProcessAll(e), 0u);
  // Mode 3 is refused although the key kind is NONE, which succeeds with KI_CRYPTO_ENCRYPT, so the
  // mode is checked even when there is no key to set up.
  EXPECT_EQ(KvEncoderStart(e, 3, KI_CRYPTO_KEY_NONE, nullptr), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvEncoderDestroy(e), 0u);
  EXPECT_EQ(KvEncoderDestroy(nullptr), 0u);
}

TEST_F(EncoderTest, NullEncodersAreReportedByName) {
  KtNat32 n = 0;
  void *buffer = nullptr;
  KtString text = nullptr;
  KtNat8 b = 0;
  EXPECT_EQ(KvEncoderStart(nullptr, 1, 0, nullptr), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvEncoderSetInitVector(nullptr, 0, nullptr), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvEncoderGetOutputSize(nullptr, 16, nullptr), 0u);
  EXPECT_EQ(KvEncoderGetAlgId(nullptr), KI_CRYPTO_ALG_NONE);
  EXPECT_EQ(KvEncoderProcessMem(nullptr, 1, "a", &n, &buffer), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvEncoderProcessText(nullptr, "a", &text), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvEncoderProcessByte(nullptr, 0, &b, &b), KI_STATUS_CRYPTO_MISUSE);
  // The names stand in the order of the calls above, as the reports are compared by position. A
  // call added there needs its name at the same place here.
  const char *functions[] = {"KvEncoderStart",   "KvEncoderSetInitVector", "KvEncoderGetOutputSize",
                             "KvEncoderGetAlgId", "KvEncoderProcessMem",   "KvEncoderProcessText",
                             "KvEncoderProcessByte"};
  const std::vector<std::string> seen = MisuseTexts();
  // The count has to hold before the loop indexes seen; it also shows that each call made one
  // report, including the two that return no status.
  ASSERT_EQ(seen.size(), 7u);
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(seen[i], std::string(functions[i]) + " called with KtEncoder enc equal to NULL");
}

}  // namespace
}  // namespace velum_test
