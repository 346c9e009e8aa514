// The options files' cipher: AES-128 against FIPS-197's vector and against
// openssl's enciphering of 100 random lines (written in the hexadecimal
// form by lob_lines.py from the format's rule), the hexadecimal form's own
// cases, and the key file's refusals.
#include <gtest/gtest.h>

#include <QString>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "encrypt/options_cipher.h"
#include "encrypt/studio_keys.h"
#include "studio/studio_keys_fixture.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"

namespace {

using pelorin::Encryptor;

std::vector<unsigned char> Bytes(const std::string &hex) {
  std::vector<unsigned char> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Hex(const unsigned char *data, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    out += two;
  }
  return out;
}

std::vector<std::string> Lines(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// FIPS-197 Appendix C.1 through the Encryptor of slot 2 (the test key file's
// slot 2 is the Appendix's key); slot 0's Encryptor still enciphers texts
// under slot 2.
TEST(OptionsCipher, BlocksMeetFips197) {
  velum_test::ScopedKeyFile keys;
  Encryptor cipher(pelorin::KeySlot2);
  EXPECT_EQ(cipher.GetType(), pelorin::KeySlot2);
  const std::vector<unsigned char> plain = Bytes("00112233445566778899aabbccddeeff");
  std::unique_ptr<unsigned char[]> out(cipher.Encrypt(plain.data()));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Hex(out.get(), 17), "69c4e0d86a7b0430d8cdb78070b4c55a00");
  std::unique_ptr<unsigned char[]> back(cipher.Decrypt(out.get()));
  EXPECT_EQ(Hex(back.get(), 16), "00112233445566778899aabbccddeeff");

  Encryptor slot0(pelorin::KeySlot0);  // FIPS-197 Appendix B's key in the test file's slot 0
  std::unique_ptr<unsigned char[]> b(slot0.Encrypt(Bytes("3243f6a8885a308d313198a2e0370734").data()));
  EXPECT_EQ(Hex(b.get(), 16), "3925841d02dc09fbdc118597196a0b32");
  EXPECT_EQ(slot0.EncryptString("abc"), cipher.EncryptString("abc"));
}

TEST(OptionsCipher, OpensslLinesReadBackAndWeWriteTheSame) {
  velum_test::ScopedKeyFile keys;
  const std::string plain = velum_test::TempName("plain.txt"), lob = velum_test::TempName("kvconfig.lob");
  ASSERT_EQ(velum_test::Shell("/usr/bin/python3 " VELUM_STUDIO_TEST_SCRIPTS "/lob_lines.py "
                              "000102030405060708090a0b0c0d0e0f 100 226 " + plain + " " + lob), "");
  const std::vector<std::string> texts = Lines(plain), hex = Lines(lob);
  ASSERT_EQ(texts.size(), 100u);
  ASSERT_EQ(hex.size(), 100u);
  Encryptor cipher(pelorin::KeySlot2);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(cipher.DecryptString(hex[i].c_str()).toStdString(), texts[i]) << i;
    EXPECT_EQ(cipher.EncryptString(texts[i].c_str()).toStdString(), hex[i]) << i;
    EXPECT_EQ(hex[i].find('0'), std::string::npos);
  }
}

TEST(OptionsCipher, HexFormCases) {
  const unsigned char bytes[] = {0, 5, 16, 160, 255};
  EXPECT_EQ(Encryptor::ToHexString(bytes, 5), QString("GHG51HAHFF"));
  EXPECT_EQ(Encryptor::ToHexString(bytes, 0), QString());
  for (const char *text : {"GHG51HAHFF", "ghg51hahff", "GHG51HAHFF\n", "GHG51HAHFF\r\n"}) {
    unsigned length = 99;
    std::unique_ptr<unsigned char[]> decoded(Encryptor::FromHexString(QString(text), length));
    EXPECT_EQ(Hex(decoded.get(), 6), "000510a0ff00") << text;  // a trailing CR LF decodes as 0
    EXPECT_EQ(length, std::strlen(text) / 2) << text;
  }
  unsigned length = 0;
  std::unique_ptr<unsigned char[]> odd(Encryptor::FromHexString(QString("ZZ1H"), length));
  EXPECT_EQ(Hex(odd.get(), 3), "001000");  // not hexadecimal: 0
}

// The lines' decoder gives every pair of bytes the value the text
// decoder gives the same two Latin-1 characters.
TEST(OptionsCipher, LineBytesDecodeAsTheirText) {
  std::string line;
  for (int high = 0; high < 256; ++high)
    for (int low = 0; low < 256; ++low) line += {char(high), char(low)};
  std::vector<unsigned char> bytes(line.size() / 2);
  Encryptor::DecodeHexPairs(line.data(), bytes.size(), bytes.data());
  unsigned length = 0;
  std::unique_ptr<unsigned char[]> text(
      Encryptor::FromHexString(QString::fromLatin1(line.data(), qsizetype(line.size())), length));
  ASSERT_EQ(length, bytes.size());
  EXPECT_EQ(std::memcmp(bytes.data(), text.get(), bytes.size()), 0);
  const char *cases[] = {"GH", "G5", "1H", "AH", "FF", "ff", "GG", "ZZ", "Z1", "G\n"};
  const unsigned char values[] = {0, 5, 16, 160, 255, 255, 0, 0, 0, 0};
  for (size_t i = 0; i < std::size(cases); ++i) {
    unsigned char value = 99;
    Encryptor::DecodeHexPairs(cases[i], 1, &value);
    EXPECT_EQ(value, values[i]) << cases[i];
  }
}

// Texts of one block and of several, a CRLF line like its LF form, and
// the byte forms' lengths.
TEST(OptionsCipher, TextsAreWholeZeroPaddedBlocks) {
  velum_test::ScopedKeyFile keys;
  Encryptor cipher(pelorin::KeySlot2);
  const QString three = cipher.EncryptString("abc");
  EXPECT_EQ(three.size(), 32);
  EXPECT_FALSE(three.contains('0'));
  EXPECT_EQ(cipher.DecryptString((three + "\r\n").toLatin1().constData()), QString("abc"));
  EXPECT_EQ(cipher.DecryptString((three + "\n").toLatin1().constData()), QString("abc"));

  const unsigned char sixteen[] = "0123456789abcdef";  // 16 bytes and the zero: two blocks
  unsigned length = 0;
  std::unique_ptr<unsigned char[]> data(cipher.EncryptString(sixteen, length));
  ASSERT_EQ(length, 32u);
  EXPECT_EQ(data[32], 0);
  std::unique_ptr<unsigned char[]> back(cipher.DecryptString(data.get(), length));
  EXPECT_EQ(length, 32u);
  EXPECT_STREQ(reinterpret_cast<char *>(back.get()), "0123456789abcdef");
  EXPECT_EQ(cipher.EncryptString(L"--lang german"), cipher.EncryptString("--lang german"));
  EXPECT_EQ(cipher.DecryptString(cipher.EncryptString(L"--units 7").toStdWString().c_str()), QString("--units 7"));
}

// A key file others can read, a link, a malformed file or none gives no
// cipher: every operation answers null or the empty text.
TEST(OptionsCipher, KeyFilesThatAreRefused) {
  struct Case {
    const char *name;
    std::string text;
    mode_t mode;
    pelorin::KeyFileState state;
  } cases[] = {
      {"group-readable", velum_test::StudioTestKeys(), 0640, pelorin::KeyFileState::Unsafe},
      {"world-readable", velum_test::StudioTestKeys(), 0644, pelorin::KeyFileState::Unsafe},
      {"short key", "aes2 0001\n", 0600, pelorin::KeyFileState::Malformed},
      {"unknown line", "aes9 000102030405060708090a0b0c0d0e0f\n", 0600, pelorin::KeyFileState::Malformed},
  };
  const unsigned char block[16] = {};
  for (const Case &c : cases) {
    velum_test::ScopedKeyFile keys(c.text, c.mode);
    pelorin::StudioKeys read;
    EXPECT_EQ(pelorin::LoadStudioKeys(read), c.state) << c.name;
    Encryptor cipher(pelorin::KeySlot2);
    EXPECT_FALSE(cipher.HasTextKey()) << c.name;
    EXPECT_EQ(cipher.Encrypt(block), nullptr) << c.name;
    EXPECT_EQ(cipher.EncryptString("abc"), QString()) << c.name;
  }
  velum_test::ScopedKeyFile keys;
  Encryptor outside(static_cast<pelorin::KeySlot>(7));  // no such slot: no block cipher
  EXPECT_EQ(outside.Encrypt(block), nullptr);
  EXPECT_TRUE(outside.HasTextKey());  // texts still go under slot 2
  const std::string link = velum_test::TempName("link.keys");
  ASSERT_EQ(symlink(keys.path().c_str(), link.c_str()), 0);
  setenv("VELUM_STUDIO_KEYS", link.c_str(), 1);
  pelorin::StudioKeys read;
  EXPECT_EQ(pelorin::LoadStudioKeys(read), pelorin::KeyFileState::Unsafe);
  setenv("VELUM_STUDIO_KEYS", velum_test::TempName("none.keys").c_str(), 1);
  EXPECT_EQ(pelorin::LoadStudioKeys(read), pelorin::KeyFileState::Missing);
}

// The build's own key file (made once per build tree) serves when the
// variable names none, and holds every key.
TEST(OptionsCipher, TheBuildsKeyFileIsPrivateAndComplete) {
  const char *old = getenv("VELUM_STUDIO_KEYS");
  const std::string saved = old ? old : "";
  unsetenv("VELUM_STUDIO_KEYS");
  pelorin::StudioKeys read;
  EXPECT_EQ(pelorin::LoadStudioKeys(read), pelorin::KeyFileState::Ok) << pelorin::StudioKeyFilePath();
  EXPECT_TRUE(read.hasAes[0] && read.hasAes[1] && read.hasAes[2] && read.hasAes[3] && read.hasScrambler);
  if (old) setenv("VELUM_STUDIO_KEYS", saved.c_str(), 1);
}

}  // namespace
