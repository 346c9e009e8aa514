// Version words: conversion of old encodings, the long and short texts,
// parsing the short text back with its diagnostics, and the named-version
// table, whose values are derived here from the names themselves.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <thread>

#include "ki/status.h"
#include "ki/version.h"
#include "support/engine_fixture.h"
#include "support/diagnostics_support.h"

namespace {

using velum_test::DiagnosticRecorder;

class VersionTest : public velum_test::EngineTest {};

// In a current word the top byte is the major, the next byte the minor, bits 12 to 15 the patch,
// bits 8 and 9 the kind (0 dev, 1 alpha, 2 beta, 3 release) and the low byte the build, so
// 0x08039303 is 8.3.9 release, build 3.
TEST(VersionWords, CurrentAndConversion) {
  EXPECT_EQ(KiVersionCurrent(), 0x08030000u);
  struct Case {
    KtVersion in, out;
  } cases[] = {
      {210, 0x02010300},         // old decimal 2.1.0, release
      {56, 0x00056300},          // 0.5.6 release
      {1, 0x00001300},           // 0.0.1 release
      {0x05000213, 0x05003102},  // old layout: patch 3, kind 1, build 2
      {211, 0x00003D00},         // above 210 with major 0: old layout
      {0x06000300, 0x06000300},  // major above 5: already current
      {0x08039303, 0x08039303},
      {0, 0},                    // no version stays no version
  };
  // In the old layout the low byte holds kind then patch, and the byte above it the build, so
  // 0x0213 becomes 0x3102. The word 211 is 0xD3; its nibble D moves across whole, which gives
  // 0x3D00.
  for (const Case &c : cases) EXPECT_EQ(KiVersionConvert(c.in), c.out) << std::hex << c.in;
}

TEST(VersionWords, LongText) {
  struct Case {
    KtVersion word;
    const char *text;
  } cases[] = {
      {0x08039303, "KERO 8.3.9 (release, build 3)"},
      {0x08030000, "KERO 8.3 (dev)"},
      {0x06000107, "KERO 6.0 (alpha, build 7)"},
      {0x05061200, "KERO 5.6.1 (beta)"},
      {0, "unknown"},
      {0xC00, "invalid"},
      {0x800, "incompatible"},
      {0x400, "unknown"},
      {0x08030C00, "invalid"},
  };
  // Bits 10 and 11 override the numbers: 0x400 reads unknown, 0x800 incompatible, and both
  // together invalid, even with a major present as in 0x08030C00. A patch or build of zero is left
  // out of the text.
  for (const Case &c : cases) EXPECT_STREQ(KiVersionString(c.word), c.text) << std::hex << c.word;
}

TEST_F(VersionTest, ShortText) {
  struct Case {
    KtVersion word;
    const char *text;
  } cases[] = {
      {0x05060300, "5.6r"}, {0x08039303, "8.3.9.3r"}, {0x08030000, "8.3d"},
      {0x06000207, "6.0.0.7b"}, {0x07011100, "7.1.1a"}, {0xFFFFF3FF, "255.255.15.255r"},
  };
  for (const Case &c : cases) {
    KtString text = nullptr;
    EXPECT_EQ(KiVersionToString(c.word, &text), KI_STATUS_OK);
    EXPECT_STREQ(text, c.text);
  }
}

TEST_F(VersionTest, ShortTextRefusesInvalidWords) {
  DiagnosticRecorder diagnostics;
  for (KtVersion word : {0u, 0x400u, 0x800u, 0x08030C00u}) {
    KtString text = nullptr;
    EXPECT_EQ(KiVersionToString(word, &text), KI_STATUS_BAD_ARGUMENT);
    // A refusal replaces the null with an empty string, so a caller that prints the text without
    // looking at the status still has a string to print.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
  }
  auto seen = diagnostics.With(1217);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].cells.at(0).value.n32, 0x08030C00u);
  EXPECT_EQ(seen[3].module, 1u);

  EXPECT_EQ(KiVersionToString(0x08030000, nullptr), KI_STATUS_OK);  // reported, not a failure
  ASSERT_EQ(diagnostics.With(1218).size(), 1u);
  EXPECT_EQ(diagnostics.With(1218)[0].status, 0u);
}

TEST_F(VersionTest, Parse) {
  struct Case {
    const char *text;
    KtVersion word;
  } cases[] = {
      {"8.3.9.3r", 0x08039303}, {"8.3", 0x08030300}, {"8.3d", 0x08030000}, {"6.0.0.7b", 0x06000207},
      {"8", 0x08000300},        {"255.255.15.15a", 0xFFFFF10F}, {"007.01", 0x07010300},
  };
  // Missing numbers count as zero and a missing letter as release, so "8" gives 0x08000300 while
  // "8.3d" gives 0x08030000. Leading zeros are accepted.
  for (const Case &c : cases) {
    // The output starts at 1, which no case expects, so a result left unwritten shows up.
    KtVersion word = 1;
    EXPECT_EQ(KiStringToVersion(c.text, &word), KI_STATUS_OK) << c.text;
    EXPECT_EQ(word, c.word) << c.text;
  }
}

TEST_F(VersionTest, ParseErrorsNameTheirPlace) {
  struct Case {
    const char *text;
    KtInt32 number;
    const char *rest;  // second argument as text, or null for a field number
    KtInt32 field;
  } cases[] = {
      {"8.3.9.16r", 1214, nullptr, 4}, {"256.0", 1214, nullptr, 1}, {"1.2.16", 1214, nullptr, 3},
      {"8..3", 1213, ".3", 0},         {"8.", 1213, "", 0},         {"x", 1213, "x", 0},
      {"8.3x", 1213, "x", 0},          {"8.3.9.3.1", 1215, "1", 0}, {"8.3rc", 1216, "c", 0},
      {"8.3r ", 1216, " ", 0},
  };
  for (const Case &c : cases) {
    // A fresh recorder for each text keeps the count of one below from including the diagnostics
    // of earlier cases.
    DiagnosticRecorder diagnostics;
    KtVersion word = 1;
    EXPECT_EQ(KiStringToVersion(c.text, &word), KI_STATUS_BAD_ARGUMENT) << c.text;
    EXPECT_EQ(word, 0u) << c.text;
    auto seen = diagnostics.With(c.number);
    ASSERT_EQ(seen.size(), 1u) << c.text;
    ASSERT_EQ(seen[0].cells.size(), 2u);
    EXPECT_EQ(seen[0].texts[0], c.text);
    if (c.rest)
      EXPECT_EQ(seen[0].texts[1], c.rest) << c.text;
    else
      EXPECT_EQ(seen[0].cells[1].value.i32, c.field) << c.text;
  }
}

TEST_F(VersionTest, ParseRefusesMissingArguments) {
  DiagnosticRecorder diagnostics;
  KtVersion word = 1;
  EXPECT_EQ(KiStringToVersion(nullptr, &word), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(KiStringToVersion("", &word), KI_STATUS_BAD_ARGUMENT);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(KiStringToVersion("8.3", nullptr), KI_STATUS_BAD_ARGUMENT);
  // Null and empty text share number 1212, hence two; a null output has its own number.
  EXPECT_EQ(diagnostics.With(1212).size(), 2u);
  EXPECT_EQ(diagnostics.With(1211).size(), 1u);
}

// Every word the short text can express (build up to 15) prints and parses back.
TEST_F(VersionTest, ShortTextRoundTrip) {
  int checked = 0;
  for (KtNat32 major : {0u, 1u, 8u, 255u})
    for (KtNat32 minor : {0u, 3u, 255u})
      for (KtNat32 patch = 0; patch < 16; patch += 5)
        for (KtNat32 kind = 0; kind < 4; ++kind)
          for (KtNat32 build : {0u, 1u, 15u}) {
            const KtVersion word = KI_VERSION_MAKE(major, minor, patch, kind, build);
            // Zero means no version and has no short text. Among these combinations it arises just
            // once, when the five fields are all zero.
            if (word == 0) continue;
            KtString text = nullptr;
            ASSERT_EQ(KiVersionToString(word, &text), KI_STATUS_OK);
            const std::string copy = text;
            KtVersion back = 0;
            ASSERT_EQ(KiStringToVersion(copy.c_str(), &back), KI_STATUS_OK) << copy;
            EXPECT_EQ(back, word) << copy;
            ++checked;
          }
  // The loops give 4 * 3 * 4 * 4 * 3 = 576 combinations, 575 without the zero word, so the bound
  // notices if the loops stop covering them.
  EXPECT_GT(checked, 500);
}

// The table's values follow from the names: digits after "KERO" are major,
// minor and optional patch; "_DEV" means development, else release.
TEST(VersionWords, NamedVersionsFollowTheirNames) {
  const KtEnumerationValue *table = KvVersionGetEnumerationValues();
  ASSERT_NE(table, nullptr);
  int n = 0;
  while (table[n].name) ++n;
  ASSERT_EQ(n, 38);
  EXPECT_STREQ(table[0].name, "KI_VERSION_NONE");
  EXPECT_EQ(table[0].value, 0u);
  EXPECT_STREQ(table[37].name, "KI_VERSION_KERO80");
  KtVersion previous = 0;
  for (int i = 1; i < n; ++i) {
    std::string name = table[i].name;
    const std::string prefix = "KI_VERSION_KERO";
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    std::string rest = name.substr(prefix.size());
    // KI_VERSION_KERO60_DEV leaves "60_DEV" here; with the suffix cut, "60" remains and the
    // expected word is 0x06000000.
    const bool dev = rest.size() > 4 && rest.substr(rest.size() - 4) == "_DEV";
    if (dev) rest.resize(rest.size() - 4);
    ASSERT_TRUE(rest.size() == 2 || rest.size() == 3) << name;
    for (char ch : rest) ASSERT_TRUE(std::isdigit(static_cast<unsigned char>(ch))) << name;
    const KtNat32 patch = rest.size() == 3 ? KtNat32(rest[2] - '0') : 0;
    const KtVersion expected = KI_VERSION_MAKE(rest[0] - '0', rest[1] - '0', patch, dev ? 0 : 3, 0);
    EXPECT_EQ(table[i].value, expected) << name;
    // The comparison is strict, so two names with the same value fail as well as a misplaced one.
    EXPECT_GT(table[i].value, previous) << name;  // the table runs in version order
    previous = table[i].value;
  }
  // The expected values above are built with KI_VERSION_MAKE; these literals check the encoding
  // without relying on that macro.
  EXPECT_EQ(KI_VERSION_KERO561, 0x5061300u);
  EXPECT_EQ(KI_VERSION_KERO60_DEV, 0x6000000u);
  EXPECT_EQ(KI_VERSION_KERO80, 0x8000300u);
}

TEST(VersionWords, TextBufferIsPerThread) {
  const char *mine = KiVersionString(0x08039303);
  std::string theirs;
  // The other thread copies its text into a string before it ends, since a buffer owned by that
  // thread would go with it. The join makes the copy visible here before it is read.
  std::thread([&] { theirs = KiVersionString(0x05060300); }).join();
  EXPECT_STREQ(mine, "KERO 8.3.9 (release, build 3)");
  EXPECT_EQ(theirs, "KERO 5.6 (release)");
}

}  // namespace
