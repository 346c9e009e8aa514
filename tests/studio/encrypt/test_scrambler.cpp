// The launcher protocol's scrambler against a Python reader and writer
// made from the format's table (scrambler.py, with Python's zlib, hashlib
// and a CRC-16/X-25 from its definition), Base64 by base64(1), the hash
// block by sha1sum, and the failure cases: damage, a wrong version, short
// strings, no key.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "encrypt/simple_crypt.h"
#include "encrypt/studio_keys.h"
#include "studio/studio_keys_fixture.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"

namespace {

std::vector<std::string> g_warnings;
void RecordWarning(QtMsgType type, const QMessageLogContext &, const QString &text) {
  if (type == QtWarningMsg) g_warnings.push_back(text.toStdString());
}

class Scrambler : public ::testing::Test {
 protected:
  void SetUp() override {
    g_warnings.clear();
    previous_ = qInstallMessageHandler(RecordWarning);
  }
  void TearDown() override { qInstallMessageHandler(previous_); }
  QtMessageHandler previous_ = nullptr;
};

std::string KeyHex() {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", velum_test::kTestScramblerKey);
  return text;
}

// Runs scrambler.py over the lines; its answer lines.
std::vector<std::string> Python(const std::string &mode, const std::vector<std::string> &lines) {
  const std::string in = velum_test::TempName("py_in.txt");
  std::ofstream file(in);
  for (const auto &line : lines) file << line << '\n';
  file.close();
  int rc = 0;
  const std::string out = velum_test::ShellOutput(
      "/usr/bin/python3 " VELUM_STUDIO_TEST_SCRIPTS "/scrambler.py " + mode + " " + KeyHex() + " < " + in, &rc);
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::string> result;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) result.push_back(out.substr(at, end - at));
  return result;
}

std::string Hex(const QByteArray &bytes) { return bytes.toHex().toStdString(); }

const QByteArray kRepeated = QByteArray(400, 'k');
const QByteArray kTexts[] = {QByteArray(), QByteArray("--root /Volumes/Studio Data --units 6"), kRepeated,
                             QString::fromUtf8("Grüße, 東京").toUtf8()};

TEST_F(Scrambler, PythonReadsEveryModeWeWrite) {
  std::vector<std::string> scrambled, expected;
  for (int compression = 0; compression < 3; ++compression)
    for (int protection = 0; protection < 3; ++protection)
      for (const QByteArray &text : kTexts) {
        SimpleCrypt crypt(velum_test::kTestScramblerKey);
        crypt.setCompressionMode(SimpleCrypt::CompressionMode(compression));
        crypt.setIntegrityProtectionMode(SimpleCrypt::IntegrityProtectionMode(protection));
        const QString base64 = crypt.encryptToString(text);
        ASSERT_EQ(crypt.lastError(), SimpleCrypt::ErrorNoError);
        scrambled.push_back(base64.toStdString());
        const bool compressed = compression == 1 || (compression == 0 && qCompress(text, 9).size() < text.size());
        const int flags = (compressed ? 1 : 0) | (protection == 1 ? 2 : protection == 2 ? 4 : 0);
        expected.push_back(std::to_string(flags) + " " + Hex(text));
      }
  EXPECT_EQ(Python("unscramble", scrambled), expected);
}

TEST_F(Scrambler, WeReadEveryFlagCombinationPythonWrites) {
  std::vector<std::string> lines;
  std::vector<QByteArray> plain;
  for (int flags = 0; flags < 8; ++flags)
    for (const QByteArray &text : kTexts) {
      lines.push_back(std::to_string(flags) + " " + std::to_string((flags * 37 + text.size()) & 0xFF) + " " + Hex(text));
      plain.push_back(text);
    }
  const std::vector<std::string> scrambled = Python("scramble", lines);
  ASSERT_EQ(scrambled.size(), lines.size());
  SimpleCrypt crypt(velum_test::kTestScramblerKey);
  for (size_t i = 0; i < scrambled.size(); ++i) {
    EXPECT_EQ(Hex(crypt.decryptToByteArray(QString::fromStdString(scrambled[i]))), Hex(plain[i])) << lines[i];
    EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorNoError) << lines[i];
  }
}

// The outside decoder reads our Base64 back to the byte string we scramble to.
TEST_F(Scrambler, Base64IsStandardAndTheChecksumIsX25) {
  EXPECT_EQ(qChecksum(QByteArrayView("123456789")), 0x906E);  // CRC-16/X-25 check value
  SimpleCrypt crypt(velum_test::kTestScramblerKey);
  const QString base64 = crypt.encryptToString(QByteArray("seventeen bytes!!"));
  const std::string path = velum_test::TempName("scrambled.b64");
  std::ofstream(path) << base64.toStdString();
  int rc = 0;
  const std::string decoded = velum_test::ShellOutput("base64 -d " + path, &rc);
  ASSERT_EQ(rc, 0) << decoded;
  EXPECT_EQ(QByteArray::fromStdString(decoded).toBase64(), base64.toLatin1());
  EXPECT_EQ(crypt.decryptToString(QByteArray::fromStdString(decoded)), QString("seventeen bytes!!"));
  // A text broken over lines, as a mail or terminal leaves it, still reads.
  const QString broken = base64.left(8) + "\n" + base64.mid(8) + "\r\n";
  EXPECT_EQ(crypt.decryptToString(broken), QString("seventeen bytes!!"));
  for (const char *text : {"a", "ab", "abcdefghijklmnopqrstuvwxyz"}) {  // every padding length
    const QString scrambled = crypt.encryptToString(QByteArray(text));
    EXPECT_EQ(QByteArray::fromBase64(scrambled.toLatin1()).toBase64(), scrambled.toLatin1()) << text;
    EXPECT_EQ(crypt.decryptToString(scrambled), QString(text)) << text;
  }
}

// The hash block is the SHA-1 digest sha1sum gives for the payload as stored.
TEST_F(Scrambler, TheHashBlockIsTheStoredPayloadsSha1) {
  SimpleCrypt crypt(velum_test::kTestScramblerKey);
  crypt.setIntegrityProtectionMode(SimpleCrypt::ProtectionHash);
  crypt.setCompressionMode(SimpleCrypt::CompressionNever);
  const QByteArray text("--lang japanese --units 6");
  const std::vector<std::string> digest = Python("digest", {crypt.encryptToString(text).toStdString()});
  const std::string path = velum_test::TempName("payload.bin");
  std::ofstream(path, std::ios::binary) << text.toStdString();
  int rc = 0;
  const std::string sum = velum_test::ShellOutput("sha1sum " + path, &rc);
  ASSERT_EQ(rc, 0) << sum;
  ASSERT_EQ(digest.size(), 1u);
  EXPECT_EQ(digest[0], sum.substr(0, 40));
}

TEST_F(Scrambler, EmptyAndRepeatedTextsTakeTheSizesTheFormatGives) {
  SimpleCrypt crypt(velum_test::kTestScramblerKey);
  const QByteArray empty = crypt.encryptToByteArray(QByteArray());
  ASSERT_EQ(empty.size(), 5);  // version, flags, random byte, checksum
  EXPECT_EQ(empty.at(0), 3);
  EXPECT_EQ(empty.at(1), SimpleCrypt::CryptoFlagChecksum);
  EXPECT_EQ(crypt.encryptToString(QString()).size(), 8);
  EXPECT_EQ(crypt.decryptToByteArray(empty), QByteArray());
  EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorNoError);

  const QByteArray repeated = crypt.encryptToByteArray(kRepeated);
  EXPECT_EQ(repeated.at(1), SimpleCrypt::CryptoFlagChecksum | SimpleCrypt::CryptoFlagCompression);
  EXPECT_LT(repeated.size(), 100);
  EXPECT_EQ(crypt.decryptToByteArray(repeated), kRepeated);
}

// Scrambles of one text differ (the random byte), whatever the timing, and all read back.
TEST_F(Scrambler, RepeatedScramblesDifferAndAllReadBack) {
  std::set<QString> seen;
  for (int i = 0; i < 64; ++i) {
    SimpleCrypt crypt(velum_test::kTestScramblerKey);
    const QString text = crypt.encryptToString(QString("Update"));
    EXPECT_EQ(crypt.decryptToString(text), QString("Update"));
    seen.insert(text);
  }
  EXPECT_GT(seen.size(), 1u);
}

TEST_F(Scrambler, DamageAndForeignBytesAreRefused) {
  SimpleCrypt crypt(velum_test::kTestScramblerKey);
  const QByteArray good = crypt.encryptToByteArray(QByteArray("--root /data"));
  for (qsizetype at = 2; at < good.size(); ++at) {  // every body byte, the random byte included
    QByteArray bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x10);
    EXPECT_EQ(crypt.decryptToByteArray(bad), QByteArray()) << at;
    EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorIntegrityFailed) << at;
  }
  EXPECT_TRUE(g_warnings.empty());

  struct Case {
    QByteArray bytes;
    SimpleCrypt::Error error;
  } cases[] = {
      {QByteArray("\x02\x02zz", 4), SimpleCrypt::ErrorUnknownVersion},
      {QByteArray(), SimpleCrypt::ErrorUnknownVersion},
      {QByteArray("\x03", 1), SimpleCrypt::ErrorUnknownVersion},
      {QByteArray("\x03\x00", 2), SimpleCrypt::ErrorNoError},
      {QByteArray("\x03\x02", 2), SimpleCrypt::ErrorIntegrityFailed},
      {QByteArray("\x03\x04", 2), SimpleCrypt::ErrorIntegrityFailed},
  };
  for (const Case &c : cases) {
    g_warnings.clear();
    EXPECT_EQ(crypt.decryptToByteArray(c.bytes), QByteArray()) << Hex(c.bytes);
    EXPECT_EQ(crypt.lastError(), c.error) << Hex(c.bytes);
    const std::vector<std::string> warned = c.error == SimpleCrypt::ErrorUnknownVersion
                                                ? std::vector<std::string>{"Invalid version or not a cyphertext."}
                                                : std::vector<std::string>{};
    EXPECT_EQ(g_warnings, warned) << Hex(c.bytes);
  }
}

// Compressed payloads written here from the table (version, flags 1, the
// chained body of a random byte and the payload): one that inflates past
// its stated length and one that states more than 64 MiB read as empty.
TEST_F(Scrambler, CompressedPayloadsInflateToTheirStatedLengthAtMost) {
  const auto scrambled = [](const QByteArray &payload) {
    QByteArray body = QByteArray(1, '\x5a') + payload, out("\x03\x01", 2);
    char prev = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
      prev = static_cast<char>(body[i] ^ char(velum_test::kTestScramblerKey >> (8 * (i % 8))) ^ prev);
      out.append(prev);
    }
    return out;
  };
  const auto stated = [](quint32 length, const QByteArray &stream) {
    QByteArray bytes;
    for (int shift : {24, 16, 8, 0}) bytes.append(static_cast<char>(length >> shift));
    return bytes + stream;
  };
  const QByteArray zeros(1 << 20, '\0');
  const QByteArray stream = qCompress(zeros, 9).mid(4);  // the zlib stream alone
  SimpleCrypt crypt(velum_test::kTestScramblerKey);
  EXPECT_EQ(crypt.decryptToByteArray(scrambled(stated(1 << 20, stream))), zeros);
  EXPECT_EQ(crypt.decryptToByteArray(scrambled(stated(16, stream))), QByteArray());  // inflates past 16
  EXPECT_EQ(crypt.decryptToByteArray(scrambled(stated(0x7FFFFFFF, qCompress(QByteArray("a"), 9).mid(4)))), QByteArray());
  EXPECT_EQ(crypt.decryptToByteArray(scrambled(stated(5, QByteArray("not zlib")))), QByteArray());
  EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorNoError);  // corrupt compressed data is an empty payload
}

TEST_F(Scrambler, WithoutAKeyEveryUseSaysSo) {
  SimpleCrypt crypt;
  EXPECT_EQ(crypt.encryptToString(QString("text")), QString());
  EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorNoKeySet);
  EXPECT_EQ(crypt.decryptToByteArray(QByteArray("\x03\x00", 2)), QByteArray());
  EXPECT_EQ(crypt.lastError(), SimpleCrypt::ErrorNoKeySet);
  EXPECT_EQ(g_warnings, (std::vector<std::string>{"No key set.", "No key set."}));
  crypt.setKey(velum_test::kTestScramblerKey);
  EXPECT_EQ(crypt.decryptToString(crypt.encryptToString(QString("text"))), QString("text"));
}

// The free functions take the key file's key: multibyte text round-trips,
// any damage reads as the empty text, and a key file others may read or
// write gives no key at all.
TEST_F(Scrambler, FreeFunctionsUseTheKeyFile) {
  const char *text = "Zürich — 東京 --lang japanese";
  {
    velum_test::ScopedKeyFile keys;
    std::unique_ptr<char[]> scrambled(pelorin::Encrypt(text));
    ASSERT_NE(scrambled, nullptr);
    SimpleCrypt crypt(velum_test::kTestScramblerKey);  // the same key as the file's
    EXPECT_EQ(crypt.decryptToString(QString::fromUtf8(scrambled.get())), QString::fromUtf8(text));
    std::unique_ptr<char[]> plain(pelorin::Decrypt(scrambled.get()));
    EXPECT_STREQ(plain.get(), text);
    scrambled[5] = scrambled[5] == 'A' ? 'B' : 'A';
    std::unique_ptr<char[]> damaged(pelorin::Decrypt(scrambled.get()));
    EXPECT_STREQ(damaged.get(), "");
    std::unique_ptr<char[]> foreign(pelorin::Decrypt("not base64 at all"));
    EXPECT_STREQ(foreign.get(), "");
  }
  velum_test::ScopedKeyFile open_keys(velum_test::StudioTestKeys(), 0644);
  std::uint64_t key = 0;
  EXPECT_FALSE(pelorin::ScramblerKey(key));
  g_warnings.clear();
  std::unique_ptr<char[]> none(pelorin::Encrypt(text));
  EXPECT_STREQ(none.get(), "");
  EXPECT_EQ(g_warnings, std::vector<std::string>{"No key set."});
}

// The key file is read once and kept: a thousand scrambles and their
// reading back cost one read; a changed file, or another one named, is
// read again and its key used from then on.
TEST_F(Scrambler, TheKeyFileIsReadOncePerChange) {
  velum_test::ScopedKeyFile keys;
  const std::uint64_t before = pelorin::StudioKeyFileReads();
  for (int i = 0; i < 1000; ++i) {
    std::unique_ptr<char[]> scrambled(pelorin::Encrypt("Update,/tmp/x/temp.kga,OldSession,now"));
    std::unique_ptr<char[]> plain(pelorin::Decrypt(scrambled.get()));
    ASSERT_STREQ(plain.get(), "Update,/tmp/x/temp.kga,OldSession,now");
  }
  EXPECT_EQ(pelorin::StudioKeyFileReads() - before, 1u);

  // Another scrambler key in the same file: read again, and it is the one used.
  std::string text = velum_test::StudioTestKeys();
  const size_t at = text.find("scrambler ");
  ASSERT_NE(at, std::string::npos);
  text.replace(at + 10, 16, "00112233445566ff");
  std::ofstream(keys.path(), std::ios::trunc) << text;
  std::unique_ptr<char[]> scrambled(pelorin::Encrypt("changed"));
  EXPECT_EQ(pelorin::StudioKeyFileReads() - before, 2u);
  EXPECT_EQ(SimpleCrypt(0x00112233445566ffull).decryptToString(QString::fromUtf8(scrambled.get())), "changed");
  std::unique_ptr<char[]> again(pelorin::Encrypt("changed"));
  EXPECT_EQ(pelorin::StudioKeyFileReads() - before, 2u);

  velum_test::ScopedKeyFile other(velum_test::StudioTestKeys(), 0600, "other.keys");
  std::unique_ptr<char[]> third(pelorin::Encrypt("other"));
  EXPECT_EQ(pelorin::StudioKeyFileReads() - before, 3u);
  EXPECT_EQ(SimpleCrypt(velum_test::kTestScramblerKey).decryptToString(QString::fromUtf8(third.get())), "other");
}

}  // namespace
