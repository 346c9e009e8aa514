// Generic strings: UTF-8 and wide conversions checked against glibc's
// iconv, the character-wise operations of UTF-8 text, the wide primitives
// and the plain-text helpers. The current encoding is process-wide, so each
// test starts from an engine that has just been initialised (ASCII).
#include <gtest/gtest.h>
#include <iconv.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "support/engine_fixture.h"
#include "ki/gstring.h"

namespace {

// Bytes of `in` converted by iconv, or false when iconv refuses them.
bool iconv_convert(const char *to, const char *from, const std::string &in, std::string *out) {
  // A pair of encoding names that iconv does not know ends as false here too, so a caller cannot
  // tell it from refused text.
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  // Eight output bytes for each input byte leave room for the widest growth used here, one ASCII
  // byte into a 4-byte wide character; the extra 16 keep the buffer non-empty for empty input.
  std::string buf(in.size() * 8 + 16, '\0');
  char *src = const_cast<char *>(in.data());
  size_t src_left = in.size();
  char *dst = buf.data();
  size_t dst_left = buf.size();
  size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  // The whole input has to be used up: a sequence cut short at the end is refused like an invalid
  // one, and *out is then left as it was.
  if (r == size_t(-1) || src_left) return false;
  // iconv lowers dst_left by what it writes. "A" to WCHAR_T starts with 24 bytes, has 20 left and
  // keeps 4.
  buf.resize(buf.size() - dst_left);
  *out = buf;
  return true;
}

// Text that iconv refuses fails the running test and gives an empty string, so a caller's
// comparison goes on without reading stray bytes.
std::wstring iconv_wide(const std::string &utf8) {
  std::string bytes;
  EXPECT_TRUE(iconv_convert("WCHAR_T", "UTF-8", utf8, &bytes)) << utf8;
  return std::wstring(reinterpret_cast<const wchar_t *>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

// iconv counts in bytes, so the wide units go in as raw memory of size() * sizeof(wchar_t) bytes.
std::string iconv_utf8(const std::wstring &w) {
  std::string bytes;
  EXPECT_TRUE(iconv_convert("UTF-8", "WCHAR_T",
                            std::string(reinterpret_cast<const char *>(w.data()), w.size() * sizeof(wchar_t)),
                            &bytes));
  return bytes;
}

// Each table is asked for by its encoding, so a test can work on UTF-8 or wide text while ASCII
// stays the current encoding.
const KtGStringFuncs *utf8() { return KvGStringGetFuncs(KI_GSTRING_UTF8); }
const KtGStringFuncs *wide() { return KvGStringGetFuncs(KI_GSTRING_WIDE); }
const KtGStringFuncs *ascii() { return KvGStringGetFuncs(KI_GSTRING_ASCII); }

// Generic strings travel as char pointers whatever their encoding; these two casts change the
// pointer's type and convert no characters.
const KtWChar *as_wide(KtConstGString s) { return reinterpret_cast<const KtWChar *>(s); }
KtConstGString from_wide(const KtWChar *w) { return reinterpret_cast<KtConstGString>(w); }

// One- to four-byte characters: a, e acute, euro sign, grinning face.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

// Some tests leave another encoding selected, so SetUp checks that the base fixture brought ASCII
// back. A fatal failure in SetUp keeps the test body from running on the wrong encoding.
class GString : public velum_test::EngineTest {
 protected:
  void SetUp() override {
    velum_test::EngineTest::SetUp();
    ASSERT_EQ(KvGStringGetType(nullptr), KI_GSTRING_ASCII) << "the engine initialises generic strings";
  }
};

struct DecodeCase {
  const char *bytes;
  // A negative code selects the refusal checks, and length is then not read.
  KtInt32 code;  // -1: invalid
  int length;
};

// Each sequence is decoded and stepped over, and both answers must agree. C3 A9 gives (0x03 << 6)
// | 0x29 = 0xE9 and a step of 2; E0 80 AF would spell 0x2F in three bytes and is refused as
// overlong.
TEST_F(GString, Utf8DecodingMatchesIconv) {
  const DecodeCase cases[] = {
      {"A", 0x41, 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"\xF8\x88\x80\x80\x80", 0x200000, 5},  // beyond Unicode: RFC 2279 forms
      {"\xFD\xBF\xBF\xBF\xBF\xBF", 0x7FFFFFFF, 6},
      {"\xC0\x80", -1, 0},  // overlong zero
      {"\xE0\x80\xAF", -1, 0},
      {"\xF0\x80\x80\x80", -1, 0},
      {"\x80", -1, 0},      // lone continuation byte
      {"\xC3" "A", -1, 0},  // missing continuation
      {"\xE2\x82", -1, 0},  // cut short by the terminator
      {"\xFE\x80", -1, 0},
  };
  for (const DecodeCase &c : cases) {
    // PrintToString escapes the bytes, so a failure shows readable text even for invalid
    // sequences.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    EXPECT_EQ(utf8()->get_char(c.bytes), c.code);
    KtGString next = utf8()->offset(c.bytes, 1);
    if (c.code < 0) {
      EXPECT_EQ(next, nullptr);
      std::string unused;
      // iconv must refuse the same bytes, so the table's -1 entries do not rest on the table
      // alone.
      EXPECT_FALSE(iconv_convert("WCHAR_T", "UTF-8", c.bytes, &unused));
      continue;
    }
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next - c.bytes, c.length);
    // The two codes above 0x10FFFF are held to the table and not to iconv.
    if (c.code <= 0x10FFFF) {
      std::wstring ref = iconv_wide(c.bytes);
      ASSERT_EQ(ref.size(), 1u);
      EXPECT_EQ(KtInt32(ref[0]), c.code);
    }
  }
}

TEST_F(GString, Utf8EncodingMatchesIconv) {
  // The codes sit on both sides of each change of length (0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000) and next to the surrogate range, at 0xD7FF and 0xE000.
  const KtInt32 codes[] = {0x1, 0x7F, 0x80, 0x7FF, 0x800, 0xD7FF, 0xE000, 0xFFFD,
                           0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (KtInt32 code : codes) {
    // The zeroed buffer guarantees a terminator behind the longest sequence, since the results are
    // read as C strings.
    char buf[8] = {};
    ASSERT_EQ(utf8()->set_char(buf, code), 0u);
    EXPECT_EQ(buf, iconv_utf8(std::wstring(1, wchar_t(code)))) << std::hex << code;
    EXPECT_EQ(utf8()->get_char(buf), code);
  }
  char buf[8] = {};
  // Six bytes carry 1 + 5 * 6 = 31 bits, so 0x7FFFFFFF is the largest code. The next value is
  // negative as a KtInt32 and is refused.
  EXPECT_EQ(utf8()->set_char(buf, 0x7FFFFFFF), 0u);
  EXPECT_EQ(std::strlen(buf), 6u);
  EXPECT_EQ(utf8()->set_char(buf, KtInt32(0x80000000u)), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(utf8()->set_char(nullptr, 'a'), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(GString, Utf8AndWideConvertLikeIconv) {
  std::vector<std::string> texts = {kMixed, "", "plain ascii"};
  std::string many;  // a conversion into UTF-8 of 4-byte characters only
  for (int i = 0; i < 300; ++i) many += "\xF0\x9F\x98\x80";
  texts.push_back(many);
  for (const std::string &text : texts) {
    SCOPED_TRACE(text.substr(0, 20));
    KtGString w = KvGStringConvert(text.c_str(), KI_GSTRING_UTF8, KI_GSTRING_WIDE);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::wstring(as_wide(w)), iconv_wide(text));
    // w is a temporary of the library's ring. Each text takes two conversions, so w still holds
    // its text when it is converted back.
    KtGString back = KvGStringConvert(w, KI_GSTRING_WIDE, KI_GSTRING_UTF8);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), text);
  }
}

TEST_F(GString, InvalidInputConvertsToNull) {
  // The broken sequence stands at the end, at the start or alone, so a valid beginning does not
  // rescue the text.
  for (const char *bad : {"ab\xC0\x80", "\x80x", "x\xE2\x82", "\xFF"}) {
    std::string unused;
    EXPECT_FALSE(iconv_convert("WCHAR_T", "UTF-8", bad, &unused));
    EXPECT_EQ(KvGStringConvert(bad, KI_GSTRING_UTF8, KI_GSTRING_WIDE), nullptr);
    EXPECT_EQ(KvGStringConvert(bad, KI_GSTRING_UTF8, KI_GSTRING_ASCII), nullptr);
    // -1 is also the answer for a character that is not there, so broken text reads as having no
    // match.
    EXPECT_EQ(utf8()->contains_char(bad, 'z', nullptr), -1);
  }
  // 0x80000000 needs a 32nd bit, one more than the longest UTF-8 form can carry.
  const KtWChar too_big[] = {0x41, KtWChar(0x80000000u), 0};
  EXPECT_EQ(KvGStringConvert(from_wide(too_big), KI_GSTRING_WIDE, KI_GSTRING_UTF8), nullptr);
  EXPECT_EQ(KvGStringConvert(nullptr, KI_GSTRING_UTF8, KI_GSTRING_WIDE), nullptr);
  EXPECT_EQ(KvGStringConvert("x", 5, KI_GSTRING_WIDE), nullptr);
}

TEST_F(GString, ConversionsToAsciiKeepLowBytes) {
  KtGString a = KvGStringConvert(kMixed.c_str(), KI_GSTRING_UTF8, KI_GSTRING_ASCII);
  ASSERT_NE(a, nullptr);
  // Each character keeps the low byte of its code: 0xE9 gives E9, 0x20AC gives AC. The zero in the
  // middle would end a C string early, so six bytes are compared by explicit length.
  EXPECT_EQ(std::string(a, 6), std::string("a\xE9\xAC\0z\0", 6));  // 0x1F600 keeps 0x00
  // ASCII text widens each byte as a signed byte.
  KtGString w = KvGStringConvert("A\xE9", KI_GSTRING_ASCII, KI_GSTRING_WIDE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(as_wide(w)[0], 0x41);
  // 0xE9 read as a signed byte is 233 - 256 = -23, which is -0x17.
  EXPECT_EQ(as_wide(w)[1], KtWChar(-0x17));
  EXPECT_EQ(as_wide(w)[2], 0);
}

// Equal encodings need no conversion, whatever the current encoding.
TEST_F(GString, EqualEncodingsAnswerTheStringItself) {
  const KtWChar text[] = {0x48, 0x49, 0x1F600, 0};  // wide text while ASCII is current
  // The pointers are compared, not the text: nothing is copied, so the result lives as long as the
  // argument.
  EXPECT_EQ(KvGStringConvert(from_wide(text), KI_GSTRING_WIDE, KI_GSTRING_WIDE), from_wide(text));
  const char *s = "abc";
  // KI_GSTRING_CURRENT is resolved to ASCII before the encodings are compared, so this pair counts
  // as equal.
  EXPECT_EQ(KvGStringConvert(s, KI_GSTRING_CURRENT, KI_GSTRING_ASCII), s);
  EXPECT_EQ(KvGStringConvert(s, KI_GSTRING_CURRENT, KI_GSTRING_CURRENT), s);
  EXPECT_EQ(wide()->convert(from_wide(text), KI_GSTRING_WIDE), from_wide(text));
}

TEST_F(GString, MultibyteFollowsTheLocale) {
  const char *old = std::setlocale(LC_CTYPE, nullptr);
  // The name is copied because a later setlocale call may overwrite the string that the first one
  // returned.
  std::string saved = old ? old : "C";
  // A failed setlocale leaves the locale alone, so skipping here needs no restoring.
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  const KtGStringFuncs *mb = KvGStringGetFuncs(KI_GSTRING_MULTIBYTE);
  // A unit size of 0 marks an encoding without fixed-width units; the largest character size then
  // comes from the locale.
  EXPECT_EQ(mb->unit_size, 0u);
  EXPECT_EQ(mb->char_size(), KtInt32(MB_CUR_MAX));
  KtInt32 bytes = 0;
  // Five characters of 1, 2, 3, 4 and 1 bytes: the return value counts characters, the output
  // parameter gives the 11 bytes.
  EXPECT_EQ(mb->size(kMixed.c_str(), &bytes), 5);
  EXPECT_EQ(bytes, KtInt32(kMixed.size()));
  EXPECT_EQ(mb->size("a\xC0\x80", nullptr), -1);
  EXPECT_EQ(mb->get_char("\xE2\x82\xAC"), 0x20AC);

  KtGString w = KvGStringConvert(kMixed.c_str(), KI_GSTRING_MULTIBYTE, KI_GSTRING_WIDE);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::wstring(as_wide(w)), iconv_wide(kMixed));
  KtGString m = KvGStringConvert(w, KI_GSTRING_WIDE, KI_GSTRING_MULTIBYTE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m), kMixed);

  // KvStringToGString gives text in the current encoding, so UTF-8 is selected first. The text
  // then comes back byte for byte, and a lone lead byte gives null.
  ASSERT_EQ(KvGStringSetType(KI_GSTRING_UTF8), 0u);
  KtGString u = KvStringToGString(kMixed.c_str());
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(std::string(u), kMixed);
  EXPECT_EQ(KvStringToGString("\xC3"), nullptr);

  // Stepping back tries ever longer characters before the position.
  const char *end = kMixed.c_str() + kMixed.size();
  // Two characters back from the end are the one-byte z and the four-byte face, 5 bytes in all.
  EXPECT_EQ(mb->offset(end, -2), end - 5);
  EXPECT_EQ(mb->offset(mb->offset(kMixed.c_str(), 5), -5), kMixed.c_str());
  // The locale is shared by the whole process, so the saved one goes back for the tests that
  // follow.
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(GString, Utf8Compare) {
  struct Case {
    const char *a, *b;
    KtInt32 n, expected;
  };
  // The size of the result is the position of the first differing character, counted from one, and
  // its sign tells which side is smaller: "abc" and "abd" differ at the third, giving -3. A
  // shorter text differs where it ends. An n of -1 sets no limit, and 0 compares nothing.
  const Case cases[] = {
      {"\xE2\x82\xAC" "b", "\xE2\x82\xAC" "b", -1, 0},
      {"abc", "abd", -1, -3},
      {"abd", "abc", -1, 3},
      {"abc", "abd", 2, 0},
      {"abc", "abd", 0, 0},
      {"ab", "abc", -1, -3},
      {"abc", "ab", -1, 3},
      {"a\xF0\x9F\x98\x80", "a\xE2\x82\xAC", -1, 2},  // by code point, not by byte
      {nullptr, nullptr, -1, 0},
      {nullptr, "a", -1, -1},
      {"a", nullptr, -1, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf8()->compare(c.a, c.b, c.n), c.expected)
        << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " n=" << c.n;
}

TEST_F(GString, Utf8CopyByCharacters) {
  char d[32] = "vwxyz";
  // The count is in characters on both sides: v and w, two bytes, make way for six bytes, and xyz
  // moves right.
  ASSERT_EQ(utf8()->ncopy(d, "\xC3\xA9\xF0\x9F\x98\x80tail", 2), 0u);
  EXPECT_STREQ(d, "\xC3\xA9\xF0\x9F\x98\x80xyz");  // the destination's last 3 stay
  ASSERT_EQ(utf8()->ncopy(d, "\xE2\x82\xAC", 2), 0u);  // a shorter source: zero filled
  EXPECT_STREQ(d, "\xE2\x82\xAC");
  // The string comparison stops at the terminator in byte 3, so the byte behind it is checked on
  // its own.
  EXPECT_EQ(d[4], 0);

  // A copy reaching past the destination's end is terminated.
  char e[16];
  // Filling with Q makes a missing terminator visible: the text would run on into the Qs.
  std::memset(e, 'Q', sizeof e);
  std::memcpy(e, "ab", 3);
  ASSERT_EQ(utf8()->ncopy(e, "\xE2\x82\xAC" "wxyz", 3), 0u);
  EXPECT_STREQ(e, "\xE2\x82\xAC" "wx");
  EXPECT_EQ(utf8()->ncopy(nullptr, "a", 1), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(utf8()->ncopy(e, "\xC0\x80", 1), KI_STATUS_BAD_ARGUMENT);
}

TEST_F(GString, Utf8StepsBackOverEveryLength) {
  const char *s = kMixed.c_str();
  const char *end = s + kMixed.size();
  std::vector<const char *> starts;
  // The forward walk records where each character starts, at bytes 0, 1, 3, 6 and 10; the backward
  // walk must meet the same places in reverse.
  for (const char *p = s; p != end; p = utf8()->offset(p, 1)) {
    ASSERT_NE(p, nullptr);
    starts.push_back(p);
  }
  ASSERT_EQ(starts.size(), 5u);
  EXPECT_EQ(utf8()->offset(end, 1), nullptr);  // not past the terminator
  const char *p = end;
  // Testing before decrementing lets the unsigned index reach 0 without wrapping.
  for (size_t i = starts.size(); i-- > 0;) {
    p = utf8()->offset(p, -1);
    EXPECT_EQ(p, starts[i]) << i;  // including over the 4-byte character
  }
  EXPECT_EQ(utf8()->offset(end, -5), s);
  const char six[] = "\xFD\xBF\xBF\xBF\xBF\xBF";
  EXPECT_EQ(utf8()->offset(six + 6, -1), six);
  // Continuation bytes without their lead byte.
  const char stray[] = "\xC3\xA9\xA9";
  // Going back over two continuation bytes reaches C3, which announces a single one, so no
  // character ends at this position.
  EXPECT_EQ(utf8()->offset(stray + 3, -1), nullptr);
  const char seven[] = "a\x80\x80\x80\x80\x80\x80";
  // The longest form has five continuation bytes; six in a row cannot belong to one character.
  EXPECT_EQ(utf8()->offset(seven + 7, -1), nullptr);
}

TEST_F(GString, Utf8ReplaceAndPreviousCharacter) {
  char s[32] = "abc";
  // The buffer must have room for the growth: one byte becomes three, and the tail moves by two
  // with its terminator.
  ASSERT_EQ(utf8()->replace_char(s, 0x20AC), 0u);  // longer: the rest moves right
  EXPECT_STREQ(s, "\xE2\x82\xAC" "bc");
  ASSERT_EQ(utf8()->replace_char(s, 'x'), 0u);  // shorter: the rest moves left
  EXPECT_STREQ(s, "xbc");
  ASSERT_EQ(utf8()->replace_char(s + 3, 0x1F600), 0u);  // at the end: appended
  EXPECT_STREQ(s, "xbc\xF0\x9F\x98\x80");
  // The character before s + 3 is c at s + 2. Its replacement is one byte longer, so the face
  // moves to s + 4, and the answer points at the new character's start.
  KtGString q = utf8()->set_prev_char(s + 3, 0xE9);
  EXPECT_EQ(q, s + 2);
  EXPECT_STREQ(s, "xb\xC3\xA9\xF0\x9F\x98\x80");
  KtGString where = nullptr;
  // The index counts characters and the pointer counts bytes: x, b and e acute are three
  // characters but four bytes.
  EXPECT_EQ(utf8()->contains_char(s, 0x1F600, &where), 3);
  EXPECT_EQ(where, s + 4);
  EXPECT_EQ(utf8()->contains_char(s, 'q', &where), -1);
  KtInt32 bytes = 0;
  EXPECT_EQ(utf8()->size(s, &bytes), 4);
  EXPECT_EQ(bytes, 8);
}

TEST_F(GString, AsciiBoundedCopyAlwaysTerminates) {
  char d[16];
  std::memset(d, 'X', sizeof d);
  // When the source fills the count, the terminator goes into d[5], one byte past it, so the
  // buffer needs count + 1 bytes. The shorter "hi" below leaves d[5] untouched.
  ASSERT_EQ(ascii()->ncopy(d, "hello world", 5), 0u);
  EXPECT_STREQ(d, "hello");
  std::memset(d, 'X', sizeof d);
  ASSERT_EQ(ascii()->ncopy(d, "hi", 5), 0u);
  EXPECT_STREQ(d, "hi");
  EXPECT_EQ(d[4], 0);  // zero filled to the count
  EXPECT_EQ(d[5], 'X');
  EXPECT_EQ(ascii()->ncopy(d, "hi", -1), KI_STATUS_BAD_ARGUMENT);

  KtWChar w[8];
  std::memset(w, 0x7F, sizeof w);
  const KtWChar src[] = {1, 2, 3, 4, 0};
  ASSERT_EQ(wide()->ncopy(reinterpret_cast<KtGString>(w), from_wide(src), 2), 0u);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 2);
  EXPECT_EQ(w[2], 0);
  std::memset(w, 0x7F, sizeof w);
  // Four units are copied and units 4 and 5 are zeroed, which makes up the count of 6.
  ASSERT_EQ(wide()->ncopy(reinterpret_cast<KtGString>(w), from_wide(src), 6), 0u);
  EXPECT_EQ(w[4], 0);
  EXPECT_EQ(w[5], 0);
  EXPECT_EQ(w[6], KtWChar(0x7F7F7F7F));  // nothing beyond the count
}

TEST_F(GString, WideSearchComparesAllBits) {
  // 0x10041 and 0x41 share their low 16 bits, so a search that looked at 16 bits would stop one
  // element early.
  const KtWChar s[] = {0x41, 0x10041, 0x42, 0};
  EXPECT_EQ(__ki_wcschr(s, 0x10041), s + 1);
  EXPECT_EQ(__ki_wcschr(s, 0x20042), nullptr);
  // The terminator counts as part of the string, as with the standard wcschr.
  EXPECT_EQ(__ki_wcschr(s, 0), s + 3);
  KtGString where = nullptr;
  EXPECT_EQ(wide()->contains_char(from_wide(s), 0x10041, &where), 1);
  EXPECT_EQ(where, from_wide(s + 1));
  EXPECT_EQ(wide()->contains_char(from_wide(s), 0x10042, nullptr), -1);
}

TEST_F(GString, WidePrimitives) {
  const KtWChar a[] = {1, 0x7FFFFFFF, 0};
  const KtWChar b[] = {1, KtWChar(-1), 0};
  // Subtracting -1 from 0x7FFFFFFF would overflow 32 bits, so the order has to come from comparing
  // the elements.
  EXPECT_GT(__ki_wcscmp(a, b), 0);  // signed elements; the sign survives
  EXPECT_LT(__ki_wcscmp(b, a), 0);
  EXPECT_EQ(__ki_wcsncmp(a, b, 1), 0);
  EXPECT_EQ(__ki_wcslen(a), 2u);
  KtWChar d[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  // Two elements, then zeros up to the count of 5; element 5 keeps its 9.
  __ki_wcsncpy(d, a, 5);
  EXPECT_EQ(d[1], KtWChar(0x7FFFFFFF));
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(d[4], 0);
  EXPECT_EQ(d[5], 9);
  __ki_wcscat(d, b);
  EXPECT_EQ(__ki_wcslen(d), 4u);
  EXPECT_EQ(std::wcscmp(d, L"\x1\x7FFFFFFF\x1\xFFFFFFFF"), 0);
}

TEST_F(GString, TemporaryRingHasTenSlots) {
  std::vector<KtGString> taken;
  // The pointers are kept, not the text. A converted string stays valid for nine further
  // conversions, and the tenth writes over it.
  for (int i = 0; i < 11; ++i) taken.push_back(KvGStringConvert("ring", KI_GSTRING_ASCII, KI_GSTRING_WIDE));
  for (int i = 1; i < 10; ++i) EXPECT_NE(taken[i], taken[0]) << i;
  EXPECT_EQ(taken[10], taken[0]);  // the eleventh reuses the first buffer
  EXPECT_EQ(std::wstring(as_wide(taken[10])), L"ring");
}

TEST_F(GString, SelectionAndDispatch) {
  // A refused encoding leaves the selection alone: the character size on the next line is still
  // that of ASCII.
  EXPECT_EQ(KvGStringSetType(4), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KvGStringCharSize(), 1);
  ASSERT_EQ(KvGStringSetType(KI_GSTRING_UTF8), 0u);
  const KtGStringFuncs *table = nullptr;
  EXPECT_EQ(KvGStringGetType(&table), KI_GSTRING_UTF8);
  EXPECT_EQ(table, KvGStringGetFuncs(KI_GSTRING_UTF8));
  EXPECT_EQ(table->encoding, KI_GSTRING_UTF8);
  EXPECT_EQ(KvGStringCharSize(), KI_UTF8_MAX_BYTES);

  KtInt32 bytes = 0;
  EXPECT_EQ(KvGStringSize(kMixed.c_str(), &bytes), 5);
  EXPECT_EQ(bytes, 11);
  KtGString copy = KvGStringNew(kMixed.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(KvGStringsAreEqual(copy, kMixed.c_str()), 1);
  EXPECT_EQ(KvGStringGetChar(KvGStringOffset(copy, 3)), 0x1F600);
  EXPECT_EQ(KvGStringDealloc(copy), 0u);
  EXPECT_EQ(KvGStringDealloc(nullptr), KI_STATUS_BAD_ARGUMENT);

  KtGString room = KvGStringAlloc(3);  // three characters of any length
  ASSERT_NE(room, nullptr);
  ASSERT_EQ(KvGStringCopy(room, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 0u);
  ASSERT_EQ(KvGStringConcat(room, "\xF0\x9F\x98\x80"), 0u);
  EXPECT_EQ(KvGStringSize(room, nullptr), 3);
  // Position 2 of three four-byte characters answers byte 12, behind the third character, not its
  // start at byte 8.
  EXPECT_EQ(KvGStringSetPos(room, 2) - room, 12);
  KvGStringDealloc(room);

  char buf[32];
  EXPECT_EQ(KvGStringSPrintF(buf, "%d-%s", 7, "x"), 0u);
  EXPECT_STREQ(buf, "7-x");
  // An empty string counts as null here, just as a null pointer does.
  EXPECT_EQ(KvGStringIsNull(""), 1);
  EXPECT_EQ(KvGStringIsNull(nullptr), 1);
  EXPECT_EQ(KvGStringIsNull("a"), 0);

  ASSERT_EQ(KvGStringSetType(KI_GSTRING_WIDE), 0u);
  EXPECT_EQ(KvGStringCharSize(), 4);
  // The ASCII text is converted to the current encoding, now wide: two characters of four bytes
  // each.
  KtGString w = KvGStringASCIIConvert("hi");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KvGStringSize(w, &bytes), 2);
  EXPECT_EQ(bytes, 8);
  EXPECT_EQ(KvGStringSPrintF(reinterpret_cast<KtGString>(buf), "%d", 1), 0u);  // no wide printf
}

TEST_F(GString, AsciiTable) {
  EXPECT_EQ(ascii()->get_char("\xE9"), -23);  // sign-extended
  EXPECT_EQ(ascii()->contains_char("hello", 'l', nullptr), 2);
  EXPECT_EQ(ascii()->contains_char(nullptr, 'l', nullptr), -1);
  EXPECT_EQ(ascii()->size(nullptr, nullptr), -1);
  EXPECT_EQ(ascii()->compare("abc", "abd", 2), 0);
  EXPECT_LT(ascii()->compare("abc", "abd", -1), 0);
  EXPECT_EQ(ascii()->are_equal(nullptr, nullptr), 1);
  EXPECT_EQ(ascii()->are_equal("a", nullptr), 0);
  const char *text = "abc";
  EXPECT_EQ(ascii()->ascii_convert(text), text);
  EXPECT_EQ(ascii()->convert(text, 9), nullptr);
  char s[4] = "abc";
  EXPECT_EQ(ascii()->set_prev_char(s + 2, 'X'), s + 1);
  EXPECT_STREQ(s, "aXc");
  KtGString copy = KvStringNew("text");
  EXPECT_STREQ(copy, "text");
  // A string from KvStringNew goes back through KiDeallocate, while the copy from KvGStringNew
  // went back through KvGStringDealloc.
  KiDeallocate(copy);
}

TEST(PlainText, Capitalise) {
  struct Case {
    const char *in, *out;
  };
  // A letter is raised at the start and after a space, a dot or an underscore, but not after a
  // hyphen or a digit: "red-wall 3d" becomes "Red-wall 3d". Capitals already there stay.
  const Case cases[] = {
      {"big red-wall 3d model", "Big Red-wall 3d Model"},
      {"", ""},
      {"-abc def", "-abc Def"},
      {"a.b_c  d", "A.B_C  D"},
      {"ALREADY up", "ALREADY Up"},
  };
  for (const Case &c : cases) {
    char out[64];
    ASSERT_EQ(KvStringCapitalise(const_cast<char *>(c.in), out), 0u);
    EXPECT_STREQ(out, c.out);
    char in_place[64];
    std::strcpy(in_place, c.in);
    // A null output means in place, so the text is first copied out of its literal into a writable
    // array.
    ASSERT_EQ(KvStringCapitalise(in_place, nullptr), 0u);
    EXPECT_STREQ(in_place, c.out);
  }
  EXPECT_EQ(KvStringCapitalise(nullptr, nullptr), KI_STATUS_BAD_ARGUMENT);
}

TEST(PlainText, EqualIgnoringCase) {
  EXPECT_EQ(KvStringsAreEqualIgnoreCase(nullptr, nullptr), 1);
  EXPECT_EQ(KvStringsAreEqualIgnoreCase("a", nullptr), 0);
  EXPECT_EQ(KvStringsAreEqualIgnoreCase(nullptr, "a"), 0);
  EXPECT_EQ(KvStringsAreEqualIgnoreCase("Hello", "hELLO"), 1);
  // The unequal lengths are tried both ways round, so a prefix does not pass as equal from either
  // side.
  EXPECT_EQ(KvStringsAreEqualIgnoreCase("Hello", "Hell"), 0);
  EXPECT_EQ(KvStringsAreEqualIgnoreCase("Hell", "Hello"), 0);
  EXPECT_EQ(KvStringsAreEqualIgnoreCase("", ""), 1);
}

}  // namespace
