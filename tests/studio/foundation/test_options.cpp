// The foundation's options: the parser's table, the argument text's pairs,
// and the two options files of a fixture root: kvconfig.lob enciphered by
// openssl (lob_lines.py) and kvconfig.dat in clear, the plain file winning,
// CRLF lines, a line past 2047 characters, and a key file others may read.
#include <gtest/gtest.h>

#include <QString>

#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/pelorin_impl.h"
#include "ki/status.h"
#include "studio/studio_keys_fixture.h"
#include "support/shell_support.h"
#include "support/temp_folder.h"

namespace {

TEST(FoundationOptions, TheParserTakesThreeNames) {
  struct Case {
    const char *name, *value;
    const char *root, *locale;
    int units;
    unsigned status;
  } cases[] = {
      {"--root", "/data/peldata", "/data/peldata", "", -1, 0},
      {"--root", nullptr, "", "", -1, 0},
      {"--lang", "german", "", "german", -1, 0},
      {"--lang", "0123456789012345678901234567890", "", "0123456789012345678901234567890", -1, 0},  // 31 bytes
      {"--lang", "01234567890123456789012345678901", "", "", -1, KI_STATUS_BAD_ARGUMENT},          // 32: refused
      {"--units", "7", "", "", 7, 0},
      {"--units", "  -12mm", "", "", -12, 0},
      {"--units", "x", "", "", 0, 0},
      {"--units", "007", "", "", 7, 0},
      {"--units", "12x", "", "", 12, 0},
      {"--units", "123456789", "", "", 123456789, 0},
      {"--units", "1234567890", "", "", 1234567890, 0},  // past nine digits: as atoi reads it
      {"--units", "", "", "", 0, 0},
      {"--unit", "7", "", "", -1, 0},
      {"--unitsx", "7", "", "", -1, 0},
      {"--Units", "7", "", "", -1, 0},
      {"--colour", "red", "", "", -1, 0},
  };
  for (const Case &c : cases) {
    PelorinImpl options;
    EXPECT_EQ(options.ParseParam(c.name, c.value), c.status) << c.name << " " << (c.value ? c.value : "(null)");
    EXPECT_EQ(options.Root().toStdString(), c.root) << c.name;
    EXPECT_STREQ(options.GetLocale(), c.locale) << c.name;
    EXPECT_EQ(options.GetUnits(), c.units) << c.name;
  }
}

TEST(FoundationOptions, ArgumentTextsArePairsOfTokens) {
  PelorinImpl options;
  EXPECT_EQ(options.ParseArguments("\t--root /Users/a b\r\n--units 9 --lang"), 0u);
  EXPECT_EQ(options.Root(), QString("/Users/a"));  // cut at the blank
  EXPECT_EQ(options.GetUnits(), 9);
  EXPECT_STREQ(options.GetLocale(), "");  // "--lang" without a value
  EXPECT_EQ(options.ParseArguments(nullptr), 0u);
  const std::string big = "--units 3 " + std::string(10000, 'x') + " --root /long";
  EXPECT_EQ(options.ParseArguments(big.c_str()), 0u);  // no fixed copy buffer
  EXPECT_EQ(options.Root(), QString("/long"));
}

// A root whose kvconfig.lob openssl enciphered and whose kvconfig.dat is plain.
class OptionsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = velum_test::TempName("root");
    std::filesystem::create_directories(root_);
  }
  void WriteLob(const std::string &lines) {
    const std::string plain = velum_test::TempName("lob_plain.txt");
    std::ofstream(plain, std::ios::binary) << lines;
    ASSERT_EQ(velum_test::Shell("/usr/bin/python3 " VELUM_STUDIO_TEST_SCRIPTS
                                "/lob_lines.py 000102030405060708090a0b0c0d0e0f - - " + plain + " " + root_ +
                                "/kvconfig.lob"),
              "");
  }
  void WriteDat(const std::string &lines) { std::ofstream(root_ + "/kvconfig.dat", std::ios::binary) << lines; }
  std::string root_;
};

TEST_F(OptionsFiles, ThePlainFileWinsOverTheEncipheredOne) {
  velum_test::ScopedKeyFile keys;
  WriteLob("--lang french\n--units 4\n--root " + root_ + "\n");
  WriteDat("--units 5\r\n\r\n   \n--ignored\n");
  PelorinImpl options;
  options.ParseParam("--root", root_.c_str());
  EXPECT_EQ(options.CheckOptionsFiles(), 0u);
  EXPECT_STREQ(options.GetLocale(), "french");
  EXPECT_EQ(options.GetUnits(), 5);
  // A CRLF line of the enciphered file reads as its LF form.
  std::string lob;
  std::ifstream(root_ + "/kvconfig.lob") >> lob;
  std::ofstream(root_ + "/kvconfig.lob", std::ios::binary) << lob << "\r\n";
  std::filesystem::remove(root_ + "/kvconfig.dat");
  PelorinImpl again;
  again.ParseParam("--root", root_.c_str());
  EXPECT_EQ(again.CheckOptionsFiles(), 0u);
  EXPECT_STREQ(again.GetLocale(), "french");
}

// Lines are deciphered 512 one-block lines at a time: the options of a
// batch's first line (line 4096 begins the ninth) and of the last line are
// taken, and every "--units" line in order, so the last one's value stays.
TEST_F(OptionsFiles, AnEncipheredFileOfManyBatchesReadsInOrder) {
  velum_test::ScopedKeyFile keys;
  std::string lines;
  for (int i = 0; i < 9000; ++i)
    lines += i == 4096 ? "--lang second\n" : i == 8999 ? "--root /last\n" : "--units " + std::to_string(i) + "\n";
  WriteLob(lines);
  PelorinImpl options;
  options.ParseParam("--root", root_.c_str());
  EXPECT_EQ(options.CheckOptionsFiles(), 0u);
  EXPECT_STREQ(options.GetLocale(), "second");
  EXPECT_EQ(options.GetUnits(), 8998);
  EXPECT_EQ(options.Root(), QString("/last"));
}

// Stretches of at most 2047 characters, each read as a line of its own.
TEST_F(OptionsFiles, LongLinesAreReadInStretches) {
  WriteDat(std::string(2047, 'x') + "--units 9\n" + std::string(2040, ' ') + "--lang italian\n");
  PelorinImpl options;
  options.ParseParam("--root", root_.c_str());
  EXPECT_EQ(options.CheckOptionsFiles(), 0u);
  EXPECT_EQ(options.GetUnits(), 9);
  EXPECT_STREQ(options.GetLocale(), "");  // "--lang" ended a stretch, "italian" began the next
}

// Each line is read alone: a name with no value on its line takes none from
// the next, a line ends at a zero byte as fgets's text does, and the last
// line needs no line feed.
TEST_F(OptionsFiles, APlainLineGivesNoTokenToTheNext) {
  WriteDat(std::string("--lang\nfrench\n--units 6\0 --units 2\n--units\n7\n--root\n", 52) + "--units 8");
  PelorinImpl options;
  options.ParseParam("--root", root_.c_str());
  EXPECT_EQ(options.CheckOptionsFiles(), 0u);
  EXPECT_STREQ(options.GetLocale(), "");
  EXPECT_EQ(options.GetUnits(), 8);
  EXPECT_EQ(options.Root(), QString::fromStdString(root_));
  WriteDat(std::string("--units 6\0 --units 2\n--units\n7\n", 31));
  PelorinImpl zero;
  zero.ParseParam("--root", root_.c_str());
  EXPECT_EQ(zero.CheckOptionsFiles(), 0u);
  EXPECT_EQ(zero.GetUnits(), 6);
}

// Lines whose end falls on each side of a 16-byte lane: an enciphered text
// whose zero is the last byte of its first block, the first of its second
// or its third (a 16- or 32-character text takes a block of zeros), and
// plain lines whose line feed or zero byte lies past the first lane.
TEST_F(OptionsFiles, LineEndsAroundALaneAreFound) {
  velum_test::ScopedKeyFile keys;
  for (size_t length : {15, 16, 17, 31, 32, 33}) {
    const std::string root = "/" + std::string(length - 8, 'r');  // "--root " and the slash
    WriteLob("--root " + root + "\n--units " + std::to_string(length) + "\n");
    PelorinImpl options;
    options.ParseParam("--root", root_.c_str());
    EXPECT_EQ(options.CheckOptionsFiles(), 0u) << length;
    EXPECT_EQ(options.Root(), QString::fromStdString(root)) << length;
    EXPECT_EQ(options.GetUnits(), int(length)) << length;
  }
  std::filesystem::remove(root_ + "/kvconfig.lob");
  static constexpr char kLines[] = "--units 1234567\n--root /abcdefghij\0 --units 2\n--lang abcdefghijklmnop\n";
  WriteDat(std::string(kLines, sizeof kLines - 1));
  PelorinImpl plain;
  plain.ParseParam("--root", root_.c_str());
  EXPECT_EQ(plain.CheckOptionsFiles(), 0u);
  EXPECT_EQ(plain.GetUnits(), 1234567);
  EXPECT_EQ(plain.Root(), QString("/abcdefghij"));
  EXPECT_STREQ(plain.GetLocale(), "abcdefghijklmnop");
}

TEST_F(OptionsFiles, AnEncipheredFileNeedsAPrivateKeyFile) {
  WriteLob("--units 4\n");
  velum_test::ScopedKeyFile keys(velum_test::StudioTestKeys(), 0644);
  PelorinImpl options;
  options.ParseParam("--root", root_.c_str());
  EXPECT_EQ(options.CheckOptionsFiles(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(options.GetUnits(), -1);
  WriteDat("--units 5\n");  // the plain file is still read
  EXPECT_EQ(options.CheckOptionsFiles(), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(options.GetUnits(), 5);
}

}  // namespace
