// Crypto primitives and module 152: the entry and call-back table, Base64
// against RFC 4648, ISAAC against its reference output and an independent
// implementation, MD5 against RFC 1321, SHA-512 against FIPS 180-2, the AES
// block functions against FIPS-197, and the bytecode bindings.
#include <cstdint>
#include <string>
#include <vector>

#include "support/crypto_fixture.h"
#include "support/vm_fixture.h"
#include "ki/control.h"

namespace velum_test {
namespace {

// ---- module entry and call-backs ----

TEST(CryptoModuleEntry, AnswersItsQueryTable) {
  // A row gives the answer type and, for numbers and the boolean, the value read through n32;
  // strings are compared by text. Function rows carry 0 because just the presence of a pointer is
  // checked. The two null rows pin down that a query without an answer still returns status 0,
  // here for KI_QUERY_EXECUTE and for 99.
  struct Row {
    KtNat32 query, type, value;
    const char *text;
  } rows[] = {
      {KI_QUERY_PROTOCOL, KI_TYPE_INT32, 4, nullptr},
      {KI_QUERY_ID, KI_TYPE_NAT32, 152, nullptr},
      {KI_QUERY_NAME, KI_TYPE_STRING, 0, "kicrypto"},
      {KI_QUERY_BANNER, KI_TYPE_STRING, 0, "KERO 8.3.8 (release, build 1)   Built for macintel/osx/gcc4"},
      {KI_QUERY_VERSION, KI_TYPE_NAT32, 0x8038301u, nullptr},
      {KI_QUERY_BUILD_TAG, KI_TYPE_STRING, 0, "qemb"},
      {KI_QUERY_BUILD_TIME, KI_TYPE_NAT32, 0x4F26DB92u, nullptr},
      {KI_QUERY_MULTITHREADED, KI_TYPE_BOOLEAN, 1, nullptr},
      {KI_QUERY_INITIALISE, KI_TYPE_FUNC, 0, nullptr},
      {KI_QUERY_TERMINATE, KI_TYPE_FUNC, 0, nullptr},
      {KI_QUERY_UPDATE, KI_TYPE_FUNC, 0, nullptr},
      {KI_QUERY_CALL_BACK, KI_TYPE_FUNC, 0, nullptr},
      {KI_QUERY_EXECUTE, KI_TYPE_NULL, 0, nullptr},
      {99, KI_TYPE_NULL, 0, nullptr},
  };
  for (const Row &r : rows) {
    KtData a{};
    // The preset makes an unwritten answer visible: an entry that left the cell alone for a
    // null-type query would leave 77 behind. A cell of zeros could hide that.
    a.type = 77;
    EXPECT_EQ(KiEntryCrypto(r.query, &a), 0u);
    EXPECT_EQ(a.type, r.type) << "query " << r.query;
    if (r.text) {
      EXPECT_STREQ(a.value.str, r.text);
    } else if (r.type == KI_TYPE_FUNC) {
      EXPECT_NE(a.value.ptr, nullptr);
    } else if (r.type != KI_TYPE_NULL) {
      EXPECT_EQ(a.value.n32, r.value) << "query " << r.query;
    }
  }
}

class CryptoModuleTest : public CryptoTest {};

// Brings function pointers of different signatures down to one pointer type, so that they can
// share a table and be compared with what the call-back lookup returns. The result is good for
// comparing addresses; calling through it needs a cast back to the true signature.
template <class F>
void *Fn(F f) {
  return reinterpret_cast<void *>(f);
}

TEST_F(CryptoModuleTest, CallBackTableAnswersEveryFunctionAndRefusesTheRest) {
  // 42 entries, one for each function reachable by id. A function added to the module's table
  // needs a row here, and the count of 43 in RegistersEveryFunctionOnceWithWorkingStubs has to
  // move with it.
  const std::pair<KtNat32, void *> table[] = {
      {KI_CALL_BACK_CRYPTO_BASE64_ENCODE, Fn(&KiBase64Encode)},
      {KI_CALL_BACK_CRYPTO_BASE64_DECODE, Fn(&KiBase64Decode)},
      {KI_CALL_BACK_CRYPTO_RANDOM_SELECT_ALG, Fn(&KvCryptoRandomSelectAlg)},
      {KI_CALL_BACK_CRYPTO_GENERATE_KEY_DATA, Fn(&KvCryptoGenerateKeyData)},
      {KI_CALL_BACK_CRYPTO_GENERATE_INIT_VECTOR, Fn(&KvCryptoGenerateInitVector)},
      {KI_CALL_BACK_CRYPTO_GENERATE_KEY, Fn(&KvCryptoGenerateKey)},
      {KI_CALL_BACK_CRYPTO_ADD_KEY, Fn(&KvCryptoAddKey)},
      {KI_CALL_BACK_CRYPTO_DELETE_KEY, Fn(&KvCryptoDeleteKey)},
      {KI_CALL_BACK_CRYPTO_GET_KEY, Fn(&KvCryptoGetKey)},
      {KI_CALL_BACK_CRYPTO_GET_KEY_ID, Fn(&KvCryptoGetKeyId)},
      {KI_CALL_BACK_CRYPTO_GET_KEY_NAME, Fn(&KvCryptoGetKeyName)},
      {KI_CALL_BACK_CRYPTO_GET_ALG_ID, Fn(&KvCryptoGetAlgId)},
      {KI_CALL_BACK_CRYPTO_GET_ALG_NAME, Fn(&KvCryptoGetAlgName)},
      {KI_CALL_BACK_CRYPTO_GET_ALG_KEY_SIZE, Fn(&KvCryptoGetAlgKeySize)},
      {KI_CALL_BACK_CRYPTO_ENCODER_CREATE, Fn(&KvEncoderCreate)},
      {KI_CALL_BACK_CRYPTO_ENCODER_DESTROY, Fn(&KvEncoderDestroy)},
      {KI_CALL_BACK_CRYPTO_ENCODER_GET_ALG_ID, Fn(&KvEncoderGetAlgId)},
      {KI_CALL_BACK_CRYPTO_ENCODER_START, Fn(&KvEncoderStart)},
      {KI_CALL_BACK_CRYPTO_ENCODER_SET_INIT_VECTOR, Fn(&KvEncoderSetInitVector)},
      {KI_CALL_BACK_CRYPTO_ENCODER_GET_OUTPUT_SIZE, Fn(&KvEncoderGetOutputSize)},
      {KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_PART, Fn(&KvEncoderProcessPart)},
      {KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_ALL, Fn(&KvEncoderProcessAll)},
      {KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_MEM, Fn(&KvEncoderProcessMem)},
      {KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_TEXT, Fn(&KvEncoderProcessText)},
      {KI_CALL_BACK_CRYPTO_ENCODER_PROCESS_BYTE, Fn(&KvEncoderProcessByte)},
      {KI_CALL_BACK_CRYPTO_SHA512_CREATE, Fn(&KvSha512Create)},
      {KI_CALL_BACK_CRYPTO_SHA512_DESTROY, Fn(&KvSha512Destroy)},
      {KI_CALL_BACK_CRYPTO_SHA512_INITIALISE, Fn(&KvSha512Initialise)},
      {KI_CALL_BACK_CRYPTO_SHA512_PROCESS_PART, Fn(&KvSha512ProcessPart)},
      {KI_CALL_BACK_CRYPTO_SHA512_PROCESS_ALL, Fn(&KvSha512ProcessAll)},
      {KI_CALL_BACK_CRYPTO_SHA512_GET_DIGEST, Fn(&KvSha512GetDigest)},
      {KI_CALL_BACK_CRYPTO_RANDOM_CREATE, Fn(&KvSecureRandomGeneratorCreate)},
      {KI_CALL_BACK_CRYPTO_RANDOM_INITIALISE, Fn(&KvSecureRandomGeneratorInitialise)},
      {KI_CALL_BACK_CRYPTO_RANDOM_DESTROY, Fn(&KvSecureRandomGeneratorDestroy)},
      {KI_CALL_BACK_CRYPTO_RANDOM_COPY, Fn(&KvSecureRandomGeneratorCopy)},
      {KI_CALL_BACK_CRYPTO_RANDOM_NAT32, Fn(&KvSecureRandomGeneratorNat32)},
      {KI_CALL_BACK_CRYPTO_MD5_CREATE, Fn(&KvMd5Create)},
      {KI_CALL_BACK_CRYPTO_MD5_DESTROY, Fn(&KvMd5Destroy)},
      {KI_CALL_BACK_CRYPTO_MD5_INITIALISE, Fn(&KvMd5Initialise)},
      {KI_CALL_BACK_CRYPTO_MD5_PROCESS_PART, Fn(&KvMd5ProcessPart)},
      {KI_CALL_BACK_CRYPTO_MD5_PROCESS_ALL, Fn(&KvMd5ProcessAll)},
      {KI_CALL_BACK_CRYPTO_MD5_GET_DIGEST, Fn(&KvMd5GetDigest)},
  };
  // Comparing addresses demands that the lookup hands out the function itself and not a wrapper
  // around it.
  for (const auto &[id, fn] : table) EXPECT_EQ(KiCallBackGet(id), fn) << std::hex << id;
  // The gaps around and inside the numbered range, and a control id.
  for (KtNat32 id : {KI_CALL_BACK_CRYPTO_BASE64_ENCODE - 1, KI_CALL_BACK_CRYPTO_RANDOM_NAT32 + 1,
                     KI_CALL_BACK_CRYPTO_MD5_CREATE - 1, KI_CALL_BACK_CRYPTO_MD5_GET_DIGEST + 1,
                     KI_CONTROL_CRYPTO_SEED})
    EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;

  // The module's own call-back function is fetched through the entry, because the set request
  // below has to be made to it directly; KiCallBackGet can just read.
  KtData a{};
  KiEntryCrypto(KI_QUERY_CALL_BACK, &a);
  auto call_back = reinterpret_cast<KtCallBackFunc>(a.value.ptr);
  KtData cell = kv_cell_pointer(KI_TYPE_FUNC, Fn(&KiBase64Encode));
  // The pointer offered is the one already in the table, so the refusal is about the set request
  // as such and not about an unsuitable value.
  EXPECT_EQ(call_back(KI_CALL_BACK_SET, KI_CALL_BACK_CRYPTO_BASE64_ENCODE, &cell), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiCallBackGet(KI_CALL_BACK_CRYPTO_BASE64_ENCODE), Fn(&KiBase64Encode));  // nothing can be replaced
}

// A plain TEST without the fixture: it brings the system up itself with the memory module alone,
// so the crypto functions are called while their module is not installed.
TEST(CryptoModuleDown, CallsNeedingTheModuleFailCleanly) {
  ASSERT_EQ(KiSystemInitialise(), 0u);
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  // Start and terminate are checked for the failure bit and not for 0, so a non-zero status
  // without that bit passes.
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  EXPECT_EQ(KvMd5Create(), nullptr);
  EXPECT_EQ(KvSha512Create(), nullptr);
  EXPECT_EQ(KvSecureRandomGeneratorCreate(), nullptr);
  EXPECT_EQ(KvCryptoGetKeyName(0), nullptr);
  // Names of this pattern are found when the module runs, as blowfish007 gives id 7 further down.
  // Here the lookup must answer with the no-key id.
  EXPECT_EQ(KvCryptoGetKeyId("blowfish000"), KI_KEY_ID_NONE);
  KtNat32 kind = 0;
  KtData key{};
  const KtNat8 bytes[16] = {1};
  // The same algorithm, second argument and key length are accepted in the set-up of the
  // allocation tests, so the misuse status here comes from the module being down and not from the
  // arguments.
  EXPECT_EQ(KvCryptoGenerateKey(KI_CRYPTO_ALG_AES128, 1, 16, bytes, &kind, &key), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_FALSE(KI_FAILED(KiSystemTerminate()));
}

// ---- Base64 ----

std::string Encode(const std::string &bytes) {
  // The coder allocates the text and the caller gives it back, hence the copy into a std::string
  // before KiDeallocate. A null result becomes the marker "<null>", since building a string from a
  // null pointer is undefined; the comparison in the calling test then fails readably.
  KtString text = nullptr;
  EXPECT_EQ(KiBase64Encode(KtNat32(bytes.size()), bytes.data(), &text), 0u);
  std::string s = text ? text : "<null>";
  KiDeallocate(text);
  return s;
}

std::string Decode(const char *text) {
  // Both outputs start with junk, so a decoder that returns 0 without writing them is caught. An
  // empty result has to be length 0 together with a null pointer, not a zero-length block.
  KtNat32 n = 99;
  KtNat8 *bytes = reinterpret_cast<KtNat8 *>(1);
  EXPECT_EQ(KiBase64Decode(text, &n, &bytes), 0u);
  if (n == 0) {
    EXPECT_EQ(bytes, nullptr);
  }
  std::string s(reinterpret_cast<char *>(bytes), n);
  KiDeallocate(bytes);
  return s;
}

class Base64Test : public CryptoTest {};

TEST_F(Base64Test, Rfc4648VectorsEachEndWithCrLf) {
  const std::pair<const char *, const char *> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto &[plain, coded] : vectors) {
    // The coder ends its last line too, so "f" becomes "Zg==" plus CR LF, while empty input gives
    // an empty text with no line end. Decoding the same expected text shows that the line end is
    // skipped on the way back.
    const std::string expected = *coded ? std::string(coded) + "\r\n" : "";
    EXPECT_EQ(Encode(plain), expected) << plain;
    EXPECT_EQ(Decode(expected.c_str()), plain);
  }
}

TEST_F(Base64Test, BreaksAfterEvery72Characters) {
  std::string bytes;
  for (int i = 0; i < 55; ++i) bytes += char(i);
  // The unbroken coding of the bytes 0 to 54: 18 full groups give 72 characters, and the last
  // byte, 54, gives "Ng==".
  const std::string standard = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Ng==";
  // 54 bytes fill one line exactly. The line must be closed once, without an empty second line
  // after it; byte 55 in the next check is the first to open a new line.
  EXPECT_EQ(Encode(bytes.substr(0, 54)), standard.substr(0, 72) + "\r\n");
  EXPECT_EQ(Encode(bytes), standard.substr(0, 72) + "\r\n" + standard.substr(72) + "\r\n");

  // Every line of a long text is 72 characters and CR LF, but the last.
  std::string big;
  // 7 and 256 share no factor, so the products run through all 256 byte values before they repeat.
  for (int i = 0; i < 1000; ++i) big += char(i * 7);
  const std::string text = Encode(big);
  size_t at = 0, lines = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    // This has to stop the test: with npos, end + 2 would wrap round to 1 and the loop would start
    // over without end.
    ASSERT_NE(end, std::string::npos);
    // The last line is exempt from the length check, as it ends where the text ends and may be
    // shorter.
    if (end + 2 < text.size()) {
      EXPECT_EQ(end - at, 72u);
    }
    at = end + 2;
    ++lines;
  }
  // 1000 bytes make 1000 / 3 + 1 = 334 groups of four characters, at 18 groups to a line. Rounded
  // up, (334 + 17) / 18 = 19 lines: 18 full ones and one of 10 groups.
  EXPECT_EQ(lines, (1000 / 3 + 1 + 17) / 18);
  EXPECT_EQ(Decode(text.c_str()), big);
}

TEST_F(Base64Test, DecodingSkipsWhatIsNotInTheAlphabet) {
  EXPECT_EQ(Decode("Zm9v\r\nYmFy"), "foobar");
  // An equals sign in the middle does not end the decoding; it is skipped like a blank and the
  // characters after it still count.
  EXPECT_EQ(Decode(" Z=m 9\tv=Y\nmF==y "), "foobar");
  // The two characters left over carry 12 bits, enough for the one byte "b"; the remaining 4 bits
  // are dropped. A single left-over character has 6 bits, less than a byte.
  EXPECT_EQ(Decode("Zm9vYg"), "foob");   // padding is optional
  EXPECT_EQ(Decode("Zm9vY"), "foo");     // a lone trailing character adds nothing
  EXPECT_EQ(Decode(""), "");
  EXPECT_EQ(Decode("==\r\n"), "");
  EXPECT_EQ(Decode("Z"), "");
  // A character outside the alphabet at any place, within a group or
  // between groups, changes nothing; bytes above 127 are outside too.
  const std::string coded = Encode("any carnal pleasure.");
  // The bound is inclusive so that junk is also put after the final CR LF. The 20 bytes code to 28
  // characters and a line end, which makes 31 places for the four kinds of junk.
  for (size_t at = 0; at <= coded.size(); ++at)
    for (const char *junk : {"*", "\xC3\xA9", "==", " \r\n\t"}) {
      std::string text = coded;
      text.insert(at, junk);
      EXPECT_EQ(Decode(text.c_str()), "any carnal pleasure.") << at << " " << junk;
    }
  // Lengths 0 to 79 take in the three possible tails of a group and the full line at 54 bytes,
  // with some lengths on either side of it.
  for (size_t n = 0; n < 80; ++n) {  // round trips across every group and line boundary
    std::string s;
    for (size_t i = 0; i < n; ++i) s += char(255 - i * 3);
    EXPECT_EQ(Decode(Encode(s).c_str()), s) << n;
  }
}

TEST_F(Base64Test, NullArgumentsAreRefused) {
  KtString text = nullptr;
  EXPECT_EQ(KiBase64Encode(3, nullptr, &text), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KiBase64Encode(3, "abc", nullptr), KI_STATUS_CRYPTO_MISUSE);
  KtNat32 n = 0;
  KtNat8 *bytes = nullptr;
  EXPECT_EQ(KiBase64Decode(nullptr, &n, &bytes), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KiBase64Decode("Zm9v", nullptr, &bytes), KI_STATUS_CRYPTO_MISUSE);
  // One report for each of the four refusals above, so a refusal that returns the status silently
  // is noticed as well.
  EXPECT_EQ(MisuseTexts().size(), 4u);
}

// ---- ISAAC ----

// A straightforward ISAAC from the published description, kept apart from
// the module's code: 256-word memory and results, accumulators a, b, c.
struct ReferenceIsaac {
  // rsl has two roles: before Init it holds the 256 seed words, afterwards the results of the
  // latest round. A caller therefore fills rsl first, calls Init, and then reads rsl before the
  // next Round overwrites it.
  uint32_t mem[256] = {}, rsl[256] = {}, a = 0, b = 0, c = 0;

  void Round() {
    c = c + 1;
    b = b + c;
    for (int i = 0; i < 256; ++i) {
      // The old word is kept because mem[i] is overwritten before b is formed, and b needs the old
      // value.
      const uint32_t x = mem[i];
      if (i % 4 == 0) a = a ^ (a << 13);
      else if (i % 4 == 1) a = a ^ (a >> 6);
      else if (i % 4 == 2) a = a ^ (a << 2);
      else a = a ^ (a >> 16);
      a = mem[(i + 128) % 256] + a;
      // Bits 2 to 9 of x choose the word, and at this point mem[i] still holds its old value.
      const uint32_t y = mem[(x >> 2) % 256] + a + b;
      mem[i] = y;
      // This lookup uses bits 10 to 17 of y and comes after the store, so when it lands on i it
      // reads the new word. Swapping the two lines would change the sequence.
      b = mem[(y >> 10) % 256] + x;
      rsl[i] = b;
    }
  }
  // The steps depend on their order: each line works with words the lines before it have just
  // changed. All arithmetic is on unsigned 32-bit words and wraps.
  static void Mix(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e, uint32_t &f, uint32_t &g,
                  uint32_t &h) {
    a ^= b << 11; d += a; b += c;
    b ^= c >> 2;  e += b; c += d;
    c ^= d << 8;  f += c; d += e;
    d ^= e >> 16; g += d; e += f;
    e ^= f << 10; h += e; f += g;
    f ^= g >> 4;  a += f; g += h;
    g ^= h << 8;  b += g; h += a;
    h ^= a >> 9;  c += h; a += b;
  }
  // randinit with the seeding flag set: results are the seed.
  void Init() {
    a = b = c = 0;
    uint32_t v[8];
    // The eight words start equal; the four rounds of mixing pull them apart before any seed word
    // is added.
    for (uint32_t &w : v) w = 0x9e3779b9;
    for (int i = 0; i < 4; ++i) Mix(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    // The first pass takes in the seed from rsl, the second takes in the memory the first one
    // wrote. Without the second pass a late seed word, such as rsl[255], would leave the earlier
    // parts of mem untouched.
    for (int pass = 0; pass < 2; ++pass)
      for (int i = 0; i < 256; i += 8) {
        for (int j = 0; j < 8; ++j) v[j] += pass == 0 ? rsl[i + j] : mem[i + j];
        Mix(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        for (int j = 0; j < 8; ++j) mem[i + j] = v[j];
      }
    // Init ends with a round, so the first 256 results are ready in rsl when it returns. Calling
    // Round straight after Init skips them.
    Round();
  }
};

class SecureRandomTest : public CryptoTest {};

TEST_F(SecureRandomTest, ZeroSeedGivesTheReferenceOutput) {
  KtSecureRandom g = KvSecureRandomGeneratorCreate();
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(KvSecureRandomGeneratorInitialise(g, 0), 0u);
  // The reference seed for 0 is 256 zero words. That differs from the rule for other seeds, seed ^
  // i in word i, which would give 0, 1, 2 and so on here.
  ReferenceIsaac ref;
  ref.Init();
  // The generator hands out a round's results from index 0 upwards, starting with the round made
  // during initialisation.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(KvSecureRandomGeneratorNat32(g), ref.rsl[i]) << i;
  // The reference program prints the rounds after initialisation; its first words:
  const uint32_t randvect[16] = {0xf650e4c8, 0xe448e96d, 0x98db2fb4, 0xf5fad54f, 0x433f1afb, 0xedec154a,
                                 0xd8370487, 0x46ca4f9a, 0x5de3743e, 0x88381097, 0xf1d444eb, 0x823cedb6,
                                 0x6a83e1e0, 0x4a5f6355, 0xc7442433, 0x25890e2e};
  for (uint32_t expected : randvect) EXPECT_EQ(KvSecureRandomGeneratorNat32(g), expected);
  for (int round = 0; round < 3; ++round) {
    ref.Round();
    // The 16 published words were already drawn from this round, so its comparison starts at index
    // 16. The next two rounds are compared in full.
    for (int i = round == 0 ? 16 : 0; i < 256; ++i) ASSERT_EQ(KvSecureRandomGeneratorNat32(g), ref.rsl[i]);
  }
  KvSecureRandomGeneratorDestroy(g);
}

TEST_F(SecureRandomTest, SeedsFixTheSequenceAndCopiesContinueIt) {
  for (KtNat32 seed : {1u, 0x12345678u, 0xFFFFFFFFu}) {
    ReferenceIsaac ref;
    // Word 0 is the seed itself, which is the same rule as below since seed ^ 0 is seed. For seed
    // 1, words 1 and 2 become 0 and 3.
    ref.rsl[0] = seed;
    for (uint32_t i = 1; i < 256; ++i) ref.rsl[i] = seed ^ i;
    ref.Init();
    KtSecureRandom a = KvSecureRandomGeneratorCreate(), b = KvSecureRandomGeneratorCreate();
    KvSecureRandomGeneratorInitialise(a, seed);
    KvSecureRandomGeneratorInitialise(b, seed);
    EXPECT_EQ(KvSecureRandomGeneratorNat32(a), ref.rsl[0]);  // results[0] of the first round
    EXPECT_EQ(KvSecureRandomGeneratorNat32(b), ref.rsl[0]);
    // 300 draws go past the 256 results of one round, so both generators have had to refill in
    // step.
    for (int i = 1; i < 300; ++i) ASSERT_EQ(KvSecureRandomGeneratorNat32(a), KvSecureRandomGeneratorNat32(b));
    // The copy is taken 44 words into the second round, so it must carry the read position and the
    // unread results as well as the memory.
    KtSecureRandom c = KvSecureRandomGeneratorCopy(a);
    ASSERT_NE(c, nullptr);
    // The draws alternate between the two. If they shared state, one would take words meant for
    // the other and the sequences would part at once. The 600 draws cross two more refills.
    for (int i = 0; i < 600; ++i) ASSERT_EQ(KvSecureRandomGeneratorNat32(c), KvSecureRandomGeneratorNat32(a));
    EXPECT_EQ(KvSecureRandomGeneratorDestroy(a), nullptr);
    KvSecureRandomGeneratorDestroy(b);
    KvSecureRandomGeneratorDestroy(c);
  }
}

TEST_F(SecureRandomTest, FreshGeneratorsDifferAndStaleHandlesAreReported) {
  KtSecureRandom a = KvSecureRandomGeneratorCreate(), b = KvSecureRandomGeneratorCreate();
  std::vector<KtNat32> sa, sb;
  // Neither generator has been given a seed by a call to Initialise; creating one must be enough
  // to draw from it.
  for (int i = 0; i < 8; ++i) {
    sa.push_back(KvSecureRandomGeneratorNat32(a));
    sb.push_back(KvSecureRandomGeneratorNat32(b));
  }
  EXPECT_NE(sa, sb);
  KvSecureRandomGeneratorDestroy(a);
  EXPECT_EQ(KvSecureRandomGeneratorDestroy(a), nullptr);  // already gone: reported, not freed again
  EXPECT_TRUE(Reported("KvSecureRandomGeneratorDestroy called with a generator that is not live."));
  EXPECT_EQ(KvSecureRandomGeneratorDestroy(nullptr), nullptr);
  EXPECT_EQ(KvSecureRandomGeneratorInitialise(nullptr, 1), KI_STATUS_CRYPTO_MISUSE);
  // 0 is also a possible random word, so a caller cannot tell this refusal from the return value
  // alone.
  EXPECT_EQ(KvSecureRandomGeneratorNat32(nullptr), 0u);
  EXPECT_EQ(KvSecureRandomGeneratorCopy(nullptr), nullptr);
  (void)b;  // left for the module's terminate to free
}

// ---- MD5 ----

class DigestTest : public CryptoTest {};

// Hashes m in pieces of the given size, which must be at least 1 or the loop would not advance. An
// empty message makes no ProcessPart call, so its digest comes from the initialised state alone.
std::string Md5(const std::string &m, size_t part) {
  KtMd5State s = KvMd5Create();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(KvMd5Initialise(s), 0u);
  for (size_t at = 0; at < m.size(); at += part)
    EXPECT_EQ(KvMd5ProcessPart(s, KtNat32(std::min(part, m.size() - at)), m.data() + at), 0u);
  EXPECT_EQ(KvMd5ProcessAll(s), 0u);
  KtNat8 digest[16];
  EXPECT_EQ(KvMd5GetDigest(s, digest), 0u);
  EXPECT_EQ(KvMd5Destroy(s), 0u);
  return ToHex(digest, 16);
}

TEST_F(DigestTest, Md5Rfc1321Suite) {
  const std::pair<std::string, const char *> suite[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Part sizes of 1 and 7 make the state collect bytes until it has a 64-byte block, 64 meets the
  // block size, and 1000 hands over each message in one call. The 80-digit message is the one that
  // crosses a block boundary.
  for (const auto &[message, digest] : suite)
    for (size_t part : {size_t(1), size_t(7), size_t(64), size_t(1000)})
      EXPECT_EQ(Md5(message, part), digest) << message << " in parts of " << part;
}

TEST_F(DigestTest, Md5StateIsUsableAgainAfterInitialise) {
  KtMd5State s = KvMd5Create();
  KtNat8 digest[16];
  KvMd5Initialise(s);
  KvMd5ProcessPart(s, 3, "abc");
  // A null destination counts as success, while a null state is refused. The correct digest read
  // next shows that this call left the state as it was.
  EXPECT_EQ(KvMd5GetDigest(s, nullptr), 0u);  // a null out does nothing
  KvMd5GetDigest(s, digest);
  EXPECT_EQ(ToHex(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
  // Nothing of "abc" may remain: the digest read after this is that of the empty message. It is
  // read without ProcessAll, so the digest does not depend on that call.
  KvMd5Initialise(s);
  KvMd5GetDigest(s, digest);
  EXPECT_EQ(ToHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(KvMd5Destroy(nullptr), 0u);
  KvMd5Destroy(s);
}

// ---- SHA-512 ----

std::string Sha512(const std::string &m, size_t part, int repeat = 1) {
  // With repeat, the same message is fed in again and again into one state, so a long input can be
  // hashed without building it in memory.
  KtSha512State s = KvSha512Create();
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(KvSha512Initialise(s), 0u);
  for (int r = 0; r < repeat; ++r)
    for (size_t at = 0; at < m.size(); at += part)
      EXPECT_EQ(KvSha512ProcessPart(s, KtNat32(std::min(part, m.size() - at)), m.data() + at), 0u);
  EXPECT_EQ(KvSha512ProcessAll(s), 0u);
  KtNat8 digest[64], again[64];
  EXPECT_EQ(KvSha512GetDigest(s, digest), 0u);
  EXPECT_EQ(KvSha512GetDigest(s, again), 0u);  // reading does not change the state
  EXPECT_EQ(ToHex(digest, 64), ToHex(again, 64));
  EXPECT_EQ(KvSha512Destroy(s), 0u);
  return ToHex(digest, 64);
}

TEST_F(DigestTest, Sha512Fips180Vectors) {
  EXPECT_EQ(Sha512("abc", 3),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  const std::string two_block =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
      "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  // A final block of 128 bytes must hold the rest of the message, one marker byte and a 16-byte
  // length, which leaves room for 111 bytes. With 112 the length moves to a second block.
  ASSERT_EQ(two_block.size(), 112u);  // too long for one final block
  for (size_t part : {size_t(1), size_t(13), size_t(112)})
    EXPECT_EQ(Sha512(two_block, part),
              "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
              "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");
  // 1000 times 1000 bytes is the standard's message of one million letters. 1000 is not a multiple
  // of 128, so the parts keep falling across block boundaries.
  EXPECT_EQ(Sha512(std::string(1000, 'a'), 1000, 1000),
            "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
            "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
  // 111 bytes still fit the final block with their length.
  EXPECT_EQ(Sha512(std::string(111, 'a'), 50),
            "fa9121c7b32b9e01733d034cfc78cbf67f926c7ed83e82200ef86818196921760b"
            "4beff48404df811b953828274461673c68d04e297b0eb7b2b4d60fc6b566a2");
}

TEST_F(DigestTest, NullStatesAreRefused) {
  KtNat8 digest[64];
  EXPECT_EQ(KvSha512Initialise(nullptr), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvSha512ProcessPart(nullptr, 1, "a"), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvSha512GetDigest(nullptr, digest), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvMd5Initialise(nullptr), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvMd5GetDigest(nullptr, digest), KI_STATUS_CRYPTO_MISUSE);
  EXPECT_EQ(KvSha512Destroy(nullptr), 0u);
  EXPECT_TRUE(Reported("KvSha512Initialise called with a null state."));
}

// ---- AES block functions ----

TEST(AesBlock, Fips197KeyExpansionAndCipher) {
  const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  // Room for the longest schedule, 4 * (14 + 1) = 60 words. A 128-bit key with 10 rounds fills 44
  // of them, which makes rk[43] the last.
  KtNat32 rk[60];
  ASSERT_EQ(rijndaelKeySetupEnc(rk, key.data(), 128), 10);
  // The key bytes 2b 7e 15 16 are read as a big-endian word, whatever the byte order of the host.
  EXPECT_EQ(rk[0], 0x2b7e1516u);  // appendix A.1
  EXPECT_EQ(rk[4], 0xa0fafe17u);
  EXPECT_EQ(rk[43], 0xb6630ca6u);
  KtNat32 dk[60];
  ASSERT_EQ(rijndaelKeySetupDec(dk, key.data(), 128), 10);
  // Deciphering runs the rounds backwards, so its schedule begins with the last enciphering round
  // key, words 40 to 43, and ends with the first.
  for (int i = 0; i < 4; ++i) {  // reversed, first and last round keys unmixed
    EXPECT_EQ(dk[i], rk[40 + i]);
    EXPECT_EQ(dk[40 + i], rk[i]);
  }

  struct Vector {
    const char *key, *cipher;
    int rounds;
  } vectors[] = {  // appendix C.1-C.3, plaintext 00112233445566778899aabbccddeeff
      {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089", 14},
  };
  const Bytes plain = FromHex("00112233445566778899aabbccddeeff");
  for (const Vector &v : vectors) {
    const Bytes k = FromHex(v.key);
    KtNat32 enc[60], dec[60];
    // The key length is passed in bits: 16, 24 and 32 bytes become 128, 192 and 256, and the
    // functions answer with 10, 12 and 14 rounds. That number has to be passed on to the block
    // functions.
    ASSERT_EQ(rijndaelKeySetupEnc(enc, k.data(), int(k.size() * 8)), v.rounds);
    ASSERT_EQ(rijndaelKeySetupDec(dec, k.data(), int(k.size() * 8)), v.rounds);
    KtNat8 out[16], back[16];
    rijndaelEncrypt(enc, v.rounds, plain.data(), out);
    EXPECT_EQ(ToHex(out, 16), v.cipher);
    rijndaelDecrypt(dec, v.rounds, out, back);
    EXPECT_EQ(ToHex(back, 16), ToHex(plain));
  }
  // 160 bits is no AES key size and the answer is 0 rounds. The buffer holds just 16 bytes, so the
  // size must be refused before 20 are read.
  EXPECT_EQ(rijndaelKeySetupEnc(rk, key.data(), 160), 0);
}

TEST(CryptoByteOrder, ConvertsWholeWordsOnly) {
  KtNat32 words[2] = {0x01020304u, 0x05060708u};
  // Six bytes hold one whole word. The first word is turned to 01 02 03 04, while the second,
  // covered by two bytes, keeps the host order 08 07 06 05.
  kv_cr_convert_to_bigendian(words, 6);
  const auto *b = reinterpret_cast<const KtNat8 *>(words);
  EXPECT_EQ(ToHex(b, 8), "0102030408070605");
  kv_cr_convert_to_littleendian(words, 8);  // the little-endian host's own order
  EXPECT_EQ(ToHex(b, 8), "0102030408070605");
}

// ---- bytecode bindings ----

class CryptoBindingsTest : public velum_test::WithFakeMachine<CryptoTest> {
 protected:
  // Names of this module's functions (other modules register theirs too).
  static size_t CryptoNames() {
    // A registered name counts once even if it contains several of the parts, which is what the
    // break is for.
    size_t n = 0;
    for (const auto &registered : FakeMachine::stubs)
      for (const char *part : {"Crypto", "Encoder", "Base64", "Md5", "Sha512", "SecureRandom"})
        if (registered.first.find(part) != std::string::npos) {
          ++n;
          break;
        }
    return n;
  }
  VmStub Find(const std::string &name) { return FakeMachine::Find(name); }
};

TEST_F(CryptoBindingsTest, RegistersEveryFunctionOnceWithWorkingStubs) {
  // 42 functions from the call-back table plus KiEntryCrypto. The second count, after the update,
  // shows that a system update adds no further names.
  EXPECT_EQ(CryptoNames(), 43u);  // the call-back table and the entry
  ASSERT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(CryptoNames(), 43u);

  FakeGuest &guest = FakeMachine::guest;
  VmResult r = FakeMachine::Call(Find("KvCryptoGetAlgKeySize"), {GuestNat(KI_CRYPTO_ALG_BLOWFISH)});
  EXPECT_EQ(r.flag, 0u);
  EXPECT_EQ(r.value.n32, 16u);
  r = FakeMachine::Call(Find("KvCryptoGetAlgName"), {GuestNat(KI_CRYPTO_ALG_BLOWFISH)});
  // The name comes back as a guest address and has to be translated before the test can read it;
  // the assertion keeps a failed translation from being read as a string.
  ASSERT_NE(guest.Host(r.value.address), nullptr);
  EXPECT_STREQ(guest.Host<const char>(r.value.address), "KVD:Blowfish");

  r = FakeMachine::Call(Find("KvCryptoGetKeyId"), {GuestAddress(guest.String("blowfish007"))});
  EXPECT_EQ(r.value.n32, 7u);

  // The entry writes its answer through a pointer, so the cell has to lie in guest memory, and the
  // stub must translate its address. The expected 152 is the module id from the query table.
  const KvGuestAddress answer = guest.Cell();
  ASSERT_NE(Find("KiEntryCrypto"), nullptr);
  FakeMachine::Call(Find("KiEntryCrypto"), {GuestNat(KI_QUERY_ID), GuestAddress(answer)});
  EXPECT_EQ(guest.CellAt(answer).value.n32, 152u);
}

}  // namespace
}  // namespace velum_test
