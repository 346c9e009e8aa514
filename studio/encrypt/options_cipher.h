// C++ only. The options files' cipher: AES-128 (FIPS-197) block by block
// under a studio key slot, without chaining, with zero padding and no
// integrity check, and the own hexadecimal form of its lines (two
// characters a byte from 1-9, A-H). It is obfuscation of the options
// files' lines, kept for the files installations hold; no secret belongs
// in them. A cipher whose slot has no key (key file missing or refused)
// answers null from every block operation.
#ifndef PEL_OPTIONS_CIPHER_H
#define PEL_OPTIONS_CIPHER_H

#include <QString>

#include <cstddef>
#include <memory>
#include <string>

namespace pelorin {

// Of a fixed width, so a slot outside the four (which has no key) is still a value of it.
enum KeySlot : int { KeySlot0 = 0, KeySlot1 = 1, KeySlot2 = 2, KeySlot3 = 3 };

class AESEncryption {
 public:
  explicit AESEncryption(KeySlot slot);
  ~AESEncryption();
  AESEncryption(const AESEncryption &) = delete;
  AESEncryption &operator=(const AESEncryption &) = delete;

  bool HasKey() const { return m_ctx != nullptr; }
  // 16 bytes from `in` through the cipher (or its inverse); a new[] array of
  // 32 bytes, the 16 result bytes followed by zeros; null without a key.
  unsigned char *Encrypt(const unsigned char *in);
  unsigned char *Decrypt(const unsigned char *in);
  // `blocks` whole 16-byte blocks, each on its own (no chaining), into `out`
  // (which may be `in`); false without a key.
  bool EncryptBlocks(const unsigned char *in, unsigned char *out, size_t blocks);
  bool DecryptBlocks(const unsigned char *in, unsigned char *out, size_t blocks);

 private:
  struct Schedules;
  unsigned char *Run(const unsigned char *in, bool encrypt);
  bool RunBlocks(const unsigned char *in, unsigned char *out, size_t blocks, bool encrypt);

  int m_rounds;      // 10
  int m_keyLength;   // 4 words
  unsigned char *m_in;   // 32 bytes, 16 used
  unsigned char *m_out;  // 32 bytes
  unsigned char m_key[32];
  Schedules *m_ctx;  // the expanded key, made once
};

class Encryptor {
 public:
  explicit Encryptor(KeySlot slot);
  virtual ~Encryptor();
  Encryptor(const Encryptor &) = delete;
  Encryptor &operator=(const Encryptor &) = delete;

  KeySlot GetType() const { return m_slot; }
  bool HasTextKey() const { return m_text->HasKey(); }
  unsigned char *Encrypt(const unsigned char *block) { return m_block->Encrypt(block); }
  unsigned char *Decrypt(const unsigned char *block) { return m_block->Decrypt(block); }

  // The zero-terminated text with its zero, zero-padded to whole blocks and
  // enciphered; `length` becomes the enciphered length; new[] of length + 1
  // with a final zero. Null without a key.
  unsigned char *EncryptString(const unsigned char *text, unsigned &length);
  // `length` bytes deciphered in blocks (a partial last block zero-padded);
  // new[] of the result and a zero; `length` becomes the deciphered length.
  unsigned char *DecryptString(const unsigned char *data, unsigned &length);

  // `count` bytes from the first 2 * `count` characters of the form; a pair
  // that is not of the form gives 0.
  static void DecodeHexPairs(const char *text, size_t count, unsigned char *out);
  static QString ToHexString(const unsigned char *data, unsigned length);
  // new[] of the decoded bytes and a zero; `length` becomes their count.
  static unsigned char *FromHexString(const QString &text, unsigned &length);

  // Hexadecimal form of the enciphered text; empty without a key.
  QString EncryptString(const char *text);
  QString EncryptString(const wchar_t *text);
  // The text a hexadecimal form holds, up to its first zero byte.
  QString DecryptString(const char *text);
  QString DecryptString(const wchar_t *text);
  // The bytes of that text (up to the first zero) into `out`, reusing its
  // storage; false without a key.
  bool DecryptHexLine(const char *text, std::string &out);

  // wcstombs into a new[] array of the needed size and a terminator; null
  // when the text cannot be converted.
  static char *WCharToChar(const wchar_t *text);

 private:
  std::unique_ptr<AESEncryption> m_block;
  std::unique_ptr<AESEncryption> m_text;
  KeySlot m_slot;
};

}  // namespace pelorin

#endif
