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

#include "encrypt/options_cipher.h"
#include "encrypt/studio_keys.h"
#include "foundation/pelorin_impl.h"
#include "ki/status.h"

namespace {

constexpr size_t kLineSize = 2048;  // 2047 characters and the terminator

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next token at or after `at` (strtok's rule: runs of blanks, tabs,
// line feeds and carriage returns separate), zero-terminated in place;
// null when none is left. `at` moves past it.
char *NextToken(char *&at) {
  while (*at && IsSeparator(*at)) ++at;
  if (!*at) return nullptr;
  char *token = at;
  while (*at && !IsSeparator(*at)) ++at;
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
    auto *feed = static_cast<char *>(std::memchr(start, '\n', available));
    const size_t taken = feed ? static_cast<size_t>(feed - start) + 1 : available;
    text = start;
    length = strnlen(start, taken);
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

bool IsAscii(const char *text, size_t length) {
  unsigned char any = 0;
  for (size_t i = 0; i < length; ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x80) == 0;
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
  // decoded side by side and deciphered in one call, then read in order.
  constexpr size_t kBatchBytes = size_t(64) << 10;
  std::vector<unsigned char> blocks;
  std::vector<std::pair<size_t, size_t>> spans;  // offset and size of each line's blocks
  blocks.reserve(kBatchBytes + kLineSize);
  const auto readBatch = [&] {
    if (!cipher->DecryptBlocks(blocks.data(), blocks.data(), blocks.size() / 16)) spans.clear();
    for (const auto &[offset, size] : spans) {
      char *plain = reinterpret_cast<char *>(blocks.data() + offset);
      // The text ends at its first zero; without one it fills its blocks.
      const auto *zero = static_cast<const char *>(std::memchr(plain, 0, size));
      const size_t n = zero ? static_cast<size_t>(zero - plain) : size;
      if (zero && IsAscii(plain, n)) {
        status |= ParseOptionLine(*this, plain);
        continue;
      }
      copy.assign(plain, n);
      // The line becomes the Latin-1 form of the text read in the local
      // encoding; ASCII (every option) is that form already.
      if (!IsAscii(copy.data(), copy.size()))
        copy = QString::fromLocal8Bit(copy.data(), static_cast<qsizetype>(copy.size())).toLatin1().toStdString();
      status |= ParseOptionLine(*this, copy.data());
    }
    blocks.clear();
    spans.clear();
  };
  while (lines.Next(text, length, false)) {
    const size_t decoded = length / 2, size = (decoded + 15) / 16 * 16;
    const size_t offset = blocks.size();
    blocks.resize(offset + size);  // zeros: a partial last block is padded
    pelorin::Encryptor::DecodeHexPairs(text, decoded, blocks.data() + offset);
    spans.emplace_back(offset, size);
    if (blocks.size() >= kBatchBytes) readBatch();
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
