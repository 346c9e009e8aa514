/*
** The foundation's options: "--root", "--lang" and "--units", from an
** argument text and from the root's two options files. Lines are read up
** to their line feed and at most 2047 characters (a longer line is read as
** several). kvconfig.lob holds each line enciphered in the hexadecimal
** form; it needs the key file's slot 2, and without a usable key file the
** file is refused rather than read as noise. kvconfig.dat is read after it,
** so its options win.
*/
#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encrypt/options_cipher.h"
#include "encrypt/studio_keys.h"
#include "foundation/pelorin_impl.h"
#include "ki/status.h"

namespace {

constexpr size_t kLineSize = 2048;  // 2047 characters and the terminator

// Each byte's kind for the token scan: a separator (blank, tab, line feed,
// carriage return), the terminator, or a token's character; one look-up a
// byte tells all three apart.
enum : unsigned char { kTokenByte, kSeparator, kEnd };
struct ByteKinds {
  unsigned char v[256];
  constexpr ByteKinds() : v{} {
    for (unsigned char c : {' ', '\t', '\n', '\r'}) v[c] = kSeparator;
    v[0] = kEnd;
  }
};
constexpr ByteKinds kByteKinds;

unsigned char KindOf(const char *at) { return kByteKinds.v[static_cast<unsigned char>(*at)]; }

// The next token at or after `at` (strtok's rule: runs of blanks, tabs,
// line feeds and carriage returns separate), zero-terminated in place;
// null when none is left. `at` moves past it.
char *NextToken(char *&at) {
  while (KindOf(at) == kSeparator) ++at;
  if (KindOf(at) == kEnd) return nullptr;
  char *token = at;
  while (KindOf(at) == kTokenByte) ++at;
  if (*at) *at++ = '\0';
  return token;
}

}  // namespace

namespace {

// Whether the zero-terminated text is exactly the option's name, compared
// in line: a line costs no library call.
template <size_t N>
bool Names(const char *text, const char (&option)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (text[i] != option[i]) return false;
  return true;  // the terminators matched too
}

// atoi's value; a text of up to nine digits alone is read in line.
int Number(const char *text) {
  int value = 0;
  size_t i = 0;
  for (; i < 9 && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return i > 0 && text[i] == '\0' ? value : std::atoi(text);
}

}  // namespace

unsigned PelorinImpl::ParseParam(const char *name, const char *value) {
  if (!name || !value) return 0;
  // The third character tells the three names apart: one compare a line.
  const char kind = name[0] == '-' && name[1] == '-' ? name[2] : '\0';
  if (kind == 'r' && Names(name, "--root")) {
    mRoot = QString::fromUtf8(value);
  } else if (kind == 'l' && Names(name, "--lang")) {
    if (!SetLocaleText(mLocale, QByteArray(value))) {
      Report(2, QStringLiteral("Locale name too long: ") + QString::fromLocal8Bit(value));
      mOptionsStatus = KI_STATUS_BAD_ARGUMENT;
      return KI_STATUS_BAD_ARGUMENT;
    }
  } else if (kind == 'u' && Names(name, "--units")) {
    mUnits = Number(value);
  }
  return 0;
}

unsigned PelorinImpl::ParseArguments(const char *arguments) {
  if (!arguments) return 0;
  std::string copy = arguments;  // sized to the text
  unsigned status = 0;
  char *at = copy.data();
  char *token = NextToken(at);
  while (token) {
    char *next = NextToken(at);
    status |= ParseParam(token, next);
    token = next;
  }
  return status;
}

namespace {

// The offset of the first line feed or zero byte among the first
// `available` bytes at `text`, or `available` when there is none; `readable`
// (at least `available`) bytes may be read, so whole 16-byte lanes are
// looked at while they fit.
size_t FirstFeedOrZero(const char *text, size_t available, size_t readable) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  for (; i < available && i + 16 <= readable; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
    const __m128i either = _mm_or_si128(_mm_cmpeq_epi8(c, feed), _mm_cmpeq_epi8(c, zero));
    const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(either));
    if (hits) return std::min(i + static_cast<size_t>(__builtin_ctz(hits)), available);
  }
#endif
  for (; i < available; ++i)
    if (text[i] == '\n' || text[i] == '\0') return i;
  return available;
}

// A file's lines as fgets with a buffer of kLineSize reads them: up to and
// including a line feed, at most 2047 characters, the last one up to the
// end; each text ends at its first zero byte, as fgets's C string does.
// The file is read in large pieces, never whole. Asked to, Next hands a
// line out zero-terminated in the buffer itself, to be parsed where it lies:
// its line feed (a separator) becomes the zero; a line with none ends on a
// byte of the next, kept aside and put back by the next call.
class Stretches {
 public:
  explicit Stretches(FILE *file) : file_(file), buffer_(kPiece + 1) {}

  bool Next(char *&text, size_t &length, bool terminate) {
    if (ended_at_) *ended_at_ = kept_;
    ended_at_ = nullptr;
    if (end_ - at_ < kLineSize - 1 && !ended_) Fill();
    if (at_ == end_) return false;
    char *start = buffer_.data() + at_;
    const size_t available = std::min(end_ - at_, kLineSize - 1);
    // One scan finds the line feed and the first zero together; the feed
    // is sought again only past a zero (a line fgets would cut short).
    const size_t stop = FirstFeedOrZero(start, available, buffer_.size() - at_);
    char *feed = nullptr;
    length = stop;
    if (stop < available && start[stop] == '\n') {
      feed = start + stop;
      length = stop + 1;  // the feed is the text's
    } else if (stop < available) {
      feed = static_cast<char *>(std::memchr(start + stop + 1, '\n', available - stop - 1));
    }
    const size_t taken = feed ? static_cast<size_t>(feed - start) + 1 : available;
    text = start;
    at_ += taken;
    if (terminate && length == taken) {
      if (feed) {
        *feed = '\0';
      } else {
        ended_at_ = start + length;  // within the piece or its spare last byte
        kept_ = *ended_at_;
        *ended_at_ = '\0';
      }
    }
    return true;
  }

 private:
  static constexpr size_t kPiece = size_t(64) << 10;

  void Fill() {
    std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
    end_ -= at_;
    at_ = 0;
    while (!ended_ && end_ < kPiece) {
      const size_t got = std::fread(buffer_.data() + end_, 1, kPiece - end_, file_);
      end_ += got;
      ended_ = got == 0;
    }
  }

  FILE *file_;
  std::vector<char> buffer_;  // the piece and a spare byte for the last line's terminator
  size_t at_ = 0, end_ = 0;
  bool ended_ = false;
  char *ended_at_ = nullptr;  // where the last line's terminator went
  char kept_ = 0;             // the byte it replaced
};

// The length of a deciphered line's text (up to its first zero, else its
// whole blocks) and whether those bytes are all ASCII, in one pass over
// the blocks; `size` is a multiple of 16.
size_t PlainLength(const char *plain, size_t size, bool &ascii) {
#if defined(__SSE2__)
  unsigned high = 0;  // the sign bits of every whole lane before the zero
  for (size_t i = 0; i < size; i += 16) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(plain + i));
    const unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(c, _mm_setzero_si128())));
    const unsigned signs = static_cast<unsigned>(_mm_movemask_epi8(c));
    if (zeros) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(zeros));
      ascii = (high | (signs & ((1u << at) - 1))) == 0;
      return i + at;
    }
    high |= signs;
  }
  ascii = high == 0;
  return size;
#else
  const auto *zero = static_cast<const char *>(std::memchr(plain, 0, size));
  const size_t n = zero ? static_cast<size_t>(zero - plain) : size;
  unsigned char any = 0;
  for (size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(plain[i]);
  ascii = (any & 0x80) == 0;
  return n;
#endif
}

// A line's first token with the one after it, tokenised in place.
unsigned ParseOptionLine(PelorinImpl &options, char *text) {
  char *name = NextToken(text);
  return name ? options.ParseParam(name, NextToken(text)) : 0;
}

}  // namespace

unsigned PelorinImpl::LoadOptionsFile(FILE *file, bool enciphered) {
  std::unique_ptr<pelorin::AESEncryption> cipher;
  if (enciphered) {
    cipher = std::make_unique<pelorin::AESEncryption>(pelorin::KeySlot2);
    if (!cipher->HasKey()) {
      Report(2, QStringLiteral("No usable key file for kvconfig.lob: ") +
                    QString::fromStdString(pelorin::StudioKeyFilePath()));
      return KI_STATUS_BAD_ARGUMENT;
    }
  }
  unsigned status = 0;
  Stretches lines(file);
  char *text = nullptr;
  size_t length = 0;
  std::string copy;  // a line's zero-terminated copy, its storage reused
  if (!enciphered) {
    while (lines.Next(text, length, true)) status |= ParseOptionLine(*this, text);
    return status;
  }
  // Each line is its own text of whole blocks: the lines of a batch are
  // decoded side by side and deciphered in one call, then read in order. A
  // batch is small enough that its text and blocks stay in the first-level
  // cache between the three passes; every byte of it is written before it
  // is read.
  constexpr size_t kBatchBytes = size_t(8) << 10;
  const auto blocks = std::make_unique_for_overwrite<unsigned char[]>(kBatchBytes + kLineSize);
  size_t used = 0;
  std::vector<std::pair<size_t, size_t>> spans;  // offset and size of each line's blocks
  const auto readBatch = [&] {
    if (!cipher->DecryptBlocks(blocks.get(), blocks.get(), used / 16)) spans.clear();
    for (const auto &[offset, size] : spans) {
      char *plain = reinterpret_cast<char *>(blocks.get() + offset);
      // The text ends at its first zero; without one it fills its blocks.
      bool ascii = false;
      const size_t n = PlainLength(plain, size, ascii);
      if (n < size && ascii) {
        status |= ParseOptionLine(*this, plain);
        continue;
      }
      copy.assign(plain, n);
      // The line becomes the Latin-1 form of the text read in the local
      // encoding; ASCII (every option) is that form already.
      if (!ascii)
        copy = QString::fromLocal8Bit(copy.data(), static_cast<qsizetype>(copy.size())).toLatin1().toStdString();
      status |= ParseOptionLine(*this, copy.data());
    }
    used = 0;
    spans.clear();
  };
  while (lines.Next(text, length, false)) {
    const size_t decoded = length / 2, size = (decoded + 15) / 16 * 16;
    unsigned char *at = blocks.get() + used;
    pelorin::Encryptor::DecodeHexPairs(text, decoded, at);
    if (size > decoded) std::memset(at + decoded, 0, size - decoded);  // a partial last block is padded
    spans.emplace_back(used, size);
    used += size;
    if (used >= kBatchBytes) readBatch();
  }
  readBatch();
  return status;
}

unsigned PelorinImpl::CheckOptionsFiles() {
  const std::string root = mRoot.toUtf8().toStdString();
  unsigned status = 0;
  if (FILE *lob = std::fopen((root + "/kvconfig.lob").c_str(), "rb")) {
    status |= LoadOptionsFile(lob, true);
    std::fclose(lob);
  }
  if (FILE *dat = std::fopen((root + "/kvconfig.dat").c_str(), "rt")) {
    status |= LoadOptionsFile(dat, false);
    std::fclose(dat);
  }
  return status;
}
