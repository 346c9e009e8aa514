/*
** Enciphering texts in whole 16-byte blocks (the text, its zero, zero
** padding) and the own hexadecimal form: a byte's lower-case hex digits
** without leading zeros, "g" before a single digit, every "0" as "h",
** upper-cased (0 -> GH, 16 -> 1H, 255 -> FF).
*/
#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encrypt/options_cipher.h"

namespace pelorin {

namespace {

// Every character's hexadecimal value after the form's folding ("h" is 0,
// case ignored), kG for "g", -1 for any other character.
constexpr signed char kG = 16;
struct HexValues {
  signed char v[256];
  constexpr HexValues() : v{} {
    for (int c = 0; c < 256; ++c) v[c] = -1;
    for (int c = '0'; c <= '9'; ++c) v[c] = static_cast<signed char>(c - '0');
    for (int c = 0; c < 6; ++c) v['a' + c] = v['A' + c] = static_cast<signed char>(10 + c);
    v['h'] = v['H'] = 0;
    v['g'] = v['G'] = kG;
  }
};
constexpr HexValues kHexValues;

template <class Char>
int HexValue(Char c) {
  const unsigned u = sizeof(Char) == 1 ? static_cast<unsigned char>(c) : static_cast<unsigned>(c);
  return u < 256 ? kHexValues.v[u] : -1;
}

// A pair of characters as one byte: "g" and a digit is that digit, two
// digits a byte, anything else 0.
int PairValue(int high, int low) {
  if (low < 0 || low == kG) return 0;
  if (high == kG) return low;
  return high < 0 ? 0 : high << 4 | low;
}

template <class Char>
void DecodeHex(const Char *text, size_t count, unsigned char *out) {
  for (size_t i = 0; i < count; ++i)
    out[i] = static_cast<unsigned char>(PairValue(HexValue(text[2 * i]), HexValue(text[2 * i + 1])));
}

// Every pair of bytes' value, indexed by the first byte and then the
// second: a line's pairs decode with one look-up each and no branch.
struct PairValues {
  unsigned char v[256 * 256];
  PairValues() {
    for (int high = 0; high < 256; ++high)
      for (int low = 0; low < 256; ++low)
        v[high << 8 | low] = static_cast<unsigned char>(PairValue(kHexValues.v[high], kHexValues.v[low]));
  }
};

#if defined(__SSE2__)
// Each lane's bytes within [low, high], as all-ones lanes.
__m128i InRange(__m128i c, char low, char high) {
  const __m128i t = _mm_sub_epi8(c, _mm_set1_epi8(low));
  return _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(static_cast<char>(high - low))), t);
}

// Sixteen characters' values as kHexValues gives them: the value (0 where
// there is none), the lanes holding "g" and the lanes holding no digit.
void LaneValues(__m128i c, __m128i &value, __m128i &g, __m128i &none) {
  const __m128i folded = _mm_or_si128(c, _mm_set1_epi8(0x20));  // A-H to a-h; nothing else lands there
  const __m128i digit = InRange(c, '0', '9'), letter = InRange(folded, 'a', 'f');
  const __m128i h = _mm_cmpeq_epi8(folded, _mm_set1_epi8('h'));
  g = _mm_cmpeq_epi8(folded, _mm_set1_epi8('g'));
  none = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(digit, letter), _mm_or_si128(h, g)), _mm_set1_epi8(-1));
  value = _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(c, _mm_set1_epi8('0'))),
                       _mm_and_si128(letter, _mm_sub_epi8(folded, _mm_set1_epi8('a' - 10))));
}

// Sixteen pairs at once, by PairValue's rule.
size_t DecodeHexLanes(const unsigned char *bytes, size_t count, unsigned char *out) {
  const __m128i even = _mm_set1_epi16(0x00FF);
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + 2 * i + 16));
    const __m128i first = _mm_packus_epi16(_mm_and_si128(a, even), _mm_and_si128(b, even));
    const __m128i second = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    __m128i high, high_g, high_none, low, low_g, low_none;
    LaneValues(first, high, high_g, high_none);
    LaneValues(second, low, low_g, low_none);
    // Values stay below 16, so the shift moves no bit into the next lane.
    const __m128i both = _mm_or_si128(_mm_slli_epi16(high, 4), low);
    const __m128i pair = _mm_andnot_si128(high_none, both);  // a high character that is no digit gives 0
    const __m128i chosen = _mm_or_si128(_mm_and_si128(high_g, low), _mm_andnot_si128(high_g, pair));
    const __m128i value = _mm_andnot_si128(_mm_or_si128(low_none, low_g), chosen);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), value);
  }
  return i;
}
#endif

void DecodeHexBytes(const char *text, size_t count, unsigned char *out) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
#if defined(__SSE2__)
  i = DecodeHexLanes(bytes, count, out);
  if (i == count) return;
#endif
  static const PairValues *const pairs = new PairValues;  // built on first use, kept for the process
  for (; i < count; ++i) out[i] = pairs->v[bytes[2 * i] << 8 | bytes[2 * i + 1]];
}

}  // namespace

Encryptor::Encryptor(KeySlot slot)
    : m_block(std::make_unique<AESEncryption>(slot)), m_text(std::make_unique<AESEncryption>(KeySlot2)), m_slot(slot) {}

Encryptor::~Encryptor() = default;

unsigned char *Encryptor::EncryptString(const unsigned char *text, unsigned &length) {
  if (!text || !m_text->HasKey()) return nullptr;
  const size_t n = std::strlen(reinterpret_cast<const char *>(text)) + 1;
  const size_t total = (n + 15) / 16 * 16;
  auto *result = new unsigned char[total + 1]();  // the text, its zero, zero padding
  std::memcpy(result, text, n);
  if (!m_text->EncryptBlocks(result, result, total / 16)) {
    delete[] result;
    return nullptr;
  }
  length = static_cast<unsigned>(total);
  return result;
}

unsigned char *Encryptor::DecryptString(const unsigned char *data, unsigned &length) {
  if (!data || !m_text->HasKey()) return nullptr;
  const size_t total = (static_cast<size_t>(length) + 15) / 16 * 16;
  auto *result = new unsigned char[total + 1]();  // a partial last block zero-padded
  std::memcpy(result, data, length);
  if (!m_text->DecryptBlocks(result, result, total / 16)) {
    delete[] result;
    return nullptr;
  }
  length = static_cast<unsigned>(total);
  return result;
}

void Encryptor::DecodeHexPairs(const char *text, size_t count, unsigned char *out) { DecodeHexBytes(text, count, out); }

QString Encryptor::ToHexString(const unsigned char *data, unsigned length) {
  static constexpr char kDigits[] = "H123456789ABCDEF";  // "0" written as "h", upper case throughout
  QString text;
  text.reserve(static_cast<qsizetype>(length) * 2);
  for (unsigned i = 0; i < length; ++i) {
    const unsigned char byte = data[i];
    text.append(QChar::fromLatin1(byte < 16 ? 'G' : kDigits[byte >> 4]));
    text.append(QChar::fromLatin1(kDigits[byte & 15]));
  }
  return text;
}

unsigned char *Encryptor::FromHexString(const QString &text, unsigned &length) {
  const size_t decoded = static_cast<size_t>(text.size()) / 2;
  auto *result = new unsigned char[decoded + 1];
  DecodeHex(text.utf16(), decoded, result);
  result[decoded] = 0;  // a single character left at the end leaves no trace
  length = static_cast<unsigned>(decoded);
  return result;
}

QString Encryptor::EncryptString(const char *text) {
  unsigned length = 0;
  unsigned char *data = EncryptString(reinterpret_cast<const unsigned char *>(text), length);
  if (!data) return QString();
  const QString hex = ToHexString(data, length);
  delete[] data;
  return hex;
}

QString Encryptor::EncryptString(const wchar_t *text) {
  char *narrow = WCharToChar(text);
  if (!narrow) return QString();
  const QString hex = EncryptString(narrow);
  delete[] narrow;
  return hex;
}

bool Encryptor::DecryptHexLine(const char *text, std::string &out) {
  out.clear();
  if (!text || !m_text->HasKey()) return false;
  const size_t decoded = std::strlen(text) / 2;
  const size_t total = (decoded + 15) / 16 * 16;
  out.resize(total);  // zero-filled: a partial last block is padded
  auto *bytes = reinterpret_cast<unsigned char *>(out.data());
  DecodeHexBytes(text, decoded, bytes);
  if (!m_text->DecryptBlocks(bytes, bytes, total / 16)) {
    out.clear();
    return false;
  }
  const void *zero = std::memchr(out.data(), 0, out.size());  // the text ends at its first zero
  out.resize(zero ? static_cast<size_t>(static_cast<const char *>(zero) - out.data()) : out.size());
  return true;
}

QString Encryptor::DecryptString(const char *text) {
  std::string plain;
  if (!DecryptHexLine(text, plain)) return QString();
  return QString::fromLocal8Bit(plain.data(), static_cast<qsizetype>(plain.size()));
}

QString Encryptor::DecryptString(const wchar_t *text) {
  char *narrow = WCharToChar(text);
  if (!narrow) return QString();
  const QString result = DecryptString(narrow);
  delete[] narrow;
  return result;
}

char *Encryptor::WCharToChar(const wchar_t *text) {
  if (!text) return nullptr;
  const size_t needed = std::wcstombs(nullptr, text, 0);
  if (needed == static_cast<size_t>(-1)) return nullptr;
  char *result = new char[needed + 1];
  std::wcstombs(result, text, needed + 1);
  result[needed] = '\0';
  return result;
}

}  // namespace pelorin
