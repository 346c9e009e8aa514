/*
** The scrambler. Byte string: version 3, flags (1 compressed, 2 CRC-16,
** 4 SHA-1), then the body chained byte by byte with the eight key parts:
** one random byte, the integrity block, the payload. The integrity block
** covers the payload as stored (after compression). The random byte comes
** from the process's system-seeded generator, so two scrambles of one text
** differ but for a 1-in-256 chance, whatever their timing.
*/
#include "encrypt/simple_crypt.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtDebug>

#include <cstring>

#include "encrypt/studio_keys.h"

namespace {
constexpr char kVersion = 3;
}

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
    const quint16 sum = qChecksum(QByteArrayView(payload));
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
  for (qsizetype i = 0; i < n; ++i) {
    body[i] = static_cast<char>(body[i] ^ m_keyParts[i % 8] ^ prev);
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
  return decryptToByteArray(QByteArray::fromBase64(cyphertext.toLatin1()));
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
  QByteArray body = cypher.mid(2);
  char prev = 0;
  char *bytes = body.data();
  for (qsizetype i = 0; i < body.size(); ++i) {
    const char c = bytes[i];
    bytes[i] = static_cast<char>(c ^ m_keyParts[i % 8] ^ prev);
    prev = c;
  }
  body = body.mid(1);  // the random byte

  bool intact = true;
  if (flags & CryptoFlagChecksum) {
    if (body.size() < 2) {
      m_lastError = ErrorIntegrityFailed;
      return QByteArray();
    }
    const quint16 stored = static_cast<quint16>(static_cast<unsigned char>(body.at(0)) << 8 |
                                                static_cast<unsigned char>(body.at(1)));
    body = body.mid(2);
    intact = qChecksum(QByteArrayView(body)) == stored;
  } else if (flags & CryptoFlagHash) {
    if (body.size() < 20) {
      m_lastError = ErrorIntegrityFailed;
      return QByteArray();
    }
    const QByteArray stored = body.left(20);
    body = body.mid(20);
    intact = QCryptographicHash::hash(body, QCryptographicHash::Sha1) == stored;
  }
  if (!intact) {
    m_lastError = ErrorIntegrityFailed;
    return QByteArray();
  }
  if (flags & CryptoFlagCompression) body = qUncompress(body);
  m_lastError = ErrorNoError;
  return body;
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
