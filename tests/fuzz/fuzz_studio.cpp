#include "fuzz_studio.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <QByteArray>
#include <QMessageLogContext>
#include <QtGlobal>
#include <QString>

#include "encrypt/options_cipher.h"
#include "encrypt/simple_crypt.h"
#include "foundation/pelorin_impl.h"
#include "fuzz_support.h"

namespace studio_fuzz {

namespace {

// The readers warn on every refused text; the fuzzer needs none of it.
void Quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

// The test keys in a file of the process's own, mode 0600, named by
// VELUM_STUDIO_KEYS (the key file is refused otherwise); false when it
// cannot be made.
bool TestKeys() {
  static const bool made = [] {
    qInstallMessageHandler(Quiet);
    const std::string folder = velum_fuzz::Scratch("studio");
    if (folder.empty()) return false;
    std::ifstream in(VELUM_STUDIO_TEST_KEYS);
    std::stringstream text;
    text << in.rdbuf();
    const std::string path = folder + "/studio.keys", keys = text.str();
    if (keys.empty() || !velum_fuzz::Put(path, keys.data(), keys.size()) || chmod(path.c_str(), 0600) != 0)
      return false;
    return setenv("VELUM_STUDIO_KEYS", path.c_str(), 1) == 0;
  }();
  return made;
}

struct Read {
  unsigned status = 0;
  QString root;
  std::string locale;
  int units = 0;
  bool operator==(const Read &) const = default;
};

// The lines through the reader, as a file of the given kind.
Read ReadLines(std::string lines, bool enciphered) {
  PelorinImpl reader;
  Read read;
  if (lines.empty()) return read;
  FILE *file = fmemopen(lines.data(), lines.size(), "rb");
  if (!file) return read;
  read.status = reader.LoadOptionsFile(file, enciphered);
  std::fclose(file);
  read.root = reader.Root();
  read.locale = reader.GetLocale();
  read.units = reader.GetUnits();
  return read;
}

}  // namespace

void Options(const uint8_t *data, size_t size) {
  if (!TestKeys()) std::abort();
  const std::string input = velum_fuzz::Text(data, size);
  const Read plain = ReadLines(input, false);
  ReadLines(input, true);

  // Each line enciphered alone, as kvconfig.lob holds them. The readers
  // agree on ASCII lines that one read takes whole in either form (a line
  // of n characters is 2 * 16 * ceil((n + 1) / 16) hexadecimal digits).
  pelorin::Encryptor cipher(pelorin::KeySlot2);
  if (!cipher.HasTextKey()) std::abort();
  std::string lob;
  bool comparable = true;
  for (size_t at = 0; at < input.size();) {
    size_t end = input.find('\n', at);
    end = end == std::string::npos ? input.size() : end;
    const std::string line = input.substr(at, end - at);
    comparable = comparable && line.size() <= 1000 &&
                 std::none_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; });
    unsigned length = 0;
    std::unique_ptr<unsigned char[]> bytes(cipher.EncryptString(reinterpret_cast<const unsigned char *>(line.c_str()), length));
    if (!bytes) std::abort();
    lob += pelorin::Encryptor::ToHexString(bytes.get(), length).toStdString() + "\n";
    at = end + 1;
  }
  if (comparable && !(ReadLines(lob, true) == plain)) std::abort();
}

void Unscramble(const uint8_t *data, size_t size) {
  if (!TestKeys()) std::abort();
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  std::uint64_t key = 0;
  if (!pelorin::ScramblerKey(key)) std::abort();
  SimpleCrypt crypt(key);
  crypt.decryptToByteArray(QString::fromLatin1(bytes));
  crypt.decryptToByteArray(bytes);
  const std::string text = velum_fuzz::Text(data, size);
  delete[] pelorin::Decrypt(text.c_str());

  // The input as the bytes under the chain (flags, then the random byte,
  // the integrity block and the payload), chained with the key as a
  // scrambler would: the reader's checks and the inflation see the input
  // itself rather than what the chain makes of it.
  if (size > 0) {
    QByteArray chained(static_cast<qsizetype>(size) + 1, Qt::Uninitialized);
    chained[0] = 3;
    chained[1] = static_cast<char>(data[0]);
    char prev = 0;
    for (size_t i = 1; i < size; ++i) {
      prev = static_cast<char>(data[i] ^ static_cast<unsigned char>(key >> (8 * ((i - 1) & 7))) ^ prev);
      chained[static_cast<qsizetype>(i) + 1] = prev;
    }
    crypt.decryptToByteArray(QString::fromLatin1(chained.toBase64()));
  }

  // Whatever is scrambled reads back, in every mode.
  for (auto compression : {SimpleCrypt::CompressionAuto, SimpleCrypt::CompressionAlways, SimpleCrypt::CompressionNever})
    for (auto protection : {SimpleCrypt::ProtectionNone, SimpleCrypt::ProtectionChecksum, SimpleCrypt::ProtectionHash}) {
      crypt.setCompressionMode(compression);
      crypt.setIntegrityProtectionMode(protection);
      const QString scrambled = crypt.encryptToString(bytes);
      if (crypt.decryptToByteArray(scrambled) != bytes || crypt.lastError() != SimpleCrypt::ErrorNoError) std::abort();
    }
}

}  // namespace studio_fuzz
