// Entity names: wildcard matching exactly as the session manager walks a
// pattern (no backtracking), base names and versions, resolved and
// printable names, and path components, all cut to their buffers.
#include <gtest/gtest.h>

#include <string>

#include "ki/sesman_strings.h"
#include "ki/status.h"
#include "sesman_fixture.h"

namespace {

// Strings go in and come back through the caller's buffer, a ring of buffers or an offset into a
// path area, and no test here makes an entity. The ring keeps its position between calls, so its
// test counts from a call of its own rather than from the start of the ring.
class NameTest : public velum_test::SesmanTest {};

TEST_F(NameTest, WildcardsMatchWithoutGoingBack) {
  struct Case {
    const char *name, *pattern;
    KtInt32 matches;
  } cases[] = {
      {"texture.tif", "tex*.tif", 1},
      {"aab", "*ab", 0},   // the star takes the first "a", then "b" meets the second "a"
      {"xab", "*ab", 1},
      {"a*b", "a\\*b", 1},
      {"axb", "a\\*b", 0},
      {"a", "a\\", 0},     // a pattern ending in one backslash matches nothing
      {"a\\", "a\\", 0},
      {"", "*", 1},
      {"anything", "*", 1},
      {"", "", 1},
      {"a", "", 0},
      {"", "a", 0},
      {"abc", "a?c", 1},
      {"ac", "a?c", 0},
      {"ac", "*?c", 1},    // "?" after a star consumes exactly one character
      {"abc", "*?c", 0},
      {"abc", "ab**", 1},
      {"ab", "ab***", 1},
      {"ab", "abc", 0},
      {"abc", "ab", 0},
      {"a*x", "*\\*x", 1},
      {"Plastic", "Plastic", 1},
      {"plastic", "Plastic", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kv_sn_entity_name_matches(c.name, c.pattern, 0), c.matches)
        << "name \"" << c.name << "\" pattern \"" << c.pattern << "\"";
  // With the exact flag a star is an ordinary character: "tex*" equals itself but no longer covers
  // "texture".
  EXPECT_EQ(kv_sn_entity_name_matches("tex*", "tex*", KI_SESMAN_MATCH_EXACT), 1);
  EXPECT_EQ(kv_sn_entity_name_matches("texture", "tex*", KI_SESMAN_MATCH_EXACT), 0);
  // A null name matches nothing, not even "*", while the empty name in the table does match it.
  EXPECT_EQ(kv_sn_entity_name_matches(nullptr, "*", 0), 0);
}

TEST_F(NameTest, MessageIdNamesMatchByTheirText) {
  // The literal is split because a hex escape takes every hex digit after it: "\x0142" would be
  // one character, not byte 1 followed by "42".
  const char id_name[] = "\x01" "42";
  char text[KI_SESMAN_NAME_BUFFER];
  ASSERT_EQ(kv_sn_name_resolve(id_name, text, sizeof text), 0u);
  EXPECT_EQ(kv_sn_entity_name_matches(id_name, text, KI_SESMAN_MATCH_EXACT), 1);
  EXPECT_EQ(kv_sn_entity_name_matches(text, id_name, 0), 1);
  // Compared as stored, byte 1 and "42" differ from the resolved text, so the match of the first
  // check is gone.
  EXPECT_EQ(kv_sn_entity_name_matches(id_name, text, KI_SESMAN_MATCH_AS_STORED | KI_SESMAN_MATCH_EXACT), 0);
  EXPECT_EQ(kv_sn_entity_name_matches(id_name, id_name, KI_SESMAN_MATCH_EXACT), 1);
}

TEST_F(NameTest, BaseNameAndVersion) {
  struct Case {
    const char *name, *base;
    KtNat32 version;
  } cases[] = {
      {"Light (12)", "Light", 12}, {"Light (012)", "Light (012)", 0}, {"Light(12)", "Light(12)", 0},
      {"Light ()", "Light", 0},    {"L (3)", "L", 3},                 {"(3)", "(3)", 0},
      {"Light (1a)", "Light (1a)", 0}, {"Light", "Light", 0},
  };
  // A version needs a name, a space and plain digits without a leading zero in brackets; otherwise
  // the whole name is the base. "Light ()" loses its brackets yet answers 0, so 0 does not tell
  // whether a suffix was cut.
  for (const Case &c : cases) {
    char base[64];
    EXPECT_EQ(kv_sn_name_base_version(c.name, base, sizeof base), c.version) << c.name;
    EXPECT_STREQ(base, c.base) << c.name;
  }
}

TEST_F(NameTest, ResolvedNamesAreCutToTheirBuffer) {
  char out[KI_SESMAN_NAME_BUFFER + 8];
  std::string long_name(5000, 'n');
  // The eight bytes past the size given to the call act as a guard and must still be "#"
  // afterwards.
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(kv_sn_name_resolve(long_name.c_str(), out, KI_SESMAN_NAME_BUFFER), 0u);
  EXPECT_EQ(std::string(out).size(), KI_SESMAN_NAME_BUFFER - 1);
  EXPECT_EQ(std::string(out + KI_SESMAN_NAME_BUFFER, 8), "########");
  ASSERT_EQ(kv_sn_name_resolve(nullptr, out, sizeof out), 0u);
  EXPECT_STREQ(out, "<Null>");
  ASSERT_EQ(kv_sn_name_resolve("\x01" "u7", out, sizeof out), 0u);
  EXPECT_STREQ(out, "Unknown entity name-ID (57351)");   // a user message: 0xE000 + 7
  EXPECT_STREQ(kv_sn_name_for_output(long_name.c_str()), std::string(KI_SESMAN_NAME_BUFFER - 1, 'n').c_str());
}

TEST_F(NameTest, PrintableNamesComeFromARingOfTen) {
  EXPECT_STREQ(kv_sn_name_for_output(nullptr), "<null>");
  EXPECT_STREQ(kv_sn_name_for_output(""), "<unknown>");
  // The pointer itself is kept: nine more calls must each get another buffer, and the tenth gets
  // this one back.
  KtConstGString first = kv_sn_name_for_output("first");
  for (int i = 0; i < 9; ++i) EXPECT_NE(kv_sn_name_for_output("other"), first);
  EXPECT_STREQ(first, "first");
  EXPECT_EQ(kv_sn_name_for_output("eleventh"), first);
  // The old pointer now reads the new text, so a caller that needs a name for longer has to copy
  // it.
  EXPECT_STREQ(first, "eleventh");
}

TEST_F(NameTest, PathComponentsArePutInFrontAndQuoted) {
  char area[KI_SESMAN_PATH_CHARACTERS + 1] = {};
  // The offset starts at the final terminator and moves down with each component, so a path is
  // built from its last component to its first.
  size_t start = KI_SESMAN_PATH_CHARACTERS;
  for (const char *c : {"Gold", "a/b", "Materials"}) ASSERT_EQ(kv_sn_path_prepend(area, sizeof area - 1, &start, c), 0u);
  EXPECT_STREQ(area + start, "/Materials/'a/b'/Gold");
  // This component alone is as long as the whole area, so it cannot fit before the text already
  // there.
  std::string huge(KI_SESMAN_PATH_CHARACTERS, 'x');
  size_t before = start;
  EXPECT_EQ(kv_sn_path_prepend(area, sizeof area - 1, &start, huge.c_str()), KI_STATUS_INVALID);
  EXPECT_EQ(start, before);
  EXPECT_STREQ(area + start, "/Materials/'a/b'/Gold");
}

}  // namespace
