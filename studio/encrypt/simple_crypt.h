// C++ only. The scrambler of the launcher protocol: a keyed byte chain over
// a random byte, an optional checksum or SHA-1 hash and an optionally
// compressed payload, carried as Base64 text. It hides texts from a casual
// look and detects damage; it is not encryption (the key is shared by
// every installation of a build). One object serves one thread at a time.
#ifndef PEL_SIMPLE_CRYPT_H
#define PEL_SIMPLE_CRYPT_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

class SimpleCrypt {
 public:
  enum CompressionMode { CompressionAuto = 0, CompressionAlways = 1, CompressionNever = 2 };
  enum IntegrityProtectionMode { ProtectionNone = 0, ProtectionChecksum = 1, ProtectionHash = 2 };
  enum Error { ErrorNoError = 0, ErrorNoKeySet = 1, ErrorUnknownVersion = 2, ErrorIntegrityFailed = 3 };
  enum CryptoFlag { CryptoFlagNone = 0, CryptoFlagCompression = 0x01, CryptoFlagChecksum = 0x02, CryptoFlagHash = 0x04 };

  SimpleCrypt();
  explicit SimpleCrypt(std::uint64_t key);

  void setKey(std::uint64_t key);
  bool hasKey() const { return !m_keyParts.isEmpty(); }
  void setCompressionMode(CompressionMode mode) { m_compressionMode = mode; }
  CompressionMode compressionMode() const { return m_compressionMode; }
  void setIntegrityProtectionMode(IntegrityProtectionMode mode) { m_protectionMode = mode; }
  IntegrityProtectionMode integrityProtectionMode() const { return m_protectionMode; }
  Error lastError() const { return m_lastError; }

  QString encryptToString(const QString &plaintext);
  QString encryptToString(QByteArray plaintext);
  QByteArray encryptToByteArray(const QString &plaintext);
  QByteArray encryptToByteArray(QByteArray plaintext);

  QString decryptToString(const QString &cyphertext);
  QString decryptToString(QByteArray cypher);
  QByteArray decryptToByteArray(const QString &cyphertext);
  QByteArray decryptToByteArray(QByteArray cypher);

 private:
  void splitKey();

  std::uint64_t m_key;
  QVector<char> m_keyParts;
  CompressionMode m_compressionMode;
  IntegrityProtectionMode m_protectionMode;
  Error m_lastError;
};

namespace pelorin {

// The built-in scrambler key: the key file's "scrambler" line; false when
// the key file is missing, unsafe or has no such line.
bool ScramblerKey(std::uint64_t &key);

// Scrambles zero-terminated UTF-8 `text` with the built-in key into a new
// zero-terminated Base64 text (new char[], caller deletes with delete[]);
// the empty text when there is no key. Null only for a null argument.
char *Encrypt(const char *text);
// The inverse; every failure (no key, not a scrambled text, damage) gives
// the empty text. Null only for a null argument.
char *Decrypt(const char *text);

}  // namespace pelorin

#endif
