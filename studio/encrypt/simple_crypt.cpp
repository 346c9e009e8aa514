/*
** The scrambler. Byte string: version 3, flags (1 compressed, 2 CRC-16,
** 4 SHA-1), then the body chained byte by byte with the eight key parts:
** one random byte, the integrity block, the payload. The integrity block
** covers the payload as stored (after compression). The random byte comes
** from the process's system-seeded generator, so two scrambles of one text
** differ but for a 1-in-256 chance, whatever their timing. A compressed
** payload inflates to its stated length and at most 64 MiB.
*/
#include "encrypt/simple_crypt.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtDebug>

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>

#include "encrypt/studio_keys.h"

namespace {

constexpr char kVersion = 3;

// CRC-16/X-25 (ISO 3309: reflected 0x1021, initial and final 0xFFFF), the
// checksum qChecksum gives by default, eight bytes a step.
struct Crc16Tables {
  quint16 t[8][256];
  constexpr Crc16Tables() : t{} {
    for (unsigned b = 0; b < 256; ++b) {
      unsigned crc = b;
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0x8408u : crc >> 1;
      t[0][b] = static_cast<quint16>(crc);
    }
    for (unsigned b = 0; b < 256; ++b)
      for (int j = 1; j < 8; ++j) t[j][b] = static_cast<quint16>((t[j - 1][b] >> 8) ^ t[0][t[j - 1][b] & 0xFF]);
  }
};
constexpr Crc16Tables kCrc16;

quint16 Checksum(const char *data, qsizetype n) {
  auto *p = reinterpret_cast<const unsigned char *>(data);
  unsigned crc = 0xFFFF;
  for (; n >= 8; n -= 8, p += 8) {
    crc ^= static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
    crc = kCrc16.t[7][crc & 0xFF] ^ kCrc16.t[6][crc >> 8] ^ kCrc16.t[5][p[2]] ^ kCrc16.t[4][p[3]] ^
          kCrc16.t[3][p[4]] ^ kCrc16.t[2][p[5]] ^ kCrc16.t[1][p[6]] ^ kCrc16.t[0][p[7]];
  }
  for (; n > 0; --n) crc = (crc >> 8) ^ kCrc16.t[0][(crc ^ *p++) & 0xFF];
  return static_cast<quint16>(crc ^ 0xFFFF);
}

bool IsBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

// Standard Base64 through libcrypto's block decoder when the text is whole
// quads with nothing around them, else Qt's decoder (which skips what is
// not Base64); both give the same bytes for a well-formed text.
QByteArray FromBase64(const QByteArray &text) {
  const qsizetype n = text.size();
  if (n > 0 && n % 4 == 0 && n <= (qsizetype(1) << 30) && IsBase64Character(text.front()) &&
      IsBase64Character(text.back())) {
    QByteArray bytes(n / 4 * 3, Qt::Uninitialized);
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
                                    reinterpret_cast<const unsigned char *>(text.constData()), static_cast<int>(n));
    if (got >= 0) {
      const int padding = (text.at(n - 1) == '=') + (text.at(n - 2) == '=');
      bytes.resize(got - padding);
      return bytes;
    }
  }
  return QByteArray::fromBase64(text);
}

// The compressed form: the inflated length (4 bytes, big-endian), then a
// zlib stream of exactly that many bytes. A stream that inflates past its
// length, or a length past kMaxInflated, is corrupt (empty payload): a few
// kilobytes of text must not become gigabytes.
constexpr quint32 kMaxInflated = 64u << 20;

QByteArray Inflate(const char *data, qsizetype n) {
  if (n < 4) return QByteArray();
  const auto *p = reinterpret_cast<const unsigned char *>(data);
  const quint32 length = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
  if (length == 0) return QByteArray();
  if (length > kMaxInflated) return QByteArray();
  QByteArray out(length, Qt::Uninitialized);
  uLongf got = length;
  if (uncompress(reinterpret_cast<Bytef *>(out.data()), &got, p + 4, static_cast<uLong>(n - 4)) != Z_OK ||
      got != length)
    return QByteArray();
  return out;
}

}  // namespace

SimpleCrypt::SimpleCrypt()
    : m_key(0), m_compressionMode(CompressionAuto), m_protectionMode(ProtectionChecksum), m_lastError(ErrorNoError) {}

SimpleCrypt::SimpleCrypt(std::uint64_t key) : SimpleCrypt() { setKey(key); }

void SimpleCrypt::setKey(std::uint64_t key) {
  m_key = key;
  splitKey();
}

void SimpleCrypt::splitKey() {
  m_keyParts.clear();
  m_keyParts.resize(8);
  for (int i = 0; i < 8; ++i) m_keyParts[i] = static_cast<char>(m_key >> (8 * i));
}

QByteArray SimpleCrypt::encryptToByteArray(const QString &plaintext) { return encryptToByteArray(plaintext.toUtf8()); }

QByteArray SimpleCrypt::encryptToByteArray(QByteArray plaintext) {
  if (m_keyParts.isEmpty()) {
    qWarning("No key set.");
    m_lastError = ErrorNoKeySet;
    return QByteArray();
  }
  QByteArray payload = plaintext;
  char flags = CryptoFlagNone;
  if (m_compressionMode == CompressionAlways) {
    payload = qCompress(payload, 9);
    flags |= CryptoFlagCompression;
  } else if (m_compressionMode == CompressionAuto) {
    QByteArray compressed = qCompress(payload, 9);
    if (compressed.size() < payload.size()) {
      payload = compressed;
      flags |= CryptoFlagCompression;
    }
  }
  QByteArray integrity;
  if (m_protectionMode == ProtectionChecksum) {
    flags |= CryptoFlagChecksum;
    const quint16 sum = Checksum(payload.constData(), payload.size());
    integrity.append(static_cast<char>(sum >> 8)).append(static_cast<char>(sum & 0xFF));
  } else if (m_protectionMode == ProtectionHash) {
    flags |= CryptoFlagHash;
    integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
  }

  QByteArray result;
  result.reserve(2 + 1 + integrity.size() + payload.size());
  result.append(kVersion).append(flags);
  result.append(static_cast<char>(QRandomGenerator::global()->generate() & 0xFF)).append(integrity).append(payload);
  char prev = 0;
  char *body = result.data() + 2;
  const qsizetype n = result.size() - 2;
  const char *key = m_keyParts.constData();
  for (qsizetype i = 0; i < n; ++i) {
    body[i] = static_cast<char>(body[i] ^ key[i & 7] ^ prev);
    prev = body[i];
  }
  m_lastError = ErrorNoError;
  return result;
}

QString SimpleCrypt::encryptToString(const QString &plaintext) { return encryptToString(plaintext.toUtf8()); }

QString SimpleCrypt::encryptToString(QByteArray plaintext) {
  const QByteArray cypher = encryptToByteArray(plaintext);
  return QString::fromLatin1(cypher.toBase64());
}

QByteArray SimpleCrypt::decryptToByteArray(const QString &cyphertext) {
  return decryptToByteArray(FromBase64(cyphertext.toLatin1()));
}

QByteArray SimpleCrypt::decryptToByteArray(QByteArray cypher) {
  if (m_keyParts.isEmpty()) {
    qWarning("No key set.");
    m_lastError = ErrorNoKeySet;
    return QByteArray();
  }
  // Shorter than version and flags: not a scrambled text (nothing read past it).
  if (cypher.size() < 2 || cypher.at(0) != kVersion) {
    qWarning("Invalid version or not a cyphertext.");
    m_lastError = ErrorUnknownVersion;
    return QByteArray();
  }
  const char flags = cypher.at(1);
  // Unchained in place; the body starts after version and flags.
  char *body = cypher.data() + 2;
  const qsizetype n = cypher.size() - 2;
  const char *key = m_keyParts.constData();
  char prev = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const char c = body[i];
    body[i] = static_cast<char>(c ^ key[i & 7] ^ prev);
    prev = c;
  }
  // After the random byte (a string of version and flags alone has none).
  const char *rest = n > 0 ? body + 1 : body;
  qsizetype left = n > 0 ? n - 1 : 0;

  bool intact = true;
  if (flags & CryptoFlagChecksum) {
    if (left < 2) {
      m_lastError = ErrorIntegrityFailed;
      return QByteArray();
    }
    const quint16 stored =
        static_cast<quint16>(static_cast<unsigned char>(rest[0]) << 8 | static_cast<unsigned char>(rest[1]));
    rest += 2;
    left -= 2;
    intact = Checksum(rest, left) == stored;
  } else if (flags & CryptoFlagHash) {
    if (left < 20) {
      m_lastError = ErrorIntegrityFailed;
      return QByteArray();
    }
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(rest + 20, left - 20), QCryptographicHash::Sha1);
    intact = digest.size() == 20 && std::memcmp(digest.constData(), rest, 20) == 0;
    rest += 20;
    left -= 20;
  }
  if (!intact) {
    m_lastError = ErrorIntegrityFailed;
    return QByteArray();
  }
  m_lastError = ErrorNoError;
  if (flags & CryptoFlagCompression) return Inflate(rest, left);
  return QByteArray(rest, left);
}

QString SimpleCrypt::decryptToString(const QString &cyphertext) {
  return QString::fromUtf8(decryptToByteArray(cyphertext));
}

QString SimpleCrypt::decryptToString(QByteArray cypher) { return QString::fromUtf8(decryptToByteArray(cypher)); }

namespace pelorin {

bool ScramblerKey(std::uint64_t &key) {
  StudioKeys keys;
  if (LoadStudioKeys(keys) != KeyFileState::Ok || !keys.hasScrambler) return false;
  key = keys.scrambler;
  return true;
}

namespace {

SimpleCrypt BuiltInScrambler() {
  std::uint64_t key = 0;
  return ScramblerKey(key) ? SimpleCrypt(key) : SimpleCrypt();  // without a key every use answers "No key set."
}

// A new[] copy of the bytes and a terminator, sized to them.
char *CallerOwnedText(const QByteArray &bytes) {
  char *copy = new char[static_cast<size_t>(bytes.size()) + 1];
  std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
  copy[bytes.size()] = '\0';
  return copy;
}

}  // namespace

char *Encrypt(const char *text) {
  if (!text) return nullptr;
  SimpleCrypt crypt = BuiltInScrambler();
  return CallerOwnedText(crypt.encryptToString(QString::fromUtf8(text)).toUtf8());
}

char *Decrypt(const char *text) {
  if (!text) return nullptr;
  SimpleCrypt crypt = BuiltInScrambler();
  const QString plain = crypt.decryptToString(QString::fromUtf8(text));
  return CallerOwnedText(crypt.lastError() == SimpleCrypt::ErrorNoError ? plain.toUtf8() : QByteArray());
}

}  // namespace pelorin
