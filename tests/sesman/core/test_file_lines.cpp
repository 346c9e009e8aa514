// The text-file stack's line reader: each line's file offset (which the
// message catalogue seeks back to) and number, across a byte-order mark,
// skipped comment and blank lines, CR-LF ends, a line cut at the buffer's
// size and a last line without its end, checked against where each line
// stands in the bytes written; and its words, which end at a blank, one
// comma or the end of the line.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki/sesman_files.h"
#include "sesman_fixture.h"

namespace {

namespace fs = std::filesystem;

class FileLinesTest : public velum_test::SesmanTest {
 protected:
  void TearDown() override {
    fs::remove(path);
    SesmanTest::TearDown();
  }
  const fs::path path = fs::path(::testing::TempDir()) / ("sesman_lines_" + std::to_string(::getpid()) + ".txt");
};

TEST_F(FileLinesTest, OffsetsAndNumbersFollowTheBytesRead) {
  const std::string cut(KV_SN_FILE_LINE_BYTES + 500, 'x');
  const std::string text = "\xEF\xBB\xBF" "first line\n# comment\n\n  crlf line\r\n" + cut +
                           "\nafter cut\nlast without end";
  std::ofstream(path, std::ios::binary) << text;
  FILE *file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kv_sn_file_push(KV_SN_FILE_OWNER_MESSAGES, file), 0u);
  EXPECT_EQ(kv_sn_file_get_bom(), 1);
  struct Line {
    const char *word;     // the line's first word
    size_t offset;        // where the line starts in text
    KtInt32 number;       // counted from the first line read, comments and blanks included
  } lines[] = {
      {"first", text.find("first"), 1},
      {"crlf", text.find("  crlf"), 4},
      {nullptr, text.find(cut), 5},  // cut at the buffer: the rest of it is skipped
      {"after", text.find("after"), 6},
      {"last", text.find("last"), 7},
  };
  for (const Line &l : lines) {
    ASSERT_NE(kv_sn_file_get_line(), nullptr) << l.offset;
    EXPECT_EQ(kv_sn_file_get_line_offset(), KtInt32(l.offset));
    EXPECT_EQ(kv_sn_file_get_line_number(), l.number);
    const char *word = kv_sn_file_get_word();
    ASSERT_NE(word, nullptr);
    if (l.word) EXPECT_STREQ(word, l.word);
    else EXPECT_EQ(std::string(word).size(), size_t(KV_SN_FILE_LINE_BYTES - 1));
  }
  EXPECT_EQ(kv_sn_file_get_line(), nullptr);
  // Asked again after a rewind, the file starts over at 0.
  std::rewind(file);
  EXPECT_EQ(kv_sn_file_get_bom(), 1);
  ASSERT_NE(kv_sn_file_get_line(), nullptr);
  EXPECT_EQ(kv_sn_file_get_line_offset(), 3);
  kv_sn_file_pop(KV_SN_FILE_OWNER_MESSAGES);
  std::fclose(file);
}

// After a word only blanks, tabs and carriage returns are skipped, so a
// comma there starts an empty word.
TEST_F(FileLinesTest, WordsEndAtABlankACommaOrTheLine) {
  const struct {
    const char *line;
    std::vector<std::string> words;
  } lines[] = {
      {"a,,b", {"a", "", "b"}},
      {"x ,y", {"x", "", "y"}},
      {"a, b", {"a", "b"}},
      {",a", {"", "a"}},
      {"a,", {"a"}},
      {"tab\tinside word\r", {"tab\tinside", "word"}},
      {"a b # note, more", {"a", "b"}},
  };
  std::string text;
  for (const auto &l : lines) text += std::string(l.line) + "\n";
  std::ofstream(path, std::ios::binary) << text;
  FILE *file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(kv_sn_file_push(KV_SN_FILE_OWNER_MESSAGES, file), 0u);
  for (const auto &l : lines) {
    std::vector<std::string> words;
    while (const char *word = kv_sn_file_get_word()) words.push_back(word);  // null: the end of the line
    EXPECT_EQ(words, l.words) << l.line;
  }
  EXPECT_EQ(kv_sn_file_get_word(), nullptr) << "the end of the file";
  kv_sn_file_pop(KV_SN_FILE_OWNER_MESSAGES);
  std::fclose(file);
}

}  // namespace
