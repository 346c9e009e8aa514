// The session manager's string service against tools nobody here wrote:
// the argument-numbering printf against glibc's "%n$" printf on the same
// arguments, UTF-8 and wide conversions against iconv, and the constants'
// hash against the buckets GNU ld puts symbols in (a .hash section read back
// with readelf). Also its refusals, bounds, interning and the rings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ki/gstring.h"
#include "ki/sesman_strings.h"
#include "ki/sesman_threads.h"
#include "ki/status.h"
#include "sesman_fixture.h"
#include "support/locale_support.h"

namespace {

// Adds nothing to SesmanTest. It gives the cases below a suite name of their own.
class StringTest : public velum_test::SesmanTest {};

// Every case prints the same four arguments: 7, "xyz", 2.5, 255u.
std::string Ours(const char *format, KtStatus expected = 0) {
  // The buffer starts uninitialised, so it is read only after the call has reported success. A
  // failure gives an empty string instead.
  char out[256];
  // All four arguments are passed whatever the format says, so a format must give position 1 an
  // int conversion, 2 a string, 3 a double and 4 an unsigned one.
  KtStatus s = kv_sn_string_ext_sprintf(out, sizeof out, format, 7, "xyz", 2.5, 255u);
  EXPECT_EQ(s, expected) << format;
  return s ? std::string() : std::string(out);
}

// The reference side. A positional format may not skip a position, because printf could not tell
// the type of the argument it steps over, so each numbered format in the table names 1 to 4.
std::string Glibc(const char *format) {
  char out[256];
  std::snprintf(out, sizeof out, format, 7, "xyz", 2.5, 255u);
  return out;
}

// The number stands after the conversion in one notation and before the flags in the other, so
// "%-6s:2" pairs with "%2$-6s". Only one ":digits" group belongs to a conversion: in "%s:2:" the
// second colon is printed.
TEST_F(StringTest, NumberedConversionsPrintAsGlibcPositionalPrintf) {
  struct Case {
    const char *ours;
    const char *glibc;
  } cases[] = {
      {"%d %s %f %x", "%d %s %f %x"},   // nothing numbered: the plain printf
      {"%d:1 %s:2 %f:3 %x:4", "%1$d %2$s %3$f %4$x"},
      {"%x:4 %f:3 %s:2 %d:1", "%4$x %3$f %2$s %1$d"},
      {"%s:2 %d %x:4 %f", "%2$s %1$d %4$x %3$f"},   // unnumbered ones fill the free positions
      {"[%-6s:2|%+5.1f:3|%#o:4|%03d:1]", "[%2$-6s|%3$+5.1f|%4$#o|%1$03d]"},
      {"%d:1 %s:2 %d:1 %f:3 %X:4", "%1$d %2$s %1$d %3$f %4$X"},   // a number used twice
      {"100%% of %s:2: %d:1, %f:3 %u:4", "100%% of %2$s: %1$d, %3$f %4$u"},
      {"%d:1 %s:2%f:3 a:b %x:4", "%1$d %2$s%3$f a:b %4$x"},   // ":" without digits is text
  };
  // In "%s:2 %d %x:4 %f" the numbers claim positions 2 and 4, so %d gets 1 and %f gets 3. Both
  // sides print "xyz 7 ff 2.500000".
  for (const Case &c : cases) EXPECT_EQ(Ours(c.ours), Glibc(c.glibc)) << c.ours;
}

// "%d:0" uses up the int 7 without printing it, so the following %s moves on to "x". The space
// between them is plain text and stays, which gives " x".
TEST_F(StringTest, ZeroNumberTakesAnArgumentAndPrintsNothing) {
  char out[32];
  ASSERT_EQ(kv_sn_string_ext_sprintf(out, sizeof out, "%d:0 %s", 7, "x"), 0u);
  EXPECT_STREQ(out, " x");
  // The string comes first in the text but is the second argument. The unnumbered %d then takes
  // position 1, the one left free.
  ASSERT_EQ(kv_sn_string_ext_sprintf(out, sizeof out, "%s:2 %d", 7, "x"), 0u);
  EXPECT_STREQ(out, "x 7");
}

TEST_F(StringTest, MalformedConversionsAreRefusedBeforeAnyArgumentIsRead) {
  std::string many;
  // 33 unnumbered conversions and then one numbered, 34 in all.
  for (int i = 0; i < 33; ++i) many += "%d";
  many += "%d:1";
  struct Case {
    std::string format;
    KtStatus status;
  } cases[] = {
      {"%n", KI_STATUS_FAIL},   // would write through an argument
      {"%s:2 %n", KI_STATUS_FAIL},
      {"%hhn", KI_STATUS_FAIL},
      {"%*d", KI_STATUS_FAIL},   // a width from the arguments
      {"%q", KI_STATUS_FAIL},
      {"%lllld", KI_STATUS_FAIL},
      {"50%", KI_STATUS_FAIL},
      {"%d:40", KI_STATUS_BAD_ARGUMENT},
      {"%d:33", KI_STATUS_BAD_ARGUMENT},
      {"%d:3", KI_STATUS_BAD_ARGUMENT},   // positions 1 and 2 have no conversion
      {many, KI_STATUS_BAD_ARGUMENT},
  };
  for (const Case &c : cases) {
    char out[16] = "unchanged";
    // One null pointer is the only argument, so a format that got as far as fetching its values
    // would read arguments that were not passed. KI_STATUS_FAIL answers a conversion that is
    // itself unacceptable, KI_STATUS_BAD_ARGUMENT a set of positions that cannot be used.
    EXPECT_EQ(kv_sn_string_ext_sprintf(out, sizeof out, c.format.c_str(), nullptr), c.status) << c.format;
  }
}

// The buffer has 12 bytes but the calls are told 8 or fewer. The last four '#' must survive, which
// shows that nothing is written past the stated size. That size includes the terminator, so 8
// leaves room for 7 characters.
TEST_F(StringTest, OutputIsCutAtTheGivenSize) {
  char out[12];
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(kv_sn_string_ext_sprintf(out, 8, "%s:2-%d:1", 7, "a long text"), 0u);
  EXPECT_STREQ(out, "a long ");
  EXPECT_EQ(std::string(out + 8, 4), "####");
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(kv_sn_string_sprintf(out, 8, "%s", "abcdefghijk"), 0u);
  EXPECT_STREQ(out, "abcdefg");
  EXPECT_EQ(std::string(out + 8, 4), "####");
  ASSERT_EQ(kv_sn_string_set_type(KI_GSTRING_UTF8), 0u);
  // Size 5 leaves 4 bytes for text. "ab" takes 2 and the euro sign needs 3, so the cut falls
  // before the whole character and no partial UTF-8 sequence is left.
  ASSERT_EQ(kv_sn_string_ext_sprintf(out, 5, "%s:1", "ab\xE2\x82\xAC"), 0u);   // the euro sign does not fit
  EXPECT_STREQ(out, "ab");
}

using velum_test::Iconv;  // glibc's, from one encoding into another

TEST_F(StringTest, WideAndUtf8ConversionsAgreeWithIconv) {
  // The texts cover UTF-8 sequences of one to four bytes. The literal before "e" is split because
  // e is a hex digit and would otherwise be read as part of the \x9F escape.
  const char *texts[] = {"plain", "Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE2\x82\xAC 5",
                         "\xF0\x9F\x98\x80!"};
  for (const char *utf8 : texts) {
    std::string wide = Iconv("WCHAR_T", "UTF-8", utf8);
    KtWChar out[64] = {};
    // Generic strings travel as KtGString whatever their encoding, hence the cast. The size is
    // given in bytes, not in wide characters.
    ASSERT_EQ(kv_sn_string_convert(reinterpret_cast<KtGString>(out), sizeof out, KI_GSTRING_WIDE, utf8,
                                   KI_GSTRING_UTF8),
              0u)
        << utf8;
    // __ki_wcslen counts characters, so the length is multiplied up to bytes. The terminator is
    // left out on both sides.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out), __ki_wcslen(out) * sizeof(KtWChar)), wide)
        << utf8;
    char back[64];
    ASSERT_EQ(kv_sn_string_convert(back, sizeof back, KI_GSTRING_UTF8, reinterpret_cast<KtGString>(out),
                                   KI_GSTRING_WIDE),
              0u);
    EXPECT_EQ(std::string(back), Iconv("UTF-8", "WCHAR_T", wide)) << utf8;
  }
  char out[8];
  // A null destination is refused even with a nonzero size, and so is a null source.
  EXPECT_EQ(kv_sn_string_convert(nullptr, 8, KI_GSTRING_WIDE, "x", KI_GSTRING_UTF8), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(kv_sn_string_convert(out, sizeof out, KI_GSTRING_WIDE, nullptr, KI_GSTRING_UTF8),
            KI_STATUS_BAD_ARGUMENT);
}

// Runs a shell command and collects its standard output. The exit status is not looked at, and a
// command that cannot be started gives an empty string, so callers have to check what they parse.
std::string Output(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    pclose(p);
  }
  return text;
}

// The .hash section of a shared object GNU ld links with System V hashing
// puts each dynamic symbol in bucket hash(name) % nbucket.
TEST_F(StringTest, ConstantHashPlacesSymbolsInTheBucketsGnuLdChose) {
  // The process id keeps test runs that go on at the same time out of each other's directory.
  std::string dir = ::testing::TempDir() + "sesman_elf_hash_" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
  // A destructor does the removal because a failed ASSERT and GTEST_SKIP both return from the
  // middle of the test.
  struct Remove {
    std::string dir;
    ~Remove() { std::filesystem::remove_all(dir); }
  } remove{dir};
  // The System V hash shifts by four bits per character, so names longer than about seven
  // characters reach the top bits, which are folded back in. The list has names on both sides of
  // that length.
  std::vector<std::string> names = {"a", "Material", "kv_sn_string_get_constant", "$Root",
                                    "ThisNameIsLongerThanSevenCharacters", "zzzzzzzzzzzzzzzzzzzz", "Light_12",
                                    "UserDataImage", "x0123456789abcdefghij"};
  {
    // The inner block closes the stream, so the source is fully written before the compiler reads
    // it.
    std::ofstream source(dir + "/h.c");
    for (size_t i = 0; i < names.size(); ++i)
      source << "int " << (names[i] == "$Root" ? "dollar_Root" : names[i]) << " = " << i << ";\n";
  }
  // The source declares this symbol as dollar_Root, so the list must follow. Index 3 is the place
  // of "$Root" and has to move with it.
  names[3] = "dollar_Root";
  std::string so = dir + "/h.so";
  if (std::system(("cc -shared -fPIC -Wl,--hash-style=sysv -o " + so + " " + dir + "/h.c").c_str()) != 0)
    GTEST_SKIP() << "no C compiler to link the shared object";

  // Words of .hash: nbucket, nchain, buckets, chains (little-endian).
  std::vector<KtNat32> words;
  std::istringstream dump(Output("readelf -x .hash " + so));
  for (std::string line; std::getline(dump, line);) {
    std::istringstream fields(line);
    std::string address, word;
    if (!(fields >> address) || address.rfind("0x", 0) != 0) continue;
    // A dump line is an address, up to four groups of eight hex digits, and then the same bytes as
    // text. The first field that is not such a group ends the words of that line.
    for (int i = 0; i < 4 && fields >> word && word.size() == 8 &&
                                word.find_first_not_of("0123456789abcdef") == std::string::npos; ++i) {
      KtNat32 v = 0;
      // The dump shows bytes in memory order, so the pairs are taken from last to first:
      // "03000000" becomes 3.
      for (int b = 3; b >= 0; --b) v = (v << 8) | std::stoul(word.substr(b * 2, 2), nullptr, 16);
      words.push_back(v);
    }
  }
  ASSERT_GE(words.size(), 2u);
  KtNat32 nbucket = words[0], nchain = words[1];
  // With exactly this many words, the bucket and chain lookups below stay inside the vector for
  // indices under nchain.
  ASSERT_EQ(words.size(), 2u + nbucket + nchain);
  std::map<KtNat32, KtNat32> bucket_of;   // symbol index -> bucket
  // A bucket holds the index of its first symbol, and the chain entry at that index gives the next
  // one. Index 0 ends the chain.
  for (KtNat32 b = 0; b < nbucket; ++b)
    for (KtNat32 i = words[2 + b]; i != 0; i = words[2 + nbucket + i]) bucket_of[i] = b;

  std::map<std::string, KtNat32> index_of;
  std::istringstream syms(Output("readelf --dyn-syms -W " + so));
  for (std::string line; std::getline(syms, line);) {
    std::istringstream fields(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    // The header line is dropped because its "Num:" does not start with a digit. In a line such as
    // "5: ..." std::stoul stops at the colon and gives 5.
    if (fields >> num >> value >> size >> type >> bind >> vis >> ndx >> name && num.back() == ':' &&
        std::isdigit(static_cast<unsigned char>(num[0])))
      index_of[name] = static_cast<KtNat32>(std::stoul(num));
  }
  for (const std::string &name : names) {
    ASSERT_TRUE(index_of.count(name)) << name;
    EXPECT_EQ(kv_sn_string_hash(name.c_str()) % nbucket, bucket_of.at(index_of[name])) << name;
  }
}

TEST_F(StringTest, ConstantsAreInternedUntilTheEncodingChanges) {
  KtConstGString a = kv_sn_string_get_constant("Material");
  ASSERT_NE(a, nullptr);
  // Pointers are compared, not text: asking again for the same constant must give the very same
  // string.
  EXPECT_EQ(kv_sn_string_get_constant("Material"), a);
  EXPECT_NE(kv_sn_string_get_constant("Materials"), a);
  EXPECT_EQ(kv_sn_string_get_constant(nullptr), nullptr);
  KtConstGString marker = kv_sn_string_get_special(KI_SESMAN_SPECIAL_NAME_ID_MARKER);
  ASSERT_NE(marker, nullptr);
  EXPECT_STREQ(marker, "\x01");
  // KI_SESMAN_SPECIAL_COUNT is itself no valid id, and asking for it gives null.
  EXPECT_EQ(kv_sn_string_get_special(KI_SESMAN_SPECIAL_COUNT), nullptr);

  ASSERT_EQ(kv_sn_string_set_type(KI_GSTRING_WIDE), 0u);
  // The same narrow name now yields wide text, again one pointer for repeated requests.
  KtConstGString wide = kv_sn_string_get_constant("Material");
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t *>(wide)), L"Material");
  EXPECT_EQ(kv_sn_string_get_constant("Material"), wide);
  KtConstGString null_text = kv_sn_string_get_special(KI_SESMAN_SPECIAL_NULL);
  ASSERT_NE(null_text, nullptr);
  EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t *>(null_text)), L"<Null>");
  ASSERT_EQ(kv_sn_string_set_type(KI_GSTRING_ASCII), 0u);
}

TEST_F(StringTest, TemporaryBuffersComeFromARingOfTenPerThread) {
  void *first = kv_sn_string_get_temp(16);
  ASSERT_NE(first, nullptr);
  std::strcpy(static_cast<char *>(first), "mine");
  // With the first request these make ten, so the ring is used up but has not yet come round to
  // the first buffer.
  for (int i = 0; i < 9; ++i) EXPECT_NE(kv_sn_string_get_temp(16), first);

  // Another thread's requests take buffers of its own ring.
  std::atomic<bool> shared{false};
  struct Body {
    void *first;
    std::atomic<bool> *shared;
    static void *Run(void *self) {
      auto *b = static_cast<Body *>(self);
      // 25 requests go twice round a ring of ten. Each buffer is overwritten, so a shared one
      // would show up by its address and also by the loss of "mine".
      for (int i = 0; i < 25; ++i) {
        void *t = kv_sn_string_get_temp(16);
        if (t == b->first) *b->shared = true;
        if (t) std::memset(t, 'x', 16);
      }
      kv_sn_thread_exit(0);
      return nullptr;
    }
  } body{first, &shared};
  KtSesmanThread *t = kv_sn_thread_create(&Body::Run, &body);
  ASSERT_NE(t, nullptr);
  KtStatus joined = 1;
  ASSERT_EQ(kv_sn_thread_join(t, &joined), 0u);
  EXPECT_FALSE(shared.load());
  EXPECT_STREQ(static_cast<char *>(first), "mine");
  EXPECT_EQ(kv_sn_string_get_temp(8), first);   // the eleventh request of this thread
}

TEST_F(StringTest, PrefixesAndNumbers) {
  struct Case {
    const char *text, *prefix;
    KtInt32 has;
  } cases[] = {{"texture.tif", "tex", 1}, {"tex", "texture", 0}, {"abc", "", 1}, {"abc", "abd", 0}};
  // An empty prefix matches, and a prefix longer than the text does not.
  for (const Case &c : cases) EXPECT_EQ(kv_sn_string_has_prefix(c.text, c.prefix), c.has) << c.text;
  EXPECT_EQ(kv_sn_string_has_prefix(nullptr, "a"), 0);
  KtConstGString end = nullptr;
  KtNat32 value = 0;
  // The leading zero does not mean octal: "0123)" gives 123, not 83, and end is left on the first
  // character that is not a digit.
  kv_sn_string_get_nat32("0123)", &end, &value);
  EXPECT_EQ(value, 123u);
  EXPECT_STREQ(end, ")");
}

}  // namespace
