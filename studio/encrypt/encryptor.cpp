/*
** Enciphering texts in whole 16-byte blocks (the text, its zero, zero
** padding) and the own hexadecimal form: a byte's lower-case hex digits
** without leading zeros, "g" before a single digit, every "0" as "h",
** upper-cased (0 -> GH, 16 -> 1H, 255 -> FF).
*/
#include <QByteArray>

#include <cstdlib>
#include <cstring>

#include "encrypt/options_cipher.h"

namespace pelorin {

Encryptor::Encryptor(KeySlot slot)
    : m_block(std::make_unique<AESEncryption>(slot)), m_text(std::make_unique<AESEncryption>(KeySlot2)), m_slot(slot) {}

Encryptor::~Encryptor() = default;

unsigned char *Encryptor::EncryptString(const unsigned char *text, unsigned &length) {
  if (!text || !m_text->HasKey()) return nullptr;
  const size_t n = std::strlen(reinterpret_cast<const char *>(text)) + 1;
  const size_t total = (n + 15) / 16 * 16;
  auto *result = new unsigned char[total + 1];
  unsigned char block[16];
  for (size_t at = 0; at < total; at += 16) {
    const size_t take = n - at < 16 ? n - at : 16;
    std::memset(block, 0, sizeof block);
    std::memcpy(block, text + at, take);
    unsigned char *out = m_text->Encrypt(block);
    if (!out) {
      delete[] result;
      return nullptr;
    }
    std::memcpy(result + at, out, 16);
    delete[] out;
  }
  result[total] = 0;
  length = static_cast<unsigned>(total);
  return result;
}

unsigned char *Encryptor::DecryptString(const unsigned char *data, unsigned &length) {
  if (!data || !m_text->HasKey()) return nullptr;
  const size_t total = (static_cast<size_t>(length) + 15) / 16 * 16;
  auto *result = new unsigned char[total + 1];
  unsigned char block[16];
  for (size_t at = 0; at < total; at += 16) {
    const size_t take = length - at < 16 ? length - at : 16;
    std::memset(block, 0, sizeof block);
    std::memcpy(block, data + at, take);
    unsigned char *out = m_text->Decrypt(block);
    if (!out) {
      delete[] result;
      return nullptr;
    }
    std::memcpy(result + at, out, 16);
    delete[] out;
  }
  result[total] = 0;
  length = static_cast<unsigned>(total);
  return result;
}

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
  const qsizetype decoded = text.size() / 2;
  auto *result = new unsigned char[static_cast<size_t>(decoded) + 1]();
  const QString digits = text.isEmpty() ? text : text.toLower().replace(QChar('h'), QChar('0'));
  for (qsizetype at = 0; at < decoded; ++at) {
    QStringView piece = QStringView(digits).mid(2 * at, 2);
    if (piece.startsWith(QChar('g'))) piece = piece.mid(1);
    bool ok = false;
    const int value = piece.toInt(&ok, 16);
    result[at] = ok ? static_cast<unsigned char>(value) : 0;  // not hexadecimal: 0
  }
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

QString Encryptor::DecryptString(const char *text) {
  if (!text) return QString();
  unsigned length = 0;
  unsigned char *data = FromHexString(QString::fromLatin1(text), length);
  unsigned char *plain = DecryptString(data, length);
  delete[] data;
  if (!plain) return QString();
  const QString result = QString::fromLocal8Bit(reinterpret_cast<const char *>(plain));  // up to its first zero
  delete[] plain;
  return result;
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
